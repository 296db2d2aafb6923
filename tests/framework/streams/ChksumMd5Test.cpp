// The MD5 checksum object: RFC 1321's vectors whole and in pieces, the folded
// form, reading the value in the middle of a message, and the size query.
#include "YxGenI/Chksum.h"
#include "YxGenI/SmartPtr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds known messages to checksum objects through Write and compares the bytes that GetValue
// hands out, as lowercase hex, with fixed digests. An object carries one running message: Write
// appends to it, GetValue leaves it going and Reset empties it, so each split of a vector gets a
// fresh object. The last tests cover size queries, the sequential stream interface, refused calls
// and creation through the class factory.
std::string Hex(const uint8_t* bytes, uint32_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < n; ++i)
    {
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 15];
    }
    return s;
}

// GetValue fills the buffer only when the size matches the digest's own. A folded sum would answer
// 8 to the first call and write nothing, and the second call would then fetch its 8 bytes.
std::string Digest(IYxChksum* sum)
{
    uint8_t out[16] = {};
    uint32_t n = sum->GetValue(out, YxChksumSize(YX_CHKSUM_MD5));
    if (n != 16)
        n = sum->GetValue(out, n);
    return Hex(out, n);
}

YxP<IYxChksum> New(uint32_t id)
{
    YxP<IYxChksum> sum;
    EXPECT_EQ(S_OK, YxChksumCreate(id, sum.GetAddressOf()));
    return sum;
}

// The length is taken with strlen, so a text cannot hold a zero byte; md5 must be lowercase to
// match Hex.
struct Vector
{
    const char* text;
    const char* md5;
};
// RFC 1321, appendix A.5.
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(ChksumMd5, Rfc1321Vectors_WholeAndSplitAtEveryPosition)
{
    for (const Vector& v : kVectors)
    {
        uint32_t n = static_cast<uint32_t>(strlen(v.text));
        YxP<IYxChksum> whole = New(YX_CHKSUM_MD5);
        ULONG done = 0;
        EXPECT_EQ(S_OK, whole->Write(v.text, n, &done));
        EXPECT_EQ(n, done);
        EXPECT_EQ(v.md5, Digest(whole)) << v.text;
        // Every split point, so that the 64-byte block boundary is crossed in
        // each way a short write can cross it.
        for (uint32_t cut = 0; cut <= n; ++cut)
        {
            YxP<IYxChksum> parts = New(YX_CHKSUM_MD5);
            // Cuts 0 and n make one write empty, which must not disturb the sum. Cutting the
            // 80-character vector at 60 leaves the second write 4 bytes to fill the first block
            // and 16 for the next.
            parts->Write(v.text, cut, nullptr);
            parts->Write(v.text + cut, n - cut, nullptr);
            EXPECT_EQ(v.md5, Digest(parts)) << v.text << " cut at " << cut;
        }
    }
}

TEST(ChksumMd5, LongMessage_ByteByByteEqualsWhole)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += static_cast<char>('a' + i % 26);
    YxP<IYxChksum> whole = New(YX_CHKSUM_MD5);
    whole->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    YxP<IYxChksum> bytes = New(YX_CHKSUM_MD5);
    // 1000 single bytes fill the 64-byte block 15 times and leave 40 over.
    for (char c : text)
        bytes->Write(&c, 1, nullptr);
    EXPECT_EQ(Digest(whole), Digest(bytes));
}

TEST(ChksumMd5, Folded_AbcAndEmpty)
{
    YxP<IYxChksum> empty = New(YX_CHKSUM_MD5_FOLDED);
    uint8_t out[8];
    EXPECT_EQ(8u, empty->GetValue(out, 8));
    // The folded value is the XOR of the digest's two halves: d4 from the first and e9 from the
    // second give 3d.
    EXPECT_EQ("3d9d854163f8f07a", Hex(out, 8));

    YxP<IYxChksum> abc = New(YX_CHKSUM_MD5_FOLDED);
    abc->Write("abc", 3, nullptr);
    EXPECT_EQ(8u, abc->GetValue(out, 8));
    EXPECT_EQ("46976fe5143330c2", Hex(out, 8));
}

TEST(ChksumMd5, GetValue_OtherSizeOnlyTellsTheSize)
{
    struct Case
    {
        uint32_t id;
        uint32_t size;
    } cases[] = {{YX_CHKSUM_MD5, 0}, {YX_CHKSUM_MD5, 8}, {YX_CHKSUM_MD5, 17}, {YX_CHKSUM_MD5_FOLDED, 16}};
    for (const Case& c : cases)
    {
        YxP<IYxChksum> sum = New(c.id);
        uint8_t out[32];
        // The filler shows that a mismatched size writes nothing, even when the buffer would be
        // large enough, as with 17.
        memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(YxChksumSize(c.id), sum->GetValue(out, c.size));
        for (uint8_t b : out)
            EXPECT_EQ(0xEE, b) << c.size;
    }
}

TEST(ChksumMd5, ValueMidMessage_LeavesTheComputationGoing)
{
    YxP<IYxChksum> sum = New(YX_CHKSUM_MD5);
    sum->Write("a", 1, nullptr);
    // Finishing the digest must not alter the running state, or the "bc" below would not complete
    // "abc".
    EXPECT_EQ("0cc175b9c0f1b6a831c399e269772661", Digest(sum));
    sum->Write("bc", 2, nullptr);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Digest(sum));
    EXPECT_EQ(S_OK, sum->Reset());
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Digest(sum));
}

TEST(ChksumMd5, StreamFaceAndRefusals)
{
    YxP<IYxChksum> sum = New(YX_CHKSUM_MD5);
    ISequentialStream* stm = nullptr;
    ASSERT_EQ(S_OK, sum->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&stm)));
    // Equal addresses mean the stream interface is the checksum interface's own base, not a
    // separate object.
    EXPECT_EQ(static_cast<void*>(sum.Get()), static_cast<void*>(stm));
    char buf[4];
    ULONG done = 7;
    EXPECT_EQ(E_NOTIMPL, stm->Read(buf, 4, &done));
    EXPECT_EQ(E_INVALIDARG, stm->Write(nullptr, 4, &done));
    stm->Release();

    IYxChksum* other = nullptr;
    EXPECT_EQ(E_NOTIMPL, YxChksumCreate(0x0050F001, &other));
    EXPECT_EQ(nullptr, other);
}

TEST(ChksumMd5, ClassFactory_CreatesTheFullDigest)
{
    YxP<IClassFactory> factory;
    HRESULT hr = S_OK;
    factory.CreateFrom(&YxChksumMd5::GetClassObject, &CLSID_YxChksumMd5, &hr);
    ASSERT_EQ(S_OK, hr);
    IYxChksum* sum = nullptr;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, __uuidof(IYxChksum), reinterpret_cast<void**>(&sum)));
    // A null buffer is fine here because size 0 only asks for the size.
    EXPECT_EQ(16u, sum->GetValue(nullptr, 0));
    sum->Release();
}

}  // namespace
