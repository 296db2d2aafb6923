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

// The reporter copy of a crash test pretends a system without Windows' own
// local dumps (Wine reports one with them), so that it writes the dump.
const wchar_t kEnvOldOs[] = L"YX_APP_TEST_OLD_OS";

HRESULT OldOsInfo(YX_OS_INFO* info, uint32_t)
{
    info->version = 0x02050100u;  // Windows XP
    info->servicePack = 0x00030000u;
    return S_OK;
}

// A main body whose normal start crashes.
class CrashBody : public CMyAppMainBody
{
public:
    HRESULT Run(const wchar_t*) override
    {
        int* volatile target = reinterpret_cast<int*>(0x10);
        *target = 1;
        return S_OK;
    }
};

// The command line without the program's name.
const wchar_t* SkipProgramName(const wchar_t* line)
{
    if (*line == L'"')
    {
        const wchar_t* end = wcschr(line + 1, L'"');
        line = end ? end + 1 : line + wcslen(line);
    }
    else
        while (*line && *line != L' ')
            ++line;
    while (*line == L' ')
        ++line;
    return line;
}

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
    const wchar_t* rest = strcmp(mode, "reporter") ? RestOfCommandLine(GetCommandLineW(), sw.c_str()) : L"";
    if (!strcmp(mode, "starterror"))
    {
        // The GUI engine cannot be created: the start fails after the window
        // exists, and the runner shows its box.
        AppServices services = {nullptr, nullptr, nullptr, &FailingEngine};
        CMyAppMainBody body(services);
        hr = CAppMdl::RunMain(body, rest);
    }
    else if (!strcmp(mode, "crash"))
    {
        CrashBody body;
        hr = CAppMdl::RunMain(body, rest);
    }
    else if (!strcmp(mode, "reporter"))
    {
        // Started by the crash filter as "<exe> -writedump=...": the runner
        // itself works as the crash reporter.
        if (GetEnvironmentVariableW(kEnvOldOs, nullptr, 0))
            YxWerSetOsInfoSeam(&OldOsInfo);
        CMyAppMainBody body;
        hr = CAppMdl::RunMain(body, SkipProgramName(GetCommandLineW()));
    }
    YxRegisterClassObjects(nullptr, false);
    YxModuleInit(YxGetExeModule(), nullptr, false);
    return static_cast<int>(hr);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (!strncmp(argv[i], "--yx-child=", 11))
            return RunChild(argv[i] + 11);
        if (!strncmp(argv[i], "-writedump=", 11))
            return RunChild("reporter");
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
