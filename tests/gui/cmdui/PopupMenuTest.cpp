// Menus built from items: the HMENU read back entry by entry, the chosen
// entry's event (click, check toggle, radio choice), the tracking call as
// the system receives it, the modal run of a menu item with the real menu
// loop (ended from a timer, with a screenshot), and random layouts that
// must always give a well-formed menu.
#include "CmdUiTestUtil.h"

#include "Win/PopupMenu.h"
#include "Win/TrayIcon.h"

#include <random>

using namespace yxcu;

namespace {

// Covers the special cases in one tree: empty items at the start, doubled and at the end, a hidden
// and a disabled button, a group whose radios share the value lang, a submenu, and two items with
// the id open. The handlers leave their marks in Lua globals; "(opened or 0) + 1" starts from nil,
// so a count of 1 proves exactly one call.
const char* const kMenuLayout =
    "<l><i eid='M' class='menu' onclose='closes = (closes or 0) + 1; forced = prms.force'>"
    "  <i/>"
    "  <i id='open' class='button' text='\"Open\"' default='true' onclick='opened = (opened or 0) + 1'/>"
    "  <i/><i/>"
    "  <i id='auto' class='check' text='\"Auto\"' value='auto' onchange='changes = (changes or 0) + 1'/>"
    "  <i id='off' class='button' text='\"Off\"' enable='false' onclick='offClicked = true'/>"
    "  <i id='hidden' class='button' text='\"Hidden\"' visible='false'/>"
    "  <i id='lang' value='lang'>"
    "    <i class='radio' text='\"En\"' value='1'/>"
    "    <i class='radio' text='\"Ru\"' value='2'/>"
    "  </i>"
    "  <i id='more' text='\"More\"'>"
    "    <i class='button' text='\"Sub\"' onclick='sub = true'/>"
    "  </i>"
    "  <i id='open' class='button' text='\"Open\"' onclick='opened2 = true'/>"
    "  <i/>"
    "</i></l>";

// One menu entry as Windows reports it, with its own copy of the text so that it outlives the
// buffer and the menu.
struct Entry
{
    UINT type;
    UINT state;
    UINT id;
    std::wstring text;
    bool sub;
};

// Reads one level by position; a submenu shows only as sub = true, and its entries are not listed.
// Separators come back with empty text.
std::vector<Entry> ReadMenu(HMENU menu)
{
    std::vector<Entry> out;
    int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i)
    {
        wchar_t text[128] = {};
        // Filled anew for each entry, because GetMenuItemInfoW overwrites cch with the length of
        // the text it returned; a reused struct would cut the next text short.
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
        mii.dwTypeData = text;
        mii.cch = 128;
        EXPECT_TRUE(::GetMenuItemInfoW(menu, i, TRUE, &mii)) << i;
        out.push_back({mii.fType, mii.fState, mii.wID, text, mii.hSubMenu != nullptr});
    }
    return out;
}

// The id of the entry with the text, submenus included; 0 when none.
UINT FindId(HMENU menu, const wchar_t* text)
{
    int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i)
    {
        wchar_t buf[128] = {};
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
        mii.dwTypeData = buf;
        mii.cch = 128;
        ::GetMenuItemInfoW(menu, i, TRUE, &mii);
        // Depth first: an entry's submenu is searched before its own text is compared. Of two
        // entries with the same text the earlier wins, so "Open" gives the first one.
        if (mii.hSubMenu)
            if (UINT id = FindId(mii.hSubMenu, text))
                return id;
        if (wcscmp(buf, text) == 0)
            return mii.wID;
    }
    return 0;
}

// The menu loop's stand-in: chooses an entry by its text (or answers a raw
// id) and records the call.
struct TrackRecord
{
    // Goes before rawAnswer; the raw id is returned only while this is null.
    const wchar_t* choose = nullptr;
    int rawAnswer = 0;
    UINT flags = 0;
    int x = 0, y = 0;
    HWND owner = nullptr;
    bool hadParams = false;
    TPMPARAMS params = {};
    std::vector<Entry> seen;
    int calls = 0;
};
// Global because the hook is a plain function without a context argument. Tests assign a new
// TrackRecord before a Track call, so values from an earlier call can't satisfy a later check.
TrackRecord g_track;

BOOL WINAPI FakeTrack(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params)
{
    ++g_track.calls;
    g_track.flags = flags;
    g_track.x = x;
    g_track.y = y;
    g_track.owner = owner;
    g_track.hadParams = params != nullptr;
    // Copied by value, so the test can read the rectangle after the caller's struct is gone.
    if (params)
        g_track.params = *params;
    g_track.seen = ReadMenu(menu);
    // A text that is not found gives 0, the same answer as a menu closed without a choice.
    if (g_track.choose)
        return static_cast<BOOL>(FindId(menu, g_track.choose));
    return g_track.rawAnswer;
}

std::wstring g_menuShot;
// Runs inside the menu's own modal loop, which still dispatches timer messages while Run is
// blocked. The timer is killed first, so it fires once; EndMenu then lets the tracking call return
// with nothing chosen.
void CALLBACK ShootAndEndMenu(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    // #32768 is the window class of system menus.
    if (HWND menu = ::FindWindowW(L"#32768", nullptr))
        g_menuShot = yxgt::SaveScreenshot(menu, L"TrayMenu_Open");
    ::EndMenu();
}

}  // namespace

TEST_F(CmdUiTest, Menu_BuildsEntriesSeparatorsGroupsAndStatesFromItems)
{
    // Set before Load, whose update pass is the one that brings the bound values into the tree:
    // auto gives the checked entry, lang = 2 checks Ru rather than En.
    host.RunLua("auto = true; lang = 2");
    CGuiItem* menu = Load(kMenuLayout, "M");
    ASSERT_TRUE(menu);
    CGuiPopupMenu built;
    ASSERT_EQ(S_OK, built.Build(menu));
    std::vector<Entry> e = ReadMenu(built.Get());
    struct Want
    {
        const wchar_t* text;  // null: a separator
        UINT type;
        UINT state;
        bool sub;
    };
    // The empty item that opens the layout and the hidden button have no row here: neither may
    // produce an entry.
    const Want kWant[] = {
        {L"Open", MFT_STRING, MFS_DEFAULT, false},
        {nullptr, MFT_SEPARATOR, 0, false},  // two empty items give one separator
        {L"Auto", MFT_STRING, MFS_CHECKED, false},
        {L"Off", MFT_STRING, MFS_DISABLED | MFS_GRAYED, false},
        {L"En", MFT_RADIOCHECK, 0, false},  // the group's radios inline, the bound choice checked
        {L"Ru", MFT_RADIOCHECK, MFS_CHECKED, false},
        {L"More", MFT_STRING, 0, true},
        {L"Open", MFT_STRING, 0, false},  // a second entry of the same id is an entry of its own
        {nullptr, MFT_SEPARATOR, 0, false},  // a trailing separator stays
    };
    // Stops the test on a different count, since the loop below indexes kWant by the positions of
    // e.
    ASSERT_EQ(sizeof(kWant) / sizeof(kWant[0]), e.size());
    std::vector<UINT> ids;
    for (size_t i = 0; i < e.size(); ++i)
    {
        EXPECT_EQ(kWant[i].type, e[i].type) << i;
        if (kWant[i].text)  // the system reports separators as disabled
        {
            EXPECT_EQ(kWant[i].state, e[i].state) << i;
        }
        EXPECT_EQ(kWant[i].sub, e[i].sub) << i;
        if (kWant[i].text)
        {
            EXPECT_EQ(kWant[i].text, e[i].text) << i;
            ids.push_back(e[i].id);
        }
    }
    // Ids from 100, each once, each resolving to its item.
    UINT sub = FindId(built.Get(), L"Sub");
    ids.push_back(sub);
    // Sub was appended last, though its id may lie between the others, so the order is dropped
    // before the run is checked. Seven top-level texts and Sub make eight ids, 100 to 107.
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(100u + i, ids[i]);
    // The path gives the first of the two items called open, which is the entry at position 0.
    EXPECT_EQ(menu->ResolvePath("open"), built.GetMap().Resolve(e[0].id));
    // Just below the first id, just past the last (100 + 8 = 108), and the largest UINT: each must
    // give null instead of reading outside the map.
    EXPECT_EQ(nullptr, built.GetMap().Resolve(99));
    EXPECT_EQ(nullptr, built.GetMap().Resolve(100 + static_cast<UINT>(ids.size())));
    EXPECT_EQ(nullptr, built.GetMap().Resolve(0xFFFFFFFFu));
}

TEST_F(CmdUiTest, Menu_ChosenEntryRunsItsClickToggleOrChoice)
{
    host.RunLua("auto = true; lang = 2");
    CGuiItem* menu = Load(kMenuLayout, "M");
    ASSERT_TRUE(menu);
    CGuiSetTrackPopupMenu(&FakeTrack);
    static const struct
    {
        const wchar_t* choose;
        const char* global;
        const char* want;
    } kCases[] = {
        {L"Open", "opened", "1"},
        {L"Auto", "auto", "false"},
        {L"En", "lang", "1"},
        {L"Sub", "sub", "true"},
    };
    for (const auto& c : kCases)
    {
        CGuiPopupMenu built;
        ASSERT_EQ(S_OK, built.Build(menu));
        g_track = TrackRecord();
        g_track.choose = c.choose;
        EXPECT_TRUE(built.Track(YX_QUI_TRACK_FLAGS, 10, 10, engine.win.GetHwnd(), nullptr)) << c.global;
        EXPECT_EQ(c.want, host.Global(c.global)) << c.global;
        // Carries the globals changed by this choice back into the tree before the next Build
        // reads it.
        h.top->UpdatePass(true);
    }
    EXPECT_EQ("1", host.Global("changes"));  // the check's onchange, once
    // The radio group: one choice at a time.
    CGuiPopupMenu again;
    ASSERT_EQ(S_OK, again.Build(menu));
    std::vector<Entry> e = ReadMenu(again.Get());
    // Positions follow the layout without its leading separator: Open 0, separator 1, Auto 2, Off
    // 3, En 4, Ru 5.
    EXPECT_EQ(static_cast<UINT>(MFS_CHECKED), e[4].state);  // En
    EXPECT_EQ(0u, e[5].state);                              // Ru
    EXPECT_EQ(0u, e[2].state);                              // Auto, toggled off

    // Nothing chosen, or an id of no entry: nothing runs.
    static const int kRaw[] = {0, -1, 99, 5000, 0x7FFFFFFF};
    // 0 is the answer of a dismissed menu, -1 turns into 0xFFFFFFFF as a UINT, 99 is one below the
    // first id, and the other two lie far past the last.
    for (int raw : kRaw)
    {
        g_track = TrackRecord();
        g_track.rawAnswer = raw;
        EXPECT_FALSE(again.Track(YX_QUI_TRACK_FLAGS, 10, 10, engine.win.GetHwnd(), nullptr)) << raw;
    }
    // Still 1 from the first case, so none of the raw answers ran the default entry.
    EXPECT_EQ("1", host.Global("opened"));
}

TEST_F(CmdUiTest, Menu_TrackAsksTheSystemWithTheFlagsExclusionAndAClampedPoint)
{
    CGuiItem* menu = Load(kMenuLayout, "M");
    ASSERT_TRUE(menu);
    CGuiSetTrackPopupMenu(&FakeTrack);
    CGuiPopupMenu built;
    ASSERT_EQ(S_OK, built.Build(menu));
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    // The point (0, 0) is on the primary monitor, whose work area supplies the expected edges
    // below.
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONEAREST), &mi));

    g_track = TrackRecord();
    built.Track(YX_QUI_TRACK_FLAGS, 30, 40, engine.win.GetHwnd(), nullptr);
    // TPM_RETURNCMD makes the system return the chosen id instead of a success flag, which is what
    // lets Track look up the item.
    EXPECT_EQ(static_cast<UINT>(0x1040 | TPM_RETURNCMD | TPM_NONOTIFY), g_track.flags);
    EXPECT_EQ(30, g_track.x);
    EXPECT_EQ(40, g_track.y);
    EXPECT_EQ(engine.win.GetHwnd(), g_track.owner);
    EXPECT_FALSE(g_track.hadParams);

    RECT ex = {5, 6, 70, 80};
    g_track = TrackRecord();
    built.Track(YX_QUI_TRACK_FLAGS, 30, 40, engine.win.GetHwnd(), &ex);
    ASSERT_TRUE(g_track.hadParams);
    // The size of TPMPARAMS: 4 bytes of cbSize and 16 of the rectangle.
    EXPECT_EQ(20u, g_track.params.cbSize);
    EXPECT_EQ(5, g_track.params.rcExclude.left);
    EXPECT_EQ(80, g_track.params.rcExclude.bottom);

    // Off every monitor: x comes onto the nearest work area, y stays.
    static const struct
    {
        // On the right the expected x is rcWork.right itself, not the last pixel inside the work
        // area.
        int x, y, wantX;
    } kPoints[] = {{-5000, 50, mi.rcWork.left}, {50000, 60, mi.rcWork.right}};
    for (const auto& p : kPoints)
    {
        g_track = TrackRecord();
        built.Track(YX_QUI_TRACK_FLAGS, p.x, p.y, engine.win.GetHwnd(), nullptr);
        EXPECT_EQ(p.wantX, g_track.x) << p.x;
        EXPECT_EQ(p.y, g_track.y) << p.x;
    }
}

TEST_F(CmdUiTest, Menu_RunShowsTheRealMenuAtThePopupPositionAndClosesWithForce)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    host.RunLua("auto = true; lang = 1");
    ASSERT_TRUE(host.AddLayout("<l><i eid='Tray' class='tray' text='\"Tavrel\"'/></l>"));
    CGuiItem* menu = Load(kMenuLayout, "M");
    ASSERT_TRUE(menu);
    HRESULT hr = E_FAIL;
    // A holder of its own, as Load puts the menu's tree in h. The tray item's window serves as the
    // menu's owner.
    yxit::TopHolder tray;
    tray.top = host.LoadTop("Tray", &hr);
    ASSERT_EQ(S_OK, hr);
    HWND owner = tray.item()->GetClass()->GetHwnd();
    CGuiPopupMenu::SetPopupPosition(POINT{200, 150});
    g_menuShot.clear();
    ::SetTimer(nullptr, 0, 700, &ShootAndEndMenu);
    auto* cls = dynamic_cast<CItemClass_Menu*>(menu->GetClass());
    ASSERT_TRUE(cls);
    // Blocks until the menu ends, which is why the timer has to be started before this call.
    EXPECT_EQ(S_OK, cls->Run(owner));
    EXPECT_TRUE(cls->IsClosed());
    EXPECT_EQ("1", host.Global("closes"));
    EXPECT_EQ("true", host.Global("forced"));
    EXPECT_EQ("", host.Global("opened"));  // dismissed: nothing chosen
    EXPECT_FALSE(g_menuShot.empty()) << "the menu window was not found open";
    tray.item()->GetClass()->DestroyWindow();
}

TEST_F(CmdUiTest, Menu_RandomLayoutsGiveWellFormedMenus)
{
    // Seeded: the same layouts every run. Empty items, entries of every
    // kind, hidden and disabled ones, groups, submenus, duplicate ids and
    // classes that are no menu entries, nested at random.
    std::mt19937 rng(20261219u);
    static const char* const kChildren[] = {
        "<i/>",
        "<i id='d' class='button' text='\"B\"'/>",
        "<i class='check' text='\"C\"' value='true'/>",
        "<i class='button' text='\"H\"' visible='false'/>",
        "<i class='button' text='\"D\"' enable='false'/>",
        "<i class='button'/>",
        "<i id='d' class='button' text='\"B\"'/>",
        "<i><i class='radio' text='\"R1\"' value='1'/><i class='radio' text='\"R2\"' value='2'/></i>",
        "<i text='\"S\"'><i/><i class='button' text='\"SB\"'/><i/></i>",
        "<i text='\"E\"'><i/></i>",
        "<i class='separator'/>",
    };
    const size_t kinds = sizeof(kChildren) / sizeof(kChildren[0]);
    for (int round = 0; round < 60; ++round)
    {
        std::string xml = "<l><i eid='R" + std::to_string(round) + "' class='menu'>";
        // From 0 to 11 children, so an empty menu is covered too. The standard fixes the output of
        // mt19937 but not that of the distributions, so taking the remainder gives the same
        // layouts with any library.
        int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i)
            xml += kChildren[rng() % kinds];
        xml += "</i></l>";
        ASSERT_TRUE(host.AddLayout(xml.c_str()));
        HRESULT hr = E_FAIL;
        // Held per round and not registered with the loop, so there is nothing to unregister, but
        // the window has to be destroyed at the end of the round.
        yxit::TopHolder t;
        t.top = host.LoadTop(("R" + std::to_string(round)).c_str(), &hr);
        ASSERT_EQ(S_OK, hr) << xml;
        t.top->UpdatePass(true);
        CGuiPopupMenu built;
        ASSERT_EQ(S_OK, built.Build(t.item())) << xml;
        std::vector<Entry> e = ReadMenu(built.Get());
        for (size_t i = 0; i < e.size(); ++i)
        {
            bool sep = (e[i].type & MFT_SEPARATOR) != 0;
            if (sep)
            {
                EXPECT_NE(0u, i) << "leading separator: " << xml;
                // EXPECT_NE does not stop the test, so without this check a separator at 0 would
                // go on to read e[i - 1] out of range.
                if (i)
                {
                    EXPECT_FALSE(e[i - 1].type & MFT_SEPARATOR) << "doubled separator: " << xml;
                }
            }
            else
            {
                EXPECT_GE(e[i].id, 100u) << xml;
                EXPECT_TRUE(built.GetMap().Resolve(e[i].id)) << xml;
                EXPECT_NE(L"H", e[i].text) << "a hidden entry was shown: " << xml;
            }
        }
        // A loose ceiling that grows with the layout: one child brings at most two entries with
        // text, a group's two radios or S with its SB. With n = 0 the limit is 1.
        EXPECT_LE(built.GetMap().GetCount(), static_cast<uint32_t>(3 * n + 1));
        t.item()->GetClass()->DestroyWindow();
    }
}
