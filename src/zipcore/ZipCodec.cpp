// Deflate through zlib, bzip2 through libbz2, LZMA (zip's framing) through liblzma.
#include "ZipCodec.h"

#include <algorithm>
#include <climits>

#include <zlib.h>
#include <lzma.h>
// bzlib.h brings in windows.h on Windows; keep its min/max macros out.
#if defined(_WIN32) && !defined(NOMINMAX)
#define NOMINMAX
#endif
#if defined(_WIN32) && !defined(WIN32_LEAN_AND_MEAN)
#define WIN32_LEAN_AND_MEAN
#endif
#include <bzlib.h>

namespace yxzip {
namespace detail {

namespace {

// The compression libraries count in unsigned int.
constexpr size_t kMaxChunk = 1u << 30;

// A longer buffer goes to the library in parts: Run advances the caller's pointers by what was
// consumed, so the rest is still there for the next call.
unsigned Clamp(size_t n) { return static_cast<unsigned>(std::min(n, kMaxChunk)); }

// --- deflate -----------------------------------------------------------------

class Deflate final : public Codec
{
public:
    Deflate(bool encode) : encode_(encode) {}
    ~Deflate() override
    {
        // Set after a successful Init, so the end functions see only streams that zlib has set up.
        if (!ready_)
            return;
        if (encode_)
            deflateEnd(&z_);
        else
            inflateEnd(&z_);
    }
    // Negative window bits select raw deflate, without zlib's header and checksum, as zip stores
    // it. The level is ignored when decoding.
    int32_t Init(int level)
    {
        int r = encode_ ? deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
                        : inflateInit2(&z_, -MAX_WBITS);
        if (r == Z_MEM_ERROR)
            return kErrMemory;
        if (r != Z_OK)
            return kErrInternal;
        ready_ = true;
        return kOk;
    }
    // The codecs here share this contract: take what fits, move the pointers and lengths by the
    // amounts used and made, and return kCodecEnd at the end of the data, kOk before it, or an
    // error. A call may leave input over or output pending, so the caller loops.
    int32_t Run(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool finish) override
    {
        z_.next_in = const_cast<Bytef*>(*in);
        z_.avail_in = Clamp(*inLen);
        z_.next_out = *out;
        z_.avail_out = Clamp(*outLen);
        unsigned inBefore = z_.avail_in, outBefore = z_.avail_out;
        int r = encode_ ? deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH) : inflate(&z_, Z_NO_FLUSH);
        size_t used = inBefore - z_.avail_in, made = outBefore - z_.avail_out;
        *in += used;
        *inLen -= used;
        *out += made;
        *outLen -= made;
        switch (r)
        {
        // Z_BUF_ERROR means that no progress was possible with these buffers, not damage; more
        // input or room lets the stream go on.
        case Z_OK:
        case Z_BUF_ERROR: return kOk;
        case Z_STREAM_END: return kCodecEnd;
        case Z_MEM_ERROR: return kErrMemory;
        case Z_DATA_ERROR:
        case Z_NEED_DICT: return kErrData;
        default: return kErrInternal;
        }
    }

private:
    bool encode_;
    bool ready_ = false;
    // Zeroed, because zlib's init reads the allocator pointers and takes null as a request for its
    // own.
    z_stream z_{};
};

// --- bzip2 -------------------------------------------------------------------

class Bzip2 final : public Codec
{
public:
    Bzip2(bool encode) : encode_(encode) {}
    ~Bzip2() override
    {
        if (!ready_)
            return;
        if (encode_)
            BZ2_bzCompressEnd(&b_);
        else
            BZ2_bzDecompressEnd(&b_);
    }
    // For bzlib the level is the block size in units of 100,000 bytes and must lie in 1 to 9,
    // which MakeEncoder sees to.
    int32_t Init(int level)
    {
        int r = encode_ ? BZ2_bzCompressInit(&b_, level, 0, 0) : BZ2_bzDecompressInit(&b_, 0, 0);
        if (r == BZ_MEM_ERROR)
            return kErrMemory;
        if (r != BZ_OK)
            return kErrInternal;
        ready_ = true;
        return kOk;
    }
    int32_t Run(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool finish) override
    {
        if (*outLen == 0 || (encode_ && !finish && *inLen == 0))
            return kOk;  // bzlib calls no progress an error
        // bzlib answers a call after the end with a sequence error, which would come out as
        // kErrInternal; remembering the end lets repeated calls return kCodecEnd.
        if (ended_)
            return kCodecEnd;
        b_.next_in = const_cast<char*>(reinterpret_cast<const char*>(*in));
        b_.avail_in = Clamp(*inLen);
        b_.next_out = reinterpret_cast<char*>(*out);
        b_.avail_out = Clamp(*outLen);
        unsigned inBefore = b_.avail_in, outBefore = b_.avail_out;
        // Once BZ_FINISH was given, bzlib accepts no other action until the stream ends, so the
        // caller keeps finish set from then on.
        int r = encode_ ? BZ2_bzCompress(&b_, finish ? BZ_FINISH : BZ_RUN) : BZ2_bzDecompress(&b_);
        size_t used = inBefore - b_.avail_in, made = outBefore - b_.avail_out;
        *in += used;
        *inLen -= used;
        *out += made;
        *outLen -= made;
        switch (r)
        {
        case BZ_OK:
        case BZ_RUN_OK:
        case BZ_FLUSH_OK:
        case BZ_FINISH_OK: return kOk;
        case BZ_STREAM_END: ended_ = true; return kCodecEnd;
        case BZ_MEM_ERROR: return kErrMemory;
        case BZ_DATA_ERROR:
        case BZ_DATA_ERROR_MAGIC: return kErrData;
        case BZ_PARAM_ERROR: return (used || made) ? kOk : kErrData;
        default: return kErrInternal;
        }
    }

private:
    bool encode_;
    bool ready_ = false;
    bool ended_ = false;
    bz_stream b_{};
};

// --- LZMA --------------------------------------------------------------------
// Zip frames raw LZMA1 with a 4-byte header (encoder version, properties
// size) and the 5 property bytes; flag bit 1 says an end marker closes the data.

constexpr size_t kLzmaZipHeader = 9;
// The dictionary a decoder allocates comes from the archive: it is capped by
// the entry's size (no match reaches further back than the output so far) and
// by this limit on the decoder's memory.
constexpr uint64_t kLzmaMemLimit = 512u << 20;
// Presets above 6 need encoders of hundreds of megabytes, too much for a
// 32-bit process; their dictionaries gain little on the data kept here.
constexpr int kLzmaMaxPreset = 6;

// LZMA_BUF_ERROR is a mere lack of progress. Rejected options count as bad data, because in the
// decoder they come from the entry's property bytes.
int32_t LzmaResult(lzma_ret r)
{
    switch (r)
    {
    case LZMA_OK:
    case LZMA_BUF_ERROR: return kOk;
    case LZMA_STREAM_END: return kCodecEnd;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR: return kErrMemory;
    case LZMA_DATA_ERROR:
    case LZMA_FORMAT_ERROR:
    case LZMA_OPTIONS_ERROR: return kErrData;
    default: return kErrInternal;
    }
}

// Turns zip's 9-byte LZMA header into the 13-byte .lzma header that lzma_alone_decoder expects,
// then passes the entry's data through. head_ and alonePos_ record how far each header has got, so
// the input may be split at any byte.
class LzmaDecoder final : public Codec
{
public:
    LzmaDecoder(uint64_t size, bool endMarker) : size_(size), endMarker_(endMarker) {}
    // lzma_end accepts a stream that has only been given LZMA_STREAM_INIT, so no ready flag is
    // needed.
    ~LzmaDecoder() override { lzma_end(&s_); }

    int32_t Run(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool) override
    {
        // If the first call brings four bytes, it keeps them and returns kOk; the next call
        // collects the other five, and Start runs once on the ninth.
        while (head_ < kLzmaZipHeader)
        {
            if (*inLen == 0)
                return kOk;
            header_[head_++] = **in;
            ++*in;
            --*inLen;
            if (head_ == kLzmaZipHeader)
            {
                int32_t r = Start();
                if (r < 0)
                    return r;
            }
        }
        // The decoder reads the .lzma header built from zip's first; it
        // produces no output, so the caller's input follows in the same call.
        while (alonePos_ < sizeof alone_)
        {
            s_.next_in = alone_ + alonePos_;
            s_.avail_in = sizeof alone_ - alonePos_;
            // liblzma moves nothing without room for output, though the header makes none.
            s_.next_out = *out;
            s_.avail_out = *outLen;
            lzma_ret r = lzma_code(&s_, LZMA_RUN);
            size_t used = sizeof alone_ - alonePos_ - s_.avail_in;
            if (s_.avail_out != *outLen)
                return kErrInternal;
            // The memory limit is checked as the header is read, so an excessive dictionary shows
            // up here as kErrMemory. An end or a lack of progress at this point becomes kErrData.
            if (r != LZMA_OK)
                return LzmaResult(r) < 0 ? LzmaResult(r) : kErrData;
            if (used == 0)
                return kErrData;
            alonePos_ += used;
        }
        s_.next_in = *in;
        s_.avail_in = *inLen;
        s_.next_out = *out;
        s_.avail_out = *outLen;
        // The finish argument is not used: the end follows from the size or the end marker
        // announced in the built header.
        lzma_ret r = lzma_code(&s_, LZMA_RUN);
        size_t used = *inLen - s_.avail_in, made = *outLen - s_.avail_out;
        *in += used;
        *inLen -= used;
        *out += made;
        *outLen -= made;
        return LzmaResult(r);
    }

private:
    int32_t Start()
    {
        // LZMA1 properties are one byte for lc, lp and pb and four for the dictionary size;
        // another length is refused.
        if (Get16(header_ + 2) != 5)
            return kErrData;
        alone_[0] = header_[4];
        uint32_t dict = Get32(header_ + 5);
        // liblzma's smallest dictionary is 4096 bytes. An entry of 10,000 bytes asking for 8 MiB
        // gets 10,000; one of 100 bytes gets 4096.
        uint64_t cap = std::max<uint64_t>(size_, 4096);
        if (dict > cap)
            dict = static_cast<uint32_t>(cap);
        Put32(alone_ + 1, dict);
        // An all-ones size means unknown in the .lzma format, so the decoder runs to the end
        // marker; otherwise it stops after size_ bytes.
        Put64(alone_ + 5, endMarker_ ? UINT64_MAX : size_);
        return LzmaResult(lzma_alone_decoder(&s_, kLzmaMemLimit));
    }

    uint64_t size_;
    bool endMarker_;
    uint8_t header_[kLzmaZipHeader] = {};
    size_t head_ = 0;
    uint8_t alone_[13] = {};
    size_t alonePos_ = 0;
    lzma_stream s_ = LZMA_STREAM_INIT;
};

class LzmaEncoder final : public Codec
{
public:
    ~LzmaEncoder() override { lzma_end(&s_); }

    int32_t Init(int level)
    {
        lzma_options_lzma opt;
        if (lzma_lzma_preset(&opt, static_cast<uint32_t>(level)))
            return kErrInternal;
        // The second element ends the list: liblzma reads filters until it meets LZMA_VLI_UNKNOWN.
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        uint8_t props[5];
        if (lzma_properties_encode(&filters[0], props) != LZMA_OK)
            return kErrInternal;
        header_[0] = LZMA_VERSION_MAJOR;
        header_[1] = LZMA_VERSION_MINOR;
        Put16(header_ + 2, 5);
        std::memcpy(header_ + 4, props, 5);
        return LzmaResult(lzma_raw_encoder(&s_, filters));
    }

    int32_t Run(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool finish) override
    {
        // Header bytes leave as room allows: with 4 bytes free, four go out and the next call
        // starts with the fifth. Input stays untouched until the nine are written.
        while (head_<kLzmaZipHeader&& * outLen> 0)
        {
            **out = header_[head_++];
            ++*out;
            --*outLen;
        }
        if (head_ < kLzmaZipHeader)
            return kOk;
        s_.next_in = *in;
        s_.avail_in = *inLen;
        s_.next_out = *out;
        s_.avail_out = *outLen;
        // On LZMA_FINISH the raw encoder closes with an end marker, which is why MakeEncoder sets
        // kFlagLzmaEndMarker. Finish must stay set until kCodecEnd.
        lzma_ret r = lzma_code(&s_, finish ? LZMA_FINISH : LZMA_RUN);
        size_t used = *inLen - s_.avail_in, made = *outLen - s_.avail_out;
        *in += used;
        *inLen -= used;
        *out += made;
        *outLen -= made;
        return LzmaResult(r);
    }

private:
    uint8_t header_[kLzmaZipHeader] = {};
    size_t head_ = 0;
    lzma_stream s_ = LZMA_STREAM_INIT;
};

}  // namespace

// An error leaves out as it was. info must hold the real uncompressed size, not the zero a local
// header may carry when a data descriptor follows, because LZMA decoding relies on it. A method
// without a case here, stored data included, is kErrSupport.
int32_t MakeDecoder(const FileInfo& info, std::unique_ptr<Codec>* out)
{
    switch (info.compressionMethod)
    {
    case kMethodDeflate:
    {
        auto c = std::make_unique<Deflate>(false);
        int32_t r = c->Init(0);
        if (r < 0)
            return r;
        *out = std::move(c);
        return kOk;
    }
    case kMethodBzip2:
    {
        auto c = std::make_unique<Bzip2>(false);
        int32_t r = c->Init(0);
        if (r < 0)
            return r;
        *out = std::move(c);
        return kOk;
    }
    case kMethodLzma:
        *out = std::make_unique<LzmaDecoder>(info.uncompressedSize, (info.flag & kFlagLzmaEndMarker) != 0);
        return kOk;
    default: return kErrSupport;
    }
}

int32_t MakeEncoder(uint16_t method, int level, std::unique_ptr<Codec>* out, uint16_t* flagBits)
{
    *flagBits = 0;
    switch (method)
    {
    case kMethodDeflate:
    {
        // The default is -1, so it leaves the flag bits 0, as do levels 0 and 3 to 7.
        if (level < 0 || level > 9)
            level = Z_DEFAULT_COMPRESSION;
        if (level == 8 || level == 9)
            *flagBits = 0x2;
        else if (level == 2)
            *flagBits = 0x4;
        else if (level == 1)
            *flagBits = 0x6;
        auto c = std::make_unique<Deflate>(true);
        int32_t r = c->Init(level);
        if (r < 0)
            return r;
        *out = std::move(c);
        return kOk;
    }
    case kMethodBzip2:
    {
        // Negative asks for 9; 0 becomes 1 and 12 becomes 9, since bzlib refuses values outside
        // its range.
        level = level < 0 ? 9 : std::min(std::max(level, 1), 9);
        auto c = std::make_unique<Bzip2>(true);
        int32_t r = c->Init(level);
        if (r < 0)
            return r;
        *out = std::move(c);
        return kOk;
    }
    case kMethodLzma:
    {
        // Negative gives 6, and 9 is lowered to 6 as well; 0 to 5 pass unchanged.
        level = level < 0 ? 6 : std::min(level, kLzmaMaxPreset);
        auto c = std::make_unique<LzmaEncoder>();
        int32_t r = c->Init(level);
        if (r < 0)
            return r;
        *flagBits = kFlagLzmaEndMarker;
        *out = std::move(c);
        return kOk;
    }
    default: return kErrSupport;
    }
}

}  // namespace detail
}  // namespace yxzip
