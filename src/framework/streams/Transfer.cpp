// Exact transfers and the compact length prefix.
#include "YxGenI/Transfer.h"

namespace {

// A transfer that moved fewer bytes than asked is a truncated (or full) stream,
// whatever success code the stream chose to report it with: a loader must never
// go on with a partly filled buffer.
HRESULT FinishExact(HRESULT hr, ULONG done, UINT count)
{
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE || done != count)
        return YX_E_FILE_CORRUPT;
    return hr;
}

}  // namespace

HRESULT YxStmReadExact(IYxSeqStm* stm, void* buffer, UINT count)
{
    if (!count)
        return S_OK;
    if (!stm || !buffer)
        return E_INVALIDARG;
    ULONG done = 0;
    HRESULT hr = stm->Read(buffer, count, &done);
    return FinishExact(hr, done, count);
}

HRESULT YxStmWriteExact(IYxSeqStm* stm, const void* buffer, UINT count)
{
    if (!count)
        return S_OK;
    if (!stm || !buffer)
        return E_INVALIDARG;
    ULONG done = 0;
    HRESULT hr = stm->Write(buffer, count, &done);
    return FinishExact(hr, done, count);
}

HRESULT YxStmWriteLen(IYxSeqStm* stm, UINT length)
{
    BYTE bytes[5];
    UINT width;
    if (length <= 0xFF)
    {
        bytes[0] = 0;
        width = 1;
    }
    else if (length <= 0xFFFF)
    {
        bytes[0] = 1;
        width = 2;
    }
    else
    {
        bytes[0] = 2;
        width = 4;
    }
    for (UINT i = 0; i < width; ++i)
        bytes[1 + i] = (BYTE)(length >> (8 * i));
    HRESULT hr = YxStmWriteExact(stm, bytes, 1);
    if (FAILED(hr))
        return hr;
    return YxStmWriteExact(stm, bytes + 1, width);
}

HRESULT YxStmReadLen(IYxSeqStm* stm, UINT* length)
{
    BYTE tag = 0;
    HRESULT hr = YxStmReadExact(stm, &tag, 1);
    if (FAILED(hr))
        return hr;
    UINT width;
    switch (tag)
    {
    case 0: width = 1; break;
    case 1: width = 2; break;
    case 2: width = 4; break;
    case 3: return MEM_E_INVALID_SIZE;
    default:
        // Tags above 3 carry no length; the caller's preset 0 stands.
        return hr;
    }
    BYTE bytes[4] = {0, 0, 0, 0};
    hr = YxStmReadExact(stm, bytes, width);
    if (FAILED(hr))
        return hr;
    UINT value = 0;
    for (UINT i = 0; i < width; ++i)
        value |= (UINT)bytes[i] << (8 * i);
    if (length)
        *length = value;
    return hr;
}
