// The current word: kept as the key strokes that typed it, protected in
// memory between key events, and the text of strokes under any layout.
#include "Hooker.h"
#include "EngineText.h"

#include "YxGenI/StmMem.h"
#include "YxGenI/Trace.h"

#include <stdio.h>
#include "YxGenI/Transfer.h"

using namespace yxengine;

// --- the word's accessor -------------------------------------------------------------------

HRESULT CSwitcher::Hooker::CurWordCtx::Open(bool load)
{
    // An accessor that is open keeps what it holds, whatever load says. OnTypingKey depends on
    // this: after BeginNewWord has opened the word empty, the Open(true) in AddToCurrentWord does
    // not bring the old word back.
    if (m_open)
        return S_OK;
    if (!m_hooker.m_crypt)
        return YX_E_INVALID_STATE;
    // Set before the load, so an accessor whose load failed counts as open with an empty word.
    // Close will then free the stored blob.
    m_open = true;
    MakeWiped(text);
    start = 0;
    layoutTexts.Clear();
    CYxCryptDataBlob& blob = m_hooker.m_wordBlob;
    // Without load the word starts empty; the stored blob stays as it is until Close replaces or
    // frees it.
    if (!load || !blob.GetSize())
        return S_OK;
    CYxCryptDataBlob plain;
    // This buffer receives the word in the clear, so it is set to be wiped.
    plain.SetWipe(1);
    CYxMemCryptDataBlobImpl mem(plain);
    HRESULT hr = m_hooker.m_crypt->ProtectMemory(YX_CRYPT_UNPROTECT, blob.GetData(), blob.GetSize(), &mem, 0);
    YxP<IYxStmMem> stm;
    if (SUCCEEDED(hr))
        hr = YxStmMemCreate(plain.GetData(), plain.GetSize(), stm.GetAddressOf());
    // The parts are read in the order in which Close writes them: strokes, text, start, layout
    // texts. A change to one side needs the same change on the other.
    if (SUCCEEDED(hr))
        hr = strokes.Load(stm);
    if (SUCCEEDED(hr))
        hr = text.Load(stm);
    if (SUCCEEDED(hr))
        hr = YxStmReadLen(stm, &start);
    // Texts that cannot be read back are made again by a replay.
    if (SUCCEEDED(hr))
        layoutTexts.Load(stm);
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

// Protects the word and stores it in the hooker's blob, then empties the accessor. A second call
// does nothing, and after a Close the accessor can be opened again.
HRESULT CSwitcher::Hooker::CurWordCtx::Close()
{
    if (!m_open)
        return S_OK;
    m_open = false;
    HRESULT hr = S_OK;
    CYxCryptDataBlob& blob = m_hooker.m_wordBlob;
    // Strokes without text still make a word, for instance keys the layout has no character for.
    // The blob goes when both are empty.
    if (!strokes.GetCount() && !text.GetLength())
        blob.Free();
    else if (!m_hooker.m_crypt)
        hr = YX_E_INVALID_STATE;
    else
    {
        // Room for both compact counts, the string's tag and the start.
        UINT size = 32 + strokes.GetCount() * 2 + text.GetLength() * 2 + layoutTexts.SavedSizeBound();
        // An upper bound, not the exact size: 5 strokes and 5 characters give 32 + 10 + 10 = 52
        // bytes plus the bound of the layout texts. A part added to the stream must be counted
        // here too.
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
        if (SUCCEEDED(hr))
            hr = layoutTexts.Save(stm);
        CYxCryptDataBlob protectedWord;
        // Wiped as well: memory protection may leave the bytes as they were.
        protectedWord.SetWipe(1);
        if (SUCCEEDED(hr))
        {
            CYxMemCryptDataBlobImpl mem(protectedWord);
            // The stream's position is the number of bytes really written, so the unused rest of
            // the buffer is not protected along with them.
            hr = m_hooker.m_crypt->ProtectMemory(YX_CRYPT_PROTECT, plain.GetData(),
                                                 static_cast<uint32_t>(stm->GetPos()), &mem, 0);
        }
        // On failure the old blob is freed as well. Otherwise the next Open would bring back an
        // earlier state of the word that no longer fits what was typed.
        if (SUCCEEDED(hr))
            blob.MoveFrom(protectedWord);
        else
            blob.Free();
    }
    // Runs whatever the outcome above, so the readable text does not stay in the accessor after a
    // failed save.
    text.Free();
    strokes.SetCount(0);
    start = 0;
    layoutTexts.Clear();
    return hr;
}

// --- word operations ---------------------------------------------------------------------------

HRESULT CSwitcher::Hooker::BeginNewWord(CurWordCtx& word, bool keepProbe)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"BeginNewWord");
    // The first argument names the flags to set, the second those to clear. A new word may be
    // checked again and does not end in a separator; the probe bits survive when the caller asks
    // for it.
    ChangeWordFlags(YX_WS_CHECKABLE, YX_WS_LAST_SEP | (keepProbe ? 0 : YX_WS_PROBE_MASK));
    // Opens without loading, since the old content is to be dropped anyway. The accessor may have
    // been open already, in which case Open changes nothing, so the fields are emptied one by one
    // below.
    hr = word.Open(false);
    if (FAILED(hr))
        return hr;
    word.text.SetLength(0);
    word.strokes.SetCount(0);
    word.start = 0;
    word.layoutTexts.Clear();
    return hr;
}

// Takes back one stroke and one character. On an empty word it does nothing beyond the flags. With
// keepState the probe and preserve bits are left alone.
HRESULT CSwitcher::Hooker::RemoveLastKey(CurWordCtx& word, bool keepState)
{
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
    // start is the index of the stroke where the newest part begins. When no stroke is left from
    // there on, the whole word counts again: with start 4, going from 5 strokes to 4 resets it,
    // going from 6 to 5 does not.
    if (word.strokes.GetCount() < word.start + 1)
        word.start = 0;
    return S_OK;
}

// Appends a stroke and the characters it made to the word, opening it if needed. The caller closes
// it. S_FALSE means that the input is a password field and nothing was stored.
HRESULT CSwitcher::Hooker::AddToCurrentWord(CurWordCtx& word, const CurInputInfo& input, KEY_DATA stroke,
                                            const wchar_t* chars, UINT count, bool)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace;
    // The scope's title names the key pressed, so the string is wiped and the trace is marked
    // sensitive.
    if (TraceOpen())
    {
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
    // Tested before the word is opened, so neither the stroke nor its characters get into it.
    if (input.flags & YX_INPUT_PASSWORD)
    {
        YxP<IYxLog> sink;
        if (YxGetTraceSink(sink))
            sink->Write(YX_LOG_WARNING, L"Switcher", L"Current input is protected");
        // Assigned as well as returned, because the trace object holds a pointer to hr and reads
        // the result from there.
        return hr = S_FALSE;
    }
    hr = word.Open(true);
    if (FAILED(hr))
        return hr;
    // A key without characters still adds its stroke below, so strokes and text can differ in
    // length.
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

// Handles one typed key: makes its characters, begins or extends the word, lets DecideAndConvert
// look at it and stores it protected again. Returns false when the word was converted, otherwise
// true.
bool CSwitcher::Hooker::OnTypingKey(KEY_DATA stroke)
{
    // The field check and the conversion keep to the callback's time.
    CHookBudget budget = NewKeyBudget();
    HKL layout = Sys::Keyboard().getLayout(m_inputThread);
    // One key state for the key: its characters and the decision's texts
    // are made with it.
    BYTE state[256];
    MakeKeyState(state);
    wchar_t chars[10];
    UINT count = 0;
    // A key the layout cannot produce stays among the strokes without text.
    GetCharsFromKey(stroke, layout, chars, &count, state);
    // The last character decides when a key makes several; a key that makes none is not a
    // separator.
    bool isSeparator = count && IsSeparator(chars[count - 1], true);

    CurWordCtx word(*this);
    uint32_t flags = GetWordFlags();
    // A separator does not end the word at once; the next key that is not one does. After "abc"
    // and a space the word still holds four strokes, and a following "d" begins the new one.
    if ((flags & YX_WS_LAST_SEP) && !isSeparator)
    {
        if (flags & YX_WS_PRESERVE_MASK)
        {
            // With preserve bits set the old word is kept and start moves to its end: after four
            // strokes start is 4, the index the new stroke will get. The bits are cleared, so the
            // next word needs them set anew.
            ChangeWordFlags(0, YX_WS_PRESERVE_MASK);
            if (SUCCEEDED(word.Open(true)))
                word.start = word.strokes.GetCount();
        }
        else
            BeginNewWord(word, true);
    }
    AddToCurrentWord(word, m_input, stroke, chars, count, isSeparator);

    // Read again, since the calls above may have changed them: BeginNewWord makes the word
    // checkable.
    flags = GetWordFlags();
    // Three consents are needed: the AUTOCONVERT word flag, the focused input's flag and the
    // word's own checkable state.
    bool checkable = (flags & YX_WS_AUTOCONVERT) && (m_input.flags & YX_INPUT_AUTOCONVERT) && (flags & YX_WS_CHECKABLE);
    bool converted = false;
    if (checkable && SUCCEEDED(word.Open(true)))
        converted = DecideAndConvert(word, layout, count, budget, state);
    else
        ChangeWordFlags(0, YX_WS_PRESERVE_MASK);
    // After a conversion the separator flag is left as DecideAndConvert left it. Otherwise it
    // records this key for the test at the next one.
    if (!converted)
        ChangeWordFlags(isSeparator ? YX_WS_LAST_SEP : 0, isSeparator ? 0 : YX_WS_LAST_SEP);
    // Has to come before Close, which empties the word.
    if (TraceOpen())
        LogWord(word, isSeparator);
    // Both arrays tell what was typed, so they are cleared from the stack before returning.
    YxSecureZero(chars, sizeof chars);
    YxSecureZero(state, sizeof state);
    word.Close();
    return !converted;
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
    // A stroke is written as its key name plus marks for the modifiers held: |S for Shift, |C for
    // Ctrl, |A for Alt. A stroke named A with Shift held reads "A|S".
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
    // The preserve value sits in a bit field of the flags, so it is shifted down to be printed as
    // a plain number.
    AppendNumber(line, (flags & YX_WS_PRESERVE_MASK) >> YX_WS_PRESERVE_SHIFT);
    sink->Write(YX_LOG_INFO | YX_LOG_SENSITIVE, L"Switcher", YxStrOrEmptyW(line.GetStr()));
}

// Copies the stored word out without changing its content. It reads the hooker's blob through an
// accessor of its own, so changes in another accessor that is still open are not seen until that
// one is closed. strokes and start may be null.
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
