// The string streams: narrow and wide heap strings as streams, always
// terminated, the wide one in whole UTF-16 units.
#include "StmCheck.h"

#include "YxGenI/StmStr.h"

#include <gtest/gtest.h>

namespace {

// Builds the stream through its class object so that a string can be passed in. The stream takes
// over that string, and a failed creation shows as an empty pointer.
YxP<IYxStmStrA> NewStrA(char* str = nullptr)
{
    YxP<IEntryPoint_YxStmStrA> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxStmStrA::GetClassObject, &CLSID_YxStmStrA, &hr);
    YxP<IYxStmStrA> stm;
    if (ep)
        stm.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, str));
    return stm;
}

YxP<IYxStmStrW> NewStrW(wchar_t* str = nullptr)
{
    YxP<IEntryPoint_YxStmStrW> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxStmStrW::GetClassObject, &CLSID_YxStmStrW, &hr);
    YxP<IYxStmStrW> stm;
    if (ep)
        stm.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, str));
    return stm;
}

// Gives a heap string that no holder owns any more, ready for a stream to take over.
char* HeapStrA(const char* text)
{
    YxStrA s(text);
    return s.Detach();
}

wchar_t* HeapStrW(const wchar_t* text)
{
    YxStrW s(text);
    return s.Detach();
}

TEST(StmStrA, Write_DetachesAsTerminatedText)
{
    YxP<IYxStmStrA> stm = NewStrA();
    ASSERT_TRUE(stm);
    EXPECT_EQ(0u, stm->GetSize());
    ULONG n = 0;
    EXPECT_EQ(S_OK, stm->Write("ab", 2, &n));
    EXPECT_EQ(S_OK, stm->Write("c", 1, &n));
    EXPECT_EQ(3u, stm->GetSize());
    YxStrA out;
    out.Attach(stm->Detach());
    EXPECT_EQ(3u, out.GetLength());
    EXPECT_STREQ("abc", out.GetStr());
    // GetSize on the string counts the terminator and GetLength does not: 4 against 3. The
    // stream's own size leaves it out as well.
    EXPECT_EQ(4u, out.GetSize());  // the terminator follows
    EXPECT_EQ(0u, stm->GetSize());
    EXPECT_EQ(0u, stm->GetPos());
    EXPECT_EQ(S_OK, YxCheckClassId(stm, &CLSID_YxStmStrA));
}

TEST(StmStrW, Write_DetachesAsTerminatedText)
{
    YxP<IYxStmStrW> stm = NewStrW();
    ASSERT_TRUE(stm);
    ULONG n = 0;
    // Counts are in bytes, so three wide characters are 6.
    EXPECT_EQ(S_OK, stm->Write(L"abc", 6, &n));
    EXPECT_EQ(6u, n);
    EXPECT_EQ(6u, stm->GetSize());
    YxStrW out;
    out.Attach(stm->Detach());
    EXPECT_EQ(3u, out.GetLength());
    EXPECT_STREQ(L"abc", out.GetStr());
    EXPECT_EQ(S_OK, YxCheckClassId(stm, &CLSID_YxStmStrW));
}

TEST(StmStrW, OddBytes_WrittenInWholeUnits)
{
    // The stream starts with 6 bytes, and a write that grows it ends on a whole unit. Three bytes
    // at 6 would reach 9, which rounds down to 8, so 2 are written. One byte at 6 rounds back to 6
    // and writes 0. Two bytes at 5 reach 7, round to 6, and write 1. A write that stays inside, 1
    // + 3 = 4, needs no rounding and may be odd.
    struct Case
    {
        const char* what;
        uint64_t start;  // position in a stream holding L"abc"
        ULONG count;
        HRESULT hr;
        ULONG written;
        uint64_t size;
    } cases[] = {
        {"odd write at the end", 6, 3, S_FALSE, 2, 8},
        {"one byte at the end", 6, 1, S_FALSE, 0, 6},
        {"two bytes from the middle of the last unit", 5, 2, S_FALSE, 1, 6},
        {"whole units at the end", 6, 4, S_OK, 4, 10},
        {"odd write inside", 1, 3, S_OK, 3, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        YxP<IYxStmStrW> stm = NewStrW(HeapStrW(L"abc"));
        ASSERT_EQ(S_OK, stm->Seek(c.start, 0, nullptr));
        // Starts at 99 so that a written count of 0 cannot be mistaken for an untouched variable.
        ULONG n = 99;
        EXPECT_EQ(c.hr, stm->Write("\x01\x02\x03\x04", c.count, &n));
        EXPECT_EQ(c.written, n);
        EXPECT_EQ(c.size, stm->GetSize());
        EXPECT_EQ(c.start + c.written, stm->GetPos());
        // The size is in bytes and the index in units, so this is the terminator just after the
        // text.
        EXPECT_EQ(0, stm->GetStr()[c.size / 2]);
    }
}

TEST(StmStrW, SizeAndSeek_InBytes)
{
    YxP<IYxStmStrW> stm = NewStrW(HeapStrW(L"abc"));
    ULONGLONG np = 0;
    // From the end, the offset counts backwards: 6 - 1 = 5.
    EXPECT_EQ(S_OK, stm->Seek(1, 2, &np));
    EXPECT_EQ(5u, np);
    // An odd size is rounded down to whole units.
    EXPECT_EQ(S_OK, stm->SetSize(5));
    EXPECT_EQ(4u, stm->GetSize());
    // The position was 5, past the new end, and is pulled back to 4.
    EXPECT_EQ(4u, stm->GetPos());
    EXPECT_STREQ(L"ab", stm->GetStr());
    EXPECT_EQ(S_OK, stm->SetSize(0));
    // Size 0 leaves no string at all, not an empty one.
    EXPECT_EQ(nullptr, stm->GetStr());
}

TEST(StmStr, SetStr_FreesTheOldStringAndRewinds)
{
    char* first = HeapStrA("first");
    YxP<IYxStmStrA> a = NewStrA(first);
    ASSERT_EQ(5u, a->GetSize());
    a->Seek(2, 0, nullptr);
    ASSERT_TRUE(HeapHoldsBlock(BlockAllocation(first)));
    // The stream takes over the new string, frees the old one and goes back to the start; the
    // earlier seek to 2 makes that visible.
    EXPECT_EQ(S_OK, a->SetStr(HeapStrA("second")));
    EXPECT_FALSE(HeapHoldsBlock(BlockAllocation(first)));
    EXPECT_EQ(0u, a->GetPos());
    EXPECT_EQ("second", ReadStr(a, 20));
    EXPECT_EQ(S_OK, a->SetStr(nullptr));
    EXPECT_EQ(0u, a->GetSize());

    wchar_t* wfirst = HeapStrW(L"wide");
    YxP<IYxStmStrW> w = NewStrW(wfirst);
    EXPECT_EQ(8u, w->GetSize());
    EXPECT_EQ(S_OK, w->SetStr(HeapStrW(L"x")));
    EXPECT_FALSE(HeapHoldsBlock(BlockAllocation(wfirst)));
    EXPECT_EQ(2u, w->GetSize());
    // Detached, the string belongs to the caller: releasing the stream keeps it.
    wchar_t* mine = w->Detach();
    EXPECT_EQ(0u, w->GetSize());
    // The stream is released before the check, which shows that it kept no claim on the detached
    // string.
    w.Release();
    ASSERT_TRUE(HeapHoldsBlock(BlockAllocation(mine)));
    YxStrW owner;
    owner.Attach(mine);
    EXPECT_STREQ(L"x", owner.GetStr());
}

TEST(StmStr, Growth_ReadsAsZerosAndKeepsWipeFlag)
{
    YxStrA s("pw");
    ASSERT_EQ(S_OK, s.SetWipeOnFree(YX_WIPE_ON_FREE));
    YxP<IYxStmStrA> a = NewStrA(s.Detach());
    EXPECT_EQ(S_OK, a->SetSize(6));
    EXPECT_EQ(6u, a->GetSize());
    // Seven bytes: the six of the content and the terminator after them.
    EXPECT_EQ(0, memcmp(a->GetStr(), "pw\0\0\0\0", 7));
    EXPECT_EQ(YX_WIPE_ON_FREE, YxBsobIsWipeOnFree(a->GetStr()));

    YxP<IYxStmStrW> w = NewStrW();
    EXPECT_EQ(S_OK, w->SetSize(6));
    // Eight bytes: three zero units and the terminator.
    EXPECT_EQ(0, memcmp(w->GetStr(), L"\0\0\0", 8));
}

TEST(StmStr, SizesOfFourGigabytesOrMore_ChangeNothing)
{
    YxP<IYxStmStrA> a = NewStrA(HeapStrA("keep"));
    YxP<IYxStmStrW> w = NewStrW(HeapStrW(L"keep"));
    YxP<IStream> as, ws;
    ASSERT_EQ(S_OK, as.Query(a));
    ASSERT_EQ(S_OK, ws.Query(w));
    // The low half of 0x100000004 is 4. Cut to 32 bits, it would look like no change to the narrow
    // stream and would halve the wide one, so both streams are checked. 0x80000000 fits in 32 bits
    // and is refused for its size alone.
    for (uint64_t size : {0x100000000ull, 0x100000004ull, 0x80000000ull, ~0ull})
    {
        SCOPED_TRACE(size);
        ULARGE_INTEGER u;
        u.QuadPart = size;
        // The low half would otherwise cut the text to nothing or a few characters.
        EXPECT_EQ(YX_E_SIZE_LIMIT, as->SetSize(u));
        EXPECT_EQ(YX_E_SIZE_LIMIT, ws->SetSize(u));
        EXPECT_EQ(4u, a->GetSize());
        EXPECT_EQ(8u, w->GetSize());
    }
    EXPECT_STREQ("keep", a->GetStr());
    EXPECT_STREQ(L"keep", w->GetStr());
}

TEST(StmStr, Interfaces_AndClones)
{
    YxP<IYxStmStrA> a = NewStrA(HeapStrA("0123456789"));
    YxP<IYxStmBuf> buf;
    YxP<ILockBytes> lb;
    YxP<IYxStm> stm;
    EXPECT_EQ(S_OK, buf.Query(a));
    EXPECT_EQ(S_OK, lb.Query(a));
    ASSERT_EQ(S_OK, stm.Query(a));
    // Both interfaces share one address, so a pointer to the string stream also serves as its base
    // stream interface.
    EXPECT_EQ(static_cast<void*>(a.Get()), static_cast<void*>(stm.Get()));
    ExpectCloneReadsBeside(a, "0123456789");

    YxP<IYxStmStrW> w = NewStrW(HeapStrW(L"01234"));
    // The length of 10 is given explicitly because each second byte of this wide text is zero and
    // would end a plain string.
    ExpectCloneReadsBeside(w, std::string(reinterpret_cast<const char*>(L"01234"), 10));
}

}  // namespace
