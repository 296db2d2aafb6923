// The work-data archive: the trace folder's files and SysInfo.Txt, read back
// with the zip container library (not through the storage that wrote it).
#include "WorkData.h"

#include "ZipStgTestUtil.h"

#include "YxGenI/Locale.h"
#include "YxGenI/SysInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Gives each test a folder of its own, with Trace inside and the archives beside it, so an archive
// being written is not among the files it collects.
struct WorkDataFixture : ::testing::Test
{
    std::wstring dir;
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test's name and the process id keep runs at the same time apart.
        dir = std::wstring(temp) + L"TavrelWork-" + std::wstring(name, name + strlen(name)) + L"-" +
              std::to_wstring(GetCurrentProcessId());
        // Clears what a broken-off run with the same name may have left; CreateDirectoryW would
        // fail on an existing folder.
        Remove();
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((dir + L"\\Trace").c_str(), nullptr));
    }
    void TearDown() override { Remove(); }
    // RemoveDirectoryW takes only empty folders, so files go first and then the folders from the
    // inside out. A test that writes a new file name must add it to this list, or its folder stays
    // behind. Names that do not exist just fail unnoticed.
    void Remove()
    {
        for (const wchar_t* f : {L"\\Trace\\Dumps\\app.dmp", L"\\Trace\\Tavrel.log", L"\\Trace\\Tavrel.1.log",
                                 L"\\out.zip", L"\\empty.zip"})
            DeleteFileW((dir + f).c_str());
        RemoveDirectoryW((dir + L"\\Trace\\Dumps").c_str());
        RemoveDirectoryW((dir + L"\\Trace").c_str());
        RemoveDirectoryW(dir.c_str());
    }
    void Write(const std::wstring& path, const std::string& bytes)
    {
        // Binary mode keeps "\r\n" as two bytes; text mode would turn the LF into another CR LF
        // and the comparison with the archive would fail.
        std::ofstream f(path.c_str(), std::ios::binary);
        f << bytes;
    }
    std::string Read(const std::wstring& path)
    {
        std::ifstream f(path.c_str(), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Maps entry names to their contents. Folder entries, whose names end in a slash, are left
    // out, so the sizes the tests compare count files only.
    std::map<std::string, std::string> Entries(const std::wstring& zip)
    {
        bool ok = false;
        std::map<std::string, std::string> files;
        for (const zipstg::Listed& l : zipstg::ContainerRead(Read(zip), &ok))
            if (!l.name.empty() && l.name.back() != '/')
                files[l.name] = l.data;
        EXPECT_TRUE(ok);
        return files;
    }
};

const uint16_t kVersion[4] = {2, 1, 3, 444};

TEST_F(WorkDataFixture, Archive_HoldsTheTraceFilesAndTheSystemDescription)
{
    Write(dir + L"\\Trace\\Tavrel.log", "line 1\r\nline 2\r\n");
    Write(dir + L"\\Trace\\Tavrel.1.log", std::string(200000, 'L'));
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\Trace\\Dumps").c_str(), nullptr));
    Write(dir + L"\\Trace\\Dumps\\app.dmp", "MDMP....");
    // Language 1049 must come out as ru-RU in the last lines of SysInfo.Txt, and kVersion as
    // 2.1.3.444.
    ASSERT_HRESULT_SUCCEEDED(
        CollectProgramWorkDataImpl((dir + L"\\out.zip").c_str(), 1049, kVersion, (dir + L"\\Trace").c_str()));
    std::map<std::string, std::string> files = Entries(dir + L"\\out.zip");
    // Two logs, the dump and SysInfo.Txt.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files["Tavrel.log"], "line 1\r\nline 2\r\n");
    EXPECT_EQ(files["Tavrel.1.log"], std::string(200000, 'L'));
    // Names are relative to the trace folder and use forward slashes: Trace\Dumps\app.dmp becomes
    // Dumps/app.dmp.
    EXPECT_EQ(files["Dumps/app.dmp"], "MDMP....");

    const std::string& info = files["SysInfo.Txt"];
    ASSERT_GT(info.size(), 3u);
    // The UTF-8 byte order mark; the line splitting below skips these three bytes.
    EXPECT_EQ(info.substr(0, 3), "\xEF\xBB\xBF");
    // Every line ends with CR LF; no lone LF.
    for (size_t i = 0; i < info.size(); ++i)
        if (info[i] == '\n')
        {
            ASSERT_TRUE(i > 0 && info[i - 1] == '\r') << "at " << i;
        }
    EXPECT_EQ(info.substr(info.size() - 2), "\r\n");
    std::vector<std::string> lines;
    std::istringstream in(info.substr(3));
    // getline cuts at the LF and leaves the CR, which substr drops. The check above made sure that
    // each line has one, so size() - 1 cannot go below zero.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.size() - 1));
    // The four lines at the head and the seven at the tail are the least there can be.
    ASSERT_GE(lines.size(), 11u);
    const char* const kFirst[] = {"Operating System: ", "Processor: ", "Memory: ", "Display: "};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].rfind(kFirst[i], 0), 0u) << lines[i];
    YxStrA guid = YxGetMachineGuid();
    // The tail is counted from the end because the part before it may hold more than its four
    // lines.
    const size_t n = lines.size();
    EXPECT_EQ(lines[n - 7], std::string("Device Id: ") + (guid.GetBuffer() ? guid.GetBuffer() : ""));
    // Wine's BIOS names nothing: the line is there with an empty value.
    EXPECT_EQ(lines[n - 6].rfind("Device Name: ", 0), 0u);
    YxStrA sys = YxGetLocaleTag(MAKELCID(GetSystemDefaultUILanguage(), SORT_DEFAULT));
    EXPECT_EQ(lines[n - 5], std::string("System Language: ") + sys.GetBuffer());
    EXPECT_EQ(lines[n - 4].rfind("User Language: ", 0), 0u);
    // An empty line separates the system's part from the application's.
    EXPECT_EQ(lines[n - 3], "");
    EXPECT_EQ(lines[n - 2], "Application Language: ru-RU");
    EXPECT_EQ(lines[n - 1], "Application Version: 2.1.3.444");
}

TEST_F(WorkDataFixture, EmptyTraceFolder_ArchiveHoldsOnlySysInfo)
{
    ASSERT_HRESULT_SUCCEEDED(
        CollectProgramWorkDataImpl((dir + L"\\empty.zip").c_str(), 1033, kVersion, (dir + L"\\Trace").c_str()));
    std::map<std::string, std::string> files = Entries(dir + L"\\empty.zip");
    ASSERT_EQ(files.size(), 1u);
    // The CR LF in the searched text makes sure that the language tag ends there.
    EXPECT_NE(files["SysInfo.Txt"].find("Application Language: en-US\r\n"), std::string::npos);
}

TEST_F(WorkDataFixture, UnwritableDestination_GivesTheCreationFailure)
{
    // The parent folder does not exist, so the archive file cannot be created.
    EXPECT_TRUE(FAILED(CollectProgramWorkDataImpl((dir + L"\\no such folder\\x.zip").c_str(), 1033, kVersion,
                                                  (dir + L"\\Trace").c_str())));
    // A missing path is refused with its own code. The trace folder is left to its default
    // argument here.
    EXPECT_EQ(CollectProgramWorkDataImpl(nullptr, 1033, kVersion), E_INVALIDARG);
}

}  // namespace
