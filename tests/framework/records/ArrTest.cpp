/*
 * Checks arrays made by YxArrCreate through each interface they offer: direct element access,
 * property storage, saving and loading, and script dispatch. Each test builds its own array with
 * NewArr and, where needed, reaches another interface of the same object by a query, so a change
 * made through one view is checked through another. The save tests write to a TestSeqStm and load
 * the same stream into a second array, usually one of kind 0, which takes its kind from the
 * stream. Record types come from the shared TestRegistry.
 */
#include "RecTestTypes.h"

#include "StrTestStream.h"

#include <gtest/gtest.h>

namespace {

// Kind 0 makes an untyped array. EXPECT is used because GoogleTest's ASSERT macros need a function
// that returns void, so after a failed creation the test still continues with the returned
// pointer.
YxP<IYxArr> NewArr(uint32_t kind, IYxFmt* fmt = nullptr, uint32_t count = 0)
{
    YxP<IYxArr> a;
    EXPECT_EQ(S_OK, YxArrCreate(kind, fmt, count, a.GetAddressOf()));
    return a;
}

YxP<IYxPropStg> StgOf(IUnknown* obj)
{
    YxP<IYxPropStg> s;
    s.Query(obj);
    return s;
}

}  // namespace

// Callers outside the program ask by the id as it is published; a storage that
// only answers the id compiled into it would turn them all away.
TEST(PropStgId, BagArrayAndRecordAnswerThePublishedId)
{
    IID published;
    ASSERT_TRUE(YxGuidFromStrA(&published, "{B4EDD358-BBD4-45F9-94F7-8B363243AF87}"));
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf(), 0));
    YxP<IYxArr> arr = NewArr(YX_VALKIND_U32);
    YxP<IYxFbj> rec;
    ASSERT_EQ(S_OK, YxFbjCreateByType(TestRegistry(), TEST_TYPE_REC, rec.GetAddressOf()));
    const struct
    {
        const char* name;
        IUnknown* obj;
    } cases[] = {{"bag", bag}, {"array", arr}, {"record", rec}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* out = nullptr;
        ASSERT_EQ(S_OK, c.obj->QueryInterface(published, &out));
        ASSERT_NE(nullptr, out);
        // QueryInterface has added a reference that no smart pointer holds, so it must be released
        // by hand. The cast is valid because a COM interface pointer is also an IUnknown pointer.
        static_cast<IUnknown*>(out)->Release();
    }
}

TEST(Arr, UntypedTakesKindOfFirstWrite)
{
    YxP<IYxArr> a = NewArr(0, nullptr, 2);
    YX_VAL get;
    // Reading an element that was never written succeeds and leaves the array untyped. Only the
    // write below fixes the kind, and it does so for the whole array although it touches just
    // element 1.
    EXPECT_EQ(S_OK, a->ElemValue(0, &get, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(0u, a->GetElemKind());
    YxStrW w(L"text");
    YX_VAL v;
    v.SetStrW(w);
    ASSERT_EQ(S_OK, a->ElemValue(1, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(YX_VALKIND_STRW, a->GetElemKind());
    YX_VAL back(YX_VALKIND_STRW);
    ASSERT_EQ(S_OK, a->ElemValue(1, &back, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(0, YxStrCmpW(back.GetStrPieceW().m_p, L"text"));
    EXPECT_EQ(YX_E_INDEX_RANGE, a->ElemValue(2, &back, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
}

TEST(Arr, ElementKindsThatCannotBeStoredAreRefused)
{
    YxP<IYxArr> a;
    EXPECT_EQ(E_NOTIMPL, YxArrCreate(0x1234567u, nullptr, 0, a.GetAddressOf()));
    YxP<IYxFmt> fmt;
    fmt.Attach(TestRegistry()->FindFmt(TEST_TYPE_ITEM));
    // The kind is valid here, but a record format does not belong with plain numbers, hence a
    // different error from the unknown kind above.
    EXPECT_EQ(E_INVALIDARG, YxArrCreate(YX_VALKIND_U32, fmt, 0, a.GetAddressOf()));
}

TEST(Arr, OpenElementByIndexNames)
{
    YxP<IYxArr> a = NewArr(YX_VALKIND_U32, nullptr, 3);
    YxP<IYxPropStg> s = StgOf(a);
    EXPECT_EQ(0x0Au, s->GetCaps());
    // The name "-1" appends: the three elements become four.
    EXPECT_EQ(S_OK, s->OpenElement(L"-1", 1, nullptr, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ(4u, a->GetCount());
    EXPECT_EQ(YX_S_ALREADY_EXISTS, s->OpenElement(L"abc", 1, nullptr, nullptr, 3));
    // With the create flag alone an existing element is an error, while mode 3 above reports an
    // existing element with YX_S_ALREADY_EXISTS.
    EXPECT_EQ(YX_E_ALREADY_EXISTS, s->OpenElement(L"0", 1, nullptr, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ(YX_E_NOT_FOUND, s->OpenElement(L"9", 1, nullptr, nullptr, 1));
    // Mode 3 creates the missing element and fills the gap before it: index 7 needs eight
    // elements, so the count goes from 4 to 8. Mode 1 just above only looks, and fails for index
    // 9.
    EXPECT_EQ(S_OK, s->OpenElement(L"7", 1, nullptr, nullptr, 3));
    EXPECT_EQ(8u, a->GetCount());
    EXPECT_EQ(YX_E_NOT_FOUND, s->OpenElement(L"1", 2, nullptr, nullptr, 1));  // numbers are no sub-storages
}

TEST(Arr, KeyedRecordArrayNamesByKey)
{
    YxP<IYxFmt> fmt;
    fmt.Attach(TestRegistry()->FindFmt(TEST_TYPE_ITEM));
    // The kind of a record array is 0x100 plus the record's type number, and the format passed
    // with it describes that same type.
    YxP<IYxArr> a = NewArr(0x100 + TEST_TYPE_ITEM, fmt, 0);
    YxP<IYxPropStg> s = StgOf(a);
    EXPECT_EQ(0x12u, s->GetCaps());
    YxP<IUnknown> agg;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(s, YX_STGELEM_STG, agg.GetAddressOf()));
    ASSERT_EQ(S_OK, s->OpenElement(L"x", 2, agg, nullptr, 3));
    ASSERT_EQ(1u, a->GetCount());
    // Opening the same key again finds the first record and adds none, so a key stands for one
    // element.
    EXPECT_EQ(YX_S_ALREADY_EXISTS, s->OpenElement(L"x", 2, agg, nullptr, 3));
    EXPECT_EQ(1u, a->GetCount());
    YX_VAL rec;
    ASSERT_EQ(S_OK, a->ElemValue(0, &rec, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
    ASSERT_EQ(YX_VALKIND_DISP, rec.kind);
    CTestItem* item = YxFbjGetDataT<CTestItem>(static_cast<IUnknown*>(rec.data.p));
    ASSERT_TRUE(item != nullptr);
    // The name given to OpenElement has been stored in the new record's Id, which is the key the
    // enumerator below reports.
    EXPECT_EQ(0, YxStrCmpA(item->Id.GetBuffer(), "x"));
    // the enumerator names elements by their key
    YxP<IUnknown> e;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(s, 0, e.GetAddressOf()));
    // The cast adds no reference; e keeps the enumerator alive while en is in use.
    IYxPropStgEnum* en = static_cast<IYxPropStgEnum*>(e.Get());
    ASSERT_EQ(S_OK, en->Next());
    EXPECT_EQ(0, YxStrCmpW(en->GetName(nullptr), L"x"));
    EXPECT_EQ(YX_STGELEM_STG, en->GetKind(nullptr));
    EXPECT_EQ(YX_S_ENUM_END, en->Next());
}

TEST(Arr, MoveCopyRemovesOnlyWithoutTarget)
{
    YxP<IYxArr> a = NewArr(YX_VALKIND_U32, nullptr, 4);
    for (uint32_t i = 0; i < 4; ++i)
    {
        YX_VAL v;
        v.SetUInt32(10 + i);
        a->ElemValue(i, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    }
    YxP<IYxPropStg> s = StgOf(a);
    // Passing any target is refused and must leave the array as it was; the count below proves
    // that nothing was removed.
    EXPECT_EQ(YX_E_UNSUPPORTED, s->MoveCopy(L"2", 1, nullptr, nullptr, 3, 0, s, nullptr));
    EXPECT_EQ(4u, a->GetCount());
    // The values are 10, 11, 12 and 13. Removing index 2 drops 12 and moves 13 down, so index 2
    // then reads 13.
    ASSERT_EQ(S_OK, s->MoveCopy(L"2", 1, nullptr, nullptr, 3, 0, nullptr, nullptr));
    ASSERT_EQ(3u, a->GetCount());
    YX_VAL v(YX_VALKIND_U32);
    a->ElemValue(2, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    EXPECT_EQ(13u, v.GetUInt32());
    // An index past the end is a range error here, whereas OpenElement reports the same case as
    // not found.
    EXPECT_EQ(YX_E_INDEX_RANGE, s->MoveCopy(L"9", 1, nullptr, nullptr, 3, 0, nullptr, nullptr));
}

TEST(Arr, SaveLoadRestoresKindCountFlagsValues)
{
    YxP<IYxArr> a = NewArr(YX_VALKIND_STRA, nullptr, 2);
    YxStrA s0("one"), s1("two");
    YX_VAL v0, v1;
    v0.SetStrA(s0);
    // Only the second element carries the flag, which has to come through the stream together with
    // the text.
    v1.SetStrA(s1, YX_VAL_F_SECURE);
    a->ElemValue(0, &v0, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    a->ElemValue(1, &v1, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    YxP<IYxSaveLoad> sl;
    ASSERT_EQ(S_OK, sl.Query(a));
    TestSeqStm stm;
    ASSERT_EQ(S_OK, sl->Save(&stm, 0));
    EXPECT_EQ(0x01, stm.data[0]);
    EXPECT_EQ(0x41, stm.data[1]);
    YxP<IYxArr> b = NewArr(0);
    YxP<IYxSaveLoad> bl;
    ASSERT_EQ(S_OK, bl.Query(b));
    // The untyped array takes kind, count and values from the stream; the checks below compare
    // each with the original.
    ASSERT_EQ(S_OK, bl->Load(&stm, 0));
    EXPECT_EQ(YX_VALKIND_STRA, b->GetElemKind());
    ASSERT_EQ(2u, b->GetCount());
    EXPECT_EQ(0, YxArrCompare(a, b, 0, nullptr));
    YX_VAL f;
    b->ElemValue(1, &f, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
    EXPECT_EQ(YX_VAL_F_SECURE, f.flags & YX_VAL_F_SECURE);
    // a short stream fails without inventing elements
    TestSeqStm cut(std::vector<BYTE>(stm.data.begin(), stm.data.begin() + 12));
    YxP<IYxArr> c = NewArr(0);
    YxP<IYxSaveLoad> cl;
    cl.Query(c);
    EXPECT_EQ(YX_E_FILE_CORRUPT, cl->Load(&cut, 0));
    // A stream that starts with version 2 is refused.
    TestSeqStm v2({2});
    EXPECT_EQ(YX_E_FILE_CORRUPT, cl->Load(&v2, 0));
}

TEST(Arr, ScriptMembersAreElements)
{
    YxP<IYxArr> a = NewArr(YX_VALKIND_U32, nullptr, 2);
    YxP<IYxDisp> d;
    ASSERT_EQ(S_OK, d.Query(a));
    EXPECT_EQ(2u, d->GetItemCount());
    YX_DISP_ITEM_INFO items[3] = {};
    items[0].id = 0;
    items[1].id = 1;
    items[2].id = 5;
    // Id 5 lies past the two elements, so the call as a whole fails, yet the entries for ids 0 and
    // 1 are filled in. A caller must therefore still free the items after this error.
    EXPECT_EQ(YX_E_NOT_FOUND, d->GetItemsInfo(3, items, YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS));
    EXPECT_STREQ("1", items[1].name);
    ASSERT_EQ(1u, items[0].paramCount);
    EXPECT_EQ(YX_VALKIND_U32, items[0].params[0].kind);
    d->FreeItemsInfo(3, items);
    YX_VAL v;
    v.SetUInt32(8);
    EXPECT_EQ(S_OK, d->Invoke(YxDispName("1"), 0x10001, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    // Setting through dispatch does not grow the array, unlike opening a missing index in the
    // storage with mode 3.
    EXPECT_EQ(YX_E_NOT_FOUND, d->Invoke(YxDispName("4"), 0x10001, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
}

TEST(Arr, SavedFormIsKindCountFlagsThenElementData)
{
    YxP<IYxArr> a = NewArr(YX_VALKIND_U32, nullptr, 1);
    YX_VAL v;
    v.SetUInt32(5);
    a->ElemValue(0, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    YxP<IYxSaveLoad> sl;
    ASSERT_EQ(S_OK, sl.Query(a));
    TestSeqStm stm;
    ASSERT_EQ(S_OK, sl->Save(&stm, 0));
    // The exact bytes are compared because a round trip alone would not notice a change made to
    // Save and Load alike, which would make data saved earlier unreadable.
    EXPECT_EQ("01 07 00 00 00 00 01 01 01 05 01 00 05 00 00 00 00 00 00 00 00 05 00 00 00", stm.Hex());
    // an array of another kind does not take it
    YxP<IYxArr> b = NewArr(YX_VALKIND_STRA);
    YxP<IYxSaveLoad> bl;
    bl.Query(b);
    // An array that already has a kind accepts only a stream of that kind; only an untyped one
    // adopts what it finds.
    EXPECT_EQ(YX_E_FILE_CORRUPT, bl->Load(&stm, 0));
}

TEST(Arr, NestedArraysSaveAndLoad)
{
    // Only element 0 is set. Element 1 stays without an inner array, and the loaded count of 2
    // shows that such an element is saved as well.
    YxP<IYxArr> outer = NewArr(YX_VALKIND_ARR | YX_VALKIND_U32, nullptr, 2);
    YxP<IYxArr> inner = NewArr(YX_VALKIND_U32, nullptr, 3);
    YX_VAL v;
    v.SetArr(inner);
    ASSERT_EQ(S_OK, outer->ElemValue(0, &v, YX_OBJOP_SET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
    YxP<IYxSaveLoad> sl;
    ASSERT_EQ(S_OK, sl.Query(outer));
    TestSeqStm stm;
    ASSERT_EQ(S_OK, sl->Save(&stm, 0));
    YxP<IYxArr> back = NewArr(0);
    YxP<IYxSaveLoad> bl;
    bl.Query(back);
    ASSERT_EQ(S_OK, bl->Load(&stm, 0));
    ASSERT_EQ(2u, back->GetCount());
    YX_VAL e(YX_VALKIND_ARR | YX_VALKIND_U32);
    ASSERT_EQ(S_OK, back->ElemValue(0, &e, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
    ASSERT_TRUE(e.data.p != nullptr);
    EXPECT_EQ(3u, static_cast<IYxArr*>(e.data.p)->GetCount());
}

TEST(Arr, DeeplyNestedSavedArraysAreRefused)
{
    // each level: version, kind "array of arrays", one element, no flags
    std::vector<BYTE> bytes;
    // Each level is 21 bytes and its single element is the level after it, so 200 levels take 4200
    // bytes. A loader that recurses would go one call deeper for every 21 bytes of input.
    for (int i = 0; i < 200; ++i)
    {
        const BYTE level[] = {1, 0, 0, 0, 0x80, 0, 1, 1, 1, 5, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
        bytes.insert(bytes.end(), level, level + sizeof(level));
    }
    TestSeqStm stm(bytes);
    YxP<IYxArr> a = NewArr(0);
    YxP<IYxSaveLoad> sl;
    sl.Query(a);
    EXPECT_EQ(YX_E_FILE_CORRUPT, sl->Load(&stm, 0));
}
