// The end-to-end tests' harness: Tavrel.exe started as a user starts it in a
// profile of the tests' own (the program's settings key emptied, the language
// hot key set, no sign-in question), the foreground taken in turn with the
// other desktop tests, and the settings written beforehand by the settings'
// own code.
#pragma once

#include "CommonApp/App.h"
#include "SettingsRecords.h"
#include "SettingsStorage.h"
#include "ShellTestUtil.h"
#include "YxGenI/RegKey.h"

#include <functional>
#include <string>

namespace yxe2e {

using namespace yxst;

const wchar_t kProgramKey[] = L"Software\\Velmora\\Tavrel";
const wchar_t kToggleKey[] = L"Keyboard Layout\\Toggle";

inline bool PumpUntil(const std::function<bool()>& cond, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!cond())
    {
        if (GetTickCount() - start >= ms)
            return cond();
        Pump(20);
    }
    return true;
}

// The foreground mutex the other desktop tests take.
class ForegroundTurn
{
public:
    ForegroundTurn() : m_mutex(CreateMutexW(nullptr, FALSE, L"TavrelTests.Foreground"))
    {
        DWORD wait = m_mutex ? WaitForSingleObject(m_mutex, 60000) : WAIT_FAILED;
        ok = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    ~ForegroundTurn()
    {
        if (ok)
            ReleaseMutex(m_mutex);
        if (m_mutex)
            CloseHandle(m_mutex);
    }
    bool ok = false;

private:
    HANDLE m_mutex;
};

// The program's settings key emptied and the language hot key set to
// Alt+Shift for the test (the layout switch presses it), both put back.
class RegistryScope
{
public:
    RegistryScope()
    {
        YxRegKey toggle;
        if (SUCCEEDED(toggle.Open(YX_REG_KEY_PATH(HKEY_CURRENT_USER, kToggleKey), KEY_READ)))
        {
            HRESULT hr = S_OK;
            YxStrW old = toggle.QueryStrW(L"Language Hotkey", L"", &hr);
            m_hadToggle = SUCCEEDED(hr);
            m_toggle = old.GetBuffer() ? old.GetBuffer() : L"";
        }
        SetToggle(L"1");
        DeleteProgramKey();
        SetHooksTimeoutForStart();
    }
    ~RegistryScope()
    {
        DeleteProgramKey();
        if (m_hadToggle)
            SetToggle(m_toggle.c_str());
        else
        {
            YxRegKey toggle;
            if (SUCCEEDED(toggle.Open(YX_REG_KEY_PATH(HKEY_CURRENT_USER, kToggleKey), KEY_ALL_ACCESS)))
                toggle.DeleteValue(L"Language Hotkey");
        }
    }
    static void DeleteProgramKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey); }

private:
    static void SetToggle(const wchar_t* value)
    {
        YxRegKey toggle;
        if (SUCCEEDED(toggle.Create(YX_REG_KEY_PATH(HKEY_CURRENT_USER, kToggleKey), KEY_ALL_ACCESS)))
            toggle.SetStrW(L"Language Hotkey", value);
    }
    bool m_hadToggle = false;
    std::wstring m_toggle;
};

// The user settings of a first start with a change, saved as the program
// saves them.
inline HRESULT SaveUserSettings(const std::function<HRESULT(CAppUserSettings*)>& change)
{
    YxP<IYxFbjs> types;
    HRESULT hr = CreateSettingsRecordTypes(types.GetAddressOf());
    YxP<IYxFbj> holder;
    CAppSettings* sett = SUCCEEDED(hr) ? CreateSettingsRecordT<CAppSettings>(types, holder, &hr) : nullptr;
    if (!sett)
        return hr;
    hr = FillDefaultSettings(sett);
    if (SUCCEEDED(hr))
        hr = change(sett->GetUser());
    SETTINGS_SECTION_FILTER noSys;
    noSys.test = false;
    if (SUCCEEDED(hr))
        hr = SaveSysUserSettings(nullptr, nullptr, noSys, sett->GetUser(), SETTINGS_SECTION_FILTER());
    return hr;
}

// Tavrel.exe with the fake keyboard (en-US current, ru-RU installed); it is
// asked to close at the end of the scope.
class TavrelRun
{
public:
    TavrelRun()
    {
        // The variable reaches the started program only.
        SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", L"04090409,04190419");
        started = Start(m_proc, TavrelExe(), L"");
        SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", nullptr);
        if (!started)
            return;
        hidden = WaitForWindow(YX_APP_SYSWND_CLASS, m_proc.id, 20000);
        // The start is done once its hot keys are registered: Pause is taken.
        ready = hidden && PumpUntil(
                              [] {
                                  if (!RegisterHotKey(nullptr, 0xB0B0, 0, VK_PAUSE))
                                      return true;
                                  UnregisterHotKey(nullptr, 0xB0B0);
                                  return false;
                              },
                              20000);
        // The settings are applied right after the hot keys.
        Pump(500);
    }
    ~TavrelRun()
    {
        if (hidden)
            PostMessageW(hidden, WM_CLOSE, 0, 0);
        if (m_proc.process)
        {
            exitCode = m_proc.Wait(20000);
            if (exitCode == STILL_ACTIVE)
                m_proc.Kill();
        }
    }
    DWORD Pid() const { return m_proc.id; }
    // The exit code once the process ended within the time, else STILL_ACTIVE.
    DWORD WaitEnd(DWORD ms)
    {
        DWORD code = m_proc.Wait(ms);
        if (code != STILL_ACTIVE)
            hidden = nullptr;
        return code;
    }

    bool started = false;
    bool ready = false;
    HWND hidden = nullptr;
    DWORD exitCode = 0;

private:
    Proc m_proc;
};

}  // namespace yxe2e
