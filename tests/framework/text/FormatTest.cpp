// The framework formatter: conversions (integers, floating point digit by
// digit, texts), the growing-string sink, and the runtime-library style
// buffer and stream entries.
#include "YxGenI/Format.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <stdint.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Uses the stored length rather than the terminator, so a zero character inside the text would
// show up in a comparison.
std::string Text(const YxStrA& s) { return std::string(YxStrOrEmptyA(s.GetStr()), s.GetLength()); }
std::wstring Text(const YxStrW& s) { return std::wstring(YxStrOrEmptyW(s.GetStr()), s.GetLength()); }

struct Case
{
    std::string format;
    std::string want;
    std::string got;
};

// Formats while the table is being built and keeps only the text. The arguments reach Format with
// the types they have in the row, so 5u, 1ll or a cast decides how many bytes are passed and must
// suit the conversion.
template <class... A>
Case C(const char* want, const char* format, A... args)
{
    YxStrA s;
    s.Format(format, args...);
    return Case{format, want, Text(s)};
}

// Expects rather than asserts, so one wrong row does not hide the rows after it.
void ExpectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(c.want, c.got) << "format \"" << c.format << "\"";
}

// The bar after a conversion makes trailing blanks visible. A sign counts towards the width, so
// -42 in %05d gives -0042, and it is ignored for unsigned values. A negative * width means left
// alignment: -5 with 42 gives "42   ". Zero prints nothing with precision 0 and takes no 0x
// prefix.
TEST(FormatInteger, WidthFlagsAndBases)
{
    ExpectCases({
        C("   42", "%5d", 42),
        C("42   |", "%-5d|", 42),
        C("-0042", "%05d", -42),
        C("+5", "%+d", 5),
        C("-5", "%+d", -5),
        C(" 5", "% d", 5),
        C("5", "%+u", 5u),
        C("5", "% u", 5u),
        C("0xff", "%#x", 255),
        C("0XFF", "%#X", 255),
        C("010", "%#o", 8),
        C("0b101", "%#b", 5),
        C("101", "%b", 5),
        C("0", "%b", 0),
        C("ABCDEF", "%X", 0xABCDEF),
        C("10", "%o", 8),
        C("", "%.0d", 0),
        C("", "%.d", 0),
        C("000", "%.3d", 0),
        C("007", "%.3d", 7),
        C("  007", "%5.3d", 7),
        C("0", "%#x", 0),
        C("42", "%#d", 42),
        C("   42", "%*d", 5, 42),
        C("42   |", "%*d|", -5, 42),
        C("   42", "%05.1d", 42),  // a precision drops the zero padding
        C("4294967295", "%u", 0xFFFFFFFFu),
        C("-2147483648", "%d", INT32_MIN),
    });
}

// The prefix takes the place of padding zeros, so the width holds: 255 in %#06x is first 0000ff
// and then 0x00ff. In %#03x there is only one such zero for a prefix of two characters, so the
// result grows to four. For octal, a padding zero already serves as the prefix.
TEST(FormatInteger, AlternateFormTakesOnlyPaddingZeros)
{
    ExpectCases({
        C("0x00ff", "%#06x", 255),
        C("0x0ff", "%#05x", 255),
        C("0X00FF", "%#06X", 255),
        C("00010", "%#05o", 8),
        C("  0xff", "%#6x", 255),
        // The digits of the value are never given back for the prefix.
        C("0xff", "%#02x", 255),
        C("0xff", "%#03x", 255),
        C("0xabcd", "%#4x", 0xABCD),
        C("010", "%#2o", 8),
    });
}

// Narrow sizes keep the low bits and then apply the sign: 0x1FF is cut to 0xFF, which is -1 for
// %hhd and 255 for %hhu. Rows with a second argument show that the first one used up exactly its
// own bytes; otherwise the second would be read from the wrong place.
TEST(FormatInteger, SizesNarrowAndWidenTheArgument)
{
    ExpectCases({
        C("-1", "%I64d", (long long)-1),
        C("-1", "%lld", (long long)-1),
        C("18446744073709551615", "%llu", 0xFFFFFFFFFFFFFFFFull),
        C("-9223372036854775808", "%lld", INT64_MIN),
        C("ffffffffffffffff", "%I64x", 0xFFFFFFFFFFFFFFFFull),
        C("-1", "%hhd", 0x1FF),
        C("255", "%hhu", 0x1FF),
        C("1", "%hu", 0x10001),
        C("-1", "%hd", 0xFFFF),
        C("7", "%ld", 7L),
        C("7", "%zu", (size_t)7),
        C("7", "%td", (ptrdiff_t)7),
        // intmax_t is 64-bit here: the next argument must still be read right.
        C("-5 9", "%jd %d", (intmax_t)-5, 9),
        C("5", "%Id", 5),   // a lone I is skipped
        C("5", "%I6d", 5),  // and so is I6
        C("1 2", "%I64d %d", 1ll, 2),
    });
}

// Width and flags have no effect here: even %20p gives just the eight digits, without blanks or a
// prefix.
TEST(FormatPointer, AlwaysEightUpperCaseDigits)
{
    ExpectCases({
        C("00001234", "%p", (void*)0x1234),
        C("00001234", "%20p", (void*)0x1234),
        C("00001234", "%-+#p", (void*)0x1234),
        C("ABCDEF01", "%p", (void*)0xABCDEF01),
    });
}

// An exact half goes to the even digit, except that a fraction of 0 goes up. With no fraction
// digits the integer part decides, so 2.5 gives 2 and 3.5 gives 4. A carry can run through the
// fraction: 0.999 to two digits is 99.9 hundredths, which rounds to 100 and becomes 1.00.
TEST(FormatFixed, RoundsDigitByDigit)
{
    ExpectCases({
        C("1.500000", "%f", 1.5),
        C("0.2", "%.1f", 0.25),  // half, even fraction: stays
        C("0.8", "%.1f", 0.75),  // half, odd fraction: up
        C("0.1", "%.1f", 0.05),  // half with fraction 0: up
        C("2", "%.0f", 2.5),
        C("4", "%.0f", 3.5),
        C("3", "%.0f", 2.7),
        C("0", "%.0f", 0.5),
        C("2", "%.0f", 1.5),
        C("1.0", "%.1f", 0.96),  // the fraction carries into the integer part
        C("1.00", "%.2f", 0.999),
        C("3.14", "%.2f", 3.14159),
        C("-3.14", "%.2f", -3.14159),
        C("-003.142", "%08.3f", -3.14159),
        C("+003.142", "%+08.3f", 3.14159),
        C("3.14  |", "%-6.2f|", 3.14159),
        C("  3.14", "%6.2f", 3.14159),
        C("0.000000", "%f", 0.0),
        C("1000000000.000000", "%f", 1e9),
        C("0.500000000000", "%.12f", 0.5),  // beyond 9 digits: zeros
        C("123456789.000000", "%f", 123456789.0),
    });
}

// The letter a in place of a precision number prints up to nine fraction digits and then drops the
// zeros at the end. Zeros further in stay, as in 1.105.
TEST(FormatFixed, AutomaticPrecisionDropsTrailingZeros)
{
    ExpectCases({
        C("1.25", "%.af", 1.25),
        C("1.05", "%.af", 1.05),
        C("1.105", "%.af", 1.105),
        C("0.333333333", "%.af", 1.0 / 3),
        C("-0.5", "%.af", -0.5),
        C("2.0", "%.af", 2.0),  // a whole number keeps one fraction digit
        C("0.0", "%.af", 0.0),
    });
}

// Infinity is padded with blanks, but the zero flag turns the padding off altogether, so %05f
// gives plain inf. Values too large for the fixed form switch to the exponent form and keep their
// precision: 1e9 is still fixed in the test above, while 2e9 is not.
TEST(FormatFixed, SpecialValuesAndLargeNumbers)
{
    const double inf = INFINITY;
    ExpectCases({
        C("nan", "%f", NAN),
        C("inf", "%f", inf),
        C("+inf", "%+f", inf),
        C("-inf", "%f", -inf),
        C("  inf", "%5f", inf),
        C("inf", "%05f", inf),
        C("inf  |", "%-5f|", inf),
        C("nan", "%e", NAN),
        C("2.000000e+09", "%f", 2e9),
        C("-2.000000e+09", "%f", -2e9),
        C("1.50e+10", "%.2f", 1.5e10),
    });
}

// The exponent has at least two digits and grows to three when needed. For %g the precision counts
// significant digits in the fixed form and trailing zeros are kept, so 0.5 gives 0.500000. With
// the default of six, exponents from -4 to 5 stay fixed: 100000 does, 1e7 and 1e-5 do not.
TEST(FormatExponent, ExponentAndGeneralForms)
{
    ExpectCases({
        C("1.234568e+04", "%e", 12345.678),
        C("1.234568E+04", "%E", 12345.678),
        C("1.000000e-05", "%e", 1e-5),
        C("1.000000e+100", "%e", 1e100),
        C("1.000000e-100", "%e", 1e-100),
        C("5.000000e-02", "%e", 0.05),
        C("1.0e+00", "%.1e", 1.0),
        C("-1.50e+03", "%.2e", -1500.0),
        C("0.000000e+00", "%e", 0.0),
        C("  1.500000e+00", "%14e", 1.5),
        C("1.500000e+00  |", "%-14e|", 1.5),
        C("0.500000", "%g", 0.5),
        C("1.000000e+07", "%g", 1e7),
        C("1.00e+07", "%.3g", 1e7),
        C("1.00E+07", "%.3G", 1e7),
        C("0.10000000000000", "%.14g", 0.1),
        C("100000", "%g", 100000.0),
        C("1.000000e-05", "%g", 1e-5),
        C("0.000100000", "%g", 1e-4),
        C("12345.7", "%g", 12345.678),
        C("0.00000", "%g", 0.0),  // zero has exponent 0, not -308
    });
}

// Powers of ten and their neighbours are where the exponent can come out one too high or too low.
// Rounding can also push the mantissa to ten: 9.9999999 becomes 10.000000 and has to be rewritten
// as 1.000000e+01.
TEST(FormatExponent, MantissaIsNormalisedAcrossTheRange)
{
    ExpectCases({
        C("1.000000e+05", "%e", 1e5),
        C("9.980000e-04", "%e", 0.000998),
        C("1.000000e+01", "%e", 9.9999999),
        C("1.000000e+22", "%e", 1e22),
        C("1.797693e+308", "%e", DBL_MAX),
        C("2.225074e-308", "%e", DBL_MIN),
        C("100000", "%g", 1e5),
    });
    // Every printed value reads back as itself to the printed precision, with
    // one digit before the point.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> digits(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-300, 300);
    for (int i = 0; i < 2000; i++)
    {
        // The fixed seed makes the values the same on each run, and exponents within 300 of zero
        // keep them clear of overflow and of denormals.
        double v = digits(rng) * pow(10.0, exponent(rng));
        YxStrA s;
        s.Format("%e", v);
        std::string t = Text(s);
        // The shortest form, such as 1.000000e+00, has 12 characters. This one asserts because the
        // next check indexes into the text.
        ASSERT_GE(t.size(), 12u) << t;
        EXPECT_TRUE(t[0] >= '1' && t[0] <= '9' && t[1] == '.') << t << " for " << v;
        double back = strtod(t.c_str(), nullptr);
        // Six fraction digits leave an error of at most 5e-7 relative to a mantissa of at least 1;
        // the rest of the tolerance covers the arithmetic.
        EXPECT_NEAR(1.0, back / v, 6e-7) << t << " for " << v;
    }
}

// A null text prints as empty but is still padded. A letter that is no conversion prints itself
// and takes no argument, so %q%d with 1 gives q1, and %n writes nothing through a pointer. A
// format that ends inside a conversion drops the unfinished part.
TEST(FormatText, StringsCharactersAndLiterals)
{
    const char* nullText = nullptr;
    ExpectCases({
        C("   ab", "%5s", "ab"),
        C("ab   |", "%-5s|", "ab"),
        C("a", "%.1s", "ab"),
        C("", "%.0s", "ab"),
        C("ab", "%.*s", 2, "abcd"),
        C("   ab", "%05s", "ab"),  // no zero padding for texts
        C("", "%s", nullText),
        C("   ", "%3s", nullText),
        C("A", "%c", 'A'),
        C("  A", "%3c", 'A'),
        C("A  |", "%-3c|", 'A'),
        C("%", "%%"),
        C("n", "%n"),
        C("L", "%L"),
        C("q1", "%q%d", 1),
        C("abc", "abc%"),
        C("abc", "abc%-08.3l"),
        C("", ""),
    });
}

TEST(FormatText, WideArgumentUsesTheAnsiCodePage)
{
    const wchar_t* w = L"ab\u00e9";
    char ansi[16] = {};
    // The expected text comes from the system's own conversion, so the test holds whatever code
    // page the machine uses. The length of -1 takes the terminator along.
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, w, -1, ansi, sizeof(ansi), nullptr, nullptr), 0);
    YxStrA s;
    s.Format("[%S]", w);
    EXPECT_EQ("[" + std::string(ansi) + "]", Text(s));
    // Width, precision and null work as they do for %s: the precision of 1 cuts xyz to x.
    s.Format("%5S|%.1S|%S", L"ab", L"xyz", (const wchar_t*)nullptr);
    EXPECT_EQ("   ab|x|", Text(s));
}

TEST(FormatWide, SameRulesForUtf16)
{
    YxStrW s;
    // In a wide format %s takes wide text, and %S below takes narrow text, the reverse of the
    // narrow formatter.
    s.Format(L"%5d|%#x|%.2f|%s|%c|%-3c|", 42, 255, 2.5, L"\u0416\u0436", (int)L'\u0416', (int)L'z');
    EXPECT_EQ(std::wstring(L"   42|0xff|2.50|\u0416\u0436|\u0416|z  |"), Text(s));
    s.Format(L"%e %g %p %n", 12345.678, 0.5, (void*)0x1234);
    EXPECT_EQ(std::wstring(L"1.234568e+04 0.500000 00001234 n"), Text(s));

    wchar_t want[16] = {};
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, "ab\xE9", -1, want, 16), 0);
    s.Format(L"%S", "ab\xE9");
    EXPECT_EQ(std::wstring(want), Text(s));
}

// --- growing string -------------------------------------------------------------------

TEST(FormatString, GrowsIn512CharacterStepsAndEndsAtTheLength)
{
    YxStrA s;
    UINT count = 0;
    // Calls the sink directly, without the engine, so that the buffer size can be checked after
    // each character. The context shares the counter with this loop.
    YX_FMT_STR_A ctx = {&s, &count, 0};
    for (UINT pos = 0; pos < 600; pos++)
    {
        ++count;
        ASSERT_EQ(S_OK, YxFmtSinkStrA('x', &ctx, pos, YX_FMT_NO_LIMIT));
        // Positions 0 to 511 fit the first step, and position 512 brings the second.
        UINT want = pos < 512 ? 512 : 1024;
        ASSERT_EQ(want, s.GetSize()) << "at position " << pos;
    }

    std::string long600(600, 'y');
    s.Format("%s", long600.c_str());
    EXPECT_EQ(600u, s.GetLength());
    // A finished Format leaves room for the text and its terminator only, not the 1024 characters
    // that the steps would reach.
    EXPECT_EQ(601u, s.GetSize());
    EXPECT_EQ(long600, Text(s));
}

// This belongs to the growing string only: the stream entry tested at the end writes a zero
// character and counts it.
TEST(FormatString, ZeroCharacterIsNeitherStoredNorCounted)
{
    YxStrA s;
    s.Format("a%cb%cc", 0, 0);
    EXPECT_EQ("abc", Text(s));
    YxStrW w;
    w.Format(L"%c%c", 0, L'q');
    EXPECT_EQ(std::wstring(L"q"), Text(w));
}

TEST(FormatString, ReplacesContentAndEmptyOutputFreesTheString)
{
    YxStrA s("previous text that is longer");
    s.Format("%d", 7);
    EXPECT_EQ("7", Text(s));
    s.Format("");
    // Empty output leaves no buffer at all, so callers have to be ready for a null pointer here.
    EXPECT_EQ(nullptr, s.GetBuffer());
}

TEST(FormatString, NullFormatIsRefusedAndLeavesTheString)
{
    YxStrA s("keep");
    // An empty list is enough, as the null format is refused before an argument could be needed.
    va_list none{};
    EXPECT_EQ(E_INVALIDARG, s.FormatV(nullptr, none));
    EXPECT_EQ("keep", Text(s));
    YxStrW w(L"keep");
    EXPECT_EQ(E_INVALIDARG, w.FormatV(nullptr, none));
    EXPECT_EQ(std::wstring(L"keep"), Text(w));
}

// The result is passed by reference: a failure already in it skips the call and stays as it is.
// The call returns the string for chaining, and each link replaces the text, so the second one
// leaves yz and not xyz.
TEST(FormatString, ChainedFormIsSkippedAfterAFailure)
{
    YxStrA s("old");
    HRESULT hr = E_FAIL;
    s.FormatHr(hr, "%d", 1);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ("old", Text(s));
    hr = S_OK;
    s.FormatHr(hr, "%d", 2);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("2", Text(s));

    YxStrW w;
    hr = S_OK;
    w.FormatHr(hr, L"%s", L"x").FormatHr(hr, L"%s%s", L"y", L"z");
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::wstring(L"yz"), Text(w));
}

// --- engine and sinks ---------------------------------------------------------------

struct Recorder
{
    std::string chars;
    std::vector<UINT> positions;
    // The default is a position that no test reaches, so the sink does not fail unless asked to.
    UINT failAt = 0xFFFFFFFFu;
    HRESULT terminatorResult = S_OK;
};

// Stands in for a real sink and logs what the engine sends. The terminator is kept as a dollar
// sign to make it visible, and it gets its own result. The refused character is not logged.
HRESULT RecordSink(char ch, void* ctx, UINT pos, UINT)
{
    Recorder* r = static_cast<Recorder*>(ctx);
    if (pos == r->failAt && ch)
        return E_ABORT;
    r->chars += ch ? ch : '$';
    r->positions.push_back(pos);
    return ch ? S_OK : r->terminatorResult;
}

HRESULT RunEngine(Recorder& r, UINT* count, UINT limit, const char* format, ...)
{
    YX_FMT_CALL_A call;
    call.pCount = count;
    call.pfnSink = RecordSink;
    call.pCtx = &r;
    call.nLimit = limit;
    call.pszFormat = format;
    va_start(call.args, format);
    HRESULT hr = YxFmtEngineA(call);
    va_end(call.args);
    return hr;
}

// The terminator is not counted: ab5 counts 3 and the terminator takes position 3. With a limit of
// 3 the count still reaches 6, the full length, but the terminator moves back to position 2, the
// last one allowed.
TEST(FormatEngine, TerminatorGoesToTheLastPositionWithinTheLimit)
{
    Recorder r;
    UINT count = 0;
    r.terminatorResult = S_FALSE;
    EXPECT_EQ(S_FALSE, RunEngine(r, &count, YX_FMT_NO_LIMIT, "ab%d", 5)) << "the sink's last result";
    EXPECT_EQ("ab5$", r.chars);
    EXPECT_EQ((std::vector<UINT>{0, 1, 2, 3}), r.positions);
    EXPECT_EQ(3u, count);

    Recorder small;
    count = 0;
    EXPECT_EQ(S_OK, RunEngine(small, &count, 3, "abcdef"));
    EXPECT_EQ(6u, count);
    EXPECT_EQ(2u, small.positions.back());
}

TEST(FormatEngine, SinkFailureStopsAtOnce)
{
    Recorder r;
    // Positions 0 and 1 pass, and the third character is refused.
    r.failAt = 2;
    UINT count = 0;
    EXPECT_EQ(E_ABORT, RunEngine(r, &count, YX_FMT_NO_LIMIT, "abcdef"));
    EXPECT_EQ("ab", r.chars) << "no character and no terminator after the failure";
}

// --- runtime-library style entries ------------------------------------------------------

int Buf(UINT64 options, char* buffer, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = YxFmtCrtBufA(options, buffer, count, format, nullptr, args);
    va_end(args);
    return r;
}

int BufSecureW(wchar_t* buffer, size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = YxFmtCrtBufSecureW(buffer, count, format, args);
    va_end(args);
    return r;
}

// The options differ in what happens when the text does not fit. Legacy fills the buffer without a
// terminator and returns -1, or the length if the text fits exactly. Standard cuts, terminates and
// returns the full length, so abcdef in 3 gives "ab" and 6. Secure cuts and terminates too, but
// returns -2. With a count of 0 the buffer is not touched.
TEST(FormatCrtBuffer, TerminationAndResultByOptions)
{
    const UINT64 legacy = YX_FMT_CRT_LEGACY_TERMINATION, standard = YX_FMT_CRT_STANDARD_SNPRINTF, secure = 0;
    struct Row
    {
        UINT64 options;
        size_t count;
        const char* text;
        int result;
        const char* buffer;  // the first count + 1 bytes; '#' was the filler
    } rows[] = {
        {legacy, 8, "abc", 3, "abc\0#####"},   {legacy, 3, "abc", 3, "abc#"},  // exactly full: no terminator
        {legacy, 2, "abc", -1, "ab#"},         {legacy, 0, "abc", -1, "#"},         {legacy, 0, "", 0, "#"},
        {standard, 8, "abc", 3, "abc\0#####"}, {standard, 3, "abcdef", 6, "ab\0#"}, {standard, 3, "abc", 3, "ab\0#"},
        {standard, 0, "abc", 3, "#"},          {secure, 8, "abc", 3, "abc\0#####"}, {secure, 3, "abc", -2, "ab\0#"},
        {secure, 3, "abcdef", -2, "ab\0#"},    {secure, 0, "abc", -1, "#"},
    };
    for (const Row& row : rows)
    {
        char buffer[16];
        memset(buffer, '#', sizeof(buffer));
        int r = Buf(row.options, buffer, row.count, "%s", row.text);
        EXPECT_EQ(row.result, r) << "options " << row.options << " count " << row.count << " text " << row.text;
        // One byte more than the count is compared, so a write just past the end would replace the
        // filler and fail the row. Explicit lengths are needed because the expected bytes contain
        // zeros.
        EXPECT_EQ(std::string(row.buffer, row.count + 1), std::string(buffer, row.count + 1))
            << "options " << row.options << " count " << row.count << " text " << row.text;
    }
}

// A null buffer is accepted only with a count of 0, and the call then returns the length that the
// text would need.
TEST(FormatCrtBuffer, NullBufferMeasuresAndBadArgumentsSetErrno)
{
    EXPECT_EQ(6, Buf(0, nullptr, 0, "%d-%s", 123, "ab"));
    EXPECT_EQ(6, Buf(YX_FMT_CRT_LEGACY_TERMINATION, nullptr, 0, "abcdef"));

    char buffer[4];
    // Cleared first so that the value checked below comes from this call.
    errno = 0;
    EXPECT_EQ(-1, Buf(YX_FMT_CRT_STANDARD_SNPRINTF, nullptr, 5, "x"));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(-1, Buf(YX_FMT_CRT_STANDARD_SNPRINTF, buffer, sizeof(buffer), nullptr));
    EXPECT_EQ(EINVAL, errno);
}

// Three characters need four places, so the call fails and leaves an empty text, not the cut one
// that the plain entry gives with secure options. The text 42 and its terminator fill the three
// places exactly.
TEST(FormatCrtBuffer, WideSecureWrapperReportsRangeAndEmptiesTheBuffer)
{
    wchar_t buffer[4] = {L'#', L'#', L'#', L'#'};
    errno = 0;
    EXPECT_EQ(-1, BufSecureW(buffer, 3, L"%s", L"abc"));
    EXPECT_EQ(ERANGE, errno);
    EXPECT_EQ(L'\0', buffer[0]);

    EXPECT_EQ(2, BufSecureW(buffer, 3, L"%d", 42));
    EXPECT_EQ(std::wstring(L"42"), std::wstring(buffer));
}

int Stream(FILE* f, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = YxFmtCrtStreamA(f, format, nullptr, args);
    va_end(args);
    return r;
}

TEST(FormatCrtStream, WritesEveryCharacterAndRefusesNullArguments)
{
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, dir));
    ASSERT_NE(0u, GetTempFileNameW(dir, L"yxf", 0, path));
    // Binary mode keeps the bytes as written, and the update mode lets the same handle read them
    // back after the rewind.
    FILE* f = _wfopen(path, L"w+b");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(8, Stream(f, "%s=%5.2f", "pi", 3.14159));
    EXPECT_EQ(3, Stream(f, "<%c>", 0));
    rewind(f);
    char back[32] = {};
    size_t n = fread(back, 1, sizeof(back) - 1, f);
    fclose(f);
    DeleteFileW(path);
    // The length of 11 is the sum of both results, 8 and 3, with the zero character included.
    EXPECT_EQ(std::string("pi= 3.14<\0>", 11), std::string(back, n));

    errno = 0;
    EXPECT_EQ(-1, Stream(nullptr, "x"));
    EXPECT_EQ(EINVAL, errno);
}

}  // namespace
