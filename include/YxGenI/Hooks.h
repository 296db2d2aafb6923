// Receiving keys: the holder of one windows hook, and hot keys with the list
// of combinations that stay the system's and the editors' own.
//
// A hook is set and removed on the thread whose message loop services it;
// hot keys belong to their window's thread.
#pragma once

#include "YxGenI/Base.h"

// One HHOOK, unhooked when the holder goes.
class YxHook
{
public:
    YxHook() : m_hook(nullptr) {}
    ~YxHook() { Unhook(); }
    YxHook(const YxHook&) = delete;
    YxHook& operator=(const YxHook&) = delete;

    // SetWindowsHookExW into the holder; YX_E_INVALID_STATE when it already
    // holds a hook; the error of the call (the holder stays empty).
    HRESULT Set(int hookId, HOOKPROC procedure, HINSTANCE module, DWORD threadId);
    // UnhookWindowsHookEx; S_FALSE without a hook. The holder is empty
    // afterwards even when the call fails (its error is returned).
    HRESULT Unhook();
    LRESULT CallNext(int code, WPARAM wParam, LPARAM lParam) const
    {
        return ::CallNextHookEx(m_hook, code, wParam, lParam);
    }
    HHOOK Get() const { return m_hook; }

private:
    HHOOK m_hook;
};

// Hot-key modifiers (MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8), combined
// by OR, and an 8-bit virtual key.

// True for a combination that belongs to the system or to editing (Ctrl+C,
// Alt+Tab, Win+L, letters alone...). Each refused entry is an exact modifier
// set: Win+Shift+L is allowed although Win+L is not.
bool YxIsHotKeyRefused(BYTE modifiers, BYTE virtualKey);

// A refused combination gives YX_E_HOTKEY_REFUSED and leaves the id's
// registration alone; otherwise the id is unregistered first and then
// registered; the error of RegisterHotKey.
HRESULT YxRegisterHotKey(HWND window, int id, BYTE modifiers, BYTE virtualKey);
// The error of UnregisterHotKey.
HRESULT YxUnregisterHotKey(HWND window, int id);
