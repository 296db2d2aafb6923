#include "YxGenI/Sync.h"

#include "platform/PlatformErr.h"

bool YxCritSec::Enter(DWORD timeoutMs)
{
    if (timeoutMs == (DWORD)-1)
    {
        ::EnterCriticalSection(&m_cs);
        return true;
    }
    uint32_t remaining = timeoutMs;
    for (;;)
    {
        if (::TryEnterCriticalSection(&m_cs))
            return true;
        if (!YxTimeoutStep(&remaining, 25, true))
            return false;
    }
}

YxMutex::YxMutex(bool create)
{
    if (create)
        Create(nullptr, nullptr);
}

HRESULT YxMutex::Create(const wchar_t* name, SECURITY_ATTRIBUTES* security)
{
    m_h.Close();
    HANDLE h = ::CreateMutexW(security, FALSE, name);
    if (!h)
        return YxPlatLastError();
    m_h.Attach(h);
    return S_OK;
}

HRESULT YxMutex::Open(const wchar_t* name)
{
    m_h.Close();
    // ReleaseMutex needs MUTEX_MODIFY_STATE: a handle opened for SYNCHRONIZE
    // alone could take the mutex but never give it back, and the other
    // process would wait until this thread ends.
    HANDLE h = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
    if (!h)
        return YxPlatLastError();
    m_h.Attach(h);
    return S_OK;
}

bool YxMutex::Wait(DWORD timeoutMs)
{
    if (!m_h.IsSet())
        return true;
    return ::WaitForSingleObject(m_h, timeoutMs) != WAIT_TIMEOUT;
}

HRESULT YxMutex::Release()
{
    if (!m_h.IsSet())
        return S_FALSE;
    if (!::ReleaseMutex(m_h))
        return YxPlatLastError();
    return S_OK;
}
