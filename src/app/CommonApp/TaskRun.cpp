// The task runner and the calls that other threads make on the main thread.
#include "App.h"
#include "ThreadPool.h"

namespace {

// Runs the task on a worker and wakes the main thread's wait.
class AsyncMsg_TaskRun : public YxThrAsyncMsgDataBase
{
public:
    AsyncMsg_TaskRun(CMainAppBaseImpl& base, IYxAsyncTask* task) : m_base(base), m_task(task, true) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_task->Run();
        YxP<IYxThrAsync> main(m_base.GetAsyncQueue(false), false);
        if (main)
            main->Wake();
        return S_OK;
    }

private:
    CMainAppBaseImpl& m_base;
    YxP<IYxAsyncTask> m_task;
};

// How long a marshalled call waits between looks at the main loop's end.
const DWORD kMarshalPollMs = 50;

// A marshalled call: its body runs on the main thread only while the main
// loop has not ended, and the caller stops waiting once it has. Both the end
// and the body happen on the main thread, so a body that has not begun by
// then never touches the caller's arguments.
template <class Body>
class AsyncMsg_MainCall : public YxThrAsyncMsgDataBase
{
public:
    AsyncMsg_MainCall(CMainAppBaseImpl& base, Body body) : m_base(base), m_body(body) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        if (m_base.IsMainLoopEnded())
            return E_ABORT;
        return m_body();
    }

private:
    CMainAppBaseImpl& m_base;
    Body m_body;
};

template <class Body>
HRESULT CallOnMainThread(CMainAppBaseImpl& base, Body body)
{
    if (::GetCurrentThreadId() == base.GetMainThreadId())
        return body();
    if (base.IsMainLoopEnded())
        return E_ABORT;
    YxP<IYxThrAsync> queue(base.GetAsyncQueue(false), false);
    if (!queue)
        return E_ABORT;
    auto* msg = YxHeapNew<AsyncMsg_MainCall<Body>>(base, body);
    if (!msg)
        return E_OUTOFMEMORY;
    YxP<IYxThrAsyncMsgData> hold(msg, false);
    HRESULT hr = queue->PostMsg(msg);
    if (FAILED(hr))
        return hr;
    for (;;)
    {
        hr = msg->Wait(kMarshalPollMs);
        if (hr != YX_E_ASYNC_TIMEOUT)
            return hr;
        if (base.IsMainLoopEnded())
        {
            hr = msg->Wait(0);
            return hr == YX_E_ASYNC_TIMEOUT ? E_ABORT : hr;
        }
    }
}

}  // namespace

// --- tasks --------------------------------------------------------------------------

STDMETHODIMP CMainAppBaseImpl::TaskBase::QueryInterface(REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP_(ULONG) CMainAppBaseImpl::TaskBase::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

STDMETHODIMP_(ULONG) CMainAppBaseImpl::TaskBase::Release()
{
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

HRESULT CMainAppBaseImpl::TaskBase::Run()
{
    m_result = DoTask();
    InterlockedOr(&m_flags, kDone);
    return m_result;
}

HRESULT CMainAppBaseImpl::TaskBase::Abort()
{
    InterlockedOr(&m_flags, kAbort);
    return S_OK;
}

// --- the runner ----------------------------------------------------------------------

IYxThrAsync* CMainAppBaseImpl::GetAsyncQueue(bool pool)
{
    if (pool)
        return m_pool;
    if (!m_engine)
        return nullptr;
    IYxThrAsync* queue = nullptr;
    if (FAILED(m_engine->QueryInterface(__uuidof(IYxThrAsync), reinterpret_cast<void**>(&queue))))
        return nullptr;
    return queue;
}

HRESULT CMainAppBaseImpl::WaitForTaskInMainLoop(IYxAsyncTask* task)
{
    // The main thread's messages keep flowing while the task works: windows
    // repaint, the engine's queue runs, scripts react.
    bool quit = false;
    WPARAM quitCode = 0;
    while (!task->IsDone() && !quit)
    {
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
            {
                quit = true;
                quitCode = msg.wParam;
                break;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (!quit)
        return S_OK;
    // The main loop is asked to end: the task is stopped, waited for a
    // bounded time, and the request goes on to the loop it was meant for.
    task->Abort();
    for (DWORD waited = 0; !task->IsDone() && waited < YX_APP_STOP_WAIT_MS; waited += 50)
        ::Sleep(50);
    ::PostQuitMessage(static_cast<int>(quitCode));
    return task->IsDone() ? S_OK : E_ABORT;
}

HRESULT CMainAppBaseImpl::RunTask(IYxAsyncTask* task, bool waitInMainLoop)
{
    if (!task)
        return E_INVALIDARG;
    if (m_curTask)
        return YX_APP_E_BUSY;
    HRESULT hr = S_OK;
    {
        CYxTraceHRES trace(&hr, L"App", L"AddTask", YX_TRACE_FAILURE | YX_TRACE_SUCCESS);
        auto* msg = YxHeapNew<AsyncMsg_TaskRun>(*this, task);
        if (!msg)
            hr = E_OUTOFMEMORY;
        else
        {
            hr = m_pool ? m_pool->PostMsg(msg) : E_ABORT;
            msg->Release();
        }
    }
    if (FAILED(hr))
        return hr;
    m_curTask.Assign(task);

    if (waitInMainLoop)
        hr = WaitForTaskInMainLoop(task);
    else
        while (!task->IsDone())
            ::Sleep(50);
    if (SUCCEEDED(hr))
        hr = task->IsAbortRequested() ? YX_APP_S_TASK_ABORTED : task->GetResult();
    m_curTask.Release();
    return hr;
}

HRESULT CMainAppBaseImpl::AbortCurTask()
{
    if (!m_curTask)
        return S_FALSE;
    return m_curTask->Abort();
}

// --- main-thread calls --------------------------------------------------------------------

HRESULT CMainAppBaseImpl::GetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level, const BYTE* data,
                                              uint32_t count, YX_VAL* out)
{
    const bool fromOtherThread = ::GetCurrentThreadId() != m_mainThreadId;
    return CallOnMainThread(*this, [this, context, level, data, count, out, fromOtherThread]() -> HRESULT {
        if (!m_engine)
            return YX_E_INVALID_STATE;
        const uint32_t length = (fromOtherThread && count != (uint32_t)-1) ? (count & 0x7FFFFFFFu) : count;
        return m_engine->GetSecuredDataValue(context, level, data, length, out);
    });
}

HRESULT CMainAppBaseImpl::SetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level, YX_VAL* value,
                                              YxBsob* out)
{
    if (out)
        out->Free();
    return CallOnMainThread(*this, [this, context, level, value, out]() -> HRESULT {
        if (!m_engine)
            return YX_E_INVALID_STATE;
        return m_engine->SetSecuredDataValue(context, level, value, out);
    });
}
