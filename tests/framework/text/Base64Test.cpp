// Base64 encoding with line breaking and padding, and decoding of noisy and
// bad input.
#include "YxGenI/StrOps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& bytes, UINT flags = 0, HRESULT expect = S_OK)
{
    // Starts as a failure, so a call that never sets the result cannot pass for a success.
    HRESULT hr = E_FAIL;
    YxStrA s = YxBase64Encode(bytes.data(), (UINT)bytes.size(), flags, &hr);
    EXPECT_EQ(expect, hr);
    return std::string(YxStrOrEmptyA(s.GetStr()), s.GetLength());
}

std::string Decode(const char* text, UINT length = YX_SZ, HRESULT expect = S_OK)
{
    HRESULT hr = E_FAIL;
    YxBsob b = YxBase64Decode(text, length, &hr);
    EXPECT_EQ(expect, hr);
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

TEST(Base64Encode, PaddingTable)
{
    // FF FE FD splits into the six-bit values 63, 63, 59 and 61, which are '/', '/', '7' and '9';
    // bytes taken as signed would go wrong here.
    const struct
    {
        const char* bytes;
        UINT flags;
        const char* text;
    } cases[] = {
        {"abc", 0, "YWJj"}, {"ab", 0, "YWI="},         {"ab", YX_B64_NOPAD, "YWI"},
        {"a", 0, "YQ=="},   {"a", YX_B64_NOPAD, "YQ"}, {"\xFF\xFE\xFD", 0, "//79"},
        {"", 0, ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.text, Encode(c.bytes, c.flags)) << c.bytes;
}

TEST(Base64Encode, BreaksLinesAfter76CharactersNeverAtTheEnd)
{
    // 57 bytes are 19 groups of three and give exactly one line of 76 characters. One byte more
    // gives 80 characters and a break of two, 82 in all.
    std::string s57(57, 'x'), s58(58, 'x'), s114(114, 'x');
    std::string e57 = Encode(s57);
    EXPECT_EQ(76u, e57.size());
    EXPECT_EQ(std::string::npos, e57.find('\r'));

    std::string e58 = Encode(s58);
    ASSERT_EQ(82u, e58.size());
    EXPECT_EQ("\r\n", e58.substr(76, 2));
    EXPECT_EQ(std::string::npos, e58.find('\r', 78));

    std::string e114 = Encode(s114);
    EXPECT_EQ(154u, e114.size()) << "two full lines, one break between them";
    EXPECT_NE('\n', e114.back());

    std::string flat = Encode(s58, YX_B64_NOLINES);
    EXPECT_EQ(80u, flat.size());
    EXPECT_EQ(std::string::npos, flat.find('\r'));
}

TEST(Base64Encode, RefusesOversizedAndNullInput)
{
    BYTE one = 0;
    HRESULT hr = S_OK;
    // Only one byte stands behind the pointer, so the size has to be refused before any input is
    // read.
    YxStrA big = YxBase64Encode(&one, 0x40000000u, 0, &hr);
    EXPECT_EQ(YX_E_SIZE_LIMIT, hr);
    EXPECT_EQ(nullptr, big.GetBuffer());
    YxStrA big2 = YxBase64Encode(&one, 0x20000000u, 0, &hr);
    EXPECT_EQ(YX_E_SIZE_LIMIT, hr);
    YxStrA none = YxBase64Encode(nullptr, 3, 0, &hr);
    EXPECT_EQ(E_INVALIDARG, hr);
}

TEST(Base64Decode, SkipsNoiseAndHandlesPartialGroups)
{
    EXPECT_EQ("abc", Decode("YW Jj\r\n"));
    EXPECT_EQ("ab", Decode("YWI="));
    // Missing padding is no error: three characters carry 18 bits and give two bytes, two carry 12
    // bits and give one.
    EXPECT_EQ("ab", Decode("YWI"));
    EXPECT_EQ("a", Decode("YQ"));
    EXPECT_EQ("", Decode("Y")) << "one character carries no byte";
    EXPECT_EQ("ab", Decode("YWI=YWJj", 4)) << "stops at the given length";
    // The length 9 covers both groups and the zero between them, so it is the zero that ends the
    // decoding.
    EXPECT_EQ("abc", Decode("YWJj\0YWJj", 9)) << "stops at a terminator";
    EXPECT_EQ("", Decode("!!!*")) << "nothing of the alphabet";
}

TEST(Base64Decode, EmptyOrNullTextIsInvalid)
{
    // Text without any characters is an error, whereas text made only of noise decodes to nothing
    // with S_OK.
    EXPECT_EQ("", Decode("", YX_SZ, E_INVALIDARG));
    EXPECT_EQ("", Decode(nullptr, YX_SZ, E_INVALIDARG));
    EXPECT_EQ("", Decode("YWJj", 0, E_INVALIDARG));
}

TEST(Base64, RoundTripOfAllByteValuesWithLineBreaks)
{
    // 256 bytes are 85 groups and one byte over, so the encoding without flags has both line
    // breaks and padding.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += (char)i;
    for (UINT flags : {0u, YX_B64_NOPAD, YX_B64_NOLINES})
    {
        std::string text = Encode(all, flags);
        // Encoded text contains no zero byte, so it can be passed without its length.
        EXPECT_EQ(all, Decode(text.c_str())) << flags;
    }
}

}  // namespace
