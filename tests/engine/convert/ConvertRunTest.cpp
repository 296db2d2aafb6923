// The conversion of the last word end to end: the running engine's hooks fed
// by SendInput, the target program's fields, the real clipboard and the fake
// en-US + ru-RU keyboard. Wine gives the target the US keymap whatever the
// layout, so the words used convert at their last key. Texts are compared,
// never printed.
#include "ClipTestText.h"
#include "ConvertUtil.h"
#include "DesktopUtil.h"
#include "RunningEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace yxet;

namespace {

const wchar_t kPrivet[] = L"\x043F\x0440\x0438\x0432\x0435\x0442";
const wchar_t kUserClip[] = L"the user's own clipboard";

using yxet::ClipboardTextNow;
using yxet::SetClipboardTextNow;

// Presses of a text's keys (letters, digits and space) and of key
// combinations, sent from a thread of their own while this one serves its
// hook and messages.
struct KeyPress
{
    BYTE vk;
    std::vector<BYTE> held;
};

std::vector<KeyPress> KeysOf(const char* text)
{
    std::vector<KeyPress> keys;
    for (const char* p = text; *p; ++p)
    {
        char c = *p;
        keys.push_back({static_cast<BYTE>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c), {}});
    }
    return keys;
}

void SendPresses(const std::vector<KeyPress>& keys)
{
    for (const KeyPress& k : keys)
    {
        std::vector<INPUT> in;
        auto add = [&](BYTE vk, bool up) {
            INPUT i = {};
            i.type = INPUT_KEYBOARD;
            i.ki.wVk = vk;
            i.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
            i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            i.ki.dwExtraInfo = kOtherTag;
            in.push_back(i);
        };
        for (BYTE h : k.held)
            add(h, false);
        add(k.vk, false);
        add(k.vk, true);
        for (auto it = k.held.rbegin(); it != k.held.rend(); ++it)
            add(*it, true);
        ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
        ::Sleep(30);
    }
}

class ConvertRun : public RunningEngine
{
protected:
    ConvertRun() : RunningEngine(L"04090409,04190419", {}) {}
    void SetUp() override
    {
        RunningEngine::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(S_OK, Init());
        // The whole test suite runs at once beside these tests: the callback's
        // time runs at half speed, so that a loaded machine does not turn the
        // field check into "nothing copied" (Wine waits 2000 ms for a hook).
        hooker().SetBudgetClock(&HalfSpeedTicks, nullptr);
    }
    static DWORD HalfSpeedTicks(void*) { return ::GetTickCount() / 2; }
    void TearDown() override
    {
        if (hotKeyRegistered)
            ::UnregisterHotKey(nullptr, 1);
        RunningEngine::TearDown();
    }

    // Starts the target, puts it in front and hands its field to the engine
    // as the focused input.
    bool Start(Target& target, uint32_t flags, const wchar_t* className)
    {
        if (!target.Started())
            return false;
        bool front = PumpUntil(
            [&] {
                ::SetForegroundWindow(target.top);
                return ::GetForegroundWindow() == target.top;
            },
            5000);
        if (!front)
            return false;
        CurInputInfo input;
        input.hwndActive = target.top;
        input.hwndInput = target.field;
        input.hwndCaret = target.field;
        input.className.AssignPart(className);
        input.flags = flags;
        return SUCCEEDED(RunOnHooker(hooker(), [&] { hooker().ReplaceCurInput(input); }));
    }
    void UseDb(const wchar_t* name)
    {
        HRESULT hr = E_FAIL;
        RunOnHooker(hooker(), [&] {
            hooker().GetDictionary().Clear();
            hr = hooker().GetDictionary().OpenDb((ExeDir() + L"\\" + name).c_str());
        });
        ASSERT_EQ(S_OK, hr);
    }
    // The queues of the application's side run here; a WM_HOTKEY starts
    // SwitchLast as the application does.
    DWORD m_lastTick = 0;
    uint32_t m_elapsed = 25;
    void Serve()
    {
        DWORD start = ::GetTickCount();
        do
        {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            {
                if (msg.message == WM_HOTKEY && !msg.hwnd && msg.wParam == 1)
                    sw.DoAction(1);
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            host.poolQueue.ProcessAll();
            host.mainQueue.ProcessAll();
            // The main thread's tick counts the delayed restores down; off
            // the 50 ms steps, so that the focused-input record the test gave
            // the engine stays.
            DWORD now = ::GetTickCount();
            if (now - m_lastTick >= 100)
            {
                m_lastTick = now;
                m_elapsed += 100;
                sw.OnTimer(100, m_elapsed);
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        } while (::GetTickCount() - start < 10);
    }
    bool ServeUntil(const std::function<bool()>& cond, DWORD ms)
    {
        DWORD start = ::GetTickCount();
        while (!cond())
        {
            if (::GetTickCount() - start >= ms)
                return cond();
            Serve();
        }
        return true;
    }
    void Press(const std::vector<KeyPress>& keys)
    {
        std::atomic<bool> done{false};
        std::thread sender([&] {
            SendPresses(keys);
            done = true;
        });
        ServeUntil([&] { return done.load(); }, 30000);
        sender.join();
        Serve();
    }
    void Type(const char* text) { Press(KeysOf(text)); }
    // The field settled on the text (the target runs its messages itself).
    bool FieldIs(Target& target, const std::wstring& text, DWORD ms = 3000)
    {
        return ServeUntil([&] { return target.FieldText() == text; }, ms);
    }
    bool PutUserClipboard()
    {
        if (!SetClipboardTextNow(kUserClip))
            return false;
        Serve();
        return true;
    }
    bool ClipboardBack(DWORD ms = 10000)
    {
        return ServeUntil([&] { return ClipboardTextNow() == kUserClip; }, ms);
    }
    // The engine's own key presses since an index of the test hook's list.
    std::vector<DWORD> EnginePresses(size_t from = 0)
    {
        std::vector<DWORD> out;
        for (size_t i = from; i < hook.keys.size(); ++i)
        {
            const TestHook::Event& e = hook.keys[i];
            if (e.extra == YX_INPUT_TAG && (e.message == WM_KEYDOWN || e.message == WM_SYSKEYDOWN))
                out.push_back(e.vk);
        }
        return out;
    }
    // The Backspaces of the conversion: those after the field check's caret
    // moves (its own Backspace comes before them), or all without a check.
    size_t ErasingBackspaces(const std::vector<DWORD>& presses)
    {
        size_t last = 0;
        for (size_t i = 0; i < presses.size(); ++i)
            if (presses[i] == VK_LEFT || presses[i] == VK_RIGHT || presses[i] == 'C')
                last = i + 1;
        size_t n = 0;
        for (size_t i = last; i < presses.size(); ++i)
            n += presses[i] == VK_BACK;
        return n;
    }
    bool HasResult(const char* category)
    {
        for (const auto& r : cb.results)
            if (r.category == category)
                return true;
        return false;
    }
    HKL Current() { return Sys::Keyboard().getLayout(0); }

    LanguageHotKeySetting hotKey{L"1"};
    bool hotKeyRegistered = false;
};

TEST_F(ConvertRun, TypedInTheWrongLayoutTheWordBecomesRussianAndTheHotKeyTurnsItBack)
{
    Target target(L"EDIT");
    ASSERT_TRUE(Start(target, YX_INPUT_AUTOCONVERT, L"Edit"));
    ASSERT_TRUE(PutUserClipboard());
    Serve();
    Type("ghbdtn ");
    EXPECT_TRUE(FieldIs(target, std::wstring(kPrivet) + L" "));
    EXPECT_EQ(kRuRu, Current());
    EXPECT_TRUE(ServeUntil([&] { return HasResult("SwitchCompletedLastAuto"); }, 3000));
    ASSERT_FALSE(cb.results.empty());
    EXPECT_EQ(S_OK, cb.results.back().hr);
    EXPECT_TRUE(cb.results.back().word.empty());
    std::vector<DWORD> presses = EnginePresses();
    // The field check's copy came: the word was left selected and typed over.
    EXPECT_EQ(0u, ErasingBackspaces(presses));
    EXPECT_TRUE(ClipboardBack());

    // The SwitchLast hot key: the word back under en-US.
    CSwitcher::SettingsBlock block;
    CSwitcher::InitSettingsBlock(block);
    block.keys[1] = {0, VK_F9};
    ASSERT_EQ(S_OK, sw.SetSettingsBlock(block));
    hotKeyRegistered = ::RegisterHotKey(nullptr, 1, 0, VK_F9) != 0;
    ASSERT_TRUE(hotKeyRegistered);
    size_t from = hook.keys.size();
    cb.results.clear();
    Press({{VK_F9, {}}});
    EXPECT_TRUE(FieldIs(target, L"ghbdtn "));
    EXPECT_TRUE(ServeUntil([&] { return HasResult("SwitchLast"); }, 3000));
    for (const auto& r : cb.results)
        if (r.category == "SwitchLast")
        {
            EXPECT_EQ(S_OK, r.hr);
            EXPECT_TRUE(r.word == "en:ghbdtn ");
        }
    EXPECT_EQ(kEnUs, Current());
    std::vector<DWORD> after = EnginePresses(from);
    size_t backspaces = 0;
    for (DWORD vk : after)
        backspaces += vk == VK_BACK;
    EXPECT_EQ(7u, backspaces);
    EXPECT_TRUE(ClipboardBack());
}

TEST_F(ConvertRun, WithThePartialListTheWordConvertsAtItsSixthKey)
{
    UseDb(L"DbPartial.Dat");
    Target target(L"EDIT");
    ASSERT_TRUE(Start(target, YX_INPUT_AUTOCONVERT, L"Edit"));
    ASSERT_TRUE(PutUserClipboard());
    Serve();
    Type("ghbdtn");
    EXPECT_TRUE(FieldIs(target, kPrivet));
    EXPECT_TRUE(ServeUntil([&] { return HasResult("SwitchLastAuto"); }, 3000));
    EXPECT_FALSE(HasResult("SwitchCompletedLastAuto"));
    EXPECT_EQ(kRuRu, Current());
    EXPECT_TRUE(ClipboardBack());
}

// The word converted while it is typed stays the current word: the keys
// typed after the conversion join it, and SwitchLast turns all of it back.
TEST_F(ConvertRun, KeysAfterAConversionInTheWordJoinItForSwitchLast)
{
    CSwitcher::SettingsBlock block;
    CSwitcher::InitSettingsBlock(block);
    block.keys[1] = {0, VK_F9};
    ASSERT_EQ(S_OK, sw.SetSettingsBlock(block));
    hotKeyRegistered = ::RegisterHotKey(nullptr, 1, 0, VK_F9) != 0;
    ASSERT_TRUE(hotKeyRegistered);
    UseDb(L"DbPartial.Dat");
    struct Case
    {
        std::vector<KeyPress> after;  // typed after the conversion
        const wchar_t* field;         // the field then
        const char* word;             // what SwitchLast converts
        const wchar_t* back;          // the field after it
    } cases[] = {
        {KeysOf("f"), L"f", "en:ghbdtnf", L"ghbdtnf"},
        {KeysOf(" "), L" ", "en:ghbdtn ", L"ghbdtn "},
        {KeysOf("f "), L"f ", "en:ghbdtnf ", L"ghbdtnf "},
        {{{'F', {VK_SHIFT}}, {'G', {}}}, L"Fg", "en:ghbdtnFg", L"ghbdtnFg"},
        {{{'F', {}}, {VK_BACK, {}}, {'G', {}}}, L"g", "en:ghbdtng", L"ghbdtng"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        Sys::SelectFakeKeyboard(L"04090409,04190419");
        Target target(L"EDIT");
        ASSERT_TRUE(Start(target, YX_INPUT_AUTOCONVERT, L"Edit"));
        RunOnHooker(hooker(), [&] {
            CSwitcher::Hooker::CurWordCtx word(hooker());
            hooker().BeginNewWord(word, false);
        });
        ASSERT_TRUE(PutUserClipboard());
        Serve();
        cb.results.clear();
        Type("ghbdtn");
        ASSERT_TRUE(FieldIs(target, kPrivet));
        ASSERT_TRUE(ServeUntil([&] { return HasResult("SwitchLastAuto"); }, 3000));
        ASSERT_TRUE(ClipboardBack());
        // Wine types the target's keys in the US keymap whatever the layout.
        Press(c.after);
        ASSERT_TRUE(FieldIs(target, std::wstring(kPrivet) + c.field));
        cb.results.clear();
        Press({{VK_F9, {}}});
        EXPECT_TRUE(ServeUntil([&] { return HasResult("SwitchLast"); }, 3000));
        for (const auto& r : cb.results)
            if (r.category == "SwitchLast")
            {
                EXPECT_EQ(S_OK, r.hr);
                EXPECT_TRUE(r.word == c.word) << "word of " << r.word.size() << " bytes";
            }
        EXPECT_TRUE(FieldIs(target, c.back));
        EXPECT_EQ(kEnUs, Current());
        EXPECT_TRUE(ClipboardBack());
    }
}

TEST_F(ConvertRun, FieldsWhereTheWordMustStayKeepItAndTheClipboard)
{
    struct Case
    {
        const char* what;
        const wchar_t* kind;
        const wchar_t* copyName;
        const wchar_t* className;
        const wchar_t* hotKey;
        const wchar_t* before;    // put in the field without the engine seeing it
        const char* typedBefore;  // typed before the word
        bool probes;              // the field check runs
        const wchar_t* after;
    } cases[] = {
        {"glued to text before it", L"EDIT", nullptr, L"Edit", L"1", L"abc", "", true, L"abcghbdtn "},
        {"a field that cannot copy", L"NOCOPY", nullptr, L"Edit", L"1", L"", "hello ", true, L"hello ghbdtn "},
        {"no language hot key", L"EDIT", nullptr, L"Edit", L"3", L"", "", false, L"ghbdtn "},
        {"credential dialog", L"CREDENTIAL", nullptr, L"Credential Dialog", L"1", nullptr, "", false, nullptr},
    };
    for (const Case& c : cases)
    {
        Sys::SelectFakeKeyboard(L"04090409,04190419");
        hotKey.Set(c.hotKey);
        Target target(c.kind, c.copyName);
        ASSERT_TRUE(Start(target, YX_INPUT_AUTOCONVERT, c.className)) << c.what;
        {
            HRESULT hr = E_FAIL;
            RunOnHooker(hooker(), [&] {
                CSwitcher::Hooker::CurWordCtx word(hooker());
                hr = hooker().BeginNewWord(word, false);
            });
        }
        if (c.before && *c.before)
        {
            ::SendMessageW(target.field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.before));
            LPARAM end = static_cast<LPARAM>(wcslen(c.before));
            ::SendMessageW(target.field, EM_SETSEL, end, end);
        }
        ASSERT_TRUE(PutUserClipboard()) << c.what;
        Serve();
        cb.results.clear();
        if (*c.typedBefore)
        {
            Type(c.typedBefore);
            ASSERT_TRUE(FieldIs(target, std::wstring(c.before) + L"hello ")) << c.what;
        }
        size_t from = hook.keys.size();
        Type("ghbdtn ");
        if (c.after)
        {
            EXPECT_TRUE(FieldIs(target, c.after)) << c.what;
        }
        Pump(300);
        Serve();
        if (c.after)
        {
            EXPECT_TRUE(target.FieldText() == c.after) << c.what;
        }
        EXPECT_EQ(kEnUs, Current()) << c.what;
        EXPECT_FALSE(HasResult("SwitchCompletedLastAuto")) << c.what;
        std::vector<DWORD> presses = EnginePresses(from);
        EXPECT_EQ(c.probes, !presses.empty()) << c.what;
        EXPECT_EQ(0u, ErasingBackspaces(presses)) << c.what;
        EXPECT_TRUE(ClipboardBack()) << c.what;
    }
}

TEST_F(ConvertRun, InExcelF2OpensTheCellBeforeTheCheck)
{
    Target target(L"EDIT", L"excel.exe");
    ASSERT_TRUE(Start(target, YX_INPUT_AUTOCONVERT | YX_INPUT_EXCEL, L"EXCEL6"));
    ASSERT_TRUE(PutUserClipboard());
    Serve();
    Type("ghbdtn ");
    EXPECT_TRUE(FieldIs(target, std::wstring(kPrivet) + L" "));
    std::vector<DWORD> presses = EnginePresses();
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(static_cast<DWORD>(VK_F2), presses[0]);
    EXPECT_TRUE(ClipboardBack());
}

}  // namespace
