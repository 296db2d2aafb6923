/*
 * Checks the functions that work on objects by dotted path: reading and writing a member, testing
 * a path as a condition, comparing two objects and copying one into another. The helpers build
 * property bags or records and reach both through IYxDisp, so the same calls serve either. Compare
 * and copy are linked by the filter, an object whose members name the paths that count:
 * YxDispCompare can produce one from the differences, and YxDispCopyProps takes one to limit what
 * it copies. The last tests use bags that contain themselves.
 */
#include "RecTestTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const uint32_t kOne = 0x00010001u;

// The returned pointer holds its own reference, which keeps the bag alive once the local one is
// gone.
YxP<IYxDisp> NewBag()
{
    YxP<IYxPrm> bag;
    EXPECT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    YxP<IYxDisp> d;
    d.Query(bag);
    return d;
}

// Many tests ignore the result while setting up, so a failed write shows only in a later check.
HRESULT Set(IYxDisp* d, const char* path, YX_VAL& v)
{
    return YxDispInvokeByPath(d, path, kOne, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
}

HRESULT SetU32(IYxDisp* d, const char* path, uint32_t n)
{
    YX_VAL v;
    v.SetUInt32(n);
    return Set(d, path, v);
}

HRESULT SetText(IYxDisp* d, const char* path, const char* text)
{
    YxStrA s(text);
    YX_VAL v;
    v.SetStrA(s);
    return Set(d, path, v);
}

// 0xDEAD is a fallback that no test stores, so a failed read is not mistaken for a real value.
// Tests for a missing member look at hr, not at the number.
uint32_t GetU32(IYxDisp* d, const char* path, HRESULT* hr = nullptr)
{
    YX_VAL v(YX_VALKIND_U32);
    HRESULT r = YxDispInvokeByPath(d, path, kOne, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    if (hr)
        *hr = r;
    return v.GetUInt32(0xDEAD);
}

YxP<IYxDisp> RecordDisp(uint32_t type)
{
    YxP<IYxFbj> rec;
    EXPECT_EQ(S_OK, YxFbjCreateByType(TestRegistry(), type, rec.GetAddressOf()));
    YxP<IYxDisp> d;
    d.Query(rec);
    return d;
}

}  // namespace

TEST(DispPath, SetCreatesIntermediateStorageGetDoesNot)
{
    YxP<IYxDisp> bag = NewBag();
    HRESULT hr = S_OK;
    GetU32(bag, "a.b", &hr);
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
    EXPECT_EQ(0u, bag->GetItemCount());
    // Writing creates the object "a" and puts "b" inside it. The bag itself therefore has one
    // member, while the failed read above left it empty.
    ASSERT_EQ(S_OK, SetU32(bag, "a.b", 7));
    EXPECT_EQ(7u, GetU32(bag, "a.b"));
    EXPECT_EQ(1u, bag->GetItemCount());
}

TEST(DispPath, TestPathAsCondition)
{
    YxP<IYxDisp> bag = NewBag();
    SetU32(bag, "n5", 5);
    SetU32(bag, "n0", 0);
    SetText(bag, "tfalse", "false");
    SetText(bag, "tempty", "");
    SetU32(bag, "obj.inner", 1);
    // Existing is not enough to be true: the number 0, the text "false" and an empty text count as
    // false, just as a missing member does.
    EXPECT_TRUE(YxDispTestPath(bag, "n5", nullptr));
    EXPECT_FALSE(YxDispTestPath(bag, "n0", nullptr));
    EXPECT_FALSE(YxDispTestPath(bag, "tfalse", nullptr));
    EXPECT_FALSE(YxDispTestPath(bag, "tempty", nullptr));
    EXPECT_FALSE(YxDispTestPath(bag, "missing", nullptr));
    YxP<IYxDisp> found;
    // An object counts as true, and the optional last argument receives it.
    EXPECT_TRUE(YxDispTestPath(bag, "obj", &found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(YxDispTestPath(bag, "obj.inner", nullptr));
    // With no object at all every path is true. In the same way, a copy without a filter takes
    // every member.
    EXPECT_TRUE(YxDispTestPath(nullptr, "anything", nullptr));
}

TEST(DispPath, CompareFindsNestedDifferenceWithFilter)
{
    YxP<IYxDisp> a = NewBag(), b = NewBag();
    for (IYxDisp* d : {a.Get(), b.Get()})
    {
        SetU32(d, "x", 1);
        SetU32(d, "sub.p", 2);
        SetU32(d, "sub.q", 3);
    }
    HRESULT hr = E_FAIL;
    EXPECT_EQ(0, YxDispCompare(a, b, nullptr, 0, nullptr, &hr));
    SetU32(b, "sub.q", 4);
    YxP<IYxDisp> filter;
    // Only "sub.q" differs, 3 in a against 4 in b, which gives -1. The filter names that one path,
    // so its only top-level member is "sub".
    EXPECT_EQ(-1, YxDispCompare(a, b, &filter, 0, nullptr, &hr));
    ASSERT_TRUE(filter);
    EXPECT_FALSE(YxDispTestPath(filter, "x", nullptr));
    EXPECT_FALSE(YxDispTestPath(filter, "sub.p", nullptr));
    EXPECT_TRUE(YxDispTestPath(filter, "sub.q", nullptr));
    EXPECT_EQ(1u, filter->GetItemCount());
}

TEST(DispPath, CopySubstituteRemovesMissingPlainCopyKeeps)
{
    YxP<IYxDisp> src = NewBag(), dst = NewBag();
    SetU32(src, "a", 1);
    SetU32(dst, "a", 9);
    SetU32(dst, "extra", 5);
    // A plain copy overwrites "a", 9 becoming 1, but leaves "extra" alone because the source says
    // nothing about it.
    ASSERT_EQ(S_OK, YxDispCopyProps(dst, src, 0, 0, YX_DISP_LEVEL, nullptr, nullptr));
    EXPECT_EQ(1u, GetU32(dst, "a"));
    EXPECT_EQ(5u, GetU32(dst, "extra"));
    // With this flag the target ends up with the source's members only, so "extra" is removed.
    ASSERT_EQ(S_OK, YxDispCopyProps(dst, src, YX_DISPCOPY_SUBST, 0, YX_DISP_LEVEL, nullptr, nullptr));
    HRESULT hr = S_OK;
    GetU32(dst, "extra", &hr);
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
    EXPECT_EQ(YX_E_UNSUPPORTED, YxDispCopyProps(dst, src, 0x1, 0, YX_DISP_LEVEL, nullptr, nullptr));
    // Copying an object onto itself is no error; S_FALSE tells the caller that there was nothing
    // to do.
    EXPECT_EQ(S_FALSE, YxDispCopyProps(dst, dst, 0, 0, YX_DISP_LEVEL, nullptr, nullptr));
}

TEST(DispPath, CopyWithFilterTakesEnabledMembersOnly)
{
    YxP<IYxDisp> src = NewBag(), dst = NewBag(), filter = NewBag();
    SetU32(src, "a", 1);
    SetU32(src, "b", 2);
    SetU32(src, "sub.p", 3);
    SetU32(src, "sub.q", 4);
    YX_VAL t;
    t.SetBool(true);
    Set(filter, "b", t);
    YX_VAL t2;
    t2.SetBool(true);
    // Enabling "sub.q" lets the copy enter "sub" without enabling its other members, so "sub.p"
    // stays behind.
    Set(filter, "sub.q", t2);
    ASSERT_EQ(S_OK, YxDispCopyProps(dst, src, 0, 0, YX_DISP_LEVEL, nullptr, filter));
    HRESULT hr = S_OK;
    GetU32(dst, "a", &hr);
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
    EXPECT_EQ(2u, GetU32(dst, "b"));
    EXPECT_EQ(4u, GetU32(dst, "sub.q"));
    GetU32(dst, "sub.p", &hr);
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
}

// A record read from a bag and written back into one through the storage
// interface, its dotted paths, and the difference filter narrowing a save.
TEST(DispPath, RecordToAndFromBagWithDifferenceFilter)
{
    YxP<IYxDisp> bag = NewBag();
    SetU32(bag, "A1", 11);
    SetText(bag, "A2", "two");
    SetU32(bag, "Nested.X", 5);
    SetText(bag, "Nested.S", "deep");
    SetU32(bag, "NotAMember", 1);
    YxP<IYxDisp> rec = RecordDisp(TEST_TYPE_REC);
    // records never create members: asked to, they refuse; members they lack
    // are skipped when only existing ones are opened
    EXPECT_EQ(YX_E_UNSUPPORTED,
              YxDispCopyProps(rec, bag, YX_DISPCOPY_SKIP_MISSING, 0, YX_DISP_LEVEL, nullptr, nullptr));
    // Both flags are needed for a bag with a member the record lacks, here "NotAMember": the call
    // above, with the skip flag alone, is refused.
    ASSERT_EQ(S_OK, YxDispCopyProps(rec, bag, YX_DISPCOPY_SKIP_MISSING | YX_DISPCOPY_NO_CREATE, 0, YX_DISP_LEVEL,
                                    nullptr, nullptr));
    EXPECT_EQ(11u, GetU32(rec, "A1"));
    EXPECT_EQ(5u, GetU32(rec, "Nested.X"));
    // Points into the record's own data, so it is valid only while rec is alive.
    CTestRec* data = YxFbjGetDataT<CTestRec>(rec);
    ASSERT_TRUE(data);
    EXPECT_EQ(0, YxStrCmpA(static_cast<CTestNested*>(data->Nested.ptr)->S.GetBuffer(), "deep"));

    YxP<IYxDisp> copy = RecordDisp(TEST_TYPE_REC);
    // No flags are needed, since both records have the same type and no member has to be created.
    ASSERT_EQ(S_OK, YxDispCopyProps(copy, rec, 0, 0, YX_DISP_LEVEL, nullptr, nullptr));
    HRESULT hr = E_FAIL;
    EXPECT_EQ(0, YxDispCompare(rec, copy, nullptr, 0, nullptr, &hr));
    SetU32(copy, "Nested.X", 6);
    YxP<IYxDisp> filter;
    // The changed record comes first, but the filter only says where the two differ: at
    // "Nested.X", now 6 against 5.
    EXPECT_NE(0, YxDispCompare(copy, rec, &filter, 0, nullptr, &hr));
    ASSERT_TRUE(filter);
    EXPECT_TRUE(YxDispTestPath(filter, "Nested.X", nullptr));
    EXPECT_FALSE(YxDispTestPath(filter, "A1", nullptr));

    // only the changed member travels into the saved bag
    YxP<IYxDisp> saved = NewBag();
    ASSERT_EQ(S_OK, YxDispCopyProps(saved, copy, 0, 0, YX_DISP_LEVEL, nullptr, filter));
    EXPECT_EQ(6u, GetU32(saved, "Nested.X"));
    GetU32(saved, "A1", &hr);
    EXPECT_EQ(YX_E_NOT_FOUND, hr);
}

TEST(DispPath, ObjectHoldingItselfEndsInError)
{
    YxP<IYxDisp> a = NewBag(), b = NewBag();
    for (IYxDisp* d : {a.Get(), b.Get()})
    {
        YX_VAL self;
        self.SetDisp(d);
        // The bag is stored by sharing, so "me" leads back to the very same object and each path
        // through it can go on for ever.
        ASSERT_EQ(S_OK,
                  YxDispInvokeByPath(d, "me", kOne, &self, YX_OBJOP_SET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
    }
    HRESULT hr = S_OK;
    // -2 stands for a comparison that could not be finished, apart from the -1 of a real
    // difference. The reason is in hr, so a caller who only tests for a nonzero result would take
    // an error for a difference.
    EXPECT_EQ(-2, YxDispCompare(a, b, nullptr, 0, nullptr, &hr));
    EXPECT_TRUE(FAILED(hr));
    // The copy runs into the same endless nesting and has to stop at a limit instead of exhausting
    // the stack.
    EXPECT_EQ(YX_E_SIZE_LIMIT, YxDispCopyProps(a, b, 0, 0, YX_DISP_LEVEL, nullptr, nullptr));
    // break the cycles so that the bags can go
    for (IYxDisp* d : {a.Get(), b.Get()})
    {
        YxP<IYxPrm> prm;
        prm.Query(d);
        // Each bag holds a reference to itself, so its count cannot reach zero until this member
        // is removed.
        prm->RemoveAt(prm->FindByName("me"));
    }
}

TEST(DispPath, TestPathOfLongPathOverObjectHoldingItselfKeepsTheStack)
{
    YxP<IYxDisp> a = NewBag();
    YX_VAL self;
    self.SetDisp(a);
    ASSERT_EQ(S_OK, YxDispInvokeByPath(a, "me", kOne, &self, YX_OBJOP_SET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
    ASSERT_EQ(S_OK, SetU32(a, "x", 1));
    std::string path;
    // Makes 300000 steps of three characters, a path of 900000 characters. Code that called itself
    // once for each step would run out of stack, so the walk has to be a loop.
    for (int i = 0; i < 300000; ++i)
        path += "me.";
    YxP<IYxDisp> found;
    EXPECT_TRUE(YxDispTestPath(a, (path + "x").c_str(), &found));
    EXPECT_TRUE(YxDispTestPath(a, (path + "me").c_str(), &found));
    // However many steps are taken, the path ends at the bag it began with, so the pointers must
    // be equal.
    EXPECT_EQ(a.Get(), found.Get());
    // The whole path is walked before the missing last member makes the result false.
    EXPECT_FALSE(YxDispTestPath(a, (path + "y").c_str(), nullptr));
    YxP<IYxPrm> prm;
    prm.Query(a);
    prm->RemoveAt(prm->FindByName("me"));
}
