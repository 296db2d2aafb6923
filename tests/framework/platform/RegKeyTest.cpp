// The registry key holder on the real registry: each registry type read into
// each value kind, each kind written as its type, the text-type rule, the
// text-list format, long values, enumerators and subtree deletion.
#include "RegTestKey.h"
#include "TestValText.h"

#include "YxGenI/Arr.h"
#include "YxGenI/RegKey.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Expected registry data is spelled out as raw bytes, so a case can also describe data of the
// wrong size or without a terminator, which no typed helper could express.
typedef std::vector<BYTE> Bytes;

// With terminator false the closing NUL is left off, which gives the unterminated texts that the
// reader must cope with.
Bytes W(const std::wstring& text, bool terminator = true) { return TestWideBytes(text, terminator); }
// Lowest byte first, as a REG_DWORD is stored: Dw(42) is 2A 00 00 00. The BYTE casts cut each
// shifted value down to its low eight bits.
Bytes Dw(uint32_t v) { return Bytes{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
// The 64-bit counterpart, also lowest byte first: Qw(0x100000005) is 05 00 00 00 01 00 00 00.
Bytes Qw(uint64_t v)
{
    Bytes b;
    for (int i = 0; i < 8; ++i)
        b.push_back(BYTE(v >> (8 * i)));
    return b;
}
// A text list from its parts, each followed by a NUL, and a final NUL.
Bytes List(std::initializer_list<const wchar_t*> parts)
{
    // For the parts "a" and "bc" the loop builds a, NUL, b, c, NUL, and W adds the final NUL: six
    // characters, 12 bytes. An empty part puts two NULs in a row, which already reads as the end
    // of the list.
    std::wstring s;
    for (const wchar_t* p : parts)
        s += std::wstring(p) + L'\0';
    return W(s, true);
}

class RegKeyTest : public RegTestKey
{
protected:
    // Each call opens a handle of its own for the holder. The tests go on using Key() beside it,
    // so what the holder wrote can be checked without going through the holder.
    YxRegKey Own() { return YxRegKey(OpenNew()); }
};

// --- reading ---------------------------------------------------------------------------

struct ReadCase
{
    const char* label;
    DWORD type;
    // Stored exactly as given, so its size may contradict the type.
    Bytes data;
    uint32_t kind;  // the value's kind before the read
    HRESULT hr;
    // Written as the kind's number, a colon and the content, so "7:42" is kind 7 holding 42;
    // arrays look like "arr66:[a|bc]". A nullptr sends the case to the long-value checks, which
    // are chosen by type.
    const char* expect;  // the value afterwards
};

TEST_F(RegKeyTest, QueryValue_ReadsEachTypeIntoEachKind)
{
    // At 300 characters the text takes 600 bytes before its terminator, far more than the short
    // cases. The index 300 and the repeated x in the checks below depend on this length.
    const std::wstring long300(300, L'x');
    // Kind 0 lets the registry type choose the kind: 7 for REG_DWORD, 9 for REG_QWORD, 66 for
    // texts, 64 for REG_BINARY and arr66 for REG_MULTI_SZ. Any other kind asks for a conversion. A
    // refused conversion leaves the requested kind with an empty or zero content, such as "64:" or
    // "7:0". An odd byte is dropped from a single text but makes a list corrupt. Texts with an
    // inner NUL are built with an explicit length, because the plain constructor would stop at
    // that NUL.
    const ReadCase cases[] = {
        {"dword as itself", REG_DWORD, Dw(42), 0, S_OK, "7:42"},
        {"dword widened", REG_DWORD, Dw(42), YX_VALKIND_U64, S_OK, "9:42"},
        {"dword as text", REG_DWORD, Dw(42), YX_VALKIND_STRW, S_OK, "66:42"},
        {"dword as flag", REG_DWORD, Dw(2), YX_VALKIND_BOOL, S_OK, "1:1"},
        {"dword as bytes", REG_DWORD, Dw(42), YX_VALKIND_BYTES, E_NOTIMPL, "64:"},
        {"qword as itself", REG_QWORD, Qw(0x100000005ull), 0, S_OK, "9:4294967301"},
        {"qword as text", REG_QWORD, Qw(7), YX_VALKIND_STRW, S_OK, "66:7"},
        {"sz as itself", REG_SZ, W(L"17"), 0, S_OK, "66:17"},
        {"sz as number", REG_SZ, W(L"17"), YX_VALKIND_U32, S_OK, "7:17"},
        {"sz as utf-8", REG_SZ, W(L"17"), YX_VALKIND_STRA, S_OK, "65:17"},
        {"sz as bytes", REG_SZ, W(L"17"), YX_VALKIND_BYTES, E_NOTIMPL, "64:"},
        {"expand sz unexpanded", REG_EXPAND_SZ, W(L"%TEMP%"), 0, S_OK, "66:%TEMP%"},
        {"sz empty", REG_SZ, Bytes{}, 0, S_OK, "66:"},
        {"sz one byte", REG_SZ, Bytes{'a'}, 0, S_OK, "66:"},
        {"sz odd byte dropped", REG_SZ, Bytes{'a', 0, 'b'}, 0, S_OK, "66:a"},
        {"sz without terminator", REG_SZ, W(L"abc", false), 0, S_OK, "66:abc"},
        {"sz long", REG_SZ, W(long300), 0, S_OK, nullptr},
        {"sz long without terminator", REG_SZ, W(long300, false), 0, S_OK, nullptr},
        {"binary as itself", REG_BINARY, Bytes{1, 2, 0xFF}, 0, S_OK, "64:0102ff"},
        {"binary empty", REG_BINARY, Bytes{}, 0, S_OK, "64:"},
        {"binary as number", REG_BINARY, Bytes{1, 2, 3, 4}, YX_VALKIND_U32, E_NOTIMPL, "7:0"},
        {"binary long", REG_BINARY, Bytes(1000, 0x5A), 0, S_OK, nullptr},
        {"list", REG_MULTI_SZ, List({L"a", L"bc"}), 0, S_OK, "arr66:[a|bc]"},
        {"list into any array", REG_MULTI_SZ, List({L"a"}), YX_VALKIND_ARR, S_OK, "arr66:[a]"},
        {"list as text", REG_MULTI_SZ, List({L"a"}), YX_VALKIND_STRW, E_NOTIMPL, "66:"},
        {"list empty", REG_MULTI_SZ, Bytes{}, 0, S_OK, "arr66:[]"},
        {"list of one nul", REG_MULTI_SZ, W(L"", true), 0, S_OK, "arr66:[]"},
        {"list ends at an empty text", REG_MULTI_SZ, List({L"a", L"", L"b"}), 0, S_OK, "arr66:[a]"},
        {"list without terminators keeps its last text", REG_MULTI_SZ, W(std::wstring(L"a\0bc", 4), false), 0, S_OK,
         "arr66:[a|bc]"},
        {"list odd size", REG_MULTI_SZ, Bytes{'a', 0, 0, 0, 0}, 0, YX_E_FILE_CORRUPT, "0"},
        {"list long", REG_MULTI_SZ, List({long300.c_str(), L"z"}), 0, S_OK, nullptr},
        {"list long without terminators", REG_MULTI_SZ, W(long300 + std::wstring(L"\0z", 2), false), 0, S_OK, nullptr},
        {"dword of 3 bytes", REG_DWORD, Bytes{1, 2, 3}, 0, YX_E_FILE_CORRUPT, "0"},
        {"dword of 8 bytes", REG_DWORD, Qw(1), 0, YX_E_FILE_CORRUPT, "0"},
        {"qword of 4 bytes", REG_QWORD, Dw(1), YX_VALKIND_U64, YX_E_FILE_CORRUPT, "9:0"},
        {"unused type", 0x1234, Bytes{1}, 0, E_NOTIMPL, "0"},
        {"none type", REG_NONE, Bytes{1}, 0, E_NOTIMPL, "0"},
    };
    YxRegKey key = Own();
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The same value name serves all cases, so each write replaces the type and the data of
        // the case before.
        PutRaw(L"v", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        // A fresh value per case, so no content left by an earlier read can pass for a result.
        YX_VAL v(c.kind);
        EXPECT_EQ(c.hr, key.QueryValue(L"v", &v));
        if (c.expect)
        {
            EXPECT_EQ(c.expect, TestValText(v));
            continue;
        }
        // Long values: everything arrives, a text with its terminator.
        if (c.type == REG_SZ)
        {
            // The two checks below treat the content as wide text, so a wrong kind has to stop
            // here. ASSERT leaves the whole test, not just this case.
            ASSERT_EQ(YX_VALKIND_STRW, v.kind);
            EXPECT_EQ(long300, std::wstring(v.GetStrPieceW().m_p, v.GetStrPieceW().GetLength()));
            // Index 300 is the character just past the text. One of the two long cases is stored
            // without a terminator, so there the NUL must come from the read itself.
            EXPECT_EQ(0, static_cast<const wchar_t*>(v.data.p)[300]);
        }
        else if (c.type == REG_BINARY)
            EXPECT_EQ(1000u, v.GetDataSize(false));
        else
            EXPECT_EQ("arr66:[" + std::string(300, 'x') + "|z]", TestValText(v));
    }
}

TEST_F(RegKeyTest, QueryValue_LeavesTheValueAsItWasWhenTheSizeIsWrong)
{
    // Three bytes cannot fill a REG_DWORD, so the read has to fail on size.
    PutRaw(L"short", REG_DWORD, "\1\2\3", 3);
    YxRegKey key = Own();
    YX_VAL v(YX_VALKIND_U32);
    // The 99 and the flag are markers: a read that stored anything before it checked the size
    // would disturb one of them.
    v.data.u32 = 99;
    v.flags = YX_VAL_F_INDETM;
    EXPECT_EQ(YX_E_FILE_CORRUPT, key.QueryValue(L"short", &v));
    EXPECT_EQ("7:99", TestValText(v));
    EXPECT_EQ(YX_VAL_F_INDETM, v.flags);

    // A successful read clears the flags word.
    PutDword(L"fine", 5);
    // Reuses the value that still carries the flag from above; with a fresh value the check of the
    // cleared flags would prove nothing.
    EXPECT_EQ(S_OK, key.QueryValue(L"fine", &v));
    EXPECT_EQ(0u, v.flags);
}

TEST_F(RegKeyTest, QueryValue_FillsACallersBufferOnlyOfTheExactSize)
{
    PutRaw(L"b", REG_BINARY, "\x0A\x0B\x0C", 3);
    YxRegKey key = Own();
    BYTE exact[3] = {0, 0, 0};
    // A borrowed byte piece brings its own memory: ptr and len describe the caller's buffer, and
    // the read fills it in place instead of allocating a block.
    YX_VAL piece(YX_VALKIND_BYTES_REF);
    piece.data.piece.ptr = exact;
    piece.data.piece.len = 3;
    EXPECT_EQ(S_OK, key.QueryValue(L"b", &piece));
    EXPECT_EQ(0x0C, exact[2]);

    BYTE larger[4] = {0, 0, 0, 0};
    piece.data.piece.ptr = larger;
    piece.data.piece.len = 4;
    // A buffer that is too large is refused as well, with the same code: 4 bytes offered for 3
    // stored. The length has to match, so a caller must learn the size first.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MORE_DATA), key.QueryValue(L"b", &piece));
    // The first stored byte is 0x0A, so a zero here shows that the refused read did not start
    // copying.
    EXPECT_EQ(0, larger[0]);

    // A borrowed text piece has no buffer to read into.
    YX_VAL text(YX_VALKIND_STRW_REF);
    PutText(L"t", L"x");
    EXPECT_EQ(E_NOTIMPL, key.QueryValue(L"t", &text));
}

TEST_F(RegKeyTest, QueryValue_RefillsTheCallersTextArray)
{
    // The list is built twice, once for the pointer and once for the size. Both temporaries live
    // until the call returns, so the pointer stays valid during the write.
    PutRaw(L"l", REG_MULTI_SZ, List({L"new"}).data(), static_cast<DWORD>(List({L"new"}).size()));
    YxRegKey key = Own();
    IYxArr* texts = nullptr;
    // The array is created with 2 elements and the stored list has one text, so leftovers would
    // show up in the comparison below.
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_STRW, nullptr, 2, &texts));
    YX_VAL v(YX_VALKIND_STRW_ARR);
    // From here v holds the array; the test does not release it itself. The local pointer is kept
    // to compare addresses.
    v.data.p = texts;
    EXPECT_EQ(S_OK, key.QueryValue(L"l", &v));
    EXPECT_EQ(texts, v.data.p);  // the same array, emptied and filled
    EXPECT_EQ("arr66:[new]", TestValText(v));

    // An array of other elements gives way to a new text array.
    IYxArr* numbers = nullptr;
    ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_U32, nullptr, 1, &numbers));
    YX_VAL n(YX_VALKIND_STRW_ARR);
    n.data.p = numbers;
    EXPECT_EQ(S_OK, key.QueryValue(L"l", &n));
    // Only the address is compared; the old array is not used again after the read.
    EXPECT_NE(numbers, n.data.p);
    EXPECT_EQ("arr66:[new]", TestValText(n));
}

TEST_F(RegKeyTest, QueryValue_NamesTheDefaultValueByNullOrEmpty)
{
    // A null name writes the key's default value, the one that has no name.
    PutText(nullptr, L"dflt");
    YxRegKey key = Own();
    // Both start empty, so the stored type decides the kind, here 66.
    YX_VAL a, b;
    EXPECT_EQ(S_OK, key.QueryValue(nullptr, &a));
    EXPECT_EQ(S_OK, key.QueryValue(L"", &b));
    EXPECT_EQ("66:dflt", TestValText(a));
    EXPECT_EQ("66:dflt", TestValText(b));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), key.QueryValue(L"missing", &a));
}

TEST_F(RegKeyTest, QueryValue_ReadsDamagedValuesOfOtherProgramsWithinTheirBounds)
{
    // Values of every type and size another program could leave, read into every kind.
    const DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD, REG_NONE, 0x1234};
    const uint32_t kinds[] = {
        0, YX_VALKIND_U32, YX_VALKIND_U64, YX_VALKIND_BYTES, YX_VALKIND_STRW, YX_VALKIND_STRW_ARR};
    // The seed is fixed and the output of mt19937 is laid down by the C++ standard, so a failing
    // round number leads to the same data on the next run.
    std::mt19937 rng(1145u);
    YxRegKey key = Own();
    for (int round = 0; round < 1500; ++round)
    {
        SCOPED_TRACE(round);
        DWORD type = types[rng() % (sizeof(types) / sizeof(types[0]))];
        // Two rounds in three use 0 to 39 bytes, the rest 200 to 599, so empty, odd and long data
        // all occur. The parentheses matter: they give a size, where braces would give a single
        // element.
        Bytes data(rng() % 3 ? rng() % 40 : 200 + rng() % 400);
        // About one byte in four is forced to zero, so NUL characters turn up inside and at the
        // end of the data far more often than pure chance would give.
        for (BYTE& b : data)
            b = rng() % 4 ? static_cast<BYTE>(rng()) : 0;
        PutRaw(L"v", type, data.data(), static_cast<DWORD>(data.size()));
        for (uint32_t kind : kinds)
        {
            YX_VAL v(kind);
            HRESULT hr = key.QueryValue(L"v", &v);
            // Whatever the bytes are, there are three permitted answers: read, no conversion for
            // this type and kind, or a size that does not fit the type.
            ASSERT_TRUE(hr == S_OK || hr == E_NOTIMPL || hr == YX_E_FILE_CORRUPT) << std::hex << hr;
            if (hr != S_OK)
                continue;
            bool text = type == REG_SZ || type == REG_EXPAND_SZ;
            // An empty text may have no buffer at all, so the pointer is checked before the
            // terminator is looked at.
            if (text && v.kind == YX_VALKIND_STRW && v.data.p)
            {
                YxStrPieceW piece = v.GetStrPieceW();
                // Two bytes per character, rounded down: 7 bytes hold at most 3 characters. A
                // longer result would have been read from beyond the stored data.
                ASSERT_LE(piece.GetLength(), data.size() / 2);
                ASSERT_EQ(0, piece.m_p[piece.GetLength()]);
            }
            else if (v.kind == YX_VALKIND_BYTES)
            {
                // Binary data keeps its exact size; nothing is added or trimmed.
                ASSERT_EQ(data.size(), v.GetDataSize(false));
            }
            else if (v.kind == YX_VALKIND_STRW_ARR)
            {
                // The shortest entry is one character and its NUL, 4 bytes, and the last one may
                // lack the NUL, hence the extra one. Six bytes holding a, NUL, b give 2 texts, and
                // 6 / 4 + 1 is 2.
                ASSERT_LE(static_cast<IYxArr*>(v.data.p)->GetCount(), data.size() / 4 + 1);
            }
        }
    }
}

// --- writing ---------------------------------------------------------------------------

struct WriteCase
{
    const char* label;
    uint32_t kind;
    // The content for number kinds. For a borrowed wide text it is the length of the piece in
    // characters; the other text, byte and array kinds do not use it.
    uint64_t number;
    const char* text;  // for text kinds; "a|b" for arrays
    HRESULT hr;
    DWORD type;
    Bytes bytes;
    // The stored type decides the kind that comes back, so a flag returns as "7:1" and not as a
    // flag. Null for the rows where the write is refused.
    const char* back;  // read back into an empty value
};

// Fills a value of the case's kind.
void MakeValue(const WriteCase& c, YX_VAL& v, YxStrW& wide, YxStrA& narrow, std::vector<BYTE>& block)
{
    // The kind is set first, because the code below fills the part of v.data that belongs to that
    // kind.
    v.ChangeKind(c.kind);
    // Owned and borrowed forms of a kind share one branch; inside it c.kind tells which of the two
    // to build.
    switch (YxValOwnedKind(c.kind))
    {
    case YX_VALKIND_STRW:
        // The buffer belongs to the caller's string, because a borrowed piece only points into it
        // and must stay readable after this function returns.
        wide.AssignA(c.text);
        if (c.kind == YX_VALKIND_STRW)
            v.SetStrW(wide);
        else
        {
            // A piece of the first characters of a longer text: no terminator follows it.
            v.data.piece.ptr = wide.GetBuffer();
            // With "abcd" and 2 the piece is "ab", followed in memory by "c". A writer that looked
            // for a NUL instead of using the length would store too much.
            v.data.piece.len = static_cast<uint32_t>(c.number);
        }
        return;
    case YX_VALKIND_STRA:
        narrow.Assign(c.text);
        v.SetStrA(narrow);
        return;
    case YX_VALKIND_BYTES:
        // The length comes from strlen, so the bytes of a case cannot include a zero.
        block.assign(c.text, c.text + strlen(c.text));
        if (c.kind == YX_VALKIND_BYTES_REF)
        {
            v.data.piece.ptr = block.data();
            v.data.piece.len = static_cast<uint32_t>(block.size());
        }
        else
        {
            YxBsob b;
            b.SetData(block.data(), static_cast<UINT>(block.size()));
            // Detach gives the block up to v; otherwise b would release it at the end of this
            // scope while v still pointed to it.
            v.data.p = b.Detach();
        }
        return;
    default: break;
    }
    if (YxValIsArrKind(c.kind))
    {
        IYxArr* arr = nullptr;
        // Taking the array bit off leaves the element kind. ASSERT returns from the function on
        // failure, which works only because the function returns void; the calling test goes on.
        ASSERT_EQ(S_OK, YxArrCreate(c.kind & ~YX_VALKIND_ARR, nullptr, 0, &arr));
        v.data.p = arr;
        std::string all = c.text;
        YxP<IYxArr> holder(arr, true);
        // For "a|bc" the first pass takes "a" and moves pos to 2; the second finds no bar, takes
        // "bc" and stops. "a||b" gives an empty middle item. An empty string never enters the loop
        // and leaves the list empty, not with one empty text.
        for (size_t pos = 0; !all.empty() && pos <= all.size();)
        {
            size_t bar = all.find('|', pos);
            std::string part = all.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
            // Starts out referring to nothing; AppendItem points it at the new element, and
            // SetPieceW then writes the text there.
            YxDispItemRef item(nullptr, 0);
            holder.AppendItem(item);
            YxStrW w;
            w.AssignA(part.c_str());
            // An empty string may have no buffer, so an empty literal stands in to keep the
            // pointer non-null.
            item.SetPieceW(YxStrPieceW(w.GetBuffer() ? w.GetBuffer() : L"", w.GetLength()));
            if (bar == std::string::npos)
                break;
            pos = bar + 1;
        }
        return;
    }
    // Narrower kinds use the low bytes of the number: 0xFF is -1 for the signed byte. A zero makes
    // the float 0 and the object pointer null.
    v.data.u64 = c.number;
}

TEST_F(RegKeyTest, SetValue_WritesEachKindAsItsTypeAndReadsBack)
{
    // Small signed numbers are sign-extended to 32 bits: the byte 0xFF is stored as FFFFFFFF and
    // reads back as 4294967295, since the stored type has no sign. The "?" in the utf-8 row comes
    // from the printed form; the bytes column checks the real character. A list with an empty text
    // is refused, as on reading that text would end the list and lose "b".
    const WriteCase cases[] = {
        {"flag", YX_VALKIND_BOOL, 1, nullptr, S_OK, REG_DWORD, Dw(1), "7:1"},
        {"signed byte", YX_VALKIND_I8, 0xFF, nullptr, S_OK, REG_DWORD, Dw(0xFFFFFFFF), "7:4294967295"},
        {"16 bits", YX_VALKIND_U16, 7, nullptr, S_OK, REG_DWORD, Dw(7), "7:7"},
        {"32 bits", YX_VALKIND_U32, 0x12345678, nullptr, S_OK, REG_DWORD, Dw(0x12345678), "7:305419896"},
        {"signed 64", YX_VALKIND_I64, (uint64_t)-2, nullptr, S_OK, REG_QWORD, Qw((uint64_t)-2),
         "9:18446744073709551614"},
        {"64 bits", YX_VALKIND_U64, 0x100000001ull, nullptr, S_OK, REG_QWORD, Qw(0x100000001ull), "9:4294967297"},
        {"time", YX_VALKIND_TIME, 130000000000000000ull, nullptr, S_OK, REG_QWORD, Qw(130000000000000000ull),
         "9:130000000000000000"},
        {"bytes", YX_VALKIND_BYTES, 0, "\x01\x02", S_OK, REG_BINARY, Bytes{1, 2}, "64:0102"},
        {"borrowed bytes", YX_VALKIND_BYTES_REF, 0, "AB", S_OK, REG_BINARY, Bytes{'A', 'B'}, "64:4142"},
        {"wide text", YX_VALKIND_STRW, 0, "abc", S_OK, REG_SZ, W(L"abc"), "66:abc"},
        {"empty wide text", YX_VALKIND_STRW, 0, "", S_OK, REG_SZ, W(L""), "66:"},
        {"utf-8 text", YX_VALKIND_STRA, 0, "\xD0\xB6", S_OK, REG_SZ, W(L"\x0436"), "66:?"},
        {"piece without terminator", YX_VALKIND_STRW_REF, 2, "abcd", S_OK, REG_SZ, W(L"ab"), "66:ab"},
        {"text list", YX_VALKIND_STRW_ARR, 0, "a|bc", S_OK, REG_MULTI_SZ, List({L"a", L"bc"}), "arr66:[a|bc]"},
        {"utf-8 list", YX_VALKIND_ARR | YX_VALKIND_STRA, 0, "x", S_OK, REG_MULTI_SZ, List({L"x"}), "arr66:[x]"},
        {"empty list", YX_VALKIND_STRW_ARR, 0, "", S_OK, REG_MULTI_SZ, W(L""), "arr66:[]"},
        {"list with an empty text", YX_VALKIND_STRW_ARR, 0, "a||b", E_INVALIDARG, 0, Bytes{}, nullptr},
        {"float", YX_VALKIND_FLOAT, 0, nullptr, E_NOTIMPL, 0, Bytes{}, nullptr},
        {"object", YX_VALKIND_DISP, 0, nullptr, E_NOTIMPL, 0, Bytes{}, nullptr},
        {"array of numbers", YX_VALKIND_ARR | YX_VALKIND_U32, 0, "", E_NOTIMPL, 0, Bytes{}, nullptr},
    };
    YxRegKey key = Own();
    for (const WriteCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Without this a text would take over the type left by the case before, and the refused
        // rows would find an old value. The result is ignored because there may be nothing to
        // delete.
        RegDeleteValueW(Key(), L"v");
        YX_VAL v;
        YxStrW wide;
        YxStrA narrow;
        std::vector<BYTE> block;
        MakeValue(c, v, wide, narrow, block);
        EXPECT_EQ(c.hr, key.SetValue(L"v", &v));
        Raw raw = GetRaw(L"v");
        if (FAILED(c.hr))
        {
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, raw.rc);  // nothing was written
            continue;
        }
        EXPECT_EQ(c.type, raw.type);
        EXPECT_EQ(c.bytes, raw.bytes);
        // Left empty so that the stored type alone chooses the kind read back.
        YX_VAL back;
        EXPECT_EQ(S_OK, key.QueryValue(L"v", &back));
        EXPECT_EQ(c.back, TestValText(back));
    }
}

struct TextOverCase
{
    const char* label;
    // REG_NONE is 0 too, so this table cannot describe an existing value of that type.
    DWORD existingType;  // 0: no value yet
    Bytes existing;
    const wchar_t* text;
    HRESULT hr;
    DWORD type;
    Bytes bytes;
};

TEST_F(RegKeyTest, SetValue_TextTakesTheTypeTheValueHas)
{
    // Over a number the text is converted, not copied: "12" over a REG_DWORD becomes the four
    // bytes 0C 00 00 00.
    const TextOverCase cases[] = {
        {"new value", 0, Bytes{}, L"12", S_OK, REG_SZ, W(L"12")},
        {"over text", REG_SZ, W(L"old"), L"12", S_OK, REG_SZ, W(L"12")},
        {"over expandable text", REG_EXPAND_SZ, W(L"%x%"), L"%y%", S_OK, REG_EXPAND_SZ, W(L"%y%")},
        {"over a number", REG_DWORD, Dw(1), L"12", S_OK, REG_DWORD, Dw(12)},
        {"over a 64-bit number", REG_QWORD, Qw(1), L"12", S_OK, REG_QWORD, Qw(12)},
        // The value conversion has no step from text to bytes or to a list: the
        // write is refused and the value stays as it was.
        {"over bytes", REG_BINARY, Bytes{9}, L"12", E_NOTIMPL, REG_BINARY, Bytes{9}},
        {"over a list", REG_MULTI_SZ, List({L"a"}), L"12", E_NOTIMPL, REG_MULTI_SZ, List({L"a"})},
        {"over an unused type", 0x1234, Bytes{9}, L"12", E_NOTIMPL, 0x1234, Bytes{9}},
    };
    YxRegKey key = Own();
    for (const TextOverCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        RegDeleteValueW(Key(), L"v");
        if (c.existingType)
            PutRaw(L"v", c.existingType, c.existing.data(), static_cast<DWORD>(c.existing.size()));
        EXPECT_EQ(c.hr, key.SetStrW(L"v", c.text));
        Raw raw = GetRaw(L"v");
        EXPECT_EQ(c.type, raw.type);
        // In the refused rows the expected type and bytes repeat the existing ones, so the same
        // two checks prove that the old value survived.
        EXPECT_EQ(c.bytes, raw.bytes);
    }
}

TEST_F(RegKeyTest, SetStrW_OfNullWritesAnEmptyText)
{
    YxRegKey key = Own();
    EXPECT_EQ(S_OK, key.SetStrW(L"n", nullptr));
    Raw raw = GetRaw(L"n");
    EXPECT_EQ(DWORD(REG_SZ), raw.type);
    // Not even a terminator is stored, unlike an empty text written through SetValue, which stores
    // one NUL.
    EXPECT_TRUE(raw.bytes.empty());
    // Starts as a failure so that the S_OK checked below must have been set by the call.
    HRESULT hr = E_FAIL;
    YxStrW back = key.QueryStrW(L"n", L"default", &hr);
    EXPECT_EQ(S_OK, hr);
    // The default has 7 characters, so a length of 0 shows that the stored empty text counts as
    // present and does not bring in the default.
    EXPECT_EQ(0u, back.GetLength());
}

struct DefaultCase
{
    const char* label;
    DWORD type;  // 0: no value
    Bytes data;
    HRESULT hr;
    uint32_t dword;
    const wchar_t* text;
};

TEST_F(RegKeyTest, QueryDwordAndStrW_FallBackToTheDefaultWithTheReason)
{
    // The default is 77 for the number and "dflt" for the text. The stored 5 also reads as the
    // text "5", because QueryStrW converts numbers.
    const DefaultCase cases[] = {
        {"number", REG_DWORD, Dw(5), S_OK, 5, L"5"},
        {"dword of 3 bytes", REG_DWORD, Bytes{1, 2, 3}, YX_E_FILE_CORRUPT, 77, L"dflt"},
        {"missing", 0, Bytes{}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 77, L"dflt"},
        {"unused type", 0x1234, Bytes{1}, E_NOTIMPL, 77, L"dflt"},
    };
    YxRegKey key = Own();
    for (const DefaultCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        RegDeleteValueW(Key(), L"v");
        if (c.type)
            PutRaw(L"v", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        HRESULT hr = E_FAIL;
        EXPECT_EQ(c.dword, key.QueryDword(L"v", 77, &hr));
        EXPECT_EQ(c.hr, hr);
        // The first query has already set hr, so it is put back to a failure before the second one
        // is judged.
        hr = E_FAIL;
        YxStrW text = key.QueryStrW(L"v", L"dflt", &hr);
        EXPECT_EQ(c.hr, hr);
        // Building a std::wstring from a null pointer is undefined, hence the empty literal for a
        // text without a buffer.
        EXPECT_EQ(std::wstring(c.text), std::wstring(text.GetBuffer() ? text.GetBuffer() : L""));
    }
    HRESULT hr = S_OK;
    YxStrW none = key.QueryStrW(L"missing", nullptr, &hr);
    // A null default comes back as a string without a buffer.
    EXPECT_EQ(nullptr, none.GetBuffer());
}

// --- the holder ------------------------------------------------------------------------

TEST_F(RegKeyTest, WithoutAKeyEveryOperationAnswersEHandle)
{
    YxRegKey key;
    YX_VAL v(YX_VALKIND_U32);
    YX_REG_KEY_INFO info;
    // Closing a holder that has no key succeeds, with 0.
    EXPECT_EQ(0, key.Close());
    EXPECT_EQ(E_HANDLE, key.QueryValue(L"x", &v));
    EXPECT_EQ(E_HANDLE, key.SetValue(L"x", &v));
    EXPECT_EQ(E_HANDLE, key.DeleteValue(L"x"));
    EXPECT_EQ(E_HANDLE, key.DeleteSubTree(L"x"));
    EXPECT_EQ(E_HANDLE, key.QueryInfo(&info));
    EXPECT_EQ(E_HANDLE, key.Flush());
    YxRegKey::SubKeyEnum e;
    EXPECT_EQ(E_HANDLE, e.Attach(key));

    // With a key open, the null value pointer is the only thing left to refuse.
    YxRegKey held = Own();
    EXPECT_EQ(E_INVALIDARG, held.QueryValue(L"x", nullptr));
    EXPECT_EQ(E_INVALIDARG, held.SetValue(L"x", nullptr));
}

TEST_F(RegKeyTest, Create_ReportsWhetherTheKeyIsNew)
{
    YxRegKey key;
    bool created = false;
    // Pairs an open parent key with the name of a subkey below it; the same pair serves Create and
    // Open.
    YX_REG_KEY_PATH path(Key(), L"made");
    EXPECT_EQ(S_OK, key.Create(path, KEY_ALL_ACCESS, nullptr, &created));
    EXPECT_TRUE(created);
    // The holder still has the handle of the first Create and takes the new one in its place.
    EXPECT_EQ(S_OK, key.Create(path, KEY_ALL_ACCESS, nullptr, &created));
    EXPECT_FALSE(created);
    EXPECT_EQ(S_OK, key.Open(path, KEY_READ));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), key.Open(YX_REG_KEY_PATH(Key(), L"none"), KEY_READ));
    // A failed Open does not bring back the former key: the holder held one before the call and is
    // empty after it.
    EXPECT_EQ(nullptr, key.GetHandle());
}

TEST_F(RegKeyTest, DeleteSubTree_RemovesEveryLevelAndNothingBeside)
{
    // The nested path brings the levels above it into being as well; values are put into "a" and
    // "a\b" below.
    MakeSub(L"a\\b\\c");
    MakeSub(L"a\\b2");
    // Shares the first letter with the deleted key, so a deletion that matched by prefix would
    // take it along.
    MakeSub(L"a2");
    PutDword(L"v", 1, L"a\\b\\c");
    PutDword(L"v", 1, L"a\\b");
    PutDword(L"v", 1, L"a");
    YxRegKey key = Own();
    EXPECT_EQ(S_OK, key.DeleteSubTree(L"a"));
    EXPECT_FALSE(SubExists(L"a"));
    EXPECT_TRUE(SubExists(L"a2"));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), key.DeleteSubTree(L"a"));
    // An empty name would be the key itself.
    EXPECT_EQ(E_INVALIDARG, key.DeleteSubTree(L""));
    EXPECT_EQ(E_INVALIDARG, key.DeleteSubTree(nullptr));
}

// --- enumerators -----------------------------------------------------------------------

TEST_F(RegKeyTest, SubKeyEnum_ListsEachSubkeyOnceThenReportsTheEnd)
{
    YxRegKey key = Own();
    YxRegKey::SubKeyEnum e;
    ASSERT_EQ(S_OK, e.Attach(key));
    HRESULT hr = S_OK;
    // A key without subkeys attaches normally; the end is reported by the first Next.
    EXPECT_EQ(nullptr, e.Next(&hr));
    EXPECT_EQ(YX_S_ENUM_END, hr);

    for (const wchar_t* n : {L"k2", L"k1", L"k3"})
        MakeSub(n);
    // Attaching again starts a new walk with the same enumerator, now over the three subkeys.
    ASSERT_EQ(S_OK, e.Attach(key));
    std::set<std::wstring> seen;
    while (const wchar_t* n = e.Next(&hr))
        seen.insert(n);
    EXPECT_EQ(YX_S_ENUM_END, hr);
    // Compared as a set, so the test does not depend on the order in which the subkeys arrive.
    EXPECT_EQ((std::set<std::wstring>{L"k1", L"k2", L"k3"}), seen);
    EXPECT_EQ(nullptr, e.Next(&hr));
    EXPECT_EQ(YX_S_ENUM_END, hr);
    // Calling Next after the end keeps answering the end; only Reset or a new Attach starts the
    // walk again.
    e.Reset();
    EXPECT_NE(nullptr, e.Next(&hr));
}

TEST_F(RegKeyTest, Enumerators_CopeWithLongerNamesAddedAfterAttach)
{
    MakeSub(L"s");
    PutDword(L"v", 1);
    YxRegKey key = Own();
    YxRegKey::SubKeyEnum keys;
    YxRegKey::ValueEnum values;
    // Both attach while the longest name has one character, so a name buffer sized at this point
    // would be too short for what follows.
    ASSERT_EQ(S_OK, keys.Attach(key));
    ASSERT_EQ(S_OK, values.Attach(key));
    // Sorted before the short names, so they come first.
    const std::wstring longName = L"a" + std::wstring(200, L'n');
    MakeSub(longName.c_str());
    PutDword(longName.c_str(), 2);
    HRESULT hr = S_OK;
    std::set<std::wstring> subs, vals;
    while (const wchar_t* n = keys.Next(&hr))
        subs.insert(n);
    EXPECT_EQ(YX_S_ENUM_END, hr);
    // The description is optional; the names alone can be walked with null in its place.
    while (const wchar_t* n = values.Next(nullptr, &hr))
        vals.insert(n);
    EXPECT_EQ(YX_S_ENUM_END, hr);
    EXPECT_EQ((std::set<std::wstring>{L"s", longName}), subs);
    EXPECT_EQ((std::set<std::wstring>{L"v", longName}), vals);
}

TEST_F(RegKeyTest, ValueEnum_ReportsKindAndCountOfEachValue)
{
    PutText(nullptr, L"dflt");
    PutText(L"text", L"abc");
    PutRaw(L"bytes", REG_BINARY, "\1\2\3\4\5", 5);
    PutDword(L"number", 1);
    // The list is the character a and two NULs, three characters or 6 bytes.
    PutRaw(L"list", REG_MULTI_SZ, List({L"a"}).data(), 6);
    PutRaw(L"odd", 0x1234, "\1", 1);
    PutRaw(L"empty", REG_SZ, nullptr, 0);
    YxRegKey key = Own();
    YxRegKey::ValueEnum e;
    ASSERT_EQ(S_OK, e.Attach(key));
    std::set<std::string> seen;
    YX_REG_VALUE_DESC desc;
    HRESULT hr = S_OK;
    while (const wchar_t* n = e.Next(&desc, &hr))
    {
        EXPECT_STREQ(n, e.GetName());
        // Name, kind and count are joined into one string, so a set can compare them without
        // regard to order: the text "abc" gives "text=66/3".
        seen.insert(TestNarrow(n, (uint32_t)wcslen(n)) + "=" + std::to_string(desc.kind) + "/" +
                    std::to_string(desc.count));
    }
    EXPECT_EQ(YX_S_ENUM_END, hr);
    // For texts the count is in characters without the terminator, so "dflt" gives 4; for binary
    // data it is in bytes. Numbers, lists and unknown types report 0, and an unknown type also has
    // kind 0. The default value appears with an empty name.
    const std::set<std::string> expected = {
        "=66/4",   "text=66/3",  "bytes=64/5", "number=7/0", "list=" + std::to_string(YX_VALKIND_STRW_ARR) + "/0",
        "odd=0/0", "empty=66/0",
    };
    EXPECT_EQ(expected, seen);
}

}  // namespace
