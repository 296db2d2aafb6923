// The hot-key list on the hidden system window and the applier that scripts
// use, inside a running application base; another window of this program
// stands for the other programs that hold hot keys.
#include "AppFixture.h"
#include "CommonApp/HotKeyApplier.h"
#include "MainApp.h"
#include "ShellTestUtil.h"
#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

using namespace yxst;

namespace {

// The six defaults of a first start (ids 1 to 6, the typing engine's actions).
struct AppHotKeyDefault
{
    uint32_t id;
    bool enable;
    uint8_t modifiers;
    uint8_t key;
};
// Ids 1 to 3 share Pause and differ only in the modifiers. The virtual keys of letters equal their
// capital ASCII codes, so 0x54 is T and 0x56 is V.
const AppHotKeyDefault kAppDefaultHotKeys[6] = {
    {1, true, 0, VK_PAUSE},
    {2, true, MOD_SHIFT, VK_PAUSE},
    {3, true, MOD_ALT, VK_PAUSE},
    {4, true, MOD_WIN | MOD_CONTROL, 0x54},
    {5, true, MOD_CONTROL | MOD_ALT, 0x56},
    {6, true, MOD_WIN | MOD_ALT, 0x56},
};

const HRESULT kTaken = HRESULT_FROM_WIN32(ERROR_HOTKEY_ALREADY_REGISTERED);

// A window of "another program" that tries combinations.
struct Probe
{
    // RegisterHotKey accepts only a window of the calling thread, and DestroyWindow likewise, so a
    // Probe must be made, used and destroyed on one thread.
    HWND wnd = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    int next = 100;
    ~Probe() { DestroyWindow(wnd); }
    // True when the combination was free (it is released again at once).
    bool IsFree(UINT mods, UINT vk)
    {
        // Registering is the test itself: it fails while another window holds the combination. A
        // fresh id from 100 up keeps the try apart from the id given to Take.
        const int id = next++;
        if (!RegisterHotKey(wnd, id, mods, vk))
            return false;
        UnregisterHotKey(wnd, id);
        return true;
    }
    bool Take(int id, UINT mods, UINT vk) { return RegisterHotKey(wnd, id, mods, vk) != FALSE; }
};

// Creation unregisters the application's keys and the release settles which ones stay, so the life
// of the returned pointer is part of each test.
YxP<IYxDisp> NewApplier(CMainAppBaseImpl& app)
{
    YxP<IYxDisp> disp;
    EXPECT_EQ(S_OK, app.HotKeyApplierCreate(disp.GetAddressOf()));
    return disp;
}

CMainAppHotKeyApplierImpl* Impl(IYxDisp* applier) { return static_cast<CMainAppHotKeyApplierImpl*>(applier); }

// A call has two outcomes, its own HRESULT and the key's result; a failed call wins over the key's
// result. Starting at E_FAIL makes a result that was left unwritten show up as a failure.
HRESULT SetKey(IYxDisp* a, uint32_t id, bool enable, uint8_t mods, uint8_t vk)
{
    HRESULT result = E_FAIL;
    HRESULT hr = Impl(a)->SetKey(id, enable, mods, vk, &result);
    return FAILED(hr) ? hr : result;
}

// Writes each entry as id:modifiers+key in decimal, so id 2 with MOD_SHIFT (4) and VK_PAUSE (19)
// reads 2:4+19.
std::vector<std::string> ListOf(CMainAppBaseImpl& app)
{
    YxArrDataT<CMainAppBaseImpl::HotKeyE> list;
    app.GetHotKeys(list);
    std::vector<std::string> out;
    for (UINT i = 0; i < list.GetCount(); ++i)
    {
        const auto* e = list.GetAt(i);
        out.push_back(std::to_string(e->id) + ":" + std::to_string(e->modifiers) + "+" + std::to_string(e->key));
    }
    return out;
}

// Presses the keys in the order given and lets them go in reverse, so the modifiers are down for
// the whole stroke: Win, Ctrl, T becomes six inputs. One SendInput call keeps other input from
// falling between them.
void Press(std::initializer_list<WORD> keys)
{
    std::vector<INPUT> in;
    for (WORD k : keys)
    {
        INPUT i = {};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k;
        in.push_back(i);
    }
    for (auto it = keys.end(); it != keys.begin();)
    {
        INPUT i = {};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = *--it;
        i.ki.dwFlags = KEYEVENTF_KEYUP;
        in.push_back(i);
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

// Posted, not sent, so the message waits in the queue and the rest of the script still runs before
// the main loop takes it.
void Close(TestApp& app) { PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0); }

TEST(AppHotKeys, SixDefaults_RegisterOnTheHiddenWindow_AndPressesReachTheApp)
{
    AppRun run;
    std::vector<HRESULT> results;
    std::vector<bool> free;
    std::vector<uint32_t> pressed;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        Probe probe;
        {
            auto applier = NewApplier(app);
            for (const AppHotKeyDefault& k : kAppDefaultHotKeys)
                results.push_back(SetKey(applier, k.id, k.enable, k.modifiers, k.key));
            // The block ends right after this, so the applier is gone before the probe looks at
            // the keys.
            EXPECT_EQ(S_OK, Impl(applier)->Finalize());
        }
        for (const AppHotKeyDefault& k : kAppDefaultHotKeys)
            free.push_back(probe.IsFree(k.modifiers, k.key));
        Press({VK_PAUSE});
        Press({VK_LWIN, VK_CONTROL, 'T'});
        Press({VK_SHIFT, VK_PAUSE});
        // Hot keys arrive as posted WM_HOTKEY messages, so nothing reaches hotKeys until this
        // thread pumps.
        PumpUntil([&] { return app.hotKeys.size() >= 3; }, 3000);
        pressed = app.hotKeys;
        Close(app);
    }));
    EXPECT_EQ(std::vector<HRESULT>(6, S_OK), results);
    EXPECT_EQ(std::vector<bool>(6, false), free) << "each default is held by the hidden window";
    EXPECT_EQ((std::vector<uint32_t>{1, 4, 2}), pressed);
}

// Each row: the keys registered before, what the applier sets, the results,
// and the list that stays once the applier is gone.
TEST(AppHotKeys, Applier_FailedSetBringsTheFormerKeysBack)
{
    struct SetOp
    {
        uint32_t id;
        bool enable;
        uint8_t mods, vk;
        HRESULT expected;
    };
    struct Case
    {
        const char* name;
        std::vector<SetOp> sets;
        std::vector<std::string> after;
    };
    const std::vector<std::string> before = {"1:0+19", "2:4+19"};
    // One failed set is enough to bring back both former keys, even when another set gave S_OK. In
    // the last row id 1 is disabled, which gives S_FALSE and counts as no failure, and id 2 is set
    // twice, so the later F8 (119) with MOD_ALT (1) stays: 2:1+119.
    const Case cases[] = {
        {"taken by another program",
         {{1, true, MOD_CONTROL | MOD_ALT, 'V', kTaken}, {2, true, MOD_ALT, VK_PAUSE, S_OK}},
         before},
        {"one combination for two ids",
         {{1, true, MOD_ALT, VK_F7, S_OK}, {2, true, MOD_ALT, VK_F7, YX_APP_E_HOTKEY_IN_USE}},
         before},
        {"refused combination", {{1, true, MOD_CONTROL, 'C', YX_E_HOTKEY_REFUSED}}, before},
        {"disabled and replaced, nothing failed",
         {{1, false, 0, VK_PAUSE, S_FALSE}, {2, true, MOD_ALT, VK_F7, S_OK}, {2, true, MOD_ALT, VK_F8, S_OK}},
         {"2:1+119"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AppRun run;
        std::vector<HRESULT> got;
        std::vector<std::string> after;
        bool pauseFree = false, f7Free = false, afterFree = false;
        EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
            Probe probe;
            EXPECT_TRUE(probe.Take(1, MOD_CONTROL | MOD_ALT, 'V'));
            EXPECT_EQ(S_OK, app.RegisterHotKey(1, 0, VK_PAUSE));
            EXPECT_EQ(S_OK, app.RegisterHotKey(2, MOD_SHIFT, VK_PAUSE));
            {
                auto applier = NewApplier(app);
                EXPECT_TRUE(ListOf(app).empty()) << "creation unregisters the keys";
                for (const SetOp& s : c.sets)
                    got.push_back(SetKey(applier, s.id, s.enable, s.mods, s.vk));
            }
            after = ListOf(app);
            pauseFree = probe.IsFree(0, VK_PAUSE);
            // Alt+F7 must be free in every row: undone in the second, replaced by F8 in the last,
            // and never set in the others.
            f7Free = probe.IsFree(MOD_ALT, VK_F7);
            // Probes a combination that the resulting list should hold: Shift+Pause when the
            // former keys are back, Alt+F8 otherwise.
            afterFree = after == before ? probe.IsFree(MOD_SHIFT, VK_PAUSE) : probe.IsFree(MOD_ALT, VK_F8);
            Close(app);
        }));
        std::vector<HRESULT> expected;
        for (const SetOp& s : c.sets)
            expected.push_back(s.expected);
        EXPECT_EQ(expected, got);
        EXPECT_EQ(c.after, after);
        EXPECT_EQ(after != before, pauseFree) << "Pause is held exactly when the former keys came back";
        EXPECT_TRUE(f7Free);
        EXPECT_FALSE(afterFree) << "the list's keys are registered";
    }
}

// The applier as the scripts call it: Set(Id, Key) with a settings-like
// object, Finalize().
TEST(AppHotKeys, Applier_ScriptMembers)
{
    AppRun run;
    HRESULT setHr = E_FAIL, badHr = S_OK, finalizeHr = E_FAIL;
    uint32_t setResult = 1, finalizeResult = 1;
    std::vector<std::string> after;
    EXPECT_EQ(S_OK, run.Run([&](TestApp& app, FakeEngine&) {
        YxP<IYxDisp> applier;
        ASSERT_EQ(S_OK, app.HotKeyApplierCreate(applier.GetAddressOf()));
        YxP<IYxPrm> key;
        ASSERT_EQ(S_OK, key.CreatePrm());
        HRESULT hr = S_OK;
        key->InsertAt(YX_PRM_POS_END, "Enable", &hr)->SetBool(true);
        key->InsertAt(YX_PRM_POS_END, "Modifiers", &hr)->SetUInt32(MOD_CONTROL | MOD_SHIFT);
        key->InsertAt(YX_PRM_POS_END, "Key", &hr)->SetUInt32(VK_F8);
        YxP<IYxDisp> keyDisp;
        key->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(keyDisp.GetAddressOf()));

        // The first slot takes the result, then come Id and Key. Reading with the default 1 keeps
        // a slot without a number from passing as S_OK.
        YX_VAL args[3] = {YX_VAL(YX_VALKIND_U32), YX_VAL(YX_VALKIND_U32), YX_VAL(YX_VALKIND_DISP)};
        args[1].SetUInt32(3);
        YxValRef(&args[2]).SetDisp(keyDisp);
        setHr = applier->Invoke(YxDispName("Set"), 3, args, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
        setResult = args[0].GetUInt32(1);

        // The third argument has the object kind but no object. The call itself fails, and the key
        // set before it still stays, so this refusal does not count as a failed set.
        YX_VAL bad[3] = {YX_VAL(YX_VALKIND_U32), YX_VAL(YX_VALKIND_U32), YX_VAL(YX_VALKIND_DISP)};
        bad[1].SetUInt32(4);
        badHr = applier->Invoke(YxDispName("Set"), 3, bad, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);

        YX_VAL fin(YX_VALKIND_U32);
        finalizeHr = applier->Invoke(YxDispName("Finalize"), 1, &fin, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
        finalizeResult = fin.GetUInt32(1);
        applier.Release();
        after = ListOf(app);
        Close(app);
    }));
    EXPECT_EQ(S_OK, setHr);
    EXPECT_EQ(0u, setResult);
    EXPECT_EQ(E_INVALIDARG, badHr) << "Key must be an object";
    EXPECT_EQ(S_OK, finalizeHr);
    EXPECT_EQ(0u, finalizeResult);
    // MOD_CONTROL (2) and MOD_SHIFT (4) add up to 6, and VK_F8 is 119.
    EXPECT_EQ((std::vector<std::string>{"3:6+119"}), after);
}

}  // namespace
