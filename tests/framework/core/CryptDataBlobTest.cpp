// The protected data blob and its IYxMem view. Wiping is seen in the freed
// block itself (FreedBlock.h), with the unflagged case as the control that
// shows the check can fail.
#include "YxGenI/CryptDataBlob.h"

#include "FreedBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Exercises a growable byte block through its whole life: allocation, resizing, writing, moving to
// another owner and freeing. The cases that look into a freed block keep one order: fill it with
// kPattern, save its address, cause the free, count with NonZeroLeft, and only then run further
// checks, since an allocation in between could reuse the memory. The shrink-and-grow,
// failed-allocation and self-write cases run with the wipe flag off and on and expect the same
// contents both times. The last case drives the same blob through its IYxMem view.
const uint8_t kPattern = 0xA5;
const uint32_t kBig = 512;
const size_t kEdge = 32;  // the heap's links at each end of a freed block
// 512 - 2 * 32 = 448: the bytes at offsets 32 to 479, the range NonZeroLeft counts. A pattern
// block that nobody zeroed must therefore give exactly this number.
const size_t kInside = kBig - 2 * kEdge;

// Non-zero bytes between the heap's links of a block of kBig bytes just freed.
size_t NonZeroLeft(const void* block) { return CountNonZeroInFreedBlock(block, kEdge, kBig - kEdge); }

std::vector<uint8_t> Bytes(const CYxCryptDataBlob& blob)
{
    // This is a copy, so it stays valid when the blob later resizes or frees. An empty blob gives
    // an empty vector, as its null pointer is only advanced by 0.
    return std::vector<uint8_t>(blob.GetData(), blob.GetData() + blob.GetSize());
}

// The piece only borrows p, so the bytes must outlive the call it is passed to. n goes in
// unchanged, high bit included, which the 32-bit limit case uses.
YX_STR_PIECE_RAW Piece(const void* p, uint32_t n) { return YX_STR_PIECE_RAW{p, n}; }

// A blob of kBig pattern bytes, flagged as asked.
void FillBig(CYxCryptDataBlob& blob, bool wipe)
{
    blob.SetWipe(wipe);
    // A failed ASSERT_EQ returns from this helper only, which is why it is void; the calling test
    // goes on.
    ASSERT_EQ(S_OK, blob.SetSize(kBig));
    memset(blob.GetData(), kPattern, kBig);
}

}  // namespace

TEST(CryptDataBlob, NewBlob_IsEmptyAndNotFlagged)
{
    CYxCryptDataBlob blob;
    EXPECT_EQ(0u, blob.GetSize());
    EXPECT_EQ(nullptr, blob.GetData());
    EXPECT_EQ(0, blob.GetWipe());
    // Its first fields are what the data protection API writes into.
    EXPECT_EQ(static_cast<void*>(&blob), static_cast<void*>(&blob.AsDataBlob()->cbData));
}

TEST(CryptDataBlob, FreeOfAFlaggedBlock_ZeroesItAndAnUnflaggedOneKeepsItsBytes)
{
    for (bool wipe : {false, true})
    {
        SCOPED_TRACE(wipe ? "flagged" : "control, not flagged");
        CYxCryptDataBlob blob;
        FillBig(blob, wipe);
        // The address has to be taken now, because GetData gives null after Free.
        const void* block = blob.GetData();
        blob.Free();
        const size_t left = NonZeroLeft(block);
        EXPECT_EQ(0u, blob.GetSize());
        EXPECT_EQ(nullptr, blob.GetData());
        EXPECT_EQ(wipe ? 0 : kInside, left);
    }
}

TEST(CryptDataBlob, GrowingAFlaggedBlob_MovesTheBytesAndZeroesTheOldBlock)
{
    // The small case of the rule: 8 bytes to 16 land in a new block.
    CYxCryptDataBlob small;
    small.SetWipe(1);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(S_OK, small.Write(Piece(eight, 8), 0));
    const BYTE* before = small.GetData();
    ASSERT_EQ(S_OK, small.SetSize(16));
    // The address must change: an in-place growth would leave no old block to zero.
    EXPECT_NE(before, small.GetData());
    EXPECT_EQ(0, memcmp(eight, small.GetData(), 8));

    // A block large enough to look into after its free.
    CYxCryptDataBlob blob;
    FillBig(blob, true);
    const void* old = blob.GetData();
    ASSERT_EQ(S_OK, blob.SetSize(2 * kBig));
    const size_t left = NonZeroLeft(old);
    EXPECT_EQ(0u, left) << "plain bytes left behind";
    // Makes sure the zero count above came from the freed block and not from one the blob still
    // uses.
    ASSERT_NE(old, blob.GetData());
    // Only the first 512 of the 1024 bytes are compared; the test expects nothing of the added
    // half.
    EXPECT_EQ(kBig, static_cast<uint32_t>(std::count(blob.GetData(), blob.GetData() + kBig, kPattern)));
}

TEST(CryptDataBlob, SetSize_KeepsTheLeadingBytesWithAndWithoutWipe)
{
    for (bool wipe : {false, true})
    {
        SCOPED_TRACE(wipe ? "flagged" : "not flagged");
        CYxCryptDataBlob blob;
        blob.SetWipe(wipe);
        const uint8_t bytes[6] = {9, 8, 7, 6, 5, 4};
        ASSERT_EQ(S_OK, blob.Write(Piece(bytes, 6), 0));
        ASSERT_EQ(S_OK, blob.SetSize(3));
        EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}), Bytes(blob));
        ASSERT_EQ(S_OK, blob.SetSize(5));
        EXPECT_EQ(5u, blob.GetSize());
        // Only three bytes are compared: the cut to 3 gave up the rest, and growing to 5 does not
        // promise to bring 6 and 5 back.
        EXPECT_EQ(0, memcmp(bytes, blob.GetData(), 3));
    }
}

TEST(CryptDataBlob, FailedAllocation_ReportsTheErrorAndLeavesTheBlob)
{
    for (bool wipe : {false, true})
    {
        SCOPED_TRACE(wipe ? "flagged" : "not flagged");
        CYxCryptDataBlob blob;
        blob.SetWipe(wipe);
        const uint8_t bytes[4] = {1, 2, 3, 4};
        ASSERT_EQ(S_OK, blob.Write(Piece(bytes, 4), 0));
        const BYTE* block = blob.GetData();
        // The size is 16 bytes short of 2 GiB, and the case depends on the heap refusing it.
        const HRESULT hr = blob.SetSize(0x7FFFFFF0u);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        // The old block must not be given up before the new one is there, or a failure would lose
        // the data.
        EXPECT_EQ(block, blob.GetData());
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), Bytes(blob));
    }
}

TEST(CryptDataBlob, Write_AppendsWithModeAddAndReplacesOtherwise)
{
    struct Case
    {
        uint32_t mode;
        std::vector<uint8_t> expected;
    };
    // Each mode is applied to a blob already holding 1, 2, 3, 4. Appending gives 4 + 3 = 7 bytes,
    // while 0 and 0x10 both leave just the three new ones.
    const Case cases[] = {
        {YX_DATA_APPEND, {1, 2, 3, 4, 7, 8, 9}},
        {0, {7, 8, 9}},
        {0x10, {7, 8, 9}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        CYxCryptDataBlob blob;
        const uint8_t four[4] = {1, 2, 3, 4};
        const uint8_t three[3] = {7, 8, 9};
        ASSERT_EQ(S_OK, blob.Write(Piece(four, 4), 0));
        ASSERT_EQ(S_OK, blob.Write(Piece(three, 3), c.mode));
        EXPECT_EQ(c.expected, Bytes(blob));
    }
}

TEST(CryptDataBlob, Write_OfItsOwnBytesSurvivesTheResize)
{
    for (bool wipe : {false, true})
    {
        SCOPED_TRACE(wipe ? "flagged" : "not flagged");
        CYxCryptDataBlob blob;
        blob.SetWipe(wipe);
        const uint8_t bytes[4] = {1, 2, 3, 4};
        ASSERT_EQ(S_OK, blob.Write(Piece(bytes, 4), 0));
        // The source is the blob's own block, which growing from 4 to 8 bytes may move and, when
        // flagged, zero. The bytes must be read before that happens.
        ASSERT_EQ(S_OK, blob.Write(Piece(blob.GetData(), 4), YX_DATA_APPEND));
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}), Bytes(blob));
        // Offset 5 of 1, 2, 3, 4, 1, 2, 3, 4 holds 2, 3. The source lies beyond the new size of 2,
        // so shrinking first would cut off the bytes still to be copied.
        ASSERT_EQ(S_OK, blob.Write(Piece(blob.GetData() + 5, 2), 0));
        EXPECT_EQ((std::vector<uint8_t>{2, 3}), Bytes(blob));
    }
}

TEST(CryptDataBlob, Write_BeyondThirtyTwoBitsFailsBeforeAnythingChanges)
{
    // A real small block posing as one near the 32-bit limit: the check must
    // come before any allocation or copy.
    CYxCryptDataBlob blob;
    ASSERT_EQ(S_OK, blob.SetSize(16));
    BYTE* block = blob.GetData();
    // 0xFFFFFFF8 + 16 is 0x100000008, which wraps to 8 in 32 bits. An unchecked sum would look
    // like a small size that is easy to allocate.
    blob.AttachLocal(block, 0xFFFFFFF8u);
    const uint8_t bytes[16] = {};
    EXPECT_EQ(YX_E_SIZE_LIMIT, blob.Write(Piece(bytes, 16), YX_DATA_APPEND));
    EXPECT_EQ(block, blob.GetData());
    EXPECT_EQ(0xFFFFFFF8u, blob.GetSize());
    // Puts the true size back before the next write and the destructor work with the block.
    blob.AttachLocal(block, 16);
    // The length word's terminator bit is no part of the length.
    EXPECT_EQ(S_OK, blob.Write(Piece(bytes, 0x80000000u | 3), 0));
    EXPECT_EQ(3u, blob.GetSize());
    EXPECT_EQ(E_INVALIDARG, blob.Write(Piece(nullptr, 3), 0));
}

TEST(CryptDataBlob, MoveTo_EmptiesTheSourceAndTheTargetFreesTheBlockOnce)
{
    CYxCryptDataBlob target;
    const uint8_t old[2] = {5, 5};
    // The target starts with a block of its own, so the move has something to replace.
    ASSERT_EQ(S_OK, target.Write(Piece(old, 2), 0));
    {
        // The inner scope destroys the source before the target is read again, so a source that
        // still freed the block would show up there.
        CYxCryptDataBlob source;
        source.SetWipe(1);
        const uint8_t bytes[3] = {1, 2, 3};
        ASSERT_EQ(S_OK, source.Write(Piece(bytes, 3), 0));
        const BYTE* block = source.GetData();
        source.MoveTo(target);
        EXPECT_EQ(0u, source.GetSize());
        EXPECT_EQ(nullptr, source.GetData());
        EXPECT_EQ(0, source.GetWipe());
        EXPECT_EQ(block, target.GetData());
        // The flag travels with the block, so the bytes are still wiped when the new owner frees
        // them.
        EXPECT_EQ(1, target.GetWipe());
    }
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Bytes(target));
    // Moving into itself changes nothing.
    target.MoveFrom(target);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Bytes(target));
}

TEST(CryptDataBlob, MoveFrom_FreesAFlaggedOldBlockZeroed)
{
    CYxCryptDataBlob target;
    FillBig(target, true);
    const void* old = target.GetData();
    CYxCryptDataBlob source;
    // The source is left unflagged on purpose: the old block must be zeroed by the target's own
    // flag, before the source's 0 replaces it.
    ASSERT_EQ(S_OK, source.SetSize(8));
    target.MoveFrom(source);
    const size_t left = NonZeroLeft(old);
    EXPECT_EQ(0u, left);
    EXPECT_EQ(8u, target.GetSize());
    EXPECT_EQ(0, target.GetWipe());
}

TEST(MemCryptDataBlob, ViewsTheBlobAndSetFlagsMakesTheNextFreeWipe)
{
    CYxCryptDataBlob blob;
    CYxMemCryptDataBlobImpl mem(blob);
    // A non-null start value shows that the failing query itself sets the pointer to null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOTIMPL, mem.QueryInterface(IID_IUnknown, &none));
    EXPECT_EQ(nullptr, none);

    ASSERT_EQ(S_OK, mem.SetSize(kBig));
    EXPECT_EQ(kBig, mem.GetSize());
    EXPECT_EQ(blob.GetData(), mem.GetData());
    memset(mem.GetData(), kPattern, kBig);
    // The flag is set after the bytes are written, so it has to count at the time of the free and
    // not of the allocation.
    EXPECT_EQ(S_OK, mem.SetFlags(1));
    EXPECT_EQ(1, blob.GetWipe());
    const void* block = blob.GetData();
    // A size of 0 must free the block, not merely shrink it; the count that follows reads the
    // block as freed memory.
    ASSERT_EQ(S_OK, mem.SetSize(0));
    const size_t left = NonZeroLeft(block);
    EXPECT_EQ(0u, left);

    EXPECT_EQ(S_OK, mem.SetFlags(0));
    EXPECT_EQ(0, blob.GetWipe());
}
