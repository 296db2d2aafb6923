// The current word: kept as the key strokes that typed it, protected in
// memory between key events, and the text of strokes under any layout.
#include "Switcher.h"
#include "EngineText.h"

#include "YxGenI/StmMem.h"
#include "YxGenI/Trace.h"

#include <stdio.h>
#include "YxGenI/Transfer.h"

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
    // The marks are ! " ' , . : ; < > ? ` { } ~. Square brackets and the underscore are in neither
    // list, so IsSeparator is false for them in both modes.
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
    // Each key of a group is written, down or up, so a modifier held at this moment cannot leak
    // into a replayed stroke. With YX_KEYMOD_SHIFT alone, the three Shift entries become 0x80 and
    // the Ctrl and Alt entries 0. Toggles such as Caps Lock stay as the caller's state has them.
    for (const auto& g : groups)
        for (BYTE vk : g.keys)
            state[vk] = (mod & g.bit) ? 0x80 : 0;
    state[VK_LWIN] = 0;
    state[VK_RWIN] = 0;
}

}  // namespace

// A semicolon is a separator with hardOnly false and part of the word with it true, which is how
// OnTypingKey asks.
bool IsSeparator(wchar_t ch, bool hardOnly) { return IsHardSeparator(ch) || (!hardOnly && IsSoftSeparator(ch)); }

bool IsTypingKey(KEY_DATA stroke)
{
    // An exact comparison, so Shift together with Ctrl or Alt is refused as well.
    if (stroke.mod != 0 && stroke.mod != YX_KEYMOD_SHIFT)
        return false;
    BYTE vk = stroke.vk;
    // 0x30 to 0x5A spans the digits and letters, 0x60 to 0x6F the numeric pad, 0xBA to 0xE2 the
    // punctuation keys that vary by layout. Backspace, the arrows and the function keys fall
    // outside.
    return vk == VK_RETURN || vk == VK_SPACE || (vk >= 0x30 && vk <= 0x5A) || (vk >= 0x60 && vk <= 0x6F) ||
           (vk >= 0xBA && vk <= 0xE2);
}

// The buffer must hold at least ten units, and a null keyState means the calling thread's own
// state. S_OK with a count of zero is a key that gives no text; a key without a scan code fails
// instead.
HRESULT GetCharsFromKey(KEY_DATA stroke, HKL layout, wchar_t* buffer, UINT* count, const BYTE* keyState)
{
    *count = 0;
    buffer[0] = 0;
    UINT scanCode = ::MapVirtualKeyW(stroke.vk, MAPVK_VK_TO_VSC);
    if (!scanCode)
        return YX_E_UNSUPPORTED;
    BYTE state[256];
    if (keyState)
        memcpy(state, keyState, sizeof state);
    else if (!::GetKeyboardState(state))
        memset(state, 0, sizeof state);
    // Done on the local copy, so one keyState can serve a whole row of strokes with different
    // modifiers.
    ApplyModifiers(state, stroke.mod);
    int n = Sys::Keyboard().toUnicodeEx(stroke.vk, scanCode, state, buffer, 10, 0, layout);
    YxSecureZero(state, sizeof state);
    // A dead key gives a negative result and counts as no text, like zero. A result of 10 is cut
    // to 9, so that the terminator lands in buffer[9], the last unit passed to the call.
    if (n > 0)
    {
        *count = n < 10 ? static_cast<UINT>(n) : 9u;
        buffer[*count] = 0;
    }
    else
        buffer[0] = 0;
    return S_OK;
}

// The text is replaced, not extended. On failure it keeps what the strokes before the failing one
// gave, so the result must be checked before the text is used.
HRESULT GetTextFromKeys(YxStrW& text, const KEY_DATA* strokes, UINT count, HKL layout)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace;
    // The layout's language code and the scope name are built only when a trace is open, which
    // spares each replay that work.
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
    text.SetLength(0);
    MakeWiped(text);
    wchar_t chars[10];
    for (UINT i = 0; i < count && SUCCEEDED(hr); ++i)
    {
        // A stroke with key code zero is skipped; passed on, it would have no scan code and end
        // the replay.
        if (!strokes[i].vk)
            continue;
        UINT n = 0;
        // The state read above goes in with each stroke, so GetCharsFromKey does not read the
        // keyboard again per key.
        hr = GetCharsFromKey(strokes[i], layout, chars, &n, saved);
        if (SUCCEEDED(hr) && n)
            hr = text.AssignPart(chars, n, YX_STROP_ADD);
    }
    YxSecureZero(chars, sizeof chars);
    // The layout calls may have changed what the thread's keys look like.
    if (!shared)
        ::SetKeyboardState(saved);
    YxSecureZero(saved, sizeof saved);
    return hr;
}

HKL GetInputKeyboardLayout(const CurInputInfo& input)
{
    // Layouts belong to threads, so the field's window decides whose is asked for. Without a
    // window the thread is 0, which stands for the calling thread.
    DWORD thread = input.hwndInput ? ::GetWindowThreadProcessId(input.hwndInput, nullptr) : 0;
    return Sys::Keyboard().getLayout(thread);
}

// --- the strokes' descriptor --------------------------------------------------------------

int CSwitcherWordInfo::CompareKey(UINT_PTR, void*, UINT, const KEY_DATA* item, const KEY_DATA* key, UINT) const
{
    // With the modifiers in the high byte they outrank the key: mod 0 with key 0x5A gives 0x005A
    // and sorts before mod 1 with key 0x41, 0x0141.
    int a = (item->mod << 8) | item->vk;
    int b = (key->mod << 8) | key->vk;
    return a < b ? -1 : (a > b ? 1 : 0);
}

HRESULT CSwitcherWordInfo::SaveItem(UINT_PTR, void*, UINT, const KEY_DATA* item, IYxSeqStm* stm) const
{
    // Modifiers first, then the key: LoadItem reads the same order, and Close counts on two bytes
    // per stroke when it sizes its buffer.
    BYTE b[2] = {item->mod, item->vk};
    return YxStmWriteExact(stm, b, 2);
}

HRESULT CSwitcherWordInfo::LoadItem(UINT_PTR, void*, UINT, KEY_DATA* item, IYxSeqStm* stm) const
{
    BYTE b[2];
    HRESULT hr = YxStmReadExact(stm, b, 2);
    // The item is filled from a complete pair, so a short read leaves it as it was.
    if (SUCCEEDED(hr))
    {
        item->mod = b[0];
        item->vk = b[1];
    }
    return hr;
}

// --- the word's accessor -------------------------------------------------------------------

HRESULT CSwitcher::Hooker::CurWordCtx::Open(bool load)
{
    // A second call changes nothing, whatever its load argument. OnTypingKey relies on this: after
    // BeginNewWord opened the word empty, the Open(true) in AddToCurrentWord does not bring the
    // stored word back.
    if (m_open)
        return S_OK;
    if (!m_hooker.m_crypt)
        return YX_E_INVALID_STATE;
    // Set before the load, so a word that failed to load counts as open and empty, and Close then
    // frees its blob.
    m_open = true;
    MakeWiped(text);
    start = 0;
    CYxCryptDataBlob& blob = m_hooker.m_wordBlob;
    // Without load the stored blob stays untouched until Close replaces or frees it.
    if (!load || !blob.GetSize())
        return S_OK;
    CYxCryptDataBlob plain;
    // This blob receives the word in clear, so its memory is wiped.
    plain.SetWipe(1);
    CYxMemCryptDataBlobImpl mem(plain);
    HRESULT hr = m_hooker.m_crypt->ProtectMemory(YX_CRYPT_UNPROTECT, blob.GetData(), blob.GetSize(), &mem, 0);
    YxP<IYxStmMem> stm;
    if (SUCCEEDED(hr))
        hr = YxStmMemCreate(plain.GetData(), plain.GetSize(), stm.GetAddressOf());
    // Strokes, text and start are read in the order Close writes them; the two sequences must
    // change together.
    if (SUCCEEDED(hr))
        hr = strokes.Load(stm);
    if (SUCCEEDED(hr))
        hr = text.Load(stm);
    if (SUCCEEDED(hr))
        hr = YxStmReadLen(stm, &start);
    if (FAILED(hr))
    {
        // A word that cannot be read back is lost, never half used.
        strokes.SetCount(0);
        text.SetLength(0);
        MakeWiped(text);
        start = 0;
        return hr;
    }
    MakeWiped(text);
    return S_OK;
}

// Puts the word back under protection and empties the accessor. Changes made to an open word reach
// the hooker here, so a path that skips this loses them.
HRESULT CSwitcher::Hooker::CurWordCtx::Close()
{
    if (!m_open)
        return S_OK;
    m_open = false;
    HRESULT hr = S_OK;
    CYxCryptDataBlob& blob = m_hooker.m_wordBlob;
    // An empty word is kept as no blob at all, which Open takes as a successful empty load.
    if (!strokes.GetCount() && !text.GetLength())
        blob.Free();
    else if (!m_hooker.m_crypt)
        hr = YX_E_INVALID_STATE;
    else
    {
        // Room for both compact counts, the string's tag and the start.
        UINT size = 32 + strokes.GetCount() * 2 + text.GetLength() * 2;
        // Five strokes and five characters give 32 + 10 + 10 = 52 bytes. The buffer holds the word
        // in clear and is wiped when freed.
        YxBsob plain(size);
        plain.SetWipeOnFree(YX_WIPE_ON_FREE);
        YxP<IYxStmMem> stm;
        hr = plain.GetData() ? YxStmMemCreate(plain.GetData(), size, stm.GetAddressOf()) : E_OUTOFMEMORY;
        if (SUCCEEDED(hr))
            hr = strokes.Save(stm);
        if (SUCCEEDED(hr))
            hr = text.Save(stm);
        if (SUCCEEDED(hr))
            hr = YxStmWriteLen(stm, start);
        CYxCryptDataBlob protectedWord;
        // Wiped as well: memory protection may leave the bytes as they were.
        protectedWord.SetWipe(1);
        if (SUCCEEDED(hr))
        {
            CYxMemCryptDataBlobImpl mem(protectedWord);
            // The stream's position marks the end of what was written, so the unused tail of the
            // buffer is not protected or stored.
            hr = m_hooker.m_crypt->ProtectMemory(YX_CRYPT_PROTECT, plain.GetData(),
                                                 static_cast<uint32_t>(stm->GetPos()), &mem, 0);
        }
        // The stored word is replaced after protection has succeeded. On failure it is dropped,
        // since it would lack the latest keys and no longer match the field.
        if (SUCCEEDED(hr))
            blob.MoveFrom(protectedWord);
        else
            blob.Free();
    }
    text.Free();
    strokes.SetCount(0);
    start = 0;
    return hr;
}

// --- word operations ---------------------------------------------------------------------------

HRESULT CSwitcher::Hooker::BeginNewWord(CurWordCtx& word, bool keepProbe)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"BeginNewWord");
    // The first argument sets flags, the second clears them. A new word may be checked again, even
    // if the one before was converted or refused.
    ChangeWordFlags(YX_WS_CHECKABLE, YX_WS_LAST_SEP | (keepProbe ? 0 : YX_WS_PROBE_MASK));
    // The old word is about to be dropped, so it is not decrypted for this.
    hr = word.Open(false);
    if (FAILED(hr))
        return hr;
    // Needed when the accessor was already open: Open then returned at once and the old word is
    // still in it.
    word.text.SetLength(0);
    word.strokes.SetCount(0);
    word.start = 0;
    return hr;
}

HRESULT CSwitcher::Hooker::RemoveLastKey(CurWordCtx& word, bool keepState)
{
    // Removing a key makes the word checkable again. With keepState the probe and preserve bits
    // survive the removal.
    ChangeWordFlags(YX_WS_CHECKABLE, YX_WS_LAST_SEP | (keepState ? 0 : YX_WS_PROBE_MASK | YX_WS_PRESERVE_MASK));
    HRESULT hr = word.Open(true);
    if (FAILED(hr))
        return hr;
    UINT length = word.text.GetLength();
    if (length)
        word.text.SetLength(length - 1);
    UINT n = word.strokes.GetCount();
    if (n)
        word.strokes.RemoveAt(n - 1);
    // The part being judged begins at start. With start at 6 and seven strokes, one removal leaves
    // six, the part is empty, and start falls back to 0 so that the whole word counts again.
    if (word.strokes.GetCount() < word.start + 1)
        word.start = 0;
    return S_OK;
}

HRESULT CSwitcher::Hooker::AddToCurrentWord(CurWordCtx& word, const CurInputInfo& input, KEY_DATA stroke,
                                            const wchar_t* chars, UINT count, bool)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace;
    if (TraceOpen())
    {
        // The key's name gives away what is typed, hence the wiped scope text and the sensitive
        // mark on the trace.
        YxStrW scope;
        MakeWiped(scope);
        Append(scope, L"AddToCurrentWord(");
        YxStrW name = Sys::GetKeyName(stroke.vk, 0);
        Append(scope, YxStrOrEmptyW(name.GetStr()));
        Append(scope, L")");
        trace.SetGlobalSink();
        trace.Begin(&hr, L"Switcher", YxStrOrEmptyW(scope.GetStr()), YX_TRACE_DEFAULT | YX_TRACE_SENSITIVE,
                    &YxGetHresMessage);
    }
    // In a password field the key is not stored, and the word is not even opened here.
    if (input.flags & YX_INPUT_PASSWORD)
    {
        YxP<IYxLog> sink;
        if (YxGetTraceSink(sink))
            sink->Write(YX_LOG_WARNING, L"Switcher", L"Current input is protected");
        // Assigned before returning because the trace holds a pointer to hr and reports its value.
        return hr = S_FALSE;
    }
    hr = word.Open(true);
    if (FAILED(hr))
        return hr;
    // A key without characters adds a stroke and no text, so the two counts can differ.
    if (count)
    {
        hr = word.text.AssignPart(chars, count, YX_STROP_ADD);
        if (FAILED(hr))
            return hr;
    }
    KEY_DATA* slot = word.strokes.Add(&hr);
    if (slot)
        *slot = stroke;
    return hr;
}

bool CSwitcher::Hooker::OnTypingKey(KEY_DATA stroke)
{
    // The field check and the conversion keep to the callback's time.
    CHookBudget budget = NewKeyBudget();
    HKL layout = GetInputKeyboardLayout(m_input);
    wchar_t chars[10];
    UINT count = 0;
    // A key the layout cannot produce stays among the strokes without text.
    GetCharsFromKey(stroke, layout, chars, &count);
    // The last character decides, as one key can give several, for instance after a dead key. The
    // test on count keeps the index from going below zero.
    bool isSeparator = count && IsSeparator(chars[count - 1], true);

    // One accessor serves the whole key, so the word is decrypted at most once and protected again
    // at the end.
    CurWordCtx word(*this);
    uint32_t flags = GetWordFlags();
    // Separators stay with the word before them; a new word begins at the first other key after
    // one.
    if ((flags & YX_WS_LAST_SEP) && !isSeparator)
    {
        if (flags & YX_WS_PRESERVE_MASK)
        {
            ChangeWordFlags(0, YX_WS_PRESERVE_MASK);
            // The earlier word stays and the new one is judged apart: after three letters and a
            // space, start becomes 4.
            if (SUCCEEDED(word.Open(true)))
                word.start = word.strokes.GetCount();
        }
        else
            BeginNewWord(word, true);
    }
    AddToCurrentWord(word, m_input, stroke, chars, count, isSeparator);

    flags = GetWordFlags();
    // The word's own flags and the field must both permit conversion, and the word must not have
    // been settled already.
    bool checkable = (flags & YX_WS_AUTOCONVERT) && (m_input.flags & YX_INPUT_AUTOCONVERT) && (flags & YX_WS_CHECKABLE);
    bool converted = false;
    if (checkable && SUCCEEDED(word.Open(true)))
        converted = DecideAndConvert(word, layout, count, budget);
    else
        ChangeWordFlags(0, YX_WS_PRESERVE_MASK);
    // After a conversion DecideAndConvert has already set this flag to suit the text it typed.
    if (!converted)
        ChangeWordFlags(isSeparator ? YX_WS_LAST_SEP : 0, isSeparator ? 0 : YX_WS_LAST_SEP);
    // The log comes before Close, which empties the word.
    if (TraceOpen())
        LogWord(word, isSeparator);
    YxSecureZero(chars, sizeof chars);
    word.Close();
    return !converted;
}

// Returns true once a conversion has been attempted, whatever its result; that result goes to
// PostActionResult.
bool CSwitcher::Hooker::DecideAndConvert(CurWordCtx& word, HKL layout, UINT keyChars, const CHookBudget& budget)
{
    if (!m_switcher)
        return false;
    UINT n = word.strokes.GetCount();
    // A start at or past the end would leave nothing to judge, so the whole word is taken.
    UINT start = word.start < n ? word.start : 0;
    BYTE completed = 0;
    // The answer has three forms: null to leave the word alone, YX_LAYOUT_AMBIGUOUS for no clear
    // choice, or the layout to convert to.
    HKL target = GetNeededLangOfLastWord(m_input, layout, word.strokes.GetData() + start, n - start, &completed);
    const wchar_t* text = YxStrOrEmptyW(word.text.GetStr());
    UINT length = word.text.GetLength();
    if (target && IsExclWord(text, length))
        target = nullptr;
    bool isLayout = target && target != YX_LAYOUT_AMBIGUOUS;
    // Nothing is touched in the field unless the word can be typed again
    // under the other layout afterwards.
    if (isLayout && CanSwitchLayout(m_input, target) != S_OK)
        target = nullptr, isLayout = false;

    // The key being processed has not reached the program: the field holds
    // the text without its characters.
    UINT kept = keyChars < length ? keyChars : length;
    // For "ghbdtn" and a space just pressed, length is 7 and keyChars 1, so the piece looked for
    // in the field has 6 characters.
    UINT pieceLength = length - kept;
    bool selectionLeft = false;
    bool converted = false;
    ClipScope scope(*m_switcher, false, true);
    // The field is examined only when there is a layout to convert to. The check gets the budget
    // less a reserve, so that time is left for typing the word again.
    if (isLayout && !_IsCurInputCanBeSwitched(m_input, layout, scope, text, pieceLength, &selectionLeft,
                                              budget.Less(CHookBudget::kConvertReserveMs)))
    {
        // A refused word is not examined again on its next keys; BeginNewWord or RemoveLastKey
        // makes it checkable.
        ChangeWordFlags(0, YX_WS_CHECKABLE);
        target = nullptr;
        isLayout = false;
    }
    if (isLayout)
    {
        ChangeWordFlags(completed ? YX_WS_LAST_SEP : 0, YX_WS_PRESERVE_MASK | (completed ? 0 : YX_WS_LAST_SEP));
        // Processing is off while the conversion runs and returns to its former value, not simply
        // to true.
        bool wasProcessing = SetProcessing(false);
        YxStrA data;
        data.Resize(1);
        data.SetWipeOnFree(YX_WIPE_ON_FREE);
        HRESULT hr = ConvertLast(word, kept, m_input, scope, target, data, !selectionLeft, budget);
        // The switcher is tested again because the conversion ran since the first test.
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
        // The preserve count becomes 1, so the next word's first key keeps this word and sets
        // start behind it, instead of beginning afresh.
        if (completed && target == YX_LAYOUT_AMBIGUOUS)
            ChangeWordFlags(1u << YX_WS_PRESERVE_SHIFT, YX_WS_PRESERVE_MASK);
    }
    // The user's clipboard goes back before the key's callback returns.
    scope.End();
    return converted;
}

void CSwitcher::Hooker::LogWord(const CurWordCtx& word, bool isSeparator)
{
    YxP<IYxLog> sink;
    if (!YxGetTraceSink(sink))
        return;
    YxStrW line;
    MakeWiped(line);
    Append(line, L"Cur word: \"");
    Append(line, YxStrOrEmptyW(word.text.GetStr()));
    Append(line, L"\"(");
    // A capital A and a space are listed as KEY_A|S,SPACE.
    for (UINT i = 0; i < word.strokes.GetCount(); ++i)
    {
        const KEY_DATA& k = word.strokes[i];
        if (i)
            Append(line, L",");
        YxStrW name = Sys::GetKeyName(k.vk, 0);
        Append(line, YxStrOrEmptyW(name.GetStr()));
        if (k.mod & YX_KEYMOD_SHIFT)
            Append(line, L"|S");
        if (k.mod & YX_KEYMOD_CTRL)
            Append(line, L"|C");
        if (k.mod & YX_KEYMOD_ALT)
            Append(line, L"|A");
    }
    uint32_t flags = GetWordFlags();
    Append(line, L"), m_bLastSymIsSep = ");
    AppendNumber(line, (flags & YX_WS_LAST_SEP) ? 1 : 0);
    Append(line, L", bSep = ");
    AppendNumber(line, isSeparator ? 1 : 0);
    Append(line, L", m_nPreservePrevWord = ");
    AppendNumber(line, (flags & YX_WS_PRESERVE_MASK) >> YX_WS_PRESERVE_SHIFT);
    sink->Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Switcher", YxStrOrEmptyW(line.GetStr()));
}

// Copies the word as last stored; keys held in another accessor that has not been closed are not
// seen. Strokes and start may be null, and when the word cannot be opened no output is touched.
HRESULT CSwitcher::Hooker::PeekWord(YxStrW& text, CSwitcherStrokes* strokes, uint32_t* start)
{
    CurWordCtx word(*this);
    HRESULT hr = word.Open(true);
    if (FAILED(hr))
        return hr;
    MakeWiped(text);
    text.SetLength(0);
    MakeWiped(text);
    hr = text.AssignPart(word.text.GetStr(), word.text.GetLength(), YX_STROP_ADD);
    if (strokes && SUCCEEDED(hr))
        hr = strokes->CopyFrom(word.strokes);
    if (start)
        *start = word.start;
    return hr;
}
