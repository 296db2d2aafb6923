// Texts for test messages: result codes in hex, wide names shown narrow.
#pragma once

#include <windows.h>

#include <stdio.h>
#include <string>

// "0x%08X", so that a failed expectation names the code as the system does.
inline std::string Hex(HRESULT hr)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08lX", (unsigned long)hr);
    return buf;
}

// ASCII as it is, every other character as '?': enough to name a file or class.
inline std::string Narrow(const wchar_t* w)
{
    std::string s;
    for (; w && *w; ++w)
        s += *w < 0x80 ? (char)*w : '?';
    return s;
}
