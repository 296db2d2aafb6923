// The hook thread: its start and stop, the two low-level hooks and the
// keyboard filter that sorts every key event into passed, swallowed or typed.
#include "Hooker.h"
#include "EngineText.h"
#include "SwitcherMsgs.h"

#include "YxGenI/Paths.h"
#include "YxGenI/Trace.h"

#include <stdio.h>

using namespace yxengine;

namespace {

// Built before the program's entry, destroyed at its exit: a destroyed holder
// unhooks what it still holds.
YxHook g_keyboardHook;
YxHook g_mouseHook;
// The running Hooker; the hook procedures reach it only through this.
std::atomic<CSwitcher::Hooker*> g_hooker{nullptr};

LRESULT CALLBACK KeyboardHookProc(int code, WPARAM message, LPARAM l)
{
    if (code == HC_ACTION)
    {
        CSwitcher::Hooker* hooker = g_hooker.load(std::memory_order_acquire);
        // A copy: the event's memory is the system's.
        KBDLLHOOKSTRUCT event = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
        if (hooker && !hooker->FilterKey(message, event))
            return 1;
    }
    return g_keyboardHook.CallNext(code, message, l);
}

LRESULT CALLBACK MouseHookProc(int code, WPARAM message, LPARAM l)
{
    if (code == HC_ACTION && (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN))
    {
        CSwitcher::Hooker* hooker = g_hooker.load(std::memory_order_acquire);
        if (hooker)
            hooker->NewWordOnClick();
    }
    return g_mouseHook.CallNext(code, message, l);
}

const struct
{
    DWORD flag;
    const wchar_t* name;
} kEventFlags[] = {
    {LLKHF_EXTENDED, L"LLKHF_EXTENDED,"},
    {LLKHF_LOWER_IL_INJECTED, L"LLKHF_LOWER_IL_INJECTED,"},
    {LLKHF_INJECTED, L"LLKHF_INJECTED,"},
    {LLKHF_ALTDOWN, L"LLKHF_ALTDOWN,"},
    {LLKHF_UP, L"LLKHF_UP,"},
};

const struct
{
    UINT message;
    const wchar_t* name;
} kKeyMessages[] = {
    {WM_KEYDOWN, L"WM_KEYDOWN"},
    {WM_KEYUP, L"WM_KEYUP"},
    {WM_SYSKEYDOWN, L"WM_SYSKEYDOWN"},
    {WM_SYSKEYUP, L"WM_SYSKEYUP"},
};

// The held modifiers of the key line, in this order.
const struct
{
    int vk;
} kLoggedModifiers[] = {{VK_LMENU},  {VK_RMENU},  {VK_LCONTROL}, {VK_RCONTROL},
                        {VK_LSHIFT}, {VK_RSHIFT}, {VK_LWIN},     {VK_RWIN}};

// The modifier keys the hook follows: one bit each, the modifier they make
// and the key state's key of that modifier.
const struct
{
    BYTE vk;
    BYTE bit;
    BYTE mod;
    BYTE stateVk;
} kModifierKeys[] = {
    {VK_LSHIFT, 0x01, YX_KEYMOD_SHIFT, VK_SHIFT},    {VK_RSHIFT, 0x02, YX_KEYMOD_SHIFT, VK_SHIFT},
    {VK_LCONTROL, 0x04, YX_KEYMOD_CTRL, VK_CONTROL}, {VK_RCONTROL, 0x08, YX_KEYMOD_CTRL, VK_CONTROL},
    {VK_LMENU, 0x10, YX_KEYMOD_ALT, VK_MENU},        {VK_RMENU, 0x20, YX_KEYMOD_ALT, VK_MENU},
    {VK_LWIN, 0x40, YX_KEYMOD_WIN, VK_LWIN},         {VK_RWIN, 0x80, YX_KEYMOD_WIN, VK_RWIN},
};

// The lock keys that change what a key types, one bit each.
const struct
{
    BYTE vk;
    BYTE bit;
} kLockKeys[] = {{VK_CAPITAL, 0x01}, {VK_NUMLOCK, 0x02}, {VK_KANA, 0x04}};

// The side of a modifier's key event: injected input may name Shift, Ctrl or
// Alt without it (the scan code and the extended flag tell it, as they tell
// the system).
DWORD SidedModifier(const KBDLLHOOKSTRUCT& event)
{
    switch (event.vkCode)
    {
    case VK_SHIFT: return event.scanCode == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL: return (event.flags & LLKHF_EXTENDED) ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU: return (event.flags & LLKHF_EXTENDED) ? VK_RMENU : VK_LMENU;
    default: return event.vkCode;
    }
}

// Keys that pass without touching the word: the modifiers alone, Print
// Screen, Num Lock and Scroll Lock.
bool IsPassThroughKey(DWORD vk)
{
    return (vk >= VK_SHIFT && vk <= VK_MENU) || vk == VK_SNAPSHOT || vk == VK_NUMLOCK || vk == VK_SCROLL ||
           (vk >= VK_LSHIFT && vk <= VK_RMENU);
}

}  // namespace

CSwitcher::Hooker::Hooker()
    : m_switcher(nullptr), m_control(YX_HC_PROCESSING), m_wordFlags(YX_WS_AUTOCONVERT | YX_WS_CHECKABLE),
      m_settingsGen(1), m_hookSettingsGen(0), m_delay(50), m_threshold(0), m_module(nullptr), m_actionRuns(0),
      m_hookInstalls(0)
{
    InitSettingsBlock(m_settings);
    InitSettingsBlock(m_hookSettings);
}

CSwitcher::Hooker::~Hooker() { Stop(); }

void CSwitcher::Hooker::Prepare(HMODULE module, IYxThrAsync* mainQueue, IYxCrypt* crypt)
{
    m_module = module;
    m_mainQueue.Assign(mainQueue);
    m_crypt.Assign(crypt);
    m_exclWords.SetCrypt(crypt);
}

HRESULT CSwitcher::Hooker::AutoAddExcl(const wchar_t* piece, UINT length, YxStrA& word)
{
    uint32_t threshold;
    {
        m_lock.Enter();
        YxCritSecLock lock(m_lock);
        threshold = m_threshold;
    }
    return m_exclWords.AutoAddExcl(piece, length, (GetWordFlags() & YX_WS_AUTOADD) != 0, threshold, word);
}

HRESULT CSwitcher::Hooker::LoadDb(HMODULE module, IYxThrAsync* mainQueue, IYxCrypt* crypt)
{
    Prepare(module, mainQueue, crypt);
    HRESULT hr = S_OK;
    {
        CYxTraceHRES trace(&hr, L"Switcher", L"LoadDb");
        YxStrW path = YxGetModuleFileName(module, &hr);
        if (SUCCEEDED(hr))
            path.RemoveLastPathPartHr(hr).AppendPathPartHr(hr, L"Db.Dat");
        if (SUCCEEDED(hr))
            hr = m_dictionary.OpenDb(path.GetStr());
    }
    if (FAILED(hr))
        return hr;
    return StartAndWait(THREAD_PRIORITY_TIME_CRITICAL);
}

void CSwitcher::Hooker::ReleaseAfterStop()
{
    m_mainQueue = nullptr;
    m_dictionary.Clear();
}

DWORD CSwitcher::Hooker::ThrFunc()
{
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    CSwitcher::Hooker* expected = nullptr;
    // One running Hooker per process: the hooks have one pointer to reach it.
    if (!g_hooker.compare_exchange_strong(expected, this))
        return static_cast<DWORD>(YX_E_INVALID_STATE);
    HRESULT hr = ReinitHooks(true);
    if (FAILED(hr))
    {
        g_hooker.store(nullptr);
        return static_cast<DWORD>(hr);
    }
    SetControlBits(YX_HC_RUNNING, true);
    Run();
    ReinitHooks(false);
    g_hooker.store(nullptr);
    return S_OK;
}

HRESULT CSwitcher::Hooker::ReinitHooks(bool install)
{
    HRESULT hm = S_OK, hk = S_OK, hr = S_OK;
    {
        CYxTraceHRES trace(&hm, L"Hook", L"Clear: Mouse");
        hm = g_mouseHook.Unhook();
    }
    {
        CYxTraceHRES trace(&hk, L"Hook", L"Clear: Keyboard");
        hk = g_keyboardHook.Unhook();
    }
    // Without the hooks the events are not seen: the modifiers are read again.
    ForgetModifiers();
    if (!install)
        return S_OK;
    CYxTraceHRES trace(&hr, L"Hook", L"Init");
    if (FAILED(hk))
        return hr = hk;
    hr = g_keyboardHook.Set(WH_KEYBOARD_LL, &KeyboardHookProc, m_module, 0);
    if (SUCCEEDED(hr))
        hr = g_mouseHook.Set(WH_MOUSE_LL, &MouseHookProc, m_module, 0);
    if (FAILED(hr))
    {
        g_mouseHook.Unhook();
        g_keyboardHook.Unhook();
        return hr;
    }
    ++m_hookInstalls;
    // From here the hook sees every modifier's event; what was held before is
    // read once.
    ResyncModifiers();
    return hr;
}

// --- state under the lock -------------------------------------------------------------------

void CSwitcher::Hooker::SetSettings(const SettingsBlock& block)
{
    m_lock.Enter();
    YxCritSecLock lock(m_lock);
    m_settings = block;
    m_delay = block.delay;
    m_threshold = block.autoAddThreshold;
    ChangeWordFlags(block.autoConvert ? YX_WS_AUTOCONVERT : 0, block.autoConvert ? 0 : YX_WS_AUTOCONVERT);
    ChangeWordFlags(block.autoAdd ? YX_WS_AUTOADD : 0, block.autoAdd ? 0 : YX_WS_AUTOADD);
    ++m_settingsGen;
}

void CSwitcher::Hooker::GetSettings(SettingsBlock& block)
{
    m_lock.Enter();
    YxCritSecLock lock(m_lock);
    block = m_settings;
}

void CSwitcher::Hooker::RefreshHookSettings()
{
    uint32_t gen = m_settingsGen.load();
    if (gen == m_hookSettingsGen)
        return;
    // Never waits inside a key event: while another thread holds the lock the
    // last copy serves this key.
    if (!m_lock.Enter(0))
        return;
    YxCritSecLock lock(m_lock);
    m_hookSettings = m_settings;
    m_hookSettingsGen = m_settingsGen.load();
}

void CSwitcher::Hooker::SetControlBits(uint32_t bits, bool on)
{
    m_lock.Enter();
    YxCritSecLock lock(m_lock);
    if (on)
        m_control.fetch_or(bits);
    else
        m_control.fetch_and(~bits);
}

bool CSwitcher::Hooker::SetProcessing(bool on)
{
    m_lock.Enter();
    YxCritSecLock lock(m_lock);
    uint32_t old = on ? m_control.fetch_or(YX_HC_PROCESSING) : m_control.fetch_and(~YX_HC_PROCESSING);
    return (old & YX_HC_PROCESSING) != 0;
}

void CSwitcher::Hooker::ChangeWordFlags(uint32_t set, uint32_t clear)
{
    uint32_t old = m_wordFlags.load();
    while (!m_wordFlags.compare_exchange_weak(old, (old & ~clear) | set))
    {}
}

void CSwitcher::Hooker::ReplaceCurInput(const CurInputInfo& input)
{
    m_input.CopyFrom(input);
    // Asked once per record instead of on every key.
    m_inputThread = m_input.hwndInput ? ::GetWindowThreadProcessId(m_input.hwndInput, nullptr) : 0;
}

// --- hot-key actions --------------------------------------------------------------------------

void CSwitcher::Hooker::MarkHotKeyAction(uint32_t id)
{
    SettingsBlock block;
    {
        m_lock.Enter();
        YxCritSecLock lock(m_lock);
        SetControlBits(YX_HC_SWALLOW_PHYSICAL, true);
        block = m_settings;
    }
    bool was = SetProcessing(false);
    if (id < ARRAYSIZE(block.keys))
        Sys::ReleaseHotKeyKeys(block.keys[id]);
    SetProcessing(was);
}

void CSwitcher::Hooker::UnmarkHotKeyAction() { SetControlBits(YX_HC_SWALLOW_PHYSICAL, false); }

HRESULT CSwitcher::Hooker::RunAction(uint32_t id)
{
    MarkHotKeyAction(id);
    ++m_actionRuns;
    HRESULT hr = id == kActionSwitchLast ? SwitchLast() : id == kActionSwitchSel ? SwitchSel() : S_FALSE;
    UnmarkHotKeyAction();
    return hr;
}

// --- the keyboard filter ------------------------------------------------------------------------

bool CSwitcher::Hooker::FilterKey(WPARAM message, const KBDLLHOOKSTRUCT& event)
{
    bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    bool keyMessage = down || message == WM_KEYUP || message == WM_SYSKEYUP;
    bool injected = (event.flags & (LLKHF_INJECTED | LLKHF_LOWER_IL_INJECTED)) != 0;
    bool processable = keyMessage && !((event.flags & LLKHF_ALTDOWN) && injected);
    uint32_t control = GetControl();
    bool blocked = ((control & YX_HC_SWALLOW_LSHIFT) && event.vkCode == VK_LSHIFT) ||
                   ((control & YX_HC_SWALLOW_PHYSICAL) && !injected);
    if (TraceOpen())
        LogKey(message, event, blocked);
    if (blocked)
        return false;
    // Every modifier's event that reaches the system, the engine's own too.
    if (keyMessage)
        TrackModifier(event, down);
    // The engine's own events never reach the word, whichever thread sent them.
    bool own = injected && event.dwExtraInfo == YX_INPUT_TAG;
    if (!(control & YX_HC_PROCESSING) || own || !processable || !down)
        return true;
    if (IsPassThroughKey(event.vkCode))
        return true;
    KEY_DATA stroke;
    stroke.vk = static_cast<BYTE>(event.vkCode);
    stroke.mod = 0;
    if (!ModifiersMatter(stroke.vk))
        return OnKey(stroke);
    stroke.mod = ReadModifiers();
    return OnKey(stroke);
}

void CSwitcher::Hooker::TrackModifier(const KBDLLHOOKSTRUCT& event, bool down)
{
    for (const auto& l : kLockKeys)
        if (l.vk == event.vkCode)
        {
            // A press switches the lock; the repeats of a held key do not.
            if (down && !(m_locksDown & l.bit))
                m_locksOn ^= l.bit;
            m_locksDown = static_cast<BYTE>(down ? m_locksDown | l.bit : m_locksDown & ~l.bit);
            return;
        }
    const DWORD vk = SidedModifier(event);
    for (const auto& m : kModifierKeys)
        if (m.vk == vk)
        {
            m_modsDown = static_cast<BYTE>(down ? m_modsDown | m.bit : m_modsDown & ~m.bit);
            return;
        }
}

void CSwitcher::Hooker::ResyncModifiers()
{
    m_modsDown = 0;
    for (const auto& m : kModifierKeys)
        if (::GetKeyState(m.vk) & 0x8000)
            m_modsDown |= m.bit;
    // A modifier held without its side known counts as the left one.
    for (UINT i = 0; i + 1 < ARRAYSIZE(kModifierKeys) && i < 6; i += 2)
    {
        const BYTE both = kModifierKeys[i].bit | kModifierKeys[i + 1].bit;
        if (!(m_modsDown & both) && (::GetKeyState(kModifierKeys[i].stateVk) & 0x8000))
            m_modsDown |= kModifierKeys[i].bit;
    }
    m_locksDown = m_locksOn = 0;
    for (const auto& l : kLockKeys)
    {
        const SHORT key = ::GetKeyState(l.vk);
        if (key & 0x8000)
            m_locksDown |= l.bit;
        if (key & 1)
            m_locksOn |= l.bit;
    }
    m_modsKnown = true;
}

void CSwitcher::Hooker::MakeKeyState(BYTE* state)
{
    if (!m_modsKnown)
    {
        if (!::GetKeyboardState(state))
            memset(state, 0, 256);
        return;
    }
    memset(state, 0, 256);
    for (const auto& l : kLockKeys)
        state[l.vk] = static_cast<BYTE>(((m_locksOn & l.bit) ? 0x01 : 0) | ((m_locksDown & l.bit) ? 0x80 : 0));
}

BYTE CSwitcher::Hooker::ReadModifiers()
{
    BYTE mod = 0;
    if (!m_modsKnown)
    {
        // No hook has followed the modifiers: the key state, key by key
        // (GetKeyboardState would be one server round trip instead of up to
        // five, but under Wine it misses the modifiers that another program
        // injected: Shift+letter came as a letter).
        if (::GetKeyState(VK_CONTROL) & 0x8000)
            mod |= YX_KEYMOD_CTRL;
        if (::GetKeyState(VK_SHIFT) & 0x8000)
            mod |= YX_KEYMOD_SHIFT;
        if (::GetKeyState(VK_MENU) & 0x8000)
            mod |= YX_KEYMOD_ALT;
        if ((::GetKeyState(VK_LWIN) & 0x8000) || (::GetKeyState(VK_RWIN) & 0x8000))
            mod |= YX_KEYMOD_WIN;
        return mod;
    }
    // The hook's events tell the modifiers without a round trip. A held one
    // is confirmed by the key state: its key-up may have gone where the hook
    // does not see it (a secure desktop, a hook after this one that swallowed
    // it), and one that is not held any more is forgotten.
    for (UINT i = 0; i < ARRAYSIZE(kModifierKeys); i += 2)
    {
        const BYTE both = kModifierKeys[i].bit | kModifierKeys[i + 1].bit;
        if (!(m_modsDown & both))
            continue;
        bool held;
        if (kModifierKeys[i].mod == YX_KEYMOD_WIN)
            held = (::GetKeyState(VK_LWIN) & 0x8000) || (::GetKeyState(VK_RWIN) & 0x8000);
        else
            held = (::GetKeyState(kModifierKeys[i].stateVk) & 0x8000) != 0;
        if (held)
            mod |= kModifierKeys[i].mod;
        else
            m_modsDown = static_cast<BYTE>(m_modsDown & ~both);
    }
    return mod;
}

bool CSwitcher::Hooker::ModifiersMatter(BYTE vk)
{
    if (vk == VK_BACK || IsTypingKey(KEY_DATA{0, vk}))
        return true;
    RefreshHookSettings();
    for (UINT i = kActionSwitchLast; i <= kActionLast; ++i)
        if (m_hookSettings.keys[i].vk == vk)
            return true;
    return false;
}

bool CSwitcher::Hooker::OnKey(KEY_DATA stroke)
{
    RefreshHookSettings();
    for (UINT i = kActionSwitchLast; i <= kActionLast; ++i)
        if (m_hookSettings.keys[i].vk && m_hookSettings.keys[i] == stroke)
            return true;
    if (stroke.vk == VK_BACK && stroke.mod == 0)
    {
        CurWordCtx word(*this);
        RemoveLastKey(word, true);
        return true;
    }
    if (!IsTypingKey(stroke))
    {
        CurWordCtx word(*this);
        BeginNewWord(word, false);
        return true;
    }
    return OnTypingKey(stroke);
}

void CSwitcher::Hooker::NewWordOnClick()
{
    CurWordCtx word(*this);
    BeginNewWord(word, false);
}

void CSwitcher::Hooker::LogKey(WPARAM message, const KBDLLHOOKSTRUCT& event, bool blocked)
{
    YxP<IYxLog> sink;
    if (!YxGetTraceSink(sink))
        return;
    YxStrW line;
    MakeWiped(line);
    Append(line, L"Key: ");
    wchar_t packet = event.vkCode == VK_PACKET ? static_cast<wchar_t>(event.scanCode) : 0;
    YxStrW name = Sys::GetKeyName(static_cast<BYTE>(event.vkCode), packet);
    Append(line, YxStrOrEmptyW(name.GetStr()));
    bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    Append(line, down ? L" down" : L" up  ");
    bool first = true;
    for (const auto& m : kLoggedModifiers)
    {
        if (!(::GetKeyState(m.vk) & 0x8000))
            continue;
        Append(line, first ? L" with " : L",");
        first = false;
        YxStrW mod = Sys::GetKeyName(static_cast<BYTE>(m.vk), 0);
        Append(line, YxStrOrEmptyW(mod.GetStr()));
    }
    Append(line, L";");
    if (!(GetControl() & YX_HC_PROCESSING))
        Append(line, L" (simulate);");
    if (blocked)
        Append(line, L" (blocked);");
    Append(line, L" (Msg: ");
    const wchar_t* msgName = nullptr;
    for (const auto& k : kKeyMessages)
        if (k.message == message)
            msgName = k.name;
    wchar_t number[16];
    if (!msgName)
    {
        _snwprintf(number, ARRAYSIZE(number), L"0x%08X", static_cast<UINT>(message));
        number[ARRAYSIZE(number) - 1] = 0;
        msgName = number;
    }
    Append(line, msgName);
    Append(line, L"; Flags: ");
    UINT before = line.GetLength();
    for (const auto& f : kEventFlags)
        if (event.flags & f.flag)
            Append(line, f.name);
    if (line.GetLength() == before)
        Append(line, L"0");
    else
        line.SetLength(line.GetLength() - 1);
    Append(line, L")");
    sink->Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Switcher", YxStrOrEmptyW(line.GetStr()));
}
