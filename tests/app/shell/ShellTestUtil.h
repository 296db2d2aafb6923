// Helpers of the shell tests: processes of Tavrel.exe and of this program's
// child modes, windows and message boxes found from outside, screenshots,
// the log files of the trace folder and the registry values the program reads.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace yxst {

// Tavrel.exe as a Windows path.
std::wstring TavrelExe();
// This test program.
std::wstring SelfExe();

// A started process; closed (not ended) when the holder goes.
struct Proc
{
    HANDLE process = nullptr;
    DWORD id = 0;
    Proc() = default;
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    Proc(Proc&& o) noexcept : process(o.process), id(o.id) { o.process = nullptr; }
    ~Proc();
    // The exit code, or STILL_ACTIVE when it did not end within the time.
    DWORD Wait(DWORD timeoutMs) const;
    // Ends a process a test left running.
    void Kill();
};

// exe "args"; false when it did not start.
bool Start(Proc& out, const std::wstring& exe, const std::wstring& args);

// A top-level window of the class (and the process, 0: any) within the time.
HWND WaitForWindow(const wchar_t* className, DWORD processId, DWORD timeoutMs);
// A message box of the caption within the time; pumps this thread's messages.
HWND WaitForBox(const wchar_t* caption, DWORD processId, DWORD timeoutMs);
// The box's message text.
std::wstring BoxText(HWND box);
// Waits for a `-exit` start to end. An instance that takes longer than the
// closer's 2 s wait to shut down (a loaded machine) makes it ask "Please,
// close the application": the question is answered with Retry, as a user
// would while the instance ends. The exit code, or STILL_ACTIVE.
DWORD WaitCloser(const Proc& closer, DWORD timeoutMs);
// Saves the window's rectangle of the screen as <name>.png in the screenshot
// folder; the file's path, empty when it failed.
std::wstring SaveScreenshot(HWND window, const wchar_t* name);
// Runs this thread's messages for the time.
void Pump(DWORD ms);

// The machine setting LogEnable (HKLM); -1 deletes it.
void SetLogEnable(int value);
// HKCU "Control Panel\Desktop" LowLevelHooksTimeout of at least 5000 ms, so
// that a start does not first ask to sign in again.
void SetHooksTimeoutForStart();
// The trace folder (C:\ProgramData\Velmora\Tavrel\Trace).
std::wstring TraceFolder();
// The *.log files of the trace folder, sorted by name.
std::vector<std::wstring> LogFiles();
void DeleteLogFiles();
// A log file's text (UTF-8, converted).
std::wstring ReadLog(const std::wstring& path);
// The positions of the texts in order: true when each comes after the one
// before it.
bool InOrder(const std::wstring& text, const std::vector<std::wstring>& parts, std::wstring* missing = nullptr);

}  // namespace yxst
