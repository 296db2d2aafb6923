// Cost of the typing engine's work inside the keyboard callback and of loading
// its dictionary, under the fake en-US + ru-RU keyboard with the shipped
// Db.Dat:
//  - OpenDb of the file: time of the first and of later opens, and the
//    process's memory before and after;
//  - the keyboard filter on events that run no decision (key-ups, modifiers,
//    keys that end the word, Backspace, the engine's own keys): time per event;
//  - the layout decision per typing key (the strokes replayed under both
//    layouts, the dictionary's lookups, the excluded words' exact search and,
//    where the answer is a switch, their prefix search) for words of 1
//    to 20 strokes, English and Russian words in three cases, each typed under
//    its own layout and under the other one: time by stroke count;
//  - typing keys through the filter, in a field without automatic conversion
//    (the word's own bookkeeping) and with it (the decision as well), against
//    a GetKeyboardState timed after each key (one round trip to the server);
// Prints mean, median, 99th percentile and maximum; asserts nothing.
//   engine_bench <work-folder> [rounds]
#include "ClipScope.h"
#include "Hooker.h"
#include "LayoutDecision.h"
#include "Switcher.h"

#include "YxGenI/Crypt.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const HKL kEnUs = reinterpret_cast<HKL>(static_cast<UINT_PTR>(0x04090409u));
const HKL kRuRu = reinterpret_cast<HKL>(static_cast<UINT_PTR>(0x04190419u));

// Goals the figures are read against (printed beside them, never enforced).
const double kFilterGoalUs = 50;
const double kDecisionGoalUs = 1000;
const double kOpenGoalMs = 300;
const double kMemoryGoalMb = 40;

double g_ticksPerUs = 1;

LONGLONG Now()
{
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double Us(LONGLONG from, LONGLONG to) { return static_cast<double>(to - from) / g_ticksPerUs; }

struct Figures
{
    size_t n = 0;
    double mean = 0, p50 = 0, p99 = 0, max = 0;
    double quietP99 = 0;  // of the quietest of ten blocks in a row, when measured so
};

Figures Summarize(std::vector<double> samples)
{
    Figures f;
    f.n = samples.size();
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    f.mean = sum / samples.size();
    f.p50 = samples[samples.size() / 2];
    f.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    f.max = samples.back();
    return f;
}

void PrintRow(const char* what, const Figures& f)
{
    printf("  %-44s %7u  %8.2f %8.2f %8.2f %9.2f", what, static_cast<unsigned>(f.n), f.mean, f.p50, f.p99, f.max);
    if (f.quietP99)
        printf(" %9.2f", f.quietP99);
    printf("\n");
}

void PrintHeader(const char* title, bool quiet = false)
{
    printf("%s\n  %-44s %7s  %8s %8s %8s %9s%s\n", title, "", "samples", "mean us", "p50 us", "p99 us", "max us",
           quiet ? " quiet p99" : "");
}

std::wstring HostPath(const char* p)
{
    std::string h = p[0] == '/' ? std::string("Z:") + p : std::string(p);
    std::wstring w(h.begin(), h.end());
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

struct Memory
{
    double workingSetMb = 0, privateMb = 0, peakWorkingSetMb = 0, committedMb = 0;
};

// Committed private pages by a walk of the address space: Wine reports no
// private bytes.
double CommittedPrivateMb()
{
    double bytes = 0;
    MEMORY_BASIC_INFORMATION mbi;
    for (const BYTE* p = nullptr; ::VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;)
    {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE)
            bytes += static_cast<double>(mbi.RegionSize);
        const BYTE* next = static_cast<const BYTE*>(mbi.BaseAddress) + mbi.RegionSize;
        if (next <= p)
            break;
        p = next;
    }
    return bytes / 1048576.0;
}

Memory ReadMemory()
{
    PROCESS_MEMORY_COUNTERS_EX pmc = {};
    pmc.cb = sizeof pmc;
    Memory m;
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc))
    {
        m.workingSetMb = pmc.WorkingSetSize / 1048576.0;
        m.privateMb = pmc.PrivateUsage / 1048576.0;
        m.peakWorkingSetMb = pmc.PeakWorkingSetSize / 1048576.0;
    }
    m.committedMb = CommittedPrivateMb();
    return m;
}

void PrintMemory(const char* when, const Memory& m)
{
    printf("  memory %-17s working set %6.1f MB, private bytes %6.1f MB, committed private %6.1f MB (peak working "
           "set %6.1f MB)\n",
           when, m.workingSetMb, m.privateMb, m.committedMb, m.peakWorkingSetMb);
}

// The strokes that type the text under a layout; false when a character has
// no key there.
bool StrokesOf(const std::wstring& text, HKL layout, std::vector<KEY_DATA>& strokes)
{
    strokes.clear();
    for (wchar_t ch : text)
    {
        SHORT scan = Sys::Keyboard().vkKeyScanEx(ch, layout);
        if (scan == -1 || (scan >> 8) & ~1)
            return false;
        KEY_DATA k;
        k.vk = static_cast<BYTE>(scan & 0xFF);
        k.mod = (scan >> 8) & 1 ? YX_KEYMOD_SHIFT : 0;
        strokes.push_back(k);
    }
    return true;
}

std::wstring Capitalized(std::wstring w)
{
    if (!w.empty())
        ::CharUpperBuffW(&w[0], 1);
    return w;
}

std::wstring Upper(std::wstring w)
{
    if (!w.empty())
        ::CharUpperBuffW(&w[0], static_cast<DWORD>(w.size()));
    return w;
}

// Words of every length up to past 20 letters, so that each stroke count up
// to 20 has prefixes of both languages.
const wchar_t* const kEnglish[] = {
    L"a",
    L"to",
    L"the",
    L"word",
    L"hello",
    L"people",
    L"keyboard",
    L"language",
    L"something",
    L"government",
    L"information",
    L"international",
    L"responsibility",
    L"characteristically",
    L"internationalization",
    L"counterrevolutionary",
    L"incomprehensibilities",
};
const wchar_t* const kRussian[] = {
    L"я",
    L"не",
    L"что",
    L"мир",
    L"привет",
    L"человек",
    L"раскладка",
    L"клавиатура",
    L"информация",
    L"правительство",
    L"международный",
    L"ответственность",
    L"достопримечательность",
    L"высокопроизводительный",
    L"переосвидетельствование",
    L"человеконенавистничество",
};

const UINT kMaxStrokes = 20;
const int kExclWords = 200;

void BenchOpen(CDictionary& db, const std::wstring& path, int opens)
{
    printf("OpenDb of the shipped Db.Dat (goal %.0f ms, %.0f MB resident afterwards)\n", kOpenGoalMs, kMemoryGoalMb);
    Memory before = ReadMemory();
    PrintMemory("before:", before);
    LONGLONG t0 = Now();
    HRESULT hr = db.OpenDb(path.c_str());
    double first = Us(t0, Now()) / 1000;
    if (FAILED(hr))
    {
        printf("  OpenDb failed: 0x%08lX\n", static_cast<unsigned long>(hr));
        return;
    }
    Memory after = ReadMemory();
    PrintMemory("after:", after);
    printf("  memory taken by the lists: working set %+6.1f MB, private bytes %+6.1f MB, committed private %+6.1f MB\n",
           after.workingSetMb - before.workingSetMb, after.privateMb - before.privateMb,
           after.committedMb - before.committedMb);
    std::vector<double> again;
    for (int i = 0; i < opens; ++i)
    {
        t0 = Now();
        db.OpenDb(path.c_str());
        again.push_back(Us(t0, Now()) / 1000);
    }
    Figures f = Summarize(again);
    printf("  first open %8.1f ms; %d opens after it: mean %8.1f ms, min %8.1f ms, max %8.1f ms\n", first, opens,
           f.mean, *std::min_element(again.begin(), again.end()), f.max);
    PrintMemory("after reopening:", ReadMemory());
    for (uint32_t i = 0; i < db.GetLangCount(); ++i)
    {
        const CDictionary::Lang* lang = db.GetLang(i);
        for (uint32_t t = 0; t < lang->targetCount; ++t)
        {
            const CDictionary::Lang::To& to = lang->targets[t];
            printf("  lists of %08X for %08X: whole %u/%u, partial %u/%u entries (i/u), longest %u bytes\n",
                   lang->layout, to.layout, to.lists[0][0].GetCount(), to.lists[0][1].GetCount(),
                   to.lists[1][0].GetCount(), to.lists[1][1].GetCount(), lang->longest);
        }
    }
    // Where the open's time goes: each list's element read, inflated and
    // parsed alone.
    static const char* const kSuffixes[4] = {"w.i", "w.u", "m.i", "m.u"};
    for (uint32_t i = 0; i < db.GetLangCount(); ++i)
        for (uint32_t j = 0; j < db.GetLangCount(); ++j)
        {
            if (i == j)
                continue;
            for (const char* suffix : kSuffixes)
            {
                wchar_t name[64];
                _snwprintf(name, ARRAYSIZE(name), L"%S-%S.%S", YxStrOrEmptyA(db.GetLang(i)->code.GetStr()),
                           YxStrOrEmptyA(db.GetLang(j)->code.GetStr()), suffix);
                name[ARRAYSIZE(name) - 1] = 0;
                CDictionary::KeyWordsMap list;
                t0 = Now();
                HRESULT lhr = list.Load(db.GetArchive(), name);
                double ms = Us(t0, Now()) / 1000;
                printf("  load of %-12S %8.1f ms, %7u entries (0x%08lX)\n", name, ms, list.GetCount(),
                       static_cast<unsigned long>(lhr));
            }
        }
    printf("  goal: open %s, memory %s\n", first <= kOpenGoalMs ? "met" : "MISSED",
           after.workingSetMb <= kMemoryGoalMb && after.privateMb <= kMemoryGoalMb ? "met" : "MISSED");
}

// One kind of event through the filter, rounds times after a warm-up; prepare
// (untimed) runs before each event.
template <class Prepare>
Figures FilterEvents(CSwitcher::Hooker& hooker, WPARAM message, DWORD vk, DWORD flags, ULONG_PTR extra, int rounds,
                     Prepare prepare)
{
    KBDLLHOOKSTRUCT e = {};
    e.vkCode = vk;
    e.scanCode = ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    e.flags = flags;
    e.dwExtraInfo = extra;
    std::vector<double> samples;
    samples.reserve(rounds);
    for (int i = 0; i < rounds + rounds / 10; ++i)
    {
        prepare();
        LONGLONG t0 = Now();
        hooker.FilterKey(message, e);
        LONGLONG t1 = Now();
        if (i >= rounds / 10)
            samples.push_back(Us(t0, t1));
    }
    // Other programs on the host come and go: the quietest tenth shows the
    // engine's own cost.
    Figures f = Summarize(samples);
    size_t block = samples.size() / 10;
    for (size_t b = 0; b < 10 && block; ++b)
    {
        Figures part = Summarize(std::vector<double>(samples.begin() + b * block, samples.begin() + (b + 1) * block));
        if (!b || part.p99 < f.quietP99)
            f.quietP99 = part.p99;
    }
    return f;
}

void AddStroke(CSwitcher::Hooker& hooker, KEY_DATA stroke)
{
    wchar_t chars[10];
    UINT count = 0;
    GetCharsFromKey(stroke, kEnUs, chars, &count);
    CSwitcher::Hooker::CurWordCtx word(hooker);
    hooker.AddToCurrentWord(word, hooker.GetCurInput(), stroke, chars, count, false);
}

void ResetWord(CSwitcher::Hooker& hooker)
{
    CSwitcher::Hooker::CurWordCtx word(hooker);
    hooker.BeginNewWord(word, false);
}

void BenchFilter(CSwitcher::Hooker& hooker, int rounds)
{
    printf("\n");
    PrintHeader("Keyboard filter, events that run no decision (goal p99 <= 50 us)", true);
    auto none = [] {};
    // The modifiers as the installed hook follows them.
    hooker.ResyncModifiers();
    std::vector<Figures> all;
    std::vector<const char*> names;
    struct Row
    {
        const char* what;
        WPARAM message;
        DWORD vk;
        DWORD flags;
        ULONG_PTR extra;
    } const rows[] = {
        {"key-up of a letter", WM_KEYUP, 'A', LLKHF_UP, 0},
        {"key-up of Left Shift", WM_KEYUP, VK_LSHIFT, LLKHF_UP, 0},
        {"Left Shift down", WM_KEYDOWN, VK_LSHIFT, 0, 0},
        {"Left Ctrl down", WM_KEYDOWN, VK_LCONTROL, 0, 0},
        {"Right Alt down", WM_SYSKEYDOWN, VK_RMENU, LLKHF_EXTENDED | LLKHF_ALTDOWN, 0},
        {"Left arrow down (ends the word)", WM_KEYDOWN, VK_LEFT, LLKHF_EXTENDED, 0},
        {"F5 down (ends the word)", WM_KEYDOWN, VK_F5, 0, 0},
        {"Escape down (ends the word)", WM_KEYDOWN, VK_ESCAPE, 0, 0},
        {"the engine's own injected letter", WM_KEYDOWN, 'A', LLKHF_INJECTED, YX_INPUT_TAG},
    };
    for (const Row& r : rows)
    {
        Figures f = FilterEvents(hooker, r.message, r.vk, r.flags, r.extra, rounds, none);
        PrintRow(r.what, f);
        all.push_back(f);
        names.push_back(r.what);
    }
    // Ctrl+C: Left Ctrl down through the filter and held in the thread's key
    // state (which confirms it).
    {
        BYTE saved[256], state[256] = {};
        ::GetKeyboardState(saved);
        state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
        ::SetKeyboardState(state);
        KBDLLHOOKSTRUCT ctrl = {};
        ctrl.vkCode = VK_LCONTROL;
        ctrl.scanCode = ::MapVirtualKeyW(VK_LCONTROL, MAPVK_VK_TO_VSC);
        hooker.FilterKey(WM_KEYDOWN, ctrl);
        Figures f = FilterEvents(hooker, WM_KEYDOWN, 'C', 0, 0, rounds, none);
        ctrl.flags = LLKHF_UP;
        hooker.FilterKey(WM_KEYUP, ctrl);
        ::SetKeyboardState(saved);
        PrintRow("Ctrl+C down (ends the word)", f);
        all.push_back(f);
        names.push_back("Ctrl+C down");
    }
    // Backspace over a word of eight strokes: one stroke comes back before each.
    {
        ResetWord(hooker);
        const KEY_DATA letter = {0, 'K'};
        for (int i = 0; i < 8; ++i)
            AddStroke(hooker, letter);
        Figures f = FilterEvents(hooker, WM_KEYDOWN, VK_BACK, 0, 0, rounds, [&] { AddStroke(hooker, letter); });
        ResetWord(hooker);
        PrintRow("Backspace down (word of 8 strokes)", f);
        all.push_back(f);
        names.push_back("Backspace down");
    }
    hooker.ForgetModifiers();
    size_t worst = 0;
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].p99 > all[worst].p99)
            worst = i;
    size_t quietWorst = 0;
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].quietP99 > all[quietWorst].quietP99)
            quietWorst = i;
    printf("  goal: worst p99 %.2f us (%s), %s; in the quietest tenth %.2f us (%s), %s\n", all[worst].p99, names[worst],
           all[worst].p99 <= kFilterGoalUs ? "met" : "MISSED", all[quietWorst].quietP99, names[quietWorst],
           all[quietWorst].quietP99 <= kFilterGoalUs ? "met" : "MISSED");
}

struct Sample
{
    std::vector<KEY_DATA> strokes;
    HKL current;
};

void BenchDecision(CSwitcher::Hooker& hooker, int rounds)
{
    std::vector<Sample> samples;
    unsigned skipped = 0;
    auto add = [&](const wchar_t* const* words, size_t count, HKL own, HKL other) {
        for (size_t i = 0; i < count; ++i)
            for (int variant = 0; variant < 3; ++variant)
            {
                std::wstring w = words[i];
                w = variant == 0 ? w : variant == 1 ? Capitalized(w) : Upper(w);
                // The space completes the word: the last stroke count is the
                // completed word's lookups.
                w += L' ';
                Sample s;
                if (!StrokesOf(w, own, s.strokes))
                {
                    ++skipped;
                    continue;
                }
                s.current = own;
                samples.push_back(s);
                s.current = other;
                samples.push_back(s);
            }
    };
    add(kEnglish, ARRAYSIZE(kEnglish), kEnUs, kRuRu);
    add(kRussian, ARRAYSIZE(kRussian), kRuRu, kEnUs);
    if (skipped)
        printf("  %u words have a character without a key and were left out\n", skipped);

    // A user's excluded words, so that their protected lists are searched as well.
    std::vector<std::string> excl;
    for (int i = 0; i < kExclWords; ++i)
    {
        char w[16];
        snprintf(w, sizeof w, i % 2 ? "qz%03d" : "QZ%03d", i);
        excl.push_back(w);
    }
    std::vector<const char*> exclPtrs;
    for (const std::string& w : excl)
        exclPtrs.push_back(w.c_str());
    CExclWordsInfo lists[2];
    HRESULT hr = CExclWords::Build(hooker.GetCrypt(), exclPtrs.data(), static_cast<uint32_t>(exclPtrs.size()), lists);
    if (SUCCEEDED(hr))
        hooker.ReplaceExclWords(lists);
    else
        printf("  the excluded words were not built (0x%08lX)\n", static_cast<unsigned long>(hr));

    CurInputInfo input;
    YxStrW typed;
    std::vector<std::vector<double>> byLength(kMaxStrokes + 1);
    unsigned switches = 0;
    for (int round = 0; round < rounds + 1; ++round)
        for (const Sample& s : samples)
            for (UINT n = 1; n <= s.strokes.size() && n <= kMaxStrokes; ++n)
            {
                BYTE completed = 0;
                LONGLONG t0 = Now();
                HKL got = hooker.GetNeededLangOfLastWord(input, s.current, s.strokes.data(), n, &completed);
                LONGLONG t1 = Now();
                // A switch is checked against the excluded words by prefix,
                // over the text as typed (which the word holds already).
                if (got)
                {
                    GetTextFromKeys(typed, s.strokes.data(), n, s.current);
                    LONGLONG t2 = Now();
                    hooker.IsExclWord(typed.GetStr(), typed.GetLength());
                    t1 += Now() - t2;
                }
                // The first round warms the caches and counts the switches.
                if (round == 0)
                    switches += got != nullptr && got != YX_LAYOUT_AMBIGUOUS;
                else
                    byLength[n].push_back(Us(t0, t1));
            }
    printf("\n");
    PrintHeader("Layout decision per typing key, by the word's stroke count (goal <= 1000 us)");
    std::vector<double> pooled;
    double worst = 0;
    for (UINT n = 1; n <= kMaxStrokes; ++n)
    {
        char what[48];
        snprintf(what, sizeof what, "%2u strokes", n);
        Figures f = Summarize(byLength[n]);
        PrintRow(what, f);
        worst = std::max(worst, f.p99);
        pooled.insert(pooled.end(), byLength[n].begin(), byLength[n].end());
    }
    PrintRow("all", Summarize(pooled));
    printf("  (%u words in three cases, each under both layouts; %u prefixes would switch; %d excluded words)\n",
           static_cast<unsigned>(samples.size() / 6), switches, kExclWords);
    printf("  goal: worst p99 %.2f us, %s\n", worst, worst <= kDecisionGoalUs ? "met" : "MISSED");
}

// A field check that never gets the clipboard: a typing key whose word would
// switch stops before it presses anything, and the figures stay the callback's.
class NoProbeClipboard : public CSwitcher::Hooker::ProbeClipboard
{
public:
    HRESULT Take(CSwitcher&, CSwitcher::ClipScope&, uint32_t) override { return E_ACCESSDENIED; }
    HRESULT ArmCopy(CSwitcher&) override { return E_ACCESSDENIED; }
    HRESULT ReadCopy(CSwitcher&, uint32_t, uint32_t, YxStrW& copied) override
    {
        copied.SetLength(0);
        return S_FALSE;
    }
};

// Typing keys through the filter, the word typed from its first stroke, with
// or without automatic conversion in the field; each key is followed by one
// GetKeyboardState, the server round trip the figures are read against (the
// machine's load moves both alike). Samples by the stroke's place in the word,
// so that a cost that grows with the word's length shows.
void BenchTypingKeys(CSwitcher::Hooker& hooker, int rounds)
{
    const wchar_t* const words[] = {L"internationalization", L"counterrevolutionary", L"characteristically"};
    NoProbeClipboard probe;
    hooker.SetProbeClipboard(&probe);
    // The modifiers as the installed hook follows them.
    hooker.ResyncModifiers();
    printf("\n");
    PrintHeader("Typing key through the filter (goal with conversion: p50 <= 1.5 x GetKeyboardState, p99 <= 50 us)",
                true);
    for (bool convert : {false, true})
    {
        CurInputInfo input;
        input.flags = convert ? YX_INPUT_AUTOCONVERT : 0;
        hooker.ReplaceCurInput(input);
        std::vector<double> samples, round;
        std::vector<std::vector<double>> byPlace(4);
        BYTE state[256];
        for (int r = 0; r < rounds + 1; ++r)
            for (const wchar_t* w : words)
            {
                std::vector<KEY_DATA> strokes;
                StrokesOf(w, kEnUs, strokes);
                ResetWord(hooker);
                hooker.ChangeWordFlags(YX_WS_AUTOCONVERT | YX_WS_CHECKABLE, 0);
                for (size_t i = 0; i < strokes.size(); ++i)
                {
                    KBDLLHOOKSTRUCT e = {};
                    e.vkCode = strokes[i].vk;
                    e.scanCode = ::MapVirtualKeyW(strokes[i].vk, MAPVK_VK_TO_VSC);
                    LONGLONG t0 = Now();
                    hooker.FilterKey(WM_KEYDOWN, e);
                    LONGLONG t1 = Now();
                    ::GetKeyboardState(state);
                    LONGLONG t2 = Now();
                    if (!r)
                        continue;
                    samples.push_back(Us(t0, t1));
                    round.push_back(Us(t1, t2));
                    byPlace[std::min<size_t>(i / 5, 3)].push_back(Us(t0, t1));
                }
            }
        ResetWord(hooker);
        Figures f = Summarize(samples);
        Figures rt = Summarize(round);
        size_t block = samples.size() / 10;
        for (size_t b = 0; b < 10 && block; ++b)
        {
            Figures part =
                Summarize(std::vector<double>(samples.begin() + b * block, samples.begin() + (b + 1) * block));
            if (!b || part.p99 < f.quietP99)
                f.quietP99 = part.p99;
        }
        PrintRow(convert ? "letters, automatic conversion on" : "letters, automatic conversion off", f);
        static const char* const kPlaces[4] = {"  strokes 1-5", "  strokes 6-10", "  strokes 11-15", "  strokes 16-20"};
        for (int p = 0; p < 4; ++p)
            PrintRow(kPlaces[p], Summarize(byPlace[p]));
        PrintRow("  GetKeyboardState after each key", rt);
        double ratio = rt.p50 > 0 ? f.p50 / rt.p50 : 0;
        printf("  p50 %.2f us = %.2f x GetKeyboardState (%.2f us)", f.p50, ratio, rt.p50);
        if (convert)
            printf("; goal: ratio %s, p99 %s (quietest tenth %.2f us)", ratio <= 1.5 ? "met" : "MISSED",
                   f.p99 <= kFilterGoalUs ? "met" : "MISSED", f.quietP99);
        printf("\n");
    }
    hooker.ReplaceCurInput(CurInputInfo());
    hooker.SetProbeClipboard(nullptr);
    hooker.ForgetModifiers();
}

// The calls the figures above are made of, each alone.
void BenchParts(CSwitcher::Hooker& hooker, int rounds)
{
    printf("\n");
    // Under Wine every key-state call is a round trip to the server: its cost
    // here is the floor of every key that needs the modifiers.
    PrintHeader("Calls inside the callback, each alone");
    BYTE state[256];
    auto timeWith = [&](const char* what, auto fn, auto prepare) {
        std::vector<double> samples;
        for (int i = 0; i < rounds + rounds / 10; ++i)
        {
            prepare();
            LONGLONG t0 = Now();
            fn();
            LONGLONG t1 = Now();
            if (i >= rounds / 10)
                samples.push_back(Us(t0, t1));
        }
        PrintRow(what, Summarize(samples));
    };
    auto timeIt = [&](const char* what, auto fn) { timeWith(what, fn, [] {}); };
    timeIt("GetKeyState", [] { ::GetKeyState(VK_SHIFT); });
    timeIt("GetKeyboardState", [&] { ::GetKeyboardState(state); });
    ::GetKeyboardState(state);
    timeIt("SetKeyboardState", [&] { ::SetKeyboardState(state); });
    wchar_t chars[10];
    UINT count = 0;
    const KEY_DATA letter = {0, 'K'};
    timeIt("GetCharsFromKey with a key state", [&] { GetCharsFromKey(letter, kRuRu, chars, &count, state); });
    timeIt("GetCharsFromKey reading the key state", [&] { GetCharsFromKey(letter, kRuRu, chars, &count); });
    YxArrDataT<HKL> layouts;
    timeIt("Sys::GetKeyboardLayouts", [&] { Sys::GetKeyboardLayouts(layouts); });
    CurInputInfo input;
    timeIt("GetInputKeyboardLayout", [&] { GetInputKeyboardLayout(input); });
    BYTE plain[64] = {};
    IYxCrypt* crypt = hooker.GetCrypt();
    timeIt("ProtectMemory and back, 64 bytes", [&] {
        CYxCryptDataBlob sealed, opened;
        CYxMemCryptDataBlobImpl out(sealed), back(opened);
        crypt->ProtectMemory(YX_CRYPT_PROTECT, plain, sizeof plain, &out, 0);
        crypt->ProtectMemory(YX_CRYPT_UNPROTECT, sealed.GetData(), sealed.GetSize(), &back, 0);
    });
    std::vector<KEY_DATA> strokes;
    StrokesOf(L"ghbdtn", kEnUs, strokes);
    YxStrW text;
    timeIt("GetTextFromKeys, 6 strokes",
           [&] { GetTextFromKeys(text, strokes.data(), static_cast<UINT>(strokes.size()), kRuRu); });
    const CDictionary& db = hooker.GetDictionary();
    timeIt("IsExist, 6 letters in the largest list", [&] { db.IsExist(kRuRu, text.GetStr(), 6, 'i', true); });
    ResetWord(hooker);
    timeIt("BeginNewWord", [&] { ResetWord(hooker); });
    timeIt("IsExclWordExact, 6 letters", [&] { hooker.IsExclWordExact(text.GetStr(), 6, 0); });
    timeIt("IsExclWord (prefix), 6 letters", [&] { hooker.IsExclWord(text.GetStr(), 6); });

    // The typing key's own steps: the modifiers, the word's protected copy,
    // and the decision extending the word's texts by one stroke or replaying
    // every stroke (a word of ten strokes).
    hooker.ResyncModifiers();
    timeIt("modifiers followed by the hook", [&] { hooker.ReadModifiers(); });
    hooker.ForgetModifiers();
    timeIt("modifiers read from the key state", [&] { hooker.ReadModifiers(); });
    std::vector<KEY_DATA> ten;
    StrokesOf(L"informatio", kEnUs, ten);
    ResetWord(hooker);
    for (const KEY_DATA& k : ten)
        AddStroke(hooker, k);
    timeIt("word opened and closed, 10 strokes", [&] {
        CSwitcher::Hooker::CurWordCtx word(hooker);
        word.Open(true);
    });
    ResetWord(hooker);
    CLayoutTexts texts;
    BYTE completed = 0;
    const UINT tenCount = static_cast<UINT>(ten.size());
    timeWith(
        "decision extending the texts, 10th stroke",
        [&] { hooker.GetNeededLangOfLastWord(input, kEnUs, ten.data(), tenCount, &completed, state, &texts); },
        [&] { hooker.GetNeededLangOfLastWord(input, kEnUs, ten.data(), tenCount - 1, &completed, state, &texts); });
    timeIt("decision replaying 10 strokes, state given",
           [&] { hooker.GetNeededLangOfLastWord(input, kEnUs, ten.data(), tenCount, &completed, state, nullptr); });
    timeIt("decision replaying 10 strokes, state read",
           [&] { hooker.GetNeededLangOfLastWord(input, kEnUs, ten.data(), tenCount, &completed); });
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 2 ? atoi(argv[2]) : 20000;
    if (rounds < 10)
        rounds = 10;
    LARGE_INTEGER freq;
    ::QueryPerformanceFrequency(&freq);
    g_ticksPerUs = static_cast<double>(freq.QuadPart) / 1e6;

    HRESULT hr = Sys::SelectFakeKeyboard(L"04090409,04190419");
    if (FAILED(hr))
    {
        fprintf(stderr, "engine_bench: the fake keyboard did not start (0x%08lX)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    YxP<IYxCrypt> crypt;
    hr = YxCryptCreate(crypt.GetAddressOf());
    if (FAILED(hr))
    {
        fprintf(stderr, "engine_bench: no crypt object (0x%08lX)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    // The Hooker without its thread and hooks: the filter is called as the
    // hook procedure calls it, at the priority of the Hooker's thread.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    CSwitcher switcher;
    CSwitcher::Hooker& hooker = switcher.GetHooker();
    hooker.Prepare(nullptr, nullptr, crypt);

    BenchOpen(hooker.GetDictionary(), HostPath(YX_DB_DAT), 5);
    if (!hooker.GetDictionary().IsOpen())
        return 1;
    BenchFilter(hooker, rounds);
    BenchDecision(hooker, std::max(1, rounds / 2000));
    BenchTypingKeys(hooker, std::max(1, rounds / 200));
    BenchParts(hooker, std::max(10, rounds / 4));
    hooker.GetDictionary().Clear();
    return 0;
}
