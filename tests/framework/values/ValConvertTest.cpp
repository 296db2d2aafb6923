/*
 * Checks YxValConvert against a table of source values, wanted kinds and flags, then covers
 * copying, reversing, testing and null arguments in tests of their own. Each row starts as a plain
 * Src, Make builds the real value from it, the conversion runs, and Show turns the outcome into
 * text to compare with the row. The returned pointer carries the answer: the destination when it
 * was converted, the source when it was not. Four global objects are shared by the rows, and their
 * reference counts are compared before and after the table, so a lost or extra reference shows.
 */
#include "ValTestObjects.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

YX_DISP_TABLE(TestObj, 1, YX_DISP_ROOT)

namespace {

// Test objects shared by the table: a script-visible object, an object with
// no interface of ours, and an array that is script-visible too.
TestObj g_disp(true, false);
TestObj g_plain(false, false);
TestObj g_arr(true, true, YX_VALKIND_U32);
TestObj g_arrOnly(false, true, YX_VALKIND_U32);

std::string Utf8(const wchar_t* w, uint32_t len)
{
    std::string s;
    // Measured by a first call without a buffer, then filled by a second. The length is given, so
    // the result has no terminator counted into it, and a length of 0 gives an empty string.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w, (int)len, nullptr, 0, nullptr, nullptr);
    s.resize(n);
    ::WideCharToMultiByte(CP_UTF8, 0, w, (int)len, &s[0], n, nullptr, nullptr);
    return s;
}

// Names an object by the exact address, so the table can tell which interface a conversion
// returned: "arr.disp" and "arr.arr" are the same object reached through different pointers. An
// unknown address gives "?", which matches no expected text.
const char* ObjName(const void* p)
{
    if (!p)
        return "null";
    if (p == g_disp.Disp())
        return "disp";
    if (p == g_plain.Unk())
        return "plain";
    if (p == g_arr.Disp())
        return "arr.disp";
    if (p == g_arr.Arr())
        return "arr.arr";
    if (p == g_arrOnly.Unk())
        return "arrOnly.unk";
    if (p == g_arrOnly.Arr())
        return "arrOnly.arr";
    return "?";
}

// Kinds with a name of their own; kinds not listed, such as borrowed pieces and records, are
// printed as numbers by KindName.
const struct
{
    uint32_t kind;
    const char* name;
} kKindNames[] = {
    {YX_VALKIND_EMPTY, "EMPTY"}, {YX_VALKIND_BOOL, "BOOL"},     {YX_VALKIND_I8, "I8"},
    {YX_VALKIND_U8, "U8"},       {YX_VALKIND_I16, "I16"},       {YX_VALKIND_U16, "U16"},
    {YX_VALKIND_I32, "I32"},     {YX_VALKIND_U32, "U32"},       {YX_VALKIND_I64, "I64"},
    {YX_VALKIND_U64, "U64"},     {YX_VALKIND_FLOAT, "FLOAT"},   {YX_VALKIND_DOUBLE, "DOUBLE"},
    {YX_VALKIND_TIME, "TIME"},   {YX_VALKIND_TIME_2, "TIME_2"}, {YX_VALKIND_TIME_3, "TIME_3"},
    {YX_VALKIND_STRA, "STRA"},   {YX_VALKIND_STRW, "STRW"},     {YX_VALKIND_UNK, "UNK"},
    {YX_VALKIND_DISP, "DISP"},   {YX_VALKIND_ARR, "ARR"},
};

// The kind as its name without YX_VALKIND_ ("ARR|U32" for a typed array),
// else in hexadecimal.
std::string KindName(uint32_t k)
{
    // Exact matches come first, so the bare array kind is "ARR". Only then is a typed array split
    // into the array bit and its element kind, which is named by a second call.
    for (const auto& n : kKindNames)
        if (n.kind == k)
            return n.name;
    if (YxValIsArrKind(k))
        return "ARR|" + KindName(k & ~YX_VALKIND_ARR);
    char buf[16];
    snprintf(buf, sizeof buf, "%X", k);
    return buf;
}

// A value as "kind:content", so that a table row states its expected result
// in one text.
std::string Show(const YX_VAL& v)
{
    // 64 bytes are ample: the longest number printed here, a 64-bit integer, takes 20 characters.
    // Texts are not written through this buffer.
    char buf[64];
    const uint32_t k = v.kind;
    const std::string name = KindName(k) + ":";
    switch (k)
    {
    case YX_VALKIND_EMPTY: return name;
    case YX_VALKIND_BOOL: return name + (v.data.bv ? "true" : "false");
    case YX_VALKIND_I8: snprintf(buf, sizeof buf, "%d", v.data.i8); return name + buf;
    case YX_VALKIND_U8: snprintf(buf, sizeof buf, "%u", v.data.u8); return name + buf;
    case YX_VALKIND_I16: snprintf(buf, sizeof buf, "%d", v.data.i16); return name + buf;
    case YX_VALKIND_U16: snprintf(buf, sizeof buf, "%u", v.data.u16); return name + buf;
    case YX_VALKIND_I32: snprintf(buf, sizeof buf, "%d", v.data.i32); return name + buf;
    case YX_VALKIND_U32: snprintf(buf, sizeof buf, "%u", v.data.u32); return name + buf;
    case YX_VALKIND_I64: snprintf(buf, sizeof buf, "%lld", (long long)v.data.i64); return name + buf;
    case YX_VALKIND_U64: snprintf(buf, sizeof buf, "%llu", (unsigned long long)v.data.u64); return name + buf;
    case YX_VALKIND_FLOAT: snprintf(buf, sizeof buf, "%g", v.data.f); return name + buf;
    case YX_VALKIND_DOUBLE: snprintf(buf, sizeof buf, "%g", v.data.d); return name + buf;
    case YX_VALKIND_TIME:
    case YX_VALKIND_TIME_2:
    case YX_VALKIND_TIME_3: snprintf(buf, sizeof buf, "%llu", (unsigned long long)v.data.u64); return name + buf;
    // A null text is shown as '<null>' and so stays distinct from the empty text ''. The content
    // is read up to the terminator, so a NUL inside it would cut the result short.
    case YX_VALKIND_STRA: return name + "'" + (v.data.p ? static_cast<const char*>(v.data.p) : "<null>") + "'";
    case YX_VALKIND_STRW:
    {
        const wchar_t* w = static_cast<const wchar_t*>(v.data.p);
        return name + "'" + (w ? Utf8(w, (uint32_t)wcslen(w)) : "<null>") + "'";
    }
    default: break;
    }
    // Objects and arrays are shown by the pointer they hold, not by their content, because the
    // rows ask which interface came out.
    if (YxValIsObjKind(k) || YxValIsArrKind(k))
        return name + ObjName(v.data.p);
    // A borrowed piece ends up here and shows no content, so the check that the source is
    // unchanged covers only its kind for those rows.
    return name + "?";
}

// Source values of the table.
struct Src
{
    // Plain data that owns nothing, so the table can be static and hold no reference on the
    // objects. The kind decides which other field Make reads; the helpers below leave the rest at
    // zero or null.
    uint32_t kind;
    uint64_t bits;
    const char* textA;
    const wchar_t* textW;
    uint32_t pieceLen;  // borrowed pieces: the length word
    void* obj;
};

// The value is widened to 64 bits with its sign: -1 becomes all ones, and an I8 value reads its
// low byte as -1 again. A U64 such as ~0ull passes through the signed parameter without losing a
// bit.
Src Int(uint32_t kind, int64_t v) { return {kind, (uint64_t)v, nullptr, nullptr, 0, nullptr}; }
Src Bool(bool v) { return {YX_VALKIND_BOOL, v ? 1u : 0u, nullptr, nullptr, 0, nullptr}; }
Src Flt(float f)
{
    Src s = {YX_VALKIND_FLOAT, 0, nullptr, nullptr, 0, nullptr};
    // Copies the bit pattern and not the number: the four bytes land at the start of the zeroed
    // word, where the float member of the value will read them.
    memcpy(&s.bits, &f, sizeof f);
    return s;
}
Src Dbl(double d)
{
    Src s = {YX_VALKIND_DOUBLE, 0, nullptr, nullptr, 0, nullptr};
    memcpy(&s.bits, &d, sizeof d);
    return s;
}
Src Time(uint32_t kind, uint64_t t) { return {kind, t, nullptr, nullptr, 0, nullptr}; }
// Asks for a text that the value owns, while PieceA and PieceW describe text that is only pointed
// at.
Src TextA(const char* t) { return {YX_VALKIND_STRA, 0, t, nullptr, 0, nullptr}; }
Src TextW(const wchar_t* t) { return {YX_VALKIND_STRW, 0, nullptr, t, 0, nullptr}; }
// The length word is passed raw, so a row can set the zero-terminated flag, ask for an unknown
// length, or give fewer characters than the literal has: "123456" with 3 is read as 123.
Src PieceA(const char* t, uint32_t lenWord) { return {YX_VALKIND_STRA_REF, 0, t, nullptr, lenWord, nullptr}; }
Src PieceW(const wchar_t* t, uint32_t lenWord) { return {YX_VALKIND_STRW_REF, 0, nullptr, t, lenWord, nullptr}; }
// The pointer loses its type here and Make casts it back to IUnknown, so a row must pass an
// interface pointer that fits the kind.
Src Obj(uint32_t kind, void* p) { return {kind, 0, nullptr, nullptr, 0, p}; }

// Turns a table row into a real value. Whatever the value releases later has to be acquired here:
// owned text through the string classes, objects through AddRef.
void Make(const Src& s, YX_VAL& v)
{
    // Drops what the value held before; setting the kind first would make the old content be read
    // as the new kind.
    v.Reset();
    v.kind = s.kind;
    if (s.kind == YX_VALKIND_STRA)
    {
        // The literal itself cannot be stored under this kind, because the value will free its
        // text, so a proper string is made from it first.
        YxStrA str(s.textA);
        v.SetStrA(str);
    }
    else if (s.kind == YX_VALKIND_STRW)
    {
        YxStrW str(s.textW);
        v.SetStrW(str);
    }
    else if (s.kind == YX_VALKIND_STRA_REF || s.kind == YX_VALKIND_STRW_REF)
    {
        // The piece points straight at the literal, which lives as long as the program; nothing is
        // allocated or given back.
        v.data.piece.ptr = s.textA ? (const void*)s.textA : (const void*)s.textW;
        v.data.piece.len = s.pieceLen;
    }
    else if (YxValIsRecKind(s.kind))
    {
        // A record reference: a block whose IUnknown part sits at offset 8.
        v.data.rec.obj = static_cast<char*>(s.obj) - 8;
        // Pointer and offset add up to the object again: 8 is taken from the address above and
        // stored here, so code that ignores the offset would get a wrong address.
        v.data.rec.offset = 8;
        // The value gives a reference back when it is reset, so one is taken here; without it the
        // count check after the table would fail.
        static_cast<IUnknown*>(s.obj)->AddRef();
    }
    else if (YxValIsObjKind(s.kind) || YxValIsArrKind(s.kind))
    {
        v.data.unk = static_cast<IUnknown*>(s.obj);
        // One row converts a null object, so the reference is taken only when there is one.
        if (s.obj)
            v.data.unk->AddRef();
    }
    else
    {
        // All 64 bits are written whatever the kind; a narrower kind reads its low bytes, since
        // the members share one address on this little-endian platform.
        v.data.u64 = s.bits;
    }
}

// One conversion to try. The expected text includes the kind, so a right number in a wrong kind
// still fails.
struct Row
{
    Src src;
    uint32_t dstKind;
    uint32_t flags;
    const char* expect;  // the shown result; null: not converted (the source comes back)
};

// Forbids conversions to a narrower integer. The rows show that width decides, not the sign: I8 -1
// into U8 gives 255 even with the flag, while U16 300 into I8 is refused.
const uint32_t kNoNarrow = YX_VALCONV_NONARROW;

// Without the flag, narrowing keeps the low bits: 300 is 0x12C and becomes 0x2C, or 44, and
// 0x12345 becomes 0x2345, or 9029. Numbers in text skip leading white space, and text with no
// number gives 0 instead of a refusal. The base depends on the target: "010" is 8 as I16 but 10 as
// U16. As a bool, text is true only for the listed words in any case and for "1"; "2" and " on"
// are false.
const Row kRows[] = {
    // bool
    {Bool(true), YX_VALKIND_U8, 0, "U8:1"},
    {Bool(false), YX_VALKIND_U64, 0, "U64:0"},
    {Bool(true), YX_VALKIND_I64, 0, "I64:1"},
    {Bool(true), YX_VALKIND_STRA, 0, "STRA:'true'"},
    {Bool(false), YX_VALKIND_STRW, 0, "STRW:'false'"},
    {Bool(true), YX_VALKIND_STRW, 0, "STRW:'true'"},
    {Bool(true), YX_VALKIND_DOUBLE, 0, nullptr},
    // 8-bit integers: signed ones keep their value when widened
    {Int(YX_VALKIND_I8, -1), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {Int(YX_VALKIND_U8, 0), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {Int(YX_VALKIND_I8, -1), YX_VALKIND_I64, 0, "I64:-1"},
    {Int(YX_VALKIND_I8, -1), YX_VALKIND_I32, 0, "I32:-1"},
    {Int(YX_VALKIND_I8, -1), YX_VALKIND_U16, 0, "U16:65535"},
    {Int(YX_VALKIND_I8, -1), YX_VALKIND_U8, kNoNarrow, "U8:255"},
    {Int(YX_VALKIND_U8, 255), YX_VALKIND_I16, 0, "I16:255"},
    {Int(YX_VALKIND_U8, 255), YX_VALKIND_U64, kNoNarrow, "U64:255"},
    {Int(YX_VALKIND_I8, -5), YX_VALKIND_STRA, 0, "STRA:'-5'"},
    {Int(YX_VALKIND_U8, 200), YX_VALKIND_STRW, 0, "STRW:'200'"},
    // 16-bit integers
    {Int(YX_VALKIND_I16, 0), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {Int(YX_VALKIND_U16, 7), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {Int(YX_VALKIND_I16, 300), YX_VALKIND_U8, 0, "U8:44"},
    {Int(YX_VALKIND_I16, 300), YX_VALKIND_U8, kNoNarrow, nullptr},
    {Int(YX_VALKIND_U16, 300), YX_VALKIND_I8, kNoNarrow, nullptr},
    {Int(YX_VALKIND_U16, 65535), YX_VALKIND_I32, 0, "I32:65535"},
    {Int(YX_VALKIND_I16, -2), YX_VALKIND_U64, 0, "U64:18446744073709551614"},
    {Int(YX_VALKIND_I16, -2), YX_VALKIND_U16, kNoNarrow, "U16:65534"},
    {Int(YX_VALKIND_I16, -300), YX_VALKIND_STRA, 0, "STRA:'-300'"},
    {Int(YX_VALKIND_U16, 65535), YX_VALKIND_STRW, 0, "STRW:'65535'"},
    // 32-bit integers
    {Int(YX_VALKIND_I32, 0), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {Int(YX_VALKIND_U32, 1), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {Int(YX_VALKIND_U32, 0x12345), YX_VALKIND_U16, 0, "U16:9029"},
    {Int(YX_VALKIND_U32, 0x12345), YX_VALKIND_U16, kNoNarrow, nullptr},
    {Int(YX_VALKIND_I32, 0x1FF), YX_VALKIND_I8, 0, "I8:-1"},
    {Int(YX_VALKIND_I32, -1), YX_VALKIND_I64, 0, "I64:-1"},
    {Int(YX_VALKIND_I32, -1), YX_VALKIND_U64, 0, "U64:18446744073709551615"},
    {Int(YX_VALKIND_U32, 0xFFFFFFFF), YX_VALKIND_I64, 0, "I64:4294967295"},
    {Int(YX_VALKIND_I32, -1), YX_VALKIND_U32, kNoNarrow, "U32:4294967295"},
    {Int(YX_VALKIND_I32, -7), YX_VALKIND_STRA, 0, "STRA:'-7'"},
    {Int(YX_VALKIND_U32, 4000000000u), YX_VALKIND_STRW, 0, "STRW:'4000000000'"},
    {Int(YX_VALKIND_U32, 5), YX_VALKIND_TIME, 0, nullptr},
    {Int(YX_VALKIND_U32, 5), YX_VALKIND_DOUBLE, 0, nullptr},
    // 64-bit integers
    {Int(YX_VALKIND_U64, 1ull << 40), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {Int(YX_VALKIND_I64, 0), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {Int(YX_VALKIND_I64, 300), YX_VALKIND_U8, 0, "U8:44"},
    {Int(YX_VALKIND_I64, 300), YX_VALKIND_U8, kNoNarrow, nullptr},
    {Int(YX_VALKIND_U64, 0x1234567890ull), YX_VALKIND_U32, 0, "U32:878082192"},
    {Int(YX_VALKIND_I64, -1), YX_VALKIND_U64, 0, "U64:18446744073709551615"},
    {Int(YX_VALKIND_U64, 5), YX_VALKIND_I64, kNoNarrow, "I64:5"},
    {Int(YX_VALKIND_U64, 130000000000000000ull), YX_VALKIND_TIME, 0, "TIME:130000000000000000"},
    {Int(YX_VALKIND_I64, 77), YX_VALKIND_TIME_2, 0, "TIME_2:77"},
    {Int(YX_VALKIND_I64, 78), YX_VALKIND_TIME_3, 0, "TIME_3:78"},
    {Int(YX_VALKIND_I64, -9000000000ll), YX_VALKIND_STRA, 0, "STRA:'-9000000000'"},
    {Int(YX_VALKIND_U64, ~0ull), YX_VALKIND_STRW, 0, "STRW:'18446744073709551615'"},
    // floating point
    {Flt(1.25f), YX_VALKIND_STRA, 0, "STRA:'1.25'"},
    {Dbl(1.105), YX_VALKIND_STRW, 0, "STRW:'1.105'"},
    {Dbl(-0.5), YX_VALKIND_STRA, 0, "STRA:'-0.5'"},
    {Dbl(2.5), YX_VALKIND_U32, 0, nullptr},
    // times
    {Time(YX_VALKIND_TIME, 130000000000000000ull), YX_VALKIND_U64, 0, "U64:130000000000000000"},
    {Time(YX_VALKIND_TIME_3, 12), YX_VALKIND_I64, 0, "I64:12"},
    {Time(YX_VALKIND_TIME, 12), YX_VALKIND_U32, 0, nullptr},
    {Time(YX_VALKIND_TIME, 12), YX_VALKIND_STRA, 0, nullptr},
    // UTF-8 text
    {TextA("On"), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {TextA("yes"), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {TextA("TRUE"), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {TextA("1"), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {TextA("no"), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {TextA(""), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {TextA("2"), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {TextA(" on"), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {TextA(" 42"), YX_VALKIND_U32, 0, "U32:42"},
    {TextA("abc"), YX_VALKIND_U32, 0, "U32:0"},
    {TextA("-1"), YX_VALKIND_U8, 0, "U8:255"},
    {TextA("300"), YX_VALKIND_I8, 0, "I8:44"},
    {TextA("0x10"), YX_VALKIND_I32, 0, "I32:16"},
    {TextA("010"), YX_VALKIND_I16, 0, "I16:8"},
    {TextA("010"), YX_VALKIND_U16, 0, "U16:10"},
    {TextA("-9000000000"), YX_VALKIND_I64, 0, "I64:-9000000000"},
    {TextA("18446744073709551615"), YX_VALKIND_U64, 0, "U64:18446744073709551615"},
    {TextA("1.5"), YX_VALKIND_DOUBLE, 0, "DOUBLE:1.5"},
    {TextA("2.25"), YX_VALKIND_FLOAT, 0, "FLOAT:2.25"},
    {TextA("x"), YX_VALKIND_DOUBLE, 0, "DOUBLE:0"},
    {TextA("h\xC3\xA9llo"), YX_VALKIND_STRW, 0, "STRW:'h\xC3\xA9llo'"},
    {PieceA("123456", 3), YX_VALKIND_U32, 0, "U32:123"},
    {PieceA("On", YX_STRPIECE_LEN_UNKNOWN), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {PieceA("abcdef", YX_STRPIECE_ZT | 2), YX_VALKIND_STRW, 0, "STRW:'ab'"},
    {TextA("5"), YX_VALKIND_TIME, 0, nullptr},
    {TextA("5"), YX_VALKIND_STRA_REF, 0, nullptr},
    // UTF-16 text
    {TextW(L"On"), YX_VALKIND_BOOL, 0, "BOOL:true"},
    {TextW(L"no"), YX_VALKIND_BOOL, 0, "BOOL:false"},
    {TextW(L" 42"), YX_VALKIND_U32, 0, "U32:42"},
    {TextW(L"abc"), YX_VALKIND_U32, 0, "U32:0"},
    {TextW(L"-5"), YX_VALKIND_I16, 0, "I16:-5"},
    {TextW(L"-9000000000"), YX_VALKIND_I64, 0, "I64:-9000000000"},
    {TextW(L"2.5"), YX_VALKIND_DOUBLE, 0, "DOUBLE:2.5"},
    {TextW(L"0.75"), YX_VALKIND_FLOAT, 0, "FLOAT:0.75"},
    {TextW(L"h\u00E9llo"), YX_VALKIND_STRA, 0, "STRA:'h\xC3\xA9llo'"},
    {PieceW(L"777x", 3), YX_VALKIND_U64, 0, "U64:777"},
    {PieceW(L"abc", 2), YX_VALKIND_STRA, 0, "STRA:'ab'"},
    // objects
    {Obj(YX_VALKIND_UNK, &g_disp), YX_VALKIND_DISP, 0, "DISP:disp"},
    {Obj(YX_VALKIND_DISP, g_disp.Disp()), YX_VALKIND_UNK, 0, "UNK:disp"},
    {Obj(YX_VALKIND_UNK, g_plain.Unk()), YX_VALKIND_UNK, YX_VALCONV_COPY, nullptr},
    {Obj(YX_VALKIND_UNK, g_plain.Unk()), YX_VALKIND_DISP, 0, nullptr},
    {Obj(YX_VALKIND_UNK, nullptr), YX_VALKIND_DISP, 0, "DISP:null"},
    {Obj(YX_VALKIND_UNK, g_arrOnly.Unk()), YX_VALKIND_ARR | YX_VALKIND_U32, 0, "ARR|U32:arrOnly.arr"},
    {Obj(YX_VALKIND_DISP, g_disp.Disp()), YX_VALKIND_ARR, 0, nullptr},
    {Obj(YX_VALKIND_STM, g_plain.Unk()), YX_VALKIND_UNK, 0, nullptr},
    // records: the object behind pointer + offset
    {Obj(YX_VALKIND_REC_FIRST + 5, g_plain.Unk()), YX_VALKIND_UNK, 0, "UNK:plain"},
    {Obj(YX_VALKIND_REC_FIRST + 5, g_disp.Unk()), YX_VALKIND_DISP, 0, "DISP:disp"},
    {Obj(YX_VALKIND_REC_FIRST + 5, g_plain.Unk()), YX_VALKIND_DISP, 0, nullptr},
    // arrays
    {Obj(YX_VALKIND_ARR | YX_VALKIND_U32, g_arrOnly.Arr()), YX_VALKIND_UNK, 0, "UNK:arrOnly.arr"},
    {Obj(YX_VALKIND_ARR | YX_VALKIND_U32, g_arrOnly.Arr()), YX_VALKIND_ARR, 0, "ARR:arrOnly.arr"},
    {Obj(YX_VALKIND_ARR | YX_VALKIND_U32, g_arr.Arr()), YX_VALKIND_DISP, 0, "DISP:arr.disp"},
    {Obj(YX_VALKIND_ARR | YX_VALKIND_U32, g_arrOnly.Arr()), YX_VALKIND_DISP, 0, nullptr},
    {Obj(YX_VALKIND_ARR, g_arrOnly.Arr()), YX_VALKIND_ARR | YX_VALKIND_U32, 0, nullptr},
    // kinds without conversions
    {Int(YX_VALKIND_ERROR, 5), YX_VALKIND_U32, 0, nullptr},
    {TextA("x"), YX_VALKIND_BYTES, 0, nullptr},
};

TEST(ValConvert, EveryListedPairConvertsAsTheTableSays)
{
    // Taken before any row runs. The table holds bare pointers, so each change of a count from
    // here on comes from Make or from a conversion.
    const int refsBefore[] = {g_disp.m_refs, g_plain.m_refs, g_arr.m_refs, g_arrOnly.m_refs};
    for (const Row& r : kRows)
    {
        // Both values belong to one pass of the loop and release their content at its end, which
        // is what lets the counts be compared after the loop.
        YX_VAL src, dst(r.dstKind);
        Make(r.src, src);
        const std::string srcShown = Show(src);
        // Puts source, target kind and flags in front of each failure message, since the rows have
        // no names of their own.
        SCOPED_TRACE(srcShown + " -> " + KindName(r.dstKind) + " flags " + std::to_string(r.flags));
        HRESULT hr = E_FAIL;
        // The destination's kind, set when it was built, is the wanted kind; the destination
        // itself starts without content.
        YX_VAL* result = YxValConvert(&src, &dst, r.flags, &hr);
        if (r.expect)
        {
            EXPECT_EQ(S_OK, hr);
            ASSERT_EQ(&dst, result);
            EXPECT_EQ(r.expect, Show(dst));
        }
        else
        {
            // A pair without a conversion is not an error: hr is still S_OK, and only the returned
            // source pointer tells the caller that nothing was converted. With the copy flag a
            // failure code is allowed.
            EXPECT_TRUE(hr == S_OK || (r.flags & YX_VALCONV_COPY)) << std::hex << hr;
            ASSERT_EQ(&src, result);
            // A refused conversion must leave the wanted kind in place, so the caller can use the
            // destination again.
            EXPECT_EQ(r.dstKind, dst.kind);
        }
        // The source is never changed by a conversion.
        EXPECT_EQ(srcShown, Show(src));
    }
    // Every reference a converted value took was given back with it.
    EXPECT_EQ(refsBefore[0], g_disp.m_refs);
    EXPECT_EQ(refsBefore[1], g_plain.m_refs);
    EXPECT_EQ(refsBefore[2], g_arr.m_refs);
    EXPECT_EQ(refsBefore[3], g_arrOnly.m_refs);
}

TEST(ValConvert, SameValueOrSameKindNeedsNothingUnlessACopyIsAsked)
{
    YX_VAL a(YX_VALKIND_U32), b(YX_VALKIND_U32);
    a.data.u32 = 1;
    b.data.u32 = 2;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(&a, YxValConvert(&a, &a, 0, &hr));
    // S_FALSE says the value can be used as it is. The source comes back, not the destination,
    // even though both have the kind U32.
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(&a, YxValConvert(&a, &a, YX_VALCONV_COPY, &hr));
    EXPECT_EQ(E_NOTIMPL, hr);
    EXPECT_EQ(&a, YxValConvert(&a, &b, 0, &hr));
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(&a, YxValConvert(&a, &b, YX_VALCONV_COPY, &hr));
    // A copy between two plain U32 values is refused, unlike the copy of a text further down, and
    // the destination keeps its 2.
    EXPECT_EQ(E_NOTIMPL, hr);
    EXPECT_EQ(2u, b.data.u32);

    YX_VAL s, d;
    Make(TextA("copy me"), s);
    Make(TextA("old"), d);
    // A flag that has nothing to do with the text, set only to show that a copy takes the flags
    // along.
    s.flags = YX_VAL_F_INDETM;
    EXPECT_EQ(&d, YxValConvert(&s, &d, YX_VALCONV_COPY, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("STRA:'copy me'", Show(d));
    // Different addresses show that the text was duplicated, so freeing one value cannot take the
    // text from the other.
    EXPECT_NE(s.data.p, d.data.p);
    EXPECT_EQ(YX_VAL_F_INDETM, d.flags);
    // Copying cannot be combined with the reverse direction: the source comes back with an error,
    // although each flag is accepted by itself.
    EXPECT_EQ(&s, YxValConvert(&s, &d, YX_VALCONV_COPY | YX_VALCONV_REVERSE, &hr));
    EXPECT_EQ(YX_E_UNSUPPORTED, hr);
}

TEST(ValConvert, EmptySourceTakesTheDestinationKind)
{
    YX_VAL s, d(YX_VALKIND_STRW);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(&s, YxValConvert(&s, &d, 0, &hr));
    EXPECT_EQ(S_FALSE, hr);
    // Here the source is changed: an empty one takes the wanted kind with a null text and is
    // returned itself, so a caller that needs it to stay empty has to use the test flag.
    EXPECT_EQ(YX_VALKIND_STRW, s.kind);
    EXPECT_EQ(nullptr, s.data.p);
}

TEST(ValConvert, ReverseWritesTheDestinationsContentIntoTheSource)
{
    YX_VAL s(YX_VALKIND_U32), d;
    Make(TextA(" 42"), d);
    HRESULT hr = E_FAIL;
    // The roles are swapped: the text " 42" is read from the second value and written as 42 into
    // the first, whose kind U32 is now the wanted one. The pointer returned is again the value
    // written.
    EXPECT_EQ(&s, YxValConvert(&s, &d, YX_VALCONV_REVERSE, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("U32:42", Show(s));
    EXPECT_EQ("STRA:' 42'", Show(d));

    // Not convertible: the value that would have been read comes back.
    YX_VAL s2(YX_VALKIND_TIME), d2;
    Make(TextA("1"), d2);
    // Text has no conversion to a time. As in the forward direction the unconverted value comes
    // back with S_OK, which here is the second argument.
    EXPECT_EQ(&d2, YxValConvert(&s2, &d2, YX_VALCONV_REVERSE, &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST(ValConvert, TestOnlyAnswersWithoutWriting)
{
    YX_VAL s, d(YX_VALKIND_U32);
    Make(TextA("42"), s);
    d.data.u32 = 9;
    HRESULT hr = E_FAIL;
    // The destination pointer is only the answer "this would convert"; the 9 stays in it, so the
    // caller must not read a result from it.
    EXPECT_EQ(&d, YxValConvert(&s, &d, YX_VALCONV_TEST, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(9u, d.data.u32);

    YX_VAL n(YX_VALKIND_I64), t(YX_VALKIND_U8);
    n.data.i64 = 300;
    // 300 needs more than 8 bits and narrowing is forbidden, so the answer is the source.
    EXPECT_EQ(&n, YxValConvert(&n, &t, YX_VALCONV_TEST | YX_VALCONV_NONARROW, &hr));

    YX_VAL e, k(YX_VALKIND_STRW);
    EXPECT_EQ(&e, YxValConvert(&e, &k, YX_VALCONV_TEST, &hr));
    // Without the test flag the empty source would have become STRW, as shown above; a test leaves
    // even the kind alone.
    EXPECT_EQ(YX_VALKIND_EMPTY, e.kind);
}

TEST(ValConvert, ConvertedValueCarriesTheSourceFlagsAndSensitiveTextIsWiped)
{
    YX_VAL s(YX_VALKIND_U32), d(YX_VALKIND_STRA);
    s.data.u32 = 1234;
    // Two flags at once, so the check below proves that they are carried over together and not
    // just the one that affects memory.
    s.flags = YX_VAL_F_SECURE | YX_VAL_F_INDETM;
    HRESULT hr = E_FAIL;
    ASSERT_EQ(&d, YxValConvert(&s, &d, 0, &hr));
    EXPECT_EQ("STRA:'1234'", Show(d));
    EXPECT_EQ(YX_VAL_F_SECURE | YX_VAL_F_INDETM, d.flags);
    // The digits of a sensitive number are sensitive too, so the text made from it must be marked
    // to be wiped when freed.
    EXPECT_EQ(YX_WIPE_ON_FREE, YxBsobIsWipeOnFree(d.data.p));
}

TEST(ValConvert, NullValuesGiveNull)
{
    YX_VAL v;
    HRESULT hr = S_OK;
    // Null is returned because there is no value to hand back; the last call shows that the result
    // pointer may be left out as well.
    EXPECT_EQ(nullptr, YxValConvert(nullptr, &v, 0, &hr));
    EXPECT_EQ(E_INVALIDARG, hr);
    EXPECT_EQ(nullptr, YxValConvert(&v, nullptr, 0, nullptr));
}

TEST(ValConvert, ConvertToIsSkippedAfterAFailure)
{
    YX_VAL s(YX_VALKIND_U32), d(YX_VALKIND_STRA);
    s.data.u32 = 3;
    // Both references start at the source, so a null in the output afterwards must have been put
    // there by the skipped call.
    YxValRef ref(&s), out(&s);
    HRESULT hr = E_FAIL;
    // An earlier failure skips the conversion: the output is cleared so that it cannot be taken
    // for a result, and the destination gets no text.
    ref.ConvertTo(out, &hr, &d, 0);
    EXPECT_EQ(nullptr, out.Get());
    EXPECT_EQ(nullptr, d.data.p);
    // With the result set back to success the same references work again, so the skipped call did
    // no lasting harm.
    hr = S_OK;
    ref.ConvertTo(out, &hr, &d, 0);
    EXPECT_EQ(&d, out.Get());
    EXPECT_EQ("STRA:'3'", Show(d));
}

}  // namespace
