// Text-format attributes into character formats and fonts, at fixed DPI
// values; the shared font objects and the named fonts of the layouts.
#include "Win/TextFormat.h"

#include "WindowsTestUtil.h"

#include "YxGenI/Results.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// One definition node per XML text "<d .../>".
class Defs
{
public:
    // Parses each text into a document of its own and keeps a handle to its root element. The
    // order of the texts is the order of the nodes, which decides between nodes that set the same
    // attribute.
    explicit Defs(std::initializer_list<const char*> xml)
    {
        for (const char* x : xml)
        {
            m_docs.push_back(std::make_unique<pugi::xml_document>());
            EXPECT_TRUE(m_docs.back()->load_string(x)) << x;
            m_nodes.push_back(m_docs.back()->first_child());
        }
    }
    const pugi::xml_node* Nodes() const { return m_nodes.data(); }
    uint32_t Count() const { return static_cast<uint32_t>(m_nodes.size()); }

private:
    // A pugi::xml_node is only a handle into its document, so the documents have to live as long
    // as the nodes. Holding them by pointer keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<pugi::xml_document>> m_docs;
    std::vector<pugi::xml_node> m_nodes;
};

// A negative lfHeight is a character height and a positive one a cell height. The remaining fields
// are zero, so tests can compare whole structures or read an untouched effect as 0.
LOGFONTW BaseFont(LONG height, LONG weight = FW_NORMAL)
{
    LOGFONTW f = {};
    f.lfHeight = height;
    f.lfWeight = weight;
    wcscpy(f.lfFaceName, L"Tahoma");
    return f;
}

TEST(TextFormat, FontSizesAtEachDpi)
{
    // Unsigned sizes are absolute points and give a positive height whatever the base was: 10.5
    // points at 96 DPI is 10.5 * 96 / 72 = 14.
    struct
    {
        const char* xml;
        // Signed sizes start from this height, go through points and keep its sign. At 120 DPI,
        // -15 is 9 points; +2 makes 11, and 11 * 120 / 72 = 18.33 rounds to -18.
        LONG base;
        int dpi;
        LONG height;
    } cases[] = {
        {"<d font.size='14'/>", -12, 96, 19},  // MulDiv(14000, 96, 72000) rounds 18.67 up
        {"<d font.size='14'/>", -12, 120, 23},
        {"<d font.size='14'/>", -12, 144, 28},
        {"<d font.size='10.5'/>", -12, 96, 14},
        {"<d font.size='+2'/>", -12, 96, -15},  // -9 pt grows to -11 pt
        {"<d font.size='-2'/>", -12, 96, -9},   // -9 pt shrinks to -7 pt
        {"<d font.size='+2'/>", 16, 96, 19},    // 12 pt grows to 14 pt
        {"<d font.size='+2'/>", -15, 120, -18},
        {"<d font.size='abc'/>", -12, 96, 0},  // unreadable: 0 points
        {"<d font.size='' font.size.y='14'/>", -12, 96, 19},
        {"<d font.size.y='+0'/>", -12, 144, -12},
    };
    for (const auto& c : cases)
    {
        Defs d({c.xml});
        // The function changes the font in place, so each case needs a fresh one; otherwise the
        // relative sizes would add up from case to case.
        LOGFONTW f = BaseFont(c.base);
        // The result tells that a text-format attribute was present, not that its value was
        // readable: 'abc' also returns true.
        EXPECT_TRUE(YxQuellixApplyTextFormatToLogFont(&f, d.Nodes(), d.Count(), c.dpi)) << c.xml;
        EXPECT_EQ(f.lfHeight, c.height) << c.xml << " at " << c.dpi;
    }
}

TEST(TextFormat, ColoursAndEffectsIntoTheCharacterFormat)
{
    Defs d({"<d foreColor='255,0,0' backColor='' font.bold='true' font.italic='false' font.subscript='1'/>"});
    // The parser adds to the structure it is given, and cbSize must survive because a rich edit
    // control tells the structure's version by it.
    CHARFORMAT2W cf = {};
    cf.cbSize = sizeof(cf);
    YxQuellixParseTextFormat(&cf, d.Nodes(), d.Count(), 96);
    EXPECT_EQ(cf.cbSize, 116u);
    // The mask names what the text specifies and dwEffects gives the value. Italic is in the mask
    // with its effect clear, which turns italic off rather than leaving it as it was.
    EXPECT_EQ(cf.dwMask, DWORD(CFM_COLOR | CFM_BACKCOLOR | CFM_BOLD | CFM_ITALIC | CFM_SUBSCRIPT | CFM_SUPERSCRIPT));
    // COLORREF keeps red in the low byte, so 255,0,0 becomes 0x0000FF and not 0xFF0000.
    EXPECT_EQ(cf.crTextColor, 0x0000FFu);
    EXPECT_EQ(cf.dwEffects, DWORD(CFE_AUTOBACKCOLOR | CFE_BOLD | CFE_SUBSCRIPT));

    struct
    {
        const char* text;
        // Each part is cut to one byte and missing parts are 0: in "300,1" red is 300 - 256 = 44,
        // green is 1 and blue is 0.
        COLORREF colour;
    } colours[] = {{"255,0,0", 0x0000FF}, {"0,128,255", 0xFF8000}, {"300,1", 0x0001 << 8 | 44}, {"x", 0},
                   {"", 0}};
    for (const auto& c : colours)
        EXPECT_EQ(YxQuellixParseColour(c.text), c.colour) << c.text;

    // The text attribute is not a text-format one, so the call reports false. The font f stays as
    // built and is the reference for the comparison below.
    Defs none({"<d text='x'/>"});
    LOGFONTW f = BaseFont(-12);
    EXPECT_FALSE(YxQuellixApplyTextFormatToLogFont(&f, none.Nodes(), none.Count(), 96));
    // Colours alone change no font, but they are text-format attributes.
    Defs colourOnly({"<d foreColor='1,2,3'/>"});
    LOGFONTW g = BaseFont(-12);
    EXPECT_TRUE(YxQuellixApplyTextFormatToLogFont(&g, colourOnly.Nodes(), colourOnly.Count(), 96));
    EXPECT_EQ(memcmp(&g, &f, sizeof(f)), 0);
}

TEST(TextFormat, FontFieldsAndTheFirstNodeWins)
{
    // Precedence is settled per attribute, not per node: bold comes from the first node, while
    // underline, strikeout and size, which it lacks, come from the second.
    Defs d({"<d font.bold='false' font.face='Courier New Cyr Bold'/>",
            "<d font.bold='true' font.underline='true' font.strikeout='yes' font.size='20'/>"});
    // Starts bold so that an ignored 'false' would show as a weight left at FW_BOLD.
    LOGFONTW f = BaseFont(-12, FW_BOLD);
    ASSERT_TRUE(YxQuellixApplyTextFormatToLogFont(&f, d.Nodes(), d.Count(), 96));
    EXPECT_EQ(f.lfWeight, FW_NORMAL) << "false is applied, and the first node wins";
    EXPECT_EQ(f.lfUnderline, 1);
    EXPECT_EQ(f.lfStrikeOut, 1);
    EXPECT_EQ(f.lfItalic, 0);
    // 20 points at 96 DPI is 26.67, rounded to 27.
    EXPECT_EQ(f.lfHeight, 27);
    EXPECT_STREQ(f.lfFaceName, L"Courier New Cyr Bold") << "20 characters reach the font whole";

    // lfFaceName holds 32 characters including the terminator, so of these 36 the 26 letters and
    // the first five digits remain.
    Defs longFace({"<d font.face='ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'/>"});
    ASSERT_TRUE(YxQuellixApplyTextFormatToLogFont(&f, longFace.Nodes(), longFace.Count(), 96));
    EXPECT_STREQ(f.lfFaceName, L"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234") << "31 characters and the terminator";
}

// The engine window part at a DPI (0: the display's), for its font cache.
struct EngineFonts
{
    // A constructor returns no result, so success is kept in ok for the test to assert before it
    // uses win. Term runs at the end of the scope, after the tests have released their fonts.
    explicit EngineFonts(uint32_t dpi) { ok = SUCCEEDED(win.Init(dpi)); }
    ~EngineFonts() { win.Term(); }
    YxQuellixEngineWin win;
    bool ok;
};

// The DPI is applied twice on this path: first from points to the height asked for, 14 * 144 / 72
// = 28, then by the font creation, 28 * 144 / 96 = 42.
TEST(Fonts, FixedDpiScalesTheCreatedFont)
{
    EngineFonts e(144);
    ASSERT_TRUE(e.ok);
    Defs d({"<d font.face='Tahoma' font.size='14'/>"});
    LOGFONTW f = BaseFont(-12);
    ASSERT_TRUE(YxQuellixApplyTextFormatToLogFont(&f, d.Nodes(), d.Count(), e.win.GetDpiY()));
    EXPECT_EQ(f.lfHeight, 28);
    YxQuellixEngineWin::Font* a = YxQuellixGetItemFont(e.win, d.Nodes(), d.Count());
    ASSERT_TRUE(a);
    LOGFONTW made = {};
    // GetObjectW reads the values the GDI font was really created with, while GetLogFont returns
    // those it was requested with.
    ASSERT_TRUE(GetObjectW(a->Get(), sizeof(made), &made));
    EXPECT_EQ(made.lfHeight, 42) << "MulDiv(28, 144, 96)";
    EXPECT_EQ(a->GetLogFont().lfHeight, 28) << "cached under the height asked for";
    // A second request with the same attributes returns the same object with another reference,
    // hence two Release calls for one pointer.
    YxQuellixEngineWin::Font* b = YxQuellixGetItemFont(e.win, d.Nodes(), d.Count());
    EXPECT_EQ(a, b) << "shared";
    b->Release();
    a->Release();

    // With 0 no DPI is fixed, so the requested height reaches GDI unchanged.
    EngineFonts display(0);
    ASSERT_TRUE(display.ok);
    LOGFONTW g = BaseFont(28);
    YxQuellixEngineWin::Font* c = display.win.CreateFont(g);
    ASSERT_TRUE(c);
    ASSERT_TRUE(GetObjectW(c->Get(), sizeof(made), &made));
    EXPECT_EQ(made.lfHeight, 28) << "a DPI the host did not fix scales nothing";
    c->Release();
}

TEST(Fonts, NamedFontsFirstLoadedWins)
{
    pugi::xml_document root, included;
    ASSERT_TRUE(root.load_string(
        "<layout><fonts><font id='Translater' font.face='Times New Roman' font.size='14'/>"
        "<font id='Plain'/></fonts></layout>"));
    ASSERT_TRUE(included.load_string("<layout><window><fonts><font id='Translater' font.face='Arial'/>"
                                     "<font id='Small' font.size='-1'/></fonts></window></layout>"));
    // The array order is the search order. The second layout has its fonts element below window
    // rather than directly below layout, and both places have to be searched.
    pugi::xml_node layouts[] = {root, included};
    EngineFonts e(96);
    ASSERT_TRUE(e.ok);
    YxQuellixEngineWin::Font* f = nullptr;
    ASSERT_EQ(YxQuellixGetNamedFont(e.win, "Translater", layouts, 2, &f), S_OK);
    EXPECT_STREQ(f->GetLogFont().lfFaceName, L"Times New Roman");
    EXPECT_EQ(f->GetLogFont().lfHeight, 19);
    f->Release();
    ASSERT_EQ(YxQuellixGetNamedFont(e.win, "Small", layouts, 2, &f), S_OK) << "found in the included file";
    // The message font depends on the user's settings, so only the relation between the heights
    // can be checked, and by absolute value because either sign is possible.
    LONG message = e.win.GetMessageFont()->GetLogFont().lfHeight;
    EXPECT_LT(abs(f->GetLogFont().lfHeight), abs(message)) << "one point smaller";
    EXPECT_NE(f->GetLogFont().lfHeight, 0);
    f->Release();
    ASSERT_EQ(YxQuellixGetNamedFont(e.win, "Plain", layouts, 2, &f), S_OK);
    EXPECT_EQ(f, e.win.GetMessageFont()) << "no attributes: the message font itself";
    f->Release();
    // Taken before the failing lookup, which must leave the cache as it is and reset the out
    // pointer, still holding the font released above, to null.
    size_t cached = e.win.GetFontCacheSize();
    EXPECT_EQ(YxQuellixGetNamedFont(e.win, "translater", layouts, 2, &f), YX_E_NOT_FOUND) << "ids are exact";
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(e.win.GetFontCacheSize(), cached) << "nothing created";
}

TEST(Fonts, ItemFontSentToTheWindowReadsBack)
{
    EngineFonts e(96);
    ASSERT_TRUE(e.ok);
    Defs d({"<d font.face='Tahoma' font.size='14' font.bold='true'/>"});
    YxQuellixEngineWin::Font* font = YxQuellixGetItemFont(e.win, d.Nodes(), d.Count());
    ASSERT_TRUE(font);
    HWND w = CreateWindowExW(0, L"STATIC", L"Text", WS_POPUP, 0, 0, 100, 30, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    // WM_SETFONT hands over the handle without copying the font. The window must therefore be
    // destroyed before the font is released.
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font->Get()), TRUE);
    HFONT got = reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
    EXPECT_EQ(got, font->Get());
    LOGFONTW lf = {};
    ASSERT_TRUE(GetObjectW(got, sizeof(lf), &lf));
    EXPECT_EQ(lf.lfHeight, 19);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_STREQ(lf.lfFaceName, L"Tahoma");
    DestroyWindow(w);
    font->Release();

    Defs none({"<d/>"});
    // Without attributes the item shares the message font, yet the call still gives a reference
    // that has to be released.
    YxQuellixEngineWin::Font* plain = YxQuellixGetItemFont(e.win, none.Nodes(), none.Count());
    EXPECT_EQ(plain, e.win.GetMessageFont());
    plain->Release();
}

TEST(MeasureText, EmptyOneLineAndBalancedWrap)
{
    EngineFonts e(96);
    ASSERT_TRUE(e.ok);
    YxQuellixEngineWin::Font* font = e.win.GetMessageFont();
    HDC dc = CreateCompatibleDC(nullptr);
    // Starts non-zero, so the zeros below prove that both fields were written for an empty text.
    SIZE size = {5, 5};
    YxQuellixMeasureText(dc, font->Get(), &size, false, L"", DT_LEFT, false, 0, 0);
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);

    const wchar_t* text = L"alpha beta gamma delta";
    SIZE line = {0, 0};
    YxQuellixMeasureText(dc, font->Get(), &line, false, text, DT_LEFT | DT_SINGLELINE, false, 0, 0);
    EXPECT_GT(line.cx, 0);
    EXPECT_GT(line.cy, 0);

    // With the room of two lines the balanced wrap is narrower than one line
    // and no taller than the height given.
    SIZE two = {0, line.cy * 2};
    // Here cy is input as well as output: it brings the available height in and takes the measured
    // one back.
    YxQuellixMeasureText(dc, font->Get(), &two, true, text, DT_LEFT | DT_WORDBREAK, false, 0, 0);
    EXPECT_LT(two.cx, line.cx);
    // The lower bound rules out a wrap into a needlessly narrow column, which would need more than
    // the two lines.
    EXPECT_GT(two.cx, line.cx / 3);
    EXPECT_LE(two.cy, line.cy * 2);
    // With less than two lines of room: one line.
    SIZE low = {0, line.cy};
    YxQuellixMeasureText(dc, font->Get(), &low, true, text, DT_LEFT | DT_WORDBREAK, false, 0, 0);
    EXPECT_EQ(low.cx, line.cx);
    DeleteDC(dc);
}

}  // namespace
