// Helpers of the engine's desktop tests: the turn at the foreground, the
// target program, a test hook that watches and swallows input, and waits
// that keep this thread's hooks served.
#pragma once

#include "EngineTestUtil.h"

#include <string>
#include <vector>

namespace yxet {

// The tag of the input these tests send as "another program".
const ULONG_PTR kOtherTag = 0x1234;

// Takes the foreground mutex that the framework's window tests take too.
class ForegroundTurn
{
public:
    ForegroundTurn();
    ~ForegroundTurn();
    bool ok;

private:
    HANDLE m_mutex;
};

// Waits while serving this thread's sent messages and posted input hooks.
void Pump(DWORD ms);
// Pumps until the condition holds or the time is over; its last value.
bool PumpUntil(const std::function<bool()>& cond, DWORD ms);

// The target program of a kind, optionally as a copy of another name in a
// folder of its own; ends it at the end of the scope.
class Target
{
public:
    explicit Target(const wchar_t* kind, const wchar_t* copyName = nullptr);
    ~Target();
    bool Started() const { return top != nullptr; }
    std::wstring FieldText() const;

    DWORD pid = 0;
    HWND top = nullptr;
    HWND field = nullptr;
    std::wstring exePath;

private:
    HANDLE m_process = nullptr;
    std::wstring m_dir;
};

// A low-level keyboard and mouse hook on the test thread that records the
// events it sees and swallows those carrying the given tags (they are the
// tests' own and must reach no program). Installed first, it runs after the
// engine's hooks.
class TestHook
{
public:
    struct Event
    {
        WPARAM message;
        DWORD vk;
        DWORD scan;
        DWORD flags;
        ULONG_PTR extra;
    };
    explicit TestHook(std::vector<ULONG_PTR> swallowTags = {YX_INPUT_TAG, kOtherTag});
    ~TestHook();
    bool ok;
    std::vector<Event> keys;
    std::vector<WPARAM> mouse;
    std::vector<ULONG_PTR> swallow;
    size_t CountTagged(ULONG_PTR tag) const;
};

// Sends key presses as another program would (its own tag).
void SendOtherKeys(const std::vector<BYTE>& vks);
void SendOtherMouse(DWORD flags);

// A keyboard table that counts the sender's calls and events and can make it
// fail.
struct CountingKeyboard
{
    CountingKeyboard();
    ~CountingKeyboard();
    Sys::KeyboardApi api;
};
extern UINT g_sendCalls;
extern UINT g_sendEvents;
extern UINT g_sendFailAt;  // the call (0-based) that the sender refuses; -1 none

// Runs xdotool with the arguments; its exit code, -1 when it cannot start.
int RunXdotool(const std::wstring& args, DWORD timeoutMs = 20000);

}  // namespace yxet
