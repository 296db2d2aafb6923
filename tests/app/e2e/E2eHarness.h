// The end-to-end tests' harness: Tavrel.exe started as a user starts it in a
// profile of the tests' own (the program's settings key emptied, the language
// hot key set, no sign-in question), the foreground taken in turn with the
// other desktop tests, and the settings written beforehand by the settings'
// own code.
#pragma once

#include "CommonApp/App.h"
#include "ExeModule.h"
#include "SettingsRecords.h"
#include "SettingsStorage.h"
#include "ShellTestUtil.h"
#include "YxGenI/RegKey.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// The folder of the test programs (the target program stands beside them).
inline std::wstring ExeDir()
{
    std::wstring self = SelfExe();
    return self.substr(0, self.find_last_of(L'\\'));
}

inline std::wstring ClassOf(HWND w)
{
    wchar_t name[128] = {};
    GetClassNameW(w, name, 128);
    return name;
}

// A window's text, asked with a time limit (the program may be busy).
inline std::wstring TextOf(HWND w)
{
    wchar_t text[512] = {};
    DWORD_PTR got = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &got);
    return text;
}

// A DWORD of the program's user settings, written before it starts.
inline void SetUserDword(const wchar_t* name, DWORD value)
{
    std::wstring key = std::wstring(kProgramKey) + L"\\Settings";
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) ==
        ERROR_SUCCESS)
    {
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }
}

// Whether a hot-key combination is held by some program now.
inline bool CombinationTaken(UINT modifiers, UINT vk)
{
    if (!RegisterHotKey(nullptr, 0xB0B1, modifiers, vk))
        return true;
    UnregisterHotKey(nullptr, 0xB0B1);
    return false;
}

// The tray icon's balloon: Wine's notification area shows it as a tooltip
// window of its own, whose text is the notice's.
inline std::wstring VisibleBalloonText()
{
    std::wstring found;
    EnumWindows(
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            if (!IsWindowVisible(w) || ClassOf(w) != L"tooltips_class32")
                return TRUE;
            std::wstring text = TextOf(w);
            if (text.empty())
                return TRUE;
            *reinterpret_cast<std::wstring*>(p) = text;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A modifier left down by an earlier test's keys (seen after the history
// dialog's tests) turns the next test's letters into shortcuts: each target
// starts with none held, and says which one it let go.
inline void ReleaseHeldModifiers()
{
    const BYTE keys[] = {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU, VK_LWIN, VK_RWIN};
    for (BYTE vk : keys)
    {
        if (!(GetAsyncKeyState(vk) & 0x8000))
            continue;
        fprintf(stderr, "a modifier was held at the test's start: vk 0x%02X, released\n", vk);
        INPUT up = {};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = vk;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(1, &up, sizeof up);
    }
    Pump(50);
}

// The target program's window once the program has finished its start: its
// window exists (and is found) before its field does, and the program shows
// it and focuses the field only afterwards. A field read too early is none:
// the keys then go to the window itself and the field reads empty.
inline HWND WaitForTargetWindow(const Proc& proc, HWND& field)
{
    field = nullptr;
    HWND top = WaitForWindow(L"YxEngineTarget", proc.id, 10000);
    if (!top)
        return nullptr;
    WaitForInputIdle(proc.process, 10000);
    PumpUntil([&] { return IsWindowVisible(top) && (field = GetWindow(top, GW_CHILD)) != nullptr; }, 10000);
    return top;
}

// Another program's window in front with its control focused, as a click
// gives it (activated again, a window keeps the focus itself).
inline bool FrontWithFocus(HWND top, HWND control)
{
    return PumpUntil(
        [&] {
            if (GetForegroundWindow() != top)
            {
                SetForegroundWindow(top);
                return false;
            }
            DWORD thread = GetWindowThreadProcessId(top, nullptr);
            GUITHREADINFO gui = {sizeof gui};
            if (GetGUIThreadInfo(thread, &gui) && gui.hwndFocus == control)
                return true;
            AttachThreadInput(GetCurrentThreadId(), thread, TRUE);
            SetFocus(control);
            AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
            return false;
        },
        5000);
}

// The target program (engine_target.exe, started with `mode`) with its EDIT
// in front and focused.
class Target
{
public:
    explicit Target(const wchar_t* mode)
    {
        ReleaseHeldModifiers();
        if (!Start(m_proc, ExeDir() + L"\\engine_target.exe", mode))
            return;
        top = WaitForTargetWindow(m_proc, field);
        if (!top || !field)
            return;
        // A new session's desktop may still take the foreground once: the
        // target is put in front again before each key.
        Pump(500);
        front = Front();
        // The engine looks at the focused window every 50 ms.
        Pump(400);
    }
    ~Target()
    {
        if (top)
            PostMessageW(top, WM_CLOSE, 0, 0);
        if (m_proc.process && m_proc.Wait(5000) == STILL_ACTIVE)
            m_proc.Kill();
    }
    bool Front() const { return FrontWithFocus(top, field); }
    std::wstring Text() const { return TextOf(field); }
    bool TextIs(const std::wstring& text, DWORD ms) const
    {
        return PumpUntil([&] { return Text() == text; }, ms);
    }
    void Clear() const
    {
        DWORD_PTR got = 0;
        SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_ABORTIFHUNG, 2000, &got);
    }
    HWND top = nullptr;
    HWND field = nullptr;
    bool front = false;

private:
    Proc m_proc;
};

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

// An instance an earlier test left running (its scope ended while the
// program hung) would turn this test's start into a second start: asked to
// close, then ended.
inline void EndLeftoverInstances()
{
    for (int round = 0; round < 5; ++round)
    {
        HWND w = FindWindowW(YX_APP_SYSWND_CLASS, nullptr);
        if (!w)
            return;
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        fprintf(stderr, "an instance was left running (process %lu): ended\n", static_cast<unsigned long>(pid));
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
        PostMessageW(w, WM_CLOSE, 0, 0);
        if (process)
        {
            if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0)
            {
                TerminateProcess(process, 1);
                WaitForSingleObject(process, 5000);
            }
            CloseHandle(process);
        }
        else
            Pump(500);
    }
}

// Tavrel.exe with the fake keyboard (en-US current, ru-RU installed); it is
// asked to close at the end of the scope.
class TavrelRun
{
public:
    TavrelRun()
    {
        EndLeftoverInstances();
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


// The program's log: every log file of the test, in name order.
inline std::wstring ProgramLog()
{
    std::wstring text;
    for (const std::wstring& f : LogFiles())
        text += ReadLog(TraceFolder() + L"\\" + f);
    return text;
}

// The lines of a log text that hold `what`, each ended by a line break.
inline std::string LinesWith(const std::wstring& text, const std::wstring& what)
{
    std::string out;
    for (size_t at = 0; (at = text.find(what, at)) != std::wstring::npos;)
    {
        size_t begin = text.rfind(L'\n', at), end = text.find(L'\n', at);
        begin = begin == std::wstring::npos ? 0 : begin + 1;
        end = end == std::wstring::npos ? text.size() : end;
        const std::wstring line = text.substr(begin, end - begin);
        out += std::string(line.begin(), line.end()) + "\n";
        at = end;
    }
    return out;
}

// What every end-to-end test has: its turn at the foreground, the program's
// settings key emptied (and put back) and the module the settings' own code
// runs in.
class E2eTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(turn.ok);
        ASSERT_EQ(S_OK, YxModuleInit(YxGetExeModule(), GetModuleHandleW(nullptr), true));
    }
    void TearDown() override { YxModuleInit(YxGetExeModule(), nullptr, false); }

    ForegroundTurn turn;
    RegistryScope registry;
};

}  // namespace yxe2e
