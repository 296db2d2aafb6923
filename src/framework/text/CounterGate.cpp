/*
 * Provides a counter that threads can wait on until it reaches zero, and a list of entries guarded
 * by a reader/writer lock. The gate pairs a mutex with an event that is signalled while the count
 * is zero; Change updates both together, and Lock and WaitIdle wait for both at once. A gate
 * without a mutex blocks nobody, and its calls return at once.
 */
#include "YxGenI/CounterGate.h"

YxCounterGate::YxCounterGate(bool create) : m_count(0), m_mutex(nullptr), m_event(nullptr)
{
    if (create)
        Create();
}

// Blocks until the count is zero and the mutex is free, so destroying the gate on a thread that
// still owes a decrement never returns.
YxCounterGate::~YxCounterGate()
{
    if (m_mutex)
    {
        WaitIdle(INFINITE);
        Close();
    }
}

void YxCounterGate::Close()
{
    if (m_event)
        ::CloseHandle(m_event);
    if (m_mutex)
        ::CloseHandle(m_mutex);
    m_event = nullptr;
    m_mutex = nullptr;
}

bool YxCounterGate::Create()
{
    Close();
    m_count = 0;
    m_mutex = ::CreateMutexW(nullptr, FALSE, nullptr);
    // Manual reset, so a finished wait does not use up the idle state, and signalled at first to
    // match the count of 0.
    m_event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!m_mutex || !m_event)
    {
        Close();
        return false;
    }
    return true;
}

DWORD YxCounterGate::Lock()
{
    if (!m_mutex)
        return WAIT_OBJECT_0;
    HANDLE both[2] = {m_mutex, m_event};
    // Waiting for both together leaves the mutex free while the count is above zero, so that
    // Change can still take it and count down.
    return ::WaitForMultipleObjects(2, both, TRUE, INFINITE);
}

DWORD YxCounterGate::Unlock()
{
    if (m_mutex)
        ::ReleaseMutex(m_mutex);
    return WAIT_OBJECT_0;
}

// The mutex is given back before returning, so the count may rise again at once; use Lock to hold
// the gate idle.
DWORD YxCounterGate::WaitIdle(DWORD timeoutMs)
{
    if (!m_mutex)
        return WAIT_OBJECT_0;
    HANDLE both[2] = {m_mutex, m_event};
    DWORD r = ::WaitForMultipleObjects(2, both, TRUE, timeoutMs);
    // Only a wait that got the mutex gives it back: after a timeout a release
    // would take away the lock of a caller that already holds the gate.
    if (r < WAIT_OBJECT_0 + 2 || (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + 2))
        ::ReleaseMutex(m_mutex);
    return r;
}

LONG YxCounterGate::Change(LONG code)
{
    if (!m_mutex)
        return 0;
    ::WaitForSingleObject(m_mutex, INFINITE);
    LONG n = m_count;
    switch (code)
    {
    case YX_GATE_INCREMENT: ++n; break;
    // Stops at 0, so a surplus decrement cannot make the count negative.
    case YX_GATE_DECREMENT: n = n > 0 ? n - 1 : 0; break;
    case YX_GATE_QUERY: break;
    case YX_GATE_DOUBLE: n *= 2; break;
    // Any other code is itself the new count.
    default: n = code; break;
    }
    if (n == 0)
        ::SetEvent(m_event);
    else
        ::ResetEvent(m_event);
    m_count = n;
    ::ReleaseMutex(m_mutex);
    return n;
}

// ---------------------------------------------------------------------------

YxMdsList::YxMdsList() { ::InitializeSRWLock(&m_lock); }

// Entries can outlive the list through references from GetEntryAt, so they are detached from it
// first.
YxMdsList::~YxMdsList()
{
    ::AcquireSRWLockExclusive(&m_lock);
    for (UINT i = 0; i < m_entries.GetCount(); ++i)
        if (m_entries[i])
            m_entries[i]->SetOwner(nullptr);
    m_entries.SetCount(0);
    ::ReleaseSRWLockExclusive(&m_lock);
}

// This lock is not recursive: its holder must not call GetEntryAt, GetEntryCount or AddEntry,
// which take it themselves.
void YxMdsList::Lock() { ::AcquireSRWLockExclusive(&m_lock); }

HRESULT YxMdsList::Unlock()
{
    ::ReleaseSRWLockExclusive(&m_lock);
    return S_OK;
}

void YxMdsList::LockShared(bool take)
{
    if (take)
        ::AcquireSRWLockShared(&m_lock);
    else
        ::ReleaseSRWLockShared(&m_lock);
}

IYxMdsListEntry* YxMdsList::GetEntryAt(uint32_t index)
{
    LockShared(true);
    IYxMdsListEntry* e = nullptr;
    // The reference is added under the lock, before a writer could drop the entry, and the caller
    // must release it.
    if (index < m_entries.GetCount())
        e = YxAddRef(m_entries[index].Get());
    LockShared(false);
    return e;
}

uint32_t YxMdsList::GetEntryCount()
{
    LockShared(true);
    uint32_t n = m_entries.GetCount();
    LockShared(false);
    return n;
}

HRESULT YxMdsList::AddEntry(IYxMdsListEntry* entry)
{
    if (!entry)
        return E_INVALIDARG;
    Lock();
    HRESULT hr = S_OK;
    YxP<IYxMdsListEntry>* slot = m_entries.Add(&hr);
    if (slot)
        slot->Assign(entry);
    Unlock();
    return hr;
}
