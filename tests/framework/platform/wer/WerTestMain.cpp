// The entry of the crash reporter's test program. Started by a test with
// `--yx-wer-child <action>` it is the child that installs the filter and
// crashes; started by that child's filter with `-writedump` it is the
// reporter, handing its options to YxWerInit as the module runner does. Only
// otherwise does GoogleTest run, so that no test process ever has the filter
// installed.
#include "WerTestProgram.h"

#include "PlatformTestUtil.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Prm.h"
#include "YxGenI/Wer.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

namespace yxwer {

const wchar_t kEnvOut[] = L"YX_WER_TEST_OUT";
const wchar_t kEnvVersion[] = L"YX_WER_TEST_VERSION";
const wchar_t kEnvEvent[] = L"YX_WER_TEST_EVENT";
const char kMarker[] = "YxWerMarker-typed-7c3e51";

// Walks the report line by line and compares only at a line's start, so a key never matches inside
// another key or a value. With "code=C0000005\naddress=00401000\n" and key "address", the first
// line fails the comparison and the second gives "00401000". The first matching line wins, and a
// key with an empty value looks the same as a missing one.
std::string ReportValue(const std::string& report, const std::string& key)
{
    std::string prefix = key + "=";
    for (size_t start = 0; start < report.size();)
    {
        size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        if (report.compare(start, prefix.size(), prefix) == 0)
            return report.substr(start + prefix.size(), end - start - prefix.size());
        // Steps over the newline. On a last line without one, end is the report's size, so start
        // passes it and the loop ends.
        start = end + 1;
    }
    return std::string();
}

}  // namespace yxwer

namespace {

std::wstring Env(const wchar_t* name)
{
    wchar_t value[1024] = {};
    DWORD n = ::GetEnvironmentVariableW(name, value, 1024);
    // On success the call returns the length without the terminator, when the buffer is too small
    // the size it needs, and for an unset variable 0. A value that does not fit is therefore
    // treated as unset instead of being cut.
    return n && n < 1024 ? std::wstring(value, n) : std::wstring();
}

std::string Utf8(const wchar_t* text)
{
    YxStrA s;
    s.AssignW(text ? text : L"");
    return s.GetLength() ? std::string(s.GetBuffer(), s.GetLength()) : std::string();
}

// Fixed at eight upper-case digits, so 0x5A becomes "0000005A" and the tests can compare reports
// as text.
std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "%08X", (unsigned)value);
    return text;
}

// The process id in the name keeps child and reporter apart, since both write to the same
// inherited folder: prefix "child" in process 1234 gives child-1234.txt. Returns false when no
// folder is set.
bool WriteOut(const wchar_t* prefix, const std::string& text)
{
    std::wstring dir = Env(yxwer::kEnvOut);
    if (dir.empty())
        return false;
    wchar_t name[64];
    swprintf(name, 64, L"\\%ls-%lu.txt", prefix, ::GetCurrentProcessId());
    return yxpt::WriteFileBytes(dir + name, text);
}

// --- the reporter -----------------------------------------------------------------

DWORD s_reporterThread = 0;
uint32_t s_osVersion = 0;
uint32_t s_osServicePack = 0;

// Answers with the two values above, which RunReporter must fill in before it installs this
// function.
HRESULT SeamOsInfo(YX_OS_INFO* info, uint32_t)
{
    info->version = s_osVersion;
    info->servicePack = s_osServicePack;
    return S_OK;
}

// Runs in the reporter and turns the crash information into "key=value" lines that ReportValue can
// read back. The HRESULT of the location formatting is written down, not acted on, so a failure
// there still leaves a complete report for the test to judge.
uint32_t TestCallback(YX_WER_CRASH_INFO* info)
{
    const EXCEPTION_RECORD& r = info->exception;
    YxStrA location;
    HRESULT hr = YxWerFormatCrashLocation(location, info);
    std::string report;
    report += "code=" + Hex(r.ExceptionCode) + "\n";
    report += "address=" + Hex((uint32_t)(uintptr_t)r.ExceptionAddress) + "\n";
    report += "params=" + Hex(r.NumberParameters) + "\n";
    // For an access violation the system puts the kind of access in the first parameter and the
    // address in the second, so the write in CrashAt0x10 gives p0=00000001 and p1=00000010.
    report += "p0=" + Hex((uint32_t)r.ExceptionInformation[0]) + "\n";
    report += "p1=" + Hex((uint32_t)r.ExceptionInformation[1]) + "\n";
    report += "module=" + Utf8(info->moduleFileName) + "\n";
    report += "base=" + Hex(info->moduleBase) + "\n";
    report += "size=" + Hex(info->moduleSize) + "\n";
    report += "locationhr=" + Hex((uint32_t)hr) + "\n";
    report += "location=" + std::string(YxStrOrEmptyA(location.GetBuffer())) + "\n";
    // "1" when the callback runs on a thread other than the one that called YxWerInit.
    report += std::string("ownthread=") + (::GetCurrentThreadId() != s_reporterThread ? "1" : "0") + "\n";
    WriteOut(L"report", report);

    // Signalled only after the report is written, so the second crash cannot start before the
    // first one is on disk.
    std::wstring eventName = Env(yxwer::kEnvEvent);
    if (!eventName.empty())
    {
        YxHndT event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str()));
        if (event.IsSet())
            ::SetEvent(event);
        // Time for the child's second exception to reach the filter while
        // the first one is still being reported.
        ::Sleep(1500);
    }
    return yxwer::kCallbackCode;
}

int RunReporter(IYxPrm* options)
{
    std::wstring version = Env(yxwer::kEnvVersion);
    if (!version.empty())
    {
        // wcstoul stops at the dash, so "00060001-00000002" gives version 0x60001 here and service
        // pack 2 below. Without a dash the service pack is 0.
        s_osVersion = (uint32_t)wcstoul(version.c_str(), nullptr, 16);
        size_t dash = version.find(L'-');
        s_osServicePack = dash == std::wstring::npos ? 0 : (uint32_t)wcstoul(version.c_str() + dash + 1, nullptr, 16);
        YxWerSetOsInfoSeam(&SeamOsInfo);
    }
    // Must be set before YxWerInit, because TestCallback compares its own thread with it.
    s_reporterThread = ::GetCurrentThreadId();
    bool installed = false;
    HRESULT hr = YxWerInit(options, &installed, &TestCallback);
    WriteOut(L"result", "hr=" + Hex((uint32_t)hr) + "\ninstalled=" + (installed ? "1" : "0") + "\n");
    return (int)hr;
}

// --- the crashing child ------------------------------------------------------------

__attribute__((noinline)) void CrashAt0x10()
{
    // The pointer itself is volatile, so the compiler has to load it at run time and cannot reason
    // about the constant address and drop or replace the faulting write.
    int* volatile target = reinterpret_cast<int*>(0x10);
    *target = 1;
}

// Waits up to 20 seconds for TestCallback to signal that the first report is under way, then
// faults at 0x20 instead of 0x10, so the two crashes can be told apart by address.
DWORD WINAPI SecondCrash(void*)
{
    YxHndT event(::OpenEventW(SYNCHRONIZE, FALSE, Env(yxwer::kEnvEvent).c_str()));
    if (event.IsSet())
        ::WaitForSingleObject(event, 20000);
    int* volatile target = reinterpret_cast<int*>(0x20);
    *target = 2;
    return 0;
}

// Exit codes tell the test how far the child got: 2 when the facts could not be written, 3 when
// the filter was not installed, 5 when the second thread could not be started. 4 means that the
// crashing write returned.
int RunCrashChild(IYxPrm* options, bool twice)
{
    // Text the user might have typed, on the heap and on the stack.
    char* heapCopy = new char[sizeof(yxwer::kMarker)];
    memcpy(heapCopy, yxwer::kMarker, sizeof(yxwer::kMarker));
    // Volatile, so the copy into the stack really takes place although little reads it.
    volatile char stackCopy[sizeof(yxwer::kMarker)];
    for (size_t i = 0; i < sizeof(stackCopy); ++i)
        stackCopy[i] = heapCopy[i];

    std::string facts;
    facts += "base=" + Hex((uint32_t)(uintptr_t)::GetModuleHandleW(nullptr)) + "\n";
    facts += "site=" + Hex((uint32_t)(uintptr_t)&CrashAt0x10) + "\n";
    facts += "pid=" + std::to_string(::GetCurrentProcessId()) + "\n";
    // Written before the filter is installed and the crash happens, as this thread gets no later
    // chance to do it.
    if (!WriteOut(L"child", facts))
        return 2;

    bool installed = false;
    if (YxWerInit(options, &installed, nullptr) != S_OK || !installed)
        return 3;
    if (twice)
    {
        // Started before this thread crashes, because nothing after CrashAt0x10 is expected to
        // run.
        HANDLE thread = ::CreateThread(nullptr, 0, &SecondCrash, nullptr, 0, nullptr);
        if (!thread)
            return 5;
        ::CloseHandle(thread);
    }
    CrashAt0x10();
    return 4 + (stackCopy[0] == 0);
}

// An unknown action gives 100, which no path of RunCrashChild returns.
int RunChild(IYxPrm* options, const char* action, const char* argument)
{
    if (!strcmp(action, "crash"))
        return RunCrashChild(options, false);
    if (!strcmp(action, "crash-twice"))
        return RunCrashChild(options, true);
    if (!strcmp(action, "sleep"))
    {
        ::Sleep((DWORD)atoi(argument ? argument : "0"));
        return 0;
    }
    return 100;
}

}  // namespace

int main(int argc, char** argv)
{
    YxP<IYxPrm> options;
    if (SUCCEEDED(YxPrmCreate(options.GetAddressOf())) &&
        SUCCEEDED(YxOptsParseCmdLine(options, ::GetCommandLineW(), YX_SZ, 0, nullptr)))
    {
        if (options->FindByName("writedump") != YX_PRM_NO_INDEX)
            return RunReporter(options);
        // An action is required: with the switch alone, argc is 2 and the program goes on to
        // GoogleTest.
        if (argc >= 3 && !strcmp(argv[1], "--yx-wer-child"))
            return RunChild(options, argv[2], argc >= 4 ? argv[3] : nullptr);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
