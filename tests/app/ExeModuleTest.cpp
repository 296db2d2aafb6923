/*
 * Checks how the executable's module table hands out class objects. The fixture starts the module
 * before each of its tests and ends it afterwards, and those tests ask for the dispatch API's
 * class directly and through the function found by module handle. The last test runs without the
 * fixture, so it sees the table before any start.
 */
#include "ExeModule.h"
#include "ProcessDispatchApi.h"

#include <gtest/gtest.h>

namespace {

struct ExeModuleFixture : public ::testing::Test
{
    void SetUp() override { ASSERT_EQ(S_OK, YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true)); }
    void TearDown() override { EXPECT_EQ(S_OK, YxModuleInit(YxGetExeModule(), nullptr, false)); }
};

TEST_F(ExeModuleFixture, DllGetClassObjectServesProcessDispatchApiOnly)
{
    YxP<IEntryPoint_YxProcessDispatchAPI> ep;
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_YxProcessDispatchAPI, CLSID_YxProcessDispatchAPI,
                                      reinterpret_cast<void**>(ep.GetAddressOf())));
    ASSERT_TRUE(ep);
    HRESULT hr = E_FAIL;
    YxP<IYxUnk> api(ep->CreateObject(&hr, nullptr, 0, nullptr), false);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(S_OK, YxCheckClassId(api, &CLSID_YxProcessDispatchAPI));

    YxP<IClassFactory> factory;
    EXPECT_EQ(S_OK, DllGetClassObject(CLSID_YxProcessDispatchAPI, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.GetAddressOf())));
    EXPECT_TRUE(factory);

    // The pointer starts non-null, so finding it null afterwards proves that the refused request
    // cleared it.
    void* out = reinterpret_cast<void*>(1);
    const CLSID other = {0x2A7742C5, 0xA771, 0x4642, {0x99, 0x98, 0x93, 0x68, 0x72, 0x6A, 0x65, 0xBC}};
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObject(other, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObject(GUID_NULL, IID_IUnknown, &out));
}

TEST_F(ExeModuleFixture, ExportedUnderPlainName)
{
    // Loaded modules find the export the way every caller asks for it.
    HRESULT hr = E_FAIL;
    YxGetClassObjectFn fn = YxModuleGetClassObjectFn(GetModuleHandleW(nullptr), &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, fn);
    YxP<IEntryPoint_YxProcessDispatchAPI> ep;
    // The result is reset to S_OK before CreateFrom, which receives it by address.
    hr = S_OK;
    ep.CreateFrom(fn, &CLSID_YxProcessDispatchAPI, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(ep);
}

// A plain TEST, so no SetUp runs: even the class served above must be refused while the module is
// not started.
TEST(ExeModule, NothingServedBeforeStart)
{
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObject(CLSID_YxProcessDispatchAPI, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
}

}  // namespace
