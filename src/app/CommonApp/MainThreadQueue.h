// A main-thread queue for the engines that stand in for the GUI engine: posted
// messages signal a message-only window of the main thread, whose procedure
// runs one queued message per signal, so that the queue keeps running in any
// message loop of that thread (modal ones included).
#pragma once

#include "YxGenI/ThrAsync.h"

class CYxMainThreadQueue : public YxThrAsyncBaseImpl
{
public:
    // owner: the object whose count the queue's AddRef and Release change.
    explicit CYxMainThreadQueue(IUnknown* owner) : m_owner(owner), m_hwnd(nullptr) {}
    ~CYxMainThreadQueue() override;

    // On the main thread: the signal window.
    HRESULT Create();
    // Ends the signals and runs what is still queued.
    void Close();

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }
    // Wakes the main thread's message wait.
    HRESULT STDMETHODCALLTYPE Wake() override;
    HRESULT Signal() override;

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    IUnknown* m_owner;
    HWND m_hwnd;
};

// The signal message: the engine window's "run the queue".
#define YX_WM_RUN_QUEUE (WM_USER + 102)
