// Collecting the program's work data from the common script: the save
// dialog proposes the product's file name, a cancel collects nothing, and a
// failed collection shows its message. The file dialog and the message box
// are the engine's seams; the collection is the script's own stand-in.
#include "GuiTestUtil.h"
#include "LuaProbe.h"
#include "WinTestUtil.h"
#include "Win/MsgBoxWin.h"
#include "Win/ShellDialogs.h"

#include "script/LuaScript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the script function collectAndOpenProgramWorkData with the save dialog and the message box
// replaced by FakeShell, whose statics hold both the answer a test prepares and what the engine
// passed in. SetUp installs these seams and then runs a small root document together with the
// product's own Common files, which ReadSource reads from disk; TearDown puts the seams back. A
// test sets FakeShell::chosen first, calls the script through Eval, and then looks at the counters
// and at the text Eval returned.
std::string ReadSource(const char* unixPath)
{
    std::string win = std::string("Z:") + unixPath;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    std::ifstream f(win, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct FakeShell
{
    static std::wstring proposed, chosen;
    static DWORD flags;
    static int calls;
    static BOOL WINAPI Save(OPENFILENAMEW* ofn)
    {
        ++calls;
        proposed = ofn->lpstrFile ? ofn->lpstrFile : L"";
        flags = ofn->Flags;
        // An empty choice answers FALSE, as a cancelled dialog does. A path of nMaxFile or more
        // characters is refused too, because nMaxFile counts the terminating zero: with 260, a
        // path of 259 characters still fits.
        if (chosen.empty() || chosen.size() >= ofn->nMaxFile)
            return FALSE;
        wcscpy(ofn->lpstrFile, chosen.c_str());
        return TRUE;
    }
    static int boxes;
    static std::wstring text, caption;
    static UINT style;
    static int WINAPI Box(HWND, const wchar_t* t, const wchar_t* c, UINT s)
    {
        ++boxes;
        text = t ? t : L"";
        caption = c ? c : L"";
        style = s;
        return IDOK;
    }
};
std::wstring FakeShell::proposed, FakeShell::chosen, FakeShell::text, FakeShell::caption;
DWORD FakeShell::flags;
int FakeShell::calls, FakeShell::boxes;
UINT FakeShell::style;

using yxcommon::Eval;

class WorkData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yxgt::EnsureModuleWin();
        // Static, so the table outlives SetUp while the engine uses it through the pointer. The
        // open and folder dialogs keep their system functions.
        static const YxQuellixShellDialogApi api = {&::GetOpenFileNameW, &FakeShell::Save, &::SHBrowseForFolderW};
        YxQuellixSetShellDialogApi(&api);
        m_box = g_yxQuellixMessageBox;
        g_yxQuellixMessageBox = &FakeShell::Box;
        FakeShell::calls = FakeShell::boxes = 0;
        ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
        // CollectProgramWorkData stores its file in the global collected and returns
        // collectResult, which stays nil until a test assigns it. ProductName is where the
        // proposed name "Tavrel Work Data.Zip" gets its first word.
        const std::string root =
            "<info version=\"1.2\"/><include>Common.xml</include><script>"
            "Info = {ProductName = 'Tavrel', ProductDir = 'C:\\\\'}\n"
            "function CollectProgramWorkData(file) collected = file return collectResult end\n"
            "</script>";
        ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", root},
                               {L"#Data\\Common.xml", ReadSource(YX_RES_DIR "/Data/Common.xml")},
                               {L"#Data\\Common.lua", ReadSource(YX_RES_DIR "/Data/Common.lua")},
                               {L"en\\Loc\\Common.loc", ReadSource(YX_RES_DIR "/Loc/Common.1033.loc")}},
                              L"#Data\\Root.xml", script))
            << t.log.All();
    }
    void TearDown() override
    {
        YxQuellixSetShellDialogApi(nullptr);
        g_yxQuellixMessageBox = m_box;
    }

    TestEngine t;
    YxP<IYxLuaScript> script;
    YxQuellixMessageBoxFn m_box = nullptr;
};

}  // namespace

TEST_F(WorkData, Cancelled_CollectsNothing)
{
    // The statics outlive a test, so a path chosen by another test must be cleared for the dialog
    // to count as cancelled.
    FakeShell::chosen.clear();
    EXPECT_EQ("nil", Eval(script, "collected = nil collectAndOpenProgramWorkData(nil) return collected"));
    EXPECT_EQ(1, FakeShell::calls);
    EXPECT_EQ(L"Tavrel Work Data.Zip", FakeShell::proposed);
    EXPECT_EQ(0, FakeShell::boxes);
}

TEST_F(WorkData, FailedCollection_ShowsItsMessageWithTheError)
{
    FakeShell::chosen = L"C:\\Temp\\Out.Zip";
    EXPECT_EQ("C:\\Temp\\Out.Zip",
              Eval(script, "collected = nil collectResult = E_ACCESSDENIED collectAndOpenProgramWorkData(nil) "
                           "return collected"))
        << t.log.All();
    ASSERT_EQ(1, FakeShell::boxes) << t.log.All();
    EXPECT_EQ(L"Collect data", FakeShell::caption);
    // Position 0 means the message starts with this sentence; the rest of the text is left open.
    EXPECT_EQ(0u, FakeShell::text.find(L"Sorry, data can't be collected.")) << Narrow(FakeShell::text.c_str());
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), FakeShell::style & MB_ICONMASK);
}
