#include "YxGenI/Module.h"
#include "YxGenI/Trace.h"

#include "PlatformTestUtil.h"
#include "TrustedRoot.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

namespace {

using yxpt::Fixture;

typedef int(__cdecl* AnswerFn)();

bool IsLoaded(const std::wstring& path) { return ::GetModuleHandleW(path.c_str()) != nullptr; }

TEST(YxModule, EmptyHolder_GetProcGivesInvalidStateAndNull)
{
    YxModule m;
    FARPROC p = reinterpret_cast<FARPROC>(1);
    EXPECT_EQ(YX_E_INVALID_STATE, m.GetProc("Anything", &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(nullptr, m.GetProcAddress("Anything"));
}

TEST(YxModule, GetProc_FindsExportsAndReportsMissingOnes)
{
    HRESULT hr;
    YxModule m(Fixture(L"YxTestMod.dll").c_str(), 0, &hr);
    ASSERT_EQ(S_OK, hr);
    AnswerFn answer = nullptr;
    ASSERT_EQ(S_OK, m.GetProc("YxTestModAnswer", &answer));
    EXPECT_EQ(42, answer());
    FARPROC missing = reinterpret_cast<FARPROC>(1);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), m.GetProc("NoSuchExport", &missing));
    EXPECT_EQ(nullptr, missing);
    EXPECT_EQ(nullptr, m.GetProcAddress("NoSuchExport"));
}

TEST(YxModule, FailedLoad_KeepsTheHeldModule)
{
    std::wstring held = Fixture(L"YxTestMod.dll");
    YxModule m;
    ASSERT_EQ(S_OK, m.Load(held.c_str(), 0));
    HMODULE before = m.Get();
    struct Case
    {
        const wchar_t* name;
        UINT flags;
        HRESULT expected;
    } cases[] = {
        {L"yx-no-such-module.dll", 0, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {L"yx-no-such-module.dll", YX_LOAD_SYSTEM32, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        // The file to check cannot be opened: the open's error, as a missing element.
        {L"yx-no-such-module.dll", YX_LOAD_COMPONENT, YX_E_NOT_FOUND},
        {L"", 0, E_INVALIDARG},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, m.Load(c.name, c.flags)) << c.name << " " << std::hex << c.flags;
        EXPECT_EQ(before, m.Get());
    }
    m.Free();
    EXPECT_EQ(nullptr, m.Get());
    EXPECT_FALSE(IsLoaded(held));
}

// Keeps the lines it is given.
class LineSink : public IYxLog
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t*, const wchar_t* message) override
    {
        levels.push_back(level);
        lines.push_back(message ? message : L"");
    }
    bool STDMETHODCALLTYPE IsOpen() override { return true; }

    std::vector<uint32_t> levels;
    std::vector<std::wstring> lines;
};

TEST(YxModule, RefusedLoad_WritesAnErrorLineNamingTheLibrary)
{
    LineSink sink;
    YxSetTraceSink(&sink);
    YxModule m;
    HRESULT hr = m.Load(L"yx-no-such-module.dll", 0);
    YxSetTraceSink(nullptr);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), hr);
    ASSERT_EQ(1u, sink.lines.size());
    EXPECT_EQ(YX_LOG_ERROR, sink.levels[0]);
    EXPECT_EQ(0u, sink.lines[0].find(L"YxModule::Load")) << sink.lines[0].c_str();
    EXPECT_NE(std::wstring::npos, sink.lines[0].find(L"yx-no-such-module.dll")) << sink.lines[0].c_str();
    EXPECT_NE(std::wstring::npos, sink.lines[0].find(L"0x8007007E")) << sink.lines[0].c_str();
}

TEST(YxModule, Attach_FreesTheHeldModuleAndLoadsNothing)
{
    std::wstring path = Fixture(L"YxTestMod.dll");
    YxModule m;
    ASSERT_EQ(S_OK, m.Load(path.c_str(), 0));
    m.Attach(nullptr);
    EXPECT_FALSE(IsLoaded(path));
    HMODULE raw = ::LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, raw);
    m.Attach(raw);
    EXPECT_EQ(raw, m.Get());
}

// A copy of the test program beside a library named shell32.dll: the search of
// a plain load finds the copy beside the program (so a fresh child shows it,
// under Wine; on Windows shell32 is a known DLL), the system-folder flag the
// system's.
TEST(YxModule, SystemFolderFlag_TakesTheSystemCopyOverOneBesideTheProgram)
{
    yxpt::TempDir dir;
    std::wstring exe = dir / L"child.exe";
    ASSERT_TRUE(::CopyFileW(yxpt::ExePath().c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(Fixture(L"YxTestMod.dll").c_str(), (dir / L"shell32.dll").c_str(), FALSE));
    struct Case
    {
        const wchar_t* args;
        int expected;  // 0 system folder, 1 beside the program
    } cases[] = {
        {L"module-path shell32.dll 0", 1},
        {L"module-path shell32.dll 800", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, yxpt::RunChild(c.args, 30000, exe)) << c.args;
}


// What the seam saw when it tried to replace the checked file.
struct SeamResult
{
    bool called = false;
    std::wstring path;
    std::wstring replacement;
    DWORD renameError = 0;
    bool replaced = false;
    DWORD writeError = 0;
} g_seam;

void TryToReplace(const wchar_t* path)
{
    g_seam.called = true;
    g_seam.path = path;
    std::wstring aside = g_seam.path + L".aside";
    g_seam.renameError = ::MoveFileExW(path, aside.c_str(), 0) ? 0 : ::GetLastError();
    g_seam.replaced = ::MoveFileExW(g_seam.replacement.c_str(), path, MOVEFILE_REPLACE_EXISTING) != FALSE;
    HANDLE f =
        ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    g_seam.writeError = f != INVALID_HANDLE_VALUE ? 0 : ::GetLastError();
    if (f != INVALID_HANDLE_VALUE)
        ::CloseHandle(f);
}

// All signature cases run in one test: the chain engine of a process reads the
// trusted roots once (Wine has no resync), so the test CA goes in before the
// first check and is the only one trusted. CA "b" is never trusted.
TEST(YxModule, VerifiedLoad_RefusesEveryBadSignatureLeavesNothingLoadedAndLoadsTheTrustedOne)
{
    TrustedRoot root(yxpt::ReadFileBytes(Fixture(L"ca-a.cer")));
    ASSERT_TRUE(root.Added());
    YxModule held;
    ASSERT_EQ(S_OK, held.Load(Fixture(L"YxTestMod.dll").c_str(), 0));

    struct Case
    {
        const wchar_t* file;
        HRESULT expected;
    } refused[] = {
        {L"YxTestMod-unsigned.dll", TRUST_E_NOSIGNATURE},  // 0x800B0100
        {L"YxTestMod-tampered.dll", TRUST_E_BAD_DIGEST},   // 0x80096010
        {L"YxTestMod-self.dll", CERT_E_UNTRUSTEDROOT},     // 0x800B0109
        {L"YxTestMod-leaf-b.dll", CERT_E_UNTRUSTEDROOT},   // signed under an untrusted CA
    };
    for (const Case& c : refused)
    {
        std::wstring path = Fixture(c.file);
        ASSERT_TRUE(yxpt::FileExists(path)) << path.c_str();
        YxModule m;
        m.Attach(::LoadLibraryW(Fixture(L"YxTestMod.dll").c_str()));
        HMODULE before = m.Get();
        EXPECT_EQ(c.expected, m.Load(path.c_str(), YX_LOAD_COMPONENT)) << c.file;
        EXPECT_EQ(before, m.Get()) << c.file;
        EXPECT_FALSE(IsLoaded(path)) << c.file;
    }

    // Signed under the trusted CA: loaded, with the search path of its folder.
    std::wstring good = Fixture(L"YxTestMod-leaf-a.dll");
    {
        YxModule m;
        ASSERT_EQ(S_OK, m.Load(good.c_str(), YX_LOAD_COMPONENT));
        AnswerFn answer = nullptr;
        ASSERT_EQ(S_OK, m.GetProc("YxTestModAnswer", &answer));
        EXPECT_EQ(42, answer());
    }
    EXPECT_FALSE(IsLoaded(good));

    // Between the check and the load the checked file stays open with read
    // sharing only: moving it away or writing it fails with a sharing
    // violation, another file cannot take its place, and the module that loads
    // is the file that was checked.
    yxpt::TempDir dir;
    std::wstring copy = dir / L"Checked.dll";
    g_seam = SeamResult();
    g_seam.replacement = dir / L"Other.dll";
    ASSERT_TRUE(::CopyFileW(good.c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(Fixture(L"YxTestMod-unsigned.dll").c_str(), g_seam.replacement.c_str(), FALSE));
    std::string checkedBytes = yxpt::ReadFileBytes(copy);
    YxModuleVerifiedFn old = YxModuleSetVerifiedSeam(&TryToReplace);
    {
        YxModule m;
        EXPECT_EQ(S_OK, m.Load(copy.c_str(), YX_LOAD_COMPONENT));
        YxModuleSetVerifiedSeam(old);
        EXPECT_TRUE(g_seam.called);
        EXPECT_EQ(0, ::CompareStringOrdinal(g_seam.path.c_str(), -1, copy.c_str(), -1, TRUE) - CSTR_EQUAL);
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, g_seam.renameError);
        EXPECT_FALSE(g_seam.replaced);
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, g_seam.writeError);
        EXPECT_TRUE(m.GetProcAddress("YxTestModAnswer"));
    }
    YxModuleSetVerifiedSeam(old);
    EXPECT_EQ(checkedBytes, yxpt::ReadFileBytes(copy));
    // Closed after the load: the file can be changed again.
    EXPECT_TRUE(::MoveFileExW(g_seam.replacement.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING));

    // A checked file whose load hands back another module is refused and that
    // module given back: Wine's loader answers a path named like a system
    // library that is loaded already with the loaded one.
    HMODULE system = ::LoadLibraryW(L"version.dll");
    ASSERT_NE(nullptr, system);
    std::wstring lookalike = dir / L"version.dll";
    ASSERT_TRUE(::CopyFileW(good.c_str(), lookalike.c_str(), FALSE));
    {
        YxModule m;
        EXPECT_EQ(TRUST_E_SUBJECT_NOT_TRUSTED, m.Load(lookalike.c_str(), YX_LOAD_COMPONENT));
        EXPECT_EQ(nullptr, m.Get());
    }
    ::FreeLibrary(system);
}

}  // namespace
