// Key synthesis, layout switching, layout language codes and key names.
#include "Sys.h"

#include "YxGenI/Locale.h"
#include "YxGenI/RegKey.h"
#include "YxGenI/Trace.h"

#include <stdio.h>

namespace {

// The scan code stays zero, so the event is known by its virtual key alone.
INPUT KeyInput(WORD vk, DWORD flags)
{
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = flags;
    // Right Ctrl, right Alt and the Win keys are extended keys; without the flag the right-hand
    // ones could pass for their left twins.
    switch (vk)
    {
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN: in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY; break;
    default: break;
    }
    return in;
}

INPUT UnicodeInput(wchar_t unit, bool up)
{
    // For KEYEVENTF_UNICODE the character goes in wScan and the virtual key must stay 0. It
    // carries one UTF-16 unit, so a surrogate pair takes two calls.
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = unit;
    in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return in;
}

// The high bit means down; the low bit, a toggle state, is ignored.
bool IsHeld(int vk) { return (::GetKeyState(vk) & 0x8000) != 0; }

// A list of key-ups built in a fixed array: the longest sequence is the eleven
// keys of ReleaseHotKeyKeys or the three Alt keys with three events each.
struct KeySequence
{
    INPUT items[12];
    UINT count = 0;
    void Add(WORD vk, DWORD flags)
    {
        // An event past the end is dropped instead of written outside the array.
        if (count < ARRAYSIZE(items))
            items[count++] = KeyInput(vk, flags);
    }
    HRESULT Send() { return count ? Sys::Send(items, count) : S_OK; }
};

// The modifier groups in the modifier bits' order.
struct ModifierGroup
{
    BYTE bit;
    // A zero fills the place of a missing third key and is skipped by the loops that read the
    // groups.
    BYTE keys[3];
};
const ModifierGroup kReleaseGroups[] = {
    {YX_KEYMOD_ALT, {VK_MENU, VK_LMENU, VK_RMENU}},
    {YX_KEYMOD_CTRL, {VK_CONTROL, VK_RCONTROL, VK_LCONTROL}},
    {YX_KEYMOD_SHIFT, {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}},
    {YX_KEYMOD_WIN, {VK_LWIN, VK_RWIN, 0}},
};
const ModifierGroup kHotKeyGroups[] = {
    {YX_KEYMOD_WIN, {VK_LWIN, VK_RWIN, 0}},
    {YX_KEYMOD_CTRL, {VK_CONTROL, VK_RCONTROL, VK_LCONTROL}},
    {YX_KEYMOD_SHIFT, {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}},
    {YX_KEYMOD_ALT, {VK_MENU, VK_LMENU, VK_RMENU}},
};

// "Language Hotkey" values and what they press.
struct LanguageHotKey
{
    const wchar_t* text;
    BYTE modifier;
    BYTE key;
    HRESULT hr;
};
// A modifier of 0 means the key is pressed alone, as for "4". The entry for "3" is a known setting
// with no keys, so its code differs from that of an unknown value.
const LanguageHotKey kLanguageHotKeys[] = {
    {L"1", VK_LMENU, VK_LSHIFT, S_OK},
    {L"2", VK_LCONTROL, VK_LSHIFT, S_OK},
    {L"4", 0, VK_OEM_3, S_OK},
    {L"3", 0, 0, YX_E_NO_USER_KEYS},
};

// Gives the first match, or -1 for a layout that is not in the list.
int IndexOf(const YxArrDataT<HKL>& list, HKL layout)
{
    for (UINT i = 0; i < list.GetCount(); ++i)
        if (list[i] == layout)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

namespace Sys {

// Waits while still answering messages sent by other threads, which a plain sleep would leave
// hanging. Posted messages, keys among them, stay in the queue.
void PumpWait(DWORD ms)
{
    DWORD start = ::GetTickCount();
    for (;;)
    {
        // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 it
        // gives 0x20, 32 ms.
        DWORD passed = ::GetTickCount() - start;
        // Returning here also keeps ms - passed above zero in the wait below. A wait cut short by
        // a message goes on for the remainder.
        if (passed >= ms)
            return;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, ms - passed, QS_SENDMESSAGE, 0);
        // Peeking with PM_QS_SENDMESSAGE runs the sent messages and takes nothing posted.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

HRESULT Send(INPUT* inputs, UINT count)
{
    if (!count)
        return S_OK;
    // The tag is written into the caller's array and travels with each event, so a hook that sees
    // the input can tell it from the user's keys.
    for (UINT i = 0; i < count; ++i)
        if (inputs[i].type == INPUT_KEYBOARD)
            inputs[i].ki.dwExtraInfo = YX_INPUT_TAG;
    ::SetLastError(0);
    UINT sent = Keyboard().sendInput(count, inputs, sizeof(INPUT));
    if (sent == count)
        return S_OK;
    // A blocked or short send must end the sequence: going on would type half a word.
    DWORD error = ::GetLastError();
    // The last error was zeroed before the call, so a value found here belongs to it. A blocked
    // send may set none, and E_FAIL then keeps the failure visible.
    return error ? YxHresFromWin32(error) : E_FAIL;
}

HRESULT SendUnicodeChar(wchar_t unit, bool pressAndRelease, DWORD pauseMs)
{
    INPUT in[2] = {UnicodeInput(unit, false), UnicodeInput(unit, true)};
    // Sent in one call, the press and release cannot have other input fall between them.
    if (pressAndRelease && !pauseMs)
        return Send(in, 2);
    HRESULT hr = Send(in, 1);
    if (FAILED(hr))
        return hr;
    if (pauseMs)
        PumpWait(pauseMs);
    // Without pressAndRelease the unit stays pressed, and its release is left to the caller.
    return pressAndRelease ? Send(in + 1, 1) : S_OK;
}

HRESULT SendUnicodeText(const wchar_t* text, UINT length)
{
    // YX_SZ stands for text that ends at its terminator.
    if (length == YX_SZ)
        length = YxStrLenW(text);
    for (UINT i = 0; i < length; ++i)
    {
        // Either unit of a CR LF pair types a line break of its own: the pair
        // is typed as its CR.
        if (text[i] == L'\n' && i && text[i - 1] == L'\r')
            continue;
        HRESULT hr = SendUnicodeChar(text[i], true, 0);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT SendKey(BYTE vk, bool insideShift, int mode, DWORD pauseMs)
{
    // The array is in playing order, so each case below sends a slice of it: the inner two events
    // are the bare key, all four the key inside Shift.
    INPUT in[4] = {KeyInput(VK_LSHIFT, 0), KeyInput(vk, 0), KeyInput(vk, KEYEVENTF_KEYUP),
                   KeyInput(VK_LSHIFT, KEYEVENTF_KEYUP)};
    HRESULT hr;
    // Inside Shift the key is both pressed and released, and mode is not consulted.
    if (insideShift)
    {
        if (!pauseMs)
            return Send(in, 4);
        hr = Send(in, 2);
        if (FAILED(hr))
            return hr;
        PumpWait(pauseMs);
        return Send(in + 2, 2);
    }
    switch (mode)
    {
    case YX_SENDKEY_PRESS:
    case YX_SENDKEY_RELEASE:
        // A press is element 1 and a release element 2. The pause follows either one.
        hr = Send(in + (mode == YX_SENDKEY_PRESS ? 1 : 2), 1);
        if (SUCCEEDED(hr) && pauseMs)
            PumpWait(pauseMs);
        return hr;
    case YX_SENDKEY_BOTH:
        if (!pauseMs)
            return Send(in + 1, 2);
        hr = Send(in + 1, 1);
        if (FAILED(hr))
            return hr;
        // The pause falls between press and release, so it is the time the key is held.
        PumpWait(pauseMs);
        return Send(in + 2, 1);
    default: return E_INVALIDARG;
    }
}

namespace {
HRESULT SendCtrlLetter(BYTE letter)
{
    // Ctrl goes down, the letter follows 25 ms later, and both come up after another 25 ms, the
    // letter first. A call thus takes at least 50 ms, during which sent messages are handled.
    INPUT down[2] = {KeyInput(VK_LCONTROL, 0), KeyInput(letter, 0)};
    INPUT up[2] = {KeyInput(letter, KEYEVENTF_KEYUP), KeyInput(VK_LCONTROL, KEYEVENTF_KEYUP)};
    HRESULT hr = Send(down, 1);
    if (FAILED(hr))
        return hr;
    PumpWait(25);
    hr = Send(down + 1, 1);
    if (FAILED(hr))
    {
        // Ctrl must not stay held after a failed sequence.
        Send(up + 1, 1);
        return hr;
    }
    PumpWait(25);
    return Send(up, 2);
}
}  // namespace

// The virtual key codes of letters equal their capital letters, so the character serves as the
// key.
HRESULT SendCtrlC() { return SendCtrlLetter('C'); }

HRESULT SendCtrlV(DWORD pauseMs)
{
    // The pause comes before Ctrl goes down, so no key is held during it.
    if (pauseMs)
        PumpWait(pauseMs);
    return SendCtrlLetter('V');
}

// Lets go of the keys in the chosen groups that are down now. The held states are read while the
// list is built, before any event is sent, so the releases do not affect the tests.
HRESULT ReleaseModifiers(UINT groups)
{
    KeySequence seq;
    for (const ModifierGroup& g : kReleaseGroups)
    {
        if (!(groups & g.bit))
            continue;
        for (BYTE vk : g.keys)
        {
            // A held left Alt usually shows under VK_MENU too, so it passes this test twice and
            // yields six events.
            if (!vk || !IsHeld(vk))
                continue;
            if (g.bit == YX_KEYMOD_ALT)
            {
                // A lone Alt release opens the focused window's menu; pressed
                // once more inside the release it does not.
                seq.Add(vk, KEYEVENTF_KEYUP);
                seq.Add(vk, 0);
            }
            seq.Add(vk, KEYEVENTF_KEYUP);
        }
    }
    return seq.Send();
}

HRESULT ReleaseHotKeyKeys(KEY_DATA slot)
{
    KeySequence seq;
    // The main key is released if it is held, whereas the slot's modifiers below are released
    // without asking.
    if (slot.vk && IsHeld(slot.vk))
        seq.Add(slot.vk, KEYEVENTF_KEYUP);
    for (const ModifierGroup& g : kHotKeyGroups)
    {
        if (!(slot.mod & g.bit))
            continue;
        // A slot with all four groups gives 2 + 3 + 3 + 3 = 11 modifier events, and with the main
        // key 12, the size of the array.
        for (BYTE vk : g.keys)
            if (vk)
                seq.Add(vk, KEYEVENTF_KEYUP);
    }
    return seq.Send();
}

HRESULT GetKeyboardLayouts(YxArrDataT<HKL>& out)
{
    const KeyboardApi& kb = Keyboard();
    // A first call with no buffer asks for the number of layouts, the second fills the list.
    int n = kb.getLayoutList(0, nullptr);
    if (n <= 0)
    {
        DWORD error = ::GetLastError();
        return error ? YxHresFromWin32(error) : E_FAIL;
    }
    HRESULT hr = out.SetCount(static_cast<UINT>(n));
    if (FAILED(hr))
        return hr;
    // The capacity passed is n, so a layout added in between cannot overrun the array.
    int got = kb.getLayoutList(n, out.GetData());
    if (got <= 0)
    {
        // The error is read before SetCount, which might change it.
        DWORD error = ::GetLastError();
        out.SetCount(0);
        return error ? YxHresFromWin32(error) : E_FAIL;
    }
    // A layout removed between the two calls leaves fewer.
    if (got < n)
        out.SetCount(static_cast<UINT>(got));
    return S_OK;
}

YxStrA GetLayoutLangCode(HKL layout)
{
    // The low word of a layout handle is its language: 0x04090409 gives 0x0409, US English. Two
    // layouts of one language therefore share a code.
    LANGID lang = LOWORD(reinterpret_cast<UINT_PTR>(layout));
    return YxGetLocaleLangCode(MAKELCID(lang, SORT_DEFAULT));
}

// Moves the input window's thread to the layout nNext places after the given one, by pressing the
// system's language hot key as often as needed. S_FALSE means it was already there, with nothing
// pressed.
HRESULT SetCurrentKeyboardLayout(HKL* out, HWND inputWindow, HKL layout, UINT nNext)
{
    HRESULT hr = S_OK;
    YxStrW text;
    {
        YxStrA lang = GetLayoutLangCode(layout);
        text.Format(L"SetCurrentKeyboardLayout(KL = %08X(%S), nNext = %u, hWndInput = %08X)",
                    static_cast<UINT>(reinterpret_cast<UINT_PTR>(layout)), YxStrOrEmptyA(lang.GetStr()), nNext,
                    static_cast<UINT>(reinterpret_cast<UINT_PTR>(inputWindow)));
    }
    CYxTraceHRES trace(&hr, L"Sys", YxStrOrEmptyW(text.GetStr()));

    YxArrDataT<HKL> layouts;
    hr = GetKeyboardLayouts(layouts);
    if (FAILED(hr))
        return hr;
    UINT n = layouts.GetCount();
    int from = IndexOf(layouts, layout);
    if (from < 0)
        return hr = YX_S_LAYOUT_NOT_INSTALLED;
    // With three layouts, the given one at index 2 and nNext 1, the target is (2 + 1) % 3 = 0.
    // Reducing nNext first keeps the sum small. The count n is not zero, as an empty list has
    // already failed.
    UINT target = (static_cast<UINT>(from) + nNext % n) % n;
    DWORD thread = inputWindow ? ::GetWindowThreadProcessId(inputWindow, nullptr) : 0;
    HKL current = Keyboard().getLayout(thread);
    if (layouts[target] == current)
    {
        if (out)
            *out = current;
        return hr = S_FALSE;
    }
    int at = IndexOf(layouts, current);
    if (at < 0)
        return hr = YX_S_LAYOUT_NOT_INSTALLED;
    // The hot key moves forward only, so the distance wraps: from index 2 to 0 among three it is
    // (0 + 3 - 2) % 3 = 1. Adding n first keeps the unsigned difference from going below zero.
    UINT steps = (target + n - static_cast<UINT>(at)) % n;
    if (!steps)
        steps = n;
    hr = SetNextKeyboardLayout(steps);
    // This is the layout aimed at; the thread's layout is not read back.
    if (SUCCEEDED(hr) && out)
        *out = layouts[target];
    return hr;
}

YxStrW ReadLanguageHotKeyText(HRESULT* hrOut)
{
    YxHresOut res(hrOut);
    YxRegKey key;
    res.hr = key.Open(YX_REG_KEY_PATH(HKEY_CURRENT_USER, L"Keyboard Layout\\Toggle"), KEY_QUERY_VALUE);
    if (FAILED(res.hr))
        return YxStrW();
    return key.QueryStrW(L"Language Hotkey", nullptr, &res.hr);
}

HRESULT GetLanguageHotKey(BYTE* modifierVk, BYTE* keyVk)
{
    HRESULT hr = S_OK;
    YxStrW text = ReadLanguageHotKeyText(&hr);
    // A missing key or value, or an empty text: the system's default. A value
    // that cannot be read as text is a setting not known.
    bool missing = hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    if (FAILED(hr) && !missing)
        return E_NOTIMPL;
    // Left Alt with Shift, entry "1", is the fallback.
    const wchar_t* value = SUCCEEDED(hr) && text.GetLength() ? text.GetStr() : L"1";
    for (const LanguageHotKey& k : kLanguageHotKeys)
    {
        // The setting's full length is compared, so "12" does not match "1". For the fallback,
        // where text is empty, the comparison runs to the terminator.
        if (YxStrCmpW(value, k.text, 0, text.GetLength() ? text.GetLength() : YX_SZ) != 0)
            continue;
        // Both outputs may be null. They are also written for the entry without keys, as zeros
        // beside its failure code.
        if (modifierVk)
            *modifierVk = k.modifier;
        if (keyVk)
            *keyVk = k.key;
        return k.hr;
    }
    return E_NOTIMPL;
}

HRESULT SetNextKeyboardLayout(UINT steps)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Sys", L"SetNextKeyboardLayout");
    BYTE modifier = 0, key = 0;
    hr = GetLanguageHotKey(&modifier, &key);
    if (FAILED(hr))
        return hr;
    // The modifier stays down through all the steps. For two steps with Alt and Shift: Alt down,
    // Shift down and up, Shift down and up, Alt up.
    if (modifier)
    {
        hr = SendKey(modifier, false, YX_SENDKEY_PRESS, 25);
        if (FAILED(hr))
            return hr;
    }
    for (UINT i = 0; i < steps && SUCCEEDED(hr); ++i)
    {
        hr = SendKey(key, false, YX_SENDKEY_PRESS, 25);
        if (SUCCEEDED(hr))
            hr = SendKey(key, false, YX_SENDKEY_RELEASE, 0);
    }
    // The modifier is let go even after a failed press.
    HRESULT hu = modifier ? SendKey(modifier, false, YX_SENDKEY_RELEASE, 0) : S_OK;
    // The first failure is the one reported; an error from letting the modifier go counts if the
    // steps went well.
    if (SUCCEEDED(hr))
        hr = hu;
    if (FAILED(hr))
        return hr;
    // Reported after all presses went out, with the number of steps; a failed sequence does not
    // get here.
    Keyboard().onLanguageHotKey(steps);
    PumpWait(25);
    return hr;
}

// --- key names ------------------------------------------------------------------------

namespace {

struct KeyNameSlot
{
    // Null marks a key without a name, for which GetKeyName writes the code in hexadecimal.
    const wchar_t* name;
    bool nonChar;
};

struct KeyNameTable
{
    KeyNameSlot slots[256];
    // Slots point into this array, so a copied table would still refer to the original; Names
    // hands it out by reference.
    wchar_t generated[256][12];  // names made from a pattern (F1, KEY_A, NUMPAD_0...)

    void Name(UINT vk, const wchar_t* name, bool nonChar) { slots[vk] = {name, nonChar}; }
    void Make(UINT vk, const wchar_t* prefix, wchar_t first, UINT index, bool nonChar)
    {
        // At most eight prefix characters, two digits and the terminator make 11 units, within the
        // 12 of a row. The index must stay below 100.
        wchar_t* p = generated[vk];
        UINT n = 0;
        for (const wchar_t* s = prefix; *s && n < 8; ++s)
            p[n++] = *s;
        if (first)
            p[n++] = first;
        else
        {
            // A leading digit is written from 10 up: index 12 with prefix F gives F12, index 5
            // gives F5.
            if (index >= 10)
                p[n++] = static_cast<wchar_t>(L'0' + index / 10);
            p[n++] = static_cast<wchar_t>(L'0' + index % 10);
        }
        p[n] = 0;
        slots[vk] = {p, nonChar};
    }

    KeyNameTable() : slots(), generated()
    {
        static const struct
        {
            BYTE vk;
            const wchar_t* name;
            bool nonChar;
        } fixed[] = {
            {8, L"BACK", true},
            {9, L"TAB", true},
            {12, L"CLEAR", true},
            {13, L"RETURN", true},
            {16, L"SHIFT_BOTH", true},
            {17, L"CTRL_BOTH", true},
            {18, L"ALT_BOTH", true},
            {19, L"PAUSE_BREAK", true},
            {27, L"ESCAPE", true},
            {32, L"SPACE", true},
            {33, L"PAGE_UP", true},
            {34, L"PAGE_DOWN", true},
            {35, L"END", true},
            {36, L"HOME", true},
            {37, L"ARROW_LEFT", true},
            {38, L"ARROW_UP", true},
            {39, L"ARROW_RIGHT", true},
            {40, L"ARROW_DOWN", true},
            {41, L"SELECT", true},
            {42, L"PRINT_SCR", true},
            {43, L"NUMPAD_EXECUTE", true},
            {44, L"SNAPSHOT", true},
            {45, L"INSERT", true},
            {46, L"DELETE", true},
            {47, L"HELP", true},
            {91, L"WIN_LEFT", true},
            {92, L"WIN_RIGHT", true},
            {144, L"NUM_LOCK", true},
            {145, L"SCROLL_LOCK", true},
            {160, L"SHIFT_LEFT", true},
            {161, L"SHIFT_RIGHT", true},
            {162, L"CTRL_LEFT", true},
            {163, L"CTRL_RIGHT", true},
            {164, L"ALT_LEFT", true},
            {165, L"ALT_RIGHT", true},
            {231, L"PACKET", true},
            {106, L"NUMPAD_MULTIPLY", false},
            {107, L"NUMPAD_ADD", false},
            {108, L"NUMPAD_SEPARATOR", false},
            {109, L"NUMPAD_SUBTRACT", false},
            {110, L"NUMPAD_DECIMAL", false},
            {111, L"NUMPAD_DIVIDE", false},
            {186, L"KEY_;:", false},
            {187, L"KEY_PLUS", false},
            {188, L"KEY_COMMA", false},
            {189, L"KEY_MINUS", false},
            {190, L"KEY_PERIOD", false},
            {191, L"KEY_QUESTION", false},
            {192, L"KEY_`~", false},
            {219, L"KEY_[{", false},
            {220, L"KEY_\\|", false},
            {221, L"KEY_]}", false},
            {222, L"KEY_'\"", false},
            {223, L"KEY_OEM_8", false},
        };
        for (const auto& f : fixed)
            Name(f.vk, f.name, f.nonChar);
        // F1 is key code 112, hence 111 + i, up to F24 at 135.
        for (UINT i = 1; i <= 24; ++i)
            Make(111 + i, L"F", 0, i, true);
        for (UINT i = 0; i <= 9; ++i)
        {
            // 48 and 96 are the codes of 0 on the main row and on the numeric pad. Neither range
            // meets the fixed names above, so the order of filling does not matter.
            Make(48 + i, L"KEY_", 0, i, false);
            Make(96 + i, L"NUMPAD_", 0, i, false);
        }
        for (UINT i = 0; i < 26; ++i)
            Make(65 + i, L"KEY_", static_cast<wchar_t>(L'A' + i), 0, false);
    }
};

// Built on first use; the initialisation of a local static is thread-safe.
const KeyNameTable& Names()
{
    static const KeyNameTable s_table;
    return s_table;
}

}  // namespace

YxStrW GetKeyName(BYTE vk, wchar_t ch, bool* nonChar)
{
    // A BYTE cannot exceed 255, so the index fits the table without a check.
    const KeyNameSlot& slot = Names().slots[vk];
    // A key name tells what was typed: its block is wiped when freed.
    YxStrW name;
    name.Resize(1);
    name.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (slot.name)
        name.AssignPart(slot.name, YX_SZ, YX_STROP_ADD);
    else
    {
        wchar_t hex[8];
        _snwprintf(hex, ARRAYSIZE(hex), L"0x%02X", static_cast<UINT>(vk));
        // _snwprintf leaves out the terminator when the buffer is full, so one is set. A name such
        // as 0x07 takes four characters and is not cut.
        hex[ARRAYSIZE(hex) - 1] = 0;
        name.AssignPart(hex, YX_SZ, YX_STROP_ADD);
    }
    // VK_PACKET carries a character instead of a real key, so that character is added: PACKET_x
    // for x, plain PACKET when ch is 0.
    if (vk == VK_PACKET && ch)
    {
        wchar_t tail[2] = {L'_', ch};
        name.AssignPart(tail, 2, YX_STROP_ADD);
    }
    // A key without a name reports false, as the table starts zeroed.
    if (nonChar)
        *nonChar = slot.nonChar;
    return name;
}

}  // namespace Sys
