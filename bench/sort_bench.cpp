// Cost of the framework's sort by input shape: all keys equal, already sorted,
// reversed, rising then falling (organ) and random (the control), at N and
// 8N elements; then an INI text of one section holding one key name on every
// line, and one of a single section name on every line, at 1024 and 8192
// lines, loaded (the load sorts the sections and each section's keys).
// Prints the time, the comparisons per n log2 n, and the growth from the
// small size to the large one: about 10x is n log n growth, 64x quadratic.
//   sort_bench <work-folder> [N]   (the folder is not used; N defaults to 8192)
#include "YxGenI.h"
#include "YxGenI/ArrData.h"
#include "YxGenI/Ini.h"
#include "YxGenI/StmMem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Up to three rounds, the best one; a single round once one takes a second.
template <class Fn>
double Best(Fn fn)
{
    double best = 1e9;
    for (int round = 0; round < 3; ++round)
    {
        double t = fn();
        best = std::min(best, t);
        if (t > 1.0)
            break;
    }
    return best;
}

struct Values
{
    std::vector<DWORD> v;
    unsigned long long compares = 0;
};

int Compare(UINT i, UINT j, void* ctx)
{
    Values* s = static_cast<Values*>(ctx);
    ++s->compares;
    return s->v[i] < s->v[j] ? -1 : s->v[i] > s->v[j] ? 1 : 0;
}

void Swap(UINT i, UINT j, void* ctx)
{
    Values* s = static_cast<Values*>(ctx);
    std::swap(s->v[i], s->v[j]);
}

std::vector<DWORD> Input(const char* shape, unsigned n)
{
    std::vector<DWORD> v(n);
    std::mt19937 rng(n);
    for (unsigned i = 0; i < n; ++i)
    {
        switch (shape[0])
        {
        case 'e': v[i] = 7; break;
        case 's': v[i] = i; break;
        case 'r': v[i] = n - i; break;
        case 'o': v[i] = i < n / 2 ? i : n - i; break;
        default: v[i] = rng(); break;
        }
    }
    return v;
}

struct SortFigure
{
    double seconds = 0;
    double perNLogN = 0;  // comparisons / (n log2 n)
};

bool SortOnce(const char* shape, unsigned n, SortFigure& f)
{
    const std::vector<DWORD> input = Input(shape, n);
    std::vector<DWORD> expect = input;
    std::sort(expect.begin(), expect.end());
    bool ok = true;
    f.seconds = Best([&] {
        Values s{input};
        auto t0 = std::chrono::steady_clock::now();
        YxQuickSort(n, &Compare, &Swap, &s);
        double t = Seconds(t0);
        ok = ok && s.v == expect;
        f.perNLogN = s.compares / (n * std::log2(double(n)));
        return t;
    });
    return ok;
}

std::string IniText(bool sections, unsigned lines)
{
    std::string s = sections ? "" : "[Main]\n";
    for (unsigned i = 0; i < lines; ++i)
        s += sections ? "[Same]\n" : "name=value\n";
    return s;
}

bool IniOnce(bool sections, unsigned lines, double& seconds)
{
    std::string text = IniText(sections, lines);
    bool ok = true;
    seconds = Best([&] {
        YxP<IYxStmMem> stm;
        YxP<IYxIni> ini;
        if (FAILED(YxStmMemCreate(&text[0], (uint32_t)text.size(), stm.GetAddressOf())) ||
            FAILED(YxIniCreate(0, nullptr, ini.GetAddressOf())))
        {
            ok = false;
            return 0.0;
        }
        auto t0 = std::chrono::steady_clock::now();
        HRESULT hr = ini->Load(stm);
        double t = Seconds(t0);
        const uint32_t count = ini->GetCount(sections ? YX_INI_NONE : 0);
        ok = ok && hr == S_OK && count == lines;
        return t;
    });
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned n = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 8192;
    std::printf("sort of 32-bit keys through YxQuickSort, best of up to 3 rounds\n");
    for (const char* shape : {"equal", "sorted", "reverse", "organ", "random"})
    {
        SortFigure small, large;
        if (!SortOnce(shape, n, small) || !SortOnce(shape, 8 * n, large))
        {
            std::fprintf(stderr, "%s: not sorted\n", shape);
            return 1;
        }
        std::printf("%-7s %7u: %9.2f ms %5.2f cmp/nlogn | %7u: %9.2f ms %5.2f cmp/nlogn | growth %6.1fx\n", shape, n,
                    small.seconds * 1e3, small.perNLogN, 8 * n, large.seconds * 1e3, large.perNLogN,
                    large.seconds / small.seconds);
        std::fflush(stdout);
    }
    std::printf("INI load of one name on every line, best of up to 3 rounds\n");
    for (bool sections : {false, true})
    {
        double small = 0, large = 0;
        if (!IniOnce(sections, 1024, small) || !IniOnce(sections, 8192, large))
        {
            std::fprintf(stderr, "INI of repeated %s: load failed or lines lost\n", sections ? "sections" : "keys");
            return 1;
        }
        std::printf("%-8s   1024 lines: %9.2f ms |    8192 lines: %9.2f ms | growth %6.1fx\n",
                    sections ? "sections" : "keys", small * 1e3, large * 1e3, large / small);
        std::fflush(stdout);
    }
    return 0;
}
