// The engine's message loop, its main-thread queue, the timer events of the
// top items and the navigation-key hook.
#include "MsgLoop.h"

#include "WinTestUtil.h"

#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Connects the engine window to the loop as the engine does.
struct Engine : YxQuellixEngineWinHost, YxQuellixEngineLoopHost
{
    // The window is declared before the loop because the loop's initialiser takes its address.
    // Members are built in this order and destroyed in reverse, so the loop goes while the window
    // object still exists.
    YxQuellixEngineWin win;
    YxQuellixEngineLoop loop{&win, this};
    // One entry for each request to free libraries, holding the window's own tick at that moment.
    // Ticks that a test passes to OnTimer by hand don't show up here, so the timer test checks the
    // number of entries and not their values.
    std::vector<uint32_t> freedAt;
    int collections = 0;
    // While false, the window's timer events are dropped, so a test can call loop.OnTimer itself
    // with ticks of its choice.
    bool timerOn = true;

    void OnEngineTimer(uint32_t tick, uint32_t span) override
    {
        if (timerOn)
            loop.OnTimer(tick, span);
    }
    void OnUpdateTopItems() override { loop.UpdateTopItems(); }
    void OnMetricsChanged() override {}
    void OnRunQueueOne() override { loop.ProcessOne(nullptr); }
    void FreeUnusedExtLibraries() override { freedAt.push_back(win.GetTick()); }
    void CollectGarbage() override { ++collections; }
};

// A reference-counted top whose count starts at 1, and that first reference belongs to the test
// that made it. The private destructor leaves Release as the way to end its life. The count is a
// plain integer, so AddRef and Release have to stay on one thread.
class FakeTop : public IYxQuellixTop
{
public:
    explicit FakeTop(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is copied to a local because m_refs is gone once the object has deleted
        // itself, and the return value is still needed.
        ULONG n = --m_refs;
        if (!n)
        {
            // The flag lives in the test and not in the object, so it can be read after the object
            // is gone.
            if (m_destroyed)
                *m_destroyed = true;
            delete this;
        }
        return n;
    }
    bool STDMETHODCALLTYPE PreTranslate(MSG* msg) override
    {
        // With consume left at 0 this matches nothing but WM_NULL, so a top that sets no message
        // lets the others through to their windows.
        if (msg->message == consume)
        {
            ++consumed;
            return true;
        }
        return false;
    }
    void STDMETHODCALLTYPE FireTimer(IYxDisp* data) override
    {
        YxP<IYxPrm> bag;
        if (data)
            data->QueryInterface(__uuidof(IYxPrm), reinterpret_cast<void**>(bag.GetAddressOf()));
        // ASSERT_TRUE leaves only this method. A missing bag is reported as a failure and adds no
        // entry to timers, while the test itself goes on.
        ASSERT_TRUE(bag);
        // The 9999 argument is a number that no test expects as a tick or span, so it can't be
        // mistaken for the valid first tick 0.
        uint32_t tick = bag->GetAt(bag->FindByName("tick"), nullptr)->GetUInt32(9999);
        uint32_t span = bag->GetAt(bag->FindByName("span"), nullptr)->GetUInt32(9999);
        timers.emplace_back(tick, span);
    }
    void STDMETHODCALLTYPE UpdatePass(bool) override { ++updates; }

    UINT consume = 0;
    int consumed = 0;
    int updates = 0;
    std::vector<std::pair<uint32_t, uint32_t>> timers;

private:
    virtual ~FakeTop() {}
    ULONG m_refs = 1;
    bool* m_destroyed;
};

class MsgLoopTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps gtest from running the test's body, so the tests can rely on
    // a started window.
    void SetUp() override
    {
        yxgt::EnsureModuleWin();
        ASSERT_EQ(S_OK, engine.win.Start(&engine));
    }
    Engine engine;
};

}  // namespace

// The worker thread posts and never touches the results itself. The vector and the flag are
// written by the posted calls and read by the wait's condition, which is why they need no lock
// when the calls run on the main thread.
TEST_F(MsgLoopTest, MessagesFromAnotherThread_RunOnTheMainThreadInPostingOrder)
{
    DWORD main = ::GetCurrentThreadId();
    std::vector<int> order;
    bool wrongThread = false;
    std::thread poster([&] {
        for (int i = 0; i < 20; ++i)
            engine.loop.PostCall([&, i] {
                // The |= makes one call on a wrong thread stick, whatever the later calls find.
                wrongThread |= ::GetCurrentThreadId() != main;
                order.push_back(i);
            });
    });
    // The loop may start before the worker has posted anything. The condition turns true with the
    // twentieth call, so the join afterwards has nothing left to wait for but the thread's end.
    ASSERT_EQ(S_OK, engine.loop.RunMessageLoop(nullptr, [&] { return order.size() == 20; }));
    poster.join();
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(i, order[i]);
    EXPECT_EQ(E_INVALIDARG, engine.loop.RunMessageLoop(nullptr, nullptr));
    // The queue is also reached by its interface id.
    IYxThrAsync* q = nullptr;
    ASSERT_EQ(S_OK, engine.loop.QueryInterface(__uuidof(IYxThrAsync), reinterpret_cast<void**>(&q)));
    // The cast gives the address of the loop's IYxThrAsync part, which may differ from the address
    // of the whole object, so the two pointers are compared as the same interface.
    EXPECT_EQ(static_cast<IYxThrAsync*>(&engine.loop), q);
}

TEST_F(MsgLoopTest, NestedWaits_EndInnermostFirstAndRestoreTheOuterRecord)
{
    std::vector<std::string> steps;
    bool innerDone = false, outerDone = false;
    YxQuellixLoopRecord outer, inner;
    // This call runs inside the outer wait and starts a second wait from there. The call that sets
    // innerDone is therefore taken from the queue while this one is still on the stack, so the
    // queue has to serve new entries during a running one. Both checks of the modal record expect
    // the outer one: before the inner wait starts and after it has ended.
    engine.loop.PostCall([&] {
        steps.push_back("outer handler");
        EXPECT_EQ(&outer, engine.loop.GetModalRecord());
        engine.loop.PostCall([&] { innerDone = true; });
        engine.loop.RunMessageLoop(&inner, [&] { return innerDone; });
        steps.push_back("inner returned");
        EXPECT_EQ(&outer, engine.loop.GetModalRecord());
        outerDone = true;
    });
    // The record in force before the wait is read and compared later, so the test doesn't depend
    // on what it is.
    YxQuellixLoopRecord* before = engine.loop.GetModalRecord();
    engine.loop.RunMessageLoop(&outer, [&] { return outerDone; });
    EXPECT_EQ(before, engine.loop.GetModalRecord());
    EXPECT_EQ((std::vector<std::string>{"outer handler", "inner returned"}), steps);
}

TEST_F(MsgLoopTest, TopLeavingTheListDuringItsMessage_LivesUntilTheMessageEnds)
{
    bool destroyed = false;
    FakeTop* top = new FakeTop(&destroyed);
    engine.loop.RegisterTop(top);
    top->Release();  // the list holds it alone now
    // destroyedInside starts as true so that the test fails if the posted call never takes its
    // sample.
    bool ran = false, destroyedInside = true;
    engine.loop.PostCall([&] {
        engine.loop.UnregisterTop(top);
        destroyedInside = destroyed;
        ran = true;
    });
    // The list's reference was the last one, yet the top has to survive UnregisterTop inside the
    // call. Once the loop returns, the postponed release must have happened. The test's own
    // pointer is dead from then on, and the flag alone may be read.
    engine.loop.RunMessageLoop(nullptr, [&] { return ran; });
    EXPECT_FALSE(destroyedInside);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(engine.loop.GetTops().empty());
}

TEST_F(MsgLoopTest, PostUnregisterTop_RemovesItLaterFromTheQueue)
{
    bool destroyed = false;
    FakeTop* top = new FakeTop(&destroyed);
    engine.loop.RegisterTop(top);
    top->Release();
    // Posting only queues the removal: the top is still listed and alive until a loop runs. The
    // wait below ends on the destroyed flag itself, which is set when the list's last reference
    // goes.
    ASSERT_EQ(S_OK, engine.loop.PostUnregisterTop(top));
    EXPECT_EQ(1u, engine.loop.GetTops().size());
    EXPECT_FALSE(destroyed);
    engine.loop.RunMessageLoop(nullptr, [&] { return destroyed; });
    EXPECT_TRUE(engine.loop.GetTops().empty());
    EXPECT_EQ(E_INVALIDARG, engine.loop.PostUnregisterTop(nullptr));
}

TEST_F(MsgLoopTest, TopThatConsumesAMessage_KeepsItFromTheWindow)
{
    FakeTop* top = new FakeTop;
    // The window below counts both WM_APP + 7 and WM_APP + 8 with the same handler. The first is
    // consumed in PreTranslate and raises consumed to 1; the second is left alone there and raises
    // reached to 1. A count of 2 would mean that the consumed message was dispatched as well.
    top->consume = WM_APP + 7;
    engine.loop.RegisterTop(top);
    int reached = 0;
    struct Counter : YxWnd
    {
        // A local struct can't use the test's local variables, so the counter comes in by pointer.
        // It has to be set before the first counted message arrives.
        int* reached;
        YX_MSG_MAP_BEGIN()
        YX_MSG_HANDLER(WM_APP + 7, On)
        YX_MSG_HANDLER(WM_APP + 8, On)
        YX_MSG_MAP_END(YxWnd)
        bool On(WPARAM, LPARAM, LRESULT&)
        {
            ++*reached;
            return true;
        }
    } w;
    w.reached = &reached;
    ASSERT_EQ(S_OK, w.Create(L"YxTestWnd", nullptr, {0, 0, 10, 10}, L"", WS_POPUP));
    ::PostMessageW(w.Get(), WM_APP + 7, 0, 0);
    ::PostMessageW(w.Get(), WM_APP + 8, 0, 0);
    engine.loop.RunMessageLoop(nullptr, [&] { return reached == 1 && top->consumed == 1; });
    EXPECT_EQ(1, top->consumed);
    EXPECT_EQ(1, reached);  // only the message the top left alone
    // The test kept its own reference, so the counts above could be read safely after the loop.
    // Here the list's reference goes first and the test's goes last.
    engine.loop.UnregisterTop(top);
    top->Release();
}

TEST_F(MsgLoopTest, Timer_GivesTopsTickAndSpanAndFreesLibrariesEveryMinute)
{
    FakeTop* a = new FakeTop;
    FakeTop* b = new FakeTop;
    engine.loop.RegisterTop(a);
    engine.loop.RegisterTop(b);
    engine.timerOn = false;
    // 59900 and 60100 lie on either side of the full minute and must not free libraries, and
    // neither must 100. Garbage is collected at each of the six ticks, so the two counters end at
    // 3 and 6.
    for (uint32_t tick : {0u, 100u, 59900u, 60000u, 60100u, 120000u})
        engine.loop.OnTimer(tick, 100);
    EXPECT_EQ(6u, a->timers.size());
    EXPECT_EQ(a->timers, b->timers);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>(0, 100)), a->timers[0]);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>(120000, 100)), a->timers[5]);
    EXPECT_EQ(3u, engine.freedAt.size());  // at 0, 60000 and 120000
    EXPECT_EQ(6, engine.collections);

    // Driven by the engine window: the first tick is 0, then 100.
    a->timers.clear();
    // The test has run no loop up to here, which is why the first pair from the window can still
    // be tick 0.
    engine.timerOn = true;
    engine.loop.RunMessageLoop(nullptr, [&] { return a->timers.size() >= 2; });
    EXPECT_EQ((std::pair<uint32_t, uint32_t>(0, 100)), a->timers[0]);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>(100, 100)), a->timers[1]);

    // An update request runs every top's pass.
    engine.win.PostUpdateRequest();
    // The wait watches b and the check reads a, so a single request is shown to reach both tops.
    engine.loop.RunMessageLoop(nullptr, [&] { return b->updates == 1; });
    EXPECT_EQ(1, a->updates);
    engine.loop.UnregisterTop(a);
    engine.loop.UnregisterTop(b);
    a->Release();
    b->Release();
}

TEST(NavigationKeys, OnlyTheNavigationKeysWithTheirModifiersAreTaken)
{
    // Modifiers must match as a whole set. Tab is taken plain or with Shift, Home and End may have
    // Ctrl, and the other navigation keys are taken without modifiers. Ctrl+End passes, for
    // example, but Ctrl+Shift+End doesn't.
    static const struct
    {
        DWORD vk;
        uint32_t mods;
        bool taken;
    } kCases[] = {
        {VK_TAB, 0, true},
        {VK_TAB, MOD_SHIFT, true},
        {VK_TAB, MOD_CONTROL, false},
        {VK_TAB, MOD_ALT, false},
        {VK_RETURN, 0, true},
        {VK_RETURN, MOD_SHIFT, false},
        {VK_ESCAPE, 0, true},
        {VK_PRIOR, 0, true},
        {VK_NEXT, 0, true},
        {VK_LEFT, 0, true},
        {VK_UP, 0, true},
        {VK_RIGHT, 0, true},
        {VK_DOWN, 0, true},
        {VK_DOWN, MOD_ALT, false},
        {VK_DOWN, MOD_SHIFT, false},
        {VK_HOME, 0, true},
        {VK_HOME, MOD_CONTROL, true},
        {VK_END, MOD_CONTROL, true},
        {VK_HOME, MOD_SHIFT, false},
        {VK_END, MOD_CONTROL | MOD_SHIFT, false},
        {VK_UP, MOD_WIN, false},
        {'A', 0, false},
        {VK_SPACE, 0, false},
        {VK_DELETE, 0, false},
        {VK_F4, 0, false},
        {VK_BACK, 0, false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(c.taken, YxQuellixEngineLoop::IsNavigationKey(c.vk, c.mods)) << c.vk << " " << c.mods;
}

TEST(NavigationKeys, MessagesAreBuiltAsTheKeyboardWouldAndEnterActsOnRelease)
{
    // lp follows the layout of Windows key messages: the scan code in bits 16 to 23, the extended
    // key in bit 24, Alt in bit 29, and the previous state and release in bits 30 and 31. Down has
    // scan code 0x50 and is extended, which gives 0x01500000, and its release adds 0xC0000000.
    // Enter and Escape are released here but come out as key-downs, so their release bits stay
    // clear. The repeat count in the low word is 0.
    static const struct
    {
        WPARAM in;
        DWORD vk, scan, flags;
        bool alt;
        bool posted;
        UINT out;
        uint32_t lp;
    } kCases[] = {
        {WM_KEYDOWN, VK_DOWN, 0x50, LLKHF_EXTENDED, false, true, WM_KEYDOWN, 0x01500000},
        {WM_KEYUP, VK_DOWN, 0x50, LLKHF_EXTENDED | LLKHF_UP, false, true, WM_KEYUP, 0xC1500000},
        {WM_KEYDOWN, VK_RETURN, 0x1C, 0, false, false, 0, 0},
        {WM_KEYUP, VK_RETURN, 0x1C, LLKHF_UP, false, true, WM_KEYDOWN, 0x001C0000},
        {WM_SYSKEYUP, VK_ESCAPE, 0x01, LLKHF_UP | LLKHF_ALTDOWN, true, true, WM_SYSKEYDOWN, 0x20010000},
        {WM_SYSKEYDOWN, VK_TAB, 0x0F, LLKHF_ALTDOWN, true, true, WM_SYSKEYDOWN, 0x200F0000},
        {WM_KEYDOWN, VK_TAB, 0x10F, 0, false, true, WM_KEYDOWN, 0x000F0000},  // only the scan code's low byte
    };
    for (const auto& c : kCases)
    {
        KBDLLHOOKSTRUCT ev = {};
        ev.vkCode = c.vk;
        ev.scanCode = c.scan;
        ev.flags = c.flags;
        UINT msg = 0;
        LPARAM lp = 0;
        EXPECT_EQ(c.posted, YxQuellixEngineLoop::BuildNavigationMessage(c.in, ev, c.alt, &msg, &lp)) << c.vk;
        // For a key that isn't posted only the return value counts, so the outputs are not
        // compared.
        if (c.posted)
        {
            EXPECT_EQ(c.out, msg) << c.vk;
            EXPECT_EQ(c.lp, static_cast<uint32_t>(lp)) << c.vk;
        }
    }
}

namespace {

// Records the keys an edit receives: the virtual key and whether the hook
// posted it (repeat count 0) or the system delivered it (repeat count 1).
class KeyLog : public YxWnd
{
public:
    struct Key
    {
        UINT msg;
        WPARAM vk;
        bool fromHook;
    };
    std::vector<Key> keys;
    YX_MSG_MAP_BEGIN()
    YX_MSG_RANGE_HANDLER(WM_KEYDOWN, WM_SYSKEYUP, OnKey)
    YX_MSG_MAP_END(YxWnd)

    int Count(UINT msg, WPARAM vk, bool fromHook) const
    {
        int n = 0;
        for (const auto& k : keys)
            n += k.msg == msg && k.vk == vk && k.fromHook == fromHook;
        return n;
    }

private:
    bool OnKey(UINT msg, WPARAM wp, LPARAM lp, LRESULT&)
    {
        // The handled range from WM_KEYDOWN to WM_SYSKEYUP also spans WM_CHAR and WM_DEADCHAR,
        // whose wParam is a character and not a virtual key. They are left out so that Count
        // compares keys with keys.
        if (msg != WM_CHAR && msg != WM_SYSCHAR && msg != WM_DEADCHAR && msg != WM_SYSDEADCHAR)
            keys.push_back({msg, wp, (lp & 0xFFFF) == 0});
        // The message is only recorded: false passes it on, so the edit still handles the key.
        return false;
    }
};

// Injects key events, each given as a virtual key and true for a press or false for a release.
// They go to the system in one SendInput call, so other input can't get in between them, and from
// there to the foreground window.
void Send(std::initializer_list<std::pair<WORD, bool>> keys)
{
    std::vector<INPUT> in;
    for (const auto& k : keys)
    {
        INPUT i = {};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k.first;
        // The hook builds its messages from the event's scan code, so the injected event carries
        // the one that belongs to the key.
        i.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(k.first, MAPVK_VK_TO_VSC));
        i.ki.dwFlags = k.second ? 0 : KEYEVENTF_KEYUP;
        in.push_back(i);
    }
    ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

}  // namespace

TEST_F(MsgLoopTest, KeyboardHook_ForwardsNavigationKeysOnceToTheFocusedControl)
{
    // Injected keys go to whichever window is in front, so the turn is taken before the windows
    // exist. Being declared first, it is also given back last, after they are destroyed.
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    YxWnd frame;
    ASSERT_EQ(S_OK, frame.Create(L"YxTestWnd", nullptr, {50, 50, 350, 150}, L"Hook", WS_POPUP | WS_VISIBLE));
    KeyLog edit;
    ASSERT_EQ(S_OK, edit.CreateNative(L"EDIT", frame.Get(), {10, 10, 200, 40}, L"", WS_CHILD | WS_VISIBLE));
    ::SetForegroundWindow(frame.Get());
    ::SetFocus(edit.Get());
    yxgt::Pump(200);
    // Without the focus the keys would go elsewhere and the counts below would say nothing about
    // the hook.
    ASSERT_EQ(edit.Get(), ::GetFocus());

    int owner = 0;
    // The address of a local serves purely as an identity to compare. There is no object behind
    // it, so nothing may be called through this pointer.
    IUnknown* ownerId = reinterpret_cast<IUnknown*>(&owner);
    ASSERT_EQ(S_OK, engine.loop.SetKeyboardHook(ownerId));
    // A second hook is refused and the first one stays.
    EXPECT_TRUE(FAILED(engine.loop.SetKeyboardHook(nullptr)));
    EXPECT_TRUE(engine.loop.HasKeyboardHook());

    Send({{VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}, {'Q', true}, {'Q', false}});
    // A low-level keyboard hook is called through the message loop of the thread that installed
    // it. Pumping is therefore needed for the hook to run at all, and then for the messages it
    // posts to arrive.
    yxgt::Pump(500);
    EXPECT_EQ(1, edit.Count(WM_KEYDOWN, VK_DOWN, true));
    EXPECT_EQ(1, edit.Count(WM_KEYUP, VK_DOWN, true));
    // The hook swallows the key it forwards. If it let the key through as well, the edit would
    // receive Down twice, once with each repeat count.
    EXPECT_EQ(0, edit.Count(WM_KEYDOWN, VK_DOWN, false));
    // Enter: exactly one key-down, when the key was released.
    EXPECT_EQ(1, edit.Count(WM_KEYDOWN, VK_RETURN, true));
    EXPECT_EQ(0, edit.Count(WM_KEYUP, VK_RETURN, true));
    EXPECT_EQ(0, edit.Count(WM_KEYDOWN, VK_RETURN, false));
    // A letter is not the hook's: it arrives the system's way.
    EXPECT_EQ(0, edit.Count(WM_KEYDOWN, 'Q', true));
    EXPECT_EQ(1, edit.Count(WM_KEYDOWN, 'Q', false));

    // Ctrl+Tab goes on to the next hook too.
    edit.keys.clear();
    Send({{VK_CONTROL, true}, {VK_TAB, true}, {VK_TAB, false}, {VK_CONTROL, false}});
    yxgt::Pump(300);
    EXPECT_EQ(0, edit.Count(WM_KEYDOWN, VK_TAB, true));

    // Removing with another owner keeps the hook; with the owner it goes.
    int other = 0;
    engine.loop.RemoveKeyboardHook(reinterpret_cast<IUnknown*>(&other));
    EXPECT_TRUE(engine.loop.HasKeyboardHook());
    engine.loop.RemoveKeyboardHook(ownerId);
    EXPECT_FALSE(engine.loop.HasKeyboardHook());
    edit.keys.clear();
    // The same key as before now arrives with the system's repeat count of 1, which shows that the
    // hook is really gone and not merely forgotten by the loop.
    Send({{VK_DOWN, true}, {VK_DOWN, false}});
    yxgt::Pump(300);
    EXPECT_EQ(0, edit.Count(WM_KEYDOWN, VK_DOWN, true));
    EXPECT_EQ(1, edit.Count(WM_KEYDOWN, VK_DOWN, false));
}
