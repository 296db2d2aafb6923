// Interface tables, the extended query, aggregation's outer query and the
// object helpers.
#include "YxGenI/ClassObj.h"

// ---------------------------------------------------------------------------
// YxGuidMap

HRESULT YxGuidMap::Add(const void* entry)
{
    // The pointer array grows by one slot per call, and items and count change only once the
    // larger block exists, so a failed Add leaves the map as it was.
    if (count >= 0x3FFFFFFFu)
        return E_OUTOFMEMORY;
    void* grown = YxMemRealloc(static_cast<uint32_t>((count + 1) * sizeof(void*)), items);
    if (!grown)
        return E_OUTOFMEMORY;
    items = static_cast<const void**>(grown);
    // Only the address is stored, so the entry must outlive the map.
    items[count++] = entry;
    return S_OK;
}

// A linear search in order of addition, so an earlier entry hides a later one with the same key.
const void* YxGuidMap::Find(const GUID& key) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // The entry is read through its first field, which must be a pointer to a GUID; an entry
        // with a null pointer there is skipped.
        const GUID* id = *static_cast<const GUID* const*>(items[i]);
        if (id && YxIsEqualGuid(*id, key) == 0)
            return items[i];
    }
    return nullptr;
}

void YxGuidMap::Free()
{
    // This frees the array of pointers alone; the entries belong to whoever added them.
    YxMemFree(items);
    items = nullptr;
    count = 0;
}

// The map keeps pointers into rows, so the array must stay in place as long as the map is used. If
// a later row fails, the earlier ones remain in the map.
HRESULT YxDetail::AddRows(YxGuidMap* map, const YX_QI_ENTRY* rows, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        HRESULT hr = map->Add(&rows[i]);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Shared rows

namespace {

HRESULT ClassInfoRowCallback(void* base, REFIID, uint32_t, void** out)
{
    // base arrives as void*, so it must be exactly the object's IYxUnk pointer for the downcast to
    // land right. The result carries no reference of its own; YxQueryByTable adds it.
    IYxClassInfo* info = static_cast<_ObjImplBase*>(static_cast<IYxUnk*>(base))->GetClassInfoItf();
    if (!info)
        return E_NOINTERFACE;
    *out = info;
    return S_OK;
}

}  // namespace

void YxGetBaseObjSpec(YX_QI_SPEC* out)
{
    // The rows are static because the caller keeps pointers to them. Offset 0 answers both
    // interfaces with the base pointer itself.
    static const YX_QI_ENTRY rows[2] = {
        {&__uuidof(IUnknown), 0, nullptr},
        {&__uuidof(IYxUnk), 0, nullptr},
    };
    out->entries = rows;
    out->count = 2;
}

void YxGetDefaultObjSpec(YX_QI_SPEC* out)
{
    // Offset -1 says there is no fixed position to fall back on, so the callback alone can supply
    // the pointer.
    static const YX_QI_ENTRY row = {&__uuidof(IYxClassInfo), -1, &ClassInfoRowCallback};
    out->entries = &row;
    out->count = 1;
}

// ---------------------------------------------------------------------------
// Queries

HRESULT YxQueryByTable(const YxGuidMap* table, void* base, REFIID riid, uint32_t arg, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const YX_QI_ENTRY* row = table ? static_cast<const YX_QI_ENTRY*>(table->Find(riid)) : nullptr;
    if (!row)
        return E_NOINTERFACE;
    // A callback has three outcomes: any code but S_OK (S_FALSE included) ends the query, S_OK
    // with a pointer supplies the answer, and S_OK with null falls through to the row's offset.
    if (row->callback)
    {
        HRESULT r = row->callback(base, riid, arg, out);
        if (r != S_OK)
            return r;
    }
    if (!*out)
    {
        if (row->offset == -1)
            return E_NOINTERFACE;
        *out = static_cast<char*>(base) + row->offset;
    }
    // The single AddRef serves both routes, so a callback must hand back an uncounted pointer, and
    // that pointer must be usable as an IUnknown.
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
}

HRESULT _ObjImplBase::QueryInterfaceFallback(REFIID, uint32_t, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT YxQueryUnk(IUnknown* obj, REFIID riid, uint32_t arg, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!obj)
        return E_NOINTERFACE;
    IYxUnk* unk = nullptr;
    // An object that offers IYxUnk gets the extended query, which carries arg, and its answer is
    // final even when it refuses. For other objects arg is dropped.
    if (SUCCEEDED(obj->QueryInterface(__uuidof(IYxUnk), reinterpret_cast<void**>(&unk))) && unk)
    {
        HRESULT r = unk->QueryInterfaceEx(riid, arg, out);
        unk->Release();
        return r;
    }
    return obj->QueryInterface(riid, out);
}

HRESULT YxQueryUnkHr(IUnknown* obj, HRESULT hr, REFIID riid, uint32_t arg, void** out)
{
    // An earlier failure goes straight through without touching out. An earlier success code
    // survives the query: S_FALSE followed by a query returning S_OK gives S_FALSE.
    if (FAILED(hr))
        return hr;
    HRESULT q = YxQueryUnk(obj, riid, arg, out);
    return FAILED(q) ? q : hr;
}

namespace {

// Marks, per thread, that an outer query is under way.
void* const kInOuterQuery = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

YxTlsSlot& OuterQuerySlot()
{
    static YxTlsSlot slot(true);
    return slot;
}

}  // namespace

HRESULT YxQueryUnkGuarded(IUnknown* outer, REFIID riid, uint32_t arg, void** out)
{
    YxTlsSlot& slot = OuterQuerySlot();
    if (!outer || IsEqualGUID(riid, __uuidof(IYxUnk)) || IsEqualGUID(riid, __uuidof(IUnknown)))
        return E_NOINTERFACE;
    HRESULT hr = S_OK;
    void* state = slot.GetValue(&hr);
    if (FAILED(hr))
        return hr;
    // The outer object asking its inner object back for the same interface
    // must not come round to the outer object again.
    if (state == kInOuterQuery)
        return E_NOINTERFACE;
    // The mark belongs to the thread, not to an object: until it is cleared, a nested guarded
    // query on this thread is refused even for a different outer object.
    hr = slot.SetValue(kInOuterQuery);
    if (FAILED(hr))
        return hr;
    HRESULT r = YxQueryUnk(outer, riid, arg, out);
    hr = slot.SetValue(nullptr);
    // A mark that stays set would make later guarded queries on this thread fail, so the error is
    // reported and the reference just obtained is given back.
    if (FAILED(hr))
    {
        if (SUCCEEDED(r) && out && *out)
        {
            static_cast<IUnknown*>(*out)->Release();
            *out = nullptr;
        }
        return hr;
    }
    return r;
}

// A non-null result carries a reference the caller must release; hr may be null when the reason
// for a failure does not matter.
void* YxQueryInterface(IUnknown* obj, REFIID riid, HRESULT* hr)
{
    if (!obj)
    {
        if (hr)
            *hr = E_INVALIDARG;
        return nullptr;
    }
    void* p = nullptr;
    HRESULT r = obj->QueryInterface(riid, &p);
    if (hr)
        *hr = r;
    return SUCCEEDED(r) ? p : nullptr;
}

// ---------------------------------------------------------------------------
// Object helpers

namespace {

// obj must not be null, and the caller releases the returned interface.
IYxClassInfo* QueryClassInfo(IUnknown* obj)
{
    IYxClassInfo* info = nullptr;
    if (FAILED(obj->QueryInterface(__uuidof(IYxClassInfo), reinterpret_cast<void**>(&info))))
        return nullptr;
    return info;
}

}  // namespace

HRESULT YxCheckClassId(IUnknown* obj, const CLSID* clsid)
{
    if (!obj)
        return E_INVALIDARG;
    IYxClassInfo* info = QueryClassInfo(obj);
    if (!info)
        return E_NOINTERFACE;
    // The id is compared after info is released, so it must point to storage that this reference
    // does not keep alive.
    const CLSID* own = info->GetClsid();
    info->Release();
    return (own && clsid && IsEqualGUID(*own, *clsid)) ? S_OK : CLASS_E_CLASSNOTAVAILABLE;
}

// A result of 0 can mean no flags, no object or no class information.
uint32_t YxGetClassFlags(IUnknown* obj)
{
    if (!obj)
        return 0;
    IYxClassInfo* info = QueryClassInfo(obj);
    if (!info)
        return 0;
    uint32_t flags = info->GetClassFlags();
    info->Release();
    return flags;
}

uint32_t YxGetRefCount(IUnknown* obj)
{
    if (!obj)
        return 0;
    // The count is read from what Release returns: 3 rises to 4 and comes back as 3. Other threads
    // may change it at once, so it is no basis for decisions.
    obj->AddRef();
    return obj->Release();
}

HRESULT YxObjCreateSame(IUnknown* obj, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!obj)
        return E_INVALIDARG;
    IYxObjClone* clone = nullptr;
    if (SUCCEEDED(obj->QueryInterface(__uuidof(IYxObjClone), reinterpret_cast<void**>(&clone))) && clone)
    {
        HRESULT r = clone->CreateLike(out);
        clone->Release();
        // Only E_NOTIMPL leads on to the class factory; any other result of CreateLike, failure
        // included, is final.
        if (r != E_NOTIMPL)
            return r;
        *out = nullptr;
    }
    IYxClassInfo* info = QueryClassInfo(obj);
    if (!info)
        return E_NOTIMPL;
    IClassFactory* factory = nullptr;
    // The class information object is asked for its factory, whose own reference lets info be
    // released before the factory is used.
    HRESULT r = info->QueryInterface(__uuidof(IClassFactory), reinterpret_cast<void**>(&factory));
    info->Release();
    if (FAILED(r) || !factory)
        return E_NOTIMPL;
    r = factory->CreateInstance(nullptr, __uuidof(IUnknown), out);
    factory->Release();
    return r;
}

// ---------------------------------------------------------------------------
// Allocation of objects

namespace {

// It holds no state and is never destroyed through Release, hence the constant reference counts.
class DefaultAllocator : public IMalloc
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void* STDMETHODCALLTYPE Alloc(SIZE_T size) override
    {
        // YxMemRealloc takes a 32-bit size; without the test a request for 0x100000010 bytes would
        // be cut to 0x10.
        return size > 0xFFFFFFFFu ? nullptr : YxMemRealloc(static_cast<uint32_t>(size), nullptr);
    }
    void* STDMETHODCALLTYPE Realloc(void* p, SIZE_T size) override
    {
        return size > 0xFFFFFFFFu ? nullptr : YxMemRealloc(static_cast<uint32_t>(size), p);
    }
    void STDMETHODCALLTYPE Free(void* p) override { YxMemFree(p); }
    SIZE_T STDMETHODCALLTYPE GetSize(void*) override { return 0; }
    int STDMETHODCALLTYPE DidAlloc(void*) override { return 0; }
    void STDMETHODCALLTYPE HeapMinimize() override {}
};

}  // namespace

IMalloc* YxGetDefaultAllocator()
{
    static DefaultAllocator allocator;
    return &allocator;
}

void* YxObjNew(YxObjConstructFn construct, IUnknown* outer, uint32_t size, uint32_t* sizeOut, IMalloc* allocator)
{
    // With sizeOut set the call only reports the size, and its null result is not a failure.
    if (sizeOut)
    {
        *sizeOut = size;
        return nullptr;
    }
    if (!allocator)
        allocator = YxGetDefaultAllocator();
    void* memory = allocator->Alloc(size);
    if (!memory)
        return nullptr;
    // The constructor receives the allocator really used, so it is not null even when the caller
    // passed none.
    construct(memory, allocator, outer);
    return memory;
}
