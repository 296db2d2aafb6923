// The application base: construction, the run sequence, InitApp, Init, the
// timer's work and the shutdown order.
#include "App.h"

#include "AppMdl.h"
#include "ElevationApi.h"
#include "HotKeyApplier.h"
#include "SysWnd.h"
#include "ThreadPool.h"
#include "YxGenI/ModuleRes.h"
#include "script/LuaScript.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Paths.h"
#include "YxGenI/PropStgAccessor.h"
#include "YxGenI/ResModule.h"
#include "YxGenI/SysInfo.h"

#include <stdarg.h>

namespace {

// Takes the application from its first start step to the end of the process and serves the GUI
// engine as its host in between. Run gathers product data, opens the HTTP session and the
// statistics, then goes through InitApp, Init and the root layout; whichever step ends it, control
// goes through Shutdown. The engine, the update check and the timer call back into the same
// object, which shares the engine pointer, the remote parameters and the new-version flag among
// them. The engine exists only between InitApp and Shutdown, so the callbacks that use it test it
// for null.
CMainAppBaseImpl* volatile g_app = nullptr;
HMODULE g_versionModule = nullptr;

// A null text is stored as an empty string. A missing slot reported with a success code becomes
// E_OUTOFMEMORY, so success means that the value was really stored.
HRESULT PutText(IYxPrm* bag, const char* name, const wchar_t* text)
{
    HRESULT hr = S_OK;
    YX_VAL* v = bag->InsertAt(YX_PRM_POS_BY_NAME, name, &hr);
    if (!v)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    YxStrW copy;
    hr = copy.AssignPart(text ? text : L"");
    if (FAILED(hr))
        return hr;
    return YxValRef(v).SetStrW(copy);
}

HRESULT PutUInt(IYxPrm* bag, const char* name, uint32_t value)
{
    HRESULT hr = S_OK;
    YX_VAL* v = bag->InsertAt(YX_PRM_POS_BY_NAME, name, &hr);
    if (!v)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    return YxValRef(v).SetUInt32(value);
}

}  // namespace

// Must be set before Run, since LoadProductInfo reads it once there; null selects the executable's
// own version block.
void YxAppSetVersionModule(HMODULE module) { g_versionModule = module; }

HRESULT YxAppParseStoredRemoteCfg(const BYTE* data, UINT size, YxP<IYxPrm>& out)
{
    // Released before any check, so out is null on S_FALSE and on every failure, and a caller
    // cannot go on with an older configuration.
    out.Release();
    if (!data || !size)
        return S_FALSE;
    YxP<IYxPrm> bag;
    HRESULT hr = bag.CreatePrm();
    if (FAILED(hr))
        return hr;
    YxStrPieceA text(reinterpret_cast<const char*>(data), size);
    hr = YxOptsParse(bag, text, &YxOptsStyleJson, nullptr);
    if (FAILED(hr))
        return hr;
    // The bag is handed over only after the whole text parsed; a partly filled one is dropped with
    // the local pointer.
    out = static_cast<YxP<IYxPrm>&&>(bag);
    return S_OK;
}

// --- construction ------------------------------------------------------------------

CMainAppBaseImpl::CMainAppBaseImpl()
    : m_services(YxAppDefaultServices()), m_pool(new ThreadPool(*this)), m_mainThreadId(::GetCurrentThreadId()),
      m_sysWnd(new CSysWnd(*this)), m_appInited(false), m_checkUpdates(true), m_isNewVersionAvailable(0),
      m_newVersionCountdown(10000), m_version{0, 0, 0, 0}, m_mainLoopEnded(0)
{
    // Set last, when the pool and the system window exist, so GetInstance does not give out an
    // object whose initializers are still running.
    g_app = this;
}

CMainAppBaseImpl::~CMainAppBaseImpl()
{
    // Cleared first, so that GetInstance gives null while the members below are being torn down.
    g_app = nullptr;
    m_cmdLinePrms.Release();
    m_extPrms.Release();
    m_info.Release();
    delete m_sysWnd;
    m_sysWnd = nullptr;
    m_resStg.Release();
    m_engine.Release();
    m_hotKeys.SetCount(0);
    m_curTask.Release();
    // A pool whose worker never ended stays: that worker still uses it, and
    // the process's end takes both.
    if (m_pool && m_pool->Stop(YX_APP_STOP_WAIT_MS))
        delete m_pool;
    m_pool = nullptr;
}

CMainAppBaseImpl* CMainAppBaseImpl::GetInstance() { return g_app; }

// A null entry selects the default service, not the one set before, so each call defines the whole
// set. The pointers are used without a null test elsewhere, which this fallback makes possible.
void CMainAppBaseImpl::SetServices(const AppServices& services)
{
    const AppServices defaults = YxAppDefaultServices();
    m_services.statistics = services.statistics ? services.statistics : defaults.statistics;
    m_services.updateCheck = services.updateCheck ? services.updateCheck : defaults.updateCheck;
    m_services.settings = services.settings ? services.settings : defaults.settings;
    m_services.createEngine = services.createEngine ? services.createEngine : defaults.createEngine;
}

HWND CMainAppBaseImpl::GetSysWindow() const { return m_sysWnd ? m_sysWnd->Get() : nullptr; }

// Formats only when a sink is set; a text that cannot be formatted is dropped without a word, so
// tracing cannot change the caller's result.
void CMainAppBaseImpl::Trace(uint32_t level, const wchar_t* format, ...)
{
    YxP<IYxLog> sink;
    if (!YxGetTraceSink(sink))
        return;
    YxStrW text;
    va_list args;
    va_start(args, format);
    HRESULT hr = text.FormatV(format, args);
    va_end(args);
    if (SUCCEEDED(hr))
        sink->Write(level, L"App", text.GetBuffer());
}

// --- the run sequence -----------------------------------------------------------------

HRESULT YxAppReadProductInfo(HMODULE module, UINT language, YxP<IYxPrm>& info, uint16_t version[4])
{
    // info stays null unless every step succeeds. version is filled earlier, so after a late
    // failure it may already hold the new numbers.
    info.Release();
    YxVerInfo ver;
    HRESULT hr = ver.LoadFromModule(module);
    if (FAILED(hr))
        return hr;
    const wchar_t* fullName = nullptr;
    const wchar_t* internalName = nullptr;
    const wchar_t* copyright = nullptr;
    const VS_FIXEDFILEINFO* fixed = nullptr;
    hr = ver.GetString(&fullName, L"ProductName", language, 1033);
    if (SUCCEEDED(hr))
        hr = ver.GetString(&internalName, L"InternalName", language, 1033);
    if (SUCCEEDED(hr))
        hr = ver.GetString(&copyright, L"LegalCopyright", language, 1033);
    if (SUCCEEDED(hr))
        hr = ver.GetFixedInfo(&fixed);
    if (FAILED(hr))
        return hr;
    // Each 32-bit half holds two parts, the high word first: MS 0x00020005 and LS 0x0001000A give
    // 2, 5, 1, 10.
    version[0] = HIWORD(fixed->dwProductVersionMS);
    version[1] = LOWORD(fixed->dwProductVersionMS);
    version[2] = HIWORD(fixed->dwProductVersionLS);
    version[3] = LOWORD(fixed->dwProductVersionLS);

    YxP<IYxPrm> bag;
    hr = bag.CreatePrm();
    // The bag's names differ from those of the version block: FullProductName takes the
    // ProductName string, and ProductName takes InternalName.
    if (SUCCEEDED(hr))
        hr = PutText(bag, "FullProductName", fullName);
    if (SUCCEEDED(hr))
        hr = PutText(bag, "ProductName", internalName);
    if (SUCCEEDED(hr))
        hr = PutText(bag, "Copyright", copyright);
    // The order must match version[]: the name at index i labels the part at index i.
    static const char* const kVersionNames[] = {"VerMaj", "VerMin", "VerSubMin", "VerBuild"};
    for (int i = 0; i < 4 && SUCCEEDED(hr); ++i)
        hr = PutUInt(bag, kVersionNames[i], version[i]);
    if (SUCCEEDED(hr))
    {
        YxStrW path = YxGetModuleFileName(nullptr, &hr);
        YxStrW dir;
        if (SUCCEEDED(hr))
            dir = YxPathGetDirectory(path.GetBuffer());
        if (SUCCEEDED(hr))
            hr = PutText(bag, "ProductDir", dir.GetBuffer());
    }
    if (FAILED(hr))
        return hr;
    info = static_cast<YxP<IYxPrm>&&>(bag);
    return S_OK;
}

HRESULT CMainAppBaseImpl::LoadProductInfo()
{
    HMODULE module = g_versionModule ? g_versionModule : ::GetModuleHandleW(nullptr);
    HRESULT hr = YxAppReadProductInfo(module, YxAppGetUiLanguage(), m_info, m_version);
    if (FAILED(hr))
        return hr;
    // The statistics are started with this name, so Run must load the product information before
    // it calls their Init.
    return m_productName.AssignPart(m_info.GetPrmValRef("FullProductName").GetSzW(L""));
}

HRESULT CMainAppBaseImpl::OpenHttpSession(const YxStrA& device)
{
    HRESULT hr = m_http.Open(nullptr, device.GetBuffer());
    static const DWORD kTimeouts[] = {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT,
                                      WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                                      WINHTTP_OPTION_SEND_TIMEOUT};
    // Each timeout is 30000 ms. The test at the top of the loop also covers a failed Open, so no
    // option is set on a session that did not open, and the first failure is the one returned.
    for (DWORD option : kTimeouts)
    {
        if (FAILED(hr))
            break;
        hr = m_http.SetOption(option, YxSmallBuf(30000));
    }
    return hr;
}

HRESULT CMainAppBaseImpl::Run(const wchar_t* cmdLine)
{
    HRESULT result = S_OK;
    CYxTraceHRES trace(&result, L"App", L"Run", YX_TRACE_FAILURE | YX_TRACE_SUCCESS);

    // The system's and the device's descriptions; a machine that does not
    // describe its device leaves the text empty.
    YX_OS_INFO os = {};
    (void)YxGetOsInfo(&os, YX_OSINFO_VERSION);
    // Kept apart from result: a failure here only leaves the device text empty and does not end
    // the run.
    HRESULT biosHr = S_OK;
    YxStrW bios = YxGetBiosDescription(&biosHr);
    YxStrA device;
    if (SUCCEEDED(biosHr) && bios.GetLength())
        device.AssignW(bios.GetBuffer());

    result = LoadProductInfo();
    if (FAILED(result))
    {
        Trace(YX_LOG_ERROR, L"Version block: 0x%08X", result);
        // Each early return calls Shutdown itself; a new exit from Run must do the same, or the
        // main-loop flag stays unset and the services are not stopped.
        Shutdown(result);
        return result;
    }
    result = OpenHttpSession(device);
    if (FAILED(result))
    {
        Trace(YX_LOG_ERROR, L"HTTP session: 0x%08X", result);
        Shutdown(result);
        return result;
    }
    result = m_services.statistics->Init(m_productName.GetBuffer(), m_version, YxAppGetUiLanguage());
    if (FAILED(result))
    {
        Shutdown(result);
        return result;
    }

    result = InitApp(cmdLine);
    // Compared with S_OK and not tested by SUCCEEDED, because a second start comes back as a
    // success code. It must skip Init and the layout, yet stay in result as the exit code.
    if (result == S_OK)
    {
        HRESULT hr = Init(cmdLine, m_cmdLinePrms);
        // Started even when Init failed, but Init's failure wins as the result. Any answer other
        // than S_OK, a success code included, skips the root layout and becomes the run's result.
        HRESULT update = m_services.updateCheck->Start();
        if (FAILED(hr))
            result = hr;
        else if (update != S_OK)
            result = update;
        else
            result = RunRootLayout();
    }
    Shutdown(result);
    return result;
}

HRESULT CMainAppBaseImpl::RunRootLayout()
{
    YxP<IYxLuaScript> script;
    HRESULT hr = YxLuaScriptCreate(script.GetAddressOf());
    if (FAILED(hr))
    {
        Trace(YX_LOG_ERROR, L"Script engine: 0x%08X", hr);
        return hr;
    }
    Trace(YX_LOG_INFO, L"Root layout begin");
    // Blocks until the root script's main loop ends; the timer, the second-start notice and the
    // host callbacks do their work during this call.
    hr = m_engine->Run(m_resStg, L"#Data\\Root.xml", script);
    // The engine's close checks that it holds the script engine alone.
    script.Release();
    // Set as soon as the loop is over. Shutdown sets it again for the runs that never got here.
    InterlockedExchange(&m_mainLoopEnded, 1);
    Trace(YX_LOG_INFO, L"Root layout end: 0x%08X", hr);
    return hr;
}

// The order matters: first the sources of work (update check, pool), then the engine, then the
// statistics, and the component modules last. result is a reference because a failing Uninit may
// replace it.
void CMainAppBaseImpl::Shutdown(HRESULT& result)
{
    // Whatever ended the run, no main-thread call may wait from here on.
    InterlockedExchange(&m_mainLoopEnded, 1);
    // Keeps the code the run ended with for the last trace line, while labelA is formatted again
    // after Uninit. Ten characters and the terminator fit into the 16.
    wchar_t label[16];
    wsprintfW(label, L"0x%08X", static_cast<unsigned>(result));
    char labelA[16];
    wsprintfA(labelA, "0x%08X", static_cast<unsigned>(result));

    // A run that never reached SetAppInited has sent no Begin event yet, so it goes out here with
    // the code that ended the run; such a run gets no End event.
    if (!m_appInited)
        m_services.statistics->Event("Run", "Begin", labelA);

    Trace(YX_LOG_INFO, L"Shutdown: update check");
    // The check reports through OnProductCfg, which uses m_engine, so it is told to stop and
    // waited for before the engine is closed.
    m_services.updateCheck->Abort();
    if (!m_services.updateCheck->Wait(YX_APP_STOP_WAIT_MS))
        Trace(YX_LOG_WARNING, L"Shutdown: the update check did not end within %u ms", YX_APP_STOP_WAIT_MS);

    Trace(YX_LOG_INFO, L"Shutdown: task pool");
    // Asks the running task to stop first, so that the pool's wait below need not last for the
    // task's full work.
    if (m_curTask)
        m_curTask->Abort();
    if (m_pool && !m_pool->Stop(YX_APP_STOP_WAIT_MS))
    {
        Trace(YX_LOG_WARNING, L"Shutdown: a task did not end within %u ms", YX_APP_STOP_WAIT_MS);
        m_pool = nullptr;  // left to the worker that still uses it
    }

    // Null when InitApp ended before the engine was created, as in a second start. Close comes
    // before Uninit and the release after it, so the pointer is still valid during Uninit.
    if (m_engine)
    {
        Trace(YX_LOG_INFO, L"Shutdown: GUI engine close");
        m_engine->Close();
    }
    Trace(YX_LOG_INFO, L"Shutdown: uninit");
    // A failing Uninit replaces a success; a success code of the run (the
    // second start's) stays the process's exit code.
    HRESULT hr = Uninit();
    if (SUCCEEDED(result) && FAILED(hr))
        result = hr;
    Trace(YX_LOG_INFO, L"Shutdown: GUI engine release");
    m_engine.Release();

    Trace(YX_LOG_INFO, L"Shutdown: statistics");
    wsprintfA(labelA, "0x%08X", static_cast<unsigned>(result));
    if (m_appInited)
        m_services.statistics->Event("Run", "End", labelA);
    m_services.statistics->End();
    // Must follow the engine's release: the engine obtains objects of these modules through
    // CreateObject and may hold them until then.
    Trace(YX_LOG_INFO, L"Shutdown: component modules");
    (void)m_components.UnloadComponents(true);
    Trace(YX_LOG_INFO, L"Shutdown end: %s", label);
}

HRESULT CMainAppBaseImpl::InitApp(const wchar_t*)
{
    // Comes first because it detects a running instance; a second start then leaves before it
    // reads settings or creates an engine.
    HRESULT hr = m_sysWnd->Create();
    if (hr != S_OK)
    {
        if (hr == YX_APP_S_SECOND_START)
            Trace(YX_LOG_INFO, L"Another instance runs");
        return hr;
    }
    // Every record the scripts and the settings make comes from this collection.
    if (!GetRecordTypes())
    {
        Trace(YX_LOG_ERROR, L"Record types: 0x%08X", E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }

    // The stored remote configuration: a copy that does not parse is dropped,
    // so that one bad copy cannot stop every later start.
    YxBsob stored;
    // A failed read or an empty copy is passed over without a trace; the fallback below then
    // supplies the parameters.
    if (SUCCEEDED(m_services.settings->ReadRemoteCfg(&stored)) && stored.GetSize())
    {
        YxP<IYxPrm> cfg;
        HRESULT r = YxAppParseStoredRemoteCfg(stored.GetData(), stored.GetSize(), cfg);
        if (SUCCEEDED(r))
            r = YxAppEvalRemoteCfg(cfg, m_version, m_extPrms);
        if (FAILED(r))
            Trace(YX_LOG_WARNING, L"Stored remote configuration dropped: 0x%08X", r);
        else if (m_extPrms)
            m_isNewVersionAvailable = m_extPrms.GetPrmValRef("IsNewVersionAvailable").GetUInt32(0);
    }
    // Guarantees a bag after InitApp even when no stored configuration was usable; the flag in it
    // is then normally the constructor's 0.
    if (!m_extPrms)
    {
        hr = m_extPrms.CreatePrm();
        if (SUCCEEDED(hr))
            hr = PutUInt(m_extPrms, "IsNewVersionAvailable", m_isNewVersionAvailable);
        if (FAILED(hr))
            return hr;
    }
    // The base leaves this bag empty and does not look at the command-line text; Run passes the
    // bag on to Init.
    hr = m_cmdLinePrms.CreatePrm();
    if (FAILED(hr))
        return hr;

    hr = m_services.createEngine(m_engine.GetAddressOf());
    // Success without an object is turned into a failure, since the calls below use m_engine
    // without a test.
    if (SUCCEEDED(hr) && !m_engine)
        hr = E_POINTER;
    if (FAILED(hr))
    {
        Trace(YX_LOG_ERROR, L"GUI engine creation: 0x%08X", hr);
        return hr;
    }
    YxP<IYxLog> sink;
    YxGetTraceSink(sink);
    // Prefers the runner's log and takes the current trace sink when no runner is active. Host,
    // application object and state storage must all be set before RunRootLayout calls the engine's
    // Run.
    hr = m_engine->SetHost(CAppMdl::GetLog() ? static_cast<IYxLog*>(CAppMdl::GetLog()) : sink.Get(), this);
    if (SUCCEEDED(hr))
        hr = m_engine->SetAppObject(this);
    if (FAILED(hr))
        return hr;
    // The windows' remembered state: the user's key "UI".
    YxP<IYxPropStg> state;
    hr = OpenSettingsStorage(state.GetAddressOf(), true, "UI", SETTINGS_OPEN_WRITE);
    if (SUCCEEDED(hr))
        hr = m_engine->SetStateStorage(state);
    if (FAILED(hr))
    {
        Trace(YX_LOG_ERROR, L"Window state storage: 0x%08X", hr);
        return hr;
    }

    // The built-in documents in the executable's resources, in the UI language.
    hr = YxResModuleCreate(::GetModuleHandleW(nullptr), 3, m_resStg.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // Optional: a storage that does not offer the interface is used as it is, and InitApp still
    // succeeds.
    YxP<IYxStgLanguage> language;
    if (SUCCEEDED(
            m_resStg->QueryInterface(__uuidof(IYxStgLanguage), reinterpret_cast<void**>(language.GetAddressOf()))))
        language->SetLanguage(YxAppGetUiLanguage());
    return S_OK;
}

HRESULT CMainAppBaseImpl::Init(const wchar_t*, YxP<IYxPrm>&)
{
    bool logEnable = false;
    // The runner has only configured the log, so nothing is written to its file until the setting
    // opens it here. A failure to open costs the log, not the start.
    if (SUCCEEDED(m_services.settings->ReadLogEnable(&logEnable)) && logEnable && CAppMdl::GetLog())
    {
        HRESULT hr = CAppMdl::GetLog()->SetOpen(true);
        if (FAILED(hr))
            Trace(YX_LOG_WARNING, L"Log open: 0x%08X", hr);
    }
    return S_OK;
}

// S_OK makes Shutdown keep the run's own result.
HRESULT CMainAppBaseImpl::Uninit() { return S_OK; }
void CMainAppBaseImpl::OnPowerChange(bool) {}
void CMainAppBaseImpl::OnHotKey(uint32_t) {}
HRESULT CMainAppBaseImpl::OnPoolThreadBegin() { return S_OK; }
void CMainAppBaseImpl::OnPoolThreadEnd() {}

void CMainAppBaseImpl::OnSecondStart()
{
    Trace(YX_LOG_INFO, L"Second start");
    // The null item addresses every top item. A notice that comes before InitApp made the engine,
    // or after Shutdown released it, is only traced.
    if (m_engine)
        m_engine->SendEvent(2, nullptr, nullptr);
}

void CMainAppBaseImpl::OnTimer(uint32_t, uint32_t elapsed)
{
    // The tests need exact multiples: 60000 starts the sender, 600000 also starts the update check
    // and unloads modules, and 30500 does nothing. An elapsed of 0 meets them all.
    if (elapsed % 30000 == 0)
        m_services.statistics->StartSender();
    if (elapsed % 600000 == 0)
        m_services.updateCheck->Start();
    if (elapsed % 1000 == 0 && m_isNewVersionAvailable == 1 && m_checkUpdates)
    {
        // The subtraction is capped, so a rest below 1000 goes to 0 and does not wrap around. From
        // 10000, ten matching ticks reach 0 and the eleventh sends the event; after that 3600
        // ticks pass before the next one is due.
        if (m_newVersionCountdown != 0)
            m_newVersionCountdown -= m_newVersionCountdown >= 1000 ? 1000 : m_newVersionCountdown;
        else
        {
            if (m_engine)
                m_engine->SendEvent(1, nullptr, nullptr);
            // Restarted even when there was no engine to tell, so the next attempt comes only
            // after the long interval.
            m_newVersionCountdown = 3600000;
        }
    }
    // The component modules that may go are unloaded.
    if (elapsed % 600000 == 0)
        (void)m_components.UnloadComponents(false);
}

// --- the host callback -----------------------------------------------------------------

HRESULT CMainAppBaseImpl::TrackScreen(const char* path)
{
    // A shown screen is reported twice, as a screen view and as an event with the path; tab pages
    // come through here too.
    m_services.statistics->ScreenView(path);
    m_services.statistics->Event("ScreenView", path, nullptr);
    return S_OK;
}

HRESULT CMainAppBaseImpl::TrackScreenPage(const char* path) { return TrackScreen(path); }

HRESULT CMainAppBaseImpl::TrackClick(const char* path)
{
    m_services.statistics->Event("ItemClick", path, nullptr);
    return S_OK;
}

HRESULT CMainAppBaseImpl::CreateObject(const wchar_t* type, IUnknown* outer, REFIID riid, void** out, uint32_t)
{
    return m_components.CreateComponentObject(type, outer, riid, out);
}

// --- the update check's sink ------------------------------------------------------------

void CMainAppBaseImpl::GetProductVersion(uint16_t version[3])
{
    for (int i = 0; i < 3; ++i)
        version[i] = m_version[i];
}

HRESULT CMainAppBaseImpl::OnProductCfg(IYxPrm* extPrms)
{
    m_extPrms.Assign(extPrms);
    // Follows the new bag at once; a null bag or a missing value gives 0, which stops the
    // countdown in OnTimer.
    m_isNewVersionAvailable = m_extPrms ? m_extPrms.GetPrmValRef("IsNewVersionAvailable").GetUInt32(0) : 0;
    // Only marks the bound data as changed; the engine runs its update passes later, not inside
    // this call.
    return m_engine ? m_engine->UpdateData(false) : S_OK;
}

HRESULT CMainAppBaseImpl::ProtectData(IUnknown* context, eQuellixEngine_SecureDataLevel level, bool unprotect,
                                      const BYTE* data, uint32_t count, CYxCryptDataBlob* out)
{
    return m_secured.ProtectData(context, static_cast<uint32_t>(level), unprotect, data, count, out);
}

// --- settings, records and secured data -----------------------------------------------

HRESULT CMainAppBaseImpl::ElevCtxCreate(IYxDisp** out) { return CMainAppElevCtxImpl::Create(out); }

IYxFbjs* CMainAppBaseImpl::GetRecordTypes() const { return GetSettingsRecordTypes(); }

HRESULT CMainAppBaseImpl::CreateFobj(uint32_t typeId, IYxFbj** out)
{
    IYxFbjs* types = GetRecordTypes();
    // A null collection is reported as lack of memory, the same reading as in InitApp.
    if (!types)
        return E_OUTOFMEMORY;
    return CreateSettingsRecord(types, typeId, out);
}

// Governs the countdown and its event in OnTimer, not the starts of the check itself. Switching on
// begins again at 10000 even if it was on already; switching off leaves the count where it stands.
void CMainAppBaseImpl::SetCheckUpdates(bool on)
{
    m_checkUpdates = on;
    if (on)
        m_newVersionCountdown = 10000;
}

CYxLog* CMainAppBaseImpl::GetLog() { return CAppMdl::GetLog(); }

HRESULT CMainAppBaseImpl::SetAppInited(bool inited)
{
    // Works once and one way: false or a repeated call gives S_FALSE and sends nothing, so Begin
    // goes out a single time. The flag also decides whether Shutdown sends End.
    if (!inited || m_appInited)
        return S_FALSE;
    m_appInited = true;
    m_services.statistics->Event("Run", "Begin", "0x00000000");
    return S_OK;
}

IUnknown* CMainAppBaseImpl::GetSecureCtx(IUnknown*) { return nullptr; }
HRESULT CMainAppBaseImpl::SecureFreeScope(bool) { return S_OK; }
HRESULT CMainAppBaseImpl::SecureFreeRegister(void*, YxWiperFn) { return YX_S_UNSUPPORTED; }
