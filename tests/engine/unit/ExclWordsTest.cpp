// The excluded words: the protected lists and their exact and prefix
// searches, the case classes, the automatic adding of words switched back by
// hand over a clock the test moves, and the decision's use of the words.
// The words are typed text: failures name rows, never the words.
#include "EngineTestUtil.h"
#include "SwitcherMsgs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace yxet;

namespace {

// The buffer has 64 units including the terminating zero, so a test word can have 63 at most. A
// longer one fails to convert and gives an empty string.
std::wstring U(const char* utf8)
{
    wchar_t buf[64];
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, buf, ARRAYSIZE(buf));
    return std::wstring(buf, n > 0 ? n - 1 : 0);
}

// Stands in for the system tick counter: a 32-bit count of milliseconds that wraps. Read gets the
// Clock back through the context pointer, so a test moves time by changing now and does not wait.
struct Clock
{
    DWORD now = 1000;
    static DWORD Read(void* context) { return static_cast<Clock*>(context)->now; }
};

const DWORD kMinute = 60000;

class ExclWords : public testing::Test
{
protected:
    ExclWords() { Reset(); }

    // A new CExclWords starts with no words and no remembered switches. The crypt object and the
    // clock are kept, and the clock keeps its current value.
    void Reset()
    {
        m_words.reset(new CExclWords);
        m_words->SetCrypt(m_crypt.Get());
        m_words->SetClock(&Clock::Read, &m_clock);
    }

    // Build fills two lists, one per case class, and Exchange puts them in use together. If Build
    // fails, the ASSERT returns first and the lists in use stay. An empty vector passes a count of
    // 0, with a pointer that may be null.
    void Set(std::vector<const char*> words)
    {
        CExclWordsInfo lists[2];
        ASSERT_EQ(S_OK, CExclWords::Build(m_crypt.Get(), words.data(), static_cast<uint32_t>(words.size()), lists));
        m_words->Exchange(lists);
    }

    // IsExclWord works out the case class from the capitals in the text and trims the text itself,
    // unlike the exact search below.
    bool Prefix(const char* text)
    {
        std::wstring w = U(text);
        return m_words->IsExclWord(w.c_str(), static_cast<UINT>(w.size()));
    }

    // The text is compared as given: it must already be trimmed and in lower case, and the caller
    // names the class.
    bool Exact(const char* text, int caseClass)
    {
        std::wstring w = U(text);
        return m_words->IsExclWordExact(w.c_str(), static_cast<UINT>(w.size()), caseClass);
    }

    // Plays one switch back by hand. S_OK means the word was added and is returned in word;
    // S_FALSE means nothing was added, whether or not the switch was counted.
    HRESULT Switch(const char* text, uint32_t threshold, YxStrA& word, bool autoAdd = true)
    {
        std::wstring w = U(text);
        return m_words->AutoAddExcl(w.c_str(), static_cast<UINT>(w.size()), autoAdd, threshold, word);
    }

    // Declared before m_words, so that it exists when the constructor calls Reset and outlives the
    // words that use it.
    YxP<IYxCrypt> m_crypt = NewCrypt();
    Clock m_clock;
    std::unique_ptr<CExclWords> m_words;
};

// The search after the decision drops what precedes the first letter, as the
// decision's lookups do ("\"abc").
TEST_F(ExclWords, TheDecisionMatchesOnlyTheExactWordAndTheSearchAfterItAgreesOverTheShorterLength)
{
    Set({"abc"});
    // The prefix search compares over the shorter of the two lengths: "ab" agrees with "abc" over
    // 2 letters and "abcd" over 3, while "abx" differs at the third. "x-ab." comes down to "ab"
    // before the comparison. The exact search does no such trimming, so "abc " misses.
    struct Case
    {
        const char* text;
        bool exact;   // the decision's lower-case piece
        bool prefix;  // the typed word after a decision
    } cases[] = {
        {"abc", true, true},   {"ab", false, true},    {"abcd", false, true},   {"abx", false, false},
        {"abc ", false, true}, {"x-ab.", false, true}, {"b", false, false},     {"", false, false},
        {"...", false, false}, {"abd", false, false},  {"abcdef", false, true}, {"\"abc", false, true},
        {"(ab", false, true},  {"\"x", false, false},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        ++row;
        EXPECT_EQ(c.exact, Exact(c.text, 0)) << "row " << row;
        EXPECT_EQ(c.prefix, Prefix(c.text)) << "row " << row;
    }
}

TEST_F(ExclWords, PrefixSearchFindsEveryAgreeingEntryWhereABinarySearchWouldMissOne)
{
    // In the first row "abc" sorts right after "abb", which disagrees, but "a" further back agrees
    // over one letter. In the row for "xzz" the text sorts behind all nine entries and just the
    // first, "x", agrees. A search that looked at the neighbours of the insertion point alone
    // would miss both.
    struct Case
    {
        std::vector<const char*> list;
        const char* text;
        bool found;
    } cases[] = {
        {{"a", "abb"}, "abc", true},
        {{"a", "aa", "ab", "abb", "abd"}, "abc", true},
        {{"ab", "abb", "abd", "abz"}, "abc", true},
        {{"abb", "abd"}, "abc", false},
        {{"abb", "abd"}, "ab", true},
        {{"abcd", "b", "c", "d", "e"}, "abc", true},
        {{"aa", "ac", "b", "c", "d", "e", "f"}, "ab", false},
        {{"x", "xa", "xb", "xc", "xd", "xe", "xf", "xg", "xh"}, "xzz", true},
        {{}, "abc", false},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        ++row;
        Set(c.list);
        EXPECT_EQ(c.found, Prefix(c.text)) << "row " << row;
    }
}

TEST_F(ExclWords, CapitalsAndLowerCaseAreSeparateListsAndEmptyWordsAreSkipped)
{
    // Six entries give four words: the empty string and the null pointer are skipped, not refused.
    Set({"ABC", "", "xyz", "Def", nullptr, "ПРИВЕТ"});
    EXPECT_EQ(2u, m_words->GetCount(0));  // xyz, def
    EXPECT_EQ(2u, m_words->GetCount(1));  // abc, привет
    EXPECT_TRUE(Prefix("ABC"));
    // The entry "ABC" is stored in lower case in list 1. Typed "abc" belongs to class 0 and is
    // looked up in the other list, so it does not match.
    EXPECT_FALSE(Prefix("abc"));
    EXPECT_FALSE(Prefix("Abc"));
    EXPECT_TRUE(Prefix("xyz"));
    EXPECT_TRUE(Prefix("Xyz"));  // one capital first is class 0
    EXPECT_FALSE(Prefix("XYZ"));
    EXPECT_TRUE(Prefix("def"));
    EXPECT_TRUE(Prefix("ПРИВЕТ"));
    EXPECT_FALSE(Prefix("привет"));
    EXPECT_TRUE(Exact("abc", 1));
    EXPECT_FALSE(Exact("abc", 0));
}

TEST_F(ExclWords, ListsAreSortedWhateverTheOrderGiven)
{
    Set({"zeta", "alpha", "mu", "al", "beta", "alphabet", "b"});
    const char* words[] = {"zeta", "alpha", "mu", "al", "beta", "alphabet", "b"};
    int row = 0;
    for (const char* w : words)
    {
        ++row;
        EXPECT_TRUE(Exact(w, 0)) << "row " << row;
    }
    // "alph" begins both "alpha" and "alphabet", yet the exact search must refuse it.
    EXPECT_FALSE(Exact("alph", 0));
    EXPECT_FALSE(Exact("c", 0));
}

TEST_F(ExclWords, BuildWithoutCryptFailsAndLeavesNoList)
{
    const char* words[] = {"abc"};
    CExclWordsInfo lists[2];
    EXPECT_TRUE(FAILED(CExclWords::Build(nullptr, words, 1, lists)));
    EXPECT_TRUE(lists[0].items.empty());
    EXPECT_TRUE(lists[1].items.empty());
    // A null array is refused when the count says there is a word to read.
    EXPECT_EQ(E_INVALIDARG, CExclWords::Build(m_crypt.Get(), nullptr, 1, lists));
}

TEST_F(ExclWords, ThresholdZeroOrOneAddsTheWordAsTypedAtTheFirstSwitch)
{
    // A threshold of 0 must behave like 1 and not switch the adding off.
    for (uint32_t threshold : {0u, 1u})
    {
        Reset();
        YxStrA word;
        // The part up to the dash and the trailing dot and space are dropped, leaving "Hello". The
        // caller gets the word with its capital, while the list holds "hello" in class 0, as one
        // leading capital does not make class 1.
        ASSERT_EQ(S_OK, Switch("x-Hello. ", threshold, word)) << threshold;
        // The comparison sits inside EXPECT_TRUE so that a failure does not print the word. The
        // length is checked first, which keeps memcmp within the 5 bytes.
        EXPECT_TRUE(word.GetLength() == 5 && memcmp(word.GetStr(), "Hello", 5) == 0) << threshold;
        EXPECT_TRUE(Exact("hello", 0));
        EXPECT_TRUE(Prefix("hell"));
        // Once the word is on the list, its switches are no longer remembered.
        EXPECT_EQ(0u, m_words->GetUndoCount(0));
        // Already excluded: nothing more is added.
        YxStrA again;
        EXPECT_EQ(S_FALSE, Switch("hello", threshold, again));
        EXPECT_EQ(0u, again.GetLength());
        EXPECT_EQ(1u, m_words->GetCount(0));
        EXPECT_EQ(0u, m_words->GetUndoCount(0));
    }
}

TEST_F(ExclWords, AWordAfterAnOpeningQuoteIsAddedWithoutIt)
{
    YxStrA word;
    ASSERT_EQ(S_OK, Switch("\"Hello\" ", 0, word));
    EXPECT_TRUE(word.GetLength() == 5 && memcmp(word.GetStr(), "Hello", 5) == 0);
    // The decision looks up "hello", never "\"hello".
    EXPECT_TRUE(Exact("hello", 0));
}

TEST_F(ExclWords, SwitchesAreRememberedFifteenMinutesAcrossTheCounterWrap)
{
    // The limit is inclusive: 900000 ms still counts and 900001 does not. Age runs from the latest
    // switch of the word, not the first: in row 1 the first switch is 16 minutes old at the third,
    // and the word is still added. In rows 4 and 5 the counter wraps during the pause, in the last
    // row between the first two switches.
    struct Case
    {
        DWORD start;
        DWORD pause;  // between the second and the third switch
        bool added;   // at the third switch
    } cases[] = {
        {1000, 15 * kMinute, true},
        {1000, 16 * kMinute, false},
        {1000, 15 * kMinute + 1, false},
        {0xFFFFFFFFu - 5 * kMinute, 15 * kMinute, true},
        {0xFFFFFFFFu - 5 * kMinute, 16 * kMinute, false},
        {0xFFFFFFF0u, 0x20, true},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        ++row;
        Reset();
        m_clock.now = c.start;
        YxStrA word;
        EXPECT_EQ(S_FALSE, Switch("abc", 3, word)) << "row " << row;
        m_clock.now += kMinute;
        EXPECT_EQ(S_FALSE, Switch("abc", 3, word)) << "row " << row;
        m_clock.now += c.pause;
        EXPECT_EQ(c.added ? S_OK : S_FALSE, Switch("abc", 3, word)) << "row " << row;
        EXPECT_EQ(c.added, Exact("abc", 0)) << "row " << row;
        if (!c.added)
        {
            // The count started again at one.
            EXPECT_EQ(1u, m_words->GetUndoCount(0)) << "row " << row;
            // The late switch counted as the first of a new series, so the second must not add the
            // word and the third must.
            EXPECT_EQ(S_FALSE, Switch("abc", 3, word)) << "row " << row;
            EXPECT_EQ(S_OK, Switch("abc", 3, word)) << "row " << row;
        }
        EXPECT_EQ(0u, m_words->GetUndoCount(0)) << "row " << row;
    }
}

TEST_F(ExclWords, EachWordAndClassCountsApartAndOldSwitchesAgeEvenWithAutoAddOff)
{
    Set({});
    YxStrA word;
    EXPECT_EQ(S_FALSE, Switch("abc", 2, word));
    EXPECT_EQ(S_FALSE, Switch("xyz", 2, word));
    // The same letters in capitals belong to class 1 and are counted there, so this is not a
    // second switch of "abc".
    EXPECT_EQ(S_FALSE, Switch("ABC", 2, word));
    EXPECT_EQ(2u, m_words->GetUndoCount(0));
    EXPECT_EQ(1u, m_words->GetUndoCount(1));
    EXPECT_EQ(S_OK, Switch("Abc", 2, word));  // class 0, as "abc"
    EXPECT_TRUE(Exact("abc", 0));
    EXPECT_FALSE(Exact("abc", 1));
    // "abc" left the remembered switches when it was added; "xyz" remains.
    EXPECT_EQ(1u, m_words->GetUndoCount(0));

    // Off: nothing is counted, but what is old is still forgotten.
    m_clock.now += 16 * kMinute;
    // With a threshold of 1 this switch would add "xyz" at once if the setting were ignored. The
    // call still drops the 16-minute-old switches of both classes.
    EXPECT_EQ(S_FALSE, Switch("xyz", 1, word, false));
    EXPECT_EQ(0u, m_words->GetUndoCount(0));
    EXPECT_EQ(0u, m_words->GetUndoCount(1));
    EXPECT_FALSE(Exact("xyz", 0));

    // Empty after trimming.
    EXPECT_EQ(S_FALSE, Switch(" . ", 1, word));
    EXPECT_EQ(S_FALSE, Switch("", 1, word));
    EXPECT_EQ(0u, m_words->GetUndoCount(0));
}

TEST_F(ExclWords, AnAddedWordKeepsTheListSortedForLaterSearches)
{
    Set({"b", "d", "f"});
    YxStrA word;
    // The four words go into the middle, to the front, to the end and into the middle again, so
    // each kind of insertion position is covered.
    for (const char* w : {"e", "a", "g", "c"})
        ASSERT_EQ(S_OK, Switch(w, 1, word));
    for (const char* w : {"a", "b", "c", "d", "e", "f", "g"})
        EXPECT_TRUE(Exact(w, 0));
    EXPECT_EQ(7u, m_words->GetCount(0));
}

TEST(ExclWordsDecision, OnlyTheExactExcludedWordKeepsTheOtherLayoutFromDeciding)
{
    // The fake layouts must be in place before a dictionary is opened, because its languages are
    // built from them.
    FakeKeyboard kb(L"04090409,04190419");
    ASSERT_EQ(S_OK, kb.hr);
    CDictionary db;
    // Opened once up front, so that a dictionary file that does not load stops the test before the
    // rows run.
    ASSERT_EQ(S_OK, db.OpenDb((ExeDir() + L"\\Db.Dat").c_str()));
    YxP<IYxCrypt> crypt = NewCrypt();
    // "ghbdtn" is what the keys of "привет" give under en-US. Excluding that exact word leaves the
    // decision ambiguous. An entry one letter shorter, one letter longer or in capitals belongs to
    // another word or class, and the dictionary still decides for Russian.
    struct Case
    {
        const char* excluded;
        HKL result;
    } cases[] = {
        {"ghbdtn", YX_LAYOUT_AMBIGUOUS},
        {"ghbdt", kRuRu},
        {"ghbdtnn", kRuRu},
        {"GHBDTN", kRuRu},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        ++row;
        CSwitcher::Hooker hooker;
        hooker.Prepare(nullptr, nullptr, crypt.Get());
        // The lists reach the hooker through its update message, which is run here directly on the
        // test's thread. Release then gives up the reference held by the test.
        AsyncMsg_UpdateExclWords* msg = YxHeapNew<AsyncMsg_UpdateExclWords>(&hooker);
        ASSERT_TRUE(msg);
        ASSERT_EQ(S_OK, CExclWords::Build(crypt.Get(), &c.excluded, 1, msg->lists));
        msg->Run();
        msg->Release();
        hooker.GetDictionary().OpenDb((ExeDir() + L"\\Db.Dat").c_str());
        // "ghbdtn " typed under en-US.
        std::vector<KEY_DATA> strokes;
        // The virtual key codes of the letters equal their capital ASCII codes, so the string can
        // serve as key codes. The space is what completes the word.
        for (char ch : std::string("GHBDTN "))
            strokes.push_back({0, static_cast<BYTE>(ch == ' ' ? VK_SPACE : ch)});
        BYTE completed = 0;
        CurInputInfo input;
        EXPECT_EQ(c.result, hooker.GetNeededLangOfLastWord(input, kEnUs, strokes.data(),
                                                           static_cast<UINT>(strokes.size()), &completed))
            << "row " << row;
    }
}

}  // namespace

namespace {

// The real crypt object with memory protection that fails on demand.
class FailingCrypt : public IYxCrypt
{
public:
    // Keeps a plain pointer without taking a reference, so the real object must outlive this one.
    explicit FailingCrypt(IYxCrypt* real) : m_real(real) {}
    virtual ~FailingCrypt() {}

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the stack of the test, so the counts are constant and a Release by its
    // users cannot delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ProtectMemory(uint32_t mode, const void* data, uint32_t size, IYxMem* out,
                                            uint32_t flags) override
    {
        // Each flag fails one direction of ProtectMemory. All other calls, ProtectMemoryInPlace
        // among them, still reach the real object.
        if ((mode == YX_CRYPT_PROTECT && failProtect) || (mode == YX_CRYPT_UNPROTECT && failUnprotect))
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        return m_real->ProtectMemory(mode, data, size, out, flags);
    }
    HRESULT STDMETHODCALLTYPE ProtectMemoryInPlace(uint32_t mode, void* data, uint32_t size, uint32_t flags) override
    {
        return m_real->ProtectMemoryInPlace(mode, data, size, flags);
    }
    HRESULT STDMETHODCALLTYPE ProtectData(uint32_t mode, const void* data, uint32_t size, CYxCryptDataBlob* out,
                                          const YX_MEM* entropy, uint32_t flags,
                                          CRYPTPROTECT_PROMPTSTRUCT* prompt) override
    {
        return m_real->ProtectData(mode, data, size, out, entropy, flags, prompt);
    }
    HRESULT STDMETHODCALLTYPE CreateSession(IYxCryptSession** out, const char* container, const char* provider) override
    {
        return m_real->CreateSession(out, container, provider);
    }
    HRESULT STDMETHODCALLTYPE StringToBinary(uint32_t flags, YxBsob* out, const wchar_t* text, uint32_t length) override
    {
        return m_real->StringToBinary(flags, out, text, length);
    }
    HRESULT STDMETHODCALLTYPE StringToBinaryRaw(uint32_t flags, BYTE* buffer, uint32_t* size, const wchar_t* text,
                                                uint32_t length) override
    {
        return m_real->StringToBinaryRaw(flags, buffer, size, text, length);
    }
    HRESULT STDMETHODCALLTYPE BinaryToString(uint32_t flags, YxStrW* out, const void* data, uint32_t size) override
    {
        return m_real->BinaryToString(flags, out, data, size);
    }
    HRESULT STDMETHODCALLTYPE BinaryToStringRaw(uint32_t flags, wchar_t* buffer, uint32_t* count, const void* data,
                                                uint32_t size) override
    {
        return m_real->BinaryToStringRaw(flags, buffer, count, data, size);
    }

    bool failProtect = false;
    bool failUnprotect = false;

private:
    IYxCrypt* m_real;
};

void SwitcherSettings(CSwitcher::Hooker& hooker, uint32_t threshold, bool autoAdd = true)
{
    CSwitcher::SettingsBlock block;
    // The defaults go in first, so every field other than the two set below keeps a valid value.
    CSwitcher::InitSettingsBlock(block);
    block.autoAdd = autoAdd ? 1 : 0;
    block.autoAddThreshold = threshold;
    hooker.SetSettings(block);
}

TEST(ExclWordsHooker, TheSettingsBlockGivesTheAutoAddBitAndTheThreshold)
{
    YxP<IYxCrypt> crypt = NewCrypt();
    CSwitcher switcher;
    CSwitcher::Hooker& hooker = switcher.GetHooker();
    hooker.Prepare(nullptr, nullptr, crypt.Get());
    YxStrA word;
    EXPECT_EQ(S_FALSE, hooker.AutoAddExcl(L"abc", 3, word));  // off by default
    SwitcherSettings(hooker, 2);
    // Returns S_FALSE at a threshold of 2, which also proves that the call made while adding was
    // off was not counted: otherwise this would be the second switch and would add the word.
    EXPECT_EQ(S_FALSE, hooker.AutoAddExcl(L"abc", 3, word));
    EXPECT_EQ(S_OK, hooker.AutoAddExcl(L"abc", 3, word));
    EXPECT_TRUE(hooker.IsExclWordExact(L"abc", 3, 0));
    // At a threshold of 1 the next switch would add the word, so the S_FALSE comes from the bit
    // being off.
    SwitcherSettings(hooker, 1, false);
    EXPECT_EQ(S_FALSE, hooker.AutoAddExcl(L"xyz", 3, word));
    EXPECT_FALSE(hooker.IsExclWordExact(L"xyz", 3, 0));
}

TEST(ExclWordsCrypt, FailedProtectionKeepsTheOldListsAndFailedUnprotectionFindsNothing)
{
    YxP<IYxCrypt> real = NewCrypt();
    // Declared before the switcher, so it is destroyed after the hooker that uses it.
    FailingCrypt crypt(real.Get());
    CSwitcher switcher;
    CSwitcher::Hooker& hooker = switcher.GetHooker();
    hooker.Prepare(nullptr, nullptr, &crypt);

    const char* first[] = {"abc", "XYZ"};
    ASSERT_EQ(S_OK, switcher.SetExclWords(first, 2));
    // Runs between setting the words and looking them up, so that a pending update has reached the
    // hooker.
    hooker.ProcessAll();
    EXPECT_TRUE(hooker.IsExclWordExact(L"abc", 3, 0));
    EXPECT_TRUE(hooker.IsExclWord(L"XY", 2));

    crypt.failProtect = true;
    const char* second[] = {"def"};
    // The error of the failed protection must come back to the caller unchanged.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), switcher.SetExclWords(second, 1));
    // Run even after the failure: if an update had been sent all the same, it would take effect
    // here and the checks below would show it.
    hooker.ProcessAll();
    EXPECT_TRUE(hooker.IsExclWordExact(L"abc", 3, 0));
    EXPECT_FALSE(hooker.IsExclWordExact(L"def", 3, 0));

    // Adding needs protection too: it reports nothing and remembers nothing.
    SwitcherSettings(hooker, 1);
    YxStrA word;
    EXPECT_TRUE(FAILED(hooker.AutoAddExcl(L"def", 3, word)));
    EXPECT_EQ(0u, word.GetLength());
    EXPECT_EQ(0u, hooker.GetExclWords().GetUndoCount(0));

    crypt.failProtect = false;
    crypt.failUnprotect = true;
    // The entry is still on the list but cannot be read, so both searches must answer false.
    EXPECT_FALSE(hooker.IsExclWordExact(L"abc", 3, 0));
    EXPECT_FALSE(hooker.IsExclWord(L"abc", 3));
    // A list that cannot be read ends in S_FALSE with no word, while a failed protection above
    // gives an error code.
    EXPECT_EQ(S_FALSE, hooker.AutoAddExcl(L"abc", 3, word));
    EXPECT_EQ(0u, word.GetLength());

    crypt.failUnprotect = false;
    // The one empty string is skipped, so this builds two empty lists and clears the words of both
    // classes.
    const char* none[] = {""};
    ASSERT_EQ(S_OK, switcher.SetExclWords(none, 1));
    hooker.ProcessAll();
    EXPECT_FALSE(hooker.IsExclWord(L"abc", 3));
    EXPECT_FALSE(hooker.IsExclWord(L"XYZ", 3));
}

}  // namespace
