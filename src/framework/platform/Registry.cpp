// The registry storage: YxRegistry (a key), YxRegistryProp (a value) and
// YxRegistryEnum (the subkeys, then the values of a key).
#include "YxGenI/Registry.h"

#include <wchar.h>

// Presents registry keys and values as storage objects: a key is a storage, a value is a leaf
// element, and an enumerator walks a key's subkeys first and its values after them. The open
// handle sits in a reference-counted YxRegSharedKey held by the key object; value elements and
// enumerators hold that key object and reach the handle through it. YxRegistryCreate wraps a raw
// handle as a root, and OpenElement or OpenCurrent then binds objects supplied by the caller to
// its children. Reading or writing through an object that is not bound yet gives
// YX_E_INVALID_STATE.
const CLSID CLSID_YxRegistry = {0x828D8FB6, 0x84AA, 0x48E2, {0xB0, 0x73, 0x53, 0x3D, 0xE6, 0x90, 0xAA, 0x44}};
const CLSID CLSID_YxRegistryProp = {0x027E9176, 0x3E12, 0x42DC, {0xBE, 0xE4, 0x78, 0x33, 0xDF, 0x26, 0x66, 0xCC}};

namespace {

// Private identity queries: answer the object itself, without a reference,
// once the class check has passed.
const IID IID_YxRegistrySelf = {0x6B1F0C52, 0x8E07, 0x4D3A, {0x9F, 0x21, 0x0A, 0x5C, 0x47, 0xB2, 0x13, 0x01}};
const IID IID_YxRegistryPropSelf = {0x6B1F0C52, 0x8E07, 0x4D3A, {0x9F, 0x21, 0x0A, 0x5C, 0x47, 0xB2, 0x13, 0x02}};

// The registry's "no such key or value" errors in the contract's own code.
HRESULT MapNotFound(HRESULT hr)
{
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return YX_E_NOT_FOUND;
    return hr;
}

// Goes from an interface pointer to the implementing class in two steps: the class id must match,
// then the private query yields the object's own address. The result holds no reference, so it is
// valid only while the caller keeps obj alive.
template <class K>
K* FromUnkChecked(IUnknown* obj, const CLSID& clsid, const IID& self, HRESULT* hr)
{
    HRESULT r = YxCheckClassId(obj, &clsid);
    if (r != S_OK)
    {
        // A success code other than S_OK also means the class did not match. It is turned into a
        // failure so that a null result never comes with a success in *hr.
        if (hr)
            *hr = FAILED(r) ? r : CLASS_E_CLASSNOTAVAILABLE;
        return nullptr;
    }
    void* p = nullptr;
    if (FAILED(YxQueryUnk(obj, self, 0, &p)) || !p)
    {
        if (hr)
            *hr = CLASS_E_CLASSNOTAVAILABLE;
        return nullptr;
    }
    if (hr)
        *hr = S_OK;
    return static_cast<K*>(p);
}

// A value operation's result: the registry's warnings are no news to a storage caller.
HRESULT AsStgResult(HRESULT hr) { return SUCCEEDED(hr) ? S_OK : MapNotFound(hr); }

// Both key and value objects read and write through here. A null name addresses the key's unnamed
// default value.
HRESULT KeyValue(YxRegKey& key, const wchar_t* name, YX_VAL* val, YX_VALOP op)
{
    switch (YxValOpCode(op))
    {
    case YX_OBJOP_GET: return AsStgResult(key.QueryValue(name, val));
    case YX_OBJOP_SET: return AsStgResult(key.SetValue(name, val));
    default: return E_NOTIMPL;
    }
}

}  // namespace

typedef YxStgClassApi<YxRegistry, IID_IYxStgEntryPoint> YxRegistryApi;
typedef YxStgClassApi<YxRegistryProp, IID_IYxPropEntryPoint> YxRegistryPropApi;
typedef YxStgClassApi<YxRegistryEnum, IID_IYxEnumEntryPoint> YxRegistryEnumApi;
YX_DEFINE_CLASS_API(YxRegistry, CLSID_YxRegistry, 0, L"", IYxStgEntryPoint, YxRegistryApi)
YX_DEFINE_CLASS_API(YxRegistryProp, CLSID_YxRegistryProp, 0, L"", IYxPropEntryPoint, YxRegistryPropApi)
YX_DEFINE_CLASS_API(YxRegistryEnum, YX_CLSID_NULL, 0, L"", IYxEnumEntryPoint, YxRegistryEnumApi)

// --- shared key -------------------------------------------------------------------------

YxRegSharedKey* YxRegSharedKey::Create(HKEY key, REGSAM access, HRESULT* hr)
{
    // The handle belongs to this call from the start: it is closed here when memory runs out, so a
    // caller that has passed it in must not close it again. The new object carries one reference
    // for the caller, who gives it up after Attach has added its own.
    void* memory = YxMemRealloc(sizeof(YxRegSharedKey), nullptr);
    if (!memory)
    {
        if (key)
            RegCloseKey(key);
        if (hr)
            *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (hr)
        *hr = S_OK;
    return new (memory) YxRegSharedKey(key, access);
}

ULONG YxRegSharedKey::Release()
{
    // The decremented count is kept in a local because the object may be gone by the time it is
    // returned.
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0)
    {
        // The object was built in place in YxMemRealloc memory, so it is destroyed and freed in
        // two steps; delete would hand the block to the wrong allocator.
        this->~YxRegSharedKey();
        YxMemFree(this);
    }
    return static_cast<ULONG>(n);
}

// --- key storage -----------------------------------------------------------------------------

YxRegistry::~YxRegistry()
{
    if (m_key)
        m_key->Release();
}

HRESULT YxRegistry::QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out)
{
    return QuerySelfFallback(riid, IID_YxRegistrySelf, this, arg, out);
}

YxRegistry* YxRegistry::FromUnk(IUnknown* obj, HRESULT* hr)
{
    return FromUnkChecked<YxRegistry>(obj, CLSID_YxRegistry, IID_YxRegistrySelf, hr);
}

void YxRegistry::Attach(IYxPropStg* parent, YxRegSharedKey* key)
{
    // The new key is referenced before the old one is released. Attaching the same key again takes
    // a count of 1 to 2 and back to 1; the other order would reach 0 and free the key about to be
    // stored.
    if (key)
        key->AddRef();
    if (m_key)
        m_key->Release();
    m_key = key;
    m_parent.Assign(parent);
}

bool STDMETHODCALLTYPE YxRegistry::IsSame(IUnknown* other)
{
    YxRegistry* o = FromUnk(other, nullptr);
    // Sameness is that of the shared holder and the parent object, not of the registry path:
    // opening one subkey twice gives two holders, which compare as different. An object without a
    // key equals nothing, not even itself.
    return o && m_key && o->m_key == m_key && o->m_parent.Get() == m_parent.Get();
}

HRESULT STDMETHODCALLTYPE YxRegistry::Value(YX_VAL* val, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*)
{
    if (!val)
        return E_INVALIDARG;
    if (!m_key)
        return YX_E_INVALID_STATE;
    return KeyValue(m_key->Key(), nullptr, val, op);
}

HRESULT STDMETHODCALLTYPE YxRegistry::Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*)
{
    return YX_S_UNSUPPORTED;
}

YxObjEp* STDMETHODCALLTYPE YxRegistry::GetStgClass() { return YxRegistry::YxGetClassObject(); }
YxObjEp* STDMETHODCALLTYPE YxRegistry::GetEnumClass() { return YxRegistryEnum::YxGetClassObject(); }
YxObjEp* STDMETHODCALLTYPE YxRegistry::GetPropClass() { return YxRegistryProp::YxGetClassObject(); }

HRESULT STDMETHODCALLTYPE YxRegistry::OpenParent(IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    // A root has no parent; S_FALSE tells this apart from an error and leaves the object as it
    // was.
    if (!m_parent)
        return S_FALSE;
    HRESULT hr = S_OK;
    YxRegistry* out = FromUnk(object, &hr);
    if (!out)
        return hr;
    YxRegistry* parent = FromUnk(m_parent, &hr);
    if (!parent)
        return hr;
    // Through a holder: out may be the parent itself, whose link Attach replaces.
    YxP<IYxPropStg> grand(parent->m_parent.Get(), true);
    // The target shares the parent's open handle by reference, so nothing is opened in the
    // registry again.
    out->Attach(grand, parent->m_key);
    return S_OK;
}

HRESULT YxRegistry::OpenSubKey(const wchar_t* name, IUnknown* object, uint32_t flags)
{
    HRESULT hr = S_OK;
    YxRegistry* out = nullptr;
    // The object's class is checked before the registry is touched, so a wrong object cannot leave
    // a newly created key behind. A null object is allowed: the key is then only probed or
    // created.
    if (object && !(out = FromUnk(object, &hr)))
        return hr;
    YxRegKey key;
    bool created = false;
    YX_REG_KEY_PATH path(m_key->GetHandle(), name);
    if (flags & YX_STGOPEN_CREATE)
        hr = key.Create(path, m_key->GetAccess(), nullptr, &created);
    else
        hr = key.Open(path, m_key->GetAccess());
    if (FAILED(hr))
        return MapNotFound(hr);
    // Only a create request can report an existing key. It fails with YX_E_ALREADY_EXISTS when the
    // two low flag bits equal YX_STGOPEN_CREATE, and otherwise succeeds with YX_S_ALREADY_EXISTS;
    // a plain open gives S_OK.
    bool existed = (flags & YX_STGOPEN_CREATE) && !created;
    // Opened rather than created: nothing was changed, the key closes again.
    if (existed && (flags & 3) == YX_STGOPEN_CREATE)
        return YX_E_ALREADY_EXISTS;
    if (out)
    {
        // Detach passes the handle on, so the local key does not close it on return. The child
        // inherits this key's access rights, which its own children will be opened with in turn.
        YxRegSharedKey* shared = YxRegSharedKey::Create(key.Detach(), m_key->GetAccess(), &hr);
        if (!shared)
            return hr;
        out->Attach(this, shared);
        shared->Release();
    }
    return existed ? YX_S_ALREADY_EXISTS : S_OK;
}

HRESULT YxRegistry::OpenValue(const wchar_t* name, IUnknown* object, uint32_t flags)
{
    HRESULT hr = S_OK;
    YxRegistryProp* out = nullptr;
    if (object && !(out = YxRegistryProp::FromUnk(object, &hr)))
        return hr;
    // With no type, data or size asked for, the call only tells whether the value exists.
    LONG rc = RegQueryValueExW(m_key->GetHandle(), name, nullptr, nullptr, nullptr, nullptr);
    bool exists;
    if (rc == ERROR_SUCCESS)
        exists = true;
    else if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
        exists = false;
    else if (flags & YX_STGOPEN_CREATE)
        exists = false;  // a key opened for writing only cannot tell; the write will
    else
        return YxHresFromWin32(static_cast<DWORD>(rc));
    if (exists && (flags & 3) == YX_STGOPEN_CREATE)
        return YX_E_ALREADY_EXISTS;
    if (!exists && !(flags & YX_STGOPEN_CREATE))
        return YX_E_NOT_FOUND;
    // A missing value comes into being when it is written.
    if (out)
    {
        hr = out->Bind(this, name);
        if (FAILED(hr))
            return hr;
    }
    return exists && (flags & YX_STGOPEN_CREATE) ? YX_S_ALREADY_EXISTS : S_OK;
}

HRESULT STDMETHODCALLTYPE YxRegistry::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp*,
                                                  uint32_t flags)
{
    if (!m_key)
        return YX_E_INVALID_STATE;
    // The check above lets both helpers use m_key without testing it. Any kind other than
    // YX_STGELEM_STG is taken as a value.
    return kind == YX_STGELEM_STG ? OpenSubKey(name, object, flags) : OpenValue(name, object, flags);
}

HRESULT STDMETHODCALLTYPE YxRegistry::MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp*,
                                               uint32_t, BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX*)
{
    if (!name)
        return E_INVALIDARG;
    if (!m_key)
        return YX_E_INVALID_STATE;
    // The registry renames and copies nothing itself: the manager goes element by element.
    if (newName || keepSource || target)
        return E_NOTIMPL;
    // With no new name, no target and no source to keep, the request is a deletion. A subkey goes
    // with everything below it, and an empty subkey name is refused by DeleteSubTree; an empty
    // value name means the default value.
    HRESULT hr = kind == YX_STGELEM_STG ? m_key->Key().DeleteSubTree(name) : m_key->Key().DeleteValue(name);
    return MapNotFound(hr);
}

HRESULT STDMETHODCALLTYPE YxRegistry::Commit(uint32_t)
{
    if (!m_key)
        return YX_E_INVALID_STATE;
    // Writes have already taken effect in the registry; this waits until they are on disk and is
    // no transaction to roll back.
    return m_key->Key().Flush();
}

HRESULT YxRegistryCreate(HKEY key, REGSAM access, IYxPropStg** out)
{
    // The handle is taken over whatever the outcome, so even a call without an out pointer closes
    // it.
    if (!out)
    {
        if (key)
            RegCloseKey(key);
        return E_POINTER;
    }
    *out = nullptr;
    YxP<IUnknown> obj;
    HRESULT hr = YxStgCreateFromClass(YxRegistry::YxGetClassObject(), YX_STGELEM_STG, obj.GetAddressOf());
    YxRegistry* reg = SUCCEEDED(hr) ? YxRegistry::FromUnk(obj, &hr) : nullptr;
    if (!reg)
    {
        if (key)
            RegCloseKey(key);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // A null handle is no error: the caller gets a storage without a key, which answers
    // YX_E_INVALID_STATE until it is attached.
    if (key)
    {
        YxRegSharedKey* shared = YxRegSharedKey::Create(key, access, &hr);
        if (!shared)
            return hr;
        reg->Attach(nullptr, shared);
        shared->Release();
    }
    *out = static_cast<IYxPropStg*>(obj.Detach());
    return S_OK;
}

// --- value element ---------------------------------------------------------------------------

HRESULT YxRegistryProp::QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out)
{
    return QuerySelfFallback(riid, IID_YxRegistryPropSelf, this, arg, out);
}

YxRegistryProp* YxRegistryProp::FromUnk(IUnknown* obj, HRESULT* hr)
{
    return FromUnkChecked<YxRegistryProp>(obj, CLSID_YxRegistryProp, IID_YxRegistryPropSelf, hr);
}

HRESULT YxRegistryProp::Bind(YxRegistry* parent, const wchar_t* name)
{
    // The old binding is dropped first and the parent is set last. If copying the name fails, the
    // element stays unbound, and Value refuses to work instead of addressing the default value by
    // an empty name.
    m_parent.Release();
    m_name.Free();
    if (name && *name)
    {
        HRESULT hr = m_name.AssignPart(name);
        if (FAILED(hr))
            return hr;
    }
    m_parent.Assign(parent);
    return S_OK;
}

bool STDMETHODCALLTYPE YxRegistryProp::IsSame(IUnknown* other)
{
    YxRegistryProp* o = FromUnk(other, nullptr);
    if (!o || !m_parent || o->m_parent.Get() != m_parent.Get())
        return false;
    // The default value may have no name buffer at all, and wcscmp cannot take null, so a missing
    // name is compared as an empty text.
    return wcscmp(YxStrOrEmptyW(m_name.GetBuffer()), YxStrOrEmptyW(o->m_name.GetBuffer())) == 0;
}

HRESULT STDMETHODCALLTYPE YxRegistryProp::Value(YX_VAL* val, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*)
{
    if (!val)
        return E_INVALIDARG;
    // The key is looked up through the parent on each call, so an element follows its parent when
    // that is attached to another key.
    YxRegistry* parent = m_parent ? YxRegistry::FromUnk(m_parent, nullptr) : nullptr;
    if (!parent || !parent->GetSharedKey())
        return YX_E_INVALID_STATE;
    return KeyValue(parent->GetSharedKey()->Key(), m_name.GetBuffer(), val, op);
}

HRESULT STDMETHODCALLTYPE YxRegistryProp::Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*)
{
    return YX_S_UNSUPPORTED;
}

// --- enumerator --------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE YxRegistryEnum::Attach(IUnknown* storage)
{
    // The previous storage is let go before anything can fail. After a failed Attach, Next
    // therefore answers YX_E_INVALID_STATE rather than walking the old key.
    Reset();
    m_stg.Release();
    HRESULT hr = S_OK;
    YxRegistry* reg = YxRegistry::FromUnk(storage, &hr);
    if (!reg)
        return hr;
    YxRegSharedKey* key = reg->GetSharedKey();
    if (!key)
        return E_INVALIDARG;
    hr = m_subKeys.Attach(key->Key());
    if (SUCCEEDED(hr))
        hr = m_values.Attach(key->Key());
    if (FAILED(hr))
        return hr;
    // The storage's reference keeps the key the enumerators borrow open.
    m_stg.Assign(reg);
    return S_OK;
}

IYxPropStg* STDMETHODCALLTYPE YxRegistryEnum::GetStorage() { return YxAddRef(m_stg.Get()); }

HRESULT STDMETHODCALLTYPE YxRegistryEnum::Reset()
{
    m_subKeys.Reset();
    m_values.Reset();
    m_phase = 0;
    m_current = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxRegistryEnum::Next()
{
    if (!m_stg)
        return YX_E_INVALID_STATE;
    m_current = false;
    HRESULT hr = S_OK;
    // With two subkeys and one value, the first two calls stop at the subkeys. The third finds
    // their end, switches to phase 1 and returns the value in the same call; the fourth gives
    // YX_S_ENUM_END. That is not a failure code, so callers must compare with S_OK.
    if (m_phase == 0)
    {
        if (m_subKeys.Next(&hr))
        {
            m_current = true;
            return S_OK;
        }
        // An error leaves the phase at 0, so the remaining subkeys are not skipped; the next call
        // goes on at the index after the failed one.
        if (hr != YX_S_ENUM_END)
            return hr;
        m_phase = 1;
    }
    if (m_values.Next(nullptr, &hr))
    {
        m_current = true;
        return S_OK;
    }
    return hr;
}

const wchar_t* STDMETHODCALLTYPE YxRegistryEnum::GetName(HRESULT* hr)
{
    if (hr)
        *hr = m_current ? S_OK : YX_E_INVALID_STATE;
    // A pointer may come back even when no element is current, so *hr is what tells whether the
    // name counts.
    return m_phase == 0 ? m_subKeys.GetName() : m_values.GetName();
}

uint32_t STDMETHODCALLTYPE YxRegistryEnum::GetKind(HRESULT* hr)
{
    if (hr)
        *hr = m_current ? S_OK : YX_E_INVALID_STATE;
    return m_phase == 0 ? YX_STGELEM_STG : YX_STGELEM_LEAF;
}

HRESULT STDMETHODCALLTYPE YxRegistryEnum::OpenCurrent(IUnknown* object, IYxDisp*, uint32_t)
{
    if (!m_stg || !m_current)
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    YxRegistry* reg = YxRegistry::FromUnk(m_stg, &hr);
    if (!reg || !reg->GetSharedKey())
        return YX_E_INVALID_STATE;
    YxRegSharedKey* key = reg->GetSharedKey();
    if (m_phase == 1)
    {
        // Binding a value stores only its parent and name; its data is read later, through Value.
        YxRegistryProp* out = YxRegistryProp::FromUnk(object, &hr);
        return out ? out->Bind(reg, m_values.GetName()) : hr;
    }
    YxRegistry* out = YxRegistry::FromUnk(object, &hr);
    if (!out)
        return hr;
    YxRegKey sub;
    // The enumerator yields only a name, so the subkey is opened now. If it was deleted since
    // Next, the caller gets YX_E_NOT_FOUND.
    hr = sub.Open(YX_REG_KEY_PATH(key->GetHandle(), m_subKeys.GetName()), key->GetAccess());
    if (FAILED(hr))
        return MapNotFound(hr);
    YxRegSharedKey* shared = YxRegSharedKey::Create(sub.Detach(), key->GetAccess(), &hr);
    if (!shared)
        return hr;
    out->Attach(reg, shared);
    shared->Release();
    return S_OK;
}
