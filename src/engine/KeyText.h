// Key strokes and the text they type: the strokes of a word, the characters
// of a stroke and of strokes under a layout, and a character's keys.
#pragma once

#include "CurInput.h"
#include "Sys.h"

#include "YxGenI/Arr.h"

// --- a character's keys --------------------------------------------------------------

#define YX_CHARKEYS_MAX 5
// Set when a key needs Ctrl or Alt, or the keys come from the accent table.
#define YX_CHARKEYS_SPECIAL 0x01
// The keys that type one character under one layout.
struct CHAR_KEYS
{
    BYTE flags;
    KEY_DATA keys[YX_CHARKEYS_MAX];
    UINT count;
    UINT layoutIndex;  // in the installed layouts' list
};

// The keys of a character under a layout: its own key, else for an accented
// letter without one the keys of its accent followed by those of its letter
// (the way a layout with dead keys types it). YX_E_UNSUPPORTED when the layout
// cannot type it, E_OUTOFMEMORY beyond YX_CHARKEYS_MAX keys. out.layoutIndex
// is left to the caller.
HRESULT CharToKeys(wchar_t ch, HKL layout, CHAR_KEYS& out);

// Key strokes of a word: grows by ten, wiped when freed or moved, saved as
// two bytes each.
class CSwitcherWordInfo : public YxArrDataInfoT<CSwitcherWordInfo, KEY_DATA, const KEY_DATA*, 10, YX_ARR_WIPE>
{
public:
    int CompareKey(UINT_PTR, void*, UINT, const KEY_DATA* item, const KEY_DATA* key, UINT) const override;
    HRESULT SaveItem(UINT_PTR, void*, UINT, const KEY_DATA* item, IYxSeqStm* stm) const override;
    HRESULT LoadItem(UINT_PTR, void*, UINT, KEY_DATA* item, IYxSeqStm* stm) const override;
};
typedef YxArrDataT<KEY_DATA, CSwitcherWordInfo> CSwitcherStrokes;

// The separators, by code point: hard ones always, soft ones unless hardOnly.
bool IsSeparator(wchar_t ch, bool hardOnly);
// A stroke of Shift or no modifier on a key that types.
bool IsTypingKey(KEY_DATA stroke);
// The characters of a stroke under a layout (at most 9 and a terminator);
// the count (0 for none, also for a dead key). E_UNSUPPORTED for a key without
// a scan code. The keyboard state of the thread is read when keyState is null.
// dead (optional) tells whether the stroke was a dead key, left pending.
HRESULT GetCharsFromKey(KEY_DATA stroke, HKL layout, wchar_t* buffer, UINT* count, const BYTE* keyState = nullptr,
                        bool* dead = nullptr);
// Whether a dead key that a layout call of this thread left may still be
// pending, so that the next stroke would be combined with it. Set when a
// stroke is a dead key; cleared when the layout that left it gives characters
// again (any other layout's answer leaves it set: the flag errs on "pending").
bool IsDeadKeyPending();
// The text of strokes under a layout; the thread's keyboard state is kept.
HRESULT GetTextFromKeys(YxStrW& text, const KEY_DATA* strokes, UINT count, HKL layout);
// The same with the given key state, which the caller reads and puts back;
// sawDead (optional) tells whether a stroke was a dead key.
HRESULT ReplayKeys(YxStrW& text, const KEY_DATA* strokes, UINT count, HKL layout, const BYTE* keyState,
                   bool* sawDead = nullptr);
// The thread's keyboard state saved once for several replays on the thread:
// while one is alive, GetTextFromKeys replays with its copy instead of saving
// and restoring the state itself, and the scope restores it at its end (under
// Wine each read or write of the state is a round trip to the server). The
// layout decision takes its state from its caller instead (ReplayKeys).
class CReplayKeyState
{
public:
    CReplayKeyState();
    ~CReplayKeyState();
    CReplayKeyState(const CReplayKeyState&) = delete;
    CReplayKeyState& operator=(const CReplayKeyState&) = delete;

    // The innermost scope of the calling thread, or null.
    static const CReplayKeyState* Current();
    const BYTE* State() const { return m_state; }

private:
    BYTE m_state[256];
    CReplayKeyState* m_outer;
};
// GetKeyboardLayout of the thread that owns the focused window.
HKL GetInputKeyboardLayout(const CurInputInfo& input);
