/*
 * Places a menu-like popup and runs it modally. Track computes the position with
 * YxQuellixPlacePopup, shows the window and pumps the thread's messages until m_open turns false,
 * the window is gone or WM_QUIT arrives. Closing is indirect: PostClose queues WM_CLOSE, the loop
 * dispatches it, and OnMessage calls OnClosePopup, which clears m_open. The window must have been
 * created before Track is called.
 */
#include "Win/DropPanel.h"

#include "YxGenI/Results.h"

namespace {

const UINT kDirectionBits = TPM_HORPOSANIMATION | TPM_HORNEGANIMATION | TPM_VERPOSANIMATION | TPM_VERNEGANIMATION;

void Offset(RECT* r, LONG dx, LONG dy) { ::OffsetRect(r, dx, dy); }

bool SpiBool(UINT action)
{
    BOOL on = FALSE;
    return ::SystemParametersInfoW(action, 0, &on, 0) && on;
}

}  // namespace

RECT YxQuellixPlacePopup(SIZE size, POINT point, UINT* flags, const RECT* exclude, const RECT& screen)
{
    RECT r = {0, 0, size.cx, size.cy};
    LONG x = point.x, y = point.y;
    if (*flags & TPM_CENTERALIGN)
        x -= size.cx / 2;
    else if (*flags & TPM_RIGHTALIGN)
        x -= size.cx;
    if (*flags & TPM_VCENTERALIGN)
        y -= size.cy / 2;
    else if (*flags & TPM_BOTTOMALIGN)
        y -= size.cy;
    Offset(&r, x, y);

    // Right and bottom are corrected before left and top, so a popup larger than the screen keeps
    // its top-left corner visible.
    if (r.right > screen.right)
        Offset(&r, screen.right - r.right, 0);
    if (r.bottom > screen.bottom)
        Offset(&r, 0, screen.bottom - r.bottom);
    if (r.left < screen.left)
        Offset(&r, screen.left - r.left, 0);
    if (r.top < screen.top)
        Offset(&r, 0, screen.top - r.top);

    RECT cut;
    if (exclude && !::IsRectEmpty(exclude) && ::IntersectRect(&cut, &r, exclude))
    {
        UINT direction;
        if (*flags & TPM_VERTICAL)
        {
            RECT a = r, b = r;
            Offset(&a, 0, exclude->top - r.bottom);
            Offset(&b, 0, exclude->bottom - r.top);
            LONG up = r.bottom - exclude->top, down = exclude->bottom - r.top;
            // With the exclusion at 100..120 and the popup at 110..160, up is 60 and down is 10,
            // so it moves below to 120..170. Were the screen to end at 165, it would go above, to
            // 50..100.
            bool takeA = a.top >= screen.top && (b.bottom > screen.bottom || up < down);
            r = takeA ? a : b;
            direction = takeA ? TPM_VERNEGANIMATION : TPM_VERPOSANIMATION;
        }
        else
        {
            RECT a = r, b = r;
            Offset(&a, exclude->left - r.right, 0);
            Offset(&b, exclude->right - r.left, 0);
            LONG left = r.right - exclude->left, right = exclude->right - r.left;
            bool takeA;
            // When both sides fit, the shorter shift wins; otherwise the left is taken only if it
            // fits.
            if (a.left >= screen.left && b.right <= screen.right)
                takeA = left < right;  // B on a tie
            else
                takeA = a.left >= screen.left;
            r = takeA ? a : b;
            direction = takeA ? TPM_HORNEGANIMATION : TPM_HORPOSANIMATION;
        }
        *flags = (*flags & ~kDirectionBits) | direction;
    }
    return r;
}

HRESULT CGuiDropPanel::CreatePopup(HWND parent, DWORD style, DWORD exStyle)
{
    bool flat = SpiBool(SPI_GETFLATMENU);
    DWORD s = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (flat ? WS_BORDER : WS_DLGFRAME);
    DWORD ex = exStyle | (flat ? WS_EX_TOPMOST | WS_EX_TOOLWINDOW : 0);
    RECT rc = {0, 0, 0, 0};
    return Create(L"DropPanel", parent, rc, L"", s | style, ex);
}

void CGuiDropPanel::PostClose()
{
    if (m_posting || !Get())
        return;
    // The flag spans just the post itself, so later calls can queue further WM_CLOSE messages;
    // OnMessage ignores those that arrive once m_open is false.
    m_posting = true;
    if (::PostMessageW(Get(), WM_CLOSE, 0, 0))
        ++m_closePosts;
    m_posting = false;
}

void CGuiDropPanel::OnClosePopup()
{
    // Clearing m_open is what ends Track's loop, so an override has to do it too. The window is
    // hidden, not destroyed, and can be tracked again.
    m_open = false;
    if (Get())
        ::ShowWindow(Get(), SW_HIDE);
}

bool CGuiDropPanel::Track(UINT flags, POINT point, const RECT* exclude)
{
    HWND h = Get();
    if (!h)
        return false;
    RECT wr;
    ::GetWindowRect(h, &wr);
    RECT screen;
    ::GetWindowRect(::GetDesktopWindow(), &screen);
    SIZE size = {wr.right - wr.left, wr.bottom - wr.top};
    RECT at = YxQuellixPlacePopup(size, point, &flags, exclude, screen);
    ::SetWindowPos(h, HWND_TOPMOST, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    // Set before the popup is shown, because WM_CLOSE has no effect while this is false.
    m_open = true;
    if (!(flags & TPM_NOANIMATION) && SpiBool(SPI_GETMENUANIMATION))
    {
        DWORD aw;
        if (SpiBool(SPI_GETMENUFADE))
            aw = AW_BLEND;
        else
        {
            // Shifted down by 10, the TPM_* animation bits match the AW_* directions:
            // TPM_VERNEGANIMATION, 0x2000, becomes 8, AW_VER_NEGATIVE. Without a direction the
            // slide runs diagonally.
            aw = AW_SLIDE | ((flags >> 10) & 0xFu);
            if (!((flags >> 10) & 0xFu))
                aw |= AW_HOR_POSITIVE | AW_VER_POSITIVE;
        }
        ::AnimateWindow(h, 200, aw);
    }
    ::ShowWindow(h, SW_SHOW);
    ::SetFocus(h);
    ::SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));

    MSG msg;
    while (m_open && Get())
    {
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
        {
            ::PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop ends too
            break;
        }
        if (got < 0)
            break;
        // Keys are checked before dispatch, so they close the popup whichever window of this
        // thread has the focus.
        if (msg.message == WM_KEYDOWN && (msg.wParam == VK_MENU || msg.wParam == VK_ESCAPE))
            PostClose();
        else if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_MENU)
            PostClose();
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return true;
}

bool CGuiDropPanel::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    switch (msg)
    {
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE)
            PostClose();
        return false;
    case WM_QUERYENDSESSION:
        PostClose();
        result = TRUE;
        return true;
    case WM_CLOSE:
        if (m_open)
            OnClosePopup();
        // Answered here because DefWindowProc would destroy the window on WM_CLOSE.
        result = 0;
        return true;
    default:
        return YxWnd::OnMessage(msg, wp, lp, result);
    }
}
