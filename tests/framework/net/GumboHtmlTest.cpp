// The HTML document model: output with and without hooks, tag names, texts,
// trimming, attributes and style properties, new nodes, walks, the block list
// under a failing heap, and documents deeper than any stack.
#include "YxGenI/GumboHtml.h"

#include "YxGenI/Escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects what is written; can be told to fail after some writes.
class StrStm : public ISequentialStream
{
public:
    std::string text;
    int failAfter = -1;  // writes that succeed before the stream fails
    int writes = 0;

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void* data, ULONG count, ULONG* done) override
    {
        // Tested before the count goes up: 0 refuses the first write, -1 refuses none. A refused
        // write leaves text and writes as they were.
        if (failAfter >= 0 && writes >= failAfter)
            return STG_E_MEDIUMFULL;
        ++writes;
        text.append(static_cast<const char*>(data), count);
        if (done)
            *done = count;
        return S_OK;
    }
};

// Writes the node with its whole subtree. Without a prepare object the texts and values go out as
// the tree holds them.
std::string Html(const YxGumboHtmlNode& node, char quote = '"', YxGumboHtmlNode::DeParsePrepare* prepare = nullptr)
{
    StrStm stm;
    EXPECT_EQ(S_OK, node.DeParse(&stm, YX_GUMBO_WALK_ALL, prepare, quote));
    return stm.text;
}

std::string Text(const YxGumboHtmlNode& node)
{
    StrStm stm;
    EXPECT_EQ(S_OK, node.DeParseAsText(&stm, YX_GUMBO_WALK_ALL));
    return stm.text;
}

// An empty YxStrA may have no buffer, and a std::string must not be built from a null pointer.
std::string Str(const YxStrA& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : ""; }
// Copies by length, since a piece can point into a longer text with no terminator at its end.
std::string Piece(const YxStrPieceA& p) { return p.m_p ? std::string(p.m_p, p.GetLength()) : ""; }

// The first element of that name in document order.
YxGumboHtmlNode Find(const YxGumboHtmlNode& from, const char* name)
{
    // A nonzero result from Enter ends the walk, so the first match wins. Without a match, found
    // stays an invalid holder. The name is compared with its case.
    struct Finder : YxGumboHtmlNode::Walker
    {
        const char* name;
        YxGumboHtmlNode found;
        int Enter(const YxGumboHtmlNode& n) override
        {
            YxStrPieceA tag;
            n.GetTagName(tag);
            if (n.IsElement() && Piece(tag) == name)
            {
                found = n;
                return 1;
            }
            return 0;
        }
        int Leave(const YxGumboHtmlNode&) override { return 0; }
    } f;
    f.name = name;
    from.Walk(f, YX_GUMBO_WALK_ALL);
    return f.found;
}

// Each lookup walks the tree afresh, so it sees changes made since the last one: an element given
// another tag is no longer found by its old name.
struct Doc
{
    YxGumboHtmlDoc doc;
    // An EXPECT, because the ASSERT macros return from the function and do not compile in a
    // constructor.
    explicit Doc(const char* html) { EXPECT_EQ(S_OK, doc.Parse(html)); }
    YxGumboHtmlNode operator[](const char* name) const { return Find(doc.GetRoot(), name); }
};

TEST(GumboHtmlOut, Paragraph_VoidBrClosedBeforeGtWithoutEndTag)
{
    Doc d("<p>one<br>two</p>");
    EXPECT_EQ("<p>one<br/>two</p>", Html(d["p"]));
    EXPECT_EQ("onetwo", Text(d["p"]));
}

TEST(GumboHtmlOut, Table_AttributesQuotesCommentsAndVoids)
{
    // An empty value is written as the bare name, like an attribute without one. The quote that
    // encloses a value is swapped for the other kind inside it: with '"' the value say "hi"
    // becomes say 'hi'. Comments are dropped. br, hr, img and input end in "/>", while wbr gets an
    // end tag.
    struct Case
    {
        const char* html;
        const char* element;
        char quote;
        const char* out;
    } cases[] = {
        {"<input disabled>", "input", '"', "<input disabled/>"},
        {"<p title=\"\">x</p>", "p", '"', "<p title>x</p>"},
        {"<a title='say \"hi\"'>x</a>", "a", '"', "<a title=\"say 'hi'\">x</a>"},
        {"<a title=\"it's\">x</a>", "a", '\'', "<a title='it\"s'>x</a>"},
        {"<p>a<!-- note -->b</p>", "p", '"', "<p>ab</p>"},
        {"<div><img src=x.png alt=y><hr><wbr></div>", "div", '"',
         "<div><img src=\"x.png\" alt=\"y\"/><hr/><wbr></wbr></div>"},
        {"<p>&lt;b&gt; &amp;</p>", "p", '"', "<p><b> &</p>"},  // the hook decides escaping
    };
    for (const Case& c : cases)
    {
        Doc d(c.html);
        EXPECT_EQ(c.out, Html(d[c.element], c.quote)) << c.html;
    }
    Doc d("<p>a<!-- note -->b</p>");
    EXPECT_EQ("ab", Text(d["p"]));
}

TEST(GumboHtmlOut, Hooks_ChangeTextsValuesAndStopOnFailure)
{
    // The value hook appends to what it is given, x becoming x#. The text hook gets the decoded "1
    // < 2" and turns it back into "1 &lt; 2", so escaping happens once.
    struct Escaper : YxGumboHtmlNode::DeParsePrepare
    {
        int nodes = 0;
        HRESULT failOnText = S_OK;
        HRESULT OnNode(const YxGumboHtmlNode&) override
        {
            ++nodes;
            return S_OK;
        }
        HRESULT OnAttrValue(const YxGumboHtmlNode&, const YxGumboHtmlAttr& attr, YxStrA& value) override
        {
            EXPECT_STREQ("href", attr.GetName());
            return value.Assign("#", 1, YX_STROP_ADD);
        }
        HRESULT OnText(const YxGumboHtmlNode&, YxStrA& text) override
        {
            if (FAILED(failOnText))
                return failOnText;
            return text.ConvertHtmlEntities(YX_ESC_ENCODE, YX_ENT_AMP | YX_ENT_LT | YX_ENT_GT);
        }
    } hooks;
    Doc d("<p><a href=x>1 &lt; 2</a></p>");
    EXPECT_EQ("<p><a href=\"x#\">1 &lt; 2</a></p>", Html(d["p"], '"', &hooks));
    // One call each for p, a and the text inside it.
    EXPECT_EQ(3, hooks.nodes);

    // The start tags are out by the time the text hook fails. Its error comes back unchanged, and
    // neither the text nor an end tag follows.
    hooks.failOnText = E_ABORT;
    StrStm stm;
    EXPECT_EQ(E_ABORT, d["p"].DeParse(&stm, YX_GUMBO_WALK_ALL, &hooks, '"'));
    EXPECT_EQ("<p><a href=\"x#\">", stm.text);
}

TEST(GumboHtmlOut, StreamFailure_StopsTheOutput)
{
    Doc d("<p>one<b>two</b>three</p>");
    // Every write in turn fails; the output stops there with the stream's error.
    for (int n = 0;; ++n)
    {
        ASSERT_LT(n, 100);
        StrStm stm;
        stm.failAfter = n;
        HRESULT hr = d["p"].DeParse(&stm, YX_GUMBO_WALK_ALL, nullptr, '"');
        if (hr == S_OK)
        {
            EXPECT_EQ("<p>one<b>two</b>three</p>", stm.text);
            break;
        }
        EXPECT_EQ(STG_E_MEDIUMFULL, hr) << n;
        EXPECT_EQ(n, stm.writes);
    }
    // A missing stream is refused as an argument error by both outputs.
    EXPECT_EQ(E_INVALIDARG, d["p"].DeParse(nullptr, 7, nullptr, '"'));
    EXPECT_EQ(E_INVALIDARG, d["p"].DeParseAsText(nullptr, 7));
}

TEST(GumboHtmlTags, NamesOfKnownUnknownAndOwnTags)
{
    // A known tag comes out in lower case, P as p. An unknown one keeps the spelling of the
    // source, so the lookup below must ask for my-Widget exactly.
    Doc d("<body><P>x</P><my-Widget data-a=1>y</my-Widget><svg><circle r=1></circle></svg></body>");
    YxStrPieceA name;
    EXPECT_EQ("p", Piece(d["p"].GetTagName(name)));
    YxGumboHtmlNode widget = d["my-Widget"];
    ASSERT_TRUE(widget.IsValid());
    EXPECT_EQ(YX_GUMBO_TAG_UNKNOWN, widget.GetTag());
    EXPECT_EQ("<my-Widget data-a=\"1\">y</my-Widget>", Html(widget));

    // An own name replaces the source's; a known tag drops it again.
    EXPECT_EQ(S_OK, widget.SetTag(YX_GUMBO_TAG_UNKNOWN, YxStrPieceA("x-mark", YX_SZ)));
    EXPECT_EQ("<x-mark data-a=\"1\">y</x-mark>", Html(widget));
    EXPECT_EQ(S_OK, widget.SetTag(d["p"].GetTag(), YxStrPieceA("ignored", YX_SZ)));
    EXPECT_EQ("<p data-a=\"1\">y</p>", Html(widget));
    // An empty own name writes the content alone.
    EXPECT_EQ(S_OK, widget.SetTag(YX_GUMBO_TAG_UNKNOWN, YxStrPieceA("", 0)));
    EXPECT_EQ("y", Html(widget));

    // Only elements take a tag. A text node refuses the change and goes on reporting the unknown
    // tag with an empty name.
    YxGumboHtmlNode text = d["p"].GetChildren().GetAt(0);
    EXPECT_EQ(YX_E_UNSUPPORTED, text.SetTag(YX_GUMBO_TAG_UNKNOWN, YxStrPieceA("x", 1)));
    EXPECT_EQ(YX_GUMBO_TAG_UNKNOWN, text.GetTag());
    EXPECT_EQ("", Piece(text.GetTagName(name)));
}

TEST(GumboHtmlText, OwnAllAndSetText)
{
    // The own text joins just the direct text children, "a " and " d", which leaves two spaces
    // between them. The full text also takes "b" and "c" from the nested elements. The comment is
    // in neither.
    Doc d("<div>a <b>b<i>c</i></b> d<!--x--></div>");
    YxGumboHtmlNode div = d["div"];
    YxStrA own, all;
    HRESULT hr = S_OK;
    // GetOwnText returns the string it filled, so the ">" is appended to that same string.
    div.GetOwnText(own, hr).Assign(">", 1, YX_STROP_ADD);
    div.GetAllText(all, hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("a  d>", Str(own));
    EXPECT_EQ("a bc d", Str(all));

    // On a text node there are no child texts to collect, and the call still empties the string it
    // was given.
    YxStrA other;
    other.Assign("kept");
    div.GetChildren().GetAt(0).GetOwnText(other, hr);
    EXPECT_EQ("", Str(other));

    YxGumboHtmlNode t = d["i"].GetChildren().GetAt(0);
    EXPECT_EQ(S_OK, t.SetText("new"));
    EXPECT_STREQ("new", t.GetText());
    // A null text counts as an empty one: the node stays in the tree and adds nothing to the
    // output.
    EXPECT_EQ(S_OK, t.SetText(nullptr));
    EXPECT_STREQ("", t.GetText());
    EXPECT_EQ("<i></i>", Html(d["i"]));
    // An element has no text of its own to replace, which is reported as S_FALSE, a success code.
    EXPECT_EQ(S_FALSE, d["i"].SetText("x"));
    // An accumulator holding a failure is left alone.
    YxStrA none;
    hr = E_FAIL;
    div.GetAllText(none, hr);
    EXPECT_EQ("", Str(none));
}

TEST(GumboHtmlTrim, Table)
{
    struct Case
    {
        const char* html;  // trimmed: the first p
        // Bit 1 trims the start, bit 2 the end. The top bit makes the call hand back the
        // characters it cut. Without it lead and trail stay empty, even where spaces were removed.
        uint32_t flags;
        // YX_S_NOTHING_LEFT tells that no text remains. Elements emptied on the way stay in the
        // tree.
        HRESULT result;
        const char* out;
        // Trimming goes on through nested elements until it meets a character to keep. In the
        // fourth case the start gives up three spaces: before b, inside b and before x. The end
        // gives up two: after i and after y. The space before y is inside the text and stays. When
        // everything is blank, it all counts as leading.
        const char* leading;
        const char* trailing;
    } cases[] = {
        {"<p>  </p>", 3, YX_S_NOTHING_LEFT, "<p></p>", "", ""},
        {"<p> a </p>", 1, S_OK, "<p>a </p>", "", ""},
        {"<p> a </p>", 2, S_OK, "<p> a</p>", "", ""},
        {"<p> <b> </b> x <i> y </i> </p>", 0x80000003, S_OK, "<p><b></b>x <i> y</i></p>", "   ", "  "},
        {"<p><b> </b><i> </i></p>", 0x80000003, YX_S_NOTHING_LEFT, "<p><b></b><i></i></p>", "  ", ""},
        {"<p>x<!--c--></p>", 2, S_OK, "<p>x</p>", "", ""},
        {"<p><br> a</p>", 1, S_OK, "<p><br/>a</p>", "", ""},
    };
    for (const Case& c : cases)
    {
        Doc d(c.html);
        YxStrA lead, trail;
        EXPECT_EQ(c.result, d["p"].TrimText(c.flags, " ", 1, &lead, &trail)) << c.html;
        EXPECT_EQ(c.out, Html(d["p"])) << c.html;
        EXPECT_EQ(c.leading, Str(lead)) << c.html;
        EXPECT_EQ(c.trailing, Str(trail)) << c.html;
    }
}

TEST(GumboHtmlAttrs, FindAddRemoveAndValues)
{
    Doc d("<p ID=a Class='x y'>t</p>");
    // The reference is taken once and goes on showing the current attributes after the adds and
    // removals below.
    YxGumboVectorRef attrs = d["p"].GetAttrs();
    ASSERT_EQ(2u, attrs.GetCount());
    // Names are found without regard to case, and the source's ID and Class are written in lower
    // case.
    EXPECT_EQ(1, attrs.FindAttrIndex("CLASS"));
    EXPECT_EQ(-1, attrs.FindAttrIndex("style"));
    EXPECT_STREQ("x y", attrs.FindAttr("class").GetValue());
    // An index equal to the count is already out of range and gives an invalid holder, not an
    // error.
    EXPECT_FALSE(attrs.GetAttrAt(2).IsValid());
    EXPECT_FALSE(attrs.GetAt(0).IsValid());  // an attribute vector holds no nodes

    // Receives a holder for the new attribute, which starts with an empty value and can be filled
    // afterwards.
    YxGumboHtmlAttr added;
    EXPECT_EQ(S_OK, attrs.AddAttr(YxStrPieceA("data-n", YX_SZ), &added));
    EXPECT_EQ(E_INVALIDARG, attrs.AddAttr(YxStrPieceA("", 0)));
    EXPECT_STREQ("", added.GetValue());
    EXPECT_EQ(S_OK, added.SetValue(YxStrPieceA("7", 1)));
    EXPECT_EQ("<p id=\"a\" class=\"x y\" data-n=\"7\">t</p>", Html(d["p"]));
    EXPECT_EQ(S_OK, added.SetValue(YxStrPieceA("", 0)));
    EXPECT_EQ("<p id=\"a\" class=\"x y\" data-n>t</p>", Html(d["p"]));

    // There are three attributes now, so 3 is one past the last.
    EXPECT_EQ(E_INVALIDARG, attrs.RemoveAttrAt(3));
    EXPECT_EQ(S_OK, attrs.RemoveAttrAt(0));
    EXPECT_EQ("<p class=\"x y\" data-n>t</p>", Html(d["p"]));
    EXPECT_EQ(S_OK, attrs.RemoveAllAttrs());
    EXPECT_EQ("<p>t</p>", Html(d["p"]));
    for (int i = 0; i < 20; ++i)  // growth past the vector's first capacity
        EXPECT_EQ(S_OK, attrs.AddAttr(YxStrPieceA("a", 1)));
    EXPECT_EQ(20u, attrs.GetCount());

    // A text node has no attribute vector. Reading gives an empty reference, and each change
    // through it reports the invalid state.
    YxGumboVectorRef none = d["p"].GetChildren().GetAt(0).GetAttrs();
    EXPECT_EQ(YX_E_INVALID_STATE, none.AddAttr(YxStrPieceA("a", 1)));
    EXPECT_EQ(YX_E_INVALID_STATE, none.RemoveAttrAt(0));
    EXPECT_EQ(YX_E_INVALID_STATE, none.RemoveAllAttrs());
    // Setting a value through a holder without an attribute changes nothing and says so with
    // S_FALSE.
    EXPECT_EQ(S_FALSE, YxGumboHtmlAttr().SetValue(YxStrPieceA("x", 1)));
}

TEST(GumboHtmlAttrs, StyleProps_ReadAndWriteBack)
{
    // Setting one property rewrites the whole attribute without the spaces around colons and
    // semicolons: "font-size : 12px" becomes "font-size:14px" in its old place. A name not found
    // is added at the end, and names keep their case, so Color and color are two properties. A
    // semicolon inside quotes does not split a value, and an entry without a colon, such as bold,
    // is kept.
    struct Case
    {
        const char* style;
        const char* name;
        const char* value;
        const char* before;  // the value read before the change
        const char* after;   // the attribute after SetStyleProp
    } cases[] = {
        {"color: red; font-size : 12px", "font-size", "14px", "12px", "color:red;font-size:14px"},
        {"color:red;", "margin", "0", "", "color:red;margin:0"},
        {"", "color", "blue", "", "color:blue"},
        {"Color:red", "color", "x", "", "Color:red;color:x"},
        {"bold; a:1", "bold", "", "", "bold;a:1"},
        {"font-family: 'a;b'; x:1", "x", "2", "1", "font-family:'a;b';x:2"},
    };
    for (const Case& c : cases)
    {
        // The attribute is in double quotes so that the single quotes of the font-family case
        // reach the style text.
        std::string html = std::string("<p style=\"") + c.style + "\">t</p>";
        Doc d(html.c_str());
        YxGumboHtmlAttr style = d["p"].GetAttrs().FindAttr("style");
        YxStrPieceA v;
        style.GetStyleProp(c.name, v);
        EXPECT_EQ(c.before, Piece(v)) << c.style;
        EXPECT_EQ(S_OK, style.SetStyleProp(c.name, YxStrPieceA(c.value, YX_SZ))) << c.style;
        EXPECT_STREQ(c.after, style.GetValue()) << c.style;
        // Reading again shows that the rewritten text can be parsed back to the value just set.
        style.GetStyleProp(c.name, v);
        EXPECT_EQ(c.value, Piece(v)) << c.style;
    }
}

TEST(GumboHtmlNodes, InsertNew_PlacesAndNumbersChildren)
{
    Doc d("<ul><li>a</li><li>b</li></ul>");
    YxGumboHtmlNode ul = d["ul"];
    YxGumboHtmlNode first = ul.GetChildren().GetAt(0);
    YxGumboHtmlNode second = ul.GetChildren().GetAt(1);

    // The last argument picks the side of the sibling: false places the node before it, true after
    // it.
    YxGumboHtmlNode x = YxGumboHtmlNode::InsertNew(ul, YX_GUMBO_NODE_ELEMENT, first, false);
    ASSERT_TRUE(x.IsValid());
    // A new element has no tag name yet. Taking the tag from a sibling makes it an li, and the
    // name beside a known tag is not used.
    EXPECT_EQ(S_OK, x.SetTag(first.GetTag(), YxStrPieceA("", 0)));
    YxGumboHtmlNode t = YxGumboHtmlNode::InsertNew(x, YX_GUMBO_NODE_TEXT, YxGumboHtmlNode(), false);
    t.SetText("0");
    // Without a parent the node goes under the parent of the sibling, here ul.
    YxGumboHtmlNode w = YxGumboHtmlNode::InsertNew(YxGumboHtmlNode(), YX_GUMBO_NODE_WHITESPACE, second, true);
    w.SetText(" ");
    EXPECT_EQ("<ul><li>0</li><li>a</li><li>b</li> </ul>", Html(ul));
    // Each insertion renumbers the children that follow, so the index a node reports matches its
    // place in the vector.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(i, ul.GetChildren().GetAt(i).GetIndex());
    EXPECT_EQ(ul, w.GetParent());

    // Three refusals, each an invalid holder: a comment cannot be made, a text node cannot be a
    // parent, and without parent and sibling there is no place to insert.
    EXPECT_FALSE(YxGumboHtmlNode::InsertNew(ul, YX_GUMBO_NODE_COMMENT, YxGumboHtmlNode(), false).IsValid());
    EXPECT_FALSE(YxGumboHtmlNode::InsertNew(t, YX_GUMBO_NODE_TEXT, YxGumboHtmlNode(), false).IsValid());
    EXPECT_FALSE(YxGumboHtmlNode::InsertNew(YxGumboHtmlNode(), YX_GUMBO_NODE_TEXT, YxGumboHtmlNode(), false).IsValid());
    // Many children: the vector grows.
    for (int i = 0; i < 50; ++i)
        YxGumboHtmlNode::InsertNew(x, YX_GUMBO_NODE_ELEMENT, t, i % 2 == 0);
    // The 50 elements went in alternately after and before t, and t itself makes 51.
    EXPECT_EQ(51u, x.GetChildren().GetCount());
    for (uint32_t i = 0; i < 51; ++i)
        EXPECT_EQ(static_cast<int>(i), x.GetChildren().GetAt(i).GetIndex());
}

TEST(GumboHtmlNodes, QuoteCharOfTheFirstQuotedFirstAttribute)
{
    // Only the first attribute of an element is looked at, and an unquoted one sends the search on
    // to the next element. So c=3 d='4' gives nothing, although d is quoted. 0 means that no quote
    // was found.
    struct Case
    {
        const char* html;
        char quote;
    } cases[] = {
        {"<p a=1>x</p><p b='2'>y</p>", '\''},
        {"<p a=\"1\" b='2'>x</p>", '"'},
        {"<p>x</p><i c=3 d='4'>y</i>", 0},
        {"<p>x</p>", 0},
    };
    for (const Case& c : cases)
    {
        Doc d(c.html);
        EXPECT_EQ(c.quote, d.doc.GetRoot().GetOrigQuoteChar()) << c.html;
    }
}

TEST(GumboHtmlNodes, Walk_FlagsChooseWhatIsEnteredAndLeft)
{
    // Logs "+" on entering and "-" on leaving, which shows both the order of the walk and the
    // pairing of the calls.
    struct Recorder : YxGumboHtmlNode::Walker
    {
        std::string log;
        int stopAt = -1;
        int Enter(const YxGumboHtmlNode& n) override { return Note('+', n); }
        int Leave(const YxGumboHtmlNode& n) override { return Note('-', n); }
        int Note(char c, const YxGumboHtmlNode& n)
        {
            YxStrPieceA tag;
            n.GetTagName(tag);
            log += c;
            log += n.IsElement() ? Piece(tag) : std::string("#") + n.GetText();
            log += ' ';
            // A nonzero result stops the walk once the log is long enough. A negative stopAt turns
            // this off.
            return static_cast<int>(log.size()) >= stopAt && stopAt >= 0 ? 9 : 0;
        }
    };
    Doc d("<div><p>a</p>b</div>");
    // The flags add up: 1 reports the start node, 2 its direct children, 4 what lies deeper. With
    // 6 everything but the start node is reported.
    struct Case
    {
        uint32_t flags;
        const char* log;
    } cases[] = {
        {1, "+div -div "},
        {2, "+p -p +#b -#b "},
        {3, "+div +p -p +#b -#b -div "},
        {7, "+div +p +#a -#a -p +#b -#b -div "},
        {6, "+p +#a -#a -p +#b -#b "},
    };
    for (const Case& c : cases)
    {
        Recorder r;
        EXPECT_EQ(0, d["div"].Walk(r, c.flags));
        EXPECT_EQ(c.log, r.log) << c.flags;
    }
    Recorder r;
    // The log has 5 characters after div, 8 after p and 12 after the text, so the third Enter
    // returns 9. Walk hands that value back and calls no Leave for the nodes still open.
    r.stopAt = 10;
    EXPECT_EQ(9, d["div"].Walk(r, 7));
    EXPECT_EQ("+div +p +#a ", r.log);
}

TEST(GumboHtmlNodes, InvalidHolders_GiveEmptyAnswers)
{
    YxGumboHtmlNode n;
    YxStrPieceA name;
    EXPECT_EQ(0u, n.GetKind());
    EXPECT_EQ(-1, n.GetIndex());
    EXPECT_FALSE(n.GetParent().IsValid());
    EXPECT_FALSE(n.GetChildren().IsValid());
    EXPECT_EQ(0u, n.GetChildren().GetCount());
    EXPECT_EQ(YX_GUMBO_TAG_UNKNOWN, n.GetTag());
    EXPECT_EQ("", Piece(n.GetTagName(name)));
    EXPECT_STREQ("", n.GetText());
    EXPECT_EQ(S_FALSE, n.SetText("x"));
    EXPECT_EQ(YX_E_UNSUPPORTED, n.SetTag(1, name));
    EXPECT_EQ(YX_S_NOTHING_LEFT, n.TrimText(3, " ", 1, nullptr, nullptr));
    EXPECT_EQ(0, n.GetOrigQuoteChar());
    YxGumboHtmlAttr a;
    EXPECT_STREQ("", a.GetName());
    EXPECT_STREQ("", a.GetValue());

    // A document that has parsed nothing has no root and holds no blocks.
    YxGumboHtmlDoc empty;
    EXPECT_FALSE(empty.GetRoot().IsValid());
    EXPECT_EQ(0u, empty.GetBlockCount());

    YxGumboHtmlNodes nodes;
    EXPECT_FALSE(nodes.GetNode(0).IsValid());
    EXPECT_FALSE(nodes.IsNotEmpty());
    Doc d("<p>x</p>");
    // The two lookups give separate holders of one node. Uniqueness goes by the node, so the
    // second is turned away with a success code.
    EXPECT_EQ(S_OK, nodes.AddUnique(d["p"]));
    EXPECT_EQ(YX_S_ALREADY_EXISTS, nodes.AddUnique(d["p"]));
    EXPECT_EQ(1u, nodes.GetCount());
    EXPECT_EQ(0, nodes.IndexOf(d["p"]));
    // The source has no body tag, but the parser adds the element, so this is a real node that is
    // missing from the list.
    EXPECT_EQ(-1, nodes.IndexOf(d["body"]));
}

// --- the block list --------------------------------------------------------------------

struct CountingHeap
{
    // Static, because the heap functions are plain pointers with no room for an object. So one
    // instance at a time may be in use.
    static long live;
    static long calls;
    static long failAt;  // the call that finds no memory (1-based; 0: none)
    static void* Alloc(uint32_t size)
    {
        // The failing call is counted but adds no live block. Since the test is for equality, just
        // that one call fails and later ones succeed again.
        if (++calls == failAt)
            return nullptr;
        ++live;
        return YxMemRealloc(size, nullptr);
    }
    static void Free(void* p)
    {
        // Taken off on each call, so live returns to zero only if every successful Alloc is
        // matched by one Free.
        --live;
        YxMemFree(p);
    }
    CountingHeap(long fail)
    {
        // The counters are set before the functions are installed, so numbering starts at 1 for
        // the first allocation of the test.
        live = calls = 0;
        failAt = fail;
        YxGumboSetHeapFns(&Alloc, &Free);
    }
    // A document must be gone or freed before this runs. Its blocks came from Alloc and have to go
    // back through Free, which is why the tests declare the heap first.
    ~CountingHeap() { YxGumboSetHeapFns(nullptr, nullptr); }
};
long CountingHeap::live;
long CountingHeap::calls;
long CountingHeap::failAt;

// Small, yet with a doctype, attributes, an entity, a comment and a table cell whose row the
// parser must add, so that a parse allocates for many different reasons.
const char kSmall[] = "<!DOCTYPE html><html><head><title>t</title></head>"
                      "<body><p class=a id='b'>one &amp; <b>two</b></p><table><td>x</table><!-- c --></body></html>";

TEST(GumboHtmlHeap, EveryBlockGoesBackWithTheDocument)
{
    CountingHeap heap(0);
    {
        YxGumboHtmlDoc doc;
        ASSERT_EQ(S_OK, doc.Parse(kSmall));
        // The document's own count must agree with the heap, so no block of the parse is left out
        // of its list.
        EXPECT_EQ(static_cast<uint32_t>(CountingHeap::live), doc.GetBlockCount());
        YxGumboHtmlNode p = Find(doc.GetRoot(), "p");
        // A new tag name, an attribute and a node with text need memory after the parse. These
        // blocks must be in the document's list too, or live would not come back to zero.
        p.SetTag(YX_GUMBO_TAG_UNKNOWN, YxStrPieceA("q", 1));
        p.GetAttrs().AddAttr(YxStrPieceA("x", 1));
        YxGumboHtmlNode::InsertNew(p, YX_GUMBO_NODE_TEXT, YxGumboHtmlNode(), false).SetText("z");
        // Parsing again frees the first document first.
        ASSERT_EQ(S_OK, doc.Parse("<p>x</p>"));
        EXPECT_EQ(static_cast<uint32_t>(CountingHeap::live), doc.GetBlockCount());
    }
    EXPECT_EQ(0, CountingHeap::live);
}

TEST(GumboHtmlHeap, FailingAtEachAllocationOfAParse_ThrowsAndLosesNothing)
{
    // A first run without failures counts the allocations of one parse. The loop then repeats the
    // parse and lets exactly one of them fail each time.
    long total;
    {
        CountingHeap heap(0);
        YxGumboHtmlDoc doc;
        ASSERT_EQ(S_OK, doc.Parse(kSmall));
        total = CountingHeap::calls;
    }
    // Guards the test itself: with a count near zero the loop would prove little.
    ASSERT_GT(total, 20);
    for (long k = 1; k <= total; ++k)
    {
        CountingHeap heap(k);
        YxGumboHtmlDoc doc;
        HRESULT hr = S_OK;
        try
        {
            // Running out of memory leaves Parse as an exception, and the code it carries is
            // compared below like a returned one.
            hr = doc.Parse(kSmall);
        }
        catch (const HRes& e)
        {
            hr = e.hr;
        }
        EXPECT_EQ(E_OUTOFMEMORY, hr) << "allocation " << k;
        // Freed by hand, as live has to be read while the counting heap is still installed. It
        // also shows that a half-built document can be freed.
        doc.Free();
        EXPECT_EQ(0, CountingHeap::live) << "allocation " << k;
    }
}

TEST(GumboHtmlHeap, FailingAllocationInAChange_Throws)
{
    CountingHeap heap(0);
    YxGumboHtmlDoc doc;
    ASSERT_EQ(S_OK, doc.Parse("<p>x</p>"));
    YxGumboHtmlNode p = Find(doc.GetRoot(), "p");
    // calls is the number so far, so one more is the next allocation, the copy of the new text.
    CountingHeap::failAt = CountingHeap::calls + 1;
    EXPECT_THROW(p.GetChildren().GetAt(0).SetText("yy"), HRes);
    // The new text is allocated before the old one is given up, so a failure leaves the node as it
    // was.
    EXPECT_STREQ("x", p.GetChildren().GetAt(0).GetText());
    // The first allocation of the add succeeds and the second fails. The attribute must not be
    // counted half made, and the block already obtained goes back with the document.
    CountingHeap::failAt = CountingHeap::calls + 2;
    EXPECT_THROW(p.GetAttrs().AddAttr(YxStrPieceA("a", 1)), HRes);
    EXPECT_EQ(0u, p.GetAttrs().GetCount());
    doc.Free();
    EXPECT_EQ(0, CountingHeap::live);
}

// A tree 100,000 elements deep made by hand (a parse builds none that deep):
// the walks, outputs and trims run without recursion.
TEST(GumboHtmlDeep, HundredThousandLevels_WalkedWrittenTrimmedAndFreed)
{
    const int depth = 100000;
    YxGumboHtmlDoc doc;
    ASSERT_EQ(S_OK, doc.Parse("<div></div>"));
    HRESULT hr = S_OK;
    // The parsed div is the first level, which is why the loop below starts at 1.
    YxGumboHtmlNode cur = doc.GetRoot().SelectFirst("div", hr);
    ASSERT_TRUE(cur.IsValid());
    const uint32_t divTag = cur.GetTag();
    for (int i = 1; i < depth; ++i)
    {
        cur = YxGumboHtmlNode::InsertNew(cur, YX_GUMBO_NODE_ELEMENT, YxGumboHtmlNode(), false);
        ASSERT_TRUE(cur.IsValid());
        ASSERT_EQ(S_OK, cur.SetTag(divTag, YxStrPieceA("div", 3)));
    }
    YxGumboHtmlNode text = YxGumboHtmlNode::InsertNew(cur, YX_GUMBO_NODE_TEXT, YxGumboHtmlNode(), false);
    ASSERT_EQ(S_OK, text.SetText(" deep "));

    struct Counter : YxGumboHtmlNode::Walker
    {
        int enters = 0, leaves = 0;
        // The comma expression counts the call and returns 0, so the walk goes on.
        int Enter(const YxGumboHtmlNode&) override { return ++enters, 0; }
        int Leave(const YxGumboHtmlNode&) override { return ++leaves, 0; }
    } c;
    EXPECT_EQ(0, doc.GetDocument().Walk(c, YX_GUMBO_WALK_ALL));
    EXPECT_EQ(c.enters, c.leaves);
    // More than depth, because the text, html, head and body are entered as well.
    EXPECT_GT(c.enters, depth);

    YxStrA all;
    doc.GetRoot().GetAllText(all, hr);
    EXPECT_EQ(" deep ", Str(all));
    StrStm stm;
    EXPECT_EQ(S_OK, doc.GetRoot().DeParseAsText(&stm, YX_GUMBO_WALK_ALL));
    EXPECT_EQ(" deep ", stm.text);
    StrStm out;
    // Each level adds 5 characters for the start tag and 6 for the end tag, 11 in all. The tags of
    // html, head and body take 39, and the text with its two spaces 6, which makes the 45.
    EXPECT_EQ(S_OK, doc.GetRoot().DeParse(&out, YX_GUMBO_WALK_ALL, nullptr, '"'));
    // <html><head></head><body>, the divs around the text, </body></html>
    EXPECT_EQ(static_cast<size_t>(depth) * 11 + 45, out.text.size());
    EXPECT_EQ(S_OK, doc.GetRoot().TrimText(3, " ", 1, nullptr, nullptr));
    // Emptied first, so that the untrimmed text read above cannot take part in the comparison.
    all.Free();
    doc.GetRoot().GetAllText(all, hr);
    EXPECT_EQ("deep", Str(all));
    doc.Free();
    EXPECT_EQ(0u, doc.GetBlockCount());
}

// Parsing a document nested 100,000 deep builds no element below the bound:
// the text stays, the tags beyond the bound and their end tags go.
TEST(GumboHtmlDeep, ParseBoundsTheDepthAndKeepsTheText)
{
    struct Case
    {
        const char* name;
        std::string html;
        size_t divs;         // the elements the tree keeps
        const char* text;    // all its text
    };
    // Repeats open n times, then inner once, then close n times. An empty close leaves the
    // elements open, and with inner and close both empty it makes a plain row.
    auto nest = [](const char* open, const char* inner, const char* close, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += open;
        s += inner;
        for (int i = 0; i < n; ++i)
            s += close;
        return s;
    };
    // The second case has a ">" inside a quoted value, which must not be taken for the end of the
    // tag. Its "y" comes after end tags whose start tags were dropped and must still be kept. The
    // third case nests exactly to the bound and loses nothing.
    const Case cases[] = {
        {"unclosed", nest("<div>", " deep ", "", 100000), YX_GUMBO_MAX_DEPTH, " deep "},
        {"closed, text after", nest("<div class='a>b'>", "x", "</div>", 100000) + "y", YX_GUMBO_MAX_DEPTH, "xy"},
        {"within the bound", nest("<div>", "x", "</div>", YX_GUMBO_MAX_DEPTH), YX_GUMBO_MAX_DEPTH, "x"},
        // Paragraphs and items close each other: many in a row nest nothing.
        {"siblings closed by their kind", nest("<p>a", "", "", 5000) + nest("<li>b", "", "", 5000), 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        YxGumboHtmlDoc doc;
        // The limit of five seconds is generous for a parse whose time grows with the length, and
        // catches one that searches all open elements again for each tag.
        DWORD start = GetTickCount();
        ASSERT_EQ(S_OK, doc.Parse(c.html.c_str(), static_cast<UINT>(c.html.size())));
        EXPECT_LT(GetTickCount() - start, 5000u);
        HRESULT hr = S_OK;
        YxGumboHtmlNodes divs;
        EXPECT_EQ(S_OK, doc.GetRoot().SelectAll("div", hr, divs));
        // The html and body elements the parser adds are not in this number: the bound is reached
        // by the divs alone.
        EXPECT_EQ(c.divs, divs.GetCount());
        YxStrA all;
        doc.GetRoot().GetAllText(all, hr);
        if (c.text)
        {
            EXPECT_EQ(c.text, Str(all));
        }
        else
        {
            // Every paragraph and item is there, none inside another.
            YxGumboHtmlNodes ps;
            EXPECT_EQ(S_OK, doc.GetRoot().SelectAll("p", hr, ps));
            EXPECT_EQ(5000u, ps.GetCount());
            EXPECT_FALSE(doc.GetRoot().SelectFirst("p p", hr).IsValid());
        }
    }
}

}  // namespace
