// The test program's entry: started with "-dispatchsrv" it is the elevated
// helper of a dispatch session over the executable's real module table, as
// the executable itself is; otherwise it runs the tests.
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
    {
        YxP<IEntryPoint_YxProcessDispatchServer> ep;
        ep.CreateFrom(&YxProcessDispatchServer::GetClassObject, &CLSID_YxProcessDispatchServer, &hr);
        YxP<IYxProcessDispatchServer> server;
        if (SUCCEEDED(hr))
            server.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr));
        if (SUCCEEDED(hr))
            hr = server->Serve(self, timeoutMs);
    }
    YxProcessDispatchAPI::SetProcessLog(nullptr);
    YxSetTraceSink(nullptr);
    log.SetOpen(false);
    YxRegisterClassObjects(nullptr, false);
    YxModuleInit(YxGetExeModule(), nullptr, false);
    return static_cast<int>(hr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "-dispatchsrv"))
        return RunHelper(argc > 2 ? (uint32_t)strtoul(argv[2], nullptr, 10) : YX_PD_CONNECT_TIMEOUT_MS);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
