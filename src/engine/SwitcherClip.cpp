// The clipboard thread, the clipboard scope of the actions and the copy and
// paste operations they share.
//
// The clipboard thread keeps the saved copy: every format of the user's
// clipboard as it was after the last change another program made. An action
// takes the clipboard through a scope, which raises the thread's lock count;
// the last scope to end writes the saved copy back (on the task pool) and the
// count goes down when that write is done. While the count is raised, changes
// of this program and of the programs that were focused when the clipboard
// was taken are the actions' own; a change of any other program is the user's
// copy, which becomes the saved copy and is not overwritten.
#include "Switcher.h"
#include "SwitcherMsgs.h"

#include "YxGenI/Clipboard.h"
#include "YxGenI/Trace.h"

#include <new>

namespace {

const wchar_t kClipWndClass[] = L"CSwitcher::ClipMon::CHlpWnd";
// The lParam of the WM_CLIPBOARDUPDATE that Enable posts: read the clipboard
// again; no change happened, so no waiter is completed.
const LPARAM kRefreshRequest = 0x59584352;
// OnUpdate's trace result for a change that completed a waiter.
const HRESULT kOwnChange = static_cast<HRESULT>(0x00004005);

const uint32_t kUpdatePauseMs = 500;
const uint32_t kReadOpenMs = 3000;
const uint32_t kWriteOpenMs = 5000;
const uint32_t kWriteWaitMs = 5000;
const uint32_t kCopyWaitMs = 500;
const uint32_t kCopyReadOpenMs = 700;
const uint32_t kPasteDelayMs = 1000;
const uint32_t kFocusWaitMs = 1000;
const uint32_t kFocusStepMs = 50;
const UINT kTypeLimit = 24;

void Warn(const wchar_t* component, const wchar_t* text)
{
    YxP<IYxLog> sink;
    if (YxGetTraceSink(sink))
        sink->Write(YX_LOG_WARNING, component, text);
}

YxWiperFn ClipWiper(const CSwitcher* switcher)
{
    CSwitcher::Host* host = switcher ? switcher->GetHost() : nullptr;
    return host ? host->GetClipBlockWiper() : nullptr;
}

// Moves every item of src to the end of dst (src is left empty).
void MoveClipData(YX_CLIP_ALL_DATA& dst, YX_CLIP_ALL_DATA& src)
{
    for (UINT i = 0; i < src.items.GetCount(); ++i)
    {
        if (FAILED(dst.items.AddMove(src.items[i])))
            break;
    }
    src.items.SetCount(0);
    dst.ownerWindow = src.ownerWindow;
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
HRESULT WaitRunPumping(YxThrAsyncMsgDataBase& msg, const CSwitcher::ThreadBase& thread)
{
    for (;;)
    {
        if (msg.IsDone())
            return msg.Wait(0);
        if (!thread.IsRunning())
            return E_ABORT;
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

// The focus of the window's own thread (GetFocus answers only for the
// calling thread's windows).
HWND FocusOf(HWND window)
{
    const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
    if (!thread || thread == ::GetCurrentThreadId())
        return ::GetFocus();
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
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
                hr = Sys::SetData(YxSwitcherClipFormats(), &data, kWriteOpenMs, m_wiper);
            if (SUCCEEDED(hr))
            {
                if (waiter->WaitPumping(kWriteWaitMs) == YX_E_ASYNC_TIMEOUT)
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
    Sys::PumpWait(kUpdatePauseMs);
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
    const HRESULT hr = Sys::GetAllClipboardData(YxSwitcherClipFormats(), &fresh, kReadOpenMs, ClipWiper(m_switcher));
    // A clipboard that could not be read at all keeps the older copy: writing
    // back an empty one would lose more.
    if (FAILED(hr) && fresh.items.GetCount() == 0)
        return;
    m_saved.items.SetCount(0);
    MoveClipData(m_saved, fresh);
    ++m_savedGen;
}

HRESULT CSwitcher::ClipMon::RunOnThread(YxThrAsyncMsgDataBase* msg)
{
    if (GetThreadId() == ::GetCurrentThreadId())
        return msg->Execute();
    if (!IsRunning())
        return YX_E_INVALID_STATE;
    // A failed wake-up leaves the message queued; the next one runs it.
    PostMsg(msg);
    return WaitRunPumping(*msg, *this);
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

void CSwitcher::ClipMon::FinalRestore()
{
    m_stopping = true;
    if (m_lockCount && !m_userCopy)
    {
        HRESULT hr = S_OK;
        CYxTraceHRES trace(&hr, L"ClipMon", L"DataRestore");
        YX_CLIP_ALL_DATA copy;
        CopyClipData(m_saved, copy, nullptr, 0);
        hr = Sys::SetData(YxSwitcherClipFormats(), &copy, kWriteOpenMs, ClipWiper(m_switcher));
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

HRESULT CSwitcher::ClipMon::DetachCurClipboardData(ClipScope&)
{
    AsyncMsg_ClipLock* msg = YxHeapNew<AsyncMsg_ClipLock>(this);
    if (!msg)
        return E_OUTOFMEMORY;
    HRESULT hr = RunOnThread(msg);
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

// --- the pending restores ------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CSwitcher::AsyncMsg_ClipDataRestore::Run()
{
    CSwitcher* switcher = m_link->switcher;
    if (!switcher)
    {
        // The engine stopped; it wrote back what was still open.
        ReleaseGate();
        return S_FALSE;
    }
    HRESULT hr = S_OK;
    AsyncMsg_ClipDataRestore** slot = switcher->m_restores.Add(&hr);
    if (!slot)
    {
        switcher->RunPendingRestore(*this);
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    AddRef();
    *slot = this;
    return S_OK;
}

YxCounterGate& CSwitcher::GetGate() { return m_clipLink->gate; }

void CSwitcher::RunPendingRestore(AsyncMsg_ClipDataRestore& restore)
{
    ClipScope scope(*this, false, false);
    scope.Take(&restore.data);
    if (restore.gateHeld)
    {
        restore.gateHeld = false;
        scope.AdoptGateHold();
    }
    scope.SetRestoreDelay(0);
    scope.End();
}

void CSwitcher::FinalizeClipboard()
{
    // The restores still waiting give up their holds; the clipboard thread
    // writes the saved copy back below, as the last of them would have.
    for (UINT i = 0; i < m_restores.GetCount(); ++i)
    {
        m_restores[i]->ReleaseGate();
        m_restores[i]->Release();
    }
    m_restores.SetCount(0);
    if (m_clipLink)
    {
        // No task-pool restore starts from now on; one that runs is waited for.
        {
            m_clipLink->lock.Enter();
            YxCritSecLock lock(m_clipLink->lock);
            m_clipLink->mon = nullptr;
        }
        for (;;)
        {
            LONG busy;
            {
                m_clipLink->lock.Enter();
                YxCritSecLock lock(m_clipLink->lock);
                busy = m_clipLink->busy;
            }
            if (!busy)
                break;
            Sys::PumpWait(10);
        }
        m_clipLink->switcher = nullptr;
    }
    if (!m_clipMon)
        return;
    if (m_clipMon->IsRunning())
    {
        if (AsyncMsg_ClipFinal* msg = YxHeapNew<AsyncMsg_ClipFinal>(m_clipMon))
        {
            m_clipMon->RunOnThread(msg);
            msg->Release();
        }
    }
    m_clipMon->Stop();
}

// --- the clipboard scope -------------------------------------------------------------------

CSwitcher::ClipScope::ClipScope(CSwitcher& switcher, bool takeNow, bool emptyOnTake)
    : m_switcher(switcher), m_hasData(false), m_emptyOnTake(emptyOnTake), m_taken(false), m_ended(false),
      m_gateHeld(false), m_lateCopy(false), m_delay(0), m_waitLimit(kWriteWaitMs)
{
    if (takeNow)
        Take(nullptr);
}

CSwitcher::ClipScope::~ClipScope() { End(); }

HRESULT CSwitcher::ClipScope::Take(YX_CLIP_ALL_DATA* data) { return TakeImpl(data, m_emptyOnTake); }

HRESULT CSwitcher::ClipScope::TakeImpl(YX_CLIP_ALL_DATA* data, bool empty)
{
    if (m_taken)
        return S_FALSE;
    ClipMon& mon = m_switcher.GetClipMon();
    HRESULT hr = S_OK;
    if (data)
    {
        m_data.items.SetCount(0);
        MoveClipData(m_data, *data);
        m_hasData = true;
    }
    else
    {
        hr = mon.DetachCurClipboardData(*this);
        // Without the raised count there is nothing to give back.
        if (FAILED(hr))
            return hr;
    }
    m_taken = true;
    if (empty)
    {
        YxP<ClipWaiter> waiter;
        HRESULT armed = mon.UpdateWaitBegin(waiter);
        HRESULT emptied = SUCCEEDED(armed) ? Sys::EmptyClipboardData(0) : armed;
        // A notice that does not come (or an emptying that failed) leaves no
        // waiter to swallow someone else's change; a late notice of the
        // engine's own window is absorbed anyway.
        if (FAILED(emptied) || waiter->WaitPumping(m_waitLimit) == YX_E_ASYNC_TIMEOUT)
            mon.UpdateWaitEnd(waiter);
    }
    return hr;
}

void CSwitcher::ClipScope::End()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_taken)
    {
        uint32_t delay = m_delay;
        if (m_lateCopy && delay < kPasteDelayMs)
            delay = kPasteDelayMs;
        AsyncMsg_ClipDataRestore* msg =
            delay ? YxHeapNew<AsyncMsg_ClipDataRestore>(m_switcher.m_clipLink.Get()) : nullptr;
        if (msg)
        {
            MoveClipData(msg->data, m_data);
            msg->remaining = delay;
            msg->gateHeld = m_gateHeld;
            m_gateHeld = false;
            m_taken = false;
            Host* host = m_switcher.GetHost();
            YxP<IYxThrAsync> main(host ? host->GetMainQueue() : nullptr, false);
            if (main)
                main->PostMsg(msg);
            else
                msg->Execute();
            msg->Release();
        }
        else
            RestoreNow();
    }
    else
        ReleaseGate();
    m_data.items.SetCount(0);
    m_hasData = false;
}

void CSwitcher::ClipScope::RestoreNow()
{
    if (m_taken)
    {
        m_switcher.GetClipMon().AttachCurClipboardData(*this);
        m_taken = false;
    }
    ReleaseGate();
}

HRESULT CSwitcher::ClipScope::WaitForCopy(ClipWaiter* waiter, uint32_t timeoutMs)
{
    if (!waiter)
        return E_POINTER;
    HRESULT hr = waiter->WaitPumping(timeoutMs);
    if (hr == YX_E_ASYNC_TIMEOUT)
    {
        waiter->MarkExpired();
        NoteLateCopy();
    }
    return hr;
}

void CSwitcher::ClipScope::NoteLateCopy()
{
    m_lateCopy = true;
    if (!m_taken && !m_ended)
        TakeImpl(nullptr, false);
}

void CSwitcher::ClipScope::HoldGate()
{
    if (!m_gateHeld)
    {
        m_switcher.GetGate().Increment();
        m_gateHeld = true;
    }
}

void CSwitcher::ClipScope::ReleaseGate()
{
    if (m_gateHeld)
    {
        m_switcher.GetGate().Decrement();
        m_gateHeld = false;
    }
}

// --- copy and paste ----------------------------------------------------------------------------

HRESULT CSwitcher::CopySelectionText(const CurInputInfo& input, ClipTextItem& item, ClipScope* scope)
{
    if (input.flags & YX_INPUT_POWERPOINT)
        item.html = false;
    item.text.Free();
    HRESULT hr = item.text.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (FAILED(hr))
        return hr;
    YxP<ClipWaiter> waiter;
    hr = m_clipMon->UpdateWaitBegin(waiter);
    if (FAILED(hr))
        return hr;
    hr = Sys::SendCtrlC();
    if (FAILED(hr))
    {
        m_clipMon->UpdateWaitEnd(waiter);
        return hr;
    }
    const HRESULT waited = scope ? scope->WaitForCopy(waiter, kCopyWaitMs) : waiter->WaitPumping(kCopyWaitMs);
    if (waited == YX_E_ASYNC_TIMEOUT)
    {
        // Nothing came in time: what the clipboard holds is not the selection.
        waiter->MarkExpired();
        return S_OK;
    }
    {
        CYxTraceHRES trace(&hr, L"Switcher", L"GetClipboardText");
        hr = Sys::GetClipboardText(YxSwitcherClipFormats(), &item, kCopyReadOpenMs, false, ClipWiper(this));
        if (hr == E_ACCESSDENIED)
            hr = YX_S_ACCESSDENIED;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CSwitcher::PasteTextItem(const CurInputInfo& input, ClipTextItem& item, ClipScope& scope)
{
    const wchar_t* text = YxStrOrEmptyW(item.text.GetStr());
    const UINT length = item.text.GetLength();
    const bool paste = item.html || (length > kTypeLimit && !(input.flags & YX_INPUT_TYPE_TEXT));
    if (!paste)
        return Sys::SendUnicodeText(text, length);

    scope.Take();
    scope.HoldGate();
    YxP<ClipWaiter> waiter;
    HRESULT hr = m_clipMon->UpdateWaitBegin(waiter);
    if (SUCCEEDED(hr))
    {
        hr = Sys::SetClipboardText(YxSwitcherClipFormats(), text, length, item, kWriteOpenMs, ClipWiper(this));
        if (hr == E_ACCESSDENIED)
            hr = YX_S_ACCESSDENIED;
    }
    if (hr != S_OK)
    {
        // Nothing written, nothing pasted: the action must know (a success
        // code here is the clipboard another program held).
        m_clipMon->UpdateWaitEnd(waiter);
        scope.ReleaseGate();
        return hr;
    }
    if (waiter->WaitPumping(kWriteWaitMs) == YX_E_ASYNC_TIMEOUT)
        m_clipMon->UpdateWaitEnd(waiter);

    HWND target = input.hwndInput ? input.hwndInput : input.hwndActive;
    if (target)
    {
        ::SetFocus(target);
        const DWORD start = ::GetTickCount();
        while (FocusOf(target) != target && ::GetTickCount() - start < kFocusWaitMs)
            Sys::PumpWait(kFocusStepMs);
    }
    hr = Sys::SendCtrlV(0);
    if (FAILED(hr))
    {
        scope.ReleaseGate();
        return hr;
    }
    // The target reads the clipboard after the keys: the content stays a while.
    scope.SetRestoreDelay(kPasteDelayMs);
    return S_OK;
}
