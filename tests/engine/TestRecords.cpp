#include "TestRecords.h"

using yxet::CTestTranslateData;
YX_FBJ_REGISTER(CTestTranslateData)

namespace yxet {

IYxFbjs* TestRecordRegistry()
{
    static IYxFbjs* s_registry = [] {
        IYxFbjs* r = nullptr;
        if (SUCCEEDED(YxFbjsCreate(&r)) && FAILED(r->RegisterList(g_yxFbjTypeList)))
        {
            r->Release();
            r = nullptr;
        }
        return r;
    }();
    return s_registry;
}

HRESULT CreateTestRecord(uint16_t typeId, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IYxFbjs* registry = TestRecordRegistry();
    if (!registry)
        return E_UNEXPECTED;
    IYxFbj* rec = nullptr;
    HRESULT hr = YxFbjCreateByType(registry, typeId, &rec);
    if (FAILED(hr))
        return hr;
    *out = rec;
    return S_OK;
}

}  // namespace yxet
