// Assignment between values: the in-place kind check of the typed getters and
// the assignment that the setters run (kind change, conversion, copy step).
// Shared references are copied or moved here; deep copies of objects and
// arrays, records and members into records go through the objects' own
// interfaces (ValCopy.cpp).
#include "YxGenI/Val.h"
#include "values/ValBlock.h"
#include "values/ValCopyImpl.h"

namespace {

// A block's new content, bytes long, in the holder's own terms.
HRESULT SetBytes(YxBsob& b, const void* src, uint32_t bytes, uint32_t op) { return b.SetData(src, bytes, op); }
HRESULT SetBytes(YxStrA& s, const void* src, uint32_t bytes, uint32_t op)
{
    return s.Assign(static_cast<const char*>(src), bytes, op);
}
HRESULT SetBytes(YxStrW& s, const void* src, uint32_t bytes, uint32_t op)
{
    return s.AssignPart(static_cast<const wchar_t*>(src), bytes / 2, op);
}

// The in-place check: passes or fails without changing anything.
HRESULT CheckInPlace(YX_VAL* v, uint32_t wanted, YX_VALOP op)
{
    if (!v)
        return E_INVALIDARG;
    if (YxValOpCode(op) != YX_OBJOP_GET || wanted == 0)
        return S_OK;
    if (wanted == v->kind)
        return S_OK;
    if (!YxValIsArrKind(wanted) || !YxValIsArrKind(v->kind))
        return E_FAIL;
    if (wanted == YX_VALKIND_ARR)
        return S_OK;
    uint32_t elem = v->kind & ~YX_VALKIND_ARR;
    if (v->kind == YX_VALKIND_ARR)
    {
        IYxArr* arr = static_cast<IYxArr*>(v->data.p);
        if (!arr)
            return S_OK;
        elem = arr->GetElemKind();
        if (elem == 0)
            return S_OK;
    }
    return elem == (wanted & ~YX_VALKIND_ARR) ? S_OK : E_FAIL;
}

// Frees an owned buffer or zeroes a piece: what a moved source gives up.
void EmptySource(uint32_t srcKind, YX_VAL_DATA* srcData)
{
    if (YxValIsBorrowedKind(srcKind))
        srcData->u64 = 0;
    else
        srcData->p = YxBsobFree(srcData->p);
}

HRESULT CopyBuffer(uint32_t kind, uint32_t* flags, YX_VAL_DATA* data, uint32_t srcKind, YX_VAL_DATA* srcData,
                   YX_VALOP op)
{
    const uint32_t code = YxValOpCode(op);
    const bool move = (code & YX_OBJOP_MOVE) != 0;
    if (YxValIsBorrowedKind(kind))
    {
        if (kind != YX_VALKIND_BYTES_REF)
        {
            // A borrowed text destination only ever points at other text.
            if (!(op & YX_VALOP_KEEPREF))
                return E_NOTIMPL;
            YX_VAL tmp(srcKind);
            tmp.data = *srcData;
            data->piece.ptr = YxValGetData(srcKind, &tmp);
            data->piece.len =
                YxValIsBorrowedKind(srcKind)
                    ? srcData->piece.len
                    : YxStrPieceMakeLen(YxValCharCount(srcKind, YxValGetDataSize(srcKind, &tmp, true)), true);
            tmp.kind = YX_VALKIND_EMPTY;
        }
        else
        {
            YX_VAL tmp(srcKind);
            tmp.data = *srcData;
            const void* bytes = YxValGetData(srcKind, &tmp);
            uint32_t n = YxValGetDataSize(srcKind, &tmp, false);
            tmp.kind = YX_VALKIND_EMPTY;
            if (op & YX_VALOP_KEEPREF)
            {
                data->piece.ptr = bytes;
                data->piece.len = n;
            }
            else
            {
                // Bytes go into the memory the destination piece points at,
                // which must be exactly as long as the source.
                if (YxStrPieceLenOf(data->piece.len) != n || (n && !data->piece.ptr))
                    return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
                if (n)
                    YxMemMove(const_cast<void*>(data->piece.ptr), bytes, n);
            }
        }
        if (move)
            EmptySource(srcKind, srcData);
        return S_OK;
    }

    if (!YxValIsBorrowedKind(srcKind) && code == (YX_OBJOP_SET | YX_OBJOP_MOVE))
    {
        // The source's buffer is taken over as it is.
        YxBsobFree(data->p);
        data->p = srcData->p;
        srcData->p = nullptr;
        return S_OK;
    }

    YX_VAL tmp(srcKind);
    tmp.data = *srcData;
    const void* src = YxValGetData(srcKind, &tmp);
    uint32_t bytes = YxValGetDataSize(srcKind, &tmp, false);
    tmp.kind = YX_VALKIND_EMPTY;
    const uint32_t strOp = code == YX_OBJOP_ADD ? YX_STROP_ADD : YX_STROP_SET;
    const bool wipe = flags && (*flags & YX_VAL_F_SECURE);
    HRESULT hr = YxValLendBlock(kind, &data->p, [&](auto& block) {
        HRESULT r = wipe ? block.SetWipeOnFree(YX_WIPE_ON_FREE) : S_OK;
        return SUCCEEDED(r) ? SetBytes(block, src, bytes, strOp) : r;
    });
    if (SUCCEEDED(hr) && (code & YX_OBJOP_MOVE))
        EmptySource(srcKind, srcData);
    return hr;
}

// Shares (or moves) a reference: objects and arrays hold an interface pointer,
// records a pointer and the offset of their IUnknown part.
void ShareReference(uint32_t kind, YX_VAL_DATA* data, YX_VAL_DATA* srcData, bool move)
{
    YX_VAL_DATA taken = *srcData;
    if (move)
        srcData->u64 = 0;
    else if (YxValIsRecKind(kind))
    {
        if (taken.rec.obj)
            reinterpret_cast<IUnknown*>(static_cast<char*>(taken.rec.obj) + taken.rec.offset)->AddRef();
    }
    else if (taken.unk)
        taken.unk->AddRef();
    YxValReleaseData(kind, data);
    *data = taken;
}

}  // namespace

HRESULT YxValCopyData(uint32_t kind, uint32_t* flags, YX_VAL_DATA* data, uint32_t srcKind, uint32_t* srcFlags,
                      YX_VAL_DATA* srcData, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (!data || !srcData)
        return E_INVALIDARG;
    const bool move = (YxValOpCode(op) & YX_OBJOP_MOVE) != 0;
    const bool share = (op & YX_VALOP_SHARE) != 0;

    if ((level & YX_VALLEVEL_FLAGS) && flags)
    {
        *flags = srcFlags ? *srcFlags : 0;
        if (*flags & YX_VAL_F_NULL)
        {
            YxValReleaseData(kind, data);
            data->u64 = 0;
        }
    }
    if (srcKind == YX_VALKIND_EMPTY)
        return kind == YX_VALKIND_EMPTY ? S_OK : E_NOTIMPL;
    if (YxValIsFixedKind(srcKind))
    {
        if (kind != srcKind)
            return E_NOTIMPL;
        if (level & YX_VALLEVEL_DATA)
        {
            uint32_t n = YxValKindSize(srcKind);
            if (n)
                YxMemMove(data->b, srcData->b, n);
        }
        return S_OK;
    }
    if (YxValIsBufKind(srcKind))
    {
        if (YxValOwnedKind(kind) != YxValOwnedKind(srcKind))
            return E_NOTIMPL;
        if (!(level & YX_VALLEVEL_DATA))
            return S_OK;
        return CopyBuffer(kind, flags, data, srcKind, srcData, op);
    }
    if (YxValIsObjKind(srcKind))
    {
        if (srcKind == YX_VALKIND_DISP && YxValIsRecKind(kind) && !share)
            return YxValCopyIntoRecord(data, srcData, op, level, ctx);
        if (kind != srcKind)
            return E_NOTIMPL;
        if (!(level & YX_VALLEVEL_DATA))
            return S_OK;
        if (!srcData->unk || share)
        {
            ShareReference(kind, data, srcData, move);
            return S_OK;
        }
        return YxValCopyObjectDeep(kind, data, srcData, op, ctx);
    }
    if (YxValIsRecKind(srcKind))
    {
        if (kind != srcKind)
            return YX_E_UNSUPPORTED;
        if (!(level & YX_VALLEVEL_DATA))
            return S_OK;
        if (!srcData->rec.obj || share)
        {
            ShareReference(kind, data, srcData, move);
            return S_OK;
        }
        return YxValCopyRecordDeep(kind, data, srcData, op, ctx);
    }
    if (YxValIsArrKind(srcKind))
    {
        if (!(level & YX_VALLEVEL_DATA))
            return S_OK;
        if (kind != srcKind)
            return YX_E_UNSUPPORTED;
        if (share)
        {
            ShareReference(kind, data, srcData, move);
            return S_OK;
        }
        return YxValCopyArrayDeep(kind, data, srcKind, srcData, op, level, ctx);
    }
    return E_NOTIMPL;
}

HRESULT YxValAssignData(uint32_t kind, uint32_t* flags, YX_VAL_DATA* data, uint32_t /*elemSize*/, YX_VAL* src,
                        YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (!data || !src)
        return E_INVALIDARG;
    YX_VAL temp(kind);
    HRESULT hr = S_OK;
    if (YxValOpCode(op) != YX_OBJOP_GET)
    {
        YX_VAL* from = YxValConvert(src, &temp, 0, &hr);
        if (FAILED(hr))
            return hr;
        if (from == &temp && YxValIsBufKind(kind))
            op |= YX_OBJOP_MOVE;  // the converted buffer is new: take it over
        return YxValCopyData(kind, flags, data, from->kind, &from->flags, &from->data, op, level, ctx);
    }

    if (src->kind == YX_VALKIND_EMPTY)
    {
        uint32_t k = kind;
        if (kind >= YX_VALKIND_BYTES && kind <= YX_VALKIND_STRW && (op & YX_VALOP_KEEPREF))
            k |= YX_VALKIND_BORROWED;
        src->ChangeKind(k);
    }
    uint32_t fieldFlags = flags ? *flags : 0;
    const YX_VALOP setOp = (op & ~YX_OBJOP_MASK) | YX_OBJOP_SET;
    // A borrowed reader of the field's own kind points at the field's data;
    // through a temporary it would point at freed memory.
    if (YxValOwnedKind(src->kind) == YxValOwnedKind(kind))
        return YxValCopyData(src->kind, &src->flags, &src->data, kind, &fieldFlags, data, setOp, level, ctx);
    hr = YxValCopyData(kind, &temp.flags, &temp.data, kind, &fieldFlags, data, setOp, level, ctx);
    if (SUCCEEDED(hr))
    {
        YX_VAL* r = YxValConvert(&temp, src, 0, &hr);
        if (SUCCEEDED(hr) && r != src && hr != S_FALSE)
            hr = E_NOTIMPL;  // the field's kind cannot become the reader's
        if (SUCCEEDED(hr))
            hr = S_OK;
    }
    return hr;
}

HRESULT YxValAssign(YX_VAL* dst, uint32_t wantedKind, YX_VAL* src, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (dst == src)
        return CheckInPlace(dst, wantedKind, op);
    if (!dst || !src)
        return E_INVALIDARG;
    if (YxValOpCode(op) != YX_OBJOP_GET && (dst->kind == YX_VALKIND_EMPTY || (op & YX_VALOP_SRCKIND)))
    {
        uint32_t k = src->kind;
        if (YxValIsBorrowedKind(k) && !(op & YX_VALOP_KEEPREF))
            k = YxValOwnedKind(k);
        dst->ChangeKind(k);
    }
    return YxValAssignData(dst->kind, &dst->flags, &dst->data, YxValKindSize(dst->kind), src, op, level, ctx);
}
