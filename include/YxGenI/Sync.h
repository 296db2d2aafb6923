// Synchronisation wrappers: a critical section with a timed enter, its scope
// lock, and a named mutex that separate processes (the application and its
// elevated helper) share.
#pragma once

#include "YxGenI/Thread.h"

// A critical section. Any thread may enter it; the timed enter polls and does
// not queue fairly.
class YxCritSec
{
public:
    YxCritSec() { ::InitializeCriticalSection(&m_cs); }
    ~YxCritSec() { ::DeleteCriticalSection(&m_cs); }
    YxCritSec(const YxCritSec&) = delete;
    YxCritSec& operator=(const YxCritSec&) = delete;

    // (DWORD)-1 waits without limit and returns true. Any other time-out tries
    // at once and then every 25 ms while time remains: 0 makes exactly one try,
    // 25 two tries 25 ms apart. False when the last try found it held.
    bool Enter(DWORD timeoutMs = (DWORD)-1);
    HRESULT Leave()
    {
        ::LeaveCriticalSection(&m_cs);
        return S_OK;
    }

    CRITICAL_SECTION* GetCs() { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

// Leaves a section its user has already entered when the scope ends.
class YxCritSecLock
{
public:
    explicit YxCritSecLock(YxCritSec& entered) : m_cs(entered.GetCs()) {}
    ~YxCritSecLock() { ::LeaveCriticalSection(m_cs); }
    YxCritSecLock(const YxCritSecLock&) = delete;
    YxCritSecLock& operator=(const YxCritSecLock&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

// A mutex handle. A holder without a handle lets every Wait pass, so that its
// user works on without the lock.
class YxMutex
{
public:
    // With create, an unnamed mutex at once.
    explicit YxMutex(bool create = false);
    YxMutex(const YxMutex&) = delete;
    YxMutex& operator=(const YxMutex&) = delete;

    // CreateMutexW, not owned; a mutex of that name that exists already is
    // opened (S_OK as well). A held handle is closed first.
    HRESULT Create(const wchar_t* name = nullptr, SECURITY_ATTRIBUTES* security = nullptr);
    // Opens an existing mutex for waiting and releasing.
    HRESULT Open(const wchar_t* name);
    // True unless the wait timed out (an abandoned mutex is owned now; a failed
    // wait, like a missing handle, lets the caller go on without the lock).
    bool Wait(DWORD timeoutMs);
    // S_FALSE when no handle is held.
    HRESULT Release();

    HANDLE Get() const { return m_h.Get(); }
    void Close() { m_h.Close(); }

private:
    YxHndT m_h;
};
