/*
 * Supplies the platform tests with paths, scratch folders and small files, and lets the test
 * program act as its own child process. RunChild starts the program with a marker argument; in the
 * child, a global object's constructor sees the marker, runs the requested action and ends the
 * process before main. The action's answer travels back as the exit code or in a file the parent
 * names. Exit codes are therefore a contract between the actions here and the tests that start
 * them.
 */
#include "PlatformTestUtil.h"

#include "TestFiles.h"

#include "YxGenI/Module.h"
#include "YxGenI/Sync.h"
#include "YxGenI/SysInfo.h"

#include <cstdlib>

namespace yxpt {

std::wstring ExePath()
{
    wchar_t buffer[2048] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, buffer, 2048);
    return std::wstring(buffer, n);
}

std::wstring ExeDir()
{
    std::wstring path = ExePath();
    // Cuts before the last backslash. SameDir compares against this form and Fixture adds its own
    // backslash, so a trailing one would break the comparison.
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring Fixture(const wchar_t* name) { return ExeDir() + L"\\platform-fixtures\\" + name; }

std::wstring SystemDir()
{
    wchar_t buffer[MAX_PATH] = {};
    UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

TempDir::TempDir()
{
    wchar_t base[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, base);
    // Process id, counter and tick count together keep names apart between programs running at
    // once, between objects in one process and between runs. The increment is atomic, so threads
    // may create folders at the same time.
    static LONG counter = 0;
    for (;;)
    {
        wchar_t name[64];
        swprintf(name, 64, L"yxpt-%lu-%ld-%lu", ::GetCurrentProcessId(), ::InterlockedIncrement(&counter),
                 ::GetTickCount());
        // GetTempPathW ends its result with a backslash, so the name is appended directly.
        m_path = std::wstring(base) + name;
        // CreateDirectoryW fails on a name that exists, which leads to another try with the next
        // counter value. Leaving the loop thus means the folder is new and empty.
        if (::CreateDirectoryW(m_path.c_str(), nullptr))
            break;
    }
}

TempDir::~TempDir() { RemoveTree(m_path); }

void RemoveTree(const std::wstring& path) { TestRemoveTree(path); }

bool FileExists(const std::wstring& path)
{
    DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExists(const std::wstring& path)
{
    DWORD a = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit too. Without the first test
    // a missing path would count as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFileBytes(const std::wstring& path) { return TestReadFile(path); }

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) { return TestWriteFile(path, bytes); }

std::wstring ReadFileText(const std::wstring& path)
{
    std::string bytes = ReadFileBytes(path);
    // A wchar_t is two bytes on Windows. An odd last byte is dropped: 5 bytes give 2 characters.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

bool WriteFileText(const std::wstring& path, const std::wstring& text)
{
    return WriteFileBytes(path, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
}

// Adds the quotes but escapes nothing, which is enough for paths because Windows file names cannot
// contain a quote.
std::wstring Quote(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring ChildParams(const std::wstring& args) { return L"--yx-child " + args; }

int RunChild(const std::wstring& args, DWORD timeoutMs, const std::wstring& exe)
{
    // The program's path goes first because a child expects the marker as its argument 1 and the
    // action as argument 2.
    std::wstring commandLine = Quote(exe.empty() ? ExePath() : exe) + L" " + ChildParams(args);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. With no application name, the program is taken from the quoted first argument.
    if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    ::CloseHandle(pi.hThread);
    // Stays -1 on a timeout: the child is ended with 99, but that code is not read back.
    DWORD code = (DWORD)-1;
    if (::WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(pi.hProcess, &code);
    else
        ::TerminateProcess(pi.hProcess, 99);
    ::CloseHandle(pi.hProcess);
    return (int)code;
}

bool WaitForFile(const std::wstring& path, DWORD timeoutMs)
{
    // Looks before it checks the time, so a timeout of 0 still looks once, and 50 looks at 0, 20,
    // 40 and 60. True says only that the name exists; its writer may not have finished.
    for (DWORD waited = 0;; waited += 20)
    {
        if (FileExists(path))
            return true;
        if (waited >= timeoutMs)
            return false;
        ::Sleep(20);
    }
}

// --- the child side ---------------------------------------------------------------

namespace {

bool SameDir(const std::wstring& file, const std::wstring& dir)
{
    size_t cut = file.find_last_of(L'\\');
    // Compares just the folder part, ignoring case, so a file in a subfolder does not match. A
    // path without a backslash, such as the empty one after a failed lookup, gives false.
    return cut != std::wstring::npos &&
           ::CompareStringOrdinal(file.c_str(), (int)cut, dir.c_str(), (int)dir.size(), TRUE) == CSTR_EQUAL;
}

// mutex-try NAME MS: 0 when the wait timed out, 1 when it got the mutex.
int MutexTry(const std::wstring& name, DWORD ms)
{
    YxMutex m;
    if (FAILED(m.Open(name.c_str())))
        return 10;
    if (!m.Wait(ms))
        return 0;
    m.Release();
    return 1;
}

// mutex-take NAME: takes the mutex, says so (event NAME-taken), gives it back
// and stays alive until the parent says it is done (event NAME-done).
int MutexTake(const std::wstring& name)
{
    YxMutex m;
    if (FAILED(m.Open(name.c_str())))
        return 10;
    if (!m.Wait(10000))
        return 11;
    // Both events are opened, not created: the parent must make them before it starts the child,
    // or the action ends with 12.
    YxHndT taken(::OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-taken").c_str()));
    YxHndT done(::OpenEventW(SYNCHRONIZE, FALSE, (name + L"-done").c_str()));
    if (!taken.IsSet() || !done.IsSet())
        return 12;
    ::SetEvent(taken);
    // The parent is signalled before this release, so on waking it may find the mutex still held
    // for a moment and should wait for it with a timeout.
    if (FAILED(m.Release()))
        return 13;
    // Windows also hands on a mutex when its owner ends. Staying alive until told otherwise shows
    // the parent that it got the mutex through the release.
    return ::WaitForSingleObject(done, 10000) == WAIT_OBJECT_0 ? 0 : 14;
}

// module-path NAME FLAGS: 0 when the module came from the system folder, 1 from
// this program's folder, 2 from elsewhere, 3 when it did not load.
int ModulePath(const std::wstring& name, UINT flags)
{
    YxModule m;
    // Flags of 0 use plain LoadLibraryW with the system's search order, for comparison with the
    // module class's own loading. A null result is caught by the check below.
    if (flags == 0)
        m.Attach(::LoadLibraryW(name.c_str()));
    else if (FAILED(m.Load(name.c_str(), flags)))
        return 3;
    if (!m.IsLoaded())
        return 3;
    wchar_t buffer[2048] = {};
    ::GetModuleFileNameW(m.Get(), buffer, 2048);
    if (SameDir(buffer, SystemDir()))
        return 0;
    if (SameDir(buffer, ExeDir()))
        return 1;
    return 2;
}

int RunAction(const std::vector<std::wstring>& a)
{
    // Needs at least three arguments, which the dispatcher checks. Each action also compares the
    // exact count before it reads further ones, so a wrong count falls through to 100 like an
    // unknown action.
    const std::wstring& action = a[2];
    if (action == L"exit" && a.size() == 4)
        return _wtoi(a[3].c_str());
    if (action == L"mutex-try" && a.size() == 5)
        return MutexTry(a[3], (DWORD)_wtoi(a[4].c_str()));
    if (action == L"mutex-take" && a.size() == 4)
        return MutexTake(a[3]);
    // The flags are read as hexadecimal, with or without 0x: "800" is 2048.
    if (action == L"module-path" && a.size() == 5)
        return ModulePath(a[3], (UINT)wcstoul(a[4].c_str(), nullptr, 16));
    if (action == L"write-cmdline" && a.size() == 4)
        return WriteFileText(a[3], ::GetCommandLineW()) ? 0 : 20;
    if (action == L"write-env" && a.size() == 5)
    {
        wchar_t value[1024] = {};
        DWORD n = ::GetEnvironmentVariableW(a[3].c_str(), value, 1024);
        // The length is 0 for an unset variable and also for an empty one, so both are written as
        // "(unset)".
        return WriteFileText(a[4], n ? std::wstring(value, n) : L"(unset)") ? 0 : 20;
    }
    // The process token's answers, for a child started on another token.
    if (action == L"elevation-needed" && a.size() == 3)
        return (int)YxIsElevationNeeded();
    if (action == L"admin-group" && a.size() == 3)
    {
        DWORD attributes = 0;
        HRESULT hr = YxIsAdminGroupMember(&attributes);
        // Any result but S_OK comes back with bit 0x40000000 added: S_FALSE, for example, becomes
        // 0x40000001.
        return hr == S_OK ? (int)attributes : (int)((UINT)hr | 0x40000000u);
    }
    if (action == L"write-cwd" && a.size() == 4)
    {
        wchar_t dir[MAX_PATH] = {};
        DWORD n = ::GetCurrentDirectoryW(MAX_PATH, dir);
        return WriteFileText(a[3], std::wstring(dir, n)) ? 0 : 20;
    }
    return 100;
}

// Runs before GoogleTest: a child ends here with its action's code.
struct ChildDispatch
{
    // Runs during static initialization, when globals of other source files may not be constructed
    // yet, so actions must not depend on them.
    ChildDispatch()
    {
        std::vector<std::wstring> args = TestSplitCommandLine(::GetCommandLineW());
        if (args.size() >= 3 && args[1] == L"--yx-child")
            ::ExitProcess((UINT)RunAction(args));
    }
} g_childDispatch;

}  // namespace

}  // namespace yxpt
