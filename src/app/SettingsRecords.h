// The settings and data records: every setting and every piece of data that
// the application, the typing engine and the user-interface scripts exchange.
// Each is a plain structure described field by field, shown to scripts and to
// storages by the record binding (YxFbj); scripts create them by type id.
//
// The registry keeps the settings under HKCU and HKLM
// "Software\Velmora\Tavrel\Settings" (see SettingsStorage.h): the machine key
// holds the Sys section, the user key the User section, each record field a
// value or (nested records, arrays) a subkey of its name.
#pragma once

#include "ClipItem.h"
#include "YxGenI.h"
#include "YxGenI/Fbj.h"

// Current settings versions (the V of each section).
#define SETT_SYS_VER 1u
#define SETT_USER_VER 3u

// Hot-key modifiers of CAppHotKey::Modifiers.
#define APP_HOTKEY_MOD_ALT 1u
#define APP_HOTKEY_MOD_CONTROL 2u
#define APP_HOTKEY_MOD_SHIFT 4u
#define APP_HOTKEY_MOD_WIN 8u

// CRequestPrm::Type.
#define REQUESTPRM_TYPE_BODY 0u
#define REQUESTPRM_TYPE_URI 1u
#define REQUESTPRM_TYPE_HEADER 2u
#define REQUESTPRM_TYPE_HEADER_COOKIE 3u

// The value kind of a nested record field and of a record array field.
#define APP_REC_KIND(T) (YX_VALKIND_REC_FIRST + T::kFbjTypeId)
#define APP_REC_ARR_KIND(T) (YX_VALKIND_ARR | APP_REC_KIND(T))

class CAppSettingsVer : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0xAD62;
    static void DescribeFbj(YxFmtDescriber& d, CAppSettingsVer* p);
    uint32_t V = 0;
};

class CEnableItem : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x78FE;
    static void DescribeFbj(YxFmtDescriber& d, CEnableItem* p);
    bool Enable = false;
};

class CAppHotKey : public CEnableItem
{
public:
    static const uint32_t kFbjTypeId = 0x4E7E;
    static void DescribeFbj(YxFmtDescriber& d, CAppHotKey* p);
    uint8_t Modifiers = 0;
    uint8_t Key = 0;
};

class CAppSysBaseSettings : public CAppSettingsVer
{
public:
    static const uint32_t kFbjTypeId = 0xD504;
    static void DescribeFbj(YxFmtDescriber& d, CAppSysBaseSettings* p);
    bool LogEnable = false;
    YxStrA ProductLanguage;
};

class CAppSysSettings : public CAppSysBaseSettings
{
public:
    static const uint32_t kFbjTypeId = 0x1562;
    static void DescribeFbj(YxFmtDescriber& d, CAppSysSettings* p);
    bool StatSendWordsDef = false;
};

class CAppUserBaseSettings : public CAppSettingsVer
{
public:
    static const uint32_t kFbjTypeId = 0xEADC;
    static void DescribeFbj(YxFmtDescriber& d, CAppUserBaseSettings* p);
    bool CheckUpdates = false;
};

class CRequestPrm : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0xF9A9;
    static void DescribeFbj(YxFmtDescriber& d, CRequestPrm* p);
    uint32_t Type = 0;
    YxStrA Name;
    YxStrA Val;
};

class CRestApiMethod : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x3E86;
    static void DescribeFbj(YxFmtDescriber& d, CRestApiMethod* p);
    YxStrA Type;
    YxStrA UriSubPath;
    YxStrA ContentType;
    YxStrA AcceptContentType;
    YxP<IYxArr> Args;  // of CRequestPrm
};

class CRestApiMethodTranslate : public CRestApiMethod
{
public:
    static const uint32_t kFbjTypeId = 0xD9A0;
    static void DescribeFbj(YxFmtDescriber& d, CRestApiMethodTranslate* p);
    YxStrA ResContentPath;
    YxStrA ResLangPath;
};

class CTranslationProvider : public CEnableItem
{
public:
    static const uint32_t kFbjTypeId = 0xD7FE;
    static void DescribeFbj(YxFmtDescriber& d, CTranslationProvider* p);
    YxStrA Id;
    YxStrA Name;
    YxStrA Url;
    YxBsob LicKey;  // a secured value
    YX_FBJ_REF MethodTranslate = {nullptr, 0};
    CRestApiMethodTranslate* GetMethodTranslate() const
    {
        return static_cast<CRestApiMethodTranslate*>(MethodTranslate.ptr);
    }
};

class CTranslationSettings : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0xA07F;
    static void DescribeFbj(YxFmtDescriber& d, CTranslationSettings* p);
    bool AutoApply = false;
    bool RawTextPreview = false;
    YxP<IYxArr> Providers;  // of CTranslationProvider
};

class CClipboardSettings : public CEnableItem
{
public:
    static const uint32_t kFbjTypeId = 0x2B8D;
    static void DescribeFbj(YxFmtDescriber& d, CClipboardSettings* p);
    uint32_t MaxTextItems = 0;
    uint32_t MaxImageItems = 0;
};

class CExclApp : public CEnableItem
{
public:
    static const uint32_t kFbjTypeId = 0x9272;
    static void DescribeFbj(YxFmtDescriber& d, CExclApp* p);
    YxStrA Id;
    YxStrA Path;
};

class CExclSettings : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x1A84;
    static void DescribeFbj(YxFmtDescriber& d, CExclSettings* p);
    YxBsob Words;  // a secured array of UTF-8 texts
    YxP<IYxArr> Apps;  // of CExclApp
    bool FullScreen = false;
    bool AutoAdd = false;
    uint32_t AutoAddThreshold = 0;
    bool AutoAddNotify = false;
};

class CAppUserSettings : public CAppUserBaseSettings
{
public:
    static const uint32_t kFbjTypeId = 0x9B04;
    static void DescribeFbj(YxFmtDescriber& d, CAppUserSettings* p);
    bool AutoConvert = false;
    bool AutoConvertNotify = false;
    bool StatSendWords = false;
    YX_FBJ_REF HotKeySwitchLast = {nullptr, 0};
    YX_FBJ_REF HotKeySwitchSel = {nullptr, 0};
    YX_FBJ_REF HotKeyInvertCaseSel = {nullptr, 0};
    YX_FBJ_REF HotKeyTranslateSel = {nullptr, 0};
    YX_FBJ_REF HotKeyPasteSimpleText = {nullptr, 0};
    YX_FBJ_REF HotKeyPasteFromList = {nullptr, 0};
    YX_FBJ_REF Translation = {nullptr, 0};
    YX_FBJ_REF Clipboard = {nullptr, 0};
    YX_FBJ_REF Excl = {nullptr, 0};

    // Hot-key id 1 to 6 (null for another id).
    CAppHotKey* GetHotKey(uint32_t id) const;
    CTranslationSettings* GetTranslation() const { return static_cast<CTranslationSettings*>(Translation.ptr); }
    CClipboardSettings* GetClipboard() const { return static_cast<CClipboardSettings*>(Clipboard.ptr); }
    CExclSettings* GetExcl() const { return static_cast<CExclSettings*>(Excl.ptr); }
};

class CAppExtBaseSettings : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0xBFC5;
    static void DescribeFbj(YxFmtDescriber& d, CAppExtBaseSettings* p);
    bool Autostart = false;
};

class CAppSettings : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x5415;
    static void DescribeFbj(YxFmtDescriber& d, CAppSettings* p);
    YX_FBJ_REF Sys = {nullptr, 0};
    YX_FBJ_REF User = {nullptr, 0};
    YX_FBJ_REF Ext = {nullptr, 0};
    CAppSysSettings* GetSys() const { return static_cast<CAppSysSettings*>(Sys.ptr); }
    CAppUserSettings* GetUser() const { return static_cast<CAppUserSettings*>(User.ptr); }
    CAppExtBaseSettings* GetExt() const { return static_cast<CAppExtBaseSettings*>(Ext.ptr); }
};

class CTranslateData : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x3D1A;
    static void DescribeFbj(YxFmtDescriber& d, CTranslateData* p);
    YxStrA ProgId;
    YxStrA LangFrom;
    YxStrA LangCountryFrom;
    YxStrA LangTo;
    YxStrA LangCountryTo;
    YxStrA Text;
    bool Rich = false;
    bool ProcessSprintfPlaceholders = false;
    bool SmartTrimLinkBold = false;
    IUnknown* Ctx = nullptr;
    YxStrA RawRequestResult;
};

// The clipboard-history records (CClipItem, CClipItemSize) are the typing
// engine's (ClipItem.h); they are registered with the types above.

// --- the record types ---------------------------------------------------------------------
// A new collection of every record type of the process (the generic record
// and the types above), one reference for the caller.
HRESULT CreateSettingsRecordTypes(IYxFbjs** out);

// The process's collection, made on first use and kept for the run (no
// reference for the caller); null when it could not be made.
IYxFbjs* GetSettingsRecordTypes();

// A new record of a type by id; T the record class when the caller wants
// the native record as well.
HRESULT CreateSettingsRecord(IYxFbjs* types, uint32_t typeId, IYxFbj** out);
template <class T>
T* CreateSettingsRecordT(IYxFbjs* types, YxP<IYxFbj>& holder, HRESULT* hr)
{
    *hr = CreateSettingsRecord(types, T::kFbjTypeId, holder.GetAddressOf());
    return SUCCEEDED(*hr) ? YxFbjGetDataT<T>(holder) : nullptr;
}

// Appends a new element to an array of records and returns its record
// (the array keeps it; no reference for the caller).
void* AppendSettingsRecord(IYxArr* arr, uint32_t typeId, HRESULT* hr);
template <class T>
T* AppendSettingsRecordT(IYxArr* arr, HRESULT* hr)
{
    return static_cast<T*>(AppendSettingsRecord(arr, T::kFbjTypeId, hr));
}
// The record of element i of an array of records, or null.
void* GetSettingsArrayRecord(IYxArr* arr, uint32_t index, uint32_t typeId);
template <class T>
T* GetSettingsArrayRecordT(IYxArr* arr, uint32_t index)
{
    return static_cast<T*>(GetSettingsArrayRecord(arr, index, T::kFbjTypeId));
}

// --- defaults -----------------------------------------------------------------------------
// The defaults a first start shows (every field not named stays zero, false
// or empty): hot keys, clipboard history, excluded applications, the default
// translation providers, CheckUpdates, AutoConvert and autostart on. The
// versions are set to SETT_SYS_VER and SETT_USER_VER.
HRESULT FillDefaultSettings(CAppSettings* sett);
// Replaces the list by the built-in translation providers.
HRESULT FillDefaultProviders(IYxArr* providers);
// Appends built-in provider index (below the count) to a list.
HRESULT AppendDefaultProvider(IYxArr* providers, uint32_t index);
// The number of built-in providers and the Id and URL of one (index below it).
uint32_t GetDefaultProviderCount();
const char* GetDefaultProviderId(uint32_t index);
const char* GetDefaultProviderUrl(uint32_t index);
