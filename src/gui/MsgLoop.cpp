#include "MsgLoop.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"
#include "YxGenI/Thread.h"

namespace {

// The loop of the thread, for the keyboard hook's procedure.
thread_local YxQuellixEngineLoop* t_loop = nullptr;

HMODULE ProcessModule() { return ::GetModuleHandleW(nullptr); }

// A function run from the queue.
class AsyncMsg_Call : public YxThrAsyncMsgDataBase
{
public:
    explicit AsyncMsg_Call(std::function<void()> fn) : m_fn(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_fn();
        return S_OK;
    }

private:
    std::function<void()> m_fn;
};

}  // namespace

// --- the loop ---------------------------------------------------------------------------

class YxQuellixEngineLoop::Loop : public YxMsgLoop
{
public:
    Loop(YxQuellixEngineLoop* owner, YxQuellixLoopRecord* record, const std::function<bool()>& done)
        : m_owner(owner), m_record(record), m_done(done)
    {}
    bool CanContinue(bool quit, bool) override
    {
        // WM_QUIT (the application's hidden window closing, the end of the
        // session) ends every loop: posted again, it reaches the loops that
        // run this one as well.
        if (quit)
        {
            ::PostQuitMessage(0);
            return false;
        }
        return !m_done();
    }
    void OnMsgBefore(MSG*) override
    {
        // The references live until the message has been handled: a top that
        // leaves the list meanwhile is destroyed only afterwards.
        m_record->tops = m_owner->m_tops;
    }
    bool OnMsg(MSG* msg) override
    {
        for (auto& top : m_record->tops)
            if (top->PreTranslate(msg))
                return false;
        return true;
    }
    void OnMsgAfter(MSG*) override { m_record->tops.clear(); }

private:
    YxQuellixEngineLoop* m_owner;
    YxQuellixLoopRecord* m_record;
    const std::function<bool()>& m_done;
};

YxQuellixEngineLoop::YxQuellixEngineLoop(YxQuellixEngineWin* win, YxQuellixEngineLoopHost* host)
    : m_win(win), m_host(host), m_modal(&m_ownRecord)
{
    t_loop = this;
}

YxQuellixEngineLoop::~YxQuellixEngineLoop()
{
    m_kbHook.Unhook();
    if (t_loop == this)
        t_loop = nullptr;
    m_tops.clear();
}

STDMETHODIMP YxQuellixEngineLoop::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualGUID(riid, __uuidof(IYxThrAsync)) || IsEqualGUID(riid, IID_IUnknown))
    {
        *out = static_cast<IYxThrAsync*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE YxQuellixEngineLoop::Wake() { return m_win ? m_win->PostWakeUp() : YX_E_INVALID_STATE; }

HRESULT YxQuellixEngineLoop::Signal() { return m_win ? m_win->WakeQueue() : YX_E_INVALID_STATE; }

HRESULT YxQuellixEngineLoop::RunMessageLoop(YxQuellixLoopRecord* record, const std::function<bool()>& done)
{
    if (!done)
        return E_INVALIDARG;
    YxQuellixLoopRecord own;
    if (!record)
        record = &own;
    YxQuellixLoopRecord* outer = m_modal;
    m_modal = record;
    Loop loop(this, record, done);
    loop.Run();
    m_modal = outer;
    return S_OK;
}

// --- top items and posts ---------------------------------------------------------------

void YxQuellixEngineLoop::RegisterTop(IYxQuellixTop* top)
{
    if (top)
        m_tops.emplace_back(top, true);
}

void YxQuellixEngineLoop::UnregisterTop(IYxQuellixTop* top)
{
    for (auto it = m_tops.begin(); it != m_tops.end(); ++it)
        if (it->Get() == top)
        {
            // The list lets go of it before the reference goes: a destructor
            // that walks the list must not find it.
            YxP<IYxQuellixTop> hold(std::move(*it));
            m_tops.erase(it);
            return;
        }
}

HRESULT YxQuellixEngineLoop::PostCall(std::function<void()> fn)
{
    AsyncMsg_Call* msg = new (std::nothrow) AsyncMsg_Call(std::move(fn));
    if (!msg)
        return E_OUTOFMEMORY;
    HRESULT hr = PostMsg(msg);
    msg->Release();
    return hr;
}

HRESULT YxQuellixEngineLoop::PostUnregisterTop(IYxQuellixTop* top)
{
    if (!top)
        return E_INVALIDARG;
    YxP<IYxQuellixTop> hold(top, true);
    return PostCall([this, hold]() { UnregisterTop(hold.Get()); });
}

// --- timer and updates ---------------------------------------------------------------

void YxQuellixEngineLoop::OnTimer(uint32_t tick, uint32_t span)
{
    if (tick % 60000 == 0 && m_host)
        m_host->FreeUnusedExtLibraries();
    YxP<IYxPrm> bag;
    if (SUCCEEDED(YxPrmCreate(bag.GetAddressOf())))
    {
        HRESULT hr = S_OK;
        if (YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, "tick", &hr))
            v->SetUInt32(tick);
        if (YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, "span", &hr))
            v->SetUInt32(span);
        YxP<IYxDisp> data;
        bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(data.GetAddressOf()));
        // A handler may close a window: the list is walked over a copy.
        std::vector<YxP<IYxQuellixTop>> tops = m_tops;
        for (auto& top : tops)
            top->FireTimer(data.Get());
    }
    if (m_host)
        m_host->CollectGarbage();
}

void YxQuellixEngineLoop::UpdateTopItems()
{
    std::vector<YxP<IYxQuellixTop>> tops = m_tops;
    for (auto& top : tops)
        top->UpdatePass(false);
}

// --- keyboard hook ---------------------------------------------------------------------

HRESULT YxQuellixEngineLoop::SetKeyboardHook(IUnknown* owner)
{
    HRESULT hr = m_kbHook.Set(WH_KEYBOARD_LL, &KeyboardProc, ProcessModule(), 0);
    if (SUCCEEDED(hr))
        m_kbOwner = owner;
    return hr;
}

void YxQuellixEngineLoop::RemoveKeyboardHook(IUnknown* owner)
{
    if (owner && owner != m_kbOwner)
        return;
    m_kbHook.Unhook();
    m_kbOwner = nullptr;
}

bool YxQuellixEngineLoop::IsNavigationKey(DWORD vk, uint32_t modifiers)
{
    // The keys a list or a field in the window needs while the program in
    // front keeps the focus; every other key, and these with other modifiers
    // (Ctrl+Tab, Alt+Down), stays that program's.
    static const struct
    {
        BYTE vk;
        uint8_t allowed1;  // a modifier set besides none that keeps the key ours
    } kKeys[] = {
        {VK_TAB, MOD_SHIFT},   {VK_RETURN, 0}, {VK_ESCAPE, 0}, {VK_PRIOR, 0}, {VK_NEXT, 0},
        {VK_LEFT, 0},          {VK_UP, 0},     {VK_RIGHT, 0},  {VK_DOWN, 0},  {VK_HOME, MOD_CONTROL},
        {VK_END, MOD_CONTROL},
    };
    for (const auto& k : kKeys)
        if (k.vk == vk)
            return modifiers == 0 || (k.allowed1 && modifiers == k.allowed1);
    return false;
}

bool YxQuellixEngineLoop::BuildNavigationMessage(WPARAM message, const KBDLLHOOKSTRUCT& event, bool altDown,
                                                 UINT* outMsg, LPARAM* outLParam)
{
    UINT msg = static_cast<UINT>(message);
    DWORD flags = event.flags;
    if (event.vkCode == VK_RETURN || event.vkCode == VK_ESCAPE)
    {
        // Enter and Esc act on release: the window sees one key-down then, so
        // a dialog that closes on the key-down never leaves the release to the
        // program behind it.
        if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN)
            return false;
        msg = (msg == WM_KEYUP) ? WM_KEYDOWN : WM_SYSKEYDOWN;
        flags &= ~LLKHF_UP;
    }
    LPARAM lp = static_cast<LPARAM>((event.scanCode & 0xFF) << 16);
    if (flags & LLKHF_EXTENDED)
        lp |= 1 << 24;
    if (msg != WM_KEYDOWN && altDown)
        lp |= 1 << 29;
    if (msg == WM_KEYUP || msg == WM_SYSKEYUP)
        lp |= 1 << 30;
    if (flags & LLKHF_UP)
        lp |= static_cast<LPARAM>(1u << 31);
    *outMsg = msg;
    *outLParam = lp;
    return true;
}

LRESULT CALLBACK YxQuellixEngineLoop::KeyboardProc(int code, WPARAM wp, LPARAM lp)
{
    YxQuellixEngineLoop* self = t_loop;
    if (!self)
        return 0;
    bool keyMessage = wp == WM_KEYDOWN || wp == WM_KEYUP || wp == WM_SYSKEYDOWN || wp == WM_SYSKEYUP;
    if (code != HC_ACTION || !keyMessage)
        return self->m_kbHook.CallNext(code, wp, lp);
    // Only the decision is made here: the key itself is never stored or
    // logged, and nothing but the post leaves the procedure.
    const KBDLLHOOKSTRUCT& event = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    // The modifiers come from the asynchronous key state: the window this
    // hook serves is not the foreground one, so this thread's own key state
    // (GetKeyState) never sees the user press Ctrl or Shift.
    bool alt = (event.flags & LLKHF_ALTDOWN) != 0;
    auto down = [](int vk) { return (::GetAsyncKeyState(vk) & 0x8000) != 0; };
    uint32_t modifiers = (alt ? MOD_ALT : 0) | (down(VK_CONTROL) ? MOD_CONTROL : 0) | (down(VK_SHIFT) ? MOD_SHIFT : 0) |
                         ((down(VK_LWIN) || down(VK_RWIN)) ? MOD_WIN : 0);
    if (!IsNavigationKey(event.vkCode, modifiers))
        return self->m_kbHook.CallNext(code, wp, lp);
    // With no focused window of ours the key stays the other program's: a
    // post to no window would land in this thread's queue and the key would
    // be lost.
    HWND focus = ::GetFocus();
    if (!focus)
        return self->m_kbHook.CallNext(code, wp, lp);
    UINT msg = 0;
    LPARAM msgLp = 0;
    if (BuildNavigationMessage(wp, event, alt, &msg, &msgLp))
        ::PostMessageW(focus, msg, event.vkCode, msgLp);
    return 1;
}
