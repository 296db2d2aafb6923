// The blob stream over its own page block.
#include "YxGenI/StmBlob.h"

const CLSID CLSID_YxStmBlob = {0x8BFFD999, 0xE1D4, 0x403D, {0xBB, 0x06, 0x19, 0x49, 0x0D, 0x31, 0xFE, 0xB8}};

YX_DEFINE_CLASS(YxStmBlob, CLSID_YxStmBlob, 0, L"", IEntryPoint_YxStmBlob)

HRESULT YxStmBlob::InitApi(YxBlob* blob)
{
    m_pos = 0;
    if (blob)
        m_blob.MoveFrom(*blob);
    return S_OK;
}

HRESULT YxStmBlob::PrimResize(uint64_t size)
{
    // The block's size is 32-bit: the low half of a larger size would cut the
    // content instead of growing it.
    if (size > 0xFFFFFFFFull)
        return YX_E_SIZE_LIMIT;
    HRESULT hr = m_blob.Resize(static_cast<uint32_t>(size), false);
    // A shrink that found no pages leaves the old size: not a success either.
    if (FAILED(hr))
        return hr;
    return m_blob.GetSize() < size ? E_OUTOFMEMORY : S_OK;
}

HRESULT STDMETHODCALLTYPE YxStmBlob::SetBlob(YxBlob* blob)
{
    if (blob)
        m_blob.MoveFrom(*blob);
    else
        m_blob.Resize(0, false);
    return Rewind();
}

HRESULT STDMETHODCALLTYPE YxStmBlob::Detach(YxBlob* blob)
{
    if (!blob)
        return E_POINTER;
    m_pos = 0;
    m_blob.Detach(blob);
    return S_OK;
}
