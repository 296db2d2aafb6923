// The clipboard holder on the session's real clipboard. Failures that the
// system does not give here (a failed call without an error code) go through
// the seam over OpenClipboard, CloseClipboard and SetClipboardData.
#include "ClipTestUtil.h"

#include <thread>
#include <vector>

namespace {

// Holds the clipboard open through a window of its own thread until released.
class ClipboardHolderThread
{
public:
    // Returns once the thread has tried to open the clipboard, or after 30 s, so Opened() has its
    // result when a test asks. Both events are manual-reset: once set they stay set, whichever
    // side gets there first.
    ClipboardHolderThread()
        : m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        // Started in the body, when every member, m_opened included, is already initialised for
        // the lambda to use.
        m_thread = std::thread([this] {
            // Created inside the thread because a window belongs to the thread that creates it,
            // and only that thread can destroy it.
            TestWindow window;
            m_opened = window.Get() && OpenClipboard(window.Get());
            // Set after a failed open too, so the constructor does not sit out its 30 s; m_opened
            // is written before it.
            SetEvent(m_ready);
            // The time limit gives the clipboard back even if nobody calls Release().
            WaitForSingleObject(m_release, 30000);
            if (m_opened)
                CloseClipboard();
        });
        WaitForSingleObject(m_ready, 30000);
    }
    // The thread is joined before the handles it waits on are closed.
    ~ClipboardHolderThread()
    {
        Release();
        CloseHandle(m_ready);
        CloseHandle(m_release);
    }
    // Returns after the thread has closed the clipboard, so the caller can open it next. A second
    // call, such as the destructor's, changes nothing: the event is already set and the thread no
    // longer joinable.
    void Release()
    {
        SetEvent(m_release);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Whether the open succeeded, not whether the clipboard is still held: it stays true after
    // Release().
    bool Opened() const { return m_opened; }

private:
    HANDLE m_ready;
    HANDLE m_release;
    bool m_opened = false;
    std::thread m_thread;
};

// Counts attempts made through the seam; ClipboardHolderThread calls OpenClipboard directly and is
// not counted.
int g_opens;
int g_failuresLeft;
BOOL WINAPI CountingOpen(HWND window)
{
    ++g_opens;
    return OpenClipboard(window);
}
// Fails without an error code while failures are left, then opens for real.
BOOL WINAPI SilentFailingOpen(HWND window)
{
    ++g_opens;
    if (g_failuresLeft > 0)
    {
        --g_failuresLeft;
        // Clears any code left by an earlier call, so GetLastError gives 0 after the failure.
        SetLastError(0);
        return FALSE;
    }
    return OpenClipboard(window);
}
// The real CloseClipboard is not called, so the clipboard stays open.
BOOL WINAPI SilentFailingClose()
{
    SetLastError(0);
    return FALSE;
}
HANDLE WINAPI SilentFailingSetData(UINT, HANDLE)
{
    SetLastError(0);
    return nullptr;
}

}  // namespace

TEST_F(ClipboardFixture, Holder_RefusesEveryCallUntilItHasOpened)
{
    YxClipboard clipboard;
    UINT format = 0;
    // Starts non-null, so the check for null below shows that a refused GetData still clears its
    // output.
    HANDLE data = reinterpret_cast<HANDLE>(1);
    HGLOBAL block = MakeBlock(Bytes{1});
    EXPECT_EQ(YX_E_INVALID_STATE, clipboard.Empty());
    EXPECT_EQ(YX_E_INVALID_STATE, clipboard.EnumFormats(&format));
    EXPECT_EQ(YX_E_INVALID_STATE, clipboard.GetData(CF_TEXT, &data));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(YX_E_INVALID_STATE, clipboard.SetData(CF_TEXT, block));
    EXPECT_FALSE(clipboard.IsFormatAvailable(CF_TEXT));
    EXPECT_EQ(S_FALSE, clipboard.Close());
    EXPECT_EQ(nullptr, GlobalFree(block)) << "a refused block stays the caller's";
}

TEST_F(ClipboardFixture, Holder_OpensOnceClosesOnceAndItsDestructorCloses)
{
    {
        YxClipboard clipboard;
        ASSERT_EQ(S_OK, clipboard.Open(m_window.Get(), 0));
        EXPECT_TRUE(clipboard.IsOpen());
        EXPECT_EQ(S_FALSE, clipboard.Open(m_window.Get(), 0));
        EXPECT_EQ(S_OK, clipboard.Close());
        EXPECT_FALSE(clipboard.IsOpen());
        EXPECT_EQ(S_FALSE, clipboard.Close());
        // Left open at the end of the scope, for the destructor to close.
        ASSERT_EQ(S_OK, clipboard.Open(m_window.Get(), 0));
    }
    // Another thread can take it at once: the destructor closed it.
    ClipboardHolderThread other;
    EXPECT_TRUE(other.Opened());
}

TEST_F(ClipboardFixture, Open_AgainstAnotherThreadsWindowTriesOnceOrEvery100MsWhileTimeLasts)
{
    ClipboardHolderThread holder;
    ASSERT_TRUE(holder.Opened());
    // Static, so the table is still there when TearDown resets the seam, after the test body's
    // locals are gone.
    static const YX_CLIPBOARD_SEAM seam = {&CountingOpen, nullptr, nullptr};
    YxClipboardSetSeam(&seam);
    struct Case
    {
        uint32_t timeout;
        int attempts;
    };
    // With 0 ms there is one attempt. With 250 ms there are four: one at once, then one after each
    // of the waits begun at about 0, 100 and 200 ms.
    for (const Case& c : {Case{0, 1}, Case{250, 4}})
    {
        SCOPED_TRACE(c.timeout);
        g_opens = 0;
        YxClipboard clipboard;
        const HRESULT hr = clipboard.Open(m_window.Get(), c.timeout);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_FALSE(clipboard.IsOpen());
        EXPECT_EQ(c.attempts, g_opens);
    }
    holder.Release();
    g_opens = 0;
    YxClipboard clipboard;
    EXPECT_EQ(S_OK, clipboard.Open(m_window.Get(), 250));
    EXPECT_EQ(1, g_opens);
}

TEST_F(ClipboardFixture, Open_FailureWithoutAnErrorCodeIsAFailedAttemptNotAnOpenClipboard)
{
    static const YX_CLIPBOARD_SEAM seam = {&SilentFailingOpen, nullptr, nullptr};
    YxClipboardSetSeam(&seam);
    struct Case
    {
        uint32_t timeout;
        int failures;
        HRESULT expected;
        int attempts;
    };
    // The second case uses up four of its 100 failures and runs out of time; in the third, two
    // attempts fail and the third reaches the real OpenClipboard.
    const Case cases[] = {
        {0, 1, E_FAIL, 1},
        {250, 100, E_FAIL, 4},
        {250, 2, S_OK, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.timeout << " ms, " << c.failures << " failures");
        g_opens = 0;
        g_failuresLeft = c.failures;
        YxClipboard clipboard;
        EXPECT_EQ(c.expected, clipboard.Open(m_window.Get(), c.timeout));
        EXPECT_EQ(SUCCEEDED(c.expected), clipboard.IsOpen());
        EXPECT_EQ(c.attempts, g_opens);
        if (!clipboard.IsOpen())
        {
            HGLOBAL block = MakeBlock(Bytes{1});
            EXPECT_EQ(YX_E_INVALID_STATE, clipboard.SetData(CF_TEXT, block));
            GlobalFree(block);
        }
    }
}

TEST_F(ClipboardFixture, CloseAndSetData_FailuresWithoutAnErrorCodeAreFailures)
{
    YxClipboard clipboard;
    ASSERT_EQ(S_OK, clipboard.Open(m_window.Get(), 1000));
    ASSERT_EQ(S_OK, clipboard.Empty());

    // Installed only after the real Open and Empty, which the rest of the test builds on.
    static const YX_CLIPBOARD_SEAM seam = {nullptr, &SilentFailingClose, &SilentFailingSetData};
    YxClipboardSetSeam(&seam);
    HGLOBAL block = MakeBlock(Bytes{'x', 0});
    EXPECT_EQ(E_FAIL, clipboard.SetData(CF_TEXT, block));
    EXPECT_EQ(nullptr, GlobalFree(block)) << "the caller keeps a block the clipboard did not take";
    EXPECT_EQ(E_FAIL, clipboard.Close());
    // A failed close keeps the holder open, so Close can be tried again; the S_OK below, not
    // S_FALSE, confirms it.
    EXPECT_TRUE(clipboard.IsOpen());

    YxClipboardSetSeam(nullptr);
    EXPECT_EQ(S_OK, clipboard.Close());
}

TEST_F(ClipboardFixture, SetData_NullHandleIsRefusedAndARealBlockGoesToTheClipboard)
{
    YxClipboard clipboard;
    ASSERT_EQ(S_OK, clipboard.Open(m_window.Get(), 1000));
    ASSERT_EQ(S_OK, clipboard.Empty());
    UINT format = 0;
    EXPECT_EQ(S_FALSE, clipboard.EnumFormats(&format)) << "an empty clipboard lists nothing";
    HANDLE data = nullptr;
    EXPECT_EQ(S_FALSE, clipboard.GetData(CF_UNICODETEXT, &data));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(E_INVALIDARG, clipboard.SetData(CF_UNICODETEXT, nullptr)) << "nobody here would render a promise";

    // A registered format, because the system synthesises others from standard text formats and
    // the enumeration below expects exactly one.
    const UINT registered = YxRegisterClipboardFormat(L"YxTest Holder Format");
    YX_CLIP_ALL_DATA::Item item;
    item.Attach(registered, MakeBlock(Bytes{4, 5, 6}));
    ASSERT_EQ(S_OK, clipboard.SetData(item.format, item.data));
    // Detached only after SetData succeeded, since the system owns the block from then on; a
    // failure would leave it with the item.
    item.Detach();
    EXPECT_EQ(0u, item.format);
    EXPECT_EQ(nullptr, item.data);
    EXPECT_TRUE(clipboard.IsFormatAvailable(registered));
    EXPECT_FALSE(clipboard.IsFormatAvailable(CF_DIB));

    // EnumFormats continues from the value passed in: 0 starts at the first format, and passing
    // back the registered one finds the end.
    format = 0;
    ASSERT_EQ(S_OK, clipboard.EnumFormats(&format));
    EXPECT_EQ(registered, format);
    EXPECT_EQ(S_FALSE, clipboard.EnumFormats(&format));
    ASSERT_EQ(S_OK, clipboard.GetData(registered, &data));
    YX_CLIP_ALL_DATA::Item copy;
    ASSERT_EQ(S_OK, YxClipDuplicateData(&copy, registered, data, nullptr, nullptr, 0));
    YX_CLIP_ALL_DATA::Item expected;
    expected.Attach(registered, MakeBlock(Bytes{4, 5, 6}));
    // The two items hold different handles, so equality has to come from the bytes 4, 5, 6.
    EXPECT_EQ(0, copy.Compare(expected));
}
