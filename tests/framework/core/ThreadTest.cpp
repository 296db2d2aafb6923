/*
 * Tests handle holders, thread objects, priority scopes and the message loop against real Win32
 * threads. Two helper threads carry most tests: one blocks on an event until released, the other
 * runs the message loop and records each step under a lock. A test starts a helper, waits for a
 * sign that it is running, and drives it with events or posted messages. Plain option fields of
 * the loop thread are set before its start, because that thread reads them without a lock.
 */
#include "YxGenI/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// A thread that blocks until released and then ends with a given code.
class GateThread : public YxThr
{
public:
    // The event is manual-reset and stays set once signalled, so a Release that comes before the
    // thread's wait is not lost.
    explicit GateThread(DWORD code) : m_code(code), m_release(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~GateThread()
    {
        // Opening the gate first lets a blocked thread end. Both calls belong in this body, since
        // the members the thread uses are destroyed before the base destructor runs. A thread
        // started suspended must have been resumed by now; the event alone cannot wake it.
        Release();
        Close();
    }
    DWORD ThrFunc() override
    {
        // Set before the wait, so true with the gate still closed means the thread has started and
        // cannot have ended.
        m_ran = true;
        ::WaitForSingleObject(m_release, INFINITE);
        return m_code;
    }
    void Release() { ::SetEvent(m_release); }

    std::atomic<bool> m_ran{false};

private:
    DWORD m_code;
    YxHndT m_release;
};

enum class Step
{
    Before,
    OnMsg,
    After,
    Tick,
    Continue
};

struct Record
{
    Step step;
    // Tick records carry 0 here and in wParam, because a tick reaches CanContinue without a
    // message.
    UINT msg;
    WPARAM wParam;
};

// A loop thread that records what its loop steps see. It ends after a WM_QUIT
// unless told to ignore quits, and after `m_ticksToRun` timer ticks when that is
// not 0. WM_APP + 1 makes it start a timer of its own (not the loop's).
class LoopThread : public YxMsgLoop, public YxThr
{
public:
    explicit LoopThread(DWORD period) : m_period(period), m_ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~LoopThread()
    {
        // The flag must be set before the post, so that the loop woken by the null message finds
        // it in CanContinue. The id is still 0 if no thread was started.
        m_stop = true;
        if (m_tid)
            YxPostThreadNull(m_tid);
        Close();
    }

    // Returns once the new thread has a message queue, so a post right afterwards has somewhere to
    // go. A failed start skips the wait, since nobody would set the event.
    HRESULT StartAndWait()
    {
        HRESULT hr = Start(false, THREAD_PRIORITY_NORMAL, &m_tid);
        if (SUCCEEDED(hr))
            ::WaitForSingleObject(m_ready, INFINITE);
        return hr;
    }

    DWORD ThrFunc() override
    {
        // The queue must exist before the owner posts to it.
        MSG m;
        ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        ::SetEvent(m_ready);
        Run(m_period);
        // A fixed mark that tells a test that Run returned.
        return 7;
    }

    bool CanContinue(bool quit, bool tick) override
    {
        if (tick)
        {
            Add({Step::Tick, 0, 0});
            // With m_ticksToRun at 3, ticks 1 and 2 continue and tick 3 ends the loop. At 0 the
            // count is never touched and ticks go on without limit.
            if (m_ticksToRun && ++m_ticks >= m_ticksToRun)
                return false;
            return true;
        }
        if (quit)
            ++m_quits;
        // Tested before m_ignoreQuit, so the destructor can also end a loop that ignores quits.
        // The quit has already been counted by then.
        if (m_stop)
            return false;
        return m_ignoreQuit ? true : YxMsgLoop::CanContinue(quit, tick);
    }
    void OnMsgBefore(MSG* msg) override
    {
        // With no window the system picks the timer id and WM_TIMER arrives in this thread's
        // queue. The id is kept to recognise that message later.
        if (msg->message == WM_APP + 1)
            m_ownTimer = ::SetTimer(nullptr, 0, 20, nullptr);
        Add({Step::Before, msg->message, msg->wParam});
    }
    bool OnMsg(MSG* msg) override
    {
        Add({Step::OnMsg, msg->message, msg->wParam});
        // The last operand keeps a WM_TIMER with id 0 from matching while no timer has been
        // started.
        if (msg->message == WM_TIMER && msg->wParam == m_ownTimer && m_ownTimer)
        {
            ::KillTimer(nullptr, m_ownTimer);
            m_sawOwnTimer = true;
        }
        return true;
    }
    void OnMsgAfter(MSG* msg) override { Add({Step::After, msg->message, msg->wParam}); }

    // Hands out a copy made under the lock, so callers can walk it while the loop thread keeps
    // adding records.
    std::vector<Record> Records()
    {
        ::EnterCriticalSection(&m_cs);
        std::vector<Record> r = m_records;
        ::LeaveCriticalSection(&m_cs);
        return r;
    }

    // A msg of 0 matches every message. WM_NULL is itself 0, so asking for it counts all records
    // of that step.
    size_t CountSteps(Step s, UINT msg = 0)
    {
        size_t n = 0;
        for (const Record& r : Records())
            if (r.step == s && (msg == 0 || r.msg == msg))
                ++n;
        return n;
    }

    DWORD m_tid = 0;
    int m_ticksToRun = 0;
    bool m_ignoreQuit = false;
    // Atomic, like the two fields below, because the test thread and the loop thread both use it
    // while the loop runs.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_quits{0};
    std::atomic<bool> m_sawOwnTimer{false};
    UINT_PTR m_ownTimer = 0;

private:
    void Add(const Record& r)
    {
        ::EnterCriticalSection(&m_cs);
        m_records.push_back(r);
        ::LeaveCriticalSection(&m_cs);
    }

    // Ties the critical section's setup and cleanup to the lifetime of the owning object.
    struct Cs
    {
        Cs() { ::InitializeCriticalSection(&cs); }
        ~Cs() { ::DeleteCriticalSection(&cs); }
        CRITICAL_SECTION cs;
    };
    DWORD m_period;
    int m_ticks = 0;
    YxHndT m_ready;
    Cs m_csHolder;
    CRITICAL_SECTION& m_cs = m_csHolder.cs;
    std::vector<Record> m_records;
};

// Polls until the condition holds; the caller asserts on the result, so a
// broken loop fails the test instead of hanging it.
template <class F>
bool WaitFor(F cond, DWORD limitMs = 10000)
{
    // Counts only the nominal sleep time: the default limit gives up to 1000 checks, 10 ms apart.
    // A limit of 0 goes straight to the single check at the end.
    for (DWORD waited = 0; waited < limitMs; waited += 10)
    {
        if (cond())
            return true;
        ::Sleep(10);
    }
    // Catches a condition that became true during the last sleep.
    return cond();
}

// Windows may reuse the value of a closed handle, so ask right after the close, before other
// handles are created.
bool IsOpenHandle(HANDLE h)
{
    DWORD flags = 0;
    return ::GetHandleInformation(h, &flags) != FALSE;
}

TEST(HandleHolders, AttachClosesTheOldHandleAndKeepsTheNew)
{
    HANDLE first = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
        YxHndT h(first);
        h.Attach(second);
        EXPECT_FALSE(IsOpenHandle(first));
        EXPECT_EQ(second, h.Get());
        h.Attach(nullptr);
        EXPECT_FALSE(IsOpenHandle(second));
        EXPECT_FALSE(h.IsSet());
    }
}

TEST(HandleHolders, FileHandleIsEmptyAtMinusOneNotNull)
{
    YxFileHnd f;
    EXPECT_EQ(INVALID_HANDLE_VALUE, f.Get());
    // An event serves here because it is closed by the same call as a file handle.
    HANDLE ev = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    f.Attach(ev);
    f.Close();
    EXPECT_EQ(INVALID_HANDLE_VALUE, f.Get());
    EXPECT_FALSE(IsOpenHandle(ev));
}

TEST(ThreadObject, ExitCodeIsStillActiveWhileRunningThenTheThreadsResult)
{
    GateThread t(42);
    ASSERT_EQ(S_OK, t.Start());
    // Without this wait the checks below could run before the thread has reached its function.
    ASSERT_TRUE(WaitFor([&] { return t.m_ran.load(); }));
    // STILL_ACTIVE is 259, so the thread's own result of 42 cannot be mistaken for it.
    EXPECT_EQ((DWORD)STILL_ACTIVE, t.GetExitCode());
    EXPECT_FALSE(t.Wait(0));
    t.Release();
    EXPECT_TRUE(t.Wait(10000));
    EXPECT_EQ(42u, t.GetExitCode());
}

TEST(ThreadObject, EmptyHolderWaitsAtOnceAndReportsNoExitCode)
{
    YxThrHnd h;
    // An infinite wait must return at once here, as there is no thread whose end could be awaited.
    EXPECT_TRUE(h.Wait(INFINITE));
    h.WaitAndClose();
    EXPECT_EQ((DWORD)-1, h.GetExitCode());
    EXPECT_EQ((DWORD)-1, h.GetProcessExitCode());
}

TEST(ThreadObject, StartedSuspendedDoesNotRunUntilResumed)
{
    GateThread t(1);
    DWORD tid = 0;
    ASSERT_EQ(S_OK, t.Start(true, THREAD_PRIORITY_NORMAL, &tid));
    EXPECT_NE(0u, tid);
    ::Sleep(50);
    // The sleep gives a wrongly running thread time to show itself before this check.
    EXPECT_FALSE(t.m_ran.load());
    ::ResumeThread(t.Get());
    EXPECT_TRUE(WaitFor([&] { return t.m_ran.load(); }));
}

TEST(ThreadObject, StartSetsOnlyAPriorityOtherThanNormal)
{
    GateThread low(0), normal(0);
    // Suspended threads cannot end before their priorities are read. Both are resumed afterwards,
    // so they can pass the gate when the destructors open it.
    ASSERT_EQ(S_OK, low.Start(true, THREAD_PRIORITY_LOWEST));
    ASSERT_EQ(S_OK, normal.Start(true, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(THREAD_PRIORITY_LOWEST, ::GetThreadPriority(low.Get()));
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, ::GetThreadPriority(normal.Get()));
    ::ResumeThread(low.Get());
    ::ResumeThread(normal.Get());
}

TEST(ThreadObject, RestartReplacesAndClosesTheOldHandle)
{
    GateThread t(3);
    ASSERT_EQ(S_OK, t.Start());
    t.Release();
    ASSERT_TRUE(t.Wait(10000));
    HANDLE old = t.Get();
    // The gate is still open from the first run, so this thread finishes without another Release.
    ASSERT_EQ(S_OK, t.Start());
    // Two handles open at the same time have different values, so this relies on the new thread
    // being created before the old handle is closed.
    EXPECT_NE(old, t.Get());
    EXPECT_TRUE(t.Wait(10000));
    EXPECT_EQ(3u, t.GetExitCode());
}

std::atomic<bool> g_slowFinished{false};
DWORD WINAPI SlowThread(void*)
{
    ::Sleep(100);
    g_slowFinished = true;
    return 0;
}

TEST(ThreadObject, DestroyingTheHolderWaitsForTheThread)
{
    g_slowFinished = false;
    {
        YxThrHnd h(::CreateThread(nullptr, 0, &SlowThread, nullptr, 0, nullptr));
        ASSERT_TRUE(h.IsSet());
    }
    // The thread sleeps 100 ms before setting the flag, so it is true here only if leaving the
    // scope waited.
    EXPECT_TRUE(g_slowFinished.load());
}

TEST(ThreadPriorityScope, NullThreadRestoresTheCallersPriority)
{
    int before = ::GetThreadPriority(::GetCurrentThread());
    {
        // Given no thread, the scope acts on the calling one.
        YxThrPriorityScope scope(THREAD_PRIORITY_BELOW_NORMAL);
        EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, ::GetThreadPriority(::GetCurrentThread()));
    }
    EXPECT_EQ(before, ::GetThreadPriority(::GetCurrentThread()));
}

// Shared by the priority tests, each of which resets it before installing the handler. Only the
// last report's text is kept, while calls counts them all.
struct PriorityReports
{
    int calls = 0;
    uint32_t severity = 0;
    std::wstring text;
} g_priorityReports;

void RecordPriorityReport(uint32_t severity, const wchar_t* format, va_list args)
{
    wchar_t buf[256];
    _vsnwprintf(buf, 255, format, args);
    // _vsnwprintf leaves out the terminator when the text fills the given length, so the spare
    // last element is set by hand.
    buf[255] = 0;
    ++g_priorityReports.calls;
    g_priorityReports.severity = severity;
    g_priorityReports.text = buf;
}

// No thread takes priority 1000: the system refuses it.
const int kRefusedPriority = 1000;

TEST(ThreadObject, RefusedPriorityIsReportedAndTheThreadStillRuns)
{
    g_priorityReports = PriorityReports();
    YxRtAssertHandlerFn previous = YxSetRtAssertHandler(&RecordPriorityReport);
    GateThread t(5);
    HRESULT hr = t.Start(false, kRefusedPriority);
    // Restored before the first ASSERT, which would leave the test and keep the recorder
    // installed.
    YxSetRtAssertHandler(previous);
    ASSERT_EQ(S_OK, hr) << "the thread was created; the caller must still wait for it";
    EXPECT_TRUE(WaitFor([&] { return t.m_ran.load(); }));
    t.Release();
    EXPECT_TRUE(t.Wait(10000));
    EXPECT_EQ(5u, t.GetExitCode());
    EXPECT_EQ(1, g_priorityReports.calls);
    EXPECT_EQ(YX_RTASSERT_WARNING, g_priorityReports.severity);
    // Position 0 means the text starts this way. 0x8007 marks a Win32 error, and the code after it
    // is left open.
    EXPECT_EQ(0u, g_priorityReports.text.find(L"SetThreadPriority(1000) failed (0x8007")) << g_priorityReports.text;
}

TEST(ThreadPriorityScope, RefusedPriorityIsReportedAndNothingIsRestored)
{
    const int before = ::GetThreadPriority(::GetCurrentThread());
    g_priorityReports = PriorityReports();
    YxRtAssertHandlerFn previous = YxSetRtAssertHandler(&RecordPriorityReport);
    {
        YxThrPriorityScope scope(kRefusedPriority);
        EXPECT_EQ(before, ::GetThreadPriority(::GetCurrentThread()));
    }
    // The recorder stays in place until the scope has ended, so a failed restore would be counted
    // as a second call.
    YxSetRtAssertHandler(previous);
    EXPECT_EQ(before, ::GetThreadPriority(::GetCurrentThread()));
    EXPECT_EQ(1, g_priorityReports.calls) << "only the refused change, no failed restore";
    EXPECT_EQ(0u, g_priorityReports.text.find(L"SetThreadPriority(1000) failed")) << g_priorityReports.text;
}

TEST(PostThreadNull, UnknownThreadGivesTheWin32Failure)
{
    // Thread ids are multiples of 4; 1 never names a thread.
    HRESULT hr = YxPostThreadNull(1);
    EXPECT_TRUE(FAILED(hr));
    // A Win32 error sits in the low 16 bits below 0x8007; error 1444, for example, becomes
    // 0x800705A4. The mask drops those bits.
    EXPECT_EQ(0x80070000u, (DWORD)hr & 0xFFFF0000u);
}

TEST(MessageLoop, HandlesPostedMessagesInStepOrderAndEndsOnQuit)
{
    LoopThread t((DWORD)-1);
    ASSERT_EQ(S_OK, t.StartAndWait());
    ASSERT_TRUE(::PostThreadMessageW(t.m_tid, WM_APP, 5, 0));
    ASSERT_TRUE(::PostThreadMessageW(t.m_tid, WM_QUIT, 0, 0));
    ASSERT_TRUE(t.Wait(10000));
    EXPECT_EQ(7u, t.GetExitCode());

    std::vector<Record> r = t.Records();
    // Only WM_APP leaves records. The quit reaches CanContinue alone and shows up in m_quits.
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(Step::Before, r[0].step);
    EXPECT_EQ(Step::OnMsg, r[1].step);
    EXPECT_EQ(Step::After, r[2].step);
    for (const Record& x : r)
    {
        EXPECT_EQ((UINT)WM_APP, x.msg);
        EXPECT_EQ(5u, x.wParam);
    }
    EXPECT_EQ(1, t.m_quits.load());
}

TEST(MessageLoop, WakesThroughPostThreadNullWithoutATimer)
{
    LoopThread t((DWORD)-1);
    ASSERT_EQ(S_OK, t.StartAndWait());
    EXPECT_EQ(S_OK, YxPostThreadNull(t.m_tid));
    ASSERT_TRUE(WaitFor([&] { return t.CountSteps(Step::After, WM_NULL) == 1; }));
    // The first null message was handled as ordinary work; this second one only makes the loop ask
    // CanContinue again, which now sees the flag.
    t.m_stop = true;
    EXPECT_EQ(S_OK, YxPostThreadNull(t.m_tid));
    ASSERT_TRUE(t.Wait(10000));
    EXPECT_EQ(0u, t.CountSteps(Step::Tick));
}

TEST(MessageLoop, OwnTimerTicksReachOnlyCanContinueAndCanEndTheLoop)
{
    LoopThread t(20);
    // Nothing is posted in this test, so the third tick is what ends the loop, after roughly 60
    // ms.
    t.m_ticksToRun = 3;
    ASSERT_EQ(S_OK, t.StartAndWait());
    ASSERT_TRUE(t.Wait(10000));
    EXPECT_EQ(3u, t.CountSteps(Step::Tick));
    EXPECT_EQ(0u, t.CountSteps(Step::Before, WM_TIMER));
    EXPECT_EQ(0u, t.CountSteps(Step::OnMsg, WM_TIMER));
    EXPECT_EQ(0u, t.CountSteps(Step::After, WM_TIMER));
}

TEST(MessageLoop, AnotherThreadTimerIsHandledLikeAnyMessage)
{
    // The loop's own period of 60 seconds outlasts the 10-second wait below, so the WM_TIMER seen
    // comes from the 20 ms timer.
    LoopThread t(60000);
    ASSERT_EQ(S_OK, t.StartAndWait());
    ASSERT_TRUE(::PostThreadMessageW(t.m_tid, WM_APP + 1, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return t.m_sawOwnTimer.load(); }));
    EXPECT_GE(t.CountSteps(Step::Before, WM_TIMER), 1u);
    EXPECT_GE(t.CountSteps(Step::After, WM_TIMER), 1u);
    EXPECT_EQ(0u, t.CountSteps(Step::Tick));
}

TEST(MessageLoop, LoopThatIgnoresQuitKeepsHandlingMessages)
{
    LoopThread t((DWORD)-1);
    t.m_ignoreQuit = true;
    ASSERT_EQ(S_OK, t.StartAndWait());
    ASSERT_TRUE(::PostThreadMessageW(t.m_tid, WM_QUIT, 0, 0));
    // Waiting for the count shows that the quit was taken before WM_APP is posted, so handling
    // that message proves the loop went on.
    ASSERT_TRUE(WaitFor([&] { return t.m_quits.load() == 1; }));
    ASSERT_TRUE(::PostThreadMessageW(t.m_tid, WM_APP, 9, 0));
    ASSERT_TRUE(WaitFor([&] { return t.CountSteps(Step::After, WM_APP) == 1; }));
    EXPECT_EQ(STILL_ACTIVE, t.GetExitCode());
}

}  // namespace
