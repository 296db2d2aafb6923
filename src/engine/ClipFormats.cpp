// The engine's clipboard formats: reading, writing and the CF_HTML block.
#include "ClipFormats.h"

#include "YxGenI/GumboHtml.h"
#include "YxGenI/Trace.h"

#include <cstdio>
#include <cstring>

namespace {

// Written by SetClipOwnerWindow with an interlocked exchange and read by DefaultOwner without a
// lock. The window is not owned here, and its handle may outlive it.
HWND volatile g_ownerWindow = nullptr;

// The engine's owner window while it exists.
HWND DefaultOwner()
{
    // Read once, so that the handle tested is also the handle returned, even if SetClipOwnerWindow
    // swaps it in between.
    HWND owner = g_ownerWindow;
    return owner && IsWindow(owner) ? owner : nullptr;
}

// The engine's callback registers blocks for wiping when they are freed;
// zeroing them at once would destroy the clipboard's own data.
bool IsValidCallback(YxWiperFn callback) { return callback != YX_WIPER_ZERO; }

// Lets callers skip building a log text that nobody would receive.
bool LogOpen()
{
    YxP<IYxLog> sink;
    return YxGetTraceSink(sink);
}

void WriteLog(const wchar_t* line)
{
    YxP<IYxLog> sink;
    if (YxGetTraceSink(sink))
        sink->Write(YX_LOG_INFO, L"Sys", line);
}

// "<op>: Cur clip formats: a, b, c" while the log is open.
void LogCurFormats(YxClipboard& clipboard, const wchar_t* op)
{
    if (!LogOpen())
        return;
    YxStrW line;
    HRESULT hr = line.AssignPart(op);
    if (SUCCEEDED(hr))
        hr = line.AssignPart(L": Cur clip formats: ", YX_SZ, YX_STROP_ADD);
    // The enumeration takes the previous format and puts the next one in its place; zero asks for
    // the first.
    UINT format = 0;
    bool first = true;
    // The enumeration ends on its own; the bound only guards against a
    // clipboard that keeps answering.
    for (int n = 0; SUCCEEDED(hr) && n < 0x10000 && clipboard.EnumFormats(&format) == S_OK; ++n)
    {
        if (!first)
            hr = line.AssignPart(L", ", 2, YX_STROP_ADD);
        first = false;
        // The name is added to what the line already holds; FormatOp relies on the same.
        if (SUCCEEDED(hr))
            hr = YxGetClipFormatName(&line, format);
    }
    if (SUCCEEDED(hr))
        WriteLog(YxStrOrEmptyW(line.GetStr()));
}

HRESULT OpenTraced(YxClipboard& clipboard, HWND window, uint32_t timeoutMs)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Clipboard", L"Open()");
    return hr = clipboard.Open(window, timeoutMs);
}

HRESULT EmptyTraced(YxClipboard& clipboard)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Clipboard", L"Empty()");
    return hr = clipboard.Empty();
}

// "<op>(<format name>)".
YxStrW FormatOp(const wchar_t* op, UINT format)
{
    // The text serves only as a trace title, so a failed step just leaves it shorter and no error
    // is reported.
    YxStrW text;
    HRESULT hr = text.AssignPart(op);
    if (SUCCEEDED(hr))
        hr = text.AssignPart(L"(", 1, YX_STROP_ADD);
    if (SUCCEEDED(hr))
        hr = YxGetClipFormatName(&text, format);
    if (SUCCEEDED(hr))
        text.AssignPart(L")", 1, YX_STROP_ADD);
    return text;
}

bool IsTextFormat(const Sys::ClipFormats& formats, UINT format)
{
    // The test for zero matters: a registered format that could not be obtained may be zero in the
    // table, and format 0 would then pass for HTML or RTF.
    return format == CF_TEXT || format == CF_OEMTEXT || format == CF_UNICODETEXT ||
           (format && (format == formats.html || format == formats.rtf));
}

// Assigns with the wipe flag on before any byte is copied.
HRESULT AssignSensitive(YxStrA* out, const char* bytes, uint32_t count)
{
    // A null target is skipped as a success, so a caller of ParseCfHtml can ask for only some of
    // the three parts.
    if (!out)
        return S_OK;
    out->Free();
    HRESULT hr = out->SetWipeOnFree(YX_WIPE_ON_FREE);
    if (SUCCEEDED(hr))
        hr = out->Assign(count ? bytes : "", count);
    return hr;
}

// --- CF_HTML header -----------------------------------------------------------------

// The first occurrence of a key in the block; -1 when absent.
int64_t FindKey(const char* block, uint32_t size, const char* key)
{
    // The result is the offset just past the key, where its value begins. With "Version:0.9" and
    // CR LF (13 bytes) in front, "StartHTML:" begins at 13 and the result is 23.
    const uint32_t n = static_cast<uint32_t>(strlen(key));
    if (size < n)
        return -1;
    for (uint32_t i = 0; i + n <= size; ++i)
    {
        if (block[i] == key[0] && memcmp(block + i, key, n) == 0)
            return i + n;
    }
    return -1;
}

// The decimal number after the key up to the next CR or LF (or the block's
// end). A missing key is 0; anything but digits, or a number beyond 32 bits,
// is false.
bool ReadOffset(const char* block, uint32_t size, const char* key, uint32_t* value)
{
    *value = 0;
    // A missing key is not an error at this point; it leaves the value 0, which ParseCfHtml
    // refuses for each of its four offsets.
    const int64_t at = FindKey(block, size, key);
    if (at < 0)
        return true;
    uint64_t v = 0;
    uint32_t digits = 0;
    // Leading zeros do no harm: "0000000105" reads as 105. A space or a minus sign before the line
    // break makes the whole number invalid.
    for (uint32_t i = static_cast<uint32_t>(at); i < size && block[i] != '\r' && block[i] != '\n'; ++i)
    {
        const char c = block[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        // Tested after every digit, so v is below 2^32 before the next multiplication and the
        // 64-bit sum cannot wrap, however many digits follow.
        if (v > 0xFFFFFFFFull)
            return false;
        ++digits;
    }
    // A key with nothing after it is malformed, unlike a key that is absent.
    if (!digits)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Compares with fixed ASCII characters, so the locale plays no part and bytes above 0x7F, as in
// UTF-8 text, are not taken for spaces.
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// --- plain text of HTML ---------------------------------------------------------------

// Collects the model's text output; the bytes are user text.
class TextSink : public ISequentialStream
{
public:
    // If the wipe flag cannot be set, hr keeps the failure and Write then refuses to store any
    // text.
    TextSink() : hr(S_OK) { hr = text.SetWipeOnFree(YX_WIPE_ON_FREE); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISequentialStream)
        {
            *out = static_cast<ISequentialStream*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the stack of HtmlToPlainText, so the counts are constants and Release
    // deletes nothing. No one may keep the pointer after the walk that writes to it.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void* data, ULONG count, ULONG* done) override
    {
        if (done)
            *done = 0;
        // The first failure sticks: later writes return the same code and add nothing, so the text
        // never has a gap in its middle.
        if (FAILED(hr))
            return hr;
        hr = text.Assign(static_cast<const char*>(data), count, YX_STROP_ADD);
        if (SUCCEEDED(hr) && done)
            *done = count;
        return hr;
    }

    YxStrA text;
    HRESULT hr;
};

}  // namespace

namespace Sys {

// Windows gives the same number to the same name in every program of the session, which is how
// these formats are recognised when another program placed them.
void RegisterClipFormats(ClipFormats* out)
{
    if (!out)
        return;
    out->delphiIcon = YxRegisterClipboardFormat(L"Delphi Icon");
    out->html = YxRegisterClipboardFormat(L"HTML Format");
    out->rtf = YxRegisterClipboardFormat(L"Rich Text Format");
    out->shellIdList = YxRegisterClipboardFormat(L"Shell IDList Array");
}

// Copies one format from the open clipboard to a new item at the end of data. Anything but S_OK,
// such as a format that is not there, is returned before an item is added.
HRESULT GetData(YX_CLIP_ALL_DATA* data, YxClipboard& clipboard, UINT format, YxWiperFn blockCallback)
{
    if (!data || !format || !IsValidCallback(blockCallback))
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Clipboard", YxStrOrEmptyW(FormatOp(L"GetData", format).GetStr()));
    HANDLE source = nullptr;
    hr = clipboard.GetData(format, &source);
    if (hr != S_OK)
        return hr;
    // The copy is made in a local item first, so a format that cannot be duplicated leaves no
    // empty item in data, and a failed Add leaves the block with its local owner.
    YX_CLIP_ALL_DATA::Item copy;
    hr = YxClipDuplicateData(&copy, format, source, blockCallback, nullptr, 0);
    if (hr != S_OK)
        return hr;
    // Text the callback sees is the user's: the copy is zeroed when it goes.
    if (blockCallback)
        copy.flags = 1;
    YX_CLIP_ALL_DATA::Item* item = data->items.Add(&hr);
    if (!item)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    item->flags = copy.flags;
    item->format = copy.format;
    // The block changes owner here; without the detach both items would hold it.
    item->data = copy.Detach();
    return hr = S_OK;
}

// Copies a chosen set of formats: HTML, RTF, Unicode text, one image format, the Delphi icon and,
// if asked, the shell list. Unlike GetAllClipboardData, it is content with whatever part of the
// set can be copied.
HRESULT GetClipboardData(const ClipFormats& formats, YX_CLIP_ALL_DATA* data, bool emptyAfter, uint32_t openTimeoutMs,
                         bool includeShellList, YxWiperFn blockCallback)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Sys", L"GetClipboardData");
    if (!data || !IsValidCallback(blockCallback))
        return hr = E_INVALIDARG;
    YxClipboard clipboard;
    hr = OpenTraced(clipboard, nullptr, openTimeoutMs);
    if (FAILED(hr))
        return hr;
    LogCurFormats(clipboard, L"GetClipboardData");

    struct Step
    {
        UINT format;
        bool text;
    };
    UINT image = 0;
    // One image format is enough, as Windows converts between these three by itself. The richest
    // is tried first, since CF_DIBV5 can carry alpha and colour space.
    for (UINT candidate : {static_cast<UINT>(CF_DIBV5), static_cast<UINT>(CF_DIB), static_cast<UINT>(CF_BITMAP)})
    {
        if (clipboard.IsFormatAvailable(candidate))
        {
            image = candidate;
            break;
        }
    }
    // A zero entry means "not wanted" or "not found": no image, or a shell list that was not asked
    // for. The loop skips it.
    const Step steps[] = {
        {formats.html, true}, {formats.rtf, true},         {CF_UNICODETEXT, true},
        {image, false},       {formats.delphiIcon, false}, {includeShellList ? formats.shellIdList : 0u, false},
    };
    bool any = false;
    HRESULT last = S_FALSE;
    for (const Step& step : steps)
    {
        if (!step.format || !clipboard.IsFormatAvailable(step.format))
            continue;
        // Only text is given the callback, and with it the wipe flag that GetData sets; images,
        // icons and shell lists are copied without either.
        last = GetData(data, clipboard, step.format, step.text ? blockCallback : nullptr);
        if (last == S_OK)
            any = true;
    }
    if (emptyAfter)
    {
        const HRESULT emptied = EmptyTraced(clipboard);
        if (FAILED(emptied))
            last = emptied;
    }
    clipboard.Close();
    // One copied format makes the call a success, even if another failed. With none copied the
    // caller gets the last code, which is S_FALSE when no wanted format was there and nothing
    // failed.
    return hr = any ? S_OK : last;
}

HRESULT GetAllClipboardData(const ClipFormats& formats, YX_CLIP_ALL_DATA* data, uint32_t openTimeoutMs,
                            YxWiperFn blockCallback)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Sys", L"GetAllClipboardData");
    if (!data || !IsValidCallback(blockCallback))
        return hr = E_INVALIDARG;
    YxClipboard clipboard;
    hr = OpenTraced(clipboard, nullptr, openTimeoutMs);
    if (FAILED(hr))
        return hr;
    LogCurFormats(clipboard, L"GetAllClipboardData");
    // An empty clipboard is an empty set: a restore then empties it again.
    HRESULT last = S_OK;
    UINT format = 0;
    for (int n = 0; n < 0x10000; ++n)
    {
        const HRESULT step = clipboard.EnumFormats(&format);
        // S_FALSE is the normal end of the list; only a real failure is kept for the result.
        if (step != S_OK)
        {
            if (FAILED(step))
                last = step;
            break;
        }
        // A format of this kind is left out without marking the result as failed.
        if (YxGetClipFormatKind(format) == YX_CLIP_KIND_NONE)
            continue;
        // The loop goes on after a failure, so the caller still receives every format that could
        // be copied, together with the last error.
        const HRESULT got = GetData(data, clipboard, format, IsTextFormat(formats, format) ? blockCallback : nullptr);
        // A format that cannot be copied (an unreadable bitmap, no memory)
        // would be lost on restore: the caller must know.
        if (FAILED(got))
            last = got;
    }
    clipboard.Close();
    return hr = last;
}

// Replaces the clipboard's content with the items of data, so an empty set just empties it. Each
// block that is placed leaves data. After a failure the items placed so far stay on the clipboard,
// and the failed one and those after it remain in data.
HRESULT SetData(const ClipFormats& formats, YX_CLIP_ALL_DATA* data, uint32_t openTimeoutMs, YxWiperFn blockCallback)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Sys", L"SetClipboardData");
    if (!data || !IsValidCallback(blockCallback))
        return hr = E_INVALIDARG;
    // The window was stored as a number and may be gone by now. An owner matters: if the clipboard
    // is opened with no window and then emptied, Windows can refuse the data placed afterwards.
    HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(data->ownerWindow));
    if (!owner || !IsWindow(owner))
        owner = DefaultOwner();
    YxClipboard clipboard;
    hr = OpenTraced(clipboard, owner, openTimeoutMs);
    if (FAILED(hr))
        return hr;
    // Must come before the items: emptying makes the window that opened the clipboard its owner
    // and removes the old formats, which would otherwise mix with the new ones.
    hr = EmptyTraced(clipboard);
    if (FAILED(hr))
        return hr;
    const UINT count = data->items.GetCount();
    for (UINT i = 0; i < count; ++i)
    {
        YX_CLIP_ALL_DATA::Item& item = data->items[i];
        if (!item.format || !item.data)
            continue;
        HRESULT one = S_OK;
        {
            // The inner scope ends the trace of this step before the failure below returns, so
            // each format gets its own result in the log.
            CYxTraceHRES step(&one, L"Clipboard", YxStrOrEmptyW(FormatOp(L"SetData", item.format).GetStr()));
            one = clipboard.SetData(item.format, item.data);
        }
        if (FAILED(one))
            return hr = one;
        // Once placed, the block belongs to the system, and freeing it with the item would destroy
        // the clipboard's data.
        item.Detach();
    }
    if (blockCallback)
    {
        // The system's copies (and the texts it made from them) hold the user's
        // text now; they are registered too.
        UINT format = 0;
        // The enumeration also yields formats that Windows derives. After one CF_UNICODETEXT item
        // it offers CF_TEXT and CF_OEMTEXT too, and asking for them creates the blocks that are
        // registered here.
        for (int n = 0; n < 0x10000 && clipboard.EnumFormats(&format) == S_OK; ++n)
        {
            if (!IsTextFormat(formats, format))
                continue;
            HANDLE block = nullptr;
            if (clipboard.GetData(format, &block) != S_OK || !block)
                continue;
            YxGlobalLock lock(static_cast<HGLOBAL>(block));
            if (lock.Lock() == S_OK && lock.GetData() && lock.GetSize() <= 0xFFFFFFFFu)
                YxRunWiper(blockCallback, lock.GetData(), static_cast<uint32_t>(lock.GetSize()));
        }
    }
    hr = clipboard.Close();
    return hr = FAILED(hr) ? hr : S_OK;
}

// Returns the window that was set before, so a caller can put it back; null leaves the engine
// without an owner window. The exchange is atomic, so two callers cannot both get the same former
// window.
HWND SetClipOwnerWindow(HWND window)
{
    return static_cast<HWND>(InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_ownerWindow), window));
}

HRESULT EmptyClipboardData(uint32_t openTimeoutMs)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Sys", L"EmptyClipboardData");
    YxClipboard clipboard;
    hr = OpenTraced(clipboard, DefaultOwner(), openTimeoutMs);
    if (FAILED(hr))
        return hr;
    LogCurFormats(clipboard, L"EmptyClipboardData");
    hr = EmptyTraced(clipboard);
    const HRESULT closed = clipboard.Close();
    // The first failure wins: a failed close is reported only when the emptying succeeded.
    return hr = FAILED(hr) ? hr : (FAILED(closed) ? closed : S_OK);
}

// Reads the text as HTML or Unicode. On entry item->html says whether HTML is wanted; after a
// success it says whether HTML was read. The first format present decides: if its block cannot be
// read or parsed, the other is not tried. S_FALSE means that neither was there. SetClipboardText
// later uses the format, prefix and suffix kept in the item.
HRESULT GetClipboardText(const ClipFormats& formats, ClipTextItem* item, uint32_t openTimeoutMs, bool emptyAfter,
                         YxWiperFn blockCallback)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Sys", L"GetClipboardText");
    if (!item || !IsValidCallback(blockCallback))
        return hr = E_INVALIDARG;
    item->text.Free();
    item->text.SetWipeOnFree(YX_WIPE_ON_FREE);
    item->htmlPrefix.Free();
    item->htmlSuffix.Free();

    // Emptied, the clipboard belongs to the window that opened it: the
    // engine's own, so that the emptying is not taken for another program's copy.
    YxClipboard clipboard;
    hr = OpenTraced(clipboard, emptyAfter ? DefaultOwner() : nullptr, openTimeoutMs);
    if (FAILED(hr))
        return hr;
    LogCurFormats(clipboard, L"GetClipboardText");

    const UINT list[] = {item->html ? formats.html : 0u, CF_UNICODETEXT};
    hr = S_FALSE;
    for (UINT format : list)
    {
        if (!format)
            continue;
        HANDLE source = nullptr;
        const HRESULT got = clipboard.GetData(format, &source);
        if (got != S_OK)
            continue;
        item->format = format;
        YxGlobalLock lock(static_cast<HGLOBAL>(source));
        hr = lock.Lock();
        if (FAILED(hr) && lock.GetSize() == 0)
            hr = S_OK;  // a block of no bytes cannot be locked: an empty text
        if (FAILED(hr))
            break;
        if (format == CF_UNICODETEXT)
        {
            item->html = false;
            hr = YxClipReadTextW(lock, &item->text, blockCallback);
            // Checked again after the reading, so that the text ends up marked whatever the
            // reading did to the string's flags.
            if (SUCCEEDED(hr) && !item->text.IsWipeOnFree())
                hr = item->text.SetWipeOnFree(YX_WIPE_ON_FREE);
            // S_FALSE is kept for "no text format on the clipboard", so an S_FALSE from the reader
            // must not leave here.
            if (hr == S_FALSE)
                hr = S_OK;
        }
        else
        {
            const SIZE_T size = lock.GetSize();
            // The size of a block can exceed 32 bits in a 64-bit process, while the parser takes a
            // 32-bit size; the cast below would cut it.
            if (size > 0xFFFFFFFFu)
            {
                hr = YX_E_SIZE_LIMIT;
                break;
            }
            YxStrA fragment;
            // A block of no bytes got past the lock, but it fails here, as its four offsets are
            // all missing.
            hr = ParseCfHtml(lock.GetData(), static_cast<uint32_t>(size), &fragment, &item->htmlPrefix,
                             &item->htmlSuffix);
            if (SUCCEEDED(hr))
            {
                hr = item->text.AssignA(fragment.GetBuffer() ? fragment.GetBuffer() : "", fragment.GetLength());
                item->html = true;
            }
            // Runs whether or not the parsing succeeded, since the clipboard's own block holds the
            // user's text either way.
            if (lock.GetData())
                YxRunWiper(blockCallback, lock.GetData(), static_cast<uint32_t>(size));
            if (FAILED(hr))
            {
                // The parts may have been filled before a later one failed. They are cleared
                // together, so the caller never sees a prefix without its text.
                item->text.Free();
                item->text.SetWipeOnFree(YX_WIPE_ON_FREE);
                item->htmlPrefix.Free();
                item->htmlSuffix.Free();
            }
        }
        break;
    }
    // By now the lock of the loop body has been released, which has to happen before the emptying
    // frees the block. The clipboard is emptied even if the reading failed, and the reading error
    // then takes precedence.
    if (emptyAfter)
    {
        const HRESULT emptied = EmptyTraced(clipboard);
        if (SUCCEEDED(hr) && FAILED(emptied))
            hr = emptied;
    }
    clipboard.Close();
    return hr;
}

// Lays out header, prefix, fragment and suffix in one block. The offsets are bytes from the
// block's start, and their fixed width makes the header 105 bytes whatever they are, so they can
// be computed before it is written. With 6 bytes of prefix, 5 of fragment and 7 of suffix, the
// fragment runs from 111 to 116 and EndHTML is 123.
HRESULT BuildCfHtml(const YxStrPieceA& prefix, const YxStrPieceA& fragment, const YxStrPieceA& suffix, YxGlobalMem* out)
{
    if (!out)
        return E_INVALIDARG;
    // Summed in 64 bits, so that three large lengths cannot wrap and pass the limit check below. A
    // piece without a pointer counts as empty.
    const uint64_t prefixLength = prefix.m_p ? prefix.GetLength() : 0;
    const uint64_t fragmentLength = fragment.m_p ? fragment.GetLength() : 0;
    const uint64_t suffixLength = suffix.m_p ? suffix.GetLength() : 0;
    const uint64_t total = YX_CFHTML_HEADER_LENGTH + prefixLength + fragmentLength + suffixLength;
    // Ten digits hold any 32-bit offset.
    if (total > 0xFFFFFFFFull)
        return YX_E_SIZE_LIMIT;
    const uint32_t startHtml = YX_CFHTML_HEADER_LENGTH;
    const uint32_t startFragment = static_cast<uint32_t>(startHtml + prefixLength);
    const uint32_t endFragment = static_cast<uint32_t>(startFragment + fragmentLength);
    const uint32_t endHtml = static_cast<uint32_t>(total);
    char header[YX_CFHTML_HEADER_LENGTH + 1];
    const int n =
        snprintf(header, sizeof(header),
                 "Version:0.9\r\nStartHTML:%010u\r\nEndHTML:%010u\r\nStartFragment:%010u\r\nEndFragment:%010u\r\n",
                 startHtml, endHtml, startFragment, endFragment);
    // Every offset assumes this exact length; a header text changed without its constant would
    // make all four point to the wrong bytes.
    if (n != static_cast<int>(YX_CFHTML_HEADER_LENGTH))
        return E_UNEXPECTED;
    YxGlobalMem block;
    // Windows wants clipboard memory to be movable. The size is exactly EndHTML, with no
    // terminating zero.
    HRESULT hr = block.Alloc(endHtml, GMEM_MOVEABLE);
    if (FAILED(hr))
        return hr;
    {
        // The scope unlocks the block before it is handed over, and a failure inside it leaves the
        // block with its local owner.
        YxGlobalLock lock(block.Get());
        hr = lock.Lock();
        if (FAILED(hr))
            return hr;
        char* p = static_cast<char*>(lock.GetData());
        memcpy(p, header, YX_CFHTML_HEADER_LENGTH);
        p += YX_CFHTML_HEADER_LENGTH;
        if (prefixLength)
            memcpy(p, prefix.m_p, static_cast<size_t>(prefixLength));
        p += prefixLength;
        if (fragmentLength)
            memcpy(p, fragment.m_p, static_cast<size_t>(fragmentLength));
        p += fragmentLength;
        if (suffixLength)
            memcpy(p, suffix.m_p, static_cast<size_t>(suffixLength));
    }
    out->Attach(block.Detach());
    return S_OK;
}

// Puts back a text in the form that GetClipboardText found, described by item. The clipboard is
// not touched until SetData, so a failure while the items are built leaves its content as it was.
HRESULT SetClipboardText(const ClipFormats& formats, const wchar_t* text, UINT length, const ClipTextItem& item,
                         uint32_t openTimeoutMs, YxWiperFn blockCallback)
{
    if (!text)
    {
        text = L"";
        length = 0;
    }
    else if (length == YX_SZ)
        length = static_cast<UINT>(wcslen(text));

    HRESULT hr = S_OK;
    // Begun only when a log is open, so that the user's text is not copied for nothing. The
    // results of building the line are ignored, as it serves only the log.
    CYxTraceHRES trace;
    if (LogOpen())
    {
        // The line holds the user's text: sensitive, and its copy here is wiped.
        YxStrW line;
        line.SetWipeOnFree(YX_WIPE_ON_FREE);
        line.AssignPart(L"SetClipboardText(\"", YX_SZ);
        line.AssignPart(text, length, YX_STROP_ADD);
        line.AssignPart(L"\")", 2, YX_STROP_ADD);
        trace.SetGlobalSink();
        trace.Begin(&hr, L"Sys", YxStrOrEmptyW(line.GetStr()), YX_TRACE_DEFAULT | YX_TRACE_SENSITIVE, YxGetHresMessage);
    }
    if (!IsValidCallback(blockCallback))
        return hr = E_INVALIDARG;

    YX_CLIP_ALL_DATA data;
    if (item.format == CF_UNICODETEXT)
    {
        // An empty text adds no item, so SetData only empties the clipboard.
        if (length)
        {
            YX_CLIP_ALL_DATA::Item* one = data.items.Add(&hr);
            if (!one)
                return hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
            // The same mark that GetData sets for text: the block is zeroed if it is freed with
            // the item and not passed to the system.
            one->flags = 1;
            hr = one->SetTextW(YxStrPieceW(text, length), nullptr);
            if (FAILED(hr))
                return hr;
        }
    }
    else if (item.format && item.format == formats.html)
    {
        YxStrA fragment;
        fragment.SetWipeOnFree(YX_WIPE_ON_FREE);
        // The text is taken as markup and goes into the block unescaped, between the stored prefix
        // and suffix.
        hr = fragment.AssignW(text, length);
        if (FAILED(hr))
            return hr;
        // The pieces only point into the strings of item and fragment, so those must stay
        // unchanged until the block and the plain text are made.
        YxStrPieceA prefix, body, suffix;
        prefix.Set(item.htmlPrefix.GetBuffer() ? item.htmlPrefix.GetBuffer() : "", item.htmlPrefix.GetLength());
        body.Set(fragment.GetBuffer() ? fragment.GetBuffer() : "", fragment.GetLength());
        suffix.Set(item.htmlSuffix.GetBuffer() ? item.htmlSuffix.GetBuffer() : "", item.htmlSuffix.GetLength());
        YxGlobalMem block;
        hr = BuildCfHtml(prefix, body, suffix, &block);
        if (FAILED(hr))
            return hr;
        YX_CLIP_ALL_DATA::Item* html = data.items.Add(&hr);
        if (!html)
            return hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
        html->flags = 1;
        html->Attach(formats.html, block.Detach());

        // A second item for programs that take no HTML. It is made from the fragment alone,
        // without prefix and suffix; if the markup holds no text, such as a lone image, the HTML
        // goes alone.
        YxStrW plain;
        hr = HtmlToPlainText(&plain, body.m_p, body.GetLength());
        if (FAILED(hr))
            return hr;
        if (plain.GetLength())
        {
            YX_CLIP_ALL_DATA::Item* one = data.items.Add(&hr);
            if (!one)
                return hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
            one->flags = 1;
            hr = one->SetTextW(YxStrPieceW(plain.GetBuffer(), plain.GetLength()), nullptr);
            if (FAILED(hr))
                return hr;
        }
    }
    else
        return hr = E_INVALIDARG;
    // SetData takes out of the set what it places; what is left after a failure is freed with
    // data.
    return hr = SetData(formats, &data, openTimeoutMs, blockCallback);
}

HRESULT ParseCfHtml(const void* block, uint32_t size, YxStrA* fragment, YxStrA* prefix, YxStrA* suffix)
{
    if (!block && size)
        return E_INVALIDARG;
    const char* p = static_cast<const char*>(block);
    uint32_t startHtml = 0, endHtml = 0, startFragment = 0, endFragment = 0;
    const bool read = ReadOffset(p, size, "StartHTML:", &startHtml) && ReadOffset(p, size, "EndHTML:", &endHtml) &&
                      ReadOffset(p, size, "StartFragment:", &startFragment) &&
                      ReadOffset(p, size, "EndFragment:", &endFragment);
    // All later pointer arithmetic relies on this order: StartHTML, StartFragment, EndFragment,
    // EndHTML, the block's size. A zero offset, which is also what a missing key gives, is
    // refused.
    if (!read || !startHtml || !endHtml || !startFragment || !endFragment || endHtml > size ||
        startHtml > startFragment || startFragment > endFragment || endFragment > endHtml)
        return YX_E_FILE_CORRUPT;
    uint32_t from = startFragment;
    uint32_t to = endFragment;
    // White space at the ends moves into prefix and suffix, so the three parts joined still give
    // every byte from StartHTML to EndHTML. With StartHTML 105 and the six bytes " Hi " plus CR LF
    // from 111 to 117, from becomes 112 and to 114: the fragment is "Hi" and the prefix has 7
    // bytes. A fragment of nothing but spaces ends up empty, with all of it in the prefix.
    while (from < to && IsHtmlSpace(p[from]))
        ++from;
    while (to > from && IsHtmlSpace(p[to - 1]))
        --to;
    HRESULT hr = AssignSensitive(fragment, p + from, to - from);
    if (SUCCEEDED(hr))
        hr = AssignSensitive(prefix, p + startHtml, from - startHtml);
    if (SUCCEEDED(hr))
        hr = AssignSensitive(suffix, p + to, endHtml - to);
    return hr;
}

// Parses the markup and collects the text of its body through a TextSink. S_FALSE with an empty
// text means there was nothing to convert: null or empty markup, or no body.
HRESULT HtmlToPlainText(YxStrW* text, const char* html, UINT length)
{
    if (!text)
        return E_INVALIDARG;
    text->Free();
    HRESULT hr = text->SetWipeOnFree(YX_WIPE_ON_FREE);
    if (FAILED(hr))
        return hr;
    if (!html)
        return S_FALSE;
    if (length == YX_SZ)
        length = static_cast<UINT>(strlen(html));
    if (!length)
        return S_FALSE;
    // The document classes can report a failure by throwing HRes; it is turned into a return code
    // here, so callers need no handler of their own.
    try
    {
        YxGumboHtmlDoc doc;
        hr = doc.Parse(html, length);
        if (FAILED(hr))
            return hr;
        HRESULT selected = S_OK;
        // Starting at the body leaves out what the head holds, such as a title or styles.
        YxGumboHtmlNode body = doc.GetRoot().SelectFirst("body", selected);
        if (FAILED(selected))
            return selected;
        if (!body.IsValid())
            return S_FALSE;
        TextSink sink;
        hr = body.DeParseAsText(&sink, YX_GUMBO_WALK_ALL);
        // The walk may succeed although the sink could not store a piece, so the sink's own result
        // is checked too.
        if (SUCCEEDED(hr))
            hr = sink.hr;
        if (FAILED(hr))
            return hr;
        // Converted only after the whole walk, so a character whose bytes came in two writes is
        // complete by then.
        hr = text->AssignA(sink.text.GetBuffer() ? sink.text.GetBuffer() : "", sink.text.GetLength());
    }
    catch (const HRes& e)
    {
        text->Free();
        return e.hr;
    }
    return hr;
}

}  // namespace Sys
