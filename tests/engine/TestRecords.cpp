/*
 * Builds the test program's record registry on first use and creates records from it by type
 * number. The outcome is kept either way: after a failed build, each later request for a record
 * answers E_UNEXPECTED.
 */
#include "TestRecords.h"

#include "ClipItem.h"

using yxet::CTestTranslateData;
YX_FBJ_REGISTER(CTestTranslateData)

namespace yxet {

IYxFbjs* TestRecordRegistry()
{
    // A function-local static is initialised once, even when several threads arrive together.
    static IYxFbjs* s_registry = [] {
        IYxFbjs* r = nullptr;
        if (FAILED(YxFbjsCreate(&r)))
            return static_cast<IYxFbjs*>(nullptr);
        if (FAILED(r->RegisterList(g_yxFbjTypeList)))
        {
            r->Release();
            return static_cast<IYxFbjs*>(nullptr);
        }
        // The engine's own record types, as the application registers them
        // (one the list already holds is refused, and stays).
        r->Register(&YxFbjDataT<YxFmtObjRecord>::s_type);
        // The results are not checked, since a refusal leaves the type already registered in
        // place.
        r->Register(&YxFbjDataT<CClipItemSize>::s_type);
        r->Register(&YxFbjDataT<CClipItem>::s_type);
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
