// Popups tracked like menus: their place on the screen and around the
// exclusion rectangle, and the ways they close (Esc, Alt, the loss of
// activation), each once.
#include "CmdUiTestUtil.h"

#include "Win/DropPanel.h"

using namespace yxcu;

namespace {

const RECT kScreen = {0, 0, 1024, 768};

HWND g_target = nullptr;
UINT g_key = 0;
UINT g_keyMessage = WM_KEYDOWN;

void CALLBACK SendKey(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    ::PostMessageW(g_target, g_keyMessage, g_key, 0);
}

HWND g_other = nullptr;
void CALLBACK ActivateOther(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    ::SetForegroundWindow(g_other);
    ::SetActiveWindow(g_other);
}

}  // namespace

TEST(DropPanelPlace, StaysOnScreenAndMovesOffTheExclusion)
{
    static const struct
    {
        const char* what;
        POINT point;
        UINT flags;
        bool exclude;
        RECT ex;
        RECT want;
        UINT wantDirection;  // animation bits after placing
    } kCases[] = {
        {"plain", {100, 100}, 0, false, {}, {100, 100, 300, 250}, 0},
        {"centred", {100, 100}, TPM_CENTERALIGN | TPM_VCENTERALIGN, false, {}, {0, 25, 200, 175}, 0},
        {"right and bottom aligned", {300, 300}, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, false, {}, {100, 150, 300, 300}, 0},
        {"bottom-right corner", {1000, 760}, 0, false, {}, {824, 618, 1024, 768}, 0},
        {"left of the screen", {-50, -20}, 0, false, {}, {0, 0, 200, 150}, 0},
        // A chevron at the top: the popup goes below it.
        {"below the anchor", {500, 10}, TPM_VERTICAL, true, {490, 0, 520, 30}, {500, 30, 700, 180}, TPM_VERPOSANIMATION},
        // An anchor near the bottom: no room below, so above.
        {"above the anchor", {500, 700}, TPM_VERTICAL, true, {490, 690, 520, 720}, {500, 540, 700, 690}, TPM_VERNEGANIMATION},
        // Vertical, the shorter move wins: up 20 against down 140.
        {"shorter move up", {500, 300}, TPM_VERTICAL, true, {450, 430, 520, 460}, {500, 280, 700, 430}, TPM_VERNEGANIMATION},
        // Horizontal: the popup goes to the right of the anchor.
        {"right of the anchor", {100, 100}, 0, true, {90, 90, 120, 120}, {120, 100, 320, 250}, TPM_HORPOSANIMATION},
        // Horizontal near the right edge: to the left.
        {"left of the anchor", {900, 100}, 0, true, {800, 90, 830, 120}, {600, 100, 800, 250}, TPM_HORNEGANIMATION},
        // An empty or far exclusion changes nothing.
        {"empty exclusion", {100, 100}, TPM_VERTICAL, true, {110, 110, 110, 110}, {100, 100, 300, 250}, 0},
        {"far exclusion", {100, 100}, TPM_VERTICAL, true, {600, 600, 700, 700}, {100, 100, 300, 250}, 0},
    };
    for (const auto& c : kCases)
    {
        UINT flags = c.flags | TPM_HORPOSANIMATION;  // replaced when a side is chosen
        RECT got = YxQuellixPlacePopup(SIZE{200, 150}, c.point, &flags, c.exclude ? &c.ex : nullptr, kScreen);
        EXPECT_EQ(c.want.left, got.left) << c.what;
        EXPECT_EQ(c.want.top, got.top) << c.what;
        EXPECT_EQ(c.want.right, got.right) << c.what;
        EXPECT_EQ(c.want.bottom, got.bottom) << c.what;
        UINT dir = flags & (TPM_HORPOSANIMATION | TPM_HORNEGANIMATION | TPM_VERPOSANIMATION | TPM_VERNEGANIMATION);
        EXPECT_EQ(c.wantDirection ? c.wantDirection : static_cast<UINT>(TPM_HORPOSANIMATION), dir) << c.what;
        EXPECT_EQ(c.flags & ~0x3C00u, flags & ~0x3C00u) << "other bits kept: " << c.what;
    }
}

TEST_F(CmdUiTest, DropPanel_EscAndAltCloseItOnce)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    static const struct
    {
        UINT message;
        UINT key;
    } kKeys[] = {{WM_KEYDOWN, VK_ESCAPE}, {WM_KEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, VK_MENU}};
    for (const auto& k : kKeys)
    {
        CGuiDropPanel popup;
        ASSERT_EQ(S_OK, popup.CreatePopup(nullptr, 0, 0));
        ::SetWindowPos(popup.Get(), nullptr, 0, 0, 120, 80, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        wchar_t cls[32] = {};
        ::GetClassNameW(popup.Get(), cls, 32);
        EXPECT_STREQ(L"DropPanel", cls);
        EXPECT_TRUE(::GetWindowLongW(popup.Get(), GWL_STYLE) & WS_POPUP);
        g_target = popup.Get();
        g_key = k.key;
        g_keyMessage = k.message;
        ::SetTimer(nullptr, 0, 150, &SendKey);
        ASSERT_TRUE(popup.Track(TPM_NOANIMATION, POINT{200, 200}, nullptr));
        EXPECT_FALSE(popup.IsOpen()) << k.key;
        EXPECT_FALSE(::IsWindowVisible(popup.Get()));
        yxgt::Pump(100);
        EXPECT_GE(popup.GetClosePosts(), 1u);
        EXPECT_LE(popup.GetClosePosts(), 2u);  // the key, and the deactivation of the hidden popup at most
    }
}

TEST_F(CmdUiTest, DropPanel_LosingActivationClosesIt)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    YxWnd other;
    RECT rc = {600, 400, 800, 500};
    ASSERT_EQ(S_OK, other.Create(L"YxQuellixTestOther", nullptr, rc, L"other", WS_POPUP | WS_VISIBLE));
    CGuiDropPanel popup;
    ASSERT_EQ(S_OK, popup.CreatePopup(nullptr, 0, 0));
    ::SetWindowPos(popup.Get(), nullptr, 0, 0, 120, 80, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    g_other = other.Get();
    ::SetTimer(nullptr, 0, 200, &ActivateOther);
    ASSERT_TRUE(popup.Track(TPM_NOANIMATION, POINT{100, 100}, nullptr));
    EXPECT_FALSE(popup.IsOpen());
    EXPECT_GE(popup.GetClosePosts(), 1u);
    EXPECT_LE(popup.GetClosePosts(), 2u);
}
