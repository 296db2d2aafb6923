// The application base's hidden system window: the single-instance mark that
// a second start finds by its class, the 100 ms timer, the hot keys, power
// and end-of-session messages, and the end of the main loop on WM_CLOSE.
#pragma once

#include "App.h"

class CMainAppBaseImpl::CSysWnd
{
public:
    explicit CSysWnd(CMainAppBaseImpl& owner) : m_owner(owner), m_hwnd(nullptr), m_intervalMs(100), m_elapsedMs(0) {}
    ~CSysWnd() { Destroy(); }
    CSysWnd(const CSysWnd&) = delete;
    CSysWnd& operator=(const CSysWnd&) = delete;

    // YX_APP_S_SECOND_START after posting the hand-over message when another
    // instance owns the class's window; otherwise the window and its timer.
    HRESULT Create();
    void Destroy();
    HWND Get() const { return m_hwnd; }

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT ProcessWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    CMainAppBaseImpl& m_owner;
    HWND m_hwnd;
    uint32_t m_intervalMs;
    uint32_t m_elapsedMs;
    bool m_ownDestroy = false;
};
