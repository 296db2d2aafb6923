// The decision's texts of a word kept from stroke to stroke against a replay
// of every stroke on every key: stroke sequences typed key by key as the hook
// types them (the key's characters under the current layout first, then the
// decision), with Backspace, dead keys, Caps Lock and a moved start, under the
// fake layouts. Both ways must give the same texts and the same answers.
#include "EngineTestUtil.h"
#include "LayoutDecision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace yxet;

namespace {

// One step of a sequence: a key (Shift with it when shift), Backspace,
// Caps Lock toggled, or the decision's start moved to the end of the word.
struct Step
{
    enum Kind
    {
        kKey,
        kBack,
        kCaps,
        kStart
    } kind;
    BYTE vk;
    bool shift;
};

std::vector<Step> Keys(const char* text)
{
    std::vector<Step> steps;
    for (const char* p = text; *p; ++p)
    {
        char c = *p;
        if (c == '<')
            steps.push_back({Step::kBack, 0, false});
        else if (c == '^')
            steps.push_back({Step::kCaps, 0, false});
        else if (c == '|')
            steps.push_back({Step::kStart, 0, false});
        else if (c == '\'')
            steps.push_back({Step::kKey, VK_OEM_7, false});  // dead under US-International
        else if (c == '"')
            steps.push_back({Step::kKey, VK_OEM_7, true});
        else if (c == '`')
            steps.push_back({Step::kKey, VK_OEM_3, false});
        else if (c == '~')
            steps.push_back({Step::kKey, VK_OEM_3, true});
        else if (c == ' ')
            steps.push_back({Step::kKey, VK_SPACE, false});
        else if (c == '-')
            steps.push_back({Step::kKey, VK_OEM_MINUS, false});
        else if (c == '.')
            steps.push_back({Step::kKey, VK_OEM_PERIOD, false});
        else if (c >= 'A' && c <= 'Z')
            steps.push_back({Step::kKey, static_cast<BYTE>(c), true});
        else if (c >= 'a' && c <= 'z')
            steps.push_back({Step::kKey, static_cast<BYTE>(c - 'a' + 'A'), false});
        else
            ADD_FAILURE() << "no key for " << c;
    }
    return steps;
}

// What the decision gave after one key.
struct Answer
{
    HKL result;
    BYTE completed;
    std::vector<std::wstring> texts;
    bool operator==(const Answer& o) const
    {
        return result == o.result && completed == o.completed && texts == o.texts;
    }
};

struct TypedRun
{
    std::vector<Answer> answers;
    UINT extended = 0;
    UINT replayed = 0;
};

class LayoutTexts : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(S_OK, m_db.OpenDb((ExeDir() + L"\\Db.Dat").c_str())); }

    // Leaves no dead key of an earlier run pending (the fake keyboard's dead
    // keys are all US-International's).
    static void Flush()
    {
        wchar_t chars[10];
        UINT n = 0;
        BYTE state[256] = {};
        GetCharsFromKey({0, VK_SPACE}, kUsIntl, chars, &n, state);
        ASSERT_FALSE(IsDeadKeyPending());
    }

    TypedRun Type(const std::vector<Step>& steps, HKL current, bool replayOnly)
    {
        TypedRun run;
        Flush();
        CLayoutTexts texts;
        texts.SetReplayOnly(replayOnly);
        std::vector<KEY_DATA> strokes;
        size_t start = 0;
        BYTE state[256] = {};
        for (const Step& s : steps)
        {
            if (s.kind == Step::kBack)
            {
                if (!strokes.empty())
                    strokes.pop_back();
                if (start > strokes.size())
                    start = 0;
                continue;
            }
            if (s.kind == Step::kCaps)
            {
                state[VK_CAPITAL] ^= 1;
                continue;
            }
            if (s.kind == Step::kStart)
            {
                start = strokes.size();
                continue;
            }
            KEY_DATA stroke = {static_cast<BYTE>(s.shift ? YX_KEYMOD_SHIFT : 0), s.vk};
            // The key's own characters under the current layout come first.
            wchar_t chars[10];
            UINT n = 0;
            GetCharsFromKey(stroke, current, chars, &n, state);
            strokes.push_back(stroke);
            Answer a;
            a.completed = 0;
            a.result = DecideLayoutOfWord(m_db, nullptr, nullptr, current, strokes.data() + start,
                                          static_cast<UINT>(strokes.size() - start), &a.completed, state, &texts);
            for (UINT i = 0; i < texts.GetCount(); ++i)
                a.texts.push_back(YxStrOrEmptyW(texts.GetText(i).GetStr()));
            run.extended += texts.GetExtended();
            run.replayed += texts.GetReplayed();
            run.answers.push_back(a);
        }
        return run;
    }

    CDictionary m_db;
};

TEST_F(LayoutTexts, KeptTextsAreWhatAReplayOfEveryStrokeMakes)
{
    HeldKeys keep({});
    const struct
    {
        const wchar_t* layouts;  // the first current
        const char* keys;
        bool extends;  // some key extends the texts
    } cases[] = {
        {L"04090409,04190419", "ghbdtn ", true},
        {L"04090409,04190419", "Ghbdtn hello", true},
        {L"04090409,04190419,F0010409", "hello<<p me", true},
        {L"04090409,04190419,F0010409", "'abc", true},
        {L"04090409,04190419,F0010409", "a''e", true},
        {L"04090409,04190419,F0010409", "ab'<c", true},
        {L"04090409,04190419,F0010409", "ab\"o~n`", true},
        {L"04090409,04190419,F0010409", "' ab", true},
        {L"04090409,04190419", "ab^cd^ef", true},
        {L"04090409,04190419", "ab|cd", true},
        {L"04090409,04190419", "x-ghbdtn. ", true},
        {L"F0010409,04190419", "'e'ghbdtn", true},
        {L"F0010409,04090409,04190419", "c'est<<'a", true},
        {L"04190419,04090409", "hello<<<<<<<<z", true},
    };
    for (const auto& c : cases)
    {
        FakeKeyboard fake(c.layouts);
        ASSERT_EQ(S_OK, fake.hr);
        std::vector<Step> steps = Keys(c.keys);
        HKL current = Sys::Keyboard().getLayout(0);
        TypedRun kept = Type(steps, current, false);
        TypedRun replayed = Type(steps, current, true);
        ASSERT_EQ(replayed.answers.size(), kept.answers.size()) << c.keys;
        for (size_t i = 0; i < kept.answers.size(); ++i)
            EXPECT_TRUE(kept.answers[i] == replayed.answers[i]) << c.keys << " key " << i;
        EXPECT_EQ(0u, replayed.extended) << c.keys;
        EXPECT_EQ(c.extends, kept.extended > 0) << c.keys;
    }
}

TEST_F(LayoutTexts, BackspaceDeadKeysAndCapsLockReplayAndTheNextKeyExtendsAgain)
{
    HeldKeys keep({});
    FakeKeyboard fake(L"04090409,04190419,F0010409");
    ASSERT_EQ(S_OK, fake.hr);
    Flush();
    CLayoutTexts texts;
    BYTE state[256] = {};
    std::vector<KEY_DATA> strokes;
    BYTE completed = 0;
    auto key = [&](BYTE vk) {
        KEY_DATA stroke = {0, vk};
        wchar_t chars[10];
        UINT n = 0;
        GetCharsFromKey(stroke, kEnUs, chars, &n, state);
        strokes.push_back(stroke);
        DecideLayoutOfWord(m_db, nullptr, nullptr, kEnUs, strokes.data(), static_cast<UINT>(strokes.size()), &completed,
                           state, &texts);
    };
    key('A');
    EXPECT_EQ(3u, texts.GetReplayed());  // a new word
    key('B');
    EXPECT_EQ(3u, texts.GetExtended());
    strokes.pop_back();  // Backspace
    key('C');
    EXPECT_EQ(3u, texts.GetReplayed());
    EXPECT_EQ(L"ac", std::wstring(YxStrOrEmptyW(texts.GetText(0).GetStr())));
    // A dead key of US-International: its layout replays from then on, the
    // others extend, but not while the dead key is pending.
    key(VK_OEM_7);
    EXPECT_EQ(3u, texts.GetExtended());
    key('E');
    EXPECT_EQ(3u, texts.GetReplayed());
    // The replays began with the dead key pending: once more.
    key('D');
    EXPECT_EQ(3u, texts.GetReplayed());
    // US-International has a dead key among its strokes.
    key('G');
    EXPECT_EQ(2u, texts.GetExtended());
    EXPECT_EQ(1u, texts.GetReplayed());
    // Caps Lock changes every stroke's text: a replay.
    state[VK_CAPITAL] = 1;
    key('F');
    EXPECT_EQ(3u, texts.GetReplayed());
    EXPECT_EQ(L"AC'EDGF", std::wstring(YxStrOrEmptyW(texts.GetText(0).GetStr())));
}

TEST_F(LayoutTexts, KeptTextsTravelWithTheProtectedWord)
{
    FakeKeyboard fake(L"04090409,04190419");
    ASSERT_EQ(S_OK, fake.hr);
    YxP<IYxCrypt> crypt = NewCrypt();
    CSwitcher sw;
    CSwitcher::Hooker& hooker = sw.GetHooker();
    hooker.Prepare(nullptr, nullptr, crypt);
    {
        CSwitcher::Hooker::CurWordCtx word(hooker);
        ASSERT_EQ(S_OK, hooker.BeginNewWord(word, false));
        const KEY_DATA strokes[] = {{0, 'G'}, {0, 'H'}};
        for (const KEY_DATA& k : strokes)
            *word.strokes.Add() = k;
        BYTE state[256] = {};
        BYTE completed = 0;
        DecideLayoutOfWord(m_db, nullptr, nullptr, kEnUs, word.strokes.GetData(), 2, &completed, state,
                           &word.layoutTexts);
        ASSERT_EQ(2u, word.layoutTexts.GetCount());
    }
    CSwitcher::Hooker::CurWordCtx word(hooker);
    ASSERT_EQ(S_OK, word.Open(true));
    ASSERT_EQ(2u, word.layoutTexts.GetCount());
    EXPECT_EQ(kEnUs, word.layoutTexts.GetLayout(0));
    EXPECT_EQ(L"gh", std::wstring(YxStrOrEmptyW(word.layoutTexts.GetText(0).GetStr())));
    EXPECT_EQ(L"\u043F\u0440", std::wstring(YxStrOrEmptyW(word.layoutTexts.GetText(1).GetStr())));
    EXPECT_TRUE(word.layoutTexts.GetText(1).IsWipeOnFree());
    // A new word takes the texts away with it.
    ASSERT_EQ(S_OK, hooker.BeginNewWord(word, false));
    EXPECT_EQ(0u, word.layoutTexts.GetCount());
}

}  // namespace
