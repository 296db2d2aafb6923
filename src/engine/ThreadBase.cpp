// The base of the engine's threads: start, stop and the wake-ups of the queue.
#include "ThreadBase.h"

CSwitcher::ThreadBase::ThreadBase() : m_threadId(0), m_wakePending(false) {}

CSwitcher::ThreadBase::~ThreadBase() {}

HRESULT CSwitcher::ThreadBase::StartAndWait(int priority)
{
    DWORD id = 0;
    HRESULT hr = Start(true, priority, &id);
    if (FAILED(hr))
        return hr;
    m_threadId = id;
    if (::ResumeThread(Get()) == (DWORD)-1)
        return YxHresFromWin32(::GetLastError());
    for (;;)
    {
        if (IsRunning())
            return S_OK;
        if (Wait(100))
        {
            if (IsRunning())
                return S_OK;
            DWORD code = GetExitCode();
            m_threadId = 0;
            // A thread that ended without running has failed, whatever its code says.
            return FAILED(static_cast<HRESULT>(code)) ? static_cast<HRESULT>(code) : E_FAIL;
        }
    }
}

void CSwitcher::ThreadBase::Stop()
{
    if (!IsSet())
        return;
    ClearRunning();
    if (m_threadId)
        YxPostThreadNull(m_threadId);
    Close();
    m_threadId = 0;
    DrainForStop();
}

HRESULT CSwitcher::ThreadBase::Signal()
{
    if (m_wakePending.exchange(true))
        return S_OK;
    // Before the thread exists the message waits; the thread drains its queue
    // as soon as its loop runs.
    if (!m_threadId)
    {
        m_wakePending.store(false);
        return S_OK;
    }
    HRESULT hr = YxPostThreadNull(m_threadId);
    if (FAILED(hr))
        m_wakePending.store(false);
    return hr;
}

bool CSwitcher::ThreadBase::CanContinue(bool quitReceived, bool) { return !quitReceived && IsRunning(); }

void CSwitcher::ThreadBase::OnMsgBefore(MSG*)
{
    // Cleared before the drain: a message posted during it signals again.
    m_wakePending.store(false);
    ProcessAllForStop();
}
