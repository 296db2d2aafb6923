// The clipboard history without the clipboard: the items of constructed
// content (text, HTML, rich text, pictures, damaged DIBs and CF_HTML, the
// markers that keep content out) and their insertion into the lists.
#include "HistoryTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using namespace yxet;

namespace {

// Excerpts show a line break as a pilcrow and a tab as an arrow, so that the text of an item fits
// on one line.
const wchar_t kPilcrow = L'\x00B6';
const wchar_t kArrow = L'\x2192';

// The same format table goes into the constructed content and into MakeClipItem, so both sides
// agree on the registered numbers.
const Sys::ClipFormats& F() { return YxSwitcherClipFormats(); }

// An item without an excerpt has a null buffer, from which a std::wstring must not be built; it is
// read as the empty string.
std::wstring Excerpt(const CSwitcher::ClipItemDesc& d)
{
    return d.excerpt.GetBuffer() ? std::wstring(d.excerpt.GetBuffer(), d.excerpt.GetLength()) : std::wstring();
}

struct TextCase
{
    const char* name;
    std::vector<UINT> formats;  // CF_UNICODETEXT, html, rtf in the order given (0: html, 1: rtf)
    std::wstring text;
    std::string fragment;
    HRESULT hr;
    uint32_t type;
    std::wstring excerpt;
};

// HTML and RTF get their real numbers only when they are registered at run time, so the table uses
// these two keys and the loop below turns them into F().html and F().rtf.
const UINT kHtml = 0;
const UINT kRtf = 1;

TEST(HistoryItem, TextItems_TypeAndExcerpt)
{
    // The limit of 250 counts units of the source text. The first five units plus 245 of the x
    // make 250; CR LF then shrinks to one pilcrow, which leaves 249 characters before the dots.
    std::wstring longText = L"a\tb\r\n" + std::wstring(295, L'x');
    std::wstring longExcerpt = std::wstring(L"a") + kArrow + L"b" + kPilcrow + std::wstring(245, L'x') + L"...";
    // The surrogate pair occupies units 249 and 250, so a cut after 250 units would leave half a
    // character. The excerpt must stop at 249.
    std::wstring pair = std::wstring(249, L'y') + L"\xD83D\xDE00" + L"zz";
    // Type 1 is plain text and type 2 text with HTML or RTF beside it. The excerpt prefers the
    // plain text and falls back to the HTML fragment; RTF is not read for it, so RTF alone gives
    // S_FALSE and no item, as does text of nothing but CR.
    const TextCase cases[] = {
        {"plain", {CF_UNICODETEXT}, L"Hello", "", S_OK, 1, L"Hello"},
        {"300 units with CR LF and TAB", {CF_UNICODETEXT}, longText, "", S_OK, 1, longExcerpt},
        {"exactly the limit", {CF_UNICODETEXT}, std::wstring(250, L'q'), "", S_OK, 1, std::wstring(250, L'q')},
        {"pair at the limit not split", {CF_UNICODETEXT}, pair, "", S_OK, 1, std::wstring(249, L'y') + L"..."},
        {"html alone", {kHtml}, L"", "<b>x</b>", S_OK, 2, L"x"},
        {"html beside text: the text", {kHtml, CF_UNICODETEXT}, L"plain", "<b>rich</b>", S_OK, 2, L"plain"},
        {"rtf beside text", {kRtf, CF_UNICODETEXT}, L"t", "", S_OK, 2, L"t"},
        {"rich text alone", {kRtf}, L"", "", S_FALSE, 0, L""},
        {"empty text", {CF_UNICODETEXT}, L"", "", S_FALSE, 0, L""},
        {"only CR", {CF_UNICODETEXT}, L"\r\r", "", S_FALSE, 0, L""},
        {"empty text, html fragment", {CF_UNICODETEXT, kHtml}, L"", "<i>h</i>", S_OK, 2, L"h"},
        {"nothing", {}, L"", "", S_FALSE, 0, L""},
    };
    for (const TextCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        YX_CLIP_ALL_DATA data;
        // The blocks are added in the order of the row, because some rows put the formatted block
        // before the text to show that the text is still preferred.
        for (UINT f : c.formats)
        {
            if (f == kHtml)
                AddBlock(data, F().html, CfHtml(c.fragment));
            else if (f == kRtf)
                AddBlock(data, F().rtf, Bytes{'{', '\\', 'r', 't', 'f', '1', ' ', 'x', '}'});
            else
                AddText(data, c.text);
        }
        CSwitcher::ClipItemDesc desc;
        // The second argument selects the kind of item wanted, 1 for text and 3 for a picture; the
        // last is the excerpt limit.
        EXPECT_EQ(Hex(c.hr), Hex(CSwitcher::MakeClipItem(F(), 1, desc, data, 250)));
        EXPECT_EQ(c.type, desc.type);
        EXPECT_TRUE(Excerpt(desc) == c.excerpt) << "excerpt of " << desc.excerpt.GetLength() << " units";
        if (desc.excerpt.GetBuffer())
        {
            // The excerpt is readable text of the user, so its buffer has to be marked for wiping
            // when it is freed.
            EXPECT_TRUE(desc.excerpt.IsWipeOnFree());
        }
    }
}

// The offsets in a CF_HTML header come from another program and cannot be relied on. The rows have
// an end past the block, an end before the start, a number with a letter in it, and a number too
// large for 32 bits.
TEST(HistoryItem, MalformedCfHtml_GivesNoItem)
{
    const char* blocks[] = {
        "Version:0.9\r\nStartHTML:0\r\nEndHTML:9999\r\nStartFragment:0\r\nEndFragment:9999\r\n",
        "Version:0.9\r\nStartFragment:90\r\nEndFragment:80\r\n<b>x</b>",
        "Version:0.9\r\nStartFragment:1x\r\nEndFragment:20\r\n",
        "Version:0.9\r\nStartFragment:99999999999\r\nEndFragment:99999999999\r\n",
    };
    for (const char* block : blocks)
    {
        YX_CLIP_ALL_DATA data;
        // strlen leaves out the terminating zero, so the parser gets a block that ends right after
        // its last character and must go by the size.
        AddBlock(data, F().html, Bytes(block, block + strlen(block)));
        CSwitcher::ClipItemDesc desc;
        EXPECT_NE(S_OK, CSwitcher::MakeClipItem(F(), 1, desc, data, 250));
        EXPECT_EQ(0u, desc.excerpt.GetLength());
    }
}

// --- pictures ---------------------------------------------------------------------------

uint8_t AlphaAt(const HistoryHost& host, int x, int y)
{
    // The host keeps the preview as 32-bit pixels, row after row, with alpha in the top byte: 0 is
    // transparent and 255 opaque.
    return static_cast<uint8_t>(host.preview[static_cast<size_t>(y) * host.previewWidth + x] >> 24);
}

// Makes the image item of the content and hands its preview to the host.
HRESULT ImageItem(HistoryHost& host, const YX_CLIP_ALL_DATA& data, CSwitcher::ClipItemDesc& desc)
{
    HRESULT hr = CSwitcher::MakeClipItem(F(), 3, desc, data, 250);
    if (hr == S_OK)
    {
        YxP<IUnknown> picture;
        // EXPECT and not ASSERT, since the fatal macros return without a value and do not compile
        // in a function that returns an HRESULT.
        EXPECT_EQ(S_OK, host.MakeImageGroup(desc.preview, picture.GetAddressOf()));
    }
    return hr;
}

TEST(HistoryItem, WideImage_PreviewScaledAndCentred)
{
    HistoryHost host;
    YX_CLIP_ALL_DATA data;
    // The picture is twice as wide as high, so the 96 pixel square holds it at 96 x 48, with (96 -
    // 48) / 2 = 24 empty rows above and below.
    AddBlock(data, CF_DIB, MakeDib(960, 480, 24, 0xFF2040C0));
    CSwitcher::ClipItemDesc desc;
    ASSERT_EQ(S_OK, ImageItem(host, data, desc));
    EXPECT_EQ(3u, desc.type);
    // The item reports the size of the original picture, not that of its preview.
    EXPECT_EQ(960u, desc.width);
    EXPECT_EQ(480u, desc.height);
    EXPECT_EQ(static_cast<UINT>(CF_DIB), desc.imageFormat);
    ASSERT_EQ(96, host.previewWidth);
    ASSERT_EQ(96, host.previewHeight);
    // 96 x 48 from row 24 on; the rows at its edges may be blended.
    for (int y : {0, 10, 22, 73, 85, 95})
        EXPECT_EQ(0, AlphaAt(host, 48, y)) << "row " << y;
    for (int y : {26, 48, 69})
        for (int x : {2, 48, 93})
            EXPECT_EQ(255, AlphaAt(host, x, y)) << "pixel " << x << "," << y;
    // The colour arrives (red, green, blue of 0x2040C0).
    const uint32_t centre = host.preview[48 * 96 + 48];
    // Scaling may round a channel, hence the tolerance of 2. Distinct values for red, green and
    // blue would reveal swapped channels.
    EXPECT_NEAR(0x20, (centre >> 16) & 0xFF, 2);
    EXPECT_NEAR(0x40, (centre >> 8) & 0xFF, 2);
    EXPECT_NEAR(0xC0, centre & 0xFF, 2);
}

TEST(HistoryItem, SmallImage_EnlargedToFill)
{
    HistoryHost host;
    YX_CLIP_ALL_DATA data;
    // The negative height marks a DIB stored from the top row down. Ten pixels grow to 96, and the
    // samples stay a few pixels off the border, where blending could lower the alpha.
    AddBlock(data, CF_DIB, MakeDib(10, -10, 8, 0xFF00FF00));
    CSwitcher::ClipItemDesc desc;
    ASSERT_EQ(S_OK, ImageItem(host, data, desc));
    EXPECT_EQ(10u, desc.width);
    for (int y : {3, 48, 92})
        for (int x : {3, 48, 92})
            EXPECT_EQ(255, AlphaAt(host, x, y)) << "pixel " << x << "," << y;
}

TEST(HistoryItem, ImageFormats_ChosenInOrderAndEachDrawn)
{
    struct Case
    {
        const char* name;
        int bits;
        uint32_t header;
        uint32_t colour;
    };
    // Depths without an alpha channel must come out opaque whatever the colour says, which is why
    // the V5 rows use colour 0. A header of 40 bytes goes in as CF_DIB and one of 124 bytes as
    // CF_DIBV5.
    const Case cases[] = {
        {"1 bit", 1, 40, 0xFF000000},
        {"4 bits", 4, 40, 0xFF000000},
        {"8 bits", 8, 40, 0xFF000000},
        {"24 bits", 24, 40, 0xFF000000},
        {"V5 24 bits", 24, 124, 0},
        {"V5 8 bits", 8, 124, 0},
        // Many programs leave the fourth byte 0: the picture must not vanish.
        {"32 bits, no alpha", 32, 40, 0x00102030},
        {"32 bits with alpha", 32, 40, 0xFF102030},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HistoryHost host;
        YX_CLIP_ALL_DATA data;
        AddBlock(data, c.header == 124 ? CF_DIBV5 : CF_DIB, MakeDib(20, 20, c.bits, c.colour, c.header));
        CSwitcher::ClipItemDesc desc;
        ASSERT_EQ(S_OK, ImageItem(host, data, desc));
        EXPECT_EQ(255, AlphaAt(host, 48, 48));
    }

    // CF_DIBV5 before CF_DIB before CF_BITMAP, whatever the content's order.
    HistoryHost host;
    YX_CLIP_ALL_DATA data;
    // Null bits leave the pixels of the bitmap undefined, which does no harm: only its format and
    // width are checked.
    HBITMAP bitmap = CreateBitmap(30, 10, 1, 32, nullptr);
    ASSERT_NE(nullptr, bitmap);
    data.items.Add()->Attach(CF_BITMAP, bitmap);
    CSwitcher::ClipItemDesc desc;
    ASSERT_EQ(S_OK, ImageItem(host, data, desc));
    EXPECT_EQ(static_cast<UINT>(CF_BITMAP), desc.imageFormat);
    EXPECT_EQ(30u, desc.width);
    // Each better format is added behind the worse ones, so taking the first match would fail. The
    // widths 30, 40 and 50 tell which block was really read, and the same desc is filled anew each
    // time.
    AddBlock(data, CF_DIB, MakeDib(40, 10, 24, 0));
    ASSERT_EQ(S_OK, ImageItem(host, data, desc));
    EXPECT_EQ(static_cast<UINT>(CF_DIB), desc.imageFormat);
    AddBlock(data, CF_DIBV5, MakeDib(50, 10, 24, 0, 124));
    ASSERT_EQ(S_OK, ImageItem(host, data, desc));
    EXPECT_EQ(static_cast<UINT>(CF_DIBV5), desc.imageFormat);
    EXPECT_EQ(50u, desc.width);
}

// The offsets used below are those of BITMAPINFOHEADER: 0 header size, 4 width, 8 height, 14 bit
// count, 16 compression, 32 number of colours. memcpy writes without asking for alignment.
void Put32(Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

TEST(HistoryItem, DamagedDibs_GiveNoItem)
{
    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // The huge sizes would overflow a 32-bit row or image size, and 0x80000000 has no positive
    // counterpart, so a plain negation of the height fails. 300 colours are more than the 256 that
    // 8 bits can address. The cuts end the block one byte early, inside the colour table, and one
    // byte before the end of the 40 byte header.
    const Case cases[] = {
        {"header size past the block", [](Bytes& b) { Put32(b, 0, 0x10000); }},
        {"unknown header size", [](Bytes& b) { Put32(b, 0, 12); }},
        {"width 0", [](Bytes& b) { Put32(b, 4, 0); }},
        {"negative width", [](Bytes& b) { Put32(b, 4, static_cast<uint32_t>(-16)); }},
        {"height 0", [](Bytes& b) { Put32(b, 8, 0); }},
        {"huge width", [](Bytes& b) { Put32(b, 4, 0x7FFFFFFF); }},
        {"huge height", [](Bytes& b) { Put32(b, 8, 0x7FFFFFFF); }},
        {"most negative height", [](Bytes& b) { Put32(b, 8, 0x80000000u); }},
        {"bit count 7", [](Bytes& b) { b[14] = 7; }},
        {"colour count beyond 8 bits", [](Bytes& b) { Put32(b, 32, 300); }},
        {"rows cut short", [](Bytes& b) { b.resize(b.size() - 1); }},
        {"colour table cut", [](Bytes& b) { b.resize(40 + 100); }},
        {"header cut", [](Bytes& b) { b.resize(39); }},
        {"run-length compression", [](Bytes& b) { Put32(b, 16, BI_RLE8); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Eight bits are used because such a DIB has a colour table as well as rows, so both can
        // be damaged. Each case starts from an undamaged copy.
        Bytes dib = MakeDib(16, 16, 8, 0);
        c.damage(dib);
        YX_CLIP_ALL_DATA data;
        AddBlock(data, CF_DIB, dib);
        CSwitcher::ClipItemDesc desc;
        EXPECT_NE(S_OK, CSwitcher::MakeClipItem(F(), 3, desc, data, 250));
        // A refused picture must leave the description untouched, with neither a half-made preview
        // nor a type that suggests an item.
        EXPECT_EQ(nullptr, desc.preview);
        EXPECT_EQ(0u, desc.type);
    }
    // A picture of more pixels than a preview is worth, in a small block.
    YX_CLIP_ALL_DATA data;
    // At one bit per pixel a row of 9000 takes 1128 bytes, so 72 million pixels fit in about 9 MB.
    // A limit on the block size alone would let it pass; the limit has to be on the pixels, and it
    // has its own error code.
    AddBlock(data, CF_DIB, MakeDib(9000, 8000, 1, 0));
    CSwitcher::ClipItemDesc desc;
    EXPECT_EQ(Hex(YX_E_SIZE_LIMIT), Hex(CSwitcher::MakeClipItem(F(), 3, desc, data, 250)));
    // A damaged DIBV5 leaves the CF_DIB beside it its chance.
    YX_CLIP_ALL_DATA both;
    Bytes bad = MakeDib(16, 16, 24, 0, 124);
    // 200 bytes hold the 124 byte header and 76 bytes of pixels, not even two of the sixteen 48
    // byte rows.
    bad.resize(200);
    AddBlock(both, CF_DIBV5, bad);
    AddBlock(both, CF_DIB, MakeDib(16, 16, 24, 0));
    EXPECT_EQ(S_OK, CSwitcher::MakeClipItem(F(), 3, desc, both, 250));
    EXPECT_EQ(static_cast<UINT>(CF_DIB), desc.imageFormat);
}

// Mutated copies of valid DIBs and CF_HTML blocks: never a crash, and an item
// only with a preview or an excerpt.
TEST(HistoryItem, MutatedDibsAndCfHtml_NeverCrash)
{
    // The seed is fixed, so the mutations come in the same order each time; how far the sequence
    // gets in the three seconds depends on the machine.
    std::mt19937 rng(20240522);
    const Bytes dibs[] = {MakeDib(33, 17, 8, 0), MakeDib(12, -7, 24, 0), MakeDib(9, 9, 4, 0, 124),
                          MakeDib(5, 6, 32, 0x80FFFFFF)};
    const Bytes html = CfHtml("<p>some <b>bold</b> text</p>");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int items = 0;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
    {
        const bool picture = round % 2 == 0;
        // Even rounds take a picture and odd ones HTML. Rounds 0, 2, 4 and 6 use the four DIBs in
        // turn, which differ in depth, row order and header.
        Bytes b = picture ? dibs[(round / 2) % 4] : html;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
        {
            // One random number steers the edit: its lowest bit chooses the span, the bits from 8
            // up the position, and the remainder by 5 the kind of change.
            const uint32_t r = rng();
            // The headers are the interesting part: most edits land there.
            const size_t span = picture ? (r & 1 ? 56 : b.size()) : (r & 1 ? 120 : b.size());
            // Earlier edits may have made the block shorter than the span, so the smaller of the
            // two counts. The block never gets empty, which keeps the remainder defined.
            const size_t at = (r >> 8) % (span < b.size() ? span : b.size());
            switch (r % 5)
            {
            case 0: b[at] = static_cast<uint8_t>(rng()); break;
            case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: b[at] = static_cast<uint8_t>(r % 3 == 0 ? 0xFF : 0); break;
            // Truncation keeps the byte at the chosen position, so at least one byte is left for
            // the next edit.
            case 3: b.resize(at + 1); break;
            // An inserted byte shifts what follows, so header fields and offsets no longer match
            // the data behind them.
            default: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
            }
        }
        YX_CLIP_ALL_DATA data;
        AddBlock(data, picture ? CF_DIB : F().html, b);
        CSwitcher::ClipItemDesc desc;
        const HRESULT hr = CSwitcher::MakeClipItem(F(), picture ? 3 : 1, desc, data, 250);
        // Success and content must go together: S_OK needs a preview or an excerpt, and any other
        // result, S_FALSE included, must leave both empty.
        if (hr == S_OK)
        {
            ++items;
            if (picture)
                ASSERT_NE(nullptr, desc.preview);
            else
                ASSERT_NE(0u, desc.excerpt.GetLength());
        }
        else
        {
            ASSERT_EQ(nullptr, desc.preview);
            ASSERT_EQ(0u, desc.excerpt.GetLength());
        }
    }
    // Without this the test would also pass if MakeClipItem refused everything.
    EXPECT_GT(items, 0);  // the mutations leave some content readable
}

// --- markers --------------------------------------------------------------------------

TEST(HistoryItem, Markers_KeepContentOut)
{
    // Programs agree on these formats by name, so the strings must be exact; registering a name
    // again gives the same number.
    const UINT exclude = YxRegisterClipboardFormat(L"ExcludeClipboardContentFromMonitorProcessing");
    const UINT ignore = YxRegisterClipboardFormat(L"Clipboard Viewer Ignore");
    const UINT canInclude = YxRegisterClipboardFormat(L"CanIncludeInClipboardHistory");
    struct Case
    {
        const char* name;
        UINT format;
        Bytes bytes;
        bool excluded;
    };
    // Format 0 stands for no marker. For the two exclusion formats presence is enough, whatever
    // their bytes. The permission is a 32-bit value where 0 refuses and 1 allows; a block too
    // short to hold it counts as a refusal, so doubt keeps the content out.
    const Case cases[] = {
        {"no marker", 0, {}, false},
        {"exclude, empty block", exclude, {}, true},
        {"exclude with bytes", exclude, {1, 0, 0, 0}, true},
        {"viewer ignore", ignore, {}, true},
        {"history refused", canInclude, {0, 0, 0, 0}, true},
        {"history allowed", canInclude, {1, 0, 0, 0}, false},
        {"damaged permission", canInclude, {1}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The host is declared before the switcher that gets its address, so it is destroyed after
        // it.
        HistoryHost host;
        CSwitcher sw;
        ASSERT_EQ(S_OK, sw.InitHistory(&host, host.crypt));
        YX_CLIP_ALL_DATA data;
        // Text and a picture lie on both sides of the marker, so it has to keep out both kinds
        // wherever it stands in the content.
        AddText(data, L"secret");
        if (c.format)
            AddBlock(data, c.format, c.bytes);
        AddBlock(data, CF_DIB, MakeDib(4, 4, 24, 0));
        EXPECT_EQ(c.excluded, CSwitcher::IsExcludedFromHistory(data));
        EXPECT_EQ(Hex(c.excluded ? S_FALSE : S_OK), Hex(sw.PostHistoryItems(data)));
        // Posting only queues the items; the lists change when the main queue runs. The counts
        // mean nothing before this call.
        host.mainQueue.ProcessAll();
        EXPECT_EQ(c.excluded ? 0u : 1u, sw.GetTextHistory()->GetCount());
        EXPECT_EQ(c.excluded ? 0u : 1u, sw.GetImageHistory()->GetCount());
    }
}

// --- insertion ---------------------------------------------------------------------------

class HistoryLists : public ::testing::Test
{
protected:
    // Every test in this class starts with initialised, empty lists; posting comes only after
    // InitHistory.
    void SetUp() override { ASSERT_EQ(S_OK, sw.InitHistory(&host, host.crypt)); }

    // A change as the clipboard thread hands it over.
    void Capture(const YX_CLIP_ALL_DATA& saved)
    {
        // S_FALSE passes too, since having nothing to record is no error. A failed ASSERT here
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(SUCCEEDED(sw.PostHistoryItems(saved)));
        host.mainQueue.ProcessAll();
    }
    void CaptureText(const std::wstring& text)
    {
        YX_CLIP_ALL_DATA saved;
        AddText(saved, text);
        Capture(saved);
    }
    // Index 0 is the newest item. The stored text is protected, so it is read back through the
    // host's crypt object; a missing item gives a text that no test captures.
    std::wstring TextAt(uint32_t i)
    {
        CClipItem* rec = ItemAt(sw.GetTextHistory(), i);
        return rec ? TextOf(rec->content, host.crypt) : L"<none>";
    }

    // The order of these two members matters: sw keeps using host and must be destroyed first.
    HistoryHost host;
    CSwitcher sw;
};

TEST_F(HistoryLists, TextRecord_HoldsProtectedContentAndFields)
{
    uint64_t before = 0;
    // FILETIME counts units of 100 nanoseconds in 64 bits. The times taken before and after the
    // capture enclose the Id, which shows that the Id is the time of the capture.
    GetSystemTimeAsFileTime(reinterpret_cast<FILETIME*>(&before));
    YX_CLIP_ALL_DATA saved;
    AddBlock(saved, F().html, CfHtml("<b>x</b>"));
    AddBlock(saved, CF_LOCALE, {9, 4, 0, 0});
    AddText(saved, L"x\tline");
    AddBlock(saved, F().rtf, {'{', '}'});
    Capture(saved);
    ASSERT_EQ(1u, sw.GetTextHistory()->GetCount());
    EXPECT_EQ(0u, sw.GetImageHistory()->GetCount());
    YxP<IYxDisp> elem = ElemAt(sw.GetTextHistory(), 0);
    CClipItem* rec = YxFbjGetDataT<CClipItem>(elem);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(2u, rec->Type);
    // The excerpt follows the plain text and not the HTML, which holds only "x".
    EXPECT_TRUE(host.Excerpt(elem) == std::wstring(L"x") + kArrow + L"line");
    uint64_t after = 0;
    GetSystemTimeAsFileTime(reinterpret_cast<FILETIME*>(&after));
    EXPECT_LE(before, rec->Id);
    EXPECT_GE(after, rec->Id);
    // The text formats in the content's order, CF_LOCALE left out; each block
    // in the protected form (a multiple of 16 bytes).
    EXPECT_EQ((std::vector<UINT>{F().html, CF_UNICODETEXT, F().rtf}), Formats(rec->content));
    for (uint32_t i = 0; i < rec->content.items.GetCount(); ++i)
        EXPECT_EQ(0u, GlobalSize(rec->content.items[i].data) % 16);
    // The content comes back with its tab intact; only the excerpt has the arrow in its place.
    EXPECT_TRUE(TextOf(rec->content, host.crypt) == L"x\tline");
    EXPECT_EQ(1u, host.updates);
}

TEST_F(HistoryLists, SameTextTwice_KeepsOneMovedToTop)
{
    CaptureText(L"one");
    CaptureText(L"two");
    // After "two" the older "one" is at index 1. Its Id is kept to tell a moved record from a new
    // one with the same text.
    const uint64_t firstId = ItemAt(sw.GetTextHistory(), 1)->Id;
    CaptureText(L"one");
    ASSERT_EQ(2u, sw.GetTextHistory()->GetCount());
    EXPECT_TRUE(TextAt(0) == L"one");
    EXPECT_TRUE(TextAt(1) == L"two");
    EXPECT_EQ(firstId, ItemAt(sw.GetTextHistory(), 0)->Id);
    // Moving an item to the top is a change of the list like an insertion, so the third capture
    // raises an update as well.
    EXPECT_EQ(3u, host.updates);
    // The same text with formatting beside it is other content.
    YX_CLIP_ALL_DATA rich;
    AddText(rich, L"one");
    AddBlock(rich, F().rtf, {'{', '}'});
    Capture(rich);
    EXPECT_EQ(3u, sw.GetTextHistory()->GetCount());
}

TEST_F(HistoryLists, EleventhCopy_DropsTheOldest)
{
    // The copies are numbered 0 to 10, so with a limit of 10 "copy 0" goes and "copy 1" becomes
    // the last item, at index 9.
    sw.MaxTextItems = 10;
    for (int i = 0; i < 11; ++i)
        CaptureText(L"copy " + std::to_wstring(i));
    ASSERT_EQ(10u, sw.GetTextHistory()->GetCount());
    EXPECT_TRUE(TextAt(0) == L"copy 10");
    EXPECT_TRUE(TextAt(9) == L"copy 1");
    // A lowered limit shortens the list at the next item.
    sw.MaxTextItems = 3;
    CaptureText(L"last");
    EXPECT_EQ(3u, sw.GetTextHistory()->GetCount());
    EXPECT_TRUE(TextAt(0) == L"last");
    // A limit of 0 stops the recording but does not empty the list: the three items stay and
    // "none" is not added.
    sw.MaxTextItems = 0;
    CaptureText(L"none");
    EXPECT_EQ(3u, sw.GetTextHistory()->GetCount());
}

TEST_F(HistoryLists, ImageAndText_EachInItsOwnList)
{
    // One clipboard change can feed both lists: the caption goes to the text list and the picture
    // to the image list, each without the other's formats.
    YX_CLIP_ALL_DATA saved;
    AddText(saved, L"caption");
    AddBlock(saved, CF_DIB, MakeDib(960, 480, 24, 0xFF000000));
    HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
    saved.items.Add()->Attach(CF_BITMAP, bitmap);
    AddBlock(saved, F().delphiIcon, {1, 2, 3});
    Capture(saved);
    ASSERT_EQ(1u, sw.GetTextHistory()->GetCount());
    ASSERT_EQ(1u, sw.GetImageHistory()->GetCount());
    CClipItem* image = ItemAt(sw.GetImageHistory(), 0);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(3u, image->Type);
    // The record keeps the size of the original picture beside the smaller preview.
    EXPECT_EQ(960u, image->GetSize()->X);
    EXPECT_EQ(480u, image->GetSize()->Y);
    EXPECT_NE(nullptr, image->PreviewImage);
    EXPECT_EQ(nullptr, image->Excerpt);
    // One image format, unprotected, and the icon beside it.
    EXPECT_EQ((std::vector<UINT>{CF_DIB, F().delphiIcon}), Formats(image->content));
    // The DIB has 40 + 960 * 3 * 480 = 1382440 bytes, which is no multiple of 16, so an equal size
    // also shows that the block was not padded by protection.
    EXPECT_EQ(MakeDib(960, 480, 24, 0xFF000000).size(), GlobalSize(image->content.items[0].data));
    // The same picture again is the same item.
    Capture(saved);
    EXPECT_EQ(1u, sw.GetImageHistory()->GetCount());
}

TEST_F(HistoryLists, QueuedItemAfterFinalize_FindsNobody)
{
    YX_CLIP_ALL_DATA saved;
    AddText(saved, L"late");
    ASSERT_EQ(S_OK, sw.PostHistoryItems(saved));
    // The item is already queued when the switcher shuts down. Its task still runs afterwards and
    // must notice that, adding nothing and touching no released state.
    sw.Finalize();
    host.mainQueue.ProcessAll();
    EXPECT_EQ(0u, sw.GetTextHistory()->GetCount());
}

TEST_F(HistoryLists, ApplyClipItem_WithoutItemAborts)
{
    // No item means that the user chose nothing, which is reported as aborted; an object that is
    // not a history item is a wrong argument and gets an error.
    EXPECT_EQ(Hex(YX_S_ABORTED), Hex(sw.ApplyClipItem(nullptr, false, true, true)));
    YxP<IUnknown> other;
    YxPFromOwned(other, static_cast<IUnknown*>(YxHeapNew<TestObject>()));
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(sw.ApplyClipItem(other, false, true, true)));
}

TEST_F(HistoryLists, GetClipItemStart_RaisesTheHistoryEvent)
{
    CurInputInfo input;
    // The handle belongs to no real window. It is only carried through to the event and compared
    // at the end.
    input.hwndActive = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    ASSERT_EQ(S_OK, input.processPath.AssignPart(L"c:\\windows\\notepad.exe"));
    // In a password field the history must not open: the call returns S_FALSE and raises no event.
    // The same input without the flag then raises exactly one.
    input.flags = YX_INPUT_PASSWORD;
    EXPECT_EQ(S_FALSE, sw.GetClipItemStart(input));
    EXPECT_TRUE(host.events.empty());
    input.flags = 0;
    YxStrA progId;
    if (CSwitcher::MakeProgId(YxStrPieceW(input.processPath.GetBuffer(), input.processPath.GetLength()), progId) ==
        E_NOTIMPL)
        GTEST_SKIP() << "MakeProgId is not there yet";
    ASSERT_EQ(S_OK, sw.GetClipItemStart(input));
    ASSERT_EQ(1u, host.events.size());
    EXPECT_EQ(103u, host.events[0].id);
    EXPECT_EQ("54LBtq1T476D4ALXbtNvjQ", host.events[0].progId);
    // The event has to name the window that was active at the call, since that is the one the
    // history was asked for.
    EXPECT_EQ(input.hwndActive, host.events[0].window);
}

}  // namespace
