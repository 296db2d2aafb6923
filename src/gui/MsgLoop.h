// The GUI engine's hold on the main thread: the message loop of every wait of
// the user interface, the main-thread queue that other threads post to, the
// timer that drives `ontimer`, events that controls raise for later, and the
// low-level keyboard hook of windows shown over another program.
#pragma once

#include "EngineWin.h"

#include "YxQuellix.h"

#include "YxGenI/Disp.h"
#include "YxGenI/Hooks.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/ThrAsync.h"

#include <functional>
#include <vector>

// A top item as the loop sees it (the top object of an item tree).
struct IYxQuellixTop : public IUnknown
{
    // Offered every message of the loop; true when the top window consumed
    // it (a dialog key), so the loop neither translates nor dispatches it.
    virtual bool STDMETHODCALLTYPE PreTranslate(MSG* msg) = 0;
    // The timer event with {tick, span}.
    virtual void STDMETHODCALLTYPE FireTimer(IYxDisp* data) = 0;
    // The window's update pass (bound attributes, arrangement).
    virtual void STDMETHODCALLTYPE UpdatePass(bool force) = 0;
};

// What the loop needs of the rest of the engine.
struct YxQuellixEngineLoopHost
{
    virtual void FreeUnusedExtLibraries() = 0;
    virtual void CollectGarbage() = 0;

protected:
    ~YxQuellixEngineLoopHost() {}
};

// One running message loop: the top items it holds while a message is
// handled.
struct YxQuellixLoopRecord
{
    std::vector<YxP<IYxQuellixTop>> tops;
};

class YxQuellixEngineLoop : public YxThrAsyncBaseImpl
{
public:
    YxQuellixEngineLoop(YxQuellixEngineWin* win, YxQuellixEngineLoopHost* host);
    ~YxQuellixEngineLoop() override;

    // IUnknown of the embedded queue: references go to the owner that embeds
    // it (the engine object); without one nothing is counted. IYxThrAsync
    // is answered.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner ? m_owner->AddRef() : 2; }
    STDMETHODIMP_(ULONG) Release() override { return m_owner ? m_owner->Release() : 1; }
    void SetOwner(IUnknown* owner) { m_owner = owner; }
    // The queue runs its own loop only for a wait object (RunMessageLoop).
    HRESULT STDMETHODCALLTYPE RunLoop() override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE Wake() override;
    HRESULT Signal() override;
    bool CanWait(void*) override { return true; }

    // The loop, until done() answers true. E_INVALIDARG for no test.
    HRESULT RunMessageLoop(YxQuellixLoopRecord* record, const std::function<bool()>& done);
    // The record of the innermost running loop (the engine's own outside any).
    YxQuellixLoopRecord* GetModalRecord() { return m_modal; }

    // The engine's top-item list, in registration order.
    void RegisterTop(IYxQuellixTop* top);
    void UnregisterTop(IYxQuellixTop* top);
    // Removes the top later, from the queue (a closing window's tree lives
    // until the message that closed it has been handled).
    HRESULT PostUnregisterTop(IYxQuellixTop* top);
    const std::vector<YxP<IYxQuellixTop>>& GetTops() const { return m_tops; }

    // Runs fn later on the main thread, from the queue.
    HRESULT PostCall(std::function<void()> fn);

    // Timer 1 of the engine window.
    void OnTimer(uint32_t tick, uint32_t span);
    // Every top item runs its update pass.
    void UpdateTopItems();

    // The low-level keyboard hook of an `inputhook` window. A second set
    // keeps the hook held and its owner.
    HRESULT SetKeyboardHook(IUnknown* owner);
    // owner null: removes any hook; another owner than the current: nothing.
    void RemoveKeyboardHook(IUnknown* owner);
    bool HasKeyboardHook() const { return m_kbHook.Get() != nullptr; }

    // The navigation-key decision of the hook, apart from the hook so that it
    // can be tested with every key: modifiers are MOD_ALT 1, MOD_CONTROL 2,
    // MOD_SHIFT 4, MOD_WIN 8. False: the key goes on to the next hook.
    static bool IsNavigationKey(DWORD vk, uint32_t modifiers);
    // What the hook posts for an event: true with message and lParam when the
    // key is to be posted; false for a key-down of Enter or Esc (swallowed,
    // acts on release). Only for keys IsNavigationKey took.
    static bool BuildNavigationMessage(WPARAM message, const KBDLLHOOKSTRUCT& event, bool altDown, UINT* outMsg,
                                       LPARAM* outLParam);

private:
    class Loop;
    static LRESULT CALLBACK KeyboardProc(int code, WPARAM wp, LPARAM lp);

    YxQuellixEngineWin* m_win;
    YxQuellixEngineLoopHost* m_host;
    YxQuellixLoopRecord m_ownRecord;
    YxQuellixLoopRecord* m_modal;
    std::vector<YxP<IYxQuellixTop>> m_tops;
    YxHook m_kbHook;
    IUnknown* m_kbOwner = nullptr;  // identity only, never called
    IUnknown* m_owner = nullptr;    // not counted: it owns the loop
};
