// Helpers of the GUI engine's window tests: waits that serve this thread's
// messages, the desktop's foreground turn and screenshots.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace yxgt {

// Waits while dispatching this thread's messages.
void Pump(DWORD ms);
// Pumps until the condition holds or the time is over; its last value.
bool PumpUntil(const std::function<bool()>& cond, DWORD ms);

// The foreground mutex every window test of the run takes.
class ForegroundTurn
{
public:
    ForegroundTurn();
    ~ForegroundTurn();
    bool ok;

private:
    HANDLE m_mutex;
};

// Saves the window's screen rectangle as <screenshot dir>\<name>.png; the
// path, or empty on failure.
std::wstring SaveScreenshot(HWND window, const wchar_t* name);

// A left click at the centre of a window, as the user's mouse would.
void ClickCentre(HWND hwnd);
// The window's text (its first 255 characters).
std::wstring WindowText(HWND hwnd);

// Starts the window layer's module once for the program.
void EnsureModuleWin();

}  // namespace yxgt
