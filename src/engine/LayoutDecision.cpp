// The layout decision: the word's strokes replayed under every installed
// layout, each text trimmed, lower-cased and looked up in the excluded words
// and the dictionary. It runs after every typing key inside the keyboard
// callback, so it allocates only the replayed text.
#include "LayoutDecision.h"
#include "Hooker.h"
#include "KeyText.h"
#include "EngineText.h"

#include "YxGenI/Trace.h"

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

HKL DecideLayoutOfWord(const CDictionary& dictionary, YxExclWordCheck excluded, void* context, HKL current,
                       const KEY_DATA* strokes, UINT count, BYTE* completedOut)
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
        return nullptr;
    // One save and restore of the key state for the replays of every layout.
    CReplayKeyState keyState;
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

    HKL whole = nullptr;
    HKL finished = nullptr;
    HKL partial = nullptr;
    YxStrW text;
    for (UINT i = 0; i < layouts.GetCount(); ++i)
    {
        HKL layout = layouts[i];
        // A failed replay leaves the text it made so far.
        GetTextFromKeys(text, strokes, count, layout);
        UINT length = text.GetLength();
        if (!length)
            continue;
        wchar_t* buffer = text.GetBuffer();
        const wchar_t* piece = buffer;
        bool completed = TrimWordTail(piece, length);
        TrimWordHead(piece, length);
        int caseClass = IsAllUpperCase(piece, length);
        if (length)
            ::CharLowerBuffW(buffer + (piece - buffer), length);

        bool matched = excluded && length && excluded(context, piece, length, caseClass);
        for (int k = 0; k < (caseClass ? 2 : 1) && !matched; ++k)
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
            {
                Merge(partial, layout);
                break;
            }
        }
        if (matched)
            Merge(completed ? finished : whole, layout);
    }
    YxSecureZero(text.GetBuffer(), text.GetLength() * sizeof(wchar_t));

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
                                               BYTE* completed)
{
    return DecideLayoutOfWord(m_dictionary, &CExclWords::DecisionCheck, &m_exclWords, current, strokes, count,
                              completed);
}
