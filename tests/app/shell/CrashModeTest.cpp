// The crash mode: a copy of this program that crashes in its normal start is
// reported by a second copy that its crash filter starts with `writedump`,
// and that copy's runner writes the dump the LocalDumps settings ask for.
#include "ShellTestUtil.h"

#include <gtest/gtest.h>

using namespace yxst;

namespace {

// Starts this program again as a child that crashes, then checks that exactly one dump lies in a
// folder of the test's own. The registry key that names the folder and the environment variable
// are both set before the child starts, and each is taken back after use. The child's exit code is
// checked first, then the file count, then the file's first four bytes.
const wchar_t kLocalDumps[] = L"Software\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps";

struct LocalDumpsKey
{
    std::wstring sub;
    explicit LocalDumpsKey(const std::wstring& folder)
    {
        std::wstring exe = SelfExe();
        sub = std::wstring(kLocalDumps) + L"\\" + exe.substr(exe.rfind(L'\\') + 1);
        HKEY key = nullptr;
        // KEY_WOW64_64KEY picks the 64-bit view even in a 32-bit build, so the destructor must
        // name the same view to delete the key.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return;
        // A REG_SZ size counts bytes with the ending null: ten characters give 22.
        RegSetValueExW(key, L"DumpFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
        DWORD count = 10, type = 1;
        RegSetValueExW(key, L"DumpCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
        RegSetValueExW(key, L"DumpType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
        RegCloseKey(key);
    }
    ~LocalDumpsKey() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), KEY_WOW64_64KEY, 0); }
};

std::vector<std::wstring> Dumps(const std::wstring& folder)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*.dmp").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do
        out.push_back(folder + L"\\" + fd.cFileName);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

TEST(CrashMode, ACrashingStart_IsReportedByACopy_ThatWritesTheDump)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Process ids come round again, so dumps of an earlier run under the same id are deleted
    // before the count.
    const std::wstring folder = std::wstring(temp) + L"yx-app-dumps-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const std::wstring& d : Dumps(folder))
        DeleteFileW(d.c_str());
    LocalDumpsKey key(folder);
    // A child gets a copy of the environment when it is created, so clearing the variable after
    // the wait touches only later children.
    SetEnvironmentVariableW(L"YX_APP_TEST_OLD_OS", L"1");

    Proc child;
    ASSERT_TRUE(Start(child, SelfExe(), L"--yx-child=crash"));
    const DWORD code = child.Wait(60000);
    SetEnvironmentVariableW(L"YX_APP_TEST_OLD_OS", nullptr);
    EXPECT_NE(STILL_ACTIVE, code);
    EXPECT_NE(0u, code);

    std::vector<std::wstring> dumps = Dumps(folder);
    ASSERT_EQ(1u, dumps.size());
    HANDLE f = CreateFileW(dumps[0].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    char head[4] = {};
    DWORD got = 0;
    ReadFile(f, head, 4, &got, nullptr);
    CloseHandle(f);
    EXPECT_EQ(std::string("MDMP"), std::string(head, got));
    for (const std::wstring& d : dumps)
        DeleteFileW(d.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
