// The test program's entry: started with "-dispatchsrv" it is the elevated
// helper of a dispatch session over the executable's real module table, as
// the executable itself is; otherwise it runs the tests. Two more modes help
// the elevation tests: "-launchhelper <ms>" starts a helper of its own and
// ends with its exit code (so that the helper's parent is not the test), and
// "-elevctxcheck" uses an elevation context as the application does and ends
// with 0 when it started and called an elevated helper.
#include "CommonApp/ElevationApi.h"
#include "ExeModule.h"
#include "ProcessDispatchApi.h"
#include "YxGenI/Log.h"
#include "YxGenI/ProcessDispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

int RunHelper(uint32_t timeoutMs)
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    HRESULT hr = YxModuleInit(YxGetExeModule(), self, true);
    if (SUCCEEDED(hr))
        hr = YxRegisterClassObjects(self, true);
    // As the module runner: the log object exists, closed until the caller
    // hands over its settings.
    CYxLog log;
    YxSetTraceSink(&log);
    YxProcessDispatchAPI::SetProcessLog(&log);
    if (SUCCEEDED(hr))
        hr = ServeDispatchHelper(self, timeoutMs);
    YxProcessDispatchAPI::SetProcessLog(nullptr);
    YxSetTraceSink(nullptr);
    log.SetOpen(false);
    YxRegisterClassObjects(nullptr, false);
    YxModuleInit(YxGetExeModule(), nullptr, false);
    return static_cast<int>(hr);
}

int LaunchHelper(const char* timeout)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t cmd[MAX_PATH + 64];
    swprintf(cmd, MAX_PATH + 64, L"\"%ls\" -dispatchsrv %hs", self, timeout);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(self, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return static_cast<int>(YxHresFromWin32(GetLastError()));
    CloseHandle(pi.hThread);
    DWORD code = 0xFFFFFFFFu;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

int CheckElevCtx()
{
    HRESULT hr = YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true);
    if (FAILED(hr))
        return hr;
    {
        YxP<IYxDisp> obj;
        hr = CMainAppElevCtxImpl::Create(obj.GetAddressOf());
        CMainAppElevCtxImpl* ctx = SUCCEEDED(hr) ? CMainAppElevCtxImpl::FromUnk(obj, &hr) : nullptr;
        if (ctx)
            hr = ctx->Init();
        if (SUCCEEDED(hr) && (!ctx->GetClient()->GetProcess() || !YxProcessRemoteDispObj::FromUnk(ctx->GetApi())))
            hr = E_UNEXPECTED;  // no helper was started
        YX_VAL off;
        off.SetBool(false);
        if (SUCCEEDED(hr))
            hr = ctx->InvokeApi("EnableAutostart", 1, &off);
    }
    YxModuleInit(YxGetExeModule(), nullptr, false);
    return static_cast<int>(hr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "-dispatchsrv"))
        return RunHelper(argc > 2 ? (uint32_t)strtoul(argv[2], nullptr, 10) : YX_PD_CONNECT_TIMEOUT_MS);
    if (argc > 2 && !strcmp(argv[1], "-launchhelper"))
        return LaunchHelper(argv[2]);
    if (argc > 1 && !strcmp(argv[1], "-elevctxcheck"))
        return CheckElevCtx();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
