// The application object's settings: applied to the running typing engine
// and copied stage by stage, saved through the filter below a test key, and
// what a failing stage leaves behind. The object is constructed without its
// run: the engine's settings block and lists exist from construction on.
#include "AppFixture.h"
#include "MainApp.h"
#include "SettingsRegFixture.h"
#include "SettingsUpgrade.h"

#include "YxGenI/DispPath.h"
#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

namespace {

YxP<IYxDisp> Filter(std::initializer_list<const char*> paths)
{
    YxP<IYxDisp> f;
    YxPrmCreateDisp(f.GetAddressOf());
    for (const char* p : paths)
    {
        YX_VAL v;
        v.SetBool(true);
        YxDispInvokeByPath(f, p, 1 | (1u << 16), &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    }
    return f;
}

class ApplySettings : public SettingsRegFixture
{
protected:
    void SetUp() override
    {
        SettingsRegFixture::SetUp();
        AppServices services = {&statistics, nullptr, nullptr, nullptr};
        app.SetServices(services);
        cur = NewDefaultSettings(curHolder);
        next = NewDefaultSettings(nextHolder);
        ASSERT_TRUE(cur && next);
        // The engine's lists live on its hook thread.
        ASSERT_EQ(S_OK, app.StartTypingEngine());
    }
    void TearDown() override
    {
        app.Uninit();
        SettingsRegFixture::TearDown();
    }
    HRESULT Apply(IYxDisp* filter, bool save) { return app.ApplySaveSettings(nullptr, cur, next, filter, save, info); }
    // The user section as the program saves it (the machine's needs the helper).
    static HRESULT SaveUser(CAppSettings* s)
    {
        SETTINGS_SECTION_FILTER noSys;
        noSys.test = false;
        return SaveSysUserSettings(nullptr, nullptr, noSys, s->GetUser(), SETTINGS_SECTION_FILTER());
    }
    CSwitcher::SettingsBlock Block()
    {
        CSwitcher::SettingsBlock b;
        CSwitcher::InitSettingsBlock(b);
        app.GetSwitcher().GetSettingsBlock(b);
        return b;
    }
    // A raw value below the test key, or none (rc).
    LONG Raw(const wchar_t* sub, const wchar_t* name, DWORD* value)
    {
        const std::wstring key = Path() + L"\\" + sub;
        DWORD size = sizeof *value;
        *value = 0;
        return RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, nullptr, value, &size);
    }
    DWORD ValueCount(const wchar_t* sub)
    {
        HKEY key = nullptr;
        DWORD values = 0;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, (Path() + L"\\" + sub).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        {
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr);
            RegCloseKey(key);
        }
        return values;
    }

    yxst::TestStatistics statistics;
    CMainAppObjT<CMainAppImpl> app;
    YxP<IYxFbj> curHolder, nextHolder;
    CAppSettings* cur = nullptr;
    CAppSettings* next = nullptr;
    YxHresInfo info;
};

TEST_F(ApplySettings, AFilterOfAutoConvertWritesOnlyThatValueAndTheEngineFollows)
{
    // The stored section of the current version: a save writes only the filter's members.
    ASSERT_EQ(S_OK, SaveUser(cur));
    ASSERT_EQ(S_OK, Apply(nullptr, false));
    const DWORD storedValues = ValueCount(L"HKCU\\Settings");
    ASSERT_GT(storedValues, 3u);
    // Changed beside AutoConvert, but not named by the filter.
    next->GetUser()->AutoConvert = false;
    next->GetUser()->CheckUpdates = false;
    next->GetUser()->GetHotKey(1)->Key = VK_F7;
    EXPECT_EQ(1, Block().autoConvert);

    ASSERT_EQ(S_OK, Apply(Filter({"User.AutoConvert"}), true));
    EXPECT_EQ(0, Block().autoConvert);
    EXPECT_FALSE(cur->GetUser()->AutoConvert);
    EXPECT_TRUE(cur->GetUser()->CheckUpdates);
    EXPECT_EQ(VK_PAUSE, Block().keys[1].vk);
    DWORD v = 1;
    EXPECT_EQ(ERROR_SUCCESS, Raw(L"HKCU\\Settings", L"AutoConvert", &v));
    EXPECT_EQ(0u, v & 0xFF);
    EXPECT_EQ(ERROR_SUCCESS, Raw(L"HKCU\\Settings", L"CheckUpdates", &v));
    EXPECT_EQ(1u, v & 0xFF);
    EXPECT_EQ(ERROR_SUCCESS, Raw(L"HKCU\\Settings\\HotKeySwitchLast", L"Key", &v));
    EXPECT_EQ(static_cast<DWORD>(VK_PAUSE), v & 0xFF);
    EXPECT_EQ(storedValues, ValueCount(L"HKCU\\Settings"));
    // The event is the member's: this call is the object's own.
    EXPECT_TRUE(statistics.events.empty());
}

TEST_F(ApplySettings, WithoutSaveTheProgramAndDataChangeButNothingIsWritten)
{
    next->GetUser()->AutoConvert = false;
    next->GetUser()->AutoConvertNotify = false;
    ASSERT_EQ(S_OK, Apply(nullptr, false));
    EXPECT_EQ(0, Block().autoConvert);
    EXPECT_FALSE(cur->GetUser()->AutoConvertNotify);
    EXPECT_FALSE(SubExists(L"HKCU"));
    EXPECT_TRUE(statistics.events.empty());
}

TEST_F(ApplySettings, AutoConvertNotifyAloneLeavesTheEngineAlone)
{
    const CSwitcher::SettingsBlock before = Block();
    next->GetUser()->AutoConvertNotify = false;
    next->GetUser()->AutoConvert = false;
    ASSERT_EQ(S_OK, Apply(Filter({"User.AutoConvertNotify"}), false));
    const CSwitcher::SettingsBlock after = Block();
    EXPECT_EQ(0, memcmp(&before, &after, sizeof before));
    EXPECT_FALSE(cur->GetUser()->AutoConvertNotify);
    EXPECT_TRUE(cur->GetUser()->AutoConvert);
}

TEST_F(ApplySettings, HotKeysReachTheBlockWhateverTheirEnableAndOutOfRangeValuesAreClamped)
{
    CAppUserSettings* u = next->GetUser();
    u->GetHotKey(2)->Enable = false;
    u->GetHotKey(2)->Modifiers = APP_HOTKEY_MOD_ALT;
    u->GetHotKey(2)->Key = VK_F8;
    u->GetHotKey(3)->Key = 0;  // no key: no hot key
    u->GetHotKey(3)->Modifiers = APP_HOTKEY_MOD_CONTROL;
    u->GetExcl()->AutoAddThreshold = 0xFFFFFFFFu;  // a script's -1
    u->GetClipboard()->MaxTextItems = 100000;
    u->GetClipboard()->MaxImageItems = 0;
    ASSERT_EQ(S_OK, Apply(nullptr, false));
    const CSwitcher::SettingsBlock b = Block();
    EXPECT_EQ(APP_HOTKEY_MOD_ALT, b.keys[2].mod);
    EXPECT_EQ(VK_F8, b.keys[2].vk);
    EXPECT_EQ(0, b.keys[3].mod);
    EXPECT_EQ(0, b.keys[3].vk);
    EXPECT_EQ(100u, b.autoAddThreshold);
    EXPECT_EQ(1000u, app.GetSwitcher().MaxTextItems);
    EXPECT_EQ(0u, app.GetSwitcher().MaxImageItems);
    // The settings keep what the user gave.
    EXPECT_EQ(0xFFFFFFFFu, cur->GetUser()->GetExcl()->AutoAddThreshold);
}

// Each stage that fails names itself, leaves the settings as applied so far
// and saves nothing; the stages before it stay applied.
TEST_F(ApplySettings, AFailingStageIsNamedAndLeavesWhatWasApplied)
{
    // Excluded words that are not a list of texts.
    YxBsob notAList;
    {
        YX_VAL number;
        number.SetUInt32(7);
        ASSERT_EQ(S_OK, SetSecuredValue(app.GetSecuredData(), nullptr, SECUREDATA_LVL_CURUSER, &number, &notAList));
    }
    struct Case
    {
        const char* stage;
        std::function<void(CAppSettings*)> change;
        std::function<bool(CAppSettings*)> unchanged;  // the failed stage's value still the old one
        std::initializer_list<const char*> filter;
    } cases[] = {
        {"Log",
         [](CAppSettings* s) { s->GetSys()->LogEnable = true; },
         [](CAppSettings* s) { return !s->GetSys()->LogEnable; },
         {"User.CheckUpdates", "Sys.LogEnable"}},
        {"Autostart",
         [](CAppSettings* s) { s->GetExt()->Autostart = false; },
         [](CAppSettings* s) { return s->GetExt()->Autostart; },
         {"User.CheckUpdates", "Ext.Autostart"}},
        {"Switcher",
         [&](CAppSettings* s) {
             s->GetUser()->AutoConvert = false;
             s->GetUser()->GetExcl()->Words.SetData(notAList.GetData(), notAList.GetSize());
         },
         [](CAppSettings* s) { return s->GetUser()->AutoConvert; },
         {"User"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stage);
        cur = NewDefaultSettings(curHolder);
        next = NewDefaultSettings(nextHolder);
        app.GetSwitcher().SetSettingsBlock(Block());
        // CheckUpdates comes first and cannot fail: it stays applied.
        next->GetUser()->CheckUpdates = false;
        c.change(next);
        statistics.events.clear();
        // No elevation context: a machine installation's helper cannot start.
        HRESULT hr = Apply(Filter(c.filter), true);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(c.stage, TextOf(info.category));
        EXPECT_TRUE(c.unchanged(cur));
        EXPECT_FALSE(cur->GetUser()->CheckUpdates);
        EXPECT_FALSE(app.GetCheckUpdates());
        EXPECT_EQ(1, Block().autoConvert);
        EXPECT_FALSE(SubExists(L"HKCU"));
        app.SetCheckUpdates(true);
    }

    // Through the member: the error bag and the statistics name the stage.
    cur = NewDefaultSettings(curHolder);
    next = NewDefaultSettings(nextHolder);
    next->GetSys()->LogEnable = true;
    statistics.events.clear();
    YX_VAL v[6];
    YxP<IYxDisp> curDisp, nextDisp;
    ASSERT_EQ(S_OK, curDisp.Query(curHolder));
    ASSERT_EQ(S_OK, nextDisp.Query(nextHolder));
    v[2].SetDisp(curDisp);
    v[3].SetDisp(nextDisp);
    v[5].SetBool(true);
    ASSERT_EQ(S_OK, app.Invoke(YxDispName("ApplySaveSettings"), 6, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    IYxDisp* bag = v[0].GetDisp(nullptr);
    ASSERT_TRUE(bag);
    YX_VAL category(0), code(0);
    EXPECT_EQ(S_OK, YxDispInvokeByPath(bag, "Category", 1, &category, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(S_OK, YxDispInvokeByPath(bag, "hr", 1, &code, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    YxStrPieceA text = category.GetStrPieceA();
    EXPECT_EQ("Log", std::string(text.m_p ? text.m_p : "", text.GetLength()));
    EXPECT_EQ(static_cast<uint32_t>(E_INVALIDARG), code.GetUInt32(0));
    EXPECT_EQ((std::vector<std::string>{"SaveSettings/Log:0x80070057/"}), statistics.events);
}

// The words travel in statistics only by the user's own choice: the
// machine's default presets a first start and never turns on a stored "off".
TEST_F(ApplySettings, SendWordsFollowsTheUsersOwnSettingOnly)
{
    ASSERT_FALSE(app.GetSendWords());
    next->GetSys()->StatSendWordsDef = true;
    next->GetUser()->StatSendWords = false;
    ASSERT_EQ(S_OK, Apply(nullptr, false));
    EXPECT_FALSE(app.GetSendWords());
    EXPECT_TRUE(cur->GetSys()->StatSendWordsDef);
    next->GetUser()->StatSendWords = true;
    ASSERT_EQ(S_OK, Apply(Filter({"User.StatSendWords"}), false));
    EXPECT_TRUE(app.GetSendWords());

    // Stored off by the user, on by the machine: loaded, it stays off.
    YxP<IYxFbj> storedHolder;
    CAppSettings* stored = NewDefaultSettings(storedHolder);
    ASSERT_TRUE(stored);
    stored->GetUser()->StatSendWords = false;
    ASSERT_EQ(S_OK, SaveUser(stored));
    YxP<IYxPrm> cfg;
    ASSERT_EQ(S_OK, cfg.CreatePrm());
    cfg->InsertAt(YX_PRM_POS_END, "StatSendWords", nullptr)->SetBool(true);
    YxP<IYxDisp> cfgDisp;
    ASSERT_EQ(S_OK, cfgDisp.Query(cfg));
    YxP<IYxFbj> loadedHolder;
    HRESULT hr = S_OK;
    CAppSettings* loaded = CreateSettingsRecordT<CAppSettings>(SettingsTypes(), loadedHolder, &hr);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(S_OK, LoadSettingsWithUpgrade(loaded, nullptr, cfgDisp, app.GetSecuredData()));
    EXPECT_TRUE(loaded->GetSys()->StatSendWordsDef);
    EXPECT_FALSE(loaded->GetUser()->StatSendWords);
    ASSERT_EQ(S_OK, app.ApplySaveSettings(nullptr, loaded, loaded, nullptr, false, info));
    EXPECT_FALSE(app.GetSendWords());
}

TEST_F(ApplySettings, LoadSettingsNeedsBothRecordsAndReadsTheStoredSections)
{
    YxP<IYxPrm> prev;
    ASSERT_EQ(S_OK, prev.CreatePrm());
    YxP<IYxDisp> prevDisp;
    ASSERT_EQ(S_OK, prevDisp.Query(prev));
    EXPECT_EQ(E_INVALIDARG, app.LoadSettings(nullptr, nullptr, prevDisp, nullptr));
    EXPECT_EQ(E_INVALIDARG, app.LoadSettings(nullptr, cur, nullptr, nullptr));
    // Nothing stored: the defaults filled in before stay.
    EXPECT_EQ(S_OK, app.LoadSettings(nullptr, cur, prevDisp, nullptr));
    EXPECT_TRUE(cur->GetUser()->AutoConvert);

    next->GetUser()->AutoConvert = false;
    ASSERT_EQ(S_OK, SaveUser(next));
    YxP<IYxFbj> againHolder;
    CAppSettings* again = NewDefaultSettings(againHolder);
    ASSERT_TRUE(again);
    EXPECT_EQ(S_OK, app.LoadSettings(nullptr, again, prevDisp, Filter({"User.AutoConvert"})));
    EXPECT_FALSE(again->GetUser()->AutoConvert);
}

}  // namespace
