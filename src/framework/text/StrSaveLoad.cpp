// Saved forms of byte blocks and heap strings: a version byte 1, the compact
// length, then the data.
#include "text/StrImpl.h"

#include "YxGenI/Transfer.h"
#include "streams/SavedForm.h"

using namespace YxStrImpl;

namespace {

const BYTE kVersion = 1;

// The saved length comes from outside: a damaged or hostile stream could claim
// up to 4 GiB. The block therefore grows only as the data really arrives,
// starting from this many bytes and doubling, so that a short stream fails
// after a small allocation instead of a huge one.
const UINT kFirstChunkBytes = 64 * 1024;

HRESULT WriteHeader(IYxSeqStm* stm, UINT length)
{
    HRESULT hr = YxStmWriteExact(stm, &kVersion, 1);
    if (FAILED(hr))
        return hr;
    return YxStmWriteLen(stm, length);
}

HRESULT ReadHeader(IYxSeqStm* stm, UINT* length)
{
    HRESULT hr = YxStmReadVersion(stm, kVersion);
    if (FAILED(hr))
        return hr;
    *length = 0;
    return YxStmReadLen(stm, length);
}

// Reads `units` elements into a block that `resize(count)` grows; `extra` is
// the number of elements the block holds beyond the data (the terminator).
template <class C, class ResizeFn>
HRESULT ReadGrowing(IYxSeqStm* stm, C*& p, UINT units, UINT extra, ResizeFn resize)
{
    UINT chunk = kFirstChunkBytes / sizeof(C);
    UINT have = 0;
    while (have < units)
    {
        UINT want = units - have < chunk ? units - have : chunk;
        HRESULT hr = resize(have + want + extra);
        if (FAILED(hr))
            return hr;
        hr = YxStmReadExact(stm, p + have, want * (UINT)sizeof(C));
        if (FAILED(hr))
            return hr;
        have += want;
        if (chunk < 0x10000000u / sizeof(C))
            chunk *= 2;
    }
    return S_OK;
}

template <class C>
HRESULT SaveStr(const C* p, IYxSeqStm* stm)
{
    UINT count = Count(p);
    HRESULT hr = WriteHeader(stm, count);
    if (FAILED(hr))
        return hr;
    if (count > 1)
        hr = YxStmWriteExact(stm, p, (count - 1) * (UINT)sizeof(C));
    return hr;
}

template <class C>
HRESULT LoadStr(C*& p, IYxSeqStm* stm)
{
    UINT count = 0;
    HRESULT hr = ReadHeader(stm, &count);
    if (SUCCEEDED(hr))
    {
        if (!count)
        {
            p = static_cast<C*>(YxBsobFree(p));
            return S_OK;
        }
        if (count > Traits<C>::MaxCount)
            hr = YX_E_FILE_CORRUPT;
        else
        {
            hr = Resize(p, 1);
            if (SUCCEEDED(hr))
                hr = ReadGrowing(stm, p, count - 1, 1, [&p](UINT n) { return Resize(p, n); });
            if (SUCCEEDED(hr))
                p[count - 1] = 0;
        }
    }
    if (FAILED(hr))
        p = static_cast<C*>(YxBsobFree(p));
    return hr;
}

}  // namespace

HRESULT YxStrA::Save(IYxSeqStm* stm) const { return SaveStr(m_p, stm); }
HRESULT YxStrA::Load(IYxSeqStm* stm) { return LoadStr(m_p, stm); }
HRESULT YxStrW::Save(IYxSeqStm* stm) const { return SaveStr(m_p, stm); }
HRESULT YxStrW::Load(IYxSeqStm* stm) { return LoadStr(m_p, stm); }

HRESULT YxBsob::Save(IYxSeqStm* stm) const
{
    UINT size = GetSize();
    HRESULT hr = WriteHeader(stm, size);
    if (FAILED(hr))
        return hr;
    return YxStmWriteExact(stm, m_p, size);
}

HRESULT YxBsob::Load(IYxSeqStm* stm)
{
    UINT size = 0;
    HRESULT hr = ReadHeader(stm, &size);
    if (SUCCEEDED(hr))
    {
        if (size > YX_BSOB_SIZE_MASK)
            hr = YX_E_FILE_CORRUPT;
        else if (!size)
            hr = Resize(0);
        else
        {
            BYTE* p = GetData();
            hr = ReadGrowing(stm, p, size, 0, [this, &p](UINT n) {
                HRESULT h = Resize(n);
                p = GetData();
                return h;
            });
        }
    }
    if (FAILED(hr))
        Free();
    return hr;
}
