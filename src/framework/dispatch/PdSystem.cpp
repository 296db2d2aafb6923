// The system side of a dispatch session: the helper's start, the token's
// rights, the pipe and its access list, and the checks of the peer process.
#include "dispatch/PdSystem.h"

#include <aclapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

namespace {

// The rights a pipe client needs: read and write, but not the creation of
// another instance of the pipe (FILE_CREATE_PIPE_INSTANCE is FILE_APPEND_DATA).
const DWORD kPipeClientRights = (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_CREATE_PIPE_INSTANCE;

HRESULT LastError() { return YxHresFromWin32(GetLastError()); }

// GetTokenInformation into a block that grows to the size the call reports.
HRESULT TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS cls, YxBsob& block)
{
    DWORD size = 4096;
    for (int tries = 0; tries < 8; ++tries)
    {
        HRESULT hr = block.Resize(size);
        if (FAILED(hr))
            return hr;
        DWORD needed = 0;
        if (GetTokenInformation(token, cls, block.GetData(), size, &needed))
            return S_OK;
        DWORD err = GetLastError();
        if (err != ERROR_INSUFFICIENT_BUFFER || needed <= size)
            return YxHresFromWin32(err);
        size = needed;
    }
    return YX_E_SIZE_LIMIT;
}

HRESULT ProcessToken(YxHndT& token)
{
    HANDLE h = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h))
        return LastError();
    token.Attach(h);
    return S_OK;
}

HRESULT AdminsSid(BYTE (&sid)[SECURITY_MAX_SID_SIZE])
{
    DWORD size = sizeof(sid);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size))
        return LastError();
    return S_OK;
}

HRESULT ImageOf(HANDLE process, YxStrW& out)
{
    DWORD size = MAX_PATH;
    for (int tries = 0; tries < 6; ++tries)
    {
        HRESULT hr = out.Resize(size + 1);
        if (FAILED(hr))
            return hr;
        DWORD n = size;
        if (QueryFullProcessImageNameW(process, 0, out.GetBuffer(), &n))
            return out.SetLength(n);
        DWORD err = GetLastError();
        if (err != ERROR_INSUFFICIENT_BUFFER)
            return YxHresFromWin32(err);
        size *= 2;
    }
    return YX_E_SIZE_LIMIT;
}

bool SamePath(const wchar_t* a, const wchar_t* b)
{
    return a && b && CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// The parent id the system recorded for a process.
HRESULT ParentOf(DWORD pid, DWORD* parent)
{
    YxFileHnd snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.IsSet())
        return LastError();
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry))
    {
        if (entry.th32ProcessID == pid)
        {
            *parent = entry.th32ParentProcessID;
            return S_OK;
        }
    }
    return YX_E_NOT_FOUND;
}

uint64_t CreationOf(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return ~0ull;
    return YxMakeUInt64(created);
}

class RunAsThread : public YxThr
{
public:
    RunAsThread(const wchar_t* file, const wchar_t* parameters) : m_file(file), m_parameters(parameters) {}
    ~RunAsThread() { Close(); }

    DWORD ThrFunc() override
    {
        HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        SHELLEXECUTEINFOW info;
        YxMemSet(&info, 0, sizeof(info));
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"runas";
        info.lpFile = m_file;
        info.lpParameters = m_parameters;
        info.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExW(&info))
        {
            result = S_OK;
            process = info.hProcess;
        }
        else
            result = LastError();
        if (SUCCEEDED(co))
            CoUninitialize();
        return 0;
    }

    HRESULT result = E_FAIL;
    HANDLE process = nullptr;

private:
    const wchar_t* m_file;
    const wchar_t* m_parameters;
};

}  // namespace

HRESULT YxPdGetModuleFileName(HMODULE module, YxStrW& out)
{
    DWORD size = MAX_PATH;
    for (int tries = 0; tries < 6; ++tries)
    {
        HRESULT hr = out.Resize(size + 1);
        if (FAILED(hr))
            return hr;
        DWORD n = GetModuleFileNameW(module, out.GetBuffer(), size);
        if (!n)
            return LastError();
        if (n < size)
            return out.SetLength(n);
        size *= 2;
    }
    return YX_E_SIZE_LIMIT;
}

HRESULT YxPdFolderOf(const wchar_t* path, YxStrW& out)
{
    if (!path)
        return E_INVALIDARG;
    UINT last = 0;
    bool found = false;
    for (UINT i = 0; path[i]; ++i)
        if (path[i] == L'\\' || path[i] == L'/')
        {
            last = i;
            found = true;
        }
    return out.AssignPart(path, found ? last : 0);
}

HRESULT YxPdCreateProcess(YxThrHnd& process, const wchar_t* path, const wchar_t* parameters)
{
    YxStrW cmd;
    bool quote = false;
    for (const wchar_t* p = path; p && *p; ++p)
        if (*p == L' ' || *p == L'\t')
            quote = true;
    HRESULT hr = S_OK;
    cmd.AssignPartHr(hr, quote ? L"\"" : L"", YX_SZ)
        .AssignPartHr(hr, path, YX_SZ, YX_STROP_ADD)
        .AssignPartHr(hr, quote ? L"\"" : L"", YX_SZ, YX_STROP_ADD);
    if (parameters && *parameters)
        cmd.AssignPartHr(hr, L" ", 1, YX_STROP_ADD).AssignPartHr(hr, parameters, YX_SZ, YX_STROP_ADD);
    if (FAILED(hr))
        return hr;
    STARTUPINFOW si;
    YxMemSet(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    YxMemSet(&pi, 0, sizeof(pi));
    if (!CreateProcessW(path, cmd.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return LastError();
    CloseHandle(pi.hThread);
    process.Attach(pi.hProcess);
    return S_OK;
}

HRESULT YxPdShellRunAs(YxThrHnd& process, const wchar_t* file, const wchar_t* parameters)
{
    RunAsThread thread(file, parameters);
    HRESULT hr = thread.Start();
    if (FAILED(hr))
        return hr;
    thread.Wait(INFINITE);
    if (FAILED(thread.result))
        return thread.result;
    if (!thread.process)
        return E_FAIL;
    process.Attach(thread.process);
    return S_OK;
}

HRESULT YxPdIsElevationNeeded()
{
    YxHndT token;
    HRESULT hr = ProcessToken(token);
    if (FAILED(hr))
        return hr;
    YxBsob block;
    hr = TokenInfo(token, TokenGroups, block);
    if (FAILED(hr))
        return hr;
    BYTE admins[SECURITY_MAX_SID_SIZE];
    hr = AdminsSid(admins);
    if (FAILED(hr))
        return hr;
    const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(block.GetData());
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        if (EqualSid(groups->Groups[i].Sid, admins))
            return (groups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) ? S_OK : S_FALSE;
    return S_OK;
}

HRESULT YxPdCreatePipe(DWORD helperProcessId, bool elevated, HANDLE* out)
{
    *out = INVALID_HANDLE_VALUE;
    YxHndT token;
    HRESULT hr = ProcessToken(token);
    if (FAILED(hr))
        return hr;
    YxBsob user;
    hr = TokenInfo(token, TokenUser, user);
    if (FAILED(hr))
        return hr;
    PSID userSid = reinterpret_cast<const TOKEN_USER*>(user.GetData())->User.Sid;
    BYTE admins[SECURITY_MAX_SID_SIZE];
    if (elevated)
    {
        hr = AdminsSid(admins);
        if (FAILED(hr))
            return hr;
    }
    DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);
    YxBsob acl;
    hr = acl.Resize(aclSize);
    if (FAILED(hr))
        return hr;
    PACL dacl = reinterpret_cast<PACL>(acl.GetData());
    SECURITY_DESCRIPTOR sd;
    if (!InitializeAcl(dacl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(dacl, ACL_REVISION, kPipeClientRights, userSid) ||
        (elevated && !AddAccessAllowedAce(dacl, ACL_REVISION, kPipeClientRights, admins)) ||
        !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return LastError();
    SECURITY_ATTRIBUTES sa = {sizeof(sa), &sd, FALSE};
    wchar_t name[YX_PD_PIPE_NAME_MAX];
    YxPdFormatPipeName(helperProcessId, name);
    // The first instance only: a pipe of that name made by anybody else first
    // makes the creation fail instead of sharing the name.
    HANDLE pipe =
        CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, &sa);
    if (pipe == INVALID_HANDLE_VALUE)
        return LastError();
    *out = pipe;
    return S_OK;
}

HRESULT YxPdOpenPipe(HANDLE* out)
{
    wchar_t name[YX_PD_PIPE_NAME_MAX];
    YxPdFormatPipeName(GetCurrentProcessId(), name);
    // Identification only: the server learns who the helper is but cannot act
    // with the helper's rights.
    *out = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    return *out == INVALID_HANDLE_VALUE ? LastError() : S_OK;
}

HRESULT YxPdCheckPipeServer(HANDLE pipe)
{
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server))
        return LastError();
    DWORD parent = 0;
    HRESULT hr = ParentOf(GetCurrentProcessId(), &parent);
    if (FAILED(hr))
        return hr;
    if (!server || server != parent)
        return E_ACCESSDENIED;
    YxHndT process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    if (!process.IsSet())
        return E_ACCESSDENIED;
    // A parent that ended may have left its id to a newer process.
    if (CreationOf(process) > CreationOf(GetCurrentProcess()))
        return E_ACCESSDENIED;
    YxStrW serverImage, serverFolder, ownImage, ownFolder;
    hr = ImageOf(process, serverImage);
    if (SUCCEEDED(hr))
        hr = YxPdFolderOf(serverImage.GetBuffer(), serverFolder);
    if (SUCCEEDED(hr))
        hr = YxPdGetModuleFileName(nullptr, ownImage);
    if (SUCCEEDED(hr))
        hr = YxPdFolderOf(ownImage.GetBuffer(), ownFolder);
    if (FAILED(hr))
        return E_ACCESSDENIED;
    return SamePath(serverFolder.GetBuffer(), ownFolder.GetBuffer()) ? S_OK : E_ACCESSDENIED;
}

HRESULT YxPdCheckPipeClient(HANDLE pipe, HANDLE helper, const wchar_t* startedPath)
{
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe, &client))
        return LastError();
    // The held handle keeps the helper's id from being reused.
    if (!client || client != GetProcessId(helper))
        return E_ACCESSDENIED;
    YxStrW image;
    if (FAILED(ImageOf(helper, image)))
        return E_ACCESSDENIED;
    return SamePath(image.GetBuffer(), startedPath) ? S_OK : E_ACCESSDENIED;
}
