// The repeating-key XOR filter stream.
#include "YxGenI/StmCryptXor.h"
#include "YxGenI/SmartPtr.h"

const CLSID CLSID_YxStmCryptXor = {0x1DA9A20C, 0xA10C, 0x4F8A, {0x9C, 0x46, 0x27, 0xB4, 0xC0, 0x58, 0x66, 0x0E}};

YX_DEFINE_CLASS(YxStmCryptXor, CLSID_YxStmCryptXor, 0, L"Repeating-key XOR filter stream", IEntryPoint_YxStmCryptXor)

namespace {

// Writes go through a buffer of this size on the stack: the caller's data is
// never changed and no heap memory is used.
constexpr uint32_t kChunk = 1024;

template <class I>
HRESULT QueryUnder(IUnknown* under, I** out)
{
    *out = nullptr;
    if (!under)
        return E_NOINTERFACE;
    return under->QueryInterface(__uuidof(I), reinterpret_cast<void**>(out));
}

}  // namespace

YX_QI_SPEC YxStmCryptXor::YxQiExtra()
{
    static const YX_QI_ENTRY rows[3] = {
        {&__uuidof(ISequentialStream), -1, &YxStmCryptXor::QiUnderlying},
        {&__uuidof(IYxSeqStm), -1, &YxStmCryptXor::QiUnderlying},
        {&__uuidof(IYxStm), -1, &YxStmCryptXor::QiUnderlying},
    };
    return YX_QI_SPEC{rows, 3};
}

HRESULT YxStmCryptXor::QiUnderlying(void* base, REFIID riid, uint32_t, void** out)
{
    YxStmCryptXor* self = static_cast<YxStmCryptXor*>(static_cast<_ObjImplBase*>(static_cast<IYxUnk*>(base)));
    if (IsEqualGUID(riid, __uuidof(ISequentialStream)))
    {
        *out = static_cast<IYxStmCryptXor*>(self);
        return S_OK;
    }
    // Positioning or a size is offered only where the stream below has it.
    IUnknown* probe = nullptr;
    HRESULT hr =
        self->m_underlying ? self->m_underlying->QueryInterface(riid, reinterpret_cast<void**>(&probe)) : E_NOINTERFACE;
    if (FAILED(hr))
        return E_NOINTERFACE;
    probe->Release();
    if (IsEqualGUID(riid, __uuidof(IYxStm)))
        *out = static_cast<IYxStm*>(self);
    else
        *out = static_cast<IYxStmCryptXor*>(self);
    return S_OK;
}

HRESULT YxStmCryptXor::Init(IUnknown* underlying, uint32_t, const YX_STMCRYPTXOR_KEY* key)
{
    // A key of no bytes has no position to take a key byte from.
    if (!underlying || !key || key->cbSize != sizeof(YX_STMCRYPTXOR_KEY) || !key->key || key->length == 0)
        return E_INVALIDARG;
    m_underlying.Assign(underlying);
    m_key.pv = const_cast<void*>(key->key);
    m_key.cb = key->length;
    m_pos = 0;
    return S_OK;
}

STDMETHODIMP YxStmCryptXor::Commit(DWORD flags)
{
    if (flags != 0)
        return S_FALSE;
    YxP<IYxSeqStm> seq;
    if (FAILED(QueryUnder(m_underlying.Get(), seq.GetAddressOf())))
        return S_FALSE;
    return seq->Commit(0);
}

uint64_t YxStmCryptXor::PrimGetSize()
{
    YxP<IYxSeqStm> seq;
    if (FAILED(QueryUnder(m_underlying.Get(), seq.GetAddressOf())))
        return YX_STM_SIZE_UNKNOWN;
    return seq->GetSize();
}

HRESULT YxStmCryptXor::PrimResize(uint64_t size)
{
    YxP<IYxSeqStm> seq;
    HRESULT hr = QueryUnder(m_underlying.Get(), seq.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return seq->SetSize(size);
}

HRESULT YxStmCryptXor::PrimReadAt(uint64_t pos, void* buffer, uint32_t* count)
{
    YxP<ISequentialStream> seq;
    HRESULT hr = QueryUnder(m_underlying.Get(), seq.GetAddressOf());
    if (FAILED(hr))
        return hr;
    ULONG n = 0;
    hr = seq->Read(buffer, *count, &n);
    if (FAILED(hr))
        return hr;
    // A stream that claims more than it was asked for must not make us XOR past the buffer.
    if (n > *count)
        n = *count;
    YxMemXorCyclic(buffer, n, &m_key, pos);
    *count = n;
    return S_OK;
}

HRESULT YxStmCryptXor::PrimWriteAt(uint64_t pos, const void* buffer, uint32_t* count)
{
    YxP<ISequentialStream> seq;
    HRESULT hr = QueryUnder(m_underlying.Get(), seq.GetAddressOf());
    if (FAILED(hr))
        return hr;
    uint8_t chunk[kChunk];
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    uint32_t remaining = *count, done = 0;
    uint64_t p = pos;
    while (remaining > 0)
    {
        uint32_t n = remaining < kChunk ? remaining : kChunk;
        memcpy(chunk, src, n);
        YxMemXorCyclic(chunk, n, &m_key, p);
        ULONG w = 0;
        hr = seq->Write(chunk, n, &w);
        if (FAILED(hr))
        {
            // The base keeps the filter's position on a failure; the stream
            // below must stand there too, not after the chunks that got through.
            if (done)
            {
                YxP<IYxStm> stm;
                if (SUCCEEDED(QueryUnder(m_underlying.Get(), stm.GetAddressOf())))
                    stm->Seek(pos, YX_STM_SEEK_SET, nullptr);
            }
            return hr;
        }
        if (w > n)
            w = n;
        done += w;
        p += w;
        src += w;
        if (w < n)
            break;
        remaining -= w;
    }
    *count = done;
    return S_OK;
}

HRESULT YxStmCryptXor::PrimSeekCalc(uint64_t size, uint64_t offset, uint32_t origin, uint64_t* pos)
{
    YxP<IYxStm> stm;
    HRESULT hr = QueryUnder(m_underlying.Get(), stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // The new position by the base's rule, and the stream below sought there
    // from its start: each class reads an end-relative offset its own way (a
    // file adds it to the end, the base counts back), so passing the origin on
    // would part the two positions.
    uint64_t q = *pos;
    hr = YxStmBase::PrimSeekCalc(size, offset, origin, &q);
    if (FAILED(hr))
        return hr;
    hr = stm->Seek(q, YX_STM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    *pos = q;
    return S_OK;
}

HRESULT YxStmCryptXorCreate(IUnknown* underlying, const YX_STMCRYPTXOR_KEY* key, IYxStmCryptXor** out)
{
    return YxCreateByEntryPoint<YxStmCryptXor, IEntryPoint_YxStmCryptXor>(CLSID_YxStmCryptXor, out, underlying, 8u,
                                                                          key);
}
