// Test objects made the way the framework makes its own: the class's entry
// point, then its creation without arguments.
#pragma once

#include "YxGenI/ClassObj.h"
#include "YxGenI/SmartPtr.h"

// The holder keeps the one reference; it is empty when any step fails.
template <class K, class Main>
YxP<Main> NewByEntryPoint(const CLSID& clsid)
{
    YxP<IYxEntryPointT<Main>> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&K::GetClassObject, &clsid, &hr);
    YxP<Main> obj;
    if (ep)
        obj.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr));
    return obj;
}
