// The clipboard thread, the clipboard scope of the actions and the copy and
// paste operations they share.
#include "Switcher.h"
#include "SwitcherMsgs.h"

#include "YxGenI/Clipboard.h"
#include "YxGenI/Trace.h"

#include <new>

// --- the clipboard thread --------------------------------------------------------------

namespace {
const wchar_t kClipWndClass[] = L"YxSwitcherClipMon";

LRESULT CALLBACK ClipWndProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) { return ::DefWindowProcW(wnd, msg, w, l); }
}  // namespace

CSwitcher::ClipMon::ClipMon() : m_switcher(nullptr), m_enabled(true), m_window(nullptr), m_running(false) {}

CSwitcher::ClipMon::~ClipMon() { Stop(); }

bool CSwitcher::ClipMon::Enable(bool on)
{
    m_lock.Enter();
    YxCritSecLock lock(m_lock);
    bool old = m_enabled;
    m_enabled = on;
    return old;
}

DWORD CSwitcher::ClipMon::ThrFunc()
{
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &ClipWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClipWndClass;
    if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return static_cast<DWORD>(YxHresFromWin32(::GetLastError()));
    m_window = ::CreateWindowExW(0, kClipWndClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!m_window)
        return static_cast<DWORD>(YxHresFromWin32(::GetLastError()));
    m_running.store(true);
    Run();
    ::DestroyWindow(m_window);
    m_window = nullptr;
    return 0;
}

HRESULT CSwitcher::ClipMon::UpdateWaitBegin(YxP<ClipWaiter>& waiter)
{
    waiter.Release();
    return E_NOTIMPL;
}

HRESULT CSwitcher::ClipMon::GetCurClipboardData(YX_CLIP_ALL_DATA&, const UINT*, UINT) { return E_NOTIMPL; }

HRESULT CSwitcher::ClipMon::DetachCurClipboardData(ClipScope&) { return E_NOTIMPL; }

HRESULT CSwitcher::ClipMon::AttachCurClipboardData(ClipScope&) { return E_NOTIMPL; }

HRESULT CSwitcher::ClipWaiter::WaitPumping(uint32_t timeoutMs) { return Wait(timeoutMs); }

// --- the clipboard scope -------------------------------------------------------------------

CSwitcher::ClipScope::ClipScope(CSwitcher& switcher, bool takeNow, bool emptyOnTake)
    : m_switcher(switcher), m_hasData(false), m_emptyOnTake(emptyOnTake), m_taken(false), m_ended(false),
      m_gateHeld(false), m_delay(0), m_waitLimit(5000)
{
    if (takeNow)
        Take(nullptr);
}

CSwitcher::ClipScope::~ClipScope() { End(); }

HRESULT CSwitcher::ClipScope::Take(YX_CLIP_ALL_DATA*)
{
    if (m_taken)
        return S_FALSE;
    return E_NOTIMPL;
}

void CSwitcher::ClipScope::End()
{
    if (m_ended)
        return;
    m_ended = true;
    ReleaseGate();
}

void CSwitcher::ClipScope::RestoreNow() { ReleaseGate(); }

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

HRESULT CSwitcher::CopySelectionText(const CurInputInfo&, ClipTextItem&) { return E_NOTIMPL; }

HRESULT CSwitcher::PasteTextItem(const CurInputInfo&, ClipTextItem&, ClipScope&) { return E_NOTIMPL; }
