// The error of a Win32 call that failed, for the platform units.
#pragma once

#include "YxGenI/Base.h"

// GetLastError as HRESULT; a failure that left no error code is still a failure.
inline HRESULT YxPlatLastError()
{
    HRESULT hr = YxHresFromWin32(::GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

inline HRESULT YxPlatSetHr(HRESULT* out, HRESULT hr)
{
    if (out)
        *out = hr;
    return hr;
}
