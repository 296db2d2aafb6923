// The executable's module record: its class table serves DllGetClassObject.
// The entry point starts it before the module runner and ends it last:
//   YxModuleInit(YxGetExeModule(), instance, true); ... YxModuleInit(YxGetExeModule(), nullptr, false);
#pragma once

#include "YxGenI.h"

YX_EXE_MODULE* YxGetExeModule();
