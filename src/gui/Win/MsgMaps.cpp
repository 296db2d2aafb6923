/*
 * Finds the control a parent's message is about, sends the message on to it under a shifted
 * number, and turns mouse messages over clickable items into click events. Reflection is a lookup
 * followed by a synchronous send, so the control's answer can serve as the parent's own. The link
 * side remembers what the last mouse move hit for the cursor message, while a button release tests
 * its point anew.
 */
#include "Win/MsgMaps.h"

namespace {

POINT PointOf(LPARAM lParam)
{
    // Signed 16-bit coordinates: a point left of or above the window is negative.
    return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

}  // namespace

HWND YxQuellixReflectTarget(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, bool withColours)
{
    switch (message)
    {
    case WM_COMMAND:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
        // Null when a menu, an accelerator or the window's own scroll bar sent it, so those are
        // not reflected.
        return reinterpret_cast<HWND>(lParam);
    case WM_NOTIFY:
        return lParam ? reinterpret_cast<const NMHDR*>(lParam)->hwndFrom : nullptr;
    case WM_PARENTNOTIFY:
        // Only child creation and destruction name a window.
        if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY)
            return reinterpret_cast<HWND>(lParam);
        return nullptr;
    case WM_DRAWITEM:
    {
        const DRAWITEMSTRUCT* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // For a menu, hwndItem holds a menu handle, which must not be used as a window.
        return (d && d->CtlType != ODT_MENU) ? d->hwndItem : nullptr;
    }
    case WM_MEASUREITEM:
    {
        const MEASUREITEMSTRUCT* m = reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam);
        // This structure carries only the control's id, so the window is looked up among the
        // parent's children.
        return (m && m->CtlType != ODT_MENU && parent) ? GetDlgItem(parent, m->CtlID) : nullptr;
    }
    case WM_COMPAREITEM:
    {
        const COMPAREITEMSTRUCT* c = reinterpret_cast<const COMPAREITEMSTRUCT*>(lParam);
        return c ? c->hwndItem : nullptr;
    }
    case WM_DELETEITEM:
    {
        const DELETEITEMSTRUCT* d = reinterpret_cast<const DELETEITEMSTRUCT*>(lParam);
        return d ? d->hwndItem : nullptr;
    }
    }
    if (withColours && message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
        return reinterpret_cast<HWND>(lParam);
    return nullptr;
}

bool YxQuellixReflectNotification(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                                  bool withColours)
{
    HWND target = YxQuellixReflectTarget(parent, message, wParam, lParam, withColours);
    // The handle comes out of message data and may no longer name a window.
    if (!target || !IsWindow(target))
        return false;
    *result = SendMessageW(target, message + YX_QUI_OCM_BASE, wParam, lParam);
    return true;
}

bool CQuellixLinks::OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT* result)
{
    switch (message)
    {
    case WM_MOUSEMOVE:
        if (!m_linkMode)
            return false;
        // Kept because WM_SETCURSOR brings no client point to test.
        m_hovering = m_site && m_site->HitTestClickable(PointOf(lParam)) != nullptr;
        *result = 0;
        return true;
    case WM_SETCURSOR:
        if (!m_linkMode || LOWORD(lParam) != HTCLIENT || !m_hovering || !m_site)
            return false;
        // Answering TRUE ends the processing, so the default handler does not put its own cursor
        // back.
        SetCursor(m_site->GetHandCursor());
        *result = TRUE;
        return true;
    case WM_LBUTTONUP:
    {
        if (!m_linkMode || !m_site)
            return false;
        void* item = m_site->HitTestClickable(PointOf(lParam));
        // A release beside the links stays unhandled, leaving the window's usual processing to
        // run.
        if (!item)
            return false;
        m_site->PostClick(item);
        *result = 0;
        return true;
    }
    }
    return false;
}
