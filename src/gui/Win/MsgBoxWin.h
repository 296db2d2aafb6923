// Message boxes and balloon tooltips of the window layer. A message box is a
// plain system box whose icon and buttons come from the scripts' MSG_* type
// and whose answer goes back as the bit of the button pressed. A balloon is a
// tracked tooltip at an item's window that goes as soon as the user clicks or
// types elsewhere in the program: two thread hooks watch for that while it
// exists.
#pragma once

#include "PopupMsg.h"

#include "YxGenI/Trace.h"
#include "YxGenI/Val.h"

// The call that shows the box (MessageBoxW); tests replace it to see the
// exact style word and answer in place of a user.
typedef int(WINAPI* YxQuellixMessageBoxFn)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style);
extern YxQuellixMessageBoxFn g_yxQuellixMessageBox;

// The style of a MSG_* type; false for a type that has none.
bool YxQuellixMessageBoxStyle(uint32_t type, UINT* style);
// The MSG_QUESTION_* bit of a box's answer (0 for anything else).
uint32_t YxQuellixMessageBoxAnswerBit(int answer);

// Shows the box: S_OK (an empty text shows nothing; a question stores its
// answer bit as a uint32 in result), E_NOTIMPL for an unknown type, or the
// Win32 failure of the box.
HRESULT YxQuellixMessageBox(const CGuiMsgPrms& request, HWND owner, YX_VAL* result);

// Where a popup points inside an item of that size: 38/100 of its width and
// height.
inline POINT YxQuellixPopupPoint(SIZE item) { return POINT{item.cx * 38 / 100, item.cy * 38 / 100}; }

// The balloon of one engine window part (at most one at a time).
class CQuellixBalloon
{
public:
    CQuellixBalloon() = default;
    ~CQuellixBalloon();
    CQuellixBalloon(const CQuellixBalloon&) = delete;
    CQuellixBalloon& operator=(const CQuellixBalloon&) = delete;

    // Balloons that cannot be shown are dropped with a warning line here.
    void SetLog(IYxLog* log) { m_log = log; }
    // Replaces any balloon with a new tooltip window owned by the window and
    // installs the dismiss hooks.
    HRESULT CreateBalloonTip(HWND owner);
    // Shows the request's text (and its `name` as title) pointing at the
    // target window's top-left corner plus the offset.
    void ShowBalloon(const CGuiMsgPrms& request, POINT offset, HWND owner, HWND target);
    HWND GetTip() const { return m_tip; }
    void Destroy();

private:
    class CDismiss;
    static LRESULT CALLBACK TipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR data);
    void Warn(const char* what, HRESULT hr);

    HWND m_tip = nullptr;
    IYxLog* m_log = nullptr;
};
