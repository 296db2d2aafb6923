// The typing engine's hands on the keyboard: synthesized key events with their
// pauses, releasing the modifiers the user still holds, switching the focused
// program's layout through the system's own language hot key, the language
// code of a layout and the names of virtual keys for the log.
//
// Everything that depends on the installed layouts goes through one table of
// functions (the keyboard): the system's by default, or a fake one with
// layouts of its own when YX_FAKE_KEYBOARD names them, because Wine reports a
// single layout and translates every key by the X keymap whatever layout is
// asked for.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Str.h"

// The failure of a layout switch on a system without a language hot key, and
// the success code of a switch to a layout that is not installed.
#define YX_E_NO_USER_KEYS ((HRESULT)0x80071776)
#define YX_S_LAYOUT_NOT_INSTALLED ((HRESULT)0x00070490)

// The dwExtraInfo of every input event the engine sends, so that its own
// hook tells its events from other programs' injected ones.
#define YX_INPUT_TAG ((ULONG_PTR)0x59584B31)

// Modifier bits of a key stroke.
#define YX_KEYMOD_ALT 0x01
#define YX_KEYMOD_CTRL 0x02
#define YX_KEYMOD_SHIFT 0x04
#define YX_KEYMOD_WIN 0x08

// One key stroke: the modifier byte, then the virtual key.
struct KEY_DATA
{
    BYTE mod;
    BYTE vk;
};
inline bool operator==(const KEY_DATA& a, const KEY_DATA& b) { return a.mod == b.mod && a.vk == b.vk; }

namespace Sys {

// --- the keyboard seam -------------------------------------------------------------

// The layout-dependent calls, with the system's signatures.
struct KeyboardApi
{
    int(WINAPI* getLayoutList)(int count, HKL* list);
    HKL(WINAPI* getLayout)(DWORD threadId);
    int(WINAPI* toUnicodeEx)(UINT vk, UINT scanCode, const BYTE* keyState, LPWSTR buffer, int count, UINT flags,
                             HKL layout);
    SHORT(WINAPI* vkKeyScanEx)(WCHAR ch, HKL layout);
    UINT(WINAPI* sendInput)(UINT count, LPINPUT inputs, int size);
    // Runs after the language hot key was pressed steps times: the system
    // switches by itself, the fake moves its current layout.
    void (*onLanguageHotKey)(UINT steps);
};

// The keyboard in use: the fake when YX_FAKE_KEYBOARD named a valid list at
// the first call, else the system's (a malformed list writes a trace line).
const KeyboardApi& Keyboard();
// The system's calls.
const KeyboardApi& RealKeyboard();
// Makes the fake the keyboard in use with the layouts of a list such as
// "04090409,04190419,F0010409" (hexadecimal, comma-separated, the first one
// current; known: 04090409 en-US, 04190419 ru-RU, F0010409 US-International
// with dead keys). A malformed list gives E_INVALIDARG and keeps the keyboard.
HRESULT SelectFakeKeyboard(const wchar_t* list);
// Puts a table of one's own in use (tests wrap the sender to count calls);
// null goes back to the choice of the environment.
void SetKeyboard(const KeyboardApi* api);
// Reads YX_FAKE_KEYBOARD again, as at the first call.
void ResetKeyboard();

// --- waits and sending ------------------------------------------------------------

// Waits the time while running the messages other threads send to this one:
// on the hook thread the system's hook calls, and other programs reading
// their input, go on during the pause.
void PumpWait(DWORD ms);

// One SendInput of the events, each tagged as the engine's. A short count
// fails with the system's error (E_FAIL without one).
HRESULT Send(INPUT* inputs, UINT count);

// One UTF-16 unit as a Unicode key event: press only, or press and release
// (one call without a pause, else press, pause, release).
HRESULT SendUnicodeChar(wchar_t unit, bool pressAndRelease, DWORD pauseMs);
// A text as Unicode key events, one call per unit (a CR LF pair as its CR,
// one line break). The first failure stops.
HRESULT SendUnicodeText(const wchar_t* text, UINT length);

// Modes of SendKey.
#define YX_SENDKEY_PRESS 0
#define YX_SENDKEY_RELEASE 1
#define YX_SENDKEY_BOTH 2
// A virtual key, or with insideShift the key pressed and released inside Left
// Shift (mode is then ignored).
HRESULT SendKey(BYTE vk, bool insideShift, int mode, DWORD pauseMs);
// Left Ctrl with C, 25 ms between the steps.
HRESULT SendCtrlC();
// The same with V after a pause.
HRESULT SendCtrlV(DWORD pauseMs);

// Groups of ReleaseModifiers (the modifier bits).
#define YX_MODGROUPS_ALL (YX_KEYMOD_ALT | YX_KEYMOD_CTRL | YX_KEYMOD_SHIFT | YX_KEYMOD_WIN)
// Key-ups of every key of the groups that GetKeyState shows held.
HRESULT ReleaseModifiers(UINT groups);
// Key-up of the hot key's key when held, then of its modifiers unchecked.
HRESULT ReleaseHotKeyKeys(KEY_DATA slot);

// --- layouts ----------------------------------------------------------------------

// The installed layouts; the system's error when there are none.
HRESULT GetKeyboardLayouts(YxArrDataT<HKL>& out);
// Makes the layout nNext places after the given one current in the input
// window's program by pressing the language hot key. S_FALSE (out set) when it
// is current already; YX_S_LAYOUT_NOT_INSTALLED when the given or the current
// layout is not installed; the errors of the hot key.
HRESULT SetCurrentKeyboardLayout(HKL* out, HWND inputWindow, HKL layout, UINT nNext);
// Presses the language hot key steps times.
HRESULT SetNextKeyboardLayout(UINT steps);
// The language hot key as the system is set: the modifier key (0 for none)
// and the key. YX_E_NO_USER_KEYS when the user has none, E_NOTIMPL for a
// setting not known; asked before a conversion erases anything.
HRESULT GetLanguageHotKey(BYTE* modifierVk, BYTE* keyVk);
// The text of "Language Hotkey" under HKCU "Keyboard Layout\Toggle"; null
// and the registry's error when it cannot be read.
YxStrW ReadLanguageHotKeyText(HRESULT* hr = nullptr);

// The ISO 639 code of the layout's language (its low word).
YxStrA GetLayoutLangCode(HKL layout);

// --- key names --------------------------------------------------------------------

// The name of a virtual key for the log, "0x%02X" for a key without one; for
// VK_PACKET a character is appended after "_". nonChar (optional): the key
// produces no character.
YxStrW GetKeyName(BYTE vk, wchar_t ch, bool* nonChar = nullptr);

}  // namespace Sys
