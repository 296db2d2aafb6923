// Key synthesis as a test hook sees it: Unicode text, key sequences, the
// release of held modifiers, a sender that refuses; the fake en-US layout
// against Wine's own translation.
#include "DesktopUtil.h"

#include <gtest/gtest.h>

#include <set>

using namespace yxet;

namespace {

// Records what Sys sends from both sides: the hook keeps the events that arrive, while g_sendCalls
// and g_sendEvents count the send calls and the events in them. Comparing the two shows how events
// were grouped as well as their order.
class KeySynthesis : public testing::Test
{
protected:
    // The members have done their work by the time this runs; a failed assertion here keeps the
    // test body from running without the foreground or the hook.
    void SetUp() override
    {
        ASSERT_TRUE(turn.ok);
        ASSERT_TRUE(hook.ok);
    }
    // The engine's events the hook saw, as "D<vk>"/"U<vk>" or "d<unit>"/"u<unit>" for Unicode ones.
    std::vector<std::string> Seen(size_t from = 0)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < hook.keys.size(); ++i)
        {
            const TestHook::Event& e = hook.keys[i];
            // Events without the engine's tag are left out, for instance the Shift press marked
            // 0x77 in a test below.
            if (e.extra != YX_INPUT_TAG)
                continue;
            // With Alt held, a release arrives as WM_SYSKEYUP; testing for WM_KEYUP alone would
            // list it as a press.
            bool up = e.message == WM_KEYUP || e.message == WM_SYSKEYUP;
            // Unicode input carries the key code VK_PACKET and the character unit in the scan
            // code, so a press of q reads d113.
            if (e.vk == VK_PACKET)
                out.push_back(std::string(up ? "u" : "d") + std::to_string(e.scan));
            else
                out.push_back(std::string(up ? "U" : "D") + std::to_string(e.vk));
        }
        return out;
    }

    ForegroundTurn turn;
    TestHook hook;
    CountingKeyboard counting;
};

TEST_F(KeySynthesis, TenCharactersAreTwentyUnicodeEventsInTenCalls)
{
    // Six Cyrillic letters, a space, an accented letter, an exclamation mark and x: ten characters
    // of one UTF-16 unit each.
    const wchar_t text[] = L"\u043F\u0440\u0438\u0432\u0435\u0442 \u00E9!x";
    ASSERT_EQ(10u, wcslen(text));
    ASSERT_EQ(S_OK, Sys::SendUnicodeText(text, YX_SZ));
    // One call for each unit, holding its press and its release, hence twice as many events as
    // calls.
    EXPECT_EQ(10u, g_sendCalls);
    EXPECT_EQ(20u, g_sendEvents);
    // Sent events reach the hook while this thread pumps messages, so the list is read only after
    // all twenty are in.
    ASSERT_TRUE(PumpUntil([&] { return hook.CountTagged(YX_INPUT_TAG) >= 20; }, 5000));
    std::vector<std::string> seen = Seen();
    ASSERT_EQ(20u, seen.size());
    // Unit i has its press at 2i and its release at 2i + 1; the fourth unit, for example, is at 6
    // and 7.
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ("d" + std::to_string((unsigned)text[i]), seen[2 * i]);
        EXPECT_EQ("u" + std::to_string((unsigned)text[i]), seen[2 * i + 1]);
    }
}

TEST_F(KeySynthesis, KeySequencesInTheirOrderAndCalls)
{
    // In the event lists 160 is left Shift, 162 left Ctrl, 37 the Left arrow and 124 F13. A pause
    // cannot lie inside one call, so asking for one splits a sequence that otherwise goes out
    // whole: Shift with Left takes one call without it and two with it, in the same order.
    const struct
    {
        const char* what;
        std::function<HRESULT()> send;
        UINT calls;
        std::vector<std::string> events;
    } cases[] = {
        {"key inside Shift", [] { return Sys::SendKey(VK_LEFT, true, 0, 0); }, 1, {"D160", "D37", "U37", "U160"}},
        {"key inside Shift, pause",
         [] { return Sys::SendKey(VK_LEFT, true, 0, 10); },
         2,
         {"D160", "D37", "U37", "U160"}},
        {"press", [] { return Sys::SendKey(VK_F13, false, YX_SENDKEY_PRESS, 0); }, 1, {"D124"}},
        {"release", [] { return Sys::SendKey(VK_F13, false, YX_SENDKEY_RELEASE, 0); }, 1, {"U124"}},
        {"both", [] { return Sys::SendKey(VK_F13, false, YX_SENDKEY_BOTH, 0); }, 1, {"D124", "U124"}},
        {"both, pause", [] { return Sys::SendKey(VK_F13, false, YX_SENDKEY_BOTH, 10); }, 2, {"D124", "U124"}},
        {"unicode press", [] { return Sys::SendUnicodeChar(L'q', false, 0); }, 1, {"d113"}},
        {"unicode, pause", [] { return Sys::SendUnicodeChar(L'q', true, 10); }, 2, {"d113", "u113"}},
        {"Ctrl+C", [] { return Sys::SendCtrlC(); }, 3, {"D162", "D67", "U67", "U162"}},
        {"Ctrl+V", [] { return Sys::SendCtrlV(10); }, 3, {"D162", "D86", "U86", "U162"}},
    };
    for (const auto& c : cases)
    {
        // The hook's list keeps growing over the rows, so each row reads only what was added after
        // this point.
        size_t from = hook.keys.size();
        g_sendCalls = 0;
        ASSERT_EQ(S_OK, c.send()) << c.what;
        EXPECT_EQ(c.calls, g_sendCalls) << c.what;
        ASSERT_TRUE(PumpUntil([&] { return Seen(from).size() >= c.events.size(); }, 5000)) << c.what;
        // The wait above ends as soon as enough events are in; this extra time lets a surplus
        // event arrive and fail the exact comparison.
        Pump(50);
        EXPECT_EQ(c.events, Seen(from)) << c.what;
    }
}

TEST_F(KeySynthesis, ShortSendFailsTheSequenceWithTheSystemsError)
{
    // The refused call is counted from zero: 3 refuses the fourth call, 1 further down the second.
    g_sendFailAt = 3;
    EXPECT_EQ(Hex(E_ACCESSDENIED), Hex(Sys::SendUnicodeText(L"abcdef", YX_SZ)));
    // Three units went out, the fourth was refused, the rest never tried.
    EXPECT_EQ(4u, g_sendCalls);
    // The refusal goes by the number of calls so far, so the count starts again for the second
    // sequence.
    g_sendCalls = 0;
    g_sendFailAt = 1;
    // Ctrl goes down, C is refused: Ctrl is let go again.
    EXPECT_EQ(Hex(E_ACCESSDENIED), Hex(Sys::SendCtrlC()));
    // These are globals that outlive the fixture; the largest value puts the refusal out of reach
    // for whatever is sent next.
    g_sendFailAt = (UINT)-1;
}

TEST_F(KeySynthesis, OnlyHeldModifiersAreReleased)
{
    // Left Shift held as another program's key, seen through this thread's key state.
    INPUT down = {};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = VK_LSHIFT;
    // Any mark other than the engine's tag will do; it keeps this press out of what Seen returns.
    down.ki.dwExtraInfo = 0x77;
    ASSERT_EQ(1u, ::SendInput(1, &down, sizeof down));
    // GetKeyState follows the messages this thread has taken from its queue, so Shift counts as
    // held only after pumping. The high bit means down.
    ASSERT_TRUE(PumpUntil([] { return (::GetKeyState(VK_SHIFT) & 0x8000) != 0; }, 5000));
    size_t from = hook.keys.size();
    ASSERT_EQ(S_OK, Sys::ReleaseModifiers(YX_MODGROUPS_ALL));
    Pump(200);
    std::vector<std::string> seen = Seen(from);
    // Generic, left and right Shift may each be released, in any order; a release of Ctrl, Alt or
    // Win, or any press, fails.
    std::set<std::string> allowed = {"U16", "U160", "U161"};
    EXPECT_FALSE(seen.empty());
    for (const std::string& e : seen)
        EXPECT_TRUE(allowed.count(e)) << e;
    // Nothing is released when nothing is held.
    INPUT up = down;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(1, &up, sizeof up);
    // Waiting for the release to show matters: until then the thread still sees Shift as held and
    // would have something to release.
    ASSERT_TRUE(PumpUntil([] { return (::GetKeyState(VK_SHIFT) & 0x8000) == 0; }, 5000));
    from = hook.keys.size();
    g_sendCalls = 0;
    ASSERT_EQ(S_OK, Sys::ReleaseModifiers(YX_MODGROUPS_ALL));
    EXPECT_EQ(0u, g_sendCalls);
}

TEST_F(KeySynthesis, HotKeyKeysAreReleasedAsTheCombinationHasThem)
{
    size_t from = hook.keys.size();
    // No key was pressed in this test, yet the modifiers named by the combination are released,
    // unlike with ReleaseModifiers, which goes by what is held.
    ASSERT_EQ(S_OK, Sys::ReleaseHotKeyKeys({YX_KEYMOD_WIN | YX_KEYMOD_ALT, 'K'}));
    ASSERT_TRUE(PumpUntil([&] { return Seen(from).size() >= 5; }, 5000));
    Pump(50);
    // 'K' is not held; Win, then Alt.
    std::vector<std::string> expected = {"U91", "U92", "U18", "U164", "U165"};
    EXPECT_EQ(expected, Seen(from));
}

TEST(FakeAgainstWine, EnUsTypesWhatWinesOwnTranslationTypes)
{
    // The comparison uses this thread's own layout as the reference, so it holds only where that
    // layout is en-US.
    HKL real = ::GetKeyboardLayout(0);
    ASSERT_EQ(S_OK, Sys::SelectFakeKeyboard(L"04090409"));
    const Sys::KeyboardApi& fake = Sys::Keyboard();
    std::vector<UINT> keys = {VK_SPACE, VK_OEM_1, VK_OEM_PLUS, VK_OEM_COMMA, VK_OEM_MINUS, VK_OEM_PERIOD,
                              VK_OEM_2, VK_OEM_3, VK_OEM_4,    VK_OEM_5,     VK_OEM_6,     VK_OEM_7};
    for (UINT vk = '0'; vk <= '9'; ++vk)
        keys.push_back(vk);
    for (UINT vk = 'A'; vk <= 'Z'; ++vk)
        keys.push_back(vk);
    int compared = 0;
    for (UINT vk : keys)
    {
        // Bit 0 of the mode is Shift and bit 1 is Caps Lock, so mode 3 has both. A held key is
        // marked with 0x80, a switched-on lock with 0x01.
        for (int mode = 0; mode < 4; ++mode)
        {
            BYTE state[256] = {};
            if (mode & 1)
                state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
            if (mode & 2)
                state[VK_CAPITAL] = 0x01;
            UINT sc = ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
            wchar_t a[10] = {}, b[10] = {};
            int na = fake.toUnicodeEx(vk, sc, state, a, 10, 0, YX_HKL(0x04090409u));
            int nb = ::ToUnicodeEx(vk, sc, state, b, 10, 0, real);
            EXPECT_EQ(nb, na) << "vk " << vk << " mode " << mode;
            // A result of zero or below gives no characters to compare, so it counts as an empty
            // string; a negative length must not reach the constructor.
            EXPECT_EQ(std::wstring(b, nb > 0 ? nb : 0), std::wstring(a, na > 0 ? na : 0))
                << "vk " << vk << " mode " << mode;
            ++compared;
        }
    }
    // Twelve listed keys, ten digits and 26 letters make 48, each in four modes: 192. A key lost
    // from the list would otherwise go unnoticed.
    EXPECT_EQ(4 * 48, compared);
    Sys::ResetKeyboard();
}

}  // namespace
