// Commands of the machine outside Wine (xdotool's keys, xclip's clipboard:
// the tests' "other program"). Wine starts a Unix program but gives it no
// Windows pipes and cannot wait for it, so the shell writes the output and
// the exit code to files that this side waits for, running this thread's
// messages meanwhile (its hooks must keep answering the keys xdotool types).
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace yxet {

// Runs the command line through sh -c (UTF-8); its exit code, or -1 when it
// did not start or gave no code within the time. The output, when asked.
inline int RunHostShell(const std::string& command, DWORD timeoutMs = 20000, std::string* output = nullptr)
{
    static LONG serial = 0;
    char name[96];
    snprintf(name, sizeof name, "tavrel-sh-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&serial));
    const std::string unixMarker = std::string("/tmp/") + name;
    const std::wstring winMarker = L"Z:\\tmp\\" + std::wstring(name, name + strlen(name));
    const std::wstring winOutput = winMarker + L".out";
    const std::string script = "(" + command + ") >" + unixMarker + ".out 2>/dev/null; echo $? >" + unixMarker +
                               ".part; mv " + unixMarker + ".part " + unixMarker;
    // The command line reaches the shell as UTF-8 again.
    std::wstring wide(script.size() + 1, L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, script.data(), static_cast<int>(script.size()),
                                                        &wide[0], static_cast<int>(wide.size()))));
    std::wstring cmd = L"/bin/sh -c \"" + wide + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const DWORD start = GetTickCount();
    while (GetFileAttributesW(winMarker.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        if (GetTickCount() - start >= timeoutMs)
            return -1;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    auto readFile = [](const std::wstring& path, std::string& out) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
            out.append(buffer, got);
        CloseHandle(file);
    };
    std::string code;
    readFile(winMarker, code);
    if (output)
        readFile(winOutput, *output);
    DeleteFileW(winMarker.c_str());
    DeleteFileW(winOutput.c_str());
    return code.empty() ? -1 : atoi(code.c_str());
}

// What the X clipboard holds as the target type (e.g. "text/html"). A reader
// that finds no answering owner gives up after a few seconds, so that the
// caller can ask again.
inline bool ReadXClipboard(const char* target, std::string& out, std::string& why)
{
    if (RunHostShell(std::string("timeout 4 xclip -o -selection clipboard -t ") + target, 30000, &out) < 0)
    {
        why = "the command gave no answer (is xclip installed?)";
        return false;
    }
    return true;
}

// Puts UTF-8 text on the X clipboard as another program; Wine shows it as
// CF_UNICODETEXT owned by its own clipboard window, within about a second.
// The text must hold no single quote. xclip stays as the owner in the
// background until another program takes the clipboard.
inline bool WriteXClipboard(const std::string& text)
{
    return RunHostShell("printf %s '" + text + "' | xclip -i -selection clipboard") == 0;
}

}  // namespace yxet
