// The client with this program as its helper: the start and its failures, the
// calls across the two processes, the end, and the checks of the pipe's peer.
#include "PdTestSupport.h"

#include <gtest/gtest.h>

#include <aclapi.h>

namespace {

YxP<IYxProcessDispatchClient> NewClient(const wchar_t* parameters, uint32_t flags, HRESULT* hr,
                                        uint32_t timeoutMs = 30000)
{
    YxP<IEntryPoint_YxProcessDispatchClient> ep;
    *hr = S_OK;
    ep.CreateFrom(&YxProcessDispatchClient::GetClassObject, &CLSID_YxProcessDispatchClient, hr);
    YxP<IYxProcessDispatchClient> client;
    if (FAILED(*hr))
        return client;
    client.Attach(
        ep->CreateObject(hr, nullptr, 0, nullptr, GetModuleHandleW(nullptr), nullptr, parameters, timeoutMs, flags));
    return client;
}

HANDLE Dup(HANDLE h)
{
    HANDLE out = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return out;
}

TEST(PdClient, StartsItsHelperCallsAcrossAndEndsItOnDestruction)
{
    HRESULT hr = E_FAIL;
    YxP<IYxProcessDispatchClient> client = NewClient(L"-dispatchsrv", YX_PDCLIENT_START_NOW, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(client->GetProcess());
    HANDLE helper = Dup(client->GetProcess());

    YxP<IYxDisp> root;
    ASSERT_EQ(S_OK, client->GetRoot(root.GetAddressOf()));
    ASSERT_TRUE(YxProcessRemoteDispObj::FromUnk(root));
    YxP<IYxDisp> local;
    ASSERT_EQ(S_OK, YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), local.GetAddressOf()));
    EXPECT_EQ(PdMemberNames(local), PdMemberNames(root));

    YX_VAL r, a, b;
    a.SetUInt32(20);
    b.SetUInt32(22);
    EXPECT_EQ(S_OK, PdInvoke(root, "Add", {&r, &a, &b}));
    EXPECT_EQ(42u, r.GetUInt32());

    YxP<IYxDisp> stepper = PdNew<PdStepper>();
    YX_VAL cb, n;
    cb.SetDisp(stepper);
    n.SetUInt32(2);
    EXPECT_EQ(S_OK, PdInvoke(root, "Bounce", {&r, &cb, &n}));
    EXPECT_EQ(336u, r.GetUInt32());
    cb.Reset();

    // A second start on the live connection only probes it.
    EXPECT_EQ(S_OK, static_cast<YxProcessDispatchClient*>(client.Get())->Start());
    EXPECT_EQ(GetProcessId(helper), GetProcessId(client->GetProcess()));

    // Destroying the client ends the helper (0xFF) and waits for it.
    root = nullptr;
    client = nullptr;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helper, 0));
    DWORD code = 1;
    GetExitCodeProcess(helper, &code);
    EXPECT_EQ((DWORD)S_OK, code);
    CloseHandle(helper);
}

TEST(PdClient, AHelperThatEndsBeforeConnectingHandsOverOnlyAFailure)
{
    struct
    {
        const wchar_t* parameters;
        HRESULT expect;
    } cases[] = {
        {L"-pdexit 80004005", E_FAIL},
        {L"-pdexit 8007000E", E_OUTOFMEMORY},
        // A success, and STILL_ACTIVE's number, are no reason the helper went.
        {L"-pdexit 0", HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED)},
        {L"-pdexit 103", HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED)},
    };
    for (const auto& c : cases)
    {
        HRESULT hr = S_OK;
        YxP<IYxProcessDispatchClient> client = NewClient(c.parameters, YX_PDCLIENT_START_NOW, &hr, 60000);
        EXPECT_EQ(c.expect, hr) << c.parameters;
        EXPECT_FALSE(client);
    }
}

TEST(PdClient, AnotherProcessOpeningThePipeIsRefused)
{
    // The helper starts a child of its own, which opens the pipe in its place.
    HRESULT hr = S_OK;
    YxP<IYxProcessDispatchClient> client = NewClient(L"-pdgrandchild", YX_PDCLIENT_START_NOW, &hr);
    EXPECT_EQ(E_ACCESSDENIED, hr);
}

TEST(PdClient, WithTheRightsAlreadyNoHelperIsStartedAndTheRootIsLocal)
{
    // Wine's token holds the Administrators group.
    HRESULT hr = E_FAIL;
    YxP<IYxProcessDispatchClient> client = NewClient(L"-dispatchsrv", YX_PDCLIENT_ELEVATE_IF_NEEDED, &hr);
    ASSERT_EQ(S_FALSE, hr);
    EXPECT_EQ(nullptr, client->GetProcess());
    YxP<IYxDisp> root;
    ASSERT_EQ(S_OK, client->GetRoot(root.GetAddressOf()));
    EXPECT_FALSE(YxProcessRemoteDispObj::FromUnk(root));
    EXPECT_EQ(S_OK, YxCheckClassId(root, &CLSID_YxProcessDispatchAPI));
}

// A process whose token has the Administrators group for deny only.
HANDLE StartRestricted(const wchar_t* parameters)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token))
        return nullptr;
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
    SID_AND_ATTRIBUTES disable = {admins, 0};
    HANDLE restricted = nullptr;
    BOOL ok = CreateRestrictedToken(token, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted);
    CloseHandle(token);
    if (!ok)
        return nullptr;
    HANDLE child = PdStartSelf(parameters, 0, restricted);
    CloseHandle(restricted);
    return child;
}

TEST(PdClient, WithoutTheRightsTheHelperIsStartedElevatedOrTheRefusalReturned)
{
    // The child asks for elevation when needed; it then starts its helper
    // with "runas" and calls it, or (consent refused) returns the refusal and
    // keeps no process. Its exit code is its verdict.
    EXPECT_EQ(0u, PdExitCodeOf(StartRestricted(L"-pdrestricted connect")));
    EXPECT_EQ(0u, PdExitCodeOf(StartRestricted(L"-pdrestricted refuse")));
}

TEST(PdClient, ACallToADeadHelperDisconnectsAndTheNextRootStartsAnother)
{
    HRESULT hr = E_FAIL;
    YxP<IYxProcessDispatchClient> client = NewClient(L"-dispatchsrv", YX_PDCLIENT_START_NOW, &hr);
    ASSERT_EQ(S_OK, hr);
    YxP<IYxDisp> root;
    ASSERT_EQ(S_OK, client->GetRoot(root.GetAddressOf()));
    ASSERT_LT(0u, root->GetItemCount());
    const DWORD first = GetProcessId(client->GetProcess());
    ASSERT_TRUE(TerminateProcess(client->GetProcess(), 9));
    WaitForSingleObject(client->GetProcess(), 30000);

    YX_VAL r, a, b;
    a.SetUInt32(1);
    b.SetUInt32(2);
    EXPECT_TRUE(FAILED(PdInvoke(root, "Add", {&r, &a, &b})));
    EXPECT_EQ(nullptr, client->GetProcess());
    // The old proxy belongs to the ended session: it starts nothing.
    EXPECT_EQ(YX_E_INVALID_STATE, PdInvoke(root, "Add", {&r, &a, &b}));
    EXPECT_EQ(nullptr, client->GetProcess());

    YxP<IYxDisp> again;
    ASSERT_EQ(S_OK, client->GetRoot(again.GetAddressOf()));
    ASSERT_TRUE(client->GetProcess());
    EXPECT_NE(first, GetProcessId(client->GetProcess()));
    EXPECT_EQ(S_OK, PdInvoke(again, "Add", {&r, &a, &b}));
    EXPECT_EQ(3u, r.GetUInt32());
    root = nullptr;
}

TEST(PdClient, ThePipeLetsOnlyThisUserInAndAdministratorsForAnElevatedHelper)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE userBlock[512];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBlock, sizeof(userBlock), &size));
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(userBlock)->User.Sid;
    BYTE admins[SECURITY_MAX_SID_SIZE];
    size = sizeof(admins);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    const DWORD rights = (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_CREATE_PIPE_INSTANCE;

    for (bool elevated : {false, true})
    {
        // Named after a process id that is not this one's.
        const DWORD id = 0x7FFF0000u + GetCurrentProcessId() + (elevated ? 1 : 0);
        HANDLE pipe = INVALID_HANDLE_VALUE;
        ASSERT_EQ(S_OK, YxPdCreatePipe(id, elevated, &pipe));
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                        nullptr, &dacl, nullptr, &sd));
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
        EXPECT_TRUE(control & SE_DACL_PROTECTED);
        ASSERT_TRUE(dacl);
        ASSERT_EQ(elevated ? 2u : 1u, (unsigned)dacl->AceCount);
        for (WORD i = 0; i < dacl->AceCount; ++i)
        {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
            EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
            EXPECT_EQ(rights, ace->Mask);
            EXPECT_TRUE(EqualSid(&ace->SidStart, i == 0 ? user : static_cast<PSID>(admins)));
        }
        LocalFree(sd);
        // A second pipe of the name is refused: the first one is the only one.
        HANDLE second = INVALID_HANDLE_VALUE;
        EXPECT_TRUE(FAILED(YxPdCreatePipe(id, elevated, &second)));
        CloseHandle(pipe);
    }
}

}  // namespace
