// Cost of option texts by size: JSON objects of 1,000, 10,000 and 100,000
// members (numbers and strings in turn) and one object holding an array of as
// many numbers, each cut into arguments, stored into a new bag and written
// back. Prints the time of each step and its cost per member; a flat cost per
// member is linear growth.
//   opts_bench <work-folder> [largest-count]   (the folder is not used)
#include "YxGenI.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Prm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

YxStrPieceA PieceA(const std::string& s)
{
    YxStrPieceA p;
    p.m_p = s.data();
    p.m_len = static_cast<UINT>(s.size());
    return p;
}

// {"a0":0,"a1":"text 1",...}: the shape of a configuration reply.
std::string ObjectText(unsigned count)
{
    std::string s = "{";
    for (unsigned i = 0; i < count; ++i)
    {
        if (i)
            s += ',';
        s += "\"a" + std::to_string(i) + "\":";
        s += (i & 1) ? "\"text " + std::to_string(i) + "\"" : std::to_string(i);
    }
    return s + "}";
}

// {"list":[0,1,...]}: one member whose value is a long array.
std::string ArrayText(unsigned count)
{
    std::string s = "{\"list\":[";
    for (unsigned i = 0; i < count; ++i)
    {
        if (i)
            s += ',';
        s += std::to_string(i);
    }
    return s + "]}";
}

struct Figures
{
    double cut = 1e9, store = 1e9, write = 1e9;
    size_t written = 0;
};

bool Run(const std::string& text, Figures& f)
{
    for (int round = 0; round < kRounds; ++round)
    {
        auto t0 = std::chrono::steady_clock::now();
        YxOptsArgsA args;
        if (FAILED(YxOptsParseArgs(args, PieceA(text), &YxOptsStyleJson)) || args.GetCount() != 1)
            return false;
        f.cut = std::min(f.cut, Seconds(t0));

        YxP<IYxPrm> bag;
        if (FAILED(YxPrmCreate(bag.GetAddressOf())))
            return false;
        t0 = std::chrono::steady_clock::now();
        // The nameless group at the top stores its members into the bag itself.
        if (FAILED(YxOptsStoreArgs(bag, args[0].children, &YxOptsStyleJson, YxOptsStyleJson.flags, nullptr)))
            return false;
        f.store = std::min(f.store, Seconds(t0));

        t0 = std::chrono::steady_clock::now();
        HRESULT hr = E_FAIL;
        YxStrA out = YxOptsToStrA(bag, &YxOptsStyleJson, nullptr, &hr);
        f.write = std::min(f.write, Seconds(t0));
        if (FAILED(hr) || out.GetLength() != text.size() || text.compare(0, text.size(), out.GetBuffer()) != 0)
            return false;
        f.written = out.GetLength();
    }
    return true;
}

void Print(const char* shape, unsigned count, const Figures& f)
{
    const double us = 1e6 / count;
    std::printf("%-7s %7u members %8zu bytes | cut %8.1f ms %6.2f us | store %8.1f ms %6.2f us | write %8.1f ms "
                "%6.2f us\n",
                shape, count, f.written, f.cut * 1e3, f.cut * us, f.store * 1e3, f.store * us, f.write * 1e3,
                f.write * us);
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned largest = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 100000;
    std::printf("option texts (JSON), best of %d; per member after each time\n", kRounds);
    for (unsigned count = 1000; count <= largest; count *= 10)
    {
        Figures obj, arr;
        if (!Run(ObjectText(count), obj))
        {
            std::fprintf(stderr, "object of %u members: failed or not written back as read\n", count);
            return 1;
        }
        Print("object", count, obj);
        if (!Run(ArrayText(count), arr))
        {
            std::fprintf(stderr, "array of %u elements: failed or not written back as read\n", count);
            return 1;
        }
        Print("array", count, arr);
        std::fflush(stdout);
    }
    return 0;
}
