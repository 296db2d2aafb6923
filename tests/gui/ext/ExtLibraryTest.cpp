// Extension libraries: the signed library of the right version loaded and
// asked for its classes, other versions, unsigned and tampered modules
// refused with their log lines, and the unused library freed and loaded
// again.
#include "ExtLibrary.h"
#include "GuiTestUtil.h"
#include "TrustedRoot.h"

#include "YxGenI/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The path starts at the running test executable, not the working directory, and its trailing
// backslash lets callers append a relative name directly.
std::wstring FixtureDir()
{
    YxStrW exe = YxGetModuleFileName(nullptr);
    YxStrW dir = YxPathGetDirectory(exe.GetBuffer());
    return std::wstring(dir.GetBuffer()) + L"\\ext-fixtures\\";
}

std::string ReadBytes(const std::wstring& path)
{
    std::ifstream f(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every signature case in one test: a process reads the trusted roots once.
TEST(QuellixExtLibraries, SignedLibraryOfVersionOnePointTwoOnly_UnloadedWhenFree)
{
    // Each version's fixtures have their own root. The roots must be in place before the first
    // library is checked, since the process reads them once, and declared out here they outlive
    // the engine's block.
    TrustedRoot ca12(ReadBytes(FixtureDir() + L"v12\\ca-a.cer"));
    TrustedRoot ca11(ReadBytes(FixtureDir() + L"v11\\ca-a.cer"));
    TrustedRoot ca13(ReadBytes(FixtureDir() + L"v13\\ca-a.cer"));
    ASSERT_TRUE(ca12.Added() && ca11.Added() && ca13.Added());

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"TavrelExt-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    // The new file name ties a copy to the layout below: library id "Good" is served by Good.Dll.
    // No row makes a Missing.Dll, which gives the case of an absent file.
    const struct
    {
        const wchar_t* from;
        const wchar_t* as;
    } copies[] = {{L"v12\\TestExt12-leaf-a.dll", L"Good.Dll"},   {L"v11\\TestExt11-leaf-a.dll", L"Old.Dll"},
                  {L"v13\\TestExt13-leaf-a.dll", L"New.Dll"},    {L"v12\\TestExt12-unsigned.dll", L"Unsigned.Dll"},
                  {L"v12\\TestExt12-tampered.dll", L"Tampered.Dll"}};
    for (const auto& c : copies)
        ASSERT_TRUE(CopyFileW((FixtureDir() + c.from).c_str(), (dir + L"\\" + c.as).c_str(), FALSE));

    {
        // The block ends the engine's life before the files are deleted, as Windows won't delete a
        // DLL that is still mapped.
        TestEngine t;
        ASSERT_HRESULT_SUCCEEDED(t.engine->SetExtFolder(dir.c_str()));
        ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml",
                                "<info version=\"1.0\"/><extensions>"
                                "<l id=\"Good\"><g><c id=\"chart\"/><c id=\"nothing\"/></g></l>"
                                "<l id=\"Old\"><g><c id=\"old\"/></g></l><l id=\"New\"><g><c id=\"new\"/></g></l>"
                                "<l id=\"Unsigned\"><g><c id=\"u\"/></g></l><l id=\"Tampered\"><g><c id=\"t\"/></g></l>"
                                "<l id=\"Missing\"><g><c id=\"m\"/></g></l></extensions><items/>"}}))
            << t.log.All();

        IUnknown* obj = nullptr;
        // A class that the layout doesn't declare gets a status of its own, and its name stays out
        // of the log.
        EXPECT_EQ(t.engine->CreateExtClass(nullptr, "undeclared", &obj), YX_QUELLIX_S_NO_EXT_CLASS);
        EXPECT_EQ(t.log.All().find("undeclared"), std::string::npos);

        struct Case
        {
            const char* cls;
            // Searched for as an exact substring, so it repeats the engine's wording letter for
            // letter. The log keeps growing over the loop, so each text carries a version or
            // library name that tells its case from the others.
            const char* logged;
        } refused[] = {
            {"old", "version 1.1 isn't compartible with current engine version 1.2"},
            {"new", "version 1.3 isn't compartible with current engine version 1.2"},
            {"u", "Can't load \"Unsigned\" extension library module"},
            {"t", "Can't load \"Tampered\" extension library module"},
            {"m", "Can't load \"Missing\" extension library module"},
        };
        for (const Case& c : refused)
        {
            EXPECT_TRUE(FAILED(t.engine->CreateExtClass(nullptr, c.cls, &obj))) << c.cls;
            EXPECT_EQ(obj, nullptr);
            EXPECT_NE(t.log.All().find(c.logged), std::string::npos) << c.cls << "\n" << t.log.All();
        }
        for (const wchar_t* name : {L"Unsigned.Dll", L"Tampered.Dll", L"Old.Dll", L"New.Dll"})
        {
            // The refused versions were loaded to be asked and freed again.
            EXPECT_EQ(GetModuleHandleW((dir + L"\\" + name).c_str()), nullptr);
        }

        IUnknown* chart = nullptr;
        ASSERT_HRESULT_SUCCEEDED(t.engine->CreateExtClass(nullptr, "chart", &chart));
        ASSERT_NE(chart, nullptr);
        // The layout does declare this class, so the library is asked, and its E_INVALIDARG comes
        // back unchanged.
        EXPECT_EQ(t.engine->CreateExtClass(nullptr, "nothing", &obj), E_INVALIDARG);
        EXPECT_NE(GetModuleHandleW((dir + L"\\Good.Dll").c_str()), nullptr);
        // With chart alive the library's object count is 1 and its DllCanUnloadNow answers
        // S_FALSE.
        t.engine->FreeUnusedExtLibraries();
        EXPECT_NE(GetModuleHandleW((dir + L"\\Good.Dll").c_str()), nullptr);  // an item class lives
        chart->Release();
        // The Release above took the count to 0, so DllCanUnloadNow now answers S_OK.
        t.engine->FreeUnusedExtLibraries();
        EXPECT_EQ(GetModuleHandleW((dir + L"\\Good.Dll").c_str()), nullptr);
        // Loaded again on demand.
        ASSERT_HRESULT_SUCCEEDED(t.engine->CreateExtClass(nullptr, "chart", &chart));
        // Released while the engine still holds the library: the object's code lies inside the
        // DLL.
        chart->Release();
    }
    // RemoveDirectoryW takes only an empty folder, so the copies go first.
    for (const auto& c : copies)
        DeleteFileW((dir + L"\\" + c.as).c_str());
    RemoveDirectoryW(dir.c_str());
}

}  // namespace
