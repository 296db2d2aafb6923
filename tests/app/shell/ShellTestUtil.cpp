/*
 * Starts programs for the shell tests, watches them from outside and prepares and reads what they
 * leave in the registry and the trace folder. A test sets the registry first, since a started
 * program reads its settings for itself, then calls Start and follows the process through its
 * Proc. The window waits poll the top-level windows and pump this thread's messages between
 * rounds, so windows the test owns keep answering meanwhile. Logs are read back as wide text and
 * checked for the order of their entries.
 */
#include "ShellTestUtil.h"

#include "WindowPng.h"
#include <shlobj.h>

#include <algorithm>
#include <cstdio>

namespace yxst {

namespace {

// Each char is widened by itself, which holds for ASCII paths only. Slashes turn round: "/out/a"
// becomes "\out\a".
std::wstring Widen(const char* text)
{
    std::wstring out;
    for (const char* p = text; *p; ++p)
        out += static_cast<wchar_t>(*p == '/' ? '\\' : *p);
    return out;
}

struct BoxSearch
{
    const wchar_t* caption;
    DWORD processId;
    HWND found;
};

// #32770 is the window class of standard dialogs, message boxes among them. A process id of 0
// matches any process. Returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindBoxProc(HWND hwnd, LPARAM param)
{
    auto* s = reinterpret_cast<BoxSearch*>(param);
    wchar_t cls[64] = {}, title[256] = {};
    GetClassNameW(hwnd, cls, 64);
    GetWindowTextW(hwnd, title, 256);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (!wcscmp(cls, L"#32770") && !wcscmp(title, s->caption) && (!s->processId || pid == s->processId) &&
        IsWindowVisible(hwnd))
    {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

struct WindowSearch
{
    const wchar_t* className;
    DWORD processId;
    HWND found;
};

// Visibility is not tested here, unlike for boxes, because the instance's window is a hidden one.
BOOL CALLBACK FindWindowProc(HWND hwnd, LPARAM param)
{
    auto* s = reinterpret_cast<WindowSearch*>(param);
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (!wcscmp(cls, s->className) && (!s->processId || pid == s->processId))
    {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Wine maps drive Z: to the root of the Unix file system, so an absolute build path becomes a
// Windows path by this prefix.
std::wstring TavrelExe() { return L"Z:" + Widen(YX_TAVREL_EXE); }

std::wstring SelfExe()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

Proc::~Proc()
{
    if (process)
        CloseHandle(process);
}

// STILL_ACTIVE stands both for a process that was never started and for one still running after
// the timeout. A timeout of 0 only asks for the present state.
DWORD Proc::Wait(DWORD timeoutMs) const
{
    if (!process || WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
}

// TerminateProcess returns before the process is gone, so the wait gives its windows time to
// vanish before the next test looks for a left instance.
void Proc::Kill()
{
    if (process && WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
    {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 5000);
    }
}

// Pass a fresh Proc: its handle is overwritten without being closed. On failure it stays as it
// was.
bool Start(Proc& out, const std::wstring& exe, const std::wstring& args)
{
    // The started program inherits these: its statistics and update check
    // go to a local address nothing listens on, never to the internet.
    SetEnvironmentVariableW(L"TAVREL_STATS_URL", L"http://127.0.0.1:9/");
    SetEnvironmentVariableW(L"TAVREL_STATS_TID", L"UA-0-0");
    SetEnvironmentVariableW(L"TAVREL_RMTCFG_URL", L"http://127.0.0.1:9");
    std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    out.process = pi.hProcess;
    out.id = pi.dwProcessId;
    return true;
}

// Runs at least one round, even for 0 ms. The unsigned difference of ticks stays right when the
// counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
void Pump(DWORD ms)
{
    const DWORD start = GetTickCount();
    do
    {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    } while (GetTickCount() - start < ms);
}

// The search comes before the look at the clock, so a timeout of 0 still searches once. Null means
// the time ran out.
HWND WaitForWindow(const wchar_t* className, DWORD processId, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        WindowSearch s = {className, processId, nullptr};
        EnumWindows(&FindWindowProc, reinterpret_cast<LPARAM>(&s));
        if (s.found || GetTickCount() - start >= timeoutMs)
            return s.found;
        Pump(20);
    }
}

HWND WaitForBox(const wchar_t* caption, DWORD processId, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        BoxSearch s = {caption, processId, nullptr};
        EnumWindows(&FindBoxProc, reinterpret_cast<LPARAM>(&s));
        if (s.found || GetTickCount() - start >= timeoutMs)
            return s.found;
        Pump(20);
    }
}

// 0xFFFF is the control id of a message box's text. Without such a control the result is empty.
std::wstring BoxText(HWND box)
{
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);
    return text;
}

// Returns the closer's exit code, or STILL_ACTIVE once the time is up. A box that comes up
// meanwhile is answered with Retry, so a slow instance does not fail the test.
DWORD WaitCloser(const Proc& closer, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        const DWORD code = closer.Wait(0);
        if (code != STILL_ACTIVE || GetTickCount() - start >= timeoutMs)
            return code;
        BoxSearch s = {L"Tavrel", closer.id, nullptr};
        EnumWindows(&FindBoxProc, reinterpret_cast<LPARAM>(&s));
        if (s.found)
        {
            fprintf(stderr, "the instance was slow to end: the closer's question answered with Retry\n");
            PostMessageW(s.found, WM_COMMAND, IDRETRY, 0);
            // Up to 100 * 20 ms for the answered box to go; otherwise the next round could find it
            // again and answer it twice.
            for (int i = 0; i < 100 && IsWindow(s.found); ++i)
                Pump(20);
        }
        Pump(50);
    }
}

std::wstring SaveScreenshot(HWND window, const wchar_t* name)
{
    // The box draws itself after it appears.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump(300);
    const std::wstring path = L"Z:" + Widen(YX_SCREENSHOT_DIR) + L"\\" + name + L".png";
    return yxtest::SaveWindowPng(window, path) ? path : L"";
}

// Windows passes over a low-level hook that does not answer within this many milliseconds. A value
// missing, of another type or below 5000 becomes 5000; a larger one is kept.
void SetHooksTimeoutForStart()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD v = 0, size = sizeof v, type = 0;
    if (RegQueryValueExW(key, L"LowLevelHooksTimeout", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || v < 5000)
    {
        v = 5000;
        RegSetValueExW(key, L"LowLevelHooksTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    RegCloseKey(key);
}

// A negative value removes the setting, others are written as they are. The version value stays
// behind after a removal.
void SetLogEnable(int value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Velmora\\Tavrel\\Settings", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    if (value < 0)
        RegDeleteValueW(key, L"LogEnable");
    else
    {
        DWORD v = static_cast<DWORD>(value);
        RegSetValueExW(key, L"LogEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        // The machine section of the current version: the settings the
        // program loads keep the value (one without a version is not theirs).
        DWORD version = 1;
        RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), sizeof version);
    }
    RegCloseKey(key);
}

std::wstring TraceFolder()
{
    wchar_t base[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, base);
    return std::wstring(base) + L"\\Velmora\\Tavrel\\Trace";
}

std::vector<std::wstring> LogFiles()
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((TraceFolder() + L"\\*.log").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do
        out.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    // The order in which the file system lists names is not guaranteed. After sorting, the newest
    // log is the last one, which the tests take with back().
    std::sort(out.begin(), out.end());
    return out;
}

void DeleteLogFiles()
{
    for (const std::wstring& f : LogFiles())
        DeleteFileW((TraceFolder() + L"\\" + f).c_str());
}

std::wstring ReadLog(const std::wstring& path)
{
    // Full sharing lets a log be read while the running program still has it open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return L"";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);
    // Conversion waits until all bytes are there, as a UTF-8 character may lie across two
    // 4096-byte blocks. UTF-8 never gives more UTF-16 units than it has bytes, so the buffer
    // suffices. For an empty file the call returns 0 and the text ends up empty.
    std::wstring text(bytes.size() + 1, L'\0');
    text.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                        &text[0], static_cast<int>(text.size()))));
    return text;
}

// Other text may stand between the parts. The search goes on behind each match, so a part listed
// twice must occur twice: in "a b a" the parts a, a match at 0 and 4. The missing part is set only
// on failure.
bool InOrder(const std::wstring& text, const std::vector<std::wstring>& parts, std::wstring* missing)
{
    size_t pos = 0;
    for (const std::wstring& p : parts)
    {
        size_t at = text.find(p, pos);
        if (at == std::wstring::npos)
        {
            if (missing)
                *missing = p;
            return false;
        }
        pos = at + p.size();
    }
    return true;
}

}  // namespace yxst
