// Stream helpers over the callback table, and the memory stream.
#include "ZipInternal.h"

#include <algorithm>
#include <limits>

namespace yxzip {

// A null stream, table or callback becomes kErrParam here, so the looping helpers below need no
// checks of their own. A size of 0 is still passed on to the callback.
int32_t StreamRead(Stream* s, void* buf, int32_t size)
{
    if (!s || !s->ops || !s->ops->read || size < 0)
        return kErrParam;
    return s->ops->read(s, buf, size);
}

int32_t StreamWrite(Stream* s, const void* buf, int32_t size)
{
    if (!s || !s->ops || !s->ops->write || size < 0)
        return kErrParam;
    return s->ops->write(s, buf, size);
}

int64_t StreamTell(Stream* s)
{
    if (!s || !s->ops || !s->ops->tell)
        return kErrParam;
    return s->ops->tell(s);
}

int32_t StreamSeek(Stream* s, int64_t offset, int32_t origin)
{
    if (!s || !s->ops || !s->ops->seek)
        return kErrParam;
    // Any non-negative callback result is folded into kOk, so a seek that returns the new position
    // also counts as success.
    int32_t r = s->ops->seek(s, offset, origin);
    return r < 0 ? r : kOk;
}

// On failure the bytes already read stay in buf and the stream stays advanced. A size of 0 gives
// kOk without touching the stream.
int32_t StreamReadFully(Stream* s, void* buf, size_t size)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (size > 0)
    {
        // The callback takes an int32_t size, so large requests are split: 3 GiB becomes at least
        // three reads of at most 1 GiB.
        int32_t chunk = static_cast<int32_t>(std::min<size_t>(size, 1u << 30));
        int32_t n = StreamRead(s, p, chunk);
        if (n < 0)
            return n;
        if (n == 0)
            return kEndOfStream;
        if (n > chunk)
            return kErrStream;  // a stream that claims more than asked is broken
        p += n;
        size -= static_cast<size_t>(n);
    }
    return kOk;
}

int32_t StreamWriteFully(Stream* s, const void* buf, size_t size)
{
    auto* p = static_cast<const uint8_t*>(buf);
    while (size > 0)
    {
        int32_t chunk = static_cast<int32_t>(std::min<size_t>(size, 1u << 30));
        int32_t n = StreamWrite(s, p, chunk);
        if (n < 0)
            return n;
        // Unlike a read, a write of 0 bytes is an error; retrying it could loop forever.
        if (n == 0 || n > chunk)
            return kErrStream;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return kOk;
}

int32_t StreamSize(Stream* s, uint64_t* size)
{
    int64_t pos = StreamTell(s);
    if (pos < 0)
        return static_cast<int32_t>(pos);
    int32_t r = StreamSeek(s, 0, kSeekEnd);
    if (r < 0)
        return r;
    int64_t end = StreamTell(s);
    // The old position is restored before end is checked, so a failed tell still leaves the stream
    // where it was. *size is set only on full success.
    r = StreamSeek(s, pos, kSeekSet);
    if (end < 0)
        return static_cast<int32_t>(end);
    if (r < 0)
        return r;
    *size = static_cast<uint64_t>(end);
    return kOk;
}

// --- MemStream ---------------------------------------------------------------

const StreamOps MemStream::kOps = {
    nullptr, nullptr, &MemStream::OpRead, &MemStream::OpWrite, &MemStream::OpTell, &MemStream::OpSeek, nullptr, nullptr,
    nullptr, nullptr,
};

MemStream::MemStream() { ops = &kOps; }

MemStream::MemStream(std::vector<uint8_t> data) : data_(std::move(data)) { ops = &kOps; }

int32_t MemStream::OpRead(Stream* s, void* buf, int32_t size)
{
    auto* m = static_cast<MemStream*>(s);
    if (size < 0)
        return kErrParam;
    // The position may lie beyond the data after a seek; returning here also keeps the subtraction
    // below from wrapping.
    if (m->pos_ >= m->data_.size())
        return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(size), m->data_.size() - static_cast<size_t>(m->pos_));
    if (n)
        std::memcpy(buf, m->data_.data() + m->pos_, n);
    m->pos_ += n;
    return static_cast<int32_t>(n);
}

int32_t MemStream::OpWrite(Stream* s, const void* buf, int32_t size)
{
    auto* m = static_cast<MemStream*>(s);
    if (size < 0)
        return kErrParam;
    uint64_t end = m->pos_ + static_cast<uint64_t>(size);
    if (end > std::numeric_limits<size_t>::max() / 2)
        return kErrMemory;
    try
    {
        // Grows only, so overwriting inside the data never truncates it. With 4 bytes held and
        // position 10, writing 3 resizes to 13 and bytes 4 to 9 become zero.
        if (end > m->data_.size())
            m->data_.resize(static_cast<size_t>(end));
    }
    catch (const std::bad_alloc&)
    {
        return kErrMemory;
    }
    if (size)
        std::memcpy(m->data_.data() + m->pos_, buf, static_cast<size_t>(size));
    // Reached only after the resize succeeded, so a failed write leaves the position unchanged.
    m->pos_ = end;
    return size;
}

int64_t MemStream::OpTell(Stream* s) { return static_cast<int64_t>(static_cast<MemStream*>(s)->pos_); }

int32_t MemStream::OpSeek(Stream* s, int64_t offset, int32_t origin)
{
    auto* m = static_cast<MemStream*>(s);
    int64_t base;
    switch (origin)
    {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = static_cast<int64_t>(m->pos_); break;
    case kSeekEnd:
        if (offset != 0)
            return kErrSeek;
        base = static_cast<int64_t>(m->data_.size());
        break;
    default: return kErrSeek;
    }
    // base is never negative, so only a positive offset can overflow, and that is tested by
    // subtraction. Positions past the end are accepted; the data grows only on a later write.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
        return kErrSeek;
    m->pos_ = static_cast<uint64_t>(base + offset);
    return kOk;
}

}  // namespace yxzip
