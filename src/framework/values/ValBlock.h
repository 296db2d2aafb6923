// The heap block a bytes or string value owns, lent for one call to a holder
// of its type (YxBsob, YxStrA, YxStrW) and taken back whatever the call made
// of it: grown, moved to a new block or freed.
#pragma once

#include "YxGenI/Str.h"
#include "YxGenI/Val.h"

template <class Holder, class Call>
HRESULT YxValLendBlockTo(void** block, Call& call)
{
    Holder holder;
    holder.Attach(static_cast<decltype(holder.Detach())>(*block));
    HRESULT hr = call(holder);
    *block = holder.Detach();
    return hr;
}

// kind: YX_VALKIND_BYTES, YX_VALKIND_STRA or YX_VALKIND_STRW (any other is
// taken for the wide string). call(holder) is called with the holder.
template <class Call>
HRESULT YxValLendBlock(uint32_t kind, void** block, Call call)
{
    switch (kind)
    {
    case YX_VALKIND_BYTES: return YxValLendBlockTo<YxBsob>(block, call);
    case YX_VALKIND_STRA: return YxValLendBlockTo<YxStrA>(block, call);
    default: return YxValLendBlockTo<YxStrW>(block, call);
    }
}
