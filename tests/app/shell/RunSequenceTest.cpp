// The application base's run sequence over a fake GUI engine.
#include "AppFixture.h"
#include "MainApp.h"
#include "MyAppMainBody.h"
#include "ShellTestUtil.h"

#include <gtest/gtest.h>

#include <random>

using namespace yxst;

namespace {

// Runs the application base over the fake engine and checks the order of its start, main loop and
// shutdown. A test's lambda runs on the main thread as the root layout, looks at the live window
// and copies what it needs into locals; checks that need the shutdown's lines come after Run has
// returned. A lambda that ran must end the loop, here by a posted WM_CLOSE or by destroying the
// window, or Run would not return. One test skips the application and feeds the remote
// configuration parser directly.
void Close(TestApp& app) { PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0); }

TEST(RunSequence, RootLayoutRunsThroughTheEngine_AndTheShutdownKeepsItsOrder)
{
    AppRun run;
    IYxQuellixEngineCb* host = nullptr;
    IYxDisp* appObject = nullptr;
    CMainAppBaseImpl* self = nullptr;
    std::wstring fullName, dir;
    uint32_t verMaj = 99, verMin = 99;
    HRESULT hr = run.Run([&](TestApp& app, FakeEngine& engine) {
        host = engine.host;
        appObject = engine.appObject;
        self = &app;
        fullName = app.GetInfo() ? YxP<IYxPrm>(app.GetInfo(), true).GetPrmValRef("FullProductName").GetSzW(L"") : L"";
        dir = YxP<IYxPrm>(app.GetInfo(), true).GetPrmValRef("ProductDir").GetSzW(L"");
        verMaj = YxP<IYxPrm>(app.GetInfo(), true).GetPrmValRef("VerMaj").GetUInt32(99);
        verMin = YxP<IYxPrm>(app.GetInfo(), true).GetPrmValRef("VerMin").GetUInt32(99);
        EXPECT_EQ(app.GetSysWindow(), FindWindowW(YX_APP_SYSWND_CLASS, nullptr));
        Close(app);
    });
    EXPECT_EQ(S_OK, hr);
    // An object with several interface bases has a different address for each, so self is cast to
    // the interface before the pointers are compared.
    EXPECT_EQ(static_cast<IYxQuellixEngineCb*>(self), host);
    EXPECT_EQ(static_cast<IYxDisp*>(self), appObject);
    EXPECT_EQ(L"Tavrel", fullName);
    EXPECT_EQ(static_cast<uint32_t>(YX_VERSION_MAJOR), verMaj);
    EXPECT_EQ(static_cast<uint32_t>(YX_VERSION_MINOR), verMin);
    std::wstring self_exe = SelfExe();
    // ProductDir has no backslash at its end: C:\t\app.exe gives C:\t.
    EXPECT_EQ(self_exe.substr(0, self_exe.rfind(L'\\')), dir);
    EXPECT_EQ(nullptr, FindWindowW(YX_APP_SYSWND_CLASS, nullptr)) << "the window outlived the run";

    std::string missing;
    // InOrder wants each part in a later line than the one before and lets other lines lie
    // between, so a new trace line does not break this list, while a moved shutdown step does.
    EXPECT_TRUE(run.record.InOrder({"engine: SetHost", "engine: SetAppObject", "app: Init", "App: Root layout begin",
                                    "engine: Run #Data\\Root.xml", "App: System window: close", "engine: Run returns",
                                    "App: Root layout end: 0x00000000", "App: Shutdown: update check",
                                    "App: Shutdown: task pool", "App: Shutdown: GUI engine close", "engine: Close",
                                    "App: Shutdown: uninit", "app: Uninit", "App: Shutdown: GUI engine release",
                                    "engine: Released", "App: Shutdown: statistics", "App: Shutdown: component modules",
                                    "App: Shutdown end: 0x00000000"},
                                   &missing))
        << "missing or out of order: " << missing;
}

TEST(RunSequence, TimerTicksEvery100msFromZero)
{
    AppRun run;
    std::vector<uint32_t> elapsed, interval;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        EXPECT_TRUE(PumpUntil(
            [&] {
                std::lock_guard<std::mutex> lock(app.mutex);
                return app.timerElapsed.size() >= 3;
            },
            5000));
        // std::mutex is not recursive and the condition above locks it too, so this lock comes
        // only after the pump. Close merely posts, so it may run while the lock is held.
        std::lock_guard<std::mutex> lock(app.mutex);
        elapsed = app.timerElapsed;
        interval = app.timerInterval;
        Close(app);
    }));
    ASSERT_GE(elapsed.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{0, 100, 200}), std::vector<uint32_t>(elapsed.begin(), elapsed.begin() + 3));
    EXPECT_EQ(100u, interval[0]);
}

TEST(RunSequence, PowerMessages_AnsweredTrue_SuspendAndResumeReachTheApp)
{
    AppRun run;
    std::vector<int> power;
    std::vector<LRESULT> answers;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        // SendMessageW returns the window's answer and so has finished the handling, which lets
        // power be read right after the loop. Of the four events only two reach the application:
        // the suspend as 0, the resume as 1.
        for (WPARAM e : {(WPARAM)PBT_APMSUSPEND, (WPARAM)PBT_APMPOWERSTATUSCHANGE, (WPARAM)PBT_APMRESUMESUSPEND,
                         (WPARAM)PBT_POWERSETTINGCHANGE})
            answers.push_back(SendMessageW(app.GetSysWindow(), WM_POWERBROADCAST, e, 0));
        power = app.power;
        Close(app);
    }));
    EXPECT_EQ((std::vector<LRESULT>{TRUE, TRUE, TRUE, TRUE}), answers);
    EXPECT_EQ((std::vector<int>{0, 1}), power);
}

// No Close here: the handling of WM_QUERYENDSESSION destroys the window, and that alone has to end
// the main loop.
TEST(RunSequence, QueryEndSession_DestroysTheWindow_AnswersTrue_AndTheRunEnds)
{
    AppRun run;
    LRESULT answer = 0;
    bool windowLeft = true;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        HWND w = app.GetSysWindow();
        answer = SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        windowLeft = IsWindow(w) != FALSE;
    }));
    EXPECT_EQ(TRUE, answer);
    EXPECT_FALSE(windowLeft);
    EXPECT_TRUE(run.record.InOrder({"App: System window: end of session", "engine: Run returns",
                                    "App: Shutdown: task pool", "App: Shutdown end: 0x00000000"}));
}

TEST(RunSequence, SecondStart_PostsTheHandOver_SkipsInitAndUi_AndTheFirstRaisesEvent2)
{
    AppRun run;
    HRESULT second = E_FAIL;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        run.record.Add("test: second begin");
        {
            // A second application object of this process stands for the
            // second process: its window search finds the first window.
            TestAppObj other(run.record);
            // All four services are null: the second start has to finish, shutdown included,
            // without them.
            AppServices services = {nullptr, nullptr, nullptr, nullptr};
            other.SetServices(services);
            second = other.Run(L"");
        }
        run.record.Add("test: second end");
        // The hand-over is a posted message, so the first window handles it only once this thread
        // pumps; hence Second start and Event 2 follow "test: second end" in the record.
        EXPECT_TRUE(PumpUntil([&] { return run.record.Has("engine: Event 2"); }, 3000));
        Close(app);
    }));
    EXPECT_EQ(YX_APP_S_SECOND_START, second);
    std::string missing;
    EXPECT_TRUE(run.record.InOrder({"test: second begin", "App: Another instance runs", "App: Shutdown: update check",
                                    "App: Shutdown end: 0x000700B7", "test: second end", "App: Second start",
                                    "engine: Event 2"},
                                   &missing))
        << missing;
    // The second object ran neither Init nor a root layout.
    std::vector<std::string> lines = run.record.Lines();
    int inits = 0, runs = 0;
    for (const std::string& l : lines)
    {
        inits += l == "app: Init";
        runs += l.find("engine: Run #") == 0;
    }
    EXPECT_EQ(1, inits);
    EXPECT_EQ(1, runs);
}

// A failed step, or an update start that is not S_OK, skips the UI and is
// the run's result; the shutdown runs all the same.
TEST(RunSequence, FailedOrSkippedStart_SkipsTheUi_TheShutdownStillRuns)
{
    struct Case
    {
        const char* name;
        HRESULT engineFailure;
        HRESULT updateStart;
        HRESULT expected;
        bool init;
        const char* end;
    };
    // Creating the engine comes before Init, starting the update check after it, which gives the
    // init column. S_FALSE is a success code and still skips the UI: only S_OK goes on.
    const Case cases[] = {
        {"engine creation fails", E_ACCESSDENIED, S_OK, E_ACCESSDENIED, false, "Shutdown end: 0x80070005"},
        {"update check still runs", S_OK, S_FALSE, S_FALSE, true, "Shutdown end: 0x00000001"},
        {"update start fails", S_OK, E_ABORT, E_ABORT, true, "Shutdown end: 0x80004004"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AppRun run;
        run.engineFailure = c.engineFailure;
        run.update.startResult = c.updateStart;
        bool scriptRan = false;
        EXPECT_EQ(c.expected, run.Run([&](TestApp&, FakeEngine&) { scriptRan = true; }));
        EXPECT_FALSE(scriptRan);
        EXPECT_EQ(c.init, run.record.Has("app: Init"));
        EXPECT_FALSE(run.record.Has("engine: Run #"));
        EXPECT_TRUE(run.record.InOrder(
            {"App: Shutdown: update check", "App: Shutdown: task pool", "App: Shutdown: uninit", c.end}));
        EXPECT_EQ(nullptr, FindWindowW(YX_APP_SYSWND_CLASS, nullptr));
    }
}

// A stored remote configuration that does not parse is dropped and the start
// goes on.
TEST(RunSequence, StoredRemoteConfigThatDoesNotParse_IsDroppedWithAWarning)
{
    AppRun run;
    // The text breaks off where the value of Url should stand, so it is not complete JSON.
    run.settings.remoteCfg = "{\"IsNewVersionAvailable\": 1, \"Url\": ";
    bool scriptRan = false;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        scriptRan = true;
        Close(app);
    }));
    EXPECT_TRUE(scriptRan);
    EXPECT_TRUE(run.record.Has("App: Stored remote configuration dropped"));

    AppRun good;
    good.settings.remoteCfg = "{\"IsNewVersionAvailable\": 1}";
    EXPECT_EQ(S_OK, good.Run([&](TestApp& app, FakeEngine&) { Close(app); }));
    EXPECT_FALSE(good.record.Has("dropped"));
}

TEST(StoredRemoteConfig, SeededMutations_ParseOrFailCleanly)
{
    const std::string valid =
        "{\"IsNewVersionAvailable\": 1, \"Version\": \"1.2.3.4\", \"Url\": "
        "\"https://example.invalid/x\", \"List\": [1, 2, 3], \"Sub\": {\"a\": true}, \"Text\": \"\\u0416\"}";
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxAppParseStoredRemoteCfg(reinterpret_cast<const BYTE*>(valid.data()),
                                              static_cast<UINT>(valid.size()), bag));
    ASSERT_TRUE(bag);
    // Empty input is S_FALSE, not an error, and still clears the bag that the parse before had
    // filled.
    EXPECT_EQ(S_FALSE, YxAppParseStoredRemoteCfg(nullptr, 0, bag));
    EXPECT_FALSE(bag);

    // A fixed seed gives the same 2000 texts in each run, as the standard lays down the numbers of
    // mt19937, so a failing round can be repeated.
    std::mt19937 rng(20261219);
    int parsed = 0, refused = 0;
    for (int round = 0; round < 2000; ++round)
    {
        std::string text = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
        {
            const size_t at = rng() % text.size();
            // Four kinds of edit: overwrite with any byte value, erase 1 to 8 characters (erase
            // stops at the end of the text), insert one of eight JSON marks, or cut off the rest.
            // A cut at 0 leaves nothing.
            switch (rng() % 4)
            {
            case 0: text[at] = static_cast<char>(rng() % 256); break;
            case 1: text.erase(at, 1 + rng() % 8); break;
            case 2: text.insert(at, 1, "{}[]\",:\\"[rng() % 8]); break;
            default: text.resize(at); break;
            }
            // rng() % text.size() would divide by zero on an empty text, and an empty one would
            // give S_FALSE, which the checks below take for neither a parse nor a failure.
            if (text.empty())
                text = "{";
        }
        HRESULT hr =
            YxAppParseStoredRemoteCfg(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()), bag);
        // bag is reused, so a refusal must also clear what an earlier round left.
        if (hr == S_OK)
        {
            EXPECT_TRUE(bag);
            ++parsed;
        }
        else
        {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            EXPECT_FALSE(bag);
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

// A wipe-on-free hook that could not be installed costs a warning line, not
// the start.
TEST(RunSequence, WipeHookNotInstalled_TheStartGoesOnWithAWarning)
{
    AppRun run;
    // The note is kept outside the run, so it is set before the start and put back to S_OK
    // afterwards; otherwise later runs could log the warning too. ERROR_NOT_SUPPORTED is 50, hence
    // 0x80070032.
    YxAppNoteHeapWipeResult(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    bool scriptRan = false;
    HRESULT hr = run.RunMainApp([&](CMainAppBaseImpl& app, FakeEngine&) {
        scriptRan = true;
        PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0);
    });
    YxAppNoteHeapWipeResult(S_OK);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(scriptRan);
    EXPECT_TRUE(run.record.InOrder({"App: Wipe-on-free hook not installed: 0x80070032", "App: Root layout begin"}));
}

}  // namespace

namespace {

// The timer's work by the time since the window's start: the statistics
// sender every 30 s, the update check every 10 min, both at the first tick.
TEST(RunSequence, TimerWork_SenderEvery30s_UpdateCheckEvery10min_BothAtTheFirstTick)
{
    AppRun run;
    int startsAtRootLayout = -1;
    std::vector<std::pair<int, int>> counts;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        // The window's own ticks are stopped: the test gives the times.
        KillTimer(app.GetSysWindow(), 1);
        startsAtRootLayout = run.update.starts;
        // The run has started the update check once already, so the counts are taken relative to
        // this point.
        const int sender0 = run.statistics.senderStarts, update0 = run.update.starts;
        for (uint32_t elapsed : {0u, 100u, 29900u, 30000u, 60000u, 599900u, 600000u})
        {
            // The qualified name calls the base's own OnTimer and passes by TestApp's override.
            app.CMainAppBaseImpl::OnTimer(100, elapsed);
            counts.push_back({run.statistics.senderStarts - sender0, run.update.starts - update0});
        }
        Close(app);
    }));
    EXPECT_EQ(1, startsAtRootLayout) << "the run starts the update check once before the root layout";
    // At 29900 ms nothing new starts, at 30000 the second sender start; 600000 is a multiple of
    // both periods, so both counts rise. The jump from 60000 to 599900 starts nothing: periods
    // passed over are not made up.
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 1}, {1, 1}, {2, 1}, {3, 1}, {3, 1}, {4, 2}};
    EXPECT_EQ(expected, counts);
    EXPECT_EQ((std::vector<std::string>{"Run/Begin/0x00000000"}), run.statistics.events)
        << "without AppInited the run's end is reported as its begin";
    EXPECT_EQ(1, run.statistics.ends);
}

}  // namespace
