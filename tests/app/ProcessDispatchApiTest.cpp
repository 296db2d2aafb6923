/*
 * Checks the dispatch API that a helper process serves, above all how it joins the caller's log.
 * CallerLog opens a log file and yields a record describing it; InitRemoteLog passes that record
 * to the API, which opens the same file for the serving side. The first test does this inside one
 * process with a second log object, the other through a started helper. Both then count the begin
 * and end lines in the shared file to see who wrote to it.
 */
#include "ExeModule.h"
#include "ProcessDispatchApi.h"
#include "TraceFolder.h"

#include "YxGenI/Log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProcessDispatchApiFixture : public ::testing::Test
{
    void SetUp() override { ASSERT_EQ(S_OK, YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true)); }
    void TearDown() override { EXPECT_EQ(S_OK, YxModuleInit(YxGetExeModule(), nullptr, false)); }
};

// An entry without a name is listed as "<null>", since a std::string cannot be built from a null
// pointer. The order is kept, so comparisons with kApiMembers test it too.
std::vector<std::string> Names(IYxDisp* obj)
{
    YxDispInfoList list(obj);
    std::vector<std::string> names;
    EXPECT_EQ(S_OK, list.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS));
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        names.push_back(list.GetItem(i)->name ? list.GetItem(i)->name : "<null>");
    return names;
}

// The members of the served API: the application's part (each table sorted
// by name, shorter first), then the module's.
const std::vector<std::string> kApiMembers = {"EnableAutostart", "CreateSysUserCtx", "WriteSysSettings",
                                              "EnableProblemResolvingMode", "InitRemoteLog"};

// InitRemoteLog with the record as borrowed bytes.
HRESULT InitRemoteLog(IYxDisp* api, const YxBsob& record)
{
    // The value only points into the record, which must therefore outlive the call. A temporary
    // passed as the argument does, as it lives to the end of the caller's full expression.
    YX_VAL data(YX_VALKIND_BYTES_REF);
    data.data.piece.ptr = record.GetData();
    data.data.piece.len = record.GetSize();
    return api->Invoke(YxDispName("InitRemoteLog"), 1, &data, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
}

// The caller's log: a file of its own in the given folder, shared and open.
struct CallerLog
{
    CYxLog log;
    std::wstring path;
    explicit CallerLog(const wchar_t* folder)
    {
        wchar_t name[64];
        // Process id and tick count keep the files of separate runs apart.
        swprintf(name, 64, L"\\pdapi_%lu_%lu.log", GetCurrentProcessId(), GetTickCount());
        path = std::wstring(folder) + name;
        EXPECT_EQ(S_OK, log.Configure(path.c_str(), YX_LOG_F_ALL, -1, nullptr));
        EXPECT_EQ(S_OK, log.SetOpen(true));
    }
    // The log is closed before the deletion, so that its own open handle does not stand in the
    // way.
    ~CallerLog()
    {
        log.SetOpen(false);
        DeleteFileW(path.c_str());
    }
    YxBsob Record()
    {
        HRESULT hr = E_FAIL;
        YxBsob r = log.GetRemoteCfg(&hr);
        EXPECT_EQ(S_OK, hr);
        return r;
    }
    // The file is read afresh on each call, so lines written by another process count as well. The
    // search resumes one character after each hit, so overlapping hits count: "aa" is found twice
    // in "aaa". A file that cannot be opened gives 0.
    int Count(const char* text)
    {
        std::ifstream in(path.c_str(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string all = s.str();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
};

std::wstring TraceFolder()
{
    YxStrW folder;
    EXPECT_EQ(S_OK, GetTraceFolder(folder));
    return folder.GetBuffer() ? folder.GetBuffer() : L"";
}

TEST_F(ProcessDispatchApiFixture, InitRemoteLogOpensTheCallersLogOnlyInTheTraceFolder)
{
    YxP<IYxDisp> api;
    ASSERT_EQ(S_OK, YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), api.GetAddressOf()));
    EXPECT_EQ(kApiMembers, Names(api));
    YX_DISP_ITEM_INFO item = {"InitRemoteLog", 0, 0, 0, nullptr, 0};
    ASSERT_EQ(S_OK, api->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS));
    ASSERT_EQ(1u, item.paramCount);
    EXPECT_EQ(YX_VALKIND_BYTES_REF, item.params[0].kind);
    EXPECT_EQ(YX_DISP_PARAM_IN, item.params[0].direction);

    CallerLog caller(TraceFolder().c_str());
    // One record serves both the refused call and the accepted one below, so the difference lies
    // in the process's state and not in the data.
    const YxBsob record = caller.Record();
    // No log object in this process yet.
    EXPECT_EQ(YX_E_INVALID_STATE, InitRemoteLog(api, record));

    CYxLog own;
    YxProcessDispatchAPI::SetProcessLog(&own);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    {
        CallerLog elsewhere(temp);
        EXPECT_EQ(E_ACCESSDENIED, InitRemoteLog(api, elsewhere.Record()));
        EXPECT_FALSE(own.IsOpen());
    }
    EXPECT_EQ(S_OK, InitRemoteLog(api, record));
    EXPECT_TRUE(own.IsOpen());
    own.SetOpen(false);
    // The log is a local object, so its address is withdrawn before it goes out of scope.
    YxProcessDispatchAPI::SetProcessLog(nullptr);
    // One line comes from the caller's log and one from the accepted call; the two refused calls
    // left none here.
    EXPECT_EQ(2, caller.Count("Log begin"));
}

TEST_F(ProcessDispatchApiFixture, TheHelperServesTheRealApiAndWritesToTheCallersLog)
{
    CallerLog caller(TraceFolder().c_str());
    YxP<IEntryPoint_YxProcessDispatchClient> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxProcessDispatchClient::GetClassObject, &CLSID_YxProcessDispatchClient, &hr);
    ASSERT_EQ(S_OK, hr);
    // The argument "-dispatchsrv" sends the new process into the helper branch of main instead of
    // the test run.
    YxP<IYxProcessDispatchClient> client(ep->CreateObject(&hr, nullptr, 0, nullptr, GetModuleHandleW(nullptr), nullptr,
                                                          L"-dispatchsrv", 30000u, (uint32_t)YX_PDCLIENT_START_NOW),
                                         false);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(client->GetProcess());
    YxP<IYxDisp> api;
    ASSERT_EQ(S_OK, client->GetRoot(api.GetAddressOf()));
    // This shows that the object is a remote one, so the member list compared next comes from the
    // helper and not from this process.
    ASSERT_TRUE(YxProcessRemoteDispObj::FromUnk(api));
    EXPECT_EQ(kApiMembers, Names(api));
    EXPECT_EQ(S_OK, InitRemoteLog(api, caller.Record()));
    // Asked again: the helper's log is open already.
    EXPECT_EQ(S_FALSE, InitRemoteLog(api, caller.Record()));

    HANDLE helper = nullptr;
    // The duplicate keeps the process object open for the wait and the exit code after the client,
    // whose handle this was, is released.
    DuplicateHandle(GetCurrentProcess(), client->GetProcess(), GetCurrentProcess(), &helper, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    api = nullptr;
    client = nullptr;
    DWORD code = 1;
    // A wait of zero does not wait at all: the helper must have ended by the time the release of
    // the client returns.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helper, 0));
    GetExitCodeProcess(helper, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(helper);
    // The helper's "Log begin" and "Log end" beside the caller's own.
    EXPECT_EQ(2, caller.Count("Log begin"));
    // The caller's log is still open at this point, so the single end line is the helper's.
    EXPECT_EQ(1, caller.Count("Log end"));
}

}  // namespace
