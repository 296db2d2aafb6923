// The process-dispatch API: the object that the elevated helper serves as the
// root of a dispatch session, and that the application creates in-process when
// no helper is needed. It is the one class of the executable's module table.
#pragma once

#include "YxGenI.h"
#include "YxGenI/ProcessDispatch.h"

class YxProcessDispatchAPI : public ObjImplBase, public CYxDispImpl
{
    YX_DECLARE_CLASS(YxProcessDispatchAPI)
    YX_DISP_CLASS(YxProcessDispatchAPI)

public:
    using YxItfs = YxItfList<IYxDisp>;

    // Opens the calling process's log in the helper from its serialised
    // settings (Data: the bytes).
    HRESULT _DispFunc_InitRemoteLog(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
};
