// The version byte that opens the framework's saved forms.
#pragma once

#include "YxGenI/Transfer.h"

// Reads the version byte: a read failure is returned, any other version than
// the expected one is YX_E_FILE_CORRUPT (the form is then not read any further).
inline HRESULT YxStmReadVersion(IYxSeqStm* stm, BYTE expected)
{
    BYTE version = 0;
    HRESULT hr = YxStmReadExact(stm, &version, 1);
    if (FAILED(hr))
        return hr;
    return version == expected ? hr : YX_E_FILE_CORRUPT;
}
