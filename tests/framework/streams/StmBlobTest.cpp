// The blob stream over its own page block.
#include "StmCheck.h"

#include "YxGenI/StmBlob.h"

#include <gtest/gtest.h>

namespace {

// Through the entry point with its argument (the record, null: empty).
YxP<IYxStmBlob> NewBlobStmWith(YxBlob* blob)
{
    YxP<IEntryPoint_YxStmBlob> ep;
    HRESULT hr = S_OK;
    // Creation takes two steps: the class object yields an entry point, and its CreateObject makes
    // the stream. If the first fails, the result stays null, so tests that depend on the stream
    // assert it first.
    ep.CreateFrom(&YxStmBlob::GetClassObject, &CLSID_YxStmBlob, &hr);
    YxP<IYxStmBlob> stm;
    if (ep)
        stm.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, blob));
    return stm;
}

YxP<IYxStmBlob> NewBlobStm() { return NewBlobStmWith(nullptr); }

// The letters repeat every 23 bytes, a length that divides no power of two, so a block landing at
// the wrong page offset changes the text. For example, byte 0 is 'a' and byte 4096 is 'c' (4096 %
// 23 = 2).
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

TEST(StmBlob, Write_GrowsAcrossPagesAndReadsBack)
{
    YxP<IYxStmBlob> stm = NewBlobStm();
    ASSERT_TRUE(stm);
    EXPECT_EQ(0u, stm->GetSize());
    const std::string data = Pattern(5000);
    ULONG put = 0;
    EXPECT_EQ(S_OK, stm->Write(data.data(), 1000, &put));
    // Continues at position 1000, where the first write stopped, so the two pieces must join
    // without a gap.
    EXPECT_EQ(S_OK, stm->Write(data.data() + 1000, 4000, &put));
    EXPECT_EQ(5000u, stm->GetSize());
    EXPECT_EQ(5000u, stm->GetBlob()->GetSize());
    EXPECT_EQ(S_OK, stm->Rewind());
    // Asks for more than the 5000 bytes written, so surplus bytes at the end would show as a
    // mismatch.
    EXPECT_EQ(data, ReadStr(stm, 6000));
}

TEST(StmBlob, SetBlob_TakesTheRecordsBlockAndRewinds)
{
    YxP<IYxStmBlob> stm = NewBlobStm();
    ULONG put = 0;
    stm->Write("old content", 11, &put);
    YxBlob rec;
    ASSERT_EQ(S_OK, rec.SetData("fresh", 5, 0, false));
    EXPECT_EQ(S_OK, stm->SetBlob(&rec));
    // The block is moved, not copied: the record must be left empty so that the block has a single
    // owner.
    EXPECT_EQ(nullptr, rec.GetData());
    EXPECT_EQ(0u, rec.GetSize());
    EXPECT_EQ(0u, stm->GetPos());
    EXPECT_EQ(5u, stm->GetSize());
    EXPECT_EQ("fresh", ReadStr(stm, 10));
    // Its own record again changes nothing.
    EXPECT_EQ(S_OK, stm->SetBlob(stm->GetBlob()));
    EXPECT_EQ(5u, stm->GetSize());
    EXPECT_EQ(S_OK, stm->SetBlob(nullptr));
    EXPECT_EQ(0u, stm->GetSize());
}

TEST(StmBlob, Detach_MovesTheBlockOut)
{
    YxBlob start;
    ASSERT_EQ(S_OK, start.SetData("abcdefgh", 8, 0, false));
    YxP<IYxStmBlob> stm = NewBlobStmWith(&start);
    ASSERT_TRUE(stm);
    EXPECT_EQ(0u, start.GetSize());
    EXPECT_EQ(8u, stm->GetSize());
    // A position other than 0 makes the reset by Detach visible below.
    stm->Seek(3, 0, nullptr);
    // A null target is refused before anything moves, which is why the size is still 8 afterwards.
    EXPECT_EQ(E_POINTER, stm->Detach(nullptr));
    EXPECT_EQ(8u, stm->GetSize());
    YxBlob out;
    EXPECT_EQ(S_OK, stm->Detach(&out));
    EXPECT_EQ(0u, stm->GetSize());
    EXPECT_EQ(0u, stm->GetPos());
    // The stream goes before the bytes are compared: the detached block must outlive it.
    stm.Release();
    ASSERT_EQ(8u, out.GetSize());
    EXPECT_EQ(0, memcmp(out.GetData(), "abcdefgh", 8));
}

TEST(StmBlob, SizesOfFourGigabytesOrMore_RefusedThroughEverySlot)
{
    YxP<IYxStmBlob> stm = NewBlobStm();
    ULONG put = 0;
    // Leaves size and position both at 4, so that a refused resize which touched either one would
    // show in the loop.
    stm->Write("keep", 4, &put);
    YxP<IStream> istm;
    YxP<ILockBytes> lb;
    ASSERT_EQ(S_OK, istm.Query(stm));
    ASSERT_EQ(S_OK, lb.Query(stm));
    // The low halves are 0, 2 and 0xFFFFFFFF, so cutting the size to 32 bits would give a
    // different wrong result for each value.
    for (uint64_t size : {0x100000000ull, 0x100000002ull, ~0ull})
    {
        SCOPED_TRACE(size);
        ULARGE_INTEGER u;
        u.QuadPart = size;
        EXPECT_EQ(YX_E_SIZE_LIMIT, stm->SetSize(size));
        // The low half would otherwise make a 0- or 2-byte blob.
        EXPECT_EQ(YX_E_SIZE_LIMIT, istm->SetSize(u));
        EXPECT_EQ(YX_E_SIZE_LIMIT, lb->SetSize(u));
        EXPECT_EQ(4u, stm->GetSize());
        EXPECT_EQ(4u, stm->GetPos());
    }
    stm->Rewind();
    EXPECT_EQ("keep", ReadStr(stm, 4));
}

TEST(StmBlob, Clone_ReadsBesideTheStreamWithoutMovingIt)
{
    YxP<IYxStmBlob> stm = NewBlobStm();
    ULONG put = 0;
    stm->Write("0123456789", 10, &put);
    stm->Rewind();
    ExpectCloneReadsBeside(stm, "0123456789");
}

}  // namespace
