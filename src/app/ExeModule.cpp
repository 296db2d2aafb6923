// The executable's module record and its DllGetClassObject export.
#include "ExeModule.h"

#include "ProcessDispatchApi.h"

namespace {

YxObjEp* GetProcessDispatchApiClass() { return YxProcessDispatchAPI::YxGetClassObject(); }

const YX_CLASS_ENTRY kProcessDispatchApiEntry = {&CLSID_YxProcessDispatchAPI, &GetProcessDispatchApiClass};
const YX_CLASS_ENTRY* const kExeClasses[] = {&kProcessDispatchApiEntry};

// Constant-initialised, so it is complete before any static initialiser runs.
YX_EXE_MODULE g_exeModule = {{{nullptr, 0}, nullptr, kExeClasses, sizeof(kExeClasses) / sizeof(kExeClasses[0])}, {}, 0};

}  // namespace

YX_EXE_MODULE* YxGetExeModule() { return &g_exeModule; }

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out)
{
    return YxGetModuleClassObject(&g_exeModule, &clsid, riid, out);
}

// Exported under its plain name: with __declspec(dllexport) the linker would
// publish the stdcall-decorated "DllGetClassObject@12", which GetProcAddress
// callers never ask for.
__asm__(".section .drectve\n\t.ascii \" -export:DllGetClassObject=DllGetClassObject@12\"\n\t.text");
