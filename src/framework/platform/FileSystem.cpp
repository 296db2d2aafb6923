// The file-system storage, its enumerator and its element object.
#include "YxGenI/FileSystem.h"

#include "YxGenI/File.h"
#include "YxGenI/Prm.h"

// Presents a folder tree as a storage: folders are storages, files are elements with a stream, and
// an enumerator walks one folder. A storage keeps its long-form path and the length of its root;
// names are checked and joined to that path before the file system sees them. Opening an element
// fills an object supplied by the caller, which is first identified by its class and then by a
// private query. A storage without a path refuses work until SetPath or a fill from another
// storage gives it one. Attributes, times and renames go through one property step that works on a
// bag of numbered members.
const CLSID CLSID_YxFileSystem = {0xABE356E8, 0xBD46, 0x4C00, {0x9D, 0xBF, 0x57, 0x94, 0xAE, 0xAC, 0x56, 0xE3}};

namespace {

// Private identity queries: they answer the object itself (no reference), so
// that the provider can reach the state of objects its class check accepted.
const IID IID_YxFileSystemSelf = {0x6C1F0A52, 0x3B7E, 0x4D19, {0xA8, 0x26, 0x90, 0x4E, 0x1D, 0x7B, 0x55, 0x01}};
const IID IID_YxFileSystemPropSelf = {0x6C1F0A52, 0x3B7E, 0x4D19, {0xA8, 0x26, 0x90, 0x4E, 0x1D, 0x7B, 0x55, 0x02}};

// This prefix makes Windows take a path literally: no length limit of MAX_PATH, but also no
// resolving of "." and "..", and no turning of "/" into a backslash. The length leaves out the
// terminator.
const wchar_t kLongPrefix[] = L"\\\\?\\";
const UINT kLongPrefixLength = 4;

// Attribute bits of property 1 and the file attributes they stand for.
const struct
{
    uint32_t bit;
    DWORD attribute;
} kAttributeMap[] = {
    {YX_STGATTR_READONLY, FILE_ATTRIBUTE_READONLY},     {YX_STGATTR_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
    {YX_STGATTR_SYSTEM, FILE_ATTRIBUTE_SYSTEM},         {YX_STGATTR_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
    {YX_STGATTR_COMPRESSED, FILE_ATTRIBUTE_COMPRESSED}, {YX_STGATTR_ENCRYPTED, FILE_ATTRIBUTE_ENCRYPTED},
};
// The attributes a SET writes (the first four of the map).
const DWORD kSettableAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// MoveCopy calls through these two pointers, which YxFileSystemSetCopyCalls can replace.
YxFsCopyFileFn g_copyFile = &::CopyFileExW;
YxFsMoveFileFn g_moveFile = &::MoveFileWithProgressW;

// A missing file and a missing folder are one answer of the storage contract.
HRESULT MapError(DWORD err)
{
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return YX_E_NOT_FOUND;
    // A conversion that yields a success code, as for an error of 0, becomes E_FAIL, so a caller
    // on its failure path never returns success.
    HRESULT hr = YxHresFromWin32(err);
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT LastError() { return MapError(::GetLastError()); }

bool IsFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// path + "\" + name; the name has passed the check.
HRESULT JoinPath(const YxStrW& path, const wchar_t* name, UINT nameLength, YxStrW& out)
{
    // The calls share hr, so one test at the end covers both the copy of the path and the added
    // part.
    HRESULT hr = S_OK;
    out.AssignHr(hr, path).AppendPathPartHr(hr, name, nameLength);
    return hr;
}

// The path without its last component (and without the separator before it).
HRESULT ParentPath(const wchar_t* path, YxStrW& out)
{
    // "\\?\C:\data\a" becomes "\\?\C:\data". Without a separator the length is 0 and the result is
    // an empty path.
    const wchar_t* cut = wcsrchr(path, L'\\');
    return out.AssignPart(path, cut ? static_cast<UINT>(cut - path) : 0);
}

// Under the long prefix "/" is no separator but part of a name, and ":" would select an alternate
// data stream of a file, so neither may appear in a component. Other characters are left for the
// file system to judge.
bool IsInvalidComponentChar(wchar_t ch) { return ch < 0x20 || ch == L'/' || ch == L':'; }

// Checks a name that may have several components, such as "a\b". An empty or null name is refused.
HRESULT CheckNameRange(const wchar_t* name, UINT length)
{
    if (!name || !length)
        return E_INVALIDARG;
    UINT start = 0;
    // The loop runs one step past the last character so that the final component is checked like
    // the others. For "a\.." (length 4) the separator at 1 closes "a" and sets start to 2; at i =
    // 4 the component has length 2 and is "..", so the name is refused.
    for (UINT i = 0; i <= length; ++i)
    {
        if (i < length && name[i] != L'\\')
        {
            if (IsInvalidComponentChar(name[i]))
                return E_INVALIDARG;
            continue;
        }
        UINT n = i - start;
        // Empty (a leading, trailing or doubled separator), "." and "..": the
        // long-path form hands them to the file system unresolved.
        if (n == 0 || (n == 1 && name[start] == L'.') || (n == 2 && name[start] == L'.' && name[start + 1] == L'.'))
            return E_INVALIDARG;
        start = i + 1;
    }
    return S_OK;
}

// --- property step ----------------------------------------------------------------------

void SetErrorValue(YX_VAL* val, HRESULT hr)
{
    val->ChangeKind(YX_VALKIND_ERROR);
    // The error code fills only part of the 64-bit field, so the whole field is cleared first.
    val->data.u64 = 0;
    val->data.hr = hr;
    val->flags = 0;
}

void SetTimeValue(YX_VAL* val, const FILETIME& ft)
{
    val->data.u64 = YxMakeUInt64(ft);
    val->flags &= ~YX_VAL_F_NULL;
}

FILETIME TimeOf(const YX_VAL* val)
{
    FILETIME ft;
    YxStoreUInt64(val->data.u64, &ft);
    return ft;
}

// Owns a handle that the property step opened itself and closes it on every way out. A handle lent
// by a caller is never put in here.
class FileHandle
{
public:
    explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~FileHandle()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_h);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return m_h; }
    // Does not close a handle already held. Run calls it at most once, on an object that still
    // holds none.
    void Set(HANDLE h) { m_h = h; }

private:
    HANDLE m_h;
};

// The members 1-5 of a property request and what the step remembers.
class PropStep
{
public:
    PropStep(const wchar_t* path, HANDLE handle, bool set) : m_path(path), m_handle(handle), m_set(set) {}

    HRESULT Run(IYxDisp* bag);

private:
    // The member takes the error value and no further part.
    void Fail(uint32_t id, HRESULT hr)
    {
        SetErrorValue(m_members[id], hr);
        m_members[id] = nullptr;
        Remember(hr);
    }
    // The three times are read or written by one system call, so its failure is reported in each
    // time member that was asked for.
    void FailTimes(HRESULT hr)
    {
        for (uint32_t id = YX_STGPROP_CREATED; id <= YX_STGPROP_ACCESSED; ++id)
            if (m_members[id])
                Fail(id, hr);
    }
    // Keeps the first failure only. Run returns it after a SET, while the other members are still
    // processed.
    void Remember(HRESULT hr)
    {
        if (SUCCEEDED(m_first))
            m_first = hr;
    }
    bool WantsTimes() const
    {
        return m_members[YX_STGPROP_CREATED] || m_members[YX_STGPROP_MODIFIED] || m_members[YX_STGPROP_ACCESSED];
    }
    HRESULT Rename();
    void GetAttributes();
    void SetAttributes();

    const wchar_t* m_path;
    // INVALID_HANDLE_VALUE when the caller has no open file; Run then opens the path itself if a
    // time is wanted.
    HANDLE m_handle;
    bool m_set;
    // Indexed by property id, so slot 0 stays unused. A null entry means the member is absent or
    // has already failed, and the later steps skip it.
    YX_VAL* m_members[YX_STGPROP_NAME + 1] = {};
    HRESULT m_first = S_OK;
};

// Collects the members from the bag, checks their kinds, and then reads or writes what is left. A
// member that fails drops out and carries its own error value, so one bad member does not stop the
// others. A SET also returns the first such failure, while a GET returns S_OK once the bag itself
// was accepted.
HRESULT PropStep::Run(IYxDisp* bag)
{
    if (!bag)
        return E_INVALIDARG;
    YxP<IYxPrm> prm;
    if (FAILED(prm.Query(bag)))
        return E_INVALIDARG;
    // The name takes part in a SET only; a GET never looks it up.
    uint32_t last = m_set ? YX_STGPROP_NAME : YX_STGPROP_ACCESSED;
    for (uint32_t id = YX_STGPROP_ATTRIBUTES; id <= last; ++id)
    {
        uint32_t index = prm->FindByName(YxPrmNumName(id));
        // Results and error values are written through these pointers, which is the only way they
        // reach the caller.
        if (index != YX_PRM_NO_INDEX)
            m_members[id] = prm->GetAt(index, nullptr);
    }

    for (uint32_t id = YX_STGPROP_ATTRIBUTES; id <= last; ++id)
    {
        YX_VAL* v = m_members[id];
        if (!v)
            continue;
        uint32_t want = YxStgPropKind(id);
        // In a GET an empty member takes the kind its property needs, so a caller need not prepare
        // it. In a SET an empty member fails the kind check below.
        if (!m_set && v->kind == YX_VALKIND_EMPTY)
            v->ChangeKind(want);
        bool ok =
            id == YX_STGPROP_NAME ? (v->kind == YX_VALKIND_STRW || v->kind == YX_VALKIND_STRW_REF) : v->kind == want;
        if (!ok)
            Fail(id, E_INVALIDARG);
    }

    if (m_set && m_members[YX_STGPROP_NAME])
    {
        HRESULT hr = Rename();
        if (FAILED(hr))
            return hr;
    }

    // Lives to the end of Run, because the handle is still needed for GetFileTime or SetFileTime
    // below.
    FileHandle opened;
    HANDLE handle = m_handle;
    if (WantsTimes() && handle == INVALID_HANDLE_VALUE)
    {
        // FILE_FLAG_BACKUP_SEMANTICS: folders open too.
        opened.Set(::CreateFileW(m_path, m_set ? FILE_WRITE_ATTRIBUTES : FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr));
        // FailTimes clears the time members, so WantsTimes is false from here on and the invalid
        // handle is not used.
        if (opened.Get() == INVALID_HANDLE_VALUE)
            FailTimes(LastError());
        handle = opened.Get();
    }

    if (!m_set)
    {
        GetAttributes();
        if (WantsTimes())
        {
            FILETIME created, accessed, modified;
            if (!::GetFileTime(handle, &created, &accessed, &modified))
                FailTimes(LastError());
            else
            {
                if (m_members[YX_STGPROP_CREATED])
                    SetTimeValue(m_members[YX_STGPROP_CREATED], created);
                if (m_members[YX_STGPROP_MODIFIED])
                    SetTimeValue(m_members[YX_STGPROP_MODIFIED], modified);
                if (m_members[YX_STGPROP_ACCESSED])
                    SetTimeValue(m_members[YX_STGPROP_ACCESSED], accessed);
            }
        }
        // A GET reports its failures in the members only.
        return S_OK;
    }

    SetAttributes();
    if (WantsTimes())
    {
        FILETIME created = {}, accessed = {}, modified = {};
        if (m_members[YX_STGPROP_CREATED])
            created = TimeOf(m_members[YX_STGPROP_CREATED]);
        if (m_members[YX_STGPROP_MODIFIED])
            modified = TimeOf(m_members[YX_STGPROP_MODIFIED]);
        if (m_members[YX_STGPROP_ACCESSED])
            accessed = TimeOf(m_members[YX_STGPROP_ACCESSED]);
        // A null pointer tells SetFileTime to leave that time as it is, so members that were not
        // given change nothing.
        if (!::SetFileTime(handle, m_members[YX_STGPROP_CREATED] ? &created : nullptr,
                           m_members[YX_STGPROP_ACCESSED] ? &accessed : nullptr,
                           m_members[YX_STGPROP_MODIFIED] ? &modified : nullptr))
            FailTimes(LastError());
    }
    return m_first;
}

// Returns a failure only when a path string cannot be built, which ends the whole step. A refused
// name or a failed move is recorded in the name member instead, and the step goes on.
HRESULT PropStep::Rename()
{
    YxStrPieceW piece = m_members[YX_STGPROP_NAME]->GetStrPieceW();
    UINT length = piece.GetLength();
    // A new name goes through the same check as every element name: it could
    // otherwise move the element out of its folder.
    if (FAILED(CheckNameRange(piece.m_p, length)))
    {
        Fail(YX_STGPROP_NAME, E_INVALIDARG);
        return S_OK;
    }
    YxStrW parent;
    YxStrW target;
    HRESULT hr = ParentPath(m_path, parent);
    if (SUCCEEDED(hr))
        hr = JoinPath(parent, piece.m_p, length, target);
    if (FAILED(hr))
        return hr;
    if (!::MoveFileW(m_path, target.GetBuffer()))
        Fail(YX_STGPROP_NAME, LastError());
    return S_OK;
}

void PropStep::GetAttributes()
{
    YX_VAL* v = m_members[YX_STGPROP_ATTRIBUTES];
    if (!v)
        return;
    DWORD a = ::GetFileAttributesW(m_path);
    if (a == INVALID_FILE_ATTRIBUTES)
    {
        SetErrorValue(v, LastError());
        return;
    }
    // The member comes in holding the bits the caller asks about, and only those are answered.
    // Asked for read-only and hidden on a file that is read-only and system, the result is
    // read-only alone.
    uint32_t asked = static_cast<uint32_t>(v->data.u64);
    uint32_t has = 0;
    for (const auto& m : kAttributeMap)
        if (a & m.attribute)
            has |= m.bit;
    v->data.u64 = asked & has;
    v->flags &= ~YX_VAL_F_NULL;
}

void PropStep::SetAttributes()
{
    YX_VAL* v = m_members[YX_STGPROP_ATTRIBUTES];
    if (!v)
        return;
    DWORD a = ::GetFileAttributesW(m_path);
    if (a == INVALID_FILE_ATTRIBUTES)
    {
        Fail(YX_STGPROP_ATTRIBUTES, LastError());
        return;
    }
    uint32_t bits = static_cast<uint32_t>(v->data.u64);
    // Attributes outside the settable four are carried over, and the four are rebuilt from the
    // member, so a bit left out is cleared. A read-only, compressed file given just the hidden bit
    // ends up compressed and hidden.
    DWORD wanted = a & ~kSettableAttributes;
    for (const auto& m : kAttributeMap)
        if ((m.attribute & kSettableAttributes) && (bits & m.bit))
            wanted |= m.attribute;
    // Nothing is written when the attributes already match.
    if (wanted != a && !::SetFileAttributesW(m_path, wanted))
        Fail(YX_STGPROP_ATTRIBUTES, LastError());
}

// An operation code other than 0 is treated as a SET. Pass INVALID_HANDLE_VALUE when no file is
// open.
HRESULT RunPropStep(const wchar_t* path, HANDLE handle, IYxDisp* bag, YX_VALOP op)
{
    PropStep step(path, handle, YxValOpCode(op) != 0);
    return step.Run(bag);
}

}  // namespace

// --- classes ----------------------------------------------------------------------------

class YxFileSystem;
class YxFileSystemProp;

class YxFileSystemProp : public ObjImplBase, public IYxPropStgProp, public IYxFileSystemPath
{
    YX_DECLARE_CLASS(YxFileSystemProp)

public:
    using YxItfs = YxItfList<IYxPropStgProp, IYxFileSystemPath>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxFileSystemPropSelf, this, arg, out);
    }
    static YxFileSystemProp* FromUnk(IUnknown* obj, HRESULT* hr);

    // Replaces what the element held (the earlier file is closed).
    HRESULT Bind(IYxPropStg* stg, const YxStrW& path, IYxStmFile* stm)
    {
        // The path is copied first, so if that fails the storage and stream held before stay in
        // place.
        HRESULT hr = m_path.AssignPart(path.GetBuffer(), path.GetLength());
        if (FAILED(hr))
            return hr;
        m_stg.Assign(stg);
        m_stm.Assign(stm);
        return S_OK;
    }

    // IYxPropStgProp
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;

    // IYxFileSystemPath
    HRESULT STDMETHODCALLTYPE SetPath(const wchar_t* path) override { return m_path.AssignPart(path); }
    const wchar_t* STDMETHODCALLTYPE GetPath() override { return m_path.GetStr(); }

private:
    YxP<IYxPropStg> m_stg;
    YxStrW m_path;
    YxP<IYxStmFile> m_stm;
};
typedef YxStgClassApi<YxFileSystemProp, IID_IYxPropEntryPoint> YxFileSystemPropApi;
YX_DEFINE_CLASS_API(YxFileSystemProp, YX_CLSID_NULL, 0, L"", IYxPropEntryPoint, YxFileSystemPropApi)

class YxFileSystemEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(YxFileSystemEnum)

public:
    using YxItfs = YxItfList<IYxPropStgEnum>;

    // An empty file name in m_data means there is no current entry, which is what OpenCurrent
    // tests for.
    YxFileSystemEnum() { ZeroMemory(&m_data, sizeof(m_data)); }
    ~YxFileSystemEnum() override { Reset(); }

    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override { return YxAddRef(m_stg.Get()); }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        if (m_find != INVALID_HANDLE_VALUE)
            ::FindClose(m_find);
        // Marks the search as not started, so the next call of Next begins again with the first
        // entry.
        m_find = INVALID_HANDLE_VALUE;
        ZeroMemory(&m_data, sizeof(m_data));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next() override;
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT*) override { return m_data.cFileName; }
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT*) override
    {
        return IsFolder(m_data.dwFileAttributes) ? YX_STGELEM_STG : YX_STGELEM_LEAF;
    }
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) override;

private:
    YxP<IYxPropStg> m_stg;
    // Carries no reference. m_stg keeps the object alive, so Attach clears and sets the two
    // together.
    YxFileSystem* m_fs = nullptr;  // the object behind m_stg
    HANDLE m_find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_data;
};
typedef YxStgClassApi<YxFileSystemEnum, IID_IYxEnumEntryPoint> YxFileSystemEnumApi;
YX_DEFINE_CLASS_API(YxFileSystemEnum, YX_CLSID_NULL, 0, L"", IYxEnumEntryPoint, YxFileSystemEnumApi)

// The class object also answers the sub-storage entry point of the storage
// contract, which creates without arguments: the storage manager makes its
// sub-storage objects that way and a provider operation fills them.
class YxFileSystemApi : public ObjApiImplBase, public IYxStgEntryPoint
{
public:
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        if (IsEqualGUID(riid, IID_IYxStgEntryPoint))
        {
            *out = static_cast<IYxStgEntryPoint*>(this);
            return S_OK;
        }
        return ObjApiImplBase::QueryInterfaceFallback(riid, arg, out);
    }
    IYxPropStg* STDMETHODCALLTYPE CreateObject(HRESULT* hr, IUnknown* outer, uint32_t arg, IMalloc* allocator) override;
    uint32_t STDMETHODCALLTYPE GetObjectSize() override;
};

class YxFileSystem : public ObjApiImplBase, public IYxPropStg, public IYxFileSystemPath
{
    YX_DECLARE_CLASS(YxFileSystem)

public:
    using YxItfs = YxItfList<IYxPropStg, IYxFileSystemPath>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxFileSystemSelf, this, arg, out);
    }
    // The storage behind an object of this class; else null and the class
    // check's failure.
    static YxFileSystem* FromUnk(IUnknown* obj, HRESULT* hr);

    // A null root is allowed and leaves the storage without a path; objects made to be filled by
    // another storage start like this.
    HRESULT InitApi(const wchar_t* root) { return root ? SetPath(root) : S_OK; }

    const YxStrW& Path() const { return m_path; }
    uint32_t RootLength() const { return m_rootLength; }
    // Used to pass a path on from another storage, so the long prefix is already in it and is not
    // added again. The root length changes only when the path was copied.
    HRESULT Fill(const wchar_t* path, UINT length, uint32_t rootLength)
    {
        HRESULT hr = m_path.AssignPart(path, length);
        if (SUCCEEDED(hr))
            m_rootLength = rootLength;
        return hr;
    }
    // storage path + "\" + name for a name that passes the check.
    HRESULT ChildPath(const wchar_t* name, YxStrW& out) const
    {
        // A storage without a path would put its children at the current
        // drive's root.
        if (!m_path.GetLength())
            return YX_E_INVALID_STATE;
        HRESULT hr = YxFileSystemCheckName(name);
        if (FAILED(hr))
            return hr;
        return JoinPath(m_path, name, YX_SZ, out);
    }
    // Fills an object a caller gave for a folder (OpenElement, OpenCurrent).
    HRESULT FillFolderObject(IUnknown* object, const YxStrW& path)
    {
        HRESULT hr = S_OK;
        YxFileSystem* fs = FromUnk(object, &hr);
        if (!fs)
            return hr;
        // The child inherits this storage's root length, so OpenParent on it stops at the same
        // root.
        return fs->Fill(path.GetBuffer(), path.GetLength(), m_rootLength);
    }
    // Fills an element object for a file, with its stream or none.
    HRESULT FillFileObject(IUnknown* object, const YxStrW& path, IYxStmFile* stm)
    {
        HRESULT hr = S_OK;
        YxFileSystemProp* prop = YxFileSystemProp::FromUnk(object, &hr);
        if (!prop)
            return hr;
        // The element is tied to this very storage object, which its IsSame compares by pointer.
        return prop->Bind(static_cast<IYxPropStg*>(this), path, stm);
    }

    // IYxPropStg
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*) override
    {
        if (!m_path.GetLength())
            return YX_E_INVALID_STATE;
        return RunPropStep(m_path.GetBuffer(), INVALID_HANDLE_VALUE, bag, op);
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override { return YxFileSystem::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return YxFileSystemEnum::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return YxFileSystemProp::YxGetClassObject(); }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override;
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return 0x0000007F00001EE1ull; }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag,
                                       uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                       YX_STGCOPY_CTX* ctx) override;
    // Changes reach the file system at once, so there is nothing to commit.
    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }

    // IYxFileSystemPath
    HRESULT STDMETHODCALLTYPE SetPath(const wchar_t* path) override
    {
        // The prefix alone would make every child a path of the system's
        // own namespace.
        if (!path || !*path)
            return E_INVALIDARG;
        HRESULT hr = S_OK;
        // Since the prefix turns off path resolving, the root must be a full path written with
        // backslashes.
        m_path.AssignPartHr(hr, kLongPrefix, kLongPrefixLength).AssignPartHr(hr, path, YX_SZ, YX_STROP_ADD);
        // The root length counts the prefix: "C:\data" is stored as "\\?\C:\data" with length 11.
        // After a failure the storage has neither path nor root, a state that ChildPath and
        // Properties refuse.
        m_rootLength = SUCCEEDED(hr) ? m_path.GetLength() : 0;
        if (FAILED(hr))
            m_path.Free();
        return hr;
    }
    const wchar_t* STDMETHODCALLTYPE GetPath() override { return m_path.GetStr(); }

private:
    HRESULT OpenFolder(const YxStrW& p, IUnknown* object, IYxDisp* bag, uint32_t flags);
    HRESULT OpenFile(const YxStrW& p, IUnknown* object, IYxDisp* bag, uint32_t flags);
    HRESULT Delete(const YxStrW& s, uint32_t kind, IYxDisp* bag);

    YxStrW m_path;
    // Number of characters of m_path that belong to the root; OpenParent does not climb above it.
    uint32_t m_rootLength = 0;
};
YX_DEFINE_CLASS_API(YxFileSystem, CLSID_YxFileSystem, 0, L"", IEntryPoint_YxFileSystem, YxFileSystemApi)

YxObjEp* YxFileSystemGetClassObject() { return YxFileSystem::YxGetClassObject(); }

IYxPropStg* STDMETHODCALLTYPE YxFileSystemApi::CreateObject(HRESULT* hr, IUnknown* outer, uint32_t arg,
                                                            IMalloc* allocator)
{
    return YxDetail::CreateInstance<YxFileSystem, IYxPropStg, const wchar_t*>(hr, outer, arg, allocator, nullptr);
}

// Asks the class's main entry point, so both entry points report the same size; 0 means it could
// not be reached.
uint32_t STDMETHODCALLTYPE YxFileSystemApi::GetObjectSize()
{
    IEntryPoint_YxFileSystem* ep = nullptr;
    if (FAILED(YxFileSystem::GetClassObject(CLSID_YxFileSystem, CLSID_YxFileSystem, reinterpret_cast<void**>(&ep))))
        return 0;
    return ep->GetObjectSize();
}

// --- storage ----------------------------------------------------------------------------

YxFileSystem* YxFileSystem::FromUnk(IUnknown* obj, HRESULT* hr)
{
    HRESULT r = YxCheckClassId(obj, &CLSID_YxFileSystem);
    void* self = nullptr;
    if (SUCCEEDED(r) && (FAILED(YxQueryUnk(obj, IID_YxFileSystemSelf, 0, &self)) || !self))
        r = CLASS_E_CLASSNOTAVAILABLE;
    if (hr)
        *hr = r;
    return SUCCEEDED(r) ? static_cast<YxFileSystem*>(self) : nullptr;
}

bool STDMETHODCALLTYPE YxFileSystem::IsSame(IUnknown* other)
{
    YxFileSystem* fs = FromUnk(other, nullptr);
    // The roots must match too: a folder opened as a root differs from the same folder reached as
    // a child, because OpenParent behaves differently on them.
    return fs && fs->m_rootLength == m_rootLength && fs->m_path.CompareStr(m_path) == 0;
}

HRESULT STDMETHODCALLTYPE YxFileSystem::OpenParent(IUnknown* object)
{
    YxFileSystem* fs = FromUnk(object, nullptr);
    if (!fs)
        return E_INVALIDARG;
    // With the root "\\?\C:\data" (length 11), the child "\\?\C:\data\a" has length 13 and yields
    // its parent. The parent has length 11, is at the root, and answers S_FALSE with the object
    // emptied.
    if (m_path.GetLength() <= m_rootLength)
    {
        fs->m_path.Free();
        fs->m_rootLength = 0;
        return S_FALSE;
    }
    // The parent is built in a local string before the object changes, so the object may be this
    // storage itself.
    YxStrW parent;
    HRESULT hr = ParentPath(m_path.GetBuffer(), parent);
    if (SUCCEEDED(hr))
        hr = fs->Fill(parent.GetBuffer(), parent.GetLength(), m_rootLength);
    if (FAILED(hr))
        return hr;
    return fs->m_path.GetLength() ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE YxFileSystem::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                                    uint32_t flags)
{
    YxStrW p;
    HRESULT hr = ChildPath(name, p);
    if (FAILED(hr))
        return hr;
    // Kinds other than the storage kind are opened as files.
    return kind == YX_STGELEM_STG ? OpenFolder(p, object, bag, flags) : OpenFile(p, object, bag, flags);
}

// The create flag makes the folder, and the existing flag accepts one that is already there; at
// least one is needed. YX_S_ALREADY_EXISTS reaches the caller only when no object is given, since
// a filled object returns S_OK.
HRESULT YxFileSystem::OpenFolder(const YxStrW& p, IUnknown* object, IYxDisp* bag, uint32_t flags)
{
    HRESULT r = S_OK;
    if (flags & YX_STGOPEN_CREATE)
    {
        if (!::CreateDirectoryW(p.GetBuffer(), nullptr))
        {
            r = LastError();
            if (r != YX_E_ALREADY_EXISTS)
                return r;
            // CreateDirectoryW reports the same error whether a file or a folder has the name, so
            // the attributes must tell them apart. Only a folder, and only with the existing flag,
            // is accepted.
            DWORD a = ::GetFileAttributesW(p.GetBuffer());
            if (a == INVALID_FILE_ATTRIBUTES)
                return YX_E_NOT_FOUND;
            if (!IsFolder(a) || !(flags & YX_STGOPEN_EXISTING))
                return YX_E_ALREADY_EXISTS;
            r = YX_S_ALREADY_EXISTS;
        }
    }
    else
    {
        if (!(flags & YX_STGOPEN_EXISTING))
            return E_INVALIDARG;
        DWORD a = ::GetFileAttributesW(p.GetBuffer());
        if (a == INVALID_FILE_ATTRIBUTES || !IsFolder(a))
            return YX_E_NOT_FOUND;
    }
    if (bag && (flags & (YX_STGOPEN_SETPROPS | YX_STGOPEN_GETPROPS)))
    {
        // When both property flags are set, SET wins.
        HRESULT hp = RunPropStep(p.GetBuffer(), INVALID_HANDLE_VALUE, bag,
                                 (flags & YX_STGOPEN_SETPROPS) ? YX_OBJOP_SET : YX_OBJOP_GET);
        if (FAILED(hp))
            return hp;
    }
    if (!object)
        return r;
    HRESULT hf = FillFolderObject(object, p);
    return FAILED(hf) ? hf : S_OK;
}

HRESULT YxFileSystem::OpenFile(const YxStrW& p, IUnknown* object, IYxDisp* bag, uint32_t flags)
{
    // Must be read before the open below, which may create the file.
    bool existed = ::GetFileAttributesW(p.GetBuffer()) != INVALID_FILE_ATTRIBUTES;
    if (existed && bag && (flags & (YX_STGOPEN_SETPROPS | YX_STGOPEN_GETPROPS)))
    {
        HRESULT hp = RunPropStep(p.GetBuffer(), INVALID_HANDLE_VALUE, bag,
                                 (flags & YX_STGOPEN_SETPROPS) ? YX_OBJOP_SET : YX_OBJOP_GET);
        if (FAILED(hp))
            return hp;
    }
    YxP<IYxStmFile> stm;
    HRESULT r = YxFileOpen(p.GetBuffer(), flags, stm.GetAddressOf());
    if (FAILED(r))
        return r;
    // A file that was just created could not take properties earlier, so they are set now, with
    // the times going through the stream's open handle. A GET is not run for a new file.
    if (!existed && bag && (flags & YX_STGOPEN_SETPROPS))
    {
        HRESULT hp = RunPropStep(p.GetBuffer(), stm->GetHandle(), bag, YX_OBJOP_SET);
        if (FAILED(hp))
            return hp;
    }
    if (!object)
        return r;
    HRESULT hf = FillFileObject(object, p, stm);
    return FAILED(hf) ? hf : S_OK;
}

// Deletes, moves, renames or copies one element, depending on the arguments. Without a new name, a
// target or keepSource it is a delete; keepSource makes it a copy, and otherwise it is a move,
// within this storage or to the target. Folders can be moved but not copied.
HRESULT STDMETHODCALLTYPE YxFileSystem::MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName,
                                                 IYxDisp* bag, uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                                 YX_STGCOPY_CTX* ctx)
{
    if (!name)
        return E_INVALIDARG;
    YxStrW s;
    HRESULT hr = ChildPath(name, s);
    if (FAILED(hr))
        return hr;
    if (!newName && !keepSource && !target)
        return Delete(s, kind, bag);

    YxFileSystem* dest = this;
    if (target)
    {
        // The target must be a storage of this class, since its path is needed to build the
        // destination.
        dest = FromUnk(target, nullptr);
        if (!dest)
            return E_NOTIMPL;
    }
    // Without a new name the element keeps its own.
    YxStrW d;
    hr = dest->ChildPath(newName ? newName : name, d);
    if (FAILED(hr))
        return hr;
    IYxStgOpCb* cb = ctx ? ctx->cb : nullptr;
    if (kind == YX_STGELEM_STG && keepSource)
        return E_NOTIMPL;

    DWORD sa = ::GetFileAttributesW(s.GetBuffer());
    // A source of the wrong kind counts as missing. A source that does not exist at all passes
    // here, and the copy or move call reports it.
    if (sa != INVALID_FILE_ATTRIBUTES && IsFolder(sa) != (kind == YX_STGELEM_STG))
        return YX_E_NOT_FOUND;
    HRESULT r = S_OK;
    DWORD da = ::GetFileAttributesW(d.GetBuffer());
    if (da == INVALID_FILE_ATTRIBUTES)
    {
        // A destination that does not exist needs the create flag, and one that does needs the
        // existing flag, as in OpenFolder.
        if (!(flags & YX_STGOPEN_CREATE))
            return YX_E_NOT_FOUND;
    }
    else
    {
        if (keepSource && IsFolder(da))
            return YX_E_DIR_OVERWRITE;
        if (!(flags & YX_STGOPEN_EXISTING))
            return YX_E_ALREADY_EXISTS;
        r = YX_S_ALREADY_EXISTS;
        // Properties go on the old destination before it is replaced. This matters when the bag
        // clears the read-only attribute, because CopyFileExW refuses to overwrite a read-only
        // file.
        if (bag)
        {
            HRESULT hp = RunPropStep(d.GetBuffer(), INVALID_HANDLE_VALUE, bag, YX_OBJOP_SET);
            if (FAILED(hp))
                return hp;
        }
    }

    LPPROGRESS_ROUTINE routine = cb ? &YxFileSystemProgressRoutine : nullptr;
    // MOVEFILE_COPY_ALLOWED lets a file move to another volume by copying and deleting it; Windows
    // does not do this for folders, so such a move fails.
    BOOL ok =
        keepSource
            ? g_copyFile(s.GetBuffer(), d.GetBuffer(), routine, cb, nullptr, COPY_FILE_ALLOW_DECRYPTED_DESTINATION)
            : g_moveFile(s.GetBuffer(), d.GetBuffer(), routine, cb, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING);
    if (!ok)
    {
        // Read at once, before another call can change it.
        DWORD err = ::GetLastError();
        // The routine answered a stop: the contract's code for an operation
        // its callback aborted.
        if (err == ERROR_REQUEST_ABORTED && cb)
            return E_ABORT;
        return MapError(err);
    }
    // Set again after the operation, because the file now at the destination brings the attributes
    // and times of the source with it.
    if (bag)
    {
        HRESULT hp = RunPropStep(d.GetBuffer(), INVALID_HANDLE_VALUE, bag, YX_OBJOP_SET);
        if (FAILED(hp))
            return hp;
    }
    return r;
}

HRESULT YxFileSystem::Delete(const YxStrW& s, uint32_t kind, IYxDisp* bag)
{
    DWORD a = ::GetFileAttributesW(s.GetBuffer());
    if (a == INVALID_FILE_ATTRIBUTES)
        return LastError();
    // Asking to delete a file as a folder, or a folder as a file, answers not found and touches
    // nothing.
    if (IsFolder(a) != (kind == YX_STGELEM_STG))
        return YX_E_NOT_FOUND;
    // Comes before the removal, so a bag that clears the read-only attribute lets DeleteFileW
    // succeed where it would otherwise be denied.
    if (bag)
    {
        HRESULT hp = RunPropStep(s.GetBuffer(), INVALID_HANDLE_VALUE, bag, YX_OBJOP_SET);
        if (FAILED(hp))
            return hp;
    }
    // RemoveDirectoryW removes only an empty folder; there is no recursion here, so the contents
    // must be deleted first.
    BOOL ok = kind == YX_STGELEM_STG ? ::RemoveDirectoryW(s.GetBuffer()) : ::DeleteFileW(s.GetBuffer());
    return ok ? S_OK : LastError();
}

// --- element ----------------------------------------------------------------------------

YxFileSystemProp* YxFileSystemProp::FromUnk(IUnknown* obj, HRESULT* hr)
{
    HRESULT r = YxCheckClassId(obj, &YX_CLSID_NULL);
    void* self = nullptr;
    // Other classes without a public id pass the class check: the identity
    // query tells ours apart.
    if (SUCCEEDED(r) && (FAILED(YxQueryUnk(obj, IID_YxFileSystemPropSelf, 0, &self)) || !self))
        r = CLASS_E_CLASSNOTAVAILABLE;
    if (hr)
        *hr = r;
    return SUCCEEDED(r) ? static_cast<YxFileSystemProp*>(self) : nullptr;
}

bool STDMETHODCALLTYPE YxFileSystemProp::IsSame(IUnknown* other)
{
    YxFileSystemProp* prop = FromUnk(other, nullptr);
    // Compares the storage objects by pointer, so elements from two separate storages differ even
    // when their paths are equal.
    return prop && prop->m_stg.Get() == m_stg.Get() && prop->m_path.CompareStr(m_path) == 0;
}

// Answers only a GET, with the file's stream as the value; the incoming value must be empty or
// already of the stream kind.
HRESULT STDMETHODCALLTYPE YxFileSystemProp::Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX*)
{
    if (!val)
        return E_INVALIDARG;
    if (YxValOpCode(op) != YX_OBJOP_GET || (val->kind != YX_VALKIND_EMPTY && val->kind != YX_VALKIND_STM))
        return E_NOTIMPL;
    if (level & YX_VALLEVEL_KIND)
        val->ChangeKind(YX_VALKIND_STM);
    if (level & YX_VALLEVEL_FLAGS)
        val->flags = 0;
    // Kind and flags can be asked for alone, which needs neither a path nor a stream.
    if (!(level & YX_VALLEVEL_DATA))
        return S_OK;
    // Frees what the value held before data.p is overwritten below.
    YxValFreeData(val->kind, val);
    if (!m_path.GetLength())
        return YX_E_INVALID_STATE;
    // The element was bound without a stream, as OpenCurrent does when its flags ask for no open.
    if (!m_stm)
        return E_ACCESSDENIED;
    // The value owns what it holds by its kind: an empty one takes the stream kind.
    val->ChangeKind(YX_VALKIND_STM);
    // The added reference belongs to the value, so the stream outlives this element if need be.
    val->data.p = YxAddRef(m_stm.Get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxFileSystemProp::Properties(IYxDisp* bag, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*)
{
    if (!m_path.GetLength())
        return YX_E_INVALID_STATE;
    // With a stream the times use its open handle; without one the property step opens the path
    // when it needs to.
    return RunPropStep(m_path.GetBuffer(), m_stm ? m_stm->GetHandle() : INVALID_HANDLE_VALUE, bag, op);
}

// --- enumerator -------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE YxFileSystemEnum::Attach(IUnknown* storage)
{
    // Ends a search on the earlier storage first. If the new object is refused, the enumerator is
    // left with no storage, and Next answers YX_E_INVALID_STATE.
    Reset();
    m_stg = nullptr;
    m_fs = nullptr;
    HRESULT hr = S_OK;
    YxFileSystem* fs = YxFileSystem::FromUnk(storage, &hr);
    if (!fs)
        return hr;
    m_stg.Assign(static_cast<IYxPropStg*>(fs));
    m_fs = fs;
    return S_OK;
}

// The first call starts the search with the pattern "*" in the storage's folder, and later calls
// continue it. An open search handle is what tells the two cases apart.
HRESULT STDMETHODCALLTYPE YxFileSystemEnum::Next()
{
    if (!m_fs)
        return YX_E_INVALID_STATE;
    if (m_find != INVALID_HANDLE_VALUE)
        return ::FindNextFileW(m_find, &m_data) ? S_OK : YX_S_ENUM_END;
    if (!m_fs->Path().GetLength())
        return YX_E_INVALID_STATE;
    YxStrW pattern;
    HRESULT hr = JoinPath(m_fs->Path(), L"*", 1, pattern);
    if (FAILED(hr))
        return hr;
    m_find = ::FindFirstFileW(pattern.GetBuffer(), &m_data);
    if (m_find == INVALID_HANDLE_VALUE)
    {
        // The contents of m_data are undefined after a failed search, so they are cleared and
        // OpenCurrent sees no entry.
        ZeroMemory(&m_data, sizeof(m_data));
        hr = YxHresFromWin32(::GetLastError());
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Skips the entries for the folder itself and its parent, which come ahead of the real names.
    // A folder that holds nothing else ends the enumeration on this first call.
    while (wcscmp(m_data.cFileName, L".") == 0 || wcscmp(m_data.cFileName, L"..") == 0)
    {
        if (!::FindNextFileW(m_find, &m_data))
        {
            ZeroMemory(&m_data, sizeof(m_data));
            return YX_S_ENUM_END;
        }
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxFileSystemEnum::OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags)
{
    // No current entry (before the first Next, after the end): the path
    // would be the storage's own folder.
    if (!m_fs || !m_data.cFileName[0])
        return YX_E_INVALID_STATE;
    // Taken from the data of the search, so the file system is not asked again.
    uint32_t kind = GetKind(nullptr);
    YxStrW p;
    HRESULT hr = JoinPath(m_fs->Path(), m_data.cFileName, YX_SZ, p);
    if (FAILED(hr))
        return hr;
    if (bag && (flags & (YX_STGOPEN_SETPROPS | YX_STGOPEN_GETPROPS)))
    {
        hr = RunPropStep(p.GetBuffer(), INVALID_HANDLE_VALUE, bag,
                         (flags & YX_STGOPEN_SETPROPS) ? YX_OBJOP_SET : YX_OBJOP_GET);
        if (FAILED(hr))
            return hr;
    }
    YxP<IYxStmFile> stm;
    // A file is opened only when flags has bits outside the mode mask. Otherwise stm stays null,
    // and the element can give its path and properties but no stream.
    if (kind == YX_STGELEM_LEAF && (flags & ~YX_STGOPEN_MODE_MASK))
    {
        hr = YxFileOpen(p.GetBuffer(), flags, stm.GetAddressOf());
        if (FAILED(hr))
            return hr;
    }
    if (!object)
        return S_OK;
    return kind == YX_STGELEM_STG ? m_fs->FillFolderObject(object, p) : m_fs->FillFileObject(object, p, stm);
}

// --- functions --------------------------------------------------------------------------

HRESULT YxFileSystemCreate(const wchar_t* root, IYxPropStg** out)
{
    return YxCreateByEntryPoint<YxFileSystem, IEntryPoint_YxFileSystem>(CLSID_YxFileSystem, out, root);
}

// A null name is passed on with length 0 and is refused there with E_INVALIDARG.
HRESULT YxFileSystemCheckName(const wchar_t* name) { return CheckNameRange(name, name ? YxStrLenW(name) : 0); }

static_assert(sizeof(YX_STGCOPY_PROGRESS) == 24, "the progress record the callbacks expect");

// Windows calls this during a copy or move, with data being the callback that MoveCopy passed
// along. It reports the byte counts and then asks whether to stop.
DWORD CALLBACK YxFileSystemProgressRoutine(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER,
                                           DWORD, DWORD, HANDLE, HANDLE, LPVOID data)
{
    IYxStgOpCb* cb = static_cast<IYxStgOpCb*>(data);
    if (!cb)
        return PROGRESS_CONTINUE;
    YX_STGCOPY_PROGRESS progress = {};
    progress.cbSize = sizeof(progress);
    progress.total = static_cast<uint64_t>(total.QuadPart);
    progress.done = static_cast<uint64_t>(transferred.QuadPart);
    cb->OnProgress(&progress);
    // Asked after OnProgress, so a stop requested inside that call takes effect at once.
    // PROGRESS_CANCEL makes the system call fail with ERROR_REQUEST_ABORTED, which MoveCopy turns
    // into E_ABORT.
    return cb->IsAborted() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// Replaces the calls for every storage in the process; a null argument puts the Windows function
// back.
void YxFileSystemSetCopyCalls(YxFsCopyFileFn copy, YxFsMoveFileFn move)
{
    g_copyFile = copy ? copy : &::CopyFileExW;
    g_moveFile = move ? move : &::MoveFileWithProgressW;
}
