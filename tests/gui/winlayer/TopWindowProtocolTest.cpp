// Top windows on the display: the owner disabled while the window is up and
// enabled when it goes, the close protocol in its order with a veto and a
// forced close, Escape through the dialog's keys, activation of the innermost
// owned window, and a floating window that follows its owner.
#include "Win/TopWindow.h"

#include "WinTestUtil.h"
#include "WindowsTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Records each callback as text, so that a test can compare the whole close protocol, order and
// arguments included, with one vector. The derived hosts below override just the callbacks their
// tests need.
struct Host : IQuellixTopHost
{
    std::vector<std::string> calls;
    // The answer to OnClose; false is the veto.
    bool allowClose = true;
    HWND owner = nullptr;
    // Sampled inside OnClosed, because after Close has returned the order of enabling the owner
    // and calling OnClosed can no longer be seen.
    bool ownerEnabledAtOnClosed = false;
    bool hook = false;

    bool OnClose(bool force) override
    {
        calls.push_back(force ? "onclose(force)" : "onclose");
        return allowClose;
    }
    void SaveRemembered(uint32_t request) override
    {
        // Enough for any request: "save 0x" and eight hex digits take 15 characters and the
        // terminator.
        char text[32];
        snprintf(text, sizeof(text), "save 0x%02X", request);
        calls.push_back(text);
    }
    void OnClosed() override
    {
        calls.push_back("onclosed");
        ownerEnabledAtOnClosed = owner && IsWindowEnabled(owner);
    }
    void PostUnregister() override { calls.push_back("unregister"); }
    void SetKeyboardHook(bool on) override
    {
        hook = on;
        calls.push_back(on ? "hook on" : "hook off");
    }
    // False means the key was not taken, so it goes on to the dialog's own key handling.
    bool PreTranslateKey(MSG*) override { return false; }
    void PaintWindowless(HDC) override {}
};

// The engine's loop over one top window.
void Pump(CQuellixTopWindow& w, DWORD ms)
{
    DWORD start = GetTickCount();
    do
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!w.PreTranslate(&msg))
            {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        Sleep(10);
    } while (GetTickCount() - start < ms);
}

// Gives each test a visible owner window with its own recording host, and a second host for the
// window under test. A failed assertion in SetUp keeps gtest from running the test body.
class TopProtocol : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(turn.ok);
        yxgt::EnsureModuleWin();
        ASSERT_EQ(owner.CreateTop(nullptr, true, false), S_OK);
        ownerHost.owner = nullptr;
        SetWindowPos(owner.Get(), nullptr, 20, 20, 400, 300, SWP_NOZORDER);
        ShowWindow(owner.Get(), SW_SHOW);
        // Can be set only after CreateTop, when the owner's handle exists; OnClosed reads the
        // owner's state through it.
        host.owner = owner.Get();
    }
    yxgt::ForegroundTurn turn;
    Host ownerHost, host;
    // Declared after its host: members are destroyed in reverse order, so the window goes while
    // the host it points to still exists.
    CQuellixTopWindow owner{&ownerHost};
};

TEST_F(TopProtocol, OwnerDisabledWhileUpAndEnabledOnTheWayOut)
{
    CQuellixTopWindow w(&host);
    ASSERT_EQ(w.CreateTop(owner.Get(), true, false), S_OK);
    EXPECT_EQ(GetWindow(w.Get(), GW_OWNER), owner.Get());
    EXPECT_TRUE(IsWindowEnabled(owner.Get())) << "disabled only once the loop runs";
    ShowWindow(w.Get(), SW_SHOW);
    // The owner is disabled while messages are being processed, not by CreateTop or ShowWindow, so
    // the loop has to run before the check.
    Pump(w, 200);
    EXPECT_FALSE(IsWindowEnabled(owner.Get()));

    // A veto keeps everything as it is.
    host.allowClose = false;
    // Sent rather than posted, so the question to the host and its veto are complete when the call
    // returns.
    SendMessageW(w.Get(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(w.IsOpen());
    EXPECT_TRUE(IsWindowVisible(w.Get()));
    EXPECT_FALSE(IsWindowEnabled(owner.Get()));
    ASSERT_EQ(host.calls, std::vector<std::string>({"onclose"}));

    host.allowClose = true;
    host.calls.clear();
    // A forced close passes true to OnClose and asks to save with 0x1B, where an ordinary close
    // has 0x0B; the two differ in bit 0x10.
    w.Close(true);
    EXPECT_FALSE(w.IsOpen());
    EXPECT_FALSE(IsWindowVisible(w.Get()));
    EXPECT_TRUE(IsWindowEnabled(owner.Get()));
    EXPECT_TRUE(host.ownerEnabledAtOnClosed) << "the owner is back before onclosed runs";
    EXPECT_EQ(host.calls, std::vector<std::string>({"onclose(force)", "save 0x1B", "onclosed", "unregister"}));

    // Closed once: later requests do nothing.
    host.calls.clear();
    // Neither route may reach the host again, not even OnClose, or a window would be saved and
    // unregistered twice.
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
    // Posted, not sent: PreTranslate sees only messages taken from the queue, and Escape becomes a
    // cancel there. The last argument is repeat count 1 with scan code 1.
    PostMessageW(w.Get(), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    Pump(w, 200);
    EXPECT_FALSE(w.IsOpen()) << "Escape is IDCANCEL through the dialog's keys";
    EXPECT_EQ(host.calls, std::vector<std::string>({"onclose", "save 0x0B", "onclosed", "unregister"}));

    Host other;
    CQuellixTopWindow v(&other);
    ASSERT_EQ(v.CreateTop(nullptr, true, false), S_OK);
    // The window closes while answering, and TRUE lets the session end go on.
    EXPECT_EQ(SendMessageW(v.Get(), WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_FALSE(v.IsOpen());
    MINMAXINFO mmi = {};
    // Preset to a non-zero value so that the zeros show the handler's work. The window is closed
    // by now but still answers, so closing does not destroy it.
    mmi.ptMinTrackSize = POINT{100, 100};
    SendMessageW(v.Get(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(mmi.ptMinTrackSize.x, 0);
    EXPECT_EQ(mmi.ptMinTrackSize.y, 0);
    RECT r = {0, 0, 100, 100};
    // The dragged edge is stored because the later position change does not carry it; the sizing
    // test below relies on that.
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
    // The loop runs through the innermost window only, yet both windows above it in the chain have
    // to end up disabled.
    Pump(inner, 200);
    EXPECT_FALSE(IsWindowEnabled(owner.Get()));
    EXPECT_FALSE(IsWindowEnabled(w.Get()));
    SetForegroundWindow(owner.Get());
    // A disabled window gets no button messages. It does get WM_SETCURSOR, whose high word carries
    // the button message, and that is how the click is noticed.
    SendMessageW(owner.Get(), WM_SETCURSOR, reinterpret_cast<WPARAM>(owner.Get()),
                 MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    // A change of the foreground window may take a while to show, so it is polled for up to a
    // second instead of being checked once.
    EXPECT_TRUE(yxgt::PumpUntil([&] { return GetForegroundWindow() == inner.Get(); }, 1000));
    // Closed from the inside out: each window enables its own owner on the way.
    inner.Close(false);
    EXPECT_TRUE(IsWindowEnabled(w.Get()));
    w.Close(false);
    EXPECT_TRUE(IsWindowEnabled(owner.Get()));
}

TEST_F(TopProtocol, FloatingWindowFollowsItsOwner)
{
    CQuellixTopWindow floating(&host);
    // The owner is passed in but does not become the Win32 owner; the window follows it by
    // comparing foreground windows on its timer tick instead.
    ASSERT_EQ(floating.CreateTop(owner.Get(), false, true), S_OK);
    EXPECT_EQ(GetWindow(floating.Get(), GW_OWNER), nullptr) << "no parent for a floating window";
    EXPECT_TRUE(GetWindowLongW(floating.Get(), GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    ShowWindow(floating.Get(), SW_SHOWNOACTIVATE);
    Host otherHost;
    // A third window, needed to take the foreground away from the owner without giving it to the
    // floating one.
    CQuellixTopWindow other(&otherHost);
    ASSERT_EQ(other.CreateTop(nullptr, true, false), S_OK);
    ShowWindow(other.Get(), SW_SHOW);

    SetForegroundWindow(owner.Get());
    ASSERT_TRUE(yxgt::PumpUntil([&] { return GetForegroundWindow() == owner.Get(); }, 1000));
    // Called directly, so the result does not depend on when a timer fires. With the owner in
    // front, the tick makes the window topmost and switches the keyboard hook on.
    floating.OnTimerTick();
    EXPECT_TRUE(GetWindowLongW(floating.Get(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(host.hook);
    EXPECT_TRUE(IsWindowEnabled(owner.Get())) << "a floating window leaves its owner enabled";
    EXPECT_NE(GetForegroundWindow(), floating.Get()) << "never takes the activation";

    SetForegroundWindow(other.Get());
    ASSERT_TRUE(yxgt::PumpUntil([&] { return GetForegroundWindow() == other.Get(); }, 1000));
    // The reverse: once another window is in front, the window must neither stay above it nor keep
    // the hook.
    floating.OnTimerTick();
    EXPECT_FALSE(GetWindowLongW(floating.Get(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(host.hook);

    // Drops the hook entries left by the two ticks, so that only the close sequence is compared.
    host.calls.clear();
    floating.Close(false);
    // The hook is switched off during the close although the last tick had done so already; it
    // comes after the save and before onclosed.
    EXPECT_EQ(host.calls, std::vector<std::string>({"onclose", "save 0x0B", "hook off", "onclosed", "unregister"}));
}

// A layout that takes widths from 200 up and keeps its height at 150.
struct SizingHost : Host
{
    int offers = 0;
    bool heightFirst = false;
    // Stands for a layout's answer to a proposed client size: 60 x 300 comes back as 200 x 150,
    // and 450 x 300 as 450 x 150. The last value of first is kept for the check on the top edge.
    SIZE OfferClientSize(SIZE requested, bool first) override
    {
        ++offers;
        heightFirst = first;
        return SIZE{std::max<LONG>(200, requested.cx), 150};
    }
};

TEST_F(TopProtocol, UserSizingIsBoundToTheLayoutAndTheOppositeEdgeStays)
{
    SizingHost sizing;
    CQuellixTopWindow w(&sizing);
    ASSERT_EQ(w.CreateTop(nullptr, true, false), S_OK);
    // Comes before any measuring, because a change of the frame style can change the frame's size
    // and with it frameY.
    YxQuellixUpdateSizingStyle(w.Get(), true, SIZE{200, 150}, SIZE{0x7FFF, 150});
    SetWindowPos(w.Get(), nullptr, 300, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT before, client;
    GetWindowRect(w.Get(), &before);
    GetClientRect(w.Get(), &client);
    // A client rectangle starts at 0, so its bottom is the client height and the difference is the
    // height of the frame with the caption.
    int frameY = (before.bottom - before.top) - client.bottom;
    EXPECT_EQ(client.bottom, 150) << "the layout keeps its height";

    // Dragging the left edge outwards by 50.
    RECT drag = before;
    // Imitates the system's sizing loop: WM_SIZING announces the edge, then SetWindowPos proposes
    // the new rectangle.
    SendMessageW(w.Get(), WM_SIZING, WMSZ_LEFT, reinterpret_cast<LPARAM>(&drag));
    SetWindowPos(w.Get(), nullptr, before.left - 50, before.top, before.right - before.left + 50,
                 before.bottom - before.top, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT after;
    GetWindowRect(w.Get(), &after);
    EXPECT_EQ(after.right, before.right) << "the right edge stays";
    EXPECT_EQ(after.left, before.left - 50);

    // Inwards past what the layout takes: it refuses, the right edge still stays.
    SetWindowPos(w.Get(), nullptr, after.right - 60, after.top, 60, after.bottom - after.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // The proposal was 60 wide with the right edge in place. The accepted client is 200 wide, so
    // the left edge has to move back out; keeping the proposed left would push the right edge
    // along.
    RECT refused;
    GetWindowRect(w.Get(), &refused);
    GetClientRect(w.Get(), &client);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(refused.right, after.right);

    // The top edge: height first, and the bottom stays.
    SendMessageW(w.Get(), WM_SIZING, WMSZ_TOP, reinterpret_cast<LPARAM>(&drag));
    // Proposes 40 more at the top. The layout stays at 150, so the top has to return to where it
    // was for the bottom to hold.
    SetWindowPos(w.Get(), nullptr, refused.left, refused.top - 40, refused.right - refused.left,
                 refused.bottom - refused.top + 40, SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(w.Get(), &after);
    EXPECT_TRUE(sizing.heightFirst);
    EXPECT_EQ(after.bottom, refused.bottom);
    EXPECT_EQ(after.bottom - after.top, 150 + frameY);

    // Minimized: sizes are left alone.
    int offers = sizing.offers;
    SendMessageW(w.Get(), WM_SIZE, SIZE_MINIMIZED, 0);
    // After SIZE_MINIMIZED a new size must not be offered to the layout, which the unchanged
    // counter shows.
    SetWindowPos(w.Get(), nullptr, 0, 0, 500, 500, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    EXPECT_EQ(sizing.offers, offers);
}

TEST(SizingStyle, FromTheLayoutsResizability)
{
    // This style already has the sizing frame and the maximize box, so the cases take the bits
    // away step by step: both present, frame only, none.
    HWND w = CreateWindowExW(0, L"#32770", L"", 0x86CD0000, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    struct
    {
        bool resizable;
        // 0x7FFF leaves a direction open. The maximize box needs both directions open; the frame
        // needs just one in which minimum and maximum differ.
        SIZE min, max;
        DWORD bits;
    } cases[] = {
        {true, {100, 50}, {0x7FFF, 0x7FFF}, WS_MAXIMIZEBOX | WS_THICKFRAME},
        {true, {100, 50}, {400, 0x7FFF}, WS_THICKFRAME},
        {true, {100, 50}, {100, 50}, 0},
        {false, {100, 50}, {0x7FFF, 0x7FFF}, 0},
    };
    for (const auto& c : cases)
    {
        YxQuellixUpdateSizingStyle(w, c.resizable, c.min, c.max);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & (WS_MAXIMIZEBOX | WS_THICKFRAME), c.bits);
    }
    // The last case has left neither bit set, so there is nothing to change and the result is
    // false.
    EXPECT_FALSE(YxQuellixUpdateSizingStyle(w, false, SIZE{1, 1}, SIZE{2, 2})) << "unchanged";
    DestroyWindow(w);
}

// Windowless items drawn on the background; Down keys taken by the items.
struct PaintingHost : Host
{
    int keys = 0;
    // Draws into the DC that came with the erase message. The square covers 10 to 29 in both
    // directions, so pixel (20, 20) lies inside it and (60, 50) outside.
    void PaintWindowless(HDC dc) override
    {
        RECT r = {10, 10, 30, 30};
        HBRUSH b = CreateSolidBrush(RGB(0, 160, 0));
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    bool PreTranslateKey(MSG* msg) override
    {
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_DOWN)
        {
            ++keys;
            return true;
        }
        return false;
    }
};

TEST_F(TopProtocol, BackgroundWithWindowlessItemsAndKeysToTheItemsFirst)
{
    PaintingHost painting;
    CQuellixTopWindow w(&painting);
    ASSERT_EQ(w.CreateTop(nullptr, false, false), S_OK);
    SetWindowPos(w.Get(), nullptr, 40, 40, 120, 80, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(w.Get(), SW_SHOW);
    Pump(w, 100);
    HDC dc = GetDC(w.Get());
    // The message is sent with the test's own DC, so the pixels can be read back from it at once.
    // The result 1 tells the system that the background is done.
    EXPECT_EQ(SendMessageW(w.Get(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    EXPECT_EQ(GetPixel(dc, 20, 20), RGB(0, 160, 0)) << "the windowless item is on the background";
    EXPECT_NE(GetPixel(dc, 60, 50), RGB(0, 160, 0)) << "the dialog's own background elsewhere";
    ReleaseDC(w.Get(), dc);

    MSG down = {w.Get(), WM_KEYDOWN, VK_DOWN, 0x00500001};
    EXPECT_TRUE(w.PreTranslate(&down)) << "an item took it: not dispatched";
    EXPECT_EQ(painting.keys, 1);
    MSG paint = {w.Get(), WM_MOUSEMOVE, 0, 0};
    w.PreTranslate(&paint);
    EXPECT_EQ(painting.keys, 1) << "only keys go to the items";
}

}  // namespace
