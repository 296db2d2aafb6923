/*
 * Exercises the tagged value in memory: its layout, typed reading, converting writes, assignment
 * and the ownership of what it holds. The same operations are reached on YX_VAL itself, through
 * YxValRef, which may point at no value, and through YxDispItemRef and YxPropValT, which go to an
 * array element or a property and keep a cached value. Reading by type does not convert, while
 * writing converts to the kind the target already has. The test objects count references from 0,
 * so a count of 0 after a Reset or the end of a scope shows that each reference was given back.
 */
#include "ValTestObjects.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads data.p as char text, so it is meant only for values of the owned char kind; on a number it
// would follow the number as a pointer. A null text shows as "<null>", apart from an empty one.
std::string TextOf(const YX_VAL& v) { return v.data.p ? static_cast<const char*>(v.data.p) : "<null>"; }

// Reads the value as four 32-bit words: the data starts at byte 0, the flags lie at byte 8 and the
// kind at byte 12. Code that reaches into the value by offset depends on this order.
TEST(ValLayout, IsSixteenBytesWithFlagsThenKind)
{
    YX_VAL v(YX_VALKIND_U32);
    v.flags = 0x10;
    v.data.u32 = 5;
    const uint32_t* words = reinterpret_cast<const uint32_t*>(&v);
    EXPECT_EQ(5u, words[0]);
    EXPECT_EQ(0x10u, words[2]);
    EXPECT_EQ(YX_VALKIND_U32, words[3]);
}

// A getter returns the caller's default unless the kind matches exactly. A signed 5 read as
// unsigned gives 99, and even the harmless widening from u32 to u64 gives the default 0 instead of
// 5.
TEST(ValGetters, NeverConvert)
{
    YX_VAL i6(YX_VALKIND_I32);
    i6.data.i32 = 5;
    EXPECT_EQ(99u, i6.GetUInt32(99));
    YX_VAL u7(YX_VALKIND_U32);
    u7.data.u32 = 5;
    EXPECT_EQ(5u, u7.GetUInt32(99));
    EXPECT_FALSE(u7.GetBool(false));
    YX_VAL b(YX_VALKIND_BOOL);
    b.data.bv = 1;
    EXPECT_TRUE(b.GetBool(false));
    YX_VAL u64(YX_VALKIND_U64);
    u64.data.u64 = 1ull << 40;
    EXPECT_EQ(1ull << 40, u64.GetUInt64(0));
    EXPECT_EQ(0u, YxValRef(&u7).GetUInt64(0));
}

TEST(ValGetters, ObjectGettersTellTheNamedKindsApart)
{
    TestObj obj(true, false);
    YX_VAL d(YX_VALKIND_DISP);
    d.data.p = obj.Disp();
    obj.AddRef();
    // The value itself returns an object only under its exact kind, but the reference wrapper also
    // accepts a dispatch value as a plain object. The two are not interchangeable here.
    EXPECT_EQ(nullptr, d.GetObj(nullptr));
    EXPECT_EQ(obj.Disp(), d.GetDisp(nullptr));
    EXPECT_EQ(obj.Disp(), YxValRef(&d).GetObj(nullptr));
    YX_VAL u(YX_VALKIND_UNK);
    u.data.unk = obj.Unk();
    obj.AddRef();
    EXPECT_EQ(obj.Unk(), u.GetObj(nullptr));
    EXPECT_EQ(nullptr, u.GetDisp(nullptr));
    // The values are still in scope at the check below, so they must be reset by hand for the
    // count to fall to 0.
    d.Reset();
    u.Reset();
    EXPECT_EQ(0, obj.m_refs);
}

// An owned text knows its length and its terminator. A borrowed piece with an explicit length may
// stop in the middle of a longer text, as with 3 characters of "xyz!", so it can't be passed on as
// C text.
TEST(ValGetters, TextPiecesOfOwnedAndBorrowedTexts)
{
    YX_VAL owned;
    YxStrA s("abc");
    owned.SetStrA(s);
    YxStrPieceA p = owned.GetStrPieceA();
    EXPECT_EQ(3u, p.GetLength());
    EXPECT_TRUE(p.IsZeroTerminated());
    EXPECT_EQ(0, memcmp(p.m_p, "abc", 3));

    YX_VAL borrowed(YX_VALKIND_STRW_REF);
    borrowed.data.piece.ptr = L"xyz!";
    borrowed.data.piece.len = 3;
    YxStrPieceW w = YxValRef(&borrowed).GetStrPieceW();
    EXPECT_EQ(3u, w.GetLength());
    EXPECT_FALSE(w.IsZeroTerminated());
    // Unterminated: no C text can be handed out.
    EXPECT_EQ(nullptr, YxValRef(&borrowed).GetSzW(nullptr));
    // An unknown length means that the text runs to its terminator, so the same pointer can now be
    // handed out as C text and shows all four characters.
    borrowed.data.piece.len = YX_STRPIECE_LEN_UNKNOWN;
    EXPECT_STREQ(L"xyz!", YxValRef(&borrowed).GetSzW(nullptr));

    YX_VAL number(YX_VALKIND_U32);
    EXPECT_EQ(0u, YxValRef(&number).GetStrPieceA().GetLength());
    EXPECT_EQ(nullptr, YxValRef(&number).GetStrPieceA().m_p);
}

// Only the first time kind answers. The other kind also holds a time in the same field, but the
// caller gets the default 7 rather than 456.
TEST(ValGetters, TimeOnlyFromKind48)
{
    YX_VAL t(YX_VALKIND_TIME), t2(YX_VALKIND_TIME_2);
    t.data.u64 = 123;
    t2.data.u64 = 456;
    EXPECT_EQ(123u, YxValRef(&t).GetTime(0));
    EXPECT_EQ(7u, YxValRef(&t2).GetTime(7));
}

TEST(ValGetters, ArrayCheckComparesElementKinds)
{
    TestObj arr(false, true, YX_VALKIND_U32);
    YX_VAL typed(YX_VALKIND_ARR | YX_VALKIND_U32);
    typed.data.p = arr.Arr();
    arr.AddRef();
    // With an element kind in the value, that kind is compared with the wanted one, and a wanted
    // kind of 0 accepts whatever is there.
    EXPECT_EQ(arr.Arr(), typed.GetArr(YX_VALKIND_U32));
    EXPECT_EQ(arr.Arr(), typed.GetArr(0));
    EXPECT_EQ(nullptr, typed.GetArr(YX_VALKIND_STRW));

    // Of any kind: the array object says what its elements are.
    YX_VAL any(YX_VALKIND_ARR);
    any.data.p = arr.Arr();
    arr.AddRef();
    EXPECT_EQ(arr.Arr(), any.GetArr(YX_VALKIND_U32));
    EXPECT_EQ(nullptr, any.GetArr(YX_VALKIND_STRA));
    EXPECT_EQ(S_OK, YxValAssign(&any, YX_VALKIND_ARR | YX_VALKIND_STRA, &any, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(E_FAIL, YxValAssign(&any, YX_VALKIND_U32, &any, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(S_OK, YxValAssign(&any, 0, &any, YX_OBJOP_GET, 7, nullptr));
    typed.Reset();
    any.Reset();
    EXPECT_EQ(0, arr.m_refs);
}

// Asking an empty value for an array changes it: it takes on the wanted array kind although the
// result is null. A later read under another kind then no longer finds an empty value.
TEST(ValGetters, EmptyValueTakesTheArrayKindButHasNoArray)
{
    YX_VAL v;
    EXPECT_EQ(nullptr, v.GetArr(YX_VALKIND_U32));
    EXPECT_EQ(YX_VALKIND_ARR | YX_VALKIND_U32, v.kind);
    YX_VAL w;
    EXPECT_EQ(nullptr, YxValRef(&w).GetArr(YX_VALKIND_STRW));
    EXPECT_EQ(YX_VALKIND_ARR | YX_VALKIND_STRW, w.kind);
}

// S_FALSE tells that the kind was already right and the text was left alone. A real change frees
// the data and clears the flags, so YX_VAL_F_INDETM is gone as well. ResetToKind reports S_OK even
// when the kind stays the same.
TEST(ValKind, ChangeKindFreesAndKeepsTheSameKind)
{
    YX_VAL v;
    YxStrA s("x");
    v.SetStrA(s, YX_VAL_F_INDETM);
    EXPECT_EQ(S_FALSE, v.ChangeKind(YX_VALKIND_STRA));
    EXPECT_NE(nullptr, v.data.p);
    EXPECT_EQ(S_OK, v.ChangeKind(YX_VALKIND_ARR | YX_VALKIND_U32));
    EXPECT_EQ(YX_VALKIND_ARR | YX_VALKIND_U32, v.kind);
    EXPECT_EQ(nullptr, v.data.p);
    EXPECT_EQ(0u, v.flags);
    EXPECT_EQ(S_OK, v.ResetToKind(YX_VALKIND_U64));
    EXPECT_EQ(S_OK, YxValRef(&v).ResetToKind(YX_VALKIND_U64));
    EXPECT_EQ(E_INVALIDARG, YxValRef().ResetToKind(YX_VALKIND_U64));
}

TEST(ValOwnership, NullFlagFreesTheStringAndKeepsTheKind)
{
    YX_VAL v;
    YxStrA s("secret");
    v.SetStrA(s);
    // Setting the null flag frees the text at once, so a null value does not keep the old
    // characters.
    v.UpdateOwnership(YX_VAL_F_NULL, YX_VAL_F_NULL);
    EXPECT_EQ(YX_VALKIND_STRA, v.kind);
    EXPECT_EQ(nullptr, v.data.p);
    EXPECT_EQ(YX_VAL_F_NULL, v.flags);
    // The first argument holds the new bits and the second the mask of bits to change. From flags
    // 0x01, bits 0x10 under mask 0x11 clear the null flag and set 0x10.
    EXPECT_EQ(S_OK, YxValRef(&v).UpdateOwnership(0x10, 0x11));
    EXPECT_EQ(0x10u, v.flags);
}

// Setting a text moves it: the value takes over the buffer and the caller's string is left null.
// The wipe mark on the buffer adds YX_VAL_F_SECURE to the flags passed in, so the caller need not
// ask for it.
TEST(ValOwnership, WipedStringBecomesSecureAndDetaches)
{
    YX_VAL v;
    YxStrW s(L"pw");
    s.SetWipeOnFree(YX_WIPE_ON_FREE);
    EXPECT_EQ(S_OK, YxValRef(&v).SetStrW(s, YX_VAL_F_INDETM));
    EXPECT_EQ(nullptr, s.GetBuffer());
    EXPECT_EQ(YX_VALKIND_STRW, v.kind);
    EXPECT_EQ(YX_VAL_F_INDETM | YX_VAL_F_SECURE, v.flags);
    YxStrW back = v.DetachStrW();
    EXPECT_STREQ(L"pw", back.GetStr());
    // Detaching takes the text out but leaves the kind, so the value becomes a null text rather
    // than an empty value.
    EXPECT_EQ(YX_VALKIND_STRW, v.kind);
    EXPECT_EQ(nullptr, v.data.p);
    EXPECT_EQ(nullptr, v.DetachStrA().GetBuffer());
    // When there is no value to take the text, the move must not happen, or the caller would lose
    // it.
    YxStrW keep(L"kept");
    EXPECT_EQ(E_INVALIDARG, YxValRef().SetStrW(keep));
    EXPECT_STREQ(L"kept", keep.GetStr());
}

// Sizes are in bytes, and the argument says whether the terminator counts: L"abc" gives 8 or 6. A
// null text has size 0 either way, without a terminator. For a borrowed piece of unknown length
// the text is measured, so "hello" gives (5 + 1) * 2 = 12.
TEST(ValData, SizesAndCharacterCounts)
{
    YX_VAL a;
    YxStrA s("abcd");
    a.SetStrA(s);
    EXPECT_EQ(5u, a.GetDataSize(true));
    EXPECT_EQ(4u, a.GetDataSize(false));
    YX_VAL w;
    YxStrW sw(L"abc");
    w.SetStrW(sw);
    EXPECT_EQ(8u, w.GetDataSize(true));
    EXPECT_EQ(6u, w.GetDataSize(false));
    YX_VAL none(YX_VALKIND_STRA);
    EXPECT_EQ(0u, none.GetDataSize(true));
    YX_VAL piece(YX_VALKIND_STRW_REF);
    piece.data.piece.ptr = L"hello";
    piece.data.piece.len = YX_STRPIECE_LEN_UNKNOWN;
    EXPECT_EQ(12u, piece.GetDataSize(true));
    EXPECT_EQ(piece.data.piece.ptr, piece.GetData());
    YX_VAL n(YX_VALKIND_I16);
    EXPECT_EQ(2u, n.GetDataSize(false));
    // A number lives inside the value, so the pointer is valid only as long as the value is.
    EXPECT_EQ(n.data.b, n.GetData());
    YX_VAL o(YX_VALKIND_UNK);
    EXPECT_EQ(nullptr, o.GetData());

    // Goes from bytes to characters and takes off the terminator for texts: 6 bytes of UTF-16 are
    // 3 units, so 2 characters. A size too small for one unit gives 0 instead of wrapping below
    // zero. Kinds that are neither bytes nor text give 0.
    EXPECT_EQ(5u, YxValCharCount(YX_VALKIND_BYTES, 5));
    EXPECT_EQ(4u, YxValCharCount(YX_VALKIND_STRA, 5));
    EXPECT_EQ(2u, YxValCharCount(YX_VALKIND_STRW, 6));
    EXPECT_EQ(0u, YxValCharCount(YX_VALKIND_STRW, 1));
    EXPECT_EQ(0u, YxValCharCount(YX_VALKIND_U32, 4));
}

TEST(ValData, BinPieceOfOwnedAndBorrowedBytes)
{
    YX_VAL b(YX_VALKIND_BYTES);
    YxBsob block;
    block.SetData("\x01\x02\x03", 3);
    b.data.p = block.Detach();
    YxBinPiece p = YxValRef(&b).GetBinPiece();
    EXPECT_EQ(3u, p.len);
    // The piece points into the value's own block; nothing is copied, so the piece must not
    // outlive the value.
    EXPECT_EQ(b.data.p, p.text);
    YX_VAL t(YX_VALKIND_STRA);
    YxBinPiece q = {nullptr, 0};
    EXPECT_EQ(E_INVALIDARG, YxValGetBinPiece(&q, YX_VALKIND_STRA, &t));
}

// Writing adapts to the target: an empty value takes the kind of the setter, while a typed value
// keeps its kind and the input is converted.
TEST(ValSetters, EmptyTakesTheKindAndTypedConverts)
{
    YX_VAL empty;
    EXPECT_EQ(S_OK, empty.SetUInt32(300));
    EXPECT_EQ(YX_VALKIND_U32, empty.kind);
    EXPECT_EQ(300u, empty.data.u32);

    YX_VAL narrow(YX_VALKIND_I8);
    // The conversion narrows without an error: 300 is 0x12C, and its low byte 0x2C is 44. S_OK
    // therefore does not mean that the number fitted.
    EXPECT_EQ(S_OK, narrow.SetUInt32(300));
    EXPECT_EQ(YX_VALKIND_I8, narrow.kind);
    EXPECT_EQ(44, narrow.data.i8);

    YX_VAL text(YX_VALKIND_STRW);
    EXPECT_EQ(S_OK, YxValRef(&text).SetUInt64(1234567890123ull));
    EXPECT_STREQ(L"1234567890123", static_cast<const wchar_t*>(text.data.p));

    YX_VAL b(YX_VALKIND_STRA);
    EXPECT_EQ(S_OK, b.SetBool(true));
    EXPECT_EQ("true", TextOf(b));

    YX_VAL time(YX_VALKIND_TIME);
    EXPECT_EQ(E_NOTIMPL, time.SetUInt32(5));
    EXPECT_EQ(E_INVALIDARG, YxValRef().SetBool(true));
}

TEST(ValSetters, PiecesAreCopiedIntoOwnedTexts)
{
    char buf[] = "hello world";
    YX_VAL v;
    YxStrPieceA piece(buf, 5);
    EXPECT_EQ(S_OK, v.SetStrPieceA(piece));
    EXPECT_EQ(YX_VALKIND_STRA, v.kind);
    // Changes the source after the call, so the check below would show a "J" if the value had kept
    // the pointer.
    buf[0] = 'J';
    EXPECT_EQ("hello", TextOf(v));
    EXPECT_EQ(S_OK, v.SetStrPieceA(YxStrPieceA(" there", YX_SZ), YX_OBJOP_ADD));
    EXPECT_EQ("hello there", TextOf(v));

    // Kept borrowed on request: the value points at the caller's characters.
    YX_VAL kept;
    // Nothing is copied here, so buf must stay alive and unchanged for as long as the value is
    // read.
    EXPECT_EQ(S_OK, kept.SetStrPieceA(piece, YX_OBJOP_SET, YX_VALOP_KEEPREF));
    EXPECT_EQ(YX_VALKIND_STRA_REF, kept.kind);
    EXPECT_EQ(buf, kept.data.piece.ptr);
}

TEST(ValSetters, DispatchObjectsAreSharedByDefault)
{
    TestObj obj(true, false);
    {
        YX_VAL v;
        EXPECT_EQ(S_OK, v.SetDisp(obj.Disp()));
        EXPECT_EQ(YX_VALKIND_DISP, v.kind);
        EXPECT_EQ(obj.Disp(), v.GetDisp());
        EXPECT_EQ(1, obj.m_refs);
        // Setting the object that is already held must leave the count at 1; a lost release would
        // show as 2, a lost reference as 0.
        EXPECT_EQ(S_OK, v.SetDisp(obj.Disp()));
        EXPECT_EQ(1, obj.m_refs);
        // A member-wise copy of the object into itself: nothing to do.
        EXPECT_EQ(S_FALSE, v.SetDisp(obj.Disp(), YX_OBJOP_SET, 0));
        EXPECT_EQ(S_OK, v.SetDisp(nullptr, YX_OBJOP_SET, 0));
        EXPECT_EQ(nullptr, v.GetDisp());
        EXPECT_EQ(0, obj.m_refs);
        EXPECT_EQ(S_OK, v.SetDisp(obj.Disp()));
    }
    EXPECT_EQ(0, obj.m_refs);
}

// The caller names no element kind: the setter asks the array for it and builds the value's kind
// from the answer.
TEST(ValSetters, ArrayIsSharedWithItsElementKind)
{
    TestObj arr(false, true, YX_VALKIND_STRW);
    {
        YX_VAL v;
        EXPECT_EQ(S_OK, YxValRef(&v).SetArr(arr.Arr()));
        EXPECT_EQ(YX_VALKIND_ARR | YX_VALKIND_STRW, v.kind);
        EXPECT_EQ(arr.Arr(), v.GetArr(YX_VALKIND_STRW));
        EXPECT_EQ(1, arr.m_refs);
    }
    EXPECT_EQ(0, arr.m_refs);
}

// With YX_OBJOP_GET the data flows from the first operand, the field, into the last. The kind of
// the reader decides the conversion: -12 becomes the text "-12", an empty reader takes over the
// field's kind, and a time reader is refused because no conversion exists.
TEST(ValAssign, ReadingAFieldConvertsIntoTheReadersKind)
{
    YX_VAL field(YX_VALKIND_I32);
    field.data.i32 = -12;
    YX_VAL reader(YX_VALKIND_STRW);
    EXPECT_EQ(S_OK, YxValAssignData(field.kind, &field.flags, &field.data, 4, &reader, YX_OBJOP_GET, 7, nullptr));
    EXPECT_STREQ(L"-12", static_cast<const wchar_t*>(reader.data.p));
    YX_VAL empty;
    EXPECT_EQ(S_OK, YxValAssignData(field.kind, &field.flags, &field.data, 4, &empty, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ(YX_VALKIND_I32, empty.kind);
    EXPECT_EQ(-12, empty.data.i32);
    YX_VAL wrong(YX_VALKIND_TIME);
    EXPECT_EQ(E_NOTIMPL, YxValAssignData(field.kind, &field.flags, &field.data, 4, &wrong, YX_OBJOP_GET, 7, nullptr));
}

// A borrowed target is written through its pointer, into memory the value does not own and can't
// resize. The lengths must therefore be equal: 3 into 3 copies the bytes and keeps the pointer,
// while 2 into 3 is refused although it would fit.
TEST(ValAssign, BorrowedBytesNeedAnEqualLength)
{
    BYTE target[3] = {0, 0, 0};
    YX_VAL dst(YX_VALKIND_BYTES_REF);
    dst.data.piece.ptr = target;
    dst.data.piece.len = 3;
    YX_VAL src(YX_VALKIND_BYTES_REF);
    src.data.piece.ptr = "\x07\x08\x09";
    src.data.piece.len = 3;
    EXPECT_EQ(S_OK, YxValAssign(&dst, 0, &src, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(9, target[2]);
    EXPECT_EQ(target, dst.data.piece.ptr);
    src.data.piece.len = 2;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MORE_DATA), YxValAssign(&dst, 0, &src, YX_OBJOP_SET, 7, nullptr));
}

TEST(ValAssign, NullValuesAreRefused)
{
    YX_VAL v;
    EXPECT_EQ(E_INVALIDARG, YxValAssign(nullptr, YX_VALKIND_U32, &v, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(E_INVALIDARG, YxValAssign(&v, YX_VALKIND_U32, nullptr, YX_OBJOP_SET, 7, nullptr));
    EXPECT_EQ(E_INVALIDARG, YxValAssign(nullptr, YX_VALKIND_U32, nullptr, YX_OBJOP_GET, 7, nullptr));
}

// Reading through a reference to nothing behaves like reading a value of the wrong kind and gives
// the default, whereas writing reports E_INVALIDARG so that the loss does not go unnoticed.
TEST(ValRefs, NullReferenceGivesDefaults)
{
    YxValRef r;
    EXPECT_TRUE(r.GetBool(true));
    EXPECT_EQ(7u, r.GetUInt32(7));
    EXPECT_EQ(YX_VALKIND_EMPTY, r.GetKind());
    EXPECT_EQ(nullptr, r.GetDisp(nullptr));
    EXPECT_EQ(nullptr, r.GetArr(YX_VALKIND_U32));
    EXPECT_EQ(0u, r.GetBinPiece().len);
    EXPECT_EQ(E_INVALIDARG, r.SetUInt32(1));
    EXPECT_EQ(E_INVALIDARG, r.UpdateOwnership(1, 1));
}

// Each write goes to the array and follows the rules of the element there: true stored into a u32
// element becomes 1. The reference holds the array alive, hence the count of 1. An index past the
// end gives the default on reading and an error on writing.
TEST(ValRefs, ItemRefReadsAndWritesThroughTheArray)
{
    TestObj arr(false, true, YX_VALKIND_U32, 2);
    {
        YxDispItemRef item(arr.Arr(), 1);
        EXPECT_EQ(S_OK, item.SetUInt32(41));
        EXPECT_EQ(41u, arr.Elem(1).data.u32);
        EXPECT_EQ(41u, item.GetUInt32(0));
        EXPECT_EQ(S_OK, item.SetBool(true));
        EXPECT_EQ(1u, arr.Elem(1).data.u32);
        EXPECT_EQ(1, arr.m_refs);
        YxDispItemRef outside(arr.Arr(), 5);
        EXPECT_EQ(9u, outside.GetUInt32(9));
        EXPECT_EQ(YX_E_INDEX_RANGE, outside.SetUInt32(1));
    }
    EXPECT_EQ(0, arr.m_refs);
    YxDispItemRef none(nullptr, 0);
    EXPECT_EQ(YX_E_INVALID_STATE, none.SetUInt32(1));
    EXPECT_EQ(3u, none.GetUInt32(3));
}

TEST(ValRefs, ItemRefGetDispSharesTheElementsObject)
{
    TestObj elem(true, false);
    TestObj arr(false, true, YX_VALKIND_DISP, 1);
    {
        YxDispItemRef item(arr.Arr(), 0);
        EXPECT_EQ(S_OK, item.SetDisp(elem.Disp()));
        EXPECT_EQ(1, elem.m_refs);
        EXPECT_EQ(elem.Disp(), item.GetDisp(nullptr));
        EXPECT_EQ(2, elem.m_refs);  // the element and the cached value
        // The second read replaces the cached object with the same one, so the count stays at 2
        // instead of growing with each call.
        EXPECT_EQ(elem.Disp(), item.GetDisp(nullptr));
        EXPECT_EQ(2, elem.m_refs);
    }
    // The end of the scope dropped the cached reference; the element still holds the last one and
    // gives it up only when it is removed from the array.
    arr.SetCount(0);
    EXPECT_EQ(0, elem.m_refs);
}

TEST(ValRefs, PropValReadsIntoItsCacheWithTheWantedKind)
{
    TestProp prop(YX_VALKIND_U32);
    prop.m_field.data.u32 = 77;
    {
        YxPropValT<TestProp> pv(&prop);
        EXPECT_EQ(1, prop.m_refs);
        // The property is read into the value kept inside pv, converted to the wanted kind on the
        // way: the u32 field 77 arrives as text.
        EXPECT_EQ(S_OK, pv.GetValue(YX_VALKIND_STRW, &pv.Val(), YX_OBJOP_GET, 7, nullptr));
        EXPECT_STREQ(L"77", static_cast<const wchar_t*>(pv.Val().data.p));
        EXPECT_EQ(nullptr, pv.GetStm(nullptr));
    }
    EXPECT_EQ(0, prop.m_refs);
    YxPropValT<TestProp> empty(nullptr);
    EXPECT_EQ(YX_E_INVALID_STATE, empty.GetValue(YX_VALKIND_U32, &empty.Val(), YX_OBJOP_GET, 7, nullptr));
}

// The value is built by hand in a block from YxMemRealloc because DeletingDestruct(1) destroys the
// value and gives back its memory as well. It must not be called on a value on the stack, and v
// must not be used afterwards.
TEST(ValHeap, DeletingDestructFreesTheValueBlock)
{
    void* block = YxMemRealloc(sizeof(YX_VAL), nullptr);
    ASSERT_NE(nullptr, block);
    YX_VAL* v = new (block) YX_VAL();
    YxStrA s("on the heap");
    v->SetStrA(s);
    v->DeletingDestruct(1);
}

}  // namespace
