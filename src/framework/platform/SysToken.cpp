// The account and rights of the process, and ending the session.
#include "YxGenI/SysInfo.h"

#include "YxGenI/Thread.h"
#include "YxGenI/Trace.h"
#include "platform/PlatformErr.h"

namespace {

// The first block of a token query: room for the groups of any ordinary
// account, so that one call mostly suffices.
const UINT kTokenBlockStart = 4096;

HRESULT OpenProcessTokenHr(DWORD access, YxHndT& token)
{
    HANDLE h = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), access, &h))
        return YxPlatLastError();
    token.Attach(h);
    return S_OK;
}

YX_EXIT_WINDOWS_SEAM g_exitSeam = {nullptr, nullptr};

}  // namespace

// --- SIDs and token queries ---------------------------------------------------------

HRESULT YxSid::Init1(SID_IDENTIFIER_AUTHORITY authority, DWORD sub0)
{
    Free();
    if (!::AllocateAndInitializeSid(&authority, 1, sub0, 0, 0, 0, 0, 0, 0, 0, &m_sid))
    {
        m_sid = nullptr;
        return YxPlatLastError();
    }
    return S_OK;
}

HRESULT YxSid::Init2(SID_IDENTIFIER_AUTHORITY authority, DWORD sub0, DWORD sub1)
{
    Free();
    if (!::AllocateAndInitializeSid(&authority, 2, sub0, sub1, 0, 0, 0, 0, 0, 0, &m_sid))
    {
        m_sid = nullptr;
        return YxPlatLastError();
    }
    return S_OK;
}

void YxSid::Free()
{
    if (m_sid)
    {
        ::FreeSid(m_sid);
        m_sid = nullptr;
    }
}

HRESULT YxGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, YxBsob& block)
{
    for (;;)
    {
        DWORD needed = 0;
        if (::GetTokenInformation(token, infoClass, block.GetData(), block.GetSize(), &needed))
            return S_OK;
        DWORD err = ::GetLastError();
        // Only a larger size is worth another call: a system that keeps asking
        // for what it already has would otherwise hold the caller here.
        if (err != ERROR_INSUFFICIENT_BUFFER || needed <= block.GetSize())
            return YxHresFromWin32(err ? err : ERROR_INSUFFICIENT_BUFFER);
        HRESULT hr = block.Resize(needed);
        if (FAILED(hr))
            return hr;
    }
}

// One traced step: the scope writes only when the sink is given and open.
class LocalSystemStep : public CYxTraceHRES
{
public:
    LocalSystemStep(IYxLog* log, HRESULT* hr, const wchar_t* text)
    {
        SetSink(log);
        Begin(hr, L"Gen", text, YX_TRACE_DEFAULT, &YxGetHresMessage);
    }
};

HRESULT IsLocalSystemAccount(IYxLog* log)
{
    static SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    HRESULT hr = S_OK;
    LocalSystemStep whole(log, &hr, L"IsLocalSystemAccount()");
    YxSid system;
    {
        LocalSystemStep step(log, &hr, L"IsLocalSystemAccount::LocalSystemSID::Init()");
        hr = system.Init1(ntAuthority, SECURITY_LOCAL_SYSTEM_RID);
    }
    if (FAILED(hr))
        return hr;
    YxHndT token;
    {
        LocalSystemStep step(log, &hr, L"IsLocalSystemAccount::OpenCurrentProcessToken()");
        hr = OpenProcessTokenHr(TOKEN_QUERY, token);
    }
    if (FAILED(hr))
        return hr;
    YxBsob block(kTokenBlockStart);
    {
        LocalSystemStep step(log, &hr, L"IsLocalSystemAccount::GetTokenInformation()");
        hr = YxGetTokenInformation(token, TokenUser, block);
    }
    if (FAILED(hr))
        return hr;
    const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(block.GetData());
    hr = ::EqualSid(user->User.Sid, system.Get()) ? S_OK : S_FALSE;
    return hr;
}

HRESULT YxIsAdminGroupMember(DWORD* attributes)
{
    static SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    if (attributes)
        *attributes = 0;
    YxSid admins;
    HRESULT hr = admins.Init2(ntAuthority, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
    if (FAILED(hr))
        return hr;
    YxHndT token;
    hr = OpenProcessTokenHr(TOKEN_QUERY, token);
    if (FAILED(hr))
        return hr;
    YxBsob block(kTokenBlockStart);
    hr = YxGetTokenInformation(token, TokenGroups, block);
    if (FAILED(hr))
        return hr;
    if (block.GetSize() < offsetof(TOKEN_GROUPS, Groups))
        return S_FALSE;
    const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(block.GetData());
    // The count comes from the system, but the block bounds it all the same.
    UINT fit = (block.GetSize() - offsetof(TOKEN_GROUPS, Groups)) / sizeof(SID_AND_ATTRIBUTES);
    UINT count = groups->GroupCount < fit ? groups->GroupCount : fit;
    for (UINT i = 0; i < count; ++i)
    {
        if (::EqualSid(groups->Groups[i].Sid, admins.Get()))
        {
            if (attributes)
                *attributes = groups->Groups[i].Attributes;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT YxIsElevationNeeded()
{
    DWORD attributes = 0;
    HRESULT hr = YxIsAdminGroupMember(&attributes);
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return S_OK;
    // A deny-only group (a filtered administrator under UAC) and a disabled
    // one both grant nothing: only an enabled membership makes the process
    // an administrator.
    bool effective = (attributes & SE_GROUP_ENABLED) && !(attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    return effective ? S_FALSE : S_OK;
}

HRESULT YxEnablePrivilege(HANDLE token, const wchar_t* privilege, bool enable)
{
    TOKEN_PRIVILEGES tp = {};
    tp.PrivilegeCount = 1;
    if (!::LookupPrivilegeValueW(nullptr, privilege, &tp.Privileges[0].Luid))
        return YxPlatLastError();
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges succeeds without assigning a privilege the token
    // lacks; only the error code that follows tells.
    if (!::AdjustTokenPrivileges(token, FALSE, &tp, sizeof(tp), nullptr, nullptr) ||
        ::GetLastError() == ERROR_NOT_ALL_ASSIGNED)
        return E_ACCESSDENIED;
    return S_OK;
}

// --- ending the session -------------------------------------------------------------

void YxExitWindowsSetSeam(const YX_EXIT_WINDOWS_SEAM* seam)
{
    static const YX_EXIT_WINDOWS_SEAM kNone = {nullptr, nullptr};
    g_exitSeam = seam ? *seam : kNone;
}

bool YxExitWindows(uint32_t kind, bool force)
{
    // EWX_ flags of log off, power off and restart.
    static const UINT kExitFlags[] = {EWX_LOGOFF, EWX_SHUTDOWN | EWX_POWEROFF, EWX_REBOOT};
    if (kind > YX_EXIT_HIBERNATE)
        return false;

    YX_OS_INFO os = {};
    if (SUCCEEDED(YxGetOsInfo(&os, YX_OSINFO_VERSION)) && YX_OS_PLATFORM(os.version) == YX_OS_PLATFORM_NT)
    {
        YxHndT token;
        if (FAILED(OpenProcessTokenHr(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token)))
            return false;
        if (FAILED(YxEnablePrivilege(token, SE_SHUTDOWN_NAME, true)))
            return false;
    }

    if (kind <= YX_EXIT_RESTART)
    {
        UINT flags = kExitFlags[kind] | (force ? EWX_FORCE : 0);
        if (g_exitSeam.pfnExitWindowsEx)
            return g_exitSeam.pfnExitWindowsEx(flags, 0) != FALSE;
        return ::ExitWindowsEx(flags, 0) != FALSE;
    }

    BOOL suspend = kind == YX_EXIT_SUSPEND;
    if (g_exitSeam.pfnSetSystemPowerState)
        return g_exitSeam.pfnSetSystemPowerState(suspend, force) != FALSE;
    typedef BOOL(WINAPI * SetSystemPowerStateFn)(BOOL, BOOL);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    SetSystemPowerStateFn setPowerState = kernel ? reinterpret_cast<SetSystemPowerStateFn>(reinterpret_cast<void (*)()>(
                                                       ::GetProcAddress(kernel, "SetSystemPowerState")))
                                                 : nullptr;
    return setPowerState && setPowerState(suspend, force);
}
