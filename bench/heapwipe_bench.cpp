// Cost of the wipe-on-free hook on the process's ordinary frees: 64-byte
// malloc/free pairs with the hook off, on with an empty list, and on with
// 10,000 registered blocks (every free then looks itself up under the list's
// lock), on 1 and on 4 threads. Prints nanoseconds per pair (for 4 threads:
// the wall time over the pairs of all of them).
//   heapwipe_bench [work-folder, unused]
#include "YxGenI/HeapWipe.h"

#include <malloc.h>
#include <stdio.h>

#include <vector>

namespace {

const int kRegistered = 10000;
const int kRounds = 3;

struct Run
{
    long pairs;
    HANDLE start;
};

DWORD WINAPI Pairs(void* param)
{
    Run* run = static_cast<Run*>(param);
    WaitForSingleObject(run->start, INFINITE);
    for (long i = 0; i < run->pairs; ++i)
    {
        volatile char* p = static_cast<volatile char*>(malloc(64));
        p[0] = 1;
        free(const_cast<char*>(p));
    }
    return 0;
}

// Best of kRounds: nanoseconds per pair, from the first thread's start to the
// last one's end.
double Measure(int threads, long pairs)
{
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round)
    {
        Run run = {pairs, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        std::vector<HANDLE> handles;
        for (int t = 0; t < threads; ++t)
            handles.push_back(CreateThread(nullptr, 0, Pairs, &run, 0, nullptr));
        LARGE_INTEGER freq, t0, t1;
        QueryPerformanceFrequency(&freq);
        QueryPerformanceCounter(&t0);
        SetEvent(run.start);
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
        QueryPerformanceCounter(&t1);
        for (HANDLE h : handles)
            CloseHandle(h);
        CloseHandle(run.start);
        const double ns = 1e9 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart);
        const double perPair = ns / (static_cast<double>(pairs) * threads);
        if (perPair < best)
            best = perPair;
    }
    return best;
}

}  // namespace

int main()
{
    const long pairs = 1000000;
    std::vector<void*> registered;

    printf("64-byte malloc/free pairs, %ld per thread, best of %d, ns per pair\n", pairs, kRounds);
    printf("%-32s %10s %10s\n", "hook", "1 thread", "4 threads");
    for (int mode = 0; mode < 3; ++mode)
    {
        static const char* const kNames[] = {"off", "on, empty list", "on, 10000 registered blocks"};
        if (mode == 1)
        {
            const HRESULT hr = g_yxHeapWipe.Install();
            if (FAILED(hr))
            {
                printf("Install failed: 0x%08lX\n", static_cast<unsigned long>(hr));
                return 1;
            }
        }
        if (mode == 2)
        {
            for (int i = 0; i < kRegistered; ++i)
            {
                registered.push_back(malloc(64));
                g_yxHeapWipe.RegisterBlock(registered.back());
            }
        }
        const double one = Measure(1, pairs);
        const double four = Measure(4, pairs);
        printf("%-32s %10.1f %10.1f\n", kNames[mode], one, four);
    }
    for (void* p : registered)
        free(p);
    g_yxHeapWipe.Uninstall();
    return 0;
}
