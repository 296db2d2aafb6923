// Class objects: one static Ep_<Class> per class, built before the entry
// point. The class object is the class's factory and description; creators
// call the class's get-class-object function directly (no registry, no COM
// runtime), take its entry point and create instances on the heap or in a
// block of their own stack frame.
#pragma once

#include "YxGenI/Obj.h"

#include <malloc.h>
#include <ocidl.h>

// ---------------------------------------------------------------------------
// Class information

struct YX_CLASS_INFO
{
    uint32_t cbSize;  // set by the caller, at least 16
    uint32_t version;
    const wchar_t* className;
    const wchar_t* description;
};

// Class flags
#define YX_CLASS_FLAG_THREADED 1u     // the dispatch classes; read by registration only
#define YX_CLASS_NO_CALLER_MEMORY 4u  // instances always go to the heap

struct IYxClassInfo : public IUnknown
{
    virtual const CLSID* STDMETHODCALLTYPE GetClsid() = 0;  // all zero without a public id
    virtual uint32_t STDMETHODCALLTYPE GetClassFlags() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(YX_CLASS_INFO* info) = 0;
};
YX_DECLARE_IID(IYxClassInfo, 0x1ACA0AE6, 0x2D4D, 0x4947, 0xAF, 0xA6, 0xCD, 0xF5, 0x9C, 0x27, 0x35, 0x07)

// The all-zero class id of classes without a public one.
extern const CLSID YX_CLSID_NULL;

// ---------------------------------------------------------------------------
// Entry points (interface id = the class id)

// The creation interface of a class whose instances answer Main and whose
// construction takes Args (given to the class's InitApi).
template <class Main, class... Args>
struct IYxEntryPointT : public IUnknown
{
    // Creates an instance and returns Main with one reference, or null; hr
    // (optional) receives the result. allocator null: the framework heap.
    virtual Main* STDMETHODCALLTYPE CreateObject(HRESULT* hr, IUnknown* outer, uint32_t arg, IMalloc* allocator,
                                                 Args... args) = 0;
    // Bytes an allocator must supply for one instance.
    virtual uint32_t STDMETHODCALLTYPE GetObjectSize() = 0;
};

// The entry point of a class without public creation.
struct IYxEntryPointNone : public IUnknown
{};

// The signature of DllGetClassObject; each class has one such function.
typedef HRESULT(STDAPICALLTYPE* YxGetClassObjectFn)(REFCLSID clsid, REFIID riid, void** out);

// Registration record for the COM registration of a class.
struct YX_CLASS_REG
{
    const wchar_t* progIdPrefix;
    const wchar_t* serverPath;
};

// The COM registration of a class object (UpdateRegistry), which the
// platform's registry unit hands down while the program starts
// (YX_INIT_PRIO_LOWER_HOOKS): the core cannot reach the registry itself. Null
// (nothing registered it) makes UpdateRegistry answer E_NOTIMPL.
typedef HRESULT (*YxComRegisterClassFn)(const YX_CLASS_REG* reg, IYxClassInfo* classInfo, BOOL registerIt);
extern YxComRegisterClassFn g_yxComRegisterClass;

// The class-object base.
class YxObjEp
{
public:
    // Module start and end hooks (run for the classes of a module table).
    virtual HRESULT OnModuleInit() = 0;
    virtual void OnModuleTerm() = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryInterfaceEx(REFIID riid, uint32_t arg, void** out) = 0;
    virtual IYxClassInfo* GetClassInfoItf() = 0;
    virtual HRESULT UpdateRegistry(const YX_CLASS_REG* reg, bool registerIt) = 0;

protected:
    ~YxObjEp() = default;
};

// The class object's own API part of a class that offers nothing through it.
class YxDummyApiImpl : public ObjApiImplBase
{};

// The fixed-offset interfaces of a class, listed inside the class as
//   using YxItfs = YxItfList<IYxFoo, IYxBar>;
// Rows with callbacks come from an optional static YX_QI_SPEC YxQiExtra().
template <class... I>
struct YxItfList
{};

// ---------------------------------------------------------------------------
// Class declaration and definition

// Inside the class body (the class derives from ObjImplBase or ObjApiImplBase).
#define YX_DECLARE_CLASS(K)                                                                                            \
public:                                                                                                                \
    static YxObjEp* YxGetClassObject();                                                                                \
    static const YxGuidMap* YxGetInstanceTable();                                                                      \
    static HRESULT STDAPICALLTYPE GetClassObject(REFCLSID clsid, REFIID riid, void** out);                             \
    IYxClassInfo* GetClassInfoItf() override;

// In one source file: builds Ep_<K> at start-up. clsid: a CLSID object
// (YX_CLSID_NULL without a public id); EntryPoint: IYxEntryPointT<...> or
// IYxEntryPointNone.
#define YX_DEFINE_CLASS(K, clsid, flags, description, EntryPoint)                                                      \
    YX_DEFINE_CLASS_API(K, clsid, flags, description, EntryPoint, YxDummyApiImpl)

// The same for a class whose class object offers a service of its own through
// ApiPart (an ObjApiImplBase that may list YxItfs of its own).
#define YX_DEFINE_CLASS_API(K, clsid, flags, description, EntryPoint, ApiPartT)                                        \
    struct K##_YxDesc                                                                                                  \
    {                                                                                                                  \
        typedef K Class;                                                                                               \
        typedef EntryPoint EntryPointItf;                                                                              \
        typedef ApiPartT ApiPart;                                                                                      \
        static const CLSID& Clsid() { return clsid; }                                                                  \
        static const wchar_t* Name() { return L"" #K; }                                                                \
        static const wchar_t* Description() { return description; }                                                    \
        static constexpr uint32_t kFlags = (flags);                                                                    \
    };                                                                                                                 \
    YxClassObj<K##_YxDesc> Ep_##K YX_INIT_PRIORITY(YX_INIT_PRIO_CLASS_OBJECTS);                                        \
    YxObjEp* K::YxGetClassObject() { return &Ep_##K; }                                                                 \
    const YxGuidMap* K::YxGetInstanceTable() { return Ep_##K.GetInstanceTable(); }                                     \
    IYxClassInfo* K::GetClassInfoItf() { return Ep_##K.GetClassInfoItf(); }                                            \
    HRESULT STDAPICALLTYPE K::GetClassObject(REFCLSID, REFIID riid, void** out)                                        \
    {                                                                                                                  \
        return Ep_##K.QueryInterfaceEx(riid, 0, out);                                                                  \
    }

// The same for a class whose class information carries a version of its own
// (the default is 0x10000).
#define YX_DEFINE_CLASS_VER(K, clsid, flags, description, EntryPoint, version)                                         \
    struct K##_YxDesc                                                                                                  \
    {                                                                                                                  \
        typedef K Class;                                                                                               \
        typedef EntryPoint EntryPointItf;                                                                              \
        typedef YxDummyApiImpl ApiPart;                                                                                \
        static const CLSID& Clsid() { return clsid; }                                                                  \
        static const wchar_t* Name() { return L"" #K; }                                                                \
        static const wchar_t* Description() { return description; }                                                    \
        static constexpr uint32_t kFlags = (flags);                                                                    \
        static constexpr uint32_t kVersion = (version);                                                                \
    };                                                                                                                 \
    YxClassObj<K##_YxDesc> Ep_##K YX_INIT_PRIORITY(YX_INIT_PRIO_CLASS_OBJECTS);                                        \
    YxObjEp* K::YxGetClassObject() { return &Ep_##K; }                                                                 \
    const YxGuidMap* K::YxGetInstanceTable() { return Ep_##K.GetInstanceTable(); }                                     \
    IYxClassInfo* K::GetClassInfoItf() { return Ep_##K.GetClassInfoItf(); }                                            \
    HRESULT STDAPICALLTYPE K::GetClassObject(REFCLSID, REFIID riid, void** out)                                        \
    {                                                                                                                  \
        return Ep_##K.QueryInterfaceEx(riid, 0, out);                                                                  \
    }

// A new instance of class K through its entry point EntryPoint (asked for by
// the class's id, YX_CLSID_NULL for a class without a public one), made with
// the creation's arguments: *out receives it with one reference, or null with
// the failure.
template <class K, class EntryPoint, class Main, class... Args>
HRESULT YxCreateByEntryPoint(const CLSID& clsid, Main** out, Args... args)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    EntryPoint* ep = nullptr;
    HRESULT hr = K::GetClassObject(clsid, clsid, reinterpret_cast<void**>(&ep));
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, args...);
    ep->Release();
    return hr;
}

// ---------------------------------------------------------------------------
// Class-object machinery

namespace YxDetail {

template <class K, class = void>
struct ItfsOf
{
    typedef YxItfList<> type;
};
template <class K>
struct ItfsOf<K, std::void_t<typename K::YxItfs>>
{
    typedef typename K::YxItfs type;
};

// The version a class description gives its class information.
template <class Desc, class = void>
struct DescVersion
{
    static constexpr uint32_t value = 0x10000u;
};
template <class Desc>
struct DescVersion<Desc, std::void_t<decltype(Desc::kVersion)>>
{
    static constexpr uint32_t value = Desc::kVersion;
};

template <class K, class = void>
struct HasQiExtra : std::false_type
{};
template <class K>
struct HasQiExtra<K, std::void_t<decltype(K::YxQiExtra())>> : std::true_type
{};

template <class List>
struct ItfCount;
template <class... I>
struct ItfCount<YxItfList<I...>>
{
    static constexpr uint32_t value = sizeof...(I);
};

// Offset of interface I inside K relative to K's IYxUnk part, taken on a
// probe address (no object is touched; interfaces are never virtual bases).
template <class K, class I>
int32_t ItfOffset()
{
    K* probe = reinterpret_cast<K*>(static_cast<uintptr_t>(0x10000));
    return static_cast<int32_t>(reinterpret_cast<char*>(static_cast<I*>(probe)) -
                                reinterpret_cast<char*>(YxUnkPart(probe)));
}

template <class K, class... I>
void FillItfRows(YX_QI_ENTRY* rows, YxItfList<I...>)
{
    uint32_t i = 0;
    ((rows[i++] = YX_QI_ENTRY{&__uuidof(I), ItfOffset<K, I>(), nullptr}), ...);
    (void)rows;
    (void)i;
}

// E_OUTOFMEMORY at the first row the map cannot take; the rows before it stay.
HRESULT AddRows(YxGuidMap* map, const YX_QI_ENTRY* rows, uint32_t count);

template <class K>
HRESULT AddItfRows(YxGuidMap* map, YX_QI_ENTRY* storage)
{
    typedef typename ItfsOf<K>::type List;
    FillItfRows<K>(storage, List());
    HRESULT hr = AddRows(map, storage, ItfCount<List>::value);
    if constexpr (HasQiExtra<K>::value)
    {
        if (SUCCEEDED(hr))
        {
            YX_QI_SPEC extra = K::YxQiExtra();
            hr = AddRows(map, extra.entries, extra.count);
        }
    }
    return hr;
}

template <class K>
void ConstructInstance(void* memory, IMalloc* allocator, IUnknown* outer)
{
    new (memory) YxAggbleObj<K>(allocator, outer);
}

// The creation sequence shared by every class.
template <class K, class Main, class... Args>
Main* CreateInstance(HRESULT* hr, IUnknown* outer, uint32_t arg, IMalloc* allocator, Args... args)
{
    typedef YxAggbleObj<K> Obj;
    Main* result = nullptr;
    HRESULT r;
    void* memory = YxObjNew(&ConstructInstance<K>, outer, sizeof(Obj), nullptr, allocator);
    if (!memory)
    {
        r = E_FAIL;
    }
    else
    {
        Obj* obj = static_cast<Obj*>(memory);
        HRESULT step;
        if constexpr (std::is_base_of<ObjApiImplBase, K>::value)
            step = obj->InitApi(args...);
        else
            step = obj->Constr();
        r = YxQueryUnkHr(YxUnkPart(obj), step, __uuidof(Main), arg, reinterpret_cast<void**>(&result));
        // The creation reference: a failed step or query destroys the object here.
        obj->Release();
        if (FAILED(r))
            result = nullptr;
    }
    if (hr)
        *hr = r;
    return result;
}

template <class Desc, class EP>
class EntryPointImpl;

template <class Desc, class Main, class... Args>
class EntryPointImpl<Desc, IYxEntryPointT<Main, Args...>> : public IYxEntryPointT<Main, Args...>
{
public:
    Main* STDMETHODCALLTYPE CreateObject(HRESULT* hr, IUnknown* outer, uint32_t arg, IMalloc* allocator,
                                         Args... args) override
    {
        return CreateInstance<typename Desc::Class, Main, Args...>(hr, outer, arg, allocator, args...);
    }
    uint32_t STDMETHODCALLTYPE GetObjectSize() override
    {
        uint32_t size = 0;
        YxObjNew(&ConstructInstance<typename Desc::Class>, nullptr, sizeof(YxAggbleObj<typename Desc::Class>), &size,
                 nullptr);
        return size;
    }

protected:
    // The factory path: default allocator, construction arguments 0.
    HRESULT CreateForFactory(IUnknown* outer, uint32_t arg, REFIID riid, void** out)
    {
        HRESULT hr = E_FAIL;
        Main* obj = CreateObject(&hr, outer, arg, nullptr, Args()...);
        if (FAILED(hr))
            return hr;
        HRESULT q = YxQueryUnk(obj, riid, arg, out);
        obj->Release();
        return FAILED(q) ? q : hr;
    }
};

template <class Desc>
class EntryPointImpl<Desc, IYxEntryPointNone> : public IYxEntryPointNone
{
protected:
    HRESULT CreateForFactory(IUnknown*, uint32_t, REFIID, void**) { return E_NOTIMPL; }
};

}  // namespace YxDetail

// Ep_<Class>: the class object. Parts in order: YxObjEp, the entry point,
// IClassFactory2, IYxClassInfo and the API part, which carries the class
// object's own query. Never counted: every AddRef and Release returns 1.
template <class Desc>
class YxClassObj final : public YxObjEp,
                         public YxDetail::EntryPointImpl<Desc, typename Desc::EntryPointItf>,
                         public IClassFactory2,
                         public IYxClassInfo,
                         public Desc::ApiPart
{
    typedef typename Desc::Class K;
    typedef typename Desc::ApiPart Api;
    typedef typename Desc::EntryPointItf EP;

public:
    YxClassObj()
    {
        m_ownTable.Init();
        m_instanceTable.Init();

        // The tables fill while the program starts, where a constructor has
        // no caller to answer: a class whose tables ran out of memory says so
        // in the assertion report and fails its module start (OnModuleInit),
        // instead of answering queries with interfaces missing.
        YX_QI_SPEC spec;
        YxGetBaseObjSpec(&spec);
        HRESULT hr = YxDetail::AddRows(&m_ownTable, spec.entries, spec.count);
        char* base = reinterpret_cast<char*>(ApiBase());
        m_ownRows[0] = YX_QI_ENTRY{&Desc::Clsid(), Offset(static_cast<EP*>(this), base), nullptr};
        m_ownRows[1] = YX_QI_ENTRY{&__uuidof(IClassFactory), Offset(static_cast<IClassFactory2*>(this), base), nullptr};
        m_ownRows[2] = YX_QI_ENTRY{&__uuidof(IYxClassInfo), Offset(static_cast<IYxClassInfo*>(this), base), nullptr};
        if (SUCCEEDED(hr))
            hr = YxDetail::AddRows(&m_ownTable, m_ownRows, 3);
        if (SUCCEEDED(hr))
            hr = YxDetail::AddItfRows<Api>(&m_ownTable, m_apiRows);

        if (SUCCEEDED(hr))
            hr = YxDetail::AddRows(&m_instanceTable, spec.entries, spec.count);
        if (SUCCEEDED(hr))
            hr = YxDetail::AddItfRows<K>(&m_instanceTable, m_instanceRows);
        YxGetDefaultObjSpec(&spec);
        if (SUCCEEDED(hr))
            hr = YxDetail::AddRows(&m_instanceTable, spec.entries, spec.count);
        m_tablesHr = hr;
        if (FAILED(hr))
            YxRtAssert(YX_RTASSERT_CRITICAL, L"Class %s: its interface tables could not be filled (0x%08X).",
                       Desc::Name(), static_cast<unsigned>(hr));
    }

    ~YxClassObj()
    {
        m_ownTable.Free();
        m_instanceTable.Free();
    }

    YxClassObj(const YxClassObj&) = delete;
    YxClassObj& operator=(const YxClassObj&) = delete;

    const YxGuidMap* GetInstanceTable() const { return &m_instanceTable; }

    // YxObjEp
    HRESULT OnModuleInit() override { return FAILED(m_tablesHr) ? m_tablesHr : static_cast<Api*>(this)->Constr(); }
    void OnModuleTerm() override { static_cast<Api*>(this)->OnClassTerm(); }
    IYxClassInfo* GetClassInfoItf() override { return static_cast<IYxClassInfo*>(this); }
    HRESULT UpdateRegistry(const YX_CLASS_REG* reg, bool registerIt) override
    {
        return g_yxComRegisterClass ? g_yxComRegisterClass(reg, GetClassInfoItf(), registerIt ? TRUE : FALSE)
                                    : E_NOTIMPL;
    }

    // IUnknown and IYxUnk of every part
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return QueryInterfaceEx(riid, 0, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void* STDMETHODCALLTYPE GetInterface(REFIID riid, uint32_t arg) override
    {
        void* p = nullptr;
        if (FAILED(QueryInterfaceEx(riid, arg, &p)))
            return nullptr;
        return p;
    }
    STDMETHODIMP QueryInterfaceEx(REFIID riid, uint32_t arg, void** out) override
    {
        HRESULT r = YxQueryByTable(&m_ownTable, ApiBase(), riid, arg, out);
        if (r == E_NOINTERFACE)
            r = static_cast<Api*>(this)->QueryInterfaceFallback(riid, arg, out);
        return r;
    }

    // IClassFactory2
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        return CreateInstanceLic(outer, nullptr, riid, nullptr, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            AddRef();
        else
            Release();
        return S_OK;
    }
    STDMETHODIMP GetLicInfo(LICINFO*) override { return E_NOTIMPL; }
    STDMETHODIMP RequestLicKey(DWORD, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP CreateInstanceLic(IUnknown* outer, IUnknown*, REFIID riid, BSTR key, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The fourth argument travels as the query argument (0 through CreateInstance).
        return this->CreateForFactory(outer, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)), riid, out);
    }

    // IYxClassInfo
    const CLSID* STDMETHODCALLTYPE GetClsid() override { return &Desc::Clsid(); }
    uint32_t STDMETHODCALLTYPE GetClassFlags() override { return Desc::kFlags; }
    HRESULT STDMETHODCALLTYPE GetClassInfo(YX_CLASS_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        if (info->cbSize < 16)
            return E_FAIL;
        info->version = YxDetail::DescVersion<Desc>::value;
        info->className = Desc::Name();
        info->description = Desc::Description();
        return S_OK;
    }

private:
    IYxUnk* ApiBase() { return YxUnkPart(static_cast<Api*>(this)); }
    static int32_t Offset(void* part, char* base) { return static_cast<int32_t>(static_cast<char*>(part) - base); }

    static constexpr uint32_t kApiItfs = YxDetail::ItfCount<typename YxDetail::ItfsOf<Api>::type>::value;
    static constexpr uint32_t kInstanceItfs = YxDetail::ItfCount<typename YxDetail::ItfsOf<K>::type>::value;

    YxGuidMap m_ownTable;
    YxGuidMap m_instanceTable;
    HRESULT m_tablesHr;  // the filling of the two tables at start-up
    YX_QI_ENTRY m_ownRows[3];
    YX_QI_ENTRY m_apiRows[kApiItfs ? kApiItfs : 1];
    YX_QI_ENTRY m_instanceRows[kInstanceItfs ? kInstanceItfs : 1];
};

// ---------------------------------------------------------------------------
// Modules and their class tables

struct YX_CLASS_ENTRY
{
    const CLSID* clsid;
    YxObjEp* (*getter)();
};

// A module record: its class table (filled at start from the static entries),
// its instance handle.
struct YX_MODULE
{
    YxGuidMap classes;
    HINSTANCE instance;
    const YX_CLASS_ENTRY* const* staticEntries;
    uint32_t staticCount;
};

// The executable's record also keeps a lock and one word for its own use.
struct YX_EXE_MODULE : YX_MODULE
{
    CRITICAL_SECTION lock;
    uint32_t reserved;
};

// start: stores the instance, fills the table and runs the class start hooks
// (E_FAIL when one fails; the later ones are not run). End: the end hooks, the
// table is freed.
HRESULT YxModuleInit(YX_MODULE* module, HINSTANCE instance, bool start);
HRESULT YxModuleInit(YX_EXE_MODULE* module, HINSTANCE instance, bool start);
// The framework's own record (its table is empty).
HRESULT YxRegisterClassObjects(HINSTANCE instance, bool start);
HRESULT YxInitClasses(const YX_CLASS_ENTRY* const* entries, uint32_t count);
void YxTermClasses(const YX_CLASS_ENTRY* const* entries, uint32_t count);
HRESULT YxGetModuleClassObject(const YX_MODULE* module, const CLSID* clsid, REFIID riid, void** out);
// The framework record's lookup (always CLASS_E_CLASSNOTAVAILABLE today).
HRESULT YxGetClassObject(const CLSID* clsid, REFIID riid, void** out);
YxGetClassObjectFn YxModuleGetClassObjectFn(HMODULE module, HRESULT* hr);
HRESULT YxModuleCanUnloadNow(HMODULE module);

// ---------------------------------------------------------------------------
// Stack placement

// An IMalloc over one block in the creator's stack frame. The objects placed
// in it hold references to it; when the scope ends with any left, the block
// is about to be reused under a live object, which is reported as a critical
// runtime assertion naming the unit and line that declared the allocator.
class CYxObjSelfStackAllocator : public _YxObj_RefImpl_Base<_YxObj_QiNoImpl<IMalloc>, 0>
{
public:
    CYxObjSelfStackAllocator(const char* unit, uint32_t line) : m_mem{nullptr, 0}, m_unit(unit), m_line(line) {}
    ~CYxObjSelfStackAllocator() override;
    CYxObjSelfStackAllocator(const CYxObjSelfStackAllocator&) = delete;
    CYxObjSelfStackAllocator& operator=(const CYxObjSelfStackAllocator&) = delete;

    void SetBlock(void* block, uint32_t size)
    {
        m_mem.pv = block;
        m_mem.cb = size;
    }
    // What a creator passes: this allocator once a block is set, else null
    // (the heap).
    IMalloc* ForCreate() { return m_mem.pv ? this : nullptr; }
    uint32_t GetLinks() const { return static_cast<uint32_t>(m_refCount); }

    void* STDMETHODCALLTYPE Alloc(SIZE_T n) override { return n <= m_mem.cb ? m_mem.pv : nullptr; }
    void* STDMETHODCALLTYPE Realloc(void*, SIZE_T n) override { return n <= m_mem.cb ? m_mem.pv : nullptr; }
    void STDMETHODCALLTYPE Free(void*) override {}
    SIZE_T STDMETHODCALLTYPE GetSize(void*) override { return m_mem.cb; }
    int STDMETHODCALLTYPE DidAlloc(void*) override { return 0; }
    void STDMETHODCALLTYPE HeapMinimize() override {}

private:
    YX_MEM m_mem;
    const char* m_unit;
    uint32_t m_line;
};

// Declares a stack allocator for the current scope with this unit and line.
#define YX_STACK_ALLOCATOR(name) CYxObjSelfStackAllocator name(__FILE__, __LINE__)

// Reserves one instance of the entry point's class in the current frame for
// the allocator, unless the class keeps its instances on the heap. Then pass
// allocator.ForCreate() to CreateObject. Objects created this way must be
// released before the scope of the allocator ends.
#define YX_STACK_RESERVE(allocator, entryPoint)                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(YxGetClassFlags(entryPoint) & YX_CLASS_NO_CALLER_MEMORY))                                                \
        {                                                                                                              \
            uint32_t yxStackSize_ = (entryPoint)->GetObjectSize();                                                     \
            (allocator).SetBlock(_alloca(yxStackSize_), yxStackSize_);                                                 \
        }                                                                                                              \
    } while (0)
