// A whole clipboard through a data set and back: another process puts text,
// HTML, RTF, two DIBs (one with alpha), a registered format of no bytes, a
// file list, an enhanced metafile and a palette on the clipboard; this process
// captures every format, empties the clipboard and puts the set back; a third
// process finds the same formats with the same blocks, pixels, metafile bits
// and palette.
#include "ClipTestUtil.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

typedef YX_CLIP_ALL_DATA::Item Item;

const wchar_t kText[] = L"Hi \x0439\x0446\x00E9\x20AC";

// --- what the first process puts -------------------------------------------

Bytes TextBlock()
{
    const size_t n = (wcslen(kText) + 1) * sizeof(wchar_t);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(kText);
    return Bytes(p, p + n);
}

Bytes HtmlBlock()
{
    const std::string prefix = "<html><body><!--StartFragment-->";
    const std::string fragment = "<b>Hi</b> \xD0\xB9\xD1\x86";
    const std::string suffix = "<!--EndFragment--></body></html>";
    const size_t header = 105;
    char buf[160];
    snprintf(
        buf, sizeof(buf),
        "Version:0.9\r\nStartHTML:%010u\r\nEndHTML:%010u\r\nStartFragment:%010u\r\nEndFragment:%010u\r\n",
        static_cast<unsigned>(header), static_cast<unsigned>(header + prefix.size() + fragment.size() + suffix.size()),
        static_cast<unsigned>(header + prefix.size()), static_cast<unsigned>(header + prefix.size() + fragment.size()));
    const std::string all = std::string(buf) + prefix + fragment + suffix;
    return Bytes(all.begin(), all.end());
}

Bytes RtfBlock()
{
    const char rtf[] = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Hi \\u1081?\\u1094?\\par}";
    return Bytes(rtf, rtf + sizeof(rtf));
}

const uint32_t kPixels[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456};
const uint8_t kAlpha[4] = {0xFF, 0x80, 0x00, 0x40};

Bytes DibBlock()
{
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof(h);
    h.biWidth = 2;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = sizeof(kPixels);
    Bytes b(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof(h));
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(kPixels), reinterpret_cast<const uint8_t*>(kPixels) + 16);
    return b;
}

Bytes DibV5Block()
{
    BITMAPV5HEADER h = {};
    h.bV5Size = sizeof(h);
    h.bV5Width = 2;
    h.bV5Height = 2;
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5SizeImage = sizeof(kPixels);
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    h.bV5CSType = 0x73524742;  // LCS_sRGB ('sRGB')
    h.bV5Intent = LCS_GM_IMAGES;
    Bytes b(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof(h));
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t argb = kPixels[i] | static_cast<uint32_t>(kAlpha[i]) << 24;
        b.insert(b.end(), reinterpret_cast<const uint8_t*>(&argb), reinterpret_cast<const uint8_t*>(&argb) + 4);
    }
    return b;
}

Bytes DropBlock()
{
    DROPFILES d = {};
    d.pFiles = sizeof(d);
    d.fWide = TRUE;
    const wchar_t files[] = L"C:\\yx\\a.txt\0C:\\yx\\b c.txt\0";
    Bytes b(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + sizeof(d));
    b.insert(b.end(), reinterpret_cast<const uint8_t*>(files), reinterpret_cast<const uint8_t*>(files) + sizeof(files));
    return b;
}

HENHMETAFILE MakeMetafile()
{
    RECT frame = {0, 0, 2000, 1000};
    HDC dc = CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
    Rectangle(dc, 1, 2, 30, 40);
    Ellipse(dc, 5, 5, 25, 15);
    return CloseEnhMetaFile(dc);
}

const PALETTEENTRY kPalette[4] = {{1, 2, 3, 0}, {250, 128, 7, 0}, {0, 0, 0, 0}, {9, 99, 199, 0}};

HPALETTE MakePalette()
{
    struct
    {
        WORD version;
        WORD count;
        PALETTEENTRY entries[4];
    } pal = {0x300, 4, {kPalette[0], kPalette[1], kPalette[2], kPalette[3]}};
    return CreatePalette(reinterpret_cast<LOGPALETTE*>(&pal));
}

UINT EmptyFormat();
Bytes BlockBytes(HANDLE h);

// A block of no bytes. Wine's clipboard refuses those (it takes a block's
// size of 0 for a failure), so there the smallest block it takes stands in:
// GlobalAlloc of 0 fixed bytes, which Wine makes one (zeroed) byte.
HANDLE MakeEmptyBlock()
{
    HGLOBAL none = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (SetClipboardData(EmptyFormat(), none))
        return nullptr;  // taken: nothing more to put
    GlobalFree(none);
    return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 0);
}

// What comes back of the block of no bytes: nothing, or Wine's one zero byte.
bool IsEmptyMarker(HANDLE data)
{
    const Bytes b = BlockBytes(data);
    return b.empty() || b == Bytes{0};
}

UINT HtmlFormat() { return YxRegisterClipboardFormat(L"HTML Format"); }
UINT RtfFormat() { return YxRegisterClipboardFormat(L"Rich Text Format"); }
UINT EmptyFormat() { return YxRegisterClipboardFormat(L"YxTest Empty Marker"); }

Bytes BlockBytes(HANDLE h)
{
    Bytes out;
    const SIZE_T n = h ? GlobalSize(h) : 0;
    out.resize(n);
    if (n)
    {
        memcpy(out.data(), GlobalLock(h), n);
        GlobalUnlock(h);
    }
    return out;
}

Bytes MetafileBits(HANDLE emf)
{
    HENHMETAFILE h = static_cast<HENHMETAFILE>(emf);
    Bytes bits(GetEnhMetaFileBits(h, 0, nullptr));
    if (!bits.empty())
        GetEnhMetaFileBits(h, static_cast<UINT>(bits.size()), bits.data());
    return bits;
}

std::vector<PALETTEENTRY> PaletteEntries(HANDLE palette)
{
    std::vector<PALETTEENTRY> e(256);
    e.resize(GetPaletteEntries(static_cast<HPALETTE>(palette), 0, 256, e.data()));
    return e;
}

// The 32-bit pixels of a bitmap, bottom-up as in the DIBs.
std::vector<uint32_t> BitmapPixels(HANDLE bitmap)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(4);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, static_cast<HBITMAP>(bitmap), 0, 2, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (rows != 2)
        return std::vector<uint32_t>();
    for (uint32_t& p : pixels)
        p &= 0x00FFFFFF;
    return pixels;
}

// The formats the first process puts, each with the check of what comes back.
struct PutFormat
{
    const char* name;
    UINT (*format)();
    HANDLE (*make)();
};

UINT Unicode() { return CF_UNICODETEXT; }
UINT Dib() { return CF_DIB; }
UINT DibV5() { return CF_DIBV5; }
UINT Drop() { return CF_HDROP; }
UINT Emf() { return CF_ENHMETAFILE; }
UINT Palette() { return CF_PALETTE; }

const PutFormat kPut[] = {
    {"UNICODETEXT", &Unicode, [] { return static_cast<HANDLE>(MakeBlock(TextBlock())); }},
    {"HTML Format", &HtmlFormat, [] { return static_cast<HANDLE>(MakeBlock(HtmlBlock())); }},
    {"Rich Text Format", &RtfFormat, [] { return static_cast<HANDLE>(MakeBlock(RtfBlock())); }},
    {"DIB", &Dib, [] { return static_cast<HANDLE>(MakeBlock(DibBlock())); }},
    {"DIBV5", &DibV5, [] { return static_cast<HANDLE>(MakeBlock(DibV5Block())); }},
    {"empty registered", &EmptyFormat, &MakeEmptyBlock},
    {"HDROP", &Drop, [] { return static_cast<HANDLE>(MakeBlock(DropBlock())); }},
    {"ENHMETAFILE", &Emf, [] { return static_cast<HANDLE>(MakeMetafile()); }},
    {"PALETTE", &Palette, [] { return static_cast<HANDLE>(MakePalette()); }},
};

// Checks one format's data against what the first process put.
void ExpectPutData(UINT format, HANDLE data)
{
    SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << format);
    ASSERT_NE(nullptr, data);
    struct Block
    {
        UINT format;
        Bytes (*bytes)();
    };
    const Block blocks[] = {
        {CF_UNICODETEXT, &TextBlock}, {HtmlFormat(), &HtmlBlock}, {RtfFormat(), &RtfBlock},
        {CF_DIB, &DibBlock},          {CF_DIBV5, &DibV5Block},    {CF_HDROP, &DropBlock},
    };
    for (const Block& block : blocks)
    {
        if (block.format == format)
        {
            EXPECT_EQ(block.bytes(), BlockBytes(data));
            return;
        }
    }
    if (format == EmptyFormat())
    {
        EXPECT_TRUE(IsEmptyMarker(data)) << GlobalSize(data) << " bytes";
    }
    else if (format == CF_ENHMETAFILE)
    {
        HENHMETAFILE expected = MakeMetafile();
        EXPECT_EQ(MetafileBits(expected), MetafileBits(data));
        DeleteEnhMetaFile(expected);
    }
    else if (format == CF_PALETTE)
    {
        const std::vector<PALETTEENTRY> entries = PaletteEntries(data);
        ASSERT_EQ(4u, entries.size());
        EXPECT_EQ(0, memcmp(kPalette, entries.data(), sizeof(kPalette)));
    }
    else if (format == CF_BITMAP)
    {
        EXPECT_EQ(std::vector<uint32_t>(kPixels, kPixels + 4), BitmapPixels(data));
    }
    else if (format == CF_METAFILEPICT)
    {
        // Made by the system from the enhanced metafile: a picture of its own
        // metafile, which must still be there.
        ASSERT_GE(GlobalSize(data), sizeof(METAFILEPICT));
        METAFILEPICT picture;
        memcpy(&picture, GlobalLock(data), sizeof picture);
        GlobalUnlock(data);
        EXPECT_NE(0u, GetMetaFileBitsEx(picture.hMF, 0, nullptr));
    }
}

std::wstring Names(const std::vector<UINT>& formats)
{
    YxStrW s;
    for (UINT f : formats)
    {
        if (s.GetLength())
            s.AssignPart(L", ", 2, YX_STROP_ADD);
        YxGetClipFormatName(&s, f);
    }
    return s.GetBuffer() ? s.GetBuffer() : L"";
}

std::vector<UINT> EnumAll(YxClipboard& clipboard)
{
    std::vector<UINT> formats;
    UINT format = 0;
    while (clipboard.EnumFormats(&format) == S_OK)
        formats.push_back(format);
    return formats;
}

// What the last process must find: every format captured, in capture order,
// with the bytes of each global-memory block put back as hex ("13=4800..;2;").
// A format the set holds no data for is synthesised again.
std::wstring Expectation(const YX_CLIP_ALL_DATA& set)
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring s;
    for (UINT i = 0; i < set.items.GetCount(); ++i)
    {
        const Item& item = set.items[i];
        s += std::to_wstring(item.format);
        if (item.data && YxGetClipFormatKind(item.format) == YX_CLIP_KIND_GLOBAL)
        {
            s += L'=';
            for (uint8_t b : BlockBytes(item.data))
            {
                s += kDigits[b >> 4];
                s += kDigits[b & 15];
            }
        }
        s += L';';
    }
    return s;
}

struct Expected
{
    UINT format;
    bool global;
    Bytes bytes;
};

std::vector<Expected> ParseExpectation(const std::wstring& text)
{
    std::vector<Expected> out;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = text.find(L';', at);
        const std::wstring entry = text.substr(at, end - at);
        at = end == std::wstring::npos ? text.size() : end + 1;
        Expected e = {static_cast<UINT>(wcstoul(entry.c_str(), nullptr, 10)), false, Bytes()};
        const size_t eq = entry.find(L'=');
        if (eq != std::wstring::npos)
        {
            e.global = true;
            for (size_t i = eq + 1; i + 1 < entry.size(); i += 2)
                e.bytes.push_back(static_cast<uint8_t>(wcstoul(entry.substr(i, 2).c_str(), nullptr, 16)));
        }
        out.push_back(e);
    }
    return out;
}

}  // namespace

// The first process: puts every format and ends.
TEST(ClipRoundTripChild, Put)
{
    if (ChildRole() != L"put")
        GTEST_SKIP() << "runs as the child of ClipRoundTrip";
    TestWindow window;
    ASSERT_NE(nullptr, window.Get());
    YxClipboard clipboard;
    ASSERT_EQ(S_OK, clipboard.Open(window.Get(), 5000));
    ASSERT_EQ(S_OK, clipboard.Empty());
    for (const PutFormat& put : kPut)
    {
        SCOPED_TRACE(put.name);
        HANDLE data = put.make();
        if (!data && put.format() == EmptyFormat())
            continue;  // already on the clipboard
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(S_OK, clipboard.SetData(put.format(), data));
    }
    EXPECT_EQ(S_OK, clipboard.Close());
}

// The last process: finds the listed formats and what the first one put.
TEST(ClipRoundTripChild, Check)
{
    if (ChildRole() != L"check")
        GTEST_SKIP() << "runs as the child of ClipRoundTrip";
    std::wstring text(32767, L'\0');
    text.resize(GetEnvironmentVariableW(L"YX_CLIP_EXPECT", &text[0], 32767));
    const std::vector<Expected> expected = ParseExpectation(text);
    ASSERT_FALSE(expected.empty());

    TestWindow window;
    YxClipboard clipboard;
    ASSERT_EQ(S_OK, clipboard.Open(window.Get(), 5000));
    std::vector<UINT> formats = EnumAll(clipboard);
    std::vector<UINT> wanted;
    for (const Expected& e : expected)
        wanted.push_back(e.format);
    // The system lists a format it synthesises again wherever it likes: the
    // set, not the order.
    std::sort(formats.begin(), formats.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(Names(wanted), Names(formats));

    for (const Expected& e : expected)
    {
        SCOPED_TRACE(Names({e.format}));
        HANDLE data = nullptr;
        ASSERT_EQ(S_OK, clipboard.GetData(e.format, &data));
        if (e.global)
        {
            EXPECT_EQ(e.bytes, BlockBytes(data)) << "the block put back";
        }
        ExpectPutData(e.format, data);
    }
}

TEST_F(ClipboardFixture, RoundTrip_AnotherProcessFindsEveryFormatBack)
{
    ASSERT_EQ(0u, RunChild(L"ClipRoundTripChild.Put", L"put"));

    // Capture every format the clipboard lists, synthesised ones included.
    YX_CLIP_ALL_DATA set;
    set.ownerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_window.Get()));
    std::vector<UINT> listed;
    {
        YxClipboard clipboard;
        ASSERT_EQ(S_OK, clipboard.Open(m_window.Get(), 5000));
        listed = EnumAll(clipboard);
        for (UINT format : listed)
        {
            HANDLE data = nullptr;
            ASSERT_TRUE(SUCCEEDED(clipboard.GetData(format, &data))) << format;
            Item* item = set.items.Add();
            ASSERT_NE(nullptr, item);
            const HRESULT hr = YxClipDuplicateData(item, format, data, nullptr, nullptr, 0);
            EXPECT_TRUE(SUCCEEDED(hr)) << Names({format}) << std::hex << " 0x" << hr;
        }
        ASSERT_EQ(S_OK, clipboard.Empty());
    }
    for (const PutFormat& put : kPut)
        EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), put.format())) << put.name;

    // The copies are the data, not the clipboard's handles.
    std::vector<UINT> restored;
    for (UINT i = 0; i < set.items.GetCount(); ++i)
    {
        const Item& item = set.items[i];
        if (item.data)
        {
            restored.push_back(item.format);
            ExpectPutData(item.format, item.data);
        }
    }
    {
        YxClipboard clipboard;
        ASSERT_EQ(S_OK, clipboard.Open(m_window.Get(), 5000));
        EXPECT_TRUE(EnumAll(clipboard).empty()) << "emptied";
    }

    const std::wstring expectation = Expectation(set);

    // Put back every item that holds data, owned by the set's window.
    {
        HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(set.ownerWindow));
        YxClipboard clipboard;
        ASSERT_EQ(S_OK, clipboard.Open(IsWindow(owner) ? owner : nullptr, 5000));
        ASSERT_EQ(S_OK, clipboard.Empty());
        for (UINT i = 0; i < set.items.GetCount(); ++i)
        {
            Item& item = set.items[i];
            if (!item.data)
                continue;
            ASSERT_EQ(S_OK, clipboard.SetData(item.format, item.data)) << Names({item.format});
            item.Detach();
        }
    }
    std::wcout << L"captured: " << Names(listed) << L"\nrestored: " << Names(restored) << std::endl;

    EXPECT_EQ(0u, RunChild(L"ClipRoundTripChild.Check", L"check", L"YX_CLIP_EXPECT", expectation));
}
