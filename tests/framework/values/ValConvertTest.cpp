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
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w, (int)len, nullptr, 0, nullptr, nullptr);
    s.resize(n);
    ::WideCharToMultiByte(CP_UTF8, 0, w, (int)len, &s[0], n, nullptr, nullptr);
    return s;
}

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

// A value as "kind:content", so that a table row states its expected result
// in one text.
std::string Show(const YX_VAL& v)
{
    char buf[64];
    const uint32_t k = v.kind;
    switch (k)
    {
    case 0: return "0:";
    case 1: return std::string("1:") + (v.data.bv ? "true" : "false");
    case 2: snprintf(buf, sizeof buf, "2:%d", v.data.i8); return buf;
    case 3: snprintf(buf, sizeof buf, "3:%u", v.data.u8); return buf;
    case 4: snprintf(buf, sizeof buf, "4:%d", v.data.i16); return buf;
    case 5: snprintf(buf, sizeof buf, "5:%u", v.data.u16); return buf;
    case 6: snprintf(buf, sizeof buf, "6:%d", v.data.i32); return buf;
    case 7: snprintf(buf, sizeof buf, "7:%u", v.data.u32); return buf;
    case 8: snprintf(buf, sizeof buf, "8:%lld", (long long)v.data.i64); return buf;
    case 9: snprintf(buf, sizeof buf, "9:%llu", (unsigned long long)v.data.u64); return buf;
    case 32: snprintf(buf, sizeof buf, "32:%g", v.data.f); return buf;
    case 33: snprintf(buf, sizeof buf, "33:%g", v.data.d); return buf;
    case 48:
    case 49:
    case 50: snprintf(buf, sizeof buf, "%u:%llu", k, (unsigned long long)v.data.u64); return buf;
    case 65: return std::string("65:'") + (v.data.p ? static_cast<const char*>(v.data.p) : "<null>") + "'";
    case 66:
    {
        const wchar_t* w = static_cast<const wchar_t*>(v.data.p);
        return std::string("66:'") + (w ? Utf8(w, (uint32_t)wcslen(w)) : "<null>") + "'";
    }
    default: break;
    }
    if (YxValIsObjKind(k) || YxValIsArrKind(k))
    {
        snprintf(buf, sizeof buf, "%X:", k);
        return buf + std::string(ObjName(v.data.p));
    }
    snprintf(buf, sizeof buf, "%X:?", k);
    return buf;
}

// Source values of the table.
struct Src
{
    uint32_t kind;
    uint64_t bits;
    const char* textA;
    const wchar_t* textW;
    uint32_t pieceLen;  // borrowed pieces: the length word
    void* obj;
};

Src Int(uint32_t kind, int64_t v) { return {kind, (uint64_t)v, nullptr, nullptr, 0, nullptr}; }
Src Bool(bool v) { return {1, v ? 1u : 0u, nullptr, nullptr, 0, nullptr}; }
Src Flt(float f)
{
    Src s = {32, 0, nullptr, nullptr, 0, nullptr};
    memcpy(&s.bits, &f, sizeof f);
    return s;
}
Src Dbl(double d)
{
    Src s = {33, 0, nullptr, nullptr, 0, nullptr};
    memcpy(&s.bits, &d, sizeof d);
    return s;
}
Src Time(uint32_t kind, uint64_t t) { return {kind, t, nullptr, nullptr, 0, nullptr}; }
Src TextA(const char* t) { return {65, 0, t, nullptr, 0, nullptr}; }
Src TextW(const wchar_t* t) { return {66, 0, nullptr, t, 0, nullptr}; }
Src PieceA(const char* t, uint32_t lenWord) { return {YX_VALKIND_STRA_REF, 0, t, nullptr, lenWord, nullptr}; }
Src PieceW(const wchar_t* t, uint32_t lenWord) { return {YX_VALKIND_STRW_REF, 0, nullptr, t, lenWord, nullptr}; }
Src Obj(uint32_t kind, void* p) { return {kind, 0, nullptr, nullptr, 0, p}; }

void Make(const Src& s, YX_VAL& v)
{
    v.Reset();
    v.kind = s.kind;
    if (s.kind == 65)
    {
        YxStrA str(s.textA);
        v.SetStrA(str);
    }
    else if (s.kind == 66)
    {
        YxStrW str(s.textW);
        v.SetStrW(str);
    }
    else if (s.kind == YX_VALKIND_STRA_REF || s.kind == YX_VALKIND_STRW_REF)
    {
        v.data.piece.ptr = s.textA ? (const void*)s.textA : (const void*)s.textW;
        v.data.piece.len = s.pieceLen;
    }
    else if (YxValIsRecKind(s.kind))
    {
        // A record reference: a block whose IUnknown part sits at offset 8.
        v.data.rec.obj = static_cast<char*>(s.obj) - 8;
        v.data.rec.offset = 8;
        static_cast<IUnknown*>(s.obj)->AddRef();
    }
    else if (YxValIsObjKind(s.kind) || YxValIsArrKind(s.kind))
    {
        v.data.unk = static_cast<IUnknown*>(s.obj);
        if (s.obj)
            v.data.unk->AddRef();
    }
    else
    {
        v.data.u64 = s.bits;
    }
}

struct Row
{
    Src src;
    uint32_t dstKind;
    uint32_t flags;
    const char* expect;  // the shown result; null: not converted (the source comes back)
};

const uint32_t kNoNarrow = YX_VALCONV_NONARROW;

const Row kRows[] = {
    // bool
    {Bool(true), 3, 0, "3:1"},
    {Bool(false), 9, 0, "9:0"},
    {Bool(true), 8, 0, "8:1"},
    {Bool(true), 65, 0, "65:'true'"},
    {Bool(false), 66, 0, "66:'false'"},
    {Bool(true), 66, 0, "66:'true'"},
    {Bool(true), 33, 0, nullptr},
    // 8-bit integers: signed ones keep their value when widened
    {Int(2, -1), 1, 0, "1:true"},
    {Int(3, 0), 1, 0, "1:false"},
    {Int(2, -1), 8, 0, "8:-1"},
    {Int(2, -1), 6, 0, "6:-1"},
    {Int(2, -1), 5, 0, "5:65535"},
    {Int(2, -1), 3, kNoNarrow, "3:255"},
    {Int(3, 255), 4, 0, "4:255"},
    {Int(3, 255), 9, kNoNarrow, "9:255"},
    {Int(2, -5), 65, 0, "65:'-5'"},
    {Int(3, 200), 66, 0, "66:'200'"},
    // 16-bit integers
    {Int(4, 0), 1, 0, "1:false"},
    {Int(5, 7), 1, 0, "1:true"},
    {Int(4, 300), 3, 0, "3:44"},
    {Int(4, 300), 3, kNoNarrow, nullptr},
    {Int(5, 300), 2, kNoNarrow, nullptr},
    {Int(5, 65535), 6, 0, "6:65535"},
    {Int(4, -2), 9, 0, "9:18446744073709551614"},
    {Int(4, -2), 5, kNoNarrow, "5:65534"},
    {Int(4, -300), 65, 0, "65:'-300'"},
    {Int(5, 65535), 66, 0, "66:'65535'"},
    // 32-bit integers
    {Int(6, 0), 1, 0, "1:false"},
    {Int(7, 1), 1, 0, "1:true"},
    {Int(7, 0x12345), 5, 0, "5:9029"},
    {Int(7, 0x12345), 5, kNoNarrow, nullptr},
    {Int(6, 0x1FF), 2, 0, "2:-1"},
    {Int(6, -1), 8, 0, "8:-1"},
    {Int(6, -1), 9, 0, "9:18446744073709551615"},
    {Int(7, 0xFFFFFFFF), 8, 0, "8:4294967295"},
    {Int(6, -1), 7, kNoNarrow, "7:4294967295"},
    {Int(6, -7), 65, 0, "65:'-7'"},
    {Int(7, 4000000000u), 66, 0, "66:'4000000000'"},
    {Int(7, 5), 48, 0, nullptr},
    {Int(7, 5), 33, 0, nullptr},
    // 64-bit integers
    {Int(9, 1ull << 40), 1, 0, "1:true"},
    {Int(8, 0), 1, 0, "1:false"},
    {Int(8, 300), 3, 0, "3:44"},
    {Int(8, 300), 3, kNoNarrow, nullptr},
    {Int(9, 0x1234567890ull), 7, 0, "7:878082192"},
    {Int(8, -1), 9, 0, "9:18446744073709551615"},
    {Int(9, 5), 8, kNoNarrow, "8:5"},
    {Int(9, 130000000000000000ull), 48, 0, "48:130000000000000000"},
    {Int(8, 77), 49, 0, "49:77"},
    {Int(8, 78), 50, 0, "50:78"},
    {Int(8, -9000000000ll), 65, 0, "65:'-9000000000'"},
    {Int(9, ~0ull), 66, 0, "66:'18446744073709551615'"},
    // floating point
    {Flt(1.25f), 65, 0, "65:'1.25'"},
    {Dbl(1.105), 66, 0, "66:'1.105'"},
    {Dbl(-0.5), 65, 0, "65:'-0.5'"},
    {Dbl(2.5), 7, 0, nullptr},
    // times
    {Time(48, 130000000000000000ull), 9, 0, "9:130000000000000000"},
    {Time(50, 12), 8, 0, "8:12"},
    {Time(48, 12), 7, 0, nullptr},
    {Time(48, 12), 65, 0, nullptr},
    // UTF-8 text
    {TextA("On"), 1, 0, "1:true"},
    {TextA("yes"), 1, 0, "1:true"},
    {TextA("TRUE"), 1, 0, "1:true"},
    {TextA("1"), 1, 0, "1:true"},
    {TextA("no"), 1, 0, "1:false"},
    {TextA(""), 1, 0, "1:false"},
    {TextA("2"), 1, 0, "1:false"},
    {TextA(" on"), 1, 0, "1:false"},
    {TextA(" 42"), 7, 0, "7:42"},
    {TextA("abc"), 7, 0, "7:0"},
    {TextA("-1"), 3, 0, "3:255"},
    {TextA("300"), 2, 0, "2:44"},
    {TextA("0x10"), 6, 0, "6:16"},
    {TextA("010"), 4, 0, "4:8"},
    {TextA("010"), 5, 0, "5:10"},
    {TextA("-9000000000"), 8, 0, "8:-9000000000"},
    {TextA("18446744073709551615"), 9, 0, "9:18446744073709551615"},
    {TextA("1.5"), 33, 0, "33:1.5"},
    {TextA("2.25"), 32, 0, "32:2.25"},
    {TextA("x"), 33, 0, "33:0"},
    {TextA("h\xC3\xA9llo"), 66, 0, "66:'h\xC3\xA9llo'"},
    {PieceA("123456", 3), 7, 0, "7:123"},
    {PieceA("On", YX_STRPIECE_LEN_UNKNOWN), 1, 0, "1:true"},
    {PieceA("abcdef", 0x80000000u | 2), 66, 0, "66:'ab'"},
    {TextA("5"), 48, 0, nullptr},
    {TextA("5"), YX_VALKIND_STRA_REF, 0, nullptr},
    // UTF-16 text
    {TextW(L"On"), 1, 0, "1:true"},
    {TextW(L"no"), 1, 0, "1:false"},
    {TextW(L" 42"), 7, 0, "7:42"},
    {TextW(L"abc"), 7, 0, "7:0"},
    {TextW(L"-5"), 4, 0, "4:-5"},
    {TextW(L"-9000000000"), 8, 0, "8:-9000000000"},
    {TextW(L"2.5"), 33, 0, "33:2.5"},
    {TextW(L"0.75"), 32, 0, "32:0.75"},
    {TextW(L"h\u00E9llo"), 65, 0, "65:'h\xC3\xA9llo'"},
    {PieceW(L"777x", 3), 9, 0, "9:777"},
    {PieceW(L"abc", 2), 65, 0, "65:'ab'"},
    // objects
    {Obj(YX_VALKIND_UNK, &g_disp), YX_VALKIND_DISP, 0, "40000082:disp"},
    {Obj(YX_VALKIND_DISP, g_disp.Disp()), YX_VALKIND_UNK, 0, "40000080:disp"},
    {Obj(YX_VALKIND_UNK, g_plain.Unk()), YX_VALKIND_UNK, YX_VALCONV_COPY, nullptr},
    {Obj(YX_VALKIND_UNK, g_plain.Unk()), YX_VALKIND_DISP, 0, nullptr},
    {Obj(YX_VALKIND_UNK, nullptr), YX_VALKIND_DISP, 0, "40000082:null"},
    {Obj(YX_VALKIND_UNK, g_arrOnly.Unk()), YX_VALKIND_ARR | 7, 0, "80000007:arrOnly.arr"},
    {Obj(YX_VALKIND_DISP, g_disp.Disp()), YX_VALKIND_ARR, 0, nullptr},
    {Obj(YX_VALKIND_STM, g_plain.Unk()), YX_VALKIND_UNK, 0, nullptr},
    // records: the object behind pointer + offset
    {Obj(0x105, g_plain.Unk()), YX_VALKIND_UNK, 0, "40000080:plain"},
    {Obj(0x105, g_disp.Unk()), YX_VALKIND_DISP, 0, "40000082:disp"},
    {Obj(0x105, g_plain.Unk()), YX_VALKIND_DISP, 0, nullptr},
    // arrays
    {Obj(YX_VALKIND_ARR | 7, g_arrOnly.Arr()), YX_VALKIND_UNK, 0, "40000080:arrOnly.arr"},
    {Obj(YX_VALKIND_ARR | 7, g_arrOnly.Arr()), YX_VALKIND_ARR, 0, "80000000:arrOnly.arr"},
    {Obj(YX_VALKIND_ARR | 7, g_arr.Arr()), YX_VALKIND_DISP, 0, "40000082:arr.disp"},
    {Obj(YX_VALKIND_ARR | 7, g_arrOnly.Arr()), YX_VALKIND_DISP, 0, nullptr},
    {Obj(YX_VALKIND_ARR, g_arrOnly.Arr()), YX_VALKIND_ARR | 7, 0, nullptr},
    // kinds without conversions
    {Int(63, 5), 7, 0, nullptr},
    {TextA("x"), 64, 0, nullptr},
};

TEST(ValConvert, EveryListedPairConvertsAsTheTableSays)
{
    const int refsBefore[] = {g_disp.m_refs, g_plain.m_refs, g_arr.m_refs, g_arrOnly.m_refs};
    for (const Row& r : kRows)
    {
        YX_VAL src, dst(r.dstKind);
        Make(r.src, src);
        const std::string srcShown = Show(src);
        SCOPED_TRACE(srcShown + " -> kind " + std::to_string(r.dstKind) + " flags " + std::to_string(r.flags));
        HRESULT hr = E_FAIL;
        YX_VAL* result = YxValConvert(&src, &dst, r.flags, &hr);
        if (r.expect)
        {
            EXPECT_EQ(S_OK, hr);
            ASSERT_EQ(&dst, result);
            EXPECT_EQ(r.expect, Show(dst));
        }
        else
        {
            EXPECT_TRUE(hr == S_OK || (r.flags & YX_VALCONV_COPY)) << std::hex << hr;
            ASSERT_EQ(&src, result);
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
    YX_VAL a(7), b(7);
    a.data.u32 = 1;
    b.data.u32 = 2;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(&a, YxValConvert(&a, &a, 0, &hr));
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(&a, YxValConvert(&a, &a, YX_VALCONV_COPY, &hr));
    EXPECT_EQ(E_NOTIMPL, hr);
    EXPECT_EQ(&a, YxValConvert(&a, &b, 0, &hr));
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(&a, YxValConvert(&a, &b, YX_VALCONV_COPY, &hr));
    EXPECT_EQ(E_NOTIMPL, hr);
    EXPECT_EQ(2u, b.data.u32);

    YX_VAL s, d;
    Make(TextA("copy me"), s);
    Make(TextA("old"), d);
    s.flags = YX_VAL_F_INDETM;
    EXPECT_EQ(&d, YxValConvert(&s, &d, YX_VALCONV_COPY, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("65:'copy me'", Show(d));
    EXPECT_NE(s.data.p, d.data.p);
    EXPECT_EQ(YX_VAL_F_INDETM, d.flags);
    EXPECT_EQ(&s, YxValConvert(&s, &d, YX_VALCONV_COPY | YX_VALCONV_REVERSE, &hr));
    EXPECT_EQ(YX_E_UNSUPPORTED, hr);
}

TEST(ValConvert, EmptySourceTakesTheDestinationKind)
{
    YX_VAL s, d(66);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(&s, YxValConvert(&s, &d, 0, &hr));
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(66u, s.kind);
    EXPECT_EQ(nullptr, s.data.p);
}

TEST(ValConvert, ReverseWritesTheDestinationsContentIntoTheSource)
{
    YX_VAL s(7), d;
    Make(TextA(" 42"), d);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(&s, YxValConvert(&s, &d, YX_VALCONV_REVERSE, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("7:42", Show(s));
    EXPECT_EQ("65:' 42'", Show(d));

    // Not convertible: the value that would have been read comes back.
    YX_VAL s2(48), d2;
    Make(TextA("1"), d2);
    EXPECT_EQ(&d2, YxValConvert(&s2, &d2, YX_VALCONV_REVERSE, &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST(ValConvert, TestOnlyAnswersWithoutWriting)
{
    YX_VAL s, d(7);
    Make(TextA("42"), s);
    d.data.u32 = 9;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(&d, YxValConvert(&s, &d, YX_VALCONV_TEST, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(9u, d.data.u32);

    YX_VAL n(8), t(3);
    n.data.i64 = 300;
    EXPECT_EQ(&n, YxValConvert(&n, &t, YX_VALCONV_TEST | YX_VALCONV_NONARROW, &hr));

    YX_VAL e, k(66);
    EXPECT_EQ(&e, YxValConvert(&e, &k, YX_VALCONV_TEST, &hr));
    EXPECT_EQ(0u, e.kind);
}

TEST(ValConvert, ConvertedValueCarriesTheSourceFlagsAndSensitiveTextIsWiped)
{
    YX_VAL s(7), d(65);
    s.data.u32 = 1234;
    s.flags = YX_VAL_F_SECURE | YX_VAL_F_INDETM;
    HRESULT hr = E_FAIL;
    ASSERT_EQ(&d, YxValConvert(&s, &d, 0, &hr));
    EXPECT_EQ("65:'1234'", Show(d));
    EXPECT_EQ(YX_VAL_F_SECURE | YX_VAL_F_INDETM, d.flags);
    EXPECT_EQ(YX_WIPE_ON_FREE, YxBsobIsWipeOnFree(d.data.p));
}

TEST(ValConvert, NullValuesGiveNull)
{
    YX_VAL v;
    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, YxValConvert(nullptr, &v, 0, &hr));
    EXPECT_EQ(E_INVALIDARG, hr);
    EXPECT_EQ(nullptr, YxValConvert(&v, nullptr, 0, nullptr));
}

TEST(ValConvert, ConvertToIsSkippedAfterAFailure)
{
    YX_VAL s(7), d(65);
    s.data.u32 = 3;
    YxValRef ref(&s), out(&s);
    HRESULT hr = E_FAIL;
    ref.ConvertTo(out, &hr, &d, 0);
    EXPECT_EQ(nullptr, out.Get());
    EXPECT_EQ(nullptr, d.data.p);
    hr = S_OK;
    ref.ConvertTo(out, &hr, &d, 0);
    EXPECT_EQ(&d, out.Get());
    EXPECT_EQ("65:'3'", Show(d));
}

}  // namespace
