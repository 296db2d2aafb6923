// The program's start-up as a user sees it: from starting Tavrel.exe to its
// icon in the notification area (Wine shows it, without a desktop, as a child
// window of its tray window), also the time to its hidden window (the
// instance exists) and its working set after two seconds of idling. Each
// round starts from an empty settings key (a first start's defaults).
//   startup_bench [work folder] [rounds]
#include "TavrelBench.h"

#include <psapi.h>
#include <stdlib.h>

using namespace yxst;
using namespace yxbench;

int main(int argc, char** argv)
{
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    std::vector<double> toWindow, toIcon, workingSet, peakSet, privateBytes;
    int failures = 0;
    for (int r = 0; r < rounds; ++r)
    {
        FreshProfile();
        if (TrayIcon())
            Pump(2000);  // the previous round's icon is still going
        LARGE_INTEGER t0, t1 = {}, t2 = {};
        QueryPerformanceCounter(&t0);
        Proc p;
        if (!Start(p, TavrelExe(), L""))
        {
            ++failures;
            continue;
        }
        HWND hidden = nullptr;
        bool icon = false;
        for (int i = 0; i < 3000 && !icon; ++i)
        {
            if (!hidden && (hidden = FindWindowW(kSysWndClass, nullptr)) != nullptr)
                QueryPerformanceCounter(&t1);
            if (hidden && TrayIcon())
            {
                QueryPerformanceCounter(&t2);
                icon = true;
            }
            else
                Sleep(5);
        }
        if (!icon)
        {
            ++failures;
            p.Kill();
            continue;
        }
        toWindow.push_back(Ms(t0, t1, freq));
        toIcon.push_back(Ms(t0, t2, freq));
        Pump(2000);
        HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, p.id);
        PROCESS_MEMORY_COUNTERS_EX mem = {};
        mem.cb = sizeof mem;
        if (h && GetProcessMemoryInfo(h, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem))
        {
            workingSet.push_back(mem.WorkingSetSize / 1048576.0);
            peakSet.push_back(mem.PeakWorkingSetSize / 1048576.0);
            privateBytes.push_back(mem.PrivateUsage / 1048576.0);
        }
        if (h)
            CloseHandle(h);
        PostMessageW(hidden, WM_CLOSE, 0, 0);
        if (p.Wait(20000) == STILL_ACTIVE)
        {
            p.Kill();
            ++failures;
        }
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kProgramKey);
    Print("start to hidden window", toWindow, "ms");
    Print("start to tray icon", toIcon, "ms");
    Print("idle working set", workingSet, "MB");
    Print("peak working set", peakSet, "MB");
    Print("idle private bytes", privateBytes, "MB");
    if (failures)
        printf("%d round(s) failed\n", failures);
    return failures ? 1 : 0;
}
