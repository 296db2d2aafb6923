// The fixture of the tests that run the whole engine on the desktop: the turn
// at the foreground, the fake keyboard, a test hook, the application's
// stand-ins and the engine itself. A test (or a fixture built on this one)
// starts the engine with Init; TearDown stops it.
#pragma once

#include "DesktopUtil.h"

#include <gtest/gtest.h>

#include <vector>

namespace yxet {

class RunningEngine : public testing::Test
{
protected:
    // keyboard: the fake keyboard's layouts (FakeKeyboard's list when null);
    // swallow: the tags the test hook keeps from every program.
    explicit RunningEngine(const wchar_t* keyboard = nullptr,
                           std::vector<ULONG_PTR> swallow = {YX_INPUT_TAG, kOtherTag})
        : fake(keyboard ? FakeKeyboard(keyboard) : FakeKeyboard()), hook(std::move(swallow))
    {}

    void SetUp() override
    {
        ASSERT_TRUE(turn.ok);
        ASSERT_EQ(S_OK, fake.hr);
        ASSERT_TRUE(hook.ok);
        ASSERT_TRUE(crypt);
    }
    void TearDown() override { sw.Finalize(); }

    HRESULT Init() { return sw.Init(&host, &cb, crypt); }
    CSwitcher::Hooker& hooker() { return sw.GetHooker(); }
    // The current word as the hook thread has it.
    std::wstring HookerWord()
    {
        std::wstring text;
        RunOnHooker(hooker(), [&] { text = WordText(hooker()); });
        return text;
    }

    ForegroundTurn turn;
    FakeKeyboard fake;
    TestHook hook;
    TestHost host;
    TestCb cb;
    YxP<IYxCrypt> crypt = NewCrypt();
    CSwitcher sw;
};

}  // namespace yxet
