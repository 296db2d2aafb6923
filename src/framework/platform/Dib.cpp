// Packed DIBs and icon directories. Both arrive from outside the process (the
// clipboard, icon files), so every size they state is checked against the block
// they came in, in 64-bit sums.
#include "YxGenI/ModuleRes.h"

#include <climits>

namespace {

const UINT kInfoHeaderSize = 40;  // BITMAPINFOHEADER
const UINT kV5HeaderSize = 124;   // BITMAPV5HEADER

inline UINT ReadU16(const BYTE* p) { return p[0] | (p[1] << 8); }

bool IsValidBitCount(UINT bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

const BYTE* YxDibGetBits(const void* dib, UINT size, YX_DIB_ROWS* rows)
{
    if (rows)
    {
        rows->first = nullptr;
        rows->stride = 0;
    }
    if (!dib || size < kInfoHeaderSize)
        return nullptr;
    // The block need not be aligned (a pointer into a larger buffer): copy the
    // fields out.
    BITMAPINFOHEADER h;
    memcpy(&h, dib, sizeof(h));
    if ((h.biSize != kInfoHeaderSize && h.biSize != kV5HeaderSize) || h.biSize > size)
        return nullptr;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN || !IsValidBitCount(h.biBitCount))
        return nullptr;
    if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)
        return nullptr;

    uint64_t colours;
    if (h.biBitCount <= 8)
    {
        uint64_t most = 1ull << h.biBitCount;
        if (h.biClrUsed > most)
            return nullptr;
        // A palette shorter than the bit count allows is stated by biClrUsed.
        colours = h.biClrUsed ? h.biClrUsed : most;
    }
    else if (h.biCompression == BI_BITFIELDS)
        colours = 3;
    else
        colours = h.biClrUsed;

    uint64_t bitsOffset = (uint64_t)h.biSize + colours * 4;
    uint64_t rowSize = (((uint64_t)h.biWidth * h.biBitCount + 31) / 32) * 4;
    uint64_t height = h.biHeight < 0 ? (uint64_t)(-(int64_t)h.biHeight) : (uint64_t)h.biHeight;
    // A row longer than the block ends it here, before the product can overflow.
    if (rowSize > size || bitsOffset + rowSize * height > size)
        return nullptr;

    const BYTE* bits = static_cast<const BYTE*>(dib) + bitsOffset;
    if (rows)
    {
        // rowSize fits in an int: it lies inside a block of this 32-bit process.
        if (h.biHeight > 0)
        {
            rows->first = bits + (height - 1) * rowSize;
            rows->stride = -(int)rowSize;
        }
        else
        {
            rows->first = bits;
            rows->stride = (int)rowSize;
        }
    }
    return bits;
}

int YX_ICON_DIR::FindEntry(UINT entrySize, UINT width, UINT height, UINT bitCount, UINT dirSize) const
{
    if (dirSize < 6)
        return -1;
    UINT n = count;
    if (YxIconDirSize(entrySize, n) > dirSize)
        return -1;
    if (type == YX_ICON_DIR_ICONS)
    {
        // The bit count is the word at entry offset 6.
        if (entrySize < 8)
            return -1;
        int best = -1;
        UINT bestBits = 0;
        for (UINT i = 0; i < n; ++i)
        {
            const BYTE* e = GetEntry(i, entrySize);
            if (e[0] != (BYTE)width || e[1] != (BYTE)height)
                continue;
            UINT bits = ReadU16(e + 6);
            if (bits <= bitCount && (best < 0 || bits > bestBits))
            {
                best = (int)i;
                bestBits = bits;
            }
        }
        return best;
    }
    if (type == YX_ICON_DIR_CURSORS)
    {
        if (entrySize < 4)
            return -1;
        for (UINT i = 0; i < n; ++i)
        {
            const BYTE* e = GetEntry(i, entrySize);
            if (ReadU16(e) == width && ReadU16(e + 2) == height)
                return (int)i;
        }
    }
    return -1;
}
