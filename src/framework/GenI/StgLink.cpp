/*
 * Wraps the storage aggregator and the property bag in free functions that deal in interfaces.
 * Attaching an object first asks it for its storage, then goes through the attach by storage,
 * which checks the aggregator's class before using it as one.
 */
#include "StgLink.h"

#include "YxGenI/Prm.h"

YxObjEp* YxLinkAggregatorClass()
{
    return YxPropStgAggregator::YxGetClassObject();
}

HRESULT YxLinkAggregatorAttach(IUnknown* aggregator, IYxPropStg* stg)
{
    if (!aggregator)
        return E_INVALIDARG;
    HRESULT hr = YxCheckClassId(aggregator, &CLSID_YxPropStgAggregator);
    // A success code other than S_OK would look to the caller like a finished attach, so it
    // becomes an error.
    if (hr != S_OK)
        return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
    YxPropStgAggregator* agg = YxPropStgAggregator::FromUnk(aggregator);
    if (!agg)
        return CLASS_E_CLASSNOTAVAILABLE;
    agg->SetStorage(stg);
    return S_OK;
}

HRESULT YxLinkAggregatorAttachObj(IUnknown* aggregator, IUnknown* obj)
{
    YxP<IYxPropStg> stg;
    HRESULT hr = stg.Query(obj);
    if (FAILED(hr))
        return hr;
    return YxLinkAggregatorAttach(aggregator, stg);
}

HRESULT YxLinkCreatePrm(IYxDisp** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IYxPrm> bag;
    HRESULT hr = YxPrmCreate(bag.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // The caller owns the reference QueryInterface adds; the bag's own goes when the function
    // returns.
    void* p = nullptr;
    hr = bag->QueryInterface(__uuidof(IYxDisp), &p);
    *out = static_cast<IYxDisp*>(p);
    return hr;
}

