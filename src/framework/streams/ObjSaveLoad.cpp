// Object save and load: the class-id envelope around an object's own data.
#include "YxGenI/ObjSaveLoad.h"
#include "YxGenI/Transfer.h"
#include "streams/SavedForm.h"

// Saves an object as version byte 1, presence byte 1, the class id and then the object's own data,
// and loads it back in that order. Loading reuses the holder's object if its class matches and
// otherwise creates one through the class factory. Saving writes nothing unless the object answers
// both IYxSaveLoad and IYxClassInfo.
HRESULT YxObjSave(IUnknown* obj, IYxSeqStm* stm, uint32_t flags)
{
    YxP<IYxSaveLoad> saver;
    YxP<IYxClassInfo> info;
    if (!obj || FAILED(saver.Query(obj)) || FAILED(info.Query(obj)))
        return E_NOTIMPL;
    const BYTE head[2] = {1, 1};
    HRESULT hr = YxStmWriteExact(stm, head, 1);
    if (SUCCEEDED(hr))
        hr = YxStmWriteExact(stm, head + 1, 1);
    if (SUCCEEDED(hr))
        hr = YxStmWriteExact(stm, info->GetClsid(), sizeof(CLSID));
    if (FAILED(hr))
        return hr;
    return saver->Save(stm, flags);
}

HRESULT YxObjLoad(YxP<IUnknown>* holder, IYxSeqStm* stm, uint32_t flags)
{
    if (!holder)
        return E_INVALIDARG;
    HRESULT hr = YxStmReadVersion(stm, 1);
    if (FAILED(hr))
        return hr;
    BYTE present = 0;
    hr = YxStmReadExact(stm, &present, 1);
    if (FAILED(hr))
        return hr;
    // A zero presence byte stands for no object: no class id is read after it, and emptying the
    // holder completes the load.
    if (!present)
    {
        holder->Release();
        return S_OK;
    }
    CLSID clsid;
    hr = YxStmReadExact(stm, &clsid, sizeof(clsid));
    if (FAILED(hr))
        return hr;

    // An object of the stored class is loaded in place; one of another class is let go first, so
    // that the creation below fills the holder.
    if (holder->Get() && YxCheckClassId(holder->Get(), &clsid) != S_OK)
        holder->Release();
    if (!holder->Get())
    {
        YxP<IClassFactory> factory;
        hr = YxGetClassObject(&clsid, __uuidof(IClassFactory), reinterpret_cast<void**>(factory.GetAddressOf()));
        if (FAILED(hr))
            return hr;
        if (!factory)
            return CLASS_E_CLASSNOTAVAILABLE;
        IUnknown* created = nullptr;
        hr = factory->CreateInstance(nullptr, __uuidof(IYxSaveLoad), reinterpret_cast<void**>(&created));
        if (FAILED(hr))
            return hr;
        holder->Attach(created);
    }
    YxP<IYxSaveLoad> loader;
    hr = loader.Query(holder->Get());
    if (FAILED(hr))
        return hr;
    return loader->Load(stm, flags);
}
