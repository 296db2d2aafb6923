// The log: its file layout byte for byte, pruning, the key provider's lines,
// sensitive entries that never reach the file in clear, the remote record and
// the helper's opening from it (confined to its folder), and a second process
// appending under the named mutex.
#include "YxGenI/Log.h"

#include "YxGenI/StrOps.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// --- helpers -------------------------------------------------------------------------------

std::string Hex(HRESULT hr)
{
    char b[16];
    snprintf(b, sizeof b, "%08lX", static_cast<unsigned long>(hr));
    return b;
}

// Process and thread ids as the log writes them: eight upper-case hex digits with leading zeros,
// so 4660 gives 00001234.
std::string Hex8(DWORD v)
{
    char b[16];
    snprintf(b, sizeof b, "%08X", static_cast<unsigned>(v));
    return b;
}

std::string Utf8(const std::wstring& w)
{
    YxStrA a;
    a.AssignW(w.c_str(), static_cast<UINT>(w.size()));
    return a.GetStr() ? std::string(a.GetStr(), a.GetLength()) : std::string();
}

class TempFolder
{
public:
    TempFolder()
    {
        static LONG s_counter = 0;
        wchar_t base[MAX_PATH];
        DWORD n = ::GetTempPathW(MAX_PATH, base);
        // The helper compares with the long form of its folder.
        wchar_t longBase[MAX_PATH];
        // A short name such as one ending in ~1 would not match the long form, and opening through
        // a remote record would then be refused. If the conversion fails, the path stays as
        // GetTempPathW gave it.
        if (::GetLongPathNameW(base, longBase, MAX_PATH) && n)
            wcscpy(base, longBase);
        wchar_t name[64];
        // The process id and the counter keep apart folders that are alive together; the tick
        // count separates them from those of an earlier process with the same id.
        swprintf(name, 64, L"yxlog-%lu-%ld-%lu", ::GetCurrentProcessId(), ::InterlockedIncrement(&s_counter),
                 ::GetTickCount());
        m_path = std::wstring(base) + name;
        TestRemoveTree(m_path);
        EXPECT_TRUE(::CreateDirectoryW(m_path.c_str(), nullptr)) << ::GetLastError();
    }
    ~TempFolder() { TestRemoveTree(m_path); }
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

    // A set, so the order of the listing does not matter. Folders carry no mark here: folder.log
    // reads like a file of that name, and a folder that cannot be listed gives an empty set.
    std::set<std::wstring> List() const
    {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((m_path + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        do
        {
            std::wstring name = fd.cFileName;
            if (name != L"." && name != L"..")
                names.insert(name);
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
        return names;
    }

private:
    std::wstring m_path;
};

bool SetModified(const std::wstring& path, int hour)
{
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILETIME ft;
    // One hour is 36,000,000,000 steps of 100 ns; YxStoreUInt64 puts the 64-bit sum into the two
    // halves of the FILETIME.
    YxStoreUInt64(132670944000000000ull + static_cast<uint64_t>(hour) * 36000000000ull, &ft);
    BOOL ok = ::SetFileTime(h, nullptr, nullptr, &ft);
    ::CloseHandle(h);
    return ok != FALSE;
}

std::vector<std::string> Lines(const std::string& text)
{
    // Only CR LF ends a line; a lone LF stays inside its line. A rest without CR LF gets a mark,
    // so "a\r\nb" gives "a" and "b<no CR LF>" and a cut last line fails the comparison. A final CR
    // LF adds no empty line at the end, but an empty line between two others is kept.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;)
    {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
        {
            if (start < text.size())
                lines.push_back(text.substr(start) + "<no CR LF>");
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

bool Contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// The text in the file as UTF-8 and as UTF-16: neither may be there.
bool HoldsText(const std::string& file, const std::wstring& text)
{
    std::string wide(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    return Contains(file, Utf8(text)) || Contains(file, wide);
}

// The parentheses around the shift are escaped, so this part has no capture group and a pattern
// that embeds it counts its own groups from 1.
const char kStampRe[] = "\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\([+-]\\d{2}:\\d{2}\\)\\t";

// The expected header of a new file for the flags.
std::string Header(uint32_t flags)
{
    std::string h;
    if (flags & YX_LOG_F_TIME)
        h += "GMT Stamp(Local Shift)\t";
    if (flags & (YX_LOG_F_THREAD | YX_LOG_F_PROCESS))
    {
        // The ':' is there as soon as one of the two is set: the process alone gives "ProcessId:"
        // and the thread alone ":ThreadId".
        if (flags & YX_LOG_F_PROCESS)
            h += "ProcessId";
        h += ":";
        if (flags & YX_LOG_F_THREAD)
            h += "ThreadId";
        h += "\t";
    }
    if (flags & YX_LOG_F_SEVERITY)
        h += "Severity\t";
    return h + "Component\tMessage";
}

std::string Escape(const std::string& s)
{
    // In the replacement, $& stands for the matched character, so "(content hidden)" becomes
    // "\(content hidden\)" and matches itself.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

// The pattern of one entry line of this process and thread (no CR LF).
std::string LinePattern(uint32_t flags, const std::string& severity, const std::string& component,
                        const std::string& message, DWORD pid = ::GetCurrentProcessId(),
                        DWORD tid = ::GetCurrentThreadId())
{
    // Mirrors Header column by column. Component and message are escaped, but severity goes in as
    // it is, so it must hold no special characters. With the severity flag alone, N, an empty
    // component and Log begin give a pattern for N, two tabs, Log begin. The default ids are taken
    // at each call, in the calling thread.
    std::string p;
    if (flags & YX_LOG_F_TIME)
        p += kStampRe;
    if (flags & (YX_LOG_F_THREAD | YX_LOG_F_PROCESS))
    {
        if (flags & YX_LOG_F_PROCESS)
            p += Hex8(pid);
        p += ":";
        if (flags & YX_LOG_F_THREAD)
            p += Hex8(tid);
        p += "\\t";
    }
    if (flags & YX_LOG_F_SEVERITY)
        p += severity + "\\t";
    return p + Escape(component) + "\\t" + Escape(message);
}

// regex_match must cover the whole line, so extra text before or after the pattern fails too.
// Being a macro, it reports the line of the test; both arguments may be evaluated twice.
#define EXPECT_LINE(pattern, line)                                                                                     \
    EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << (line) << "\n  !~ " << (pattern)

// --- key providers -------------------------------------------------------------------------

// The crypt object's Base64 without line breaks, from the framework's codec.
class FakeCrypt : public IYxCrypt
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object is a member of FakeProvider, so its count is fixed and Release must not delete
    // it.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BinaryToString(uint32_t flags, YxStrW* out, const void* data, uint32_t size) override
    {
        // Kept for the test, which checks the flags the log passed; the encoding itself ignores
        // them and writes no line breaks in any case.
        lastFlags = flags;
        HRESULT hr = S_OK;
        YxStrA text = YxBase64Encode(data, size, YX_B64_NOLINES, &hr);
        if (FAILED(hr))
            return hr;
        return out->AssignA(text.GetStr() ? text.GetStr() : "");
    }
    // The log uses nothing else.
    HRESULT STDMETHODCALLTYPE ProtectMemory(uint32_t, const void*, uint32_t, IYxMem*, uint32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ProtectMemoryInPlace(uint32_t, void*, uint32_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProtectData(uint32_t, const void*, uint32_t, CYxCryptDataBlob*, const YX_MEM*, uint32_t,
                                          CRYPTPROTECT_PROMPTSTRUCT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateSession(IYxCryptSession**, const char*, const char*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StringToBinary(uint32_t, YxBsob*, const wchar_t*, uint32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StringToBinaryRaw(uint32_t, BYTE*, uint32_t*, const wchar_t*, uint32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BinaryToStringRaw(uint32_t, wchar_t*, uint32_t*, const void*, uint32_t) override
    {
        return E_NOTIMPL;
    }
    uint32_t lastFlags = 0;
};

// Uses the same codec as FakeCrypt, so the tests check which bytes the log encodes and where it
// puts them, not the Base64 itself.
std::string Base64(const std::string& bytes)
{
    HRESULT hr = S_OK;
    YxStrA text = YxBase64Encode(bytes.data(), static_cast<UINT>(bytes.size()), YX_B64_NOLINES, &hr);
    return text.GetStr() ? text.GetStr() : "";
}

// "Encrypts" by flipping every byte and adding a marker, so that the output
// holds nothing of the input in clear. Can fail at any of its operations.
class FakeProvider : public IYxLogKeyProvider
{
public:
    enum Fail
    {
        FailNone,
        FailCrypt,
        FailPublicKey,
        FailEncrypt
    };
    explicit FakeProvider(Fail fail = FailNone) : m_fail(fail) {}
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Counts but never deletes, since the tests own the object on the stack. After the log is
    // gone, refs must be back at 0, which shows that the log released what it had added.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    HRESULT STDMETHODCALLTYPE GetCrypt(IYxCrypt** out) override
    {
        *out = nullptr;
        if (m_fail == FailCrypt)
            return E_FAIL;
        *out = &crypt;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExportPublicKey(YxBsob* out) override
    {
        // The size leaves out the literal's closing zero. The blob ends in bytes that are not
        // text, which the log must carry as Base64.
        return m_fail == FailPublicKey ? NTE_BAD_KEY : out->SetData(kPublic, sizeof(kPublic) - 1);
    }
    HRESULT STDMETHODCALLTYPE ExportSessionKey(YxBsob* out) override
    {
        return out->SetData(kSession, sizeof(kSession) - 1);
    }
    HRESULT STDMETHODCALLTYPE Encrypt(const void* data, uint32_t size, CYxCryptDataBlob* out) override
    {
        // Counting and the wipe check come before the chosen failure, so that both also cover a
        // provider whose encryption fails.
        ++encrypted;
        // The log hands over its copy of the message: it must be one that is
        // zeroed when freed.
        if (!YxBsobIsWipeOnFree(data))
            unwipedInputs++;
        if (m_fail == FailEncrypt)
            return NTE_BAD_DATA;
        std::string enc = Transform(std::string(static_cast<const char*>(data), size));
        YX_STR_PIECE_RAW piece;
        piece.text = enc.data();
        piece.len = static_cast<uint32_t>(enc.size());
        return out->Write(piece, 0);
    }
    // Static, so that a test can work out the expected output itself: 'A' (0x41) becomes 0x1B, and
    // "A" as a whole the four bytes 'E', 'N', 'C', 0x1B.
    static std::string Transform(const std::string& plain)
    {
        std::string enc = "ENC";
        for (char c : plain)
            enc += static_cast<char>(c ^ 0x5A);
        return enc;
    }

    static constexpr char kPublic[] = "public-key-blob\x01\x02";
    static constexpr char kSession[] = "session-key-blob\xFF";
    FakeCrypt crypt;
    int refs = 0;
    int encrypted = 0;
    int unwipedInputs = 0;

private:
    Fail m_fail;
};
// Before C++17 a static constexpr member needs this definition outside the class as soon as its
// address is used.
constexpr char FakeProvider::kPublic[];
constexpr char FakeProvider::kSession[];

// --- the remote record ---------------------------------------------------------------------

void AppendStr(std::string& out, const std::wstring& s)
{
    // A string in the record is a version byte 1, a length tag (0, 1 or 2 for one, two or four
    // bytes), the length with its low byte first, and the UTF-16 text. The length counts a closing
    // zero that is not written: "ab" gives 01 00 03 and then four bytes of text.
    out += '\x01';
    uint32_t count = static_cast<uint32_t>(s.size()) + 1;
    if (count <= 0xFF)
    {
        out += '\0';
        out += static_cast<char>(count);
    }
    else if (count <= 0xFFFF)
    {
        out += '\x01';
        out += static_cast<char>(count & 0xFF);
        out += static_cast<char>(count >> 8);
    }
    else
    {
        out += '\x02';
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(count >> (8 * i));
    }
    out.append(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(wchar_t));
}

std::string Record(uint32_t flags, bool open, const std::wstring& mutexName, const std::wstring& path)
{
    // Byte by byte: the flags in bytes 0 to 3 with the lowest first, the open byte at 4, then the
    // mutex name from 5 on and the path. The test on corrupt records patches bytes 4 and 5 by
    // these positions. Built without the log's own code, so that it can check GetRemoteCfg.
    std::string r;
    for (int i = 0; i < 4; ++i)
        r += static_cast<char>(flags >> (8 * i));
    r += open ? '\x01' : '\0';
    AppendStr(r, mutexName);
    AppendStr(r, path);
    return r;
}

std::wstring OwnMutexName()
{
    wchar_t b[80];
    // Hex digits in upper case without leading zeros: process 4660 gives the prefix and 1234. A
    // 32-bit id never needs more than eight.
    swprintf(b, 80, L"%ls%X", YX_LOG_MUTEX_PREFIX, ::GetCurrentProcessId());
    return b;
}

// A symbolic link to a relative target. Under Wine a link made by the system
// call does not open at all, so the link is a Unix one made by ln (Wine runs
// Unix programs), as an unprivileged process could make it too.
bool MakeSymlink(const std::wstring& link, const std::wstring& relativeTarget)
{
    typedef char*(CDECL * UnixNameFn)(LPCWSTR);
    UnixNameFn unixName = reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Only Wine's kernel32 exports this function; without it the system call makes the link, with
    // the slashes of the target turned into backslashes.
    if (!unixName)
    {
        std::wstring target = relativeTarget;
        for (wchar_t& c : target)
            if (c == L'/')
                c = L'\\';
        return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0) != FALSE;
    }
    char* unixLink = unixName(link.c_str());
    if (!unixLink)
        return false;
    std::wstring cmd = L"/bin/ln -s \"" + relativeTarget + L"\" \"";
    for (const char* p = unixLink; *p; ++p)
        cmd += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    cmd += L"\"";
    ::HeapFree(::GetProcessHeap(), 0, unixLink);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // The command line must be writable, as CreateProcessW may change it in place; hence &cmd[0]
    // and not c_str().
    if (!::CreateProcessW(L"/bin/ln", &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    // The handle of a Unix process does not tell when it ends: wait for the link.
    for (int i = 0; i < 500; ++i)
    {
        if (::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        ::Sleep(10);
    }
    return false;
}

HRESULT OpenRemote(CYxLog& log, const std::string& record, const std::wstring& folder)
{
    // The size goes along because a record holds zero bytes and cannot be passed as a C string.
    return log.OpenRemote(record.data(), static_cast<uint32_t>(record.size()), folder.c_str());
}

// --- layout --------------------------------------------------------------------------------

TEST(Log, NewFile_HeaderAndBeginAndEndLinesForEveryFlagCombination)
{
    TempFolder dir;
    for (uint32_t flags = 0; flags <= YX_LOG_F_ALL; ++flags)
    {
        std::wstring path = dir / (L"f" + std::to_wstring(flags) + L".log");
        {
            CYxLog log;
            ASSERT_EQ(S_OK, log.Configure(path.c_str(), flags, -1, nullptr));
            EXPECT_FALSE(log.IsOpen());
            ASSERT_EQ(S_OK, log.SetOpen(true)) << flags;
            EXPECT_TRUE(log.IsOpen());
            // The line feed splits the message: "b" comes out on a line of its own without any
            // columns, which makes five lines in all: header, begin, two for the message, end.
            log.Write(YX_LOG_WARNING, L"App", L"a\nb");
            ASSERT_EQ(S_OK, log.SetOpen(false));
            EXPECT_FALSE(log.IsOpen());
        }
        std::string file = TestReadFile(path);
        ASSERT_EQ("\xEF\xBB\xBF", file.substr(0, 3)) << flags;
        std::vector<std::string> lines = Lines(file.substr(3));
        ASSERT_EQ(5u, lines.size()) << flags << "\n" << file;
        EXPECT_EQ(Header(flags), lines[0]) << flags;
        EXPECT_LINE(LinePattern(flags, "N", "", "Log begin"), lines[1]);
        EXPECT_LINE(LinePattern(flags, "W", "App", "a"), lines[2]);
        EXPECT_EQ("b", lines[3]) << flags;
        EXPECT_LINE(LinePattern(flags, "N", "", "Log end"), lines[4]);
    }
}

TEST(Log, Flags15_HeaderIsExact)
{
    // Header is checked against the written-out text first, because other tests rely on it.
    EXPECT_EQ("GMT Stamp(Local Shift)\tProcessId:ThreadId\tSeverity\tComponent\tMessage", Header(15));
    TempFolder dir;
    CYxLog log;
    ASSERT_EQ(S_OK, log.Configure((dir / L"x.log").c_str(), 15, 4, nullptr));
    ASSERT_EQ(S_OK, log.SetOpen(true));
    std::string file = TestReadFile(dir / L"x.log");
    // 73 bytes: 3 for the byte order mark, 68 for the header text and 2 for CR LF. The file is
    // read while the log is still open, so the header must already be in it.
    EXPECT_EQ(std::string("\xEF\xBB\xBF") +
                  "GMT Stamp(Local Shift)\tProcessId:ThreadId\tSeverity\tComponent\tMessage\r\n",
              file.substr(0, 73));
}

TEST(Log, ExistingFile_SessionsAreSeparatedByAnEmptyLine)
{
    TempFolder dir;
    std::wstring path = dir / L"x.log";
    for (int session = 0; session < 2; ++session)
    {
        CYxLog log;
        ASSERT_EQ(S_OK, log.Configure(path.c_str(), YX_LOG_F_SEVERITY, -1, nullptr));
        ASSERT_EQ(S_OK, log.SetOpen(true));
        log.Write(YX_LOG_INFO, L"C", (L"session " + std::to_wstring(session)).c_str());
    }  // the destructor closes
    // The second session finds a file that is not empty: it writes no byte order mark and no
    // header, only an empty line before its own Log begin.
    std::string expected = std::string("\xEF\xBB\xBF") + "Severity\tComponent\tMessage\r\n" +
                           "N\t\tLog begin\r\nI\tC\tsession 0\r\nN\t\tLog end\r\n" + "\r\n" +
                           "N\t\tLog begin\r\nI\tC\tsession 1\r\nN\t\tLog end\r\n";
    EXPECT_EQ(expected, TestReadFile(path));
}

TEST(Log, OpenAndCloseTwice_GiveSFalseAndClosedWritesNothing)
{
    TempFolder dir;
    std::wstring path = dir / L"x.log";
    CYxLog log;
    ASSERT_EQ(S_OK, log.Configure(path.c_str(), 0, -1, nullptr));
    EXPECT_EQ(S_FALSE, log.SetOpen(false));
    log.Write(YX_LOG_ERROR, L"C", L"before");
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(path.c_str()));
    ASSERT_EQ(S_OK, log.SetOpen(true));
    EXPECT_EQ(S_FALSE, log.SetOpen(true));
    // The settings of an open log cannot be changed; it has to be closed first.
    EXPECT_EQ(YX_E_INVALID_STATE, log.Configure(path.c_str(), 0, -1, nullptr));
    ASSERT_EQ(S_OK, log.SetOpen(false));
    EXPECT_EQ(S_FALSE, log.SetOpen(false));
    log.Write(YX_LOG_ERROR, L"C", L"after");
    log.Write(YX_LOG_NOOP, L"C", L"noop");
    // The byte order mark stands in a literal of its own: the C of "Component" is a hex digit and
    // would be read as part of the \xBF escape.
    EXPECT_EQ(std::string("\xEF\xBB\xBF") + "Component\tMessage\r\n\tLog begin\r\n\tLog end\r\n", TestReadFile(path));
}

TEST(Log, Open_CreatesMissingFolders)
{
    TempFolder dir;
    std::wstring path = dir / L"a\\b\\c\\x.log";
    CYxLog log;
    ASSERT_EQ(S_OK, log.Configure(path.c_str(), 0, 4, nullptr));
    ASSERT_EQ(S_OK, log.SetOpen(true));
    EXPECT_EQ(std::string("\xEF\xBB\xBF") + "Component\tMessage\r\n\tLog begin\r\n", TestReadFile(path));
}

TEST(Log, FailedOpen_LeavesItClosedAndARetryWorks)
{
    TempFolder dir;
    // A file that bears the folder's name keeps the folder from being made. Configure accepts the
    // path all the same; the error comes from SetOpen.
    ASSERT_TRUE(TestWriteFile(dir / L"blocker", "file where a folder must go"));
    std::wstring path = dir / L"blocker\\x.log";
    CYxLog log;
    ASSERT_EQ(S_OK, log.Configure(path.c_str(), 15, 4, nullptr));
    EXPECT_TRUE(FAILED(log.SetOpen(true)));
    EXPECT_FALSE(log.IsOpen());
    log.Write(YX_LOG_INFO, L"C", L"lost");
    // Once the blocker is gone the same object opens without a second Configure, so a failed
    // opening has to keep the settings.
    ASSERT_TRUE(::DeleteFileW((dir / L"blocker").c_str()));
    ASSERT_EQ(S_OK, log.SetOpen(true));
    EXPECT_TRUE(log.IsOpen());
}

TEST(Log, FailedKeyExport_FailsTheOpenAndTheRetryWritesTheWholeHead)
{
    TempFolder dir;
    std::wstring path = dir / L"x.log";
    FakeProvider failing(FakeProvider::FailPublicKey);
    {
        CYxLog log;
        ASSERT_EQ(S_OK, log.Configure(path.c_str(), 0, -1, &failing));
        EXPECT_EQ(NTE_BAD_KEY, log.SetOpen(true));
        EXPECT_FALSE(log.IsOpen());
    }
    // The log has been destroyed at this point, so even a failed opening must have given back its
    // references.
    EXPECT_EQ(0, failing.refs);
    // The file was created but got nothing: the next opening treats it as new.
    EXPECT_EQ("", TestReadFile(path));
    FakeProvider good;
    CYxLog log;
    ASSERT_EQ(S_OK, log.Configure(path.c_str(), 0, -1, &good));
    ASSERT_EQ(S_OK, log.SetOpen(true));
    std::string file = TestReadFile(path);
    // The key line comes right after the byte order mark. An empty line in between would mean that
    // the empty file was taken for an existing log.
    EXPECT_EQ(0u, file.find("\xEF\xBB\xBFspk:")) << file;
}

// --- pruning -------------------------------------------------------------------------------

TEST(Log, KeepCount_LeavesTheNewestOldFilesBesideTheNewOne)
{
    struct Case
    {
        // The count includes the log's own file: 4 leaves three old ones beside it. 0 gives the
        // same as 1, since the own file stays in any case, and -1 turns pruning off.
        int32_t keep;
        std::set<std::wstring> logs;  // what remains of the .log files
    } cases[] = {
        {4, {L"h3.log", L"h4.log", L"h5.log", L"new.log"}},
        {2, {L"h5.log", L"new.log"}},
        {1, {L"new.log"}},
        {0, {L"new.log"}},
        {-1, {L"h1.log", L"h2.log", L"h3.log", L"h4.log", L"h5.log", L"new.log"}},
    };
    for (const Case& c : cases)
    {
        TempFolder dir;
        for (int hour = 1; hour <= 5; ++hour)
        {
            std::wstring name = dir / (L"h" + std::to_wstring(hour) + L".log");
            ASSERT_TRUE(TestWriteFile(name, "old"));
            // Write times out of name order, so that the names cannot decide.
            ASSERT_TRUE(SetModified(name, hour * 10));
        }
        // Older than all the logs, so that only its extension can save it; the folder below is
        // saved by being a folder, though its name ends in .log.
        ASSERT_TRUE(TestWriteFile(dir / L"other.txt", "x"));
        ASSERT_TRUE(SetModified(dir / L"other.txt", 0));
        ASSERT_TRUE(::CreateDirectoryW((dir / L"folder.log").c_str(), nullptr));
        CYxLog log;
        ASSERT_EQ(S_OK, log.Configure((dir / L"new.log").c_str(), 15, c.keep, nullptr));
        ASSERT_EQ(S_OK, log.SetOpen(true));
        std::set<std::wstring> expected = c.logs;
        expected.insert(L"other.txt");
        expected.insert(L"folder.log");
        EXPECT_EQ(expected, dir.List()) << "keep " << c.keep;
    }
}

TEST(Log, ReopenedOwnFile_IsNeverPruned)
{
    TempFolder dir;
    ASSERT_TRUE(TestWriteFile(dir / L"new.log", "\xEF\xBB\xBFold session\r\n"));
    ASSERT_TRUE(SetModified(dir / L"new.log", 1));
    ASSERT_TRUE(TestWriteFile(dir / L"newer.log", "x"));
    ASSERT_TRUE(SetModified(dir / L"newer.log", 9));
    CYxLog log;
    // With one file to keep, newer.log goes although its write time is eight hours after that of
    // the log's own file. The old content stays and gets the empty line that separates sessions.
    ASSERT_EQ(S_OK, log.Configure((dir / L"new.log").c_str(), 0, 1, nullptr));
    ASSERT_EQ(S_OK, log.SetOpen(true));
    EXPECT_EQ((std::set<std::wstring>{L"new.log"}), dir.List());
    EXPECT_EQ(0u, TestReadFile(dir / L"new.log").find("\xEF\xBB\xBFold session\r\n\r\n\tLog begin\r\n"));
}

TEST(Log, FailedPruning_IsTheFirstLineAfterLogBeginAndTheLogOpens)
{
    TempFolder dir;
    ASSERT_TRUE(TestWriteFile(dir / L"locked.log", "x"));
    ASSERT_TRUE(SetModified(dir / L"locked.log", 1));
    // Read-only files cannot be deleted, so pruning stops with error 5, which the log then reports
    // as 0x80070005.
    ASSERT_TRUE(::SetFileAttributesW((dir / L"locked.log").c_str(), FILE_ATTRIBUTE_READONLY));
    CYxLog log;
    ASSERT_EQ(S_OK, log.Configure((dir / L"new.log").c_str(), YX_LOG_F_SEVERITY, 1, nullptr));
    ASSERT_EQ(S_OK, log.SetOpen(true));
    EXPECT_TRUE(log.IsOpen());
    log.Write(YX_LOG_INFO, L"C", L"next");
    std::vector<std::string> lines = Lines(TestReadFile(dir / L"new.log").substr(3));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("N\t\tLog begin", lines[1]);
    EXPECT_EQ(0u, lines[2].find("W\t\tOld log files could not be removed: 0x80070005")) << lines[2];
    EXPECT_EQ("I\tC\tnext", lines[3]);
    EXPECT_TRUE(dir.List().count(L"locked.log"));
}

// --- sensitive entries ---------------------------------------------------------------------

const std::wstring kSecret = L"typed-S3cret-\x0416word";
const std::wstring kExtra = L"extra-S3cret-text";

// Writes a direct sensitive entry and a sensitive scope (begin line, end line
// with the secret in its text and its extra text) between two plain lines.
void WriteSensitive(IYxLog* log)
{
    log->Write(YX_LOG_INFO, L"C", L"plain before");
    log->Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Keys", kSecret.c_str());
    {
        // Declared before the scope, which gets its address and writes the end line when it is
        // destroyed: hr has to live longer. The inner braces put that end line before the last
        // plain entry.
        HRESULT hr = S_OK;
        CYxTraceHRES scope;
        scope.SetSink(log);
        scope.Begin(&hr, L"Scope", (L"Typing " + kSecret).c_str(),
                    YX_TRACE_BEGIN | YX_TRACE_SENSITIVE | YX_TRACE_DEFAULT | YX_TRACE_S_OK, nullptr);
        scope.SetExtra(kExtra.c_str());
    }
    log->Write(YX_LOG_INFO, L"C", L"plain after");
}

TEST(Log, SensitiveWithoutProvider_ReadsContentHidden)
{
    TempFolder dir;
    std::wstring path = dir / L"x.log";
    {
        CYxLog log;
        ASSERT_EQ(S_OK, log.Configure(path.c_str(), YX_LOG_F_SEVERITY, -1, nullptr));
        ASSERT_EQ(S_OK, log.SetOpen(true));
        WriteSensitive(&log);
    }
    std::string file = TestReadFile(path);
    EXPECT_FALSE(HoldsText(file, kSecret));
    EXPECT_FALSE(HoldsText(file, kExtra));
    std::vector<std::string> lines = Lines(file.substr(3));
    // Header, Log begin, plain entry, three hidden ones (the direct entry, the begin and the end
    // of the scope), plain entry, Log end.
    ASSERT_EQ(8u, lines.size()) << file;
    EXPECT_EQ("I\tC\tplain before", lines[2]);
    EXPECT_EQ("IS\tKeys\t(content hidden)", lines[3]);
    EXPECT_EQ("IS\tScope\t(content hidden)", lines[4]);
    EXPECT_EQ("IS\tScope\t(content hidden)", lines[5]);
    EXPECT_EQ("I\tC\tplain after", lines[6]);
}

TEST(Log, SensitiveWithProvider_KeyLinesHeadTheFileAndMessagesAreEncrypted)
{
    TempFolder dir;
    std::wstring path = dir / L"x.log";
    FakeProvider provider;
    {
        CYxLog log;
        ASSERT_EQ(S_OK, log.Configure(path.c_str(), YX_LOG_F_SEVERITY, -1, &provider));
        ASSERT_EQ(S_OK, log.SetOpen(true));
        WriteSensitive(&log);
    }
    EXPECT_EQ(0, provider.refs);
    EXPECT_EQ(3, provider.encrypted);
    EXPECT_EQ(0, provider.unwipedInputs);
    EXPECT_EQ(YX_LOG_BASE64_FLAGS, provider.crypt.lastFlags);
    std::string file = TestReadFile(path);
    EXPECT_FALSE(HoldsText(file, kSecret));
    EXPECT_FALSE(HoldsText(file, kExtra));
    std::vector<std::string> lines = Lines(file.substr(3));
    // Two more lines than without a provider: the public key and the session key stand before the
    // header.
    ASSERT_EQ(10u, lines.size()) << file;
    EXPECT_EQ("spk:" + Base64(FakeProvider::kPublic), lines[0]);
    EXPECT_EQ("ssk:" + Base64(FakeProvider::kSession), lines[1]);
    EXPECT_EQ("Severity\tComponent\tMessage", lines[2]);
    // The message goes through UTF-8, the provider's encryption and Base64, in that order;
    // component and severity stay readable.
    EXPECT_EQ("IS\tKeys\t" + Base64(FakeProvider::Transform(Utf8(kSecret))), lines[5]);
    EXPECT_EQ("IS\tScope\t" + Base64(FakeProvider::Transform(Utf8(L"Typing " + kSecret + L" begin..."))), lines[6]);
    EXPECT_EQ(0u, lines[7].find("IS\tScope\t")) << lines[7];
    EXPECT_EQ("I\tC\tplain after", lines[8]);
}

TEST(Log, SensitiveWithFailingProvider_DropsTheLines)
{
    for (FakeProvider::Fail fail : {FakeProvider::FailEncrypt, FakeProvider::FailCrypt})
    {
        TempFolder dir;
        std::wstring path = dir / L"x.log";
        FakeProvider provider(fail);
        {
            CYxLog log;
            ASSERT_EQ(S_OK, log.Configure(path.c_str(), YX_LOG_F_SEVERITY, -1, &provider));
            HRESULT open = log.SetOpen(true);
            if (fail == FakeProvider::FailCrypt)
            {
                // Without its crypt object the provider cannot even head the file.
                EXPECT_EQ(E_FAIL, open);
                // Leaves the log's block as well, so the log is destroyed here; the checks below
                // need a file with entries.
                continue;
            }
            ASSERT_EQ(S_OK, open);
            WriteSensitive(&log);
        }
        std::string file = TestReadFile(path);
        EXPECT_FALSE(HoldsText(file, kSecret));
        EXPECT_FALSE(HoldsText(file, kExtra));
        std::vector<std::string> lines = Lines(file.substr(3));
        // Ten lines less the three sensitive ones. A line that cannot be encrypted is left out
        // whole, without a "(content hidden)" in its place.
        ASSERT_EQ(7u, lines.size()) << file;
        EXPECT_EQ("I\tC\tplain before", lines[4]);
        EXPECT_EQ("I\tC\tplain after", lines[5]);
        EXPECT_EQ(0, provider.unwipedInputs);
    }
}

// --- the remote record ---------------------------------------------------------------------

TEST(Log, GetRemoteCfg_BytesAreTheRecordTable)
{
    TempFolder dir;
    std::wstring shortPath = dir / L"x.log";
    // Never opened, as a file name of 304 characters is longer than NTFS allows; the record needs
    // only the configured path.
    std::wstring longPath = dir / (std::wstring(300, L'n') + L".log");
    struct Case
    {
        uint32_t flags;
        bool open;
        std::wstring path;
    } cases[] = {
        {15, true, shortPath},
        {8, false, shortPath},
        {9, false, longPath},  // a path over 255 characters takes the two-byte length
    };
    for (const Case& c : cases)
    {
        CYxLog log;
        ASSERT_EQ(S_OK, log.Configure(c.path.c_str(), c.flags, -1, nullptr));
        if (c.open)
        {
            ASSERT_EQ(S_OK, log.SetOpen(true));
        }
        HRESULT hr = E_FAIL;
        YxBsob block = log.GetRemoteCfg(&hr);
        ASSERT_EQ(S_OK, hr);
        std::string bytes(reinterpret_cast<const char*>(block.GetData()), block.GetSize());
        EXPECT_EQ(Record(c.flags, c.open, OwnMutexName(), c.path), bytes) << c.flags;
    }
    CYxLog unshared;
    // 7 lacks the bit 8 that the three cases above have in common, so the log is not shared and
    // there is no record to give.
    ASSERT_EQ(S_OK, unshared.Configure(shortPath.c_str(), 7, -1, nullptr));
    HRESULT hr = S_OK;
    YxBsob none = unshared.GetRemoteCfg(&hr);
    EXPECT_EQ(Hex(0x80004021), Hex(hr));
    EXPECT_EQ(nullptr, none.GetData());
}

TEST(Log, Configure_MutexIsNamedOnlyForSharedLogs)
{
    // The block ends the first log and the handle opened here, and with them the named mutex;
    // otherwise the second check would find that mutex and fail.
    TempFolder dir;
    {
        CYxLog log;
        ASSERT_EQ(S_OK, log.Configure((dir / L"x.log").c_str(), YX_LOG_F_PROCESS, -1, nullptr));
        YxHndT opened(::OpenMutexW(SYNCHRONIZE, FALSE, OwnMutexName().c_str()));
        EXPECT_TRUE(opened.IsSet());
    }
    CYxLog log;
    ASSERT_EQ(S_OK, log.Configure((dir / L"x.log").c_str(), YX_LOG_F_THREAD, -1, nullptr));
    YxHndT opened(::OpenMutexW(SYNCHRONIZE, FALSE, OwnMutexName().c_str()));
    EXPECT_FALSE(opened.IsSet());
}

// A shared log of this process and a helper log opened from its record.
struct SenderFixture
{
    // The order of the members matters: path needs dir, and as destruction runs backwards, sender
    // closes its file before the folder is removed.
    TempFolder dir;
    std::wstring path = dir / L"app.log";
    CYxLog sender;

    SenderFixture()
    {
        // EXPECT and not ASSERT: the ASSERT macros return from the function in a way that a
        // constructor does not permit.
        EXPECT_EQ(S_OK, sender.Configure(path.c_str(), 15, -1, nullptr));
        EXPECT_EQ(S_OK, sender.SetOpen(true));
    }
    std::string Good() const { return Record(15, true, OwnMutexName(), path); }
};

TEST(Log, OpenRemote_AppendsToTheSendersFile)
{
    SenderFixture f;
    HRESULT hr = S_OK;
    YxBsob block = f.sender.GetRemoteCfg(&hr);
    ASSERT_EQ(S_OK, hr);
    {
        CYxLog helper;
        // An empty record is no error: S_FALSE, and the helper stays closed, which the S_OK of the
        // next call shows.
        EXPECT_EQ(S_FALSE, helper.OpenRemote(block.GetData(), 0, f.dir.Path().c_str()));
        ASSERT_EQ(S_OK, helper.OpenRemote(block.GetData(), block.GetSize(), f.dir.Path().c_str()));
        EXPECT_TRUE(helper.IsOpen());
        EXPECT_EQ(S_FALSE, helper.OpenRemote(block.GetData(), block.GetSize(), f.dir.Path().c_str()));
        f.sender.Write(YX_LOG_INFO, L"App", L"from the sender");
        // The record carries no key provider, so the helper can only hide sensitive text.
        helper.Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Helper", kSecret.c_str());
        helper.Write(YX_LOG_ERROR, L"Helper", L"from the helper");
    }
    f.sender.Write(YX_LOG_INFO, L"App", L"sender again");
    std::string file = TestReadFile(f.path);
    EXPECT_FALSE(HoldsText(file, kSecret));
    std::vector<std::string> lines = Lines(file.substr(3));
    // Two Log begin lines follow each other without an empty line: the helper joins a running
    // session and does not start a new one. Its Log end comes before the last entry because the
    // helper is destroyed at the end of its block.
    ASSERT_EQ(8u, lines.size()) << file;
    EXPECT_LINE(LinePattern(15, "N", "", "Log begin"), lines[1]);
    EXPECT_LINE(LinePattern(15, "N", "", "Log begin"), lines[2]);
    EXPECT_LINE(LinePattern(15, "I", "App", "from the sender"), lines[3]);
    EXPECT_LINE(LinePattern(15, "IS", "Helper", "(content hidden)"), lines[4]);
    EXPECT_LINE(LinePattern(15, "E", "Helper", "from the helper"), lines[5]);
    EXPECT_LINE(LinePattern(15, "N", "", "Log end"), lines[6]);
    EXPECT_LINE(LinePattern(15, "I", "App", "sender again"), lines[7]);
}

TEST(Log, OpenRemote_ClosedSenderOpensNothing)
{
    SenderFixture f;
    CYxLog helper;
    EXPECT_EQ(S_OK, OpenRemote(helper, Record(15, false, OwnMutexName(), f.path), f.dir.Path()));
    EXPECT_FALSE(helper.IsOpen());
}

TEST(Log, OpenRemote_ConfinementRefusals)
{
    SenderFixture f;
    TempFolder outside;
    std::wstring target = outside / L"target.log";
    ASSERT_TRUE(TestWriteFile(target, "target"));
    // Its path lies inside the folder but its content is the file outside, so a check of the path
    // alone would accept it.
    ASSERT_TRUE(::CreateHardLinkW((f.dir / L"hard.log").c_str(), target.c_str(), nullptr)) << ::GetLastError();
    std::wstring folderName = f.dir.Path().substr(f.dir.Path().find_last_of(L'\\') + 1);
    std::wstring outsideName = outside.Path().substr(outside.Path().find_last_of(L'\\') + 1);
    // Both folders lie side by side in the temporary folder, so "../" and the other folder's name
    // lead from one to the other.
    ASSERT_TRUE(MakeSymlink(f.dir / L"sym.log", L"../" + outsideName + L"/target.log"));
    ASSERT_TRUE(MakeSymlink(f.dir / L"inner.log", L"app.log"));

    std::wstring own = OwnMutexName();
    // Several of these paths name the real log in another spelling, for example by going up with
    // .. and down again, and must be refused all the same. The mutex name must be the prefix and
    // one to eight upper-case hex digits.
    struct Case
    {
        std::wstring mutex;
        std::wstring path;
        const char* why;
    } cases[] = {
        {own, target, "outside the folder"},
        {own, f.dir.Path() + L"\\..\\" + folderName + L"\\app.log", "a .. component"},
        {own, f.dir.Path() + L"\\.\\app.log", "a . component"},
        {own, f.dir.Path() + L"/app.log", "a slash"},
        {own, f.dir.Path() + L"\\app.log.", "a trailing dot"},
        {own, L"app.log", "a relative path"},
        {own, f.dir.Path() + L"\\app.log:stream", "a stream"},
        {own, f.dir / L"sym.log", "a symbolic link to a file outside"},
        {own, f.dir / L"inner.log", "a symbolic link to the log itself"},
        {own, f.dir / L"hard.log", "a hard link"},
        {own, f.dir.Path(), "the folder itself"},
        {own, std::wstring(), "no path"},
        {L"OtherMutex", f.path, "a foreign mutex"},
        {std::wstring(YX_LOG_MUTEX_PREFIX), f.path, "the prefix alone"},
        {std::wstring(YX_LOG_MUTEX_PREFIX) + L"123456789", f.path, "more than eight digits"},
        {std::wstring(YX_LOG_MUTEX_PREFIX) + L"abc", f.path, "lower-case digits"},
        {std::wstring(YX_LOG_MUTEX_PREFIX) + L"12\\G", f.path, "not a digit"},
    };
    std::string before = TestReadFile(target);
    std::string logBefore = TestReadFile(f.path);
    for (const Case& c : cases)
    {
        CYxLog helper;
        EXPECT_EQ(Hex(E_ACCESSDENIED), Hex(OpenRemote(helper, Record(15, true, c.mutex, c.path), f.dir.Path())))
            << c.why;
        EXPECT_FALSE(helper.IsOpen()) << c.why;
        // A refused helper is closed, so this entry has to vanish; the two comparisons after the
        // loop would show it in either file.
        helper.Write(YX_LOG_ERROR, L"H", L"must not land");
    }
    // No folder allowed: nothing allowed.
    {
        CYxLog helper;
        EXPECT_EQ(E_ACCESSDENIED, helper.OpenRemote(f.Good().data(), static_cast<uint32_t>(f.Good().size()), nullptr));
    }
    EXPECT_EQ(before, TestReadFile(target));
    EXPECT_EQ(logBefore, TestReadFile(f.path));

    // The control: the same folder and file in their own spelling open.
    CYxLog helper;
    // Shows that the refusals above come from the records and not from the folder or the sender; a
    // trailing backslash on the folder is accepted.
    EXPECT_EQ(S_OK, OpenRemote(helper, f.Good(), f.dir.Path() + L"\\"));
}

TEST(Log, OpenRemote_ShortCutAndOversizedRecordsAreCorrupt)
{
    SenderFixture f;
    std::string good = f.Good();
    CYxLog control;
    ASSERT_EQ(S_OK, OpenRemote(control, good, f.dir.Path()));
    // Starts at 1, since a size of 0 is not corrupt but means no record. A cut in the middle of
    // the path must be noticed too: the length given in the record no longer fits the bytes that
    // are left.
    for (size_t n = 1; n < good.size(); ++n)
    {
        CYxLog helper;
        EXPECT_EQ(Hex(YX_E_FILE_CORRUPT), Hex(OpenRemote(helper, good.substr(0, n), f.dir.Path()))) << n;
    }
    // Bytes 4 and 5 are the open flag and the version of the first string. Literals with zeros in
    // them need their size: 4 flag bytes, open, version, tag and a 4-byte length make 11, and two
    // bytes after the tag make 9. The huge length is 0x7FFFFFFF characters with just four bytes
    // behind it.
    struct Case
    {
        std::string record;
        const char* why;
    } cases[] = {
        {good + '\0', "a byte after the path"},
        {Record(15, true, OwnMutexName(), f.path).replace(4, 1, "\x02"), "an open byte of 2"},
        {Record(15, true, OwnMutexName(), f.path).replace(5, 1, "\x02"), "another string version"},
        // A length far beyond the record: refused before any allocation for it.
        {std::string("\x0F\0\0\0\x01\x01\x02\xFF\xFF\xFF\x7F", 11) + "abcd", "a huge name length"},
        {std::string("\x0F\0\0\0\x01\x01\x03\x00\x00", 9), "the refused length tag"},
    };
    for (const Case& c : cases)
    {
        CYxLog helper;
        EXPECT_EQ(Hex(YX_E_FILE_CORRUPT), Hex(OpenRemote(helper, c.record, f.dir.Path()))) << c.why;
    }
}

TEST(Log, OpenRemote_SeededMutationsOfValidRecordsNeverCrashOrEscape)
{
    SenderFixture f;
    TempFolder outside;
    ASSERT_TRUE(TestWriteFile(outside / L"app.log", "outside"));
    std::vector<std::string> fixtures = {f.Good(), Record(15, false, OwnMutexName(), f.path),
                                         Record(8, true, OwnMutexName(), f.path)};
    std::set<std::wstring> listing = f.dir.List();
    // A fixed seed repeats the same sequence of random numbers in each run; only the number of
    // records reached within the time differs.
    std::mt19937 rng(20261219);
    DWORD start = ::GetTickCount();
    int runs = 0, opened = 0;
    while (::GetTickCount() - start < 3000)
    {
        std::string r = fixtures[rng() % fixtures.size()];
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
        {
            switch (rng() % 4)
            {
            case 0:
                // An earlier edit can have cut the record to nothing, and rng() % 0 is undefined.
                if (!r.empty())
                    r[rng() % r.size()] = static_cast<char>(rng());
                break;
            case 1:
                if (!r.empty())
                    r[rng() % r.size()] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 2: r.resize(rng() % (r.size() + 1)); break;
            default: r.insert(rng() % (r.size() + 1), 1 + rng() % 3, static_cast<char>(rng())); break;
            }
        }
        CYxLog helper;
        HRESULT hr = OpenRemote(helper, r, f.dir.Path());
        // A mutated record may well stay valid, for example when only a flag bit changes, so
        // success is allowed; what counts is that no file appears and the one outside keeps its
        // content.
        EXPECT_TRUE(FAILED(hr) || hr == S_OK || hr == S_FALSE) << Hex(hr);
        if (helper.IsOpen())
            ++opened;
        ++runs;
    }
    EXPECT_GT(runs, 100);
    EXPECT_EQ(listing, f.dir.List());
    EXPECT_EQ("outside", TestReadFile(outside / L"app.log"));
    printf("mutated records: %d, opened %d\n", runs, opened);
}

// --- a second process ----------------------------------------------------------------------

const int kLinesEach = 200;

std::wstring ExePath()
{
    wchar_t b[2048] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, b, 2048);
    return std::wstring(b, n);
}

TEST(Log, SecondProcess_AppendsUnderTheNamedMutexWithEveryLineWhole)
{
    SenderFixture f;
    TempFolder work;
    HRESULT hr = S_OK;
    YxBsob block = f.sender.GetRemoteCfg(&hr);
    ASSERT_EQ(S_OK, hr);
    std::wstring recordFile = work / L"record.bin";
    ASSERT_TRUE(
        TestWriteFile(recordFile, std::string(reinterpret_cast<const char*>(block.GetData()), block.GetSize())));
    std::wstring ready = L"yxlog-ready-" + std::to_wstring(::GetCurrentProcessId());
    // Made before the child starts, because the child only opens them and ends with code 13 if one
    // is absent.
    YxHndT readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    YxHndT goEvent(::CreateEventW(nullptr, TRUE, FALSE, (ready + L"-go").c_str()));
    ASSERT_TRUE(readyEvent.IsSet() && goEvent.IsSet());

    // The child sees five arguments: the program, the switch, the record file, the allowed folder
    // and the name of the ready event, from which it forms the second name with -go.
    std::wstring cmd =
        L"\"" + ExePath() + L"\" --yx-log-child \"" + recordFile + L"\" \"" + f.dir.Path() + L"\" " + ready;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    YxHndT process(pi.hProcess), thread(pi.hThread);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(readyEvent, 30000));
    // The child starts its lines once the parent has begun: the two then
    // write side by side.
    for (int i = 0; i < kLinesEach; ++i)
    {
        f.sender.Write(YX_LOG_INFO, L"App", (L"parent line " + std::to_wstring(i)).c_str());
        if (i == 0)
            ::SetEvent(goEvent);
    }
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process, 60000));
    DWORD code = 99;
    ::GetExitCodeProcess(process, &code);
    ASSERT_EQ(0u, code);
    ASSERT_EQ(S_OK, f.sender.SetOpen(false));

    std::string file = TestReadFile(f.path);
    EXPECT_FALSE(HoldsText(file, kSecret));
    std::vector<std::string> lines = Lines(file.substr(3));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Header(15), lines[0]);
    // Groups: process id, thread id, severity, component, message. Begin and end lines have an
    // empty component. A line torn by the other process would not match.
    std::regex entry(std::string("^") + kStampRe + "([0-9A-F]{8}):([0-9A-F]{8})\\t(N|I|IS)\\t(App|Child|)\\t(.*)$");
    std::map<std::string, int> seen;
    std::set<std::string> pids;
    size_t firstParent = 0, lastChild = 0;
    int switches = 0;
    std::string previous;
    for (size_t i = 1; i < lines.size(); ++i)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, entry)) << "line " << i << " is not whole: " << lines[i];
        std::string pid = m[1], message = m[5];
        pids.insert(pid);
        ++seen[pid + " " + message];
        // A bool adds 0 or 1. The number is only printed, since the scheduler decides how often
        // the processes take turns.
        switches += !previous.empty() && pid != previous;
        previous = pid;
        if (message == "parent line 0")
            firstParent = i;
        if (message == "child line " + std::to_string(kLinesEach - 1))
            lastChild = i;
    }
    std::string parent = Hex8(::GetCurrentProcessId()), child = Hex8(pi.dwProcessId);
    EXPECT_EQ((std::set<std::string>{parent, child}), pids);
    for (int i = 0; i < kLinesEach; ++i)
    {
        // A missing key is created with 0, so both a lost line and a doubled one fail.
        EXPECT_EQ(1, seen[parent + " parent line " + std::to_string(i)]) << i;
        EXPECT_EQ(1, seen[child + " child line " + std::to_string(i)]) << i;
    }
    EXPECT_EQ(1, seen[child + " (content hidden)"]);
    EXPECT_EQ(1, seen[child + " Log begin"]);
    EXPECT_EQ(1, seen[child + " Log end"]);
    EXPECT_EQ(1, seen[parent + " Log end"]);
    // The two ran side by side: the child was still writing after the first
    // line of the parent.
    EXPECT_LT(firstParent, lastChild);
    printf("lines of the two processes alternated %d times\n", switches);
}

// The child: opens the helper's log from the record and writes its lines.
int RunLogChild(const std::vector<std::wstring>& args)
{
    if (args.size() != 5)
        return 10;
    std::string record;
    {
        HANDLE h = ::CreateFileW(args[2].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return 11;
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n)
            record.append(buffer, n);
        ::CloseHandle(h);
    }
    CYxLog log;
    if (log.OpenRemote(record.data(), static_cast<uint32_t>(record.size()), args[3].c_str()) != S_OK)
        return 12;
    YxHndT ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, args[4].c_str()));
    YxHndT go(::OpenEventW(SYNCHRONIZE, FALSE, (args[4] + L"-go").c_str()));
    if (!ready.IsSet() || !go.IsSet())
        return 13;
    ::SetEvent(ready);
    if (::WaitForSingleObject(go, 30000) != WAIT_OBJECT_0)
        return 15;
    log.Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Child", kSecret.c_str());
    for (int i = 0; i < kLinesEach; ++i)
        log.Write(YX_LOG_INFO, L"Child", (L"child line " + std::to_wstring(i)).c_str());
    // Closed by hand and not by the destructor, so that an error in closing shows in the exit
    // code.
    return log.SetOpen(false) == S_OK ? 0 : 14;
}

// Runs before GoogleTest: the child ends here with its code.
struct LogChildDispatch
{
    // The constructor runs while the globals are set up, before main, and ExitProcess ends the
    // child there, so it never runs the tests. Globals of one file are set up in order of
    // definition: this object has to stay below kSecret, which RunLogChild uses.
    LogChildDispatch()
    {
        std::vector<std::wstring> args = TestSplitCommandLine(::GetCommandLineW());
        if (args.size() >= 2 && args[1] == L"--yx-log-child")
            ::ExitProcess(static_cast<UINT>(RunLogChild(args)));
    }
} g_logChildDispatch;

}  // namespace
