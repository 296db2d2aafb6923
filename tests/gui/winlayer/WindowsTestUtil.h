// What the window-layer tests share: a log that keeps its lines, image files
// built in memory, a memory device context to draw into, and screenshots.
#pragma once

#include "../TestLogLines.h"

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A log sink that keeps "L<level> <component>: <text>" lines.
class TestLog : public TestLogLines
{
public:
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override;
};

std::string Narrow(const wchar_t* text);

// A bottom-up BI_RGB bitmap file of 24 or 32 bits whose pixel (x, y) (y from
// the top) has the colour pixel(x, y) as 0x00BBGGRR; withFileHeader false
// gives the packed DIB alone.
Bytes MakeBmp(int width, int height, int bits, uint32_t (*pixel)(int x, int y), bool withFileHeader = true);

// One image of an icon file: a square 32-bit (or 8-bit, palette of one
// colour) DIB filled with one colour.
struct IconImageSpec
{
    int size;
    int bits;  // 8 or 32
    uint32_t colour;  // 0x00BBGGRR
};
Bytes MakeIco(const std::vector<IconImageSpec>& images);

// A 32-bit memory device context of the size, filled with the colour.
class MemDc
{
public:
    MemDc(int cx, int cy, COLORREF fill);
    ~MemDc();
    HDC Get() const { return m_dc; }
    COLORREF Pixel(int x, int y) const { return GetPixel(m_dc, x, y); }

private:
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_old;
};

// Runs the thread's messages for about the time.
void PumpMessages(DWORD ms);
