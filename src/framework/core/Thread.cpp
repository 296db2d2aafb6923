#include "YxGenI/Thread.h"

namespace {

// A priority that cannot be set leaves the thread running at the one it had;
// nothing the caller holds depends on it, so the caller carries on and the
// report says what happened. Call it right after the failed call.
void ReportPriorityFailure(const wchar_t* call, int priority)
{
    const HRESULT hr = YxHresFromWin32(::GetLastError());
    YxRtAssert(YX_RTASSERT_WARNING, L"%s(%d) failed (0x%08X); the thread keeps its priority.", call, priority,
               static_cast<unsigned>(hr));
}

}  // namespace

bool YxThrHnd::Wait(DWORD timeoutMs) const
{
    if (!IsSet())
        return true;
    return ::WaitForSingleObject(m_h, timeoutMs) == WAIT_OBJECT_0;
}

void YxThrHnd::WaitAndClose()
{
    if (!IsSet())
        return;
    ::WaitForSingleObject(m_h, INFINITE);
    Close();
}

DWORD YxThrHnd::GetExitCode() const
{
    DWORD code = 0;
    if (!::GetExitCodeThread(m_h, &code))
        return (DWORD)-1;
    return code;
}

DWORD YxThrHnd::GetProcessExitCode() const
{
    DWORD code = 0;
    if (!::GetExitCodeProcess(m_h, &code))
        return (DWORD)-1;
    return code;
}

DWORD WINAPI YxThr::StartRoutine(void* param) { return static_cast<YxThr*>(param)->ThrFunc(); }

HRESULT YxThr::Start(bool suspended, int priority, DWORD* threadId)
{
    DWORD tid = 0;
    HANDLE h = ::CreateThread(nullptr, 0, &YxThr::StartRoutine, this, suspended ? CREATE_SUSPENDED : 0, &tid);
    HRESULT hr = h ? S_OK : YxHresFromWin32(::GetLastError());
    // A normal priority is never set explicitly: the thread keeps what it inherited.
    // A failure to set it is reported, not returned: the thread runs (or waits
    // suspended) either way, and a caller that saw a failure would neither
    // resume nor wait for it.
    if (h && priority != THREAD_PRIORITY_NORMAL && !::SetThreadPriority(h, priority))
        ReportPriorityFailure(L"SetThreadPriority", priority);
    if (threadId)
        *threadId = tid;
    Attach(h);
    return hr;
}

YxThrPriorityScope::YxThrPriorityScope(int priority, HANDLE thread)
    : m_thread(thread ? thread : ::GetCurrentThread()), m_oldPriority(::GetThreadPriority(m_thread))
{
    if (m_oldPriority == THREAD_PRIORITY_ERROR_RETURN)
        ReportPriorityFailure(L"GetThreadPriority", priority);
    else if (!::SetThreadPriority(m_thread, priority))
    {
        ReportPriorityFailure(L"SetThreadPriority", priority);
        m_oldPriority = THREAD_PRIORITY_ERROR_RETURN;  // nothing to restore
    }
}

YxThrPriorityScope::~YxThrPriorityScope()
{
    if (m_oldPriority != THREAD_PRIORITY_ERROR_RETURN && !::SetThreadPriority(m_thread, m_oldPriority))
        ReportPriorityFailure(L"SetThreadPriority", m_oldPriority);
}

HRESULT YxPostThreadNull(DWORD threadId)
{
    if (!::PostThreadMessageW(threadId, WM_NULL, 0, 0))
        return YxHresFromWin32(::GetLastError());
    return S_OK;
}

bool YxMsgLoop::CanContinue(bool quitReceived, bool /*timerTick*/) { return !quitReceived; }

void YxMsgLoop::OnMsgBefore(MSG* /*msg*/) {}

bool YxMsgLoop::OnMsg(MSG* /*msg*/) { return true; }

void YxMsgLoop::OnMsgAfter(MSG* /*msg*/) {}

void YxMsgLoop::Run(DWORD periodMs)
{
    UINT_PTR timerId = 0;
    if (periodMs != (DWORD)-1)
        timerId = ::SetTimer(nullptr, 0, periodMs, nullptr);

    bool go = CanContinue(false, false);
    bool quit = false;
    while (go)
    {
        // A loop that goes on after WM_QUIT pauses before each further wait, so
        // that a poster repeating its quit request cannot make it spin.
        if (quit)
            ::Sleep(50);
        MSG msg = {};
        BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
        quit = (r == 0);
        if (!quit)
        {
            if (timerId != 0 && msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timerId)
            {
                if (!CanContinue(false, true))
                    break;
            }
            else
            {
                OnMsgBefore(&msg);
                if (OnMsg(&msg))
                {
                    ::TranslateMessage(&msg);
                    ::DispatchMessageW(&msg);
                }
                OnMsgAfter(&msg);
            }
        }
        go = CanContinue(quit, false);
    }

    if (timerId != 0)
        ::KillTimer(nullptr, timerId);
}
