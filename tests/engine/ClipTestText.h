// The clipboard's plain text as the engine's end-to-end tests set and read
// it, with the retries another program's brief hold of the clipboard needs.
#pragma once

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace yxet {

inline bool SetClipboardTextNow(const wchar_t* text)
{
    for (int i = 0; i < 50; ++i)
    {
        if (::OpenClipboard(nullptr))
        {
            ::EmptyClipboard();
            size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
            HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
            bool ok = false;
            if (block)
            {
                memcpy(::GlobalLock(block), text, bytes);
                ::GlobalUnlock(block);
                ok = ::SetClipboardData(CF_UNICODETEXT, block) != nullptr;
                if (!ok)
                    ::GlobalFree(block);
            }
            ::CloseClipboard();
            return ok;
        }
        ::Sleep(20);
    }
    return false;
}

// The clipboard's text, or "<busy>" when it cannot be opened.
inline std::wstring ClipboardTextNow()
{
    for (int i = 0; i < 10; ++i)
    {
        if (::OpenClipboard(nullptr))
        {
            std::wstring text;
            HANDLE h = ::GetClipboardData(CF_UNICODETEXT);
            if (h)
            {
                const wchar_t* p = static_cast<const wchar_t*>(::GlobalLock(h));
                if (p)
                    text.assign(p, wcsnlen(p, ::GlobalSize(h) / sizeof(wchar_t)));
                ::GlobalUnlock(h);
            }
            ::CloseClipboard();
            return text;
        }
        ::Sleep(20);
    }
    return L"<busy>";
}

}  // namespace yxet
