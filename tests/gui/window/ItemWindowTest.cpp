// Item classes with their native windows: the factory's choice for every
// `class` and `type`, the parts each answers, and a window built from a
// small layout that reacts to a click and closes through its wait.
#include "ItemScript.h"
#include "ItemTestHost.h"
#include "ItemWindowFixture.h"
#include "WinTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace yxit;

namespace {

// Drives item classes through real native windows in both directions: what a layout turns into as
// HWNDs, and what messages to those HWNDs do to items and script. A test usually registers a
// layout string with host.AddLayout, builds it with host.LoadTop and keeps the result in h, whose
// item() is the root of the tree. Where visibility or position matters, Open or UpdatePass(true)
// has to run before the HWND is looked at. Script results are read back as text through
// host.Global, so numbers and booleans are compared as strings.
class WindowTest : public yxgt::ItemWindowFixture
{
};

// A timer procedure has no parameter for user data, so the window to close is handed over here. It
// has to be set before the timer starts.
HWND g_closeTarget = nullptr;

// Posts instead of sending, so the callback returns before the window handles the close. The timer
// repeats until KillTimer, so more than one WM_CLOSE can be posted.
void CALLBACK PostClose(HWND, UINT, UINT_PTR, DWORD) { ::PostMessageW(g_closeTarget, WM_CLOSE, 0, 0); }

std::wstring WndClassOf(HWND h)
{
    wchar_t name[64] = {};
    ::GetClassNameW(h, name, 64);
    return name;
}

}  // namespace

// Row i of kCases becomes child i of one window, so the table is both the input layout and the
// expected result. A new row needs no other change unless it creates another rich edit, which the
// user count at the end would show.
TEST_F(WindowTest, Factory_GivesEachClassAndTypeItsKindAndWindow)
{
    static const struct
    {
        const char* cls;
        const char* type;
        const char* kind;
        const wchar_t* wndClass;  // null: windowless
        const char* parts;        // the parts answered, in the lookup order
    } kCases[] = {
        {"tab", "", "CItemClass_Tab", L"SysTabControl32", "WinStd"},
        {"splitter", "", "CItemClass_Splitter", nullptr, ""},
        {"group", "", "CItemClass_Group", L"Button", "WinStd"},
        {"progress", "", "CItemClass_Progress", L"msctls_progress32", "WinStd"},
        {"rebar", "", "CItemClass_Rebar", L"ReBarWindow32", "WinStd"},
        {"panel", "", "CItemClass_Panel", L"#32770", "WinStd"},
        {"enum", "", "CItemClass_Enum", nullptr, ""},
        {"statusbar", "", "CItemClass_StatusBar", L"msctls_statusbar32", "WinStd"},
        {"toolbar", "", "CItemClass_Toolbar", L"ToolbarWindow32", "WinStd"},
        {"text", "", "CItemClass_Text", L"Static", "TextFmt WinStd"},
        {"text", "Rich", "CItemClass_Text", L"Static", "TextFmt WinStd"},
        {"text", "rich", "CItemClass_RichEdit", L"RICHEDIT50W", "TextFmt WinStd"},
        {"edit", "rich", "CItemClass_RichEdit", L"RICHEDIT50W", "TextFmt WinStd"},
        {"edit", "ml", "CItemClass_Edit", L"Edit", "WinStd"},
        {"edit", "ML", "CItemClass_Edit", L"Edit", "WinStd"},
        {"edit", "", "CItemClass_Edit", L"Edit", "WinStd"},
        {"button", "", "CItemClass_Button", L"Button", "WinStd"},
        {"check", "", "CItemClass_Check", L"Button", "TextFmt WinStd"},
        {"radio", "", "CItemClass_Radio", L"Button", "TextFmt WinStd"},
        {"combo", "", "CItemClass_Combo", L"ComboBox", "WinStd"},
        {"separator", "", "CItemClass_Separator", L"Static", "WinStd"},
        {"image", "", "CItemClass_Image", nullptr, ""},
        {"ax", "", "CItemClass_ActiveX", L"AtlAxWin140", "WinStd"},
        {"list", "", "CItemClass_List", L"SysListView32", "WinStd"},
        {"tree", "", "CItemClass_Tree", L"SysTreeView32", "WinStd"},
        {"menu", "", "CItemClass_Menu", nullptr, "WinModal TopBase"},
        {"tray", "", "CItemClass_TrayIcon", L"YxQuellixTrayWnd", "WinModal PopupMsg TopBase"},
    };
    // The order here is the order of names in the expected strings: a tray answering three parts
    // gives "WinModal PopupMsg TopBase", and swapping two entries would break rows that have both.
    static const struct
    {
        const char* shortName;
        const char* name;
    } kParts[] = {
        {"WinModal", YX_QUI_IMPL_WINMODAL}, {"PopupMsg", YX_QUI_IMPL_POPUPMSG},     {"TextFmt", YX_QUI_IMPL_TEXTFMT},
        {"WinStd", YX_QUI_IMPL_WINSTD},     {"WindowBase", YX_QUI_IMPL_WINDOWBASE}, {"TopBase", YX_QUI_IMPL_TOPBASE},
    };
    std::string xml = "<l><i eid='T' class='window'>";
    for (const auto& c : kCases)
        xml += std::string("<i class='") + c.cls + "' type='" + c.type + "'/>";
    xml += "</i></l>";
    ASSERT_TRUE(host.AddLayout(xml.c_str()));
    HRESULT hr = E_FAIL;
    h.top = host.LoadTop("T", &hr);
    ASSERT_EQ(S_OK, hr);
    CGuiItem* top = h.item();
    EXPECT_STREQ("CItemClass_Window", CGuiClassKindName(top->GetClass()));
    EXPECT_EQ(L"#32770", WndClassOf(top->GetClass()->GetHwnd()));
    ASSERT_EQ(sizeof(kCases) / sizeof(kCases[0]), top->GetChildCount());
    for (uint32_t i = 0; i < top->GetChildCount(); ++i)
    {
        const auto& c = kCases[i];
        CGuiItemClassBase* cls = top->GetChild(i)->GetClass();
        ASSERT_TRUE(cls) << c.cls;
        // The type is matched with its case: 'rich' on a text gives CItemClass_RichEdit, while
        // 'Rich' leaves CItemClass_Text with a Static window.
        EXPECT_STREQ(c.kind, CGuiClassKindName(cls)) << c.cls << "/" << c.type;
        HWND hwnd = cls->GetHwnd();
        if (c.wndClass)
        {
            ASSERT_NE(nullptr, hwnd) << c.cls;
            EXPECT_EQ(0, _wcsicmp(c.wndClass, WndClassOf(hwnd).c_str())) << c.cls << "/" << c.type;
            if (strcmp(c.cls, "tray") != 0)
            {
                EXPECT_EQ(top->GetClass()->GetHwnd(), ::GetParent(hwnd)) << c.cls;
            }
        }
        else
            EXPECT_EQ(nullptr, hwnd) << c.cls;
        std::string parts;
        for (const auto& p : kParts)
            if (cls->QueryImpl(p.name))
                parts += (parts.empty() ? "" : " ") + std::string(p.shortName);
        EXPECT_EQ(c.parts, parts) << c.cls << "/" << c.type;
        EXPECT_EQ(nullptr, cls->QueryImpl("CItemClass_Impl_Unknown"));
    }
    std::string windowParts;
    for (const auto& p : kParts)
        if (top->GetClass()->QueryImpl(p.name))
            windowParts += (windowParts.empty() ? "" : " ") + std::string(p.shortName);
    // WindowBase shows up here and in no row of the table: of the classes tested, only the window
    // itself answers it.
    EXPECT_EQ("WinModal WinStd WindowBase TopBase", windowParts);
    // Two rich edits: the library is loaded once for both.
    EXPECT_EQ(2u, engine.win.GetRichEditUsers());
}

// Names have to match exactly: wrong case ("Window"), an extra letter ("windows") or a trailing
// space ("text ") is refused just like an empty name.
TEST_F(WindowTest, Factory_RefusesNamesItDoesNotKnow)
{
    static const char* const kUnknown[] = {"Window", "", "Button", "windows", "text "};
    for (const char* name : kUnknown)
    {
        // A non-null start value proves that the factory itself writes null on failure. The
        // pointer is only compared, never dereferenced.
        CGuiItemClassBase* cls = reinterpret_cast<CGuiItemClassBase*>(1);
        EXPECT_EQ(E_NOTIMPL, CGuiCreateItemClass(nullptr, name, &cls)) << name;
        EXPECT_EQ(nullptr, cls);
    }
}

// BM_CLICK makes a button act as if pressed and released, and its parent is notified with
// BN_CLICKED. SendMessage returns after that is done, so the script's globals can be read at once
// without pumping messages.
TEST_F(WindowTest, NativeNotifications_BecomeClicksAndValueChanges)
{
    ASSERT_TRUE(host.AddLayout(
        "<l><i eid='T' class='window'><i id='b' class='button' layout='none' text='\"B\"' onclick='clicked = true'/>"
        "<i id='c' class='check' layout='none' text='\"C\"' value='checked' onchange='changes = (changes or 0) + 1'/>"
        "</i></l>"));
    h.top = host.LoadTop("T");
    ASSERT_TRUE(h.top);
    engine.loop.RegisterTop(h.top);
    h.top->UpdatePass(true);  // shown and placed: a click needs a button of some size
    CGuiItem* top = h.item();
    ::SendMessageW(top->ResolvePath("b")->GetClass()->GetHwnd(), BM_CLICK, 0, 0);
    EXPECT_EQ("true", host.Global("clicked"));
    ::SendMessageW(top->ResolvePath("c")->GetClass()->GetHwnd(), BM_CLICK, 0, 0);
    // The counter starts as nil, taken as 0 by the script, so "1" means exactly one onchange for
    // one click.
    EXPECT_EQ("1", host.Global("changes"));
    EXPECT_EQ("true", host.Global("checked"));  // the binding got the box's state
    EXPECT_TRUE(top->ResolvePath("c")->GetClass()->StateIsValue());
    EXPECT_EQ(YX_VALKIND_BOOL, top->ResolvePath("c")->GetValueKind());
}

TEST_F(WindowTest, SmallLayout_OpensLaysOutReactsToAClickAndClosesThroughItsWait)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    // Label's text joins clicks into a string, and joining nil is an error in Lua, so the variable
    // has to exist before the layout is loaded.
    host.RunLua("clicks = 0");
    ASSERT_TRUE(host.AddLayout(
        "<l><i eid='TestWnd' class='window' text='\"Tavrel test\"' layout='grid' arrange='v'"
        "    margin.left='10' margin.right='10' margin.top='10' margin.bottom='10'>"
        "  <i id='Panel' class='panel' layout='grid' arrange='v'>"
        "    <i id='Label' class='text' layout='none' text='\"Clicked \" .. clicks .. \" times\"' size.min.x='160'/>"
        "    <i layout='grid' arrange='h' shift.top='8'>"
        "      <i id='BtnClick' class='button' layout='none' text='\"Click me\"' size.min.x='75' size.y='23'"
        "         onclick='clicks = clicks + 1'/>"
        "      <i layout='none' size.x='10'/>"
        "      <i id='BtnClose' class='button' layout='none' text='\"Close\"' size.min.x='75' size.y='23'/>"
        "    </i>"
        "  </i>"
        "</i></l>"));
    HRESULT hr = E_FAIL;
    h.top = host.LoadTop("TestWnd", &hr);
    ASSERT_EQ(S_OK, hr);
    engine.loop.RegisterTop(h.top);
    h.top->UpdatePass(true);
    h.top->State() &= ~YX_QUI_TOP_PHASE_MASK;
    CGuiItem* top = h.item();
    HWND wnd = top->GetClass()->GetHwnd();
    ASSERT_TRUE(::IsWindowVisible(wnd));

    // Laid out: the buttons side by side below the text, nothing outside the window.
    CGuiItem* label = top->ResolvePath("Label");
    CGuiItem* click = top->ResolvePath("BtnClick");
    CGuiItem* close = top->ResolvePath("BtnClose");
    HWND hClick = click->GetClass()->GetHwnd();
    HWND hClose = close->GetClass()->GetHwnd();
    HWND hLabel = label->GetClass()->GetHwnd();
    // GetWindowRect answers in screen coordinates. Each rectangle is mapped as two points into the
    // client area of wnd, so that it can be compared with the margins directly.
    RECT rc, rl, rb1, rb2;
    ::GetClientRect(wnd, &rc);
    ::GetWindowRect(hLabel, &rl);
    ::GetWindowRect(hClick, &rb1);
    ::GetWindowRect(hClose, &rb2);
    ::MapWindowPoints(HWND_DESKTOP, wnd, reinterpret_cast<POINT*>(&rl), 2);
    ::MapWindowPoints(HWND_DESKTOP, wnd, reinterpret_cast<POINT*>(&rb1), 2);
    ::MapWindowPoints(HWND_DESKTOP, wnd, reinterpret_cast<POINT*>(&rb2), 2);
    // A themed button reaches a pixel beyond its place on every side (its
    // transparent border).
    if (engine.win.IsThemed())
    {
        ::InflateRect(&rb1, -1, -1);
        ::InflateRect(&rb2, -1, -1);
    }
    EXPECT_TRUE(::IsWindowVisible(hLabel) && ::IsWindowVisible(hClick) && ::IsWindowVisible(hClose));
    // The expected numbers are the layout's lengths as written, which is what 96 DPI gives: 10 for
    // the margins, 8 for shift.top of the button row, 10 for the empty item between the buttons
    // and 23 for their height.
    EXPECT_EQ(10, rl.left);
    EXPECT_EQ(10, rl.top);
    EXPECT_GE(rb1.top, rl.bottom + 8);
    EXPECT_EQ(rb1.top, rb2.top);
    EXPECT_GE(rb2.left, rb1.right + 10);
    EXPECT_GE(rb1.right - rb1.left, 75);
    EXPECT_EQ(23, rb1.bottom - rb1.top);
    EXPECT_LE(rb2.right, rc.right - 10);
    EXPECT_LE(rb2.bottom, rc.bottom - 10);
    EXPECT_GE(rl.right - rl.left, 160);

    // A click runs the button's script; the text follows in the same pass.
    ::SetForegroundWindow(wnd);
    yxgt::ClickCentre(hClick);
    // The wait ends on any change of the counter, so the next line can still tell one run from
    // two.
    ASSERT_TRUE(yxgt::PumpUntil([&] { return host.Global("clicks") != "0"; }, 3000));
    EXPECT_EQ("1", host.Global("clicks"));
    wchar_t text[64] = {};
    ::GetWindowTextW(hLabel, text, 64);
    EXPECT_STREQ(L"Clicked 1 times", text);

    yxgt::Pump(300);
    EXPECT_EQ("1", host.Global("clicks"));  // one click is one run, also once the queue has been served
    std::wstring shot = yxgt::SaveScreenshot(wnd, L"ItemWindow_SmallLayout");
    EXPECT_FALSE(shot.empty());

    // Closed from a timer while the script waits for it.
    g_closeTarget = wnd;
    // Started before the Invoke below, because that call does not return until the window is
    // closed. A timer without a window runs its procedure from the thread's message loop, here the
    // one inside the wait.
    UINT_PTR timer = ::SetTimer(nullptr, 0, 200, &PostClose);
    YX_VAL result;
    ASSERT_EQ(S_OK,
              top->GetScript()->Invoke(YxDispName("WaitForClose"), 1, &result, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_TRUE(CGuiIsTopClosed(top));
    ::KillTimer(nullptr, timer);
    EXPECT_FALSE(::IsWindowVisible(wnd));
}

TEST_F(WindowTest, PostItemEvent_FiresLaterFromTheQueueAndKeepsTheTree)
{
    ASSERT_TRUE(host.AddLayout("<l><i eid='T'><i id='anchor' onclick='linkClicks = (linkClicks or 0) + 1'/></i></l>"));
    CGuiTop* top = host.LoadTop("T");
    ASSERT_TRUE(top);
    CGuiItem* link = top->GetTopItem()->ResolvePath("anchor");
    ASSERT_EQ(S_OK, CGuiPostItemEvent(link, YX_QUI_EVENT_CLICK, nullptr));
    EXPECT_EQ("", host.Global("linkClicks"));  // not inside the caller
    top->Release();                            // the queued event holds the tree
    // From here on top and link must not be used: once the event has run, nothing in the test
    // keeps them alive.
    ASSERT_TRUE(yxgt::PumpUntil([&] { return host.Global("linkClicks") == "1"; }, 3000));
    EXPECT_EQ(E_INVALIDARG, CGuiPostItemEvent(nullptr, YX_QUI_EVENT_CLICK, nullptr));
}

// Lengths are given for 96 DPI and rounded to the nearest pixel, with halves going up. At 120 DPI
// 23 becomes 28.75 and so 29, and 10 becomes 12.5 and so 13; at 144 DPI 23 becomes 34.5 and so 35.
TEST_F(WindowTest, FixedDpi_ScalesTheLayoutsLengths)
{
    static const struct
    {
        uint32_t dpi;
        int32_t height, margin;
    } kCases[] = {{96, 23, 10}, {120, 29, 13}, {144, 35, 15}};
    for (const auto& c : kCases)
    {
        ASSERT_EQ(S_OK, engine.win.Init(c.dpi));
        TestHost hh;
        hh.win = &engine.win;
        hh.loop = &engine.loop;
        hh.realFactory = &CGuiCreateItemClass;
        hh.dpi = c.dpi;
        ASSERT_TRUE(hh.AddLayout("<l><i eid='T' class='window' layout='grid' margin.left='10' margin.top='10'>"
                                 "<i id='b' class='button' layout='none' text='\"OK\"' size.min.x='75' size.y='23'/>"
                                 "</i></l>"));
        // Declared after hh, so it is destroyed first and lets go of the tree while the host still
        // exists.
        TopHolder t;
        t.top = hh.LoadTop("T");
        ASSERT_TRUE(t.top);
        t.top->Open();
        HWND b = t.item()->ResolvePath("b")->GetClass()->GetHwnd();
        RECT r;
        ::GetWindowRect(b, &r);
        ::MapWindowPoints(HWND_DESKTOP, t.item()->GetClass()->GetHwnd(), reinterpret_cast<POINT*>(&r), 2);
        if (engine.win.IsThemed())
            ::InflateRect(&r, -1, -1);  // the themed button's transparent border
        EXPECT_EQ(c.height, r.bottom - r.top) << c.dpi;
        EXPECT_EQ(c.margin, r.left) << c.dpi;
        EXPECT_EQ(c.margin, r.top) << c.dpi;
        // MulDiv rounds the same way: 75 becomes 94 at 120 DPI and 113 at 144.
        EXPECT_GE(r.right - r.left, ::MulDiv(75, c.dpi, 96)) << c.dpi;
        CGuiCloseTopWindow(t.item());
    }
}

// The hidden button sits between two shown ones, so a gap left for it would put c at 80 pixels
// from a, not 40.
TEST_F(WindowTest, BatchedMoves_LeaveAHiddenChildOutAndPlaceTheOthers)
{
    ASSERT_TRUE(host.AddLayout("<l><i eid='T' class='window' layout='grid' arrange='v'>"
                               "<i id='P' class='panel' layout='grid' arrange='h'>"
                               "<i id='a' class='button' layout='none' text='\"A\"' size.x='40' size.y='20'/>"
                               "<i id='h' class='button' layout='none' text='\"H\"' size.x='40' size.y='20'/>"
                               "<i id='c' class='button' layout='none' text='\"C\"' size.x='40' size.y='20'/>"
                               "</i></i></l>"));
    h.top = host.LoadTop("T");
    ASSERT_TRUE(h.top);
    CGuiItem* top = h.item();
    // Hidden before Open, so the first placement already has to leave it out.
    top->ResolvePath("h")->SetVisible(false);
    h.top->Open();
    auto hwndOf = [&](const char* p) { return top->ResolvePath(p)->GetClass()->GetHwnd(); };
    EXPECT_FALSE(::IsWindowVisible(hwndOf("h")));
    EXPECT_TRUE(::IsWindowVisible(hwndOf("a")));
    RECT ra, rc;
    ::GetWindowRect(hwndOf("a"), &ra);
    ::GetWindowRect(hwndOf("c"), &rc);
    EXPECT_EQ(40, rc.left - ra.left);  // the hidden one takes no space
    // Every batch flag is back to clear after the placement pass.
    for (const char* p : {"a", "h", "c"})
    {
        // The part is taken as CGuiClassPart first and only then cast down, so that the compiler
        // can adjust the address between base and derived class.
        auto* part = static_cast<CGuiWinStdPart*>(
            static_cast<CGuiClassPart*>(top->ResolvePath(p)->GetClass()->QueryImpl(YX_QUI_IMPL_WINSTD)));
        ASSERT_TRUE(part);
        EXPECT_EQ(0u, part->moveFlags & YX_QUI_MOVE_BATCHED) << p;
    }
    // Shown again: its own update shows and places it.
    top->ResolvePath("h")->SetVisible(true);
    h.top->UpdatePass(true);
    EXPECT_TRUE(::IsWindowVisible(hwndOf("h")));
    RECT rh;
    ::GetWindowRect(hwndOf("h"), &rh);
    EXPECT_EQ(40, rh.left - ra.left);
}
