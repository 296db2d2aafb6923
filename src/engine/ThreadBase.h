// The base of the engine's two threads.
#pragma once

#include "Switcher.h"

// A thread with a message loop and an async queue that it drains before each
// window message. At most one wake-up is in flight while messages wait.
class CSwitcher::ThreadBase : public YxThr, public YxMsgLoop, public YxObj_RefQiNoImpl<YxThrAsyncBaseImpl>
{
public:
    ThreadBase();
    ~ThreadBase() override;

    // Starts at the priority and waits, polling every 100 ms, until the thread
    // runs or has ended; an ended thread gives its exit code.
    HRESULT StartAndWait(int priority);
    // Clears the running bit, wakes the thread and waits for its end.
    void Stop();
    DWORD GetThreadId() const { return m_threadId; }

    HRESULT Signal() override;
    bool CanContinue(bool quitReceived, bool timerTick) override;
    void OnMsgBefore(MSG* msg) override;

    virtual bool IsRunning() const = 0;
    virtual void ClearRunning() = 0;

protected:
    // Drains what the loop left once the thread's own work has ended.
    void DrainForStop() { ProcessAllForStop(); }

private:
    DWORD m_threadId;
    std::atomic<bool> m_wakePending;
};
