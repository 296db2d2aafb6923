// Accuracy of the automatic conversion on running text: prose is typed key by
// key through the engine's own layout decision (DecideLayoutOfWord over the
// shipped Db.Dat) under the fake en-US and ru-RU keyboards, with the word
// rules of the hook thread: a hard separator ends a word, a completed
// ambiguous word is joined to the next one, a conversion takes every stroke of
// the current word, keys that no layout key types start a new word.
//
// Each language is typed twice: in its own layout (every conversion is a false
// one) and with the other layout current (a word whose letters were all
// converted back to its own layout is a catch). The probe of the field always
// says yes and no word is excluded. The rest of a word converted while typed
// comes in the layout switched to; from the next word on the current layout is
// the scenario's again, so that every word is a trial of its own.
//
// Words are the text's whitespace-separated tokens holding letters that the
// language's layout types; their classes: initials and dotted abbreviations
// ("А.С.", "e.g.", "И.Шевелев"), words after opening punctuation ("(the",
// "\"Я"), plain words.
//   accuracy_bench [work-folder] [--db Db.Dat] [--en FILE]... [--ru FILE]... [--show N]
// Without text files the prose of the installed fortune packages is typed.
// --show prints up to N false conversions and misses per language (the text
// is packaged prose, never a user's).
#include "KeyText.h"
#include "LayoutDecision.h"
#include "Switcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const HKL kEn = reinterpret_cast<HKL>(static_cast<UINT_PTR>(0x04090409u));
const HKL kRu = reinterpret_cast<HKL>(static_cast<UINT_PTR>(0x04190419u));

enum WordClass
{
    kPlain,
    kAfterPunct,
    kInitials,
    kClasses
};
const char* const kClassNames[kClasses] = {"plain", "after punctuation", "initials"};

// A path as given on the command line (a Unix path under Wine) as this program opens it.
std::wstring HostPath(const char* p)
{
    std::string s = p;
    if (!s.empty() && s[0] == '/')
        s = "Z:" + s;
    std::wstring w(s.begin(), s.end());
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

bool ReadUtf8(const std::wstring& path, std::wstring& text)
{
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return false;
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);
    if (bytes.size() >= 3 && !memcmp(bytes.data(), "\xEF\xBB\xBF", 3))
        bytes.erase(0, 3);
    if (bytes.empty())
    {
        text.clear();
        return true;
    }
    int len = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (len <= 0)
        return false;
    text.resize(len);
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], len);
    return true;
}

bool IsAlpha(wchar_t ch) { return ::IsCharAlphaW(ch) != FALSE; }
bool IsSpace(wchar_t ch) { return ch == L' ' || ch == L'\n' || ch == L'\t' || ch == L'\r' || ch == 0xA0; }

// One key the user presses: a typing stroke, or one that starts a new word
// (a non-typing key, or a character no key of the layout types).
struct Event
{
    KEY_DATA stroke;
    bool typing;
    bool letter;  // a letter of a counted word
    int word;     // -1 outside words
};

struct Word
{
    size_t begin, end;  // characters of the text
    WordClass cls;
    int letters;    // letter strokes
    int converted;  // of them converted
    HKL target;
};

WordClass ClassOf(const std::wstring& token)
{
    size_t i = 0;
    while (i < token.size() && !IsAlpha(token[i]))
        ++i;
    std::wstring core = token.substr(i);
    // One letter and a full stop, or letter groups of up to three joined by full stops.
    if (core.size() >= 2 && core[1] == L'.')
        return kInitials;
    size_t a = 0;
    while (a < core.size() && IsAlpha(core[a]))
        ++a;
    if (a >= 1 && a <= 3 && a + 1 < core.size() && core[a] == L'.' && IsAlpha(core[a + 1]))
    {
        size_t b = a + 1;
        while (b < core.size() && IsAlpha(core[b]))
            ++b;
        if (b - a - 1 <= 3 && b < core.size() && core[b] == L'.')
            return kInitials;
    }
    return i ? kAfterPunct : kPlain;
}

// The keys that type the text under the layout, and its words.
void Prepare(const std::wstring& text, HKL layout, std::vector<Event>& events, std::vector<Word>& words)
{
    size_t i = 0;
    while (i < text.size())
    {
        wchar_t ch = text[i];
        if (IsSpace(ch))
        {
            if (ch == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            {
                ++i;
                continue;
            }
            Event e = {{0, VK_SPACE}, true, false, -1};
            if (ch == L'\n' || ch == L'\r')
                e.stroke.vk = VK_RETURN;
            else if (ch == L'\t')
                e = {{0, VK_TAB}, false, false, -1};
            events.push_back(e);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !IsSpace(text[end]))
            ++end;
        Word w = {i, end, ClassOf(text.substr(i, end - i)), 0, 0, nullptr};
        bool counted = false, typeable = true;
        for (size_t k = i; k < end; ++k)
            if (IsAlpha(text[k]))
            {
                counted = true;
                if (Sys::Keyboard().vkKeyScanEx(text[k], layout) == -1)
                    typeable = false;
            }
        int index = counted && typeable ? static_cast<int>(words.size()) : -1;
        if (index >= 0)
            words.push_back(w);
        for (size_t k = i; k < end; ++k)
        {
            SHORT r = Sys::Keyboard().vkKeyScanEx(text[k], layout);
            Event e = {{0, 0}, false, false, index};
            if (r != -1)
            {
                e.stroke = {static_cast<BYTE>((r >> 8) & 1 ? YX_KEYMOD_SHIFT : 0), static_cast<BYTE>(r & 0xFF)};
                e.typing = true;
                e.letter = index >= 0 && IsAlpha(text[k]);
            }
            if (e.letter)
                ++words[index].letters;
            events.push_back(e);
        }
        i = end;
    }
}

// The hook thread's word rules over the keys, with the current layout fixed.
void Type(const CDictionary& db, HKL current, const std::vector<Event>& events, std::vector<Word>& words)
{
    std::vector<KEY_DATA> strokes;
    std::vector<size_t> origin;  // the event of each stroke
    size_t start = 0;
    bool lastSep = false, checkable = true;
    int preserve = 0;
    // After a conversion the rest of the word comes in the layout it switched to.
    HKL switched = nullptr;
    std::vector<bool> done(events.size(), false);
    auto mark = [&](size_t k, HKL target) {
        const Event& c = events[k];
        if (c.word >= 0 && c.letter && !done[k])
        {
            done[k] = true;
            ++words[c.word].converted;
            words[c.word].target = target;
        }
    };
    auto beginNewWord = [&]() {
        strokes.clear();
        origin.clear();
        start = 0;
        lastSep = false;
        checkable = true;
        switched = nullptr;
    };
    for (size_t n = 0; n < events.size(); ++n)
    {
        const Event& e = events[n];
        if (!e.typing)
        {
            beginNewWord();
            continue;
        }
        wchar_t chars[10];
        UINT count = 0;
        GetCharsFromKey(e.stroke, current, chars, &count);
        bool isSep = count && IsSeparator(chars[count - 1], true);
        if (lastSep && !isSep)
        {
            if (preserve)
            {
                preserve = 0;
                start = strokes.size();
            }
            else
                beginNewWord();
        }
        strokes.push_back(e.stroke);
        origin.push_back(n);
        if (switched)
            mark(n, switched);
        bool converted = false;
        if (checkable)
        {
            BYTE completed = 0;
            HKL result = DecideLayoutOfWord(db, nullptr, nullptr, current, strokes.data() + start,
                                            static_cast<UINT>(strokes.size() - start), &completed);
            if (result && result != YX_LAYOUT_AMBIGUOUS)
            {
                lastSep = completed != 0;
                preserve = 0;
                checkable = false;
                converted = true;
                switched = result;
                for (size_t k : origin)
                    mark(k, result);
            }
            else if (completed && result == YX_LAYOUT_AMBIGUOUS)
                preserve = 1;
        }
        else
            preserve = 0;
        if (!converted)
            lastSep = isSep;
    }
}

struct Tally
{
    int words[kClasses] = {};
    int hits[kClasses] = {};
    int Words() const { return words[0] + words[1] + words[2]; }
    int Hits() const { return hits[0] + hits[1] + hits[2]; }
};

double Percent(int part, int whole) { return whole ? 100.0 * part / whole : 0.0; }

void PrintTally(const char* what, const Tally& t)
{
    printf("  %-34s %8.3f %%  (%d of %d)\n", what, Percent(t.Hits(), t.Words()), t.Hits(), t.Words());
    for (int c = 0; c < kClasses; ++c)
        printf("    %-32s %8.3f %%  (%d of %d)\n", kClassNames[c], Percent(t.hits[c], t.words[c]), t.hits[c],
               t.words[c]);
}

void Show(const char* what, const std::wstring& text, const Word& w)
{
    std::wstring token = text.substr(w.begin, w.end - w.begin);
    char utf8[512];
    int n = ::WideCharToMultiByte(CP_UTF8, 0, token.c_str(), static_cast<int>(token.size()), utf8, sizeof utf8 - 1,
                                  nullptr, nullptr);
    utf8[n > 0 ? n : 0] = 0;
    printf("    %s: %s\n", what, utf8);
}

struct Result
{
    double falseRate, catchRate;
};

Result Measure(const CDictionary& db, const char* code, HKL own, HKL other, const std::wstring& text, int show)
{
    std::vector<Event> events;
    std::vector<Word> words;
    Prepare(text, own, events, words);

    printf("%s: %zu words, %zu keys\n", code, words.size(), events.size());
    std::vector<Word> typed = words;
    Type(db, own, events, typed);
    Tally falses;
    int shown = 0;
    for (const Word& w : typed)
    {
        ++falses.words[w.cls];
        if (w.converted)
        {
            ++falses.hits[w.cls];
            if (shown++ < show)
                Show("false", text, w);
        }
    }
    PrintTally("false conversions, own layout", falses);

    typed = words;
    Type(db, other, events, typed);
    Tally catches;
    shown = 0;
    for (const Word& w : typed)
    {
        ++catches.words[w.cls];
        if (w.letters && w.converted == w.letters && w.target == own)
            ++catches.hits[w.cls];
        else if (shown++ < show)
            Show("missed", text, w);
    }
    PrintTally("catches, other layout current", catches);
    return {Percent(falses.Hits(), falses.Words()), Percent(catches.Hits(), catches.Words())};
}

const char* const kDefaultEn[] = {YX_ACCURACY_EN};
const char* const kDefaultRu[] = {YX_ACCURACY_RU};

bool Append(std::wstring& all, const char* path)
{
    std::wstring text;
    if (!ReadUtf8(HostPath(path), text))
    {
        fprintf(stderr, "accuracy_bench: cannot read %s as UTF-8\n", path);
        return false;
    }
    all += text;
    if (!all.empty() && all.back() != L'\n')
        all += L'\n';
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* dbPath = YX_ACCURACY_DB;
    std::vector<const char*> en, ru;
    int show = 0;
    for (int i = 1; i < argc; ++i)
    {
        bool more = i + 1 < argc;
        if (!strcmp(argv[i], "--db") && more)
            dbPath = argv[++i];
        else if (!strcmp(argv[i], "--en") && more)
            en.push_back(argv[++i]);
        else if (!strcmp(argv[i], "--ru") && more)
            ru.push_back(argv[++i]);
        else if (!strcmp(argv[i], "--show") && more)
            show = atoi(argv[++i]);
        else if (argv[i][0] == '-')
        {
            fprintf(stderr, "usage: accuracy_bench [work-folder] [--db Db.Dat] [--en FILE]... [--ru FILE]... "
                            "[--show N]\n");
            return 2;
        }
        // Anything else is the work folder tools/bench passes; nothing is written there.
    }
    if (en.empty() && ru.empty())
    {
        en.assign(std::begin(kDefaultEn), std::end(kDefaultEn));
        ru.assign(std::begin(kDefaultRu), std::end(kDefaultRu));
    }
    std::wstring enText, ruText;
    for (const char* p : en)
        if (!Append(enText, p))
            return 1;
    for (const char* p : ru)
        if (!Append(ruText, p))
            return 1;

    if (FAILED(Sys::SelectFakeKeyboard(L"04090409,04190419")))
    {
        fprintf(stderr, "accuracy_bench: the fake keyboard did not start\n");
        return 1;
    }
    CDictionary db;
    HRESULT hr = db.OpenDb(HostPath(dbPath).c_str());
    if (FAILED(hr))
    {
        fprintf(stderr, "accuracy_bench: OpenDb of %s failed with 0x%08lX\n", dbPath, static_cast<unsigned long>(hr));
        return 1;
    }

    std::string summary = "accuracy:";
    bool met = true;
    struct Lang
    {
        const char* code;
        HKL own, other;
        const std::wstring* text;
    } langs[] = {{"en", kEn, kRu, &enText}, {"ru", kRu, kEn, &ruText}};
    for (const Lang& l : langs)
    {
        if (l.text->empty())
            continue;
        Result r = Measure(db, l.code, l.own, l.other, *l.text, show);
        char part[128];
        snprintf(part, sizeof part, " %s false %.3f %% catch %.2f %%;", l.code, r.falseRate, r.catchRate);
        summary += part;
        met = met && r.falseRate <= 0.1 && r.catchRate >= 95.0;
    }
    printf("%s goal false <= 0.1 %% and catch >= 95 %%: %s\n", summary.c_str(), met ? "met" : "not met");
    return 0;
}
