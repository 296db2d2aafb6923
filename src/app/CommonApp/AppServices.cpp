// The parts the application base starts with: statistics and an update check
// that do nothing (the program gives the real ones), the settings storages and
// the GUI engine.
#include "AppServices.h"

#include "Quellix.h"
#include "SettingsStorage.h"

namespace {

// A stored configuration is a small JSON text; anything far larger is not one.
const UINT kRmtCfgMaxBytes = 1u << 20;

class NoStatistics : public IAppStatistics
{
public:
    HRESULT Init(const wchar_t*, const uint16_t*, LANGID) override { return S_OK; }
    void Event(const char*, const char*, const char*) override {}
    void ScreenView(const char*) override {}
    void StartSender() override {}
    void End() override {}
};

class NoUpdateCheck : public IAppUpdateCheck
{
public:
    HRESULT Start() override { return S_OK; }
    void Abort() override {}
    bool Wait(DWORD) override { return true; }
};

// The settings the base reads while starting, through the settings
// storages: the machine's (HKCU Settings.LM for a per-user installation) and
// the user's stored remote configuration.
class StorageSettings : public IAppSettingsSource
{
public:
    HRESULT ReadLogEnable(bool* on) override
    {
        *on = false;
        YxP<IYxPropStg> stg;
        if (FAILED(OpenSettingsStorage(stg.GetAddressOf(), false, "Settings", SETTINGS_OPEN_READ)))
            return S_FALSE;
        YX_VAL value(YX_VALKIND_BOOL);
        if (FAILED(ReadSettingsValue(stg, L"LogEnable", &value)))
            return S_FALSE;
        *on = value.GetBool(false);
        return S_OK;
    }

    HRESULT ReadRemoteCfg(YxBsob* out) override
    {
        out->Free();
        YxP<IYxPropStg> stg;
        if (FAILED(OpenSettingsStorage(stg.GetAddressOf(), true, "RmtCfg", SETTINGS_OPEN_READ)))
            return S_FALSE;
        YX_VAL value(YX_VALKIND_BYTES);
        HRESULT hr = ReadSettingsValue(stg, L"Data", &value);
        if (FAILED(hr))
            return S_FALSE;
        const YxBinPiece data = YxValRef(&value).GetBinPiece();
        const UINT size = YxStrPieceLenOf(data.len);
        if (size > kRmtCfgMaxBytes)
            return YX_E_SIZE_LIMIT;
        return size ? out->SetData(data.text, size) : S_FALSE;
    }
};

NoStatistics g_noStatistics;
NoUpdateCheck g_noUpdateCheck;
StorageSettings g_storageSettings;

}  // namespace

AppServices YxAppDefaultServices()
{
    AppServices s = {&g_noStatistics, &g_noUpdateCheck, &g_storageSettings, &YxQuellixEngineCreate};
    return s;
}
