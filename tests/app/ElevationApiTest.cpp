// The elevated helper for real: this program started again with
// "-dispatchsrv", as the application starts itself. The helper writes the
// machine's keys of the test prefix (HKLM Settings, the Run key, Windows
// Error Reporting's LocalDumps), so these tests run alone and put them back.
#include "CommonApp/ElevationApi.h"
#include "ExeModule.h"
#include "ProcessDispatchApi.h"
#include "SettingsStorage.h"
#include "SettingsTestSupport.h"
#include "TraceFolder.h"

#include "YxGenI/Log.h"
#include "YxGenI/Paths.h"
#include "YxGenI/Prm.h"
#include "YxGenI/Processes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kDumpsKey[] = L"Software\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps";
const wchar_t kMachineSettings[] = L"Software\\Velmora\\Tavrel\\Settings";

std::wstring SelfPath()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring SelfName()
{
    const std::wstring path = SelfPath();
    return path.substr(path.rfind(L'\\') + 1);
}

// A value of an HKLM key read past the code under test; rc and the bytes.
struct HklmValue
{
    LONG rc = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    DWORD Dword() const { return bytes.size() == 4 ? *reinterpret_cast<const DWORD*>(bytes.data()) : 0xFFFFFFFFu; }
    std::wstring Text() const
    {
        return bytes.size() >= 2 ? std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2 - 1)
                                 : std::wstring();
    }
};

HklmValue ReadHklm(const std::wstring& key, const wchar_t* name)
{
    HklmValue v;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return v;
    DWORD size = 0;
    v.rc = RegQueryValueExW(k, name, nullptr, &v.type, nullptr, &size);
    if (v.rc == ERROR_SUCCESS)
    {
        v.bytes.resize(size);
        v.rc = RegQueryValueExW(k, name, nullptr, &v.type, v.bytes.data(), &size);
    }
    RegCloseKey(k);
    return v;
}

bool HklmKeyExists(const std::wstring& key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

void CleanMachineKeys()
{
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &run) == ERROR_SUCCESS)
    {
        RegDeleteValueW(run, SelfName().c_str());
        RegCloseKey(run);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kDumpsKey) + L"\\" + SelfName()).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMachineSettings);
    // These cases are of a machine-wide installation: a per-user one (its
    // settings key in HKCU, as another program's test may leave in a shared
    // prefix) would send the machine section there.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Velmora\\Tavrel\\Settings.LM");
}

// The caller's log: a file of its own in the trace folder, shared and open,
// set as this process's log.
struct CallerLog
{
    CYxLog log;
    std::wstring path;
    CallerLog()
    {
        YxStrW folder;
        EXPECT_EQ(S_OK, GetTraceFolder(folder));
        wchar_t name[64];
        swprintf(name, 64, L"\\elev_%lu_%lu.log", GetCurrentProcessId(), GetTickCount());
        path = std::wstring(folder.GetBuffer()) + name;
        EXPECT_EQ(S_OK, log.Configure(path.c_str(), YX_LOG_F_ALL, -1, nullptr));
        EXPECT_EQ(S_OK, log.SetOpen(true));
        AppMdlProcessDispatchAPIBaseImpl::SetProcessLog(&log);
    }
    ~CallerLog()
    {
        AppMdlProcessDispatchAPIBaseImpl::SetProcessLog(nullptr);
        log.SetOpen(false);
        DeleteFileW(path.c_str());
    }
    std::string Text()
    {
        std::ifstream in(path.c_str(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

struct ElevationApi : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ(S_OK, YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true));
        CleanMachineKeys();
    }
    void TearDown() override
    {
        client = nullptr;
        api = nullptr;
        CleanMachineKeys();
        EXPECT_EQ(S_OK, YxModuleInit(YxGetExeModule(), nullptr, false));
    }

    // A real helper started as the elevation context starts it, except that
    // this process has the rights already, so it is asked for by the flag.
    void StartHelper()
    {
        ASSERT_EQ(S_OK,
                  InitProcessDispatchAPI(client, api, YX_PDCLIENT_START_NOW | YX_PDCLIENT_ELEVATE_IF_NEEDED, 0));
        ASSERT_TRUE(client && client->GetProcess());
        ASSERT_TRUE(YxProcessRemoteDispObj::FromUnk(api));
    }
    HRESULT CallBool(const char* member, bool value)
    {
        YX_VAL arg;
        arg.SetBool(value);
        return api->Invoke(YxDispName(member), 1, &arg, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    }
    HRESULT WriteSys(IYxDisp* data, uint32_t op, IYxDisp* filter)
    {
        YX_VAL args[3];
        args[0].ChangeKind(YX_VALKIND_DISP);
        if (data)
            args[0].SetDisp(data);
        args[1].SetUInt32(op);
        args[2].ChangeKind(YX_VALKIND_DISP);
        if (filter)
            args[2].SetDisp(filter);
        return api->Invoke(YxDispName("WriteSysSettings"), 3, args, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    }
    // Ends the helper by releasing its client; true when it ended in time.
    bool ReleaseAndWait(DWORD* code)
    {
        HANDLE helper = nullptr;
        DuplicateHandle(GetCurrentProcess(), client->GetProcess(), GetCurrentProcess(), &helper, SYNCHRONIZE |
                        PROCESS_QUERY_INFORMATION, FALSE, 0);
        api = nullptr;
        client = nullptr;
        const bool ended = WaitForSingleObject(helper, 10000) == WAIT_OBJECT_0;
        GetExitCodeProcess(helper, code);
        CloseHandle(helper);
        return ended;
    }

    YxP<IYxProcessDispatchClient> client;
    YxP<IYxDisp> api;
};

TEST_F(ElevationApi, AutostartAndProblemResolvingWriteAndDeleteTheMachineKeys)
{
    CallerLog caller;
    StartHelper();
    ASSERT_EQ(S_OK, CallBool("EnableAutostart", true));
    HklmValue run = ReadHklm(kRunKey, SelfName().c_str());
    ASSERT_EQ(ERROR_SUCCESS, run.rc);
    EXPECT_EQ(DWORD(REG_SZ), run.type);
    EXPECT_EQ(SelfPath(), run.Text());
    EXPECT_EQ(S_OK, CallBool("EnableAutostart", false));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadHklm(kRunKey, SelfName().c_str()).rc);
    EXPECT_EQ(S_OK, CallBool("EnableAutostart", false));  // no entry: still S_OK

    ASSERT_EQ(S_OK, CallBool("EnableProblemResolvingMode", true));
    const std::wstring dumps = std::wstring(kDumpsKey) + L"\\" + SelfName();
    YxStrW folder;
    ASSERT_EQ(S_OK, GetTraceFolder(folder));
    EXPECT_EQ(std::wstring(folder.GetBuffer()), ReadHklm(dumps, L"DumpFolder").Text());
    EXPECT_EQ(3u, ReadHklm(dumps, L"DumpCount").Dword());
    EXPECT_EQ(1u, ReadHklm(dumps, L"DumpType").Dword());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.GetBuffer()));
    EXPECT_EQ(S_OK, CallBool("EnableProblemResolvingMode", false));
    EXPECT_FALSE(HklmKeyExists(dumps));
    EXPECT_EQ(S_OK, CallBool("EnableProblemResolvingMode", false));

    // The system account cannot be had here: its failure reaches the caller.
    YX_VAL ctx(YX_VALKIND_DISP);
    EXPECT_EQ(YX_E_NOT_FOUND,
              api->Invoke(YxDispName("CreateSysUserCtx"), 1, &ctx, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));

    DWORD code = 1;
    ASSERT_TRUE(ReleaseAndWait(&code));
    EXPECT_EQ(0u, code);
    // The helper's lines are in the caller's log, from another process.
    const std::string text = caller.Text();
    EXPECT_NE(std::string::npos, text.find("EnableAutostart() begin")) << text;
    EXPECT_NE(std::string::npos, text.find("EnableProblemResolvingMode() end"));
}

TEST_F(ElevationApi, WriteSysSettingsWritesOnlyTheMachineFieldsBySetAndByFilteredCopy)
{
    StartHelper();
    // What arrives may hold anything: only the machine record's fields land.
    YxP<IYxDisp> data;
    ASSERT_EQ(S_OK, YxPrmCreateDisp(data.GetAddressOf()));
    const char* const paths[] = {"V", "LogEnable", "StatSendWordsDef", "Evil", "User.AutoConvert"};
    const uint32_t values[] = {1, 1, 1, 7, 1};
    for (int i = 0; i < 5; ++i)
    {
        YX_VAL v;
        v.SetUInt32(values[i]);
        ASSERT_EQ(S_OK, YxDispInvokeByPath(data, paths[i], 1 | (1u << 16), &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    }
    YX_VAL lang;
    YxStrA text("1049");
    lang.SetStrA(text);
    ASSERT_EQ(S_OK, YxDispInvokeByPath(data, "ProductLanguage", 1 | (1u << 16), &lang, YX_OBJOP_SET, YX_DISP_LEVEL,
                                       nullptr));
    // A filter that names the foreign members too.
    YxP<IYxDisp> all;
    ASSERT_EQ(S_OK, YxPrmCreateDisp(all.GetAddressOf()));
    for (const char* p : {"Evil", "User", "LogEnable"})
    {
        YX_VAL on;
        on.SetBool(true);
        YxDispInvokeByPath(all, p, 1 | (1u << 16), &on, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    }
    ASSERT_EQ(S_OK, WriteSys(data, YX_OBJOP_SET, nullptr));
    EXPECT_EQ(1u, ReadHklm(kMachineSettings, L"V").Dword());
    EXPECT_EQ(1u, ReadHklm(kMachineSettings, L"LogEnable").Dword());
    EXPECT_EQ(1u, ReadHklm(kMachineSettings, L"StatSendWordsDef").Dword());
    EXPECT_EQ(L"1049", ReadHklm(kMachineSettings, L"ProductLanguage").Text());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadHklm(kMachineSettings, L"Evil").rc);
    EXPECT_FALSE(HklmKeyExists(std::wstring(kMachineSettings) + L"\\User"));

    // COPY through the filter: only LogEnable changes.
    YX_VAL zero;
    zero.SetUInt32(0);
    ASSERT_EQ(S_OK, YxDispInvokeByPath(data, "LogEnable", 1 | (1u << 16), &zero, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    ASSERT_EQ(S_OK, YxDispInvokeByPath(data, "StatSendWordsDef", 1 | (1u << 16), &zero, YX_OBJOP_SET, YX_DISP_LEVEL,
                                       nullptr));
    ASSERT_EQ(S_OK, WriteSys(data, YX_OBJOP_COPY, all));
    EXPECT_EQ(0u, ReadHklm(kMachineSettings, L"LogEnable").Dword());
    EXPECT_EQ(1u, ReadHklm(kMachineSettings, L"StatSendWordsDef").Dword());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadHklm(kMachineSettings, L"Evil").rc);

    // Requests outside the member's contract change nothing.
    EXPECT_EQ(E_INVALIDARG, WriteSys(nullptr, YX_OBJOP_SET, nullptr));
    EXPECT_EQ(E_INVALIDARG, WriteSys(data, YX_OBJOP_REPLACE, nullptr));
    EXPECT_EQ(E_INVALIDARG, WriteSys(data, YX_OBJOP_DEL, nullptr));
    EXPECT_EQ(0u, ReadHklm(kMachineSettings, L"LogEnable").Dword());
    YX_VAL unknown;
    EXPECT_TRUE(FAILED(api->Invoke(YxDispName("DeleteEverything"), 0, &unknown, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr)));
}

TEST_F(ElevationApi, TheElevationContextSavesTheMachineSectionThroughItsHelper)
{
    // A machine installation's save, as the settings window makes it, but
    // with the helper started although this process has the rights.
    CMainAppElevCtxImpl::SetStartFlagsForTests(YX_PDCLIENT_START_NOW | YX_PDCLIENT_ELEVATE_IF_NEEDED);
    YxP<IYxDisp> obj;
    ASSERT_EQ(S_OK, CMainAppElevCtxImpl::Create(obj.GetAddressOf()));
    YxP<IYxFbj> holder;
    CAppSettings* sett = NewDefaultSettings(holder);
    sett->GetSys()->StatSendWordsDef = true;
    EXPECT_EQ(S_OK,
              SaveSysUserSettings(obj, sett->GetSys(), SETTINGS_SECTION_FILTER(), nullptr, SETTINGS_SECTION_FILTER()));
    HRESULT hr = S_OK;
    CMainAppElevCtxImpl* ctx = CMainAppElevCtxImpl::FromUnk(obj, &hr);
    ASSERT_TRUE(ctx && ctx->GetClient() && ctx->GetClient()->GetProcess());
    EXPECT_EQ(1u, ReadHklm(kMachineSettings, L"StatSendWordsDef").Dword());
    // Two uses, one helper.
    HANDLE first = ctx->GetClient()->GetProcess();
    EXPECT_EQ(S_OK, ctx->Init());
    EXPECT_EQ(first, ctx->GetClient()->GetProcess());
    CMainAppElevCtxImpl::SetStartFlagsForTests(0);
}

TEST_F(ElevationApi, AnIdleHelperEnds)
{
    HRESULT hr = S_OK;
    YxP<IEntryPoint_YxProcessDispatchClient> ep;
    ep.CreateFrom(&YxProcessDispatchClient::GetClassObject, &CLSID_YxProcessDispatchClient, &hr);
    ASSERT_EQ(S_OK, hr);
    client.Attach(ep->CreateObject(&hr, nullptr, 0, nullptr, GetModuleHandleW(nullptr), nullptr,
                                   L"-dispatchsrv 1500", 30000u, (uint32_t)YX_PDCLIENT_START_NOW));
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, client->GetRoot(api.GetAddressOf()));
    EXPECT_EQ(S_OK, CallBool("EnableAutostart", false));
    // Held, but unused: it goes after its time-out.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(client->GetProcess(), 10000));
    DWORD code = 1;
    GetExitCodeProcess(client->GetProcess(), &code);
    EXPECT_EQ(0u, code);
}

// The id of a process that the given one started, waited for.
DWORD ChildOf(DWORD parent)
{
    for (int tries = 0; tries < 200; ++tries)
    {
        YX_PROCESSES_INFOS infos;
        DWORD session = YX_SESSION_ALL;
        if (SUCCEEDED(infos.Load(session)))
            for (UINT i = 0; i < infos.GetCount(); ++i)
                if (infos.GetAt(i)->parentProcessId == parent)
                    return infos.GetAt(i)->processId;
        Sleep(10);
    }
    return 0;
}

TEST_F(ElevationApi, AHelperServesOnlyTheProcessThatStartedIt)
{
    // Another process (this one) offers the pipe before the helper's starter:
    // the helper refuses it and quits without serving anything.
    wchar_t cmd[MAX_PATH + 40];
    swprintf(cmd, MAX_PATH + 40, L"\"%ls\" -launchhelper 5000", SelfPath().c_str());
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(SelfPath().c_str(), cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    const DWORD helper = ChildOf(pi.dwProcessId);
    ASSERT_NE(0u, helper);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    ASSERT_EQ(S_OK, YxPdCreatePipe(helper, false, &pipe));
    ConnectNamedPipe(pipe, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 20000));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(static_cast<DWORD>(E_ACCESSDENIED), code);
    DWORD available = 0;
    PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr);
    EXPECT_EQ(0u, available);  // not a byte was sent
    CloseHandle(pipe);

    // A second process that opens the pipe of a connected helper is refused,
    // and the helper goes on serving its starter.
    StartHelper();
    wchar_t name[YX_PD_PIPE_NAME_MAX];
    YxPdFormatPipeName(GetProcessId(client->GetProcess()), name);
    HANDLE second = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, second);
    if (second != INVALID_HANDLE_VALUE)
        CloseHandle(second);
    EXPECT_EQ(S_OK, CallBool("EnableAutostart", false));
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
    std::wstring cmd = L"\"" + SelfPath() + L"\" " + parameters;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ok = CreateProcessAsUserW(restricted, SelfPath().c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi);
    CloseHandle(restricted);
    if (!ok)
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

TEST_F(ElevationApi, WithoutTheRightsTheContextStartsItsHelperThroughRunas)
{
    HANDLE child = StartRestricted(L"-elevctxcheck");
    ASSERT_TRUE(child);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, 60000));
    DWORD code = 1;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    EXPECT_EQ(0u, code);
}

}  // namespace
