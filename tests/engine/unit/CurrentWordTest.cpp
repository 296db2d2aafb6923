// The current word: separators and typing keys, new words, Backspace, dead
// keys, password fields, the protected record, the text of strokes under a
// layout, and what the log sees of a word.
#include "EngineTestUtil.h"

#include "YxGenI/Log.h"

#include <gtest/gtest.h>

#include <memory>

using namespace yxet;

namespace {

// Fixture that drives the keyboard hook directly: Press builds key events and passes them to
// FilterKey, and the tests then read the word the hook has gathered through WordText and
// WordStrokes. The characters of that word and its strokes are checked separately because the two
// counts can differ. No real key input is needed; layouts come from the fake keyboard, and each
// test starts with a fresh switcher.
class CurrentWord : public testing::Test
{
protected:
    // A failed assertion in SetUp makes gtest skip the test body, so no test runs on a hook that
    // lacks its crypt object.
    void SetUp() override
    {
        ASSERT_TRUE(m_crypt);
        hooker.Prepare(nullptr, nullptr, m_crypt);
    }
    // Key presses of virtual keys; lower-case letters of the string are keys
    // without Shift, upper-case ones with Shift.
    void Press(BYTE vk, bool shift = false)
    {
        // Shift is given as held state, not as key events of its own, and stays held until Press
        // returns, so the key goes down and up under the same state. Both the generic and the left
        // Shift code are set.
        HeldKeys held(shift ? std::initializer_list<BYTE>{VK_SHIFT, VK_LSHIFT} : std::initializer_list<BYTE>{});
        KBDLLHOOKSTRUCT e = KeyEvent(vk);
        EXPECT_TRUE(hooker.FilterKey(WM_KEYDOWN, e));
        e.flags = LLKHF_UP;
        EXPECT_TRUE(hooker.FilterKey(WM_KEYUP, e));
    }
    // Characters stand for keys, not for the text they produce: 'b' becomes 'b' - 'a' + 'A' =
    // 0x42, the virtual key of B, whatever the layout. FAIL leaves only Type, so the calling test
    // goes on after an unsupported character.
    void Type(const char* text)
    {
        for (const char* p = text; *p; ++p)
        {
            char c = *p;
            if (c >= 'a' && c <= 'z')
                Press(static_cast<BYTE>(c - 'a' + 'A'));
            else if (c >= 'A' && c <= 'Z')
                Press(static_cast<BYTE>(c), true);
            else if (c == ' ')
                Press(VK_SPACE);
            else if (c == ',')
                Press(VK_OEM_COMMA);
            else if (c == '.')
                Press(VK_OEM_PERIOD);
            else if (c == '-')
                Press(VK_OEM_MINUS);
            else if (c == '\'')
                Press(VK_OEM_7);
            else if (c >= '0' && c <= '9')
                Press(static_cast<BYTE>(c));
            else
                FAIL() << "no key for " << c;
        }
    }

    // Declaration order matters: members are destroyed in reverse, so the switcher goes before the
    // crypt object and the fake keyboard. The hooker reference must follow m_switcher, which it is
    // taken from.
    FakeKeyboard m_fake;
    YxP<IYxCrypt> m_crypt = NewCrypt();
    CSwitcher m_switcher;
    CSwitcher::Hooker& hooker = m_switcher.GetHooker();
};

TEST(Separators, HardSoftAndNone)
{
    const wchar_t hard[] = L"\t\n\v\f\r #$%&()*+-/=@\\^|";
    const wchar_t soft[] = L"!\"',.:;<>?`{}~";
    // Starts at 1 because wcschr finds the terminating zero too, which would count character 0 as
    // both hard and soft.
    for (wchar_t c = 1; c < 0x80; ++c)
    {
        bool isHard = wcschr(hard, c) != nullptr;
        bool isSoft = wcschr(soft, c) != nullptr;
        // With true only the hard separators count; with false the soft ones count as well.
        EXPECT_EQ(isHard, IsSeparator(c, true)) << (int)c;
        EXPECT_EQ(isHard || isSoft, IsSeparator(c, false)) << (int)c;
    }
    // Brackets, the low line and letters of any script are no separators.
    for (wchar_t c : {L'[', L']', L'_', L'a', L'\u0439', L'\u00E9', L'0'})
        EXPECT_FALSE(IsSeparator(c, false)) << (int)c;
}

// Shift is the one modifier that leaves a key a typing key; Ctrl, Alt or Win rules it out, even
// for Ctrl together with Shift or Alt. Space and Enter count as typing, while Backspace does not,
// although it edits the word.
TEST(TypingKeys, ModifiersAndKeyRanges)
{
    const struct
    {
        BYTE mod, vk;
        bool typing;
    } cases[] = {
        {0, 'A', true},
        {YX_KEYMOD_SHIFT, 'A', true},
        {YX_KEYMOD_CTRL, 'A', false},
        {YX_KEYMOD_ALT, 'A', false},
        {YX_KEYMOD_CTRL | YX_KEYMOD_ALT, 'A', false},
        {YX_KEYMOD_WIN, 'A', false},
        {YX_KEYMOD_SHIFT | YX_KEYMOD_CTRL, 'A', false},
        {0, VK_RETURN, true},
        {0, VK_SPACE, true},
        {0, '0', true},
        {0, 'Z', true},
        {0, VK_NUMPAD0, true},
        {0, VK_DIVIDE, true},
        {0, VK_OEM_1, true},
        {0, VK_OEM_102, true},
        {0, VK_BACK, false},
        {0, VK_TAB, false},
        {0, VK_ESCAPE, false},
        {0, VK_F1, false},
        {0, VK_LEFT, false},
        {0, VK_PACKET, false},
        {0, 0xE3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.typing, IsTypingKey({c.mod, c.vk})) << (int)c.mod << " " << (int)c.vk;
}

TEST_F(CurrentWord, SoftSeparatorKeepsOneWordAndSpaceBeginsANewOne)
{
    Type("a,b");
    EXPECT_EQ(L"a,b", WordText(hooker));
    EXPECT_EQ(3u, WordStrokes(hooker));
    Type(" c");
    EXPECT_EQ(L"c", WordText(hooker));
    // The word is "c" before this, so the keys extend it to "cd-"; the hyphen is a hard separator,
    // and the next letter starts the new word "e".
    Type("d-e");
    EXPECT_EQ(L"e", WordText(hooker));
    // Separators in a row stay with the word they end.
    Type("f  ");
    EXPECT_EQ(L"ef  ", WordText(hooker));
}

TEST_F(CurrentWord, ShiftLetterTypesAndBackspaceRemovesOneStrokeAndOneUnit)
{
    Type("aBc");
    EXPECT_EQ(L"aBc", WordText(hooker));
    Press(VK_BACK);
    EXPECT_EQ(L"aB", WordText(hooker));
    EXPECT_EQ(2u, WordStrokes(hooker));
    Press(VK_BACK);
    Press(VK_BACK);
    // The fourth Backspace meets a word already emptied by the first three; text and stroke count
    // must stay at zero, not wrap around.
    Press(VK_BACK);
    EXPECT_EQ(L"", WordText(hooker));
    EXPECT_EQ(0u, WordStrokes(hooker));
}

TEST_F(CurrentWord, DeadKeyThenBackspaceRemovesOneStrokeAndOneUnit)
{
    // Puts US International in front for this test only; there the apostrophe key is a dead key.
    FakeKeyboard intl(L"F0010409,04090409");
    Type("a'");
    // The dead key is a stroke without a character.
    EXPECT_EQ(L"a", WordText(hooker));
    EXPECT_EQ(2u, WordStrokes(hooker));
    // Strokes and characters each drop by one, from 2 and 1 to 1 and 0. The text is therefore
    // empty while a stroke remains, so code must not take an empty text for an empty word.
    Press(VK_BACK);
    EXPECT_EQ(L"", WordText(hooker));
    EXPECT_EQ(1u, WordStrokes(hooker));
}

TEST_F(CurrentWord, PasswordFieldKeepsNothingAndSaysSo)
{
    RecordingSink sink;
    SinkScope scope(sink);
    CurInputInfo input;
    // Automatic conversion is switched on as well, to show that the password flag wins over it.
    input.flags = YX_INPUT_PASSWORD | YX_INPUT_AUTOCONVERT;
    hooker.ReplaceCurInput(input);
    Type("secret");
    EXPECT_EQ(L"", WordText(hooker));
    EXPECT_EQ(0u, WordStrokes(hooker));
    EXPECT_FALSE(hooker.HasWordBlob());
    EXPECT_TRUE(sink.Has(L"Current input is protected"));
}

TEST_F(CurrentWord, WordIsKeptProtectedAndAnEmptyWordFreesIt)
{
    EXPECT_FALSE(hooker.HasWordBlob());
    Type("ab");
    EXPECT_TRUE(hooker.HasWordBlob());
    // The click empties the word without any key press, and the protected record must go with it.
    hooker.NewWordOnClick();
    EXPECT_FALSE(hooker.HasWordBlob());
    EXPECT_EQ(L"", WordText(hooker));
}

// Uses a switcher of its own, since the fixture's one already has a crypt object. Both opening the
// word and beginning a new one must report the invalid state.
TEST_F(CurrentWord, WithoutCryptTheWordCannotBeOpened)
{
    CSwitcher other;
    other.GetHooker().Prepare(nullptr, nullptr, nullptr);
    CSwitcher::Hooker::CurWordCtx word(other.GetHooker());
    EXPECT_EQ(Hex(YX_E_INVALID_STATE), Hex(word.Open(true)));
    EXPECT_EQ(Hex(YX_E_INVALID_STATE), Hex(other.GetHooker().BeginNewWord(word, false)));
}

TEST_F(CurrentWord, MouseClickBeginsANewWord)
{
    Type("ab");
    hooker.NewWordOnClick();
    Type("c");
    EXPECT_EQ(L"c", WordText(hooker));
}

TEST_F(CurrentWord, TextOfStrokesUnderEachLayout)
{
    const KEY_DATA privet[] = {{0, 'G'}, {0, 'H'}, {0, 'B'}, {0, 'D'}, {0, 'T'}, {0, 'N'}};
    // The two strokes merge into one character where the first is a dead key, and stay two
    // characters under en-US.
    const KEY_DATA accent[] = {{0, VK_OEM_7}, {0, 'E'}};
    // The middle stroke has virtual key 0 and yields no character, yet the stroke after it must
    // still be translated: ru-RU gives two letters for three strokes.
    const KEY_DATA shifted[] = {{YX_KEYMOD_SHIFT, 'G'}, {0, 0}, {0, VK_OEM_COMMA}};
    const struct
    {
        const KEY_DATA* strokes;
        UINT count;
        HKL layout;
        const wchar_t* text;
    } cases[] = {
        {privet, ARRAYSIZE(privet), kRuRu, L"\u043F\u0440\u0438\u0432\u0435\u0442"},
        {privet, ARRAYSIZE(privet), kEnUs, L"ghbdtn"},
        {accent, ARRAYSIZE(accent), kUsIntl, L"\u00E9"},
        {accent, ARRAYSIZE(accent), kEnUs, L"'e"},
        {shifted, ARRAYSIZE(shifted), kRuRu, L"\u041F\u0431"},
        {shifted, ARRAYSIZE(shifted), kEnUs, L"G,"},
    };
    for (const auto& c : cases)
    {
        YxStrW text;
        EXPECT_EQ(S_OK, GetTextFromKeys(text, c.strokes, c.count, c.layout));
        EXPECT_EQ(std::wstring(c.text), std::wstring(YxStrOrEmptyW(text.GetStr()))) << std::hex << (UINT_PTR)c.layout;
        // Typed text must be wiped when its buffer is freed; an empty result is exempt, as it
        // holds nothing to wipe.
        EXPECT_TRUE(text.IsWipeOnFree() || !text.GetLength());
    }
}

TEST_F(CurrentWord, ReplayKeepsTheThreadsKeyState)
{
    // Alone, and twice inside one shared save of the state (as the layout
    // decision replays under every layout).
    for (bool shared : {false, true})
    {
        // Shift is down and Caps Lock is on, while the strokes carry no Shift. If the live Shift
        // leaked into the replay, it would cancel Caps Lock and give "q" and a double quote under
        // en-US instead of "Q'".
        HeldKeys held({VK_SHIFT}, {VK_CAPITAL});
        const KEY_DATA strokes[] = {{0, 'Q'}, {0, VK_OEM_7}};
        {
            // An empty pointer means no shared save, so that pass calls GetTextFromKeys with no
            // enclosing scope. The block ends before the checks below, which need the state
            // already restored.
            std::unique_ptr<CReplayKeyState> scope(shared ? new CReplayKeyState : nullptr);
            for (int i = 0; i < (shared ? 2 : 1); ++i)
            {
                YxStrW text;
                ASSERT_EQ(S_OK, GetTextFromKeys(text, strokes, 2, kRuRu));
                // Caps Lock keeps its live state; Shift comes from the stroke.
                EXPECT_EQ(L"\u0419\u042D", std::wstring(YxStrOrEmptyW(text.GetStr()))) << shared;
                YxStrW latin;
                ASSERT_EQ(S_OK, GetTextFromKeys(latin, strokes, 2, kEnUs));
                EXPECT_EQ(L"Q'", std::wstring(YxStrOrEmptyW(latin.GetStr()))) << shared;
            }
        }
        EXPECT_EQ(nullptr, CReplayKeyState::Current());
        EXPECT_TRUE(::GetKeyState(VK_SHIFT) & 0x8000) << shared;
        EXPECT_TRUE(::GetKeyState(VK_CAPITAL) & 1) << shared;
    }
}

TEST_F(CurrentWord, LogHidesTheWordAndItsKeyNames)
{
    RecordingSink sink;
    {
        // The sink is detached at the end of this block, before its lines are read.
        SinkScope scope(sink);
        Type("qzx");
        Press(VK_BACK);
        Type(" ");
    }
    bool sawWordLine = false;
    for (const RecordingSink::Line& line : sink.Lines())
    {
        // X was deleted by Backspace, but its key name could still have been logged, so it is
        // searched for too.
        bool carries = line.text.find(L"qz") != std::wstring::npos || line.text.find(L"KEY_Q") != std::wstring::npos ||
                       line.text.find(L"KEY_Z") != std::wstring::npos || line.text.find(L"KEY_X") != std::wstring::npos;
        if (line.text.find(L"Cur word:") == 0)
            sawWordLine = true;
        // The line itself is never printed: it holds what was typed.
        EXPECT_TRUE(!carries || (line.level & YX_LOG_SENSITIVE)) << "a plain line carries the typed keys";
    }
    // Without this the test would pass even if the word were never logged at all.
    EXPECT_TRUE(sawWordLine);
}

TEST_F(CurrentWord, TheProgramsLogHoldsNoTypedCharactersOrKeyNames)
{
    wchar_t tmp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, tmp);
    // The process id keeps test programs running at the same time out of each other's folder.
    std::wstring dir = std::wstring(tmp) + L"YxEngineLog-" + std::to_wstring(::GetCurrentProcessId());
    std::wstring path = dir + L"\\Engine.log";
    {
        CYxLog log;
        ASSERT_EQ(S_OK, log.Configure(path.c_str(), YX_LOG_F_SEVERITY | YX_LOG_F_TIME | YX_LOG_F_THREAD, -1, nullptr));
        ASSERT_EQ(S_OK, log.SetOpen(true));
        // The trace sink is a plain pointer to a local object, so it is reset to null before the
        // log is closed and destroyed. The assertions that can leave the test early all come
        // before this line.
        YxSetTraceSink(&log);
        Type("jqzv");
        Press(VK_BACK);
        Type("w ");
        {
            // From here on the field is a password field, so "kx" covers keys typed into protected
            // input, after the ordinary word above.
            CurInputInfo input;
            input.flags = YX_INPUT_PASSWORD;
            hooker.ReplaceCurInput(input);
        }
        Type("kx");
        YxSetTraceSink(nullptr);
        log.SetOpen(false);
    }
    std::string bytes;
    // Sharing allows reading only, so the open fails if the log still holds the file for writing.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char buf[4096];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with zero bytes read, which is why n is tested too.
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n)
        bytes.append(buf, n);
    ::CloseHandle(h);
    ::DeleteFileW(path.c_str());
    ::RemoveDirectoryW(dir.c_str());
    // These two lines prove that the log was written and is searchable as single-byte text;
    // otherwise the searches for typed keys below would find nothing and pass for the wrong
    // reason.
    EXPECT_NE(std::string::npos, bytes.find("(content hidden)"));
    EXPECT_NE(std::string::npos, bytes.find("Current input is protected"));
    // The file's content is never printed: it may hold what was typed.
    for (const char* typed : {"jqz", "jqw", "KEY_J", "KEY_Q", "KEY_Z", "KEY_V", "KEY_W", "KEY_K", "KEY_X"})
        EXPECT_EQ(std::string::npos, bytes.find(typed)) << "the log shows a typed key in clear";
}

}  // namespace
