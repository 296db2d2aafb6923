// HTML entities, backslash escapes and URL percent-encoding, both ways, with
// their results and error codes.
#include "YxGenI/Escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const YxStrA& s) { return std::string(YxStrOrEmptyA(s.GetStr()), s.GetLength()); }
std::wstring Text(const YxStrW& s) { return std::wstring(YxStrOrEmptyW(s.GetStr()), s.GetLength()); }

YxStrA Make(const std::string& text)
{
    YxStrA s;
    if (!text.empty())
    {
        EXPECT_EQ(S_OK, s.Assign(text.data(), (UINT)text.size()));
    }
    return s;
}

YxStrW MakeW(const std::wstring& text)
{
    YxStrW s;
    if (!text.empty())
    {
        EXPECT_EQ(S_OK, s.AssignPart(text.data(), (UINT)text.size()));
    }
    return s;
}

TEST(EscapeHtmlEntities, CodesFlaggedCharactersBothWays)
{
    struct Row
    {
        UINT flags;
        int direction;
        std::string in, out;
        HRESULT hr;
    } rows[] = {
        {YX_ENT_ALL, YX_ESC_ENCODE, "a<b & c", "a&lt;b&nbsp;&amp;&nbsp;c", S_OK},
        {YX_ENT_ALL, YX_ESC_DECODE, "a&lt;b&nbsp;&amp;&nbsp;c", "a<b & c", S_OK},
        {YX_ENT_ALL, YX_ESC_ENCODE, "\"'<>", "&quot;&#039;&lt;&gt;", S_FALSE},  // nbsp row last: nothing
        {YX_ENT_ALL, YX_ESC_DECODE, "&quot;&#039;&lt;&gt;", "\"'<>", S_FALSE},  // amp row last: nothing
        {YX_ENT_AMP | YX_ENT_LT, YX_ESC_DECODE, "&amp;lt;", "&lt;", S_OK},      // the ampersand decodes last
        {YX_ENT_AMP | YX_ENT_LT, YX_ESC_ENCODE, "&lt;", "&amp;lt;", S_FALSE},   // the ampersand codes first
        {YX_ENT_LT, YX_ESC_ENCODE, "a & b <", "a & b &lt;", S_OK},              // only flagged rows
        {YX_ENT_AMP, YX_ESC_DECODE, "&lt;&amp;", "&lt;&", S_OK},
        {0, YX_ESC_ENCODE, "<&>", "<&>", S_FALSE},
        {YX_ENT_ALL, YX_ESC_ENCODE, "", "", S_FALSE},
    };
    for (const Row& row : rows)
    {
        YxStrA s = Make(row.in);
        EXPECT_EQ(row.hr, s.ConvertHtmlEntities(row.direction, row.flags)) << row.in;
        EXPECT_EQ(row.out, Text(s)) << row.in;
    }
}

TEST(EscapeCEscapes, EscapingCodesEachSpecialCharacter)
{
    const std::string all("\\\"\t\v\f\0\r\n", 8);
    struct Row
    {
        std::string in, out;
        HRESULT hr;
    } rows[] = {
        {"a\tb\"c", "a\\tb\\\"c", S_OK},
        {all, "\\\\\\\"\\t\\v\\f\\0\\r\\n", S_OK},
        {"\\n", "\\\\n", S_OK},  // the backslash first: escapes are not doubled
        {"plain", "plain", S_FALSE},
    };
    for (const Row& row : rows)
    {
        YxStrA s = Make(row.in);
        EXPECT_EQ(row.hr, s.ConvertCEscapes(YX_ESC_ENCODE));
        EXPECT_EQ(row.out, Text(s));
        // and back
        EXPECT_TRUE(SUCCEEDED(s.ConvertCEscapes(YX_ESC_DECODE)));
        EXPECT_EQ(row.in, Text(s));
    }
}

TEST(EscapeCEscapes, UnescapingReadsLettersAndHexCodes)
{
    struct Row
    {
        std::string in, out;
        HRESULT hr;
    } rows[] = {
        {"\\x41", "A", S_OK},
        {"\\u00e9", "\xC3\xA9", S_OK},  // a code unit becomes UTF-8
        {"\\u0416!", "\xD0\x96!", S_OK},
        {"\\x41\\n", "A\n", S_OK},              // two digits: a backslash is third
        {"\\u0041B", "AB", S_OK},               // four digits, the rest stays
        {"\\x4", "\\x4", S_FALSE},              // too short: unchanged
        {"\\x4g", "\x04", S_OK},                // the valid hex prefix counts
        {"\\xzz", std::string(1, '\0'), S_OK},  // no hex digit: 0
        {"\\ud800", "\xEF\xBF\xBD", S_OK},      // a lone surrogate half: U+FFFD
        {"\\0", std::string(1, '\0'), S_OK},
        {"\\f\\r\\t\\v", "\f\r\t\v", S_OK},
        {"\\q\\\\", "q\\", S_OK},     // other characters stand for themselves
        {"\\\\n", "\\n", S_OK},       // an inserted backslash is not read again
        {"abc\\", "abc\\", S_FALSE},  // a trailing backslash stays
        {"", "", S_FALSE},
    };
    for (const Row& row : rows)
    {
        YxStrA s = Make(row.in);
        EXPECT_EQ(row.hr, s.ConvertCEscapes(YX_ESC_DECODE)) << row.in;
        EXPECT_EQ(row.out, Text(s)) << row.in;
    }
}

TEST(EscapeUrl, EncodesByModeAndDecodes)
{
    struct Row
    {
        UINT mode;
        std::string in, out;
        HRESULT hr;
    } rows[] = {
        {YX_URL_ENCODE, "a b/c.d", "a%20b%2Fc.d", S_OK},
        {YX_URL_ENCODE, "A_z-9.~", "A_z-9.%7E", S_OK},
        {YX_URL_ENCODE, "\xC3\xA9+", "%C3%A9%2B", S_OK},
        {YX_URL_ENCODE, "keep_me", "keep_me", S_FALSE},
        {YX_URL_ENCODE_STRICT, "a_b-c.d", "%61%5F%62-%63.%64", S_OK},
        {7, "x y", "%78%20%79", S_OK},  // any other mode is the strict one
        {YX_URL_DECODE, "a%20b%2Fc.d", "a b/c.d", S_OK},
        {YX_URL_DECODE, "%c3%A9", "\xC3\xA9", S_OK},
        {YX_URL_DECODE, "a+b", "a+b", S_FALSE},
        {YX_URL_DECODE, "%4g", "\x04", S_OK},
        {YX_URL_DECODE, "%zz1",
         std::string("\0"
                     "1",
                     2),
         S_OK},
        {YX_URL_DECODE, "x%", "x%", YX_E_FILE_CORRUPT},
        {YX_URL_DECODE, "x%2", "x%2", E_INVALIDARG},
        {YX_URL_DECODE, "%41%42%", "AB%", YX_E_FILE_CORRUPT},  // decoded part kept
        {YX_URL_DECODE, "%41b%4", "Ab%4", E_INVALIDARG},
    };
    for (const Row& row : rows)
    {
        YxStrA s = Make(row.in);
        EXPECT_EQ(row.hr, s.ConvertUrlEscapes(row.mode)) << row.in;
        EXPECT_EQ(row.out, Text(s)) << row.in;
    }
}

// Wide strings: backslash escapes keep the UTF-16 code unit, URLs are coded as
// UTF-8, and a damaged code keeps what was decoded before it.
TEST(EscapeWide, CEscapesKeepTheCodeUnitUrlsCodeUtf8)
{
    enum Coding
    {
        C_ESCAPES,
        URL
    };
    struct Row
    {
        Coding coding;
        UINT mode;  // the direction of the C escapes, the URL mode
        std::wstring in, out;
        HRESULT hr;
    } rows[] = {
        {C_ESCAPES, (UINT)YX_ESC_DECODE, L"a\\u0416\\x41\\tb", L"a\u0416A\tb", S_OK},
        {C_ESCAPES, (UINT)YX_ESC_ENCODE, L"a\u0416A\tb", L"a\u0416A\\tb", S_OK},
        {C_ESCAPES, (UINT)YX_ESC_ENCODE, std::wstring(L"x\0y", 3), L"x\\0y", S_OK},
        {URL, YX_URL_ENCODE, L"\u00e9 \u0416.", L"%C3%A9%20%D0%96.", S_OK},
        {URL, YX_URL_DECODE, L"%C3%A9%20%D0%96.", L"\u00e9 \u0416.", S_OK},
        {URL, YX_URL_DECODE, L"ok%41%", L"okA%", YX_E_FILE_CORRUPT},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << "row " << (&row - rows));
        YxStrW s = MakeW(row.in);
        const HRESULT hr = row.coding == C_ESCAPES ? s.ConvertCEscapes((int)row.mode) : s.ConvertUrlEscapes(row.mode);
        EXPECT_EQ(row.hr, hr);
        EXPECT_EQ(row.out, Text(s));
    }
}

TEST(EscapeUrl, SensitiveTextStaysFlagged)
{
    YxStrA s = Make("p w");
    ASSERT_EQ(S_OK, s.SetWipeOnFree(YX_WIPE_ON_FREE));
    EXPECT_EQ(S_OK, s.ConvertUrlEscapes(YX_URL_ENCODE));
    EXPECT_EQ("p%20w", Text(s));
    EXPECT_EQ(YX_WIPE_ON_FREE, s.IsWipeOnFree());

    YxStrW w = MakeW(L"p w");
    ASSERT_EQ(S_OK, w.SetWipeOnFree(YX_WIPE_ON_FREE));
    EXPECT_EQ(S_OK, w.ConvertUrlEscapes(YX_URL_ENCODE));
    EXPECT_EQ(YX_WIPE_ON_FREE, w.IsWipeOnFree());
}

}  // namespace
