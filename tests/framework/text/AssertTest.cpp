/*
 * Checks what a runtime assertion reports and what happens after each answer to its box. Three
 * functions stand in for the debugger output, the box and the break, and record their calls in one
 * global that is reset before each use, so no real box appears. Cancel ends the process and cannot
 * be tested in place: the parent test starts its own executable again, filtered to a single test
 * and told the severity through an environment variable, and then checks the exit code. In a
 * normal run that single test skips itself.
 */
#include "YxGenI/Assert.h"
#include "YxGenI/Thread.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// What the seam saw; the box callback runs on the box thread, the caller
// waits for it, so plain members are enough.
struct Seen
{
    std::vector<std::wstring> lines;
    int asks = 0;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
    DWORD askThread = 0;
    int breaks = 0;
    // What SeamAsk returns as the pressed button; a test sets it before asserting.
    int answer = IDOK;
};
Seen g_seen;

void SeamOutput(const wchar_t* line) { g_seen.lines.push_back(line); }

int SeamAsk(const wchar_t* text, const wchar_t* caption, UINT type)
{
    ++g_seen.asks;
    g_seen.text = text;
    g_seen.caption = caption;
    g_seen.type = type;
    g_seen.askThread = ::GetCurrentThreadId();
    return g_seen.answer;
}

void SeamBreak() { ++g_seen.breaks; }

class RuntimeAssert : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_seen = Seen();
        YX_RTASSERT_SEAM seam = {&SeamOutput, &SeamAsk, &SeamBreak};
        YxRtAssertSetSeam(&seam);
    }
    // Takes the recording functions out again, so that tests outside the fixture do not report
    // into g_seen.
    void TearDown() override { YxRtAssertSetSeam(nullptr); }
};

const wchar_t kWarnTail[] = L"\n\nPress 'Try' if you want to debug or 'Cancel' to terminate the process.";
const wchar_t kCriticalTail[] =
    L"\n\nIt's a critical error and continue executing isn't possible. After that application will be terminated. "
    L"Press 'Retry' if you want to debug.";

TEST_F(RuntimeAssert, InformationWritesOnlyTheDebuggerLine)
{
    // In a wide format of the Microsoft runtime %S takes a narrow string.
    RTM_ASRT(1, 0, L"count %u of %S", 5u, "units");
    ASSERT_EQ(1u, g_seen.lines.size());
    EXPECT_EQ(L"RTM_ASRT(I): count 5 of units\n", g_seen.lines[0]);
    EXPECT_EQ(0, g_seen.asks);
}

struct BoxCase
{
    uint32_t severity;
    int answer;
    const wchar_t* letterLine;
    UINT type;
    const wchar_t* tail;  // null: the box shows an empty text
    // Expected breaks: 1 for the answers that ask to debug, otherwise 0.
    int breaks;
};

TEST_F(RuntimeAssert, BoxAnswersOtherThanCancelReturnToTheCaller)
{
    const BoxCase cases[] = {
        {2, IDCONTINUE, L"RTM_ASRT(W): broken\n", 0x36, kWarnTail, 0},
        {2, IDTRYAGAIN, L"RTM_ASRT(W): broken\n", 0x36, kWarnTail, 1},
        {3, IDRETRY, L"RTM_ASRT(E): broken\n", 0x15, kCriticalTail, 1},
        {7, IDOK, L"RTM_ASRT(I): broken\n", 0x40, nullptr, 0},
        {0, IDOK, L"RTM_ASRT(I): broken\n", 0x40, nullptr, 0},
    };
    for (const BoxCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "severity " << c.severity << " answer " << c.answer);
        // SetUp runs once per test, not once per case, so the counters are reset here.
        g_seen = Seen();
        g_seen.answer = c.answer;
        RTM_ASRT(c.severity, 0, L"%s", L"broken");
        ASSERT_EQ(1u, g_seen.lines.size());
        EXPECT_EQ(c.letterLine, g_seen.lines[0]);
        EXPECT_EQ(1, g_seen.asks);
        EXPECT_EQ(L"Runtime Assert", g_seen.caption);
        EXPECT_EQ(c.type, g_seen.type);
        EXPECT_EQ(c.tail ? std::wstring(L"broken") + c.tail : std::wstring(), g_seen.text);
        EXPECT_EQ(c.breaks, g_seen.breaks);
        // The box must not need the asserting thread's message queue.
        EXPECT_NE(::GetCurrentThreadId(), g_seen.askThread);
    }
}

TEST_F(RuntimeAssert, BaseEntryGivesTheSameReport)
{
    YxRtAssert(1, L"from %s", L"base");
    ASSERT_EQ(1u, g_seen.lines.size());
    EXPECT_EQ(L"RTM_ASRT(I): from base\n", g_seen.lines[0]);
}

std::wstring g_handled;
void CaptureHandler(uint32_t severity, const wchar_t* format, va_list args)
{
    wchar_t buf[64];
    _vsnwprintf(buf, 63, format, args);
    // _vsnwprintf writes no terminator when the text fills the space it was given.
    buf[63] = 0;
    g_handled = std::to_wstring(severity) + L":" + buf;
}

TEST_F(RuntimeAssert, InstalledHandlerReplacesTheWholeReport)
{
    g_handled.clear();
    YxRtAssertHandlerFn previous = YxSetRtAssertHandler(&CaptureHandler);
    RTM_ASRT(3, 0, L"n=%u", 4u);
    // Restored before the checks, so the handler is gone whatever they find.
    YxSetRtAssertHandler(previous);
    EXPECT_EQ(L"3:n=4", g_handled);
    EXPECT_EQ(0u, g_seen.lines.size());
    EXPECT_EQ(0, g_seen.asks);
}

// The child half of the Cancel test: runs only when the parent started this
// executable with YX_RTASSERT_CHILD set to the severity.
TEST(RuntimeAssertChild, CancelEndsTheProcess)
{
    const char* severity = getenv("YX_RTASSERT_CHILD");
    if (!severity)
        GTEST_SKIP() << "runs as the child of RuntimeAssert.CancelEndsTheProcessWithMinusOne";
    // This test does not use the fixture, so it installs the functions itself. Without them the
    // child would wait at a real box.
    YX_RTASSERT_SEAM seam = {&SeamOutput, &SeamAsk, &SeamBreak};
    g_seen = Seen();
    g_seen.answer = IDCANCEL;
    YxRtAssertSetSeam(&seam);
    RTM_ASRT((uint32_t)atoi(severity), 0, L"child");
    // Reached only if Cancel failed to end the process.
    ADD_FAILURE() << "the assertion returned after Cancel";
}

// Returns the child's exit code, or one of two marker values when the child did not start or did
// not end within 60 seconds; neither can pass for the expected code.
DWORD RunChild(const wchar_t* severity)
{
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The quotes keep a path with spaces together as one argument.
    std::wstring cmd = std::wstring(L"\"") + exe + L"\" --gtest_filter=RuntimeAssertChild.CancelEndsTheProcess";
    ::SetEnvironmentVariableW(L"YX_RTASSERT_CHILD", severity);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // The child inherits the environment, so the variable must be set before this call and is
    // removed right after it. The command line is passed as a writable buffer because
    // CreateProcessW may change it.
    BOOL ok = ::CreateProcessW(exe, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(L"YX_RTASSERT_CHILD", nullptr);
    if (!ok)
        return 0x12345678;
    ::CloseHandle(pi.hThread);
    YxThrHnd process(pi.hProcess);
    if (!process.Wait(60000))
        return 0x87654321;
    return process.GetProcessExitCode();
}

TEST(RuntimeAssertProcess, CancelEndsTheProcessWithMinusOne)
{
    EXPECT_EQ(YX_RTASSERT_EXIT_CODE, RunChild(L"3"));
    EXPECT_EQ(YX_RTASSERT_EXIT_CODE, RunChild(L"2"));
}

}  // namespace
