// Window items of the engine as the built-in documents use them: a dialog of
// the system dialog class owned by the window that opened it (kept disabled
// while the dialog is up), centred, traced, sized by its layout, placed from
// its remembered placement, and closed through `onclose` and `onclosed` with
// its result handed to the script's wait; `font` sent to the window;
// ui.PopupMsg on a tray item reaching the tray's balloon queue.
#include "EngineHost.h"
#include "GuiTestUtil.h"
#include "ItemClasses.h"
#include "WinTestUtil.h"
#include "Win/PopupMenu.h"
#include "Win/TextFormat.h"
#include "Win/TopWindow.h"
#include "Win/TrayIcon.h"
#include "Win/WindowItem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compiles and runs a piece of script and gives its result back as text. A failure comes back as
// "?compile" or "?run", so a test that compares with "" checks at once that the code compiled, ran
// and returned nothing.
std::string RunLua(IYxLuaScript* script, const std::string& code)
{
    YxP<IYxLuaChunk> chunk;
    if (FAILED(script->Compile(chunk.GetAddressOf(), code.c_str(), static_cast<uint32_t>(code.size()), L"test", 0)))
        return "?compile";
    YX_VAL v;
    if (FAILED(chunk->Run(YX_OBJOP_GET, &v, nullptr)))
        return "?run";
    YxStrA a(v.GetStrPieceA());
    // A value without text may leave a null buffer, and a std::string must not be built from a
    // null pointer.
    return a.GetBuffer() ? a.GetBuffer() : "";
}

// Goes through tostring so that values without a text of their own can be compared too: nil reads
// "nil", true reads "true", a count of 1 reads "1". The name is pasted into the code, so it has to
// be a valid script expression.
std::string Global(IYxLuaScript* script, const char* name)
{
    return RunLua(script, std::string("return tostring(") + name + ")");
}

std::wstring ClassOf(HWND h)
{
    // Zeroed first, so a failed call yields an empty name instead of stray characters.
    wchar_t name[64] = {};
    ::GetClassNameW(h, name, 64);
    return name;
}

// The document shared by all the tests. Its handlers leave their traces in script globals:
// `viewed` counts onview, `order` collects "close:<force>;" and "closed;" in the order they
// happen, and `allowClose` is the answer onclose gives. A test must reset these before a dialog
// whose events it wants to count, because they live as long as the script does.
const char kLayouts[] =
    "<info version=\"1.2\"/>"
    "<fonts><font id='Big' font.face='Times New Roman' font.size='20' font.bold='1'/></fonts>"
    "<items>"
    "<i eid='Owner' class='window' text='\"Owner\"' layout='grid' arrange='v'"
    "   margin.left='10' margin.top='10' margin.right='10' margin.bottom='10'>"
    "  <i id='Btn' class='button' layout='none' text='\"Open\"' size.min.x='75' size.y='23'/>"
    "</i>"
    "<i eid='Dlg' class='window' text='\"Dialog\"' layout='grid' arrange='v' track='1'"
    "   margin.left='10' margin.top='10' margin.right='10' margin.bottom='10'"
    "   onview='viewed = (viewed or 0) + 1'"
    "   onclose='order = (order or \"\") .. \"close:\" .. tostring(prms.force) .. \";\"; return allowClose'"
    "   onclosed='order = (order or \"\") .. \"closed;\"'>"
    "  <i id='Body' class='text' layout='none' size.min.x='220' size.min.y='40' text='\"A dialog owned by Owner\"'/>"
    "  <i id='Ok' class='button' layout='none' text='\"OK\"' size.min.x='75' size.y='23'/>"
    "</i>"
    "<i eid='Sized' class='window' text='\"Sized\"' layout='grid' arrange='h' resize.x='1'>"
    "  <i id='Field' layout='none' size.min.x='120' size.y='21' scale.x='1'/>"
    "  <i id='Go' class='button' layout='none' text='\"Go\"' size.x='60' size.y='23'/>"
    "</i>"
    "<i eid='Fixed' class='window' text='\"Fixed\"' layout='grid' arrange='v' font='const:ui.GetFont(\"Big\")'>"
    "  <i id='FixedBtn' class='button' layout='none' text='\"Fixed\"' size.x='90' size.y='30'"
    "     font='const:ui.GetFont(\"Big\")'/>"
    "</i>"
    "<i eid='Placed' class='window' text='\"Placed\"' layout='grid' rememberState='1'>"
    "  <i class='button' layout='none' text='\"Placed\"' size.x='90' size.y='30'/>"
    "</i>"
    "<i eid='Inner' class='text'/>"
    "<i eid='TrayMenu' class='menu' onclose='menuClosed = prms.force'>"
    "  <i id='open' class='button' text='\"Open\"' onclick='opened = (opened or 0) + 1'/>"
    "</i>"
    "<i eid='Tray' class='tray' text='\"Tavrel test\"'/>"
    "</items>"
    "<script>\n"
    "function openOwner() owner = ui.LoadItem('Owner') end\n"
    "function openDlg() dlg = ui.LoadItem('Dlg', owner) dlgItem = dlg end\n"
    "function openDlgFromButton() dlg = ui.LoadItem('Dlg', owner.Btn) dlgItem = dlg end\n"
    "function waitDlg() result = dlg.WaitForClose() end\n"
    "</script>";

// One running engine per test, together with the script its document runs in. `script` is declared
// after `t`, so its reference is dropped before the engine host is destroyed.
struct Engine
{
    TestEngine t;
    YxP<IYxLuaScript> script;
    // True only for S_OK; another success code from the run counts as a failed start as well.
    bool Start(IYxPrm* state = nullptr)
    {
        yxgt::EnsureModuleWin();
        // The storage goes in before the run, so it is already there when the document and its
        // windows are loaded.
        if (state)
            t.itf->SetStateStorage(state);
        if (FAILED(YxLuaScriptCreate(script.GetAddressOf())))
            return false;
        // The document's functions and the code given to RunLua share this one script, which is
        // why tests can call openOwner() and read the globals its handlers set.
        return t.Run({{L"#Data\\Root.xml", kLayouts}}, L"#Data\\Root.xml", script) == S_OK;
    }
    // Finds the item behind a script global. The value and the chunk are gone on return, so the
    // raw pointer is good only while something else, normally that global, keeps the item alive.
    // Fetch it again after the global is assigned anew.
    CGuiItem* Item(const char* global)
    {
        YxP<IYxLuaChunk> chunk;
        std::string code = std::string("return ") + global;
        if (FAILED(script->Compile(chunk.GetAddressOf(), code.c_str(), static_cast<uint32_t>(code.size()), L"t", 0)))
            return nullptr;
        YX_VAL v;
        if (FAILED(chunk->Run(YX_OBJOP_GET, &v, nullptr)))
            return nullptr;
        return CGuiItemOfScript(v.GetDisp(nullptr));
    }
};

// A timer procedure gets no context pointer, so the script and the code to run are passed through
// globals. Both have to be set before SetTimer, and g_script goes back to null before its engine
// ends.
IYxLuaScript* g_script = nullptr;
std::string g_timerCode;

// Runs g_timerCode once, from inside whatever message loop is active, which lets a test act while
// the script is blocked in a wait. The timer is killed first, so a message loop started by the
// code itself cannot make it fire again.
void CALLBACK RunTimerCode(HWND, UINT, UINT_PTR id, DWORD)
{
    ::KillTimer(nullptr, id);
    if (g_script)
        RunLua(g_script, g_timerCode);
}

}  // namespace

// Follows one owned dialog from opening to destruction, then opens it a second time from a button
// within the owner. The steps build on each other: the activation checks need the dialog still up
// and its owner still disabled.
TEST(TopWindowItem, OwnedDialogIsADisabledOwnersCentredTracedDialog)
{
    // Declared before the engine, so it lasts until the engine and its windows are gone.
    yxgt::ForegroundTurn turn;
    Engine e;
    ASSERT_TRUE(e.Start()) << e.t.log.All();
    ASSERT_EQ("", RunLua(e.script, "openOwner()")) << e.t.log.All();
    CGuiItem* owner = e.Item("owner");
    ASSERT_TRUE(owner && owner->GetClass());
    HWND ownerWnd = owner->GetClass()->GetHwnd();
    ASSERT_TRUE(ownerWnd);
    EXPECT_EQ(L"#32770", ClassOf(ownerWnd));
    DWORD style = static_cast<DWORD>(::GetWindowLongW(ownerWnd, GWL_STYLE));
    EXPECT_EQ(0u, style & WS_CHILD);
    // WS_CAPTION consists of two bits, so the masked style is compared with the whole set; a test
    // for nonzero would pass with only one of them.
    EXPECT_EQ(static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));  // no owner: a minimize box
    EXPECT_TRUE(::IsWindowVisible(ownerWnd));
    yxgt::Pump(200);

    ASSERT_EQ("", RunLua(e.script, "openDlg()")) << e.t.log.All();
    CGuiItem* dlg = e.Item("dlg");
    ASSERT_TRUE(dlg && dlg->GetClass());
    HWND dlgWnd = dlg->GetClass()->GetHwnd();
    ASSERT_TRUE(dlgWnd);
    EXPECT_STREQ("CItemClass_Window", CGuiClassKindName(dlg->GetClass()));
    EXPECT_EQ(ownerWnd, ::GetWindow(dlgWnd, GW_OWNER));
    EXPECT_EQ(0u, static_cast<DWORD>(::GetWindowLongW(dlgWnd, GWL_STYLE)) & WS_MINIMIZEBOX);
    EXPECT_EQ(L"Dialog", yxgt::WindowText(dlgWnd));
    // The owner goes disabled once the loop runs; onview runs after the show.
    ASSERT_TRUE(yxgt::PumpUntil([&] { return !::IsWindowEnabled(ownerWnd) && Global(e.script, "viewed") == "1"; },
                                3000))
        << Global(e.script, "viewed");
    EXPECT_TRUE(::IsWindowVisible(dlgWnd));

    // The client area is the layout's size; the dialog is centred on its owner
    // and kept inside the work area.
    RECT client;
    ::GetClientRect(dlgWnd, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(dlg->size.cx, client.right);
    EXPECT_EQ(dlg->size.cy, client.bottom);
    // The left margin of 10, the text's least width of 220 and the right margin of 10 make 240;
    // the text itself may need more.
    EXPECT_GE(dlg->size.cx, 240);
    RECT ownerRect, dlgRect;
    ::GetWindowRect(ownerWnd, &ownerRect);
    ::GetWindowRect(dlgWnd, &dlgRect);
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(ownerWnd, MONITOR_DEFAULTTONEAREST), &mi));
    // The expected corner is worked out from the dialog's outer size, frame and caption included,
    // because that is what gets centred, not the client area.
    POINT want = YxQuellixCenterPosition(ownerRect, mi.rcWork,
                                         SIZE{dlgRect.right - dlgRect.left, dlgRect.bottom - dlgRect.top});
    EXPECT_EQ(want.x, dlgRect.left);
    EXPECT_EQ(want.y, dlgRect.top);
    EXPECT_GE(dlgRect.left, mi.rcWork.left);
    EXPECT_GE(dlgRect.top, mi.rcWork.top);

    // Created line, usage tracking of the shown dialog.
    EXPECT_EQ(1u, e.t.log.Count("Top item \"Dlg\" of class \"window\" created")) << e.t.log.All();
    // The host keeps its calls as text; the one looked for comes from track='1' on the dialog.
    bool tracked = false;
    for (const auto& c : e.t.host.m_calls)
        tracked = tracked || c == "TrackScreen Dlg";
    EXPECT_TRUE(tracked);
    std::wstring shot = yxgt::SaveScreenshot(::GetDesktopWindow(), L"TopWindowItem_OwnedDialog");
    EXPECT_FALSE(shot.empty());

    // Activating the disabled owner, by script or by a click on it, brings
    // up the dialog it owns.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 40, 20, nullptr, nullptr,
                                   nullptr, nullptr);
    ::SetForegroundWindow(other);
    yxgt::Pump(100);
    // Makes sure the dialog has really lost the foreground; otherwise the wait that follows would
    // succeed at once and prove nothing.
    EXPECT_EQ(other, ::GetForegroundWindow());
    RunLua(e.script, "owner.Activate()");
    EXPECT_TRUE(yxgt::PumpUntil([&] { return ::GetForegroundWindow() == dlgWnd; }, 2000));
    ::SetForegroundWindow(other);
    yxgt::Pump(100);
    // A disabled window gets no button messages. What reaches it from a click is WM_SETCURSOR with
    // the button message in the high word, so that is what is sent here.
    EXPECT_EQ(other, ::GetForegroundWindow());
    ::SendMessageW(ownerWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(ownerWnd), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_TRUE(yxgt::PumpUntil([&] { return ::GetForegroundWindow() == dlgWnd; }, 2000));
    ::DestroyWindow(other);

    // Hidden by its close: the owner is enabled again, the tree goes later.
    EXPECT_TRUE(CGuiCloseTopWindow(dlg, true));
    EXPECT_FALSE(::IsWindowVisible(dlgWnd));
    EXPECT_TRUE(::IsWindowEnabled(ownerWnd));
    // Two globals refer to the same dialog. Both must be cleared before the collection, or the
    // script would keep the item and the wait for its window's end would time out.
    RunLua(e.script, "dlg = nil dlgItem = nil collectgarbage()");
    ASSERT_TRUE(yxgt::PumpUntil([&] { return !::IsWindow(dlgWnd); }, 3000));
    EXPECT_EQ(1u, e.t.log.Count("Top item \"Dlg\" of class \"window\" destroyed")) << e.t.log.All();

    // Opened by the owner's button: owned by, and disabling, the button's top-level window.
    HWND btn = owner->ResolvePath("Btn")->GetClass()->GetHwnd();
    // The parent passed here is a child control, but a window's owner is a top-level window, so
    // the button has to be resolved to the window it sits in.
    ASSERT_EQ("", RunLua(e.script, "openDlgFromButton()")) << e.t.log.All();
    HWND fromButton = e.Item("dlg")->GetClass()->GetHwnd();
    EXPECT_EQ(ownerWnd, ::GetWindow(fromButton, GW_OWNER));
    ASSERT_TRUE(yxgt::PumpUntil([&] { return !::IsWindowEnabled(ownerWnd); }, 3000));
    // Disabling a top-level window blocks input to its children without changing their own enabled
    // state.
    EXPECT_TRUE(::IsWindowEnabled(btn));
    EXPECT_TRUE(CGuiCloseTopWindow(e.Item("dlg"), true));
    EXPECT_TRUE(::IsWindowEnabled(ownerWnd));
    RunLua(e.script, "dlg = nil dlgItem = nil collectgarbage()");
    CGuiCloseTopWindow(owner, true);
}

// Covers how a close is asked for, refused and reported. The script side blocks in WaitForClose,
// so the closing code is armed on a timer beforehand and runs inside that wait.
TEST(TopWindowItem, CloseProtocolVetoesAndHandsItsResultToTheWait)
{
    yxgt::ForegroundTurn turn;
    Engine e;
    ASSERT_TRUE(e.Start()) << e.t.log.All();
    g_script = e.script.Get();
    // Whether an argument is given decides the force flag, not its value: Close() reports
    // close:false and leaves nil as the result, while Close(false) reports close:true and hands
    // false to the wait.
    static const struct
    {
        const char* close;  // run from a timer while the script waits
        const char* result;
        const char* order;
    } kCases[] = {
        {"dlg.Close()", "nil", "close:false;closed;"},
        {"dlg.Close(false)", "false", "close:true;closed;"},
        {"dlg.Close(7)", "7", "close:true;closed;"},
        {"dlg.Close('done')", "done", "close:true;closed;"},
    };
    RunLua(e.script, "openOwner()");
    HWND ownerWnd = e.Item("owner")->GetClass()->GetHwnd();
    for (const auto& c : kCases)
    {
        // 'unset' tells a wait that stored nil from one that never stored anything: after Close()
        // the global must read "nil".
        RunLua(e.script, "order = '' allowClose = nil result = 'unset' openDlg()");
        CGuiItem* dlg = e.Item("dlg");
        ASSERT_TRUE(dlg && dlg->GetClass()) << c.close;
        HWND dlgWnd = dlg->GetClass()->GetHwnd();
        g_timerCode = c.close;
        ::SetTimer(nullptr, 0, 150, &RunTimerCode);
        // Returns only when the timer's code has closed the dialog. The timer has to be set before
        // this call, since nothing after it runs until then.
        EXPECT_EQ("", RunLua(e.script, "waitDlg()")) << c.close << e.t.log.All();
        EXPECT_EQ(c.result, Global(e.script, "result")) << c.close;
        EXPECT_EQ(c.order, Global(e.script, "order")) << c.close;
        EXPECT_FALSE(::IsWindowVisible(dlgWnd)) << c.close;
        // The owner must be usable again as soon as the wait returns, with no further messages
        // pumped.
        EXPECT_TRUE(::IsWindowEnabled(ownerWnd)) << c.close;
        // A second close of a closed window does nothing.
        RunLua(e.script, "dlg.Close(1)");
        EXPECT_EQ(c.order, Global(e.script, "order")) << c.close;
        RunLua(e.script, "dlg = nil dlgItem = nil collectgarbage()");
        yxgt::PumpUntil([&] { return !::IsWindow(dlgWnd); }, 3000);
    }

    // A false answer of onclose keeps it open, for the close button and Esc
    // alike; no answer lets the close go on.
    RunLua(e.script, "order = '' allowClose = false openDlg()");
    CGuiItem* dlg = e.Item("dlg");
    HWND dlgWnd = dlg->GetClass()->GetHwnd();
    yxgt::Pump(200);
    ::SendMessageW(dlgWnd, WM_CLOSE, 0, 0);
    ::SendMessageW(dlgWnd, WM_COMMAND, IDCANCEL, 0);
    // SendMessage returns after the handler has run, so the order is complete here: one refused
    // close for WM_CLOSE, one for IDCANCEL, and no "closed;" for either.
    EXPECT_EQ("close:false;close:false;", Global(e.script, "order"));
    EXPECT_TRUE(::IsWindowVisible(dlgWnd));
    // A refused close must leave the modal state alone, so the owner stays disabled.
    EXPECT_FALSE(::IsWindowEnabled(ownerWnd));
    RunLua(e.script, "allowClose = nil");
    ::SendMessageW(dlgWnd, WM_CLOSE, 0, 0);
    // The third attempt adds its own "close:false;", and only this one is followed by "closed;".
    EXPECT_EQ("close:false;close:false;close:false;closed;", Global(e.script, "order"));
    EXPECT_FALSE(::IsWindowVisible(dlgWnd));
    EXPECT_TRUE(::IsWindowEnabled(ownerWnd));

    // RunModal: the engine's way to the same wait; refused without a modal part.
    RunLua(e.script, "order = '' allowClose = nil openDlg()");
    dlg = e.Item("dlg");
    // RunModal takes the item's script object, not the item.
    YxP<IUnknown> dlgObj(static_cast<IUnknown*>(dlg->GetScript()), true);
    g_timerCode = "dlg.Close(true)";
    ::SetTimer(nullptr, 0, 150, &RunTimerCode);
    EXPECT_EQ(S_OK, e.t.itf->RunModal(dlgObj));
    // The item can still be asked after the close because the script's globals hold on to it.
    EXPECT_TRUE(CGuiIsTopClosed(dlg));
    EXPECT_EQ(E_INVALIDARG, e.t.itf->RunModal(nullptr));
    YxP<IUnknown> inner;
    // A second Owner window, loaded past the script, so the `owner` global still means the first
    // one. Each is closed separately below.
    ASSERT_EQ(S_OK, e.t.itf->LoadItem(inner.GetAddressOf(), L"Owner", nullptr, nullptr));
    CGuiItem* btn = CGuiItemOfScript(inner)->ResolvePath("Btn");
    ASSERT_TRUE(btn);
    // A button is an item with a script object, but not one that can be waited for, so it is
    // refused just like null.
    EXPECT_EQ(E_INVALIDARG, e.t.itf->RunModal(static_cast<IUnknown*>(btn->GetScript())));
    CGuiCloseTopWindow(CGuiItemOfScript(inner), true);
    dlgObj.Release();
    // Cleared while the engine still lives, so that a late timer tick finds null and not a script
    // that is gone.
    g_script = nullptr;
    CGuiCloseTopWindow(e.Item("owner"), true);
}

// Uses two windows: Sized, which can grow in width only, and Fixed, which cannot grow. The first
// also serves for saving and restoring the placement, the second for the font.
TEST(TopWindowItem, SizeFollowsTheLayoutAndThePlacementStateRoundTrips)
{
    yxgt::ForegroundTurn turn;
    Engine e;
    ASSERT_TRUE(e.Start()) << e.t.log.All();
    YxP<IUnknown> sized, fixed;
    ASSERT_EQ(S_OK, e.t.itf->LoadItem(sized.GetAddressOf(), L"Sized", nullptr, nullptr)) << e.t.log.All();
    ASSERT_EQ(S_OK, e.t.itf->LoadItem(fixed.GetAddressOf(), L"Fixed", nullptr, nullptr)) << e.t.log.All();
    CGuiItem* s = CGuiItemOfScript(sized);
    CGuiItem* f = CGuiItemOfScript(fixed);
    HWND hs = s->GetClass()->GetHwnd(), hf = f->GetClass()->GetHwnd();
    yxgt::Pump(200);
    // A layout that can grow in width gets a sizing border, a fixed one none.
    EXPECT_NE(0u, static_cast<DWORD>(::GetWindowLongW(hs, GWL_STYLE)) & WS_THICKFRAME);
    EXPECT_EQ(0u, static_cast<DWORD>(::GetWindowLongW(hf, GWL_STYLE)) & (WS_THICKFRAME | WS_MAXIMIZEBOX));

    // The user's size goes to the layout, which keeps the height it wants.
    RECT before;
    ::GetWindowRect(hs, &before);
    // Taken before the resize below, which asks for 80 more in width and 50 more in height. Only
    // the width may stick, so this height must come back unchanged.
    int32_t height = s->size.cy;
    ::SetWindowPos(hs, nullptr, 0, 0, before.right - before.left + 80, before.bottom - before.top + 50,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    yxgt::Pump(100);
    RECT client;
    ::GetClientRect(hs, &client);
    EXPECT_EQ(s->size.cx, client.right);
    EXPECT_EQ(s->size.cy, client.bottom);
    EXPECT_EQ(height, s->size.cy);
    EXPECT_GT(s->size.cx, 120) << e.t.log.All();
    // The row holds the field and a button 60 wide, with no margins, so the field's width is the
    // client width less 60.
    EXPECT_EQ(s->size.cx - 60, s->ResolvePath("Field")->size.cx);  // the field took what the window gained

    // The remembered state: the 44-byte placement, nothing else.
    YX_VAL state(YX_VALKIND_BYTES);
    ASSERT_EQ(S_OK, s->GetClass()->GetState(&state));
    // This is the size of a WINDOWPLACEMENT: three 4-byte numbers, two points of 8 bytes and a
    // rectangle of 16 give 12 + 16 + 16 = 44.
    EXPECT_EQ(44u, state.GetDataSize(false));
    RECT placed;
    ::GetWindowRect(hs, &placed);
    ::SetWindowPos(hs, nullptr, placed.left + 37, placed.top + 23, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // The window has just been moved by 37 and 23, so landing on the old corner again can only
    // come from the saved state.
    ASSERT_EQ(S_OK, s->GetClass()->SetState(&state));
    RECT back;
    ::GetWindowRect(hs, &back);
    EXPECT_EQ(placed.left, back.left);
    EXPECT_EQ(placed.top, back.top);
    // One byte short, one byte over and empty: the length must match exactly, and each of these is
    // refused with the same error code.
    for (uint32_t n : {43u, 45u, 0u})
    {
        YX_VAL bad(YX_VALKIND_BYTES);
        // The piece below only points into this string, so the string has to live until SetState
        // is done.
        std::string bytes(n, '\x2C');
        YxBinPiece piece = {bytes.data(), YxStrPieceMakeLen(n, false)};
        bad.SetBinPiece(piece);
        EXPECT_EQ(static_cast<HRESULT>(0x80070570), s->GetClass()->SetState(&bad)) << n;
    }
    // A missing value is a caller's mistake and gets a different error from a value with bad
    // contents.
    EXPECT_EQ(E_INVALIDARG, s->GetClass()->SetState(nullptr));

    // A scripted font goes to the window.
    YxQuellixEngineWin::Font* big = nullptr;
    // The lookup by name searches the document nodes it is given, here the one file that defines
    // the font 'Big'.
    std::vector<pugi::xml_node> roots{*e.t.engine->GetLayoutFile(0)->doc};
    ASSERT_EQ(S_OK, YxQuellixGetNamedFont(e.t.engine->GetGuiHost()->Win(), "Big", roots.data(), 1, &big));
    // Compares handles, not looks: the window must use the very font object the lookup returns,
    // not a second one made with the same settings.
    EXPECT_EQ(big->Get(), reinterpret_cast<HFONT>(::SendMessageW(hf, WM_GETFONT, 0, 0)));
    HWND fixedBtn = f->ResolvePath("FixedBtn")->GetClass()->GetHwnd();
    EXPECT_EQ(big->Get(), reinterpret_cast<HFONT>(::SendMessageW(fixedBtn, WM_GETFONT, 0, 0)));  // a control's too
    // The lookup handed out a reference, which is given back once the last comparison is done.
    big->Release();
    std::wstring shot = yxgt::SaveScreenshot(hs, L"TopWindowItem_Sized");
    EXPECT_FALSE(shot.empty());
    CGuiCloseTopWindow(s, true);
    CGuiCloseTopWindow(f, true);
}

// Two notices are queued on one tray item. The end of the first is then simulated by sending the
// tray its own message, so the test does not depend on how long a balloon really stays up.
TEST(TopWindowItem, PopupMsgOnTheTrayQueuesBalloonsShownOneAfterAnother)
{
    CGuiSetShellNotifyIcon(nullptr);
    Engine e;
    ASSERT_TRUE(e.Start()) << e.t.log.All();
    ASSERT_EQ("", RunLua(e.script, "tray = ui.LoadItem('Tray')\n"
                                   "ui.PopupMsg(tray, {text = 'First notice', name = 'Tavrel', type = 1})\n"
                                   "ui.PopupMsg(tray, {text = 'Second notice', name = 'Tavrel', type = 1})"))
        << e.t.log.All();
    CGuiItem* trayItem = e.Item("tray");
    ASSERT_TRUE(trayItem);
    // The queue can be read only through the tray's own class, so a null result here also means
    // the item was built as something else.
    auto* tray = dynamic_cast<CItemClass_TrayIcon*>(trayItem->GetClass());
    ASSERT_TRUE(tray);
    // The balloon on screen stays in the queue until it ends: two queued with one showing, then
    // one left and still showing.
    EXPECT_EQ(2u, tray->GetQueueLength());
    EXPECT_TRUE(tray->IsBalloonShowing());
    EXPECT_EQ(nullptr, e.t.engine->GetGuiHost()->Balloon().GetTip());  // no balloon tooltip instead
    // The first one ends (timed out): the second shows at once.
    ::SendMessageW(tray->GetHwnd(), YX_QUI_TRAY_BALLOON_END, 0, 0);
    EXPECT_EQ(1u, tray->GetQueueLength());
    EXPECT_TRUE(tray->IsBalloonShowing());
    // WaitForClose on the tray runs until it closes.
    g_script = e.script.Get();
    g_timerCode = "tray.Close()";
    ::SetTimer(nullptr, 0, 150, &RunTimerCode);
    EXPECT_EQ("", RunLua(e.script, "tray.WaitForClose() trayDone = true"));
    // Set by the statement after the wait, so it shows that the wait returned and the script went
    // on.
    EXPECT_EQ("true", Global(e.script, "trayDone"));
    EXPECT_TRUE(tray->IsClosed());
    g_script = nullptr;
}

// Loads the same window twice in one engine with a state storage: the first is moved and closed,
// and the second must open where the first was left.
TEST(TopWindowItem, FirstPlacementComesFromTheRememberedPlacement)
{
    yxgt::ForegroundTurn turn;
    YxP<IYxPrm> state;
    ASSERT_EQ(S_OK, YxPrmCreate(state.GetAddressOf()));
    Engine e;
    ASSERT_TRUE(e.Start(state)) << e.t.log.All();
    RECT first, moved;
    {
        // The inner scope drops this reference to the first window before the second is loaded.
        YxP<IUnknown> w;
        ASSERT_EQ(S_OK, e.t.itf->LoadItem(w.GetAddressOf(), L"Placed", nullptr, nullptr)) << e.t.log.All();
        HWND h = CGuiItemOfScript(w)->GetClass()->GetHwnd();
        ::GetWindowRect(h, &first);
        ::SetWindowPos(h, nullptr, first.left + 53, first.top + 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ::GetWindowRect(h, &moved);
        EXPECT_TRUE(CGuiCloseTopWindow(CGuiItemOfScript(w), false));  // the close saves the placement
    }
    yxgt::Pump(100);
    YxP<IUnknown> again;
    ASSERT_EQ(S_OK, e.t.itf->LoadItem(again.GetAddressOf(), L"Placed", nullptr, nullptr)) << e.t.log.All();
    HWND h = CGuiItemOfScript(again)->GetClass()->GetHwnd();
    RECT now;
    ::GetWindowRect(h, &now);
    // Compared with the moved position, not the first one. The shift of 53 and 41 keeps the two
    // apart, so a window placed by default would not pass for a restored one.
    EXPECT_EQ(moved.left, now.left) << e.t.log.All();
    EXPECT_EQ(moved.top, now.top);
    EXPECT_EQ(moved.right - moved.left, now.right - now.left);
    EXPECT_TRUE(::IsWindowVisible(h));
    CGuiCloseTopWindow(CGuiItemOfScript(again), true);
}

namespace {

int g_trackCalls = 0;
HWND g_trackOwner = nullptr;
// Takes the place of TrackPopupMenuEx, whose signature it has. It shows no menu and runs no loop;
// it notes the call and its owner window and answers with the first entry's id, as if the user had
// picked it.
BOOL WINAPI ChooseFirstEntry(HMENU menu, UINT, int, int, HWND owner, LPTPMPARAMS)
{
    ++g_trackCalls;
    g_trackOwner = owner;
    return static_cast<BOOL>(::GetMenuItemID(menu, 0));
}

}  // namespace

// Takes a tray menu from loading to its chosen entry without user input. One WaitForClose must
// track the menu, run the entry's onclick and close the menu with its onclose.
TEST(TopWindowItem, MenuLoadedForTheTrayRunsThroughItsWaitAndRunsTheChosenEntry)
{
    CGuiSetShellNotifyIcon(nullptr);
    Engine e;
    ASSERT_TRUE(e.Start()) << e.t.log.All();
    // A global keeps its count between runs in the same process, so it starts from zero here.
    g_trackCalls = 0;
    // The replacement applies beyond this engine, so the previous function is put back right after
    // the script ran. The check in between is an EXPECT, which does not leave the test on failure
    // and so cannot skip that.
    YxTrackPopupMenuFn previous = CGuiSetTrackPopupMenu(&ChooseFirstEntry);
    EXPECT_EQ("", RunLua(e.script, "tray = ui.LoadItem('Tray')\n"
                                   "local m = ui.LoadItem('TrayMenu', tray)\n"
                                   "m.WaitForClose()\n"
                                   "menuDone = true"))
        << e.t.log.All();
    CGuiSetTrackPopupMenu(previous);
    EXPECT_EQ(1, g_trackCalls);
    EXPECT_EQ("true", Global(e.script, "menuDone"));
    // The handler counts up from nothing, (nil or 0) + 1, so "1" means that the chosen entry ran
    // exactly once.
    EXPECT_EQ("1", Global(e.script, "opened"));
    EXPECT_EQ("true", Global(e.script, "menuClosed"));  // a menu closes with force
    CGuiItem* trayItem = e.Item("tray");
    ASSERT_TRUE(trayItem);
    EXPECT_EQ(trayItem->GetClass()->GetHwnd(), g_trackOwner);  // owned by the tray's window
    RunLua(e.script, "tray.Close()");
}
