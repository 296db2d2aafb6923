// Opening the dictionary file: the scrambled archive, a missing file, the
// wrong key, damaged copies.
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

using namespace yxet;

namespace {

// Reads the file in chunks of up to 4096 bytes. A file that cannot be opened gives an empty
// string, the same as an empty file, so a caller that needs the content must check the size.
std::string ReadAll(const std::wstring& path)
{
    std::string data;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return data;
    char buf[4096];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with n == 0, so the success result alone would not
    // end the loop.
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n)
        data.append(buf, n);
    ::CloseHandle(h);
    return data;
}

// Returns void because gtest's ASSERT macros need it. A failed ASSERT leaves just this function
// and marks the test as failed. CREATE_ALWAYS cuts an existing file to nothing, so a shorter copy
// keeps no tail of the longer one before it.
void WriteAll(const std::wstring& path, const std::string& data)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD n = 0;
    ::WriteFile(h, data.data(), (DWORD)data.size(), &n, nullptr);
    ::CloseHandle(h);
}

// Keeps the bytes of the good archive in memory and one temporary path on disk. A test changes a
// copy of the bytes and passes it to Open, so the Db.Dat beside the executable is not written to.
class DictionaryOpen : public testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t tmp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, tmp);
        // GetTempPathW ends its result with a backslash, so none is added. The process id keeps
        // two test processes running at once from writing the same file.
        m_path = std::wstring(tmp) + L"YxEngineDb-" + std::to_wstring(::GetCurrentProcessId()) + L".dat";
        m_valid = ReadAll(ExeDir() + L"\\Db.Dat");
        // ReadAll gives an empty string for a missing file, and a fatal failure in SetUp makes
        // gtest skip the test body. The mutation test relies on this: it takes a remainder by the
        // size.
        ASSERT_GT(m_valid.size(), 22u);
    }
    void TearDown() override { ::DeleteFileW(m_path.c_str()); }

    // Each call overwrites m_path and uses a new CDictionary, so nothing carries over from the
    // copy before. The object is destroyed on return, before TearDown deletes the file.
    HRESULT Open(const std::string& data)
    {
        WriteAll(m_path, data);
        CDictionary db;
        return db.OpenDb(m_path.c_str());
    }

    std::wstring m_path;
    std::string m_valid;
};

TEST_F(DictionaryOpen, ScrambledArchiveOpens)
{
    CDictionary db;
    EXPECT_EQ(S_OK, db.OpenDb((ExeDir() + L"\\Db.Dat").c_str()));
    EXPECT_TRUE(db.IsOpen());
    db.Clear();
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(DictionaryOpen, MissingPathFileOrKeyFails)
{
    CDictionary db;
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(db.OpenDb(nullptr)));
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(db.OpenDb(L"")));
    HRESULT missing = db.OpenDb((ExeDir() + L"\\NoSuch.Dat").c_str());
    // Either error is accepted for the missing file, so the test does not tie the engine to one of
    // the two codes.
    EXPECT_TRUE(missing == YX_E_NOT_FOUND || missing == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << Hex(missing);
    EXPECT_FALSE(db.IsOpen());

    // The same archive without the scrambling is not taken for the dictionary.
    std::string plain = m_valid;
    // The key repeats every 8 bytes: byte 9 of the file is combined with kXorKey[1]. XOR undoes
    // itself, so the loop that would scramble an archive also restores it.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (char)(plain[i] ^ CDictionary::kXorKey[i % 8]);
    // A zip archive with entries starts with "PK". Checking it first proves that the loop produced
    // a real archive, so the refusal below is about the missing scrambling and not about garbage.
    ASSERT_EQ(0, plain.compare(0, 2, "PK"));
    EXPECT_TRUE(FAILED(Open(plain))) << "an unscrambled archive";
    EXPECT_TRUE(FAILED(Open(std::string()))) << "an empty file";
    // The good bytes go through the same temporary file, which shows that the two refusals above
    // came from the content and not from the path or the writing.
    EXPECT_EQ(S_OK, Open(m_valid));
}

TEST_F(DictionaryOpen, MutatedCopiesFailCleanly)
{
    // The fixed seed gives the same sequence of damage in every run. How far the sequence gets
    // depends on the speed of the machine.
    std::mt19937 rng(1219);
    DWORD start = ::GetTickCount();
    int runs = 0;
    // Goes on until both 2000 ms have passed and 50 copies were tried, so a slow machine still
    // does a useful number. The unsigned difference stays right when the tick counter wraps.
    while (::GetTickCount() - start < 2000 || runs < 50)
    {
        std::string data = m_valid;
        int edits = 1 + rng() % 8;
        for (int e = 0; e < edits; ++e)
        {
            // The position is below the size, so the resize in case 1 always shortens the data,
            // down to nothing for position 0. An insertion goes before an existing byte, not after
            // the last one.
            size_t pos = rng() % data.size();
            switch (rng() % 3)
            {
            case 0: data[pos] = (char)(rng() & 0xFF); break;
            case 1: data.resize(pos); break;
            default: data.insert(pos, 1, (char)(rng() & 0xFF)); break;
            }
            // The next edit would take a remainder by zero. The empty copy is still passed to
            // Open.
            if (data.empty())
                break;
        }
        // A damaged copy opens or fails; it never crashes or hangs.
        HRESULT hr = Open(data);
        // S_OK is the one success code allowed: S_FALSE, for example, would fail here.
        ASSERT_TRUE(hr == S_OK || FAILED(hr)) << Hex(hr);
        ++runs;
    }
}

}  // namespace

namespace {

std::wstring Fixture(const wchar_t* name) { return ExeDir() + L"\\" + name; }

// With a length of -1 the result counts the terminating zero, which is cut off: "привет" gives n =
// 7 and a string of 6. Text that does not fit in 64 units gives n = 0 and an empty string.
std::wstring U(const char* utf8)
{
    wchar_t buf[64];
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, buf, ARRAYSIZE(buf));
    return std::wstring(buf, n > 0 ? n - 1 : 0);
}

// The length passed to IsExist counts wchar_t units, while GetLongest and the lists below count
// UTF-8 bytes.
bool Exists(const CDictionary& db, HKL layout, const std::wstring& word, char kind, bool whole)
{
    return db.IsExist(layout, word.c_str(), static_cast<uint32_t>(word.size()), kind, whole);
}

TEST(DictionaryLists, TwoLayoutsLoadTheirPairsAndLookUpWholeAndPartialWords)
{
    FakeKeyboard kb(L"04090409,04190419");
    ASSERT_EQ(S_OK, kb.hr);
    CDictionary db;
    ASSERT_EQ(S_OK, db.OpenDb(Fixture(L"DbPartial.Dat").c_str()));
    ASSERT_EQ(2u, db.GetLangCount());
    // A language's targets are the other loaded layouts, so two layouts leave one target each.
    EXPECT_EQ(1u, db.GetLang(0)->targetCount);
    EXPECT_EQ(0x04190419u, db.GetLang(0)->targets[0].layout);
    EXPECT_EQ(std::string("ru"), YxStrOrEmptyA(db.GetLang(1)->code.GetStr()));
    // "привет" has 6 letters of 2 bytes each in UTF-8, which makes 12 and beats the 5 bytes of
    // "hello".
    EXPECT_EQ(12u, db.GetLongest()) << "the bytes of the longest word";

    // The partial rows show that a partial lookup does not accept just any beginning of a known
    // word: "приве" is found but "прив" is not, and "hell" is not although "hello" is a whole
    // word. The last row asks for a layout that the fake keyboard does not list.
    struct Case
    {
        HKL layout;
        const char* word;
        char kind;
        bool whole;
        bool found;
    } cases[] = {
        {kRuRu, "привет", 'i', true, true},   {kRuRu, "привет", 'u', true, false}, {kRuRu, "приве", 'i', true, false},
        {kRuRu, "приве", 'i', false, true},   {kRuRu, "прив", 'i', false, false},  {kEnUs, "hello", 'i', true, true},
        {kEnUs, "привет", 'i', true, false},  {kEnUs, "hell", 'i', false, false},  {kRuRu, "hello", 'i', true, false},
        {kUsIntl, "hello", 'i', true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.found, Exists(db, c.layout, U(c.word), c.kind, c.whole)) << c.word << " " << c.kind << c.whole;

    // After Clear a lookup must answer false, with no language left to search.
    db.Clear();
    EXPECT_EQ(0u, db.GetLangCount());
    EXPECT_FALSE(Exists(db, kEnUs, L"hello", 'i', true));
}

TEST(DictionaryLists, ThreeLayoutsGiveTwoTargetsEach_MissingElementsAreEmpty)
{
    FakeKeyboard kb(L"04090409,04190419,F0010409");
    ASSERT_EQ(S_OK, kb.hr);
    CDictionary db;
    ASSERT_EQ(S_OK, db.OpenDb(Fixture(L"Db.Dat").c_str()));
    ASSERT_EQ(3u, db.GetLangCount());
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ(2u, db.GetLang(i)->targetCount);
        // A layout must not appear among its own targets.
        for (uint32_t t = 0; t < 2; ++t)
            EXPECT_NE(db.GetLang(i)->layout, db.GetLang(i)->targets[t].layout);
    }
    // US-International is English too: its pair with en-US is an element that does not exist.
    EXPECT_EQ(0u, db.GetLang(0)->targets[1].lists[0][0].GetCount());
    EXPECT_TRUE(Exists(db, kUsIntl, L"hello", 'i', true)) << "en-ru.w.i serves every English layout";
    // This pair does have an element, with one entry, so the zero count above means an absent
    // element and not a load that filled nothing.
    EXPECT_EQ(1u, db.GetLang(1)->targets[0].lists[0][0].GetCount());
}

TEST(DictionaryLists, LookupsThatCannotRunAnswerFalseAndSaySo)
{
    FakeKeyboard kb(L"04090409,04190419");
    ASSERT_EQ(S_OK, kb.hr);
    CDictionary db;
    ASSERT_EQ(S_OK, db.OpenDb(Fixture(L"Db.Dat").c_str()));
    RecordingSink sink;
    // The sink is declared before its scope, so it outlives the scope, and it is in place before
    // the first lookup whose message is checked.
    SinkScope scope(sink);
    EXPECT_FALSE(db.IsExist(kEnUs, L"", 0, 'i', true));
    EXPECT_TRUE(sink.Has(L"IsExist(KL = 04090409,en): Empty chars"));
    // These 15 letters are over the limit, which must be reported as such and not as a plain miss.
    EXPECT_FALSE(Exists(db, kEnUs, L"helloworldhello", 'i', true));
    EXPECT_TRUE(sink.Has(L"IsExist(KL = 04090409,en): Too large chars"));
    // A layout installed after the start.
    EXPECT_FALSE(Exists(db, kUsIntl, L"hello", 'i', true));
    EXPECT_TRUE(sink.Has(L"IsExist(KL = F0010409,en): Lang not found"));
    EXPECT_TRUE(Exists(db, kEnUs, L"hello", 'i', true));
    EXPECT_TRUE(sink.Has(L"IsExist(KL = 04090409,en): Whole word found"));
    for (const RecordingSink::Line& l : sink.Lines())
    {
        if (l.text.find(L"IsExist(hello)") != std::wstring::npos)
        {
            EXPECT_NE(0u, l.level & YX_LOG_SENSITIVE) << "the looked-up word is a sensitive line";
        }
    }
}

TEST(DictionaryLists, DamagedListsFailTheLoadWithTheirError)
{
    FakeKeyboard kb(L"04090409,04190419");
    ASSERT_EQ(S_OK, kb.hr);
    const wchar_t* files[] = {L"DbBadCount.Dat", L"DbBadLength.Dat", L"DbHuge.Dat"};
    for (const wchar_t* f : files)
    {
        // A new object for each file, so the closed state and the zero count below come from this
        // failed load alone.
        CDictionary db;
        EXPECT_EQ(Hex(YX_E_FILE_CORRUPT), Hex(db.OpenDb(Fixture(f).c_str())));
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(0u, db.GetLangCount());
    }
}

// Builds a list element: a 4-byte word count, then one length byte and the bytes of each word.
// {"a", "bb"} becomes 02 00 00 00, 01 'a', 02 'b' 'b', 9 bytes in all. A single length byte limits
// a word to 255 bytes.
std::string Element(const std::vector<std::string>& words)
{
    std::string e(4, '\0');
    uint32_t n = static_cast<uint32_t>(words.size());
    memcpy(&e[0], &n, 4);
    for (const std::string& w : words)
        e += static_cast<char>(w.size()) + w;
    return e;
}

// Parse takes a buffer from VirtualAlloc that it keeps or releases.
HRESULT ParseCopy(CDictionary::KeyWordsMap& list, const std::string& e)
{
    BYTE* buf = static_cast<BYTE*>(::VirtualAlloc(nullptr, e.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!buf)
        return E_OUTOFMEMORY;
    memcpy(buf, e.data(), e.size());
    HRESULT hr = list.Parse(buf, static_cast<uint32_t>(e.size()));
    // A failed Parse leaves the buffer with the caller, who must release it. After a success it
    // belongs to the list, and releasing it here would pull the words from under Find.
    if (FAILED(hr))
        ::VirtualFree(buf, 0, MEM_RELEASE);
    return hr;
}

bool Find(const CDictionary::KeyWordsMap& list, const std::string& w)
{
    return list.Find(reinterpret_cast<const BYTE*>(w.data()), static_cast<uint32_t>(w.size()));
}

TEST(DictionaryLists, ElementsInOrderOrNotAreFoundByLengthAndBytes)
{
    // The words are given in the order they take in the element, sorted or not. Repeated words are
    // not merged: {"a", "a", "bb", "bb", "bb"} counts 5 with a longest of 2. The empty word is
    // found just where it was listed, and "\xD0" alone must not match the two-byte words that
    // begin with it.
    struct Case
    {
        const char* label;
        std::vector<std::string> words;
        std::vector<std::string> absent;
        uint32_t longest;
    } cases[] = {
        {"in order", {"a", "b", "ab", "zz", "abc"}, {"c", "aa", "abd", "abcd", ""}, 3},
        {"out of order", {"zz", "b", "abc", "a", "ab"}, {"c", "aa", "abd", "abcd", ""}, 3},
        {"longer words first", {"abcd", "abc", "ab", "a"}, {"b", "abce", "abcde"}, 4},
        {"one length", {"ccc", "aaa", "bbb"}, {"aa", "aab", "ddd"}, 3},
        {"repeated words", {"a", "a", "bb", "bb", "bb"}, {"b", "aa"}, 2},
        {"an empty word", {"", "x"}, {"y", "xx"}, 1},
        {"bytes above 0x7F", {"\xD0\xBF", "\xD0\xB0", "z"}, {"\xD0\xB1", "\xD0"}, 2},
        {"nothing", {}, {"", "a"}, 0},
    };
    for (const Case& c : cases)
    {
        CDictionary::KeyWordsMap list;
        ASSERT_EQ(S_OK, ParseCopy(list, Element(c.words))) << c.label;
        EXPECT_EQ(c.words.size(), list.GetCount()) << c.label;
        EXPECT_EQ(c.longest, list.GetLongest()) << c.label;
        for (const std::string& w : c.words)
            EXPECT_TRUE(Find(list, w)) << c.label << ": " << w;
        for (const std::string& w : c.absent)
            EXPECT_FALSE(Find(list, w)) << c.label << ": " << w;
    }
}

TEST(DictionaryLists, RandomListsInEveryOrderFindTheirWordsOnly)
{
    std::mt19937 rng(3105);
    // Three letters give just 3 words of length 1 and 9 of length 2, so the lists contain repeats
    // and the random probes hit as well as miss.
    auto word = [&](uint32_t length) {
        std::string w(length, '\0');
        for (char& ch : w)
            ch = static_cast<char>('a' + rng() % 3);
        return w;
    };
    for (int round = 0; round < 20; ++round)
    {
        std::vector<std::string> words;
        // About half the words have 1 to 6 letters and the rest 0 to 255, which covers the empty
        // word and the largest length that fits the length byte.
        for (int i = 0, n = 1 + rng() % 400; i < n; ++i)
            words.push_back(word(rng() % 2 ? 1 + rng() % 6 : rng() % 256));
        std::set<std::string> in(words.begin(), words.end());
        std::vector<std::string> sorted(in.begin(), in.end());
        // The set is already in byte order, and a stable sort by length keeps that order within
        // each length: "a", "ab", "b" becomes "a", "b", "ab".
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        const std::vector<std::string>* orders[] = {&words, &sorted};
        for (const std::vector<std::string>* order : orders)
        {
            CDictionary::KeyWordsMap list;
            ASSERT_EQ(S_OK, ParseCopy(list, Element(*order))) << round;
            for (const std::string& w : in)
                EXPECT_TRUE(Find(list, w)) << round << ": a word of " << w.size() << " bytes";
            for (int probe = 0; probe < 200; ++probe)
            {
                std::string w = word(rng() % 2 ? 1 + rng() % 6 : rng() % 256);
                // The set serves as the reference answer, so a wrong hit fails as surely as a
                // wrong miss.
                EXPECT_EQ(in.count(w) != 0, Find(list, w)) << round << ": a probe of " << w.size() << " bytes";
            }
        }
    }
}

TEST(DictionaryLists, MutatedElementsParseOrFailCleanly)
{
    std::string valid = Element({"a", "bb", "ccc", "dddd", "hello", "world"});
    std::mt19937 rng(2105);
    DWORD start = ::GetTickCount();
    int runs = 0;
    while (::GetTickCount() - start < 1500 || runs < 200)
    {
        std::string data = valid;
        int edits = 1 + rng() % 4;
        // The check for empty data stops the edits before a remainder by zero. An element cut to
        // nothing is still parsed.
        for (int e = 0; e < edits && !data.empty(); ++e)
        {
            size_t pos = rng() % data.size();
            switch (rng() % 3)
            {
            case 0: data[pos] = static_cast<char>(rng() & 0xFF); break;
            case 1: data.resize(pos); break;
            default: data.insert(pos, 1, static_cast<char>(rng() & 0xFF)); break;
            }
        }
        // Parse takes a buffer it may release pages of: a page-aligned copy.
        BYTE* buf =
            static_cast<BYTE*>(::VirtualAlloc(nullptr, data.size() + 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        // The extra byte in the size is for empty data, since VirtualAlloc refuses a size of zero.
        ASSERT_NE(nullptr, buf);
        memcpy(buf, data.data(), data.size());
        CDictionary::KeyWordsMap list;
        HRESULT hr = list.Parse(buf, static_cast<uint32_t>(data.size()));
        ASSERT_TRUE(hr == S_OK || hr == YX_E_FILE_CORRUPT) << Hex(hr);
        if (FAILED(hr))
        {
            EXPECT_EQ(0, memcmp(buf, data.data(), data.size())) << "a refused element is left as it came";
            ::VirtualFree(buf, 0, MEM_RELEASE);
        }
        else
        {
            // Every word takes at least its length byte, so a count above the size of the data
            // could not be real.
            EXPECT_LE(list.GetCount(), data.size());
            // The damaged list may or may not hold the word, so the answer is ignored. What
            // matters is that a search over accepted data comes back.
            list.Find(reinterpret_cast<const BYTE*>("hello"), 5);
        }
        ++runs;
    }
}

}  // namespace
