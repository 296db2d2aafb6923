// Saved forms of byte blocks and heap strings, byte for byte, and loading of
// damaged saved forms.
#include "YxGenI/Str.h"

#include "StrTestStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins the saved form of heap strings and byte blocks and checks that loading reverses it or fails
// cleanly on damage. The form is a version byte 1, a tag for the width of the length, the length
// itself in little-endian order, then the data. Strings store their count including the terminator
// but do not write the terminator, so 0 means null and 1 means empty. Each save goes to an
// in-memory stream whose bytes are compared or read back.
std::string Text(const YxStrA& s) { return std::string(YxStrOrEmptyA(s.GetStr()), s.GetLength()); }
std::wstring Text(const YxStrW& s) { return std::wstring(YxStrOrEmptyW(s.GetStr()), s.GetLength()); }

// Saves into a fresh stream and returns its bytes as hex text. The check is an EXPECT because a
// fatal ASSERT cannot be used in a function that returns a value.
template <class T>
std::string SavedHex(const T& value)
{
    TestSeqStm stm;
    EXPECT_EQ(S_OK, value.Save(&stm));
    return stm.Hex();
}

TEST(StrSave, NarrowStringForms)
{
    YxStrA null;
    YxStrA terminatorOnly;
    // The wide assignment is used because it leaves a terminator-only block for empty text, where
    // a narrow Assign of "" would leave the string null.
    ASSERT_EQ(S_OK, terminatorOnly.AssignW(L""));
    YxStrA abc("abc");
    EXPECT_EQ("01 00 00", SavedHex(null));
    EXPECT_EQ("01 00 01", SavedHex(terminatorOnly));
    EXPECT_EQ("01 00 04 61 62 63", SavedHex(abc));
}

TEST(StrSave, WideStringIsLittleEndianUnitsWithoutTerminator)
{
    YxStrW w(L"a\x0416");
    // The count 3 is in units: two characters and the terminator. U+0416 is written low byte
    // first, as 16 04.
    EXPECT_EQ("01 00 03 61 00 16 04", SavedHex(w));
    YxStrW null;
    EXPECT_EQ("01 00 00", SavedHex(null));
}

TEST(StrSave, LongerStringUsesTwoByteLength)
{
    YxStrA s(std::string(300, 'z').c_str());
    std::string hex = SavedHex(s);
    // 301 does not fit one byte, so the tag becomes 1 and the length takes two bytes, 2D 01.
    EXPECT_EQ("01 01 2D 01 7A", hex.substr(0, 14));  // 301 = 0x12D
    // Four header bytes and 300 data bytes take three characters each, less the space missing
    // after the last: 911.
    EXPECT_EQ(3 * (4 + 300) - 1, (int)hex.size());
}

TEST(BsobSave, BlockForms)
{
    YxBsob b;
    ASSERT_EQ(S_OK, b.SetData("\x01\x02\xFF", 3));
    // A block has no terminator, so its stored length is its plain size.
    EXPECT_EQ("01 00 03 01 02 FF", SavedHex(b));
    YxBsob empty;
    EXPECT_EQ("01 00 00", SavedHex(empty));
}

TEST(StrLoad, RoundTripsEveryForm)
{
    const char* texts[] = {"abc", "", "\xD0\x96x"};
    for (const char* t : texts)
    {
        YxStrA a(t);
        TestSeqStm stm;
        ASSERT_EQ(S_OK, a.Save(&stm));
        YxStrA back("old content");
        ASSERT_EQ(S_OK, back.Load(&stm));
        EXPECT_EQ(Text(a), Text(back));
        EXPECT_EQ(a.GetSize(), back.GetSize());
        // The read position must be exactly at the end, or whatever is stored next in the same
        // stream would be read from the wrong place.
        EXPECT_EQ(stm.data.size(), stm.readPos);
    }
    YxStrW w(L"\x0416zz");
    TestSeqStm stm;
    ASSERT_EQ(S_OK, w.Save(&stm));
    YxStrW wb;
    ASSERT_EQ(S_OK, wb.Load(&stm));
    EXPECT_EQ(L"\x0416zz", Text(wb));

    YxBsob b;
    ASSERT_EQ(S_OK, b.SetData("\0\1\2", 3));
    TestSeqStm bs;
    ASSERT_EQ(S_OK, b.Save(&bs));
    YxBsob bb;
    ASSERT_EQ(S_OK, bb.Load(&bs));
    ASSERT_EQ(3u, bb.GetSize());
    EXPECT_EQ(0, memcmp(bb.GetData(), "\0\1\2", 3));
}

TEST(StrLoad, LargeStringRoundTripsAcrossReadChunks)
{
    std::wstring big(200000, L'q');
    // One odd character in the middle would reveal a lost, repeated or shifted chunk that a
    // uniform text could hide.
    big[123456] = L'!';
    YxStrW w(big.c_str());
    TestSeqStm stm;
    ASSERT_EQ(S_OK, w.Save(&stm));
    YxStrW back;
    ASSERT_EQ(S_OK, back.Load(&stm));
    EXPECT_EQ(big, Text(back));
}

TEST(StrLoad, SavedLengthZeroLoadsAsNull)
{
    TestSeqStm stm({1, 0, 0});
    YxStrW w(L"old");
    ASSERT_EQ(S_OK, w.Load(&stm));
    EXPECT_EQ(nullptr, w.GetBuffer());
}

struct BadCase
{
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT hr;
};

TEST(StrLoad, DamagedFormsFailAndLeaveNull)
{
    // Each row must fail for both wide strings and byte blocks. In "short data" the length 10
    // needs 18 bytes for a string and 10 for a block, but only 4 follow. The width tag 3 is
    // unknown and has its own error code.
    const BadCase cases[] = {
        {"version byte 2", {2, 0, 2, 0x61, 0}, YX_E_FILE_CORRUPT},
        {"version byte 0", {0, 0, 2, 0x61, 0}, YX_E_FILE_CORRUPT},
        {"empty stream", {}, YX_E_FILE_CORRUPT},
        {"no length", {1}, YX_E_FILE_CORRUPT},
        {"short data", {1, 0, 10, 0x61, 0, 0x62, 0}, YX_E_FILE_CORRUPT},
        {"length tag 3", {1, 3, 0, 0}, MEM_E_INVALID_SIZE},
        // A claimed length near the header limit with almost no data must fail
        // as corrupt, not try to allocate gigabytes first.
        {"huge claimed length", {1, 2, 0xFF, 0xFF, 0xFF, 0x3F, 0x61, 0}, YX_E_FILE_CORRUPT},
        {"length beyond any string", {1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0}, YX_E_FILE_CORRUPT},
    };
    for (const BadCase& c : cases)
    {
        TestSeqStm stm(c.bytes);
        YxStrW w(L"old");
        EXPECT_EQ(c.hr, w.Load(&stm)) << c.what;
        EXPECT_EQ(nullptr, w.GetBuffer()) << c.what;
        // The same bytes are read again by a block that already holds 4 bytes, so a null result
        // proves the old content was dropped.
        stm.readPos = 0;
        YxBsob b(4);
        EXPECT_EQ(c.hr, b.Load(&stm)) << c.what;
        EXPECT_EQ(nullptr, b.GetData()) << c.what;
    }
}

TEST(StrSave, StreamFailureIsReturned)
{
    TestSeqStm full;
    full.capacity = 2;
    YxStrA s("abc");
    // A stream that runs out of room is reported as corrupt, while a stream that fails with its
    // own code has that code passed through.
    EXPECT_EQ(YX_E_FILE_CORRUPT, s.Save(&full));
    TestSeqStm broken;
    broken.failWith = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, s.Save(&broken));
}

}  // namespace
