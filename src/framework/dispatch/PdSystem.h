// What the two ends of a dispatch session ask of the system beyond the
// platform services: the helper's end of the pipe and the checks of the
// process at the other end of it.
#pragma once

#include "YxGenI/ProcessDispatch.h"

// The helper's end of the pipe named after this process.
HRESULT YxPdOpenPipe(HANDLE* out);

// Helper: the pipe's server is this process's parent, created before it (so
// not a process that took over a freed id), with its image in this
// executable's folder. E_ACCESSDENIED otherwise.
HRESULT YxPdCheckPipeServer(HANDLE pipe);
// Client: the pipe's client is the started helper, with the started path as
// its image. E_ACCESSDENIED otherwise.
HRESULT YxPdCheckPipeClient(HANDLE pipe, HANDLE helper, const wchar_t* startedPath);
