// The crash reporter: the filter in the crashing process, the reporter that a
// second copy of the executable runs, the exception texts and the dump.
#include "YxGenI/Wer.h"

#include "YxGenI/Format.h"
#include "YxGenI/FsCleanOldFiles.h"
#include "YxGenI/Module.h"
#include "YxGenI/Paths.h"
#include "YxGenI/Processes.h"
#include "YxGenI/RegKey.h"
#include "YxGenI/Thread.h"
#include "YxGenI/Trace.h"
#include "platform/PlatformErr.h"

#include <dbghelp.h>
#include <psapi.h>

#include <stdarg.h>
#include <string.h>

// The reporter copies these structures byte for byte out of the crashed process and carries
// addresses as uint32_t. Both sides run the same executable, so a build with another layout must
// stop here: 20 bytes of header fields and 15 four-byte parameters make the 80.
static_assert(sizeof(EXCEPTION_RECORD) == 80, "the exception record of a 32-bit process");
static_assert(sizeof(EXCEPTION_POINTERS) == 8, "the exception pointers of a 32-bit process");

namespace {

// --- the crashing side ----------------------------------------------------------------

typedef DWORD(WINAPI* GetModuleFileNameExFn)(HANDLE process, HMODULE module, wchar_t* name, DWORD size);
typedef BOOL(WINAPI* GetModuleInformationFn)(HANDLE process, HMODULE module, MODULEINFO* info, DWORD size);

// Set by the first exception: a second one, while the first is reported,
// starts no second reporter.
LONG s_filterEntered = 0;
// Made before any crash: the filter allocates nothing.
wchar_t s_moduleName[YX_WER_MODULE_NAME_CHARS];
// Shared by two steps of the filter: LoadSystemLibrary builds its paths here first, then
// CrashFilter writes the command line over them.
wchar_t s_cmdLine[YX_WER_CMDLINE_CHARS];

// This text must stay in step with ReadHexList. The numbers are hex without a 0x prefix, because
// ReadHex rejects the letter x, and the dashes are its separators. Process 420 and thread 696
// begin the first option as 1a4-2b8-, followed by the address of the exception pointers.
const wchar_t kOptionsFormat[] = L" -writedump=%x-%x-%p -excmdlname=\"%s\" -excmdl=%p-%x";

// The options after the quoted path. The formatter's secure form writes wide
// text into the caller's buffer without allocating.
HRESULT FormatOptions(wchar_t* out, UINT count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // A negative count means the text did not fit, which becomes a failure so that a cut command
    // line is never started.
    int n = YxFmtCrtBufSecureW(out, count, format, args);
    va_end(args);
    return n < 0 ? YX_E_SIZE_LIMIT : S_OK;
}

HRESULT AppendOptions(wchar_t* out, UINT count, DWORD processId, DWORD threadId, uint32_t exceptionPointers,
                      const wchar_t* moduleFileName, uint32_t moduleBase, uint32_t moduleSize)
{
    return FormatOptions(out, count, kOptionsFormat, (unsigned)processId, (unsigned)threadId,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(exceptionPointers)),
                         moduleFileName ? moduleFileName : L"",
                         reinterpret_cast<void*>(static_cast<uintptr_t>(moduleBase)), (unsigned)moduleSize);
}

// A library of the system folder, its path built in the command-line buffer
// (free until the command line is written).
HMODULE LoadSystemLibrary(const wchar_t* name)
{
    const UINT nameLen = (UINT)wcslen(name);
    UINT n = ::GetSystemDirectoryW(s_cmdLine, YX_WER_CMDLINE_CHARS);
    // On success n excludes the terminator; when the buffer is too small it is the size needed,
    // which this test rejects as well. The 1 is for the backslash, and >= keeps a place for the
    // terminator.
    if (!n || n + 1 + nameLen >= YX_WER_CMDLINE_CHARS)
        return nullptr;
    s_cmdLine[n++] = L'\\';
    memcpy(s_cmdLine + n, name, (nameLen + 1) * sizeof(wchar_t));
    return ::LoadLibraryW(s_cmdLine);
}

// The module functions: kernel32's K32 names (Windows 7 and later), else
// Psapi.dll's. Null when neither library has both.
HMODULE LoadModuleFunctions(GetModuleFileNameExFn* getName, GetModuleInformationFn* getInfo)
{
    static const struct
    {
        const wchar_t* library;
        const char* nameFn;
        const char* infoFn;
    } kSources[] = {{L"kernel32.dll", "K32GetModuleFileNameExW", "K32GetModuleInformation"},
                    {L"Psapi.dll", "GetModuleFileNameExW", "GetModuleInformation"}};
    for (const auto& source : kSources)
    {
        HMODULE lib = LoadSystemLibrary(source.library);
        if (!lib)
            return nullptr;
        *getName =
            reinterpret_cast<GetModuleFileNameExFn>(reinterpret_cast<void (*)()>(::GetProcAddress(lib, source.nameFn)));
        *getInfo = reinterpret_cast<GetModuleInformationFn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(lib, source.infoFn)));
        // The caller gets the library still loaded and must free it once it has finished with both
        // functions. A library that lacks either function is released before the next is tried.
        if (*getName && *getInfo)
            return lib;
        ::FreeLibrary(lib);
    }
    return nullptr;
}

// The module holding the exception address: its name into the module-name
// buffer (empty when unknown), base and size.
void FindCrashModule(const void* address, uint32_t* base, uint32_t* size)
{
    s_moduleName[0] = 0;
    *base = *size = 0;
    GetModuleFileNameExFn getName = nullptr;
    GetModuleInformationFn getInfo = nullptr;
    HMODULE lib = LoadModuleFunctions(&getName, &getInfo);
    if (!lib)
        return;
    // The address flag makes the call look for the module that contains the address. The reference
    // count is left alone, so this handle must not be freed. For an address outside every module,
    // such as a jump through a null pointer, the name stays empty and base and size stay 0.
    HMODULE module = nullptr;
    if (address &&
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<const wchar_t*>(address), &module))
    {
        MODULEINFO info = {};
        if (getInfo(::GetCurrentProcess(), module, &info, sizeof(info)))
        {
            *base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.lpBaseOfDll));
            *size = static_cast<uint32_t>(info.SizeOfImage);
        }
        DWORD n = getName(::GetCurrentProcess(), module, s_moduleName, YX_WER_MODULE_NAME_CHARS);
        // A cut name may come back without its terminator.
        s_moduleName[n < YX_WER_MODULE_NAME_CHARS ? n : YX_WER_MODULE_NAME_CHARS - 1] = 0;
    }
    ::FreeLibrary(lib);
}

// Starts a second copy of the executable with the crash data on its command line and waits for it
// to end. Each path returns EXCEPTION_CONTINUE_SEARCH, so the system's own crash handling still
// follows, whether or not a reporter ran.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers)
{
    // The exchange is atomic and returns the old value, so when two threads crash together exactly
    // one of them sees 0 and goes on. The flag is never cleared.
    if (::InterlockedExchange(&s_filterEntered, 1))
        return EXCEPTION_CONTINUE_SEARCH;
    const DWORD processId = ::GetCurrentProcessId();
    const DWORD threadId = ::GetCurrentThreadId();
    const void* address = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionAddress : nullptr;
    uint32_t base = 0, size = 0;
    // Must come before the path is written below, because the library lookup inside uses s_cmdLine
    // as its scratch buffer.
    FindCrashModule(address, &base, &size);

    // `"<own path>" <options>`, the path read straight into place.
    const UINT room = YX_WER_CMDLINE_CHARS - 1;
    DWORD n = ::GetModuleFileNameW(nullptr, s_cmdLine + 1, room);
    // A path that fills the buffer returns n equal to room and is refused here, as is one that
    // would leave no space for the closing quote and the options.
    if (!n || n + 2 >= room)
        return EXCEPTION_CONTINUE_SEARCH;
    s_cmdLine[0] = L'"';
    s_cmdLine[n + 1] = L'"';
    // With a path of 20 characters the quotes stand at 0 and 21 and the options start at 22, which
    // is n + 2. They bring their own leading space.
    if (FAILED(AppendOptions(s_cmdLine + n + 2, YX_WER_CMDLINE_CHARS - (n + 2), processId, threadId,
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointers)), s_moduleName, base, size)))
        return EXCEPTION_CONTINUE_SEARCH;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // The program name is taken from the quoted first part of the command line, so the quotes
    // matter for a path with spaces. CreateProcessW may change the text in place, which needs a
    // writable buffer. The wait keeps this process and its exception data alive while the reporter
    // reads them.
    if (::CreateProcessW(nullptr, s_cmdLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    {
        ::CloseHandle(process.hThread);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hProcess);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// --- reading the command line back --------------------------------------------------------

// One to eight hex digits, then the separator (0: the end of the text).
bool ReadHex(const wchar_t*& p, const wchar_t* end, wchar_t separator, uint32_t* out)
{
    uint32_t value = 0;
    int digits = 0;
    // Each digit shifts the value by four bits: "1a4" goes 0x1, 0x1a, 0x1a4. With separator 0 the
    // loop also stops at a null character inside the text, which the check for the end then
    // rejects.
    for (; p < end && *p != separator; ++p, ++digits)
    {
        wchar_t c = *p;
        uint32_t d;
        if (c >= L'0' && c <= L'9')
            d = c - L'0';
        else if (c >= L'a' && c <= L'f')
            d = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            d = c - L'A' + 10;
        else
            return false;
        // Eight digits fill the 32 bits. A ninth would push the first one out unnoticed, so it is
        // refused, even when the leading digits are zeros.
        if (digits == 8)
            return false;
        value = value << 4 | d;
    }
    if (!digits)
        return false;
    if (separator)
    {
        if (p == end)
            return false;
        ++p;
    }
    else if (p != end)
        return false;
    *out = value;
    return true;
}

// "h-h[-h]" exactly: count numbers of the form above.
bool ReadHexList(const YxStrPieceW& text, uint32_t* values, int count)
{
    const wchar_t* p = text.m_p;
    const wchar_t* end = p + text.GetLength();
    // Every number but the last must be followed by a dash, and the last must reach the end. For a
    // count of 3, "1-2" fails for want of a second dash and "1-2-3-4" fails at the third one. On
    // failure some values may already be written, so callers must drop them.
    for (int i = 0; i < count; ++i)
        if (!ReadHex(p, end, i + 1 < count ? L'-' : 0, &values[i]))
            return false;
    return true;
}

// A member's text. S_FALSE when the member is missing or its value empty;
// E_INVALIDARG for a value that is not text.
HRESULT OptionText(IYxPrm* options, const char* name, YxStrW& out)
{
    out.Free();
    // A null options object counts as a missing member, so a program without parsed options takes
    // the same path as one started without the option.
    uint32_t index = options ? options->FindByName(name) : YX_PRM_NO_INDEX;
    YX_VAL* value = index == YX_PRM_NO_INDEX ? nullptr : options->GetAt(index, nullptr);
    if (!value || !value->kind)
        return S_FALSE;
    const uint32_t kind = YxValOwnedKind(value->kind);
    HRESULT hr;
    if (kind == YX_VALKIND_STRW)
    {
        YxStrPieceW piece = value->GetStrPieceW();
        hr = out.AssignPart(piece.m_p, piece.GetLength());
    }
    else if (kind == YX_VALKIND_STRA)
    {
        YxStrPieceA piece = value->GetStrPieceA();
        hr = out.AssignA(piece.m_p, piece.GetLength());
    }
    else
        // A number or a flag under this name is still a reporter's option,
        // only not one this program writes.
        return E_INVALIDARG;
    if (FAILED(hr))
        return hr;
    // Empty text is reported like a missing member, so callers that test for S_OK need no length
    // check of their own.
    return out.GetLength() ? S_OK : S_FALSE;
}

YxStrPieceW PieceOf(const YxStrW& s)
{
    YxStrPieceW p;
    p.Set(s.GetBuffer(), s.GetLength());
    return p;
}

// --- the reporter -----------------------------------------------------------------------

YxWerOsInfoFn s_osInfo = &YxGetOsInfo;

// The process the reporter may act on: its own parent, started before it
// (an id can be reused once its process is gone) and running its own image.
// Any other gives E_ACCESSDENIED before anything is read.
HRESULT OpenCrashedProcess(DWORD processId, YxHndT& process, YxStrW& ownPath)
{
    HRESULT hr = S_OK;
    ownPath = YxGetModuleFileName(nullptr, &hr);
    if (FAILED(hr))
        return hr;
    if (!processId || processId == ::GetCurrentProcessId())
        return E_ACCESSDENIED;

    YX_PROCESSES_INFOS snapshot;
    DWORD session = YX_SESSION_ALL;
    if (FAILED(hr = snapshot.Load(session)))
        return hr;
    const DWORD self = ::GetCurrentProcessId();
    DWORD parent = 0;
    // Finds this process in the snapshot to learn its parent's id. If the entry is not there,
    // parent stays 0 and the comparison below refuses, since a processId of 0 has been turned away
    // already.
    for (UINT i = 0; i < snapshot.GetCount(); ++i)
        if (snapshot.GetAt(i)->processId == self)
            parent = snapshot.GetAt(i)->parentProcessId;
    if (parent != processId)
        return E_ACCESSDENIED;

    // The process is opened before its start time and image are checked. While the handle is open
    // the id cannot pass to another process, so these checks and the caller's memory read concern
    // the same one.
    process.Attach(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE | PROCESS_VM_READ, FALSE, processId));
    if (!process.IsSet())
        return E_ACCESSDENIED;
    FILETIME created, ownCreated, unused;
    // A real parent cannot have started after its child. A later creation time means the id now
    // belongs to a newer process; equal times are accepted.
    if (!::GetProcessTimes(process, &created, &unused, &unused, &unused) ||
        !::GetProcessTimes(::GetCurrentProcess(), &ownCreated, &unused, &unused, &unused) ||
        ::CompareFileTime(&created, &ownCreated) > 0)
        return E_ACCESSDENIED;
    YxStrW parentPath = YxGetProcessModuleFileName(process, nullptr, &hr);
    // The comparison is ordinal and ignores case, so the result does not depend on the user's
    // locale. An empty path is refused before it is compared.
    if (FAILED(hr) || !parentPath.GetLength() ||
        ::CompareStringOrdinal(parentPath.GetBuffer(), (int)parentPath.GetLength(), ownPath.GetBuffer(),
                               (int)ownPath.GetLength(), TRUE) != CSTR_EQUAL)
    {
        process.Close();
        return E_ACCESSDENIED;
    }
    return S_OK;
}

// The 8-byte pointers, then the 80-byte record they point at. A failed read
// leaves the record zero: the callback runs all the same.
HRESULT ReadExceptionRecord(HANDLE process, uint32_t address, EXCEPTION_RECORD* record)
{
    // The address belongs to the crashed process and must not be dereferenced here. The same holds
    // for the ExceptionRecord pointer read from it, which is why a second ReadProcessMemory
    // follows.
    EXCEPTION_POINTERS pointers = {};
    SIZE_T n = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), &pointers,
                             sizeof(pointers), &n) ||
        n != sizeof(pointers))
        return YxPlatLastError();
    if (!pointers.ExceptionRecord)
        return S_FALSE;
    // Read into a local copy first: a read that fails halfway then leaves the caller's record
    // untouched instead of half filled.
    EXCEPTION_RECORD copy;
    if (!::ReadProcessMemory(process, pointers.ExceptionRecord, &copy, sizeof(copy), &n) || n != sizeof(copy))
        return YxPlatLastError();
    *record = copy;
    return S_OK;
}

// Runs the callback beside the dump writing. It keeps a bare pointer to the crash info on
// RunReporter's stack, so RunReporter must wait for the thread before it returns.
class CallbackThread : public YxThr
{
public:
    explicit CallbackThread(YX_WER_CRASH_INFO* info) : m_info(info) {}
    ~CallbackThread() { Close(); }

    // The callback's result becomes the thread's exit code, which RunReporter reads back as an
    // HRESULT.
    DWORD ThrFunc() override { return m_info->callback(m_info); }

private:
    YX_WER_CRASH_INFO* m_info;
};

// Reads the command line, checks the process it names, copies the exception record, then runs the
// callback on a thread while the dump is written on this one. The record must be read before the
// thread starts, because the callback gets the same info object.
HRESULT RunReporter(IYxPrm* options, YxWerCrashFn callback)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Wer", L"Reporter");
    YX_WER_CRASH_INFO info;
    DWORD processId = 0, threadId = 0;
    uint32_t pointers = 0;
    hr = YxWerReadCmdLine(options, &processId, &threadId, &pointers, &info);
    // S_FALSE means there is no writedump option. Here that is an error, as a reporter without a
    // process has nothing to report, and a success code would hide it.
    if (hr != S_OK)
        return hr = FAILED(hr) ? hr : E_INVALIDARG;
    info.callback = callback;

    YxStrW ownPath;
    {
        YxHndT process;
        if (FAILED(hr = OpenCrashedProcess(processId, process, ownPath)))
            return hr;
        ReadExceptionRecord(process, pointers, &info.exception);
    }

    CallbackThread thread(&info);
    if (callback)
        hr = thread.Start();

    YX_OS_INFO os = {};
    HRESULT step = s_osInfo(&os, YX_OSINFO_VERSION);
    // A dump that is not needed counts as S_FALSE, which is a success and so does not hide the
    // callback's result below. If the version query itself fails, no dump is tried.
    if (SUCCEEDED(step))
        step = YxWerIsDumpNeeded(os.version, os.servicePack)
                   ? YxWerWriteDump(ownPath.GetBuffer(), processId, threadId, pointers, true)
                   : S_FALSE;
    // If the thread did not start, that failure is kept and the dump's result is dropped, though
    // the dump has still been attempted.
    if (SUCCEEDED(hr))
        hr = step;

    // Whatever failed, the callback's thread ends before the reporter does.
    thread.Wait(INFINITE);
    // The callback's exit code is returned only when the thread started and the dump step did not
    // fail. Without a callback the dump step's own result is returned, S_FALSE included.
    if (SUCCEEDED(hr) && callback)
        hr = (HRESULT)thread.GetExitCode();
    return hr;
}

// --- the dump settings ------------------------------------------------------------------

const wchar_t kLocalDumpsKey[] = L"Software\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps";
// A 32-bit process is normally redirected to its own view of HKLM\Software. The 64-bit flag makes
// it read the view in which the system keeps these settings.
const REGSAM kDumpKeyAccess = KEY_READ | KEY_WOW64_64KEY;
const DWORD kDumpFlagsMini = 0x121;  // data segments, unloaded modules, process and thread data
const DWORD kDumpFlagsFull = 0x123;  // and the full memory

// Tells "not there" from real failures such as denied access. Callers turn the first into a
// default or a skip and pass the second on.
bool IsMissing(HRESULT hr)
{
    return hr == YxHresFromWin32(ERROR_FILE_NOT_FOUND) || hr == YxHresFromWin32(ERROR_PATH_NOT_FOUND);
}

// Each value is looked up in the program's subkey (which may be missing),
// then in the key. A value of another registry type than its setting's is a
// failure, not a default: the settings are not what they say.
class DumpSettings
{
public:
    DumpSettings(YxRegKey& subKey, YxRegKey& key) : m_keys{&subKey, &key} {}

    HRESULT Dword(const wchar_t* name, DWORD def, DWORD* out)
    {
        YX_VAL value;
        HRESULT hr = Query(name, value);
        // The default applies only when neither key has the value. A stored 0 is kept as 0, which
        // matters for DumpCount, where it turns dumps off.
        if (hr == S_FALSE)
            value.data.u32 = def;
        else if (FAILED(hr))
            return hr;
        else if (value.kind != YX_VALKIND_U32)
            return DISP_E_TYPEMISMATCH;
        *out = value.data.u32;
        return S_OK;
    }

    HRESULT Text(const wchar_t* name, YxStrW& out)
    {
        out.Free();
        YX_VAL value;
        HRESULT hr = Query(name, value);
        // A missing text is a success with out left empty. YxWerWriteDump reads an empty folder as
        // "no dumps wanted".
        if (hr != S_OK)
            return SUCCEEDED(hr) ? S_OK : hr;
        // An empty text may come back without a kind.
        if (value.kind == YX_VALKIND_STRW)
            out = value.DetachStrW();
        else if (value.kind != YX_VALKIND_EMPTY)
            return DISP_E_TYPEMISMATCH;
        return S_OK;
    }

private:
    // S_FALSE when neither key has the value.
    HRESULT Query(const wchar_t* name, YX_VAL& value)
    {
        for (YxRegKey* key : m_keys)
        {
            // The program's subkey may not have been opened, in which case it has no handle and
            // the lookup moves on to the general key.
            if (!key->GetHandle())
                continue;
            value.Reset();
            HRESULT hr = key->QueryValue(name, &value);
            // Only a missing value leads to the next key. Any other failure in the subkey ends the
            // lookup, so a setting that exists but cannot be read is not replaced by the general
            // one.
            if (!IsMissing(hr))
                return hr;
        }
        return S_FALSE;
    }

    YxRegKey* m_keys[2];
};

}  // namespace

// --- public ---------------------------------------------------------------------------------

HRESULT YxWerFormatCmdLine(wchar_t* buffer, UINT count, const wchar_t* exePath, DWORD processId, DWORD threadId,
                           uint32_t exceptionPointers, const wchar_t* moduleFileName, uint32_t moduleBase,
                           uint32_t moduleSize)
{
    if (!buffer || !exePath)
        return E_INVALIDARG;
    const size_t n = wcslen(exePath);
    // The path and its two quotes must leave at least one character. A path of 10 characters is
    // refused with a count of 12 and passes with 13, although the options then fail to fit and
    // give the same error code.
    if (!count || n + 2 >= count)
    {
        if (count)
            buffer[0] = 0;
        return YX_E_SIZE_LIMIT;
    }
    buffer[0] = L'"';
    memcpy(buffer + 1, exePath, n * sizeof(wchar_t));
    buffer[n + 1] = L'"';
    HRESULT hr = AppendOptions(buffer + n + 2, count - (UINT)(n + 2), processId, threadId, exceptionPointers,
                               moduleFileName, moduleBase, moduleSize);
    // The quoted path is already in the buffer at this point. Emptying it keeps a caller from
    // using a command line without its options.
    if (FAILED(hr))
        buffer[0] = 0;
    return hr;
}

HRESULT YxWerReadCmdLine(IYxPrm* options, DWORD* processId, DWORD* threadId, uint32_t* exceptionPointers,
                         YX_WER_CRASH_INFO* info)
{
    if (!processId || !threadId || !exceptionPointers || !info)
        return E_INVALIDARG;
    YxStrW text;
    HRESULT hr = OptionText(options, "writedump", text);
    // S_FALSE goes back to the caller unchanged and means the option is absent or empty, so
    // callers must test for S_OK and not just for success.
    if (hr != S_OK)
        return hr;
    uint32_t ids[3];
    if (!ReadHexList(PieceOf(text), ids, 3))
        return E_INVALIDARG;
    uint32_t module[2];
    // Once writedump is present, excmdl must be there and well formed, so even S_FALSE is an error
    // here. The name below may be empty, because the filter sends an empty one when it cannot tell
    // the module.
    if (OptionText(options, "excmdl", text) != S_OK || !ReadHexList(PieceOf(text), module, 2))
        return E_INVALIDARG;
    YxStrW name;
    if (FAILED(hr = OptionText(options, "excmdlname", name)))
        return hr;

    *processId = ids[0];
    *threadId = ids[1];
    *exceptionPointers = ids[2];
    // The outputs are filled only after every option has been read, so a failure leaves them as
    // they were. moduleFileName is taken after the move because it refers to the text in the
    // holder of the same info; changing the holder later would leave it stale.
    info->moduleFileNameHolder = static_cast<YxStrW&&>(name);
    info->moduleFileName = YxStrOrEmptyW(info->moduleFileNameHolder.GetStr());
    info->moduleBase = module[0];
    info->moduleSize = module[1];
    return S_OK;
}

// Decides which role this process plays. Without a writedump option it installs the crash filter
// and returns; with one it is the reporter, and the call lasts until the report is done. Both can
// return S_OK, so the caller needs installed to tell them apart: it is true only after the filter
// has been set.
HRESULT YxWerInit(IYxPrm* options, bool* installed, YxWerCrashFn callback)
{
    if (installed)
        *installed = false;
    YxStrW text;
    HRESULT hr = OptionText(options, "writedump", text);
    if (hr == S_FALSE)
    {
        ::SetUnhandledExceptionFilter(&CrashFilter);
        if (installed)
            *installed = true;
        return S_OK;
    }
    if (FAILED(hr))
        return hr;
    return RunReporter(options, callback);
}

bool YxWerIsDumpNeeded(uint32_t version, uint32_t servicePack)
{
    // The edition code and the server bit are no part of the version: every
    // Vista edition without a service pack lacks the local dumps.
    const uint32_t vista = 0x02060000u;
    // Clearing the low byte makes 0x02060003 compare equal to vista. With a servicePack of 0 a
    // dump is then needed, with 0x10000 it is not, and version 0x02060100 needs none whatever its
    // service pack.
    const uint32_t v = version & 0xFFFFFF00u;
    return v < vista || (v == vista && servicePack <= 0xFFFFu);
}

// Returns the function in use before, so a caller can put it back afterwards. Null restores the
// default, so s_osInfo is never null when RunReporter calls it.
YxWerOsInfoFn YxWerSetOsInfoSeam(YxWerOsInfoFn seam)
{
    YxWerOsInfoFn previous = s_osInfo;
    s_osInfo = seam ? seam : &YxGetOsInfo;
    return previous;
}

namespace {

struct ExceptionName
{
    DWORD code;
    const char* name;
};
// Searched from the top by code. Access violations and in-page errors are left out because
// YxWerDescribeException handles them first, with details from their parameters.
const ExceptionName kExceptionNames[] = {
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};
const DWORD kAccessViolation = 0xC0000005;
const DWORD kInPageError = 0xC0000006;

// A parameter the record does not carry reads as 0: the record may come from
// a damaged process.
ULONG_PTR Parameter(const EXCEPTION_RECORD* record, DWORD index)
{
    // The count comes from another process's memory and may be anything. Limiting it to the
    // array's size means that a count of 200 still cannot lead to a read past the 15 entries.
    DWORD count = record->NumberParameters;
    if (count > EXCEPTION_MAXIMUM_PARAMETERS)
        count = EXCEPTION_MAXIMUM_PARAMETERS;
    return index < count ? record->ExceptionInformation[index] : 0;
}

HRESULT AccessText(YxStrA& out, const EXCEPTION_RECORD* record)
{
    // For these two exceptions the first parameter is the kind of access and the second the
    // address. A record without parameters reads as 0 for both and is therefore described as a
    // read at address 0.
    const ULONG_PTR operation = Parameter(record, 0);
    void* address = reinterpret_cast<void*>(Parameter(record, 1));
    HRESULT hr = S_OK;
    switch (operation)
    {
    case 0: out.FormatHr(hr, "Read at 0x%p", address); break;
    case 1: out.FormatHr(hr, "Write at 0x%p", address); break;
    case 8: out.FormatHr(hr, "User-mode DEP violation at 0x%p", address); break;
    default: out.FormatHr(hr, "Unknown op-%08X at 0x%p", (unsigned)operation, address); break;
    }
    return hr;
}

}  // namespace

HRESULT YxWerDescribeException(YxStrA& out, const EXCEPTION_RECORD* record)
{
    if (!record)
        return E_INVALIDARG;
    const DWORD code = record->ExceptionCode;
    HRESULT hr = S_OK;
    if (code == kAccessViolation || code == kInPageError)
    {
        YxStrA access;
        if (FAILED(hr = AccessText(access, record)))
            return hr;
        if (code == kAccessViolation)
            out.FormatHr(hr, "ACCESS_VIOLATION: %s", access.GetBuffer());
        else
        {
            // The third parameter is the NTSTATUS of the failed read.
            YxStrW status;
            // Setting this bit turns an NTSTATUS into its HRESULT form, as HRESULT_FROM_NT does:
            // 0xC000009C becomes 0xD000009C. Without it the code would be looked up as an ordinary
            // HRESULT.
            YxHresToText((HRESULT)(Parameter(record, 2) | 0x10000000u), status, 1033, true, &YxGetHresMessage, nullptr);
            out.FormatHr(hr, "IN_PAGE_ERROR: %s: %S", access.GetBuffer(), YxStrOrEmptyW(status.GetBuffer()));
        }
        return hr;
    }
    for (const ExceptionName& entry : kExceptionNames)
        if (entry.code == code)
            return out.Assign(entry.name);
    // Codes outside the table are still reported by number, so 0xE06D7363 becomes
    // UNKNOWN_0xE06D7363.
    out.FormatHr(hr, "UNKNOWN_0x%08X", (unsigned)code);
    return hr;
}

HRESULT YxWerFormatCrashLocation(YxStrA& out, const YX_WER_CRASH_INFO* info)
{
    if (!info)
        return E_INVALIDARG;
    YxStrA description;
    HRESULT hr = YxWerDescribeException(description, &info->exception);
    if (FAILED(hr))
        return hr;
    YxStrA name;
    if (FAILED(hr = name.AssignW(YxPathFindFileName(YxStrOrEmptyW(info->moduleFileName)))))
        return hr;
    // The offset in the module stays the same wherever the module is loaded, so reports can be
    // compared: address 0x00401234 with base 0x00400000 gives 0x1234. For an unknown module the
    // base is 0 and the full address is shown after an empty name.
    const uint32_t offset =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->exception.ExceptionAddress)) - info->moduleBase;
    out.FormatHr(hr, "%s!0x%p: %s", YxStrOrEmptyA(name.GetBuffer()),
                 reinterpret_cast<void*>(static_cast<uintptr_t>(offset)), YxStrOrEmptyA(description.GetBuffer()));
    return hr;
}

HRESULT YxWerWriteDump(const wchar_t* exePath, DWORD processId, DWORD threadId, uint32_t exceptionPointers,
                       bool clientPointers)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Wer", L"YxWerWriteDump");
    // The bare file name serves twice, as the program's subkey under LocalDumps and as the start
    // of the dump's file name.
    const wchar_t* exeName = YxPathFindFileName(YxStrOrEmptyW(exePath));
    if (!*exeName)
        return hr = E_FAIL;

    YxRegKey key, subKey;
    // Without the LocalDumps key no dumps have been asked for, so the result is S_FALSE and not an
    // error.
    hr = key.Open(YX_REG_KEY_PATH(HKEY_LOCAL_MACHINE, kLocalDumpsKey), kDumpKeyAccess);
    if (IsMissing(hr))
        return hr = S_FALSE;
    if (FAILED(hr))
        return hr;
    // Opened relative to the general key. A missing subkey is normal and leaves subKey without a
    // handle, which DumpSettings skips.
    hr = subKey.Open(YX_REG_KEY_PATH(key.GetHandle(), exeName), kDumpKeyAccess);
    if (FAILED(hr) && !IsMissing(hr))
        return hr;

    DumpSettings settings(subKey, key);
    DWORD dumpType = 1, customFlags = kDumpFlagsMini, dumpCount = 10;
    YxStrW folder;
    // All four values are read whatever the dump type, so a CustomDumpFlags of the wrong registry
    // type stops the dump even when DumpType is 1 or 2.
    if (FAILED(hr = settings.Dword(L"DumpType", 1, &dumpType)) ||
        FAILED(hr = settings.Dword(L"CustomDumpFlags", kDumpFlagsMini, &customFlags)) ||
        FAILED(hr = settings.Text(L"DumpFolder", folder)) || FAILED(hr = settings.Dword(L"DumpCount", 10, &dumpCount)))
        return hr;
    // This check also protects the subtraction below: a dumpCount of 0 minus 1 would wrap to
    // 0xFFFFFFFF.
    if (!folder.GetLength() || !dumpCount)
        return hr = S_FALSE;
    DWORD dumpFlags;
    switch (dumpType)
    {
    // Custom flags can add to the small dump but not take from it: a value of 0x2 gives 0x123.
    case 0: dumpFlags = customFlags | kDumpFlagsMini; break;
    case 1: dumpFlags = kDumpFlagsMini; break;
    case 2: dumpFlags = kDumpFlagsFull; break;
    default:
        // Checked before anything in the folder is touched.
        return hr = YX_E_UNSUPPORTED;
    }

    // One less than the limit, to make room for the dump about to be written: a DumpCount of 10
    // passes 9.
    if (FAILED(hr = FsCleanOldFiles(folder.GetBuffer(), L"dmp", dumpCount - 1, nullptr)))
        return hr;
    YxStrW fileName, path;
    // The process id is written in decimal, so app.exe with id 420 gives app.exe.420.dmp. An older
    // dump of the same name is overwritten, because the file is opened with truncation.
    fileName.FormatHr(hr, L"%s.%u.dmp", exeName, (unsigned)processId);
    if (FAILED(hr) || FAILED(hr = path.AssignPart(folder.GetBuffer())))
        return hr;
    path.AppendPathHr(hr, fileName);
    if (FAILED(hr))
        return hr;
    YxFileHnd file(YxCreateFile(path.GetBuffer(),
                                YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE | YX_STGOPEN_TRUNCATE | YX_STGOPEN_READWRITE,
                                nullptr, &hr));
    if (!file.IsSet())
        return hr;

    typedef BOOL(WINAPI * MiniDumpWriteDumpFn)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                               PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
    // The module object must outlive the call through writeDump, since the function pointer is
    // valid only while the library stays loaded.
    YxModule dbghelp;
    MiniDumpWriteDumpFn writeDump = nullptr;
    if (FAILED(hr = dbghelp.Load(L"dbghelp.dll", YX_LOAD_SYSTEM32)) ||
        FAILED(hr = dbghelp.GetProc("MiniDumpWriteDump", &writeDump)))
        return hr;
    YxHndT process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_DUP_HANDLE | PROCESS_VM_READ, FALSE, processId));
    if (!process.IsSet())
        return hr = YxPlatLastError();

    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = threadId;
    exception.ExceptionPointers = reinterpret_cast<PEXCEPTION_POINTERS>(static_cast<uintptr_t>(exceptionPointers));
    // When true, the pointers are addresses in the target process and the dump writer fetches them
    // from there. The reporter passes true because its value came from the crashed process.
    exception.ClientPointers = clientPointers;
    // With no exception address the whole exception block is left out, and the dump is written
    // without a faulting thread or record.
    if (!writeDump(process, processId, file, static_cast<MINIDUMP_TYPE>(dumpFlags),
                   exceptionPointers ? &exception : nullptr, nullptr, nullptr))
        return hr = YxPlatLastError();
    return hr = S_OK;
}
