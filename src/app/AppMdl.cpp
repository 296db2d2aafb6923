// The module runner.
#include "AppMdl.h"

#include "CommonApp/ElevationApi.h"
#include "ProcessDispatchApi.h"
#include "TraceFolder.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Paths.h"
#include "YxGenI/Prm.h"
#include "YxGenI/ProcessDispatch.h"
#include "YxGenI/RegKey.h"

namespace {

const wchar_t kSettingsLmKey[] = L"Software\\Velmora\\Tavrel\\Settings.LM";
const wchar_t kSettingsKey[] = L"Software\\Velmora\\Tavrel\\Settings";

volatile LONG g_uiLanguage = 1033;
CYxLog* g_log = nullptr;

// The two options the runner knows, declared false before parsing: an
// option given without a value sets them, any other option is kept and
// ignored.
HRESULT ParseCommandLine(const wchar_t* cmdLine, YxP<IYxPrm>& bag)
{
    static const char* const kDeclared[] = {"exit", "dispatchsrv"};
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        HRESULT hr = bag.CreatePrm();
        if (FAILED(hr))
            return hr;
        for (const char* name : kDeclared)
        {
            YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, name, &hr);
            if (!v)
                return FAILED(hr) ? hr : E_OUTOFMEMORY;
            v->ResetToKind(YX_VALKIND_BOOL);
        }
        if (attempt == 1)
            return S_OK;
        hr = YxOptsParseCmdLine(bag, cmdLine ? cmdLine : L"", YX_SZ, 0, nullptr);
        if (SUCCEEDED(hr))
            return S_OK;
        // A malformed command line gives the normal start: nothing of what
        // was read before the fault may choose a mode, so the bag starts over.
    }
    return S_OK;
}

}  // namespace

LANGID YxAppGetUiLanguage() { return static_cast<LANGID>(g_uiLanguage); }
void YxAppSetUiLanguage(LANGID language) { InterlockedExchange(&g_uiLanguage, language); }

CYxLog* CAppMdl::GetLog() { return g_log; }

long YxAppParseDecimal(const wchar_t* text)
{
    if (!text)
        return 0;
    while (*text == L' ' || (*text >= L'\t' && *text <= L'\r'))
        ++text;
    bool negative = false;
    if (*text == L'+' || *text == L'-')
        negative = *text++ == L'-';
    // wcstol saturates; so does this.
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text)
    {
        value = value * 10 + (*text - L'0');
        if (value > 0x80000000LL)
            value = 0x80000000LL;
    }
    if (negative)
        value = -value;
    if (value > 0x7FFFFFFFLL)
        value = 0x7FFFFFFFLL;
    return static_cast<long>(value);
}

HRESULT ReadProductLanguage()
{
    struct Source
    {
        HKEY root;
        const wchar_t* path;
    };
    static const Source kSources[] = {{HKEY_CURRENT_USER, kSettingsLmKey}, {HKEY_LOCAL_MACHINE, kSettingsKey}};
    long language = 0;
    for (const Source& s : kSources)
    {
        YxRegKey key;
        if (FAILED(key.Open(YX_REG_KEY_PATH(s.root, s.path), KEY_READ)))
            continue;
        YxStrW text = key.QueryStrW(L"ProductLanguage", L"");
        language = YxAppParseDecimal(text.GetBuffer());
        if (language != 0)
            break;
    }
    YxAppSetUiLanguage(language != 0 ? static_cast<LANGID>(language) : 1033);
    return S_OK;
}

HRESULT YxAppLogFileName(const SYSTEMTIME& t, YxStrW& out)
{
    HRESULT hr = S_OK;
    out.FormatHr(hr, L"%04u%02u%02u_%02u%02u%02u_%03u.log", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                 t.wMilliseconds);
    return hr;
}

HRESULT ConfigureLog(CYxLog& log, int32_t keepCount, IYxLogKeyProvider* provider)
{
    SYSTEMTIME now;
    ::GetSystemTime(&now);
    YxStrW folder;
    HRESULT hr = GetTraceFolder(folder);
    if (FAILED(hr))
        return hr;
    hr = YxCreateDirectories(folder.GetBuffer());
    if (FAILED(hr))
        return hr;
    YxStrW name;
    hr = YxAppLogFileName(now, name);
    if (FAILED(hr))
        return hr;
    YxStrW path;
    path.AssignHr(hr, folder).AppendPathHr(hr, name);
    if (FAILED(hr))
        return hr;
    return log.Configure(path.GetBuffer(), YX_LOG_F_ALL, keepCount, provider);
}

HRESULT RunDispatchServer(CApp& body)
{
    HRESULT hr = body.DispatchSrvInit();
    if (SUCCEEDED(hr))
    {
        // Only the process that started this one is served (the helper's
        // peer check); the process log is set, so InitRemoteLog can open it.
        hr = ServeDispatchHelper(::GetModuleHandleW(nullptr), APP_DISPATCH_TIMEOUT_MS);
        body.DispatchSrvUninit();
    }
    return hr;
}

uint32_t ReportCrash(YX_WER_CRASH_INFO* info)
{
    // The crash goes to the usage statistics once they exist; until then the
    // reporter's dump is all that is kept. The description is built anyway,
    // so that a damaged record is met here and not later.
    YxStrA where;
    (void)YxWerFormatCrashLocation(where, info);
    return S_OK;
}

HRESULT CAppMdl::RunMain(CApp& body, const wchar_t* cmdLine)
{
    YxP<IYxPrm> bag;
    HRESULT hr = ParseCommandLine(cmdLine, bag);
    if (FAILED(hr))
        return hr;

    // As crash reporter (or when the filter cannot be installed) the crash
    // unit's result ends the process.
    bool installed = false;
    hr = YxWerInit(bag, &installed, &ReportCrash);
    if (!installed)
        return hr;

    hr = body.Init();
    if (SUCCEEDED(hr))
    {
        CYxLog log;
        g_log = &log;
        YxSetTraceSink(&log);
        YxProcessDispatchAPI::SetProcessLog(&log);
        if (bag.GetPrmValRef("dispatchsrv").GetBool())
            hr = RunDispatchServer(body);
        else
        {
            const bool exitMode = bag.GetPrmValRef("exit").GetBool();
            bag.Release();
            ReadProductLanguage();
            hr = ConfigureLog(log, 4, nullptr);
            if (exitMode)
                hr = body.Exit();
            else
            {
                hr = body.Run(cmdLine);
                if (FAILED(hr))
                    body.ReportError(nullptr, hr);
            }
            log.SetOpen(false);
        }
        YxProcessDispatchAPI::SetProcessLog(nullptr);
        YxSetTraceSink(nullptr);
        g_log = nullptr;
    }
    body.Uninit();
    return hr;
}
