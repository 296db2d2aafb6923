// The process-dispatch API: the object that the elevated helper serves as the
// root of a dispatch session, and that the application creates in-process when
// no helper is needed. It is the one class of the executable's module table.
//
// Three classes with chained member tables: the module's part (the log
// hand-over), the application's part (the machine-wide changes, see
// CommonApp/ElevationApi.h) and the served class itself, which adds nothing.
#pragma once

#include "YxGenI.h"
#include "YxGenI/ProcessDispatch.h"

class CYxLog;

class AppMdlProcessDispatchAPIBaseImpl : public ObjImplBase, public CYxDispImpl
{
    YX_DISP_CLASS(AppMdlProcessDispatchAPIBaseImpl)

public:
    // The log object of this process, which InitRemoteLog opens (in the
    // helper) and whose settings the application hands to its helper; its
    // owner (the module runner) sets it while the log exists and clears it
    // (null) before the log goes.
    static void SetProcessLog(CYxLog* log);
    static CYxLog* GetProcessLog();

    // Opens the calling process's log in this one from its remote record
    // (Data: the record's bytes); only a file directly in the trace folder.
    HRESULT _DispFunc_InitRemoteLog(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
};

class MainAppProcessDispatchAPIBaseImpl : public AppMdlProcessDispatchAPIBaseImpl
{
    YX_DISP_CLASS(MainAppProcessDispatchAPIBaseImpl)

public:
    // Result: a new system-user context (CMainAppSysUserCtxImpl).
    HRESULT _DispFunc_CreateSysUserCtx(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    // Enable: the machine's Run entry of the executable.
    HRESULT _DispFunc_EnableAutostart(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    // Enable: Windows Error Reporting's local dumps of the executable.
    HRESULT _DispFunc_EnableProblemResolvingMode(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    // Data (machine settings), ObjOp (SET or COPY), Filter (or none): writes
    // the machine settings section.
    HRESULT _DispFunc_WriteSysSettings(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
};

class YxProcessDispatchAPI : public MainAppProcessDispatchAPIBaseImpl
{
    YX_DECLARE_CLASS(YxProcessDispatchAPI)
    YX_DISP_CLASS(YxProcessDispatchAPI)

public:
    using YxItfs = YxItfList<IYxDisp>;
};
