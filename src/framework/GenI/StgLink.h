// What the array, record and option units need of the property bag and the
// storage aggregator, in one place.
#pragma once

#include "YxGenI/PropStg.h"

// The aggregator's class object (what value storages answer for GetStgClass).
YxObjEp* YxLinkAggregatorClass();
// Attaches a storage to an aggregator that a caller created; CLASS_E_CLASSNOTAVAILABLE
// for another class, E_NOINTERFACE for an object that is not a framework object.
HRESULT YxLinkAggregatorAttach(IUnknown* aggregator, IYxPropStg* stg);
// The same for the storage of an object that a value holds; the object's
// failure to be a storage is returned as it is.
HRESULT YxLinkAggregatorAttachObj(IUnknown* aggregator, IUnknown* obj);
// A new empty property bag, as its IYxDisp.
HRESULT YxLinkCreatePrm(IYxDisp** out);
