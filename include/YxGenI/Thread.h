// Kernel-handle holders, the thread object, the priority scope and the message
// loop that every worker thread with a message queue runs.
#pragma once

#include "YxGenI/Base.h"

#include <stdint.h>

// Closing policy of a kernel handle.
struct YxHndT_Close
{
    static void Close(HANDLE h) { ::CloseHandle(h); }
};

// Owns one handle; `EmptyVal` is the value that means "no handle" (0 for most
// kernel objects, INVALID_HANDLE_VALUE for files and pipes).
template <class H, class ClosePolicy, intptr_t EmptyVal>
class YxHndExT
{
public:
    YxHndExT() : m_h(Empty()) {}
    explicit YxHndExT(H h) : m_h(h) {}
    ~YxHndExT() { Close(); }

    YxHndExT(const YxHndExT&) = delete;
    YxHndExT& operator=(const YxHndExT&) = delete;

    static H Empty() { return (H)EmptyVal; }

    void Close()
    {
        if (m_h != Empty())
        {
            ClosePolicy::Close(m_h);
            m_h = Empty();
        }
    }

    // The new handle may be the empty value; the old one is closed either way.
    void Attach(H h)
    {
        Close();
        m_h = h;
    }

    H Detach()
    {
        H h = m_h;
        m_h = Empty();
        return h;
    }

    H Get() const { return m_h; }
    operator H() const { return m_h; }
    bool IsSet() const { return m_h != Empty(); }

protected:
    H m_h;
};

class YxHndT : public YxHndExT<HANDLE, YxHndT_Close, 0>
{
public:
    YxHndT() {}
    explicit YxHndT(HANDLE h) : YxHndExT(h) {}
};

// File and pipe handles: empty is INVALID_HANDLE_VALUE, not null.
class YxFileHnd : public YxHndExT<HANDLE, YxHndT_Close, -1>
{
public:
    YxFileHnd() {}
    explicit YxFileHnd(HANDLE h) : YxHndExT(h) {}
};

// A thread or process handle. Destroying the holder waits for the object to be
// signalled: a thread object therefore never outlives its thread.
class YxThrHnd : public YxHndT
{
public:
    YxThrHnd() {}
    explicit YxThrHnd(HANDLE h) : YxHndT(h) {}
    ~YxThrHnd() { WaitAndClose(); }

    // True when signalled in time, and also when no handle is held.
    bool Wait(DWORD timeoutMs) const;
    void WaitAndClose();
    // -1 when the call fails (invalid handle), STILL_ACTIVE while running.
    DWORD GetExitCode() const;
    DWORD GetProcessExitCode() const;
};

// A thread object: the deriving class supplies ThrFunc. A deriving class whose
// members the thread uses must stop and wait for the thread (Close) in its own
// destructor, because the wait of the base runs after those members are gone.
class YxThr : public YxThrHnd
{
public:
    YxThr() {}
    virtual DWORD ThrFunc() = 0;

    // CreateThread (suspended on request), then SetThreadPriority unless the
    // priority is THREAD_PRIORITY_NORMAL (0); the new handle replaces the held one.
    // A priority that cannot be set is reported as a warning assertion; the
    // result is that of the creation.
    HRESULT Start(bool suspended = false, int priority = THREAD_PRIORITY_NORMAL, DWORD* threadId = nullptr);

    // Closing a thread object waits for its thread first.
    void Close() { WaitAndClose(); }

protected:
    // Only the owner destroys a thread object, and only through its own type.
    ~YxThr() {}

private:
    static DWORD WINAPI StartRoutine(void* param);
};

// Changes a thread's priority for the lifetime of the scope. A priority that
// cannot be read, set or restored is reported as a warning assertion.
class YxThrPriorityScope
{
public:
    // A null thread means the calling thread.
    YxThrPriorityScope(int priority, HANDLE thread = nullptr);
    ~YxThrPriorityScope();

    YxThrPriorityScope(const YxThrPriorityScope&) = delete;
    YxThrPriorityScope& operator=(const YxThrPriorityScope&) = delete;

private:
    HANDLE m_thread;
    int m_oldPriority;
};

// Wakes a thread blocked in GetMessageW; usable from any thread.
HRESULT YxPostThreadNull(DWORD threadId);

// A thread's message loop. The derived class decides when it ends and may watch
// or filter each message.
class YxMsgLoop
{
public:
    virtual bool CanContinue(bool quitReceived, bool timerTick);
    virtual void OnMsgBefore(MSG* msg);
    // True: translate and dispatch the message.
    virtual bool OnMsg(MSG* msg);
    virtual void OnMsgAfter(MSG* msg);

    // Runs until CanContinue says no. A period other than (DWORD)-1 makes a
    // thread timer whose ticks go to CanContinue(false, true) only.
    void Run(DWORD periodMs = (DWORD)-1);

protected:
    ~YxMsgLoop() {}
};
