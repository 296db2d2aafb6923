/*
 * Gives the desktop tests their means to start a target program, send it real input and watch what
 * passes. Input goes out through SendInput with a tag, and the two hook procedures record it in
 * the current TestHook, which they find through a shared pointer. Low-level hooks are called on
 * the thread that installed them while it handles messages, so the waits here pump messages
 * instead of sleeping. CountingKeyboard replaces the engine's send function with one that keeps
 * its counts in globals, since a plain function pointer carries no state.
 */
#include "DesktopUtil.h"
#include "HostShell.h"

#include "YxGenI/Processes.h"

#include <stdlib.h>

namespace yxet {

ForegroundTurn::ForegroundTurn() : ok(false), m_mutex(::CreateMutexW(nullptr, FALSE, L"TavrelTests.Foreground"))
{
    if (!m_mutex)
        return;
    DWORD wait = ::WaitForSingleObject(m_mutex, 60000);
    // An abandoned mutex still passes to the waiter: its last holder ended without releasing it.
    // After a timeout ok stays false, and the destructor closes the handle without releasing a
    // mutex it does not own.
    ok = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

ForegroundTurn::~ForegroundTurn()
{
    if (ok)
        ::ReleaseMutex(m_mutex);
    if (m_mutex)
        ::CloseHandle(m_mutex);
}

void Pump(DWORD ms)
{
    DWORD start = ::GetTickCount();
    for (;;)
    {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it is 32. With ms 0 the queue is still emptied once.
        DWORD passed = ::GetTickCount() - start;
        if (passed >= ms)
            return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - passed, QS_ALLINPUT);
    }
}

bool PumpUntil(const std::function<bool()>& cond, DWORD ms)
{
    DWORD start = ::GetTickCount();
    while (!cond())
    {
        if (::GetTickCount() - start >= ms)
            return cond();
        Pump(20);
    }
    return true;
}

namespace {

HWND FindTop(DWORD pid)
{
    YxArrDataT<HWND> windows;
    if (FAILED(YxEnumWindows(windows, pid, (DWORD)-1)))
        return nullptr;
    for (UINT i = 0; i < windows.GetCount(); ++i)
    {
        YxStrW cls = YxGetWindowClassName(windows[i]);
        // The process may own other top-level windows, so the class name decides which one is the
        // target's.
        if (cls.Compare(L"YxEngineTarget") == 0)
            return windows[i];
    }
    return nullptr;
}

}  // namespace

Target::Target(const wchar_t* kind, const wchar_t* copyName)
{
    exePath = ExeDir() + L"\\engine_target.exe";
    if (copyName)
    {
        wchar_t tmp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, tmp);
        m_dir = std::wstring(tmp) + L"YxEngineTarget-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(::GetTickCount());
        ::CreateDirectoryW(m_dir.c_str(), nullptr);
        std::wstring copy = m_dir + L"\\" + copyName;
        if (!::CopyFileW(exePath.c_str(), copy.c_str(), FALSE))
            return;
        exePath = copy;
    }
    // The quotes keep a path with spaces together as the first argument. The string is not const
    // because CreateProcessW may write into its command line.
    std::wstring cmd = L"\"" + exePath + L"\" " + kind;
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(exePath.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return;
    ::CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    pid = pi.dwProcessId;
    ::WaitForInputIdle(m_process, 10000);
    // Each try stores its result in top, so after a timeout top is null and Started() reports the
    // failure.
    PumpUntil([this] { return (top = FindTop(pid)) != nullptr; }, 10000);
    if (top)
        field = ::GetWindow(top, GW_CHILD);
}

Target::~Target()
{
    if (top)
        ::PostMessageW(top, WM_CLOSE, 0, 0);
    if (m_process)
    {
        if (::WaitForSingleObject(m_process, 5000) != WAIT_OBJECT_0)
            ::TerminateProcess(m_process, 1);
        ::CloseHandle(m_process);
    }
    if (!m_dir.empty())
    {
        ::DeleteFileW(exePath.c_str());
        ::RemoveDirectoryW(m_dir.c_str());
    }
}

std::wstring Target::FieldText() const
{
    // The zeroed buffer makes a target that does not answer read as an empty text. Texts are cut
    // at 255 characters.
    wchar_t buf[256] = {};
    DWORD_PTR n = 0;
    ::SendMessageTimeoutW(field, WM_GETTEXT, ARRAYSIZE(buf), reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &n);
    return buf;
}

namespace {
TestHook* g_hook = nullptr;
HHOOK g_keyHook = nullptr;
HHOOK g_mouseHook = nullptr;

bool Swallowed(ULONG_PTR extra)
{
    for (ULONG_PTR t : g_hook->swallow)
        if (t == extra)
            return true;
    return false;
}

LRESULT CALLBACK TestKeyProc(int code, WPARAM w, LPARAM l)
{
    if (code == HC_ACTION && g_hook)
    {
        const KBDLLHOOKSTRUCT* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
        // The event is recorded before the decision to swallow it, so tests can count input that
        // no program receives.
        g_hook->keys.push_back({w, k->vkCode, k->scanCode, k->flags, k->dwExtraInfo});
        if (Swallowed(k->dwExtraInfo))
            return 1;
    }
    return ::CallNextHookEx(g_keyHook, code, w, l);
}

LRESULT CALLBACK TestMouseProc(int code, WPARAM w, LPARAM l)
{
    // Pointer moves are left out so that a click gives exactly two entries, its press and its
    // release.
    if (code == HC_ACTION && g_hook && w != WM_MOUSEMOVE)
    {
        const MSLLHOOKSTRUCT* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(l);
        g_hook->mouse.push_back(w);
        if (Swallowed(m->dwExtraInfo))
            return 1;
    }
    return ::CallNextHookEx(g_mouseHook, code, w, l);
}
}  // namespace

TestHook::TestHook(std::vector<ULONG_PTR> swallowTags) : ok(false), swallow(std::move(swallowTags))
{
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // Set before the hooks are installed, so that the first event already finds its recorder. The
    // pointer and both handles are shared, which allows one TestHook at a time.
    g_hook = this;
    g_keyHook = ::SetWindowsHookExW(WH_KEYBOARD_LL, &TestKeyProc, ::GetModuleHandleW(nullptr), 0);
    g_mouseHook = ::SetWindowsHookExW(WH_MOUSE_LL, &TestMouseProc, ::GetModuleHandleW(nullptr), 0);
    ok = g_keyHook && g_mouseHook;
}

TestHook::~TestHook()
{
    if (g_keyHook)
        ::UnhookWindowsHookEx(g_keyHook);
    if (g_mouseHook)
        ::UnhookWindowsHookEx(g_mouseHook);
    g_keyHook = g_mouseHook = nullptr;
    g_hook = nullptr;
}

size_t TestHook::CountTagged(ULONG_PTR tag) const
{
    size_t n = 0;
    for (const Event& e : keys)
        if (e.extra == tag)
            ++n;
    return n;
}

void SendOtherKeys(const std::vector<BYTE>& vks)
{
    for (BYTE vk : vks)
    {
        // Press and release go in one call, so no other input comes between them. Two keys
        // therefore give four events.
        INPUT in[2] = {};
        for (INPUT& i : in)
        {
            i.type = INPUT_KEYBOARD;
            i.ki.wVk = vk;
            i.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
            i.ki.dwExtraInfo = kOtherTag;
        }
        in[1].ki.dwFlags = KEYEVENTF_KEYUP;
        ::SendInput(2, in, sizeof(INPUT));
    }
}

void SendOtherMouse(DWORD flags)
{
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    in.mi.dwExtraInfo = kOtherTag;
    ::SendInput(1, &in, sizeof(INPUT));
}

UINT g_sendCalls = 0;
UINT g_sendEvents = 0;
UINT g_sendFailAt = (UINT)-1;

namespace {
UINT WINAPI CountingSend(UINT count, LPINPUT inputs, int size)
{
    // A refused call counts as a call but adds no events, so only that one fails: with
    // g_sendFailAt 1, call 0 is sent, call 1 returns 0 and call 2 is sent again.
    if (g_sendCalls == g_sendFailAt)
    {
        ++g_sendCalls;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    ++g_sendCalls;
    g_sendEvents += count;
    return ::SendInput(count, inputs, size);
}
}  // namespace

CountingKeyboard::CountingKeyboard()
{
    // Starting from a copy of the current table leaves its other functions as they were.
    api = Sys::Keyboard();
    api.sendInput = &CountingSend;
    g_sendCalls = g_sendEvents = 0;
    g_sendFailAt = (UINT)-1;
    Sys::SetKeyboard(&api);
}

CountingKeyboard::~CountingKeyboard()
{
    Sys::SetKeyboard(nullptr);
    g_sendFailAt = (UINT)-1;
}

int RunXdotool(const std::wstring& args, DWORD timeoutMs)
{
    // Each wide character becomes one char, so the arguments must be plain ASCII.
    std::string narrow(args.begin(), args.end());
    return RunHostShell("/usr/bin/xdotool " + narrow, timeoutMs);
}

}  // namespace yxet
