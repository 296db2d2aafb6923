// Clipboard HTML comes from any program: mutated copies of valid fragments
// must parse (or fail cleanly), and every query, change and output must run
// over what gumbo made of them without a crash or a hang.
#include "YxGenI/CssSel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The runs take these in turn by run number modulo five, so run 7 mutates the third one.
const char* const kFixtures[] = {
    "<html><body><!--StartFragment--><p style=\"color: red; font-weight:bold\">Hello <b>world</b></p>"
    "<ul><li>1</li><li class='a b'>2</li></ul><!--EndFragment--></body></html>",
    "<table><tr><td>a<td>b</tr><tr><th colspan=2>c</table><img src=x.png alt=\"&quot;q&quot;\"><br>",
    "<div><span lang=en-US>text &amp; more</span><a href=\"http://x/?a=1&b=2\">link</a>"
    "<template><p>t</p></template><svg><circle r=1/></svg><math><mi>x</mi></math></div>",
    "<!DOCTYPE html><head><title>t</title><style>p{}</style><script>if (a < b) {}</script></head>"
    "<body><form><input value='v' disabled><select><option>o</select></form><pre>\n  x</pre></body>",
    "<p>a<p>b<div>c<b>d<i>e</b>f</i>g</div><x-y data-z=1>w</x-y><![CDATA[cd]]>",
};

// The literal holds a zero byte in its middle, so its length must come from sizeof less the
// terminator. With strlen the bytes after the zero would not be picked.
const char kNoise[] = "<>/=\"'&;!-[]?# \t\n\r\x00\xC3\xA9\xE2\x82\xAC\xFF";

// Swallows the output and keeps just its size. The reference counts are constant because each
// instance lives on the stack and no release may delete it.
class CountStm : public ISequentialStream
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

std::string Mutate(std::string s, std::mt19937& rng)
{
    // Gives 0 to n-1, and 0 for n = 0, which keeps the modulo from dividing by zero when the
    // string has become empty.
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i)
    {
        // The end of the string counts as a position too, so the value is valid for insert, erase
        // and resize even on an empty string.
        size_t at = pick(s.size() + 1);
        switch (rng() % 7)
        {
        case 0:
            if (!s.empty())
                s[pick(s.size())] = static_cast<char>(rng());
            break;
        case 1: s.insert(at, 1, kNoise[pick(sizeof(kNoise) - 1)]); break;
        case 2: s.erase(at, pick(16)); break;
        // substr makes its own copy before the insert, so the string can be pasted into itself.
        case 3: s.insert(at, s.substr(pick(s.size()), pick(32))); break;
        // Up to 199 open tags at one spot, to nest formatting elements deeply.
        case 4:
            for (int n = static_cast<int>(pick(200)); n > 0; --n)
                s.insert(at, "<b>");
            break;
        case 5: s.resize(at); break;
        default: s.insert(at, "<p style='a:1;b'>"); break;
        }
    }
    return s;
}

// Everything a caller does with a document, once.
void Exercise(YxGumboHtmlDoc& doc)
{
    YxGumboHtmlNode root = doc.GetRoot();
    CountStm out;
    EXPECT_EQ(S_OK, root.DeParse(&out, YX_GUMBO_WALK_ALL, nullptr, '"'));
    EXPECT_EQ(S_OK, doc.GetDocument().DeParseAsText(&out, YX_GUMBO_WALK_ALL));
    YxStrA text;
    HRESULT hr = S_OK;
    root.GetAllText(text, hr);
    root.GetOrigQuoteChar();
    for (const char* sel : {"body", "p b", "li:nth-child(odd)", "[style]", ":contains(world)", "*:empty", "td ~ td"})
    {
        YxGumboHtmlNodes nodes;
        // The text calls share this result and skip their work when it holds a failure, so it
        // starts clean for each selector.
        hr = S_OK;
        EXPECT_EQ(S_OK, root.SelectAll(sel, hr, nodes)) << sel;
        // The inserted texts stay in the tree, so later selectors meet a changed document. The cap
        // of 8 keeps one run short when a selector matches many nodes.
        for (uint32_t i = 0; i < nodes.GetCount() && i < 8; ++i)
        {
            YxGumboHtmlNode n = nodes.GetNode(i);
            YxGumboHtmlAttr style = n.GetAttrs().FindAttr("style");
            if (style.IsValid())
                style.SetStyleProp("color", YxStrPieceA("blue", YX_SZ));
            YxStrA own;
            n.GetOwnText(own, hr);
            YxGumboHtmlNode::InsertNew(n, YX_GUMBO_NODE_TEXT, YxGumboHtmlNode(), false).SetText(" x ");
        }
    }
    YxStrA lead, trail;
    root.TrimText(0x80000003, " \t\n", YX_SZ, &lead, &trail);
    EXPECT_EQ(S_OK, root.DeParse(&out, YX_GUMBO_WALK_ALL, nullptr, '\''));
}

TEST(GumboHtmlMutation, MutatedFragments_ParseAndServeEveryOperation)
{
    // One generator serves the whole test, so repeating run N needs the same seed and the runs
    // before it.
    const uint32_t seed = 20240517;
    std::mt19937 rng(seed);
    const DWORD start = ::GetTickCount();
    int runs = 0;
    // Goes on until both three seconds and 50 runs are reached. The unsigned difference stays
    // right when the tick count wraps.
    while (::GetTickCount() - start < 3000 || runs < 50)
    {
        const char* fixture = kFixtures[runs % (sizeof(kFixtures) / sizeof(kFixtures[0]))];
        std::string html = Mutate(fixture, rng);
        YxGumboHtmlDoc doc;
        // The size is passed along because a mutation can put zero bytes inside the text.
        HRESULT hr = doc.Parse(html.data(), static_cast<UINT>(html.size()));
        ASSERT_TRUE(hr == S_OK || hr == E_FAIL) << "seed " << seed << " run " << runs;
        if (hr == S_OK)
            Exercise(doc);
        ++runs;
    }
    printf("%d mutated fragments (seed %u)\n", runs, seed);
}

}  // namespace
