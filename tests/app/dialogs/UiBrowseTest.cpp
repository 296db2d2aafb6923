// ui.BrowseForFile and ui.BrowseForFolder called from a layout's script: the
// arguments reach the shell dialogs as their records (through the seam), the
// choice comes back as the result and a cancel as nil; and ui.Open shows a
// file in the file manager only as "explorer" "/select,"<existing file>"".
#include "GuiTestUtil.h"
#include "Win/ShellDialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

namespace {

// The fakes copy what they receive into these globals, and the tests check them once the script
// has ended. g_ofn and g_bi are shallow copies whose pointers may be stale by then, so the texts
// are kept as strings of their own and the tests read only numbers, or compare a pointer with
// null.
OPENFILENAMEW g_ofn;
std::wstring g_filter, g_file, g_title, g_dir;
HWND g_owner = nullptr;
// The choice the fake dialogs make; empty means cancel. BrowseEngine does not reset it, so each
// test sets it before running its script.
std::wstring g_answer;
int g_open = 0, g_save = 0, g_folder = 0;
BROWSEINFOW g_bi;
std::wstring g_biTitle;
bool g_sawModalScope = false;
YxQuellixEngine* g_engine = nullptr;

// Has to run inside a fake, because the modal state is of interest only while the dialog call is
// in progress. Each call overwrites the flag, so the last dialog counts.
void NoteModal()
{
    g_sawModalScope = g_engine && g_engine->GetModalState() == g_engine->GetOwnLoopRecord();
}

BOOL Answer(OPENFILENAMEW* ofn)
{
    NoteModal();
    g_ofn = *ofn;
    g_filter.clear();
    // The filter is a run of null-terminated strings closed by an empty one. Each step skips a
    // string and its terminator, so "Text files\0*.txt\0\0" is kept as "Text files|*.txt|".
    for (const wchar_t* f = ofn->lpstrFilter; f && *f; f += wcslen(f) + 1)
        g_filter += std::wstring(f) + L"|";
    // On entry the buffer holds the proposed name. It must be copied before the answer is written
    // over it below.
    g_file = ofn->lpstrFile;
    g_title = ofn->lpstrTitle ? ofn->lpstrTitle : L"(none)";
    g_dir = ofn->lpstrInitialDir ? ofn->lpstrInitialDir : L"(none)";
    g_owner = ofn->hwndOwner;
    if (g_answer.empty())
        return FALSE;
    // Copies by size and not up to the first null, since an answer with several files has nulls
    // inside it.
    memcpy(ofn->lpstrFile, g_answer.data(), g_answer.size() * sizeof(wchar_t));
    ofn->lpstrFile[g_answer.size()] = 0;
    // The second null ends the list of names when several files are chosen.
    ofn->lpstrFile[g_answer.size() + 1] = 0;
    return TRUE;
}
BOOL WINAPI FakeOpen(OPENFILENAMEW* ofn)
{
    ++g_open;
    return Answer(ofn);
}
BOOL WINAPI FakeSave(OPENFILENAMEW* ofn)
{
    ++g_save;
    return Answer(ofn);
}
PIDLIST_ABSOLUTE WINAPI FakeBrowse(BROWSEINFOW* bi)
{
    NoteModal();
    ++g_folder;
    g_bi = *bi;
    g_biTitle = bi->lpszTitle ? bi->lpszTitle : L"(none)";
    if (g_answer.empty())
        return nullptr;
    PIDLIST_ABSOLUTE pidl = nullptr;
    // The shell can only parse a folder that exists. On failure pidl stays null, which the caller
    // sees as a cancel, so the test creates its folder first.
    SHParseDisplayName(g_answer.c_str(), nullptr, &pidl, 0, nullptr);
    return pidl;
}

// An engine whose application object is a property list that receives the script's results. The
// fake dialogs are installed for the lifetime of the object, so tests with several cases give each
// one a block and an engine of its own.
struct BrowseEngine : TestEngine
{
    YxP<IYxPrm> app;
    YxP<IYxLuaScript> script;

    BrowseEngine()
    {
        YxPrmCreate(app.GetAddressOf());
        // The script assigns its results to these two names, and Text reads them back from here.
        for (const char* name : {"res", "res2"})
            app->InsertAt(YX_PRM_POS_END, name, nullptr);
        YxP<IYxDisp> d;
        d.Query(app);
        itf->SetAppObject(d);
        YxLuaScriptCreate(script.GetAddressOf());
        YxQuellixShellDialogApi api = {&FakeOpen, &FakeSave, &FakeBrowse};
        YxQuellixSetShellDialogApi(&api);
        g_engine = engine;
        // Restarting the counters here lets a test expect exactly one call without regard to the
        // cases before it.
        g_open = g_save = g_folder = 0;
        g_sawModalScope = false;
    }
    ~BrowseEngine()
    {
        YxQuellixSetShellDialogApi(nullptr);
        // NoteModal follows this pointer, so it must not outlast the engine.
        g_engine = nullptr;
    }
    // The body is pasted into the XML unescaped, so a script with "<" or "&" would break the
    // layout. The item 'Win' is there for scripts that need an owner window.
    HRESULT RunScript(const std::string& body)
    {
        TestFiles files = {{L"#Data\\Root.xml", "<info version=\"1.0\"/><items><i eid=\"Win\" class=\"window\"/>"
                                                "</items><script>" +
                                                    body + "</script>"}};
        return Run(files, L"#Data\\Root.xml", script);
    }
    // Gives "nil" for a missing or empty entry as well as for the text 'nil', and "kind:" with the
    // number when the value has no text form.
    std::wstring Text(const char* name)
    {
        YX_VAL* v = app->GetAt(app->FindByName(name), nullptr);
        if (!v || YxValOwnedKind(v->kind) == YX_VALKIND_EMPTY)
            return L"nil";
        YX_VAL t(YX_VALKIND_STRW);
        if (FAILED(YxValAssign(&t, YX_VALKIND_STRW, v, YX_OBJOP_SET, YX_VALLEVEL_KIND | YX_VALLEVEL_DATA, nullptr)))
            return L"kind:" + std::to_wstring(v->kind);
        // Built from pointer and length; a null pointer is replaced by an empty text, as
        // std::wstring must not be given null.
        const YxStrPieceW p = t.GetStrPieceW();
        return std::wstring(p.m_p ? p.m_p : L"", p.m_p ? p.GetLength() : 0);
    }
};

// The type name depends on the system and its language, so expected filters are computed and not
// written out. SHGFI_USEFILEATTRIBUTES makes the shell go by the extension alone, without a real
// file.
std::wstring ShellTypeName(const wchar_t* ext)
{
    SHFILEINFOW info = {};
    SHGetFileInfoW((std::wstring(L".") + ext).c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                   SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
    return info.szTypeName;
}

// The work-data call of the common library: a save dialog with the proposed
// name, the zip type preselected, the choice as the result.
TEST(UiBrowseForFile, SaveDialogFromTheScriptGivesTheChosenPath)
{
    BrowseEngine t;
    g_answer = L"C:\\users\\x\\Tavrel Work Data.Zip";
    ASSERT_HRESULT_SUCCEEDED(
        t.RunScript("res = ui.BrowseForFile(nil, 0x80000000, 'Tavrel Work Data.Zip', nil, 'Save work data')"));
    EXPECT_EQ(1, g_save);
    EXPECT_EQ(0, g_open);
    EXPECT_TRUE(g_sawModalScope);
    EXPECT_EQ(g_answer, t.Text("res"));
    EXPECT_EQ(L"Tavrel Work Data.Zip", g_file);
    // No types were passed, so the single filter comes from the extension of the proposed name,
    // with its case kept: "Zip" gives "*.Zip".
    EXPECT_EQ(ShellTypeName(L"Zip") + L"|*.Zip|", g_filter);
    EXPECT_EQ(1u, g_ofn.nFilterIndex);
    EXPECT_EQ(L"Save work data", g_title);
    EXPECT_EQ(YX_QUELLIX_OFN_BASE | OFN_HIDEREADONLY, g_ofn.Flags);
    EXPECT_EQ(nullptr, g_owner);
}

TEST(UiBrowseForFile, TypesFlagsOwnerMultipleChoiceAndCancel)
{
    {
        // File types as a table of texts; an open dialog whose files must
        // exist, owned by the window of the item.
        BrowseEngine t;
        g_answer = L"C:\\data\\b.txt";
        ASSERT_HRESULT_SUCCEEDED(t.RunScript("local w = ui.LoadItem('Win'); "
                                             "res = ui.BrowseForFile(w, 4 + 0x200, 'C:\\\\data\\\\a.log', "
                                             "{'txt\\nText files', 'log'}, 'Pick')"))
            << t.log.All();
        EXPECT_EQ(1, g_open) << t.log.All();
        EXPECT_NE(nullptr, g_owner);
        EXPECT_EQ(L"C:\\data\\b.txt", t.Text("res"));
        // A line break in a type separates the extension from its description. 'log' has no
        // description, so the shell's type name stands in.
        EXPECT_EQ(L"Text files|*.txt|" + ShellTypeName(L"log") + L"|*.log|", g_filter);
        // The index counts from 1: a.log matches the second type, 'log'.
        EXPECT_EQ(2u, g_ofn.nFilterIndex);
        // The proposed path is split, and its folder becomes the initial one.
        EXPECT_EQ(L"C:\\data", g_dir);
        EXPECT_EQ(YX_QUELLIX_OFN_BASE | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, g_ofn.Flags);
    }
    {
        // Several files: the folder and every name.
        BrowseEngine t;
        // Put together piece by piece, since a literal converted to a string would end at its
        // first null.
        std::wstring multi = L"C:\\data";
        multi += L'\0';
        multi += L"a.txt";
        multi += L'\0';
        multi += L"b.txt";
        g_answer = multi;
        ASSERT_HRESULT_SUCCEEDED(t.RunScript("res = ui.BrowseForFile(nil, 1, '', nil, nil)")) << t.log.All();
        EXPECT_EQ(L"C:\\data\na.txt\nb.txt", t.Text("res"));
        EXPECT_TRUE(g_ofn.Flags & OFN_ALLOWMULTISELECT);
        EXPECT_EQ(L"(none)", g_title);
    }
    {
        // Cancel: nil, and the script goes on.
        BrowseEngine t;
        g_answer.clear();
        ASSERT_HRESULT_SUCCEEDED(t.RunScript("local r = ui.BrowseForFile(nil, 0, 'x.txt', {}, 'T'); "
                                             "res = tostring(r); res2 = 'went on'"))
            << t.log.All();
        EXPECT_EQ(1, g_open);
        EXPECT_EQ(L"nil", t.Text("res"));
        // An untouched res would also read as "nil", so this is the line that proves the script
        // ran past the cancelled call.
        EXPECT_EQ(L"went on", t.Text("res2"));
    }
}

TEST(UiBrowseForFolder, RootAndInitialFolderAsPathsTheChoiceAsTheResult)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a path ending in a backslash, so the name is simply appended.
    std::wstring folder = std::wstring(temp) + L"TavrelUiBrowse";
    CreateDirectoryW(folder.c_str(), nullptr);
    {
        BrowseEngine t;
        g_answer = folder;
        ASSERT_HRESULT_SUCCEEDED(t.RunScript("res = ui.BrowseForFolder(nil, 0x80000000 + 0x40, 'C:\\\\', "
                                             "'C:\\\\windows', 'Where to')"))
            << t.log.All();
        EXPECT_EQ(1, g_folder);
        EXPECT_TRUE(g_sawModalScope);
        EXPECT_EQ(L"Where to", g_biTitle);
        EXPECT_EQ(static_cast<UINT>(BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS), g_bi.ulFlags);
        // A root given as a path is the dialog's root.
        EXPECT_NE(nullptr, g_bi.pidlRoot);
        std::wstring chosen = t.Text("res");
        // The path has been through a shell item list and back, so its letter case is not relied
        // on.
        EXPECT_EQ(0, _wcsicmp(folder.c_str(), chosen.c_str())) << chosen;
    }
    {
        BrowseEngine t;
        g_answer.clear();
        ASSERT_HRESULT_SUCCEEDED(t.RunScript("res = tostring(ui.BrowseForFolder(nil, 0, '', '', ''))"))
            << t.log.All();
        EXPECT_EQ(L"nil", t.Text("res"));
        // An empty root text has to mean no root at all, unlike 'C:\' above.
        EXPECT_EQ(nullptr, g_bi.pidlRoot);
        EXPECT_TRUE(g_bi.ulFlags & BIF_VALIDATE);
    }
    RemoveDirectoryW(folder.c_str());
}

// The file manager that shows the saved work data or opens a folder:
// "explorer" only with the full path of an existing file or folder in quotes,
// or "/select," and an existing file.
TEST(UiOpenExplorer, ExistingPathsOnlyAndSelectOfAFile)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring file = std::wstring(temp) + L"Tavrel Work Data.Zip";
    // The temporary stream is closed at the end of this statement, so the file exists and is no
    // longer held open when the checks start.
    std::ofstream(file.c_str()).put('x');
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring explorer = std::wstring(windows) + L"\\explorer.exe";
    struct Case
    {
        std::wstring object, params;
        // S_OK accepts the call, E_ACCESSDENIED refuses the parameters of an explorer call, and
        // S_FALSE is the answer for another program, here cmd, even with parameters that would
        // pass for explorer.
        HRESULT hr;
    } cases[] = {
        {L"explorer", L"/select,\"" + file + L"\"", S_OK},
        {L"Explorer.exe", L"/select,\"" + file + L"\"", S_OK},
        {L"explorer", L"/select,\"" + file + L"\" /e,C:\\", E_ACCESSDENIED},
        {L"explorer", L"/select,\"" + file + L"\"\" x\"", E_ACCESSDENIED},
        {L"explorer", L"/select,\"" + std::wstring(temp) + L"missing.zip\"", E_ACCESSDENIED},
        {L"explorer", L"/select,\"" + std::wstring(temp) + L"\"", E_ACCESSDENIED},  // a folder
        {L"explorer", L"/select,\"Tavrel Work Data.Zip\"", E_ACCESSDENIED},
        {L"explorer", L"", E_ACCESSDENIED},
        {L"explorer", L"/root,\"" + file + L"\"", E_ACCESSDENIED},
        // The folder of a file opened (openFileLocation).
        {L"explorer", L"\"" + std::wstring(temp) + L"\"", S_OK},
        {L"explorer", L"\"" + file + L"\"", S_OK},
        {L"explorer", L"\"" + std::wstring(temp) + L"nothing here\"", E_ACCESSDENIED},
        {L"explorer", L"\"" + std::wstring(temp) + L"\" /e", E_ACCESSDENIED},
        {L"explorer", L"\"\\\\server\\share\"", E_ACCESSDENIED},
        {L"explorer", file, E_ACCESSDENIED},
        {L"cmd", L"/select,\"" + file + L"\"", S_FALSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.object + L" " + c.params);
        YxStrW program;
        EXPECT_EQ(c.hr, YxQuellixCheckExplorerSelect(c.object.c_str(), c.params.c_str(), program));
        // The program is compared only on success; a bare "explorer" must come back as the full
        // path in the Windows folder.
        if (c.hr == S_OK)
        {
            EXPECT_EQ(0, _wcsicmp(explorer.c_str(), program.GetBuffer()));
        }
    }
    DeleteFileW(file.c_str());
}

// Mutated parameters: the check passes only the two forms, each with an
// existing full path and nothing after the closing quote.
TEST(UiOpenExplorer, MutatedParametersPassOnlyTheTwoForms)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring file = std::wstring(temp) + L"TavrelMutated.Zip";
    std::ofstream(file.c_str()).put('x');
    const std::wstring valid[] = {L"/select,\"" + file + L"\"", L"\"" + file + L"\""};
    // A fixed seed repeats the same sequence of random numbers on each run, so a failure can be
    // reproduced with the same temp path.
    std::mt19937 rng(20261219);
    int passed = 0;
    for (int round = 0; round < 3000; ++round)
    {
        std::wstring text = valid[round % 2];
        // One to three edits. The loop stops once the text is empty, as the remainder by a size of
        // zero below would be undefined.
        for (int e = 0, n = 1 + static_cast<int>(rng() % 3); e < n && !text.empty(); ++e)
        {
            const size_t at = rng() % text.size();
            switch (rng() % 4)
            {
            case 0: text[at] = L"\"\\/,:. &|x"[rng() % 11]; break;
            // Near the end fewer characters may be left than asked for; erase then removes just
            // those.
            case 1: text.erase(at, 1 + rng() % 4); break;
            case 2: text.insert(at, 1, L"\" /e,|&"[rng() % 7]); break;
            default: text.resize(at); break;
            }
        }
        YxStrW program;
        // Refused texts are not examined: the test shows that nothing malformed passes, not that
        // each refusal is right.
        if (YxQuellixCheckExplorerSelect(L"explorer", text.c_str(), program) != S_OK)
            continue;
        ++passed;
        // "/select," is 8 characters long; what follows must have the same quoted form as the
        // plain variant.
        const bool select = text.compare(0, 8, L"/select,") == 0;
        const std::wstring quoted = select ? text.substr(8) : text;
        // Must stop the test here: front and back need a character, and size() - 2 would wrap
        // around for a shorter text.
        ASSERT_GE(quoted.size(), 2u) << Narrow(text.c_str());
        EXPECT_EQ(L'"', quoted.front());
        EXPECT_EQ(L'"', quoted.back());
        const std::wstring path = quoted.substr(1, quoted.size() - 2);
        // A quote inside the path would end it early and leave further text after it as
        // parameters.
        EXPECT_EQ(std::wstring::npos, path.find(L'"')) << Narrow(text.c_str());
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str())) << Narrow(text.c_str());
    }
    // Without this the test would also succeed if every text were refused. Some edits change
    // nothing, such as a backslash written over a backslash, so a few texts should pass.
    EXPECT_GT(passed, 0);
    DeleteFileW(file.c_str());
}

}  // namespace
