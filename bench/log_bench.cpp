// Cost of one log line with flags 15 (time stamp, process and thread ids,
// severity): every line is formatted, written at the end of the file under
// the named mutex and flushed. Measured for a plain entry, a sensitive entry
// without key provider, and a plain entry while a second log object of the
// same file (as the helper has it) writes as well. Prints the time per line.
//   log_bench <work-folder> [lines]
#include "YxGenI/Log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::wstring Widen(const char* s)
{
    std::wstring w;
    for (; *s; ++s)
        w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
    return w;
}

void Report(const char* what, int lines, double seconds)
{
    printf("%-44s %7d lines  %8.3f s  %8.1f us/line\n", what, lines, seconds, seconds * 1e6 / lines);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: log_bench <work-folder> [lines]\n");
        return 2;
    }
    int lines = argc > 2 ? atoi(argv[2]) : 5000;
    // The folder comes as a Unix path; the helper's side takes full paths only.
    wchar_t full[1024] = {};
    if (!::GetFullPathNameW(Widen(argv[1]).c_str(), 1024, full, nullptr))
        return 1;
    std::wstring path = std::wstring(full) + L"\\bench.log";

    CYxLog log;
    if (FAILED(log.Configure(path.c_str(), YX_LOG_F_ALL, 4, nullptr)) || FAILED(log.SetOpen(true)))
    {
        fprintf(stderr, "log_bench: the log did not open\n");
        return 1;
    }
    const wchar_t* message = L"Layout switched from 00000409 to 00000419 for the window of the foreground thread";
    for (int i = 0; i < 200; ++i)
        log.Write(YX_LOG_INFO, L"Switcher", message);

    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i)
        log.Write(YX_LOG_INFO, L"Switcher", message);
    Report("plain line, flags 15", lines, Seconds(t));

    t = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i)
        log.Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Keys", message);
    Report("sensitive line, no key provider", lines, Seconds(t));

    // A second writer of the same file in this process: the helper's side.
    HRESULT hr = S_OK;
    YxBsob record = log.GetRemoteCfg(&hr);
    CYxLog helper;
    std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    if (FAILED(hr) || helper.OpenRemote(record.GetData(), record.GetSize(), folder.c_str()) != S_OK)
    {
        fprintf(stderr, "log_bench: the helper's log did not open\n");
        return 1;
    }
    t = std::chrono::steady_clock::now();
    std::thread other([&] {
        for (int i = 0; i < lines; ++i)
            helper.Write(YX_LOG_INFO, L"Helper", message);
    });
    for (int i = 0; i < lines; ++i)
        log.Write(YX_LOG_INFO, L"Switcher", message);
    other.join();
    Report("plain line, two writers of one file (each)", 2 * lines, Seconds(t));
    helper.SetOpen(false);
    log.SetOpen(false);
    return 0;
}
