// The windows-hook holder on real hooks of this thread: a message hook chain
// and a low-level keyboard hook fed by tagged SendInput.
//
// The hook procedures do what every hook of the program does: copy what they
// need, decide from state their own thread owns, hand the rest to their
// thread's queue, and return.
#include "YxGenI/Hooks.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include "TestText.h"

namespace {

const UINT kProbe = WM_APP + 41;         // the message the message hooks look for
const UINT kKeySeen = WM_APP + 42;       // handed off by the keyboard hook: wParam key, lParam message
const ULONG_PTR kOwnInput = 0x59585450;  // the tag of the input this test injects

// State the hooks' thread (the test's) owns; no lock, no allocation.
struct Seen
{
    char order[16];
    int count;
    void Note(char c)
    {
        if (count < 15)
            order[count++] = c;
        order[count] = 0;
    }
    void Clear()
    {
        count = 0;
        order[0] = 0;
    }
};
Seen g_seen;
YxHook g_first, g_second, g_keys;

bool IsProbe(int code, LPARAM l) { return code == HC_ACTION && reinterpret_cast<const MSG*>(l)->message == kProbe; }

LRESULT CALLBACK FirstProc(int code, WPARAM w, LPARAM l)
{
    if (IsProbe(code, l))
        g_seen.Note('1');
    return g_first.CallNext(code, w, l);
}

LRESULT CALLBACK SecondProc(int code, WPARAM w, LPARAM l)
{
    if (IsProbe(code, l))
        g_seen.Note('2');
    return g_second.CallNext(code, w, l);
}

LRESULT CALLBACK KeyProc(int code, WPARAM w, LPARAM l)
{
    if (code == HC_ACTION)
    {
        const KBDLLHOOKSTRUCT* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
        DWORD vk = k->vkCode;
        bool ours = k->dwExtraInfo == kOwnInput;
        if (ours)
        {
            // Our own input goes no further: no window of another program
            // receives it.
            ::PostThreadMessageW(::GetCurrentThreadId(), kKeySeen, vk, (LPARAM)w);
            return 1;
        }
    }
    return g_keys.CallNext(code, w, l);
}

// Posts the probe to this thread and takes it, which runs the message hooks.
void RunProbe()
{
    g_seen.Clear();
    ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), kProbe, 0, 0));
    MSG msg;
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, kProbe, kProbe, PM_REMOVE));
}

class Hooks : public testing::Test
{
protected:
    void SetUp() override
    {
        MSG msg;
        // A thread gets its message queue on first use.
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    void TearDown() override
    {
        g_first.Unhook();
        g_second.Unhook();
        g_keys.Unhook();
    }
};

TEST_F(Hooks, SecondSetIsRefusedAndTheFirstHookStays)
{
    DWORD tid = ::GetCurrentThreadId();
    ASSERT_EQ(S_OK, g_first.Set(WH_GETMESSAGE, &FirstProc, nullptr, tid));
    HHOOK held = g_first.Get();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(Hex(YX_E_INVALID_STATE), Hex(g_first.Set(WH_GETMESSAGE, &SecondProc, nullptr, tid)));
    EXPECT_EQ(held, g_first.Get());
    RunProbe();
    EXPECT_STREQ("1", g_seen.order);
}

TEST_F(Hooks, CallNextReachesTheEarlierHook)
{
    DWORD tid = ::GetCurrentThreadId();
    ASSERT_EQ(S_OK, g_first.Set(WH_GETMESSAGE, &FirstProc, nullptr, tid));
    ASSERT_EQ(S_OK, g_second.Set(WH_GETMESSAGE, &SecondProc, nullptr, tid));
    RunProbe();
    EXPECT_STREQ("21", g_seen.order);
    ASSERT_EQ(S_OK, g_second.Unhook());
    RunProbe();
    EXPECT_STREQ("1", g_seen.order);
}

TEST_F(Hooks, UnhookWithoutHookAndFailedSetLeaveTheHolderEmpty)
{
    YxHook hook;
    EXPECT_EQ(S_FALSE, hook.Unhook());
    HRESULT hr = hook.Set(0x1234, &FirstProc, nullptr, ::GetCurrentThreadId());
    EXPECT_TRUE(FAILED(hr)) << Hex(hr);
    EXPECT_EQ(nullptr, hook.Get());
    EXPECT_EQ(S_FALSE, hook.Unhook());
}

TEST_F(Hooks, FailedUnhookStillClearsTheHolder)
{
    ASSERT_EQ(S_OK, g_first.Set(WH_GETMESSAGE, &FirstProc, nullptr, ::GetCurrentThreadId()));
    // Removed behind the holder's back: the holder's own removal then fails.
    ASSERT_TRUE(::UnhookWindowsHookEx(g_first.Get()));
    HRESULT hr = g_first.Unhook();
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_INVALID_HOOK_HANDLE)), Hex(hr));
    EXPECT_EQ(nullptr, g_first.Get());
    EXPECT_EQ(S_FALSE, g_first.Unhook());
}

YxHook* g_scoped = nullptr;

LRESULT CALLBACK ScopedProc(int code, WPARAM w, LPARAM l)
{
    if (IsProbe(code, l))
        g_seen.Note('S');
    return g_scoped->CallNext(code, w, l);
}

TEST_F(Hooks, DestroyedHolderUnhooks)
{
    ASSERT_EQ(S_OK, g_first.Set(WH_GETMESSAGE, &FirstProc, nullptr, ::GetCurrentThreadId()));
    {
        YxHook scoped;
        g_scoped = &scoped;
        ASSERT_EQ(S_OK, scoped.Set(WH_GETMESSAGE, &ScopedProc, nullptr, ::GetCurrentThreadId()));
        RunProbe();
        EXPECT_STREQ("S1", g_seen.order);
    }
    g_scoped = nullptr;
    RunProbe();
    EXPECT_STREQ("1", g_seen.order);
}

TEST_F(Hooks, LowLevelKeyboardHookSeesAndSwallowsOwnInput)
{
    ASSERT_EQ(S_OK, g_keys.Set(WH_KEYBOARD_LL, &KeyProc, ::GetModuleHandleW(nullptr), 0));
    INPUT in[2] = {};
    for (INPUT& i : in)
    {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = VK_F24;
        i.ki.dwExtraInfo = kOwnInput;
    }
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(2u, ::SendInput(2, in, sizeof(INPUT)));

    // What the hook handed off, in order.
    std::string seen;
    DWORD start = ::GetTickCount();
    MSG msg;
    while (seen.size() < 2 && ::GetTickCount() - start < 5000)
    {
        if (::PeekMessageW(&msg, nullptr, kKeySeen, kKeySeen, PM_REMOVE))
        {
            EXPECT_EQ((WPARAM)VK_F24, msg.wParam);
            seen += msg.lParam == WM_KEYDOWN ? 'D' : (msg.lParam == WM_KEYUP ? 'U' : '?');
        }
        else
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    EXPECT_EQ("DU", seen);
}

}  // namespace
