// Program entry of Tavrel.exe.
#include "ExeModule.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // The module record comes first: until it is set up DllGetClassObject
    // serves nothing, and the class objects need the instance handle.
    HRESULT hr = YxModuleInit(YxGetExeModule(), instance, true);
    if (FAILED(hr))
        return static_cast<int>(hr);
    hr = YxRegisterClassObjects(instance, true);

    // Nothing runs between the module's start and its end: every mode starts
    // and ends cleanly.

    YxRegisterClassObjects(nullptr, false);
    YxModuleInit(YxGetExeModule(), nullptr, false);
    return SUCCEEDED(hr) ? 0 : static_cast<int>(hr);
}
