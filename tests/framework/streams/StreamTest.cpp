// The stream base's rules (through a vector stream and the memory stream) and
// the memory stream's own operations.
#include "StmCheck.h"
#include "StmTestClasses.h"

#include <gtest/gtest.h>

namespace {

// All 64 bits set: the value -1 takes when it is passed as an unsigned offset.
const uint64_t kMinus1 = ~0ull;

TEST(StmBase, Read_StopsAtEndWithShortCount)
{
    YxP<IYxStm> stm = NewVecStm("abcdefgh");
    ASSERT_EQ(S_OK, stm->Seek(4, 0, nullptr));
    char buf[10] = {};
    ULONG got = 99;
    // Ten bytes are asked for and four are left after position 4. The read delivers those, moves
    // to the end at 8 and marks the short count with S_FALSE.
    EXPECT_EQ(S_FALSE, stm->Read(buf, 10, &got));
    EXPECT_EQ(4u, got);
    EXPECT_EQ(std::string("efgh"), std::string(buf, got));
    EXPECT_EQ(8u, stm->GetPos());

    // At the end: nothing, S_FALSE; and a null count pointer is allowed.
    EXPECT_EQ(S_FALSE, stm->Read(buf, 3, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(S_FALSE, stm->Read(buf, 3, nullptr));
}

// A zero count is answered before the class is asked for anything, which is why a null buffer is
// acceptable.
TEST(StmBase, ZeroCountTransfers_TouchNoPrimitive)
{
    YxP<IYxStm> stm = NewVecStm("abc");
    TestVecStm* v = VecOf(stm);
    ULONG n = 7;
    EXPECT_EQ(S_OK, stm->Read(nullptr, 0, &n));
    EXPECT_EQ(0u, n);
    // At the end, a write of even one byte would have to resize the stream, so the zero resize
    // count below carries weight.
    stm->Seek(0, 2, nullptr);
    EXPECT_EQ(S_OK, stm->Write(nullptr, 0, &n));
    EXPECT_EQ(0, v->readAts);
    EXPECT_EQ(0, v->writeAts);
    EXPECT_EQ(0, v->resizes);
}

TEST(StmBase, Write_PastEndGrowsFirst)
{
    YxP<IYxStm> stm = NewVecStm("abc");
    TestVecStm* v = VecOf(stm);
    ASSERT_EQ(S_OK, stm->Seek(2, 0, nullptr));
    ULONG put = 0;
    EXPECT_EQ(S_OK, stm->Write("XYZW", 4, &put));
    EXPECT_EQ(4u, put);
    // Position 2 plus four bytes needs a size of 6. The stream is resized once, straight to 6, and
    // the bytes then overwrite the c and fill the new room.
    EXPECT_EQ(1, v->resizes);
    EXPECT_EQ(6u, v->lastResize);
    EXPECT_EQ("abXYZW", v->Text());
    EXPECT_EQ(6u, stm->GetPos());
}

TEST(StmBase, Write_FixedSizeStopsAtEnd)
{
    YxP<IYxStm> stm = NewVecStm("abcdef", false);
    ASSERT_EQ(S_OK, stm->Seek(4, 0, nullptr));
    ULONG put = 0;
    // From 4 of 6 there is room for two bytes: X and Y go in and Z is dropped, with S_FALSE and a
    // count of 2. The next write finds no room at all and reports 0.
    EXPECT_EQ(S_FALSE, stm->Write("XYZ", 3, &put));
    EXPECT_EQ(2u, put);
    EXPECT_EQ("abcdXY", VecOf(stm)->Text());
    EXPECT_EQ(S_FALSE, stm->Write("Q", 1, &put));
    EXPECT_EQ(0u, put);
}

TEST(StmBase, Seek_Table)
{
    // Origin 2 counts back from the size, so offset 4 of 10 gives 6, not 14. Results must lie
    // within 0 to 10, the end included. In the refused rows the expected position equals the
    // start.
    struct Case
    {
        uint32_t start;
        uint64_t offset;
        uint32_t origin;
        HRESULT hr;
        uint64_t pos;  // expected position afterwards
    } cases[] = {
        {3, 0, 2, S_OK, 10},  // end
        {3, 10, 2, S_OK, 0},  // size back from the end: the start
        {3, 4, 2, S_OK, 6},
        {3, 11, 0, E_INVALIDARG, 3},  // past the size
        {3, 11, 2, E_INVALIDARG, 3},
        {5, kMinus1, 1, S_OK, 4},  // -1 from the current position
        {0, kMinus1, 1, E_INVALIDARG, 0},
        {5, 5, 1, S_OK, 10},
        {5, 6, 1, E_INVALIDARG, 5},
        {3, 7, 7, S_OK, 7},  // an unknown origin counts from the start
        {3, 10, 0, S_OK, 10},
    };
    for (const Case& c : cases)
    {
        // A new stream for each row keeps the cases independent.
        YxP<IYxStm> stm = NewVecStm("0123456789");
        ASSERT_EQ(S_OK, stm->Seek(c.start, 0, nullptr));
        // A marker that a refused seek must leave in place: the returned position is written on
        // success only.
        ULONGLONG np = 12345;
        EXPECT_EQ(c.hr, stm->Seek(c.offset, c.origin, &np)) << c.start << " " << c.offset << " " << c.origin;
        EXPECT_EQ(c.pos, stm->GetPos()) << c.start << " " << c.offset << " " << c.origin;
        if (c.hr == S_OK)
            EXPECT_EQ(c.pos, np);
        else
            EXPECT_EQ(12345u, np);
    }
}

TEST(StmBase, SeekZeroFromCurrent_SkipsSeekComputation)
{
    YxP<IYxStm> stm = NewVecStm("0123456789");
    stm->Seek(6, 0, nullptr);
    TestVecStm* v = VecOf(stm);
    // The seek to 6 may already have been counted, so the check compares with this value and not
    // with 0.
    int before = v->seekCalcs;
    ULONGLONG np = 0;
    // Offset 0 from the current position merely asks where the stream stands, and that is answered
    // without the seek computation.
    EXPECT_EQ(S_OK, stm->Seek(0, 1, &np));
    EXPECT_EQ(6u, np);
    EXPECT_EQ(before, v->seekCalcs);
}

TEST(StmBase, SetSize_PullsPositionBackAndKeepsLimitOnFrameworkSlotOnly)
{
    YxP<IYxStm> stm = NewVecStm("0123456789");
    TestVecStm* v = VecOf(stm);
    stm->Seek(8, 0, nullptr);
    // The position of 8 would lie past the new size of 5, so it is pulled back to 5.
    EXPECT_EQ(S_OK, stm->SetSize(5));
    EXPECT_EQ(5u, stm->GetSize());
    EXPECT_EQ(5u, stm->GetPos());

    int resizes = v->resizes;
    // 2^32 is the first size that does not fit 32 bits. The framework's slot refuses it before the
    // class is called, as the unchanged resize count shows; the platform's slot below passes the
    // same size on.
    EXPECT_EQ(YX_E_SIZE_LIMIT, stm->SetSize(0x100000000ull));
    EXPECT_EQ(resizes, v->resizes);

    YxP<IStream> istm;
    ASSERT_EQ(S_OK, istm.Query(stm));
    ULARGE_INTEGER big;
    big.QuadPart = 0x100000000ull;
    // The class refuses that size, but the call reaches it.
    EXPECT_EQ(S_FALSE, istm->SetSize(big));
    EXPECT_EQ(resizes + 1, v->resizes);
    EXPECT_EQ(0x100000000ull, v->lastResize);

    // A fixed stream answers S_FALSE and the position stays.
    YxP<IYxStm> fixed = NewVecStm("abc", false);
    fixed->Seek(2, 0, nullptr);
    // The position stays because the size did not change. S_FALSE is a success code, so a caller
    // testing with FAILED would miss the refusal.
    EXPECT_EQ(S_FALSE, fixed->SetSize(10));
    EXPECT_EQ(2u, fixed->GetPos());
    EXPECT_EQ(3u, fixed->GetSize());
}

TEST(StmBase, Interfaces_SharePointersAsDocumented)
{
    YxP<IYxStm> stm = NewVecStm("x");
    YxP<IYxSeqStm> seq;
    YxP<ISequentialStream> sq;
    YxP<IStream> istm;
    YxP<ILockBytes> lb;
    YxP<IYxStmBuf> buf;
    ASSERT_EQ(S_OK, seq.Query(stm));
    ASSERT_EQ(S_OK, sq.Query(stm));
    ASSERT_EQ(S_OK, istm.Query(stm));
    ASSERT_EQ(S_OK, lb.Query(stm));
    ASSERT_EQ(S_OK, buf.Query(stm));
    EXPECT_EQ(static_cast<void*>(stm.Get()), static_cast<void*>(seq.Get()));
    EXPECT_EQ(static_cast<void*>(stm.Get()), static_cast<void*>(sq.Get()));
    // These three interfaces sit at other addresses inside the object. Pointers to different
    // interfaces therefore cannot be compared to find out whether two belong to one stream; query
    // both for the same interface first, as is done below.
    EXPECT_NE(static_cast<void*>(stm.Get()), static_cast<void*>(istm.Get()));
    EXPECT_NE(static_cast<void*>(stm.Get()), static_cast<void*>(lb.Get()));
    EXPECT_NE(static_cast<void*>(stm.Get()), static_cast<void*>(buf.Get()));
    // Every part reaches the same object.
    YxP<IYxStm> back;
    ASSERT_EQ(S_OK, back.Query(lb));
    EXPECT_EQ(stm.Get(), back.Get());
    EXPECT_EQ(0xFFFFFFFEu, buf->Reserved(1, 2, 3));
}

TEST(StmBase, DefaultPrimitives_RefuseTransfersButNotEmptyOnes)
{
    YxP<IYxStm> stm = NewNullStm();
    ASSERT_TRUE(stm);
    char b[4];
    // Unknown size: a read would go on forever, so the class's refusal is the answer.
    EXPECT_EQ(E_NOTIMPL, stm->Read(b, 4, nullptr));
    EXPECT_EQ(E_NOTIMPL, stm->Write(b, 4, nullptr));
    // The same read that is refused for four bytes succeeds for none, since an empty transfer
    // never gets as far as the class.
    EXPECT_EQ(S_OK, stm->Read(b, 0, nullptr));
    EXPECT_EQ(YX_STM_SIZE_UNKNOWN, stm->GetSize());
    EXPECT_EQ(S_FALSE, stm->Commit(0));

    YxP<IStream> istm;
    ASSERT_EQ(S_OK, istm.Query(stm));
    STATSTG st;
    // The fill proves that Stat itself sets the size, the type and the null name.
    memset(&st, 0xCC, sizeof(st));
    EXPECT_EQ(S_OK, istm->Stat(&st, 0));
    // An unknown size is reported as 0 here, while GetSize answers YX_STM_SIZE_UNKNOWN for the
    // same stream.
    EXPECT_EQ(0u, st.cbSize.QuadPart);
    EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), st.type);
    EXPECT_EQ(nullptr, st.pwcsName);
    EXPECT_EQ(STG_E_INVALIDPOINTER, istm->Stat(nullptr, 0));
}

TEST(StmBase, PlatformSlots_FollowFrameworkRules)
{
    YxP<IYxStm> stm = NewVecStm("0123456789");
    YxP<IStream> istm;
    ASSERT_EQ(S_OK, istm.Query(stm));
    LARGE_INTEGER off;
    ULARGE_INTEGER np;
    off.QuadPart = -2;
    // The platform's usual negative offset from the end is refused: origin 2 counts back.
    EXPECT_EQ(E_INVALIDARG, istm->Seek(off, STREAM_SEEK_END, &np));
    // Counting back, 10 less 2 is 8. With -2 the same sum would give 12, past the end, which is
    // why that offset was refused above.
    off.QuadPart = 2;
    EXPECT_EQ(S_OK, istm->Seek(off, STREAM_SEEK_END, &np));
    EXPECT_EQ(8u, np.QuadPart);

    // An address that is never followed, used as a marker: the failing Clone leaves the out
    // pointer as it was, so a caller must not release it after a failure.
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(E_FAIL, istm->Clone(&clone));
    EXPECT_EQ(reinterpret_cast<IStream*>(1), clone);
    EXPECT_EQ(E_NOTIMPL, istm->Revert());
    ULARGE_INTEGER a, b;
    a.QuadPart = 0;
    b.QuadPart = 1;
    EXPECT_EQ(E_NOTIMPL, istm->LockRegion(a, b, 0));
    EXPECT_EQ(S_OK, istm->Commit(0));
    EXPECT_EQ(1, VecOf(stm)->commits);

    YxP<ILockBytes> lb;
    ASSERT_EQ(S_OK, lb.Query(stm));
    // Flush on the lock-bytes interface ends in the same commit of the class as IStream's Commit,
    // so the counter goes from 1 to 2.
    EXPECT_EQ(S_OK, lb->Flush());
    EXPECT_EQ(2, VecOf(stm)->commits);
}

TEST(StmBase, LockBytes_WriteAtAppendsAtSizeButNotBeyond)
{
    YxP<IYxStm> stm = NewVecStm("abc");
    YxP<ILockBytes> lb;
    ASSERT_EQ(S_OK, lb.Query(stm));
    ULARGE_INTEGER off;
    ULONG n = 0;
    // Offset 4 would leave a gap at 3, so the write is refused and the text stays as it was.
    // Offset 3 equals the size and appends.
    off.QuadPart = 4;
    EXPECT_EQ(E_INVALIDARG, lb->WriteAt(off, "xy", 2, &n));
    EXPECT_EQ("abc", VecOf(stm)->Text());
    off.QuadPart = 3;
    EXPECT_EQ(S_OK, lb->WriteAt(off, "xy", 2, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ("abcxy", VecOf(stm)->Text());
    // WriteAt is not independent of the stream's position: it leaves it behind the bytes written,
    // at 3 plus 2.
    EXPECT_EQ(5u, stm->GetPos());

    char buf[8] = {};
    off.QuadPart = 1;
    // Offset 1 of 5 leaves four bytes for a request of six, hence S_FALSE with a count of 4.
    EXPECT_EQ(S_FALSE, lb->ReadAt(off, buf, 6, &n));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(std::string("bcxy"), std::string(buf, 4));
}

TEST(StmBase, FailingPrimitive_LeavesPositionAndCount)
{
    YxP<IYxStm> stm = NewVecStm("abcdef");
    // From here on the class's read answers this error, which must reach the caller unchanged.
    VecOf(stm)->failReadWith = E_ACCESSDENIED;
    stm->Seek(2, 0, nullptr);
    char buf[4];
    // The marker has to survive: on a failure the count is not written, so callers must not rely
    // on it being 0.
    ULONG n = 77;
    EXPECT_EQ(E_ACCESSDENIED, stm->Read(buf, 3, &n));
    EXPECT_EQ(77u, n);
    EXPECT_EQ(2u, stm->GetPos());
}

TEST(StmBase, Clone_ReadsBesideTheStreamWithoutMovingIt)
{
    YxP<IYxStm> stm = NewVecStm("0123456789");
    ExpectCloneReadsBeside(stm, "0123456789");
    EXPECT_EQ(E_POINTER, stm->Clone(nullptr));
}

TEST(StmBase, DirectTransfers_MoveBetweenBlockAndStream)
{
    char block[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    YxP<IYxStmMem> mem = NewMemStm(block, sizeof(block));
    YxP<IYxStmBuf> buf;
    ASSERT_EQ(S_OK, buf.Query(mem));
    YxP<IYxStm> dst = NewVecStm();
    YxP<ISequentialStream> dseq;
    ASSERT_EQ(S_OK, dseq.Query(dst));

    mem->Seek(2, 0, nullptr);
    ULONGLONG moved = 0;
    // WriteTo copies from the block at the current position into the other stream: three bytes
    // from 2 are 345, and the position advances to 5.
    EXPECT_EQ(S_OK, buf->WriteTo(dseq, 3, &moved));
    EXPECT_EQ(3u, moved);
    EXPECT_EQ("345", VecOf(dst)->Text());
    EXPECT_EQ(5u, mem->GetPos());
    // More than is left: the rest, S_FALSE.
    EXPECT_EQ(S_FALSE, buf->WriteTo(dseq, ~0ull, &moved));
    // The huge count is cut to the three bytes left between 5 and 8.
    EXPECT_EQ(3u, moved);
    EXPECT_EQ("345678", VecOf(dst)->Text());

    // Into the block: cut at the block's end.
    YxP<IYxStm> src = NewVecStm("abcdefgh");
    YxP<ISequentialStream> sseq;
    ASSERT_EQ(S_OK, sseq.Query(src));
    mem->Seek(5, 0, nullptr);
    // The count is cut to the room first, so the whole (cut) count is S_OK.
    EXPECT_EQ(S_OK, buf->ReadFrom(sseq, 6, &moved));
    EXPECT_EQ(3u, moved);
    EXPECT_EQ(std::string("12345abc"), std::string(block, 8));
    // Only the three bytes that fitted were taken from the source, so the rest can still be read
    // from it.
    EXPECT_EQ(3u, src->GetPos());
    // A count near 2^64 asks for a size the stream cannot have, and never
    // wraps into a small one.
    mem->Seek(2, 0, nullptr);
    // Position 2 plus 2^64 - 2 is exactly 2^64, which is 0 in 64 bits, so an unchecked sum would
    // look like a tiny size. The call is refused before a byte is read: block and source position
    // are unchanged.
    EXPECT_EQ(YX_E_SIZE_LIMIT, buf->ReadFrom(sseq, ~0ull - 1, &moved));
    EXPECT_EQ(std::string("12345abc"), std::string(block, 8));
    EXPECT_EQ(3u, src->GetPos());
}

// --- memory stream ------------------------------------------------------------

TEST(StmMem, Write_CutAtBlockEnd)
{
    char block[12];
    memset(block, '.', sizeof(block));
    // The stream works directly in the caller's array, so the results can be checked there.
    YxP<IYxStmMem> stm = NewMemStm(block, sizeof(block));
    ASSERT_TRUE(stm);
    stm->Seek(8, 0, nullptr);
    ULONG put = 0;
    // From 8 of 12 four bytes fit; the other six are dropped, and the count tells how many went
    // in.
    EXPECT_EQ(S_FALSE, stm->Write("0123456789", 10, &put));
    EXPECT_EQ(4u, put);
    EXPECT_EQ(12u, stm->GetPos());
    EXPECT_EQ(std::string("........0123"), std::string(block, 12));
    EXPECT_EQ(S_FALSE, stm->Write("x", 1, &put));
    EXPECT_EQ(0u, put);
    // The block has a fixed length, so growing is declined with S_FALSE, and size and position
    // stay as they were.
    EXPECT_EQ(S_FALSE, stm->SetSize(20));
    EXPECT_EQ(12u, stm->GetSize());
    EXPECT_EQ(12u, stm->GetPos());
}

TEST(StmMem, SeekAndBufferOperations)
{
    // The array holds eleven letters and the terminating zero, and the stream counts all 12. A
    // seek to 12 is the end; 13 is refused.
    char block[12] = "hello world";
    YxP<IYxStmMem> stm = NewMemStm(block, 12);
    ULONGLONG np = 0;
    EXPECT_EQ(S_OK, stm->Seek(0, 2, &np));
    EXPECT_EQ(12u, np);
    EXPECT_EQ(E_INVALIDARG, stm->Seek(13, 0, &np));

    stm->Seek(5, 0, nullptr);
    char other[4] = {'a', 'b', 'c', 'd'};
    // A new block starts again at position 0; the old position of 5 would lie outside these four
    // bytes.
    EXPECT_EQ(S_OK, stm->SetBuffer(other, 4));
    EXPECT_EQ(0u, stm->GetPos());
    uint32_t size = 0;
    EXPECT_EQ(other, stm->GetBuffer(&size));
    EXPECT_EQ(4u, size);

    stm->Seek(2, 0, nullptr);
    // Detach hands back the block with its size and leaves the stream with no block, size 0 and
    // position 0.
    EXPECT_EQ(other, stm->Detach(&size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(nullptr, stm->GetBuffer(&size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, stm->GetPos());
    char b[2];
    ULONG n = 5;
    // Without a block every position is the end, so transfers answer S_FALSE with count 0 and the
    // uninitialised buffer is not touched.
    EXPECT_EQ(S_FALSE, stm->Read(b, 2, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(S_FALSE, stm->Write(b, 2, &n));
    EXPECT_EQ(0u, n);
}

TEST(StmMem, Clone_ReadsBesideTheStreamWithoutMovingIt)
{
    char block[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    YxP<IYxStmMem> stm = NewMemStm(block, sizeof(block));
    ExpectCloneReadsBeside(stm, std::string(block, 10));
    // A clone writes into the same block, at its own position.
    YxP<IYxStmAttached> clone;
    ASSERT_EQ(S_OK, stm->Clone(clone.GetAddressOf()));
    ASSERT_EQ(S_OK, clone->Seek(8, 0, nullptr));
    ULONG put = 0;
    EXPECT_EQ(S_FALSE, clone->Write("XYZ", 3, &put));
    EXPECT_EQ(2u, put);
    EXPECT_EQ(std::string("01234567XY"), std::string(block, 10));
    // The stream is not moved in this test itself, so the 6 is where the shared check left it. The
    // clone's write from 8 to 10 did not change it.
    EXPECT_EQ(6u, stm->GetPos());
}

TEST(StmMem, PlainCreation_GivesEmptyStreamAndLeavesBlockToOwner)
{
    YxP<IClassFactory> factory;
    HRESULT hr = S_OK;
    factory.CreateFrom(&YxStmMem::GetClassObject, &CLSID_YxStmMem, &hr);
    ASSERT_EQ(S_OK, hr);
    YxP<IYxStmMem> stm;
    ASSERT_EQ(S_OK,
              factory->CreateInstance(nullptr, __uuidof(IYxStmMem), reinterpret_cast<void**>(stm.GetAddressOf())));
    // The factory takes no block, so the stream starts empty and gets its memory through
    // SetBuffer.
    EXPECT_EQ(0u, stm->GetSize());
    EXPECT_EQ(S_OK, YxCheckClassId(stm, &CLSID_YxStmMem));

    // The block outlives the stream untouched.
    char* block = static_cast<char*>(YxMemRealloc(4, nullptr));
    memcpy(block, "abcd", 4);
    stm->SetBuffer(block, 4);
    // Releasing the stream must not free the block. The test still reads it and frees it below,
    // and a stream that freed it too would make that a double free.
    stm.Release();
    EXPECT_EQ(0, memcmp(block, "abcd", 4));
    YxMemFree(block);
}

}  // namespace
