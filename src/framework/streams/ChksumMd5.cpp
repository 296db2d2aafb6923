// The MD5 checksum object (RFC 1321).
#include "YxGenI/Chksum.h"

#include "YxGenI/SmartPtr.h"

// Computes MD5 checksums over data that arrives in pieces of any length. InitApi chooses between
// the full 16-byte digest and a folded 8-byte one and sets the starting state, Write feeds data
// through a 64-byte buffer into the block transform, and Reset begins a new message. GetValue
// finishes on a copy of the context, so it can be called between writes to get the checksum of
// everything written so far.
const CLSID CLSID_YxChksumMd5 = {0x6EF02C6A, 0xA406, 0x414E, {0x99, 0xB6, 0xAB, 0x72, 0x97, 0xA9, 0x3E, 0xC9}};

YX_DEFINE_CLASS(YxChksumMd5, CLSID_YxChksumMd5, 0, L"", IEntryPoint_YxChksumMd5)

namespace {

// n must be from 1 to 31, because a shift by 32 is undefined. The table stays within 4 to 23.
inline uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// The per-step shift amounts and the sine table of RFC 1321, step by step.
const uint8_t kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    // Words are assembled from single bytes, lowest first, whatever the machine's byte order: 01
    // 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int g;
        switch (i >> 4)
        {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            // Picks the message word for the step: i = 16 gives 81 & 15 = 1, and i = 17 gives 86 &
            // 15 = 6.
            g = (5 * i + 1) & 15;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
            break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = t;
    }
    // Adding to the previous state chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    YxSecureZero(x, sizeof(x));
}

void Md5Init(YX_MD5_CTX* ctx)
{
    // The buffer needs no clearing, since a bit count of 0 means that none of it is in use.
    ctx->bits[0] = ctx->bits[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void Md5Update(YX_MD5_CTX* ctx, const uint8_t* data, uint32_t count)
{
    // Bytes waiting in the buffer. After 100 bytes the count is 800 bits, which gives 100 & 63 =
    // 36.
    uint32_t used = (ctx->bits[0] >> 3) & 63;
    uint32_t low = ctx->bits[0] + (count << 3);
    // A sum smaller than before has wrapped and carries into the high word. The three bits that
    // count << 3 loses are added below.
    if (low < ctx->bits[0])
        ++ctx->bits[1];
    ctx->bits[0] = low;
    ctx->bits[1] += count >> 29;

    uint32_t room = 64 - used;
    uint32_t i = 0;
    if (count >= room)
    {
        memcpy(ctx->buffer + used, data, room);
        Transform(ctx->state, ctx->buffer);
        // With 36 bytes waiting and 200 new ones, 28 fill the buffer, whole blocks follow at 28
        // and 92, and the last 44 are kept.
        for (i = room; i + 63 < count; i += 64)
            Transform(ctx->state, data + i);
        used = 0;
    }
    memcpy(ctx->buffer + used, data + i, count - i);
}

// Pads and adds the length on a copy, so that the object's own context goes on
// with the same message.
void Md5Final(const YX_MD5_CTX* source, uint8_t digest[16])
{
    YX_MD5_CTX ctx = *source;
    uint8_t length[8];
    // The length is saved before padding, because Md5Update counts the padding as well.
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(ctx.bits[i >> 2] >> ((i & 3) * 8));
    static const uint8_t kPadding[64] = {0x80};
    uint32_t used = (ctx.bits[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, leaving room for the length. With 3 bytes waiting it adds 53,
    // and with 60 it adds 60 and runs into a further block.
    Md5Update(&ctx, kPadding, used < 56 ? 56 - used : 120 - used);
    Md5Update(&ctx, length, 8);
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(ctx.state[i >> 2] >> ((i & 3) * 8));
    YxSecureZero(&ctx, sizeof(ctx));
}

}  // namespace

HRESULT YxChksumMd5::InitApi(uint32_t id)
{
    // An id of 0 selects the full digest.
    if (id == 0)
        id = YX_CHKSUM_MD5;
    if (id != YX_CHKSUM_MD5 && id != YX_CHKSUM_MD5_FOLDED)
        return E_NOTIMPL;
    m_id = id;
    return Reset();
}

STDMETHODIMP YxChksumMd5::Write(const void* data, ULONG count, ULONG* done)
{
    if (!data)
        return E_INVALIDARG;
    Md5Update(&m_ctx, static_cast<const uint8_t*>(data), count);
    if (done)
        *done = count;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxChksumMd5::Reset()
{
    Md5Init(&m_ctx);
    return S_OK;
}

uint32_t STDMETHODCALLTYPE YxChksumMd5::GetValue(void* buffer, uint32_t size)
{
    uint32_t want = YxChksumSize(m_id);
    // Nothing is written unless the size matches exactly, so a call with a null buffer asks for
    // the size needed.
    if (size != want || !buffer)
        return want;
    uint8_t digest[16];
    Md5Final(&m_ctx, digest);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // The folded form combines the two halves: byte 0 is digest[0] ^ digest[8].
    if (want == 16)
        memcpy(out, digest, 16);
    else
        for (uint32_t i = 0; i < 8; ++i)
            out[i] = digest[i] ^ digest[i + 8];
    YxSecureZero(digest, sizeof(digest));
    return want;
}

HRESULT YxChksumCreate(uint32_t id, IYxChksum** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxChksumMd5> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxChksumMd5::GetClassObject, &CLSID_YxChksumMd5, &hr);
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, id);
    return FAILED(hr) ? hr : S_OK;
}
