/*
 * Creates the hidden window, or finds the one of an instance already running and tells it about
 * the second start. WndProc ties the window to its CSysWnd object through the window's user data,
 * and ProcessWindowMessage turns messages into calls on the owner. m_hwnd is null whenever there
 * is no window, and m_ownDestroy separates our own Destroy from an outside end, which also has to
 * end the main loop.
 */
#include "SysWnd.h"

namespace {

const UINT_PTR kTimerId = 1;

// S_FALSE, when the class is already registered in this process, still counts as success, so
// Create can be called again after Destroy.
HRESULT RegisterSysWndClass(WNDPROC proc)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = YX_APP_SYSWND_CLASS;
    if (::RegisterClassExW(&wc))
        return S_OK;
    const DWORD error = ::GetLastError();
    return error == ERROR_CLASS_ALREADY_EXISTS ? S_FALSE : YxHresFromWin32(error);
}

}  // namespace

HRESULT CMainAppBaseImpl::CSysWnd::Create()
{
    HWND other = ::FindWindowW(YX_APP_SYSWND_CLASS, nullptr);
    if (other)
    {
        // The first instance opens its settings; a window that cannot take
        // the message (another user's, or gone meanwhile) ends this start
        // the same way: one instance per desktop.
        if (!::PostMessageW(other, YX_APP_WM_SECOND_START, 0, 0))
            CMainAppBaseImpl::Trace(YX_LOG_WARNING, L"PostMessage to the running instance failed: 0x%08X",
                                    YxHresFromWin32(::GetLastError()));
        // No class, window or timer exists on this path, and m_hwnd stays null.
        return YX_APP_S_SECOND_START;
    }
    HRESULT hr = RegisterSysWndClass(&WndProc);
    if (FAILED(hr))
        return hr;
    // WM_NCCREATE arrives inside this call, so WndProc has stored the object before the handle is
    // returned; that is why "this" goes along as the parameter.
    HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, YX_APP_SYSWND_CLASS, L"", WS_OVERLAPPEDWINDOW, -10, -10, 10, 10,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (!hwnd)
        return YxHresFromWin32(::GetLastError());
    m_hwnd = hwnd;
    ::SetWindowPos(hwnd, nullptr, -10, -10, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE);
    m_elapsedMs = 0;
    if (!::SetTimer(hwnd, kTimerId, m_intervalMs, nullptr))
    {
        // The error is read before Destroy, whose own system calls could overwrite it.
        hr = YxHresFromWin32(::GetLastError());
        Destroy();
        return hr;
    }
    return S_OK;
}

void CMainAppBaseImpl::CSysWnd::Destroy()
{
    if (!m_hwnd)
        return;
    // DestroyWindow sends WM_DESTROY before it returns, so the flag has to be set around the call;
    // without it our own cleanup would post WM_QUIT.
    m_ownDestroy = true;
    ::DestroyWindow(m_hwnd);
    m_ownDestroy = false;
    m_hwnd = nullptr;
}

LRESULT CALLBACK CMainAppBaseImpl::CSysWnd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
    {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        // Set this early because the default branch of ProcessWindowMessage passes m_hwnd on,
        // already for WM_NCCREATE itself.
        static_cast<CSysWnd*>(cs->lpCreateParams)->m_hwnd = hwnd;
    }
    auto* self = reinterpret_cast<CSysWnd*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages can arrive before WM_NCCREATE, when no object is stored yet; they get the default
    // handling.
    if (!self || (self->m_hwnd && self->m_hwnd != hwnd))
        return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY)
    {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The last message of the window: with the handle cleared, a later Destroy returns at
        // once.
        self->m_hwnd = nullptr;
        return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    return self->ProcessWindowMessage(msg, wParam, lParam);
}

LRESULT CMainAppBaseImpl::CSysWnd::ProcessWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg)
    {
    case WM_CLOSE:
        // The default handling would destroy the window; here it stays until Destroy, and only the
        // loop is asked to end.
        CMainAppBaseImpl::Trace(YX_LOG_INFO, L"System window: close");
        ::PostQuitMessage(0);
        return 0;
    case WM_QUERYENDSESSION:
        CMainAppBaseImpl::Trace(YX_LOG_INFO, L"System window: end of session");
        ::DestroyWindow(m_hwnd);
        return TRUE;
    case WM_DESTROY:
        // Destroyed from outside (the end of the session): without its window
        // no second start or close request can reach this instance any more,
        // so the main loop ends and the shutdown runs in its order.
        ::KillTimer(m_hwnd, kTimerId);
        if (!m_ownDestroy)
            ::PostQuitMessage(0);
        return 0;
    case WM_TIMER:
    {
        // The first tick reports 0 elapsed, then 100, then 200. The value is taken before the
        // call, so ticks handled while OnTimer pumps messages do not add to it.
        const uint32_t elapsed = m_elapsedMs;
        m_owner.OnTimer(m_intervalMs, elapsed);
        m_elapsedMs = elapsed + m_intervalMs;
        return 0;
    }
    case WM_POWERBROADCAST:
        // Only these two events reach the owner; other power events are just acknowledged.
        if (wParam == PBT_APMSUSPEND)
            m_owner.OnPowerChange(false);
        else if (wParam == PBT_APMRESUMESUSPEND)
            m_owner.OnPowerChange(true);
        return TRUE;
    case WM_HOTKEY: m_owner.OnHotKey(static_cast<uint32_t>(wParam)); return 0;
    case YX_APP_WM_SECOND_START: m_owner.OnSecondStart(); return 0;
    default: return ::DefWindowProcW(m_hwnd, msg, wParam, lParam);
    }
}
