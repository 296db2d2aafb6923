// What the benchmarks that start the built Tavrel.exe share: a first start's
// profile, the program's windows as they find them, timing and the printed
// figures.
#pragma once

#include "ShellTestUtil.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

namespace yxbench {

const wchar_t kProgramKey[] = L"Software\\Velmora\\Tavrel";
// The class of the program's hidden window.
const wchar_t kSysWndClass[] = L"DFCD9DE1A05F4AA69E53281127D5B7EC";

// A first start's profile: no settings, and a hooks time-out that asks
// nothing at the start.
inline void FreshProfile()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
    yxst::SetHooksTimeoutForStart();
}

// The program's icon in the notification area: without a desktop, Wine shows
// it as a child window of its tray window.
inline HWND TrayIcon()
{
    HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
    for (HWND child = tray ? GetWindow(tray, GW_CHILD) : nullptr; child; child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child))
            return child;
    return nullptr;
}

inline double Ms(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& freq)
{
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(freq.QuadPart);
}

// Waits (polling, up to the time) for the condition; false when it did not hold.
template <class F>
bool PollUntil(F condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!condition())
    {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(2);
    }
    return true;
}

// One figure's line: median, minimum and maximum of the measurements.
inline void Print(const char* what, std::vector<double> v, const char* unit)
{
    if (v.empty())
    {
        printf("%-40s no figures\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    printf("%-40s median %8.1f %s, min %8.1f, max %8.1f (%u)\n", what, v[v.size() / 2], unit, v.front(), v.back(),
           static_cast<unsigned>(v.size()));
}

}  // namespace yxbench
