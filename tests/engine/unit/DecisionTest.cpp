// The layout decision: the word trimming, the case class, a table of words
// over the test dictionaries and the fake layouts, and the decisions over the
// shipped dictionary against the dictionary builder's model of the engine.
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace yxet;

namespace {

std::wstring U(const char* utf8)
{
    wchar_t buf[64];
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, buf, ARRAYSIZE(buf));
    return std::wstring(buf, n > 0 ? n - 1 : 0);
}

// The strokes that type the text under the layout.
std::vector<KEY_DATA> Strokes(const std::wstring& text, HKL layout)
{
    std::vector<KEY_DATA> out;
    for (wchar_t ch : text)
    {
        SHORT r = Sys::Keyboard().vkKeyScanEx(ch, layout);
        EXPECT_NE(-1, r);
        out.push_back({static_cast<BYTE>((r >> 8) & 1 ? YX_KEYMOD_SHIFT : 0), static_cast<BYTE>(r & 0xFF)});
    }
    return out;
}

TEST(DecisionTrim, TailSeparatorsAndTheTextBeforeTheLastHardSeparatorGo)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* piece;
        bool completed;
    } cases[] = {
        {L"", L"", false},           {L"abc", L"abc", false}, {L"abc.", L"abc", true}, {L"abc. ", L"abc", true},
        {L"a-b", L"b", false},       {L"a-b ", L"b", true},   {L"...", L"", true},     {L"x.y", L"x.y", false},
        {L"\"abc", L"\"abc", false}, {L"a b", L"b", false},
    };
    for (const Case& c : cases)
    {
        const wchar_t* piece = c.text;
        UINT length = static_cast<UINT>(wcslen(c.text));
        EXPECT_EQ(c.completed, TrimWordTail(piece, length)) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(std::wstring(c.piece), std::wstring(piece, length));
    }
}

TEST(DecisionTrim, CharactersBeforeTheFirstLetterGo)
{
    struct Case
    {
        const char* text;
        const char* piece;
    } cases[] = {
        {"\"abc", "abc"}, {"(abc", "abc"}, {"[abc]", "abc]"}, {"'tis", "tis"}, {"\"Я", "Я"},   {"«ёж", "ёж"},
        {"2nd", "nd"},    {"№5а", "а"},    {"...", ""},       {"abc", "abc"},  {"a.b", "a.b"}, {"", ""},
    };
    for (const Case& c : cases)
    {
        std::wstring w = U(c.text);
        const wchar_t* piece = w.c_str();
        UINT length = static_cast<UINT>(w.size());
        TrimWordHead(piece, length);
        EXPECT_EQ(U(c.piece), std::wstring(piece, length)) << c.piece;
    }
}

TEST(DecisionCase, CapitalsNeedTwoCharactersAndAnUpperFirst)
{
    struct Case
    {
        const char* text;
        int result;
    } cases[] = {
        {"ABC", 1}, {"Abc", 0}, {"A", 0}, {"AB1", 1}, {"1AB", 0}, {"ПРИВЕТ", 1}, {"ПРИВЕт", 0}, {"abc", 0}, {"", 0},
    };
    for (const Case& c : cases)
    {
        std::wstring w = U(c.text);
        EXPECT_EQ(c.result, IsAllUpperCase(w.c_str(), static_cast<UINT>(w.size()))) << c.text;
    }
}

TEST(DecisionTable, WordsOverTheTestDictionaries)
{
    struct Case
    {
        const wchar_t* layouts;  // installed, the first current
        const wchar_t* db;
        const char* text;  // typed under the current layout
        HKL result;
        BYTE completed;
    } cases[] = {
        // Typed in the wrong layout and completed: the other layout knows it.
        {L"04090409,04190419", L"Db.Dat", "ghbdtn ", kRuRu, 1},
        {L"04190419,04090409", L"Db.Dat", "руддщ ", kEnUs, 1},
        // A trailing "." completes the word.
        {L"04190419,04090409", L"Db.Dat", "руддщю", kEnUs, 1},
        {L"04090409,04190419", L"Db.Dat", "hello.", nullptr, 1},
        // Still being typed: nothing whole, no partial list.
        {L"04090409,04190419", L"Db.Dat", "ghbdtn", nullptr, 0},
        // The partial list: the word without its last character decides; a
        // partial match alone never does.
        {L"04090409,04190419", L"DbPartial.Dat", "ghbdtn", kRuRu, 0},
        {L"04090409,04190419", L"DbPartial.Dat", "ghbdt", nullptr, 0},
        // Only the current layout knows the word.
        {L"04090409,04190419", L"Db.Dat", "hello ", nullptr, 1},
        // One layout never switches.
        {L"04090409", L"Db.Dat", "ghbdtn ", nullptr, 0},
        {L"04090409", L"Db.Dat", "hello ", nullptr, 0},
        // "x-ghbdtn": the piece after the hard separator is looked up.
        {L"04090409,04190419", L"Db.Dat", "x-ghbdtn ", kRuRu, 1},
        // Capitals: all capitals try "i" then "u", a capital first only "i".
        {L"04190419,04090409", L"DbPartial.Dat", "ГЫФ ", kEnUs, 1},
        {L"04190419,04090409", L"DbPartial.Dat", "Гыф ", nullptr, 0},
        {L"04090409,04190419", L"Db.Dat", "GHBDTN ", kRuRu, 1},
        {L"04090409,04190419", L"Db.Dat", "Ghbdtn ", kRuRu, 1},
        // Both layouts know the completed word: ambiguous, with the flag.
        {L"04090409,04190419", L"DbBoth.Dat", "hello ", YX_LAYOUT_AMBIGUOUS, 1},
        {L"04190419,04090409", L"DbBoth.Dat", "руддщ ", YX_LAYOUT_AMBIGUOUS, 1},
        // An opening quote, digit or sign before the word is no letter of the
        // layout: each layout looks up its word without it. "\"hello" is
        // found in en-US (the ru-RU side sees the letter "Э" on that key).
        {L"04090409,04190419", L"Db.Dat", "\"hello ", nullptr, 1},
        {L"04090409,04190419", L"Db.Dat", "'hello ", nullptr, 1},
        // ru-RU's quote is en-US's "@", a hard separator: both sides know
        // their word, so the quoted word is ambiguous instead of converted.
        {L"04190419,04090409", L"DbBoth.Dat", "\"руддщ ", YX_LAYOUT_AMBIGUOUS, 1},
        {L"04190419,04090409", L"Db.Dat", "\"руддщ ", kEnUs, 1},
        // The same keys with en-US current: ru-RU sees "\"привет", "№привет", "2привет".
        {L"04090409,04190419", L"Db.Dat", "@ghbdtn ", kRuRu, 1},
        {L"04090409,04190419", L"Db.Dat", "#ghbdtn ", kRuRu, 1},
        {L"04090409,04190419", L"Db.Dat", "2ghbdtn ", kRuRu, 1},
        {L"04090409,04190419", L"Db.Dat", "(ghbdtn) ", kRuRu, 1},
    };
    int row = 0;
    for (const Case& c : cases)
    {
        ++row;
        FakeKeyboard kb(c.layouts);
        ASSERT_EQ(S_OK, kb.hr);
        CDictionary db;
        ASSERT_EQ(S_OK, db.OpenDb((ExeDir() + L"\\" + c.db).c_str())) << row;
        HKL current = Sys::Keyboard().getLayout(0);
        std::vector<KEY_DATA> strokes = Strokes(U(c.text), current);
        BYTE completed = 0xCC;
        HKL got = DecideLayoutOfWord(db, nullptr, nullptr, current, strokes.data(), static_cast<UINT>(strokes.size()),
                                     &completed);
        EXPECT_EQ(c.result, got) << "row " << row;
        EXPECT_EQ(c.completed, completed) << "row " << row;
    }
}

// Not the typed text's form: reaches only the callback's own data.
bool ExcludeAll(void* context, const wchar_t*, UINT, int)
{
    ++*static_cast<int*>(context);
    return true;
}

TEST(DecisionTable, AnExcludedWordMatchesItsLayoutWithoutTheDictionary)
{
    FakeKeyboard kb(L"04090409,04190419");
    ASSERT_EQ(S_OK, kb.hr);
    CDictionary db;
    ASSERT_EQ(S_OK, db.OpenDb((ExeDir() + L"\\Db.Dat").c_str()));
    std::vector<KEY_DATA> strokes = Strokes(L"abc ", kEnUs);
    int calls = 0;
    BYTE completed = 0;
    // Both layouts' texts are excluded words: ambiguous, never a switch.
    EXPECT_EQ(YX_LAYOUT_AMBIGUOUS, DecideLayoutOfWord(db, &ExcludeAll, &calls, kEnUs, strokes.data(),
                                                      static_cast<UINT>(strokes.size()), &completed));
    EXPECT_EQ(2, calls);
    EXPECT_EQ(1, completed);
}

TEST(DecisionTable, NoStrokesOrNoDictionaryKeepTheWord)
{
    FakeKeyboard kb(L"04090409,04190419");
    ASSERT_EQ(S_OK, kb.hr);
    CDictionary db;
    BYTE completed = 1;
    EXPECT_EQ(nullptr, DecideLayoutOfWord(db, nullptr, nullptr, kEnUs, nullptr, 0, &completed));
    EXPECT_EQ(0, completed);
    std::vector<KEY_DATA> strokes = Strokes(L"ghbdtn ", kEnUs);
    EXPECT_EQ(nullptr, DecideLayoutOfWord(db, nullptr, nullptr, kEnUs, strokes.data(),
                                          static_cast<UINT>(strokes.size()), &completed));
}

std::wstring HostPath(const std::string& p)
{
    std::string h = !p.empty() && p[0] == '/' ? "Z:" + p : p;
    std::wstring w(h.begin(), h.end());
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

HKL CodeToLayout(const std::string& code)
{
    if (code == "en")
        return kEnUs;
    if (code == "ru")
        return kRuRu;
    if (code == "-1")
        return YX_LAYOUT_AMBIGUOUS;
    return nullptr;
}

// Every prefix of sampled words, typed under both layouts with the shipped
// dictionary, decides as the builder's model does. Failures name table lines,
// never the words.
TEST(DecisionDifferential, ShippedDictionaryDecidesAsTheBuildersModel)
{
    FakeKeyboard kb(L"04090409,04190419");
    ASSERT_EQ(S_OK, kb.hr);
    CDictionary db;
    ASSERT_EQ(S_OK, db.OpenDb(HostPath(YX_SHIPPED_DB).c_str()));
    std::wstring tablePath = ExeDir() + L"\\DecisionTable.txt";
    std::ifstream in(std::string(tablePath.begin(), tablePath.end()));
    ASSERT_TRUE(in.good());
    std::string line;
    int lineNo = 0;
    int mismatches = 0;
    int switches = 0;
    std::vector<KEY_DATA> strokes;
    while (std::getline(in, line))
    {
        ++lineNo;
        std::istringstream ss(line);
        std::string current, result;
        int flag = 0;
        ss >> current >> result >> flag;
        strokes.clear();
        std::string pair;
        while (ss >> pair)
        {
            unsigned mod = 0, vk = 0;
            ASSERT_EQ(2, sscanf(pair.c_str(), "%x:%x", &mod, &vk)) << "line " << lineNo;
            strokes.push_back({static_cast<BYTE>(mod), static_cast<BYTE>(vk)});
        }
        BYTE completed = 0;
        HKL got = DecideLayoutOfWord(db, nullptr, nullptr, CodeToLayout(current), strokes.data(),
                                     static_cast<UINT>(strokes.size()), &completed);
        HKL want = CodeToLayout(result);
        if (want != nullptr && want != YX_LAYOUT_AMBIGUOUS)
            ++switches;
        if (got != want || completed != flag)
        {
            if (++mismatches <= 5)
                ADD_FAILURE() << "table line " << lineNo;
        }
        std::fill(strokes.begin(), strokes.end(), KEY_DATA{0, 0});
    }
    EXPECT_EQ(0, mismatches);
    EXPECT_GT(lineNo, 1000);
    EXPECT_GT(switches, 100) << "the table exercises conversions";
}

}  // namespace
