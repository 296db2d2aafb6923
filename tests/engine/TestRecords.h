// Records of the engine's tests, made as the application's record factory
// makes them: the record types the engine fills or reads, registered in one
// registry of the test program. The engine reaches their fields through the
// record interfaces only, so these carry the fields and nothing else.
#pragma once

#include "YxGenI.h"
#include "YxGenI/Fbj.h"

namespace yxet {

// The translation record.
class CTestTranslateData : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x3D1A;
    static void DescribeFbj(YxFmtDescriber& d, CTestTranslateData* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, ProgId, YX_VALKIND_STRA, 0);
        YX_FBJ_MEMBER(d, p, LangFrom, YX_VALKIND_STRA, 0);
        YX_FBJ_MEMBER(d, p, LangTo, YX_VALKIND_STRA, 0);
        YX_FBJ_MEMBER(d, p, Text, YX_VALKIND_STRA, 0);
        YX_FBJ_MEMBER(d, p, Rich, YX_VALKIND_BOOL, 0);
        YX_FBJ_MEMBER(d, p, Ctx, YX_VALKIND_UNK, 0);
    }
    YxStrA ProgId;
    YxStrA LangFrom;
    YxStrA LangTo;
    YxStrA Text;
    bool Rich = false;
    IUnknown* Ctx = nullptr;
};

// The registry of every record type the test program registers (kept for
// the whole run); null when registering failed.
IYxFbjs* TestRecordRegistry();
// A new record of a registered type (one reference for the caller), as
// CSwitcher::Host::CreateRecord hands it out; YX_E_NOT_FOUND for a type the
// program does not register.
HRESULT CreateTestRecord(uint16_t typeId, IUnknown** out);

// The record data of a record object, or null.
template <class T>
T* TestRecordData(IUnknown* record)
{
    return YxFbjGetDataT<T>(record);
}

}  // namespace yxet
