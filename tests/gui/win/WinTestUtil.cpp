/*
 * Keeps the calling thread's messages served while a test waits, and gives the tests exclusive use
 * of the foreground, screenshots and mouse clicks. The waits rest on PumpUntil, which alternates
 * between dispatching messages and checking a condition. Clicks are injected into the system and
 * handled later, so a caller has to pump after them.
 */
#include "WinTestUtil.h"

#include "EngineWin.h"

#include "WindowPng.h"
#include <gtest/gtest.h>

#include <vector>

namespace yxgt {

void Pump(DWORD ms)
{
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& cond, DWORD ms)
{
    DWORD start = ::GetTickCount();
    for (;;)
    {
        if (cond())
            return true;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (cond())
            return true;
        // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and
        // a present value of 0x10 give 32 ms. The wait below lasts at most 10 ms, so a condition
        // that changes without a message is still noticed.
        if (::GetTickCount() - start >= ms)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

ForegroundTurn::ForegroundTurn() : ok(false), m_mutex(::CreateMutexW(nullptr, FALSE, L"TavrelTests.Foreground"))
{
    if (!m_mutex)
        return;
    DWORD wait = ::WaitForSingleObject(m_mutex, 60000);
    // An abandoned mutex, left by a thread that ended while holding it, still passes to the waiter
    // and so counts as a turn.
    ok = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

ForegroundTurn::~ForegroundTurn()
{
    // Only the thread that owns a mutex may release it, so a wait that timed out just closes the
    // handle.
    if (ok)
        ::ReleaseMutex(m_mutex);
    if (m_mutex)
        ::CloseHandle(m_mutex);
}

namespace {

std::wstring Widen(const char* s)
{
    std::wstring w;
    for (; *s; ++s)
        w += static_cast<wchar_t>(*s == '/' ? '\\' : *s);
    return w;
}

}  // namespace

std::wstring SaveScreenshot(HWND window, const wchar_t* name)
{
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
    Pump(300);
    // Widen turns slashes into backslashes: a directory /tmp/shots and the name A give
    // Z:\tmp\shots\A.png.
    const std::wstring path = L"Z:" + Widen(YX_SCREENSHOT_DIR) + L"\\" + name + L".png";
    return yxtest::SaveWindowPng(window, path) ? path : L"";
}

void EnsureModuleWin()
{
    // The static runs the start once and keeps its result, so each later call checks the same
    // outcome.
    static HRESULT hr = YxModuleWinInit();
    ASSERT_EQ(S_OK, hr);
}

// A left click at the centre of a window, as the user's mouse would.
void ClickCentre(HWND hwnd)
{
    RECT r;
    ::GetWindowRect(hwnd, &r);
    int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    INPUT in[3] = {};
    for (INPUT& i : in)
    {
        i.type = INPUT_MOUSE;
        // Absolute mouse positions run from 0 to 65535 over the primary screen. On a screen 1920
        // pixels wide, x = 960 becomes 960 * 65535 / 1919 = 32784.
        i.mi.dx = x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1);
        i.mi.dy = y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1);
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(3, in, sizeof(INPUT));
}

std::wstring WindowText(HWND hwnd)
{
    wchar_t text[256] = {};
    ::GetWindowTextW(hwnd, text, 256);
    return text;
}

}  // namespace yxgt
