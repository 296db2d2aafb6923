// The stream base: every slot of the framework and platform stream interfaces
// over the primitives of a class.
#include "YxGenI/Stream.h"
#include "YxGenI/StmAttached.h"

#include <cstring>

namespace {

// Bytes from pos to the end; 0 should a class ever report a position past it.
// Compared this way, counts near 2^64 cannot wrap into a small sum.
uint64_t Remainder(uint64_t size, uint64_t pos) { return pos <= size ? size - pos : 0; }

}  // namespace

HRESULT YxStmBase::PrimSeekCalc(uint64_t size, uint64_t offset, uint32_t origin, uint64_t* pos)
{
    switch (origin)
    {
    case YX_STM_SEEK_CUR: *pos += offset; break;
    case YX_STM_SEEK_END: *pos = size - offset; break;
    default: *pos = offset; break;
    }
    return S_OK;
}

// memmove: two streams over one block (a range moved inside the same data)
// hand each other overlapping ranges.
HRESULT YxStmBase::MemReadAt(uint64_t pos, void* buffer, uint32_t* count)
{
    if (*count)
        memmove(buffer, PrimGetBlock() + static_cast<uint32_t>(pos), *count);
    return S_OK;
}

HRESULT YxStmBase::MemWriteAt(uint64_t pos, const void* buffer, uint32_t* count)
{
    if (*count)
        memmove(PrimGetBlock() + static_cast<uint32_t>(pos), buffer, *count);
    return S_OK;
}

HRESULT YxStmBase::StmRead(void* buffer, ULONG count, ULONG* done)
{
    uint64_t size = PrimGetSize();
    uint64_t pos = PrimGetPos();
    uint32_t n = count <= Remainder(size, pos) ? count : static_cast<uint32_t>(Remainder(size, pos));
    if (n)
    {
        HRESULT hr = PrimReadAt(pos, buffer, &n);
        if (FAILED(hr))
            return hr;
        PrimSetPos(pos + n);
    }
    if (done)
        *done = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT YxStmBase::GrowFor(uint64_t pos, uint64_t* wanted)
{
    if (*wanted <= Remainder(PrimGetSize(), pos))
        return S_OK;
    // Through the interface, so that the class's own SetSize (and its limit) applies.
    IYxSeqStm* seq = nullptr;
    HRESULT hr = PrimGetStm()->QueryInterface(__uuidof(IYxSeqStm), reinterpret_cast<void**>(&seq));
    if (FAILED(hr))
        return hr;
    // A sum that wraps would ask for a tiny size and truncate the stream.
    uint64_t target = pos + *wanted < pos ? YX_STM_SIZE_UNKNOWN : pos + *wanted;
    hr = seq->SetSize(target);
    seq->Release();
    if (FAILED(hr))
        return hr;
    // S_FALSE (could not grow, or not that far) stops the transfer at the end;
    // so does a class that claimed success without covering the range, because
    // the memory primitives copy without looking.
    uint64_t left = Remainder(PrimGetSize(), pos);
    if (hr != S_OK || *wanted > left)
        *wanted = left;
    return S_OK;
}

HRESULT YxStmBase::StmWrite(const void* buffer, ULONG count, ULONG* done)
{
    uint64_t pos = PrimGetPos();
    uint64_t wanted = count;
    HRESULT hr = GrowFor(pos, &wanted);
    if (FAILED(hr))
        return hr;
    uint32_t w = static_cast<uint32_t>(wanted);
    if (w)
    {
        hr = PrimWriteAt(pos, buffer, &w);
        if (FAILED(hr))
            return hr;
        PrimSetPos(pos + w);
    }
    if (done)
        *done = w;
    return w == count ? S_OK : S_FALSE;
}

HRESULT YxStmBase::StmSetSizeLimited(uint64_t size)
{
    if (size >= 0x100000000ull)
        return YX_E_SIZE_LIMIT;
    return StmResizeRule(size);
}

HRESULT YxStmBase::StmResizeRule(uint64_t size)
{
    HRESULT hr = PrimResize(size);
    uint64_t now = PrimGetSize();
    if (PrimGetPos() > now)
        PrimSetPos(now);
    return hr;
}

HRESULT YxStmBase::StmSeek(uint64_t offset, uint32_t origin, uint64_t* newPos)
{
    uint64_t pos = PrimGetPos();
    if (origin == YX_STM_SEEK_CUR && offset == 0)
    {
        if (newPos)
            *newPos = pos;
        return S_OK;
    }
    uint64_t size = PrimGetSize();
    uint64_t target = origin == YX_STM_SEEK_CUR ? pos + offset : offset;
    if (target > size)
        return E_INVALIDARG;
    uint64_t q = pos;
    HRESULT hr = PrimSeekCalc(size, offset, origin, &q);
    if (FAILED(hr))
        return hr;
    PrimSetPos(q);
    if (newPos)
        *newPos = q;
    return hr;
}

HRESULT YxStmBase::StmClone(IYxStmAttached** out) { return YxStmCloneOf(PrimGetStm(), out); }

HRESULT YxStmBase::StmWriteTo(ISequentialStream* dst, uint64_t count, uint64_t* moved)
{
    if (!dst)
        return E_INVALIDARG;
    uint64_t size = PrimGetSize();
    uint64_t pos = PrimGetPos();
    uint64_t left = Remainder(size, pos);
    uint32_t n = static_cast<uint32_t>(count <= left ? count : left);
    ULONG m = 0;
    HRESULT hr = dst->Write(PrimGetBlock() + static_cast<uint32_t>(pos), n, &m);
    if (FAILED(hr))
        return hr;
    PrimSetPos(pos + m);
    if (moved)
        *moved = m;
    return m == count ? S_OK : S_FALSE;
}

HRESULT YxStmBase::StmReadFrom(ISequentialStream* src, uint64_t count, uint64_t* moved)
{
    if (!src)
        return E_INVALIDARG;
    uint64_t pos = PrimGetPos();
    HRESULT hr = GrowFor(pos, &count);
    if (FAILED(hr))
        return hr;
    ULONG m = 0;
    hr = src->Read(PrimGetBlock() + static_cast<uint32_t>(pos), static_cast<uint32_t>(count), &m);
    if (FAILED(hr))
        return hr;
    PrimSetPos(pos + m);
    if (moved)
        *moved = m;
    return m == count ? S_OK : S_FALSE;
}

HRESULT YxStmBase::StmStat(STATSTG* stat)
{
    if (!stat)
        return STG_E_INVALIDPOINTER;
    memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    uint64_t size = PrimGetSize();
    stat->cbSize.QuadPart = size == YX_STM_SIZE_UNKNOWN ? 0 : size;
    return S_OK;
}

HRESULT YxStmBase::StmCopyTo(IStream* dst, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written)
{
    uint64_t r = 0, w = 0;
    HRESULT hr = YxStmCopy(dst, PrimGetStm(), YX_STMCOPY_ADD, 0, count.QuadPart, &r, &w, nullptr);
    if (FAILED(hr))
        return hr;
    if (read)
        read->QuadPart = r;
    if (written)
        written->QuadPart = w;
    return hr;
}

HRESULT YxStmBase::StmLockReadAt(uint64_t offset, void* buffer, ULONG count, ULONG* done)
{
    IYxStm* stm = PrimGetStm();
    HRESULT hr = stm->Seek(offset, YX_STM_SEEK_SET, nullptr);
    if (hr != S_OK)
        return hr;
    return stm->Read(buffer, count, done);
}

HRESULT YxStmBase::StmLockWriteAt(uint64_t offset, const void* buffer, ULONG count, ULONG* done)
{
    IYxStm* stm = PrimGetStm();
    HRESULT hr = stm->Seek(offset, YX_STM_SEEK_SET, nullptr);
    if (hr != S_OK)
        return hr;
    return stm->Write(buffer, count, done);
}
