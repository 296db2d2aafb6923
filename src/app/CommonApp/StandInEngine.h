// The engine that stands in for the GUI engine until it exists: it keeps what
// the application hands it, answers the main-thread queue, and "runs" the
// root layout as a message loop that ends on WM_QUIT (the hidden window's
// WM_CLOSE). Events are written to the log.
#pragma once

#include "MainThreadQueue.h"
#include "YxQuellix.h"

HRESULT YxStandInEngineCreate(IYxQuellixEngine** out);
