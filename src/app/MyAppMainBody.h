// The program's main body: the normal start, the close-instances mode and the
// start-failure message.
#pragma once

#include "AppMdl.h"
#include "CommonApp/AppServices.h"

class CMyAppMainBody : public CApp
{
public:
    CMyAppMainBody() : m_services{nullptr, nullptr, nullptr, nullptr} {}
    // The parts the application object gets (null members: the stand-ins).
    explicit CMyAppMainBody(const AppServices& services) : m_services(services) {}

    HRESULT Init() override { return S_OK; }
    HRESULT Run(const wchar_t* cmdLine) override;
    void Uninit() override {}
    HRESULT Exit() override;
    void ReportError(HWND owner, HRESULT hr) override;
    HRESULT DispatchSrvInit() override { return S_OK; }
    void DispatchSrvUninit() override {}

private:
    AppServices m_services;
};

// The string-table entries of the two message boxes.
#define YX_IDS_START_ERROR 103
#define YX_IDS_CLOSE_APP 104

// How long the close-instances mode waits for an instance per round.
#define YX_APP_CLOSE_WAIT_MS 2000u

// Mode `exit`: asks every running instance to close; S_OK once none is left,
// 0x800704C7 when the user cancels the prompt for one that does not close.
HRESULT CloseRunningInstances();
// The failure of the wipe-on-free hook's installation at the normal start
// (S_OK when it was installed or not needed).
HRESULT YxAppHeapWipeResult();
void YxAppNoteHeapWipeResult(HRESULT hr);
// The start-failure message box.
void ShowStartError(HWND owner, HRESULT hr);
// The texts of that box: the caption and the message.
HRESULT YxAppStartErrorText(HRESULT hr, YxStrW& caption, YxStrW& text);
// The product's name from the version block in the UI language (fallback
// 1033); "Tavrel" when the block cannot give one.
HRESULT YxAppGetProductName(YxStrW& out);
