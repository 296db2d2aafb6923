// Cost of HTML by nesting depth: N nested div elements around one text, parsed
// into a document, walked, written back, selected from and freed. gumbo's
// tree building looks at its stack of open elements for each new one, so the
// parse grows with the square of the depth; the walk, output and free must
// stay linear. Prints each step's time, the cost per element and the
// document's block count.
//   gumbo_bench <work-folder> [largest-depth]   (the folder is not used)
#include "YxGenI/CssSel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class NullStm : public ISequentialStream
{
public:
    size_t bytes = 0;
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void*, ULONG count, ULONG* done) override
    {
        bytes += count;
        if (done)
            *done = count;
        return S_OK;
    }
};

struct Counter : YxGumboHtmlNode::Walker
{
    unsigned nodes = 0;
    int Enter(const YxGumboHtmlNode&) override { return ++nodes, 0; }
    int Leave(const YxGumboHtmlNode&) override { return 0; }
};

}  // namespace

int main(int argc, char** argv)
{
    unsigned largest = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10)) : 100000;
    printf("%8s %9s %11s %8s %8s %8s %8s %9s\n", "depth", "parse s", "parse us/el", "walk s", "write s", "select s",
           "free s", "blocks");
    for (unsigned depth : {1000u, 5000u, 20000u, 50000u, 100000u})
    {
        if (depth > largest)
            break;
        std::string html;
        for (unsigned i = 0; i < depth; ++i)
            html += "<div>";
        html += "text";

        YxGumboHtmlDoc doc;
        auto t = std::chrono::steady_clock::now();
        HRESULT hr = doc.Parse(html.data(), static_cast<UINT>(html.size()));
        double parse = Seconds(t);
        if (FAILED(hr))
        {
            printf("depth %u: parse failed 0x%08lX\n", depth, static_cast<unsigned long>(hr));
            return 1;
        }
        uint32_t blocks = doc.GetBlockCount();

        t = std::chrono::steady_clock::now();
        Counter c;
        doc.GetDocument().Walk(c, YX_GUMBO_WALK_ALL);
        double walk = Seconds(t);

        t = std::chrono::steady_clock::now();
        NullStm out;
        doc.GetRoot().DeParse(&out, YX_GUMBO_WALK_ALL, nullptr, '"');
        double write = Seconds(t);

        t = std::chrono::steady_clock::now();
        YxGumboHtmlNodes all;
        HRESULT acc = S_OK;
        doc.GetRoot().SelectAll("div", acc, all);
        double select = Seconds(t);

        t = std::chrono::steady_clock::now();
        doc.Free();
        double freeing = Seconds(t);
        printf("%8u %9.3f %11.3f %8.3f %8.3f %8.3f %8.3f %9u\n", depth, parse, parse * 1e6 / depth, walk, write, select,
               freeing, blocks);
    }
    return 0;
}
