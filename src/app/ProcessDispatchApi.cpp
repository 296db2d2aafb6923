// The process-dispatch API class: the operations the application runs in its
// elevated helper. Every call arrives as IYxDisp::Invoke on the helper's main
// thread, one at a time, with each argument already of its parameter's kind.
#include "ProcessDispatchApi.h"

YX_DEFINE_CLASS(YxProcessDispatchAPI, CLSID_YxProcessDispatchAPI, 0, L"Dispatch API", IEntryPoint_YxProcessDispatchAPI)

namespace {

const YX_DISP_PARAM kInitRemoteLogParams[] = {{"Data", YX_VALKIND_BYTES_REF, YX_DISP_PARAM_IN}};

}  // namespace

YX_DISP_TABLE(YxProcessDispatchAPI, 8, YX_DISP_ROOT)
YX_DISP_MEMBER(YxProcessDispatchAPI, InitRemoteLog, kInitRemoteLogParams)

HRESULT YxProcessDispatchAPI::_DispFunc_InitRemoteLog(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    // The log's remote opening (settings from the caller, a file only inside
    // the trace folder) is not there yet.
    return E_NOTIMPL;
}
