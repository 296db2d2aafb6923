// The untyped array core: every array operation over the block pointer and the
// element descriptor.
#include "YxGenI/ArrData.h"
#include "YxGenI/Transfer.h"

#include <malloc.h>

// --- descriptor defaults -------------------------------------------------------------

UINT YxArrDataInfo::InitHeader(void* header, UINT_PTR) const
{
    *GetCountPtr(header) = 0;
    return GetHeaderSize();
}

void YxArrDataInfo::DestroyHeader(void*) const {}

void* YxArrDataInfo::Realloc(void**, void* block, UINT size) const
{
    return YxMemRealloc(size, block, IsWipeOnFree(), 0);
}

// --- core ------------------------------------------------------------------------

namespace {

inline UINT RoundUp(UINT n, UINT step)
{
    UINT64 r = ((UINT64)n + step - 1) / step * step;
    return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : (UINT)r;
}

// The capacity for n elements: n rounded up to the granularity while the
// array holds fewer than 16 steps of it. From there on the step is an eighth
// of the largest power of two of granules at or below n, so that a long run
// of appends reallocates eight times per doubling (each element is moved a
// bounded number of times) and leaves at most an eighth of the block unused.
// Still a function of the count alone; a block the larger steps would take
// beyond the 31-bit heap sizes keeps the plain rounding.
inline UINT CapacityFor(UINT n, UINT gran, UINT item, UINT offset)
{
    const UINT64 granules = ((UINT64)n + gran - 1) / gran;
    UINT64 step = 1;
    while (step * 16 <= granules)
        step <<= 1;
    const UINT64 cap = (granules + step - 1) / step * step * gran;
    if (cap * item + offset > 0x7FFFFFFFu)
        return RoundUp(n, gran);
    return (UINT)cap;
}

}  // namespace

UINT YxArrData::DataOffset() const
{
    UINT hdr = m_info->GetHeaderSize();
    UINT item = m_info->GetItemSize();
    return item ? RoundUp(hdr, item) : hdr;
}

BYTE* YxArrData::ItemAt(UINT index) const
{
    return static_cast<BYTE*>(*m_ppBlock) + DataOffset() + (size_t)index * m_info->GetItemSize();
}

void YxArrData::SetCountWord(UINT n) const { *m_info->GetCountPtr(*m_ppBlock) = n; }

// A wiped array leaves no copy of an element behind in the spare capacity.
void YxArrData::ZeroVacated(UINT from, UINT to) const
{
    if (to > from && *m_ppBlock && m_info->IsWipeOnFree())
        YxSecureZero(ItemAt(from), (size_t)(to - from) * m_info->GetItemSize());
}

UINT YxArrData::GetCount() const
{
    void* block = *m_ppBlock;
    return block ? *m_info->GetCountPtr(block) : 0;
}

void* YxArrData::GetData() const { return *m_ppBlock ? ItemAt(0) : nullptr; }

void* YxArrData::GetAt(UINT index, HRESULT* hr) const
{
    if (index >= GetCount())
    {
        if (hr)
            *hr = YX_E_INDEX_RANGE;
        return nullptr;
    }
    if (hr)
        *hr = S_OK;
    return ItemAt(index);
}

void YxArrData::FreeStorage()
{
    void* block = *m_ppBlock;
    if (!block)
        return;
    m_info->DestroyHeader(block);
    m_info->Realloc(m_ppBlock, block, 0);
    *m_ppBlock = nullptr;
}

HRESULT YxArrData::ResizeStorage(UINT n)
{
    const bool keep = m_info->KeepHeader();
    if (!n && !keep)
    {
        FreeStorage();
        return S_OK;
    }
    const UINT gran = m_info->GetGranularity() ? m_info->GetGranularity() : 1;
    const UINT item = m_info->GetItemSize();
    const UINT offset = DataOffset();
    const UINT newCap = CapacityFor(n, gran, item, offset);
    const UINT64 bytes = (UINT64)newCap * item + offset;
    // A block the 31-bit heap sizes cannot hold is refused before anything
    // changes (a damaged saved count must not reach the allocator).
    if (bytes > 0x7FFFFFFFu || newCap < n)
        return E_OUTOFMEMORY;

    UINT curCap;
    if (*m_ppBlock)
        curCap = CapacityFor(GetCount(), gran, item, offset);
    else if (keep)
    {
        void* block = m_info->Realloc(m_ppBlock, nullptr, m_info->GetHeaderSize());
        if (!block)
            return E_OUTOFMEMORY;
        if (!m_info->InitHeader(block, m_ctx))
        {
            m_info->Realloc(m_ppBlock, block, 0);
            return E_NOTIMPL;
        }
        *m_ppBlock = block;
        curCap = 0;
    }
    else
    {
        void* block = m_info->Realloc(m_ppBlock, nullptr, (UINT)bytes);
        if (!block)
            return E_OUTOFMEMORY;
        m_info->InitHeader(block, m_ctx);
        *m_ppBlock = block;
        curCap = newCap;
    }

    if (curCap != newCap)
    {
        void* block = m_info->Realloc(m_ppBlock, *m_ppBlock, (UINT)bytes);
        if (!block)
            return E_OUTOFMEMORY;
        *m_ppBlock = block;
    }
    SetCountWord(n);
    return S_OK;
}

// Lowers the count of a block whose elements beyond n are already gone. When
// the smaller block cannot be had, the larger one is kept with the lower count
// (the capacity is only ever derived from the count, so nothing is lost).
void YxArrData::ShrinkTo(UINT n)
{
    UINT old = GetCount();
    ZeroVacated(n, old);
    if (FAILED(ResizeStorage(n)) && *m_ppBlock)
        SetCountWord(n);
}

HRESULT YxArrData::SetCount(UINT n)
{
    UINT count = GetCount();
    if (n == count)
        return S_FALSE;
    if (n < count)
    {
        for (UINT i = n; i < count; i++)
            m_info->DestroyItem(*m_ppBlock, i, ItemAt(i));
        ShrinkTo(n);
        return S_OK;
    }
    HRESULT hr = ResizeStorage(n);
    if (FAILED(hr))
        return hr;
    for (UINT i = count; i < n; i++)
        m_info->ConstructItem(*m_ppBlock, i, ItemAt(i));
    return S_OK;
}

void* YxArrData::InsertAt(UINT index, HRESULT* hr)
{
    YxHresOut out(hr);
    UINT count = GetCount();
    if (index > count)
    {
        out.hr = YX_E_INDEX_RANGE;
        return nullptr;
    }
    if (count == 0xFFFFFFFFu)
    {
        out.hr = E_OUTOFMEMORY;
        return nullptr;
    }
    out.hr = ResizeStorage(count + 1);
    if (FAILED(out.hr))
        return nullptr;
    const UINT item = m_info->GetItemSize();
    BYTE* p = ItemAt(index);
    YxMemMove(p + item, p, (size_t)(count - index) * item);
    m_info->ConstructItem(*m_ppBlock, index, p);
    return p;
}

HRESULT YxArrData::InsertMoveAt(void* item, UINT index)
{
    HRESULT hr;
    void* p = InsertAt(index, &hr);
    if (!p)
        return hr;
    YxMemSwap(p, item, m_info->GetItemSize());
    return S_OK;
}

HRESULT YxArrData::RemoveAt(UINT index)
{
    UINT count = GetCount();
    if (index >= count)
        return YX_E_INDEX_RANGE;
    const UINT item = m_info->GetItemSize();
    BYTE* p = ItemAt(index);
    m_info->DestroyItem(*m_ppBlock, index, p);
    YxMemMove(p, p + item, (size_t)(count - index - 1) * item);
    ShrinkTo(count - 1);
    return S_OK;
}

HRESULT YxArrData::Swap(UINT i, UINT j)
{
    UINT count = GetCount();
    if (i >= count || j >= count)
        return YX_E_INDEX_RANGE;
    if (i != j)
        YxMemSwap(ItemAt(i), ItemAt(j), m_info->GetItemSize());
    return S_OK;
}

namespace {

int SearchCmp(UINT index, const void* key, UINT keyLength, void* ctx)
{
    const YxArrData* a = static_cast<const YxArrData*>(ctx);
    return a->GetInfo()->CompareKeyRaw(a->GetContext(), a->GetBlock(), index, a->GetAt(index), key, keyLength);
}

int SortCmp(UINT i, UINT j, void* ctx)
{
    const YxArrData* a = static_cast<const YxArrData*>(ctx);
    return a->GetInfo()->CompareItemsRaw(a->GetContext(), a->GetBlock(), i, a->GetAt(i), j, a->GetAt(j));
}

void SortSwap(UINT i, UINT j, void* ctx) { static_cast<YxArrData*>(ctx)->Swap(i, j); }

}  // namespace

bool YxArrData::Search(const void* key, UINT keyLength, UINT* index) const
{
    return YxBinarySearch(GetCount(), key, keyLength, SearchCmp, const_cast<YxArrData*>(this), index);
}

void* YxArrData::FindByKey(const void* key, UINT keyLength, bool create, HRESULT* hr)
{
    YxHresOut out(hr);
    UINT index = 0;
    if (Search(key, keyLength, &index))
    {
        out.hr = create ? S_FALSE : S_OK;
        return ItemAt(index);
    }
    if (!create)
    {
        out.hr = YX_E_NOT_FOUND;
        return nullptr;
    }

    // The new element is made from the key outside the array first, so that a
    // failing initialisation leaves the array as it was.
    const UINT item = m_info->GetItemSize();
    void* temp = item <= 1024 ? _alloca(item ? item : 1) : YxMemRealloc(item, nullptr);
    if (!temp)
    {
        out.hr = E_OUTOFMEMORY;
        return nullptr;
    }
    m_info->ConstructItem(*m_ppBlock, YX_ARR_NO_INDEX, temp);
    void* result = nullptr;
    out.hr = m_info->InitFromKeyRaw(m_ctx, *m_ppBlock, YX_ARR_NO_INDEX, temp, key, keyLength);
    if (SUCCEEDED(out.hr))
    {
        out.hr = InsertMoveAt(temp, index);
        if (SUCCEEDED(out.hr))
        {
            out.hr = S_OK;
            result = ItemAt(index);
        }
    }
    m_info->DestroyItem(*m_ppBlock, YX_ARR_NO_INDEX, temp);
    if (m_info->IsWipeOnFree())
        YxSecureZero(temp, item);
    if (item > 1024)
        YxMemFree(temp);
    return result;
}

int YxArrData::Compare(const YxArrData& other) const
{
    UINT n = GetCount(), m = other.GetCount();
    if (n != m)
        return n < m ? -1 : 1;
    for (UINT i = 0; i < n; i++)
    {
        int r = m_info->CompareItemsRaw(m_ctx, *m_ppBlock, i, ItemAt(i), i, other.ItemAt(i));
        if (r)
            return r;
    }
    return 0;
}

HRESULT YxArrData::CopyFrom(const YxArrData& other, UINT op)
{
    if (*m_ppBlock == *other.m_ppBlock)
        return S_FALSE;
    if (op & ~(YX_ARROP_SET | YX_ARROP_APPEND))
        return YX_E_UNSUPPORTED;
    const UINT base = op == YX_ARROP_APPEND ? GetCount() : 0;
    const UINT n = other.GetCount();
    if (n > 0xFFFFFFFFu - base)
        return E_OUTOFMEMORY;
    HRESULT hr = SetCount(base + n);
    if (FAILED(hr))
        return hr;
    HRESULT last = S_OK;
    for (UINT i = 0; i < n; i++)
    {
        HRESULT r =
            m_info->CopyItemRaw(m_ctx, *m_ppBlock, base + i, ItemAt(base + i), i, other.ItemAt(i), YX_ARROP_SET);
        if (FAILED(r))
            last = r;
    }
    return last;
}

void YxArrData::Sort() { YxQuickSort(GetCount(), SortCmp, SortSwap, this); }

HRESULT YxArrData::Save(IYxSeqStm* stm) const
{
    UINT n = GetCount();
    HRESULT hr = YxStmWriteLen(stm, n);
    for (UINT i = 0; i < n && SUCCEEDED(hr); i++)
        hr = m_info->SaveItemRaw(m_ctx, *m_ppBlock, i, ItemAt(i), stm);
    return hr;
}

HRESULT YxArrData::Load(IYxSeqStm* stm)
{
    UINT n = 0;
    HRESULT hr = YxStmReadLen(stm, &n);
    if (FAILED(hr))
        return hr;
    // The count comes from the stream: the array grows with the elements that
    // are really read (doubling from a first step), so that a damaged count
    // fails at the end of the data instead of reserving gigabytes up front.
    const UINT kFirstStep = 1024;
    UINT have = GetCount() > kFirstStep ? GetCount() : kFirstStep;
    if (have > n)
        have = n;
    hr = SetCount(have);
    if (FAILED(hr))
        return hr;
    hr = S_OK;
    for (UINT i = 0; i < n; i++)
    {
        if (i == have)
        {
            have = have > n / 2 ? n : have * 2;
            hr = SetCount(have);
            if (FAILED(hr))
                return hr;
        }
        hr = m_info->LoadItemRaw(m_ctx, *m_ppBlock, i, ItemAt(i), stm);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// --- binary search and sort --------------------------------------------------------

bool YxBinarySearch(UINT count, const void* key, UINT keyLength, YxSearchCmpFn compare, void* ctx, UINT* index)
{
    UINT lo = 0, hi = count;
    while (lo < hi)
    {
        UINT mid = lo + (hi - lo) / 2;
        int c = compare(mid, key, keyLength, ctx);
        if (!c)
        {
            if (index)
                *index = mid;
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (index)
        *index = lo;
    return false;
}

namespace {

// Heap sort of [lo, hi]: the way out for a range whose partitions keep
// coming out lopsided.
void HeapSortRange(UINT lo, UINT hi, YxSortCmpFn compare, YxSortSwapFn swap, void* ctx)
{
    const UINT n = hi - lo + 1;
    auto sift = [&](UINT root, UINT last) {
        for (;;)
        {
            UINT child = 2 * root + 1;
            if (child > last)
                return;
            if (child < last && compare(lo + child, lo + child + 1, ctx) < 0)
                child++;
            if (compare(lo + root, lo + child, ctx) >= 0)
                return;
            swap(lo + root, lo + child, ctx);
            root = child;
        }
    };
    for (UINT start = n / 2; start-- > 0;)
        sift(start, n - 1);
    for (UINT last = n - 1; last > 0; last--)
    {
        swap(lo, lo + last, ctx);
        sift(0, last - 1);
    }
}

}  // namespace

void YxQuickSort(UINT count, YxSortCmpFn compare, YxSortSwapFn swap, void* ctx)
{
    if (count < 2)
        return;
    // The smaller part is always sorted first, so the waiting larger parts
    // never number more than the bits of a count.
    struct Range
    {
        UINT lo, hi;  // inclusive
        UINT budget;  // partitions left before the range is heap sorted
    } stack[40];
    UINT depth = 0;
    UINT lo = 0, hi = count - 1;
    // The middle element is a good pivot for sorted, reversed and random
    // input, but an input made to defeat it splits every range 1 / n - 2;
    // a range still unsorted after twice the balanced depth is heap sorted
    // instead, so no input costs more than n log n (the names of an INI file
    // of 16 MiB could otherwise be ordered to take hours).
    UINT budget = 0;
    for (UINT n = count; n > 1; n >>= 1)
        budget += 2;
    for (;;)
    {
        if (hi - lo + 1 > 8 && !budget)
            HeapSortRange(lo, hi, compare, swap, ctx);
        else if (hi - lo + 1 > 8)
        {
            budget--;
            UINT mid = lo + (hi - lo + 1) / 2;
            swap(mid, lo, ctx);
            // Both scans stop on elements equal to the pivot and exchange
            // them: a run of equal keys then splits in the middle. Scans that
            // passed equal elements split it 0 / n - 1, which made a list of
            // one repeated name (an INI file's keys or sections) quadratic.
            UINT i = lo, j = hi + 1;
            for (;;)
            {
                while (compare(++i, lo, ctx) < 0)
                    if (i == hi)
                        break;
                // The pivot at lo stops this scan at the latest.
                while (compare(--j, lo, ctx) > 0)
                    ;
                if (i >= j)
                    break;
                swap(i, j, ctx);
            }
            if (j != lo)
                swap(lo, j, ctx);
            // Parts [lo, j - 1] and [j + 1, hi]; the pivot at j is in place.
            UINT leftN = j - lo, rightN = hi - j;
            Range small, large;
            if (leftN < rightN)
            {
                small = {lo, j - 1, budget};
                large = {j + 1, hi, budget};
            }
            else
            {
                small = {j + 1, hi, budget};
                large = {lo, j - 1, budget};
            }
            UINT smallN = leftN < rightN ? leftN : rightN;
            UINT largeN = leftN < rightN ? rightN : leftN;
            if (largeN > 1)
                stack[depth++] = large;
            if (smallN > 1)
            {
                lo = small.lo;
                hi = small.hi;
                continue;
            }
        }
        else
        {
            for (UINT end = hi; end > lo; end--)
            {
                UINT max = lo;
                for (UINT k = lo + 1; k <= end; k++)
                    if (compare(k, max, ctx) > 0)
                        max = k;
                if (max != end)
                    swap(max, end, ctx);
            }
        }
        if (!depth)
            return;
        --depth;
        lo = stack[depth].lo;
        hi = stack[depth].hi;
        budget = stack[depth].budget;
    }
}

// --- string descriptors --------------------------------------------------------------

namespace {

template <class Str, class Assign>
HRESULT CopyStr(Str& dst, const Str& src, Assign assign)
{
    // A flagged source flags the destination before its text arrives, so that
    // the copy never sits in an unflagged block.
    const UINT wipe = src.IsWipeOnFree();
    HRESULT hr = wipe ? dst.SetWipeOnFree(wipe) : S_OK;
    if (SUCCEEDED(hr))
        hr = (dst.*assign)(src.GetBuffer(), src.GetLength(), YX_STROP_SET);
    if (SUCCEEDED(hr) && !wipe)
        hr = dst.SetWipeOnFree(0);
    return hr;
}

}  // namespace

HRESULT YxArrCopyItem(YxStrA& dst, const YxStrA& src) { return CopyStr(dst, src, &YxStrA::Assign); }

HRESULT YxArrCopyItem(YxStrW& dst, const YxStrW& src) { return CopyStr(dst, src, &YxStrW::AssignPart); }

int YxArrStrInfoA::CompareItems(UINT_PTR, void*, UINT, const YxStrA* a, UINT, const YxStrA* b) const
{
    return YxStrCmpA(a->GetBuffer(), b->GetBuffer(), 0, a->GetLength(), b->GetLength());
}

int YxArrStrInfoA::CompareKey(UINT_PTR, void*, UINT, const YxStrA* item, const char* key, UINT keyLength) const
{
    return YxStrCmpA(item->GetBuffer(), key, 0, item->GetLength(), keyLength);
}

HRESULT YxArrStrInfoA::InitFromKey(UINT_PTR, void*, UINT, YxStrA* item, const char* key, UINT keyLength) const
{
    return item->Assign(key, keyLength, YX_STROP_SET);
}

int YxArrStrInfoW::CompareItems(UINT_PTR, void*, UINT, const YxStrW* a, UINT, const YxStrW* b) const
{
    return YxStrCmpW(a->GetBuffer(), b->GetBuffer(), 0, a->GetLength(), b->GetLength());
}

int YxArrStrInfoW::CompareKey(UINT_PTR, void*, UINT, const YxStrW* item, const wchar_t* key, UINT keyLength) const
{
    return YxStrCmpW(item->GetBuffer(), key, 0, item->GetLength(), keyLength);
}

HRESULT YxArrStrInfoW::InitFromKey(UINT_PTR, void*, UINT, YxStrW* item, const wchar_t* key, UINT keyLength) const
{
    return item->AssignPart(key, keyLength, YX_STROP_SET);
}
