// The engine that stands in for the GUI engine until it exists: it keeps what
// the application hands it, answers the main-thread queue, and "runs" the
// root layout as what its script's start does (the application's root start:
// settings loaded, hot keys registered, settings applied) and then a message
// loop that ends on WM_QUIT (the hidden window's WM_CLOSE). Events are written
// to the log.
#pragma once

#include "MainThreadQueue.h"
#include "YxQuellix.h"

HRESULT YxStandInEngineCreate(IYxQuellixEngine** out);

// What the root layout's script does before its main loop, given the
// application object; its failure is logged and the loop runs all the same.
typedef HRESULT (*YxStandInRootStartFn)(IYxDisp* app);
void YxStandInEngineSetRootStart(YxStandInRootStartFn fn);
