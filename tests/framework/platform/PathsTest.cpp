/*
 * Runs the path, folder, module-name and environment helpers against the real file system and
 * process, and compares both the result and the HRESULT they report. Many tests are tables: one
 * loop feeds the rows to the function and prints the row's input when a check fails. Files live in
 * a scratch folder that each test needing one creates first, so it is removed last, after handles
 * and modules in it are released. Where a code comes back through a pointer, the variable is
 * usually preset to a value the call must overwrite, so a function that forgets to write it fails
 * the test.
 */
#include "YxGenI/Paths.h"

#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <shlobj.h>

namespace {

// A null string becomes the text "(null)", which keeps it apart from an empty one in comparisons.
// The text is copied, so a temporary can be passed in.
std::wstring Str(const YxStrW& s) { return s.GetStr() ? std::wstring(s.GetStr()) : std::wstring(L"(null)"); }
// Copies by length because a piece need not end in a zero. Null and empty pieces both come out as
// empty text here, so this helper cannot tell them apart.
std::wstring Piece(const YxStrPieceW& p) { return p.m_p ? std::wstring(p.m_p, p.GetLength()) : std::wstring(); }

// --- YxCreateFile -----------------------------------------------------------------

TEST(YxCreateFile, Dispositions_FollowTheOpenFlagsTable)
{
    // Rows mostly come in pairs with the same flags, once without and once with the file, since
    // the outcome of a disposition depends on that.
    struct Case
    {
        UINT flags;
        bool exists;  // the file is there before, with "old" in it
        bool opened;
        // Success has two codes: S_OK, and YX_S_ALREADY_EXISTS when an "always" disposition met an
        // existing file. A caller that compares with S_OK alone would take the second for a
        // failure.
        HRESULT hr;
        const char* after;  // content after the handle is closed; null: no file
    } cases[] = {
        {0x0009, false, false, YX_E_NOT_FOUND, nullptr},  // open existing, read, share read
        {0x0089, true, true, S_OK, "old"},
        {0x0025, true, true, S_OK, ""},  // truncate existing
        {0x0025, false, false, YX_E_NOT_FOUND, nullptr},
        {0x0023, false, true, S_OK, ""},  // open always
        {0x0023, true, true, YX_S_ALREADY_EXISTS, "old"},
        {0x0003, false, true, S_OK, ""},  // open always without access
        {0x0003, true, true, YX_S_ALREADY_EXISTS, "old"},
        {0x0027, false, true, S_OK, ""},  // create always
        {0x0027, true, true, YX_S_ALREADY_EXISTS, ""},
        {0x0022, false, true, S_OK, ""},  // create new
        {0x0022, true, false, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), "old"},
        {0x0020, false, false, E_INVALIDARG, nullptr},  // no disposition
        {0x0020, true, false, E_INVALIDARG, "old"},
        {0x04A3, false, true, S_OK, nullptr},  // delete on close
    };
    yxpt::TempDir dir;
    int n = 0;
    for (const Case& c : cases)
    {
        // The counter gives each row its own file (f0.txt, f1.txt and so on), so what one row
        // leaves behind cannot change the next row's start.
        std::wstring path = dir / (L"f" + std::to_wstring(n++) + L".txt");
        if (c.exists)
        {
            ASSERT_TRUE(yxpt::WriteFileBytes(path, "old"));
        }
        HRESULT hr = E_UNEXPECTED;
        YxFileHnd h(YxCreateFile(path.c_str(), c.flags, nullptr, &hr));
        EXPECT_EQ(c.opened, h.IsSet()) << std::hex << c.flags << " exists " << c.exists;
        EXPECT_EQ(c.hr, hr) << std::hex << c.flags << " exists " << c.exists;
        // Closing comes before the content check: a delete-on-close file goes away only with its
        // last handle, and an open handle's share mode could refuse the read.
        h.Close();
        if (c.after)
        {
            EXPECT_EQ(c.after, yxpt::ReadFileBytes(path)) << std::hex << c.flags << " exists " << c.exists;
        }
        else
        {
            EXPECT_FALSE(yxpt::FileExists(path)) << std::hex << c.flags << " exists " << c.exists;
        }
    }
}

TEST(YxCreateFile, FoldersAndMissingPaths_GiveTheirOwnCodes)
{
    yxpt::TempDir dir;
    struct Case
    {
        // The code for a folder follows the disposition: 0x0002 and 0x0003 could create and report
        // that the name is taken, while 0x0089 only opens and reports that no such file was found.
        std::wstring name;
        UINT flags;
        HRESULT hr;
    } cases[] = {
        {dir.Path(), 0x0002, YX_E_ALREADY_EXISTS},  // a folder where a file is to be created
        {dir.Path(), 0x0003, YX_E_ALREADY_EXISTS},
        {dir.Path(), 0x0089, YX_E_NOT_FOUND},  // a folder where a file is to be opened
        {dir / L"missing\\f.txt", 0x0023, YX_E_NOT_FOUND},
        {dir / L"missing\\f.txt", 0x0089, YX_E_NOT_FOUND},
        // A bad name is no missing file: it keeps its own code.
        {dir / L"bad|name.txt", 0x0023, HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
    };
    for (const Case& c : cases)
    {
        HRESULT hr = S_OK;
        // A raw handle is enough because each row expects failure. The failure value is
        // INVALID_HANDLE_VALUE, not null, so callers must not test for null.
        HANDLE h = YxCreateFile(c.name.c_str(), c.flags, nullptr, &hr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h) << c.name.c_str();
        EXPECT_EQ(c.hr, hr) << c.name.c_str() << " " << std::hex << c.flags;
    }
}

TEST(YxCreateFile, SharingFlags_DecideWhatOthersMayOpen)
{
    yxpt::TempDir dir;
    std::wstring path = dir / L"shared.txt";
    ASSERT_TRUE(yxpt::WriteFileBytes(path, "x"));
    // Opens the file a second time and returns the Win32 error, or 0. Windows checks sharing per
    // handle, so the same process can play the other party.
    auto otherOpen = [&](DWORD access, DWORD share) {
        HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
        return err;
    };
    // The second open shares everything, so a sharing violation can only come from the share mode
    // of the first handle, which is what is under test.
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    {
        // Each block closes its handle at the closing brace. Without that, the share mode of one
        // block would still restrict the opens of the next.
        YxFileHnd h(YxCreateFile(path.c_str(), 0x0089));  // read, share read
        ASSERT_TRUE(h.IsSet());
        EXPECT_EQ(0u, otherOpen(GENERIC_READ, all));
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, otherOpen(GENERIC_WRITE, all));
    }
    {
        YxFileHnd h(YxCreateFile(path.c_str(), 0x01A1));  // read-write, share read and write
        ASSERT_TRUE(h.IsSet());
        EXPECT_EQ(0u, otherOpen(GENERIC_WRITE, all));
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, otherOpen(DELETE, all));
    }
    {
        // Delete on close shares deletion with the others it shares with.
        YxFileHnd h(YxCreateFile(path.c_str(), 0x04A1));
        ASSERT_TRUE(h.IsSet());
        // This open succeeds only because it offers FILE_SHARE_DELETE itself: the first handle
        // holds delete access, and Windows refuses later opens that do not share it.
        EXPECT_EQ(0u, otherOpen(GENERIC_READ, all));
    }
    EXPECT_FALSE(yxpt::FileExists(path));
}

// --- folders ----------------------------------------------------------------------

TEST(YxCreateDirectories, Walk_CreatesMissingFoldersAndStopsAtTheFirstError)
{
    yxpt::TempDir dir;
    ASSERT_TRUE(yxpt::WriteFileBytes(dir / L"file.txt", "x"));
    // Row order matters. The second row repeats the first to find everything in place, and the row
    // with "x\y" needs the folder "a" that the first row made.
    struct Case
    {
        std::wstring path;
        // With null, the whole path is created as needed. With a name, the path must already exist
        // and only the name's parts are created below it: "a" plus "x\y" gives a\x\y.
        const wchar_t* name;
        // S_FALSE is the success code in these rows, whether folders were made or were all there,
        // so callers must test with SUCCEEDED and not compare with S_OK.
        HRESULT hr;
        std::wstring made;  // a folder that exists afterwards (empty: none checked)
    } cases[] = {
        {dir / L"a\\b\\c", nullptr, S_FALSE, dir / L"a\\b\\c"},
        {dir / L"a\\b\\c", nullptr, S_FALSE, dir / L"a\\b\\c"},  // all there: nothing to do
        {dir / L"t\\", nullptr, S_FALSE, dir / L"t"},
        {dir / L"a", L"x\\y", S_FALSE, dir / L"a\\x\\y"},
        {dir / L"missing", L"x", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L""},  // the path must exist
        {dir / L"file.txt\\sub", nullptr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.hr, YxCreateDirectories(c.path.c_str(), c.name)) << c.path.c_str();
        if (!c.made.empty())
        {
            EXPECT_TRUE(yxpt::DirExists(c.made)) << c.made.c_str();
        }
    }
    // The refused row must also leave nothing behind: the base folder is not created on the way to
    // the error.
    EXPECT_FALSE(yxpt::DirExists(dir / L"missing"));
    EXPECT_EQ(E_INVALIDARG, YxCreateDirectories(nullptr));
    EXPECT_EQ(E_INVALIDARG, YxCreateDirectories(L""));
}

// --- splitters --------------------------------------------------------------------

TEST(YxPathSplit, Splitters_CutAtTheLastSeparator)
{
    struct Case
    {
        const wchar_t* path;
        // Only this character cuts. With '/', the text "a\b/c" splits into "a\b" and "c", the
        // backslash being an ordinary character.
        wchar_t sep;
        // The separator at the cut belongs to neither half. One at the very front does not count
        // as a cut, so "\b.txt" stays whole in the name and the directory is empty.
        const wchar_t* directory;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\a\\b.txt", L'\\', L"C:\\a", L"b.txt"},
        {L"b.txt", L'\\', L"", L"b.txt"},
        {L"\\b.txt", L'\\', L"", L"\\b.txt"},  // a separator only in front
        {L"C:\\a\\", L'\\', L"C:\\a", L""},
        {L"a/b/c", L'/', L"a/b", L"c"},
        {L"a\\b/c", L'/', L"a\\b", L"c"},
        {L"", L'\\', L"", L""},
    };
    for (const Case& c : cases)
    {
        YxStrPieceW directory, name;
        YxPathSplit(&directory, &name, c.path, YX_SZ, c.sep);
        EXPECT_EQ(c.directory, Piece(directory)) << c.path;
        EXPECT_EQ(c.name, Piece(name)) << c.path;
        // The name is the tail of the input and so shares its terminating zero. The directory
        // piece ends in mid-text and must be read by its length.
        EXPECT_TRUE(name.IsZeroTerminated()) << c.path;
        EXPECT_EQ(c.name, std::wstring(YxPathFindFileName(c.path, c.sep))) << c.path;
        // For "b.txt" the splitter gives an empty directory piece, but this function gives a null
        // string, so its callers need a null check.
        EXPECT_EQ(*c.directory ? std::wstring(c.directory) : L"(null)", Str(YxPathGetDirectory(c.path, c.sep)))
            << c.path;
    }
}

TEST(YxPathSplit, GivenLength_EndsTheTextThere)
{
    const wchar_t* text = L"C:\\a\\b.txt\\more";
    YxStrPieceW directory, name;
    // Ten characters cover exactly "C:\a\b.txt". The next one is a backslash, not a zero, hence
    // the name that is not zero-terminated.
    YxPathSplit(&directory, &name, text, 10);
    EXPECT_EQ(L"C:\\a", Piece(directory));
    EXPECT_EQ(L"b.txt", Piece(name));
    EXPECT_FALSE(name.IsZeroTerminated());
}

TEST(YxPathFindExtension, Extension_IsLookedForInTheLastComponentOnly)
{
    struct Case
    {
        const wchar_t* path;
        // An empty string means that a dot ends the name, as in "file."; null means that the last
        // component has no dot. Both slash kinds end a component, so "a/b.c/d" has no extension.
        const wchar_t* extension;  // null: none
    } cases[] = {
        {L"file.txt", L"txt"}, {L"archive.tar.gz", L"gz"}, {L"C:\\dir\\.hidden", L"hidden"},
        {L"file.", L""},       {L"noext", nullptr},        {L"C:\\a.b\\file", nullptr},
        {L"a/b.c/d", nullptr}, {L"C:\\a.b\\f.x", L"x"},    {nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        const wchar_t* e = YxPathFindExtension(c.path);
        if (!c.extension)
        {
            EXPECT_EQ(nullptr, e) << (c.path ? c.path : L"(null)");
        }
        else
        {
            ASSERT_NE(nullptr, e) << c.path;
            EXPECT_EQ(std::wstring(c.extension), e) << c.path;
            // The result must point into the argument, not at a copy: for "file.txt" it is the
            // start plus 8 minus 3, index 5. It is valid only as long as the path is.
            EXPECT_EQ(c.path + wcslen(c.path) - wcslen(c.extension), e) << c.path;
        }
    }
}

// --- module file names ------------------------------------------------------------

TEST(YxGetModuleFileName, PathLongerThanTheFirstBuffer_ComesBackWhole)
{
    yxpt::TempDir dir;
    std::wstring deep = dir.Path();
    // Each pass adds 37 characters, so the folder ends up between 400 and 436 long, well past
    // MAX_PATH, while each single component stays short enough for the file system.
    while (deep.size() < 400)
        deep += L"\\abcdefghijklmnopqrstuvwxyz0123456789";
    ASSERT_EQ(S_FALSE, YxCreateDirectories(deep.c_str()));
    std::wstring path = deep + L"\\YxTestMod.dll";
    ASSERT_TRUE(::CopyFileW(yxpt::Fixture(L"YxTestMod.dll").c_str(), path.c_str(), FALSE));
    // The module must be freed before the scratch folder goes out of scope, since Windows does not
    // delete a DLL that is still mapped.
    HMODULE module = ::LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, module);

    HRESULT hr = E_FAIL;
    EXPECT_EQ(path, Str(YxGetModuleFileName(module, &hr)));
    EXPECT_EQ(S_OK, hr);
    hr = E_FAIL;
    // Asking through a process handle must give the same path as the in-process call above. The
    // code is reset before it so that the first call's S_OK cannot pass for this one.
    EXPECT_EQ(path, Str(YxGetProcessModuleFileName(::GetCurrentProcess(), module, &hr)));
    EXPECT_EQ(S_OK, hr);
    ::FreeLibrary(module);

    // A null module stands for the program itself in both functions. The error pointer may be left
    // out.
    EXPECT_EQ(yxpt::ExePath(), Str(YxGetModuleFileName(nullptr)));
    EXPECT_EQ(yxpt::ExePath(), Str(YxGetProcessModuleFileName(::GetCurrentProcess(), nullptr)));
}

TEST(YxGetModuleFileName, UnknownModule_GivesNullAndTheError)
{
    HRESULT hr = S_OK;
    YxStrW name = YxGetModuleFileName(reinterpret_cast<HMODULE>(0x10000), &hr);
    EXPECT_EQ(nullptr, name.GetStr());
    EXPECT_TRUE(FAILED(hr));
}

// --- environment and folders ------------------------------------------------------

TEST(YxExpandEnvironmentStrings, ProcessEnvironment_ExpandsOrSaysThereWasNothing)
{
    // 700 characters make the expanded text 702 long with its "a" and "b", so a result cut at 512
    // would fail the comparison.
    std::wstring big(700, L'v');
    ASSERT_TRUE(::SetEnvironmentVariableW(L"YXPT_SHORT", L"value"));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"YXPT_BIG", big.c_str()));
    ::SetEnvironmentVariableW(L"YXPT_UNSET", nullptr);
    struct Case
    {
        const wchar_t* text;
        // Text that comes out unchanged is reported as not found with a null result, not as a
        // copy. An unset variable counts as unchanged too, so a caller has to fall back on its own
        // text.
        HRESULT hr;
        std::wstring expected;
    } cases[] = {
        {L"%YXPT_SHORT%\\x", S_OK, L"value\\x"},
        {L"a%YXPT_BIG%b", S_OK, L"a" + big + L"b"},  // more than the first 512 characters
        {L"plain text", YX_E_NOT_FOUND, L"(null)"},
        {L"%YXPT_UNSET%", YX_E_NOT_FOUND, L"(null)"},
        {L"", YX_E_NOT_FOUND, L"(null)"},
    };
    for (const Case& c : cases)
    {
        HRESULT hr = E_UNEXPECTED;
        EXPECT_EQ(c.expected, Str(YxExpandEnvironmentStrings(c.text, &hr))) << c.text;
        EXPECT_EQ(c.hr, hr) << c.text;
    }
    ::SetEnvironmentVariableW(L"YXPT_SHORT", nullptr);
    ::SetEnvironmentVariableW(L"YXPT_BIG", nullptr);
}

TEST(YxExpandEnvironmentStrings, UserToken_ExpandsTheUsersEnvironment)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token));
    // Owns the token from here on, so it is closed even when an ASSERT leaves the test early.
    YxHndT holder(token);
    HRESULT hr = E_UNEXPECTED;
    YxStrW profile = YxExpandEnvironmentStrings(L"%USERPROFILE%\\x", &hr, token);
    EXPECT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, profile.GetStr());
    // The profile folder differs by user, so only what holds for everyone is checked: no percent
    // sign is left and the literal tail survives.
    std::wstring text = profile.GetStr();
    EXPECT_EQ(std::wstring::npos, text.find(L'%')) << text.c_str();
    EXPECT_EQ(L"\\x", text.substr(text.size() - 2));
}

TEST(YxGetFolderPath, KnownFolder_GivesAnExistingPathAndABadOneTheError)
{
    HRESULT hr = E_UNEXPECTED;
    YxStrW appData = YxGetFolderPath(CSIDL_APPDATA, &hr);
    EXPECT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, appData.GetStr());
    EXPECT_TRUE(yxpt::DirExists(appData.GetStr())) << appData.GetStr();

    // Set back to success so that the failing call has to store its own error.
    hr = S_OK;
    EXPECT_EQ(nullptr, YxGetFolderPath(0x7F, &hr).GetStr());
    EXPECT_TRUE(FAILED(hr));
}

}  // namespace
