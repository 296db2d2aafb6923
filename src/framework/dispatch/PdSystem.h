// What the two ends of a dispatch session ask of the system: the helper's
// start, the rights of this process, the pipe with its access list, and the
// checks of the process at the other end of the pipe.
#pragma once

#include "YxGenI/ProcessDispatch.h"

// The module's full file name.
HRESULT YxPdGetModuleFileName(HMODULE module, YxStrW& out);
// The folder part of a path (up to the last '\', without it).
HRESULT YxPdFolderOf(const wchar_t* path, YxStrW& out);

// CreateProcessW of path with the command line `"path" parameters` (the path
// quoted when it holds a blank), nothing inherited; the process handle into
// `process`, the thread handle closed.
HRESULT YxPdCreateProcess(YxThrHnd& process, const wchar_t* path, const wchar_t* parameters);
// ShellExecuteExW with "runas" on a worker thread, waited for without limit
// (the consent prompt); the new process's handle into `process`.
HRESULT YxPdShellRunAs(YxThrHnd& process, const wchar_t* file, const wchar_t* parameters);

// S_OK when the process token has no enabled membership in BUILTIN\Administrators
// (absent or deny-only), S_FALSE when it has, else the error.
HRESULT YxPdIsElevationNeeded();

// The helper's end of the pipe named after this process.
HRESULT YxPdOpenPipe(HANDLE* out);

// Helper: the pipe's server is this process's parent, created before it (so
// not a process that took over a freed id), with its image in this
// executable's folder. E_ACCESSDENIED otherwise.
HRESULT YxPdCheckPipeServer(HANDLE pipe);
// Client: the pipe's client is the started helper, with the started path as
// its image. E_ACCESSDENIED otherwise.
HRESULT YxPdCheckPipeClient(HANDLE pipe, HANDLE helper, const wchar_t* startedPath);
