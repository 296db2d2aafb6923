/*
 * Brings settings stored by older versions into the current records, working on property bags in
 * memory. LoadSettingsWithUpgrade fills the defaults, then has LoadSysUserSettings put sections of
 * another version into a bag holding Sys, User and Ext. The Sys values are copied over the
 * defaults as they are, while the User bag first passes through the version steps, which change it
 * in place, and is then copied into the user record. Upgraded providers travel beside the bag as a
 * finished list, set into the record last. A failed user upgrade is logged and loading still
 * succeeds.
 */
#include "SettingsUpgrade.h"

#include "CommonApp/SecuredValues.h"
#include "SettingsStorage.h"

#include "YxGenI/Arr.h"
#include "YxGenI/DispPath.h"
#include "YxGenI/Prm.h"
#include "YxGenI/Trace.h"

#include <string>
#include <vector>

// Configuration of this program: addresses its former versions used.
const char kFormerProxyUrl[] = "https://translate-proxy.velmora.com/v1/translate";
// The order matters: entry d is replaced by the id GetDefaultProviderId(d) returns, so both lists
// must keep the same positions.
const char* const kFormerProviderUrls[2] = {"https://www.googleapis.com/language/translate/v2",
                                            "https://translate.ostrana.net/api/v1.5/tr.json/translate"};

namespace {

const char* const kNumberHotKeys[] = {"HotKeySwitchLast", "HotKeySwitchSel", "HotKeyInvertCaseSel"};

// Each pair is the stored spelling and the one written in its place.
const char* const kPlaceholders[][2] = {
    {"{LangFrom}", "__LANGFROM__"}, {"{LangTo}", "__LANGTO__"}, {"{Content}", "__CONTENT__"}, {"{Key}", "__KEY__"}};

// Without a trace sink the warning is dropped. Section, name and what are narrow strings, hence
// the %S in a wide format.
void Warn(const char* section, const char* name, const char* what)
{
    YxP<IYxLog> log;
    if (!YxGetTraceSink(log))
        return;
    YxStrW line;
    line.Format(L"Settings upgrade: %S \"%S\" %S", section, name, what);
    log->Write(YX_LOG_WARNING, L"App", line.GetBuffer());
}

// Gives null for a null bag as well as for a missing name, so lookups can be chained without
// checks in between.
YX_VAL* Member(IYxPrm* bag, const char* name)
{
    if (!bag)
        return nullptr;
    const uint32_t at = bag->FindByName(name);
    return at == YX_PRM_NO_INDEX ? nullptr : bag->GetAt(at, nullptr);
}

// Null when the member is missing, holds no object or holds one that is no property bag.
YxP<IYxPrm> SubBag(IYxPrm* bag, const char* name)
{
    YxP<IYxPrm> sub;
    YX_VAL* v = Member(bag, name);
    if (v && v->GetDisp())
        sub.Query(v->GetDisp());
    return sub;
}

void Remove(IYxPrm* bag, const char* name)
{
    const uint32_t at = bag ? bag->FindByName(name) : YX_PRM_NO_INDEX;
    if (at != YX_PRM_NO_INDEX)
        bag->RemoveAt(at);
}

// Whole numbers of any stored width; false for anything else.
bool NumberOf(YX_VAL* v, uint64_t* n)
{
    if (!v || !YxValIsIntKind(v->kind))
        return false;
    YX_VAL tmp(YX_VALKIND_U64);
    if (FAILED(YxValAssign(&tmp, YX_VALKIND_U64, v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
        return false;
    *n = tmp.GetUInt64(0);
    return true;
}

// A missing member, an unconvertible value and a stored empty text all come back as an empty
// string; callers cannot tell them apart.
std::string TextOf(IYxPrm* bag, const char* name)
{
    YX_VAL* v = Member(bag, name);
    if (!v)
        return std::string();
    YX_VAL tmp(YX_VALKIND_STRA);
    if (FAILED(YxValAssign(&tmp, YX_VALKIND_STRA, v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
        return std::string();
    YxStrPieceA piece = tmp.GetStrPieceA();
    return piece.m_p ? std::string(static_cast<const char*>(piece.m_p), piece.GetLength()) : std::string();
}

HRESULT SetU32(IYxPrm* bag, const char* name, uint32_t value)
{
    HRESULT hr = S_OK;
    YX_VAL* v = bag->InsertAt(YX_PRM_POS_BY_NAME, name, &hr);
    if (!v)
        return FAILED(hr) ? hr : E_FAIL;
    // Clears what the member may already hold before the new kind of value is set.
    v->Reset();
    return v->SetUInt32(value);
}

HRESULT SetBool(IYxPrm* bag, const char* name, bool value)
{
    HRESULT hr = S_OK;
    YX_VAL* v = bag->InsertAt(YX_PRM_POS_BY_NAME, name, &hr);
    if (!v)
        return FAILED(hr) ? hr : E_FAIL;
    v->Reset();
    return v->SetBool(value);
}

// The bag stores the same object that out receives, so members the caller adds to out afterwards
// appear in the parent too.
HRESULT NewSubBag(IYxPrm* bag, const char* name, YxP<IYxPrm>& out)
{
    HRESULT hr = out.CreatePrm();
    if (FAILED(hr))
        return hr;
    YxP<IYxDisp> disp;
    hr = disp.Query(out);
    if (FAILED(hr))
        return hr;
    YX_VAL* v = bag->InsertAt(YX_PRM_POS_BY_NAME, name, &hr);
    if (!v)
        return FAILED(hr) ? hr : E_FAIL;
    v->Reset();
    return v->SetDisp(disp);
}

HRESULT SetText(YxStrA& field, const std::string& text)
{
    HRESULT hr = S_OK;
    field.AssignPartHr(hr, text.c_str(), static_cast<UINT>(text.size()));
    return hr;
}

std::string ReplacePlaceholders(std::string text)
{
    for (const auto& p : kPlaceholders)
    {
        const std::string from = p[0], to = p[1];
        // The search resumes behind the inserted text, so a replacement is not scanned again. For
        // example "q={Content}&key={Key}" becomes "q=__CONTENT__&key=__KEY__".
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// A stored key of the former secured form in the current one; a key that
// cannot be read stays empty (the user enters it again).
HRESULT ConvertLicKey(CTranslationProvider* rec, CMainAppSecuredData& secured)
{
    if (!rec->LicKey.GetSize())
        return S_OK;
    YX_VAL key;
    HRESULT hr = GetSecuredValueOldFmt(secured, nullptr, SECUREDATA_LVL_CURUSER, rec->LicKey.GetData(),
                                       rec->LicKey.GetSize(), &key);
    if (FAILED(hr))
        return hr;
    // S_FALSE means the key is unreadable, which costs only this key; a failure code above ends
    // the whole user upgrade instead.
    if (hr == S_FALSE)
    {
        rec->LicKey.Free();
        Warn("provider", rec->Id.GetBuffer() ? rec->Id.GetBuffer() : "", "key could not be read: it stays empty");
        return S_OK;
    }
    YxBsob converted;
    hr = SetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, &key, &converted);
    if (FAILED(hr))
        return hr;
    rec->LicKey = static_cast<YxBsob&&>(converted);
    return S_OK;
}

// Appends one record to out and fills it in layers: first the stored members under their own
// names, then the fields whose name, form or content changed. The order counts, because the later
// steps overwrite or convert what the copy brought in.
HRESULT UpgradeProvider(IYxPrm* stored, const std::string& id, IYxArr* out, CMainAppSecuredData& secured)
{
    HRESULT hr = S_OK;
    YxP<IYxFbj> holder;
    CTranslationProvider* rec = AppendSettingsRecordT<CTranslationProvider>(out, &hr);
    if (!rec)
        return hr;
    rec->Enable = true;  // a stored Enable replaces it
    YxP<IYxPropStg> src;
    hr = src.Query(stored);
    if (SUCCEEDED(hr))
        hr = CopySettings(src, L"", rec->GetFbjOwner(), YX_OBJOP_REPLACE, nullptr, true);
    // Must follow the copy, which would otherwise put the stored Id back over the chosen one.
    // ConvertLicKey likewise needs the LicKey the copy delivered.
    if (SUCCEEDED(hr))
        hr = SetText(rec->Id, id);
    if (SUCCEEDED(hr))
        hr = ConvertLicKey(rec, secured);
    if (FAILED(hr))
        return hr;
    CRestApiMethodTranslate* m = rec->GetMethodTranslate();
    if (!m)
        return E_UNEXPECTED;
    YxP<IYxPrm> method = SubBag(stored, "MethodTranslate");
    YxP<IYxPrm> detect = SubBag(stored, "MethodDetect");
    // Both content types are fixed for upgraded providers, whatever the stored method held.
    hr = SetText(m->ContentType, "application/x-www-form-urlencoded");
    if (SUCCEEDED(hr))
        hr = SetText(m->AcceptContentType, "application/json");
    // The result paths moved: JsonResPath1 of the translate method becomes ResContentPath, and
    // JsonResPath2 of the separate detect method becomes ResLangPath. Without a stored detect
    // method ResLangPath is left alone.
    if (SUCCEEDED(hr))
        hr = SetText(m->ResContentPath, TextOf(method, "JsonResPath1"));
    if (SUCCEEDED(hr) && detect)
        hr = SetText(m->ResLangPath, TextOf(detect, "JsonResPath2"));
    for (uint32_t i = 0; SUCCEEDED(hr) && i < m->Args->GetCount(); ++i)
    {
        CRequestPrm* arg = GetSettingsArrayRecordT<CRequestPrm>(m->Args, i);
        if (arg && arg->Val.GetBuffer())
            hr = SetText(arg->Val, ReplacePlaceholders(std::string(arg->Val.GetBuffer(), arg->Val.GetLength())));
    }
    return hr;
}

HRESULT NewProviderList(YxP<IYxArr>& out)
{
    YxP<IYxFmt> fmt;
    IYxFbjs* types = GetSettingsRecordTypes();
    if (types)
        fmt.Attach(types->FindFmt(CTranslationProvider::kFbjTypeId));
    if (!fmt)
        return E_UNEXPECTED;
    return YxArrCreate(APP_REC_KIND(CTranslationProvider), fmt, 0, out.GetAddressOf());
}

// A missing, non-numeric or more than 32-bit wide V counts as 0, which callers treat as no
// version.
uint32_t VersionOf(IYxPrm* section)
{
    uint64_t v = 0;
    return NumberOf(Member(section, "V"), &v) && v <= 0xFFFFFFFFu ? static_cast<uint32_t>(v) : 0;
}

}  // namespace

HRESULT UpgradeUserSettings1To2(IYxPrm* user, bool statSendWordsDef)
{
    if (!user)
        return E_INVALIDARG;
    HRESULT hr = SetBool(user, "StatSendWords", statSendWordsDef);
    for (const char* name : kNumberHotKeys)
    {
        if (FAILED(hr))
            break;
        YX_VAL* v = Member(user, name);
        // A missing hot key keeps the record's default, and one that is already an object needs no
        // conversion.
        if (!v || v->GetDisp())
            continue;
        uint64_t n = 0;
        if (!NumberOf(v, &n) || n > 0xFFFF)
        {
            Remove(user, name);
            Warn("hot key", name, "of version 1 is no hot key: its default stays");
            continue;
        }
        YxP<IYxPrm> key;
        // The number packs the modifiers above the low byte: 0x0241 gives Modifiers 2 and Key
        // 0x41. The range check before keeps Modifiers within one byte.
        hr = NewSubBag(user, name, key);
        if (SUCCEEDED(hr))
            hr = SetU32(key, "Modifiers", static_cast<uint32_t>(n >> 8));
        if (SUCCEEDED(hr))
            hr = SetU32(key, "Key", static_cast<uint32_t>(n & 0xFF));
    }
    return hr;
}

// Builds the new list completely before touching the bag, so on failure the stored Providers
// member is still there and providers is null. A null user or a section without providers succeeds
// with a null list.
HRESULT UpgradeUserSettings2To3(IYxPrm* user, CMainAppSecuredData& secured, YxP<IYxArr>& providers)
{
    providers = nullptr;
    YxP<IYxPrm> translation = SubBag(user, "Translation");
    YxP<IYxPrm> stored = SubBag(translation, "Providers");
    if (!stored)
        return S_OK;
    YxP<IYxArr> list;
    HRESULT hr = NewProviderList(list);
    std::vector<std::string> taken;
    for (uint32_t i = 0; SUCCEEDED(hr) && i < stored->GetCount(); ++i)
    {
        YxP<IYxPrm> p;
        YX_VAL* v = stored->GetAt(i, nullptr);
        if (!v || !v->GetDisp() || FAILED(p.Query(v->GetDisp())))
        {
            Warn("provider", "", "is no provider: dropped");
            continue;
        }
        const std::string url = TextOf(p, "Url");
        // Skipped before its id is recorded in taken, so a default provider with that id can still
        // be added below.
        if (url == kFormerProxyUrl)
            continue;
        std::string id = TextOf(p, "Id");
        // A known former address decides the id, even over a stored one, so the entry counts as
        // that default provider and is not added a second time.
        for (uint32_t d = 0; d < 2; ++d)
            if (url == kFormerProviderUrls[d])
                id = GetDefaultProviderId(d);
        bool used = id.empty();
        for (const std::string& t : taken)
            used = used || t == id;
        if (used)
        {
            char own[16];
            // Built from the position in the stored list, in hexadecimal: the tenth entry, i = 9,
            // gets "u_a". Two characters plus at most eight digits fit the buffer.
            wsprintfA(own, "u_%x", i + 1);
            id = own;
        }
        taken.push_back(id);
        hr = UpgradeProvider(p, id, list, secured);
    }
    // Default providers without a stored counterpart go behind the stored ones, which keep their
    // order.
    for (uint32_t d = 0; SUCCEEDED(hr) && d < GetDefaultProviderCount(); ++d)
    {
        bool present = false;
        for (const std::string& t : taken)
            present = present || t == GetDefaultProviderId(d);
        if (!present)
            hr = AppendDefaultProvider(list, d);
    }
    if (FAILED(hr))
        return hr;
    // The list replaces the stored one as a whole.
    Remove(translation, "Providers");
    providers = list;
    return S_OK;
}

HRESULT LoadSettingsWithUpgrade(CAppSettings* sett, IYxDisp* filter, IYxDisp* cfg, CMainAppSecuredData& secured)
{
    HRESULT hr = FillDefaultSettings(sett);
    if (FAILED(hr))
        return hr;
    CAppSysSettings* sys = sett->GetSys();
    CAppUserSettings* user = sett->GetUser();
    YxP<IYxPrm> prev;
    hr = prev.CreatePrm();
    YxP<IYxPrm> prevSys, prevUser, prevExt;
    if (SUCCEEDED(hr))
        hr = NewSubBag(prev, "Sys", prevSys);
    // The zero V marks a section for which nothing was loaded, and it counts as a member in the
    // GetCount tests below.
    if (SUCCEEDED(hr))
        hr = SetU32(prevSys, "V", 0);
    if (SUCCEEDED(hr))
        hr = NewSubBag(prev, "User", prevUser);
    if (SUCCEEDED(hr))
        hr = SetU32(prevUser, "V", 0);
    if (SUCCEEDED(hr))
        hr = NewSubBag(prev, "Ext", prevExt);
    YxP<IYxDisp> prevDisp;
    if (SUCCEEDED(hr))
        hr = prevDisp.Query(prev);
    if (FAILED(hr))
        return hr;
    hr = LoadSysUserSettings(sys, GetSectionFilter(filter, "Sys"), user, GetSectionFilter(filter, "User"),
                             sett->GetExt(), GetSectionFilter(filter, "Ext"), prevDisp);
    if (FAILED(hr))
        return hr;
    // The copies went into the bag's members: take them again.
    prevSys = SubBag(prev, "Sys");
    prevUser = SubBag(prev, "User");

    // Machine section: stored without a version but with values, it is of
    // version 1. Stored in another version than the record's, its values are
    // the machine's all the same: they replace the defaults.
    uint32_t sysV = VersionOf(prevSys);
    if (!sysV && prevSys && prevSys->GetCount() > 2)
        sysV = 1;
    // Tests the V in the bag, not sysV, so a section without V that was just taken for version 1
    // is copied as well.
    if (sysV && VersionOf(prevSys) != SETT_SYS_VER)
    {
        YxP<IYxPropStg> src;
        hr = src.Query(prevSys);
        if (SUCCEEDED(hr))
            hr = CopySettings(src, L"", sys->GetFbjOwner(), YX_OBJOP_REPLACE, nullptr, true);
        if (FAILED(hr))
            return hr;
        sys->V = SETT_SYS_VER;
    }
    // Has to run before the user section, which takes StatSendWordsDef as its value. If the option
    // cannot be read, the machine's value stays.
    if (cfg)
    {
        YX_VAL v(YX_VALKIND_BOOL);
        if (SUCCEEDED(YxDispInvokeByPath(cfg, "StatSendWords", 1 | (1u << 16), &v, YX_OBJOP_GET, YX_DISP_LEVEL,
                                         nullptr)))
            sys->StatSendWordsDef = v.GetBool(false);
    }

    // User section.
    const uint32_t storedUserV = VersionOf(prevUser);
    uint32_t userV = storedUserV;
    // One member is the seeded V, so anything beyond it means stored values without a version.
    if (!userV && prevUser && prevUser->GetCount() > 1)
        userV = 1;
    if (!userV)
        user->StatSendWords = sys->StatSendWordsDef;
    if (storedUserV == SETT_USER_VER || userV < 1 || userV >= SETT_USER_VER)
        return S_OK;
    YxP<IYxArr> providers;
    // The steps build on each other: version 1 runs through both, version 2 only through the
    // second.
    if (userV == 1)
        hr = UpgradeUserSettings1To2(prevUser, sys->StatSendWordsDef);
    if (SUCCEEDED(hr))
        hr = UpgradeUserSettings2To3(prevUser, secured, providers);
    // Set in the bag before the copy, since the copy takes all members and would carry the old V
    // into the record.
    if (SUCCEEDED(hr))
        hr = SetU32(prevUser, "V", SETT_USER_VER);
    YxP<IYxPropStg> src;
    if (SUCCEEDED(hr))
        hr = src.Query(prevUser);
    if (SUCCEEDED(hr))
        hr = CopySettings(src, L"", user->GetFbjOwner(), YX_OBJOP_REPLACE, nullptr, true);
    if (FAILED(hr))
    {
        // The stored section stays as it is: the record keeps the stored
        // version, so a save writes only what the user changes.
        char version[16];
        wsprintfA(version, "%u", userV);
        Warn("user settings of version", version, "could not be upgraded: they stay stored as they are");
        // This is the version as read, 0 for a section without V, although the warning then names
        // version 1.
        user->V = storedUserV;
        return S_OK;
    }
    // The copy could not bring the providers, as the upgrade removed them from the bag. With a
    // null list the record keeps its own.
    if (providers)
        user->GetTranslation()->Providers = providers;
    user->V = SETT_USER_VER;
    return S_OK;
}
