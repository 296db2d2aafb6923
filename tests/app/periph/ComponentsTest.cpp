// Component modules: Components.Json read as the loader reads it, broken and
// foreign files, paths that leave the folder, and the signed test library
// loaded, used and unloaded (the unsigned, tampered and untrusted copies
// never loaded).
#include "CommonApp/AppCompMdl.h"
#include "TrustedRoot.h"

#include "YxGenI/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

// The two ids differ in spelling on purpose: kOne has braces, hyphens and capitals, kTwo is 32
// bare lower-case digits. Both go into the file as keys, so one listing exercises both forms.
const char kOne[] = "{6F1E2D3C-4B5A-4978-8A69-5B4C3D2E1F01}";
const char kTwo[] = "6f1e2d3c4b5a49788a695b4c3d2e1f02";

std::wstring ExeDir()
{
    // Fixtures are found beside the executable, so the tests do not depend on the current
    // directory.
    YxStrW exe = YxGetModuleFileName(nullptr);
    YxStrW dir = YxPathGetDirectory(exe.GetBuffer());
    return dir.GetBuffer();
}

std::wstring Fixture(const wchar_t* name) { return ExeDir() + L"\\periph-fixtures\\" + name; }

// Binary mode keeps certificate bytes from newline translation. A file that cannot be opened gives
// an empty string and no error here, so the caller has to check what it does with the bytes.
std::string ReadBytes(const std::wstring& path)
{
    std::ifstream f(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A folder of the test's own, standing for the executable's.
struct ComponentsFixture : ::testing::Test
{
    std::wstring dir;
    // gtest builds a new fixture for each test, so no library or folder setting carries over from
    // one test to the next.
    CAppComponents components;

    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Test name, process id and tick count together keep runs apart, also two at the same
        // time. Widening the name char by char is enough because a test name is a plain
        // identifier.
        dir = std::wstring(temp) + L"TavrelComp-" + std::wstring(name, name + strlen(name)) + L"-" +
              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        ASSERT_HRESULT_SUCCEEDED(components.SetFolder(dir.c_str()));
    }
    void TearDown() override
    {
        // Libraries go first: Windows does not delete a DLL that is still mapped, and the folder
        // could then not be removed.
        components.UnloadComponents(false);
        WIN32_FIND_DATAW fd;
        // The subfolder is emptied before its parent because RemoveDirectoryW takes only empty
        // folders. DeleteFileW also gets ".", ".." and "sub" from the search; it fails on folders
        // and that is ignored.
        for (const wchar_t* sub : {L"\\sub\\*", L"\\*"})
        {
            HANDLE h = FindFirstFileW((dir + sub).c_str(), &fd);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            // The second character tells the patterns apart: 's' in "\sub\*", '*' in "\*".
            std::wstring base = dir + (sub[1] == L's' ? L"\\sub\\" : L"\\");
            do
                DeleteFileW((base + fd.cFileName).c_str());
            while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryW((dir + L"\\sub").c_str());
        RemoveDirectoryW(dir.c_str());
    }
    void WriteJson(const std::string& text)
    {
        // Opening truncates the previous text, and the stream closes on return, so the loader sees
        // the whole new file.
        std::ofstream f((dir + L"\\Components.Json").c_str(), std::ios::binary);
        f << text;
    }
    void CopyIn(const wchar_t* fixture, const std::wstring& as)
    {
        // The result is ignored because the folder is already there on a second call within a
        // test.
        CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
        // FALSE overwrites, which lets a loop put one library after another under the same name. A
        // failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(CopyFileW(Fixture(fixture).c_str(), (dir + L"\\" + as).c_str(), FALSE));
    }
    HRESULT Create(const wchar_t* type, IUnknown** out)
    {
        return components.CreateComponentObject(type, nullptr, IID_IUnknown, reinterpret_cast<void**>(out));
    }
    static std::string Listing(const std::string& path)
    {
        // The path goes into the JSON as it is, so the caller escapes it for JSON as well as for
        // C++: "sub\\\\bad.dll" in the source is sub\\bad.dll in the file and sub\bad.dll once
        // parsed.
        return std::string("{\"Version\":1,\"Modules\":{\"") + path + "\":{\"" + kOne + "\":\"Test.One\",\"" + kTwo +
               "\":\"Test.Two\"}}}";
    }
};

TEST_F(ComponentsFixture, NoFileOrUnlistedType_IsNoComponentAndLoadsNothing)
{
    // Starting from a non-null value proves that the call itself clears the output when it finds
    // no component.
    IUnknown* obj = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(Create(L"Test.One", &obj), YX_APP_S_NO_COMPONENT);
    EXPECT_EQ(obj, nullptr);
    // The same object is asked again after the file appears. comp.dll does not exist, so a type
    // that is not listed must be answered without trying to load it.
    WriteJson(Listing("comp.dll"));
    EXPECT_EQ(Create(L"Test.Three", &obj), YX_APP_S_NO_COMPONENT);
    EXPECT_EQ(Create(L"test.one", &obj), YX_APP_S_NO_COMPONENT);  // names are case-sensitive
    EXPECT_EQ(Create(L"{00000000-0000-0000-0000-000000000001}", &obj), YX_APP_S_NO_COMPONENT);
    // Text in braces that is no class id is an invalid argument, whereas a well-formed id that is
    // not listed, as above, is only "no component".
    EXPECT_EQ(Create(L"{not a class id}", &obj), E_INVALIDARG);
    EXPECT_EQ(Create(nullptr, &obj), E_INVALIDARG);
    EXPECT_EQ(components.GetCount(), 0u);
}

TEST_F(ComponentsFixture, BrokenOrForeignFiles_GiveTheirCodesAndLoadNothing)
{
    struct Case
    {
        // Three groups: a numeric version other than 1 is unsupported; valid JSON of the wrong
        // shape, such as a version given as text or a module that is no object, is corrupt; text
        // that does not parse, the empty file included, is a syntax error.
        std::string json;
        HRESULT expected;
    } cases[] = {
        {"{\"Version\":2,\"Modules\":{}}", CO_E_NOT_SUPPORTED},
        {"{\"Version\":1.5,\"Modules\":{}}", CO_E_NOT_SUPPORTED},
        {"{\"Version\":0,\"Modules\":{}}", CO_E_NOT_SUPPORTED},
        {"{\"Version\":\"1\",\"Modules\":{}}", YX_APP_E_COMPONENTS_CORRUPT},
        {"{\"Modules\":{}}", YX_APP_E_COMPONENTS_CORRUPT},
        {"[1]", YX_APP_E_COMPONENTS_CORRUPT},
        {"{\"Version\":1}", YX_APP_E_COMPONENTS_CORRUPT},
        {"{\"Version\":1,\"Modules\":[]}", YX_APP_E_COMPONENTS_CORRUPT},
        {"{\"Version\":1,\"Modules\":{\"a.dll\":\"Test.One\"}}", YX_APP_E_COMPONENTS_CORRUPT},
        {"{\"Version\":1,\"Modules\":{\"a.dll\":{\"xyz\":\"Test.One\"}}}", YX_APP_E_COMPONENTS_CORRUPT},
        {"{\"Version\":1,\"Modules\":", MK_E_SYNTAX},
        {"", MK_E_SYNTAX},
    };
    for (const Case& c : cases)
    {
        WriteJson(c.json);
        IUnknown* obj = nullptr;
        EXPECT_EQ(Create(L"Test.One", &obj), c.expected) << c.json;
        EXPECT_EQ(obj, nullptr);
    }
    // A listed library that is not there: the loader's error, nothing kept.
    WriteJson(Listing("missing.dll"));
    IUnknown* obj = nullptr;
    EXPECT_TRUE(FAILED(Create(L"Test.One", &obj)));
    EXPECT_EQ(components.GetCount(), 0u);
}

TEST_F(ComponentsFixture, PathsLeavingTheFolderAreRefused)
{
    // The library really lies in the folder, so a spelling such as .\comp.dll, which would reach
    // it, has to be refused for its form and not because a file is missing.
    CopyIn(L"TavrelTestComp-unsigned.dll", L"comp.dll");
    for (const char* path : {"..\\\\comp.dll", "sub\\\\..\\\\..\\\\comp.dll", "C:\\\\windows\\\\comp.dll",
                             "\\\\\\\\server\\\\share\\\\comp.dll", "/comp.dll", "comp.dll:stream", ".\\\\comp.dll",
                             "sub\\\\\\\\comp.dll", ""})
    {
        WriteJson(Listing(path));
        IUnknown* obj = nullptr;
        EXPECT_EQ(Create(L"Test.One", &obj), YX_APP_E_COMPONENT_PATH) << path;
    }
    EXPECT_EQ(components.GetCount(), 0u);
}

// Every signature case in one test: a process reads the trusted roots once.
TEST_F(ComponentsFixture, OnlyTheTrustedSignedLibraryIsLoaded_ObjectsCreated_UnloadedWhenFree)
{
    // The root has to be in place before the first signature check below, or the good library
    // would fail later for want of a trusted root.
    TrustedRoot root(ReadBytes(Fixture(L"ca-a.cer")));
    ASSERT_TRUE(root.Added());
    // The root is already trusted here, so each refusal comes from the library itself.
    for (const wchar_t* bad : {L"TavrelTestComp-unsigned.dll", L"TavrelTestComp-tampered.dll",
                               L"TavrelTestComp-leaf-b.dll"})
    {
        CopyIn(bad, L"sub\\bad.dll");
        WriteJson(Listing("sub\\\\bad.dll"));
        IUnknown* obj = nullptr;
        EXPECT_TRUE(FAILED(Create(L"Test.One", &obj))) << bad;
        // GetModuleHandleW takes no reference, so it shows whether the library is mapped without
        // keeping it there.
        EXPECT_EQ(GetModuleHandleW((dir + L"\\sub\\bad.dll").c_str()), nullptr) << bad;
        EXPECT_EQ(components.GetCount(), 0u);
    }

    CopyIn(L"TavrelTestComp-leaf-a.dll", L"sub\\good.dll");
    // A forward slash separates folders as well as the escaped backslash used for the bad copies.
    WriteJson(Listing("sub/good.dll"));
    IUnknown* one = nullptr;
    IUnknown* two = nullptr;
    IUnknown* byId = nullptr;
    ASSERT_HRESULT_SUCCEEDED(Create(L"Test.One", &one));
    ASSERT_HRESULT_SUCCEEDED(Create(L"Test.Two", &two));
    // A class id in braces is matched against the keys, not the names.
    ASSERT_HRESULT_SUCCEEDED(Create(L"{6F1E2D3C-4B5A-4978-8A69-5B4C3D2E1F02}", &byId));
    EXPECT_EQ(components.GetCount(), 1u);  // one library, three objects
    HMODULE module = GetModuleHandleW((dir + L"\\sub\\good.dll").c_str());
    ASSERT_NE(module, nullptr);
    typedef LONG (*CountFn)();
    // The step through void (*)() avoids the warning about casting between unlike function types.
    CountFn count = reinterpret_cast<CountFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "TestCompObjects")));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 3);

    // Objects alive: the library stays (the timer's unload and the last one).
    EXPECT_EQ(components.UnloadComponents(false), S_FALSE);
    EXPECT_EQ(components.UnloadComponents(true), S_FALSE);
    EXPECT_EQ(components.GetCount(), 1u);
    one->Release();
    two->Release();
    byId->Release();
    EXPECT_EQ(components.UnloadComponents(false), S_FALSE);
    EXPECT_EQ(components.GetCount(), 0u);
    EXPECT_EQ(GetModuleHandleW((dir + L"\\sub\\good.dll").c_str()), nullptr);
}

TEST(ComponentsJson, ClassIdForms)
{
    struct Case
    {
        // Braces, hyphens and letter case are optional, but there must be exactly 32 hex digits.
        // The refused rows have 31 digits, 33 digits, two letters outside hex, and no text.
        const char* text;
        bool ok;
    } cases[] = {
        {"{6F1E2D3C-4B5A-4978-8A69-5B4C3D2E1F01}", true}, {"6F1E2D3C4B5A49788A695B4C3D2E1F01", true},
        {"6f1e2d3c-4b5a-4978-8a69-5b4c3d2e1f01", true},   {"{6F1E2D3C-4B5A-4978-8A69-5B4C3D2E1F0}", false},
        {"6F1E2D3C4B5A49788A695B4C3D2E1F011", false},     {"6F1E2D3C4B5A49788A695B4C3D2E1FXY", false},
        {"", false},
    };
    // The first three groups are stored as numbers, the last sixteen digits as bytes in the order
    // they are written.
    const CLSID expected = {0x6F1E2D3C, 0x4B5A, 0x4978, {0x8A, 0x69, 0x5B, 0x4C, 0x3D, 0x2E, 0x1F, 0x01}};
    for (const Case& c : cases)
    {
        CLSID id = {};
        EXPECT_EQ(YxAppParseClassId(c.text, id), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_TRUE(IsEqualCLSID(id, expected)) << c.text;
        }
    }
}

TEST_F(ComponentsFixture, MutatedFilesNeverCrash)
{
    const std::string valid = Listing("sub\\\\comp.dll");
    // A fixed seed repeats the same sequence of edits on each run; the time limit decides how many
    // of them are tried.
    std::mt19937 rng(109);
    const DWORD start = GetTickCount();
    const std::wstring file = dir + L"\\Components.Json";
    int found = 0, failed = 0;
    // Unsigned subtraction keeps the three seconds right even if the tick count wraps in between.
    while (GetTickCount() - start < 3000)
    {
        std::string m = valid;
        for (int e = 1 + static_cast<int>(rng() % 3); e > 0; --e)
        {
            // The remainder needs a non-empty text. An erase can take up to six characters and
            // empty it, so the end of each step puts a "{" back.
            const size_t pos = rng() % m.size();
            switch (rng() % 3)
            {
            case 0: m[pos] = static_cast<char>(rng()); break;
            case 1: m.erase(pos, 1 + rng() % 6); break;
            default: m.insert(pos, 1, "{}\":,.\\1"[rng() % 8]); break;
            }
            if (m.empty())
                m = "{";
        }
        WriteJson(m);
        YxStrW path;
        CLSID id = {};
        // The reader is called directly, so a mutated path is only parsed and no library is loaded
        // from it.
        HRESULT hr = ReadComponentsJson(file.c_str(), L"Test.One", path, id);
        if (hr == S_OK)
            ++found;
        else
            ++failed;
    }
    // Getting through the loop is the main result; this only shows that the edits really broke
    // some files.
    EXPECT_GT(failed, 0);
    EXPECT_GE(found, 0);
}

}  // namespace
