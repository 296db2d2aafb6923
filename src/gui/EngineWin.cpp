/*
 * Runs the Win32 side of a GUI engine around one hidden window, whose timer, setting-change and
 * posted messages become calls on the host. YxModuleWinInit comes first, because it allocates the
 * thread-local slot in which Start stores the part for hook procedures to find. Start makes the
 * hook, the window and the timer, Init then settles the DPI and loads the metrics, and Term takes
 * them down. Fonts and cursors are counted objects that the caches list without owning. The
 * counts, the maps and the tick have no locks, so they belong to a single thread.
 */
#include "EngineWin.h"

#include "Quellix.h"

#include "YxGenI/Clipboard.h"
#include "YxGenI/Launch.h"
#include "YxGenI/Results.h"
#include "YxGenI/SysInfo.h"

#include <commctrl.h>

#include <cstring>
#include <cwchar>

namespace {

// The layout of NONCLIENTMETRICSW without iPaddedBorderWidth, which every
// system since Vista accepts.
const UINT kMetricsSize = 500;

// Process-wide slot indexes; each thread has its own value under them. TLS_OUT_OF_INDEXES marks a
// slot not allocated yet.
DWORD g_partSlot = TLS_OUT_OF_INDEXES;
DWORD g_balloonSlot = TLS_OUT_OF_INDEXES;

// For use right after a failed call. A last error that does not convert to a failure code becomes
// E_FAIL, so a caller testing FAILED cannot take the failure for success.
HRESULT LastError()
{
    HRESULT hr = YxHresFromWin32(::GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// Keeps a key of the font cache free of whatever follows the face name's end.
LOGFONTW CanonicalLogFont(const LOGFONTW& lf)
{
    LOGFONTW key;
    std::memcpy(&key, &lf, sizeof(key));
    size_t n = wcsnlen(lf.lfFaceName, LF_FACESIZE);
    // A name that fills the array has no terminator, so its last character is given up for one.
    // For "Arial" n is 5 and the 27 characters after it are cleared.
    if (n == LF_FACESIZE)
        n = LF_FACESIZE - 1;
    std::memset(key.lfFaceName + n, 0, (LF_FACESIZE - n) * sizeof(wchar_t));
    return key;
}

}  // namespace

// --- the font and cursor objects ------------------------------------------------------

YxQuellixEngineWin::Font::~Font()
{
    if (m_font)
        ::DeleteObject(m_font);
}

void YxQuellixEngineWin::Font::Release()
{
    if (--m_refs)
        return;
    // The erase comes before the delete because its key lives in this object. The owner is null
    // once Term has run, and then there is no map to leave.
    if (m_owner)
        m_owner->m_fonts.erase(m_logFont);
    delete this;
}

void YxQuellixEngineWin::Cursor::Release()
{
    if (--m_refs)
        return;
    if (m_owner)
        m_owner->m_cursors.erase(m_id);
    // No handle is destroyed here, as a cursor loaded with LR_SHARED must not be.
    delete this;
}

bool YxQuellixEngineWin::LogFontLess::operator()(const LOGFONTW& a, const LOGFONTW& b) const
{
    // A bytewise order with no meaning as a sorting of fonts. It finds equal fonts only if the
    // bytes after the face name are equal too, so keys must come from CanonicalLogFont.
    return std::memcmp(&a, &b, sizeof(LOGFONTW)) < 0;
}

// --- start and end ----------------------------------------------------------------------

YxQuellixEngineWin::YxQuellixEngineWin() : m_wnd(this)
{
    std::memset(&m_metrics, 0, sizeof(m_metrics));
    m_metrics.cbSize = kMetricsSize;
    m_threadId = ::GetCurrentThreadId();
}

YxQuellixEngineWin::~YxQuellixEngineWin() { Term(); }

YxQuellixEngineWin* YxQuellixEngineWin::FromThread()
{
    // Null before the module start, and also on a thread where no part was started, since an unset
    // slot reads as null.
    if (g_partSlot == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<YxQuellixEngineWin*>(::TlsGetValue(g_partSlot));
}

LRESULT CALLBACK YxQuellixEngineWin::MsgFilterProc(int code, WPARAM wp, LPARAM lp)
{
    // A hook procedure gets no context argument, so the part is found through the thread's slot.
    // The call is passed on unchanged.
    YxQuellixEngineWin* self = FromThread();
    return ::CallNextHookEx(self ? self->m_msgFilter.Get() : nullptr, code, wp, lp);
}

HRESULT YxQuellixEngineWin::Start(YxQuellixEngineWinHost* host)
{
    if (g_partSlot == TLS_OUT_OF_INDEXES || m_started)
        return YX_E_INVALID_STATE;
    m_host = host;
    m_threadId = ::GetCurrentThreadId();
    m_interval = 100;
    m_tick = 0;

    YX_OS_INFO os = {};
    HRESULT hr = YxGetOsInfo(&os, YX_OSINFO_VERSION);
    if (FAILED(hr))
        return hr;
    m_osVer = os.version;

    // The slot is filled before the hook is set, so that MsgFilterProc finds its part from the
    // first call on.
    if (!::TlsSetValue(g_partSlot, this))
        return LastError();
    // Set before the steps that can still fail: Term clears the thread's slot only when this is
    // true, and the failure path below relies on that.
    m_started = true;
    hr = m_msgFilter.Set(WH_MSGFILTER, &MsgFilterProc, nullptr, m_threadId);
    if (SUCCEEDED(hr))
    {
        // A top-level window, never shown: broadcasts such as WM_SETTINGCHANGE
        // reach it, which they would not reach under HWND_MESSAGE.
        RECT rc = {-10, -10, 0, 0};
        hr = m_wnd.Create(L"YxQuellixEngineWnd", nullptr, rc, L"", WS_POPUP, 0);
    }
    if (SUCCEEDED(hr) &&
        !::SetWindowPos(m_wnd.Get(), nullptr, -10, -10, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER))
        hr = LastError();
    if (SUCCEEDED(hr) && !::SetTimer(m_wnd.Get(), 1, m_interval, nullptr))
        hr = LastError();
    if (FAILED(hr))
        Term();
    return hr;
}

HRESULT YxQuellixEngineWin::Init(uint32_t dpi)
{
    if (dpi)
    {
        // Must precede RefreshMetrics, which reads the display's DPI unless the flag is set and
        // creates fonts that are scaled by a fixed DPI.
        m_dpiX = m_dpiY = dpi;
        m_flags |= YX_QUIWIN_DPI_FIXED;
    }
    return RefreshMetrics(true);
}

void YxQuellixEngineWin::Term()
{
    if (m_wnd.Get())
    {
        ::KillTimer(m_wnd.Get(), 1);
        m_wnd.DestroyWindow();
    }
    m_msgFilter.Unhook();
    // Clears the slot only if it holds this part, so ending a part that never started leaves
    // another part of the thread in place.
    if (m_started && FromThread() == this)
        ::TlsSetValue(g_partSlot, nullptr);
    m_started = false;
    // Gives back the part's own two fonts while the map is intact, so their last release can still
    // erase them from it.
    RefreshMetrics(false);
    // Objects still referenced elsewhere outlive the cache: they no longer
    // report back to it.
    for (auto& f : m_fonts)
        f.second->m_owner = nullptr;
    // Drops the pointers only. Each remaining font is deleted by its own last Release.
    m_fonts.clear();
    for (auto& c : m_cursors)
        c.second->m_owner = nullptr;
    m_cursors.clear();
    // The pointer leads into uxtheme.dll and must not outlive it; IsThemed also reads it and now
    // answers false.
    m_drawThemeParentBackground = nullptr;
    m_uxTheme.Free();
    m_richEdit.Free();
    m_richEditUsers = 0;
    m_host = nullptr;
}

void YxQuellixEngineWin::ReleaseFonts()
{
    // Fonts that others still hold stay in the cache; only the part's own references end here.
    if (m_messageFont)
        m_messageFont->Release();
    if (m_menuFont)
        m_menuFont->Release();
    m_messageFont = m_menuFont = nullptr;
    if (m_displayIc)
        ::DeleteDC(m_displayIc);
    m_displayIc = nullptr;
}

HRESULT YxQuellixEngineWin::RefreshMetrics(bool reload)
{
    // The old fonts go first, so if a step below fails, the message and menu fonts stay null until
    // a later refresh succeeds.
    ReleaseFonts();
    if (!reload)
        return S_OK;

    m_caretBlink = ::GetCaretBlinkTime();
    if (!::SystemParametersInfoW(SPI_GETFOREGROUNDFLASHCOUNT, 0, &m_flashCount, 0))
        return LastError();
    m_metrics.cbSize = kMetricsSize;
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, kMetricsSize, &m_metrics, 0))
        return LastError();
    m_hotLight = ::GetSysColor(COLOR_HOTLIGHT);
    m_frameX = ::GetSystemMetrics(SM_CXFRAME);
    m_frameY = ::GetSystemMetrics(SM_CYFRAME);
    m_menuHeight = ::GetSystemMetrics(SM_CYMENU);

    static const struct
    {
        UINT action;
        uint32_t bit;
    } kBoolParams[] = {
        {SPI_GETDRAGFULLWINDOWS, YX_QUIWIN_DRAG_FULL},  {SPI_GETMENUANIMATION, YX_QUIWIN_MENU_ANIMATION},
        {SPI_GETKEYBOARDCUES, YX_QUIWIN_KEYBOARD_CUES}, {SPI_GETMENUFADE, YX_QUIWIN_MENU_FADE},
        {SPI_GETUIEFFECTS, YX_QUIWIN_UI_EFFECTS},       {SPI_GETFLATMENU, YX_QUIWIN_FLAT_MENU},
    };
    for (const auto& p : kBoolParams)
    {
        // Starts at 0, so a setting that cannot be read counts as off. Only the setting's own bit
        // changes, which keeps YX_QUIWIN_DPI_FIXED through every refresh.
        UINT32 on = 0;
        ::SystemParametersInfoW(p.action, 0, &on, 0);
        m_flags = on ? (m_flags | p.bit) : (m_flags & ~p.bit);
    }

    m_displayIc = ::CreateICW(L"DISPLAY", nullptr, nullptr, nullptr);
    if (!m_displayIc)
        return LastError();
    if (!(m_flags & YX_QUIWIN_DPI_FIXED))
    {
        m_dpiX = ::GetDeviceCaps(m_displayIc, LOGPIXELSX);
        m_dpiY = ::GetDeviceCaps(m_displayIc, LOGPIXELSY);
    }
    m_nullBrush = static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    // A font that cannot be created is left null and does not fail the refresh.
    m_messageFont = CreateFont(m_metrics.lfMessageFont);
    m_menuFont = CreateFont(m_metrics.lfMenuFont);
    ProbeTheme();
    return S_OK;
}

void YxQuellixEngineWin::ProbeTheme()
{
    // The library stays loaded between refreshes while theming is on. With theming off it is
    // freed, and the next refresh loads it again to ask anew.
    if (!m_uxTheme.IsLoaded() && FAILED(m_uxTheme.Load(L"uxtheme.dll", YX_LOAD_SYSTEM32)))
    {
        m_drawThemeParentBackground = nullptr;
        return;
    }
    BOOL(WINAPI * isAppThemed)() = nullptr;
    m_uxTheme.GetProc("IsAppThemed", &isAppThemed);
    if (!isAppThemed || !isAppThemed())
    {
        m_uxTheme.Free();
        m_drawThemeParentBackground = nullptr;
        return;
    }
    m_uxTheme.GetProc("DrawThemeParentBackground", &m_drawThemeParentBackground);
}

// --- DPI ---------------------------------------------------------------------------------

void YxQuellixEngineWin::ScaleOneByDpi(int axis, int32_t* value) const
{
    int32_t v = *value;
    // MulDiv rounds to the nearest: at 120 DPI a length of 15 gives 18.75 and becomes 19. Both DPI
    // values are 0 until Init has loaded them, and a positive length would then become 0.
    if (v > 0 && v < YX_QUI_INFINITE)
        *value = ::MulDiv(v, axis ? m_dpiY : m_dpiX, 96);
}

void YxQuellixEngineWin::ScaleByDpi(int32_t* pairs, uint32_t count) const
{
    // The count is in pairs, not values: a count of 2 scales four integers.
    for (uint32_t i = 0; i < count; ++i)
    {
        ScaleOneByDpi(0, &pairs[2 * i]);
        ScaleOneByDpi(1, &pairs[2 * i + 1]);
    }
}

// --- caches ------------------------------------------------------------------------------

YxQuellixEngineWin::Font* YxQuellixEngineWin::CreateFont(const LOGFONTW& lf)
{
    LOGFONTW key = CanonicalLogFont(lf);
    auto it = m_fonts.find(key);
    if (it != m_fonts.end())
    {
        it->second->AddRef();
        return it->second;
    }
    // A DPI fixed by the host scales every font made: the heights given are
    // at 96 DPI. The cache keeps the font under the height asked for.
    LOGFONTW made = key;
    // With the DPI fixed at 144, a height of -12 is created as -18 but stays listed, and is
    // reported by GetLogFont, as -12.
    if (m_flags & YX_QUIWIN_DPI_FIXED)
        made.lfHeight = ::MulDiv(made.lfHeight, static_cast<int>(m_dpiY), 96);
    HFONT font = ::CreateFontIndirectW(&made);
    if (!font)
        return nullptr;
    Font* f = new (std::nothrow) Font(this, key);
    if (!f)
    {
        ::DeleteObject(font);
        return nullptr;
    }
    f->m_font = font;
    // The map holds no reference of its own; the single one the object starts with goes to the
    // caller, who must release it.
    m_fonts[key] = f;
    return f;
}

YxQuellixEngineWin::Cursor* YxQuellixEngineWin::GetCursor(uint16_t id)
{
    auto it = m_cursors.find(id);
    if (it != m_cursors.end())
    {
        it->second->AddRef();
        return it->second;
    }
    // A null module means the system's own cursors. The shared handle needs no cleanup if the
    // allocation below fails.
    HANDLE h = ::LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_CURSOR, 0, 0, LR_SHARED);
    if (!h)
        return nullptr;
    Cursor* c = new (std::nothrow) Cursor(this, id);
    if (!c)
        return nullptr;
    c->m_cursor = static_cast<HCURSOR>(h);
    m_cursors[id] = c;
    return c;
}

HRESULT YxQuellixEngineWin::LoadRichEdit()
{
    if (m_richEditUsers)
    {
        ++m_richEditUsers;
        return S_OK;
    }
    HRESULT hr = m_richEdit.Load(L"MSFTEDIT.DLL", YX_LOAD_SYSTEM32);
    if (FAILED(hr))
        return hr;
    // Counted only after a successful load, so a failed one leaves the count at 0 and the next
    // call tries again.
    m_richEditUsers = 1;
    return S_OK;
}

void YxQuellixEngineWin::UnloadRichEdit()
{
    // A call without a matching load is ignored; the unsigned count would otherwise wrap to its
    // maximum.
    if (!m_richEditUsers)
        return;
    if (--m_richEditUsers == 0)
        m_richEdit.Free();
}

// --- placement ----------------------------------------------------------------------------

bool YxQuellixEngineWin::GetWindowRectInParent(HWND hwnd, RECT* rect)
{
    if (!::GetWindowRect(hwnd, rect))
        return false;
    // GetParent returns the owner for a popup window, so the style is checked as well: only a true
    // child is converted to its parent's client coordinates.
    HWND parent = ::GetParent(hwnd);
    if (parent && (::GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD))
        ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(rect), 2);
    return true;
}

bool YxQuellixEngineWin::GetPositionFlags(HWND hwnd, const SIZE& size, const POINT& pos, UINT* flags)
{
    *flags = SWP_NOOWNERZORDER | SWP_NOCOPYBITS | SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER;  // 0x334
    RECT rc;
    // For a window at (10, 20) sized 100 by 50, asking for 120 by 50 at the same place adds only
    // SWP_NOMOVE, giving 0x336 and true. If the rectangle cannot be read, neither bit is added and
    // the full placement is requested.
    if (GetWindowRectInParent(hwnd, &rc))
    {
        if (rc.left == pos.x && rc.top == pos.y)
            *flags |= SWP_NOMOVE;
        if (rc.right - rc.left == size.cx && rc.bottom - rc.top == size.cy)
            *flags |= SWP_NOSIZE;
    }
    return (*flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
}

void YxQuellixEngineWin::ShowMove(HWND hwnd, bool visible, const SIZE& size, const POINT& pos, bool* batched)
{
    if (!hwnd)
        return;
    // Hiding ignores the new size and position. It also clears the batch flag, so that a later
    // show is not mistaken for one the batch has done.
    if (!visible)
    {
        ::ShowWindow(hwnd, SW_HIDE);
        *batched = false;
        return;
    }
    if (*batched)
    {
        // The batch placed and showed the window already.
        *batched = false;
        return;
    }
    UINT flags = 0;
    // One call moves and shows the window together, so it does not appear at its old place first.
    if (GetPositionFlags(hwnd, size, pos, &flags))
        ::SetWindowPos(hwnd, nullptr, pos.x, pos.y, size.cx, size.cy, flags | SWP_SHOWWINDOW);
    else
        ::ShowWindow(hwnd, SW_SHOW);
}

bool YxQuellixEngineWin::SetStyleBits(HWND hwnd, DWORD mask, DWORD bits, UINT swpFlags)
{
    DWORD old = static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE));
    // The mask says which old bits are dropped, but bits outside it are still added. Old 0110 with
    // mask 0011 and bits 0001 gives 0101.
    DWORD style = bits | (old & ~mask);
    if (style == old)
        return false;
    ::SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style));
    // Windows caches frame data, so a style that alters the frame needs SWP_FRAMECHANGED here to
    // take effect. The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
    if (swpFlags)
        ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, swpFlags | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    return true;
}

bool YxQuellixEngineWin::MoveWindowRect(HWND hwnd, const RECT& rect)
{
    return ::MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE) != 0;
}

// --- posts -------------------------------------------------------------------------------

HRESULT YxQuellixEngineWin::PostToWindow(UINT msg)
{
    HWND hwnd = m_wnd.Get();
    // PostMessageW with a null window posts to the calling thread's queue and succeeds, so without
    // this test the message would be lost silently.
    if (!hwnd)
        return YxHresFromWin32(ERROR_INVALID_WINDOW_HANDLE);
    return ::PostMessageW(hwnd, msg, 0, 0) ? S_OK : LastError();
}

HRESULT YxQuellixEngineWin::PostUpdateRequest() { return PostToWindow(YX_QUI_WM_UPDATE); }
HRESULT YxQuellixEngineWin::WakeQueue() { return PostToWindow(YX_QUI_WM_QUEUE); }
// WM_NULL has no effect of its own; its arrival makes a waiting message loop return.
HRESULT YxQuellixEngineWin::PostWakeUp() { return PostToWindow(WM_NULL); }

// --- services of the script objects --------------------------------------------------------

HRESULT YxQuellixEngineWin::CopyTextToClipboard(const wchar_t* text)
{
    if (!text)
        text = L"";
    size_t length = wcslen(text);
    YxGlobalMem block;
    // The clipboard requires movable memory, and CF_UNICODETEXT needs the terminator, hence one
    // character more than the length.
    HRESULT hr = block.Alloc((length + 1) * sizeof(wchar_t), GMEM_MOVEABLE);
    if (FAILED(hr))
        return hr;
    {
        // The inner scope ends the lock before the block is handed to the clipboard.
        YxGlobalLock lock(block.Get());
        hr = lock.Lock();
        if (FAILED(hr))
            return hr;
        std::memcpy(lock.GetData(), text, (length + 1) * sizeof(wchar_t));
    }
    YxClipboard clipboard;
    hr = clipboard.Open(m_wnd.Get(), 0);
    if (FAILED(hr))
        return hr;
    // Emptying also makes the engine window the clipboard's owner, and has to come before SetData.
    hr = clipboard.Empty();
    if (FAILED(hr))
        return hr;
    hr = clipboard.SetData(CF_UNICODETEXT, block.Get());
    if (FAILED(hr))
        return hr;
    block.Detach();  // the system owns it now
    return clipboard.Close();
}

HRESULT YxQuellixEngineWin::Open(HWND owner, const wchar_t* file, const wchar_t* parameters)
{
    YxStrW target;
    HRESULT hr = YxQuellixCheckOpenTarget(file, target);
    if (FAILED(hr))
        return hr;
    // Opens the string the check produced, not the one the caller passed in.
    return YxShellOpenAsync(owner, target.GetBuffer(), parameters);
}

// Sets the locale of the calling thread. The leading :: picks the Windows function; without it the
// method would call itself.
HRESULT YxQuellixEngineWin::SetThreadLocale(uint16_t locale) { return ::SetThreadLocale(locale) ? S_OK : LastError(); }

// --- the engine window's messages ----------------------------------------------------------

bool YxQuellixEngineWin::EngineWnd::OnSettingChange(WPARAM, LPARAM, LRESULT& result)
{
    // The metrics are renewed before the host is told, so that its update works with the new fonts
    // and DPI.
    m_owner->RefreshMetrics(true);
    if (m_owner->m_host)
        m_owner->m_host->OnMetricsChanged();
    result = 0;
    return true;
}

bool YxQuellixEngineWin::EngineWnd::OnTimer(WPARAM id, LPARAM, LRESULT& result)
{
    if (id != 1)
        return false;
    uint32_t tick = m_owner->m_tick;
    // The tick grows before the host runs: an ontimer script that waits in a
    // nested loop must not see the same tick twice.
    m_owner->m_tick += m_owner->m_interval;
    // The first call passes 0 and 100 while GetTick already returns 100. The tick counts timer
    // messages, not clock time: Windows merges overdue WM_TIMER messages, so it can fall behind.
    if (m_owner->m_host)
        m_owner->m_host->OnEngineTimer(tick, m_owner->m_interval);
    result = 0;
    return true;
}

bool YxQuellixEngineWin::EngineWnd::OnUpdate(WPARAM, LPARAM, LRESULT& result)
{
    if (m_owner->m_host)
        m_owner->m_host->OnUpdateTopItems();
    result = 0;
    return true;
}

bool YxQuellixEngineWin::EngineWnd::OnQueue(WPARAM, LPARAM, LRESULT& result)
{
    // One posted message makes one call to the host.
    if (m_owner->m_host)
        m_owner->m_host->OnRunQueueOne();
    result = 0;
    return true;
}

// --- module start ------------------------------------------------------------------------

HRESULT YxModuleWinInit()
{
    // The 8 is the structure's size, two DWORDs.
    INITCOMMONCONTROLSEX icc = {8, 0xFFFF};
    if (!::InitCommonControlsEx(&icc))
        return CO_E_NOT_SUPPORTED;
    // Allocates only a slot that is still missing. A repeated start therefore keeps the indexes
    // under which running parts are stored, and a start that failed halfway can be tried again.
    if (g_partSlot == TLS_OUT_OF_INDEXES && (g_partSlot = ::TlsAlloc()) == TLS_OUT_OF_INDEXES)
        return LastError();
    if (g_balloonSlot == TLS_OUT_OF_INDEXES && (g_balloonSlot = ::TlsAlloc()) == TLS_OUT_OF_INDEXES)
        return LastError();
    return S_OK;
}

// The slots stay allocated, and a later YxModuleWinInit uses them again.
HRESULT YxModuleWinTerm() { return S_OK; }

DWORD YxModuleWinBalloonSlot() { return g_balloonSlot; }
