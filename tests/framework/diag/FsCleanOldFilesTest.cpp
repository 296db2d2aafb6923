/*
 * Checks FsCleanOldFiles on real files: which it deletes, which it leaves, and the code it
 * returns. A typical test builds a TempFolder, fills it with files whose last write times are set
 * by hand, makes the call, and compares the folder's sorted listing with the names that should be
 * left. Ages come from the hour given to AddFile, so the results depend neither on the clock nor
 * on the order of creation. The folder object removes its tree when the test ends.
 */
#include "YxGenI/FsCleanOldFiles.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// Codes are compared as text so that a failed check prints them in hex, E_ACCESSDENIED as
// 80070005, instead of as a negative number.
std::string Hex(HRESULT hr)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08lX", (unsigned long)hr);
    return buf;
}

std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s += c < 0x80 ? (char)c : '?';
    return s;
}

// A fresh folder under the temporary folder, removed with what it holds.
class TempFolder
{
public:
    // GetTempPathW returns a path that ends in a backslash, so the name is joined on directly. The
    // process id keeps parallel runs apart and the counter keeps folders of one run apart; a tree
    // left by an earlier process with the same id is removed first, or CreateDirectoryW would
    // fail.
    TempFolder()
    {
        static int s_counter = 0;
        wchar_t base[MAX_PATH];
        ::GetTempPathW(MAX_PATH, base);
        wchar_t name[64];
        swprintf(name, 64, L"yxclean-%lu-%d", ::GetCurrentProcessId(), ++s_counter);
        m_path = std::wstring(base) + name;
        TestRemoveTree(m_path);
        EXPECT_TRUE(::CreateDirectoryW(m_path.c_str(), nullptr)) << ::GetLastError();
    }
    ~TempFolder() { TestRemoveTree(m_path); }

    const std::wstring& Path() const { return m_path; }
    std::wstring PathOf(const std::wstring& name) const { return m_path + L"\\" + name; }

    // A file whose last write time is `hour` hours after a fixed base time.
    void AddFile(const std::wstring& name, int hour, DWORD attributes = FILE_ATTRIBUTE_NORMAL) const
    {
        // CREATE_NEW makes a name used twice in one folder an error. A read-only attribute takes
        // effect for later openings only, so this handle can still write the byte and the time.
        HANDLE h = ::CreateFileW(PathOf(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << Narrow(name) << " " << ::GetLastError();
        DWORD written = 0;
        ::WriteFile(h, "x", 1, &written, nullptr);
        // Set after the write, since writing stamps the file with the current time.
        FILETIME ft = TimeOf(hour);
        EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft)) << ::GetLastError();
        ::CloseHandle(h);
    }
    void AddFolder(const std::wstring& name) const { ASSERT_TRUE(::CreateDirectoryW(PathOf(name).c_str(), nullptr)); }

    // What the folder holds, sorted; folders end in '\'.
    std::vector<std::string> List(const std::wstring& sub = L"") const
    {
        std::vector<std::string> names;
        std::wstring dir = sub.empty() ? m_path : PathOf(sub);
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        do
        {
            std::wstring n = fd.cFileName;
            // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on
            // to the next entry.
            if (n == L"." || n == L"..")
                continue;
            names.push_back(Narrow(n) + ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : ""));
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
        std::sort(names.begin(), names.end());
        return names;
    }

    // FILETIME counts steps of 100 ns, so an hour is 3600 x 10,000,000 = 36,000,000,000 of them,
    // and hour 2 lies 72,000,000,000 after the base. The sum is split because the structure holds
    // two 32-bit halves.
    static FILETIME TimeOf(int hour)
    {
        // 2020-01-01 00:00 UTC, then whole hours.
        ULONGLONG t = 132223104000000000ull + (ULONGLONG)hour * 36000000000ull;
        FILETIME ft;
        ft.dwLowDateTime = (DWORD)t;
        ft.dwHighDateTime = (DWORD)(t >> 32);
        return ft;
    }

private:
    std::wstring m_path;
};

typedef std::vector<std::string> Names;

struct FileDef
{
    const wchar_t* name;
    int hour;
    bool folder;
};

TEST(FsCleanOldFiles, KeepsTheNewestMatchingFiles)
{
    // Five logs written at hours 6, 2, 5, 3, 4 (not in name order, so that
    // neither the listing order nor the names can pass for the times); ".log",
    // whose extension is "log" too; a text file, a name without a '.', one
    // with "log" before its last '.', a folder named like a log, and the
    // excluded current log, older than every other.
    const FileDef files[] = {
        {L"e.log", 6, false},     {L"a.log", 2, false},     {L"d.LOG", 5, false},       {L"b.log", 3, false},
        {L"c.log", 4, false},     {L".log", 1, false},      {L"old.txt", 1, false},     {L"log", 1, false},
        {L"x.log.bak", 1, false}, {L"folder.log", 0, true}, {L"current.log", 0, false},
    };
    struct Case
    {
        const char* name;
        const wchar_t* extension;
        uint32_t keep;
        const wchar_t* excluded;
        Names left;
    };
    // The first case, traced: without current.log the logs are e (6), d (5), c (4), b (3), a (2)
    // and .log (1); the newest three stay and b, a and .log go. In the fourth, current.log at hour
    // 0 counts as a seventh log, so keeping five removes it and .log. The last count is the
    // largest uint32_t: adding one to it would wrap to 0 and delete every log.
    const Case cases[] = {
        {"keep 3 of six logs",
         L"log",
         3,
         L"current.log",
         {"c.log", "current.log", "d.LOG", "e.log", "folder.log\\", "log", "old.txt", "x.log.bak"}},
        {"keep 0: every log but the excluded one",
         L"log",
         0,
         L"current.log",
         {"current.log", "folder.log\\", "log", "old.txt", "x.log.bak"}},
        {"excluded name ignores case",
         L"LOG",
         0,
         L"CURRENT.LOG",
         {"current.log", "folder.log\\", "log", "old.txt", "x.log.bak"}},
        {"no excluded name: the oldest log goes too",
         L"log",
         5,
         nullptr,
         {"a.log", "b.log", "c.log", "d.LOG", "e.log", "folder.log\\", "log", "old.txt", "x.log.bak"}},
        {"no extension: every file counts",
         nullptr,
         2,
         L"current.log",
         {"current.log", "d.LOG", "e.log", "folder.log\\"}},
        {"other extension",
         L"txt",
         0,
         nullptr,
         {".log", "a.log", "b.log", "c.log", "current.log", "d.LOG", "e.log", "folder.log\\", "log", "x.log.bak"}},
        {"keep count above the number of files",
         L"log",
         100,
         L"current.log",
         {".log", "a.log", "b.log", "c.log", "current.log", "d.LOG", "e.log", "folder.log\\", "log", "old.txt",
          "x.log.bak"}},
        {"keep count -1",
         L"log",
         0xFFFFFFFFu,
         nullptr,
         {".log", "a.log", "b.log", "c.log", "current.log", "d.LOG", "e.log", "folder.log\\", "log", "old.txt",
          "x.log.bak"}},
    };
    for (const Case& c : cases)
    {
        // A new folder for each case, as the call before has deleted files.
        TempFolder dir;
        for (const FileDef& f : files)
        {
            if (f.folder)
                dir.AddFolder(f.name);
            else
                dir.AddFile(f.name, f.hour);
        }
        EXPECT_EQ(Hex(S_OK), Hex(FsCleanOldFiles(dir.Path().c_str(), c.extension, c.keep, c.excluded))) << c.name;
        Names expected = c.left;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, dir.List()) << c.name;
    }
}

TEST(FsCleanOldFiles, FilesInSubfoldersAreNeverTouched)
{
    TempFolder dir;
    dir.AddFolder(L"sub");
    dir.AddFile(L"sub\\older.log", 0);
    dir.AddFile(L"new.log", 9);
    ASSERT_EQ(S_OK, FsCleanOldFiles(dir.Path().c_str(), L"log", 0, nullptr));
    // Keeping 0 deletes new.log although it is the newest; the much older log in the subfolder
    // stays.
    EXPECT_EQ((Names{"sub\\"}), dir.List());
    EXPECT_EQ((Names{"older.log"}), dir.List(L"sub"));
}

TEST(FsCleanOldFiles, FolderWithTrailingBackslash)
{
    TempFolder dir;
    dir.AddFile(L"a.dmp", 1);
    dir.AddFile(L"b.dmp", 2);
    ASSERT_EQ(S_OK, FsCleanOldFiles((dir.Path() + L"\\").c_str(), L"dmp", 1, nullptr));
    EXPECT_EQ((Names{"b.dmp"}), dir.List());
}

TEST(FsCleanOldFiles, SameTimes_ExactlyTheKeepCountStays)
{
    TempFolder dir;
    dir.AddFile(L"a.log", 3);
    dir.AddFile(L"b.log", 3);
    dir.AddFile(L"c.log", 3);
    dir.AddFile(L"older.log", 1);
    ASSERT_EQ(S_OK, FsCleanOldFiles(dir.Path().c_str(), L"log", 2, nullptr));
    // Which two of the three equal files stay is left open; only the number and the loss of the
    // oldest are checked. A rule that deleted just files older than the second newest would leave
    // all three.
    Names left = dir.List();
    EXPECT_EQ(2u, left.size());
    EXPECT_EQ(left.end(), std::find(left.begin(), left.end(), "older.log"));
}

TEST(FsCleanOldFiles, FolderErrors)
{
    TempFolder dir;
    struct Case
    {
        const char* name;
        std::wstring folder;
        bool nullFolder;
        HRESULT hr;
    };
    // The same code, ERROR_PATH_NOT_FOUND as an HRESULT, is wanted whether the last part or an
    // earlier part of the path is missing.
    const Case cases[] = {
        {"missing folder", dir.PathOf(L"missing"), false, (HRESULT)0x80070003},
        {"missing parent", dir.PathOf(L"missing\\deeper"), false, (HRESULT)0x80070003},
        {"empty folder", dir.Path(), false, S_OK},
        // An empty path would clean the current directory.
        {"empty path", L"", false, E_INVALIDARG},
        {"null path", L"", true, E_INVALIDARG},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Hex(c.hr), Hex(FsCleanOldFiles(c.nullFolder ? nullptr : c.folder.c_str(), L"log", 0, nullptr)))
            << c.name;
    }
}

TEST(FsCleanOldFiles, FileInPlaceOfTheFolder_FailsAndStays)
{
    // The code differs between systems (Wine: 123); a success would hide it.
    TempFolder dir;
    dir.AddFile(L"plain.log", 1);
    EXPECT_TRUE(FAILED(FsCleanOldFiles(dir.PathOf(L"plain.log").c_str(), L"log", 0, nullptr)));
    EXPECT_EQ((Names{"plain.log"}), dir.List());
}

TEST(FsCleanOldFiles, FileThatCannotBeDeleted_StopsWithItsError)
{
    TempFolder dir;
    dir.AddFile(L"kept.log", 9);
    // DeleteFileW refuses a read-only file with error 5, which is E_ACCESSDENIED as an HRESULT.
    // Hour 8 puts it behind kept.log, the one file the count saves, and ahead of older.log.
    dir.AddFile(L"locked.log", 8, FILE_ATTRIBUTE_READONLY);
    dir.AddFile(L"older.log", 1);
    // Deletion runs from the newest of the old files: the read-only one
    // fails first, and nothing after it is touched.
    EXPECT_EQ(Hex(E_ACCESSDENIED), Hex(FsCleanOldFiles(dir.Path().c_str(), L"log", 1, nullptr)));
    EXPECT_EQ((Names{"kept.log", "locked.log", "older.log"}), dir.List());
}

}  // namespace
