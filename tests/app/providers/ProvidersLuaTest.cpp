// The built-in providers' script, loaded from the source tree and run by the
// Lua engine: its list, assigned to a settings record as the start script
// assigns it, is the program's own default list, entry by entry and field by
// field.
#include "SettingsTestSupport.h"

#include "YxGenI/DispPath.h"
#include "script/LuaScript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Turns a Unix path into the one Wine shows under its Z: drive: /src/a.lua becomes Z:\src\a.lua. A
// file that cannot be opened gives an empty string, which SetUp reports together with the path.
std::string ReadSource(const char* unixPath)
{
    std::string win = std::string("Z:") + unixPath;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    std::ifstream f(win, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

YxP<IYxDisp> DispOf(IYxFbj* rec)
{
    YxP<IYxDisp> d;
    d.Query(rec);
    return d;
}

// Each test gets a fresh engine in which the providers' script has already run, so a test can call
// the functions the script defined.
class ProvidersScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, YxLuaScriptCreate(engine.GetAddressOf()));
        ASSERT_EQ(S_OK, engine->Init(nullptr));
        const std::string code = ReadSource(YX_PROVIDERS_LUA);
        ASSERT_FALSE(code.empty()) << YX_PROVIDERS_LUA;
        YxP<IYxLuaChunk> chunk;
        ASSERT_EQ(S_OK, engine->Compile(chunk.GetAddressOf(), code.c_str(), static_cast<uint32_t>(code.size()),
                                        L"Providers.lua", 0));
        // Running the chunk is what defines getDefProviders(); compiling alone would leave the
        // test's expression nothing to call.
        ASSERT_EQ(S_OK, chunk->Run(YX_OBJOP_GET, nullptr, nullptr));
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, possibly before there was an
        // engine.
        if (engine)
            engine->Close();
    }
    YxP<IYxLuaScript> engine;
};

// Works in three steps: get the list from the script, copy it field by field into an empty
// settings record, and compare that with a record filled by FillDefaultProviders. The first
// comparisons name the differing field; the one at the end covers the whole record.
TEST_F(ProvidersScript, ListLoadsAsRecordsEqualToTheProgramsDefaults)
{
    YxP<IYxLuaChunk> call;
    // Compiled as an expression, so that the value of the call comes back in list.
    ASSERT_EQ(S_OK, engine->Compile(call.GetAddressOf(), "getDefProviders()", YX_SZ, L"call", YX_LUACOMPILE_EXPR));
    YX_VAL list;
    ASSERT_EQ(S_OK, call->Run(YX_OBJOP_GET, &list, nullptr));

    HRESULT hr = S_OK;
    YxP<IYxFbj> fromScript, builtIn;
    ASSERT_TRUE(CreateSettingsRecordT<CTranslationSettings>(SettingsTypes(), fromScript, &hr));
    CTranslationSettings* expected = CreateSettingsRecordT<CTranslationSettings>(SettingsTypes(), builtIn, &hr);
    ASSERT_TRUE(expected);
    // The expected side comes from the program's own code and not from the script, so a change to
    // one of the two lists alone fails here.
    ASSERT_EQ(S_OK, FillDefaultProviders(expected->Providers));
    YxP<IYxDisp> got = DispOf(fromScript), want = DispOf(builtIn);
    // Each table's fields set on a new record of the list through the record
    // binding, which takes the script's values in the fields' kinds.
    ASSERT_TRUE(YxValIsArrKind(list.kind) && list.data.p);
    // A plain pointer into list, taken without a reference of its own, so list has to stay
    // unchanged for as long as tables is used.
    IYxArr* tables = static_cast<IYxArr*>(list.data.p);
    CTranslationSettings* target = YxFbjGetDataT<CTranslationSettings>(fromScript);
    // Dotted paths reach into the nested method on both sides, the script's table and the record.
    // Args is not among them because it is an array and needs a record for each element.
    static const char* const kScalars[] = {"Enable", "Id", "Name", "Url", "MethodTranslate.Type",
                                           "MethodTranslate.UriSubPath", "MethodTranslate.ContentType",
                                           "MethodTranslate.AcceptContentType", "MethodTranslate.ResContentPath",
                                           "MethodTranslate.ResLangPath"};
    // Reads a path from one object and writes it under the same path to the other. A failed read
    // is returned without a write, so a field the script lacks stops the test with its name.
    auto copy = [](IYxDisp* from, IYxDisp* to, const char* path) -> HRESULT {
        YX_VAL v;
        HRESULT r = YxDispInvokeByPath(from, path, 1, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
        if (SUCCEEDED(r))
            r = YxDispInvokeByPath(to, path, 1, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
        return r;
    };
    for (uint32_t i = 0; i < tables->GetCount(); ++i)
    {
        YX_VAL table;
        ASSERT_EQ(S_OK, tables->ElemValue(i, &table, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
        IYxDisp* t = table.GetDisp();
        ASSERT_TRUE(t);
        // The new record goes straight into the target's list, so the providers keep the order of
        // the script.
        CTranslationProvider* rec = AppendSettingsRecordT<CTranslationProvider>(target->Providers, &hr);
        ASSERT_TRUE(rec && rec->GetMethodTranslate());
        YxP<IYxDisp> recDisp;
        ASSERT_EQ(S_OK, recDisp.Query(rec->GetFbjOwner()));
        for (const char* f : kScalars)
            ASSERT_EQ(S_OK, copy(t, recDisp, f)) << i << " " << f;
        YX_VAL args;
        ASSERT_EQ(S_OK, YxDispInvokeByPath(t, "MethodTranslate.Args", 1, &args, YX_OBJOP_GET | YX_VALOP_SHARE,
                                           YX_DISP_LEVEL, nullptr));
        ASSERT_TRUE(YxValIsArrKind(args.kind) && args.data.p);
        IYxArr* argTables = static_cast<IYxArr*>(args.data.p);
        for (uint32_t k = 0; k < argTables->GetCount(); ++k)
        {
            YX_VAL a;
            ASSERT_EQ(S_OK, argTables->ElemValue(k, &a, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
            // Arguments are appended in the same way as providers: first an empty record in the
            // list, then its fields through the record's own interface.
            CRequestPrm* prm = AppendSettingsRecordT<CRequestPrm>(rec->GetMethodTranslate()->Args, &hr);
            ASSERT_TRUE(prm && a.GetDisp());
            YxP<IYxDisp> prmDisp;
            ASSERT_EQ(S_OK, prmDisp.Query(prm->GetFbjOwner()));
            for (const char* f : {"Type", "Name", "Val"})
                ASSERT_EQ(S_OK, copy(a.GetDisp(), prmDisp, f)) << i << " arg " << k << " " << f;
        }
    }
    const CTranslationSettings* loaded = YxFbjGetDataT<CTranslationSettings>(fromScript);
    ASSERT_TRUE(loaded && loaded->Providers);
    // Must hold before the loop, which uses one index for both lists; a missing or surplus
    // provider would otherwise shift or hide the differences.
    ASSERT_EQ(GetDefaultProviderCount(), loaded->Providers->GetCount());
    for (uint32_t i = 0; i < GetDefaultProviderCount(); ++i)
    {
        const CTranslationProvider* p = GetSettingsArrayRecordT<CTranslationProvider>(loaded->Providers, i);
        const CTranslationProvider* e = GetSettingsArrayRecordT<CTranslationProvider>(expected->Providers, i);
        ASSERT_TRUE(p && e && p->GetMethodTranslate() && e->GetMethodTranslate());
        // Puts the provider's id into each failure message of this round, since the checks below
        // do not say which entry they are on.
        SCOPED_TRACE(TextOf(e->Id));
        const CRestApiMethodTranslate* pm = p->GetMethodTranslate();
        const CRestApiMethodTranslate* em = e->GetMethodTranslate();
        // The loaded text comes first and the expected one second. Pointers avoid copying the
        // strings.
        const std::pair<const YxStrA*, const YxStrA*> texts[] = {
            {&p->Id, &e->Id},
            {&p->Name, &e->Name},
            {&p->Url, &e->Url},
            {&pm->Type, &em->Type},
            {&pm->UriSubPath, &em->UriSubPath},
            {&pm->ContentType, &em->ContentType},
            {&pm->AcceptContentType, &em->AcceptContentType},
            {&pm->ResContentPath, &em->ResContentPath},
            {&pm->ResLangPath, &em->ResLangPath}};
        for (const auto& t : texts)
            EXPECT_EQ(TextOf(*t.second), TextOf(*t.first));
        // Checked against a fixed value and not against the built-in entry: every default provider
        // has to be enabled.
        EXPECT_TRUE(p->Enable);
        // The key is not among the copied fields, so it must still be empty as in a new record.
        EXPECT_EQ(0u, p->LicKey.GetSize());
        IYxArr* pa = p->GetMethodTranslate()->Args;
        IYxArr* ea = e->GetMethodTranslate()->Args;
        ASSERT_TRUE(pa && ea);
        // Also guards the loop below, which indexes both argument lists with the count of the
        // expected one.
        ASSERT_EQ(ea->GetCount(), pa->GetCount());
        for (uint32_t k = 0; k < ea->GetCount(); ++k)
        {
            const CRequestPrm* x = GetSettingsArrayRecordT<CRequestPrm>(pa, k);
            const CRequestPrm* y = GetSettingsArrayRecordT<CRequestPrm>(ea, k);
            ASSERT_TRUE(x && y);
            EXPECT_EQ(y->Type, x->Type) << k;
            EXPECT_EQ(TextOf(y->Name), TextOf(x->Name)) << k;
            EXPECT_EQ(TextOf(y->Val), TextOf(x->Val)) << k;
        }
    }
    // The translator's default is the first enabled entry.
    const CTranslationProvider* first = GetSettingsArrayRecordT<CTranslationProvider>(loaded->Providers, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ("s_google_2", TextOf(first->Id));
    EXPECT_TRUE(first->Enable);
    // Compares the two records as a whole, which also covers fields that none of the checks above
    // names. 0 means equal.
    EXPECT_EQ(0, YxDispCompare(got, want, nullptr, 0, nullptr, &hr));
}

}  // namespace
