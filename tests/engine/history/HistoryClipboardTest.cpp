// The clipboard history over the session's real clipboard: the clipboard
// thread's captures turned into items, the markers, switching the history off
// and on, and putting an item back on the clipboard. Every test leaves the
// clipboard empty.
#include "ClipMon.h"
#include "HistoryTestUtil.h"
#include "HostShell.h"

#include <gtest/gtest.h>

#include <functional>

using namespace yxet;

namespace {

const uint32_t kTimeout = 3000;

const Sys::ClipFormats& F() { return YxSwitcherClipFormats(); }

void EmptyClipboard() { Sys::EmptyClipboardData(kTimeout); }

// Writes the formats as another program would (owner: none).
void Put(const std::vector<std::pair<UINT, Bytes>>& formats)
{
    // Asserting in this helper ends the helper alone, not the test that called it; a test that
    // must stop then has to check for it.
    YxClipboard clipboard;
    ASSERT_EQ(S_OK, clipboard.Open(nullptr, kTimeout));
    ASSERT_EQ(S_OK, clipboard.Empty());
    for (const auto& f : formats)
    {
        // The clipboard takes movable global memory, and after a successful SetData the block
        // belongs to the system, so it is not freed here.
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, f.second.size());
        ASSERT_NE(nullptr, h);
        // An empty block has nothing to lock or copy; the format is still put on the clipboard.
        if (!f.second.empty())
        {
            memcpy(GlobalLock(h), f.second.data(), f.second.size());
            GlobalUnlock(h);
        }
        ASSERT_EQ(S_OK, clipboard.SetData(f.first, h));
    }
    // Closed explicitly so that a failure is reported, and so that the engine can open the
    // clipboard as soon as this returns.
    ASSERT_EQ(S_OK, clipboard.Close());
}

void PutText(const std::wstring& text) { Put({{CF_UNICODETEXT, TextBytes(text)}}); }

// The bytes of one format on the clipboard; empty when absent.
Bytes Read(UINT format)
{
    YxClipboard clipboard;
    if (FAILED(clipboard.Open(nullptr, kTimeout)))
        return Bytes();
    HANDLE h = nullptr;
    if (clipboard.GetData(format, &h) != S_OK)
        return Bytes();
    YxGlobalLock lock(static_cast<HGLOBAL>(h));
    if (FAILED(lock.Lock()))
        return Bytes();
    const uint8_t* p = static_cast<const uint8_t*>(lock.GetData());
    // The memory belongs to the clipboard, so the bytes are copied out while it is still open and
    // locked.
    return Bytes(p, p + lock.GetSize());
}

bool Has(UINT format)
{
    YxClipboard clipboard;
    return SUCCEEDED(clipboard.Open(nullptr, kTimeout)) && clipboard.IsFormatAvailable(format);
}

// --- putting an item back, without the clipboard thread ----------------------------------

class HistoryApply : public ::testing::Test
{
protected:
    // No clipboard thread is started here; items are handed to the history directly, so what the
    // tests write to the clipboard does not become an item.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, sw.InitHistory(&host, host.crypt));
        EmptyClipboard();
    }
    void TearDown() override { EmptyClipboard(); }

    HistoryHost host;
    CSwitcher sw;
};

TEST_F(HistoryApply, PasteFalse_LeavesTheItemOnTheClipboard)
{
    YX_CLIP_ALL_DATA saved;
    const Bytes html = CfHtml("<b>item</b>");
    AddBlock(saved, F().html, html);
    AddText(saved, L"item");
    ASSERT_EQ(S_OK, sw.PostHistoryItems(saved));
    // PostHistoryItems leaves work on the main queue, and the item can be fetched only once that
    // has run.
    host.mainQueue.ProcessAll();
    YxP<IYxDisp> item = ElemAt(sw.GetTextHistory(), 0);
    ASSERT_TRUE(item);
    // With no paste asked for, the item has to stay whether or not the current content is to be
    // kept.
    for (bool keep : {false, true})
    {
        SCOPED_TRACE(keep ? "keep current" : "replace");
        PutText(L"before");
        EXPECT_EQ(S_OK, sw.ApplyClipItem(item, false, keep, false));
        // Unprotected on the way, in the item's formats.
        EXPECT_TRUE(Read(CF_UNICODETEXT) == TextBytes(L"item"));
        EXPECT_TRUE(Read(F().html) == html);
        // Long enough for a delayed restore to show itself: "before" coming back would fail the
        // next check.
        Sleep(1500);
        EXPECT_TRUE(Read(CF_UNICODETEXT) == TextBytes(L"item"));
    }
    // Plain text only: the formatting stays behind.
    EXPECT_EQ(S_OK, sw.ApplyClipItem(item, true, false, false));
    // The same item as above, this time asked for as plain text: its text arrives and its HTML
    // must be absent.
    EXPECT_TRUE(Read(CF_UNICODETEXT) == TextBytes(L"item"));
    EXPECT_FALSE(Has(F().html));
}

TEST_F(HistoryApply, ImageItem_PutBackAsStored)
{
    YX_CLIP_ALL_DATA saved;
    const Bytes dib = MakeDib(30, 20, 24, 0x123456);
    AddBlock(saved, CF_DIB, dib);
    ASSERT_EQ(S_OK, sw.PostHistoryItems(saved));
    host.mainQueue.ProcessAll();
    YxP<IYxDisp> item = ElemAt(sw.GetImageHistory(), 0);
    ASSERT_TRUE(item);
    EXPECT_EQ(S_OK, sw.ApplyClipItem(item, false, false, false));
    EXPECT_TRUE(Read(CF_DIB) == dib);
    // Plain text of a picture: nothing to put, the clipboard untouched.
    EXPECT_EQ(S_FALSE, sw.ApplyClipItem(item, true, false, false));
    EXPECT_TRUE(Read(CF_DIB) == dib);
}

// What the system makes of a DIB another program writes (CF_DIBV5 and
// CF_BITMAP beside it) gives the picture.
TEST_F(HistoryApply, SystemsImageFormats_GiveThePicture)
{
    for (int bits : {24, 32})
    {
        SCOPED_TRACE(bits);
        Put({{CF_DIB, MakeDib(40, 30, bits, 0xFF406080)}});
        YX_CLIP_ALL_DATA data;
        ASSERT_EQ(S_OK, Sys::GetClipboardData(F(), &data, false, kTimeout, true, nullptr));
        CSwitcher::ClipItemDesc desc;
        ASSERT_EQ(S_OK, CSwitcher::MakeClipItem(F(), 3, desc, data, 250));
        EXPECT_EQ(40u, desc.width);
        EXPECT_EQ(30u, desc.height);
        // Only CF_DIB was written; the V5 form the system derives from it is the one chosen, and
        // the size still has to be that of the original, 40 by 30.
        EXPECT_EQ(static_cast<UINT>(CF_DIBV5), desc.imageFormat);
    }
}

// --- the clipboard thread's captures ------------------------------------------------------

class HistoryCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, sw.InitHistory(&host, host.crypt));
        // Emptied before the thread starts, so content left from earlier is not captured as the
        // first item and does not upset the counts.
        EmptyClipboard();
        ASSERT_EQ(S_OK, sw.GetClipMon().StartAndWait(THREAD_PRIORITY_NORMAL));
        YX_CLIP_ALL_DATA probe;
        if (sw.GetClipMon().GetCurClipboardData(probe, nullptr, 0) == E_NOTIMPL)
            GTEST_SKIP() << "the clipboard thread does not capture yet";
    }
    void TearDown() override
    {
        // The engine is shut down before the clipboard is emptied, so that last change is not one
        // it has to deal with.
        sw.Finalize();
        EmptyClipboard();
    }

    // Runs the main thread's messages until the condition holds.
    bool WaitFor(const std::function<bool()>& done, uint32_t ms = 5000)
    {
        const DWORD start = GetTickCount();
        for (;;)
        {
            host.mainQueue.ProcessAll();
            if (done())
                return true;
            if (GetTickCount() - start > ms)
                return false;
            Sleep(50);
        }
    }
    // The host's update count runs from the start of the test, so callers pass the total expected
    // so far, not the number of new ones.
    bool WaitUpdates(uint32_t n)
    {
        return WaitFor([&] { return host.updates >= n; });
    }
    // A change the clipboard thread had time to capture.
    void Settle()
    {
        // The condition never holds, so the full 1500 ms pass while the queue keeps being run; the
        // false result is expected.
        WaitFor([] { return false; }, 1500);
    }
    std::wstring TextAt(uint32_t i)
    {
        CClipItem* rec = ItemAt(sw.GetTextHistory(), i);
        return rec ? TextOf(rec->content, host.crypt) : L"<none>";
    }

    HistoryHost host;
    CSwitcher sw;
};

TEST_F(HistoryCapture, SameTextTwice_KeepsOneMovedToTop)
{
    // Each copy is waited for before the next is made, as a quick second copy could replace the
    // first before it is captured.
    PutText(L"alpha");
    ASSERT_TRUE(WaitUpdates(1));
    PutText(L"beta");
    ASSERT_TRUE(WaitUpdates(2));
    PutText(L"alpha");
    ASSERT_TRUE(WaitUpdates(3));
    // Three updates but two items: the repeated text moved its item to the top instead of adding
    // one.
    ASSERT_EQ(2u, sw.GetTextHistory()->GetCount());
    EXPECT_TRUE(TextAt(0) == L"alpha");
    EXPECT_TRUE(TextAt(1) == L"beta");
}

// A program outside Wine copies the same text twice, with ours between.
TEST_F(HistoryCapture, OtherProgramsCopies_CapturedAndDeduped)
{
    ASSERT_TRUE(WriteXClipboard("from x"));
    ASSERT_TRUE(WaitUpdates(1));
    PutText(L"ours");
    ASSERT_TRUE(WaitUpdates(2));
    ASSERT_TRUE(WriteXClipboard("from x"));
    ASSERT_TRUE(WaitUpdates(3));
    ASSERT_EQ(2u, sw.GetTextHistory()->GetCount());
    EXPECT_TRUE(TextAt(0) == L"from x");
    EXPECT_TRUE(TextAt(1) == L"ours");
}

TEST_F(HistoryCapture, EleventhCopy_DropsTheOldest)
{
    // Eleven copies numbered 0 to 10 against a limit of ten: copy 0 drops out, the newest is at
    // index 0, and index 9 holds copy 1.
    sw.MaxTextItems = 10;
    for (uint32_t i = 0; i < 11; ++i)
    {
        PutText(L"copy " + std::to_wstring(i));
        ASSERT_TRUE(WaitUpdates(i + 1)) << "copy " << i;
    }
    ASSERT_EQ(10u, sw.GetTextHistory()->GetCount());
    EXPECT_TRUE(TextAt(0) == L"copy 10");
    EXPECT_TRUE(TextAt(9) == L"copy 1");
}

TEST_F(HistoryCapture, Dib_OneItemWithOneImageFormat)
{
    // The system adds CF_BITMAP and CF_DIBV5 beside it.
    Put({{CF_DIB, MakeDib(960, 480, 24, 0x00FF00)}});
    ASSERT_TRUE(WaitFor([&] { return sw.GetImageHistory()->GetCount() == 1; }));
    // Gives a second item, made from the formats the system adds, time to turn up before the count
    // is checked again.
    Settle();
    EXPECT_EQ(1u, sw.GetImageHistory()->GetCount());
    EXPECT_EQ(0u, sw.GetTextHistory()->GetCount());
    CClipItem* rec = ItemAt(sw.GetImageHistory(), 0);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(960u, rec->GetSize()->X);
    EXPECT_EQ(480u, rec->GetSize()->Y);
    int images = 0;
    // Adds one for each picture format kept; of the three the clipboard offered, a single one may
    // be stored.
    for (UINT f : Formats(rec->content))
        images += f == CF_DIB || f == CF_DIBV5 || f == CF_BITMAP;
    EXPECT_EQ(1, images);
    ASSERT_EQ(96, host.previewWidth);
    // The preview is 96 pixels wide, indexed by row * 96 + column. A picture of 960 by 480 shrinks
    // to 96 by 48 and, centred in height, fills rows 24 to 71. Row 10 is therefore transparent and
    // row 48 opaque, read from the top byte of the pixel.
    EXPECT_EQ(0u, host.preview[10 * 96 + 48] >> 24);
    EXPECT_EQ(255u, host.preview[48 * 96 + 48] >> 24);
}

TEST_F(HistoryCapture, RichTextAlone_NoItem)
{
    Put({{F().rtf, Bytes{'{', '\\', 'r', 't', 'f', '1', ' ', 'x', '}'}}});
    Settle();
    EXPECT_EQ(0u, sw.GetTextHistory()->GetCount());
    PutText(L"after");
    // The first update comes from the plain text: the capture was running all along, and the rich
    // text had caused none.
    EXPECT_TRUE(WaitUpdates(1));
}

TEST_F(HistoryCapture, EachMarker_KeepsTheCopyOut)
{
    const std::pair<const wchar_t*, Bytes> markers[] = {
        {L"ExcludeClipboardContentFromMonitorProcessing", Bytes{0, 0, 0, 0}},
        {L"Clipboard Viewer Ignore", Bytes{0, 0, 0, 0}},
        {L"CanIncludeInClipboardHistory", Bytes{0, 0, 0, 0}},
    };
    uint32_t expected = 0;
    for (const auto& m : markers)
    {
        SCOPED_TRACE(testing::Message() << "marker " << static_cast<const void*>(m.first));
        // A failed assertion inside Put would return only from Put; this stops the test before it
        // judges a clipboard that was not written.
        ASSERT_NO_FATAL_FAILURE(
            Put({{CF_UNICODETEXT, TextBytes(L"password")}, {YxRegisterClipboardFormat(m.first), m.second}}));
        Settle();
        // The count still stands at the ordinary copies made so far, so the marked text added
        // nothing.
        EXPECT_EQ(expected, sw.GetTextHistory()->GetCount());
        // The next ordinary copy still makes its item: the capture ran.
        PutText(L"ordinary " + std::to_wstring(expected));
        // The number also goes into the text, "ordinary 0" then "ordinary 1", since equal texts
        // would share one item and the count would not grow.
        ++expected;
        EXPECT_TRUE(WaitFor([&] { return sw.GetTextHistory()->GetCount() == expected; }));
    }
    for (uint32_t i = 0; i < sw.GetTextHistory()->GetCount(); ++i)
        EXPECT_FALSE(TextAt(i) == L"password");
}

TEST_F(HistoryCapture, EnableOffThenOn_CapturesAtOnce)
{
    // Enable returns the state before the call: true when switching off here, false when switching
    // on again.
    EXPECT_TRUE(sw.GetClipMon().Enable(false));
    PutText(L"while off");
    Settle();
    EXPECT_EQ(0u, sw.GetTextHistory()->GetCount());
    EXPECT_FALSE(sw.GetClipMon().Enable(true));
    // Nothing is copied after switching on; the update comes from what was already on the
    // clipboard.
    ASSERT_TRUE(WaitUpdates(1));
    EXPECT_TRUE(TextAt(0) == L"while off");
}

// A window of this thread with an EDIT that has the keyboard focus.
class EditWindow
{
public:
    // Create this on the thread that pumps its messages, since SetFocus works only for windows of
    // the calling thread.
    EditWindow()
    {
        m_top = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"YxHistoryTarget", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                300, 100, nullptr, nullptr, nullptr, nullptr);
        m_edit =
            CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 280, 30, m_top, nullptr, nullptr, nullptr);
        SetForegroundWindow(m_top);
        SetFocus(m_edit);
    }
    ~EditWindow()
    {
        if (m_top)
            DestroyWindow(m_top);
    }
    std::wstring Text() const
    {
        wchar_t buf[256] = {};
        GetWindowTextW(m_edit, buf, 255);
        return buf;
    }
    HWND Edit() const { return m_edit; }

private:
    HWND m_top;
    HWND m_edit;
};

// Takes what is in the queue and returns without blocking, so it can be called on each tick.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The engine's own paste: the item reaches the program, the history keeps
// no copy of the paste (the item only moves to the top) and the user's
// content is back after the restore delay.
TEST_F(HistoryCapture, OwnPaste_NotRecordedAndUserContentBack)
{
    // Exists before the copies are made, so the field has the focus when the paste keys are sent.
    EditWindow target;
    ASSERT_NE(nullptr, target.Edit());
    Put({{F().html, CfHtml("<b>pasted</b>")}, {CF_UNICODETEXT, TextBytes(L"pasted")}});
    ASSERT_TRUE(WaitUpdates(1));
    PutText(L"user");
    ASSERT_TRUE(WaitUpdates(2));
    // The user's text was copied later and lies at index 0, which leaves the item to paste at
    // index 1.
    YxP<IYxDisp> item = ElemAt(sw.GetTextHistory(), 1);
    ASSERT_TRUE(item);
    uint32_t elapsed = 0;
    // One step of the engine's life by hand: window messages, which bring the pasted keys to the
    // field, then the timer with its clock 100 further on, then the pool's tasks. The main queue
    // is run separately by WaitFor.
    auto tick = [&] {
        Pump();
        elapsed += 100;
        sw.OnTimer(100, elapsed);
        host.poolQueue.ProcessAll();
    };
    // A few ticks with the field focused come first, so the engine's view of the focused input is
    // up to date when the paste is asked for.
    for (int i = 0; i < 3; ++i)
    {
        tick();
        Sleep(100);
    }
    ASSERT_EQ(S_OK, sw.ApplyClipItem(item, false, true, true));
    EXPECT_TRUE(WaitFor(
        [&] {
            tick();
            // Both must hold at once: the text in the field shows the paste arrived, the clipboard
            // shows the user's content has been put back.
            return target.Text() == L"pasted" && Read(CF_UNICODETEXT) == TextBytes(L"user");
        },
        8000));
    // A copy of the paste, or of the restored content, captured late would appear in this time.
    Settle();
    // Still two items: the pasted one moved to the top, and the restored user text added nothing.
    ASSERT_EQ(2u, sw.GetTextHistory()->GetCount());
    EXPECT_TRUE(TextAt(0) == L"pasted");
    EXPECT_TRUE(TextAt(1) == L"user");
}

}  // namespace
