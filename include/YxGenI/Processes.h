// Other programs as the system lists them: a snapshot of the processes of a
// session, the top-level windows of a process or thread, a window's class
// name, and the foreground thread's active, focus and caret windows.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Str.h"

// Session ids of YX_PROCESSES_INFOS::Load and YxFindProcessIdByName.
#define YX_SESSION_CURRENT ((DWORD)-2)  // replaced by the current process's session
#define YX_SESSION_ALL ((DWORD)-1)

// A process snapshot. The names point into the raw system answer, so they
// live as long as the snapshot (and until the next Load).
struct YX_PROCESSES_INFOS
{
    struct INFO
    {
        DWORD processId;
        DWORD parentProcessId;
        YxStrPieceW imageName;  // empty for the idle process
    };
    typedef YxArrDataT<INFO, YxArrDataInfoStdT<INFO, 500, 0>> InfoArr;

    InfoArr items;
    YxBsob raw;  // the system's answer

    // Freeing the answer before the array whose names point into it.
    ~YX_PROCESSES_INFOS() { raw.Free(); }

    // Replaces the snapshot with the processes of the session
    // (YX_SESSION_CURRENT is replaced by its id). E_FAIL when ntdll.dll or
    // NtQuerySystemInformation is missing or the query fails other than by
    // size; the error of ProcessIdToSessionId for the current session.
    HRESULT Load(DWORD& session);

    UINT GetCount() const { return items.GetCount(); }
    const INFO* GetAt(UINT index) const { return items.GetAt(index); }
};

// The id of the first process of the session whose image name equals the
// name ignoring case; YX_E_NOT_FOUND when none; the errors of Load.
HRESULT YxFindProcessIdByName(const wchar_t* imageName, DWORD* processId, DWORD session);

// Appends every top-level window (EnumWindows order) of the process and thread
// ((DWORD)-1: any); the error of a failed append stops the enumeration.
HRESULT YxEnumWindows(YxArrDataT<HWND>& windows, DWORD processId, DWORD threadId);

// GetClassNameW into 512 characters; null and the error on failure.
YxStrW YxGetWindowClassName(HWND window, HRESULT* hr = nullptr);

// The foreground thread's windows. A missing focus window is the active
// window, a missing caret window the focus window, each with its ids.
struct YX_GUI_THREAD_INFO
{
    GUITHREADINFO gui;
    HWND active;
    DWORD activeProcessId;
    DWORD activeThreadId;
    HWND focus;
    DWORD focusProcessId;
    DWORD focusThreadId;
    HWND caret;
    DWORD caretProcessId;
    DWORD caretThreadId;
    RECT activeRect;  // screen coordinates

    // Zeroes the record and fills it; the ids only with withIds. The error of
    // GetGUIThreadInfo.
    HRESULT Get(bool withIds);
};
