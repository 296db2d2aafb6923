// The stand-ins of the parts that join the application base later.
#include "AppServices.h"

#include "StandInEngine.h"
#include "YxGenI/RegKey.h"

namespace {

const wchar_t kSettingsLmKey[] = L"Software\\Velmora\\Tavrel\\Settings.LM";
const wchar_t kSettingsKey[] = L"Software\\Velmora\\Tavrel\\Settings";
const wchar_t kRmtCfgKey[] = L"Software\\Velmora\\Tavrel\\RmtCfg";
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

// The machine settings of a per-user installation (HKCU Settings.LM) win
// over those of the machine (HKLM Settings).
class RegistrySettings : public IAppSettingsSource
{
public:
    HRESULT ReadLogEnable(bool* on) override
    {
        *on = false;
        static const struct
        {
            HKEY root;
            const wchar_t* path;
        } kSources[] = {{HKEY_CURRENT_USER, kSettingsLmKey}, {HKEY_LOCAL_MACHINE, kSettingsKey}};
        for (const auto& s : kSources)
        {
            YxRegKey key;
            if (FAILED(key.Open(YX_REG_KEY_PATH(s.root, s.path), KEY_READ)))
                continue;
            YX_VAL value(YX_VALKIND_BOOL);
            if (FAILED(key.QueryValue(L"LogEnable", &value)))
                continue;
            *on = value.GetBool(false);
            return S_OK;
        }
        return S_FALSE;
    }

    HRESULT ReadRemoteCfg(YxBsob* out) override
    {
        out->Free();
        YxRegKey key;
        if (FAILED(key.Open(YX_REG_KEY_PATH(HKEY_CURRENT_USER, kRmtCfgKey), KEY_READ)))
            return S_FALSE;
        YX_VAL value(YX_VALKIND_BYTES);
        HRESULT hr = key.QueryValue(L"Data", &value);
        if (FAILED(hr))
            return hr == YX_E_NOT_FOUND ? S_FALSE : hr;
        const YxBinPiece data = YxValRef(&value).GetBinPiece();
        const UINT size = YxStrPieceLenOf(data.len);
        if (size > kRmtCfgMaxBytes)
            return YX_E_SIZE_LIMIT;
        return size ? out->SetData(data.text, size) : S_FALSE;
    }
};

NoStatistics g_noStatistics;
NoUpdateCheck g_noUpdateCheck;
RegistrySettings g_registrySettings;

}  // namespace

AppServices YxAppDefaultServices()
{
    AppServices s = {&g_noStatistics, &g_noUpdateCheck, &g_registrySettings, &YxStandInEngineCreate};
    return s;
}
