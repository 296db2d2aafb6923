// The formatter engine, one template for both widths. All digit work happens
// in 32-character stack buffers that are filled least significant digit first
// and emitted in reverse; nothing is allocated but the temporary conversion of
// a %S argument.
#include "YxGenI/Format.h"

#include <float.h>
#include <string.h>

namespace {

const UINT kBufSize = 32;
const double kMaxFixed = 1e9;   // beyond this %f switches to the exponent form
const UINT kMaxFracDigits = 9;  // fraction digits actually computed
const UINT kDefaultFloatPrec = 6;
const double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

template <class Ch>
struct CallOf;
template <>
struct CallOf<char>
{
    typedef YX_FMT_CALL_A Type;
    typedef wchar_t Other;
};
template <>
struct CallOf<wchar_t>
{
    typedef YX_FMT_CALL_W Type;
    typedef char Other;
};

template <class Ch>
class Engine
{
public:
    typedef typename CallOf<Ch>::Type Call;
    typedef typename CallOf<Ch>::Other OtherCh;

    explicit Engine(Call& call) : m_call(call), m_hr(S_OK) {}

    HRESULT Run();

private:
    // Emits one character; false once the sink has failed.
    bool Put(Ch ch)
    {
        UINT pos = (*m_call.pCount)++;
        m_hr = m_call.pfnSink(ch, m_call.pCtx, pos, m_call.nLimit);
        return SUCCEEDED(m_hr);
    }
    bool PutSpaces(UINT n)
    {
        for (UINT i = 0; i < n; i++)
            if (!Put(' '))
                return false;
        return true;
    }

    bool OutRev(const char* buf, UINT len, UINT width, UINT flags);
    bool Integer(UINT64 value, bool negative, UINT base, UINT prec, UINT width, UINT flags);
    bool Fixed(double value, UINT prec, UINT width, UINT flags);
    bool Exponent(double value, UINT prec, UINT width, UINT flags);
    bool Text(const Ch* text, UINT prec, UINT width, UINT flags);
    bool OtherText(const OtherCh* text, UINT prec, UINT width, UINT flags);

    Call& m_call;
    HRESULT m_hr;
};

// The sign of a number built in reverse order goes last (it prints first).
inline void AddSign(char* buf, UINT& len, bool negative, UINT flags)
{
    if (len >= kBufSize)
        return;
    if (negative)
        buf[len++] = '-';
    else if (flags & YX_FMT_PLUS)
        buf[len++] = '+';
    else if (flags & YX_FMT_SPACE)
        buf[len++] = ' ';
}

inline bool IsDigit(UINT ch) { return ch >= '0' && ch <= '9'; }

template <class Ch>
UINT ReadNumber(const Ch*& p)
{
    UINT n = 0;
    while (IsDigit((UINT)*p))
    {
        // Saturates instead of wrapping: a width is a count, never negative.
        UINT d = (UINT)*p - '0';
        n = n > (0x7FFFFFFFu - d) / 10 ? 0x7FFFFFFFu : n * 10 + d;
        ++p;
    }
    return n;
}

// Leading spaces up to the width (unless left-justified or zero-padded), the
// buffer in reading order, then trailing spaces when left-justified.
template <class Ch>
bool Engine<Ch>::OutRev(const char* buf, UINT len, UINT width, UINT flags)
{
    UINT emitted = 0;
    if (!(flags & YX_FMT_LEFT) && !(flags & YX_FMT_ZEROPAD))
    {
        for (UINT i = len; i < width; i++, emitted++)
            if (!Put(' '))
                return false;
    }
    while (len)
    {
        if (!Put((Ch)(unsigned char)buf[--len]))
            return false;
        emitted++;
    }
    if (flags & YX_FMT_LEFT)
    {
        for (; emitted < width; emitted++)
            if (!Put(' '))
                return false;
    }
    return true;
}

template <class Ch>
bool Engine<Ch>::Integer(UINT64 value, bool negative, UINT base, UINT prec, UINT width, UINT flags)
{
    char buf[kBufSize];
    UINT len = 0;

    if (!value)
        flags &= ~YX_FMT_ALT;
    if (!(flags & YX_FMT_PRECISION) || value)
    {
        const char letter = (flags & YX_FMT_UPPER) ? 'A' : 'a';
        do
        {
            UINT digit = (UINT)(value % base);
            buf[len++] = (char)(digit < 10 ? '0' + digit : letter + digit - 10);
            value /= base;
        } while (value && len < kBufSize);
    }
    const UINT digits = len;

    if (!(flags & YX_FMT_LEFT))
    {
        if (width && (flags & YX_FMT_ZEROPAD) && (negative || (flags & (YX_FMT_PLUS | YX_FMT_SPACE))))
            width--;
        while (len < prec && len < kBufSize)
            buf[len++] = '0';
        while ((flags & YX_FMT_ZEROPAD) && len < width && len < kBufSize)
            buf[len++] = '0';
    }

    if (flags & YX_FMT_ALT)
    {
        // The prefix takes the place of padding zeros when the number was
        // padded out to the width. Only padding is given back, never a digit of
        // the value: "%#02x" of 255 must still read 0xff.
        if (!(flags & YX_FMT_PRECISION) && len && (len == prec || len == width))
        {
            UINT giveBack = (base == 16 && len > 2) ? 2 : 1;
            UINT padding = len - digits;
            len -= giveBack < padding ? giveBack : padding;
        }
        if (base == 16 && len < kBufSize)
            buf[len++] = (flags & YX_FMT_UPPER) ? 'X' : 'x';
        else if (base == 2 && len < kBufSize)
            buf[len++] = 'b';
        if (len < kBufSize)
            buf[len++] = '0';
    }

    AddSign(buf, len, negative, flags);
    return OutRev(buf, len, width, flags);
}

template <class Ch>
bool Engine<Ch>::Fixed(double value, UINT prec, UINT width, UINT flags)
{
    if (value != value)
        return OutRev("nan", 3, width, flags);
    if (value < -DBL_MAX)
        return OutRev("fni-", 4, width, flags);
    if (value > DBL_MAX)
        return (flags & YX_FMT_PLUS) ? OutRev("fni+", 4, width, flags) : OutRev("fni", 3, width, flags);

    // Every whole digit of a large number would overflow the 32-character
    // buffer (and the 32-bit integer part): large values use the exponent form.
    if (value > kMaxFixed || value < -kMaxFixed)
        return Exponent(value, prec, width, flags & ~YX_FMT_GENERAL);

    char buf[kBufSize];
    UINT len = 0;

    bool negative = false;
    if (value < 0)
    {
        negative = true;
        value = 0 - value;
    }

    if (!(flags & YX_FMT_PRECISION))
        prec = kDefaultFloatPrec;
    // Only 9 fraction digits are computed (10^9 still fits the fraction's
    // 32 bits); the rest of a larger precision are zeros.
    // (The count drops even when the buffer is full, so that it always ends
    // within the table of powers.)
    for (; prec > kMaxFracDigits; prec--)
    {
        if (len < kBufSize)
            buf[len++] = '0';
    }

    int whole = (int)value;
    double tmp = (value - whole) * kPow10[prec];
    UINT frac = (UINT)tmp;
    double diff = tmp - frac;

    bool roundUp = false;
    if (diff > 0.5)
        roundUp = true;
    else if (diff == 0.5 && (frac == 0 || (frac & 1)))
        roundUp = true;
    if (roundUp && prec)
    {
        ++frac;
        // A fraction that rounds up to 10^prec carries into the integer part
        // (0.96 with one digit is 1.0), in both rounding branches: without the
        // carry the fraction would print one digit too many.
        if (frac >= kPow10[prec])
        {
            frac = 0;
            ++whole;
        }
    }

    if (prec == 0)
    {
        diff = value - (double)whole;
        if (diff > 0.5 || (diff == 0.5 && (whole & 1)))
            ++whole;
    }
    else
    {
        UINT fracDigits = prec;
        if (flags & YX_FMT_AUTOPREC)
        {
            // Trailing zeros of the fraction are dropped; one digit stays, so
            // that a whole number still reads as floating point ("2.0").
            while (fracDigits > 1 && frac % 10 == 0)
            {
                frac /= 10;
                fracDigits--;
            }
        }
        UINT count = fracDigits;
        while (len < kBufSize && count)
        {
            --count;
            buf[len++] = (char)('0' + frac % 10);
            frac /= 10;
            if (!frac)
                break;
        }
        while (len < kBufSize && count)
        {
            --count;
            buf[len++] = '0';
        }
        if (len < kBufSize)
            buf[len++] = '.';
    }

    while (len < kBufSize)
    {
        buf[len++] = (char)('0' + whole % 10);
        whole /= 10;
        if (!whole)
            break;
    }

    if (!(flags & YX_FMT_LEFT) && (flags & YX_FMT_ZEROPAD))
    {
        if (width && (negative || (flags & (YX_FMT_PLUS | YX_FMT_SPACE))))
            width--;
        while (len < width && len < kBufSize)
            buf[len++] = '0';
    }

    AddSign(buf, len, negative, flags);
    return OutRev(buf, len, width, flags);
}

const double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
const int kExactMax = 22;

// value / 10^x, exact where 10^x (or its inverse) is an exact double.
double Scaled(double value, int x, double approx)
{
    if (x >= 0 && x <= kExactMax)
        return value / kExactPow10[x];
    if (x < 0 && -x <= kExactMax)
        return value * kExactPow10[-x];
    return value / approx;
}

// The estimate of the exponent above can still be one too high after its one
// correction (truncation toward zero for magnitudes below 1: 0.000998 would
// print as 0.998000e-03), and its power of ten is only close to 10^x (1e100
// would print as 10.000000e+99). The exponent is settled here so that the
// mantissa lies in [1, 10); returns the mantissa.
double Normalize(double value, double approx, int* x)
{
    double m = Scaled(value, *x, approx);
    for (int guard = 0; m < 1 && guard < 40; guard++)
    {
        --*x;
        approx /= 10;
        m = Scaled(value, *x, approx);
    }
    for (int guard = 0; m >= 10 && guard < 40; guard++)
    {
        ++*x;
        approx *= 10;
        m = Scaled(value, *x, approx);
    }
    return m;
}

// The integer part that the fixed-point form prints for a non-negative value
// after its rounding at prec digits (at most 9 computed).
int RoundedWhole(double value, UINT prec)
{
    if (prec > kMaxFracDigits)
        prec = kMaxFracDigits;
    int whole = (int)value;
    double tmp = (value - whole) * kPow10[prec];
    UINT frac = (UINT)tmp;
    double diff = tmp - frac;
    if (prec)
    {
        if ((diff > 0.5 || (diff == 0.5 && (frac == 0 || (frac & 1)))) && frac + 1 >= kPow10[prec])
            ++whole;
    }
    else if (diff > 0.5 || (diff == 0.5 && (whole & 1)))
        ++whole;
    return whole;
}

template <class Ch>
bool Engine<Ch>::Exponent(double value, UINT prec, UINT width, UINT flags)
{
    if (value != value || value > DBL_MAX || value < -DBL_MAX)
        return Fixed(value, prec, width, flags);

    const bool negative = value < 0;
    if (negative)
        value = -value;

    if (!(flags & YX_FMT_PRECISION))
        prec = kDefaultFloatPrec;

    // The decimal exponent, estimated from the binary exponent and the
    // mantissa in [1, 2), and 10 to its power built from 2^e times exp(z).
    // Zero has neither: its exponent is 0 (else it would print as 0e-308).
    int expval = 0;
    double mantissa = value;
    if (value != 0)
    {
        union
        {
            UINT64 u;
            double f;
        } conv;
        conv.f = value;
        int exp2 = (int)((conv.u >> 52) & 0x7FF) - 1023;
        conv.u = (conv.u & ((1ull << 52) - 1)) | (1023ull << 52);
        expval = (int)(0.1760912590558 + exp2 * 0.301029995663981 + (conv.f - 1.5) * 0.289529654602168);
        exp2 = (int)(expval * 3.321928094887362 + 0.5);
        const double z = expval * 2.302585092994046 - exp2 * 0.6931471805599453;
        const double z2 = z * z;
        conv.u = (UINT64)(exp2 + 1023) << 52;
        conv.f *= 1 + 2 * z / (2 - z + (z2 / (6 + (z2 / (10 + z2 / 14)))));
        if (value < conv.f)
        {
            expval--;
            conv.f /= 10;
        }
        mantissa = Normalize(value, conv.f, &expval);
    }
    UINT minwidth = (expval < 100 && expval > -100) ? 4u : 5u;

    if (flags & YX_FMT_GENERAL)
    {
        if (value == 0 || (value >= 1e-4 && value < 1e6))
        {
            prec = (int)prec > expval ? (UINT)((int)prec - expval - 1) : 0;
            flags |= YX_FMT_PRECISION;
            minwidth = 0;
            expval = 0;
        }
        else if (prec > 0 && (flags & YX_FMT_PRECISION))
        {
            --prec;
        }
    }

    UINT fwidth = width > minwidth ? width - minwidth : 0;
    if ((flags & YX_FMT_LEFT) && minwidth)
        fwidth = 0;

    if (minwidth)
    {
        value = mantissa;
        // A mantissa that rounds up to 10 at the printed precision moves on to
        // the next exponent: 9.9999999 prints as 1.000000e+01, not 10.000000e+00.
        if (RoundedWhole(value, prec) >= 10)
        {
            value /= 10;
            expval++;
            minwidth = (expval < 100 && expval > -100) ? 4u : 5u;
            fwidth = width > minwidth ? width - minwidth : 0;
            if (flags & YX_FMT_LEFT)
                fwidth = 0;
        }
    }

    const UINT start = *m_call.pCount;
    if (!Fixed(negative ? -value : value, prec, fwidth, flags & ~YX_FMT_GENERAL))
        return false;

    if (minwidth)
    {
        if (!Put((flags & YX_FMT_UPPER) ? 'E' : 'e'))
            return false;
        UINT64 mag = expval < 0 ? (UINT64)(-expval) : (UINT64)expval;
        if (!Integer(mag, expval < 0, 10, 0, minwidth - 1, YX_FMT_ZEROPAD | YX_FMT_PLUS))
            return false;
        if (flags & YX_FMT_LEFT)
        {
            UINT emitted = *m_call.pCount - start;
            if (emitted < width && !PutSpaces(width - emitted))
                return false;
        }
    }
    return true;
}

template <class Ch>
bool Engine<Ch>::Text(const Ch* text, UINT prec, UINT width, UINT flags)
{
    static const Ch kEmpty[1] = {0};
    if (!text)
        text = kEmpty;
    UINT len = 0;
    const UINT maxLen = (flags & YX_FMT_PRECISION) ? prec : 0xFFFFFFFFu;
    while (len < maxLen && text[len])
        len++;
    if (!(flags & YX_FMT_LEFT) && len < width && !PutSpaces(width - len))
        return false;
    for (UINT i = 0; i < len; i++)
        if (!Put(text[i]))
            return false;
    if ((flags & YX_FMT_LEFT) && len < width && !PutSpaces(width - len))
        return false;
    return true;
}

// Converts text of the other width with the ANSI code page into a temporary
// block (the engine's only allocation), then prints it as %s would.
template <class Ch>
bool Engine<Ch>::OtherText(const OtherCh* text, UINT prec, UINT width, UINT flags)
{
    if (!text || !*text)
        return Text(nullptr, prec, width, flags);
    int need;
    if constexpr (sizeof(Ch) == 1)
        need = WideCharToMultiByte(CP_ACP, 0, (const wchar_t*)text, -1, nullptr, 0, nullptr, nullptr);
    else
        need = MultiByteToWideChar(CP_ACP, 0, (const char*)text, -1, nullptr, 0);
    if (need <= 0)
        return Text(nullptr, prec, width, flags);  // nothing convertible
    Ch* conv = static_cast<Ch*>(YxMemRealloc((UINT)need * sizeof(Ch), nullptr));
    if (!conv)
    {
        m_hr = E_OUTOFMEMORY;
        return false;
    }
    int done;
    if constexpr (sizeof(Ch) == 1)
        done = WideCharToMultiByte(CP_ACP, 0, (const wchar_t*)text, -1, (char*)conv, need, nullptr, nullptr);
    else
        done = MultiByteToWideChar(CP_ACP, 0, (const char*)text, -1, (wchar_t*)conv, need);
    if (done <= 0)
        conv[0] = 0;
    bool ok = Text(conv, prec, width, flags);
    YxMemFree(conv);
    return ok;
}

template <class Ch>
HRESULT Engine<Ch>::Run()
{
    const Ch* p = m_call.pszFormat;
    va_list& va = m_call.args;

    while (*p)
    {
        if (*p != '%')
        {
            if (!Put(*p++))
                return m_hr;
            continue;
        }
        ++p;

        UINT flags = 0;
        for (bool more = true; more;)
        {
            switch (*p)
            {
            case '0':
                flags |= YX_FMT_ZEROPAD;
                ++p;
                break;
            case '-':
                flags |= YX_FMT_LEFT;
                ++p;
                break;
            case '+':
                flags |= YX_FMT_PLUS;
                ++p;
                break;
            case ' ':
                flags |= YX_FMT_SPACE;
                ++p;
                break;
            case '#':
                flags |= YX_FMT_ALT;
                ++p;
                break;
            default: more = false; break;
            }
        }

        UINT width = 0;
        if (IsDigit((UINT)*p))
            width = ReadNumber(p);
        else if (*p == '*')
        {
            int w = va_arg(va, int);
            if (w < 0)
            {
                flags |= YX_FMT_LEFT;
                width = 0 - (UINT)w;
            }
            else
                width = (UINT)w;
            ++p;
        }

        UINT prec = 0;
        if (*p == '.')
        {
            flags |= YX_FMT_PRECISION;
            ++p;
            if (IsDigit((UINT)*p))
                prec = ReadNumber(p);
            else if (*p == '*')
            {
                int pr = va_arg(va, int);
                prec = pr > 0 ? (UINT)pr : 0;
                ++p;
            }
            else if (*p == 'a')
            {
                prec = kMaxFracDigits;
                flags |= YX_FMT_AUTOPREC;
                ++p;
            }
        }

        switch (*p)
        {
        case 'l':
            ++p;
            if (*p == 'l')
            {
                flags |= YX_FMT_SIZE64;
                ++p;
            }
            else
                flags |= YX_FMT_SIZE32;
            break;
        case 'h':
            ++p;
            if (*p == 'h')
            {
                flags |= YX_FMT_SIZE8;
                ++p;
            }
            else
                flags |= YX_FMT_SIZE16;
            break;
        case 'j':
            // intmax_t is 64-bit on this target; reading it as 32 bits would
            // shift every later argument.
            flags |= YX_FMT_SIZE64;
            ++p;
            break;
        case 'z':
        case 't':
            flags |= YX_FMT_SIZE32;
            ++p;
            break;
        case 'I':
            ++p;
            if (*p == '6')
            {
                ++p;
                if (*p == '4')
                {
                    flags |= YX_FMT_SIZE64;
                    ++p;
                }
            }
            break;
        default: break;
        }

        const Ch conv = *p;
        if (!conv)
            break;  // a conversion cut off by the end of the format ends the output
        ++p;

        bool ok = true;
        switch (conv)
        {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
        {
            UINT base = 10;
            if (conv == 'x' || conv == 'X')
                base = 16;
            else if (conv == 'o')
                base = 8;
            else if (conv == 'b')
                base = 2;
            if (conv == 'X')
                flags |= YX_FMT_UPPER;
            const bool isSigned = conv == 'd' || conv == 'i';
            if (!isSigned)
                flags &= ~(YX_FMT_PLUS | YX_FMT_SPACE);
            if (base == 10)
                flags &= ~YX_FMT_ALT;
            if (flags & YX_FMT_PRECISION)
                flags &= ~YX_FMT_ZEROPAD;

            if (isSigned)
            {
                INT64 v;
                if (flags & YX_FMT_SIZE64)
                    v = va_arg(va, long long);
                else
                {
                    int i = va_arg(va, int);
                    if (flags & YX_FMT_SIZE8)
                        i = (signed char)i;
                    else if (flags & YX_FMT_SIZE16)
                        i = (short)i;
                    v = i;
                }
                UINT64 mag = v < 0 ? 0 - (UINT64)v : (UINT64)v;
                ok = Integer(mag, v < 0, base, prec, width, flags);
            }
            else
            {
                UINT64 v;
                if (flags & YX_FMT_SIZE64)
                    v = va_arg(va, unsigned long long);
                else
                {
                    unsigned u = va_arg(va, unsigned);
                    if (flags & YX_FMT_SIZE8)
                        u = (unsigned char)u;
                    else if (flags & YX_FMT_SIZE16)
                        u = (unsigned short)u;
                    v = u;
                }
                ok = Integer(v, false, base, prec, width, flags);
            }
            break;
        }
        case 'p':
        {
            // Always the 8 hex digits of a 32-bit address: no sign, no prefix,
            // no left-justified blank space instead of the leading zeros.
            flags = (flags & (YX_FMT_PRECISION)) | YX_FMT_ZEROPAD | YX_FMT_UPPER;
            UINT v = va_arg(va, unsigned);
            ok = Integer(v, false, 16, prec, 8, flags);
            break;
        }
        case 'f':
        case 'F':
            if (conv == 'F')
                flags |= YX_FMT_UPPER;
            ok = Fixed(va_arg(va, double), prec, width, flags);
            break;
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if (conv == 'g' || conv == 'G')
                flags |= YX_FMT_GENERAL;
            if (conv == 'E' || conv == 'G')
                flags |= YX_FMT_UPPER;
            ok = Exponent(va_arg(va, double), prec, width, flags);
            break;
        case 'c':
        {
            Ch ch = (Ch)va_arg(va, int);
            if (!(flags & YX_FMT_LEFT) && width > 1)
                ok = PutSpaces(width - 1);
            ok = ok && Put(ch);
            if (ok && (flags & YX_FMT_LEFT) && width > 1)
                ok = PutSpaces(width - 1);
            break;
        }
        case 's': ok = Text(va_arg(va, const Ch*), prec, width, flags); break;
        case 'S': ok = OtherText(va_arg(va, const OtherCh*), prec, width, flags); break;
        default:
            // '%' and any unknown conversion character print themselves.
            ok = Put(conv);
            break;
        }
        if (!ok)
            return m_hr;
    }

    UINT count = *m_call.pCount;
    UINT pos = count < m_call.nLimit - 1 ? count : m_call.nLimit - 1;
    return m_call.pfnSink(0, m_call.pCtx, pos, m_call.nLimit);
}

}  // namespace

HRESULT YxFmtEngineA(YX_FMT_CALL_A& call) { return Engine<char>(call).Run(); }

HRESULT YxFmtEngineW(YX_FMT_CALL_W& call) { return Engine<wchar_t>(call).Run(); }
