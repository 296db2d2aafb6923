// Balloon tooltips at a control of a dialog: shown where asked with the
// style word and title, replaced by the next one, and dismissed by a click or
// a key elsewhere in the program (the dialog's own message checks see it),
// not by a click on the balloon itself.
#include "Win/MsgBoxWin.h"
#include "Win/TopWindow.h"

#include "WinTestUtil.h"
#include "WindowsTestUtil.h"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace {

class Balloon : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(turn.ok);
        YX_QUI_TOP_STYLE s = YxQuellixTopWindowStyle(true, false, false);
        ASSERT_EQ(YxQuellixCreateDialog(nullptr, s.style, s.exStyle, false, nullptr, &dialog), S_OK);
        SetWindowTextW(dialog, L"Settings");
        SetWindowPos(dialog, nullptr, 60, 120, 320, 160, SWP_NOZORDER);
        button = CreateWindowExW(0, L"BUTTON", L"Apply", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 20, 40, 100, 28, dialog,
                                 reinterpret_cast<HMENU>(100), nullptr, nullptr);
        other = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, 150, 40, 120, 24,
                                dialog, reinterpret_cast<HMENU>(101), nullptr, nullptr);
        for (HWND w : {button, other})
            SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        ShowWindow(dialog, SW_SHOW);
        SetForegroundWindow(dialog);
        Pump(200);
        balloon.SetLog(&log);
    }
    void TearDown() override
    {
        balloon.Destroy();
        if (dialog)
            DestroyWindow(dialog);
    }
    // The engine's loop: every message goes through the dialog's checks.
    void Pump(DWORD ms)
    {
        DWORD start = GetTickCount();
        do
        {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                if (!IsDialogMessageW(dialog, &msg))
                {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            Sleep(10);
        } while (GetTickCount() - start < ms);
    }
    void Show(const wchar_t* text, const wchar_t* title, uint32_t type)
    {
        CGuiMsgPrms r;
        r.text = YxStrW(text);
        if (title)
            r.name = YxStrW(title);
        r.type = type;
        RECT b;
        GetWindowRect(button, &b);
        POINT at = YxQuellixPopupPoint(SIZE{b.right - b.left, b.bottom - b.top});
        EXPECT_EQ(at.x, 38);  // 38 % of the 100 x 28 button
        EXPECT_EQ(at.y, 10);
        balloon.ShowBalloon(r, at, dialog, button);
        Pump(300);
    }

    yxgt::ForegroundTurn turn;
    HWND dialog = nullptr, button = nullptr, other = nullptr;
    CQuellixBalloon balloon;
    TestLog log;
};

TEST_F(Balloon, ShownAtTheControlWithItsStyleAndTitle)
{
    Show(L"The layout was switched to English.", L"Tavrel", 1);
    HWND tip = balloon.GetTip();
    ASSERT_TRUE(tip);
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(tip, GWL_STYLE)) & 0x80000041u, 0x80000041u);
    EXPECT_TRUE(GetWindowLongW(tip, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindow(tip, GW_OWNER), dialog);
    // The title and its icon show in the screenshot (this Wine does not
    // answer TTM_GETTITLE).
    // The screenshot takes the dialog and the balloon below it.
    RECT d, t;
    GetWindowRect(dialog, &d);
    GetWindowRect(tip, &t);
    EXPECT_LT(t.top, d.bottom) << "the balloon points into the dialog";
    EXPECT_FALSE(yxgt::SaveScreenshot(tip, L"balloon_tip").empty());
    EXPECT_FALSE(yxgt::SaveScreenshot(dialog, L"balloon_dialog").empty());

    // A click on the balloon itself leaves it up.
    PostMessageW(tip, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    Pump(200);
    EXPECT_EQ(balloon.GetTip(), tip);
    EXPECT_TRUE(IsWindow(tip));
}

TEST_F(Balloon, GoesOnAClickOrAKeyElsewhere)
{
    struct
    {
        const char* what;
        UINT message;
        WPARAM wp;
        bool sent;
    } cases[] = {
        {"right-click into another control", WM_RBUTTONDOWN, MK_RBUTTON, false},
        {"typing into the dialog", WM_KEYDOWN, 'A', false},
        // Middle: a left or right press on the frame would start the system's
        // own move or menu loop.
        {"middle click on the frame", WM_NCMBUTTONDOWN, HTCAPTION, false},
        {"a click sent straight to a window", WM_LBUTTONDOWN, MK_LBUTTON, true},
    };
    for (const auto& c : cases)
    {
        Show(L"Notice", nullptr, 0);
        HWND tip = balloon.GetTip();
        ASSERT_TRUE(tip) << c.what;
        HWND target = c.message == WM_NCMBUTTONDOWN ? dialog : other;
        if (c.sent)
            SendMessageW(target, c.message, c.wp, MAKELPARAM(5, 5));
        else
            PostMessageW(target, c.message, c.wp, MAKELPARAM(5, 5));
        Pump(200);
        EXPECT_EQ(balloon.GetTip(), nullptr) << c.what;
        EXPECT_FALSE(IsWindow(tip)) << c.what;
        // The edit took the capture; a right button's release would open its
        // context menu's own loop, so it is left out.
        if (c.message == WM_LBUTTONDOWN)
        {
            PostMessageW(target, c.message + 1, 0, MAKELPARAM(5, 5));
            Pump(50);
        }
    }
    // Without a balloon the hooks are gone: more clicks change nothing.
    PostMessageW(other, WM_RBUTTONDOWN, MK_RBUTTON, 0);
    Pump(100);
    EXPECT_EQ(balloon.GetTip(), nullptr);
}

TEST_F(Balloon, TheNextOneReplacesItAndAFailureIsLogged)
{
    Show(L"First", L"One", 2);
    HWND first = balloon.GetTip();
    Show(L"Second", L"Two", 3);
    HWND second = balloon.GetTip();
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_FALSE(IsWindow(first));
    // The new balloon's hooks work: a key elsewhere ends it.
    PostMessageW(other, WM_KEYDOWN, 'B', 0);
    Pump(200);
    EXPECT_EQ(balloon.GetTip(), nullptr);

    CGuiMsgPrms r;
    r.text = YxStrW(L"Lost");
    balloon.ShowBalloon(r, POINT{0, 0}, reinterpret_cast<HWND>(0x7FFF0), button);
    EXPECT_EQ(balloon.GetTip(), nullptr);
    EXPECT_EQ(log.Count("L2 Ui: ShowBalloon: tooltip creation failed: 0x80070578"), 1u) << log.All();
}

}  // namespace
