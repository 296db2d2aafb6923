// HTML entities, backslash escapes and URL percent-encoding, in place on heap
// strings.
#include "YxGenI/Escape.h"

#include <utility>

namespace {

// --- HTML entities --------------------------------------------------------------

struct EntityRow
{
    char ch;
    const char* entity;
    UINT flag;
};

// Coding order: the ampersand first, so that the entities written by the later
// rows are not coded again.
const EntityRow kEntities[] = {
    {'&', "&amp;", YX_ENT_AMP},   {'<', "&lt;", YX_ENT_LT},      {'>', "&gt;", YX_ENT_GT},
    {'"', "&quot;", YX_ENT_QUOT}, {'\'', "&#039;", YX_ENT_APOS}, {' ', "&nbsp;", YX_ENT_NBSP},
};
const UINT kEntityCount = sizeof(kEntities) / sizeof(kEntities[0]);

// --- backslash escapes ---------------------------------------------------------

struct EscapeRow
{
    char ch;
    char letter;
};

const EscapeRow kEscapes[] = {
    {'\\', '\\'}, {'"', '"'}, {'\t', 't'}, {'\v', 'v'}, {'\f', 'f'}, {'\0', '0'}, {'\r', 'r'}, {'\n', 'n'},
};

template <class Ch>
inline bool IsHex(Ch c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <class Ch>
inline UINT HexValue(Ch c)
{
    if (c >= '0' && c <= '9')
        return (UINT)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (UINT)(c - 'a' + 10);
    return (UINT)(c - 'A' + 10);
}

// The leading hexadecimal digits of up to n characters; none gives 0.
template <class Ch>
UINT ReadHexPrefix(const Ch* p, UINT n)
{
    UINT v = 0;
    for (UINT i = 0; i < n && IsHex(p[i]); i++)
        v = v * 16 + HexValue(p[i]);
    return v;
}

// One UTF-16 code unit as UTF-8; a lone surrogate half has no UTF-8 form of
// its own and becomes U+FFFD, as the system's conversion makes it.
UINT CodeUnitToUtf8(UINT u, char* out)
{
    if (u < 0x80)
    {
        out[0] = (char)u;
        return 1;
    }
    if (u < 0x800)
    {
        out[0] = (char)(0xC0 | (u >> 6));
        out[1] = (char)(0x80 | (u & 0x3F));
        return 2;
    }
    if (u >= 0xD800 && u <= 0xDFFF)
        u = 0xFFFD;
    out[0] = (char)(0xE0 | (u >> 12));
    out[1] = (char)(0x80 | ((u >> 6) & 0x3F));
    out[2] = (char)(0x80 | (u & 0x3F));
    return 3;
}

inline UINT Replacement(char* out, UINT unit) { return CodeUnitToUtf8(unit, out); }

inline UINT Replacement(wchar_t* out, UINT unit)
{
    out[0] = (wchar_t)unit;
    return 1;
}

template <class Ch, class Str>
HRESULT Escape(Str& s)
{
    HRESULT result = S_FALSE;
    for (const EscapeRow& row : kEscapes)
    {
        const Ch search[1] = {(Ch)row.ch};
        const Ch repl[2] = {(Ch)'\\', (Ch)row.letter};
        HRESULT hr = s.Replace(search, 1, repl, 2, YX_STRREPL_ALL);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK)
            result = S_OK;
    }
    return result;
}

// Walks the string once; every replacement is passed over, so that characters
// it inserts (a backslash among them) are never read as escapes again.
template <class Ch, class Str>
HRESULT Unescape(Str& s)
{
    HRESULT result = S_FALSE;
    UINT i = 0;
    while (i + 1 < s.GetLength())
    {
        const Ch* p = s.GetBuffer();
        if (p[i] != '\\')
        {
            i++;
            continue;
        }
        const Ch next = p[i + 1];
        Ch rep[4];
        UINT repLen = 1;
        UINT consumed = 2;
        switch (next)
        {
        case '0': rep[0] = 0; break;
        case 'f': rep[0] = '\f'; break;
        case 'n': rep[0] = '\n'; break;
        case 'r': rep[0] = '\r'; break;
        case 't': rep[0] = '\t'; break;
        case 'v': rep[0] = '\v'; break;
        case 'x':
        case 'u':
        {
            const UINT after = s.GetLength() - (i + 2);
            if (after < 2)
            {
                i++;  // too short to hold a code: left as it is
                continue;
            }
            const UINT digits = (after >= 4 && p[i + 4] != '\\') ? 4 : 2;
            repLen = Replacement(rep, ReadHexPrefix(p + i + 2, digits) & 0xFFFF);
            consumed = 2 + digits;
            break;
        }
        default: rep[0] = next; break;
        }
        HRESULT hr = s.ReplaceAt(i, consumed, rep, repLen);
        if (FAILED(hr))
            return hr;
        result = S_OK;
        i += repLen;
    }
    return result;
}

// --- URL encoding (narrow bytes) ---------------------------------------------------

inline bool UrlKeeps(unsigned char c, UINT mode)
{
    if (c == '.' || c == '-')
        return true;
    if (mode != YX_URL_ENCODE)
        return false;
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

HRESULT UrlEncode(YxStrA& s, UINT mode)
{
    const UINT len = s.GetLength();
    UINT extra = 0;
    for (UINT i = 0; i < len; i++)
        if (!UrlKeeps((unsigned char)s.GetBuffer()[i], mode))
            extra += 2;
    if (!extra)
        return S_FALSE;
    if (len > YX_BSOB_SIZE_MASK / 3)
        return YX_E_SIZE_LIMIT;
    HRESULT hr = s.SetLength(len + extra);
    if (FAILED(hr))
        return hr;
    // Coded from the end backwards, in the grown block itself.
    static const char kHex[] = "0123456789ABCDEF";
    char* p = s.GetBuffer();
    UINT w = len + extra;
    for (UINT r = len; r-- > 0;)
    {
        unsigned char c = (unsigned char)p[r];
        if (UrlKeeps(c, mode))
            p[--w] = (char)c;
        else
        {
            p[--w] = kHex[c & 0xF];
            p[--w] = kHex[c >> 4];
            p[--w] = '%';
        }
    }
    return S_OK;
}

HRESULT UrlDecode(YxStrA& s)
{
    const UINT len = s.GetLength();
    char* p = s.GetBuffer();
    UINT r = 0, w = 0;
    HRESULT hr = S_FALSE;
    while (r < len)
    {
        if (p[r] != '%')
        {
            p[w++] = p[r++];
            continue;
        }
        if (r + 1 >= len || r + 2 >= len)
        {
            // The undecodable rest stays as it is, after what was decoded.
            hr = r + 1 >= len ? YX_E_FILE_CORRUPT : E_INVALIDARG;
            break;
        }
        p[w++] = (char)ReadHexPrefix(p + r + 1, 2);
        r += 3;
        hr = S_OK;
    }
    if (w == r)
        return hr;  // nothing moved
    const UINT rest = len - r;
    YxMemMove(p + w, p + r, rest);
    HRESULT hrLen = s.SetLength(w + rest);
    return FAILED(hrLen) ? hrLen : hr;
}

HRESULT UrlConvert(YxStrA& s, UINT mode) { return mode == YX_URL_DECODE ? UrlDecode(s) : UrlEncode(s, mode); }

}  // namespace

// --- YxStrA / YxStrW -------------------------------------------------------------

HRESULT YxStrA::ConvertHtmlEntities(int toEntities, UINT entityFlags)
{
    HRESULT last = S_FALSE;
    HRESULT failure = S_OK;
    for (UINT n = 0; n < kEntityCount; n++)
    {
        // Decoding runs the rows after the ampersand first and the ampersand
        // last.
        const EntityRow& row = kEntities[toEntities ? n : (n + 1) % kEntityCount];
        if (!(entityFlags & row.flag))
            continue;
        const UINT entLen = (UINT)strlen(row.entity);
        if (toEntities)
            last = Replace(&row.ch, 1, row.entity, entLen, YX_STRREPL_ALL);
        else
            last = Replace(row.entity, entLen, &row.ch, 1, YX_STRREPL_ALL);
        // A failing row does not stop the others, but the failure is not lost
        // to a later row that succeeds: the text is then only partly coded.
        if (FAILED(last))
            failure = last;
    }
    return FAILED(failure) ? failure : last;
}

HRESULT YxStrA::ConvertCEscapes(int escape) { return escape ? Escape<char>(*this) : Unescape<char>(*this); }

HRESULT YxStrW::ConvertCEscapes(int escape) { return escape ? Escape<wchar_t>(*this) : Unescape<wchar_t>(*this); }

HRESULT YxStrA::ConvertUrlEscapes(UINT mode) { return UrlConvert(*this, mode); }

HRESULT YxStrW::ConvertUrlEscapes(UINT mode)
{
    // Coded as UTF-8 bytes; the narrow copy is as sensitive as the text.
    YxStrA narrow;
    HRESULT hr = IsWipeOnFree() ? narrow.SetWipeOnFree(YX_WIPE_ON_FREE) : S_OK;
    if (SUCCEEDED(hr) && GetLength())
        hr = narrow.AssignW(GetBuffer(), GetLength(), YX_STROP_SET, CP_UTF8);
    if (FAILED(hr))
        return hr;
    HRESULT hrCode = UrlConvert(narrow, mode);
    if (hrCode == S_FALSE)
        return S_FALSE;  // nothing changed
    hr = narrow.GetLength() ? AssignA(narrow.GetBuffer(), narrow.GetLength(), YX_STROP_SET, CP_UTF8)
                            : AssignPart(nullptr, 0, YX_STROP_SET);
    if (FAILED(hr))
        return hr;
    return hrCode;
}
