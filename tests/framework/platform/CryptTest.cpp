// The crypt object against the platform's own cryptography. Wine's memory
// protection changes no byte, so the block format, damaged blocks and the
// protection's failures are shown through the seam over the in-place
// protection (a transform that records each block and XORs it); against the
// platform only sizes and round trips are checked.
#include "YxGenI/Crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The two failures of the platform that the tests name exactly: data that does not decrypt (Win32
// error 13 as an HRESULT) and a key container that does not exist. Both are cast because the
// literals are above the largest signed 32-bit value.
const HRESULT kInvalidData = static_cast<HRESULT>(0x8007000D);
const HRESULT kBadKeyset = static_cast<HRESULT>(0x80090016);
const char kProvider[] = MS_ENHANCED_PROV_A;

typedef std::vector<uint8_t> Bytes;

// Byte i is seed + 7 * i modulo 256. As 7 is odd, no value repeats within 256 bytes, so a shifted
// or swapped byte shows up in a comparison. Pattern(13) runs from 1, 8, 15 up to 85.
Bytes Pattern(uint32_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Copies the blob's current bytes out, so a later write to the same blob does not change what a
// test has already taken.
Bytes BlobBytes(const CYxCryptDataBlob& blob) { return Bytes(blob.GetData(), blob.GetData() + blob.GetSize()); }

// High half of each byte first, so 0x9A gives "9a", the order in which published keystreams are
// written.
std::string Hex(const uint8_t* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Key containers are persistent and found by name, so the process id keeps two runs at the same
// time from deleting each other's containers. Within a run each test passes its own `what`.
std::string ContainerName(const char* what)
{
    return std::string("YxCryptTest-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// The in-place protection as a recording XOR, with the platform's rule that
// only whole 16-byte blocks are protected.
struct XorSeam
{
    // Copies of the blocks as they were handed to the protection, before the XOR, one entry for
    // each successful Protect.
    static std::vector<Bytes> protectedBlocks;
    // Counts refused calls too, so an unchanged value proves that the code under test never
    // reached the protection.
    static int calls;
    // Makes Protect fail without changing a byte. Unprotect does not look at it.
    static bool refuseProtect;

    // One function serves both directions, because XOR with the same byte undoes itself. A size
    // that is not a multiple of 16 is refused with the bytes unchanged, and the error code set
    // here is what the caller's E_INVALIDARG is made from.
    static BOOL WINAPI Transform(LPVOID data, DWORD size, bool record)
    {
        ++calls;
        if (size % 16)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        BYTE* p = static_cast<BYTE*>(data);
        // Must come before the XOR loop, or the record would hold the protected bytes and the
        // block format could not be read from it.
        if (record)
            protectedBlocks.emplace_back(p, p + size);
        for (DWORD i = 0; i < size; ++i)
            p[i] ^= 0x5A;
        return TRUE;
    }
    static BOOL WINAPI Protect(LPVOID data, DWORD size, DWORD)
    {
        if (refuseProtect)
        {
            // Counted here because this path returns before Transform, which does the counting
            // otherwise.
            ++calls;
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return Transform(data, size, true);
    }
    static BOOL WINAPI Unprotect(LPVOID data, DWORD size, DWORD) { return Transform(data, size, false); }
};
std::vector<Bytes> XorSeam::protectedBlocks;
int XorSeam::calls = 0;
bool XorSeam::refuseProtect = false;

class CryptTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests use m_crypt without
    // checking it.
    void SetUp() override { ASSERT_EQ(S_OK, YxCryptCreate(m_crypt.GetAddressOf())); }
    // The seam is set through a free function and not on the object, so it has to be taken out
    // here, also after a failed assertion, or the next test would run against the XOR.
    void TearDown() override { YxCryptSetSeam(nullptr); }

    // For tests that need to see or steer the protection. Without this call ProtectMemory goes to
    // the platform.
    void UseXorSeam()
    {
        // The seam's state is static and outlives a test, so what an earlier test recorded or
        // refused is cleared before the seam goes in.
        XorSeam::protectedBlocks.clear();
        XorSeam::calls = 0;
        XorSeam::refuseProtect = false;
        // Static, so the pointer handed over stays valid after this function has returned.
        static const YX_CRYPT_SEAM seam = {&XorSeam::Protect, &XorSeam::Unprotect, 0};
        YxCryptSetSeam(&seam);
    }

    // Runs ProtectMemory in either direction with `out` as the target. The adapter lives only for
    // this call and writes through to `out`, so the tests can look at the blob's bytes and its
    // wipe flag afterwards, on failure as well.
    HRESULT Protect(uint32_t mode, const Bytes& in, CYxCryptDataBlob& out)
    {
        CYxMemCryptDataBlobImpl mem(out);
        return m_crypt->ProtectMemory(mode, in.data(), static_cast<uint32_t>(in.size()), &mem, 0);
    }

    YxP<IYxCrypt> m_crypt;
};

}  // namespace

TEST_F(CryptTest, Object_AnswersItsInterfacesAndNamesItsClass)
{
    EXPECT_EQ(S_OK, YxCheckClassId(m_crypt, &CLSID_YxCrypt));
    YxP<IYxUnk> unk;
    EXPECT_EQ(S_OK, unk.Query(m_crypt));
    YxP<IYxClassInfo> info;
    ASSERT_EQ(S_OK, info.Query(m_crypt));
    // The record carries its own size in the first field. It is filled a second time below for the
    // session, so the class name checked there replaces the one from here.
    YX_CLASS_INFO rec = {sizeof(rec), 0, nullptr, nullptr};
    ASSERT_EQ(S_OK, info->GetClassInfo(&rec));
    EXPECT_STREQ(L"YxCrypt", rec.className);
    EXPECT_EQ(0x10000u, rec.version);
    EXPECT_STREQ(L"", rec.description);

    YxP<IYxCryptSession> session;
    const std::string name = ContainerName("class");
    ASSERT_EQ(S_OK, m_crypt->CreateSession(session.GetAddressOf(), name.c_str(), kProvider));
    YxP<IYxClassInfo> sessionInfo;
    ASSERT_EQ(S_OK, sessionInfo.Query(session));
    ASSERT_EQ(S_OK, sessionInfo->GetClassInfo(&rec));
    EXPECT_STREQ(L"YxCryptAssymetricSession", rec.className);
    // The comparison returns 0 for different ids: the session has to report a class id of its own
    // and not the null one.
    EXPECT_EQ(0, YxIsEqualGuid(GUID_NULL, *sessionInfo->GetClsid()));
}

TEST_F(CryptTest, ProtectMemory_RoundTripsEverySizeInItsBlockSize)
{
    struct Case
    {
        uint32_t size;
        uint32_t block;
    };
    // The block is the plain size plus 4 bytes for the length word, rounded up to a multiple of
    // 16. So 12 + 4 = 16 just fits, 13 + 4 = 17 needs 32, 28 + 4 = 32 fits again, and 100000 + 4
    // goes up to 100016.
    const Case cases[] = {{12, 16}, {13, 32}, {28, 32}, {1, 16}, {100000, 100016}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const Bytes plain = Pattern(c.size);
        CYxCryptDataBlob sealed;
        ASSERT_EQ(S_OK, Protect(YX_CRYPT_PROTECT, plain, sealed));
        EXPECT_EQ(c.block, sealed.GetSize());
        // The wipe flag follows the content: sealed bytes may be freed as they are, while the
        // opened ones below are plain and must be wiped.
        EXPECT_EQ(0, sealed.GetWipe());

        CYxCryptDataBlob opened;
        ASSERT_EQ(S_OK, Protect(YX_CRYPT_UNPROTECT, BlobBytes(sealed), opened));
        EXPECT_EQ(plain, BlobBytes(opened));
        EXPECT_EQ(1, opened.GetWipe());
    }
}

TEST_F(CryptTest, ProtectMemory_OfNothingLeavesTheOutputUntouched)
{
    CYxCryptDataBlob out;
    const uint8_t old[3] = {1, 2, 3};
    // Old content makes an untouched output different from one that was written empty.
    ASSERT_EQ(S_OK, out.Write(YX_STR_PIECE_RAW{old, 3}, 0));
    CYxMemCryptDataBlobImpl mem(out);
    EXPECT_EQ(S_OK, m_crypt->ProtectMemory(YX_CRYPT_PROTECT, nullptr, 0, &mem, 0));
    // Here the pointer is valid and only the size is 0, so it is the size that decides, in both
    // directions.
    EXPECT_EQ(S_OK, m_crypt->ProtectMemory(YX_CRYPT_UNPROTECT, old, 0, &mem, 0));
    EXPECT_EQ((Bytes{1, 2, 3}), BlobBytes(out));
    EXPECT_EQ(0, out.GetWipe());
    // With bytes to protect, a missing output is an error. In place, nothing to do gives S_FALSE
    // instead of the S_OK above.
    EXPECT_EQ(E_INVALIDARG, m_crypt->ProtectMemory(YX_CRYPT_PROTECT, old, 3, nullptr, 0));
    EXPECT_EQ(S_FALSE, m_crypt->ProtectMemoryInPlace(YX_CRYPT_PROTECT, nullptr, 0, 0));
}

TEST_F(CryptTest, ProtectMemory_WritesBytesZerosAndTheLengthWordThenProtectsTheWholeBlock)
{
    UseXorSeam();
    const Bytes plain = Pattern(13);
    CYxCryptDataBlob sealed;
    ASSERT_EQ(S_OK, Protect(YX_CRYPT_PROTECT, plain, sealed));

    Bytes expected = plain;
    // 13 bytes need a 32-byte block, so zeros fill up to 28 = 32 - 4 and the length word takes the
    // last four bytes, low byte first.
    expected.resize(28, 0);
    const uint8_t length[4] = {13, 0, 0, 0};
    expected.insert(expected.end(), length, length + 4);
    // A single record means the block went to the protection in one call and not in pieces of 16
    // bytes.
    ASSERT_EQ(1u, XorSeam::protectedBlocks.size());
    EXPECT_EQ(expected, XorSeam::protectedBlocks[0]);
    Bytes xored = expected;
    for (uint8_t& b : xored)
        b ^= 0x5A;
    EXPECT_EQ(xored, BlobBytes(sealed));

    CYxCryptDataBlob opened;
    ASSERT_EQ(S_OK, Protect(YX_CRYPT_UNPROTECT, BlobBytes(sealed), opened));
    EXPECT_EQ(plain, BlobBytes(opened));
}

TEST_F(CryptTest, UnprotectMemory_RefusesBlocksWhoseLengthDoesNotFit)
{
    UseXorSeam();
    struct Case
    {
        const char* name;
        uint32_t blockSize;
        uint32_t storedLength;
        HRESULT expected;
        uint32_t plainSize;  // on success
    };
    // The room for plain bytes is the block size minus 4, so a 16-byte block holds at most 12. The
    // length of all ones covers wrapping: 0xFFFFFFFF + 4 is 3 in 32 bits, so a check that adds the
    // word's size to the stored length would let it through.
    const Case cases[] = {
        {"length fills the block", 16, 12, S_OK, 12},
        {"length one past the room", 16, 13, YX_E_FILE_CORRUPT, 0},
        {"length far beyond", 32, 0x7FFFFFFF, YX_E_FILE_CORRUPT, 0},
        {"length of all ones", 16, 0xFFFFFFFF, YX_E_FILE_CORRUPT, 0},
        {"length zero", 16, 0, S_OK, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes block(c.blockSize, 0x11);
        // Writes the length low byte first into the last four bytes, the place where ProtectMemory
        // puts it.
        for (int i = 0; i < 4; ++i)
            block[c.blockSize - 4 + i] = static_cast<uint8_t>(c.storedLength >> (8 * i));
        for (uint8_t& b : block)
            b ^= 0x5A;  // as the seam's protection leaves it
        CYxCryptDataBlob out;
        EXPECT_EQ(c.expected, Protect(YX_CRYPT_UNPROTECT, block, out));
        // A damaged block is handed back unprotected and flagged for the caller to free.
        EXPECT_EQ(1, out.GetWipe());
        // On success the output shrinks to the stored length, 0 included. On a bad length it keeps
        // the size of the whole block.
        EXPECT_EQ(FAILED(c.expected) ? c.blockSize : c.plainSize, out.GetSize());
    }

    CYxCryptDataBlob out;
    const int before = XorSeam::calls;
    // Three bytes cannot hold the four-byte length word, so the size alone refuses them.
    EXPECT_EQ(YX_E_FILE_CORRUPT, Protect(YX_CRYPT_UNPROTECT, Bytes(3, 0), out));
    EXPECT_EQ(before, XorSeam::calls) << "a block shorter than its length word is never unprotected";
    // A block that is not whole protection blocks: the protection's own refusal.
    EXPECT_EQ(E_INVALIDARG, Protect(YX_CRYPT_UNPROTECT, Bytes(20, 0), out));
}

TEST_F(CryptTest, ProtectMemory_FailureKeepsTheOutputFlaggedAndTooLargeFailsFirst)
{
    UseXorSeam();
    XorSeam::refuseProtect = true;
    CYxCryptDataBlob out;
    // The seam refuses after the plain bytes have been laid out in the output, so the flag has to
    // be set by then and not only once the protection has succeeded.
    EXPECT_EQ(E_ACCESSDENIED, Protect(YX_CRYPT_PROTECT, Pattern(5), out));
    EXPECT_EQ(1, out.GetWipe()) << "the output still holds the plain bytes";

    // A block that would pass 32 bits: refused before the output or the
    // protection is touched.
    CYxCryptDataBlob untouched;
    CYxMemCryptDataBlobImpl mem(untouched);
    const int before = XorSeam::calls;
    const uint8_t byte = 0;
    // 0xFFFFFFED + 4 = 0xFFFFFFF1, which rounds up to 2^32 and would become 0 in 32 bits. One byte
    // less gives 0xFFFFFFF0, still a valid block size. Only one byte stands behind the pointer, so
    // the refusal has to come before any input is read.
    EXPECT_EQ(YX_E_SIZE_LIMIT, m_crypt->ProtectMemory(YX_CRYPT_PROTECT, &byte, 0xFFFFFFEDu, &mem, 0));
    EXPECT_EQ(0u, untouched.GetSize());
    EXPECT_EQ(0, untouched.GetWipe());
    EXPECT_EQ(before, XorSeam::calls);
}

TEST_F(CryptTest, UnprotectMemory_MutatedBlocksFailCleanlyOrStayInside)
{
    UseXorSeam();
    std::vector<Bytes> fixtures;
    // The sizes lie on both sides of the block limits: 12 and 28 fill their blocks exactly, 13 and
    // 29 start a new one.
    for (uint32_t n : {1u, 5u, 12u, 13u, 28u, 29u, 100u})
    {
        CYxCryptDataBlob sealed;
        ASSERT_EQ(S_OK, Protect(YX_CRYPT_PROTECT, Pattern(n, static_cast<uint8_t>(n)), sealed));
        fixtures.push_back(BlobBytes(sealed));
    }
    // The fixed seed gives the same blocks on each run, so a failure can be repeated.
    std::mt19937 rng(20240615u);
    int corrupt = 0;
    int opened = 0;
    for (int round = 0; round < 200000; ++round)
    {
        // A copy, so the fixtures stay valid for later rounds. One to four edits are then applied
        // on top of each other.
        Bytes block = fixtures[rng() % fixtures.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
        {
            switch (rng() % 4)
            {
            case 0:
                // The XOR value lies between 1 and 255, so this edit does change the byte. The
                // guard is needed because an earlier edit may have cut the block to nothing, and a
                // modulo by 0 is undefined.
                if (!block.empty())
                    block[rng() % block.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                break;
            // The new size runs from 0 up to the present one, so the block may become empty or
            // stay as it was.
            case 1: block.resize(rng() % (block.size() + 1)); break;
            case 2: block.resize(block.size() + 1 + rng() % 32, static_cast<uint8_t>(rng())); break;
            default:
                // Replaces the last four bytes, where the length word is. After the seam's XOR a
                // random value is nearly always a length beyond the block.
                if (block.size() >= 4)
                {
                    const uint32_t v = rng();
                    memcpy(&block[block.size() - 4], &v, 4);
                }
                break;
            }
        }
        CYxCryptDataBlob out;
        const HRESULT hr = Protect(YX_CRYPT_UNPROTECT, block, out);
        // Empty input counts as nothing to do: S_OK with the output untouched, so the checks on
        // size and flag below do not apply.
        if (block.empty())
        {
            ASSERT_EQ(S_OK, hr);
            continue;
        }
        // E_INVALIDARG comes from sizes that are not a multiple of 16, YX_E_FILE_CORRUPT from a
        // length that does not fit or a block under four bytes. Any other result means a failure
        // took a path it should not.
        ASSERT_TRUE(hr == S_OK || hr == YX_E_FILE_CORRUPT || hr == E_INVALIDARG) << std::hex << hr;
        if (hr == S_OK)
        {
            ++opened;
            // The plain bytes and the length word have to fit in the block together. This is the
            // bound that keeps a forged length from reaching past it.
            ASSERT_LE(out.GetSize() + 4, block.size());
        }
        else if (hr == YX_E_FILE_CORRUPT)
            ++corrupt;
        // From four bytes on the output has received the block, so the flag must be set for each
        // result, a refusal by the protection included.
        if (block.size() >= 4)
            ASSERT_EQ(1, out.GetWipe()) << "whatever came out may be plain bytes";
        else
            ASSERT_EQ(0u, out.GetSize()) << "too short to hold a length word: nothing is written";
    }
    // Both outcomes must have occurred, or the loop would have tested only one side of the length
    // check.
    EXPECT_GT(corrupt, 0);
    EXPECT_GT(opened, 0);
}

TEST_F(CryptTest, ProtectData_RoundTripsWithEntropyAndRefusesWrongEntropyOrAChangedByte)
{
    const Bytes secret = Pattern(40);
    uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    YX_MEM entropy = {salt, sizeof(salt)};
    CYxCryptDataBlob sealed;
    // The entropy is mixed into the key and not stored, so the same eight bytes have to be given
    // again to open the blob. CRYPTPROTECT_UI_FORBIDDEN makes the call fail instead of waiting for
    // a user when it would need a prompt.
    ASSERT_EQ(S_OK, m_crypt->ProtectData(YX_CRYPT_PROTECT, secret.data(), 40, &sealed, &entropy,
                                         CRYPTPROTECT_UI_FORBIDDEN, nullptr));
    // The platform adds its own header and integrity data, so only a lower bound is checked and
    // not an exact size.
    EXPECT_GT(sealed.GetSize(), 40u);
    EXPECT_EQ(0, sealed.GetWipe());

    CYxCryptDataBlob opened;
    ASSERT_EQ(S_OK, m_crypt->ProtectData(YX_CRYPT_UNPROTECT, sealed.GetData(), sealed.GetSize(), &opened, &entropy,
                                         CRYPTPROTECT_UI_FORBIDDEN, nullptr));
    EXPECT_EQ(secret, BlobBytes(opened));
    EXPECT_EQ(1, opened.GetWipe());

    struct Case
    {
        const char* name;
        bool otherEntropy;
        bool noEntropy;
        bool changeByte;
    };
    const Case cases[] = {
        {"other entropy", true, false, false},
        {"no entropy", false, true, false},
        {"changed byte", false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so the changed byte of one case does not reach another.
        Bytes blob = BlobBytes(sealed);
        if (c.changeByte)
            blob[blob.size() / 2] ^= 0x01;
        // Differs from the right entropy in the last byte only.
        uint8_t otherSalt[8] = {1, 2, 3, 4, 5, 6, 7, 9};
        YX_MEM other = {otherSalt, sizeof(otherSalt)};
        CYxCryptDataBlob out;
        const uint8_t old[2] = {7, 7};
        // The output is filled first, so that a write before the failure is noticed.
        ASSERT_EQ(S_OK, out.Write(YX_STR_PIECE_RAW{old, 2}, 0));
        EXPECT_EQ(kInvalidData,
                  m_crypt->ProtectData(YX_CRYPT_UNPROTECT, blob.data(), static_cast<uint32_t>(blob.size()), &out,
                                       c.noEntropy ? nullptr : (c.otherEntropy ? &other : &entropy),
                                       CRYPTPROTECT_UI_FORBIDDEN, nullptr));
        EXPECT_EQ((Bytes{7, 7}), BlobBytes(out)) << "a failure leaves the output's old bytes";
    }
    EXPECT_EQ(E_INVALIDARG, m_crypt->ProtectData(YX_CRYPT_PROTECT, secret.data(), 40, nullptr, nullptr, 0, nullptr));
}

TEST_F(CryptTest, Base64_WithAndWithoutLineBreaksAndBack)
{
    YxStrW text;
    const char foobar[] = "foobar";
    // 6 bytes give 8 characters without padding. The plain format ends with a line break even when
    // the text has only one line.
    ASSERT_EQ(S_OK, m_crypt->BinaryToString(CRYPT_STRING_BASE64, &text, foobar, 6));
    EXPECT_STREQ(L"Zm9vYmFy\r\n", text.GetBuffer());
    ASSERT_EQ(S_OK, m_crypt->BinaryToString(CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, &text, foobar, 6));
    EXPECT_STREQ(L"Zm9vYmFy", text.GetBuffer());

    // The counts of the system call itself include the terminator either way.
    uint32_t count = 0;
    // Without a buffer the call only reports the size needed: 8 characters, 2 for the line break
    // and 1 for the terminator make 11.
    ASSERT_EQ(S_OK, m_crypt->BinaryToStringRaw(CRYPT_STRING_BASE64, nullptr, &count, foobar, 6));
    EXPECT_EQ(11u, count);
    wchar_t buf[16];
    count = 16;
    ASSERT_EQ(S_OK, m_crypt->BinaryToStringRaw(CRYPT_STRING_BASE64, buf, &count, foobar, 6));
    EXPECT_EQ(11u, count);

    // 100 bytes make 34 groups of three, the last one padded, so the text without breaks has 34 *
    // 4 = 136 characters.
    const Bytes bytes = Pattern(100);
    YxStrW lines;
    YxStrW flat;
    ASSERT_EQ(S_OK, m_crypt->BinaryToString(CRYPT_STRING_BASE64, &lines, bytes.data(), 100));
    ASSERT_EQ(S_OK, m_crypt->BinaryToString(CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, &flat, bytes.data(), 100));
    std::wstring joined(lines.GetBuffer());
    EXPECT_NE(std::wstring::npos, joined.find(L"\r\n")) << "136 characters come in more than one line";
    // Each pass removes one line break, so the loop ends. What is left must equal the flat text,
    // which shows that the flag changes the breaks and nothing else.
    for (size_t at; (at = joined.find(L"\r\n")) != std::wstring::npos;)
        joined.erase(at, 2);
    EXPECT_EQ(joined, std::wstring(flat.GetBuffer()));
    EXPECT_EQ(std::wstring::npos, std::wstring(flat.GetBuffer()).find_first_of(L"\r\n"));

    for (const YxStrW* source : {&lines, &flat})
    {
        YxBsob back;
        ASSERT_EQ(S_OK, m_crypt->StringToBinary(CRYPT_STRING_BASE64, &back, source->GetBuffer(), YX_SZ));
        EXPECT_EQ(bytes, Bytes(back.GetData(), back.GetData() + back.GetSize()));
        // The first 8 characters are two full groups of four and decode to 6 bytes. They lie
        // before the first line break, so both texts give the same answer. `back` still holds 100
        // bytes from the call before, which this call has to replace.
        ASSERT_EQ(S_OK, m_crypt->StringToBinary(CRYPT_STRING_BASE64, &back, source->GetBuffer(), 8));
        EXPECT_EQ(6u, back.GetSize()) << "an explicit length stops the decoder";
    }
}

TEST_F(CryptTest, Base64_NoLineBreaksHoldsOnSystemsBeforeVista)
{
    // Only the version is set here; the two protection entries stay null, as this test never
    // protects memory. CRYPT_STRING_NOCRLF is unknown to the system call before Vista, so the text
    // must come out unbroken without relying on it.
    static const YX_CRYPT_SEAM xp = {nullptr, nullptr, 0x02050100u};
    YxCryptSetSeam(&xp);
    const Bytes bytes = Pattern(100);
    YxStrW flat;
    ASSERT_EQ(S_OK, m_crypt->BinaryToString(CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, &flat, bytes.data(), 100));
    const std::wstring text(flat.GetBuffer());
    // 136 is the bare text of 100 bytes, so the breaks have to be gone without any character being
    // lost with them.
    EXPECT_EQ(136u, text.size());
    EXPECT_EQ(std::wstring::npos, text.find_first_of(L"\r\n"));
}

TEST_F(CryptTest, Base64_EmptyAndMalformedInput)
{
    // Old text shows that empty input really empties the output and does not just leave it.
    YxStrW text(L"old");
    ASSERT_EQ(S_OK, m_crypt->BinaryToString(CRYPT_STRING_BASE64, &text, nullptr, 0));
    EXPECT_EQ(0u, text.GetLength());

    YxBsob bytes;
    ASSERT_EQ(S_OK, m_crypt->StringToBinary(CRYPT_STRING_BASE64, &bytes, L"Zm9v", 0));
    EXPECT_EQ(0u, bytes.GetSize()) << "a length of 0 is no text, never 'to the terminator'";
    ASSERT_EQ(S_OK, bytes.SetData("keep", 4));
    // '@' is not in the Base64 alphabet, so the decoder has to fail. The four bytes stored before
    // are the proof that the output is written only on success.
    EXPECT_EQ(E_FAIL, m_crypt->StringToBinary(CRYPT_STRING_BASE64, &bytes, L"@@@@", YX_SZ));
    EXPECT_EQ(4u, bytes.GetSize()) << "a failure leaves the output";
    EXPECT_EQ(E_INVALIDARG, m_crypt->StringToBinary(CRYPT_STRING_BASE64, &bytes, nullptr, YX_SZ));
}

TEST_F(CryptTest, Session_EmptyContainerNameIsRefused)
{
    YxP<IYxCryptSession> session;
    // CryptoAPI takes a missing name for the user's default container. A session deletes its
    // container on release, so it must never be opened without a name of its own.
    EXPECT_EQ(E_INVALIDARG, m_crypt->CreateSession(session.GetAddressOf(), "", kProvider));
    EXPECT_EQ(nullptr, session.Get());
    EXPECT_EQ(E_INVALIDARG, m_crypt->CreateSession(session.GetAddressOf(), nullptr, kProvider));
}

TEST_F(CryptTest, Session_ReleaseDeletesItsContainer)
{
    const std::string name = ContainerName("gone");
    YxP<IYxCryptSession> session;
    ASSERT_EQ(S_OK, m_crypt->CreateSession(session.GetAddressOf(), name.c_str(), kProvider));
    // Gives the session both kinds of key before it is released, so the container has to go even
    // though keys are in use.
    ASSERT_EQ(S_OK, session->GenerateExchangeKey(1024));
    ASSERT_EQ(S_OK, session->SetSessionKey(nullptr, 0));

    HCRYPTPROV prov = 0;
    // Without flags the call opens an existing container and creates none, so success proves that
    // the session made one. The handle is closed again before the session is released.
    ASSERT_TRUE(CryptAcquireContextA(&prov, name.c_str(), kProvider, PROV_RSA_FULL, 0)) << "control: it exists";
    CryptReleaseContext(prov, 0);

    // Drops the only reference, and this is what deletes the container. The same call as above
    // then has to fail.
    session.Release();
    prov = 0;
    EXPECT_FALSE(CryptAcquireContextA(&prov, name.c_str(), kProvider, PROV_RSA_FULL, 0));
    EXPECT_EQ(kBadKeyset, static_cast<HRESULT>(GetLastError()));
}

TEST_F(CryptTest, Session_StartsWithANewContainerEvenWhenTheNameIsTaken)
{
    const std::string name = ContainerName("taken");
    HCRYPTPROV prov = 0;
    // Removes a leftover of an earlier process with the same id. The result is not checked, as
    // normally there is nothing to delete, and a delete returns no handle that would need closing.
    CryptAcquireContextA(&prov, name.c_str(), kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    ASSERT_TRUE(CryptAcquireContextA(&prov, name.c_str(), kProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    HCRYPTKEY left = 0;
    // The upper 16 bits of the flags hold the key length in bits, here 1024.
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &left));
    // Frees the handle only. The key pair stays in the container, and that is what the session has
    // to get rid of.
    CryptDestroyKey(left);
    CryptReleaseContext(prov, 0);

    YxP<IYxCryptSession> session;
    ASSERT_EQ(S_OK, m_crypt->CreateSession(session.GetAddressOf(), name.c_str(), kProvider));
    HCRYPTKEY key = 0;
    // A newly made container holds no key pair, so the lookup has to fail. Success would mean that
    // the session had opened the old container.
    EXPECT_FALSE(CryptGetUserKey(session->GetContext(), AT_KEYEXCHANGE, &key)) << "the old key pair is gone";
    if (key)
        CryptDestroyKey(key);
}

TEST_F(CryptTest, Session_TwoSessionsExchangeAnRc4KeyAndCryptBothWays)
{
    const std::string nameA = ContainerName("a");
    const std::string nameB = ContainerName("b");
    YxP<IYxCryptSession> a;
    YxP<IYxCryptSession> b;
    ASSERT_EQ(S_OK, m_crypt->CreateSession(a.GetAddressOf(), nameA.c_str(), kProvider));
    ASSERT_EQ(S_OK, m_crypt->CreateSession(b.GetAddressOf(), nameB.c_str(), kProvider));

    // The exchange from here on: a makes a key pair, b takes the public half, makes a session key
    // and exports it encrypted for a, and a opens it with the private half. Both then hold the
    // same RC4 key.
    ASSERT_EQ(S_OK, a->GenerateExchangeKey(1024));
    YxBsob publicKey;
    ASSERT_EQ(S_OK, a->ExportExchangeKey(&publicKey, true));
    ASSERT_GE(publicKey.GetSize(), sizeof(BLOBHEADER));
    // The first byte of a CryptoAPI key blob is its type.
    EXPECT_EQ(PUBLICKEYBLOB, publicKey.GetData()[0]);
    EXPECT_EQ(0u, publicKey.IsWipeOnFree());
    YxBsob privateKey;
    ASSERT_EQ(S_OK, a->ExportExchangeKey(&privateKey, false));
    EXPECT_EQ(PRIVATEKEYBLOB, privateKey.GetData()[0]);
    // Only the private half is secret, so only its buffer is marked to be wiped when freed.
    EXPECT_NE(0u, privateKey.IsWipeOnFree());

    ASSERT_EQ(S_OK, b->ImportExchangeKey(publicKey.GetData(), publicKey.GetSize()));
    // Without a blob the session makes a new key by itself. It comes after the import because the
    // export below encrypts this key with the imported public key.
    ASSERT_EQ(S_OK, b->SetSessionKey(nullptr, 0));
    YxBsob sessionKey;
    ASSERT_EQ(S_OK, b->ExportSessionKey(&sessionKey));
    EXPECT_EQ(SIMPLEBLOB, sessionKey.GetData()[0]);
    ASSERT_EQ(S_OK, a->SetSessionKey(sessionKey.GetData(), sessionKey.GetSize()));

    const Bytes plain = Pattern(1000);
    CYxCryptDataBlob sealed;
    ASSERT_EQ(S_OK, b->Crypt(false, plain.data(), 1000, &sealed));
    // RC4 is a stream cipher, so there is no padding and the size stays the same.
    EXPECT_EQ(1000u, sealed.GetSize());
    EXPECT_NE(plain, BlobBytes(sealed));
    EXPECT_EQ(0, sealed.GetWipe());
    CYxCryptDataBlob opened;
    ASSERT_EQ(S_OK, a->Crypt(true, sealed.GetData(), sealed.GetSize(), &opened));
    EXPECT_EQ(plain, BlobBytes(opened));
    EXPECT_EQ(1, opened.GetWipe());

    // And back the other way.
    ASSERT_EQ(S_OK, a->Crypt(false, plain.data(), 1000, &sealed));
    ASSERT_EQ(S_OK, b->Crypt(true, sealed.GetData(), sealed.GetSize(), &opened));
    EXPECT_EQ(plain, BlobBytes(opened));

    uint32_t* none = nullptr;
    // CryptRaw works with a count passed by pointer, so a null one is refused even when there are
    // no bytes.
    EXPECT_EQ(E_INVALIDARG, a->CryptRaw(false, nullptr, 0, none, true));
}

TEST_F(CryptTest, Session_Rc4KeyFromASimpleBlobMatchesTheKnownKeystream)
{
    const std::string name = ContainerName("rc4");
    YxP<IYxCryptSession> session;
    ASSERT_EQ(S_OK, m_crypt->CreateSession(session.GetAddressOf(), name.c_str(), kProvider));
    ASSERT_EQ(S_OK, session->GenerateExchangeKey(1024));
    YxBsob publicKey;
    ASSERT_EQ(S_OK, session->ExportExchangeKey(&publicKey, true));

    // The SIMPLEBLOB of key 01..10, encrypted for the session's public key in
    // a context of the test's own.
    HCRYPTPROV prov = 0;
    // A temporary context without a stored container, so nothing has to be deleted afterwards.
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, kProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY exchange = 0;
    ASSERT_TRUE(CryptImportKey(prov, publicKey.GetData(), publicKey.GetSize(), 0, 0, &exchange));
    // The memory layout is the blob format itself: 8 bytes of header, 4 bytes of key length and 16
    // key bytes, 28 in all without padding. A change to the fields or their order breaks the
    // import.
    struct
    {
        BLOBHEADER header;
        DWORD size;
        BYTE key[16];
    } plainKey = {{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RC4}, 16, {}};
    for (int i = 0; i < 16; ++i)
        plainKey.key[i] = static_cast<BYTE>(i + 1);
    HCRYPTKEY rc4 = 0;
    // Must be exportable, or the provider would refuse to export the key as a SIMPLEBLOB below.
    ASSERT_TRUE(CryptImportKey(prov, reinterpret_cast<BYTE*>(&plainKey), sizeof(plainKey), 0, CRYPT_EXPORTABLE, &rc4));
    DWORD n = 0;
    // The first call has no buffer and returns the size in n; the second fills the buffer.
    ASSERT_TRUE(CryptExportKey(rc4, exchange, SIMPLEBLOB, 0, nullptr, &n));
    std::vector<BYTE> simple(n);
    ASSERT_TRUE(CryptExportKey(rc4, exchange, SIMPLEBLOB, 0, simple.data(), &n));
    // The keys belong to the context, so they are destroyed before it is released.
    CryptDestroyKey(rc4);
    CryptDestroyKey(exchange);
    CryptReleaseContext(prov, 0);

    ASSERT_EQ(S_OK, session->SetSessionKey(simple.data(), n));
    // RC4 XORs its keystream over the input, so encrypting zeros gives the keystream itself, which
    // can be compared with the known bytes for this key.
    const uint8_t zeros[16] = {};
    CYxCryptDataBlob out;
    ASSERT_EQ(S_OK, session->Crypt(false, zeros, 16, &out));
    EXPECT_EQ("9ac7cc9a609d1ef7b2932899cde41b97", Hex(out.GetData(), out.GetSize()));
}

TEST_F(CryptTest, Session_CryptWithoutAKeyFailsAndLeavesTheOutput)
{
    const std::string name = ContainerName("nokey");
    YxP<IYxCryptSession> session;
    // CreateSession makes no key. The session stays unusable for Crypt until SetSessionKey has
    // succeeded.
    ASSERT_EQ(S_OK, m_crypt->CreateSession(session.GetAddressOf(), name.c_str(), kProvider));
    CYxCryptDataBlob out;
    const uint8_t old[2] = {4, 2};
    ASSERT_EQ(S_OK, out.Write(YX_STR_PIECE_RAW{old, 2}, 0));
    for (bool decrypt : {false, true})
    {
        SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
        EXPECT_TRUE(FAILED(session->Crypt(decrypt, old, 2, &out)));
        EXPECT_EQ((Bytes{4, 2}), BlobBytes(out));
    }
    // A SIMPLEBLOB needs the exchange key it was made for.
    const uint8_t junk[12] = {SIMPLEBLOB, 2, 0, 0, 1, 0x68, 0, 0, 0, 0xA4, 0, 0};
    EXPECT_TRUE(FAILED(session->SetSessionKey(junk, sizeof(junk))));
}
