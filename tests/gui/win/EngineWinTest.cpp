// The engine's window part: its hidden window and the messages of its map,
// the DPI rule, the font and cursor caches and the rich-edit library.
#include "EngineWin.h"

#include "WinTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the engine's window part against real windows and the real message queue. The fixture
// starts it with a host that only records its callbacks; posted messages and timer ticks arrive
// while a test pumps, and the host's counters then show which handler ran. Tests that depend on
// metrics, fonts or DPI call Init after Start. The others cover the reference-counted caches, the
// rich-edit library's user count, window placement, the clipboard and the targets Open refuses.
struct RecordingHost : YxQuellixEngineWinHost
{
    std::vector<std::pair<uint32_t, uint32_t>> ticks;
    int updates = 0, metrics = 0, queue = 0;
    void OnEngineTimer(uint32_t tick, uint32_t span) override { ticks.emplace_back(tick, span); }
    void OnUpdateTopItems() override { ++updates; }
    void OnMetricsChanged() override { ++metrics; }
    void OnRunQueueOne() override { ++queue; }
};

class EngineWinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yxgt::EnsureModuleWin();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // started window.
        ASSERT_EQ(S_OK, win.Start(&host));
    }
    // Declared before win, so it is destroyed after it and the pointer given to Start stays valid
    // for the window part's whole life.
    RecordingHost host;
    YxQuellixEngineWin win;
};

}  // namespace

TEST_F(EngineWinTest, Start_MakesAHiddenWindowWithTimerOne)
{
    HWND hwnd = win.GetHwnd();
    ASSERT_NE(nullptr, hwnd);
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    RECT r;
    ASSERT_TRUE(::GetWindowRect(hwnd, &r));
    // The window has no area and lies just outside the origin, besides being hidden.
    EXPECT_EQ(-10, r.left);
    EXPECT_EQ(-10, r.top);
    EXPECT_EQ(0, r.right - r.left);
    EXPECT_EQ(0, r.bottom - r.top);
    EXPECT_EQ(&win, YxQuellixEngineWin::FromThread());
    EXPECT_NE(0u, win.GetOsVer());
    // Started once.
    EXPECT_EQ((HRESULT)0x8007139F, win.Start(&host));

    // Timer messages are delivered only while the thread pumps, so the test waits for three of
    // them, for five seconds at most.
    ASSERT_TRUE(yxgt::PumpUntil([&] { return host.ticks.size() >= 3; }, 5000));
    // The first number is the sum of the spans already reported: 0, then 100, then 200. It is not
    // a clock reading, so the values are exact however late the messages come.
    EXPECT_EQ((std::pair<uint32_t, uint32_t>(0, 100)), host.ticks[0]);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>(100, 100)), host.ticks[1]);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>(200, 100)), host.ticks[2]);
}

TEST_F(EngineWinTest, PrivateMessages_ReachTheirHandlers)
{
    // These calls only post; no handler has run until the pump below. Two WakeQueue calls must
    // give two OnRunQueueOne callbacks, so they are not merged into one. PostWakeUp has no counter
    // in the host, and only its success is checked.
    ASSERT_EQ(S_OK, win.PostUpdateRequest());
    ASSERT_EQ(S_OK, win.WakeQueue());
    ASSERT_EQ(S_OK, win.WakeQueue());
    ASSERT_EQ(S_OK, win.PostWakeUp());
    ASSERT_TRUE(yxgt::PumpUntil([&] { return host.updates == 1 && host.queue == 2; }, 3000));
    // SendMessageW returns the window procedure's own answer, so this needs no pumping.
    EXPECT_EQ(TRUE, ::SendMessageW(win.GetHwnd(), WM_DEVICECHANGE, 7, 0));

    // After the end every post fails with the system's error.
    win.Term();
    EXPECT_EQ(nullptr, YxQuellixEngineWin::FromThread());
    EXPECT_TRUE(FAILED(win.PostUpdateRequest()));
    EXPECT_TRUE(FAILED(win.WakeQueue()));
    EXPECT_TRUE(FAILED(win.PostWakeUp()));
}

TEST_F(EngineWinTest, BroadcastSettingChange_RefreshesTheMetrics)
{
    ASSERT_EQ(S_OK, win.Init(0));
    ASSERT_NE(nullptr, win.GetMessageFont());
    // A broadcast goes to top-level windows, hidden ones included, which is how the engine's
    // window receives it.
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Test"), SMTO_ABORTIFHUNG,
                          2000, &r);
    // The pump's result is not checked here; the exact count on the next line decides, and it also
    // catches a second refresh for the same broadcast.
    yxgt::PumpUntil([&] { return host.metrics > 0; }, 2000);
    EXPECT_EQ(1, host.metrics);
    EXPECT_NE(nullptr, win.GetMessageFont());
    EXPECT_NE(nullptr, win.GetMenuFont());
    // The message font is the metrics' own, from the cache.
    EXPECT_EQ(0, wcscmp(win.GetMetrics().lfMessageFont.lfFaceName, win.GetMessageFont()->GetLogFont().lfFaceName));
}

TEST_F(EngineWinTest, Dpi_ZeroKeepsTheDisplaysAndAValueFixesBothAxes)
{
    ASSERT_EQ(S_OK, win.Init(0));
    // An information context is enough to read device capabilities; nothing is drawn with it.
    HDC ic = ::CreateICW(L"DISPLAY", nullptr, nullptr, nullptr);
    uint32_t display = ::GetDeviceCaps(ic, LOGPIXELSX);
    ::DeleteDC(ic);
    EXPECT_EQ(display, win.GetDpiX());
    EXPECT_EQ(0u, win.GetFlags() & YX_QUIWIN_DPI_FIXED);

    // Init may be called again, and the later value replaces the earlier one. Here 120 applies to
    // both axes and sets the flag that was clear after Init(0).
    ASSERT_EQ(S_OK, win.Init(120));
    EXPECT_EQ(120u, win.GetDpiX());
    EXPECT_EQ(120u, win.GetDpiY());
    EXPECT_NE(0u, win.GetFlags() & YX_QUIWIN_DPI_FIXED);
    // A setting change keeps the fixed value.
    ::SendMessageW(win.GetHwnd(), WM_SETTINGCHANGE, 0, 0);
    EXPECT_EQ(120u, win.GetDpiY());
}

TEST_F(EngineWinTest, ScaleByDpi_ChangesOnlyLengthsBetweenZeroAndInfinite)
{
    static const struct
    {
        // The result is in * dpi / 96, rounded to nearest: 1 at 144 is 1.5 and gives 2, and 75 at
        // 120 is 93.75 and gives 94. Only values from 1 to 0x7FFE are scaled. Zero, negative
        // values, 0x7FFF and anything above it come back as they were, so 0x7FFE grows to 0xBFFD
        // while 0x8000 stays.
        uint32_t dpi;
        int32_t in, out;
    } kCases[] = {
        {144, 10, 15},         {144, 0x7FFF, 0x7FFF}, {144, 0, 0},           {144, -5, -5},
        {144, 1, 2},           {144, 0x7FFE, 0xBFFD}, {120, 75, 94},         {120, 23, 29},
        {120, 0x7FFF, 0x7FFF}, {96, 75, 75},          {144, 0x8000, 0x8000},
    };
    for (const auto& c : kCases)
    {
        ASSERT_EQ(S_OK, win.Init(c.dpi));
        // The count passed to ScaleByDpi is in pairs, not in values: 1 covers both elements here,
        // and 2 covers the four further down.
        int32_t pair[2] = {c.in, c.in};
        win.ScaleByDpi(pair, 1);
        EXPECT_EQ(c.out, pair[0]) << c.dpi << " " << c.in;
        EXPECT_EQ(c.out, pair[1]) << c.dpi << " " << c.in;
        int32_t one = c.in;
        win.ScaleOneByDpi(1, &one);
        EXPECT_EQ(c.out, one);
    }
    // The Part's own pair at 144: (10, 0x7FFF) and (0, -5).
    ASSERT_EQ(S_OK, win.Init(144));
    int32_t pairs[4] = {10, 0x7FFF, 0, -5};
    win.ScaleByDpi(pairs, 2);
    EXPECT_EQ(15, pairs[0]);
    EXPECT_EQ(0x7FFF, pairs[1]);
    EXPECT_EQ(0, pairs[2]);
    EXPECT_EQ(-5, pairs[3]);
}

TEST_F(EngineWinTest, FontCache_SharesOneFontPerLogFontAndForgetsTheLast)
{
    ASSERT_EQ(S_OK, win.Init(0));
    // Sizes are compared with this starting value, since the cache may already hold fonts after
    // Init.
    size_t before = win.GetFontCacheSize();
    LOGFONTW lf = {};
    lf.lfHeight = -17;
    wcscpy(lf.lfFaceName, L"Tahoma");
    // "Tahoma" ends with its terminator at index 6, so the character changed at index 10 lies
    // beyond the name. A plain byte comparison of the two structures would see two different
    // fonts.
    LOGFONTW same = lf;
    // Whatever follows the face name's end does not make another font.
    same.lfFaceName[10] = L'x';
    // Each CreateFont call gives the caller a reference of its own, even when it returns a font
    // already in the cache.
    YxQuellixEngineWin::Font* a = win.CreateFont(lf);
    YxQuellixEngineWin::Font* b = win.CreateFont(same);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_NE(nullptr, a->Get());
    EXPECT_EQ(before + 1, win.GetFontCacheSize());
    lf.lfWeight = FW_BOLD;
    YxQuellixEngineWin::Font* bold = win.CreateFont(lf);
    EXPECT_NE(a, bold);
    EXPECT_EQ(before + 2, win.GetFontCacheSize());
    bold->Release();
    // The pointers a and b are one font with two references. After this release the entry remains,
    // and only the release through b removes it.
    a->Release();
    EXPECT_EQ(before + 1, win.GetFontCacheSize());
    b->Release();
    EXPECT_EQ(before, win.GetFontCacheSize());
}

TEST_F(EngineWinTest, CursorCache_SharesTheSystemCursor)
{
    YxQuellixEngineWin::Cursor* a = win.GetCursor(32649);  // IDC_HAND
    YxQuellixEngineWin::Cursor* b = win.GetCursor(32649);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_NE(nullptr, a->Get());
    // The cursor count is absolute, unlike the font test's: the cache is empty until the first
    // request.
    EXPECT_EQ(1u, win.GetCursorCacheSize());
    EXPECT_EQ(nullptr, win.GetCursor(1));  // no such cursor: no object
    EXPECT_EQ(1u, win.GetCursorCacheSize());
    a->Release();
    b->Release();
    EXPECT_EQ(0u, win.GetCursorCacheSize());
}

TEST_F(EngineWinTest, RichEdit_LoadedOnceAndFreedWithTheLastUser)
{
    ASSERT_EQ(S_OK, win.LoadRichEdit());
    ASSERT_EQ(S_OK, win.LoadRichEdit());
    EXPECT_TRUE(win.IsRichEditLoaded());
    EXPECT_EQ(2u, win.GetRichEditUsers());
    // Two loads need two unloads; the library stays loaded while one user is left.
    win.UnloadRichEdit();
    EXPECT_TRUE(win.IsRichEditLoaded());
    win.UnloadRichEdit();
    EXPECT_FALSE(win.IsRichEditLoaded());
    win.UnloadRichEdit();  // one too many changes nothing
    // The count stops at zero instead of wrapping round to a huge unsigned value.
    EXPECT_EQ(0u, win.GetRichEditUsers());
}

TEST_F(EngineWinTest, Themed_AsTheSystemSays)
{
    ASSERT_EQ(S_OK, win.Init(0));
    HMODULE ux = ::LoadLibraryW(L"uxtheme.dll");
    // The expected answer comes from the system itself, looked up at run time. If the function is
    // not found, the expected answer is false.
    auto isAppThemed =
        reinterpret_cast<BOOL(WINAPI*)()>(reinterpret_cast<void (*)()>(::GetProcAddress(ux, "IsAppThemed")));
    EXPECT_EQ(isAppThemed && isAppThemed(), win.IsThemed());
    ::FreeLibrary(ux);
}

TEST_F(EngineWinTest, Placement_MovesOnlyWhatDiffersAndStyleBitsReportAChange)
{
    // The parent is a popup without a border, so its window corner is also its client origin. It
    // is not shown at any point in the test.
    HWND parent =
        ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND child = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 5, 6, 50, 20, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, child);
    RECT r;
    // The rectangle is relative to the parent, so left is 5 and not the screen's 105.
    ASSERT_TRUE(YxQuellixEngineWin::GetWindowRectInParent(child, &r));
    EXPECT_EQ(5, r.left);
    EXPECT_EQ(6, r.top);
    UINT flags = 0;
    // The size comes first, then the position. Both match the window as it stands, so the result
    // is false and there is nothing to move.
    EXPECT_FALSE(YxQuellixEngineWin::GetPositionFlags(child, {50, 20}, {5, 6}, &flags));
    EXPECT_TRUE(YxQuellixEngineWin::GetPositionFlags(child, {50, 20}, {7, 6}, &flags));
    // Only the position differs, so the size is marked as kept. In the next case only the size
    // differs, and the position is marked instead.
    EXPECT_EQ(0x334u | SWP_NOSIZE, flags);
    EXPECT_TRUE(YxQuellixEngineWin::GetPositionFlags(child, {60, 20}, {5, 6}, &flags));
    EXPECT_EQ(0x334u | SWP_NOMOVE, flags);

    bool batched = false;
    YxQuellixEngineWin::ShowMove(child, true, {60, 25}, {8, 9}, &batched);
    EXPECT_TRUE(::IsWindowVisible(child) || !::IsWindowVisible(parent));
    // The style bit is read directly because IsWindowVisible also requires visible parents, and
    // this parent is hidden.
    EXPECT_NE(0, ::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);
    YxQuellixEngineWin::GetWindowRectInParent(child, &r);
    EXPECT_EQ(8, r.left);
    EXPECT_EQ(25, r.bottom - r.top);
    // A window the batch placed is left alone once, then moves again.
    batched = true;
    // With the flag set, the call skips the move and clears the flag, so left is still 8 below and
    // not 0. The following call finds the flag clear and acts again.
    YxQuellixEngineWin::ShowMove(child, true, {10, 10}, {0, 0}, &batched);
    EXPECT_FALSE(batched);
    YxQuellixEngineWin::GetWindowRectInParent(child, &r);
    EXPECT_EQ(8, r.left);
    YxQuellixEngineWin::ShowMove(child, false, {10, 10}, {0, 0}, &batched);
    EXPECT_EQ(0, ::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);

    EXPECT_TRUE(YxQuellixEngineWin::SetStyleBits(child, WS_BORDER, WS_BORDER, SWP_FRAMECHANGED));
    // The bit is already set by the call before, so this one reports no change.
    EXPECT_FALSE(YxQuellixEngineWin::SetStyleBits(child, WS_BORDER, WS_BORDER, SWP_FRAMECHANGED));
    EXPECT_NE(0, ::GetWindowLongW(child, GWL_STYLE) & WS_BORDER);
    ::DestroyWindow(parent);
}

TEST_F(EngineWinTest, CopyTextToClipboard_PutsTheTextWithItsTerminator)
{
    // The Cyrillic letter shows that the text stays UTF-16 all the way. The space after the escape
    // also matters, as a hex digit there would be read as part of the character's number.
    ASSERT_EQ(S_OK, win.CopyTextToClipboard(L"Tavrel \x0439 text"));
    // Opening succeeds only if the copy has closed the clipboard again.
    ASSERT_TRUE(::OpenClipboard(nullptr));
    // The handle stays the clipboard's property, so it is locked and unlocked here but not freed.
    HANDLE h = ::GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ(L"Tavrel \x0439 text", static_cast<const wchar_t*>(::GlobalLock(h)));
    ::GlobalUnlock(h);
    ::EmptyClipboard();
    ::CloseClipboard();
}

TEST_F(EngineWinTest, Open_RefusesWhatIsNeitherAWebAddressNorAnExistingPath)
{
    // The list mixes other URL schemes, a path to no file, an empty string, an http prefix without
    // its slashes, and a program name with an argument.
    static const wchar_t* const kRefused[] = {
        L"javascript:alert(1)",    L"file:///C:/windows/notepad.exe",
        L"mailto:a@b.c",           L"ms-settings:",
        L"C:\\no\\such\\file.txt", L"",
        L"http:no-slashes",        L"calc.exe -x",
    };
    // The cast makes a failure message print the pointer, since a narrow stream has no text output
    // for wide strings.
    for (const wchar_t* t : kRefused)
        EXPECT_TRUE(FAILED(win.Open(nullptr, t, nullptr))) << static_cast<const void*>(t);
    // The loop accepts any failure code; for a script address the exact code is checked as well.
    EXPECT_EQ(E_ACCESSDENIED, win.Open(nullptr, L"javascript:alert(1)", nullptr));
}
