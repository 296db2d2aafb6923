// CSS selectors: a table of selectors over one document, the parser's error
// texts with their offsets, and the selection rules (start node, accumulator,
// no node twice).
#include "YxGenI/CssSel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The expected results depend on the exact positions here. p1 and p3 are children of body, p2 is
// the only p in d1, p4 and p5 follow a div in art; one more p or li would change the rows that
// count siblings.
const char kPage[] = "<html><head><title>T</title></head><body>\n"
                     "<h1 id=top>Title</h1>\n"
                     "<p class='x note' id=p1>Hello <b id=b1>World</b></p>\n"
                     "<div id=d1><p id=p2>second</p><i id=i1>i</i></div>\n"
                     "<p id=p3 lang=en-US>third</p>\n"
                     "<ul id=u><li id=l1>1</li><li id=l2>2</li><li id=l3>3</li><li id=l4>4</li><li id=l5>5</li></ul>\n"
                     "<a id=a1 href=abc>x</a><a id=a2 href=xab>y</a>\n"
                     "<span id=s1></span><span id=s2><!--c--></span><span id=s3> </span><span id=s4>t</span>\n"
                     "<section id=sec><em id=only>o</em></section>\n"
                     "<article id=art><div id=d2>d</div><p id=p4>q</p><p id=p5>r</p></article>\n"
                     "<my-tag id=m1></my-tag><other-tag id=m2></other-tag>\n"
                     "</body></html>";

// The ids (or tag names) of the selected elements, in selection order.
std::string Labels(const YxGumboHtmlNodes& nodes)
{
    std::string s;
    for (uint32_t i = 0; i < nodes.GetCount(); ++i)
    {
        YxGumboHtmlNode n = nodes.GetNode(i);
        // body has no id, so GetValue must give a readable string and not null for a missing
        // attribute; the first character decides between id and tag name.
        const char* id = n.GetAttrs().FindAttr("id").GetValue();
        YxStrPieceA tag;
        n.GetTagName(tag);
        if (!s.empty())
            s += ' ';
        s += *id ? std::string(id) : std::string(tag.m_p, tag.GetLength());
    }
    return s;
}

class CssSel : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(S_OK, doc.Parse(kPage)); }

    // Selects from the root with a fresh accumulator, because a failed one would stop the
    // selection. The returned HRESULT and the accumulator must agree.
    std::string All(const char* selector, HRESULT expected = S_OK)
    {
        YxGumboHtmlNodes nodes;
        HRESULT hr = S_OK;
        EXPECT_EQ(expected, doc.GetRoot().SelectAll(selector, hr, nodes)) << selector;
        EXPECT_EQ(expected, hr) << selector;
        return Labels(nodes);
    }

    YxGumboHtmlDoc doc;
};

TEST_F(CssSel, Table_SelectorsOverOneDocument)
{
    // The an+b rows count n from 0 and positions from 1: 2n-1 gives -1, 1, 3, 5, of which the
    // first matches nothing, and -n+2 gives 2, 1 and then only values below 1. The of-type rows
    // count within one parent, so p:first-of-type finds p1, p2 and p4.
    struct Case
    {
        const char* selector;
        const char* found;
    } cases[] = {
        {"body", "body"},
        {"BODY", "body"},
        {"p.note", "p1"},
        {"p.Note", ""},
        {"p[class~=note]", "p1"},
        {"#p1, #p3", "p1 p3"},
        {"h1#top", "top"},
        {"li:nth-child(odd)", "l1 l3 l5"},
        {"li:nth-child(2n+1)", "l1 l3 l5"},
        {"li:nth-child(2n-1)", "l1 l3 l5"},
        {"li:nth-child( 2n - 1 )", "l1 l3 l5"},
        {"li:nth-child(even)", "l2 l4"},
        {"li:nth-child(3)", "l3"},
        {"li:nth-child(-n+2)", "l1 l2"},
        {"li:nth-child(+n)", "l1 l2 l3 l4 l5"},
        {"li:nth-last-child(1)", "l5"},
        {"li:last-child", "l5"},
        {"li:first-child", "l1"},
        {"p:first-of-type", "p1 p2 p4"},
        {"p:last-of-type", "p2 p3 p5"},
        {"article p:nth-of-type(2)", "p5"},
        {"article p:nth-last-of-type(2)", "p4"},
        {"p:only-of-type", "p2"},
        {"em:only-child", "only"},
        {"h1 + p", "p1"},
        {"h1 ~ p", "p1 p3"},
        {"div + p", "p3 p4"},
        {"h1 + h1", ""},
        {"div > p", "p2"},
        {"body > p", "p1 p3"},
        {"body p", "p1 p2 p3 p4 p5"},
        {"p /* note */ b", "b1"},
        {"a[href^=ab]", "a1"},
        {"a[href$=ab]", "a2"},
        {"a[href*=b]", "a1 a2"},
        {"a[href*='']", "a1 a2"},
        {"a[href]", "a1 a2"},
        {"a[href=abc]", "a1"},
        {"[lang|=en]", "p3"},
        {"[lang|=en-US]", "p3"},
        {"[lang=en]", ""},
        {"[LANG]", ""},
        {"p:contains(Hello)", "p1"},
        {"p:contains('hello world')", "p1"},
        {":containsown(world)", "b1"},
        {"p:containsown(world)", ""},
        {"span:empty", "s1 s2 s3"},
        {"ul > :not(li:first-child)", "l2 l3 l4 l5"},
        {"ul:has(li#l3)", "u"},
        {"ul:haschild(#l3)", "u"},
        {"body:haschild(#l3)", ""},
        {"my-tag", "m1 m2"},
        {"#p\\31", "p1"},
        {"[id='p\\31 ']", "p1"},
        {"[id='p\\\n1']", "p1"},
        {"p)div", "p1 p2 p3 p4 p5"},
        {"section *", "only"},
    };
    // Some rows fix less obvious rules. World is the own text of b1, not of p1, and contains
    // ignores case. A comment or a blank leaves a span :empty, so s2 and s3 match and s4 does not.
    // \31 is the character 1, and a blank after it ends the escape. In p)div the part from the
    // parenthesis on is ignored.
    for (const Case& c : cases)
        EXPECT_EQ(c.found, All(c.selector)) << c.selector;
}

TEST_F(CssSel, SyntaxErrors_MessagesWithOffsets)
{
    // Offsets count from 0 and name the place of the trouble: in li:nth-child(2n+) the parenthesis
    // at 16 stands where an integer should. In 99999999999, which starts at 13, nine digits still
    // fit a 32-bit integer and the tenth, at 22, does not. A string cut off after x is reported at
    // its end, 5, but one cut off right after the quote at the quote, 3.
    struct Case
    {
        const char* selector;
        const char* error;
    } cases[] = {
        {"", "expected selector, found EOF instead at: 0"},
        {"  ", "expected selector, found EOF instead at: 2"},
        {"p > ", "expected selector, found EOF instead at: 4"},
        {"a[href#=x]", "unsupported regex at: 6"},
        {"a[href%=x]", "unsupported op: at: 6"},
        {"p:matches(x)", "unsupported regex at: 9"},
        {"p:foo", "unsupported op: at: 5"},
        {"li:nth-child(x)", "expected 'odd' or 'even', invalid found at: 14"},
        {"li:nth-child(2n+)", "expected integer, but didn't find it. at: 16"},
        {"li:nth-child(99999999999)", "expected integer, but didn't find it. at: 22"},
        {"li:nth-child(", "unexpected EOF while attempting to parse expression of form an+b at: 13"},
        {"li:nth-child(!)", "unexpected character while attempting to parse expression of form an+b at: 13"},
        {"li:nth-child(2", "expected ')' but didn't find it at: 14"},
        {"p:not", "expected '(' but didn't find it at: 5"},
        {"[a", "unexpected EOF in attribute selector at: 2"},
        {"[a!x]", "expected equality operator, found invalid char at: 2"},
        {"[a='x", "EOF in string at: 5"},
        {"[a='x\ny']", "unexpected end of line in string at: 5"},
        {"[a=x", "expected attribute selector ( [ attribute ] ), found invalid char at: 4"},
        {".1", "expected identifier, found invalid char at: 1"},
        {"p.", "expected identifier, found EOF instead at: 2"},
        {"p:contains(", "expected identifier, found EOF instead at: 11"},
        {"[a='", "expected string, found EOF instead at: 3"},
        {"\\", "invalid escape sequence at: 0"},
        {"p\\\n", "escaped line ending outside string at: 1"},
        {"\\4x", "invalid hex digit at: 2"},
        {"#", "expected name, found EOF instead at: 1"},
    };
    for (const Case& c : cases)
    {
        YxCssParser parser;
        YxCssSelectorP sel;
        EXPECT_EQ(MK_E_SYNTAX, parser.Parse(c.selector, static_cast<UINT>(strlen(c.selector)), sel)) << c.selector;
        EXPECT_FALSE(sel) << c.selector;
        ASSERT_EQ(1u, parser.GetErrorCount()) << c.selector;
        const YxStrA* e = parser.GetError(0);
        EXPECT_EQ(c.error, std::string(e->GetBuffer(), e->GetLength())) << c.selector;
    }
}

TEST_F(CssSel, DeepNesting_IsASyntaxErrorNotAStackOverflow)
{
    // 5000 nested :not( must run into the parser's depth limit; the ten levels further down must
    // not, so the limit lies between.
    std::string s;
    for (int i = 0; i < 5000; ++i)
        s += ":not(";
    s += "p";
    for (int i = 0; i < 5000; ++i)
        s += ")";
    YxCssParser parser;
    YxCssSelectorP sel;
    EXPECT_EQ(MK_E_SYNTAX, parser.Parse(s.c_str(), static_cast<UINT>(s.size()), sel));
    const YxStrA* e = parser.GetError(0);
    EXPECT_EQ(0, strncmp("selector nested too deeply", e->GetBuffer(), 26));

    std::string ok;
    for (int i = 0; i < 10; ++i)
        ok += ":not(";
    ok += "p";
    for (int i = 0; i < 10; ++i)
        ok += ")";
    // The same parser and selector variable are used again: an earlier failure must not spoil a
    // later Parse.
    EXPECT_EQ(S_OK, parser.Parse(ok.c_str(), static_cast<UINT>(ok.size()), sel));
}

TEST_F(CssSel, SelectFirst_StartNodeAndAccumulator)
{
    HRESULT hr = S_OK;
    YxGumboHtmlNode li = doc.GetRoot().SelectFirst("li", hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_STREQ("l1", li.GetAttrs().FindAttr("id").GetValue());
    // The node itself can match; the document node is no element.
    EXPECT_EQ(li, li.SelectFirst("li", hr));
    // From the document node nothing is found, not even html below it, so a search has to start at
    // an element; GetRoot is html itself and matches.
    EXPECT_FALSE(doc.GetDocument().SelectFirst("html", hr).IsValid());
    EXPECT_FALSE(doc.GetDocument().SelectFirst("*", hr).IsValid());
    EXPECT_EQ(doc.GetRoot(), doc.GetRoot().SelectFirst("html", hr));
    EXPECT_EQ(S_OK, hr);

    // This leaves hr at MK_E_SYNTAX, which the next calls need: li is a valid selector and finds
    // nothing only because hr already holds a failure.
    EXPECT_FALSE(doc.GetRoot().SelectFirst("p:foo", hr).IsValid());
    EXPECT_EQ(MK_E_SYNTAX, hr);
    // A failed accumulator: nothing is done.
    EXPECT_FALSE(doc.GetRoot().SelectFirst("li", hr).IsValid());
    EXPECT_EQ(MK_E_SYNTAX, hr);
    YxGumboHtmlNodes nodes;
    EXPECT_EQ(MK_E_SYNTAX, doc.GetRoot().SelectAll("li", hr, nodes));
    EXPECT_EQ(0u, nodes.GetCount());
}

TEST_F(CssSel, SelectAll_AddsNoNodeTwiceAndKeepsTheArrayOnError)
{
    YxGumboHtmlNodes nodes;
    HRESULT hr = S_OK;
    // l2 is put in first, so the second call, which meets l1 to l5, has to skip it and append the
    // rest: l2 l1 l3 l4 l5. hr runs through both calls, so a failure in either shows in the check
    // after them.
    doc.GetRoot().SelectAll("li:nth-child(2)", hr, nodes);
    doc.GetRoot().SelectAll("li", hr, nodes);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("l2 l1 l3 l4 l5", Labels(nodes));
    EXPECT_EQ(MK_E_SYNTAX, doc.GetRoot().SelectAll("li[", hr, nodes));
    EXPECT_EQ(5u, nodes.GetCount());
}

TEST(CssSelDeep, SelectionOverHundredThousandLevels)
{
    // Made by hand: a parse builds no tree this deep.
    YxGumboHtmlDoc doc;
    ASSERT_EQ(S_OK, doc.Parse("<div><b>x</b></div>"));
    HRESULT hr = S_OK;
    YxGumboHtmlNode cur = doc.GetRoot().SelectFirst("div", hr);
    YxGumboHtmlNode b = doc.GetRoot().SelectFirst("b", hr);
    ASSERT_TRUE(cur.IsValid() && b.IsValid());
    // Both tags are read before b is turned into a div, since the tag number for the b at the
    // bottom can't be had from it afterwards.
    const uint32_t divTag = cur.GetTag(), bTag = b.GetTag();
    ASSERT_EQ(S_OK, b.SetTag(divTag, YxStrPieceA("div", 3)));
    cur = b;
    // Two divs exist already, the outer one and the former b, so i from 2 to 99999 adds 99998 and
    // makes 100000 levels.
    for (int i = 2; i < 100000; ++i)
    {
        cur = YxGumboHtmlNode::InsertNew(cur, YX_GUMBO_NODE_ELEMENT, YxGumboHtmlNode(), false);
        ASSERT_TRUE(cur.IsValid());
        ASSERT_EQ(S_OK, cur.SetTag(divTag, YxStrPieceA("div", 3)));
    }
    cur = YxGumboHtmlNode::InsertNew(cur, YX_GUMBO_NODE_ELEMENT, YxGumboHtmlNode(), false);
    ASSERT_EQ(S_OK, cur.SetTag(bTag, YxStrPieceA("b", 1)));
    EXPECT_TRUE(doc.GetRoot().SelectFirst("div > b", hr) == cur);
    EXPECT_EQ(S_OK, hr);
    YxGumboHtmlNodes all;
    EXPECT_EQ(S_OK, doc.GetRoot().SelectAll("div", hr, all));
    EXPECT_EQ(100000u, all.GetCount());
    // The only b left is at the bottom, so :has must search from body through all the levels; with
    // a stack frame for each, such a walk could run out of stack.
    EXPECT_TRUE(doc.GetRoot().SelectFirst("body:has(b)", hr).IsValid());
}

}  // namespace
