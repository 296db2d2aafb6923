// The window side of top windows and dialogs that stands apart from the item
// tree: the modeless dialog made from an in-memory template of the system
// dialog class, its style words, centring against the work area, the
// remembered placement, the owner chain that activation follows, and the
// arithmetic of user resizing bound to a layout.
#pragma once

#include "Win/Wnd.h"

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

// --- the top window itself ---------------------------------------------------

// What a top window asks of its item (the window item class answers it from
// the item tree, its attributes and the engine).
struct IQuellixTopHost
{
    // "onclose" with the bag {force}; false (a false value) cancels the
    // close. No value or a failed evaluation: true.
    virtual bool OnClose(bool force) = 0;
    // Saves the tree's remembered data and state with the request (0x0B, or
    // 0x1B when forced).
    virtual void SaveRemembered(uint32_t request) = 0;
    // "onclosed", after the window was hidden.
    virtual void OnClosed() = 0;
    // Queues the removal of the top item (the tree and the window go later).
    virtual void PostUnregister() = 0;
    // The engine's navigation-key hook for a floating window: on with this
    // window as owner, off only when this window holds it.
    virtual void SetKeyboardHook(bool on) = 0;
    // A key message offered to the item tree first; true when an item used it.
    virtual bool PreTranslateKey(MSG* msg) = 0;
    // The windowless items drawn onto the background (a memory DC).
    virtual void PaintWindowless(HDC dc) = 0;
    // The user's size offered to the item's layout (client size, negative
    // parts raised to 0; heightFirst when a top or bottom edge is dragged):
    // the client size the layout accepts.
    virtual SIZE OfferClientSize(SIZE requested, bool heightFirst)
    {
        (void)heightFirst;
        return requested;
    }

protected:
    ~IQuellixTopHost() = default;
};

// A top window: a modeless dialog that keeps its owner disabled while it is
// up, activates itself, closes through its host in a fixed order, and as a
// floating ("inputhook") window follows its owner's activation.
class CQuellixTopWindow : public YxWnd
{
public:
    explicit CQuellixTopWindow(IQuellixTopHost* host) : m_host(host) {}

    // Creates the dialog with the styles of a top window, posts the owner's
    // disable (taken when the message loop runs) and activates it.
    HRESULT CreateTop(HWND owner, bool border, bool inputhook);
    HWND GetOwner() const { return m_owner; }
    bool IsOpen() const { return m_open; }
    bool IsInputHook() const { return m_inputhook; }
    int GetSizingEdge() const { return m_sizingEdge; }

    // The close protocol; nothing once the window is no longer open.
    void Close(bool force);
    void Activate();
    void Hide();
    // Every engine timer tick: a floating window follows its owner.
    void OnTimerTick();
    // Keys to the item tree, then the dialog's own keyboard handling; true
    // when the loop must not dispatch the message.
    bool PreTranslate(MSG* msg);

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    bool OnEraseBackground(HDC dc);
    SIZE FrameSize() const;
    void OnWindowPosChanging(WINDOWPOS* pos);
    void OnSize(WPARAM kind, LPARAM size);

    IQuellixTopHost* m_host;
    HWND m_owner = nullptr;
    bool m_open = false;
    bool m_inputhook = false;
    int m_sizingEdge = 0;
    bool m_ownSizing = false;
    bool m_minimized = false;
};

// The sizing parts of a top window's style from its layout: a maximize box
// when it can be resized and has no maximum, a sizing border when it can be
// resized and its minimum and maximum differ; the frame is refreshed when the
// style changed (true).
bool YxQuellixUpdateSizingStyle(HWND window, bool resizable, SIZE minimum, SIZE maximum);

// The window's icons from an image group (a picture of one, as `ui.GetImage`
// gives it): the big icon is the group's image of bigId (empty or null:
// "standart"), the small one of smallId (empty or null: "small"); both are
// sent with WM_SETICON. The images are handed out (references) for the
// window to keep as long as it shows them; null group: nothing is sent.
struct IYxQuellixWinImage;
HRESULT YxQuellixSetWindowIcons(HWND window, IUnknown* group, const char* bigId, const char* smallId,
                                IYxQuellixWinImage** big, IYxQuellixWinImage** small);
