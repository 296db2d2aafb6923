// Base64 codec of byte blocks (standard alphabet).
#include "text/StrImpl.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of four, so a line break falls between whole four-character groups (19 per line) and
// never inside one.
const UINT kLineChars = 76;

inline void SetHr(HRESULT* hr, HRESULT value)
{
    if (hr)
        *hr = value;
}

// Returns 0 to 63, or -1 for characters outside the alphabet. The '=' sign is one of those, so the
// decoder skips padding just as it skips line breaks.
inline int DecodeChar(char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}

// Put does no bounds check: the buffer must already hold the worst case that the encoder computes.
class Writer
{
public:
    Writer(char* out, bool lines) : m_out(out), m_lines(lines), m_pos(0), m_col(0) {}
    // The break goes in front of the next character, so a line break never
    // ends the text.
    void Put(char ch)
    {
        if (m_lines && m_col == kLineChars)
        {
            m_out[m_pos++] = '\r';
            m_out[m_pos++] = '\n';
            m_col = 0;
        }
        m_out[m_pos++] = ch;
        ++m_col;
    }
    // Counts the line break characters too, so this is the real text length and not just the
    // number of Base64 characters.
    UINT Length() const { return m_pos; }

private:
    char* m_out;
    bool m_lines;
    UINT m_pos;
    UINT m_col;
};

}  // namespace

YxStrA YxBase64Encode(const void* bytes, UINT count, UINT flags, HRESULT* hr)
{
    YxStrA out;
    // Four characters per three bytes plus line breaks must fit a block header;
    // from 0x20000000 bytes on they do not.
    if (count >= 0x20000000u)
    {
        SetHr(hr, YX_E_SIZE_LIMIT);
        return out;
    }
    if (count && !bytes)
    {
        SetHr(hr, E_INVALIDARG);
        return out;
    }
    // Set before the empty check, so zero bytes give an empty string and success, even with a null
    // pointer.
    SetHr(hr, S_OK);
    if (!count)
        return out;
    bool lines = !(flags & YX_B64_NOLINES);
    UINT chars = (count + 2) / 3 * 4;
    // An upper bound: 58 bytes give 80 characters, and 80 / 76 + 1 = 2 breaks reserve 4 more,
    // though only one break is written. The extra element in the resize is for the terminator.
    UINT capacity = chars + (lines ? (chars / kLineChars + 1) * 2 : 0);
    HRESULT h = out.Resize(capacity + 1);
    if (FAILED(h))
    {
        SetHr(hr, h);
        return out;
    }
    const BYTE* src = static_cast<const BYTE*>(bytes);
    Writer w(out.GetBuffer(), lines);
    UINT i = 0;
    for (; i + 3 <= count; i += 3)
    {
        // Three bytes form a 24-bit group that is cut into four 6-bit indexes. "Man" is 0x4D616E,
        // which splits into 19, 22, 5, 46 and gives "TWFu". The top index needs no mask because v
        // stays below 2^24.
        UINT v = (UINT)src[i] << 16 | (UINT)src[i + 1] << 8 | src[i + 2];
        w.Put(kAlphabet[v >> 18]);
        w.Put(kAlphabet[(v >> 12) & 63]);
        w.Put(kAlphabet[(v >> 6) & 63]);
        w.Put(kAlphabet[v & 63]);
    }
    UINT rest = count - i;
    if (rest)
    {
        // One leftover byte gives two characters, two bytes give three. The bits that are not
        // filled are zero, and padding completes the group of four unless it is turned off.
        UINT v = (UINT)src[i] << 16 | (rest > 1 ? (UINT)src[i + 1] << 8 : 0);
        w.Put(kAlphabet[v >> 18]);
        w.Put(kAlphabet[(v >> 12) & 63]);
        if (rest > 1)
            w.Put(kAlphabet[(v >> 6) & 63]);
        if (!(flags & YX_B64_NOPAD))
        {
            if (rest == 1)
                w.Put('=');
            w.Put('=');
        }
    }
    out.SetLength(w.Length());
    return out;
}

YxBsob YxBase64Decode(const char* text, UINT length, HRESULT* hr)
{
    YxBsob out;
    UINT n = YxStrImpl::Measure(text, length);
    if (!n)
    {
        SetHr(hr, E_INVALIDARG);
        return out;
    }
    // Rounded up so that a partial last group fits: 7 characters reserve 6 bytes and yield at most
    // 5.
    HRESULT h = out.Resize(n / 4 * 3 + 3);
    if (FAILED(h))
    {
        SetHr(hr, h);
        return out;
    }
    BYTE* dst = out.GetData();
    UINT written = 0, acc = 0, k = 0;
    for (UINT i = 0; i < n && text[i]; ++i)
    {
        int v = DecodeChar(text[i]);
        if (v < 0)
            continue;
        acc = acc << 6 | (UINT)v;
        if (++k == 4)
        {
            dst[written++] = (BYTE)(acc >> 16);
            dst[written++] = (BYTE)(acc >> 8);
            dst[written++] = (BYTE)acc;
            acc = 0;
            k = 0;
        }
    }
    // Three leftover characters carry 18 bits, so two bytes come out and the low 2 bits are
    // dropped. Two carry 12 bits, so one byte comes out and 4 are dropped. A single one has only 6
    // bits and yields nothing.
    if (k == 3)
    {
        dst[written++] = (BYTE)(acc >> 10);
        dst[written++] = (BYTE)(acc >> 2);
    }
    else if (k == 2)
        dst[written++] = (BYTE)(acc >> 4);
    // The skipped characters made the first size an estimate. This cuts the block to the bytes
    // written, and its result is what the caller sees.
    SetHr(hr, out.Resize(written));
    return out;
}
