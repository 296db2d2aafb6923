// The windows-hook holder and hot keys.
#include "YxGenI/Hooks.h"
#include "platform/PlatformErr.h"

namespace {

// A set of modifier sets: bit n stands for the exact modifier value n
// (Alt 1, Ctrl 2, Shift 4, Win 8).
constexpr WORD Set(UINT modifiers) { return (WORD)(1u << modifiers); }
constexpr WORD kAlone = Set(0);
constexpr WORD kAlt = Set(MOD_ALT);
constexpr WORD kCtrl = Set(MOD_CONTROL);
constexpr WORD kShift = Set(MOD_SHIFT);
constexpr WORD kWin = Set(MOD_WIN);
constexpr WORD kCtrlAlt = Set(MOD_CONTROL | MOD_ALT);
constexpr WORD kAltShift = Set(MOD_ALT | MOD_SHIFT);
constexpr WORD kCtrlShift = Set(MOD_CONTROL | MOD_SHIFT);
constexpr WORD kCtrlWin = Set(MOD_CONTROL | MOD_WIN);
// Every set that holds Ctrl: the values 2, 3, 6, 7, 10, 11, 14, 15.
constexpr WORD kAnyWithCtrl = 0xCCCC;
constexpr WORD kEvery = 0xFFFF;

// The refused combinations: keys (a range, or a list of keys when given)
// with the modifier sets refused for them. A key in several rows is refused
// with the sets of all of them.
struct RefusedKeys
{
    BYTE first;
    BYTE last;
    const char* list;
    WORD sets;
};
const RefusedKeys kRefused[] = {
    {0, 0, nullptr, kAltShift | kCtrlShift | kWin},  // the layout switch and the Start menu
    {'A', 'Z', nullptr, kAlone},
    {'0', '9', nullptr, kAlone},
    {0, 0, "ACPSVWXYZ", kCtrl},
    {'D', 'D', nullptr, kAlt | kWin},
    {0, 0, "EFLM", kWin},
    {'I', 'I', nullptr, kCtrlAlt},
    {'R', 'R', nullptr, kCtrl | kWin},
    {VK_BACK, VK_BACK, nullptr, kAlone | kCtrl},
    {VK_TAB, VK_TAB, nullptr, kAlone | kAlt | kCtrl | kWin | kCtrlWin},
    {VK_RETURN, VK_RETURN, nullptr, kAlone | kCtrl | kShift},
    {VK_INSERT, VK_INSERT, nullptr, kAlone | kCtrl | kShift},
    {VK_PAUSE, VK_PAUSE, nullptr, kWin | kAnyWithCtrl},
    {VK_ESCAPE, VK_ESCAPE, nullptr, kAlone | kAlt | kCtrl | kCtrlShift},
    {VK_LEFT, VK_LEFT, nullptr, kAlone | kAlt | kCtrl | kCtrlShift},
    {VK_RIGHT, VK_RIGHT, nullptr, kAlt | kCtrl | kCtrlShift},
    {VK_SPACE, VK_SPACE, nullptr, kAlone | kAlt | kCtrlShift},
    {VK_OEM_MINUS, VK_OEM_MINUS, nullptr, kAlone | kAlt | kCtrlShift},
    {VK_HOME, VK_HOME, nullptr, kAlone | kCtrl | kCtrlShift},
    {VK_PRINT, VK_PRINT, nullptr, kAlone | kAlt},
    {VK_DELETE, VK_DELETE, nullptr, kAlone | kCtrl | kCtrlAlt | kShift},
    {VK_F4, VK_F4, nullptr, kAlt},
    {VK_F12, VK_F12, nullptr, kEvery},
};

bool RowHolds(const RefusedKeys& row, BYTE key)
{
    if (!row.list)
        return key >= row.first && key <= row.last;
    for (const char* p = row.list; *p; ++p)
        if ((BYTE)*p == key)
            return true;
    return false;
}

}  // namespace

HRESULT YxHook::Set(int hookId, HOOKPROC procedure, HINSTANCE module, DWORD threadId)
{
    if (m_hook)
        return YX_E_INVALID_STATE;
    HHOOK hook = ::SetWindowsHookExW(hookId, procedure, module, threadId);
    if (!hook)
        return YxPlatLastError();
    m_hook = hook;
    return S_OK;
}

HRESULT YxHook::Unhook()
{
    if (!m_hook)
        return S_FALSE;
    HHOOK hook = m_hook;
    m_hook = nullptr;
    return ::UnhookWindowsHookEx(hook) ? S_OK : YxPlatLastError();
}

bool YxIsHotKeyRefused(BYTE modifiers, BYTE virtualKey)
{
    // Only the four modifier bits name a set; a value with other bits is
    // looked up by those four, so that no extra bit slips a refused
    // combination through.
    WORD set = Set(modifiers & 0x0F);
    for (const RefusedKeys& row : kRefused)
        if ((row.sets & set) && RowHolds(row, virtualKey))
            return true;
    return false;
}

HRESULT YxRegisterHotKey(HWND window, int id, BYTE modifiers, BYTE virtualKey)
{
    if (YxIsHotKeyRefused(modifiers, virtualKey))
        return YX_E_HOTKEY_REFUSED;
    // Registering again under the same id must not fail on the id's own
    // earlier combination.
    ::UnregisterHotKey(window, id);
    if (!::RegisterHotKey(window, id, modifiers, virtualKey))
        return YxPlatLastError();
    return S_OK;
}

HRESULT YxUnregisterHotKey(HWND window, int id) { return ::UnregisterHotKey(window, id) ? S_OK : YxPlatLastError(); }
