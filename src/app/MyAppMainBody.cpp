#include "MyAppMainBody.h"

#include "CommonApp/GaStat.h"
#include "MainApp.h"
#include "Quellix.h"
#include "YxGenI/HeapWipe.h"
#include "YxGenI/ModuleRes.h"
#include "YxGenI/Processes.h"
#include "YxGenI/SysInfo.h"
#include "YxGenI/Thread.h"

#include <new>

namespace {

// Only when the version block cannot name the product.
const wchar_t kFallbackProductName[] = L"Tavrel";
// Only when the string table lacks its entry.
const wchar_t kFallbackStartError[] =
    L"Unable to execute application. %sThe error code is 0x%08X, in case you need it.";
const wchar_t kFallbackCloseApp[] = L"Please, close the application";

// A string-table entry in the UI language, else in English.
YxStrW LoadUiString(UINT id, const wchar_t* fallback)
{
    HMODULE self = ::GetModuleHandleW(nullptr);
    HRESULT hr = S_OK;
    YxStrW text = YxLoadResString(self, id, YxAppGetUiLanguage(), &hr);
    if (FAILED(hr) || !text.GetLength())
    {
        hr = S_OK;
        text = YxLoadResString(self, id, 1033, &hr);
    }
    if (FAILED(hr) || !text.GetLength())
        text.AssignPart(fallback);
    return text;
}

HRESULT g_heapWipeResult = S_OK;

// The statistics sender's thread wipes every block it frees while it sends:
// the hits' texts do not stay behind in freed memory.
class StatisticsSendScope final : public CGoogleAnalyticsStat::CB
{
public:
    explicit StatisticsSendScope(CMainAppImpl& app) : m_app(app) {}
    void OnGaStatSend(bool before) override { (void)m_app.SecureFreeScope(before); }

private:
    CMainAppImpl& m_app;
};

}  // namespace

HRESULT YxAppHeapWipeResult() { return g_heapWipeResult; }
void YxAppNoteHeapWipeResult(HRESULT hr) { g_heapWipeResult = FAILED(hr) ? hr : S_OK; }

HRESULT YxAppGetProductName(YxStrW& out)
{
    YxVerInfo ver;
    const wchar_t* name = nullptr;
    HRESULT hr = ver.LoadFromModule(::GetModuleHandleW(nullptr));
    if (SUCCEEDED(hr))
        hr = ver.GetString(&name, L"ProductName", YxAppGetUiLanguage(), 1033);
    if (FAILED(hr) || !name || !*name)
        name = kFallbackProductName;
    HRESULT r = out.AssignPart(name);
    return FAILED(r) ? r : hr;
}

HRESULT YxAppStartErrorText(HRESULT hr, YxStrW& caption, YxStrW& text)
{
    YxAppGetProductName(caption);
    YxStrW message;
    YxHresToText(hr, message, YxAppGetUiLanguage(), false, &YxGetHresMessage, nullptr);
    // The message ends the sentence; the entry's next sentence follows it.
    if (message.GetLength())
        message.AssignPart(L"\n", YX_SZ, YX_STROP_ADD);
    YxStrW format = LoadUiString(YX_IDS_START_ERROR, kFallbackStartError);
    HRESULT r = S_OK;
    text.FormatHr(r, format.GetBuffer(), message.GetBuffer() ? message.GetBuffer() : L"", static_cast<unsigned>(hr));
    return r;
}

void ShowStartError(HWND owner, HRESULT hr)
{
    YxStrW caption, text;
    YxAppStartErrorText(hr, caption, text);
    ::MessageBoxW(owner, text.GetBuffer() ? text.GetBuffer() : L"", caption.GetBuffer(), MB_ICONERROR);
}

HRESULT CloseRunningInstances()
{
    for (;;)
    {
        HWND found = ::FindWindowW(YX_APP_SYSWND_CLASS, nullptr);
        if (!found)
            return S_OK;
        DWORD pid = 0;
        ::GetWindowThreadProcessId(found, &pid);
        if (pid)
        {
            YxArrDataT<HWND> windows;
            YxEnumWindows(windows, pid, (DWORD)-1);
            for (UINT i = 0; i < windows.GetCount(); ++i)
                ::PostMessageW(*windows.GetAt(i), WM_CLOSE, 0, 0);
        }
        YxHndT process(pid ? ::OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr);
        if (!process.IsSet())
        {
            // Nothing to wait on (another user's process, or it is gone): a
            // window that stays would make this loop spin, so the round
            // pauses as long as a wait would have.
            if (::FindWindowW(YX_APP_SYSWND_CLASS, nullptr) == found)
                ::Sleep(YX_APP_CLOSE_WAIT_MS);
            else
                continue;
        }
        else if (::WaitForSingleObject(process, YX_APP_CLOSE_WAIT_MS) != WAIT_TIMEOUT)
            continue;
        YxStrW caption;
        YxAppGetProductName(caption);
        YxStrW text = LoadUiString(YX_IDS_CLOSE_APP, kFallbackCloseApp);
        if (::MessageBoxW(nullptr, text.GetBuffer(), caption.GetBuffer(), MB_ICONWARNING | MB_RETRYCANCEL) == IDCANCEL)
            return (HRESULT)0x800704C7;
    }
}

HRESULT CMyAppMainBody::Exit() { return CloseRunningInstances(); }

void CMyAppMainBody::ReportError(HWND owner, HRESULT hr) { ShowStartError(owner, hr); }

HRESULT CMyAppMainBody::Run(const wchar_t* cmdLine)
{
    // The script binding's and the GUI engine's modules live exactly as long
    // as the application object.
    HRESULT hr = YxLuaModuleInit(true);
    if (FAILED(hr))
        return hr;
    hr = YxQuellixModuleInit(::GetModuleHandleW(nullptr), true);
    if (FAILED(hr))
    {
        YxLuaModuleInit(false);
        return hr;
    }
    YX_OS_INFO os = {};
    hr = YxGetOsInfo(&os, YX_OSINFO_VERSION);
    if (SUCCEEDED(hr) && os.version > 0x020600FFu)
    {
        // Without the hook only the framework's own frees wipe: the program
        // runs, with less protection of freed secrets. The log is not open
        // yet; the application object writes the warning once it is.
        hr = g_yxHeapWipe.Install();
        YxAppNoteHeapWipeResult(hr);
    }

    alignas(CMainAppObjT<CMainAppImpl>) unsigned char storage[sizeof(CMainAppObjT<CMainAppImpl>)];
    memset(storage, 0, sizeof(storage));
    auto* app = new (storage) CMainAppObjT<CMainAppImpl>();
    {
        // The usage statistics and the update check over the application's
        // HTTP session; services given to the body take their place.
        StatisticsSendScope sendScope(*app);
        CAppGaStatistics stats(app->GetHttpSession(), &sendScope);
        CRedirectorDownloader upd(app->GetHttpSession(), app);
        AppServices services = {&stats, &upd, nullptr, nullptr};
        if (m_services.statistics)
            services.statistics = m_services.statistics;
        if (m_services.updateCheck)
            services.updateCheck = m_services.updateCheck;
        services.settings = m_services.settings;
        services.createEngine = m_services.createEngine;
        app->SetServices(services);
        hr = app->Run(cmdLine);
    }
    app->~CMainAppObjT<CMainAppImpl>();

    g_yxHeapWipe.Uninstall();
    YxQuellixModuleInit(::GetModuleHandleW(nullptr), false);
    YxLuaModuleInit(false);
    return hr;
}
