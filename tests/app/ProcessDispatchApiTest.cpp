#include "ExeModule.h"
#include "ProcessDispatchApi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ProcessDispatchApiFixture : public ::testing::Test
{
    void SetUp() override { ASSERT_EQ(S_OK, YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true)); }
    void TearDown() override { EXPECT_EQ(S_OK, YxModuleInit(YxGetExeModule(), nullptr, false)); }
};

std::vector<std::string> Names(IYxDisp* obj)
{
    YxDispInfoList list(obj);
    std::vector<std::string> names;
    EXPECT_EQ(S_OK, list.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS));
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        names.push_back(list.GetItem(i)->name ? list.GetItem(i)->name : "<null>");
    return names;
}

// InitRemoteLog with the serialised settings as borrowed bytes.
HRESULT InitRemoteLog(IYxDisp* api)
{
    static const BYTE settings[] = {1, 2, 3, 4};
    YX_VAL data(YX_VALKIND_BYTES_REF);
    data.data.piece.ptr = settings;
    data.data.piece.len = sizeof(settings);
    return api->Invoke(YxDispName("InitRemoteLog"), 1, &data, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
}

TEST_F(ProcessDispatchApiFixture, TheModulesRootAnswersItsMembersInProcess)
{
    YxP<IYxDisp> api;
    ASSERT_EQ(S_OK, YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), api.GetAddressOf()));
    EXPECT_EQ(std::vector<std::string>{"InitRemoteLog"}, Names(api));
    YX_DISP_ITEM_INFO item = {"InitRemoteLog", 0, 0, 0, nullptr, 0};
    ASSERT_EQ(S_OK, api->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS));
    ASSERT_EQ(1u, item.paramCount);
    EXPECT_EQ(YX_VALKIND_BYTES_REF, item.params[0].kind);
    EXPECT_EQ(YX_DISP_PARAM_IN, item.params[0].direction);
    // The log's remote opening is not there yet.
    EXPECT_EQ(E_NOTIMPL, InitRemoteLog(api));
}

TEST_F(ProcessDispatchApiFixture, TheHelperServesTheRealApi)
{
    YxP<IEntryPoint_YxProcessDispatchClient> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxProcessDispatchClient::GetClassObject, &CLSID_YxProcessDispatchClient, &hr);
    ASSERT_EQ(S_OK, hr);
    YxP<IYxProcessDispatchClient> client(ep->CreateObject(&hr, nullptr, 0, nullptr, GetModuleHandleW(nullptr), nullptr,
                                                          L"-dispatchsrv", 30000u, (uint32_t)YX_PDCLIENT_START_NOW),
                                         false);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(client->GetProcess());
    YxP<IYxDisp> api;
    ASSERT_EQ(S_OK, client->GetRoot(api.GetAddressOf()));
    ASSERT_TRUE(YxProcessRemoteDispObj::FromUnk(api));
    EXPECT_EQ(std::vector<std::string>{"InitRemoteLog"}, Names(api));
    // The member's own answer crosses; the session goes on.
    EXPECT_EQ(E_NOTIMPL, InitRemoteLog(api));
    EXPECT_EQ(E_NOTIMPL, InitRemoteLog(api));
    HANDLE helper = nullptr;
    DuplicateHandle(GetCurrentProcess(), client->GetProcess(), GetCurrentProcess(), &helper, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    api = nullptr;
    client = nullptr;
    DWORD code = 1;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helper, 0));
    GetExitCodeProcess(helper, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(helper);
}

}  // namespace
