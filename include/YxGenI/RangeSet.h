// An ordered set of disjoint ranges whose bounds are the data of tagged values
// of one kind, compared by the value comparison. The zip writer keeps the
// free byte ranges of an archive in one (kind YX_VALKIND_U64, half-open
// [start, end)).
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Val.h"

// One bound: 8 data bytes and a flags word, as a value holds them.
struct YX_RANGE_BOUND
{
    YX_VAL_DATA data;
    uint32_t flags;
};

struct YX_RANGE
{
    YX_RANGE_BOUND start;
    YX_RANGE_BOUND end;
};

// Insert flag: merge with every range the new one overlaps or touches (the
// only insertion there is).
#define YX_RANGESET_MERGE 128u

class YxRangeSet
{
public:
    YxRangeSet() = default;
    YxRangeSet(const YxRangeSet&) = delete;
    YxRangeSet& operator=(const YxRangeSet&) = delete;

    // Another kind empties the set; the same kind is S_FALSE and keeps it.
    HRESULT SetKind(uint32_t kind);
    uint32_t GetKind() const { return m_kind; }

    // flags other than YX_RANGESET_MERGE: YX_E_UNSUPPORTED. An end before the
    // start, or bounds the comparison cannot order: E_INVALIDARG. An empty
    // range: S_FALSE, nothing inserted. Otherwise the range is merged with
    // every range it overlaps or touches, and the set stays sorted and disjoint.
    HRESULT Insert(const YX_RANGE& range, uint32_t flags);

    uint32_t GetCount() const { return m_ranges.GetCount(); }
    // Null past the end.
    const YX_RANGE* GetAt(uint32_t index) const { return m_ranges.GetAt(index); }
    HRESULT RemoveAt(uint32_t index) { return m_ranges.RemoveAt(index); }
    void Clear() { m_ranges.SetCount(0); }

    // The unsigned 64-bit form the writer uses.
    static YX_RANGE U64Range(uint64_t start, uint64_t end);

private:
    // -1, 0, 1; -2 when the kind cannot order them.
    int Compare(const YX_RANGE_BOUND& a, const YX_RANGE_BOUND& b) const;

    uint32_t m_kind = YX_VALKIND_EMPTY;
    YxArrDataT<YX_RANGE> m_ranges;
};
