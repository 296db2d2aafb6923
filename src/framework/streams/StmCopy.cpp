// Stream copy and comparison between any two stream objects.
#include "YxGenI/Stream.h"
#include "YxGenI/SmartPtr.h"

#include <cstring>

namespace {

// Copies one stream object to another and compares two, asking each object which interfaces it
// answers and using the best of them. A copy places the destination, may grow it, then moves data
// either directly through IYxStmBuf or through a CopyBuffer with Read and Write, and last
// truncates and commits if asked. The comparison reads both sides into the halves of one buffer.
// Both work from the streams' current positions and can be stopped by the callback in the context.
const uint64_t kUnknown = YX_STM_SIZE_UNKNOWN;

// One side of a copy or comparison: the interfaces the object answers.
struct YxStmCopyEnd
{
    // Read and Write: slots 3 and 4, which every stream interface has.
    YxP<ISequentialStream> io;
    YxP<IYxSeqStm> seq;
    YxP<IYxStmBuf> buf;
    YxP<IYxStm> stm;
    // Kept for objects without IYxStm; neither the copy nor the comparison uses it.
    YxP<IStream> istm;

    // A missing IYxSeqStm, IYxStmBuf or IYxStm is no failure; the pointer stays null and the
    // callers test it before use. Only an object without any way to Read and Write is refused.
    HRESULT Init(IUnknown* obj)
    {
        seq.Query(obj);
        buf.Query(obj);
        stm.Query(obj);
        if (!stm)
            istm.Query(obj);
        if (FAILED(io.Query(obj)))
        {
            // A framework stream that does not list ISequentialStream still has
            // its Read and Write in the same slots with the same arguments.
            if (!seq)
                return E_NOINTERFACE;
            io.Assign(reinterpret_cast<ISequentialStream*>(seq.Get()));
        }
        return S_OK;
    }

    // Without IYxStm the position cannot be learned and counts as 0.
    uint64_t Pos() { return stm ? stm->GetPos() : 0; }
};

// A buffer lent through the context, or one of the given size from the heap.
class CopyBuffer
{
public:
    // A lent buffer is used at its own size and stays the lender's. A lent length without a
    // pointer gives size 0, which callers treat as having no buffer; the heap is not tried then.
    CopyBuffer(YX_STGCOPY_CTX* ctx, uint32_t fallback)
    {
        if (ctx && YxStrPieceLenOf(ctx->buffer.len))
        {
            m_data = static_cast<uint8_t*>(const_cast<void*>(ctx->buffer.text));
            m_size = YxStrPieceLenOf(ctx->buffer.len);
            if (!m_data)
                m_size = 0;
        }
        else
        {
            m_data = static_cast<uint8_t*>(YxMemRealloc(fallback, nullptr));
            // Only a heap block is marked as owned, so the destructor leaves a lent buffer alone.
            m_owned = m_data != nullptr;
            m_size = m_data ? fallback : 0;
        }
    }
    ~CopyBuffer()
    {
        if (m_owned)
            YxMemFree(m_data);
    }
    // A copy would hold the same heap block and free it a second time.
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;

    uint8_t* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    bool m_owned = false;
};

// Hands the progress to the callback; true when it asks to stop.
bool ReportAborted(YX_STGCOPY_CTX* ctx, uint64_t total, uint64_t done)
{
    if (!ctx || !ctx->cb)
        return false;
    // The progress is handed over before the question, so the callback can decide on the latest
    // numbers. total is all ones when the size is unknown.
    YX_STGCOPY_PROGRESS progress = {sizeof(YX_STGCOPY_PROGRESS), total, done};
    ctx->cb->OnProgress(&progress);
    return ctx->cb->IsAborted();
}

HRESULT SeekBack(IYxStm* stm, uint64_t count)
{
    if (!count)
        return S_OK;
    // The subtraction wraps on purpose: a count of 4096 becomes 2^64 - 4096, which taken as a
    // signed distance is -4096.
    return stm->Seek(0 - count, YX_STM_SEEK_CUR, nullptr);
}

}  // namespace

HRESULT YxStmCopy(IUnknown* dst, IUnknown* src, uint32_t op, uint32_t flags, uint64_t size, uint64_t* read,
                  uint64_t* written, YX_STGCOPY_CTX* ctx)
{
    if (!dst || !src)
        return E_INVALIDARG;
    // Only the low 16 bits carry the operation; the upper half is ignored.
    uint32_t code = op & 0xFFFFu;
    if (code & ~(YX_STMCOPY_SET | YX_STMCOPY_ADD | YX_STMCOPY_COPY))
        return YX_E_UNSUPPORTED;
    YxStmCopyEnd d, s;
    HRESULT hr = d.Init(dst);
    if (SUCCEEDED(hr))
        hr = s.Init(src);
    if (FAILED(hr))
        return hr;

    if (size == kUnknown && s.seq)
        size = s.seq->GetSize();
    bool backwards = (flags & YX_STMCOPY_F_BACKWARDS) != 0;
    // Checked before the destination is touched: a refused copy changes nothing.
    if (backwards && (size == kUnknown || !s.stm || !d.stm))
        return YX_E_UNSUPPORTED;
    bool isAdd = code == YX_STMCOPY_ADD;
    bool isCopy = code == YX_STMCOPY_COPY;

    uint64_t start = 0;
    if (d.seq)
    {
        // Adding starts at the destination's end, a plain copy leaves the destination where it
        // stands, and the rest start over from the beginning.
        if (isAdd)
        {
            start = d.seq->GetSize();
            if (d.stm && start != kUnknown)
            {
                hr = d.stm->Seek(start, YX_STM_SEEK_SET, nullptr);
                if (FAILED(hr))
                    return hr;
            }
        }
        else if (!isCopy)
        {
            hr = d.seq->Rewind();
            if (FAILED(hr))
                return hr;
        }
    }

    // Makes room ahead of the writes. Adding 50 bytes to a destination of 100 gives pos 100 and
    // needed 150, so its size is set to 150.
    if ((flags & YX_STMCOPY_F_GROW) && size != kUnknown && !isCopy)
    {
        uint64_t pos = d.Pos();
        uint64_t needed = pos + size;
        if (start < needed && d.seq)
        {
            HRESULT r = d.seq->SetSize(needed);
            if (r == S_FALSE)
            {
                // S_FALSE means that the size was not changed, so the copy is cut to the room
                // there is: with pos 100 and a size of 120, 20 bytes remain to be copied.
                uint64_t now = d.seq->GetSize();
                size = now > pos ? now - pos : 0;
            }
            else if (FAILED(r) && r != E_NOTIMPL && r != YX_E_UNSUPPORTED)
            {
                return r;
            }
        }
    }

    // Taken only now, because the growing above can change size.
    bool known = size != kUnknown;
    bool hasCb = ctx && ctx->cb;
    uint64_t totalRead = 0, totalWritten = 0;
    if (backwards)
    {
        // Both sides start at the far end and work towards the front, so a range moved to a later,
        // overlapping place is read before it is overwritten. With 10000 bytes and steps of 4096,
        // the steps begin at 5904, 1808 and 0.
        hr = s.stm->Seek(size, YX_STM_SEEK_CUR, nullptr);
        if (SUCCEEDED(hr))
            hr = d.stm->Seek(size, YX_STM_SEEK_CUR, nullptr);
        if (FAILED(hr))
            return hr;
    }

    bool aborted = false;
    if (d.buf || s.buf)
    {
        for (;;)
        {
            uint64_t remaining = known ? size - totalWritten : kUnknown;
            if (!remaining)
                break;
            // With a known size and no callback everything goes in one call; otherwise it goes in
            // pieces, so that the callback gets its turn.
            uint64_t chunk = known && !hasCb ? remaining : YX_STMCOPY_BUFFER;
            if (chunk > remaining)
                chunk = remaining;
            if (backwards)
            {
                hr = SeekBack(s.stm, chunk);
                if (SUCCEEDED(hr))
                    hr = SeekBack(d.stm, chunk);
                if (FAILED(hr))
                    return hr;
            }
            uint64_t moved = 0;
            // The destination's buffer is preferred if both sides have one. Either way the data
            // needs no buffer here.
            if (d.buf)
                hr = d.buf->ReadFrom(s.io, chunk, &moved);
            else
                hr = s.buf->WriteTo(d.io, chunk, &moved);
            if (FAILED(hr))
                return hr;
            totalRead += moved;
            totalWritten += moved;
            // The move carried both sides forward again; stepping back puts them at the front of
            // the finished piece, where the next step expects them.
            if (backwards)
            {
                hr = SeekBack(s.stm, moved);
                if (SUCCEEDED(hr))
                    hr = SeekBack(d.stm, moved);
                if (FAILED(hr))
                    return hr;
            }
            if (ReportAborted(ctx, size, totalWritten))
            {
                aborted = true;
                break;
            }
            // Nothing moved means no more data, which is the way out when the size is unknown.
            if (!moved)
                break;
        }
    }
    else
    {
        CopyBuffer buffer(ctx, YX_STMCOPY_BUFFER);
        if (!buffer.Size())
            return E_OUTOFMEMORY;
        for (;;)
        {
            uint64_t remaining = known ? size - totalWritten : kUnknown;
            if (!remaining)
                break;
            // The cast loses nothing, as it is made only when the remainder is below the 32-bit
            // buffer size.
            uint32_t n = remaining < buffer.Size() ? static_cast<uint32_t>(remaining) : buffer.Size();
            if (backwards)
            {
                hr = SeekBack(s.stm, n);
                if (SUCCEEDED(hr))
                    hr = SeekBack(d.stm, n);
                if (FAILED(hr))
                    return hr;
            }
            ULONG got = 0;
            hr = s.io->Read(buffer.Data(), n, &got);
            if (FAILED(hr))
                return hr;
            totalRead += got;
            if (backwards)
            {
                hr = SeekBack(s.stm, got);
                if (FAILED(hr))
                    return hr;
            }
            // Asked between reading and writing too, so an abort here leaves totalRead ahead of
            // totalWritten by the piece just read.
            if (ReportAborted(ctx, size, totalWritten))
            {
                aborted = true;
                break;
            }
            if (!got)
                break;
            ULONG put = 0;
            hr = d.io->Write(buffer.Data(), got, &put);
            if (FAILED(hr))
                return hr;
            totalWritten += put;
            if (backwards)
            {
                HRESULT r = SeekBack(d.stm, put);
                if (FAILED(r))
                    return r;
            }
            if (ReportAborted(ctx, size, totalWritten))
            {
                aborted = true;
                break;
            }
            // A full destination: what is left cannot go anywhere.
            if (hr == S_FALSE)
                break;
        }
    }

    // The totals are handed out for an aborted copy as well; the error returns above leave them
    // unset.
    if (read)
        *read = totalRead;
    if (written)
        *written = totalWritten;
    if (aborted)
        return E_ABORT;

    // Drops what is left of older content: after a forward YX_STMCOPY_SET of 200 bytes over 500,
    // the position is 200 and the size becomes 200.
    if ((flags & YX_STMCOPY_F_TRUNCATE) && !isCopy && d.seq && d.stm)
    {
        hr = d.seq->SetSize(d.stm->GetPos());
        if (FAILED(hr))
            return hr;
    }
    if (code == YX_STMCOPY_SET && d.seq)
    {
        hr = d.seq->Commit(0);
        if (FAILED(hr))
            return hr;
    }
    // A shortfall is reported without being an error: 60 bytes written of a known 100 give
    // S_FALSE. With an unknown size there is nothing to fall short of.
    return known && totalWritten != size ? S_FALSE : S_OK;
}

namespace {

// A size given by the caller wins. Otherwise it is what lies after the position: 100 bytes with
// the position at 30 leave 70, and a position past the end leaves 0, not a wrapped number.
uint64_t RemainderOf(YxStmCopyEnd& end, uint64_t size)
{
    if (size != kUnknown)
        return size;
    if (!end.seq)
        return kUnknown;
    uint64_t total = end.seq->GetSize();
    if (total == kUnknown || !end.stm)
        return total;
    uint64_t pos = end.stm->GetPos();
    return pos <= total ? total - pos : 0;
}

}  // namespace

// Gives -1, 0 or 1 as an order and -2 for a failure or an abort, so callers must not take every
// negative result as "less". A null object sorts before any other, and two nulls are equal.
int YxStmCompare(IUnknown* a, IUnknown* b, uint64_t sizeA, uint64_t sizeB, YX_STGCOPY_CTX* ctx)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    YxStmCopyEnd ea, eb;
    if (FAILED(ea.Init(a)) || FAILED(eb.Init(b)))
        return -2;
    sizeA = RemainderOf(ea, sizeA);
    sizeB = RemainderOf(eb, sizeB);
    // Different known sizes decide the result without any reading; the shorter side is the
    // smaller, whatever its content.
    if (sizeA != kUnknown && sizeB != kUnknown && sizeA != sizeB)
        return sizeA < sizeB ? -1 : 1;

    CopyBuffer buffer(ctx, YX_STMCMP_BUFFER);
    // One buffer serves both sides, so a lent buffer needs at least 2 bytes.
    uint32_t half = buffer.Size() / 2;
    if (!half)
        return -2;
    uint8_t* first = buffer.Data();
    uint8_t* second = first + half;
    // The unknown mark is the largest value, so a known size on either side wins. If both are
    // unknown, the loop runs until the streams end or differ.
    uint64_t count = sizeA < sizeB ? sizeA : sizeB;
    uint64_t done = 0;
    while (done < count)
    {
        uint64_t left = count - done;
        uint32_t n = left < half ? static_cast<uint32_t>(left) : half;
        ULONG gotA = 0, gotB = 0;
        if (FAILED(ea.io->Read(first, n, &gotA)))
            return -2;
        if (ReportAborted(ctx, count, done))
            return -2;
        if (FAILED(eb.io->Read(second, n, &gotB)))
            return -2;
        if (gotA != gotB)
            return gotA < gotB ? -1 : 1;
        // Both sides ended together without a difference, so they are equal.
        if (!gotA)
            break;
        int c = memcmp(first, second, gotA);
        // memcmp promises only a sign; the result is reduced to -1 or 1 so that it cannot be
        // mistaken for the failure value -2.
        if (c)
            return c < 0 ? -1 : 1;
        done += gotA;
        if (ReportAborted(ctx, count, done))
            return -2;
    }
    return 0;
}
