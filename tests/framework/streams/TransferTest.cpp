// Exact transfers and the compact length prefix.
#include "YxGenI/Transfer.h"

#include "StrTestStream.h"

#include <gtest/gtest.h>

namespace {

// Checks the byte layout and error results of the compact length prefix, then of the exact read
// and write calls, against in-memory streams. The prefix is a tag byte, 0, 1 or 2, followed by the
// length in one, two or four bytes, low byte first. Table lengths sit on both sides of each size
// change. The failure cases start with a known length, so an unwanted store shows.
struct LenCase
{
    UINT length;
    const char* bytes;
};

const LenCase kLenCases[] = {
    {0, "00 00"},
    {255, "00 FF"},
    {256, "01 00 01"},
    {0xFFFF, "01 FF FF"},
    {65536, "02 00 00 01 00"},
    {0xFFFFFFFF, "02 FF FF FF FF"},
};

TEST(CompactLength, WritesShortestFormAndReadsItBack)
{
    for (const LenCase& c : kLenCases)
    {
        TestSeqStm stm;
        ASSERT_EQ(S_OK, YxStmWriteLen(&stm, c.length));
        EXPECT_EQ(c.bytes, stm.Hex()) << c.length;
        // Not a length from the table, so a read that stores nothing cannot pass by chance.
        UINT back = 12345;
        EXPECT_EQ(S_OK, YxStmReadLen(&stm, &back));
        EXPECT_EQ(c.length, back);
        EXPECT_EQ(stm.data.size(), stm.readPos) << "reads exactly the prefix";
    }
}

TEST(CompactLength, Tag3IsRejectedAndLeavesLength)
{
    // Four bytes follow the tag, so the error comes from the tag itself and not from a short
    // stream.
    TestSeqStm stm({3, 1, 2, 3, 4});
    UINT length = 77;
    EXPECT_EQ(MEM_E_INVALID_SIZE, YxStmReadLen(&stm, &length));
    EXPECT_EQ(77u, length);
    EXPECT_EQ(1u, stm.readPos) << "nothing after the tag is read";
}

TEST(CompactLength, TagsAbove3ReadNothingMoreAndKeepCallersLength)
{
    for (BYTE tag : {4, 5, 0xFF})
    {
        TestSeqStm stm({tag, 9, 9});
        UINT length = 0;
        EXPECT_EQ(S_OK, YxStmReadLen(&stm, &length)) << (int)tag;
        EXPECT_EQ(0u, length);
        EXPECT_EQ(1u, stm.readPos);
        // A second start value tells "left alone" from "set to zero"; the stream is rewound so
        // that the same tag is read again.
        length = 42;
        stm.readPos = 0;
        EXPECT_EQ(S_OK, YxStmReadLen(&stm, &length));
        EXPECT_EQ(42u, length);
    }
}

TEST(CompactLength, TruncatedPrefixFailsWithoutStoringLength)
{
    // In order: no tag, one of two length bytes, three of four, and a tag with no length byte.
    const std::vector<BYTE> cases[] = {{}, {1, 0x34}, {2, 1, 2, 3}, {0}};
    for (const auto& bytes : cases)
    {
        TestSeqStm stm(bytes);
        UINT length = 5;
        EXPECT_EQ(YX_E_FILE_CORRUPT, YxStmReadLen(&stm, &length)) << bytes.size();
        EXPECT_EQ(5u, length);
    }
}

TEST(CompactLength, WriteIntoFullStreamFails)
{
    TestSeqStm stm;
    // 65536 needs five bytes, the tag and four more, so two cannot hold it.
    stm.capacity = 2;
    EXPECT_EQ(YX_E_FILE_CORRUPT, YxStmWriteLen(&stm, 65536));
}

TEST(ExactTransfer, ZeroCountNeverTouchesStream)
{
    TestSeqStm stm;
    stm.failWith = E_ACCESSDENIED;
    EXPECT_EQ(S_OK, YxStmReadExact(&stm, nullptr, 0));
    EXPECT_EQ(S_OK, YxStmWriteExact(&stm, nullptr, 0));
    // With a null stream even one call through the pointer would crash, so the count must be
    // tested first.
    EXPECT_EQ(S_OK, YxStmReadExact(nullptr, nullptr, 0));
    EXPECT_EQ(0, stm.reads);
    EXPECT_EQ(0, stm.writes);
}

TEST(ExactTransfer, ShortTransferIsCorruptAndFailuresPassThrough)
{
    BYTE buf[8] = {};
    {
        TestSeqStm stm({1, 2, 3});
        EXPECT_EQ(YX_E_FILE_CORRUPT, YxStmReadExact(&stm, buf, 4));
        EXPECT_EQ(1, stm.reads) << "one Read call, no retry";
    }
    {
        TestSeqStm stm({1, 2, 3, 4});
        EXPECT_EQ(S_OK, YxStmReadExact(&stm, buf, 4));
        EXPECT_EQ(4, buf[3]);
    }
    {
        TestSeqStm stm;
        stm.failWith = E_ACCESSDENIED;
        EXPECT_EQ(E_ACCESSDENIED, YxStmReadExact(&stm, buf, 1));
        EXPECT_EQ(E_ACCESSDENIED, YxStmWriteExact(&stm, buf, 1));
    }
    {
        TestSeqStm stm;
        stm.capacity = 3;
        EXPECT_EQ(YX_E_FILE_CORRUPT, YxStmWriteExact(&stm, buf, 4));
    }
}

TEST(ExactTransfer, ShortCountReportedAsSuccessIsStillCorrupt)
{
    // A stream that reports S_OK for a short transfer must not let a loader
    // go on with a partly filled buffer.
    BYTE buf[4] = {};
    TestSeqStm stm({1, 2});
    stm.shortAsOk = true;
    EXPECT_EQ(YX_E_FILE_CORRUPT, YxStmReadExact(&stm, buf, 4));
    stm.capacity = 2;
    EXPECT_EQ(YX_E_FILE_CORRUPT, YxStmWriteExact(&stm, buf, 4));
}

}  // namespace
