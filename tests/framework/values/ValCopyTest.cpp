// Value assignment (operation word, level mask, move, share, borrow, deep
// copies), array assignment and value comparison.
#include "StmTestClasses.h"
#include "TestFbjRegistry.h"
#include "ValCopyTestClasses.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Fbj.h"

#include <gtest/gtest.h>

// Checks how one YX_VAL is assigned to, converted to and compared with another, by way of
// YxValAssign, YxValConvert and YxValCompare, with YxArrAssign and YxArrCompare for whole arrays.
// Small helpers put a text, object, number or record into a value, a test then makes the call and
// looks at kind, data, flags, pointer identity or reference count on both sides. Pointer checks
// tell a copy from a shared or moved buffer, which equal content alone could not show. The record
// tests also need the small record type below and a registry that is created on first use and
// shared between them.
#define VALTEST_TYPE 0x7101u
class CValTestRec : public virtual YxFmtObjBase
{
public:
    // The same number is added to YX_VALKIND_REC_FIRST to form the kind of a value that holds this
    // record, and RecordValue creates the record by it.
    static const uint32_t kFbjTypeId = VALTEST_TYPE;
    static void DescribeFbj(YxFmtDescriber& d, CValTestRec* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, N, YX_VALKIND_U32, 0);
    }
    uint32_t N = 0;
};
YX_FBJ_REGISTER(CValTestRec)

namespace {

void SetText(YX_VAL& v, const char* text)
{
    YxStrA s(text);
    v.SetStrA(s);
}

std::string TextOf(const YX_VAL& v)
{
    YxStrPieceA p = v.GetStrPieceA();
    // A null data pointer gives an empty string, so this cannot tell a missing buffer from an
    // empty text. Tests that care about the difference look at data.p itself.
    return p.m_p ? std::string(p.m_p, p.GetLength()) : std::string();
}

YX_VAL& Obj(YX_VAL& v, uint32_t kind, IUnknown* obj)
{
    // The old content goes first, then the pointer is stored and given a reference of its own, so
    // the caller keeps its reference and v.Reset() gives back just the one added here. Since the
    // reset comes before AddRef, obj must be held by something other than v. A null obj is allowed
    // and leaves a typed value without an object.
    v.Reset();
    v.kind = kind;
    v.data.unk = obj;
    if (obj)
        obj->AddRef();
    return v;
}

// --- assignment ------------------------------------------------------------------

TEST(ValAssign, SetConvertsIntoTheDestinationKind)
{
    YX_VAL src;
    src.kind = YX_VALKIND_I32;
    src.data.i32 = 300;
    YX_VAL empty;
    // The kind argument 0 asks for no particular kind, so an empty destination takes the source's,
    // while a typed one, as in the next step, keeps its own.
    EXPECT_EQ(S_OK, YxValAssign(&empty, 0, &src, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(YX_VALKIND_I32, empty.kind);
    EXPECT_EQ(300, empty.data.i32);

    YX_VAL narrow(YX_VALKIND_I8);
    EXPECT_EQ(S_OK, YxValAssign(&narrow, 0, &src, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(YX_VALKIND_I8, narrow.kind);
    // 300 is 0x12C and only the low byte 0x2C, which is 44, fits into the I8. The loss is not
    // reported: the call still returns S_OK.
    EXPECT_EQ(44, narrow.data.i8);

    // The source-kind modifier makes the destination take the source's kind.
    EXPECT_EQ(S_OK, YxValAssign(&narrow, 0, &src, YX_OBJOP_SET | YX_VALOP_SRCKIND, 7, nullptr));
    EXPECT_EQ(YX_VALKIND_I32, narrow.kind);
    EXPECT_EQ(300, narrow.data.i32);
}

TEST(ValAssign, OperationWord_AddAppendsAndGetReadsTheField)
{
    YX_VAL dst, src;
    SetText(dst, "ab");
    SetText(src, "cd");
    EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &src, YX_OBJOP_ADD, 7, nullptr));
    EXPECT_EQ("abcd", TextOf(dst));

    // GET reads the field (dst) into the caller's value, converting to its kind.
    YX_VAL number;
    number.SetUInt32(42);
    YX_VAL reader(YX_VALKIND_STRW);
    // GET turns the direction round: the first argument is the one read and the third is the one
    // written. The reader's kind decides the conversion, so the number 42 arrives as the wide text
    // "42" and the field stays as it was.
    EXPECT_EQ(S_OK, YxValAssign(&number, 0, &reader, YX_OBJOP_GET, 7, nullptr));
    EXPECT_STREQ(L"42", static_cast<const wchar_t*>(reader.data.p));
    EXPECT_EQ(42u, number.GetUInt32());
}

TEST(ValAssign, LevelMask_SelectsFlagsAndData)
{
    // Each row starts from a destination with data 9 and flags 0x20 and a source with data 5 and
    // the INDETM flag. The expected columns show which half came across: with level 7 both did,
    // with the kind level alone neither, so 9 and 0x20 remain.
    struct Case
    {
        uint32_t level;
        uint32_t flags;
        uint32_t data;
    } cases[] = {
        {7, 0x02, 5},
        {YX_VALLEVEL_DATA, 0x20, 5},   // flags stay
        {YX_VALLEVEL_FLAGS, 0x02, 9},  // data stays
        {YX_VALLEVEL_KIND, 0x20, 9},
    };
    for (const Case& c : cases)
    {
        YX_VAL dst, src;
        dst.SetUInt32(9);
        dst.flags = 0x20;
        src.SetUInt32(5);
        src.flags = YX_VAL_F_INDETM;
        EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &src, YX_OBJOP_SET, c.level, nullptr)) << c.level;
        EXPECT_EQ(c.flags, dst.flags) << c.level;
        EXPECT_EQ(c.data, dst.data.u32) << c.level;
    }
    // A null flag arriving frees the destination's data.
    YX_VAL dst, src;
    SetText(dst, "abc");
    SetText(src, "x");
    src.flags = YX_VAL_F_NULL;
    // Only the flags level is passed, so the source's "x" is not copied. The data pointer still
    // has to become null, because a value flagged null must not keep the old "abc".
    EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &src, YX_OBJOP_SET, YX_VALLEVEL_FLAGS, nullptr));
    EXPECT_EQ(nullptr, dst.data.p);
}

TEST(ValAssign, Move_TakesTheBufferOver)
{
    const struct
    {
        const char* name;
        const char* old;  // the destination's text before, null: an empty text value
        uint32_t kind;    // the kind asked of the assignment
    } cases[] = {
        {"over an old text, in the destination's kind", "old", YX_VALKIND_EMPTY},
        {"into an empty text, the kind given", nullptr, YX_VALKIND_STRA},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        YX_VAL dst(YX_VALKIND_STRA), src;
        if (c.old)
            SetText(dst, c.old);
        SetText(src, "moved");
        // Taken before the call, because the move clears the source's pointer. Finding the same
        // address in the destination proves that the buffer changed hands and was not copied.
        void* buffer = src.data.p;
        EXPECT_EQ(S_OK, YxValAssign(&dst, c.kind, &src, YX_OBJOP_SET | YX_OBJOP_MOVE, 7, nullptr));
        EXPECT_EQ(buffer, dst.data.p);
        EXPECT_EQ("moved", TextOf(dst));
        EXPECT_EQ(nullptr, src.data.p);
        // The source loses its buffer but not its kind, so it stays a text value that can be
        // filled again.
        EXPECT_EQ(YX_VALKIND_STRA, src.kind);
    }
}

TEST(ValAssign, Borrow_KeepsThePieceOnlyWhenAsked)
{
    const char* text = "borrowed";
    YX_VAL src;
    src.kind = YX_VALKIND_STRA_REF;
    src.data.piece.ptr = text;
    // The length is set by hand and has to match the text: "borrowed" has 8 characters.
    src.data.piece.len = 8;

    YX_VAL owned;
    EXPECT_EQ(S_OK, YxValAssign(&owned, 0, &src, YX_OBJOP_SET, 7, nullptr));
    // Without the keep option the borrowed kind turns into the owning one, and the characters are
    // copied to a new address, so the result does not depend on the life of the source text.
    EXPECT_EQ(YX_VALKIND_STRA, owned.kind);
    EXPECT_NE(static_cast<const void*>(text), owned.data.p);
    EXPECT_EQ("borrowed", TextOf(owned));

    YX_VAL kept;
    EXPECT_EQ(S_OK, YxValAssign(&kept, 0, &src, YX_OBJOP_SET | YX_VALOP_KEEPREF, 7, nullptr));
    EXPECT_EQ(YX_VALKIND_STRA_REF, kept.kind);
    // The kept piece points at the very same characters, so they must outlive this value. Here
    // they are a string literal, which lasts as long as the program.
    EXPECT_EQ(static_cast<const void*>(text), kept.data.piece.ptr);
}

TEST(ValAssign, Share_AddsAReferenceAndDeepCopyMakesANewObject)
{
    YxP<IUnknown> obj = NewSavable(17);
    YX_VAL src;
    Obj(src, YX_VALKIND_UNK, obj);

    YX_VAL shared;
    EXPECT_EQ(S_OK, YxValAssign(&shared, 0, &src, YX_OBJOP_SET | YX_VALOP_SHARE, 7, nullptr));
    EXPECT_EQ(obj.Get(), shared.data.unk);
    // One reference each for obj, src and shared makes 3.
    EXPECT_EQ(3u, YxGetRefCount(obj));

    YX_VAL deep;
    EXPECT_EQ(S_OK, YxValAssign(&deep, 0, &src, YX_OBJOP_SET, 7, nullptr));
    ASSERT_NE(nullptr, deep.data.unk);
    EXPECT_NE(obj.Get(), deep.data.unk);
    EXPECT_EQ(S_OK, YxCheckClassId(deep.data.unk, &CLSID_TestSavable));
    EXPECT_EQ(17u, TestSavable::Of(deep.data.unk)->number);
    // The new object got its content through one assignment of its own, not through a shared
    // pointer; the number 17 came across with it.
    EXPECT_EQ(1, TestSavable::Of(deep.data.unk)->assigns);

    // Into an existing object: its own assignment, with the operation word.
    EXPECT_EQ(S_OK, YxValAssign(&deep, 0, &src, YX_OBJOP_ADD, 7, nullptr));
    // Adding works on the number already there: 17 + 17 = 34.
    EXPECT_EQ(34u, TestSavable::Of(deep.data.unk)->number);

    // Moving a shared reference hands it over.
    YX_VAL moved;
    EXPECT_EQ(S_OK, YxValAssign(&moved, 0, &shared, YX_OBJOP_SET | YX_OBJOP_MOVE | YX_VALOP_SHARE, 7, nullptr));
    EXPECT_EQ(obj.Get(), moved.data.unk);
    EXPECT_EQ(nullptr, shared.data.unk);
    // Still 3, now held by obj, src and moved. A move that added a reference without clearing the
    // source would give 4.
    EXPECT_EQ(3u, YxGetRefCount(obj));
}

TEST(ValAssign, DeepCopy_OfStreamCopiesTheContent)
{
    YxP<IYxStm> srcStm = NewVecStm("payload");
    YX_VAL src;
    Obj(src, YX_VALKIND_STM, srcStm);
    YxP<IYxStm> dstStm = NewVecStm("longer old content");
    YX_VAL dst;
    Obj(dst, YX_VALKIND_STM, dstStm);
    EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &src, YX_OBJOP_SET, 7, nullptr));
    // An existing destination stream is written into, not replaced, so others who hold it see the
    // new content.
    EXPECT_EQ(dstStm.Get(), dst.data.unk);
    // The old text is longer than the new one, so an exact match also proves that the rest of the
    // old content was cut off.
    EXPECT_EQ("payload", VecOf(dstStm)->Text());

    // A destination without a stream gets one of the source's class.
    srcStm->Seek(0, 0, nullptr);
    YX_VAL fresh;
    EXPECT_EQ(S_OK, YxValAssign(&fresh, 0, &src, YX_OBJOP_SET, 7, nullptr));
    ASSERT_NE(nullptr, fresh.data.unk);
    YxP<IYxStm> freshStm;
    ASSERT_EQ(S_OK, freshStm.Query(fresh.data.unk));
    EXPECT_NE(srcStm.Get(), freshStm.Get());
    EXPECT_EQ("payload", VecOf(freshStm)->Text());
}

TEST(ValAssign, DeepCopy_OfArrayCopiesTheElements)
{
    YxP<IYxArr> arr = NewTestArr(YX_VALKIND_U32, {1, 2, 3});
    YX_VAL src;
    Obj(src, YX_VALKIND_ARR | YX_VALKIND_U32, arr);
    YX_VAL dst;
    EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &src, YX_OBJOP_SET, 7, nullptr));
    ASSERT_NE(nullptr, dst.data.p);
    EXPECT_NE(static_cast<void*>(arr.Get()), dst.data.p);
    EXPECT_EQ(0, YxValCompare(&src, &dst, 0, nullptr));
    // Changes the second element of the source from 2 to 20. The comparison then gives 1 because
    // 20 is greater than the 2 in the copy, which shows that the two arrays do not share elements.
    TestArr::Of(arr)->At(1).SetUInt32(20);
    EXPECT_EQ(1, YxValCompare(&src, &dst, 0, nullptr));

    // Another element kind into an empty slot without an array: refused.
    YX_VAL typed(YX_VALKIND_ARR | YX_VALKIND_U64);
    EXPECT_EQ(YX_E_UNSUPPORTED, YxValAssign(&typed, 0, &src, YX_OBJOP_SET, 7, nullptr));
}

TEST(ArrAssign, Operations)
{
    struct Case
    {
        // COPY writes over the first elements and keeps the rest, so 7, 8 over 1 to 5 gives 7, 8,
        // 3, 4, 5. SET also cuts the destination to the source's count, and ADD appends. The rows
        // that fail expect the destination unchanged. The value 0x400 also marks the row for which
        // the loop changes the source's element kind.
        uint32_t op;
        std::vector<uint32_t> expected;
        HRESULT hr;
    } cases[] = {
        {YX_OBJOP_COPY, {7, 8, 3, 4, 5}, S_OK},      {YX_OBJOP_SET, {7, 8}, S_OK},
        {YX_OBJOP_ADD, {1, 2, 3, 4, 5, 7, 8}, S_OK}, {YX_OBJOP_SET | YX_OBJOP_MOVE, {1, 2, 3, 4, 5}, E_NOTIMPL},
        {0x400, {1, 2, 3, 4, 5}, YX_E_UNSUPPORTED},  {YX_OBJOP_REPLACE, {1, 2, 3, 4, 5}, E_NOTIMPL},
    };
    for (const Case& c : cases)
    {
        YxP<IYxArr> dst = NewTestArr(YX_VALKIND_U32, {1, 2, 3, 4, 5});
        YxP<IYxArr> src = NewTestArr(YX_VALKIND_U32, {7, 8});
        if (c.op == 0x400)
            TestArr::Of(src)->elemKind = YX_VALKIND_U64;  // kinds differ
        EXPECT_EQ(c.hr, YxArrAssign(dst, src, c.op, c.op, 0, 7, nullptr)) << c.op;
        // The elements are read back after failed calls too, so a row with an error code also
        // checks that nothing was half written.
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < dst->GetCount(); ++i)
            got.push_back(TestArr::Of(dst)->At(i).GetUInt32());
        EXPECT_EQ(c.expected, got) << c.op;
    }
    EXPECT_EQ(E_INVALIDARG, YxArrAssign(nullptr, nullptr, YX_OBJOP_SET, YX_OBJOP_SET, 0, 7, nullptr));
}

// --- comparison --------------------------------------------------------------------

YX_VAL& U32(YX_VAL& v, uint32_t n, uint32_t flags = 0)
{
    v.SetUInt32(n);
    // The flags are overwritten as a whole, so a value used again does not carry a flag over from
    // an earlier check.
    v.flags = flags;
    return v;
}

TEST(ValCompare, ToleranceFlags)
{
    YX_VAL a, b;
    U32(a, 5, YX_VAL_F_PLUS1);
    U32(b, 6);
    // 5 with the plus-one flag counts as 6 and so equals 6.
    EXPECT_EQ(0, YxValCompare(&a, &b, 0, nullptr));
    // With this option the flag no longer changes the number but is compared as a flag. Only a has
    // it, so the result is 1 although 5 is less than 6.
    EXPECT_EQ(1, YxValCompare(&a, &b, YX_VALCMP_TOLERANCE_AS_FLAGS, nullptr));
    U32(a, 7, YX_VAL_F_MINUS1);
    EXPECT_EQ(0, YxValCompare(&a, &b, 0, nullptr));
    // One more never passes the type's largest value.
    U32(a, 0xFFFFFFFFu, YX_VAL_F_PLUS1);
    U32(b, 0xFFFFFFFFu);
    // If the addition wrapped round to 0, a would be the smaller one and the result would be -1.
    EXPECT_EQ(0, YxValCompare(&a, &b, 0, nullptr));
    // Signed kinds compare with their sign.
    YX_VAL s1(YX_VALKIND_I32), s2(YX_VALKIND_I32);
    s1.data.i32 = -1;
    s2.data.i32 = 1;
    // Read as unsigned, -1 would be 0xFFFFFFFF and the larger of the two.
    EXPECT_EQ(-1, YxValCompare(&s1, &s2, 0, nullptr));
    // Flag bits 0x0C take part unless the option drops them.
    U32(a, 1, 0x04);
    U32(b, 1);
    EXPECT_EQ(1, YxValCompare(&a, &b, 0, nullptr));
    EXPECT_EQ(0, YxValCompare(&a, &b, YX_VALCMP_IGNORE_FLAGS_0C, nullptr));
}

TEST(ValCompare, TimePrecision)
{
    const uint64_t second = 10000000ull;
    // Rounded down to a whole second, counted in units of 100 ns, so offsets from 0 to 9999999 all
    // lie in the same second.
    const uint64_t base = 0x01D9000000000000ull - 0x01D9000000000000ull % second;
    struct Case
    {
        // Times are cut down to the unit, not compared by distance. A microsecond is 10 units, so
        // offsets 10 and 19 are equal and 10 and 20 are not, while 9999999 and one full second
        // differ by a single unit yet fall into different seconds. One flagged side is enough to
        // coarsen both.
        uint64_t ta, tb;
        uint32_t fa, fb;
        uint32_t options;
        int expected;
    } cases[] = {
        {base + 1000000, base + 4000000, YX_VAL_F_PREC_S, YX_VAL_F_PREC_S, 0, 0},  // 0.3 s apart, same second
        {base + 1000000, base + 4000000, 0, 0, 0, -1},
        {base + 1000000, base + 4000000, YX_VAL_F_PREC_S, YX_VAL_F_PREC_S, YX_VALCMP_PRECISION_AS_FLAGS, -1},
        {base + 1000000, base + 4000000, YX_VAL_F_PREC_MS, YX_VAL_F_PREC_S, 0, 0},  // the coarser unit wins
        {base + 10, base + 19, YX_VAL_F_PREC_US, 0, 0, 0},
        {base + 10, base + 20, YX_VAL_F_PREC_US, 0, 0, -1},
        {base + 9999999, base + second, YX_VAL_F_PREC_S, YX_VAL_F_PREC_S, 0, -1},
        {base, base + second, YX_VAL_F_PREC_S | YX_VAL_F_PLUS1, 0, 0, -1},  // one more: one unit of 100 ns
        {base + 5, base + 6, YX_VAL_F_PLUS1, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        YX_VAL a(YX_VALKIND_TIME), b(YX_VALKIND_TIME_3);
        // Both sides need the same kind, or the difference in kind would decide the result before
        // the times are looked at.
        b.kind = YX_VALKIND_TIME;
        a.data.u64 = c.ta;
        a.flags = c.fa;
        b.data.u64 = c.tb;
        b.flags = c.fb;
        EXPECT_EQ(c.expected, YxValCompare(&a, &b, c.options, nullptr)) << c.ta - base << " " << c.tb - base;
    }
}

TEST(ValCompare, KindsTextsBytesAndFloats)
{
    YX_VAL a, b;
    U32(a, 100);
    b.kind = YX_VALKIND_U64;
    b.data.u64 = 1;
    // 100 is greater than 1, so a result of -1 can only come from the kinds.
    EXPECT_EQ(-1, YxValCompare(&a, &b, 0, nullptr));  // kinds first

    YX_VAL t1, t2;
    SetText(t1, "abc");
    SetText(t2, "abd");
    EXPECT_EQ(-1, YxValCompare(&t1, &t2, 0, nullptr));
    SetText(t2, "ABC");
    EXPECT_EQ(1, YxValCompare(&t1, &t2, 0, nullptr));  // case-sensitive
    YX_VAL piece;
    piece.kind = YX_VALKIND_STRA_REF;
    piece.data.piece.ptr = "abc";
    piece.data.piece.len = 3;
    // An owned text and a borrowed piece compare by their characters, although their kinds differ.
    EXPECT_EQ(0, YxValCompare(&t1, &piece, 0, nullptr));

    YX_VAL b1, b2;
    YxBinPiece p1{"zz", 2}, p2{"aaa", 3};
    b1.SetBinPiece(p1);
    b2.SetBinPiece(p2);
    // "zz" would come after "aaa" by its bytes, but 2 bytes are fewer than 3.
    EXPECT_EQ(-1, YxValCompare(&b1, &b2, 0, nullptr));  // length first

    YX_VAL f1(YX_VALKIND_DOUBLE), f2(YX_VALKIND_DOUBLE);
    f1.data.d = 1.5;
    f2.data.d = 2.5;
    EXPECT_EQ(-1, YxValCompare(&f1, &f2, 0, nullptr));
    f2.data.u64 = 0x7FF8000000000000ull;  // NaN
    // -2 means that no order exists, here because of the NaN. It is also below zero, so a caller
    // that only tests for a negative result would take it for "less".
    EXPECT_EQ(-2, YxValCompare(&f1, &f2, 0, nullptr));
}

TEST(ValCompare, ObjectsStreamsAndArrays)
{
    YxP<IUnknown> o1 = NewSavable(3), o2 = NewSavable(3);
    YX_VAL a, b;
    Obj(a, YX_VALKIND_UNK, o1);
    Obj(b, YX_VALKIND_UNK, o2);
    EXPECT_EQ(0, YxValCompare(&a, &b, 0, nullptr));
    // Two objects with equal content differ once identity is asked for. Only a non-zero result is
    // expected, not a certain sign.
    EXPECT_NE(0, YxValCompare(&a, &b, YX_VALCMP_IDENTITY, nullptr));
    TestSavable::Of(o2)->number = 4;
    EXPECT_EQ(-1, YxValCompare(&a, &b, 0, nullptr));
    YX_VAL none;
    Obj(none, YX_VALKIND_UNK, nullptr);
    EXPECT_EQ(1, YxValCompare(&a, &none, 0, nullptr));
    // An object that cannot compare itself.
    YxP<IYxStm> plain = NewVecStm("x");
    Obj(b, YX_VALKIND_OBJ_FIRST + 1, plain);
    Obj(a, YX_VALKIND_OBJ_FIRST + 1, o1);
    // Both values have the same kind, so the comparison gets as far as the objects. The stream
    // stands first and cannot compare itself, which gives -2.
    EXPECT_EQ(-2, YxValCompare(&b, &a, 0, nullptr));

    YxP<IYxStm> s1 = NewVecStm("same"), s2 = NewVecStm("same");
    Obj(a, YX_VALKIND_STM, s1);
    Obj(b, YX_VALKIND_STM, s2);
    EXPECT_EQ(0, YxValCompare(&a, &b, 0, nullptr));

    YxP<IYxArr> r1 = NewTestArr(7, {1, 2}), r2 = NewTestArr(7, {1, 2, 0});
    Obj(a, YX_VALKIND_ARR | YX_VALKIND_U32, r1);
    Obj(b, YX_VALKIND_ARR | YX_VALKIND_U32, r2);
    // The first two elements are equal, so the shorter array counts as less. Cutting the longer
    // one to 2 elements makes them equal.
    EXPECT_EQ(-1, YxValCompare(&a, &b, 0, nullptr));
    r2->SetCount(2);
    EXPECT_EQ(0, YxValCompare(&a, &b, 0, nullptr));
    // A missing array sorts before an existing one, and two missing arrays are equal.
    EXPECT_EQ(-1, YxArrCompare(nullptr, r1, 0, nullptr));
    EXPECT_EQ(0, YxArrCompare(nullptr, nullptr, 0, nullptr));
}

IYxFbjs* Registry()
{
    // Created on the first call and kept until the program ends, so records made by different
    // tests come from the same registry.
    static IYxFbjs* s_reg = NewListedRegistry();
    return s_reg;
}

// A record value of the test type with N set.
void RecordValue(YX_VAL& v, uint32_t n)
{
    YxP<IYxFbj> rec;
    // A failed ASSERT leaves only this helper, not the test that called it. The value then stays
    // as it was and the test carries on with it.
    ASSERT_EQ(S_OK, YxFbjCreateByType(Registry(), VALTEST_TYPE, rec.GetAddressOf()));
    YX_FBJ_REF ref = {nullptr, 0};
    ASSERT_EQ(S_OK, rec->GetRecord(VALTEST_TYPE, &ref));
    v.Reset();
    v.kind = YX_VALKIND_REC_FIRST + VALTEST_TYPE;
    v.data.rec.obj = ref.ptr;
    // The distance in bytes from the record pointer to the object's IUnknown; the conversion test
    // below adds it to get from the record back to the object.
    v.data.rec.offset = static_cast<uint32_t>(ref.distance);
    static_cast<CValTestRec*>(ref.ptr)->N = n;
}

// The cast checks nothing: v must hold a record of the test type, and the pointer must not be
// null.
uint32_t NOf(const YX_VAL& v) { return static_cast<CValTestRec*>(v.data.rec.obj)->N; }

TEST(ValAssign, DeepCopy_OfRecordMakesANewRecordWithTheMembers)
{
    YX_VAL src;
    RecordValue(src, 5);
    YX_VAL dst;
    EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &src, YX_OBJOP_SET, 7, nullptr));
    // Kind and pointer are asserted, not just expected, because NOf below casts and follows the
    // pointer without a check.
    ASSERT_EQ(src.kind, dst.kind);
    ASSERT_NE(nullptr, dst.data.rec.obj);
    EXPECT_NE(src.data.rec.obj, dst.data.rec.obj);
    EXPECT_EQ(5u, NOf(dst));
    EXPECT_EQ(0, YxValCompare(&src, &dst, 0, nullptr));
    static_cast<CValTestRec*>(src.data.rec.obj)->N = 6;
    EXPECT_NE(0, YxValCompare(&src, &dst, 0, nullptr));

    // A bag's members into an existing record.
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    YX_VAL* n = bag->InsertAt(YX_PRM_POS_END, "N", nullptr);
    n->SetUInt32(9);
    YX_VAL disp;
    disp.kind = YX_VALKIND_DISP;
    // The interface pointer is written straight into the value, which thereby owns the reference
    // that QueryInterface added; no further AddRef is needed.
    ASSERT_EQ(S_OK, bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(&disp.data.p)));
    void* before = dst.data.rec.obj;
    EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &disp, YX_OBJOP_SET, 7, nullptr));
    // The record is filled in place: the bag's N arrives as 9 in the same object that held 5.
    EXPECT_EQ(before, dst.data.rec.obj);
    EXPECT_EQ(9u, NOf(dst));
}

TEST(ValAssign, RecordObjectAsObjectValue_ConvertsToItsRecordAndSharesIt)
{
    YX_VAL rec;
    RecordValue(rec, 5);
    // The offset counts bytes, so the addition has to be done on a char pointer.
    IUnknown* obj = reinterpret_cast<IUnknown*>(static_cast<char*>(rec.data.rec.obj) + rec.data.rec.offset);
    YX_VAL disp;
    disp.kind = YX_VALKIND_DISP;
    ASSERT_EQ(S_OK, obj->QueryInterface(__uuidof(IYxDisp), &disp.data.p));

    YX_VAL converted(rec.kind);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(&converted, YxValConvert(&disp, &converted, 0, &hr));
    EXPECT_EQ(S_OK, hr);
    // The conversion finds the record behind the object and does not copy it, so both values point
    // at the same address.
    EXPECT_EQ(rec.data.rec.obj, converted.data.rec.obj);

    // Shared into a record field: the field holds that very record, with one
    // reference of its own.
    uint32_t refs = YxGetRefCount(obj);
    YX_VAL field(rec.kind);
    EXPECT_EQ(S_OK, YxValAssign(&field, 0, &disp, YX_OBJOP_SET | YX_VALOP_SHARE, 7, nullptr));
    EXPECT_EQ(rec.data.rec.obj, field.data.rec.obj);
    // The count was taken after the conversion, so whatever disp and converted hold is already in
    // refs and the difference of one belongs to the field alone.
    EXPECT_EQ(refs + 1, YxGetRefCount(obj));
    field.Reset();
    EXPECT_EQ(refs, YxGetRefCount(obj));
}

}  // namespace
