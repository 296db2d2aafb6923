// One action's use of the clipboard, and the copy and paste operations the
// actions share.
#include "ClipScope.h"
#include "ClipData.h"
#include "SwitcherMsgs.h"
#include "Timings.h"

#include "YxGenI/Clipboard.h"
#include "YxGenI/Trace.h"

#include <new>

using namespace yxengine;

namespace {

// Longer texts are pasted rather than typed.
const UINT kTypeLimit = 24;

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

// --- the clipboard scope -------------------------------------------------------------------

CSwitcher::ClipScope::ClipScope(CSwitcher& switcher, bool takeNow, bool emptyOnTake)
    : m_switcher(switcher), m_hasData(false), m_emptyOnTake(emptyOnTake), m_taken(false), m_ended(false),
      m_gateHeld(false), m_lateCopy(false), m_delay(0), m_waitLimit(CSwitcherTimings::Get().writeWaitMs)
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
        if (m_lateCopy && delay < CSwitcherTimings::Get().pasteRestoreDelayMs)
            delay = CSwitcherTimings::Get().pasteRestoreDelayMs;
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
    const HRESULT waited = scope ? scope->WaitForCopy(waiter, CSwitcherTimings::Get().copyWaitMs)
                                 : waiter->WaitPumping(CSwitcherTimings::Get().copyWaitMs);
    if (waited == YX_E_ASYNC_TIMEOUT)
    {
        // Nothing came in time: what the clipboard holds is not the selection.
        waiter->MarkExpired();
        return S_OK;
    }
    {
        CYxTraceHRES trace(&hr, L"Switcher", L"GetClipboardText");
        hr = Sys::GetClipboardText(YxSwitcherClipFormats(), &item, CSwitcherTimings::Get().copyReadOpenMs, false,
                                   ClipWiper(this));
        if (hr == E_ACCESSDENIED)
            hr = YX_S_ACCESSDENIED;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CSwitcher::BringBackTarget(const CurInputInfo& input)
{
    HWND active = input.hwndActive;
    HWND focus = input.hwndInput ? input.hwndInput : active;
    if (!active || (input.flags & YX_INPUT_OWN_PROCESS) || !::IsWindow(active))
        return S_FALSE;
    const CSwitcherTimings& timings = CSwitcherTimings::Get();
    const DWORD start = ::GetTickCount();
    // Closing our window may leave the desktop in front, or the target's
    // window active with the focus on itself rather than on its field.
    while (::GetForegroundWindow() != active)
    {
        ::SetForegroundWindow(active);
        if (::GetForegroundWindow() == active)
            break;
        if (::GetTickCount() - start >= timings.focusWaitMs)
            return S_FALSE;
        Sys::PumpWait(timings.focusStepMs);
    }
    if (!::IsWindow(focus))
        return S_FALSE;
    const DWORD own = ::GetCurrentThreadId();
    const DWORD thread = ::GetWindowThreadProcessId(focus, nullptr);
    while (FocusOf(focus) != focus)
    {
        // SetFocus reaches another thread's window only through its input.
        const bool attached = thread && thread != own && ::AttachThreadInput(own, thread, TRUE);
        ::SetFocus(focus);
        if (attached)
            ::AttachThreadInput(own, thread, FALSE);
        if (FocusOf(focus) == focus)
            break;
        if (::GetTickCount() - start >= timings.focusWaitMs)
            return S_FALSE;
        Sys::PumpWait(timings.focusStepMs);
    }
    return S_OK;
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
        hr = Sys::SetClipboardText(YxSwitcherClipFormats(), text, length, item, CSwitcherTimings::Get().writeOpenMs,
                                   ClipWiper(this));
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
    if (waiter->WaitPumping(CSwitcherTimings::Get().writeWaitMs) == YX_E_ASYNC_TIMEOUT)
        m_clipMon->UpdateWaitEnd(waiter);

    HWND target = input.hwndInput ? input.hwndInput : input.hwndActive;
    if (target)
    {
        ::SetFocus(target);
        const DWORD start = ::GetTickCount();
        while (FocusOf(target) != target && ::GetTickCount() - start < CSwitcherTimings::Get().focusWaitMs)
            Sys::PumpWait(CSwitcherTimings::Get().focusStepMs);
    }
    hr = Sys::SendCtrlV(0);
    if (FAILED(hr))
    {
        scope.ReleaseGate();
        return hr;
    }
    // The target reads the clipboard after the keys: the content stays a while.
    scope.SetRestoreDelay(CSwitcherTimings::Get().pasteRestoreDelayMs);
    return S_OK;
}
