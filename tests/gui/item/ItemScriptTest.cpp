// Attribute scripts: compiled once, run on update passes and events, with
// const: and loc: forms, bound values in both directions, failures that
// leave the item as it was; and the update passes of a window.
#include "ItemTestHost.h"

#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace yxit;

namespace {

// Each test loads one window with the eid T, runs passes or events on it, then reads the results
// from Lua globals, the fake classes or the host's logs.
struct ScriptTest : ::testing::Test
{
    // The xml must hold a template with eid T. A failed load is reported here and returned as
    // null, so callers assert on the result before using it. Call it once per test, since h holds
    // a single tree.
    CGuiItem* Load(const char* xml)
    {
        EXPECT_TRUE(host.AddLayout((std::string("<l>") + xml + "</l>").c_str()));
        HRESULT hr = E_FAIL;
        h.top = host.LoadTop("T", &hr);
        EXPECT_EQ(S_OK, hr);
        return h.top ? h.item() : nullptr;
    }
    // The cast is unchecked: the path must resolve, and the item must have class='fake'.
    FakeClass* ClassOf(const char* path) { return static_cast<FakeClass*>(h.item()->ResolvePath(path)->GetClass()); }
    TestHost host;
    // Declared after host, so it is destroyed first and the tree is released while its host still
    // exists.
    TopHolder h;
};

}  // namespace

TEST_F(ScriptTest, Attributes_RunOnEveryPassButConstAndInitOnlyOnce)
{
    // bump and once return a different string on each call, so the text shows which run produced
    // it and the counters show how many runs there were.
    host.RunLua("n = 0; c = 0; inits = 0; function bump() n = n + 1; return 'x' .. n end "
                "function once() c = c + 1; return 'c' .. c end");
    CGuiItem* top = Load("<i eid='T'><i id='a' class='fake' text='bump()' oninit='inits = inits + 1'/>"
                         "<i id='b' class='fake' text='CONST:once()'/></i>");
    ASSERT_TRUE(top);
    // Two identical passes separate the three cases: the plain attribute runs twice and ends at
    // x2, while the const attribute and oninit run once. The prefix is written CONST: here, so its
    // case does not matter.
    top->FireInit(YX_QUI_PASS_INIT | YX_QUI_PASS_VISIBLE);
    top->FireInit(YX_QUI_PASS_INIT | YX_QUI_PASS_VISIBLE);
    EXPECT_EQ("2", host.Global("n"));
    EXPECT_EQ(L"x2", ClassOf("a")->text);
    EXPECT_EQ("1", host.Global("c"));
    EXPECT_EQ(L"c1", ClassOf("b")->text);  // the first result, kept
    EXPECT_EQ("1", host.Global("inits"));
    // A second compilation keeps the compiled attributes it finds active.
    ASSERT_EQ(S_OK, top->CompileAttrs());
    // The third pass raises n by exactly one, from 2 to 3, so compiling again has not added a
    // second run of the same script.
    top->FireInit(YX_QUI_PASS_VISIBLE);
    EXPECT_EQ("3", host.Global("n"));
}

TEST_F(ScriptTest, Click_RunsOnclickMarksDirtyTracksAndUpdatesAllWindows)
{
    CGuiItem* top = Load("<i eid='T'><i id='btn' class='fake' onclick='clicks = (clicks or 0) + 1' track='yes'/>"
                         "<i id='quiet' class='fake' onclick='other = 1'/></i>");
    ASSERT_TRUE(top);
    // Cleared first, so that the flag checked below can only come from the clicks.
    h.top->State() &= ~YX_QUI_TOP_DIRTY;
    top->ResolvePath("btn")->OnEvent(YX_QUI_EVENT_CLICK, nullptr);
    top->ResolvePath("btn")->OnEvent(YX_QUI_EVENT_CLICK, nullptr);
    EXPECT_EQ("2", host.Global("clicks"));
    EXPECT_NE(0u, h.top->State() & YX_QUI_TOP_DIRTY);
    EXPECT_EQ(2, host.tracked);
    EXPECT_EQ(2, host.updates);
    top->ResolvePath("quiet")->OnEvent(YX_QUI_EVENT_CLICK, nullptr);
    EXPECT_EQ(2, host.tracked);  // not marked `track`
    // A menu request runs onmenu only.
    top->ResolvePath("btn")->OnEvent(YX_QUI_EVENT_MENU, nullptr);
    EXPECT_EQ("2", host.Global("clicks"));
}

// Follows one bound field in three steps: from data to control, from control to data, and back
// again when the control refuses the new value.
TEST_F(ScriptTest, Value_BindsBothWaysAndTheBindingSeesTheControlBeforeOnchange)
{
    CGuiItem* top = Load("<i eid='T'><i id='v' class='fake' value='Field' onchange='seen = Field'/></i>");
    ASSERT_TRUE(top);
    YxP<IYxDisp> data = MakeBag({{"Field", 5}});
    top->SetData(data.Get());
    FakeClass* cls = ClassOf("v");
    h.top->State() &= ~YX_QUI_TOP_DIRTY;
    // The control starts at 0 and the field holds 5, so this pass changes the control. That change
    // marks the window dirty again, because other scripts may depend on it.
    top->FireInit(YX_QUI_PASS_VALUE);
    EXPECT_EQ(5, cls->value);
    EXPECT_NE(0u, h.top->State() & YX_QUI_TOP_DIRTY);  // another pass is due

    cls->value = 9;  // the user changed the control
    // The onchange script copies Field into seen. Reading 9 there, and not 5, shows that the
    // control's value reached the data before the script ran.
    top->ResolvePath("v")->OnEvent(YX_QUI_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(9, BagInt(data.Get(), "Field"));
    EXPECT_EQ("9", host.Global("seen"));

    // A value the control cannot take: the binding gets what it shows.
    cls->refuseValues = true;
    YxP<IYxPrm> prm;
    data->QueryInterface(__uuidof(IYxPrm), reinterpret_cast<void**>(prm.GetAddressOf()));
    // Writes 77 straight into the bag, past the control, so that the next pass has a new value to
    // offer.
    prm->GetAt(prm->FindByName("Field"), nullptr)->data.i32 = 77;
    // SetValue answers S_FALSE to 77 and the control stays at 9. The pass then writes that 9 back
    // over the 77, so data and control agree again.
    top->FireInit(YX_QUI_PASS_VALUE);
    EXPECT_EQ(9, cls->value);
    EXPECT_EQ(9, BagInt(data.Get(), "Field"));
}

TEST_F(ScriptTest, Loc_LooksUpTheIdPathOrAtForTheTop)
{
    // The keys are id paths below the top item, and @ stands for the top itself. The stored values
    // are Lua source, hence the inner quotes.
    host.loc["General.AutoConvert"] = "'Convert automatically'";
    host.loc["@"] = "'Window title'";
    CGuiItem* top = Load("<i eid='T' class='fake' text='loc:'><i id='General'><i id='AutoConvert' class='fake' "
                         "text='loc:'/><i id='Missing' class='fake' text='loc:'/><i class='fake' text='loc:Named'/>"
                         "</i></i>");
    ASSERT_TRUE(top);
    top->FireInit(YX_QUI_PASS_VISIBLE);
    EXPECT_EQ(L"Window title", static_cast<FakeClass*>(top->GetClass())->text);
    EXPECT_EQ(L"Convert automatically", ClassOf("General.AutoConvert")->text);
    // Not found: nothing compiled; the class reads the literal text, prefix and all.
    EXPECT_EQ(L"loc:", ClassOf("General.Missing")->text);
    EXPECT_NE(host.calls.end(), std::find(host.calls.begin(), host.calls.end(), "loc General.Missing"));
    // A name after loc: is looked up as it stands, without the ids of the parents: Named, not
    // General.Named.
    EXPECT_NE(host.calls.end(), std::find(host.calls.begin(), host.calls.end(), "loc Named"));
}

TEST_F(ScriptTest, SyntaxError_LeavesTheLiteralTextWhichReadsAsABoolean)
{
    // Neither text is valid Lua. They differ in their first letter, which is all that pugixml
    // looks at when it reads an attribute as a boolean: y gives true, i gives false.
    CGuiItem* top = Load("<i eid='T'><i id='s' visible='if then'/><i id='y' visible='yes +'/></i>");
    ASSERT_TRUE(top);
    EXPECT_FALSE(top->ResolvePath("s")->IsAttrCompiled("visible"));
    top->FireInit(YX_QUI_PASS_VISIBLE);
    EXPECT_FALSE(top->ResolvePath("s")->IsVisible());  // "i...": false by pugixml's rule
    EXPECT_TRUE(top->ResolvePath("y")->IsVisible());
}

TEST_F(ScriptTest, FailingScript_LeavesTheItemAsItWasAndNamesTheChunk)
{
    // The text script raises an error itself, and the visible script fails by indexing a global
    // that is nil. Both compile, so this covers failures at run time, not at compile time.
    CGuiItem* top = Load("<i eid='T'><i id='f' class='fake' text='error(\"boom\")' visible='nosuch.field'/></i>");
    ASSERT_TRUE(top);
    FakeClass* cls = ClassOf("f");
    cls->text = L"before";
    top->FireInit(YX_QUI_PASS_VISIBLE);
    EXPECT_EQ(L"before", cls->text);
    EXPECT_TRUE(top->ResolvePath("f")->IsVisible());
    EXPECT_TRUE(host.HasLog(L"Test.xml(Ln:1,Pos:1 )"));
    EXPECT_TRUE(host.HasLog(L"boom"));
}

TEST_F(ScriptTest, OnApply_ChildrenFirstAndOnlyABooleanFalseStops)
{
    // mark called with one argument returns nil, so a and t count as success, and only b returns a
    // real false.
    host.RunLua("order = '' function mark(c, r) order = order .. c; return r end");
    CGuiItem* top = Load("<i eid='T' onapply=\"mark('t')\"><i onapply=\"mark('a')\"/>"
                         "<i onapply=\"mark('b', false)\"/><i onapply=\"mark('c')\"/></i>");
    ASSERT_TRUE(top);
    // Children run in order before their parent. The false from b ends the walk, so neither c nor
    // the top's own t is added and the order stays at ab.
    EXPECT_FALSE(top->OnApplyTree(nullptr));
    EXPECT_EQ("ab", host.Global("order"));

    TestHost other;
    ASSERT_TRUE(other.AddLayout("<l><i eid='T' onapply='nil'><i onapply='1'/></i></l>"));
    TopHolder t;
    t.top = other.LoadTop("T");
    EXPECT_TRUE(t.item()->OnApplyTree(nullptr));  // nothing or a number counts as success
}

TEST_F(ScriptTest, OnEventAndOnTimer_ReachEveryItemWithTheirData)
{
    // Only the top's script copes with ev being nil. The two below add to it directly, so the top
    // has to run first: 7, then 14, then 21.
    CGuiItem* top =
        Load("<i eid='T' onevent='ev = (ev or 0) + id'><i onevent='ev = ev + id'>"
             "<i onevent='ev = ev + id' ontimer='ticks = (ticks or \"\") .. tick .. \"/\" .. span .. \" \"'/>"
             "</i></i>");
    ASSERT_TRUE(top);
    YxP<IYxDisp> data = MakeBag({{"id", 7}});
    top->FireOnEvent(data.Get());
    EXPECT_EQ("21", host.Global("ev"));
    YxP<IYxDisp> t0 = MakeBag({{"tick", 0}, {"span", 100}});
    YxP<IYxDisp> t1 = MakeBag({{"tick", 100}, {"span", 100}});
    h.top->FireTimer(t0.Get());
    h.top->FireTimer(t1.Get());
    // The ticks are joined as text, so this checks the order of the two timer calls as well as
    // their data.
    EXPECT_EQ("0/100 100/100 ", host.Global("ticks"));
}

TEST_F(ScriptTest, FirstUpdate_RunsInitTimerWithSpan10AndDefaultSizeOnce)
{
    // Both size rules of the list matter: size.def.x gives it 400 on the first update, and scale.x
    // lets it take the spare width later.
    CGuiItem* top = Load("<i eid='T' layout='grid' arrange='h' oninit='inits = (inits or 0) + 1' "
                         "ontimer='if tick % 100 == 0 then firstSpan = span end'>"
                         "<i id='list' layout='none' size.def.x='400' scale.x='1'/>"
                         "<i id='a' class='fake' layout='none' natural.x='50' natural.y='20'/></i>");
    ASSERT_TRUE(top);
    EXPECT_EQ(YX_QUI_TOP_PHASE_FIRST, h.top->State() & YX_QUI_TOP_PHASE_MASK);
    h.top->UpdatePass(false);
    EXPECT_EQ("1", host.Global("inits"));
    EXPECT_EQ("10", host.Global("firstSpan"));
    // The window's width is the list's default 400 plus the natural 50 of item a.
    EXPECT_EQ(450, top->size.cx);
    EXPECT_EQ(400, top->ResolvePath("list")->size.cx);
    EXPECT_NE(0u, h.top->State() & YX_QUI_TOP_DEF_SIZE);
    EXPECT_NE(host.calls.end(), std::find(host.calls.begin(), host.calls.end(), "a:Place"));
    // Later passes keep the user's size.
    h.top->State() &= ~YX_QUI_TOP_PHASE_MASK;
    top->SetSize(600, 30, false);
    h.top->UpdatePass(true);
    EXPECT_EQ(600, top->size.cx);
    // The default 400 no longer applies: of the 600 set above, item a keeps 50 and the list gets
    // the remaining 550.
    EXPECT_EQ(550, top->ResolvePath("list")->size.cx);
    EXPECT_EQ("1", host.Global("inits"));
}

TEST_F(ScriptTest, UpdateWhileLoading_DoesNothing)
{
    CGuiItem* top = Load("<i eid='T' oninit='ran = 1'/>");
    ASSERT_TRUE(top);
    // Only the phase bits are replaced; the other state flags keep their values.
    h.top->State() = (h.top->State() & ~YX_QUI_TOP_PHASE_MASK) | YX_QUI_TOP_PHASE_LOADING;
    h.top->UpdatePass(true);
    EXPECT_EQ("", host.Global("ran"));
    EXPECT_EQ(0u, h.top->GetIterationCount());
}

TEST_F(ScriptTest, BindingCycle_StopsAfter101IterationsAndTracesTheLastOne)
{
    // The script changes the field that the control is bound to, so the two never agree. One
    // iteration hands 1 to the control and then raises X to 2, which makes another iteration due,
    // and so on without end.
    CGuiItem* top = Load("<i eid='T'><i id='spin' class='fake' value='X' onupdate='X = X + 1'/></i>");
    ASSERT_TRUE(top);
    YxP<IYxDisp> data = MakeBag({{"X", 1}});
    top->SetData(data.Get());
    h.top->UpdatePass(true);
    // The limit, not a settled state, ends the loop, so the count is exact.
    EXPECT_EQ(101u, h.top->GetIterationCount());
    EXPECT_TRUE(host.HasLog(L"There is dependency cycle in data binding on \"T\" window. DCPI begin..."));
    EXPECT_TRUE(host.HasLog(L"DCPI: \"spin\""));
    EXPECT_TRUE(host.HasLog(L"DCPI on \"T\" window end."));
    // The trace flag must be down again, or later updates would start with tracing still on.
    EXPECT_EQ(0u, h.top->State() & YX_QUI_TOP_CYCLE_TRACE);
    // The window stays usable with the last values.
    EXPECT_EQ(BagInt(data.Get(), "X") - 1, ClassOf("spin")->value);
}

TEST_F(ScriptTest, ItemMembers_ReadAndWriteTheItemAndReachOthersByPath)
{
    // One click handler does all the reads and writes, and leaves its results in Lua globals for
    // the checks below. An unknown member such as NoSuchItem reads as nil and does not raise an
    // error, or the lines after it would not run.
    CGuiItem* top = Load("<i eid='T' id='Top'><i id='Panel'><i id='Btn' class='fake' onclick=\""
                         "item.parent.Other.visible = false; "
                         "item.top.Panel.Other.text = 'set by path'; "
                         "item.value = 7; "
                         "myId = item.id; parentId = item.parent.id; "
                         "missing = (item.NoSuchItem == nil); "
                         "shown = item.visiblePhys; "
                         "field = data.Field; "
                         "noId = item.parent.Other.next.id\"/>"
                         "<i id='Other' class='fake'/><i class='fake'/></i></i>");
    ASSERT_TRUE(top);
    YxP<IYxDisp> data = MakeBag({{"Field", 31}});
    top->SetData(data.Get());
    // The same item that the script reaches by item.parent and item.top, taken here from C++ to
    // check the effect independently.
    CGuiItem* other = top->ResolvePath("Panel.Other");
    top->ResolvePath("Btn")->OnEvent(YX_QUI_EVENT_CLICK, nullptr);
    EXPECT_FALSE(other->IsVisible());
    EXPECT_EQ(L"set by path", ClassOf("Panel.Other")->text);
    EXPECT_EQ(7, ClassOf("Btn")->value);
    EXPECT_EQ("Btn", host.Global("myId"));
    EXPECT_EQ("Panel", host.Global("parentId"));
    EXPECT_EQ("true", host.Global("missing"));
    // The physical bits are read only.
    YX_VAL off(YX_VALKIND_BOOL);
    // Calls the script object directly, because a failed write inside Lua would show only as a
    // script error, not as this exact code.
    EXPECT_EQ((HRESULT)0x80004021, top->ResolvePath("Btn")->GetScript()->Invoke(YxDispName("visiblePhys"), 1, &off,
                                                                                YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ((HRESULT)0x80004021, top->ResolvePath("Btn")->GetScript()->Invoke(YxDispName("enablePhys"), 1, &off,
                                                                                YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ("true", host.Global("shown"));
    EXPECT_EQ("31", host.Global("field"));  // `data` is the nearest data object
    EXPECT_EQ("", host.Global("noId"));     // an item without id reads an empty id
}

TEST_F(ScriptTest, GrowingTree_KeepsTheItemsThatScriptsHold)
{
    // An event handler holds item pointers while the tree below grows.
    CGuiItem* top = Load("<i eid='T'><i id='List' class='fake'><i id='Row0' class='fake'/></i></i>");
    ASSERT_TRUE(top);
    CGuiItem* list = top->ResolvePath("List");
    // Row0 is found from the top although List lies between them and is not named in the path.
    CGuiItem* row = top->ResolvePath("Row0");
    IYxDisp* rowScript = row->GetScript();
    // Grows the list in nine steps, from 2 children to 298, so the child storage has to grow
    // repeatedly while row and rowScript are held.
    for (uint32_t n = 2; n < 300; n += 37)
    {
        ASSERT_EQ(S_OK, list->SetChildCount(n, true));
        EXPECT_EQ(row, list->GetChild(0));
        EXPECT_EQ(rowScript, list->GetChild(0)->GetScript());
        // The link from the class back to its item must survive the growth too, since the class
        // uses it for each attribute it reads.
        EXPECT_EQ(row, static_cast<FakeClass*>(row->GetClass())->GetItem());
    }
}
