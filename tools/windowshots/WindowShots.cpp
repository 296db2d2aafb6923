// Photographs the program's windows: starts the built Tavrel.exe in a test
// profile (its settings key emptied, the interface language chosen through
// the machine setting ProductLanguage), opens each window as a user opens
// it (the tray icon's clicks, the tray menu's entries, a second start, the
// properties window's tabs and buttons) and saves one PNG per window.
//   tavrel_windowshots [language: 1033 or 1049, both when absent]
// The PNGs go to <shots folder>\<en|ru>\<Window>.png; run by tools/shots.
#include "ShellTestUtil.h"

#include <commctrl.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

using namespace yxst;

namespace {

// Drives another process purely from outside, through posted input and window enumeration. Each
// step takes a snapshot of the process's visible top windows, sends a click or key, and waits for
// a window the snapshot lacks, so the snapshot must come before the input. The waits pump messages
// and end at a deadline, so a window that fails to appear leaves a null handle, which is counted
// as a failure while the run goes on. The counts of both languages add up to the exit code.
const DWORD kWaitMs = 15000;
const wchar_t kProgramKey[] = L"Software\\Velmora\\Tavrel";

// The condition is tested before the clock, and once more at the deadline, so it runs even when ms
// is 0. The unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is
// 0x20, or 32 ms.
template <class F>
bool PumpUntil(F cond, DWORD ms)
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

std::wstring ClassOf(HWND w)
{
    wchar_t name[128] = {};
    GetClassNameW(w, name, 128);
    return name;
}

// The timeout keeps a hung window from blocking the run; its text then stays empty. Longer texts
// are cut to 255 characters.
std::wstring TextOf(HWND w)
{
    wchar_t text[256] = {};
    DWORD_PTR got = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &got);
    return text;
}

std::vector<HWND> Tops(DWORD pid)
{
    struct Q
    {
        DWORD pid;
        std::vector<HWND> out;
    } q{pid, {}};
    EnumWindows(
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            auto* q = reinterpret_cast<Q*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            // Hidden windows are left out, so one that was created earlier and is shown only later
            // still counts as new.
            if (owner == q->pid && IsWindowVisible(w))
                q->out.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&q));
    return q.out;
}

// A visible top window of the process (of the class, when given) that was
// not there before.
HWND WaitForNewTop(DWORD pid, const std::vector<HWND>& before, DWORD ms, const wchar_t* className = nullptr)
{
    HWND found = nullptr;
    std::set<HWND> old(before.begin(), before.end());
    PumpUntil(
        [&] {
            for (HWND w : Tops(pid))
                if (!old.count(w) && (!className || ClassOf(w) == className))
                {
                    found = w;
                    return true;
                }
            return false;
        },
        ms);
    return found;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> out;
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

HWND TrayIcon()
{
    HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
    if (!tray)
        return nullptr;
    for (HWND w : Children(tray))
        if (IsWindowVisible(w))
            return w;
    return nullptr;
}

// Posting returns at once, so a handler that runs a menu or a modal loop can't block the caller.
void Click(HWND w, bool right)
{
    PostMessageW(w, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, MAKELPARAM(8, 8));
    PostMessageW(w, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
}

void Keys(HWND w, const std::vector<UINT>& keys)
{
    for (UINT vk : keys)
    {
        PostMessageW(w, WM_KEYDOWN, vk, 1);
        // Bits 30 and 31 mark a key that was down and is now released; the low 1 is the repeat
        // count.
        PostMessageW(w, WM_KEYUP, vk, 0xC0000001);
        Pump(150);
    }
}

void SetValue(const wchar_t* sub, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
}

// The test profile: no settings of the user, the language as the machine
// setting of a per-user installation, no sign-in question at the start.
void Profile(WORD lcid)
{
    // Must come first: Settings.LM lies below this key, so deleting later would drop the language
    // just written.
    RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
    std::wstring lm = std::wstring(kProgramKey) + L"\\Settings.LM";
    std::wstring text = std::to_wstring(lcid);
    // The size is in bytes and includes the terminator: "1033" gives (4 + 1) * 2 = 10.
    SetValue(lm.c_str(), L"ProductLanguage", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    DWORD v = 1;
    SetValue(lm.c_str(), L"V", REG_DWORD, &v, sizeof v);
    DWORD timeout = 5000;
    SetValue(L"Control Panel\\Desktop", L"LowLevelHooksTimeout", REG_DWORD, &timeout, sizeof timeout);
}

class Shooter
{
public:
    explicit Shooter(const wchar_t* folder) : m_folder(folder)
    {
        const char* narrow = YX_SCREENSHOT_DIR;
        // Z: is Wine's drive for the Unix root, so /a/b becomes Z:\a\b. Characters are widened one
        // by one, which is right only for an ASCII path.
        std::wstring dir = L"Z:" + std::wstring(narrow, narrow + strlen(narrow));
        for (wchar_t& c : dir)
            if (c == L'/')
                c = L'\\';
        CreateDirectoryW(dir.c_str(), nullptr);
        CreateDirectoryW((dir + L"\\" + folder).c_str(), nullptr);
    }
    void Shoot(HWND w, const wchar_t* name)
    {
        if (!w)
        {
            wprintf(L"  %ls: not found\n", name);
            ++failures;
            return;
        }
        // Gives the window time to finish painting.
        Pump(500);
        std::wstring path = SaveScreenshot(w, (m_folder + L"\\" + name).c_str());
        wprintf(L"  %ls\n", path.empty() ? L"(not saved)" : path.c_str());
        failures += path.empty();
    }
    int failures = 0;

private:
    std::wstring m_folder;
};

// Hiding counts as closing, since a program may keep its window for reuse. After the timeout the
// run simply goes on.
void CloseTop(HWND w)
{
    if (!w)
        return;
    PostMessageW(w, WM_CLOSE, 0, 0);
    PumpUntil([&] { return !IsWindow(w) || !IsWindowVisible(w); }, kWaitMs);
}

int ShootLanguage(WORD lcid)
{
    // Every language other than 1049 lands in the en folder.
    const wchar_t* folder = lcid == 1049 ? L"ru" : L"en";
    wprintf(L"%ls (%u):\n", folder, static_cast<unsigned>(lcid));
    Profile(lcid);
    Shooter shots(folder);
    Proc tavrel;
    if (!Start(tavrel, TavrelExe(), L""))
        return 1;
    HWND hidden = WaitForWindow(L"DFCD9DE1A05F4AA69E53281127D5B7EC", tavrel.id, kWaitMs);
    HWND icon = nullptr;
    PumpUntil([&] { return (icon = TrayIcon()) != nullptr; }, kWaitMs);
    shots.Shoot(icon ? GetParent(icon) : nullptr, L"Tray");

    if (icon)
    {
        std::vector<HWND> before = Tops(tavrel.id);
        Click(icon, true);
        // The menu class is asked for so that no other popup is taken for the menu.
        HWND menu = WaitForNewTop(tavrel.id, before, kWaitMs, L"#32768");
        shots.Shoot(menu, L"TrayMenu");
        Keys(menu, {VK_ESCAPE});
        Pump(500);

        before = Tops(tavrel.id);
        Click(icon, false);
        HWND translator = WaitForNewTop(tavrel.id, before, kWaitMs);
        shots.Shoot(translator, L"Translator");
        CloseTop(translator);

        before = Tops(tavrel.id);
        Click(icon, true);
        menu = WaitForNewTop(tavrel.id, before, kWaitMs, L"#32768");
        // Taken again with the menu open; otherwise the menu itself would pass for the new window.
        // Four Downs and Return choose the fourth selectable entry, so this depends on the menu's
        // order.
        before = Tops(tavrel.id);
        Keys(menu, {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
        HWND clip = WaitForNewTop(tavrel.id, before, kWaitMs);
        shots.Shoot(clip, L"ClipMgr");
        CloseTop(clip);
    }

    // The properties window, as a second start opens it, one picture per tab.
    std::vector<HWND> before = Tops(tavrel.id);
    Proc second;
    // The wait below looks at the first process, which has to show the window after the second one
    // has started.
    if (Start(second, TavrelExe(), L""))
        second.Wait(kWaitMs);
    HWND props = WaitForNewTop(tavrel.id, before, kWaitMs);
    shots.Shoot(props, L"Properties");
    if (props)
    {
        HWND tab = nullptr;
        HWND excl = nullptr;
        for (HWND w : Children(props))
        {
            if (!tab && ClassOf(w) == WC_TABCONTROLW)
                tab = w;
            std::wstring text = TextOf(w);
            // The first visible button ending in three dots is found without knowing the language.
            // The length test keeps size() - 3 from wrapping below zero.
            if (!excl && ClassOf(w) == L"Button" && text.size() > 3 && text.compare(text.size() - 3, 3, L"...") == 0 &&
                IsWindowVisible(w))
                excl = w;
        }
        const int pages = tab ? static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0)) : 0;
        // Page 0 is already saved as Properties, so three tabs add Properties_2 and Properties_3.
        for (int i = 1; i < pages; ++i)
        {
            // Unlike TCM_SETCURSEL, this also notifies the parent on an ordinary tab control,
            // which is what lets it switch the page.
            SendMessageW(tab, TCM_SETCURFOCUS, i, 0);
            shots.Shoot(props, (L"Properties_" + std::to_wstring(i + 1)).c_str());
        }
        // The button was found while the first page was showing, so that page is brought back
        // before the click.
        if (tab && pages)
            SendMessageW(tab, TCM_SETCURFOCUS, 0, 0);
        if (excl)
        {
            Pump(300);
            before = Tops(tavrel.id);
            // Posted, because a sent click would not return until a modal dialog had closed.
            PostMessageW(excl, BM_CLICK, 0, 0);
            HWND exclWnd = WaitForNewTop(tavrel.id, before, kWaitMs);
            shots.Shoot(exclWnd, L"Exclusions");
            CloseTop(exclWnd);
        }
        CloseTop(props);
    }

    if (hidden)
        PostMessageW(hidden, WM_CLOSE, 0, 0);
    // A process still running is killed and counted as a failure; left alive, it would turn the
    // next language's start into a second start.
    if (tavrel.Wait(kWaitMs) == STILL_ACTIVE)
    {
        tavrel.Kill();
        ++shots.failures;
    }
    return shots.failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<WORD> languages = {1033, 1049};
    if (argc > 1)
        languages = {static_cast<WORD>(_wtoi(argv[1]))};
    int failures = 0;
    for (WORD lcid : languages)
        failures += ShootLanguage(lcid);
    RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
    wprintf(L"%d window(s) not photographed\n", failures);
    return failures ? 1 : 0;
}
