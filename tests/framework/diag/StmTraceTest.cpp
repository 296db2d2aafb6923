// The trace stream: the exact line of each entry, the time stamp in UTC with
// the local offset, one write and one commit per line.
#include "StmTestClasses.h"

#include "YxGenI/StmTrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The constructor body creates log over stm, which is already set by then. A failed create is
// recorded as a test failure but doesn't stop the test.
struct TraceOverVec
{
    YxP<IYxStm> stm = NewVecStm();
    YxP<IYxLog> log;

    explicit TraceOverVec(uint32_t flags) { EXPECT_EQ(S_OK, YxStmTraceCreate(stm, flags, log.GetAddressOf())); }
    TestVecStm* Vec() const { return VecOf(stm); }
};

std::string Hex8(DWORD v)
{
    char b[16];
    snprintf(b, sizeof b, "%08X", static_cast<unsigned>(v));
    return b;
}

// 10 characters of date, a space, 12 of time, 8 of offset in brackets and the tab make 32. The
// bracket is thus at index 23 and the sign at index 24.
const size_t kStampLength = 32;  // "yyyy.mm.dd hh:mm:ss.mmm(+hh:mm)\t"

// The stamp with its digits as '#' and its sign as 's', for an exact compare
// of everything else.
std::string MaskStamp(const std::string& line)
{
    std::string s = line;
    // Stopping at s.size() as well lets a short or empty line through, which then simply fails the
    // compare.
    for (size_t i = 0; i < kStampLength && i < s.size(); ++i)
    {
        if (s[i] >= '0' && s[i] <= '9')
            s[i] = '#';
        else if (i == 24 && (s[i] == '+' || s[i] == '-'))
            s[i] = 's';
    }
    return s;
}

// FILETIME counts units of 100 ns, so 10000 of them are a millisecond. The division drops the
// rest, which brings the clock readings to the precision of the stamp.
uint64_t MsOfFileTime(const FILETIME& ft) { return YxMakeUInt64(ft) / 10000; }

// The stamp read back as a UTC time in milliseconds.
uint64_t StampMs(const std::string& line)
{
    SYSTEMTIME st = {};
    unsigned y, mo, d, h, mi, s, ms;
    // Reading ends after the milliseconds, so the offset never enters the result. The 0 returned
    // for a malformed stamp fails the callers' check against the time before the write.
    if (sscanf(line.c_str(), "%4u.%2u.%2u %2u:%2u:%2u.%3u", &y, &mo, &d, &h, &mi, &s, &ms) != 7)
        return 0;
    st.wYear = (WORD)y;
    st.wMonth = (WORD)mo;
    st.wDay = (WORD)d;
    st.wHour = (WORD)h;
    st.wMinute = (WORD)mi;
    st.wSecond = (WORD)s;
    st.wMilliseconds = (WORD)ms;
    FILETIME ft;
    // Fails for fields out of range, such as month 13.
    if (!::SystemTimeToFileTime(&st, &ft))
        return 0;
    return MsOfFileTime(ft);
}

TEST(TraceStream, AllColumns_GiveTheLineByteForByteWithAUtcStamp)
{
    TraceOverVec t(15);
    FILETIME before, after;
    ::GetSystemTimeAsFileTime(&before);
    // The low part of the level, 2, gives the W and the top bit adds the S. The newline inside the
    // message becomes CR LF, and another CR LF ends the line.
    t.log->Write(0x80000002, L"App", L"a\nb");
    ::GetSystemTimeAsFileTime(&after);

    std::string line = t.Vec()->Text();
    std::string expected = "####.##.## ##:##:##.###(s##:##)\t" + Hex8(::GetCurrentProcessId()) + ":" +
                           Hex8(::GetCurrentThreadId()) + "\tWS\tApp\ta\r\nb\r\n";
    EXPECT_EQ(expected, MaskStamp(line));
    ASSERT_GT(line.size(), kStampLength);
    EXPECT_TRUE(line[24] == '+' || line[24] == '-') << line;
    uint64_t stamp = StampMs(line);
    // Both clock readings are cut to milliseconds like the stamp, so a write within the same
    // millisecond compares equal and passes.
    EXPECT_LE(MsOfFileTime(before), stamp) << line;
    EXPECT_GE(MsOfFileTime(after), stamp) << line;
    // One line, one write, and committed so that it reaches the file.
    EXPECT_EQ(1, t.Vec()->writeAts);
    EXPECT_EQ(1, t.Vec()->commits);
}

TEST(TraceStream, ColumnsByFlagsAndLevel)
{
    const std::string pid = Hex8(::GetCurrentProcessId());
    const std::string tid = Hex8(::GetCurrentThreadId());
    // Bit 1 adds the level letter, 4 the thread and 8 the process. The colon stays when just one
    // of the two ids is shown. Levels 0 and 7 both give N. A null component or message counts as
    // empty and keeps its tab. Text goes out as UTF-8, so U+20AC becomes the three bytes E2 82 AC.
    struct Case
    {
        uint32_t flags;
        uint32_t level;
        const wchar_t* component;
        const wchar_t* message;
        std::string line;
    } cases[] = {
        {0, 1, L"App", L"x", "App\tx\r\n"},
        {1, 0, L"App", L"x", "N\tApp\tx\r\n"},
        {1, 1, L"App", L"x", "I\tApp\tx\r\n"},
        {1, 3, L"App", L"x", "E\tApp\tx\r\n"},
        {1, 7, L"App", L"x", "N\tApp\tx\r\n"},
        {1, 0x80000000, L"App", L"x", "NS\tApp\tx\r\n"},
        {1, 0x80000001, L"App", L"x", "IS\tApp\tx\r\n"},
        {1, 2, nullptr, L"x", "W\t\tx\r\n"},
        {8, 1, L"App", L"", pid + ":\tApp\t\r\n"},
        {4, 1, L"App", nullptr, ":" + tid + "\tApp\t\r\n"},
        {12, 3, L"Hook", L"\n", pid + ":" + tid + "\tHook\t\r\n\r\n"},
        {0, 1, L"Ui", L"\x041F\x0440\x0438\n\x20AC", "Ui\t\xD0\x9F\xD1\x80\xD0\xB8\r\n\xE2\x82\xAC\r\n"},
    };
    for (const Case& c : cases)
    {
        // A fresh stream for each case lets the text and the commit count start from nothing.
        TraceOverVec t(c.flags);
        t.log->Write(c.level, c.component, c.message);
        EXPECT_EQ(c.line, t.Vec()->Text()) << "flags " << c.flags << " level " << std::hex << c.level;
        EXPECT_EQ(1, t.Vec()->commits);
    }
}

TEST(TraceStream, NoOpLevel_WritesAndCommitsNothing)
{
    TraceOverVec t(15);
    // Even with all columns switched on, no stamp or empty line may appear.
    t.log->Write(YX_LOG_NOOP, L"App", L"x");
    EXPECT_EQ("", t.Vec()->Text());
    EXPECT_EQ(0, t.Vec()->writeAts);
    EXPECT_EQ(0, t.Vec()->commits);
}

TEST(TraceStream, Class_IsASinkCreatedOverAStreamOnly)
{
    YxP<IYxLog> log;
    EXPECT_EQ(E_INVALIDARG, YxStmTraceCreate(nullptr, 15, log.GetAddressOf()));
    EXPECT_FALSE(log);

    TraceOverVec t(0);
    EXPECT_TRUE(t.log->IsOpen());
    EXPECT_EQ(S_OK, YxCheckClassId(t.log, &CLSID_YxStmTrace));
    YxP<IYxUnk> unk;
    EXPECT_EQ(S_OK, unk.Query(t.log));
    YxP<IYxClassInfo> info;
    ASSERT_EQ(S_OK, info.Query(t.log));
    YX_CLASS_INFO ci = {sizeof(YX_CLASS_INFO)};
    ASSERT_EQ(S_OK, info->GetClassInfo(&ci));
    EXPECT_EQ(0x10000u, ci.version);
    EXPECT_STREQ(L"YxStmTrace", ci.className);
    EXPECT_STREQ(L"", ci.description);
    // The sink keeps the stream alive.
    EXPECT_EQ(2u, YxGetRefCount(t.stm));
}

// Run as separate entries with the Unix TZ of the Wine process set
// (tests/framework/diag.cmake): Wine takes the zone from it, not from an
// environment block.
TEST(TraceStreamTz, Offset_IsTheProcessTimeZonesWithAUtcStamp)
{
    const char* expected = getenv("YX_TEST_TZ_OFFSET");
    if (!expected)
        GTEST_SKIP() << "runs in the entries that set TZ";
    TraceOverVec t(YX_STMTRACE_TIME);
    FILETIME before, after;
    ::GetSystemTimeAsFileTime(&before);
    t.log->Write(1, L"App", L"x");
    ::GetSystemTimeAsFileTime(&after);
    std::string line = t.Vec()->Text();
    ASSERT_GT(line.size(), kStampLength);
    // The eight characters from index 23 are the offset with its brackets, such as (+05:30), so
    // the variable holds it without them.
    EXPECT_EQ("(" + std::string(expected) + ")", line.substr(23, 8)) << line;
    // The offset is ignored here, so the bounds hold only if the digits are UTC. Local time at
    // +05:30 would be 19800000 ms off.
    uint64_t stamp = StampMs(line);
    EXPECT_LE(MsOfFileTime(before), stamp) << line;
    EXPECT_GE(MsOfFileTime(after), stamp) << line;
    EXPECT_EQ("App\tx\r\n", line.substr(kStampLength));
}

}  // namespace
