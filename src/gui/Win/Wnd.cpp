/*
 * Creates or subclasses windows and hands their messages to the C++ object bound to each one.
 * Create passes the object as the creation parameter and WndProc binds it at WM_NCCREATE, while
 * Subclass binds first and then swaps the window procedure. From then on WndProc finds the object
 * by handle, offers the message to OnMessage and sends what is left to DefProc. WM_NCDESTROY ends
 * the binding: m_hwnd, m_prevProc and the table entry are cleared, and the object can take another
 * window.
 */
#include "Win/Wnd.h"

#include "YxGenI/Results.h"

#include <unordered_map>

namespace {

// The objects of the bound windows by handle. Every message of a bound
// window looks its object up here: a window property would cost a call to
// the window server per message under Wine.
class CWndTable
{
public:
    // The lock covers the lookup, not the later use of the object; the destructor takes an object
    // out of the table before it dies. SRW locks are not recursive, so nothing that could send a
    // message may run under one.
    YxWnd* Find(HWND hwnd)
    {
        ::AcquireSRWLockShared(&m_lock);
        auto it = m_map.find(hwnd);
        YxWnd* found = it == m_map.end() ? nullptr : it->second;
        ::ReleaseSRWLockShared(&m_lock);
        return found;
    }
    void Set(HWND hwnd, YxWnd* object)
    {
        ::AcquireSRWLockExclusive(&m_lock);
        m_map[hwnd] = object;
        ::ReleaseSRWLockExclusive(&m_lock);
    }
    void Remove(HWND hwnd, YxWnd* object)
    {
        ::AcquireSRWLockExclusive(&m_lock);
        auto it = m_map.find(hwnd);
        // The entry goes only while it still names this object, so a late removal cannot unbind
        // another object set for the same handle value.
        if (it != m_map.end() && it->second == object)
            m_map.erase(it);
        ::ReleaseSRWLockExclusive(&m_lock);
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::unordered_map<HWND, YxWnd*> m_map;
};

CWndTable& WndTable()
{
    // Never destroyed: windows may still be let go while the process ends.
    static CWndTable* table = new CWndTable;
    return *table;
}

// Finds the module that contains this very function, so the window classes belong to a DLL when
// the code lives in one. The reference count is left alone, so there is nothing to free.
HINSTANCE ModuleInstance()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<const wchar_t*>(&ModuleInstance), &module);
    return module;
}

}  // namespace

YxWnd::~YxWnd()
{
    if (!m_hwnd)
        return;
    HWND hwnd = m_hwnd;
    // Either branch unbinds before DestroyWindow, so the closing messages go past the object:
    // neither OnMessage nor OnFinalMessage is called from here.
    if (m_prevProc)
        Unsubclass();
    else
        Unbind();
    ::DestroyWindow(hwnd);
}

YxWnd* YxWnd::FromHandle(HWND hwnd) { return hwnd ? WndTable().Find(hwnd) : nullptr; }

void YxWnd::Bind(HWND hwnd)
{
    m_hwnd = hwnd;
    WndTable().Set(hwnd, this);
}

void YxWnd::Unbind()
{
    if (m_hwnd)
        WndTable().Remove(m_hwnd, this);
    m_hwnd = nullptr;
}

HRESULT YxWnd::Create(const wchar_t* className, HWND parent, const RECT& rect, const wchar_t* title, DWORD style,
                      DWORD exStyle, UINT_PTR id)
{
    if (m_hwnd)
        return YX_E_INVALID_STATE;
    HINSTANCE instance = ModuleInstance();
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    if (!::GetClassInfoExW(instance, className, &wc))
    {
        wc.cbSize = sizeof(wc);
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &YxWnd::WndProc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = className;
        // Another thread may register the same class first: that one serves.
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return YxHresFromWin32(::GetLastError());
    }
    // Size comes from the two corners: {10, 20, 110, 70} gives a 100 by 50 window at 10, 20. The
    // last argument is what WndProc binds at WM_NCCREATE.
    HWND hwnd = ::CreateWindowExW(exStyle, className, title, style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(id), instance, this);
    if (!hwnd)
    {
        HRESULT hr = YxHresFromWin32(::GetLastError());
        // A window that failed in WM_CREATE was bound and has gone through
        // WM_NCDESTROY already.
        m_hwnd = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT YxWnd::CreateNative(const wchar_t* className, HWND parent, const RECT& rect, const wchar_t* title, DWORD style,
                            DWORD exStyle, UINT_PTR id)
{
    if (m_hwnd)
        return YX_E_INVALID_STATE;
    HWND hwnd =
        ::CreateWindowExW(exStyle, className, title, style, rect.left, rect.top, rect.right - rect.left,
                          rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(id), ModuleInstance(), nullptr);
    if (!hwnd)
    {
        HRESULT hr = YxHresFromWin32(::GetLastError());
        return FAILED(hr) ? hr : E_FAIL;
    }
    HRESULT hr = Subclass(hwnd);
    if (FAILED(hr))
        ::DestroyWindow(hwnd);
    return hr;
}

HRESULT YxWnd::Subclass(HWND hwnd)
{
    if (!hwnd)
        return E_INVALIDARG;
    if (m_hwnd || FromHandle(hwnd))
        return YX_E_INVALID_STATE;
    // Bound before the swap, because messages can reach WndProc as soon as the procedure is
    // replaced and must find the object then.
    Bind(hwnd);
    ::SetLastError(0);
    LONG_PTR prev = ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&YxWnd::WndProc));
    if (!prev)
    {
        HRESULT hr = YxHresFromWin32(::GetLastError());
        Unbind();
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_prevProc = reinterpret_cast<WNDPROC>(prev);
    return S_OK;
}

HWND YxWnd::Unsubclass()
{
    HWND hwnd = m_hwnd;
    if (!hwnd)
        return nullptr;
    if (m_prevProc)
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_prevProc));
    m_prevProc = nullptr;
    Unbind();
    return hwnd;
}

void YxWnd::DestroyWindow()
{
    if (m_hwnd)
        ::DestroyWindow(m_hwnd);
}

LRESULT YxWnd::DefProc(UINT msg, WPARAM wp, LPARAM lp)
{
    if (m_prevProc)
        return ::CallWindowProcW(m_prevProc, m_hwnd, msg, wp, lp);
    return ::DefWindowProcW(m_hwnd, msg, wp, lp);
}

bool YxWnd::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

LRESULT CALLBACK YxWnd::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    YxWnd* self = FromHandle(hwnd);
    if (!self && msg == WM_NCCREATE)
    {
        self = static_cast<YxWnd*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        if (self)
            self->Bind(hwnd);
    }
    if (!self)
        // Messages before WM_NCCREATE (WM_GETMINMAXINFO) have no object yet.
        return ::DefWindowProcW(hwnd, msg, wp, lp);

    LRESULT result = 0;
    bool handled = self->OnMessage(msg, wp, lp, result);
    if (msg == WM_NCDESTROY)
    {
        // DefProc uses m_hwnd and m_prevProc, so it has to run before both are cleared.
        if (!handled)
            result = self->DefProc(msg, wp, lp);
        // The previous procedure stays in place for the rest of the window's
        // end; the object lets the window go.
        if (self->m_prevProc)
            ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_prevProc));
        self->m_prevProc = nullptr;
        self->Unbind();
        // Nothing touches the object after this call, so an override may delete it; the destructor
        // then finds no window and returns.
        self->OnFinalMessage(hwnd);
        return result;
    }
    // A handler that deletes the object must return true, since DefProc would use it again.
    return handled ? result : self->DefProc(msg, wp, lp);
}
