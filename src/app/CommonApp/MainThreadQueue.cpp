/*
 * Turns queue signals into window messages handled on the thread that called Create. Signal posts
 * YX_WM_RUN_QUEUE, and WndProc answers each one by running a single queued entry; Wake posts an
 * empty message just to end a message wait. Both return YX_E_INVALID_STATE before Create and after
 * Close.
 */
#include "MainThreadQueue.h"

namespace {
const wchar_t kClassName[] = L"YxMainThreadQueue";
}

CYxMainThreadQueue::~CYxMainThreadQueue() { Close(); }

HRESULT CYxMainThreadQueue::Create()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &WndProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    // Close leaves the window class registered, so a later Create finds it existing and carries
    // on.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return YxHresFromWin32(::GetLastError());
    m_hwnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    return m_hwnd ? S_OK : YxHresFromWin32(::GetLastError());
}

void CYxMainThreadQueue::Close()
{
    if (m_hwnd)
    {
        ::DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
    ProcessAllForStop();
}

HRESULT CYxMainThreadQueue::Wake()
{
    if (!m_hwnd)
        return YX_E_INVALID_STATE;
    return ::PostMessageW(m_hwnd, WM_NULL, 0, 0) ? S_OK : YxHresFromWin32(::GetLastError());
}

HRESULT CYxMainThreadQueue::Signal()
{
    if (!m_hwnd)
        return YX_E_INVALID_STATE;
    return ::PostMessageW(m_hwnd, YX_WM_RUN_QUEUE, 0, 0) ? S_OK : YxHresFromWin32(::GetLastError());
}

LRESULT CALLBACK CYxMainThreadQueue::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    // Null for messages that arrive before WM_NCCREATE has stored the pointer, hence the self test
    // below.
    auto* self = reinterpret_cast<CYxMainThreadQueue*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == YX_WM_RUN_QUEUE && self)
    {
        self->ProcessOne(nullptr);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}
