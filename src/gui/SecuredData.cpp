// Secured values: a value is serialised in the framework's value format and
// the host protects the bytes by level; the way back unprotects and reads the
// value again. The plain form exists only in buffers that are wiped when freed.
#include "Quellix.h"

#include "YxGenI/StmBsob.h"
#include "YxGenI/StmMem.h"
#include "YxGenI/ValCopy.h"

namespace {

// The plain form of a value, in a block that is wiped when it is freed (also
// every block the stream leaves behind while it grows).
HRESULT SavePlain(YX_VAL* value, YxBsob& plain)
{
    YxBsob seed(1);
    HRESULT hr = seed.GetData() ? seed.SetWipeOnFree(YX_WIPE_ON_FREE) : E_OUTOFMEMORY;
    YxP<IYxStmBsob> stm;
    if (SUCCEEDED(hr))
        hr = YxCreateByEntryPoint<YxStmBsob, IEntryPoint_YxStmBsob>(CLSID_YxStmBsob, stm.GetAddressOf(), 1u,
                                                                    seed.Detach());
    if (SUCCEEDED(hr))
        hr = YX_VAL::Save(value, stm, 0);
    if (stm)
        plain.Attach(stm->Detach());
    return hr;
}

}  // namespace

HRESULT STDMETHODCALLTYPE YxQuellixEngine::SetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level,
                                                               YX_VAL* value, YxBsob* out)
{
    if (!value || !out)
        return E_INVALIDARG;
    out->Free();
    YX_VAL utf8;
    YX_VAL* use = value;
    if (YxValOwnedKind(value->kind) == YX_VALKIND_STRW)
    {
        YxStrA text;
        YxStrPieceW piece = value->GetStrPieceW();
        HRESULT hr = text.AssignW(piece.m_p ? piece.m_p : L"", piece.GetLength());
        if (SUCCEEDED(hr))
            hr = text.SetWipeOnFree(text.GetBuffer() ? YX_WIPE_ON_FREE : 0);
        if (SUCCEEDED(hr))
            hr = utf8.SetStrA(text, YX_VAL_F_SECURE);
        if (FAILED(hr))
            return hr;
        utf8.flags = YX_VAL_F_SECURE;
        use = &utf8;
    }
    uint32_t kind = YxValOwnedKind(use->kind);
    if (kind == YX_VALKIND_BYTES)
    {
        YxBinPiece piece = {nullptr, 0};
        if (SUCCEEDED(YxValGetBinPiece(&piece, use->kind, use)) && !YxStrPieceLenOf(piece.len))
            return S_OK;
        if (!use->GetData())
            return S_OK;
    }
    if (kind == YX_VALKIND_STRA && !use->GetStrPieceA().GetLength())
        return S_OK;

    YxBsob plain;
    HRESULT hr = SavePlain(use, plain);
    if (FAILED(hr))
        return hr;
    if (!plain.GetSize())
        return S_OK;
    if (!m_host)
        return E_NOTIMPL;
    CYxCryptDataBlob blob;
    hr = m_host->ProtectData(context, level, false, plain.GetData(), plain.GetSize(), &blob);
    if (FAILED(hr))
        return hr;
    hr = out->SetData(blob.GetData(), blob.GetSize());
    if (FAILED(hr))
        out->Free();
    return hr;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngine::GetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level,
                                                               const BYTE* data, uint32_t count, YX_VAL* out)
{
    if (!count)
        return S_FALSE;
    if (!out || !data)
        return E_INVALIDARG;
    if (!m_host)
        return E_NOTIMPL;
    CYxCryptDataBlob blob;
    HRESULT hr = m_host->ProtectData(context, level, true, data, count, &blob);
    if (FAILED(hr))
        return hr;
    YxP<IYxStmMem> stm;
    hr = YxStmMemCreate(blob.GetData(), blob.GetSize(), stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YX_VAL loaded;
    hr = YX_VAL::Load(&loaded, stm, 0);
    // Bytes after the value are no plain form of ours either.
    if (SUCCEEDED(hr) && stm->GetPos() != blob.GetSize())
        hr = YX_E_FILE_CORRUPT;
    if (FAILED(hr))
        return hr;
    uint32_t kind = YxValOwnedKind(loaded.kind);
    if (blob.GetWipe() && (YxValIsFixedKind(kind) || YxValIsBufKind(kind)))
        loaded.flags = YX_VAL_F_SECURE;
    // The loaded value moves into the caller's as it is (values are relocatable).
    out->Reset();
    out->data = loaded.data;
    out->flags = loaded.flags;
    out->kind = loaded.kind;
    loaded.data.u64 = 0;
    loaded.flags = 0;
    loaded.kind = YX_VALKIND_EMPTY;
    return S_OK;
}
