/*
 * Checks the framework's low-level helpers against values worked out by hand: error codes, tick
 * and time arithmetic, heap and byte routines, string-piece lengths, GUID text, page and global
 * memory holders, a thread-local slot, GDI+ start-up and scope-exit results. Tests share no
 * mutable state, so they can run in any order. Within a test the steps do depend on each other,
 * because later calls work on the block, slot or count that earlier ones left. Ownership is
 * checked through pointer identity, reference counts and the state of freed memory.
 */
#include "FreedBlock.h"

#include "YxGenI/Base.h"
#include "YxGenI/Str.h"

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

namespace {

// ---------------------------------------------------------------------------
// Error codes, ticks and time-outs

TEST(HresFromWin32, MapsCodesAndKeepsHresults)
{
    // Zero stays S_OK, a plain code gets the 0x8007 prefix (5 becomes 0x80070005), and a value
    // that already has the failure bit passes through unchanged. ERROR_INVALID_STATE is 5023,
    // which is 0x139F.
    struct Case
    {
        DWORD code;
        HRESULT expected;
    } cases[] = {
        {0, S_OK},
        {5, static_cast<HRESULT>(0x80070005)},
        {0x80070005, static_cast<HRESULT>(0x80070005)},
        {0x00012345, static_cast<HRESULT>(0x80072345)},  // wider than 16 bits: low word only
        {ERROR_INVALID_STATE, static_cast<HRESULT>(0x8007139F)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, YxHresFromWin32(c.code)) << std::hex << c.code;
}

// The difference is taken modulo 2^32, so a start above now counts as a wrap and not as a negative
// time. The last row shows the limit: start 0 and now 0xFFFFFFFF is the longest span that can be
// told apart.
TEST(TickDiff, CountsAcrossWrap)
{
    struct Case
    {
        uint32_t now, start, elapsed;
    } cases[] = {
        {10, 3, 7},           {7, 7, 0},
        {5, 0xFFFFFFF0u, 21},  // ticks F0..FF are 16, then 0..5
        {0, 0xFFFFFFFFu, 1},  {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.elapsed, YxTickDiff(c.now, c.start)) << c.now << " - " << c.start;
}

TEST(TimeoutStep, StopsOnceRemainingIsUsedUp)
{
    // 50 is taken from 30, so the remainder must stop at 0 and not wrap to a huge value. The call
    // that uses up the time still returns true; only the next one, which starts at 0, returns
    // false.
    uint32_t remaining = 30;
    EXPECT_TRUE(YxTimeoutStep(&remaining, 50, false));
    EXPECT_EQ(0u, remaining);
    EXPECT_FALSE(YxTimeoutStep(&remaining, 50, false));

    // INFINITE is not counted down, otherwise an endless wait would slowly turn into a finite one.
    uint32_t forever = INFINITE;
    EXPECT_TRUE(YxTimeoutStep(&forever, 50, false));
    EXPECT_EQ(INFINITE, forever);
}

TEST(CurrentFileTime, UtcMatchesSystemClock)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t sys = YxMakeUInt64(now);
    const uint64_t utc = YxGetCurrentFileTime(YX_TZ_UTC);
    // FILETIME counts units of 100 ns, so one second is 10,000,000. The two clocks are read at
    // different moments, hence a tolerance instead of equality. The values are unsigned, so the
    // smaller is taken from the larger.
    const uint64_t tenSeconds = 10ull * 10000000ull;
    EXPECT_LT(utc > sys ? utc - sys : sys - utc, tenSeconds);
    // Through an explicit zone 3 hours east of UTC, without daylight time.
    TIME_ZONE_INFORMATION zone = {};
    // Bias is in minutes and UTC equals local time plus bias, so -180 puts local time three hours
    // ahead. The zone argument is an integer that can also carry a pointer to such a structure.
    zone.Bias = -180;
    const uint64_t east = YxGetCurrentFileTime(reinterpret_cast<INT_PTR>(&zone));
    const uint64_t threeHours = 3ull * 3600ull * 10000000ull;
    const uint64_t diff = east - utc;
    EXPECT_LT(diff > threeHours ? diff - threeHours : threeHours - diff, tenSeconds);
}

TEST(Comparisons, OrderUnsignedSignedAndFileTimes)
{
    // A signed comparison would read 0xFFFFFFFF as -1 and give the opposite answer.
    EXPECT_EQ(-1, YxCmpU32(1, 0xFFFFFFFFu));
    EXPECT_EQ(0, YxCmpU32(4, 4));
    // The 64-bit helpers take each number as low word, then high word: this compares 0x200000000
    // with 0x1FFFFFFFF.
    EXPECT_EQ(1, YxCmpU64(0, 2, 0xFFFFFFFFu, 1));  // high word decides
    EXPECT_EQ(-1, YxCmpU64(1, 0x80000000u, 0, 0x80000001u));
    EXPECT_EQ(-1, YxCmpI64(5, -1, 0, 0));          // negative below zero
    EXPECT_EQ(1, YxCmpI64(0xFFFFFFFFu, 0, 0, 0));  // low word unsigned
    // The initialiser order is low, then high, so a is 0x1FFFFFFFF and b is exactly one more.
    // Comparing the low words first would reverse the result.
    FILETIME a = {0xFFFFFFFFu, 1}, b = {0, 2};
    EXPECT_EQ(-1, YxCmpFileTime(&a, &b));
    EXPECT_EQ(1, YxCmpFileTime(&b, &a));
    EXPECT_EQ(0, YxCmpFileTime(&a, &a));
}

// ---------------------------------------------------------------------------
// Heap and bytes

TEST(MemRealloc, WipeMovesDataAndZeroesOldBlock)
{
    const uint32_t oldSize = 256;
    // A null block makes the call a plain allocation.
    uint8_t* block = static_cast<uint8_t*>(YxMemRealloc(oldSize, nullptr));
    ASSERT_NE(nullptr, block);
    for (uint32_t i = 0; i < oldSize; ++i)
        block[i] = static_cast<uint8_t>(0xA0 + (i & 0xF));

    // Shrinking in place would leave 248 bytes of old data in the heap. With the wipe flag the
    // call has to copy to a new block and clear the old one, and for that it needs the old size
    // from the caller.
    uint8_t* moved = static_cast<uint8_t*>(YxMemRealloc(8, block, true, oldSize));
    // The old block is inspected at once, before another allocation can reuse it. The first 32
    // bytes are left out because the heap may keep its own data at the start of a freed block; the
    // other 224 must read zero. The fill pattern 0xA0 to 0xAF has no zero byte, so unwiped data
    // would be counted.
    const size_t kept = CountNonZeroInFreedBlock(block, 32, oldSize - 32);

    ASSERT_NE(nullptr, moved);
    EXPECT_NE(block, moved);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0xA0 + i, moved[i]);
    EXPECT_EQ(0u, kept) << "bytes of the old block kept their data";
    YxMemFree(moved, true);
}

TEST(MemRealloc, SizeZeroFreesAndNullAllocates)
{
    void* p = YxMemRealloc(32, nullptr);
    ASSERT_NE(nullptr, p);
    // HeapSize on the process heap also shows that the block came from that heap.
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, p), 32u);
    // Size 0 frees the block and returns null, so p must not be used or freed after this.
    EXPECT_EQ(nullptr, YxMemRealloc(0, p));
    YxMemFree(nullptr, true);  // no-op

    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, YxCheckAlloc(static_cast<void*>(nullptr), &hr));
    EXPECT_EQ(E_OUTOFMEMORY, hr);
    int x = 0;
    // The result is written on success too: the E_OUTOFMEMORY left by the previous call is
    // replaced by S_OK.
    EXPECT_EQ(&x, YxCheckAlloc(&x, &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST(MemSwap, ExchangesEveryLength)
{
    // The lengths lie on both sides of 8-byte steps: nothing, less than one, exactly one, one and
    // a byte, two and a byte, and the full buffer.
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 17u, 64u})
    {
        uint8_t a[64], b[64];
        for (size_t i = 0; i < 64; ++i)
        {
            // At each index below 64 the two values differ, as i equals 200 - i only at 100. A
            // byte that was not swapped, or was swapped past n, therefore shows up.
            a[i] = static_cast<uint8_t>(i);
            b[i] = static_cast<uint8_t>(200 - i);
        }
        YxMemSwap(a, b, n);
        for (size_t i = 0; i < 64; ++i)
        {
            EXPECT_EQ(i < n ? 200 - i : i, a[i]) << "n=" << n << " i=" << i;
            EXPECT_EQ(i < n ? i : 200 - i, b[i]) << "n=" << n << " i=" << i;
        }
    }
    uint8_t same[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    YxMemSwap(same, same, sizeof(same));  // must not zero the range
    EXPECT_EQ(9, same[8]);
}

TEST(MemXorCyclic, ContinuesKeyAtStreamPosition)
{
    const uint8_t keyBytes[3] = {0x01, 0x02, 0x04};
    YX_MEM key = {const_cast<uint8_t*>(keyBytes), 3};
    // Zero data makes the output equal to the key bytes used. Position 4 with a 3-byte key starts
    // at index 4 mod 3 = 1, and after five bytes the next index is 9 mod 3 = 0, which is the
    // return value.
    uint8_t data[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(0u, YxMemXorCyclic(data, 5, &key, 4));  // key indexes 1 2 0 1 2, next 0
    const uint8_t expected[5] = {0x02, 0x04, 0x01, 0x02, 0x04};
    EXPECT_EQ(0, memcmp(expected, data, 5));
    // A second XOR from the same position restores the data; another position would not.
    YxMemXorCyclic(data, 5, &key, 4);
    EXPECT_EQ(0, memcmp("\0\0\0\0\0", data, 5));

    YX_MEM empty = {nullptr, 0};
    EXPECT_EQ(0u, YxMemXorCyclic(data, 5, &empty, 7));  // no key: no division, no change
    EXPECT_EQ(0, data[0]);
}

TEST(MemCmp, SizedComparesLengthsFirst)
{
    // The two-byte text ranks lower although 'z' is above 'a', because contents are compared only
    // when the lengths match.
    EXPECT_EQ(-1, YxMemCmpSized("zz", 2, "aaa", 3));
    EXPECT_EQ(1, YxMemCmpSized("abd", 3, "abc", 3));
    EXPECT_EQ(0, YxMemCmpSized("abc", 3, "abc", 3));
    // The string is 2 bytes long, so a count of 1000 would run past its end if the pointers were
    // not compared first.
    const char* p = "x";
    EXPECT_EQ(0, YxMemCmp(p, p, 1000));  // same address: no read at all
}

TEST(RunWiper, NullZeroAndCustom)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    // Without a wiper the call returns 1 and leaves the bytes alone. The zero wiper returns 0, and
    // a custom wiper's own result is passed on: 4 + 3 = 7.
    EXPECT_EQ(1, YxRunWiper(nullptr, bytes, 4));
    EXPECT_EQ(4, bytes[3]);
    EXPECT_EQ(0, YxRunWiper(YX_WIPER_ZERO, bytes, 4));
    EXPECT_EQ(0, bytes[0] | bytes[3]);
    EXPECT_EQ(7, YxRunWiper([](void*, uint32_t n) { return static_cast<int>(n) + 3; }, bytes, 4));
}

// ---------------------------------------------------------------------------
// String-piece length word

TEST(StrPieceSkip, MeasuresClampsAndKeepsFlag)
{
    // The top bit of the length word marks a zero-terminated piece and the lower bits hold the
    // count. All ones is a special value that stays whole even when the flag is passed as false;
    // any other length gets the flag set or cleared.
    EXPECT_EQ(0xFFFFFFFFu, YxStrPieceMakeLen(0xFFFFFFFFu, false));
    EXPECT_EQ(0x80000005u, YxStrPieceMakeLen(5, true));
    EXPECT_EQ(5u, YxStrPieceMakeLen(0x80000005u, false));

    // An unknown length is measured first: 6 characters, less 2 skipped, leaves 4. The flag is set
    // because measuring found the terminator. The last argument is the character size, so the
    // pointer moves 4 bytes.
    YX_STR_PIECE_RAW wide = {L"abcdef", YX_STRPIECE_LEN_UNKNOWN};
    EXPECT_TRUE(YxStrPieceSkip(&wide, 2, 2));
    EXPECT_STREQ(L"cdef", static_cast<const wchar_t*>(wide.text));
    EXPECT_EQ(YX_STRPIECE_ZT | 4u, wide.len);

    const char* text = "abcdef";
    YX_STR_PIECE_RAW part = {text, 3};  // "abc", no terminator after it
    // A skip of 10 is cut to the 3 characters present, so the pointer stops at the end of the
    // piece. The flag stays clear, since 'd' follows and not a terminator.
    YxStrPieceSkip(&part, 10, 1);
    EXPECT_EQ(text + 3, part.text);
    EXPECT_EQ(0u, part.len);

    YX_STR_PIECE_RAW none = {nullptr, YX_STRPIECE_LEN_UNKNOWN};
    // Null text counts as an empty terminated piece, and the pointer is not advanced, so it stays
    // null.
    YxStrPieceSkip(&none, 3, 1);
    EXPECT_EQ(nullptr, none.text);
    EXPECT_EQ(YX_STRPIECE_ZT, none.len);
}

// ---------------------------------------------------------------------------
// GUID text

const GUID kGuid = {0x2A7742C5, 0xA771, 0x4642, {0x99, 0x98, 0x93, 0x68, 0x72, 0x6A, 0x65, 0xBB}};

TEST(GuidText, ParsesWithAndWithoutBracesAndDashes)
{
    const wchar_t* forms[] = {
        L"{2A7742C5-A771-4642-9998-9368726A65BB}", L"2a7742c5-a771-4642-9998-9368726a65bb",
        L"2A7742C5A771464299989368726A65BB",       L"{2A7742C5A771464299989368726A65BB}",
        L"2A7742C5-A771-4642-99-98-9368726A65BB",  // dash after the second byte of the last field
    };
    for (const wchar_t* text : forms)
    {
        // A fresh zeroed GUID in each round keeps a parse that wrote nothing from passing on the
        // previous result.
        GUID g = {};
        EXPECT_TRUE(YxGuidFromStrW(&g, text)) << text;
        // Despite its name, YxIsEqualGuid returns 0 for equal GUIDs, in the manner of memcmp.
        EXPECT_EQ(0, YxIsEqualGuid(kGuid, g)) << text;
    }
    GUID a = {};
    EXPECT_TRUE(YxGuidFromStrA(&a, "{2A7742C5-A771-4642-9998-9368726A65BB}"));
    EXPECT_EQ(0, YxIsEqualGuid(kGuid, a));
}

TEST(GuidText, RejectsShortNullAndNonHexText)
{
    // Starting from a known value lets the last line prove that none of the four failures wrote to
    // the output.
    GUID g = kGuid;
    EXPECT_FALSE(YxGuidFromStrW(&g, L"2A7742C5A771464299989368726A65B"));  // 31 characters
    EXPECT_FALSE(YxGuidFromStrW(&g, nullptr));
    // This text has 36 characters but only 30 hex digits, so a check of the length alone would let
    // it through.
    EXPECT_FALSE(YxGuidFromStrW(&g, L"{2A7742C5-A771-4642-9998-9368726A65}"));  // runs out
    // The bad digit is in the last byte, after 15 good ones, so the output may be written only
    // once the whole text has been parsed.
    EXPECT_FALSE(YxGuidFromStrA(&g, "2A7742C5-A771-4642-9998-9368726A65XB"));
    EXPECT_EQ(0, YxIsEqualGuid(kGuid, g));  // untouched on failure
}

TEST(GuidText, FormatsFourVariants)
{
    struct Case
    {
        uint32_t flags;
        const wchar_t* text;
    } cases[] = {
        {YX_GUIDSTR_BRACES | YX_GUIDSTR_DASHES, L"{2A7742C5-A771-4642-9998-9368726A65BB}"},
        {YX_GUIDSTR_DASHES, L"2A7742C5-A771-4642-9998-9368726A65BB"},
        {YX_GUIDSTR_BRACES, L"{2A7742C5A771464299989368726A65BB}"},
        {0, L"2A7742C5A771464299989368726A65BB"},
    };
    for (const Case& c : cases)
    {
        wchar_t buf[YX_GUIDSTR_MAX];
        // The return value is the length without the terminator: 32 digits, plus 4 with dashes,
        // plus 2 with braces.
        EXPECT_EQ(wcslen(c.text), YxGuidFormatW(&kGuid, c.flags, buf));
        EXPECT_STREQ(c.text, buf);
        YxStrW s = YxGuidToStrW(&kGuid, c.flags);
        EXPECT_STREQ(c.text, s.GetStr());
    }
    EXPECT_EQ(nullptr, YxGuidToStrW(nullptr, 3).GetStr());
    GUID other = kGuid;
    // Changing one bit of the last byte shows that the comparison covers the full 16 bytes.
    other.Data4[7] ^= 1;
    EXPECT_NE(0, YxIsEqualGuid(kGuid, other));
}

// ---------------------------------------------------------------------------
// Page blob

TEST(Blob, ResizeAlwaysMovesAndKeepsLeadingBytes)
{
    YxBlob blob;
    ASSERT_EQ(S_OK, blob.SetData("abcdef", 6, 0, false));
    // The pointer is valid only until the next Resize or SetData, so callers have to fetch it
    // again afterwards.
    void* before = blob.GetData();
    ASSERT_EQ(S_OK, blob.Resize(6, false));  // same size: still a new block
    EXPECT_NE(before, blob.GetData());
    EXPECT_EQ(0, memcmp("abcdef", blob.GetData(), 6));

    ASSERT_EQ(S_OK, blob.Resize(3, true));
    EXPECT_EQ(3u, blob.GetSize());
    EXPECT_EQ(0, memcmp("abc", blob.GetData(), 3));

    ASSERT_EQ(S_OK, blob.SetData("xy", 2, YX_DATA_APPEND, false));
    EXPECT_EQ(0, memcmp("abcxy", blob.GetData(), 5));
    ASSERT_EQ(S_OK, blob.SetData("q", 1, 0x10, false));  // anything but append replaces
    EXPECT_EQ(1u, blob.GetSize());

    ASSERT_EQ(S_OK, blob.Resize(0, true));
    EXPECT_EQ(nullptr, blob.GetData());
    EXPECT_EQ(0u, blob.GetSize());
}

TEST(Blob, DetachMoveAndAssignHandOverOwnership)
{
    YxBlob a, b, c;
    ASSERT_EQ(S_OK, a.SetData("1234", 4, 0, false));
    void* data = a.GetData();
    // MoveFrom hands over the block itself and leaves the source empty, while AssignFrom below
    // makes a separate copy.
    b.MoveFrom(a);
    EXPECT_EQ(nullptr, a.GetData());
    EXPECT_EQ(data, b.GetData());
    ASSERT_EQ(S_OK, c.AssignFrom(b));
    EXPECT_NE(b.GetData(), c.GetData());
    EXPECT_EQ(0, memcmp("1234", c.GetData(), 4));
    // Replacing with bytes from the blob's own block must not read freed pages.
    ASSERT_EQ(S_OK, c.SetData(static_cast<char*>(c.GetData()) + 1, 3, 0, false));
    EXPECT_EQ(0, memcmp("234", c.GetData(), 3));

    // Appending bytes from the blob's own block: the old pages are released
    // by the move to the new block, so the source must be read before that.
    ASSERT_EQ(S_OK, c.SetData(c.GetData(), 3, YX_DATA_APPEND, false));
    ASSERT_EQ(6u, c.GetSize());
    EXPECT_EQ(0, memcmp("234234", c.GetData(), 6));

    YxBlob out;
    // Detach returns the pointer and also makes out the holder of the block, so the returned
    // pointer must not be freed separately.
    EXPECT_EQ(data, b.Detach(&out));
    EXPECT_EQ(nullptr, b.GetData());
    EXPECT_EQ(4u, out.GetSize());

    // A holder that receives a block gives up the pages it held.
    void* held = out.GetData();
    // The new block of c is allocated while the one in held is still in use, so the two addresses
    // cannot be the same.
    ASSERT_EQ(S_OK, c.SetData("xy", 2, 0, false));
    void* given = c.GetData();
    EXPECT_EQ(given, c.Detach(&out));
    EXPECT_EQ(2u, out.GetSize());
    MEMORY_BASIC_INFORMATION info = {};
    // VirtualQuery reports the state of an address without reading it, so it can be asked about
    // released pages.
    ASSERT_NE(0u, VirtualQuery(held, &info, sizeof(info)));
    EXPECT_EQ((DWORD)MEM_FREE, info.State);
}

// ---------------------------------------------------------------------------
// Global memory

TEST(GlobalMemBuf, ResizeKeepsBytesAndFreesAtZero)
{
    YxGlobalMem mem;
    // S_FALSE means there was nothing to free.
    EXPECT_EQ(S_FALSE, mem.Free());
    {
        // The inner scope ends the buffer's life while mem lives on, to show that the buffer only
        // works on a block that mem owns.
        YxGlobalMemBuf buf(&mem, GMEM_MOVEABLE);
        ASSERT_EQ(S_OK, buf.SetSize(4));
        memcpy(buf.GetData(), "abcd", 4);
        EXPECT_EQ(4u, buf.GetSize());
        // An unchanged size returns S_FALSE, unlike YxBlob, which moves even then.
        EXPECT_EQ(S_FALSE, buf.Resize(4));
        ASSERT_EQ(S_OK, buf.Resize(8));
        EXPECT_EQ(0, memcmp("abcd", buf.GetData(), 4));
        EXPECT_EQ(S_OK, buf.SetFlags(1));
        ASSERT_EQ(S_OK, buf.Resize(2));
        EXPECT_EQ(0, memcmp("ab", buf.GetData(), 2));
        void* q = nullptr;
        // The buffer has the IUnknown methods but answers no query, not even for IUnknown itself.
        EXPECT_EQ(E_NOTIMPL, buf.QueryInterface(IID_IUnknown, &q));
    }
    // The block stays with the YxGlobalMem, unlocked.
    ASSERT_NE(nullptr, mem.Get());
    YxGlobalLock lock(mem.Get());
    ASSERT_EQ(S_OK, lock.Lock());
    EXPECT_EQ(S_FALSE, lock.Lock());
    EXPECT_EQ(0, memcmp("ab", lock.GetData(), 2));
    // Global memory may be rounded up, so the size has only a lower bound.
    EXPECT_GE(lock.GetSize(), 2u);
    // The lock is given back before the block is freed through the second buffer.
    lock.Unlock();

    YxGlobalMemBuf again(&mem, GMEM_MOVEABLE);
    // Freeing through the buffer also clears the handle in mem, so mem does not free it a second
    // time.
    EXPECT_EQ(S_OK, again.Resize(0));
    EXPECT_EQ(nullptr, mem.Get());
}

// ---------------------------------------------------------------------------
// Thread-local slot

class Counted : public IUnknown
{
public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Release does not delete, because the tests keep these objects on the stack. The count starts
    // at 1 for the creator, so any value above 1 is a reference held by the code under test.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};

TEST(TlsSlot, HoldsValuesAndOneReferenceToObjects)
{
    YxTlsSlot slot;
    EXPECT_FALSE(slot.IsAllocated());
    HRESULT hr = S_OK;
    // An empty slot and an unallocated one both give null; only hr tells them apart.
    EXPECT_EQ(nullptr, slot.GetValue(&hr));
    EXPECT_TRUE(FAILED(hr));
    ASSERT_EQ(S_OK, slot.Alloc());
    EXPECT_EQ(S_FALSE, slot.Alloc());

    EXPECT_EQ(nullptr, slot.GetValue(&hr));
    EXPECT_EQ(S_OK, hr);  // a null value is not a failure
    int x = 0;
    ASSERT_EQ(S_OK, slot.SetValue(&x));
    EXPECT_EQ(&x, slot.GetValue(&hr));
    // The int pointer is taken out before objects go in: SetObj gives up a reference on the object
    // it replaces, and an int has none.
    slot.SetValue(nullptr);

    Counted a, b;
    ASSERT_EQ(S_OK, slot.SetObj(&a));
    EXPECT_EQ(2u, a.refs);
    ASSERT_EQ(S_OK, slot.SetObj(&a));  // same object again: still one reference
    EXPECT_EQ(2u, a.refs);
    IUnknown* got = slot.GetObj();
    EXPECT_EQ(&a, got);
    // The three references are the creator's, the slot's and the one GetObj adds for its caller,
    // who must release it.
    EXPECT_EQ(3u, a.refs);
    got->Release();
    ASSERT_EQ(S_OK, slot.SetObj(&b));
    EXPECT_EQ(1u, a.refs);
    EXPECT_EQ(2u, b.refs);
    // Storing null releases b, so no reference is left in the slot when it is freed.
    slot.SetObj(nullptr);
    EXPECT_EQ(1u, b.refs);
    slot.Free();
    EXPECT_FALSE(slot.IsAllocated());
}

// ---------------------------------------------------------------------------
// GDI+ token and small helpers

TEST(Gdiplus, StartsOnceAndShutsDown)
{
    YxGdiplus gdip;
    Gdiplus::GdiplusStartupInput input;
    EXPECT_EQ(S_OK, gdip.Startup(&input, nullptr));
    EXPECT_TRUE(gdip.IsStarted());
    // The second start returns S_FALSE and adds no further start to undo, so one Shutdown ends it.
    EXPECT_EQ(S_FALSE, gdip.Startup(&input, nullptr));
    gdip.Shutdown();
    EXPECT_FALSE(gdip.IsStarted());
}

TEST(HresOut, WritesResultAtScopeExit)
{
    HRESULT result = E_FAIL;
    {
        YxHresOut out(&result);
        // The value is held in the helper and copied to the target only by its destructor, so
        // result keeps E_FAIL until the scope closes.
        out.hr = S_FALSE;
        EXPECT_EQ(E_FAIL, result);
    }
    EXPECT_EQ(S_FALSE, result);
    {
        YxHresOut none(nullptr, E_FAIL);
    }  // no target: nothing written

    Counted c;
    EXPECT_EQ(&c, YxAddRef(&c));
    EXPECT_EQ(2u, c.refs);
    // Null is passed through without a call, so callers need no check of their own.
    EXPECT_EQ(nullptr, YxAddRef(static_cast<Counted*>(nullptr)));
}

}  // namespace
