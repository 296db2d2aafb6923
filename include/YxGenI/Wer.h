// The crash reporter. A crashing process does not report from inside itself:
// an unhandled-exception filter starts a second copy of the executable with
// the option `writedump` and waits for it. That copy reads the exception
// record out of the crashed process, hands it to the application's callback
// on a thread of its own, and on systems without Windows' own local dumps
// writes a minidump as the `LocalDumps` registry settings ask.
#pragma once

#include "YxGenI/Prm.h"
#include "YxGenI/Str.h"
#include "YxGenI/SysInfo.h"

struct YX_WER_CRASH_INFO;

// The application's crash callback: called on a thread of its own while the
// dump is written; what it returns becomes the reporter's exit code.
typedef uint32_t (*YxWerCrashFn)(YX_WER_CRASH_INFO* info);

// What the reporter knows of a crash.
struct YX_WER_CRASH_INFO
{
    EXCEPTION_RECORD exception;     // read from the crashed process; all zero when that failed
    const wchar_t* moduleFileName;  // full path of the module holding the exception address; never null
    uint32_t moduleBase;            // its load address in the crashed process
    uint32_t moduleSize;            // its image size
    YxStrW moduleFileNameHolder;    // owns the text above
    YxWerCrashFn callback;

    YX_WER_CRASH_INFO() : moduleFileName(L""), moduleBase(0), moduleSize(0), callback(nullptr)
    {
        ZeroMemory(&exception, sizeof(exception));
    }
    YX_WER_CRASH_INFO(const YX_WER_CRASH_INFO&) = delete;
    YX_WER_CRASH_INFO& operator=(const YX_WER_CRASH_INFO&) = delete;
};

// Without a non-empty `writedump` option in the command-line options (null:
// none): installs the filter, sets *installed and returns S_OK. With it: runs
// as the reporter and returns its result (the callback's code when everything
// succeeded); the caller then ends the process.
//
// The reporter's command line can come from anyone: a malformed one is
// E_INVALIDARG; one that names another process than this one's parent, or a
// parent that runs another image, is E_ACCESSDENIED. Either way nothing is
// read or written and the callback is not called.
HRESULT YxWerInit(IYxPrm* options, bool* installed, YxWerCrashFn callback);

// The name of the exception (and, for an access violation or an in-page
// error, what was accessed where). E_INVALIDARG for a null record.
HRESULT YxWerDescribeException(YxStrA& out, const EXCEPTION_RECORD* record);

// "<module file name>!0x<offset>: <description>" in UTF-8: the module's name
// after its last '\', the exception address minus the module base, and
// YxWerDescribeException's text. E_INVALIDARG for a null record.
HRESULT YxWerFormatCrashLocation(YxStrA& out, const YX_WER_CRASH_INFO* info);

// Writes a minidump of a process as the `LocalDumps` settings of the
// executable's file name ask (HKLM, 64-bit view; values of the subkey named
// after the file, else of the key, else the defaults). S_FALSE and nothing
// written without the key, with an empty DumpFolder or a DumpCount of 0;
// E_FAIL for a path without a file name; YX_E_UNSUPPORTED for an unknown
// DumpType. An exception-pointers address of 0 writes the dump without
// exception information.
HRESULT YxWerWriteDump(const wchar_t* exePath, DWORD processId, DWORD threadId, uint32_t exceptionPointers,
                       bool clientPointers);

// --- the reporter's command line -------------------------------------------------------

// The filter's buffers, made before any crash: nothing is allocated while
// crashing.
#define YX_WER_MODULE_NAME_CHARS 2080u
#define YX_WER_CMDLINE_CHARS 8192u

// `"exePath" -writedump=%x-%x-%p -excmdlname="%s" -excmdl=%p-%x` into the
// buffer, as the filter builds it (no allocation). A null module name is
// written empty. E_INVALIDARG for a null buffer or path, YX_E_SIZE_LIMIT when
// the line does not fit (the buffer then holds an empty text).
HRESULT YxWerFormatCmdLine(wchar_t* buffer, UINT count, const wchar_t* exePath, DWORD processId, DWORD threadId,
                           uint32_t exceptionPointers, const wchar_t* moduleFileName, uint32_t moduleBase,
                           uint32_t moduleSize);

// Reads the reporter's options back: the ids and the address of
// `writedump`, and the module's name, base and size into the record. S_FALSE
// without a non-empty `writedump` (the filter's case); E_INVALIDARG for a value
// that is not exactly the form above (1 to 8 hex digits per number).
HRESULT YxWerReadCmdLine(IYxPrm* options, DWORD* processId, DWORD* threadId, uint32_t* exceptionPointers,
                         YX_WER_CRASH_INFO* info);

// --- the version gate ----------------------------------------------------------------------

// True when the system lacks Windows' own local dumps, so that the reporter
// writes one: a version (edition code and server bit aside) below Windows
// Vista's, or Vista itself without a service pack.
bool YxWerIsDumpNeeded(uint32_t version, uint32_t servicePack);

// Test seam for the system information the gate reads (Wine reports a
// version that never dumps). Null restores YxGetOsInfo; returns the previous.
typedef HRESULT (*YxWerOsInfoFn)(YX_OS_INFO* info, uint32_t flags);
YxWerOsInfoFn YxWerSetOsInfoSeam(YxWerOsInfoFn seam);
