// The built-in option-text styles and their value readers.
#include "YxGenI/Opts.h"
#include "YxGenI/Escape.h"

#include <wchar.h>

#include <math.h>
#include <stdlib.h>

namespace {

// Assigns a temporary into the member's value: an empty value takes the
// temporary's kind, a typed one converts it.
HRESULT AssignInto(YX_VAL* value, YX_VAL& temp)
{
    // Each reader builds a temporary in the kind that suits its text and ends here, so conversion
    // to the member's own kind, and its failure, is handled in one place.
    return YxValAssign(value, temp.kind, &temp, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
}

template <class Ch>
bool Equals(const Ch* p, UINT len, const char* word)
{
    // Text and word must end together: "tru" stops with 'e' left in the word and "truex" with 'x'
    // left in the text, so neither equals "true". With a length of 0 the pointer is not read, so
    // it may be null.
    UINT i = 0;
    for (; i < len && word[i]; ++i)
        if (p[i] != (Ch)(unsigned char)word[i])
            return false;
    return i == len && !word[i];
}

template <class Ch>
UINT HexValue(Ch c)
{
    // The result is 0 to 15 for a hex digit of either case; 16 marks any other character, which is
    // why the caller tests for more than 15.
    if (c >= '0' && c <= '9')
        return (UINT)(c - '0');
    if (c >= 'A' && c <= 'F')
        return (UINT)(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return (UINT)(c - 'a' + 10);
    return 16;
}

// The bytes of a hex text, for byte members (the JSON writer gives bytes as
// quoted hex so that they come back).
template <class Ch>
HRESULT ReadHexBytes(const Ch* p, UINT len, YX_VAL* value)
{
    // Two digits make one byte, so an odd count cannot be hex. This also keeps p[i + 1] below
    // within the text.
    if (len % 2)
        return DISP_E_TYPEMISMATCH;
    YxBsob bytes;
    if (len)
    {
        HRESULT hr = bytes.Resize(len / 2);
        if (FAILED(hr))
            return hr;
    }
    for (UINT i = 0; i < len; i += 2)
    {
        const UINT hi = HexValue(p[i]), lo = HexValue(p[i + 1]);
        if (hi > 15 || lo > 15)
            return DISP_E_TYPEMISMATCH;
        // "1F" gives hi = 1 and lo = 15, so the byte is 1 * 16 + 15 = 31.
        bytes.GetData()[i / 2] = (BYTE)(hi * 16 + lo);
    }
    YX_VAL temp(YX_VALKIND_BYTES);
    // Detach passes the buffer from the local object to the temporary; the local one must not keep
    // it, or both would own it.
    temp.data.p = bytes.Detach();
    return AssignInto(value, temp);
}

// A JSON number: optional sign, digits, optional fraction and exponent. An
// integer beyond 64 bits, or a real beyond the double range, is refused: a
// wrapped value would be stored as if it were right.
template <class Ch>
HRESULT ReadNumber(const Ch* p, UINT len, YX_VAL* value)
{
    // The first pass only checks the form and finds out whether the number is real; the
    // conversions after it rely on that and do no syntax checks of their own.
    UINT i = 0;
    bool negative = false;
    if (i < len && (p[i] == '-' || p[i] == '+'))
        negative = p[i++] == '-';
    // Digits on both sides of the point go into one count, so ".5" and "5." pass, while ".", a
    // lone sign and an empty text fail the check below.
    UINT digits = 0;
    while (i < len && p[i] >= '0' && p[i] <= '9')
        ++i, ++digits;
    bool real = false;
    if (i < len && p[i] == '.')
    {
        real = true;
        ++i;
        while (i < len && p[i] >= '0' && p[i] <= '9')
            ++i, ++digits;
    }
    if (!digits)
        return MK_E_SYNTAX;
    if (i < len && (p[i] == 'e' || p[i] == 'E'))
    {
        real = true;
        ++i;
        if (i < len && (p[i] == '-' || p[i] == '+'))
            ++i;
        // The exponent has its own count: "1e" and "1e+" are refused although the mantissa has
        // digits.
        UINT expDigits = 0;
        while (i < len && p[i] >= '0' && p[i] <= '9')
            ++i, ++expDigits;
        if (!expDigits)
            return MK_E_SYNTAX;
    }
    // The whole text must be used up, so "12abc" is an error and not 12. Unknown words that
    // ReadJson passes on fail before this, for want of digits.
    if (i != len)
        return MK_E_SYNTAX;

    if (!real)
    {
        // The negative range reaches one further than the positive one, so the magnitude
        // 9223372036854775808 is allowed only after a minus.
        const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
        uint64_t x = 0;
        for (UINT k = (p[0] == '-' || p[0] == '+') ? 1 : 0; k < len; ++k)
        {
            const uint64_t d = (uint64_t)(p[k] - '0');
            // Tested before the multiplication, so x never wraps. For a positive number with x =
            // 922337203685477580, the digit 7 gives a bound of 922337203685477580 and passes; the
            // digit 8 gives 922337203685477579 and is refused.
            if (x > (limit - d) / 10)
                return DISP_E_OVERFLOW;
            x = x * 10 + d;
        }
        YX_VAL temp(YX_VALKIND_I64);
        // The negation is done unsigned, since the magnitude of INT64_MIN has no positive int64_t
        // to negate.
        temp.data.i64 = negative ? (int64_t)(0 - x) : (int64_t)x;
        return AssignInto(value, temp);
    }

    // Only the checked characters above reach the runtime's conversion.
    YxStrA copy;
    // The piece is a pointer and a length, but strtod needs a terminated string: hence the copy,
    // with one character more for the zero.
    HRESULT hr = copy.Resize(len + 1);
    if (FAILED(hr))
        return hr;
    char* buf = copy.GetBuffer();
    for (UINT k = 0; k < len; ++k)
        buf[k] = (char)p[k];
    buf[len] = 0;
    const double d = strtod(buf, nullptr);
    // strtod gives infinity for a text such as "1e999". One too small for a double comes back as
    // zero or nearly so, and is accepted.
    if (!isfinite(d))
        return DISP_E_OVERFLOW;
    YX_VAL temp(YX_VALKIND_DOUBLE);
    temp.data.d = d;
    return AssignInto(value, temp);
}

HRESULT DecodeString(const YxStrPieceA& inner, YX_VAL& temp)
{
    YxStrA s;
    HRESULT hr = s.Assign(inner.m_p, inner.m_len);
    // An empty string has no escapes and skips the conversion, but is still set as a text, so ""
    // in quotes does not become null.
    if (SUCCEEDED(hr) && inner.m_len)
        hr = s.ConvertCEscapes(YX_ESC_DECODE);
    if (FAILED(hr))
        return hr;
    return temp.SetStrA(s);
}

HRESULT DecodeString(const YxStrPieceW& inner, YX_VAL& temp)
{
    YxStrW s;
    HRESULT hr = s.AssignPart(inner.m_p, inner.m_len);
    if (SUCCEEDED(hr) && inner.m_len)
        hr = s.ConvertCEscapes(YX_ESC_DECODE);
    if (FAILED(hr))
        return hr;
    return temp.SetStrW(s);
}

template <class Piece>
HRESULT ReadJson(const Piece& text, YX_VAL* value)
{
    if (!value)
        return E_INVALIDARG;
    const auto* p = text.m_p;
    // A null pointer counts as an empty text, which matches no word and no quote and ends as a
    // syntax error in ReadNumber.
    const UINT len = text.m_p ? text.GetLength() : 0;
    // The words match in lower case only; "True" falls through to ReadNumber and is refused.
    if (Equals(p, len, "true") || Equals(p, len, "false"))
    {
        YX_VAL temp(YX_VALKIND_BOOL);
        temp.data.bv = p[0] == 't';
        return AssignInto(value, temp);
    }
    if (Equals(p, len, "null"))
    {
        // Null has no temporary to convert, so it bypasses AssignInto and is recorded as the flag
        // that YxOptsWriteJsonValue tests to write null again.
        value->UpdateOwnership(YX_VAL_F_NULL, YX_VAL_F_NULL);
        return S_OK;
    }
    if (len && p[0] == '"')
    {
        // A lone quote is both first and last character; without the length test it would pass,
        // and len - 2 would wrap.
        if (len < 2 || p[len - 1] != '"')
            return MK_E_SYNTAX;
        Piece inner;
        inner.m_p = p + 1;
        inner.m_len = len - 2;
        // The member's kind decides here, not the text: the same quoted "1F" is one byte for a
        // bytes member and two characters for a string. In a bytes member, text that is not hex is
        // an error, with no fallback to a string.
        if (YxValOwnedKind(value->kind) == YX_VALKIND_BYTES)
            return ReadHexBytes(inner.m_p, inner.m_len, value);
        YX_VAL temp;
        HRESULT hr = DecodeString(inner, temp);
        if (FAILED(hr))
            return hr;
        return AssignInto(value, temp);
    }
    return ReadNumber(p, len, value);
}

}  // namespace

namespace {

// The overloads let the template below search either character type; a count of 0, as for a text
// of just two quotes, finds nothing.
const char* FindChar(const char* p, char c, UINT n) { return static_cast<const char*>(memchr(p, c, n)); }
const wchar_t* FindChar(const wchar_t* p, wchar_t c, UINT n) { return wmemchr(p, c, n); }

HRESULT SetValuePiece(YX_VAL* value, const YxStrPieceA& piece) { return value->SetStrPieceA(piece); }
HRESULT SetValuePiece(YX_VAL* value, const YxStrPieceW& piece) { return YxOptsSetStrPieceW(value, piece); }

// A text in double quotes, with none inside, is the text between them.
template <class Piece>
HRESULT ReadCmdLineValue(Piece* piece, YX_VAL* value)
{
    if (!value || !piece)
        return E_INVALIDARG;
    const Piece& text = *piece;
    const UINT len = text.m_p ? text.GetLength() : 0;
    // The text "a b" in quotes loses them, but "a" "b" has quotes inside and is left alone, as
    // stripping the outer pair would join two groups. The length test comes first and keeps len -
    // 2 from wrapping. ReadsBackInParentheses repeats this rule for the writer, so the two must
    // change together.
    if (len < 2 || text.m_p[0] != '"' || text.m_p[len - 1] != '"' || FindChar(text.m_p + 1, '"', len - 2))
        return YX_S_NOT_HANDLED;
    Piece inner;
    inner.m_p = text.m_p + 1;
    inner.m_len = len - 2;
    return SetValuePiece(value, inner);
}

// s holds the text as UTF-8 bytes, the escapes not yet decoded; hr is how
// getting it there went.
HRESULT AssignUrlDecoded(YxStrA& s, HRESULT hr, YX_VAL* value)
{
    // A failure from the caller's conversion passes through here unchanged, so both URL readers
    // share one error path.
    if (SUCCEEDED(hr) && s.GetLength())
        hr = s.ConvertUrlEscapes(YX_URL_DECODE);
    if (FAILED(hr))
        return hr;
    YX_VAL temp;
    hr = temp.SetStrA(s);
    return FAILED(hr) ? hr : AssignInto(value, temp);
}

}  // namespace

HRESULT YxOptsReadCmdLineValueA(YxStrPieceA* piece, YX_VAL* value) { return ReadCmdLineValue(piece, value); }

HRESULT YxOptsReadCmdLineValueW(YxStrPieceW* piece, YX_VAL* value) { return ReadCmdLineValue(piece, value); }

// ReadJson takes a reference, so the null test has to come before the call; the command-line pair
// leaves it to the template.
HRESULT YxOptsReadJsonValueA(YxStrPieceA* text, YX_VAL* value) { return text ? ReadJson(*text, value) : E_INVALIDARG; }

HRESULT YxOptsReadJsonValueW(YxStrPieceW* text, YX_VAL* value) { return text ? ReadJson(*text, value) : E_INVALIDARG; }

HRESULT YxOptsReadUrlValueA(YxStrPieceA* piece, YX_VAL* value)
{
    if (!value || !piece)
        return E_INVALIDARG;
    YxStrA s;
    HRESULT hr = s.Assign(piece->m_p, piece->m_p ? piece->GetLength() : 0);
    return AssignUrlDecoded(s, hr, value);
}

HRESULT YxOptsReadUrlValueW(YxStrPieceW* piece, YX_VAL* value)
{
    if (!value || !piece)
        return E_INVALIDARG;
    // The escapes stand for UTF-8 bytes: decoded in the narrow form.
    YxStrA s;
    // For example, %C3%A9 is one character in two bytes. Decoded in wide text it would become two
    // characters; in UTF-8 the bytes join up with the unescaped text around them.
    HRESULT hr = s.AssignW(piece->m_p, piece->m_p ? piece->GetLength() : 0, YX_STROP_SET, CP_UTF8);
    return AssignUrlDecoded(s, hr, value);
}

// --- the records -------------------------------------------------------------------------

namespace {

// A null text gives a null piece (the style has none), not an empty one.
template <typename Piece, typename Ch>
void SetPiece(Piece& p, const Ch* chars)
{
    if (chars)
        p.Set(chars, YX_SZ);
    else
    {
        // Both fields are written even without a text, because Make passes in a record it has only
        // just declared. The writer's Len tests the pointer first.
        p.m_p = nullptr;
        p.m_len = 0;
    }
}

// Each overload is given both texts and keeps the one that fits its piece, so Make needs no branch
// on the character type.
void SetText(YxStrPieceA& p, const char* narrow, const wchar_t*) { SetPiece(p, narrow); }
void SetText(YxStrPieceW& p, const char*, const wchar_t* wide) { SetPiece(p, wide); }

// One template per style; the narrow and wide records hold the same characters.
struct StyleTemplate
{
    uint32_t flags;
    // A set of single characters whose order matters: unless the style's flags ask for the whole
    // set, Writer::Separator puts the first between members or arguments and the last between
    // array elements.
    const char* separators;
    const char* nameTrim;
    const char* valueTrim;
    // The writer puts only the first of these before a name.
    const char* prefixes;
    // The wide texts repeat the narrow ones by hand; a change to one must be made in the other.
    const wchar_t* separatorsW;
    const wchar_t* nameTrimW;
    const wchar_t* valueTrimW;
    const wchar_t* prefixesW;
    // Zero means that the style has no such character: the writer then leaves out the assignment
    // or the bracket.
    char assign, quote, escape, objOpen, objClose, arrOpen, arrClose;
};

// The space comes first and the comma last, so arguments are written with spaces and array
// elements with commas. HasCmdLineSeparator holds the same characters in a list of its own, which
// must follow any change here.
const StyleTemplate kCmdLine = {
    0x4, " \t\v\f\r\n,", "\"", nullptr, "-/", L" \t\v\f\r\n,", L"\"", nullptr, L"-/", '=', '"', 0, '(', ')', '[', ']'};
// The quote is trimmed from names but not from values: ReadJson needs it to tell the string "12"
// from the number 12.
const StyleTemplate kJson = {0x7,
                             ",",
                             "\" \t\v\f\r\n",
                             " \t\v\f\r\n",
                             nullptr,
                             L",",
                             L"\" \t\v\f\r\n",
                             L" \t\v\f\r\n",
                             nullptr,
                             ':',
                             '"',
                             '\\',
                             '{',
                             '}',
                             '[',
                             ']'};
const StyleTemplate kUrlQuery = {0x0,     "&", nullptr, nullptr, nullptr, L"&", nullptr, nullptr,
                                 nullptr, '=', 0,       0,       0,       0,    0,       0};
const StyleTemplate kHttpHeaders = {0x9,     "\r\n", " ", " ", nullptr, L"\r\n", L" ", L" ",
                                    nullptr, ':',    0,   0,   0,       0,       0,    0};
// With no assignment character, nothing is written between a name and its value.
const StyleTemplate kWords = {0x1,     " ", nullptr, nullptr, nullptr, L" ", nullptr, nullptr,
                              nullptr, 0,   0,       0,       0,       0,    0,       0};
const StyleTemplate kCookies = {0x0, ";", " ", " ", nullptr, L";", L" ", L" ", nullptr, '=', 0, 0, 0, 0, 0, 0};
const StyleTemplate kCss = {0x0, ";", " ", " ", nullptr, L";", L" ", L" ", nullptr, ':', '\'', 0, 0, 0, 0, 0};

// The narrow and the wide record of a style differ only in their character type.
template <typename Style>
Style Make(const StyleTemplate& t, decltype(Style::valueReader) reader, YxOptsNameWriter nameWriter,
           YxOptsValueWriter valueWriter)
{
    typedef decltype(Style::assign) Ch;
    // The step through unsigned char keeps a character above 0x7F from being sign-extended when Ch
    // is wide.
    auto ch = [](char c) { return static_cast<Ch>(static_cast<unsigned char>(c)); };
    Style s;
    s.flags = t.flags;
    SetText(s.separators, t.separators, t.separatorsW);
    SetText(s.nameTrim, t.nameTrim, t.nameTrimW);
    SetText(s.valueTrim, t.valueTrim, t.valueTrimW);
    SetText(s.prefixes, t.prefixes, t.prefixesW);
    s.assign = ch(t.assign);
    s.quote = ch(t.quote);
    s.escape = ch(t.escape);
    s.objOpen = ch(t.objOpen);
    s.objClose = ch(t.objClose);
    s.arrOpen = ch(t.arrOpen);
    s.arrClose = ch(t.arrClose);
    // The parameter's type comes from the record itself, so a narrow reader cannot be put into a
    // wide style by mistake.
    s.valueReader = reader;
    // A null writer is allowed: Writer::Name and Writer::Value then fall back to plain text, as
    // they do when a writer returns YX_S_NOT_HANDLED.
    s.nameWriter = nameWriter;
    s.valueWriter = valueWriter;
    return s;
}

}  // namespace

// The records are filled by a call at startup, so they depend on initialisation order. The
// templates they are made from are constant data and ready before any such call.
const YxOptsStyleA YxOptsStyleCmdLine YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) =
    Make<YxOptsStyleA>(kCmdLine, &YxOptsReadCmdLineValueA, &YxOptsWriteCmdLineName, &YxOptsWriteCmdLineValue);
const YxOptsStyleA YxOptsStyleJson YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) = Make<YxOptsStyleA>(kJson,
                                                                                            &YxOptsReadJsonValueA,
                                                                                            &YxOptsWriteJsonName,
                                                                                            &YxOptsWriteJsonValue);
const YxOptsStyleA YxOptsStyleUrlQuery YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) = Make<YxOptsStyleA>(kUrlQuery,
                                                                                                &YxOptsReadUrlValueA,
                                                                                                nullptr,
                                                                                                &YxOptsWriteUrlValue);
// Only the reader differs from the narrow record: the writers take wide names and produce narrow
// text for both.
const YxOptsStyleW YxOptsStyleCmdLineW YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) =
    Make<YxOptsStyleW>(kCmdLine, &YxOptsReadCmdLineValueW, &YxOptsWriteCmdLineName, &YxOptsWriteCmdLineValue);
const YxOptsStyleW YxOptsStyleJsonW YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) = Make<YxOptsStyleW>(kJson,
                                                                                             &YxOptsReadJsonValueW,
                                                                                             &YxOptsWriteJsonName,
                                                                                             &YxOptsWriteJsonValue);
const YxOptsStyleW YxOptsStyleUrlQueryW YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) = Make<YxOptsStyleW>(kUrlQuery,
                                                                                                 &YxOptsReadUrlValueW,
                                                                                                 nullptr,
                                                                                                 &YxOptsWriteUrlValue);
// Without handlers, values are written by the plain conversion in AppendValueText, with no quoting
// or escaping.
const YxOptsStyleA YxOptsStyleHttpHeaders YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) = Make<YxOptsStyleA>(kHttpHeaders,
                                                                                                   nullptr, nullptr,
                                                                                                   nullptr);
const YxOptsStyleA YxOptsStyleWords YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) = Make<YxOptsStyleA>(kWords, nullptr, nullptr,
                                                                                             nullptr);
const YxOptsStyleA YxOptsStyleCookies YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) = Make<YxOptsStyleA>(kCookies, nullptr,
                                                                                               nullptr, nullptr);
const YxOptsStyleA YxOptsStyleCss YX_INIT_PRIORITY(YX_INIT_PRIO_BASE) = Make<YxOptsStyleA>(kCss, nullptr, nullptr,
                                                                                           nullptr);
