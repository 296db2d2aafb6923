// The property-storage contract: shared ids and the creation of the objects
// that stand for a storage's children.
#include "YxGenI/PropStg.h"
#include "YxGenI/SmartPtr.h"

// Makes new child objects for any storage without knowing its classes. YxStgCreateChildObj asks
// the storage for the class that fits the kind, YxStgCreateFromClass picks the entry point for
// that kind, and CreateThrough creates the object. Leaves and sub-storages come back unbound,
// while an enumerator is attached to the storage before it is handed out.
const IID IID_IYxStgEntryPoint = {0xE6913956, 0x2C36, 0x4EBB, {0x8B, 0x4D, 0x50, 0x58, 0x15, 0x0B, 0xCD, 0x2A}};
const IID IID_IYxEnumEntryPoint = {0x7C826D42, 0x2E4A, 0x4B27, {0x8C, 0xA4, 0xB9, 0xA6, 0x56, 0xB5, 0xFE, 0x61}};
const IID IID_IYxPropEntryPoint = {0xD94180E5, 0x9344, 0x4819, {0xBD, 0x44, 0x4F, 0x0F, 0xA8, 0x91, 0x3C, 0x8B}};

uint32_t YxStgPropKind(uint32_t id)
{
    static const struct
    {
        uint32_t id;
        uint32_t kind;
    } kinds[] = {
        {YX_STGPROP_ATTRIBUTES, YX_VALKIND_U64}, {YX_STGPROP_CREATED, YX_VALKIND_TIME},
        {YX_STGPROP_MODIFIED, YX_VALKIND_TIME},  {YX_STGPROP_ACCESSED, YX_VALKIND_TIME},
        {YX_STGPROP_NAME, YX_VALKIND_STRW},      {YX_STGPROP_IDENTITY, YX_VALKIND_STRA_REF},
    };
    // An id without a row gives 0, which callers can take as not being one of the shared
    // properties.
    for (const auto& k : kinds)
        if (k.id == id)
            return k.kind;
    return 0;
}

namespace {

template <class Main>
HRESULT CreateThrough(YxObjEp* cls, REFIID entryIid, IUnknown** out)
{
    YxP<IYxEntryPointT<Main>> ep;
    HRESULT hr = cls->QueryInterfaceEx(entryIid, 0, reinterpret_cast<void**>(ep.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    // A success code without a pointer has to count as a failure, since ep is used right after.
    if (!ep)
        return E_NOINTERFACE;
    Main* obj = ep->CreateObject(&hr, nullptr, 0, nullptr);
    if (FAILED(hr))
        return hr;
    *out = obj;
    return hr;
}

}  // namespace

HRESULT YxStgCreateFromClass(YxObjEp* cls, uint32_t kind, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!cls)
        return E_FAIL;
    switch (kind)
    {
    case YX_STGELEM_STG: return CreateThrough<IYxPropStg>(cls, IID_IYxStgEntryPoint, out);
    case YX_STGELEM_LEAF: return CreateThrough<IYxPropStgProp>(cls, IID_IYxPropEntryPoint, out);
    case 0: return CreateThrough<IYxPropStgEnum>(cls, IID_IYxEnumEntryPoint, out);
    default: return E_INVALIDARG;
    }
}

HRESULT YxStgCreateChildObj(IYxPropStg* stg, uint32_t kind, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stg)
        return E_INVALIDARG;
    // Any kind other than the first two selects the enumerator class; YxStgCreateFromClass then
    // accepts 0 and refuses the rest.
    YxObjEp* cls = kind == YX_STGELEM_STG    ? stg->GetStgClass()
                   : kind == YX_STGELEM_LEAF ? stg->GetPropClass()
                                             : stg->GetEnumClass();
    YxP<IUnknown> obj;
    HRESULT hr = YxStgCreateFromClass(cls, kind, obj.GetAddressOf());
    if (FAILED(hr))
        return hr;
    if (kind == 0)
    {
        // The cast holds because kind 0 was created as an IYxPropStgEnum. If attaching fails, obj
        // still owns the enumerator and releases it, and out stays null.
        HRESULT a = static_cast<IYxPropStgEnum*>(obj.Get())->Attach(stg);
        if (FAILED(a))
            return a;
    }
    *out = obj.Detach();
    return hr;
}
