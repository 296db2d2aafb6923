// Which installed layout the strokes of a word belong to.
#pragma once

#include "Dictionary.h"
#include "KeyText.h"
#include "Sys.h"

struct IYxSeqStm;

// The decision's answer when more than one layout knows the word.
#define YX_LAYOUT_AMBIGUOUS (reinterpret_cast<HKL>(static_cast<INT_PTR>(-1)))

// Drops the separators at the piece's end and keeps what follows its last
// hard separator; true when the word was followed by separators (completed).
bool TrimWordTail(const wchar_t*& piece, UINT& length);
// Drops the characters before the piece's first letter (IsCharAlphaW): an
// opening quote, bracket or digit never belongs to a word of the lists.
void TrimWordHead(const wchar_t*& piece, UINT& length);
// 1 when the text has two characters or more, the first upper case and no
// later one lower case; else 0.
int IsAllUpperCase(const wchar_t* chars, UINT length);
// The excluded words' part of the decision: whether the lower-case piece of
// the case class is one of the user's words.
typedef bool (*YxExclWordCheck)(void* context, const wchar_t* piece, UINT length, int caseClass);
// The texts of a word's strokes under each installed layout, kept with the
// word (and protected with it) between its keys, so that the decision after a
// new stroke only adds that stroke's characters to each text. A text is
// extended only while it is what a replay of every stroke would make: the
// strokes, the layouts and the lock keys are those it was made with plus the
// new stroke, it was made without a dead key pending at its start or among
// its strokes, and none is pending now. Anything else (Backspace, a new word
// or start, a dead key, another layout list, Caps Lock) replays the strokes.
class CLayoutTexts
{
public:
    // Words typed under more layouts than this are replayed on every key.
    static const UINT kMaxLayouts = 8;

    CLayoutTexts();
    CLayoutTexts(const CLayoutTexts&) = delete;
    CLayoutTexts& operator=(const CLayoutTexts&) = delete;

    void Clear();
    HRESULT Save(IYxSeqStm* stm) const;
    // A stream that does not hold texts of this form leaves them cleared.
    HRESULT Load(IYxSeqStm* stm);
    // The bytes Save writes at most.
    UINT SavedSizeBound() const;

    UINT GetCount() const { return m_count; }
    HKL GetLayout(UINT i) const { return m_layouts[i]; }
    const YxStrW& GetText(UINT i) const { return m_texts[i]; }
    // Only replays, never extends (tests compare the two ways).
    void SetReplayOnly(bool on) { m_replayOnly = on; }
    // How many of the layouts' texts the last decision extended, and replayed.
    UINT GetExtended() const { return m_extended; }
    UINT GetReplayed() const { return m_replayed; }

private:
    friend HKL DecideLayoutOfWord(const CDictionary&, YxExclWordCheck, void*, HKL, const KEY_DATA*, UINT, BYTE*,
                                  const BYTE*, CLayoutTexts*);
    // The lock keys of a key state that change what a stroke types.
    static BYTE LockBits(const BYTE* keyState);
    bool Extends(const YxArrDataT<HKL>& layouts, const KEY_DATA* strokes, UINT count, BYTE locks) const;

    CSwitcherStrokes m_strokes;  // the strokes the texts are of
    UINT m_count;
    HKL m_layouts[kMaxLayouts];
    bool m_exact[kMaxLayouts];  // may be extended
    YxStrW m_texts[kMaxLayouts];
    BYTE m_locks;
    bool m_replayOnly;
    UINT m_extended;
    UINT m_replayed;
};

// Which installed layout the strokes' word belongs to: 0 to keep it,
// YX_LAYOUT_AMBIGUOUS, or the one other layout that knows it. completed
// (optional) is set when the answer comes from completed words. keyState: the
// key state the strokes are typed with (the thread's, read here, when null);
// when strokes are replayed (more than one, or the state was read here), the
// thread's state is saved once and put back once at the end. texts
// (optional): the word's texts under the layouts, extended or replayed and
// kept for the next stroke.
HKL DecideLayoutOfWord(const CDictionary& dictionary, YxExclWordCheck excluded, void* context, HKL current,
                       const KEY_DATA* strokes, UINT count, BYTE* completed, const BYTE* keyState = nullptr,
                       CLayoutTexts* texts = nullptr);
