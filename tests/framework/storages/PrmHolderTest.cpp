// The holder helpers of property bags.
#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

namespace {

TEST(PrmHolder, CreatePrm_GivesAnEmptyBagInPlaceOfWhatWasHeld)
{
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    ASSERT_TRUE(bag);
    EXPECT_EQ(0u, bag->GetCount());
    // A second holder keeps the first bag alive. A count of 1 after the replacement proves that
    // bag let go of it.
    YxP<IYxPrm> old(bag);
    ASSERT_EQ(S_OK, bag.CreatePrm());
    EXPECT_NE(old.Get(), bag.Get());
    EXPECT_EQ(1u, YxGetRefCount(old));
}

TEST(PrmHolder, GetPrmValRef_RefersToTheNamedMemberOrToNothing)
{
    YxP<IYxPrm> empty;
    // An empty holder is allowed and gives a reference to nothing.
    EXPECT_EQ(nullptr, empty.GetPrmValRef("a").Get());

    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, bag.CreatePrm());
    bag->InsertAt(YX_PRM_POS_END, "a", nullptr)->SetUInt32(1);
    bag->InsertAt(YX_PRM_POS_END, "b", nullptr)->SetUInt32(2);

    YxValRef b = bag.GetPrmValRef("b");
    EXPECT_EQ(2u, b.GetUInt32());
    // The reference writes into the bag itself.
    EXPECT_EQ(S_OK, b.SetUInt32(20));
    EXPECT_EQ(20u, bag->GetAt(1, nullptr)->GetUInt32(0));
    EXPECT_EQ(nullptr, bag.GetPrmValRef("c").Get());
    // Reading through a reference to nothing gives the fallback, here 5, instead of failing.
    EXPECT_EQ(5u, bag.GetPrmValRef("c").GetUInt32(5));
}

}  // namespace
