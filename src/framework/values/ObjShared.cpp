/*
 * Handles ownership of member descriptions, turns record references into script objects, and
 * supplies a version-byte stub for objects that do not stream. Ownership travels in item flags:
 * YxItemOwnParam sets a mark, and YxItemsInfoFree frees what is marked and then clears the marks,
 * so a second call on the same items frees nothing twice.
 */
#include "values/ObjShared.h"

HRESULT YxItemOwnParam(YX_DISP_ITEM_INFO& item, uint32_t kind)
{
    YX_DISP_PARAM* param = static_cast<YX_DISP_PARAM*>(YxMemRealloc(sizeof(YX_DISP_PARAM), nullptr));
    if (!param)
        return E_OUTOFMEMORY;
    param->name = nullptr;
    param->kind = YxValIsRecKind(kind) ? YX_VALKIND_DISP : kind;
    param->direction = YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT;
    item.params = param;
    item.paramCount = 1;
    item.flags |= kYxItemParamsOwned;
    return S_OK;
}

void YxItemsInfoFree(uint32_t count, YX_DISP_ITEM_INFO* items, uint8_t ownedParams)
{
    if (!items)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (items[i].flags & YX_DISPITEM_F_NAME_ALLOCATED)
        {
            YxBsobFree(const_cast<char*>(items[i].name));
            items[i].name = nullptr;
        }
        if (items[i].flags & ownedParams)
        {
            YxMemFree(const_cast<YX_DISP_PARAM*>(items[i].params));
            items[i].params = nullptr;
            items[i].paramCount = 0;
        }
        // Clears just the marks handled here; a descriptor mark the caller did not name in
        // ownedParams stays set.
        items[i].flags &= ~(YX_DISPITEM_F_NAME_ALLOCATED | ownedParams);
    }
}

void YxValSetRecDisp(YX_VAL* val, void* rec, int32_t distance, uint32_t level, uint32_t flags)
{
    IYxDisp* disp = nullptr;
    if (rec)
    {
        IUnknown* unk = reinterpret_cast<IUnknown*>(static_cast<char*>(rec) + distance);
        void* p = nullptr;
        if (SUCCEEDED(unk->QueryInterface(__uuidof(IYxDisp), &p)))
            disp = static_cast<IYxDisp*>(p);
    }
    val->ChangeKind(YX_VALKIND_DISP);
    // ChangeKind does nothing when val is already a YX_VALKIND_DISP, so the object it holds is
    // released here before being overwritten.
    YxValReleaseData(YX_VALKIND_DISP, &val->data);
    val->data.p = disp;
    if (level & YX_VALLEVEL_FLAGS)
        val->flags = flags;
}

HRESULT YxSaveUnstreamed(IYxSeqStm* stm)
{
    BYTE v = 1;
    HRESULT hr = YxStmWriteExact(stm, &v, 1);
    return FAILED(hr) ? hr : E_NOTIMPL;
}

HRESULT YxLoadUnstreamed(IYxSeqStm* stm)
{
    BYTE v = 0;
    HRESULT hr = YxStmReadExact(stm, &v, 1);
    if (FAILED(hr))
        return hr;
    return v == 1 ? E_NOTIMPL : YX_E_FILE_CORRUPT;
}
