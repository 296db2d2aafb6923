/*
 * Converts values to protected bytes and back. SetSecuredValue serializes a value and passes it to
 * ProtectData, which picks memory protection, data protection or the elevated helper by level;
 * GetSecuredValue runs the same path backwards, and GetSecuredValueOldFmt differs only in parsing
 * a fixed header instead of a saved value. Reading must use the level used for writing. The two
 * readers turn unprotect and parse failures into S_FALSE plus a warning, so callers must test for
 * S_FALSE and not just for failure codes.
 */
#include "CommonApp/SecuredValues.h"

#include "CommonApp/ElevationApi.h"

#include "YxGenI/StmBsob.h"
#include "YxGenI/Trace.h"
#include "YxGenI/StmMem.h"

const GUID kAppProtectionEntropy = {0x6B2F3E91, 0x0C4D, 0x4E57, {0x9A, 0x1B, 0x83, 0xD5, 0xC2, 0x7E, 0x4F, 0x60}};

namespace {

YX_MEM Entropy()
{
    YX_MEM e = {const_cast<GUID*>(&kAppProtectionEntropy), sizeof(kAppProtectionEntropy)};
    return e;
}

void Warn(const wchar_t* text, HRESULT hr)
{
    YxP<IYxLog> log;
    if (!YxGetTraceSink(log))
        return;
    YxStrW line;
    line.Format(L"%s (0x%08X)", text, static_cast<unsigned>(hr));
    log->Write(YX_LOG_WARNING, L"App", line.GetBuffer());
}

// The value's saved form into a block marked to be wiped.
HRESULT SaveValue(YX_VAL* value, YxBsob& plain)
{
    YxP<IYxStmBsob> stm;
    HRESULT hr = YxStmBsobCreate(stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    hr = YX_VAL::Save(value, stm, 0);
    // The block is taken over before hr is looked at, so even a partly written plain text gets the
    // wipe mark.
    plain.Attach(stm->Detach());
    if (plain.GetData())
        plain.SetWipeOnFree(1);
    return hr;
}

}  // namespace

HRESULT CMainAppSecuredData::GetCrypt(IYxCrypt** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The object is made once and reused by later calls; the caller receives its own reference and
    // must release it.
    if (!m_crypt)
    {
        HRESULT hr = YxCryptCreate(m_crypt.GetAddressOf());
        if (FAILED(hr))
            return hr;
    }
    *out = m_crypt;
    (*out)->AddRef();
    return S_OK;
}

HRESULT CMainAppSecuredData::ProtectData(IUnknown* context, uint32_t level, bool unprotect, const void* data,
                                         uint32_t size, CYxCryptDataBlob* out)
{
    if (!out)
        return E_POINTER;
    YxP<IYxCrypt> crypt;
    HRESULT hr = GetCrypt(crypt.GetAddressOf());
    if (FAILED(hr))
        return hr;
    const uint32_t mode = unprotect ? YX_CRYPT_UNPROTECT : YX_CRYPT_PROTECT;
    if (level == SECUREDATA_LVL_MEMORY)
    {
        // The result is built in a local blob and moved only on success, so a failure leaves the
        // caller's blob as it was.
        CYxCryptDataBlob blob;
        CYxMemCryptDataBlobImpl mem(blob);
        hr = crypt->ProtectMemory(mode, data, size, &mem, 0);
        if (SUCCEEDED(hr))
            blob.MoveTo(*out);
        return hr;
    }
    if (level == SECUREDATA_LVL_SYSUSER)
        return SysUserProtectData(context, unprotect, data, size, out, Entropy());
    const YX_MEM entropy = Entropy();
    // Only DEVICE selects the machine's key; with flags 0 the data is bound to the current user.
    const uint32_t flags = level == SECUREDATA_LVL_DEVICE ? CRYPTPROTECT_LOCAL_MACHINE : 0;
    hr = crypt->ProtectData(mode, data, size, out, &entropy, flags, nullptr);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT SysUserProtectData(IUnknown* context, bool unprotect, const void* data, uint32_t size, CYxCryptDataBlob* out,
                           const YX_MEM& entropy)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"App", L"SysUserProtectData()", YX_TRACE_FAILURE | YX_TRACE_SUCCESS);
    CMainAppElevCtxImpl* elev = CMainAppElevCtxImpl::FromUnk(context, &hr);
    if (!elev)
        return hr;
    IYxDisp* sysUser = nullptr;
    {
        HRESULT step = S_OK;
        CYxTraceHRES stepTrace(&step, L"App::SysUserProtectData", L"InitSysUserCtx()",
                               YX_TRACE_FAILURE | YX_TRACE_SUCCESS);
        hr = step = elev->GetSysUserCtx(&sysUser);
        if (FAILED(hr))
            return hr;
    }
    YX_VAL values[3];
    values[0].ChangeKind(YX_VALKIND_BYTES);
    // The two reference kinds point straight at the caller's data and entropy, so both buffers
    // must stay alive until Invoke returns.
    values[1].ChangeKind(YX_VALKIND_BYTES_REF);
    values[1].data.piece.ptr = data;
    values[1].data.piece.len = size;
    values[2].ChangeKind(YX_VALKIND_BYTES_REF);
    values[2].data.piece.ptr = entropy.pv;
    values[2].data.piece.len = entropy.cb;
    hr = sysUser->Invoke(YxDispName(unprotect ? "ProtectDataDecode" : "ProtectDataEncode"), 3 | (1u << 16), values,
                         YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    if (FAILED(hr))
        return hr;
    const YxBinPiece result = YxValRef(&values[0]).GetBinPiece();
    CYxCryptDataBlob blob;
    // Marked before the write, so the plain bytes are covered from the moment they are copied in.
    if (unprotect)
        blob.SetWipe(1);
    const YX_STR_PIECE_RAW piece = {result.text, YxStrPieceLenOf(result.len)};
    hr = blob.Write(piece, 0);
    if (FAILED(hr))
        return hr;
    blob.MoveTo(*out);
    // Assigned as well as returned, because the trace object above holds the address of hr.
    return hr = S_OK;
}

HRESULT SetSecuredValue(CMainAppSecuredData& secured, IUnknown* context, uint32_t level, YX_VAL* value, YxBsob* out)
{
    if (!value || !out)
        return E_INVALIDARG;
    // Emptied first, so an early return, whether for an empty value or a failure, never leaves old
    // protected bytes behind.
    out->Free();
    YX_VAL utf8;
    YX_VAL* plainValue = value;
    const uint32_t owned = YxValOwnedKind(value->kind);
    if (owned == YX_VALKIND_STRW)
    {
        // Kept as UTF-8, sensitive.
        YxStrPieceW w = YxValRef(value).GetStrPieceW();
        YxStrA a;
        HRESULT hr = a.AssignW(static_cast<const wchar_t*>(w.m_p), w.GetLength());
        if (FAILED(hr))
            return hr;
        // This UTF-8 copy is a second plain text of the secret, so it is wiped when freed and the
        // value made from it is flagged secure.
        a.SetWipeOnFree(1);
        utf8.SetStrA(a, YX_VAL_F_SECURE);
        plainValue = &utf8;
    }
    const uint32_t kind = YxValOwnedKind(plainValue->kind);
    // Success with empty output. GetSecuredValue answers S_FALSE for zero bytes, so an empty text
    // reads back as absent, not as an empty text.
    if ((kind == YX_VALKIND_BYTES || kind == YX_VALKIND_STRA) && !plainValue->GetDataSize(false))
        return S_OK;
    YxBsob plain;
    HRESULT hr = SaveValue(plainValue, plain);
    if (FAILED(hr))
        return hr;
    if (!plain.GetSize())
        return S_OK;
    CYxCryptDataBlob blob;
    hr = secured.ProtectData(context, level, false, plain.GetData(), plain.GetSize(), &blob);
    if (FAILED(hr))
        return hr;
    hr = out->SetData(blob.GetData(), blob.GetSize());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT GetSecuredValue(CMainAppSecuredData& secured, IUnknown* context, uint32_t level, const void* bytes,
                        uint32_t size, YX_VAL* out)
{
    // Tested before the pointers, so an empty stored value with a null address is absent rather
    // than an invalid argument.
    if (!size)
        return S_FALSE;
    if (!out || !bytes)
        return E_INVALIDARG;
    CYxCryptDataBlob blob;
    HRESULT hr = secured.ProtectData(context, level, true, bytes, size, &blob);
    if (FAILED(hr))
    {
        Warn(L"A secured value that cannot be unprotected reads as absent", hr);
        return S_FALSE;
    }
    YxP<IYxStmMem> stm;
    hr = YxStmMemCreate(blob.GetData(), blob.GetSize(), stm.GetAddressOf());
    YX_VAL loaded;
    if (SUCCEEDED(hr))
        hr = YX_VAL::Load(&loaded, stm, 0);
    if (FAILED(hr))
    {
        Warn(L"A secured value that cannot be read reads as absent", hr);
        return S_FALSE;
    }
    const uint32_t kind = YxValOwnedKind(loaded.kind);
    // Carries the blob's wipe mark over to the loaded value, so that the secret stays marked as
    // sensitive after the blob is gone.
    if (blob.GetWipe() && (YxValIsFixedKind(kind) || YxValIsBufKind(kind)))
        loaded.UpdateOwnership(YX_VAL_F_SECURE, YX_VAL_F_SECURE);
    out->Reset();
    out->kind = loaded.kind;
    out->flags = loaded.flags;
    out->data = loaded.data;
    // The fields were copied bit by bit, so out now owns any buffer; emptying loaded keeps its
    // destructor from freeing that buffer as well.
    loaded.kind = YX_VALKIND_EMPTY;
    loaded.flags = 0;
    loaded.data.u64 = 0;
    return S_OK;
}

HRESULT GetSecuredValueOldFmt(CMainAppSecuredData& secured, IUnknown* context, uint32_t level, const void* bytes,
                              uint32_t size, YX_VAL* out)
{
    if (!size)
        return S_FALSE;
    if (!out || !bytes)
        return E_INVALIDARG;
    CYxCryptDataBlob blob;
    HRESULT hr = secured.ProtectData(context, level, true, bytes, size, &blob);
    if (FAILED(hr))
    {
        Warn(L"A secured value of the former form that cannot be unprotected reads as absent", hr);
        return S_FALSE;
    }
    const BYTE* p = blob.GetData();
    const uint32_t n = blob.GetSize();
    uint32_t kind = 0, flags = 0, length = 0;
    // The kind is at offset 0, the flags at 4, the text length at 8 and the text at 12. The first
    // two are needed in any case, hence the minimum of 8 bytes.
    if (n < 8)
        hr = YX_E_FILE_CORRUPT;
    else
    {
        memcpy(&kind, p, 4);
        memcpy(&flags, p + 4, 4);
        // A null value may have any kind and carries no length; otherwise only UTF-8 text is
        // accepted.
        if (!(flags & YX_VAL_F_NULL) && kind != YX_VALKIND_STRA)
            hr = E_NOTIMPL;
        else if (!(flags & YX_VAL_F_NULL))
        {
            // Also keeps n - 12 below from wrapping around. With n = 20, a length of 8 is accepted
            // and 9 is corrupt.
            if (n < 12)
                hr = YX_E_FILE_CORRUPT;
            else
            {
                memcpy(&length, p + 8, 4);
                // The length comes from the stored block: it must lie inside it.
                if (length > n - 12)
                    hr = YX_E_FILE_CORRUPT;
            }
        }
    }
    if (FAILED(hr))
    {
        Warn(L"A secured value of the former form that cannot be read reads as absent", hr);
        return S_FALSE;
    }
    // The caller's value is first touched here, after all checks, so each S_FALSE return leaves it
    // unchanged.
    out->Reset();
    out->ChangeKind(kind);
    if (flags & YX_VAL_F_NULL)
        return S_OK;
    YxStrA text;
    // The length bounds the copy, so the stored text needs no terminator. A failure here is
    // returned as an error, not as an absent value.
    hr = text.Assign(reinterpret_cast<const char*>(p + 12), length);
    if (FAILED(hr))
        return hr;
    text.SetWipeOnFree(1);
    return out->SetStrA(text, blob.GetWipe() ? YX_VAL_F_SECURE : 0);
}
