// The array object YxArr: a growable list of values of one element kind,
// script-visible (members named by index), persistable, and a value storage
// whose elements are named by their decimal index or, for records with a key
// member, by the key's value.
#pragma once

#include "YxGenI/BitArr.h"
#include "YxGenI/Fmt.h"
#include "YxGenI/PropStg.h"

extern const CLSID CLSID_YxArr;      // {D0D0E46D-5B12-4E5D-A573-82F99157CD76}
extern const CLSID CLSID_YxArrProp;  // {DF8DEBCC-935D-42E5-BCE3-6B4C114EA49D}

// Creation arguments: element kind (0: set by the first value written),
// record format or null, initial count.
typedef IYxEntryPointT<IYxArr, uint32_t, IYxFmt*, uint32_t> IEntryPoint_YxArr;

YxObjEp* YxArrGetClassObject();
// A new heap array (one reference for the caller). A record kind needs the
// matching format; kinds that cannot be elements give E_NOTIMPL.
HRESULT YxArrCreate(uint32_t elemKind, IYxFmt* recFmt, uint32_t count, IYxArr** out);
// The holder form (SmartPtr.h).
template <>
HRESULT YxP<IYxArr>::CreateArr(uint32_t elemKind, IYxFmt* recFmt, uint32_t count);

// Element names: the decimal index; -1 (or any name below 0) the end.
int32_t YxArrNameToIndex(const char* name);
