// Hot keys: the refused combinations as a table over every key and modifier
// set, then real registrations on a message-only window.
#include "YxGenI/Hooks.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>
#include "TestText.h"

namespace {

// --- the refusal table -------------------------------------------------------------------

std::vector<BYTE> Range(BYTE first, BYTE last)
{
    std::vector<BYTE> keys;
    // The counter is wider than a byte: with last at 0xFF a BYTE counter would wrap to 0 and never
    // end.
    for (UINT k = first; k <= last; ++k)
        keys.push_back((BYTE)k);
    return keys;
}
// Each character serves as a virtual-key code, which works for 'A' to 'Z' and '0' to '9' because
// their codes equal their ASCII values. A lower-case letter would name another key.
std::vector<BYTE> Keys(const char* list) { return std::vector<BYTE>(list, list + strlen(list)); }
std::vector<BYTE> Key(BYTE vk) { return std::vector<BYTE>(1, vk); }

// "alone", "every", "every with Ctrl" or names joined by '+', separated by
// ", ": the modifier sets as bits 0-15.
WORD ParseSets(const std::string& text)
{
    // Bit n stands for the set whose MOD_ values add up to n, with Alt 1, Ctrl 2, Shift 4 and Win
    // 8. "Ctrl, Ctrl+Shift" sets bits 2 and 6, which gives 0x0044.
    WORD sets = 0;
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t end = text.find(", ", pos);
        std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 2;
        if (item == "every")
            sets = 0xFFFF;
        else if (item == "every with Ctrl")
        {
            // Takes the eight numbers with the Ctrl bit, 2, 3, 6, 7, 10, 11, 14 and 15, which adds
            // 0xCCCC.
            for (UINT m = 0; m < 16; ++m)
                if (m & MOD_CONTROL)
                    sets |= (WORD)(1u << m);
        }
        else
        {
            UINT mods = 0;
            size_t p = 0;
            // The last name moves p to size + 1, which ends the loop. An empty item still gets one
            // round and is reported below instead of passing as "alone".
            while (p <= item.size())
            {
                size_t plus = item.find('+', p);
                std::string name = item.substr(p, plus == std::string::npos ? std::string::npos : plus - p);
                p = plus == std::string::npos ? item.size() + 1 : plus + 1;
                if (name == "Alt")
                    mods |= MOD_ALT;
                else if (name == "Ctrl")
                    mods |= MOD_CONTROL;
                else if (name == "Shift")
                    mods |= MOD_SHIFT;
                else if (name == "Win")
                    mods |= MOD_WIN;
                else if (name != "alone")
                    ADD_FAILURE() << "unknown modifier " << name;
            }
            sets |= (WORD)(1u << mods);
        }
    }
    return sets;
}

// Each key of a row is refused with each set of its list. The rows of one key add up: 'D' is
// refused alone by the letters row and with Alt or Win by its own, 0x0103 together.
struct RefusedRow
{
    const char* what;
    std::vector<BYTE> keys;
    const char* sets;
};

std::string Combination(UINT mods, UINT vk)
{
    char buf[48];
    snprintf(buf, sizeof buf, "%s%s%s%s0x%02X", (mods & MOD_CONTROL) ? "Ctrl+" : "", (mods & MOD_ALT) ? "Alt+" : "",
             (mods & MOD_SHIFT) ? "Shift+" : "", (mods & MOD_WIN) ? "Win+" : "", vk);
    return buf;
}

TEST(HotKeyRefusal, EveryKeyAndModifierSetAgainstTheTable)
{
    const RefusedRow rows[] = {
        {"no key", Key(0), "Alt+Shift, Ctrl+Shift, Win"},
        {"letters", Range('A', 'Z'), "alone"},
        {"digits", Range('0', '9'), "alone"},
        {"editing letters", Keys("ACPSVWXYZ"), "Ctrl"},
        {"D", Key('D'), "Alt, Win"},
        {"E F L M", Keys("EFLM"), "Win"},
        {"I", Key('I'), "Ctrl+Alt"},
        {"R", Key('R'), "Ctrl, Win"},
        {"Backspace", Key(VK_BACK), "alone, Ctrl"},
        {"Tab", Key(VK_TAB), "alone, Alt, Ctrl, Win, Ctrl+Win"},
        {"Enter", Key(VK_RETURN), "alone, Ctrl, Shift"},
        {"Insert", Key(VK_INSERT), "alone, Ctrl, Shift"},
        {"Pause", Key(VK_PAUSE), "Win, every with Ctrl"},
        {"Esc", Key(VK_ESCAPE), "alone, Alt, Ctrl, Ctrl+Shift"},
        {"Left", Key(VK_LEFT), "alone, Alt, Ctrl, Ctrl+Shift"},
        {"Right", Key(VK_RIGHT), "Alt, Ctrl, Ctrl+Shift"},
        {"Space", Key(VK_SPACE), "alone, Alt, Ctrl+Shift"},
        {"OEM minus", Key(VK_OEM_MINUS), "alone, Alt, Ctrl+Shift"},
        {"Home", Key(VK_HOME), "alone, Ctrl, Ctrl+Shift"},
        {"VK_PRINT", Key(VK_PRINT), "alone, Alt"},
        {"Delete", Key(VK_DELETE), "alone, Ctrl, Ctrl+Alt, Shift"},
        {"F4", Key(VK_F4), "Alt"},
        {"F12", Key(VK_F12), "every"},
    };
    // Everything no row names is allowed.
    WORD expected[256] = {};
    for (const RefusedRow& row : rows)
        for (BYTE key : row.keys)
            expected[key] |= ParseSets(row.sets);

    std::string wrong;
    int refused = 0;
    for (UINT vk = 0; vk < 256; ++vk)
        for (UINT mods = 0; mods < 16; ++mods)
        {
            // For 'V' the letters row gives bit 0 and the editing row bit 2, 0x0005 in all:
            // shifted by 2 (Ctrl) the low bit is 1, shifted by 3 (Ctrl+Alt) it is 0.
            bool want = (expected[vk] >> mods) & 1;
            refused += want;
            if (YxIsHotKeyRefused((BYTE)mods, (BYTE)vk) != want)
                wrong += (want ? " allowed " : " refused ") + Combination(mods, vk);
            // Bits beyond the four modifiers never turn a refusal into a pass.
            if (want && !YxIsHotKeyRefused((BYTE)(mods | 0x30), (BYTE)vk))
                wrong += " allowed with extra bits " + Combination(mods, vk);
        }
    EXPECT_EQ("", wrong);
    // The count is of what the table asks for, not of what the function answers. The rows come to
    // 122 pairs, so a parser that yields no sets fails here.
    EXPECT_GT(refused, 100);  // the control: the table above did say something
}

// The answers here are written out and do not depend on ParseSets. They show that a modifier set
// is compared as a whole: Win+L is refused but Win+Shift+L passes.
TEST(HotKeyRefusal, PartsEdgeCases)
{
    struct Case
    {
        BYTE mods;
        BYTE vk;
        bool refused;
    };
    const Case cases[] = {
        {0, VK_PAUSE, false},
        {MOD_SHIFT, VK_PAUSE, false},
        {MOD_ALT, VK_PAUSE, false},
        {MOD_WIN | MOD_ALT, VK_PAUSE, false},
        {MOD_CONTROL, VK_PAUSE, true},
        {MOD_WIN, VK_PAUSE, true},
        {MOD_CONTROL | MOD_ALT, 'V', false},
        {MOD_WIN | MOD_ALT, 'V', false},
        {MOD_CONTROL, 'V', true},
        {0, 'V', true},
        {MOD_WIN | MOD_SHIFT, 'L', false},
        {MOD_WIN, 'L', true},
        {0, VK_UP, false},
        {0, VK_PRIOR, false},
        {0, VK_SNAPSHOT, false},
        {MOD_ALT, VK_F5, false},
        {0, VK_OEM_PERIOD, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.refused, YxIsHotKeyRefused(c.mods, c.vk)) << Combination(c.mods, c.vk);
}

// --- real registrations --------------------------------------------------------------------

// Hot keys are one set for the whole desktop: the copies of this program that
// run beside each other take turns, so that no test finds a combination
// another one holds.
class HotKeys : public testing::Test
{
protected:
    void SetUp() override
    {
        m_lock = ::CreateMutexW(nullptr, FALSE, L"TavrelTests.HotKeys");
        ASSERT_NE(nullptr, m_lock);
        DWORD wait = ::WaitForSingleObject(m_lock, 60000);
        // An abandoned mutex means that its last owner ended without releasing it; this thread
        // owns it all the same, so the test may go on.
        ASSERT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) << wait;
        // Set only once the mutex is owned. TearDown runs even after a fatal failure in SetUp, and
        // must not then release a mutex that this thread does not hold.
        m_locked = true;

        // The class stays registered after the first test of the process, so later registrations
        // fail and the result is not looked at. A class that is really absent shows up as a null
        // window.
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"YxHotKeyTestWindow";
        ::RegisterClassW(&wc);
        // A message-only window: hot keys need no display.
        m_window =
            ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(nullptr, m_window) << ::GetLastError();
    }
    void TearDown() override
    {
        // Frees what a test left registered while the window still exists; for ids without a hot
        // key the call just fails. The mutex is released after this, so the next program finds the
        // combinations free.
        for (int id = 1; id <= 8; ++id)
            ::UnregisterHotKey(m_window, id);
        if (m_window)
            ::DestroyWindow(m_window);
        if (m_locked)
            ::ReleaseMutex(m_lock);
        if (m_lock)
            ::CloseHandle(m_lock);
    }

    HWND m_window = nullptr;
    HANDLE m_lock = nullptr;
    bool m_locked = false;
};

const HRESULT kTaken = HRESULT_FROM_WIN32(ERROR_HOTKEY_ALREADY_REGISTERED);

TEST_F(HotKeys, AllowedCombinationsRegisterAndRefusedOnesDoNot)
{
    struct Case
    {
        BYTE mods;
        BYTE vk;
        HRESULT hr;
    };
    const Case cases[] = {
        {0, VK_PAUSE, S_OK},
        {MOD_SHIFT, VK_PAUSE, S_OK},
        {MOD_ALT, VK_PAUSE, S_OK},
        {MOD_CONTROL | MOD_ALT, 'V', S_OK},
        {MOD_WIN | MOD_ALT, 'V', S_OK},
        {MOD_CONTROL, VK_PAUSE, YX_E_HOTKEY_REFUSED},
        {MOD_WIN, VK_PAUSE, YX_E_HOTKEY_REFUSED},
        {MOD_CONTROL, 'V', YX_E_HOTKEY_REFUSED},
        {0, 'V', YX_E_HOTKEY_REFUSED},
    };
    int id = 0;
    for (const Case& c : cases)
    {
        ++id;
        EXPECT_EQ(Hex(c.hr), Hex(YxRegisterHotKey(m_window, id, c.mods, c.vk))) << Combination(c.mods, c.vk);
    }
    // The bound counts the S_OK rows, which come first in the table; a new allowed row belongs
    // before the refused ones and needs a higher bound.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(S_OK, YxUnregisterHotKey(m_window, i)) << i;
}

TEST_F(HotKeys, SameIdRegistersAgainAndMovesToANewCombination)
{
    const BYTE mods = MOD_CONTROL | MOD_ALT;
    ASSERT_EQ(S_OK, YxRegisterHotKey(m_window, 1, mods, VK_F9));
    EXPECT_EQ(S_OK, YxRegisterHotKey(m_window, 1, mods, VK_F9));
    // Another id cannot take what id 1 holds.
    EXPECT_EQ(Hex(kTaken), Hex(YxRegisterHotKey(m_window, 2, mods, VK_F9)));
    // Id 1 moves on; its old combination is free again.
    EXPECT_EQ(S_OK, YxRegisterHotKey(m_window, 1, mods, VK_F10));
    // Proves that the move gave F9 back; the next line proves that id 1 really holds F10 now.
    EXPECT_EQ(S_OK, YxRegisterHotKey(m_window, 2, mods, VK_F9));
    EXPECT_EQ(Hex(kTaken), Hex(YxRegisterHotKey(m_window, 3, mods, VK_F10)));
}

TEST_F(HotKeys, RefusedCombinationKeepsTheIdsRegistration)
{
    const BYTE mods = MOD_CONTROL | MOD_SHIFT;
    ASSERT_EQ(S_OK, YxRegisterHotKey(m_window, 1, mods, VK_F11));
    // The refusal must come before the old registration is given up. What id 1 still holds is
    // shown indirectly, by the error id 2 gets for F11.
    EXPECT_EQ(Hex(YX_E_HOTKEY_REFUSED), Hex(YxRegisterHotKey(m_window, 1, MOD_CONTROL, 'C')));
    // Still id 1's.
    EXPECT_EQ(Hex(kTaken), Hex(YxRegisterHotKey(m_window, 2, mods, VK_F11)));
}

// A missing hot key is an error here, unlike YxHook::Unhook, which answers S_FALSE for an empty
// holder.
TEST_F(HotKeys, UnregisterOfAnIdWithoutHotKeyFails)
{
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_HOTKEY_NOT_REGISTERED)), Hex(YxUnregisterHotKey(m_window, 7)));
    ASSERT_EQ(S_OK, YxRegisterHotKey(m_window, 7, MOD_ALT | MOD_SHIFT, VK_F9));
    EXPECT_EQ(S_OK, YxUnregisterHotKey(m_window, 7));
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_HOTKEY_NOT_REGISTERED)), Hex(YxUnregisterHotKey(m_window, 7)));
}

}  // namespace
