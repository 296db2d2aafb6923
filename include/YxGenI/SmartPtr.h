// YxP<T, I>: the one-word holder of a counted pointer. T is the type it
// exposes, I the interface through which references are counted:
//  - interface form: YxP<IYxFoo>;
//  - class whose counting IUnknown part is not its first base: YxP<CFoo, IUnknown>;
//  - class reaching IUnknown through a virtual base: YxP<CRecord, IUnknown>.
// The conversion from T to I is the compiler's, so all three forms share one
// body. Nothing here throws; null holders and null arguments are no-ops.
#pragma once

#include "YxGenI/ClassObj.h"

#include <cstddef>

struct IYxFmt;
class YxDispItemRef;
class YxValRef;

template <class T, class I = T>
class YxP
{
public:
    YxP() : m_p(nullptr) {}
    YxP(std::nullptr_t) : m_p(nullptr) {}
    YxP(T* p, bool addRef) : m_p(p)
    {
        if (addRef && m_p)
            Counted(m_p)->AddRef();
    }
    // Second-part form: from the counting interface to the class holding it.
    template <class X = I, class = std::enable_if_t<!std::is_same<T, X>::value && std::is_base_of<X, T>::value>>
    YxP(X* q, bool addRef) : m_p(q ? static_cast<T*>(q) : nullptr)
    {
        if (addRef && q)
            q->AddRef();
    }
    YxP(const YxP& other) : m_p(other.m_p)
    {
        if (m_p)
            Counted(m_p)->AddRef();
    }
    YxP(YxP&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~YxP() { Assign(nullptr); }

    YxP& operator=(const YxP& other)
    {
        Assign(other.m_p);
        return *this;
    }
    YxP& operator=(YxP&& other) noexcept
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    YxP& operator=(std::nullptr_t)
    {
        Assign(nullptr);
        return *this;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    operator T*() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out-parameters: empties the holder first. (No operator&: holders
    // sit in arrays, whose element addresses must stay plain addresses.)
    T** GetAddressOf()
    {
        Assign(nullptr);
        return &m_p;
    }

    // Adds before it releases, so assigning the held pointer (even the last
    // reference) leaves the object alive.
    T* Assign(T* p)
    {
        if (p)
            Counted(p)->AddRef();
        T* old = m_p;
        m_p = p;
        if (old)
            Counted(old)->Release();
        return p;
    }
    // Second-part form of Assign: q is the counting interface of the class.
    template <class X = I, class = std::enable_if_t<!std::is_same<T, X>::value && std::is_base_of<X, T>::value>>
    X* AssignAdjusted(X* q)
    {
        Assign(q ? static_cast<T*>(q) : nullptr);
        return q;
    }
    // Takes p's reference over. The held reference is given up even when p is
    // the same object: p carries a reference of its own.
    T* Attach(T* p)
    {
        T* old = m_p;
        m_p = p;
        if (old)
            Counted(old)->Release();
        return p;
    }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Release() { Assign(nullptr); }

    // Keeps a pointer that already carries its reference (a creation result).
    static YxP& FromOwned(YxP& out, T* p)
    {
        YxP owned(p, false);
        out = owned;
        return out;
    }

    // Queries obj for T's interface id. The holder keeps its content on
    // failure, so several interfaces may be tried in turn.
    HRESULT Query(IUnknown* obj)
    {
        if (!obj)
            return E_INVALIDARG;
        void* q = nullptr;
        HRESULT hr = obj->QueryInterface(__uuidof(T), &q);
        if (FAILED(hr))
            return hr;
        Attach(static_cast<T*>(static_cast<I*>(q)));
        return S_OK;
    }
    HRESULT QueryFrom(IUnknown* obj) { return Query(obj); }

    // Asks a get-class-object function for the class's entry point (iid = the
    // class id) or, for a YxP<IClassFactory>, for the factory. Once *hr holds
    // a failure nothing is called and the holder is left empty.
    YxP& CreateFrom(YxGetClassObjectFn fn, const CLSID* clsid, HRESULT* hr)
    {
        Assign(nullptr);
        if (FAILED(*hr))
            return *this;
        if (!fn || !clsid)
        {
            *hr = E_INVALIDARG;
            return *this;
        }
        const IID& iid = std::is_same<T, IClassFactory>::value ? __uuidof(IClassFactory) : *clsid;
        void* tmp = nullptr;
        *hr = fn(*clsid, iid, &tmp);
        if (SUCCEEDED(*hr) && tmp)
            Attach(static_cast<T*>(static_cast<I*>(tmp)));
        else if (tmp)
            static_cast<IUnknown*>(tmp)->Release();
        return *this;
    }

    // Helpers over the framework's own objects. Each applies to one holder
    // type and is defined, as a specialisation, by the layer that owns the
    // object: YxP<IYxArr> (the values: GetItem, InsertItem, AppendItem; the records:
    // CreateArr) and YxP<IYxPrm> (the storages: CreatePrm, GetPrmValRef).

    // A new array object of the element kind (record format or null, initial
    // count) replaces what the holder held; empty on failure.
    HRESULT CreateArr(uint32_t elemKind, IYxFmt* recFmt, uint32_t count);
    // A new empty property bag replaces what the holder held; S_OK for any
    // success, empty on failure.
    HRESULT CreatePrm();
    // Inserts an element at index; out then refers to it (the array and the
    // index), or to index -1 when the insert failed. An empty holder gives
    // YX_E_INVALID_STATE.
    YxDispItemRef& InsertItem(YxDispItemRef& out, uint32_t index, HRESULT* hr = nullptr);
    // InsertItem at the array's count: a new last element.
    YxDispItemRef& AppendItem(YxDispItemRef& out, HRESULT* hr = nullptr);
    // A reference to the element at index.
    YxDispItemRef GetItem(uint32_t index) const;
    // A reference to the value of the bag's member of that name; a null
    // reference when the holder is empty or the bag has no such member.
    YxValRef GetPrmValRef(const char* name) const;

private:
    static I* Counted(T* p) { return static_cast<I*>(p); }

    T* m_p;
};

template <class T, class I>
inline YxP<T, I>& YxPFromOwned(YxP<T, I>& out, T* p)
{
    return YxP<T, I>::FromOwned(out, p);
}

// A holder and an index, kept together in arrays.
template <class T, class I = T>
struct YxPIdx
{
    YxP<T, I> p;
    uint32_t index;
};

namespace YxObj {
// The object that contains the given interface part.
template <class K, class Itf>
inline K* FromItf(Itf* itf)
{
    return itf ? static_cast<K*>(itf) : nullptr;
}
}  // namespace YxObj
