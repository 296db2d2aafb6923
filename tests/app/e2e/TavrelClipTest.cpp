// Tavrel.exe's clipboard history end to end: this test program copies texts
// and an image as any other program would, the paste-from-history hot key
// (set to Ctrl+Shift+F9 for the run) opens the history dialog over the
// target program's field, and the dialog is driven from outside: its rows
// are counted, OK pastes the chosen text into the field, "Just use" only
// puts it on the clipboard, Cancel pastes nothing, Delete and Delete All
// empty the history. The clipboard holds test contents only; texts are
// compared, never printed.
#include "E2eHarness.h"
#include "ExeModule.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

using namespace yxst;
using namespace yxe2e;

namespace {

const wchar_t kFirst[] = L"clip test one";
const wchar_t kSecond[] = L"clip test two";

// --- the clipboard as another program writes it ---------------------------------------

bool OpenClipboardSoon()
{
    return PumpUntil([] { return OpenClipboard(nullptr) != FALSE; }, 3000);
}

bool CopyText(const wchar_t* text)
{
    if (!OpenClipboardSoon())
        return false;
    EmptyClipboard();
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (mem)
    {
        memcpy(GlobalLock(mem), text, bytes);
        GlobalUnlock(mem);
        ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
        if (!ok)
            GlobalFree(mem);
    }
    CloseClipboard();
    return ok;
}

// A 24-bit DIB of the size, of one colour.
bool CopyImage(int cx, int cy)
{
    if (!OpenClipboardSoon())
        return false;
    EmptyClipboard();
    const int stride = (cx * 3 + 3) & ~3;
    const size_t bytes = sizeof(BITMAPINFOHEADER) + static_cast<size_t>(stride) * cy;
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    bool ok = false;
    if (mem)
    {
        BYTE* p = static_cast<BYTE*>(GlobalLock(mem));
        BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(p);
        h->biSize = sizeof(BITMAPINFOHEADER);
        h->biWidth = cx;
        h->biHeight = cy;
        h->biPlanes = 1;
        h->biBitCount = 24;
        h->biCompression = BI_RGB;
        for (int y = 0; y < cy; ++y)
            for (int x = 0; x < cx; ++x)
            {
                BYTE* px = p + sizeof(BITMAPINFOHEADER) + y * stride + x * 3;
                px[0] = 200, px[1] = 80, px[2] = 20;
            }
        GlobalUnlock(mem);
        ok = SetClipboardData(CF_DIB, mem) != nullptr;
        if (!ok)
            GlobalFree(mem);
    }
    CloseClipboard();
    return ok;
}

std::wstring ClipboardText()
{
    std::wstring text;
    if (!OpenClipboardSoon())
        return text;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT))
        if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(h)))
        {
            text = p;
            GlobalUnlock(h);
        }
    CloseClipboard();
    return text;
}

// --- the program and its target ------------------------------------------------------------

// The paste-from-history hot key on Ctrl+Shift+F9 for the run, automatic
// conversion off (the test types nothing).
HRESULT ChangeSettingsForRun(CAppUserSettings* user)
{
    user->AutoConvert = false;
    CAppHotKey* key = user->GetHotKey(6);
    if (!key)
        return E_UNEXPECTED;
    key->Enable = true;
    key->Modifiers = APP_HOTKEY_MOD_CONTROL | APP_HOTKEY_MOD_SHIFT;
    key->Key = VK_F9;
    return S_OK;
}

// Keys as from the keyboard: the modifiers held around the key.
void PressKeys(std::initializer_list<BYTE> mods, BYTE vk)
{
    std::vector<INPUT> in;
    auto add = [&](BYTE k, bool up) {
        INPUT i = {};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k;
        i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(k, MAPVK_VK_TO_VSC));
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    };
    for (BYTE m : mods)
        add(m, false);
    add(vk, false);
    add(vk, true);
    for (auto m = mods.end(); m != mods.begin();)
        add(*--m, true);
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
    Pump(100);
}

// --- the history dialog seen from outside ----------------------------------------------------

struct DialogSearch
{
    DWORD pid;
    const wchar_t* prefix;
    HWND found;
};

BOOL CALLBACK MatchDialog(HWND h, LPARAM lp)
{
    DialogSearch* c = reinterpret_cast<DialogSearch*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    wchar_t title[128] = {};
    GetWindowTextW(h, title, 128);
    if (owner == c->pid && IsWindowVisible(h) && wcsncmp(title, c->prefix, wcslen(c->prefix)) == 0)
    {
        c->found = h;
        return FALSE;
    }
    return TRUE;
}

// The program's visible top-level window whose title begins with the text.
HWND FindDialog(DWORD pid, const wchar_t* titlePrefix)
{
    DialogSearch ctx = {pid, titlePrefix, nullptr};
    EnumWindows(&MatchDialog, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

struct ChildSearch
{
    const wchar_t* cls;
    std::vector<HWND> out;
};

BOOL CALLBACK MatchChild(HWND h, LPARAM lp)
{
    ChildSearch* c = reinterpret_cast<ChildSearch*>(lp);
    wchar_t name[64] = {};
    GetClassNameW(h, name, 64);
    if (_wcsicmp(name, c->cls) == 0)
        c->out.push_back(h);
    return TRUE;
}

std::vector<HWND> Children(HWND parent, const wchar_t* cls)
{
    ChildSearch ctx = {cls, {}};
    EnumChildWindows(parent, &MatchChild, reinterpret_cast<LPARAM>(&ctx));
    return ctx.out;
}

// The visible button (or check box) of the text.
HWND Button(HWND dialog, const wchar_t* text)
{
    for (HWND b : Children(dialog, L"Button"))
    {
        wchar_t t[64] = {};
        GetWindowTextW(b, t, 64);
        if (wcscmp(t, text) == 0 && IsWindowVisible(b))
            return b;
    }
    return nullptr;
}

HWND VisibleList(HWND dialog)
{
    for (HWND l : Children(dialog, L"SysListView32"))
        if (IsWindowVisible(l))
            return l;
    return nullptr;
}

int Rows(HWND list) { return list ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : -1; }
int Selected(HWND list)
{
    return list ? static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)) : -2;
}
// The client y of a row's middle: rows one line of the list's font high.
int RowCentre(HWND list, int row)
{
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    const int line = tm.tmHeight > 0 ? tm.tmHeight + 1 : 14;
    return 2 + line * row + line / 2;
}

// A click on the point of the window's client area, as the user's mouse.
void ClickAt(HWND hwnd, int x, int y)
{
    POINT pt = {x, y};
    ClientToScreen(hwnd, &pt);
    SetCursorPos(pt.x, pt.y);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
    Pump(300);
}

class TavrelClip : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(S_OK, SaveUserSettings(&ChangeSettingsForRun));
        // The program's log is written, and must never hold clipboard texts.
        DeleteLogFiles();
        SetLogEnable(1);
        // Nothing on the clipboard: the history starts with what the test copies.
        ASSERT_TRUE(OpenClipboardSoon());
        EmptyClipboard();
        CloseClipboard();
    }
    void TearDown() override
    {
        const std::wstring text = ProgramLog();
        EXPECT_FALSE(text.empty()) << "no log";
        EXPECT_EQ(std::wstring::npos, text.find(L"clip test")) << "a clipboard text reached the log";
        // The script's failures, for the failure's message.
        const std::string errors = LinesWith(text, L"Clip.");
        EXPECT_TRUE(errors.empty()) << errors;
        SetLogEnable(-1);
        E2eTest::TearDown();
    }

    // Two texts and an image copied by this program, in that order; each
    // copy is given time to reach the history.
    bool CopyHistory()
    {
        for (const wchar_t* text : {kFirst, kSecond})
        {
            if (!CopyText(text))
                return false;
            Pump(1500);
        }
        if (!CopyImage(40, 20))
            return false;
        Pump(1500);
        return true;
    }
    // The hot key in the target: the history dialog over it.
    HWND OpenDialog(const TavrelRun& tavrel, const Target& target)
    {
        target.Front();
        PressKeys({VK_CONTROL, VK_SHIFT}, VK_F9);
        HWND dialog = nullptr;
        PumpUntil([&] { return (dialog = FindDialog(tavrel.Pid(), L"Clipboard - ")) != nullptr; }, 10000);
        Pump(500);
        return dialog;
    }
    // A button's command as its click sends it, without the click's focus
    // change: the dialog floats over the target, which keeps the focus.
    static void Press(HWND dialog, HWND button)
    {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
        Pump(200);
    }
    void Close(HWND dialog, const wchar_t* button)
    {
        HWND b = Button(dialog, button);
        ASSERT_TRUE(b) << "no button";
        Press(dialog, b);
        PumpUntil([&] { return !IsWindowVisible(dialog); }, 5000);
        Pump(1500);  // the paste and the restore after it
    }

};

TEST_F(TavrelClip, CopiedTextsAndImagesAppearAndOkPastesTheChosenText)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.started);
    ASSERT_TRUE(tavrel.ready);
    Target target(L"EDIT");
    ASSERT_TRUE(target.front);
    ASSERT_TRUE(CopyHistory());

    HWND dialog = OpenDialog(tavrel, target);
    ASSERT_TRUE(dialog);
    HWND texts = VisibleList(dialog);
    EXPECT_EQ(2, Rows(texts));
    SaveScreenshot(dialog, L"TavrelClip_Texts");
    // The image page: its tab is the second of the tab control.
    std::vector<HWND> tabs = Children(dialog, L"SysTabControl32");
    ASSERT_EQ(1u, tabs.size());
    for (int i = 0; i < 3 && VisibleList(dialog) == texts; ++i)
        ClickAt(tabs[0], 85, 10);
    HWND images = VisibleList(dialog);
    EXPECT_NE(texts, images);
    EXPECT_EQ(1, Rows(images));
    // Shown in icon view with the image's preview as its icon.
    EXPECT_EQ(static_cast<DWORD>(LV_VIEW_ICON), static_cast<DWORD>(SendMessageW(images, LVM_GETVIEW, 0, 0)));
    EXPECT_NE(0, SendMessageW(images, LVM_GETIMAGELIST, LVSIL_NORMAL, 0));
    SaveScreenshot(dialog, L"TavrelClip_Images");
    for (int i = 0; i < 3 && VisibleList(dialog) != texts; ++i)
        ClickAt(tabs[0], 20, 10);
    EXPECT_EQ(texts, VisibleList(dialog));

    // The newest is first and preselected; a click chooses the older one.
    // The clicked dialog is in front: OK gives the foreground and the focus
    // back to the target and pastes the text there.
    EXPECT_EQ(0, Selected(texts));
    for (int i = 0; i < 3 && Selected(texts) != 1; ++i)
        ClickAt(texts, 40, RowCentre(texts, 1));
    EXPECT_EQ(1, Selected(texts));
    target.Clear();
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (GetForegroundWindow() == dialog)
                return true;
            SetForegroundWindow(dialog);
            return false;
        },
        5000));
    Pump(500);
    Close(dialog, L"Paste");
    EXPECT_TRUE(PumpUntil([&] { return target.Text() == kFirst; }, 8000)) << target.Text().size() << " characters";
    EXPECT_EQ(target.top, GetForegroundWindow());
}

TEST_F(TavrelClip, JustUseOnlySetsTheClipboardAndCancelPastesNothing)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    Target target(L"EDIT");
    ASSERT_TRUE(target.front);
    ASSERT_TRUE(CopyHistory());
    ASSERT_TRUE(CopyText(L"clip test current"));
    Pump(1500);

    // Cancel: nothing pasted, the clipboard as it was.
    target.Clear();
    HWND dialog = OpenDialog(tavrel, target);
    ASSERT_TRUE(dialog);
    Close(dialog, L"Cancel");
    EXPECT_TRUE(target.Text().empty());
    EXPECT_TRUE(ClipboardText() == L"clip test current");

    // "Just use": the OK button reads "Use"; the chosen text goes onto the
    // clipboard and nothing is pasted.
    dialog = OpenDialog(tavrel, target);
    ASSERT_TRUE(dialog);
    HWND justUse = Button(dialog, L"Just &use");
    ASSERT_TRUE(justUse);
    SendMessageW(justUse, BM_SETCHECK, BST_CHECKED, 0);
    Press(dialog, justUse);
    EXPECT_TRUE(PumpUntil([&] { return Button(dialog, L"Use") != nullptr; }, 3000));
    EXPECT_EQ(nullptr, Button(dialog, L"&Preserve current data"));
    SaveScreenshot(dialog, L"TavrelClip_JustUse");
    HWND texts = VisibleList(dialog);
    for (int i = 0; i < 3 && Selected(texts) != 1; ++i)
        ClickAt(texts, 40, RowCentre(texts, 1));
    EXPECT_EQ(1, Selected(texts));
    target.Front();
    Close(dialog, L"Use");
    EXPECT_TRUE(target.Text().empty());
    EXPECT_TRUE(PumpUntil([] { return ClipboardText() == kSecond; }, 5000));
}

TEST_F(TavrelClip, DeleteAndDeleteAllEmptyTheHistory)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    Target target(L"EDIT");
    ASSERT_TRUE(target.front);
    ASSERT_TRUE(CopyHistory());

    HWND dialog = OpenDialog(tavrel, target);
    ASSERT_TRUE(dialog);
    HWND texts = VisibleList(dialog);
    ASSERT_EQ(2, Rows(texts));
    Press(dialog, Button(dialog, L"&Delete"));
    EXPECT_TRUE(PumpUntil([&] { return Rows(texts) == 1; }, 3000));
    Press(dialog, Button(dialog, L"D&elete All"));
    EXPECT_TRUE(PumpUntil([&] { return Rows(texts) == 0; }, 3000));
    Close(dialog, L"Cancel");

    // The history itself is empty: the next dialog shows no text.
    dialog = OpenDialog(tavrel, target);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(0, Rows(VisibleList(dialog)));
    SaveScreenshot(dialog, L"TavrelClip_Emptied");
    Close(dialog, L"Cancel");
}

}  // namespace
