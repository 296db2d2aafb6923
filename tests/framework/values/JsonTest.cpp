/*
 * Checks YxJson from loading a text, through reading scalars and stepping over members, to half a
 * million damaged documents. LoadText hands a text to a holder, GetVal or GetMember takes results
 * out of it, and Show turns a value into a short text such as 8:5 that a table row can state.
 * Calls pass a running HRESULT: one that comes in failed makes GetVal and GetMember do nothing, so
 * calls can be chained and checked once. The damage test joins the parts: Mutator edits a fixture,
 * LoadText accepts or refuses it, and WalkAll visits what was accepted.
 */
#include "YxGenI/Json.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Passes the size explicitly, so a NUL inside the text reaches the parser as data instead of
// ending the text.
HRESULT LoadText(YxJson& j, const std::string& text) { return j.Load(text.data(), text.size()); }

// Results are compared as eight hexadecimal digits, so a failed check prints the code in the form
// in which HRESULTs are usually written, not as a negative decimal.
std::string Hex(HRESULT hr)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08lX", (unsigned long)hr);
    return buf;
}

std::string Utf8(const wchar_t* w, size_t len)
{
    std::string s;
    // The first call has no buffer and only returns the number of bytes needed; the second fills
    // the string. With an explicit length no terminator is counted, and a NUL inside the text is
    // converted like any other character.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w, (int)len, nullptr, 0, nullptr, nullptr);
    s.resize(n);
    ::WideCharToMultiByte(CP_UTF8, 0, w, (int)len, &s[0], n, nullptr, nullptr);
    return s;
}

// A value as "kind:content" (texts with their length, so that a lost NUL
// shows), so that a table row states its expected result in one text.
std::string Show(const YX_VAL& v)
{
    char buf[80];
    switch (v.kind)
    {
    // The flags are shown because they are the only content an empty value has here: a JSON null
    // arrives as flags=1, an untouched value does not.
    case YX_VALKIND_EMPTY: snprintf(buf, sizeof buf, "0:flags=%u", v.flags); return buf;
    case YX_VALKIND_BOOL: return std::string("1:") + (v.data.bv ? "true" : "false");
    case YX_VALKIND_I32: snprintf(buf, sizeof buf, "6:%d", v.data.i32); return buf;
    case YX_VALKIND_U32: snprintf(buf, sizeof buf, "7:%u", v.data.u32); return buf;
    case YX_VALKIND_I64: snprintf(buf, sizeof buf, "8:%lld", (long long)v.data.i64); return buf;
    case YX_VALKIND_DOUBLE: snprintf(buf, sizeof buf, "33:%g", v.data.d); return buf;
    case YX_VALKIND_STRA:
    case YX_VALKIND_STRA_REF:
    {
        // Owned and borrowed UTF-8 text share this branch, but the kind is printed in front, so
        // 41:abc/3 and 20000041:abc/3 stay different results.
        YxStrPieceA p = v.GetStrPieceA();
        snprintf(buf, sizeof buf, "%X:", v.kind);
        // The string is built from pointer and length, not up to a terminator, and a null pointer
        // is replaced because std::string must not be given one.
        return buf + std::string(p.m_p ? p.m_p : "", p.GetLength()) + "/" + std::to_string(p.GetLength());
    }
    case YX_VALKIND_STRW:
    {
        YxStrPieceW p = v.GetStrPieceW();
        return "66:" + Utf8(p.m_p, p.GetLength()) + "/" + std::to_string(p.GetLength());
    }
    default: snprintf(buf, sizeof buf, "%X:?", v.kind); return buf;
    }
}

// --- loading ----------------------------------------------------------------------

std::string Nested(size_t depth, bool closed)
{
    // A depth of 3 gives "[[[", or "[[[]]]" when closed, so the nesting limit can be tested apart
    // from the missing brackets.
    std::string s(depth, '[');
    if (closed)
        s.append(depth, ']');
    return s;
}

TEST(JsonLoad, ResultAndKind_ForEachKindOfText)
{
    struct Case
    {
        const char* name;
        std::string text;
        HRESULT hr;
        uint32_t kind;
    };
    // Only the first value counts: what follows it, as in "5 6" or "{}xyz", is ignored, while a
    // first value that is cut short is refused. Integers must fit in signed 64 bits, so
    // 9223372036854775808, one above the largest, is a syntax error and not a rounded number. 2000
    // closed levels load, and 100,000 are refused whether closed or not. The rows with a raw NUL
    // give the byte count to std::string, which would otherwise stop at the NUL.
    const Case cases[] = {
        {"integer", "5", S_OK, YX_JSONKIND_OTHER},
        {"object", "{\"a\": 1}", S_OK, YX_JSONKIND_OBJECT},
        {"array", "[1, 2]", S_OK, YX_JSONKIND_ARRAY},
        {"string at top", "\"x\"", S_OK, YX_JSONKIND_OTHER},
        {"null at top", "null", S_OK, YX_JSONKIND_OTHER},
        {"second value after the first", "5 6", S_OK, YX_JSONKIND_OTHER},
        {"garbage after an object", "{}xyz", S_OK, YX_JSONKIND_OBJECT},
        {"NUL byte after the value", std::string("{}\0{", 4), S_OK, YX_JSONKIND_OBJECT},
        {"escaped NUL in a string", "\"a\\u0000b\"", S_OK, YX_JSONKIND_OTHER},
        {"deep but within the limit", Nested(2000, true), S_OK, YX_JSONKIND_ARRAY},
        {"unterminated object", "{\"a\": 1", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"cut inside a string", "{\"a\": \"bc", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"cut keyword", "nul", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"empty text", "", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"white space only", " \r\n\t", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"100,000 nested arrays", Nested(100000, false), MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"100,000 nested arrays, closed", Nested(100000, true), MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"integer beyond 64 bits", "18446744073709551616", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"integer beyond signed 64 bits", "9223372036854775808", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"integer member beyond 64 bits", "{\"n\": -99999999999999999999}", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"real beyond double", "1e999", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"raw NUL inside a string", std::string("\"a\0b\"", 5), MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"invalid UTF-8", "\"\xFF\"", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"NUL in a key", "{\"a\\u0000b\": 1}", MK_E_SYNTAX, YX_JSONKIND_NONE},
        {"lone closing bracket", "]", MK_E_SYNTAX, YX_JSONKIND_NONE},
    };
    for (const Case& c : cases)
    {
        YxJson j;
        EXPECT_EQ(Hex(c.hr), Hex(LoadText(j, c.text))) << c.name;
        // The kind is checked after failures as well, since a refused text must leave the holder
        // with no value.
        EXPECT_EQ(c.kind, j.GetKind()) << c.name;
    }
}

// A null pointer is a caller's mistake and gets its own code, while an empty but valid text in the
// table above is a syntax error.
TEST(JsonLoad, NullText_IsInvalidArgNotSyntax)
{
    YxJson j;
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(j.Load(nullptr, 0)));
    EXPECT_EQ(YX_JSONKIND_NONE, j.GetKind());
}

TEST(JsonLoad, FailedLoad_DropsTheValueHeldBefore)
{
    YxJson j;
    ASSERT_EQ(S_OK, LoadText(j, "{\"a\": 1}"));
    // The second text is refused, and the object from the first load must not remain readable
    // behind the error.
    EXPECT_EQ(MK_E_SYNTAX, LoadText(j, "{"));
    EXPECT_EQ(YX_JSONKIND_NONE, j.GetKind());
    HRESULT hr = S_OK;
    YX_VAL v;
    EXPECT_EQ(Hex(YX_E_INVALID_STATE), Hex(j.GetVal(hr, &v)));
}

TEST(JsonLoad, TrailingSecondValue_HoldsTheFirst)
{
    YxJson j;
    ASSERT_EQ(S_OK, LoadText(j, "5 6"));
    HRESULT hr = S_OK;
    YX_VAL v;
    ASSERT_EQ(S_OK, j.GetVal(hr, &v));
    // The load succeeds although " 6" is left over, and the value read back is the 5.
    EXPECT_EQ("8:5", Show(v));
}

// --- scalars ----------------------------------------------------------------------

TEST(JsonGetVal, EachScalar_IntoItsOwnKindAndConverted)
{
    struct Case
    {
        std::string text;
        uint32_t dstKind;  // 0: the scalar's own kind
        HRESULT hr;
        std::string shown;
    };
    const Case cases[] = {
        {"5", 0, S_OK, "8:5"},
        {"-9223372036854775808", 0, S_OK, "8:-9223372036854775808"},
        {"9223372036854775807", 0, S_OK, "8:9223372036854775807"},
        {"5", YX_VALKIND_I32, S_OK, "6:5"},
        {"5", YX_VALKIND_STRW, S_OK, "66:5/1"},
        {"2.5", 0, S_OK, "33:2.5"},
        {"-1e300", 0, S_OK, "33:-1e+300"},
        {"2.5", YX_VALKIND_STRW, S_OK, "66:2.5/3"},
        {"true", 0, S_OK, "1:true"},
        {"false", 0, S_OK, "1:false"},
        {"true", YX_VALKIND_I32, S_OK, "6:1"},
        {"\"abc\"", 0, S_OK, "20000041:abc/3"},
        {"\"\"", 0, S_OK, "20000041:/0"},
        {"\"abc\"", YX_VALKIND_STRA, S_OK, "41:abc/3"},
        {"\"\\u0439\\u20AC\"", YX_VALKIND_STRW, S_OK, "66:\xD0\xB9\xE2\x82\xAC/2"},
        {"\"12\"", YX_VALKIND_I32, S_OK, "6:12"},
        {"null", 0, S_OK, "0:flags=1"},
        {"null", YX_VALKIND_I32, S_OK, "0:flags=1"},
        {"null", YX_VALKIND_STRW, S_OK, "0:flags=1"},
    };
    for (const Case& c : cases)
    {
        YxJson j;
        ASSERT_EQ(S_OK, LoadText(j, c.text)) << c.text;
        // The kind the destination has before the call is the request: an empty one accepts the
        // scalar's own kind, another one asks for a conversion.
        YX_VAL v(c.dstKind);
        HRESULT hr = S_OK;
        EXPECT_EQ(Hex(c.hr), Hex(j.GetVal(hr, &v))) << c.text << " into " << c.dstKind;
        // The result is returned and also left in hr, and both must agree, or chained calls would
        // go on after a failure.
        EXPECT_EQ(Hex(c.hr), Hex(hr)) << c.text;
        EXPECT_EQ(c.shown, Show(v)) << c.text << " into " << c.dstKind;
    }
}

TEST(JsonGetVal, ObjectsAndArrays_AreNotScalars)
{
    for (const char* text : {"{}", "[]", "{\"a\": 1}", "[1]"})
    {
        YxJson j;
        ASSERT_EQ(S_OK, LoadText(j, text));
        YX_VAL v;
        HRESULT hr = S_OK;
        // The refusal also leaves the destination empty, so an object or array cannot be mistaken
        // for a null, which would carry flags=1.
        EXPECT_EQ(Hex(YX_E_JSON_NOT_SCALAR), Hex(j.GetVal(hr, &v))) << text;
        EXPECT_EQ(YX_VALKIND_EMPTY, v.kind) << text;
    }
}

TEST(JsonGetVal, ScalarWithoutAConversionToTheKind_Fails)
{
    struct Case
    {
        const char* text;
        uint32_t dstKind;
    };
    // The conversions are not symmetric: a real goes into text but not into an integer, and the
    // integer 5 does not go into a double.
    const Case cases[] = {{"2.5", YX_VALKIND_I32},
                          {"2.5", YX_VALKIND_BOOL},
                          {"5", YX_VALKIND_DOUBLE},
                          {"\"x\"", YX_VALKIND_DISP},
                          {"true", YX_VALKIND_DISP}};
    for (const Case& c : cases)
    {
        YxJson j;
        ASSERT_EQ(S_OK, LoadText(j, c.text));
        YX_VAL v(c.dstKind);
        HRESULT hr = S_OK;
        // No silent success with the destination left at zero.
        EXPECT_EQ(Hex(E_NOTIMPL), Hex(j.GetVal(hr, &v))) << c.text << " into " << c.dstKind;
        // The destination still has the kind the caller asked for, so the failed call did not
        // half-convert it.
        EXPECT_EQ(c.dstKind, v.kind);
    }
}

TEST(JsonGetVal, NullIntoAFilledValue_EmptiesIt)
{
    YxJson j;
    ASSERT_EQ(S_OK, LoadText(j, "null"));
    YX_VAL v;
    YxStrW text(L"old");
    // The value owns a text before the call, so this checks that reading a null clears old content
    // as well as setting the kind.
    ASSERT_EQ(S_OK, v.SetStrW(text));
    HRESULT hr = S_OK;
    ASSERT_EQ(S_OK, j.GetVal(hr, &v));
    EXPECT_EQ("0:flags=1", Show(v));
    // The data pointer must be cleared too: a leftover pointer to the old text would dangle behind
    // an empty kind.
    EXPECT_EQ(nullptr, v.data.p);
}

TEST(JsonGetVal, StringWithNul_KeepsItsLength)
{
    YxJson j;
    ASSERT_EQ(S_OK, LoadText(j, "\"a\\u0000b\""));
    YX_VAL piece;
    HRESULT hr = S_OK;
    ASSERT_EQ(S_OK, j.GetVal(hr, &piece));
    // With no kind requested the string comes back as a borrowed piece; the owned forms further
    // down must keep the same three characters.
    ASSERT_EQ(YX_VALKIND_STRA_REF, piece.kind);
    YxStrPieceA p = piece.GetStrPieceA();
    ASSERT_EQ(3u, p.GetLength());
    // The expected text is built with the count 3, because the literal would otherwise be cut at
    // its NUL and the check would compare only "a".
    EXPECT_EQ(std::string("a\0b", 3), std::string(p.m_p, 3));
    EXPECT_EQ(0, p.m_p[3]) << "the piece is zero-terminated";
    // The length word holds a flag beside the length, which is why the length itself is read with
    // GetLength and not from the word.
    EXPECT_TRUE(piece.data.piece.len & YX_STRPIECE_ZT);

    YX_VAL wide(YX_VALKIND_STRW);
    ASSERT_EQ(S_OK, j.GetVal(hr, &wide));
    YxStrPieceW w = wide.GetStrPieceW();
    ASSERT_EQ(3u, w.GetLength());
    // The conversion to UTF-16 has to go by length: one that ran to the first NUL would give 1
    // instead of 3.
    EXPECT_EQ(std::wstring(L"a\0b", 3), std::wstring(w.m_p, 3));

    YX_VAL owned(YX_VALKIND_STRA);
    ASSERT_EQ(S_OK, j.GetVal(hr, &owned));
    EXPECT_EQ(3u, owned.GetStrPieceA().GetLength());
}

TEST(JsonGetVal, FailedChain_LeavesTheDestinationAlone)
{
    YxJson j;
    ASSERT_EQ(S_OK, LoadText(j, "5"));
    YX_VAL v(YX_VALKIND_U32);
    v.data.u32 = 77;
    // The running result is already a failure, so GetVal hands it back and the 77 in the
    // destination survives, although the document holds a readable 5.
    HRESULT hr = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, j.GetVal(hr, &v));
    EXPECT_EQ("7:77", Show(v));
}

TEST(JsonGetVal, BorrowedString_StaysValidWhileAMemberHolderKeepsTheDocument)
{
    // Both are declared outside the block so that they outlive the root. The value only borrows
    // its bytes from the document, and the member holder is what keeps the document alive.
    YX_VAL v;
    YxJson member;
    {
        YxJson root;
        ASSERT_EQ(S_OK, LoadText(root, "{\"name\": \"component library\", \"pad\": [1, 2, 3]}"));
        HRESULT hr = S_OK;
        root.GetMember("name", hr, member);
        ASSERT_EQ(S_OK, hr);
        ASSERT_EQ(S_OK, member.GetVal(hr, &v));
    }
    // The root holder is gone; fresh documents reuse the heap it left, so a
    // holder without a reference of its own would show other bytes here.
    for (int i = 0; i < 50; ++i)
    {
        YxJson other;
        ASSERT_EQ(S_OK, LoadText(other, "{\"name\": \"XXXXXXXXXXXXXXXXX\", \"pad\": [4, 5, 6]}"));
    }
    // Reads through the borrowed pointer after the churn: still the 17 characters of the first
    // document.
    EXPECT_EQ("20000041:component library/17", Show(v));
}

// --- members ----------------------------------------------------------------------

TEST(JsonMembers, Walk_GivesMembersInDocumentOrderThenStaysAtTheEnd)
{
    YxJson j;
    ASSERT_EQ(S_OK, LoadText(j, "{\"zeta\": 1, \"alpha\": \"two\", \"mid\": null}"));
    // A new iterator stands before the first member, so it has no key until NextMember has
    // succeeded once.
    YxJson::MemberIter it;
    EXPECT_EQ(nullptr, it.GetKey());
    std::vector<std::string> seen;
    for (int step = 0; step < 3; ++step)
    {
        ASSERT_EQ(S_OK, j.NextMember(it)) << step;
        // A fresh holder for each step; the value taken from the iterator is a document node of
        // its own and is read with the same GetVal as a root.
        YxJson value;
        HRESULT hr = S_OK;
        ASSERT_EQ(S_OK, it.GetValue(hr, value));
        YX_VAL v;
        ASSERT_EQ(S_OK, value.GetVal(hr, &v));
        seen.push_back(std::string(it.GetKey()) + "=" + Show(v));
    }
    // The names are neither sorted nor grouped: zeta comes before alpha because the text has it
    // first.
    EXPECT_EQ((std::vector<std::string>{"zeta=8:1", "alpha=20000041:two/3", "mid=0:flags=1"}), seen);
    EXPECT_EQ(S_FALSE, j.NextMember(it));
    EXPECT_EQ(nullptr, it.GetKey());
    // A walk past its end must not start over (a reader looping until S_FALSE
    // would never stop).
    EXPECT_EQ(S_FALSE, j.NextMember(it));
    EXPECT_EQ(S_FALSE, j.NextMember(it));
    YxJson value;
    HRESULT hr = S_OK;
    // At the end there is no current member, so asking for its value is a state error and not an
    // empty success.
    EXPECT_EQ(Hex(YX_E_INVALID_STATE), Hex(it.GetValue(hr, value)));
}

TEST(JsonMembers, TwoMembers_TwoStepsThenEnd)
{
    YxJson j;
    ASSERT_EQ(S_OK, LoadText(j, "{\"a\": 1, \"b\": 2}"));
    YxJson::MemberIter it;
    EXPECT_EQ(S_OK, j.NextMember(it));
    EXPECT_EQ(S_OK, j.NextMember(it));
    EXPECT_EQ(S_FALSE, j.NextMember(it));
}

TEST(JsonMembers, WalkOfWhatHasNoMembers)
{
    struct Case
    {
        const char* text;  // null: nothing loaded
        HRESULT first;
    };
    // A loaded value without members ends the walk at once with S_FALSE, even an array with
    // elements; only a holder with nothing loaded is an error. A loop that runs while the result
    // is S_OK handles both, but must look at the code to tell them apart.
    const Case cases[] = {
        {"{}", S_FALSE},
        {"[1, 2]", S_FALSE},
        {"\"s\"", S_FALSE},
        {nullptr, YX_E_INVALID_STATE},
    };
    for (const Case& c : cases)
    {
        YxJson j;
        if (c.text)
        {
            ASSERT_EQ(S_OK, LoadText(j, c.text));
        }
        YxJson::MemberIter it;
        EXPECT_EQ(Hex(c.first), Hex(j.NextMember(it))) << (c.text ? c.text : "(none)");
        // Neither outcome moves the iterator onto a member, so the key stays null in each row.
        EXPECT_EQ(nullptr, it.GetKey());
    }
}

TEST(JsonMembers, GetMember_Results)
{
    struct Case
    {
        const char* text;  // null: nothing loaded
        const char* key;
        HRESULT hr;
        uint32_t outKind;
    };
    // Names are compared exactly: "A" does not find "a", and the empty name finds only a member
    // that is really called "". A null key and a value that is no object both count as not found,
    // while an empty holder is a state error.
    const Case cases[] = {
        {"{\"a\": {\"b\": 1}}", "a", S_OK, YX_JSONKIND_OBJECT},
        {"{\"a\": [1]}", "a", S_OK, YX_JSONKIND_ARRAY},
        {"{\"a\": 1}", "A", YX_E_NOT_FOUND, YX_JSONKIND_NONE},
        {"{\"a\": 1}", "", YX_E_NOT_FOUND, YX_JSONKIND_NONE},
        {"{\"\": 1}", "", S_OK, YX_JSONKIND_OTHER},
        {"{\"a\": 1}", nullptr, YX_E_NOT_FOUND, YX_JSONKIND_NONE},
        {"[\"a\"]", "a", YX_E_NOT_FOUND, YX_JSONKIND_NONE},
        {"5", "a", YX_E_NOT_FOUND, YX_JSONKIND_NONE},
        {nullptr, "a", YX_E_INVALID_STATE, YX_JSONKIND_NONE},
    };
    for (const Case& c : cases)
    {
        YxJson j;
        if (c.text)
        {
            ASSERT_EQ(S_OK, LoadText(j, c.text));
        }
        // The output held something before: a failure must not leave it
        // looking like the member.
        YxJson out;
        ASSERT_EQ(S_OK, LoadText(out, "\"stale\""));
        HRESULT hr = S_OK;
        // One row has a null key; gtest prints a null character pointer in a message as (null), so
        // streaming it is harmless.
        EXPECT_EQ(Hex(c.hr), Hex(j.GetMember(c.key, hr, out))) << (c.text ? c.text : "(none)") << " / " << c.key;
        EXPECT_EQ(Hex(c.hr), Hex(hr));
        EXPECT_EQ(c.outKind, out.GetKind()) << (c.text ? c.text : "(none)");
    }
}

// The counterpart of the stale output above: a lookup that runs and fails clears the output, but
// one skipped because of an earlier failure does not touch it.
TEST(JsonMembers, GetMember_FailedChain_DoesNothing)
{
    YxJson j, out;
    ASSERT_EQ(S_OK, LoadText(j, "{\"a\": 1}"));
    ASSERT_EQ(S_OK, LoadText(out, "[]"));
    // The member exists, so the only reason for the call to fail is the error already in hr.
    HRESULT hr = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, j.GetMember("a", hr, out));
    EXPECT_EQ(YX_JSONKIND_ARRAY, out.GetKind());
}

TEST(JsonMembers, GetMemberIntoTheSameHolder_KeepsTheMemberAlive)
{
    // Dropping the object before referencing its member would free the member.
    YxJson j;
    ASSERT_EQ(S_OK, LoadText(j, "{\"outer\": {\"inner\": \"deep text\"}}"));
    HRESULT hr = S_OK;
    // The holder is source and output at once. The second call runs only if the first succeeded,
    // so the single check of hr below covers both.
    j.GetMember("outer", hr, j);
    j.GetMember("inner", hr, j);
    ASSERT_EQ(S_OK, hr);
    // Fresh documents reuse freed memory, so a member that had been released with its parent would
    // show other bytes afterwards.
    for (int i = 0; i < 50; ++i)
    {
        YxJson other;
        ASSERT_EQ(S_OK, LoadText(other, "{\"outer\": {\"inner\": \"XXXXXXXXX\"}}"));
    }
    YX_VAL v;
    ASSERT_EQ(S_OK, j.GetVal(hr, &v));
    EXPECT_EQ("20000041:deep text/9", Show(v));
}

TEST(JsonMembers, SharedMember_OutlivesTheWalkedDocument)
{
    // Receives the inner object inside the block; root, modules and iterator are all gone when it
    // is read.
    YxJson kept;
    {
        YxJson root;
        // The backslash is escaped twice: four in the source are two in the JSON text and one in
        // the key.
        ASSERT_EQ(S_OK, LoadText(root, "{\"Version\": 1, \"Modules\": {\"Ext\\\\Clip.dll\": {\"k\": \"ClipView\"}}}"));
        HRESULT hr = S_OK;
        YxJson modules;
        root.GetMember("Modules", hr, modules);
        YxJson::MemberIter it;
        ASSERT_EQ(S_OK, modules.NextMember(it));
        EXPECT_STREQ("Ext\\Clip.dll", it.GetKey());
        it.GetValue(hr, kept);
        ASSERT_EQ(S_OK, hr);
    }
    HRESULT hr = S_OK;
    YxJson name;
    // A lookup inside the surviving object shows that its whole subtree is alive, not just the
    // node itself.
    kept.GetMember("k", hr, name);
    YX_VAL v(YX_VALKIND_STRW);
    ASSERT_EQ(S_OK, name.GetVal(hr, &v));
    EXPECT_EQ("66:ClipView/8", Show(v));
}

// --- damaged documents ---------------------------------------------------------------

// Valid documents of the kinds the program reads: the component list and one
// with every scalar, nesting and escapes.
const char* const kFixtures[] = {
    "{\"Version\": 1, \"Modules\": {\n"
    "  \"Ext\\\\Clip.dll\": {\"{4B2D0C1E-7A3F-4E51-9C0D-1F2E3D4C5B6A}\": \"ClipView\",\n"
    "                      \"8D1E2F3A4B5C6D7E8F9A0B1C2D3E4F5A\": \"ClipList\"},\n"
    "  \"Ext\\\\Spell.dll\": {\"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\": \"Speller\"}\n"
    "}}",
    "{\"s\": \"tab\\tquote\\\" \\u0439\\u20AC \\ud83d\\ude00 nul\\u0000end\", \"i\": -9223372036854775808,\n"
    " \"u\": 18446744073709551615e0, \"r\": 1.5e-300, \"t\": true, \"f\": false, \"n\": null,\n"
    " \"a\": [1, [2, [3, {\"deep\": {\"deeper\": [\"x\"]}}]]], \"o\": {\"\": {\"k\": {}}}, \"e\": []}",
    "[{\"a\": 1}, \"b\", 2.0, null]",
};

// Bytes that change the structure when they land in a document.
const char kSignificant[] = "{}[]\":,\\-+.0123456789eEtrufalsn \x00\xFF\xC3\x80\x7F\x01";

// Makes damaged copies of a document from a seeded generator. Each call of Mutate continues the
// same number sequence, so the document of a given round depends on all rounds before it; adding
// or dropping a draw changes every later document.
class Mutator
{
public:
    // The state must not be zero: shifting and xoring zero gives zero forever, so a seed of 0
    // becomes 1.
    explicit Mutator(uint32_t seed) : m_state(seed ? seed : 1) {}

    uint32_t Next()
    {
        // xorshift32: the same runs on every machine.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // Gives 0 to n-1. For n = 0 it gives 0 without drawing a number, which avoids a division by
    // zero.
    size_t Below(size_t n) { return n ? Next() % n : 0; }

    // Works on a copy and applies one to four edits in sequence, each on the result of the one
    // before; a document can also come out unchanged.
    std::string Mutate(const std::string& in)
    {
        std::string s = in;
        size_t edits = 1 + Below(4);
        for (size_t e = 0; e < edits; ++e)
        {
            // The position may equal the size: insert, erase and substr accept that, and it lets
            // text be added at the very end. The edits that index a byte check for it first.
            size_t pos = Below(s.size() + 1);
            switch (Below(6))
            {
            case 0:  // flip a bit
                if (pos < s.size())
                    s[pos] = (char)(s[pos] ^ (1u << Below(8)));
                break;
            case 1:  // a significant byte in place of another
                if (pos < s.size())
                    s[pos] = kSignificant[Below(sizeof kSignificant - 1)];
                break;
            case 2:  // insert one
                // One less than sizeof leaves out the literal's own terminator. The NUL among the
                // bytes is kept, which strlen would not do.
                s.insert(pos, 1, kSignificant[Below(sizeof kSignificant - 1)]);
                break;
            case 3:  // delete a run
                // Removes one to eight bytes, or fewer when the end of the text is nearer.
                s.erase(pos, Below(8) + 1);
                break;
            case 4:  // repeat a run (nesting grows)
            {
                // The run is 1 to 16 bytes and is inserted up to 39 times: 16 opening brackets
                // repeated 39 times add 624 levels. At the end of the text the run is empty and
                // nothing changes.
                std::string run = s.substr(pos, Below(16) + 1);
                for (size_t k = Below(40); k > 0; --k)
                    s.insert(pos, run);
                break;
            }
            default:  // cut the document
                s.resize(pos);
                break;
            }
        }
        return s;
    }

private:
    uint32_t m_state;
};

// Walks every object member and reads every scalar three ways; returns the
// number of values visited.
size_t WalkAll(YxJson& root)
{
    size_t visited = 0;
    // An explicit stack: a document may nest 2048 levels deep.
    std::vector<std::unique_ptr<YxJson>> todo;
    // An object's members are pushed, everything else is read as a scalar.
    auto visit = [&](YxJson& node) {
        // Each node counts once, before its kind is known, so even a lone scalar makes the result
        // 1.
        ++visited;
        uint32_t kind = node.GetKind();
        if (kind == YX_JSONKIND_OBJECT)
        {
            YxJson::MemberIter it;
            size_t members = 0;
            while (node.NextMember(it) == S_OK)
            {
                EXPECT_NE(nullptr, it.GetKey());
                // The stack holds pointers, so growing it moves no holder.
                auto child = std::make_unique<YxJson>();
                HRESULT h = S_OK;
                EXPECT_EQ(S_OK, it.GetValue(h, *child));
                todo.push_back(std::move(child));
                // Stops a walk that never ends. ASSERT_LT returns without a value, which works
                // here because the lambda returns nothing; directly in WalkAll, which returns a
                // count, it would not compile.
                ASSERT_LT(++members, 1000000u);
            }
            return;
        }
        // The scalar's own kind, UTF-16 text and a 32-bit integer: the first can give a borrowed
        // piece, the other two ask for conversions.
        for (uint32_t dstKind : {YX_VALKIND_EMPTY, YX_VALKIND_STRW, YX_VALKIND_I32})
        {
            YX_VAL v(dstKind);
            HRESULT h = S_OK;
            // The returned code is not checked for scalars, since a refusal is a proper answer:
            // 2.5, for instance, has no conversion to an integer.
            node.GetVal(h, &v);
            // Arrays are not entered, so what they contain is not visited; all three reads must
            // refuse them.
            if (kind == YX_JSONKIND_ARRAY)
            {
                EXPECT_EQ(Hex(YX_E_JSON_NOT_SCALAR), Hex(h));
            }
            // A borrowed piece promises a zero right after its length, so reading that byte
            // belongs to the check.
            if (v.kind == YX_VALKIND_STRA_REF)
            {
                YxStrPieceA p = v.GetStrPieceA();
                EXPECT_EQ(0, p.m_p[p.GetLength()]) << "piece not terminated at its length";
            }
        }
    };
    visit(root);
    while (!todo.empty())
    {
        // The node is moved out before visit runs, because visit pushes onto the same vector and
        // could reallocate it. Taking from the back makes the walk go deep first, with an object's
        // last member ahead of its others.
        std::unique_ptr<YxJson> node = std::move(todo.back());
        todo.pop_back();
        visit(*node);
    }
    return visited;
}

TEST(JsonDamaged, MutatedDocuments_FailAsSyntaxOrWalkWhole)
{
    // Seeded: a failure shows the same document on every run.
    Mutator m(0x4A534F4Eu);
    size_t loaded = 0, refused = 0;
    for (int round = 0; round < 500000; ++round)
    {
        // The fixtures take turns: with three of them, round 4 damages the second one.
        const std::string fixture = kFixtures[round % (sizeof kFixtures / sizeof kFixtures[0])];
        const std::string text = m.Mutate(fixture);
        YxJson j;
        HRESULT hr = LoadText(j, text);
        if (hr == S_OK)
        {
            ++loaded;
            EXPECT_NE(YX_JSONKIND_NONE, j.GetKind());
            // A document that loads has to be readable throughout; loading alone does not show
            // that its nodes are intact.
            EXPECT_GT(WalkAll(j), 0u);
        }
        else
        {
            ++refused;
            // Damage may only be reported as a syntax error. Another code, or a kind left behind
            // in the holder, fails the round.
            ASSERT_EQ(Hex(MK_E_SYNTAX), Hex(hr)) << "round " << round;
            EXPECT_EQ(YX_JSONKIND_NONE, j.GetKind());
        }
        // EXPECT failures, also those inside WalkAll, do not stop the loop, so it is left here at
        // the first bad round instead of repeating the report many thousands of times.
        if (HasFailure())
        {
            ADD_FAILURE() << "round " << round << ", document of " << text.size() << " bytes";
            return;
        }
    }
    // Both outcomes must occur, or the mutations test nothing.
    EXPECT_GT(loaded, 1000u);
    EXPECT_GT(refused, 1000u);
}

}  // namespace
