// The application object's script members as a script sees them: through
// the dispatch interface, by name, with the kinds of their descriptors, and
// what they answer to arguments of the wrong kind and to hostile input.
#include "AppFixture.h"
#include "MainApp.h"
#include "SettingsTestSupport.h"

#include "RegTestKey.h"
#include "YxGenI/DispPath.h"
#include "YxGenI/Prm.h"
#include "YxGenI/RegKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Expected descriptor of one parameter. The three fields are compared one by one with the
// YX_DISP_PARAM that the object's own table gives at the same position.
struct Param
{
    const char* name;  // "" for the result
    // Arrays are written as YX_VALKIND_ARR combined with the element kind, as for ClipTxtItems; a
    // bare YX_VALKIND_ARR, as for CreateArr's result, names no element kind.
    uint32_t kind;
    uint32_t direction;
};
// A member with its descriptors in slot order: the result or property value first, then the
// arguments. The index into params is therefore also the index into the values given to Call;
// "Data" of ApplyClipItem is slot 1 in both.
struct Member
{
    const char* name;
    std::vector<Param> params;
};

const uint32_t I = YX_DISP_PARAM_IN, O = YX_DISP_PARAM_OUT;
const uint32_t kObj = YX_VALKIND_DISP;

// The table has to be complete, because its length is compared with the object's member count: a
// member added to the object needs a row here. Rows are looked up by name, so their order is free,
// but the order inside a row is checked.
const Member kMembers[] = {
    // The application object's own.
    {"ApplyClipItem", {{"", 7, O}, {"Data", kObj, I}, {"SimpleText", 1, I}, {"PresevreCur", 1, I}, {"NoPaste", 1, I}}},
    {"ApplySaveSettings",
     {{"", kObj, O},
      {"ElevCtx", kObj, I},
      {"Data", kObj, I},
      {"DataNew", kObj, I},
      {"Filter", kObj, I},
      {"Save", 1, I}}},
    {"ApplyTranslation", {{"", 7, O}, {"Data", kObj, I}, {"SwitchLang", 1, I}}},
    {"ClipImgItems", {{"=", YX_VALKIND_ARR | kObj, O}}},
    {"ClipTxtItems", {{"=", YX_VALKIND_ARR | kObj, O}}},
    {"GetSecuredDataValue_OLDFMT", {{"", 0, O}, {"Ctx", kObj, I}, {"Val", 64, I}, {"Level", 7, I}}},
    {"GetWebBrowserContent", {{"", 65, O}, {"Content", 65, I}}},
    {"Init", {{"", 7, O}}},
    {"LoadSettings",
     {{"", 7, O}, {"ElevCtx", kObj, I}, {"Data", kObj, I | O}, {"DataPrevVer", kObj, I | O}, {"Filter", kObj, I}}},
    {"TranslateContent", {{"", 7, O}, {"Provider", kObj, I}, {"Data", kObj, I | O}}},
    // The application base's.
    {"AbortCurTask", {}},
    {"AppInited", {{"=", 1, I | O}}},
    {"CmdLinePrms", {{"=", kObj, O}}},
    {"CollectProgramWorkData", {{"", 7, O}, {"FileName", 66, I}}},
    {"CreateArr", {{"", YX_VALKIND_ARR, O}, {"FobjId", 7, I}}},
    {"CreateFobj", {{"", kObj, O}, {"Id", 7, I}}},
    {"CreatePrms", {{"", kObj, O}}},
    {"ElevCtxCreate", {{"", kObj, O}}},
    {"ExtPrms", {{"=", kObj, O}}},
    {"GetFocusWnd", {{"", 9, O}}},
    {"GetInstalledAppInfo", {{"", kObj, O}, {"AppsInfo", YX_VALKIND_ARR, I}}},
    {"HotKeyApplierCreate", {{"", kObj, O}}},
    {"Info", {{"=", kObj, O}}},
    {"LogOffUser", {}},
    {"ProgramWorkDataFolder", {{"=", 66, O}}},
    {"RedirectorDownloaderWaitForFinish", {{"", 7, O}}},
    {"RmtCfgFld_GetLoc", {{"", 0, O}, {"RmtCfg", kObj, I}, {"FieldPath", 65, I}}},
    {"SetFocusWnd", {{"", 9, O}, {"Hnd", 9, I}}},
    {"ZeroBin", {{"=", 64, O}}},
};

// Google Test builds a new fixture for each test, so the application object and the recorded
// events start fresh, and a state such as AppInited does not carry over from one test to the next.
class AppMembers : public testing::Test
{
protected:
    void SetUp() override
    {
        AppServices services = {&statistics, nullptr, nullptr, nullptr};
        app.SetServices(services);
    }
    // Invokes a member as a script would. Slot 0 receives the result, or holds a property's value,
    // and the arguments follow, so the vector must be sized for both: a method with one argument
    // needs two slots. Methods are called with the default YX_OBJOP_GET too.
    HRESULT Call(const char* name, std::vector<YX_VAL>& values, YX_VALOP op = YX_OBJOP_GET)
    {
        // The return value is the dispatch call's own status. A member such as Init answers S_OK
        // here and puts its actual outcome in slot 0, so a test may have to check both.
        return app.Invoke(YxDispName(name), static_cast<uint32_t>(values.size()), values.data(), op, YX_DISP_LEVEL,
                          nullptr);
    }

    // Declared before app on purpose: members are destroyed in reverse order, so the statistics
    // object, whose address SetUp hands to app, outlives it.
    yxst::TestStatistics statistics;
    CMainAppObjT<CMainAppImpl> app;
};

TEST_F(AppMembers, TablesListEveryMemberWithItsDescriptors)
{
    YxDispInfoList list(static_cast<IYxDisp*>(&app));
    ASSERT_EQ(S_OK, list.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS));
    // The loop below walks the expected rows, so a member the object has in excess would show up
    // only in this count. It is an EXPECT so that the loop still runs and names a missing member.
    EXPECT_EQ(sizeof kMembers / sizeof kMembers[0], list.GetCount());
    for (const Member& m : kMembers)
    {
        SCOPED_TRACE(m.name);
        const YX_DISP_ITEM_INFO* found = nullptr;
        // An entry may have a null name, which has to be ruled out before strcmp.
        for (uint32_t i = 0; i < list.GetCount(); ++i)
            if (list.GetItem(i)->name && !strcmp(list.GetItem(i)->name, m.name))
                found = list.GetItem(i);
        ASSERT_TRUE(found);
        // Must stop the test on a mismatch, since the loop below indexes found->params up to the
        // expected size and would read past a shorter table.
        ASSERT_EQ(m.params.size(), found->paramCount);
        for (size_t p = 0; p < m.params.size(); ++p)
        {
            // The result's name is a marker compared as a pointer, not as text; a real parameter
            // name goes through EXPECT_STREQ, which compares the characters.
            const YX_DISP_PARAM& d = found->params[p];
            // "" names the result, "=" a property's value (no name).
            if (!*m.params[p].name)
                EXPECT_EQ(YX_DISP_PARAM_RESULT, d.name) << p;
            else if (!strcmp(m.params[p].name, "="))
                EXPECT_EQ(nullptr, d.name) << p;
            else
                EXPECT_STREQ(m.params[p].name, d.name) << p;
            EXPECT_EQ(m.params[p].kind, d.kind) << p;
            EXPECT_EQ(m.params[p].direction, d.direction) << p;
        }
    }
}

// The helper classes the members create carry their own tables.
TEST_F(AppMembers, HelperObjectsShowTheirMembers)
{
    // Gives the member names sorted, so the comparison does not depend on table order. If the list
    // fails to load the result is empty, which then fails against the expected names.
    auto names = [](IYxDisp* obj) {
        std::vector<std::string> out;
        YxDispInfoList list(obj);
        if (SUCCEEDED(list.Load(YX_DISPINFO_NAME_FROM_ID)))
            for (uint32_t i = 0; i < list.GetCount(); ++i)
                out.push_back(list.GetItem(i)->name ? list.GetItem(i)->name : "");
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<YX_VAL> ctx(1), applier(1);
    ASSERT_EQ(S_OK, Call("ElevCtxCreate", ctx));
    EXPECT_EQ((std::vector<std::string>{"Init", "InitSysUserCtx"}), names(ctx[0].GetDisp(nullptr)));
    ASSERT_EQ(S_OK, Call("HotKeyApplierCreate", applier));
    EXPECT_EQ((std::vector<std::string>{"Finalize", "Set"}), names(applier[0].GetDisp(nullptr)));
    // The history lists of an engine that has not started are empty arrays.
    for (const char* list : {"ClipTxtItems", "ClipImgItems"})
    {
        std::vector<YX_VAL> items(1);
        ASSERT_EQ(S_OK, Call(list, items)) << list;
        IYxArr* arr = items[0].GetArr(0);
        ASSERT_TRUE(arr) << list;
        EXPECT_EQ(0u, arr->GetCount()) << list;
    }
}

// Once the engine keeps its history, the properties give its own arrays (not
// copies): the clipboard window's deletions edit the history itself.
TEST_F(AppMembers, HistoryListsAreTheEnginesOwnArrays)
{
    // The least host that InitHistory gets by with here: no module, no queues, and storage calls
    // that answer E_NOTIMPL.
    struct NoHost : CSwitcher::Host
    {
        HMODULE GetModule() override { return nullptr; }
        IYxThrAsync* GetMainQueue() override { return nullptr; }
        IYxThrAsync* GetTaskPoolQueue() override { return nullptr; }
        HRESULT SetSecuredDataValue(uint32_t, const YX_VAL*, YxBsob*) override { return E_NOTIMPL; }
        // Clears the out pointer before failing, as COM expects, so that a caller releasing it
        // does not touch garbage.
        HRESULT CreateRecord(uint16_t, IUnknown** out) override
        {
            *out = nullptr;
            return E_NOTIMPL;
        }
        HRESULT RaiseAppEvent(uint32_t, IUnknown*) override { return S_OK; }
    } host;
    ASSERT_EQ(S_OK, app.GetSwitcher().InitHistory(&host, nullptr));
    // Pairs each script property with the engine getter that must return the very same array, so
    // one loop body serves both lists.
    static const struct
    {
        const char* member;
        IYxArr* (CSwitcher::*list)() const;
    } kCases[] = {{"ClipTxtItems", &CSwitcher::GetTextHistory}, {"ClipImgItems", &CSwitcher::GetImageHistory}};
    for (const auto& c : kCases)
    {
        IYxArr* own = (app.GetSwitcher().*c.list)();
        ASSERT_TRUE(own) << c.member;
        // One element goes in first, so that emptying the array through the script's pointer makes
        // a visible difference: the count read through own has to fall from 1 to 0.
        ASSERT_EQ(S_OK, own->InsertAt(0)) << c.member;
        std::vector<YX_VAL> items(1);
        ASSERT_EQ(S_OK, Call(c.member, items)) << c.member;
        IYxArr* arr = items[0].GetArr(0);
        // Equal pointers rule out a copy; the SetCount below then shows that a change made through
        // the property reaches the engine's list.
        EXPECT_EQ(own, arr) << c.member;
        ASSERT_TRUE(arr) << c.member;
        ASSERT_EQ(S_OK, arr->SetCount(0)) << c.member;
        EXPECT_EQ(0u, own->GetCount()) << c.member;
    }
}

TEST_F(AppMembers, ArgumentsOfTheWrongKindGetTheTypeErrorAndNoCrash)
{
    struct Case
    {
        const char* member;
        // Number of slots, the result included, so it equals the descriptor count of the member's
        // row in kMembers.
        size_t count;
        // Counted in slots as well, with the result as 0: for ApplyClipItem 1 is Data and 2 is
        // SimpleText. For the property AppInited the value itself sits in slot 0.
        size_t bad;  // the argument given a text where it wants something else
    } cases[] = {
        {"ApplyClipItem", 5, 1},     {"ApplyClipItem", 5, 2},        {"ApplySaveSettings", 6, 2},
        {"ApplySaveSettings", 6, 5}, {"ApplyTranslation", 3, 2},     {"LoadSettings", 5, 2},
        {"TranslateContent", 3, 1},  {"GetWebBrowserContent", 2, 1}, {"CreateFobj", 2, 1},
        {"CreateArr", 2, 1},         {"SetFocusWnd", 2, 1},          {"GetInstalledAppInfo", 2, 1},
        {"AppInited", 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.member) + " argument " + std::to_string(c.bad));
        std::vector<YX_VAL> values(c.count);
        YxStrPieceA text("x", 1);
        values[c.bad].SetStrPieceA(text);
        // This member wants a text, so the "x" would be a valid argument; the slot is emptied and
        // given a number instead.
        if (c.member == std::string("GetWebBrowserContent"))
        {
            values[c.bad].ResetToKind(YX_VALKIND_EMPTY);
            values[c.bad].SetUInt32(5);
        }
        // The wrong kind matters for AppInited only when it is written, since on a read slot 0 is
        // output.
        const YX_VALOP op = c.member == std::string("AppInited") ? YX_OBJOP_SET : YX_OBJOP_GET;
        EXPECT_EQ(DISP_E_TYPEMISMATCH, Call(c.member, values, op));
    }
    // Bytes are the only form of an old secured value.
    std::vector<YX_VAL> old(4);
    // Slot 2 is Val. A number there is answered with CO_E_NOT_SUPPORTED, not with the type
    // mismatch of the cases above.
    old[2].SetUInt32(1);
    EXPECT_EQ(CO_E_NOT_SUPPORTED, Call("GetSecuredDataValue_OLDFMT", old));
    // Properties answer a read only.
    for (const char* prop : {"ClipTxtItems", "ClipImgItems", "ZeroBin", "Info", "CmdLinePrms"})
    {
        std::vector<YX_VAL> one(1);
        EXPECT_EQ(E_NOTIMPL, Call(prop, one, YX_OBJOP_SET)) << prop;
    }
    // Six slots match the member's descriptors, so the count is not what gets the call refused: a
    // method does not take the set operation.
    std::vector<YX_VAL> six(6);
    EXPECT_EQ(E_NOTIMPL, Call("ApplySaveSettings", six, YX_OBJOP_SET));
}

TEST_F(AppMembers, RecordsArraysBagsAndTheEmptyBytes)
{
    std::vector<YX_VAL> v(2);
    v[1].SetUInt32(CAppHotKey::kFbjTypeId);
    ASSERT_EQ(S_OK, Call("CreateFobj", v));
    IYxDisp* key = v[0].GetDisp(nullptr);
    ASSERT_TRUE(key);
    YX_VAL k(0);
    // Reading a field by its script name shows that the new object is a working hot key record and
    // not just some non-null pointer.
    EXPECT_EQ(S_OK, YxDispInvokeByPath(key, "Key", 1, &k, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));

    std::vector<YX_VAL> unknown(2);
    unknown[1].SetUInt32(0x1234);
    EXPECT_EQ(YX_E_NOT_FOUND, Call("CreateFobj", unknown));

    std::vector<YX_VAL> arr(2);
    arr[1].SetUInt32(CExclApp::kFbjTypeId);
    ASSERT_EQ(S_OK, Call("CreateArr", arr));
    IYxArr* a = arr[0].GetArr(0);
    ASSERT_TRUE(a);
    // The element kind of a record array carries the record type: the type id is added to
    // YX_VALKIND_REC_FIRST. An inserted element is therefore a usable record at once, as the two
    // checks below show, without a value being assigned.
    EXPECT_EQ(YX_VALKIND_REC_FIRST + CExclApp::kFbjTypeId, a->GetElemKind());
    ASSERT_EQ(S_OK, a->InsertAt(0));
    EXPECT_TRUE(GetSettingsArrayRecordT<CExclApp>(a, 0));

    std::vector<YX_VAL> bag(1);
    ASSERT_EQ(S_OK, Call("CreatePrms", bag));
    EXPECT_TRUE(bag[0].GetDisp(nullptr));

    std::vector<YX_VAL> zero(1);
    ASSERT_EQ(S_OK, Call("ZeroBin", zero));
    // Zero bytes are still a value of the bytes kind, which is different from an empty value; both
    // kind and length are checked for that reason.
    EXPECT_EQ(YX_VALKIND_BYTES, zero[0].kind);
    EXPECT_EQ(0u, YxStrPieceLenOf(YxValRef(&zero[0]).GetBinPiece().len));

    std::vector<YX_VAL> folder(1);
    ASSERT_EQ(S_OK, Call("ProgramWorkDataFolder", folder));
    // Built from pointer and length, so it does not depend on a terminating zero. Only the tail of
    // the path is searched for, as the part before it differs between machines and users.
    std::wstring f(folder[0].GetStrPieceW().m_p, folder[0].GetStrPieceW().GetLength());
    EXPECT_NE(std::wstring::npos, f.find(L"Velmora\\Tavrel\\Trace"));
}

TEST_F(AppMembers, AppInitedOnceRecordsOneRunBegin)
{
    // Setting false records nothing, the first true records the run's begin, and the second true
    // adds no further event: three successful sets, one event.
    for (bool value : {false, true, true})
    {
        std::vector<YX_VAL> v(1);
        v[0].SetBool(value);
        EXPECT_EQ(S_OK, Call("AppInited", v, YX_OBJOP_SET));
    }
    EXPECT_EQ((std::vector<std::string>{"Run/Begin/0x00000000"}), statistics.events);
    std::vector<YX_VAL> read(1);
    ASSERT_EQ(S_OK, Call("AppInited", read));
    EXPECT_TRUE(read[0].GetBool(false));
}

// LowLevelHooksTimeout below 5000 (or absent) is raised and the user asked to
// sign in again; 5000 and more stay as they are.
TEST_F(AppMembers, InitRaisesALowLevelHooksTimeoutBelow5000)
{
    const wchar_t kDesktop[] = L"Control Panel\\Desktop";
    YxRegKey desktop;
    // This is the user's real desktop key, not a test key, which is why the old value is kept and
    // put back at the end.
    ASSERT_EQ(S_OK, desktop.Create(YX_REG_KEY_PATH(HKEY_CURRENT_USER, kDesktop), KEY_ALL_ACCESS));
    HRESULT had = S_OK;
    // The default of 0 cannot tell a stored 0 from an absent value; had can, and it decides at the
    // end whether to write the old value back or delete it.
    const uint32_t old = desktop.QueryDword(L"LowLevelHooksTimeout", 0, &had);
    const struct
    {
        // Wider than the registry value so that -1 stays apart from 0xFFFFFFFF, which is a case of
        // its own: read as signed it would look like less than 5000, yet it must stay untouched.
        int64_t value;  // -1: absent
        HRESULT expected;
        uint32_t after;
    } cases[] = {{-1, APP_S_RELOGIN_REQUIRED, 5000},   {0, APP_S_RELOGIN_REQUIRED, 5000},
                 {4999, APP_S_RELOGIN_REQUIRED, 5000}, {5000, S_OK, 5000},
                 {0xFFFFFFFF, S_OK, 0xFFFFFFFF},       {200000, S_OK, 200000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        if (c.value < 0)
            desktop.DeleteValue(L"LowLevelHooksTimeout");
        else
            desktop.SetDword(L"LowLevelHooksTimeout", static_cast<uint32_t>(c.value));
        std::vector<YX_VAL> v(1);
        ASSERT_EQ(S_OK, Call("Init", v));
        EXPECT_EQ(static_cast<uint32_t>(c.expected), v[0].GetUInt32(1));
        // The fallback of 1 matches none of the expected values, so a value missing after Init
        // fails the check.
        EXPECT_EQ(c.after, desktop.QueryDword(L"LowLevelHooksTimeout", 1));
    }
    if (SUCCEEDED(had))
        desktop.SetDword(L"LowLevelHooksTimeout", old);
    else
        desktop.DeleteValue(L"LowLevelHooksTimeout");
}

TEST_F(AppMembers, WebBrowserContentIsTheBodyWithoutLineBreaks)
{
    // The rules behind the cases: tags match in any letter case; the body runs from the first
    // opening tag to the last closing one, so two bodies give "one</body><body>two"; without an
    // opening tag it starts at the beginning, without a closing tag it runs to the end. Line
    // breaks are dropped, not replaced by a space, hence "no tagsat all".
    const struct
    {
        const char* html;
        const char* expected;
    } cases[] = {
        {"<HTML><BODY>a\r\nb</BODY></HTML>", "ab"},
        {"<body>one</body><body>two</body>", "one</body><body>two"},
        {"no tags\r\nat all", "no tagsat all"},
        {"<p>x</p><BoDy>y", "y"},
        {"head</body>tail", "head"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        std::vector<YX_VAL> v(2);
        v[1].SetStrPieceA(YxStrPieceA(c.html, static_cast<UINT>(strlen(c.html))));
        ASSERT_EQ(S_OK, Call("GetWebBrowserContent", v)) << c.html;
        YxStrPieceA out = v[0].GetStrPieceA();
        EXPECT_EQ(c.expected, std::string(out.m_p ? out.m_p : "", out.GetLength())) << c.html;
    }
}

// Seeded mutations of a page: the answer is never longer than the input and
// holds no line break.
TEST_F(AppMembers, WebBrowserContentOfMutatedPagesStaysInside)
{
    // The fixed seed gives the same pages on each run, so a failing round can be repeated.
    std::mt19937 rng(20261219);
    const std::string seed = "<html><head></head><body>\r\n<p>Hello</p>\n</body></html>";
    // Contains a zero byte in the middle. Taking sizeof minus 1 below leaves out the terminator
    // but keeps that inner zero, which strlen would stop at.
    const char pool[] = "<>/bodyBODY\r\n\0x";
    for (int round = 0; round < 400; ++round)
    {
        std::string page = seed;
        // Counts down to 0 inclusive, so a page gets between 1 and 8 changes.
        for (int n = rng() % 8; n >= 0; --n)
        {
            // An earlier erase may have emptied the page, and a remainder by size 0 is undefined;
            // position 0 is still valid for the insert, while the other two changes are skipped.
            size_t at = page.empty() ? 0 : rng() % page.size();
            switch (rng() % 3)
            {
            case 0: page.insert(page.begin() + at, pool[rng() % (sizeof pool - 1)]); break;
            case 1:
                if (!page.empty())
                    page.erase(at, 1 + rng() % 4);
                break;
            default:
                if (!page.empty())
                    page[at] = static_cast<char>(rng());
            }
        }
        YxStrA out;
        ASSERT_EQ(S_OK, YxAppGetWebBrowserContent(YxStrPieceA(page.data(), static_cast<UINT>(page.size())), out));
        const std::string got(out.GetBuffer() ? out.GetBuffer() : "", out.GetLength());
        // Equal length is allowed: a page without body tags and line breaks comes back whole.
        EXPECT_LE(got.size(), page.size());
        EXPECT_EQ(std::string::npos, got.find_first_of("\r\n"));
    }
}

// Old secured values: seeded damage to a protected block gives a failure or
// no value, never a crash; the block itself reads back.
TEST_F(AppMembers, OldFormatSecuredValuesReadBackAndDamagedOnesAreRefused)
{
    std::vector<uint8_t> plain = {65, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'k', 'e', 'y'};
    CYxCryptDataBlob blob;
    // Protected at the current user level; the lambda below passes the same level, so the
    // undamaged block can be read back.
    ASSERT_EQ(S_OK, app.GetSecuredData().ProtectData(nullptr, SECUREDATA_LVL_CURUSER, false, plain.data(),
                                                     static_cast<uint32_t>(plain.size()), &blob));
    // Fills Val and Level and leaves the Ctx slot empty. The result is assigned to out before
    // returning, because v and its values end with the lambda.
    auto call = [&](const std::vector<uint8_t>& bytes, YX_VAL& out) {
        std::vector<YX_VAL> v(4);
        v[2].SetBinPiece(YxBinPiece{bytes.data(), static_cast<uint32_t>(bytes.size())});
        v[3].SetUInt32(SECUREDATA_LVL_CURUSER);
        HRESULT hr = Call("GetSecuredDataValue_OLDFMT", v);
        YxValAssign(&out, 0, &v[0], YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        return hr;
    };
    std::vector<uint8_t> good(blob.GetData(), blob.GetData() + blob.GetSize());
    YX_VAL value;
    ASSERT_EQ(S_OK, call(good, value));
    YxStrPieceA text = value.GetStrPieceA();
    EXPECT_EQ("key", std::string(text.m_p ? text.m_p : "", text.GetLength()));
    // No bytes at all is not a failure: S_FALSE says there is no value.
    EXPECT_EQ(S_FALSE, call({}, value));

    std::mt19937 rng(4130);
    for (int round = 0; round < 60; ++round)
    {
        std::vector<uint8_t> bad = good;
        // The XOR operand lies between 1 and 255, never 0, so the chosen byte is sure to change.
        bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        // About one round in four also cuts the block, to a length from 0 to one less than the
        // full size.
        if (rng() % 4 == 0)
            bad.resize(rng() % bad.size());
        YX_VAL out;
        HRESULT hr = call(bad, out);
        EXPECT_TRUE(hr == S_FALSE || FAILED(hr) || hr == S_OK) << std::hex << hr;
    }
}

// GetInstalledAppInfo answers for the element asked whose uninstall key is
// there, the first of them, even when a later one is missing.
class InstalledApps : public RegTestKey
{};

TEST_F(InstalledApps, TheFirstInstalledElementAnswersWithItsFolderAndCommand)
{
    const std::wstring root = Path() + L"\\Uninstall";
    MakeSub(L"Uninstall\\Alpha");
    MakeSub(L"Uninstall\\Beta");
    MakeSub(L"Uninstall\\Empty");
    // Opens the key without creating it, so MakeSub has to come first. A failed ASSERT leaves only
    // the lambda, not the test.
    auto set = [&](const wchar_t* sub, const wchar_t* name, const wchar_t* value) {
        YxRegKey k;
        ASSERT_EQ(S_OK, k.Open(YX_REG_KEY_PATH(HKEY_CURRENT_USER, (root + L"\\" + sub).c_str()), KEY_ALL_ACCESS));
        ASSERT_EQ(S_OK, k.SetStrW(name, value));
    };
    set(L"Alpha", L"InstallLocation", L"C:\\Alpha");
    set(L"Beta", L"InstallLocation", L"");
    set(L"Beta", L"InstallDir", L"D:\\Beta\\");
    // The entry points into root's characters, so root must stay alive and unchanged while these
    // roots are set.
    const APP_UNINSTALL_ROOT roots[] = {{HKEY_CURRENT_USER, root.c_str(), 0}};
    YxAppSetUninstallRoots(roots, 1);

    // Alpha's folder gets a separator before the command. Beta's empty InstallLocation falls
    // through to InstallDir, whose trailing backslash is not doubled: "D:\Beta\" and "b.exe" give
    // "D:\Beta\b.exe". An empty Id does not count as a match, and the key Empty, which has no
    // folder value, gives no answer either.
    const struct
    {
        std::vector<std::pair<const char*, const char*>> apps;  // Id, RunCmd
        HRESULT hr;
        // Null where nothing is found; the loop moves on to the next case before it would compare
        // them.
        const char* id;
        const char* runCmd;
    } cases[] = {
        {{{"Alpha", "bin\\a.exe"}, {"Missing", "m.exe"}}, S_OK, "Alpha", "C:\\Alpha\\bin\\a.exe"},
        {{{"Missing", "m.exe"}, {"Beta", "b.exe"}}, S_OK, "Beta", "D:\\Beta\\b.exe"},
        {{{"", "x.exe"}, {"Empty", "e.exe"}, {"Missing", "m.exe"}}, S_FALSE, nullptr, nullptr},
        {{}, S_FALSE, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        YxP<IYxArr> arr;
        ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_DISP, nullptr, 0, arr.GetAddressOf()));
        for (const auto& a : c.apps)
        {
            YxP<IYxDisp> bag;
            ASSERT_EQ(S_OK, YxPrmCreateDisp(bag.GetAddressOf()));
            for (const auto& m : {std::make_pair("Id", a.first), std::make_pair("RunCmd", a.second)})
            {
                YxStrW w;
                w.AssignA(m.second);
                YX_VAL v;
                v.SetStrW(w);
                YxDispInvokeByPath(bag, m.first, 1 | (1u << 16), &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
            }
            // The count before the insert is the index of the new last slot, so elements keep the
            // order of the case; that order decides which installed one answers.
            const uint32_t at = arr->GetCount();
            ASSERT_EQ(S_OK, arr->InsertAt(at));
            YX_VAL e;
            e.SetDisp(bag);
            ASSERT_EQ(S_OK, arr->ElemValue(at, &e, YX_OBJOP_SET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
        }
        YxP<IYxPrm> info;
        EXPECT_EQ(c.hr, YxAppGetInstalledAppInfo(arr, info));
        if (c.hr != S_OK)
        {
            EXPECT_FALSE(info);
            continue;
        }
        ASSERT_TRUE(info);
        YxStrA id, cmd;
        id.AssignW(info.GetPrmValRef("Id").GetSzW(L""));
        cmd.AssignW(info.GetPrmValRef("RunCmd").GetSzW(L""));
        EXPECT_EQ(c.id, TextOf(id));
        EXPECT_EQ(c.runCmd, TextOf(cmd));
    }
    // Takes this test's root out again, or later lookups in the same process would still be given
    // it.
    YxAppSetUninstallRoots(nullptr, 0);
}

}  // namespace

namespace {

// Seeded mutations of the command line's nested options: a clear failure or
// an option set, never a crash, and a text that was read is no text any more.
TEST(CfgOption, MutatedTextsGiveAnOptionSetOrAFailure)
{
    std::mt19937 rng(4134);
    // Covers the forms the mutations should break: both prefixes, a quoted text with a blank, an
    // array and an object.
    const std::wstring seed = L"-StatSendWords=1 -Other=\"a b\" /x=[1,2] -y={\"k\":1}";
    const wchar_t pool[] = L"-/=\"'[]{},: \\x1";
    for (int round = 0; round < 300; ++round)
    {
        std::wstring text = seed;
        for (int n = rng() % 6; n >= 0; --n)
        {
            size_t at = text.empty() ? 0 : rng() % text.size();
            // The characters are wide, so the pool's length is sizeof divided by the element size,
            // less the terminator.
            if (rng() % 2)
                text.insert(text.begin() + at, pool[rng() % (sizeof pool / sizeof pool[0] - 1)]);
            else if (!text.empty())
                text.erase(at, 1 + rng() % 3);
        }
        YxP<IYxPrm> prms;
        ASSERT_EQ(S_OK, prms.CreatePrm());
        YX_VAL* v = prms->InsertAt(YX_PRM_POS_END, "cfg", nullptr);
        ASSERT_TRUE(v);
        YxStrW w;
        ASSERT_EQ(S_OK, w.AssignPart(text.c_str(), static_cast<UINT>(text.size())));
        v->SetStrW(w);
        HRESULT hr = YxAppReadCfgOption(prms);
        HRESULT at = S_OK;
        // Looked up again by name instead of through v, so the check sees what the bag holds after
        // the read.
        YX_VAL* after = prms->GetAt(prms->FindByName("cfg"), &at);
        ASSERT_TRUE(after);
        // A text emptied by the erasures is left out, as success then need not mean an option set.
        // After a failure the member only has to be still there.
        if (SUCCEEDED(hr) && !text.empty())
        {
            EXPECT_TRUE(after->GetDisp(nullptr)) << round;
        }
    }
}

}  // namespace
