// The application base CMainAppBaseImpl: the run sequence from the version
// block to the main loop and back, the single-instance rule with the hidden
// system window and its 100 ms timer, the task pool with its main-thread
// calls, and the hot-key list. The application object derives from it.
#pragma once

#include "AppCompMdl.h"
#include "AppServices.h"
#include "SecuredValues.h"
#include "SettingsStorage.h"
#include "UpdateCheck.h"
#include "YxGenI/AsyncTask.h"
#include "YxGenI/Disp.h"
#include "YxGenI/InetHttp.h"
#include "YxGenI/Prm.h"
#include "YxGenI/Thread.h"
#include "YxGenI/ThrAsync.h"
#include "YxQuellix.h"

#include <utility>

// The hidden window's class: a second start finds the first instance by it.
#define YX_APP_SYSWND_CLASS L"DFCD9DE1A05F4AA69E53281127D5B7EC"
// Posted to the first instance by a second start.
#define YX_APP_WM_SECOND_START (WM_USER + 100)
// The init result of a second start.
#define YX_APP_S_SECOND_START ((HRESULT)0x000700B7)
// A task that was aborted (a success).
#define YX_APP_S_TASK_ABORTED ((HRESULT)0x000704C7)
// A second task while one runs.
#define YX_APP_E_BUSY ((HRESULT)0x800700AA)
// Another id of this program holds the combination.
#define YX_APP_E_HOTKEY_IN_USE ((HRESULT)0x800700B7)

// How long the shutdown waits for the update check and for the pool's
// workers after asking them to stop.
#define YX_APP_STOP_WAIT_MS 10000u

class CMainAppBaseImpl : public CYxDispImpl,
                         public IYxQuellixEngineCb,
                         public CSysSettingsHost,
                         public IAppRemoteCfgSink
{
    YX_DISP_CLASS(CMainAppBaseImpl)

public:
    struct HotKeyE
    {
        uint32_t id;
        uint8_t modifiers;
        uint8_t key;
    };
    class ThreadPool;
    class CSysWnd;
    class TaskBase;

    CMainAppBaseImpl();
    virtual ~CMainAppBaseImpl();
    CMainAppBaseImpl(const CMainAppBaseImpl&) = delete;
    CMainAppBaseImpl& operator=(const CMainAppBaseImpl&) = delete;

    // The object while it exists (the process has one).
    static CMainAppBaseImpl* GetInstance();

    // The parts that join later; call before Run. Null members keep the
    // stand-ins.
    void SetServices(const AppServices& services);

    // The run sequence; returns when the user interface has ended and the
    // shutdown is done.
    HRESULT Run(const wchar_t* cmdLine);

    // --- virtual operations ---
    virtual HRESULT Init(const wchar_t* cmdLine, YxP<IYxPrm>& cmdLinePrms);
    virtual HRESULT Uninit();
    virtual void OnPowerChange(bool resumed);
    virtual void OnTimer(uint32_t intervalMs, uint32_t elapsedMs);
    virtual void OnSecondStart();
    virtual void OnHotKey(uint32_t id);
    virtual HRESULT OnPoolThreadBegin();
    virtual void OnPoolThreadEnd();

    // --- IYxQuellixEngineCb ---
    HRESULT STDMETHODCALLTYPE TrackScreen(const char* path) override;
    HRESULT STDMETHODCALLTYPE TrackScreenPage(const char* path) override;
    HRESULT STDMETHODCALLTYPE TrackClick(const char* path) override;
    HRESULT STDMETHODCALLTYPE CreateObject(const wchar_t* type, IUnknown* outer, REFIID riid, void** out,
                                           uint32_t reserved) override;
    HRESULT STDMETHODCALLTYPE ProtectData(IUnknown* context, eQuellixEngine_SecureDataLevel level, bool unprotect,
                                          const BYTE* data, uint32_t count, CYxCryptDataBlob* out) override;
    IUnknown* STDMETHODCALLTYPE GetSecureCtx(IUnknown* item) override;
    HRESULT STDMETHODCALLTYPE SecureFreeScope(bool enter) override;
    HRESULT STDMETHODCALLTYPE SecureFreeRegister(void* block, YxWiperFn wiper) override;

    // --- task pool and main-thread calls (main thread unless said) ---
    HRESULT RunTask(IYxAsyncTask* task, bool waitInMainLoop);
    HRESULT AbortCurTask();
    // The member RedirectorDownloaderWaitForFinish: a task that waits for the
    // running update check while the main loop runs; an abort of the task
    // stops the check (S_ABORTED), another running task gives E_BUSY.
    HRESULT RedirectorDownloaderWaitForFinish();
    // The pool (true) or the GUI engine's main-thread queue (false), with a
    // reference; null when there is none.
    IYxThrAsync* GetAsyncQueue(bool pool) override;
    // IAppRemoteCfgSink: the product version and, on the main thread, the
    // update check's new information (ExtPrms and IsNewVersionAvailable).
    void GetProductVersion(uint16_t version[3]) override;
    HRESULT OnProductCfg(IYxPrm* extPrms) override;
    // Any thread: run on the main thread. After the main loop has ended they
    // fail at once with E_ABORT.
    HRESULT GetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level, const BYTE* data,
                                uint32_t count, YX_VAL* out);
    HRESULT SetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level, YX_VAL* value, YxBsob* out);
    bool IsMainLoopEnded() const { return m_mainLoopEnded != 0; }
    DWORD GetMainThreadId() const { return m_mainThreadId; }

    // --- hot keys (main thread) ---
    HRESULT RegisterHotKey(uint32_t id, uint8_t modifiers, uint8_t key);
    HRESULT UnregisterHotKeys();
    // A copy of the list, in registration order.
    HRESULT GetHotKeys(YxArrDataT<HotKeyE>& out) const;
    // The script member HotKeyApplierCreate: a new applier.
    HRESULT HotKeyApplierCreate(IYxDisp** out);

    // --- settings, records and secured data (main thread) ---
    // The crypt object of the secured data (made on first use).
    HRESULT GetCrypt(IYxCrypt** out) { return m_secured.GetCrypt(out); }
    CMainAppSecuredData& GetSecuredData() { return m_secured; }
    // A new elevation context (the helper starts on its first use).
    HRESULT ElevCtxCreate(IYxDisp** out);
    // The settings record types of the process (null when they could not be made).
    IYxFbjs* GetRecordTypes() const;
    // A new record of a type by id (the record-type collection's HRESULT for
    // an unknown id).
    HRESULT CreateFobj(uint32_t typeId, IYxFbj** out);
    // CSysSettingsHost: the periodic update check and the log.
    void SetCheckUpdates(bool on) override;
    CYxLog* GetLog() override;
    bool GetCheckUpdates() const { return m_checkUpdates; }
    // The script member AppInited: the first true marks the application
    // inited and records "Run"/"Begin"; S_FALSE for anything after it.
    HRESULT SetAppInited(bool inited);
    bool IsAppInited() const { return m_appInited; }
    IAppStatistics* GetStatistics() const { return m_services.statistics; }
    IYxPrm* GetCmdLinePrms() const { return m_cmdLinePrms; }

    // --- script members ---
    HRESULT _DispFunc_AbortCurTask(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_AppInited(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_CmdLinePrms(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_CollectProgramWorkData(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_CreateArr(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_CreateFobj(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_CreatePrms(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ElevCtxCreate(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ExtPrms(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_GetFocusWnd(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_GetInstalledAppInfo(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_HotKeyApplierCreate(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_Info(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_LogOffUser(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ProgramWorkDataFolder(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_RedirectorDownloaderWaitForFinish(uint32_t count, YX_VAL* values, YX_VALOP op,
                                                        YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_RmtCfgFld_GetLoc(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_SetFocusWnd(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ZeroBin(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);

    HWND GetSysWindow() const;
    IYxQuellixEngine* GetEngine() const { return m_engine; }
    IYxPrm* GetInfo() const { return m_info; }
    IYxPropStg* GetResourceStorage() const { return m_resStg; }
    // The one WinHTTP session of every request of the application.
    CInetExHttp& GetHttpSession() { return m_http; }

    // The whole run's trace lines go through here: component "App".
    static void Trace(uint32_t level, const wchar_t* format, ...);

protected:
    // The steps of Run; the application object may add to them.
    virtual HRESULT InitApp(const wchar_t* cmdLine);
    // Runs the root layout through the engine; returns when it has ended.
    virtual HRESULT RunRootLayout();

    AppServices m_services;

private:
    HRESULT LoadProductInfo();
    HRESULT OpenHttpSession(const YxStrA& device);
    void Shutdown(HRESULT& result);
    HRESULT WaitForTaskInMainLoop(IYxAsyncTask* task);

    CMainAppSecuredData m_secured;
    CAppComponents m_components;
    ThreadPool* m_pool;  // on the heap: a worker that never ends keeps it
    YxP<IYxAsyncTask> m_curTask;
    YxArrDataT<HotKeyE> m_hotKeys;
    YxP<IYxQuellixEngine> m_engine;
    CInetExHttp m_http;
    DWORD m_mainThreadId;
    CSysWnd* m_sysWnd;
    bool m_appInited;
    YxP<IYxPrm> m_info;
    YxP<IYxPrm> m_extPrms;
    YxP<IYxPrm> m_cmdLinePrms;
    YxP<IYxPropStg> m_resStg;
    bool m_checkUpdates;
    uint32_t m_isNewVersionAvailable;
    uint32_t m_newVersionCountdown;
    uint16_t m_version[4];
    YxStrW m_productName;
    volatile LONG m_mainLoopEnded;

    friend class CSysWnd;
    friend class ThreadPool;
};

// Test seam: the module whose version block describes the product (null:
// the executable).
void YxAppSetVersionModule(HMODULE module);
// The product information of a module's version block (the Info bag) and
// the product version's four words; names in the language, else in 1033.
HRESULT YxAppReadProductInfo(HMODULE module, UINT language, YxP<IYxPrm>& info, uint16_t version[4]);
// The stored remote configuration's JSON text read into a bag; S_FALSE and
// no bag for no bytes.
HRESULT YxAppParseStoredRemoteCfg(const BYTE* data, UINT size, YxP<IYxPrm>& out);

// RmtCfgFld_GetLoc for a language code ("ru"): the field at the dotted path
// followed by "-" and the code when it exists, else the field itself; the
// first "{SiteLang}" of a text becomes the text at
// Prms.LocaleToSiteLang.<code> (empty when it is missing).
HRESULT YxAppRmtCfgFieldGetLoc(IYxDisp* rmtCfg, const char* fieldPath, const char* langCode, YX_VAL* out);

// The uninstall keys GetInstalledAppInfo looks in, in order (tests move them).
struct APP_UNINSTALL_ROOT
{
    HKEY root;
    const wchar_t* path;
    REGSAM extra;
};
// Null restores the system's three.
void YxAppSetUninstallRoots(const APP_UNINSTALL_ROOT* roots, uint32_t count);
// GetInstalledAppInfo over an array of {Id, RunCmd} objects: the bag {Id,
// RunCmd} of the element whose uninstall key answers, S_FALSE for none.
HRESULT YxAppGetInstalledAppInfo(IYxArr* apps, YxP<IYxPrm>& out);

// The base of the application's tasks on the pool.
class CMainAppBaseImpl::TaskBase : public IYxAsyncTask
{
public:
    TaskBase() : m_refs(1), m_flags(0), m_result(S_OK) {}

    STDMETHODIMP QueryInterface(REFIID, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    bool STDMETHODCALLTYPE IsDone() override { return (m_flags & kDone) != 0; }
    bool STDMETHODCALLTYPE IsAbortRequested() override { return (m_flags & kAbort) != 0; }
    HRESULT STDMETHODCALLTYPE Run() override;
    HRESULT STDMETHODCALLTYPE GetResult() override { return m_result; }
    HRESULT STDMETHODCALLTYPE Abort() override;
    virtual ~TaskBase() {}
    // The task's body.
    virtual HRESULT DoTask() = 0;

private:
    static constexpr LONG kAbort = 1;
    static constexpr LONG kDone = 2;
    volatile LONG m_refs;
    volatile LONG m_flags;
    HRESULT m_result;
};

// The base as a stack object: counted, never freed by a release, no query.
template <class T>
class CMainAppObjT final : public T
{
public:
    template <class... A>
    explicit CMainAppObjT(A&&... args) : T(std::forward<A>(args)...)
    {}
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_refs)); }

private:
    volatile LONG m_refs = 1;
};
