// Key strokes and their text: the separators, the characters of a stroke and
// of strokes under a layout, the key state shared by several replays and the
// strokes' descriptor.
#include "KeyText.h"
#include "EngineText.h"

#include "YxGenI/StmMem.h"
#include "YxGenI/Trace.h"
#include "YxGenI/Transfer.h"

#include <stdio.h>

using namespace yxengine;

namespace {

// Hard separators end a word; soft ones are letters in some layout and end
// it only when hardOnly is false.
bool IsHardSeparator(wchar_t ch)
{
    switch (ch)
    {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2D:
    case 0x2F:
    case 0x3D:
    case 0x40:
    case 0x5C:
    case 0x5E:
    case 0x7C: return true;
    default: return false;
    }
}

bool IsSoftSeparator(wchar_t ch)
{
    switch (ch)
    {
    case 0x21:
    case 0x22:
    case 0x27:
    case 0x2C:
    case 0x2E:
    case 0x3A:
    case 0x3B:
    case 0x3C:
    case 0x3E:
    case 0x3F:
    case 0x60:
    case 0x7B:
    case 0x7D:
    case 0x7E: return true;
    default: return false;
    }
}

// The modifier keys a stroke's byte sets in a key state.
void ApplyModifiers(BYTE* state, BYTE mod)
{
    static const struct
    {
        BYTE bit;
        BYTE keys[3];
    } groups[] = {
        {YX_KEYMOD_SHIFT, {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}},
        {YX_KEYMOD_CTRL, {VK_CONTROL, VK_LCONTROL, VK_RCONTROL}},
        {YX_KEYMOD_ALT, {VK_MENU, VK_LMENU, VK_RMENU}},
    };
    for (const auto& g : groups)
        for (BYTE vk : g.keys)
            state[vk] = (mod & g.bit) ? 0x80 : 0;
    state[VK_LWIN] = 0;
    state[VK_RWIN] = 0;
}

// The layout whose last answer on this thread was a dead key, null for none.
thread_local HKL t_deadLayout = nullptr;

}  // namespace

bool IsSeparator(wchar_t ch, bool hardOnly) { return IsHardSeparator(ch) || (!hardOnly && IsSoftSeparator(ch)); }

bool IsTypingKey(KEY_DATA stroke)
{
    if (stroke.mod != 0 && stroke.mod != YX_KEYMOD_SHIFT)
        return false;
    BYTE vk = stroke.vk;
    return vk == VK_RETURN || vk == VK_SPACE || (vk >= 0x30 && vk <= 0x5A) || (vk >= 0x60 && vk <= 0x6F) ||
           (vk >= 0xBA && vk <= 0xE2);
}

bool IsDeadKeyPending() { return t_deadLayout != nullptr; }

HRESULT GetCharsFromKey(KEY_DATA stroke, HKL layout, wchar_t* buffer, UINT* count, const BYTE* keyState, bool* dead)
{
    *count = 0;
    buffer[0] = 0;
    if (dead)
        *dead = false;
    UINT scanCode = ::MapVirtualKeyW(stroke.vk, MAPVK_VK_TO_VSC);
    if (!scanCode)
        return YX_E_UNSUPPORTED;
    BYTE state[256];
    if (keyState)
        memcpy(state, keyState, sizeof state);
    else if (!::GetKeyboardState(state))
        memset(state, 0, sizeof state);
    ApplyModifiers(state, stroke.mod);
    int n = Sys::Keyboard().toUnicodeEx(stroke.vk, scanCode, state, buffer, 10, 0, layout);
    YxSecureZero(state, sizeof state);
    if (n < 0)
        t_deadLayout = layout;
    else if (n > 0 && layout == t_deadLayout)
        t_deadLayout = nullptr;
    if (dead)
        *dead = n < 0;
    if (n > 0)
    {
        *count = n < 10 ? static_cast<UINT>(n) : 9u;
        buffer[*count] = 0;
    }
    else
        buffer[0] = 0;
    return S_OK;
}

HRESULT GetTextFromKeys(YxStrW& text, const KEY_DATA* strokes, UINT count, HKL layout)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace;
    if (TraceOpen())
    {
        YxStrA lang = Sys::GetLayoutLangCode(layout);
        YxStrW scope;
        scope.Format(L"GetTextFromKeys(KL = %08X(%S))", static_cast<UINT>(reinterpret_cast<UINT_PTR>(layout)),
                     YxStrOrEmptyA(lang.GetStr()));
        trace.SetGlobalSink();
        trace.Begin(&hr, L"Sys", YxStrOrEmptyW(scope.GetStr()), YX_TRACE_DEFAULT, &YxGetHresMessage);
    }
    // Read once per replay, or once for all replays of a scope: each read
    // costs tens of microseconds.
    const CReplayKeyState* shared = CReplayKeyState::Current();
    BYTE saved[256];
    if (shared)
        memcpy(saved, shared->State(), sizeof saved);
    else if (!::GetKeyboardState(saved))
        memset(saved, 0, sizeof saved);
    hr = ReplayKeys(text, strokes, count, layout, saved);
    // The layout calls may have changed what the thread's keys look like.
    if (!shared)
        ::SetKeyboardState(saved);
    YxSecureZero(saved, sizeof saved);
    return hr;
}

HRESULT ReplayKeys(YxStrW& text, const KEY_DATA* strokes, UINT count, HKL layout, const BYTE* keyState, bool* sawDead)
{
    HRESULT hr = S_OK;
    if (sawDead)
        *sawDead = false;
    text.SetLength(0);
    MakeWiped(text);
    wchar_t chars[10];
    for (UINT i = 0; i < count && SUCCEEDED(hr); ++i)
    {
        if (!strokes[i].vk)
            continue;
        UINT n = 0;
        bool dead = false;
        hr = GetCharsFromKey(strokes[i], layout, chars, &n, keyState, &dead);
        if (dead && sawDead)
            *sawDead = true;
        if (SUCCEEDED(hr) && n)
            hr = text.AssignPart(chars, n, YX_STROP_ADD);
    }
    YxSecureZero(chars, sizeof chars);
    return hr;
}

HKL GetInputKeyboardLayout(const CurInputInfo& input)
{
    DWORD thread = input.hwndInput ? ::GetWindowThreadProcessId(input.hwndInput, nullptr) : 0;
    return Sys::Keyboard().getLayout(thread);
}

// --- the strokes' descriptor --------------------------------------------------------------

int CSwitcherWordInfo::CompareKey(UINT_PTR, void*, UINT, const KEY_DATA* item, const KEY_DATA* key, UINT) const
{
    int a = (item->mod << 8) | item->vk;
    int b = (key->mod << 8) | key->vk;
    return a < b ? -1 : (a > b ? 1 : 0);
}

HRESULT CSwitcherWordInfo::SaveItem(UINT_PTR, void*, UINT, const KEY_DATA* item, IYxSeqStm* stm) const
{
    BYTE b[2] = {item->mod, item->vk};
    return YxStmWriteExact(stm, b, 2);
}

HRESULT CSwitcherWordInfo::LoadItem(UINT_PTR, void*, UINT, KEY_DATA* item, IYxSeqStm* stm) const
{
    BYTE b[2];
    HRESULT hr = YxStmReadExact(stm, b, 2);
    if (SUCCEEDED(hr))
    {
        item->mod = b[0];
        item->vk = b[1];
    }
    return hr;
}

// --- the key state of several replays ------------------------------------------------

namespace {

thread_local CReplayKeyState* t_replayKeyState = nullptr;

}  // namespace

CReplayKeyState::CReplayKeyState() : m_outer(t_replayKeyState)
{
    if (!::GetKeyboardState(m_state))
        memset(m_state, 0, sizeof m_state);
    t_replayKeyState = this;
}

CReplayKeyState::~CReplayKeyState()
{
    // The layout calls may have changed what the thread's keys look like.
    ::SetKeyboardState(m_state);
    YxSecureZero(m_state, sizeof m_state);
    t_replayKeyState = m_outer;
}

const CReplayKeyState* CReplayKeyState::Current() { return t_replayKeyState; }
