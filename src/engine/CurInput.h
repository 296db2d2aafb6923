// The engine's record of the window that has the keyboard focus, and the
// flags that say what the engine may do there.
#pragma once

#include "Sys.h"

#include "YxGenI/Processes.h"

// Flags of CurInputInfo.
#define YX_INPUT_PASSWORD 0x001u     // a password edit: nothing is collected
#define YX_INPUT_OWN_PROCESS 0x002u  // the foreground window is this program's
#define YX_INPUT_CONSOLE 0x004u
#define YX_INPUT_POWERPOINT 0x008u
#define YX_INPUT_AUTOCONVERT 0x010u  // automatic conversion allowed
#define YX_INPUT_TYPE_TEXT 0x020u    // type text instead of pasting it
#define YX_INPUT_EXCEL 0x040u        // F2 before probing a cell
#define YX_INPUT_OUTLOOK_WORD 0x080u
#define YX_INPUT_FULLSCREEN 0x100u

// The engine's record of the window that has the keyboard focus.
struct CurInputInfo
{
    HWND hwndActive;
    HWND hwndInput;
    HWND hwndCaret;
    YxStrW className;
    YxStrW processPath;    // lower case
    YxStrPieceW fileName;  // the part of processPath after its last '\'
    uint32_t flags;

    CurInputInfo() { Clear(); }
    CurInputInfo(const CurInputInfo&) = delete;
    CurInputInfo& operator=(const CurInputInfo&) = delete;

    void Clear();
    // The file name is pointed into the copy's own path.
    HRESULT CopyFrom(const CurInputInfo& other);
};

// Computes the record from a foreground snapshot.
HRESULT GetCurInputInfo(const YX_GUI_THREAD_INFO& snapshot, CurInputInfo& record);
