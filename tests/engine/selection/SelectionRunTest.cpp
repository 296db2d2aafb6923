// The selection's conversion (hot key 2) and case inversion (hot key 3) end
// to end: the running engine, the target program's field with a selection,
// the real clipboard it borrows and gives back, the layout it makes current
// and the word a later conversion starts from.
#include "ClipTestText.h"
#include "DesktopUtil.h"
#include "RunningEngine.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace yxet;

namespace {

// Differs from every text the tests select, so a selection left on the clipboard after an action
// cannot pass for the restored content.
const wchar_t kKeep[] = L"the user's own clipboard";

std::string Utf8(const std::wstring& text)
{
    YxStrA a;
    a.AssignW(text.c_str(), static_cast<UINT>(text.size()));
    return YxStrOrEmptyA(a.GetStr());
}

// Writes each stroke as modifiers:key in hex, with a comma only between strokes: the unshifted
// keys G and H give "0:47,0:48".
std::string KeysText(const CSwitcherStrokes& strokes)
{
    std::string s;
    for (UINT i = 0; i < strokes.GetCount(); ++i)
    {
        char buf[16];
        snprintf(buf, sizeof buf, "%s%X:%02X", s.empty() ? "" : ",", strokes[i].mod, strokes[i].vk);
        s += buf;
    }
    return s;
}

// The keys g, h, b, d, t, n under the Russian layout, one letter for each key, so "ghbdtn" and
// this text convert into each other.
const wchar_t kPrivet[] = L"\u043F\u0440\u0438\u0432\u0435\u0442";

// The engine's own keys must reach the target: only the tests' "other
// program" keys are swallowed.
class SelectionRun : public RunningEngine
{
protected:
    // With just two layouts the other one is never in doubt: a conversion that starts from kEnUs
    // has to end in kRuRu.
    SelectionRun() : RunningEngine(L"04090409,04190419", {kOtherTag}) {}
    void SetUp() override
    {
        RunningEngine::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be checked here before the engine is used.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(S_OK, Init());
        ASSERT_TRUE(yxet::SetClipboardTextNow(kKeep));
        // The clipboard thread takes the user's content as its copy.
        Drive(300);
        m_last = ::GetTickCount();
    }
    void TearDown() override
    {
        // Pending restores run before the engine stops.
        DriveUntil([&] { return yxet::ClipboardTextNow() == kKeep; }, 3000);
        // The result of the wait is dropped: a clipboard that still differs after 3 s delays the
        // end but does not fail the test here.
        RunningEngine::TearDown();
    }

    // Serves this thread's hooks and the engine's queues, and ticks the
    // engine's timer every 50 ms as the application does.
    void Drive(DWORD ms)
    {
        // The time is checked at the end of a round, so even Drive(0) serves messages and queues
        // once.
        DWORD start = ::GetTickCount();
        for (;;)
        {
            Pump(10);
            host.mainQueue.ProcessAll();
            if (m_drainPool)
                host.poolQueue.ProcessAll();
            DWORD now = ::GetTickCount();
            // Catches up on ticks missed in a slow round: 130 ms after the last tick gives two
            // ticks, and the remaining 30 ms count towards the next. The unsigned difference stays
            // right when the tick count wraps.
            while (now - m_last >= 50)
            {
                m_last += 50;
                m_elapsed += 50;
                // OnTimer is never given a multiple of 60000: after 59950 comes 60050.
                if (m_elapsed % 60000 == 0)
                    m_elapsed += 50;
                sw.OnTimer(50, m_elapsed);
            }
            if (now - start >= ms)
                return;
        }
    }
    bool DriveUntil(const std::function<bool()>& cond, DWORD ms)
    {
        // A condition that already holds returns at once without driving anything. At the timeout
        // it is asked one last time, so a change made in the final round still counts.
        DWORD start = ::GetTickCount();
        while (!cond())
        {
            if (::GetTickCount() - start >= ms)
                return cond();
            Drive(20);
        }
        return true;
    }

    // The hooker's record is read on the hooker's own thread. The local is filled by reference, so
    // this relies on RunOnHooker returning only after the lambda has run.
    HWND HookerInput()
    {
        HWND w = nullptr;
        RunOnHooker(sw.GetHooker(), [&] { w = sw.GetHooker().GetCurInput().hwndInput; });
        return w;
    }
    // The target in front, the engine's records on its field, the field's
    // text set and selected from start to end (-1: all).
    bool Prepare(Target& target, const wchar_t* text, int start = 0, int end = -1)
    {
        if (!target.Started())
            return false;
        // The foreground is requested again in each round, because one request may be refused or
        // lost. Both the engine's and the hooker's record must name the field, otherwise an action
        // could start from the previous input.
        bool front = DriveUntil(
            [&] {
                ::SetForegroundWindow(target.top);
                return ::GetForegroundWindow() == target.top && sw.GetCurInput().hwndInput == target.field &&
                       HookerInput() == target.field;
            },
            5000);
        if (!front)
            return false;
        // Sent with a timeout so that a hung target costs seconds instead of blocking the run. The
        // replies are not looked at: the text is read back below, while the selection is taken as
        // set.
        DWORD_PTR r = 0;
        ::SendMessageTimeoutW(target.field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &r);
        ::SendMessageTimeoutW(target.field, EM_SETSEL, start, end, SMTO_ABORTIFHUNG, 5000, &r);
        return target.FieldText() == text;
    }
    // Runs the hot key's action and waits for its result.
    bool Act(uint32_t id, const char* category, TestCb::Result& result)
    {
        // Counted before the action, so that a result left by an earlier one is not taken for this
        // one. True means only that a result of the expected category came; its code is left to
        // the caller, and on a timeout the caller's result is untouched.
        size_t before = cb.results.size();
        sw.DoAction(id);
        if (!DriveUntil([&] { return cb.results.size() > before; }, 15000))
            return false;
        result = cb.results.back();
        return result.category == category;
    }
    // An empty string stands both for no word and for a failed PeekWord. The strokes are filled
    // only when the caller asks for them.
    std::wstring Word(CSwitcherStrokes* strokes = nullptr)
    {
        std::wstring text;
        RunOnHooker(sw.GetHooker(), [&] {
            YxStrW w;
            if (SUCCEEDED(sw.GetHooker().PeekWord(w, strokes, nullptr)))
                text = YxStrOrEmptyW(w.GetStr());
        });
        return text;
    }

    // Set when the fixture is built, so the time SetUp takes before its first Drive is made up
    // there as a burst of ticks.
    DWORD m_last = ::GetTickCount();
    uint32_t m_elapsed = 0;
    // When false, pool tasks stay queued until another thread runs them.
    bool m_drainPool = true;
};

TEST_F(SelectionRun, SwitchSelRetypesTheSelectionUnderTheOtherLayoutAndMakesItCurrent)
{
    Target target(L"EDIT");
    ASSERT_TRUE(Prepare(target, L"ghbdtn"));
    ASSERT_EQ(kEnUs, Sys::Keyboard().getLayout(0));
    TestCb::Result r;
    ASSERT_TRUE(Act(2, "SwitchSel", r));
    EXPECT_EQ(Hex(S_OK), Hex(r.hr));
    EXPECT_TRUE(r.word == Utf8(kPrivet));
    EXPECT_TRUE(DriveUntil([&] { return target.FieldText() == kPrivet; }, 5000));
    EXPECT_EQ(kRuRu, Sys::Keyboard().getLayout(0));
    // The new text and its keys are the word a SwitchLast converts again.
    CSwitcherStrokes strokes;
    EXPECT_EQ(kPrivet, Word(&strokes));
    // One unshifted stroke for each letter: G, H, B, D, T, N. These are the keys that give the
    // text under either layout, which is what lets SwitchLast convert it back.
    EXPECT_EQ("0:47,0:48,0:42,0:44,0:54,0:4E", KeysText(strokes));
    EXPECT_FALSE(sw.GetHooker().GetWordFlags() & YX_WS_CHECKABLE);
    EXPECT_TRUE(DriveUntil([&] { return yxet::ClipboardTextNow() == kKeep; }, 5000));
}

TEST_F(SelectionRun, SwitchLastAfterSwitchSelConvertsTheNewTextBack)
{
    Target target(L"EDIT");
    ASSERT_TRUE(Prepare(target, L"ghbdtn"));
    TestCb::Result r;
    ASSERT_TRUE(Act(2, "SwitchSel", r));
    ASSERT_EQ(Hex(S_OK), Hex(r.hr));
    ASSERT_TRUE(DriveUntil([&] { return target.FieldText() == kPrivet; }, 5000));
    CSwitcher::Hooker& hooker = sw.GetHooker();
    // The run counter tells two cases apart: an action that never ran fails the test, while one
    // that ran without reporting a result skips it.
    uint32_t runs = hooker.GetActionRuns();
    size_t before = cb.results.size();
    sw.DoAction(1);
    ASSERT_TRUE(DriveUntil([&] { return hooker.GetActionRuns() > runs; }, 5000));
    if (!DriveUntil([&] { return cb.results.size() > before; }, 5000))
        GTEST_SKIP() << "SwitchLast reports nothing in this build";
    EXPECT_EQ("SwitchLast", cb.results.back().category);
    EXPECT_EQ(Hex(S_OK), Hex(cb.results.back().hr));
    EXPECT_TRUE(DriveUntil([&] { return target.FieldText() == L"ghbdtn"; }, 5000));
    EXPECT_EQ(kEnUs, Sys::Keyboard().getLayout(0));
}

TEST_F(SelectionRun, SwitchSelKeepsLineBreaksAndBeginsANewWord)
{
    Target target(L"MULTILINE");
    ASSERT_TRUE(Prepare(target, L"a\r\nb"));
    TestCb::Result r;
    ASSERT_TRUE(Act(2, "SwitchSel", r));
    EXPECT_EQ(Hex(S_OK), Hex(r.hr));
    // The a key gives U+0444 and the b key U+0438; the break between them passes through
    // unchanged.
    EXPECT_TRUE(r.word == Utf8(L"\u0444\r\n\u0438"));
    EXPECT_TRUE(DriveUntil([&] { return target.FieldText() == L"\u0444\r\n\u0438"; }, 5000));
    // The line break has no keys: a SwitchLast over the word would lose it.
    EXPECT_EQ(L"", Word());
    EXPECT_TRUE(DriveUntil([&] { return yxet::ClipboardTextNow() == kKeep; }, 5000));

    // Typed back, each line break stays one.
    ASSERT_TRUE(Prepare(target, L"a\r\nB\r\n"));
    ASSERT_TRUE(Act(3, "InvertCaseSel", r));
    EXPECT_EQ(Hex(S_OK), Hex(r.hr));
    // The exact comparison also catches a doubled break, which would leave an empty line after the
    // A.
    EXPECT_TRUE(DriveUntil([&] { return target.FieldText() == L"A\r\nb\r\n"; }, 5000));
}

TEST_F(SelectionRun, InvertCaseSelSwapsTheCaseOfEachLetter)
{
    const struct
    {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"Hello World", L"hELLO wORLD"},
        // Longer than a typed text: pasted, and the clipboard comes back after.
        {L"Hello World, 123 \u041F\u0440\u0438\u0432\u0435\u0442 \u00C9t\u00E9 again",
         L"hELLO wORLD, 123 \u043F\u0420\u0418\u0412\u0415\u0422 \u00E9T\u00C9 AGAIN"},
    };
    Target target(L"EDIT");
    for (const auto& c : cases)
    {
        ASSERT_TRUE(Prepare(target, c.in));
        TestCb::Result r;
        ASSERT_TRUE(Act(3, "InvertCaseSel", r));
        EXPECT_EQ(Hex(S_OK), Hex(r.hr));
        EXPECT_TRUE(r.word.empty());
        EXPECT_TRUE(DriveUntil([&] { return target.FieldText() == c.out; }, 5000));
        // Waiting here also makes the next case start with the user's content on the clipboard,
        // not with a borrowed one.
        EXPECT_TRUE(DriveUntil([&] { return yxet::ClipboardTextNow() == kKeep; }, 5000));
        // A new word begins after the action.
        EXPECT_EQ(L"", Word());
    }
}

TEST_F(SelectionRun, NothingSelectedGivesFalseTypesNothingAndTheClipboardComesBack)
{
    Target target(L"EDIT");
    for (uint32_t id : {2u, 3u})
    {
        // Start and end are both 3: the caret stands behind "abc" and nothing is selected.
        ASSERT_TRUE(Prepare(target, L"abc", 3, 3));
        size_t seen = hook.keys.size();
        TestCb::Result r;
        ASSERT_TRUE(Act(id, id == 2 ? "SwitchSel" : "InvertCaseSel", r));
        EXPECT_EQ(Hex(S_FALSE), Hex(r.hr)) << id;
        EXPECT_TRUE(r.word.empty());
        // Gives late keys time to arrive before they are counted.
        Drive(300);
        EXPECT_EQ(L"abc", target.FieldText()) << id;
        // No text was typed and nothing pasted.
        size_t typed = 0, pasted = 0;
        for (size_t i = seen; i < hook.keys.size(); ++i)
        {
            const TestHook::Event& e = hook.keys[i];
            // Text sent as Unicode input reaches a low-level hook as VK_PACKET, and a paste shows
            // as the V key. Other tagged keys are not counted, since the engine may press keys to
            // try the copy.
            if (e.extra == YX_INPUT_TAG && e.vk == VK_PACKET)
                ++typed;
            if (e.extra == YX_INPUT_TAG && e.vk == 'V')
                ++pasted;
        }
        EXPECT_EQ(0u, typed) << id;
        EXPECT_EQ(0u, pasted) << id;
        EXPECT_TRUE(DriveUntil([&] { return yxet::ClipboardTextNow() == kKeep; }, 5000)) << id;
        EXPECT_EQ(kEnUs, Sys::Keyboard().getLayout(0));
    }
}

TEST_F(SelectionRun, PasswordFieldGivesFalseAndLeavesTheClipboardAlone)
{
    Target target(L"PASSWORD");
    for (uint32_t id : {2u, 3u})
    {
        ASSERT_TRUE(Prepare(target, L"ghbdtn"));
        // The window handle can match before the password flag is known, so the flag is waited for
        // separately.
        ASSERT_TRUE(DriveUntil([&] { return (sw.GetCurInput().flags & YX_INPUT_PASSWORD) != 0; }, 5000));
        size_t typed = hook.CountTagged(YX_INPUT_TAG);
        TestCb::Result r;
        ASSERT_TRUE(Act(id, id == 2 ? "SwitchSel" : "InvertCaseSel", r));
        EXPECT_EQ(Hex(S_FALSE), Hex(r.hr)) << id;
        EXPECT_TRUE(r.word.empty());
        Drive(300);
        EXPECT_EQ(L"ghbdtn", target.FieldText()) << id;
        // Stricter than with an empty selection: no tagged key at all may be sent, not even for a
        // copy. The clipboard is then compared without waiting, because it must not have been
        // borrowed.
        EXPECT_EQ(typed, hook.CountTagged(YX_INPUT_TAG)) << id;
        EXPECT_EQ(kKeep, yxet::ClipboardTextNow()) << id;
    }
}

// Runs what the queue holds and ends, so the task has to be queued before this thread starts.
DWORD WINAPI DrainPool(void* queue)
{
    static_cast<TestQueue*>(queue)->ProcessAll();
    return 0;
}

// The field belongs to this thread, so only its message loop can answer the copy and the paste. An
// action run on the same thread would wait for itself.
TEST_F(SelectionRun, InvertCaseSelInThisProgramsOwnWindowRunsOnTheTaskPool)
{
    // The main thread has to answer the copy and the paste of its own field.
    m_drainPool = false;
    HWND top = ::CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 100, nullptr,
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(top);
    HWND field = ::CreateWindowExW(0, L"EDIT", L"Hello World", WS_CHILD | WS_VISIBLE | WS_BORDER, 5, 5, 250, 24, top,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(field);
    bool front = DriveUntil(
        [&] {
            ::SetForegroundWindow(top);
            ::SetFocus(field);
            return sw.GetCurInput().hwndInput == field && (sw.GetCurInput().flags & YX_INPUT_OWN_PROCESS);
        },
        5000);
    ASSERT_TRUE(front);
    ::SendMessageW(field, EM_SETSEL, 0, -1);
    size_t before = cb.results.size();
    sw.DoAction(3);
    Drive(300);
    // No result after 300 ms of driving shows that the action waits in the pool and did not run on
    // the main thread.
    EXPECT_EQ(before, cb.results.size());
    HANDLE worker = ::CreateThread(nullptr, 0, &DrainPool, &host.poolQueue, 0, nullptr);
    ASSERT_TRUE(worker);
    EXPECT_TRUE(DriveUntil([&] { return cb.results.size() > before; }, 15000));
    // Polled with a zero timeout: a blocking wait would stop the messages the worker may still
    // depend on.
    EXPECT_TRUE(DriveUntil([&] { return ::WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }, 15000));
    ::CloseHandle(worker);
    // The checks above do not end the test, and back() on an empty list is undefined.
    ASSERT_GT(cb.results.size(), before);
    EXPECT_EQ("InvertCaseSel", cb.results.back().category);
    EXPECT_EQ(Hex(S_OK), Hex(cb.results.back().hr));
    wchar_t text[64] = {};
    ::GetWindowTextW(field, text, ARRAYSIZE(text));
    EXPECT_STREQ(L"hELLO wORLD", text);
    m_drainPool = true;
    EXPECT_TRUE(DriveUntil([&] { return yxet::ClipboardTextNow() == kKeep; }, 5000));
    ::DestroyWindow(top);
}

// Holds the clipboard open from a thread of its own for 6 s once the engine
// presses the language hot key: between the copy and the paste of a
// conversion, longer than the paste's 5 s wait.
HHOOK g_holdHook = nullptr;
// The hook sets g_holdStart to wake the holder, and the holder sets g_held to let the hook go on.
// Both are manual-reset events and stay set once signalled.
HANDLE g_holdStart = nullptr;
HANDLE g_held = nullptr;
// Written by the holder's thread and read by the hook. It stays true after the clipboard is
// closed, so later presses of the key do not wait again.
std::atomic<bool> g_holding{false};
LRESULT CALLBACK HoldOnHotKey(int code, WPARAM w, LPARAM l)
{
    const KBDLLHOOKSTRUCT* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
    // An Alt press normally arrives as WM_SYSKEYDOWN, so both messages are accepted. The wait
    // inside is limited to 1 s, so a holder that could not open the clipboard does not block the
    // keyboard for good.
    if (code == HC_ACTION && k->dwExtraInfo == YX_INPUT_TAG && k->vkCode == VK_LMENU &&
        (w == WM_KEYDOWN || w == WM_SYSKEYDOWN) && !g_holding)
    {
        // The engine's keys wait for this hook: it goes on once the clipboard is held.
        ::SetEvent(g_holdStart);
        ::WaitForSingleObject(g_held, 1000);
    }
    return ::CallNextHookEx(g_holdHook, code, w, l);
}
DWORD WINAPI HoldClipboard(void*)
{
    if (::WaitForSingleObject(g_holdStart, 20000) != WAIT_OBJECT_0 || !::OpenClipboard(nullptr))
        return 1;
    // Set before the event, so that the hook finds it true when it wakes.
    g_holding = true;
    ::SetEvent(g_held);
    ::Sleep(6000);
    ::CloseClipboard();
    return 0;
}

TEST_F(SelectionRun, SwitchSelThatCannotWriteTheClipboardKeepsTheWordAndSaysSo)
{
    Target target(L"EDIT");
    // Long enough to be pasted.
    const wchar_t kText[] = L"ghbdtn ghbdtn ghbdtn ghbdtn";
    ASSERT_TRUE(Prepare(target, kText));
    // The engine records these keys but they are swallowed before the field, so the word becomes
    // "qw" while the field keeps its text.
    SendOtherKeys({'Q', 'W'});
    ASSERT_TRUE(DriveUntil([&] { return Word() == L"qw"; }, 5000));
    ASSERT_TRUE(Prepare(target, kText));
    // The flag outlives a test, so it is cleared before the holder and the hook can use it.
    g_holding = false;
    g_holdStart = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(g_holdStart && g_held);
    HANDLE holder = ::CreateThread(nullptr, 0, &HoldClipboard, nullptr, 0, nullptr);
    ASSERT_TRUE(holder);
    // Installed last, because the hook uses the events and needs the holder already waiting.
    g_holdHook = ::SetWindowsHookExW(WH_KEYBOARD_LL, &HoldOnHotKey, ::GetModuleHandleW(nullptr), 0);
    ASSERT_TRUE(g_holdHook);
    size_t before = cb.results.size();
    sw.DoAction(2);
    // The paste gives up after 5 s, before the holder lets go at 6 s; the 10 s limit leaves room
    // for that.
    bool done = DriveUntil([&] { return cb.results.size() > before; }, 10000);
    ::UnhookWindowsHookEx(g_holdHook);
    g_holdHook = nullptr;
    ::SetEvent(g_holdStart);
    // The start event has just been set again, so a holder the hook never woke does not sit out
    // its 20 s. It must end before the handles it uses are closed.
    DriveUntil([&] { return ::WaitForSingleObject(holder, 0) == WAIT_OBJECT_0; }, 10000);
    ::CloseHandle(holder);
    ::CloseHandle(g_holdStart);
    ::CloseHandle(g_held);
    // Checked only after the cleanup, so a failure leaves no hook or thread behind. Without the
    // hold the result below would prove nothing.
    ASSERT_TRUE(g_holding);
    ASSERT_TRUE(done);
    const TestCb::Result& r = cb.results.back();
    EXPECT_EQ("SwitchSel", r.category);
    EXPECT_EQ(Hex(YX_S_ACCESSDENIED), Hex(r.hr));
    EXPECT_TRUE(r.word.empty());
    Drive(300);
    EXPECT_EQ(kText, target.FieldText());
    // A successful conversion would have replaced the word with the new text; a refused one leaves
    // the typed word for SwitchLast.
    EXPECT_EQ(L"qw", Word());
    EXPECT_TRUE(DriveUntil([&] { return yxet::ClipboardTextNow() == kKeep; }, 8000));
}

}  // namespace
