// The module-resource storage: the module object (the tree's root), its
// sub-storages, the enumerator, the leaves and their read-only streams, and
// the icon-group reader.
#include "YxGenI/ResModule.h"

#include "YxGenI/StmMem.h"
#include "YxGenI/StrOps.h"

#include <utility>

const CLSID CLSID_YxResModule = {0x88D29F0C, 0x06D0, 0x4FC1, {0xBA, 0xE6, 0xD5, 0x4D, 0x76, 0xF6, 0x60, 0x24}};
const CLSID CLSID_YxResModuleStg = {0xE2E182B4, 0xBC7E, 0x476B, {0x85, 0xCA, 0xBE, 0xC0, 0x9B, 0xE3, 0x8E, 0x93}};
const CLSID CLSID_YxResModuleProp = {0xF536A02E, 0x2062, 0x4AD6, {0xA2, 0xD8, 0xBD, 0xBB, 0xCB, 0xF0, 0xA6, 0x9C}};

namespace {

// Private identity queries: they answer the object itself (no reference). They
// tell the provider's objects apart also when an object is aggregated, where a
// class check would read the outer object's class.
const IID IID_YxResModuleSelf = {0x3A7E55C1, 0x0F2B, 0x4E8D, {0x9C, 0x41, 0x6D, 0x20, 0xB7, 0x1E, 0x84, 0x01}};
const IID IID_YxResModuleStgSelf = {0x3A7E55C1, 0x0F2B, 0x4E8D, {0x9C, 0x41, 0x6D, 0x20, 0xB7, 0x1E, 0x84, 0x02}};
const IID IID_YxResModulePropSelf = {0x3A7E55C1, 0x0F2B, 0x4E8D, {0x9C, 0x41, 0x6D, 0x20, 0xB7, 0x1E, 0x84, 0x03}};

template <class K>
K* QuerySelf(IUnknown* obj, const IID& self)
{
    void* p = nullptr;
    if (!obj || FAILED(YxQueryUnk(obj, self, 0, &p)))
        return nullptr;
    return static_cast<K*>(p);
}

// The standard types and the names paths give them ("#Data"). In group mode
// "Cursor" and "Icon" name the group types instead.
const struct
{
    const wchar_t* name;
    WORD type;
} kStdTypes[] = {
    {L"Cursor", 1},        {L"Bitmap", 2},       {L"Icon", 3},       {L"Menu", 4},        {L"Dialog", 5},
    {L"String", 6},        {L"FontDir", 7},      {L"Font", 8},       {L"Accelerator", 9}, {L"Data", 10},
    {L"MessageTable", 11}, {L"CursorGroup", 12}, {L"IconGroup", 14}, {L"Version", 16},    {L"DlgInclude", 17},
    {L"PlugPlay", 19},     {L"VXD", 20},         {L"AniCursor", 21}, {L"AniIcon", 22},    {L"HTML", 23},
    {L"Manifest", 24},
};

const WORD kTypeCursor = 1;
const WORD kTypeIcon = 3;
const WORD kTypeCursorGroup = 12;
const WORD kTypeIconGroup = 14;

// The platform's "no such resource" errors are the storage contract's one code;
// a missing language is not: the element exists in other languages.
HRESULT MapLoadError(HRESULT hr)
{
    if (hr == HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND) ||
        hr == HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND) ||
        hr == HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND))
        return YX_E_NOT_FOUND;
    return hr;
}

bool IsHexDigit(wchar_t ch)
{
    return (ch >= L'0' && ch <= L'9') || (ch >= L'A' && ch <= L'F') || (ch >= L'a' && ch <= L'f');
}

// "%X": the leading hexadecimal digits, kept to 16 bits.
uint32_t ReadHex(const wchar_t* text)
{
    uint32_t v = 0;
    for (; text && IsHexDigit(*text); ++text)
        v = (v << 4) | YxHexDigitValueW(*text);
    return v & 0xFFFF;
}

// "%u": the leading decimal digits, kept to 16 bits.
WORD ReadDecimal(const wchar_t* text)
{
    uint32_t v = 0;
    for (; YxCharIsDigitW(*text); ++text)
        v = v * 10 + static_cast<uint32_t>(*text - L'0');
    return static_cast<WORD>(v);
}

// One path component as a resource type (typeLevel) or name: S_FALSE and a
// null name when the text names none.
HRESULT ParseResName(const wchar_t* text, bool typeLevel, bool groups, YxResName& out)
{
    out.Set(MAKEINTRESOURCEW(0));
    // An empty text is no name any resource can have.
    if (!text || !*text)
        return S_FALSE;
    if (text[0] != L'#')
        return out.Set(text);
    if (text[1] == L'#')
        return out.Set(text + 1);
    WORD id = 0;
    if (YxCharIsDigitW(text[1]))
        id = ReadDecimal(text + 1);
    else if (typeLevel)
    {
        for (const auto& t : kStdTypes)
        {
            if (YxStrCmpW(text + 1, t.name, YX_STRCMP_NOCASE) == 0)
            {
                id = t.type;
                if (groups && id == kTypeCursor)
                    id = kTypeCursorGroup;
                else if (groups && id == kTypeIcon)
                    id = kTypeIconGroup;
                break;
            }
        }
    }
    // Id 0 is the null name of the platform's convention.
    if (!id)
        return S_FALSE;
    out.Set(MAKEINTRESOURCEW(id));
    return S_OK;
}

HRESULT AppendDecimal(YxStrW& out, uint32_t v)
{
    wchar_t digits[12];
    UINT n = 0;
    do
    {
        digits[n++] = static_cast<wchar_t>(L'0' + v % 10);
        v /= 10;
    } while (v);
    wchar_t text[12];
    for (UINT i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    return out.AssignPart(text, n, YX_STROP_ADD);
}

// A type or name as enumeration writes it out (the grammar read back gives
// the same resource).
HRESULT WriteResName(const YxResName& name, bool typeLevel, YxStrW& out)
{
    out.Free();
    if (!name.IsId())
    {
        const wchar_t* text = name.GetText();
        HRESULT hr = S_OK;
        if (text[0] == L'#')
            out.AssignPartHr(hr, L"#", 1);
        out.AssignPartHr(hr, text, YX_SZ, YX_STROP_ADD);
        return hr;
    }
    if (typeLevel)
        for (const auto& t : kStdTypes)
            if (t.type == name.GetId())
            {
                HRESULT hr = S_OK;
                out.AssignPartHr(hr, L"#", 1).AssignPartHr(hr, t.name, YX_SZ, YX_STROP_ADD);
                return hr;
            }
    HRESULT hr = out.AssignPart(L"#", 1);
    return SUCCEEDED(hr) ? AppendDecimal(out, name.GetId()) : hr;
}

HRESULT WriteLanguage(WORD language, YxStrW& out)
{
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    wchar_t text[4];
    for (int i = 0; i < 4; ++i)
        text[i] = kHex[(language >> (12 - 4 * i)) & 0xF];
    return out.AssignPart(text, 4);
}

HRESULT CopyResName(const YxResName& from, YxResName& to) { return to.Set(from.Get()); }

uint32_t ReadU32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

void WriteU32(BYTE* p, uint32_t v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

}  // namespace

// --- the group reader -----------------------------------------------------------------

HRESULT YxResBuildIconFileDir(HMODULE module, const void* group, UINT size, WORD imageType, YxBsob& dir,
                              YxArrDataT<YxResData>& images)
{
    dir.Free();
    images.SetCount(0);
    const UINT kHead = 6;
    if (!group || size < kHead)
        return YX_E_FILE_CORRUPT;
    const BYTE* p = static_cast<const BYTE*>(group);
    UINT count = p[4] | (p[5] << 8);
    // The head's count decides how far the entries are read: it has to fit
    // the resource before any entry is touched.
    if (YxIconDirSize(YX_ICON_DIR_ENTRY_RES, count) > size)
        return YX_E_FILE_CORRUPT;
    YxBsob block;
    HRESULT hr = block.Resize(static_cast<UINT>(YxIconDirSize(YX_ICON_DIR_ENTRY_FILE, count)));
    if (FAILED(hr))
        return hr;
    BYTE* out = block.GetData();
    memcpy(out, p, kHead);
    for (UINT i = 0; i < count; ++i)
    {
        const BYTE* entry = p + kHead + i * YX_ICON_DIR_ENTRY_RES;
        BYTE* fileEntry = out + kHead + i * YX_ICON_DIR_ENTRY_FILE;
        memcpy(fileEntry, entry, 12);
        WORD id = static_cast<WORD>(entry[12] | (entry[13] << 8));
        YxResData* image = images.Add(&hr);
        if (!image)
            break;
        hr = id ? image->Load(module, MAKEINTRESOURCEW(imageType), MAKEINTRESOURCEW(id))
                : HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
        if (FAILED(hr))
            break;
        // A reader takes this many bytes at the image's address.
        if (ReadU32(entry + 8) > image->GetSize())
        {
            hr = YX_E_FILE_CORRUPT;
            break;
        }
        uintptr_t distance =
            reinterpret_cast<uintptr_t>(image->GetData()) - reinterpret_cast<uintptr_t>(block.GetData());
        WriteU32(fileEntry + 12, static_cast<uint32_t>(distance));
    }
    if (FAILED(hr))
    {
        images.SetCount(0);
        return hr;
    }
    dir = std::move(block);
    return S_OK;
}

// --- classes ----------------------------------------------------------------------------

class YxResModule;

// The place of a storage in the tree: its module and up to two path
// components (type, then name). Shared by the module's own root and the
// sub-storages.
struct YxResLevel
{
    YxResModule* module = nullptr;
    YxResName path[2];
    uint32_t depth = 0;

    // The first `keep` components of `from`.
    HRESULT CopyFrom(YxResModule* m, const YxResLevel& from, uint32_t keep)
    {
        for (uint32_t i = 0; i < keep; ++i)
        {
            HRESULT hr = CopyResName(from.path[i], path[i]);
            if (FAILED(hr))
                return hr;
        }
        module = m;
        depth = keep;
        return S_OK;
    }

    HRESULT OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, uint32_t flags) const;
    HRESULT OpenParent(IUnknown* object) const;
};

// A read-only stream over a resource's bytes or an icon directory. The bytes
// of a module's resources lie in read-only pages: a write would fault, so
// every way in is refused. A directory block passed at creation is the
// stream's own, so that it outlives a new binding of the element.
class YxResModuleStm : public ObjApiImplBase, public YxStmImplT<IYxStmMem>
{
    YX_DECLARE_CLASS(YxResModuleStm)
    YX_STM_INTERFACES(YxResModuleStm, IYxStmMem)

public:
    HRESULT InitApi(const void* block, uint32_t size, YxBsob* owned)
    {
        if (owned)
            m_owned = std::move(*owned);
        m_block = static_cast<uint8_t*>(const_cast<void*>(block));
        m_size = block ? size : 0;
        return S_OK;
    }

    uint64_t PrimGetPos() override { return m_pos; }
    void PrimSetPos(uint64_t pos) override { m_pos = static_cast<uint32_t>(pos); }
    uint64_t PrimGetSize() override { return m_size; }
    HRESULT PrimReadAt(uint64_t pos, void* buffer, uint32_t* count) override { return MemReadAt(pos, buffer, count); }
    HRESULT PrimWriteAt(uint64_t, const void*, uint32_t* count) override
    {
        *count = 0;
        return STG_E_ACCESSDENIED;
    }
    uint8_t* PrimGetBlock() override { return m_block; }
    // Refused wherever the position is (at the end the base would answer a short write).
    STDMETHODIMP Write(const void*, ULONG, ULONG* done) override
    {
        if (done)
            *done = 0;
        return STG_E_ACCESSDENIED;
    }
    STDMETHODIMP ReadFrom(ISequentialStream*, ULONGLONG, ULONGLONG* moved) override
    {
        if (moved)
            *moved = 0;
        return STG_E_ACCESSDENIED;
    }

    void* STDMETHODCALLTYPE GetBuffer(uint32_t* size) override
    {
        if (size)
            *size = m_size;
        return m_block;
    }
    HRESULT STDMETHODCALLTYPE SetBuffer(void*, uint32_t) override { return STG_E_ACCESSDENIED; }
    void* STDMETHODCALLTYPE Detach(uint32_t* size) override
    {
        if (size)
            *size = 0;
        return nullptr;
    }

private:
    YxBsob m_owned;
    uint8_t* m_block = nullptr;
    uint32_t m_size = 0;
    uint32_t m_pos = 0;
};
typedef IYxEntryPointT<IYxStmMem, const void*, uint32_t, YxBsob*> IEntryPoint_YxResModuleStm;
YX_DEFINE_CLASS(YxResModuleStm, YX_CLSID_NULL, 0, L"", IEntryPoint_YxResModuleStm)

class YxResModuleProp : public ObjImplBase, public IYxPropStgProp
{
    YX_DECLARE_CLASS(YxResModuleProp)

public:
    using YxItfs = YxItfList<IYxPropStgProp>;
    ~YxResModuleProp() override { Drop(true); }
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxResModulePropSelf, this, arg, out);
    }
    static YxResModuleProp* FromUnk(IUnknown* obj) { return QuerySelf<YxResModuleProp>(obj, IID_YxResModulePropSelf); }

    HRESULT Bind(YxResModule* module, const YxResName& type, YxResData&& res);

    bool STDMETHODCALLTYPE IsSame(IUnknown*) override { return false; }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }

private:
    // destroying: no holder of the stream is left (each would hold the element).
    void Drop(bool destroying)
    {
        // The aggregated stream's last reference must be this element's own:
        // a stream still held elsewhere is kept until the element goes.
        if (m_stm && !destroying && YxGetRefCount(m_stm) > 1)
        {
            HRESULT hr = S_OK;
            IYxStmMem** slot = m_retired.Add(&hr);
            // Without room the reference is left behind rather than freed under its holder.
            if (slot)
                *slot = m_stm;
        }
        else if (m_stm)
            m_stm->Release();
        m_stm = nullptr;
        if (destroying)
            for (UINT i = 0; i < m_retired.GetCount(); ++i)
                m_retired[i]->Release();
        m_module.Release();
        m_res.Free();
        m_dir.Free();
        m_images.SetCount(0);
        m_bytes = nullptr;
        m_size = 0;
    }

    YxP<IYxPropStg> m_module;
    YxResData m_res;
    const BYTE* m_bytes = nullptr;
    UINT m_size = 0;
    YxBsob m_dir;  // until the stream takes it over
    YxArrDataT<YxResData> m_images;
    // The stream, aggregated into this element: a holder of the stream holds
    // the element too. This is its own reference, not counted on the element.
    IYxStmMem* m_stm = nullptr;
    YxArrDataT<IYxStmMem*> m_retired;  // streams of earlier bindings, still held
};
typedef YxStgClassApi<YxResModuleProp, IID_IYxPropEntryPoint> YxResModulePropApi;
// On the heap only: a stream handed out keeps the element alive beyond its creator's frame.
YX_DEFINE_CLASS_API(YxResModuleProp, CLSID_YxResModuleProp, YX_CLASS_NO_CALLER_MEMORY, L"", IYxPropEntryPoint,
                    YxResModulePropApi)

class YxResModuleStg : public ObjImplBase, public IYxPropStg
{
    YX_DECLARE_CLASS(YxResModuleStg)

public:
    using YxItfs = YxItfList<IYxPropStg>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxResModuleStgSelf, this, arg, out);
    }
    static YxResModuleStg* FromUnk(IUnknown* obj) { return QuerySelf<YxResModuleStg>(obj, IID_YxResModuleStgSelf); }

    // The first `keep` components of `from`, then `last` when given.
    HRESULT Fill(YxResModule* module, const YxResLevel& from, uint32_t keep, YxResName* last);
    const YxResLevel& Level() const { return m_level; }

    bool STDMETHODCALLTYPE IsSame(IUnknown*) override { return false; }
    // The contract's "no value of its own", which a copy of the storage skips.
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override;
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override;
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override;
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override { return m_level.OpenParent(object); }
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return 0; }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp*,
                                          uint32_t flags) override
    {
        return m_level.OpenElement(name, kind, object, flags);
    }
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t*, uint32_t, const wchar_t*, IYxDisp*, uint32_t, BYTE, IYxPropStg*,
                                       YX_STGCOPY_CTX*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }

private:
    YxP<IYxPropStg> m_moduleRef;  // keeps m_level.module
    YxResLevel m_level;
};
typedef YxStgClassApi<YxResModuleStg, IID_IYxStgEntryPoint> YxResModuleStgApi;
YX_DEFINE_CLASS_API(YxResModuleStg, CLSID_YxResModuleStg, 0, L"", IYxStgEntryPoint, YxResModuleStgApi)

class YxResModuleEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(YxResModuleEnum)

public:
    using YxItfs = YxItfList<IYxPropStgEnum>;

    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override { return YxAddRef(m_stg.Get()); }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_index = -1;
        m_name.Free();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next() override;
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override;
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override;
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) override;

private:
    bool HasCurrent() const;

    YxP<IYxPropStg> m_stg;
    const YxResLevel* m_level = nullptr;  // inside the object m_stg holds
    YxResNameArr m_names;
    YxResLangArr m_languages;
    int32_t m_index = -1;
    YxStrW m_name;
};
typedef YxStgClassApi<YxResModuleEnum, IID_IYxEnumEntryPoint> YxResModuleEnumApi;
YX_DEFINE_CLASS_API(YxResModuleEnum, YX_CLSID_NULL, 0, L"", IYxEnumEntryPoint, YxResModuleEnumApi)

class YxResModule : public ObjApiImplBase, public IYxPropStg, public IYxStgLanguage, public IYxResModuleNames
{
    YX_DECLARE_CLASS(YxResModule)

public:
    using YxItfs = YxItfList<IYxPropStg, IYxStgLanguage, IYxResModuleNames>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxResModuleSelf, this, arg, out);
    }
    static YxResModule* FromUnk(IUnknown* obj) { return QuerySelf<YxResModule>(obj, IID_YxResModuleSelf); }

    HRESULT InitApi(HMODULE module, uint32_t flags)
    {
        m_root.module = this;
        if (!module)
            return S_OK;
        m_module = module;
        m_groups = (flags & YX_RESMODULE_GROUPS) != 0;
        if (flags & YX_RESMODULE_UI_LANGUAGE)
            SetLanguage(::GetUserDefaultUILanguage());
        return S_OK;
    }

    HMODULE GetModule() const { return m_module; }
    bool IsGroupMode() const { return m_groups; }
    bool AllLanguages() const { return m_language == YX_RESMODULE_ALL_LANGUAGES; }
    const YxResLevel& Root() const { return m_root; }
    // The element object for one resource, found and loaded.
    HRESULT OpenLeaf(const YxResName& type, const YxResName& name, UINT language, IUnknown* object);

    // IYxPropStg: the root of the tree.
    bool STDMETHODCALLTYPE IsSame(IUnknown*) override { return false; }
    // The contract's "no value of its own", which a copy of the storage skips.
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override { return YxResModuleStg::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return YxResModuleEnum::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return YxResModuleProp::YxGetClassObject(); }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override { return m_root.OpenParent(object); }
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return 0; }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp*,
                                          uint32_t flags) override
    {
        return m_root.OpenElement(name, kind, object, flags);
    }
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t*, uint32_t, const wchar_t*, IYxDisp*, uint32_t, BYTE, IYxPropStg*,
                                       YX_STGCOPY_CTX*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }

    // IYxStgLanguage
    HRESULT STDMETHODCALLTYPE SetLanguage(uint16_t language) override
    {
        m_language = language < 0x400 ? static_cast<uint16_t>((language & 0x3FF) | 0x400) : language;
        return S_OK;
    }
    uint32_t STDMETHODCALLTYPE GetLanguage() override { return m_language; }
    HRESULT STDMETHODCALLTYPE GetLanguages(IYxArr** out) override;

    // IYxResModuleNames
    HRESULT STDMETHODCALLTYPE ParseTypeName(const wchar_t* text, YxResName* out) override
    {
        return out ? ParseResName(text, true, m_groups, *out) : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE ParseName(const wchar_t* text, YxResName* out) override
    {
        return out ? ParseResName(text, false, m_groups, *out) : E_POINTER;
    }
    uint32_t STDMETHODCALLTYPE ParseLanguage(const wchar_t* text) override { return ReadHex(text); }

private:
    HMODULE m_module = nullptr;
    uint16_t m_language = YX_RESMODULE_ALL_LANGUAGES;
    bool m_groups = false;
    YxResLevel m_root;  // the tree's root: no path, this module (not counted)
};
YX_DEFINE_CLASS(YxResModule, CLSID_YxResModule, 0, L"", IEntryPoint_YxResModule)

YxObjEp* YxResModuleGetClassObject() { return YxResModule::YxGetClassObject(); }

// --- tree levels ------------------------------------------------------------------------

HRESULT YxResLevel::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, uint32_t flags) const
{
    if (flags & (YX_STGOPEN_CREATE | YX_STGOPEN_READWRITE | YX_STGOPEN_DELETEONCLOSE))
        return E_NOTIMPL;
    if (!module)
        return YX_E_INVALID_STATE;
    bool sub = depth == 0 || (depth == 1 && module->AllLanguages());
    if ((kind == YX_STGELEM_STG) != sub)
        return YX_E_NOT_FOUND;
    if (sub)
    {
        // Types and names are not looked up here: a storage of a missing one
        // opens, and its enumeration tells.
        YxResModuleStg* out = object ? YxResModuleStg::FromUnk(object) : nullptr;
        if (object && !out)
            return E_INVALIDARG;
        YxResName parsed;
        HRESULT hr = ParseResName(name, depth == 0, module->IsGroupMode(), parsed);
        if (hr != S_OK)
            return FAILED(hr) ? hr : YX_E_NOT_FOUND;
        return out ? out->Fill(module, *this, depth, &parsed) : S_OK;
    }
    if (depth == 1)
    {
        YxResName parsed;
        HRESULT hr = ParseResName(name, false, module->IsGroupMode(), parsed);
        if (hr != S_OK)
            return FAILED(hr) ? hr : YX_E_NOT_FOUND;
        return module->OpenLeaf(path[0], parsed, module->GetLanguage(), object);
    }
    // A language name has at least one hexadecimal digit.
    if (!name || !IsHexDigit(name[0]))
        return YX_E_NOT_FOUND;
    return module->OpenLeaf(path[0], path[1], ReadHex(name), object);
}

HRESULT YxResLevel::OpenParent(IUnknown* object) const
{
    if (!depth)
        return S_FALSE;
    YxResModuleStg* out = YxResModuleStg::FromUnk(object);
    if (!out)
        return E_INVALIDARG;
    return out->Fill(module, *this, depth - 1, nullptr);
}

// --- sub-storage ------------------------------------------------------------------------

HRESULT YxResModuleStg::Fill(YxResModule* module, const YxResLevel& from, uint32_t keep, YxResName* last)
{
    // Built apart: `from` may be this storage's own level.
    YxResLevel level;
    HRESULT hr = level.CopyFrom(module, from, keep);
    if (FAILED(hr))
        return hr;
    if (last)
    {
        level.path[keep] = std::move(*last);
        level.depth = keep + 1;
    }
    m_moduleRef.Assign(static_cast<IYxPropStg*>(module));
    m_level = std::move(level);
    return S_OK;
}

YxObjEp* STDMETHODCALLTYPE YxResModuleStg::GetStgClass() { return YxResModuleStg::YxGetClassObject(); }
YxObjEp* STDMETHODCALLTYPE YxResModuleStg::GetEnumClass() { return YxResModuleEnum::YxGetClassObject(); }
YxObjEp* STDMETHODCALLTYPE YxResModuleStg::GetPropClass() { return YxResModuleProp::YxGetClassObject(); }

// --- module -----------------------------------------------------------------------------

HRESULT YxResModule::OpenLeaf(const YxResName& type, const YxResName& name, UINT language, IUnknown* object)
{
    // Without a module the platform would read the executable's resources.
    if (!m_module)
        return YX_E_INVALID_STATE;
    YxResData res;
    HRESULT hr = res.Load(m_module, type.Get(), name.Get(), language);
    if (FAILED(hr))
        return MapLoadError(hr);
    // Without an object: the existence check that the storage manager's kind
    // detection asks of every provider.
    if (!object)
        return S_OK;
    YxResModuleProp* out = YxResModuleProp::FromUnk(object);
    if (!out)
        return E_INVALIDARG;
    return out->Bind(this, type, std::move(res));
}

HRESULT STDMETHODCALLTYPE YxResModule::GetLanguages(IYxArr** out)
{
    if (!out)
        return E_POINTER;
    if (!m_module)
        return YX_E_INVALID_STATE;
    YxArrDataT<WORD> found;
    YxResNameArr types;
    HRESULT hr = YxEnumResourceTypes(types, m_module);
    for (UINT t = 0; SUCCEEDED(hr) && t < types.GetCount(); ++t)
    {
        YxResNameArr names;
        hr = YxEnumResourceNames(names, m_module, types[t].Get());
        for (UINT n = 0; SUCCEEDED(hr) && n < names.GetCount(); ++n)
        {
            YxResLangArr languages;
            hr = YxEnumResourceLanguages(languages, m_module, types[t].Get(), names[n].Get());
            for (UINT l = 0; SUCCEEDED(hr) && l < languages.GetCount(); ++l)
            {
                WORD language = languages[l];
                WORD primary = PRIMARYLANGID(language);
                if (primary == LANG_NEUTRAL || primary == LANG_INVARIANT)
                    continue;
                if (!SUBLANGID(language))
                    language = MAKELANGID(primary, SUBLANG_DEFAULT);
                bool listed = false;
                for (UINT i = 0; i < found.GetCount() && !listed; ++i)
                    listed = found[i] == language;
                if (listed)
                    continue;
                WORD* slot = found.Add(&hr);
                if (slot)
                    *slot = language;
            }
        }
    }
    if (FAILED(hr))
        return hr;
    YxP<IYxArr> arr;
    hr = YxValCreateArr(YX_VALKIND_U16, arr.GetAddressOf());
    for (UINT i = 0; SUCCEEDED(hr) && i < found.GetCount(); ++i)
    {
        YX_VAL item(YX_VALKIND_U16);
        item.data.u16 = found[i];
        hr = arr->InsertAt(i);
        if (SUCCEEDED(hr))
            hr = arr->ElemValue(i, &item, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
    }
    if (FAILED(hr))
        return hr;
    *out = arr.Detach();
    return S_OK;
}

HRESULT YxResModuleCreate(HMODULE module, uint32_t flags, IYxPropStg** out)
{
    HRESULT hr = YxCreateByEntryPoint<YxResModule, IEntryPoint_YxResModule>(CLSID_YxResModule, out, module, flags);
    return FAILED(hr) ? hr : S_OK;
}

// --- element ----------------------------------------------------------------------------

HRESULT YxResModuleProp::Bind(YxResModule* module, const YxResName& type, YxResData&& res)
{
    Drop(false);
    m_res = std::move(res);
    bool group =
        module->IsGroupMode() && type.IsId() && (type.GetId() == kTypeIconGroup || type.GetId() == kTypeCursorGroup);
    if (group)
    {
        WORD imageType = type.GetId() == kTypeIconGroup ? kTypeIcon : kTypeCursor;
        HRESULT hr =
            YxResBuildIconFileDir(module->GetModule(), m_res.GetData(), m_res.GetSize(), imageType, m_dir, m_images);
        if (FAILED(hr))
        {
            m_res.Free();
            return hr;
        }
        m_bytes = m_dir.GetData();
        m_size = m_dir.GetSize();
    }
    else
    {
        m_bytes = static_cast<const BYTE*>(m_res.GetData());
        m_size = m_res.GetSize();
    }
    m_module.Assign(static_cast<IYxPropStg*>(module));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxResModuleProp::Value(YX_VAL* val, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*)
{
    if (!val)
        return E_INVALIDARG;
    // Resources are read only: a write would otherwise turn the caller's value
    // into this stream and report success.
    if (YxValOpCode(op) != YX_OBJOP_GET)
        return E_NOTIMPL;
    if (!m_module)
        return YX_E_INVALID_STATE;
    if (!m_stm)
    {
        IEntryPoint_YxResModuleStm* ep = nullptr;
        HRESULT hr = YxResModuleStm::GetClassObject(YX_CLSID_NULL, YX_CLSID_NULL, reinterpret_cast<void**>(&ep));
        if (FAILED(hr))
            return hr;
        YxBsob* owned = m_dir.GetData() ? &m_dir : nullptr;
        m_stm = ep->CreateObject(&hr, YxUnkPart(this), 0, nullptr, m_bytes, m_size, owned);
        if (FAILED(hr))
        {
            m_stm = nullptr;
            // A directory the failed stream took is gone with it.
            if (owned && !m_dir.GetData())
            {
                m_bytes = nullptr;
                m_size = 0;
                m_module.Release();
            }
            return hr;
        }
    }
    YxValFreeData(val->kind, val);
    val->ChangeKind(YX_VALKIND_STM);
    val->flags = 0;
    val->data.p = YxAddRef(m_stm);
    return S_OK;
}

// --- enumerator -------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE YxResModuleEnum::Attach(IUnknown* storage)
{
    m_names.SetCount(0);
    m_languages.SetCount(0);
    Reset();
    m_stg.Release();
    m_level = nullptr;
    const YxResLevel* level = nullptr;
    IYxPropStg* stg = nullptr;
    if (YxResModule* module = YxResModule::FromUnk(storage))
    {
        level = &module->Root();
        stg = module;
    }
    else if (YxResModuleStg* sub = YxResModuleStg::FromUnk(storage))
    {
        level = &sub->Level();
        stg = sub;
    }
    else
        return E_INVALIDARG;
    YxResModule* module = level->module;
    HMODULE h = module ? module->GetModule() : nullptr;
    if (!h)
        return YX_E_INVALID_STATE;
    m_stg.Assign(stg);
    m_level = level;
    HRESULT hr = S_OK;
    switch (level->depth)
    {
    case 0: hr = YxEnumResourceTypes(m_names, h); break;
    case 1: hr = YxEnumResourceNames(m_names, h, level->path[0].Get()); break;
    default:
        if (module->AllLanguages())
            hr = YxEnumResourceLanguages(m_languages, h, level->path[0].Get(), level->path[1].Get());
        break;
    }
    // A failed enumeration lists nothing rather than what it found up to there.
    if (FAILED(hr))
    {
        m_names.SetCount(0);
        m_languages.SetCount(0);
    }
    return hr;
}

bool YxResModuleEnum::HasCurrent() const
{
    if (!m_level || m_index < 0)
        return false;
    UINT count = m_level->depth >= 2 ? m_languages.GetCount() : m_names.GetCount();
    return static_cast<UINT>(m_index) < count;
}

HRESULT STDMETHODCALLTYPE YxResModuleEnum::Next()
{
    if (!m_level)
        return YX_E_INVALID_STATE;
    m_name.Free();
    bool languages = m_level->depth >= 2;
    UINT count = languages ? m_languages.GetCount() : m_names.GetCount();
    bool skipImages = !languages && m_level->depth == 0 && m_level->module->IsGroupMode();
    for (;;)
    {
        // The index stops at the end: later calls stay there.
        if (m_index < 0 || static_cast<UINT>(m_index) < count)
            ++m_index;
        if (static_cast<UINT>(m_index) >= count)
            return YX_S_ENUM_END;
        // In group mode the images are reached through their groups.
        const YxResName& name = m_names[static_cast<UINT>(m_index)];
        if (skipImages && name.IsId() && (name.GetId() == kTypeCursor || name.GetId() == kTypeIcon))
            continue;
        return S_OK;
    }
}

const wchar_t* STDMETHODCALLTYPE YxResModuleEnum::GetName(HRESULT* hr)
{
    if (!HasCurrent())
    {
        if (hr)
            *hr = YX_E_INVALID_STATE;
        return nullptr;
    }
    HRESULT r = S_OK;
    if (!m_name.GetLength())
    {
        UINT i = static_cast<UINT>(m_index);
        r = m_level->depth >= 2 ? WriteLanguage(m_languages[i], m_name)
                                : WriteResName(m_names[i], m_level->depth == 0, m_name);
    }
    if (hr)
        *hr = r;
    return SUCCEEDED(r) ? m_name.GetBuffer() : nullptr;
}

uint32_t STDMETHODCALLTYPE YxResModuleEnum::GetKind(HRESULT* hr)
{
    if (hr)
        *hr = S_OK;
    if (!m_level)
        return YX_STGELEM_LEAF;
    bool sub = m_level->depth == 0 || (m_level->depth == 1 && m_level->module->AllLanguages());
    return sub ? YX_STGELEM_STG : YX_STGELEM_LEAF;
}

HRESULT STDMETHODCALLTYPE YxResModuleEnum::OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags)
{
    HRESULT hr = S_OK;
    const wchar_t* name = GetName(&hr);
    if (!name)
        return hr;
    return m_stg->OpenElement(name, GetKind(nullptr), object, bag, flags);
}
