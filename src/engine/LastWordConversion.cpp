// The conversion of the last word: the field check before an automatic
// conversion, the word erased, the layout switched and the word typed again.
#include "Hooker.h"
#include "ClipMon.h"
#include "ClipScope.h"
#include "EngineText.h"
#include "SwitcherMsgs.h"
#include "Timings.h"

#include "YxGenI/StrOps.h"
#include "YxGenI/Trace.h"

#include <stdio.h>

using namespace yxengine;

namespace {

const wchar_t kCredentialDialog[] = L"Credential Dialog";

// The answers of the field check; the probe cache keeps answer + 1.
enum ProbeAnswer
{
    kProbeSwitchable = 0,
    kProbeNothingCopied = 1,
    // Glued to preceding text, or the copy did not show the word as typed.
    kProbeNotTheWord = 2,
};

// The clipboard's own side of the field check.
class SystemProbeClipboard : public CSwitcher::Hooker::ProbeClipboard
{
public:
    HRESULT Take(CSwitcher&, CSwitcher::ClipScope& scope, uint32_t waitLimitMs) override
    {
        scope.SetWaitLimit(waitLimitMs);
        m_scope = &scope;
        return scope.Take();
    }
    HRESULT ArmCopy(CSwitcher& switcher) override { return switcher.GetClipMon().UpdateWaitBegin(m_waiter); }
    HRESULT ReadCopy(CSwitcher& switcher, uint32_t waitMs, uint32_t openMs, YxStrW& copied) override
    {
        copied.SetLength(0);
        // A copy that comes after its wait ran out must not stay on the
        // clipboard: the scope then restores late and absorbs it.
        if (m_waiter && m_scope)
            m_scope->WaitForCopy(m_waiter, waitMs);
        else if (m_waiter)
            m_waiter->WaitPumping(waitMs);
        m_waiter.Release();
        // The time is up: what may still come is never looked at.
        if (!openMs)
            return S_FALSE;
        ClipTextItem item;
        CSwitcher::Host* host = switcher.GetHost();
        HRESULT hr = Sys::GetClipboardText(YxSwitcherClipFormats(), &item, openMs, true,
                                           host ? host->GetClipBlockWiper() : nullptr);
        if (FAILED(hr))
            return hr;
        copied = static_cast<YxStrW&&>(item.text);
        MakeWiped(copied);
        return hr;
    }

private:
    YxP<CSwitcher::ClipWaiter> m_waiter;
    CSwitcher::ClipScope* m_scope = nullptr;
};

int IndexOfLayout(const YxArrDataT<HKL>& list, HKL layout)
{
    for (UINT i = 0; i < list.GetCount(); ++i)
        if (list[i] == layout)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// --- the field check -------------------------------------------------------------------------

namespace {

// The keys of one field check. Every caret move it makes is counted, so that
// a field whose content it cannot see gets its caret back where it was.
class FieldCheck
{
public:
    FieldCheck(CSwitcher::Hooker& hooker, CSwitcher::Hooker::ProbeClipboard& clipboard, const CHookBudget& budget)
        : m_hooker(hooker), m_clipboard(clipboard), m_budget(budget), m_moved(0), m_failed(S_OK)
    {}

    // Shift+Left or Shift+Right count times. The system may add Left Shift
    // events of its own around the arrows: they are swallowed meanwhile.
    void ShiftArrows(BYTE vk, UINT count)
    {
        if (!count || FAILED(m_failed))
            return;
        HRESULT hr = Sys::SendKey(VK_LSHIFT, false, YX_SENDKEY_PRESS, 0);
        m_hooker.SetControlBits(YX_HC_SWALLOW_LSHIFT, true);
        for (UINT i = 0; i < count && SUCCEEDED(hr); ++i)
        {
            hr = Sys::SendKey(vk, false, YX_SENDKEY_BOTH, 0);
            if (SUCCEEDED(hr))
                m_moved += vk == VK_LEFT ? 1 : -1;
        }
        m_hooker.SetControlBits(YX_HC_SWALLOW_LSHIFT, false);
        HRESULT up = Sys::SendKey(VK_LSHIFT, false, YX_SENDKEY_RELEASE, 0);
        Fail(FAILED(hr) ? hr : up);
    }

    // The caret back where the check found it.
    void UndoMoves()
    {
        if (m_moved > 0)
        {
            // Even after a failed key: the moves that were made are undone.
            HRESULT failed = m_failed;
            m_failed = S_OK;
            ShiftArrows(VK_RIGHT, static_cast<UINT>(m_moved));
            Fail(failed);
        }
    }

    // Ctrl+C and what it copied; empty when nothing came in the time.
    void Copy(uint32_t waitMs, uint32_t openMs, YxStrW& copied)
    {
        copied.SetLength(0);
        MakeWiped(copied);
        if (FAILED(m_failed) || m_budget.IsOver())
            return;
        HRESULT hr = m_clipboard.ArmCopy(*m_hooker.m_switcher);
        if (SUCCEEDED(hr))
            hr = Sys::SendCtrlC();
        // Read even after a failed send: the waiter must be let go.
        HRESULT hread = m_clipboard.ReadCopy(*m_hooker.m_switcher, m_budget.Cut(waitMs), m_budget.Cut(openMs), copied);
        if (FAILED(hr) || FAILED(hread))
        {
            copied.SetLength(0);
            Fail(FAILED(hr) ? hr : hread);
        }
    }

    void Fail(HRESULT hr)
    {
        if (SUCCEEDED(m_failed) && FAILED(hr))
            m_failed = hr;
    }
    HRESULT Failed() const { return m_failed; }
    const CHookBudget& Budget() const { return m_budget; }

private:
    CSwitcher::Hooker& m_hooker;
    CSwitcher::Hooker::ProbeClipboard& m_clipboard;
    CHookBudget m_budget;
    int m_moved;
    HRESULT m_failed;
};

bool SameText(const YxStrW& a, const wchar_t* b, UINT bLength)
{
    return a.GetLength() == bLength && YxStrCmpW(a.GetBuffer(), b, YX_STRCMP_NOCASE, bLength, bLength) == 0;
}

void LogProbe(bool hasSelection, int position, const YxStrW& copied)
{
    YxP<IYxLog> sink;
    if (!YxGetTraceSink(sink))
        return;
    YxStrW line;
    MakeWiped(line);
    wchar_t head[128];
    _snwprintf(head, ARRAYSIZE(head), L"_IsCurInputCanBeSwitched: bHasMainSel: %u, psPos: %d, szLast(len:%u): \"",
               hasSelection ? 1u : 0u, position, copied.GetLength());
    head[ARRAYSIZE(head) - 1] = 0;
    Append(line, head);
    Append(line, YxStrOrEmptyW(copied.GetStr()), copied.GetLength());
    Append(line, L"\"(\"");
    for (UINT i = 0; i < copied.GetLength(); ++i)
    {
        wchar_t code[8];
        _snwprintf(code, ARRAYSIZE(code), L"\\x%04X", static_cast<UINT>(copied.GetBuffer()[i]));
        code[ARRAYSIZE(code) - 1] = 0;
        if (i)
            Append(line, L",");
        Append(line, code);
    }
    Append(line, L"\")");
    YxSecureZero(head, sizeof head);
    sink->Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Switcher", YxStrOrEmptyW(line.GetStr()));
}

void LogSymbolBefore(wchar_t ch)
{
    YxP<IYxLog> sink;
    if (!YxGetTraceSink(sink))
        return;
    wchar_t line[64];
    _snwprintf(line, ARRAYSIZE(line), L"_IsCurInputCanBeSwitched: szLast: Sym: \"\\x%04x\"", static_cast<UINT>(ch));
    line[ARRAYSIZE(line) - 1] = 0;
    sink->Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Switcher", line);
}

}  // namespace

bool CSwitcher::Hooker::_IsCurInputCanBeSwitched(const CurInputInfo& input, HKL, ClipScope& scope, const wchar_t* piece,
                                                 UINT pieceLength, bool* selectionLeft, const CHookBudget& budget)
{
    *selectionLeft = false;
    UINT classLength = input.className.GetLength();
    if (classLength &&
        YxStrCmpW(input.className.GetStr(), kCredentialDialog, YX_STRCMP_PREFIX, classLength, YX_SZ) == 0)
        return false;
    uint32_t cached = (GetWordFlags() & YX_WS_PROBE_MASK) >> 3;
    if (cached)
        return cached == 1;
    if (!m_switcher)
        return false;

    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"_IsCurInputCanBeSwitched()");
    SystemProbeClipboard system;
    ProbeClipboard& clipboard = m_probeClipboard ? *m_probeClipboard : system;
    // Off before the clipboard is taken: a key event that comes while the
    // check waits must not reach the word.
    bool wasProcessing = SetProcessing(false);
    hr = clipboard.Take(*m_switcher, scope, budget.Cut(CSwitcherTimings::Get().probeTakeMs));
    if (FAILED(hr))
    {
        // Without the clipboard the user's content would be lost: nothing is
        // pressed, and the next run of typing asks again.
        SetProcessing(wasProcessing);
        return false;
    }

    FieldCheck check(*this, clipboard, budget);
    check.Fail(Sys::ReleaseModifiers(YX_MODGROUPS_ALL));
    if (input.flags & YX_INPUT_EXCEL)
        check.Fail(Sys::SendKey(VK_F2, false, YX_SENDKEY_BOTH, 0));
    if (SUCCEEDED(check.Failed()))
        check.Fail(Sys::SendUnicodeChar(L' ', true, 0));
    if (SUCCEEDED(check.Failed()))
        check.Fail(Sys::SendKey(VK_BACK, false, YX_SENDKEY_BOTH, 0));
    check.ShiftArrows(VK_LEFT, pieceLength + 1);
    Sys::PumpWait(budget.Cut(CSwitcherTimings::Get().probeSettleMs));

    YxStrW copied;
    check.Copy(CSwitcherTimings::Get().probeCopyWaitMs, CSwitcherTimings::Get().probeCopyOpenMs, copied);
    int position = -1;
    if (copied.GetLength())
    {
        if (!pieceLength)
            position = static_cast<int>(copied.GetLength());
        else
        {
            const wchar_t* at = YxStrFindW(copied.GetBuffer(), piece, YX_STRCMP_NOCASE | YX_STRFIND_BACKWARD,
                                           copied.GetLength(), pieceLength);
            if (at)
                position = static_cast<int>(at - copied.GetBuffer());
        }
    }

    int answer;
    bool hasSelection = false;
    if (!copied.GetLength())
    {
        // A field that copies nothing: its selection is unknown, so the caret
        // goes back and nothing is typed over it.
        answer = kProbeNothingCopied;
    }
    else if (position < 0)
    {
        // Text, but not the word: the field cannot be checked.
        answer = kProbeNotTheWord;
        hasSelection = true;
    }
    else
    {
        answer = kProbeSwitchable;
        if (position > 0)
        {
            wchar_t before = copied.GetBuffer()[position - 1];
            if (TraceOpen())
                LogSymbolBefore(before);
            if (!IsSeparator(before, true))
                answer = kProbeNotTheWord;
        }
        // Typing over the selection is right only when it holds exactly the
        // word: over more it would take the character before the word along.
        if (pieceLength && position > 0)
        {
            check.ShiftArrows(VK_RIGHT, 1);
            YxStrW second;
            check.Copy(CSwitcherTimings::Get().probeSecondCopyWaitMs, CSwitcherTimings::Get().probeSecondCopyOpenMs,
                       second);
            hasSelection = second.GetLength() != 0;
            *selectionLeft = SameText(second, piece, pieceLength);
            if (!*selectionLeft && answer == kProbeSwitchable)
                answer = hasSelection ? kProbeNotTheWord : kProbeNothingCopied;
        }
        else
        {
            hasSelection = true;
            *selectionLeft = pieceLength && SameText(copied, piece, pieceLength);
            if (!*selectionLeft && pieceLength && answer == kProbeSwitchable)
                answer = kProbeNotTheWord;
        }
    }
    // A check past its time may have seen a copy that came too late to count,
    // and a failed key leaves the field in a state the check does not know.
    if (answer == kProbeSwitchable && (check.Budget().IsOver() || FAILED(check.Failed())))
        answer = kProbeNothingCopied;
    if (*selectionLeft && (answer == kProbeNothingCopied || FAILED(check.Failed())))
        *selectionLeft = false;
    if (!*selectionLeft)
        check.UndoMoves();
    SetProcessing(wasProcessing);

    if (TraceOpen())
        LogProbe(hasSelection, position, copied);
    ChangeWordFlags(static_cast<uint32_t>(answer + 1) << 3, YX_WS_PROBE_MASK);
    hr = answer == kProbeSwitchable ? S_OK : S_FALSE;
    return answer == kProbeSwitchable;
}

// --- the conversion ----------------------------------------------------------------------------

HRESULT CSwitcher::Hooker::CanSwitchLayout(const CurInputInfo& input, HKL target)
{
    YxArrDataT<HKL> layouts;
    HRESULT hr = Sys::GetKeyboardLayouts(layouts);
    if (FAILED(hr))
        return hr;
    HKL current = GetInputKeyboardLayout(input);
    int at = IndexOfLayout(layouts, current);
    if (at < 0 || (target && IndexOfLayout(layouts, target) < 0))
        return YX_S_LAYOUT_NOT_INSTALLED;
    HKL next = target ? target : layouts[(static_cast<UINT>(at) + 1) % layouts.GetCount()];
    // Already current: nothing needs pressing.
    if (next == current)
        return S_OK;
    BYTE modifier = 0, key = 0;
    return Sys::GetLanguageHotKey(&modifier, &key);
}

HRESULT CSwitcher::Hooker::ConvertLast(CurWordCtx& word, UINT keep, const CurInputInfo& input, ClipScope& scope,
                                       HKL target, YxStrA& data, bool erase, const CHookBudget& budget)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace;
    if (TraceOpen())
    {
        YxStrA lang = Sys::GetLayoutLangCode(target);
        YxStrW text;
        text.Format(L"ConvertLast(KL = %08X(%S))", static_cast<UINT>(reinterpret_cast<UINT_PTR>(target)),
                    YxStrOrEmptyA(lang.GetStr()));
        trace.SetGlobalSink();
        trace.Begin(&hr, L"Switcher", YxStrOrEmptyW(text.GetStr()), YX_TRACE_DEFAULT, &YxGetHresMessage);
    }
    hr = Sys::ReleaseModifiers(YX_MODGROUPS_ALL);
    if (FAILED(hr))
        return hr;
    hr = word.Open(true);
    if (FAILED(hr))
        return hr;
    if (erase)
    {
        UINT length = word.text.GetLength();
        // The kept characters have not reached the program: never more
        // Backspaces than it holds of the word.
        UINT n = keep < length ? length - keep : 0;
        for (UINT i = 0; i < n; ++i)
        {
            hr = Sys::SendKey(VK_BACK, false, YX_SENDKEY_BOTH, 0);
            if (FAILED(hr))
                return hr;
        }
    }
    Sys::PumpWait(budget.Cut(m_delay));
    HKL layout = nullptr;
    if (target)
        hr = Sys::SetCurrentKeyboardLayout(&layout, input.hwndInput, target, 0);
    else
        hr = Sys::SetCurrentKeyboardLayout(&layout, input.hwndInput, GetInputKeyboardLayout(input), 1);
    if (FAILED(hr))
        return hr;
    if (hr == YX_S_LAYOUT_NOT_INSTALLED || !layout)
        layout = GetInputKeyboardLayout(input);
    return hr = TypeWord(input, scope, word, layout, data);
}

HRESULT CSwitcher::Hooker::TypeWord(const CurInputInfo&, ClipScope&, CurWordCtx& word, HKL layout, YxStrA& data)
{
    HRESULT hr = S_OK;
    YxStrA lang = Sys::GetLayoutLangCode(layout);
    CYxTraceHRES trace;
    if (TraceOpen())
    {
        YxStrW text;
        text.Format(L"TypeWord(KL = %08X(%S))", static_cast<UINT>(reinterpret_cast<UINT_PTR>(layout)),
                    YxStrOrEmptyA(lang.GetStr()));
        trace.SetGlobalSink();
        trace.Begin(&hr, L"Switcher", YxStrOrEmptyW(text.GetStr()), YX_TRACE_DEFAULT, &YxGetHresMessage);
    }
    data.Free();
    MakeWiped(data);
    hr = data.Assign(YxStrOrEmptyA(lang.GetStr()));
    YxStrW typed;
    MakeWiped(typed);
    if (SUCCEEDED(hr))
        hr = GetTextFromKeys(typed, word.strokes.GetData(), word.strokes.GetCount(), layout);
    if (SUCCEEDED(hr))
        hr = data.Assign(":", 1, YX_STROP_ADD);
    if (SUCCEEDED(hr) && typed.GetLength())
        hr = data.AssignW(typed.GetBuffer(), typed.GetLength(), YX_STROP_ADD);
    if (FAILED(hr))
        return hr;
    // The converted word is the current word: SwitchLast again takes it on.
    word.text = static_cast<YxStrW&&>(typed);
    MakeWiped(word.text);
    return hr = Sys::SendUnicodeText(YxStrOrEmptyW(word.text.GetStr()), word.text.GetLength());
}

HRESULT CSwitcher::Hooker::SwitchLast()
{
    bool wasProcessing = SetProcessing(false);
    CurWordCtx word(*this);
    YxStrA data;
    MakeWiped(data);
    HRESULT hr = S_OK;
    {
        ClipScope scope(*m_switcher, false, false);
        // Nothing is erased unless the word can be typed again afterwards.
        hr = CanSwitchLayout(m_input, nullptr);
        if (hr == S_OK)
            hr = ConvertLast(word, 0, m_input, scope, nullptr, data, true, CHookBudget());
        scope.End();
    }
    m_switcher->PostActionResult(hr, L"SwitchLast", data.GetStr(), m_mainQueue.Get());
    SetProcessing(wasProcessing);
    if (SUCCEEDED(word.Open(true)))
    {
        YxStrA added;
        MakeWiped(added);
        if (AutoAddExcl(YxStrOrEmptyW(word.text.GetStr()), word.text.GetLength(), added) == S_OK)
            m_switcher->PostActionResult(hr, L"AutoAddExcl", added.GetStr(), m_mainQueue.Get());
    }
    ChangeWordFlags(0, YX_WS_CHECKABLE | YX_WS_PRESERVE_MASK);
    word.Close();
    return hr;
}

bool CSwitcher::Hooker::DecideAndConvert(CurWordCtx& word, HKL layout, UINT keyChars, const CHookBudget& budget,
                                         const BYTE* keyState)
{
    if (!m_switcher)
        return false;
    UINT n = word.strokes.GetCount();
    UINT start = word.start < n ? word.start : 0;
    BYTE completed = 0;
    HKL target = GetNeededLangOfLastWord(m_input, layout, word.strokes.GetData() + start, n - start, &completed,
                                         keyState, &word.layoutTexts);
    const wchar_t* text = YxStrOrEmptyW(word.text.GetStr());
    UINT length = word.text.GetLength();
    // An ambiguous answer only counts for a completed word: only then is the
    // search of the excluded words worth its time.
    if (target && (target != YX_LAYOUT_AMBIGUOUS || completed) && IsExclWord(text, length))
        target = nullptr;
    bool isLayout = target && target != YX_LAYOUT_AMBIGUOUS;
    // Nothing is touched in the field unless the word can be typed again
    // under the other layout afterwards.
    if (isLayout && CanSwitchLayout(m_input, target) != S_OK)
        target = nullptr, isLayout = false;

    // The key being processed has not reached the program: the field holds
    // the text without its characters.
    UINT kept = keyChars < length ? keyChars : length;
    UINT pieceLength = length - kept;
    bool selectionLeft = false;
    bool converted = false;
    ClipScope scope(*m_switcher, false, true);
    if (isLayout && !_IsCurInputCanBeSwitched(m_input, layout, scope, text, pieceLength, &selectionLeft,
                                              budget.Less(CHookBudget::kConvertReserveMs)))
    {
        ChangeWordFlags(0, YX_WS_CHECKABLE);
        target = nullptr;
        isLayout = false;
    }
    if (isLayout)
    {
        ChangeWordFlags(completed ? YX_WS_LAST_SEP : 0, YX_WS_PRESERVE_MASK | (completed ? 0 : YX_WS_LAST_SEP));
        bool wasProcessing = SetProcessing(false);
        YxStrA data;
        data.Resize(1);
        data.SetWipeOnFree(YX_WIPE_ON_FREE);
        HRESULT hr = ConvertLast(word, kept, m_input, scope, target, data, !selectionLeft, budget);
        if (m_switcher)
            m_switcher->PostActionResult(hr, completed ? L"SwitchCompletedLastAuto" : L"SwitchLastAuto", nullptr,
                                         m_mainQueue.Get());
        SetProcessing(wasProcessing);
        ChangeWordFlags(0, YX_WS_CHECKABLE);
        converted = true;
    }
    else
    {
        if (selectionLeft && pieceLength)
        {
            // The check left the word selected: typed again, it replaces the
            // selection by itself.
            bool wasProcessing = SetProcessing(false);
            Sys::SendUnicodeText(text, pieceLength);
            SetProcessing(wasProcessing);
        }
        if (completed && target == YX_LAYOUT_AMBIGUOUS)
            ChangeWordFlags(1u << YX_WS_PRESERVE_SHIFT, YX_WS_PRESERVE_MASK);
    }
    // The user's clipboard goes back before the key's callback returns.
    scope.End();
    return converted;
}
