// The range set: merging on insert keeps it sorted and disjoint.
#include "YxGenI/RangeSet.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Writes the ranges in stored order with no separator, so a wrong order or a missed merge changes
// the text. It reads the 64-bit unsigned member and therefore suits only sets of kind U64.
std::string Show(const YxRangeSet& set)
{
    std::string s;
    for (uint32_t i = 0; i < set.GetCount(); ++i)
        s +=
            "[" + std::to_string(set.GetAt(i)->start.data.u64) + "," + std::to_string(set.GetAt(i)->end.data.u64) + ")";
    return s;
}

TEST(RangeSet, Insert_MergesWhatItOverlapsOrTouches_Table)
{
    // The end is not part of a range, so [10,20) and [20,30) share no value yet touch and become
    // [10,30). Inserting 15 to 35 between [10,20) and [30,40) reaches into both, and all three
    // become [10,40).
    struct Case
    {
        std::vector<std::pair<uint64_t, uint64_t>> inserts;
        const char* expected;
    } cases[] = {
        {{{10, 20}, {30, 40}}, "[10,20)[30,40)"},
        {{{30, 40}, {10, 20}}, "[10,20)[30,40)"},
        {{{10, 20}, {20, 30}}, "[10,30)"},  // neighbouring spans become one
        {{{20, 30}, {10, 20}}, "[10,30)"},
        {{{10, 20}, {30, 40}, {15, 35}}, "[10,40)"},
        {{{10, 20}, {30, 40}, {50, 60}, {0, 100}}, "[0,100)"},
        {{{10, 20}, {12, 18}}, "[10,20)"},
        {{{10, 20}, {30, 40}, {50, 60}, {20, 30}}, "[10,40)[50,60)"},
        {{{10, 20}, {5, 5}}, "[10,20)"},  // empty: nothing
        {{{0, ~0ull}, {5, 6}}, "[0,18446744073709551615)"},
    };
    for (const Case& c : cases)
    {
        YxRangeSet set;
        // The kind is set before the first insert, since it says how the bounds are to be read.
        ASSERT_EQ(S_OK, set.SetKind(YX_VALKIND_U64));
        for (const auto& r : c.inserts)
            EXPECT_TRUE(SUCCEEDED(set.Insert(YxRangeSet::U64Range(r.first, r.second), YX_RANGESET_MERGE)));
        EXPECT_EQ(c.expected, Show(set));
    }
}

TEST(RangeSet, KindAndFlags)
{
    YxRangeSet set;
    ASSERT_EQ(S_OK, set.SetKind(YX_VALKIND_U64));
    ASSERT_EQ(S_OK, set.Insert(YxRangeSet::U64Range(1, 2), YX_RANGESET_MERGE));
    EXPECT_EQ(YX_E_UNSUPPORTED, set.Insert(YxRangeSet::U64Range(5, 6), 0));
    // A start above its end is refused, whereas equal bounds, as in the table, are accepted and
    // add nothing. The count of 1 below also shows that neither refused insert left a range
    // behind.
    EXPECT_EQ(E_INVALIDARG, set.Insert(YxRangeSet::U64Range(6, 5), YX_RANGESET_MERGE));
    EXPECT_EQ(S_FALSE, set.SetKind(YX_VALKIND_U64));
    EXPECT_EQ(1u, set.GetCount()) << "the same kind keeps the ranges";
    EXPECT_EQ(S_OK, set.SetKind(YX_VALKIND_I64));
    EXPECT_EQ(0u, set.GetCount()) << "another kind empties the set";
}

}  // namespace
