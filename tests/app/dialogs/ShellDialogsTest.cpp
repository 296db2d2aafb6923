// The shell dialogs: the exact records handed to the system (through the
// seam), and the real dialogs under Wine answered by a helper thread, with
// the work-data archive saved where the save dialog said.
#include "GuiTestUtil.h"
#include "CommonApp/App.h"
#include "TraceFolder.h"
#include "WorkData.h"
#include "YxGenI/Prm.h"
#include "Win/ShellDialogs.h"

#include "WindowPng.h"
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace {

// --- the seam --------------------------------------------------------------------------

OPENFILENAMEW g_seen;
// g_seen is a shallow copy whose pointers still lead to the caller's buffers, so the texts the
// tests compare later are copied out here while the call is still running.
std::wstring g_seenFilter, g_seenFile, g_seenDir;
std::wstring g_answer;  // what the fake dialog "chooses" (NULs allowed)
int g_saveCalls = 0, g_openCalls = 0;

// A dialog filter is a run of NUL-terminated strings ended by an empty one. Each string is
// followed here by a bar so that a plain comparison works: "Text files\0*.txt\0\0" becomes "Text
// files|*.txt|". A null filter gives an empty text.
std::wstring FilterText(const wchar_t* f)
{
    std::wstring s;
    while (f && *f)
    {
        s += f;
        s += L'|';
        f += wcslen(f) + 1;
    }
    return s;
}

// Stands in for both file dialogs. An empty g_answer plays the user's cancel: FALSE is returned
// and the file buffer stays as it came. Otherwise the answer is written to the buffer as the
// system would do it, so it must be shorter than nMaxFile.
BOOL Record(OPENFILENAMEW* ofn)
{
    g_seen = *ofn;
    g_seenFilter = FilterText(ofn->lpstrFilter);
    // Read before the answer is copied, because the same buffer carries the suggested name in and
    // the chosen name out.
    g_seenFile = ofn->lpstrFile;
    g_seenDir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : L"(none)";
    if (g_answer.empty())
        return FALSE;
    // Copied by length, since a multiple selection has NULs inside that a string copy would stop
    // at.
    memcpy(ofn->lpstrFile, g_answer.data(), g_answer.size() * sizeof(wchar_t));
    // When the answer itself ends in a NUL, this one makes the double NUL that closes a multiple
    // selection.
    ofn->lpstrFile[g_answer.size()] = 0;
    return TRUE;
}
BOOL WINAPI FakeSave(OPENFILENAMEW* ofn)
{
    ++g_saveCalls;
    return Record(ofn);
}
BOOL WINAPI FakeOpen(OPENFILENAMEW* ofn)
{
    ++g_openCalls;
    return Record(ofn);
}
BROWSEINFOW g_seenBi;
// Returning null is the system's way to report a cancelled folder dialog, so these tests look only
// at the record that was passed in.
PIDLIST_ABSOLUTE WINAPI FakeBrowse(BROWSEINFOW* bi)
{
    g_seenBi = *bi;
    return nullptr;
}

// The type's name depends on the system's registry and language, so the expected text is asked
// from the shell instead of being written out. SHGFI_USEFILEATTRIBUTES lets it answer for a bare
// extension without such a file existing.
std::wstring ShellTypeName(const wchar_t* ext)
{
    SHFILEINFOW info = {};
    SHGetFileInfoW((std::wstring(L".") + ext).c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                   SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
    return info.szTypeName;
}

// Puts the fakes in place for one test and takes them out afterwards; the tests with real dialogs
// further down run in the same process and need them gone. The answer and the counters are reset,
// but the g_seen records keep the values of the last call.
struct SeamFixture : ::testing::Test
{
    void SetUp() override
    {
        YxQuellixShellDialogApi api = {&FakeOpen, &FakeSave, &FakeBrowse};
        YxQuellixSetShellDialogApi(&api);
        g_answer.clear();
        g_saveCalls = g_openCalls = 0;
    }
    void TearDown() override { YxQuellixSetShellDialogApi(nullptr); }
};

TEST_F(SeamFixture, WorkDataSaveDialog_OnlyFilterIsTheShellsZipTypePreselected)
{
    g_answer = L"C:\\users\\x\\Tavrel Work Data.Zip";
    YxStrW chosen = YxQuellixShellFileDialog(nullptr, YX_UI_BFF_SAVE, nullptr, L"Tavrel Work Data.Zip", nullptr, 0,
                                             L"Save", nullptr, nullptr);
    EXPECT_EQ(g_saveCalls, 1);
    EXPECT_EQ(g_openCalls, 0);
    EXPECT_STREQ(YxStrOrEmptyW(chosen.GetBuffer()), g_answer.c_str());
    // 88 bytes is the whole OPENFILENAMEW in a 32-bit build, so this expectation holds for that
    // target only.
    EXPECT_EQ(g_seen.lStructSize, 88u);
    EXPECT_EQ(g_seen.Flags, 0x0088002Au | OFN_HIDEREADONLY);
    EXPECT_EQ(g_seen.nMaxFile, 1040u);
    // The filter index counts from 1; 0 would mean a custom filter.
    EXPECT_EQ(g_seen.nFilterIndex, 1u);
    // No types were passed, so the only filter comes from the suggested name's extension, whose
    // spelling is kept: "*.Zip", not "*.zip".
    EXPECT_EQ(g_seenFilter, ShellTypeName(L"Zip") + L"|*.Zip|");
    EXPECT_EQ(g_seenFile, L"Tavrel Work Data.Zip");
    EXPECT_EQ(g_seenDir, L"(none)");
    EXPECT_STREQ(g_seen.lpstrTitle, L"Save");
    EXPECT_NE(g_seen.lpfnHook, nullptr);
}

TEST_F(SeamFixture, FileTypes_DescriptionsPatternsPreselectionAndInitialFolder)
{
    // A type is "extension\ndescription"; without the second part the shell's type name is used.
    // The first case finds "ZIP" as the second type regardless of case and takes the initial
    // folder from the file's path. In the second case both types match and the later one is
    // preselected. In the third, "log" is not among the types, so it is appended as a second
    // filter and preselected.
    struct Case
    {
        std::vector<const wchar_t*> types;
        const wchar_t* initFile;
        std::wstring filter;
        DWORD index;
        const wchar_t* dir;
    } cases[] = {
        {{L"txt\nText files", L"zip"}, L"C:\\data\\a.ZIP", L"Text files|*.txt|" + ShellTypeName(L"zip") + L"|*.zip|", 2,
         L"C:\\data"},
        {{L"zip\nArchives", L"zip\nAgain"}, L"b.zip", L"Archives|*.zip|Again|*.zip|", 2, L"(none)"},
        {{L"txt\nText"}, L"c.log", L"Text|*.txt|" + ShellTypeName(L"log") + L"|*.log|", 2, L"(none)"},
    };
    for (const Case& c : cases)
    {
        g_answer = L"x";
        YxQuellixShellFileDialog(nullptr, 0, nullptr, c.initFile, c.types.data(), (uint32_t)c.types.size(), nullptr,
                                 nullptr, nullptr);
        EXPECT_EQ(g_openCalls, 1);
        // Reset so that the count of 1 is checked afresh for every case.
        g_openCalls = 0;
        EXPECT_EQ(g_seenFilter, c.filter) << c.initFile;
        EXPECT_EQ(g_seen.nFilterIndex, c.index) << c.initFile;
        EXPECT_EQ(g_seenDir, c.dir) << c.initFile;
    }
    // A special folder as the initial folder, and a path.
    YX_QUELLIX_FOLDER_REF path = {1, 0, L"D:\\where"};
    // The folder passed explicitly wins over the one in the file's path: D:\where is seen, not
    // C:\data.
    YxQuellixShellFileDialog(nullptr, 0, &path, L"C:\\data\\a.txt", nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_seenDir, L"D:\\where");
    // A name beyond the buffer is cut to 1039 characters.
    std::wstring longName(3000, L'n');
    // The buffer of 1040 characters includes the terminator, which leaves 1039 of the 3000.
    YxQuellixShellFileDialog(nullptr, 0, nullptr, longName.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_seenFile.size(), 1039u);
}

TEST_F(SeamFixture, FlagTables)
{
    // The read-only box is hidden unless YX_UI_BFF_SHOWREADONLY asks for it, so that mode removes
    // a flag instead of adding one. YX_UI_BFF_SAVE, YX_UI_BFF_DONTADDTORECENT and
    // YX_UI_BFF_FORCESHOWHIDDEN add nothing to the flags.
    struct Case
    {
        uint32_t mode;
        DWORD flags;
    } files[] = {
        {0, 0x0088002Au | OFN_HIDEREADONLY},
        {YX_UI_BFF_SHOWREADONLY, 0x0088002Au},
        {YX_UI_BFF_ALLOWMULTISELECT | YX_UI_BFF_FILEMUSTEXIST | YX_UI_BFF_PATHMUSTEXIST,
         0x0088002Au | OFN_HIDEREADONLY | 0x200 | 0x1000 | 0x800},
        {YX_UI_BFF_CREATEPROMPT | YX_UI_BFF_SHOWHELP | YX_UI_BFF_NODEREFERENCELINKS | YX_UI_BFF_NONETWORKBUTTON |
             YX_UI_BFF_NOREADONLYRETURN | YX_UI_BFF_NOTESTFILECREATE | YX_UI_BFF_SHAREAWARE | YX_UI_BFF_SAVE,
         0x0088002Au | OFN_HIDEREADONLY | 0x2000 | 0x10 | 0x100000 | 0x20000 | 0x8000 | 0x10000 | 0x4000},
        {YX_UI_BFF_DONTADDTORECENT | YX_UI_BFF_FORCESHOWHIDDEN, 0x0088002Au | OFN_HIDEREADONLY},
    };
    for (const Case& c : files)
        EXPECT_EQ(YxQuellixFileDialogFlags(c.mode), c.flags) << std::hex << c.mode;
    // 0x40 is set in every row. YX_UI_BFD_CREATE replaces 0x20 with 0x10, while YX_UI_BFD_EDITABLE
    // keeps 0x20 and adds 0x10.
    struct FCase
    {
        uint32_t mode;
        UINT flags;
    } folders[] = {
        {0, 0x40 | 0x20},
        {YX_UI_BFD_CREATE, 0x40 | 0x10},
        {YX_UI_BFD_BROWSEFORCOMPUTER | YX_UI_BFD_BROWSEFORPRINTER | YX_UI_BFD_DONTGOBELOWDOMAIN |
             YX_UI_BFD_INCSHAREABLE | YX_UI_BFD_RETURNFSANCESTORS | YX_UI_BFD_RETURNONLYFSDIRS,
         0x40 | 0x20 | 0x1000 | 0x2000 | 2 | 0x8000 | 8 | 1},
        {YX_UI_BFD_EDITABLE, 0x40 | 0x20 | 0x10},
    };
    for (const FCase& c : folders)
        EXPECT_EQ(YxQuellixFolderDialogFlags(c.mode), c.flags) << std::hex << c.mode;
}

TEST_F(SeamFixture, MultiSelect_ReturnsTheFolderAndEveryName)
{
    // The explicit length keeps the embedded NULs: 6 characters and a NUL, 5 and a NUL, 7 and a
    // NUL make 21. The result is expected with line feeds in place of the separators.
    g_answer = std::wstring(L"C:\\dir\0a.txt\0b c.txt\0", 21);
    YxStrW chosen = YxQuellixShellFileDialog(nullptr, YX_UI_BFF_ALLOWMULTISELECT, nullptr, L"", nullptr, 0, nullptr,
                                             nullptr, nullptr);
    EXPECT_STREQ(YxStrOrEmptyW(chosen.GetBuffer()), L"C:\\dir\na.txt\nb c.txt");
    EXPECT_GT(g_seen.nMaxFile, 1040u);
    // With a single file chosen the system returns one full path, not a folder and a name, and it
    // must come back unsplit.
    g_answer = L"C:\\dir\\only.txt";
    chosen = YxQuellixShellFileDialog(nullptr, YX_UI_BFF_ALLOWMULTISELECT, nullptr, L"", nullptr, 0, nullptr, nullptr,
                                      nullptr);
    EXPECT_STREQ(YxStrOrEmptyW(chosen.GetBuffer()), L"C:\\dir\\only.txt");
    // Cancel gives nothing.
    g_answer.clear();
    chosen = YxQuellixShellFileDialog(nullptr, 0, nullptr, L"x.txt", nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(chosen.GetLength(), 0u);
}

TEST_F(SeamFixture, FolderDialog_RootGivenAsAPathIsTheRoot)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    YX_QUELLIX_FOLDER_REF root = {1, 0, temp};
    YX_QUELLIX_FOLDER_REF sel = {1, 0, temp};
    YxStrW chosen = YxQuellixShellFolderDialog(nullptr, L"Pick", YX_UI_BFD_CREATE, &root, &sel, nullptr);
    EXPECT_EQ(chosen.GetLength(), 0u);  // the fake cancels
    // The root goes to the system as an item list, so a non-null pointer shows that the path was
    // converted.
    EXPECT_NE(g_seenBi.pidlRoot, nullptr);
    EXPECT_EQ(g_seenBi.ulFlags, 0x40u | 0x10u);
    EXPECT_STREQ(g_seenBi.lpszTitle, L"Pick");
    // The selection is handed on by address, so the caller's reference has to live until the
    // dialog returns.
    EXPECT_EQ(g_seenBi.lParam, reinterpret_cast<LPARAM>(&sel));
}

// --- the real dialogs -------------------------------------------------------------------

// Called from the answering thread while the dialog's own thread draws it.
void SaveScreenshot(HWND window, const wchar_t* name)
{
    // The window belongs to another thread, so the repaint is requested there and given 300 ms to
    // finish before the picture is taken.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    // Wine maps Z: to the Unix root by default, which makes a Unix path usable here. Widening it
    // character by character is right for ASCII paths only.
    std::string dir = YX_SCREENSHOT_DIR;
    yxtest::SaveWindowPng(window, L"Z:" + std::wstring(dir.begin(), dir.end()) + L"\\" + name + L".png");
}

// Finds the dialog by its title, takes its picture, optionally fills the
// file name box and presses OK.
class DialogAnswerer
{
public:
    // Must be constructed before the call that opens the dialog, because that call blocks the
    // test's thread until the dialog closes. The title and the picture's name are kept as pointers
    // and must outlive the thread; the file name is copied.
    DialogAnswerer(const wchar_t* title, const wchar_t* shot, std::wstring fileName)
        : m_thread([=] { Run(title, shot, fileName); })
    {}
    // Waits for the helper, so the tests put the object in an inner block and check the results
    // after it.
    ~DialogAnswerer() { m_thread.join(); }
    bool Found() const { return m_found; }

private:
    void Run(const wchar_t* title, const wchar_t* shot, const std::wstring& fileName)
    {
        HWND dlg = nullptr;
        // 300 tries 50 ms apart give the dialog about 15 seconds to appear; after that the thread
        // ends and Found() stays false.
        for (int i = 0; i < 300 && !dlg; ++i)
        {
            dlg = title ? FindWindowW(L"#32770", title) : OwnDialog();
            if (!dlg)
                Sleep(50);
        }
        if (!dlg)
            return;
        m_found = true;
        // The window can be found before its controls are filled, hence the pause.
        Sleep(500);
        SaveScreenshot(dlg, shot);
        if (!fileName.empty())
        {
            // The file name box: a combo box (cmb13) or, in older layouts, an edit (edt1).
            if (!SetDlgItemTextW(dlg, 0x47C, fileName.c_str()))
                SetDlgItemTextW(dlg, 0x480, fileName.c_str());
        }
        // Posted rather than sent, so the helper does not wait while the dialog's thread handles
        // the button and closes.
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    // Any dialog of this process (the folder dialog's caption is the system's).
    static HWND OwnDialog()
    {
        HWND found = nullptr;
        EnumWindows(&Visit, reinterpret_cast<LPARAM>(&found));
        return found;
    }
    // Takes the first visible window of this process with the standard dialog class and stops the
    // enumeration by returning FALSE.
    static BOOL CALLBACK Visit(HWND w, LPARAM p)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (pid == GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w))
        {
            *reinterpret_cast<HWND*>(p) = w;
            return FALSE;
        }
        return TRUE;
    }
    // Declared before the thread so that it is initialised before Run can set it.
    std::atomic<bool> m_found{false};
    std::thread m_thread;
};

TEST(ShellDialogsReal, SaveDialogChoosesThePathAndTheWorkDataGoesThere)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps simultaneous runs apart, and deleting a leftover makes the existence
    // check below prove that this run wrote the file.
    const std::wstring target = std::wstring(temp) + L"TavrelDlg-" + std::to_wstring(GetCurrentProcessId()) + L".Zip";
    DeleteFileW(target.c_str());
    YxStrW chosen;
    {
        DialogAnswerer answer(L"Save work data", L"SaveWorkDataDialog", target);
        chosen = YxQuellixShellFileDialog(nullptr, YX_UI_BFF_SAVE, nullptr, L"Tavrel Work Data.Zip", nullptr, 0,
                                          L"Save work data", nullptr, nullptr);
    }
    ASSERT_GT(chosen.GetLength(), 0u);
    EXPECT_EQ(lstrcmpiW(chosen.GetBuffer(), target.c_str()), 0);
    const uint16_t version[4] = {2, 1, 0, 1};
    wchar_t traceDir[MAX_PATH];
    wcscpy(traceDir, temp);
    wcscat(traceDir, L"TavrelDlgTrace");
    CreateDirectoryW(traceDir, nullptr);
    ASSERT_HRESULT_SUCCEEDED(CollectProgramWorkDataImpl(chosen.GetBuffer(), 1033, version, traceDir));
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(target.c_str());
    RemoveDirectoryW(traceDir);
}

TEST(ShellDialogsReal, CancelledOpenDialogGivesNothing)
{
    YxStrW chosen;
    {
        DialogAnswerer answer(L"Open something", L"OpenDialog", L"");
        // OK with no name typed keeps the dialog; close it instead.
        std::thread closer([] {
            HWND dlg = nullptr;
            for (int i = 0; i < 300 && !dlg; ++i)
            {
                dlg = FindWindowW(L"#32770", L"Open something");
                Sleep(50);
            }
            // The helper needs about 800 ms (500 and then 300 for the picture) before it presses
            // OK, so the cancel normally arrives after that.
            Sleep(1500);
            if (dlg && IsWindow(dlg))
                PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        const wchar_t* types[] = {L"txt\nText files", L"zip"};
        chosen = YxQuellixShellFileDialog(nullptr, YX_UI_BFF_FILEMUSTEXIST, nullptr, L"", types, 2, L"Open something",
                                          nullptr, nullptr);
        // A thread that is still joinable when destroyed ends the program, so it is joined before
        // the block closes.
        closer.join();
    }
    EXPECT_EQ(chosen.GetLength(), 0u);
}

TEST(ShellDialogsReal, FolderDialogOpensWithTheGivenFolderSelected)
{
    std::wstring folder = L"C:\\TavrelDlgFolder" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    YX_QUELLIX_FOLDER_REF sel = {1, 0, folder.c_str()};
    YxStrW chosen;
    {
        DialogAnswerer answer(nullptr, L"FolderDialog", L"");
        // The direct call has to set up the apartment itself; the script test below leaves this to
        // the member.
        CoInitialize(nullptr);
        // The helper only presses OK, so the folder comes back only if it was already selected.
        chosen = YxQuellixShellFolderDialog(nullptr, L"Pick a folder", 0, nullptr, &sel, nullptr);
        CoUninitialize();
    }
    RemoveDirectoryW(folder.c_str());
    EXPECT_EQ(lstrcmpiW(YxStrOrEmptyW(chosen.GetBuffer()), folder.c_str()), 0);
}

// The collection as the common library runs it from a window: the script
// asks with ui.BrowseForFile (the real save dialog, answered by the helper)
// and hands the choice to the application's CollectProgramWorkData.
TEST(ShellDialogsReal, ScriptAsksWhereAndTheApplicationWritesTheWorkData)
{
    YxStrW trace;
    ASSERT_HRESULT_SUCCEEDED(GetTraceFolder(trace));
    // True only when this call created the folder; one that existed before is left in place at the
    // end.
    const bool made = SHCreateDirectoryExW(nullptr, trace.GetBuffer(), nullptr) == ERROR_SUCCESS;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring target =
        std::wstring(temp) + L"TavrelScriptDlg-" + std::to_wstring(GetCurrentProcessId()) + L".Zip";
    DeleteFileW(target.c_str());
    {
        // Declared before the engine, which is given its address, so that the engine is destroyed
        // first.
        CMainAppObjT<CMainAppBaseImpl> app;
        TestEngine t;
        t.itf->SetAppObject(&app);
        YxP<IYxLuaScript> script;
        ASSERT_HRESULT_SUCCEEDED(YxLuaScriptCreate(script.GetAddressOf()));
        DialogAnswerer answer(L"Save work data", L"ScriptSaveWorkDataDialog", target);
        // Every failure in the script raises an error, which makes the run fail and puts the
        // reason in the log.
        const std::string body =
            "local file = ui.BrowseForFile(nil, 0x80000000, 'Tavrel Work Data.Zip', nil, 'Save work data') "
            "if file == nil or file == '' then error('nothing chosen') end "
            "local hr = CollectProgramWorkData(file) "
            "if hr ~= 0 then error('collected: ' .. hr) end";
        EXPECT_HRESULT_SUCCEEDED(
            t.Run({{L"#Data\\Root.xml", "<info version=\"1.0\"/><items/><script>" + body + "</script>"}},
                  L"#Data\\Root.xml", script))
            << t.log.All();
        EXPECT_TRUE(answer.Found());
    }
    std::ifstream zip(target.c_str(), std::ios::binary);
    // Zeroed so that a missing or empty file fails the check for "PK", the signature a zip archive
    // starts with.
    char magic[2] = {};
    zip.read(magic, 2);
    EXPECT_TRUE(magic[0] == 'P' && magic[1] == 'K');
    // Windows does not delete a file that is still held open this way, so the stream is closed
    // first.
    zip.close();
    DeleteFileW(target.c_str());
    if (made)
        RemoveDirectoryW(trace.GetBuffer());
}

// The folder dialog from a script: the member puts the thread into the
// apartment the dialog needs, and the initial folder given as a path is the
// one chosen.
TEST(ShellDialogsReal, ScriptFolderDialogOpensAtTheInitialFolder)
{
    std::wstring folder = L"C:\\TavrelScriptFolder" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    YxP<IYxPrm> app;
    ASSERT_HRESULT_SUCCEEDED(YxPrmCreate(app.GetAddressOf()));
    // The entry exists before the script runs, so its assignment to "res" lands in this object,
    // where the test reads it back.
    app->InsertAt(YX_PRM_POS_END, "res", nullptr);
    std::wstring chosen;
    {
        TestEngine t;
        YxP<IYxDisp> d;
        d.Query(app);
        t.itf->SetAppObject(d);
        YxP<IYxLuaScript> script;
        ASSERT_HRESULT_SUCCEEDED(YxLuaScriptCreate(script.GetAddressOf()));
        DialogAnswerer answer(nullptr, L"ScriptFolderDialog", L"");
        const std::string path(folder.begin(), folder.end());
        // The path is placed in a quoted Lua string, where a backslash starts an escape, so each
        // one is doubled: C:\Tavrel becomes C:\\Tavrel.
        std::string escaped;
        for (char c : path)
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        const std::string body = "res = ui.BrowseForFolder(nil, 0x40, '', '" + escaped + "', 'Pick a folder')";
        EXPECT_HRESULT_SUCCEEDED(
            t.Run({{L"#Data\\Root.xml", "<info version=\"1.0\"/><items/><script>" + body + "</script>"}},
                  L"#Data\\Root.xml", script))
            << t.log.All();
        EXPECT_TRUE(answer.Found());
        YX_VAL* v = app->GetAt(app->FindByName("res"), nullptr);
        // The script's text may be narrow or wide; it is converted to wide for the comparison. If
        // that fails, chosen stays empty and the last check reports it.
        YX_VAL text(YX_VALKIND_STRW);
        if (v && SUCCEEDED(YxValAssign(&text, YX_VALKIND_STRW, v, YX_OBJOP_SET, YX_VALLEVEL_KIND | YX_VALLEVEL_DATA,
                                       nullptr)))
            chosen.assign(text.GetStrPieceW().m_p ? text.GetStrPieceW().m_p : L"", text.GetStrPieceW().GetLength());
    }
    RemoveDirectoryW(folder.c_str());
    EXPECT_EQ(0, lstrcmpiW(chosen.c_str(), folder.c_str())) << Narrow(chosen.c_str());
}

}  // namespace
