// The deep copies of the value copy step: objects (other than a shared or
// null reference) and arrays, made through the objects' own interfaces.
#pragma once

#include "YxGenI/ValCopy.h"

// kind == srcKind, an object kind; the source holds an object and the share
// modifier is not set.
HRESULT YxValCopyObjectDeep(uint32_t kind, YX_VAL_DATA* data, YX_VAL_DATA* srcData, YX_VALOP op, YX_STGCOPY_CTX* ctx);
// A script-visible object's members into an existing record (kind a record
// kind, the source kind YX_VALKIND_DISP, the share modifier not set).
HRESULT YxValCopyIntoRecord(YX_VAL_DATA* data, YX_VAL_DATA* srcData, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx);
// kind == srcKind, a record kind; the source holds a record and the share
// modifier is not set.
HRESULT YxValCopyRecordDeep(uint32_t kind, YX_VAL_DATA* data, YX_VAL_DATA* srcData, YX_VALOP op, YX_STGCOPY_CTX* ctx);
// srcKind an array kind, level with the data bit, the share modifier not set.
HRESULT YxValCopyArrayDeep(uint32_t kind, YX_VAL_DATA* data, uint32_t srcKind, YX_VAL_DATA* srcData, YX_VALOP op,
                           uint32_t level, YX_STGCOPY_CTX* ctx);
