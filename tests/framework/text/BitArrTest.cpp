/*
 * Checks how packed bits are stored, edited and streamed, first as single bits and then as
 * five-bit flag items laid over such bits. The tests set values, resize or shift them and read
 * them back, while the stream tests compare saved bytes or feed hand-written ones to Load. A saved
 * bit array is a version byte, a compact count and 32-bit words that hold four bits each, lowest
 * bit first. A flag array puts its own version, type and width bytes ahead of that.
 */
#include "YxGenI.h"

#include "StrTestStream.h"

#include <gtest/gtest.h>

TEST(BitArr, FourBitsPerWordAcrossWords)
{
    YxBitArr a;
    ASSERT_EQ(S_OK, a.SetCount(5));
    ASSERT_EQ(S_OK, a.SetBit(4, true));
    EXPECT_TRUE(a.GetBit(4));
    EXPECT_FALSE(a.GetBit(3));
    TestSeqStm stm;
    ASSERT_EQ(S_OK, a.Save(&stm));
    // version, compact count 5, word 0 empty, word 1 bit 0
    EXPECT_EQ("01 00 05 00 00 00 00 01 00 00 00", stm.Hex());
}

TEST(BitArr, SaveWritesVersionCountAndWords)
{
    YxBitArr a;
    a.SetBit(0, true);
    a.SetBit(2, true);
    EXPECT_EQ(3u, a.GetCount());
    TestSeqStm stm;
    ASSERT_EQ(S_OK, a.Save(&stm));
    EXPECT_EQ("01 00 03 05 00 00 00", stm.Hex());
}

// S_OK means that something changed and S_FALSE that nothing did. Clearing bit 10 of an empty
// array is therefore S_FALSE and adds no bits, while setting it grows the count to 11.
TEST(BitArr, SetBitPastEndFalseIsNoOpTrueGrows)
{
    YxBitArr a;
    EXPECT_EQ(S_FALSE, a.SetBit(10, false));
    EXPECT_EQ(0u, a.GetCount());
    EXPECT_EQ(S_OK, a.SetBit(10, true));
    EXPECT_EQ(11u, a.GetCount());
    EXPECT_EQ(S_FALSE, a.SetBit(10, true));
    EXPECT_EQ(S_OK, a.SetBit(10, false));
}

TEST(BitArr, ShrinkThenGrowReadsZero)
{
    YxBitArr a;
    a.SetBits(0, 8, 0xFF);
    // Bits 2 and 3 share a word with the bits that stay, so dropping whole words is not enough:
    // the cut bits must read zero once the count is 8 again.
    a.SetCount(2);
    a.SetCount(8);
    uint32_t bits = 0;
    a.GetBits(0, 8, &bits);
    EXPECT_EQ(0x03u, bits);
}

TEST(BitArr, LoadedBitsPastTheCountReadZeroAfterGrowing)
{
    YxBitArr a;
    // count 1, but the word has all four bits set
    TestSeqStm stm({1, 0, 1, 0x0F, 0, 0, 0});
    ASSERT_EQ(S_OK, a.Load(&stm));
    ASSERT_EQ(S_OK, a.SetCount(4));
    uint32_t bits = 0;
    a.GetBits(0, 4, &bits);
    EXPECT_EQ(0x1u, bits);
}

TEST(BitArr, LoadRejectsVersionAndShortData)
{
    YxBitArr a;
    TestSeqStm bad({2, 0, 3, 5, 0, 0, 0});
    EXPECT_EQ(YX_E_FILE_CORRUPT, a.Load(&bad));
    // a count of 2^31 bits with no words behind it fails on the data, not on memory
    TestSeqStm shortStm({1, 2, 0, 0, 0, 0x80, 1, 0});
    EXPECT_EQ(YX_E_FILE_CORRUPT, a.Load(&shortStm));
    EXPECT_EQ(0u, a.GetCount());
}

TEST(BitFieldArr, ItemsMapBitsToFlagValues)
{
    YxValFlagsBitFieldArr f;
    // The third argument is a mask: bits under it are replaced and the others stay. The later call
    // with mask 0x10 thus turns 0x03 into 0x13.
    ASSERT_EQ(S_OK, f.SetItem(2, 0x03, 0xFF));
    EXPECT_EQ(3u, f.GetItemCount());
    EXPECT_EQ(0x03u, f.GetItem(2));
    EXPECT_EQ(0u, f.GetItem(0));
    ASSERT_EQ(S_OK, f.SetItem(2, 0x10, 0x10));
    EXPECT_EQ(0x13u, f.GetItem(2));
    // bits outside the five flag values are not kept
    f.SetItem(1, 0x20 | 0x08, 0xFFFFFFFF);
    EXPECT_EQ(0x08u, f.GetItem(1));
    EXPECT_EQ(0u, f.GetItem(99));
}

TEST(BitFieldArr, InsertAndRemoveShiftItems)
{
    YxValFlagsBitFieldArr f;
    f.SetItem(0, 0x01, 0xFF);
    f.SetItem(1, 0x02, 0xFF);
    ASSERT_EQ(S_OK, f.InsertItemAt(0));
    EXPECT_EQ(3u, f.GetItemCount());
    EXPECT_EQ(0u, f.GetItem(0));
    EXPECT_EQ(0x01u, f.GetItem(1));
    EXPECT_EQ(0x02u, f.GetItem(2));
    ASSERT_EQ(S_OK, f.RemoveItemAt(1));
    EXPECT_EQ(2u, f.GetItemCount());
    EXPECT_EQ(0x02u, f.GetItem(1));
}

TEST(BitFieldArr, SaveLoadRoundTrip)
{
    YxValFlagsBitFieldArr f;
    f.SetItem(0, 0x11, 0xFF);
    f.SetItem(3, 0x06, 0xFF);
    TestSeqStm stm;
    ASSERT_EQ(S_OK, f.Save(&stm));
    EXPECT_EQ(0x01, stm.data[0]);
    EXPECT_EQ(0x01, stm.data[1]);  // type
    EXPECT_EQ(0x05, stm.data[2]);  // width
    YxValFlagsBitFieldArr g;
    ASSERT_EQ(S_OK, g.Load(&stm));
    // Items 1 and 2 were never set; the count of 4 follows from the highest index, 3.
    EXPECT_EQ(4u, g.GetItemCount());
    EXPECT_EQ(0x11u, g.GetItem(0));
    EXPECT_EQ(0x06u, g.GetItem(3));
}

// Each stream differs from an acceptable one in a single header byte: type 0, type 2, then version
// 2.
TEST(BitFieldArr, LoadRefusesZeroOrNewerType)
{
    YxValFlagsBitFieldArr f;
    TestSeqStm zero({1, 0, 5, 1, 0, 0});
    EXPECT_EQ(YX_E_FILE_CORRUPT, f.Load(&zero));
    TestSeqStm newer({1, 2, 5, 1, 0, 0});
    EXPECT_EQ(YX_E_FILE_CORRUPT, f.Load(&newer));
    TestSeqStm version({2, 1, 5, 1, 0, 0});
    EXPECT_EQ(YX_E_FILE_CORRUPT, f.Load(&version));
}

TEST(BitFieldArr, LoadConvertsNarrowerStoredWidth)
{
    // type 1, width 2: items 0b01, 0b10 -> bits 0 and 3 of 4 bits
    YxValFlagsBitFieldArr f;
    TestSeqStm stm({1, 1, 2, 1, 0, 4, 0x09, 0, 0, 0});
    ASSERT_EQ(S_OK, f.Load(&stm));
    EXPECT_EQ(2u, f.GetItemCount());
    EXPECT_EQ(0x01u, f.GetItem(0));
    EXPECT_EQ(0x02u, f.GetItem(1));
}
