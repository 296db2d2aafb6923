// The "cfg" start as the root script makes it through the members: the
// program started with -cfg loads the settings twice (the second copy with
// the option), applies and saves the difference, and ends without a main
// loop; the typing engine was started by Init and is stopped at the end.
#include "AppFixture.h"
#include "MainApp.h"
#include "SettingsRegFixture.h"
#include "SettingsUpgrade.h"

#include "YxGenI/DispPath.h"
#include "YxGenI/Prm.h"

#include "Hooker.h"

#include <gtest/gtest.h>

namespace {

class CfgStart : public SettingsRegFixture
{
protected:
    // A per-user installation: the machine settings live below the user's key.
    void PerUserInstall()
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, (Path() + L"\\HKCU\\Settings.LM").c_str(), 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegCloseKey(key);
    }
    LONG Raw(const wchar_t* sub, const wchar_t* name, DWORD* value)
    {
        DWORD size = sizeof *value;
        *value = 0;
        return RegGetValueW(HKEY_CURRENT_USER, (Path() + L"\\HKCU\\" + sub).c_str(), name, RRF_RT_ANY, nullptr,
                            value, &size);
    }
    HRESULT Call(IYxDisp* app, const char* name, std::vector<YX_VAL>& v)
    {
        return app->Invoke(YxDispName(name), static_cast<uint32_t>(v.size()), v.data(), YX_OBJOP_GET, YX_DISP_LEVEL,
                           nullptr);
    }

    // What the root script's configureSettings does, through the members; the
    // failure's hr or S_OK.
    HRESULT ConfigureSettings(CMainAppBaseImpl& base, IYxDisp* cfg)
    {
        IYxDisp* app = &base;
        auto* main = static_cast<CMainAppImpl*>(&base);
        std::vector<YX_VAL> ctx(1);
        HRESULT hr = Call(app, "ElevCtxCreate", ctx);
        if (FAILED(hr))
            return hr;
        YxP<IYxFbj> curHolder, nextHolder;
        CAppSettings* cur = NewDefaultSettings(curHolder);
        CAppSettings* next = NewDefaultSettings(nextHolder);
        if (!cur || !next)
            return E_OUTOFMEMORY;
        hr = LoadSettingsWithUpgrade(cur, nullptr, nullptr, main->GetSecuredData());
        if (SUCCEEDED(hr))
            hr = LoadSettingsWithUpgrade(next, nullptr, cfg, main->GetSecuredData());
        if (FAILED(hr))
            return hr;
        YxP<IYxDisp> curDisp, nextDisp, filter;
        curDisp.Query(curHolder);
        nextDisp.Query(nextHolder);
        if (YxDispCompare(curDisp, nextDisp, &filter, 0, nullptr, &hr) == -2)
            return E_FAIL;
        std::vector<YX_VAL> v(6);
        v[1].SetDisp(ctx[0].GetDisp(nullptr));
        v[2].SetDisp(curDisp);
        v[3].SetDisp(nextDisp);
        v[4].ChangeKind(YX_VALKIND_DISP);
        if (filter)
            v[4].SetDisp(filter);
        v[5].SetBool(true);
        hr = Call(app, "ApplySaveSettings", v);
        if (FAILED(hr))
            return hr;
        if (IYxDisp* error = v[0].GetDisp(nullptr))
        {
            YX_VAL code;
            YxDispInvokeByPath(error, "hr", 1, &code, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
            return static_cast<HRESULT>(code.GetUInt32(static_cast<uint32_t>(E_FAIL)));
        }
        return S_OK;
    }
};

TEST_F(CfgStart, SavesTheOptionsDefaultAndEndsWithoutAMainLoop)
{
    PerUserInstall();
    yxst::AppRun run;
    HRESULT configured = E_FAIL;
    bool engineRunning = false;
    HRESULT result = run.RunMainApp(
        [&](CMainAppBaseImpl& app, yxst::FakeEngine& engine) {
            IYxPrm* prms = app.GetCmdLinePrms();
            ASSERT_TRUE(prms);
            const uint32_t at = prms->FindByName("cfg");
            IYxDisp* cfg = at == YX_PRM_NO_INDEX ? nullptr : YxValRef(prms->GetAt(at, nullptr)).GetDisp(nullptr);
            ASSERT_TRUE(cfg);
            engineRunning = static_cast<CMainAppImpl&>(app).GetSwitcher().GetHooker().IsRunning();
            configured = ConfigureSettings(app, cfg);
            // The root script returns: no tray, no main loop.
            engine.skipLoop = true;
        },
        L"-cfg=\"-StatSendWords=1\"");
    EXPECT_EQ(S_OK, result);
    EXPECT_EQ(S_OK, configured);
    EXPECT_TRUE(engineRunning);
    DWORD value = 0;
    EXPECT_EQ(ERROR_SUCCESS, Raw(L"Settings.LM", L"StatSendWordsDef", &value));
    EXPECT_EQ(1u, value);
    // A user without settings takes the machine's default.
    EXPECT_EQ(ERROR_SUCCESS, Raw(L"Settings", L"StatSendWords", &value));
    EXPECT_EQ(1u, value);
    // Ended by the root layout's end, and the engine stopped by the shutdown.
    EXPECT_TRUE(run.record.InOrder({"engine: Run returns", "App: Shutdown: uninit"}));
    EXPECT_EQ(nullptr, CMainAppImpl::GetApp());
    EXPECT_FALSE(run.record.Has("engine: Event"));

    // Configured again with the option off: the machine default follows.
    yxst::AppRun again;
    EXPECT_EQ(S_OK, again.RunMainApp(
                        [&](CMainAppBaseImpl& app, yxst::FakeEngine& engine) {
                            IYxPrm* prms = app.GetCmdLinePrms();
                            IYxDisp* cfg = YxValRef(prms->GetAt(prms->FindByName("cfg"), nullptr)).GetDisp(nullptr);
                            configured = ConfigureSettings(app, cfg);
                            engine.skipLoop = true;
                        },
                        L"-cfg=\"-StatSendWords=0\""));
    EXPECT_EQ(S_OK, configured);
    EXPECT_EQ(ERROR_SUCCESS, Raw(L"Settings.LM", L"StatSendWordsDef", &value));
    EXPECT_EQ(0u, value);
    // The user's own stored choice stays.
    EXPECT_EQ(ERROR_SUCCESS, Raw(L"Settings", L"StatSendWords", &value));
    EXPECT_EQ(1u, value);
}

}  // namespace
