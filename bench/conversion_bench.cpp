// How long the keyboard callback keeps the key that an automatic conversion
// converts: the field check's keys and copies and the conversion itself run
// inside it, and the system stops waiting for a hook past its time-out
// (Windows 10 caps it at 1000 ms, Wine waits 2000 ms). The engine keeps to
// about 800 ms.
//
// Runs the engine with the shipped Db.Dat (copied beside this program) under
// the fake en-US + ru-RU keyboard, types "ghbdtn" into an EDIT of its own by
// SendInput from a second thread, and takes the time each SendInput of a key
// waits for the hooks. Two fields: one that copies (the usual case) and one
// that ignores WM_COPY (the check waits as long as it may, then gives up).
// Needs a display: tools/bench gives it one.
//   conversion_bench [work folder] [rounds]
#include "EngineTestUtil.h"
#include "Hooker.h"
#include "Switcher.h"

#include "YxGenI/Crypt.h"

#include <algorithm>
#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <thread>
#include <vector>

namespace {

using BenchHost = yxet::TestHost;

class BenchCb : public CSwitcher::Cb
{
public:
    UINT conversions = 0;
    UINT failures = 0;
    void OnActionResult(const YxHresInfo& info, const YxStrA&) override
    {
        const char* category = YxStrOrEmptyA(info.category.GetStr());
        if (!strcmp(category, "SwitchLastAuto") || !strcmp(category, "SwitchCompletedLastAuto"))
            ++(FAILED(info.result) ? failures : conversions);
    }
};

WNDPROC g_editProc = nullptr;

LRESULT CALLBACK NoCopyProc(HWND wnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_COPY)
        return 0;
    return ::CallWindowProcW(g_editProc, wnd, msg, w, l);
}

void Serve(BenchHost& host, DWORD ms)
{
    DWORD start = ::GetTickCount();
    do
    {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        host.poolQueue.ProcessAll();
        host.mainQueue.ProcessAll();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (::GetTickCount() - start < ms);
}

double KeyMs(BYTE vk)
{
    INPUT in[2] = {};
    for (INPUT& i : in)
    {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = vk;
        i.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    }
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    LARGE_INTEGER f, a, b;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&a);
    // Waits for the low-level hooks of the key-down: the engine's callback.
    ::SendInput(1, &in[0], sizeof(INPUT));
    ::QueryPerformanceCounter(&b);
    ::SendInput(1, &in[1], sizeof(INPUT));
    return (b.QuadPart - a.QuadPart) * 1000.0 / f.QuadPart;
}

struct Figures
{
    std::vector<double> converting;  // the key the decision converted at
    std::vector<double> others;      // the word's other keys
    UINT conversions = 0;
    UINT failures = 0;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return v[i];
}

bool RunField(bool canCopy, int rounds, Figures& out)
{
    if (FAILED(Sys::SelectFakeKeyboard(L"04090409,04190419")))
        return false;
    BenchHost host;
    BenchCb cb;
    YxP<IYxCrypt> crypt;
    YxCryptCreate(crypt.GetAddressOf());
    CSwitcher sw;
    HRESULT hr = sw.Init(&host, &cb, crypt);
    if (FAILED(hr))
    {
        printf("engine start failed: 0x%08X (Db.Dat beside the program?)\n", static_cast<UINT>(hr));
        return false;
    }
    HWND top = ::CreateWindowExW(0, L"STATIC", L"conversion bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                                 120, nullptr, nullptr, nullptr, nullptr);
    HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 300, 24,
                                  top, nullptr, nullptr, nullptr);
    if (!top || !edit)
        return false;
    if (!canCopy)
        g_editProc =
            reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NoCopyProc)));
    ::SetForegroundWindow(top);
    ::SetFocus(edit);
    CurInputInfo input;
    input.hwndActive = top;
    input.hwndInput = edit;
    input.hwndCaret = edit;
    input.className.AssignPart(L"Edit");
    input.flags = YX_INPUT_AUTOCONVERT;
    sw.GetHooker().ReplaceCurInput(input);
    Serve(host, 200);

    const BYTE word[] = {'G', 'H', 'B', 'D', 'T', 'N'};
    for (int r = 0; r < rounds; ++r)
    {
        Sys::SelectFakeKeyboard(L"04090409,04190419");
        ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
        std::vector<double> times;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            // A non-typing key: a new word and a new run of typing.
            KeyMs(VK_ESCAPE);
            for (BYTE vk : word)
            {
                times.push_back(KeyMs(vk));
                ::Sleep(20);
            }
            done = true;
        });
        while (!done)
            Serve(host, 10);
        sender.join();
        Serve(host, 300);
        // The longest callback of the word is the converting one when it converted.
        size_t longest = std::max_element(times.begin(), times.end()) - times.begin();
        for (size_t i = 0; i < times.size(); ++i)
            (i == longest ? out.converting : out.others).push_back(times[i]);
    }
    out.conversions = cb.conversions;
    out.failures = cb.failures;
    ::DestroyWindow(top);
    sw.Finalize();
    return true;
}

void Print(const char* name, const Figures& f, int rounds)
{
    printf("%-18s rounds %d, converted %u, failed %u; longest key callback: median %.1f ms, p90 %.1f ms, max %.1f "
           "ms; other keys: median %.2f ms, max %.2f ms\n",
           name, rounds, f.conversions, f.failures, Percentile(f.converting, 0.5), Percentile(f.converting, 0.9),
           Percentile(f.converting, 1.0), Percentile(f.others, 0.5), Percentile(f.others, 1.0));
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 2 ? atoi(argv[2]) : 10;
    if (rounds < 1)
        rounds = 1;
    printf("Callback time of one automatic conversion (goal: under %u ms; hook time-out 1000 ms on Windows 10)\n",
           CHookBudget::kKeyMs);
    Figures copies, noCopy;
    if (!RunField(true, rounds, copies) || !RunField(false, rounds, noCopy))
        return 1;
    Print("field copies:", copies, rounds);
    Print("field cannot copy:", noCopy, rounds);
    double worst = std::max(Percentile(copies.converting, 1.0), Percentile(noCopy.converting, 1.0));
    printf("conversion_bench: worst callback %.1f ms (goal < %u ms), %u of %d converted where the field copies\n",
           worst, CHookBudget::kKeyMs, copies.conversions, rounds);
    return 0;
}
