/*
 * Builds dialog-based top-level windows from an in-memory template and handles their placement,
 * activation, sizing and closing. CreateTop makes the dialog, subclasses it and posts a message
 * that disables the owner; from then on OnMessage routes window messages to the class's handlers,
 * and Close and Hide undo the setup. The window runs in one of two modes: normally it disables its
 * owner and takes the foreground, while in input-hook mode it leaves the owner active and
 * OnTimerTick follows the active window. Size changes are offered to the host, whose accepted
 * client size replaces the proposed one, with m_ownSizing guarding against re-entry.
 */
#include "Win/TopWindow.h"

#include "Win/ImagesWin.h"

#include "YxGenI/Results.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

const wchar_t kDialogClass[] = L"#32770";
// Shared by the reading and the restoring side, so a stored record of another length is refused
// instead of being copied.
const uint32_t kPlacementSize = 44;  // WINDOWPLACEMENT

// Every message goes to the procedure the window layer subclasses in.
INT_PTR CALLBACK NoDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Appends little-endian fields to a fixed buffer. A field that doesn't fit is skipped as a whole,
// but the position still advances, so the caller can write everything and check Ok once at the
// end.
class Writer
{
public:
    Writer(BYTE* p, uint32_t size) : m_p(p), m_size(size) {}
    void U8(uint32_t v) { Put(&v, 1); }
    void U16(uint32_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }
    // Writes the characters and a terminating zero. Null and empty text both come out as the lone
    // zero, which is how the template marks an empty title.
    void Text(const wchar_t* s)
    {
        for (; s && *s; ++s)
            U16(*s);
        U16(0);
    }
    uint32_t Used() const { return m_at; }
    // The position runs past the size after an overflow, so this stays false even if a later,
    // smaller field would have fitted.
    bool Ok() const { return m_at <= m_size; }

private:
    void Put(const void* v, uint32_t n)
    {
        if (m_at + n <= m_size)
            memcpy(m_p + m_at, v, n);  // little-endian: the low bytes first
        m_at += n;
    }
    BYTE* m_p;
    uint32_t m_size;
    uint32_t m_at = 0;
};

}  // namespace

uint32_t YxQuellixDialogTemplateSize(const wchar_t* className)
{
    const wchar_t* cls = className ? className : kDialogClass;
    // The 40 bytes are the fixed fields plus the terminators of the class, title and typeface
    // strings; the class name adds two bytes per character. For "#32770" that is 40 + 12 = 52. Any
    // field added to the builder must be counted here too, or the build fails for lack of room.
    return 40 + 2 * static_cast<uint32_t>(wcslen(cls));
}

// Returns the bytes written, or 0 if the buffer is too small: with the default class, 52 bytes
// give 52 and 51 bytes give 0.
uint32_t YxQuellixBuildDialogTemplate(void* buffer, uint32_t size, DWORD style, DWORD exStyle, bool noActivate,
                                      const wchar_t* className)
{
    Writer w(static_cast<BYTE*>(buffer), size);
    w.U16(1);       // dlgVer
    w.U16(0xFFFF);  // signature: extended template
    w.U32(0);       // helpID
    w.U32(exStyle | (noActivate ? WS_EX_NOACTIVATE : 0));
    w.U32(style);
    w.U16(0);  // no controls
    w.U16(0);  // x
    w.U16(0);  // y
    w.U16(100);
    w.U16(100);
    w.U16(0);  // no menu
    w.Text(className ? className : kDialogClass);
    w.Text(L"");  // title
    // The font fields follow the title without a condition, so their layout must agree with the
    // font bits of the style that the caller passes.
    w.U16(0);     // point size
    w.U16(0);     // weight
    w.U8(0);      // italic
    w.U8(DEFAULT_CHARSET);
    w.Text(L"");  // typeface
    return w.Ok() ? w.Used() : 0;
}

// Creates a modeless dialog and returns it through out, which is null on each failure after the
// pointer check. The caller owns the window.
HRESULT YxQuellixCreateDialog(HWND parent, DWORD style, DWORD exStyle, bool noActivate, const wchar_t* className,
                              HWND* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    uint32_t size = YxQuellixDialogTemplateSize(className);
    // DWORD storage keeps the template aligned as the dialog manager wants.
    DWORD stack[64];
    DWORD* block = stack;
    // The stack block holds 256 bytes, enough for a class name of up to 108 characters (40 + 216);
    // a longer one goes to the heap and is freed at the end.
    if (size > sizeof(stack))
    {
        block = static_cast<DWORD*>(YxMemRealloc(size, nullptr));
        if (!block)
            return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    if (!YxQuellixBuildDialogTemplate(block, size, style, exStyle, noActivate, className))
        hr = E_UNEXPECTED;
    else
    {
        // Clears a stale error, so that a failure which sets no code is reported as E_FAIL and not
        // as some earlier call's error.
        SetLastError(0);
        *out = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(block),
                                          parent, NoDialogProc, 0);
        if (!*out)
        {
            DWORD e = GetLastError();
            hr = e ? YxHresFromWin32(e) : E_FAIL;
        }
    }
    if (block != stack)
        YxMemFree(block);
    return hr;
}

// Picks the styles for CreateTop. In input-hook mode the window must not take activation, and the
// owner isn't passed as the parent, so Windows sets up no owner relation.
YX_QUI_TOP_STYLE YxQuellixTopWindowStyle(bool border, bool hasOwner, bool inputhook)
{
    YX_QUI_TOP_STYLE s;
    s.style = border ? 0x86CD0000u : 0x86000000u;
    if (!hasOwner)
        s.style |= WS_MINIMIZEBOX;
    s.exStyle = inputhook ? WS_EX_NOACTIVATE : 0;
    s.parentIsOwner = !inputhook;
    return s;
}

// Centres the size on one rectangle and keeps it inside the other. The left and top checks come
// last, so a window larger than the work area overflows at the right and bottom: a width of 1000
// in a work area from 0 to 800, centred on it, gives -100 and then 0.
POINT YxQuellixCenterPosition(const RECT& centre, const RECT& work, SIZE size)
{
    LONG x = (centre.left + centre.right) / 2 - size.cx / 2;
    if (x > work.right - size.cx)
        x = work.right - size.cx;
    if (x < work.left)
        x = work.left;
    LONG y = (centre.top + centre.bottom) / 2 - size.cy / 2;
    if (y > work.bottom - size.cy)
        y = work.bottom - size.cy;
    if (y < work.top)
        y = work.top;
    return POINT{x, y};
}

void YxQuellixCenterWindow(HWND window)
{
    RECT own;
    if (!GetWindowRect(window, &own))
        return;
    SIZE size = {own.right - own.left, own.bottom - own.top};
    LONG style = GetWindowLongW(window, GWL_STYLE);
    HWND reference = GetWindow(window, GW_OWNER);
    if (reference)
    {
        LONG rs = GetWindowLongW(reference, GWL_STYLE);
        // A hidden or minimized owner has no useful position, so the window is centred on the work
        // area instead.
        if (!(rs & WS_VISIBLE) || (rs & WS_MINIMIZE))
            reference = nullptr;
    }
    RECT work, centre;
    // A child is positioned in its parent's client coordinates, so here the parent's client area
    // serves as the work area and the reference is mapped into it; other windows use screen
    // coordinates.
    if (style & WS_CHILD)
    {
        HWND parent = GetParent(window);
        if (!parent || !GetClientRect(parent, &work))
            return;
        centre = work;
        if (reference && GetClientRect(reference, &centre))
            MapWindowPoints(reference, parent, reinterpret_cast<POINT*>(&centre), 2);
        MapWindowPoints(window, parent, reinterpret_cast<POINT*>(&own), 0);
    }
    else
    {
        // Takes the monitor of the owner when there is a usable one, so the window opens on the
        // screen where the owner is.
        HMONITOR monitor = MonitorFromWindow(reference ? reference : window, MONITOR_DEFAULTTONEAREST);
        MONITORINFO info = {};
        info.cbSize = sizeof(info);
        if (!monitor || !GetMonitorInfoW(monitor, &info))
            return;
        work = info.rcWork;
        centre = work;
        if (reference)
            GetWindowRect(reference, &centre);
    }
    POINT at = YxQuellixCenterPosition(centre, work, size);
    SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Stores the raw WINDOWPLACEMENT as a byte value for YxQuellixSetWindowState. If the placement
// can't be read, out keeps its old value.
HRESULT YxQuellixGetWindowState(HWND window, YX_VAL* out)
{
    if (!out)
        return E_POINTER;
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof(wp);
    if (!GetWindowPlacement(window, &wp))
        return YxHresFromWin32(GetLastError());
    static_assert(sizeof(wp) == kPlacementSize, "the remembered state is the 44-byte record");
    out->Reset();
    out->ResetToKind(YX_VALKIND_BYTES);
    YxBinPiece piece = {&wp, YxStrPieceMakeLen(sizeof(wp), false)};
    return out->SetBinPiece(piece);
}

HRESULT YxQuellixSetWindowState(HWND window, const YX_VAL* state)
{
    if (!state)
        return E_INVALIDARG;
    // Kind and size are checked before the copy, because the copy reads a full 44 bytes; the
    // record's own length field is checked after it.
    if (state->GetKind() != YX_VALKIND_BYTES || state->GetDataSize(false) != kPlacementSize)
        return YX_E_FILE_CORRUPT;
    WINDOWPLACEMENT wp;
    memcpy(&wp, state->GetData(), sizeof(wp));
    if (wp.length != kPlacementSize)
        return YX_E_FILE_CORRUPT;
    if (!SetWindowPlacement(window, &wp))
        return YxHresFromWin32(GetLastError());
    return S_OK;
}

namespace {

struct OwnedSearch
{
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindOwned(HWND w, LPARAM p)
{
    OwnedSearch* s = reinterpret_cast<OwnedSearch*>(p);
    // For a popup, GetParent returns the owner. Hidden windows are passed over, and returning
    // FALSE ends the enumeration at the first match.
    if (IsWindowVisible(w) && GetParent(w) == s->owner)
    {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Follows visible owned windows of the current thread one level at a time and returns the last
// one, or the window itself if it owns none. With a dialog that has opened a message box, the
// result is the message box.
HWND YxQuellixInnermostOwned(HWND window)
{
    HWND current = window;
    // A chain is as long as the windows open; the bound keeps a cycle (which
    // the system does not allow, but a bug could make) from hanging.
    for (int depth = 0; depth < 256; ++depth)
    {
        OwnedSearch s = {current, nullptr};
        EnumThreadWindows(GetCurrentThreadId(), FindOwned, reinterpret_cast<LPARAM>(&s));
        if (!s.found || s.found == window)
            break;
        current = s.found;
    }
    return current;
}

// Replaces the proposed outer size with the accepted client size plus frame, holding still the
// edge opposite the dragged one. Dragging the left edge with x 100 and width 500, an accepted 380
// plus a frame of 16 gives 396, so x becomes 204 and the right edge stays at 600.
void YxQuellixApplyAcceptedSize(WINDOWPOS* pos, SIZE accepted, SIZE frame, int edge)
{
    int cx = accepted.cx + frame.cx, cy = accepted.cy + frame.cy;
    if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT)
        pos->x += pos->cx - cx;
    if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT)
        pos->y += pos->cy - cy;
    // Must come after the position shifts, which still need the proposed size.
    pos->cx = cx;
    pos->cy = cy;
}

// --- the top window itself ---------------------------------------------------

#define YX_QUI_WM_ENABLE_OWNER_MSG (WM_USER + 101)
#define YX_QUI_WM_ACTIVATE_MSG (WM_USER + 102)

// A second call while the window exists fails with YX_E_INVALID_STATE. If subclassing fails, the
// new dialog is destroyed and no member is changed.
HRESULT CQuellixTopWindow::CreateTop(HWND owner, bool border, bool inputhook)
{
    if (Get())
        return YX_E_INVALID_STATE;
    YX_QUI_TOP_STYLE s = YxQuellixTopWindowStyle(border, owner != nullptr, inputhook);
    HWND hwnd = nullptr;
    HRESULT hr = YxQuellixCreateDialog(s.parentIsOwner ? owner : nullptr, s.style, s.exStyle, inputhook, nullptr,
                                       &hwnd);
    if (FAILED(hr))
        return hr;
    hr = Subclass(hwnd);
    if (FAILED(hr))
    {
        ::DestroyWindow(hwnd);
        return hr;
    }
    // These must be set before Activate, which chooses its behaviour by the mode and the owner.
    m_owner = owner;
    m_inputhook = inputhook;
    m_open = true;
    // The owner is disabled only once the loop runs, so that a script that
    // opens the window and returns leaves no owner disabled behind it.
    if (owner && !inputhook)
        PostMessageW(hwnd, YX_QUI_WM_ENABLE_OWNER_MSG, FALSE, reinterpret_cast<LPARAM>(owner));
    Activate();
    return S_OK;
}

// The host can refuse, also when force is set, since it is asked in both cases. Once it agrees,
// its state is saved while the window is still shown, then the window is hidden, and the host is
// told last.
void CQuellixTopWindow::Close(bool force)
{
    if (!m_open || !Get())
        return;
    if (m_host && !m_host->OnClose(force))
        return;
    if (m_host)
        m_host->SaveRemembered(force ? 0x1B : 0x0B);
    // Cleared before hiding, so that a Close reached from the messages sent meanwhile returns at
    // once.
    m_open = false;
    Hide();
    if (m_host)
    {
        m_host->OnClosed();
        m_host->PostUnregister();
    }
}

void CQuellixTopWindow::Activate()
{
    HWND hwnd = Get();
    if (!hwnd)
        return;
    if (m_inputhook)
    {
        // Puts the window directly behind its owner in the Z order without activating it.
        if (m_owner)
            SetWindowPos(hwnd, m_owner, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
        return;
    }
    // A disabled window usually has a modal window open above it, so the innermost owned window
    // gets the activation and the flash.
    HWND target = IsWindowEnabled(hwnd) ? hwnd : YxQuellixInnermostOwned(hwnd);
    PostMessageW(target, WM_SHOWWINDOW, 9, 0);
    SetForegroundWindow(target);
    UINT count = 0;
    SystemParametersInfoW(SPI_GETFOREGROUNDFLASHCOUNT, 0, &count, 0);
    // Also covers a failed query, and keeps the division for the timeout from dividing by zero.
    // With a blink time of 530 and a count of 7 the timeout is 530 / 14 = 37 ms.
    if (!count)
        count = 1;
    FLASHWINFO flash = {};
    flash.cbSize = sizeof(flash);
    flash.hwnd = target;
    flash.dwFlags = FLASHW_CAPTION;
    flash.uCount = count;
    flash.dwTimeout = GetCaretBlinkTime() / (2 * count);
    FlashWindowEx(&flash);
}

void CQuellixTopWindow::Hide()
{
    HWND hwnd = Get();
    if (!hwnd)
        return;
    if (m_inputhook)
    {
        if (m_host)
            m_host->SetKeyboardHook(false);
    }
    else if (m_owner && IsWindow(m_owner))
    {
        // The owner is enabled before this window is hidden; otherwise Windows could find it
        // disabled when choosing the next window to activate and pick another application's.
        EnableWindow(m_owner, TRUE);
        DWORD pid = 0;
        GetWindowThreadProcessId(m_owner, &pid);
        if (pid != GetCurrentProcessId())
        {
            SetForegroundWindow(m_owner);
            SetActiveWindow(m_owner);
        }
    }
    ShowWindow(hwnd, SW_HIDE);
}

// Raises the window and turns the keyboard hook on while the owner is active, and undoes both when
// some other window is. If this window itself is active, nothing changes.
void CQuellixTopWindow::OnTimerTick()
{
    HWND hwnd = Get();
    if (!hwnd || !m_inputhook || !m_owner)
        return;
    HWND foreground = GetForegroundWindow();
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    HWND active = nullptr;
    if (foreground && GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &info))
        active = info.hwndActive;
    // The topmost style doubles as the remembered state, so each switch happens once and not at
    // every tick.
    bool topmost = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (active == m_owner)
    {
        if (!topmost)
        {
            SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            if (m_host)
                m_host->SetKeyboardHook(true);
        }
    }
    else if (active != hwnd && topmost)
    {
        // HWND_BOTTOM also takes the topmost status away, which lets the next tick see the change
        // as done.
        SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (m_host)
            m_host->SetKeyboardHook(false);
    }
}

// True means that the message is used up and the loop must not dispatch it. The host sees keys
// first, before IsDialogMessageW takes Tab, Enter or Escape for dialog navigation.
bool CQuellixTopWindow::PreTranslate(MSG* msg)
{
    HWND hwnd = Get();
    if (!hwnd || !msg)
        return false;
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_host && m_host->PreTranslateKey(msg))
        return true;
    return IsDialogMessageW(hwnd, msg) != FALSE;
}

// Draws the background and the windowless items into a bitmap and copies it in one step, so the
// half-painted state never shows.
bool CQuellixTopWindow::OnEraseBackground(HDC dc)
{
    RECT r;
    GetClientRect(Get(), &r);
    int cx = r.right - r.left, cy = r.bottom - r.top;
    if (cx <= 0 || cy <= 0)
        return true;
    HDC mem = CreateCompatibleDC(dc);
    // Made from the window's DC, because a fresh memory DC holds a monochrome bitmap and would
    // yield another one.
    HBITMAP bitmap = mem ? CreateCompatibleBitmap(dc, cx, cy) : nullptr;
    if (!bitmap)
    {
        // Without the memory DC the background is drawn straight, flicker and all.
        if (mem)
            DeleteDC(mem);
        DefProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        return true;
    }
    HGDIOBJ old = SelectObject(mem, bitmap);
    SetViewportOrgEx(mem, -r.left, -r.top, nullptr);
    DefProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0);
    if (m_host)
        m_host->PaintWindowless(mem);
    SetViewportOrgEx(mem, 0, 0, nullptr);
    BitBlt(dc, r.left, r.top, cx, cy, mem, 0, 0, SRCCOPY);
    // A bitmap can't be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    return true;
}

SIZE CQuellixTopWindow::FrameSize() const
{
    RECT w, c;
    if (!GetWindowRect(Get(), &w) || !GetClientRect(Get(), &c))
        return SIZE{0, 0};
    return SIZE{(w.right - w.left) - (c.right - c.left), (w.bottom - w.top) - (c.bottom - c.top)};
}

// Lets the host correct a size before Windows applies it. Maximized and minimized windows are left
// alone, and m_minimized stays set until the next WM_SIZE, so the change that restores a minimized
// window isn't offered either.
void CQuellixTopWindow::OnWindowPosChanging(WINDOWPOS* pos)
{
    if (!pos || (pos->flags & SWP_NOSIZE) || m_ownSizing || m_minimized || IsZoomed(Get()) || IsIconic(Get()) ||
        !m_host)
        return;
    SIZE frame = FrameSize();
    SIZE proposed = {std::max<LONG>(0, pos->cx - frame.cx), std::max<LONG>(0, pos->cy - frame.cy)};
    // The host may resize the window while it lays out; the flag makes those nested changes pass
    // through untouched.
    m_ownSizing = true;
    SIZE accepted = m_host->OfferClientSize(proposed, m_sizingEdge == WMSZ_TOP || m_sizingEdge == WMSZ_BOTTOM);
    m_ownSizing = false;
    YxQuellixApplyAcceptedSize(pos, accepted, frame, m_sizingEdge);
}

// A maximized size is fixed by the system, so the host is given it to lay out in and its answer is
// not applied.
void CQuellixTopWindow::OnSize(WPARAM kind, LPARAM size)
{
    if (m_ownSizing)
        return;
    m_minimized = false;
    if (kind == SIZE_MAXIMIZED && m_host)
    {
        m_ownSizing = true;
        m_host->OfferClientSize(SIZE{LOWORD(size), HIWORD(size)}, false);
        m_ownSizing = false;
    }
    else if (kind == SIZE_MINIMIZED)
        m_minimized = true;
}

// Cases that break still reach the base class; those that return true end the handling with their
// own result.
bool CQuellixTopWindow::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    switch (msg)
    {
    case WM_WINDOWPOSCHANGING:
        OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lp));
        break;
    case WM_SIZE:
        OnSize(wp, lp);
        break;
    case WM_CLOSE:
        Close(false);
        result = 0;
        return true;
    case WM_COMMAND:
        // Escape arrives here too, because IsDialogMessageW turns it into an IDCANCEL command.
        if (LOWORD(wp) == IDCANCEL)
        {
            Close(false);
            result = 0;
            return true;
        }
        break;
    case WM_QUERYENDSESSION:
        Close(false);
        result = TRUE;
        return true;
    case WM_GETMINMAXINFO:
        // Lifts the system's minimum tracking size, leaving the lower limit to the size the host
        // accepts.
        reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = POINT{0, 0};
        result = 0;
        return true;
    case WM_SIZING:
        // WM_SIZING precedes the position change of the same drag step, so OnWindowPosChanging
        // finds the current edge here.
        m_sizingEdge = static_cast<int>(wp);
        break;
    case WM_SETCURSOR:
        // A disabled window gets no mouse-button messages, but WM_SETCURSOR still reports the
        // press; a click on it thus brings forward the window that blocks it.
        if (HIWORD(lp) == WM_LBUTTONDOWN && reinterpret_cast<HWND>(wp) == Get() && !IsWindowEnabled(Get()))
            Activate();
        break;
    case WM_ERASEBKGND:
        result = OnEraseBackground(reinterpret_cast<HDC>(wp)) ? 1 : 0;
        return true;
    case YX_QUI_WM_ENABLE_OWNER_MSG:
        EnableWindow(reinterpret_cast<HWND>(lp), wp ? TRUE : FALSE);
        // Disabling the owner can move the activation elsewhere, so it is claimed back with a
        // posted message, after the current one is finished.
        if (GetActiveWindow() != Get())
            PostMessageW(Get(), YX_QUI_WM_ACTIVATE_MSG, 0, 0);
        result = 0;
        return true;
    case YX_QUI_WM_ACTIVATE_MSG:
        Activate();
        result = 0;
        return true;
    }
    return YxWnd::OnMessage(msg, wp, lp, result);
}

// Sets both icons and hands the caller a reference to each image, which it must release. Without a
// group the result is S_FALSE and the window's icons are untouched; an image that isn't found
// clears its icon.
HRESULT YxQuellixSetWindowIcons(HWND window, IUnknown* group, const char* bigId, const char* smallId,
                                IYxQuellixWinImage** big, IYxQuellixWinImage** small)
{
    if (!big || !small)
        return E_POINTER;
    *big = *small = nullptr;
    if (!group)
        return S_FALSE;
    YxP<IYxQuellixWinImage> b = YxQuellixImageOf(group, (bigId && *bigId) ? bigId : "standart");
    YxP<IYxQuellixWinImage> s = YxQuellixImageOf(group, (smallId && *smallId) ? smallId : "small");
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(b ? b->GetIcon() : nullptr));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s ? s->GetIcon() : nullptr));
    *big = b.Detach();
    *small = s.Detach();
    return S_OK;
}

// Derives the maximize box and sizing frame from the limits and returns whether the style changed.
// A minimum of 200 x 100 with a maximum of 200 x 300 gets a sizing frame, as the heights differ,
// but no maximize box, which needs both maximums to be infinite.
bool YxQuellixUpdateSizingStyle(HWND window, bool resizable, SIZE minimum, SIZE maximum)
{
    const LONG infinite = 0x7FFF;
    DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    DWORD want = style & ~DWORD(WS_MAXIMIZEBOX | WS_THICKFRAME);
    if (resizable && maximum.cx == infinite && maximum.cy == infinite)
        want |= WS_MAXIMIZEBOX;
    if (resizable && (minimum.cx != maximum.cx || minimum.cy != maximum.cy))
        want |= WS_THICKFRAME;
    if (want == style)
        return false;
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(want));
    // Windows caches the frame, so a changed style shows and takes effect in the frame after
    // SWP_FRAMECHANGED.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    return true;
}
