// Icons, bitmaps and strips: the two file readers over good and damaged
// files, drawing checked pixel by pixel in a memory DC, and image-list sets.
#include "Win/ImagesWin.h"

#include "WindowsTestUtil.h"

#include "YxGenI/Results.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// Memory DCs start out in this colour, so a pixel that is still white was either left alone or
// drawn transparent.
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kRed = RGB(255, 0, 0);

// 64 x 16: four 16-pixel pictures of blue, green, grey and yellow; the left
// half of each picture's top row is red (the mask colour of the strips).
uint32_t StripPixel(int x, int y)
{
    // Indexed by x / 16, so x has to stay within 0..63. Column 20, for example, gives index 1, the
    // green picture.
    static const uint32_t colours[4] = {RGB(0, 0, 200), RGB(0, 200, 0), RGB(128, 128, 128), RGB(200, 200, 0)};
    // The remainder is the column inside one picture. On the top row column 18 gives 2 and is red,
    // while column 28 gives 12 and keeps its picture's green.
    if (y == 0 && x % 16 < 8)
        return kRed;
    return colours[x / 16];
}
// A 2 x 2 chessboard on a 4 x 4 image: (0,0) and (3,3) are blue, (3,0) and (0,3) are green.
// Opposite corners match and neighbours differ, so a flipped or shifted picture shows up in a few
// pixel checks.
uint32_t QuarterPixel(int x, int y) { return (x < 2) == (y < 2) ? RGB(0, 0, 255) : RGB(0, 255, 0); }

// Copies bytes because the header fields sit at offsets such as 14, 18 and 22, which are not
// aligned for a 32-bit store. The caller keeps at + 4 within the buffer, since nothing here checks
// it.
void Set32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// The out pointer starts as null, so a load that leaves it alone gives an empty holder, and the
// tests can judge the result code and the image separately.
YxP<IYxQuellixWinImage> Load(const wchar_t* name, const Bytes& b, SIZE size, COLORREF mask, HRESULT* hr)
{
    IYxQuellixWinImage* image = nullptr;
    *hr = YxQuellixLoadImage(name, b.data(), static_cast<uint32_t>(b.size()), size, mask, &image);
    return YxP<IYxQuellixWinImage>(image, false);
}

// --- the bmp reader --------------------------------------------------------

struct BmpCase
{
    const char* what;
    // Changes the file in place. The lambdas capture nothing, which is what lets them convert to a
    // plain function pointer.
    void (*damage)(Bytes& b);
    // Expected from the reader and from the loader on top of it, so the loader has to pass the
    // reader's code through unchanged.
    HRESULT expected;
};

// Offsets count from the file start: 14 bytes of file header, then the info header with its own
// size at 14, width at 18, height at 22, bit count at 28, compression at 30 and palette count at
// 46. Sizes that contradict each other or the data give YX_E_FILE_CORRUPT, while a readable header
// that asks for an unsupported format gives E_NOTIMPL.
const BmpCase kBmpCases[] = {
    {"intact", [](Bytes&) {}, S_OK},
    {"cut inside the file header", [](Bytes& b) { b.resize(10); }, YX_E_FILE_CORRUPT},
    {"cut inside the info header", [](Bytes& b) { b.resize(30); }, YX_E_FILE_CORRUPT},
    {"cut inside the rows", [](Bytes& b) { b.resize(b.size() - 1); }, YX_E_FILE_CORRUPT},
    {"header size past the end", [](Bytes& b) { Set32(b, 14, 0x7FFFFFF0); }, YX_E_FILE_CORRUPT},
    {"header size below 40", [](Bytes& b) { Set32(b, 14, 12); }, YX_E_FILE_CORRUPT},
    {"width 2^31", [](Bytes& b) { Set32(b, 18, 0x80000000u); }, YX_E_FILE_CORRUPT},
    {"width 2^31 - 1", [](Bytes& b) { Set32(b, 18, 0x7FFFFFFFu); }, YX_E_FILE_CORRUPT},
    {"height INT_MIN", [](Bytes& b) { Set32(b, 22, 0x80000000u); }, YX_E_FILE_CORRUPT},
    {"height 0x7FFFFFFF", [](Bytes& b) { Set32(b, 22, 0x7FFFFFFFu); }, YX_E_FILE_CORRUPT},
    {"colour table past the data",
     [](Bytes& b) {
         b[28] = 8;                // 8 bits per pixel,
         // 256 entries of 4 bytes need 1024 bytes, but only the 48 bytes of a 4 x 4 picture at 24
         // bits follow the header.
         Set32(b, 14 + 32, 256);  // a full palette the file does not hold
     },
     YX_E_FILE_CORRUPT},
    {"run-length compression", [](Bytes& b) { Set32(b, 14 + 16, BI_RLE8); }, E_NOTIMPL},
    {"bit count 3", [](Bytes& b) { b[28] = 3; }, E_NOTIMPL},
};

TEST(BmpReader, DamagedFilesFailCleanly)
{
    for (const BmpCase& c : kBmpCases)
    {
        // Built anew for each case, so one case's damage never reaches the next.
        Bytes b = MakeBmp(4, 4, 24, QuarterPixel);
        c.damage(b);
        YX_QUI_DIB dib;
        EXPECT_EQ(YxQuellixReadBmp(b.data(), static_cast<uint32_t>(b.size()), &dib), c.expected) << c.what;
        HRESULT hr;
        YxP<IYxQuellixWinImage> image = Load(L"x.bmp", b, SIZE{0, 0}, 0, &hr);
        EXPECT_EQ(hr, c.expected) << c.what;
        // An image comes back exactly when the code is S_OK. The intact case keeps the table
        // honest, because a reader that refused everything would fail there.
        EXPECT_EQ(image.Get() != nullptr, c.expected == S_OK) << c.what;
    }
}

TEST(BmpReader, TakesAPackedDibWithoutFileHeader)
{
    // The last argument leaves out the file header, so the data begins directly with the 40-byte
    // info header.
    Bytes b = MakeBmp(4, 4, 32, QuarterPixel, false);
    YX_QUI_DIB dib;
    ASSERT_EQ(YxQuellixReadBmp(b.data(), static_cast<uint32_t>(b.size()), &dib), S_OK);
    EXPECT_EQ(dib.width, 4);
    EXPECT_EQ(dib.height, 4);
    // At 32 bits there is no palette, so the pixels start right after the 40-byte header. The
    // pointer leads into the caller's buffer and is not a copy, so the buffer has to live as long
    // as the YX_QUI_DIB is used.
    EXPECT_EQ(dib.bits, b.data() + 40);
}

TEST(ImageLoad, ExtensionPicksTheReader)
{
    Bytes bmp = MakeBmp(4, 4, 24, QuarterPixel);
    HRESULT hr;
    // The extension is matched without regard to case and after a directory part.
    EXPECT_TRUE(Load(L"Pics\\A.BMP", bmp, SIZE{0, 0}, 0, &hr));
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(Load(L"a.png", bmp, SIZE{0, 0}, 0, &hr));
    EXPECT_EQ(hr, E_NOTIMPL);
    EXPECT_FALSE(Load(L"noext", bmp, SIZE{0, 0}, 0, &hr));
    EXPECT_EQ(hr, E_NOTIMPL);
    // The dot belongs to a directory here. Only the last path component may supply the extension,
    // so this counts as a name without one.
    EXPECT_FALSE(Load(L"a.bmp.d\\file", bmp, SIZE{0, 0}, 0, &hr));
    EXPECT_EQ(hr, E_NOTIMPL);
    // A bmp read as an icon directory.
    EXPECT_FALSE(Load(L"a.ico", bmp, SIZE{0, 0}, 0, &hr));
    // The name alone picks the reader. The same valid bytes now fail as corrupt data, not with the
    // E_NOTIMPL of an unknown extension.
    EXPECT_EQ(hr, YX_E_FILE_CORRUPT);
}

// --- the ico reader --------------------------------------------------------

TEST(IcoReader, ChoosesTheSizeAndTheDeepestImage)
{
    Bytes ico = MakeIco({{16, 32, RGB(255, 0, 0)}, {32, 32, RGB(0, 255, 0)}, {48, 32, RGB(0, 0, 255)}});
    struct
    {
        // Both sides have to match an image exactly: 24 x 24 is not served by a neighbouring size,
        // and 16 x 32 fails because the images are square. 0 x 0 means no wish and gives the
        // 16-pixel image, which is both the first and the smallest here.
        int cx, cy;
        HRESULT hr;
        LONG chosen;
    } cases[] = {{32, 32, S_OK, 32}, {16, 16, S_OK, 16}, {48, 48, S_OK, 48}, {24, 24, YX_E_FILE_CORRUPT, 0},
                 {16, 32, YX_E_FILE_CORRUPT, 0}, {0, 0, S_OK, 16}};
    for (const auto& c : cases)
    {
        const BYTE* bits;
        uint32_t n;
        SIZE chosen;
        EXPECT_EQ(YxQuellixReadIco(ico.data(), static_cast<uint32_t>(ico.size()), c.cx, c.cy, &bits, &n, &chosen),
                  c.hr)
            << c.cx << "x" << c.cy;
        // Checked after failures too, where 0 is expected. The local is not initialised, so the
        // reader has to clear the size even when it finds no image.
        EXPECT_EQ(chosen.cx, c.chosen);
    }

    // Two 32-pixel images of 8 and 32 bits: the 32-bit one, drawn green.
    Bytes two = MakeIco({{32, 8, RGB(255, 0, 0)}, {32, 32, RGB(0, 255, 0)}});
    // The 8-bit image comes first and is red, so a reader that stopped at the first matching size
    // would fail the green pixel check below.
    HRESULT hr;
    YxP<IYxQuellixWinImage> icon = Load(L"two.ico", two, SIZE{32, 32}, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(icon->GetKind(), eQuellixImage_Icon);
    MemDc dc(32, 32, kWhite);
    RECT r = {0, 0, 32, 32};
    ASSERT_EQ(icon->Draw(dc.Get(), &r), S_OK);
    EXPECT_EQ(dc.Pixel(10, 10), RGB(0, 255, 0));
}

// Has no expected code, unlike the bmp cases, because every damaged icon file has to give the same
// one.
struct IcoCase
{
    const char* what;
    void (*damage)(Bytes& b);
};

// The directory head takes 6 bytes, with the type at 2 and the count at 4. The first entry starts
// at 6 and holds the data size at 6 + 8 and the data offset at 6 + 12. With a single 16-byte entry
// the image header begins at 22. The offset 0xFFFFFFF0 is chosen to wrap: adding a size of 0x20 in
// 32 bits gives 0x10, which would look in range. The height field counts colour and mask rows
// together, so an odd 33 cannot be halved.
const IcoCase kIcoCases[] = {
    {"empty", [](Bytes& b) { b.clear(); }},
    {"cut inside the head", [](Bytes& b) { b.resize(4); }},
    {"no images", [](Bytes& b) { b[4] = 0; }},
    {"more entries than the file holds", [](Bytes& b) { b[4] = 0xFF; b[5] = 0xFF; }},
    {"a cursor directory", [](Bytes& b) { b[2] = 2; }},
    {"image offset past the end", [](Bytes& b) { Set32(b, 6 + 12, 0xFFFFFFF0u); }},
    {"image size past the end", [](Bytes& b) { Set32(b, 6 + 8, 0x7FFFFFFFu); }},
    {"image cut short", [](Bytes& b) { b.resize(b.size() - 8); }},
    {"image header width 2^31", [](Bytes& b) { Set32(b, 22 + 4, 0x80000000u); }},
    {"image header height odd", [](Bytes& b) { Set32(b, 22 + 8, 33); }},
    {"a png given as ico",
     [](Bytes& b) { b.assign({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}); }},
};

TEST(IcoReader, DamagedFilesFailWithCorruptData)
{
    for (const IcoCase& c : kIcoCases)
    {
        Bytes b = MakeIco({{16, 32, kRed}});
        c.damage(b);
        HRESULT hr;
        // Asks for the very size the file holds, so a failure comes from the damage and not from a
        // missing size.
        YxP<IYxQuellixWinImage> image = Load(L"bad.ico", b, SIZE{16, 16}, 0, &hr);
        EXPECT_EQ(hr, YX_E_FILE_CORRUPT) << c.what;
        EXPECT_FALSE(image) << c.what;
    }
}

// --- drawing ---------------------------------------------------------------

TEST(ImageDraw, BitmapStripCutsPicturesAndMasksTheColour)
{
    Bytes b = MakeBmp(64, 16, 24, StripPixel);
    HRESULT hr;
    // A height of 0 takes the bitmap's own, so 64 x 16 is cut into 64 / 16 = 4 pictures of 16 x
    // 16.
    YxP<IYxQuellixWinImage> strip = Load(L"strip.bmp", b, SIZE{16, 0}, kRed, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(strip->GetKind(), eQuellixImage_Strip);
    EXPECT_EQ(strip->GetPictureCount(), 4u);
    EXPECT_EQ(strip->GetSize().cx, 16);
    EXPECT_EQ(strip->GetSize().cy, 16);

    IYxQuellixWinImage* raw = nullptr;
    // Index 4 is one past the last picture, the nearest value that has to be refused.
    EXPECT_EQ(strip->GetPicture(4, &raw), YX_E_INDEX_RANGE);
    ASSERT_EQ(strip->GetPicture(1, &raw), S_OK);
    YxP<IYxQuellixWinImage> entry(raw, false);
    EXPECT_EQ(entry->GetKind(), eQuellixImage_StripEntry);
    EXPECT_TRUE(entry->GetIcon() != nullptr);

    MemDc dc(16, 16, kWhite);
    // Without a rectangle the picture is drawn at the DC's origin, so DC coordinates equal picture
    // coordinates in the checks below.
    ASSERT_EQ(entry->Draw(dc.Get(), nullptr), S_OK);
    EXPECT_EQ(dc.Pixel(2, 0), kWhite) << "red is the mask: transparent";
    // Column 12 of picture 1 is column 28 of the strip. It lies in the right half of the top row,
    // so it is not masked.
    EXPECT_EQ(dc.Pixel(12, 0), RGB(0, 200, 0));
    EXPECT_EQ(dc.Pixel(8, 8), RGB(0, 200, 0));
}

TEST(ImageDraw, PlainBitmapBlitsAtItsSizeAndStretches)
{
    Bytes b = MakeBmp(4, 4, 24, QuarterPixel);
    HRESULT hr;
    YxP<IYxQuellixWinImage> bitmap = Load(L"q.bmp", b, SIZE{0, 0}, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(bitmap->GetKind(), eQuellixImage_Bitmap);
    // The same size asked for explicitly stays a bitmap too.
    YxP<IYxQuellixWinImage> same = Load(L"q.bmp", b, SIZE{4, 4}, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(same->GetKind(), eQuellixImage_Bitmap);

    MemDc dc(20, 20, kWhite);
    // Right and bottom are exclusive: the rectangle covers 10..13 on both axes, exactly the
    // bitmap's 4 x 4 pixels, so (13,10) shows source pixel (3,0).
    RECT at = {10, 10, 14, 14};
    ASSERT_EQ(bitmap->Draw(dc.Get(), &at), S_OK);
    EXPECT_EQ(dc.Pixel(10, 10), RGB(0, 0, 255));
    EXPECT_EQ(dc.Pixel(13, 10), RGB(0, 255, 0));
    EXPECT_EQ(dc.Pixel(9, 9), kWhite);
    EXPECT_EQ(dc.Pixel(14, 14), kWhite) << "clipped to the target";

    MemDc big(8, 8, kWhite);
    // Twice the bitmap's size, so each source pixel covers 2 x 2 target pixels and (7,0) comes
    // from source pixel (3,0).
    RECT all = {0, 0, 8, 8};
    ASSERT_EQ(bitmap->Draw(big.Get(), &all), S_OK);
    EXPECT_EQ(big.Pixel(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(big.Pixel(7, 0), RGB(0, 255, 0));
    EXPECT_EQ(big.Pixel(7, 7), RGB(0, 0, 255));
    // The stretch mode is put back.
    EXPECT_EQ(GetStretchBltMode(big.Get()), BLACKONWHITE);
}

TEST(ImageDraw, WrappedHandles)
{
    SIZE none = {0, 0};
    IYxQuellixWinImage* raw = nullptr;
    // A handle kind that is not supported is refused with a code of its own, even though the
    // handle is null as well.
    EXPECT_EQ(YxQuellixWrapImageHandle(2, nullptr, none, 0, &raw), E_NOTIMPL);

    HDC screen = GetDC(nullptr);
    // Made from the screen DC because a fresh memory DC would give a monochrome bitmap.
    HBITMAP bm = CreateCompatibleBitmap(screen, 32, 16);
    ReleaseDC(nullptr, screen);
    // The picture size equals the whole bitmap, so there is nothing to cut and it stays a plain
    // bitmap.
    ASSERT_EQ(YxQuellixWrapImageHandle(YX_QUI_HANDLE_BITMAP, bm, SIZE{32, 16}, 0, &raw), S_OK);
    EXPECT_EQ(raw->GetKind(), eQuellixImage_Bitmap);
    raw->Release();

    screen = GetDC(nullptr);
    // A second bitmap is made because the image that wrapped the first has just been released.
    bm = CreateCompatibleBitmap(screen, 32, 16);
    ReleaseDC(nullptr, screen);
    // Half the width turns the same kind of handle into a strip of 32 / 16 = 2 pictures.
    ASSERT_EQ(YxQuellixWrapImageHandle(YX_QUI_HANDLE_BITMAP, bm, SIZE{16, 16}, 0, &raw), S_OK);
    EXPECT_EQ(raw->GetKind(), eQuellixImage_Strip);
    EXPECT_EQ(raw->GetPictureCount(), 2u);
    raw->Release();
}

// --- image-list sets -------------------------------------------------------

TEST(ImageLists, SameImageIsAddedOnceAndSharedStripIsCopiedOnWrite)
{
    HRESULT hr;
    YxP<IYxQuellixWinImage> strip = Load(L"s.bmp", MakeBmp(64, 16, 24, StripPixel), SIZE{16, 16}, kRed, &hr);
    ASSERT_EQ(hr, S_OK);
    YxP<IYxQuellixWinImage> icon = Load(L"i.ico", MakeIco({{16, 32, RGB(0, 0, 255)}}), SIZE{16, 16}, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    IYxQuellixWinImage* raw = nullptr;
    ASSERT_EQ(strip->GetPicture(2, &raw), S_OK);
    YxP<IYxQuellixWinImage> entry(raw, false);

    CGuiImageLists lists;
    ASSERT_EQ(lists.AddNamed("small"), S_OK);
    // Only one list was added, so index 1 names none and gives null instead of a fault.
    EXPECT_EQ(lists.GetHandle(1), nullptr);
    EXPECT_EQ(lists.SetImage(entry.Get()), 2u) << "a strip entry keeps its index in the shared list";
    // While the set holds nothing but pictures of one strip it uses the strip's own list, which is
    // why picture 2 could keep index 2.
    EXPECT_EQ(lists.GetHandle(0), strip->GetImageList(nullptr));
    // Clears the mark left by the first addition, so the next check shows that a repeated image
    // changes nothing.
    lists.ClearChanged();
    EXPECT_EQ(lists.SetImage(entry.Get()), 2u);
    EXPECT_FALSE(lists.IsChanged());

    uint32_t at = lists.SetImage(icon.Get());
    // The strip fills 0 to 3, so the icon is appended at 4. Adding it to the shared list would
    // alter the strip for its other users, hence the copy checked below.
    EXPECT_EQ(at, 4u);
    EXPECT_TRUE(lists.IsChanged());
    EXPECT_NE(lists.GetHandle(0), strip->GetImageList(nullptr)) << "written to a copy";
    EXPECT_EQ(ImageList_GetImageCount(strip->GetImageList(nullptr)), 4) << "the strip's own list is untouched";
    EXPECT_EQ(ImageList_GetImageCount(lists.GetHandle(0)), 5);
    EXPECT_EQ(lists.SetImage(icon.Get()), 4u);
    EXPECT_EQ(lists.SetImage(nullptr), YX_QUI_NO_IMAGE);
    // A given index comes back as it is, with no check against the list, which holds five pictures
    // here.
    EXPECT_EQ(lists.SetIndex(7), 7u);

    // The icon's picture in the copy draws blue.
    MemDc dc(16, 16, kWhite);
    ASSERT_TRUE(ImageList_Draw(lists.GetHandle(0), 4, dc.Get(), 0, 0, ILD_NORMAL));
    EXPECT_EQ(dc.Pixel(8, 8), RGB(0, 0, 255));
}

TEST(ImageLists, BitmapListGetsTheFixedBackground)
{
    HRESULT hr;
    YxP<IYxQuellixWinImage> bitmap = Load(L"q.bmp", MakeBmp(4, 4, 32, QuarterPixel), SIZE{0, 0}, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    CGuiImageLists lists;
    lists.AddNamed("standart");
    EXPECT_EQ(lists.SetImage(bitmap.Get()), 0u);
    ASSERT_TRUE(lists.GetHandle(0) != nullptr);
    // Compared as a full 32-bit value, high byte included.
    EXPECT_EQ(ImageList_GetBkColor(lists.GetHandle(0)), 0x11000011u);
}

}  // namespace
