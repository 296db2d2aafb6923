// Shared pieces of the clipboard suites: byte blocks, a message-only owner
// window, a thread that holds the clipboard, the fixture that leaves the
// clipboard empty, and starting this program again as a child for one test.
#pragma once

#include "YxGenI/Clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A movable global block holding the bytes (the caller's until handed on).
inline HGLOBAL MakeBlock(const Bytes& b)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b.size());
    if (h && !b.empty())
    {
        memcpy(GlobalLock(h), b.data(), b.size());
        GlobalUnlock(h);
    }
    return h;
}

// A message-only window of the calling thread, destroyed with the object.
class TestWindow
{
public:
    TestWindow()
        : m_hwnd(CreateWindowExW(0, L"STATIC", L"YxClipTest", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
    {}
    ~TestWindow()
    {
        if (m_hwnd)
            DestroyWindow(m_hwnd);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND Get() const { return m_hwnd; }

private:
    HWND m_hwnd;
};

// Empties the clipboard through a window of this thread.
inline void EmptyTheClipboard(HWND window)
{
    YxClipboard clipboard;
    if (SUCCEEDED(clipboard.Open(window, 2000)))
        clipboard.Empty();
}

class ClipboardFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(nullptr, m_window.Get()); }
    void TearDown() override
    {
        YxClipboardSetSeam(nullptr);
        EmptyTheClipboard(m_window.Get());
    }

    TestWindow m_window;
};

// Runs this program with one test filter and YX_CLIP_CHILD set to the role;
// more environment as NAME=value pairs. The child's exit code, or 0xFFFF0000
// and up when it could not be run.
inline DWORD RunChild(const wchar_t* filter, const wchar_t* role, const std::wstring& extraName = std::wstring(),
                      const std::wstring& extraValue = std::wstring())
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = std::wstring(L"\"") + exe + L"\" --gtest_filter=" + filter;
    SetEnvironmentVariableW(L"YX_CLIP_CHILD", role);
    if (!extraName.empty())
        SetEnvironmentVariableW(extraName.c_str(), extraValue.c_str());
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    const BOOL ok = CreateProcessW(exe, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"YX_CLIP_CHILD", nullptr);
    if (!extraName.empty())
        SetEnvironmentVariableW(extraName.c_str(), nullptr);
    if (!ok)
        return 0xFFFF0001;
    CloseHandle(pi.hThread);
    // The waiting thread owns the clipboard's owner window: it keeps handling
    // messages, as a clipboard owner must (the child's OpenClipboard waits
    // for a message sent to the owner, for 5 s when nobody answers).
    DWORD code = 0xFFFF0002;
    const DWORD start = GetTickCount();
    for (;;)
    {
        const DWORD left = 60000 - (GetTickCount() - start);
        const DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, left > 60000 ? 0 : left, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 + 1)
        {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            continue;
        }
        if (r == WAIT_OBJECT_0)
            GetExitCodeProcess(pi.hProcess, &code);
        else
            TerminateProcess(pi.hProcess, 0xFFFF0003);
        break;
    }
    CloseHandle(pi.hProcess);
    return code;
}

// The role this process was started for, or empty.
inline std::wstring ChildRole()
{
    wchar_t buf[32];
    const DWORD n = GetEnvironmentVariableW(L"YX_CLIP_CHILD", buf, 32);
    return n && n < 32 ? std::wstring(buf, n) : std::wstring();
}
