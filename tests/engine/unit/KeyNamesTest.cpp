// Key names for the log: the fixed table, pattern-made names, unnamed keys.
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Compares the names that Sys::GetKeyName gives to virtual keys, and its flag for non-character
// keys, with the exact text expected in the log. Name passes its arguments on and turns the result
// into a std::wstring, so that a mismatch compares and prints as text.
std::wstring Name(BYTE vk, wchar_t ch = 0, bool* nonChar = nullptr)
{
    YxStrW n = Sys::GetKeyName(vk, ch, nonChar);
    return YxStrOrEmptyW(n.GetStr());
}

TEST(KeyNames, TableNamesAndCharacterFlags)
{
    const struct
    {
        BYTE vk;
        const wchar_t* name;
        // Also true for Space, Return and the packet key, not just for keys like F1.
        bool nonChar;
    } cases[] = {
        {8, L"BACK", true},
        {13, L"RETURN", true},
        {16, L"SHIFT_BOTH", true},
        {32, L"SPACE", true},
        {44, L"SNAPSHOT", true},
        {91, L"WIN_LEFT", true},
        {112, L"F1", true},
        {123, L"F12", true},
        {135, L"F24", true},
        {144, L"NUM_LOCK", true},
        {165, L"ALT_RIGHT", true},
        {231, L"PACKET", true},
        {48, L"KEY_0", false},
        {57, L"KEY_9", false},
        {65, L"KEY_A", false},
        {90, L"KEY_Z", false},
        {96, L"NUMPAD_0", false},
        {105, L"NUMPAD_9", false},
        {110, L"NUMPAD_DECIMAL", false},
        {186, L"KEY_;:", false},
        {187, L"KEY_PLUS", false},
        {192, L"KEY_`~", false},
        {220, L"KEY_\\|", false},
        {222, L"KEY_'\"", false},
        {223, L"KEY_OEM_8", false},
    };
    for (const auto& c : cases)
    {
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails the row.
        bool nonChar = !c.nonChar;
        EXPECT_EQ(std::wstring(c.name), Name(c.vk, 0, &nonChar)) << (int)c.vk;
        EXPECT_EQ(c.nonChar, nonChar) << (int)c.vk;
    }
}

TEST(KeyNames, UnnamedKeyIsItsHexNumber)
{
    EXPECT_EQ(L"0xE8", Name(0xE8));
    EXPECT_EQ(L"0x00", Name(0));
    EXPECT_EQ(L"0xFF", Name(0xFF));
}

TEST(KeyNames, PacketCarriesItsCharacter)
{
    // The character follows an underscore; without one the same key, 231, is plain "PACKET" in the
    // table above.
    EXPECT_EQ(L"PACKET_\u00E9", Name(VK_PACKET, L'\u00E9'));
    // Only the packet key takes a character.
    EXPECT_EQ(L"KEY_A", Name('A', L'x'));
}

}  // namespace
