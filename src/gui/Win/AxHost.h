// Our own in-place host of ActiveX controls, under the window class
// "AtlAxWin140": it creates a control from a class id in braces or a ProgID,
// or attaches one made elsewhere, gives it a client and in-place site in its
// window, answers the ambient properties (among them the download control
// that keeps scripts, ActiveX controls and Java out of hosted documents),
// sizes it with the window and closes it when the window goes.
#pragma once

#include "Win/Wnd.h"

#include "YxGenI/SmartPtr.h"

#include <ole2.h>
#include <oleidl.h>

// The ambient download control of hosted documents.
#define YX_QUI_DISPID_AMBIENT_DLCONTROL (-5512)
#define YX_QUI_DLCTL_NO_SCRIPTS 0x00000080
#define YX_QUI_DLCTL_NO_JAVA 0x00000100
#define YX_QUI_DLCTL_NO_RUNACTIVEXCTLS 0x00000200
#define YX_QUI_DLCTL_NO_DLACTIVEXCTLS 0x00000400
#define YX_QUI_DLCTL_NO_FRAMEDOWNLOAD 0x00001000
#define YX_QUI_DLCTL_NO_BEHAVIORS 0x00008000
#define YX_QUI_DLCTL_NO_CLIENTPULL 0x20000000
#define YX_QUI_DLCTL_SILENT 0x40000000
#define YX_QUI_AX_DLCONTROL                                                                                          \
    (YX_QUI_DLCTL_NO_SCRIPTS | YX_QUI_DLCTL_NO_JAVA | YX_QUI_DLCTL_NO_RUNACTIVEXCTLS | YX_QUI_DLCTL_NO_DLACTIVEXCTLS | \
     YX_QUI_DLCTL_NO_FRAMEDOWNLOAD | YX_QUI_DLCTL_NO_BEHAVIORS | YX_QUI_DLCTL_NO_CLIENTPULL | YX_QUI_DLCTL_SILENT)

class CGuiAxSite;

class CGuiAxHostWindow : public YxWnd
{
public:
    CGuiAxHostWindow();
    ~CGuiAxHostWindow() override;

    // The host window (class "AtlAxWin140").
    HRESULT CreateHost(HWND parent, DWORD style, DWORD exStyle);
    // The control of the type text: "{clsid}" or a ProgID. An unknown one
    // gives the failure of its lookup and leaves the host empty.
    HRESULT CreateControlEx(const wchar_t* type);
    // A control made elsewhere, sited and activated in the window.
    HRESULT AttachControl(IUnknown* control);
    // The control's interface; E_NOINTERFACE without a control.
    HRESULT QueryControl(REFIID riid, void** out);
    // Closes and lets the control go (the window stays).
    void ReleaseControl();
    bool HasControl() const;

    // The host of a window of this class, or null.
    static CGuiAxHostWindow* FromHwnd(HWND hwnd);

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    CGuiAxSite* m_site;  // one reference
};
