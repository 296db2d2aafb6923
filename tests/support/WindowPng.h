// A window's picture as the screen shows it, saved as a PNG file: the
// screenshots the window tests leave for a person to look at.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <string>
#include <vector>

namespace yxtest {

inline bool PngEncoderClsid(CLSID* out)
{
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    if (!size)
        return false;
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i)
        if (!wcscmp(codecs[i].MimeType, L"image/png"))
        {
            *out = codecs[i].Clsid;
            return true;
        }
    return false;
}

// Copies the window's screen rectangle (the caller redraws it first) and
// writes it to `path`.
inline bool SaveWindowPng(HWND window, const std::wstring& path)
{
    RECT r = {};
    if (!GetWindowRect(window, &r) || r.right <= r.left || r.bottom <= r.top)
        return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);

    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    bool ok = false;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok)
    {
        {
            Gdiplus::Bitmap image(bmp, nullptr);
            CLSID png;
            ok = PngEncoderClsid(&png) && image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
        }
        Gdiplus::GdiplusShutdown(token);
    }
    DeleteObject(bmp);
    return ok;
}

}  // namespace yxtest
