// The product information read from a version block that may be damaged:
// copies of Tavrel.exe with bytes of the block changed.
#include "AppFixture.h"
#include "ShellTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace yxst;

namespace {

// An empty string means the file could not be opened. Otherwise the text is cut to the bytes
// really read, so a short read leaves no zero padding at the end.
std::string ReadAll(const std::wstring& path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string bytes;
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size = {};
    GetFileSizeEx(f, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ReadFile(f, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(f);
    bytes.resize(got);
    return bytes;
}

// True only when every byte was written. The handle is closed before returning, because the
// callers load the file as a module next and this handle shares nothing.
bool WriteAll(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(f);
    return ok && put == bytes.size();
}

// The version resource's start: its length word, 6 bytes before the key.
size_t FindVersionBlock(const std::string& exe)
{
    // The key is stored as UTF-16, so the search runs over raw bytes; the 2 bytes taken off are
    // the terminating null.
    static const wchar_t key[] = L"VS_VERSION_INFO";
    const std::string needle(reinterpret_cast<const char*>(key), sizeof(key) - 2);
    size_t at = exe.find(needle);
    // Three 16-bit words (length, value length, type) stand before the key. A match nearer than 6
    // bytes to the start would make the subtraction wrap, so it counts as not found.
    return at == std::string::npos || at < 6 ? std::string::npos : at - 6;
}

// The copy with the block's "StringFileInfo" key renamed: the block has no
// texts (no "ProductName" in any language).
std::string WithoutTexts(std::string exe, size_t block)
{
    static const wchar_t key[] = L"StringFileInfo";
    const std::string needle(reinterpret_cast<const char*>(key), sizeof(key) - 2);
    // Starts at the block, so an equal text earlier in the file stays as it is.
    size_t at = exe.find(needle, block);
    if (at != std::string::npos)
        exe[at] = 'X';
    // Only the low byte of the first letter changes, giving "XtringFileInfo"; lengths and offsets
    // in the block still fit. Without a match the copy comes back unchanged.
    return exe;
}

// Reads the information of a changed copy: the result, and the name when read.
HRESULT ReadCopy(const std::string& bytes, const std::wstring& path, std::wstring* name)
{
    // E_UNEXPECTED stands for a copy that could not be written or loaded, which lets the callers
    // tell a failed setup from a failed read.
    if (!WriteAll(path, bytes))
        return E_UNEXPECTED;
    // Maps the image so its resources can be read, without loading its imports or running its
    // code.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module)
        return E_UNEXPECTED;
    YxP<IYxPrm> info;
    uint16_t version[4] = {};
    HRESULT hr = YxAppReadProductInfo(module, 1033, info, version);
    if (SUCCEEDED(hr) && name)
        *name = info.GetPrmValRef("FullProductName").GetSzW(L"");
    // The module must go first: Windows does not delete a file that is still mapped as an image.
    FreeLibrary(module);
    DeleteFileW(path.c_str());
    return hr;
}

// The process id keeps test programs running side by side apart, and n keeps the copies of one
// program apart.
std::wstring TempCopy(int n)
{
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"yx-verblock-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n) +
           L".exe";
}

TEST(VersionBlock, DamagedBlocks_GiveAFailureOrTheInformation_NeverACrash)
{
    const std::string exe = ReadAll(TavrelExe());
    ASSERT_FALSE(exe.empty());
    const size_t block = FindVersionBlock(exe);
    ASSERT_NE(std::string::npos, block);
    // The length word is little-endian: bytes 0x98 0x03 give 0x0398, 920. The casts stop a byte of
    // 0x80 or more from being sign-extended. Random edits stay below this size, so they hit
    // nothing but the block.
    const size_t blockSize = static_cast<unsigned char>(exe[block]) | (static_cast<unsigned char>(exe[block + 1]) << 8);
    ASSERT_GT(blockSize, 100u);

    // The control: the unchanged copy reads.
    std::wstring name;
    ASSERT_EQ(S_OK, ReadCopy(exe, TempCopy(0), &name));
    EXPECT_EQ(L"Tavrel", name);

    // No texts: the product's name is missing.
    EXPECT_EQ(YX_E_NOT_FOUND, ReadCopy(WithoutTexts(exe, block), TempCopy(1), nullptr));

    // A fixed seed, so a failing round can be repeated.
    std::mt19937 rng(4101);
    int failed = 0;
    for (int round = 0; round < 12; ++round)
    {
        std::string bytes = exe;
        // One to six edits. They may hit the same byte twice or write the value already there, so
        // a round can leave the block readable and S_OK is a valid outcome.
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e)
            bytes[block + rng() % blockSize] = static_cast<char>(rng() % 256);
        HRESULT hr = ReadCopy(bytes, TempCopy(2 + round), nullptr);
        // Success codes other than S_OK are refused too.
        EXPECT_TRUE(hr == S_OK || FAILED(hr)) << round << ": " << std::hex << hr;
        EXPECT_NE(E_UNEXPECTED, hr) << "the copy could not be made";
        failed += FAILED(hr);
    }
    (void)failed;
}

// A run whose version block lacks its texts ends before the window exists.
TEST(VersionBlock, RunWithoutTheBlocksTexts_EndsWithItsFailureBeforeAnythingStarts)
{
    std::string exe = ReadAll(TavrelExe());
    const size_t block = FindVersionBlock(exe);
    ASSERT_NE(std::string::npos, block);
    exe = WithoutTexts(exe, block);
    const std::wstring path = TempCopy(100);
    ASSERT_TRUE(WriteAll(path, exe));
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(nullptr, module);
    // Has to be set before Run, which then takes its version block from the damaged copy.
    YxAppSetVersionModule(module);
    AppRun run;
    bool scriptRan = false;
    HRESULT hr = run.Run([&](TestApp& app, FakeEngine&) {
        scriptRan = true;
        // Only reached if the run starts after all; it then still ends, and the test fails on
        // scriptRan instead of hanging.
        PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0);
    });
    // Reset before the module is freed, so that later runs do not read from an unloaded image.
    YxAppSetVersionModule(nullptr);
    FreeLibrary(module);
    DeleteFileW(path.c_str());
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_FALSE(scriptRan);
    EXPECT_FALSE(run.record.Has("engine: SetHost"));
    EXPECT_TRUE(run.record.Has("App: Version block: 0x"));
    // The leading 8 is the failure bit of an HRESULT: the shutdown ran to its end and reported the
    // failure.
    EXPECT_TRUE(run.record.Has("App: Shutdown end: 0x8"));
}

}  // namespace
