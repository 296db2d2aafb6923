// The saved form of values: the value encoding of settings, bags, arrays and
// the elevated helper's pipe.
#include "YxGenI/ValCopy.h"

#include "YxGenI/Disp.h"
#include "YxGenI/ObjSaveLoad.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Transfer.h"
#include "streams/SavedForm.h"
#include "values/ValBlock.h"

namespace {

const BYTE kVersion = 1;

HRESULT WriteU32(IYxSeqStm* stm, uint32_t v)
{
    BYTE b[4] = {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)};
    return YxStmWriteExact(stm, b, 4);
}

HRESULT ReadU32(IYxSeqStm* stm, uint32_t* v)
{
    BYTE b[4];
    HRESULT hr = YxStmReadExact(stm, b, 4);
    if (SUCCEEDED(hr))
        *v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    return hr;
}

// A borrowed piece in the saved form of its owned kind: version, compact
// length (texts count one terminator, which is not written), the units.
HRESULT SavePiece(IYxSeqStm* stm, uint32_t ownedKind, const YX_VAL* val)
{
    const void* p = YxValGetData(val->kind, val);
    uint32_t bytes = YxValGetDataSize(val->kind, val, false);
    uint32_t length = ownedKind == YX_VALKIND_BYTES ? bytes : ownedKind == YX_VALKIND_STRA ? bytes + 1 : bytes / 2 + 1;
    HRESULT hr = YxStmWriteExact(stm, &kVersion, 1);
    if (SUCCEEDED(hr))
        hr = YxStmWriteLen(stm, length);
    if (SUCCEEDED(hr))
        hr = YxStmWriteExact(stm, p, bytes);
    return hr;
}

HRESULT SaveData(YX_VAL* val, uint32_t kind, IYxSeqStm* stm, uint32_t arg)
{
    if (kind == YX_VALKIND_EMPTY)
        return S_OK;
    if (YxValIsFixedKind(kind))
        return YxStmWriteExact(stm, val->data.b, YxValKindSize(kind));
    if (kind >= YX_VALKIND_BYTES && kind <= YX_VALKIND_STRW)
    {
        if (YxValIsBorrowedKind(val->kind))
            return SavePiece(stm, kind, val);
        return YxValLendBlock(kind, &val->data.p, [&](auto& block) { return block.Save(stm); });
    }
    if (YxValIsObjKind(kind))
        return YxObjSave(val->data.unk, stm, arg);
    if (YxValIsArrKind(kind))
    {
        YxP<IYxSaveLoad> saver;
        if (FAILED(saver.Query(static_cast<IUnknown*>(val->data.p))))
            return E_NOTIMPL;
        return saver->Save(stm, arg);
    }
    return E_NOTIMPL;
}

// The interface a value of this object kind holds.
const IID& ItfOfKind(uint32_t kind)
{
    if (kind == YX_VALKIND_DISP)
        return __uuidof(IYxDisp);
    if (kind == YX_VALKIND_STM)
        return __uuidof(ISequentialStream);
    return __uuidof(IUnknown);
}

HRESULT LoadObject(YX_VAL* val, IYxSeqStm* stm, uint32_t arg)
{
    YxP<IUnknown> holder(val->data.unk, false);
    val->data.unk = nullptr;
    IUnknown* before = holder.Get();
    HRESULT hr = YxObjLoad(&holder, stm, arg);
    if (holder.Get() && holder.Get() != before)
    {
        // A new object: keep it through the interface of the value's kind.
        IUnknown* itf = nullptr;
        HRESULT q = holder->QueryInterface(ItfOfKind(val->kind), reinterpret_cast<void**>(&itf));
        if (FAILED(q))
            return FAILED(hr) ? hr : q;
        val->data.unk = itf;
        return hr;
    }
    val->data.unk = holder.Detach();
    return hr;
}

// A block or string into the value's buffer. A sensitive value's buffer is
// flagged before the data arrives, so that every block it passes through on
// the way is wiped when it is let go.
template <class Holder, class C>
HRESULT LoadBuffer(YX_VAL* val, IYxSeqStm* stm)
{
    Holder h;
    h.Attach(static_cast<C*>(val->data.p));
    HRESULT hr = S_OK;
    if (val->flags & YX_VAL_F_SECURE)
        hr = h.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (SUCCEEDED(hr))
        hr = h.Load(stm);
    val->data.p = h.Detach();
    return hr;
}

}  // namespace

HRESULT YX_VAL::Save(YX_VAL* val, IYxSeqStm* stm, uint32_t arg, YxValSaveLoadCb cb, void* cbCtx)
{
    if (!val || !stm)
        return E_INVALIDARG;
    uint32_t kind = YxValOwnedKind(val->kind);
    uint32_t flags = val->flags;
    if ((YxValIsObjKind(kind) || YxValIsArrKind(kind)) && !val->data.p)
        flags |= YX_VAL_F_NULL;
    HRESULT hr = YxStmWriteExact(stm, &kVersion, 1);
    if (SUCCEEDED(hr))
        hr = WriteU32(stm, kind);
    if (SUCCEEDED(hr))
        hr = WriteU32(stm, flags);
    if (FAILED(hr) || (flags & YX_VAL_F_NULL))
        return hr;
    if (cb)
    {
        hr = cb(cbCtx, kind, flags, val, stm, arg);
        if (hr != YX_S_NOT_HANDLED)
            return hr;
    }
    return SaveData(val, kind, stm, arg);
}

HRESULT YX_VAL::Load(YX_VAL* val, IYxSeqStm* stm, uint32_t arg, YxValSaveLoadCb cb, void* cbCtx)
{
    if (!val || !stm)
        return E_INVALIDARG;
    HRESULT hr = YxStmReadVersion(stm, kVersion);
    if (FAILED(hr))
        return hr;
    uint32_t kind = 0, flags = 0;
    hr = ReadU32(stm, &kind);
    if (FAILED(hr))
        return hr;
    val->ChangeKind(kind);
    hr = ReadU32(stm, &flags);
    if (FAILED(hr))
        return hr;
    val->flags = flags;
    if (flags & YX_VAL_F_NULL)
    {
        YxValReleaseData(kind, &val->data);
        val->data.u64 = 0;
        return S_OK;
    }
    if (cb)
    {
        hr = cb(cbCtx, kind, flags, val, stm, arg);
        if (hr != YX_S_NOT_HANDLED)
            return hr;
    }
    if (kind == YX_VALKIND_EMPTY)
        return S_OK;
    if (YxValIsFixedKind(kind))
    {
        uint32_t n = YxValKindSize(kind);
        val->data.u64 = 0;
        return YxStmReadExact(stm, val->data.b, n);
    }
    switch (kind)
    {
    case YX_VALKIND_BYTES: return LoadBuffer<YxBsob, void>(val, stm);
    case YX_VALKIND_STRA: return LoadBuffer<YxStrA, char>(val, stm);
    case YX_VALKIND_STRW: return LoadBuffer<YxStrW, wchar_t>(val, stm);
    default: break;
    }
    if (YxValIsBorrowedKind(kind))
        return E_FAIL;  // a piece would point into the sender's memory
    if (YxValIsObjKind(kind))
        return LoadObject(val, stm, arg);
    if (YxValIsArrKind(kind))
    {
        if (!val->data.p)
        {
            IYxArr* arr = nullptr;
            hr = YxValCreateArr(0, &arr);
            if (FAILED(hr))
                return hr;
            val->data.p = arr;
        }
        YxP<IYxSaveLoad> loader;
        hr = loader.Query(static_cast<IUnknown*>(val->data.p));
        if (FAILED(hr))
            return hr;
        hr = loader->Load(stm, arg);
        // The value's kind and the array's own saved element kind come from the
        // same (possibly hostile) stream: a value must never claim elements of
        // one kind while its array holds another.
        const uint32_t elemKind = kind & ~YX_VALKIND_ARR;
        YxP<IYxArr> arr;
        if (SUCCEEDED(hr) && elemKind && SUCCEEDED(arr.Query(static_cast<IUnknown*>(val->data.p))) &&
            arr->GetElemKind() != elemKind)
            return YX_E_FILE_CORRUPT;
        return hr;
    }
    return E_NOTIMPL;
}
