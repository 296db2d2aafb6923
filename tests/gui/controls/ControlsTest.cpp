// The common controls on the display: the native class and style words each
// `class`, `type` and attribute gives, default buttons and the shield, the
// edit's helpers, password guard and value kinds, combo kinds, check states,
// progress, links in texts and check boxes (and outside text shown as it
// stands), frame margins, status-bar parts, and a dialog holding one control
// of each kind, with its screenshot.
#include "ItemTestHost.h"
#include "ItemWindowFixture.h"
#include "Win/CmnCtls.h"
#include "Win/ImagesWin.h"
#include "WinTestUtil.h"

#include "YxGenI/Arr.h"
#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace yxit;

namespace {

// Exercises native controls created from layout XML: a test opens a window of i elements, drives
// it with the window messages that a user's action or the control itself would send, and checks
// the native window as well as script globals. ControlsTest builds the window and finds items by
// path, ListTest adds columns bound to a ListData collection, and ImageListTest adds row pictures.
// Changes a test makes to a collection or to a bound script global reach the controls in
// UpdatePass, so the pass has to run before the control is read again.
class ControlsTest : public yxgt::ItemWindowFixture
{
protected:
    // A window of the children given (XML of <i> elements), loaded and shown.
    CGuiItem* Open(const std::string& children, bool show = true)
    {
        // The double quotes inside the single ones make the caption a script string. An attribute
        // without them is a script expression: text='clip' further down shows what the variable
        // clip holds. The eid T is the name LoadTop is asked for below.
        std::string xml = "<l><i eid='T' class='window' text='\"Controls\"' layout='grid' arrange='v'"
                          " margin.left='8' margin.top='8' margin.right='8' margin.bottom='8'>" +
                          children + "</i></l>";
        // A refused layout gives null, as does a window that fails to load, so callers assert the
        // result before they resolve a path.
        if (!host.AddLayout(xml.c_str()))
            return nullptr;
        HRESULT hr = E_FAIL;
        // Stored in the fixture and not in a local, because h.item(), Cls and Wnd all start from
        // this window.
        h.top = host.LoadTop("T", &hr);
        if (hr != S_OK || !h.top)
            return nullptr;
        engine.loop.RegisterTop(h.top);
        // With show false the first pass is left to the caller. OpenBound depends on this: it has
        // to set the data before any pass runs, or the controls would first be filled without it.
        if (show)
            h.top->UpdatePass(true);
        return h.item();
    }
    // Controls of their own collections: the rows of data[i] under the name
    // ids[i] of the first data's root, which the window is bound to.
    template <class Data>
    CGuiItem* OpenBoundEach(std::vector<Data>& data, const std::vector<const char*>& ids, const std::string& children)
    {
        // Stops at the shorter of the two lists. The first root ends up with its own member Rows
        // and one more member for each id: with the ids "sec" and "plain", items='sec' finds the
        // rows of data[0] and items='plain' those of data[1].
        for (size_t i = 0; i < data.size() && i < ids.size(); ++i)
        {
            HRESULT hr = S_OK;
            data[0].root->InsertAt(YX_PRM_POS_END, ids[i], &hr)->SetArr(data[i].rows.Get());
        }
        return OpenBound(data[0], children);
    }
    // The window of the children given over the data, brought up to date.
    template <class Data>
    CGuiItem* OpenBound(Data& data, const std::string& children)
    {
        CGuiItem* top = Open(children, false);
        if (!top)
            return nullptr;
        // The data goes in between loading and the first pass, so that pass already finds the
        // collection the attributes name.
        top->SetData(data.Disp().Get());
        h.top->UpdatePass(true);
        return top;
    }
    // The path must name an item that exists, since the result is used without a check. Nested
    // items are written with dots, such as "g.a" for the item a inside g.
    CGuiItemClassBase* Cls(const char* path) { return h.item()->ResolvePath(path)->GetClass(); }
    // Asks the class at each call, which matters where a control replaces its window, as a combo
    // changing its kind or a text gaining links does. A handle saved before such a change may name
    // the old window.
    HWND Wnd(const char* path) { return Cls(path)->GetHwnd(); }
};

std::wstring WndClassOf(HWND h)
{
    // Zero-filled, so a call that fails yields an empty string and the comparison in the test
    // reports it.
    wchar_t name[64] = {};
    ::GetClassNameW(h, name, 64);
    return name;
}

std::wstring WndText(HWND h)
{
    // At most 255 characters come back; longer text is cut without notice.
    wchar_t text[256] = {};
    ::GetWindowTextW(h, text, 256);
    return text;
}

// The system returns a signed LONG. The cast keeps the mask arithmetic and the comparisons with
// DWORD constants unsigned.
DWORD Style(HWND h) { return static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE)); }
DWORD ExStyle(HWND h) { return static_cast<DWORD>(::GetWindowLongW(h, GWL_EXSTYLE)); }

// Sends a link control's click to the window it reports to.
void SendLinkClick(HWND link, int index)
{
    // A SysLink control reports a click to its parent as WM_NOTIFY with NM_CLICK and the
    // zero-based number of the link in iLink. Building that message here runs the same handler
    // without needing the link's place on the screen. For a check box the parent is the box
    // itself, not the dialog.
    NMLINK nm = {};
    nm.hdr.hwndFrom = link;
    nm.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(link));
    nm.hdr.code = NM_CLICK;
    nm.item.iLink = index;
    ::SendMessageW(::GetParent(link), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

}  // namespace

TEST_F(ControlsTest, ClassTypeAndAttributes_GiveTheNativeClassAndStyleWords)
{
    // Row i of the table becomes child i of the window, and the loop pairs them by that index. The
    // plain list is row 13 and is fetched by that number at the end, so a row added before it
    // means changing the number there.
    static const struct
    {
        const char* item;        // the element's attributes
        const wchar_t* wndClass;
        // A mask of zero asks for nothing, because style & 0 is 0 for any window. Rows use that
        // where a word has no bits worth checking.
        DWORD style;             // every bit present
        // Some named styles share bits, so a row must take the shared ones out. BS_VCENTER is
        // BS_TOP and BS_BOTTOM together; a check with scale.x wants BS_TOP, and BS_VCENTER &
        // ~BS_TOP leaves just BS_BOTTOM to be absent. CBS_DROPDOWNLIST contains CBS_DROPDOWN in
        // the same way.
        DWORD absent;            // every bit absent
        DWORD exStyle;
        DWORD exAbsent;
        // Compared with what CGuiClassKindName answers for the item's class, and used again below
        // to choose which layout mode to expect.
        const char* kind;
    } kCases[] = {
        {"class='button'", L"Button", 0x50010F00, BS_DEFPUSHBUTTON, 0, 0, "CItemClass_Button"},
        {"class='check'", L"Button", 0x50010000 | BS_AUTOCHECKBOX | BS_VCENTER | BS_LEFT, BS_MULTILINE, 0, 0,
         "CItemClass_Check"},
        {"class='check' scale.x='1'", L"Button", 0x50010000 | BS_AUTOCHECKBOX | BS_MULTILINE | BS_TOP | BS_LEFT,
         BS_VCENTER & ~BS_TOP, 0, 0, "CItemClass_Check"},
        {"class='check' tristate='1'", L"Button", 0x50010000 | BS_AUTO3STATE, 0, 0, 0, "CItemClass_Check"},
        {"class='radio'", L"Button", 0x50012509 | WS_GROUP, 0, 0, 0, "CItemClass_Radio"},
        {"class='radio'", L"Button", 0x50012509, WS_GROUP, 0, 0, "CItemClass_Radio"},
        // A combo box does not keep WS_BORDER and WS_VSCROLL in its style word (measured).
        {"class='combo'", L"ComboBox",
         0x50000000 | WS_TABSTOP | CBS_HASSTRINGS | CBS_DROPDOWNLIST, 0, 0, 0,
         "CItemClass_Combo"},
        {"class='combo' type='edit'", L"ComboBox", 0x50000000 | WS_TABSTOP | CBS_HASSTRINGS | CBS_DROPDOWN,
         CBS_DROPDOWNLIST & ~CBS_DROPDOWN, 0, 0, "CItemClass_Combo"},
        {"class='combo' ex='1'", L"ComboBoxEx32", 0x50000000 | WS_TABSTOP, 0, 0, 0, "CItemClass_Combo"},
        {"class='edit'", L"Edit", 0x50010000 | ES_AUTOHSCROLL, ES_PASSWORD | ES_MULTILINE, WS_EX_CLIENTEDGE, 0,
         "CItemClass_Edit"},
        {"class='edit' password='1'", L"Edit", 0x50010000 | ES_AUTOHSCROLL | ES_PASSWORD, ES_MULTILINE,
         WS_EX_CLIENTEDGE, 0, "CItemClass_Edit"},
        {"class='edit' type='ml'", L"Edit", 0x50010000 | WS_VSCROLL | ES_WANTRETURN | ES_MULTILINE, ES_PASSWORD,
         WS_EX_CLIENTEDGE, 0, "CItemClass_Edit"},
        // A multi-line password edit would show the secret: single-line password.
        {"class='edit' type='ml' password='1'", L"Edit", 0x50010000 | ES_PASSWORD, ES_MULTILINE, WS_EX_CLIENTEDGE, 0,
         "CItemClass_Edit"},
        {"class='list'", L"SysListView32",
         0x50010000 | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | LVS_REPORT | LVS_SINGLESEL,
         LVS_EDITLABELS | LVS_OWNERDATA, WS_EX_CLIENTEDGE, 0, "CItemClass_List"},
        {"class='list' editlabels='1'", L"SysListView32", 0x50010000 | LVS_EDITLABELS | LVS_SINGLESEL, 0,
         WS_EX_CLIENTEDGE, 0, "CItemClass_List"},
        {"class='list' multiselect='1' editlabels='1' virtual='1' border='0'", L"SysListView32",
         0x50010000 | LVS_EDITLABELS | LVS_OWNERDATA, LVS_SINGLESEL, 0, WS_EX_CLIENTEDGE, "CItemClass_List"},
        {"class='tree'", L"SysTreeView32", 0x50010000 | TVS_SHOWSELALWAYS,
         TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_EDITLABELS | TVS_FULLROWSELECT, WS_EX_CLIENTEDGE, 0,
         "CItemClass_Tree"},
        {"class='tree' lines='1' linesatroot='1' buttons='1' editlabels='1' fullrowselect='1' border='0'",
         L"SysTreeView32",
         0x50010000 | TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_EDITLABELS | TVS_FULLROWSELECT, 0, 0,
         WS_EX_CLIENTEDGE, "CItemClass_Tree"},
        {"class='progress'", L"msctls_progress32", 0x50000000, PBS_MARQUEE, 0, 0, "CItemClass_Progress"},
        {"class='separator'", L"Static", 0x50000000 | SS_ETCHEDHORZ, 0, 0, 0, "CItemClass_Separator"},
        {"class='statusbar'", L"msctls_statusbar32", 0x50000000, SBARS_SIZEGRIP, WS_EX_COMPOSITED, 0,
         "CItemClass_StatusBar"},
        {"class='statusbar' sizegrip='1'", L"msctls_statusbar32", 0x50000000 | SBARS_SIZEGRIP, 0, WS_EX_COMPOSITED, 0,
         "CItemClass_StatusBar"},
        {"class='text'", L"Static", 0x50000000, 0, 0, 0, "CItemClass_Text"},
    };
    // All rows go into one window, so neighbours matter: the first radio must carry WS_GROUP and
    // the second, with the very same attributes, must not.
    std::string children;
    for (const auto& c : kCases)
        children += std::string("<i layout='none' ") + c.item + "/>";
    CGuiItem* top = Open(children, false);
    ASSERT_TRUE(top);
    // If the loader dropped a child, the rows after it would be compared with the wrong controls;
    // the count has to match before the loop begins.
    ASSERT_EQ(sizeof(kCases) / sizeof(kCases[0]), top->GetChildCount());
    for (uint32_t i = 0; i < top->GetChildCount(); ++i)
    {
        const auto& c = kCases[i];
        CGuiItemClassBase* cls = top->GetChild(i)->GetClass();
        ASSERT_TRUE(cls) << c.item;
        EXPECT_STREQ(c.kind, CGuiClassKindName(cls)) << c.item;
        HWND hwnd = cls->GetHwnd();
        ASSERT_TRUE(hwnd) << c.item;
        // Window class names are case-insensitive in Windows, and GetClassNameW returns the
        // spelling used at registration, so the comparison ignores case.
        EXPECT_EQ(0, _wcsicmp(c.wndClass, WndClassOf(hwnd).c_str())) << c.item;
        EXPECT_EQ(top->GetClass()->GetHwnd(), ::GetParent(hwnd)) << c.item;
        DWORD style = Style(hwnd), ex = ExStyle(hwnd);
        // Masking first tests the listed bits alone; a control may carry further bits without
        // failing the row.
        EXPECT_EQ(c.style, style & c.style) << c.item << " style " << std::hex << style;
        EXPECT_EQ(0u, style & c.absent) << c.item << " style " << std::hex << style;
        EXPECT_EQ(c.exStyle, ex & c.exStyle) << c.item << " ex " << std::hex << ex;
        EXPECT_EQ(0u, ex & c.exAbsent) << c.item << " ex " << std::hex << ex;
        // Controls lay out no children of their own (the status bar's are its parts).
        if (strcmp(c.kind, "CItemClass_StatusBar") == 0)
        {
            // The element asks for layout='none' like the others, yet the status bar answers grid.
            EXPECT_EQ(YX_QUI_LAYOUT_GRID, top->GetChild(i)->GetLayoutMode());
        }
        else if (strcmp(c.kind, "CItemClass_List") && strcmp(c.kind, "CItemClass_Tree") &&
                 strcmp(c.kind, "CItemClass_Text"))
        {
            // strcmp is non-zero for different names, so this branch covers the kinds other than
            // list, tree and text; those three are not checked for a layout mode.
            EXPECT_EQ(YX_QUI_LAYOUT_NONE, top->GetChild(i)->GetLayoutMode()) << c.item;
        }
    }
    // Comes from the row with type='ml' and password='1', where the password wins and the edit
    // stays single-line.
    EXPECT_TRUE(host.HasLog(L"cannot be multi-line"));
    // A list's extended styles: double buffer, header drag and sub-item images always.
    HWND list = top->GetChild(13)->GetClass()->GetHwnd();
    DWORD lvex = static_cast<DWORD>(::SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    // The mask on the right holds two bits more than the expected value. Full row select and grid
    // lines must therefore be off, as this list has neither attribute.
    EXPECT_EQ(static_cast<DWORD>(LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP | LVS_EX_SUBITEMIMAGES),
              lvex & (LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP | LVS_EX_SUBITEMIMAGES | LVS_EX_FULLROWSELECT |
                      LVS_EX_GRIDLINES));
}

TEST_F(ControlsTest, ListExtendedStyles_FollowFullRowSelectAndGridLines)
{
    CGuiItem* top = Open("<i id='l' class='list' layout='none' fullrowselect='1' gridlines='1'/>", false);
    ASSERT_TRUE(top);
    // Extended list view styles are no part of the window's own style words, so ExStyle cannot
    // show them; the control has to be asked.
    DWORD lvex = static_cast<DWORD>(::SendMessageW(Wnd("l"), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES),
              lvex & (LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES));
}

TEST_F(ControlsTest, Button_DefaultAndShieldAndClick)
{
    // Three buttons differ in one attribute each: a default one whose onclick leaves a mark in a
    // script global, one that needs elevation, and a plain one for comparison.
    CGuiItem* top = Open("<i id='ok' class='button' layout='none' text='\"OK\"' default='1' onclick='ok = true'/>"
                         "<i id='up' class='button' layout='none' text='\"Elevate\"' elevation='1'/>"
                         "<i id='no' class='button' layout='none' text='\"No\"'/>");
    ASSERT_TRUE(top);
    EXPECT_NE(0u, Style(Wnd("ok")) & BS_DEFPUSHBUTTON);
    EXPECT_EQ(0u, Style(Wnd("no")) & BS_DEFPUSHBUTTON);
    // A button's WM_COMMAND names its sender by this id, so siblings must not share one.
    EXPECT_NE(::GetDlgCtrlID(Wnd("ok")), ::GetDlgCtrlID(Wnd("no")));
    CGuiLayoutInfo info = {};
    Cls("up")->GetLayoutInfo({100, 100}, &info);
    // The shield takes its room on the left alone: 21 against the plain button's 5 is 16 more,
    // while the right stays at 5.
    EXPECT_EQ(21, info.extra.left);
    EXPECT_EQ(4, info.extra.top);
    EXPECT_EQ(5, info.extra.right);
    Cls("no")->GetLayoutInfo({100, 100}, &info);
    EXPECT_EQ(5, info.extra.left);
    ::SendMessageW(Wnd("ok"), BM_CLICK, 0, 0);
    // BM_CLICK is sent, not posted, and the click's script has run by the time the call returns.
    // No message pumping is needed.
    EXPECT_EQ("true", host.Global("ok"));
}

TEST_F(ControlsTest, ButtonOutsideAWindow_FailsItsCreation)
{
    // As the top element of its layout, the button has no window above it to become its parent.
    ASSERT_TRUE(host.AddLayout("<l><i eid='B' class='button'/></l>"));
    // Starts as a success, so the test passes only if LoadTop itself stores a failure.
    HRESULT hr = S_OK;
    CGuiTop* t = host.LoadTop("B", &hr);
    // Whatever object comes back next to the failing code is released here, since h does not take
    // it over as it does in Open.
    if (t)
        t->Release();
    EXPECT_TRUE(FAILED(hr));
}

TEST_F(ControlsTest, FrameMarginsAndMinimumHeights)
{
    CGuiItem* top = Open("<i id='r0' class='radio' layout='none'/><i id='r1' class='radio' layout='none' text='\"R\"'/>"
                         "<i id='c0' class='check' layout='none'/><i id='c1' class='check' layout='none' text='\"C\"'/>"
                         "<i id='e' class='edit' layout='none'/><i id='cb' class='combo' layout='none'/>");
    ASSERT_TRUE(top);
    static const struct
    {
        const char* id;
        RECT extra;
        // Radios and checks report 13, the same as the width of their bare box in extra.left. The
        // edit and the combo report no minimum height.
        int minCy;
    } kCases[] = {
        {"r0", {13, 0, 0, 0}, 13}, {"r1", {18, 1, 2, 1}, 13}, {"c0", {13, 0, 0, 0}, 13},
        {"c1", {0, 0, 0, 0}, 13},  {"e", {4, 4, 4, 4}, 0},    {"cb", {2, 0, 24, 0}, 0},
    };
    for (const auto& c : kCases)
    {
        // Zeroed for each control, so a margin that GetLayoutInfo leaves alone cannot be left over
        // from the control before it.
        CGuiLayoutInfo info = {};
        Cls(c.id)->GetLayoutInfo({100, 100}, &info);
        RECT want = c.extra;
        // The gap between the box and its text depends on the theme: 13 + 3 = 16 with one, 13 + 7
        // = 20 without. The other three sides of c1 are zero either way and come from the table.
        if (strcmp(c.id, "c1") == 0)
            want.left = 13 + (engine.win.IsThemed() ? 3 : 7);
        EXPECT_EQ(want.left, info.extra.left) << c.id;
        EXPECT_EQ(want.top, info.extra.top) << c.id;
        EXPECT_EQ(want.right, info.extra.right) << c.id;
        EXPECT_EQ(want.bottom, info.extra.bottom) << c.id;
        EXPECT_EQ(c.minCy, info.minimum.cy) << c.id;
    }
}

TEST_F(ControlsTest, EditHelpers_ComeFromTheHelperTextWithTheFullRange)
{
    // Three helper texts: one word, two words with a comma, and one word that names no helper.
    CGuiItem* top = Open("<i id='v' class='edit' layout='none' helper='ver'/>"
                         "<i id='hv' class='edit' layout='none' helper='hor,ver'/>"
                         "<i id='x' class='edit' layout='none' helper='xyz'/>");
    ASSERT_TRUE(top);
    HWND v0 = CGuiCtl::GetHelper(Cls("v"), 0);
    ASSERT_TRUE(v0);
    // An index past the last helper gives null, so a caller can count helpers by asking until null
    // comes.
    EXPECT_EQ(nullptr, CGuiCtl::GetHelper(Cls("v"), 1));
    EXPECT_EQ(L"msctls_updown32", WndClassOf(v0));
    EXPECT_EQ(0u, Style(v0) & UDS_HORZ);
    // UDM_GETRANGE32 writes through both parameters, the lower end through wParam and the upper
    // end through lParam.
    int lo = 0, hi = 0;
    ::SendMessageW(v0, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    EXPECT_EQ(-32767, lo);
    EXPECT_EQ(32767, hi);
    // The order in the text is the order of the indexes: "hor,ver" puts the horizontal up-down at
    // 0 and the vertical one at 1.
    HWND h0 = CGuiCtl::GetHelper(Cls("hv"), 0), h1 = CGuiCtl::GetHelper(Cls("hv"), 1);
    ASSERT_TRUE(h0 && h1);
    EXPECT_NE(0u, Style(h0) & UDS_HORZ);
    EXPECT_EQ(0u, Style(h1) & UDS_HORZ);
    // An unknown word makes no helper, and the edit itself is still created.
    EXPECT_EQ(nullptr, CGuiCtl::GetHelper(Cls("x"), 0));
    // Placed beside the edit, attached to it.
    EXPECT_EQ(Wnd("v"), reinterpret_cast<HWND>(::SendMessageW(v0, UDM_GETBUDDY, 0, 0)));
}

TEST_F(ControlsTest, EditValue_KeepsItsKindStepsAndRefusesBadText)
{
    // The globals exist before the window opens, so its first update already binds them.
    host.RunLua("n = 5; f = 1.5");
    CGuiItem* top = Open("<i id='n' class='edit' layout='none' helper='ver' value='n'/>"
                         "<i id='u' class='edit' layout='none' helper='ver'/>"
                         "<i id='f' class='edit' layout='none' helper='ver' value='f'/>");
    ASSERT_TRUE(top);
    CGuiItem* n = top->ResolvePath("n");
    // An unsigned value: digits only, helper range from 0.
    YX_VAL u(YX_VALKIND_U32);
    u.SetUInt32(7);
    // Setting a U32 makes the edit take on that kind: digits only, and a helper range whose lower
    // end moves from -32767 to 0.
    ASSERT_EQ(S_OK, Cls("u")->SetValue(&u));
    EXPECT_NE(0u, Style(Wnd("u")) & ES_NUMBER);
    // Starts at -1, so a 0 read afterwards must have been written by the control.
    int lo = -1, hi = 0;
    ::SendMessageW(CGuiCtl::GetHelper(Cls("u"), 0), UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo),
                   reinterpret_cast<LPARAM>(&hi));
    EXPECT_EQ(0, lo);
    EXPECT_EQ(32767, hi);
    EXPECT_EQ(L"7", WndText(Wnd("u")));

    // An integer bound from the script: stepped by 1, the binding follows.
    EXPECT_TRUE(YxValIsIntKind(n->GetValueKind()) || n->GetValueKind() == YX_VALKIND_DOUBLE)
        << n->GetValueKind();
    // The script's number may reach the edit as an integer or as a double. In both cases 5 is
    // shown without decimals.
    EXPECT_EQ(L"5", WndText(Wnd("n")));
    // The step goes all the way through: 5 becomes 6 in the window, and the binding writes 6 back
    // to the script's n.
    EXPECT_TRUE(CGuiCtl::HelperStep(Cls("n"), 1, false));
    EXPECT_EQ(L"6", WndText(Wnd("n")));
    EXPECT_EQ("6", host.Global("n"));

    // A float steps by a tenth.
    EXPECT_EQ(L"1.5", WndText(Wnd("f")));
    // One step adds 0.1 to the current 1.5. The step size follows the kind of the value, not an
    // attribute.
    EXPECT_TRUE(CGuiCtl::HelperStep(Cls("f"), 1, false));
    EXPECT_EQ(L"1.6", WndText(Wnd("f")));

    // Text that is no number fails the read and keeps the old value.
    YX_VAL i(YX_VALKIND_U32);
    // A valid 12 comes first. The bad text is then set by message, since ES_NUMBER filters typed
    // keys and does not stop WM_SETTEXT.
    i.SetUInt32(12);
    ASSERT_EQ(S_OK, Cls("u")->SetValue(&i));
    ::SendMessageW(Wnd("u"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"12a"));
    YX_VAL got(YX_VALKIND_U32);
    // A mark that no part of the test puts into the edit. Finding 99 after the failed read shows
    // that GetValue left the caller's value alone instead of returning a half-parsed 12.
    got.SetUInt32(99);
    EXPECT_TRUE(FAILED(Cls("u")->GetValue(&got)));
    EXPECT_EQ(99u, got.GetUInt32());
}

TEST_F(ControlsTest, PasswordEdit_HidesItsTextFromMessagesAndShowsItOnlyOnTheUsersAction)
{
    CGuiItem* top = Open("<i id='p' class='edit' layout='none' password='1'/>");
    ASSERT_TRUE(top);
    HWND p = Wnd("p");
    YX_VAL secret(YX_VALKIND_STRW);
    YxStrW s;
    // The length leaves out the terminating zero.
    s.AssignPart(L"hunter2", static_cast<UINT>(wcslen(L"hunter2")));
    secret.SetStrW(s);
    ASSERT_EQ(S_OK, Cls("p")->SetValue(&secret));
    // Starts with a character other than zero, so the zero found below was written by the edit's
    // answer and not by the initializer.
    wchar_t buf[64] = {L'x'};
    EXPECT_EQ(0, ::SendMessageW(p, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buf)));
    EXPECT_EQ(L'\0', buf[0]);
    EXPECT_EQ(0, ::SendMessageW(p, WM_GETTEXTLENGTH, 0, 0));
    EXPECT_EQ(1, ::SendMessageW(p, EM_GETLINECOUNT, 0, 0));
    // The end of a selection would give away a length just as WM_GETTEXTLENGTH would, so both have
    // to read 0.
    EXPECT_EQ(0, ::SendMessageW(p, EM_GETSEL, 0, 0));
    // The class itself reads it, marked sensitive.
    YX_VAL v(YX_VALKIND_STRW);
    ASSERT_EQ(S_OK, Cls("p")->GetValue(&v));
    // The string is built from pointer and length, because a string piece is described by both and
    // need not be read up to a zero.
    EXPECT_EQ(std::wstring(L"hunter2"), std::wstring(v.GetStrPieceW().m_p, v.GetStrPieceW().GetLength()));
    // The flag travels with the value, so code that receives it can tell a password from ordinary
    // text.
    EXPECT_NE(0u, v.GetFlags() & YX_VAL_F_SECURE);
    // Shown only on the user's own action; hidden again at any time.
    wchar_t pc = static_cast<wchar_t>(::SendMessageW(p, EM_GETPASSWORDCHAR, 0, 0));
    // Kept to recognise the hidden state later: the same character must be back after hiding. A
    // password character of 0 means the edit shows its text.
    EXPECT_NE(0, pc);
    // The second argument asks for the visible state, the third says whether the user acted.
    // Showing without the user is refused and the character stays; showing with the user works;
    // hiding works without the user.
    EXPECT_FALSE(CGuiCtl::SetPasswordVisible(Cls("p"), true, false));
    EXPECT_EQ(pc, static_cast<wchar_t>(::SendMessageW(p, EM_GETPASSWORDCHAR, 0, 0)));
    EXPECT_TRUE(CGuiCtl::SetPasswordVisible(Cls("p"), true, true));
    EXPECT_EQ(0, ::SendMessageW(p, EM_GETPASSWORDCHAR, 0, 0));
    EXPECT_TRUE(CGuiCtl::GetPasswordVisible(Cls("p")));
    EXPECT_TRUE(CGuiCtl::SetPasswordVisible(Cls("p"), false, false));
    EXPECT_EQ(pc, static_cast<wchar_t>(::SendMessageW(p, EM_GETPASSWORDCHAR, 0, 0)));
}

TEST_F(ControlsTest, EditChange_IsAValueChangeButNotWhenTheClassSetsTheText)
{
    host.RunLua("changes = 0");
    CGuiItem* top = Open("<i id='e' class='edit' layout='none' onchange='changes = changes + 1'/>");
    ASSERT_TRUE(top);
    YX_VAL v(YX_VALKIND_STRW);
    YxStrW s;
    s.AssignPart(L"from script", static_cast<UINT>(wcslen(L"from script")));
    v.SetStrW(s);
    // On a single-line edit, setting the text raises EN_CHANGE whoever does it. The class has to
    // tell its own write from others, or a bound value would report a change each time it was
    // refreshed.
    Cls("e")->SetValue(&v);
    EXPECT_EQ("0", host.Global("changes"));
    ::SendMessageW(Wnd("e"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed"));
    // The same kind of text change coming from outside the class counts once.
    EXPECT_EQ("1", host.Global("changes"));
}

TEST_F(ControlsTest, Combo_BecomesAnExtendedComboAndTheOldWindowGoes)
{
    CGuiItem* top = Open("<i id='c' class='combo' layout='none'/>");
    ASSERT_TRUE(top);
    // Kept to show two things: asking for the kind the combo already has keeps the window, and
    // asking for the other kind destroys it.
    HWND old = Wnd("c");
    EXPECT_EQ(L"ComboBox", WndClassOf(old));
    EXPECT_EQ(S_OK, CGuiCtl::SetComboKind(Cls("c"), false));
    EXPECT_EQ(old, Wnd("c"));  // the same kind: nothing happens
    // A window cannot change its class after creation, so the combo makes a new window under the
    // same parent. Handles taken before this call are dead.
    EXPECT_EQ(S_OK, CGuiCtl::SetComboKind(Cls("c"), true));
    EXPECT_EQ(L"ComboBoxEx32", WndClassOf(Wnd("c")));
    EXPECT_FALSE(::IsWindow(old));
    EXPECT_EQ(top->GetClass()->GetHwnd(), ::GetParent(Wnd("c")));
}

TEST_F(ControlsTest, Check_ThirdStateTravelsAsTheIndeterminateFlag)
{
    CGuiItem* top = Open("<i id='c' class='check' layout='none' tristate='1' text='\"Tri\"'/>");
    ASSERT_TRUE(top);
    YX_VAL v(YX_VALKIND_BOOL);
    v.SetBool(true);
    // The third state is a flag on top of the bool and not a third value. A reader that looks at
    // the bool alone sees true.
    v.flags |= YX_VAL_F_INDETM;
    ASSERT_EQ(S_OK, Cls("c")->SetValue(&v));
    EXPECT_EQ(BST_INDETERMINATE, ::SendMessageW(Wnd("c"), BM_GETCHECK, 0, 0));
    YX_VAL got(YX_VALKIND_BOOL);
    ASSERT_EQ(S_OK, Cls("c")->GetValue(&got));
    EXPECT_NE(0u, got.GetFlags() & YX_VAL_F_INDETM);
    // Only a bool is taken.
    YX_VAL n(YX_VALKIND_U32);
    n.SetUInt32(0);
    // S_FALSE means the value was not taken. The check keeps its state, although a 0 might be read
    // as unchecked.
    EXPECT_EQ(S_FALSE, Cls("c")->SetValue(&n));
    EXPECT_EQ(BST_INDETERMINATE, ::SendMessageW(Wnd("c"), BM_GETCHECK, 0, 0));
    // The same variable is used again, so the flag must go first; otherwise a false would still
    // arrive as the third state.
    v.flags &= ~YX_VAL_F_INDETM;
    v.SetBool(false);
    ASSERT_EQ(S_OK, Cls("c")->SetValue(&v));
    EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(Wnd("c"), BM_GETCHECK, 0, 0));
}

TEST_F(ControlsTest, Radio_ChangeIsItsGroupsAndTheFirstStartsTheGroup)
{
    host.RunLua("changes = 0");
    // The group element names no class. Its radio children make it an Enum item, which holds the
    // onchange and the value for all of them.
    CGuiItem* top = Open("<i id='g' layout='grid' arrange='v' onchange='changes = changes + 1'>"
                         "<i id='a' class='radio' layout='none' text='\"A\"' value='1'/>"
                         "<i id='b' class='radio' layout='none' text='\"B\"' value='2'/></i>");
    ASSERT_TRUE(top);
    EXPECT_STREQ("CItemClass_Enum", CGuiClassKindName(top->ResolvePath("g")->GetClass()));
    // WS_GROUP on the first radio alone keeps both in one native group, so that checking one
    // unchecks the other.
    EXPECT_NE(0u, Style(Wnd("g.a")) & WS_GROUP);
    EXPECT_EQ(0u, Style(Wnd("g.b")) & WS_GROUP);
    ::SendMessageW(Wnd("g.b"), BM_CLICK, 0, 0);
    // The clicked radio has no onchange of its own; the count comes from the group around it.
    EXPECT_EQ("1", host.Global("changes"));
    YX_VAL v;
    EXPECT_EQ(S_OK, Cls("g.b")->GetValue(&v));
}

TEST_F(ControlsTest, Progress_PositionAndMarquee)
{
    // type='inf' turns the second bar into one without a position, whose value is a bool: running
    // or not.
    CGuiItem* top = Open("<i id='p' class='progress' layout='none'/><i id='m' class='progress' type='inf' layout='none'/>");
    ASSERT_TRUE(top);
    ::SendMessageW(Wnd("p"), PBM_SETRANGE32, 0, 100);
    YX_VAL v(YX_VALKIND_U32);
    v.SetUInt32(40);
    ASSERT_EQ(S_OK, Cls("p")->SetValue(&v));
    EXPECT_EQ(40, ::SendMessageW(Wnd("p"), PBM_GETPOS, 0, 0));
    YX_VAL got(YX_VALKIND_U32);
    ASSERT_EQ(S_OK, Cls("p")->GetValue(&got));
    EXPECT_EQ(40u, got.GetUInt32());
    EXPECT_EQ(YX_VALKIND_BOOL, Cls("m")->GetValueKind());
    YX_VAL on(YX_VALKIND_BOOL);
    on.SetBool(true);
    ASSERT_EQ(S_OK, Cls("m")->SetValue(&on));
    // A true value switches the marquee style on in the existing window and a false one takes it
    // off again, so the style word is the state to look at.
    EXPECT_NE(0u, Style(Wnd("m")) & PBS_MARQUEE);
    YX_VAL wrong(YX_VALKIND_U32);
    wrong.SetUInt32(1);
    // A number is not taken as a truth value; the running marquee is left as it is.
    EXPECT_EQ(S_FALSE, Cls("m")->SetValue(&wrong));
    on.SetBool(false);
    ASSERT_EQ(S_OK, Cls("m")->SetValue(&on));
    EXPECT_EQ(0u, Style(Wnd("m")) & PBS_MARQUEE);
}

TEST_F(ControlsTest, TextLinks_SwitchBetweenStaticAndLinkAndClicksCarryTheLinkIndex)
{
    // The long brackets let the text contain quotes without escaping. It lives in a script
    // variable, which is what makes it outside text, unlike the literals in the layout.
    host.RunLua("clip = [[<a onclick='pwned = true'>click</a> me]]; hit = -1");
    // The entities belong to the XML. Once it is parsed the text holds real link markup.
    CGuiItem* top = Open(
        "<i id='t' class='text' layout='none' text='\"Read &lt;a&gt;more&lt;/a&gt; or &lt;a&gt;less&lt;/a&gt;\"'"
        "   onclick='hit = 1'/>"
        "<i id='outside' class='text' layout='none' text='clip'/>"
        "<i id='c' class='check' layout='none' text='\"I agree to the &lt;a&gt;terms&lt;/a&gt;\"'/>");
    ASSERT_TRUE(top);
    HWND t = Wnd("t");
    EXPECT_EQ(L"SysLink", WndClassOf(t));
    // A text with links is itself the link control, so the link window and the item's window are
    // the same handle.
    EXPECT_EQ(t, CGuiCtl::GetLinkWindow(Cls("t")));
    EXPECT_EQ(L"Read <a>more</a> or <a>less</a>", WndText(t));
    SendLinkClick(t, 1);
    // These links carry no script of their own, so the click falls to the item's onclick, which
    // sets hit.
    EXPECT_EQ("1", host.Global("hit"));

    // Text from outside data is shown as it stands, never made a link.
    HWND o = Wnd("outside");
    EXPECT_EQ(L"Static", WndClassOf(o));
    EXPECT_EQ(L"<a onclick='pwned = true'>click</a> me", WndText(o));
    // A global that was never set reads as an empty string here, so the markup's script has not
    // run.
    EXPECT_EQ("", host.Global("pwned"));

    // Without links again: back to a static control.
    Cls("t")->SetText(L"Plain now");
    // Wnd is asked again because the switch back to Static gives the item another window; t still
    // holds the link control's handle.
    EXPECT_EQ(L"Static", WndClassOf(Wnd("t")));
    EXPECT_EQ(L"Plain now", WndText(Wnd("t")));
    EXPECT_EQ(top->GetClass()->GetHwnd(), ::GetParent(Wnd("t")));

    // A check box shows its link in a child; the box keeps no text.
    HWND c = Wnd("c");
    // Here the link window is a child of the box, so SendLinkClick would reach the box and not the
    // dialog.
    HWND link = CGuiCtl::GetLinkWindow(Cls("c"));
    ASSERT_TRUE(link);
    EXPECT_EQ(c, ::GetParent(link));
    EXPECT_EQ(L"", WndText(c));
    EXPECT_EQ(L"I agree to the <a>terms</a>", WndText(link));
}

TEST_F(ControlsTest, LinkMarkup_ParsesRangesAndRefusesBrokenMarkup)
{
    static const struct
    {
        const wchar_t* text;
        // False covers plain text and broken markup alike. The text then comes back unchanged and
        // without ranges, entities included, so a caller can show it as it stands.
        bool parsed;
        const wchar_t* plain;
        // Both a links and fmt formats count as ranges. The element b is neither, so a text with
        // nothing else counts as having no markup.
        size_t ranges;
    } kCases[] = {
        {L"no markup", false, L"no markup", 0},
        {L"a <a>b</a> <fmt>c</fmt>", true, L"a b c", 2},
        {L"broken <a>b", false, L"broken <a>b", 0},
        {L"<b>bold</b> only", false, L"<b>bold</b> only", 0},
        {L"x &amp; <a>y</a>", true, L"x & y", 1},
        {L"", false, L"", 0},
    };
    for (const auto& c : kCases)
    {
        // Fresh for each case, so the ranges counted are those of this text.
        std::wstring plain;
        std::vector<CGuiTextRange> ranges;
        EXPECT_EQ(c.parsed, CGuiParseLinkText(c.text, &plain, &ranges)) << c.text;
        EXPECT_EQ(std::wstring(c.plain), plain) << c.text;
        EXPECT_EQ(c.ranges, ranges.size()) << c.text;
    }
    std::wstring plain;
    std::vector<CGuiTextRange> r;
    ASSERT_TRUE(CGuiParseLinkText(L"ab<a>cd</a>e", &plain, &r));
    // Positions count in the plain text "abcde", where the tags are gone: "cd" starts at 2 and the
    // end is one past its last character, 4.
    EXPECT_EQ(2u, r[0].start);
    EXPECT_EQ(4u, r[0].end);
    EXPECT_TRUE(r[0].isLink);
    // Escaping is the way back: text with these characters can be put into markup and is read as
    // characters again.
    EXPECT_EQ(L"&lt;a&gt; &amp;", CGuiEscapeLinkText(L"<a> &"));
}

TEST_F(ControlsTest, LinkMarkup_SeededMutations_NeverCrashAndKeepRangesInsideTheText)
{
    const std::wstring seed = L"Read <a onclick='x()'>more</a> &amp; <fmt id='b'>bold <a>in</a></fmt>!";
    // A fixed start makes the 2000 texts the same in every run, so a failure can be repeated by
    // its iteration number.
    uint32_t state = 12345;
    for (int i = 0; i < 2000; ++i)
    {
        std::wstring t = seed;
        // Gives 1 to 4 edits. In the first round 12345 % 4 is 1, so two edits are made.
        int edits = 1 + static_cast<int>(state % 4);
        for (int k = 0; k < edits; ++k)
        {
            // Unsigned arithmetic wraps at 32 bits, which is the generator's modulus. The first
            // step gives 3554416254: (state >> 4) % 3 is 1, an erase, and (state >> 8) % 71 is 33,
            // which takes the m out of the ampersand entity.
            state = state * 1103515245u + 12345u;
            // The + 1 lets the position be the end of the text, where an insertion is still valid.
            // Erasing and replacing check pos < t.size() for that reason; an erase may also have
            // made the text shorter.
            size_t pos = (state >> 8) % (t.size() + 1);
            static const wchar_t kChars[] = L"<>/&;a'\"= z\x00e9";
            // The - 1 leaves out the array's terminating zero, so no edit puts a zero into the
            // text and ends it early for the parser.
            wchar_t ch = kChars[(state >> 20) % (sizeof(kChars) / sizeof(kChars[0]) - 1)];
            switch ((state >> 4) % 3)
            {
            case 0:
                t.insert(pos, 1, ch);
                break;
            case 1:
                if (pos < t.size())
                    t.erase(pos, 1);
                break;
            default:
                if (pos < t.size())
                    t[pos] = ch;
            }
        }
        std::wstring plain;
        std::vector<CGuiTextRange> ranges;
        bool ok = CGuiParseLinkText(t.c_str(), &plain, &ranges);
        if (!ok)
        {
            // A refusal promises the input unchanged and no ranges, whatever the damage was.
            EXPECT_EQ(t, plain);
            EXPECT_TRUE(ranges.empty());
        }
        for (const auto& r : ranges)
        {
            // Ranges may be empty, as after an edit that removes a link's text, but they must not
            // run backwards or past the plain text, since callers use them as character positions.
            EXPECT_LE(r.start, r.end);
            EXPECT_LE(r.end, plain.size());
        }
    }
}

TEST_F(ControlsTest, StatusBar_PartsOfTheVisibleChildrenAndItsOwnHeight)
{
    // Four children, one of them invisible: the bar has to make three parts out of them.
    CGuiItem* top = Open("<i id='s' class='statusbar' size.x='300'>"
                         "<i size.x='50' text='\"One\"'/><i size.x='60' text='\"Two\"'/>"
                         "<i size.x='40' visible='false' text='\"Hidden\"'/><i size.x='70' text='\"Three\"'/></i>");
    ASSERT_TRUE(top);
    CGuiItem* s = top->ResolvePath("s");
    RECT r;
    ::GetWindowRect(Wnd("s"), &r);
    // The height comes from the control. Minimum and maximum are both set to it, so the
    // surrounding grid can neither squeeze nor stretch the bar.
    EXPECT_EQ(r.bottom - r.top, s->minimum.cy);
    EXPECT_EQ(s->minimum.cy, s->maximum.cy);
    // The hidden child leaves no gap in the numbering: "Three" is child 3 but part 2.
    EXPECT_EQ(3, ::SendMessageW(Wnd("s"), SB_GETPARTS, 0, 0));
    wchar_t text[32] = {};
    ::SendMessageW(Wnd("s"), SB_GETTEXTW, 2, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(L"Three", text);
    int borders[3] = {};
    ::SendMessageW(Wnd("s"), SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
    // SB_GETBORDERS fills three numbers, the last of them the gap between parts. The second part
    // is shifted by that gap to meet the native one, while the first starts at the edge with no
    // shift.
    EXPECT_EQ(borders[2], s->GetChild(1)->shift.left);
    EXPECT_EQ(0, s->GetChild(0)->shift.left);
}

TEST_F(ControlsTest, Dialog_WithOneOfEachControl_LaysOutWithoutOverlapsAndIsPhotographed)
{
    yxgt::ForegroundTurn turn;
    // The picture is taken from a window brought to the front, so the test does not go on without
    // its turn.
    ASSERT_TRUE(turn.ok);
    CGuiItem* top = Open(
        "<i id='b' class='button' layout='none' text='\"Button\"' default='1'/>"
        "<i id='c' class='check' layout='none' text='\"Check box\"'/>"
        "<i id='cl' class='check' layout='none' text='\"Check with a &lt;a&gt;link&lt;/a&gt;\"'/>"
        "<i id='rg' layout='grid' arrange='h'><i id='r1' class='radio' layout='none' text='\"Radio one\"' value='1'/>"
        "<i id='r2' class='radio' layout='none' text='\"Radio two\"' value='2'/></i>"
        "<i id='cb' class='combo' layout='none'/>"
        "<i id='e' class='edit' layout='none' text='\"Edit\"' size.min.x='150'/>"
        "<i id='eh' class='edit' layout='none' helper='ver' size.min.x='150'/>"
        "<i id='pw' class='edit' layout='none' password='1' size.min.x='150'/>"
        "<i id='ml' class='edit' type='ml' layout='none' size.min.x='150' size.y='40'/>"
        "<i id='p' class='progress' layout='none' size.x='200' size.y='16'/>"
        "<i id='sep' class='separator' layout='none' size.y='2' scale.x='1'/>"
        "<i id='t' class='text' layout='none' text='\"Plain text\"'/>"
        "<i id='tl' class='text' layout='none' text='\"Text with a &lt;a&gt;link&lt;/a&gt;\"'/>"
        "<i id='l' class='list' layout='none' size.x='200' size.y='60'/>"
        "<i id='tr' class='tree' layout='none' lines='1' buttons='1' size.x='200' size.y='60'/>"
        "<i id='g' class='group' layout='grid' text='\"Group\"'><i id='gc' class='check' layout='none' text='\"In a group\"'/></i>"
        "<i id='tb' class='tab' size.x='200' size.y='50'><i id='p1' layout='grid' text='\"Page one\"'>"
        "<i id='pc' class='text' layout='none' text='\"On page one\"'/></i><i id='p2' layout='grid' text='\"Page two\"'/></i>"
        "<i id='sb' class='statusbar' size.x='250'><i size.x='120' text='\"Ready\"'/><i size.x='100' text='\"Part\"'/></i>");
    ASSERT_TRUE(top);
    HWND wnd = top->GetClass()->GetHwnd();
    ::SendMessageW(Wnd("cb"), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Combo entry"));
    ::SendMessageW(Wnd("cb"), CB_SETCURSEL, 0, 0);
    // From here to the second update pass the controls get contents, so that the picture shows
    // text, a row and a node instead of empty frames.
    YX_VAL v(YX_VALKIND_U32);
    v.SetUInt32(5);
    Cls("eh")->SetValue(&v);
    YxStrW pw;
    pw.AssignPart(L"secret", static_cast<UINT>(wcslen(L"secret")));
    YX_VAL pv(YX_VALKIND_STRW);
    pv.SetStrW(pw);
    Cls("pw")->SetValue(&pv);
    ::SendMessageW(Wnd("p"), PBM_SETPOS, 60, 0);
    // A list in report view shows no rows until it has a column, so the column goes in before the
    // item.
    LVCOLUMNW col = {};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 120;
    // The structure's text pointer is not const because the same structure also serves to read
    // text back. An insertion only reads it.
    col.pszText = const_cast<wchar_t*>(L"Column");
    ::SendMessageW(Wnd("l"), LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    LVITEMW it = {};
    it.mask = LVIF_TEXT;
    it.pszText = const_cast<wchar_t*>(L"List row");
    ::SendMessageW(Wnd("l"), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    TVINSERTSTRUCTW tv = {};
    tv.hInsertAfter = TVI_LAST;
    tv.item.mask = TVIF_TEXT;
    tv.item.pszText = const_cast<wchar_t*>(L"Tree node");
    ::SendMessageW(Wnd("tr"), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    h.top->UpdatePass(true);
    ::SetForegroundWindow(wnd);
    // Gives the controls time to handle their paint messages before rectangles and pixels are
    // taken.
    yxgt::Pump(300);

    // Every control inside the client area, none overlapping another.
    static const char* const kIds[] = {"b", "c", "cl", "rg.r1", "rg.r2", "cb", "e", "eh", "pw", "ml",
                                       "p", "sep", "t", "tl", "l", "tr", "g", "tb", "sb"};
    RECT client;
    ::GetClientRect(wnd, &client);
    // Filled in the order of kIds, so an index names the control in the overlap message. The check
    // inside the group and the text on the tab page are not in that list: they lie inside their
    // containers on purpose and would count as overlaps.
    std::vector<RECT> rects;
    for (const char* id : kIds)
    {
        HWND c = top->ResolvePath(id) ? top->ResolvePath(id)->GetClass()->GetHwnd() : nullptr;
        ASSERT_TRUE(c) << id;
        EXPECT_TRUE(::IsWindowVisible(c)) << id;
        RECT r;
        // The rectangle is relative to the control's parent, which puts the listed controls into
        // one coordinate system with the client area.
        YxQuellixEngineWin::GetWindowRectInParent(c, &r);
        // A themed button is a pixel larger all round than its place (its
        // transparent border).
        if (strcmp(id, "b") == 0 && engine.win.IsThemed())
            ::InflateRect(&r, -1, -1);
        // A themed tab control likewise reaches 2 pixels right and 1 down.
        if (strcmp(id, "tb") == 0 && engine.win.IsThemed())
        {
            // Taking the same amounts off again compares the place the layout gave, not the border
            // the theme draws beyond it.
            r.right -= 2;
            r.bottom -= 1;
        }
        EXPECT_GT(r.right - r.left, 0) << id;
        EXPECT_GT(r.bottom - r.top, 0) << id;
        EXPECT_GE(r.left, 0) << id;
        EXPECT_LE(r.right, client.right) << id;
        EXPECT_LE(r.bottom, client.bottom) << id;
        rects.push_back(r);
    }
    // Starting j at i + 1 compares each pair once and no control with itself.
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j)
        {
            // IntersectRect reports a shared area, so controls whose edges merely touch are
            // accepted.
            RECT x;
            EXPECT_FALSE(::IntersectRect(&x, &rects[i], &rects[j])) << kIds[i] << " overlaps " << kIds[j];
        }
    std::wstring shot = yxgt::SaveScreenshot(wnd, L"Controls_OneOfEach");
    EXPECT_FALSE(shot.empty());
}

TEST_F(ControlsTest, Containers_PanelGroupAndTabHostTheirChildren)
{
    // The style words are masks as in the first test: the bits listed must be there and others may
    // be.
    static const struct
    {
        const char* id;
        const wchar_t* wndClass;
        DWORD style;
        DWORD exStyle;
    } kCases[] = {
        {"p", L"#32770", 0x56000000, WS_EX_CONTROLPARENT},
        {"g", L"Button", 0x56010507, WS_EX_CONTROLPARENT},
        {"t", L"SysTabControl32", 0x56030000, WS_EX_CONTROLPARENT},
    };
    // Panel, group and tab each hold one control, so the test can look at whose window becomes the
    // parent.
    CGuiItem* top = Open("<i id='p' class='panel' layout='grid'><i id='b' class='button' layout='none' text='\"In panel\"'"
                         " onclick='clicked = true'/></i>"
                         "<i id='g' class='group' layout='grid' text='\"Group\"'><i id='e' class='edit' layout='none'/></i>"
                         "<i id='t' class='tab' size.x='200' size.y='80'><i id='one' layout='grid' text='\"One\"'>"
                         "<i id='c' class='check' layout='none' text='\"On one\"'/></i>"
                         "<i id='two' layout='grid' text='\"Two\"'/><i id='three' layout='grid' text='\"Three\"'/></i>");
    ASSERT_TRUE(top);
    for (const auto& c : kCases)
    {
        HWND w = Wnd(c.id);
        ASSERT_TRUE(w) << c.id;
        EXPECT_EQ(0, _wcsicmp(c.wndClass, WndClassOf(w).c_str())) << c.id;
        EXPECT_EQ(c.style, Style(w) & c.style) << c.id << std::hex << " " << Style(w);
        EXPECT_EQ(c.exStyle, ExStyle(w) & c.exStyle) << c.id;
        EXPECT_TRUE(Cls(c.id)->IsContainer()) << c.id;
    }
    // The containers' own windows are the parents, not the top window. On the tab the check sits
    // directly in the tab control: the page in its path has no window in between.
    EXPECT_EQ(Wnd("p"), ::GetParent(Wnd("p.b")));
    EXPECT_EQ(Wnd("g"), ::GetParent(Wnd("g.e")));
    EXPECT_EQ(Wnd("t"), ::GetParent(Wnd("t.one.c")));
    // A click inside the panel reaches its button.
    ::SendMessageW(Wnd("p.b"), BM_CLICK, 0, 0);
    // The button reports its click to the panel, as that is its parent, and the script still runs.
    EXPECT_EQ("true", host.Global("clicked"));
    // The group's frame: 2 around, the caption above, at least the caption wide.
    CGuiLayoutInfo info = {};
    Cls("g")->GetLayoutInfo({200, 200}, &info);
    EXPECT_EQ(2, info.extra.left);
    EXPECT_EQ(2, info.extra.right);
    EXPECT_EQ(2, info.extra.bottom);
    // The frame of 2 with 5 more is the least a caption can add above. The exact height depends on
    // the font, so only a lower limit is checked.
    EXPECT_GT(info.extra.top, 2 + 5);
    EXPECT_GT(info.minimum.cx, 10);
}

TEST_F(ControlsTest, TabPages_FollowTheVisiblePagesAndTheSelection)
{
    // Page two depends on a global, so that it can be taken away later without touching the
    // layout.
    host.RunLua("showTwo = true; changes = 0");
    CGuiItem* top = Open("<i id='t' class='tab' size.x='220' size.y='90' onchange='changes = changes + 1'>"
                         "<i id='one' layout='grid' text='\"One\"'><i id='c' class='check' layout='none' text='\"On one\"'/></i>"
                         "<i id='two' layout='grid' text='\"Two\"' visible='showTwo'/>"
                         "<i id='three' layout='grid' text='\"Three\"'><i id='e' class='edit' layout='none'/></i></i>");
    ASSERT_TRUE(top);
    HWND t = Wnd("t");
    EXPECT_EQ(3, ::SendMessageW(t, TCM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(0, ::SendMessageW(t, TCM_GETCURSEL, 0, 0));
    // Page visibility shows in the controls on the pages: the check of page one is seen, the edit
    // of page three is not.
    EXPECT_TRUE(::IsWindowVisible(Wnd("t.one.c")));
    EXPECT_FALSE(::IsWindowVisible(Wnd("t.three.e")));
    // The user picks the third tab.
    ::SendMessageW(t, TCM_SETCURSEL, 2, 0);
    // TCM_SETCURSEL moves the selection without telling the parent. A real click would send
    // TCN_SELCHANGE, so the test sends it.
    NMHDR nm = {t, static_cast<UINT_PTR>(::GetDlgCtrlID(t)), static_cast<UINT>(TCN_SELCHANGE)};
    ::SendMessageW(::GetParent(t), WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
    h.top->UpdatePass(true);
    EXPECT_TRUE(::IsWindowVisible(Wnd("t.three.e")));
    EXPECT_FALSE(::IsWindowVisible(Wnd("t.one.c")));
    EXPECT_EQ("1", host.Global("changes"));
    YX_VAL state(YX_VALKIND_U32);
    ASSERT_EQ(S_OK, Cls("t")->GetState(&state));
    // The state is the index of the child among the pages, which matches the tab number as long as
    // all pages are visible.
    EXPECT_EQ(2u, state.GetUInt32());
    // A page before it goes: its tab goes, the selection stays on the same page.
    host.RunLua("showTwo = false");
    h.top->UpdatePass(true);
    EXPECT_EQ(2, ::SendMessageW(t, TCM_GETITEMCOUNT, 0, 0));
    // Now the two numbers part: page three is tab 1 because page two's tab is gone, but its child
    // index is still 2. Saving the tab number would bring back the wrong page once page two
    // returned.
    EXPECT_EQ(1, ::SendMessageW(t, TCM_GETCURSEL, 0, 0));
    ASSERT_EQ(S_OK, Cls("t")->GetState(&state));
    EXPECT_EQ(2u, state.GetUInt32());
    // Remembered state: a child index, refused for another kind, ignored out of range.
    YX_VAL first(YX_VALKIND_U32);
    first.SetUInt32(0);
    // Child 0 is also tab 0, whichever pages are hidden after it.
    EXPECT_EQ(S_OK, Cls("t")->SetState(&first));
    EXPECT_EQ(0, ::SendMessageW(t, TCM_GETCURSEL, 0, 0));
    YX_VAL beyond(YX_VALKIND_U32);
    beyond.SetUInt32(7);
    // An index past the last page is no error: S_FALSE, and the selection stays. A value that is
    // no number at all is E_INVALIDARG.
    EXPECT_EQ(S_FALSE, Cls("t")->SetState(&beyond));
    YX_VAL text(YX_VALKIND_STRW);
    EXPECT_EQ(E_INVALIDARG, Cls("t")->SetState(&text));
    EXPECT_EQ(0, ::SendMessageW(t, TCM_GETCURSEL, 0, 0));
}

TEST_F(ControlsTest, RadioGroupValue_IsTheCheckedRadiosAndANewValueChecksItsRadio)
{
    // The group's value is bound to choice, so the radio whose own value is 2 must be checked when
    // the window opens.
    host.RunLua("choice = 2");
    CGuiItem* top = Open("<i id='g' layout='grid' arrange='v' value='choice'>"
                         "<i id='a' class='radio' layout='none' text='\"A\"' value='1'/>"
                         "<i id='b' class='radio' layout='none' text='\"B\"' value='2'/>"
                         "<i id='c' class='radio' layout='none' text='\"C\"' value='3'/></i>");
    ASSERT_TRUE(top);
    EXPECT_EQ(BST_CHECKED, ::SendMessageW(Wnd("g.b"), BM_GETCHECK, 0, 0));
    EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(Wnd("g.a"), BM_GETCHECK, 0, 0));
    ::SendMessageW(Wnd("g.c"), BM_CLICK, 0, 0);
    // The clicked radio's value, not its position, is written to the binding.
    EXPECT_EQ("3", host.Global("choice"));
    // A value no radio has unchecks them all.
    YX_VAL none(YX_VALKIND_U32);
    // No radio has the value 9. Keeping the old check would show a choice that is not the value,
    // so the group clears all three and answers S_FALSE; reading it back then has no value to
    // give.
    none.SetUInt32(9);
    EXPECT_EQ(S_FALSE, top->ResolvePath("g")->GetClass()->SetValue(&none));
    for (const char* id : {"g.a", "g.b", "g.c"})
        EXPECT_EQ(BST_UNCHECKED, ::SendMessageW(Wnd(id), BM_GETCHECK, 0, 0)) << id;
    YX_VAL v;
    EXPECT_EQ(S_FALSE, top->ResolvePath("g")->GetClass()->GetValue(&v));
}

TEST_F(ControlsTest, Rebar_BandsFromTheChildrenTheirTextsAndHiddenBands)
{
    host.RunLua("showB = true");
    // Each child of the rebar becomes a band whose text is the child's own, and the second can be
    // hidden through showB.
    CGuiItem* top = Open("<i id='r' class='rebar' size.x='300'>"
                         "<i id='a' layout='grid' text='\"Band A\"'><i class='button' layout='none' text='\"A\"'/></i>"
                         "<i id='b' layout='grid' text='\"Band B\"' visible='showB'><i class='edit' layout='none'/></i></i>");
    ASSERT_TRUE(top);
    HWND r = Wnd("r");
    EXPECT_EQ(L"ReBarWindow32", WndClassOf(r));
    // Both sides use the same mask, so these bits must be present and other bits in the word are
    // not looked at.
    EXPECT_EQ(0x56818649u, Style(r) & 0x56818649u);
    EXPECT_EQ(static_cast<DWORD>(0x02010000 | WS_EX_TOOLWINDOW), ExStyle(r) & (0x02010000 | WS_EX_TOOLWINDOW));
    ASSERT_EQ(2, ::SendMessageW(r, RB_GETBANDCOUNT, 0, 0));
    // A band needs a window to hold. A child that names no class is therefore made a panel inside
    // a rebar.
    EXPECT_STREQ("CItemClass_Panel", CGuiClassKindName(Cls("r.a")));
    REBARBANDINFOW b = {};
    wchar_t text[64] = {};
    // cbSize has to be filled in before the call, since the control tells the structure's version
    // by it.
    b.cbSize = sizeof(b);
    b.fMask = RBBIM_TEXT | RBBIM_CHILD | RBBIM_STYLE | RBBIM_ID;
    // RBBIM_TEXT copies the band's text into a buffer of the caller, whose size goes into cch.
    b.lpText = text;
    b.cch = 64;
    ::SendMessageW(r, RB_GETBANDINFOW, 1, reinterpret_cast<LPARAM>(&b));
    EXPECT_STREQ(L"Band B", text);
    EXPECT_EQ(Wnd("r.b"), b.hwndChild);
    // The band's id is the child's index, which is how a notification that names a band finds its
    // item.
    EXPECT_EQ(1u, b.wID);
    EXPECT_NE(0u, b.fStyle & RBBS_GRIPPERALWAYS);
    EXPECT_EQ(0u, b.fStyle & RBBS_HIDDEN);
    // Unchanged texts are not written again.
    int writes = CGuiCtl::GetRebarCounter(Cls("r"), 0);
    h.top->UpdatePass(true);
    // Counter 0 counts the band texts written. An update with nothing new must leave it alone.
    EXPECT_EQ(writes, CGuiCtl::GetRebarCounter(Cls("r"), 0));
    // A hidden item's band is hidden.
    host.RunLua("showB = false");
    h.top->UpdatePass(true);
    // Asks for the style alone this time; the text buffer and the other fields are not filled
    // again.
    b.fMask = RBBIM_STYLE;
    ::SendMessageW(r, RB_GETBANDINFOW, 1, reinterpret_cast<LPARAM>(&b));
    EXPECT_NE(0u, b.fStyle & RBBS_HIDDEN);
    // Whether the rebar itself tells a band child's size (recorded).
    RecordProperty("RbnChildSizeSeen", CGuiCtl::GetRebarCounter(Cls("r"), 1));
    // A chevron push reaches the band's own window.
    NMREBARCHEVRON ch = {};
    // Names the band with id 0, the first child. Counter 2 counts the pushes that reached a band.
    ch.hdr.hwndFrom = r;
    ch.hdr.code = static_cast<UINT>(RBN_CHEVRONPUSHED);
    ch.wID = 0;
    ::SendMessageW(::GetParent(r), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&ch));
    EXPECT_EQ(1, CGuiCtl::GetRebarCounter(Cls("r"), 2));
    // Printed as well as recorded, because whether the control sends this notification is an
    // observation and not a condition of the test.
    std::printf("RBN_CHILDSIZE notifications seen: %d\n", CGuiCtl::GetRebarCounter(Cls("r"), 1));
}

namespace {

// Drags a grip by dx, dy through sent mouse messages.
void DragGrip(HWND grip, int dx, int dy)
{
    ::SendMessageW(grip, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
    ::SendMessageW(grip, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<short>(1 + dx), static_cast<short>(1 + dy)));
    ::SendMessageW(grip, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<short>(1 + dx), static_cast<short>(1 + dy)));
}

}  // namespace

TEST_F(ControlsTest, Splitter_DraggedGripMovesThePanesWithinTheSplitter)
{
    // Bound to the right pane's visibility, to see at the end what becomes of the grip between the
    // panes.
    host.RunLua("showRight = true");
    CGuiItem* top = Open("<i id='s' class='splitter' layout='grid' arrange='h' size.x='300' size.y='100'>"
                         "<i id='l' class='panel' layout='grid' size.x='100'><i class='edit' layout='none'/></i>"
                         "<i id='r' class='panel' layout='grid' scale.x='1' visible='showRight'><i class='edit' layout='none'/></i>"
                         "<i id='extra' class='panel'/></i>");
    ASSERT_TRUE(top);
    CGuiItem* s = top->ResolvePath("s");
    // A splitter divides its area in two, so the third child is dropped with a log entry and the
    // window still opens.
    EXPECT_EQ(2u, s->GetChildCount());
    EXPECT_TRUE(host.HasLog(L"Splitter should contain only 2 items instead of current 3, truncated"));
    // Filled by GetSplitterGrip as a second result, next to the grip's window.
    int thickness = 0;
    HWND grip = CGuiCtl::GetSplitterGrip(s->GetClass(), &thickness);
    ASSERT_TRUE(grip);
    EXPECT_EQ(L"SplitterGrip", WndClassOf(grip));
    // Follows the system's frame width in whole numbers: a frame of 4 gives 4 / 2 + 1 = 3, one of
    // 5 gives 3 as well.
    EXPECT_EQ(::GetSystemMetrics(SM_CXFRAME) / 2 + 1, thickness);
    EXPECT_TRUE(::IsWindowVisible(grip));
    CGuiItem* left = s->GetChild(0);
    CGuiItem* right = s->GetChild(1);
    // The starting width is read from the item and not taken as the 100 of the layout; the checks
    // below count from it.
    int32_t start = left->size.cx;
    RECT g;
    YxQuellixEngineWin::GetWindowRectInParent(grip, &g);
    EXPECT_EQ(thickness, g.right - g.left);
    DragGrip(grip, 30, 0);
    EXPECT_EQ(start + 30, left->size.cx);
    // The right pane has to make room for the grip as well as for the wider left pane.
    EXPECT_GE(right->pos.x, left->pos.x + left->size.cx + thickness);
    YX_VAL state;
    ASSERT_EQ(S_OK, s->GetClass()->GetState(&state));
    // The saved state of a splitter is the width of its first pane, an I32.
    EXPECT_EQ(start + 30, state.data.i32);
    // Clamped at both ends.
    DragGrip(grip, -1000, 0);
    // A drag far past the left edge stops at width 0 and does not go negative.
    EXPECT_EQ(0, left->size.cx);
    DragGrip(grip, 5000, 0);
    // At the other end the grip's own thickness is kept free, so it stays inside the splitter and
    // can be dragged back.
    EXPECT_EQ(s->size.cx - thickness, left->size.cx);
    // Hiding a pane hides the grip.
    host.RunLua("showRight = false");
    h.top->UpdatePass(true);
    EXPECT_FALSE(::IsWindowVisible(grip));
}

namespace {

// Builds one record: a bag with the text member Name and the integer member Id, which the columns'
// scripts read by these names.
YxP<IYxPrm> MakeRow(const wchar_t* name, int32_t id)
{
    YxP<IYxPrm> bag;
    YxPrmCreate(bag.GetAddressOf());
    HRESULT hr = S_OK;
    // InsertAt returns the place of the new member, which is then filled directly.
    YX_VAL* n = bag->InsertAt(YX_PRM_POS_END, "Name", &hr);
    YxStrW s;
    s.AssignPart(name, static_cast<UINT>(wcslen(name)));
    n->SetStrW(s);
    YX_VAL* i = bag->InsertAt(YX_PRM_POS_END, "Id", &hr);
    // The kind has to be set before the number: data is a union-like field whose meaning depends
    // on it.
    i->ResetToKind(YX_VALKIND_I32);
    i->data.i32 = id;
    return bag;
}

void SetRow(IYxArr* arr, uint32_t index, IYxPrm* row)
{
    YX_VAL v;
    // A null row leaves the value empty and stores that, which is how a test makes a collection
    // with a hole in it.
    if (row)
    {
        YxP<IYxDisp> d;
        row->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(d.GetAddressOf()));
        v.SetDisp(d.Get());
    }
    // The array then refers to the same bag the caller holds. Tests rely on this when they read a
    // record after the list has written to it.
    arr->ElemValue(index, &v, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
}

// A window's data: a bag whose member Rows is the array.
struct ListData
{
    // The collection itself, kept so that a test can insert or remove rows behind the control's
    // back.
    YxP<IYxArr> rows;
    YxP<IYxPrm> root;
    // References to the records made so far. Tests append new ones here wherever they stand in the
    // array, and removing a row leaves this vector alone, so an index here need not match a row.
    std::vector<YxP<IYxPrm>> records;
    explicit ListData(std::initializer_list<const wchar_t*> names)
    {
        YxArrCreate(YX_VALKIND_DISP, nullptr, static_cast<uint32_t>(names.size()), rows.GetAddressOf());
        uint32_t i = 0;
        for (const wchar_t* n : names)
        {
            // Ids start at 1, so the first name gets 1 and the third 3. A row's Id is thus one
            // more than its index as long as nothing has been moved.
            records.push_back(MakeRow(n, static_cast<int32_t>(i + 1)));
            SetRow(rows.Get(), i, records.back().Get());
            ++i;
        }
        YxPrmCreate(root.GetAddressOf());
        HRESULT hr = S_OK;
        YX_VAL* r = root->InsertAt(YX_PRM_POS_END, "Rows", &hr);
        r->SetArr(rows.Get());
    }
    YxP<IYxDisp> Disp()
    {
        // Each call hands out a reference in a smart pointer. In SetData(data.Disp().Get()) that
        // pointer lives until the end of the statement.
        YxP<IYxDisp> d;
        root->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(d.GetAddressOf()));
        return d;
    }
};

// Asks the control for one cell, the row in wParam and the column in iSubItem. A cell that is not
// answered leaves the buffer empty, and text is cut at 127 characters.
std::wstring RowText(HWND list, int row, int col)
{
    wchar_t buf[128] = {};
    LVITEMW it = {};
    it.iSubItem = col;
    it.pszText = buf;
    it.cchTextMax = 128;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    return buf;
}

// The first column's text is a script for both directions: with vGet it returns Name, without it
// the edited text v is stored in Name. That column's value makes Id the value of the row. The
// second column can only be read and shows Id after a number sign.
const char kListColumns[] =
    "<i class='columns'><i text='if( vGet ) then return Name; end; Name = v;' name='\"Name\"' size.x='120' value='Id'/>"
    "<i text='\"#\" .. Id' name='\"Id\"' size.x='60'/></i>";

}  // namespace

class ListTest : public ControlsTest
{
protected:
    CGuiItem* OpenList(ListData& data, const std::string& attrs)
    {
        // The attributes are pasted in just before the closing bracket of the start tag. A caller
        // may therefore close the tag itself and add child elements before the columns, if it
        // leaves its last bracket to this string; the Groups test does.
        return OpenBound(data, "<i id='l' class='list' layout='none' size.x='200' size.y='100' items='Rows' " + attrs +
                                   ">" + kListColumns + "</i>");
    }
};

TEST_F(ListTest, Fill_RowsFromTheCollectionAndRowsAfterAChangeInTheMiddleRefreshed)
{
    ListData data({L"Alpha", L"Beta", L"Gamma"});
    CGuiItem* top = OpenList(data, "");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    ASSERT_EQ(3, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(L"Alpha", RowText(l, 0, 0));
    // The second column of the third row, built from Id 3.
    EXPECT_EQ(L"#3", RowText(l, 2, 1));
    HWND header = reinterpret_cast<HWND>(::SendMessageW(l, LVM_GETHEADER, 0, 0));
    EXPECT_EQ(2, ::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    // A row inserted in the middle: every later row shows its own record.
    data.rows->InsertAt(1);
    data.records.push_back(MakeRow(L"New", 9));
    // The inserted slot is empty until this call puts a record into it. The update comes
    // afterwards, so the list does not meet the hole.
    SetRow(data.rows.Get(), 1, data.records.back().Get());
    h.top->UpdatePass(true);
    ASSERT_EQ(4, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    // A list that kept its old cells after row 1 would show Beta or Gamma twice here. The numbers
    // below check the second column too: the new record's 9 and Beta's 2, now one row lower.
    static const wchar_t* const kAfterInsert[] = {L"Alpha", L"New", L"Beta", L"Gamma"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kAfterInsert[i], RowText(l, i, 0)) << i;
    EXPECT_EQ(L"#9", RowText(l, 1, 1));
    EXPECT_EQ(L"#2", RowText(l, 2, 1));
    // One removed in the middle: no stale or blank row is left.
    data.rows->RemoveAt(0);
    h.top->UpdatePass(true);
    ASSERT_EQ(3, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    // Removing the first row shifts the three after it, so each visible row has to be read from
    // its new record.
    static const wchar_t* const kAfterRemove[] = {L"New", L"Beta", L"Gamma"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kAfterRemove[i], RowText(l, i, 0)) << i;
}

TEST_F(ListTest, NullRow_IsLoggedAndShownEmptyWhileTheOthersFill)
{
    ListData data({L"Alpha", L"Beta", L"Gamma"});
    // Done before the window opens, so the first fill already meets the hole.
    SetRow(data.rows.Get(), 1, nullptr);
    CGuiItem* top = OpenList(data, "");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    ASSERT_EQ(3, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_TRUE(host.HasLog(L"List data binding: item 1 is void"));
    // The row keeps its place, and Gamma stays at index 2. Leaving it out would shift the rows
    // away from the indexes of the collection.
    EXPECT_EQ(L"", RowText(l, 1, 0));
    EXPECT_EQ(L"Gamma", RowText(l, 2, 0));
}

TEST_F(ListTest, Selection_GivesTheValueRunsOnselectAndASetValueSelectsItsRow)
{
    host.RunLua("sel = 0; selects = 0");
    ListData data({L"Alpha", L"Beta", L"Gamma"});
    CGuiItem* top = OpenList(data, "value='sel' onselect='selects = selects + 1'");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    // One structure serves as mask and new state: the bits named in stateMask take their value
    // from state, and other state bits stay.
    LVITEMW it = {};
    it.stateMask = LVIS_SELECTED;
    it.state = LVIS_SELECTED;
    ::SendMessageW(l, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&it));
    // Row 2 is Gamma, and the binding receives its value, Id 3, not the row number.
    EXPECT_EQ("3", host.Global("sel"));
    EXPECT_EQ("1", host.Global("selects"));
    YX_VAL v(YX_VALKIND_I32);
    v.data.i32 = 1;
    EXPECT_EQ(S_OK, Cls("l")->SetValue(&v));
    // Value 1 belongs to Alpha, so row 0 is selected. Searching from -1 begins before the first
    // row.
    EXPECT_EQ(0, ::SendMessageW(l, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    v.data.i32 = 77;
    // A value without a row is answered with S_FALSE and the selection stays on row 0. The radio
    // group behaves otherwise: there an unknown value clears the choice.
    EXPECT_EQ(S_FALSE, Cls("l")->SetValue(&v));
    EXPECT_EQ(0, ::SendMessageW(l, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

TEST_F(ListTest, LabelEdit_IsWrittenBackThroughTheFirstColumnsSettableText)
{
    ListData data({L"Alpha", L"Beta"});
    // The records have no member named edited, so the write lands in a script global. Until then
    // it is nil and the column falls back to Name.
    CGuiItem* top = Open("<i id='l' class='list' layout='none' size.x='200' size.y='100' items='Rows' editlabels='1'>"
                         "<i class='columns'><i text='if( vGet ) then return edited or Name; end; edited = v;'/></i></i>",
                         false);
    ASSERT_TRUE(top);
    top->SetData(data.Disp().Get());
    h.top->UpdatePass(true);
    HWND l = Wnd("l");
    ::SetFocus(l);
    // A list view starts a label edit only while it has the focus, which is why the focus is set
    // first. The message returns the edit window, or null if the edit was refused.
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(l, LVM_EDITLABELW, 1, 0));
    ASSERT_TRUE(edit);
    ::SetWindowTextW(edit, L"Renamed");
    // Enter ends the edit as the user's key would.
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    // Lets the messages that follow the end of the edit be handled before its results are read.
    yxgt::Pump(100);
    EXPECT_FALSE(::IsWindow(edit));
    EXPECT_EQ("Renamed", host.Global("edited"));
    // The rows show what the binding gives back after the write.
    EXPECT_EQ(L"Renamed", RowText(l, 1, 0));
}

TEST_F(ListTest, VirtualList_AsksItsCellsFromTheBinding)
{
    ListData data({L"Alpha", L"Beta", L"Gamma"});
    // A virtual list stores no cell texts in the control. Each request for one comes back to the
    // owner as a notification, so a right answer here shows that the binding supplied it.
    CGuiItem* top = OpenList(data, "virtual='1'");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    EXPECT_EQ(3, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(L"Beta", RowText(l, 1, 0));
}

TEST_F(ListTest, SecureList_AnswersNoCellToOtherReaders)
{
    ListData data({L"secret one", L"secret two"});
    CGuiItem* top = OpenList(data, "secure='1'");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    EXPECT_EQ(2, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    // The number of rows is no secret and is answered; the text of a cell comes back empty.
    EXPECT_EQ(L"", RowText(l, 0, 0));
    // The messages give no text, so the picture is what records how the list looks on the screen.
    std::wstring shot = yxgt::SaveScreenshot(top->GetClass()->GetHwnd(), L"Controls_SecureList");
    EXPECT_FALSE(shot.empty());
}

// The texts a secure list makes (its rebuild, its painting, its end) are
// made inside the application's wipe-on-free scope, left again each time; a
// plain list never enters it.
class ListWipeScopeTest : public ListTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ListWipeScopeTest, RebuildPaintAndEndOfASecureListOnly)
{
    const bool secure = GetParam();
    ListData data({L"one", L"two"});
    CGuiItem* top = OpenList(data, secure ? "secure='1'" : "");
    ASSERT_TRUE(top);
    // The counts are taken in stages, so that the entries of filling, painting and ending are told
    // apart.
    const int afterFill = host.secureEntries;
    // Comparing with the parameter tests both ways at once: a secure list must have entered the
    // scope, a plain one must not.
    EXPECT_EQ(secure, afterFill > 0);
    HWND l = Wnd("l");
    ::RedrawWindow(l, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(secure, host.secureEntries > afterFill) << "painting";
    // Depth 0 outside any call means that every entry was matched by an exit. A scope left open
    // would spread to the rest of the application.
    EXPECT_EQ(0, host.secureDepth);
    // Counted again after painting, so that entries made by the redraw are not taken for those of
    // the window's end.
    const int beforeEnd = host.secureEntries;
    ::DestroyWindow(l);
    EXPECT_EQ(secure, host.secureEntries > beforeEnd) << "the window's end";
    EXPECT_EQ(0, host.secureDepth);
}

// Runs the test once with false and once with true. The lambda gives the two runs readable names
// in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(SecureOrPlain, ListWipeScopeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Secure" : "Plain"; });

namespace {

// Reads a node's text into a buffer of 64, of which the last place is for the terminating zero.
std::wstring NodeText(HWND tree, HTREEITEM n)
{
    wchar_t buf[64] = {};
    TVITEMW it = {};
    it.mask = TVIF_TEXT;
    it.hItem = n;
    it.pszText = buf;
    it.cchTextMax = 64;
    ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return buf;
}

}  // namespace

TEST_F(ListTest, Tree_FillsLevelsFromItemChildrenAndSelectsByValue)
{
    host.RunLua("sel = 0");
    ListData data({L"Alpha", L"Beta"});
    // The children's array and its two records are made before the window opens, so one fill
    // builds both levels.
    YxP<IYxArr> kids;
    YxArrCreate(YX_VALKIND_DISP, nullptr, 2, kids.GetAddressOf());
    data.records.push_back(MakeRow(L"A1", 11));
    SetRow(kids.Get(), 0, data.records.back().Get());
    data.records.push_back(MakeRow(L"A2", 12));
    SetRow(kids.Get(), 1, data.records.back().Get());
    HRESULT hr = S_OK;
    // Only Alpha gets the member named by itemChildren. Beta has none and simply becomes a node
    // without children.
    data.records[0]->InsertAt(YX_PRM_POS_END, "Kids", &hr)->SetArr(kids.Get());
    CGuiItem* top =
        OpenBound(data, "<i id='t' class='tree' layout='none' size.x='200' size.y='120' lines='1' buttons='1'"
                        " items='Rows' itemChildren='Kids' value='sel'>"
                        "<i class='columns'><i text='Name' value='Id'/></i></i>");
    ASSERT_TRUE(top);
    HWND t = Wnd("t");
    // Two roots and two children; the count takes in nodes that are not expanded.
    EXPECT_EQ(4u, static_cast<UINT>(::SendMessageW(t, TVM_GETCOUNT, 0, 0)));
    HTREEITEM a = TreeView_GetRoot(t);
    ASSERT_TRUE(a);
    EXPECT_EQ(L"Alpha", NodeText(t, a));
    // The first child is A1, so its next sibling has to be A2.
    HTREEITEM a2 = TreeView_GetNextSibling(t, TreeView_GetChild(t, a));
    ASSERT_TRUE(a2);
    EXPECT_EQ(L"A2", NodeText(t, a2));
    EXPECT_EQ(L"Beta", NodeText(t, TreeView_GetNextSibling(t, a)));
    // The user's selection is the value; a value selects its node depth first.
    TreeView_SelectItem(t, a2);
    // Changing the selection makes the control notify its parent, and the value of the node, 12,
    // is bound.
    EXPECT_EQ("12", host.Global("sel"));
    YX_VAL v(YX_VALKIND_I32);
    v.data.i32 = 2;
    // The search goes Alpha 1, A1 11, A2 12 and then Beta 2, so it has to come back out of the
    // child level to find the match.
    EXPECT_EQ(S_OK, Cls("t")->SetValue(&v));
    EXPECT_EQ(L"Beta", NodeText(t, TreeView_GetSelection(t)));
    // A child removed: the level is refilled in place.
    kids->RemoveAt(0);
    h.top->UpdatePass(true);
    // One of the four nodes is gone; Alpha keeps A2 as its first child.
    EXPECT_EQ(3u, static_cast<UINT>(::SendMessageW(t, TVM_GETCOUNT, 0, 0)));
    EXPECT_EQ(L"A2", NodeText(t, TreeView_GetChild(t, TreeView_GetRoot(t))));
}

TEST_F(ListTest, Combo_EntriesFromTheCollectionAndTheValueOfTheSelectedEntry)
{
    // Set before opening: lang 2 is Russian's Id and should choose the entry at index 1.
    host.RunLua("lang = 2; changes = 0");
    ListData data({L"English", L"Russian", L"German"});
    CGuiItem* top = OpenBound(
        data, "<i id='c' class='combo' layout='none' items='Rows' value='lang' onchange='changes = changes + 1'>"
              "<i class='columns'><i text='Name' value='Id'/></i></i>");
    ASSERT_TRUE(top);
    HWND c = Wnd("c");
    ASSERT_EQ(3, ::SendMessageW(c, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(1, ::SendMessageW(c, CB_GETCURSEL, 0, 0));  // the bound value chose its entry
    // The combo's value takes the kind of the entries' values, here the integer Id.
    EXPECT_TRUE(YxValIsIntKind(Cls("c")->GetValueKind())) << Cls("c")->GetValueKind();
    // The user picks another entry: the binding follows.
    ::SendMessageW(c, CB_SETCURSEL, 2, 0);
    ::SendMessageW(::GetParent(c), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(c), CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
    // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a user's pick would cause
    // is sent by the test. Entry 2 is German with Id 3.
    EXPECT_EQ("3", host.Global("lang"));
    EXPECT_EQ("1", host.Global("changes"));
    // An entry removed in the middle: the entries after it move up.
    data.rows->RemoveAt(1);
    h.top->UpdatePass(true);
    // German was at index 2 and must now be at 1, with no empty entry in between.
    ASSERT_EQ(2, ::SendMessageW(c, CB_GETCOUNT, 0, 0));
    wchar_t text[32] = {};
    ::SendMessageW(c, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(L"German", text);
    YX_VAL none(YX_VALKIND_I32);
    none.data.i32 = 42;
    // None of the entries left has the value 42, so the value is not taken.
    EXPECT_EQ(S_FALSE, Cls("c")->SetValue(&none));
}

TEST_F(ListTest, CheckBoxes_ShowTheRecordsStateAndAToggleIsWrittenBack)
{
    host.RunLua("checked = nil; changes = 0");
    ListData data({L"Alpha", L"Beta"});
    CGuiItem* top = Open("<i id='l' class='list' layout='none' size.x='200' size.y='80' items='Rows' onchange='changes = changes + 1'>"
                         "<i class='columns'><i text='Name' check='if( vGet ) then return checked or (Id == 2 and 1 or 0); end; checked = v;'/></i></i>",
                         false);
    ASSERT_TRUE(top);
    top->SetData(data.Disp().Get());
    h.top->UpdatePass(true);
    HWND l = Wnd("l");
    EXPECT_NE(0u, static_cast<DWORD>(::SendMessageW(l, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)) & LVS_EX_CHECKBOXES);
    // The state image number sits from bit 12 upwards: 1 is the empty box and 2 the ticked one.
    // Shifting down and subtracting 1 gives 0 or 1, the check state.
    EXPECT_EQ(0u, (static_cast<UINT>(::SendMessageW(l, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK)) >> 12) - 1);
    EXPECT_EQ(1u, (static_cast<UINT>(::SendMessageW(l, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK)) >> 12) - 1);
    // The user ticks the first row.
    LVITEMW it = {};
    it.stateMask = LVIS_STATEIMAGEMASK;
    // Image 2 is the ticked box; the macro moves it to the bits named in the mask.
    it.state = INDEXTOSTATEIMAGEMASK(2);
    ::SendMessageW(l, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&it));
    // The write-back stores 1, the check state, and not the image number 2. onchange runs once for
    // it.
    EXPECT_EQ("1", host.Global("checked"));
    EXPECT_EQ("1", host.Global("changes"));
}

namespace {

// Reads Name through the dispatch interface, the way a script does, so the test sees the record's
// present content. A "?" stands for a member that cannot be read.
std::wstring RecordName(IYxPrm* row)
{
    YxP<IYxDisp> d;
    row->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(d.GetAddressOf()));
    YX_VAL v(YX_VALKIND_STRW);
    if (FAILED(d->Invoke(YxDispName("Name"), 1, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr)))
        return L"?";
    YxStrPieceW p = v.GetStrPieceW();
    // An empty text may come with a null pointer, from which a wstring must not be built.
    return std::wstring(p.m_p ? p.m_p : L"", p.GetLength());
}

// Asks the row count first, so the result has one entry for each row, in the order shown.
std::vector<std::wstring> Column0(HWND list)
{
    std::vector<std::wstring> out;
    int n = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        out.push_back(RowText(list, i, 0));
    return out;
}

// Gives the first selected row, or -1 when nothing is selected. Starting at -1 makes the search
// begin at row 0.
int SelectedRow(HWND list)
{
    return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

}  // namespace

TEST_F(ListTest, LabelEdit_WritesTheEditedTextIntoTheRowsRecord)
{
    ListData data({L"Alpha", L"Beta"});
    // The shared columns are used here, whose write goes to the member Name. The earlier label
    // test writes to a global instead.
    CGuiItem* top = OpenList(data, "editlabels='1'");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    ::SetFocus(l);
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(l, LVM_EDITLABELW, 1, 0));
    ASSERT_TRUE(edit);
    ::SetWindowTextW(edit, L"Renamed");
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    yxgt::Pump(100);
    // "Name = v" of the column's settable text: the record's own member.
    EXPECT_EQ(L"Renamed", RecordName(data.records[1].Get()));
    // The neighbour keeps its name, so the write went through the edited row's scope and not
    // through the first row's.
    EXPECT_EQ(L"Alpha", RecordName(data.records[0].Get()));
    EXPECT_EQ(L"Renamed", RowText(l, 1, 0));
}

TEST_F(ListTest, ScriptMembers_AddMoveDeleteAndSelectRowsOfTheCollection)
{
    ListData data({L"Alpha", L"Beta", L"Gamma"});
    // oninit hands the item to the script as lst, and the calls below go through its members.
    CGuiItem* top = OpenList(data, "multiselect='1' editlabels='1' oninit='lst = item'");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    ASSERT_EQ("true", host.Global("lst ~= nil"));

    // Nothing selected: appended, selected, its handle given back.
    host.RunLua("h = lst.AddItem({Name = 'Delta', Id = 4})");
    // Handles given to scripts count from 1, so the fourth row is 4. That leaves 0 free to mean no
    // row.
    EXPECT_EQ("4", host.Global("h"));
    // The record went into the collection itself, not just into the control's rows.
    EXPECT_EQ(4u, data.rows->GetCount());
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma", L"Delta"}), Column0(l));
    EXPECT_EQ(3, SelectedRow(l));
    EXPECT_EQ("Delta", host.Global("lst.selectedItemData.Name"));
    EXPECT_EQ("#4", host.Global("lst.selectedItemDataOrig.Id and ('#' .. lst.selectedItemDataOrig.Id)"));
    // With a row selected: inserted after it.
    host.RunLua("lst.SetSelectedItem(1) h2 = lst.AddItem({Name = 'Epsilon', Id = 5})");
    // SetSelectedItem(1) picks Alpha, the first row. The new row goes right after it, so its
    // handle is 2 while its row index is 1.
    EXPECT_EQ("2", host.Global("h2"));
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"Epsilon", L"Beta", L"Gamma", L"Delta"}), Column0(l));
    EXPECT_EQ(1, SelectedRow(l));

    // Moves: clamped to the ends; no move answers nothing done.
    host.RunLua("lst.SetSelectedItem(1) lst.MoveSelectedItem(2)");
    // Alpha moves from index 0 by 2 to index 2; the two rows it passes move up by one, and the
    // selection goes with it.
    EXPECT_EQ((std::vector<std::wstring>{L"Epsilon", L"Beta", L"Alpha", L"Gamma", L"Delta"}), Column0(l));
    EXPECT_EQ(2, SelectedRow(l));
    host.RunLua("lst.MoveSelectedItem(-100)");
    // From index 2, a move by -100 stops at the first row.
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"Epsilon", L"Beta", L"Gamma", L"Delta"}), Column0(l));
    EXPECT_EQ(0, SelectedRow(l));
    host.RunLua("lst.MoveSelectedItem(100)");
    // A move by 100 stops at the last row in the same way. Moving by 0 afterwards changes nothing.
    EXPECT_EQ(L"Alpha", Column0(l).back());
    host.RunLua("lst.MoveSelectedItem(0)");
    EXPECT_EQ(L"Alpha", Column0(l).back());

    // Traversal over the rows and the selection.
    EXPECT_EQ("1", host.Global("lst.GetNextItem(0, false)"));
    // With false the call steps to the next row: 4 gives 5, and 5, the last one, gives 0.
    EXPECT_EQ("5", host.Global("lst.GetNextItem(4, false)"));
    EXPECT_EQ("0", host.Global("lst.GetNextItem(5, false)"));
    // With true it asks for the first child. Rows of a list have none, so the answer is 0.
    EXPECT_EQ("0", host.Global("lst.GetNextItem(1, true)"));
    // Alpha is the selected row and stands last, at handle 5. A search starting from 5 finds
    // nothing after it.
    EXPECT_EQ("5", host.Global("lst.GetNextSelectedItem(0)"));
    EXPECT_EQ("0", host.Global("lst.GetNextSelectedItem(5)"));

    // Two selected rows: both go, the one above first removed last.
    LVITEMW it = {};
    // With state still zero and the index -1, the next message clears the selection of all rows at
    // once.
    it.stateMask = LVIS_SELECTED;
    ::SendMessageW(l, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&it));
    // Now the same structure selects. The rows are Epsilon, Beta, Gamma, Delta, Alpha, so the
    // indexes 1 and 3 are Beta and Delta.
    it.state = LVIS_SELECTED;
    ::SendMessageW(l, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&it));
    ::SendMessageW(l, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&it));
    EXPECT_EQ("true", host.Global("lst.DeleteSelectedItems()"));
    // Epsilon, Gamma and Alpha are left. Had index 1 been removed first, Delta would have moved
    // from 3 to 2 and Alpha would have gone in its place.
    EXPECT_EQ((std::vector<std::wstring>{L"Epsilon", L"Gamma", L"Alpha"}), Column0(l));
    EXPECT_EQ(3u, data.rows->GetCount());

    // A new row's label edited through its handle lands in its record.
    host.RunLua("lst.SetSelectedItem(3) h3 = lst.AddItem({Name = 'New', Id = 9}) lst.EditItemLabel(h3)");
    // The edit was started by the script, so its window is asked from the list instead of coming
    // back from a message.
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(l, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_TRUE(edit);
    ::SetWindowTextW(edit, L"Zeta");
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    yxgt::Pump(100);
    EXPECT_EQ("Zeta", host.Global("lst.selectedItemData.Name"));
    // The new row was added after row 3, Alpha, so it stands at index 3.
    EXPECT_EQ(L"Zeta", RowText(l, 3, 0));
    std::wstring shot = yxgt::SaveScreenshot(::GetParent(l), L"ListMembers");
    EXPECT_FALSE(shot.empty());

    EXPECT_EQ("true", host.Global("lst.DeleteAllItems()"));
    // The control and the collection are both emptied, and with no row left the selected record is
    // nil and the traversal ends at once.
    EXPECT_EQ(0, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(0u, data.rows->GetCount());
    EXPECT_EQ("", host.Global("lst.selectedItemData"));  // nil
    EXPECT_EQ("0", host.Global("lst.GetNextItem(0, false)"));
}

TEST_F(ControlsTest, PasswordVisibleMember_ShowsTheSecretOnlyFromTheUsersClick)
{
    // The edit is handed to the script as pw. The check's onchange flips its property, so the same
    // assignment can run with and without a user's click behind it.
    CGuiItem* top = Open("<i id='p' class='edit' layout='none' password='1' size.min.x='120' oninit='pw = item'/>"
                         "<i id='show' class='check' layout='none' text='\"Show\"'"
                         " onchange='pw.passwordVisible = not pw.passwordVisible'/>");
    ASSERT_TRUE(top);
    HWND p = Wnd("p");
    ASSERT_NE(0, ::SendMessageW(p, EM_GETPASSWORDCHAR, 0, 0));
    // A script alone cannot show it.
    host.RunLua("pw.passwordVisible = true");
    // The refused write raises no error that the script must handle; the property just reads false
    // afterwards.
    EXPECT_EQ("false", host.Global("pw.passwordVisible"));
    EXPECT_NE(0, ::SendMessageW(p, EM_GETPASSWORDCHAR, 0, 0));
    // The user's click on the check does.
    ::SendMessageW(Wnd("show"), BM_CLICK, 0, 0);
    // The same property is written, but now while the click is being handled, and that is what
    // makes the difference.
    EXPECT_EQ("true", host.Global("pw.passwordVisible"));
    EXPECT_EQ(0, ::SendMessageW(p, EM_GETPASSWORDCHAR, 0, 0));
    // Hiding it again needs no click.
    host.RunLua("pw.passwordVisible = false");
    EXPECT_EQ("false", host.Global("pw.passwordVisible"));
    EXPECT_NE(0, ::SendMessageW(p, EM_GETPASSWORDCHAR, 0, 0));
}

TEST_F(ListTest, ComboSelectedItemData_IsTheChosenEntrysRecord)
{
    ListData data({L"English", L"Russian", L"German"});
    // Without a value attribute the choice is not bound, so the test is free to set it by message.
    CGuiItem* top = OpenBound(data, "<i id='c' class='combo' layout='none' items='Rows' oninit='cb = item'>"
                                    "<i class='columns'><i text='Name' value='Id'/></i></i>");
    ASSERT_TRUE(top);
    HWND c = Wnd("c");
    ::SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    // Index -1 takes the choice away, and a nil reads as an empty string here.
    EXPECT_EQ("", host.Global("cb.selectedItemData"));  // nil: nothing chosen
    ::SendMessageW(c, CB_SETCURSEL, 2, 0);
    EXPECT_EQ("German", host.Global("cb.selectedItemData.Name"));
    // The record itself: a write through it reaches the collection.
    host.RunLua("cb.selectedItemData.Name = 'Deutsch'");
    // Read from the record and not from the combo: the script was given the bag itself, not a copy
    // of it.
    EXPECT_EQ(L"Deutsch", RecordName(data.records[2].Get()));
}

TEST_F(ControlsTest, TextLinks_RunTheirOwnOnclickFromTheLayoutButNeverFromOutsideData)
{
    // Put into the host's table under the key that text='loc:Lic' names. The inner double quotes
    // make it a script string, like the literal texts in the layouts.
    host.loc["Lic"] = "\"Read the <a onclick='licence = (licence or 0) + 1'>licence</a> or the "
                      "<a onclick='notes = (notes or 0) + 1'>notes</a>.\"";
    // The same kind of markup, but held in a script variable. Its onclick would set pwned, which
    // makes it easy to see whether it was ever run.
    host.RunLua("clip = [[<a onclick='pwned = true'>click</a> me]]");
    CGuiItem* top = Open("<i id='t' class='text' layout='none' text='loc:Lic' onclick='itemClicks = 1'/>"
                         "<i id='c' class='check' layout='none' text='loc:Lic'/>"
                         "<i id='r' class='text' type='rich' layout='none' size.x='300' size.y='40' text='loc:Lic'/>"
                         "<i id='rout' class='text' type='rich' layout='none' size.x='300' size.y='40' text='clip'/>");
    ASSERT_TRUE(top);
    // A plain text's second link: its own script, once, after the notification.
    SendLinkClick(Wnd("t"), 1);
    // Still empty right after the click: the script is put off until the notification has
    // returned, so it has to be pumped for.
    EXPECT_EQ("", host.Global("notes"));
    ASSERT_TRUE(yxgt::PumpUntil([&] { return host.Global("notes") == "1"; }, 2000));
    // Index 1 is the second link, so the first link's counter must not move.
    EXPECT_EQ("", host.Global("licence"));
    EXPECT_EQ("", host.Global("itemClicks"));  // the link's script, not the item's
    // A check box's link child.
    SendLinkClick(CGuiCtl::GetLinkWindow(Cls("c")), 0);
    // The link is reported to the check box, its parent, and index 0 runs the first link's script.
    ASSERT_TRUE(yxgt::PumpUntil([&] { return host.Global("licence") == "1"; }, 2000));

    // A rich text: the plain text with the link ranges marked.
    HWND r = Wnd("r");
    // The tags are gone from the text. Positions below count in this plain text.
    EXPECT_EQ(L"Read the licence or the notes.", WndText(r));
    auto effectsAt = [](HWND rich, LONG from, LONG to) {
        // Reads the format by selecting the range first, as EM_GETCHARFORMAT with SCF_SELECTION
        // answers for the selection. The call therefore changes the control's selection.
        CHARRANGE range = {from, to};
        ::SendMessageW(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W cf = {};
        // The size tells the control which version of the structure it has been given.
        cf.cbSize = sizeof(cf);
        ::SendMessageW(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
        return cf.dwEffects;
    };
    // "Read the " is 9 characters long, so the 7 letters of "licence" are 9 to 16. After " or the
    // ", 8 more, "notes" is 24 to 29.
    EXPECT_NE(0u, effectsAt(r, 9, 16) & CFE_LINK);  // "licence"
    EXPECT_EQ(0u, effectsAt(r, 0, 4) & CFE_LINK);   // "Read"
    EXPECT_NE(0u, effectsAt(r, 24, 29) & CFE_LINK); // "notes"
    std::wstring shot = yxgt::SaveScreenshot(top->GetClass()->GetHwnd(), L"TextLinks_Rich");
    EXPECT_FALSE(shot.empty());
    // The control's link notification on the button's release runs the link.
    auto sendEnLink = [](HWND rich, UINT msg, LONG at) {
        // Builds the EN_LINK notification that the control would send for a mouse message over a
        // link, with the character range that names the link.
        ENLINK link = {};
        link.nmhdr.hwndFrom = rich;
        link.nmhdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(rich));
        link.nmhdr.code = EN_LINK;
        link.msg = msg;
        // A range of one character is enough, as it lies within the link's own range: 25 is inside
        // "notes".
        link.chrg.cpMin = at;
        link.chrg.cpMax = at + 1;
        ::SendMessageW(::GetParent(rich), WM_NOTIFY, link.nmhdr.idFrom, reinterpret_cast<LPARAM>(&link));
    };
    sendEnLink(r, WM_LBUTTONDOWN, 25);
    sendEnLink(r, WM_MOUSEMOVE, 25);
    yxgt::Pump(100);
    // The link answers to the release of the button, so a press and a move leave the counter where
    // it was.
    EXPECT_EQ("1", host.Global("notes"));  // not on the press
    sendEnLink(r, WM_LBUTTONUP, 25);
    ASSERT_TRUE(yxgt::PumpUntil([&] { return host.Global("notes") == "2"; }, 2000));
    EXPECT_EQ("1", host.Global("licence"));
    // A mouse click on the link's own characters: the control reports it
    // itself.
    POINTL at = {};
    ::SendMessageW(r, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), 11);  // in "licence"
    // EM_POSFROMCHAR gives the upper left corner of character 11. A few pixels right and down
    // bring the point into the letter.
    LPARAM point = MAKELPARAM(at.x + 2, at.y + 4);
    ::SendMessageW(r, WM_MOUSEMOVE, 0, point);
    ::SendMessageW(r, WM_LBUTTONDOWN, MK_LBUTTON, point);
    ::SendMessageW(r, WM_LBUTTONUP, 0, point);
    EXPECT_TRUE(yxgt::PumpUntil([&] { return host.Global("licence") == "2"; }, 5000));
    EXPECT_EQ("2", host.Global("notes"));

    // Outside data in a rich text: shown as it stands, no link, never compiled.
    HWND ro = Wnd("rout");
    // Markup from outside data is not taken apart, so the tags are part of the visible text.
    EXPECT_EQ(L"<a onclick='pwned = true'>click</a> me", WndText(ro));
    EXPECT_EQ(0u, effectsAt(ro, 0, 5) & CFE_LINK);
    // Even a link notification sent for such a text must find no link at that place and run
    // nothing.
    sendEnLink(ro, WM_LBUTTONUP, 2);
    yxgt::Pump(100);
    EXPECT_EQ("", host.Global("pwned"));
}

TEST_F(ListTest, ViewMode_FromTheLayoutAndTheScript)
{
    ListData data({L"Alpha", L"Beta"});
    // The view is given as a number in the layout; oninit keeps the item for the script's side of
    // the test.
    CGuiItem* top = OpenList(data, "view='3' oninit='lst = item'");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    EXPECT_EQ(static_cast<LRESULT>(LV_VIEW_LIST), ::SendMessageW(l, LVM_GETVIEW, 0, 0));
    // The script reads the same number that the layout gave.
    EXPECT_EQ("3", host.Global("lst.view"));
    host.RunLua("lst.view = 1");
    EXPECT_EQ(static_cast<LRESULT>(LV_VIEW_DETAILS), ::SendMessageW(l, LVM_GETVIEW, 0, 0));
    // Changing the view keeps the rows; they are not lost or added a second time.
    EXPECT_EQ(2, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ("false", host.Global("lst.groups"));  // Wine's list view has no group view
}

TEST_F(ListTest, CheckBoxes_WriteTheRecordsMemberAndAToggleOnASelectedRowTicksTheOtherSelectedOnes)
{
    ListData data({L"Alpha", L"Beta", L"Gamma", L"Delta"});
    // The check state is derived from Id: above 10 is ticked. Ticking stores 1 + 10 = 11,
    // unticking 0 + 10 = 10, so reading back gives the state that was written.
    CGuiItem* top = Open("<i id='l' class='list' layout='none' size.x='200' size.y='90' items='Rows' multiselect='1'>"
                         "<i class='columns'><i text='Name' check='if( vGet ) then return Id &gt; 10 and 1 or 0; end; Id = v + 10;'/>"
                         "</i></i>",
                         false);
    ASSERT_TRUE(top);
    top->SetData(data.Disp().Get());
    h.top->UpdatePass(true);
    HWND l = Wnd("l");
    LVITEMW it = {};
    it.stateMask = LVIS_SELECTED;
    it.state = LVIS_SELECTED;
    // Rows 0, 2 and 3 are selected and row 1 is left out, so a write to all rows could be told
    // from a write to the selection.
    for (int row : {0, 2, 3})
        ::SendMessageW(l, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    // The user ticks one of the three selected rows: the other two follow.
    it.stateMask = LVIS_STATEIMAGEMASK;
    // One message ticks row 2 alone. What happens to the other selected rows is the list's doing.
    it.state = INDEXTOSTATEIMAGEMASK(2);
    ::SendMessageW(l, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&it));
    auto idOf = [&](size_t i) {
        YxP<IYxDisp> d;
        data.records[i]->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(d.GetAddressOf()));
        YX_VAL v(YX_VALKIND_I32);
        d->Invoke(YxDispName("Id"), 1, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
        // The -1 marks a member that is missing or no longer an I32, a number that neither the
        // records nor the column's script produce.
        return v.GetKind() == YX_VALKIND_I32 ? v.data.i32 : -1;
    };
    // "Id = v + 10" wrote each selected record's member; the one not
    // selected is untouched.
    static const int32_t kIds[] = {11, 2, 11, 11};
    static const UINT kChecked[] = {1, 0, 1, 1};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(kIds[i], idOf(i)) << i;
        // The boxes have to agree with the records: the state image number less one is 1 for a
        // ticked row.
        EXPECT_EQ(kChecked[i], (static_cast<UINT>(::SendMessageW(l, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK)) >> 12) - 1)
            << i;
    }
}

TEST_F(ListTest, Groups_EachRowInTheFirstGroupWhoseTestHolds)
{
    ListData data({L"Alpha", L"Beta", L"Gamma", L"Delta"});
    // The attribute text ends the start tag itself and adds a groups element. Its last bracket is
    // left out on purpose, because OpenList adds one.
    CGuiItem* top = OpenList(data, "groups='1'><i class='groups'>"
                                   "<i text='\"Odd\"' value='Id % 2 == 1'/><i text='\"Small\"' value='Id &lt; 3'/></i");
    ASSERT_TRUE(top);
    std::vector<int> rows;
    std::vector<std::wstring> headers;
    ASSERT_TRUE(CGuiCtl::GetListGroups(Cls("l"), &rows, &headers));
    // Id 1 is odd and small: the first group holds it; 4 is in none.
    EXPECT_EQ((std::vector<int>{0, 1, 0, -1}), rows);
    // With the ids 1 to 4 the rows fall into groups 0, 1, 0 and -1: 3 is odd, while 2 is not odd
    // but below 3. The tests are tried in the order of these headers.
    EXPECT_EQ((std::vector<std::wstring>{L"Odd", L"Small"}), headers);
    EXPECT_EQ(4, ::SendMessageW(Wnd("l"), LVM_GETITEMCOUNT, 0, 0));
    // A row removed: the rows after it are grouped by their own records.
    data.rows->RemoveAt(0);
    h.top->UpdatePass(true);
    ASSERT_TRUE(CGuiCtl::GetListGroups(Cls("l"), &rows, &headers));
    // The ids left are 2, 3 and 4. Had the groups been kept by row number, the first row would
    // still be in group 0.
    EXPECT_EQ((std::vector<int>{1, 0, -1}), rows);
    // The window's own class is no list, and the query says so instead of filling the results.
    EXPECT_FALSE(CGuiCtl::GetListGroups(h.item()->GetClass(), &rows, &headers));
}

namespace {

// Makes a 16 by 16 bitmap of one colour, so that a single pixel is enough to recognise the picture
// on the screen.
YxP<IYxQuellixWinImage> SolidImage(COLORREF colour)
{
    HDC screen = ::GetDC(nullptr);
    HBITMAP bmp = ::CreateCompatibleBitmap(screen, 16, 16);
    HDC dc = ::CreateCompatibleDC(screen);
    // The bitmap that was in the context is kept and put back below, as a bitmap still selected
    // into a context cannot be used freely elsewhere.
    HGDIOBJ old = ::SelectObject(dc, bmp);
    RECT r = {0, 0, 16, 16};
    HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    YxP<IYxQuellixWinImage> image;
    // The bitmap is not deleted here, unlike the brush and the context: the image object goes on
    // using it.
    YxQuellixWrapImageHandle(1, bmp, SIZE{16, 16}, 0, image.GetAddressOf());
    return image;
}

void SetMember(IYxPrm* row, const char* name, IUnknown* obj)
{
    HRESULT hr = S_OK;
    YX_VAL* v = row->InsertAt(YX_PRM_POS_END, name, &hr);
    // The kind comes first, then the raw pointer, and then a reference for it. The assignment
    // alone does not count one, so without AddRef the member would rest on the caller's reference.
    v->ResetToKind(YX_VALKIND_UNK);
    v->data.unk = obj;
    obj->AddRef();
}

}  // namespace

// Rows "Red", "Blue", "Red again" with a red, a blue and the red picture
// again in "Icon", in a list of the attributes and columns given.
class ImageListTest : public ListTest
{
protected:
    CGuiItem* OpenRedBlueRed(const std::string& attrs, const std::string& columns)
    {
        YxP<IYxQuellixWinImage> red = SolidImage(RGB(220, 0, 0)), blue = SolidImage(RGB(0, 0, 220));
        // Null tells the test that a picture could not be made, in the same way as a window that
        // failed to open.
        if (!red || !blue)
            return nullptr;
        // The first and third records get the very same object, not two images that look alike.
        // The image list tests depend on it.
        SetMember(data.records[0].Get(), "Icon", red.Get());
        SetMember(data.records[1].Get(), "Icon", blue.Get());
        SetMember(data.records[2].Get(), "Icon", red.Get());
        return OpenBound(data, "<i id='l' class='list' layout='none' size.x='200' size.y='90' items='Rows' " + attrs +
                                   "><i class='columns'>" + columns + "</i></i>");
    }
    // A member of the fixture, so it is there before the window is opened and tests can still
    // reach its records afterwards.
    ListData data{{L"Red", L"Blue", L"Red again"}};
};

TEST_F(ImageListTest, RowImages_GoIntoTheListsImageListsOnceEach)
{
    CGuiItem* top = OpenRedBlueRed("", "<i text='Name' image='Icon'/>");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    HIMAGELIST small = reinterpret_cast<HIMAGELIST>(::SendMessageW(l, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    ASSERT_TRUE(small);
    EXPECT_EQ(2, ::ImageList_GetImageCount(small));  // the same image twice is added once
    // Asks the control for the image number of a row, which is an index into its image list.
    auto imageOf = [&](int row) {
        LVITEMW it = {};
        it.mask = LVIF_IMAGE;
        it.iItem = row;
        ::SendMessageW(l, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        return it.iImage;
    };
    // Red is met first and gets 0, blue gets 1, and the third row uses red's 0 again.
    EXPECT_EQ(0, imageOf(0));
    EXPECT_EQ(1, imageOf(1));
    EXPECT_EQ(0, imageOf(2));
    // The list's pixels: the red image drawn for the first row.
    yxgt::Pump(100);
    std::wstring shot = yxgt::SaveScreenshot(l, L"ListRowImages");
    EXPECT_FALSE(shot.empty());
}

TEST_F(ListTest, ComboEntryWithAnEmptyValue_IsChosenByAnEmptyBinding)
{
    // The collection is a plain script table here, not an array object, and its first entry has an
    // empty text as its value.
    host.RunLua("langs = {{Code = '', Name = '(not detected)'}, {Code = 'en', Name = 'English'}}; lang = ''");
    CGuiItem* top = Open("<i id='c' class='combo' layout='none' items='langs'"
                         " value='if vGet then return lang end; lang = v'>"
                         "<i class='columns'><i text='Name' value='Code'/></i></i>");
    ASSERT_TRUE(top);
    HWND c = Wnd("c");
    ASSERT_EQ(2, ::SendMessageW(c, CB_GETCOUNT, 0, 0));
    // An empty value is a value like any other: it is compared with the entries and finds the
    // first, instead of counting as nothing chosen.
    EXPECT_EQ(0, ::SendMessageW(c, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(L"(not detected)", WndText(c));
    // Opening the window does not write anything else into the binding.
    EXPECT_EQ("", host.Global("lang"));
    // A value no entry has leaves the combo without a choice and the binding
    // with what the combo shows.
    host.RunLua("lang = 'xx'");
    h.top->UpdatePass(true);
    EXPECT_EQ(0, ::SendMessageW(c, CB_GETCURSEL, 0, 0));
}

// A list whose only child is its column description, with a weight, in a
// window wider than its minimum: it fills its cell; a single column with
// neither a name nor a width shows no header and needs no scroll bar.
TEST_F(ListTest, WeightedListAndPane_FillTheirCellsAndAHeaderlessColumnShowsNoHeader)
{
    // The item named wide forces the window to a width of 400, well above the minimum of 120 that
    // the list asks for, so the weights have something to share out.
    ListData data({L"Alpha", L"Beta"});
    CGuiItem* top =
        OpenBound(data, "<i id='wide' layout='none' size.x='400' size.y='4'/>"
                        "<i id='l' class='list' size.min.x='120' size.min.y='80' scale.x='1' scale.y='1' items='Rows'>"
                        "<i class='columns'><i text='Name'/></i></i>"
                        "<i id='g' layout='grid' scale.x='1'>"
                        "<i id='e' class='edit' type='ml' layout='none' size.min.x='100' size.min.y='40'"
                        " scale.x='1' scale.y='1'/></i>");
    ASSERT_TRUE(top);
    h.top->UpdatePass(true);
    HWND l = Wnd("l");
    ASSERT_EQ(2, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    // The layout's size and, below, the native window's width are both compared with 400, so an
    // item that is stretched without its window following would be noticed.
    EXPECT_EQ(400, h.item()->ResolvePath("l")->size.cx);
    EXPECT_EQ(400, h.item()->ResolvePath("e")->size.cx);
    RECT r = {};
    ::GetWindowRect(l, &r);
    EXPECT_EQ(400, r.right - r.left);
    EXPECT_TRUE(Style(l) & LVS_NOCOLUMNHEADER);
    HWND header = reinterpret_cast<HWND>(::SendMessageW(l, LVM_GETHEADER, 0, 0));
    EXPECT_FALSE(header && ::IsWindowVisible(header));
    // The column fits the list and two rows fit its height, so no scroll bar may take room from
    // them.
    EXPECT_FALSE(Style(l) & WS_VSCROLL);
    yxgt::SaveScreenshot(::GetAncestor(l, GA_ROOT), L"Controls_WeightedListAndPane");
}

TEST_F(ListTest, Combo_EvaluatesItsEntriesAgainOnlyWhenTheCollectionChanges)
{
    // countedName returns its argument unchanged and counts the calls, which makes each evaluation
    // of an entry's text visible.
    host.RunLua("lang = 2; texts = 0; function countedName(n) texts = texts + 1; return n end");
    ListData data({L"English", L"Russian", L"German"});
    CGuiItem* top = OpenBound(data, "<i id='c' class='combo' layout='none' items='Rows' value='lang'>"
                                    "<i class='columns'><i text='countedName(Name)' value='Id'/></i></i>");
    ASSERT_TRUE(top);
    HWND c = Wnd("c");
    ASSERT_EQ(3, ::SendMessageW(c, CB_GETCOUNT, 0, 0));
    // One call for each of the three entries: opening the window does not evaluate them twice.
    EXPECT_EQ("3", host.Global("texts"));
    EXPECT_EQ(1, ::SendMessageW(c, CB_GETCURSEL, 0, 0));
    // Updates over the same records evaluate no entry again.
    for (int i = 0; i < 4; ++i)
        h.top->UpdatePass(true);
    EXPECT_EQ("3", host.Global("texts"));
    // The bound value still chooses its entry, and the user's pick still binds.
    host.RunLua("lang = 3");
    h.top->UpdatePass(true);
    // The value alone has changed, so the choice moves to index 2 while the count, checked below,
    // stays at 3.
    EXPECT_EQ(2, ::SendMessageW(c, CB_GETCURSEL, 0, 0));
    ::SendMessageW(c, CB_SETCURSEL, 0, 0);
    ::SendMessageW(::GetParent(c), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(c), CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
    EXPECT_EQ("1", host.Global("lang"));
    EXPECT_EQ("3", host.Global("texts"));
    // A record replaced in place: the entries are evaluated again.
    data.records.push_back(MakeRow(L"French", 7));
    SetRow(data.rows.Get(), 1, data.records.back().Get());
    host.RunLua("lang = 7");
    h.top->UpdatePass(true);
    // One record was replaced, yet all three entries are evaluated again: 3 + 3 = 6. The number of
    // rows is the same as before, so it cannot be what gives the change away.
    EXPECT_EQ("6", host.Global("texts"));
    wchar_t text[32] = {};
    ::SendMessageW(c, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(L"French", text);
    // The new record has Id 7, so the value set just before the update finds it at index 1 in the
    // same pass.
    EXPECT_EQ(1, ::SendMessageW(c, CB_GETCURSEL, 0, 0));
    YX_VAL value(YX_VALKIND_I32);
    ASSERT_EQ(S_OK, Cls("c")->GetValue(&value));
    EXPECT_EQ(7, value.data.i32);
}

namespace {

// The screen's colour at a point of a window's client area.
COLORREF ScreenPixel(HWND wnd, POINT pt)
{
    ::ClientToScreen(wnd, &pt);
    // The null window stands for the whole screen. The pixel is what the user would see there, so
    // a window lying on top would change the result.
    HDC screen = ::GetDC(nullptr);
    COLORREF c = ::GetPixel(screen, pt.x, pt.y);
    ::ReleaseDC(nullptr, screen);
    return c;
}

// The item's centre in the client area of the nearest window at or above `host`.
POINT CentreIn(CGuiItem* item, CGuiItem* host)
{
    // Starts from the middle of the item in its own coordinates: a picture of 16 by 16 gives 8, 8.
    POINT pt = {item->size.cx / 2, item->size.cy / 2};
    // Adds the positions on the way up and stops before adding that of host, because the sum is to
    // be relative to host's own client area. With a host that is not above the item, the walk ends
    // at the top.
    for (CGuiItem* i = item; i && i != host; i = i->GetParent())
    {
        pt.x += i->pos.x;
        pt.y += i->pos.y;
    }
    return pt;
}

}  // namespace

TEST_F(ListTest, ImageItems_AreDrawnInTheWindowAndInsideATabPage)
{
    // Holds the foreground for this test while colours are read from the screen.
    yxgt::ForegroundTurn turn;
    ListData data({L"x"});
    YxP<IYxQuellixWinImage> red = SolidImage(RGB(220, 0, 0)), blue = SolidImage(RGB(0, 0, 220));
    ASSERT_TRUE(red && blue);
    // The pictures are members of the window's data and not of a row, so the image attributes find
    // them by name from the window's scope.
    SetMember(data.root.Get(), "Red", red.Get());
    SetMember(data.root.Get(), "Blue", blue.Get());
    CGuiItem* top =
        OpenBound(data, "<i id='outer' class='image' layout='none' size.x='16' size.y='16' image='Blue'/>"
                        "<i id='t' class='tab' size.x='220' size.y='90'>"
                        "<i id='p' layout='grid' arrange='h' text='\"Page\"'>"
                        "<i id='c' class='check' layout='none' text='\"Beside\"'/>"
                        "<i id='pic' class='image' layout='none' size.x='16' size.y='16' image='Red'/></i></i>");
    ASSERT_TRUE(top);
    EXPECT_STREQ("CItemClass_Image", CGuiControlKindName(Cls("t.p.pic")));
    HWND wnd = top->GetClass()->GetHwnd();
    ::SetForegroundWindow(wnd);
    ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Lets the redraw be finished before pixels are read.
    yxgt::Pump(200);
    CGuiItem* tabItem = top->ResolvePath("t");
    struct
    {
        const char* path;
        // An image item is drawn by the nearest window around it. For the one on the page that is
        // the tab control, so the point has to be measured from there.
        HWND paints;
        CGuiItem* host;
        COLORREF colour;
    } cases[] = {{"outer", wnd, top, RGB(0, 0, 220)}, {"t.p.pic", Wnd("t"), tabItem, RGB(220, 0, 0)}};
    for (const auto& c : cases)
    {
        CGuiItem* item = top->ResolvePath(c.path);
        ASSERT_TRUE(item) << c.path;
        // The sample is the middle of a picture of one colour, so scaling or a slight shift does
        // not disturb it, but a picture that is not drawn does.
        EXPECT_EQ(c.colour, ScreenPixel(c.paints, CentreIn(item, c.host))) << c.path;
    }
    std::wstring shot = yxgt::SaveScreenshot(wnd, L"Controls_ImageItems");
    EXPECT_FALSE(shot.empty());
}

namespace {

// A picture of an icon group: hands out its icons by variant id and
// remembers the ids it was asked for.
class FakeIconGroup final : public IYxImage
{
public:
    FakeIconGroup()
    {
        // Two sizes under two names, so that the test can tell which variant went where by
        // comparing handles.
        m_icons["sml"] = MakeIcon(16);
        m_icons["std"] = MakeIcon(32);
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        // A request for another interface leaves the null written above and takes no reference.
        if (riid != IID_IUnknown && riid != __uuidof(IYxImage))
            return E_NOINTERFACE;
        *out = static_cast<IYxImage*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is copied first, because the object may be gone when the value is returned.
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetImage(IYxQuellixWinImage** out, const char* variantId) override
    {
        *out = nullptr;
        // Noted before the lookup, so that a request for a variant that does not exist is recorded
        // too. A null name is kept as an empty string.
        asked.push_back(variantId ? variantId : "");
        auto it = m_icons.find(asked.back());
        // An unknown variant is no error: the caller gets S_FALSE and a null image.
        if (it == m_icons.end())
            return S_FALSE;
        *out = it->second.Get();
        (*out)->AddRef();
        return S_OK;
    }
    // Gives null for an id without an image. The lookup with square brackets adds an empty entry
    // for such an id, so the test calls this after the engine has made its requests.
    HICON Icon(const char* id) { return m_icons[id] ? m_icons[id]->GetIcon() : nullptr; }
    // The requests in the order they came; the test compares the whole sequence.
    std::vector<std::string> asked;

private:
    static YxP<IYxQuellixWinImage> MakeIcon(int size)
    {
        HDC screen = ::GetDC(nullptr);
        HBITMAP colour = ::CreateCompatibleBitmap(screen, size, size);
        HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
        ::ReleaseDC(nullptr, screen);
        // TRUE asks for an icon, not a cursor, and the hot spot fields are then ignored.
        // CreateIconIndirect copies both bitmaps, so they are deleted right after it.
        ICONINFO info = {TRUE, 0, 0, mask, colour};
        HICON icon = ::CreateIconIndirect(&info);
        ::DeleteObject(colour);
        ::DeleteObject(mask);
        YxP<IYxQuellixWinImage> image;
        YxQuellixWrapImageHandle(0, icon, SIZE{size, size}, 0, image.GetAddressOf());
        return image;
    }
    std::map<std::string, YxP<IYxQuellixWinImage>> m_icons;
    // Begins at 1 for whoever creates the object. The test hands that first reference to a smart
    // pointer without adding another.
    ULONG m_refs = 1;
};

}  // namespace

TEST_F(ControlsTest, WindowIcons_AreTheGroupsVariantsNamedByTheIconAttributes)
{
    // The script side may let the group go after the test: counted references.
    YxP<FakeIconGroup> held(new FakeIconGroup, false);
    FakeIconGroup& group = *held.Get();
    ListData data({L"x"});
    SetMember(data.root.Get(), "Icons", held.Get());
    // The layout is written out here because the window element itself needs the image and icon
    // attributes, which Open does not offer.
    ASSERT_TRUE(host.AddLayout("<l><i eid='W' class='window' text='\"Icons\"' image='Icons'"
                               " icon.standart='std' icon.small='sml'/></l>"));
    HRESULT hr = E_FAIL;
    h.top = host.LoadTop("W", &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(h.top);
    engine.loop.RegisterTop(h.top);
    // As in OpenBound, the data has to be there before the first pass, since the group is looked
    // up in it.
    h.item()->SetData(data.Disp().Get());
    h.top->UpdatePass(true);
    HWND wnd = h.item()->GetClass()->GetHwnd();
    ASSERT_TRUE(wnd);
    // One request for each attribute and no repeats, the standard icon before the small one.
    EXPECT_EQ((std::vector<std::string>{"std", "sml"}), group.asked);
    // Two null handles would compare equal to a window without icons, so the group's own handles
    // are checked first.
    ASSERT_TRUE(group.Icon("std") && group.Icon("sml"));
    // The window must use the handles that the group gave out. The standard icon answers as the
    // big one, the small icon as the small one.
    EXPECT_EQ(reinterpret_cast<LRESULT>(group.Icon("std")), ::SendMessageW(wnd, WM_GETICON, ICON_BIG, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(group.Icon("sml")), ::SendMessageW(wnd, WM_GETICON, ICON_SMALL, 0));
}

TEST_F(ControlsTest, RichText_FormatRangesChangeSizeAndWeightOfTheirText)
{
    // Three layers of quoting: the entities are read by the XML parser, the single quotes and the
    // line break escape by the script, and the fmt elements that result by the rich text.
    CGuiItem* top = Open("<i id='r' class='text' type='rich' layout='none' text=\"'&lt;fmt font.size=&quot;+2&quot; "
                         "font.bold=&quot;yes&quot;&gt;Big&lt;/fmt&gt;\\nplain &lt;fmt font.size=&quot;-1&quot;&gt;"
                         "small&lt;/fmt&gt;'\"/>");
    ASSERT_TRUE(top);
    HWND r = Wnd("r");
    ASSERT_TRUE(r);
    auto formatAt = [&](LONG from, LONG to) {
        // The range is selected before its format is read, as the control answers for the current
        // selection.
        CHARRANGE range = {from, to};
        ::SendMessageW(r, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W cf = {};
        cf.cbSize = sizeof(cf);
        ::SendMessageW(r, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
        return cf;
    };
    // "Big" 0-3, line break, "plain " 4-10, "small" 10-15.
    CHARFORMAT2W big = formatAt(0, 3), plain = formatAt(4, 9), small = formatAt(10, 15);
    EXPECT_TRUE(big.dwEffects & CFE_BOLD);
    EXPECT_FALSE(plain.dwEffects & CFE_BOLD);
    EXPECT_FALSE(small.dwEffects & CFE_BOLD);
    // Two points larger, one smaller (in twips), to the whole pixel.
    EXPECT_NEAR(plain.yHeight + 40, big.yHeight, 10) << plain.yHeight;
    // yHeight is in twips, 20 to the point, so two points more are 40 and one less is 20. Sizes
    // fall on whole pixels, which are 15 twips at 96 dpi, and the tolerance of 10 takes up that
    // rounding.
    EXPECT_NEAR(plain.yHeight - 20, small.yHeight, 10);
    // Measured: two lines, the first as tall as its larger font.
    CGuiItem* item = top->ResolvePath("r");
    // Dividing by 15 turns twips into pixels at 96 dpi. The limits are wide because line spacing
    // comes on top of the font height.
    EXPECT_GT(item->size.cy, 2 * plain.yHeight / 15);  // more than two plain lines (twips to pixels)
    EXPECT_LT(item->size.cy, 6 * plain.yHeight / 15);
    EXPECT_GT(item->size.cx, 20);
    EXPECT_LT(item->size.cx, 400);
    std::wstring shot = yxgt::SaveScreenshot(top->GetClass()->GetHwnd(), L"Controls_RichTextFormats");
    EXPECT_FALSE(shot.empty());
}

// The measured size of a rich text is kept between arrangements: a new text
// is measured again, wider and taller as it grows, back again as it shrinks.
TEST_F(ControlsTest, RichText_NewTextIsMeasuredAgain)
{
    CGuiItem* top = Open("<i id='r' class='text' type='rich' layout='none'/>");
    ASSERT_TRUE(top);
    CGuiItem* item = top->ResolvePath("r");
    ASSERT_TRUE(item && item->GetClass());
    auto sizeWith = [&](const wchar_t* text) {
        // Three steps that belong together: the new text, the mark that the layout is out of date,
        // and the pass that measures and arranges again.
        item->GetClass()->SetText(text);
        item->InvalidateLayout();
        h.top->UpdatePass(true);
        return item->size;
    };
    SIZE shortText = sizeWith(L"Short");
    SIZE longText = sizeWith(L"A much longer text than the first one");
    SIZE twoLines = sizeWith(L"A much longer text than the first one\nand a second line");
    // The first text once more. If its size were not equal to the first measurement, something of
    // the longer texts would have been kept.
    SIZE again = sizeWith(L"Short");
    EXPECT_GT(longText.cx, shortText.cx + 50);
    // Still one line, so a longer text may add width but no height.
    EXPECT_EQ(shortText.cy, longText.cy);
    EXPECT_GT(twoLines.cy, longText.cy);
    EXPECT_EQ(shortText.cx, again.cx);
    EXPECT_EQ(shortText.cy, again.cy);
    std::wstring shot = yxgt::SaveScreenshot(top->GetClass()->GetHwnd(), L"Controls_RichTextRemeasured");
    EXPECT_FALSE(shot.empty());
}

// --- the native list adapters: trees, headers, columns, groups, combos ----------

namespace {

// Rows Alpha (1) and Beta (2); Alpha's member Kids holds A1 (11) and A2 (12).
struct TreeData : ListData
{
    // The second level, kept apart from rows so that a test can see which of the two collections
    // grew.
    YxP<IYxArr> kids;
    TreeData() : ListData({L"Alpha", L"Beta"})
    {
        YxArrCreate(YX_VALKIND_DISP, nullptr, 2, kids.GetAddressOf());
        // The children are appended to the same vector, so records holds Alpha, Beta, A1 and A2 in
        // that order and records[2] is A1.
        records.push_back(MakeRow(L"A1", 11));
        SetRow(kids.Get(), 0, records.back().Get());
        records.push_back(MakeRow(L"A2", 12));
        SetRow(kids.Get(), 1, records.back().Get());
        HRESULT hr = S_OK;
        records[0]->InsertAt(YX_PRM_POS_END, "Kids", &hr)->SetArr(kids.Get());
    }
};

// The texts of a node's children (the root level for null).
std::vector<std::wstring> NodeTexts(HWND tree, HTREEITEM parent)
{
    // Walks one level by siblings and does not go down, so the result is the order of that level
    // alone.
    std::vector<std::wstring> out;
    for (HTREEITEM n = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree); n;
         n = TreeView_GetNextSibling(tree, n))
        out.push_back(NodeText(tree, n));
    return out;
}

UINT NodeStateImage(HWND tree, HTREEITEM n)
{
    // The mask is applied to the answer as well, which removes other state bits before the image
    // number is shifted down.
    return (static_cast<UINT>(::SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(n),
                                             TVIS_STATEIMAGEMASK)) &
            TVIS_STATEIMAGEMASK) >> 12;
}

std::vector<int> SelectedRows(HWND list)
{
    // Each row found is where the next search starts. The message returns -1 after the last one,
    // and that ends the loop.
    std::vector<int> out;
    for (int i = -1; (i = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i),
                                                            LVNI_SELECTED))) >= 0;)
        out.push_back(i);
    return out;
}

void SelectRows(HWND list, std::initializer_list<int> rows)
{
    // Adds to what is selected and clears nothing. In a list with single selection the control
    // itself keeps just the last row.
    LVITEMW it = {};
    it.stateMask = LVIS_SELECTED;
    it.state = LVIS_SELECTED;
    for (int r : rows)
        ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&it));
}

// Layout widths are meant for 96 dpi. At 144 dpi a width of 120 becomes 120 * 144 / 96 = 180.
int ScaledWidth(int width)
{
    HDC dc = ::GetDC(nullptr);
    int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
    ::ReleaseDC(nullptr, dc);
    return ::MulDiv(width, dpi, 96);
}

}  // namespace

TEST_F(ListTest, TreeMembers_WorkOnTheLevelOfTheSelectedNode)
{
    TreeData data;
    // The column's text can be written as well as read, which the label edit near the end of the
    // test needs.
    CGuiItem* top = Open("<i id='t' class='tree' layout='none' size.x='200' size.y='140' items='Rows' itemChildren='Kids'"
                         " editlabels='1' oninit='tr = item'>"
                         "<i class='columns'><i text='if( vGet ) then return Name; end; Name = v;' value='Id'/></i></i>",
                         false);
    ASSERT_TRUE(top);
    top->SetData(data.Disp().Get());
    h.top->UpdatePass(true);
    HWND t = Wnd("t");
    HTREEITEM alpha = TreeView_GetRoot(t);
    ASSERT_TRUE(alpha);

    // Traversal: item 0 gives the first node; the first child of a node.
    EXPECT_EQ("true", host.Global("tr.GetNextItem(0, false) == tr.GetNextItem(0, true)"));
    // With false the call gives the next node on the same level, with true the first child. From
    // item 0 both lead to the first root.
    host.RunLua("root = tr.GetNextItem(0, false) a1 = tr.GetNextItem(root, true)");
    // A tree's handles are its native node handles turned into numbers, not counts from 1 as in a
    // list.
    EXPECT_EQ(std::to_string(reinterpret_cast<uintptr_t>(alpha)), host.Global("root"));
    EXPECT_EQ("true", host.Global("tr.SetSelectedItem(a1)"));
    EXPECT_EQ(L"A1", NodeText(t, TreeView_GetSelection(t)));
    EXPECT_EQ("A1", host.Global("tr.selectedItemData.Name"));
    EXPECT_EQ("true", host.Global("tr.GetNextSelectedItem(0) == a1"));
    // One node at most is selected in a tree, so the search after it finds none.
    EXPECT_EQ("0", host.Global("tr.GetNextSelectedItem(a1)"));

    // A child selected: the new record joins its level, after it.
    host.RunLua("nb = tr.AddItem({Name = 'A1b', Id = 13})");
    // The record went to Alpha's Kids and not to Rows, because the selected node A1 belongs to
    // that level.
    EXPECT_EQ(3u, data.kids->GetCount());
    EXPECT_EQ((std::vector<std::wstring>{L"A1", L"A1b", L"A2"}), NodeTexts(t, alpha));
    // The new node is selected and AddItem returned its handle. The level is filled again by
    // adding, so handles of the moved nodes should be asked for anew.
    EXPECT_EQ("true", host.Global("tr.GetNextSelectedItem(0) == nb"));
    EXPECT_EQ("A1b", host.Global("tr.selectedItemData.Name"));
    // Moved within its level, clamped at the first place; then deleted.
    host.RunLua("tr.MoveSelectedItem(-5)");
    // A1b stands at place 1. A move by -5 stops at 0, and A1 goes down by one.
    EXPECT_EQ((std::vector<std::wstring>{L"A1b", L"A1", L"A2"}), NodeTexts(t, alpha));
    EXPECT_EQ(L"A1b", NodeText(t, TreeView_GetSelection(t)));
    EXPECT_EQ("true", host.Global("tr.DeleteSelectedItems()"));
    EXPECT_EQ((std::vector<std::wstring>{L"A1", L"A2"}), NodeTexts(t, alpha));
    EXPECT_EQ(2u, data.kids->GetCount());
    // A root node selected: the root collection grows.
    host.RunLua("tr.SetSelectedItem(tr.GetNextItem(root, false)) tr.AddItem({Name = 'Gamma', Id = 3})");
    // The node after root is Beta. With a root node selected, the new record goes into Rows and
    // stands after it.
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"Beta", L"Gamma"}), NodeTexts(t, nullptr));
    EXPECT_EQ(3u, data.rows->GetCount());

    // A tree has no views, groups or script-started label edits.
    EXPECT_EQ("4294967295", host.Global("tr.view"));
    EXPECT_EQ("false", host.Global("tr.groups"));
    // The user's label edit lands in the node's record.
    ::SetFocus(t);
    // Edits Alpha's first child, which is A1 again after A1b has been deleted.
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(t, TVM_EDITLABELW, 0,
                                                      reinterpret_cast<LPARAM>(TreeView_GetChild(t, alpha))));
    ASSERT_TRUE(edit);
    ::SetWindowTextW(edit, L"Renamed");
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    yxgt::Pump(100);
    // records[2] is A1's bag, so the text typed on the second level reached the record behind that
    // node.
    EXPECT_EQ(L"Renamed", RecordName(data.records[2].Get()));
    EXPECT_EQ(L"Renamed", NodeText(t, TreeView_GetChild(t, TreeView_GetRoot(t))));

    EXPECT_EQ("true", host.Global("tr.DeleteAllItems()"));
    EXPECT_EQ(0u, static_cast<UINT>(::SendMessageW(t, TVM_GETCOUNT, 0, 0)));
    // Deleting all items empties the root collection and not only the native tree.
    EXPECT_EQ(0u, data.rows->GetCount());
}

TEST_F(ListTest, TreeCheckBoxes_HaveAThirdStateDrawnAfterTheControlsOwn)
{
    ListData data({L"Unchecked", L"Checked", L"Third"});
    // The ids 1, 2 and 3 give the check values 0, 1 and 2, one node for each state.
    CGuiItem* top = Open("<i id='t' class='tree' layout='none' size.x='200' size.y='80' items='Rows'>"
                         "<i class='columns'><i text='Name' check='if( vGet ) then return Id - 1; end'/></i></i>",
                         false);
    ASSERT_TRUE(top);
    top->SetData(data.Disp().Get());
    h.top->UpdatePass(true);
    HWND t = Wnd("t");
    EXPECT_NE(0u, Style(t) & TVS_CHECKBOXES);
    HIMAGELIST states = reinterpret_cast<HIMAGELIST>(::SendMessageW(t, TVM_GETIMAGELIST, TVSIL_STATE, 0));
    ASSERT_TRUE(states);
    // The control's blank, unchecked and checked images, then the third state.
    EXPECT_EQ(4, ::ImageList_GetImageCount(states));
    // Image 0 stands for no box, so a check value of 0, 1 or 2 shows as image 1, 2 or 3.
    std::vector<UINT> got;
    for (HTREEITEM n = TreeView_GetRoot(t); n; n = TreeView_GetNextSibling(t, n))
        got.push_back(NodeStateImage(t, n));
    EXPECT_EQ((std::vector<UINT>{1, 2, 3}), got);
    // Updates keep the one third-state image.
    h.top->UpdatePass(true);
    // If each update added its picture again, the count would grow with every pass.
    EXPECT_EQ(4, ::ImageList_GetImageCount(states));
    yxgt::Pump(100);
    EXPECT_FALSE(yxgt::SaveScreenshot(t, L"Controls_TreeCheckStates").empty());
}

TEST_F(ListTest, HeaderSetup_FollowsTheColumnsDragSortAndHeaderRule)
{
    // One list is built for each row of the table. Drag and sort are taken from the columns
    // element. The header goes away just for a single column with neither a name nor a width; the
    // third case has a width and keeps it.
    static const struct
    {
        const char* columns;
        int dragDrop;  // LVS_EX_HEADERDRAGDROP; -1: not looked at
        int buttons;   // HDS_BUTTONS
        bool hidden;   // HDS_HIDDEN and LVS_NOCOLUMNHEADER
    } cases[] = {
        {"<i class='columns' drag='1' sort='1'><i text='Name' name='\"N\"'/><i text='Name'/></i>", 1, 1, false},
        {"<i class='columns'><i text='Name' name='\"N\"'/><i text='Name'/></i>", 0, 0, false},
        {"<i class='columns' sort='1'><i text='Name' size.x='50'/></i>", 0, 1, false},
        {"<i class='columns' drag='1'><i text='Name'/></i>", 1, 0, true},
        {"", 1, -1, false},  // no columns item: the control's own header stays
    };
    // The lists get the ids l0, l1 and so on, from which the loop below finds the list for each
    // case.
    std::string lists;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        lists += "<i id='l" + std::to_string(i) + "' class='list' layout='none' size.x='200' size.y='60' items='Rows'>" +
                 cases[i].columns + "</i>";
    ListData data({L"Alpha"});
    CGuiItem* top = OpenBound(data, lists);
    ASSERT_TRUE(top);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.columns);
        HWND l = Wnd(("l" + std::to_string(i)).c_str());
        HWND header = reinterpret_cast<HWND>(::SendMessageW(l, LVM_GETHEADER, 0, 0));
        ASSERT_TRUE(header);
        DWORD lvex = static_cast<DWORD>(::SendMessageW(l, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
        // A value of -1 leaves the property out of the check.
        if (c.dragDrop >= 0)
        {
            EXPECT_EQ(c.dragDrop != 0, (lvex & LVS_EX_HEADERDRAGDROP) != 0);
        }
        if (c.buttons >= 0)
        {
            EXPECT_EQ(c.buttons != 0, (Style(header) & HDS_BUTTONS) != 0);
        }
        EXPECT_EQ(c.hidden, (Style(header) & HDS_HIDDEN) != 0);
        // The hidden header shows in two places, the header's own style and the list's, and both
        // have to agree.
        EXPECT_EQ(c.hidden, (Style(l) & LVS_NOCOLUMNHEADER) != 0);
        // The row is there in every case, also in the list that describes no columns.
        EXPECT_EQ(1, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    }
}

TEST_F(ListTest, ColumnWidth_TheUsersStaysAcrossRebuildsAndANewColumnTakesTheLayouts)
{
    ListData data({L"Alpha", L"Beta"});
    CGuiItem* top = OpenList(data, "");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    // On the first fill both columns have the width of the layout, scaled to the screen.
    EXPECT_EQ(ScaledWidth(120), ::SendMessageW(l, LVM_GETCOLUMNWIDTH, 0, 0));
    EXPECT_EQ(ScaledWidth(60), ::SendMessageW(l, LVM_GETCOLUMNWIDTH, 1, 0));
    // The user drags the first column's edge; the data changes and the
    // rows are rebuilt: the dragged width stays.
    ::SendMessageW(l, LVM_SETCOLUMNWIDTH, 0, 77);
    data.rows->RemoveAt(0);
    h.top->UpdatePass(true);
    h.top->UpdatePass(true);
    ASSERT_EQ(1, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    // Beta in the first place proves that the rows were really filled again. Without that, an
    // unchanged width would say nothing.
    EXPECT_EQ(L"Beta", RowText(l, 0, 0));
    EXPECT_EQ(77, ::SendMessageW(l, LVM_GETCOLUMNWIDTH, 0, 0));
    // The column that was not dragged still has the width of the layout.
    EXPECT_EQ(ScaledWidth(60), ::SendMessageW(l, LVM_GETCOLUMNWIDTH, 1, 0));
}

TEST_F(ListTest, Selection_OneRowSelectedByTheScriptIsTheOnlyOne)
{
    // The same steps are run on a list with multiple selection and on one without, since the
    // native control clears old selections by itself only in the second.
    static const struct
    {
        const char* id;
        const char* attrs;
    } cases[] = {{"multi", "multiselect='1'"}, {"single", ""}};
    std::string lists;
    for (const auto& c : cases)
        lists += std::string("<i id='") + c.id + "' class='list' layout='none' size.x='200' size.y='80' items='Rows' " +
                 c.attrs + " oninit='" + c.id + " = item'>" + kListColumns + "</i>";
    ListData data({L"Alpha", L"Beta", L"Gamma"});
    CGuiItem* top = OpenBound(data, lists);
    ASSERT_TRUE(top);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        HWND l = Wnd(c.id);
        std::string lst = c.id;
        // Two rows in the first list; in the second only the last one stays selected.
        SelectRows(l, {0, 2});
        EXPECT_EQ("true", host.Global((lst + ".SetSelectedItem(2)").c_str()));
        // Handle 2 is row index 1. In the first list the rows 0 and 2 must have been cleared for
        // this to hold.
        EXPECT_EQ((std::vector<int>{1}), SelectedRows(l));
        EXPECT_EQ("2", host.Global((lst + ".GetNextSelectedItem(0)").c_str()));
        EXPECT_EQ("0", host.Global((lst + ".GetNextSelectedItem(2)").c_str()));
        // Handle 9 does not exist. The answer is false, and the selection that was there is not
        // cleared on the way.
        EXPECT_EQ("false", host.Global((lst + ".SetSelectedItem(9)").c_str()));
        EXPECT_EQ((std::vector<int>{1}), SelectedRows(l));
    }
}

TEST_F(ImageListTest, VirtualList_GivesTheFirstColumnsImageWithItsText)
{
    // A virtual list keeps neither texts nor images, so both have to be given at each request, the
    // image for the first column only.
    CGuiItem* top = OpenRedBlueRed("virtual='1'", "<i text='Name' image='Icon' name='\"Name\"'/><i text='\"#\" .. Id'/>");
    ASSERT_TRUE(top);
    HWND l = Wnd("l");
    ASSERT_EQ(3, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
    auto imageOf = [&](int row, int col) {
        LVITEMW it = {};
        it.mask = LVIF_IMAGE;
        it.iItem = row;
        it.iSubItem = col;
        // A number that neither the image list nor the control uses, so an answer that was never
        // filled in would not pass for image 0.
        it.iImage = -7;
        ::SendMessageW(l, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        return it.iImage;
    };
    EXPECT_EQ(0, imageOf(0, 0));
    EXPECT_EQ(1, imageOf(1, 0));
    EXPECT_EQ(0, imageOf(2, 0));
    EXPECT_EQ(L"#2", RowText(l, 1, 1));
    // Written with the limit first: the image number must be below 0, meaning none.
    EXPECT_GT(0, imageOf(1, 1));  // only the first column has an image
    yxgt::Pump(100);
    HIMAGELIST small = reinterpret_cast<HIMAGELIST>(::SendMessageW(l, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    ASSERT_TRUE(small);
    // Requests for the same picture reuse its place; red is still stored once.
    EXPECT_EQ(2, ::ImageList_GetImageCount(small));
    EXPECT_FALSE(yxgt::SaveScreenshot(l, L"Controls_VirtualListImages").empty());
}

TEST_F(ListTest, LabelEditEnd_SecureListWipesTheControlsBufferAfterTheWriteBack)
{
    // A secure list, a plain one, and a secure virtual one, which keeps no texts in the control,
    // go through the same end of an edit.
    static const struct
    {
        const char* id;
        const char* attrs;
        bool wiped;
    } cases[] = {{"sec", "secure='1'", true}, {"plain", "", false}, {"secvirt", "secure='1' virtual='1'", true}};
    std::vector<ListData> data;
    std::string lists;
    for (const auto& c : cases)
    {
        // Each list gets a collection of its own, so that the write of one cannot be mistaken for
        // that of another.
        data.emplace_back(std::initializer_list<const wchar_t*>{L"Alpha", L"Beta"});
        lists += std::string("<i id='") + c.id + "' class='list' layout='none' size.x='200' size.y='60' editlabels='1' " +
                 c.attrs + " items='" + c.id + "'>" + kListColumns + "</i>";
    }
    std::vector<const char*> ids;
    for (const auto& c : cases)
        ids.push_back(c.id);
    // The ids serve twice: as the items' names and as the names of the members that hold their
    // rows.
    CGuiItem* top = OpenBoundEach(data, ids, lists);
    ASSERT_TRUE(top);
    for (size_t i = 0; i < data.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.id);
        HWND l = Wnd(c.id);
        ASSERT_EQ(2, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
        // The control's end of an edit, with the typed text in its buffer.
        wchar_t typed[] = L"topsecret";
        // The test plays the control's part and sends the notification itself. The buffer is then
        // the test's own array and can be looked at after the handler has returned.
        NMLVDISPINFOW di = {};
        di.hdr.hwndFrom = l;
        di.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(l));
        di.hdr.code = LVN_ENDLABELEDITW;
        di.item.iItem = 1;
        di.item.mask = LVIF_TEXT;
        di.item.pszText = typed;
        ::SendMessageW(::GetParent(l), WM_NOTIFY, di.hdr.idFrom, reinterpret_cast<LPARAM>(&di));
        // The record has the typed text although the buffer may be zeros by now, so the text was
        // stored before the wipe.
        EXPECT_EQ(L"topsecret", RecordName(data[i].records[1].Get()));
        EXPECT_EQ(L"Alpha", RecordName(data[i].records[0].Get()));
        // Compares all 9 characters, with the length given, since a string read up to the first
        // zero would look empty after one character was wiped. For the plain list the comparison
        // must be false: its buffer is left alone.
        EXPECT_EQ(c.wiped, std::wstring(typed, 9) == std::wstring(9, L'\0'));
    }
}

namespace {

// A list view with groups (Wine's has none): the test's window procedure
// keeps the groups that the list gives its control and records the messages.
struct FakeGroups
{
    // One group as the control would know it. Its position in the vector is its place in the list,
    // while id is what the messages name it by.
    struct Group
    {
        int id;
        std::wstring header;
        UINT align;
    };
    std::vector<Group> groups;
    // One entry for each insertion or change, in order, so a test can compare the exact sequence
    // of messages.
    std::vector<std::string> log;
    bool shown = false;
    WNDPROC old = nullptr;
    HWND wnd = nullptr;

    // A window procedure is a static function without an object, so it finds the fake through this
    // one pointer. Only one fake can be attached at a time.
    static FakeGroups*& Current()
    {
        static FakeGroups* current = nullptr;
        return current;
    }
    void Attach(HWND h)
    {
        wnd = h;
        // Set before the procedure is replaced, because Proc uses the pointer from the first
        // message on.
        Current() = this;
        old = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FakeGroups::Proc)));
    }
    void Detach()
    {
        // The old procedure goes back before the pointer is cleared; the other way round, a
        // message in between would find no fake.
        if (wnd && old)
            ::SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        Current() = nullptr;
    }
    Group* Find(int id)
    {
        for (auto& g : groups)
            if (g.id == id)
                return &g;
        return nullptr;
    }
    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
    {
        FakeGroups* f = Current();
        // Read as a group only in the cases below whose messages carry one. For any other message
        // it stays unused and lp is passed on as it came.
        LVGROUP* lg = reinterpret_cast<LVGROUP*>(lp);
        switch (msg)
        {
        case LVM_INSERTGROUP:
            f->log.push_back("insert " + std::to_string(lg->iGroupId));
            // The alignment is not taken from the message but set to left, so another alignment in
            // a test must have come through LVM_SETGROUPINFO.
            f->groups.push_back({lg->iGroupId, lg->pszHeader ? lg->pszHeader : L"", LVGA_HEADER_LEFT});
            return static_cast<LRESULT>(f->groups.size() - 1);
        case LVM_GETGROUPINFO:
        {
            Group* g = f->Find(static_cast<int>(wp));
            if (!g)
                return -1;
            // The copy is limited by the caller's buffer size and always ends with a zero.
            if (lg->mask & LVGF_HEADER)
                lstrcpynW(lg->pszHeader, g->header.c_str(), lg->cchHeader);
            lg->iGroupId = g->id;
            lg->uAlign = g->align;
            return g->id;
        }
        case LVM_SETGROUPINFO:
        {
            Group* g = f->Find(static_cast<int>(wp));
            // Logged before the group is looked up, so a message with an unknown id shows in the
            // log as well. wp is the id used to find the group, iGroupId the one it is to have
            // afterwards.
            f->log.push_back("set " + std::to_string(wp) + (lg->mask & LVGF_HEADER ? " header" : "") + " id " +
                             std::to_string(lg->iGroupId));
            if (!g)
                return -1;
            if (lg->mask & LVGF_HEADER)
                g->header = lg->pszHeader;
            if (lg->mask & LVGF_ALIGN)
                g->align = lg->uAlign;
            // The id is taken over on every change. This is what lets a group be moved to another
            // id and back.
            g->id = lg->iGroupId;
            return g->id;
        }
        case LVM_ISGROUPVIEWENABLED:
            return f->shown;
        case LVM_ENABLEGROUPVIEW:
            f->shown = wp != 0;
            return 1;
        }
        return ::CallWindowProcW(f->old, h, msg, wp, lp);
    }
};

}  // namespace

TEST_F(ListTest, GroupRename_MovesTheGroupAsideAndBackWithItsNewHeader)
{
    // The first header comes from a global, so the test can rename the group without changing the
    // layout.
    host.RunLua("oddName = 'Odd'");
    ListData data({L"Alpha", L"Beta", L"Gamma"});
    CGuiItem* top = Open("<i id='l' class='list' layout='none' size.x='200' size.y='100' items='Rows' groups='1'"
                         " oninit='lst = item'>" + std::string(kListColumns) +
                             "<i class='groups'><i text='oddName' value='Id % 2 == 1'/>"
                             "<i text='\"Even\"' value='true' align.x='center'/></i></i>",
                         false);
    ASSERT_TRUE(top);
    FakeGroups fake;
    // Attached before the data is set. The groups are made in the first pass, and a fake that came
    // later would miss their insertion.
    fake.Attach(Wnd("l"));
    top->SetData(data.Disp().Get());
    h.top->UpdatePass(true);
    EXPECT_TRUE(fake.shown);
    EXPECT_EQ("true", host.Global("lst.groups"));
    ASSERT_EQ(2u, fake.groups.size());
    EXPECT_EQ(L"Odd", fake.groups[0].header);
    EXPECT_EQ(L"Even", fake.groups[1].header);
    // Insertions are recorded as left-aligned, so the centre alignment shows that the list set it
    // in a second message.
    EXPECT_EQ(static_cast<UINT>(LVGA_HEADER_CENTER), fake.groups[1].align);
    std::vector<int> rows;
    std::vector<std::wstring> headers;
    ASSERT_TRUE(CGuiCtl::GetListGroups(Cls("l"), &rows, &headers));
    // The second group's test is always true and catches what the first leaves over: row 1 with Id
    // 2.
    EXPECT_EQ((std::vector<int>{0, 1, 0}), rows);

    // An update with the same headers writes none; a new header text moves
    // its group to id + 10000 and back with the new information.
    fake.log.clear();
    h.top->UpdatePass(true);
    EXPECT_EQ(std::vector<std::string>{}, fake.log);
    host.RunLua("oddName = 'Odd ones'");
    h.top->UpdatePass(true);
    // Two messages in this order: group 0 becomes 10000 without a header, then 10000 gets the new
    // header and its old id. "Even" has not changed and gets no message.
    EXPECT_EQ((std::vector<std::string>{"set 0 id 10000", "set 10000 header id 0"}), fake.log);
    EXPECT_EQ(L"Odd ones", fake.groups[0].header);
    // After the detour the group has its old id, so the rows assigned to it still belong to it.
    EXPECT_EQ(0, fake.groups[0].id);
    EXPECT_EQ(L"Even", fake.groups[1].header);
    // Needed before the test ends: fake is a local object, and the window would otherwise go on
    // calling a procedure that uses it.
    fake.Detach();
}

TEST_F(ListTest, ComboWithImages_IsAnExtendedComboFromTheFirstFill)
{
    static const struct
    {
        const char* id;
        // In the second case the last record alone has a picture. The combo must become an
        // extended one for that row too, although the rows before it give no reason.
        std::vector<int> withImage;  // rows whose record has an image
    } cases[] = {{"first", {0, 1, 2}}, {"later", {2}}};
    // Each combo has its own variable, named after its id, so the two bindings do not meet.
    host.RunLua("first_v = 2; later_v = 2");
    YxP<IYxQuellixWinImage> red = SolidImage(RGB(220, 0, 0));
    ASSERT_TRUE(red);
    std::vector<ListData> data;
    std::string combos;
    for (const auto& c : cases)
    {
        data.emplace_back(std::initializer_list<const wchar_t*>{L"English", L"Russian", L"German"});
        for (int r : c.withImage)
            SetMember(data.back().records[static_cast<size_t>(r)].Get(), "Icon", red.Get());
        combos += std::string("<i id='") + c.id + "' class='combo' layout='none' items='" + c.id + "' value='" + c.id +
                  "_v'><i class='columns'><i text='Name' value='Id' image='Icon'/></i></i>";
    }
    std::vector<const char*> ids;
    for (const auto& c : cases)
        ids.push_back(c.id);
    CGuiItem* top = OpenBoundEach(data, ids, combos);
    ASSERT_TRUE(top);
    h.top->UpdatePass(true);
    for (size_t k = 0; k < data.size(); ++k)
    {
        const auto& c = cases[k];
        SCOPED_TRACE(c.id);
        HWND cb = Wnd(c.id);
        // The handle is taken after the updates, when the change from an ordinary combo to an
        // extended one has already happened.
        EXPECT_EQ(L"ComboBoxEx32", WndClassOf(cb));
        EXPECT_TRUE(::SendMessageW(cb, CBEM_GETIMAGELIST, 0, 0));
        ASSERT_EQ(3, ::SendMessageW(cb, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < 3; ++i)
        {
            wchar_t text[32] = {};
            COMBOBOXEXITEMW it = {};
            it.mask = CBEIF_TEXT | CBEIF_IMAGE;
            it.iItem = i;
            it.pszText = text;
            it.cchTextMax = 32;
            ASSERT_TRUE(::SendMessageW(cb, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
            // Texts have to survive the change of window, so each entry is compared with its own
            // record.
            EXPECT_EQ(RecordName(data[k].records[static_cast<size_t>(i)].Get()), text);
            // The image number is checked only for rows that have a picture; nothing is said about
            // the others.
            if (std::find(c.withImage.begin(), c.withImage.end(), i) != c.withImage.end())
            {
                // All pictures are the same red object, so every one of them is image 0.
                EXPECT_EQ(0, it.iImage) << i;
            }
        }
        EXPECT_EQ(1, ::SendMessageW(cb, CB_GETCURSEL, 0, 0));  // the bound value chose its entry
        // The user's choice still binds.
        ::SendMessageW(cb, CB_SETCURSEL, 2, 0);
        ::SendMessageW(::GetParent(cb), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(cb), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(cb));
        // The notification comes from the new window, and the value of entry 2, German's Id 3,
        // must still reach the variable.
        EXPECT_EQ("3", host.Global((std::string(c.id) + "_v").c_str()));
    }
    yxgt::Pump(100);
    EXPECT_FALSE(yxgt::SaveScreenshot(top->GetClass()->GetHwnd(), L"Controls_ComboWithImages").empty());
}

// A list, tree or combo without a collection shows its children without a
// class as its rows: their own texts, and their own values for the binding.
TEST_F(ListTest, StaticRows_ShowTheirOwnTextsAndChooseByTheirValues)
{
    // Each control starts with a value that is not its first row's, so a correct selection cannot
    // come about by default.
    host.RunLua("ls = 2; ts = 22; cs = 3");
    // None of the three has an items attribute. The plain children are the rows, and in the tree a
    // child's own children form the next level.
    CGuiItem* top = Open("<i id='l' class='list' layout='none' size.x='120' size.y='60' value='ls' oninit='lst = item'>"
                         "<i text='\"One\"' value='1'/><i text='\"Two\"' value='2'/></i>"
                         "<i id='t' class='tree' layout='none' size.x='120' size.y='80' value='ts'>"
                         "<i text='\"Parent\"' value='20'><i text='\"Kid 1\"' value='21'/><i text='\"Kid 2\"' value='22'/></i>"
                         "<i text='\"Other\"' value='30'/></i>"
                         "<i id='c' class='combo' layout='none' value='cs'>"
                         "<i text='\"A\"' value='1'/><i text='\"B\"' value='2'/><i text='\"C\"' value='3'/></i>");
    ASSERT_TRUE(top);
    h.top->UpdatePass(true);
    HWND l = Wnd("l"), t = Wnd("t"), c = Wnd("c");
    EXPECT_EQ((std::vector<std::wstring>{L"One", L"Two"}), Column0(l));
    // The value 2 belongs to "Two", which is row index 1.
    EXPECT_EQ((std::vector<int>{1}), SelectedRows(l));
    HTREEITEM parent = TreeView_GetRoot(t);
    EXPECT_EQ((std::vector<std::wstring>{L"Parent", L"Other"}), NodeTexts(t, nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"Kid 1", L"Kid 2"}), NodeTexts(t, parent));
    // 22 stands on the second level, so the search for a value also goes into static children.
    EXPECT_EQ(L"Kid 2", NodeText(t, TreeView_GetSelection(t)));
    ASSERT_EQ(3, ::SendMessageW(c, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(2, ::SendMessageW(c, CB_GETCURSEL, 0, 0));
    // The user's choices bind the rows' values.
    SelectRows(l, {0});
    EXPECT_EQ("1", host.Global("ls"));
    TreeView_SelectItem(t, parent);
    // The value of the chosen node is written, as it would be for a bound record.
    EXPECT_EQ("20", host.Global("ts"));
    ::SendMessageW(c, CB_SETCURSEL, 0, 0);
    ::SendMessageW(::GetParent(c), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(c), CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
    EXPECT_EQ("1", host.Global("cs"));
    // No collection: the members that edit one refuse.
    host.RunLua("added = lst.AddItem()");
    host.RunLua("cleared = lst.DeleteAllItems()");
    // An empty string stands for nil. Neither call returned a result, and the two rows are still
    // there.
    EXPECT_EQ("", host.Global("added"));
    EXPECT_EQ("", host.Global("cleared"));
    EXPECT_EQ(2, ::SendMessageW(l, LVM_GETITEMCOUNT, 0, 0));
}

// An array of texts: each row is its element through the member "lv"; any
// other name is looked up in the scopes around the row.
TEST_F(ListTest, ValueRows_ReadAndWriteTheirElementThroughLv)
{
    // Two globals with different roles: suffix is used inside each row's text, and word is the
    // binding of the list's value.
    host.RunLua("suffix = '!'; word = 'beta'");
    YxP<IYxArr> words;
    // The elements are strings and not objects, so a row has no members that a column could name.
    YxArrCreate(YX_VALKIND_STRW, nullptr, 2, words.GetAddressOf());
    auto setWord = [&](uint32_t i, const wchar_t* w) {
        YX_VAL v(YX_VALKIND_STRW);
        YxStrW s;
        s.AssignPart(w, static_cast<UINT>(wcslen(w)));
        v.SetStrW(s);
        words->ElemValue(i, &v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
    };
    auto wordAt = [&](uint32_t i) {
        // Reads the array directly, past the list, to see what the edit has really stored.
        YX_VAL v(YX_VALKIND_STRW);
        words->ElemValue(i, &v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
        YxStrPieceW p = v.GetStrPieceW();
        return std::wstring(p.m_p ? p.m_p : L"", p.GetLength());
    };
    setWord(0, L"alpha");
    setWord(1, L"beta");
    YxP<IYxPrm> root;
    YxPrmCreate(root.GetAddressOf());
    HRESULT hr = S_OK;
    root->InsertAt(YX_PRM_POS_END, "Words", &hr)->SetArr(words.Get());
    // Reading joins the element and the suffix; writing assigns to lv, which puts the text into
    // the element. The row's value is the bare element without the suffix.
    CGuiItem* top = Open("<i id='l' class='list' layout='none' size.x='200' size.y='60' items='Words' value='word'"
                         " editlabels='1'><i class='columns'>"
                         "<i text='if( vGet ) then return lv .. suffix; end; lv = v;' value='lv'/></i></i>",
                         false);
    ASSERT_TRUE(top);
    YxP<IYxDisp> d;
    root->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(d.GetAddressOf()));
    top->SetData(d.Get());
    h.top->UpdatePass(true);
    HWND l = Wnd("l");
    // suffix is not a member of the row, so it was found in the globals around it.
    EXPECT_EQ((std::vector<std::wstring>{L"alpha!", L"beta!"}), Column0(l));
    // word is 'beta' and matches the second element's value. The shown text "beta!" would not have
    // matched.
    EXPECT_EQ(1, SelectedRow(l));  // the bound value chose its row
    ::SetFocus(l);
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(l, LVM_EDITLABELW, 0, 0));
    ASSERT_TRUE(edit);
    ::SetWindowTextW(edit, L"gamma");
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    yxgt::Pump(100);
    // The array holds the text as typed. The exclamation mark is added again on reading, which is
    // why the row below shows "gamma!".
    EXPECT_EQ(L"gamma", wordAt(0));
    EXPECT_EQ(L"beta", wordAt(1));
    EXPECT_EQ(L"gamma!", RowText(l, 0, 0));
}
