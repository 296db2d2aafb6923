// What the crash reporter's test program shares between its GoogleTest cases
// and its own entry, which runs the crashing child (`--yx-wer-child`) and the
// reporter (`-writedump`, as the filter starts it) before GoogleTest.
//
// The test hands its settings to the child through the environment, and the
// reporter inherits them from the child: nothing of the test is on the
// reporter's command line, which stays the filter's own.
#pragma once

#include <windows.h>

#include <string>

namespace yxwer {

// The folder that receives the report files (report-<pid>.txt from the
// callback, result-<pid>.txt from the entry) and the child's child.txt.
extern const wchar_t kEnvOut[];
// "vvvvvvvv-ssssssss": the version word and service pack the gate reads in the
// reporter. Unset: the system's own answer.
extern const wchar_t kEnvVersion[];
// A named event the callback sets once it runs (the second-exception case).
extern const wchar_t kEnvEvent[];

// What the callback returns, and so the reporter's exit code.
const uint32_t kCallbackCode = 0x5A;
// Held by the crashing child as typed text would be: it must appear in no
// report.
extern const char kMarker[];

// "key=value" lines of a report file; empty when missing.
std::string ReportValue(const std::string& report, const std::string& key);

}  // namespace yxwer
