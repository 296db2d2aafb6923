// Growable arrays: YxArrDataT<T, Info>.
//
// An array is one pointer to a heap block: a header that holds the count, then
// (from the header size rounded up to a multiple of the element size) the
// elements, contiguous. The capacity is not stored: it is always derived from
// the count, rounded up to the descriptor's granularity; from 16 steps of it
// on, in steps of an eighth of the count's power of two, so that appending to
// a long array costs the same per element as to a short one. Everything that
// depends on the element type lives in a static element descriptor (a
// YxArrDataInfo); one untyped core (YxArrData) implements every operation over
// block and descriptor, so the typed template adds nothing but the types.
//
// Elements are moved as raw bytes (insertion, removal, growth, sort): element
// types must be relocatable, as the framework's strings, smart pointers and
// values are.
#pragma once

#include "YxGenI/Str.h"

#include <new>
#include <type_traits>

struct IYxSeqStm;

// Flags of the descriptor templates.
#define YX_ARR_WIPE 0x1u  // zero the block when it is freed or moved

// The copy operation codes of the element copy slot and of CopyFrom.
#define YX_ARROP_SET YX_STROP_SET
#define YX_ARROP_APPEND YX_STROP_ADD

// The index that element slots see for an element outside the block (the
// temporary element of a FindByKey that creates).
#define YX_ARR_NO_INDEX 0xFFFFFFFFu

struct YxArrDataHdr
{
    UINT nCount;
};

// The element copy of the standard descriptors: T's assignment, or for the
// heap strings (which have none) a copy of the text that keeps the source's
// wipe flag. A type that cannot be copied gives E_NOTIMPL.
HRESULT YxArrCopyItem(YxStrA& dst, const YxStrA& src);
HRESULT YxArrCopyItem(YxStrW& dst, const YxStrW& src);
template <class T>
inline HRESULT YxArrCopyItem(T& dst, const T& src)
{
    if constexpr (std::is_copy_assignable<T>::value)
    {
        dst = src;
        return S_OK;
    }
    else
    {
        (void)dst;
        (void)src;
        return E_NOTIMPL;
    }
}

// --- element descriptor -----------------------------------------------------------
// The slots, in this order. `block` is the array's block (its header address),
// `ctx` the context word of the operation (owner, compare option...).
class YxArrDataInfo
{
public:
    // 0: keep an allocated header when the count drops to 0 (else it is freed).
    virtual bool KeepHeader() const { return false; }
    // 1: growth step in elements.
    virtual UINT GetGranularity() const { return 5; }
    // 2: initialise a new header; returns its size (0: no header can be made).
    virtual UINT InitHeader(void* header, UINT_PTR ctx) const;
    // 3: destroy the header before the block is freed.
    virtual void DestroyHeader(void* header) const;
    // 4: header size in bytes.
    virtual UINT GetHeaderSize() const { return sizeof(YxArrDataHdr); }
    // 5: address of the count within the header.
    virtual UINT* GetCountPtr(void* header) const { return &static_cast<YxArrDataHdr*>(header)->nCount; }
    // 6: element size in bytes.
    virtual UINT GetItemSize() const = 0;
    // 7, 8: construct and destroy one element in place.
    virtual void ConstructItem(void* block, UINT index, void* item) const = 0;
    virtual void DestroyItem(void* block, UINT index, void* item) const = 0;
    // 9-14: the untyped entries of the element operations.
    virtual HRESULT CopyItemRaw(UINT_PTR ctx, void* block, UINT dstIndex, void* dst, UINT srcIndex, const void* src,
                                UINT op) const = 0;
    virtual int CompareItemsRaw(UINT_PTR ctx, void* block, UINT i, const void* a, UINT j, const void* b) const = 0;
    virtual int CompareKeyRaw(UINT_PTR ctx, void* block, UINT index, const void* item, const void* key,
                              UINT keyLength) const = 0;
    virtual HRESULT InitFromKeyRaw(UINT_PTR ctx, void* block, UINT index, void* item, const void* key,
                                   UINT keyLength) const = 0;
    virtual HRESULT SaveItemRaw(UINT_PTR ctx, void* block, UINT index, const void* item, IYxSeqStm* stm) const = 0;
    virtual HRESULT LoadItemRaw(UINT_PTR ctx, void* block, UINT index, void* item, IYxSeqStm* stm) const = 0;
    // 15: reallocate the block (holder: the array's block pointer); size 0 frees.
    virtual void* Realloc(void** holder, void* block, UINT size) const;
    // 16: zero the block when it is freed or moved.
    virtual bool IsWipeOnFree() const { return false; }

protected:
    ~YxArrDataInfo() {}
};

// The typed base: slots 9-14 forward to the typed slots 17-22 below. Key is the
// key type of the searches, always a pointer (a text, a record, an element).
template <class Derived, class T, class Key, UINT Granularity, UINT Flags, class Hdr = YxArrDataHdr>
class YxArrDataInfoT : public YxArrDataInfo
{
public:
    typedef T Item;
    typedef Key KeyType;
    static_assert(std::is_pointer<Key>::value, "array keys are pointers");

    // The one static descriptor of the instance.
    static const Derived& Instance()
    {
        static const Derived s_info;
        return s_info;
    }

    UINT GetGranularity() const override { return Granularity ? Granularity : 1; }
    UINT InitHeader(void* header, UINT_PTR) const override
    {
        new (header) Hdr();
        *GetCountPtr(header) = 0;
        return sizeof(Hdr);
    }
    void DestroyHeader(void* header) const override { static_cast<Hdr*>(header)->~Hdr(); }
    UINT GetHeaderSize() const override { return sizeof(Hdr); }
    UINT GetItemSize() const override { return sizeof(T); }
    // Default construction: plain types are left as the heap gave them.
    void ConstructItem(void*, UINT, void* item) const override { new (item) T; }
    void DestroyItem(void*, UINT, void* item) const override { static_cast<T*>(item)->~T(); }
    bool IsWipeOnFree() const override { return (Flags & YX_ARR_WIPE) != 0; }

    HRESULT CopyItemRaw(UINT_PTR ctx, void* block, UINT dstIndex, void* dst, UINT srcIndex, const void* src,
                        UINT op) const override
    {
        return CopyItem(ctx, block, dstIndex, static_cast<T*>(dst), srcIndex, static_cast<const T*>(src), op);
    }
    int CompareItemsRaw(UINT_PTR ctx, void* block, UINT i, const void* a, UINT j, const void* b) const override
    {
        return CompareItems(ctx, block, i, static_cast<const T*>(a), j, static_cast<const T*>(b));
    }
    int CompareKeyRaw(UINT_PTR ctx, void* block, UINT index, const void* item, const void* key,
                      UINT keyLength) const override
    {
        return CompareKey(ctx, block, index, static_cast<const T*>(item), (Key) const_cast<void*>(key), keyLength);
    }
    HRESULT InitFromKeyRaw(UINT_PTR ctx, void* block, UINT index, void* item, const void* key,
                           UINT keyLength) const override
    {
        return InitFromKey(ctx, block, index, static_cast<T*>(item), (Key) const_cast<void*>(key), keyLength);
    }
    HRESULT SaveItemRaw(UINT_PTR ctx, void* block, UINT index, const void* item, IYxSeqStm* stm) const override
    {
        return SaveItem(ctx, block, index, static_cast<const T*>(item), stm);
    }
    HRESULT LoadItemRaw(UINT_PTR ctx, void* block, UINT index, void* item, IYxSeqStm* stm) const override
    {
        return LoadItem(ctx, block, index, static_cast<T*>(item), stm);
    }

    // 17: copy one element (YxArrCopyItem).
    virtual HRESULT CopyItem(UINT_PTR, void*, UINT, T* dst, UINT, const T* src, UINT) const
    {
        return YxArrCopyItem(*dst, *src);
    }
    // 18: compare two elements: slot 19 with element j as the key.
    virtual int CompareItems(UINT_PTR ctx, void* block, UINT i, const T* a, UINT, const T* b) const
    {
        return CompareKey(ctx, block, i, a, (Key) const_cast<T*>(b), sizeof(T));
    }
    // 19: compare an element with a key: < 0, 0, > 0 for element below, equal
    // to, above the key.
    virtual int CompareKey(UINT_PTR ctx, void* block, UINT index, const T* item, Key key, UINT keyLength) const = 0;
    // 20: initialise an element from a key (FindByKey with create).
    virtual HRESULT InitFromKey(UINT_PTR, void*, UINT, T*, Key, UINT) const { return E_NOTIMPL; }
    // 21, 22: save and load one element.
    virtual HRESULT SaveItem(UINT_PTR, void*, UINT, const T*, IYxSeqStm*) const { return E_NOTIMPL; }
    virtual HRESULT LoadItem(UINT_PTR, void*, UINT, T*, IYxSeqStm*) const { return E_NOTIMPL; }

protected:
    ~YxArrDataInfoT() {}
};

// Elements through T's constructor, destructor and assignment, without a key
// of their own. Such arrays are not meant to be searched or sorted; should one
// be, numbers, enumerations and pointers compare by value and other types by
// their bytes (the key being an element), so that the order is at least
// consistent.
template <class T, UINT Granularity = 5, UINT Flags = 0>
class YxArrDataInfoStdT
    : public YxArrDataInfoT<YxArrDataInfoStdT<T, Granularity, Flags>, T, const T*, Granularity, Flags>
{
public:
    int CompareKey(UINT_PTR, void*, UINT, const T* item, const T* key, UINT keyLength) const override
    {
        if constexpr (std::is_arithmetic<T>::value || std::is_enum<T>::value || std::is_pointer<T>::value)
        {
            (void)keyLength;
            return *item < *key ? -1 : (*key < *item ? 1 : 0);
        }
        else
            return YxMemCmpSized(item, sizeof(T), key, keyLength);
    }
};

// As YxArrDataInfoStdT, compared through the element's own
// `int Compare(Key key, UINT keyLength) const`; two elements compare with the
// second one as the key.
template <class T, class Key, UINT Granularity = 5, UINT Flags = 0>
class YxArrDataInfoItemCmpT
    : public YxArrDataInfoT<YxArrDataInfoItemCmpT<T, Key, Granularity, Flags>, T, Key, Granularity, Flags>
{
public:
    int CompareKey(UINT_PTR, void*, UINT, const T* item, Key key, UINT keyLength) const override
    {
        return item->Compare(key, keyLength);
    }
};

// Arrays of heap strings searched by text: the key is a text pointer and its
// length (YX_SZ: zero-terminated); the comparison is the case-sensitive text
// compare. New elements are null strings; a copy takes the wipe flag with the
// text (wide strings too: a copy of sensitive text must stay sensitive).
class YxArrStrInfoA : public YxArrDataInfoT<YxArrStrInfoA, YxStrA, const char*, 5, 0>
{
public:
    int CompareItems(UINT_PTR, void*, UINT, const YxStrA* a, UINT, const YxStrA* b) const override;
    int CompareKey(UINT_PTR, void*, UINT, const YxStrA* item, const char* key, UINT keyLength) const override;
    HRESULT InitFromKey(UINT_PTR, void*, UINT, YxStrA* item, const char* key, UINT keyLength) const override;
};

class YxArrStrInfoW : public YxArrDataInfoT<YxArrStrInfoW, YxStrW, const wchar_t*, 5, 0>
{
public:
    int CompareItems(UINT_PTR, void*, UINT, const YxStrW* a, UINT, const YxStrW* b) const override;
    int CompareKey(UINT_PTR, void*, UINT, const YxStrW* item, const wchar_t* key, UINT keyLength) const override;
    HRESULT InitFromKey(UINT_PTR, void*, UINT, YxStrW* item, const wchar_t* key, UINT keyLength) const override;
};

// --- the framework's binary search and sort ------------------------------------------

// compare(index, key, key length, context): < 0, 0, > 0 for the element below,
// equal to, above the key.
typedef int (*YxSearchCmpFn)(UINT index, const void* key, UINT keyLength, void* ctx);
// True and the index of an equal element, or false and the insertion index
// (count when the key belongs after the last element). index may be null.
bool YxBinarySearch(UINT count, const void* key, UINT keyLength, YxSearchCmpFn compare, void* ctx, UINT* index);

typedef int (*YxSortCmpFn)(UINT i, UINT j, void* ctx);
typedef void (*YxSortSwapFn)(UINT i, UINT j, void* ctx);
// Not stable. Ranges of more than 8 elements are partitioned around their
// middle element, smaller ones sorted by selection; n log n on every input
// (runs of equal keys split in the middle, and a range that keeps splitting
// lopsided is heap sorted).
void YxQuickSort(UINT count, YxSortCmpFn compare, YxSortSwapFn swap, void* ctx);

// --- the untyped core --------------------------------------------------------------
class YxArrData
{
public:
    YxArrData(void** ppBlock, const YxArrDataInfo* info, UINT_PTR ctx = 0)
        : m_ppBlock(ppBlock), m_info(info), m_ctx(ctx)
    {}

    UINT GetCount() const;
    void* GetData() const;
    void* GetAt(UINT index, HRESULT* hr = nullptr) const;
    // S_FALSE when the count is already n. Shrinking destroys elements first,
    // growing constructs the new ones after the block has grown.
    HRESULT SetCount(UINT n);
    // index > count: null and YX_E_INDEX_RANGE.
    void* InsertAt(UINT index, HRESULT* hr = nullptr);
    void* Add(HRESULT* hr = nullptr) { return InsertAt(GetCount(), hr); }
    // Inserts a new element and exchanges its bytes with *item: the array gets
    // the content, the caller's variable the new default element.
    HRESULT InsertMoveAt(void* item, UINT index);
    HRESULT AddMove(void* item) { return InsertMoveAt(item, GetCount()); }
    HRESULT RemoveAt(UINT index);
    HRESULT Swap(UINT i, UINT j);
    // Binary search (the array must be sorted by the descriptor's comparison).
    bool Search(const void* key, UINT keyLength, UINT* index) const;
    // Found: the element; hr S_FALSE with create, S_OK without. Not found:
    // null and YX_E_NOT_FOUND without create; with create a new element made
    // from the key (slot 20) at the insertion index, hr S_OK.
    void* FindByKey(const void* key, UINT keyLength, bool create, HRESULT* hr = nullptr);
    // Counts first, then element by element (same descriptor).
    int Compare(const YxArrData& other) const;
    // op: exactly YX_ARROP_APPEND appends, anything else in 0x30 replaces;
    // other bits: YX_E_UNSUPPORTED. The same block: S_FALSE. Every element is
    // copied even after a failing one; the result is the last failure.
    HRESULT CopyFrom(const YxArrData& other, UINT op = YX_ARROP_SET);
    void Sort();
    // Compact count, then each element (slot 13); the first failure stops.
    HRESULT Save(IYxSeqStm* stm) const;
    // Compact count, then each element (slot 14); the first failure stops.
    HRESULT Load(IYxSeqStm* stm);
    // Destroys the header and frees the block (elements are not destroyed).
    void FreeStorage();
    // Sets the block's capacity for n elements and writes n as the count.
    HRESULT ResizeStorage(UINT n);

    void* GetBlock() const { return *m_ppBlock; }
    const YxArrDataInfo* GetInfo() const { return m_info; }
    UINT_PTR GetContext() const { return m_ctx; }

private:
    UINT DataOffset() const;
    BYTE* ItemAt(UINT index) const;
    void SetCountWord(UINT n) const;
    void ZeroVacated(UINT from, UINT to) const;
    void ShrinkTo(UINT n);

    void** m_ppBlock;
    const YxArrDataInfo* m_info;
    UINT_PTR m_ctx;
};

// --- the typed array ---------------------------------------------------------------

// The descriptor an element type gets when its array names none: the standard
// one with a growth step of 5, or the step its owner fixes by specialising
// this template (window-handle lists grow by 100).
template <class T>
struct YxArrDefaultInfo
{
    typedef YxArrDataInfoStdT<T, 5, 0> Type;
};
template <>
struct YxArrDefaultInfo<HWND>
{
    typedef YxArrDataInfoStdT<HWND, 100, 0> Type;
};

template <class T, class Info = typename YxArrDefaultInfo<T>::Type>
class YxArrDataT
{
public:
    typedef typename Info::KeyType Key;

    YxArrDataT() : m_pBlock(nullptr) {}
    // Every element destroyed, then the block freed (also a kept header).
    ~YxArrDataT()
    {
        YxArrData core = Core();
        core.SetCount(0);
        core.FreeStorage();
    }
    YxArrDataT(const YxArrDataT&) = delete;
    YxArrDataT& operator=(const YxArrDataT&) = delete;

    // The untyped core over this array, with the context word for the slots.
    YxArrData Core(UINT_PTR ctx = 0) const { return YxArrData(const_cast<void**>(&m_pBlock), &Info::Instance(), ctx); }

    UINT GetCount() const { return Core().GetCount(); }
    T* GetData() const { return static_cast<T*>(Core().GetData()); }
    T* GetAt(UINT index, HRESULT* hr = nullptr) const { return static_cast<T*>(Core().GetAt(index, hr)); }
    T* GetItem(UINT index, HRESULT* hr = nullptr) const { return GetAt(index, hr); }
    HRESULT SetCount(UINT n) { return Core().SetCount(n); }
    T* InsertAt(UINT index, HRESULT* hr = nullptr) { return static_cast<T*>(Core().InsertAt(index, hr)); }
    T* Add(HRESULT* hr = nullptr) { return static_cast<T*>(Core().Add(hr)); }
    T* AddItem(HRESULT* hr = nullptr) { return Add(hr); }
    HRESULT AddMove(T& item) { return Core().AddMove(&item); }
    HRESULT InsertMoveAt(T& item, UINT index) { return Core().InsertMoveAt(&item, index); }
    HRESULT RemoveAt(UINT index) { return Core().RemoveAt(index); }
    HRESULT Swap(UINT i, UINT j) { return Core().Swap(i, j); }
    bool Search(Key key, UINT keyLength, UINT* index, UINT_PTR ctx = 0) const
    {
        return Core(ctx).Search(key, keyLength, index);
    }
    T* FindByKey(Key key, UINT keyLength, bool create, HRESULT* hr = nullptr, UINT_PTR ctx = 0)
    {
        return static_cast<T*>(Core(ctx).FindByKey(key, keyLength, create, hr));
    }
    int Compare(const YxArrDataT& other, UINT_PTR ctx = 0) const { return Core(ctx).Compare(other.Core(ctx)); }
    HRESULT CopyFrom(const YxArrDataT& other, UINT op = YX_ARROP_SET, UINT_PTR ctx = 0)
    {
        return Core(ctx).CopyFrom(other.Core(ctx), op);
    }
    void Sort(UINT_PTR ctx = 0) { Core(ctx).Sort(); }
    HRESULT Save(IYxSeqStm* stm, UINT_PTR ctx = 0) const { return Core(ctx).Save(stm); }
    HRESULT Load(IYxSeqStm* stm, UINT_PTR ctx = 0) { return Core(ctx).Load(stm); }
    void FreeStorage() { Core().FreeStorage(); }

    T& operator[](UINT index) const { return GetData()[index]; }

private:
    void* m_pBlock;
};
