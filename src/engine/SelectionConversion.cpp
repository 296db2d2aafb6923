// The selection typed again under the next layout, and its case inverted.
#include "Switcher.h"
#include "ClipScope.h"
#include "Hooker.h"
#include "KeyText.h"
#include "EngineText.h"
#include "SwitcherMsgs.h"

#include "YxGenI/Trace.h"

using namespace yxengine;

namespace {

// CharUpperW and CharLowerW take a single character in the low word of the pointer.
wchar_t CharCase(wchar_t ch, bool upper)
{
    LPWSTR p = reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(ch));
    return static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(upper ? ::CharUpperW(p) : ::CharLowerW(p)));
}

// Accented letters that layouts with dead keys type as the accent, then the
// letter. An accent of 0: œ, the letters o and e.
const struct
{
    wchar_t letter;
    wchar_t accent;
    wchar_t base;
} kAccented[] = {
    {L'\u00E0', L'`', L'a'},  {L'\u00E8', L'`', L'e'},  {L'\u00EC', L'`', L'i'},  {L'\u00F2', L'`', L'o'},
    {L'\u00F9', L'`', L'u'},  {L'\u00E1', L'\'', L'a'}, {L'\u00E9', L'\'', L'e'}, {L'\u00ED', L'\'', L'i'},
    {L'\u00F3', L'\'', L'o'}, {L'\u00FA', L'\'', L'u'}, {L'\u00FD', L'\'', L'y'}, {L'\u00E2', L'^', L'a'},
    {L'\u00EA', L'^', L'e'},  {L'\u00EE', L'^', L'i'},  {L'\u00F4', L'^', L'o'},  {L'\u00FB', L'^', L'u'},
    {L'\u00E3', L'~', L'a'},  {L'\u00F5', L'~', L'o'},  {L'\u00F1', L'~', L'n'},  {L'\u00E4', L'"', L'a'},
    {L'\u00EB', L'"', L'e'},  {L'\u00EF', L'"', L'i'},  {L'\u00F6', L'"', L'o'},  {L'\u00FC', L'"', L'u'},
    {L'\u00E5', L'@', L'a'},  {L'\u00E7', L'\'', L'c'}, {L'\u010B', L'.', L'c'},  {L'\u010D', L'>', L'c'},
    {L'\u0161', L'>', L's'},  {L'\u0113', L'-', L'e'},  {L'\u012B', L'-', L'i'},  {L'\u014D', L'-', L'o'},
    {L'\u016B', L'-', L'u'},  {L'\u0142', L'/', L'l'},  {L'\u0153', 0, L'o'},
};

// The keys of one character appended to out's.
HRESULT AppendKeys(wchar_t ch, HKL layout, CHAR_KEYS& out)
{
    CHAR_KEYS part;
    HRESULT hr = CharToKeys(ch, layout, part);
    if (FAILED(hr))
        return hr;
    if (out.count + part.count > YX_CHARKEYS_MAX)
        return E_OUTOFMEMORY;
    for (UINT i = 0; i < part.count; ++i)
        out.keys[out.count++] = part.keys[i];
    out.flags |= part.flags;
    return S_OK;
}

YxStrW LayoutText(const wchar_t* format, HKL layout)
{
    YxStrA lang = Sys::GetLayoutLangCode(layout);
    YxStrW text;
    text.Format(format, static_cast<UINT>(reinterpret_cast<UINT_PTR>(layout)), YxStrOrEmptyA(lang.GetStr()));
    return text;
}

}  // namespace

// --- a character's keys ----------------------------------------------------------------

HRESULT CharToKeys(wchar_t ch, HKL layout, CHAR_KEYS& out)
{
    memset(&out, 0, sizeof out);
    SHORT scan = Sys::Keyboard().vkKeyScanEx(ch, layout);
    if (static_cast<USHORT>(scan) != 0xFFFF)
    {
        BYTE high = static_cast<BYTE>(static_cast<USHORT>(scan) >> 8);
        KEY_DATA& key = out.keys[0];
        key.vk = static_cast<BYTE>(scan & 0xFF);
        if (high & 0x01)
            key.mod |= YX_KEYMOD_SHIFT;
        if (high & 0x02)
        {
            key.mod |= YX_KEYMOD_CTRL;
            out.flags |= YX_CHARKEYS_SPECIAL;
        }
        if (high & 0x04)
        {
            key.mod |= YX_KEYMOD_ALT;
            out.flags |= YX_CHARKEYS_SPECIAL;
        }
        out.count = 1;
        return S_OK;
    }
    out.flags |= YX_CHARKEYS_SPECIAL;
    wchar_t lower = CharCase(ch, false);
    bool isLower = lower == ch;
    for (const auto& a : kAccented)
    {
        if (a.letter != lower)
            continue;
        HRESULT hr = S_OK;
        if (a.accent)
            hr = AppendKeys(a.accent, layout, out);
        if (SUCCEEDED(hr))
            hr = AppendKeys(isLower ? a.base : CharCase(a.base, true), layout, out);
        if (SUCCEEDED(hr) && !a.accent)
            hr = AppendKeys(isLower ? L'e' : L'E', layout, out);
        if (FAILED(hr))
        {
            UINT flags = out.flags;
            memset(&out, 0, sizeof out);
            out.flags = static_cast<BYTE>(flags);
        }
        return hr;
    }
    return YX_E_UNSUPPORTED;
}

// --- the text under the next layouts ---------------------------------------------------------

HRESULT CSwitcher::_ConvertText(YxStrW& text, CSwitcherStrokes& strokes, HKL* layoutOut, bool* kept)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace;
    if (TraceOpen())
    {
        YxStrW scope;
        MakeWiped(scope);
        scope.AssignPart(L"ConvertText(\"", YX_SZ, YX_STROP_ADD);
        scope.AssignPart(YxStrOrEmptyW(text.GetStr()), YX_SZ, YX_STROP_ADD);
        scope.AssignPart(L"\")", YX_SZ, YX_STROP_ADD);
        trace.SetGlobalSink();
        trace.Begin(&hr, L"Switcher", YxStrOrEmptyW(scope.GetStr()), YX_TRACE_DEFAULT | YX_TRACE_SENSITIVE,
                    &YxGetHresMessage);
    }
    *layoutOut = nullptr;
    if (kept)
        *kept = false;
    strokes.SetCount(0);

    YxArrDataT<HKL> layouts;
    if (FAILED(Sys::GetKeyboardLayouts(layouts)) || !layouts.GetCount())
        return hr = S_FALSE;
    UINT n = layouts.GetCount();
    YxArrDataT<UINT> counters;
    hr = counters.SetCount(n);
    if (FAILED(hr))
        return hr;
    for (UINT i = 0; i < n; ++i)
        counters[i] = 0;

    // Each unit's keys, or none for a unit kept as it is.
    UINT length = text.GetLength();
    const wchar_t* chars = YxStrOrEmptyW(text.GetStr());
    if (length > 0x7FFFFFFFu / sizeof(CHAR_KEYS))
        return hr = E_OUTOFMEMORY;
    YxBsob keysBlock(length ? length * static_cast<UINT>(sizeof(CHAR_KEYS)) : 1);
    if (!keysBlock.GetData())
        return hr = E_OUTOFMEMORY;
    keysBlock.SetWipeOnFree(YX_WIPE_ON_FREE);
    CHAR_KEYS* keys = reinterpret_cast<CHAR_KEYS*>(keysBlock.GetData());
    UINT total = 0;
    bool anyKept = false;
    for (UINT i = 0; i < length; ++i)
    {
        CHAR_KEYS& k = keys[i];
        memset(&k, 0, sizeof k);
        for (UINT l = 0; l < n; ++l)
        {
            CHAR_KEYS found;
            // A line break stays a line break: the Enter key would type the
            // target program's own one, and a later retyping erases none.
            if (SUCCEEDED(CharToKeys(chars[i], layouts[l], found)) && found.count && found.keys[0].vk != VK_RETURN)
            {
                k = found;
                k.layoutIndex = l;
                break;
            }
            YxSecureZero(&found, sizeof found);
        }
        if (k.count)
            total += k.count;
        else
            anyKept = true;
    }
    hr = strokes.SetCount(total);
    if (FAILED(hr))
        return hr;

    BYTE saved[256];
    if (!::GetKeyboardState(saved))
        memset(saved, 0, sizeof saved);
    YxStrW out;
    MakeWiped(out);
    wchar_t buffer[10];
    UINT stored = 0;
    for (UINT i = 0; i < length && SUCCEEDED(hr); ++i)
    {
        const CHAR_KEYS& k = keys[i];
        if (!k.count)
        {
            hr = out.AssignPart(&chars[i], 1, YX_STROP_ADD);
            continue;
        }
        UINT target = (k.layoutIndex + 1) % n;
        for (UINT s = 0; s < k.count && SUCCEEDED(hr); ++s)
        {
            UINT got = 0;
            hr = GetCharsFromKey(k.keys[s], layouts[target], buffer, &got, saved);
            if (FAILED(hr))
                break;
            if (got)
                hr = out.AssignPart(buffer, got, YX_STROP_ADD);
            strokes[stored++] = k.keys[s];
            ++counters[target];
        }
    }
    if (SUCCEEDED(hr) && total)
    {
        UINT best = 0;
        for (UINT l = 1; l < n; ++l)
            if (counters[l] > counters[best])
                best = l;
        *layoutOut = layouts[best];
    }
    YxSecureZero(buffer, sizeof buffer);
    ::SetKeyboardState(saved);
    YxSecureZero(saved, sizeof saved);
    if (FAILED(hr))
    {
        strokes.SetCount(0);
        *layoutOut = nullptr;
        return hr;
    }
    text = static_cast<YxStrW&&>(out);
    if (kept)
        *kept = anyKept;
    return hr = S_OK;
}

// --- hot key 2 ------------------------------------------------------------------------------

HRESULT CSwitcher::Hooker::ConvertSelection(const CurInputInfo& input, YxStrA& data)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"ConvertSelection()");
    MakeWiped(data);
    data.SetLength(0);
    if (input.flags & YX_INPUT_PASSWORD)
        return hr = S_FALSE;
    CSwitcher& sw = *m_switcher;
    ClipScope scope(sw, false, true);
    hr = scope.Take();
    if (FAILED(hr))
        return hr;
    ClipTextItem item;
    MakeWiped(item.text);
    hr = sw.CopySelectionText(input, item, &scope);
    if (FAILED(hr))
        return hr;
    if (!item.text.GetLength())
        return hr = S_FALSE;

    CSwitcherStrokes strokes;
    HKL layout = nullptr;
    bool kept = false;
    hr = _ConvertText(item.text, strokes, &layout, &kept);
    if (hr == YX_E_UNSUPPORTED)
        hr = YX_S_UNSUPPORTED;
    if (hr != S_OK)
        return hr;
    if (layout)
    {
        YxP<IYxLog> sink;
        if (YxGetTraceSink(sink))
        {
            YxStrW line = LayoutText(L"Text switched to KL = %08X(%S)", layout);
            sink->Write(YX_LOG_INFO, L"Switcher", YxStrOrEmptyW(line.GetStr()));
        }
    }
    hr = data.AssignW(item.text.GetStr(), item.text.GetLength());
    if (FAILED(hr))
        return hr;
    if (layout)
    {
        HKL current = nullptr;
        hr = Sys::SetCurrentKeyboardLayout(&current, input.hwndInput, layout, 0);
        if (FAILED(hr))
        {
            data.SetLength(0);
            return hr;
        }
    }
    hr = sw.PasteTextItem(input, item, scope);
    if (hr != S_OK)
    {
        // Nothing was put in the field (access denied is a success code): the
        // word the user typed before stays the one a SwitchLast converts.
        data.SetLength(0);
        return hr;
    }
    {
        CurWordCtx word(*this);
        hr = BeginNewWord(word, false);
        // Kept characters have no strokes: retyping the strokes would erase them.
        if (SUCCEEDED(hr) && !kept)
        {
            hr = word.text.AssignPart(item.text.GetStr(), item.text.GetLength());
            if (SUCCEEDED(hr))
                hr = word.strokes.CopyFrom(strokes);
        }
        HRESULT hc = word.Close();
        if (SUCCEEDED(hr))
            hr = hc;
    }
    scope.End();
    return hr;
}

HRESULT CSwitcher::Hooker::SwitchSel()
{
    // The record may be replaced by a message while the copy waits.
    CurInputInfo input;
    HRESULT hr = input.CopyFrom(m_input);
    bool was = SetProcessing(false);
    YxStrA data;
    MakeWiped(data);
    if (SUCCEEDED(hr))
        hr = ConvertSelection(input, data);
    m_switcher->PostActionResult(hr, L"SwitchSel", data.GetStr(), GetMainQueue());
    SetProcessing(was);
    ChangeWordFlags(0, YX_WS_CHECKABLE);
    return hr;
}

// --- hot key 3 -------------------------------------------------------------------------------

HRESULT CSwitcher::ChangeCaseSelection(const CurInputInfo& input, uint32_t caseMode)
{
    HRESULT hr = S_OK;
    YxStrW name;
    name.Format(L"ChangeCaseSelection(nCase = %u)", caseMode);
    CYxTraceHRES trace(&hr, L"Switcher", YxStrOrEmptyW(name.GetStr()));
    if (caseMode != 0)
        return hr = E_INVALIDARG;
    if (input.flags & YX_INPUT_PASSWORD)
        return hr = S_FALSE;
    ClipScope scope(*this, false, true);
    hr = scope.Take();
    if (FAILED(hr))
        return hr;
    ClipTextItem item;
    MakeWiped(item.text);
    hr = CopySelectionText(input, item, &scope);
    if (FAILED(hr))
        return hr;
    UINT length = item.text.GetLength();
    if (!length)
        return hr = S_FALSE;
    wchar_t* chars = item.text.GetStr();
    for (UINT i = 0; i < length; ++i)
    {
        wchar_t lower = CharCase(chars[i], false);
        chars[i] = lower == chars[i] ? CharCase(chars[i], true) : lower;
    }
    hr = PasteTextItem(input, item, scope);
    scope.End();
    return hr;
}

HRESULT CSwitcher::RunChangeCaseSel(const CurInputInfo& input, uint32_t caseMode)
{
    MarkHotKeyAction(kActionInvertCaseSel);
    bool was = m_hooker->SetProcessing(false);
    HRESULT hr = ChangeCaseSelection(input, caseMode);
    YxP<IYxThrAsync> mainQueue(m_host ? m_host->GetMainQueue() : nullptr, false);
    PostActionResult(hr, L"InvertCaseSel", nullptr, mainQueue);
    m_hooker->SetProcessing(was);
    UnmarkHotKeyAction();
    AsyncMsg_BeginNewWord* msg = YxHeapNew<AsyncMsg_BeginNewWord>(m_hooker);
    if (msg)
    {
        m_hooker->PostMsg(msg);
        msg->Release();
    }
    return hr;
}

HRESULT CSwitcher::InvertCaseSel()
{
    if (m_input.flags & YX_INPUT_OWN_PROCESS)
    {
        YxP<IYxThrAsync> pool(m_host ? m_host->GetTaskPoolQueue() : nullptr, false);
        if (pool)
        {
            AsyncMsg_ChangeCaseSel* msg = YxHeapNew<AsyncMsg_ChangeCaseSel>(this, 0u);
            if (!msg)
                return E_OUTOFMEMORY;
            HRESULT hr = msg->input.CopyFrom(m_input);
            if (SUCCEEDED(hr))
                hr = pool->PostMsg(msg);
            msg->Release();
            return hr;
        }
    }
    // The update step may replace the record while the copy waits.
    CurInputInfo input;
    HRESULT hr = input.CopyFrom(m_input);
    if (FAILED(hr))
        return hr;
    return RunChangeCaseSel(input, 0);
}
