// The storage aggregator: one object type for every sub-storage, forwarding
// each call to the storage a provider attached to it.
#include "YxGenI/Prm.h"

// Stands in for a storage that is supplied separately: AttachTo gives the object its storage, and
// from then on calls go there with their arguments and results unchanged. While there is none,
// calls answer YX_E_INVALID_STATE, null, false or 0, depending on their return type. FromUnk gets
// from an interface pointer back to the aggregator object, which AttachTo needs in order to set
// the storage.
const CLSID CLSID_YxPropStgAggregator = {0xE637BF9B, 0x1D18, 0x4065, {0x8C, 0x1E, 0x61, 0x65, 0x32, 0xCE, 0x31, 0x7F}};

typedef YxStgClassApi<YxPropStgAggregator, IID_IYxStgEntryPoint> YxPropStgAggregatorApi;
YX_DEFINE_CLASS_API(YxPropStgAggregator, CLSID_YxPropStgAggregator, 0, L"", IYxStgEntryPoint, YxPropStgAggregatorApi)

YxPropStgAggregator* YxPropStgAggregator::FromUnk(IUnknown* obj)
{
    // The class check has to come first: the casts below are static and would turn a foreign
    // object into a wrong pointer without notice.
    if (!obj || YxCheckClassId(obj, &CLSID_YxPropStgAggregator) != S_OK)
        return nullptr;
    // The aggregator's own IYxPropStg: asked through the table, never forwarded.
    IYxUnk* unk = nullptr;
    if (FAILED(obj->QueryInterface(__uuidof(IYxUnk), reinterpret_cast<void**>(&unk))))
        return nullptr;
    YxPropStgAggregator* agg =
        static_cast<YxPropStgAggregator*>(static_cast<ObjImplBase*>(static_cast<_ObjImplBase*>(unk)));
    // The queried reference is given back, so the result is borrowed and is valid only while the
    // caller holds obj.
    unk->Release();
    return agg;
}

HRESULT YxPropStgAggregator::AttachTo(IUnknown* aggregator, IUnknown* obj)
{
    if (!aggregator)
        return E_INVALIDARG;
    HRESULT hr = YxCheckClassId(aggregator, &CLSID_YxPropStgAggregator);
    // A success code other than S_OK also means another class. It is turned into an error so that
    // callers testing only FAILED notice it.
    if (hr != S_OK)
        return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
    YxPropStgAggregator* agg = FromUnk(aggregator);
    if (!agg)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The query comes before any change, so an obj without IYxPropStg leaves the aggregator with
    // the storage it had.
    YxP<IYxPropStg> stg;
    hr = stg.Query(obj);
    if (FAILED(hr))
        return hr;
    agg->SetStorage(stg);
    return S_OK;
}

// Passes the query on to the attached storage. Without one the answer is E_NOINTERFACE, the usual
// COM reply for an interface that is not there, and not the invalid state the other calls report.
HRESULT YxPropStgAggregator::QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out)
{
    if (!m_stg)
        return E_NOINTERFACE;
    return YxQueryUnk(m_stg, riid, arg, out);
}

bool STDMETHODCALLTYPE YxPropStgAggregator::IsSame(IUnknown* other) { return m_stg ? m_stg->IsSame(other) : false; }

HRESULT STDMETHODCALLTYPE YxPropStgAggregator::Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    return m_stg ? m_stg->Value(val, op, level, ctx) : YX_E_INVALID_STATE;
}

HRESULT STDMETHODCALLTYPE YxPropStgAggregator::Properties(IYxDisp* bag, YX_VALOP op, uint32_t level,
                                                          YX_STGCOPY_CTX* ctx)
{
    return m_stg ? m_stg->Properties(bag, op, level, ctx) : YX_E_INVALID_STATE;
}

YxObjEp* STDMETHODCALLTYPE YxPropStgAggregator::GetStgClass() { return m_stg ? m_stg->GetStgClass() : nullptr; }
YxObjEp* STDMETHODCALLTYPE YxPropStgAggregator::GetEnumClass() { return m_stg ? m_stg->GetEnumClass() : nullptr; }
YxObjEp* STDMETHODCALLTYPE YxPropStgAggregator::GetPropClass() { return m_stg ? m_stg->GetPropClass() : nullptr; }

HRESULT STDMETHODCALLTYPE YxPropStgAggregator::OpenParent(IUnknown* object)
{
    return m_stg ? m_stg->OpenParent(object) : YX_E_INVALID_STATE;
}

// 0 claims no capability: a path walk that starts at an unattached aggregator goes level by level,
// and IsArrayStg answers false for it.
ULONGLONG STDMETHODCALLTYPE YxPropStgAggregator::GetCaps() { return m_stg ? m_stg->GetCaps() : 0; }

HRESULT STDMETHODCALLTYPE YxPropStgAggregator::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object,
                                                           IYxDisp* bag, uint32_t flags)
{
    return m_stg ? m_stg->OpenElement(name, kind, object, bag, flags) : YX_E_INVALID_STATE;
}

HRESULT STDMETHODCALLTYPE YxPropStgAggregator::MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName,
                                                        IYxDisp* bag, uint32_t flags, BYTE keepSource,
                                                        IYxPropStg* target, YX_STGCOPY_CTX* ctx)
{
    return m_stg ? m_stg->MoveCopy(name, kind, newName, bag, flags, keepSource, target, ctx) : YX_E_INVALID_STATE;
}

HRESULT STDMETHODCALLTYPE YxPropStgAggregator::Commit(uint32_t flags)
{
    return m_stg ? m_stg->Commit(flags) : YX_E_INVALID_STATE;
}
