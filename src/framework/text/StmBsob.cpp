// The byte-block stream over an owned YxBsob.
#include "YxGenI/StmBsob.h"

#include <cstring>

const CLSID CLSID_YxStmBsob = {0x162E1BFC, 0x7202, 0x4565, {0x80, 0xF2, 0x93, 0xDC, 0x51, 0x5D, 0xF9, 0x88}};

YX_DEFINE_CLASS(YxStmBsob, CLSID_YxStmBsob, 0, L"", IEntryPoint_YxStmBsob)

HRESULT YxStmBsob::InitApi(uint32_t granularity, void* block)
{
    m_pos = 0;
    m_granularity = granularity ? granularity : 1;
    return SetBsob(block);
}

HRESULT YxStmBsob::PrimResize(uint64_t size)
{
    uint64_t rounded = (size + m_granularity - 1) / m_granularity * m_granularity;
    // Also a sum that wraps: its low bits would be a small size.
    if (size > YX_BSOB_SIZE_MASK || rounded > YX_BSOB_SIZE_MASK)
        return YX_E_SIZE_LIMIT;
    uint32_t old = m_bsob.GetSize();
    if (rounded == old)
        return S_FALSE;
    HRESULT hr = m_bsob.Resize(static_cast<uint32_t>(rounded));
    if (FAILED(hr))
        return hr;
    // The heap's old bytes must not become stream content (a padding of the
    // granularity, a SetSize beyond what was written).
    if (rounded > old)
        memset(m_bsob.GetData() + old, 0, static_cast<size_t>(rounded - old));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxStmBsob::SetBsob(void* block)
{
    m_bsob.Attach(block);
    return Rewind();
}

void* STDMETHODCALLTYPE YxStmBsob::Detach()
{
    m_pos = 0;
    return m_bsob.Detach();
}

HRESULT YxStmBsobCreate(IYxStmBsob** out)
{
    return YxCreateByEntryPoint<YxStmBsob, IEntryPoint_YxStmBsob>(CLSID_YxStmBsob, out, 1u, nullptr);
}
