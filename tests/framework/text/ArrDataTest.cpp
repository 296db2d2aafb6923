// Growable arrays: growth by granularity, insertion and removal at the bounds,
// moves, copies, sorted search and FindByKey, sort, saved forms and wiping.
#include "YxGenI/ArrData.h"
#include "YxGenI/Transfer.h"

#include "FreedBlock.h"
#include "StrTestStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds from the stored length instead of stopping at a terminator, so a wrong length fails a
// comparison just as wrong text does.
std::string Text(const YxStrA& s) { return std::string(YxStrOrEmptyA(s.GetStr()), s.GetLength()); }

// A DWORD descriptor that records every reallocation (slot 15), saves an
// element as its 4 bytes and refuses to copy the value 13.
struct Reallocs
{
    // Requested block sizes in bytes, in call order; a 0 is a request to free the block.
    std::vector<UINT> sizes;
};
// Shared by all arrays that use TestInfo, so a test that reads the sizes clears them first.
Reallocs g_reallocs;

// The 5 is the granularity in elements: the first block is 4 + 5 * 4 = 24 bytes.
class TestInfo : public YxArrDataInfoT<TestInfo, DWORD, const DWORD*, 5, 0>
{
public:
    void* Realloc(void** holder, void* block, UINT size) const override
    {
        // Recorded before the base class acts, so a request that fails would show up as well.
        g_reallocs.sizes.push_back(size);
        return YxArrDataInfo::Realloc(holder, block, size);
    }
    int CompareKey(UINT_PTR, void*, UINT, const DWORD* item, const DWORD* key, UINT) const override
    {
        // Compared, not subtracted: the DWORD difference 0x80000001 - 0 would turn negative as an
        // int, although the first value is the larger one.
        return *item < *key ? -1 : *item > *key ? 1 : 0;
    }
    HRESULT CopyItem(UINT_PTR, void*, UINT, DWORD* dst, UINT, const DWORD* src, UINT op) const override
    {
        // Elements accept only YX_ARROP_SET. An appending CopyFrom must therefore still hand its
        // elements YX_ARROP_SET, or ReplaceAppendAndRefusedOperations would get E_UNEXPECTED.
        if (op != YX_ARROP_SET)
            return E_UNEXPECTED;
        // Returns before the assignment, so a refused element leaves its destination as it was.
        if (*src == 13)
            return E_ACCESSDENIED;
        *dst = *src;
        return S_OK;
    }
    HRESULT SaveItem(UINT_PTR, void*, UINT, const DWORD* item, IYxSeqStm* stm) const override
    {
        return YxStmWriteExact(stm, item, sizeof(*item));
    }
    HRESULT LoadItem(UINT_PTR, void*, UINT, DWORD* item, IYxSeqStm* stm) const override
    {
        return YxStmReadExact(stm, item, sizeof(*item));
    }
};

typedef YxArrDataT<DWORD, TestInfo> TestArr;
typedef YxArrDataT<YxStrA, YxArrStrInfoA> StrArr;

// For an array without a block both pointers are null, which gives an empty vector.
std::vector<DWORD> Values(const TestArr& a) { return std::vector<DWORD>(a.GetData(), a.GetData() + a.GetCount()); }

// Sets the whole content, whatever the array held before: SetCount grows or shrinks to the exact
// number and each element is then overwritten.
void Fill(TestArr& a, std::vector<DWORD> values)
{
    // SUCCEEDED and not S_OK, because SetCount answers S_FALSE when the count already fits, as
    // when a test refills two elements with two others. A failed ASSERT here leaves only Fill, not
    // the calling test.
    ASSERT_TRUE(SUCCEEDED(a.SetCount((UINT)values.size())));
    for (UINT i = 0; i < values.size(); i++)
        a[i] = values[i];
}

TEST(ArrGrowth, BlockGrowsInStepsOfTheGranularity)
{
    g_reallocs.sizes.clear();
    {
        // The inner scope ends the array's life before the last check, which looks for the
        // destructor's own request.
        TestArr a;
        for (DWORD i = 1; i <= 11; i++)
            *a.Add() = i;
        // header 4 bytes, then 5, 10 and 15 DWORDs
        EXPECT_EQ((std::vector<UINT>{24, 44, 64}), g_reallocs.sizes);
        // Requests come at elements 1, 6 and 11; the eight appends between them use spare slots
        // and record nothing.
        EXPECT_EQ(11u, a.GetCount());
    }
    EXPECT_EQ(0u, g_reallocs.sizes.back()) << "the destructor frees the block";
}

// The size limit allows n + n / 8 = 112,500 elements and the header, 450,004 bytes in all.
// Together with the limit on the number of requests it pins growth in proportion to the count:
// fixed small steps break the first limit, doubling could break the second.
TEST(ArrGrowth, LongRunOfAppends_ReallocatesAFewTimesPerDoublingNotEveryStep)
{
    const DWORD n = 100000;
    g_reallocs.sizes.clear();
    TestArr a;
    for (DWORD i = 0; i < n; i++)
        *a.Add() = i;
    // Steps of 5 would reallocate 20,000 times and copy the block each time.
    EXPECT_LT(g_reallocs.sizes.size(), 120u);
    // At most an eighth of the block stays unused.
    EXPECT_LE(g_reallocs.sizes.back(), 4u + (n + n / 8) * sizeof(DWORD));
    // Samples the indexes 0, 9973 and so on up to 99730; the last element is not among them and
    // gets its own check.
    for (DWORD i = 0; i < n; i += 9973)
        EXPECT_EQ(i, a[i]);
    EXPECT_EQ(n - 1, a[n - 1]);

    // The capacity follows the count down again: 11 elements take 15 slots,
    // as on the way up.
    while (a.GetCount() > 11)
        ASSERT_EQ(S_OK, a.RemoveAt(a.GetCount() - 1));
    // 4 + 15 * 4 bytes. The last request was the one that came down to 15 slots; going from 15 to
    // 11 elements stays within that step.
    EXPECT_EQ(64u, g_reallocs.sizes.back());
    EXPECT_EQ(10u, a[10]);
}

TEST(ArrGrowth, DefaultDescriptorSharesOneAllocationPerStep)
{
    YxArrDataT<DWORD> a;
    BYTE* first = nullptr;
    for (DWORD i = 0; i < 5; i++)
    {
        *a.Add() = i;
        // The block begins one header before the first element. That holds for DWORD because the
        // 4-byte header already is a multiple of the element size.
        BYTE* block = reinterpret_cast<BYTE*>(a.GetData()) - sizeof(YxArrDataHdr);
        if (!first)
            first = block;
        EXPECT_EQ(first, block);
        // HeapSize gives the size that was asked for, so this also shows that the block comes from
        // the process heap and has exactly five slots.
        EXPECT_EQ(24u, HeapSize(GetProcessHeap(), 0, block));
    }
    *a.Add() = 5;
    // The sixth element opens the second step: 4 + 10 * 4 bytes.
    EXPECT_EQ(44u, HeapSize(GetProcessHeap(), 0, reinterpret_cast<BYTE*>(a.GetData()) - sizeof(YxArrDataHdr)));
}

TEST(ArrGrowth, WindowHandleListsGrowByAHundred)
{
    // One append is enough, since the first allocation already takes the full step of 100 slots.
    // Both the expected size and the offset count on a header of 4 bytes, which fits handles of 4
    // bytes.
    YxArrDataT<HWND> a;
    *a.Add() = HWND_DESKTOP;
    EXPECT_EQ(4u + 100 * sizeof(HWND), HeapSize(GetProcessHeap(), 0, reinterpret_cast<BYTE*>(a.GetData()) - 4));
}

TEST(ArrGrowth, ElementsStartAtTheHeaderRoundedToTheElementSize)
{
    YxArrDataT<double> d;
    ASSERT_EQ(S_OK, d.SetCount(1));
    BYTE* data = reinterpret_cast<BYTE*>(d.GetData());
    // The header takes 8 bytes instead of 4 and five doubles take 40, so the block has 48. Without
    // the rounding the first double would start at offset 4 and be misaligned.
    EXPECT_EQ(8u, HeapSize(GetProcessHeap(), 0, data - 8) - 5 * sizeof(double));
    EXPECT_EQ(0u, reinterpret_cast<UINT_PTR>(data) % 8);
}

TEST(ArrCount, SetCountToZeroFreesTheBlock)
{
    YxArrDataT<DWORD> a;
    // S_FALSE means that the count was already right and nothing changed; S_OK means that it was
    // changed.
    EXPECT_EQ(S_FALSE, a.SetCount(0));
    ASSERT_EQ(S_OK, a.SetCount(3));
    EXPECT_NE(nullptr, a.GetData());
    EXPECT_EQ(S_FALSE, a.SetCount(3));
    EXPECT_EQ(S_OK, a.SetCount(0));
    EXPECT_EQ(nullptr, a.GetData());
    EXPECT_EQ(0u, a.GetCount());
}

TEST(ArrCount, HugeCountFailsAndLeavesTheArray)
{
    TestArr a;
    Fill(a, {1, 2});
    // 0x40000000 elements of 4 bytes are 2^32 bytes, which wraps to 0 in a 32-bit size. The count
    // has to be refused before that product is used, or a tiny block would pass for a huge array.
    EXPECT_EQ(E_OUTOFMEMORY, a.SetCount(0x40000000));
    EXPECT_EQ((std::vector<DWORD>{1, 2}), Values(a));
}

TEST(ArrBounds, InsertRemoveGetAndSwapAtTheBounds)
{
    TestArr a;
    Fill(a, {10, 20, 30});
    HRESULT hr = S_OK;

    // With three elements, 3 is the highest index for an insertion; 4 would leave a gap.
    EXPECT_EQ(nullptr, a.InsertAt(4, &hr));
    EXPECT_EQ(YX_E_INDEX_RANGE, hr);
    EXPECT_EQ((std::vector<DWORD>{10, 20, 30}), Values(a));

    DWORD* p = a.InsertAt(3, &hr);  // at the count: appends
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(S_OK, hr);
    *p = 40;
    *a.InsertAt(0) = 5;
    *a.InsertAt(2) = 15;
    // Each index refers to the array as it stands by then: once 5 is at the front, index 2 is the
    // place between 10 and 20, where 15 belongs.
    EXPECT_EQ((std::vector<DWORD>{5, 10, 15, 20, 30, 40}), Values(a));

    // Removal needs an existing element, so the count itself is out of range here, unlike for
    // InsertAt.
    EXPECT_EQ(YX_E_INDEX_RANGE, a.RemoveAt(6));
    EXPECT_EQ(S_OK, a.RemoveAt(5));
    EXPECT_EQ(S_OK, a.RemoveAt(0));
    EXPECT_EQ((std::vector<DWORD>{10, 15, 20, 30}), Values(a));

    EXPECT_EQ(nullptr, a.GetAt(4, &hr));
    EXPECT_EQ(YX_E_INDEX_RANGE, hr);
    EXPECT_EQ(nullptr, a.GetAt(4));  // hr may be null
    ASSERT_NE(nullptr, a.GetItem(3, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(30u, *a.GetItem(3));

    // The bad index is tried in both positions, since checking only one of them would let the
    // other reach past the end.
    EXPECT_EQ(YX_E_INDEX_RANGE, a.Swap(0, 4));
    EXPECT_EQ(YX_E_INDEX_RANGE, a.Swap(4, 0));
    EXPECT_EQ(S_OK, a.Swap(0, 3));
    EXPECT_EQ((std::vector<DWORD>{30, 15, 20, 10}), Values(a));

    TestArr empty;
    EXPECT_EQ(YX_E_INDEX_RANGE, empty.RemoveAt(0));
    // In an empty array index 0 is the only place to insert.
    EXPECT_EQ(nullptr, empty.InsertAt(1, &hr));
    EXPECT_EQ(YX_E_INDEX_RANGE, hr);
}

TEST(ArrMove, AddMoveHandsTheContentOverAndLeavesADefault)
{
    YxArrDataT<YxStrW> a;
    YxStrW s(L"moved");
    ASSERT_EQ(S_OK, a.AddMove(s));
    // A null buffer tells a real move from a copy, which would have left the text with the caller.
    EXPECT_EQ(nullptr, s.GetBuffer()) << "the caller's variable holds a new empty string";
    ASSERT_EQ(1u, a.GetCount());
    EXPECT_STREQ(L"moved", a.GetItem(0)->GetStr());

    YxStrW first(L"first");
    ASSERT_EQ(S_OK, a.InsertMoveAt(first, 0));
    EXPECT_STREQ(L"first", a[0].GetStr());
    EXPECT_STREQ(L"moved", a[1].GetStr());
    YxStrW bad(L"kept");
    // The index has to be checked before the content is taken; otherwise a refused insertion would
    // lose the caller's string.
    EXPECT_EQ(YX_E_INDEX_RANGE, a.InsertMoveAt(bad, 5));
    EXPECT_STREQ(L"kept", bad.GetStr());
}

TEST(ArrCopy, ReplaceAppendAndRefusedOperations)
{
    TestArr src, dst;
    Fill(src, {1, 2});
    Fill(dst, {7, 8, 9});

    EXPECT_EQ(S_OK, dst.CopyFrom(src, 0x30));  // only exactly 0x20 appends
    EXPECT_EQ((std::vector<DWORD>{1, 2}), Values(dst));
    EXPECT_EQ(S_OK, dst.CopyFrom(src, YX_ARROP_APPEND));
    EXPECT_EQ((std::vector<DWORD>{1, 2, 1, 2}), Values(dst));
    EXPECT_EQ(S_OK, dst.CopyFrom(src, 0));
    EXPECT_EQ((std::vector<DWORD>{1, 2}), Values(dst));
    // A refused operation must not touch the destination; the last check of the test covers this
    // call and the next one together.
    EXPECT_EQ(YX_E_UNSUPPORTED, dst.CopyFrom(src, 0x40));
    // Copying an array onto itself is recognised and skipped. A replacement that emptied its
    // destination first would destroy its own source.
    EXPECT_EQ(S_FALSE, dst.CopyFrom(dst));
    EXPECT_EQ((std::vector<DWORD>{1, 2}), Values(dst));
}

TEST(ArrCopy, FailingElementDoesNotStopTheCopy)
{
    TestArr src, dst;
    Fill(src, {1, 13, 3});
    // The error is reported although the loop goes on, so a caller can get a failure and a
    // destination with the full count. dst[1] is not checked, because CopyItem gave up before
    // writing it.
    EXPECT_EQ(E_ACCESSDENIED, dst.CopyFrom(src));
    ASSERT_EQ(3u, dst.GetCount());
    EXPECT_EQ(1u, dst[0]);
    EXPECT_EQ(3u, dst[2]) << "the element after the failing one is still copied";
}

TEST(ArrCopy, StringElementsCopyTextAndWipeFlag)
{
    // Both destination strings start with the wipe flag on, while only the first source string has
    // it. The copy must therefore set the flag on one element and clear it on the other; a copy of
    // the text alone would leave dst[1] wiping.
    StrArr src, dst;
    ASSERT_EQ(S_OK, src.Add()->Assign("secret"));
    ASSERT_EQ(S_OK, src[0].SetWipeOnFree(YX_WIPE_ON_FREE));
    ASSERT_EQ(S_OK, src.Add()->Assign("plain"));
    ASSERT_EQ(S_OK, dst.Add()->Assign("x"));
    ASSERT_EQ(S_OK, dst[0].SetWipeOnFree(YX_WIPE_ON_FREE));
    ASSERT_EQ(S_OK, dst.Add()->Assign("y"));
    ASSERT_EQ(S_OK, dst[1].SetWipeOnFree(YX_WIPE_ON_FREE));

    EXPECT_EQ(S_OK, dst.CopyFrom(src));
    EXPECT_EQ("secret", Text(dst[0]));
    EXPECT_EQ(YX_WIPE_ON_FREE, dst[0].IsWipeOnFree());
    EXPECT_EQ("plain", Text(dst[1]));
    EXPECT_EQ(0u, dst[1].IsWipeOnFree());
}

TEST(ArrCompare, CountsFirstThenElements)
{
    TestArr a, b;
    Fill(a, {5, 6});
    Fill(b, {1, 2, 3});
    // The shorter array is the smaller one although its first element, 5, is greater than 1:
    // elements count only when the lengths are equal.
    EXPECT_EQ(-1, a.Compare(b));
    EXPECT_EQ(1, b.Compare(a));
    Fill(b, {5, 7});
    // Only the sign is checked here, as the value comes from the element comparison.
    EXPECT_LT(a.Compare(b), 0);
    Fill(b, {5, 6});
    EXPECT_EQ(0, a.Compare(b));
    TestArr e1, e2;
    EXPECT_EQ(0, e1.Compare(e2));
}

TEST(ArrSearch, BinarySearchGivesTheIndexOrTheInsertionPoint)
{
    TestArr a;
    UINT index = 99;
    DWORD key = 5;
    // The index is written on a miss as well; the 99 set beforehand would show if it were not.
    EXPECT_FALSE(a.Search(&key, sizeof(key), &index));
    EXPECT_EQ(0u, index) << "empty array";

    Fill(a, {10, 20, 30, 40, 50});
    struct Row
    {
        DWORD key;
        bool found;
        // On a miss this is where the key would have to be inserted to keep the order: 25 goes
        // before 30 at index 2, and 55 goes to 5, the count.
        UINT index;
    } rows[] = {{10, true, 0}, {50, true, 4}, {30, true, 2}, {5, false, 0}, {25, false, 2}, {55, false, 5}};
    for (const Row& row : rows)
    {
        index = 99;
        EXPECT_EQ(row.found, a.Search(&row.key, sizeof(row.key), &index)) << row.key;
        EXPECT_EQ(row.index, index) << row.key;
    }
    // The index is optional for a caller who only wants to know whether the key exists.
    EXPECT_TRUE(a.Search(&rows[0].key, sizeof(DWORD), nullptr));
}

TEST(ArrSearch, FindByKeyCreatesOnceThenFinds)
{
    // The strings are added in order, as the binary search behind FindByKey relies on it.
    StrArr a;
    ASSERT_EQ(S_OK, a.Add()->Assign("a"));
    ASSERT_EQ(S_OK, a.Add()->Assign("c"));

    HRESULT hr = E_FAIL;
    YxStrA* b = a.FindByKey("b", YX_SZ, true, &hr);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(S_OK, hr);
    ASSERT_EQ(3u, a.GetCount());
    // The new element goes between "a" and "c" and not to the end, so the array stays sorted for
    // the next search.
    EXPECT_EQ(b, a.GetItem(1));
    EXPECT_EQ("b", Text(*b));

    // When creation is allowed, S_OK means created and S_FALSE means found. The pointer can be
    // compared with the earlier one because nothing was added in between; an insertion may move
    // the elements.
    EXPECT_EQ(b, a.FindByKey("b", 1, true, &hr));
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(3u, a.GetCount());

    EXPECT_EQ(a.GetItem(2), a.FindByKey("c", YX_SZ, false, &hr));
    // Without creation a hit gives S_OK, not S_FALSE.
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(nullptr, a.FindByKey("bb", YX_SZ, false, &hr));
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
    EXPECT_EQ(nullptr, a.FindByKey("B", YX_SZ, false, &hr)) << "the comparison is case-sensitive";

    EXPECT_NE(nullptr, a.FindByKey("zz", 1, true, &hr));  // the key's length counts
    // Only the first character of "zz" belongs to the key, so the new element is "z", at the end
    // of the array.
    EXPECT_EQ("z", Text(a[3]));
}

TEST(ArrSearch, FindByKeyWithoutKeyInitialisationLeavesTheArray)
{
    TestArr a;
    Fill(a, {1, 3});
    DWORD key = 2;
    HRESULT hr = S_OK;
    // TestInfo does not override a way to make an element from a key. The key 2 belongs at index
    // 1, and the failed creation must leave no half-made element there.
    EXPECT_EQ(nullptr, a.FindByKey(&key, sizeof(key), true, &hr));
    EXPECT_EQ(E_NOTIMPL, hr);
    EXPECT_EQ((std::vector<DWORD>{1, 3}), Values(a));
}

struct Keyed
{
    int id;
    // Gives the order for Sort as well as for FindByKey. The length is ignored because the key is
    // always one int.
    int Compare(const int* key, UINT) const { return id < *key ? -1 : id > *key ? 1 : 0; }
};

TEST(ArrSearch, ItemCompareDescriptorUsesTheElementsOwnCompare)
{
    YxArrDataT<Keyed, YxArrDataInfoItemCmpT<Keyed, const int*>> a;
    for (int id : {30, 10, 20})
        a.Add()->id = id;
    // Has to come before FindByKey, which searches by halves. The elements are added as 30, 10,
    // 20, and only after sorting is 20 at index 1.
    a.Sort();
    EXPECT_EQ(10, a[0].id);
    EXPECT_EQ(30, a[2].id);
    int key = 20;
    EXPECT_EQ(a.GetItem(1), a.FindByKey(&key, sizeof(key), false));
}

TEST(ArrSort, PartitionAndSelectionBothSortAscending)
{
    for (UINT n : {0u, 1u, 2u, 8u, 9u, 17u, 100u, 1000u})
    {
        // Seeded with the size, so a failing input comes back in the next run.
        std::mt19937 rng(n);
        std::vector<DWORD> values(n);
        // The + 2 keeps the divisor above zero for small sizes. Nine elements draw from 9 / 3 + 2
        // = 5 values, so some must repeat.
        for (DWORD& v : values)
            v = rng() % (n / 3 + 2);  // with duplicates
        TestArr a;
        Fill(a, values);
        a.Sort();
        std::sort(values.begin(), values.end());
        EXPECT_EQ(values, Values(a)) << n << " elements";
    }
    TestArr desc;
    Fill(desc, {9, 8, 7, 6, 5, 4, 3, 2, 1});
    desc.Sort();
    EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 4, 5, 6, 7, 8, 9}), Values(desc));
}

// Keys sorted through the index callbacks, counting the comparisons; at[]
// follows the swaps, so that a comparison can tell which original element
// stands at an index.
struct SortedKeys
{
    // Stays in input order during the sort; only at[] is permuted.
    std::vector<DWORD> keys;
    // at[i] is the original index of the element now standing at position i.
    std::vector<UINT> at;
    unsigned long long compares = 0;
    // Set: the comparison answers for a McIlroy adversary instead of the keys.
    std::vector<UINT>* adversary = nullptr;
    // solid is the next value to give out; candidate is the original index of the element last
    // seen undecided.
    UINT solid = 0, candidate = 0;

    static int Compare(UINT i, UINT j, void* ctx)
    {
        SortedKeys* s = static_cast<SortedKeys*>(ctx);
        s->compares++;
        // Positions become original elements here. The adversary must tie its values to elements,
        // as positions change hands with every swap.
        UINT x = s->at[i], y = s->at[j];
        if (s->adversary)
        {
            // Undecided elements ("gas", above every decided one) are decided
            // as late as possible, the one that looks like the pivot first:
            // that picks the input the sort handles worst.
            std::vector<UINT>& val = *s->adversary;
            // Given values run from 0 to n - 1 at most, so n is above all of them.
            const UINT gas = static_cast<UINT>(val.size());
            // Deciding one of two undecided elements is enough for an answer, since the other
            // stays above it. The candidate goes first: an element compared again and again is
            // probably the pivot, and a low value makes its partition lopsided.
            if (val[x] == gas && val[y] == gas)
                val[x == s->candidate ? x : y] = s->solid++;
            if (val[x] == gas)
                s->candidate = x;
            else if (val[y] == gas)
                s->candidate = y;
            // Earlier answers stay true, because a given value never changes and a later one is
            // always higher.
            return val[x] < val[y] ? -1 : val[x] > val[y] ? 1 : 0;
        }
        return s->keys[x] < s->keys[y] ? -1 : s->keys[x] > s->keys[y] ? 1 : 0;
    }
    static void Swap(UINT i, UINT j, void* ctx)
    {
        SortedKeys* s = static_cast<SortedKeys*>(ctx);
        std::swap(s->at[i], s->at[j]);
    }
    // Can be called again, as keys, at and compares are reset; the adversary's state is not, so
    // each adversary run needs a new object.
    std::vector<DWORD> Sorted(const std::vector<DWORD>& input)
    {
        keys = input;
        at.resize(input.size());
        for (UINT i = 0; i < at.size(); i++)
            at[i] = i;
        compares = 0;
        YxQuickSort(static_cast<UINT>(input.size()), &Compare, &Swap, this);
        std::vector<DWORD> out;
        for (UINT x : at)
            out.push_back(keys[x]);
        return out;
    }
};

// The input of n keys that the sort itself, asked by an adversary, handles worst.
std::vector<DWORD> AdversaryInput(UINT n)
{
    // All elements start undecided.
    std::vector<UINT> val(n, n);
    SortedKeys s;
    s.adversary = &val;
    // The keys are not looked at while an adversary is set; only their number matters.
    s.Sorted(std::vector<DWORD>(n));
    std::vector<DWORD> input(n);
    // Elements never decided get the numbers left over, so the result is a permutation of 0 to n -
    // 1. For n = 2 the single comparison gives element 0 the value 0, and element 1 gets the
    // remaining 1.
    for (UINT x = 0; x < n; x++)
        input[x] = val[x] == n ? s.solid++ : val[x];
    return input;
}

TEST(ArrSort, EveryShapeSortsAscendingInNLogNComparisons)
{
    struct Shape
    {
        const char* name;
        // A plain function pointer, which lambdas without captures convert to, so AdversaryInput
        // fits in beside them.
        std::vector<DWORD> (*make)(UINT n);
    };
    const Shape shapes[] = {
        {"equal", [](UINT n) { return std::vector<DWORD>(n, 7); }},
        {"sorted",
         [](UINT n) {
             std::vector<DWORD> v(n);
             for (UINT i = 0; i < n; i++)
                 v[i] = i;
             return v;
         }},
        {"reverse",
         [](UINT n) {
             std::vector<DWORD> v(n);
             for (UINT i = 0; i < n; i++)
                 v[i] = n - i;
             return v;
         }},
        {"random",
         [](UINT n) {
             std::mt19937 rng(n);
             std::vector<DWORD> v(n);
             for (DWORD& x : v)
                 x = rng();
             return v;
         }},
        {"three keys",
         [](UINT n) {
             std::mt19937 rng(n);
             std::vector<DWORD> v(n);
             for (DWORD& x : v)
                 x = rng() % 3;
             return v;
         }},
        {"two runs of equal keys",
         [](UINT n) {
             std::vector<DWORD> v(n, 2);
             // For n = 9 this gives four 2s followed by five 1s.
             std::fill(v.begin() + n / 2, v.end(), 1);
             return v;
         }},
        {"organ pipe",
         [](UINT n) {
             std::vector<DWORD> v(n);
             // Rises and then falls: n = 8 gives 0 1 2 3 4 3 2 1.
             for (UINT i = 0; i < n; i++)
                 v[i] = i < n / 2 ? i : n - i;
             return v;
         }},
        {"made to defeat the middle pivot", &AdversaryInput},
    };
    for (const Shape& shape : shapes)
        for (UINT n : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 17u, 100u, 1000u, 4096u})
        {
            std::vector<DWORD> input = shape.make(n);
            std::vector<DWORD> expect = input;
            std::sort(expect.begin(), expect.end());
            // A new object without an adversary, so the comparison goes by the keys, even for the
            // input that the adversary made.
            SortedKeys s;
            EXPECT_EQ(expect, s.Sorted(input)) << shape.name << ", " << n << " elements";
            // A quadratic sort of 4096 keys takes millions of comparisons;
            // n log n about fifty thousand.
            if (n >= 100)
            {
                // For 4096 keys the limit is 5 * 4096 * 12 = 245,760. Small sizes are left out, as
                // the logarithm of 0 has no finite value and that of 1 would allow no comparison
                // at all.
                EXPECT_LE(s.compares, 5 * n * std::log2(n)) << shape.name << ", " << n << " elements";
            }
        }
}

TEST(ArrSort, StringArraysSortByText)
{
    StrArr a;
    for (const char* t : {"pear", "apple", "fig", "apple", "Zebra", "banana", "kiwi", "date", "cherry"})
        ASSERT_EQ(S_OK, a.Add()->Assign(t));
    a.Sort();
    std::vector<std::string> got;
    for (UINT i = 0; i < a.GetCount(); i++)
        got.push_back(Text(a[i]));
    // "Zebra" comes first because upper-case letters have lower character codes than lower-case
    // ones. The two equal strings must both survive.
    EXPECT_EQ((std::vector<std::string>{"Zebra", "apple", "apple", "banana", "cherry", "date", "fig", "kiwi", "pear"}),
              got);
}

TEST(ArrSaveLoad, CompactCountThenElements)
{
    TestArr a;
    Fill(a, {0x11223344, 7});
    TestSeqStm stm;
    ASSERT_EQ(S_OK, a.Save(&stm));
    // A byte 0 announces a count of one byte, here 2; the elements follow with their low byte
    // first.
    EXPECT_EQ("00 02 44 33 22 11 07 00 00 00", stm.Hex());

    TestArr b;
    // The four old elements must be gone after loading, not just overwritten in part.
    Fill(b, {9, 9, 9, 9});
    ASSERT_EQ(S_OK, b.Load(&stm));
    EXPECT_EQ(Values(a), Values(b));

    TestArr empty;
    TestSeqStm none;
    ASSERT_EQ(S_OK, empty.Save(&none));
    // An empty array still writes its count, so that a reader finds something to load.
    EXPECT_EQ("00 00", none.Hex());
}

TEST(ArrSaveLoad, LongArraysRoundTrip)
{
    TestArr a;
    std::vector<DWORD> values(3000);
    for (UINT i = 0; i < values.size(); i++)
        values[i] = i * 7;
    Fill(a, values);
    TestSeqStm stm;
    ASSERT_EQ(S_OK, a.Save(&stm));
    // 3000 is 0x0BB8 and does not fit in one byte; the leading 1 announces a two-byte count, low
    // byte first.
    EXPECT_EQ((std::vector<BYTE>{1, 0xB8, 0x0B}), std::vector<BYTE>(stm.data.begin(), stm.data.begin() + 3));
    TestArr b;
    ASSERT_EQ(S_OK, b.Load(&stm));
    EXPECT_EQ(values, Values(b));
}

TEST(ArrSaveLoad, DamagedFormsFailWithoutHugeAllocations)
{
    struct Row
    {
        std::vector<BYTE> bytes;
        HRESULT hr;
    } rows[] = {
        {{0x00, 0x02, 1, 0, 0, 0, 2, 0}, YX_E_FILE_CORRUPT},              // the second element ends early
        {{0x02, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0}, YX_E_FILE_CORRUPT},  // a count of 2^31 over one element
        {{0x03}, MEM_E_INVALID_SIZE},
        {{}, YX_E_FILE_CORRUPT},
    };
    for (const Row& row : rows)
    {
        // Cleared for each row, so the sizes come from this load alone.
        g_reallocs.sizes.clear();
        TestArr a;
        TestSeqStm stm(row.bytes);
        EXPECT_EQ(row.hr, a.Load(&stm));
        for (UINT size : g_reallocs.sizes)
            EXPECT_LE(size, 64u * 1024) << "the block grows with the data read, not with the saved count";
    }
}

TEST(ArrSaveLoad, SaveStopsAtTheFirstFailure)
{
    TestArr a;
    Fill(a, {1, 2, 3});
    TestSeqStm full;
    // The two-byte count and the first element of four bytes fit exactly, and the second element
    // is the one refused.
    full.capacity = 6;  // the count and one element
    EXPECT_EQ(YX_E_FILE_CORRUPT, a.Save(&full));
    EXPECT_EQ(6u, full.data.size());

    YxArrDataT<DWORD> plain;  // the standard descriptor saves nothing of its own
    // One element is needed, since the descriptor's refusal comes from saving an element.
    ASSERT_EQ(S_OK, plain.SetCount(1));
    TestSeqStm stm;
    EXPECT_EQ(E_NOTIMPL, plain.Save(&stm));
}

// A wiped array of bytes (as the typing engine's key buffer).
typedef YxArrDataT<BYTE, YxArrDataInfoStdT<BYTE, 10, YX_ARR_WIPE>> WipedArr;

TEST(ArrWipe, RemovedElementsLeaveNoCopyInTheSpareCapacity)
{
    WipedArr a;
    for (int i = 0; i < 4; i++)
        *a.Add() = 0xAB;
    // Moves three bytes down and leaves the fourth slot unused; SetCount then drops two more. Each
    // step has to wipe what it leaves behind.
    ASSERT_EQ(S_OK, a.RemoveAt(0));
    ASSERT_EQ(S_OK, a.SetCount(1));
    // Ten slots are one step, so four elements and one element use the same block, and reading
    // past the count up to index 3 stays inside it.
    const BYTE* data = a.GetData();
    EXPECT_EQ(0xAB, data[0]);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(0, data[i]) << "byte " << i << " within the block's capacity";
}

TEST(ArrWipe, GrowingMovesToANewBlockAndZeroesTheOldOne)
{
    WipedArr a;
    // Thirty elements fill three steps of ten exactly, so the next append has no spare slot and
    // must grow.
    ASSERT_EQ(S_OK, a.SetCount(30));
    memset(a.GetData(), 0xAB, 30);
    // Points into a freed block after the append. The count of leftover bytes is therefore taken
    // directly after it, before another allocation can reuse the memory.
    const BYTE* oldData = a.GetData();
    *a.Add() = 0xAB;
    // The elements between the heap's links at the old block's edges.
    const size_t kept = CountNonZeroInFreedBlock(oldData, 8, 24);
    ASSERT_NE(oldData, a.GetData()) << "a wiped block is never resized in place";
    EXPECT_EQ(0xAB, a[0]);
    EXPECT_EQ(0xAB, a[30]);
    EXPECT_EQ(0u, kept) << "old elements kept their data";
}

// A descriptor that keeps its header block at count 0.
class KeepInfo : public YxArrDataInfoT<KeepInfo, DWORD, const DWORD*, 5, 0>
{
public:
    bool KeepHeader() const override { return true; }
    // Any result will do, as the test neither searches nor sorts.
    int CompareKey(UINT_PTR, void*, UINT, const DWORD*, const DWORD*, UINT) const override { return 0; }
};

TEST(ArrHeader, KeptHeaderSurvivesCountZero)
{
    YxArrDataT<DWORD, KeepInfo> a;
    ASSERT_EQ(S_FALSE, a.SetCount(0));
    *a.Add() = 1;
    ASSERT_EQ(S_OK, a.SetCount(0));
    // With a kept header a pointer that is not null says nothing about elements; only the count
    // does.
    EXPECT_NE(nullptr, a.GetData());
    EXPECT_EQ(0u, a.GetCount());
    // Frees the header too, which SetCount(0) leaves in place here.
    a.FreeStorage();
    EXPECT_EQ(nullptr, a.GetData());
}

}  // namespace
