/*
 * Joins the typing engine (m_switcher) to the application base, the GUI engine and the scripts.
 * Init sets up the base, reads the command line and starts the typing engine, which calls back
 * through SwitcherHost; Uninit and the destructor finalize it before the things it calls go away.
 * New settings travel from one record to the live one through the system, switcher, translation
 * and clipboard stages of ApplySaveSettings, and are stored last, if asked. The _DispFunc_ members
 * check the kinds of the script's arguments and forward to the typed methods, mostly handing the
 * HRESULT back as a value.
 */
#include "MainApp.h"

#include "Images.h"
#include "Win/ImagesWin.h"

#include "CommonApp/ElevationApi.h"
#include "CommonApp/HotKeyApplier.h"
#include "MyAppMainBody.h"
#include "YxGenI/DispPath.h"
#include "YxGenI/HeapWipe.h"
#include "YxGenI/Opts.h"
#include "YxGenI/RegKey.h"
#include "SettingsUpgrade.h"

#include "ClipMon.h"
#include "Hooker.h"

#include <new>

namespace {

// Not owned. The constructor stores the instance here and the destructor clears it, so GetApp()
// gives null outside the object's lifetime.
CMainAppImpl* volatile g_mainApp = nullptr;

// The per-user Windows setting, in milliseconds, that bounds how long the system waits for a
// low-level hook procedure to answer.
const wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
const wchar_t kLlHooksTimeout[] = L"LowLevelHooksTimeout";
// 0x8007139F: the wiping hook is not installed (before Windows 7).
const HRESULT kWipeNotInstalled = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// The item id of another program's window.
const wchar_t kExtAppWnd[] = L"ExtAppWnd";

// The highest history lengths and threshold the engine takes: settings that
// ask for more (a hand-edited registry, a script's bad number) are clamped,
// so that no setting makes the history grow without bound.
const uint32_t kMaxHistoryItems = 1000;
const uint32_t kMaxAutoAddThreshold = 100;

// Settings names in the order of the hot key ids, which start at 1: id 1 is entry 0 and id 6 is
// "HotKeyPasteFromList". The same ids go to GetHotKey, DoAction and block.keys, so reordering this
// list would filter one key by another key's name.
const char* const kHotKeyNames[6] = {"HotKeySwitchLast",   "HotKeySwitchSel",       "HotKeyInvertCaseSel",
                                     "HotKeyTranslateSel", "HotKeyPasteSimpleText", "HotKeyPasteFromList"};

// The text takes 11 characters with its terminator, so 16 are enough: E_INVALIDARG gives
// "0x80070057".
HRESULT Hex(char (&out)[16], HRESULT hr)
{
    wsprintfA(out, "0x%08X", static_cast<unsigned>(hr));
    return S_OK;
}

// Null when the value holds no object, so callers must be ready for null; LoadSettings and
// ApplySaveSettings answer it with E_INVALIDARG.
template <class T>
T* RecordOf(const YX_VAL& v)
{
    IUnknown* obj = YxValRef(const_cast<YX_VAL*>(&v)).GetObj(nullptr);
    return obj ? YxFbjGetDataT<T>(obj) : nullptr;
}

IUnknown* ObjOf(const YX_VAL& v) { return YxValRef(const_cast<YX_VAL*>(&v)).GetObj(nullptr); }

// An omitted argument arrives as EMPTY and passes, so a true result does not mean that ObjOf gives
// an object. The test relies on the object kinds forming one unbroken range.
bool IsObjOrNone(const YX_VAL& v)
{
    return v.kind == YX_VALKIND_EMPTY || (v.kind >= YX_VALKIND_OBJ_FIRST && v.kind <= YX_VALKIND_OBJ_LAST);
}

// Keeps "no text" apart from an empty text: a source without a buffer leaves the target without
// one too, which OnActionResult tests before it sets the wipe flag.
HRESULT CopyText(YxStrA& dst, const YxStrA& src)
{
    if (!src.GetBuffer())
    {
        dst.Free();
        return S_OK;
    }
    HRESULT hr = S_OK;
    dst.AssignPartHr(hr, src.GetBuffer(), src.GetLength());
    return hr;
}

// One record into another of the same type (the whole record, nested ones included).
HRESULT CopyRecord(YxFmtObjBase* dst, YxFmtObjBase* src)
{
    // The copy runs between the owning objects, since CopyFrom belongs to them and not to the
    // plain record. A null record or one without an owner gives E_INVALIDARG, which ends the
    // settings stage that asked.
    IYxFbj* d = dst ? dst->GetFbjOwner() : nullptr;
    IYxFbj* s = src ? src->GetFbjOwner() : nullptr;
    if (!d || !s)
        return E_INVALIDARG;
    // The caller may pass the live record as the new one as well; there is nothing to copy then.
    if (d == s)
        return S_OK;
    return d->CopyFrom(s, YX_OBJOP_SET, 0, nullptr, 0);
}

}  // namespace

// --- the engine's side of the application ---------------------------------------------

class CMainAppImpl::SwitcherHost final : public CSwitcher::Host
{
public:
    // Stores the reference and nothing more, because it runs while CMainAppImpl is still being
    // constructed.
    explicit SwitcherHost(CMainAppImpl& app) : m_app(app) {}

    HMODULE GetModule() override { return ::GetModuleHandleW(nullptr); }
    IYxThrAsync* GetMainQueue() override { return m_app.GetAsyncQueue(false); }
    IYxThrAsync* GetTaskPoolQueue() override { return m_app.GetAsyncQueue(true); }
    HRESULT SetSecuredDataValue(uint32_t level, const YX_VAL* value, YxBsob* out) override
    {
        if (!value || !out)
            return E_INVALIDARG;
        return SetSecuredValue(m_app.GetSecuredData(), nullptr, level, const_cast<YX_VAL*>(value), out);
    }
    HRESULT CreateRecord(uint16_t typeId, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The reference obtained here passes to the caller through Detach; on failure rec releases
        // whatever it holds and the caller's pointer stays null.
        YxP<IYxFbj> rec;
        HRESULT hr = m_app.CreateFobj(typeId, rec.GetAddressOf());
        if (FAILED(hr))
            return hr;
        *out = rec.Detach();
        return S_OK;
    }
    HRESULT RaiseAppEvent(uint32_t id, IUnknown* params) override { return RaiseAppEventFor(id, params, nullptr); }
    HRESULT GetExtWindowItem(HWND window, IUnknown** item) override
    {
        *item = nullptr;
        IYxQuellixEngine* engine = m_app.GetEngine();
        return engine ? engine->GetExtWindowItem(item, window, kExtAppWnd) : E_UNEXPECTED;
    }
    HRESULT RaiseAppEventFor(uint32_t id, IUnknown* params, IUnknown* item) override
    {
        IYxQuellixEngine* engine = m_app.GetEngine();
        if (!engine)
            return E_UNEXPECTED;
        // An event may go without data: with null params disp stays null. Params that are given
        // must offer IYxDisp, otherwise nothing is sent.
        YxP<IYxDisp> disp;
        if (params)
        {
            HRESULT hr = disp.Query(params);
            if (FAILED(hr))
                return hr;
        }
        return engine->SendEvent(id, disp, item);
    }
    HRESULT UpdateData(bool sync) override
    {
        // Without an engine there is no window data to refresh, so this answers S_FALSE, a
        // success, where the event methods answer E_UNEXPECTED.
        IYxQuellixEngine* engine = m_app.GetEngine();
        return engine ? engine->UpdateData(sync) : S_FALSE;
    }
    // A history image's preview as a picture of the GUI engine: a group of
    // its own over a copy of the bitmap (the bitmap stays the caller's).
    HRESULT MakeImageGroup(HBITMAP bitmap, IUnknown** picture) override
    {
        *picture = nullptr;
        // GetObjectW serves twice: it refuses a handle that is no bitmap, and it gives the width
        // and height that AddHandle needs below.
        BITMAP bm = {};
        if (!bitmap || !::GetObjectW(bitmap, sizeof(bm), &bm))
            return E_INVALIDARG;
        // Zero for both sizes keeps the size of the source, so the copy matches the measures
        // already taken in bm.
        HBITMAP copy = static_cast<HBITMAP>(::CopyImage(bitmap, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        if (!copy)
            return YxHresFromWin32(::GetLastError());
        YxQuellixImageGroupArray* group = nullptr;
        HRESULT hr = YxQuellixImageGroupArray::Create(&group);
        if (FAILED(hr) || !group)
        {
            ::DeleteObject(copy);
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        hr = group->Init(nullptr, "ClipPreview");
        // The group owns the copy from here on.
        if (SUCCEEDED(hr))
            hr = group->AddHandle(YX_QUI_HANDLE_BITMAP, copy, "", SIZE{bm.bmWidth, bm.bmHeight}, 0);
        else
            ::DeleteObject(copy);
        if (SUCCEEDED(hr))
            hr = group->Finalize();
        // The entry is fetched only from a finalized group. From here it is the one thing the
        // caller receives, while the local group reference is released on success and failure
        // alike.
        IYxImage* entry = nullptr;
        if (SUCCEEDED(hr))
            hr = group->GetEntry(0, &entry);
        static_cast<IYxQuellixImageGroup*>(group)->Release();
        if (FAILED(hr))
            return hr;
        *picture = entry;
        return S_OK;
    }
    // The record itself is the event's data; the item wraps the window.
    HRESULT SendTranslaterWndEvent(IUnknown* record, HWND window) override
    {
        return CTranslater::SendTranslaterWndEvent(m_app.GetEngine(), record, window);
    }

private:
    // The host never outlives this object: ~CMainAppImpl deletes it.
    CMainAppImpl& m_app;
};

// --- construction ------------------------------------------------------------------------

CMainAppImpl::CMainAppImpl() : m_host(new (std::nothrow) SwitcherHost(*this)), m_translaterHost(*this)
{
    g_mainApp = this;
}

CMainAppImpl::~CMainAppImpl()
{
    // The engine was given m_host as a plain pointer, so it must be finalized before the host is
    // deleted. After a normal end Uninit has already done this, so Finalize has to bear a second
    // call.
    m_switcher.Finalize();
    g_mainApp = nullptr;
    delete m_host;
}

CMainAppImpl* CMainAppImpl::GetApp() { return g_mainApp; }

// Turns the "cfg" option from text into a bag of options, in the same slot. The text is brought to
// wide characters, parsed as a small command line of its own, and replaced by the resulting bag.
// An absent option, an empty text or a value that is not a text is left as it is, with S_OK.
HRESULT YxAppReadCfgOption(IYxPrm* cmdLinePrms)
{
    if (!cmdLinePrms)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    const uint32_t at = cmdLinePrms->FindByName("cfg");
    // GetAt can fail on its own, and hr carries that to the check after the two text branches; a
    // name that is not found leaves hr at S_OK.
    YX_VAL* cfg = at == YX_PRM_NO_INDEX ? nullptr : cmdLinePrms->GetAt(at, &hr);
    YxStrW cfgText;
    if (cfg && (cfg->kind == YX_VALKIND_STRW || cfg->kind == YX_VALKIND_STRW_REF))
    {
        YxStrPieceW piece = cfg->GetStrPieceW();
        hr = cfgText.AssignPart(piece.m_p, piece.GetLength());
    }
    else if (cfg && (cfg->kind == YX_VALKIND_STRA || cfg->kind == YX_VALKIND_STRA_REF))
    {
        YxStrPieceA piece = cfg->GetStrPieceA();
        // The piece comes with a length, but AssignA is given just a pointer, so the narrow text
        // first goes into a string of its own that ends in a zero.
        YxStrA narrow;
        narrow.AssignPartHr(hr, piece.m_p, piece.GetLength());
        if (SUCCEEDED(hr))
            hr = cfgText.AssignA(narrow.GetBuffer());
    }
    if (FAILED(hr))
        return hr;
    if (cfg && cfgText.GetLength())
    {
        YxP<IYxPrm> options;
        hr = options.CreatePrm();
        // Put in before the parsing and made a boolean, so that the parser meets this option with
        // its kind already set.
        YX_VAL* v = SUCCEEDED(hr) ? options->InsertAt(YX_PRM_POS_END, "StatSendWords", &hr) : nullptr;
        if (!v)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        v->ResetToKind(YX_VALKIND_BOOL);
        hr = YxOptsParseCmdLine(options, cfgText.GetBuffer(), YX_SZ, YX_OPTS_NO_BARE_BOOL, nullptr);
        YxP<IYxDisp> disp;
        if (SUCCEEDED(hr))
            hr = disp.Query(options);
        if (FAILED(hr))
            return hr;
        // The text is given up only after the parsing has worked; cfgText holds its own copy, and
        // any earlier failure leaves the option untouched.
        cfg->ResetToKind(YX_VALKIND_EMPTY);
        hr = cfg->SetDisp(disp);
        if (FAILED(hr))
            return hr;
    }

    return S_OK;
}

// Brings the program up in a fixed order: crypt object, base, command line, "cfg" option, typing
// engine. The first failure ends the start, except for a missing wipe hook and a malformed command
// line, which are only logged. On success cmdLinePrms holds the parsed options.
HRESULT CMainAppImpl::Init(const wchar_t* cmdLine, YxP<IYxPrm>& cmdLinePrms)
{
    // The constructor allocates the host with nothrow and cannot report a failure, so it is caught
    // here and again in StartTypingEngine.
    if (!m_host)
        return E_OUTOFMEMORY;
    // The crypt object first: the engine keeps the typed words protected by it.
    YxP<IYxCrypt> crypt;
    // Asked for this early so that a crypt failure ends the start before the base is initialised;
    // StartTypingEngine asks again for the pointer it hands to the engine.
    HRESULT hr = GetCrypt(crypt.GetAddressOf());
    if (FAILED(hr))
        return hr;
    hr = CMainAppBaseImpl::Init(cmdLine, cmdLinePrms);
    if (FAILED(hr))
        return hr;
    // The program also runs without the hook: SecureFreeScope and SecureFreeRegister answer
    // S_FALSE when it is not installed.
    if (FAILED(YxAppHeapWipeResult()))
        Trace(YX_LOG_WARNING, L"Wipe-on-free hook not installed: 0x%08X", YxAppHeapWipeResult());

    // Made after the base's Init, which gets the same variable, so that the options parsed below
    // go into a new bag.
    hr = cmdLinePrms.CreatePrm();
    if (FAILED(hr))
        return hr;
    hr = YxOptsParseCmdLine(cmdLinePrms, cmdLine ? cmdLine : L"", YX_SZ, 0, nullptr);
    if (FAILED(hr))
    {
        // As the module runner: a malformed command line gives the normal
        // start, with none of its options.
        Trace(YX_LOG_WARNING, L"Command line not read: 0x%08X", hr);
        // The parser may have stored some options before it met the error; a new bag drops them
        // all.
        hr = cmdLinePrms.CreatePrm();
        if (FAILED(hr))
            return hr;
    }
    // Unlike a malformed command line, a "cfg" text that cannot be read does end the start.
    hr = YxAppReadCfgOption(cmdLinePrms);
    if (FAILED(hr))
        return hr;
    return StartTypingEngine();
}

// Starts the engine with this object's host and crypt object. Any success code comes back as plain
// S_OK, so Init's caller never sees S_FALSE from here.
HRESULT CMainAppImpl::StartTypingEngine()
{
    if (!m_host)
        return E_OUTOFMEMORY;
    YxP<IYxCrypt> crypt;
    HRESULT hr = GetCrypt(crypt.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = m_switcher.Init(m_host, this, crypt);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMainAppImpl::Uninit()
{
    // The engine goes first, because its host still reaches into the base for the queues and the
    // GUI engine.
    m_switcher.Finalize();
    HRESULT hr = CMainAppBaseImpl::Uninit();
    return FAILED(hr) ? hr : S_OK;
}

void CMainAppImpl::OnTimer(uint32_t intervalMs, uint32_t elapsedMs)
{
    CMainAppBaseImpl::OnTimer(intervalMs, elapsedMs);
    // The base has its timer tick in any case; the typing engine gets one only while its hooks
    // run.
    if (m_switcher.GetHooker().IsRunning())
        m_switcher.OnTimer(intervalMs, elapsedMs);
}

void CMainAppImpl::OnHotKey(uint32_t id)
{
    Trace(YX_LOG_INFO, L"Hot key %u", id);
    // The ids are those of kHotKeyNames, counted from 1. Any other id, or a press while the hooks
    // are not running, leaves just the log line.
    if (id >= 1 && id <= 6 && m_switcher.GetHooker().IsRunning())
        m_switcher.DoAction(id);
}

HRESULT CMainAppImpl::SecureFreeScope(bool enter)
{
    // The setting belongs to the calling thread, so entering and leaving must happen on the same
    // one. A hook that is not installed becomes S_FALSE, which lets callers that test with FAILED
    // carry on.
    HRESULT hr = g_yxHeapWipe.SetThreadWipeAll(enter);
    return hr == kWipeNotInstalled ? S_FALSE : hr;
}

// The wiper function passed in is not used: the block alone is registered with the heap hook, and
// a missing hook counts as S_FALSE, as in SecureFreeScope.
HRESULT CMainAppImpl::SecureFreeRegister(void* block, YxWiperFn)
{
    HRESULT hr = g_yxHeapWipe.RegisterBlock(block);
    return hr == kWipeNotInstalled ? S_FALSE : hr;
}

// --- action results ----------------------------------------------------------------------

void CMainAppImpl::OnActionResult(const YxHresInfo& info, const YxStrA& word)
{
    char action[16];
    Hex(action, info.result);
    // The word's length only: its text stays out of every log.
    Trace(FAILED(info.result) ? YX_LOG_WARNING : YX_LOG_INFO, L"Action result %S: 0x%08X, %u bytes",
          YxStrOrEmptyA(info.category.GetStr()), static_cast<unsigned>(info.result), word.GetLength());
    // The word travels only with the user's own consent; it is never traced.
    const char* label = m_sendWords && word.GetBuffer() ? word.GetBuffer() : nullptr;
    // The label points into the caller's word and is null without consent or without text;
    // category and result code are reported either way.
    GetStatistics()->Event(YxStrOrEmptyA(info.category.GetStr()), action, label);

    // Builds the event's bag from "Word" and "Info". Each step runs only while hr is good, so the
    // event is sent whole or not at all, and a failure ends in a log line because this method
    // returns nothing.
    YxP<IYxPrm> bag;
    HRESULT hr = bag.CreatePrm();
    YX_VAL* v = SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_BY_NAME, "Word", &hr) : nullptr;
    if (v)
    {
        // A separate copy, so that the wipe flag is set on this string and not on the caller's. A
        // word without a buffer skips the flag and is stored as it is.
        YxStrA copy;
        hr = CopyText(copy, word);
        if (SUCCEEDED(hr) && copy.GetBuffer())
            hr = copy.SetWipeOnFree(YX_WIPE_ON_FREE);
        if (SUCCEEDED(hr))
            hr = v->SetStrA(copy, YX_VAL_F_SECURE);
    }
    YxP<IYxDisp> infoBag;
    if (SUCCEEDED(hr))
        info.CreatePrm(true, infoBag, &hr);
    v = SUCCEEDED(hr) ? bag->InsertAt(YX_PRM_POS_BY_NAME, "Info", &hr) : nullptr;
    if (v)
        hr = v->SetDisp(infoBag);
    YxP<IYxDisp> disp;
    if (SUCCEEDED(hr))
        hr = disp.Query(bag);
    // Without a GUI engine the event is dropped silently; the log line and the statistics above
    // have already recorded the result.
    if (SUCCEEDED(hr) && GetEngine())
        hr = GetEngine()->SendEvent(APPEVENT_SWITCHER_MSG, disp, nullptr);
    if (FAILED(hr))
        Trace(YX_LOG_WARNING, L"Action result event: 0x%08X", hr);
}

void CMainAppImpl::Event(const char* category, HRESULT hr)
{
    char action[16];
    Hex(action, hr);
    GetStatistics()->Event(category, action, nullptr);
}

// --- the low-level hooks' time-out ------------------------------------------------------

HRESULT CMainAppImpl::CheckLowLevelHooksTimeout()
{
    // Zero stands for a missing key, a missing value and a failed read alike, so each of these
    // leads to the minimum being written.
    uint32_t value = 0;
    {
        // Read access is enough for the usual case. The block closes this key before it is opened
        // again with full access.
        YxRegKey key;
        if (SUCCEEDED(key.Open(YX_REG_KEY_PATH(HKEY_CURRENT_USER, kDesktopKey), KEY_READ)))
        {
            HRESULT hr = S_OK;
            value = key.QueryDword(kLlHooksTimeout, 0, &hr);
            if (FAILED(hr))
                value = 0;
        }
    }
    // Only a value that is too low is changed; a larger one set by the user stays.
    if (value >= APP_LLHOOKS_TIMEOUT_MIN)
        return S_OK;
    YxRegKey key;
    HRESULT hr = key.Create(YX_REG_KEY_PATH(HKEY_CURRENT_USER, kDesktopKey), KEY_ALL_ACCESS);
    if (SUCCEEDED(hr))
        hr = key.SetDword(kLlHooksTimeout, APP_LLHOOKS_TIMEOUT_MIN);
    // The relogin code is a success code, so a test with FAILED does not notice it. The script
    // member Init passes it on as a number.
    return FAILED(hr) ? hr : APP_S_RELOGIN_REQUIRED;
}

// --- loading, applying and saving the settings ------------------------------------------

HRESULT CMainAppImpl::LoadSettings(IUnknown* elevCtx, CAppSettings* data, IYxDisp* prevVer, IYxDisp* filter)
{
    // Must be declared before trace, which holds its address, and each return assigns it first so
    // that the trace has the final result.
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"App", L"LoadSettings()");
    (void)elevCtx;  // the machine section is read without the helper
    // Both the target and the previous version's object are required; the filter is passed on
    // without a check.
    if (!data || !prevVer)
        return hr = E_INVALIDARG;
    hr =
        LoadSysUserSettings(data->GetSys(), GetSectionFilter(filter, "Sys"), data->GetUser(),
                            GetSectionFilter(filter, "User"), data->GetExt(), GetSectionFilter(filter, "Ext"), prevVer);
    return hr = FAILED(hr) ? hr : S_OK;
}

// Works in two passes. The first sends the named settings to the engine: exclusion lists at once,
// the rest collected in one block. The second copies the same names into cur, so cur changes only
// after the engine has accepted everything.
HRESULT CMainAppImpl::ApplySwitcherStage(CAppUserSettings* cur, CAppUserSettings* next,
                                         const SETTINGS_SECTION_FILTER& filter)
{
    auto names = [&](const char* path) { return SectionFilterNames(filter, path); };
    CSwitcher::SettingsBlock block;
    CSwitcher::InitSettingsBlock(block);
    // The block starts from the engine's present values, so settings the filter does not name go
    // back unchanged.
    HRESULT hr = m_switcher.GetSettingsBlock(block);
    if (FAILED(hr))
        return hr;
    bool changed = false;
    if (names("AutoConvert"))
    {
        block.autoConvert = next->AutoConvert ? 1 : 0;
        changed = true;
    }
    CExclSettings* excl = next->GetExcl();
    // The live record is checked here as well, because CopyRecord below would fail on a null
    // target after the engine had already taken the change.
    const bool exclNamed = names("Excl") && excl && cur->GetExcl();
    if (exclNamed)
    {
        if (names("Excl.Apps"))
        {
            YxArrDataT<CSwitcher::ExclApp> apps;
            // No array counts as an empty one: SetExclApps is still called, with no entries, and
            // so replaces the engine's list.
            const uint32_t n = excl->Apps ? excl->Apps->GetCount() : 0;
            for (uint32_t i = 0; i < n && SUCCEEDED(hr); ++i)
            {
                // An element that is not an application record is skipped, and the rest of the
                // list still counts.
                CExclApp* app = GetSettingsArrayRecordT<CExclApp>(excl->Apps, i);
                if (!app)
                    continue;
                CSwitcher::ExclApp* e = apps.Add(&hr);
                if (e)
                {
                    e->enable = app->Enable;
                    e->path = YxStrOrEmptyA(app->Path.GetStr());
                }
                else if (SUCCEEDED(hr))
                    hr = E_OUTOFMEMORY;
            }
            if (SUCCEEDED(hr))
                hr = m_switcher.SetExclApps(apps.GetData(), apps.GetCount());
            if (FAILED(hr))
                return hr;
        }
        if (names("Excl.Words"))
        {
            YX_VAL words(0);
            // S_OK alone means that there is a list to read. Any other success code skips the
            // block below, and SetExclWords gets an empty list.
            hr = GetSecuredValue(GetSecuredData(), nullptr, SECUREDATA_LVL_CURUSER, excl->Words.GetData(),
                                 excl->Words.GetSize(), &words);
            if (FAILED(hr))
                return hr;
            // texts owns the readable words and list only points at them, so both are declared
            // outside the block and live until SetExclWords has returned.
            YxArrDataT<const char*> list;
            YxArrDataT<YxStrA, YxArrStrInfoA> texts;
            if (hr == S_OK)
            {
                // Anything but a list of texts is not a word list: refused
                // whole, the engine keeps the words it had.
                IYxArr* arr = (words.kind & YX_VALKIND_ARR) ? words.GetArr(0) : nullptr;
                if (!arr)
                    return DISP_E_TYPEMISMATCH;
                for (uint32_t i = 0; i < arr->GetCount(); ++i)
                {
                    YX_VAL w;
                    hr = arr->ElemValue(i, &w, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
                    if (FAILED(hr))
                        return hr;
                    if (w.kind != YX_VALKIND_STRA && w.kind != YX_VALKIND_STRA_REF)
                        return DISP_E_TYPEMISMATCH;
                    YxStrPieceA piece = w.GetStrPieceA();
                    YxStrA* text = texts.Add(&hr);
                    if (!text)
                        return FAILED(hr) ? hr : E_OUTOFMEMORY;
                    text->AssignPartHr(hr, piece.m_p, piece.GetLength());
                    // Set on each word as soon as it is copied, so the flag is in place on the
                    // early returns of later rounds too.
                    if (SUCCEEDED(hr))
                        hr = text->SetWipeOnFree(YX_WIPE_ON_FREE);
                    if (FAILED(hr))
                        return hr;
                }
                // The pointers are taken in a second pass, when texts no longer grows, so adding a
                // word cannot disturb a pointer already taken.
                for (uint32_t i = 0; i < texts.GetCount(); ++i)
                {
                    const char** slot = list.Add(&hr);
                    if (!slot)
                        return FAILED(hr) ? hr : E_OUTOFMEMORY;
                    *slot = YxStrOrEmptyA(texts.GetAt(i)->GetStr());
                }
            }
            hr = m_switcher.SetExclWords(list.GetData(), list.GetCount());
            if (FAILED(hr))
                return hr;
        }
        // Once "Excl" is named, these three values go along without a check of their own names.
        block.autoAdd = excl->AutoAdd ? 1 : 0;
        uint32_t threshold = excl->AutoAddThreshold;
        // A script's -1 arrives as 0xFFFFFFFF; no word is switched back that often.
        if (threshold == 0)
            threshold = 1;
        // Gives a range of 1 to 100: 0 becomes 1, 5 stays 5 and 0xFFFFFFFF becomes 100. The limit
        // holds for the engine alone; cur later takes the number as it was given.
        block.autoAddThreshold = threshold > kMaxAutoAddThreshold ? kMaxAutoAddThreshold : threshold;
        block.fullScreen = excl->FullScreen ? 1 : 0;
        changed = true;
    }
    // block.keys is indexed by the id itself, 1 to 6, while the names are indexed by id - 1.
    for (uint32_t id = 1; id <= 6; ++id)
    {
        if (!names(kHotKeyNames[id - 1]))
            continue;
        CAppHotKey* key = next->GetHotKey(id);
        if (!key)
            continue;
        // A key without a virtual key is no hot key at all.
        block.keys[id] = key->Key ? KEY_DATA{key->Modifiers, key->Key} : KEY_DATA{0, 0};
        changed = true;
    }
    // Skipped when no named setting belongs to the block: a filter with just "AutoConvertNotify"
    // leaves the engine alone and changes only cur.
    if (changed)
    {
        hr = m_switcher.SetSettingsBlock(block);
        if (FAILED(hr))
            return hr;
    }
    // What the engine took is copied now, and only now: a failure above
    // leaves the current settings as they were.
    if (names("AutoConvert"))
        cur->AutoConvert = next->AutoConvert;
    if (names("AutoConvertNotify"))
        cur->AutoConvertNotify = next->AutoConvertNotify;
    if (exclNamed)
    {
        // Copies the whole record with its nested lists, whichever part of it the filter named.
        hr = CopyRecord(cur->GetExcl(), excl);
        if (FAILED(hr))
            return hr;
    }
    for (uint32_t id = 1; id <= 6; ++id)
    {
        CAppHotKey* from = next->GetHotKey(id);
        CAppHotKey* to = cur->GetHotKey(id);
        if (from && to && names(kHotKeyNames[id - 1]))
        {
            to->Enable = from->Enable;
            to->Modifiers = from->Modifiers;
            to->Key = from->Key;
        }
    }
    return S_OK;
}

// Runs the stages in order and stops at the first failure; info then holds the stage's name and
// code. Stages already passed stay applied. Saving comes last because it writes the live records,
// which by then have taken the changes.
HRESULT CMainAppImpl::ApplySaveSettings(IUnknown* elevCtx, CAppSettings* data, CAppSettings* dataNew, IYxDisp* filter,
                                        bool save, YxHresInfo& info)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"App", L"ApplySaveSettings()");
    // Cleared first, since the caller may reuse the object; on success it stays with no category
    // and S_OK.
    info.category.Free();
    info.result = S_OK;
    // Sets hr through the reference before returning it, so the trace sees the failure as well.
    auto fail = [&](const char* stage, HRESULT failure) {
        info.category.Assign(stage);
        info.result = failure;
        return hr = failure;
    };
    // All six sections must be present. The stages below use them without further checks.
    if (!data || !dataNew || !data->GetSys() || !data->GetUser() || !data->GetExt() || !dataNew->GetSys() ||
        !dataNew->GetUser() || !dataNew->GetExt())
        return fail("", E_INVALIDARG);
    const SETTINGS_SECTION_FILTER sysF = GetSectionFilter(filter, "Sys");
    const SETTINGS_SECTION_FILTER userF = GetSectionFilter(filter, "User");
    const SETTINGS_SECTION_FILTER extF = GetSectionFilter(filter, "Ext");
    CAppSysSettings* sys = data->GetSys();
    CAppUserSettings* user = data->GetUser();
    CAppUserSettings* next = dataNew->GetUser();

    // CheckUpdates, Log and (when saving) Autostart.
    const char* step = "";
    // step comes back naming the part that failed and becomes the category, so a log failure is
    // reported as "Log".
    hr = ApplySysSettings(&step, this, elevCtx, sys, dataNew->GetSys(), sysF, user, next, userF, data->GetExt(),
                          dataNew->GetExt(), extF, save);
    if (FAILED(hr))
    {
        // The log is what it is now, whatever the helper answered.
        if (!strcmp(step, "Log") && GetLog())
            sys->LogEnable = GetLog()->IsOpen();
        return fail(step, hr);
    }
    // When saving, the call above has dealt with Autostart itself; otherwise only the live record
    // takes the new value.
    if (!save && SectionFilterNames(extF, "Autostart"))
        data->GetExt()->Autostart = dataNew->GetExt()->Autostart;

    hr = ApplySwitcherStage(user, next, userF);
    if (FAILED(hr))
        return fail("Switcher", hr);

    if (SectionFilterNames(userF, "StatSendWords"))
    {
        // m_sendWords is the copy that OnActionResult reads, so a withdrawn consent works from the
        // next action on, whether or not the settings are saved.
        user->StatSendWords = next->StatSendWords;
        m_sendWords = next->StatSendWords;
    }
    if (SectionFilterNames(sysF, "StatSendWordsDef"))
        sys->StatSendWordsDef = dataNew->GetSys()->StatSendWordsDef;
    if (SectionFilterNames(userF, "Translation"))
    {
        hr = CopyRecord(user->GetTranslation(), next->GetTranslation());
        if (FAILED(hr))
            return fail("Translation", hr);
    }
    if (SectionFilterNames(userF, "Clipboard"))
    {
        hr = CopyRecord(user->GetClipboard(), next->GetClipboard());
        if (FAILED(hr))
            return fail("Clipboard", hr);
        // Read after the copy, so clip already has the new values.
        CClipboardSettings* clip = user->GetClipboard();
        // The monitor is switched only when this setting itself is named; a change of the history
        // lengths does not touch it.
        if (SectionFilterNames(userF, "Clipboard.Enable"))
            m_switcher.GetClipMon().Enable(clip->Enable);
        // The limit applies to the engine and not to the record: 5000 gives the engine 1000, while
        // the record keeps 5000, and that is what gets saved.
        m_switcher.MaxTextItems = clip->MaxTextItems > kMaxHistoryItems ? kMaxHistoryItems : clip->MaxTextItems;
        m_switcher.MaxImageItems = clip->MaxImageItems > kMaxHistoryItems ? kMaxHistoryItems : clip->MaxImageItems;
    }
    if (save)
    {
        hr = SaveSysUserSettings(elevCtx, sys, sysF, user, userF);
        if (FAILED(hr))
            return fail("Save", hr);
    }
    return hr = S_OK;
}

// --- translation ---------------------------------------------------------------------------

HRESULT CMainAppImpl::TranslateContent(IUnknown* provider, IUnknown* data)
{
    // Both arguments must be record objects. This is settled before a task is created, so a wrong
    // argument starts nothing.
    YxP<IYxFbj> providerRec, dataRec;
    if (!provider || !data || FAILED(providerRec.Query(provider)) || FAILED(dataRec.Query(data)))
        return E_INVALIDARG;
    YxP<IYxAsyncTask> task;
    HRESULT hr = CreateTranslateTask(&m_translaterHost, providerRec, dataRec, task.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return RunTask(task, true);
}

// --- the web browser's content --------------------------------------------------------------

HRESULT YxAppGetWebBrowserContent(const YxStrPieceA& content, YxStrA& out)
{
    // Takes what lies between the first "<body>" and the last "</body>" after it, in any letter
    // case, and leaves out the line breaks. A missing tag puts that end at the start or end of the
    // text, and a null piece counts as empty.
    const char* text = content.m_p ? content.m_p : "";
    const uint32_t length = content.m_p ? content.GetLength() : 0;
    // The length is tested first, so the comparison never reads past the end of the piece, which
    // need not end in a zero.
    auto matchAt = [&](uint32_t at, const char* tag, uint32_t tagLength) {
        return at + tagLength <= length && !_strnicmp(text + at, tag, tagLength);
    };
    uint32_t begin = 0, end = length;
    for (uint32_t i = 0; i < length; ++i)
        if (matchAt(i, "<body>", 6))
        {
            begin = i + 6;
            break;
        }
    // Searches backwards. The index is compared before it is decremented, so the unsigned value
    // cannot wrap at 0, and the search never goes back before begin.
    for (uint32_t i = length; i-- > begin;)
        if (matchAt(i, "</body>", 7))
        {
            end = i;
            break;
        }
    HRESULT hr = S_OK;
    out.Free();
    // Starts from an empty text, for content that has nothing but line breaks or nothing at all.
    out.AssignPartHr(hr, "", 0);
    // Adds whole runs between line breaks instead of single characters. For "ab\r\ncd" the runs
    // are "ab", an empty one between the two breaks, which is skipped, and "cd", which gives
    // "abcd".
    for (uint32_t i = begin; i < end && SUCCEEDED(hr);)
    {
        uint32_t run = i;
        while (run < end && text[run] != '\r' && text[run] != '\n')
            ++run;
        if (run > i)
            out.AssignPartHr(hr, text + i, run - i, YX_STROP_ADD);
        i = run + 1;
    }
    return hr;
}

// --- script members ----------------------------------------------------------------------------

namespace {

// Entry 0 is the result and the others are the arguments, in the order in which the _DispFunc_
// bodies index values[]: here "NoPaste" is values[4]. Reordering a table means changing the body's
// indexes too.
const YX_DISP_PARAM kApplyClipItemParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                              {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                              {"SimpleText", YX_VALKIND_BOOL, YX_DISP_PARAM_IN},
                                              {"PresevreCur", YX_VALKIND_BOOL, YX_DISP_PARAM_IN},
                                              {"NoPaste", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kApplySaveParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT},
                                          {"ElevCtx", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                          {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                          {"DataNew", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                          {"Filter", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                          {"Save", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kApplyTranslationParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                                 {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                                 {"SwitchLang", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
// A property: its one descriptor is the value (no name).
const YX_DISP_PARAM kItemsProp[] = {{nullptr, YX_VALKIND_ARR | YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kOldFmtParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT},
                                       {"Ctx", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                       {"Val", YX_VALKIND_BYTES, YX_DISP_PARAM_IN},
                                       {"Level", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kWebContentParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRA, YX_DISP_PARAM_OUT},
                                           {"Content", YX_VALKIND_STRA, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kInitParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kLoadParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                     {"ElevCtx", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                     {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT},
                                     {"DataPrevVer", YX_VALKIND_DISP, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT},
                                     {"Filter", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kTranslateParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                          {"Provider", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                          {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};

// An omitted flag passes; the members then read it with GetBool(false), so it counts as false.
bool IsBool(const YX_VAL& v) { return v.kind == YX_VALKIND_BOOL || v.kind == YX_VALKIND_EMPTY; }

// True for a read or call. Members that test it answer any other operation with E_NOTIMPL, which
// makes the two history lists read-only as properties.
bool IsCall(YX_VALOP op) { return YxValOpCode(op) == YX_OBJOP_GET; }

// The elevation context when the object is one; anything else counts as none.
IUnknown* ElevCtxOf(const YX_VAL& v)
{
    IUnknown* obj = ObjOf(v);
    HRESULT hr = S_OK;
    return obj && CMainAppElevCtxImpl::FromUnk(obj, &hr) ? obj : nullptr;
}

// A history list as scripts see it: the typing engine's own array, so that
// the clipboard window's deletions edit the history itself; an empty array
// while the engine has none.
HRESULT ItemsOf(IYxArr* list, YX_VAL& out)
{
    if (list)
        return out.SetArr(list);
    YxP<IYxArr> empty;
    HRESULT hr = YxArrCreate(YX_VALKIND_DISP, nullptr, 0, empty.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return out.SetArr(empty);
}

}  // namespace

// 10 is the number of member lines that follow, so adding or removing one changes both. The lines
// are in alphabetical order.
YX_DISP_TABLE(CMainAppImpl, 10, YX_DISP_BASE(CMainAppBaseImpl))
YX_DISP_MEMBER(CMainAppImpl, ApplyClipItem, kApplyClipItemParams)
YX_DISP_MEMBER(CMainAppImpl, ApplySaveSettings, kApplySaveParams)
YX_DISP_MEMBER(CMainAppImpl, ApplyTranslation, kApplyTranslationParams)
YX_DISP_MEMBER(CMainAppImpl, ClipImgItems, kItemsProp)
YX_DISP_MEMBER(CMainAppImpl, ClipTxtItems, kItemsProp)
YX_DISP_MEMBER(CMainAppImpl, GetSecuredDataValue_OLDFMT, kOldFmtParams)
YX_DISP_MEMBER(CMainAppImpl, GetWebBrowserContent, kWebContentParams)
YX_DISP_MEMBER(CMainAppImpl, Init, kInitParams)
YX_DISP_MEMBER(CMainAppImpl, LoadSettings, kLoadParams)
YX_DISP_MEMBER(CMainAppImpl, TranslateContent, kTranslateParams)

HRESULT CMainAppImpl::_DispFunc_ApplyClipItem(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (!IsObjOrNone(values[1]) || !IsBool(values[2]) || !IsBool(values[3]) || !IsBool(values[4]))
        return DISP_E_TYPEMISMATCH;
    // The script's flag says "do not paste" and the engine's says "paste", hence the negation: an
    // omitted "NoPaste" pastes.
    HRESULT hr = m_switcher.ApplyClipItem(ObjOf(values[1]), values[2].GetBool(false), values[3].GetBool(false),
                                          !values[4].GetBool(false));
    Event("ClipPaste", hr);
    // The call itself succeeds and the script gets the action's code as an unsigned number, so a
    // failed paste raises no script error.
    return values[0].SetUInt32(static_cast<uint32_t>(hr));
}

HRESULT CMainAppImpl::_DispFunc_ApplySaveSettings(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsCall(op))
        return E_NOTIMPL;
    if (!IsObjOrNone(values[1]) || !IsObjOrNone(values[2]) || !IsObjOrNone(values[3]) || !IsObjOrNone(values[4]) ||
        !IsBool(values[5]))
        return DISP_E_TYPEMISMATCH;
    const bool save = values[5].GetBool(false);
    YxHresInfo info;
    // An argument of another object type becomes null here and comes back as E_INVALIDARG in the
    // result bag, not as a failed call.
    HRESULT hr = ApplySaveSettings(ElevCtxOf(values[1]), RecordOf<CAppSettings>(values[2]),
                                   RecordOf<CAppSettings>(values[3]), values[4].GetDisp(nullptr), save, info);
    // This is the HRESULT of ERROR_CANCELLED, as when the user declines an elevation prompt. The
    // script gets it as an aborted task and not as an error.
    if (hr == static_cast<HRESULT>(0x800704C7))
        hr = YX_APP_S_TASK_ABORTED;
    info.result = hr;
    // The windows are refreshed only after complete success; an aborted or failed run skips this
    // even if some stages were applied.
    if (hr == S_OK && GetEngine())
        GetEngine()->UpdateData(false);
    if (save)
    {
        // The category is cut to 40 characters; with the colon, the 10 characters of the code and
        // the terminator that makes 52 at most. A failed save reads like "Save:0x80070005".
        char action[64];
        if (hr == S_OK)
            lstrcpyA(action, "0x00000000");
        else
            wsprintfA(action, "%.40s:0x%08X", YxStrOrEmptyA(info.category.GetStr()), static_cast<unsigned>(hr));
        GetStatistics()->Event("SaveSettings", action, nullptr);
    }
    // On success the result stays unset; a script recognises trouble by getting an object, which
    // holds the stage and the code.
    if (hr == S_OK)
        return S_OK;
    YxP<IYxDisp> bag;
    HRESULT r = S_OK;
    info.CreatePrm(true, bag, &r);
    if (FAILED(r))
        return r;
    return values[0].SetDisp(bag);
}

HRESULT CMainAppImpl::_DispFunc_ApplyTranslation(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (!IsObjOrNone(values[1]) || !IsBool(values[2]))
        return DISP_E_TYPEMISMATCH;
    HRESULT hr = m_switcher.ApplyTranslation(ObjOf(values[1]), values[2].GetBool(false));
    Event("Translate", hr);
    return values[0].SetUInt32(static_cast<uint32_t>(hr));
}

HRESULT CMainAppImpl::_DispFunc_ClipImgItems(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsCall(op))
        return E_NOTIMPL;
    return ItemsOf(m_switcher.GetImageHistory(), values[0]);
}

HRESULT CMainAppImpl::_DispFunc_ClipTxtItems(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsCall(op))
        return E_NOTIMPL;
    return ItemsOf(m_switcher.GetTextHistory(), values[0]);
}

HRESULT CMainAppImpl::_DispFunc_GetSecuredDataValue_OLDFMT(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    // Values that are not bytes get a code of their own, apart from the type mismatch used for a
    // wrong level.
    if (values[2].kind != YX_VALKIND_BYTES && values[2].kind != YX_VALKIND_BYTES_REF)
        return CO_E_NOT_SUPPORTED;
    if (values[3].kind != YX_VALKIND_U32 && values[3].kind != YX_VALKIND_EMPTY)
        return DISP_E_TYPEMISMATCH;
    const YxBinPiece bytes = YxValRef(&values[2]).GetBinPiece();
    const uint32_t size = YxStrPieceLenOf(bytes.len);
    // Empty data is no error: the result stays unset and S_FALSE is returned.
    if (!size)
        return S_FALSE;
    // An omitted level means the current user's. The value is written straight into the result
    // slot, so here a failure is the call's own failure.
    return GetSecuredValueOldFmt(GetSecuredData(), ObjOf(values[1]), values[3].GetUInt32(SECUREDATA_LVL_CURUSER),
                                 bytes.text, size, &values[0]);
}

HRESULT CMainAppImpl::_DispFunc_GetWebBrowserContent(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    // An omitted argument passes and is treated as an empty page.
    if (values[1].kind != YX_VALKIND_STRA && values[1].kind != YX_VALKIND_STRA_REF &&
        values[1].kind != YX_VALKIND_EMPTY)
        return DISP_E_TYPEMISMATCH;
    YxStrA text;
    HRESULT hr = YxAppGetWebBrowserContent(values[1].GetStrPieceA(), text);
    if (FAILED(hr))
        return hr;
    return values[0].SetStrA(text);
}

HRESULT CMainAppImpl::_DispFunc_Init(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    // Despite the shared name this does not run CMainAppImpl::Init: it checks the hook time-out,
    // and the script gets S_OK, the relogin code or the error as a number.
    return values[0].SetUInt32(static_cast<uint32_t>(CheckLowLevelHooksTimeout()));
}

HRESULT CMainAppImpl::_DispFunc_LoadSettings(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (!IsObjOrNone(values[1]) || !IsObjOrNone(values[2]) || !IsObjOrNone(values[3]) || !IsObjOrNone(values[4]))
        return DISP_E_TYPEMISMATCH;
    // Missing records are not refused by the kind check above; LoadSettings answers them with
    // E_INVALIDARG, which the script reads from the result.
    HRESULT hr = LoadSettings(ElevCtxOf(values[1]), RecordOf<CAppSettings>(values[2]), values[3].GetDisp(nullptr),
                              values[4].GetDisp(nullptr));
    return values[0].SetUInt32(static_cast<uint32_t>(hr));
}

HRESULT CMainAppImpl::_DispFunc_TranslateContent(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsCall(op))
        return E_NOTIMPL;
    if (!IsObjOrNone(values[1]) || !IsObjOrNone(values[2]))
        return DISP_E_TYPEMISMATCH;
    // Null arguments get this far and come back as E_INVALIDARG in the number, while a wrong kind
    // of value fails the call itself.
    HRESULT hr = TranslateContent(ObjOf(values[1]), ObjOf(values[2]));
    return values[0].SetUInt32(static_cast<uint32_t>(hr));
}

