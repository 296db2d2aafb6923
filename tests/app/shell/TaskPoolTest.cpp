// The task pool and the calls other threads make on the main thread, inside a
// running application base.
#include "AppFixture.h"
#include "CommonApp/ThreadPool.h"
#include "ShellTestUtil.h"

#include <gtest/gtest.h>

#include <set>

using namespace yxst;

namespace {

// Passes itself to the body, so a lambda can poll IsAbortRequested() on the very task it runs in.
class FnTask : public CMainAppBaseImpl::TaskBase
{
public:
    explicit FnTask(std::function<HRESULT(FnTask&)> body) : m_body(std::move(body)) {}
    HRESULT DoTask() override { return m_body(*this); }

private:
    std::function<HRESULT(FnTask&)> m_body;
};

YxP<FnTask> MakeTask(std::function<HRESULT(FnTask&)> body) { return YxP<FnTask>(new FnTask(std::move(body)), false); }

// A message of the pool with a body of the test's.
class FnMsg : public YxThrAsyncMsgDataBase
{
public:
    explicit FnMsg(std::function<HRESULT()> body) : m_body(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE Run() override { return m_body(); }

private:
    std::function<HRESULT()> m_body;
};

// Returns what PostMsg said, not what the body returns. The body runs later on a worker, so
// whatever it captures by reference must live until it has finished; the tests declare such
// variables before Run for that reason.
HRESULT PostToPool(CMainAppBaseImpl& app, std::function<HRESULT()> body)
{
    YxP<IYxThrAsync> pool(app.GetAsyncQueue(true), false);
    auto* msg = YxHeapNew<FnMsg>(std::move(body));
    HRESULT hr = pool->PostMsg(msg);
    // Gives up the creator's own reference, so msg must not be used after this line.
    msg->Release();
    return hr;
}

// The cast is unchecked and relies on the queue of GetAsyncQueue(true) being the ThreadPool. The
// local holder is gone on return, so the reference is good only while the application keeps its
// pool.
CMainAppBaseImpl::ThreadPool& PoolOf(CMainAppBaseImpl& app)
{
    YxP<IYxThrAsync> pool(app.GetAsyncQueue(true), false);
    return *static_cast<CMainAppBaseImpl::ThreadPool*>(pool.Get());
}

// Posted, not sent: the call returns at once and WM_CLOSE is handled when the main thread next
// takes messages, after the script has done its remaining work.
void Close(TestApp& app) { PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0); }

TEST(TaskPool, RunTask_RunsOnALowestPriorityWorker_AndReturnsTheTasksResult)
{
    for (bool inMainLoop : {false, true})
    {
        SCOPED_TRACE(inMainLoop ? "waiting in the main loop" : "polling");
        AppRun run;
        DWORD worker = 0;
        int priority = 0;
        HRESULT result = S_OK;
        EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
            // The result is a success code other than S_OK, and `result` starts as S_OK, so the
            // comparison below passes only if RunTask hands on the task's own value.
            auto task = MakeTask([&](FnTask&) {
                worker = GetCurrentThreadId();
                priority = GetThreadPriority(GetCurrentThread());
                // Keeps the task running for a while, so RunTask really has to wait in both modes.
                Sleep(100);
                return (HRESULT)0x00001234;
            });
            result = app.RunTask(task, inMainLoop);
            Close(app);
        }));
        EXPECT_EQ((HRESULT)0x00001234, result);
        EXPECT_NE(0u, worker);
        EXPECT_NE(GetCurrentThreadId(), worker);
        EXPECT_EQ(THREAD_PRIORITY_LOWEST, priority);
    }
}

// A timer procedure gets no context pointer, so the application and the results pass through
// globals.
CMainAppBaseImpl* g_timerApp = nullptr;
HRESULT g_secondRun = E_FAIL;
HRESULT g_abort = E_FAIL;
LONG g_ticks = 0;

// A timer without a window is called while messages are dispatched, so a tick during RunTask shows
// that its wait keeps the loop going. The timer is ended first, which keeps the count at one. The
// second RunTask must come before the abort, while the first task is certain to be running.
void CALLBACK WhileTaskRuns(HWND, UINT, UINT_PTR id, DWORD)
{
    // Runs on the main thread inside RunTask's wait, as a script would.
    KillTimer(nullptr, id);
    ++g_ticks;
    auto other = MakeTask([](FnTask&) { return S_OK; });
    g_secondRun = g_timerApp->RunTask(other, false);
    g_abort = g_timerApp->AbortCurTask();
}

TEST(TaskPool, WhileATaskRuns_TheMainLoopGoesOn_ASecondRunTaskIsBusy_AndAbortReachesTheTask)
{
    AppRun run;
    HRESULT result = E_FAIL, idleAbort = E_FAIL;
    bool sawAbort = false;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        // No task runs yet, and the answer to that is S_FALSE rather than an error.
        idleAbort = app.AbortCurTask();
        g_timerApp = &app;
        g_ticks = 0;
        // Bounded to 1000 rounds of 10 ms, about 10 s: if the abort never arrives the test fails
        // on sawAbort instead of hanging.
        auto task = MakeTask([&](FnTask& self) {
            for (int i = 0; i < 1000 && !self.IsAbortRequested(); ++i)
                Sleep(10);
            sawAbort = self.IsAbortRequested();
            return S_OK;
        });
        // Has to be set before RunTask, which does not return until the task ends. With no window
        // the system picks the timer id, and the callback uses the id it is given to end the
        // timer.
        SetTimer(nullptr, 0, 100, &WhileTaskRuns);
        result = app.RunTask(task, true);
        Close(app);
    }));
    EXPECT_EQ(S_FALSE, idleAbort);
    EXPECT_EQ(1, g_ticks);
    EXPECT_EQ(YX_APP_E_BUSY, g_secondRun);
    EXPECT_EQ(S_OK, g_abort);
    EXPECT_TRUE(sawAbort);
    // The task itself returned S_OK, so this code comes from the abort request and takes the place
    // of the task's result.
    EXPECT_EQ(YX_APP_S_TASK_ABORTED, result);
}

TEST(TaskPool, TwentySixPosts_StartTwentyFiveWorkers_TheLastWaitsForAFreeOne)
{
    AppRun run;
    // Manual reset, so one SetEvent frees the 25 waiting bodies and also lets the 26th through
    // when it reaches the gate later.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG started = 0, done = 0;
    std::mutex m;
    std::set<DWORD> threads;
    LONG startedBeforeGate = 0;
    uint32_t running = 0;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        for (int i = 0; i < 26; ++i)
            EXPECT_EQ(S_OK, PostToPool(app, [&]() -> HRESULT {
                          InterlockedIncrement(&started);
                          {
                              // Up to 25 workers insert at the same time, and std::set has no
                              // locking of its own.
                              std::lock_guard<std::mutex> lock(m);
                              threads.insert(GetCurrentThreadId());
                          }
                          // The time limit lets the workers finish even if the gate is never
                          // opened.
                          WaitForSingleObject(gate, 20000);
                          InterlockedIncrement(&done);
                          return S_OK;
                      }));
        PumpUntil([&] { return started >= 25; }, 10000);
        // With 25 started, a wrongly created 26th worker gets 300 ms to show up in `started`
        // before the count is taken.
        Pump(300);
        startedBeforeGate = started;
        // Must be read before the gate opens, while all the started bodies are still held.
        running = PoolOf(app).GetRunningCount();
        SetEvent(gate);
        PumpUntil([&] { return done == 26; }, 10000);
        Close(app);
    }));
    CloseHandle(gate);
    EXPECT_EQ(25, startedBeforeGate);
    EXPECT_EQ(25u, running);
    EXPECT_EQ(26, done);
    // 26 bodies on 25 different thread ids: the last one ran on a worker that had already done
    // another.
    EXPECT_EQ(25u, threads.size());
}

// Idle time is measured on this clock, so it passes only when the test moves g_now. The workers
// read it while the main thread changes it, hence volatile.
volatile DWORD g_now = 1000;
DWORD WINAPI FakeClock() { return g_now; }

TEST(TaskPool, IdleWorker_EndsAtTheFirstTickAfterTheIdleTime)
{
    AppRun run;
    uint32_t afterWork = 0, atLimit = 0, pastLimit = 0, again = 0;
    volatile LONG runs = 0;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        // Set again here because the global keeps its value from an earlier run of the test.
        g_now = 1000;
        PoolOf(app).SetTiming(20, CMainAppBaseImpl::ThreadPool::kIdleMs, &FakeClock);
        EXPECT_EQ(S_OK, PostToPool(app, [&]() -> HRESULT {
                      InterlockedIncrement(&runs);
                      return S_OK;
                  }));
        PumpUntil([&] { return runs == 1; }, 5000);
        // `runs` changes inside the body, before the worker is idle. The pause lets it become idle
        // while the clock still shows 1000; if it began idling after the clock moved, the later
        // step of 1 ms would not take it past the limit.
        Pump(100);
        afterWork = PoolOf(app).GetRunningCount();
        g_now += CMainAppBaseImpl::ThreadPool::kIdleMs;  // exactly the idle time: not yet
        // Real time for the worker to end too early. It has been idle for exactly kIdleMs (from
        // 1000 to 1000 + kIdleMs), which must not be enough; the next millisecond is.
        Pump(300);
        atLimit = PoolOf(app).GetRunningCount();
        g_now += 1;
        PumpUntil([&] { return PoolOf(app).GetRunningCount() == 0; }, 3000);
        pastLimit = PoolOf(app).GetRunningCount();
        // The next post reaps the slot and starts a worker again.
        EXPECT_EQ(S_OK, PostToPool(app, [&]() -> HRESULT {
                      InterlockedIncrement(&runs);
                      return S_OK;
                  }));
        PumpUntil([&] { return runs == 2; }, 5000);
        again = PoolOf(app).GetRunningCount();
        Close(app);
    }));
    EXPECT_EQ(1u, afterWork);
    EXPECT_EQ(1u, atLimit);
    EXPECT_EQ(0u, pastLimit);
    EXPECT_EQ(2, runs);
    EXPECT_EQ(1u, again);
}

TEST(MainThreadCalls, FromAWorker_RunOnTheMainThreadInOrder)
{
    AppRun run;
    std::vector<HRESULT> results;
    YX_VAL got(YX_VALKIND_U32);
    HRESULT getHr = E_FAIL;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        auto task = MakeTask([&](FnTask&) {
            for (uint32_t n = 1; n <= 5; ++n)
            {
                YX_VAL v(YX_VALKIND_U32);
                v.SetUInt32(n);
                YxBsob out;
                results.push_back(app.SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_MEMORY, &v, &out));
            }
            // The length word loses bit 31 on its way, except for -1.
            getHr =
                app.GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, nullptr, 0x80000005u, &got);
            return S_OK;
        });
        // The worker's calls need the main thread, which is inside RunTask at that moment; waiting
        // in the main loop is what lets it serve them. The worker alone touches `results` until
        // RunTask returns, so no lock is needed.
        EXPECT_EQ(S_OK, app.RunTask(task, true));
        Close(app);
    }));
    EXPECT_EQ(std::vector<HRESULT>(5, S_OK), results);
    std::string missing;
    // The last entry shows the lost bit: 0x80000005 without bit 31 is 5.
    EXPECT_TRUE(
        run.record.InOrder({"engine: Secured 1 on main", "engine: Secured 2 on main", "engine: Secured 3 on main",
                            "engine: Secured 4 on main", "engine: Secured 5 on main", "engine: GetSecured 5"},
                           &missing))
        << missing;
    EXPECT_FALSE(run.record.Has("on other"));
    EXPECT_EQ(S_OK, getHr);
}

// A call made once the main loop has ended, or posted while the main thread
// no longer runs its loop, fails at once instead of holding up the shutdown.
TEST(MainThreadCalls, AfterTheMainLoopEnded_FailAtOnce)
{
    struct Case
    {
        const char* name;
        bool postBeforeEnd;
    };
    for (const Case& c : {Case{"called after the end", false}, Case{"posted before, never run", true}})
    {
        SCOPED_TRACE(c.name);
        AppRun run;
        HRESULT hr = E_FAIL;
        DWORD took = 0;
        volatile LONG posted = 0;
        EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine& engine) {
            EXPECT_EQ(S_OK, PostToPool(app, [&]() -> HRESULT {
                          // In the first case the worker holds its call back until the main loop
                          // has ended; in the second it calls while the script below still
                          // occupies the main thread.
                          if (!c.postBeforeEnd)
                              while (!app.IsMainLoopEnded())
                                  Sleep(5);
                          InterlockedExchange(&posted, 1);
                          YX_VAL v(YX_VALKIND_U32);
                          v.SetUInt32(7);
                          YxBsob out;
                          const DWORD t0 = GetTickCount();
                          hr = app.SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_MEMORY, &v, &out);
                          took = GetTickCount() - t0;
                          return S_OK;
                      }));
            if (c.postBeforeEnd)
            {
                // The main thread is busy and then leaves without a loop.
                while (!posted)
                    Sleep(5);
                // `posted` is set just before the call, so the worker needs this time to get its
                // call waiting while the main thread handles nothing.
                Sleep(200);
                engine.skipLoop = true;
            }
            else
                Close(app);
        }));
        EXPECT_EQ(E_ABORT, hr);
        // In the second case the time includes the script's 200 ms sleep, so the limit leaves room
        // for that but not for a long wait.
        EXPECT_LT(took, 1000u);
        EXPECT_FALSE(run.record.Has("engine: Secured"));
        // The worker came back from its failed call in time, so the shutdown had no task to give
        // up on.
        EXPECT_FALSE(run.record.Has("did not end"));
    }
}

}  // namespace

namespace {

// Never set: the stuck worker below waits for the process's end.
HANDLE g_never = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// An update check and a task that do not stop when asked: the shutdown waits
// a bounded time for each and goes on.
TEST(Shutdown, UpdateCheckAndTaskThatNeverEnd_AreWaitedForABoundedTime)
{
    AppRun run;
    run.update.stuck = true;
    volatile LONG running = 0;
    const DWORD t0 = GetTickCount();
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        // This worker outlives the test. It writes `running` before it waits and touches no local
        // afterwards, because the test's stack frame is gone by then; the event is global for the
        // same reason.
        EXPECT_EQ(S_OK, PostToPool(app, [&running]() -> HRESULT {
                      InterlockedExchange(&running, 1);
                      WaitForSingleObject(g_never, INFINITE);
                      return S_OK;
                  }));
        // Closing earlier could start the shutdown before the worker is stuck, with no task to
        // wait for.
        PumpUntil([&] { return running != 0; }, 5000);
        Close(app);
    }));
    const DWORD took = GetTickCount() - t0;
    // The limits are for the whole run, with some slack for the tick counter. With the 10000 ms
    // named in the messages they mean 9.5 s up to 15 s, so two full waits one after the other, 20
    // s, would fail.
    EXPECT_GE(took, YX_APP_STOP_WAIT_MS - 500);
    EXPECT_LT(took, YX_APP_STOP_WAIT_MS + 5000);
    std::string missing;
    EXPECT_TRUE(run.record.InOrder({"App: Shutdown: update check", "the update check did not end within 10000 ms",
                                    "App: Shutdown: task pool", "a task did not end within 10000 ms",
                                    "App: Shutdown: GUI engine close", "App: Shutdown end: 0x00000000"},
                                   &missing))
        << missing;
}

}  // namespace
