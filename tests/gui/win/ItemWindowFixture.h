// Shared fixture of the tests that build item windows: an engine window part
// and message loop on the display, and the item tree's test host with the
// real factory; the top item the test registers is unregistered at the end.
#pragma once

#include "ItemClasses.h"
#include "ItemTestHost.h"
#include "MsgLoop.h"
#include "WinTestUtil.h"

#include <gtest/gtest.h>

namespace yxgt {

struct ItemEngine : YxQuellixEngineWinHost, YxQuellixEngineLoopHost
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

class ItemWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureModuleWin();
        ASSERT_EQ(S_OK, engine.win.Start(&engine));
        ASSERT_EQ(S_OK, engine.win.Init(0));
        host.win = &engine.win;
        host.loop = &engine.loop;
        host.realFactory = &CGuiCreateItemClass;
    }
    void TearDown() override
    {
        if (h.top)
            engine.loop.UnregisterTop(h.top);
        // Trees that closed are let go by posted messages: while the host
        // they log to is still here.
        if (h.top)
        {
            h.top->Release();
            h.top = nullptr;
        }
        engine.loop.ProcessAllForStop();
    }
    ItemEngine engine;
    yxit::TestHost host;
    yxit::TopHolder h;
};

}  // namespace yxgt
