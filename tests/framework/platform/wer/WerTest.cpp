// The crash reporter: exception texts, the version gate and the reporter's
// command line in this process; the reporter's refusals and the dump
// settings against the real registry; and real crashes of a child of this
// program, reported by a grandchild that the child's filter starts.
//
// The cases write HKLM LocalDumps\<this program> and share one CTest
// resource lock, since CTest runs them as parallel processes.
#include "WerTestProgram.h"

#include "PlatformTestUtil.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Prm.h"
#include "YxGenI/Processes.h"
#include "YxGenI/Trace.h"
#include "YxGenI/Wer.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The result expected for DumpType values 3, 4 and 0xFFFFFFFE in the dump setting cases.
const HRESULT kUnsupported = static_cast<HRESULT>(0x80004021);  // CO_E_NOT_SUPPORTED
// Serves both as the code of hand-made records and as the exit code of a crashed child, because a
// process ended by an unhandled exception exits with the exception's code.
const DWORD kAccessViolation = 0xC0000005;

// The length goes along with the pointer, so a zero inside the text does not cut it; an empty
// string is built without asking for its buffer.
std::string Str(const YxStrA& s) { return s.GetLength() ? std::string(s.GetBuffer(), s.GetLength()) : std::string(); }

// Lets wide paths be compared with the reporter's UTF-8 texts and be printed in failure messages.
// The text goes in through c_str(), so it ends at its first zero.
std::string Utf8(const std::wstring& text)
{
    YxStrA s;
    s.AssignW(text.c_str());
    return Str(s);
}

// Eight upper case digits with leading zeros and no prefix, the form of the values in the report
// files: 0x10 gives "00000010".
std::string Hex(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof(text), "%08X", (unsigned)value);
    return text;
}

// The reverse of Hex. An empty text gives 0 and raises no error, so a value absent from a report
// shows up as 0 in the comparison that follows.
uint32_t HexValue(const std::string& text) { return (uint32_t)strtoul(text.c_str(), nullptr, 16); }

// The name that forms the registry subkey and the dump's file name. For a path without a backslash
// find_last_of gives npos, npos + 1 wraps to 0, and the whole path is returned.
std::wstring ExeName()
{
    std::wstring path = yxpt::ExePath();
    return path.substr(path.find_last_of(L'\\') + 1);
}

// Hands back the bag even when parsing fails and leaves the parse status to the caller through hr,
// so that malformed lines can be passed on to the reader under test. Failing to create the bag is
// the one thing reported here.
YxP<IYxPrm> ParseCmdLine(const std::wstring& line, HRESULT* hr = nullptr)
{
    YxP<IYxPrm> bag;
    EXPECT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    HRESULT r = YxOptsParseCmdLine(bag, line.c_str(), YX_SZ, 0, nullptr);
    if (hr)
        *hr = r;
    return bag;
}

// Writes the line just as the filter would, with a default program path for the cases that do not
// care about it. A formatting failure is recorded by EXPECT, and the case then goes on with what
// the buffer holds.
std::wstring CmdLine(DWORD pid, DWORD tid, uint32_t pointers, const wchar_t* module, uint32_t base, uint32_t size,
                     const wchar_t* exe = L"C:\\Program Files (x86)\\Tavrel\\Tavrel.exe")
{
    wchar_t buffer[YX_WER_CMDLINE_CHARS];
    EXPECT_EQ(S_OK, YxWerFormatCmdLine(buffer, YX_WER_CMDLINE_CHARS, exe, pid, tid, pointers, module, base, size));
    return buffer;
}

// --- exception texts ------------------------------------------------------------------

EXCEPTION_RECORD Record(DWORD code, std::vector<ULONG_PTR> params = {}, void* address = nullptr)
{
    // Zeroed first, so parameter slots that the caller does not fill read as 0.
    EXCEPTION_RECORD r = {};
    r.ExceptionCode = code;
    r.ExceptionAddress = address;
    // The count is taken from the list as given, while the copy below stops at the array's end.
    r.NumberParameters = (DWORD)params.size();
    for (size_t i = 0; i < params.size() && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
        r.ExceptionInformation[i] = params[i];
    return r;
}

// The common path of the text cases: a description that fails is reported here, and the returned
// text is then compared by the caller.
std::string Describe(const EXCEPTION_RECORD& r)
{
    YxStrA out;
    EXPECT_EQ(S_OK, YxWerDescribeException(out, &r));
    return Str(out);
}

// Codes outside the table, among them 0 and the code of C++ exceptions, must come out as
// UNKNOWN_0x with eight digits rather than fail.
TEST(WerDescribe, NamesEveryCodeOfTheTableAndUnknownOnesInHex)
{
    const struct
    {
        DWORD code;
        const char* text;
    } cases[] = {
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
        {0x12345678, "UNKNOWN_0x12345678"},
        {0, "UNKNOWN_0x00000000"},
        {0xE06D7363, "UNKNOWN_0xE06D7363"},
    };
    // The records all carry the parameters 1 and 0x10, which an access violation would print as a
    // write at 0x00000010. The exact comparison therefore also shows that these codes leave their
    // parameters out of the text.
    for (const auto& c : cases)
        EXPECT_EQ(c.text, Describe(Record(c.code, {1, 0x10}))) << std::hex << c.code;
}

// The first parameter picks the operation (0 read, 1 write, 8 DEP) and the second is the address.
// Other operations are printed as a number, so {2, 0xDEADBEEF} becomes "Unknown op-00000002 at
// 0xDEADBEEF".
TEST(WerDescribe, AccessViolationTellsTheOperationAndTheAddress)
{
    const struct
    {
        std::vector<ULONG_PTR> params;
        const char* text;
    } cases[] = {
        {{0, 0x10}, "ACCESS_VIOLATION: Read at 0x00000010"},
        {{1, 0x10}, "ACCESS_VIOLATION: Write at 0x00000010"},
        {{8, 0x7FFE0000}, "ACCESS_VIOLATION: User-mode DEP violation at 0x7FFE0000"},
        {{2, 0xDEADBEEF}, "ACCESS_VIOLATION: Unknown op-00000002 at 0xDEADBEEF"},
        {{0xFFFFFFFF, 0}, "ACCESS_VIOLATION: Unknown op-FFFFFFFF at 0x00000000"},
        // A record that carries no parameters reads them as zero, never as
        // whatever its unused slots hold.
        {{}, "ACCESS_VIOLATION: Read at 0x00000000"},
    };
    for (const auto& c : cases)
    {
        // For the row without parameters the slots are filled with 1 and 0x10 while the count
        // stays 0. Code that ignored the count would answer "Write at 0x00000010" instead of the
        // expected read at 0.
        EXCEPTION_RECORD r = Record(kAccessViolation, c.params);
        if (c.params.empty())
            r.ExceptionInformation[0] = 1, r.ExceptionInformation[1] = 0x10;
        EXPECT_EQ(c.text, Describe(r));
    }
    // A damaged record's count beyond the array is cut to it.
    EXCEPTION_RECORD r = Record(kAccessViolation, {1, 0x20});
    // The first two slots still hold 1 and 0x20, so the text must be the same as with a correct
    // count of 2.
    r.NumberParameters = 0xFFFFFFFF;
    EXPECT_EQ("ACCESS_VIOLATION: Write at 0x00000020", Describe(r));
}

TEST(WerDescribe, InPageErrorAddsTheStatusTextOfItsNtStatus)
{
    // STATUS_DEVICE_DATA_ERROR as an HRESULT of the NT facility bit.
    // (Wine's tables have no text for it: the code alone then.)
    YxStrW status;
    // 0xC000009C with the bit 0x10000000 added is 0xD000009C. The expected text is fetched with
    // the same function, so the case holds whatever message the running system has for the code.
    YxHresToText((HRESULT)0xD000009C, status, 1033, true, &YxGetHresMessage, nullptr);
    // Position 0 means the text begins with the code; a missing code would give npos and fail as
    // well.
    EXPECT_EQ(0u, Utf8(YxStrOrEmptyW(status.GetBuffer())).find("0xD000009C"));
    EXPECT_EQ("IN_PAGE_ERROR: Read at 0x00001000: " + Utf8(YxStrOrEmptyW(status.GetBuffer())),
              Describe(Record(0xC0000006, {0, 0x1000, 0xC000009C})));
    // Without the third parameter the status is 0 with the bit.
    std::string text = Describe(Record(0xC0000006, {1, 0x2000}));
    // The prefix alone is compared: 0 with the bit added is 0x10000000, and whatever message may
    // follow it depends on the system.
    EXPECT_EQ(0u, text.find("IN_PAGE_ERROR: Write at 0x00002000: 0x10000000")) << text;
}

// Both text functions refuse a null input with E_INVALIDARG instead of reading through it.
TEST(WerDescribe, NullRecordIsInvalid)
{
    YxStrA out;
    EXPECT_EQ(E_INVALIDARG, YxWerDescribeException(out, nullptr));
    EXPECT_EQ(E_INVALIDARG, YxWerFormatCrashLocation(out, nullptr));
}

// The location is the last component of the module's path, the address minus the module's base,
// and then the exception text. With base 0x00400000 and address 0x00401234 the offset is
// 0x00001234; an address equal to the base gives 0.
TEST(WerLocation, NamesTheModuleFileTheOffsetAndTheException)
{
    const struct
    {
        const wchar_t* module;
        uint32_t base;
        uint32_t address;
        const char* text;
    } cases[] = {
        {L"C:\\Program Files (x86)\\Tavrel\\Tavrel.exe", 0x00400000, 0x00401234,
         "Tavrel.exe!0x00001234: ACCESS_VIOLATION: Write at 0x00000010"},
        {L"Z:\\\x0422\x0430\x0432\\\x0422\x0430\x0432\x0440\x0435\x043B\x044C.dll", 0x10000000, 0x10000000,
         "\xD0\xA2\xD0\xB0\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBB\xD1\x8C.dll!0x00000000: ACCESS_VIOLATION: Write at "
         "0x00000010"},
        {L"NoFolder.dll", 0x00400000, 0x00400010, "NoFolder.dll!0x00000010: ACCESS_VIOLATION: Write at 0x00000010"},
        // The filter found no module: no name, the address itself.
        {L"", 0, 0x00123456, "!0x00123456: ACCESS_VIOLATION: Write at 0x00000010"},
    };
    for (const auto& c : cases)
    {
        YX_WER_CRASH_INFO info;
        // The 32-bit address is widened through uintptr_t first, so the cast to a pointer starts
        // from an integer of the pointer's own size.
        info.exception = Record(kAccessViolation, {1, 0x10}, reinterpret_cast<void*>((uintptr_t)c.address));
        info.moduleFileName = c.module;
        info.moduleBase = c.base;
        YxStrA out;
        EXPECT_EQ(S_OK, YxWerFormatCrashLocation(out, &info));
        EXPECT_EQ(c.text, Str(out));
    }
}

// --- the version gate -----------------------------------------------------------------

TEST(WerGate, DumpsOnlyWhereTheSystemHasNoLocalDumps)
{
    const struct
    {
        // Packed from the high byte down: the kind of Windows (1 for the 9x line, 2 for NT), major
        // version, minor version, edition. 0x02060100 is thus NT 6.1, and 0x02060085 is 6.0 with
        // the edition byte 0x85.
        uint32_t version;
        // The major service pack number sits in the upper 16 bits and the minor one in the lower:
        // 0x00010000 is SP1, while 0x0000FFFF still counts as no service pack.
        uint32_t servicePack;
        bool dump;
    } cases[] = {
        {0x02050100, 0x00030000, true},         // XP SP3
        {0x02050200 | 0x80, 0x00020000, true},  // Server 2003 SP2
        {0x02060000, 0x00000000, true},         // Vista without a service pack, no edition known
        {0x02060001, 0x00000000, true},         // Vista Home without a service pack
        {0x02060008, 0x0000FFFF, true},         // Vista Ultimate, a minor number only
        {0x02060085, 0x00000000, true},         // a server edition of 6.0
        {0x02060000, 0x00010000, false},        // Vista SP1 has the local dumps
        {0x02060003, 0x00020000, false},        // Vista Business SP2
        {0x02060100, 0x00000000, false},        // Windows 7 (what Wine reports)
        {0x020601FF, 0x00010000, false},       {0x020A0000, 0x00000000, false},  // Windows 10
        {0x01040A00, 0x00000000, true},                                          // Windows 98
    };
    // The rows for 6.0 fix two borders: the edition byte must not change the answer, and the
    // service pack must reach 0x00010000 before the gate closes.
    for (const auto& c : cases)
        EXPECT_EQ(c.dump, YxWerIsDumpNeeded(c.version, c.servicePack))
            << std::hex << c.version << " sp " << c.servicePack;
}

// --- the command line -------------------------------------------------------------------

TEST(WerCmdLine, ParsesBackToWhatTheFilterWrote)
{
    // The paths hold spaces, brackets, commas, equal signs, semicolons and Cyrillic letters, which
    // must pass through quoting and the option parser unchanged. The numbers include 0 and
    // 0xFFFFFFFF, the ends of the 32-bit range.
    const struct
    {
        DWORD pid, tid;
        uint32_t pointers;
        const wchar_t* module;
        uint32_t base, size;
        const wchar_t* exe;
    } cases[] = {
        {0x1A4, 0x2B8, 0x0012FF40, L"C:\\Program Files (x86)\\Tavrel\\Tavrel.exe", 0x00400000, 0x0001A000,
         L"C:\\Program Files (x86)\\Tavrel\\Tavrel.exe"},
        {1, 2, 0xFFFFFFFF, L"C:\\Windows\\System32\\ntdll.dll", 0x7C900000, 0xFFFFFFFF, L"C:\\T.exe"},
        {0xFFFFFFFF, 0xFFFFFFFF, 1, L"D:\\a-b=c,d [e] {f}\\x;y.dll", 0, 0, L"D:\\a b\\(x86)\\T.exe"},
        {0x20, 0x24, 0x00DEAD00, L"C:\\\x0422\x0430\x0432\x0440\x0435\x043B\x044C\\M.dll", 0x10000000, 0x1000,
         L"C:\\\x0422\\T.exe"},
        // No module was found: the name stays empty.
        {0x30, 0x34, 0x0012FF00, L"", 0, 0, L"C:\\T.exe"},
    };
    for (const auto& c : cases)
    {
        // The round trip has three steps: format the line, parse it into a bag of options, read
        // the values back from the bag. The numbers travel in hex, so pid 0x1A4 and tid 0x2B8
        // appear as 1a4-2b8.
        std::wstring line = CmdLine(c.pid, c.tid, c.pointers, c.module, c.base, c.size, c.exe);
        HRESULT parsed;
        YxP<IYxPrm> bag = ParseCmdLine(line, &parsed);
        // ASSERT rather than EXPECT, since comparing values read from a line that did not parse
        // would tell nothing.
        ASSERT_EQ(S_OK, parsed) << Utf8(line);
        YX_WER_CRASH_INFO info;
        DWORD pid = 0, tid = 0;
        uint32_t pointers = 0;
        ASSERT_EQ(S_OK, YxWerReadCmdLine(bag, &pid, &tid, &pointers, &info)) << Utf8(line);
        EXPECT_EQ(c.pid, pid);
        EXPECT_EQ(c.tid, tid);
        EXPECT_EQ(c.pointers, pointers);
        EXPECT_EQ(std::wstring(c.module), info.moduleFileName) << Utf8(line);
        EXPECT_EQ(c.base, info.moduleBase);
        EXPECT_EQ(c.size, info.moduleSize);
        // The program's own path comes first, whole.
        EXPECT_EQ(Utf8(c.exe), Utf8(bag->GetAt(0, nullptr)->GetStrPieceW().GetSz())) << Utf8(line);
    }
    // The layout the filter's caller relies on, digit for digit.
    EXPECT_EQ(L"\"C:\\T.exe\" -writedump=1a4-2b8-0012FF40 -excmdlname=\"C:\\M.dll\" -excmdl=00400000-1a000",
              CmdLine(0x1A4, 0x2B8, 0x0012FF40, L"C:\\M.dll", 0x00400000, 0x1A000, L"C:\\T.exe"));
}

// Three outcomes are told apart. Without a writedump value, or with an empty one, the line is not
// a reporter's and gives S_FALSE, even if excmdl is there. Once the value is present, it must be
// three hex numbers joined by single dashes and excmdl two, or the result is E_INVALIDARG. A
// prefix, a blank, an empty field or a ninth digit is refused.
TEST(WerCmdLine, RefusesAnythingButTheExactForm)
{
    const struct
    {
        const wchar_t* line;
        HRESULT hr;
    } cases[] = {
        {L"T.exe", S_FALSE},
        {L"T.exe -writedump=", S_FALSE},
        {L"T.exe -writedump=\"\" -excmdl=1-2", S_FALSE},
        {L"T.exe -writedump=1-2-3 -excmdlname=\"m\" -excmdl=4-5", S_OK},
        {L"T.exe -writedump=1-2-3 -excmdl=4-5", S_OK},  // the name is text only: it may be missing
        {L"T.exe -writedump=1-2 -excmdl=4-5", E_INVALIDARG},
        {L"T.exe -writedump=1-2-3-4 -excmdl=4-5", E_INVALIDARG},
        {L"T.exe -writedump=1--3 -excmdl=4-5", E_INVALIDARG},
        {L"T.exe -writedump=1-2-3- -excmdl=4-5", E_INVALIDARG},
        {L"T.exe -writedump=123456789-2-3 -excmdl=4-5", E_INVALIDARG},
        {L"T.exe -writedump=0x1-2-3 -excmdl=4-5", E_INVALIDARG},
        {L"T.exe -writedump=1-2-3g -excmdl=4-5", E_INVALIDARG},
        {L"T.exe -writedump=\" 1-2-3\" -excmdl=4-5", E_INVALIDARG},
        {L"T.exe -writedump=1-2-3", E_INVALIDARG},
        {L"T.exe -writedump=1-2-3 -excmdl=4", E_INVALIDARG},
        {L"T.exe -writedump=1-2-3 -excmdl=4-5-6", E_INVALIDARG},
        {L"T.exe -writedump=1-2-3 -excmdl=", E_INVALIDARG},
        {L"T.exe -writedump=[1,2] -excmdl=4-5", E_INVALIDARG},
    };
    for (const auto& c : cases)
    {
        // The parser's own status is not asked for: the verdict under test is the one
        // YxWerReadCmdLine gives on the resulting bag.
        YxP<IYxPrm> bag = ParseCmdLine(c.line);
        YX_WER_CRASH_INFO info;
        DWORD pid = 0, tid = 0;
        uint32_t pointers = 0;
        EXPECT_EQ(c.hr, YxWerReadCmdLine(bag, &pid, &tid, &pointers, &info)) << Utf8(c.line);
    }
}

TEST(WerCmdLine, LineThatDoesNotFitIsRefusedAndLeftEmpty)
{
    // The name alone would fit, leaving 40 characters. The quoted program path, the option names,
    // the quotes and the numbers of this call take 68, so the whole line is too long.
    std::wstring longModule(YX_WER_CMDLINE_CHARS - 40, L'm');
    wchar_t buffer[YX_WER_CMDLINE_CHARS];
    // A mark that the refusal has to overwrite; without it the check for an empty buffer could
    // pass on a chance zero.
    buffer[0] = L'x';
    EXPECT_EQ(YX_E_SIZE_LIMIT,
              YxWerFormatCmdLine(buffer, YX_WER_CMDLINE_CHARS, L"C:\\T.exe", 1, 2, 3, longModule.c_str(), 4, 5));
    EXPECT_EQ(0, buffer[0]);
    // The array is larger than the 8 characters stated here, so the function must go by the size
    // it is told and not write a cut line.
    EXPECT_EQ(YX_E_SIZE_LIMIT, YxWerFormatCmdLine(buffer, 8, L"C:\\Tavrel.exe", 1, 2, 3, L"m", 4, 5));
    EXPECT_EQ(0, buffer[0]);
    // A missing program path is an invalid argument and not a matter of size, even though the
    // stated size is too small as well.
    EXPECT_EQ(E_INVALIDARG, YxWerFormatCmdLine(buffer, 8, nullptr, 1, 2, 3, L"m", 4, 5));
}

// --- the dump settings ----------------------------------------------------------------------

const wchar_t kLocalDumps[] = L"Software\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps";

// The LocalDumps key and its subkey for this program. What a killed run left
// is removed first; a key that holds anything else is another program's
// (never on a test prefix), and the cases that need the key absent or write
// its values skip then.
class LocalDumps
{
public:
    // The order matters: this program's own subkey goes first, so that whatever is counted
    // afterwards can be put down to someone else.
    LocalDumps() : m_sub(std::wstring(kLocalDumps) + L"\\" + ExeName())
    {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_sub.c_str());
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLocalDumps, 0, KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
        {
            DWORD subKeys = 0, values = 0;
            ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr);
            ::RegCloseKey(key);
            // Stays false when the key could not be opened, so the cases are then free to create
            // it and write its values.
            m_foreign = subKeys || values;
            if (!m_foreign)
                ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLocalDumps, KEY_WOW64_64KEY, 0);
        }
    }
    // Runs also when a failed ASSERT returns from the test early.
    ~LocalDumps() { Remove(); }

    // Cases that depend on the key's own values must ask this first, because Set and CreateKey
    // fail the test on a key with other content.
    bool Foreign() const { return m_foreign; }

    // Also called between the rows of a table, so that the values of one row do not leak into the
    // next. With foreign content present it is limited to this program's subkey.
    void Remove()
    {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_sub.c_str());
        if (!m_foreign)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kLocalDumps);
    }

    // Sub: the program's subkey; otherwise the key itself (only when not
    // another program's).
    void Set(bool sub, const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        // A failed ASSERT leaves this function but not the calling test: the failure is recorded
        // and the test runs on without the value.
        ASSERT_TRUE(sub || !m_foreign);
        HKEY key = nullptr;
        // The call opens an existing key or creates it along with its missing parents, so writing
        // a value to the subkey also brings LocalDumps itself into being.
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub ? m_sub.c_str() : kLocalDumps, 0, nullptr, 0,
                                                   KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr));
        EXPECT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        ::RegCloseKey(key);
    }
    void SetDword(bool sub, const wchar_t* name, DWORD value) { Set(sub, name, REG_DWORD, &value, sizeof(value)); }
    void SetText(bool sub, const wchar_t* name, const std::wstring& text)
    {
        // The size of a REG_SZ value is counted in bytes and includes the terminating zero: a text
        // of 3 characters is stored as 8 bytes.
        Set(sub, name, REG_SZ, text.c_str(), (DWORD)((text.size() + 1) * sizeof(wchar_t)));
    }
    // Makes the key without writing a value, for the row that tells an empty key from an absent
    // one.
    void CreateKey()
    {
        ASSERT_FALSE(m_foreign);
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLocalDumps, 0, nullptr, 0,
                                                   KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr));
        ::RegCloseKey(key);
    }

private:
    std::wstring m_sub;
    // Decided once in the constructor; content that another program adds later does not change it.
    bool m_foreign = false;
};

// Names without their folder, subfolders left out. As a set they compare equal whatever order the
// file system lists them in. A folder that cannot be listed gives an empty set.
std::set<std::wstring> FilesIn(const std::wstring& dir)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    // A do loop, because FindFirstFileW has already delivered the first entry.
    do
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.insert(data.cFileName);
    while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
}

// A file whose last write lies hoursAgo in the past.
void MakeOldFile(const std::wstring& path, int hoursAgo)
{
    ASSERT_TRUE(yxpt::WriteFileBytes(path, "old"));
    // The right to write attributes is enough for SetFileTime; the contents are not opened for
    // writing again.
    HANDLE f = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // FILETIME is two 32-bit halves without 64-bit alignment. The union joins them so that the
    // subtraction can borrow from the upper half.
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    // File times count units of 100 ns, 10,000,000 to the second. Three hours are 3 * 3600 *
    // 10,000,000 = 108,000,000,000 units, more than 32 bits hold, hence the 64-bit factor.
    t.QuadPart -= (ULONGLONG)hoursAgo * 3600 * 10000000ull;
    FILETIME when = {t.LowPart, t.HighPart};
    // The two null arguments leave the creation and access times as they are; the last write time
    // alone is moved back.
    EXPECT_TRUE(::SetFileTime(f, nullptr, nullptr, &when));
    ::CloseHandle(f);
}

TEST(WerDump, SettingsThatAskForNoDumpWriteNothing)
{
    LocalDumps key;
    yxpt::TempDir dir;
    // Marks a column as not set. The row for a very large DumpType therefore uses 0xFFFFFFFE, as
    // 0xFFFFFFFF would leave the value out.
    const DWORD kNoValue = 0xFFFFFFFF;
    const struct
    {
        const char* what;
        bool needsKey;          // the key itself is written (or must be absent)
        bool createKey;         // the key exists, without values of its own
        const wchar_t* folder;  // null: not set
        DWORD count, type;      // kNoValue: not set
        DWORD keyCount, keyType;
        HRESULT hr;  // 1: any failure
    } cases[] = {
        {"no LocalDumps key", true, false, nullptr, kNoValue, kNoValue, kNoValue, kNoValue, S_FALSE},
        {"a key without values", true, true, nullptr, kNoValue, kNoValue, kNoValue, kNoValue, S_FALSE},
        {"no folder", false, false, nullptr, 5, 1, kNoValue, kNoValue, S_FALSE},
        {"an empty folder", false, false, L"", 5, 1, kNoValue, kNoValue, S_FALSE},
        {"a count of 0", false, false, L"*", 0, 1, kNoValue, kNoValue, S_FALSE},
        {"DumpType 3", false, false, L"*", 1, 3, kNoValue, kNoValue, kUnsupported},
        {"DumpType 0xFFFFFFFE", false, false, L"*", 1, 0xFFFFFFFE, kNoValue, kNoValue, kUnsupported},
        {"DumpType from the key", true, false, L"*", 1, kNoValue, kNoValue, 3, kUnsupported},
        {"the subkey's count over the key's", true, false, L"*", 1, 4, 0, kNoValue, kUnsupported},
        {"the key's count when the subkey has none", true, false, L"*", kNoValue, 4, 0, kNoValue, S_FALSE},
    };
    // The last two rows show precedence and order. With 1 in the subkey and 0 in the key, the
    // subkey's count wins and the run gets as far as refusing DumpType 4. With no count in the
    // subkey, the key's 0 applies and ends the run with S_FALSE before the type is judged.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Such rows write values into the shared key or need it absent, so foreign settings would
        // either be altered or decide the result.
        if (c.needsKey && key.Foreign())
        {
            printf("skipped \"%s\": LocalDumps holds another program's settings\n", c.what);
            continue;
        }
        key.Remove();
        // Kept only if nothing cleans the folder: a count of 1 would delete it.
        MakeOldFile(dir / L"older.dmp", 1);
        if (c.createKey)
            key.CreateKey();
        // An asterisk stands for the temporary folder, whose path is not known when the table is
        // built. An empty text is still written as a value, unlike null, which leaves DumpFolder
        // absent.
        if (c.folder)
            key.SetText(true, L"DumpFolder", wcscmp(c.folder, L"*") ? c.folder : dir.Path());
        if (c.count != kNoValue)
            key.SetDword(true, L"DumpCount", c.count);
        if (c.type != kNoValue)
            key.SetDword(true, L"DumpType", c.type);
        if (c.keyCount != kNoValue)
            key.SetDword(false, L"DumpCount", c.keyCount);
        if (c.keyType != kNoValue)
            key.SetDword(false, L"DumpType", c.keyType);
        // The row's code must match exactly, which keeps "no dump asked for" (S_FALSE) apart from
        // a dump type that is refused.
        EXPECT_EQ(c.hr,
                  YxWerWriteDump(yxpt::ExePath().c_str(), ::GetCurrentProcessId(), ::GetCurrentThreadId(), 0, true));
        // One comparison covers both sides: no new file was written, and the older dump was not
        // deleted by the cleanup.
        EXPECT_EQ(std::set<std::wstring>{L"older.dmp"}, FilesIn(dir.Path()));
    }
}

// A setting that exists with the wrong registry type is an error, unlike an absent one, which ends
// quietly with S_FALSE or lets the key's value apply.
TEST(WerDump, ValueOfAnotherTypeEndsTheDumpWithAFailure)
{
    LocalDumps key;
    yxpt::TempDir dir;
    const struct
    {
        const char* what;
        bool folderAsNumber;
        bool countAsText;
    } cases[] = {{"DumpFolder as a number", true, false}, {"DumpCount as text", false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        key.Remove();
        MakeOldFile(dir / L"older.dmp", 1);
        if (c.folderAsNumber)
            key.SetDword(true, L"DumpFolder", 1);
        else
            key.SetText(true, L"DumpFolder", dir.Path());
        if (c.countAsText)
            key.SetText(true, L"DumpCount", L"1");
        else
            key.SetDword(true, L"DumpCount", 1);
        HRESULT hr = YxWerWriteDump(yxpt::ExePath().c_str(), ::GetCurrentProcessId(), 0, 0, true);
        // Which failure it is stays open, but S_FALSE would not do: FAILED is true for codes with
        // the top bit set.
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(std::set<std::wstring>{L"older.dmp"}, FilesIn(dir.Path()));
    }
}

// The settings are looked up by the program's file name. A path that ends in a backslash and a
// null path have none, so the result is E_FAIL and not the S_FALSE of missing settings.
TEST(WerDump, PathWithoutAFileNameFails)
{
    EXPECT_EQ(E_FAIL, YxWerWriteDump(L"C:\\Tavrel\\", ::GetCurrentProcessId(), 0, 0, true));
    EXPECT_EQ(E_FAIL, YxWerWriteDump(nullptr, ::GetCurrentProcessId(), 0, 0, true));
}

// --- the reporter's refusals ------------------------------------------------------------------

int s_callbackCalls = 0;
// Passed to YxWerInit in the refusal cases. The count must still be 0 afterwards, which shows that
// the refusal came before the callback.
uint32_t CountingCallback(YX_WER_CRASH_INFO*)
{
    ++s_callbackCalls;
    return 0;
}

// Reports the XP SP3 values from the gate's table in place of the running system's, so the gate
// asks for a dump on whatever Windows runs the tests.
HRESULT OpenGate(YX_OS_INFO* info, uint32_t)
{
    info->version = 0x02050100;
    info->servicePack = 0x00030000;
    return S_OK;
}

// Windows has no plain query for the filter: setting one returns the one before. The filter is
// therefore taken out for a moment and put straight back.
LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter()
{
    LPTOP_LEVEL_EXCEPTION_FILTER current = ::SetUnhandledExceptionFilter(nullptr);
    ::SetUnhandledExceptionFilter(current);
    return current;
}

// A child of this program that waits: a process running this image that is
// not this process's parent.
class SleepingChild
{
public:
    SleepingChild()
    {
        // Kept in a named string because CreateProcessW may write into the command line it is
        // given, so a literal or a const buffer will not do.
        std::wstring line = yxpt::Quote(yxpt::ExePath()) + L" --yx-wer-child sleep 30000";
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        // The thread handle is not needed and is closed at once, while the process handle is kept
        // for the destructor. If the start fails, m_pi stays zero, so Pid() gives 0 and the
        // destructor does nothing.
        if (::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi))
            ::CloseHandle(m_pi.hThread);
    }
    ~SleepingChild()
    {
        // TerminateProcess merely starts the end of the process, so the wait gives it up to 5
        // seconds to be gone before the handle is closed.
        if (m_pi.hProcess)
        {
            ::TerminateProcess(m_pi.hProcess, 0);
            ::WaitForSingleObject(m_pi.hProcess, 5000);
            ::CloseHandle(m_pi.hProcess);
        }
    }
    DWORD Pid() const { return m_pi.dwProcessId; }

private:
    PROCESS_INFORMATION m_pi = {};
};

// Walks a process snapshot to this process's own entry and returns the parent recorded there, or 0
// if the entry is not found.
DWORD ParentPid()
{
    YX_PROCESSES_INFOS snapshot;
    DWORD session = YX_SESSION_ALL;
    EXPECT_EQ(S_OK, snapshot.Load(session));
    for (UINT i = 0; i < snapshot.GetCount(); ++i)
        if (snapshot.GetAt(i)->processId == ::GetCurrentProcessId())
            return snapshot.GetAt(i)->parentProcessId;
    return 0;
}

// A reporter must satisfy two conditions at once: its target is its parent, and the target runs
// the same image. The sleeping child meets the second alone and the real parent the first alone,
// so dropping either check would let one of these rows through.
TEST(WerReporter, ActsOnlyOnItsParentRunningItsOwnImage)
{
    LocalDumps key;
    yxpt::TempDir dir;
    // Complete dump settings, so that a reporter that did act would have a folder to write to and
    // the check for an empty folder means something.
    key.SetText(true, L"DumpFolder", dir.Path());
    key.SetDword(true, L"DumpCount", 5);
    // With the gate open the system's version is no ground for stopping, so the refusals below
    // have to come from the process id. The previous function is put back at the end, as the seam
    // outlasts this test.
    YxWerOsInfoFn previous = YxWerSetOsInfoSeam(&OpenGate);
    LPTOP_LEVEL_EXCEPTION_FILTER filter = CurrentFilter();
    SleepingChild sameImage;
    ASSERT_NE(0u, sameImage.Pid());

    // A real record at a real address of this process, so in the row that names this process the
    // pointer is valid and cannot be the cause of the refusal.
    EXCEPTION_POINTERS pointers = {};
    EXCEPTION_RECORD record = Record(kAccessViolation, {1, 0x10});
    pointers.ExceptionRecord = &record;
    // Cut to 32 bits, the width in which the command line carries the pointer.
    const uint32_t address = (uint32_t)(uintptr_t)&pointers;
    const struct
    {
        const char* what;
        DWORD pid;
    } cases[] = {
        {"a process of this image that is not the parent", sameImage.Pid()},
        {"this process", ::GetCurrentProcessId()},
        {"the parent, which runs another image", ParentPid()},
        {"no process", 0},
        {"a process that does not exist", 0xFFFFFFF0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        YxP<IYxPrm> bag = ParseCmdLine(CmdLine(c.pid, ::GetCurrentThreadId(), address, L"C:\\M.dll", 0, 0));
        // Starts as true, so the check below passes only if YxWerInit itself clears it.
        bool installed = true;
        s_callbackCalls = 0;
        EXPECT_EQ(E_ACCESSDENIED, YxWerInit(bag, &installed, &CountingCallback));
        EXPECT_FALSE(installed);
        EXPECT_EQ(0, s_callbackCalls);
        EXPECT_TRUE(FilesIn(dir.Path()).empty());
    }
    // The same filter as before the calls: a refused reporter must not fall back to installing
    // itself as a normal process would.
    EXPECT_EQ(filter, CurrentFilter());
    YxWerSetOsInfoSeam(previous);
}

// Mutated copies of valid reporter command lines: each is refused whole
// before anything is read, and none installs the filter in this process.
TEST(WerReporter, MutatedCommandLinesAreRefusedWhole)
{
    LocalDumps key;
    yxpt::TempDir dir;
    key.SetText(true, L"DumpFolder", dir.Path());
    key.SetDword(true, L"DumpCount", 5);
    YxWerOsInfoFn previous = YxWerSetOsInfoSeam(&OpenGate);
    LPTOP_LEVEL_EXCEPTION_FILTER filter = CurrentFilter();
    SleepingChild sameImage;

    // The process ids are chosen to reach the later checks: a running process of this image, the
    // real parent, and the largest values. A mutation that leaves the line well-formed must still
    // be refused.
    const std::wstring fixtures[] = {
        CmdLine(sameImage.Pid(), 0x2B8, 0x0012FF40, L"C:\\Program Files (x86)\\Tavrel\\Tavrel.exe", 0x00400000,
                0x1A000),
        CmdLine(ParentPid(), 1, 0x10, L"", 0, 0, yxpt::ExePath().c_str()),
        CmdLine(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, L"D:\\a-b=c,d\\x.dll", 0xFFFFFFFF, 0xFFFFFFFF),
    };
    // The separators, quotes and brackets of the option syntax, hex digits in both cases, the x of
    // a prefix, a Cyrillic letter, an unpaired surrogate, 0xFFFF and a tab.
    const wchar_t alphabet[] = L" -=\"(),[]{}/\\:0123456789abcdefABCDEFxX\x0422\xD800\xFFFF\t";
    // Fixed and printed with failures, so the same edits can be repeated. The process ids inside
    // the fixtures still differ from one run to the next.
    const unsigned seed = 0x5EED0132;
    std::mt19937 random(seed);
    int accepted = 0, runs = 0;
    const DWORD start = ::GetTickCount();
    // Ends after 4000 lines or about 3 seconds, whichever comes first. The unsigned difference
    // stays right when the tick count wraps.
    for (; runs < 4000 && ::GetTickCount() - start < 3000; ++runs)
    {
        std::wstring line = fixtures[random() % 3];
        const int edits = 1 + random() % 4;
        // One to four edits. The loop stops once the line is empty, since the next position is
        // taken modulo its length and would divide by zero.
        for (int e = 0; e < edits && !line.empty(); ++e)
        {
            size_t at = random() % line.size();
            // The subtracted 1 leaves out the literal's terminating zero, so no edit puts a zero
            // into the line.
            wchar_t ch = alphabet[random() % (sizeof(alphabet) / sizeof(wchar_t) - 1)];
            // Overwrite a character, insert one, erase up to 8, cut the line off, or repeat a
            // piece of up to 15 characters. Near the end of the line erase and substr take just
            // what is left.
            switch (random() % 5)
            {
            case 0: line[at] = ch; break;
            case 1: line.insert(line.begin() + at, ch); break;
            case 2: line.erase(at, 1 + random() % 8); break;
            case 3: line.resize(at); break;
            default: line.insert(at, line.substr(at, random() % 16)); break;
            }
        }
        HRESULT parsed;
        YxP<IYxPrm> bag = ParseCmdLine(line, &parsed);
        YX_WER_CRASH_INFO info;
        DWORD pid = 0, tid = 0;
        uint32_t pointers = 0;
        HRESULT read = YxWerReadCmdLine(bag, &pid, &tid, &pointers, &info);
        ASSERT_TRUE(read == S_OK || read == S_FALSE || read == E_INVALIDARG)
            << "seed " << seed << " run " << runs << ": " << std::hex << read << " " << Utf8(line);
        // Without a writedump value YxWerInit would install the filter: that
        // is the child's case, never this process's.
        if (read == S_FALSE)
            continue;
        // Counts the mutants that still read as valid, for example when an edit changed no more
        // than a letter in the module's name.
        accepted += read == S_OK;
        bool installed = true;
        s_callbackCalls = 0;
        HRESULT hr = YxWerInit(bag, &installed, &CountingCallback);
        ASSERT_TRUE(hr == E_ACCESSDENIED || hr == E_INVALIDARG)
            << "seed " << seed << " run " << runs << ": " << std::hex << hr << " " << Utf8(line);
        // Ties the two functions together: a line that the reader accepts is refused for its
        // process, and a line that it rejects is refused for its form.
        ASSERT_EQ(read == S_OK ? E_ACCESSDENIED : E_INVALIDARG, hr) << Utf8(line);
        ASSERT_FALSE(installed);
        ASSERT_EQ(0, s_callbackCalls);
    }
    printf("seed %08X: %d command lines, %d well-formed\n", seed, runs, accepted);
    // At least one mutant must have stayed well-formed, or the run would have tested the syntax
    // check and not the check of the process.
    EXPECT_GT(accepted, 0);
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
    EXPECT_EQ(filter, CurrentFilter());
    YxWerSetOsInfoSeam(previous);
}

// --- real crashes ---------------------------------------------------------------------------------

class EnvScope
{
public:
    // The child inherits these variables, as it is started without an environment of its own. An
    // empty value removes the variable, so the child sees it as unset.
    EnvScope(const wchar_t* name, const std::wstring& value) : m_name(name)
    {
        ::SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
    }
    // Removes the variable instead of restoring an earlier value.
    ~EnvScope() { ::SetEnvironmentVariableW(m_name, nullptr); }

private:
    // The pointer is kept, not the text, so the name must outlive the scope.
    const wchar_t* m_name;
};

// Starts this program as a crashing child with the settings in its
// environment; its output (Wine's debugger writes a backtrace there) goes to
// a file. The child's exit code, or 0xFFFFFFFF when it did not end in time.
DWORD RunCrashingChild(const yxpt::TempDir& dir, const wchar_t* action, const std::wstring& version,
                       const std::wstring& event = std::wstring())
{
    // Named objects, so the variables stay set until the function returns and are in place when
    // the child is created.
    EnvScope out(yxwer::kEnvOut, dir.Path()), ver(yxwer::kEnvVersion, version), ev(yxwer::kEnvEvent, event);
    // The handles must be inheritable, and CreateProcessW must be told to inherit, for the child
    // to be able to use them as its standard streams.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    YxFileHnd output(::CreateFileW((dir / L"output.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, CREATE_ALWAYS, 0, nullptr));
    // Gives the child a valid standard input that is at its end at once.
    YxFileHnd input(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(output.IsSet() && input.IsSet());
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input;
    si.hStdOutput = output;
    si.hStdError = output;
    std::wstring line = yxpt::Quote(yxpt::ExePath()) + L" --yx-wer-child " + action;
    PROCESS_INFORMATION pi = {};
    // A child that could not be started gives the same value as one that ran out of time.
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 0xFFFFFFFF;
    ::CloseHandle(pi.hThread);
    // Kept when the wait fails: the child is then ended with 99, but the code is not read again,
    // so the caller sees 0xFFFFFFFF.
    DWORD code = 0xFFFFFFFF;
    if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(pi.hProcess, &code);
    else
        ::TerminateProcess(pi.hProcess, 99);
    ::CloseHandle(pi.hProcess);
    return code;
}

// Waits for the reporters that wrote "report-<pid>.txt": a child that a
// second exception ended does not wait for its reporter.
void WaitForReporters(const yxpt::TempDir& dir)
{
    for (const std::wstring& name : FilesIn(dir.Path()))
        if (name.compare(0, 7, L"report-") == 0)
        {
            // The process id follows the 7 characters of "report-", and wcstoul stops at the dot
            // of ".txt".
            YxHndT reporter(::OpenProcess(SYNCHRONIZE, FALSE, (DWORD)wcstoul(name.c_str() + 7, nullptr, 10)));
            // Opening fails when the reporter is already gone, and then there is nothing to wait
            // for.
            if (reporter.IsSet())
            {
                EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(reporter, 30000));
            }
        }
}

// The texts of the files "<prefix>-<pid>.txt" in the folder.
std::vector<std::string> Outputs(const yxpt::TempDir& dir, const std::wstring& prefix)
{
    // The texts come in the order of the file names, not of time; the callers therefore check that
    // there is exactly one before using it.
    std::vector<std::string> texts;
    for (const std::wstring& name : FilesIn(dir.Path()))
        if (name.compare(0, prefix.size() + 1, prefix + L"-") == 0)
            texts.push_back(yxpt::ReadFileBytes(dir / name));
    return texts;
}

// Joins three files: the child's own notes on its base, crash site and process id, the reporter's
// account of the crash, and the final result. The child's notes are the yardstick for what the
// reporter read from another process.
TEST(WerCrash, ReporterReadsTheCrashCallsBackAndWritesTheDump)
{
    LocalDumps key;
    yxpt::TempDir dir;
    // A subfolder of its own, so the report files in the outer folder do not appear in the listing
    // of the dumps.
    const std::wstring dumps = dir / L"dumps";
    ASSERT_TRUE(::CreateDirectoryW(dumps.c_str(), nullptr));
    MakeOldFile(dumps + L"\\oldest.dmp", 3);
    MakeOldFile(dumps + L"\\older.dmp", 2);
    MakeOldFile(dumps + L"\\newest.dmp", 1);
    MakeOldFile(dumps + L"\\notes.txt", 4);
    key.SetText(true, L"DumpFolder", dumps);
    // Room for two dumps: the new one and the newest of the three old ones. The text file is the
    // oldest of all and shows that age alone does not get a file deleted.
    key.SetDword(true, L"DumpCount", 2);
    key.SetDword(true, L"DumpType", 1);

    // The version text holds the XP SP3 pair of the gate's table in hex, which opens the gate on
    // newer systems too.
    EXPECT_EQ(kAccessViolation, RunCrashingChild(dir, L"crash", L"02050100-00030000"));

    std::vector<std::string> children = Outputs(dir, L"child");
    ASSERT_EQ(1u, children.size());
    const uint32_t childBase = HexValue(yxwer::ReportValue(children[0], "base"));
    const uint32_t site = HexValue(yxwer::ReportValue(children[0], "site"));
    const std::string childPid = yxwer::ReportValue(children[0], "pid");

    std::vector<std::string> reports = Outputs(dir, L"report");
    ASSERT_EQ(1u, reports.size());
    const std::string& report = reports[0];
    EXPECT_EQ(Hex(kAccessViolation), yxwer::ReportValue(report, "code"));
    EXPECT_EQ("00000001", yxwer::ReportValue(report, "p0"));
    EXPECT_EQ("00000010", yxwer::ReportValue(report, "p1"));
    const uint32_t address = HexValue(yxwer::ReportValue(report, "address"));
    // The faulting instruction lies somewhat past the noted site, so a window of 64 bytes is
    // accepted instead of one exact address.
    EXPECT_TRUE(address >= site && address < site + 64) << std::hex << address << " " << site;
    EXPECT_EQ(Hex(childBase), yxwer::ReportValue(report, "base"));
    // Unsigned arithmetic makes this a check of both ends: an address below the base would wrap to
    // a huge offset and fail too.
    EXPECT_LT(address - childBase, HexValue(yxwer::ReportValue(report, "size")));
    // Compared without regard to case, as Windows may give the same path in another spelling.
    EXPECT_EQ(0, _stricmp(Utf8(yxpt::ExePath()).c_str(), yxwer::ReportValue(report, "module").c_str()))
        << yxwer::ReportValue(report, "module");
    // Built here from the child's base and the reported address: with 00400000 and 00401234 the
    // middle part would read "!0x00001234".
    EXPECT_EQ(Utf8(ExeName()) + "!0x" + Hex(address - childBase) + ": ACCESS_VIOLATION: Write at 0x00000010",
              yxwer::ReportValue(report, "location"));
    EXPECT_EQ("1", yxwer::ReportValue(report, "ownthread"));

    std::vector<std::string> results = Outputs(dir, L"result");
    ASSERT_EQ(1u, results.size());
    // The callback's code is the final result even though a dump was written as well.
    EXPECT_EQ(Hex(yxwer::kCallbackCode), yxwer::ReportValue(results[0], "hr"));
    for (const std::string& text : {report, results[0]})
        EXPECT_EQ(std::string::npos, text.find(yxwer::kMarker));

    // The newest older dump stays beside the new one; other files are not
    // the cleanup's.
    const std::wstring dumpName = ExeName() + L"." + std::wstring(childPid.begin(), childPid.end()) + L".dmp";
    // An exact comparison: the two older dumps are gone, and no temporary or extra file is left
    // beside the new one.
    EXPECT_EQ((std::set<std::wstring>{L"newest.dmp", L"notes.txt", dumpName}), FilesIn(dumps));
    // The four letters open a minidump file, so the new file is more than an empty or foreign one.
    EXPECT_EQ("MDMP", yxpt::ReadFileBytes(dumps + L"\\" + dumpName).substr(0, 4));
}

TEST(WerCrash, SecondExceptionStartsNoSecondReporterAndNoKeyMeansNoDump)
{
    LocalDumps key;
    // The case rests on there being no LocalDumps settings, and another program's key could ask
    // for a dump.
    if (key.Foreign())
        GTEST_SKIP() << "LocalDumps holds another program's settings";
    yxpt::TempDir dir;
    wchar_t eventName[64];
    // The process id and the tick count keep the name apart from that of another test run on the
    // same machine.
    swprintf(eventName, 64, L"yx-wer-test-%lu-%lu", ::GetCurrentProcessId(), ::GetTickCount());
    // Manual reset, so once the event is signalled it stays so and can still be seen after the
    // child has ended.
    YxHndT event(::CreateEventW(nullptr, TRUE, FALSE, eventName));
    ASSERT_TRUE(event.IsSet());

    EXPECT_EQ(kAccessViolation, RunCrashingChild(dir, L"crash-twice", L"02050100-00030000", eventName));
    // Has to come before the files are read, or the result file might not be written yet.
    WaitForReporters(dir);

    // The callback ran, and the child's second thread crashed meanwhile.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(event, 0));
    std::vector<std::string> reports = Outputs(dir, L"report");
    ASSERT_EQ(1u, reports.size());
    // The address of the plain crash case again, here in the single report that was written.
    EXPECT_EQ("00000010", yxwer::ReportValue(reports[0], "p1"));
    std::vector<std::string> results = Outputs(dir, L"result");
    ASSERT_EQ(1u, results.size());
    // No key: no dump, and the callback's code is the result.
    EXPECT_EQ(Hex(yxwer::kCallbackCode), yxwer::ReportValue(results[0], "hr"));
    // The dump folder is not set here, so the test's own folder is searched for a stray dump.
    for (const std::wstring& name : FilesIn(dir.Path()))
        EXPECT_EQ(std::wstring::npos, name.find(L".dmp")) << Utf8(name);
}

}  // namespace
