/*
 * Gives each test a running engine with a window and loop, and a recorder in place of the real
 * shell. SetUp starts the engine before it wires the item host and installs FakeNotify, which
 * finds the test's own FakeShell through g_shell. Load keeps its tree in h; TearDown takes that
 * tree off the loop, destroys its window, drains posted messages and only then removes the hooks.
 */
#include "CmdUiTestUtil.h"

#include "Win/PopupMenu.h"
#include "Win/TrayIcon.h"

namespace yxcu {

FakeShell* g_shell = nullptr;

BOOL WINAPI FakeNotify(DWORD message, PNOTIFYICONDATAW data)
{
    if (!g_shell)
        return FALSE;
    ShellCall call;
    call.message = message;
    // Bytes past the caller's cbSize stay zero, so a short record shows no leftovers.
    memset(&call.data, 0, sizeof(call.data));
    // Only the bytes the caller said it has: the record's size is part of
    // what the tests check.
    memcpy(&call.data, data, data->cbSize <= sizeof(call.data) ? data->cbSize : sizeof(call.data));
    g_shell->calls.push_back(call);
    switch (message)
    {
    case NIM_ADD:
        g_shell->added = true;
        return TRUE;
    case NIM_MODIFY:
        return g_shell->added && !g_shell->refuseModify;
    case NIM_DELETE:
        g_shell->added = false;
        return TRUE;
    default:
        return TRUE;
    }
}

void CmdUiTest::SetUp()
{
    yxgt::EnsureModuleWin();
    ASSERT_EQ(S_OK, engine.win.Start(&engine));
    ASSERT_EQ(S_OK, engine.win.Init(0));
    host.win = &engine.win;
    host.loop = &engine.loop;
    host.realFactory = &CGuiCreateItemClass;
    g_shell = &shell;
    CGuiSetShellNotifyIcon(&FakeNotify);
    CGuiPopupMenu::SetPopupPosition(POINT{0, 0});
}

void CmdUiTest::TearDown()
{
    if (h.top)
    {
        engine.loop.UnregisterTop(h.top);
        if (h.item()->GetClass())
            h.item()->GetClass()->DestroyWindow();
    }
    // Trees that closed are let go by posted messages: while their host is here.
    engine.loop.ProcessAllForStop();
    // Until here a shell call made during the teardown above still reaches the recorder.
    CGuiSetShellNotifyIcon(nullptr);
    CGuiSetTrackPopupMenu(nullptr);
    g_shell = nullptr;
}

CGuiItem* CmdUiTest::Load(const char* xml, const char* eid)
{
    if (!host.AddLayout(xml))
        return nullptr;
    HRESULT hr = E_FAIL;
    h.top = host.LoadTop(eid, &hr);
    EXPECT_EQ(S_OK, hr);
    if (!h.top)
        return nullptr;
    engine.loop.RegisterTop(h.top);
    h.top->UpdatePass(true);
    return h.item();
}

}  // namespace yxcu
