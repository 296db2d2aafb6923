// The elevated helper and its API. Changes that need administrator rights
// (the autostart entry for all users, crash-dump collection, the machine
// settings) and data protection with the system account's key are made by a
// second copy of the executable started elevated with "-dispatchsrv" and
// driven over the process-dispatch pipe.
//
// The user-interface side holds an elevation context (CMainAppElevCtxImpl),
// which starts and connects the helper on first use. The helper serves the
// module's API object (YxProcessDispatchAPI, ProcessDispatchApi.h) to the
// process that started it and to nobody else: the process dispatch checks its
// peer before it serves anything (the pipe is the starter's, the starter is
// the helper's parent and runs from the helper's folder), and a helper that
// finds another process at the other end quits.
#pragma once

#include "YxGenI.h"
#include "YxGenI/Crypt.h"
#include "YxGenI/ProcessDispatch.h"

// {D3CB664C-3B66-4BD8-ADC1-87E8EC915663}
extern const CLSID CLSID_CMainAppElevCtx;
// {C631FD0A-5503-4025-99B8-7CCB015F51BC}
extern const CLSID CLSID_CMainAppSysUserCtx;

// The parameters the helper is started with, and how long it waits for its
// starter and lives idle.
#define APP_DISPATCH_SRV_PARAMS L"-dispatchsrv"
#define APP_DISPATCH_TIMEOUT_MS 120000u

// The helper's side: serves the module's API over the starter's pipe until
// the starter ends the session, closes the pipe or stays idle for the time-out
// (S_OK); the failure that ended it otherwise (E_ACCESSDENIED when the peer is
// not the process that started this one). The module runner calls it in
// helper mode, after it has set the process's log (SetProcessLog).
HRESULT ServeDispatchHelper(HMODULE module, uint32_t timeoutMs = APP_DISPATCH_TIMEOUT_MS);

// Starts and connects the helper when the API holder is empty (flags as the
// process-dispatch client takes them: 2 starts it elevated when this process
// lacks the rights, else the API object is this process's own), then hands
// the helper the log's settings on every call.
HRESULT InitProcessDispatchAPI(YxP<IYxProcessDispatchClient>& client, YxP<IYxDisp>& api, uint32_t flags,
                               uint32_t extra);

// The elevation context of the user-interface process. Script members: Init
// and InitSysUserCtx (u32 results: the HRESULTs).
class CMainAppElevCtxImpl : public ObjImplBase, public CYxDispImpl
{
    YX_DECLARE_CLASS(CMainAppElevCtxImpl)
    YX_DISP_CLASS(CMainAppElevCtxImpl)

public:
    using YxItfs = YxItfList<IYxDisp>;

    // The context behind an object: E_INVALIDARG for null, E_NOINTERFACE for
    // an object without class information, CLASS_E_CLASSNOTAVAILABLE for
    // another class.
    static CMainAppElevCtxImpl* FromUnk(IUnknown* obj, HRESULT* hr);
    // A new context (one reference for the caller).
    static HRESULT Create(IYxDisp** out);

    // InitProcessDispatchAPI over the context's holders, with flags 2.
    HRESULT Init();
    // The helper's API object after Init (no reference added).
    IYxDisp* GetApi() const { return m_api; }
    // Invokes a member of the helper's API (Init first); the member's HRESULT.
    HRESULT InvokeApi(const char* member, uint32_t count, YX_VAL* values);
    // S_OK when the helper's system-user context was created now, S_FALSE
    // when the context held one already; the context in out (no reference).
    HRESULT GetSysUserCtx(IYxDisp** out = nullptr);
    IYxProcessDispatchClient* GetClient() const { return m_client; }

    HRESULT _DispFunc_Init(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_InitSysUserCtx(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);

    // Test seam: the client flags of Init (0: the program's 2).
    static void SetStartFlagsForTests(uint32_t flags);

private:
    YxP<IYxProcessDispatchClient> m_client;
    YxP<IYxDisp> m_api;
    YxP<IYxDisp> m_sysUserCtx;
};

// The helper's system-user context: protects and unprotects data while it
// impersonates the system account (no impersonation when the helper itself
// runs as LocalSystem). Members ProtectDataEncode and ProtectDataDecode
// (Data, Entropy: bytes -> bytes).
class CMainAppSysUserCtxImpl : public ObjImplBase, public CYxDispImpl
{
    YX_DECLARE_CLASS(CMainAppSysUserCtxImpl)
    YX_DISP_CLASS(CMainAppSysUserCtxImpl)

public:
    using YxItfs = YxItfList<IYxDisp>;

    ~CMainAppSysUserCtxImpl() override;
    // Takes the system account's token (from winlogon.exe of this session)
    // and creates the crypt object.
    HRESULT Constr() override;

    HRESULT _DispFunc_ProtectDataEncode(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_ProtectDataDecode(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);

private:
    HRESULT Protect(uint32_t mode, YX_VAL* values);

    HANDLE m_token = nullptr;
    YxP<IYxCrypt> m_crypt;
};

// Test seam standing in for the system account: a function that gives the
// token to impersonate (a new handle the context closes). Null restores the
// system account's. Returns the seam set before.
typedef HRESULT (*SysUserTokenFn)(HANDLE* token);
SysUserTokenFn SetSysUserTokenSeam(SysUserTokenFn fn);
