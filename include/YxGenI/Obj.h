// Objects: IYxUnk with its extended interface query, the per-class interface
// tables, the implementation layers from which every class is completed,
// aggregation with an outer-first query, and placement through IMalloc.
#pragma once

#include "YxGenI/Base.h"

#include <new>
#include <type_traits>
#include <utility>

// windows.h maps GetClassInfo to GetClassInfoA/W; our class-info interface
// needs the plain name in every unit, whatever UNICODE says.
#ifdef GetClassInfo
#undef GetClassInfo
#endif

// Gives an interface type its id, so that __uuidof(I) works for it.
#define YX_DECLARE_IID(I, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                                   \
    __CRT_UUID_DECL(I, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

struct IYxClassInfo;

// ---------------------------------------------------------------------------
// Interfaces

// The framework's base interface: QueryInterface with one more argument, which
// is handed unchanged to the interface callbacks of the class's table.
struct IYxUnk : public IUnknown
{
    // The query of QueryInterfaceEx as a returned pointer (null when
    // unsupported) that carries the reference the query added.
    virtual void* STDMETHODCALLTYPE GetInterface(REFIID riid, uint32_t arg) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryInterfaceEx(REFIID riid, uint32_t arg, void** out) = 0;
};
YX_DECLARE_IID(IYxUnk, 0xE8DAED5C, 0x1D33, 0x4414, 0xB6, 0x87, 0xF6, 0x51, 0x93, 0x3E, 0x9B, 0x25)

// Creates an empty object of the same kind.
struct IYxObjClone : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE CreateLike(void** out) = 0;
};
YX_DECLARE_IID(IYxObjClone, 0x175E4F20, 0x6850, 0x4FFF, 0x93, 0x62, 0x9A, 0x9E, 0x2F, 0xC7, 0x5B, 0xA9)

// The lock interface of lockable objects (no interface query of its own).
struct IYxMds : public IUnknown
{
    virtual void STDMETHODCALLTYPE Lock() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual void STDMETHODCALLTYPE LockShared(bool take) = 0;
    virtual uint32_t STDMETHODCALLTYPE LockState(uint32_t kind) = 0;  // 1 in the no-op form
};

// ---------------------------------------------------------------------------
// Interface tables

typedef HRESULT (*YxQiCallbackFn)(void* base, REFIID riid, uint32_t arg, void** out);

// One row of a class's interface table. offset is relative to the base
// pointer of the lookup (the object's IYxUnk part); -1: only the callback can
// answer. A callback hands its pointer back without adding a reference.
struct YX_QI_ENTRY
{
    const IID* iid;
    int32_t offset;
    YxQiCallbackFn callback;
};

// A list of rows (pointers to static rows), searched in order. Each row starts
// with a GUID pointer: YX_QI_ENTRY rows for interface tables, YX_CLASS_ENTRY
// rows for a module's class table.
struct YxGuidMap
{
    const void** items;
    uint32_t count;

    void Init()
    {
        items = nullptr;
        count = 0;
    }
    HRESULT Add(const void* entry);  // E_OUTOFMEMORY leaves the map unchanged
    const void* Find(const GUID& key) const;
    void Free();
};

// A run of rows handed over as a whole.
struct YX_QI_SPEC
{
    const YX_QI_ENTRY* entries;
    uint32_t count;
};

// The rows every instance table starts with (IUnknown and IYxUnk at offset 0)
// and the row every instance table ends with (IYxClassInfo through the
// object's GetClassInfoItf).
void YxGetBaseObjSpec(YX_QI_SPEC* out);
void YxGetDefaultObjSpec(YX_QI_SPEC* out);

HRESULT YxQueryByTable(const YxGuidMap* table, void* base, REFIID riid, uint32_t arg, void** out);

// ---------------------------------------------------------------------------
// Queries and object helpers

// Extended query of any object: through IYxUnk when it has one, else plain
// QueryInterface. E_NOINTERFACE for null.
HRESULT YxQueryUnk(IUnknown* obj, REFIID riid, uint32_t arg, void** out);
// Finishes a creation: a failed construction step is returned as is;
// otherwise the query's failure, or the step's own (possibly informational)
// success.
HRESULT YxQueryUnkHr(IUnknown* obj, HRESULT hr, REFIID riid, uint32_t arg, void** out);
// The outer query of an aggregated object, guarded per thread against the
// outer object asking the inner one back.
HRESULT YxQueryUnkGuarded(IUnknown* outer, REFIID riid, uint32_t arg, void** out);
void* YxQueryInterface(IUnknown* obj, REFIID riid, HRESULT* hr);

HRESULT YxCheckClassId(IUnknown* obj, const CLSID* clsid);
uint32_t YxGetClassFlags(IUnknown* obj);
uint32_t YxGetRefCount(IUnknown* obj);
HRESULT YxObjCreateSame(IUnknown* obj, void** out);

// The allocator over the framework heap; never counted.
IMalloc* YxGetDefaultAllocator();

typedef void (*YxObjConstructFn)(void* memory, IMalloc* allocator, IUnknown* outer);
// With sizeOut: stores size, returns null. Otherwise memory from the allocator
// (the default one for null) built by construct; null when there is none.
void* YxObjNew(YxObjConstructFn construct, IUnknown* outer, uint32_t size, uint32_t* sizeOut, IMalloc* allocator);

// Destroys (without freeing through the heap) and gives the memory back to
// the allocator that supplied it.
template <class T>
inline void YxObjDelete(T* obj, IMalloc* allocator)
{
    obj->~T();
    if (allocator)
        allocator->Free(obj);
}

// ---------------------------------------------------------------------------
// Implementation bases

class _ObjImplBase : public IYxUnk
{
public:
    virtual ~_ObjImplBase() {}
    // The class object's class-info part, without a reference.
    virtual IYxClassInfo* GetClassInfoItf() { return nullptr; }
    // Construction step that may fail, run right after the constructor.
    virtual HRESULT Constr() { return S_OK; }
    virtual void OnClassTerm() {}
    // Asked when the class's table has no answer.
    virtual HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out);

protected:
    // The fallback of a class that finds its own objects behind any of their
    // interfaces: its private id gives self (the object's own address, no
    // reference added), every other id the plain fallback's answer.
    HRESULT QuerySelfFallback(REFIID riid, REFIID selfIid, void* self, uint32_t arg, void** out)
    {
        if (IsEqualGUID(riid, selfIid))
        {
            *out = self;
            return S_OK;
        }
        return _ObjImplBase::QueryInterfaceFallback(riid, arg, out);
    }
};

class ObjImplBase : public _ObjImplBase
{};

// Classes initialised with arguments: creation calls InitApi(arguments...)
// of the concrete class instead of Constr.
class ObjApiImplBase : public _ObjImplBase
{
public:
    virtual HRESULT InitApi() { return E_NOTIMPL; }
};

// The IYxUnk part of an object: the base pointer of its interface table.
template <class T>
inline IYxUnk* YxUnkPart(T* obj)
{
    if constexpr (std::is_base_of<_ObjImplBase, T>::value)
        return static_cast<IYxUnk*>(static_cast<_ObjImplBase*>(obj));
    else
        return static_cast<IYxUnk*>(obj);
}

// ---------------------------------------------------------------------------
// Implementation layers

namespace YxDetail {

template <class T, bool HasYxUnk>
class QiNoImpl : public T
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
};

template <class T>
class QiNoImpl<T, true> : public T
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return QueryInterfaceEx(riid, 0, out); }
    void* STDMETHODCALLTYPE GetInterface(REFIID, uint32_t) override { return nullptr; }
    STDMETHODIMP QueryInterfaceEx(REFIID, uint32_t, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace YxDetail

// No interface query: QueryInterfaceEx E_NOTIMPL, and over an interface
// without IYxUnk QueryInterface itself E_NOTIMPL.
template <class T>
class _YxObj_QiNoImpl : public YxDetail::QiNoImpl<T, std::is_base_of<IYxUnk, T>::value>
{
public:
    virtual ~_YxObj_QiNoImpl() {}
};

// Table query over the class's instance table (T::YxGetInstanceTable), then
// the class's fallback when the table has no answer.
template <class T>
class _YxObj_QiImpl : public T
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return QueryInterfaceEx(riid, 0, out); }
    void* STDMETHODCALLTYPE GetInterface(REFIID riid, uint32_t arg) override
    {
        void* p = nullptr;
        if (FAILED(QueryInterfaceEx(riid, arg, &p)))
            return nullptr;
        return p;
    }
    STDMETHODIMP QueryInterfaceEx(REFIID riid, uint32_t arg, void** out) override
    {
        return QueryInstance(riid, arg, out);
    }

protected:
    HRESULT QueryInstance(REFIID riid, uint32_t arg, void** out)
    {
        HRESULT r = YxQueryByTable(T::YxGetInstanceTable(), YxUnkPart(this), riid, arg, out);
        if (r == E_NOINTERFACE)
            r = this->QueryInterfaceFallback(riid, arg, out);
        return r;
    }
};

// A reference count set to N at construction; Release never deletes.
template <class T, LONG N>
class _YxObj_RefImpl_Base : public T
{
public:
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseNoDelete(); }
    ULONG ReleaseNoDelete() { return static_cast<ULONG>(InterlockedDecrement(&m_refCount)); }

protected:
    volatile LONG m_refCount = N;
};

// Heap objects (YxHeapNew): the last Release destroys the object and frees
// its block with YxMemFree.
template <class T>
class _YxObj_RefImpl : public _YxObj_RefImpl_Base<T, 1>
{
public:
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&this->m_refCount);
        if (n == 0)
        {
            void* block = dynamic_cast<void*>(this);
            this->~_YxObj_RefImpl();
            YxMemFree(block);
        }
        return static_cast<ULONG>(n);
    }
};

// Objects embedded in an owner: nothing is counted.
template <class T>
class _YxObj_RefNoImpl : public T
{
public:
    STDMETHODIMP_(ULONG) AddRef() override { return 0; }
    STDMETHODIMP_(ULONG) Release() override { return 0; }
};

template <class T>
using YxObj_RefQiNoImpl = _YxObj_RefNoImpl<_YxObj_QiNoImpl<T>>;

// A heap object with one interface and no query.
template <class I>
using _YxObj_SimpleImpl = _YxObj_RefImpl<_YxObj_QiNoImpl<I>>;

// Builds a counted heap object in a block from YxMemRealloc (never operator
// new: the last Release frees with YxMemFree). Null when the heap is out.
template <class T, class... A>
T* YxHeapNew(A&&... args)
{
    void* memory = YxMemRealloc(sizeof(T), nullptr);
    if (!memory)
        return nullptr;
    return new (memory) T(std::forward<A>(args)...);
}

// Every instance a class object creates: the class's fields, the count, the
// allocator that supplied the memory (one reference held) and the outer
// object (none held). The outer object is asked first for every interface but
// IUnknown and IYxUnk.
template <class T>
class YxAggbleObj final : public _YxObj_RefImpl_Base<_YxObj_QiImpl<T>, 1>
{
public:
    YxAggbleObj(IMalloc* allocator, IUnknown* outer) : m_allocator(allocator), m_outer(outer)
    {
        if (m_allocator)
            m_allocator->AddRef();
    }

    STDMETHODIMP_(ULONG) AddRef() override
    {
        if (m_outer)
            m_outer->AddRef();
        return static_cast<ULONG>(InterlockedIncrement(&this->m_refCount));
    }

    STDMETHODIMP_(ULONG) Release() override
    {
        // Read before the decrement: once it is done another thread may free us.
        IUnknown* outer = m_outer;
        LONG n = InterlockedDecrement(&this->m_refCount);
        if (n == 0)
        {
            IMalloc* allocator = m_allocator;
            m_allocator = nullptr;
            YxObjDelete(this, allocator);
            if (allocator)
                allocator->Release();
            return 0;
        }
        if (outer)
            outer->Release();
        return static_cast<ULONG>(n);
    }

    STDMETHODIMP QueryInterfaceEx(REFIID riid, uint32_t arg, void** out) override
    {
        HRESULT r = YxQueryUnkGuarded(m_outer, riid, arg, out);
        if (r == E_NOINTERFACE)
            r = this->QueryInstance(riid, arg, out);
        return r;
    }

    IMalloc* GetAllocator() const { return m_allocator; }
    IUnknown* GetOuter() const { return m_outer; }

private:
    IMalloc* m_allocator;
    IUnknown* m_outer;
};

// T also answering interface I within the same object; I's IUnknown slots
// go to T's IYxUnk part.
template <class T, class I>
class YxObjIntegrated : public T, public I
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return T::QueryInterfaceEx(riid, 0, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return T::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return T::Release(); }
};

// The object it is given: one accessor that unrelated classes share.
template <class T>
inline T* YxGetThis(T* obj)
{
    return obj;
}

// ---------------------------------------------------------------------------
// YxOad: light counted objects without interface query (no-op locks).

class YxOad : public _YxObj_SimpleImpl<IYxMds>
{
public:
    void STDMETHODCALLTYPE Lock() override {}
    HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
    void STDMETHODCALLTYPE LockShared(bool) override {}
    uint32_t STDMETHODCALLTYPE LockState(uint32_t) override { return 1; }
};
