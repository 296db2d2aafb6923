// Top windows apart from the item tree: the in-memory dialog template and its
// styles, ownership, centring against the work area, the remembered
// placement, the owner chain and the resize arithmetic.
#include "Win/ImagesWin.h"
#include "Win/TopWindow.h"

#include "WinTestUtil.h"
#include "WindowsTestUtil.h"

#include "YxGenI/Results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Both readers assemble little-endian values byte by byte, so a field can be read at any offset
// without regard to alignment.
uint16_t U16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned first: 0x86 shifted by 24 does not fit a signed int, and the
// styles checked below start with that byte.
uint32_t U32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

TEST(DialogTemplate, LayoutOfTheExtendedTemplate)
{
    // 26 bytes up to the menu, 2 for the menu, 14 for the class name, 2 for the title, 6 for the
    // font's size, weight, italic and charset, and 2 for the typeface.
    EXPECT_EQ(YxQuellixDialogTemplateSize(nullptr), 52u);
    // "DropPanel" takes 20 bytes with its terminator where "#32770" takes 14, hence 6 more.
    EXPECT_EQ(YxQuellixDialogTemplateSize(L"DropPanel"), 58u);
    BYTE t[64];
    // The filler shows that the zero fields are really written and that nothing follows the last
    // one.
    memset(t, 0xCC, sizeof(t));
    ASSERT_EQ(YxQuellixBuildDialogTemplate(t, sizeof(t), 0x86CD0000, WS_EX_TOOLWINDOW, true, nullptr), 52u);
    // Version 1 followed by 0xFFFF marks the extended template; without this pair the dialog
    // manager would read the bytes as the older structure.
    EXPECT_EQ(U16(t), 1);
    EXPECT_EQ(U16(t + 2), 0xFFFF);
    EXPECT_EQ(U32(t + 4), 0u);
    // The extended style comes before the style here. The flag passed as true has added
    // WS_EX_NOACTIVATE to it.
    EXPECT_EQ(U32(t + 8), DWORD(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE));
    EXPECT_EQ(U32(t + 12), 0x86CD0000u);
    EXPECT_EQ(U16(t + 16), 0) << "no controls";
    EXPECT_EQ(U16(t + 22), 100);
    EXPECT_EQ(U16(t + 24), 100);
    EXPECT_EQ(U16(t + 26), 0) << "no menu";
    // 14 bytes take in the terminator, without which the title would be read as part of the class
    // name.
    EXPECT_EQ(memcmp(t + 28, L"#32770", 14), 0);
    EXPECT_EQ(U16(t + 42), 0) << "empty title";
    EXPECT_EQ(t[49], DEFAULT_CHARSET);
    EXPECT_EQ(U16(t + 50), 0) << "empty typeface";
    EXPECT_EQ(t[52], 0xCC) << "nothing written past the end";
    // One byte less than needed gives 0 instead of a cut-off template.
    EXPECT_EQ(YxQuellixBuildDialogTemplate(t, 51, 0, 0, false, nullptr), 0u) << "too small a buffer";
}

TEST(TopWindowStyle, ByBorderOwnerAndInputhook)
{
    struct
    {
        // A border adds the bits 0x00CD0000 to 0x86000000, and a missing owner adds
        // WS_MINIMIZEBOX, 0x00020000, so 0x86CD0000 becomes 0x86CF0000. The inputhook flag leaves
        // the style alone and sets WS_EX_NOACTIVATE.
        bool border, owner, inputhook;
        DWORD style, exStyle;
        // Tells whether the parent may be used as the Win32 owner; it depends on inputhook alone
        // and is true even where there is no owner.
        bool parentIsOwner;
    } cases[] = {
        {true, true, false, 0x86CD0000, 0, true},
        {true, false, false, 0x86CF0000, 0, true},
        {false, true, false, 0x86000000, 0, true},
        {false, false, false, 0x86020000, 0, true},
        {true, true, true, 0x86CD0000, WS_EX_NOACTIVATE, false},
    };
    for (const auto& c : cases)
    {
        YX_QUI_TOP_STYLE s = YxQuellixTopWindowStyle(c.border, c.owner, c.inputhook);
        EXPECT_EQ(s.style, c.style) << c.border << c.owner << c.inputhook;
        EXPECT_EQ(s.exStyle, c.exStyle);
        EXPECT_EQ(s.parentIsOwner, c.parentIsOwner);
    }
}

// Creates real dialogs and destroys what is left of them after each test, including one that
// stopped at a failed assertion.
class TopWindow : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(turn.ok); }
    void TearDown() override
    {
        // Destroying an owner destroys its owned windows too, and those come later in the list, so
        // each handle is checked before use.
        for (HWND w : windows)
            if (IsWindow(w))
                DestroyWindow(w);
    }
    // The style follows from whether an owner is given. A failed creation is reported but does not
    // stop the test, and the null handle it leaves is passed over by TearDown.
    HWND Dialog(HWND owner, bool border = true)
    {
        YX_QUI_TOP_STYLE s = YxQuellixTopWindowStyle(border, owner != nullptr, false);
        HWND w = nullptr;
        EXPECT_EQ(YxQuellixCreateDialog(owner, s.style, s.exStyle, false, nullptr, &w), S_OK);
        windows.push_back(w);
        return w;
    }
    yxgt::ForegroundTurn turn;
    std::vector<HWND> windows;
};

TEST_F(TopWindow, CreatedWithTheStylesAndItsOwner)
{
    HWND owner = Dialog(nullptr);
    HWND w = Dialog(owner);
    ASSERT_TRUE(owner && w);
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    EXPECT_STREQ(cls, L"#32770");
    // The dialog manager adds DS_3DLOOK by itself.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & ~DWORD(DS_3DLOOK), 0x86CD0000u);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(owner, GWL_STYLE)) & ~DWORD(DS_3DLOOK), 0x86CF0000u);
    EXPECT_EQ(GetWindow(w, GW_OWNER), owner);

    HWND floating = nullptr;
    YX_QUI_TOP_STYLE s = YxQuellixTopWindowStyle(true, true, true);
    // Created without an owner, as parentIsOwner is false for this style.
    ASSERT_EQ(YxQuellixCreateDialog(nullptr, s.style, s.exStyle, true, nullptr, &floating), S_OK);
    windows.push_back(floating);
    EXPECT_TRUE(GetWindowLongW(floating, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    EXPECT_EQ(GetWindow(floating, GW_OWNER), nullptr);

    HWND bad = nullptr;
    // An unregistered class makes the creation fail, and the out handle has to stay null.
    EXPECT_TRUE(FAILED(YxQuellixCreateDialog(nullptr, s.style, 0, false, L"NoSuchClass", &bad)));
    EXPECT_EQ(bad, nullptr);
}

TEST(CenterPosition, CentresAndKeepsInsideTheWorkArea)
{
    RECT work = {0, 0, 1000, 700};
    // The position is the middle of the centre rectangle less half the size: 100 + (201 - 100) / 2
    // = 150. Right and bottom limits apply before left and top: a width of 1200 in 1000 is first
    // moved to -200, then to 0.
    struct
    {
        RECT centre;
        SIZE size;
        LONG x, y;
    } cases[] = {
        {{0, 0, 1000, 700}, {200, 100}, 400, 300},
        {{100, 100, 301, 301}, {100, 100}, 150, 150},  // the odd width truncates
        {{800, 500, 1000, 700}, {400, 400}, 600, 300},  // kept off the right and bottom edges
        {{0, 0, 100, 100}, {400, 400}, 0, 0},
        {{0, 0, 1000, 700}, {1200, 900}, 0, 0},  // larger than the work area: left and top win
    };
    for (const auto& c : cases)
    {
        POINT p = YxQuellixCenterPosition(c.centre, work, c.size);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
    // A work area can start at negative coordinates, as on a monitor left of the primary one.
    // Centring gives x = -600, which is moved to the area's left edge, -500, and not to 0.
    RECT shifted = {-500, 20, 500, 720};
    POINT p = YxQuellixCenterPosition(RECT{-500, 20, -400, 120}, shifted, SIZE{300, 50});
    EXPECT_EQ(p.x, -500);
    EXPECT_EQ(p.y, 45);
}

TEST_F(TopWindow, CentredOnAVisibleOwnerElseOnTheWorkArea)
{
    HWND owner = Dialog(nullptr);
    HWND w = Dialog(owner);
    SetWindowPos(owner, nullptr, 100, 80, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(w, nullptr, 0, 0, 200, 100, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    // Only a visible owner is centred on. The results are 100 + (400 - 200) / 2 = 200 and 80 +
    // (300 - 100) / 2 = 180.
    ShowWindow(owner, SW_SHOWNOACTIVATE);
    YxQuellixCenterWindow(w);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 180);

    ShowWindow(owner, SW_HIDE);
    YxQuellixCenterWindow(w);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info);
    GetWindowRect(w, &r);
    // The work area differs between machines, so the expected place comes from the arithmetic that
    // the test above checks with fixed numbers.
    POINT expected = YxQuellixCenterPosition(info.rcWork, info.rcWork, SIZE{200, 100});
    EXPECT_EQ(r.left, expected.x);
    EXPECT_EQ(r.top, expected.y);
}

TEST_F(TopWindow, RememberedStateRoundTripsAndRefusesOtherSizes)
{
    HWND w = Dialog(nullptr);
    SetWindowPos(w, nullptr, 50, 60, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    YX_VAL state;
    ASSERT_EQ(YxQuellixGetWindowState(w, &state), S_OK);
    EXPECT_EQ(state.GetKind(), YX_VALKIND_BYTES);
    // The record has the size of a WINDOWPLACEMENT, which begins with its own length as a 32-bit
    // value.
    ASSERT_EQ(state.GetDataSize(false), 44u);

    // Moves the window away from the remembered place, so that a refused state and a restored one
    // can be told apart.
    SetWindowPos(w, nullptr, 10, 10, 120, 90, SWP_NOZORDER | SWP_NOACTIVATE);
    // One byte short, one byte long, and empty.
    for (uint32_t size : {43u, 45u, 0u})
    {
        BYTE bytes[64] = {};
        memcpy(bytes, state.GetData(), 44);
        YX_VAL wrong;
        wrong.ResetToKind(YX_VALKIND_BYTES);
        YxBinPiece piece = {bytes, YxStrPieceMakeLen(size, false)};
        wrong.SetBinPiece(piece);
        EXPECT_EQ(YxQuellixSetWindowState(w, &wrong), YX_E_FILE_CORRUPT) << size;
    }
    {
        BYTE bytes[44];
        memcpy(bytes, state.GetData(), 44);
        bytes[0] = 40;  // a length field that is not the record's
        YX_VAL wrong;
        wrong.ResetToKind(YX_VALKIND_BYTES);
        YxBinPiece piece = {bytes, YxStrPieceMakeLen(44, false)};
        wrong.SetBinPiece(piece);
        EXPECT_EQ(YxQuellixSetWindowState(w, &wrong), YX_E_FILE_CORRUPT);
    }
    YX_VAL text;
    // The size would fit, so this is refused for its kind; a check of the length alone would
    // accept it.
    text.SetStrPieceA(YxStrPieceA("0123456789012345678901234567890123456789abcd", YX_SZ));
    EXPECT_EQ(YxQuellixSetWindowState(w, &text), YX_E_FILE_CORRUPT) << "44 characters are no placement";
    EXPECT_EQ(YxQuellixSetWindowState(w, nullptr), E_INVALIDARG);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 10) << "a refused state changes nothing";

    ASSERT_EQ(YxQuellixSetWindowState(w, &state), S_OK);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.right - r.left, 300);
}

TEST_F(TopWindow, RememberedStateMutations)
{
    // Seeded: damaged blobs of every size near the record's, and records with
    // random fields. Only exact 44-byte records with their length are taken;
    // a taken one may move the window, never break it.
    HWND w = Dialog(nullptr);
    YX_VAL good;
    ASSERT_EQ(YxQuellixGetWindowState(w, &good), S_OK);
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated from
    // its number.
    std::mt19937 rng(20261219);
    int taken = 0;
    for (int round = 0; round < 400; ++round)
    {
        // Every fourth round has the exact size; random sizes from 0 to 89 alone would seldom
        // reach the path that accepts a record.
        uint32_t size = (round % 4 == 0) ? 44 : rng() % 90;
        // At least one byte, so that there is a real buffer to point to when the size is 0.
        std::vector<BYTE> bytes(size ? size : 1);
        for (BYTE& b : bytes)
            b = static_cast<BYTE>(rng());
        if (size >= 4 && rng() % 2)
            memcpy(bytes.data(), good.GetData(), std::min<uint32_t>(size, 44));
        // Writes the length field to agree with the size; sizes stay below 90, so the low byte is
        // enough.
        if (size >= 4 && rng() % 2)
            bytes[0] = static_cast<BYTE>(size), bytes[1] = bytes[2] = bytes[3] = 0;
        if (size > 8)
            bytes[rng() % size] = static_cast<BYTE>(rng());
        YX_VAL v;
        v.ResetToKind(YX_VALKIND_BYTES);
        YxBinPiece piece = {bytes.data(), YxStrPieceMakeLen(size, false)};
        v.SetBinPiece(piece);
        HRESULT hr = YxQuellixSetWindowState(w, &v);
        // Worked out from the final bytes, because the last random change may have hit the length
        // field of a record that was valid until then.
        bool exact = size == 44 && bytes[0] == 44 && !bytes[1] && !bytes[2] && !bytes[3];
        if (!exact)
            ASSERT_EQ(hr, YX_E_FILE_CORRUPT) << "round " << round << " size " << size;
        else
            ASSERT_TRUE(hr == S_OK || HRESULT_FACILITY(hr) == FACILITY_WIN32) << "round " << round;
        // Without this count the test would also pass if each record were refused.
        taken += hr == S_OK;
        ASSERT_TRUE(IsWindow(w));
    }
    EXPECT_GT(taken, 0) << "the control: exact records are taken";
    ASSERT_EQ(YxQuellixSetWindowState(w, &good), S_OK);
}

TEST_F(TopWindow, InnermostOwnedWindowAlongTheChain)
{
    HWND a = Dialog(nullptr);
    HWND b = Dialog(a);
    HWND c = Dialog(b);
    EXPECT_EQ(YxQuellixInnermostOwned(a), a) << "owned windows that are hidden do not count";
    ShowWindow(a, SW_SHOWNOACTIVATE);
    ShowWindow(b, SW_SHOWNOACTIVATE);
    // The third dialog is still hidden, so the walk along the owners ends at the second.
    EXPECT_EQ(YxQuellixInnermostOwned(a), b);
    ShowWindow(c, SW_SHOWNOACTIVATE);
    EXPECT_EQ(YxQuellixInnermostOwned(a), c);
    EXPECT_EQ(YxQuellixInnermostOwned(b), c);
}

TEST(ResizeArithmetic, TheEdgeOppositeTheDraggedOneStays)
{
    struct
    {
        // The edge under the mouse. The frame is added to the accepted client, 334 + 16 = 350 and
        // 242 + 28 = 270. Dragging left keeps the right edge at 500, so x is 500 - 350 = 150;
        // dragging the top keeps the bottom at 400, so y is 130.
        int edge;
        LONG x, y;
    } cases[] = {
        {WMSZ_LEFT, 150, 100},  {WMSZ_RIGHT, 100, 100},      {WMSZ_TOP, 100, 130},
        {WMSZ_TOPLEFT, 150, 130}, {WMSZ_TOPRIGHT, 100, 130}, {WMSZ_BOTTOM, 100, 100},
        {WMSZ_BOTTOMLEFT, 150, 100}, {WMSZ_BOTTOMRIGHT, 100, 100},
    };
    for (const auto& c : cases)
    {
        // Proposed 400 x 300 at (100, 100); the layout accepts a client of
        // 334 x 242 and the frame is 16 x 28: 350 x 270.
        WINDOWPOS pos = {};
        pos.x = 100;
        pos.y = 100;
        pos.cx = 400;
        pos.cy = 300;
        YxQuellixApplyAcceptedSize(&pos, SIZE{334, 242}, SIZE{16, 28}, c.edge);
        EXPECT_EQ(pos.cx, 350);
        EXPECT_EQ(pos.cy, 270);
        EXPECT_EQ(pos.x, c.x) << c.edge;
        EXPECT_EQ(pos.y, c.y) << c.edge;
    }
}

TEST_F(TopWindow, ScreenshotOfADialogWithItsIcon)
{
    HWND w = Dialog(nullptr);
    SetWindowTextW(w, L"Tavrel");
    IYxQuellixWinImage* small = nullptr;
    IYxQuellixWinImage* big = nullptr;
    // The two sizes have different colours, so the picture shows which one the caption uses.
    Bytes ico = MakeIco({{16, 32, RGB(200, 40, 40)}, {32, 32, RGB(40, 40, 200)}});
    ASSERT_EQ(YxQuellixLoadImage(L"Main.ico", ico.data(), static_cast<uint32_t>(ico.size()), SIZE{16, 16}, 0, &small),
              S_OK);
    ASSERT_EQ(YxQuellixLoadImage(L"Main.ico", ico.data(), static_cast<uint32_t>(ico.size()), SIZE{32, 32}, 0, &big),
              S_OK);
    // The window keeps the icon handle without copying it, so both images must outlive the window.
    SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small->GetIcon()));
    SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big->GetIcon()));
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_SMALL, 0)), small->GetIcon());
    HWND text = CreateWindowExW(0, L"STATIC", L"Switch layouts as you type.", WS_CHILD | WS_VISIBLE, 12, 12, 260, 20,
                                w, nullptr, nullptr, nullptr);
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    SetWindowPos(w, nullptr, 40, 40, 300, 120, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(w, SW_SHOW);
    // Lets the window paint before its picture is taken.
    yxgt::Pump(300);
    EXPECT_FALSE(yxgt::SaveScreenshot(w, L"dialog_with_icon").empty());
    // Destroyed here rather than left to TearDown, because the icons it uses are released next.
    DestroyWindow(w);
    small->Release();
    big->Release();
}

}  // namespace
