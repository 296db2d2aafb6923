// The registry storage: a registry key as a property storage. Subkeys are
// sub-storages (kind 2), values are leaves (kind 1), the key's default value
// is the storage's own value. Every setting of the program is read and written
// through it: the application opens its key with YxRegKey, hands the open key
// to a YxRegistry, and the storage manager copies between it and the settings
// records. The access mask chosen at the root holds for the whole tree.
#pragma once

#include "YxGenI/PropStg.h"
#include "YxGenI/RegKey.h"

extern const CLSID CLSID_YxRegistry;      // {828D8FB6-84AA-48E2-B073-533DE690AA44}
extern const CLSID CLSID_YxRegistryProp;  // {027E9176-3E12-42DC-BEE4-7833DF2666CC}

// One open key and the mask it was opened with, shared by a storage and the
// children and enumerators that hold it; the key closes with the last
// reference. Allocated on the framework heap; the count starts at 1.
class YxRegSharedKey
{
public:
    // Takes the handle; on failure (out of memory) it is closed and null returned.
    static YxRegSharedKey* Create(HKEY key, REGSAM access, HRESULT* hr);

    ULONG AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG Release();

    YxRegKey& Key() { return m_key; }
    HKEY GetHandle() const { return m_key.GetHandle(); }
    REGSAM GetAccess() const { return m_access; }

    YxRegSharedKey(HKEY key, REGSAM access) : m_refs(1), m_key(key), m_access(access) {}
    YxRegSharedKey(const YxRegSharedKey&) = delete;
    YxRegSharedKey& operator=(const YxRegSharedKey&) = delete;

private:
    ~YxRegSharedKey() = default;

    volatile LONG m_refs;
    YxRegKey m_key;
    REGSAM m_access;
};

// A storage over one key. Created plain (unattached: every slot that needs the
// key answers 0x8007139F) or with YxRegistryCreate.
class YxRegistry : public ObjImplBase, public IYxPropStg
{
    YX_DECLARE_CLASS(YxRegistry)

public:
    using YxItfs = YxItfList<IYxPropStg>;
    ~YxRegistry() override;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override;

    // The storage behind an object, after the class check (CLASS_E_CLASSNOTAVAILABLE
    // for another class, E_NOINTERFACE for an object without class information).
    static YxRegistry* FromUnk(IUnknown* obj, HRESULT* hr);
    // Replaces the parent link and the shared key (one reference taken on each).
    void Attach(IYxPropStg* parent, YxRegSharedKey* key);
    YxRegSharedKey* GetSharedKey() const { return m_key; }
    IYxPropStg* GetParent() const { return m_parent.Get(); }

    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override;
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override;
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override;
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override;
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return 0; }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag,
                                       uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                       YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Commit(uint32_t flags) override;

private:
    HRESULT OpenSubKey(const wchar_t* name, IUnknown* object, uint32_t flags);
    HRESULT OpenValue(const wchar_t* name, IUnknown* object, uint32_t flags);

    YxP<IYxPropStg> m_parent;
    YxRegSharedKey* m_key = nullptr;
};

// One value of a key; the name null (or empty) stands for the default value.
class YxRegistryProp : public ObjImplBase, public IYxPropStgProp
{
    YX_DECLARE_CLASS(YxRegistryProp)

public:
    using YxItfs = YxItfList<IYxPropStgProp>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override;

    static YxRegistryProp* FromUnk(IUnknown* obj, HRESULT* hr);
    // The copy of the name may fail (E_OUTOFMEMORY); the object is then unbound.
    HRESULT Bind(YxRegistry* parent, const wchar_t* name);

    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;

private:
    YxP<IYxPropStg> m_parent;
    YxStrW m_name;
};

// All subkeys in the registry's order, then all values (the default value with
// an empty name).
class YxRegistryEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(YxRegistryEnum)

public:
    using YxItfs = YxItfList<IYxPropStgEnum>;

    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Next() override;
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override;
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override;
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) override;

private:
    YxP<IYxPropStg> m_stg;
    YxRegKey::SubKeyEnum m_subKeys;
    YxRegKey::ValueEnum m_values;
    uint32_t m_phase = 0;  // 0 subkeys, 1 values
    bool m_current = false;
};

// A storage over an open key with the mask it was opened with (KEY_READ, or
// KEY_ALL_ACCESS for writing, plus any view flag). The storage owns the
// handle from here on: it is closed also when the creation fails.
HRESULT YxRegistryCreate(HKEY key, REGSAM access, IYxPropStg** out);
