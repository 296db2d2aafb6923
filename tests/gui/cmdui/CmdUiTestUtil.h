// Shared fixture of the command-interface tests: an engine window part and
// message loop on the display, the item tree's test host with the real
// factory, and recorders standing in for the shell and the menu loop.
#pragma once

#include "ItemClasses.h"
#include "ItemTestHost.h"
#include "MsgLoop.h"
#include "WinTestUtil.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yxcu {

struct Engine : YxQuellixEngineWinHost, YxQuellixEngineLoopHost
{
    YxQuellixEngineWin win;
    YxQuellixEngineLoop loop{&win, this};
    void OnEngineTimer(uint32_t tick, uint32_t span) override { loop.OnTimer(tick, span); }
    void OnUpdateTopItems() override { loop.UpdateTopItems(); }
    void OnMetricsChanged() override {}
    void OnRunQueueOne() override { loop.ProcessOne(nullptr); }
    void FreeUnusedExtLibraries() override {}
    void CollectGarbage() override {}
};

// One Shell_NotifyIconW call as the shell received it.
struct ShellCall
{
    DWORD message;
    NOTIFYICONDATAW data;
};

// The shell as the tests want it: every call recorded; NIM_MODIFY fails
// while no icon was added (as the real shell does), and fails always while
// refuseModify is set.
struct FakeShell
{
    std::vector<ShellCall> calls;
    bool added = false;
    bool refuseModify = false;
    void Clear() { calls.clear(); }
    size_t Count(DWORD message) const
    {
        size_t n = 0;
        for (const auto& c : calls)
            n += c.message == message;
        return n;
    }
};
extern FakeShell* g_shell;
BOOL WINAPI FakeNotify(DWORD message, PNOTIFYICONDATAW data);

class CmdUiTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Loads the layout and the tree of the eid, registered and updated once.
    CGuiItem* Load(const char* xml, const char* eid);

    Engine engine;
    yxit::TestHost host;
    yxit::TopHolder h;
    FakeShell shell;
};

}  // namespace yxcu
