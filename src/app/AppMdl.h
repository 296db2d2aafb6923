// The module runner: the process's mode (crash reporter, elevated helper,
// closing the running instances, or the normal start), the process-wide log
// and the user-interface language.
#pragma once

#include "YxGenI/Log.h"
#include "YxGenI/Wer.h"

// The main body: what the runner calls in each mode.
class CApp
{
public:
    virtual HRESULT Init() = 0;
    // The normal start, with the command-line text.
    virtual HRESULT Run(const wchar_t* cmdLine) = 0;
    virtual void Uninit() = 0;
    // Mode `exit`.
    virtual HRESULT Exit() = 0;
    // A failed normal start.
    virtual void ReportError(HWND owner, HRESULT hr) = 0;
    virtual HRESULT DispatchSrvInit() = 0;
    virtual void DispatchSrvUninit() = 0;

protected:
    ~CApp() {}
};

// The module's lock count and critical section.
class CAppMdl
{
public:
    // The runner: parses the command line (without the program's name) and
    // runs one mode; its result is the process's exit code.
    static HRESULT RunMain(CApp& body, const wchar_t* cmdLine);
    // The log object while a mode runs, else null.
    static CYxLog* GetLog();
};

// The process UI language (1033 until ReadProductLanguage ran).
LANGID YxAppGetUiLanguage();
void YxAppSetUiLanguage(LANGID language);

// Reads `ProductLanguage` (HKCU Settings.LM, then HKLM Settings; 1033 when
// both give 0) into the process UI language. S_OK always.
HRESULT ReadProductLanguage();
// The text as wcstol with base 10 reads it: leading blanks and a sign, digits
// up to the first other character; 0 for null or no digits.
long YxAppParseDecimal(const wchar_t* text);

// Configures the log (not opened) with a file "YYYYMMDD_hhmmss_mmm.log" (UTC)
// in the trace folder, which it creates.
HRESULT ConfigureLog(CYxLog& log, int32_t keepCount, IYxLogKeyProvider* provider);
// The log's file name for a UTC time.
HRESULT YxAppLogFileName(const SYSTEMTIME& utc, YxStrW& out);

// The elevated helper's mode.
HRESULT RunDispatchServer(CApp& body);
// The crash reporter's callback.
uint32_t ReportCrash(YX_WER_CRASH_INFO* info);
