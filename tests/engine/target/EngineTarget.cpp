// The engine tests' target program: one top-level window with one field of
// the kind its argument names, focused, until it is closed (at most a
// minute). Tests read the field's text with WM_GETTEXT; nothing is printed.
//
//   engine_target <kind>
// Kinds: EDIT, PASSWORD (an EDIT with ES_PASSWORD), RICHEDIT (RICHEDIT50W
// with ES_PASSWORD), CONSOLE ("ConsoleWindowClass"), LISTVIEW
// ("SysListView32"), TREEVIEW ("SysTreeView32"), DIRECTUI ("DirectUIHWND"),
// CREDENTIAL ("Credential Dialog"), FULLSCREEN (a popup covering the screen
// with an EDIT), NOCOPY (an EDIT that ignores WM_COPY), LATECOPY (an EDIT that
// copies 700 ms after WM_COPY), MULTILINE (an EDIT with line breaks), LAYOUTS
// (an EDIT that plays the system's part of two layouts, en-US and ru-RU, which
// Wine does not switch: each Alt+Shift selects the other one, and letters then
// type as that layout types them). Copies
// of the program named excel.exe, powerpnt.exe or photoshop.exe stand in for
// those programs.
#include <windows.h>
#include <commctrl.h>

#include <string.h>

namespace {

WNDPROC g_editProc = nullptr;
bool g_lateCopy = false;
const UINT_PTR kLateCopyTimer = 7;

LRESULT CALLBACK CopyEditProc(HWND wnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_COPY)
    {
        if (g_lateCopy)
            ::SetTimer(wnd, kLateCopyTimer, 700, nullptr);
        return 0;
    }
    if (msg == WM_TIMER && w == kLateCopyTimer)
    {
        ::KillTimer(wnd, kLateCopyTimer);
        return ::CallWindowProcW(g_editProc, wnd, WM_COPY, 0, 0);
    }
    return ::CallWindowProcW(g_editProc, wnd, msg, w, l);
}

// LAYOUTS: the letters of the ru-RU layout on the keys of a to z.
const wchar_t kRuLetters[] = L"\x0444\x0438\x0441\x0432\x0443\x0430\x043F\x0440\x0448\x043E\x043B\x0434\x044C"
                             L"\x0442\x0449\x0437\x0439\x043A\x044B\x0435\x0433\x043C\x0446\x0447\x043D\x044F";
bool g_ruLayout = false;

LRESULT CALLBACK LayoutsEditProc(HWND wnd, UINT msg, WPARAM w, LPARAM l)
{
    const bool firstPress = !(l & (1u << 30));
    if ((msg == WM_SYSKEYDOWN || msg == WM_KEYDOWN) && (w == VK_SHIFT || w == VK_LSHIFT) && firstPress &&
        (::GetKeyState(VK_MENU) & 0x8000))
        g_ruLayout = !g_ruLayout;
    if (msg == WM_CHAR && g_ruLayout)
    {
        if (w >= L'a' && w <= L'z')
            w = kRuLetters[w - L'a'];
        else if (w >= L'A' && w <= L'Z')
            w = kRuLetters[w - L'A'] - 0x20;
    }
    return ::CallWindowProcW(g_editProc, wnd, msg, w, l);
}

// The selection tests' kind: an EDIT that holds line breaks.
DWORD SelectionFieldStyle(const wchar_t* kind)
{
    return wcscmp(kind, L"MULTILINE") == 0 ? ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL : 0;
}

LRESULT CALLBACK FieldProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) { return ::DefWindowProcW(wnd, msg, w, l); }

LRESULT CALLBACK TopProc(HWND wnd, UINT msg, WPARAM w, LPARAM l)
{
    switch (msg)
    {
    case WM_TIMER: ::DestroyWindow(wnd); return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    default: return ::DefWindowProcW(wnd, msg, w, l);
    }
}

void RegisterOwn(const wchar_t* name, HINSTANCE instance)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &FieldProc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    ::RegisterClassW(&wc);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmdLine, int)
{
    const wchar_t* kind = cmdLine && *cmdLine ? cmdLine : L"EDIT";
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES};
    ::InitCommonControlsEx(&icc);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = &TopProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"YxEngineTarget";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    ::RegisterClassW(&wc);

    bool full = wcscmp(kind, L"FULLSCREEN") == 0;
    DWORD style = full ? WS_POPUP : WS_OVERLAPPEDWINDOW;
    int x = 0, y = 0, cx = 400, cy = 200;
    if (full)
    {
        cx = ::GetSystemMetrics(SM_CXSCREEN);
        cy = ::GetSystemMetrics(SM_CYSCREEN);
    }
    else
    {
        x = 100;
        y = 100;
    }
    HWND top = ::CreateWindowExW(0, wc.lpszClassName, L"Engine target", style, x, y, cx, cy, nullptr, nullptr, instance,
                                 nullptr);
    if (!top)
        return 2;

    const wchar_t* cls = L"EDIT";
    DWORD fieldStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL;
    fieldStyle |= SelectionFieldStyle(kind);
    if (wcscmp(kind, L"PASSWORD") == 0)
        fieldStyle |= ES_PASSWORD;
    else if (wcscmp(kind, L"RICHEDIT") == 0)
    {
        wchar_t path[MAX_PATH];
        ::GetSystemDirectoryW(path, MAX_PATH);
        wcscat(path, L"\\msftedit.dll");
        ::LoadLibraryW(path);
        cls = L"RICHEDIT50W";
        fieldStyle |= ES_PASSWORD;
    }
    else if (wcscmp(kind, L"CONSOLE") == 0)
        RegisterOwn(cls = L"ConsoleWindowClass", instance);
    else if (wcscmp(kind, L"LISTVIEW") == 0)
        cls = L"SysListView32";
    else if (wcscmp(kind, L"TREEVIEW") == 0)
        cls = L"SysTreeView32";
    else if (wcscmp(kind, L"DIRECTUI") == 0)
        RegisterOwn(cls = L"DirectUIHWND", instance);
    else if (wcscmp(kind, L"CREDENTIAL") == 0)
        RegisterOwn(cls = L"Credential Dialog", instance);
    HWND field =
        ::CreateWindowExW(0, cls, L"", fieldStyle, 10, 10, 300, 24, top, reinterpret_cast<HMENU>(1), instance, nullptr);
    if (!field)
        return 3;
    if (wcscmp(kind, L"NOCOPY") == 0 || wcscmp(kind, L"LATECOPY") == 0)
    {
        g_lateCopy = wcscmp(kind, L"LATECOPY") == 0;
        g_editProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CopyEditProc)));
    }
    if (wcscmp(kind, L"LAYOUTS") == 0)
        g_editProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LayoutsEditProc)));
    ::ShowWindow(top, SW_SHOW);
    ::SetForegroundWindow(top);
    ::SetFocus(field);
    ::SetTimer(top, 1, 60000, nullptr);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}
