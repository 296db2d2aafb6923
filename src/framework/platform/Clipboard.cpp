// The clipboard holder, format kinds and names, and the items of clipboard
// data sets.
#include "YxGenI/Clipboard.h"
#include "YxGenI/Trace.h"

#include "platform/PlatformErr.h"

#include <cstring>
#include <cwchar>

namespace {

// Wraps the Win32 clipboard in a holder that must be opened before its other calls work, and
// copies clipboard data into items that own their handles. A format number maps to a storage kind,
// and that kind picks both how a handle is copied and how it is released, so the two switches on
// it must agree. A duplicate replaces the item's old data only after the copying is done, because
// source and target may be the same. Opening, closing and setting data go through a replaceable
// function table looked up at each call; the other clipboard calls go straight to the system.
void* volatile g_seam = nullptr;

const YX_CLIPBOARD_SEAM* Seam() { return static_cast<const YX_CLIPBOARD_SEAM*>(g_seam); }

BOOL CallOpen(HWND window)
{
    // The pointer is read once into a local, so the null test and the call see the same table even
    // if it is swapped in between. An entry left null falls back to the system function, so a
    // table may replace one call and leave the others.
    const YX_CLIPBOARD_SEAM* seam = Seam();
    return seam && seam->openClipboard ? seam->openClipboard(window) : OpenClipboard(window);
}

BOOL CallClose()
{
    const YX_CLIPBOARD_SEAM* seam = Seam();
    return seam && seam->closeClipboard ? seam->closeClipboard() : CloseClipboard();
}

HANDLE CallSetData(UINT format, HANDLE data)
{
    const YX_CLIPBOARD_SEAM* seam = Seam();
    return seam && seam->setClipboardData ? seam->setClipboardData(format, data) : SetClipboardData(format, data);
}

HRESULT LastError() { return YxPlatLastError(); }

// A wiper's result: only a caller's callback can fail.
HRESULT WiperResult(YxWiperFn wiper, int result)
{
    // Whatever number comes back for no wiper or for zeroing is ignored. From a callback a
    // negative value is kept as the failure, while zero and positive numbers such as 5 all turn
    // into S_OK.
    if (!wiper || wiper == YX_WIPER_ZERO)
        return S_OK;
    return FAILED(static_cast<HRESULT>(result)) ? static_cast<HRESULT>(result) : S_OK;
}

const uint32_t kRetryStepMs = 100;
const UINT kFirstRegistered = 0xC000;
const UINT kLastRegistered = 0xFFFF;
const UINT kFirstPrivate = 0x0200;
const UINT kLastPrivate = 0x02FF;
const UINT kFirstGdiObj = 0x0300;
const UINT kLastGdiObj = 0x03FF;

// The predefined formats 1-17: storage kind and trace name. Every format that
// is plain global memory is copied, so that files, sound and pen data come back
// too; CF_METAFILEPICT holds a metafile handle inside its block, which is
// copied with it.
struct StdFormat
{
    uint8_t kind;
    const wchar_t* name;
};
// Indexed by format - 1, so the rows must stay in the order of the CF_ numbers: CF_UNICODETEXT is
// 13 and sits at index 12.
const StdFormat kStdFormats[] = {
    {YX_CLIP_KIND_GLOBAL, L"TEXT"},        {YX_CLIP_KIND_GDI, L"BITMAP"},      {YX_CLIP_KIND_MFPICT, L"METAFILEPICT"},
    {YX_CLIP_KIND_GLOBAL, L"SYLK"},        {YX_CLIP_KIND_GLOBAL, L"DIF"},      {YX_CLIP_KIND_GLOBAL, L"TIFF"},
    {YX_CLIP_KIND_GLOBAL, L"OEMTEXT"},     {YX_CLIP_KIND_GLOBAL, L"DIB"},      {YX_CLIP_KIND_GDI, L"PALETTE"},
    {YX_CLIP_KIND_GLOBAL, L"PENDATA"},     {YX_CLIP_KIND_GLOBAL, L"RIFF"},     {YX_CLIP_KIND_GLOBAL, L"WAVE"},
    {YX_CLIP_KIND_GLOBAL, L"UNICODETEXT"}, {YX_CLIP_KIND_EMF, L"ENHMETAFILE"}, {YX_CLIP_KIND_GLOBAL, L"HDROP"},
    {YX_CLIP_KIND_GLOBAL, L"LOCALE"},      {YX_CLIP_KIND_GLOBAL, L"DIBV5"},
};
// Catches a missing or an extra row, as CF_DIBV5 is 17, but not two rows that changed places.
static_assert(sizeof(kStdFormats) / sizeof(kStdFormats[0]) == CF_DIBV5, "one row per predefined format");

struct DisplayFormat
{
    UINT format;
    const wchar_t* name;
};
// These formats have names only. YxGetClipFormatKind gives them no storage kind, so their handles
// are neither copied nor freed here.
const DisplayFormat kDisplayFormats[] = {
    {CF_OWNERDISPLAY, L"OWNERDISPLAY"},     {CF_DSPTEXT, L"DSPTEXT"},
    {CF_DSPBITMAP, L"DSPBITMAP"},           {CF_DSPMETAFILEPICT, L"DSPMETAFILEPICT"},
    {CF_DSPENHMETAFILE, L"DSPENHMETAFILE"},
};

HRESULT AppendText(YxStrW* out, const wchar_t* text, size_t length)
{
    return out->AssignPart(text, static_cast<UINT>(length), YX_STROP_ADD);
}

HRESULT AppendId(YxStrW* out, const wchar_t* prefix, UINT format)
{
    wchar_t buf[32];
    // When the text does not fit, _snwprintf returns a negative number and may leave no
    // terminator; the zero put at index 31 is what lets wcslen measure the buffer then. Format
    // 0x0201 with the prefix PRIVATE: gives "PRIVATE:0x0201", 14 characters.
    const int n = _snwprintf(buf, 31, L"%s0x%04X", prefix, format);
    buf[31] = 0;
    return AppendText(out, buf, n < 0 ? wcslen(buf) : static_cast<size_t>(n));
}

void FreeGlobal(HGLOBAL block, bool wipe)
{
    if (!block)
        return;
    // Zeroing has to come before GlobalFree, which gives the memory back with its contents.
    // GlobalSize may be more than was once asked for, so the whole block is covered.
    if (wipe)
    {
        if (void* p = GlobalLock(block))
        {
            YxSecureZero(p, GlobalSize(block));
            GlobalUnlock(block);
        }
    }
    GlobalFree(block);
}

void FreeData(UINT format, HANDLE data, UINT flags)
{
    if (!data)
        return;
    // Each kind needs its own release call, so the format must be the one the handle was stored
    // under. The flags matter for plain global blocks only, where nonzero means zero first; a
    // format without a kind leaves the handle alone.
    switch (YxGetClipFormatKind(format))
    {
    case YX_CLIP_KIND_GLOBAL: FreeGlobal(static_cast<HGLOBAL>(data), flags != 0); break;
    case YX_CLIP_KIND_GDI: DeleteObject(static_cast<HGDIOBJ>(data)); break;
    case YX_CLIP_KIND_EMF: DeleteEnhMetaFile(static_cast<HENHMETAFILE>(data)); break;
    case YX_CLIP_KIND_MFPICT:
        // The metafile is an object of its own that GlobalFree would not release. Its handle is
        // read only from a block large enough for the structure, and while the block is still
        // locked, since picture points into it.
        if (GlobalSize(data) >= sizeof(METAFILEPICT))
        {
            if (METAFILEPICT* picture = static_cast<METAFILEPICT*>(GlobalLock(data)))
            {
                if (picture->hMF)
                    DeleteMetaFile(picture->hMF);
                GlobalUnlock(data);
            }
        }
        GlobalFree(data);
        break;
    default: break;
    }
}

// The UTF-16 units of a block without its trailing zero units.
uint32_t TextUnits(const void* data, SIZE_T size)
{
    const wchar_t* text = static_cast<const wchar_t*>(data);
    // The division drops an odd last byte. Ten bytes holding "abc" and two zero units make 5
    // units, and the loop brings them down to 3; zeros between other characters stay. Callers
    // limit the size to 32 bits beforehand.
    uint32_t n = static_cast<uint32_t>(size / sizeof(wchar_t));
    while (n && text[n - 1] == 0)
        --n;
    return n;
}

HRESULT CopyPalette(HPALETTE source, HANDLE* out)
{
    // The count comes from the palette itself, never from the data around it.
    WORD count = 0;
    if (GetObjectW(source, sizeof(count), &count) == 0 || count == 0)
        return E_FAIL;
    // offsetof leaves out the one entry LOGPALETTE already declares, so the size is exact: 256
    // entries take 4 + 256 * 4 = 1028 bytes.
    const uint32_t bytes = offsetof(LOGPALETTE, palPalEntry) + count * sizeof(PALETTEENTRY);
    LOGPALETTE* palette = static_cast<LOGPALETTE*>(YxMemRealloc(bytes, nullptr));
    if (!palette)
        return E_OUTOFMEMORY;
    palette->palVersion = 1;
    palette->palNumEntries = count;
    HRESULT hr = E_FAIL;
    // Fewer entries than counted would leave the rest of the array unset, so anything but the full
    // count is a failure.
    if (GetPaletteEntries(source, 0, count, palette->palPalEntry) == count)
    {
        if (HPALETTE copy = CreatePalette(palette))
        {
            *out = copy;
            hr = S_OK;
        }
    }
    YxMemFree(palette);
    return hr;
}

// The block's picture fields with a metafile of its own. The block comes from
// another program: only a block that holds the whole structure is read.
HRESULT CopyMetafilePict(HGLOBAL source, HANDLE* out)
{
    // GlobalSize gives 0 for a bad handle as well as for an empty block. GlobalFlags tells them
    // apart: the bad handle reports the system's error, the short block reports corrupt data.
    if (GlobalSize(source) < sizeof(METAFILEPICT))
        return GlobalFlags(source) == GMEM_INVALID_HANDLE ? LastError() : YX_E_FILE_CORRUPT;
    const METAFILEPICT* src = static_cast<const METAFILEPICT*>(GlobalLock(source));
    if (!src)
        return LastError();
    // Taken by value, so that the source can be unlocked at once and the returns further down have
    // no lock to undo.
    METAFILEPICT picture = *src;
    GlobalUnlock(source);
    SetLastError(0);
    HMETAFILE metafile = picture.hMF ? CopyMetaFileW(picture.hMF, nullptr) : nullptr;
    if (!metafile)
        return picture.hMF ? LastError() : YX_E_FILE_CORRUPT;
    YxGlobalMem copy;
    HRESULT hr = copy.Alloc(sizeof(METAFILEPICT), GMEM_MOVEABLE);
    if (SUCCEEDED(hr))
    {
        YxGlobalLock lock(copy.Get());
        hr = lock.Lock();
        if (SUCCEEDED(hr))
        {
            picture.hMF = metafile;
            memcpy(lock.GetData(), &picture, sizeof picture);
        }
    }
    // Until the block is handed out, the new metafile belongs to this function alone, and
    // releasing the block would not delete it.
    if (FAILED(hr))
    {
        DeleteMetaFile(metafile);
        return hr;
    }
    *out = copy.Detach();
    return S_OK;
}

HRESULT CopyGlobal(YX_CLIP_ALL_DATA::Item* item, HGLOBAL source, YxWiperFn wiper, IYxCrypt* transform, uint32_t mode)
{
    const SIZE_T size = GlobalSize(source);
    if (size == 0)
    {
        // A block of no bytes cannot be locked, but it is the data of its
        // format all the same (a registered format that only marks something).
        if (GlobalFlags(source) == GMEM_INVALID_HANDLE)
            return LastError();
        HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!empty)
            return LastError();
        item->data = empty;
        return S_OK;
    }
    // The transform and the wiper take 32-bit sizes, so a larger block is refused rather than cut
    // short.
    if (size > 0xFFFFFFFFu)
        return YX_E_SIZE_LIMIT;
    void* src = GlobalLock(source);
    if (!src)
        return LastError();

    uint32_t n = static_cast<uint32_t>(size);
    if (item->format == CF_UNICODETEXT)
    {
        // Whole units only: a block of an odd size must not be copied past its end.
        const uint32_t units = static_cast<uint32_t>(size / sizeof(wchar_t));
        const uint32_t text = TextUnits(src, size);
        // Keeps one zero unit after the text and drops the others: 20 bytes with "abc" and seven
        // zeros give 10 units, text 3 and n = 8. Without a zero at the end text equals units, and
        // the block is copied at its full size with no terminator added.
        if (text < units)
            n = (text + 1) * sizeof(wchar_t);
    }

    YxGlobalMem copy;
    HRESULT hr;
    if (!transform)
    {
        hr = copy.Alloc(n, GMEM_MOVEABLE);
        if (SUCCEEDED(hr))
        {
            YxGlobalLock lock(copy.Get());
            hr = lock.Lock();
            if (SUCCEEDED(hr))
                memcpy(lock.GetData(), src, n);
        }
    }
    else
    {
        if (mode == YX_CRYPT_UNPROTECT)
            item->flags = 1;  // the restored plain bytes are zeroed when the item goes
        YxGlobalMemBuf writer(&copy, GMEM_MOVEABLE);
        hr = transform->ProtectMemory(mode, src, n, &writer, 0);
        if (FAILED(hr))
            writer.Free();  // may hold plain bytes; zeroed when they are flagged
        else if (!copy.Get())
            hr = copy.Alloc(0, GMEM_MOVEABLE);
    }
    // The wiper works on the source, not on the copy, and only once the copy is complete. It has
    // to run before the unlock because it goes through src. If a callback fails, the finished copy
    // is dropped too and the item stays without data.
    if (SUCCEEDED(hr))
        hr = WiperResult(wiper, YxRunWiper(wiper, src, n));
    GlobalUnlock(source);
    if (FAILED(hr))
    {
        FreeGlobal(copy.Detach(), item->flags != 0);
        return hr;
    }
    item->data = copy.Detach();
    return S_OK;
}

}  // namespace

const YX_CLIPBOARD_SEAM* YxClipboardSetSeam(const YX_CLIPBOARD_SEAM* seam)
{
    // The exchange is atomic and returns the former table, so that a caller can put it back; null
    // restores the system calls. Only the pointer is kept, so the table must live as long as it is
    // set.
    return static_cast<const YX_CLIPBOARD_SEAM*>(
        InterlockedExchangePointer(&g_seam, const_cast<YX_CLIPBOARD_SEAM*>(seam)));
}

// ---------------------------------------------------------------------------
// YxClipboard

HRESULT YxClipboard::Open(HWND window, uint32_t timeoutMs)
{
    // Opening does not nest: a second call changes nothing, and a single Close ends the hold
    // however often Open was called.
    if (m_open)
        return S_FALSE;
    HRESULT hr = S_OK;
    // The trace object gets the address of hr, which is why the returns below store their result
    // in hr instead of returning it directly.
    CYxTraceHRES trace(&hr, L"Clipboard", L"OpenClipboard", YX_TRACE_FAILURE);
    uint32_t remaining = timeoutMs;
    for (;;)
    {
        SetLastError(0);
        if (CallOpen(window))
        {
            m_open = 1;
            return hr = S_OK;
        }
        // A failure without an error code is a failed attempt like any other:
        // taking it for success would have us write to a clipboard we do not hold.
        hr = LastError();
        // The timeout is looked at only after an attempt has failed, so even a timeout of 0 tries
        // once. When it runs out, the caller gets the error of the last attempt.
        if (!YxTimeoutStep(&remaining, kRetryStepMs, true))
            return hr;
    }
}

HRESULT YxClipboard::Close()
{
    if (!m_open)
        return S_FALSE;
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Clipboard", L"CloseClipboard", YX_TRACE_FAILURE);
    SetLastError(0);
    // A failed close leaves m_open set, so the holder still counts as open and Close can be called
    // again.
    if (!CallClose())
        return hr = LastError();
    m_open = 0;
    return S_OK;
}

HRESULT YxClipboard::Empty()
{
    if (!m_open)
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Clipboard", L"EmptyClipboard", YX_TRACE_FAILURE);
    // Emptying also makes the window given to Open the clipboard's owner, so when new contents are
    // written it comes before SetData.
    SetLastError(0);
    return hr = EmptyClipboard() ? S_OK : LastError();
}

HRESULT YxClipboard::EnumFormats(UINT* format)
{
    if (!format)
        return E_INVALIDARG;
    if (!m_open)
        return YX_E_INVALID_STATE;
    // The format is cursor and result in one: start with 0 and pass back what was returned. The
    // end of the list is a 0 without an error code, so a code left by an earlier call must be
    // cleared, or the end would look like a failure.
    SetLastError(0);
    const UINT next = EnumClipboardFormats(*format);
    if (next)
    {
        *format = next;
        return S_OK;
    }
    const HRESULT hr = YxHresFromWin32(GetLastError());
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT YxClipboard::GetData(UINT format, HANDLE* data)
{
    if (!data)
        return E_INVALIDARG;
    *data = nullptr;
    if (!m_open)
        return YX_E_INVALID_STATE;
    // The handle returned stays the clipboard's: it must not be freed, and has to be copied, as
    // YxClipDuplicateData does, before the clipboard is closed.
    SetLastError(0);
    *data = GetClipboardData(format);
    if (*data)
        return S_OK;
    const HRESULT hr = YxHresFromWin32(GetLastError());
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT YxClipboard::SetData(UINT format, HANDLE data)
{
    // A null handle promises data on request, which nobody here renders.
    if (!data)
        return E_INVALIDARG;
    if (!m_open)
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Clipboard", L"SetClipboardData", YX_TRACE_FAILURE);
    SetLastError(0);
    // Once this succeeds the system owns the handle and the caller must not free it; after a
    // failure it is still the caller's.
    return hr = CallSetData(format, data) ? S_OK : LastError();
}

bool YxClipboard::IsFormatAvailable(UINT format) const { return m_open && IsClipboardFormatAvailable(format); }

UINT YxRegisterClipboardFormat(const wchar_t* name) { return name ? RegisterClipboardFormatW(name) : 0; }

uint32_t YxGetClipFormatKind(UINT format)
{
    if (format >= kFirstRegistered && format <= kLastRegistered)
        return YX_CLIP_KIND_GLOBAL;
    if (format >= 1 && format <= CF_DIBV5)
        return kStdFormats[format - 1].kind;
    return YX_CLIP_KIND_NONE;
}

HRESULT YxGetClipFormatName(YxStrW* out, UINT format)
{
    if (!out)
        return E_INVALIDARG;
    if (format >= kFirstRegistered && format <= kLastRegistered)
    {
        // Other programs register these names: at most 256 characters are read.
        wchar_t name[257];
        // The return value leaves out the terminator, and 0 means that no name was found; the
        // number then stands in for it, as in REG:0xC123.
        int n = GetClipboardFormatNameW(format, name, 257);
        if (n <= 0)
            return AppendId(out, L"REG:", format);
        if (n > 256)
            n = 256;
        HRESULT hr = AppendText(out, L"REG:", 4);
        return SUCCEEDED(hr) ? AppendText(out, name, static_cast<size_t>(n)) : hr;
    }
    if (format >= kFirstPrivate && format <= kLastPrivate)
        return AppendId(out, L"PRIVATE:", format);
    if (format >= kFirstGdiObj && format <= kLastGdiObj)
        return AppendId(out, L"GDIOBJ:", format);
    if (format >= 1 && format <= CF_DIBV5)
        return AppendText(out, kStdFormats[format - 1].name, wcslen(kStdFormats[format - 1].name));
    for (const DisplayFormat& row : kDisplayFormats)
    {
        if (row.format == format)
            return AppendText(out, row.name, wcslen(row.name));
    }
    return AppendId(out, L"", format);
}

// ---------------------------------------------------------------------------
// Items

void YX_CLIP_ALL_DATA::Item::Free()
{
    // The format must still be in place here, because it picks the release call; it is cleared
    // only afterwards.
    FreeData(format, data, flags);
    data = nullptr;
    format = 0;
}

void YX_CLIP_ALL_DATA::Item::Attach(UINT newFormat, HANDLE handle)
{
    // The item takes over the handle and releases its old data first, so the handle passed in must
    // not be the one it already holds.
    Free();
    format = newFormat;
    data = handle;
}

HANDLE YX_CLIP_ALL_DATA::Item::Detach()
{
    HANDLE handle = data;
    data = nullptr;
    format = 0;
    return handle;
}

HRESULT YX_CLIP_ALL_DATA::Item::CopyFrom(const Item& other, IYxCrypt* transform, uint32_t mode)
{
    if (&other == this)
        return S_FALSE;
    HRESULT hr = YxClipDuplicateData(this, other.format, other.data, nullptr, transform, mode);
    // A plain copy holds the same bytes as its source and needs the same zeroing on release. After
    // a transform the bytes differ, and the source's flag does not describe them.
    if (SUCCEEDED(hr) && !transform)
        flags = other.flags;
    return hr;
}

int YX_CLIP_ALL_DATA::Item::Compare(const Item& other) const
{
    int r = YxCmpU32(format, other.format);
    if (r)
        return r;
    // Handles of other kinds have no bytes to compare here, so two items of the same such format
    // count as different even when they share a handle.
    if (YxGetClipFormatKind(format) != YX_CLIP_KIND_GLOBAL)
        return -1;
    if (data == other.data)
        return 0;
    const uint32_t sizeA = data ? static_cast<uint32_t>(GlobalSize(data)) & 0x7FFFFFFFu : 0;
    const uint32_t sizeB = other.data ? static_cast<uint32_t>(GlobalSize(other.data)) & 0x7FFFFFFFu : 0;
    r = YxCmpU32(sizeA, sizeB);
    // Different sizes decide without a look at the bytes. Null data counts as size 0 and so equals
    // an empty block; both end here, since neither can be locked.
    if (r || sizeA == 0)
        return r;
    YxGlobalLock a(data);
    YxGlobalLock b(other.data);
    if (FAILED(a.Lock()) || FAILED(b.Lock()))
        return -1;
    return YxMemCmpSized(a.GetData(), sizeA, b.GetData(), sizeB);
}

HRESULT YX_CLIP_ALL_DATA::Item::GetTextW(YxStrW* out) const
{
    if (format != CF_UNICODETEXT)
        return CO_E_NOT_SUPPORTED;
    if (!out)
        return E_INVALIDARG;
    if (!data || GlobalSize(data) == 0)
    {
        out->Free();
        return S_FALSE;
    }
    YxGlobalLock lock(data);
    HRESULT hr = lock.Lock();
    if (FAILED(hr))
        return hr;
    return YxClipReadTextW(lock, out, nullptr);
}

HRESULT YX_CLIP_ALL_DATA::Item::SetTextW(const YxStrPieceW& text, YxWiperFn wiper)
{
    // Zeroing the copy would put an empty text on the clipboard.
    if (wiper == YX_WIPER_ZERO)
        return E_INVALIDARG;
    const uint32_t length = text.m_p ? text.GetLength() : 0;
    // The limit is 2147483646 units: with the terminator they take 4294967294 bytes, which still
    // fits 32 bits.
    if (length > (0xFFFFFFFFu - sizeof(wchar_t)) / sizeof(wchar_t))
        return YX_E_SIZE_LIMIT;
    const uint32_t bytes = length * sizeof(wchar_t);
    YxGlobalMem block;
    HRESULT hr = block.Alloc(bytes + sizeof(wchar_t), GMEM_MOVEABLE);
    if (FAILED(hr))
        return hr;
    {
        YxGlobalLock lock(block.Get());
        hr = lock.Lock();
        if (FAILED(hr))
            return hr;
        wchar_t* p = static_cast<wchar_t*>(lock.GetData());
        if (bytes)
            memcpy(p, text.m_p, bytes);
        p[length] = 0;
        // Here the wiper gets the new copy, not the caller's text, and the terminator is not part
        // of what it is given.
        hr = WiperResult(wiper, YxRunWiper(wiper, p, bytes));
        if (FAILED(hr))
        {
            YxSecureZero(p, bytes);
            return hr;
        }
    }
    // The item changes only at this point, so each failure above leaves its old data in place.
    Attach(CF_UNICODETEXT, block.Detach());
    return S_OK;
}

// ---------------------------------------------------------------------------
// Duplicating and reading

HRESULT YxClipDuplicateData(YX_CLIP_ALL_DATA::Item* item, UINT format, HANDLE source, YxWiperFn wiper,
                            IYxCrypt* transform, uint32_t mode)
{
    if (!item)
        return E_INVALIDARG;
    // The old data goes only after the copy: the source may be that very data.
    const UINT oldFormat = item->format;
    const UINT oldFlags = item->flags;
    HANDLE old = item->data;
    item->data = nullptr;
    item->format = format;

    HRESULT hr = S_OK;
    if (!source)
        hr = S_FALSE;
    else
    {
        // A format without a storage kind matches no case: the result is S_OK with null data, so
        // callers need to look at the data and not just at the result.
        switch (YxGetClipFormatKind(format))
        {
        case YX_CLIP_KIND_GLOBAL: hr = CopyGlobal(item, static_cast<HGLOBAL>(source), wiper, transform, mode); break;
        case YX_CLIP_KIND_GDI:
            if (format == CF_PALETTE)
                hr = CopyPalette(static_cast<HPALETTE>(source), &item->data);
            else
            {
                // A failed copy must not pass for a copied bitmap: it would be
                // lost when the set is put back.
                SetLastError(0);
                // Bitmaps are the only other GDI kind in the table, so the image type is known. A
                // width and height of 0 keep the source's size.
                item->data = CopyImage(source, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
                if (!item->data)
                    hr = LastError();
            }
            break;
        case YX_CLIP_KIND_EMF:
            SetLastError(0);
            item->data = CopyEnhMetaFileW(static_cast<HENHMETAFILE>(source), nullptr);
            if (!item->data)
                hr = LastError();
            break;
        case YX_CLIP_KIND_MFPICT: hr = CopyMetafilePict(static_cast<HGLOBAL>(source), &item->data); break;
        default: break;
        }
    }
    // Runs after a failure as well: the item then has the new format and null data. The saved
    // format and flags are needed because the item's own fields already describe the new data.
    if (old != item->data)
        FreeData(oldFormat, old, oldFlags);
    return hr;
}

HRESULT YxClipReadTextW(const YxGlobalLock& block, YxStrW* out, YxWiperFn wiper)
{
    if (!out)
        return E_INVALIDARG;
    const SIZE_T size = block.GetSize();
    void* data = block.GetData();
    if (!data)
    {
        // A block of no bytes cannot be locked: it is an empty text.
        if (size)
            return YX_E_INVALID_STATE;
        out->Free();
        return S_FALSE;
    }
    if (size > 0xFFFFFFFFu)
        return YX_E_SIZE_LIMIT;
    // Text that is wiped at its source is sensitive in its copy too; the flag
    // goes on before the text, so that no unflagged block ever holds it.
    out->Free();
    if (wiper)
        out->SetWipeOnFree(YX_WIPE_ON_FREE);
    HRESULT hr = out->AssignPart(static_cast<const wchar_t*>(data), TextUnits(data, size));
    if (SUCCEEDED(hr) && wiper && !out->IsWipeOnFree())
        hr = out->SetWipeOnFree(YX_WIPE_ON_FREE);
    // The source is wiped over its full size, trailing zeros included, even if the text could not
    // be copied. When both fail, the copy's error is the one returned.
    const HRESULT wiped = WiperResult(wiper, YxRunWiper(wiper, data, static_cast<uint32_t>(size)));
    return FAILED(hr) ? hr : wiped;
}
