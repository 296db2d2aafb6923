// The ordered set of disjoint ranges.
#include "YxGenI/RangeSet.h"
#include "YxGenI/ValCopy.h"

HRESULT YxRangeSet::SetKind(uint32_t kind)
{
    if (kind == m_kind)
        return S_FALSE;
    Clear();
    m_kind = kind;
    return S_OK;
}

int YxRangeSet::Compare(const YX_RANGE_BOUND& a, const YX_RANGE_BOUND& b) const
{
    return YxValCompareData(m_kind, a.flags, &a.data, m_kind, b.flags, &b.data, 0, nullptr);
}

YX_RANGE YxRangeSet::U64Range(uint64_t start, uint64_t end)
{
    YX_RANGE r = {};
    r.start.data.u64 = start;
    r.end.data.u64 = end;
    return r;
}

HRESULT YxRangeSet::Insert(const YX_RANGE& range, uint32_t flags)
{
    if (flags != YX_RANGESET_MERGE)
        return YX_E_UNSUPPORTED;
    int order = Compare(range.start, range.end);
    if (order == -2 || order > 0)
        return E_INVALIDARG;
    if (order == 0)
        return S_FALSE;
    YX_RANGE merged = range;
    // The first range that ends at or after the new start is the first that
    // can overlap or touch it; the ranges are disjoint and sorted, so their
    // ends are sorted too.
    uint32_t count = m_ranges.GetCount();
    uint32_t lo = 0, hi = count;
    while (lo < hi)
    {
        uint32_t mid = lo + (hi - lo) / 2;
        if (Compare(m_ranges[mid].end, merged.start) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    uint32_t first = lo, last = lo;
    while (last < count && Compare(m_ranges[last].start, merged.end) <= 0)
    {
        if (Compare(m_ranges[last].start, merged.start) < 0)
            merged.start = m_ranges[last].start;
        if (Compare(m_ranges[last].end, merged.end) > 0)
            merged.end = m_ranges[last].end;
        ++last;
    }
    if (last > first)
    {
        // The first merged slot takes the result; the others go.
        m_ranges[first] = merged;
        for (uint32_t i = last - 1; i > first; --i)
            m_ranges.RemoveAt(i);
        return S_OK;
    }
    HRESULT hr = S_OK;
    YX_RANGE* slot = m_ranges.InsertAt(first, &hr);
    if (!slot)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    *slot = merged;
    return S_OK;
}
