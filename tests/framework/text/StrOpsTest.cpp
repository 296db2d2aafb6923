// Comparison, search, replacement, trimming, separators, paths and the
// character primitives.
#include "YxGenI/StrOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Checks the text primitives under the heap strings, and the string methods built on them, mostly
// through tables of inputs with the expected result and HRESULT. Methods that edit in place get a
// fresh string for each table row, so one row cannot affect the next. Many methods separate S_OK,
// meaning something was done, from S_FALSE, meaning there was nothing to do, and the tables pin
// that difference. Flags are often written as plain numbers, whose effect can be read from
// neighbouring rows.
std::string Text(const YxStrA& s) { return std::string(YxStrOrEmptyA(s.GetStr()), s.GetLength()); }
std::wstring Text(const YxStrW& s) { return std::wstring(YxStrOrEmptyW(s.GetStr()), s.GetLength()); }

// Reduces a comparison result to -1, 0 or 1, because the tables fix only the order of two texts
// and not the size of the returned number.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// In flags, 1 ignores case, 2 treats both slashes as equal, 4 accepts a text that is the beginning
// of the other, and 0x40 puts the shorter text first. A length of YX_SZ means the text runs to its
// terminator.
struct CmpCaseA
{
    const char* left;
    const char* right;
    UINT flags;
    UINT leftLength, rightLength;
    int result;
};

TEST(StrCmp, NarrowFlagsTable)
{
    // Null counts as empty in these rows. Without flag 2, '/' (0x2F) sorts before '\' (0x5C),
    // giving -1. "abcdef" and "abcxyz" are equal because only 3 characters are compared. With
    // 0x40, "b" precedes "aa" by length, and only texts of equal length, such as "ab" and "ac",
    // are decided by content.
    const CmpCaseA cases[] = {
        {"abc", "ABD", 1, YX_SZ, YX_SZ, -1},
        {"ABC", "abc", 1, YX_SZ, YX_SZ, 0},
        {"abc", "abd", 0, YX_SZ, YX_SZ, -1},
        {"\xC3", "a", 1, YX_SZ, YX_SZ, -1},  // signed bytes on the no-case path
        {"\xC3", "a", 0, 1, 1, 1},           // raw memory order otherwise
        {"a/b\\c", "a\\b/c", 2, YX_SZ, YX_SZ, 0},
        {"a/b", "a\\b", 0, 3, 3, -1},
        {"abc", "", 0, 3, 0, 1},
        {"", "abc", 0, YX_SZ, YX_SZ, -1},
        {nullptr, "", 1, YX_SZ, YX_SZ, 0},
        {nullptr, "a", 0, YX_SZ, YX_SZ, -1},
        {"abcdef", "abcxyz", 0, 3, 3, 0},
        {"abc", "ab", 4, YX_SZ, YX_SZ, 0},
        {"ab", "abc", 4, YX_SZ, YX_SZ, 0},
        {"abc", "ab", 0, YX_SZ, YX_SZ, 1},
        {"b", "aa", 0x40, YX_SZ, YX_SZ, -1},
        {"aa", "b", 0x40, YX_SZ, YX_SZ, 1},
        {"ab", "ac", 0x40, YX_SZ, YX_SZ, -1},
        {"AB", "ab", 0x41, YX_SZ, YX_SZ, 0},
    };
    for (const CmpCaseA& c : cases)
        EXPECT_EQ(c.result, Sign(YxStrCmpA(c.left, c.right, c.flags, c.leftLength, c.rightLength)))
            << (c.left ? c.left : "(null)") << " vs " << c.right << " flags " << c.flags;
}

TEST(StrCmp, FlagsZeroWithUnknownLengthsIsStrcmp)
{
    const char* pairs[][2] = {{"abc", "abd"}, {"b", "a"}, {"same", "same"}, {"\xE0", "a"}};
    // The whole return value is compared, not just its sign, so this form must return exactly what
    // strcmp does. Bytes count as unsigned there, which puts 0xE0 after 'a'.
    for (auto& p : pairs)
        EXPECT_EQ(strcmp(p[0], p[1]), YxStrCmpA(p[0], p[1], 0, YX_SZ, YX_SZ));
}

struct CmpCaseW
{
    const wchar_t* left;
    const wchar_t* right;
    UINT flags;
    int result;
};

TEST(StrCmp, WideFlagsTable)
{
    // U+0100 and U+0001 show the two orders. Compared as units, 256 is greater than 1. Compared as
    // little-endian memory, the bytes 00 01 come before 01 00, so the result turns to -1.
    const CmpCaseW cases[] = {
        {L"abc", L"ab", 4, 0},
        {L"abc", L"ab", 0, 1},
        {L"b", L"aa", 0x40, -1},
        {L"\x0416", L"\x0436", 1, 0},      // Cyrillic case pair
        {L"\x0100", L"\x0001", 1, 1},      // unsigned units character by character
        {L"\x0100", L"\x0001", 0x40, -1},  // raw memory: low byte first
        {L"c:/x", L"C:\\X", 3, 0},
    };
    for (const CmpCaseW& c : cases)
        EXPECT_EQ(c.result, Sign(YxStrCmpW(c.left, c.right, c.flags, YX_SZ, YX_SZ))) << c.flags;
}

TEST(StrFind, ForwardBackwardEmptyAndMissing)
{
    // Searches return a pointer into the text, or null on a miss. An empty search text matches at
    // the start, or at the terminator (t + 6) when searching backwards.
    const char* t = "abcabc";
    EXPECT_EQ(t + 1, YxStrFindA(t, "bc"));
    EXPECT_EQ(t + 4, YxStrFindA(t, "bc", YX_STRFIND_BACKWARD));
    EXPECT_EQ(t, YxStrFindA(t, "ABC", YX_STRCMP_NOCASE));
    EXPECT_EQ(t, YxStrFindA(t, ""));
    EXPECT_EQ(t + 6, YxStrFindA(t, "", YX_STRFIND_BACKWARD));
    EXPECT_EQ(nullptr, YxStrFindA(t, "abcabcd"));
    EXPECT_EQ(nullptr, YxStrFindA(t, "cb"));
    // The only candidate starts at 1 and would end at 3, past the 2 characters allowed.
    EXPECT_EQ(nullptr, YxStrFindA(t, "bc", 0, 2)) << "search stays inside the given length";
    const wchar_t* w = L"C:\\Dir/File";
    EXPECT_EQ(w + 6, YxStrFindW(w, L"\\file", YX_STRCMP_NOCASE | YX_STRCMP_SLASH));
}

// In flags, 0x10 replaces all occurrences and not just the first, 0x20 repeats the pass until
// nothing is found, 8 works from the end and 1 ignores case.
struct ReplaceCase
{
    const char* text;
    const char* search;
    const char* replacement;
    UINT flags;
    HRESULT hr;
    const char* result;
};

TEST(StrReplace, OccurrencesTable)
{
    // With 0x30, "aaaa" becomes "aa", then "a", and the third pass finds nothing, hence S_FALSE
    // despite the changes. With 0x10 alone there is one pass, which stops at "aa". Replacing "a"
    // with "xa" repeatedly would produce a new "a" each time, so it is refused before the text is
    // touched. Backwards, only one occurrence is replaced even with 0x10 set.
    const ReplaceCase cases[] = {
        {"aaa", "a", "b", 0x10, S_OK, "bbb"},
        {"aaa", "a", "b", 0, S_OK, "baa"},
        {"xyz", "a", "b", 0x10, S_FALSE, "xyz"},
        {"a-b-c", "-", "", 0x10, S_OK, "abc"},
        {"a.b.c", ".", "::", 0x10, S_OK, "a::b::c"},
        {"aaaa", "aa", "a", 0x30, S_FALSE, "a"},  // repeated passes end with a pass that finds nothing
        {"aaaa", "aa", "a", 0x10, S_OK, "aa"},
        {"Hello HELLO", "hello", "bye", 0x11, S_OK, "bye bye"},
        {"abab", "ab", "x", 0x18, S_OK, "abx"},  // backwards: the last occurrence
        {"abc", "", "x", 0x10, S_FALSE, "abc"},
        {"ab", "a", "xa", 0x20, E_INVALIDARG, "ab"},  // would never end
    };
    for (const ReplaceCase& c : cases)
    {
        YxStrA s(c.text);
        EXPECT_EQ(c.hr, s.Replace(c.search, YX_SZ, c.replacement, YX_SZ, c.flags)) << c.text << " " << c.flags;
        EXPECT_EQ(c.result, Text(s)) << c.text << " " << c.flags;
    }
    YxStrW w(L"x\\y\\z");
    // The pass continues behind the inserted text, so each backslash is doubled once and the new
    // ones are not found again.
    EXPECT_EQ(S_OK, w.Replace(L"\\", YX_SZ, L"\\\\", YX_SZ, 0x10));
    EXPECT_EQ(L"x\\\\y\\\\z", Text(w));
}

TEST(StrReplace, RangeReplacementAndInsert)
{
    YxStrA s("hello world");
    // The range must fit the 11 characters: 6 + 6 ends at 12, and the next call starts at 12. A
    // start equal to the length is allowed, as the later append at position 3 of "bye" shows.
    EXPECT_EQ(E_INVALIDARG, s.ReplaceAt(6, 6, "x"));
    EXPECT_EQ(E_INVALIDARG, s.ReplaceAt(12, 0, "x"));
    EXPECT_EQ("hello world", Text(s));
    EXPECT_EQ(S_OK, s.ReplaceAt(0, 5, "bye"));
    EXPECT_EQ("bye world", Text(s));
    EXPECT_EQ(S_OK, s.ReplaceAt(3, 6, nullptr, 0));
    EXPECT_EQ("bye", Text(s));
    EXPECT_EQ(S_OK, s.ReplaceAt(3, 0, "!!", YX_SZ));
    EXPECT_EQ("bye!!", Text(s));
    // The source "!!" lies in the block being edited, so it has to survive the move of the tail:
    // "b" + "!!" + "!!".
    EXPECT_EQ(S_OK, s.ReplaceAt(1, 2, s.GetStr() + 3, 2)) << "text from the string itself";
    EXPECT_EQ("b!!!!", Text(s));

    // A flagged string shrinks into a new flagged block.
    YxStrW w;
    // The flag is set while the string is still empty, so the secret text goes straight into a
    // flagged block.
    ASSERT_EQ(S_OK, w.SetWipeOnFree(YX_WIPE_ON_FREE));
    ASSERT_EQ(S_OK, w.AssignPart(L"secret-text"));
    EXPECT_EQ(S_OK, w.ReplaceAt(0, 7, nullptr, 0));
    EXPECT_EQ(L"text", Text(w));
    EXPECT_EQ(YX_WIPE_ON_FREE, w.IsWipeOnFree());
}

TEST(StrTrim, WideStringTrimAndEmptyCase)
{
    YxStrW empty;
    // A null string reports S_FALSE, whereas a string of blanks further down is trimmed to length
    // 0 with S_OK.
    EXPECT_EQ(S_FALSE, empty.Trim(3, L" "));
    // Flag 1 trims the front and 2 the end. The space between x and y stays, as trimming stops at
    // the first character outside the set.
    const struct
    {
        UINT flags;
        const wchar_t* result;
    } cases[] = {{1, L"x y  "}, {2, L"  x y"}, {3, L"x y"}};
    for (auto& c : cases)
    {
        YxStrW s(L"  x y  ");
        EXPECT_EQ(S_OK, s.Trim(c.flags, L" "));
        EXPECT_EQ(c.result, Text(s)) << c.flags;
    }
    YxStrW blank(L"   ");
    EXPECT_EQ(S_OK, blank.Trim(3, L" "));
    EXPECT_EQ(0u, blank.GetLength());
}

TEST(StrSeparator, TrailingSeparatorAddAndRemove)
{
    // S_FALSE means the text already had the wanted form. The empty text is in that group even
    // when adding, so it does not become a lone separator.
    const struct
    {
        const wchar_t* text;
        bool add;
        HRESULT hr;
        const wchar_t* result;
    } cases[] = {
        {L"a", true, S_OK, L"a\\"},  {L"a\\", true, S_FALSE, L"a\\"}, {L"", true, S_FALSE, L""},
        {L"a\\", false, S_OK, L"a"}, {L"a", false, S_FALSE, L"a"},    {L"", false, S_FALSE, L""},
    };
    for (auto& c : cases)
    {
        YxStrW s(c.text);
        EXPECT_EQ(c.hr, s.SetTrailingSep(L'\\', c.add)) << c.text << c.add;
        EXPECT_EQ(c.result, Text(s));
    }
}

TEST(StrPath, AppendComponentTable)
{
    // Exactly one separator ends up at the join, whether the base, the component or both bring
    // one. With an empty base the component's leading backslash is dropped, and an empty component
    // changes nothing.
    const struct
    {
        const wchar_t* base;
        const wchar_t* component;
        const wchar_t* result;
    } cases[] = {
        {L"a", L"\\b", L"a\\b"}, {L"", L"\\b", L"b"},   {L"a\\", L"\\b", L"a\\b"},
        {L"a", L"b", L"a\\b"},   {L"a\\", L"", L"a\\"},
    };
    for (auto& c : cases)
    {
        YxStrW s(c.base);
        // Only success is required here, so the rows do not fix which success code each join
        // returns.
        EXPECT_TRUE(SUCCEEDED(s.AppendPathPart(c.component)));
        EXPECT_EQ(c.result, Text(s)) << c.base << " + " << c.component;
    }
    YxStrA slash("x");
    EXPECT_EQ(S_OK, slash.AppendPathPart("y", YX_SZ, '/'));
    EXPECT_EQ("x/y", Text(slash));
}

TEST(StrPath, RemoveLastComponent)
{
    const struct
    {
        const char* base;
        const char* result;
    } cases[] = {{"a\\b\\c\\", "a\\b\\"}, {"a\\b\\c", "a\\b\\"}, {"abc", ""}, {"", ""}};
    for (auto& c : cases)
    {
        YxStrA s(c.base);
        // YX_PATH_REMOVE_LAST is a marker passed in place of a component, and the cast selects the
        // narrow pointer type for it. Unlike a real component it shortens the string.
        EXPECT_EQ(S_OK, s.AppendPathPart(static_cast<const char*>(YX_PATH_REMOVE_LAST)));
        EXPECT_EQ(c.result, Text(s)) << c.base;
    }
}

TEST(StrPath, NarrowAppendOfWideComponent)
{
    YxStrA s("dir");
    EXPECT_EQ(S_OK, s.AppendPathW(L"\x0444\x0430\x0439\x043B"));
    EXPECT_EQ("dir\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", Text(s));
    YxStrA t("a/b/c");
    EXPECT_EQ(S_OK, t.AppendPathW(static_cast<const wchar_t*>(YX_PATH_REMOVE_LAST), 0, '/'));
    EXPECT_EQ("", Text(t)) << "the wide removal always cuts at the backslash";
}

TEST(StrPath, NormaliseTable)
{
    // "." parts and empty parts vanish, ".." cancels the part before it, a leading backslash is
    // dropped and forward slashes become backslashes. In "a\b\..\..\c" the two parents cancel b
    // and then a, leaving "c".
    const struct
    {
        const wchar_t* path;
        const wchar_t* result;
    } cases[] = {
        {L"a\\.\\b\\..\\c", L"a\\c"},
        {L"\\a/./b", L"a\\b"},
        {L"a\\b\\..\\..\\c", L"c"},
        {L"a\\\\.\\b.txt", L"a\\b.txt"},
    };
    for (auto& c : cases)
    {
        YxStrW out;
        // Starting from E_FAIL proves that the call itself writes S_OK.
        HRESULT hr = E_FAIL;
        const wchar_t* r = YxPathNormalizeW(c.path, out, &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_STREQ(c.result, r) << c.path;
    }
}

TEST(StrPath, NormaliseLeavesPlainPathAndStopsAtLeadingParent)
{
    YxStrW out(L"untouched");
    const wchar_t* plain = L"a\\b\\c";
    // A path with nothing to change is returned as the input pointer and out is not written.
    // Callers must therefore use the returned pointer, not out, and keep the input alive as long
    // as they use it.
    EXPECT_EQ(plain, YxPathNormalizeW(plain, out, nullptr));
    EXPECT_EQ(L"untouched", Text(out));

    YxStrW out2;
    const wchar_t* up = L"..\\x";
    EXPECT_EQ(up, YxPathNormalizeW(up, out2, nullptr));
    EXPECT_EQ(0u, out2.GetLength());

    const wchar_t* mid = L"a\\..\\..\\x";
    YxStrW out3;
    // The first ".." cancels "a", but the second, at index 5, has nothing left to cancel. The
    // result points there, into the input, and reads "..\x".
    EXPECT_EQ(mid + 5, YxPathNormalizeW(mid, out3, nullptr)) << "the rest from the unmatched ..";
}

TEST(StrChars, CaseMapping)
{
    // Case codes are 0 for lower, 1 for upper and -1 for characters without case. The change
    // functions take the same 0 and 1 as their target.
    EXPECT_EQ(0, YxCharGetCaseW(L'a'));
    EXPECT_EQ(1, YxCharGetCaseW(L'A'));
    EXPECT_EQ(-1, YxCharGetCaseW(L'1'));
    EXPECT_EQ(0, YxCharGetCaseW(L'\x044F'));
    EXPECT_EQ(L'\x042F', YxCharChangeCaseW(L'\x044F', 1));
    EXPECT_EQ(L'q', YxCharChangeCaseW(L'Q', 0));
    EXPECT_EQ('Q', YxCharChangeCaseA('q', 1));

    wchar_t buf[] = L"MiXeD";
    EXPECT_EQ(buf, YxStrChangeCaseW(buf, YX_SZ, 0));
    EXPECT_STREQ(L"mixed", buf);
    // With an explicit count the return value is the end of the changed range, here buf + 2. With
    // YX_SZ it is the start of the buffer, so the two forms cannot be used alike for walking on.
    EXPECT_EQ(buf + 2, YxStrChangeCaseW(buf, 2, 1));
    EXPECT_STREQ(L"MIxed", buf);
    EXPECT_EQ(buf, YxStrChangeCaseW(buf, 0, 1));
    char nbuf[] = "abc";
    EXPECT_EQ(nbuf + 3, YxStrChangeCaseA(nbuf, 3, 1));
    EXPECT_STREQ("ABC", nbuf);
}

TEST(StrChars, DigitsLettersAndHex)
{
    EXPECT_TRUE(YxCharIsDigitA('7'));
    EXPECT_FALSE(YxCharIsDigitW(L'a'));
    // The second argument is a mask of accepted cases: 1 admits upper-case letters, 2 lower-case
    // ones.
    EXPECT_TRUE(YxCharIsAsciiLetterA('Q', 1));
    EXPECT_FALSE(YxCharIsAsciiLetterA('q', 1));
    EXPECT_TRUE(YxCharIsAsciiLetterA('q', 2));
    EXPECT_TRUE(YxCharIsWordCharA('_'));
    EXPECT_FALSE(YxCharIsWordCharA('-'));
    EXPECT_FALSE(YxCharIsWordCharA('\0'));
    EXPECT_EQ(15u, YxHexDigitValueA('f'));
    EXPECT_EQ(10u, YxHexDigitValueW(L'A'));
    // A character that is not a hex digit yields 0, the same value as '0', so callers that must
    // tell them apart have to test the character first.
    EXPECT_EQ(0u, YxHexDigitValueA('g'));
    // 1 * 256 + 10 * 16 + 15 = 431 = 0x1AF. With a count of 2 the last digit is left out, giving
    // 0x1A.
    EXPECT_EQ(0x1AFu, YxHexToUIntA("1aF", 3));
    EXPECT_EQ(0x1Au, YxHexToUIntA("1aF", 2));
    EXPECT_EQ(0xABu, YxHexToUIntW(L"AB", 8)) << "stops at the terminator";
}

TEST(StrChars, MultibyteCharacterLength)
{
    // The length is that of the first character only, so the "x" after C3 A9 is not counted. A
    // lead byte without its continuation gives -1, as does empty text. In code page 1251 the byte
    // CF is a whole character.
    const struct
    {
        const char* text;
        UINT codePage;
        int length;
    } cases[] = {
        {"a", CP_UTF8, 1},
        {"\xC3\xA9x", CP_UTF8, 2},
        {"\xE2\x82\xAC", CP_UTF8, 3},
        {"\xF0\x9F\x98\x80", CP_UTF8, 4},
        {"\xC3", CP_UTF8, -1},
        {"", CP_UTF8, -1},
        {"\xCF", 1251, 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.length, YxGetMbCharLen(c.text, YX_SZ, c.codePage)) << c.text;
}

TEST(StrChars, DoubleComparison)
{
    EXPECT_EQ(-1, YxCmpDouble(1.0, 2.0));
    EXPECT_EQ(1, YxCmpDouble(2.0, 1.0));
    EXPECT_EQ(0, YxCmpDouble(2.0, 2.0));
    // Every ordered comparison with NaN is false, so neither "less" nor "greater" applies and 0
    // comes back. A result of 0 therefore does not prove that the values are equal.
    EXPECT_EQ(0, YxCmpDouble(NAN, 1.0));
}

}  // namespace
