/*
 * Builds what the window tests run on: BMP and ICO images as bytes, an off-screen 32-bit drawing
 * surface, UTF-8 log lines and a timed message loop. Both image builders size a zeroed buffer
 * first and then fill in the non-zero fields through little-endian helpers that check no bounds,
 * so the size sums and the field offsets have to be changed together. The drawing surface holds
 * its GDI objects from constructor to destructor.
 */
#include "WindowsTestUtil.h"

#include <cstring>

std::string Narrow(const wchar_t* text)
{
    if (!text)
        return std::string();
    // With -1 as the length the count includes the terminating null: L"ab" gives n = 3 and a
    // string of 2. A failed conversion gives 0 and so an empty string, as null input does.
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, nullptr, nullptr);
    return s;
}

void TestLog::Write(uint32_t level, const wchar_t* component, const wchar_t* message)
{
    m_lines.push_back("L" + std::to_string(level) + " " + Narrow(component) + ": " + Narrow(message));
}

namespace {

void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

}  // namespace

Bytes MakeBmp(int width, int height, int bits, uint32_t (*pixel)(int x, int y), bool withFileHeader)
{
    // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12
    // bytes.
    size_t row = ((width * bits + 31) / 32) * 4;
    size_t head = withFileHeader ? 14 : 0;
    Bytes b(head + 40 + row * height, 0);
    if (withFileHeader)
    {
        b[0] = 'B';
        b[1] = 'M';
        Put32(b, 2, static_cast<uint32_t>(b.size()));
        Put32(b, 10, static_cast<uint32_t>(head + 40));
    }
    Put32(b, head, 40);
    Put32(b, head + 4, width);
    Put32(b, head + 8, height);
    Put16(b, head + 12, 1);
    Put16(b, head + 14, bits);
    Put32(b, head + 20, static_cast<uint32_t>(row * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint32_t c = pixel(x, y);
            // A positive height in the header means the bottom row is stored first, so y = 0 goes
            // to the last row of the buffer.
            size_t at = head + 40 + (height - 1 - y) * row + x * (bits / 8);
            b[at] = (c >> 16) & 0xFF;  // blue
            b[at + 1] = (c >> 8) & 0xFF;
            b[at + 2] = c & 0xFF;
            if (bits == 32)
                b[at + 3] = 0xFF;
        }
    return b;
}

Bytes MakeIco(const std::vector<IconImageSpec>& images)
{
    std::vector<Bytes> bodies;
    for (const IconImageSpec& s : images)
    {
        // The header's count of used colours stays 0, which means a full palette, so all 256
        // entries need room although one is filled.
        size_t colours = s.bits == 8 ? 256 : 0;
        size_t row = ((s.size * s.bits + 31) / 32) * 4, maskRow = ((s.size + 31) / 32) * 4;
        Bytes d(40 + colours * 4 + (row + maskRow) * s.size, 0);
        Put32(d, 0, 40);
        Put32(d, 4, s.size);
        // An icon's DIB height counts the colour rows and the mask rows together: a 16-pixel image
        // states 32.
        Put32(d, 8, s.size * 2);
        Put16(d, 12, 1);
        Put16(d, 14, s.bits);
        if (s.bits == 8)
        {
            d[40] = (s.colour >> 16) & 0xFF;
            d[41] = (s.colour >> 8) & 0xFF;
            d[42] = s.colour & 0xFF;
        }
        size_t bitsAt = 40 + colours * 4;
        for (int y = 0; y < s.size; ++y)
            for (int x = 0; x < s.size; ++x)
            {
                if (s.bits == 32)
                {
                    size_t at = bitsAt + y * row + x * 4;
                    d[at] = (s.colour >> 16) & 0xFF;
                    d[at + 1] = (s.colour >> 8) & 0xFF;
                    d[at + 2] = s.colour & 0xFF;
                    d[at + 3] = 0xFF;
                }
                // 8 bits: index 0 everywhere, already zero.
            }
        // The AND mask stays zero: every pixel opaque.
        bodies.push_back(d);
    }
    Bytes b(6 + 16 * images.size(), 0);
    Put16(b, 2, 1);
    Put16(b, 4, static_cast<uint32_t>(images.size()));
    // Image data follows the whole directory, so with two images the first body starts at 6 + 32 =
    // 38.
    size_t offset = b.size();
    for (size_t i = 0; i < images.size(); ++i)
    {
        size_t e = 6 + 16 * i;
        // A size of 256 is stored as 0, which is how the format writes it.
        b[e] = images[i].size & 0xFF;
        b[e + 1] = images[i].size & 0xFF;
        Put16(b, e + 4, 1);
        Put16(b, e + 6, images[i].bits);
        Put32(b, e + 8, static_cast<uint32_t>(bodies[i].size()));
        Put32(b, e + 12, static_cast<uint32_t>(offset));
        offset += bodies[i].size();
    }
    for (const Bytes& d : bodies)
        b.insert(b.end(), d.begin(), d.end());
    return b;
}

MemDc::MemDc(int cx, int cy, COLORREF fill)
{
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = cx;
    // The negative height makes the bitmap top-down.
    bi.bmiHeader.biHeight = -cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = CreateDIBSection(m_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_old = SelectObject(m_dc, m_bitmap);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT r = {0, 0, cx, cy};
    FillRect(m_dc, &r, brush);
    DeleteObject(brush);
}

MemDc::~MemDc()
{
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(m_dc, m_old);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
}

void PumpMessages(DWORD ms)
{
    // The unsigned difference stays right when the tick count wraps. The queue is emptied at least
    // once, even for 0 ms.
    DWORD start = GetTickCount();
    do
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    } while (GetTickCount() - start < ms);
}
