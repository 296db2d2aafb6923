// The system side of a dispatch session: the pipe and its access list, and
// the checks of the process at the other end of it.
#include "dispatch/PdSystem.h"

#include "YxGenI/Paths.h"
#include "YxGenI/Processes.h"
#include "YxGenI/SysInfo.h"

namespace {

// The rights a pipe client needs: read and write, but not the creation of
// another instance of the pipe (FILE_CREATE_PIPE_INSTANCE is FILE_APPEND_DATA).
const DWORD kPipeClientRights = (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_CREATE_PIPE_INSTANCE;

HRESULT LastError() { return YxHresFromWin32(GetLastError()); }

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

// The parent id the system recorded for this process.
HRESULT ParentOfSelf(DWORD* parent)
{
    YX_PROCESSES_INFOS list;
    DWORD session = YX_SESSION_ALL;
    HRESULT hr = list.Load(session);
    if (FAILED(hr))
        return hr;
    const DWORD self = GetCurrentProcessId();
    for (UINT i = 0; i < list.GetCount(); ++i)
    {
        if (list.GetAt(i)->processId == self)
        {
            *parent = list.GetAt(i)->parentProcessId;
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

}  // namespace

HRESULT YxPdCreatePipe(DWORD helperProcessId, bool elevated, HANDLE* out)
{
    if (!out)
        return E_POINTER;
    *out = INVALID_HANDLE_VALUE;
    YxHndT token;
    {
        HANDLE h = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h))
            return LastError();
        token.Attach(h);
    }
    YxBsob user;
    HRESULT hr = YxGetTokenInformation(token, TokenUser, user);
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
    const DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE);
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
    HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   0, 0, &sa);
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
    HRESULT hr = ParentOfSelf(&parent);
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
    YxStrW serverImage, ownImage;
    hr = ImageOf(process, serverImage);
    if (SUCCEEDED(hr))
        ownImage = YxGetModuleFileName(nullptr, &hr);
    if (FAILED(hr))
        return E_ACCESSDENIED;
    YxStrW serverFolder = YxPathGetDirectory(serverImage.GetBuffer());
    YxStrW ownFolder = YxPathGetDirectory(ownImage.GetBuffer());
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
