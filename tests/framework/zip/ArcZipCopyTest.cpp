// Whole trees copied by the storage manager out of a zip archive into a
// folder on disk and from there into a new archive: every shown entry
// arrives with its bytes, and no stored name that could leave its folder
// reaches the file system.
#include "YxGenI/FileSystem.h"
#include "YxGenI/PropStgMgr.h"
#include "TestFiles.h"
#include "ZipStgTestUtil.h"

using namespace zipstg;

namespace {

// Builds a small zip in memory, lets the storage manager copy its tree into a folder on disk, then
// copies that folder into a second in-memory archive. Walk lists what reached the disk and Slurp
// reads one file back, while the container's own reader checks the second archive. The second copy
// takes what the first one left on disk, so the steps depend on each other and ASSERT stops the
// test at the first that fails. TempFolder removes its tree at both ends of its life.
class TempFolder
{
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        // GetTempPathW ends its path with a backslash, so none is added. The process id keeps test
        // processes running at once apart, and a tree left by an earlier process with the same id
        // is removed first.
        m_path = std::wstring(base) + L"yxzipcopy" + std::to_wstring(GetCurrentProcessId());
        TestRemoveTree(m_path);
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TempFolder() { TestRemoveTree(m_path); }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};

std::string Slurp(const std::wstring& path)
{
    std::string bytes;
    // The marker tells a file that cannot be read from an empty one.
    return TestReadFile(path, &bytes) ? bytes : "(missing)";
}

// Every file and folder below dir, "/"-separated, sorted.
void Walk(const std::wstring& dir, const std::string& prefix, std::vector<std::string>* out)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do
    {
        std::wstring n = fd.cFileName;
        // Following these two entries would recurse without end; continue still runs FindNextFileW
        // in the loop condition.
        if (n == L"." || n == L"..")
            continue;
        std::string name = prefix + Narrow(n.c_str());
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        {
            out->push_back(name + "/");
            Walk(dir + L"\\" + n, name + "/", out);
        }
        else
            out->push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(out->begin(), out->end());
}

TEST(ArcZipCopy, TreeOutToDiskAndIntoANewArchive_CarriesWhatIsShownOnly)
{
    // docs/deep has no record of its own, so that folder can come only from the name of b.bin.
    std::string bytes = BuildRaw({{"../escaped.txt", "must stay inside"},
                                  {"..\\escaped2.txt", "must stay inside"},
                                  {"c:evil.txt", "no drive"},
                                  {"docs/", "", yxzip::kFlagUtf8, 0, 0x10},
                                  {"docs/a.txt", PatternStr(1, 50000)},
                                  {"docs/deep/b.bin", PatternStr(2, 3000), yxzip::kFlagUtf8, 0, 0x20, 0},
                                  {"top.txt", "top"}});
    YxP<IYxArcZip> reader = OpenReader(NewVecStm(bytes));
    TempFolder tmp;
    YxP<IYxPropStg> fs;
    ASSERT_EQ(S_OK, YxFileSystemCreate(tmp.Path().c_str(), fs.GetAddressOf()));
    ASSERT_EQ(S_OK, fs->OpenElement(L"out", YX_STGELEM_STG, nullptr, nullptr, YX_STGOPEN_MODE_MASK));

    // A copy straight into the other provider is left to the manager.
    YxP<IYxPropStg> out = NewChild<IYxPropStg>(fs, YX_STGELEM_STG);
    ASSERT_EQ(S_OK, fs->OpenElement(L"out", YX_STGELEM_STG, out, nullptr, YX_STGOPEN_EXISTING));
    EXPECT_EQ(E_NOTIMPL, reader->MoveCopy(L"top.txt", 1, nullptr, nullptr, 3, 1, out, nullptr));

    IYxPropStgMgr* mgr = YxGetPropStgMgr();
    ASSERT_TRUE(mgr);
    ASSERT_EQ(S_OK, mgr->Operate(reader, L"", YX_STGELEM_STG, L"out", nullptr, 3, YX_OBJOP_COPY, fs, nullptr));
    std::vector<std::string> onDisk;
    Walk(tmp.Path(), "", &onDisk);
    // Walk starts one level above out, so a file written through ../ would show up here as
    // escaped.txt and break the exact match.
    EXPECT_EQ((std::vector<std::string>{"out/", "out/docs/", "out/docs/a.txt", "out/docs/deep/", "out/docs/deep/b.bin",
                                        "out/top.txt"}),
              onDisk);
    EXPECT_TRUE(PatternStr(1, 50000) == Slurp(tmp.Path() + L"\\out\\docs\\a.txt"));

    YxP<IYxStm> stm = NewVecStm();
    YxP<IYxArcZip> rw = OpenWriter(stm);
    ASSERT_EQ(S_OK, rw->SetCompression(5, -1));
    ASSERT_EQ(S_OK, mgr->Operate(fs, L"out", YX_STGELEM_STG, L"copied", nullptr, 3, YX_OBJOP_COPY, rw, nullptr));
    ASSERT_EQ(S_OK, rw->Commit(0));
    bool ok = false;
    std::vector<Listed> got = ContainerRead(VecOf(stm)->Text(), &ok);
    EXPECT_TRUE(ok);
    std::map<std::string, std::string> files;
    for (const Listed& l : got)
    {
        EXPECT_EQ(yxzip::kOk, l.result) << l.name;
        if (l.name.back() != '/')
            files[l.name] = l.data;
    }
    // Counted before the lookups below, because operator[] on a map adds an empty value for a
    // missing name.
    EXPECT_EQ(3u, files.size());
    EXPECT_TRUE(PatternStr(1, 50000) == files["copied/docs/a.txt"]);
    EXPECT_TRUE(PatternStr(2, 3000) == files["copied/docs/deep/b.bin"]);
    EXPECT_EQ("top", files["copied/top.txt"]);
}

}  // namespace
