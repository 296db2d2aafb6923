/*
 * Describes the settings and translation records to the record framework and fills new settings
 * with their defaults. Each DescribeFbj names a record's bases and members with their value kinds;
 * the registration list feeds these descriptions into a type table, from which records are then
 * created by type id. Nested records are reached through the getters of their owner, array
 * elements through GetSettingsArrayRecord and AppendSettingsRecord. FillDefaultSettings needs a
 * record tree that already exists and copies the constant tables into it.
 */
#include "SettingsRecords.h"

#include "YxGenI/Arr.h"

// --- descriptions -------------------------------------------------------------------------

#define REC_BASE(T) YX_FBJ_BASE(d, p, YxFmtObjBase)
// Uses the names d and p of the surrounding function, so it works only inside a DescribeFbj with
// those parameter names.
#define REC_MEMBER(name, kind) YX_FBJ_MEMBER(d, p, name, kind, 0)
// The key fields of keyed record arrays: elements are named by them.
#define REC_KEY(name) YX_FBJ_MEMBER(d, p, name, YX_VALKIND_STRA, YX_FMTMEM_KEY)

// Both versioned sections inherit V from here; FillDefaultSettings sets it to SETT_SYS_VER in one
// and SETT_USER_VER in the other.
void CAppSettingsVer::DescribeFbj(YxFmtDescriber& d, CAppSettingsVer* p)
{
    REC_BASE();
    REC_MEMBER(V, YX_VALKIND_U32);
}

void CEnableItem::DescribeFbj(YxFmtDescriber& d, CEnableItem* p)
{
    REC_BASE();
    REC_MEMBER(Enable, YX_VALKIND_BOOL);
}

// Enable is not listed here because it comes with the CEnableItem base.
void CAppHotKey::DescribeFbj(YxFmtDescriber& d, CAppHotKey* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CEnableItem);
    REC_MEMBER(Modifiers, YX_VALKIND_U8);
    REC_MEMBER(Key, YX_VALKIND_U8);
}

void CAppSysBaseSettings::DescribeFbj(YxFmtDescriber& d, CAppSysBaseSettings* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CAppSettingsVer);
    REC_MEMBER(LogEnable, YX_VALKIND_BOOL);
    REC_MEMBER(ProductLanguage, YX_VALKIND_STRA);
}

// The bases form a chain: V, LogEnable and ProductLanguage arrive through CAppSysBaseSettings, and
// only the added member is named here.
void CAppSysSettings::DescribeFbj(YxFmtDescriber& d, CAppSysSettings* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CAppSysBaseSettings);
    REC_MEMBER(StatSendWordsDef, YX_VALKIND_BOOL);
}

void CAppUserBaseSettings::DescribeFbj(YxFmtDescriber& d, CAppUserBaseSettings* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CAppSettingsVer);
    REC_MEMBER(CheckUpdates, YX_VALKIND_BOOL);
}

void CRequestPrm::DescribeFbj(YxFmtDescriber& d, CRequestPrm* p)
{
    REC_BASE();
    REC_MEMBER(Type, YX_VALKIND_U32);
    REC_MEMBER(Name, YX_VALKIND_STRA);
    REC_MEMBER(Val, YX_VALKIND_STRA);
}

void CRestApiMethod::DescribeFbj(YxFmtDescriber& d, CRestApiMethod* p)
{
    REC_BASE();
    REC_MEMBER(Type, YX_VALKIND_STRA);
    REC_MEMBER(UriSubPath, YX_VALKIND_STRA);
    REC_MEMBER(ContentType, YX_VALKIND_STRA);
    REC_MEMBER(AcceptContentType, YX_VALKIND_STRA);
    // CRequestPrm declares no key member, so these elements have no name of their own, unlike
    // those of Providers and Apps.
    REC_MEMBER(Args, APP_REC_ARR_KIND(CRequestPrm));
}

void CRestApiMethodTranslate::DescribeFbj(YxFmtDescriber& d, CRestApiMethodTranslate* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CRestApiMethod);
    REC_MEMBER(ResContentPath, YX_VALKIND_STRA);
    REC_MEMBER(ResLangPath, YX_VALKIND_STRA);
}

void CTranslationProvider::DescribeFbj(YxFmtDescriber& d, CTranslationProvider* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CEnableItem);
    // Identifies the provider within the Providers array, so two elements should not share an Id.
    REC_KEY(Id);
    REC_MEMBER(Name, YX_VALKIND_STRA);
    REC_MEMBER(Url, YX_VALKIND_STRA);
    REC_MEMBER(LicKey, YX_VALKIND_BYTES);
    REC_MEMBER(MethodTranslate, APP_REC_KIND(CRestApiMethodTranslate));
}

void CTranslationSettings::DescribeFbj(YxFmtDescriber& d, CTranslationSettings* p)
{
    REC_BASE();
    REC_MEMBER(AutoApply, YX_VALKIND_BOOL);
    REC_MEMBER(RawTextPreview, YX_VALKIND_BOOL);
    REC_MEMBER(Providers, APP_REC_ARR_KIND(CTranslationProvider));
}

void CClipboardSettings::DescribeFbj(YxFmtDescriber& d, CClipboardSettings* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CEnableItem);
    REC_MEMBER(MaxTextItems, YX_VALKIND_U32);
    REC_MEMBER(MaxImageItems, YX_VALKIND_U32);
}

void CExclApp::DescribeFbj(YxFmtDescriber& d, CExclApp* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CEnableItem);
    REC_KEY(Id);
    REC_MEMBER(Path, YX_VALKIND_STRA);
}

void CExclSettings::DescribeFbj(YxFmtDescriber& d, CExclSettings* p)
{
    REC_BASE();
    REC_MEMBER(Words, YX_VALKIND_BYTES);
    REC_MEMBER(Apps, APP_REC_ARR_KIND(CExclApp));
    REC_MEMBER(FullScreen, YX_VALKIND_BOOL);
    REC_MEMBER(AutoAdd, YX_VALKIND_BOOL);
    REC_MEMBER(AutoAddThreshold, YX_VALKIND_U32);
    REC_MEMBER(AutoAddNotify, YX_VALKIND_BOOL);
}

void CAppUserSettings::DescribeFbj(YxFmtDescriber& d, CAppUserSettings* p)
{
    REC_BASE();
    YX_FBJ_BASE(d, p, CAppUserBaseSettings);
    REC_MEMBER(AutoConvert, YX_VALKIND_BOOL);
    REC_MEMBER(AutoConvertNotify, YX_VALKIND_BOOL);
    REC_MEMBER(StatSendWords, YX_VALKIND_BOOL);
    REC_MEMBER(HotKeySwitchLast, APP_REC_KIND(CAppHotKey));
    REC_MEMBER(HotKeySwitchSel, APP_REC_KIND(CAppHotKey));
    REC_MEMBER(HotKeyInvertCaseSel, APP_REC_KIND(CAppHotKey));
    REC_MEMBER(HotKeyTranslateSel, APP_REC_KIND(CAppHotKey));
    REC_MEMBER(HotKeyPasteSimpleText, APP_REC_KIND(CAppHotKey));
    REC_MEMBER(HotKeyPasteFromList, APP_REC_KIND(CAppHotKey));
    REC_MEMBER(Translation, APP_REC_KIND(CTranslationSettings));
    REC_MEMBER(Clipboard, APP_REC_KIND(CClipboardSettings));
    REC_MEMBER(Excl, APP_REC_KIND(CExclSettings));
}

// Maps hot-key ids 1 to 6 to their members. The order must match kDefHotKeys: id 4 is
// HotKeyTranslateSel here and Win+Ctrl+T there. The record stays owned by the settings, so the
// caller only borrows the pointer.
CAppHotKey* CAppUserSettings::GetHotKey(uint32_t id) const
{
    const YX_FBJ_REF* const keys[] = {&HotKeySwitchLast,      &HotKeySwitchSel,      &HotKeyInvertCaseSel,
                                      &HotKeyTranslateSel,    &HotKeyPasteSimpleText, &HotKeyPasteFromList};
    // Checked before the subtraction below: id 0 would wrap to a huge index, and id 7 would read
    // past the six entries.
    if (id < 1 || id > sizeof(keys) / sizeof(keys[0]))
        return nullptr;
    return static_cast<CAppHotKey*>(keys[id - 1]->ptr);
}

// This section has no version member, unlike the Sys and User sections.
void CAppExtBaseSettings::DescribeFbj(YxFmtDescriber& d, CAppExtBaseSettings* p)
{
    REC_BASE();
    REC_MEMBER(Autostart, YX_VALKIND_BOOL);
}

void CAppSettings::DescribeFbj(YxFmtDescriber& d, CAppSettings* p)
{
    REC_BASE();
    REC_MEMBER(Sys, APP_REC_KIND(CAppSysSettings));
    REC_MEMBER(User, APP_REC_KIND(CAppUserSettings));
    REC_MEMBER(Ext, APP_REC_KIND(CAppExtBaseSettings));
}

// A record of its own for one translation: CAppSettings does not contain it, so it is not part of
// the settings tree.
void CTranslateData::DescribeFbj(YxFmtDescriber& d, CTranslateData* p)
{
    REC_BASE();
    REC_MEMBER(ProgId, YX_VALKIND_STRA);
    REC_MEMBER(LangFrom, YX_VALKIND_STRA);
    REC_MEMBER(LangCountryFrom, YX_VALKIND_STRA);
    REC_MEMBER(LangTo, YX_VALKIND_STRA);
    REC_MEMBER(LangCountryTo, YX_VALKIND_STRA);
    REC_MEMBER(Text, YX_VALKIND_STRA);
    REC_MEMBER(Rich, YX_VALKIND_BOOL);
    REC_MEMBER(ProcessSprintfPlaceholders, YX_VALKIND_BOOL);
    REC_MEMBER(SmartTrimLinkBold, YX_VALKIND_BOOL);
    REC_MEMBER(Ctx, YX_VALKIND_UNK);
    REC_MEMBER(RawRequestResult, YX_VALKIND_STRA);
}

// Bases and nested types before the types that use them: the list registers
// in this order.
YX_FBJ_REGISTER(CAppSettingsVer)
YX_FBJ_REGISTER(CEnableItem)
YX_FBJ_REGISTER(CAppHotKey)
YX_FBJ_REGISTER(CAppSysBaseSettings)
YX_FBJ_REGISTER(CAppSysSettings)
YX_FBJ_REGISTER(CAppUserBaseSettings)
YX_FBJ_REGISTER(CRequestPrm)
YX_FBJ_REGISTER(CRestApiMethod)
YX_FBJ_REGISTER(CRestApiMethodTranslate)
YX_FBJ_REGISTER(CTranslationProvider)
YX_FBJ_REGISTER(CTranslationSettings)
YX_FBJ_REGISTER(CClipboardSettings)
YX_FBJ_REGISTER(CExclApp)
YX_FBJ_REGISTER(CExclSettings)
YX_FBJ_REGISTER(CAppUserSettings)
YX_FBJ_REGISTER(CAppExtBaseSettings)
YX_FBJ_REGISTER(CAppSettings)
YX_FBJ_REGISTER(CTranslateData)
YX_FBJ_REGISTER(CClipItemSize)
YX_FBJ_REGISTER(CClipItem)

// --- records and arrays -------------------------------------------------------------------

HRESULT CreateSettingsRecordTypes(IYxFbjs** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Holds the table until registration has succeeded; on a failure it is released here and the
    // caller's pointer stays null.
    YxP<IYxFbjs> types;
    HRESULT hr = YxFbjsCreate(types.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = types->RegisterList(g_yxFbjTypeList);
    if (FAILED(hr))
        return hr;
    *out = types.Detach();
    return S_OK;
}

// Returns one table shared by all callers, built on the first call. The static keeps the
// reference, so callers must not release it.
IYxFbjs* GetSettingsRecordTypes()
{
    // The initializer runs once, even when threads race for the first call. A failure is kept too:
    // every later call then returns null without another try.
    static IYxFbjs* s_types = [] {
        IYxFbjs* types = nullptr;
        return SUCCEEDED(CreateSettingsRecordTypes(&types)) ? types : nullptr;
    }();
    return s_types;
}

HRESULT CreateSettingsRecord(IYxFbjs* types, uint32_t typeId, IYxFbj** out)
{
    // Also catches the null that GetSettingsRecordTypes returns after a failure, so its result can
    // be passed in unchecked.
    if (!types)
        return E_INVALIDARG;
    return YxFbjCreateByType(types, typeId, out);
}

// Reads the element as a shared value and asks the object behind it for its data as typeId. A null
// array, a failed read or an element that is not an object gives null.
void* GetSettingsArrayRecord(IYxArr* arr, uint32_t index, uint32_t typeId)
{
    if (!arr)
        return nullptr;
    YX_VAL rec;
    if (FAILED(arr->ElemValue(index, &rec, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr)) || rec.kind != YX_VALKIND_DISP)
        return nullptr;
    // The array keeps its element: the pointer stays valid after the value goes.
    return YxFbjGetData(static_cast<IUnknown*>(rec.data.p), typeId);
}

// Inserts an element at the end and returns its data: with three elements present the new one gets
// index 3. The hr pointer must not be null, as it is written on every path; a null result comes
// with a failure code in it.
void* AppendSettingsRecord(IYxArr* arr, uint32_t typeId, HRESULT* hr)
{
    *hr = arr ? S_OK : E_INVALIDARG;
    if (FAILED(*hr))
        return nullptr;
    const uint32_t at = arr->GetCount();
    *hr = arr->InsertAt(at);
    if (FAILED(*hr))
        return nullptr;
    void* rec = GetSettingsArrayRecord(arr, at, typeId);
    if (!rec)
    {
        // Takes the new element out again, so a failed append leaves the array as long as it was.
        arr->RemoveAt(at);
        *hr = E_UNEXPECTED;
    }
    return rec;
}

// --- defaults -----------------------------------------------------------------------------

namespace {

// One row per hot key; the row index is the hot-key id minus 1.
struct DefHotKey
{
    uint8_t modifiers;
    // A virtual-key code; for letters this equals the uppercase character, hence 'T' and 'V'.
    uint8_t key;
};

// Hot-key ids 1 to 6.
const DefHotKey kDefHotKeys[] = {
    {0, VK_PAUSE},
    {APP_HOTKEY_MOD_SHIFT, VK_PAUSE},
    {APP_HOTKEY_MOD_ALT, VK_PAUSE},
    {APP_HOTKEY_MOD_WIN | APP_HOTKEY_MOD_CONTROL, 'T'},
    {APP_HOTKEY_MOD_CONTROL | APP_HOTKEY_MOD_ALT, 'V'},
    {APP_HOTKEY_MOD_WIN | APP_HOTKEY_MOD_ALT, 'V'},
};

struct DefExclApp
{
    const char* id;
    // A bare file name in every row, without a folder.
    const char* path;
};

const DefExclApp kDefExclApps[] = {
    {"s_putty", "putty.exe"},         {"s_kitty", "kitty.exe"},   {"s_vmware", "vmware.exe"},
    {"s_teamviewer", "teamviewer.exe"}, {"s_mstsc", "mstsc.exe"},
};

// One row becomes one CRequestPrm. The placeholders between double underscores are copied as plain
// text; nothing in this file replaces them.
struct DefArg
{
    uint32_t type;
    const char* name;
    const char* val;
};

struct DefProvider
{
    const char* id;
    const char* name;
    // The services' endpoints: configuration of this program, not of the user.
    const char* url;
    // Set only in the rows whose url ends in a slash, and empty in the others.
    const char* uriSubPath;
    const char* contentType;
    // A dotted path into the reply, where a number picks an array element, as in
    // data.translations.0.translatedText.
    const char* resContentPath;
    const char* resLangPath;
    // Required in every row that uses kIntentoArgs, because AddProvider puts it in place of that
    // table's null value.
    const char* intentoService;  // the aggregator's service id, or null
    const DefArg* args;
    uint32_t argCount;
};

// Shorthand for the type column only; undefined after the last table so that such short names
// cannot clash with later code.
#define B REQUESTPRM_TYPE_BODY
#define U REQUESTPRM_TYPE_URI
#define H REQUESTPRM_TYPE_HEADER

const DefArg kGoogleArgs[] = {
    {B, "source", "__LANGFROM__"}, {B, "target", "__LANGTO__"}, {B, "q", "__CONTENT__"}, {B, "key", "__KEY__"}};
const DefArg kOstranaArgs[] = {{B, "lang", "__LANGFROM__-__LANGTO__"},
                               {B, "text", "__CONTENT__"},
                               {B, "format", "html"},
                               {B, "key", "__KEY__"}};
// The first value is the provider's service id.
const DefArg kIntentoArgs[] = {{B, "service.provider", nullptr},  {B, "context.format", "html"},
                               {B, "context.from", "__LANGFROM__"}, {B, "context.to", "__LANGTO__"},
                               {B, "context.text", "__CONTENT__"}, {H, "apikey", "__KEY__"}};
// The translator takes a JSON array of objects as its body: the unnamed "[]" row stands for that
// array and "0.Text" for the text in its first element. AddProvider keeps the order of the rows.
const DefArg kMicrosoftArgs[] = {{U, "api-version", "3.0"},       {U, "textType", "html"},
                                 {U, "from", "__LANGFROM__"},      {U, "to", "__LANGTO__"},
                                 {B, "", "[]"},                    {B, "0.Text", "__CONTENT__"},
                                 {H, "Ocp-Apim-Subscription-Key", "__KEY__"}};
// The five underscores between the names are two that close the first placeholder, one literal and
// two that open the next: en and US give en_US.
const DefArg kLingvanexArgs[] = {{B, "data", "__CONTENT__"},
                                 {B, "from", "__LANGFROM_____LANGCOUNTRYFROM__"},
                                 {B, "to", "__LANGTO_____LANGCOUNTRYTO__"},
                                 {B, "platform", "api"},
                                 {B, "translateMode", "html"},
                                 {H, "Authorization", "Bearer __KEY__"}};
const DefArg kPromtArgs[] = {
    {B, "text", "__CONTENT__"}, {B, "from", "__LANGFROM__"}, {B, "to", "__LANGTO__"}, {H, "PTSAPIKEY", "__KEY__"}};

#undef B
#undef U
#undef H

// Fills args and argCount together, so the count follows the table: kPromtArgs gives 4. It needs a
// real array, since sizeof on a pointer would give a wrong count.
#define ARGS(a) a, sizeof(a) / sizeof(a[0])
const char kIntentoUrl[] = "https://api.inten.to/ai/text/translate";
const char kJson[] = "application/json";
const char kForm[] = "application/x-www-form-urlencoded";
const char kIntentoRes[] = "results.0";
const char kIntentoLang[] = "meta.detected_source_language.0";

// The position of a row is the index that the functions below take, and also the order in a
// freshly filled list. The Intento rows differ only in id, name and service id.
const DefProvider kDefProviders[] = {
    {"s_google_2", "Google", "https://translation.googleapis.com/language/translate/v2", "", kForm,
     "data.translations.0.translatedText", "data.translations.0.detectedSourceLanguage", nullptr, ARGS(kGoogleArgs)},
    {"s_ostrana_1_5", "Ostrana", "https://translate.ostrana.net/api/v1.5/tr.json/", "translate", kForm, "text.0",
     "lang", nullptr, ARGS(kOstranaArgs)},
    {"s_intento_amazon_translate", "Amazon by Intento", kIntentoUrl, "", kJson, kIntentoRes, kIntentoLang,
     "ai.text.translate.amazon.translate", ARGS(kIntentoArgs)},
    {"s_intento_deepl_api_2", "DeepL by Intento", kIntentoUrl, "", kJson, kIntentoRes, kIntentoLang,
     "ai.text.translate.deepl.api.v2", ARGS(kIntentoArgs)},
    {"s_intento_google_translate_api_2_0", "Google by Intento", kIntentoUrl, "", kJson, kIntentoRes, kIntentoLang,
     "ai.text.translate.google.translate_api.2-0", ARGS(kIntentoArgs)},
    {"s_intento_microsoft_translator_text_api_3_0", "Microsoft by Intento", kIntentoUrl, "", kJson, kIntentoRes,
     kIntentoLang, "ai.text.translate.microsoft.translator_text_api.3-0", ARGS(kIntentoArgs)},
    {"s_intento_systran_pnmt", "SYSTRAN by Intento", kIntentoUrl, "", kJson, kIntentoRes, kIntentoLang,
     "ai.text.translate.systran.pnmt", ARGS(kIntentoArgs)},
    {"s_intento_ostrana_cloud_translate_2", "Ostrana by Intento", kIntentoUrl, "", kJson, kIntentoRes, kIntentoLang,
     "ai.text.translate.ostrana.cloud-translate.v2", ARGS(kIntentoArgs)},
    {"s_microsoft_3", "Microsoft", "https://api.cognitive.microsofttranslator.com/translate", "", kJson,
     "0.translations.0.text", "0.detectedLanguage.language", nullptr, ARGS(kMicrosoftArgs)},
    {"s_lingvanex_3", "Lingvanex", "https://api-b2b.backenster.com/b1/api/v3/", "translate", kJson, "result", "",
     nullptr, ARGS(kLingvanexArgs)},
    {"s_promt_1", "PROMT", "https://pts.promt.ru/pts/Services/v1/rest.svc/", "TranslateFormattedText", kJson, "", "",
     nullptr, ARGS(kPromtArgs)},
};
#undef ARGS

const uint32_t kDefProviderCount = sizeof(kDefProviders) / sizeof(kDefProviders[0]);

// Turns the status that the assignment reports through its argument into a return value, so that
// callers can stop at the first failure.
HRESULT SetText(YxStrA& field, const char* text)
{
    HRESULT hr = S_OK;
    field.AssignPartHr(hr, text, YX_SZ);
    return hr;
}

// Appends one provider and fills it from its table row. LicKey is not touched, since the table
// carries no key.
HRESULT AddProvider(IYxArr* providers, const DefProvider& def)
{
    HRESULT hr = S_OK;
    CTranslationProvider* p = AppendSettingsRecordT<CTranslationProvider>(providers, &hr);
    if (!p)
        return hr;
    p->Enable = true;
    CRestApiMethodTranslate* m = p->GetMethodTranslate();
    if (!m)
        return E_UNEXPECTED;
    // The two arrays run in parallel: fields[3] is Type and gets "POST", fields[6] is
    // AcceptContentType and gets the JSON type even where the request is a form. A new field needs
    // its value at the same position, because the loop's bound comes from fields alone.
    YxStrA* fields[] = {&p->Id, &p->Name, &p->Url, &m->Type, &m->UriSubPath, &m->ContentType, &m->AcceptContentType,
                        &m->ResContentPath, &m->ResLangPath};
    const char* values[] = {def.id,          def.name,          def.url,          "POST",         def.uriSubPath,
                            def.contentType, kJson,             def.resContentPath, def.resLangPath};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]) && SUCCEEDED(hr); ++i)
        hr = SetText(*fields[i], values[i]);
    for (uint32_t i = 0; i < def.argCount && SUCCEEDED(hr); ++i)
    {
        CRequestPrm* arg = AppendSettingsRecordT<CRequestPrm>(m->Args, &hr);
        if (!arg)
            break;
        arg->Type = def.args[i].type;
        hr = SetText(arg->Name, def.args[i].name);
        // A null value occurs only in the first row of kIntentoArgs: for the DeepL entry,
        // service.provider becomes ai.text.translate.deepl.api.v2.
        if (SUCCEEDED(hr))
            hr = SetText(arg->Val, def.args[i].val ? def.args[i].val : def.intentoService);
    }
    return hr;
}

}  // namespace

// Adds one built-in provider and keeps what the list already holds. It does not look for an
// element with the same Id; GetDefaultProviderId gives the id to compare beforehand.
HRESULT AppendDefaultProvider(IYxArr* providers, uint32_t index)
{
    if (!providers || index >= kDefProviderCount)
        return E_INVALIDARG;
    return AddProvider(providers, kDefProviders[index]);
}

uint32_t GetDefaultProviderCount() { return kDefProviderCount; }

// An index past the end gives an empty text instead of null. The pointer refers to constant data
// and must not be freed.
const char* GetDefaultProviderId(uint32_t index) { return index < kDefProviderCount ? kDefProviders[index].id : ""; }

const char* GetDefaultProviderUrl(uint32_t index) { return index < kDefProviderCount ? kDefProviders[index].url : ""; }

// Replaces the whole list: whatever it held, including the user's own entries and keys, is dropped
// before the built-in rows are added.
HRESULT FillDefaultProviders(IYxArr* providers)
{
    if (!providers)
        return E_INVALIDARG;
    HRESULT hr = providers->SetCount(0);
    for (uint32_t i = 0; i < kDefProviderCount && SUCCEEDED(hr); ++i)
        hr = AddProvider(providers, kDefProviders[i]);
    return FAILED(hr) ? hr : S_OK;
}

// Writes the defaults into an existing tree. Members not assigned here, such as LogEnable,
// ProductLanguage, StatSendWords and the excluded Words, keep their values, so a full reset needs
// a newly created record.
HRESULT FillDefaultSettings(CAppSettings* sett)
{
    CAppSysSettings* sys = sett ? sett->GetSys() : nullptr;
    CAppUserSettings* user = sett ? sett->GetUser() : nullptr;
    CAppExtBaseSettings* ext = sett ? sett->GetExt() : nullptr;
    // Tested before the first write, so a tree that lacks one of these sections is refused
    // unchanged.
    if (!sys || !user || !ext || !user->GetTranslation() || !user->GetClipboard() || !user->GetExcl())
        return E_INVALIDARG;
    sys->V = SETT_SYS_VER;
    user->V = SETT_USER_VER;
    user->CheckUpdates = true;
    user->AutoConvert = true;
    user->AutoConvertNotify = true;
    // Ids start at 1 and rows at 0: id 5, HotKeyPasteSimpleText, takes kDefHotKeys[4], which is
    // Ctrl+Alt+V.
    for (uint32_t id = 1; id <= sizeof(kDefHotKeys) / sizeof(kDefHotKeys[0]); ++id)
    {
        CAppHotKey* key = user->GetHotKey(id);
        if (!key)
            return E_UNEXPECTED;
        key->Enable = true;
        key->Modifiers = kDefHotKeys[id - 1].modifiers;
        key->Key = kDefHotKeys[id - 1].key;
    }
    CExclSettings* excl = user->GetExcl();
    excl->AutoAdd = true;
    excl->AutoAddThreshold = 2;
    excl->AutoAddNotify = true;
    excl->FullScreen = true;
    // Emptied first, so that filling the same record twice does not double the entries.
    HRESULT hr = excl->Apps->SetCount(0);
    for (const DefExclApp& def : kDefExclApps)
    {
        // Also catches a failed SetText of the previous round: nothing more is appended and that
        // error is returned.
        CExclApp* app = SUCCEEDED(hr) ? AppendSettingsRecordT<CExclApp>(excl->Apps, &hr) : nullptr;
        if (!app)
            return hr;
        app->Enable = true;
        hr = SetText(app->Id, def.id);
        if (SUCCEEDED(hr))
            hr = SetText(app->Path, def.path);
    }
    // Needed for the last round, whose SetText failure no further pass of the loop would see.
    if (FAILED(hr))
        return hr;
    CClipboardSettings* clip = user->GetClipboard();
    clip->Enable = true;
    clip->MaxTextItems = 20;
    clip->MaxImageItems = 10;
    user->GetTranslation()->AutoApply = false;
    hr = FillDefaultProviders(user->GetTranslation()->Providers);
    if (FAILED(hr))
        return hr;
    // Only sets the value in the record; this function registers nothing with Windows.
    ext->Autostart = true;
    return S_OK;
}
