// Clipboard format kinds and names, and the items of clipboard data sets:
// duplicating, comparing, reading and freeing one format's data. Nothing here
// touches the clipboard itself (its suites are in the clipboard program).
#include "YxGenI/Clipboard.h"
#include "YxGenI/Crypt.h"

#include "FreedBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;
typedef YX_CLIP_ALL_DATA::Item Item;

// Allocates a moveable block, as clipboard data needs, and fills it under a lock. With n of 0 the
// copy is skipped, because a moveable block of no bytes has no memory to lock. The caller owns the
// handle until it gives it to an item.
HGLOBAL MakeBlock(const void* bytes, size_t n)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
    if (h && n)
    {
        memcpy(GlobalLock(h), bytes, n);
        GlobalUnlock(h);
    }
    return h;
}

HGLOBAL MakeBlock(const Bytes& b) { return MakeBlock(b.data(), b.size()); }

// Copies the whole block, by GlobalSize. A null handle and an empty block both come back as an
// empty vector, so a test that must tell them apart checks the handle as well.
Bytes BlockBytes(HANDLE h)
{
    Bytes out;
    if (!h)
        return out;
    const SIZE_T n = GlobalSize(h);
    out.resize(n);
    if (n)
    {
        memcpy(out.data(), GlobalLock(h), n);
        GlobalUnlock(h);
    }
    return out;
}

// The second argument counts 16-bit units, not bytes: L"abc" with 1 gives 6 + 2 = 8 bytes. With 0
// the text has no terminator at all.
Bytes Utf16Bytes(const std::wstring& s, size_t zeros)
{
    Bytes b(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<const uint8_t*>(s.data() + s.size()));
    b.resize(b.size() + zeros * 2, 0);
    return b;
}

// Owns a block it hands to an item as the source of a copy.
struct Source
{
    HGLOBAL h;
    explicit Source(const Bytes& b) : h(MakeBlock(b)) {}
    // The source frees its own handle, so an item that kept this handle instead of making a copy
    // would free it a second time.
    ~Source() { GlobalFree(h); }
};

// Four pixels of 32 bits make 16 bytes, the exact amount that BitmapBits reads back. The caller
// deletes the bitmap, unless an item has taken it over.
HBITMAP MakeBitmap()
{
    const uint32_t pixels[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456};
    return CreateBitmap(2, 2, 1, 32, pixels);
}

Bytes BitmapBits(HBITMAP bitmap)
{
    Bytes bits(16);
    return GetBitmapBits(bitmap, 16, bits.data()) == 16 ? bits : Bytes();
}

HPALETTE MakePalette()
{
    // LOGPALETTE declares its entry array with one element, so this struct repeats its layout with
    // room for three and is cast for the call.
    struct
    {
        WORD version;
        WORD count;
        PALETTEENTRY entries[3];
    } pal = {0x300, 3, {{1, 2, 3, 0}, {200, 100, 50, 0}, {9, 8, 7, 0}}};
    return CreatePalette(reinterpret_cast<LOGPALETTE*>(&pal));
}

// Asks for up to 256 entries and then shrinks the vector to the number returned, so the size is
// the palette's own count, and zero when the call fails.
std::vector<PALETTEENTRY> PaletteEntries(HPALETTE palette)
{
    std::vector<PALETTEENTRY> e(256);
    e.resize(GetPaletteEntries(palette, 0, 256, e.data()));
    return e;
}

// With no reference device and no file name, the metafile is recorded in memory. The frame is in
// hundredths of a millimetre, so 1000 is 10 mm. The caller owns the handle that closing returns.
HENHMETAFILE MakeMetafile()
{
    RECT frame = {0, 0, 1000, 1000};
    HDC dc = CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
    Rectangle(dc, 1, 2, 30, 40);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 25, 5);
    return CloseEnhMetaFile(dc);
}

Bytes MetafileBits(HENHMETAFILE emf)
{
    // The call without a buffer only returns the size; the second call fills a vector of that
    // size.
    Bytes bits(GetEnhMetaFileBits(emf, 0, nullptr));
    GetEnhMetaFileBits(emf, static_cast<UINT>(bits.size()), bits.data());
    return bits;
}

// A Windows metafile of a few records and its bits.
HMETAFILE MakeOldMetafile()
{
    HDC dc = CreateMetaFileW(nullptr);
    Rectangle(dc, 1, 2, 30, 40);
    LineTo(dc, 25, 5);
    return CloseMetaFile(dc);
}

// A handle that names no metafile has a size of 0 and gives an empty vector, so a non-empty result
// also shows that the metafile is still alive.
Bytes OldMetafileBits(HMETAFILE metafile)
{
    Bytes bits(GetMetaFileBitsEx(metafile, 0, nullptr));
    if (!bits.empty())
        GetMetaFileBitsEx(metafile, static_cast<UINT>(bits.size()), bits.data());
    return bits;
}

// Returns a zeroed picture, with a null hMF, when the block is missing or too short for the
// struct. The hMF in the result still belongs to whoever owns the block, so callers must not
// delete it.
METAFILEPICT ReadPicture(HANDLE block)
{
    METAFILEPICT picture = {};
    if (block && GlobalSize(block) >= sizeof picture)
    {
        memcpy(&picture, GlobalLock(block), sizeof picture);
        GlobalUnlock(block);
    }
    return picture;
}

// The memory protection as a XOR (the platform's own changes no byte here).
BOOL WINAPI XorBlock(LPVOID data, DWORD size, DWORD)
{
    // Partial 16-byte units are refused, as the platform's memory protection refuses them, so the
    // code under test has to pad its data before it gets here.
    if (size % 16)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (DWORD i = 0; i < size; ++i)
        static_cast<BYTE*>(data)[i] ^= 0x5A;
    return TRUE;
}
// One function serves both directions because a XOR done twice restores the byte: 0x48 becomes
// 0x12, and 0x12 becomes 0x48 again.
const YX_CRYPT_SEAM kXorSeam = {&XorBlock, &XorBlock, 0};

// A wiper is a plain function without a context argument, so its calls are recorded in globals.
// Tests set the call count to 0 before the step they measure; the byte count holds the size from
// the latest call.
int g_wiperCalls;
uint32_t g_wiperBytes;
// Leaves the bytes as they are and only reports an error, so what the caller does next depends on
// the returned code alone.
int FailingWiper(void*, uint32_t n)
{
    ++g_wiperCalls;
    g_wiperBytes = n;
    return E_ACCESSDENIED;
}
int CountingWiper(void* p, uint32_t n)
{
    ++g_wiperCalls;
    g_wiperBytes = n;
    memset(p, 0xEE, n);
    return S_OK;
}

std::wstring Name(UINT format)
{
    // The format name is appended to what the string holds, so a fresh string yields the name
    // alone.
    YxStrW s;
    EXPECT_EQ(S_OK, YxGetClipFormatName(&s, format));
    // A std::wstring must not be built from a null pointer, so a string without a buffer is read
    // as empty text.
    return s.GetBuffer() ? s.GetBuffer() : L"";
}

}  // namespace

TEST(ClipFormat, KindOfEveryFormatRange)
{
    struct Case
    {
        UINT format;
        uint32_t kind;
    };
    // In these rows kind 1 goes with global memory, 2 with the bitmap and the palette, 3 with the
    // enhanced metafile, 4 with the metafile picture, and 0 with formats whose handle is not
    // copied. Ranges are probed at their edges: 0xBFFF gives 0, 0xC000 and 0xFFFF give 1, and
    // 0x10000 gives 0 again.
    const Case cases[] = {
        {0, 0},
        {CF_TEXT, 1},
        {CF_BITMAP, 2},
        {CF_METAFILEPICT, 4},
        {CF_SYLK, 1},
        {CF_DIF, 1},
        {CF_TIFF, 1},
        {CF_OEMTEXT, 1},
        {CF_DIB, 1},
        {CF_PALETTE, 2},
        {CF_PENDATA, 1},
        {CF_RIFF, 1},
        {CF_WAVE, 1},
        {CF_UNICODETEXT, 1},
        {CF_ENHMETAFILE, 3},
        {CF_HDROP, 1},
        {CF_LOCALE, 1},
        {CF_DIBV5, 1},
        {18, 0},
        {CF_OWNERDISPLAY, 0},
        {CF_DSPTEXT, 0},
        {CF_DSPBITMAP, 0},
        {CF_DSPMETAFILEPICT, 0},
        {CF_DSPENHMETAFILE, 0},
        {0x0200, 0},
        {0x02FF, 0},
        {0x0300, 0},
        {0x03FF, 0},
        {0xBFFF, 0},
        {0xC000, 1},
        {0xFFFF, 1},
        {0x10000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, YxGetClipFormatKind(c.format)) << "format 0x" << std::hex << c.format;
}

TEST(ClipFormat, NamesOfEveryFormatRange)
{
    const wchar_t* const standard[] = {L"TEXT",        L"BITMAP",      L"METAFILEPICT", L"SYLK",    L"DIF",  L"TIFF",
                                       L"OEMTEXT",     L"DIB",         L"PALETTE",      L"PENDATA", L"RIFF", L"WAVE",
                                       L"UNICODETEXT", L"ENHMETAFILE", L"HDROP",        L"LOCALE",  L"DIBV5"};
    // The standard ids start at 1 and the table at 0, hence f - 1: CF_UNICODETEXT is 13 and its
    // name is standard[12].
    for (UINT f = 1; f <= 17; ++f)
        EXPECT_EQ(standard[f - 1], Name(f));

    struct Case
    {
        UINT format;
        const wchar_t* name;
    };
    // An id without a name of its own is written as four hex digits, so 18 becomes 0x0012. The
    // private and GDI object ranges put a prefix before the same digits. 0x8D lies just below a
    // named id and must not borrow its name.
    const Case cases[] = {
        {0x80, L"OWNERDISPLAY"},
        {0x81, L"DSPTEXT"},
        {0x82, L"DSPBITMAP"},
        {0x83, L"DSPMETAFILEPICT"},
        {0x8E, L"DSPENHMETAFILE"},
        {0x0205, L"PRIVATE:0x0205"},
        {0x0300, L"GDIOBJ:0x0300"},
        {0x03FF, L"GDIOBJ:0x03FF"},
        {18, L"0x0012"},
        {0x8D, L"0x008D"},
        {0, L"0x0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, Name(c.format));

    // The system hands out registered ids at run time, so the test asks for one instead of fixing
    // a number. The range check also stops the test if registration failed and returned 0.
    const UINT html = YxRegisterClipboardFormat(L"HTML Format");
    ASSERT_GE(html, 0xC000u);
    EXPECT_EQ(L"REG:HTML Format", Name(html));
    // An id in the registered range that names nothing.
    EXPECT_EQ(L"REG:0xFFFE", Name(0xFFFE));

    // Appended, as trace texts build them.
    YxStrW text(L"GetData(");
    ASSERT_EQ(S_OK, YxGetClipFormatName(&text, CF_UNICODETEXT));
    EXPECT_STREQ(L"GetData(UNICODETEXT", text.GetBuffer());
    // A null name registers nothing and gives 0, which is no valid format id.
    EXPECT_EQ(0u, YxRegisterClipboardFormat(nullptr));
}

TEST(ClipItem, UnicodeTextIsCutAfterItsTextButNeverPastItsBlock)
{
    struct Case
    {
        const char* name;
        Bytes block;
        Bytes copy;
    };
    Bytes padded = Utf16Bytes(L"abc", 0);
    // Six bytes of text are followed by 94 zero bytes, that is 47 zero units, of which the copy
    // may keep one.
    padded.resize(100, 0);
    const Bytes fifty = Utf16Bytes(std::wstring(50, L'x'), 0);
    // Where the text is followed by a zero unit, the copy ends after that unit: 100 bytes shrink
    // to 6 + 2 = 8. Where no whole zero unit exists, the block is copied as it is, with an odd
    // last byte included and no terminator added, since adding one would mean reading or inventing
    // bytes beyond the block.
    const Case cases[] = {
        {"three characters in 100 bytes", padded, Utf16Bytes(L"abc", 1)},
        {"50 units without terminator", fifty, fifty},
        {"odd size, text up to the last whole unit", Bytes{'a', 0, 'b', 0, 1}, Bytes{'a', 0, 'b', 0, 1}},
        {"odd size, a zero unit then a byte", Bytes{'a', 0, 0, 0, 7}, Bytes{'a', 0, 0, 0}},
        {"one terminator already", Utf16Bytes(L"hi", 1), Utf16Bytes(L"hi", 1)},
        {"only zeros", Bytes(6, 0), Bytes(2, 0)},
        {"one byte", Bytes{9}, Bytes{9}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source src(c.block);
        Item item;
        ASSERT_EQ(S_OK, YxClipDuplicateData(&item, CF_UNICODETEXT, src.h, nullptr, nullptr, 0));
        // The item starts without a format, so this shows that the call sets it along with the
        // data.
        EXPECT_EQ(static_cast<UINT>(CF_UNICODETEXT), item.format);
        EXPECT_EQ(c.copy, BlockBytes(item.data));
    }
}

TEST(ClipItem, GlobalMemoryFormatsAreCopiedAndOthersKeepTheirFormatWithoutData)
{
    const UINT registered = YxRegisterClipboardFormat(L"YxTest Item Format");
    const Bytes bytes = {1, 2, 3, 4, 5};
    for (UINT format : {static_cast<UINT>(CF_TEXT), static_cast<UINT>(CF_HDROP), static_cast<UINT>(CF_WAVE),
                        static_cast<UINT>(CF_DIB), registered})
    {
        SCOPED_TRACE(format);
        Source src(bytes);
        Item item;
        ASSERT_EQ(S_OK, YxClipDuplicateData(&item, format, src.h, nullptr, nullptr, 0));
        // The handles must differ because both get freed: this one by Source and the other by the
        // item.
        EXPECT_NE(src.h, item.data);
        EXPECT_EQ(bytes, BlockBytes(item.data));
        EXPECT_EQ(0u, item.flags);
    }
    // Only the owner knows what these handles are: nothing is copied, and the
    // item frees nothing.
    for (UINT format : {0x0201u, 0x0301u, static_cast<UINT>(CF_DSPTEXT), static_cast<UINT>(CF_DSPMETAFILEPICT)})
    {
        SCOPED_TRACE(format);
        Source src(bytes);
        {
            // The item ends with this inner scope, before the source is read back, so a free of
            // the source's handle by its destructor would show in that read.
            Item item;
            ASSERT_EQ(S_OK, YxClipDuplicateData(&item, format, src.h, nullptr, nullptr, 0));
            EXPECT_EQ(format, item.format);
            EXPECT_EQ(nullptr, item.data);
        }
        EXPECT_EQ(bytes, BlockBytes(src.h)) << "the source is untouched";
    }
    // A promise to render later holds no data: the format stays, S_FALSE.
    Item item;
    EXPECT_EQ(S_FALSE, YxClipDuplicateData(&item, CF_TEXT, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(static_cast<UINT>(CF_TEXT), item.format);
    EXPECT_EQ(nullptr, item.data);
}

TEST(ClipItem, EmptyGlobalBlockIsCopiedAsAnEmptyBlock)
{
    // A moveable allocation of 0 bytes still returns a real handle, though one without memory
    // behind it, so code that locks it gets a null pointer.
    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(nullptr, empty);
    Item item;
    ASSERT_EQ(S_OK, YxClipDuplicateData(&item, YxRegisterClipboardFormat(L"YxTest Empty"), empty, nullptr, nullptr, 0));
    // An empty block counts as data. A null here would look the same as a promise to render later,
    // which is the case that returns S_FALSE.
    ASSERT_NE(nullptr, item.data);
    EXPECT_NE(empty, item.data);
    EXPECT_EQ(0u, GlobalSize(item.data));
    GlobalFree(empty);
}

TEST(ClipItem, GdiObjectsAndMetafilesAreRebuilt)
{
    HBITMAP bitmap = MakeBitmap();
    ASSERT_NE(nullptr, bitmap);
    Item bitmapItem;
    ASSERT_EQ(S_OK, YxClipDuplicateData(&bitmapItem, CF_BITMAP, bitmap, nullptr, nullptr, 0));
    ASSERT_NE(nullptr, bitmapItem.data);
    // A different handle with equal contents proves a rebuilt object. The test deletes its bitmap
    // further down while the item still holds its own.
    EXPECT_NE(static_cast<HANDLE>(bitmap), bitmapItem.data);
    EXPECT_EQ(BitmapBits(bitmap), BitmapBits(static_cast<HBITMAP>(bitmapItem.data)));
    DeleteObject(bitmap);

    HPALETTE palette = MakePalette();
    ASSERT_NE(nullptr, palette);
    Item paletteItem;
    ASSERT_EQ(S_OK, YxClipDuplicateData(&paletteItem, CF_PALETTE, palette, nullptr, nullptr, 0));
    ASSERT_NE(nullptr, paletteItem.data);
    const std::vector<PALETTEENTRY> want = PaletteEntries(palette);
    const std::vector<PALETTEENTRY> got = PaletteEntries(static_cast<HPALETTE>(paletteItem.data));
    // The count is checked first because the memcmp below reads three entries.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0, memcmp(want.data(), got.data(), 3 * sizeof(PALETTEENTRY)));
    DeleteObject(palette);

    HENHMETAFILE emf = MakeMetafile();
    ASSERT_NE(nullptr, emf);
    Item emfItem;
    ASSERT_EQ(S_OK, YxClipDuplicateData(&emfItem, CF_ENHMETAFILE, emf, nullptr, nullptr, 0));
    ASSERT_NE(nullptr, emfItem.data);
    EXPECT_EQ(MetafileBits(emf), MetafileBits(static_cast<HENHMETAFILE>(emfItem.data)));
    DeleteEnhMetaFile(emf);
}

TEST(ClipItem, MetafilePictureIsCopiedWithAMetafileOfItsOwn)
{
    HMETAFILE metafile = MakeOldMetafile();
    ASSERT_NE(nullptr, metafile);
    // The block stores a metafile handle, not the metafile's bits. A copy of the bytes alone would
    // leave two blocks that share one metafile, and both owners would delete it.
    METAFILEPICT picture = {MM_ANISOTROPIC, 2000, 1000, metafile};
    HGLOBAL block = MakeBlock(&picture, sizeof picture);
    ASSERT_NE(nullptr, block);
    {
        Item item;
        ASSERT_EQ(S_OK, YxClipDuplicateData(&item, CF_METAFILEPICT, block, nullptr, nullptr, 0));
        ASSERT_NE(nullptr, item.data);
        EXPECT_NE(static_cast<HANDLE>(block), item.data);
        const METAFILEPICT copy = ReadPicture(item.data);
        EXPECT_EQ(MM_ANISOTROPIC, copy.mm);
        EXPECT_EQ(2000, copy.xExt);
        EXPECT_EQ(1000, copy.yExt);
        ASSERT_NE(nullptr, copy.hMF);
        EXPECT_NE(metafile, copy.hMF) << "the source's metafile belongs to the source";
        EXPECT_EQ(OldMetafileBits(metafile), OldMetafileBits(copy.hMF));

        // A copy of the copy, then the first copy freed: the second keeps its own.
        Item second;
        ASSERT_EQ(S_OK, second.CopyFrom(item, nullptr, 0));
        // The handle is read out before the first item is freed, so the check after the free looks
        // at the metafile that the second item got when it was copied.
        const HMETAFILE secondMetafile = ReadPicture(second.data).hMF;
        // Releases the first copy's block together with its metafile. If the second copy shared
        // that metafile, its bits would now come back empty and the comparison would fail.
        item.Free();
        EXPECT_EQ(OldMetafileBits(metafile), OldMetafileBits(secondMetafile));
    }
    // The source's metafile outlives the copies.
    EXPECT_FALSE(OldMetafileBits(metafile).empty());
    // Freeing the block releases only the struct in it, so the metafile it names has to be deleted
    // separately.
    DeleteMetaFile(metafile);
    GlobalFree(block);
}

TEST(ClipItem, MetafilePictureBlocksOfOtherProgramsThatHoldNoMetafileAreRefused)
{
    // After the delete the handle is non-null but names no metafile, which a check for null alone
    // would let through.
    HMETAFILE dead = MakeOldMetafile();
    DeleteMetaFile(dead);
    const METAFILEPICT withoutMetafile = {MM_TEXT, 1, 1, nullptr};
    const METAFILEPICT withDeadMetafile = {MM_TEXT, 1, 1, dead};
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // The rows fail at successive depths: three bytes cannot hold the struct, a whole struct may
    // have a null handle, and a non-null handle may still name nothing.
    const Case cases[] = {
        {"short block", Bytes{1, 2, 3}},
        {"no metafile", Bytes(reinterpret_cast<const uint8_t*>(&withoutMetafile),
                              reinterpret_cast<const uint8_t*>(&withoutMetafile) + sizeof withoutMetafile)},
        {"dead metafile", Bytes(reinterpret_cast<const uint8_t*>(&withDeadMetafile),
                                reinterpret_cast<const uint8_t*>(&withDeadMetafile) + sizeof withDeadMetafile)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Source src(c.bytes);
        Item item;
        const HRESULT hr = YxClipDuplicateData(&item, CF_METAFILEPICT, src.h, nullptr, nullptr, 0);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        // A refused copy still records which format was asked for; only the data stays null.
        EXPECT_EQ(static_cast<UINT>(CF_METAFILEPICT), item.format);
        EXPECT_EQ(nullptr, item.data);
    }
}

TEST(ClipItem, FailedCopyOfADeadObjectIsAFailureAndLeavesNoData)
{
    HBITMAP bitmap = MakeBitmap();
    HPALETTE palette = MakePalette();
    HENHMETAFILE emf = MakeMetafile();
    HGLOBAL block = MakeBlock(Bytes{1, 2, 3});
    // The objects are made and then deleted so that the handles are non-null but stale. Null
    // handles would take the S_FALSE path for delayed rendering and not reach the copy.
    DeleteObject(bitmap);
    DeleteObject(palette);
    DeleteEnhMetaFile(emf);
    GlobalFree(block);
    struct Case
    {
        const char* name;
        UINT format;
        HANDLE dead;
    };
    const Case cases[] = {
        {"bitmap", CF_BITMAP, bitmap},
        {"palette", CF_PALETTE, palette},
        {"metafile", CF_ENHMETAFILE, emf},
        {"global block", CF_TEXT, block},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Item item;
        const HRESULT hr = YxClipDuplicateData(&item, c.format, c.dead, nullptr, nullptr, 0);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(c.format, item.format);
        EXPECT_EQ(nullptr, item.data);
    }
}

TEST(ClipItem, WiperRunsOverTheCopiedSourceBytesAndItsFailureReleasesTheCopy)
{
    // Six characters and ten zero units make a block of 32 bytes. The copy keeps one terminator
    // and so takes 14 of them, the range that both halves of this test look at.
    Bytes text = Utf16Bytes(L"secret", 10);
    Source src(text);
    Item item;
    ASSERT_EQ(S_OK, YxClipDuplicateData(&item, CF_UNICODETEXT, src.h, YX_WIPER_ZERO, nullptr, 0));
    EXPECT_EQ(Utf16Bytes(L"secret", 1), BlockBytes(item.data));
    Bytes wiped = BlockBytes(src.h);
    EXPECT_EQ(Bytes(14, 0), Bytes(wiped.begin(), wiped.begin() + 14)) << "the copied range is zeroed";

    Source again(text);
    g_wiperCalls = 0;
    // The item still holds the copy from the first call. The failing wiper must leave it with
    // neither that copy nor the new one, while the format stays.
    EXPECT_EQ(E_ACCESSDENIED, YxClipDuplicateData(&item, CF_UNICODETEXT, again.h, &FailingWiper, nullptr, 0));
    EXPECT_EQ(1, g_wiperCalls);
    EXPECT_EQ(14u, g_wiperBytes);
    EXPECT_EQ(static_cast<UINT>(CF_UNICODETEXT), item.format);
    EXPECT_EQ(nullptr, item.data);
}

TEST(ClipItem, TransformProtectsOnCaptureAndRestoresOnUse)
{
    // Installed before the crypt object is created, so that protecting really changes the bytes
    // and the comparisons below can see it.
    YxCryptSetSeam(&kXorSeam);
    YxP<IYxCrypt> crypt;
    ASSERT_EQ(S_OK, YxCryptCreate(crypt.GetAddressOf()));
    const Bytes plain = Utf16Bytes(L"Hi there", 1);  // 18 bytes
    Source src(plain);

    Item sealed;
    ASSERT_EQ(S_OK, YxClipDuplicateData(&sealed, CF_UNICODETEXT, src.h, nullptr, crypt, YX_CRYPT_PROTECT));
    const Bytes protectedBytes = BlockBytes(sealed.data);
    // The 18 plain bytes are padded to the next multiple of 16, and the 32-byte result also has
    // room for the length word.
    EXPECT_EQ(32u, protectedBytes.size());
    EXPECT_NE(plain, Bytes(protectedBytes.begin(), protectedBytes.begin() + 18));
    // Protected bytes need no zeroing when they are freed, so sealing leaves the flag clear.
    // Restoring them with CopyFrom sets it.
    EXPECT_EQ(0u, sealed.flags);

    Item opened;
    ASSERT_EQ(S_OK, opened.CopyFrom(sealed, crypt, YX_CRYPT_UNPROTECT));
    EXPECT_EQ(plain, BlockBytes(opened.data));
    EXPECT_EQ(1u, opened.flags) << "plain bytes are zeroed when the item goes";

    // A damaged protected block: the failure, the format, no data.
    Bytes damaged = protectedBytes;
    // Byte 31 is the last of the 32. XOR carries a flipped bit through unchanged, so the same bit
    // is flipped in the restored block, where the length is read.
    damaged[31] ^= 0x40;  // the length word now claims more than the block holds
    Source bad(damaged);
    Item broken;
    EXPECT_EQ(YX_E_FILE_CORRUPT,
              YxClipDuplicateData(&broken, CF_UNICODETEXT, bad.h, nullptr, crypt, YX_CRYPT_UNPROTECT));
    EXPECT_EQ(static_cast<UINT>(CF_UNICODETEXT), broken.format);
    EXPECT_EQ(nullptr, broken.data);
    // Takes the XOR back out, so that it does not stay in place for tests that run later in this
    // process.
    YxCryptSetSeam(nullptr);
}

TEST(ClipItem, CopyFromTakesTheFlagsOnlyWithoutATransform)
{
    Source src(Bytes{1, 2, 3, 4});
    Item sensitive;
    // Set before the duplicate is made. The call leaves the flag alone, as the copy taken from
    // this item shows below.
    sensitive.flags = 1;
    ASSERT_EQ(S_OK, YxClipDuplicateData(&sensitive, CF_TEXT, src.h, nullptr, nullptr, 0));
    Item copy;
    ASSERT_EQ(S_OK, copy.CopyFrom(sensitive, nullptr, 0));
    EXPECT_EQ(1u, copy.flags);
    // Compare looks at the format and the bytes, not at the handles, which the next check shows to
    // be different.
    EXPECT_EQ(0, copy.Compare(sensitive));
    EXPECT_NE(copy.data, sensitive.data);
    EXPECT_EQ(S_FALSE, copy.CopyFrom(copy, nullptr, 0)) << "a copy of itself changes nothing";
    EXPECT_EQ((Bytes{1, 2, 3, 4}), BlockBytes(copy.data));

    // The source may be the item's own data: it is read before it goes.
    ASSERT_EQ(S_OK, YxClipDuplicateData(&copy, CF_TEXT, copy.data, nullptr, nullptr, 0));
    EXPECT_EQ((Bytes{1, 2, 3, 4}), BlockBytes(copy.data));
}

TEST(ClipItem, CompareOrdersFormatsThenBlocksAndNeverEqualsOtherKinds)
{
    // Attach hands the new block to the item, which frees it when the unique_ptr deletes the item.
    auto textItem = [](UINT format, const Bytes& b) {
        Item* item = new Item;
        item->Attach(format, MakeBlock(b));
        return item;
    };
    std::unique_ptr<Item> a(textItem(CF_TEXT, {1, 2, 3}));
    std::unique_ptr<Item> same(textItem(CF_TEXT, {1, 2, 3}));
    std::unique_ptr<Item> shorter(textItem(CF_TEXT, {1, 2}));
    std::unique_ptr<Item> bigger(textItem(CF_TEXT, {1, 2, 4}));
    std::unique_ptr<Item> otherFormat(textItem(CF_OEMTEXT, {1, 2, 3}));
    EXPECT_EQ(0, a->Compare(*same));
    EXPECT_EQ(0, a->Compare(*a));
    // Only the sign of the result is fixed. A block that is the beginning of another sorts before
    // it, and at equal length the first differing byte decides: {1, 2, 3} comes before {1, 2, 4}.
    EXPECT_GT(a->Compare(*shorter), 0);
    EXPECT_LT(shorter->Compare(*a), 0);
    EXPECT_LT(a->Compare(*bigger), 0);
    // The format decides before the bytes do: CF_TEXT is 1 and CF_OEMTEXT is 7, although both
    // blocks hold the same three bytes.
    EXPECT_LT(a->Compare(*otherFormat), 0);
    EXPECT_GT(otherFormat->Compare(*a), 0);

    Item b1;
    Item b2;
    b1.Attach(CF_BITMAP, MakeBitmap());
    ASSERT_EQ(S_OK, b2.CopyFrom(b1, nullptr, 0));
    EXPECT_NE(0, b1.Compare(b2));
    // Bitmap contents are not compared, so even an item against itself is reported as different. A
    // result other than 0 therefore does not prove that two items hold different pictures.
    EXPECT_NE(0, b1.Compare(b1));
}

TEST(ClipItem, SensitiveBlockReadsAsZerosJustBeforeItsFree)
{
    const size_t n = 512;
    // The round without the flag is the control: it shows that the fill survives an ordinary free,
    // so the zeros in the other round must come from the item's own wipe.
    for (UINT flags : {0u, 1u})
    {
        SCOPED_TRACE(flags ? "sensitive" : "control, not sensitive");
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
        ASSERT_NE(nullptr, block);
        // The address is kept past the unlock and the free, because the check below reads the
        // memory where the block used to be.
        void* p = GlobalLock(block);
        memset(p, 0xA5, n);
        GlobalUnlock(block);
        {
            Item item;
            item.Attach(CF_UNICODETEXT, block);
            item.flags = flags;
        }
        // The first and last 32 bytes are left out, since the heap may write its own data into a
        // freed block. That leaves 512 - 64 = 448 bytes, all of them non-zero in the control
        // round.
        const size_t left = CountNonZeroInFreedBlock(p, 32, n - 32);
        EXPECT_EQ(flags ? 0 : n - 64, left);
    }
}

TEST(ClipItem, DetachLeavesAnEmptyItemThatFreesNothing)
{
    HGLOBAL block = MakeBlock(Bytes{1, 2});
    {
        Item item;
        item.Attach(CF_TEXT, block);
        item.flags = 1;
        // Detach returns the handle and gives up ownership. Neither the Free below nor the
        // destructor may touch the block afterwards, which the read after the scope confirms.
        EXPECT_EQ(block, item.Detach());
        EXPECT_EQ(0u, item.format);
        EXPECT_EQ(nullptr, item.data);
        item.Free();
        EXPECT_EQ(1u, item.flags) << "freeing keeps the flags";
    }
    EXPECT_EQ((Bytes{1, 2}), BlockBytes(block));
    // GlobalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(nullptr, GlobalFree(block)) << "still ours to free";
}

TEST(ClipItem, TextIsReadWithoutTrailingZerosAndWrittenWithOneTerminator)
{
    // Seven units, four of them beyond ASCII: 14 bytes of text, or 16 with one terminator.
    const std::wstring text = L"Hi \x0439\x0446\x00E9\x20AC";
    Item item;
    YxStrW out;
    item.Attach(CF_TEXT, MakeBlock(Bytes{'a', 0}));
    // An item that holds CF_TEXT is refused rather than converted.
    EXPECT_EQ(CO_E_NOT_SUPPORTED, item.GetTextW(&out));

    // Five zero units follow the text, and the string read from the item must stop before them.
    item.Attach(CF_UNICODETEXT, MakeBlock(Utf16Bytes(text, 5)));
    ASSERT_EQ(S_OK, item.GetTextW(&out));
    EXPECT_EQ(text, std::wstring(out.GetBuffer()));
    EXPECT_EQ(0u, out.IsWipeOnFree());

    YxStrPieceW piece(text.c_str(), static_cast<UINT>(text.size()));
    // SetTextW turns down the YX_WIPER_ZERO constant but accepts a wiper function, as the call
    // with CountingWiper shows.
    EXPECT_EQ(E_INVALIDARG, item.SetTextW(piece, YX_WIPER_ZERO));
    ASSERT_EQ(S_OK, item.SetTextW(piece, nullptr));
    EXPECT_EQ(static_cast<UINT>(CF_UNICODETEXT), item.format);
    EXPECT_EQ(Utf16Bytes(text, 1), BlockBytes(item.data));

    g_wiperCalls = 0;
    ASSERT_EQ(S_OK, item.SetTextW(piece, &CountingWiper));
    EXPECT_EQ(1, g_wiperCalls);
    EXPECT_EQ(text.size() * 2, g_wiperBytes) << "the text, without its terminator";
    // An empty text is not an empty block: its terminator alone is stored, which takes 2 bytes.
    EXPECT_EQ(S_OK, item.SetTextW(YxStrPieceW(L"", 0), nullptr));
    EXPECT_EQ(Bytes(2, 0), BlockBytes(item.data));
}

TEST(ClipItem, ReadTextWithAWiperZeroesTheWholeBlockAndKeepsTheCopySensitive)
{
    const Bytes block = Utf16Bytes(L"pass", 3);
    HGLOBAL h = MakeBlock(block);
    {
        // The lock object lives only in this scope, so it is gone before the block is read back
        // and freed.
        YxGlobalLock lock(h);
        ASSERT_EQ(S_OK, lock.Lock());
        YxStrW out;
        ASSERT_EQ(S_OK, YxClipReadTextW(lock, &out, YX_WIPER_ZERO));
        EXPECT_STREQ(L"pass", out.GetBuffer());
        // Reading with a wiper marks the resulting string to be wiped when it is freed. The plain
        // GetTextW read in the test before leaves that mark at 0.
        EXPECT_NE(0u, out.IsWipeOnFree());
    }
    EXPECT_EQ(Bytes(block.size(), 0), BlockBytes(h));
    GlobalFree(h);
}

TEST(ClipDataSet, ArrayCopyDuplicatesEveryItemAndComparesEqual)
{
    YX_CLIP_ALL_DATA set;
    // Each pointer that Add returns is used before the next Add, so the test does not depend on
    // items keeping their place as the array grows.
    Item* text = set.items.Add();
    ASSERT_NE(nullptr, text);
    text->Attach(CF_UNICODETEXT, MakeBlock(Utf16Bytes(L"abc", 1)));
    Item* registered = set.items.Add();
    registered->Attach(YxRegisterClipboardFormat(L"YxTest Set"), MakeBlock(Bytes{9, 9}));

    YX_CLIP_ALL_DATA copy;
    ASSERT_EQ(S_OK, copy.items.CopyFrom(set.items));
    ASSERT_EQ(2u, copy.items.GetCount());
    EXPECT_NE(set.items[0].data, copy.items[0].data);
    EXPECT_EQ(0, copy.items.Compare(set.items));
    // With its second item gone the copy holds one item against two, and the sets no longer
    // compare equal.
    copy.items.RemoveAt(1);
    EXPECT_NE(0, copy.items.Compare(set.items));
}

TEST(ClipItem, MutatedTextBlocksAreCopiedInsideTheirBlockAndReadWithoutTrailingZeros)
{
    // Text blocks as other programs leave them: odd sizes, no terminator,
    // zeros inside, runs of zeros at the end.
    const std::vector<Bytes> fixtures = {Utf16Bytes(L"Hi \x0439\x0446\x00E9\x20AC", 1), Utf16Bytes(L"abc", 40),
                                         Utf16Bytes(std::wstring(60, L'z'), 0), Bytes{'a', 0, 'b', 0, 1}};
    // The seed is fixed, so a failing round comes back on the next run of the same build.
    std::mt19937 rng(1162u);
    for (int round = 0; round < 200000; ++round)
    {
        Bytes block = fixtures[rng() % fixtures.size()];
        // Each block gets one to three random edits: a byte overwritten, the end cut off, up to
        // eight equal bytes appended, or the last byte set to zero.
        for (int e = 1 + static_cast<int>(rng() % 3); e > 0; --e)
        {
            switch (rng() % 4)
            {
            case 0:
                if (!block.empty())
                    block[rng() % block.size()] = rng() % 2 ? 0 : static_cast<uint8_t>(rng());
                break;
            // The + 1 lets the block keep its full size or lose everything, and it avoids a
            // remainder by zero when the block is already empty.
            case 1: block.resize(rng() % (block.size() + 1)); break;
            case 2: block.resize(block.size() + rng() % 9, rng() % 2 ? 0 : static_cast<uint8_t>(rng())); break;
            default:
                if (!block.empty())
                    block.back() = 0;
                break;
            }
        }
        if (block.empty())
            continue;  // a block of no bytes has its own case
        Source src(block);
        Item item;
        ASSERT_EQ(S_OK, YxClipDuplicateData(&item, CF_UNICODETEXT, src.h, nullptr, nullptr, 0));
        const Bytes copy = BlockBytes(item.data);
        // Checked before std::equal, which walks the copy's length over the block and would run
        // past its end if the copy were longer.
        ASSERT_LE(copy.size(), block.size());
        ASSERT_TRUE(std::equal(copy.begin(), copy.end(), block.begin())) << "a copy is the block's own bytes";
        YxStrW text;
        ASSERT_TRUE(SUCCEEDED(item.GetTextW(&text)));
        const UINT length = text.GetLength();
        // The length counts 16-bit units and the copy's size counts bytes, hence the factor of 2.
        // An odd byte at the end can never become part of the text.
        ASSERT_LE(length * 2, copy.size());
        // An empty text has no last unit to look at, and length - 1 would wrap around.
        if (length)
        {
            ASSERT_NE(0, text.GetBuffer()[length - 1]);
        }
    }
}
