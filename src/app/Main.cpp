// Program entry of Tavrel.exe.
#include "ExeModule.h"
#include "MyAppMainBody.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR cmdLine, int)
{
    // The module record comes first: until it is set up DllGetClassObject
    // serves nothing, and the class objects need the instance handle.
    YxModuleInit(YxGetExeModule(), instance, true);
    YxRegisterClassObjects(instance, true);

    CMyAppMainBody body;
    HRESULT hr = CAppMdl::RunMain(body, cmdLine);

    YxRegisterClassObjects(nullptr, false);
    YxModuleInit(YxGetExeModule(), nullptr, false);
    return static_cast<int>(hr);
}
