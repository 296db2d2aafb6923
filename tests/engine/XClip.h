// The X clipboard as a program outside Wine sees it, through xclip: the
// clipboard tests' "other program". A Unix program started from Wine gets no
// Windows pipes, so the shell writes a file, renamed into place once complete.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace yxet {

// Runs the shell command line (sh -c) and waits for its output file; false
// with the reason when it gave none within about 30 s.
inline bool RunUnixShell(const std::string& command, std::string& out, std::string& why)
{
    static LONG serial = 0;
    char name[96];
    snprintf(name, sizeof name, "/tmp/tavrel-xclip-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&serial));
    const std::string unixFile = name;
    std::wstring winFile = L"Z:" + std::wstring(unixFile.begin(), unixFile.end());
    for (wchar_t& c : winFile)
        if (c == L'/')
            c = L'\\';
    const std::string script =
        "(" + command + ") > " + unixFile + ".part 2>/dev/null; mv " + unixFile + ".part " + unixFile;
    // The command line reaches the shell as UTF-8 again.
    std::wstring wide(script.size() + 1, L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, script.data(), static_cast<int>(script.size()),
                                                        &wide[0], static_cast<int>(wide.size()))));
    std::wstring cmd = L"sh -c \"" + wide + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(L"Z:\\bin\\sh", &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    {
        why = "the shell did not start";
        return false;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    for (int i = 0; i < 300; ++i)
    {
        HANDLE file = CreateFileW(winFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
                out.append(buffer, got);
            CloseHandle(file);
            DeleteFileW(winFile.c_str());
            return true;
        }
        Sleep(100);
    }
    why = "the command gave no answer (is xclip installed?)";
    return false;
}

// What the X clipboard holds as the target type (e.g. "text/html").
inline bool ReadXClipboard(const char* target, std::string& out, std::string& why)
{
    // A reader that finds no answering owner gives up after a few seconds, so
    // that the caller can ask again.
    return RunUnixShell(std::string("timeout 4 xclip -o -selection clipboard -t ") + target, out, why);
}

// Puts UTF-8 text on the X clipboard as another program; Wine shows it as
// CF_UNICODETEXT owned by its own clipboard window, within about a second.
// The text must hold no single quote. xclip stays as the owner in the
// background until another program takes the clipboard.
inline bool WriteXClipboard(const std::string& text, std::string& why)
{
    std::string out;
    return RunUnixShell("printf '%s' '" + text + "' | xclip -i -selection clipboard; echo ok", out, why);
}

}  // namespace yxet
