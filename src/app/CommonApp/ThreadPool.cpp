/*
 * Runs queued messages on worker threads that are started when a post finds no spare one. PostMsg
 * counts the waiting messages, picks or starts a worker and queues the message; the worker's loop
 * calls ProcessOne, and OnMsgBegin and OnMsgEnd mark it busy and free again. A worker's
 * m_loopRunning flag carries its life: the thread sets it, the idle check or Stop clears it, and
 * ReapWorker then closes the thread so that the slot can be used again. The lock covers the slots
 * and the decision to end, while the counters and flags change by interlocked calls.
 */
#include "ThreadPool.h"

#include <new>

class CMainAppBaseImpl::ThreadPool::Thread final : public YxThr, public YxMsgLoop
{
public:
    Thread(ThreadPool& pool, uint8_t slot) : m_pool(pool), m_slot(slot) {}
    ~Thread() { Close(); }

    DWORD ThrFunc() override
    {
        // A failure here becomes the thread's exit code, from which StartWorker takes its result;
        // OnPoolThreadEnd is then not called.
        HRESULT hr = m_pool.m_owner.OnPoolThreadBegin();
        if (FAILED(hr))
            return static_cast<DWORD>(hr);
        // The thread's queue exists before the pool may wake it.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        InterlockedExchange(&m_loopRunning, 1);
        Run(m_pool.m_periodMs);
        m_pool.m_owner.OnPoolThreadEnd();
        return 0;
    }
    bool CanContinue(bool quit, bool tick) override { return m_pool.CanContinueWorker(*this, quit, tick); }
    bool OnMsg(MSG*) override
    {
        // The pool's hooks cast the void pointer straight back to Thread, so it has to be the
        // Thread's own address and not that of one of its bases.
        m_pool.ProcessOne(this);
        return true;
    }

    ThreadPool& m_pool;
    uint8_t m_slot;
    DWORD m_threadId = 0;
    volatile LONG m_busy = 0;
    // 1 from just before the loop until the worker is told to end; a started thread with 0 here is
    // taken as ending.
    volatile LONG m_loopRunning = 0;
    // Clock value at the start or at the end of the last message; the idle time counts from it.
    DWORD m_lastTick = 0;
};

CMainAppBaseImpl::ThreadPool::ThreadPool(CMainAppBaseImpl& owner)
    : m_owner(owner), m_waiting(0), m_periodMs(kPeriodMs), m_idleMs(kIdleMs), m_clock(&::GetTickCount), m_stopped(false)
{
    ::InitializeCriticalSection(&m_cs);
    for (uint32_t i = 0; i < kSlots; ++i)
        m_slots[i] = nullptr;
}

CMainAppBaseImpl::ThreadPool::~ThreadPool()
{
    // The workers use the slots and the lock, so they must have ended before either is freed.
    Stop(INFINITE);
    for (Thread*& slot : m_slots)
    {
        delete slot;
        slot = nullptr;
    }
    ::DeleteCriticalSection(&m_cs);
}

void CMainAppBaseImpl::ThreadPool::SetTiming(DWORD periodMs, DWORD idleMs, ClockFn clock)
{
    ::EnterCriticalSection(&m_cs);
    m_periodMs = periodMs;
    m_idleMs = idleMs;
    m_clock = clock ? clock : &::GetTickCount;
    ::LeaveCriticalSection(&m_cs);
}

void CMainAppBaseImpl::ThreadPool::ReapWorker(Thread& slot)
{
    // Waits for the thread's end, so the slot is free for StartWorker when this returns.
    if (slot.IsSet() && !slot.m_loopRunning)
        slot.WaitAndClose();
}

HRESULT CMainAppBaseImpl::ThreadPool::StartWorker(Thread& slot)
{
    // The flags are reset before the start because the new thread sets m_loopRunning itself; a
    // reset afterwards could wipe that out.
    slot.m_busy = 0;
    slot.m_loopRunning = 0;
    slot.m_lastTick = m_clock();
    HRESULT hr = slot.Start(false, THREAD_PRIORITY_LOWEST, &slot.m_threadId);
    if (FAILED(hr))
        return hr;
    // Ends either when the loop flag is up or when the thread has ended early, looked at every 50
    // ms at most.
    while (!slot.m_loopRunning)
    {
        if (slot.Wait(50))
        {
            const DWORD code = slot.GetExitCode();
            slot.WaitAndClose();
            return code == (DWORD)-1 ? E_FAIL : static_cast<HRESULT>(code);
        }
    }
    return S_OK;
}

HRESULT CMainAppBaseImpl::ThreadPool::PostMsg(IYxThrAsyncMsgData* msg)
{
    if (!msg)
        return E_INVALIDARG;
    ::EnterCriticalSection(&m_cs);
    HRESULT hr = S_OK;
    if (m_stopped)
        hr = E_ABORT;
    // An idle worker is free only while no queued message waits for it: a
    // burst of posts would otherwise all count the same idle worker and wait
    // for it one after the other.
    uint32_t idle = 0;
    Thread* free = nullptr;
    for (uint32_t i = 0; SUCCEEDED(hr) && i < kSlots; ++i)
    {
        if (!m_slots[i])
        {
            m_slots[i] = new (std::nothrow) Thread(*this, static_cast<uint8_t>(i));
            if (!m_slots[i])
            {
                hr = E_OUTOFMEMORY;
                break;
            }
        }
        Thread& slot = *m_slots[i];
        ReapWorker(slot);
        // With no message waiting, one idle worker gives 1 > 0 and no thread is started. With two
        // waiting, two idle workers give only 2 <= 2, so a third is started for this message.
        if (slot.IsSet() && !slot.m_busy && ++idle > static_cast<uint32_t>(m_waiting))
            break;
        if (!slot.IsSet() && !free)
            free = &slot;
    }
    // When every slot is in use and none is spare, free is null and the message simply waits in
    // the queue.
    if (SUCCEEDED(hr) && idle <= static_cast<uint32_t>(m_waiting) && free)
        hr = StartWorker(*free);
    if (SUCCEEDED(hr))
    {
        // Counted before it is queued, since a worker may take it at once and count down in
        // OnMsgBegin.
        InterlockedIncrement(&m_waiting);
        hr = YxThrAsyncBaseImpl::PostMsg(msg);
        // A failed wake-up leaves the message queued: it still waits.
    }
    ::LeaveCriticalSection(&m_cs);
    return hr;
}

HRESULT CMainAppBaseImpl::ThreadPool::Signal()
{
    HRESULT hr = S_OK;
    ::EnterCriticalSection(&m_cs);
    for (Thread* slot : m_slots)
    {
        if (!slot)
            continue;
        // Workers that have left their loop are closed first, so no wake-up goes to a thread that
        // is ending.
        ReapWorker(*slot);
        if (!slot->IsSet())
            continue;
        hr = YxPostThreadNull(slot->m_threadId);
        if (FAILED(hr))
            break;
    }
    ::LeaveCriticalSection(&m_cs);
    return FAILED(hr) ? hr : S_OK;
}

bool CMainAppBaseImpl::ThreadPool::CanWait(void* worker)
{
    // A null worker stands for a caller outside the pool, which is not held back.
    return worker ? static_cast<Thread*>(worker)->m_loopRunning != 0 : true;
}

void CMainAppBaseImpl::ThreadPool::OnMsgBegin(void* worker)
{
    InterlockedDecrement(&m_waiting);
    if (worker)
        InterlockedExchange(&static_cast<Thread*>(worker)->m_busy, 1);
}

void CMainAppBaseImpl::ThreadPool::OnMsgEnd(void* worker)
{
    if (!worker)
        return;
    Thread* slot = static_cast<Thread*>(worker);
    // Taken at the end of the message, so a long task does not use up the idle limit.
    slot->m_lastTick = m_clock();
    InterlockedExchange(&slot->m_busy, 0);
}

bool CMainAppBaseImpl::ThreadPool::CanContinueWorker(Thread& slot, bool, bool tick)
{
    if (!tick)
        return slot.m_loopRunning != 0;
    ::EnterCriticalSection(&m_cs);
    // Tested under the lock that PostMsg holds while queueing: either the worker sees the new
    // message and stays, or the post sees the cleared flag and reaps it. The unsigned difference
    // survives the clock's wrap: from 0xFFFFFC18 to 1000 it gives 2000 ms.
    if (slot.m_loopRunning && IsQueueEmpty() && m_clock() - slot.m_lastTick > m_idleMs)
        InterlockedExchange(&slot.m_loopRunning, 0);
    const bool go = slot.m_loopRunning != 0;
    ::LeaveCriticalSection(&m_cs);
    return go;
}

uint32_t CMainAppBaseImpl::ThreadPool::GetRunningCount()
{
    uint32_t n = 0;
    ::EnterCriticalSection(&m_cs);
    for (Thread* slot : m_slots)
        if (slot && slot->IsSet() && slot->m_loopRunning && !slot->Wait(0))
            ++n;
    ::LeaveCriticalSection(&m_cs);
    return n;
}

bool CMainAppBaseImpl::ThreadPool::Stop(DWORD timeoutMs)
{
    ::EnterCriticalSection(&m_cs);
    // From here PostMsg refuses with E_ABORT and fills no more slots, so the array can be walked
    // below without the lock.
    m_stopped = true;
    for (Thread* slot : m_slots)
    {
        if (!slot)
            continue;
        ReapWorker(*slot);
        if (slot->IsSet())
        {
            // All workers are told to end before the first is waited for, so they finish side by
            // side; the null message wakes a sleeping loop to look at its flag.
            InterlockedExchange(&slot->m_loopRunning, 0);
            YxPostThreadNull(slot->m_threadId);
        }
    }
    ::LeaveCriticalSection(&m_cs);

    const DWORD start = ::GetTickCount();
    bool all = true;
    for (Thread* slot : m_slots)
    {
        if (!slot || !slot->IsSet())
            continue;
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE)
        {
            // The time is shared by all workers: of 1000 ms, after 400 spent the next gets 600,
            // and after 1200 it gets 0, a mere look.
            const DWORD spent = ::GetTickCount() - start;
            left = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        if (slot->Wait(left))
            slot->WaitAndClose();
        else
            all = false;
    }
    // The messages left behind never run: the queue's destruction marks them
    // done with E_ABORT, so that nobody waits for them.
    return all;
}
