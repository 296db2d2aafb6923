// Reflection of notifications from a panel to its controls, and the link
// handling that turns a click on a clickable item into one posted click; a
// rich text with the character format of its attributes and a link.
#include "Win/MsgMaps.h"
#include "Win/TextFormat.h"
#include "Win/Wnd.h"

#include "WinTestUtil.h"
#include "WindowsTestUtil.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <richedit.h>

#include <vector>

namespace {

// A parent that reflects as the panels do (no control colours).
class Panel : public YxWnd
{
protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // Reflection goes first. If a control takes the message, its answer is already in result
        // and the default handling is skipped; otherwise the message goes on to the base class.
        if (YxQuellixReflectNotification(Get(), msg, wp, lp, &result, false))
            return true;
        return YxWnd::OnMessage(msg, wp, lp, result);
    }
};

// A control that records what reaches it in the reflected range.
class Control : public YxWnd
{
public:
    std::vector<UINT> seen;
    WPARAM lastWp = 0;

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // The span of 0x200 has room for WM_COMMAND (0x111), WM_NOTIFY (0x4E) and the WM_CTLCOLOR
        // messages (0x132 to 0x138), so a colour message reflected by mistake would be recorded
        // too.
        if (msg >= YX_QUI_OCM_BASE && msg < YX_QUI_OCM_BASE + 0x200)
        {
            seen.push_back(msg);
            lastWp = wp;
            // An arbitrary value that a default handler would hardly return, so a test can follow
            // the control's answer back through the panel.
            result = 77;
            return true;
        }
        return YxWnd::OnMessage(msg, wp, lp, result);
    }
};

class Reflection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yxgt::EnsureModuleWin();
        // Created from the outside in, since each window needs its parent's handle. ASSERT_EQ
        // stops the setup at the first failure, before a child is made under a null parent.
        ASSERT_EQ(window.Create(L"YxTestWindow", nullptr, RECT{0, 0, 300, 200}, L"Window", WS_POPUP), S_OK);
        ASSERT_EQ(panel.Create(L"YxTestPanel", window.Get(), RECT{0, 0, 300, 200}, L"", WS_CHILD | WS_VISIBLE),
                  S_OK);
        ASSERT_EQ(button.CreateNative(L"BUTTON", panel.Get(), RECT{10, 10, 110, 40}, L"OK",
                                      WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 42),
                  S_OK);
    }
    // Members are destroyed in reverse order: the button goes first, then the panel, then the
    // window that holds both.
    Panel window, panel;
    Control button;
};

TEST_F(Reflection, ACommandFromAButtonInAPanelReachesTheButton)
{
    // The button answers BM_CLICK by sending WM_COMMAND to its parent, the panel, which reflects
    // it. All of this is sent rather than posted, so it is complete when the call returns.
    SendMessageW(button.Get(), BM_CLICK, 0, 0);
    ASSERT_EQ(button.seen.size(), 1u);
    // The reflected number is the base plus the original message: 0x2000 + WM_COMMAND (0x111) =
    // 0x2111. For WM_NOTIFY (0x4E) the same sum gives the 0x204E checked below.
    EXPECT_EQ(button.seen[0], 0x2111u);
    EXPECT_EQ(LOWORD(button.lastWp), 42);
    EXPECT_EQ(HIWORD(button.lastWp), BN_CLICKED);

    // The fields are the sending window, its id and the code. NM_CLICK is negative, hence the cast
    // to the unsigned field.
    NMHDR nm = {button.Get(), 42, static_cast<UINT>(NM_CLICK)};
    EXPECT_EQ(SendMessageW(panel.Get(), WM_NOTIFY, 42, reinterpret_cast<LPARAM>(&nm)), 77) << "the control answers";
    EXPECT_EQ(button.seen.back(), 0x204Eu);

    // Control colours go to the parent's own handling, not to the child.
    size_t before = button.seen.size();
    HDC dc = GetDC(button.Get());
    SendMessageW(panel.Get(), WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(button.Get()));
    ReleaseDC(button.Get(), dc);
    EXPECT_EQ(button.seen.size(), before);
    // A notification that names no control is not reflected.
    SendMessageW(panel.Get(), WM_COMMAND, MAKEWPARAM(5, 0), 0);
    EXPECT_EQ(button.seen.size(), before);
}

// A control that answers the transparent-background query.
class QueryControl : public YxWnd
{
public:
    explicit QueryControl(LRESULT answer) : m_answer(answer) {}
    int asked = 0;

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        if (msg == YX_QUI_WM_QUERY_TRANSPARENT)
        {
            ++asked;
            // The query carries no arguments. The checks sit here because the handler is the only
            // place that sees them.
            EXPECT_EQ(wp, 0u);
            EXPECT_EQ(lp, 0);
            result = m_answer;
            return true;
        }
        return YxWnd::OnMessage(msg, wp, lp, result);
    }

private:
    LRESULT m_answer;
};

TEST_F(Reflection, TransparentBackgroundOnlyForControlsThatAskForIt)
{
    // The two differ only in their answer to the query: 1 asks for a transparent background, 0
    // declines it.
    QueryControl check(1), progress(0);
    ASSERT_EQ(check.CreateNative(L"BUTTON", panel.Get(), RECT{10, 50, 110, 70}, L"Check",
                                 WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX),
              S_OK);
    ASSERT_EQ(progress.CreateNative(L"msctls_progress32", panel.Get(), RECT{10, 80, 110, 90}, L"", WS_CHILD | WS_VISIBLE),
              S_OK);
    HDC dc = GetDC(check.Get());
    LRESULT brush = 0;
    bool themed = YxQuellixOnCtlColorStatic(dc, check.Get(), nullptr, &brush);
    EXPECT_EQ(check.asked, 1);
    // Stays FALSE when uxtheme.dll is not loaded or lacks the function, so the expectation below
    // follows the machine's setting and the test runs with themes on or off.
    BOOL active = FALSE;
    if (HMODULE ux = GetModuleHandleW(L"uxtheme.dll"))
        if (auto fn = reinterpret_cast<BOOL(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(ux, "IsThemeActive"))))
            active = fn();
    EXPECT_EQ(themed, active != FALSE) << "themes on: the parent paints behind the check box";
    if (themed)
    {
        // The null brush paints nothing, so what the parent drew stays visible, and the
        // transparent mode keeps the text from filling its own background.
        EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));
        EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    }
    ReleaseDC(check.Get(), dc);
    dc = GetDC(progress.Get());
    EXPECT_FALSE(YxQuellixOnCtlColorStatic(dc, progress.Get(), nullptr, &brush)) << "the progress bar answers 0";
    EXPECT_EQ(progress.asked, active ? 1 : 0);
    ReleaseDC(progress.Get(), dc);
}

TEST(ReflectTarget, WhichMessagesNameWhichControl)
{
    // An invented handle is enough, because the function is only asked to name the target and
    // nothing is sent to it.
    HWND c = reinterpret_cast<HWND>(0x1234);
    DRAWITEMSTRUCT di = {};
    di.CtlType = ODT_BUTTON;
    di.hwndItem = c;
    DRAWITEMSTRUCT menu = di;
    // For a menu item hwndItem holds a menu handle, not a window, so the function has to look at
    // CtlType before it trusts the field.
    menu.CtlType = ODT_MENU;
    DELETEITEMSTRUCT del = {};
    del.hwndItem = c;
    // The last argument means different things per message. WM_PARENTNOTIFY carries the child
    // window for WM_CREATE but a mouse position for WM_LBUTTONDOWN, so 0x00050005 must not be
    // taken for a handle. A WM_NOTIFY without a header gives no target and is not read through.
    // Edit colours name the control only when the colours flag is set.
    struct
    {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        bool colours;
        HWND target;
    } cases[] = {
        {WM_COMMAND, 0, reinterpret_cast<LPARAM>(c), false, c},
        {WM_HSCROLL, 0, reinterpret_cast<LPARAM>(c), false, c},
        {WM_VKEYTOITEM, 0, reinterpret_cast<LPARAM>(c), false, c},
        {WM_PARENTNOTIFY, WM_CREATE, reinterpret_cast<LPARAM>(c), false, c},
        {WM_PARENTNOTIFY, WM_LBUTTONDOWN, 0x00050005, false, nullptr},
        {WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&di), false, c},
        {WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&menu), false, nullptr},
        {WM_DELETEITEM, 0, reinterpret_cast<LPARAM>(&del), false, c},
        {WM_NOTIFY, 0, 0, false, nullptr},
        {WM_CTLCOLOREDIT, 0, reinterpret_cast<LPARAM>(c), false, nullptr},
        {WM_CTLCOLOREDIT, 0, reinterpret_cast<LPARAM>(c), true, c},
        {WM_SIZE, 0, reinterpret_cast<LPARAM>(c), true, nullptr},
    };
    for (const auto& k : cases)
        EXPECT_EQ(YxQuellixReflectTarget(nullptr, k.msg, k.wp, k.lp, k.colours), k.target)
            << std::hex << k.msg << " " << k.wp;
}

// A site with one clickable item in the rectangle.
struct LinkSite : IQuellixLinkSite
{
    RECT link = {10, 10, 60, 30};
    int item = 0;
    std::vector<void*> posted;
    // The item is known by its address alone. PtInRect leaves out the right and bottom edges, so x
    // = 60 already misses the link.
    void* HitTestClickable(POINT p) override { return PtInRect(&link, p) ? &item : nullptr; }
    void PostClick(void* i) override { posted.push_back(i); }
    HCURSOR GetHandCursor() override { return LoadCursorW(nullptr, IDC_HAND); }
};

TEST(LinkHandling, AClickOnALinkPostsOneClickAfterTheButtonIsReleased)
{
    LinkSite site;
    CQuellixLinks links(&site);
    LRESULT r = 0;
    EXPECT_FALSE(links.OnMessage(WM_LBUTTONUP, 0, MAKELPARAM(20, 20), &r)) << "outside link mode";
    // Before this call even a release right over the link is left to the default handling.
    links.SetLinkMode(true);

    EXPECT_TRUE(links.OnMessage(WM_MOUSEMOVE, 0, MAKELPARAM(20, 20), &r));
    EXPECT_TRUE(links.IsHovering());
    // The message carries no position, only the hit-test code in its low word, so the answer rests
    // on the hover state kept from the last mouse move. A move therefore has to come first.
    EXPECT_TRUE(links.OnMessage(WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), &r));
    EXPECT_EQ(r, TRUE);
    EXPECT_FALSE(links.OnMessage(WM_SETCURSOR, 0, MAKELPARAM(HTCAPTION, WM_MOUSEMOVE), &r));
    // The press is left to the window's default handling, and the click is posted only on release.
    EXPECT_FALSE(links.OnMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(20, 20), &r)) << "nothing on the press";
    EXPECT_TRUE(site.posted.empty());
    EXPECT_TRUE(links.OnMessage(WM_LBUTTONUP, 0, MAKELPARAM(20, 20), &r));
    ASSERT_EQ(site.posted.size(), 1u);
    EXPECT_EQ(site.posted[0], &site.item);

    // Released outside any link: no click. A point left of the window is
    // negative, not 65535.
    EXPECT_FALSE(links.OnMessage(WM_LBUTTONUP, 0, MAKELPARAM(100, 20), &r));
    site.link = RECT{-20, 0, 0, 10};
    // No press comes before this release and a click is posted all the same: only the point of
    // release counts. The x of -5 travels as the low word 0xFFFB and has to be read back as a
    // signed 16-bit number to fall inside the moved link.
    EXPECT_TRUE(links.OnMessage(WM_LBUTTONUP, 0, MAKELPARAM(-5, 5), &r));
    EXPECT_EQ(site.posted.size(), 2u);

    // In link mode moves are taken even outside a link, which is what clears the hover state.
    EXPECT_TRUE(links.OnMessage(WM_MOUSEMOVE, 0, MAKELPARAM(200, 200), &r));
    EXPECT_FALSE(links.IsHovering());
    EXPECT_FALSE(links.OnMessage(WM_SETCURSOR, 0, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), &r)) << "not over a link";
}

TEST(RichText, CharacterFormatOfTheAttributesAndALink)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    // Loading the library registers the RICHEDIT50W class, so it has to come before the control is
    // created. The flag limits the search to the system directory.
    HMODULE msftedit = LoadLibraryExW(L"msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_TRUE(msftedit);
    HWND top = CreateWindowExW(0, L"#32770", L"Rich text", WS_POPUP | WS_CAPTION | WS_VISIBLE, 30, 30, 360, 120,
                               nullptr, nullptr, nullptr, nullptr);
    HWND rich = CreateWindowExW(0, L"RICHEDIT50W", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 8, 8,
                                330, 70, top, nullptr, nullptr, nullptr);
    ASSERT_TRUE(rich);
    SetWindowTextW(rich, L"Tavrel switched the word. Open the settings to change it.");

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<i foreColor='0,0,160' font.face='Tahoma' font.size='11' font.bold='true'/>"));
    pugi::xml_node node = doc.first_child();
    CHARFORMAT2W cf = {};
    cf.cbSize = sizeof(cf);
    // cbSize is set before the call, as the control tells the structure's version by it when the
    // format is sent.
    YxQuellixParseTextFormat(&cf, &node, 1, 96);
    // 0 to -1 selects the whole text, since SCF_SELECTION formats only what is selected.
    SendMessageW(rich, EM_SETSEL, 0, -1);
    SendMessageW(rich, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    // "Open the settings" as a link.
    CHARFORMAT2W link = {};
    link.cbSize = sizeof(link);
    // Only attributes named in the mask change. Bold is in the mask but not in the effects, so the
    // link loses its bold and keeps the colour, face and size set above.
    link.dwMask = CFM_LINK | CFM_BOLD;
    link.dwEffects = CFE_LINK;
    // The first sentence and its space fill positions 0 to 25. The 17 characters of the link text
    // then run from 26 up to 43, where 43 itself is excluded.
    SendMessageW(rich, EM_SETSEL, 26, 43);
    SendMessageW(rich, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&link));
    SendMessageW(rich, EM_SETSEL, 0, 0);

    CHARFORMAT2W back = {};
    back.cbSize = sizeof(back);
    // Reads from the first word, well before the link, so bold is still expected here.
    SendMessageW(rich, EM_SETSEL, 0, 5);
    SendMessageW(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&back));
    EXPECT_EQ(back.crTextColor, RGB(0, 0, 160));
    EXPECT_TRUE(back.dwEffects & CFE_BOLD);
    EXPECT_STREQ(back.szFaceName, L"Tahoma");
    EXPECT_EQ(back.yHeight, cf.yHeight);
    SendMessageW(rich, EM_SETSEL, 0, 0);

    // Lets the windows handle their pending messages and paint before the screenshot is taken.
    yxgt::Pump(300);
    EXPECT_FALSE(yxgt::SaveScreenshot(top, L"rich_text_with_link").empty());
    // Destroying the top window also destroys the rich edit control, its child.
    DestroyWindow(top);
}

}  // namespace
