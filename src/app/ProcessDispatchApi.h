// The process-dispatch API: the object that the elevated helper serves as the
// root of a dispatch session, and that the application creates in-process when
// no helper is needed. It is the one class of the executable's module table.
#pragma once

#include "YxGenI.h"
#include "YxGenI/ProcessDispatch.h"

class CYxLog;

class YxProcessDispatchAPI : public ObjImplBase, public CYxDispImpl
{
    YX_DECLARE_CLASS(YxProcessDispatchAPI)
    YX_DISP_CLASS(YxProcessDispatchAPI)

public:
    using YxItfs = YxItfList<IYxDisp>;

    // The log object of this process, which InitRemoteLog opens; its owner
    // (the module runner) sets it while the log exists and clears it (null)
    // before the log goes.
    static void SetProcessLog(CYxLog* log);

    // Opens the calling process's log in this one from its remote record
    // (Data: the record's bytes); only a file directly in the trace folder.
    HRESULT _DispFunc_InitRemoteLog(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
};
