// Comparison, search, replacement and path operations on heap strings and
// pieces, and the character primitives they are built from.
#include "text/StrImpl.h"

using namespace YxStrImpl;

namespace {

inline void SetHr(HRESULT* hr, HRESULT value)
{
    if (hr)
        *hr = value;
}

// ASCII is folded here without a system call. Bytes from 0x80 up go to the system, so their result
// depends on its current locale.
inline char LowerA(char ch)
{
    if ((unsigned char)ch < 0x80)
        return (ch >= 'A' && ch <= 'Z') ? (char)(ch + ('a' - 'A')) : ch;
    return YxCharChangeCaseA(ch, 0);
}

inline wchar_t LowerW(wchar_t ch)
{
    if (ch < 0x80)
        return (ch >= L'A' && ch <= L'Z') ? (wchar_t)(ch + (L'a' - L'A')) : ch;
    return YxCharChangeCaseW(ch, 0);
}

// The overloads let the templates below fold either character type under one name.
inline char Lower(char ch) { return LowerA(ch); }
inline wchar_t Lower(wchar_t ch) { return LowerW(ch); }

// Narrow characters compare as signed bytes on the character-by-character path,
// wide ones as unsigned 16-bit units.
inline int Order(char a, char b) { return (signed char)a < (signed char)b ? -1 : 1; }
// Neither overload can return 0, so call them only for characters already known to differ.
inline int Order(wchar_t a, wchar_t b) { return (unsigned)a < (unsigned)b ? -1 : 1; }

inline int ZtCompare(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : ""); }
inline int ZtCompare(const wchar_t* a, const wchar_t* b) { return wcscmp(a ? a : L"", b ? b : L""); }

// Only the sign of the result has a meaning: the shortcut for two zero-terminated strings passes
// on whatever the C library returns, the other paths give -1, 0 or 1.
template <class C>
int Cmp(const C* left, const C* right, UINT flags, UINT leftLength, UINT rightLength)
{
    if (leftLength == YX_SZ && rightLength == YX_SZ && !flags)
        return ZtCompare(left, right);
    UINT ll = Measure(left, leftLength);
    UINT rl = Measure(right, rightLength);
    // Decided before the flags are looked at, so an empty side never counts as a matching prefix
    // of a non-empty one.
    if (ll && !rl)
        return 1;
    if (!ll && rl)
        return -1;
    if (flags & YX_STRCMP_LENFIRST)
    {
        // Length outranks content here: "b" sorts before "aa".
        if (ll != rl)
            return ll < rl ? -1 : 1;
    }
    UINT n = ll < rl ? ll : rl;
    if (flags & (YX_STRCMP_NOCASE | YX_STRCMP_SLASH))
    {
        for (UINT i = 0; i < n; ++i)
        {
            C a = left[i], b = right[i];
            if (flags & YX_STRCMP_NOCASE)
            {
                // Both sides are folded before they are compared, and the order of unequal
                // characters is that of the folded values, not of the original ones.
                a = Lower(a);
                b = Lower(b);
            }
            if (flags & YX_STRCMP_SLASH)
            {
                if (a == (C)'/')
                    a = (C)'\\';
                if (b == (C)'/')
                    b = (C)'\\';
            }
            if (a != b)
                return Order(a, b);
        }
    }
    else if (n)
    {
        // memcmp orders by unsigned bytes. A narrow 0xE9 therefore sorts after 'z' here, but
        // before it when only the slash flag is set, as that path compares signed values. Callers
        // that sort must use the same flags throughout.
        int c = memcmp(left, right, n * sizeof(C));
        if (c)
            return c < 0 ? -1 : 1;
    }
    // The first n characters are equal at this point. With the prefix flag "abc" and "ab" are
    // equal; without it the longer one is greater.
    if (flags & (YX_STRCMP_PREFIX | YX_STRCMP_LENFIRST))
        return 0;
    return ll < rl ? -1 : (ll > rl ? 1 : 0);
}

// Returns a pointer into text, or null if there is no match. An empty search text matches at the
// start, or at the end when searching backward.
template <class C>
const C* Find(const C* text, const C* search, UINT flags, UINT textLength, UINT searchLength)
{
    UINT tl = Measure(text, textLength);
    UINT sl = Measure(search, searchLength);
    // Also keeps the unsigned subtraction for last from wrapping.
    if (sl > tl)
        return nullptr;
    bool backward = (flags & YX_STRFIND_BACKWARD) != 0;
    if (!sl)
        return backward ? text + tl : text;
    UINT f = flags | YX_STRCMP_PREFIX;
    UINT last = tl - sl;
    if (backward)
    {
        // Tests the index before lowering it, so the unsigned counter reaches 0 and still stops.
        // With 5 characters and a search text of 2, it tries 3, 2, 1, 0.
        for (UINT i = last + 1; i-- > 0;)
            if (!Cmp(text + i, search, f, sl, sl))
                return text + i;
    }
    else
    {
        for (UINT i = 0; i <= last; ++i)
            if (!Cmp(text + i, search, f, sl, sl))
                return text + i;
    }
    return nullptr;
}

template <class C>
HRESULT Replace(C*& p, const C* search, UINT searchLength, const C* replacement, UINT replacementLength, UINT flags)
{
    UINT sl = Measure(search, searchLength);
    UINT rl = Measure(replacement, replacementLength);
    if (!sl)
        return S_FALSE;
    // Repeated passes over a replacement that brings the search text back
    // would never end.
    if ((flags & YX_STRREPL_REPEAT) && Find(replacement, search, flags & ~YX_STRFIND_BACKWARD, rl, sl))
        return E_INVALIDARG;
    HRESULT hr;
    // Either argument may point into the string being changed, and the first replacement can move
    // or overwrite that block. The guards redirect such pointers to private copies that live until
    // the function returns.
    SourceGuard<C> searchGuard(p, search, sl, &hr);
    if (FAILED(hr))
        return hr;
    SourceGuard<C> replGuard(p, replacement, rl, &hr);
    if (FAILED(hr))
        return hr;
    HRESULT last;
    do
    {
        bool found = false;
        UINT from = 0;
        for (;;)
        {
            UINT len = Length(p);
            if (from > len)
                break;
            // An empty string can have a null block. No offset is added to it then, and the zero
            // length makes Find report no match.
            const C* at = Find(p ? p + from : p, search, flags, len - from, sl);
            if (!at)
                break;
            // Kept as an index because ReplaceAt may move the block, which leaves the found
            // pointer stale.
            UINT pos = (UINT)(at - p);
            hr = ReplaceAt(p, pos, sl, replacement, rl);
            if (FAILED(hr))
                return hr;
            found = true;
            if (!(flags & YX_STRREPL_ALL))
                break;
            // Continues behind the inserted text, so a pass never searches its own output:
            // replacing "a" by "aa" turns "aba" into "aabaa" and ends.
            from = pos + rl;
        }
        last = found ? S_OK : S_FALSE;
        if (!found)
            break;
    } while (flags & YX_STRREPL_REPEAT);
    return last;
}

}  // namespace

// --- primitives ---------------------------------------------------------------

int YxStrCmpA(const char* left, const char* right, UINT flags, UINT leftLength, UINT rightLength)
{
    return Cmp(left, right, flags, leftLength, rightLength);
}

int YxStrCmpW(const wchar_t* left, const wchar_t* right, UINT flags, UINT leftLength, UINT rightLength)
{
    return Cmp(left, right, flags, leftLength, rightLength);
}

const char* YxStrFindA(const char* text, const char* search, UINT flags, UINT textLength, UINT searchLength)
{
    return Find(text, search, flags, textLength, searchLength);
}

const wchar_t* YxStrFindW(const wchar_t* text, const wchar_t* search, UINT flags, UINT textLength, UINT searchLength)
{
    return Find(text, search, flags, textLength, searchLength);
}

wchar_t YxCharChangeCaseW(wchar_t ch, int mode)
{
    if (!ch)
        return ch;
    // A pointer argument whose high word is zero is one character to the system.
    LPWSTR single = reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(ch));
    LPWSTR r = mode == 1 ? CharUpperW(single) : CharLowerW(single);
    // For a single character the system returns the result in the low word of the pointer, so
    // nothing is dereferenced.
    return (wchar_t)(UINT_PTR)r;
}

char YxCharChangeCaseA(char ch, int mode)
{
    if (!ch)
        return ch;
    // The cast through unsigned char matters: a negative char would be sign-extended, the high
    // word would not be zero, and the system would take the value for a real address.
    LPSTR single = reinterpret_cast<LPSTR>(static_cast<UINT_PTR>((unsigned char)ch));
    LPSTR r = mode == 1 ? CharUpperA(single) : CharLowerA(single);
    return (char)(UINT_PTR)r;
}

// Gives 0 for lower case, 1 for upper case and -1 for characters without case: 'a', 'A' and '7' in
// that order. A character that upper-casing changes is lower case.
int YxCharGetCaseW(wchar_t ch)
{
    if (YxCharChangeCaseW(ch, 1) != ch)
        return 0;
    if (YxCharChangeCaseW(ch, 0) == ch)
        return -1;
    return 1;
}

// Converts in place. The return value depends on the length: with YX_SZ it is the start of the
// text, with a count it is the position just behind the converted characters.
wchar_t* YxStrChangeCaseW(wchar_t* text, UINT length, int mode)
{
    if (!text || !length)
        return text;
    if (length == YX_SZ)
    {
        UINT n = (UINT)wcslen(text);
        if (n)
            mode == 1 ? CharUpperBuffW(text, n) : CharLowerBuffW(text, n);
        return text;
    }
    mode == 1 ? CharUpperBuffW(text, length) : CharLowerBuffW(text, length);
    return text + length;
}

char* YxStrChangeCaseA(char* text, UINT length, int mode)
{
    if (!text || !length)
        return text;
    if (length == YX_SZ)
    {
        UINT n = (UINT)strlen(text);
        if (n)
            mode == 1 ? CharUpperBuffA(text, n) : CharLowerBuffA(text, n);
        return text;
    }
    mode == 1 ? CharUpperBuffA(text, length) : CharLowerBuffA(text, length);
    return text + length;
}

// Other characters give 0, just like the digit '0', so a caller that must tell them apart has to
// test the character first.
UINT YxHexDigitValueW(wchar_t ch)
{
    if (ch >= L'0' && ch <= L'9')
        return ch - L'0';
    if (ch >= L'A' && ch <= L'F')
        return ch - L'A' + 10;
    if (ch >= L'a' && ch <= L'f')
        return ch - L'a' + 10;
    return 0;
}

// Goes through unsigned char so that bytes from 0x80 up do not become large wide values by sign
// extension.
UINT YxHexDigitValueA(char ch) { return YxHexDigitValueW((wchar_t)(unsigned char)ch); }

// Stops after count characters or at a zero, and a null text gives 0. A non-digit still takes up a
// place: "1g2" is 0x102. Beyond eight digits the leading ones are shifted out.
UINT YxHexToUIntW(const wchar_t* text, UINT count)
{
    UINT v = 0;
    for (UINT i = 0; text && i < count && text[i]; ++i)
        v = v * 16 + YxHexDigitValueW(text[i]);
    return v;
}

UINT YxHexToUIntA(const char* text, UINT count)
{
    UINT v = 0;
    for (UINT i = 0; text && i < count && text[i]; ++i)
        v = v * 16 + YxHexDigitValueA(text[i]);
    return v;
}

// Tries prefixes of one to five bytes until one converts, and returns its length in bytes. In
// UTF-8 the pair C3 A9 fails at one byte and succeeds at two. Empty text or no valid prefix gives
// -1.
int YxGetMbCharLen(const char* text, UINT length, UINT codePage)
{
    UINT n = Measure(text, length);
    wchar_t units[10];
    for (UINT k = 1; k <= 5 && k <= n; ++k)
    {
        // Without the strict flag an incomplete sequence would "convert" to a
        // replacement character and every lead byte would look like a character.
        int r = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, (int)k, units, 10);
        // Some code pages reject the strict flag itself. Only that error is retried without it; a
        // real conversion failure moves on to a longer prefix.
        if (!r && GetLastError() == ERROR_INVALID_FLAGS)
            r = MultiByteToWideChar(codePage, 0, text, (int)k, units, 10);
        if (r >= 1 && r <= 10)
            return (int)k;
    }
    return -1;
}

// If either value is NaN both tests fail and the result is 0, so NaN compares equal to everything.
int YxCmpDouble(double a, double b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    return 0;
}

// --- string members -----------------------------------------------------------

HRESULT YxStrA::Replace(const char* search, UINT searchLength, const char* replacement, UINT replacementLength,
                        UINT flags)
{
    // The leading :: is needed because the member of the same name hides the template. m_p goes by
    // reference, as the block may be replaced.
    return ::Replace(m_p, search, searchLength, replacement, replacementLength, flags);
}

HRESULT YxStrW::Replace(const wchar_t* search, UINT searchLength, const wchar_t* replacement, UINT replacementLength,
                        UINT flags)
{
    return ::Replace(m_p, search, searchLength, replacement, replacementLength, flags);
}

// --- paths --------------------------------------------------------------------

const wchar_t* YxPathNormalizeW(const wchar_t* path, YxStrW& out, HRESULT* hr)
{
    SetHr(hr, S_OK);
    // Without a dot there is nothing to resolve: the input pointer itself comes back and out is
    // left untouched, so the path must outlive the result. A null path also returns null, with
    // S_OK, so failure shows in hr and not in the pointer.
    if (!path || !wcschr(path, L'.'))
        return path;
    // The output is rebuilt from empty: a path that lives in it would be freed
    // under the walk.
    if (Inside(static_cast<const wchar_t*>(out.GetBuffer()), path))
    {
        SetHr(hr, E_INVALIDARG);
        return nullptr;
    }
    HRESULT h = out.SetLength(0);
    const wchar_t* p = path;
    while (SUCCEEDED(h) && *p)
    {
        // Runs of either slash count as one separator, and leading ones are not copied: "/a//./b"
        // becomes "a\b".
        while (*p == L'\\' || *p == L'/')
            ++p;
        if (!*p)
            break;
        const wchar_t* part = p;
        while (*p && *p != L'\\' && *p != L'/')
            ++p;
        UINT n = (UINT)(p - part);
        if (n == 1 && part[0] == L'.')
            continue;
        if (n == 2 && part[0] == L'.' && part[1] == L'.')
        {
            // Nothing left to go up from: the caller gets the rest as it is.
            if (!out.GetLength())
                return part;
            // Leaves the separator behind, and the next append does not double it: "a\b\..\c" goes
            // through "a\b" and "a\" to "a\c".
            h = out.AppendPathPart(static_cast<const wchar_t*>(YX_PATH_REMOVE_LAST), 0, L'\\');
            continue;
        }
        h = out.AppendPathPart(part, n, L'\\');
    }
    if (FAILED(h))
    {
        SetHr(hr, h);
        return nullptr;
    }
    // This result belongs to out and not to the input, so it holds only until out is changed or
    // freed.
    return YxStrOrEmptyW(out.GetStr());
}
