// Trace scopes: which lines they write, at which levels, to which sink.
#include "YxGenI/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Line
{
    uint32_t level;
    std::wstring component;
    std::wstring message;

    bool operator==(const Line& o) const
    {
        return level == o.level && component == o.component && message == o.message;
    }
};

std::ostream& operator<<(std::ostream& os, const Line& l)
{
    // Each wide character is cut to a char, which is good enough for the ASCII texts used here.
    // This affects the failure output only, not the comparison.
    std::string m(l.message.begin(), l.message.end());
    std::string c(l.component.begin(), l.component.end());
    return os << "{" << std::hex << l.level << ", " << c << ", " << m << "}";
}

// A sink that keeps what it is given; counted, so that the tests see the
// references the scopes and the process-wide holder keep.
class TestLog : public IYxLog
{
public:
    // Refuses every interface, so code under test has to work with the IYxLog pointer it was
    // handed.
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Only counts and never deletes, because the sinks are local variables of the tests.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override
    {
        // A null is stored as a visible mark, so a test can tell it from an empty string.
        lines.push_back({level, component ? component : L"<null>", message ? message : L"<null>"});
    }
    bool STDMETHODCALLTYPE IsOpen() override { return open; }

    // Starts at 1 for the test's own hold. A count back at 1 means that scopes and holder have
    // released all they took.
    ULONG refs = 1;
    bool open = true;
    std::vector<Line> lines;
};

// Fixed texts, so that the lines do not depend on the system's wording.
HRESULT TestDescriber(HRESULT code, YxStrW& out, LANGID lang)
{
    // Scopes are expected to ask for US English whatever the system's language is.
    EXPECT_EQ(1033, lang);
    switch (code)
    {
    case S_OK: return out.AssignPart(L"Fine.");
    case S_FALSE: return out.AssignPart(L"False.");
    case E_ACCESSDENIED: return out.AssignPart(L"Access denied.");
    case 0x00001234: out.Free(); return S_OK;  // a code without text
    // Here the describer fails, while for 0x00001234 it succeeds with an empty text. Both must
    // leave the bare code in the line, without brackets.
    default: return E_NOTIMPL;
    }
}

TEST(TraceHres, FlagsAndResult_GiveTheseLinesAtTheseLevels)
{
    // Bit 1 writes the begin line, 2 the end line of a failure, 4 that of a success other than
    // S_OK. S_OK needs 4 and 8 together, as the cases with just one of them show. Bit 0x10 sets
    // the top bit of the level. The end line has level 1 for S_OK, 2 for other successes and 3 for
    // failures, and says "end" only when a begin line came before it.
    struct Case
    {
        uint32_t flags;
        HRESULT hr;
        std::vector<Line> lines;
    } cases[] = {
        {6, S_OK, {}},
        {6, S_FALSE, {{2, L"App", L"Run: 0x00000001 (False.)"}}},
        {6, E_ACCESSDENIED, {{3, L"App", L"Run: 0x80070005 (Access denied.)"}}},
        {0x0F, S_OK, {{1, L"App", L"Run begin..."}, {1, L"App", L"Run end: 0x00000000 (Fine.)"}}},
        {0x0C, S_OK, {{1, L"App", L"Run: 0x00000000 (Fine.)"}}},
        {0x04, S_OK, {}},
        {0x08, S_OK, {}},
        {0x02, S_FALSE, {}},
        {0x04, E_ACCESSDENIED, {}},
        {0x01, E_ACCESSDENIED, {{1, L"App", L"Run begin..."}}},
        // A code the describer has no text for still shows as a code.
        {0x02, E_FAIL, {{3, L"App", L"Run: 0x80004005"}}},
        {0x04, 0x00001234, {{2, L"App", L"Run: 0x00001234"}}},
        {0x1F,
         E_ACCESSDENIED,
         {{0x80000001, L"App", L"Run begin..."}, {0x80000003, L"App", L"Run end: 0x80070005 (Access denied.)"}}},
        {0x16, S_FALSE, {{0x80000002, L"App", L"Run: 0x00000001 (False.)"}}},
    };
    for (const Case& c : cases)
    {
        TestLog log;
        {
            // The scope keeps the address of hr and reads it when it ends. hr is declared first,
            // so it is still alive when the scope's destructor runs.
            HRESULT hr = E_UNEXPECTED;
            CYxTraceHRES scope;
            // The sink has to be set before Begin, which decides whether the scope is active and
            // may already write a line.
            scope.SetSink(&log);
            scope.Begin(&hr, L"App", L"Run", c.flags, &TestDescriber);
            // The value at the end counts, not the one at the start.
            hr = c.hr;
        }
        EXPECT_EQ(c.lines, log.lines) << "flags " << c.flags << " hr " << std::hex << c.hr;
        EXPECT_EQ(1u, log.refs);
    }
}

TEST(TraceHres, EndedEarly_WritesOneEndLineWithTheResultThen)
{
    TestLog log;
    {
        HRESULT hr = E_ACCESSDENIED;
        CYxTraceHRES scope;
        scope.SetSink(&log);
        scope.Begin(&hr, L"Gen", L"Step", 6, &TestDescriber);
        scope.End();
        // Neither the second End nor the destructor may write again. If one did, a line of level 2
        // with 0x00000001 would follow.
        hr = S_FALSE;
        scope.End();
    }
    EXPECT_EQ((std::vector<Line>{{3, L"Gen", L"Step: 0x80070005 (Access denied.)"}}), log.lines);
}

TEST(TraceHres, EndLineWithDurationAndExtra_HasThemInThatOrder)
{
    TestLog log;
    {
        HRESULT hr = S_OK;
        CYxTraceHRESDuration scope;
        scope.SetSink(&log);
        // 0x03 asks for the begin line and for the end line of a failure, so the result set below
        // is what brings out the second line.
        scope.Begin(&hr, L"Translater", L"SendRequest()", 0x03, &TestDescriber);
        scope.SetExtra(L"status 500");
        hr = E_ACCESSDENIED;
    }
    ASSERT_EQ(2u, log.lines.size());
    EXPECT_EQ((Line{1, L"Translater", L"SendRequest() begin..."}), log.lines[0]);
    EXPECT_EQ(3u, log.lines[1].level);
    // The measured time differs from run to run, so the pattern fixes its form, three decimals,
    // and not its value.
    std::wregex end(
        LR"(SendRequest\(\) end: 0x80070005 \(Access denied\.\) \(duration \d+\.\d{3} second\(s\)\), status 500)");
    EXPECT_TRUE(std::regex_match(log.lines[1].message, end)) << log.lines[1];
}

TEST(TraceScopes, PlainNumberAndDurationScopes_EndWithTheirSuffixAtInformationLevel)
{
    TestLog log;
    {
        CYxTrace plain;
        plain.SetSink(&log);
        plain.Begin(L"Hook", L"Install", 0x01);
    }
    {
        uint32_t count = 0;
        CYxTraceUInt number;
        number.SetSink(&log);
        // The number is read through the pointer at the end, hence 42 and not 0. Without bit 1
        // there is no begin line, and the end line leaves out the word "end".
        number.Begin(&count, L"Sys", L"Count", 0x10);
        count = 42;
        number.SetExtra(L"windows");
    }
    {
        CYxTraceDuration duration;
        duration.SetSink(&log);
        // Even with no flags the duration line is written, unlike the result scopes, which pick
        // their end line by the flags.
        duration.Begin(L"Ui", L"Load", 0);
        ::Sleep(30);
    }
    ASSERT_EQ(4u, log.lines.size());
    EXPECT_EQ((Line{1, L"Hook", L"Install begin..."}), log.lines[0]);
    EXPECT_EQ((Line{1, L"Hook", L"Install end"}), log.lines[1]);
    EXPECT_EQ((Line{0x80000001, L"Sys", L"Count: 42, windows"}), log.lines[2]);
    EXPECT_EQ(1u, log.lines[3].level);
    std::wsmatch m;
    ASSERT_TRUE(std::regex_match(log.lines[3].message, m, std::wregex(LR"(Load: duration (\d+\.\d{3}) second\(s\))")))
        << log.lines[3];
    // Asks only for more than zero, not for the full 30 ms of the sleep, so a coarse timer doesn't
    // fail the test.
    EXPECT_GT(std::stod(m[1].str()), 0.0);
}

TEST(TraceScopes, SinkClosedAtTheStart_KeepsTheScopeSilentEvenWhenItOpensLater)
{
    TestLog log;
    log.open = false;
    {
        HRESULT hr = E_ACCESSDENIED;
        CYxTraceHRES scope;
        scope.SetSink(&log);
        scope.Begin(&hr, L"App", L"Run", 0x0F, &TestDescriber);
        // Opening the sink now changes nothing, because Begin has already found it closed. The
        // failure in hr would otherwise give an end line.
        log.open = true;
        EXPECT_FALSE(scope.IsActive());
    }
    EXPECT_TRUE(log.lines.empty());
    // A scope that stays silent must not hold on to the sink either.
    EXPECT_EQ(1u, log.refs);

    // Open at the start: the scope keeps its sink to the end, closed or not.
    {
        HRESULT hr = E_ACCESSDENIED;
        CYxTraceHRES scope;
        scope.SetSink(&log);
        // 0x02 gives no begin line, so the single line counted below is the end line, written
        // after the sink was closed.
        scope.Begin(&hr, L"App", L"Run", 0x02, &TestDescriber);
        log.open = false;
    }
    EXPECT_EQ(1u, log.lines.size());
}

// Records whether each message it is given sits in a block that is zeroed
// when freed.
class WipeCheckLog : public TestLog
{
public:
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override
    {
        // The block is checked during the call, while the message is sure to be alive. A null
        // message counts as not wiped.
        wiped.push_back(message && YxBsobIsWipeOnFree(message) != 0);
        TestLog::Write(level, component, message);
    }
    std::vector<bool> wiped;
};

// Shows what a scope keeps of its texts.
class ProbeScope : public CYxTraceHRES
{
public:
    bool TextWiped() const { return m_text.IsWipeOnFree() != 0; }
    bool ExtraWiped() const { return m_extra.IsWipeOnFree() != 0; }
};

TEST(TraceScopes, SensitiveScope_KeepsItsTextsAndLinesInWipedBlocks)
{
    // The round without the flag is the control: it shows that the wiping comes from the flag and
    // isn't there anyway.
    for (uint32_t sensitive : {0u, YX_TRACE_SENSITIVE})
    {
        WipeCheckLog log;
        {
            HRESULT hr = S_FALSE;
            ProbeScope scope;
            scope.SetSink(&log);
            scope.Begin(&hr, L"Keys", L"typed secret", YX_TRACE_BEGIN | YX_TRACE_DEFAULT | sensitive, &TestDescriber);
            scope.SetExtra(L"more secret");
            // Has to be asked before the block ends, as the scope's texts go away with it.
            EXPECT_EQ(sensitive != 0, scope.TextWiped());
            EXPECT_EQ(sensitive != 0, scope.ExtraWiped());
        }
        ASSERT_EQ(2u, log.lines.size());
        EXPECT_EQ(L"typed secret begin...", log.lines[0].message);
        EXPECT_EQ(L"typed secret end: 0x00000001 (False.), more secret", log.lines[1].message);
        // One entry for each line, so the begin line and the assembled end line are both covered,
        // not just the stored parts.
        EXPECT_EQ((std::vector<bool>{sensitive != 0, sensitive != 0}), log.wiped);
    }
}

TEST(TraceSink, ProcessWideSink_IsTakenOnlyWhileSetAndOpen)
{
    TestLog log;
    YxP<IYxLog> got;
    EXPECT_FALSE(YxGetTraceSink(got));

    YxSetTraceSink(&log);
    // One reference is the test's own, the other belongs to the process-wide holder.
    EXPECT_EQ(2u, log.refs);
    ASSERT_TRUE(YxGetTraceSink(got));
    EXPECT_EQ(&log, got.Get());
    // Gives back the reference just taken, so that the 3 expected below is made up of the test,
    // the holder and the scope.
    got = nullptr;
    {
        HRESULT hr = S_FALSE;
        // This constructor begins at once with the process-wide sink, the default flags and the
        // system's texts.
        CYxTraceHRES scope(&hr, L"App", L"Run");
        EXPECT_EQ(3u, log.refs);
    }
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(2u, log.lines[0].level);
    // The system's message of code 0, as the system words it.
    YxStrW zero;
    ASSERT_EQ(S_OK, YxGetHresMessage(S_OK, zero, 1033));
    // The line shows code 1 with the text of code 0: S_FALSE is expected to be worded like S_OK.
    EXPECT_EQ(std::wstring(L"Run: 0x00000001 (") + zero.GetStr() + L")", log.lines[0].message);

    log.open = false;
    EXPECT_FALSE(YxGetTraceSink(got));
    {
        HRESULT hr = E_ACCESSDENIED;
        CYxTraceHRESDuration scope(&hr, L"App", L"Run");
        EXPECT_FALSE(scope.IsActive());
    }
    // Opened again so that the refusal after the sink is removed can't come from its being closed.
    log.open = true;

    YxSetTraceSink(nullptr);
    EXPECT_EQ(1u, log.refs);
    EXPECT_FALSE(YxGetTraceSink(got));
    EXPECT_EQ(1u, log.lines.size());
}

// A sink that only the process-wide holder and the scopes keep alive. A
// reference taken at count 0 while the holder no longer has it is one taken
// from a sink already let go.
class CountedSink : public IYxLog
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        // fetch_add returns the count before the call, so 0 means that nobody held the sink.
        // inHolder excuses the holder's own first reference.
        if (refs.fetch_add(1) == 0 && !inHolder)
            ++revived;
        return 1;
    }
    // Doesn't delete at 0. The sinks live in the test's array, so a late AddRef lands on a live
    // object and can be counted.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    void STDMETHODCALLTYPE Write(uint32_t, const wchar_t*, const wchar_t*) override {}
    bool STDMETHODCALLTYPE IsOpen() override { return true; }

    std::atomic<long> refs{0};
    std::atomic<bool> inHolder{false};
    std::atomic<int> revived{0};
};

TEST(TraceSink, SwappedWhileScopesStartOnOtherThreads_NeverHandsOutAReleasedSink)
{
    CountedSink sinks[2];
    std::atomic<bool> stop{false};
    std::vector<std::thread> scopes;
    for (int t = 0; t < 3; ++t)
    {
        scopes.emplace_back([&] {
            while (!stop)
            {
                HRESULT hr = S_FALSE;
                // Each round takes the current sink, if there is one, and releases it when the
                // scope ends, which races with the swaps below.
                CYxTraceHRES scope(&hr, L"App", L"Run");
            }
        });
    }
    CountedSink* held = nullptr;
    for (int i = 0; i < 20000; ++i)
    {
        // Goes round sinks[0], sinks[1] and no sink, so threads meet both a direct swap and an
        // empty holder.
        CountedSink* next = (i % 3 == 2) ? nullptr : &sinks[i % 3];
        // The mark is set before the sink goes in and cleared only after it has been replaced. In
        // the other order a proper reference could be counted as revived.
        if (next)
            next->inHolder = true;
        YxSetTraceSink(next);
        if (held && held != next)
            held->inHolder = false;
        held = next;
    }
    // The last round, i = 19999, leaves sinks[1] set, so the holder must be emptied for that count
    // to reach 0.
    YxSetTraceSink(nullptr);
    stop = true;
    // Running scopes may still hold references, so the counts are final only once all threads have
    // ended.
    for (auto& t : scopes)
        t.join();
    for (CountedSink& s : sinks)
    {
        EXPECT_EQ(0, s.revived.load());
        EXPECT_EQ(0, s.refs.load());
    }
}

}  // namespace
