// Length-prefixed heap blocks, the block holder, wipe-before-free and the small
// inline buffer.
#include "FreedBlock.h"

#include "YxGenI/Str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(const YxBsob& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()); }

struct SetDataCase
{
    UINT op;
    HRESULT hr;
    const char* result;
};

TEST(Bsob, SetDataOperationWords)
{
    // Only 0x20 appends; 0x10, 0x00 and 0x30 all replace. A word with any other bit is refused
    // even if it also holds a valid one, as 0x11 and 0x10010 do, and the content stays "abc".
    const SetDataCase cases[] = {
        {0x10, S_OK, "xy"},
        {0x20, S_OK, "abcxy"},
        {0x00, S_OK, "xy"},
        {0x30, S_OK, "xy"},
        {0x40, YX_E_UNSUPPORTED, "abc"},
        {0x11, YX_E_UNSUPPORTED, "abc"},
        {0x10010, YX_E_UNSUPPORTED, "abc"},
    };
    for (const SetDataCase& c : cases)
    {
        YxBsob b;
        ASSERT_EQ(S_OK, b.SetData("abc", 3));
        EXPECT_EQ(c.hr, b.SetData("xy", 2, c.op)) << c.op;
        EXPECT_EQ(c.result, Bytes(b)) << c.op;
    }
}

TEST(Bsob, ReplaceWithNothingFreesAndAppendOfOwnBytesWorks)
{
    YxBsob b;
    ASSERT_EQ(S_OK, b.SetData("abc", 3));
    // The source lies inside the block that has to grow. If growing moves the block, the old
    // pointer no longer holds, so SetData must still find the bytes.
    ASSERT_EQ(S_OK, b.SetData(b.GetData(), 3, YX_STROP_ADD));
    EXPECT_EQ("abcabc", Bytes(b));
    EXPECT_EQ(S_OK, b.SetData(nullptr, 0));
    EXPECT_EQ(nullptr, b.GetData());
    // Null is accepted only together with a length of 0.
    EXPECT_EQ(E_INVALIDARG, b.SetData(nullptr, 1));
}

TEST(Bsob, SizeLimitAndWipeArgumentAreChecked)
{
    YxBsob b;
    ASSERT_EQ(S_OK, b.SetData("abc", 3));
    BYTE* before = b.GetData();
    EXPECT_EQ(YX_E_SIZE_LIMIT, b.Resize(0x80000000u));
    EXPECT_EQ(YX_E_SIZE_LIMIT, b.Resize(0xFFFFFFFFu));
    EXPECT_EQ(E_INVALIDARG, b.SetWipeOnFree(1));
    EXPECT_EQ(E_INVALIDARG, b.SetWipeOnFree(0x80000001u));
    // The same pointer shows that the refused calls did not reallocate the block on the way.
    EXPECT_EQ(before, b.GetData());
    EXPECT_EQ("abc", Bytes(b));
    EXPECT_EQ(0u, b.IsWipeOnFree());
}

TEST(Bsob, WipeFlagOnEmptyBlockIsHeaderOnlyAllocation)
{
    YxBsob b;
    ASSERT_EQ(S_OK, b.SetWipeOnFree(YX_WIPE_ON_FREE));
    // The flag lives with the block, so an empty holder needs an allocation to carry it. That
    // makes a non-null pointer no proof of content; GetSize has to be asked.
    EXPECT_NE(nullptr, b.GetData());
    EXPECT_EQ(0u, b.GetSize());
    EXPECT_EQ(YX_WIPE_ON_FREE, b.IsWipeOnFree());
    // Resizing keeps the flag, even down to zero bytes.
    ASSERT_EQ(S_OK, b.Resize(5));
    EXPECT_EQ(YX_WIPE_ON_FREE, b.IsWipeOnFree());
    ASSERT_EQ(S_OK, b.Resize(0));
    EXPECT_NE(nullptr, b.GetData());
    ASSERT_EQ(S_OK, b.SetWipeOnFree(0));
    // With neither bytes nor flag left to hold, the allocation goes as well.
    EXPECT_EQ(nullptr, b.GetData());
}

TEST(Bsob, CopyFromTakesContentAndFlag)
{
    YxBsob secret, plain, dst;
    ASSERT_EQ(S_OK, secret.SetData("key", 3));
    ASSERT_EQ(S_OK, secret.SetWipeOnFree(YX_WIPE_ON_FREE));
    ASSERT_EQ(S_OK, plain.SetData("p", 1));
    ASSERT_EQ(S_OK, dst.CopyFrom(secret));
    EXPECT_EQ("key", Bytes(dst));
    EXPECT_EQ(YX_WIPE_ON_FREE, dst.IsWipeOnFree());
    // The flag is copied in both directions: an unflagged source clears the one that dst had.
    ASSERT_EQ(S_OK, dst.CopyFrom(plain));
    EXPECT_EQ("p", Bytes(dst));
    EXPECT_EQ(0u, dst.IsWipeOnFree());
}

TEST(Bsob, AttachDetachAndMoveHandOverOwnership)
{
    YxBsob a;
    ASSERT_EQ(S_OK, a.SetData("abc", 3));
    YxBsob b(std::move(a));
    EXPECT_EQ(nullptr, a.GetData());
    EXPECT_EQ("abc", Bytes(b));
    // Between Detach and the Attach below no holder owns the block, so leaving early here would
    // leak it.
    void* raw = b.Detach();
    EXPECT_EQ(nullptr, b.GetData());
    YxBsob c(7);
    EXPECT_EQ(7u, c.GetSize());
    // c already holds 7 bytes of its own, which Attach replaces.
    c.Attach(raw);
    EXPECT_EQ("abc", Bytes(c));
}

// The wipe is observed in the heap block itself right after it was given
// back. The unflagged run is the control that shows freed bytes would still be
// visible without the wipe.
const UINT kBlock = 256;

// Leaves out both ends of the block, since a heap may write its own bookkeeping there once the
// block is freed.
size_t NonZeroInMiddle(const BYTE* p) { return CountNonZeroInFreedBlock(p, 32, kBlock - 32); }

TEST(BsobWipe, FlaggedBlockIsZeroedWhenFreed)
{
    for (bool flagged : {false, true})
    {
        YxBsob b(kBlock);
        memset(b.GetData(), 0xA5, kBlock);
        if (flagged)
        {
            ASSERT_EQ(S_OK, b.SetWipeOnFree(YX_WIPE_ON_FREE));
        }
        // Taken before Free, which clears the holder's pointer; the freed memory is then inspected
        // through it.
        const BYTE* raw = b.GetData();
        b.Free();
        if (flagged)
        {
            EXPECT_EQ(0u, NonZeroInMiddle(raw));
        }
        else
        {
            EXPECT_GT(NonZeroInMiddle(raw), 0u) << "control: freed bytes stay visible";
        }
    }
}

TEST(BsobWipe, FlaggedBlockLeavesNothingBehindWhenItMoves)
{
    YxBsob b(kBlock);
    memset(b.GetData(), 0x5A, kBlock);
    ASSERT_EQ(S_OK, b.SetWipeOnFree(YX_WIPE_ON_FREE));
    const BYTE* old = b.GetData();
    // A flagged block must not be handed to a plain heap reallocation, which could move it and
    // leave the old bytes unwiped. The content has to be copied and the old block wiped before it
    // is freed.
    ASSERT_EQ(S_OK, b.Resize(kBlock * 4));
    ASSERT_NE(old, b.GetData()) << "a flagged block is always copied";
    EXPECT_EQ(0u, NonZeroInMiddle(old));
    EXPECT_EQ(0x5A, b.GetData()[kBlock - 1]) << "content moved along";
}

TEST(BsobWipe, FlaggedStringIsZeroedWhenFreed)
{
    // 255 characters and the terminator fill 256 bytes, the size that NonZeroInMiddle expects.
    std::string text(kBlock - 1, 'S');
    YxStrA s;
    // Set while the string is still empty, so the block that Assign makes has to inherit the flag.
    ASSERT_EQ(S_OK, s.SetWipeOnFree(YX_WIPE_ON_FREE));
    ASSERT_EQ(S_OK, s.Assign(text.c_str()));
    const BYTE* raw = reinterpret_cast<BYTE*>(s.GetBuffer());
    s.Free();
    EXPECT_EQ(0u, NonZeroInMiddle(raw));
}

TEST(SmallBuf, StaysInlineWhileSmallAndMovesContentBothWays)
{
    YxSmallBuf b;
    EXPECT_EQ(nullptr, b.GetData());
    const BYTE* self = reinterpret_cast<const BYTE*>(&b);
    // The data is inline when its pointer falls within the object's own bytes.
    auto isInline = [&] { return b.GetData() >= self && b.GetData() < self + sizeof(b); };

    // Sixteen bytes still fit inline. Three more make 19, which moves the content to the heap, and
    // cutting to 4 brings it back.
    ASSERT_EQ(S_OK, b.SetData("0123456789abcdef", 16));
    EXPECT_TRUE(isInline());
    ASSERT_EQ(S_OK, b.SetData("XYZ", 3, YX_STROP_ADD));
    EXPECT_FALSE(isInline());
    EXPECT_EQ(19u, b.GetSize());
    EXPECT_EQ("0123456789abcdefXYZ", std::string((const char*)b.GetData(), 19));
    ASSERT_EQ(S_OK, b.SetSize(4));
    EXPECT_TRUE(isInline());
    EXPECT_EQ("0123", std::string((const char*)b.GetData(), 4));
    EXPECT_EQ(YX_E_UNSUPPORTED, b.SetData("x", 1, 0x40));
    EXPECT_EQ(4u, b.GetSize());
    // Own bytes appended across the move to the heap block.
    ASSERT_EQ(S_OK, b.SetData("456789abcdef", 12, YX_STROP_ADD));
    // The 16 source bytes are the inline buffer itself. Appending them makes 32 and forces the
    // move to the heap, so they must be copied before the inline space is reused.
    ASSERT_EQ(S_OK, b.SetData(b.GetData(), 16, YX_STROP_ADD));
    EXPECT_EQ("0123456789abcdef0123456789abcdef", std::string((const char*)b.GetData(), b.GetSize()));
}

TEST(SmallBuf, DwordConstructorHoldsLittleEndianBytes)
{
    // The value is stored with its lowest byte first, so 0x11223344 reads as 44 33 22 11.
    YxSmallBuf b(0x11223344u);
    ASSERT_EQ(4u, b.GetSize());
    const BYTE* p = b.GetData();
    EXPECT_EQ(0x44, p[0]);
    EXPECT_EQ(0x33, p[1]);
    EXPECT_EQ(0x22, p[2]);
    EXPECT_EQ(0x11, p[3]);
}

}  // namespace
