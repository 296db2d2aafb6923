// The window side of top windows and dialogs that stands apart from the item
// tree: the modeless dialog made from an in-memory template of the system
// dialog class, its style words, centring against the work area, the
// remembered placement, the owner chain that activation follows, and the
// arithmetic of user resizing bound to a layout.
#pragma once

#include "YxGenI/Base.h"
#include "YxGenI/Val.h"

// The extended dialog template of a top window, built into the buffer (at
// least YxQuellixDialogTemplateSize bytes, 4-byte aligned): no controls, 100
// x 100 dialog units at 0, 0, the class name ("#32770" for null), an empty
// title and typeface, DEFAULT_CHARSET.
uint32_t YxQuellixDialogTemplateSize(const wchar_t* className);
uint32_t YxQuellixBuildDialogTemplate(void* buffer, uint32_t size, DWORD style, DWORD exStyle, bool noActivate,
                                      const wchar_t* className);

// Creates the modeless dialog with a dialog procedure that handles nothing
// (the window's own procedure takes every message); the Win32 error on
// failure.
HRESULT YxQuellixCreateDialog(HWND parent, DWORD style, DWORD exStyle, bool noActivate, const wchar_t* className,
                              HWND* out);

// The style words of a top window.
struct YX_QUI_TOP_STYLE
{
    DWORD style;
    DWORD exStyle;
    bool parentIsOwner;  // false: the dialog gets no parent (inputhook windows)
};
YX_QUI_TOP_STYLE YxQuellixTopWindowStyle(bool border, bool hasOwner, bool inputhook);

// The top-left corner of a window of the size centred on the centre area and
// kept inside the work area (left and top edges win).
POINT YxQuellixCenterPosition(const RECT& centre, const RECT& work, SIZE size);
// Centres the window on its visible, not minimized owner, else on the work
// area of the nearest monitor; a child window within its parent's client
// area. Nothing moves when the monitor cannot be found.
void YxQuellixCenterWindow(HWND window);

// The remembered state of a window: its 44-byte WINDOWPLACEMENT as a binary
// value. Set takes only exactly that (YX_E_FILE_CORRUPT otherwise,
// E_INVALIDARG for none) and changes nothing on refusal.
HRESULT YxQuellixGetWindowState(HWND window, YX_VAL* out);
HRESULT YxQuellixSetWindowState(HWND window, const YX_VAL* state);

// The window to activate instead of a disabled one: the innermost visible
// window of this thread owned along the chain from it (itself when none).
HWND YxQuellixInnermostOwned(HWND window);

// User resizing: the proposed window rectangle after the layout accepted a
// client size. frame: window size minus client size; edge: the WMSZ_* code
// of the edge dragged (the edge opposite stays in place).
void YxQuellixApplyAcceptedSize(WINDOWPOS* pos, SIZE accepted, SIZE frame, int edge);
