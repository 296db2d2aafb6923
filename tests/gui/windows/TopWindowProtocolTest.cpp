// Top windows on the display: the owner disabled while the window is up and
// enabled when it goes, the close protocol in its order with a veto and a
// forced close, Escape through the dialog's keys, activation of the innermost
// owned window, and a floating window that follows its owner.
#include "Win/TopWindow.h"

#include "WinTestUtil.h"
#include "WindowsTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives real top windows through a host that writes most of its callbacks into one list, so a
// test can compare the exact order of a close with what it expects. The fixture opens an owner
// window with its own host; each test then creates windows over it, runs messages through Pump or
// sends them directly, and reads both the list and the live window state. Tests clear the list
// between phases, because the earlier callbacks would otherwise stay in it.
struct Host : IQuellixTopHost
{
    std::vector<std::string> calls;
    bool allowClose = true;
    HWND owner = nullptr;
    bool ownerEnabledAtOnClosed = false;
    bool hook = false;

    bool OnClose(bool force) override
    {
        calls.push_back(force ? "onclose(force)" : "onclose");
        return allowClose;
    }
    void SaveRemembered(uint32_t request) override
    {
        char text[32];
        // An unforced close is expected to pass 0x0B here and a forced one 0x1B, so the two differ
        // only in bit 0x10.
        snprintf(text, sizeof(text), "save 0x%02X", request);
        calls.push_back(text);
    }
    void OnClosed() override
    {
        calls.push_back("onclosed");
        // Sampled inside the callback because the order can't be seen afterwards: once Close has
        // returned, the owner is enabled either way. With no owner set this stays false.
        ownerEnabledAtOnClosed = owner && IsWindowEnabled(owner);
    }
    void PostUnregister() override { calls.push_back("unregister"); }
    void SetKeyboardHook(bool on) override
    {
        hook = on;
        calls.push_back(on ? "hook on" : "hook off");
    }
    bool PreTranslateKey(MSG*) override { return false; }
    void PaintWindowless(HDC) override {}
};

// The engine's loop over one top window.
void Pump(CQuellixTopWindow& w, DWORD ms)
{
    // The unsigned difference stays right when the tick count wraps, and the do loop drains the
    // queue at least once even for 0 ms.
    DWORD start = GetTickCount();
    do
    {
        MSG msg;
        // The null window takes messages for every window of the thread, so the owner's messages
        // also pass through w.PreTranslate.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!w.PreTranslate(&msg))
            {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        Sleep(10);
    } while (GetTickCount() - start < ms);
}

class TopProtocol : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no test runs on a half-built fixture.
        ASSERT_TRUE(turn.ok);
        yxgt::EnsureModuleWin();
        ASSERT_EQ(owner.CreateTop(nullptr, true, false), S_OK);
        ownerHost.owner = nullptr;
        SetWindowPos(owner.Get(), nullptr, 20, 20, 400, 300, SWP_NOZORDER);
        ShowWindow(owner.Get(), SW_SHOW);
        host.owner = owner.Get();
    }
    // Members are destroyed in reverse order: the owner window goes first, while the host it
    // points to and the foreground turn still exist.
    yxgt::ForegroundTurn turn;
    Host ownerHost, host;
    CQuellixTopWindow owner{&ownerHost};
};

TEST_F(TopProtocol, OwnerDisabledWhileUpAndEnabledOnTheWayOut)
{
    CQuellixTopWindow w(&host);
    ASSERT_EQ(w.CreateTop(owner.Get(), true, false), S_OK);
    EXPECT_EQ(GetWindow(w.Get(), GW_OWNER), owner.Get());
    EXPECT_TRUE(IsWindowEnabled(owner.Get())) << "disabled only once the loop runs";
    ShowWindow(w.Get(), SW_SHOW);
    Pump(w, 200);
    EXPECT_FALSE(IsWindowEnabled(owner.Get()));

    // A veto keeps everything as it is.
    host.allowClose = false;
    // Sent, not posted, so the veto has been given by the time the call returns. A single
    // "onclose" in the list shows that the sequence stops there, before anything is saved.
    SendMessageW(w.Get(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(w.IsOpen());
    EXPECT_TRUE(IsWindowVisible(w.Get()));
    EXPECT_FALSE(IsWindowEnabled(owner.Get()));
    ASSERT_EQ(host.calls, std::vector<std::string>({"onclose"}));

    host.allowClose = true;
    host.calls.clear();
    w.Close(true);
    EXPECT_FALSE(w.IsOpen());
    EXPECT_FALSE(IsWindowVisible(w.Get()));
    EXPECT_TRUE(IsWindowEnabled(owner.Get()));
    EXPECT_TRUE(host.ownerEnabledAtOnClosed) << "the owner is back before onclosed runs";
    EXPECT_EQ(host.calls, std::vector<std::string>({"onclose(force)", "save 0x1B", "onclosed", "unregister"}));

    // Closed once: later requests do nothing.
    host.calls.clear();
    SendMessageW(w.Get(), WM_CLOSE, 0, 0);
    w.Close(false);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(TopProtocol, EscapeAndEndOfSessionCloseWithoutForce)
{
    CQuellixTopWindow w(&host);
    ASSERT_EQ(w.CreateTop(owner.Get(), true, false), S_OK);
    ShowWindow(w.Get(), SW_SHOW);
    Pump(w, 150);
    SetFocus(w.Get());
    // Posted so that it comes out of the queue and passes PreTranslate; a sent message would go
    // straight to the window procedure and miss the dialog's keys. The last value holds repeat
    // count 1 and scan code 1, the Escape key.
    PostMessageW(w.Get(), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    Pump(w, 200);
    EXPECT_FALSE(w.IsOpen()) << "Escape is IDCANCEL through the dialog's keys";
    EXPECT_EQ(host.calls, std::vector<std::string>({"onclose", "save 0x0B", "onclosed", "unregister"}));

    Host other;
    CQuellixTopWindow v(&other);
    ASSERT_EQ(v.CreateTop(nullptr, true, false), S_OK);
    EXPECT_EQ(SendMessageW(v.Get(), WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_FALSE(v.IsOpen());
    MINMAXINFO mmi = {};
    // Starts at 100 so that the zeros below can only come from the window's handler. The window is
    // already closed by now, so these checks need its handle to go on answering messages.
    mmi.ptMinTrackSize = POINT{100, 100};
    SendMessageW(v.Get(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(mmi.ptMinTrackSize.x, 0);
    EXPECT_EQ(mmi.ptMinTrackSize.y, 0);
    RECT r = {0, 0, 100, 100};
    SendMessageW(v.Get(), WM_SIZING, WMSZ_BOTTOMLEFT, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(v.GetSizingEdge(), WMSZ_BOTTOMLEFT);
}

TEST_F(TopProtocol, AClickOnTheDisabledOwnerActivatesTheInnermostWindow)
{
    CQuellixTopWindow w(&host);
    ASSERT_EQ(w.CreateTop(owner.Get(), true, false), S_OK);
    ShowWindow(w.Get(), SW_SHOW);
    Host innerHost;
    CQuellixTopWindow inner(&innerHost);
    ASSERT_EQ(inner.CreateTop(w.Get(), true, false), S_OK);
    ShowWindow(inner.Get(), SW_SHOW);
    // Only the inner window's PreTranslate runs here, yet both windows beneath it have to end up
    // disabled.
    Pump(inner, 200);
    EXPECT_FALSE(IsWindowEnabled(owner.Get()));
    EXPECT_FALSE(IsWindowEnabled(w.Get()));
    SetForegroundWindow(owner.Get());
    // A disabled window gets no mouse messages, but the system still sends it WM_SETCURSOR with
    // the button message in the high word. The test sends that by hand in place of a real click.
    SendMessageW(owner.Get(), WM_SETCURSOR, reinterpret_cast<WPARAM>(owner.Get()),
                 MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_TRUE(yxgt::PumpUntil([&] { return GetForegroundWindow() == inner.Get(); }, 1000));
    // Closed from the inside out, since each window gives back its own owner: inner enables w,
    // then w enables owner.
    inner.Close(false);
    EXPECT_TRUE(IsWindowEnabled(w.Get()));
    w.Close(false);
    EXPECT_TRUE(IsWindowEnabled(owner.Get()));
}

TEST_F(TopProtocol, FloatingWindowFollowsItsOwner)
{
    CQuellixTopWindow floating(&host);
    ASSERT_EQ(floating.CreateTop(owner.Get(), false, true), S_OK);
    EXPECT_EQ(GetWindow(floating.Get(), GW_OWNER), nullptr) << "no parent for a floating window";
    EXPECT_TRUE(GetWindowLongW(floating.Get(), GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    ShowWindow(floating.Get(), SW_SHOWNOACTIVATE);
    Host otherHost;
    CQuellixTopWindow other(&otherHost);
    ASSERT_EQ(other.CreateTop(nullptr, true, false), S_OK);
    ShowWindow(other.Get(), SW_SHOW);

    SetForegroundWindow(owner.Get());
    ASSERT_TRUE(yxgt::PumpUntil([&] { return GetForegroundWindow() == owner.Get(); }, 1000));
    // Called directly so that the check doesn't wait for a timer. With the owner in front the
    // window becomes topmost and the hook goes on; with another window in front both are undone.
    floating.OnTimerTick();
    EXPECT_TRUE(GetWindowLongW(floating.Get(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(host.hook);
    EXPECT_TRUE(IsWindowEnabled(owner.Get())) << "a floating window leaves its owner enabled";
    EXPECT_NE(GetForegroundWindow(), floating.Get()) << "never takes the activation";

    SetForegroundWindow(other.Get());
    ASSERT_TRUE(yxgt::PumpUntil([&] { return GetForegroundWindow() == other.Get(); }, 1000));
    floating.OnTimerTick();
    EXPECT_FALSE(GetWindowLongW(floating.Get(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(host.hook);

    // The ticks above have recorded their own hook changes. The close is expected to report "hook
    // off" once more, although the hook is already off.
    host.calls.clear();
    floating.Close(false);
    EXPECT_EQ(host.calls, std::vector<std::string>({"onclose", "save 0x0B", "hook off", "onclosed", "unregister"}));
}

}  // namespace
