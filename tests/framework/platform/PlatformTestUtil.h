// Helpers of the platform tests: the fixture folder, scratch folders, small
// files, and the test program started again as a child process
// (`--yx-child <action> <arguments>`, run before GoogleTest starts).
#pragma once

#include "YxGenI/Thread.h"

#include <string>
#include <vector>

namespace yxpt {

// The test program's own path and folder (no trailing backslash).
std::wstring ExePath();
std::wstring ExeDir();
// A file made at build time in platform-fixtures\ beside the test program.
std::wstring Fixture(const wchar_t* name);
// The system folder as GetSystemDirectoryW names it.
std::wstring SystemDir();

// A new empty folder under the temporary folder, removed with its content.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

void RemoveTree(const std::wstring& path);
bool FileExists(const std::wstring& path);
bool DirExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// UTF-16 text without a byte-order mark.
std::wstring ReadFileText(const std::wstring& path);
bool WriteFileText(const std::wstring& path, const std::wstring& text);

// Starts `exe` (the test program by default) with `--yx-child <args>` and
// returns its exit code, or -1 when it could not start or did not end within
// the time.
int RunChild(const std::wstring& args, DWORD timeoutMs = 30000, const std::wstring& exe = std::wstring());
// The parameters that make a program started by other means run a child action.
std::wstring ChildParams(const std::wstring& args);
// Quotes a path argument for the child's command line.
std::wstring Quote(const std::wstring& text);

// Waits until a file exists, up to the time given; true when it does.
bool WaitForFile(const std::wstring& path, DWORD timeoutMs);

}  // namespace yxpt
