// The item tree from layout text: definitions through `base` and `ib`, the
// literal attributes and their bad values, classes and their calls, paths,
// visibility and addresses that stay while children are added.
#include "ItemTestHost.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>

using namespace yxit;

namespace {

// The ids chain on purpose: OkButton reaches Button through `base`, and BtnClose reaches Button
// through OkButton. BtnApply carries load='false', so it only appears where an `ib` overrides
// that. LoopA and LoopB name each other, SelfLoop names itself, and MissingBase names a template
// that is not in this text. Several tests depend on these exact attributes, so a change here
// shifts their expected values.
const char kTemplates[] =
    "<l>"
    "<i eid='Button' class='fake' size.y='23' size.min.x='75' align.x='right' text='Button text' shade='blue'/>"
    "<i eid='OkButton' base='Button' id='Ok' text='OK'/>"
    "<i eid='Dlg' id='dlg' layout='grid'>"
    "  <i eid='BtnApply' base='Button' id='BtnApply' load='false'/>"
    "  <i eid='BtnClose' base='OkButton' id='BtnClose'/>"
    "</i>"
    "<i eid='Outer' id='outer'>"
    "  <i base='Dlg' id='inner'><ib eid='BtnApply' load='true' text='Apply'/></i>"
    "  <ib eid='BtnApply' text='Outer apply'/>"
    "</i>"
    "<i eid='LoopA' base='LoopB'/><i eid='LoopB' base='LoopA'/>"
    "<i eid='UsesLoop' id='u'><i base='LoopA'/></i>"
    "<i eid='SelfLoop' base='SelfLoop'/>"
    "<i eid='MissingBase' id='m' base='NoSuchTemplate' text='still here'/>"
    "</l>";

// Each TEST_F below gets a fresh fixture whose host already holds kTemplates. Tests that need
// their own layout or recorded calls make a separate local TestHost and leave this one alone.
struct TreeTest : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE(host.AddLayout(kTemplates)); }
    // Loads a template into `h` and hands back its top item, or nullptr when no top came out. The
    // pointer belongs to the tree in `h`, so the next Load in the same test makes an earlier
    // result unusable.
    CGuiItem* Load(const char* eid, HRESULT expected = S_OK)
    {
        // Starts as a failure, so a LoadTop that did not write its result could not pass for S_OK.
        HRESULT hr = E_FAIL;
        h.top = host.LoadTop(eid, &hr);
        EXPECT_EQ(expected, hr) << eid;
        return h.top ? h.item() : nullptr;
    }
    TestHost host;
    // Declared after `host`: members are destroyed in reverse order, so the tree's holder goes
    // while the host it was loaded from still exists.
    TopHolder h;
};

}  // namespace

TEST_F(TreeTest, Base_InheritsEveryAttributeTheItemDoesNotSet)
{
    CGuiItem* ok = Load("OkButton");
    ASSERT_TRUE(ok);
    ASSERT_EQ(2u, ok->GetDefinitions().size());  // the template itself, then its base Button
    EXPECT_STREQ("OK", ok->GetDefText("text"));
    EXPECT_STREQ("blue", ok->GetDefText("shade"));
    EXPECT_STREQ("Ok", ok->GetId());
    // A plain size.y='23' sets both the minimum and the maximum height, while size.min.x='75' sets
    // the lower bound alone and leaves the maximum width at 0x7FFF, which stands for infinite.
    EXPECT_EQ(23, ok->minimum.cy);
    EXPECT_EQ(23, ok->maximum.cy);
    EXPECT_EQ(75, ok->minimum.cx);
    EXPECT_EQ(0x7FFF, ok->maximum.cx);
    // Masking with both bits and comparing with one also proves that the width bit is clear: a
    // minimum by itself does not count as a given width.
    EXPECT_EQ(YX_QUI_ITEM_HEIGHT_GIVEN, ok->m_flags & (YX_QUI_ITEM_HEIGHT_GIVEN | YX_QUI_ITEM_WIDTH_GIVEN));
    EXPECT_EQ(YX_QUI_ALIGN_END, ok->GetAlignX());
    ASSERT_TRUE(ok->GetClass());
    EXPECT_STREQ("fake", ok->GetClass()->GetClassName());
}

TEST_F(TreeTest, Ib_OuterAncestorsOverrideNearerOnesAndCanLoadAnItemTheTemplateDrops)
{
    CGuiItem* dlg = Load("Dlg");
    ASSERT_TRUE(dlg);
    // In the template alone BtnApply does not load.
    ASSERT_EQ(1u, dlg->GetChildCount());
    EXPECT_STREQ("BtnClose", dlg->GetChild(0)->GetId());
    // Lets go of the first tree before the second load, so `dlg` must not be used from here on.
    h = TopHolder();

    CGuiItem* outer = Load("Outer");
    ASSERT_TRUE(outer);
    // The first component is the id of the nested Dlg inside Outer, the second the id its BtnApply
    // definition carries.
    CGuiItem* apply = outer->ResolvePath("inner.BtnApply");
    ASSERT_TRUE(apply);
    // The nearer ib loads it; the outer one's text wins.
    EXPECT_STREQ("Outer apply", apply->GetDefText("text"));
    // An `ib` replaces just the attributes it names. Shade appears in neither of them, so it still
    // comes from Button through the item's own base.
    EXPECT_STREQ("blue", apply->GetDefText("shade"));
    // The item that an `ib` brings back takes its place in the template's order, before BtnClose,
    // and is not appended at the end.
    EXPECT_EQ(0u, apply->GetIndexInParent());
    EXPECT_EQ(2u, outer->ResolvePath("inner")->GetChildCount());
}

TEST_F(TreeTest, BaseChainThatLoops_IsRefusedAtLoad)
{
    // The loop sits in the base of a child, not of the template asked for, and still the whole
    // load is refused and no top is returned.
    EXPECT_EQ(nullptr, Load("UsesLoop", YX_E_QUI_BASE_CYCLE));
    EXPECT_TRUE(host.HasLog(L"loops at"));
    // The shortest loop, a template that is its own base, has to be caught as well as the one that
    // runs through two templates.
    EXPECT_EQ(nullptr, Load("SelfLoop", YX_E_QUI_BASE_CYCLE));
}

TEST_F(TreeTest, MissingBase_IsLoggedAndTheItemStillLoads)
{
    CGuiItem* m = Load("MissingBase");
    ASSERT_TRUE(m);
    EXPECT_STREQ("still here", m->GetDefText("text"));
    // The message must carry the missing name, since the load itself succeeds and the log is where
    // this mistake shows.
    EXPECT_TRUE(host.HasLog(L"Can't find base class \"NoSuchTemplate\"!"));
}

TEST_F(TreeTest, Class_CallsComeInTheTreesOrder)
{
    TestHost hh;
    ASSERT_TRUE(hh.AddLayout("<l><i eid='P' id='p' class='fake'><i id='a' class='fake'/><i id='b'/>"
                             "<i id='c' class='fake'><i id='d' class='fake'/></i></i></l>"));
    TopHolder t;
    t.top = hh.LoadTop("P");
    ASSERT_TRUE(t.top);
    // For each item Init comes first, then the parent's class hears of the child with its index,
    // and only then are the item's own children loaded. OnChildrenLoaded closes each item, even
    // one without children such as `a`. Item b has no class and so makes no call itself, yet p is
    // told about it at index 1.
    const std::vector<std::string> expected = {
        "p:Init",
        "a:Init",
        "p:OnChildLoaded a 0",
        "a:OnChildrenLoaded",
        "p:OnChildLoaded b 1",
        "c:Init",
        "p:OnChildLoaded c 2",
        "d:Init",
        "c:OnChildLoaded d 0",
        "d:OnChildrenLoaded",
        "c:OnChildrenLoaded",
        "p:OnChildrenLoaded",
    };
    EXPECT_EQ(expected, hh.calls);
}

TEST_F(TreeTest, ClassFailures_FailTheLoadWithTheirMessages)
{
    // A class's failure code comes back from LoadTop unchanged: failinit gives E_ACCESSDENIED,
    // which the log prints as 0x80070005. The third row puts the failing class on a child to show
    // that one bad child fails the whole tree. A null `log` means that no message is looked for.
    static const struct
    {
        const char* xml;
        HRESULT hr;
        const wchar_t* log;
    } kCases[] = {
        {"<l><i eid='T' class='nosuch'/></l>", E_FAIL, L"Item class \"nosuch\" not found"},
        {"<l><i eid='T' class='fake' failinit='1'/></l>", E_ACCESSDENIED,
         L"Item class \"fake\" init error: 0x80070005"},
        {"<l><i eid='T'><i class='fake' failinit='1'/></i></l>", E_ACCESSDENIED, L"init error"},
        // An empty class is an item without class.
        {"<l><i eid='T' class=''/></l>", S_OK, nullptr},
    };
    for (const auto& c : kCases)
    {
        TestHost hh;
        ASSERT_TRUE(hh.AddLayout(c.xml));
        HRESULT hr = S_OK;
        TopHolder t;
        t.top = hh.LoadTop("T", &hr);
        EXPECT_EQ(c.hr, hr) << c.xml;
        if (c.log)
            EXPECT_TRUE(hh.HasLog(c.log)) << c.xml;
    }
}

TEST_F(TreeTest, LayoutAttributes_ReadWithTheirRulesAndDpi)
{
    // Pixel values scale by dpi / 96 and round to nearest: 23 at 144 is 34.5 and gives 35, 10 at
    // 120 is 12.5 and gives 13. The infinite 0x7FFF is not scaled. A weight maps 1.0 to 255, and
    // 0.5 to 127, cut down from 127.5. 'bottom' is no word for the x axis, so align.x falls back
    // to the start.
    static const struct
    {
        const char* attrs;
        uint32_t dpi;
        const char* what;
        int32_t expected;
    } kCases[] = {
        {"size.y='23'", 96, "min.cy", 23},
        {"size.y='23'", 144, "max.cy", 35},
        {"size.max.x='inf'", 96, "max.cx", 0x7FFF},
        {"size.max.x='inf'", 144, "max.cx", 0x7FFF},
        {"size.min.x='80' size.max.x='40'", 96, "max.cx", 80},  // raised to the minimum
        {"scale.x='1.0'", 96, "scale.x", 255},
        {"scale.x='0.5'", 96, "scale.x", 127},
        {"align.x='right'", 96, "align.x", YX_QUI_ALIGN_END},
        {"align.x='end'", 96, "align.x", YX_QUI_ALIGN_END},
        {"align.x='middle'", 96, "align.x", YX_QUI_ALIGN_CENTER},
        {"align.y='middle'", 96, "align.y", YX_QUI_ALIGN_CENTER},
        {"align.y='bottom'", 96, "align.y", YX_QUI_ALIGN_END},
        {"align.x='bottom'", 96, "align.x", YX_QUI_ALIGN_START},
        {"layout='grid'", 96, "layout", YX_QUI_LAYOUT_GRID},
        {"layout='none'", 96, "layout", YX_QUI_LAYOUT_NONE},
        {"layout='overlap'", 96, "layout", YX_QUI_LAYOUT_STACKED},
        {"margin.left='10'", 120, "margin.left", 13},
        {"shift.top='-4'", 96, "shift.top", -4},
        {"resize.x='yes'", 96, "resize.x", 1},
        {"resize.x='no'", 96, "resize.x", 0},
        {"size.step.x='25'", 96, "step.cx", 25},
        // In <at> form.
        {"", 96, "at.min.cx", 44},
    };
    for (const auto& c : kCases)
    {
        TestHost hh;
        hh.dpi = c.dpi;
        // A row with empty attributes writes its size as a nested <at> element instead, so both
        // notations go through the same check.
        std::string xml = std::string("<l><i eid='T' ") + c.attrs + ">" +
                          (*c.attrs ? "" : "<at><size><min x='44'/></size></at>") + "</i></l>";
        ASSERT_TRUE(hh.AddLayout(xml.c_str()));
        TopHolder t;
        t.top = hh.LoadTop("T");
        ASSERT_TRUE(t.top) << c.attrs;
        CGuiItem* it = t.item();
        std::string w = c.what;
        // Picks the field that the row names. A name without a branch of its own ends at
        // minimum.cx, which is how "at.min.cx" gets there, so a row for a new field needs a new
        // branch here.
        int32_t got = w == "min.cy"        ? it->minimum.cy
                      : w == "max.cy"      ? it->maximum.cy
                      : w == "max.cx"      ? it->maximum.cx
                      : w == "scale.x"     ? it->scaleX
                      : w == "align.x"     ? static_cast<int32_t>(it->GetAlignX())
                      : w == "align.y"     ? static_cast<int32_t>(it->GetAlignY())
                      : w == "layout"      ? static_cast<int32_t>(it->GetLayoutMode())
                      : w == "margin.left" ? it->margin.left
                      : w == "shift.top"   ? it->shift.top
                      : w == "resize.x"    ? ((it->m_flags & YX_QUI_ITEM_RESIZE_X) ? 1 : 0)
                      : w == "step.cx"     ? it->step.cx
                                           : it->minimum.cx;
        EXPECT_EQ(c.expected, got) << c.attrs << " at " << c.dpi;
    }
}

TEST_F(TreeTest, WrongKindValues_GiveAWarningAndTheDefault)
{
    // Some rows hold no number at all, others a number that the attribute does not take: a
    // negative minimum, a maximum beyond 0x7FFF, a weight of 7, a step with a fraction. Each one
    // is dropped with a warning that names the attribute.
    static const struct
    {
        const char* attrs;
        const wchar_t* warning;
    } kCases[] = {
        {"size.x='wide'", L"size.x"},          {"size.min.y='-3'", L"size.min.y"},
        {"size.max.x='99999'", L"size.max.x"}, {"scale.x='lots'", L"scale.x"},
        {"scale.y='7'", L"scale.y"},           {"layout='column'", L"unknown layout \"column\""},
        {"margin.top='1e9'", L"margin.top"},   {"size.step.x='2.5'", L"size.step.x"},
    };
    for (const auto& c : kCases)
    {
        TestHost hh;
        ASSERT_TRUE(hh.AddLayout((std::string("<l><i eid='T' id='w' ") + c.attrs + "/></l>").c_str()));
        TopHolder t;
        t.top = hh.LoadTop("T");
        // A bad value must not fail the load; the item comes up without it.
        ASSERT_TRUE(t.top) << c.attrs;
        EXPECT_TRUE(hh.HasLog(c.warning)) << c.attrs;
        CGuiItem* it = t.item();
        // Each row spoils one attribute and sets no other, so the same list of defaults holds for
        // all rows and also shows that a bad value does not leak into a neighbouring field.
        EXPECT_EQ(0, it->minimum.cx);
        EXPECT_EQ(0, it->minimum.cy);
        EXPECT_EQ(0x7FFF, it->maximum.cx);
        EXPECT_EQ(0, it->scaleX);
        EXPECT_EQ(0, it->scaleY);
        EXPECT_EQ(0, it->margin.top);
        EXPECT_EQ(0, it->step.cx);
        EXPECT_EQ(YX_QUI_LAYOUT_STACKED, it->GetLayoutMode());
    }
}

TEST_F(TreeTest, EvalAttr_ConvertsTheLiteralTextToTheKindAsked)
{
    TestHost hh;
    hh.withScript = false;  // literal texts only
    ASSERT_TRUE(hh.AddLayout("<l><i eid='T' n='42' b='yes' f='no' t='Hello' bad='x1'/></l>"));
    TopHolder t;
    t.top = hh.LoadTop("T");
    CGuiItem* it = t.item();
    // The kind set before the call is the request: EvalAttr looks at it to decide what to turn the
    // text into.
    YX_VAL i32(YX_VALKIND_I32);
    bool found = false;
    it->EvalAttr("n", true, &i32, nullptr, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(42, i32.data.i32);
    YX_VAL b(YX_VALKIND_BOOL);
    it->EvalAttr("b", true, &b);
    EXPECT_TRUE(b.GetBool());
    // The second argument is the fallback. 'no' gives false although the fallback is true, so the
    // text was really read; on the next line the attribute is missing and the fallback itself
    // comes back.
    EXPECT_FALSE(it->EvalBool("f", true));
    EXPECT_TRUE(it->EvalBool("missing", true));
    YX_VAL piece(YX_VALKIND_STRA_REF);
    it->EvalAttr("t", true, &piece);
    // The piece is a pointer with a length, so the string is built from both and nothing relies on
    // a terminating zero.
    EXPECT_EQ(std::string("Hello"), std::string(piece.GetStrPieceA().m_p, piece.GetStrPieceA().GetLength()));
    YX_VAL other(YX_VALKIND_DISP);  // any other kind gives UTF-16 text
    it->EvalAttr("t", true, &other);
    EXPECT_EQ(YX_VALKIND_STRW, other.GetKind());
    EXPECT_EQ(std::wstring(L"Hello"), std::wstring(other.GetStrPieceW().m_p, other.GetStrPieceW().GetLength()));
    // A text that is no number keeps the default with a warning.
    YX_VAL bad(YX_VALKIND_I32);
    it->EvalAttr("bad", true, &bad);
    // The requested kind survives a failed conversion, with 0 as the value, so a caller can still
    // read data.i32.
    EXPECT_EQ(YX_VALKIND_I32, bad.GetKind());
    EXPECT_EQ(0, bad.data.i32);
    EXPECT_TRUE(hh.HasLog(L"is not a number"));
    // Nothing there and no found flag: the value is reset.
    YX_VAL gone(YX_VALKIND_I32);
    // The 5 is a leftover that must not pass for a result. Unlike the unreadable text above, a
    // missing attribute takes the kind away too and leaves 0.
    gone.data.i32 = 5;
    it->EvalAttr("missing", true, &gone);
    EXPECT_EQ(0u, gone.GetKind());
}

TEST_F(TreeTest, ResolvePath_WalksTheTreeByItsComponents)
{
    TestHost hh;
    // Top holds Panel and Deep. Panel's children are BtnOK, BtnApply and 'a.b' at indexes 0, 1 and
    // 2, with c inside the last; Deep holds an item without id, and Leaf is inside that.
    ASSERT_TRUE(hh.AddLayout("<l><i eid='T' id='top'><i id='Panel'><i id='BtnOK'/><i id='BtnApply'/>"
                             "<i id='a.b'><i id='c'/></i></i><i id='Deep'><i><i id='Leaf'/></i></i></i></l>"));
    TopHolder t;
    t.top = hh.LoadTop("T");
    CGuiItem* top = t.item();
    CGuiItem* ok = top->ResolvePath("Panel.BtnOK");
    ASSERT_TRUE(ok);
    // A component can be an id, a child index or a word such as parent, next, prev or top.
    // "top.Panel.2.c" goes to the root, then Panel, then its third child 'a.b', then c. Stepping
    // past an end, as with prev on the first child or parent on the root, gives no item, and so
    // does an unclosed quote. An empty path is the starting item itself.
    static const struct
    {
        const char* from;
        const char* path;
        const char* to;  // id, "" for none
    } kCases[] = {
        {"Panel.BtnOK", "parent.BtnApply", "BtnApply"},
        {"Panel.BtnOK", "next", "BtnApply"},
        {"Panel.BtnOK", "prev", ""},
        {"Panel.BtnApply", "prev", "BtnOK"},
        {"Panel.BtnOK", "top", "top"},
        {"Panel.BtnOK", "top.Panel.2.c", "c"},
        {"", "'a.b'.c", "c"},  // quoted: an id with a dot, found in a subtree
        {"", "Leaf", "Leaf"},  // no direct child: searched in the subtrees
        {"", "Panel.7", ""},
        {"", "parent", ""},
        {"", "link", ""},
        {"", "Nothing", ""},
        {"", "'unclosed", ""},
        {"", "", "top"},
    };
    for (const auto& c : kCases)
    {
        // An empty start means the root; the others are found by path first, so those paths have
        // to work before the row itself is tested.
        CGuiItem* from = *c.from ? top->ResolvePath(c.from) : top;
        ASSERT_TRUE(from) << c.from;
        CGuiItem* to = from->ResolvePath(c.path);
        EXPECT_EQ(std::string(c.to), to ? to->GetId() : "") << c.from << " / " << c.path;
    }
    YxStrA path;
    // Neither the root's id nor the item without id between Deep and Leaf shows up in the path.
    top->ResolvePath("Leaf")->GetIdPath(&path, false);
    EXPECT_STREQ("Deep.Leaf", path.GetBuffer());
    // Deep.0 is the item without id, so the path ends at Deep. `path` still holds the earlier
    // text, which shows that the call replaces the contents and does not append.
    top->ResolvePath("Deep.0")->GetIdPath(&path, true);
    EXPECT_STREQ("Deep", path.GetBuffer());
}

TEST_F(TreeTest, Visibility_PropagatesTheShownBitAndKeepsChildrenThatHideThemselves)
{
    TestHost hh;
    ASSERT_TRUE(hh.AddLayout("<l><i eid='T'><i id='p'><i id='a'/><i id='b'><i id='c'/></i></i></i></l>"));
    TopHolder t;
    t.top = hh.LoadTop("T");
    CGuiItem* top = t.item();
    CGuiItem *p = top->ResolvePath("p"), *b = top->ResolvePath("b"), *c = top->ResolvePath("c");
    // Two states are kept apart: IsVisible is the item's own setting, IsShown also needs every
    // ancestor to be visible. Hiding b therefore changes IsShown on c but not IsVisible.
    b->SetVisible(false);
    EXPECT_FALSE(b->IsShown());
    EXPECT_FALSE(c->IsShown());
    EXPECT_TRUE(c->IsVisible());
    p->SetVisible(false);
    EXPECT_FALSE(top->ResolvePath("a")->IsShown());
    // Showing p again restores a, but stops at b, whose own setting is still off, so c below it
    // stays hidden as well.
    p->SetVisible(true);
    EXPECT_TRUE(top->ResolvePath("a")->IsShown());
    EXPECT_FALSE(b->IsShown());  // hidden by itself, stays hidden
    EXPECT_FALSE(c->IsShown());
    b->SetVisible(true);
    EXPECT_TRUE(c->IsShown());

    // Enabling follows the same pattern: IsEnabled is the item's own setting and IsEnabledPhys the
    // result with its ancestors.
    p->SetEnable(false);
    EXPECT_FALSE(c->IsEnabledPhys());
    EXPECT_TRUE(c->IsEnabled());
    p->SetEnable(true);
    EXPECT_TRUE(c->IsEnabledPhys());
    EXPECT_NE(0u, t.top->State() & YX_QUI_TOP_DIRTY);
}

TEST_F(TreeTest, Children_KeepTheirAddressesWhileTheArrayGrows)
{
    TestHost hh;
    ASSERT_TRUE(hh.AddLayout("<l><i eid='T'><i id='a' class='fake'/><i id='b' class='fake'/></i></l>"));
    TopHolder t;
    t.top = hh.LoadTop("T");
    CGuiItem* top = t.item();
    CGuiItem* a = top->GetChild(0);
    CGuiItem* b = top->GetChild(1);
    // Kept to check the link from the class back to its item after the growth; it would dangle if
    // items were moved.
    CGuiItemClassBase* bc = b->GetClass();
    // An event handler holding item pointers while the tree grows by many.
    ASSERT_EQ(S_OK, top->SetChildCount(500, true));
    EXPECT_EQ(a, top->GetChild(0));
    EXPECT_EQ(b, top->GetChild(1));
    EXPECT_STREQ("b", b->GetId());
    EXPECT_EQ(b, bc->GetItem());
    EXPECT_EQ(top, top->GetChild(499)->GetParent());
    EXPECT_EQ(499, top->GetChild(499)->GetIndexInParent());
    // Shrinking drops children from the end, so the first two keep both their place and their
    // address.
    ASSERT_EQ(S_OK, top->SetChildCount(2, true));
    EXPECT_EQ(b, top->GetChild(1));
    // 0x10000 children are refused with an error instead of being created.
    EXPECT_EQ((HRESULT)0x8007050C, top->SetChildCount(0x10000, false));
}

TEST_F(TreeTest, ClassReferences_HoldTheWholeTree)
{
    TestHost hh;
    ASSERT_TRUE(hh.AddLayout("<l><i eid='T'><i id='a' class='fake'/></i></l>"));
    // A raw pointer in place of a TopHolder, because the test itself has to decide when the top's
    // reference goes.
    CGuiTop* top = hh.LoadTop("T");
    ASSERT_TRUE(top);
    CGuiItemClassBase* cls = top->GetTopItem()->GetChild(0)->GetClass();
    // Must come before the Release of the top, or the tree would already be gone when the class is
    // used below.
    cls->AddRef();
    top->Release();  // the class's reference keeps the tree
    EXPECT_STREQ("a", cls->GetItem()->GetId());
    cls->Release();  // now all goes
}

TEST_F(TreeTest, SecureItems_HandOutOnlyProtectedBytesAndTakeOnlyThose)
{
    // 'x' is not one of the named levels and gets the same 10 as 'yes' and 'user', while an empty
    // text gives -1.
    static const struct
    {
        const char* secure;
        int32_t level;
    } kLevels[] = {{"device", 12}, {"mem", 0}, {"sys", 11}, {"user", 10}, {"yes", 10}, {"x", 10}, {"", -1}};
    for (const auto& c : kLevels)
    {
        TestHost hh;
        ASSERT_TRUE(hh.AddLayout((std::string("<l><i eid='T' class='fake' secure='") + c.secure + "'/></l>").c_str()));
        TopHolder t;
        t.top = hh.LoadTop("T");
        ASSERT_TRUE(t.top);
        EXPECT_EQ(c.level, t.item()->GetSecureLevel()) << c.secure;
    }

    TestHost hh;
    ASSERT_TRUE(hh.AddLayout("<l><i eid='T' class='fake' secure='yes'/></l>"));
    TopHolder t;
    t.top = hh.LoadTop("T");
    CGuiItem* it = t.item();
    // The cast holds only as long as the layout above says class='fake'.
    FakeClass* cls = static_cast<FakeClass*>(it->GetClass());
    cls->value = 4242;
    // The fake's value is an int32_t, but a secure item reports bytes, so callers never see the
    // plain kind.
    EXPECT_EQ(YX_VALKIND_BYTES, it->GetValueKind());
    YX_VAL out;
    ASSERT_EQ(S_OK, it->GetValue(&out));
    ASSERT_EQ(YX_VALKIND_BYTES, out.GetKind());
    YxBinPiece piece = {nullptr, 0};
    YxValGetBinPiece(&piece, out.GetKind(), &out);
    // Has to be an ASSERT: the memcpy below reads four bytes and needs them to be there.
    ASSERT_EQ(4u, YxStrPieceLenOf(piece.len));
    int32_t raw;
    memcpy(&raw, piece.text, 4);
    EXPECT_NE(4242, raw);  // the plain value never leaves
    YX_VAL again;
    it->GetValue(&again);
    // Two reads with one protect call in between: the second is answered from the result kept by
    // the first.
    EXPECT_EQ(1, hh.protects);  // protected again only when the value changes
    cls->value = 7;
    it->GetValue(&again);
    EXPECT_EQ(2, hh.protects);

    // Writing: protected bytes only.
    YX_VAL plain(YX_VALKIND_I32);
    plain.data.i32 = 99;
    // The plain number is refused, and the next line checks that the old 7 was not touched by the
    // attempt.
    EXPECT_EQ(CO_E_NOT_SUPPORTED, it->SetValue(&plain));
    EXPECT_EQ(7, cls->value);
    // `out` still holds the protected form of 4242 from the first read, so writing it back
    // replaces the 7 and proves the round trip.
    ASSERT_EQ(S_OK, it->SetValue(&out));
    EXPECT_EQ(4242, cls->value);
}

TEST_F(TreeTest, Walks_HitTestPaintDispatchAndBroadcastInTheirOrders)
{
    TestHost hh;
    ASSERT_TRUE(hh.AddLayout("<l><i eid='T' id='t' class='fake' size.x='100' size.y='50' onclick='x = 1'>"
                             "<i id='a' class='fake' size.x='40' size.y='20'/>"
                             "<i id='b' class='fake' size.x='40' size.y='20' onclick='y = 1' handles='1'>"
                             "<i id='c' class='fake' size.x='10' size.y='10'/></i>"
                             "<i id='hidden' class='fake' size.x='40' size.y='20'/></i></l>"));
    TopHolder t;
    t.top = hh.LoadTop("T");
    ASSERT_TRUE(t.top);
    CGuiItem* top = t.item();
    // Hidden before the arrangement; the walks below differ in whether they visit this item.
    top->ResolvePath("hidden")->SetVisible(false);
    CGuiLayoutRequest r = {top, 0, 0, 0, 0, 0};
    // The arrangement supplies the sizes. The positions are then overwritten by hand, so it has to
    // run first or it would undo them.
    top->ArrangeItem(&r, false);
    top->ResolvePath("a")->pos = {0, 0};
    top->ResolvePath("b")->pos = {50, 10};
    top->ResolvePath("c")->pos = {5, 5};
    // Positions are relative to the parent: c at 5,5 in b at 50,10 covers 55..64 by 15..24, so the
    // point 57,17 lies in c. Right and bottom edges are outside: at width 100, x = 100 misses.
    static const struct
    {
        POINT pt;
        const char* hit;
    } kHits[] = {
        {{10, 10}, "t"},  // a has no onclick: its ancestor answers
        {{57, 17}, "b"},  // inside c inside b: b has the onclick
        {{95, 45}, "t"},  // only the top there
        {{100, 10}, ""},  // outside
        {{-1, 0}, ""},
    };
    for (const auto& c : kHits)
    {
        CGuiItem* hit = top->HitTestClickable(c.pt);
        EXPECT_EQ(std::string(c.hit), hit ? hit->GetId() : "") << c.pt.x << "," << c.pt.y;
    }

    // Loading has already recorded calls such as Init, so the list is emptied before each walk.
    hh.calls.clear();
    EXPECT_EQ(S_OK, top->PaintWindowless(nullptr, {0, 0}, false));
    // The rectangles are left, top, right, bottom in the top's coordinates: c starts at 50+5, 10+5
    // and ends at 65,25. Parents are drawn before their children, siblings from first to last.
    const std::vector<std::string> painted = {"a:Draw 0,0,40,20", "b:Draw 50,10,90,30", "c:Draw 55,15,65,25"};
    EXPECT_EQ(painted, hh.calls);  // not the top itself, not the hidden one

    hh.calls.clear();
    // The item itself is asked first, then its children from the last to the first. Since b
    // handles the message, neither its child c nor its earlier sibling a is asked. Being hidden
    // does not keep an item out of this walk.
    EXPECT_TRUE(top->DispatchToSubtree(nullptr));
    const std::vector<std::string> dispatched = {"t:Dispatch", "hidden:Dispatch", "b:Dispatch"};
    EXPECT_EQ(dispatched, hh.calls);  // last child first; b handles it

    hh.calls.clear();
    top->BroadcastToSubtree(nullptr);
    // Children come before their parent and siblings in order, and a broadcast goes on to the end
    // with the hidden item included.
    const std::vector<std::string> broadcast = {"a:Created", "c:Created", "b:Created", "hidden:Created", "t:Created"};
    EXPECT_EQ(broadcast, hh.calls);
}
