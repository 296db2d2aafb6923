// Async message queues: work handed from one thread to another as counted
// message objects that carry their own code and data. A sender posts a message
// to the queue of the thread that must run it and may wait for its result; the
// owner thread drains its queue from its message loop, one message at a time,
// in posting order.
//
// Every owner derives its queue from YxThrAsyncBaseImpl and supplies the
// wake-up (Signal); every message class derives from YxThrAsyncMsgDataBase and
// supplies its body (Run).
#pragma once

#include "YxGenI/AsyncTask.h"
#include "YxGenI/SmartPtr.h"

#include <atomic>

// A message. Plain callback interface: QueryInterface answers E_NOTIMPL.
struct IYxThrAsyncMsgData : public IUnknown
{
    // The message's result once it has run; YX_E_ASYNC_TIMEOUT when it has not
    // within the time (INFINITE: no limit). The message stays queued after a
    // time-out and still runs later.
    virtual HRESULT STDMETHODCALLTYPE Wait(uint32_t timeoutMs) = 0;
    // Runs the body, stores its result, then marks the message done; returns
    // the body's result.
    virtual HRESULT STDMETHODCALLTYPE Execute() = 0;
    virtual ~IYxThrAsyncMsgData() {}
    // The body.
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;
    // For a message that will never run (its queue is going away): marks it
    // done with E_ABORT, so that a sender waiting without limit returns.
    virtual void STDMETHODCALLTYPE Abandon() = 0;
};

// The queue interface.
struct IYxThrAsync : public IUnknown
{
    // E_INVALIDARG for null; otherwise queues a reference and returns the
    // owner's wake-up result (a failed wake-up leaves the message queued).
    virtual HRESULT STDMETHODCALLTYPE PostMsg(IYxThrAsyncMsgData* msg) = 0;
    // Only the GUI engine's main-thread queue runs its own loop and can be
    // woken from outside; the others answer E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE RunLoop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Wake() = 0;
};

// The queue base. QueryInterface, AddRef and Release are the owner's (queues
// embedded in their thread object count nothing: _YxObj_RefNoImpl).
class YxThrAsyncBaseImpl : public IYxThrAsync
{
public:
    YxThrAsyncBaseImpl();
    // Releases the messages still queued without running them; each is first
    // marked done with E_ABORT.
    virtual ~YxThrAsyncBaseImpl();

    YxThrAsyncBaseImpl(const YxThrAsyncBaseImpl&) = delete;
    YxThrAsyncBaseImpl& operator=(const YxThrAsyncBaseImpl&) = delete;

    HRESULT STDMETHODCALLTYPE PostMsg(IYxThrAsyncMsgData* msg) override;
    HRESULT STDMETHODCALLTYPE RunLoop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Wake() override { return E_NOTIMPL; }

    // Makes the owner thread drain the queue; runs under the queue lock and
    // must not block. Called once per posted message.
    virtual HRESULT Signal() = 0;
    // Whether a drain that could not take the lock (25 ms) keeps trying.
    virtual bool CanWait(void* context);
    // Under the lock, before a message is taken out and after one ran.
    virtual void OnMsgBegin(void* context);
    virtual void OnMsgEnd(void* context);

    // Runs at most one message, outside the lock; its result, or S_FALSE when
    // none ran (also when the lock could not be had and CanWait said no).
    HRESULT ProcessOne(void* context);
    // ProcessOne with a null context until it answers S_FALSE. A message whose
    // body returns S_FALSE ends this drain too; the rest waits for the next.
    HRESULT ProcessAll();
    // The drain of a stopping owner: goes on past messages that returned
    // S_FALSE until the queue is empty, so that no posted message is lost.
    HRESULT ProcessAllForStop();
    bool IsQueueEmpty();

private:
    struct Node
    {
        Node* next;
        Node* prev;
        YxP<IYxThrAsyncMsgData> msg;
    };

    // The queue lock with the drain's limit: one try, then after 25 ms another.
    bool EnterTimed();
    void Unlink(Node* node);

    CRITICAL_SECTION m_lock;
    Node m_head;  // the list's ring anchor; holds no message
    uint32_t m_count;
};

// The message base: count 1, not done, result S_FALSE at construction.
// Messages live on the framework heap (YxHeapNew); the last Release destroys
// and frees them.
class YxThrAsyncMsgDataBase : public IYxThrAsyncMsgData
{
public:
    YxThrAsyncMsgDataBase() : m_refCount(1), m_flags(0), m_result(S_FALSE) {}

    STDMETHODIMP QueryInterface(REFIID, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    HRESULT STDMETHODCALLTYPE Wait(uint32_t timeoutMs) override;
    HRESULT STDMETHODCALLTYPE Execute() override;
    void STDMETHODCALLTYPE Abandon() override;

    bool IsDone() const { return (m_flags.load(std::memory_order_acquire) & kDone) != 0; }

protected:
    ~YxThrAsyncMsgDataBase() override {}

private:
    static constexpr uint32_t kDone = 1;

    // The result is stored before the done bit is set (release) and read only
    // after the bit was seen (acquire): a waiter on another thread never sees
    // a done message with a stale result.
    void Finish(HRESULT hr);

    volatile LONG m_refCount;
    std::atomic<uint32_t> m_flags;
    HRESULT m_result;
};
