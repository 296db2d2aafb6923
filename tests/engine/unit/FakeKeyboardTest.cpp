// The fake keyboard: its layout list, the characters of its layouts with
// Shift and Caps Lock, dead keys, key scans, and the choice from the
// environment.
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <random>

using namespace yxet;

namespace {

// One key through the keyboard in use: its characters, "" for none, with a
// leading '!' for a dead key.
std::wstring Chars(HKL layout, UINT vk, bool shift = false, bool caps = false, bool ctrl = false, bool alt = false)
{
    // The state array follows GetKeyboardState: the high bit 0x80 means a key is held down, the
    // low bit 0x01 that a toggle key is on. Both the general and the left-hand code are set, as
    // for a real press of the left key.
    BYTE state[256] = {};
    if (shift)
        state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    if (ctrl)
        state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
    if (alt)
        state[VK_MENU] = state[VK_LMENU] = 0x80;
    // Caps Lock counts by its toggle bit, so 0x01 and not 0x80: the lock is on while the key
    // itself is up.
    if (caps)
        state[VK_CAPITAL] = 0x01;
    wchar_t buf[10] = {};
    // A dead key stays pending inside the keyboard after this call, so two calls in a row can
    // depend on each other; DeadKeysComposeWithTheNextKey relies on that.
    int n = Sys::Keyboard().toUnicodeEx(vk, ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC), state, buf, 10, 0, layout);
    // A negative count reports a dead key, whose own character is in buf[0]. With the mark, a dead
    // acute key reads "!'" and cannot be mistaken for a typed apostrophe.
    if (n < 0)
        return std::wstring(L"!") + buf[0];
    return std::wstring(buf, n > 0 ? n : 0);
}

TEST(FakeKeyboard, ListsAreParsedOrRefusedWhole)
{
    // The refused rows cover an empty list, empty entries at either end, a wrong separator, a
    // duplicate, too few or too many digits, a non-hex digit, a leading space, and eight good
    // digits that name no layout the fake has.
    const struct
    {
        const wchar_t* list;
        UINT count;  // 0: refused
    } cases[] = {
        {L"04090409", 1},
        {L"04090409,04190419", 2},
        {L"04090409,04190419,F0010409", 3},
        {L"f0010409,04090409", 2},
        {L"", 0},
        {L",", 0},
        {L"0409", 0},
        {L"04090409,", 0},
        {L",04090409", 0},
        {L"04090409;04190419", 0},
        {L"04090409,04090409", 0},
        {L"12345678", 0},
        {L"0409040G", 0},
        {L" 04090409", 0},
        {L"040904090", 0},
    };
    for (const auto& c : cases)
    {
        // Each case starts from a list with ru-RU alone. No refused row could produce that state
        // by itself, so finding it afterwards proves that nothing of the refused list was applied.
        ASSERT_EQ(S_OK, Sys::SelectFakeKeyboard(L"04190419"));
        HRESULT hr = Sys::SelectFakeKeyboard(c.list);
        YxArrDataT<HKL> layouts;
        ASSERT_EQ(S_OK, Sys::GetKeyboardLayouts(layouts));
        if (c.count)
        {
            EXPECT_EQ(S_OK, hr) << c.list;
            EXPECT_EQ(c.count, layouts.GetCount()) << c.list;
        }
        else
        {
            EXPECT_EQ(Hex(E_INVALIDARG), Hex(hr)) << c.list;
            // A refused list leaves the keyboard as it was.
            ASSERT_EQ(1u, layouts.GetCount()) << c.list;
            EXPECT_EQ(kRuRu, layouts[0]) << c.list;
        }
    }
    // The selection is global to the process; without the reset the last list would stay in force
    // for the tests that follow.
    Sys::ResetKeyboard();
}

TEST(FakeKeyboard, FirstLayoutIsCurrentForEveryThreadAndTheHotKeyMovesIt)
{
    FakeKeyboard fake;
    ASSERT_EQ(S_OK, fake.hr);
    EXPECT_EQ(kEnUs, Sys::Keyboard().getLayout(0));
    EXPECT_EQ(kEnUs, Sys::Keyboard().getLayout(::GetCurrentThreadId()));
    // The argument picks the direction of the move: 2 leads from en-US to US-International here,
    // and 1 leads back again.
    Sys::Keyboard().onLanguageHotKey(2);
    EXPECT_EQ(kUsIntl, Sys::Keyboard().getLayout(0));
    Sys::Keyboard().onLanguageHotKey(1);
    // An arbitrary thread id gets the same answer, because the fake keeps one current layout and
    // not one per thread.
    EXPECT_EQ(kEnUs, Sys::Keyboard().getLayout(12345));
}

// On letter keys Shift and Caps Lock cancel each other, so Q with both gives "q"; on other keys
// Caps Lock changes nothing, so 1 stays "1". What counts as a letter depends on the layout: the
// comma key is a letter in ru-RU and follows Caps Lock there, while the slash key types a full
// stop and does not.
TEST(FakeKeyboard, LayoutCharactersWithShiftCapsLockAndNumpad)
{
    FakeKeyboard fake;
    const struct
    {
        HKL layout;
        UINT vk;
        bool shift, caps;
        const wchar_t* chars;
    } cases[] = {
        {kEnUs, 'Q', false, false, L"q"},
        {kEnUs, 'Q', true, false, L"Q"},
        {kEnUs, 'Q', false, true, L"Q"},
        {kEnUs, 'Q', true, true, L"q"},
        {kEnUs, '1', true, false, L"!"},
        {kEnUs, '1', false, true, L"1"},
        {kEnUs, VK_OEM_7, false, false, L"'"},
        {kEnUs, VK_OEM_7, true, false, L"\""},
        {kEnUs, VK_OEM_COMMA, false, true, L","},
        {kEnUs, VK_SPACE, true, false, L" "},
        {kEnUs, VK_RETURN, false, false, L"\r"},
        {kEnUs, VK_TAB, true, false, L"\t"},
        {kEnUs, VK_NUMPAD7, false, false, L"7"},
        {kEnUs, VK_DECIMAL, false, false, L"."},
        {kEnUs, VK_ADD, false, false, L"+"},
        {kEnUs, VK_LEFT, false, false, L""},
        {kRuRu, 'Q', false, false, L"\u0439"},
        {kRuRu, 'Q', true, false, L"\u0419"},
        {kRuRu, 'Q', false, true, L"\u0419"},
        {kRuRu, VK_OEM_3, false, true, L"\u0401"},
        {kRuRu, VK_OEM_COMMA, false, false, L"\u0431"},
        {kRuRu, VK_OEM_2, false, false, L"."},
        {kRuRu, VK_OEM_2, true, false, L","},
        {kRuRu, VK_OEM_2, false, true, L"."},
        {kRuRu, '3', true, false, L"\u2116"},
        {kRuRu, VK_DECIMAL, false, false, L","},
    };
    // The layout and the key code are printed in hex on failure, the form in which layout lists
    // and virtual keys are written.
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.chars), Chars(c.layout, c.vk, c.shift, c.caps))
            << std::hex << (UINT_PTR)c.layout << " vk " << c.vk << " shift " << c.shift << " caps " << c.caps;
}

TEST(FakeKeyboard, CtrlGivesControlCharactersAndAltGrNothing)
{
    FakeKeyboard fake;
    // Ctrl+A is character 1 in both layouts: the control character comes from the key and not from
    // the Cyrillic letter that ru-RU puts on it.
    EXPECT_EQ(std::wstring(1, (wchar_t)1), Chars(kEnUs, 'A', false, false, true));
    EXPECT_EQ(std::wstring(1, (wchar_t)1), Chars(kRuRu, 'A', false, false, true));
    // Ctrl and Alt together act as AltGr, and en-US has no third level, so the result is empty and
    // not the control character 1.
    EXPECT_EQ(L"", Chars(kEnUs, 'A', false, false, true, true));
    EXPECT_EQ(L"", Chars(kEnUs, '1', false, false, true));
    // A layout the fake does not have types nothing.
    EXPECT_EQ(L"", Chars(YX_HKL(0x04070407u), 'A'));
}

TEST(FakeKeyboard, DeadKeysComposeWithTheNextKey)
{
    // US-International has to be in the list for its dead keys to work; en-US is there too for the
    // contrast at the end.
    FakeKeyboard fake(L"F0010409,04090409");
    const struct
    {
        UINT dead;
        bool deadShift;
        UINT next;
        bool nextShift;
        const wchar_t* deadChars;
        const wchar_t* result;
    } cases[] = {
        {VK_OEM_7, false, 'E', false, L"!'", L"\u00E9"}, {VK_OEM_7, false, 'E', true, L"!'", L"\u00C9"},
        {VK_OEM_7, false, 'C', false, L"!'", L"\u00E7"}, {VK_OEM_7, false, VK_SPACE, false, L"!'", L"'"},
        {VK_OEM_7, false, 'X', false, L"!'", L"'x"},     {VK_OEM_7, true, 'U', false, L"!\"", L"\u00FC"},
        {VK_OEM_3, false, 'A', false, L"!`", L"\u00E0"}, {VK_OEM_3, true, 'N', false, L"!~", L"\u00F1"},
        {'6', true, 'O', false, L"!^", L"\u00F4"},       {VK_OEM_7, false, VK_OEM_3, false, L"!'", L"'`"},
    };
    // The two calls of a case belong together and must keep their order: the first leaves the dead
    // key pending, the second uses it up. Apostrophe then E gives one composed letter, then Space
    // the bare apostrophe, then X both characters, "'x". A second dead key ends the first and
    // comes out as text without the '!' mark, so nothing is pending for the next case.
    for (const auto& c : cases)
    {
        EXPECT_EQ(std::wstring(c.deadChars), Chars(kUsIntl, c.dead, c.deadShift)) << c.dead;
        EXPECT_EQ(std::wstring(c.result), Chars(kUsIntl, c.next, c.nextShift)) << c.dead << " " << c.next;
    }
    // en-US has no dead keys.
    EXPECT_EQ(L"'", Chars(kEnUs, VK_OEM_7));
    // Had the apostrophe before it been kept as a dead key, this would be the accented letter.
    EXPECT_EQ(L"e", Chars(kEnUs, 'E'));
}

TEST(FakeKeyboard, KeyScanFindsTheKeyAndItsShift)
{
    FakeKeyboard fake;
    // The low byte of the result is the virtual key and the high byte the modifiers, with 1 for
    // Shift: the capital letter on Q gives 0x100 | 0x51 = 0x151. A character the layout cannot
    // type gives -1.
    EXPECT_EQ((SHORT)'Q', Sys::Keyboard().vkKeyScanEx(L'\u0439', kRuRu));
    EXPECT_EQ((SHORT)(0x100 | 'Q'), Sys::Keyboard().vkKeyScanEx(L'\u0419', kRuRu));
    EXPECT_EQ((SHORT)'A', Sys::Keyboard().vkKeyScanEx(L'a', kEnUs));
    EXPECT_EQ((SHORT)-1, Sys::Keyboard().vkKeyScanEx(L'\u0439', kEnUs));
}

TEST(FakeKeyboard, EnvironmentChoosesTheFakeAndAMalformedValueTheSystem)
{
    // The sink records what is logged, so that a refused value can be shown to leave a message
    // naming the variable. It is declared before its scope and therefore outlives it.
    RecordingSink sink;
    SinkScope scope(sink);
    const struct
    {
        const wchar_t* value;
        bool fake;
    } cases[] = {
        {L"04190419,04090409", true},
        {L"04190419 04090409", false},
        {L"x", false},
        {L"04090409,04190419,F0010409,04090409", false},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(::SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", c.value));
        // The keyboard in use is kept once chosen; only after a reset does the next
        // Sys::Keyboard() read the variable again, so the variable must be set first.
        Sys::ResetKeyboard();
        // The accessors return references, so equal addresses mean that the system keyboard is in
        // use.
        bool fake = &Sys::Keyboard() != &Sys::RealKeyboard();
        EXPECT_EQ(c.fake, fake) << c.value;
        if (c.fake)
            EXPECT_EQ(kRuRu, Sys::Keyboard().getLayout(0));
        else
            EXPECT_TRUE(sink.Has(L"YX_FAKE_KEYBOARD")) << c.value;
    }
    // A value far longer than any list is refused without being read past its buffer.
    std::wstring longValue(5000, L'0');
    ASSERT_TRUE(::SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", longValue.c_str()));
    Sys::ResetKeyboard();
    EXPECT_EQ(&Sys::RealKeyboard(), &Sys::Keyboard());
    ::SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", nullptr);
    // The variable is removed before this reset; in the other order a later Sys::Keyboard() could
    // still choose by the old value.
    Sys::ResetKeyboard();
    EXPECT_EQ(&Sys::RealKeyboard(), &Sys::Keyboard());
}

TEST(FakeKeyboard, MutatedListsNeverBreakTheKeyboard)
{
    const std::wstring valid = L"04090409,04190419,F0010409";
    // Valid digits, the real separator and characters that no list may hold are mixed, so that
    // mutations land on both sides of the border between accepted and refused.
    const wchar_t alphabet[] = L"0123456789ABCDEFabcdefxX,; \t";
    // The fixed seed repeats the same sequence of lists in each run; only the number of lists
    // depends on the speed of the machine.
    std::mt19937 rng(20261219);
    DWORD start = ::GetTickCount();
    int runs = 0;
    // The loop goes on until both two seconds and 200 lists are reached, so a slow machine still
    // does a minimum of work. The unsigned subtraction stays right when the tick count wraps.
    while (::GetTickCount() - start < 2000 || runs < 200)
    {
        std::wstring s = valid;
        int edits = 1 + rng() % 4;
        for (int e = 0; e < edits; ++e)
        {
            // Erasing can empty the string, and a remainder by zero would be undefined; position 0
            // is still valid for the insertion below.
            size_t pos = s.empty() ? 0 : rng() % s.size();
            switch (rng() % 4)
            {
            case 0:
                // One less than the array size leaves out the terminating zero.
                if (!s.empty())
                    s[pos] = alphabet[rng() % (ARRAYSIZE(alphabet) - 1)];
                break;
            case 1:
                if (!s.empty())
                    s.erase(pos, 1);
                break;
            case 2: s.insert(pos, 1, alphabet[rng() % (ARRAYSIZE(alphabet) - 1)]); break;
            // Appending a copy of a prefix makes duplicates and long lists: four such edits can
            // turn the 26 characters into 416.
            default: s += s.substr(0, rng() % (s.size() + 1)); break;
            }
        }
        ASSERT_EQ(S_OK, Sys::SelectFakeKeyboard(L"04090409"));
        HRESULT hr = Sys::SelectFakeKeyboard(s.c_str());
        ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG);
        YxArrDataT<HKL> layouts;
        ASSERT_EQ(S_OK, Sys::GetKeyboardLayouts(layouts));
        ASSERT_GE(layouts.GetCount(), 1u);
        // Whichever way the list went there is a keyboard to use: the single layout selected
        // before if it was refused, else the one to eight layouts it named.
        ASSERT_LE(layouts.GetCount(), 8u);
        wchar_t buf[10];
        BYTE state[256] = {};
        // The characters are not checked; the call only has to survive with whatever layout came
        // first.
        Sys::Keyboard().toUnicodeEx('A', 0x1E, state, buf, 10, 0, layouts[0]);
        ++runs;
    }
    Sys::ResetKeyboard();
}

}  // namespace
