// The keyboard filter called as the hook calls it: which events pass, which
// are swallowed, and which reach the word.
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace yxet;

namespace {

// Hands made-up keyboard events straight to the hooker's FilterKey, with no hook installed, and
// checks two results: whether the event passes and what the current word then holds. Modifiers
// reach the hooker by two ways, the key state that HeldKeys sets up and the record of events that
// ResyncModifiers starts and ForgetModifiers drops, so the tests drive both. The table tests run
// their rows on one shared hooker. Each row therefore begins a new word, types "AB" with plain
// settings, applies its own settings for the event under test and then puts them back.
const ULONG_PTR kOtherTag = 0x1234;  // another program's injected input

class KeyFilter : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test filters keys with a hooker
    // that was never prepared.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, m_fake.hr);
        ASSERT_TRUE(m_crypt);
        hooker.Prepare(nullptr, nullptr, m_crypt);
    }

    // Returns the filter's verdict: true lets the event go on, false swallows it. The extra value
    // is the tag of injected input; with YX_INPUT_TAG a letter passes but stays out of the word,
    // while a letter tagged kOtherTag is added.
    bool Event(WPARAM message, DWORD vk, DWORD flags = 0, ULONG_PTR extra = 0)
    {
        KBDLLHOOKSTRUCT e = KeyEvent(vk, flags, extra);
        return hooker.FilterKey(message, e);
    }
    bool Down(DWORD vk, DWORD flags = 0, ULONG_PTR extra = 0) { return Event(WM_KEYDOWN, vk, flags, extra); }
    // Each character serves directly as a virtual-key code, so pass upper-case letters or digits:
    // "AB" sends 0x41 and 0x42, which give "ab" without Shift, whereas 'a' would be 0x61, a
    // numeric pad key. Both events must pass, so this cannot run while physical keys are
    // swallowed.
    void Type(const char* keys)
    {
        for (const char* k = keys; *k; ++k)
        {
            ASSERT_TRUE(Down(static_cast<BYTE>(*k)));
            ASSERT_TRUE(Event(WM_KEYUP, static_cast<BYTE>(*k), LLKHF_UP));
        }
    }

    // Members are built in the order of declaration: the fake keyboard exists before the switcher
    // and outlives it, and the reference below needs the switcher first.
    FakeKeyboard m_fake;
    YxP<IYxCrypt> m_crypt = NewCrypt();
    CSwitcher m_switcher;
    CSwitcher::Hooker& hooker = m_switcher.GetHooker();
};

TEST_F(KeyFilter, EventsControlBitsAndKeysDecidePassSwallowAndWord)
{
    const BYTE kNone = 0;
    const struct
    {
        const char* what;
        WPARAM message;
        DWORD vk;
        DWORD flags;
        ULONG_PTR extra;
        uint32_t control;  // set besides processing
        bool processing;
        // Held in the key state only while the event is filtered; kNone holds nothing.
        BYTE held;
        bool pass;
        const wchar_t* word;  // after the event; the word before is "ab"
    } cases[] = {
        {"key-up", WM_KEYUP, 'C', LLKHF_UP, 0, 0, true, kNone, true, L"ab"},
        {"system key-up", WM_SYSKEYUP, 'C', LLKHF_UP | LLKHF_ALTDOWN, 0, 0, true, kNone, true, L"ab"},
        {"injected Alt-down", WM_SYSKEYDOWN, 'C', LLKHF_ALTDOWN | LLKHF_INJECTED, kOtherTag, 0, true, VK_MENU, true,
         L"ab"},
        {"lower-IL injected Alt-down", WM_SYSKEYDOWN, 'C', LLKHF_ALTDOWN | LLKHF_LOWER_IL_INJECTED, kOtherTag, 0, true,
         VK_MENU, true, L"ab"},
        {"Left Shift down, bit 2", WM_KEYDOWN, VK_LSHIFT, 0, 0, YX_HC_SWALLOW_LSHIFT, true, kNone, false, L"ab"},
        {"Left Shift up, bit 2", WM_KEYUP, VK_LSHIFT, LLKHF_UP, 0, YX_HC_SWALLOW_LSHIFT, true, kNone, false, L"ab"},
        {"injected Left Shift, bit 2", WM_KEYDOWN, VK_LSHIFT, LLKHF_INJECTED, YX_INPUT_TAG, YX_HC_SWALLOW_LSHIFT, true,
         kNone, false, L"ab"},
        {"Right Shift, bit 2", WM_KEYDOWN, VK_RSHIFT, 0, 0, YX_HC_SWALLOW_LSHIFT, true, kNone, true, L"ab"},
        {"letter, bit 2", WM_KEYDOWN, 'C', 0, 0, YX_HC_SWALLOW_LSHIFT, true, kNone, true, L"abc"},
        {"physical letter, bit 3", WM_KEYDOWN, 'C', 0, 0, YX_HC_SWALLOW_PHYSICAL, true, kNone, false, L"ab"},
        {"physical key-up, bit 3", WM_KEYUP, 'B', LLKHF_UP, 0, YX_HC_SWALLOW_PHYSICAL, true, kNone, false, L"ab"},
        {"injected letter, bit 3", WM_KEYDOWN, 'C', LLKHF_INJECTED, kOtherTag, YX_HC_SWALLOW_PHYSICAL, true, kNone,
         true, L"abc"},
        {"lower-IL letter, bit 3", WM_KEYDOWN, 'C', LLKHF_LOWER_IL_INJECTED, kOtherTag, YX_HC_SWALLOW_PHYSICAL, true,
         kNone, true, L"abc"},
        {"processing off", WM_KEYDOWN, 'C', 0, 0, 0, false, kNone, true, L"ab"},
        {"own injected letter", WM_KEYDOWN, 'C', LLKHF_INJECTED, YX_INPUT_TAG, 0, true, kNone, true, L"ab"},
        {"other message", WM_MOUSEMOVE, 'C', 0, 0, 0, true, kNone, true, L"ab"},
        {"Shift alone", WM_KEYDOWN, VK_SHIFT, 0, 0, 0, true, VK_SHIFT, true, L"ab"},
        {"Left Shift alone", WM_KEYDOWN, VK_LSHIFT, 0, 0, 0, true, VK_SHIFT, true, L"ab"},
        {"Ctrl alone", WM_KEYDOWN, VK_CONTROL, 0, 0, 0, true, VK_CONTROL, true, L"ab"},
        {"Right Alt alone", WM_SYSKEYDOWN, VK_RMENU, LLKHF_ALTDOWN, 0, 0, true, VK_MENU, true, L"ab"},
        {"Print Screen", WM_KEYDOWN, VK_SNAPSHOT, 0, 0, 0, true, kNone, true, L"ab"},
        {"Num Lock", WM_KEYDOWN, VK_NUMLOCK, 0, 0, 0, true, kNone, true, L"ab"},
        {"Scroll Lock", WM_KEYDOWN, VK_SCROLL, 0, 0, 0, true, kNone, true, L"ab"},
        {"Backspace", WM_KEYDOWN, VK_BACK, 0, 0, 0, true, kNone, true, L"a"},
        {"Ctrl+Backspace", WM_KEYDOWN, VK_BACK, 0, 0, 0, true, VK_CONTROL, true, L""},
        {"Ctrl+letter", WM_KEYDOWN, 'C', 0, 0, 0, true, VK_CONTROL, true, L""},
        {"Shift+letter", WM_KEYDOWN, 'C', 0, 0, 0, true, VK_SHIFT, true, L"abC"},
        {"Escape", WM_KEYDOWN, VK_ESCAPE, 0, 0, 0, true, kNone, true, L""},
        {"arrow", WM_KEYDOWN, VK_LEFT, LLKHF_EXTENDED, 0, 0, true, kNone, true, L""},
        {"hot key", WM_SYSKEYDOWN, 'Q', LLKHF_ALTDOWN, 0, 0, true, VK_MENU, true, L"ab"},
        {"Alt+other letter", WM_SYSKEYDOWN, 'W', LLKHF_ALTDOWN, 0, 0, true, VK_MENU, true, L""},
        // A key that never types is a hot key only with its modifiers.
        {"hot key on a key that never types", WM_KEYDOWN, VK_F5, 0, 0, 0, true, VK_CONTROL, true, L"ab"},
        {"its key without the modifier", WM_KEYDOWN, VK_F5, 0, 0, 0, true, kNone, true, L""},
        {"its key with another modifier", WM_KEYDOWN, VK_F5, 0, 0, 0, true, VK_SHIFT, true, L""},
    };
    CSwitcher::SettingsBlock block;
    CSwitcher::InitSettingsBlock(block);
    // Alt+Q and Ctrl+F5 become hot keys. Their rows keep "ab", while Alt+W, plain F5 and Shift+F5
    // empty the word, which shows that key and modifiers must both match.
    block.keys[1] = {YX_KEYMOD_ALT, 'Q'};
    block.keys[2] = {YX_KEYMOD_CTRL, VK_F5};
    ASSERT_EQ(S_OK, m_switcher.SetSettingsBlock(block));
    for (const auto& c : cases)
    {
        {
            // The row before may have left "abc" or nothing, so without a new word the check for
            // "ab" would fail. The context closes before Type sends keys to the same word.
            CSwitcher::Hooker::CurWordCtx word(hooker);
            hooker.BeginNewWord(word, false);
        }
        Type("AB");
        ASSERT_EQ(L"ab", WordText(hooker)) << c.what;
        // Set only after "AB" is in the word: with YX_HC_SWALLOW_PHYSICAL on, those untagged
        // letters would be swallowed and Type would fail.
        hooker.SetControlBits(c.control, true);
        hooker.SetProcessing(c.processing);
        bool pass;
        {
            HeldKeys held(c.held ? std::initializer_list<BYTE>{c.held} : std::initializer_list<BYTE>{});
            pass = Event(c.message, c.vk, c.flags, c.extra);
        }
        // Put back before the checks, so that the next row can type its "AB" under plain settings
        // whatever this row's result.
        hooker.SetControlBits(c.control, false);
        hooker.SetProcessing(true);
        EXPECT_EQ(c.pass, pass) << c.what;
        EXPECT_EQ(std::wstring(c.word), WordText(hooker)) << c.what;
    }
}

TEST_F(KeyFilter, AltGrLetterBeginsANewWord)
{
    // Windows reports AltGr as Ctrl together with Right Alt, so the general and the sided codes of
    // both are held. The letter passes, but "ab" is dropped and E is not added either: text and
    // stroke count are both empty.
    Type("AB");
    HeldKeys held({VK_CONTROL, VK_MENU, VK_RMENU, VK_LCONTROL});
    EXPECT_TRUE(Event(WM_KEYDOWN, 'E'));
    EXPECT_EQ(L"", WordText(hooker));
    EXPECT_EQ(0u, WordStrokes(hooker));
}

TEST_F(KeyFilter, WinLetterBeginsANewWord)
{
    Type("AB");
    HeldKeys held({VK_LWIN});
    EXPECT_TRUE(Down('E'));
    EXPECT_EQ(L"", WordText(hooker));
}

// With the hooks installed the modifiers and the lock keys come from the
// hook's own events (the key state confirms a held modifier); before that,
// from the key state alone.
TEST_F(KeyFilter, ModifiersAndLocksFollowTheHooksEvents)
{
    const BYTE kNone = 0;
    const struct
    {
        const char* what;
        bool followed;             // the hooks' install read the state
        BYTE heldBefore;           // held in the key state at the install
        std::vector<DWORD> downs;  // modifier or lock events before the letter (a 0x100 bit: key-up)
        uint32_t control;          // control bits while those events pass
        BYTE heldNow;              // held in the key state at the letter
        // In the Caps Lock rows "ab" is gone and only the last letter is left: "C" after one
        // press, "c" after two.
        const wchar_t* word;       // after "ab" and the letter C
    } cases[] = {
        {"no hook: the key state", false, kNone, {}, 0, VK_SHIFT, L"abC"},
        {"no hook: no event counts", false, kNone, {VK_LSHIFT}, 0, kNone, L"abc"},
        {"Shift down, held", true, kNone, {VK_LSHIFT}, 0, VK_SHIFT, L"abC"},
        {"Shift down and up", true, kNone, {VK_LSHIFT, 0x100 | VK_LSHIFT}, 0, kNone, L"abc"},
        {"Shift's key-up never seen", true, kNone, {VK_RSHIFT}, 0, kNone, L"abc"},
        {"held before the install", true, VK_SHIFT, {}, 0, VK_SHIFT, L"abC"},
        {"held in the state, no event", true, kNone, {}, 0, VK_SHIFT, L"abc"},
        {"a swallowed Shift", true, kNone, {VK_LSHIFT}, YX_HC_SWALLOW_LSHIFT, VK_SHIFT, L"abc"},
        {"Caps Lock pressed", true, kNone, {VK_CAPITAL, 0x100 | VK_CAPITAL}, 0, kNone, L"C"},
        {"Caps Lock held, repeated", true, kNone, {VK_CAPITAL, VK_CAPITAL, VK_CAPITAL}, 0, kNone, L"C"},
        {"Caps Lock twice",
         true,
         kNone,
         {VK_CAPITAL, 0x100 | VK_CAPITAL, VK_CAPITAL, 0x100 | VK_CAPITAL},
         0,
         kNone,
         L"c"},
        {"Shift and Caps Lock", true, kNone, {VK_CAPITAL, 0x100 | VK_CAPITAL, VK_LSHIFT}, 0, VK_SHIFT, L"c"},
        {"Ctrl down, held: the word ends", true, kNone, {VK_LCONTROL}, 0, VK_CONTROL, L""},
    };
    for (const auto& c : cases)
    {
        // Drops what the last row's events left behind, such as a Caps Lock still on, and goes
        // back to the key state alone, which the "no hook" rows rely on.
        hooker.ForgetModifiers();
        {
            CSwitcher::Hooker::CurWordCtx word(hooker);
            hooker.BeginNewWord(word, false);
        }
        Type("AB");
        {
            HeldKeys held(c.heldBefore ? std::initializer_list<BYTE>{c.heldBefore} : std::initializer_list<BYTE>{});
            // Must run while heldBefore is still held, since this call reads the modifiers that
            // were down before any event was seen.
            if (c.followed)
                hooker.ResyncModifiers();
        }
        hooker.SetControlBits(c.control, true);
        // For example 0x100 | VK_LSHIFT is 0x1A0: the high bit selects a key-up, and the mask
        // leaves 0xA0, Left Shift.
        for (DWORD d : c.downs)
            Event(d & 0x100 ? WM_KEYUP : WM_KEYDOWN, d & 0xFF, d & 0x100 ? LLKHF_UP : 0);
        hooker.SetControlBits(c.control, false);
        {
            // Once events are followed, Shift counts only if both sources agree: a Right Shift no
            // longer held here gives "abc", and so does a Shift held here without an event.
            HeldKeys held(c.heldNow ? std::initializer_list<BYTE>{c.heldNow} : std::initializer_list<BYTE>{});
            Down('C');
        }
        EXPECT_EQ(std::wstring(c.word), WordText(hooker)) << c.what;
    }
    hooker.ForgetModifiers();
}

// Injected input may name Shift without its side: the scan code tells it, so
// that the key-up of Right Shift ends it.
TEST_F(KeyFilter, UnsidedShiftIsFollowedByItsScanCode)
{
    // Starts following events with nothing held; otherwise Shift would come from the key state
    // alone and the scan code would not matter.
    hooker.ResyncModifiers();
    KBDLLHOOKSTRUCT down = KeyEvent(VK_SHIFT, LLKHF_INJECTED, kOtherTag);
    // The scan code of Right Shift.
    down.scanCode = 0x36;
    hooker.FilterKey(WM_KEYDOWN, down);
    // Held in the key state as the system keeps it.
    HeldKeys held({VK_SHIFT});
    Type("AB");
    KBDLLHOOKSTRUCT up = KeyEvent(VK_RSHIFT, LLKHF_UP | LLKHF_INJECTED, kOtherTag);
    hooker.FilterKey(WM_KEYUP, up);
    // The key state still holds Shift, so a lower-case c shows that the key-up of Right Shift
    // ended the one that came in without a side.
    Type("C");
    hooker.ForgetModifiers();
    EXPECT_EQ(L"ABc", WordText(hooker));
}

}  // namespace
