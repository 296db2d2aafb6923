// Tavrel.exe started as the user starts it: one instance with its hidden
// window, second starts, the close-instances mode, the end of the session,
// the log of the problem-resolving mode.
#include "CommonApp/App.h"
#include "ShellTestUtil.h"
#include "YxGenI/ProcessDispatch.h"

#include <gtest/gtest.h>

using namespace yxst;

namespace {

const DWORD kStartMs = 15000;

// Every test begins and ends without a running instance and without the log
// setting.
struct TavrelExeRun : public ::testing::Test
{
    void SetUp() override
    {
        SetHooksTimeoutForStart();
        SetLogEnable(-1);
        ASSERT_EQ(nullptr, FindWindowW(YX_APP_SYSWND_CLASS, nullptr)) << "an instance is left from before";
    }
    void TearDown() override
    {
        for (Proc* p : started)
            p->Kill();
        SetLogEnable(-1);
    }

    // Starts an instance and waits for its hidden window.
    HWND StartInstance(Proc& p, const std::wstring& args = L"")
    {
        started.push_back(&p);
        EXPECT_TRUE(Start(p, TavrelExe(), args));
        HWND w = WaitForWindow(YX_APP_SYSWND_CLASS, p.id, kStartMs);
        EXPECT_NE(nullptr, w) << "no hidden window";
        return w;
    }

    std::vector<Proc*> started;
};

TEST_F(TavrelExeRun, ExitWithNothingRunning_EndsAtOnceWithZero)
{
    Proc p;
    started.push_back(&p);
    ASSERT_TRUE(Start(p, TavrelExe(), L"-exit"));
    const DWORD t0 = GetTickCount();
    EXPECT_EQ(0u, p.Wait(kStartMs));
    EXPECT_LT(GetTickCount() - t0, 5000u);
}

TEST_F(TavrelExeRun, OneInstance_HiddenWindowWhereTheDesignPutsIt_SecondStartHandsOver_ExitClosesIt)
{
    DeleteLogFiles();
    SetLogEnable(1);
    Proc first;
    HWND w = StartInstance(first);
    ASSERT_NE(nullptr, w);
    // The root layout starts a moment after the hidden window appears (much
    // later on a loaded machine); a second start before it finds no script
    // to open the properties window.
    auto rootBegun = [] {
        for (const std::wstring& f : LogFiles())
            if (ReadLog(TraceFolder() + L"\\" + f).find(L"Root layout begin") != std::wstring::npos)
                return true;
        return false;
    };
    for (DWORD t0 = GetTickCount(); !rootBegun() && GetTickCount() - t0 < 20000;)
        Pump(50);
    EXPECT_TRUE(rootBegun()) << "the first instance's root layout did not begin";
    Pump(1000);

    // Not shown, a tool window of the overlapped style at (-10,-10); a
    // captioned window keeps at least its minimum tracking size under Wine.
    EXPECT_FALSE(IsWindowVisible(w));
    const LONG style = GetWindowLongW(w, GWL_STYLE), exStyle = GetWindowLongW(w, GWL_EXSTYLE);
    EXPECT_EQ(static_cast<LONG>(WS_OVERLAPPEDWINDOW), style & static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
    RECT r = {};
    GetWindowRect(w, &r);
    EXPECT_EQ(-10, r.left);
    EXPECT_EQ(-10, r.top);
    EXPECT_LE(r.right - r.left, GetSystemMetrics(SM_CXMINTRACK));
    EXPECT_LE(r.bottom - r.top, GetSystemMetrics(SM_CYMINTRACK));

    // Two second starts: each ends quietly with its init result; the first
    // instance raises the engine's event 2 once for each, which opens its
    // properties window once and then brings that window forward. The close
    // request reaches every window of the instance: the properties window and
    // the tray close, and the root layout ends.
    for (int i = 0; i < 2; ++i)
    {
        Proc second;
        started.push_back(&second);
        ASSERT_TRUE(Start(second, TavrelExe(), L""));
        EXPECT_EQ(static_cast<DWORD>(YX_APP_S_SECOND_START), second.Wait(kStartMs));
        started.pop_back();
    }
    EXPECT_EQ(STILL_ACTIVE, first.Wait(0));
    EXPECT_EQ(w, FindWindowW(YX_APP_SYSWND_CLASS, nullptr));

    Proc closer;
    started.push_back(&closer);
    ASSERT_TRUE(Start(closer, TavrelExe(), L"-exit"));
    EXPECT_EQ(0u, WaitCloser(closer, 30000));
    EXPECT_EQ(0u, first.Wait(kStartMs));

    // The log of the first instance: named by the UTC time of its start, with
    // the run's stages in their order.
    std::vector<std::wstring> logs = LogFiles();
    ASSERT_FALSE(logs.empty());
    std::wstring text;
    for (const std::wstring& f : logs)
    {
        std::wstring t = ReadLog(TraceFolder() + L"\\" + f);
        if (t.find(L"Root layout begin") != std::wstring::npos)
            text = t;
    }
    ASSERT_FALSE(text.empty()) << "no log of the first instance";
    std::wstring missing;
    EXPECT_TRUE(InOrder(text,
                        {L"Log begin", L"Root layout begin", L"Second start", L"Top item \"SettingsWindow\"",
                         L"Second start", L"Root layout end: 0x00000000", L"Shutdown: update check",
                         L"Shutdown: task pool", L"Shutdown: GUI engine close", L"Shutdown: uninit",
                         L"Shutdown: GUI engine release", L"Shutdown: statistics", L"Shutdown: component modules",
                         L"Shutdown end: 0x00000000", L"Log end"},
                        &missing))
        << "missing or out of order: " << std::string(missing.begin(), missing.end());
    auto count = [&](const wchar_t* what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(2u, count(L"Second start"));
    EXPECT_EQ(1u, count(L"Top item \"SettingsWindow\" of class \"window\" created"));
}

TEST_F(TavrelExeRun, LogFileName_IsTheUtcStartTime_AndOnlyTheFourNewestStay)
{
    DeleteLogFiles();
    CreateDirectoryW((TraceFolder()).c_str(), nullptr);
    // Five older logs; the names sort by time.
    for (const wchar_t* old : {L"20200101_000000_000.log", L"20200101_000000_001.log", L"20200101_000000_002.log",
                               L"20200101_000000_003.log", L"20200101_000000_004.log"})
    {
        HANDLE f =
            CreateFileW((TraceFolder() + L"\\" + old).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        CloseHandle(f);
    }
    SetLogEnable(1);
    SYSTEMTIME before;
    GetSystemTime(&before);
    Proc first;
    HWND w = StartInstance(first);
    ASSERT_NE(nullptr, w);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, first.Wait(kStartMs));

    std::vector<std::wstring> logs = LogFiles();
    ASSERT_EQ(4u, logs.size());
    EXPECT_EQ(L"20200101_000000_002.log", logs[0]);
    const std::wstring& mine = logs.back();
    ASSERT_EQ(23u, mine.size());
    wchar_t date[16];
    wsprintfW(date, L"%04u%02u%02u_", before.wYear, before.wMonth, before.wDay);
    EXPECT_EQ(0, mine.compare(0, 9, date)) << std::string(mine.begin(), mine.end());
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u, 16u, 17u, 18u})
        EXPECT_TRUE(iswdigit(mine[i])) << i;
    EXPECT_EQ(L'_', mine[15]);
}

TEST_F(TavrelExeRun, WithoutLogEnable_NoLogIsWritten)
{
    DeleteLogFiles();
    Proc first;
    HWND w = StartInstance(first);
    ASSERT_NE(nullptr, w);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, first.Wait(kStartMs));
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(TavrelExeRun, EndOfSession_EndsTheInstanceInItsOrder)
{
    DeleteLogFiles();
    SetLogEnable(1);
    Proc first;
    HWND w = StartInstance(first);
    ASSERT_NE(nullptr, w);
    // Power events are answered TRUE whatever they are.
    for (WPARAM event : {(WPARAM)PBT_APMSUSPEND, (WPARAM)PBT_APMRESUMESUSPEND, (WPARAM)PBT_APMPOWERSTATUSCHANGE})
    {
        DWORD_PTR answer = 0;
        EXPECT_TRUE(SendMessageTimeoutW(w, WM_POWERBROADCAST, event, 0, SMTO_ABORTIFHUNG, 5000, &answer));
        EXPECT_EQ(static_cast<DWORD_PTR>(TRUE), answer);
    }
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(static_cast<DWORD_PTR>(TRUE), answer);
    EXPECT_EQ(0u, first.Wait(kStartMs));
    std::vector<std::wstring> logs = LogFiles();
    ASSERT_FALSE(logs.empty());
    std::wstring text = ReadLog(TraceFolder() + L"\\" + logs.back());
    EXPECT_TRUE(InOrder(text, {L"System window: end of session", L"Root layout end", L"Shutdown: task pool",
                               L"Shutdown: GUI engine release", L"Shutdown end: 0x00000000"}));
}

// Options the runner does not declare, and malformed ones, give the normal
// start.
TEST_F(TavrelExeRun, UnknownOrMalformedOptions_GiveTheNormalStart)
{
    for (const wchar_t* args : {L"-unknown", L"-exit=maybe", L"/foo=\"unterminated", L"-exit=1 -\"", L"--- -= ="})
    {
        Proc p;
        HWND w = StartInstance(p, args);
        ASSERT_NE(nullptr, w) << std::string(args, args + wcslen(args));
        PostMessageW(w, WM_CLOSE, 0, 0);
        EXPECT_EQ(0u, p.Wait(kStartMs));
        started.pop_back();
    }
}

struct HungCtx
{
    HANDLE ready, release;
};

DWORD WINAPI HungOwner(void* p)
{
    auto* c = static_cast<HungCtx*>(p);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = YX_APP_SYSWND_CLASS;
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, YX_APP_SYSWND_CLASS, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                             nullptr, wc.hInstance, nullptr);
    SetEvent(c->ready);
    WaitForSingleObject(c->release, INFINITE);  // hung: no messages
    DestroyWindow(w);
    UnregisterClassW(YX_APP_SYSWND_CLASS, wc.hInstance);
    return 0;
}

// A window of the class whose owner takes no messages: the hand-over is
// posted into its queue and the second start still ends at once.
TEST_F(TavrelExeRun, SecondStart_WithAHungFirstInstance_EndsWithoutWaiting)
{
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HungCtx ctx = {ready, release};
    HANDLE thread = CreateThread(nullptr, 0, &HungOwner, &ctx, 0, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 5000));
    Proc second;
    started.push_back(&second);
    ASSERT_TRUE(Start(second, TavrelExe(), L""));
    EXPECT_EQ(static_cast<DWORD>(YX_APP_S_SECOND_START), second.Wait(kStartMs));
    SetEvent(release);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    CloseHandle(ready);
    CloseHandle(release);
}

}  // namespace

namespace {

// A window of the class that ignores WM_CLOSE and counts it: an instance that
// does not close in time.
LONG g_closes = 0;
LRESULT CALLBACK StubbornProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_CLOSE)
    {
        ++g_closes;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(TavrelExeRun, Exit_WithAnInstanceThatDoesNotClose_AsksRetryOrCancel)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = StubbornProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = YX_APP_SYSWND_CLASS;
    ASSERT_TRUE(RegisterClassW(&wc));
    HWND stubborn = CreateWindowExW(WS_EX_TOOLWINDOW, YX_APP_SYSWND_CLASS, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                                    nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(nullptr, stubborn);
    g_closes = 0;

    Proc closer;
    started.push_back(&closer);
    ASSERT_TRUE(Start(closer, TavrelExe(), L"-exit"));
    // Each round posts WM_CLOSE, waits 2000 ms for the process, then asks.
    const wchar_t* const answers[] = {L"retry", L"cancel"};
    for (const wchar_t* answer : answers)
    {
        HWND box = WaitForBox(L"Tavrel", closer.id, 10000);
        ASSERT_NE(nullptr, box) << "no prompt";
        EXPECT_EQ(L"Please, close the application", BoxText(box));
        EXPECT_NE(nullptr, GetDlgItem(box, IDRETRY));
        EXPECT_NE(nullptr, GetDlgItem(box, IDCANCEL));
        if (!wcscmp(answer, L"retry"))
        {
            EXPECT_FALSE(SaveScreenshot(box, L"CloseInstancesPrompt").empty());
            EXPECT_EQ(1, g_closes);
            PostMessageW(box, WM_COMMAND, IDRETRY, 0);
        }
        else
        {
            EXPECT_EQ(2, g_closes) << "Retry posts WM_CLOSE again";
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
        // The answered box goes before the next one comes.
        for (int i = 0; i < 100 && IsWindow(box); ++i)
            Pump(20);
    }
    EXPECT_EQ(0x800704C7u, closer.Wait(kStartMs));
    DestroyWindow(stubborn);
    UnregisterClassW(YX_APP_SYSWND_CLASS, wc.hInstance);
}

// The runner's start-failure box, from this program's child mode whose GUI
// engine cannot be created.
TEST_F(TavrelExeRun, FailedStart_ShowsTheStartErrorBox_AndEndsWithTheFailure)
{
    Proc child;
    started.push_back(&child);
    ASSERT_TRUE(Start(child, SelfExe(), L"--yx-child=starterror"));
    HWND box = WaitForBox(L"Tavrel", child.id, 10000);
    ASSERT_NE(nullptr, box);
    const std::wstring text = BoxText(box);
    EXPECT_EQ(0u, text.find(L"Unable to execute application. ")) << std::string(text.begin(), text.end());
    EXPECT_NE(std::wstring::npos, text.find(L"The error code is 0x80070005, in case you need it."));
    EXPECT_FALSE(SaveScreenshot(box, L"StartErrorBox").empty());
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(0x80070005u, child.Wait(kStartMs));
}

}  // namespace

namespace {

TEST_F(TavrelExeRun, DefaultHotKeysAreHeld_AndAPressReachesTheInstance)
{
    DeleteLogFiles();
    SetLogEnable(1);
    Proc first;
    HWND w = StartInstance(first);
    ASSERT_NE(nullptr, w);
    // The instance registers its keys once its start is done.
    HWND probe = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    bool held = false;
    for (int i = 0; i < 100 && !held; ++i)
    {
        held = !RegisterHotKey(probe, 1, MOD_WIN | MOD_ALT, 'V');
        if (!held)
            UnregisterHotKey(probe, 1);
        Pump(50);
    }
    EXPECT_TRUE(held) << "Win+Alt+V is not the instance's";
    DestroyWindow(probe);

    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_PAUSE;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
    Pump(500);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, first.Wait(kStartMs));
    std::vector<std::wstring> logs = LogFiles();
    ASSERT_FALSE(logs.empty());
    std::wstring text = ReadLog(TraceFolder() + L"\\" + logs.back());
    EXPECT_TRUE(InOrder(text, {L"Root layout begin", L"Hot key 1", L"Root layout end"}));
    EXPECT_EQ(std::wstring::npos, text.find(L"Hot keys: 0x")) << "a default could not be registered";
}

}  // namespace

namespace {

std::vector<std::string> MemberNames(IYxDisp* obj)
{
    YxDispInfoList list(obj);
    std::vector<std::string> names;
    EXPECT_EQ(S_OK, list.Load(YX_DISPINFO_NAME_FROM_ID));
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        names.push_back(list.GetItem(i)->name ? list.GetItem(i)->name : "<null>");
    return names;
}

// With both options the helper mode wins: Tavrel.exe serves the dispatch API
// over the pipe and ends with 0 when its caller lets go.
TEST_F(TavrelExeRun, DispatchSrv_ServesTheApi_EvenWithExit)
{
    YxP<IEntryPoint_YxProcessDispatchClient> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxProcessDispatchClient::GetClassObject, &CLSID_YxProcessDispatchClient, &hr);
    ASSERT_EQ(S_OK, hr);
    // The helper serves only a caller from its own folder: a copy beside
    // this program.
    const std::wstring self = SelfExe();
    const std::wstring copy = self.substr(0, self.rfind(L'\\')) + L"\\Tavrel.exe";
    ASSERT_TRUE(CopyFileW(TavrelExe().c_str(), copy.c_str(), FALSE));
    const std::wstring exe = L"Tavrel.exe";
    YxP<IYxProcessDispatchClient> client(ep->CreateObject(&hr, nullptr, 0, nullptr, GetModuleHandleW(nullptr),
                                                          exe.c_str(), L"-exit -dispatchsrv", 30000u,
                                                          (uint32_t)YX_PDCLIENT_START_NOW),
                                         false);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(client->GetProcess());
    YxP<IYxDisp> api;
    ASSERT_EQ(S_OK, client->GetRoot(api.GetAddressOf()));
    // The module's member and the application's four, through the chained tables.
    EXPECT_EQ((std::vector<std::string>{"EnableAutostart", "CreateSysUserCtx", "WriteSysSettings",
                                        "EnableProblemResolvingMode", "InitRemoteLog"}),
              MemberNames(api));
    HANDLE helper = nullptr;
    DuplicateHandle(GetCurrentProcess(), client->GetProcess(), GetCurrentProcess(), &helper, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    api = nullptr;
    client = nullptr;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helper, 10000));
    DWORD code = 1;
    GetExitCodeProcess(helper, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(helper);
    EXPECT_EQ(nullptr, FindWindowW(YX_APP_SYSWND_CLASS, nullptr)) << "the helper started an instance";
    DeleteFileW(copy.c_str());
}

}  // namespace
