// The focused-input record over the target program's windows: its flags by
// window class, style, program name and screen cover; excluded applications;
// the update step's change detection.
#include "DesktopUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace yxet;

namespace {

// A snapshot as the foreground thread would give it, made from the windows.
YX_GUI_THREAD_INFO SnapshotOf(HWND top, HWND field, DWORD pid)
{
    YX_GUI_THREAD_INFO s;
    // Zeroing first leaves the parts not set below, such as the caret rectangle and the menu and
    // capture windows, as none.
    memset(&s, 0, sizeof s);
    s.gui.cbSize = sizeof s.gui;
    s.gui.hwndActive = top;
    s.gui.hwndFocus = field;
    s.active = top;
    // With no field the top window stands in as the focus, and the caret below follows the same
    // choice, so neither is null while top is set.
    s.focus = field ? field : top;
    s.caret = s.focus;
    // One process id serves the active, focus and caret windows; a test that needs them to differ
    // changes the snapshot afterwards.
    s.activeProcessId = s.focusProcessId = s.caretProcessId = pid;
    ::GetWindowRect(top, &s.activeRect);
    return s;
}

std::wstring Lower(std::wstring s)
{
    // The case is folded one character at a time, so the length is unchanged and paths can be
    // compared after folding.
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return (wchar_t)towlower(c); });
    return s;
}

TEST(FocusedInput, FlagsOfTheTargetsWindows)
{
    // The target programs take the foreground as they start.
    ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    // Each row starts a target with one kind of window, optionally as a copy of the program under
    // another name, so flags that come from the name can be told from those of the window.
    // POWERPNT.EXE in capitals has to be recognised as well. The two FULLSCREEN rows and the EDIT
    // row with the option set show that the option takes away automatic conversion only where the
    // window covers the screen.
    const struct
    {
        const wchar_t* kind;
        const wchar_t* copyName;
        bool fullScreenOption;
        // The complete expected value: it is compared with the whole flags word, so a surplus flag
        // fails the row just as a missing one does.
        uint32_t flags;
    } cases[] = {
        {L"EDIT", nullptr, false, YX_INPUT_AUTOCONVERT},
        {L"PASSWORD", nullptr, false, YX_INPUT_AUTOCONVERT | YX_INPUT_PASSWORD},
        {L"RICHEDIT", nullptr, false, YX_INPUT_AUTOCONVERT},
        {L"CONSOLE", nullptr, false, YX_INPUT_CONSOLE | YX_INPUT_TYPE_TEXT},
        {L"LISTVIEW", nullptr, false, 0},
        {L"TREEVIEW", nullptr, false, 0},
        {L"DIRECTUI", nullptr, false, 0},
        {L"CREDENTIAL", nullptr, false, YX_INPUT_AUTOCONVERT},
        {L"FULLSCREEN", nullptr, false, YX_INPUT_AUTOCONVERT | YX_INPUT_FULLSCREEN},
        {L"FULLSCREEN", nullptr, true, YX_INPUT_FULLSCREEN},
        {L"EDIT", nullptr, true, YX_INPUT_AUTOCONVERT},
        {L"EDIT", L"excel.exe", false, YX_INPUT_AUTOCONVERT | YX_INPUT_EXCEL},
        {L"EDIT", L"POWERPNT.EXE", false, YX_INPUT_AUTOCONVERT | YX_INPUT_POWERPOINT},
        {L"EDIT", L"photoshop.exe", false, YX_INPUT_AUTOCONVERT | YX_INPUT_TYPE_TEXT},
        {L"EDIT", L"winword.exe", false, YX_INPUT_AUTOCONVERT | YX_INPUT_OUTLOOK_WORD},
    };
    for (const auto& c : cases)
    {
        Target target(c.kind, c.copyName);
        ASSERT_TRUE(target.Started()) << c.kind;
        ASSERT_NE(nullptr, target.field);
        // A new switcher for each row, so settings and state from the row before cannot influence
        // the flags.
        CSwitcher sw;
        CSwitcher::SettingsBlock block;
        // The block is initialised before one option is changed, so rows differ in fullScreen and
        // in nothing else of the settings.
        CSwitcher::InitSettingsBlock(block);
        block.fullScreen = c.fullScreenOption ? 1 : 0;
        sw.SetSettingsBlock(block);
        CurInputInfo record;
        ASSERT_EQ(S_OK, sw.ComputeCurInput(SnapshotOf(target.top, target.field, target.pid), record));
        EXPECT_EQ(c.flags, record.flags) << c.kind << " " << (c.copyName ? c.copyName : L"") << " option "
                                         << c.fullScreenOption;
        EXPECT_EQ(target.top, record.hwndActive);
        EXPECT_EQ(target.field, record.hwndInput);
        // Only the expected path is lowered here, so the record itself has to hold its path in
        // lower case. The same goes for the file name below.
        EXPECT_EQ(Lower(target.exePath), std::wstring(YxStrOrEmptyW(record.processPath.GetStr())));
        // The name starts after the last backslash: c:\dir\excel.exe gives excel.exe. Without a
        // backslash the search returns npos, and adding 1 wraps to 0, so the whole text is the
        // name.
        std::wstring name = Lower(target.exePath.substr(target.exePath.find_last_of(L'\\') + 1));
        // Built from pointer and length, so exactly the recorded length is compared, without
        // relying on a terminator.
        EXPECT_EQ(name, std::wstring(record.fileName.m_p, record.fileName.GetLength()));
    }
}

TEST(FocusedInput, OwnWindowIsMarkedOwn)
{
    // The window belongs to this process and is never shown; it serves as both active and focused
    // window, because the record is computed from the snapshot handed in.
    HWND own = ::CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW, 10, 10, 200, 50, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, own);
    CSwitcher sw;
    CurInputInfo record;
    sw.ComputeCurInput(SnapshotOf(own, own, ::GetCurrentProcessId()), record);
    EXPECT_EQ(YX_INPUT_AUTOCONVERT | YX_INPUT_OWN_PROCESS, record.flags);
    EXPECT_EQ(0, record.className.Compare(L"EDIT", YX_SZ, 1));
    ::DestroyWindow(own);
}

TEST(FocusedInput, ExcludedApplicationsByPrefixFolderAndNeverByAnEmptyPath)
{
    ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    // One target serves all the rows; between them only the exclusion list and the process id in
    // the snapshot change.
    Target target(L"EDIT");
    ASSERT_TRUE(target.Started());
    std::string dir;
    {
        std::wstring d = Lower(ExeDir()) + L"\\";
        YxStrA a;
        a.AssignW(d.c_str());
        dir = YxStrOrEmptyA(a.GetStr());
        // The settings may write the folder with '/' and in any case.
        std::replace(dir.begin(), dir.end(), '\\', '/');
        dir[0] = (char)toupper(dir[0]);
    }
    // An expected autoConvert of false means the target was excluded. An entry matches as a
    // prefix, so "engi" is enough, and "engine_target.exe.bak" matches too although it runs four
    // characters past the name. Empty and null entries would be a prefix of every name and must
    // therefore be passed over. With an unopened process the path is empty, and the lenient rule
    // for long entries must not turn that into a match with everything.
    const struct
    {
        const char* what;
        std::vector<CSwitcher::ExclApp> apps;
        bool fakeProcess;  // the snapshot names a process that cannot be opened
        bool autoConvert;
    } cases[] = {
        {"none", {}, false, true},
        {"file name prefix", {{true, "engi"}}, false, false},
        {"file name in capitals", {{true, "ENGINE_TARGET.EXE"}}, false, false},
        {"folder", {{true, dir.c_str()}}, false, false},
        {"disabled entry", {{false, "engine_target.exe"}}, false, true},
        {"other program", {{true, "notepad.exe"}, {true, "c:\\other\\"}}, false, true},
        {"longer than the name", {{true, "engine_target.exe.bak"}}, false, false},
        {"empty entries", {{true, ""}, {true, nullptr}}, false, true},
        {"process not opened", {{true, "e"}, {true, "c:\\"}, {true, "z:\\"}}, true, true},
    };
    for (const auto& c : cases)
    {
        CSwitcher sw;
        ASSERT_EQ(S_OK, sw.SetExclApps(c.apps.data(), (uint32_t)c.apps.size())) << c.what;
        CurInputInfo record;
        // Only the active process id is replaced below; the focus and caret ids stay real, so the
        // empty path expected at the end shows which id the path is taken from.
        YX_GUI_THREAD_INFO snapshot = SnapshotOf(target.top, target.field, target.pid);
        if (c.fakeProcess)
            snapshot.activeProcessId = 0x7FFFFFF0;
        sw.ComputeCurInput(snapshot, record);
        // Only the conversion bit is tested, so other flags of the window do not matter here.
        EXPECT_EQ(c.autoConvert, (record.flags & YX_INPUT_AUTOCONVERT) != 0) << c.what;
        if (c.fakeProcess)
        {
            EXPECT_EQ(0u, record.processPath.GetLength());
        }
    }
}

TEST(FocusedInput, HostileClassNamesAndTitlesAreReadWithinTheirBuffers)
{
    // A class name of the system's longest form.
    std::wstring longName(255, L'Q');
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = longName.c_str();
    ASSERT_NE(0, ::RegisterClassW(&wc));
    HWND w =
        ::CreateWindowExW(0, longName.c_str(), L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(nullptr, w);
    CSwitcher sw;
    CurInputInfo record;
    sw.ComputeCurInput(SnapshotOf(w, w, ::GetCurrentProcessId()), record);
    // The full 255 characters are compared, so a name cut short by a small buffer would show.
    EXPECT_EQ(longName, std::wstring(YxStrOrEmptyW(record.className.GetStr())));
    ::DestroyWindow(w);
    ::UnregisterClassW(longName.c_str(), wc.hInstance);
    // A snapshot of windows that are gone.
    sw.ComputeCurInput(SnapshotOf(w, w, 0), record);
    // The record still held the long name from the call before, so a length of zero also shows
    // that old contents are cleared when the window cannot be read.
    EXPECT_EQ(0u, record.className.GetLength());
    // With no window, class or process to judge by, automatic conversion stays on and no other
    // flag is set.
    EXPECT_EQ((uint32_t)YX_INPUT_AUTOCONVERT, record.flags);
}

TEST(FocusedInput, CaretMovesPostNothingAndAFocusChangePostsOnce)
{
    ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    HWND top = ::CreateWindowExW(0, L"STATIC", L"focus test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 120,
                                 nullptr, nullptr, instance, nullptr);
    ASSERT_NE(nullptr, top);
    HWND a =
        ::CreateWindowExW(0, L"EDIT", L"abcdef", WS_CHILD | WS_VISIBLE, 5, 5, 200, 20, top, nullptr, instance, nullptr);
    // The second field sits in the same top window, so moving between the two changes the focus
    // but not the active window.
    HWND b = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 5, 40, 200, 20, top, nullptr, instance, nullptr);
    CSwitcher sw;
    // Both requests are repeated on each pass, since one made too early may not take effect; the
    // test goes on only when the window is in front and the field has the focus.
    bool foreground = PumpUntil(
        [&] {
            ::SetForegroundWindow(top);
            ::SetFocus(a);
            return ::GetForegroundWindow() == top && ::GetFocus() == a;
        },
        5000);
    ASSERT_TRUE(foreground);
    sw.OnTimer(100, 50);
    // Taken after the first tick, which has already picked up field a; later posts are counted
    // against this number.
    uint32_t posts = sw.GetInputPosts();
    EXPECT_EQ(a, sw.GetCurInput().hwndInput);
    // The caret goes to 1, 2 and 3, with ticks at 150, 200 and 250. Each tick sees the same window
    // and focus, so the count must stand still.
    for (int pos = 1; pos <= 3; ++pos)
    {
        ::SendMessageW(a, EM_SETSEL, pos, pos);
        Pump(30);
        sw.OnTimer(100, 100 + pos * 50);
    }
    EXPECT_EQ(posts, sw.GetInputPosts());
    ::SetFocus(b);
    // Messages of the focus change are handled before the tick that should notice it.
    Pump(30);
    sw.OnTimer(100, 500);
    // Exactly one more: neither a missed change nor a second post for the same one passes.
    EXPECT_EQ(posts + 1, sw.GetInputPosts());
    EXPECT_EQ(b, sw.GetCurInput().hwndInput);
    ::DestroyWindow(top);
}

}  // namespace
