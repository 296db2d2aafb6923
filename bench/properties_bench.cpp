// Opening the properties window as a user sees it: Tavrel.exe runs (started
// as a user starts it, with a first start's defaults), and the request the
// tray menu's "Properties" and a second start make (the second start's
// message to the hidden window, which runs the root script's
// openSettingsWindow) is timed until the window is shown with its first
// update done: the Apply button is disabled and the check boxes show the
// loaded settings (the defaults check "AutoConvert", among others). The
// window is then closed and opened again; the first opening of a run, which
// also loads and compiles the settings layout, is told apart from the later
// ones.
//   properties_bench [work folder] [openings per run] [runs]
#include "TavrelBench.h"

#include <stdlib.h>

using namespace yxst;
using namespace yxbench;

namespace {

const wchar_t kTitle[] = L"Tavrel Properties";
// The hidden window's message of a second start: open the properties window.
const UINT kSecondStartMsg = WM_USER + 100;

struct TopSearch
{
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindTopProc(HWND hwnd, LPARAM param)
{
    auto* s = reinterpret_cast<TopSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    if (pid == s->pid && IsWindowVisible(hwnd) && !wcscmp(title, kTitle))
    {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND PropertiesWindow(DWORD pid)
{
    TopSearch s = {pid, nullptr};
    EnumWindows(&FindTopProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The window's Apply button and its check boxes, found once it shows.
struct Controls
{
    HWND apply = nullptr;
    std::vector<HWND> checks;
};

BOOL CALLBACK FindControlsProc(HWND hwnd, LPARAM param)
{
    auto* c = reinterpret_cast<Controls*>(param);
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    if (_wcsicmp(cls, L"Button"))
        return TRUE;
    LONG type = GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX)
        c->checks.push_back(hwnd);
    else if (!c->apply)
    {
        wchar_t text[32] = {};
        GetWindowTextW(hwnd, text, 32);
        if (!wcscmp(text, L"Apply") || !wcscmp(text, L"&Apply"))
            c->apply = hwnd;
    }
    return TRUE;
}

// The first update has put the settings into the controls: the Apply button
// is disabled (nothing differs from the loaded settings yet; read from its
// style, without a message to the busy window) and the default settings
// check some of the check boxes.
bool Updated(const Controls& c)
{
    if (!c.apply || !(GetWindowLongW(c.apply, GWL_STYLE) & WS_DISABLED))
        return false;
    for (HWND check : c.checks)
        if (SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const int openings = argc > 2 ? std::max(1, atoi(argv[2])) : 6;
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    std::vector<double> firstShown, firstUpdated, laterShown, laterUpdated;
    int failures = 0;
    for (int run = 0; run < runs; ++run)
    {
        FreshProfile();
        if (TrayIcon())
            Pump(2000);  // the previous run's icon is still going
        Proc p;
        if (!Start(p, TavrelExe(), L""))
        {
            ++failures;
            continue;
        }
        HWND hidden = nullptr;
        if (!PollUntil([&] { return (hidden = FindWindowW(kSysWndClass, nullptr)) != nullptr && TrayIcon(); },
                       30000))
        {
            printf("run %d: no tray icon\n", run + 1);
            ++failures;
            p.Kill();
            continue;
        }
        Pump(1000);  // the start's own work settles
        for (int i = 0; i < openings; ++i)
        {
            LARGE_INTEGER t0, t1 = {}, t2 = {};
            HWND window = nullptr;
            QueryPerformanceCounter(&t0);
            PostMessageW(hidden, kSecondStartMsg, 0, 0);
            bool shown = PollUntil([&] { return (window = PropertiesWindow(p.id)) != nullptr; }, 20000);
            QueryPerformanceCounter(&t1);
            Controls controls;
            if (shown)
                EnumChildWindows(window, &FindControlsProc, reinterpret_cast<LPARAM>(&controls));
            bool updated = shown && PollUntil([&] { return Updated(controls); }, 20000);
            QueryPerformanceCounter(&t2);
            if (!updated)
            {
                printf("run %d, opening %d: the window %s\n", run + 1, i + 1, shown ? "showed no settings" : "did not show");
                ++failures;
                break;
            }
            (i == 0 ? firstShown : laterShown).push_back(Ms(t0, t1, freq));
            (i == 0 ? firstUpdated : laterUpdated).push_back(Ms(t0, t2, freq));
            PostMessageW(window, WM_CLOSE, 0, 0);
            if (!PollUntil([&] { return !PropertiesWindow(p.id); }, 20000))
            {
                printf("run %d: the window did not close\n", run + 1);
                ++failures;
                break;
            }
            Pump(300);  // the closed window's tree goes from the engine's queue
        }
        PostMessageW(hidden, WM_CLOSE, 0, 0);
        if (p.Wait(20000) == STILL_ACTIVE)
        {
            p.Kill();
            ++failures;
        }
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
    Print("first opening: request to shown", firstShown, "ms");
    Print("first opening: request to updated", firstUpdated, "ms");
    Print("later openings: request to shown", laterShown, "ms");
    Print("later openings: request to updated", laterUpdated, "ms");
    if (failures)
        printf("%d failure(s)\n", failures);
    return failures ? 1 : 0;
}
