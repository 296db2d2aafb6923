// The application base's task pool: up to 25 workers at lowest priority,
// started on demand and ending themselves after 300 s without work.
#pragma once

#include "App.h"

class CMainAppBaseImpl::ThreadPool : public YxObj_RefQiNoImpl<YxThrAsyncBaseImpl>
{
public:
    static constexpr uint32_t kSlots = 25;
    static constexpr DWORD kPeriodMs = 30000;
    static constexpr DWORD kIdleMs = 300000;

    class Thread;
    // The clock of the idle check (GetTickCount unless a test sets one).
    typedef DWORD(WINAPI* ClockFn)();

    explicit ThreadPool(CMainAppBaseImpl& owner);
    ~ThreadPool() override;

    HRESULT STDMETHODCALLTYPE PostMsg(IYxThrAsyncMsgData* msg) override;
    HRESULT Signal() override;
    bool CanWait(void* worker) override;
    void OnMsgBegin(void* worker) override;
    void OnMsgEnd(void* worker) override;

    // Asks every worker to end and waits for them up to the time; true when
    // all ended. The messages still queued are dropped once they have.
    bool Stop(DWORD timeoutMs);

    // How many slots hold a thread whose loop runs.
    uint32_t GetRunningCount();
    // Test seam: the tick period, the idle limit and the clock.
    void SetTiming(DWORD periodMs, DWORD idleMs, ClockFn clock);

private:
    // Under the lock.
    void ReapWorker(Thread& slot);
    HRESULT StartWorker(Thread& slot);
    bool CanContinueWorker(Thread& slot, bool quit, bool tick);

    CMainAppBaseImpl& m_owner;
    CRITICAL_SECTION m_cs;
    Thread* m_slots[kSlots];
    volatile LONG m_waiting;  // queued messages no worker has taken yet
    DWORD m_periodMs;
    DWORD m_idleMs;
    ClockFn m_clock;
    bool m_stopped;

    friend class Thread;
};
