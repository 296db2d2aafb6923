// The tray item against a recording shell: the exact records, the tip's
// truncation, the icon's messages turned into the item's events, balloons
// shown one after another, the shell's restart and the close. The last test
// uses the real notification area of Wine.
#include "CmdUiTestUtil.h"

#include "Win/PopupMenu.h"
#include "Win/TrayIcon.h"

using namespace yxcu;

namespace {

// Drives tray items through the window messages the shell would send and checks the calls they
// make to a recording shell, along with the Lua globals their events set. SendIcon plays the
// shell's callback and Enqueue adds a balloon through the item's message part. The icon's events
// are posted, so tests pump before reading results. The recorded calls pile up in the fixture's
// shell, which tests clear before a step whose calls they count, and its added flag decides
// whether a modify finds an icon.
CItemClass_TrayIcon* TrayOf(CGuiItem* item) { return dynamic_cast<CItemClass_TrayIcon*>(item->GetClass()); }

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Uses the callback form with the icon id in wParam and the mouse or balloon message in lParam.
// The answer is the handler's return value: 1 when the message was taken and 0 when it was not.
void SendIcon(CItemClass_TrayIcon* tray, LPARAM shellMessage, LRESULT* answer = nullptr)
{
    LRESULT r = ::SendMessageW(tray->GetHwnd(), YX_QUI_TRAY_CALLBACK, tray->GetIconId(), shellMessage);
    if (answer)
        *answer = r;
}

// The name ends up as the balloon's title, and onclick is Lua source run when the user clicks the
// balloon. Gives E_NOINTERFACE if the item has no popup message part.
HRESULT Enqueue(CItemClass_TrayIcon* tray, const wchar_t* text, const wchar_t* name, const char* onclick, uint32_t type)
{
    CGuiMsgPrms p;
    p.text.AssignPart(text);
    p.name.AssignPart(name);
    p.onclick.Assign(onclick);
    p.type = type;
    auto* part = static_cast<CGuiPopupMsgPart*>(tray->QueryImpl(YX_QUI_IMPL_POPUPMSG));
    return part ? part->EnqueueBalloon(p) : E_NOINTERFACE;
}

}  // namespace

// A text fits if it is shorter than the field, since the terminator needs a place too. Otherwise
// the field keeps its size minus four characters, then three dots and the terminator: 128
// characters in a field of 128 keep 124, and 124 + 3 + 1 fills it exactly.
TEST(TrayTruncation, KeepsWhatFitsAndEndsLongerTextsWithDots)
{
    static const struct
    {
        size_t length;
        size_t field;
        size_t kept;  // characters of the text kept
        bool dots;
    } kCases[] = {
        {0, 128, 0, false},   {127, 128, 127, false}, {128, 128, 124, true},
        {500, 128, 124, true}, {255, 256, 255, false}, {256, 256, 252, true},
        {63, 64, 63, false},  {64, 64, 60, true},
    };
    for (const auto& c : kCases)
    {
        std::wstring text(c.length, L'x');
        // Eight extra characters follow the field; the first of them must still be '#' afterwards,
        // which shows that the terminator stayed inside.
        std::vector<wchar_t> field(c.field + 8, L'#');
        CGuiCopyTruncated(text.c_str(), text.size(), field.data(), c.field);
        std::wstring got(field.data());
        std::wstring want(c.kept, L'x');
        if (c.dots)
            want += L"...";
        EXPECT_EQ(want, got) << c.length << " in " << c.field;
        EXPECT_EQ(L'#', field[c.field]) << "wrote past the field: " << c.length;
    }
}

TEST_F(CmdUiTest, Tray_FirstUpdateAddsTheIconWithItsExactRecord_AndUnchangedUpdatesSendNothing)
{
    CGuiItem* tray = Load("<l><i eid='Tray' class='tray' text='tip'/></l>", "Tray");
    ASSERT_TRUE(tray);
    host.RunLua("tip = 'Tavrel'");
    shell.Clear();
    // Makes the recording shell behave as if it had no icon, so that the modify is refused and the
    // fallback to an add can be seen.
    shell.added = false;
    h.top->UpdatePass(true);
    // The shell has no icon yet: the modify fails and the same record is added.
    ASSERT_EQ(2u, shell.calls.size());
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), shell.calls[0].message);
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), shell.calls[1].message);
    const NOTIFYICONDATAW& rec = shell.calls[1].data;
    // Written as a number and not as sizeof, so that a change of the structure's compiled size is
    // noticed.
    EXPECT_EQ(952u, rec.cbSize);
    EXPECT_EQ(TrayOf(tray)->GetHwnd(), rec.hWnd);
    EXPECT_EQ(TrayOf(tray)->GetIconId(), rec.uID);
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_TIP), rec.uFlags);
    EXPECT_EQ(0x464u, rec.uCallbackMessage);
    EXPECT_STREQ(L"Tavrel", rec.szTip);
    uintptr_t self = reinterpret_cast<uintptr_t>(TrayOf(tray));
    // The id is folded from the object's address: its two lowest 16-bit halves are combined with
    // exclusive or, and anything above them is cut off. An address ending in 0x00123456 gives
    // 0x0012 ^ 0x3456 = 0x3444.
    EXPECT_EQ(static_cast<uint16_t>((self >> 16) ^ (self & 0xFFFF)), TrayOf(tray)->GetIconId());

    // The clear makes the next check count only this pass. With the same tip there is no
    // difference to send, so the shell must not be called.
    shell.Clear();
    h.top->UpdatePass(true);
    EXPECT_TRUE(shell.calls.empty());
    host.RunLua("tip = 'Other'");
    h.top->UpdatePass(true);
    ASSERT_EQ(1u, shell.calls.size());  // the icon exists: a modify is enough
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), shell.calls[0].message);
    EXPECT_STREQ(L"Other", shell.calls[0].data.szTip);
}

TEST_F(CmdUiTest, Tray_TipOf127IsWholeAnd128IsCutTo124WithDots)
{
    CGuiItem* tray = Load("<l><i eid='Tray' class='tray' text='tip'/></l>", "Tray");
    ASSERT_TRUE(tray);
    static const struct
    {
        size_t length;
        std::wstring want;
    } kCases[] = {{127, std::wstring(127, L'a')}, {128, std::wstring(124, L'a') + L"..."}};
    for (const auto& c : kCases)
    {
        host.RunLua(("tip = '" + Repeat('a', c.length) + "'").c_str());
        shell.Clear();
        h.top->UpdatePass(true);
        ASSERT_FALSE(shell.calls.empty()) << c.length;
        // The last record is taken because the number of calls depends on whether the icon already
        // exists: one modify, or a refused modify and an add.
        EXPECT_EQ(c.want, std::wstring(shell.calls.back().data.szTip)) << c.length;
    }
}

// A left press raises onclick, while both a right release and WM_CONTEXTMENU raise onmenu. Other
// messages, a double click included, are answered with 0 and raise nothing.
TEST_F(CmdUiTest, Tray_IconMessagesBecomeTheItemsEvents)
{
    CGuiItem* tray = Load("<l><i eid='Tray' class='tray' text='\"t\"' onclick='clicks = (clicks or 0) + 1'"
                          " onmenu='menus = (menus or 0) + 1'/></l>",
                          "Tray");
    ASSERT_TRUE(tray);
    CItemClass_TrayIcon* cls = TrayOf(tray);
    LRESULT answer = -1;
    SendIcon(cls, WM_LBUTTONDOWN, &answer);
    EXPECT_EQ(1, answer);
    EXPECT_EQ("", host.Global("clicks"));  // posted: the shell's call returns first
    yxgt::Pump(100);
    EXPECT_EQ("1", host.Global("clicks"));

    // A recognisable position, set so that the check after the menu events can tell whether the
    // handler put the old value back.
    POINT saved = {7, 9};
    CGuiPopupMenu::SetPopupPosition(saved);
    SendIcon(cls, WM_RBUTTONUP, &answer);
    EXPECT_EQ(1, answer);
    yxgt::Pump(100);
    EXPECT_EQ("1", host.Global("menus"));
    SendIcon(cls, WM_CONTEXTMENU, &answer);
    yxgt::Pump(100);
    EXPECT_EQ("2", host.Global("menus"));
    POINT after = CGuiPopupMenu::GetPopupPosition();
    EXPECT_EQ(7, after.x);  // restored once the menu event ran
    EXPECT_EQ(9, after.y);

    // Another icon's id, or messages the tray does not take: answered 0, nothing runs.
    EXPECT_EQ(0, ::SendMessageW(cls->GetHwnd(), YX_QUI_TRAY_CALLBACK, cls->GetIconId() + 1u, WM_LBUTTONDOWN));
    SendIcon(cls, WM_MOUSEMOVE, &answer);
    EXPECT_EQ(0, answer);
    SendIcon(cls, WM_LBUTTONDBLCLK, &answer);
    EXPECT_EQ(0, answer);
    yxgt::Pump(100);
    EXPECT_EQ("1", host.Global("clicks"));
}

// The balloon on show stays at the head of the queue until the shell reports its end. Then it is
// removed, its onclick runs only for a user click, and the next one is shown without waiting for a
// timer.
TEST_F(CmdUiTest, Tray_BalloonsShowOneAfterAnother_TheNextAtOnceWhenOneEnds)
{
    CGuiItem* tray = Load("<l><i eid='Tray' class='tray' text='\"t\"'/></l>", "Tray");
    ASSERT_TRUE(tray);
    CItemClass_TrayIcon* cls = TrayOf(tray);
    shell.Clear();
    ASSERT_EQ(S_OK, Enqueue(cls, L"first", L"One", "firstClicked = true", 1));
    ASSERT_EQ(S_OK, Enqueue(cls, L"second", L"Two", "secondClicked = true", 2));
    ASSERT_EQ(1u, shell.calls.size());  // the second waits for the first
    // A reference into the recorded calls, so all its fields are checked before the next message
    // adds a record.
    const NOTIFYICONDATAW& b1 = shell.calls[0].data;
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), shell.calls[0].message);
    EXPECT_EQ(952u, b1.cbSize);
    EXPECT_EQ(static_cast<UINT>(NIF_INFO), b1.uFlags);
    EXPECT_EQ(30u, b1.uTimeout);
    EXPECT_STREQ(L"first", b1.szInfo);
    EXPECT_STREQ(L"One", b1.szInfoTitle);
    EXPECT_EQ(static_cast<DWORD>(NIIF_INFO), b1.dwInfoFlags);
    // Two, because the balloon being shown still counts.
    EXPECT_EQ(2u, cls->GetQueueLength());

    // The first times out: it leaves the queue without its onclick, and the
    // second is shown at once.
    SendIcon(cls, NIN_BALLOONTIMEOUT);
    yxgt::Pump(100);
    EXPECT_EQ("", host.Global("firstClicked"));
    EXPECT_EQ(1u, cls->GetQueueLength());
    ASSERT_EQ(2u, shell.calls.size());
    EXPECT_STREQ(L"second", shell.calls[1].data.szInfo);
    EXPECT_EQ(static_cast<DWORD>(NIIF_WARNING), shell.calls[1].data.dwInfoFlags);

    // The user clicks the second: its onclick runs after it left the queue.
    SendIcon(cls, NIN_BALLOONUSERCLICK);
    yxgt::Pump(100);
    EXPECT_EQ("true", host.Global("secondClicked"));
    EXPECT_EQ(0u, cls->GetQueueLength());
    EXPECT_FALSE(cls->IsBalloonShowing());
    EXPECT_EQ(2u, shell.calls.size());

    // An ended notice with nothing queued, twice: nothing happens.
    SendIcon(cls, NIN_BALLOONTIMEOUT);
    SendIcon(cls, NIN_BALLOONUSERCLICK);
    yxgt::Pump(100);
    EXPECT_EQ(2u, shell.calls.size());
}

// Types 1, 2 and 3 map to the info, warning and error icons, and the other values tried, 0, 4 and
// a very large one, to none. The long text and title also show the two field sizes: 300 characters
// are cut to 252 and 70 to 60, each followed by dots.
TEST_F(CmdUiTest, Tray_BalloonTypesTextsAndTitlesFollowTheirFields)
{
    CGuiItem* tray = Load("<l><i eid='Tray' class='tray' text='\"t\"'/></l>", "Tray");
    ASSERT_TRUE(tray);
    CItemClass_TrayIcon* cls = TrayOf(tray);
    static const struct
    {
        uint32_t type;
        DWORD flags;
    } kTypes[] = {{0, NIIF_NONE}, {1, NIIF_INFO}, {2, NIIF_WARNING}, {3, NIIF_ERROR}, {4, NIIF_NONE}, {0x7FFFFFFF, NIIF_NONE}};
    std::wstring longText(300, L'b'), longTitle(70, L'c');
    for (const auto& t : kTypes)
    {
        shell.Clear();
        ASSERT_EQ(S_OK, Enqueue(cls, longText.c_str(), longTitle.c_str(), "", t.type));
        ASSERT_EQ(1u, shell.calls.size()) << t.type;
        const NOTIFYICONDATAW& r = shell.calls[0].data;
        EXPECT_EQ(t.flags, r.dwInfoFlags) << t.type;
        EXPECT_EQ(std::wstring(252, L'b') + L"...", std::wstring(r.szInfo));
        EXPECT_EQ(std::wstring(60, L'c') + L"...", std::wstring(r.szInfoTitle));
        // Ends this balloon so that the queue is empty for the next type. Otherwise the next one
        // would wait and the shell would get no call.
        SendIcon(cls, NIN_BALLOONTIMEOUT);
        yxgt::Pump(50);
    }
}

// When the shell restarts it broadcasts a message and has forgotten every icon. The tray answers
// by sending its record again, and only then can the waiting balloon be shown, since a balloon is
// a modify of an existing icon.
TEST_F(CmdUiTest, Tray_TaskbarCreatedAddsTheIconAgainAndShowsTheQueuedNotice)
{
    CGuiItem* tray = Load("<l><i eid='Tray' class='tray' text='\"Tavrel\"'/></l>", "Tray");
    ASSERT_TRUE(tray);
    CItemClass_TrayIcon* cls = TrayOf(tray);
    // The shell goes away while a notice waits: its show fails and it stays.
    shell.added = false;
    shell.Clear();
    // Queuing succeeds even though showing fails, so the caller sees S_OK and the notice is kept.
    ASSERT_EQ(S_OK, Enqueue(cls, L"waiting", L"", "", 1));
    EXPECT_FALSE(cls->IsBalloonShowing());
    EXPECT_EQ(1u, cls->GetQueueLength());

    shell.Clear();
    ::SendMessageW(cls->GetHwnd(), CGuiTaskbarCreatedMessage(), 0, 0);
    // The refused modify, the add that follows it, and the modify carrying the balloon, in this
    // order.
    ASSERT_EQ(3u, shell.calls.size());
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), shell.calls[0].message);
    EXPECT_EQ(static_cast<DWORD>(NIM_ADD), shell.calls[1].message);
    EXPECT_STREQ(L"Tavrel", shell.calls[1].data.szTip);
    EXPECT_EQ(static_cast<DWORD>(NIM_MODIFY), shell.calls[2].message);
    EXPECT_STREQ(L"waiting", shell.calls[2].data.szInfo);
    EXPECT_TRUE(cls->IsBalloonShowing());
}

// Closing and destroying are separate steps. A close request runs onclose, whose false result
// keeps the tray open, and a true one marks it closed and runs onclosed; the window stays until
// DestroyWindow, which also deletes the icon.
TEST_F(CmdUiTest, Tray_CloseRunsOnCloseThatMayVeto_AndDestroyRemovesTheIcon)
{
    CGuiItem* tray = Load("<l><i eid='Tray' class='tray' text='\"t\"'"
                          " onclose='closes = (closes or 0) + 1; forced = prms.force; return allow'"
                          " onclosed='closed = true'/></l>",
                          "Tray");
    ASSERT_TRUE(tray);
    CItemClass_TrayIcon* cls = TrayOf(tray);
    host.RunLua("allow = false");
    ::SendMessageW(cls->GetHwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ("1", host.Global("closes"));
    EXPECT_EQ("false", host.Global("forced"));
    EXPECT_FALSE(cls->IsClosed());
    host.RunLua("allow = true");
    // The end of the session takes the same way as WM_CLOSE, and the answer TRUE lets it go on
    // because onclose allowed it.
    EXPECT_EQ(TRUE, ::SendMessageW(cls->GetHwnd(), WM_QUERYENDSESSION, 0, 0));
    EXPECT_TRUE(cls->IsClosed());
    EXPECT_EQ("true", host.Global("closed"));
    ::SendMessageW(cls->GetHwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ("2", host.Global("closes"));  // once closed, closed

    // Kept in a local because the checks after DestroyWindow need the old handle.
    HWND hwnd = cls->GetHwnd();
    shell.Clear();
    cls->DestroyWindow();
    ASSERT_EQ(1u, shell.calls.size());
    EXPECT_EQ(static_cast<DWORD>(NIM_DELETE), shell.calls[0].message);
    EXPECT_EQ(952u, shell.calls[0].data.cbSize);
    EXPECT_EQ(hwnd, shell.calls[0].data.hWnd);
    EXPECT_EQ(0x464u, shell.calls[0].data.uCallbackMessage);
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST_F(CmdUiTest, Tray_RealShellTakesTheIconAndTheBalloon)
{
    // Passing null takes the recording shell out, so the calls go to the system's own function.
    CGuiSetShellNotifyIcon(nullptr);
    CGuiItem* tray = Load("<l><i eid='Tray' class='tray' text='\"Tavrel\"'/></l>", "Tray");
    ASSERT_TRUE(tray);
    CItemClass_TrayIcon* cls = TrayOf(tray);
    ASSERT_EQ(S_OK, Enqueue(cls, L"Hello from the tray", L"Tavrel", "", 1));
    EXPECT_TRUE(cls->IsBalloonShowing());  // Wine's shell took the NIF_INFO modify: the icon was added
    cls->DestroyWindow();
}
