// Top-level windows by process and thread, class names, and the foreground
// thread's active, focus and caret windows, on real windows of this process.
#include "YxGenI/Processes.h"
#include "YxGenI/SysInfo.h"
#include "YxGenI/Thread.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "TestText.h"

namespace {

const wchar_t kClass[] = L"YxPlatformTestWindow";

// A void function because ASSERT needs one. The class is not unregistered, so it stays for the
// rest of the process.
void RegisterTestClass(const wchar_t* name)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    // A second registration (another test of this run) is no failure.
    if (!::RegisterClassW(&wc))
    {
        ASSERT_EQ((DWORD)ERROR_CLASS_ALREADY_EXISTS, ::GetLastError());
    }
}

// A top-level window, destroyed with the holder.
class TestWindow
{
public:
    // The size of 300 by 200 is relied on: a later test checks the width of 300. Without
    // WS_VISIBLE the window starts hidden.
    explicit TestWindow(DWORD style = WS_OVERLAPPEDWINDOW, const wchar_t* cls = kClass)
    {
        RegisterTestClass(cls);
        m_hwnd = ::CreateWindowExW(0, cls, L"test", style, 10, 20, 300, 200, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
        // EXPECT, as ASSERT cannot be used in a constructor. The handle may therefore be null,
        // which the destructor allows for.
        EXPECT_NE(nullptr, m_hwnd) << ::GetLastError();
    }
    ~TestWindow()
    {
        // Windows lets only the thread that created a window destroy it, so a holder has to end on
        // the thread that made it. Child windows go along with it.
        if (m_hwnd)
            ::DestroyWindow(m_hwnd);
    }
    // A copy would destroy the same window a second time.
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND Get() const { return m_hwnd; }

private:
    HWND m_hwnd = nullptr;
};

// A window owned by a thread of its own, which keeps it until the holder goes.
class WorkerWindow : public YxThr
{
public:
    WorkerWindow()
    {
        // Both events must exist before Start, because the new thread uses them at once.
        m_ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_EQ(S_OK, Start(false, THREAD_PRIORITY_NORMAL, &m_threadId));
        // Once this wait succeeds m_hwnd has been written, so Get() can be called from the
        // creating thread without a lock.
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(m_ready, 30000));
    }
    ~WorkerWindow()
    {
        ::SetEvent(m_stop);
        // The thread is ended before the event handles are closed, since it waits on one of them
        // until then.
        Close();
        ::CloseHandle(m_ready);
        ::CloseHandle(m_stop);
    }
    DWORD ThrFunc() override
    {
        {
            // The inner block ends the window on the thread that owns it. The thread waits without
            // pumping messages, so a test must not send this window a message from another thread:
            // the sender would block.
            TestWindow window;
            m_hwnd = window.Get();
            ::SetEvent(m_ready);
            ::WaitForSingleObject(m_stop, INFINITE);
        }
        return 0;
    }
    HWND Get() const { return m_hwnd; }
    DWORD ThreadId() const { return m_threadId; }

private:
    HANDLE m_ready;
    HANDLE m_stop;
    HWND m_hwnd = nullptr;
    DWORD m_threadId = 0;
};

// (DWORD)-1 for either id means no filter on it. The handles are copied into a vector so that they
// can be searched and compared.
std::vector<HWND> Listed(DWORD processId, DWORD threadId, HRESULT expected = S_OK)
{
    YxArrDataT<HWND> arr;
    EXPECT_EQ(Hex(expected), Hex(YxEnumWindows(arr, processId, threadId)));
    return std::vector<HWND>(arr.GetData(), arr.GetData() + arr.GetCount());
}

bool Holds(const std::vector<HWND>& list, HWND w) { return std::find(list.begin(), list.end(), w) != list.end(); }

TEST(EnumWindows, FiltersByProcessAndThread)
{
    TestWindow a, b;
    WorkerWindow other;
    DWORD pid = ::GetCurrentProcessId(), tid = ::GetCurrentThreadId();

    std::vector<HWND> all = Listed((DWORD)-1, (DWORD)-1);
    std::vector<HWND> ours = Listed(pid, (DWORD)-1);
    std::vector<HWND> mainThread = Listed(pid, tid);
    // A thread filter without a process filter has to work by itself.
    std::vector<HWND> anyProcessWorker = Listed((DWORD)-1, other.ThreadId());
    for (HWND w : {a.Get(), b.Get(), other.Get()})
    {
        EXPECT_TRUE(Holds(all, w));
        EXPECT_TRUE(Holds(ours, w));
    }
    EXPECT_TRUE(Holds(mainThread, a.Get()));
    EXPECT_TRUE(Holds(mainThread, b.Get()));
    EXPECT_FALSE(Holds(mainThread, other.Get()));
    EXPECT_TRUE(Holds(anyProcessWorker, other.Get()));
    EXPECT_FALSE(Holds(anyProcessWorker, a.Get()));
    // Every listed window matches its filters, in the order of the full list.
    for (HWND w : mainThread)
    {
        DWORD wpid = 0;
        EXPECT_EQ(tid, ::GetWindowThreadProcessId(w, &wpid));
        EXPECT_EQ(pid, wpid);
    }
    // Picks our windows out of the full list in the order found there. If the full list is x, a,
    // y, b and ours are a and b, the result is a, b, and the filtered call must give exactly that
    // order.
    std::vector<HWND> inAllOrder;
    for (HWND w : all)
        if (Holds(ours, w))
            inAllOrder.push_back(w);
    EXPECT_EQ(inAllOrder, ours);
    EXPECT_GE(all.size(), ours.size());
    // A process id and a thread id nobody has.
    EXPECT_TRUE(Listed(0xFFFFFFF0, (DWORD)-1).empty());
    // That nothing matches is a success: Listed still expects S_OK, with an empty list.
    EXPECT_TRUE(Listed(pid, 0xFFFFFFF0).empty());
}

TEST(EnumWindows, AppendsToWhatTheArrayHolds)
{
    TestWindow a;
    YxArrDataT<HWND> arr;
    // The slot is given a marker value that comes from no enumeration, so its survival at index 0
    // shows that the array is neither cleared nor overwritten.
    HWND* first = arr.Add();
    ASSERT_NE(nullptr, first);
    *first = reinterpret_cast<HWND>(0x1234);
    ASSERT_EQ(S_OK, YxEnumWindows(arr, ::GetCurrentProcessId(), ::GetCurrentThreadId()));
    // The marker plus at least window a.
    ASSERT_GE(arr.GetCount(), 2u);
    EXPECT_EQ(reinterpret_cast<HWND>(0x1234), arr[0]);
}

TEST(WindowClassName, OwnBuiltInLongAndInvalid)
{
    TestWindow own;
    // Starts as a failure, so the S_OK checked below has to be written by the call.
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(Narrow(kClass), Narrow(YxGetWindowClassName(own.Get(), &hr).GetStr()));
    EXPECT_EQ(S_OK, hr);

    HWND button = ::CreateWindowExW(0, L"BUTTON", L"b", WS_CHILD, 0, 0, 10, 10, own.Get(), nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, button);
    // Compared without regard to case, because the spelling that comes back is that of the
    // registered class and not the one given at creation. _wcsicmp must not get a null pointer,
    // hence YxStrOrEmptyW.
    EXPECT_EQ(0, _wcsicmp(L"Button", YxStrOrEmptyW(YxGetWindowClassName(button, &hr).GetStr())));

    // The longest name a class can have comes back whole.
    std::wstring longName(255, L'q');
    longName[0] = L'Y';
    // With its terminator the name takes 256 characters, so a buffer that leaves no room for the
    // terminator would cut off the last letter.
    TestWindow withLong(WS_OVERLAPPEDWINDOW, longName.c_str());
    YxStrW name = YxGetWindowClassName(withLong.Get(), &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(Narrow(longName.c_str()), Narrow(name.GetStr()));

    // Not held by a TestWindow, as it is destroyed by hand right below and the holder would
    // destroy it again. Its class is already registered by the first window of this test.
    HWND gone =
        ::CreateWindowExW(0, kClass, L"gone", 0, 0, 0, 1, 1, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, gone);
    ::DestroyWindow(gone);
    // Reset to success, so the failure has to come from the call. E_INVALIDARG below is the same
    // value as ERROR_INVALID_PARAMETER turned into an HRESULT, 0x80070057.
    hr = S_OK;
    EXPECT_EQ(nullptr, YxGetWindowClassName(gone, &hr).GetBuffer());
    // Windows says ERROR_INVALID_WINDOW_HANDLE, Wine ERROR_INVALID_PARAMETER.
    EXPECT_TRUE(hr == HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE) || hr == E_INVALIDARG) << Hex(hr);
}

// --- the foreground thread's windows ---------------------------------------------------

// Makes the window the foreground one, lets the test arrange focus and caret
// and reads the record. Other programs on the display may take the
// foreground meanwhile, so the whole step is tried again until the record
// shows the window active.
bool GetWithForeground(HWND window, YX_GUI_THREAD_INFO& info, bool withIds, const std::function<void()>& arrange)
{
    // Forty tries with 50 ms between them: about two seconds before it gives up and returns false.
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        ::SetForegroundWindow(window);
        MSG msg;
        // Handles what the change of foreground queued for this thread before the focus is
        // arranged, so that it does not upset the arrangement afterwards.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        // Runs again on each try, because activation can move the focus. What is passed in must
        // therefore bear being repeated.
        arrange();
        // S_OK alone is not enough: the call can succeed and describe the window of another
        // program.
        if (info.Get(withIds) == S_OK && info.active == window)
            return true;
        ::Sleep(50);
    }
    return false;
}

class GuiThreadInfo : public testing::Test
{
protected:
    void SetUp() override
    {
        // The copies of this program that run beside each other take turns
        // with the foreground.
        m_lock = ::CreateMutexW(nullptr, FALSE, L"TavrelTests.Foreground");
        ASSERT_NE(nullptr, m_lock);
        DWORD wait = ::WaitForSingleObject(m_lock, 60000);
        // An abandoned mutex is owned all the same: a copy ended without releasing it, and the
        // wait passed it on to this one.
        ASSERT_TRUE(wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) << wait;
        // Set only once the mutex is owned, so TearDown does not release one it never got.
        m_locked = true;

        top.reset(new TestWindow());
        ASSERT_NE(nullptr, top->Get());
        ::ShowWindow(top->Get(), SW_SHOW);
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        editA = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 5, 5, 100, 20, top->Get(), nullptr, instance,
                                  nullptr);
        // Despite the name this is a window of the plain test class. An EDIT control makes a caret
        // of its own when it gets the focus, so the tests give the focus to this one to control
        // the caret themselves.
        editB = ::CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, 5, 40, 100, 20, top->Get(), nullptr, instance,
                                  nullptr);
        ASSERT_NE(nullptr, editA);
        ASSERT_NE(nullptr, editB);
    }
    // The window goes before the mutex is released, so that the next copy does not compete with it
    // for the foreground. googletest calls this also after a SetUp that stopped at an ASSERT,
    // hence the checks.
    void TearDown() override
    {
        ::DestroyCaret();
        top.reset();
        if (m_locked)
            ::ReleaseMutex(m_lock);
        if (m_lock)
            ::CloseHandle(m_lock);
    }

    // The windows of the fixture were all created on the test's thread, so its ids are the right
    // ones for active, focus and caret alike.
    void ExpectOwnIds(DWORD pid, DWORD tid, const char* what)
    {
        EXPECT_EQ(::GetCurrentProcessId(), pid) << what;
        EXPECT_EQ(::GetCurrentThreadId(), tid) << what;
    }

    std::unique_ptr<TestWindow> top;
    HWND editA = nullptr;
    HWND editB = nullptr;
    HANDLE m_lock = nullptr;
    bool m_locked = false;
};

TEST_F(GuiThreadInfo, NoFocusWindowReportsTheActiveWindow)
{
    YX_GUI_THREAD_INFO info;
    ASSERT_TRUE(GetWithForeground(top->Get(), info, true, [] { ::SetFocus(nullptr); }));
    // The raw Windows record stays as it was; only the focus and caret members fall back, here
    // both to the active window.
    EXPECT_EQ(nullptr, info.gui.hwndFocus);
    EXPECT_EQ(top->Get(), info.focus);
    EXPECT_EQ(top->Get(), info.caret);
    ExpectOwnIds(info.activeProcessId, info.activeThreadId, "active");
    ExpectOwnIds(info.focusProcessId, info.focusThreadId, "focus");
    ExpectOwnIds(info.caretProcessId, info.caretThreadId, "caret");
    RECT r;
    ASSERT_TRUE(::GetWindowRect(top->Get(), &r));
    EXPECT_EQ(r.left, info.activeRect.left);
    EXPECT_EQ(r.bottom, info.activeRect.bottom);
    // The width the TestWindow was created with.
    EXPECT_EQ(300, info.activeRect.right - info.activeRect.left);
}

TEST_F(GuiThreadInfo, NoCaretReportsTheFocusWindow)
{
    YX_GUI_THREAD_INFO info;
    ASSERT_TRUE(GetWithForeground(top->Get(), info, true, [this] {
        ::SetFocus(editB);
        ::DestroyCaret();
    }));
    EXPECT_EQ(editB, info.focus);
    EXPECT_EQ(nullptr, info.gui.hwndCaret);
    EXPECT_EQ(editB, info.caret);
    ExpectOwnIds(info.focusProcessId, info.focusThreadId, "focus");
    ExpectOwnIds(info.caretProcessId, info.caretThreadId, "caret");
}

TEST_F(GuiThreadInfo, OwnCaretWindowKeepsItsOwnIds)
{
    YX_GUI_THREAD_INFO info;
    // Puts the caret in another window than the focus, so that a caret taken from the focus window
    // would show.
    ASSERT_TRUE(GetWithForeground(top->Get(), info, true, [this] {
        ::SetFocus(editB);
        ::CreateCaret(editA, nullptr, 2, 10);
    }));
    EXPECT_EQ(editB, info.focus);
    EXPECT_EQ(editA, info.caret);
    ExpectOwnIds(info.caretProcessId, info.caretThreadId, "caret");
}

TEST_F(GuiThreadInfo, WithoutIdsOnlyWindowsAreFilled)
{
    YX_GUI_THREAD_INFO info;
    // Fills the record with a pattern first, so the zero ids below show that Get clears them and
    // does not just leave them alone.
    memset(&info, 0xCC, sizeof(info));
    ASSERT_TRUE(GetWithForeground(top->Get(), info, false, [this] { ::SetFocus(editB); }));
    EXPECT_EQ(editB, info.focus);
    EXPECT_EQ(editB, info.caret);
    EXPECT_EQ(0u, info.activeProcessId);
    EXPECT_EQ(0u, info.activeThreadId);
    EXPECT_EQ(0u, info.focusProcessId);
    EXPECT_EQ(0u, info.caretThreadId);
    // The size of GUITHREADINFO with 32-bit handles: two DWORDs (8), six windows (24) and a RECT
    // (16) make 48. With 64-bit handles it would be larger.
    EXPECT_EQ(48u, info.gui.cbSize);
}

// --- the display in the system information ------------------------------------------

TEST(OsInfoDisplay, DisplayQueryGivesTheScreen)
{
    YX_OS_INFO info = {};
    ASSERT_EQ(S_OK, YxGetOsInfo(&info, YX_OSINFO_DISPLAY));
    EXPECT_EQ((uint32_t)::GetSystemMetrics(SM_CXSCREEN), info.displayWidth);
    EXPECT_EQ((uint32_t)::GetSystemMetrics(SM_CYSCREEN), info.displayHeight);
    EXPECT_GE(info.displayBitsPerPixel, 8u);
    // Only the display was asked for, so the version keeps the zero it was initialised with.
    EXPECT_EQ(0u, info.version);
}

}  // namespace
