// Character and text primitives, comparison and search with flags, path
// normalisation and the Base64 codec of byte blocks.
#pragma once

#include "YxGenI/Str.h"

// Comparison flags (YxStrCmpA/W, YxStrFindA/W, the string Compare methods).
#define YX_STRCMP_NOCASE 0x01u     // ignore case (single-character case mapping)
#define YX_STRCMP_SLASH 0x02u      // '/' compares as '\'
#define YX_STRCMP_PREFIX 0x04u     // equal when the shorter text is a prefix
#define YX_STRFIND_BACKWARD 0x08u  // search from the last possible position
#define YX_STRCMP_LENFIRST 0x40u   // shorter text sorts first, then equal prefix is 0

// Replace flags beyond the comparison flags.
#define YX_STRREPL_ALL 0x10u     // every occurrence in one pass
#define YX_STRREPL_REPEAT 0x20u  // passes until nothing is found

// Base64 flags.
#define YX_B64_NOPAD 0x01u    // no '=' padding
#define YX_B64_NOLINES 0x02u  // no "\r\n" after every 76 characters

inline UINT YxStrLenA(const char* text) { return text ? (UINT)strlen(text) : 0; }
inline UINT YxStrLenW(const wchar_t* text) { return text ? (UINT)wcslen(text) : 0; }

// Three-way comparison; lengths YX_SZ are measured, null texts are empty.
int YxStrCmpA(const char* left, const char* right, UINT flags = 0, UINT leftLength = YX_SZ, UINT rightLength = YX_SZ);
int YxStrCmpW(const wchar_t* left, const wchar_t* right, UINT flags = 0, UINT leftLength = YX_SZ,
              UINT rightLength = YX_SZ);
// The address of the first (or, with YX_STRFIND_BACKWARD, the last) match, or null.
const char* YxStrFindA(const char* text, const char* search, UINT flags = 0, UINT textLength = YX_SZ,
                       UINT searchLength = YX_SZ);
const wchar_t* YxStrFindW(const wchar_t* text, const wchar_t* search, UINT flags = 0, UINT textLength = YX_SZ,
                          UINT searchLength = YX_SZ);

// mode 1 upper case, any other lower case.
wchar_t YxCharChangeCaseW(wchar_t ch, int mode);
char YxCharChangeCaseA(char ch, int mode);
// 0 lower case, 1 upper case, -1 no case.
int YxCharGetCaseW(wchar_t ch);
// In place; length YX_SZ: the zero-terminated text, returns its start; 0 returns
// the start; n maps n characters and returns start + n.
wchar_t* YxStrChangeCaseW(wchar_t* text, UINT length, int mode);
char* YxStrChangeCaseA(char* text, UINT length, int mode);

inline bool YxCharIsDigitW(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }
inline bool YxCharIsDigitA(char ch) { return ch >= '0' && ch <= '9'; }
// flags: 1 accepts 'A'..'Z', 2 accepts 'a'..'z'.
inline bool YxCharIsAsciiLetterA(char ch, UINT flags = 3)
{
    return ((flags & 1) && ch >= 'A' && ch <= 'Z') || ((flags & 2) && ch >= 'a' && ch <= 'z');
}
inline bool YxCharIsWordCharA(char ch) { return ch == '_' || YxCharIsAsciiLetterA(ch, 3) || YxCharIsDigitA(ch); }
// 0..15; any other character gives 0.
UINT YxHexDigitValueW(wchar_t ch);
UINT YxHexDigitValueA(char ch);
// Up to `count` hexadecimal characters, stopping at a terminator.
UINT YxHexToUIntW(const wchar_t* text, UINT count);
UINT YxHexToUIntA(const char* text, UINT count);
// Byte length of the first character of multibyte text in a code page; -1 when
// no prefix of 1 to 5 bytes converts.
int YxGetMbCharLen(const char* text, UINT length, UINT codePage);
// -1, 0, 1; a NaN compares equal.
int YxCmpDouble(double a, double b);

// Normalises "." and ".." components into `out` (backslash separated) and returns
// its text; a path without '.' is returned as it is and `out` is left alone; a
// ".." with nothing left to remove returns the rest of the path from there.
const wchar_t* YxPathNormalizeW(const wchar_t* path, YxStrW& out, HRESULT* hr);

// Standard alphabet; "\r\n" after every 76 characters unless YX_B64_NOLINES.
YxStrA YxBase64Encode(const void* bytes, UINT count, UINT flags, HRESULT* hr);
// Characters outside the alphabet are skipped; empty or null text: E_INVALIDARG.
YxBsob YxBase64Decode(const char* text, UINT length, HRESULT* hr);
