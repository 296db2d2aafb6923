// The clipboard thread: its window, its messages and the saved copy.
//
// The clipboard thread keeps the saved copy: every format of the user's
// clipboard as it was after the last change another program made. An action
// takes the clipboard through a scope, which raises the thread's lock count;
// the last scope to end writes the saved copy back (on the task pool) and the
// count goes down when that write is done. While the count is raised, changes
// of this program and of the programs that were focused when the clipboard
// was taken are the actions' own; a change of any other program is the user's
// copy, which becomes the saved copy and is not overwritten.
#include "ClipMon.h"
#include "ClipData.h"
#include "ClipScope.h"
#include "SwitcherMsgs.h"
#include "Timings.h"

#include "YxGenI/Clipboard.h"
#include "YxGenI/Trace.h"

#include <new>

using namespace yxengine;

namespace {

const wchar_t kClipWndClass[] = L"CSwitcher::ClipMon::CHlpWnd";
// The lParam of the WM_CLIPBOARDUPDATE that Enable posts: read the clipboard
// again; no change happened, so no waiter is completed.
const LPARAM kRefreshRequest = 0x59584352;
// OnUpdate's trace result for a change that completed a waiter.
const HRESULT kOwnChange = static_cast<HRESULT>(0x00004005);

void Warn(const wchar_t* component, const wchar_t* text)
{
    YxP<IYxLog> sink;
    if (YxGetTraceSink(sink))
        sink->Write(YX_LOG_WARNING, component, text);
}

// Copies the items of the formats (all when count is 0) in src's order. A
// format that cannot be copied is left out and its failure returned.
HRESULT CopyClipData(const YX_CLIP_ALL_DATA& src, YX_CLIP_ALL_DATA& dst, const UINT* formats, UINT count)
{
    HRESULT last = S_OK;
    for (UINT i = 0; i < src.items.GetCount(); ++i)
    {
        const YX_CLIP_ALL_DATA::Item& item = src.items[i];
        bool wanted = count == 0;
        for (UINT f = 0; f < count && !wanted; ++f)
            wanted = formats[f] == item.format;
        if (!wanted || !item.format)
            continue;
        HRESULT hr = S_OK;
        YX_CLIP_ALL_DATA::Item* copy = dst.items.Add(&hr);
        if (!copy)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        hr = copy->CopyFrom(item, nullptr, 0);
        if (FAILED(hr) || !copy->data)
        {
            dst.items.RemoveAt(dst.items.GetCount() - 1);
            if (FAILED(hr))
                last = hr;
        }
    }
    dst.ownerWindow = src.ownerWindow;
    return last;
}

// Waits for a message of another thread while running the messages sent to
// this one. E_ABORT when the thread stopped before it ran the message (the
// message owns what it carries, so leaving it behind is safe).
HRESULT WaitRunPumping(YxThrAsyncMsgDataBase& msg, const CSwitcher::ThreadBase& thread, uint32_t limitMs = INFINITE)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        if (msg.IsDone())
            return msg.Wait(0);
        if (!thread.IsRunning())
            return E_ABORT;
        if (limitMs != INFINITE && ::GetTickCount() - start >= limitMs)
            return YX_E_ASYNC_TIMEOUT;
        Sys::PumpWait(10);
    }
}

DWORD WINAPI RunMsgThread(void* param)
{
    IYxThrAsyncMsgData* msg = static_cast<IYxThrAsyncMsgData*>(param);
    msg->Execute();
    msg->Release();
    return 0;
}

}  // namespace

// --- the clipboard thread's messages -------------------------------------------------------

// The base: the clipboard thread's object they serve.
class ClipMonMsg : public YxThrAsyncMsgDataBase
{
public:
    explicit ClipMonMsg(CSwitcher::ClipMon* mon) : m_mon(mon) {}

protected:
    CSwitcher::ClipMon* m_mon;
};

// A copy of the saved copy, restricted to formats.
class AsyncMsg_DataGet : public ClipMonMsg
{
public:
    using ClipMonMsg::ClipMonMsg;
    HRESULT SetFormats(const UINT* list, UINT count)
    {
        for (UINT i = 0; i < count; ++i)
        {
            HRESULT hr = S_OK;
            UINT* slot = formats.Add(&hr);
            if (!slot)
                return FAILED(hr) ? hr : E_OUTOFMEMORY;
            *slot = list[i];
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run() override
    {
        return CopyClipData(m_mon->m_saved, data, formats.GetData(), formats.GetCount());
    }

    YxArrDataT<UINT> formats;
    YX_CLIP_ALL_DATA data;
};

// One more use of the clipboard: its changes are not captured.
class AsyncMsg_ClipLock : public ClipMonMsg
{
public:
    using ClipMonMsg::ClipMonMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        ++m_mon->m_lockCount;
        // The program the action works in answers its Ctrl+C: its changes
        // are the action's, not the user's.
        DWORD pid = 0;
        if (HWND foreground = ::GetForegroundWindow())
            ::GetWindowThreadProcessId(foreground, &pid);
        if (pid && pid != ::GetCurrentProcessId())
        {
            bool known = false;
            for (UINT i = 0; i < m_mon->m_actionPids.GetCount() && !known; ++i)
                known = m_mon->m_actionPids[i] == pid;
            if (!known)
            {
                if (DWORD* slot = m_mon->m_actionPids.Add())
                    *slot = pid;
            }
        }
        return S_OK;
    }
};

// One use ends: the last one starts the restore.
class AsyncMsg_UnlockBegin : public ClipMonMsg
{
public:
    using ClipMonMsg::ClipMonMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        CSwitcher::ClipMon& mon = *m_mon;
        if (!mon.m_lockCount)
            return S_FALSE;
        if (mon.m_lockCount > 1 || mon.m_stopping)
        {
            // Another use still runs; its own end writes.
            if (--mon.m_lockCount == 0)
                mon.Unlocked();
            return S_OK;
        }
        mon.StartRestore();
        return S_OK;
    }
};

// The restore written, or given up: the lock count goes down.
class AsyncMsg_UnlockEnd : public ClipMonMsg
{
public:
    AsyncMsg_UnlockEnd(CSwitcher::ClipMon* mon, uint32_t gen) : ClipMonMsg(mon), m_gen(gen) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        CSwitcher::ClipMon& mon = *m_mon;
        if (!mon.m_lockCount)
            return S_FALSE;
        // The user copied something while the restore ran, and the restore
        // then overwrote it: the user's copy is written back in its turn.
        if (mon.m_lockCount == 1 && !mon.m_stopping && m_gen != mon.m_savedGen && !mon.m_userCopy)
        {
            mon.StartRestore();
            return S_OK;
        }
        if (--mon.m_lockCount == 0)
            mon.Unlocked();
        return S_OK;
    }

private:
    uint32_t m_gen;
};

// The saved copy written back on the task pool.
class AsyncMsg_RestoreData : public YxThrAsyncMsgDataBase
{
public:
    AsyncMsg_RestoreData(CSwitcher::ClipLink* link, uint32_t gen, YxWiperFn wiper)
        : m_link(link, true), m_gen(gen), m_wiper(wiper)
    {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        // After Finalize the engine wrote the saved copy back itself.
        if (!m_link->Enter())
            return S_FALSE;
        CSwitcher::ClipMon* mon = m_link->mon;
        HRESULT hr = S_OK;
        {
            CYxTraceHRES trace(&hr, L"ClipMon", L"DataRestore");
            // Nobody may still need their own content on the clipboard.
            m_link->gate.Lock();
            YxP<CSwitcher::ClipWaiter> waiter;
            hr = mon->UpdateWaitBegin(waiter);
            if (SUCCEEDED(hr))
                hr = Sys::SetData(YxSwitcherClipFormats(), &data, CSwitcherTimings::Get().writeOpenMs, m_wiper);
            if (SUCCEEDED(hr))
            {
                if (waiter->WaitPumping(CSwitcherTimings::Get().writeWaitMs) == YX_E_ASYNC_TIMEOUT)
                    mon->UpdateWaitEnd(waiter);
            }
            else if (waiter)
                mon->UpdateWaitEnd(waiter);
            m_link->gate.Unlock();
        }
        if (AsyncMsg_UnlockEnd* end = YxHeapNew<AsyncMsg_UnlockEnd>(mon, m_gen))
        {
            mon->PostMsg(end);
            end->Release();
        }
        m_link->Leave();
        return hr;
    }

    YX_CLIP_ALL_DATA data;

private:
    YxP<CSwitcher::ClipLink> m_link;
    uint32_t m_gen;
    YxWiperFn m_wiper;
};

class AsyncMsg_LockCount : public ClipMonMsg
{
public:
    using ClipMonMsg::ClipMonMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        count = m_mon->m_lockCount;
        return S_OK;
    }
    uint32_t count = 0;
};

// The saved copy read when the thread starts.
class AsyncMsg_StartRead : public ClipMonMsg
{
public:
    using ClipMonMsg::ClipMonMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_mon->RefreshSaved();
        return S_OK;
    }
};

// Finalize's step on the clipboard thread.
class AsyncMsg_ClipFinal : public ClipMonMsg
{
public:
    using ClipMonMsg::ClipMonMsg;
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_mon->FinalRestore();
        return S_OK;
    }
};

// --- the clipboard thread --------------------------------------------------------------

// The hidden window that receives the clipboard's change notices.
class CSwitcher::ClipMon::CHlpWnd
{
public:
    static HWND Create(ClipMon* mon)
    {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = instance;
        wc.lpszClassName = kClipWndClass;
        if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return nullptr;
        return ::CreateWindowExW(WS_EX_TOOLWINDOW, kClipWndClass, L"", WS_OVERLAPPED, -10, -10, 0, 0, nullptr, nullptr,
                                 instance, mon);
    }

private:
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM w, LPARAM l)
    {
        if (msg == WM_NCCREATE)
        {
            const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(l);
            ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        ClipMon* mon = reinterpret_cast<ClipMon*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
        if (mon)
        {
            switch (msg)
            {
            case WM_CLIPBOARDUPDATE: mon->OnUpdate(l == kRefreshRequest); return 0;
            case WM_DRAWCLIPBOARD:
                mon->OnUpdate(false);
                if (mon->m_nextViewer)
                    ::PostMessageW(mon->m_nextViewer, msg, w, l);
                return 0;
            case WM_CHANGECBCHAIN:
                if (reinterpret_cast<HWND>(w) == mon->m_nextViewer)
                    mon->m_nextViewer = reinterpret_cast<HWND>(l);
                else if (mon->m_nextViewer)
                    ::PostMessageW(mon->m_nextViewer, msg, w, l);
                return 0;
            default: break;
            }
        }
        return ::DefWindowProcW(wnd, msg, w, l);
    }
};

CSwitcher::ClipMon::ClipMon()
    : m_switcher(nullptr), m_enabled(true), m_window(nullptr), m_running(false), m_user32(nullptr),
      m_viewerChain(false), m_nextViewer(nullptr), m_lockCount(0), m_savedGen(0), m_lastSeq(0), m_userCopy(false),
      m_stopping(false), m_updateDepth(0), m_updatesPending(0)
{}

CSwitcher::ClipMon::~ClipMon() { Stop(); }

bool CSwitcher::ClipMon::Enable(bool on)
{
    bool old;
    {
        m_lock.Enter();
        YxCritSecLock lock(m_lock);
        old = m_enabled;
        m_enabled = on;
    }
    // Either way the clipboard is read again: on, its content becomes an item
    // at once; off, the saved copy is still brought up to date.
    if (HWND window = m_window)
        ::PostMessageW(window, WM_CLIPBOARDUPDATE, 0, kRefreshRequest);
    return old;
}

HRESULT CSwitcher::ClipMon::EnableClipboardListener(bool on)
{
    HRESULT hr = S_OK;
    wchar_t op[40];
    _snwprintf(op, 39, L"EnableClipboardListener(%u)", on ? 1u : 0u);
    op[39] = 0;
    CYxTraceHRES trace(&hr, L"Hook", op);
    typedef BOOL(WINAPI * ListenerFn)(HWND);
    if (!m_user32)
    {
        // From the system folder only: a user32.dll beside the program is not
        // the system's.
        wchar_t path[MAX_PATH + 16];
        UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
        if (!n || n >= MAX_PATH)
            return hr = YxHresFromWin32(::GetLastError());
        wcscpy(path + n, L"\\user32.dll");
        m_user32 = ::LoadLibraryW(path);
        if (!m_user32)
            return hr = YxHresFromWin32(::GetLastError());
    }
    ListenerFn add = reinterpret_cast<ListenerFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(m_user32, "AddClipboardFormatListener")));
    ListenerFn remove = reinterpret_cast<ListenerFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(m_user32, "RemoveClipboardFormatListener")));
    ::SetLastError(0);
    if (on)
    {
        if (add && remove)
        {
            m_viewerChain = false;
            if (!add(m_window))
                return hr = YxHresFromWin32(::GetLastError());
        }
        else
        {
            m_viewerChain = true;
            m_nextViewer = ::SetClipboardViewer(m_window);
            if (!m_nextViewer && ::GetLastError())
                return hr = YxHresFromWin32(::GetLastError());
        }
        return hr = S_OK;
    }
    BOOL done = m_viewerChain ? ::ChangeClipboardChain(m_window, m_nextViewer) : remove(m_window);
    m_nextViewer = nullptr;
    if (!done && ::GetLastError())
        hr = YxHresFromWin32(::GetLastError());
    ::FreeLibrary(m_user32);
    m_user32 = nullptr;
    return hr;
}

DWORD CSwitcher::ClipMon::ThrFunc()
{
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    m_window = CHlpWnd::Create(this);
    if (!m_window)
        return static_cast<DWORD>(YxHresFromWin32(::GetLastError()));
    HRESULT hr = EnableClipboardListener(true);
    if (FAILED(hr))
    {
        ::DestroyWindow(m_window);
        m_window = nullptr;
        return static_cast<DWORD>(hr);
    }
    Sys::SetClipOwnerWindow(m_window);
    // The content at the start is the user's: a restore before the first
    // change must put it back, not an empty clipboard. It is read once the
    // starter runs again, since opening the clipboard may wait for its owner,
    // which can be the starter's own window. As the first of the thread's
    // messages it runs before any use of the copy.
    if (AsyncMsg_StartRead* read = YxHeapNew<AsyncMsg_StartRead>(this))
    {
        PostMsg(read);
        read->Release();
        ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
    }
    m_running.store(true);
    Run();

    HWND window = m_window;
    m_window = nullptr;
    Sys::SetClipOwnerWindow(nullptr);
    EnableClipboardListener(false);
    ::DestroyWindow(window);
    return 0;
}

void CSwitcher::ClipMon::OnUpdate(bool refresh)
{
    // The waits below run sent messages, and the system may send the next
    // notice: it is handled after this one, in its turn.
    if (m_updateDepth)
    {
        ++m_updatesPending;
        return;
    }
    ++m_updateDepth;
    UpdateOnce(refresh);
    while (m_updatesPending)
    {
        --m_updatesPending;
        UpdateOnce(false);
    }
    --m_updateDepth;
}

void CSwitcher::ClipMon::UpdateOnce(bool refresh)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"ClipMon", L"OnUpdate");
    if (!refresh)
    {
        // Notices come late (Wine: up to a second) and a read or an earlier
        // notice may have seen their change already: a notice for a clipboard
        // that has not changed since is no change, and must not complete the
        // waiter of a write still to come.
        const DWORD seq = ::GetClipboardSequenceNumber();
        if (seq == m_lastSeq)
        {
            hr = S_FALSE;
            return;
        }
        m_lastSeq = seq;
        YxP<ClipWaiter> waiter;
        {
            m_lock.Enter();
            YxCritSecLock lock(m_lock);
            waiter = m_waiter;
            m_waiter.Release();
        }
        if (waiter)
        {
            // The engine's own change: its writer stops waiting.
            waiter->Execute();
            m_userCopy = false;
            hr = kOwnChange;
            return;
        }
    }
    if (m_stopping)
    {
        hr = S_FALSE;
        return;
    }
    const bool locked = m_lockCount > 0;
    if (locked && (refresh || !IsOthersChange()))
    {
        // An action's own change (or its program's answer): absorbed.
        if (!refresh)
            m_userCopy = false;
        hr = S_FALSE;
        return;
    }
    const DWORD noticed = m_lastSeq;
    Sys::PumpWait(CSwitcherTimings::Get().updatePauseMs);
    if (!refresh && TakeWaiterAfter(noticed))
    {
        // A waiter armed during the pause and its write already made: what
        // the clipboard holds now is the engine's own.
        m_userCopy = false;
        hr = kOwnChange;
        return;
    }
    RefreshSaved();
    if (locked)
        m_userCopy = true;
    bool enabled;
    {
        m_lock.Enter();
        YxCritSecLock lock(m_lock);
        enabled = m_enabled;
    }
    if (enabled && m_switcher)
        m_switcher->PostHistoryItems(m_saved);
}

bool CSwitcher::ClipMon::TakeWaiterAfter(DWORD seq)
{
    YxP<ClipWaiter> waiter;
    {
        m_lock.Enter();
        YxCritSecLock lock(m_lock);
        const DWORD now = ::GetClipboardSequenceNumber();
        if (!m_waiter || now == seq)
            return false;
        m_lastSeq = now;
        waiter = m_waiter;
        m_waiter.Release();
    }
    waiter->Execute();
    return true;
}

bool CSwitcher::ClipMon::IsOthersChange() const
{
    HWND owner = ::GetClipboardOwner();
    DWORD pid = 0;
    if (owner)
        ::GetWindowThreadProcessId(owner, &pid);
    if (!pid)
        return true;
    if (pid == ::GetCurrentProcessId())
        return false;
    for (UINT i = 0; i < m_actionPids.GetCount(); ++i)
    {
        if (m_actionPids[i] == pid)
            return false;
    }
    return true;
}

void CSwitcher::ClipMon::RefreshSaved()
{
    // Taken before the read: a change during it is read again.
    m_lastSeq = ::GetClipboardSequenceNumber();
    YX_CLIP_ALL_DATA fresh;
    const HRESULT hr = Sys::GetAllClipboardData(YxSwitcherClipFormats(), &fresh, CSwitcherTimings::Get().readOpenMs,
                                                ClipWiper(m_switcher));
    // A clipboard that could not be read at all keeps the older copy: writing
    // back an empty one would lose more.
    if (FAILED(hr) && fresh.items.GetCount() == 0)
        return;
    m_saved.items.SetCount(0);
    MoveClipData(m_saved, fresh);
    ++m_savedGen;
}

HRESULT CSwitcher::ClipMon::RunOnThread(YxThrAsyncMsgDataBase* msg, uint32_t limitMs)
{
    if (GetThreadId() == ::GetCurrentThreadId())
        return msg->Execute();
    if (!IsRunning())
        return YX_E_INVALID_STATE;
    // A failed wake-up leaves the message queued; the next one runs it.
    PostMsg(msg);
    return WaitRunPumping(*msg, *this, limitMs);
}

void CSwitcher::ClipMon::StartRestore()
{
    if (m_userCopy)
    {
        // The user copied something during the use: that stays.
        m_lockCount = 0;
        Unlocked();
        return;
    }
    HRESULT hr = S_OK;
    CSwitcher::ClipLink* link = m_switcher ? m_switcher->m_clipLink.Get() : nullptr;
    AsyncMsg_RestoreData* restore =
        link ? YxHeapNew<AsyncMsg_RestoreData>(link, m_savedGen, ClipWiper(m_switcher)) : nullptr;
    if (!restore)
        hr = E_OUTOFMEMORY;
    else
    {
        // What cannot be copied is lost either way; the rest goes back.
        CopyClipData(m_saved, restore->data, nullptr, 0);
        CSwitcher::Host* host = m_switcher->GetHost();
        YxP<IYxThrAsync> pool(host ? host->GetTaskPoolQueue() : nullptr, false);
        if (pool)
            hr = pool->PostMsg(restore);
        else
        {
            // Without a task pool the write runs on a thread of its own: this
            // one must go on serving the change notices it waits for.
            restore->AddRef();
            HANDLE thread =
                ::CreateThread(nullptr, 0, &RunMsgThread, static_cast<IYxThrAsyncMsgData*>(restore), 0, nullptr);
            if (thread)
                ::CloseHandle(thread);
            else
            {
                hr = YxHresFromWin32(::GetLastError());
                restore->Release();
            }
        }
        restore->Release();
    }
    if (FAILED(hr))
    {
        CYxTraceHRES trace(&hr, L"ClipMon", L"DataRestore");
        m_lockCount = 0;
        Unlocked();
    }
}

void CSwitcher::ClipMon::Unlocked()
{
    m_actionPids.SetCount(0);
    m_userCopy = false;
}

void CSwitcher::ClipMon::FinalRestoreAndStop()
{
    if (IsRunning())
    {
        if (AsyncMsg_ClipFinal* msg = YxHeapNew<AsyncMsg_ClipFinal>(this))
        {
            RunOnThread(msg);
            msg->Release();
        }
    }
    Stop();
}

void CSwitcher::ClipMon::FinalRestore()
{
    m_stopping = true;
    if (m_lockCount && !m_userCopy)
    {
        HRESULT hr = S_OK;
        CYxTraceHRES trace(&hr, L"ClipMon", L"DataRestore");
        YX_CLIP_ALL_DATA copy;
        CopyClipData(m_saved, copy, nullptr, 0);
        hr = Sys::SetData(YxSwitcherClipFormats(), &copy, CSwitcherTimings::Get().writeOpenMs, ClipWiper(m_switcher));
    }
    m_lockCount = 0;
    Unlocked();
}

HRESULT CSwitcher::ClipMon::UpdateWaitBegin(YxP<ClipWaiter>& waiter)
{
    waiter.Release();
    ClipWaiter* fresh = YxHeapNew<ClipWaiter>();
    if (!fresh)
        return E_OUTOFMEMORY;
    YxPFromOwned(waiter, fresh);
    YxP<ClipWaiter> older;
    {
        m_lock.Enter();
        YxCritSecLock lock(m_lock);
        older = m_waiter;
        m_waiter = waiter;
    }
    if (older)
    {
        if (!older->IsExpired())
            Warn(L"ClipMon", L"UpdateWaitBeginLoose");
        older->Execute();
    }
    return S_OK;
}

void CSwitcher::ClipMon::UpdateWaitEnd(ClipWaiter* waiter)
{
    if (!waiter)
        return;
    m_lock.Enter();
    YxCritSecLock lock(m_lock);
    if (m_waiter.Get() == waiter)
        m_waiter.Release();
}

HRESULT CSwitcher::ClipMon::GetCurClipboardData(YX_CLIP_ALL_DATA& data, const UINT* formats, UINT count)
{
    if (count && !formats)
        return E_INVALIDARG;
    AsyncMsg_DataGet* msg = YxHeapNew<AsyncMsg_DataGet>(this);
    if (!msg)
        return E_OUTOFMEMORY;
    HRESULT hr = msg->SetFormats(formats, count);
    if (SUCCEEDED(hr))
        hr = RunOnThread(msg);
    if (SUCCEEDED(hr))
    {
        data.items.SetCount(0);
        MoveClipData(data, msg->data);
        hr = data.items.GetCount() ? S_OK : S_FALSE;
    }
    msg->Release();
    return hr;
}

HRESULT CSwitcher::ClipMon::DetachCurClipboardData(ClipScope& scope)
{
    AsyncMsg_ClipLock* msg = YxHeapNew<AsyncMsg_ClipLock>(this);
    if (!msg)
        return E_OUTOFMEMORY;
    // The clipboard thread may be inside its pause after a change or waiting
    // to open a clipboard another program holds: the hook thread must not
    // wait that out inside its callback. A lock still queued raises the
    // count when it runs, always before the scope's own unlock, which is
    // queued after it.
    HRESULT hr = RunOnThread(msg, scope.GetWaitLimit());
    if (hr == YX_E_ASYNC_TIMEOUT)
        hr = S_OK;
    msg->Release();
    return hr;
}

HRESULT CSwitcher::ClipMon::AttachCurClipboardData(ClipScope&)
{
    // What the scope held is dropped: the saved copy is what goes back.
    AsyncMsg_UnlockBegin* msg = YxHeapNew<AsyncMsg_UnlockBegin>(this);
    if (!msg)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (GetThreadId() == ::GetCurrentThreadId())
        msg->Execute();
    else if (!IsRunning())
        hr = YX_E_INVALID_STATE;
    else
        PostMsg(msg);
    msg->Release();
    return hr;
}

uint32_t CSwitcher::ClipMon::GetLockCount()
{
    AsyncMsg_LockCount* msg = YxHeapNew<AsyncMsg_LockCount>(this);
    if (!msg)
        return 0;
    uint32_t count = SUCCEEDED(RunOnThread(msg)) ? msg->count : 0;
    msg->Release();
    return count;
}

HRESULT CSwitcher::ClipWaiter::WaitPumping(uint32_t timeoutMs)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        if (IsDone())
            return Wait(0);
        const DWORD passed = ::GetTickCount() - start;
        if (timeoutMs != INFINITE && passed >= timeoutMs)
            return YX_E_ASYNC_TIMEOUT;
        DWORD step = 10;
        if (timeoutMs != INFINITE && timeoutMs - passed < step)
            step = timeoutMs - passed;
        Sys::PumpWait(step);
    }
}
