// Starting processes, normally or through the shell (elevated with "runas"),
// and opening a document or address with the shell without blocking.
#pragma once

#include "YxGenI/Thread.h"

// What the out record of YxCreateProcess asks for.
#define YX_PROCOUT_THREAD 1u  // keep the main thread's handle (the caller closes it)
#define YX_PROCOUT_IDS 2u     // the process and thread ids

struct YX_PROCESS_OUT
{
    UINT flags;  // YX_PROCOUT_*
    HANDLE thread;
    DWORD processId;
    DWORD threadId;
};

// CreateProcessW with the command line `"path" parameters` (the path quoted
// when it holds a blank). Without startup information a zeroed STARTUPINFOW is
// used. Handles are inherited only when the startup information hands standard
// handles over (STARTF_USESTDHANDLES). The process handle replaces the holder's;
// the thread handle is closed unless the out record asks for it.
HRESULT YxCreateProcess(YxThrHnd& process, const wchar_t* path, const wchar_t* parameters, DWORD creationFlags = 0,
                        void* environment = nullptr, const wchar_t* currentDirectory = nullptr,
                        STARTUPINFOW* startup = nullptr, SECURITY_ATTRIBUTES* processSecurity = nullptr,
                        SECURITY_ATTRIBUTES* threadSecurity = nullptr, YX_PROCESS_OUT* out = nullptr);

// ShellExecuteExW (no window, no error box) on a worker thread, waiting for it
// without limit, consent prompt included. On success the new process's handle
// (null when the shell started none) replaces the holder's.
HRESULT YxShellExecuteRunAs(YxThrHnd& process, const wchar_t* file, const wchar_t* parameters,
                            const wchar_t* verb = L"runas", const wchar_t* directory = nullptr,
                            int show = SW_SHOWNORMAL);

// Opens a file or address with the shell's "open" on a thread of its own and
// returns once that thread runs; the shell's answer is not reported.
HRESULT YxShellOpenAsync(HWND owner, const wchar_t* file, const wchar_t* parameters = nullptr);
