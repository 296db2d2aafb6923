// Where the program keeps its work data: the log files and, in the
// problem-resolving mode, the crash dumps.
#pragma once

#include "YxGenI.h"

// The common application-data folder with "Velmora\Tavrel\Trace" appended.
HRESULT GetTraceFolder(YxStrW& out);
