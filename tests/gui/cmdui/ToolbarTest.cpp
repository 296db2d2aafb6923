// Toolbars from items: the buttons read back from the control (styles,
// states, texts, separators and groups), the modes and rows, commands and
// drop-downs raising the items' events, and the menu-bar emulation
// switching menus at its hook, with a screenshot of a toolbar.
#include "CmdUiTestUtil.h"

#include "Win/PopupMenu.h"
#include "Win/Toolbar.h"

#include "Layout.h"

#include <commctrl.h>

#include <random>

using namespace yxcu;

namespace {

// Builds toolbars from XML layouts, drives them with the messages the toolbar, the rebar and the
// menu loop would send, and checks the control's buttons, the Lua globals and the recorded menus.
// ReadButtons and IdOf translate between layout items and the control's indices and command ids,
// while SendDropDown and PushChevron feed in notifications. Where a test replaces the popup menu
// call, RecordTrack or RecordMenuTexts writes to globals shared by the tests, so these are cleared
// or set before a menu is triggered. Commands post their events, so a test pumps messages before
// it reads what an onclick or onchange left in Lua.
const char* const kToolbarLayout =
    "<l><i eid='W' class='window' text='\"Toolbar\"' layout='grid' arrange='v' size.min.x='420'>"
    "  <i id='tb' class='toolbar'>"
    "    <i/>"
    "    <i id='new' class='button' text='\"New\"' onclick='news = (news or 0) + 1'/>"
    "    <i/><i/>"
    "    <i id='bold' class='check' text='\"Bold\"' value='bold' onchange='boldChanges = (boldChanges or 0) + 1'/>"
    "    <i id='align' value='align'>"
    "      <i class='radio' text='\"Left\"' value='1'/>"
    "      <i class='radio' text='\"Right\"' value='2'/>"
    "    </i>"
    "    <i id='open' class='buttondrop' text='\"Open\"' onclick='opens = (opens or 0) + 1'>"
    "      <i class='button' text='\"Recent\"' onclick='recent = true'/>"
    "    </i>"
    "    <i id='plain' class='buttondrop' text='\"Plain\"' onclick='plains = (plains or 0) + 1'/>"
    "    <i id='more' class='buttondropwhole' text='\"More\"'><i class='button' text='\"M1\"'/></i>"
    "    <i id='off' class='button' text='\"Off\"' enable='false'/>"
    "    <i id='gone' class='button' text='\"Gone\"' visible='false'/>"
    "    <i id='notext' class='button' text='\"Quiet\"' textonright='false'/>"
    "  </i>"
    "</i></l>";

// A copy of one button as the control reports it. The text stays empty for a separator and for a
// button whose label was not set.
struct Button
{
    BYTE style;
    BYTE state;
    int id;
    std::wstring text;
};

// Walks the buttons by index with TB_GETBUTTON, then asks for each text by command id, because
// TB_GETBUTTONINFOW without TBIF_BYINDEX looks a button up by its id. Hidden buttons are counted
// and returned too, so an index in the result equals the control's index.
std::vector<Button> ReadButtons(HWND tb)
{
    std::vector<Button> out;
    int n = static_cast<int>(::SendMessageW(tb, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
    {
        TBBUTTON b = {};
        ::SendMessageW(tb, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b));
        wchar_t text[128] = {};
        // Separators are left with an empty text, since the lookup below goes by a command id that
        // only the real buttons are checked to have.
        if (!(b.fsStyle & BTNS_SEP))
        {
            TBBUTTONINFOW bi = {};
            bi.cbSize = sizeof(bi);
            bi.dwMask = TBIF_TEXT;
            bi.pszText = text;
            // Must match the size of the text array; a label of 128 characters or more would not
            // come back whole.
            bi.cchText = 128;
            ::SendMessageW(tb, TB_GETBUTTONINFOW, b.idCommand, reinterpret_cast<LPARAM>(&bi));
        }
        out.push_back({b.fsStyle, b.fsState, b.idCommand, text});
    }
    return out;
}

struct Tracked
{
    int x, y;
    bool exclude;
    RECT ex;
};
// One entry for each menu opened, in order. RecordTrack also uses its size to tell the first menu
// from later ones, so a stale entry would keep the simulated mouse move from happening.
std::vector<Tracked> g_tracked;
HWND g_hookToolbar = nullptr;
// Values below zero are modes: -1 leaves the menu alone, and -2 presses the left button over
// button 0 while a menu is open.
int g_moveTo = -1;  // the button the mouse moves to during the first menu

// Takes the place of the system's popup call and returns 0 at once, so no modal loop starts and no
// command is chosen. It records the position first and then, depending on g_moveTo, calls the
// toolbar's menu hook itself, as the menu loop would while the menu is still up. Modes other than
// -1 need g_hookToolbar set beforehand.
BOOL WINAPI RecordTrack(HMENU, UINT, int x, int y, HWND, LPTPMPARAMS params)
{
    g_tracked.push_back({x, y, params != nullptr, params ? params->rcExclude : RECT{}});
    if (g_moveTo == -2)
    {
        // The item rectangle is in client coordinates, while the hook is handed a point in screen
        // coordinates, hence the conversion of the button's centre.
        RECT r;
        ::SendMessageW(g_hookToolbar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
        POINT pt = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ClientToScreen(g_hookToolbar, &pt);
        MSG msg = {};
        msg.message = WM_LBUTTONDOWN;
        msg.lParam = MAKELPARAM(pt.x, pt.y);
        CItemClass_Toolbar::MenuBarHookProc(MSGF_MENU, 0, reinterpret_cast<LPARAM>(&msg));
    }
    // Limited to the first menu. When the toolbar switches, this function is called again for the
    // second menu, and another move there would add a step the tests do not count on.
    if (g_moveTo >= 0 && g_tracked.size() == 1)
    {
        // What the menu loop shows the hook: the mouse over another button.
        RECT r;
        ::SendMessageW(g_hookToolbar, TB_GETITEMRECT, g_moveTo, reinterpret_cast<LPARAM>(&r));
        POINT pt = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ClientToScreen(g_hookToolbar, &pt);
        MSG msg = {};
        msg.message = WM_MOUSEMOVE;
        msg.lParam = MAKELPARAM(pt.x, pt.y);
        CItemClass_Toolbar::MenuBarHookProc(MSGF_MENU, 0, reinterpret_cast<LPARAM>(&msg));
    }
    return 0;
}

// Sends the drop-down notification straight to the toolbar in its reflected form, skipping the
// parent window. Being a send, it returns after the toolbar's handler has finished; what the
// handler posts still needs a pump.
LRESULT SendDropDown(HWND tb, int id)
{
    NMTOOLBARW nm = {};
    nm.hdr.hwndFrom = tb;
    nm.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(tb));
    nm.hdr.code = TBN_DROPDOWN;
    nm.iItem = id;
    return ::SendMessageW(tb, YX_QUI_OCM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Finds the command id of the item at a dotted path; a number in the path is a zero-based child
// index, so "align.1" is the Right radio button. Returns -1 when the item has no toolbar button
// part.
int IdOf(CGuiItem* top, const char* path)
{
    auto* part = static_cast<CGuiTbButtonPart*>(CGuiQueryClassImpl(top->ResolvePath(path), YX_QUI_IMPL_TBBTN));
    return part ? static_cast<int>(part->commandId) : -1;
}

// Runs from the message loop of the open menu, which dispatches thread timers. The timer is killed
// first so that it fires once, then EndMenu closes the menu without choosing anything.
void CALLBACK EndMenuLater(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    ::EndMenu();
}

}  // namespace

// Compares the control's whole button list with a table in layout order. The empty item at the
// start of the layout gives no separator, and the two adjacent empty items after New give a single
// one.
TEST_F(CmdUiTest, Toolbar_ButtonsFromItems_WithSeparatorsGroupsStatesAndTexts)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    // Set before the load so that the value expressions yield a checked Bold and, in the align
    // group, a checked Right, whose value is 2.
    host.RunLua("bold = true; align = 2");
    CGuiItem* top = Load(kToolbarLayout, "W");
    ASSERT_TRUE(top);
    h.top->UpdatePass(true);
    HWND tb = top->ResolvePath("tb")->GetClass()->GetHwnd();
    ASSERT_TRUE(tb);
    EXPECT_EQ(top->GetClass()->GetHwnd(), ::GetParent(tb));
    // Masking with the expected bits means a missing style bit fails the test while an extra one
    // does not. The extended styles below are compared exactly.
    EXPECT_EQ(0x5001896Eu | TBSTYLE_LIST, static_cast<DWORD>(::GetWindowLongW(tb, GWL_STYLE)) & (0x5001896Eu | TBSTYLE_LIST));
    EXPECT_EQ(static_cast<LRESULT>(TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS | TBSTYLE_EX_HIDECLIPPEDBUTTONS),
              ::SendMessageW(tb, TB_GETEXTENDEDSTYLE, 0, 0));
    std::vector<Button> b = ReadButtons(tb);
    const BYTE T = BTNS_SHOWTEXT | BTNS_AUTOSIZE;
    struct Want
    {
        const wchar_t* text;  // null: separator
        BYTE style;
        BYTE state;
    };
    // The align item adds no button of its own: its two radio children stand in its place as a
    // check group. Off differs by lacking TBSTATE_ENABLED, and Gone keeps its place in the list
    // with TBSTATE_HIDDEN.
    const Want kWant[] = {
        {L"New", T, TBSTATE_ENABLED | TBSTATE_ELLIPSES},
        {nullptr, BTNS_SEP, 0},
        {L"Bold", static_cast<BYTE>(BTNS_CHECK | T), TBSTATE_ENABLED | TBSTATE_ELLIPSES | TBSTATE_CHECKED},
        {L"Left", static_cast<BYTE>(BTNS_CHECKGROUP | T), TBSTATE_ENABLED | TBSTATE_ELLIPSES},
        {L"Right", static_cast<BYTE>(BTNS_CHECKGROUP | T), TBSTATE_ENABLED | TBSTATE_ELLIPSES | TBSTATE_CHECKED},
        {L"Open", static_cast<BYTE>(BTNS_DROPDOWN | T), TBSTATE_ENABLED | TBSTATE_ELLIPSES},
        {L"Plain", static_cast<BYTE>(BTNS_DROPDOWN | T), TBSTATE_ENABLED | TBSTATE_ELLIPSES},
        {L"More", static_cast<BYTE>(BTNS_WHOLEDROPDOWN | BTNS_DROPDOWN | T), TBSTATE_ENABLED | TBSTATE_ELLIPSES},
        {L"Off", T, TBSTATE_ELLIPSES},
        {L"Gone", T, TBSTATE_ENABLED | TBSTATE_ELLIPSES | TBSTATE_HIDDEN},
        {L"", BTNS_AUTOSIZE, TBSTATE_ENABLED | TBSTATE_ELLIPSES},  // no label: the text is not set
    };
    ASSERT_EQ(sizeof(kWant) / sizeof(kWant[0]), b.size());
    // Command ids run on from 100 over the real buttons and skip separators: New is 100, Bold is
    // 101 although its index is 2, and the last button is 109.
    int nextId = 100;
    for (size_t i = 0; i < b.size(); ++i)
    {
        EXPECT_EQ(kWant[i].style, b[i].style) << i;
        // For a separator only the style is compared. Leaving here also keeps nextId from
        // advancing, which the id sequence relies on.
        if (!kWant[i].text)
            continue;
        EXPECT_EQ(kWant[i].state, b[i].state) << i;
        EXPECT_EQ(kWant[i].text, b[i].text) << i;
        EXPECT_EQ(nextId++, b[i].id) << i;
    }
    // Laid out to its buttons' size.
    RECT rc;
    ::GetWindowRect(tb, &rc);
    // Loose lower bounds, because the exact size depends on the font and theme; they catch a
    // toolbar that was never sized.
    EXPECT_GT(rc.right - rc.left, 100);
    EXPECT_GT(rc.bottom - rc.top, 10);
    std::wstring shot = yxgt::SaveScreenshot(top->GetClass()->GetHwnd(), L"Toolbar_Buttons");
    EXPECT_FALSE(shot.empty());
}

// Each case loads a toolbar of seven equal buttons and reads back its mode, list style and row
// count. With seven buttons, arrange 'v' gives seven rows and '3' gives three, while an empty
// value, 'h', '0' and 'x' all give one. The type is matched by case: 'Menu' is not 'menu' and
// falls back to right labels.
TEST_F(CmdUiTest, Toolbar_TypesChooseTheModeAndArrangeTheRows)
{
    static const struct
    {
        const char* type;
        const char* arrange;
        uint32_t mode;
        bool list;
        int rows;
    } kCases[] = {
        {"", "", YX_QUI_TB_RIGHTLABELS, true, 1},
        {"bottomlabels", "h", YX_QUI_TB_BOTTOMLABELS, false, 1},
        {"nolabels", "3", YX_QUI_TB_NOLABELS, false, 3},
        {"menu", "", YX_QUI_TB_MENU, true, 1},
        {"Menu", "v", YX_QUI_TB_RIGHTLABELS, true, 7},
        {"rightlabels", "0", YX_QUI_TB_RIGHTLABELS, true, 1},
        {"rightlabels", "x", YX_QUI_TB_RIGHTLABELS, true, 1},
    };
    int round = 0;
    for (const auto& c : kCases)
    {
        // Every round adds its layout to the same host, so each needs an eid of its own for
        // LoadTop to pick the right one.
        std::string eid = "T" + std::to_string(round++);
        std::string xml = "<l><i eid='" + eid + "' class='window' layout='grid'><i id='tb' class='toolbar' type='" +
                          c.type + "' arrange='" + c.arrange + "'>";
        for (int i = 0; i < 7; ++i)
            xml += "<i class='button' text='\"B" + std::to_string(i) + "\"'/>";
        xml += "</i></i></l>";
        ASSERT_TRUE(host.AddLayout(xml.c_str()));
        HRESULT hr = E_FAIL;
        yxit::TopHolder t;
        t.top = host.LoadTop(eid.c_str(), &hr);
        ASSERT_EQ(S_OK, hr) << c.type;
        auto* tb = dynamic_cast<CItemClass_Toolbar*>(t.item()->ResolvePath("tb")->GetClass());
        ASSERT_TRUE(tb);
        EXPECT_EQ(c.mode, tb->GetMode()) << c.type;
        // The list style puts labels beside the images, so it is expected for right labels and for
        // the menu bar but not for bottom labels or no labels.
        EXPECT_EQ(c.list, (::GetWindowLongW(tb->GetHwnd(), GWL_STYLE) & TBSTYLE_LIST) != 0) << c.type;
        EXPECT_EQ(c.rows, static_cast<int>(::SendMessageW(tb->GetHwnd(), TB_GETROWS, 0, 0))) << c.type << " " << c.arrange;
        t.item()->GetClass()->DestroyWindow();
    }
}

// Sends the command and drop-down notifications the control would raise and follows them to the
// Lua handlers and bound values. The opened menu is recorded during the send itself, whereas
// clicks and value changes show up after a pump.
TEST_F(CmdUiTest, Toolbar_CommandsAndDropDownsRaiseTheItemsEvents)
{
    // Both start at the opposite of what the clicks below select, so the values read later must
    // come from those clicks.
    host.RunLua("bold = false; align = 1");
    CGuiItem* top = Load(kToolbarLayout, "W");
    ASSERT_TRUE(top);
    HWND tb = top->ResolvePath("tb")->GetClass()->GetHwnd();
    // Installed before any drop-down is sent; a real popup would block inside SendDropDown until
    // somebody closed it.
    CGuiSetTrackPopupMenu(&RecordTrack);

    ::SendMessageW(tb, YX_QUI_OCM_COMMAND, MAKEWPARAM(IdOf(top, "new"), BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    EXPECT_EQ("", host.Global("news"));  // posted
    yxgt::Pump(100);
    EXPECT_EQ("1", host.Global("news"));

    // The control checked the box: the value follows.
    ::SendMessageW(tb, TB_CHECKBUTTON, IdOf(top, "bold"), TRUE);
    ::SendMessageW(tb, YX_QUI_OCM_COMMAND, MAKEWPARAM(IdOf(top, "bold"), BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    yxgt::Pump(100);
    EXPECT_EQ("true", host.Global("bold"));
    // A single click must run onchange once, not once for the control's check and again for the
    // value.
    EXPECT_EQ("1", host.Global("boldChanges"));

    int right = IdOf(top, "align.1");
    // IdOf gives -1 for a path that finds no button, which would turn the messages below into
    // commands for nothing.
    ASSERT_GT(right, 0);
    ::SendMessageW(tb, TB_CHECKBUTTON, right, TRUE);
    ::SendMessageW(tb, YX_QUI_OCM_COMMAND, MAKEWPARAM(right, BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    yxgt::Pump(100);
    EXPECT_EQ("2", host.Global("align"));

    // A drop-down with children opens their menu below the button, off its rectangle.
    g_tracked.clear();
    // Keeps RecordTrack from calling the menu hook, which belongs to the menu-bar mode and not to
    // this toolbar.
    g_moveTo = -1;
    SendDropDown(tb, IdOf(top, "open"));
    ASSERT_EQ(1u, g_tracked.size());
    // TB_GETITEMRECT wants an index, not a command id, and separators count in the index: Open is
    // at 5, after New, the separator, Bold, Left and Right.
    int index = static_cast<int>(::SendMessageW(tb, TB_COMMANDTOINDEX, IdOf(top, "open"), 0));
    RECT r;
    ::SendMessageW(tb, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
    ::MapWindowPoints(tb, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, g_tracked[0].x);
    EXPECT_EQ(r.bottom, g_tracked[0].y);
    EXPECT_TRUE(g_tracked[0].exclude);
    EXPECT_EQ(r.right, g_tracked[0].ex.right);
    // Without children: a click.
    SendDropDown(tb, IdOf(top, "plain"));
    // The count is still the one from Open, so Plain opened no menu.
    EXPECT_EQ(1u, g_tracked.size());
    yxgt::Pump(100);
    EXPECT_EQ("1", host.Global("plains"));
    // An id of no button: nothing.
    SendDropDown(tb, 4242);
    ::SendMessageW(tb, YX_QUI_OCM_COMMAND, MAKEWPARAM(4242, BN_CLICKED), reinterpret_cast<LPARAM>(tb));
    yxgt::Pump(100);
    EXPECT_EQ(1u, g_tracked.size());
    EXPECT_EQ("1", host.Global("news"));
}

// Follows the menu bar through a whole run. RunMenuBar opens the first menu, RecordTrack reports
// the mouse over another button to the hook, and the toolbar then opens that button's menu before
// the loop ends. Later parts check the posted start of the loop and the flag that swallows one
// drop-down after a mouse press.
TEST_F(CmdUiTest, Toolbar_MenuBarSwitchesToTheButtonTheMouseMovesTo)
{
    CGuiItem* top = Load("<l><i eid='W' class='window' layout='grid'><i id='tb' class='toolbar' type='menu'>"
                         "<i id='f' class='button' text='\"File\"'><i class='button' text='\"Exit\"'/></i>"
                         "<i id='e' class='button' text='\"Edit\"'><i class='button' text='\"Copy\"'/></i>"
                         "<i id='v' class='button' text='\"View\"'><i class='button' text='\"Zoom\"'/></i>"
                         "</i></i></l>",
                         "W");
    ASSERT_TRUE(top);
    h.top->UpdatePass(true);
    auto* tb = dynamic_cast<CItemClass_Toolbar*>(top->ResolvePath("tb")->GetClass());
    ASSERT_TRUE(tb);
    // From here on h is the toolbar's window and hides the fixture's h, so the update pass through
    // h.top has to come before this line.
    HWND h = tb->GetHwnd();
    std::vector<Button> b = ReadButtons(h);
    ASSERT_EQ(3u, b.size());
    // In menu mode a plain button gets the drop-down style, although its item has the class
    // 'button' and not 'buttondrop'.
    for (const auto& x : b)
        EXPECT_EQ(BTNS_SHOWTEXT | BTNS_AUTOSIZE | BTNS_DROPDOWN, x.style);

    CGuiSetTrackPopupMenu(&RecordTrack);
    g_tracked.clear();
    // The hook is called from inside RunMenuBar, so the window and the target button must be set
    // before it starts.
    g_hookToolbar = h;
    g_moveTo = 2;
    tb->RunMenuBar(0);
    ASSERT_EQ(2u, g_tracked.size());  // File's menu, then View's
    RECT r0, r2;
    ::SendMessageW(h, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
    ::SendMessageW(h, TB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r2));
    ::MapWindowPoints(h, HWND_DESKTOP, reinterpret_cast<POINT*>(&r0), 2);
    ::MapWindowPoints(h, HWND_DESKTOP, reinterpret_cast<POINT*>(&r2), 2);
    EXPECT_EQ(r0.left, g_tracked[0].x);
    EXPECT_EQ(r2.left, g_tracked[1].x);
    EXPECT_EQ(r2.bottom, g_tracked[1].y);
    // The menu bar passes no exclusion rectangle, unlike the drop-down of an ordinary toolbar.
    EXPECT_FALSE(g_tracked[0].exclude);
    // The index of the last open button outlives the loop, so it can serve below to show that a
    // stray hook call changed nothing.
    EXPECT_EQ(2, tb->GetCurrentIndex());
    EXPECT_EQ(0u, tb->GetFlags() & 3u);  // the loop ended and its hook went

    // The hook outside a menu bar's loop, or with another code: nothing.
    MSG msg = {};
    msg.message = WM_MOUSEMOVE;
    EXPECT_EQ(0, CItemClass_Toolbar::MenuBarHookProc(MSGF_MENU, 0, reinterpret_cast<LPARAM>(&msg)));
    EXPECT_EQ(2, tb->GetCurrentIndex());

    // A drop-down in the menu bar runs it from a posted request; once the
    // mouse went down on a button the drop-down of that click is ignored.
    g_tracked.clear();
    g_moveTo = -1;
    SendDropDown(h, b[1].id);
    // In a menu bar the drop-down only posts a request, so the menu is recorded during the pump
    // and not during the send.
    yxgt::Pump(100);
    EXPECT_EQ(1u, g_tracked.size());

    // The mouse goes down on a button while its menu is open: the menu
    // closes, and the drop-down that the same click raises opens nothing.
    g_tracked.clear();
    g_moveTo = -2;
    tb->RunMenuBar(0);
    EXPECT_EQ(1u, g_tracked.size());
    // The press inside the menu leaves this flag set after the loop has ended; it tells the next
    // drop-down that it belongs to the same click.
    EXPECT_EQ(4u, tb->GetFlags() & 4u);
    SendDropDown(h, b[0].id);
    yxgt::Pump(100);
    EXPECT_EQ(1u, g_tracked.size());
    // The ignored drop-down clears the flag, so just one is swallowed and the following click
    // opens a menu again.
    EXPECT_EQ(0u, tb->GetFlags() & 4u);
}

// RunMenuBar blocks in the system's menu loop here, so the timer that ends the menu has to be
// started before the call. Without it the test would wait for a user.
TEST_F(CmdUiTest, Toolbar_MenuBarRunsTheRealMenuLoopUntilItEnds)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    CGuiItem* top = Load("<l><i eid='W' class='window' layout='grid'><i id='tb' class='toolbar' type='menu'>"
                         "<i class='button' text='\"File\"'><i class='button' text='\"Exit\"' onclick='exited = true'/></i>"
                         "</i></i></l>",
                         "W");
    ASSERT_TRUE(top);
    h.top->UpdatePass(true);
    auto* tb = dynamic_cast<CItemClass_Toolbar*>(top->ResolvePath("tb")->GetClass());
    ASSERT_TRUE(tb);
    ::SetTimer(nullptr, 0, 300, &EndMenuLater);
    tb->RunMenuBar(0);
    EXPECT_EQ(0u, tb->GetFlags() & 3u);
    // Closing the menu without a choice must not run the item's onclick.
    EXPECT_EQ("", host.Global("exited"));
}

namespace {

// A format string for snprintf whose one %s takes the toolbar type, so any other percent sign in
// it would need doubling. Each button has a child because RecordMenuTexts expects a submenu behind
// every entry of the clipped menu.
const char* const kChevronLayout =
    "<l><i eid='W' class='window' layout='grid'><i id='tb' class='toolbar' type='%s'>"
    "<i id='a' class='button' text='\"Alpha\"'><i class='button' text='\"A1\"'/></i>"
    "<i id='b' class='button' text='\"Bravo\"'><i class='button' text='\"B1\"'/></i>"
    "<i/>"
    "<i id='c' class='check' text='\"Charlie\"' value='charlie'><i class='button' text='\"C1\"'/></i>"
    "<i id='d' class='button' text='\"Delta\"' onclick='deltas = (deltas or 0) + 1'><i class='button' text='\"D1\"'/></i>"
    "</i></i></l>";

std::vector<std::wstring> g_menuTexts;
// Records the place of the menu like RecordTrack and also reads its entries, which has to happen
// during the call while the menu exists. A separator among the entries would fail the submenu
// check, so this fits only menus made purely of buttons with children.
BOOL WINAPI RecordMenuTexts(HMENU menu, UINT, int x, int y, HWND, LPTPMPARAMS params)
{
    g_tracked.push_back({x, y, params != nullptr, params ? params->rcExclude : RECT{}});
    g_menuTexts.clear();
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i)
    {
        wchar_t t[64] = {};
        ::GetMenuStringW(menu, i, t, 64, MF_BYPOSITION);
        g_menuTexts.push_back(t);
        EXPECT_TRUE(::GetSubMenu(menu, i)) << i;
    }
    return 0;
}

std::vector<std::wstring> g_popupTexts;
// An index into the popup's buttons, not the source toolbar's: with Charlie and Delta clipped, 0
// is Charlie and 1 is Delta. A value outside the list closes the popup with Esc.
int g_pressIndex = -1;
void CALLBACK ClickInPopup(HWND, UINT, UINT_PTR id, DWORD);
HWND g_popupToolbar = nullptr;
HWND g_popupWnd = nullptr;
// Called with the open popup. It keeps the window handles and the button texts, writing "|" for a
// separator, and starts a timer so that ClickInPopup acts later, from the popup's message loop,
// and not in the middle of this call.
void ObservePopup(CGuiChevronPopup* popup)
{
    g_popupToolbar = popup->GetToolbar();
    g_popupWnd = popup->Get();
    g_popupTexts.clear();
    for (const auto& b : ReadButtons(g_popupToolbar))
        g_popupTexts.push_back(b.style & BTNS_SEP ? L"|" : b.text);
    ::SetTimer(nullptr, 0, 200, &ClickInPopup);
}
void CALLBACK ClickInPopup(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    // Read again instead of kept from the observer, so that ids and check states are those at the
    // time of the click.
    std::vector<Button> b = ReadButtons(g_popupToolbar);
    // A real click toggles a check button before the control sends its command, but a sent
    // WM_COMMAND toggles nothing. The state is therefore flipped here first; otherwise the source
    // would be given the old state.
    if (g_pressIndex >= 0 && g_pressIndex < static_cast<int>(b.size()) && (b[g_pressIndex].style & BTNS_CHECK))
        ::SendMessageW(g_popupToolbar, TB_CHECKBUTTON, b[g_pressIndex].id,
                       !(b[g_pressIndex].state & TBSTATE_CHECKED));  // what the user's click does first
    if (g_pressIndex >= 0 && g_pressIndex < static_cast<int>(b.size()))
        ::SendMessageW(g_popupWnd, WM_COMMAND, MAKEWPARAM(b[g_pressIndex].id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(g_popupToolbar));
    else
        ::PostMessageW(g_popupWnd, WM_KEYDOWN, VK_ESCAPE, 0);
}

// Sends the toolbar the notification a rebar gives when its chevron is pushed, without needing a
// rebar. The chevron is taken to be a strip 12 pixels wide at the toolbar's right edge, in the
// parent's coordinates: a toolbar ending at x = 90 gives 90 to 102.
void PushChevron(HWND tb)
{
    HWND parent = ::GetParent(tb);
    NMREBARCHEVRON nm = {};
    nm.hdr.hwndFrom = parent;
    nm.hdr.code = RBN_CHEVRONPUSHED;
    RECT r;
    ::GetWindowRect(tb, &r);
    ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    nm.rc = {r.right, r.top, r.right + 12, r.bottom};
    ::SendMessageW(tb, YX_QUI_OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
}

}  // namespace

// The same clipped buttons are shown in two ways: a menu bar opens a popup menu with submenus,
// while another toolbar opens a popup window with a toolbar of its own. The types run in turn,
// each with a fresh top window.
TEST_F(CmdUiTest, Toolbar_ChevronShowsTheClippedButtons_AsAMenuOrInAPopup)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    static const char* const kTypes[] = {"menu", "rightlabels"};
    int round = 0;
    for (const char* type : kTypes)
    {
        char xml[2048];
        snprintf(xml, sizeof(xml), kChevronLayout, type);
        std::string eid = "C" + std::to_string(round++);
        std::string text(xml);
        // Seven is the length of eid='W'. The replacement gives each round its own eid, such as
        // C0.
        text.replace(text.find("eid='W'"), 7, "eid='" + eid + "'");
        ASSERT_TRUE(host.AddLayout(text.c_str()));
        HRESULT hr = E_FAIL;
        yxit::TopHolder t;
        t.top = host.LoadTop(eid.c_str(), &hr);
        ASSERT_EQ(S_OK, hr) << type;
        // Undone by UnregisterTop before the window is destroyed, so the loop does not keep a top
        // that is gone.
        engine.loop.RegisterTop(t.top);
        t.top->UpdatePass(true);
        auto* tb = dynamic_cast<CItemClass_Toolbar*>(t.item()->ResolvePath("tb")->GetClass());
        ASSERT_TRUE(tb);
        HWND h = tb->GetHwnd();
        // Narrower than its buttons: the last ones are cut off.
        RECT second;
        ::SendMessageW(h, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
        ::SetWindowPos(h, nullptr, 0, 0, second.right + 2, second.bottom, SWP_NOMOVE | SWP_NOZORDER);
        // The new width ends two pixels past Bravo, so the separator, Charlie and Delta are beyond
        // the edge.
        std::vector<int> clipped = tb->GetClippedButtons();
        ASSERT_FALSE(clipped.empty()) << type;
        if (strcmp(type, "menu") == 0)
        {
            CGuiSetTrackPopupMenu(&RecordMenuTexts);
            g_tracked.clear();
            PushChevron(h);
            ASSERT_EQ(1u, g_tracked.size());
            EXPECT_TRUE(g_tracked[0].exclude);
            // The separator between Bravo and Charlie would come first here, and it is expected to
            // be dropped.
            EXPECT_EQ((std::vector<std::wstring>{L"Charlie", L"Delta"}), g_menuTexts);
            CGuiSetTrackPopupMenu(nullptr);
        }
        else
        {
            CGuiSetChevronPopupObserver(&ObservePopup);
            g_pressIndex = -1;
            PushChevron(h);  // closed by Esc
            EXPECT_EQ((std::vector<std::wstring>{L"Charlie", L"Delta"}), g_popupTexts);
            // A command in the popup reaches the source toolbar's item.
            g_pressIndex = 1;
            PushChevron(h);
            yxgt::Pump(100);
            EXPECT_EQ("1", host.Global("deltas"));
            g_pressIndex = 0;  // the check follows into the source
            PushChevron(h);
            yxgt::Pump(100);
            EXPECT_EQ("true", host.Global("charlie"));
            CGuiSetChevronPopupObserver(nullptr);
        }
        engine.loop.UnregisterTop(t.top);
        t.item()->GetClass()->DestroyWindow();
    }
}

// Checks rules that hold for any mix of children instead of exact lists: no separator at the
// start, no two in a row, and a command id that resolves for every real button. The layout is
// printed with a failure so that the case can be repeated alone.
TEST_F(CmdUiTest, Toolbar_RandomLayoutsGiveWellFormedButtons)
{
    // Seeded: the same layouts every run, of every kind of child, hidden and
    // disabled ones, groups, empty items in a row, duplicate ids, missing
    // images and children that are no buttons.
    std::mt19937 rng(20261220u);
    static const char* const kChildren[] = {
        "<i/>",
        "<i id='d' class='button' text='\"B\"'/>",
        "<i class='check' text='\"C\"' value='true'/>",
        "<i class='button' text='\"H\"' visible='false'/>",
        "<i class='buttondrop' text='\"D\"' enable='false'><i class='button' text='\"x\"'/></i>",
        "<i class='buttondropwhole'/>",
        "<i id='d' class='button' text='\"B\"' image='nosuchimage'/>",
        "<i><i class='radio' text='\"R1\"' value='1'/><i class='radio' text='\"R2\"' value='2'/></i>",
        "<i><i/><i/></i>",
        "<i class='separator'/>",
        "<i class='button' image='3'/>",
    };
    const size_t kinds = sizeof(kChildren) / sizeof(kChildren[0]);
    for (int round = 0; round < 40; ++round)
    {
        static const char* const kTypes[] = {"", "bottomlabels", "nolabels", "menu"};
        std::string eid = "R" + std::to_string(round);
        std::string xml = "<l><i eid='" + eid + "' class='window' layout='grid'><i id='tb' class='toolbar' type='" +
                          kTypes[rng() % 4] + "' arrange='" + std::to_string(rng() % 4) + "'>";
        // From 0 to 11 children, so the empty toolbar is among the possible cases.
        int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i)
            xml += kChildren[rng() % kinds];
        xml += "</i></i></l>";
        ASSERT_TRUE(host.AddLayout(xml.c_str()));
        HRESULT hr = E_FAIL;
        yxit::TopHolder t;
        t.top = host.LoadTop(eid.c_str(), &hr);
        ASSERT_EQ(S_OK, hr) << xml;
        t.top->UpdatePass(true);
        auto* tb = dynamic_cast<CItemClass_Toolbar*>(t.item()->ResolvePath("tb")->GetClass());
        ASSERT_TRUE(tb) << xml;
        std::vector<Button> b = ReadButtons(tb->GetHwnd());
        for (size_t i = 0; i < b.size(); ++i)
        {
            if (b[i].style & BTNS_SEP)
            {
                EXPECT_NE(0u, i) << "leading separator: " << xml;
                if (i)
                {
                    EXPECT_FALSE(b[i - 1].style & BTNS_SEP) << "doubled separator: " << xml;
                }
            }
            else
            {
                // Two of the child kinds share the id 'd', so the command id has to identify a
                // button independently of its item id.
                EXPECT_TRUE(tb->ResolveCommand(static_cast<uint32_t>(b[i].id))) << xml;
                // Only the hidden child carries the label H. Where the label is not set on the
                // button, this check does not apply.
                if (b[i].text == L"H")
                {
                    EXPECT_TRUE(b[i].state & TBSTATE_HIDDEN) << xml;
                }
            }
        }
        // A deliberately small space, which many of these toolbars do not fit; the arranged width
        // must still not turn negative.
        SIZE offered = {50, 20};
        CGuiLayoutRequest request = {};
        request.cx = offered.cx;
        request.cy = offered.cy;
        tb->ArrangeChildren(&request, POINT{0, 0}, false);
        EXPECT_GE(request.cx, 0);
        t.item()->GetClass()->DestroyWindow();
    }
}

// Takes the chevron's full way: the notification goes to the rebar's parent and has to pass
// through the rebar's item to the toolbar in the band. PushChevron, by contrast, hands it directly
// to the toolbar.
TEST_F(CmdUiTest, Toolbar_InARebarBandGetsTheChevronAndTheRebarsPushOpensItsButtons)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    CGuiItem* w = Load("<l><i eid='RW' class='window' layout='grid'><i id='rb' class='rebar' layout='none' size.x='120' size.y='30'>"
                       "<i id='tb' class='toolbar' type='menu'>"
                       "<i class='button' text='\"Alpha\"'><i class='button' text='\"A1\"'/></i>"
                       "<i class='button' text='\"Bravo\"'><i class='button' text='\"B1\"'/></i>"
                       "<i class='button' text='\"Charlie\"'><i class='button' text='\"C1\"'/></i>"
                       "<i class='button' text='\"Delta\"'><i class='button' text='\"D1\"'/></i>"
                       "</i></i></i></l>",
                       "RW");
    ASSERT_TRUE(w);
    HWND rebar = w->ResolvePath("rb")->GetClass()->GetHwnd();
    auto* tb = dynamic_cast<CItemClass_Toolbar*>(w->ResolvePath("rb.tb")->GetClass());
    ASSERT_TRUE(rebar && tb);
    // The band was told the toolbar takes chevron pushes.
    REBARBANDINFOW band = {};
    band.cbSize = sizeof(band);
    band.fMask = RBBIM_STYLE | RBBIM_CHILD;
    ASSERT_TRUE(::SendMessageW(rebar, RB_GETBANDINFOW, 0, reinterpret_cast<LPARAM>(&band)));
    EXPECT_EQ(tb->GetHwnd(), band.hwndChild);
    EXPECT_NE(0u, band.fStyle & RBBS_USECHEVRON);
    // The rebar's notification, as it reaches the rebar's parent: the toolbar's menu of clipped buttons.
    RECT second;
    ::SendMessageW(tb->GetHwnd(), TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
    ::SetWindowPos(tb->GetHwnd(), nullptr, 0, 0, second.right + 2, second.bottom, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_FALSE(tb->GetClippedButtons().empty());
    CGuiSetTrackPopupMenu(&RecordMenuTexts);
    g_tracked.clear();
    NMREBARCHEVRON nm = {};
    nm.hdr.hwndFrom = rebar;
    nm.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(rebar));
    nm.hdr.code = RBN_CHEVRONPUSHED;
    nm.uBand = 0;
    nm.wID = 0;
    nm.rc = {100, 0, 112, 24};
    ::SendMessageW(::GetParent(rebar), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    // Taken out before the assertions, because a failing ASSERT leaves the test at once and the
    // recorder would stay installed.
    CGuiSetTrackPopupMenu(nullptr);
    ASSERT_EQ(1u, g_tracked.size());
    EXPECT_EQ((std::vector<std::wstring>{L"Charlie", L"Delta"}), g_menuTexts);
    EXPECT_TRUE(g_tracked[0].exclude);
}
