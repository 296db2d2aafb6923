// The running engine: start and its failures, the hook thread's hooks fed by
// real input, the hot-key dispatch, the tick and the action results.
#include "DesktopUtil.h"
#include "RunningEngine.h"
#include "convert/ConvertUtil.h"

#include <gtest/gtest.h>

using namespace yxet;

namespace {

// Each test starts the engine itself.
using EngineRun = RunningEngine;

TEST_F(EngineRun, InitFailsWithoutTheDictionaryAndLeavesNothingRunning)
{
    // The system folder has no Db.Dat.
    host.module = ::GetModuleHandleW(L"kernel32.dll");
    HRESULT hr = Init();
    EXPECT_TRUE(hr == YX_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << Hex(hr);
    EXPECT_FALSE(sw.GetHooker().IsRunning());
    // No install at all shows that the failure came before the hooks were set, not that they were
    // set and removed again.
    EXPECT_EQ(0u, sw.GetHooker().GetHookInstalls());
}

TEST_F(EngineRun, InitInstallsTheHooksAndASecondEngineIsRefused)
{
    ASSERT_EQ(S_OK, Init());
    EXPECT_TRUE(sw.GetHooker().IsRunning());
    EXPECT_EQ(1u, sw.GetHooker().GetHookInstalls());
    {
        TestHost otherHost;
        TestCb otherCb;
        CSwitcher other;
        // One hook thread per process: the second would take the first one's hooks.
        EXPECT_EQ(Hex(YX_E_INVALID_STATE), Hex(other.Init(&otherHost, &otherCb, crypt)));
    }
    // The refused engine has been destroyed by now. The word forming shows that neither its
    // attempt nor its end disturbed the first engine's hooks.
    SendOtherKeys({'A', 'B'});
    EXPECT_TRUE(PumpUntil([&] { return HookerWord() == L"ab"; }, 5000));
}

TEST_F(EngineRun, TypedKeysFormTheWordAndLeftOrRightClicksBeginANewOne)
{
    ASSERT_EQ(S_OK, Init());
    SendOtherKeys({'A', 'B'});
    ASSERT_TRUE(PumpUntil([&] { return HookerWord() == L"ab"; }, 5000));
    SendOtherMouse(MOUSEEVENTF_MIDDLEDOWN);
    SendOtherMouse(MOUSEEVENTF_MIDDLEUP);
    // The test hook runs after the engine's hooks, so once it holds both events the engine has
    // seen them too. An unchanged word cannot be waited for directly.
    ASSERT_TRUE(PumpUntil([&] { return hook.mouse.size() >= 2; }, 5000));
    EXPECT_EQ(L"ab", HookerWord());
    for (DWORD down : {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_LEFTDOWN})
    {
        SendOtherKeys({'C'});
        ASSERT_TRUE(PumpUntil([&] { return !HookerWord().empty(); }, 5000));
        size_t seen = hook.mouse.size();
        SendOtherMouse(down);
        // The release flag of a mouse button is twice its press flag: right goes from 0x08 to
        // 0x10, left from 0x02 to 0x04.
        SendOtherMouse(down << 1);
        ASSERT_TRUE(PumpUntil([&] { return hook.mouse.size() >= seen + 2; }, 5000));
        EXPECT_EQ(L"", HookerWord()) << down;
    }
}

TEST_F(EngineRun, HotKeyActionSwallowsPhysicalKeysAndPassesInjectedOnes)
{
    ASSERT_EQ(S_OK, Init());
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    ::SetForegroundWindow(target.top);
    // Wine keeps the X window of a top-level window as one of its properties.
    UINT_PTR xwindow = reinterpret_cast<UINT_PTR>(::GetPropW(target.top, L"__wine_x11_whole_window"));
    if (!xwindow || RunXdotool(L"windowfocus --sync " + std::to_wstring(xwindow)) != 0)
        GTEST_SKIP() << "xdotool cannot focus the target on this display";
    // The control run: xdotool's keys do reach the target.
    ASSERT_EQ(0, RunXdotool(L"type --delay 30 ok"));
    if (!PumpUntil([&] { return target.FieldText() == L"ok"; }, 5000))
        GTEST_SKIP() << "xdotool's keys do not reach the target on this display";

    CSwitcher::Hooker& hooker = sw.GetHooker();
    // Events are counted from here on, which leaves out the keys of the control run.
    size_t before = hook.keys.size();
    hooker.MarkHotKeyAction(0);
    EXPECT_TRUE(hooker.GetControl() & YX_HC_SWALLOW_PHYSICAL);
    EXPECT_EQ(0, RunXdotool(L"type --delay 30 xyz"));
    SendOtherKeys({'Q'});
    Pump(500);
    hooker.UnmarkHotKeyAction();
    // Nothing of what was swallowed arrives once the action is over.
    Pump(700);
    EXPECT_EQ(L"ok", target.FieldText());
    size_t physical = 0, injected = 0;
    // The engine's hook runs first, so a key it swallows never gets into this list. That gives 0
    // physical events for xyz, while the press and release of Q pass the engine and count as 2.
    // The test hook then swallows Q by its tag, which is why the field still holds only "ok".
    for (size_t i = before; i < hook.keys.size(); ++i)
    {
        if (hook.keys[i].extra == kOtherTag)
            ++injected;
        else if (!(hook.keys[i].flags & LLKHF_INJECTED))
            ++physical;
    }
    EXPECT_EQ(0u, physical);
    EXPECT_EQ(2u, injected);
}

TEST_F(EngineRun, PasswordFieldInFrontKeepsNoWordAndSaysSo)
{
    RecordingSink sink;
    SinkScope scope(sink);
    ASSERT_EQ(S_OK, Init());
    Target target(L"PASSWORD");
    ASSERT_TRUE(target.Started());
    // The request is repeated on each try, because the system may refuse or delay a change of the
    // foreground window.
    ASSERT_TRUE(PumpUntil(
        [&] {
            ::SetForegroundWindow(target.top);
            return ::GetForegroundWindow() == target.top;
        },
        5000));
    uint32_t posts = sw.GetInputPosts();
    ASSERT_TRUE(PumpUntil(
        [&] {
            // An elapsed time of 50 falls on the 50 ms step at which the engine checks the focus.
            // The call is repeated until the password flag shows up in the current input.
            sw.OnTimer(100, 50);
            return (sw.GetCurInput().flags & YX_INPUT_PASSWORD) != 0;
        },
        5000));
    EXPECT_GT(sw.GetInputPosts(), posts);
    EXPECT_EQ(target.field, sw.GetCurInput().hwndInput);
    SendOtherKeys({'A', 'B'});
    // An empty word is also what there was before the keys, so the test first waits for all four
    // events of A and B to pass the hooks.
    ASSERT_TRUE(PumpUntil([&] { return hook.CountTagged(kOtherTag) >= 4; }, 5000));
    EXPECT_EQ(L"", HookerWord());
    EXPECT_TRUE(sink.Has(L"Current input is protected"));
    // The same keys in an ordinary field form a word.
    CurInputInfo plain;
    plain.flags = YX_INPUT_AUTOCONVERT;
    // The record is replaced on the hook thread, which uses it. The test makes no further OnTimer
    // call, whose focus check would look at the password field again.
    RunOnHooker(sw.GetHooker(), [&] { sw.GetHooker().ReplaceCurInput(plain); });
    SendOtherKeys({'A', 'B'});
    EXPECT_TRUE(PumpUntil([&] { return HookerWord() == L"ab"; }, 5000));
}

TEST_F(EngineRun, HotKeyActionReleasesItsHotKeysModifiersOnly)
{
    // Without a language hot key the conversion itself presses nothing.
    LanguageHotKeySetting noSwitch(L"3");
    ASSERT_EQ(S_OK, Init());
    CSwitcher::SettingsBlock block;
    CSwitcher::InitSettingsBlock(block);
    block.keys[1] = {YX_KEYMOD_CTRL | YX_KEYMOD_SHIFT, 'K'};
    sw.SetSettingsBlock(block);
    size_t before = hook.keys.size();
    // The action is started directly and the combination is never pressed, so the events with the
    // engine's tag are its own releases.
    sw.DoAction(1);
    ASSERT_TRUE(PumpUntil([&] { return sw.GetHooker().GetActionRuns() == 1; }, 5000));
    Pump(200);
    bool ctrl = false, shift = false, other = false;
    for (size_t i = before; i < hook.keys.size(); ++i)
    {
        const TestHook::Event& e = hook.keys[i];
        if (e.extra != YX_INPUT_TAG)
            continue;
        // A release may arrive as either message, since Windows reports keys as system keys while
        // Alt is down. A key press with the engine's tag fails the test.
        EXPECT_TRUE(e.message == WM_KEYUP || e.message == WM_SYSKEYUP) << e.vk;
        // A modifier sent by its general code can be reported by the hook as the left or right
        // key, so all three codes count.
        if (e.vk == VK_CONTROL || e.vk == VK_LCONTROL || e.vk == VK_RCONTROL)
            ctrl = true;
        else if (e.vk == VK_SHIFT || e.vk == VK_LSHIFT || e.vk == VK_RSHIFT)
            shift = true;
        else
            other = true;
    }
    EXPECT_TRUE(ctrl);
    EXPECT_TRUE(shift);
    // 'K' is not held, Alt and Win are not in the combination.
    EXPECT_FALSE(other);
}

TEST_F(EngineRun, SwitchLastTwiceQueuesOneConversionAndOtherIdsNone)
{
    ASSERT_EQ(S_OK, Init());
    CSwitcher::Hooker& hooker = sw.GetHooker();
    {
        // The Hooker cannot start the first conversion while the test holds its lock.
        hooker.Lock().Enter();
        YxCritSecLock lock(hooker.Lock());
        sw.DoAction(1);
        // The first request is still pending here, so this one adds nothing. Of the five calls
        // under the lock just one leads to a run.
        sw.DoAction(1);
        sw.DoAction(2);
        sw.DoAction(0);
        sw.DoAction(7);
    }
    ASSERT_TRUE(PumpUntil([&] { return hooker.GetActionRuns() >= 1; }, 5000));
    // A wrongly queued second run would need time to show, so the count is read again after a
    // wait.
    Pump(300);
    EXPECT_EQ(1u, hooker.GetActionRuns());
    // The flag has to be clear again, or the SwitchLast request at the end would be taken for a
    // repeat and dropped.
    EXPECT_FALSE(hooker.GetWordFlags() & YX_WS_SWITCH_PENDING);
    sw.DoAction(0);
    sw.DoAction(7);
    Pump(300);
    EXPECT_EQ(1u, hooker.GetActionRuns());
    sw.DoAction(1);
    EXPECT_TRUE(PumpUntil([&] { return hooker.GetActionRuns() == 2; }, 5000));
    EXPECT_TRUE(cb.results.empty());
}

TEST_F(EngineRun, TickReinstallsTheHooksEveryMinuteAndRefreshesFocusEveryFiftyMs)
{
    ASSERT_EQ(S_OK, Init());
    CSwitcher::Hooker& hooker = sw.GetHooker();
    ASSERT_EQ(1u, hooker.GetHookInstalls());
    uint32_t checks = sw.GetInputChecks();
    // 120000 is a multiple of both 60000 and 50, so this tick renews the hooks and checks the
    // focus. The later 150 is a multiple of 50 only, and 130 of neither. The renewal happens on
    // the hook thread and is waited for, while the check is counted before OnTimer returns.
    sw.OnTimer(100, 120000);
    EXPECT_TRUE(PumpUntil([&] { return hooker.GetHookInstalls() == 2; }, 5000));
    EXPECT_EQ(checks + 1, sw.GetInputChecks());
    sw.OnTimer(100, 150);
    EXPECT_EQ(checks + 2, sw.GetInputChecks());
    sw.OnTimer(100, 130);
    EXPECT_EQ(checks + 2, sw.GetInputChecks());
    // Gives a wrong renewal from the ticks at 150 or 130 time to happen before the count is read.
    Pump(300);
    EXPECT_EQ(2u, hooker.GetHookInstalls());
    // The renewed hooks see keys.
    SendOtherKeys({'Z'});
    EXPECT_TRUE(PumpUntil([&] { return HookerWord() == L"z"; }, 5000));
}

TEST_F(EngineRun, ActionResultsReachTheCallbackOnTheMainThreadUntilFinalize)
{
    ASSERT_EQ(S_OK, Init());
    EXPECT_EQ(S_OK, sw.PostActionResult(S_OK, L"SwitchLast", "en:abc", &host.mainQueue));
    // Posting only queues the result. The callback runs inside ProcessAll, on the thread that
    // serves the queue.
    EXPECT_TRUE(cb.results.empty());
    host.mainQueue.ProcessAll();
    ASSERT_EQ(1u, cb.results.size());
    EXPECT_EQ("SwitchLast", cb.results[0].category);
    EXPECT_EQ(S_OK, cb.results[0].hr);
    EXPECT_TRUE(cb.results[0].word == "en:abc");
    // Without a queue the result is delivered at once.
    EXPECT_EQ(Hex(E_ABORT), Hex(sw.PostActionResult(E_ABORT, L"SwitchSel", nullptr, nullptr)));
    ASSERT_EQ(2u, cb.results.size());
    EXPECT_TRUE(cb.results[1].word.empty());
    // A result still queued when the engine stops calls nobody.
    sw.PostActionResult(S_OK, L"SwitchLastAuto", nullptr, &host.mainQueue);
    sw.Finalize();
    // The queue outlives the engine's stop and still holds the entry, so running it must be
    // harmless and leave the count at 2.
    host.mainQueue.ProcessAll();
    EXPECT_EQ(2u, cb.results.size());
}

TEST(EngineSettings, InitialBlockAndItsCopyInTheHooker)
{
    CSwitcher sw;
    CSwitcher::SettingsBlock block;
    // Filling the block with 0xCC first makes a field that GetSettingsBlock leaves unwritten fail
    // the checks below.
    memset(&block, 0xCC, sizeof block);
    ASSERT_EQ(S_OK, sw.GetSettingsBlock(block));
    for (const KEY_DATA& k : block.keys)
    {
        EXPECT_EQ(0, k.mod);
        EXPECT_EQ(0, k.vk);
    }
    EXPECT_EQ(50u, block.delay);
    EXPECT_EQ(1, block.autoConvert);
    EXPECT_EQ(0, block.autoAdd);
    EXPECT_EQ(0, block.fullScreen);
    EXPECT_EQ(0u, block.autoAddThreshold);
    // The engine was never started, so these are the values the Hooker is built with. They match
    // the block: autoConvert 1 sets its flag, autoAdd 0 leaves its flag out.
    EXPECT_EQ(YX_WS_AUTOCONVERT | YX_WS_CHECKABLE, sw.GetHooker().GetWordFlags());
    EXPECT_EQ(YX_HC_PROCESSING, sw.GetHooker().GetControl());

    // Both switches are turned round, so the exact comparison of the word flags at the end shows
    // one flag set and the other cleared. The copy reaches the Hooker without a running hook
    // thread.
    block.autoConvert = 0;
    block.autoAdd = 1;
    block.keys[3] = {YX_KEYMOD_ALT, 'C'};
    ASSERT_EQ(S_OK, sw.SetSettingsBlock(block));
    CSwitcher::SettingsBlock back;
    ASSERT_EQ(S_OK, sw.GetSettingsBlock(back));
    EXPECT_EQ(YX_KEYMOD_ALT, back.keys[3].mod);
    EXPECT_EQ('C', back.keys[3].vk);
    EXPECT_EQ(0, back.autoConvert);
    EXPECT_EQ(1, back.autoAdd);
    EXPECT_EQ(YX_WS_AUTOADD | YX_WS_CHECKABLE, sw.GetHooker().GetWordFlags());
}

}  // namespace
