// Faults that test archives of other projects showed: DOS dates past the
// 32-bit time_t of the i686 runtime, and an end record inside the archive
// comment hiding the real one.
#include "ZipTestUtil.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace yxzip;

namespace {

// A central record of a stored, empty entry named "t" with the given DOS
// date (high half) and time (low half).
std::vector<uint8_t> CentralRecordWithDos(uint32_t dos)
{
    std::vector<uint8_t> b(46, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    b[0] = 'P';
    b[1] = 'K';
    b[2] = 1;
    b[3] = 2;
    put16(4, 20);
    put16(6, 20);
    put16(12, static_cast<uint16_t>(dos));
    put16(14, static_cast<uint16_t>(dos >> 16));
    put16(28, 1);  // name length
    b.push_back('t');
    return b;
}

uint32_t Dos(int y, int mo, int d, int h, int mi, int s)
{
    return static_cast<uint32_t>(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2));
}

#ifdef _WIN32
// The oracle: the system's own local-to-UTC conversion, which shares nothing
// with the runtime's time functions.
int64_t OracleUnix(int y, int mo, int d, int h, int mi, int s)
{
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(y);
    local.wMonth = static_cast<WORD>(mo);
    local.wDay = static_cast<WORD>(d);
    local.wHour = static_cast<WORD>(h);
    local.wMinute = static_cast<WORD>(mi);
    local.wSecond = static_cast<WORD>(s);
    SYSTEMTIME utc = {};
    EXPECT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    FILETIME ft = {};
    EXPECT_TRUE(SystemTimeToFileTime(&utc, &ft));
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(v / 10000000u) - 11644473600LL;
}
#endif

TEST(ZipDosTime, DatesOnBothSidesOf2038_ReadAsTheirLocalTime)
{
#ifndef _WIN32
    GTEST_SKIP() << "the oracle is the system's time-zone conversion";
#else
    struct Case
    {
        int y, mo, d, h, mi, s;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0},   {1999, 12, 31, 23, 59, 58}, {2020, 6, 15, 12, 30, 0},
        {2038, 1, 19, 3, 14, 6}, {2038, 1, 19, 3, 14, 8},    {2038, 1, 20, 0, 0, 0},
        {2040, 2, 29, 12, 0, 0}, {2100, 3, 1, 0, 0, 0},      {2107, 12, 31, 23, 59, 58},
    };
    for (const Case& c : cases)
    {
        MemStream ms(CentralRecordWithDos(Dos(c.y, c.mo, c.d, c.h, c.mi, c.s)));
        FileInfo fi;
        ASSERT_EQ(kOk, ReadCentralHeader(&ms, &fi));
        EXPECT_EQ(OracleUnix(c.y, c.mo, c.d, c.h, c.mi, c.s), fi.modified)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
#endif
}

TEST(ZipEndRecord, CommentHoldingAnEndSignature_StillOpens)
{
    struct Case
    {
        const char* what;
        std::string comment;
    } cases[] = {
        {"a bare signature", std::string("see PK\x05\x06 here", 15)},
        // A forged record whose own comment length reaches the end of the file.
        {"a forged end record", std::string("PK\x05\x06\0\0\0\0\x01\0\x01\0\x10\0\0\0\x40\0\0\0\0\0", 22)},
        {"a signature at its very end", std::string("xxPK\x05\x06", 6)},
    };
    for (const Case& c : cases)
    {
        MemStream ms;
        std::vector<ziptest::TestEntry> defs = {{"a.txt", kMethodDeflate, ziptest::Pattern(1, 500), 1600000000},
                                                {"b.txt", kMethodStore, ziptest::Pattern(2, 50), 1600000000}};
        ASSERT_EQ(kOk, ziptest::WriteArchive(&ms, defs, 6, c.comment));
        Archive a;
        ASSERT_EQ(kOk, a.Open(&ms, kModeRead)) << c.what;
        EXPECT_FALSE(a.WasRecovered()) << c.what;
        EXPECT_EQ(2u, a.EntryCount()) << c.what;
        EXPECT_EQ(c.comment, a.Comment()) << c.what;
    }
}

}  // namespace
