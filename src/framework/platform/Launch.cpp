/*
 * Starts programs and opens documents in three ways. One calls CreateProcessW directly on the
 * caller's thread, and the other two go through ShellExecuteExW, which is looked up in shell32.dll
 * at run time. The run-as path lends its stack structure to a helper thread and waits for it, so
 * the result and process handle come back to the caller. The open path copies its texts into a
 * heap job and returns at once, so the outcome of the shell call is not reported.
 */
#include "YxGenI/Launch.h"

#include "YxGenI/Module.h"
#include "YxGenI/Obj.h"
#include "YxGenI/Str.h"
#include "YxGenI/Trace.h"
#include "platform/PlatformErr.h"

#include <shellapi.h>

namespace {

typedef BOOL(WINAPI* ShellExecuteExFn)(SHELLEXECUTEINFOW*);

// SHELLEXECUTEINFOW of 32-bit Windows.
const DWORD kShellExecuteInfoSize = 60;
// A 64-bit build stops here, because pointers and handles widen the structure.
static_assert(sizeof(SHELLEXECUTEINFOW) == kShellExecuteInfoSize, "32-bit SHELLEXECUTEINFOW");

// The caller supplies the module object because the function pointer is usable only while shell32
// stays loaded.
HRESULT LoadShellExecute(YxModule& shell32, ShellExecuteExFn* fn)
{
    HRESULT hr = shell32.Load(L"shell32.dll", YX_LOAD_SYSTEM32);
    if (SUCCEEDED(hr))
        hr = shell32.GetProc("ShellExecuteExW", fn);
    return hr;
}

bool HasBlank(const wchar_t* text)
{
    for (; text && *text; ++text)
        if (*text == L' ' || *text == L'\t')
            return true;
    return false;
}

// Borrows the caller's structure, which must outlive the thread; the shell call writes hProcess
// into it.
class RunAsThread : public YxThr
{
public:
    explicit RunAsThread(SHELLEXECUTEINFOW* info) : m_info(info) {}
    ~RunAsThread() { Close(); }

    DWORD ThrFunc() override
    {
        YxModule shell32;
        ShellExecuteExFn shellExecute = nullptr;
        HRESULT hr = LoadShellExecute(shell32, &shellExecute);
        if (SUCCEEDED(hr) && !shellExecute(m_info))
            hr = YxPlatLastError();
        // The HRESULT travels as the thread's exit code and is cast back after the wait.
        return (DWORD)hr;
    }

private:
    SHELLEXECUTEINFOW* m_info;
};

// The job an open thread owns: its copies of the texts.
struct ShellOpenJobData : public IUnknown
{
    HWND window = nullptr;
    YxStrW file;
    YxStrW parameters;
};
typedef _YxObj_SimpleImpl<ShellOpenJobData> ShellOpenJob;

DWORD WINAPI ShellOpenThread(void* param)
{
    ShellOpenJob* job = static_cast<ShellOpenJob*>(param);
    // S_FALSE also counts as success and needs its own CoUninitialize; a failed call must not be
    // balanced.
    HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    YxModule shell32;
    ShellExecuteExFn shellExecute = nullptr;
    if (SUCCEEDED(LoadShellExecute(shell32, &shellExecute)))
    {
        SHELLEXECUTEINFOW info = {};
        info.cbSize = kShellExecuteInfoSize;
        info.fMask = SEE_MASK_UNICODE | SEE_MASK_CONNECTNETDRV;
        info.hwnd = job->window;
        info.lpVerb = L"open";
        info.lpFile = job->file.GetStr();
        info.lpParameters = job->parameters.GetStr();
        info.nShow = SW_SHOWNORMAL;
        shellExecute(&info);
    }
    // Freed explicitly so that shell32 is let go before COM is shut down; the local's destructor
    // would run only after that.
    shell32.Free();
    if (SUCCEEDED(init))
        ::CoUninitialize();
    // The structure above points into the job's strings, so the reference is dropped last.
    job->Release();
    return 0;
}

}  // namespace

HRESULT YxCreateProcess(YxThrHnd& process, const wchar_t* path, const wchar_t* parameters, DWORD creationFlags,
                        void* environment, const wchar_t* currentDirectory, STARTUPINFOW* startup,
                        SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity, YX_PROCESS_OUT* out)
{
    if (!path || !*path)
        return E_INVALIDARG;
    // Unquoted, a path with a blank would be read as a shorter program name
    // followed by arguments ("C:\Program Files\x.exe" runs "C:\Program.exe").
    YxStrW commandLine;
    HRESULT hr = S_OK;
    // For C:\My App\x.exe with parameters -a, the result is "C:\My App\x.exe" -a. Parameters are
    // appended as given, so the caller quotes them.
    bool quote = HasBlank(path);
    if (quote)
        commandLine.AssignPartHr(hr, L"\"", 1);
    commandLine.AssignPartHr(hr, path, YX_SZ, YX_STROP_ADD);
    if (quote)
        commandLine.AssignPartHr(hr, L"\"", 1, YX_STROP_ADD);
    if (parameters && *parameters)
    {
        commandLine.AssignPartHr(hr, L" ", 1, YX_STROP_ADD);
        commandLine.AssignPartHr(hr, parameters, YX_SZ, YX_STROP_ADD);
    }
    if (FAILED(hr))
        return hr;

    STARTUPINFOW defaultStartup = {};
    defaultStartup.cb = sizeof(defaultStartup);
    if (!startup)
        startup = &defaultStartup;
    // Standard handles reach the child only with inheritance on, which also passes on the other
    // inheritable handles.
    BOOL inherit = (startup->dwFlags & STARTF_USESTDHANDLES) != 0;
    PROCESS_INFORMATION info = {};
    CYxTraceHRES trace(&hr, L"Process", L"CreateProcessW");
    trace.SetExtra(path);
    // With no application name, Windows takes the program from the command line. CreateProcessW
    // may write to that text, so it needs a modifiable buffer.
    if (!::CreateProcessW(nullptr, commandLine.GetBuffer(), processSecurity, threadSecurity, inherit, creationFlags,
                          environment, currentDirectory, startup, &info))
        return hr = YxPlatLastError();
    process.Attach(info.hProcess);
    // With YX_PROCOUT_THREAD the caller takes over the thread handle and must close it.
    if (out && (out->flags & YX_PROCOUT_THREAD))
        out->thread = info.hThread;
    else
        ::CloseHandle(info.hThread);
    if (out && (out->flags & YX_PROCOUT_IDS))
    {
        out->processId = info.dwProcessId;
        out->threadId = info.dwThreadId;
    }
    return S_OK;
}

HRESULT YxShellExecuteRunAs(YxThrHnd& process, const wchar_t* file, const wchar_t* parameters, const wchar_t* verb,
                            const wchar_t* directory, int show)
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize = kShellExecuteInfoSize;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = directory;
    info.nShow = show;
    // The shell call runs on a thread of its own, apart from whatever the
    // caller's thread has set up (its COM apartment, its windows).
    RunAsThread thread(&info);
    HRESULT hr;
    CYxTraceHRES trace(&hr, L"Process", L"ShellExecuteExW");
    trace.SetExtra(file);
    hr = thread.Start();
    if (FAILED(hr))
        return hr;
    // Both info and its hProcess depend on this wait: the thread uses this stack frame until it
    // ends.
    thread.Wait(INFINITE);
    hr = (HRESULT)thread.GetExitCode();
    // The shell can succeed without starting a process, and hProcess is then null.
    if (SUCCEEDED(hr))
        process.Attach(info.hProcess);
    return hr;
}

// S_OK means only that the thread was started, not that the file opened.
HRESULT YxShellOpenAsync(HWND owner, const wchar_t* file, const wchar_t* parameters)
{
    if (!file || !*file)
        return E_INVALIDARG;
    ShellOpenJob* job = YxHeapNew<ShellOpenJob>();
    if (!job)
        return E_OUTOFMEMORY;
    job->window = owner;
    HRESULT hr = job->file.AssignPart(file);
    if (SUCCEEDED(hr) && parameters)
        hr = job->parameters.AssignPart(parameters);
    // Until a thread exists, this function still owns the job and must release it on failure.
    if (FAILED(hr))
    {
        job->Release();
        return hr;
    }
    HANDLE thread = ::CreateThread(nullptr, 0, &ShellOpenThread, job, 0, nullptr);
    if (!thread)
    {
        hr = YxPlatLastError();
        job->Release();
        return hr;
    }
    // The job's reference went to the thread, which nobody waits for.
    ::CloseHandle(thread);
    return S_OK;
}
