/*
 * Builds the path in a local string and moves it to the caller only on success, so a failure
 * leaves out unchanged.
 */
#include "TraceFolder.h"

#include "YxGenI/Paths.h"

#include <shlobj.h>

HRESULT GetTraceFolder(YxStrW& out)
{
    HRESULT hr = S_OK;
    YxStrW folder = YxGetFolderPath(CSIDL_COMMON_APPDATA, &hr);
    if (FAILED(hr))
        return hr;
    if (!folder.GetLength())
        return E_FAIL;
    folder.AppendPathPartHr(hr, L"Velmora").AppendPathPartHr(hr, L"Tavrel").AppendPathPartHr(hr, L"Trace");
    if (FAILED(hr))
        return hr;
    out = static_cast<YxStrW&&>(folder);
    return S_OK;
}
