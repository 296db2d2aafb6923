// Tavrel.exe's properties window from outside, as a user meets it: a second
// start opens it in the first instance; its controls show the stored
// settings; clicks and picks edit them; Apply writes only the values that
// changed and is disabled again; Cancel writes nothing; a hot key that
// another of the program's hot keys already uses is refused and the
// registered keys stay as they were; the exclusions window adds a word (and
// deletes it again) that the properties window's Apply then stores.
//
// The window belongs to the program's process: its controls are found by
// their class and text, read and driven with messages that need no memory of
// ours in the other process (BM_CLICK, BM_GETCHECK, CB_SETCURSEL with the
// combo's CBN_SELCHANGE, WM_CHAR), and the results read from HKCU.
#include "E2eHarness.h"
#include "ExeModule.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

using namespace yxst;
using namespace yxe2e;

namespace {

const DWORD kWaitMs = 15000;
const wchar_t kTitle[] = L"Tavrel Properties";

HWND FindTop(DWORD pid, const wchar_t* title)
{
    struct Query
    {
        DWORD pid;
        const wchar_t* title;
        HWND found;
    } q = {pid, title, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            auto* q = reinterpret_cast<Query*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != q->pid || !IsWindowVisible(w) || TextOf(w) != q->title)
                return TRUE;
            q->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&q));
    return q.found;
}

HWND WaitForTop(DWORD pid, const wchar_t* title, DWORD ms = kWaitMs)
{
    HWND w = nullptr;
    PumpUntil([&] { return (w = FindTop(pid, title)) != nullptr; }, ms);
    return w;
}

// The descendants of a window of a class (and text), in z-order, the hidden
// ones too.
std::vector<HWND> Children(HWND parent, const wchar_t* cls, const wchar_t* text = nullptr)
{
    struct Query
    {
        const wchar_t* cls;
        const wchar_t* text;
        std::vector<HWND> found;
    } q = {cls, text, {}};
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            auto* q = reinterpret_cast<Query*>(p);
            if (_wcsicmp(ClassOf(w).c_str(), q->cls) == 0 && (!q->text || TextOf(w) == q->text))
                q->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&q));
    return q.found;
}

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, size_t index = 0)
{
    std::vector<HWND> all = Children(parent, cls, text);
    return index < all.size() ? all[index] : nullptr;
}

bool Checked(HWND check) { return SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void Click(HWND button)
{
    SendMessageW(button, BM_CLICK, 0, 0);
    Pump(300);
}

// The user picks an entry of a combo box: the selection, then its
// notification to the combo's parent as the control sends it.
void PickEntry(HWND combo, int index)
{
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
    Pump(300);
}

std::wstring ComboText(HWND combo)
{
    LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    wchar_t buf[128] = {};
    if (sel >= 0 && SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0) < 128)
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf));
    return buf;
}

// A DWORD or byte value under the user settings key (a sub-key path may
// precede the name): -1 when absent.
long long UserValue(const wchar_t* sub, const wchar_t* name)
{
    BYTE data[16] = {};
    DWORD size = sizeof data, type = 0;
    std::wstring key = std::wstring(kProgramKey) + L"\\Settings";
    if (sub && *sub)
        key += std::wstring(L"\\") + sub;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
        return -1;
    if (type == REG_DWORD)
        return *reinterpret_cast<DWORD*>(data);
    return size ? data[0] : -1;
}

// The bytes of a value under the user settings key; empty when absent.
std::vector<BYTE> UserBytes(const wchar_t* sub, const wchar_t* name)
{
    std::wstring key = std::wstring(kProgramKey) + L"\\Settings\\" + sub;
    DWORD size = 0, type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::vector<BYTE> out(size);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, out.data(), &size) != ERROR_SUCCESS)
        return {};
    out.resize(size);
    return out;
}

class TavrelSettings : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        if (HasFatalFailure())
            return;
        // Stored settings of the current version: a save then writes only
        // what changed.
        ASSERT_EQ(S_OK, SaveUserSettings([](CAppUserSettings*) { return S_OK; }));
    }

    // The properties window of the running program, opened by a second start.
    HWND OpenProperties(TavrelRun& tavrel)
    {
        Proc second;
        if (!Start(second, TavrelExe(), L""))
            return nullptr;
        second.Wait(kWaitMs);
        HWND props = WaitForTop(tavrel.Pid(), kTitle);
        Pump(500);
        return props;
    }

};

TEST_F(TavrelSettings, StoredValuesShow_AnEditAppliesOnlyItsValue_AndApplyIsDisabledAgain)
{
    SetUserDword(L"StatSendWords", 1);
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    HWND props = OpenProperties(tavrel);
    ASSERT_TRUE(props);
    HWND autoConvert = Child(props, L"Button", L"Auto-switching to appropriate language while typing");
    HWND sendWords = Child(props, L"Button", L"Anonymously send manually corrected words for improve the product");
    HWND apply = Child(props, L"Button", L"Apply");
    ASSERT_TRUE(autoConvert && sendWords && apply);
    EXPECT_TRUE(Checked(autoConvert));
    EXPECT_TRUE(Checked(sendWords));
    EXPECT_FALSE(IsWindowEnabled(apply));
    // The first key box is Change language of last typed word: Pause.
    HWND lastKey = Child(props, L"ComboBox", nullptr, 0);
    ASSERT_TRUE(lastKey);
    EXPECT_EQ(82, SendMessageW(lastKey, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"Pause Break", ComboText(lastKey));
    SaveScreenshot(props, L"TavrelSettings_General");
    // The other pages, reached by a click on their tabs (the tabs' places
    // as the English texts lay them out; the pictures are only looked at).
    HWND tab = Child(props, L"SysTabControl32", nullptr, 0);
    ASSERT_TRUE(tab);
    static const struct
    {
        int x;
        const wchar_t* shot;
    } kPages[] = {{94, L"TavrelSettings_Translation"}, {166, L"TavrelSettings_Clipboard"}, {226, L"TavrelSettings_About"}};
    for (const auto& page : kPages)
    {
        RECT tr;
        GetWindowRect(tab, &tr);
        SetForegroundWindow(props);
        SetCursorPos(tr.left + page.x, tr.top + 9);
        INPUT clicks[2] = {};
        clicks[0].type = clicks[1].type = INPUT_MOUSE;
        clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, clicks, sizeof(INPUT));
        Pump(700);
        SaveScreenshot(props, page.shot);
    }
    // Back on the first page for the edits below.
    {
        RECT tr;
        GetWindowRect(tab, &tr);
        SetCursorPos(tr.left + 29, tr.top + 9);
        INPUT clicks[2] = {};
        clicks[0].type = clicks[1].type = INPUT_MOUSE;
        clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, clicks, sizeof(INPUT));
        Pump(500);
    }

    // A value the program does not write again unless it changes.
    SetUserDword(L"AutoConvertNotify", 7);
    Click(autoConvert);
    EXPECT_FALSE(Checked(autoConvert));
    EXPECT_TRUE(IsWindowEnabled(apply));
    Click(apply);
    EXPECT_TRUE(PumpUntil([] { return UserValue(nullptr, L"AutoConvert") == 0; }, kWaitMs));
    EXPECT_EQ(7, UserValue(nullptr, L"AutoConvertNotify"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowEnabled(apply); }, kWaitMs));

    // A new key for the last word: registered at once, stored as its key.
    PickEntry(lastKey, 39);  // F5
    EXPECT_EQ(L"F5", ComboText(lastKey));
    Click(apply);
    EXPECT_TRUE(PumpUntil([] { return UserValue(L"HotKeySwitchLast", L"Key") == VK_F5; }, kWaitMs));
    EXPECT_TRUE(CombinationTaken(0, VK_F5));
    EXPECT_FALSE(CombinationTaken(0, VK_PAUSE));
    EXPECT_EQ(7, UserValue(nullptr, L"AutoConvertNotify"));

    // Cancel: the change is dropped, nothing written.
    Click(autoConvert);
    Click(Child(props, L"Button", L"Cancel"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(props); }, kWaitMs));
    Pump(500);
    EXPECT_EQ(0, UserValue(nullptr, L"AutoConvert"));
}

TEST_F(TavrelSettings, HotKeyThatAnotherUses_IsRefusedAndTheRegisteredKeysStay)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    HWND props = OpenProperties(tavrel);
    ASSERT_TRUE(props);
    ASSERT_TRUE(CombinationTaken(0, VK_PAUSE));
    ASSERT_TRUE(CombinationTaken(MOD_SHIFT, VK_PAUSE));
    // Change language of selected text without Shift: plain Pause, the key of
    // the last word.
    HWND shift = Child(props, L"Button", L"Shift", 1);
    ASSERT_TRUE(shift);
    EXPECT_TRUE(Checked(shift));
    Click(shift);
    HWND apply = Child(props, L"Button", L"Apply");
    ASSERT_TRUE(IsWindowEnabled(apply));
    Click(apply);
    Pump(1000);
    SaveScreenshot(props, L"TavrelSettings_DuplicateHotKey");
    // Refused: the window stays with its change, nothing stored, the keys as before.
    EXPECT_TRUE(IsWindowVisible(props));
    EXPECT_TRUE(IsWindowEnabled(apply));
    EXPECT_EQ(MOD_SHIFT, UserValue(L"HotKeySwitchSel", L"Modifiers"));
    EXPECT_TRUE(CombinationTaken(0, VK_PAUSE));
    EXPECT_TRUE(CombinationTaken(MOD_SHIFT, VK_PAUSE));
    EXPECT_TRUE(CombinationTaken(MOD_ALT, VK_PAUSE));
    PostMessageW(props, WM_CLOSE, 0, 0);
}

TEST_F(TavrelSettings, HistoryLengthOutsideTheRange_IsRefusedAndTheOldValueStays)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    HWND props = OpenProperties(tavrel);
    ASSERT_TRUE(props);
    // The text-history length: the first edit of the clipboard page.
    HWND edit = Child(props, L"Edit", L"20", 0);
    ASSERT_TRUE(edit);
    HWND apply = Child(props, L"Button", L"Apply");
    for (const wchar_t* bad : {L"0", L"10000"})
    {
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(bad));
        Pump(300);
        ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(apply) != FALSE; }, kWaitMs)) << (bad[0] == L'0' ? "0" : "10000");
        Click(apply);
        Pump(500);
        EXPECT_EQ(20, UserValue(L"Clipboard", L"MaxTextItems")) << (bad[0] == L'0' ? "0" : "10000");
        EXPECT_TRUE(PumpUntil([&] { return TextOf(edit) == L"20"; }, kWaitMs)) << (bad[0] == L'0' ? "0" : "10000");
    }
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1000"));
    Pump(300);
    Click(apply);
    EXPECT_TRUE(PumpUntil([] { return UserValue(L"Clipboard", L"MaxTextItems") == 1000; }, kWaitMs));
    PostMessageW(props, WM_CLOSE, 0, 0);
}

// Stored values the window has no way to show (a key outside its list, a
// history length of 0, protected words that no longer decode) open as their
// defaults; the window opens all the same.
TEST_F(TavrelSettings, StoredValuesItCannotShow_OpenAsTheirDefaults)
{
    ASSERT_EQ(S_OK, SaveUserSettings([](CAppUserSettings* user) {
        user->GetHotKey(4)->Key = 0xFF;  // Translate selected text
        user->GetClipboard()->MaxTextItems = 0;
        return S_OK;
    }));
    {
        std::wstring key = std::wstring(kProgramKey) + L"\\Settings\\Excl";
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                                                 nullptr));
        const BYTE damaged[] = {1, 2, 3, 4, 5, 6, 7};
        RegSetValueExW(k, L"Words", 0, REG_BINARY, damaged, sizeof damaged);
        RegCloseKey(k);
    }
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    HWND props = OpenProperties(tavrel);
    ASSERT_TRUE(props);
    // The fourth key box (the translation page's) shows the default key T.
    EXPECT_EQ(L"T", ComboText(Child(props, L"ComboBox", nullptr, 3)));
    EXPECT_TRUE(Child(props, L"Edit", L"20", 0) != nullptr);
    // The exclusions window opens with an empty word list.
    PostMessageW(Child(props, L"Button", L"Exclusions..."), BM_CLICK, 0, 0);
    HWND excl = WaitForTop(tavrel.Pid(), L"Exclusions");
    ASSERT_TRUE(excl);
    Pump(300);
    EXPECT_EQ(0, SendMessageW(Child(excl, L"SysListView32", nullptr, 0), LVM_GETITEMCOUNT, 0, 0));
    PostMessageW(excl, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(excl); }, kWaitMs));
    PostMessageW(props, WM_CLOSE, 0, 0);
}

TEST_F(TavrelSettings, ExclusionsWindow_AddsAWordThatThePropertiesApplyStores)
{
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    HWND props = OpenProperties(tavrel);
    ASSERT_TRUE(props);
    const std::vector<BYTE> before = UserBytes(L"Excl", L"Words");
    // The button waits for the exclusions window: posted, not sent.
    HWND exclBtn = Child(props, L"Button", L"Exclusions...");
    ASSERT_TRUE(exclBtn);
    PostMessageW(exclBtn, BM_CLICK, 0, 0);
    HWND excl = WaitForTop(tavrel.Pid(), L"Exclusions");
    ASSERT_TRUE(excl);
    Pump(500);
    HWND list = Child(excl, L"SysListView32", nullptr, 0);
    ASSERT_TRUE(list);
    const LRESULT rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    Click(Child(excl, L"Button", L"Add...", 0));
    HWND edit = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_TRUE(edit) << "the new word's label is not being edited";
    for (const wchar_t* c = L"zxcv"; *c; ++c)
        SendMessageW(edit, WM_CHAR, *c, 1);
    SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
    Pump(300);
    EXPECT_EQ(rows + 1, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    SaveScreenshot(excl, L"TavrelSettings_Exclusions");
    Click(Child(excl, L"Button", L"OK"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(excl); }, kWaitMs));
    // Nothing stored until the properties window applies.
    EXPECT_EQ(before, UserBytes(L"Excl", L"Words"));
    HWND apply = Child(props, L"Button", L"Apply");
    EXPECT_TRUE(PumpUntil([&] { return IsWindowEnabled(apply) != FALSE; }, kWaitMs));
    Click(apply);
    EXPECT_TRUE(PumpUntil([&] { return UserBytes(L"Excl", L"Words") != before; }, kWaitMs));
    const std::vector<BYTE> added = UserBytes(L"Excl", L"Words");
    EXPECT_FALSE(added.empty());

    // Opened again: the word is there; selected with the keyboard and deleted.
    PostMessageW(exclBtn, BM_CLICK, 0, 0);
    excl = WaitForTop(tavrel.Pid(), L"Exclusions");
    ASSERT_TRUE(excl);
    Pump(500);
    list = Child(excl, L"SysListView32", nullptr, 0);
    ASSERT_EQ(rows + 1, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // The user clicks the word's row, the first (below the header when the
    // list shows one).
    RECT lr;
    GetWindowRect(list, &lr);
    LONG rowTop = lr.top + 2;
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    RECT hr;
    if (header && IsWindowVisible(header) && GetWindowRect(header, &hr))
        rowTop = hr.bottom;
    SetForegroundWindow(excl);
    SetCursorPos(lr.left + 30, rowTop + 8);
    INPUT clicks[2] = {};
    clicks[0].type = clicks[1].type = INPUT_MOUSE;
    clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, clicks, sizeof(INPUT));
    HWND del = Child(excl, L"Button", L"Delete", 0);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(del) != FALSE; }, kWaitMs));
    Click(del);
    EXPECT_EQ(rows, SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    Click(Child(excl, L"Button", L"OK"));
    EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(excl); }, kWaitMs));
    EXPECT_TRUE(PumpUntil([&] { return IsWindowEnabled(apply) != FALSE; }, kWaitMs));
    Click(apply);
    EXPECT_TRUE(PumpUntil([&] { return UserBytes(L"Excl", L"Words") != added; }, kWaitMs));
    PostMessageW(props, WM_CLOSE, 0, 0);
}

}  // namespace
