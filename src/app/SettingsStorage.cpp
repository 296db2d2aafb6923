/*
 * Moves the Sys and User settings records between memory and their registry keys, and keeps the
 * autostart choice in the Run key. OpenSettingsStorage turns a scope and a name into a key through
 * g_location, GetSettingsVersion reads the stored V, and CopySettings does the transfer under a
 * filter. Loading compares that V with the record's own V, so the record must carry its version
 * beforehand; a different stored version goes to a separate bag instead. Saving makes the same
 * comparison to choose between a partial and a whole write. Where IsPerUserInstall finds a
 * per-user installation, machine settings are written directly; otherwise they go through the
 * elevation context.
 */
#include "SettingsStorage.h"

#include "CommonApp/ElevationApi.h"

#include "YxGenI/DispPath.h"
#include "YxGenI/Log.h"
#include "YxGenI/Paths.h"
#include "YxGenI/PropStgMgr.h"
#include "YxGenI/Registry.h"

namespace {

// The two base paths end in a backslash because the storage name is appended to them directly.
const APP_SETTINGS_LOCATION kDefaultLocation = {
    HKEY_CURRENT_USER,
    L"Software\\Velmora\\Tavrel\\",
    HKEY_LOCAL_MACHINE,
    L"Software\\Velmora\\Tavrel\\",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
};
// Paths are built from this variable at the time of each call, so a replacement affects later
// opens, while storages already open stay on their old keys.
APP_SETTINGS_LOCATION g_location = kDefaultLocation;

const char kMachineSettings[] = "Settings";
// The same name is written out again as a wide literal in IsPerUserInstall. The two must stay
// equal, or the key that marks a per-user installation would no longer be the one opened for it.
const char kPerUserSettings[] = "Settings.LM";

// The storage operations open what they write with create flags: members the
// registry lacks are created, never refused.
const uint32_t kCopyFlags = 3;

// Logging is best effort: without a trace sink nothing is written, and the caller goes on as
// before.
void WarnSkipped(const YxStrPieceW& where, HRESULT hr)
{
    YxP<IYxLog> log;
    if (!YxGetTraceSink(log))
        return;
    YxStrW path;
    HRESULT copy = S_OK;
    // The piece is a pointer with a length, so it is copied into a string of its own before it is
    // formatted with %s.
    if (where.m_p)
        path.AssignPartHr(copy, where.m_p, where.GetLength());
    YxStrW text;
    text.Format(L"Settings value \"%s\" not loaded (0x%08X): its default stays", path.GetBuffer() ? path.GetBuffer() : L"",
                static_cast<unsigned>(hr));
    log->Write(YX_LOG_WARNING, L"App", text.GetBuffer());
}

// The kind of the record member a "\"-separated path names (nested records
// and record arrays followed); 0 when the record has no such member.
uint32_t MemberKindAt(IYxFmt* root, const YxStrPieceW& path)
{
    // When the type collection could not be made, the loop does not run and the result is 0, which
    // callers read as "no such member".
    IYxFbjs* types = GetSettingsRecordTypes();
    YxP<IYxFmt> fmt(root, true);
    const wchar_t* p = static_cast<const wchar_t*>(path.m_p);
    const wchar_t* end = p ? p + path.GetLength() : nullptr;
    bool skipElement = false;
    // Takes one path part per turn. For "Translation\Providers\0\Url" in the user record,
    // "Translation" moves fmt to CTranslationSettings, "Providers" moves it to the element type
    // and sets skipElement, "0" is passed over, and "Url" returns its string kind. A path that
    // stops at the element itself, such as "Translation\Providers\0", runs out of parts and gives
    // 0.
    while (p && p < end && fmt && types)
    {
        const wchar_t* sep = p;
        while (sep < end && *sep != L'\\')
            ++sep;
        if (skipElement)
            skipElement = false;  // the element's name or index
        else
        {
            YxStrA name;
            if (FAILED(name.AssignW(p, static_cast<UINT>(sep - p))) || !name.GetBuffer())
                return 0;
            const YX_FMT_MEMBER* m = fmt->FindMemberByName(name.GetBuffer(), nullptr);
            if (!m)
                return 0;
            const uint32_t kind = m->desc->kind;
            // The last part returns its kind unchanged, array bit included; the bit is removed
            // only when the path goes deeper.
            if (sep >= end)
                return kind;
            uint32_t nested = kind & ~YX_VALKIND_ARR;
            if (!YxValIsRecKind(nested))
                return 0;
            skipElement = YxValIsArrKind(kind);
            // Reverses APP_REC_KIND: taking YX_VALKIND_REC_FIRST off the kind leaves the type id.
            // An id the collection does not know leaves fmt null, which ends the loop with 0.
            fmt.Attach(types->FindFmt(nested - YX_VALKIND_REC_FIRST));
        }
        p = sep + 1;
    }
    return 0;
}

// Compares groups of kinds, not exact kinds. A stored integer fits a bool member and either text
// width fits a text member, but a stored text "5" does not fit a number. Bytes fit bytes alone,
// and member kinds outside these groups accept whatever is stored. Value ranges are not looked at.
bool KindsFit(uint32_t stored, uint32_t member)
{
    stored = YxValOwnedKind(stored);
    if (member == YX_VALKIND_BOOL || YxValIsIntKind(member))
        return stored == YX_VALKIND_BOOL || YxValIsIntKind(stored);
    if (member == YX_VALKIND_STRA || member == YX_VALKIND_STRW)
        return stored == YX_VALKIND_STRA || stored == YX_VALKIND_STRW;
    if (member == YX_VALKIND_BYTES)
        return stored == YX_VALKIND_BYTES;
    return true;
}

// The filter callback of a settings copy. A lenient one (loading into a
// record) skips, with a warning, a stored value whose kind does not fit its
// member (a text where a number belongs would otherwise read as 0) and an
// element that cannot be copied, instead of ending the copy.
class CSettingsCopyCb : public CYxStgOpFromDispPropFilter
{
public:
    // dstFmt is null when the destination is not a record or the copy is strict; the kind check is
    // then off and the base filter alone decides.
    CSettingsCopyCb(IYxDisp* filter, bool lenient, IYxFmt* dstFmt)
        : CYxStgOpFromDispPropFilter(filter), m_lenient(lenient), m_dstFmt(dstFmt, true)
    {}

    // The base filter speaks first, and its refusal or failure is passed on unchanged. The kind
    // check then applies to named leaf values, which are read here once in addition to the copy's
    // own read.
    HRESULT STDMETHODCALLTYPE FilterElement(YX_STGOP_ELEM* elem) override
    {
        HRESULT hr = CYxStgOpFromDispPropFilter::FilterElement(elem);
        if (hr != S_OK || !m_lenient || !m_dstFmt || !elem || elem->kind != YX_STGELEM_LEAF || !elem->name ||
            !elem->storage)
            return hr;
        // Only the stored side is checked: the record's own elements fit.
        YxP<IYxFbj> rec;
        if (SUCCEEDED(rec.Query(elem->storage)))
            return hr;
        // 0 means the record has no member at this path; the element is then left to the copy with
        // the base filter's answer.
        const uint32_t member = MemberKindAt(m_dstFmt, elem->path);
        if (!member)
            return hr;
        YxP<IUnknown> leaf;
        YxP<IYxPropStgProp> prop;
        YX_VAL v;
        if (FAILED(YxStgCreateChildObj(elem->storage, YX_STGELEM_LEAF, leaf.GetAddressOf())) ||
            FAILED(elem->storage->OpenElement(elem->name, YX_STGELEM_LEAF, leaf, nullptr,
                                              YX_STGOPEN_EXISTING | YX_STGOPEN_READ)) ||
            FAILED(prop.Query(leaf)) || FAILED(prop->Value(&v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr)))
            return hr;  // the copy meets the failure and asks OnError
        if (KindsFit(v.kind, member))
            return hr;
        WarnSkipped(elem->path, DISP_E_TYPEMISMATCH);
        // S_FALSE leaves this one element out and lets the copy continue, where a failure code
        // would end it.
        return S_FALSE;
    }

    // A strict copy gets its error back and ends, so a save reports what it could not write. A
    // lenient copy logs the element and goes on; elem may be null, in which case the warning has
    // an empty path.
    HRESULT STDMETHODCALLTYPE OnError(YX_STGOP_ELEM* elem, HRESULT hr, void*, uint32_t*) override
    {
        if (!m_lenient)
            return hr;
        WarnSkipped(elem ? elem->path : YxStrPieceW(), hr);
        return S_FALSE;
    }

private:
    bool m_lenient;
    YxP<IYxFmt> m_dstFmt;
};

// A null object is E_INVALIDARG, so LoadSection fails when it meets another stored version and was
// given no bag to put it in.
HRESULT StgOf(IUnknown* obj, YxP<IYxPropStg>& out)
{
    if (!obj)
        return E_INVALIDARG;
    return out.Query(obj);
}

IYxFbj* FbjOf(YxFmtObjBase* rec) { return rec ? rec->GetFbjOwner() : nullptr; }

// Having no bag is not an error: S_FALSE passes the FAILED test in LoadSection.
HRESULT SetPrevVersion(IYxDisp* prevVer, const char* section, uint32_t v)
{
    if (!prevVer)
        return S_FALSE;
    // Room for a section name of up to 13 characters, plus ".V" and the terminator. wsprintfA is
    // not told the size, so a longer section name needs a larger buffer.
    char path[16];
    wsprintfA(path, "%s.V", section);
    YX_VAL val;
    val.SetUInt32(v);
    return YxDispInvokeByPath(prevVer, path, 1 | (1u << 16), &val, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
}

// One section: into the record when the stored version is the record's,
// else into the previous-version bag.
HRESULT LoadSection(bool userScope, const char* section, CAppSettingsVer* rec, const SETTINGS_SECTION_FILTER& filter,
                    IYxDisp* prevVer)
{
    // Starts true so that a section the filter leaves out still gets its version recorded below. A
    // missing key or a different stored version clears it.
    bool loaded = true;
    if (filter.test)
    {
        YxP<IYxPropStg> stg;
        HRESULT hr = OpenSettingsStorage(stg.GetAddressOf(), userScope, "Settings", SETTINGS_OPEN_READ);
        // No key yet, as on a first start: the record keeps the values it came with, no version is
        // recorded, and the result is still S_OK. Other open errors end the load.
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            loaded = false;
        else if (FAILED(hr))
            return hr;
        else if (GetSettingsVersion(stg) == rec->V)
        {
            // The copy is lenient, so one unusable stored value costs that value and not the whole
            // section.
            hr = CopySettings(stg, L"", FbjOf(rec), YX_OBJOP_REPLACE, filter.sub, true);
            if (FAILED(hr))
                return hr;
        }
        else
        {
            // With SETT_USER_VER at 3, a stored V of 2 arrives here: the record stays untouched
            // and the old values go to the bag.
            loaded = false;
            YxP<IYxPropStg> bag;
            hr = StgOf(prevVer, bag);
            if (FAILED(hr))
                return hr;
            YxStrW name;
            name.AssignA(section);
            // The section name is the destination path, which keeps Sys and User apart when both
            // go into the same bag.
            hr = CopySettings(stg, name.GetBuffer(), bag, YX_OBJOP_COPY, filter.sub, true);
            if (FAILED(hr))
                return hr;
        }
    }
    if (loaded)
    {
        // Afterwards "Sys.V" or "User.V" in the bag equals the record's version.
        HRESULT hr = SetPrevVersion(prevVer, section, rec->V);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// "SET over the whole record, or COPY of the filtered members when the stored
// version is the record's."
void ChooseWrite(uint32_t storedV, uint32_t recordV, const SETTINGS_SECTION_FILTER& filter, YX_VALOP* op,
                 IYxDisp** sub)
{
    *op = YX_OBJOP_SET;
    *sub = nullptr;
    // Stored 3 and record 3 give COPY with the section's filter, so other stored members stay as
    // they are. Stored 2, or 0 for a key without a version, gives SET with no filter: a partial
    // write would leave members of two versions side by side. The returned sub is borrowed from
    // filter and must not outlive it.
    if (storedV == recordV)
    {
        *op = YX_OBJOP_COPY;
        *sub = filter.sub;
    }
}

HRESULT WriteRunEntry(bool enable)
{
    YxStrW path, name;
    HRESULT hr = GetAutostartEntry(path, name);
    if (FAILED(hr))
        return hr;
    YxRegKey run;
    // Create instead of Open, so a profile that has no Run key yet does not fail the call.
    hr = run.Create(YX_REG_KEY_PATH(g_location.userRoot, g_location.userRun), KEY_ALL_ACCESS);
    if (FAILED(hr))
        return hr;
    if (enable)
        return run.SetStrW(name.GetBuffer(), path.GetBuffer());
    run.DeleteValue(name.GetBuffer());  // a missing entry is what was asked for
    return S_OK;
}

// Passes a single bool to a named operation of the elevation context; a failure to get the context
// comes back through hr.
HRESULT InvokeBool(IUnknown* elevCtx, const char* member, bool value)
{
    HRESULT hr = S_OK;
    CMainAppElevCtxImpl* ctx = CMainAppElevCtxImpl::FromUnk(elevCtx, &hr);
    if (!ctx)
        return hr;  // E_INVALIDARG without a context
    YX_VAL arg;
    arg.SetBool(value);
    return ctx->InvokeApi(member, 1, &arg);
}

}  // namespace

const APP_SETTINGS_LOCATION& GetSettingsLocation() { return g_location; }

// Null restores the built-in location.
void SetSettingsLocation(const APP_SETTINGS_LOCATION* location) { g_location = location ? *location : kDefaultLocation; }

// The installation kind is recognised by the existence of one user key, tested afresh on each
// call. A failure to build the path or open the key counts as a machine installation, so creating
// that key changes where the machine section is read and written.
bool IsPerUserInstall()
{
    YxStrW path;
    HRESULT hr = S_OK;
    path.AssignPartHr(hr, g_location.userBase, YX_SZ).AssignPartHr(hr, L"Settings.LM", YX_SZ, YX_STROP_ADD);
    if (FAILED(hr))
        return false;
    YxRegKey key;
    return SUCCEEDED(key.Open(YX_REG_KEY_PATH(g_location.userRoot, path.GetBuffer()), KEY_READ));
}

HRESULT OpenSettingsStorage(IYxPropStg** out, bool userScope, const char* name, uint32_t flags)
{
    if (!out || !name)
        return E_INVALIDARG;
    *out = nullptr;
    // Machine settings of a per-user installation live under the user root: (false, "Settings")
    // becomes userBase followed by "Settings.LM". Other names and user-scope requests keep their
    // place.
    if (!userScope && !strcmp(name, kMachineSettings) && IsPerUserInstall())
    {
        userScope = true;
        name = kPerUserSettings;
    }
    HRESULT hr = S_OK;
    YxStrW path;
    YxStrW wname;
    hr = wname.AssignA(name);
    if (FAILED(hr))
        return hr;
    path.AssignPartHr(hr, userScope ? g_location.userBase : g_location.machineBase, YX_SZ)
        .AssignPartHr(hr, wname.GetBuffer(), YX_SZ, YX_STROP_ADD);
    if (FAILED(hr))
        return hr;
    const YX_REG_KEY_PATH at(userScope ? g_location.userRoot : g_location.machineRoot, path.GetBuffer());
    // The create bit alone decides between creating with full access and opening for reading. A
    // read of a missing key therefore fails without creating it, which LoadSection relies on to
    // notice a first start.
    const bool write = (flags & SETTINGS_OPEN_CREATE_BIT) != 0;
    const REGSAM access = write ? KEY_ALL_ACCESS : KEY_READ;
    YxRegKey key;
    hr = write ? key.Create(at, access) : key.Open(at, access);
    if (FAILED(hr))
        return hr;
    // Detach gives up the key handle, so the local key object does not close it under the new
    // storage.
    return YxRegistryCreate(key.Detach(), access, out);
}

// A value is reached in two steps: the storage makes an empty leaf object and binds it to the
// existing element, then the leaf's property interface delivers the value. A missing name shows up
// as a failure of OpenElement.
HRESULT ReadSettingsValue(IYxPropStg* stg, const wchar_t* name, YX_VAL* value)
{
    if (!stg || !name || !value)
        return E_INVALIDARG;
    YxP<IUnknown> leaf;
    HRESULT hr = YxStgCreateChildObj(stg, YX_STGELEM_LEAF, leaf.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = stg->OpenElement(name, YX_STGELEM_LEAF, leaf, nullptr, YX_STGOPEN_EXISTING | YX_STGOPEN_READ);
    YxP<IYxPropStgProp> prop;
    if (SUCCEEDED(hr))
        hr = prop.Query(leaf);
    if (SUCCEEDED(hr))
        hr = prop->Value(value, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    return hr;
}

// Gives 0 for a null storage or an unreadable V. Neither SETT_SYS_VER nor SETT_USER_VER is 0, so
// such a storage counts as another version.
uint32_t GetSettingsVersion(IYxPropStg* stg)
{
    YX_VAL v(YX_VALKIND_U32);
    if (!stg || FAILED(ReadSettingsValue(stg, L"V", &v)))
        return 0;
    return v.GetUInt32(0);
}

// Without a filter the struct's own initial values are returned. Otherwise test tells whether the
// section is named, and sub receives the part of the filter below it.
SETTINGS_SECTION_FILTER GetSectionFilter(IYxDisp* filter, const char* section)
{
    SETTINGS_SECTION_FILTER f;
    if (!filter)
        return f;
    f.test = YxDispTestPath(filter, section, &f.sub);
    return f;
}

bool SectionFilterNames(const SETTINGS_SECTION_FILTER& filter, const char* path)
{
    if (!filter.test)
        return false;
    // A section named without a part below it covers all its members, so a null sub answers true
    // for whatever path is asked.
    return !filter.sub || YxDispTestPath(filter.sub, path, nullptr);
}

// Reading and writing the Run entry both use this pair, which keeps them on the same value:
// C:\Dir\App.exe is stored as value "App.exe" with the full path as its data. A renamed executable
// therefore looks for a different entry.
HRESULT GetAutostartEntry(YxStrW& path, YxStrW& name)
{
    HRESULT hr = S_OK;
    path = YxGetModuleFileName(nullptr, &hr);
    if (FAILED(hr))
        return hr;
    const wchar_t* file = YxPathFindFileName(path.GetBuffer());
    if (!file || !*file)
        return E_FAIL;
    name.AssignPartHr(hr, file, YX_SZ);
    return hr;
}

HRESULT CopySettings(IYxPropStg* src, const wchar_t* dstPath, IYxPropStg* dst, YX_VALOP op, IYxDisp* filter,
                     bool lenient)
{
    if (!src || !dst)
        return E_INVALIDARG;
    YxP<IYxFmt> dstFmt;
    YxP<IYxFbj> dstRec;
    // The record format is needed just for the lenient kind check, and only when the destination
    // is a record; a registry or bag destination without one is copied without that check.
    if (lenient && SUCCEEDED(dstRec.Query(dst)))
        dstFmt.Attach(dstRec->GetFmt());
    CSettingsCopyCb cb(filter, lenient, dstFmt);
    YX_STGCOPY_CTX ctx = {{nullptr, 0}, &cb};
    HRESULT hr = YxGetPropStgMgr()->Operate(src, L"", YX_STGELEM_STG, dstPath, nullptr, kCopyFlags, op, dst, &ctx);
    // Success codes such as S_FALSE become S_OK, so callers see either a failure or plain success.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT LoadSysUserSettings(CAppSysSettings* sys, const SETTINGS_SECTION_FILTER& sysFilter, CAppUserSettings* user,
                            const SETTINGS_SECTION_FILTER& userFilter, CAppExtBaseSettings* ext,
                            const SETTINGS_SECTION_FILTER& extFilter, IYxDisp* prevVer)
{
    HRESULT hr = S_OK;
    // The trace object holds the address of hr, so results are stored in hr before returning, even
    // the final S_OK.
    CYxTraceHRES trace(&hr, L"App", L"LoadSysUserSettings()");
    if (sys)
    {
        // Sys is loaded before User, and a failure ends the call with whatever was already loaded
        // left in the records.
        hr = LoadSection(false, "Sys", sys, sysFilter, prevVer);
        if (FAILED(hr))
            return hr;
    }
    if (user)
    {
        hr = LoadSection(true, "User", user, userFilter, prevVer);
        if (FAILED(hr))
            return hr;
    }
    // Autostart is not a stored setting: it is worked out from the Run key of the installation's
    // scope. A missing key or entry reads as off.
    if (ext && SectionFilterNames(extFilter, "Autostart"))
    {
        YxStrW path, name;
        hr = GetAutostartEntry(path, name);
        if (FAILED(hr))
            return hr;
        const bool perUser = IsPerUserInstall();
        YxRegKey run;
        YxStrW stored;
        if (SUCCEEDED(run.Open(YX_REG_KEY_PATH(perUser ? g_location.userRoot : g_location.machineRoot,
                                               perUser ? g_location.userRun : g_location.machineRun),
                               KEY_READ)))
            stored = run.QueryStrW(name.GetBuffer(), L"");
        // Exactly the path: an entry in another letter case is another program's.
        ext->Autostart = stored.GetBuffer() && !wcscmp(stored.GetBuffer(), path.GetBuffer());
    }
    return hr = S_OK;
}

HRESULT SaveSysUserSettings(IUnknown* elevCtx, CAppSysSettings* sys, const SETTINGS_SECTION_FILTER& sysFilter,
                            CAppUserSettings* user, const SETTINGS_SECTION_FILTER& userFilter)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"App", L"SaveSysUserSettings()");
    if (sys && sysFilter.test)
    {
        const bool perUser = IsPerUserInstall();
        YxP<IYxPropStg> stg;
        // A per-user installation writes through this storage, so it is opened for writing. For a
        // machine installation it serves to read the version, and the write itself goes through
        // the elevation context.
        hr = OpenSettingsStorage(stg.GetAddressOf(), false, kMachineSettings,
                                 perUser ? SETTINGS_OPEN_WRITE : SETTINGS_OPEN_READ);
        // For a machine installation a key that cannot be read means version 0.
        if (FAILED(hr) && perUser)
            return hr;
        YX_VALOP op = YX_OBJOP_SET;
        IYxDisp* sub = nullptr;
        ChooseWrite(GetSettingsVersion(stg), sys->V, sysFilter, &op, &sub);
        if (perUser)
            hr = CopySettings(FbjOf(sys), L"", stg, op, sub, false);
        else
        {
            // Lets go of the read-only storage before the elevated write; only its version was
            // needed.
            stg = nullptr;
            CMainAppElevCtxImpl* ctx = CMainAppElevCtxImpl::FromUnk(elevCtx, &hr);
            if (!ctx)
                return hr = E_INVALIDARG;
            YX_VAL args[3];
            IYxDisp* data = nullptr;
            FbjOf(sys)->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(&data));
            // false takes over the reference QueryInterface returned, without adding another.
            YxP<IYxDisp> dataHolder(data, false);
            args[0].SetDisp(data);
            args[1].SetUInt32(op);
            // Sets the dispatch kind first, so that without a filter the third argument is still
            // of dispatch kind and not an untyped empty value.
            args[2].ChangeKind(YX_VALKIND_DISP);
            if (sub)
                args[2].SetDisp(sub);
            hr = ctx->InvokeApi("WriteSysSettings", 3, args);
        }
        if (FAILED(hr))
            return hr;
    }
    if (user && userFilter.test)
    {
        YxP<IYxPropStg> stg;
        // The user section lies under the user root for both kinds of installation, so it needs no
        // elevation context. If this part fails, a Sys section saved above stays saved.
        hr = OpenSettingsStorage(stg.GetAddressOf(), true, "Settings", SETTINGS_OPEN_WRITE);
        if (FAILED(hr))
            return hr;
        YX_VALOP op = YX_OBJOP_SET;
        IYxDisp* sub = nullptr;
        ChooseWrite(GetSettingsVersion(stg), user->V, userFilter, &op, &sub);
        hr = CopySettings(FbjOf(user), L"", stg, op, sub, false);
        if (FAILED(hr))
            return hr;
    }
    return hr = S_OK;
}

// Carries out the changed settings in a fixed order, and copies a value into the current record
// only after its step succeeded. On failure the step name tells where it stopped: steps before it
// remain applied, and the current record still shows the old value for the failed one.
HRESULT ApplySysSettings(const char** stepName, CSysSettingsHost* host, IUnknown* elevCtx, CAppSysSettings* curSys,
                         CAppSysSettings* newSys, const SETTINGS_SECTION_FILTER& sysFilter, CAppUserSettings* curUser,
                         CAppUserSettings* newUser, const SETTINGS_SECTION_FILTER& userFilter,
                         CAppExtBaseSettings* curExt, CAppExtBaseSettings* newExt,
                         const SETTINGS_SECTION_FILTER& extFilter, bool save)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"App", L"ApplySysSettings()");
    const char* ignored = nullptr;
    // Binds to the caller's pointer, or to a dummy when none was given. It is set as a step starts
    // and not cleared, so the caller's own value stays when no step runs.
    const char*& step = stepName ? *stepName : ignored;
    if (curUser && newUser && SectionFilterNames(userFilter, "CheckUpdates"))
    {
        step = "CheckUpdates";
        if (host)
            host->SetCheckUpdates(newUser->CheckUpdates);
        // Reaches the host and the current record, but not the registry; storing it is the work of
        // SaveSysUserSettings.
        curUser->CheckUpdates = newUser->CheckUpdates;
    }
    if (curSys && newSys && SectionFilterNames(sysFilter, "LogEnable"))
    {
        step = "Log";
        CYxLog* log = host ? host->GetLog() : nullptr;
        // The running log is switched with or without save; save governs just the call through the
        // elevation context.
        if (log)
        {
            hr = log->SetOpen(newSys->LogEnable);
            if (FAILED(hr))
                return hr;
        }
        if (save)
        {
            hr = InvokeBool(elevCtx, "EnableProblemResolvingMode", newSys->LogEnable);
            if (FAILED(hr))
                return hr;
        }
        curSys->LogEnable = newSys->LogEnable;
    }
    // Needs save, because the Run entry is itself the stored state and there is nothing to apply
    // apart from it.
    if (curExt && newExt && save && SectionFilterNames(extFilter, "Autostart"))
    {
        step = "Autostart";
        hr = IsPerUserInstall() ? WriteRunEntry(newExt->Autostart)
                                : InvokeBool(elevCtx, "EnableAutostart", newExt->Autostart);
        if (FAILED(hr))
            return hr;
        curExt->Autostart = newExt->Autostart;
    }
    return hr = S_OK;
}
