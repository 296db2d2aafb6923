/*
 * Exercises record formats, the registry that finds them by type id, and the records created from
 * them. Many record tests create a record with NewRecord from the shared registry and look at it
 * from two sides: by member path through its IYxDisp, with SetU32, SetText, GetU32 and GetText,
 * and directly through the C++ struct that YxFbjGetDataT returns. Tests that register, unregister
 * or count references build a registry of their own, so the shared one keeps its listed types
 * whatever order the tests run in.
 */
#include "RecTestTypes.h"

#include "StrTestStream.h"
#include "TestFbjRegistry.h"

#include <gtest/gtest.h>

#include <string>

// Base types first: the list registers in this order.
YX_FBJ_REGISTER(CTestBase)
YX_FBJ_REGISTER(CTestNested)
YX_FBJ_REGISTER(CTestItem)
YX_FBJ_REGISTER(CTestRec)
YX_FBJ_REGISTER(CTestOther)
YX_FBJ_REGISTER(CTestText)
YX_FBJ_REGISTER(CTestPrefilled)
YX_FBJ_REGISTER(CTestBadNested)

IYxFbjs* TestRegistry()
{
    // Built on the first call and kept for the whole run. Nothing here releases it, so the pointer
    // may be handed out without counting a reference.
    static IYxFbjs* s_reg = NewListedRegistry();
    return s_reg;
}

namespace {

// Passed with exactly one YX_VAL per call. A 2 in the same argument is refused with E_INVALIDARG,
// as the hidden member test shows.
const uint32_t kOne = 0x00010001u;

YxP<IYxFbj> NewRecord(uint32_t type)
{
    // EXPECT and not ASSERT, because a gtest ASSERT needs a function that returns void. When
    // creation fails, the failure is recorded and the caller gets an empty holder.
    YxP<IYxFbj> rec;
    EXPECT_EQ(S_OK, YxFbjCreateByType(TestRegistry(), type, rec.GetAddressOf()));
    return rec;
}

// Formats and records never travel in a stream: Save writes the version byte
// and refuses, Load refuses a damaged version byte as such.
void ExpectVersionThenRefusal(IUnknown* obj)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    YxP<IYxSaveLoad> sl;
    ASSERT_EQ(S_OK, sl.Query(obj));
    TestSeqStm stm;
    EXPECT_EQ(E_NOTIMPL, sl->Save(&stm, 0));
    EXPECT_EQ("01", stm.Hex());
    // The stream holds the single byte 2 where Save wrote 1. Load must answer "corrupt" and not
    // E_NOTIMPL, which proves that it reads the version before it refuses.
    TestSeqStm bad({2});
    EXPECT_EQ(YX_E_FILE_CORRUPT, sl->Load(&bad, 0));
}

YxP<IYxDisp> DispOf(IUnknown* obj)
{
    // The result of Query is dropped: an object without IYxDisp gives an empty holder. The holder
    // owns a reference, so a temporary DispOf(x) lasts until the end of the statement that uses
    // it.
    YxP<IYxDisp> d;
    d.Query(obj);
    return d;
}

// Building a std::string from a null pointer is undefined, so a string without a buffer becomes
// "". The length is passed along, so zero bytes inside the text survive.
std::string Text(const YxStrA& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string(); }

// Dots in the path step into nested records: "Nested.X" sets X of the record held by the member
// Nested.
HRESULT SetU32(IYxDisp* d, const char* path, uint32_t v)
{
    YX_VAL val;
    val.SetUInt32(v);
    return YxDispInvokeByPath(d, path, kOne, &val, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
}

HRESULT SetText(IYxDisp* d, const char* path, const char* text)
{
    YxStrA s(text);
    YX_VAL val;
    val.SetStrA(s);
    return YxDispInvokeByPath(d, path, kOne, &val, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
}

uint32_t GetU32(IYxDisp* d, const char* path, HRESULT* hr = nullptr)
{
    YX_VAL val(YX_VALKIND_U32);
    HRESULT r = YxDispInvokeByPath(d, path, kOne, &val, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    // The optional hr lets a caller tell a stored number from a failed read, which the return
    // value alone may not show.
    if (hr)
        *hr = r;
    return val.GetUInt32(0xDEAD);
}

std::string GetText(IYxDisp* d, const char* path)
{
    // "<fail>" keeps a failed read apart from a member that holds an empty text.
    YX_VAL val(YX_VALKIND_STRA);
    if (FAILED(YxDispInvokeByPath(d, path, kOne, &val, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr)))
        return "<fail>";
    return Text(val.DetachStrA());
}

}  // namespace

// --- formats -----------------------------------------------------------------------

TEST(Fmt, MembersOrderedBasesFirstWithRanges)
{
    ASSERT_TRUE(TestRegistry() != nullptr);
    YxP<IYxFmt> fmt;
    // FindFmt returns a counted reference and Attach takes it over. A plain assignment would count
    // it a second time and leak the format.
    fmt.Attach(TestRegistry()->FindFmt(TEST_TYPE_REC));
    ASSERT_TRUE(fmt);
    // 99 lies outside the eight members, so an index the call never wrote would show up.
    uint32_t idx = 99;
    ASSERT_TRUE(fmt->FindMemberByName("A1", &idx));
    EXPECT_EQ(0u, idx);
    ASSERT_TRUE(fmt->FindMemberByName("A2", &idx));
    EXPECT_EQ(1u, idx);
    ASSERT_TRUE(fmt->FindMemberByName("B1", &idx));
    EXPECT_EQ(2u, idx);
    EXPECT_EQ(nullptr, fmt->FindMemberByName("a1", &idx));  // names are case-sensitive
    // The counts must add up: 2 inherited members and 6 own ones make 8, and so do 1 marked and 7
    // unmarked.
    EXPECT_EQ(8u, fmt->GetMemberCount(YX_FMTCOUNT_ALL));
    EXPECT_EQ(6u, fmt->GetOwnMemberCount(YX_FMTCOUNT_ALL));
    EXPECT_EQ(1u, fmt->GetMemberCount(YX_FMTCOUNT_MARKED));
    EXPECT_EQ(7u, fmt->GetMemberCount(YX_FMTCOUNT_UNMARKED));
    // ranges sorted by type id: 0, base, the type itself
    ASSERT_EQ(3u, fmt->GetBaseRangeCount());
    const YX_FMT_RANGE* base = fmt->FindBase(TEST_TYPE_BASE, nullptr);
    const YX_FMT_RANGE* self = fmt->FindBase(TEST_TYPE_REC, nullptr);
    ASSERT_TRUE(base && self);
    // The base adds A1 and A2 as members 0 and 1, so the type's own members start at 2. A change
    // to the base's member count moves this start.
    EXPECT_EQ(0u, base->firstMember);
    EXPECT_EQ(2u, self->firstMember);
    EXPECT_EQ(0u, fmt->GetBaseRange(0)->fmt->GetTypeId());
    // The answer is 0 for the type itself, -1 for one of its bases and -2 for a type without
    // relation.
    EXPECT_EQ(0, fmt->IsTypeOrBase(TEST_TYPE_REC));
    EXPECT_EQ(-1, fmt->IsTypeOrBase(TEST_TYPE_BASE));
    EXPECT_EQ(-2, fmt->IsTypeOrBase(TEST_TYPE_OTHER));
}

TEST(Fmt, RelationOfTypeBaseAndUnrelated)
{
    YxP<IYxFmt> rec, base, other;
    rec.Attach(TestRegistry()->FindFmt(TEST_TYPE_REC));
    base.Attach(TestRegistry()->FindFmt(TEST_TYPE_BASE));
    other.Attach(TestRegistry()->FindFmt(TEST_TYPE_OTHER));
    // Read from the format the call is made on: 0 is the same type, -1 means the argument is a
    // base of it, 1 that the argument derives from it, -2 no relation.
    EXPECT_EQ(0, rec->Relation(rec));
    EXPECT_EQ(-1, rec->Relation(base));
    EXPECT_EQ(1, base->Relation(rec));
    EXPECT_EQ(-2, rec->Relation(other));
}

TEST(Fmt, SaveWritesVersionAndRefuses)
{
    YxP<IYxFmt> fmt;
    fmt.Attach(TestRegistry()->FindFmt(TEST_TYPE_BASE));
    ExpectVersionThenRefusal(fmt);
}

TEST(Fbjs, DuplicateNameAndUnknownBaseFail)
{
    YxP<IYxFbjs> reg;
    // A registry from YxFbjsCreate starts empty, even without the generic record of type 0, so the
    // order of the Register calls below matters.
    ASSERT_EQ(S_OK, YxFbjsCreate(reg.GetAddressOf()));
    // before the generic record is registered, every type's base 0 is unknown
    EXPECT_EQ(E_INVALIDARG, reg->Register(&YxFbjDataT<CTestBase>::s_type));
    ASSERT_EQ(S_OK, reg->Register(&YxFbjDataT<YxFmtObjRecord>::s_type));
    ASSERT_EQ(S_OK, reg->Register(&YxFbjDataT<CTestBase>::s_type));
    EXPECT_EQ(YX_E_ALREADY_EXISTS, reg->Register(&YxFbjDataT<CTestDup>::s_type));
    // The refused type must leave no trace: its own id is still unknown afterwards.
    EXPECT_EQ(nullptr, reg->FindFmt(TEST_TYPE_DUP));
}

TEST(Fbjs, ListRegistrationDuplicatesAndUnregister)
{
    YxP<IYxFbjs> reg;
    ASSERT_EQ(S_OK, YxFbjsCreate(reg.GetAddressOf()));
    // A null list is nothing to do rather than an error, hence the success code S_FALSE.
    EXPECT_EQ(S_FALSE, reg->RegisterList(nullptr));
    // Two nodes name the same type, so the list itself holds the duplicate. The second node comes
    // first here because the first one needs its address.
    YX_FBJ_TYPE_NODE second = {&YxFbjDataT<YxFmtObjRecord>::s_type, nullptr};
    YX_FBJ_TYPE_NODE first = {&YxFbjDataT<YxFmtObjRecord>::s_type, &second};
    EXPECT_EQ(YX_E_ALREADY_EXISTS, reg->RegisterList(&first));
    YxP<IYxFmt> f;
    f.Attach(reg->FindFmt(0));
    // The first node was registered before the second one failed, and it stays: RegisterList does
    // not roll back.
    EXPECT_TRUE(f);
    f = nullptr;
    EXPECT_EQ(S_OK, reg->Unregister(0));
    EXPECT_EQ(nullptr, reg->FindFmt(0));
    // Removing a type that is already gone is S_FALSE, so a repeated Unregister does no harm.
    EXPECT_EQ(S_FALSE, reg->Unregister(0));
}

TEST(Fbjs, CompanionClassesHoldOnly)
{
    YxP<IEntryPoint_YxOrd> ordEp;
    // The class object is asked for its typed entry point, because CreateObject takes arguments
    // that differ by class: the filter's takes one more than the order's.
    ASSERT_EQ(S_OK, TestRegistry()->GetOrdClass()->QueryInterfaceEx(CLSID_YxOrd, 0,
                                                                    reinterpret_cast<void**>(ordEp.GetAddressOf())));
    HRESULT hr = E_FAIL;
    YxP<IYxOrd> ord;
    ord.Attach(ordEp->CreateObject(&hr, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(ord);
    // Removing from a fresh, empty order gives 0 instead of failing.
    EXPECT_EQ(0u, ord->RemoveAt(3));
    YxP<IEntryPoint_YxFlt> fltEp;
    ASSERT_EQ(S_OK, TestRegistry()->GetFltClass()->QueryInterfaceEx(CLSID_YxFlt, 0,
                                                                    reinterpret_cast<void**>(fltEp.GetAddressOf())));
    YxP<IYxFlt> flt;
    // The extra last argument becomes the filter's flags, which GetFlags must give back unchanged.
    flt.Attach(fltEp->CreateObject(&hr, nullptr, 0, nullptr, nullptr, 7));
    ASSERT_TRUE(flt);
    EXPECT_EQ(7u, flt->GetFlags());
    YxP<IYxSaveLoad> sl;
    ASSERT_EQ(S_OK, sl.Query(flt));
    TestSeqStm stm;
    // The filter writes its version byte too but then fails with E_FAIL, not E_NOTIMPL, so
    // ExpectVersionThenRefusal cannot be used here.
    EXPECT_EQ(E_FAIL, sl->Save(&stm, 0));
    EXPECT_EQ("01", stm.Hex());
}

// --- records -----------------------------------------------------------------------

TEST(Fbj, CreatedByTypeWithNestedRecordAndArrays)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_REC);
    ASSERT_TRUE(rec);
    // A direct pointer into the record. The tests never release it, so rec has to stay alive as
    // long as data is used.
    CTestRec* data = YxFbjGetDataT<CTestRec>(rec);
    ASSERT_TRUE(data != nullptr);
    // The nested record and the arrays are created together with the outer record, so a new record
    // has no null here.
    EXPECT_TRUE(data->Nested.ptr != nullptr);
    EXPECT_TRUE(data->List != nullptr);
    EXPECT_TRUE(data->Items != nullptr);
    // For an array of records the element kind is 0x100 plus the type id of the record.
    EXPECT_EQ(0x100u + TEST_TYPE_ITEM, data->Items->GetElemKind());
    // the base part is the same record seen as its base type
    EXPECT_EQ(static_cast<CTestBase*>(data), YxFbjGetDataT<CTestBase>(rec));
    EXPECT_EQ(nullptr, YxFbjGetDataT<CTestOther>(rec));
    YxP<IYxDisp> d = DispOf(rec);
    ASSERT_EQ(S_OK, SetU32(d, "Nested.X", 42));
    // The path call and the struct must reach the same memory: what was set by name is read back
    // here through the raw nested pointer.
    EXPECT_EQ(42, static_cast<CTestNested*>(data->Nested.ptr)->X);
    ASSERT_EQ(S_OK, SetText(d, "A2", "hello"));
    EXPECT_EQ("hello", Text(data->A2));
    // the record class's own script part forwards to the record object
    EXPECT_EQ(d->GetItemCount(), static_cast<YxFmtObjBase*>(data)->GetItemCount());
}

TEST(Fbj, OpenElementFlags)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_REC);
    // The format fixes a record's members, so creating can never add one. For the existing A1,
    // create alone fails, 3 (open or create) opens it and says so with a success code, and 1 just
    // opens it. For the unknown Zz, create is unsupported and open finds nothing.
    EXPECT_EQ(YX_E_ALREADY_EXISTS, rec->OpenElement(L"A1", 1, nullptr, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ(YX_S_ALREADY_EXISTS, rec->OpenElement(L"A1", 1, nullptr, nullptr, 3));
    EXPECT_EQ(S_OK, rec->OpenElement(L"A1", 1, nullptr, nullptr, 1));
    EXPECT_EQ(YX_E_UNSUPPORTED, rec->OpenElement(L"Zz", 1, nullptr, nullptr, YX_STGOPEN_CREATE));
    EXPECT_EQ(YX_E_NOT_FOUND, rec->OpenElement(L"Zz", 1, nullptr, nullptr, 1));
    EXPECT_EQ(2u, rec->GetCaps());
    // a plain member opened as a sub-storage, a nested record as a leaf
    YxP<IUnknown> agg, prop;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(rec, YX_STGELEM_STG, agg.GetAddressOf()));
    ASSERT_EQ(S_OK, YxStgCreateChildObj(rec, YX_STGELEM_LEAF, prop.GetAddressOf()));
    // The two mismatches have different codes: a plain member asked for as a storage is not found,
    // while a nested record asked for as a leaf is unsupported.
    EXPECT_EQ(YX_E_NOT_FOUND, rec->OpenElement(L"A1", 2, agg, nullptr, 1));
    EXPECT_EQ(YX_E_UNSUPPORTED, rec->OpenElement(L"Nested", 1, prop, nullptr, 1));
    EXPECT_EQ(S_OK, rec->OpenElement(L"Nested", 2, agg, nullptr, 1));
}

TEST(Fbj, HiddenMemberSkippedByEnumerationOnly)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_REC);
    YxP<IUnknown> e;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(rec, 0, e.GetAddressOf()));
    // The cast takes no reference of its own, so e has to outlive en.
    IYxPropStgEnum* en = static_cast<IYxPropStgEnum*>(e.Get());
    std::wstring names;
    while (en->Next() == S_OK)
    {
        // A storage gets "/" and a leaf a space, so one string checks names, order and kinds
        // together. The arrays List and Items count as storages, just like the nested record.
        names += en->GetName(nullptr);
        names += en->GetKind(nullptr) == YX_STGELEM_STG ? L"/ " : L" ";
    }
    EXPECT_EQ(L"A1 A2 B1 Nested/ List/ Items/ Blob ", names);
    EXPECT_EQ(YX_S_ENUM_END, en->Next());
    // Hiding affects the walk only: Secret still opens by name, and its index in the format serves
    // as the id for Invoke.
    EXPECT_EQ(S_OK, rec->OpenElement(L"Secret", 1, nullptr, nullptr, 1));
    YxP<IYxDisp> d = DispOf(rec);
    uint32_t idx = 0;
    YxP<IYxFmt> fmt;
    fmt.Attach(rec->GetFmt());
    ASSERT_TRUE(fmt->FindMemberByName("Secret", &idx));
    YX_VAL v;
    v.SetUInt32(9);
    EXPECT_EQ(S_OK, d->Invoke(idx, kOne, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(9u, YxFbjGetDataT<CTestRec>(rec)->Secret);
    YX_VAL w;
    // Two separate refusals: a wrong argument count on a valid member, then an index far beyond
    // the eight members.
    EXPECT_EQ(E_INVALIDARG, d->Invoke(idx, 2, &w, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND, d->Invoke(999, kOne, &w, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
}

TEST(Fbj, CopyFromBaseOnlyAndUnrelatedRefused)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_REC);
    YxP<IYxFbj> base = NewRecord(TEST_TYPE_BASE);
    YxP<IYxFbj> other = NewRecord(TEST_TYPE_OTHER);
    SetU32(DispOf(base), "A1", 5);
    SetText(DispOf(base), "A2", "b");
    SetU32(DispOf(rec), "Nested.X", 3);
    // A base record is a valid source for a derived one: the inherited A1 and A2 arrive as 5 and
    // "b".
    ASSERT_EQ(S_OK, rec->CopyFrom(base, YX_OBJOP_SET, 0, nullptr, 0));
    EXPECT_EQ(5u, GetU32(DispOf(rec), "A1"));
    EXPECT_EQ("b", GetText(DispOf(rec), "A2"));
    // The other type has a member called A1 too, but equal names are not enough. The types must be
    // related, so the copy is refused and A1 keeps its 5.
    SetU32(DispOf(other), "A1", 77);
    EXPECT_EQ(E_INVALIDARG, rec->CopyFrom(other, YX_OBJOP_SET, 0, nullptr, 0));
    EXPECT_EQ(5u, GetU32(DispOf(rec), "A1"));
    EXPECT_EQ(E_NOTIMPL, rec->CopyFrom(base, YX_OBJOP_ADD, 0, nullptr, 0));
}

TEST(Fbj, CompareEqualAndByRelation)
{
    YxP<IYxFbj> a = NewRecord(TEST_TYPE_BASE);
    YxP<IYxFbj> b = NewRecord(TEST_TYPE_BASE);
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_REC);
    SetU32(DispOf(a), "A1", 1);
    SetU32(DispOf(b), "A1", 1);
    EXPECT_EQ(0, a->Compare(b, 0, 0, 0, nullptr));
    SetU32(DispOf(b), "A1", 2);
    EXPECT_EQ(-1, a->Compare(b, 0, 0, 0, nullptr));
    // With different types the relation decides, not the values: a base record gives 1 against a
    // derived one and -1 the other way round, the same signs as IYxFmt::Relation.
    EXPECT_EQ(1, a->Compare(rec, 0, 0, 0, nullptr));
    EXPECT_EQ(-1, rec->Compare(a, 0, 0, 0, nullptr));
}

TEST(Fbj, GetRecordOfUnknownTypeLeavesRefAlone)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_BASE);
    // Made-up contents that are never dereferenced. A failed GetRecord must leave both fields as
    // they were.
    YX_FBJ_REF ref = {reinterpret_cast<void*>(0x1234), 8};
    EXPECT_EQ(YX_E_NOT_FOUND, rec->GetRecord(TEST_TYPE_OTHER, &ref));
    EXPECT_EQ(reinterpret_cast<void*>(0x1234), ref.ptr);
    EXPECT_EQ(8, ref.distance);
    uint32_t refs = YxGetRefCount(rec);
    YX_FBJ_REF own = {nullptr, 0};
    ASSERT_EQ(S_OK, rec->GetRecord(TEST_TYPE_BASE, &own));
    EXPECT_EQ(refs + 1, YxGetRefCount(rec));
    // GetRecord counted a reference, and the object to release lies distance bytes from the data
    // pointer, hence the step through char*. The count must then be back where it started.
    reinterpret_cast<IUnknown*>(static_cast<char*>(own.ptr) + own.distance)->Release();
    EXPECT_EQ(refs, YxGetRefCount(rec));
    // the address of a member leads back to it
    uint32_t index = 99;
    // own.ptr is still usable after the Release because rec holds the record. A2 is the second
    // member, so its address must lead to index 1.
    const YX_FMT_MEMBER* m = rec->FindMemberByAddr(&static_cast<CTestBase*>(own.ptr)->A2, &index);
    ASSERT_TRUE(m);
    EXPECT_EQ(1u, index);
}

// The temporary record lives until the whole statement ends, so it outlasts the helper that uses
// it.
TEST(Fbj, SaveLoadRefuseAfterVersion) { ExpectVersionThenRefusal(NewRecord(TEST_TYPE_BASE)); }

TEST(Fbj, CloneIsEmptyRecordOfSameType)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_BASE);
    // A value other than 0, so the check below can tell an empty new record from a copy of this
    // one.
    SetU32(DispOf(rec), "A1", 4);
    YxP<IYxObjClone> clone;
    ASSERT_EQ(S_OK, clone.Query(rec));
    IUnknown* out = nullptr;
    ASSERT_EQ(S_OK, clone->CreateLike(reinterpret_cast<void**>(&out)));
    // CreateLike hands over a counted reference; false makes the holder take it without adding
    // another.
    YxP<IUnknown> copy(out, false);
    ASSERT_TRUE(YxFbjGetDataT<CTestBase>(copy) != nullptr);
    EXPECT_EQ(0u, YxFbjGetDataT<CTestBase>(copy)->A1);
    EXPECT_EQ(E_INVALIDARG, clone->CreateLike(nullptr));
}

TEST(Fbj, MemberFlagsKeptBesideData)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_BASE);
    YxP<IYxFmt> fmt;
    fmt.Attach(rec->GetFmt());
    // The member's description and its index travel together and have to name the same member,
    // here A2 at index 1.
    YX_FBJ_MEMBER_REF m = {fmt->GetMember(1), 1};
    YX_VAL v;
    YxStrA s("pw");
    // The struct's A2 is a plain string with no room for the flag, so the record must store it
    // elsewhere and hand it back with the value.
    v.SetStrA(s, YX_VAL_F_SECURE);
    ASSERT_EQ(S_OK, rec->MemberValue(&m, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    YX_VAL back;
    ASSERT_EQ(S_OK, rec->MemberValue(&m, &back, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(YX_VAL_F_SECURE, back.flags & YX_VAL_F_SECURE);
    // the null flag frees every member's data
    ASSERT_EQ(S_OK, rec->SetMemberFlags(YX_VAL_F_NULL, YX_VAL_F_NULL, 0));
    EXPECT_EQ(nullptr, YxFbjGetDataT<CTestBase>(rec)->A2.GetBuffer());
    EXPECT_EQ(E_INVALIDARG, rec->MemberValue(nullptr, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
}

TEST(Fbj, ObjectKeptAsTextIsLeafWithJsonValue)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_TEXT);
    CTestText* data = YxFbjGetDataT<CTestText>(rec);
    ASSERT_TRUE(data && data->Words);
    // One element is there beforehand, so that a set which appended would leave three elements
    // instead of the two expected below.
    data->Words->SetCount(1);
    YxP<IUnknown> e;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(rec, 0, e.GetAddressOf()));
    IYxPropStgEnum* en = static_cast<IYxPropStgEnum*>(e.Get());
    ASSERT_EQ(S_OK, en->Next());
    // The same kind of member shows as a storage in the enumeration test; being kept as text makes
    // it a leaf.
    EXPECT_EQ(YX_STGELEM_LEAF, en->GetKind(nullptr));
    YxP<IUnknown> prop;
    ASSERT_EQ(S_OK, YxStgCreateChildObj(rec, YX_STGELEM_LEAF, prop.GetAddressOf()));
    // Opening binds prop to the member Words; the Value calls below go through it to the array.
    ASSERT_EQ(S_OK, rec->OpenElement(L"Words", 1, prop, nullptr, 1));
    IYxPropStgProp* p = static_cast<IYxPropStgProp*>(prop.Get());
    // setting a text replaces the array's content (emptied first)
    YxStrA text("[4,5]");
    YX_VAL v;
    v.SetStrA(text);
    ASSERT_EQ(S_OK, p->Value(&v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    ASSERT_EQ(2u, data->Words->GetCount());
    YX_VAL e0(YX_VALKIND_U32);
    data->Words->ElemValue(1, &e0, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    EXPECT_EQ(5u, e0.GetUInt32());
    YX_VAL out;
    ASSERT_EQ(S_OK, p->Value(&out, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ("[4,5]", Text(out.DetachStrA()));
    // without the data level the text is empty
    YX_VAL none;
    ASSERT_EQ(S_OK, p->Value(&none, YX_OBJOP_GET, YX_VALLEVEL_KIND, nullptr));
    EXPECT_EQ(YX_VALKIND_STRA, none.kind);
    EXPECT_EQ("", Text(none.DetachStrA()));
    // a value that is no text is refused
    YX_VAL obj(YX_VALKIND_UNK);
    EXPECT_EQ(E_INVALIDARG, p->Value(&obj, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    // The refused set must not have emptied the array first: both elements are still there.
    EXPECT_EQ(2u, data->Words->GetCount());
}

TEST(Fbj, MembersTheConstructorFilledAreKept)
{
    YxP<IYxFbj> rec = NewRecord(TEST_TYPE_PREFILLED);
    CTestPrefilled* data = YxFbjGetDataT<CTestPrefilled>(rec);
    ASSERT_TRUE(data && data->List && data->Unknown);
    // The three elements come from the struct's constructor; a creation that made its own array
    // here would have lost them.
    EXPECT_EQ(3u, data->List->GetCount());
    // an array of a record type nobody registered has no records to make
    EXPECT_EQ(0x100u + 0x7FFF, data->Unknown->GetElemKind());
    EXPECT_EQ(S_OK, data->Unknown->SetCount(1));
}

TEST(Fbj, NestedRecordOfUnknownTypeFailsCreation)
{
    YxP<IYxFbj> rec;
    // The three failures differ: an unknown nested type makes the whole creation fail and leaves
    // no half-built record, an unknown type id is simply not found, and a null format is an
    // invalid argument.
    EXPECT_EQ(E_INVALIDARG, YxFbjCreateByType(TestRegistry(), TEST_TYPE_BAD_NESTED, rec.GetAddressOf()));
    EXPECT_FALSE(rec);
    EXPECT_EQ(YX_E_NOT_FOUND, YxFbjCreateByType(TestRegistry(), 0x7FFD, rec.GetAddressOf()));
    EXPECT_EQ(E_INVALIDARG, YxFbjCreate(nullptr, rec.GetAddressOf()));
}

namespace {

// Counts how the registry takes its lock.
class CountingLock : public IYxMds
{
public:
    // Taking and releasing are counted apart, so a test can check that they balance.
    int exclusive = 0, released = 0, sharedTaken = 0, sharedReleased = 0;
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the lock lives on the test's stack and is never deleted by a Release.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE Lock() override { ++exclusive; }
    HRESULT STDMETHODCALLTYPE Unlock() override
    {
        ++released;
        return S_OK;
    }
    // One method both takes and gives back the shared lock; the flag picks the counter to raise.
    void STDMETHODCALLTYPE LockShared(bool take) override { ++(take ? sharedTaken : sharedReleased); }
    uint32_t STDMETHODCALLTYPE LockState(uint32_t) override { return 1; }
};

}  // namespace

TEST(Fbjs, LockGuardsChangesExclusiveAndLookupsShared)
{
    // Declared outside the inner block, so that the registry is gone before the lock it was given.
    CountingLock lock;
    {
        YxP<IYxFbjs> reg;
        ASSERT_EQ(S_OK, YxFbjsCreate(reg.GetAddressOf(), &lock));
        ASSERT_EQ(S_OK, reg->Register(&YxFbjDataT<YxFmtObjRecord>::s_type));
        EXPECT_EQ(1, lock.exclusive);
        EXPECT_EQ(1, lock.released);
        YxP<IYxFmt> f;
        f.Attach(reg->FindFmt(0));
        EXPECT_TRUE(f);
        // The number of shared takes per lookup is left open. What counts is that there was at
        // least one and that each was given back.
        EXPECT_EQ(lock.sharedTaken, lock.sharedReleased);
        EXPECT_GE(lock.sharedTaken, 1);
        EXPECT_EQ(S_OK, reg->Unregister(0));
        EXPECT_EQ(2, lock.exclusive);
        EXPECT_EQ(2, lock.released);
        // the format outlives its removal while somebody holds it, and
        // gives the registry its reference back when released
        EXPECT_EQ(0u, f->GetTypeId());
        // The removed format still holds one reference to the registry, so dropping the last
        // holder of the format must lower the count by exactly one.
        uint32_t before = YxGetRefCount(reg);
        f = nullptr;
        EXPECT_EQ(before - 1, YxGetRefCount(reg));
    }
}

TEST(Fbjs, RecordsHoldTheRegistryUntilReleased)
{
    IYxFbjs* reg = nullptr;
    ASSERT_EQ(S_OK, YxFbjsCreate(&reg));
    ASSERT_EQ(S_OK, reg->RegisterList(g_yxFbjTypeList));
    // The baseline is taken after registration, since the registered formats may hold references
    // of their own.
    uint32_t alone = YxGetRefCount(reg);
    {
        YxP<IYxFbj> rec;
        ASSERT_EQ(S_OK, YxFbjCreateByType(reg, TEST_TYPE_REC, rec.GetAddressOf()));
        // Greater, not an exact number: how many references one record with its nested parts takes
        // is no fixed rule. That they are all returned is checked after the block.
        EXPECT_GT(YxGetRefCount(reg), alone);
    }
    EXPECT_EQ(alone, YxGetRefCount(reg));
    reg->Release();
}
