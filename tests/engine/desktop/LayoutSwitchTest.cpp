// Layout switching through the language hot key, with the fake's three
// layouts and each "Language Hotkey" setting; the setting read whatever it
// holds.
#include "DesktopUtil.h"

#include <gtest/gtest.h>

#include <random>

using namespace yxet;

namespace {

const wchar_t kToggle[] = L"Keyboard Layout\\Toggle";

// Sets "Language Hotkey" for the scope (null: no value) and puts back what
// was there.
class LanguageHotKeyValue
{
public:
    // Opens the key, creating it when absent, and keeps the present value with its type and byte
    // size, so that it can be written back unchanged.
    LanguageHotKeyValue()
    {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kToggle, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        DWORD size = sizeof m_old;
        m_had = ::RegQueryValueExW(m_key, L"Language Hotkey", nullptr, &m_type, reinterpret_cast<BYTE*>(m_old),
                                   &size) == ERROR_SUCCESS;
        m_size = size;
    }
    // A value that was there returns with its own type; where there was none, the test's value is
    // deleted, since an empty one would not be the same as no value.
    ~LanguageHotKeyValue()
    {
        if (m_had)
            ::RegSetValueExW(m_key, L"Language Hotkey", 0, m_type, reinterpret_cast<BYTE*>(m_old), m_size);
        else
            ::RegDeleteValueW(m_key, L"Language Hotkey");
        ::RegCloseKey(m_key);
    }
    // The size is in bytes and includes the terminator: "1" is stored as two characters, and an
    // empty text still as one, which keeps it apart from a missing value.
    void Set(const wchar_t* text, DWORD type = REG_SZ)
    {
        if (!text)
            ::RegDeleteValueW(m_key, L"Language Hotkey");
        else
            ::RegSetValueExW(m_key, L"Language Hotkey", 0, type, reinterpret_cast<const BYTE*>(text),
                             (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
    }
    // Stores the bytes as they are, with no terminator added and no check that the size suits the
    // type.
    void SetBytes(const void* data, DWORD size, DWORD type)
    {
        ::RegSetValueExW(m_key, L"Language Hotkey", 0, type, static_cast<const BYTE*>(data), size);
    }

private:
    HKEY m_key = nullptr;
    bool m_had = false;
    DWORD m_type = 0;
    DWORD m_size = 0;
    wchar_t m_old[64] = {};
};

class LayoutSwitch : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(turn.ok);
        ASSERT_TRUE(hook.ok);
        ASSERT_EQ(S_OK, fake.hr);
    }
    // Lists the engine's own key events from the given position on, with "D" for a press and "U"
    // for a release; other programs' events are skipped.
    std::vector<std::string> Pressed(size_t from)
    {
        std::vector<std::string> out;
        for (size_t i = from; i < hook.keys.size(); ++i)
        {
            const TestHook::Event& e = hook.keys[i];
            if (e.extra != YX_INPUT_TAG)
                continue;
            bool up = e.message == WM_KEYUP || e.message == WM_SYSKEYUP;
            out.push_back(std::string(up ? "U" : "D") + std::to_string(e.vk));
        }
        return out;
    }

    ForegroundTurn turn;
    TestHook hook;
    // The order of the list is the order of switching: en-US, Russian, US International, then
    // en-US again.
    FakeKeyboard fake{L"04090409,04190419,F0010409"};
    LanguageHotKeyValue value;
};

TEST_F(LayoutSwitch, EachSettingPressesItsKeysOrRefusesBeforePressing)
{
    // Two steps are asked for, and the modifier stays down across both: Alt (164) or Ctrl (162)
    // goes down once, Shift (160) is tapped twice, then the modifier is let go. Setting 4 taps key
    // 192 twice with no modifier. An empty or missing value acts like "1", while "11" is refused
    // although it begins with a valid digit.
    const struct
    {
        const wchar_t* value;  // null: no value
        HRESULT hr;
        std::vector<std::string> keys;  // for two steps
    } cases[] = {
        {L"1", S_OK, {"D164", "D160", "U160", "D160", "U160", "U164"}},
        {L"", S_OK, {"D164", "D160", "U160", "D160", "U160", "U164"}},
        {nullptr, S_OK, {"D164", "D160", "U160", "D160", "U160", "U164"}},
        {L"2", S_OK, {"D162", "D160", "U160", "D160", "U160", "U162"}},
        {L"4", S_OK, {"D192", "U192", "D192", "U192"}},
        {L"3", YX_E_NO_USER_KEYS, {}},
        {L"x", E_NOTIMPL, {}},
        {L"11", E_NOTIMPL, {}},
    };
    for (const auto& c : cases)
    {
        value.Set(c.value);
        // Selected anew for each row, because a successful row leaves the third layout current and
        // the next one has to start from en-US.
        ASSERT_EQ(S_OK, Sys::SelectFakeKeyboard(L"04090409,04190419,F0010409"));
        // Asked before anything is pressed, the setting gives the same answer.
        BYTE mod = 0, key = 0;
        EXPECT_EQ(Hex(c.hr), Hex(Sys::GetLanguageHotKey(&mod, &key))) << (c.value ? "value" : "none");
        size_t from = hook.keys.size();
        HKL out = nullptr;
        HRESULT hr = Sys::SetCurrentKeyboardLayout(&out, nullptr, kEnUs, 2);
        EXPECT_EQ(Hex(c.hr), Hex(hr));
        // A fixed time rather than a wait for events, since the refused rows expect none.
        Pump(150);
        // For a refused setting the list must be empty: not even the modifier may have gone down
        // before the refusal.
        EXPECT_EQ(c.keys, Pressed(from));
        if (SUCCEEDED(c.hr))
        {
            EXPECT_EQ(kUsIntl, out);
            EXPECT_EQ(kUsIntl, Sys::Keyboard().getLayout(0));
        }
        else
            EXPECT_EQ(kEnUs, Sys::Keyboard().getLayout(0));
    }
}

TEST_F(LayoutSwitch, CurrentLayoutNeedsNoPressAndMissingOnesNone)
{
    value.Set(L"1");
    HKL out = nullptr;
    size_t from = hook.keys.size();
    EXPECT_EQ(S_FALSE, Sys::SetCurrentKeyboardLayout(&out, nullptr, kEnUs, 0));
    EXPECT_EQ(kEnUs, out);
    // Steps count from the layout given, not from the current one. Russian is second of three, so
    // two steps lead past the third and back to en-US, which is already current, and nothing needs
    // pressing.
    EXPECT_EQ(S_FALSE, Sys::SetCurrentKeyboardLayout(&out, nullptr, kRuRu, 2));
    EXPECT_EQ(Hex(YX_S_LAYOUT_NOT_INSTALLED),
              Hex(Sys::SetCurrentKeyboardLayout(&out, nullptr, YX_HKL(0x04070407u), 1)));
    Pump(100);
    // Covers the three calls above together, as the starting position was taken before the first.
    EXPECT_TRUE(Pressed(from).empty());
    // From C, the next one wraps to A: one press.
    Sys::Keyboard().onLanguageHotKey(2);
    ASSERT_EQ(kUsIntl, Sys::Keyboard().getLayout(0));
    EXPECT_EQ(S_OK, Sys::SetCurrentKeyboardLayout(&out, nullptr, kUsIntl, 1));
    EXPECT_EQ(kEnUs, out);
    Pump(100);
    // The fake was moved to the third layout directly, not by keys, so the same starting position
    // still shows just the single step.
    EXPECT_EQ((std::vector<std::string>{"D164", "D160", "U160", "U164"}), Pressed(from));
}

TEST_F(LayoutSwitch, AnySettingTextIsReadSafely)
{
    // A fixed seed gives the same sequence of values in each run, so a failure can be repeated.
    std::mt19937 rng(4219);
    const DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ};
    DWORD start = ::GetTickCount();
    int runs = 0;
    // Runs for at least 1500 ms and at least 100 rounds, whichever takes longer, so a slow machine
    // still gets enough values.
    while (::GetTickCount() - start < 1500 || runs < 100)
    {
        BYTE data[80];
        // From 0 to 79 bytes, odd sizes included, so a text may be empty, end in half a character
        // or lack its terminator.
        DWORD size = rng() % sizeof data;
        // Three bytes in four are digits from 0 to 5, which keeps many values close to real
        // settings; the rest can be anything.
        for (DWORD i = 0; i < size; ++i)
            data[i] = (BYTE)(rng() % 4 ? '0' + rng() % 6 : rng());
        value.SetBytes(data, size, types[rng() % ARRAYSIZE(types)]);
        // Neither accepted key has this value, so a success that leaves the key unwritten fails
        // the check below.
        BYTE mod = 0xEE, key = 0xEE;
        HRESULT hr = Sys::GetLanguageHotKey(&mod, &key);
        ASSERT_TRUE(hr == S_OK || hr == YX_E_NO_USER_KEYS || hr == E_NOTIMPL) << Hex(hr);
        if (hr == S_OK)
        {
            ASSERT_TRUE(key == VK_LSHIFT || key == VK_OEM_3);
        }
        ++runs;
    }
}

}  // namespace
