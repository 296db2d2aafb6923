// The async message queue and the message base.
#include "YxGenI/ThrAsync.h"

#include <new>

// --- queue -------------------------------------------------------------------------

YxThrAsyncBaseImpl::YxThrAsyncBaseImpl() : m_count(0)
{
    ::InitializeCriticalSection(&m_lock);
    // The head is a sentinel in a ring. Linked to itself it means an empty queue, and linking or
    // unlinking a node needs no null tests.
    m_head.next = &m_head;
    m_head.prev = &m_head;
}

YxThrAsyncBaseImpl::~YxThrAsyncBaseImpl()
{
    // Taken out under the lock, released outside it: the last release runs a
    // message's destructor, which may itself touch this queue.
    ::EnterCriticalSection(&m_lock);
    Node* first = m_head.next;
    Node* last = m_head.prev;
    m_head.next = &m_head;
    m_head.prev = &m_head;
    m_count = 0;
    ::LeaveCriticalSection(&m_lock);

    if (first != &m_head)
    {
        // Cuts the ring so that the walk ends at null. Otherwise it would come round to the head,
        // which is a member and must not be freed.
        last->next = nullptr;
        for (Node* node = first; node;)
        {
            // Read before the node's memory goes.
            Node* next = node->next;
            // A message that never runs must still end its senders' waits.
            if (node->msg)
                node->msg->Abandon();
            // The node was built by placement new in YxMemRealloc memory, so it is destroyed and
            // freed in two steps, here and in ProcessOne.
            node->~Node();
            YxMemFree(node);
            node = next;
        }
    }
    ::DeleteCriticalSection(&m_lock);
}

HRESULT STDMETHODCALLTYPE YxThrAsyncBaseImpl::PostMsg(IYxThrAsyncMsgData* msg)
{
    if (!msg)
        return E_INVALIDARG;
    void* memory = YxMemRealloc(sizeof(Node), nullptr);
    if (!memory)
        return E_OUTOFMEMORY;
    Node* node = new (memory) Node{nullptr, nullptr, YxP<IYxThrAsyncMsgData>(msg, true)};

    ::EnterCriticalSection(&m_lock);
    node->prev = m_head.prev;
    node->next = &m_head;
    m_head.prev->next = node;
    m_head.prev = node;
    ++m_count;
    // The message is already linked by now, so a failure code from here doesn't mean that it was
    // dropped.
    HRESULT hr = Signal();
    ::LeaveCriticalSection(&m_lock);
    return hr;
}

bool YxThrAsyncBaseImpl::CanWait(void*) { return true; }

void YxThrAsyncBaseImpl::OnMsgBegin(void*) {}

void YxThrAsyncBaseImpl::OnMsgEnd(void*) {}

// Two tries 25 ms apart instead of a blocking wait, so that ProcessOne can ask CanWait between
// rounds.
bool YxThrAsyncBaseImpl::EnterTimed()
{
    if (::TryEnterCriticalSection(&m_lock))
        return true;
    ::Sleep(25);
    return ::TryEnterCriticalSection(&m_lock) != FALSE;
}

// The caller must hold the lock. The node keeps its own links and isn't freed.
void YxThrAsyncBaseImpl::Unlink(Node* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    --m_count;
}

// Runs at most one message and returns its result. S_FALSE also stands for an empty queue or a
// wait that CanWait refused.
HRESULT YxThrAsyncBaseImpl::ProcessOne(void* context)
{
    while (!EnterTimed())
    {
        if (!CanWait(context))
            return S_FALSE;
    }
    if (m_head.next == &m_head)
    {
        ::LeaveCriticalSection(&m_lock);
        return S_FALSE;
    }

    OnMsgBegin(context);
    Node* node = m_head.next;
    Unlink(node);
    // Moved out first, so the message outlives its node and can run after the lock is released.
    YxP<IYxThrAsyncMsgData> msg(std::move(node->msg));
    node->~Node();
    YxMemFree(node);
    ::LeaveCriticalSection(&m_lock);

    // Outside the lock: the body may post further messages to this queue.
    HRESULT hr = msg->Execute();

    ::EnterCriticalSection(&m_lock);
    OnMsgEnd(context);
    ::LeaveCriticalSection(&m_lock);
    return hr;
}

HRESULT YxThrAsyncBaseImpl::ProcessAll()
{
    while (ProcessOne(nullptr) != S_FALSE)
    {}
    return S_FALSE;
}

HRESULT YxThrAsyncBaseImpl::ProcessAllForStop()
{
    // Tests the queue and not the result: a message that itself returns S_FALSE ends the loop in
    // ProcessAll, but here the rest still run.
    while (!IsQueueEmpty())
        ProcessOne(nullptr);
    return S_FALSE;
}

bool YxThrAsyncBaseImpl::IsQueueEmpty()
{
    ::EnterCriticalSection(&m_lock);
    bool empty = m_head.next == &m_head;
    ::LeaveCriticalSection(&m_lock);
    return empty;
}

// --- message -------------------------------------------------------------------------

STDMETHODIMP YxThrAsyncMsgDataBase::QueryInterface(REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP_(ULONG) YxThrAsyncMsgDataBase::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_refCount)); }

STDMETHODIMP_(ULONG) YxThrAsyncMsgDataBase::Release()
{
    LONG n = ::InterlockedDecrement(&m_refCount);
    if (n == 0)
    {
        // The block starts at the most derived object, which may not be where this base lies. The
        // cast needs the live type, so it comes before the destructor.
        void* block = dynamic_cast<void*>(this);
        this->~YxThrAsyncMsgDataBase();
        YxMemFree(block);
    }
    // Uses the local count, as the object may be gone.
    return static_cast<ULONG>(n);
}

void YxThrAsyncMsgDataBase::Finish(HRESULT hr)
{
    // The result is stored before the flag. Release order makes it visible to a thread that sees
    // kDone through an acquiring read.
    m_result = hr;
    m_flags.fetch_or(kDone, std::memory_order_release);
}

HRESULT STDMETHODCALLTYPE YxThrAsyncMsgDataBase::Execute()
{
    HRESULT hr = Run();
    Finish(hr);
    return hr;
}

void STDMETHODCALLTYPE YxThrAsyncMsgDataBase::Abandon()
{
    // A message that has already run keeps its own result.
    if (!IsDone())
        Finish(E_ABORT);
}

HRESULT STDMETHODCALLTYPE YxThrAsyncMsgDataBase::Wait(uint32_t timeoutMs)
{
    uint32_t remaining = timeoutMs;
    for (;;)
    {
        if (IsDone())
            return m_result;
        // 50 ms steps without an event object: 0 checks once, 120 four times.
        if (!YxTimeoutStep(&remaining, 50, true))
            return YX_E_ASYNC_TIMEOUT;
    }
}
