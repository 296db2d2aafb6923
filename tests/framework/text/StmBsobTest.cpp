// The byte-block stream: growth by granularity, ownership of its block, the
// limits of a length-prefixed block.
#include "StmCheck.h"

#include "YxGenI/StmBsob.h"

#include <gtest/gtest.h>

namespace {

// Creates the stream through its class object, which lets a test choose the granularity and a
// starting block. On failure the result is an empty pointer, so callers can check it before use.
YxP<IYxStmBsob> NewBsobStm(uint32_t granularity = 1, void* block = nullptr)
{
    YxP<IEntryPoint_YxStmBsob> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxStmBsob::GetClassObject, &CLSID_YxStmBsob, &hr);
    YxP<IYxStmBsob> stm;
    if (ep)
        stm.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, granularity, block));
    return stm;
}

// Detach gives the block away, so it belongs to whoever receives it, here the stream under test.
void* NewBlock(const std::string& bytes)
{
    YxBsob b;
    b.SetData(bytes.data(), static_cast<UINT>(bytes.size()));
    return b.Detach();
}

TEST(StmBsob, NewStream_GrowsAsWrittenAndReadsBack)
{
    YxP<IYxStmBsob> stm;
    ASSERT_EQ(S_OK, YxStmBsobCreate(stm.GetAddressOf()));
    EXPECT_EQ(0u, stm->GetSize());
    EXPECT_EQ(nullptr, stm->GetBsob());
    char buf[10];
    // Starts at 7 so that the 0 expected below must have been stored by Read.
    ULONG n = 7;
    EXPECT_EQ(S_FALSE, stm->Read(buf, 10, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(S_OK, stm->Write("abc", 3, &n));
    EXPECT_EQ(3u, stm->GetSize());
    EXPECT_EQ(3u, stm->GetPos());
    EXPECT_EQ(S_OK, stm->Rewind());
    EXPECT_EQ(S_FALSE, stm->Read(buf, 10, &n));
    EXPECT_EQ(std::string("abc"), std::string(buf, n));
    // Writing inside and past the end of the content.
    ASSERT_EQ(S_OK, stm->Seek(2, 0, nullptr));
    // Five bytes from position 2 overwrite the 'c' and extend the content to 2 + 5 = 7.
    EXPECT_EQ(S_OK, stm->Write("12345", 5, &n));
    EXPECT_EQ(7u, stm->GetSize());
    EXPECT_EQ(0, memcmp(stm->GetBsob(), "ab12345", 7));
    EXPECT_EQ(S_OK, YxCheckClassId(stm, &CLSID_YxStmBsob));
}

TEST(StmBsob, Granularity_RoundsEveryGrowthUp)
{
    // With granularity 16, one byte gives a size of 16, and SetSize(17) then gives 32. SetSize(16)
    // on a size of 16 changes nothing and reports S_FALSE. Twenty bytes take 32, and SetSize(3)
    // shrinks that to 16, not 3. The rounded figure is what GetSize returns.
    struct Case
    {
        uint32_t granularity;
        uint32_t write;    // bytes written into the empty stream
        uint64_t setSize;  // then SetSize, unless 0
        HRESULT setHr;
        uint64_t size;
    } cases[] = {
        {16, 1, 0, S_OK, 16},  {0, 5, 0, S_OK, 5},  // granularity 0 counts as 1
        {1, 5, 0, S_OK, 5},    {16, 1, 17, S_OK, 32}, {16, 1, 16, S_FALSE, 16},
        {16, 20, 3, S_OK, 16}, {10, 0, 0, S_OK, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.granularity << " " << c.write << " " << c.setSize);
        YxP<IYxStmBsob> stm = NewBsobStm(c.granularity);
        ASSERT_TRUE(stm);
        std::string data(c.write, 'x');
        ULONG n = 0;
        EXPECT_EQ(S_OK, stm->Write(data.data(), c.write, &n));
        EXPECT_EQ(c.write, n);
        if (c.setSize)
        {
            EXPECT_EQ(c.setHr, stm->SetSize(c.setSize));
        }
        EXPECT_EQ(c.size, stm->GetSize());
        // What grew beyond the written bytes reads as zeros, not as old heap bytes.
        const BYTE* p = static_cast<const BYTE*>(stm->GetBsob());
        // Where the size ends up below the bytes written, as with 20 written and 16 kept, the loop
        // does not run.
        for (uint64_t i = c.write; i < c.size; ++i)
            ASSERT_EQ(0, p[i]) << i;
    }
}

TEST(StmBsob, Detach_HandsTheBlockToTheCaller)
{
    YxP<IYxStmBsob> stm = NewBsobStm();
    ULONG n = 0;
    stm->Write("hello", 5, &n);
    void* block = stm->Detach();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, stm->GetSize());
    EXPECT_EQ(0u, stm->GetPos());
    // The stream goes first, so the check below shows that the detached block outlives it.
    stm.Release();
    ASSERT_TRUE(HeapHoldsBlock(BlockAllocation(block)));
    YxBsob owner;
    owner.Attach(block);
    ASSERT_EQ(5u, owner.GetSize());
    EXPECT_EQ(0, memcmp(owner.GetData(), "hello", 5));
}

TEST(StmBsob, SetBsob_FreesTheBlockHeldBefore)
{
    void* first = NewBlock("first");
    void* second = NewBlock("second!");
    YxP<IYxStmBsob> stm = NewBsobStm(1, first);
    ASSERT_TRUE(stm);
    // The same pointer comes back: the stream took over the block and did not copy it.
    EXPECT_EQ(first, stm->GetBsob());
    EXPECT_EQ(5u, stm->GetSize());
    const void* firstAllocation = BlockAllocation(first);
    ASSERT_TRUE(HeapHoldsBlock(firstAllocation));
    // Moves off the start so that the reset to 0 by SetBsob can be seen.
    stm->Seek(3, 0, nullptr);
    EXPECT_EQ(S_OK, stm->SetBsob(second));
    EXPECT_FALSE(HeapHoldsBlock(firstAllocation));
    EXPECT_EQ(0u, stm->GetPos());
    EXPECT_EQ("second!", ReadStr(stm, 20));
    // The block it holds, given again, stays.
    EXPECT_EQ(S_OK, stm->SetBsob(second));
    EXPECT_TRUE(HeapHoldsBlock(BlockAllocation(second)));
    EXPECT_EQ(7u, stm->GetSize());
}

TEST(StmBsob, Growth_KeepsTheWipeFlag)
{
    YxBsob b;
    ASSERT_EQ(S_OK, b.SetData("secret", 6));
    ASSERT_EQ(S_OK, b.SetWipeOnFree(YX_WIPE_ON_FREE));
    YxP<IYxStmBsob> stm = NewBsobStm(1, b.Detach());
    // Origin 2 is the end of the stream, so the write appends and the block has to grow from 6 to
    // 11 bytes.
    stm->Seek(0, 2, nullptr);
    ULONG n = 0;
    EXPECT_EQ(S_OK, stm->Write(" data", 5, &n));
    EXPECT_EQ(YX_WIPE_ON_FREE, YxBsobIsWipeOnFree(stm->GetBsob()));
    EXPECT_EQ(11u, stm->GetSize());
}

TEST(StmBsob, SizesBeyondTheBlockLimit_ChangeNothing)
{
    YxP<IYxStmBsob> stm = NewBsobStm();
    ULONG n = 0;
    stm->Write("keep", 4, &n);
    YxP<IStream> istm;
    ASSERT_EQ(S_OK, istm.Query(stm));
    // 0x80000000 is the first size refused. 0x100000001 has a low half of 1, so a size cut to 32
    // bits would shrink the stream to one byte and not fail.
    for (uint64_t size : {0x80000000ull, 0xFFFFFFFFull, 0x100000001ull, ~0ull})
    {
        SCOPED_TRACE(size);
        ULARGE_INTEGER u;
        u.QuadPart = size;
        EXPECT_EQ(YX_E_SIZE_LIMIT, istm->SetSize(u));
        if (size < 0x100000000ull)
        {
            EXPECT_EQ(YX_E_SIZE_LIMIT, stm->SetSize(size));
        }
        EXPECT_EQ(4u, stm->GetSize());
        EXPECT_EQ(4u, stm->GetPos());
    }
    // A granularity that rounds past the limit is refused too.
    YxP<IYxStmBsob> coarse = NewBsobStm(0x40000000u);
    // The request alone is within the limit, but rounding 0x40000001 up to a multiple of
    // 0x40000000 gives 0x80000000, which is not.
    EXPECT_EQ(YX_E_SIZE_LIMIT, coarse->SetSize(0x40000001u));
    EXPECT_EQ(0u, coarse->GetSize());
}

TEST(StmBsob, Clone_ReadsBesideTheStreamWithoutMovingIt)
{
    YxP<IYxStmBsob> stm = NewBsobStm(1, NewBlock("0123456789"));
    ExpectCloneReadsBeside(stm, "0123456789");
}

}  // namespace
