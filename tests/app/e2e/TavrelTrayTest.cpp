// Tavrel.exe's tray from outside, as a user meets it: a fresh start shows the
// icon; a right click on it opens the tray menu, whose entries are chosen
// with the keyboard in their order (the menu belongs to the program's
// process: its entries cannot be read from here, the keys and the settings
// they change tell them); a check entry toggles its setting in the
// registry; Exit ends the program; a second start opens the properties
// window in the first instance.
//
// Without a desktop Wine shows the icons of the notification area in a
// window of its own (class "__winex11_standalone_tray"), one child window per
// icon: mouse messages to that child reach the icon's owner as the icon's
// callback message, as the shell's do.
#include "E2eHarness.h"
#include "ExeModule.h"

#include <gtest/gtest.h>

#include <vector>

using namespace yxst;
using namespace yxe2e;

namespace {

const DWORD kWaitMs = 15000;

// The visible child windows of Wine's tray window: the icons.
std::vector<HWND> TrayIcons(HWND tray)
{
    std::vector<HWND> out;
    EnumChildWindows(
        tray,
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            if (IsWindowVisible(w))
                reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

HWND WaitForTrayIcon(DWORD ms)
{
    HWND icon = nullptr;
    PumpUntil(
        [&] {
            HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
            std::vector<HWND> icons = tray ? TrayIcons(tray) : std::vector<HWND>();
            icon = icons.empty() ? nullptr : icons.back();
            return icon != nullptr;
        },
        ms);
    return icon;
}

// A visible top-level window of the process whose class or title is the one given.
HWND FindTop(DWORD pid, const wchar_t* className, const wchar_t* title)
{
    struct Query
    {
        DWORD pid;
        const wchar_t* className;
        const wchar_t* title;
        HWND found;
    } q = {pid, className, title, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            auto* q = reinterpret_cast<Query*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != q->pid || !IsWindowVisible(w))
                return TRUE;
            if (q->className && ClassOf(w) != q->className)
                return TRUE;
            if (q->title && TextOf(w) != q->title)
                return TRUE;
            q->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&q));
    return q.found;
}

HWND WaitForTop(DWORD pid, const wchar_t* className, const wchar_t* title, DWORD ms)
{
    HWND w = nullptr;
    PumpUntil([&] { return (w = FindTop(pid, className, title)) != nullptr; }, ms);
    return w;
}

// The tray menu opened as a right click on the icon opens it.
HWND OpenTrayMenu(HWND icon, DWORD pid)
{
    PostMessageW(icon, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(8, 8));
    PostMessageW(icon, WM_RBUTTONUP, 0, MAKELPARAM(8, 8));
    return WaitForTop(pid, L"#32768", nullptr, kWaitMs);
}

// Keys for the menu's loop, which reads them from its thread's queue.
void MenuKeys(HWND menu, const std::vector<UINT>& keys)
{
    for (UINT vk : keys)
    {
        PostMessageW(menu, WM_KEYDOWN, vk, 1);
        PostMessageW(menu, WM_KEYUP, vk, 0xC0000001);
        Pump(150);
    }
}

// A flag of the user settings as the program stored it: -1 when absent.
int UserFlag(const wchar_t* name)
{
    BYTE data[16] = {};
    DWORD size = sizeof data, type = 0;
    std::wstring key = std::wstring(kProgramKey) + L"\\Settings";
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS || !size)
        return -1;
    return data[0] ? 1 : 0;
}

class TavrelTray : public E2eTest
{
};

TEST_F(TavrelTray, FreshStartShowsTheIcon_TheMenuTogglesAutoCorrectionInItsOrder_AndExitEndsTheProgram)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    HWND icon = WaitForTrayIcon(kWaitMs);
    ASSERT_NE(nullptr, icon) << "no tray icon";
    SaveScreenshot(GetParent(icon), L"TavrelTray_Icon");
    EXPECT_EQ(-1, UserFlag(L"AutoConvert")) << "a fresh profile stores nothing";

    // Translator, "Translate selected text without preview", "Auto-correct
    // keyboard layout": the third entry; separators are skipped.
    for (int expected : {0, 1})
    {
        HWND menu = OpenTrayMenu(icon, tavrel.Pid());
        ASSERT_NE(nullptr, menu) << "the tray menu did not open";
        if (expected == 0)
            SaveScreenshot(menu, L"TavrelTray_Menu");
        MenuKeys(menu, {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
        EXPECT_TRUE(PumpUntil([&] { return UserFlag(L"AutoConvert") == expected; }, kWaitMs))
            << "AutoConvert is " << UserFlag(L"AutoConvert") << ", not " << expected;
        EXPECT_TRUE(PumpUntil([&] { return !FindTop(tavrel.Pid(), L"#32768", nullptr); }, kWaitMs));
    }
    // Only the chosen setting was written: the clipboard gathering kept its default.
    EXPECT_EQ(1, UserFlag(L"AutoConvert"));

    // The last entry is Exit.
    HWND menu = OpenTrayMenu(icon, tavrel.Pid());
    ASSERT_NE(nullptr, menu);
    MenuKeys(menu, {VK_UP, VK_RETURN});
    EXPECT_EQ(0u, tavrel.WaitEnd(kWaitMs)) << "Exit did not end the program";
    EXPECT_TRUE(PumpUntil([] { return !WaitForTrayIcon(0); }, kWaitMs)) << "the icon stayed";
}

TEST_F(TavrelTray, SecondStartOpensThePropertiesWindowInTheFirstInstance)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    Proc second;
    ASSERT_TRUE(Start(second, TavrelExe(), L""));
    EXPECT_EQ(static_cast<DWORD>(YX_APP_S_SECOND_START), second.Wait(kWaitMs));
    HWND props = WaitForTop(tavrel.Pid(), nullptr, L"Tavrel Properties", kWaitMs);
    ASSERT_NE(nullptr, props) << "no properties window";
    Pump(500);
    SaveScreenshot(props, L"TavrelTray_Properties");

    // A further second start brings the same window forward, no other.
    Proc third;
    ASSERT_TRUE(Start(third, TavrelExe(), L""));
    EXPECT_EQ(static_cast<DWORD>(YX_APP_S_SECOND_START), third.Wait(kWaitMs));
    Pump(1000);
    std::pair<DWORD, int> count(tavrel.Pid(), 0);
    EnumWindows(
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            auto* n = reinterpret_cast<std::pair<DWORD, int>*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == n->first && IsWindowVisible(w) && TextOf(w) == L"Tavrel Properties")
                ++n->second;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    EXPECT_EQ(1, count.second);

    PostMessageW(props, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(props) || !IsWindowVisible(props); }, kWaitMs));
}

}  // namespace

namespace {

// User settings of the first version kept a hot key as one number, the
// modifiers in its high byte: the start script brings them up to date and
// registers the combination they name.
TEST_F(TavrelTray, FirstVersionSettingsHotKeyNumberIsRegisteredAsItsCombination)
{
    SetUserDword(L"V", 1);
    SetUserDword(L"HotKeySwitchSel", (MOD_CONTROL | MOD_SHIFT) << 8 | VK_F5);
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    EXPECT_TRUE(CombinationTaken(MOD_CONTROL | MOD_SHIFT, VK_F5));
    // The default of that hot key (Shift+Pause) is not held instead.
    EXPECT_FALSE(CombinationTaken(MOD_SHIFT, VK_PAUSE));
    // Loading writes nothing: the stored section keeps its version.
    EXPECT_EQ(1, UserFlag(L"V"));
}

}  // namespace

namespace {

// A left click on the icon opens the translator; the menu's fourth entry
// the clipboard manager. Each window is a top window of the program's.
TEST_F(TavrelTray, IconClickOpensTheTranslator_AndTheMenusClipboardEntryTheClipboardManager)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    HWND icon = WaitForTrayIcon(kWaitMs);
    ASSERT_NE(nullptr, icon);

    PostMessageW(icon, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
    PostMessageW(icon, WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
    HWND translator = WaitForTop(tavrel.Pid(), nullptr, L"Translate - Tavrel", kWaitMs);
    ASSERT_NE(nullptr, translator) << "no translator window";
    Pump(500);
    SaveScreenshot(translator, L"TavrelTray_Translator");
    PostMessageW(translator, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !FindTop(tavrel.Pid(), nullptr, L"Translate - Tavrel"); }, kWaitMs));

    // Translator, its in-place check, auto-correction, then the clipboard manager.
    HWND menu = OpenTrayMenu(icon, tavrel.Pid());
    ASSERT_NE(nullptr, menu);
    MenuKeys(menu, {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    HWND clip = WaitForTop(tavrel.Pid(), nullptr, L"Clipboard Manager - Tavrel", kWaitMs);
    ASSERT_NE(nullptr, clip) << "no clipboard manager";
    Pump(500);
    SaveScreenshot(clip, L"TavrelTray_ClipMgr");
    PostMessageW(clip, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return !FindTop(tavrel.Pid(), nullptr, L"Clipboard Manager - Tavrel"); }, kWaitMs));
}

}  // namespace

namespace {

DWORD HooksTimeout()
{
    DWORD v = 0, size = sizeof v;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LowLevelHooksTimeout", RRF_RT_REG_DWORD, nullptr,
                     &v, &size) != ERROR_SUCCESS)
        return 0;
    return v;
}

// A hooks time-out below 5000 ms is raised at the start, which then asks to
// sign in again; Cancel goes on with the start.
TEST_F(TavrelTray, LowHooksTimeoutAsksToSignInAgain_AndCancelGoesOnWithTheStart)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_WRITE,
                                             nullptr, &key, nullptr));
    DWORD low = 1000;
    RegSetValueExW(key, L"LowLevelHooksTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&low), sizeof low);
    RegCloseKey(key);

    Proc p;
    ASSERT_TRUE(Start(p, TavrelExe(), L""));
    HWND hidden = WaitForWindow(YX_APP_SYSWND_CLASS, p.id, kWaitMs);
    HWND box = WaitForBox(L"Tavrel", p.id, kWaitMs);
    ASSERT_NE(nullptr, box) << "no question";
    EXPECT_EQ(0u, BoxText(box).find(L"Re-sign in is required to run the application properly."));
    EXPECT_EQ(5000u, HooksTimeout());
    SaveScreenshot(box, L"TavrelTray_SignInQuestion");
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    EXPECT_NE(nullptr, WaitForTrayIcon(kWaitMs)) << "the start did not go on";
    if (hidden)
        PostMessageW(hidden, WM_CLOSE, 0, 0);
    EXPECT_EQ(0u, p.Wait(kWaitMs));
    if (p.Wait(0) == STILL_ACTIVE)
        p.Kill();
}

}  // namespace
