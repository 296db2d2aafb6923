// Tavrel.exe translating: the built program started as a user starts it, its
// first provider pointed at a server of the test's own on 127.0.0.1 (the
// provider's address is user data in the settings the test writes first).
// The tray's translator window translates the text typed into its source
// pane; the translate hot key over another program's selected text, with
// "translate without preview" on, opens the in-place translator, which
// sends the selected text in one request, closes by itself and puts the
// translation in place of the selection. Texts are test texts only.
#include <winsock2.h>  // the test server's, before anything includes windows.h
#include "CommonApp/App.h"
#include "E2eHarness.h"
#include "ExeModule.h"
#include "SettingsRecords.h"
#include "ShellTestUtil.h"
#include "translater/TranslaterServer.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

using namespace yxst;
using namespace yxe2e;

namespace {

const DWORD kWaitMs = 20000;

// A visible top-level window of the process with that title.
HWND FindTop(DWORD pid, const std::wstring& title)
{
    struct Query
    {
        DWORD pid;
        const std::wstring* title;
        HWND found;
    } q = {pid, &title, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            auto* q = reinterpret_cast<Query*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != q->pid || !IsWindowVisible(w) || TextOf(w) != *q->title)
                return TRUE;
            q->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&q));
    return q.found;
}

// The window's visible multi-line edits, in window order (the source pane first).
std::vector<HWND> PaneEdits(HWND top)
{
    std::vector<HWND> out;
    EnumChildWindows(
        top,
        [](HWND w, LPARAM p) __attribute__((stdcall)) -> BOOL {
            if (ClassOf(w) == L"Edit" && IsWindowVisible(w) && (GetWindowLongW(w, GWL_STYLE) & ES_MULTILINE))
                reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

HWND WaitForTrayIcon(DWORD ms)
{
    HWND icon = nullptr;
    PumpUntil(
        [&] {
            HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
            HWND last = nullptr;
            for (HWND w = tray ? GetWindow(tray, GW_CHILD) : nullptr; w; w = GetWindow(w, GW_HWNDNEXT))
                last = w;
            icon = last;
            return icon != nullptr;
        },
        ms);
    return icon;
}

std::string Field(const std::string& form, const std::string& name)
{
    size_t at = ("&" + form).find("&" + name + "=");
    if (at == std::string::npos)
        return "<none>";
    size_t start = at + name.size() + 1, end = form.find('&', start);
    return form.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

ServerAnswer Google(const std::string& text, const std::string& detected)
{
    ServerAnswer a;
    a.body = "{\"data\":{\"translations\":[{\"translatedText\":\"" + text + "\",\"detectedSourceLanguage\":\"" +
             detected + "\"}]}}";
    return a;
}

void TypeKeys(const char* keys)
{
    for (const char* k = keys; *k; ++k)
    {
        INPUT in[2] = {};
        for (int i = 0; i < 2; ++i)
        {
            in[i].type = INPUT_KEYBOARD;
            in[i].ki.wVk = static_cast<WORD>(*k);
            in[i].ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(*k), MAPVK_VK_TO_VSC));
            in[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
        }
        SendInput(2, in, sizeof(INPUT));
        Pump(150);
    }
}

class TavrelTranslate : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.IsUp());
        // The program's log, for the failures' messages.
        DeleteLogFiles();
        SetLogEnable(1);
    }
    void TearDown() override
    {
        SetLogEnable(-1);
        E2eTest::TearDown();
    }

    // The program's log lines that hold the text.
    static std::string LogLines(const char* what)
    {
        const std::string out = LinesWith(ProgramLog(), std::wstring(what, what + strlen(what)));
        return out.empty() ? std::string("no log line of ") + what : out;
    }

    // The settings of a first start whose first provider asks the test's
    // server (the others off).
    void SaveSettings(bool autoApply)
    {
        const std::string url = server.Url("/language/translate/v2");
        ASSERT_EQ(S_OK, SaveUserSettings([&](CAppUserSettings* user) {
                      CTranslationSettings* tr = user->GetTranslation();
                      tr->AutoApply = autoApply;
                      for (uint32_t i = 0; i < tr->Providers->GetCount(); ++i)
                      {
                          CTranslationProvider* p = GetSettingsArrayRecordT<CTranslationProvider>(tr->Providers, i);
                          if (!p)
                              return E_UNEXPECTED;
                          p->Enable = i == 0;
                          if (i == 0)
                          {
                              HRESULT hr = p->Url.Assign(url.c_str(), static_cast<UINT>(url.size()));
                              if (FAILED(hr))
                                  return hr;
                          }
                      }
                      return S_OK;
                  }));
    }

    TranslaterServer server;
};

TEST_F(TavrelTranslate, TrayTranslatorTranslatesTheTextOfItsSourcePane)
{
    SaveSettings(false);
    server.SetAnswer(Google("Privet mir", "en"));
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    HWND icon = WaitForTrayIcon(kWaitMs);
    ASSERT_NE(nullptr, icon);
    PostMessageW(icon, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
    PostMessageW(icon, WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
    HWND translator = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (translator = FindTop(tavrel.Pid(), L"Translate - Tavrel")) != nullptr; },
                          kWaitMs));
    // Without a web browser here, the panes become raw text editors.
    std::vector<HWND> panes;
    ASSERT_TRUE(PumpUntil([&] { return (panes = PaneEdits(translator)).size() == 2; }, kWaitMs));
    // Typed as the user types: the pane focused, the keys sent.
    ASSERT_TRUE(FrontWithFocus(translator, panes[0]));
    TypeKeys("HELLO");
    EXPECT_TRUE(PumpUntil([&] { return TextOf(panes[1]) == L"Privet mir"; }, kWaitMs)) << "no translation shown";
    SaveScreenshot(translator, L"TavrelTranslate_Window");
    std::vector<RecordedRequest> req = server.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ("hello", Field(req[0].body, "q"));
    EXPECT_EQ("en", Field(req[0].body, "target"));
    PostMessageW(translator, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return !FindTop(tavrel.Pid(), L"Translate - Tavrel"); }, kWaitMs));
}

// Win+Ctrl+T, the translate hot key of a first start.
void PressTranslateHotKey()
{
    INPUT in[6] = {};
    const WORD keys[3] = {VK_LWIN, VK_CONTROL, 'T'};
    for (int i = 0; i < 3; ++i)
    {
        in[i].type = in[5 - i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = in[5 - i].ki.wVk = keys[i];
        in[i].ki.wScan = in[5 - i].ki.wScan = static_cast<WORD>(MapVirtualKeyW(keys[i], MAPVK_VK_TO_VSC));
        in[5 - i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    SendInput(6, in, sizeof(INPUT));
}

// The field's whole text selected as the user selects it (Home, then
// Shift+End), and seen selected: the target has handled the keys.
bool SelectAll(HWND top, HWND field)
{
    if (!FrontWithFocus(top, field))
        return false;
    const WORD seq[4][2] = {{VK_HOME, 0}, {VK_SHIFT, 0}, {VK_END, 0}, {VK_SHIFT, KEYEVENTF_KEYUP}};
    for (const auto& k : seq)
    {
        INPUT in[2] = {};
        int n = 0;
        in[n].type = INPUT_KEYBOARD;
        in[n].ki.wVk = k[0];
        in[n].ki.wScan = static_cast<WORD>(MapVirtualKeyW(k[0], MAPVK_VK_TO_VSC));
        in[n].ki.dwFlags = k[1] | ((k[0] == VK_HOME || k[0] == VK_END) ? KEYEVENTF_EXTENDEDKEY : 0);
        ++n;
        if (k[0] == VK_HOME || k[0] == VK_END)
        {
            in[n] = in[0];
            in[n].ki.dwFlags |= KEYEVENTF_KEYUP;
            ++n;
        }
        SendInput(n, in, sizeof(INPUT));
        Pump(150);
    }
    const DWORD length = static_cast<DWORD>(TextOf(field).size());
    return PumpUntil(
        [&] {
            DWORD from = 1, to = 0;
            DWORD_PTR got = 0;
            SendMessageTimeoutW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to),
                                SMTO_ABORTIFHUNG, 2000, &got);
            return from == 0 && to == length;
        },
        5000);
}

TEST_F(TavrelTranslate, HotKeyWithoutPreviewOpensTheInPlaceTranslatorAndItClosesByItself)
{
    SaveSettings(true);
    server.SetAnswer(Google("Privet", "en"));
    TavrelRun tavrel;
    ASSERT_TRUE(tavrel.ready);
    Proc target;
    ASSERT_TRUE(Start(target, ExeDir() + L"\\engine_target.exe", L""));
    HWND field = nullptr;
    HWND top = WaitForTargetWindow(target, field);
    ASSERT_NE(nullptr, top);
    ASSERT_NE(nullptr, field);
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Hello"));
    // The hot key opens the in-place translator over the target (event 102
    // through the item that wraps the target's window); without preview it
    // translates and closes by itself, the result pasted into the target.
    // The engine gives the target's copy of the selection a fixed time: on a
    // loaded machine the copy may come after it, and the translator then
    // opens and closes with nothing to send. Only then the hot key is
    // pressed once more, and the run says so.
    bool opened = false, closed = false;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        ASSERT_TRUE(SelectAll(top, field)) << "the field's text is not selected";
        // The engine looks at the focused window every 50 ms.
        Pump(400);
        PressTranslateHotKey();
        opened = PumpUntil([&] { return FindTop(tavrel.Pid(), L"In-place Translate - Tavrel") != nullptr; }, kWaitMs);
        closed = opened && PumpUntil([&] { return !FindTop(tavrel.Pid(), L"In-place Translate - Tavrel"); }, kWaitMs);
        if (!server.Requests().empty() || TextOf(field) != L"Hello" || (opened && !closed))
            break;
        if (attempt == 0)
        {
            fprintf(stderr, "the translate hot key sent nothing (the in-place translator %s): pressed once more\n",
                    opened ? "opened and closed" : "did not open");
            // The first press's clipboard restore is over before the next copy.
            Pump(2000);
        }
    }
    EXPECT_TRUE(opened) << "no in-place translator";
    EXPECT_TRUE(closed) << "the in-place translator stayed open";
    SaveScreenshot(top, L"TavrelTranslate_HotKey");
    // One request, of the selected text.
    std::vector<RecordedRequest> req = server.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ("Hello", Field(req[0].body, "q"));
    EXPECT_EQ("en", Field(req[0].body, "target"));
    // The target is given the foreground back and the translation replaces
    // the selection there.
    EXPECT_TRUE(PumpUntil([&] { return TextOf(field) == L"Privet"; }, kWaitMs))
        << TextOf(field).size() << " characters; the focus seen:\n"
        << LogLines("Focus: HWND");
    EXPECT_EQ(top, GetForegroundWindow());
    PostMessageW(top, WM_CLOSE, 0, 0);
    if (target.Wait(5000) == STILL_ACTIVE)
        target.Kill();
}

}  // namespace
