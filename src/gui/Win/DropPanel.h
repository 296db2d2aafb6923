// A popup window that behaves like a system popup menu: placed at a point
// with the menu alignment flags, kept on the screen and off an exclusion
// rectangle, animated as the system animates menus, and tracked by a nested
// message loop until Alt, Esc, the loss of activation or its content closes
// it. The window class is "DropPanel".
#pragma once

#include "Win/Wnd.h"

#include "YxGenI/Base.h"

// Where a popup of the size goes for the point and flags (TPM_* alignment,
// TPM_VERTICAL and the animation bits) on the screen, avoiding the exclusion
// rectangle when it is given, not empty and in the way. The answer is the
// popup's window rectangle; flags get the animation direction of the side
// chosen.
RECT YxQuellixPlacePopup(SIZE size, POINT point, UINT* flags, const RECT* exclude, const RECT& screen);

class CGuiDropPanel : public YxWnd
{
public:
    CGuiDropPanel() = default;

    // A hidden popup of the class "DropPanel" with the menu's frame (a border
    // with flat menus, a dialog frame otherwise) and the caller's styles.
    HRESULT CreatePopup(HWND parent, DWORD style, DWORD exStyle);
    // Places and shows the popup and runs the loop until it is no longer
    // open or WM_QUIT arrives (posted again for the outer loop).
    bool Track(UINT flags, POINT point, const RECT* exclude);
    // Posts WM_CLOSE unless a post is being issued already.
    void PostClose();
    bool IsOpen() const { return m_open; }

    // How many WM_CLOSE the popup was posted (tests).
    uint32_t GetClosePosts() const { return m_closePosts; }

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
    // The content's close handling; the default hides the popup and ends the loop.
    virtual void OnClosePopup();

    bool m_open = false;

private:
    bool m_posting = false;
    uint32_t m_closePosts = 0;
};
