// The application object over the application base: it owns the typing
// engine, starts it with the program and stops it at the end, relays its
// action results to the statistics and to the user-interface scripts, loads,
// applies and saves the settings records, and adds the scripts' members of
// the application (settings, clipboard history, translation).
#pragma once

#include "CommonApp/App.h"
#include "SettingsRecords.h"
#include "Switcher.h"
#include "Translater.h"

// The values LowLevelHooksTimeout is raised to, and the success code that
// asks the user to sign in again.
#define APP_LLHOOKS_TIMEOUT_MIN 5000u
#define APP_S_RELOGIN_REQUIRED ((HRESULT)0x00070BC9)
// Application event of an action result of the typing engine.
#define APPEVENT_SWITCHER_MSG 101u

class CMainAppImpl : public CMainAppBaseImpl, public CSwitcher::Cb
{
    YX_DISP_CLASS(CMainAppImpl)

public:
    CMainAppImpl();
    ~CMainAppImpl() override;

    // The object while it exists (the process has one).
    static CMainAppImpl* GetApp();

    HRESULT Init(const wchar_t* cmdLine, YxP<IYxPrm>& cmdLinePrms) override;
    HRESULT Uninit() override;
    void OnTimer(uint32_t intervalMs, uint32_t elapsedMs) override;
    void OnHotKey(uint32_t id) override;
    HRESULT STDMETHODCALLTYPE SecureFreeScope(bool enter) override;
    HRESULT STDMETHODCALLTYPE SecureFreeRegister(void* block, YxWiperFn wiper) override;

    // CSwitcher::Cb, on the main thread.
    void OnActionResult(const YxHresInfo& info, const YxStrA& word) override;

    CSwitcher& GetSwitcher() { return m_switcher; }
    // The last step of Init: the typing engine started with the crypt object
    // (hooks, dictionary beside the executable, clipboard thread).
    HRESULT StartTypingEngine();
    bool GetSendWords() const { return m_sendWords; }

    // The member Init's check: LowLevelHooksTimeout raised to 5000 when it is
    // absent or lower (APP_S_RELOGIN_REQUIRED), S_OK when it is high enough.
    static HRESULT CheckLowLevelHooksTimeout();
    // Loads the stored sections named by the filter into the records (other
    // versions into the previous-version object).
    HRESULT LoadSettings(IUnknown* elevCtx, CAppSettings* data, IYxDisp* prevVer, IYxDisp* filter);
    // Applies what the filter names from dataNew to the running program,
    // copies it into data and, when saving, writes it; on a failure the
    // error information's category names the stage and data holds what was
    // applied.
    HRESULT ApplySaveSettings(IUnknown* elevCtx, CAppSettings* data, CAppSettings* dataNew, IYxDisp* filter, bool save,
                              YxHresInfo& info);
    // The body of the member TranslateContent: the task's HRESULT (the web
    // translation client on the task pool, the main loop running meanwhile).
    HRESULT TranslateContent(IUnknown* provider, IUnknown* data);

    HRESULT _DispFunc_ApplyClipItem(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ApplySaveSettings(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ApplyTranslation(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ClipImgItems(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ClipTxtItems(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_GetSecuredDataValue_OLDFMT(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_GetWebBrowserContent(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_Init(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_LoadSettings(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_TranslateContent(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);

private:
    class SwitcherHost;

    HRESULT ApplySwitcherStage(CAppUserSettings* cur, CAppUserSettings* next, const SETTINGS_SECTION_FILTER& filter);
    void Event(const char* category, HRESULT hr);

    SwitcherHost* m_host;
    CSwitcher m_switcher;
    CTranslaterAppHost m_translaterHost;
    bool m_sendWords = false;
};

// The text between the first "<body>" and the last "</body>" (either found
// without regard to case; a missing tag keeps that side), without any CR or LF.
HRESULT YxAppGetWebBrowserContent(const YxStrPieceA& content, YxStrA& out);

// The command line's "cfg": a non-empty text is parsed into a new option set
// (its StatSendWords a boolean) that replaces the text; an empty one stays.
HRESULT YxAppReadCfgOption(IYxPrm* cmdLinePrms);

