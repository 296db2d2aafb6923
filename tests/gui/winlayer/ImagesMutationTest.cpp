// Seeded mutations of good bmp and ico files through the loader: every
// damaged file gives a clean failure (or an image), never a crash, a hang or
// an allocation of what the file claims.
#include "Win/ImagesWin.h"

#include "WindowsTestUtil.h"

#include "YxGenI/Results.h"

#include <gtest/gtest.h>

#include <random>

namespace {

uint32_t Checker(int x, int y) { return ((x + y) & 1) ? RGB(255, 0, 0) : RGB(0, 0, 255); }

// Flips bytes, writes extreme 32-bit values over fields and cuts the end.
Bytes Mutate(const Bytes& good, std::mt19937& rng)
{
    Bytes b = good;
    int edits = 1 + rng() % 4;
    for (int i = 0; i < edits && !b.empty(); ++i)
    {
        size_t at = rng() % b.size();
        switch (rng() % 4)
        {
        case 0:
            b[at] = static_cast<uint8_t>(rng());
            break;
        case 1:
            b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 2:
        {
            static const uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x10000, 0xFFFF};
            uint32_t v = extremes[rng() % 7];
            for (int k = 0; k < 4 && at + k < b.size(); ++k)
                b[at + k] = (v >> (8 * k)) & 0xFF;
            break;
        }
        default:
            b.resize(at);
            break;
        }
    }
    return b;
}

bool IsCleanResult(HRESULT hr)
{
    return hr == S_OK || hr == YX_E_FILE_CORRUPT || hr == E_NOTIMPL || HRESULT_FACILITY(hr) == FACILITY_WIN32;
}

void RunMutations(const wchar_t* name, const Bytes& good, const SIZE* sizes, size_t sizeCount, uint32_t seed)
{
    std::mt19937 rng(seed);
    int failures = 0;
    for (int i = 0; i < 1500; ++i)
    {
        Bytes b = Mutate(good, rng);
        SIZE size = sizes[rng() % sizeCount];
        COLORREF mask = (rng() % 2) ? RGB(255, 0, 0) : 0;
        IYxQuellixWinImage* image = nullptr;
        HRESULT hr = YxQuellixLoadImage(name, b.data(), static_cast<uint32_t>(b.size()), size, mask, &image);
        ASSERT_TRUE(IsCleanResult(hr)) << "seed " << seed << " round " << i << " hr 0x" << std::hex << hr;
        ASSERT_EQ(image != nullptr, SUCCEEDED(hr));
        if (image)
        {
            // What loaded also draws without fault.
            MemDc dc(64, 64, RGB(255, 255, 255));
            RECT r = {0, 0, 16, 16};
            image->Draw(dc.Get(), &r);
            image->Release();
        }
        else
            ++failures;
    }
    // The control: the mutations do reach the readers' checks.
    EXPECT_GT(failures, 100);
}

TEST(ImagesMutation, BmpFiles)
{
    const SIZE sizes[] = {{0, 0}, {8, 0}, {16, 16}, {3, 7}};
    RunMutations(L"m.bmp", MakeBmp(16, 8, 24, Checker), sizes, 4, 20261219);
    RunMutations(L"m.bmp", MakeBmp(9, 5, 32, Checker, false), sizes, 4, 7);
}

TEST(ImagesMutation, IcoFiles)
{
    const SIZE sizes[] = {{16, 16}, {32, 32}, {0, 0}};
    RunMutations(L"m.ico", MakeIco({{16, 32, RGB(0, 255, 0)}, {32, 8, RGB(255, 0, 0)}}), sizes, 3, 20261219);
}

}  // namespace
