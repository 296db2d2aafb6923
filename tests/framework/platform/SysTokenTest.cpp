// The account and rights of the process, and ending the session through its
// seam. Wine's token is always an elevated administrator's; the other answer
// comes from a child of this program started on a restricted copy of the
// token, in which Administrators is a deny-only group.
#include "YxGenI/SysInfo.h"
#include "YxGenI/Thread.h"
#include "YxGenI/Trace.h"

#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>

namespace {

// Formats a code as 0x plus eight hex digits, so that a failed comparison prints 0x80070005 rather
// than a negative decimal. Callers compare the strings themselves, which lets HRESULT, DWORD and
// flag values be matched without signedness warnings.
std::string Hex(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08lX", (unsigned long)v);
    return buf;
}

// SECURITY_NT_AUTHORITY is a brace initialiser and cannot be passed as an argument, so it first
// has to initialise a variable.
SID_IDENTIFIER_AUTHORITY NtAuthority()
{
    SID_IDENTIFIER_AUTHORITY a = SECURITY_NT_AUTHORITY;
    return a;
}

// The attributes of a group in a token; 0xFFFFFFFF when it does not hold it.
DWORD GroupAttributes(HANDLE token, PSID group)
{
    // The Sid pointers in the returned groups point into this same block, so it has to outlive the
    // loop. What leaves the function is a plain number.
    YxBsob block;
    // EXPECT rather than ASSERT, because ASSERT needs a void function. After a failure the loop
    // still copes with a null data pointer and the answer becomes 0xFFFFFFFF.
    EXPECT_EQ(S_OK, YxGetTokenInformation(token, TokenGroups, block));
    const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(block.GetData());
    for (DWORD i = 0; groups && i < groups->GroupCount; ++i)
        if (::EqualSid(groups->Groups[i].Sid, group))
            return groups->Groups[i].Attributes;
    return 0xFFFFFFFF;
}

// The attributes of a privilege in a token; 0xFFFFFFFF when it does not hold it.
DWORD PrivilegeAttributes(HANDLE token, const wchar_t* name)
{
    // A privilege's LUID is assigned by the running system, so it is looked up by name each time
    // and not written down as a constant.
    LUID luid = {};
    EXPECT_TRUE(::LookupPrivilegeValueW(nullptr, name, &luid));
    YxBsob block;
    EXPECT_EQ(S_OK, YxGetTokenInformation(token, TokenPrivileges, block));
    const TOKEN_PRIVILEGES* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.GetData());
    for (DWORD i = 0; privileges && i < privileges->PrivilegeCount; ++i)
        if (privileges->Privileges[i].Luid.LowPart == luid.LowPart &&
            privileges->Privileges[i].Luid.HighPart == luid.HighPart)
            return privileges->Privileges[i].Attributes;
    // Zero could not mean "not held": a privilege that is held but disabled can have the
    // attributes 0. Callers therefore compare with 0xFFFFFFFF before they test the enabled bit.
    return 0xFFFFFFFF;
}

// --- SIDs and token queries ---------------------------------------------------------

TEST(Sid, InitMakesTheWellKnownSidsAndReplacesTheHeldOne)
{
    YxSid sid;
    EXPECT_EQ(nullptr, sid.Get());
    ASSERT_EQ(S_OK, sid.Init1(NtAuthority(), SECURITY_LOCAL_SYSTEM_RID));
    EXPECT_TRUE(::IsWellKnownSid(sid.Get(), WinLocalSystemSid));
    // The second Init comes without a Free in between: the object has to drop S-1-5-18 and hold
    // S-1-5-32-544 afterwards.
    ASSERT_EQ(S_OK, sid.Init2(NtAuthority(), SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS));
    EXPECT_TRUE(::IsWellKnownSid(sid.Get(), WinBuiltinAdministratorsSid));
    sid.Free();
    EXPECT_EQ(nullptr, sid.Get());
}

TEST(TokenInformation, BlockGrowsFromEmptyAndFailuresAreReported)
{
    YxHndT token;
    HANDLE h = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &h));
    token.Attach(h);

    YxBsob empty;
    ASSERT_EQ(S_OK, YxGetTokenInformation(token, TokenGroups, empty));
    // Three bytes cannot even hold the four-byte GroupCount, so the call has to enlarge this
    // block, just as it does the empty one.
    YxBsob tiny(3);
    ASSERT_EQ(S_OK, YxGetTokenInformation(token, TokenGroups, tiny));
    YxBsob roomy(4096);
    ASSERT_EQ(S_OK, YxGetTokenInformation(token, TokenGroups, roomy));
    // A block that is already large enough keeps its size. GetSize is therefore no measure of how
    // much was filled in; the number of entries comes from GroupCount.
    EXPECT_EQ(4096u, roomy.GetSize());
    const TOKEN_GROUPS* a = reinterpret_cast<const TOKEN_GROUPS*>(empty.GetData());
    const TOKEN_GROUPS* b = reinterpret_cast<const TOKEN_GROUPS*>(roomy.GetData());
    // ASSERT, because the loop below indexes the groups of b with the count of a.
    ASSERT_EQ(b->GroupCount, a->GroupCount);
    EXPECT_GT(a->GroupCount, 0u);
    for (DWORD i = 0; i < a->GroupCount; ++i)
        EXPECT_TRUE(::EqualSid(a->Groups[i].Sid, b->Groups[i].Sid)) << i;

    YxBsob none;
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)), Hex(YxGetTokenInformation(nullptr, TokenGroups, none)));
}

// A sink that keeps the lines it is given.
class TestLog : public IYxLog
{
public:
    // No interface is handed out, and the out pointer is cleared so that a caller is not left with
    // a stray value.
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    // The counts are fixed because the tests keep the sink on the stack: a Release must not delete
    // it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override
    {
        // A line has the form level|component|message, for example 2|Gen|text. A null component or
        // message becomes an empty part, since building a wstring from a null pointer is
        // undefined.
        lines.push_back(std::to_wstring(level) + L"|" + (component ? component : L"") + L"|" +
                        (message ? message : L""));
    }
    bool STDMETHODCALLTYPE IsOpen() override { return open; }

    // Public so that a test can close the sink before handing it over.
    bool open = true;
    std::vector<std::wstring> lines;
};

TEST(Account, TestUserIsNotLocalSystem)
{
    // "No" is S_FALSE, which is a success code: SUCCEEDED() would take it for a yes, so the value
    // has to be compared.
    EXPECT_EQ(S_FALSE, IsLocalSystemAccount());
    EXPECT_EQ(S_FALSE, IsLocalSystemAccount(nullptr));
}

TEST(Account, LocalSystemTestTracesToAnOpenSinkOnly)
{
    TestLog log;
    ASSERT_EQ(S_FALSE, IsLocalSystemAccount(&log));
    // The steps succeed and say nothing; the whole says its answer.
    ASSERT_EQ(1u, log.lines.size());
    const std::wstring expected = L"2|Gen|IsLocalSystemAccount(): 0x00000001";
    // Only the start of the line is compared, so text after the result code is allowed. The
    // 0x00000001 in it is S_FALSE, the same answer the call returned.
    EXPECT_EQ(0u, log.lines[0].compare(0, expected.size(), expected))
        << std::string(log.lines[0].begin(), log.lines[0].end());

    TestLog closed;
    closed.open = false;
    EXPECT_EQ(S_FALSE, IsLocalSystemAccount(&closed));
    EXPECT_TRUE(closed.lines.empty());
}

// --- elevation ----------------------------------------------------------------------

// This program, started as a child with an action, on a copy of the process
// token in which Administrators is a SID to disable, i.e. deny-only; the
// child's exit code (the action's answer).
DWORD RunRestrictedChild(const wchar_t* argument)
{
    HANDLE h = nullptr;
    // Each step that fails returns its own value, 0xDEAD0001 to 0xDEAD0005, which the hex
    // comparison in the test then prints. The duplicate right is needed to make the restricted
    // copy, the assign right to start a process on it, and the query right to read its groups.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY, &h))
        return 0xDEAD0001;
    YxHndT token(h);
    YxSid admins;
    if (FAILED(admins.Init2(NtAuthority(), SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS)))
        return 0xDEAD0002;
    // The entry only borrows the SID, so admins has to live until the restricted token is made. It
    // is used once more for the group check below.
    SID_AND_ATTRIBUTES disable = {admins.Get(), 0};
    HANDLE r = nullptr;
    // One SID to disable, no privileges to delete and no restricting SIDs: the copy differs from
    // the process token in the Administrators group alone.
    if (!::CreateRestrictedToken(token, 0, 1, &disable, 0, nullptr, 0, nullptr, &r))
        return 0xDEAD0003;
    YxHndT restricted(r);
    // The token the child gets: its group is deny-only.
    EXPECT_EQ(Hex(SE_GROUP_USE_FOR_DENY_ONLY | SE_GROUP_OWNER | SE_GROUP_MANDATORY),
              Hex(GroupAttributes(restricted, admins.Get())));

    std::wstring exe = yxpt::ExePath();
    std::wstring cmd = yxpt::Quote(exe) + L" " + yxpt::ChildParams(argument);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // The command line is passed as a writable buffer because the wide CreateProcess functions may
    // modify it in place; c_str() would not do.
    if (!::CreateProcessAsUserW(restricted, exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                &pi))
        return 0xDEAD0004;
    ::CloseHandle(pi.hThread);
    YxThrHnd process(pi.hProcess);
    // The limit of 60 seconds turns a child that hangs into the answer 0xDEAD0005 instead of a
    // test run that never ends.
    if (!process.Wait(60000))
        return 0xDEAD0005;
    return process.GetProcessExitCode();
}

TEST(Elevation, AdministratorTokenNeedsNoElevation)
{
    DWORD attributes = 0;
    // S_OK only says that the group is in the token. Whether it grants anything is in the
    // attributes, which is why the enabled and the deny-only bits are checked separately.
    ASSERT_EQ(S_OK, YxIsAdminGroupMember(&attributes));
    EXPECT_TRUE(attributes & SE_GROUP_ENABLED) << Hex(attributes);
    EXPECT_FALSE(attributes & SE_GROUP_USE_FOR_DENY_ONLY) << Hex(attributes);
    EXPECT_EQ(S_FALSE, YxIsElevationNeeded());
}

TEST(Elevation, RestrictedTokenNeedsElevation)
{
    // The exit code carries the child's HRESULT, so S_OK here means that elevation is needed, the
    // opposite of the S_FALSE the parent gets for itself.
    EXPECT_EQ(Hex(S_OK), Hex(RunRestrictedChild(L"elevation-needed")));
    // The child sees the group, deny-only: a member, but not an administrator.
    EXPECT_EQ(Hex(SE_GROUP_USE_FOR_DENY_ONLY | SE_GROUP_OWNER | SE_GROUP_MANDATORY),
              Hex(RunRestrictedChild(L"admin-group")));
}

// --- privileges ---------------------------------------------------------------------

class Privileges : public testing::Test
{
protected:
    void SetUp() override
    {
        // A copy of the process token, so that nothing here changes the rights
        // of the tests that follow.
        HANDLE process = nullptr, copy = nullptr;
        ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process));
        YxHndT processToken(process);
        // The copy needs both rights: adjusting for YxEnablePrivilege and querying for
        // PrivilegeAttributes, which reads the effect back.
        ASSERT_TRUE(::DuplicateTokenEx(processToken, TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, nullptr,
                                       SecurityImpersonation, TokenPrimary, &copy));
        token.Attach(copy);
    }
    // googletest builds a new fixture for each test, so each one starts from a fresh copy and not
    // from what the test before it switched on or off.
    YxHndT token;
};

TEST_F(Privileges, EnableAndDisableAHeldPrivilege)
{
    // Checked first because 0xFFFFFFFF has all bits set: for a privilege that is missing, the test
    // of the enabled bit below would pass wrongly.
    ASSERT_NE(0xFFFFFFFF, PrivilegeAttributes(token, SE_SHUTDOWN_NAME)) << "the token lacks the privilege";
    ASSERT_EQ(S_OK, YxEnablePrivilege(token, SE_SHUTDOWN_NAME, true));
    EXPECT_TRUE(PrivilegeAttributes(token, SE_SHUTDOWN_NAME) & SE_PRIVILEGE_ENABLED);
    ASSERT_EQ(S_OK, YxEnablePrivilege(token, SE_SHUTDOWN_NAME, false));
    EXPECT_FALSE(PrivilegeAttributes(token, SE_SHUTDOWN_NAME) & SE_PRIVILEGE_ENABLED);
}

TEST_F(Privileges, UnknownNameAndPrivilegeNotHeldAreRefused)
{
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_NO_SUCH_PRIVILEGE)),
              Hex(YxEnablePrivilege(token, L"SeNoSuchThingPrivilege", true)));
    // The precondition of the next line. The name is a real one, so the lookup succeeds and the
    // refusal comes from the token not holding it, unlike the made-up name above, which fails with
    // ERROR_NO_SUCH_PRIVILEGE.
    ASSERT_EQ(0xFFFFFFFF, PrivilegeAttributes(token, SE_CREATE_TOKEN_NAME)) << "the token holds the privilege";
    EXPECT_EQ(Hex(E_ACCESSDENIED), Hex(YxEnablePrivilege(token, SE_CREATE_TOKEN_NAME, true)));
    // A handle without the right to adjust.
    HANDLE h = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &h));
    YxHndT queryOnly(h);
    EXPECT_EQ(Hex(E_ACCESSDENIED), Hex(YxEnablePrivilege(queryOnly, SE_SHUTDOWN_NAME, true)));
}

// --- ending the session -----------------------------------------------------------------

struct ExitCall
{
    // Also says how to read a and b: flags and reason for 'E', suspend and force for 'P'.
    char what;  // 'E' ExitWindowsEx, 'P' SetSystemPowerState
    UINT a;
    UINT b;
};
// Global because the seam takes plain function pointers, which leave the recorders no other place
// to find their state. SetUp resets both variables, so no test sees the calls or the answer of
// another.
std::vector<ExitCall> g_exitCalls;
BOOL g_exitAnswer = TRUE;

BOOL SeamExitWindowsEx(UINT flags, DWORD reason)
{
    g_exitCalls.push_back({'E', flags, reason});
    return g_exitAnswer;
}
BOOL SeamSetSystemPowerState(BOOL suspend, BOOL force)
{
    // The casts are required: BOOL is a signed int, and braces do not allow a narrowing conversion
    // to UINT.
    g_exitCalls.push_back({'P', (UINT)suspend, (UINT)force});
    return g_exitAnswer;
}

class ExitWindows : public testing::Test
{
protected:
    void SetUp() override
    {
        YX_EXIT_WINDOWS_SEAM seam = {&SeamExitWindowsEx, &SeamSetSystemPowerState};
        // Installed before a test makes a request, so that requests land in the recorders instead
        // of ending the session the tests run in.
        YxExitWindowsSetSeam(&seam);
        g_exitCalls.clear();
        g_exitAnswer = TRUE;
    }
    // Runs even when a test stops at an ASSERT, so the recorders do not stay installed for later
    // tests.
    void TearDown() override { YxExitWindowsSetSeam(nullptr); }
};

TEST_F(ExitWindows, EachKindReachesItsCallWithItsFlags)
{
    struct Case
    {
        uint32_t kind;
        bool force;
        char what;  // 0: no call
        UINT a;
        UINT b;
    };
    // Force is a flag of its own on the 'E' calls but the second argument on the 'P' calls. A
    // forced restart, for example, is EWX_REBOOT | EWX_FORCE = 2 | 4 = 6, while a forced suspend
    // is (TRUE, TRUE). The last two rows are no known kind and must reach neither function.
    const Case cases[] = {
        {YX_EXIT_LOGOFF, false, 'E', EWX_LOGOFF, 0},
        {YX_EXIT_LOGOFF, true, 'E', EWX_LOGOFF | EWX_FORCE, 0},
        {YX_EXIT_POWEROFF, false, 'E', EWX_SHUTDOWN | EWX_POWEROFF, 0},
        {YX_EXIT_POWEROFF, true, 'E', EWX_SHUTDOWN | EWX_POWEROFF | EWX_FORCE, 0},
        {YX_EXIT_RESTART, false, 'E', EWX_REBOOT, 0},
        {YX_EXIT_RESTART, true, 'E', EWX_REBOOT | EWX_FORCE, 0},
        {YX_EXIT_SUSPEND, false, 'P', TRUE, FALSE},
        {YX_EXIT_SUSPEND, true, 'P', TRUE, TRUE},
        {YX_EXIT_HIBERNATE, false, 'P', FALSE, FALSE},
        {YX_EXIT_HIBERNATE, true, 'P', FALSE, TRUE},
        {5, false, 0, 0, 0},
        {0xFFFFFFFF, true, 0, 0, 0},
    };
    EXPECT_EQ(9u, (UINT)(EWX_SHUTDOWN | EWX_POWEROFF));
    for (const Case& c : cases)
    {
        g_exitCalls.clear();
        // As the recorders answer TRUE here, the expected result is simply whether a call is made
        // at all.
        EXPECT_EQ(c.what != 0, YxExitWindows(c.kind, c.force)) << c.kind << " " << c.force;
        if (!c.what)
        {
            EXPECT_TRUE(g_exitCalls.empty()) << c.kind;
            continue;
        }
        ASSERT_EQ(1u, g_exitCalls.size()) << c.kind;
        EXPECT_EQ(c.what, g_exitCalls[0].what) << c.kind;
        EXPECT_EQ(c.a, g_exitCalls[0].a) << c.kind << " " << c.force;
        EXPECT_EQ(c.b, g_exitCalls[0].b) << c.kind << " " << c.force;
    }
}

TEST_F(ExitWindows, RefusedRequestIsFalseAndShutdownPrivilegeIsEnabled)
{
    g_exitAnswer = FALSE;
    EXPECT_FALSE(YxExitWindows(YX_EXIT_LOGOFF, false));
    EXPECT_FALSE(YxExitWindows(YX_EXIT_SUSPEND, false));
    // Each refused request reached its function once and was not tried again.
    EXPECT_EQ(2u, g_exitCalls.size());

    HANDLE h = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &h));
    YxHndT token(h);
    // Read from the process's own token, because that is where the requests above make their
    // change, and not in a copy such as the Privileges fixture uses. It holds although both
    // requests were refused.
    EXPECT_TRUE(PrivilegeAttributes(token, SE_SHUTDOWN_NAME) & SE_PRIVILEGE_ENABLED);
}

}  // namespace
