// The process-dispatch API class: the operations the application runs in its
// elevated helper. Every call arrives as IYxDisp::Invoke on the helper's main
// thread, one at a time, with each argument already of its parameter's kind.
// The application's members are in CommonApp/ElevationApi.cpp.
#include "ProcessDispatchApi.h"

#include "TraceFolder.h"
#include "YxGenI/Log.h"

YX_DEFINE_CLASS(YxProcessDispatchAPI, CLSID_YxProcessDispatchAPI, 0, L"Dispatch API", IEntryPoint_YxProcessDispatchAPI)

namespace {

const YX_DISP_PARAM kInitRemoteLogParams[] = {{"Data", YX_VALKIND_BYTES_REF, YX_DISP_PARAM_IN}};

CYxLog* g_processLog = nullptr;

}  // namespace

YX_DISP_TABLE(AppMdlProcessDispatchAPIBaseImpl, 5, YX_DISP_ROOT)
YX_DISP_MEMBER(AppMdlProcessDispatchAPIBaseImpl, InitRemoteLog, kInitRemoteLogParams)

YX_DISP_TABLE(YxProcessDispatchAPI, 5, YX_DISP_BASE(MainAppProcessDispatchAPIBaseImpl))

void AppMdlProcessDispatchAPIBaseImpl::SetProcessLog(CYxLog* log) { g_processLog = log; }

CYxLog* AppMdlProcessDispatchAPIBaseImpl::GetProcessLog() { return g_processLog; }

HRESULT AppMdlProcessDispatchAPIBaseImpl::_DispFunc_InitRemoteLog(uint32_t, YX_VAL* values, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (!g_processLog)
        return YX_E_INVALID_STATE;
    // The record comes from the less trusted caller: the log opens nothing
    // outside the folder this process names.
    YxStrW folder;
    HRESULT hr = GetTraceFolder(folder);
    if (FAILED(hr))
        return hr;
    const YxBinPiece data = YxValRef(&values[0]).GetBinPiece();
    return g_processLog->OpenRemote(data.text, YxStrPieceLenOf(data.len), folder.GetBuffer());
}
