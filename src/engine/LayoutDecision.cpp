// The layout decision: the word's strokes replayed under every installed
// layout, each text trimmed, lower-cased and looked up in the excluded words
// and the dictionary. It runs after every typing key inside the keyboard
// callback, so it allocates only the replayed text.
#include "LayoutDecision.h"
#include "Hooker.h"
#include "KeyText.h"
#include "EngineText.h"

#include "YxGenI/Trace.h"
#include "YxGenI/Transfer.h"

#include <stdio.h>

using namespace yxengine;

namespace {

uint32_t HandleValue(HKL layout) { return static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(layout)); }

// A match variable: the layout when it was empty, else ambiguous.
void Merge(HKL& variable, HKL layout) { variable = variable ? YX_LAYOUT_AMBIGUOUS : layout; }

}  // namespace

bool TrimWordTail(const wchar_t*& piece, UINT& length)
{
    if (!piece || !length)
        return false;
    UINT end = length;
    while (end && IsSeparator(piece[end - 1], false))
        --end;
    bool completed = end < length;
    length = end;
    if (!length)
        return true;
    for (UINT pos = length; pos-- > 0;)
        if (IsSeparator(piece[pos], true))
        {
            piece += pos + 1;
            length -= pos + 1;
            break;
        }
    return completed;
}

void TrimWordHead(const wchar_t*& piece, UINT& length)
{
    // A quote or bracket before a word is no letter of the layout's word.
    while (piece && length && !::IsCharAlphaW(*piece))
    {
        ++piece;
        --length;
    }
}

int IsAllUpperCase(const wchar_t* chars, UINT length)
{
    if (!chars || length < 2 || !::IsCharUpperW(chars[0]))
        return 0;
    for (UINT i = 1; i < length; ++i)
        if (::IsCharLowerW(chars[i]))
            return 0;
    return 1;
}

// --- the word's texts under the layouts ---------------------------------------------------

CLayoutTexts::CLayoutTexts() : m_count(0), m_locks(0), m_replayOnly(false), m_extended(0), m_replayed(0)
{
    for (UINT i = 0; i < kMaxLayouts; ++i)
    {
        m_layouts[i] = nullptr;
        m_exact[i] = false;
        MakeWiped(m_texts[i]);
    }
}

void CLayoutTexts::Clear()
{
    m_strokes.SetCount(0);
    for (UINT i = 0; i < m_count; ++i)
    {
        m_texts[i].Free();
        MakeWiped(m_texts[i]);
        m_layouts[i] = nullptr;
        m_exact[i] = false;
    }
    m_count = 0;
    m_locks = 0;
}

BYTE CLayoutTexts::LockBits(const BYTE* keyState)
{
    return static_cast<BYTE>((keyState[VK_CAPITAL] & 1) | ((keyState[VK_KANA] & 1) << 1) |
                             ((keyState[VK_KANA] & 0x80) ? 4 : 0) | ((keyState[VK_OEM_8] & 0x80) ? 8 : 0));
}

bool CLayoutTexts::Extends(const YxArrDataT<HKL>& layouts, const KEY_DATA* strokes, UINT count, BYTE locks) const
{
    if (m_replayOnly || !m_count || m_count != layouts.GetCount() || locks != m_locks ||
        m_strokes.GetCount() + 1 != count)
        return false;
    for (UINT i = 0; i < m_count; ++i)
        if (m_layouts[i] != layouts[i])
            return false;
    for (UINT i = 0; i + 1 < count; ++i)
        if (!(m_strokes[i] == strokes[i]))
            return false;
    return true;
}

UINT CLayoutTexts::SavedSizeBound() const
{
    UINT size = 32 + m_strokes.GetCount() * 2;
    for (UINT i = 0; i < m_count; ++i)
        size += 24 + m_texts[i].GetLength() * 2;
    return size;
}

HRESULT CLayoutTexts::Save(IYxSeqStm* stm) const
{
    HRESULT hr = YxStmWriteLen(stm, m_count);
    for (UINT i = 0; i < m_count && SUCCEEDED(hr); ++i)
    {
        const uint32_t layout = HandleValue(m_layouts[i]);
        BYTE head[5] = {static_cast<BYTE>(layout), static_cast<BYTE>(layout >> 8), static_cast<BYTE>(layout >> 16),
                        static_cast<BYTE>(layout >> 24), static_cast<BYTE>(m_exact[i] ? 1 : 0)};
        hr = YxStmWriteExact(stm, head, sizeof head);
        if (SUCCEEDED(hr))
            hr = m_texts[i].Save(stm);
    }
    if (SUCCEEDED(hr))
        hr = YxStmWriteExact(stm, &m_locks, 1);
    if (SUCCEEDED(hr))
        hr = m_strokes.Save(stm);
    return hr;
}

HRESULT CLayoutTexts::Load(IYxSeqStm* stm)
{
    Clear();
    uint32_t count = 0;
    HRESULT hr = YxStmReadLen(stm, &count);
    if (SUCCEEDED(hr) && count > kMaxLayouts)
        hr = YX_E_FILE_CORRUPT;
    for (UINT i = 0; i < count && SUCCEEDED(hr); ++i)
    {
        BYTE head[5];
        hr = YxStmReadExact(stm, head, sizeof head);
        if (SUCCEEDED(hr))
            hr = m_texts[i].Load(stm);
        MakeWiped(m_texts[i]);
        if (SUCCEEDED(hr))
        {
            const uint32_t layout = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
            m_layouts[i] = reinterpret_cast<HKL>(static_cast<UINT_PTR>(layout));
            m_exact[i] = head[4] != 0;
            m_count = i + 1;
        }
    }
    if (SUCCEEDED(hr))
        hr = YxStmReadExact(stm, &m_locks, 1);
    if (SUCCEEDED(hr))
        hr = m_strokes.Load(stm);
    if (FAILED(hr))
        Clear();
    return hr;
}

// --- the decision -------------------------------------------------------------------------

HKL DecideLayoutOfWord(const CDictionary& dictionary, YxExclWordCheck excluded, void* context, HKL current,
                       const KEY_DATA* strokes, UINT count, BYTE* completedOut, const BYTE* keyState,
                       CLayoutTexts* texts)
{
    HKL result = nullptr;
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"GetNeededLangOfLastWord");
    if (completedOut)
        *completedOut = 0;
    YxArrDataT<HKL> layouts;
    hr = Sys::GetKeyboardLayouts(layouts);
    if (FAILED(hr))
        return nullptr;
    if (!layouts.GetCount() || !strokes || !count)
    {
        if (texts)
            texts->Clear();
        return nullptr;
    }
    // The key state of the replays: the caller's, or read here (and put back
    // at the end).
    BYTE state[256];
    bool ownState = keyState == nullptr;
    if (ownState && !::GetKeyboardState(state))
        memset(state, 0, sizeof state);
    const BYTE* replayState = ownState ? state : keyState;
    if (TraceOpen())
    {
        YxStrA code = Sys::GetLayoutLangCode(current);
        wchar_t line[64];
        _snwprintf(line, ARRAYSIZE(line), L"CurrentKeyboardLayout: KL = %08X(%S)", HandleValue(current),
                   YxStrOrEmptyA(code.GetStr()));
        line[ARRAYSIZE(line) - 1] = 0;
        YxP<IYxLog> sink;
        if (YxGetTraceSink(sink))
            sink->Write(YX_LOG_INFO, L"Switcher", line);
    }

    const BYTE locks = CLayoutTexts::LockBits(replayState);
    const bool extend = texts && texts->Extends(layouts, strokes, count, locks);
    const bool keep = texts && layouts.GetCount() <= CLayoutTexts::kMaxLayouts;
    if (texts)
    {
        texts->m_extended = texts->m_replayed = 0;
        if (!extend)
        {
            bool replayOnly = texts->m_replayOnly;
            texts->Clear();
            texts->m_replayOnly = replayOnly;
        }
    }
    // A replay's layout calls may change what the thread's keys look like:
    // the thread's state is saved before the first and put back once after
    // the last (the caller's state may be one it made, not the thread's).
    bool replayed = false;
    BYTE saved[256];
    HKL whole = nullptr;
    HKL finished = nullptr;
    HKL partial = nullptr;
    YxStrW own;
    MakeWiped(own);
    YxStrW work;
    MakeWiped(work);
    wchar_t chars[10];
    for (UINT i = 0; i < layouts.GetCount(); ++i)
    {
        HKL layout = layouts[i];
        YxStrW& text = keep ? texts->m_texts[i] : own;
        const bool clean = !IsDeadKeyPending();
        if (extend && texts->m_exact[i] && clean)
        {
            // The text so far is what a replay makes: only the new stroke's
            // characters are added.
            UINT n = 0;
            bool dead = false;
            const KEY_DATA& last = strokes[count - 1];
            HRESULT added = last.vk ? GetCharsFromKey(last, layout, chars, &n, replayState, &dead) : S_OK;
            if (SUCCEEDED(added) && n)
                added = text.AssignPart(chars, n, YX_STROP_ADD);
            texts->m_exact[i] = SUCCEEDED(added) && !dead;
            ++texts->m_extended;
        }
        else
        {
            // A failed replay leaves the text it made so far.
            bool sawDead = false;
            // One stroke is one layout call, as when a text is extended.
            if (count > 1 || ownState)
            {
                if (!replayed && !ownState && !::GetKeyboardState(saved))
                    memcpy(saved, replayState, sizeof saved);
                replayed = true;
            }
            HRESULT made = ReplayKeys(text, strokes, count, layout, replayState, &sawDead);
            if (keep)
            {
                texts->m_exact[i] = SUCCEEDED(made) && clean && !sawDead;
                ++texts->m_replayed;
            }
        }
        if (keep)
            texts->m_layouts[i] = layout;
        UINT length = text.GetLength();
        if (!length)
            continue;
        // The lookups work on a copy: the kept text stays as typed.
        work.SetLength(0);
        MakeWiped(work);
        if (FAILED(work.AssignPart(text.GetStr(), length, YX_STROP_ADD)))
            continue;
        wchar_t* buffer = work.GetBuffer();
        const wchar_t* piece = buffer;
        bool completed = TrimWordTail(piece, length);
        TrimWordHead(piece, length);
        int caseClass = IsAllUpperCase(piece, length);
        if (length)
            ::CharLowerBuffW(buffer + (piece - buffer), length);

        // The dictionary first (a lookup is cheaper than a search of the
        // protected excluded words); an excluded word counts as a known one
        // and is never only a partial match.
        bool matched = false;
        bool partly = false;
        for (int k = 0; k < (caseClass ? 2 : 1) && !matched && !partly; ++k)
        {
            char kind = k ? 'u' : 'i';
            if (completed && dictionary.IsExist(layout, piece, length, kind, true))
            {
                matched = true;
                break;
            }
            if (!length)
                continue;
            if (dictionary.IsExist(layout, piece, length - 1, kind, false))
            {
                matched = true;
                break;
            }
            if (!completed && dictionary.IsExist(layout, piece, length, kind, false))
                partly = true;
        }
        if (!matched && excluded && length && excluded(context, piece, length, caseClass))
            matched = true;
        if (matched)
            Merge(completed ? finished : whole, layout);
        else if (partly)
            Merge(partial, layout);
    }
    YxSecureZero(chars, sizeof chars);
    if (keep)
    {
        texts->m_count = layouts.GetCount();
        texts->m_locks = locks;
        // The strokes the texts are of, for the next stroke's check.
        if (extend)
        {
            if (KEY_DATA* slot = texts->m_strokes.Add())
                *slot = strokes[count - 1];
            else
                texts->Clear();
        }
        else
        {
            for (UINT i = 0; i < count; ++i)
            {
                KEY_DATA* slot = texts->m_strokes.Add();
                if (!slot)
                {
                    texts->Clear();
                    break;
                }
                *slot = strokes[i];
            }
        }
    }
    if (replayed)
        ::SetKeyboardState(ownState ? state : saved);
    if (ownState)
        YxSecureZero(state, sizeof state);
    if (replayed && !ownState)
        YxSecureZero(saved, sizeof saved);

    if (finished)
    {
        if (whole)
            whole = YX_LAYOUT_AMBIGUOUS;
        else
        {
            if (completedOut)
                *completedOut = 1;
            whole = partial ? YX_LAYOUT_AMBIGUOUS : finished;
        }
    }
    if (partial)
    {
        if (!whole)
            return nullptr;
        whole = YX_LAYOUT_AMBIGUOUS;
    }
    if (!whole || whole == current)
        return nullptr;
    result = whole;
    return result;
}

HKL CSwitcher::Hooker::GetNeededLangOfLastWord(const CurInputInfo&, HKL current, const KEY_DATA* strokes, UINT count,
                                               BYTE* completed, const BYTE* keyState, CLayoutTexts* texts)
{
    return DecideLayoutOfWord(m_dictionary, &CExclWords::DecisionCheck, &m_exclWords, current, strokes, count,
                              completed, keyState, texts);
}
