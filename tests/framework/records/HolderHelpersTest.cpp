// The holder helpers of array objects: creation into a holder, element
// references, inserts through the holder.
#include "YxGenI/Arr.h"

#include <gtest/gtest.h>

namespace {

TEST(ArrHolder, CreateArr_ReplacesTheHeldArrayAndLeavesTheHolderEmptyOnFailure)
{
    YxP<IYxArr> a;
    ASSERT_EQ(S_OK, a.CreateArr(YX_VALKIND_U32, nullptr, 3));
    EXPECT_EQ(YX_VALKIND_U32, a->GetElemKind());
    EXPECT_EQ(3u, a->GetCount());

    // The old array goes once the holder takes the new one.
    YxP<IYxArr> old(a);
    ASSERT_EQ(S_OK, a.CreateArr(0, nullptr, 0));
    EXPECT_NE(old.Get(), a.Get());
    EXPECT_EQ(1u, YxGetRefCount(old));

    EXPECT_EQ(E_NOTIMPL, a.CreateArr(0x1234567u, nullptr, 0));
    EXPECT_FALSE(a);
}

TEST(ArrHolder, InsertItem_RefersToTheNewElementOrToIndexMinusOne)
{
    YxP<IYxArr> empty;
    YxDispItemRef ref(nullptr, 0);
    HRESULT hr = S_OK;
    empty.InsertItem(ref, 0, &hr);
    EXPECT_EQ(YX_E_INVALID_STATE, hr);
    EXPECT_EQ((uint32_t)-1, ref.GetIndex());

    YxP<IYxArr> a;
    ASSERT_EQ(S_OK, a.CreateArr(YX_VALKIND_U32, nullptr, 2));
    a.GetItem(0).SetUInt32(10);
    a.GetItem(1).SetUInt32(11);

    EXPECT_EQ(S_OK, a.InsertItem(ref, 1, &hr).SetUInt32(99));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(a.Get(), ref.GetArr());
    EXPECT_EQ(1u, ref.GetIndex());
    ASSERT_EQ(3u, a->GetCount());
    const uint32_t expected[] = {10, 99, 11};
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(expected[i], a.GetItem(i).GetUInt32(0)) << i;

    // Past the end: refused, nothing inserted, and no element is referred to.
    a.InsertItem(ref, 7, &hr);
    EXPECT_EQ(YX_E_INDEX_RANGE, hr);
    EXPECT_EQ((uint32_t)-1, ref.GetIndex());
    EXPECT_EQ(3u, a->GetCount());
    EXPECT_EQ(42u, ref.GetUInt32(42));
}

TEST(ArrHolder, GetItem_HoldsTheArrayWhileTheReferenceLives)
{
    YxP<IYxArr> a;
    ASSERT_EQ(S_OK, a.CreateArr(YX_VALKIND_U64, nullptr, 1));
    {
        YxDispItemRef item = a.GetItem(0);
        EXPECT_EQ(2u, YxGetRefCount(a));
        EXPECT_EQ(S_OK, item.SetUInt64(0x123456789ull));
        EXPECT_EQ(0x123456789ull, item.GetUInt64());
    }
    EXPECT_EQ(1u, YxGetRefCount(a));
    EXPECT_EQ(7u, a.GetItem(5).GetUInt32(7));
}

}  // namespace
