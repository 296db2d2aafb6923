// The test program's entry. Started with "--yx-child=<mode>" it runs the
// module runner in one of the child modes below (the program carries the
// executable's version block and string table, so its boxes are the
// executable's); otherwise it runs the tests.
#include "ExeModule.h"
#include "MyAppMainBody.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

HRESULT FailingEngine(IYxQuellixEngine** out)
{
    *out = nullptr;
    return E_ACCESSDENIED;
}

// The command line after the child switch, for the runner.
const wchar_t* RestOfCommandLine(const wchar_t* line, const wchar_t* sw)
{
    const wchar_t* p = wcsstr(line, sw);
    p += wcslen(sw);
    while (*p == L' ')
        ++p;
    return p;
}

int RunChild(const char* mode)
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    YxModuleInit(YxGetExeModule(), self, true);
    YxRegisterClassObjects(self, true);
    HRESULT hr = E_INVALIDARG;
    std::wstring sw = L"--yx-child=";
    sw.append(mode, mode + strlen(mode));
    const wchar_t* rest = RestOfCommandLine(GetCommandLineW(), sw.c_str());
    if (!strcmp(mode, "starterror"))
    {
        // The GUI engine cannot be created: the start fails after the window
        // exists, and the runner shows its box.
        AppServices services = {nullptr, nullptr, nullptr, &FailingEngine};
        CMyAppMainBody body(services);
        hr = CAppMdl::RunMain(body, rest);
    }
    else if (!strcmp(mode, "runner"))
    {
        CMyAppMainBody body;
        hr = CAppMdl::RunMain(body, rest);
    }
    YxRegisterClassObjects(nullptr, false);
    YxModuleInit(YxGetExeModule(), nullptr, false);
    return static_cast<int>(hr);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!strncmp(argv[i], "--yx-child=", 11))
            return RunChild(argv[i] + 11);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
