// Tavrel.exe's two special starts, from outside: a LowLevelHooksTimeout
// below 5000 ms is raised and the user asked to sign in again (Cancel goes
// on with the normal start), and the "cfg" start applies and saves the
// option's default and ends by itself without a tray icon.
#include "E2eHarness.h"
#include "ExeModule.h"

#include <gtest/gtest.h>

using namespace yxst;
using namespace yxe2e;

namespace {

const wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

DWORD HooksTimeout()
{
    DWORD v = 0, size = sizeof v;
    if (RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, L"LowLevelHooksTimeout", RRF_RT_REG_DWORD, nullptr, &v, &size) !=
        ERROR_SUCCESS)
        return 0xFFFFFFFFu;
    return v;
}

void SetHooksTimeout(DWORD v)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS)
    {
        RegSetValueExW(key, L"LowLevelHooksTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        RegCloseKey(key);
    }
}

// A visible message box of the process, whatever its caption.
HWND WaitForAnyBox(DWORD pid, DWORD ms)
{
    struct Query
    {
        DWORD pid;
        HWND found;
    } q = {pid, nullptr};
    PumpUntil(
        [&] {
            EnumWindows(
                [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
                    auto* q = reinterpret_cast<Query*>(p);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(w, &owner);
                    wchar_t cls[16] = {};
                    GetClassNameW(w, cls, 16);
                    if (owner == q->pid && IsWindowVisible(w) && !wcscmp(cls, L"#32770"))
                    {
                        q->found = w;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&q));
            return q.found != nullptr;
        },
        ms);
    return q.found;
}

// A value of the machine settings (HKLM) or the user settings, -1 when absent.
int SettingsFlag(HKEY root, const wchar_t* name)
{
    BYTE data[16] = {};
    DWORD size = sizeof data;
    const std::wstring key = std::wstring(kProgramKey) + L"\\Settings";
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, nullptr, data, &size) != ERROR_SUCCESS || !size)
        return -1;
    return data[0] ? 1 : 0;
}

void DeleteMachineValue(const wchar_t* name)
{
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kProgramKey) + L"\\Settings";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

class TavrelStart : public E2eTest
{
protected:
    void TearDown() override
    {
        SetHooksTimeoutForStart();
        E2eTest::TearDown();
    }
};

TEST_F(TavrelStart, LowHooksTimeoutIsRaisedAndTheSignInQuestionsCancelGoesOn)
{
    SetHooksTimeout(4999);
    SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", L"04090409,04190419");
    Proc proc;
    const bool started = Start(proc, TavrelExe(), L"");
    SetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", nullptr);
    ASSERT_TRUE(started);
    HWND box = WaitForAnyBox(proc.id, 20000);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(5000u, HooksTimeout());
    EXPECT_NE(std::wstring::npos, BoxText(box).find(L"Re-sign in is required"));
    // OK and Cancel: the question.
    EXPECT_NE(nullptr, GetDlgItem(box, IDOK));
    EXPECT_NE(nullptr, GetDlgItem(box, IDCANCEL));
    SaveScreenshot(box, L"TavrelStart_SignInQuestion");
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);

    // Cancel: the start goes on (the hot keys are registered, Pause is taken).
    HWND hidden = WaitForWindow(YX_APP_SYSWND_CLASS, proc.id, 20000);
    ASSERT_NE(nullptr, hidden);
    EXPECT_TRUE(PumpUntil(
        [] {
            if (!RegisterHotKey(nullptr, 0xB0B1, 0, VK_PAUSE))
                return true;
            UnregisterHotKey(nullptr, 0xB0B1);
            return false;
        },
        20000));
    EXPECT_EQ(STILL_ACTIVE, proc.Wait(0));
    PostMessageW(hidden, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, proc.Wait(20000));

    // The next start asks nothing: 5000 is enough.
    TavrelRun again;
    EXPECT_TRUE(again.ready);
    EXPECT_EQ(nullptr, WaitForAnyBox(again.Pid(), 500));
}

TEST_F(TavrelStart, CfgStartSavesTheOptionsDefaultAndEndsWithoutTray)
{
    DeleteMachineValue(L"StatSendWordsDef");
    Proc proc;
    ASSERT_TRUE(Start(proc, TavrelExe(), L"-cfg=\"-StatSendWords=1\""));
    const DWORD code = proc.Wait(60000);
    EXPECT_EQ(0u, code);
    EXPECT_EQ(nullptr, FindWindowW(YX_APP_SYSWND_CLASS, nullptr));
    EXPECT_EQ(1, SettingsFlag(HKEY_LOCAL_MACHINE, L"StatSendWordsDef"));
    // A user without settings takes the machine's default.
    EXPECT_EQ(1, SettingsFlag(HKEY_CURRENT_USER, L"StatSendWords"));

    // Off again, with the same start.
    Proc off;
    ASSERT_TRUE(Start(off, TavrelExe(), L"-cfg=\"-StatSendWords=0\""));
    EXPECT_EQ(0u, off.Wait(60000));
    EXPECT_EQ(0, SettingsFlag(HKEY_LOCAL_MACHINE, L"StatSendWordsDef"));
    // The user's stored choice stays.
    EXPECT_EQ(1, SettingsFlag(HKEY_CURRENT_USER, L"StatSendWords"));
    DeleteMachineValue(L"StatSendWordsDef");
}

}  // namespace
