// The keyboard seam: the system's layout calls, and the fake keyboard that
// YX_FAKE_KEYBOARD selects, with one current layout for every thread.
#include "Sys.h"

#include "YxGenI/Trace.h"

#include <atomic>

namespace {

// --- the system's calls --------------------------------------------------------------

int WINAPI RealToUnicodeEx(UINT vk, UINT scanCode, const BYTE* keyState, LPWSTR buffer, int count, UINT flags,
                           HKL layout)
{
    return ::ToUnicodeEx(vk, scanCode, keyState, buffer, count, flags, layout);
}

void RealOnLanguageHotKey(UINT) {}

// The table is filled by position, so its entries must stay in the order of the fields in
// Sys::KeyboardApi.
const Sys::KeyboardApi kReal = {&::GetKeyboardLayoutList, &::GetKeyboardLayout, &RealToUnicodeEx,
                                &::VkKeyScanExW,          &::SendInput,         &RealOnLanguageHotKey};

// --- the fake ------------------------------------------------------------------------

struct FakeKeyChars
{
    BYTE vk;
    wchar_t normal;
    wchar_t shifted;
};

#include "FakeLayoutTables.inc"

// A dead key: what the key leaves pending, and its compositions.
struct DeadKey
{
    BYTE vk;
    bool shifted;
    wchar_t accent;
    const wchar_t* pairs;  // base, composed, base, composed...
};

// A pending dead key is remembered by its position here plus one, and the first matching row wins.
// A key may have one row for each shift state: 0xDE leaves an apostrophe alone and a double quote
// with Shift.
const DeadKey kIntlDeadKeys[] = {
    {0xDE, false, L'\'',
     L"a\u00E1e\u00E9i\u00EDo\u00F3u\u00FAy\u00FDc\u00E7A\u00C1E\u00C9I\u00CDO\u00D3U\u00DAY\u00DDC\u00C7"},
    {0xDE, true, L'"', L"a\u00E4e\u00EBi\u00EFo\u00F6u\u00FCy\u00FFA\u00C4E\u00CBI\u00CFO\u00D6U\u00DC"},
    {0xC0, false, L'`', L"a\u00E0e\u00E8i\u00ECo\u00F2u\u00F9A\u00C0E\u00C8I\u00CCO\u00D2U\u00D9"},
    {0xC0, true, L'~', L"a\u00E3o\u00F5n\u00F1A\u00C3O\u00D5N\u00D1"},
    {0x36, true, L'^', L"a\u00E2e\u00EAi\u00EEo\u00F4u\u00FBA\u00C2E\u00CAI\u00CEO\u00D4U\u00DB"},
};

struct FakeLayout
{
    HKL hkl;
    const FakeKeyChars* keys;
    UINT keyCount;
    wchar_t decimal;  // the numeric keypad's decimal key
    bool deadKeys;
};

#define YX_FAKE_HKL(v) reinterpret_cast<HKL>(static_cast<UINT_PTR>(v))

// The first and third entries share one key table and differ in the handle and in deadKeys, which
// alone turns on the accent handling.
const FakeLayout kFakeLayouts[] = {
    {YX_FAKE_HKL(0x04090409u), kFakeUs, ARRAYSIZE(kFakeUs), L'.', false},
    {YX_FAKE_HKL(0x04190419u), kFakeRu, ARRAYSIZE(kFakeRu), L',', false},
    {YX_FAKE_HKL(0xF0010409u), kFakeUs, ARRAYSIZE(kFakeUs), L'.', true},
};

#define YX_FAKE_MAX_LAYOUTS 8

// The fake's state. The list changes only when a test selects it; the
// current index and the pending dead key change from any thread.
struct FakeState
{
    // Points into kFakeLayouts, which lives as long as the program, so nothing is freed. Only the
    // first count slots mean anything.
    const FakeLayout* layouts[YX_FAKE_MAX_LAYOUTS];
    std::atomic<UINT> count;
    std::atomic<UINT> current;
    std::atomic<UINT> deadPending;  // index into kIntlDeadKeys + 1, 0 for none
};
// Static storage starts zeroed: no layouts, no pending accent. Until a list is selected the fake
// calls find nothing.
FakeState g_fake;

// Looks only among the selected layouts, so a handle known to kFakeLayouts but left out of the
// list gives null, like a layout that is not installed.
const FakeLayout* FakeLayoutOf(HKL hkl)
{
    UINT n = g_fake.count.load();
    for (UINT i = 0; i < n; ++i)
        if (g_fake.layouts[i]->hkl == hkl)
            return g_fake.layouts[i];
    return nullptr;
}

// Follows GetKeyboardLayoutList: a count of 0 asks for the number of layouts, and an array that is
// too short gets nothing, with 0 returned and the error set.
int WINAPI FakeGetLayoutList(int count, HKL* list)
{
    int n = static_cast<int>(g_fake.count.load());
    if (count == 0 || !list)
        return n;
    if (count < n)
    {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < n; ++i)
        list[i] = g_fake.layouts[i]->hkl;
    return n;
}

// The thread is ignored because the fake has one current layout for all. Taking the index modulo
// the count keeps it inside the list.
HKL WINAPI FakeGetLayout(DWORD)
{
    UINT n = g_fake.count.load();
    if (!n)
        return nullptr;
    return g_fake.layouts[g_fake.current.load() % n]->hkl;
}

// Moves forward and wraps around: with three layouts and index 2 current, two steps give (2 + 2) %
// 3 = 1.
void FakeOnLanguageHotKey(UINT steps)
{
    UINT n = g_fake.count.load();
    if (n)
        g_fake.current.store((g_fake.current.load() + steps) % n);
}

const FakeKeyChars* FindKey(const FakeLayout* layout, UINT vk)
{
    for (UINT i = 0; i < layout->keyCount; ++i)
        if (layout->keys[i].vk == vk)
            return &layout->keys[i];
    return nullptr;
}

// CharUpperW and CharLowerW take a single character in the low word of the pointer.
wchar_t CharCase(wchar_t ch, bool upper)
{
    LPWSTR p = reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(ch));
    return static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(upper ? ::CharUpperW(p) : ::CharLowerW(p)));
}

// Caps Lock acts on the keys whose character has two cases.
bool IsCaseLetter(wchar_t ch) { return CharCase(ch, true) != CharCase(ch, false); }

// The character of a key under the layout with the key state, 0 for none.
wchar_t FakeCharOf(const FakeLayout* layout, UINT vk, const BYTE* state, bool* dead, UINT* deadIndex)
{
    *dead = false;
    // In a key state array the high bit means the key is down and the low bit means it is toggled
    // on, so Caps Lock is tested with 0x01 and the others with 0x80.
    bool shift = (state[VK_SHIFT] & 0x80) != 0;
    bool ctrl = (state[VK_CONTROL] & 0x80) != 0;
    bool alt = (state[VK_MENU] & 0x80) != 0;
    bool caps = (state[VK_CAPITAL] & 0x01) != 0;
    if (ctrl && alt)
        return 0;  // no AltGr characters in these layouts
    // Ctrl with a letter gives the control character whatever the layout: Ctrl+A is 1, Ctrl+Z is
    // 26. Shift plays no part here.
    if (ctrl)
    {
        if (vk >= 'A' && vk <= 'Z')
            return static_cast<wchar_t>(vk - 'A' + 1);
        return vk == VK_RETURN ? L'\n' : 0;
    }
    // The keypad and the control keys are answered before the layout's table is searched; of these
    // only the decimal key depends on the layout.
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<wchar_t>(L'0' + (vk - VK_NUMPAD0));
    switch (vk)
    {
    case VK_MULTIPLY: return L'*';
    case VK_ADD: return L'+';
    case VK_SUBTRACT: return L'-';
    case VK_DIVIDE: return L'/';
    case VK_DECIMAL: return layout->decimal;
    case VK_RETURN: return L'\r';
    case VK_TAB: return L'\t';
    default: break;
    }
    const FakeKeyChars* key = FindKey(layout, vk);
    if (!key)
        return 0;
    // Caps Lock swaps the two columns instead of forcing the shifted one, so Shift with Caps Lock
    // gives the normal character again. The test is on this layout's character, so the same key
    // may react in one layout and not in another.
    if (caps && IsCaseLetter(key->normal))
        shift = !shift;
    if (layout->deadKeys)
    {
        for (UINT i = 0; i < ARRAYSIZE(kIntlDeadKeys); ++i)
            if (kIntlDeadKeys[i].vk == vk && kIntlDeadKeys[i].shifted == shift)
            {
                *dead = true;
                *deadIndex = i;
                return kIntlDeadKeys[i].accent;
            }
    }
    return shift ? key->shifted : key->normal;
}

// Returns what ToUnicodeEx does: -1 for a dead key, 0 for no character, else the number of units
// written, without a terminator. The scan code and the flags are ignored, so each call that yields
// a character under a dead-key layout also uses up or sets the pending accent.
int WINAPI FakeToUnicodeEx(UINT vk, UINT, const BYTE* keyState, LPWSTR buffer, int count, UINT, HKL hkl)
{
    const FakeLayout* layout = FakeLayoutOf(hkl);
    if (!layout || !keyState || !buffer || count <= 0)
        return 0;
    bool dead = false;
    UINT deadIndex = 0;
    wchar_t ch = FakeCharOf(layout, vk, keyState, &dead, &deadIndex);
    // Leaves before the pending accent is taken, so pressing a key without a character, such as
    // Shift, between the accent and its letter does not lose the accent.
    if (!ch)
        return 0;
    // Reading and clearing are one atomic step, so two threads cannot both use the same accent. A
    // layout without dead keys leaves the pending one alone.
    UINT pending = layout->deadKeys ? g_fake.deadPending.exchange(0) : 0;
    if (dead)
    {
        if (pending)
        {
            // Two dead keys: both accents, nothing pending.
            buffer[0] = kIntlDeadKeys[pending - 1].accent;
            if (count < 2)
                return 1;
            buffer[1] = ch;
            return 2;
        }
        // Stored plus one because 0 stands for no pending accent.
        g_fake.deadPending.store(deadIndex + 1);
        buffer[0] = ch;
        return -1;
    }
    if (!pending)
    {
        buffer[0] = ch;
        return 1;
    }
    // From here a pending accent meets an ordinary character. With the apostrophe pending (stored
    // as 1), e is found in the pairs of row 0 and comes out as the single unit U+00E9.
    const DeadKey& d = kIntlDeadKeys[pending - 1];
    // Space after an accent gives the accent by itself, and the space is swallowed.
    if (ch == L' ')
    {
        buffer[0] = d.accent;
        return 1;
    }
    for (const wchar_t* p = d.pairs; p[0] && p[1]; p += 2)
        if (p[0] == ch)
        {
            buffer[0] = p[1];
            return 1;
        }
    // No composition exists: the accent and the character come out as two units, so an apostrophe
    // and then x give both. A buffer for one unit gets only the accent.
    buffer[0] = d.accent;
    if (count < 2)
        return 1;
    buffer[1] = ch;
    return 2;
}

// The low byte is the key and 0x100 says that Shift is needed: a shifted character on key 0x41
// gives 0x141. Within a key the normal column is tried first, and the first key in the table that
// has the character wins. -1 means that no key has it.
SHORT WINAPI FakeVkKeyScanEx(WCHAR ch, HKL hkl)
{
    const FakeLayout* layout = FakeLayoutOf(hkl);
    if (!layout)
        return -1;
    for (UINT i = 0; i < layout->keyCount; ++i)
    {
        if (layout->keys[i].normal == ch)
            return layout->keys[i].vk;
        if (layout->keys[i].shifted == ch)
            return static_cast<SHORT>(0x100 | layout->keys[i].vk);
    }
    return -1;
}

// Only the layout calls are faked; the events still go to the system. Having it in the table lets
// a test wrap the sender.
UINT WINAPI FakeSendInput(UINT count, LPINPUT inputs, int size) { return ::SendInput(count, inputs, size); }

const Sys::KeyboardApi kFake = {&FakeGetLayoutList, &FakeGetLayout, &FakeToUnicodeEx,
                                &FakeVkKeyScanEx,   &FakeSendInput, &FakeOnLanguageHotKey};

// --- the choice ------------------------------------------------------------------------

std::atomic<const Sys::KeyboardApi*> g_override{nullptr};
// The choice kept from the environment or from SelectFakeKeyboard; null means that none has been
// made yet. g_override goes before it.
std::atomic<const Sys::KeyboardApi*> g_chosen{nullptr};

// Stops at the first character that is not a digit, the terminating zero included, so a short text
// is not read past its end. The value is written only on success.
bool ParseHex8(const wchar_t* p, UINT* value)
{
    UINT v = 0;
    for (int i = 0; i < 8; ++i)
    {
        wchar_t c = p[i];
        UINT d;
        if (c >= L'0' && c <= L'9')
            d = c - L'0';
        else if (c >= L'a' && c <= L'f')
            d = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            d = c - L'A' + 10;
        else
            return false;
        v = (v << 4) | d;
    }
    *value = v;
    return true;
}

// The layouts of a list, or false when it is malformed (unknown layouts,
// repeats, more than eight, anything but 8 digits between commas).
bool ParseFakeList(const wchar_t* list, const FakeLayout** out, UINT* count)
{
    *count = 0;
    if (!list)
        return false;
    const wchar_t* p = list;
    for (;;)
    {
        UINT value;
        // The digits are checked first, which also refuses an empty list and one ending in a
        // comma: after the comma the terminator is not a digit.
        if (!ParseHex8(p, &value) || *count == YX_FAKE_MAX_LAYOUTS)
            return false;
        const FakeLayout* found = nullptr;
        for (const FakeLayout& l : kFakeLayouts)
            if (l.hkl == YX_FAKE_HKL(value))
                found = &l;
        if (!found)
            return false;
        for (UINT i = 0; i < *count; ++i)
            if (out[i] == found)
                return false;
        out[(*count)++] = found;
        // ParseHex8 has accepted eight digits here, so the step cannot jump over the terminator.
        p += 8;
        if (*p == 0)
            return true;
        if (*p != L',')
            return false;
        ++p;
    }
}

void TraceRefusedList()
{
    YxP<IYxLog> sink;
    if (YxGetTraceSink(sink))
        sink->Write(YX_LOG_WARNING, L"Sys", L"YX_FAKE_KEYBOARD is malformed; the system's keyboard is used");
}

const Sys::KeyboardApi* ChooseFromEnvironment()
{
    // The variable's text is the tester's: a long one is malformed, never read past the buffer.
    wchar_t text[8 * YX_FAKE_MAX_LAYOUTS + YX_FAKE_MAX_LAYOUTS + 2];
    // Eight layouts with their commas and the terminator take 72 units and the buffer holds 74.
    // For a longer value the call returns the size it needs, which is not below the buffer's size
    // and is refused below.
    DWORD n = ::GetEnvironmentVariableW(L"YX_FAKE_KEYBOARD", text, ARRAYSIZE(text));
    // 0 covers a variable that is not set as well as an empty one; neither writes a trace line.
    if (n == 0)
        return &kReal;
    if (n >= ARRAYSIZE(text) || FAILED(Sys::SelectFakeKeyboard(text)))
    {
        TraceRefusedList();
        return &kReal;
    }
    return &kFake;
}

}  // namespace

namespace Sys {

const KeyboardApi& RealKeyboard() { return kReal; }

// A table set by SetKeyboard wins, then the remembered choice, and only without both is the
// environment read.
const KeyboardApi& Keyboard()
{
    const KeyboardApi* api = g_override.load(std::memory_order_acquire);
    if (api)
        return *api;
    api = g_chosen.load(std::memory_order_acquire);
    if (api)
        return *api;
    // Two first callers may both read the environment; they choose alike.
    api = ChooseFromEnvironment();
    const KeyboardApi* expected = nullptr;
    // When the exchange fails, expected receives the table already stored, and that one is used.
    // This is the normal way for a valid fake list too, since SelectFakeKeyboard has stored the
    // fake by then.
    if (!g_chosen.compare_exchange_strong(expected, api))
        api = expected;
    return *api;
}

HRESULT SelectFakeKeyboard(const wchar_t* list)
{
    // Parsed into a local array first, so a malformed list leaves the fake's state and the
    // keyboard in use as they were.
    const FakeLayout* layouts[YX_FAKE_MAX_LAYOUTS];
    UINT count = 0;
    if (!ParseFakeList(list, layouts, &count))
        return E_INVALIDARG;
    // The count goes to zero before the slots change and is set again after them, so a call
    // starting in between finds no layouts instead of a half-written list. The fake is put in use
    // last, when its state is complete.
    g_fake.count.store(0);
    for (UINT i = 0; i < count; ++i)
        g_fake.layouts[i] = layouts[i];
    g_fake.current.store(0);
    g_fake.deadPending.store(0);
    g_fake.count.store(count);
    g_chosen.store(&kFake, std::memory_order_release);
    return S_OK;
}

// Only the pointer is kept, so the table must outlive its use.
void SetKeyboard(const KeyboardApi* api) { g_override.store(api, std::memory_order_release); }

// Drops a table set by SetKeyboard as well. The fake's own state stays until the next successful
// selection resets it.
void ResetKeyboard()
{
    g_override.store(nullptr);
    g_chosen.store(nullptr);
}

}  // namespace Sys
