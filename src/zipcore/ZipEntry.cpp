// Reading and writing one entry's data.
#include "ZipCodec.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace yxzip {

using namespace detail;

namespace {

constexpr size_t kBufSize = 64 * 1024;

uint32_t Crc32(uint32_t crc, const void* buf, size_t len)
{
    auto* p = static_cast<const Bytef*>(buf);
    while (len > 0)
    {
        uInt n = static_cast<uInt>(std::min<size_t>(len, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, p, n));
        p += n;
        len -= n;
    }
    return crc;
}

bool StreamUsable(Stream* s, bool write)
{
    return s && s->ops && s->ops->read && s->ops->seek && s->ops->tell && (!write || s->ops->write);
}

int32_t SeekTo(Stream* s, uint64_t pos)
{
    if (pos > static_cast<uint64_t>(INT64_MAX))
        return kErrSeek;
    return StreamSeek(s, static_cast<int64_t>(pos), kSeekSet);
}

}  // namespace

// --- EntryReader -------------------------------------------------------------

struct EntryReader::State
{
    Stream* s = nullptr;
    FileInfo info;
    bool raw = false;
    bool open = false;
    uint64_t pos = 0;        // stream position of the next stored byte
    uint64_t remaining = 0;  // stored bytes not yet read
    uint64_t delivered = 0;
    uint32_t crc = 0;
    std::unique_ptr<Codec> codec;
    bool ended = false;
    int32_t err = kOk;
    std::vector<uint8_t> in;
    size_t inPos = 0, inLen = 0;
};

EntryReader::EntryReader() : st_(new State) {}
EntryReader::~EntryReader() = default;
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;

bool EntryReader::IsOpen() const { return st_ && st_->open; }
uint32_t EntryReader::Crc() const { return st_->crc; }
uint64_t EntryReader::Position() const { return st_->delivered; }
const FileInfo& EntryReader::Info() const { return st_->info; }

int32_t EntryReader::Close()
{
    if (!st_)
        st_.reset(new State);
    *st_ = State();
    return kOk;
}

int32_t EntryReader::Open(Stream* s, const FileInfo& info, bool raw)
{
    if (!StreamUsable(s, false))
        return kErrParam;
    Close();
    return Guarded([&]() -> int32_t {
        State st;
        st.s = s;
        st.info = info;
        st.raw = raw;
        int32_t r = SeekTo(s, info.localHeaderOffset);
        if (r < 0)
            return r;
        uint8_t h[kLocalFixed];
        r = StreamReadFully(s, h, sizeof h);
        if (r == kEndOfStream)
            return kErrFormat;
        if (r < 0)
            return r;
        if (Get32(h) != kSigLocal)
            return kErrFormat;
        uint64_t dataStart = info.localHeaderOffset + kLocalFixed + Get16(h + 26) + Get16(h + 28);
        uint64_t size = 0;
        if ((r = StreamSize(s, &size)) < 0)
            return r;
        if (dataStart > size || info.compressedSize > size - dataStart)
            return kErrFormat;
        if (!raw)
        {
            if (info.flag & kFlagEncrypted)
                return kErrSupport;
            if (info.compressionMethod == kMethodStore)
            {
                if (info.compressedSize != info.uncompressedSize)
                    return kErrFormat;
            }
            else
            {
                r = MakeDecoder(info, &st.codec);
                if (r < 0)
                    return r;
                st.in.resize(kBufSize);
            }
        }
        st.pos = dataStart;
        st.remaining = info.compressedSize;
        st.open = true;
        *st_ = std::move(st);
        return kOk;
    });
}

int32_t EntryReader::Rewind()
{
    if (!IsOpen())
        return kErrInternal;
    Stream* s = st_->s;
    FileInfo info = st_->info;
    bool raw = st_->raw;
    return Open(s, info, raw);
}

int32_t EntryReader::Read(void* buf, int32_t size)
{
    if (!IsOpen())
        return kErrInternal;
    if (size < 0 || (!buf && size > 0))
        return kErrParam;
    State& st = *st_;
    if (st.err < 0)
        return st.err;
    auto endResult = [&]() -> int32_t {
        if (!st.raw && st.crc != st.info.crc)
            st.err = kErrCrc;
        return st.err;
    };
    if (size == 0)
        return 0;

    if (st.raw || !st.codec)
    {
        uint64_t limit = st.remaining;
        if (limit == 0)
            return endResult();
        int32_t n = static_cast<int32_t>(std::min<uint64_t>(limit, static_cast<uint64_t>(size)));
        int32_t r = SeekTo(st.s, st.pos);
        if (r >= 0)
            r = StreamRead(st.s, buf, n);
        if (r == 0)
            r = kEndOfStream;
        if (r > n)
            r = kErrStream;
        if (r < 0)
            return st.err = r;
        st.pos += static_cast<uint64_t>(r);
        st.remaining -= static_cast<uint64_t>(r);
        st.delivered += static_cast<uint64_t>(r);
        if (!st.raw)
            st.crc = Crc32(st.crc, buf, static_cast<size_t>(r));
        return r;
    }

    uint64_t left = st.info.uncompressedSize - st.delivered;
    if (left == 0)
        return endResult();
    auto* out = static_cast<uint8_t*>(buf);
    size_t outLen = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(size)));
    int32_t r = Guarded([&]() -> int32_t {
        while (out == buf && !st.ended)
        {
            if (st.inLen == 0 && st.remaining > 0)
            {
                size_t n = static_cast<size_t>(std::min<uint64_t>(st.remaining, kBufSize));
                int32_t rr = SeekTo(st.s, st.pos);
                if (rr >= 0)
                    rr = StreamReadFully(st.s, st.in.data(), n);
                if (rr < 0)
                    return rr;
                st.pos += n;
                st.remaining -= n;
                st.inPos = 0;
                st.inLen = n;
            }
            const uint8_t* in = st.in.data() + st.inPos;
            size_t inBefore = st.inLen;
            uint8_t* outBefore = out;
            int32_t rr = st.codec->Run(&in, &st.inLen, &out, &outLen, st.remaining == 0);
            st.inPos += inBefore - st.inLen;
            if (rr < 0)
                return rr;
            if (rr == kCodecEnd)
                st.ended = true;
            else if (out == outBefore && st.inLen == inBefore)
                return kErrData;  // the stored data ends inside the stream, or the decoder is stuck
        }
        return kOk;
    });
    size_t made = static_cast<size_t>(out - static_cast<uint8_t*>(buf));
    st.delivered += made;
    st.crc = Crc32(st.crc, buf, made);
    if (r < 0)
        st.err = r;
    else if (st.ended && st.delivered < st.info.uncompressedSize)
        st.err = kErrData;
    if (made > 0)
        return static_cast<int32_t>(made);
    if (st.err < 0)
        return st.err;
    return endResult();
}

// --- EntryWriter -------------------------------------------------------------

struct EntryWriter::State
{
    Stream* s = nullptr;
    FileInfo info;
    bool raw = false;
    bool open = false;
    bool zip64Room = false;
    uint64_t headerPos = 0;
    uint32_t crc = 0;
    uint64_t usize = 0, csize = 0;
    std::unique_ptr<Codec> codec;
    std::vector<uint8_t> out;
    size_t outLen = 0;
    int32_t err = kOk;
};

EntryWriter::EntryWriter() : st_(new State) {}
EntryWriter::~EntryWriter() = default;
EntryWriter::EntryWriter(EntryWriter&&) noexcept = default;
EntryWriter& EntryWriter::operator=(EntryWriter&&) noexcept = default;

bool EntryWriter::IsOpen() const { return st_ && st_->open; }
const FileInfo& EntryWriter::Info() const { return st_->info; }

int32_t EntryWriter::Open(Stream* s, const FileInfo& info, int16_t level, bool raw)
{
    if (!StreamUsable(s, true))
        return kErrParam;
    if (IsOpen())
        return kErrInternal;
    return Guarded([&]() -> int32_t {
        State st;
        st.s = s;
        st.raw = raw;
        FileInfo fi = info;
        fi.flag = static_cast<uint16_t>(fi.flag & ~kFlagDataDescriptor);
        if (!raw)
        {
            fi.flag = static_cast<uint16_t>(fi.flag & ~(kFlagEncrypted | 0x0006));
            if (fi.compressionMethod != kMethodStore)
            {
                uint16_t bits = 0;
                int32_t r = MakeEncoder(fi.compressionMethod, level, &st.codec, &bits);
                if (r < 0)
                    return r;
                fi.flag = static_cast<uint16_t>(fi.flag | bits);
                st.out.resize(kBufSize);
            }
        }
        int64_t at = StreamTell(s);
        if (at < 0)
            return static_cast<int32_t>(at);
        st.headerPos = static_cast<uint64_t>(at);
        fi.localHeaderOffset = st.headerPos;
        fi.crc = 0;
        fi.compressedSize = fi.uncompressedSize = kSizeUnknown;
        std::string h;
        int32_t r = BuildLocal(fi, &h, &st.zip64Room);
        if (r < 0)
            return r;
        r = StreamWriteFully(s, h.data(), h.size());
        if (r < 0)
            return r;
        fi.compressedSize = fi.uncompressedSize = 0;
        st.info = std::move(fi);
        st.open = true;
        *st_ = std::move(st);
        return kOk;
    });
}

int32_t EntryWriter::Write(const void* buf, int32_t size)
{
    if (!IsOpen())
        return kErrInternal;
    if (size < 0 || (!buf && size > 0))
        return kErrParam;
    State& st = *st_;
    if (st.err < 0)
        return st.err;
    if (size == 0)
        return 0;
    int32_t r = Guarded([&]() -> int32_t {
        if (!st.codec)
        {
            int32_t rr = StreamWriteFully(st.s, buf, static_cast<size_t>(size));
            if (rr < 0)
                return rr;
            st.csize += static_cast<uint64_t>(size);
            if (!st.raw)
            {
                st.usize += static_cast<uint64_t>(size);
                st.crc = Crc32(st.crc, buf, static_cast<size_t>(size));
            }
            return kOk;
        }
        st.crc = Crc32(st.crc, buf, static_cast<size_t>(size));
        st.usize += static_cast<uint64_t>(size);
        const auto* in = static_cast<const uint8_t*>(buf);
        size_t inLen = static_cast<size_t>(size);
        while (inLen > 0)
        {
            uint8_t* out = st.out.data() + st.outLen;
            size_t room = st.out.size() - st.outLen;
            int32_t rr = st.codec->Run(&in, &inLen, &out, &room, false);
            if (rr < 0)
                return rr;
            st.outLen = st.out.size() - room;
            if (room == 0)
            {
                rr = StreamWriteFully(st.s, st.out.data(), st.outLen);
                if (rr < 0)
                    return rr;
                st.csize += st.outLen;
                st.outLen = 0;
            }
        }
        return kOk;
    });
    if (r < 0)
        return st.err = r;
    return size;
}

int32_t EntryWriter::Close(uint32_t rawCrc, uint64_t rawUncompressedSize)
{
    if (!IsOpen())
        return kErrInternal;
    State& st = *st_;
    int32_t r = st.err;
    if (r >= 0)
    {
        r = Guarded([&]() -> int32_t {
            if (st.codec)
            {
                for (;;)
                {
                    const uint8_t* in = nullptr;
                    size_t inLen = 0;
                    uint8_t* out = st.out.data() + st.outLen;
                    size_t room = st.out.size() - st.outLen;
                    int32_t rr = st.codec->Run(&in, &inLen, &out, &room, true);
                    if (rr < 0)
                        return rr;
                    st.outLen = st.out.size() - room;
                    if (room == 0 || rr == kCodecEnd)
                    {
                        int32_t w = StreamWriteFully(st.s, st.out.data(), st.outLen);
                        if (w < 0)
                            return w;
                        st.csize += st.outLen;
                        st.outLen = 0;
                    }
                    if (rr == kCodecEnd)
                        break;
                }
            }
            if (st.raw)
            {
                st.crc = rawCrc;
                st.usize = rawUncompressedSize;
            }
            bool big = st.usize >= kMax32 || st.csize >= kMax32;
            if (big && !st.zip64Room)
                return kErrParam;  // zip64 was disabled for this entry
            int64_t end = StreamTell(st.s);
            if (end < 0)
                return static_cast<int32_t>(end);
            uint8_t f[12];
            Put32(f, st.crc);
            Put32(f + 4, st.zip64Room ? kMax32 : static_cast<uint32_t>(st.csize));
            Put32(f + 8, st.zip64Room ? kMax32 : static_cast<uint32_t>(st.usize));
            int32_t rr = SeekTo(st.s, st.headerPos + 14);
            if (rr >= 0)
                rr = StreamWriteFully(st.s, f, sizeof f);
            if (rr >= 0 && st.zip64Room)
            {
                uint8_t z[16];
                Put64(z, st.usize);
                Put64(z + 8, st.csize);
                rr = SeekTo(st.s, st.headerPos + kLocalFixed + st.info.name.size() + 4);
                if (rr >= 0)
                    rr = StreamWriteFully(st.s, z, sizeof z);
            }
            if (rr >= 0)
                rr = StreamSeek(st.s, end, kSeekSet);
            return rr;
        });
    }
    st.info.crc = st.crc;
    st.info.compressedSize = st.csize;
    st.info.uncompressedSize = st.usize;
    st.open = false;
    st.codec.reset();
    st.out.clear();
    return r < 0 ? r : kOk;
}

}  // namespace yxzip
