// Heap strings: empty forms, assignment modes, sizes and code-page conversion.
#include "YxGenI/Str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Covers the storage rules of the heap strings: how empty text is represented, how assignment
// replaces or adds, which sizes are accepted, how a block changes owner and how text converts
// between code pages. Empty text has three forms, a null string, a header-only block and a
// terminator-only block, which read alike through GetLength and GetStr but differ in GetBuffer and
// GetCount. The wipe flag lives in the block, which is why a flagged string keeps one even when
// empty. Refused or failed calls must leave the old text in place.
std::string Text(const YxStrA& s) { return std::string(YxStrOrEmptyA(s.GetStr()), s.GetLength()); }
std::wstring Text(const YxStrW& s) { return std::wstring(YxStrOrEmptyW(s.GetStr()), s.GetLength()); }

TEST(StrEmpty, NullZeroCountAndTerminatorOnlyAllReadEmpty)
{
    YxStrW null;
    YxStrW zeroCount;  // a flagged header-only block
    ASSERT_EQ(S_OK, zeroCount.SetWipeOnFree(YX_WIPE_ON_FREE));
    YxStrW terminatorOnly;
    ASSERT_EQ(S_OK, terminatorOnly.AssignA("", YX_SZ));
    ASSERT_NE(nullptr, zeroCount.GetBuffer());
    ASSERT_EQ(0u, zeroCount.GetCount());
    ASSERT_EQ(1u, terminatorOnly.GetCount());
    for (const YxStrW* s : {&null, &zeroCount, &terminatorOnly})
    {
        EXPECT_EQ(0u, s->GetLength());
        // GetStr gives null for all three forms, even where a block exists, so code that needs a
        // valid pointer must pass it through YxStrOrEmptyW.
        EXPECT_EQ(nullptr, s->GetStr());
        EXPECT_STREQ(L"", YxStrOrEmptyW(s->GetStr()));
    }
}

TEST(StrEmpty, WipeFlagOnNullStringAllocatesHeaderAndClearingFreesAgain)
{
    YxStrA s;
    // The flag needs a block to be stored in, so a null string gets a header with size 0.
    ASSERT_EQ(S_OK, s.SetWipeOnFree(YX_WIPE_ON_FREE));
    EXPECT_NE(nullptr, s.GetBuffer());
    EXPECT_EQ(0u, s.GetSize());
    ASSERT_EQ(S_OK, s.SetWipeOnFree(0));
    // The null check follows SetLength(0), which frees the block once the flag is cleared. On its
    // own, clearing the flag is not shown to free anything.
    ASSERT_EQ(S_OK, s.SetLength(0));
    EXPECT_EQ(nullptr, s.GetBuffer());
    EXPECT_EQ(E_INVALIDARG, s.SetWipeOnFree(1));
}

struct AssignCase
{
    const char* text;
    UINT length;
    UINT mode;
    HRESULT hr;
    const char* result;  // null: the block is freed
};

TEST(StrAssign, ModesAndEmptyTexts)
{
    // Starting from "ab", 0x20 adds, while 0x10, 0 and 0x30 replace. 0x10010 acts as 0x10 once the
    // upper bits are dropped. Null text counts as empty whatever length comes with it, and adding
    // empty text changes nothing. A text measured as empty frees the block, but an explicit length
    // 0 keeps one.
    const AssignCase cases[] = {
        {"cd", YX_SZ, 0x10, S_OK, "cd"},
        {"cd", YX_SZ, 0x20, S_OK, "abcd"},
        {"cd", YX_SZ, 0x00, S_OK, "cd"},
        {"cd", YX_SZ, 0x30, S_OK, "cd"},
        {"cd", YX_SZ, 0x10010, S_OK, "cd"},  // only the low 16 bits are the mode
        {"cd", YX_SZ, 0x40, YX_E_UNSUPPORTED, "ab"},
        {"cd", YX_SZ, 0x11, YX_E_UNSUPPORTED, "ab"},
        {"cd", YX_SZ, 0x80, YX_E_UNSUPPORTED, "ab"},
        {"", YX_SZ, 0x10, S_OK, nullptr},
        {"", YX_SZ, 0x20, S_OK, "ab"},
        {nullptr, 5, 0x10, S_OK, nullptr},
        {nullptr, 5, 0x20, S_OK, "ab"},
        {"cdef", 2, 0x20, S_OK, "abcd"},
        {"xyz", 0, 0x10, S_OK, ""},  // an explicit empty text keeps a terminator-only block
    };
    for (const AssignCase& c : cases)
    {
        YxStrA s("ab");
        EXPECT_EQ(c.hr, s.Assign(c.text, c.length, c.mode)) << c.mode << " " << (c.text ? c.text : "(null)");
        // A null result and an empty one are different expectations: the first demands that the
        // block is gone, the second that it still exists.
        if (c.result)
        {
            EXPECT_NE(nullptr, s.GetBuffer());
            EXPECT_EQ(c.result, Text(s));
        }
        else
            EXPECT_EQ(nullptr, s.GetBuffer()) << "freed";
    }
}

TEST(StrAssign, EmbeddedZerosAreCopied)
{
    YxStrW s;
    // The explicit length carries the text past the inner zero. With YX_SZ it would end after "a".
    ASSERT_EQ(S_OK, s.AssignPart(L"a\0b", 3));
    EXPECT_EQ(3u, s.GetLength());
    EXPECT_EQ(std::wstring(L"a\0b", 3), Text(s));
}

TEST(StrAssign, TextFromOwnBlockSurvivesTheResize)
{
    YxStrA s("hello world");
    // The source points at index 6 of the very block being replaced, so its text must not be lost
    // when that block is resized. The append below has the same problem while growing.
    ASSERT_EQ(S_OK, s.Assign(s.GetStr() + 6));
    EXPECT_EQ("world", Text(s));
    ASSERT_EQ(S_OK, s.Assign(s.GetStr(), YX_SZ, YX_STROP_ADD));
    EXPECT_EQ("worldworld", Text(s));
    YxStrW w(L"abc");
    ASSERT_EQ(S_OK, w.AssignPart(w.GetStr(), 3, YX_STROP_ADD));
    EXPECT_EQ(L"abcabc", Text(w));
}

TEST(StrAssign, FlaggedStringKeepsItsFlagThroughGrowthAndEmptying)
{
    YxStrA s;
    ASSERT_EQ(S_OK, s.SetWipeOnFree(YX_WIPE_ON_FREE));
    ASSERT_EQ(S_OK, s.Assign("secret"));
    // Growing from 6 to 1006 characters must carry the flag into any larger block, or the text
    // would later be freed without the wipe.
    ASSERT_EQ(S_OK, s.Assign(std::string(1000, 'x').c_str(), YX_SZ, YX_STROP_ADD));
    EXPECT_EQ(YX_WIPE_ON_FREE, s.IsWipeOnFree());
    // Emptying a flagged string must not drop the flag for what comes next.
    ASSERT_EQ(S_OK, s.Assign(""));
    EXPECT_EQ(0u, s.GetLength());
    EXPECT_EQ(YX_WIPE_ON_FREE, s.IsWipeOnFree());
}

TEST(StrSize, LimitsBeyondTheHeaderAreRefusedAndStringKept)
{
    YxStrA a("keep");
    EXPECT_EQ(YX_E_SIZE_LIMIT, a.Resize(0xFFFFFFFFu));
    EXPECT_EQ(YX_E_SIZE_LIMIT, a.Resize(0x80000000u));
    // The terminator adds one, so the length 0x7FFFFFFF needs a count of 0x80000000, which is over
    // the limit.
    EXPECT_EQ(YX_E_SIZE_LIMIT, a.SetLength(0x7FFFFFFFu));
    EXPECT_EQ("keep", Text(a));
    YxStrW w(L"keep");
    // Each character takes two bytes, so the check must come before a 32-bit product can wrap:
    // 0x80000000 * 2 would become 0 and look like a tiny request.
    for (UINT count : {0x7FFFFFFFu, 0x80000000u, 0x40000000u, 0xFFFFFFFFu})
        EXPECT_EQ(YX_E_SIZE_LIMIT, w.Resize(count)) << count;
    EXPECT_EQ(L"keep", Text(w));
}

TEST(StrSize, ResizeWritesTerminatorAndSetLengthZeroFrees)
{
    YxStrW w(L"abcdef");
    // Resize counts the terminator, so 4 leaves three characters and a zero in the last place.
    // SetLength counts characters only.
    ASSERT_EQ(S_OK, w.Resize(4));
    EXPECT_EQ(3u, w.GetLength());
    EXPECT_EQ(L'\0', w.GetBuffer()[3]);
    EXPECT_EQ(L"abc", Text(w));
    ASSERT_EQ(S_OK, w.SetLength(0));
    EXPECT_EQ(nullptr, w.GetBuffer());
}

TEST(StrMove, MoveHandsOverTheBlock)
{
    YxStrW a(L"abc");
    // The address is kept so that the later comparisons prove the block itself moved and no copy
    // was made.
    wchar_t* block = a.GetBuffer();
    YxStrW b(std::move(a));
    EXPECT_EQ(nullptr, a.GetBuffer());
    EXPECT_EQ(block, b.GetBuffer());
    YxStrW c;
    c = std::move(b);
    EXPECT_EQ(block, c.GetBuffer());
    // Detach leaves the caller owning the block. Attaching it to d below returns it to a string,
    // which will free it.
    EXPECT_EQ(block, c.Detach());
    YxStrW d;
    d.Attach(block);
    EXPECT_EQ(L"abc", Text(d));
}

struct ConvCase
{
    const char* narrow;
    const wchar_t* wide;
    UINT codePage;
};

TEST(StrConvert, RoundTripsThroughCodePages)
{
    // The four-byte character needs a surrogate pair on the wide side, so one character is four
    // bytes and two units. In 1251 each Cyrillic letter is one byte, such as CF for U+041F.
    const ConvCase cases[] = {
        {"plain", L"plain", CP_UTF8},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", L"\x041F\x0440\x0438\x0432\x0435\x0442", CP_UTF8},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00", CP_UTF8},
        {"\xCF\xF0\xE8", L"\x041F\x0440\x0438", 1251},
    };
    for (const ConvCase& c : cases)
    {
        YxStrW w;
        ASSERT_EQ(S_OK, w.AssignA(c.narrow, YX_SZ, YX_STROP_SET, c.codePage)) << c.narrow;
        EXPECT_EQ(std::wstring(c.wide), Text(w));
        YxStrA a;
        ASSERT_EQ(S_OK, a.AssignW(c.wide, YX_SZ, YX_STROP_SET, c.codePage));
        EXPECT_EQ(std::string(c.narrow), Text(a));
    }
}

TEST(StrConvert, AppendAndEmptyForms)
{
    YxStrA a("x=");
    ASSERT_EQ(S_OK, a.AssignW(L"\x00E9t\x00E9", YX_SZ, YX_STROP_ADD));
    EXPECT_EQ("x=\xC3\xA9t\xC3\xA9", Text(a));
    ASSERT_EQ(S_OK, a.AssignW(L"abc", 2, YX_STROP_ADD));
    // The literal is split because 'a' and 'b' are hex digits and would otherwise be read as part
    // of the \xA9 escape.
    EXPECT_EQ("x=\xC3\xA9t\xC3\xA9"
              "ab",
              Text(a));

    // Only a null text counts as empty: an empty text leaves a terminator-only block.
    ASSERT_EQ(S_OK, a.AssignW(L""));
    EXPECT_NE(nullptr, a.GetBuffer());
    EXPECT_EQ(1u, a.GetSize());
    ASSERT_EQ(S_OK, a.AssignW(nullptr));
    EXPECT_EQ(nullptr, a.GetBuffer());

    YxStrW w(L"keep");
    EXPECT_EQ(YX_E_UNSUPPORTED, w.AssignA("x", YX_SZ, 0x41));
    EXPECT_EQ(L"keep", Text(w));
}

TEST(StrConvert, UnknownCodePageFailsAndKeepsString)
{
    YxStrW w(L"keep");
    // Any failure code is accepted; what matters is that the old text is still there, so a failed
    // conversion must not have replaced it.
    EXPECT_TRUE(FAILED(w.AssignA("abc", YX_SZ, YX_STROP_SET, 12345)));
    EXPECT_EQ(L"keep", Text(w));
    YxStrA a("keep");
    EXPECT_TRUE(FAILED(a.AssignW(L"abc", YX_SZ, YX_STROP_SET, 12345)));
    EXPECT_EQ("keep", Text(a));
}

}  // namespace
