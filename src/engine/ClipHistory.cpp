// The clipboard history: the items of a captured change and their place in
// the text and image histories, and the history's paste actions.
//
// The content comes from any program: a picture is drawn only from a DIB whose
// header, colour table and rows lie inside its block, its pixel count is
// bounded before GDI+ sees it, and a CF_HTML header is read by ParseCfHtml,
// which checks every offset.
#include "Switcher.h"
#include "ClipScope.h"
#include "SwitcherMsgs.h"
#include "Timings.h"

#include "YxGenI/ModuleRes.h"
#include "YxGenI/Prm.h"
#include "YxGenI/Trace.h"

#include <gdiplus.h>

#include <climits>
#include <cmath>

namespace {

namespace Gp = Gdiplus::DllExports;

// Counted in UTF-16 units of the source text, before CRs are dropped and "..." is added, so a
// finished excerpt has at most 253 units.
const uint32_t kExcerptLimit = 250;
// The side of the square preview in pixels. A picture of any shape is fitted inside it, and the
// rest of the square is left transparent.
const int kPreviewSize = 96;
// Larger pictures give no item: GDI+ would need far more memory than the
// preview is worth (64 M pixels are 256 MB at 32 bits).
const uint64_t kMaxSourcePixels = 1ull << 26;
const uint16_t kClipItemTypeId = 0x2392;
const uint32_t kSecureLevelMemory = 0;

// The markers other programs (password managers above all) put beside content
// that no history may keep.
struct MarkerFormats
{
    // The mere presence of this format, or of the next one, keeps the content out, whatever its
    // block holds.
    UINT exclude;
    UINT viewerIgnore;
    // This one decides by its data: a DWORD of 0 refuses, any other value allows.
    UINT canInclude;
};

const MarkerFormats& Markers()
{
    // Registered once, on first use. An id stays valid for the whole session, so the static copy
    // cannot go stale while the process runs. A failed registration leaves 0, which is why
    // IsExcludedFromHistory skips items whose format is 0.
    static const MarkerFormats s_markers = {
        YxRegisterClipboardFormat(L"ExcludeClipboardContentFromMonitorProcessing"),
        YxRegisterClipboardFormat(L"Clipboard Viewer Ignore"),
        YxRegisterClipboardFormat(L"CanIncludeInClipboardHistory"),
    };
    return s_markers;
}

// Returns the first item of that format that has data, or null. The pointer leads into the set, so
// it holds only while the set's items are left unchanged.
const YX_CLIP_ALL_DATA::Item* FindFormat(const YX_CLIP_ALL_DATA& data, UINT format)
{
    // A format whose registration failed has the id 0; without this test it could match an item
    // that has no format.
    if (!format)
        return nullptr;
    const uint32_t n = data.items.GetCount();
    for (uint32_t i = 0; i < n; ++i)
    {
        const YX_CLIP_ALL_DATA::Item& item = data.items[i];
        if (item.format == format && item.data)
            return &item;
    }
    return nullptr;
}

// The reader's copy is flagged for wiping; the block itself stays as it is
// (the saved copy's blocks are wiped when it frees them).
int LeaveBlock(void*, uint32_t) { return 1; }

// Replaces text with the item's Unicode text. S_FALSE with an empty text means the block has no
// bytes, which MakeTextItem takes as a reason to try the HTML.
HRESULT ReadText(const YX_CLIP_ALL_DATA::Item& item, YxStrW& text)
{
    text.Free();
    // Set before anything is read, so that the buffer the reader fills is already covered by the
    // wipe.
    HRESULT hr = text.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (FAILED(hr))
        return hr;
    if (GlobalSize(item.data) == 0)
        return S_FALSE;
    YxGlobalLock lock(static_cast<HGLOBAL>(item.data));
    hr = lock.Lock();
    if (FAILED(hr))
        return hr;
    return YxClipReadTextW(lock, &text, &LeaveBlock);
}

// The fallback for content without usable Unicode text: ParseCfHtml cuts out the fragment and
// HtmlToPlainText renders it. A malformed header comes back as a failure, and text is then not
// filled.
HRESULT ReadHtmlText(const YX_CLIP_ALL_DATA::Item& item, YxStrW& text)
{
    const SIZE_T size = GlobalSize(item.data);
    if (size == 0)
        return S_FALSE;
    // ParseCfHtml takes a 32-bit size. A larger block would be cut by the cast below and its
    // offsets checked against the wrong end.
    if (size > 0xFFFFFFFFu)
        return YX_E_SIZE_LIMIT;
    YxGlobalLock lock(static_cast<HGLOBAL>(item.data));
    HRESULT hr = lock.Lock();
    if (FAILED(hr))
        return hr;
    YxStrA fragment;
    hr = Sys::ParseCfHtml(lock.GetData(), static_cast<uint32_t>(size), &fragment, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    return Sys::HtmlToPlainText(&text, fragment.GetBuffer(), fragment.GetLength());
}

// The excerpt: at most limit units (a surrogate pair is never split) and
// "..." when the text was longer; no CR; line feeds and tabs shown as marks.
HRESULT MakeExcerpt(const YxStrW& text, uint32_t limit, YxStrW& out)
{
    out.Free();
    HRESULT hr = out.SetWipeOnFree(YX_WIPE_ON_FREE);
    const wchar_t* p = text.GetBuffer();
    // With a null buffer the length is 0, so the loop below makes one pass that reads nothing, and
    // the result is empty.
    const uint32_t length = p ? text.GetLength() : 0;
    uint32_t cut = length < limit ? length : limit;
    // Example: with limit 250 and a high surrogate at p[249], its low half would be p[250],
    // outside the cut. The cut becomes 249 and the whole pair is left out.
    if (cut < length && cut > 0 && IS_HIGH_SURROGATE(p[cut - 1]))
        --cut;
    uint32_t run = 0;
    // Copies whole runs between special characters instead of single units. The extra pass at i ==
    // cut flushes the last run without reading p[cut]. Example: "a", CR, LF, "b", TAB, "c" becomes
    // "a", the pilcrow, "b", the arrow, "c"; the CR ends a run but adds no mark.
    for (uint32_t i = 0; SUCCEEDED(hr) && i <= cut; ++i)
    {
        const wchar_t c = i < cut ? p[i] : 0;
        const bool special = i == cut || c == L'\r' || c == L'\n' || c == L'\t';
        if (!special)
            continue;
        if (i > run)
            hr = out.AssignPart(p + run, i - run, YX_STROP_ADD);
        // The next run starts after the special character, so that character itself is not copied.
        run = i + 1;
        if (FAILED(hr) || i == cut || c == L'\r')
            continue;
        const wchar_t mark = c == L'\n' ? L'\x00B6' : L'\x2192';
        hr = out.AssignPart(&mark, 1, YX_STROP_ADD);
    }
    if (SUCCEEDED(hr) && cut < length)
        hr = out.AssignPart(L"...", 3, YX_STROP_ADD);
    return hr;
}

// Fills desc.excerpt and desc.type. S_FALSE means there is nothing to show: no text format, or
// formats that yield an empty text. Unicode text comes first because it needs no parsing; HTML is
// read only when that failed or was empty.
HRESULT MakeTextItem(const Sys::ClipFormats& formats, CSwitcher::ClipItemDesc& desc, const YX_CLIP_ALL_DATA& data,
                     uint32_t limit)
{
    const YX_CLIP_ALL_DATA::Item* html = FindFormat(data, formats.html);
    const YX_CLIP_ALL_DATA::Item* rtf = FindFormat(data, formats.rtf);
    const YX_CLIP_ALL_DATA::Item* unicode = FindFormat(data, CF_UNICODETEXT);
    if (!html && !rtf && !unicode)
        return S_FALSE;
    YxStrW text;
    HRESULT hr = S_FALSE;
    // hr starts as S_FALSE, so without a Unicode item the empty text leads on to the HTML, and
    // rich text alone ends in S_FALSE below.
    if (unicode)
        hr = ReadText(*unicode, text);
    if (html && (FAILED(hr) || text.GetLength() == 0))
        hr = ReadHtmlText(*html, text);
    if (FAILED(hr))
        return hr;
    // Rich text alone has no text of its own to show.
    if (text.GetLength() == 0)
        return S_FALSE;
    hr = MakeExcerpt(text, limit, desc.excerpt);
    if (FAILED(hr))
        return hr;
    // A text can be non-empty and still give no excerpt, for example one that consists only of
    // CRs.
    if (desc.excerpt.GetLength() == 0)
        return S_FALSE;
    // The type follows the formats present, not the source of the excerpt: Unicode text with HTML
    // beside it counts as formatted.
    desc.type = html || rtf ? YX_CLIPDATA_TYPE_FMTTEXT : YX_CLIPDATA_TYPE_TEXT;
    return S_OK;
}

// --- pictures --------------------------------------------------------------------------

HRESULT FromGpStatus(Gdiplus::GpStatus status)
{
    switch (status)
    {
    case Gdiplus::Ok: return S_OK;
    case Gdiplus::OutOfMemory: return E_OUTOFMEMORY;
    case Gdiplus::InvalidParameter: return E_INVALIDARG;
    default: return E_FAIL;
    }
}

// Owns one GDI+ image. Out() hands over the raw slot without freeing what it holds, so it may be
// filled only once per holder. The holder must be gone before GDI+ is shut down.
class GpBitmapHolder
{
public:
    GpBitmapHolder() : m_p(nullptr) {}
    ~GpBitmapHolder()
    {
        if (m_p)
            Gp::GdipDisposeImage(m_p);
    }
    GpBitmapHolder(const GpBitmapHolder&) = delete;
    GpBitmapHolder& operator=(const GpBitmapHolder&) = delete;
    Gdiplus::GpBitmap** Out() { return &m_p; }
    Gdiplus::GpBitmap* Get() const { return m_p; }

private:
    Gdiplus::GpBitmap* m_p;
};

// The same rules as for GpBitmapHolder, for a graphics object. It must also go before the bitmap
// it draws on, so declare it after that bitmap.
class GpGraphicsHolder
{
public:
    GpGraphicsHolder() : m_p(nullptr) {}
    ~GpGraphicsHolder()
    {
        if (m_p)
            Gp::GdipDeleteGraphics(m_p);
    }
    GpGraphicsHolder(const GpGraphicsHolder&) = delete;
    GpGraphicsHolder& operator=(const GpGraphicsHolder&) = delete;
    Gdiplus::GpGraphics** Out() { return &m_p; }
    Gdiplus::GpGraphics* Get() const { return m_p; }

private:
    Gdiplus::GpGraphics* m_p;
};

// The arguments are widened from 32-bit values, so the 64-bit product cannot overflow. 8192 x 8192
// is exactly the limit and passes; 8192 x 8193 is refused.
bool TooManyPixels(uint64_t width, uint64_t height) { return width * height > kMaxSourcePixels; }

// Whether any pixel of the 32-bit rows has an alpha byte: many programs leave
// the fourth byte 0, and such a picture drawn as ARGB would be invisible.
bool HasAlpha(const YX_DIB_ROWS& rows, uint32_t width, uint32_t height)
{
    const BYTE* row = rows.first;
    for (uint32_t y = 0; y < height; ++y, row += rows.stride)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            // The alpha is the fourth byte of each BGRA pixel. One non-zero byte settles the
            // answer, so only a picture without any alpha is scanned to its end.
            if (row[x * 4 + 3])
                return true;
        }
    }
    return false;
}

// A GDI+ bitmap over a packed DIB that must stay locked while it lives.
HRESULT BitmapFromDib(const void* dib, SIZE_T size, GpBitmapHolder& out)
{
    if (size > 0xFFFFFFFFu)
        return YX_E_SIZE_LIMIT;
    YX_DIB_ROWS rows;
    // This check comes before any field of the header is used: the size, the colour count and the
    // row positions below are relied on only because it succeeded.
    const BYTE* bits = YxDibGetBits(dib, static_cast<UINT>(size), &rows);
    if (!bits)
        return YX_E_FILE_CORRUPT;
    BITMAPINFOHEADER header;
    memcpy(&header, dib, sizeof(header));
    const uint32_t width = static_cast<uint32_t>(header.biWidth);
    const uint32_t height = static_cast<uint32_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    // Tested before HasAlpha and GDI+ touch the rows, so that an oversized picture costs no scan.
    if (TooManyPixels(width, height))
        return YX_E_SIZE_LIMIT;
    if (header.biBitCount == 32)
    {
        const Gdiplus::PixelFormat format = HasAlpha(rows, width, height) ? PixelFormat32bppARGB : PixelFormat32bppRGB;
        // The height passed is positive whatever the sign in the header; whether the picture is
        // stored top-down or bottom-up is carried by the first row and the stride alone.
        return FromGpStatus(Gp::GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height),
                                                          rows.stride, format, const_cast<BYTE*>(rows.first),
                                                          out.Out()));
    }
    // GDI+ reads the colour table right after a 40-byte header: a V5 header's
    // table (and its masks, which sit at the same place) is handed over in
    // that shape. The checked DIB holds every entry copied here.
    struct
    {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info = {};
    info.header = header;
    // The copied header may be a longer one, but only its first 40 bytes are here. The size must
    // say so, or GDI+ would look for the table further on.
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    uint32_t colours = 0;
    if (header.biBitCount <= 8)
        colours = header.biClrUsed ? header.biClrUsed : (1u << header.biBitCount);
    else if (header.biCompression == BI_BITFIELDS)
        colours = 3;
    if (header.biBitCount > 8)
        info.header.biClrUsed = 0;  // an optimisation palette GDI+ has no use for
    // A palette follows the whole header, so its place depends on biSize. The masks are at byte 40
    // in every case: right after a short header, or as the first fields a V4 or V5 header adds.
    const uint32_t tableOffset = header.biBitCount <= 8 ? header.biSize : sizeof(BITMAPINFOHEADER);
    if (colours)
        memcpy(info.colours, static_cast<const BYTE*>(dib) + tableOffset, colours * sizeof(RGBQUAD));
    return FromGpStatus(
        Gp::GdipCreateBitmapFromGdiDib(reinterpret_cast<const BITMAPINFO*>(&info), const_cast<BYTE*>(bits), out.Out()));
}

// The 96 x 96 preview of the bitmap, scaled by the smaller ratio and centred.
HRESULT DrawPreview(Gdiplus::GpBitmap* source, uint32_t width, uint32_t height, HBITMAP* out)
{
    GpBitmapHolder preview;
    HRESULT hr = FromGpStatus(
        Gp::GdipCreateBitmapFromScan0(kPreviewSize, kPreviewSize, 0, PixelFormat32bppARGB, nullptr, preview.Out()));
    if (FAILED(hr))
        return hr;
    {
        // The inner block ends the graphics object before the bitmap is converted below, so that
        // the drawing is finished and the bitmap is no longer in use by it.
        GpGraphicsHolder g;
        hr = FromGpStatus(Gp::GdipGetImageGraphicsContext(preview.Get(), g.Out()));
        if (FAILED(hr))
            return hr;
        // Writes the source's colour and alpha as they are instead of blending them with what the
        // preview holds, so transparent parts stay transparent.
        Gp::GdipSetCompositingMode(g.Get(), Gdiplus::CompositingModeSourceCopy);
        Gp::GdipSetPixelOffsetMode(g.Get(), Gdiplus::PixelOffsetModeHighQuality);
        Gp::GdipSetCompositingQuality(g.Get(), Gdiplus::CompositingQualityHighQuality);
        Gp::GdipSetSmoothingMode(g.Get(), Gdiplus::SmoothingModeHighQuality);
        Gp::GdipSetInterpolationMode(g.Get(), Gdiplus::InterpolationModeHighQualityBilinear);
        const double sx = static_cast<double>(kPreviewSize) / width;
        const double sy = static_cast<double>(kPreviewSize) / height;
        // The smaller ratio makes the longer side fill the square. Example: 1920 x 1080 gives 0.05
        // and 0.0889, so the scale is 0.05, the size 96 x 54 and the position (0, 21).
        const double scale = sx < sy ? sx : sy;
        int w = static_cast<int>(std::lround(width * scale));
        int h = static_cast<int>(std::lround(height * scale));
        // A very narrow picture would round to nothing: 10000 x 10 has the scale 0.0096 and a
        // height of 0.096, which rounds to 0 and is raised to 1. The upper bound guards against
        // rounding past the square.
        w = w < 1 ? 1 : (w > kPreviewSize ? kPreviewSize : w);
        h = h < 1 ? 1 : (h > kPreviewSize ? kPreviewSize : h);
        // Mirrored edges: otherwise the filter blends the picture's last
        // pixels with the transparent outside and an enlarged picture gets a
        // faded border.
        Gdiplus::GpImageAttributes* attributes = nullptr;
        hr = FromGpStatus(Gp::GdipCreateImageAttributes(&attributes));
        if (FAILED(hr))
            return hr;
        Gp::GdipSetImageAttributesWrapMode(attributes, Gdiplus::WrapModeTileFlipXY, 0, FALSE);
        hr = FromGpStatus(Gp::GdipDrawImageRectRectI(g.Get(), source, (kPreviewSize - w) / 2, (kPreviewSize - h) / 2, w,
                                                     h, 0, 0, static_cast<INT>(width), static_cast<INT>(height),
                                                     Gdiplus::UnitPixel, attributes, nullptr, nullptr));
        // Freed before the result is tested, so that a failed drawing does not leak the
        // attributes.
        Gp::GdipDisposeImageAttributes(attributes);
        if (FAILED(hr))
            return hr;
    }
    // The background 0 is fully transparent, so the bars beside the picture stay clear. The caller
    // owns the bitmap and must delete it with DeleteObject.
    return FromGpStatus(Gp::GdipCreateHBITMAPFromBitmap(preview.Get(), out, 0));
}

// Draws one image item and fills desc only after every step has succeeded, so a failure leaves
// desc as it was and MakeImageItem can try the next format.
HRESULT PreviewOf(const YX_CLIP_ALL_DATA::Item& item, CSwitcher::ClipItemDesc& desc)
{
    GpBitmapHolder source;
    HRESULT hr;
    // CF_BITMAP data is a GDI handle, not global memory, so it must not go through GlobalLock; the
    // lock then gets null and is not used.
    YxGlobalLock lock(item.format == CF_BITMAP ? nullptr : static_cast<HGLOBAL>(item.data));
    if (item.format == CF_BITMAP)
    {
        BITMAP bm = {};
        if (!GetObjectW(item.data, sizeof(bm), &bm))
            return E_FAIL;
        // Tested while the values are still signed: a negative size would turn into a huge one in
        // the casts below.
        if (bm.bmWidth <= 0 || bm.bmHeight <= 0)
            return E_FAIL;
        if (TooManyPixels(static_cast<uint32_t>(bm.bmWidth), static_cast<uint32_t>(bm.bmHeight)))
            return YX_E_SIZE_LIMIT;
        hr = FromGpStatus(Gp::GdipCreateBitmapFromHBITMAP(static_cast<HBITMAP>(item.data), nullptr, source.Out()));
    }
    else
    {
        hr = lock.Lock();
        if (FAILED(hr))
            return hr;
        hr = BitmapFromDib(lock.GetData(), GlobalSize(item.data), source);
    }
    if (FAILED(hr))
        return hr;
    UINT width = 0;
    UINT height = 0;
    Gp::GdipGetImageWidth(source.Get(), &width);
    Gp::GdipGetImageHeight(source.Get(), &height);
    // Both sizes start at 0, so this also catches a failed query above, and it keeps DrawPreview
    // from dividing by zero.
    if (width == 0 || height == 0)
        return E_FAIL;
    HBITMAP preview = nullptr;
    hr = DrawPreview(source.Get(), width, height, &preview);
    if (FAILED(hr))
        return hr;
    // Drops any earlier content first, including an old preview bitmap. From here desc owns the
    // new one and deletes it in Clear.
    desc.Clear();
    desc.type = YX_CLIPDATA_TYPE_IMAGE;
    desc.width = width;
    desc.height = height;
    desc.preview = preview;
    // PostHistoryItems copies only this format, so the stored content is the one the preview was
    // drawn from.
    desc.imageFormat = item.format;
    return S_OK;
}

HRESULT MakeImageItem(CSwitcher::ClipItemDesc& desc, const YX_CLIP_ALL_DATA& data)
{
    // In order of preference. The first format that can be drawn wins; when none can, the last
    // failure is returned, and S_FALSE when there was no picture.
    static const UINT kImageFormats[] = {CF_DIBV5, CF_DIB, CF_BITMAP};
    bool found = false;
    HRESULT hr = S_FALSE;
    Gdiplus::GdiplusStartupInput input;
    YxGdiplus gdiplus;
    // A damaged picture in one format leaves the next one its chance.
    for (UINT format : kImageFormats)
    {
        const YX_CLIP_ALL_DATA::Item* item = FindFormat(data, format);
        if (!item)
            continue;
        if (!found)
        {
            // GDI+ is started at the first picture found and only once, so a change without a
            // picture does not pay for it. The finished preview is a plain GDI bitmap and does not
            // depend on this session.
            found = true;
            HRESULT started = gdiplus.Startup(&input, nullptr);
            if (FAILED(started))
                return started;
        }
        hr = PreviewOf(*item, desc);
        if (hr == S_OK)
            return S_OK;
    }
    return hr;
}

// Moves every format of src into dst (appended, src left empty).
HRESULT MoveClipData(YX_CLIP_ALL_DATA& dst, YX_CLIP_ALL_DATA& src)
{
    HRESULT hr = S_OK;
    const uint32_t n = src.items.GetCount();
    for (uint32_t i = 0; i < n && SUCCEEDED(hr); ++i)
    {
        YX_CLIP_ALL_DATA::Item& from = src.items[i];
        YX_CLIP_ALL_DATA::Item* to = dst.items.Add(&hr);
        if (!to)
            break;
        // Read into a local first: the order in which arguments are evaluated is not fixed, so
        // Detach could otherwise run before the format is read.
        const UINT format = from.format;
        to->flags = from.flags;
        to->Attach(format, from.Detach());
    }
    // Also runs after a failure: items not yet moved are dropped, and the caller must not expect
    // to find them in src.
    src.items.SetCount(0);
    return hr;
}

// Copies the formats of src that the filter keeps, in src's order.
template <class Keep>
HRESULT CopyFormats(YX_CLIP_ALL_DATA& dst, const YX_CLIP_ALL_DATA& src, IYxCrypt* transform, uint32_t mode, Keep keep)
{
    HRESULT hr = S_OK;
    const uint32_t n = src.items.GetCount();
    for (uint32_t i = 0; i < n && SUCCEEDED(hr); ++i)
    {
        const YX_CLIP_ALL_DATA::Item& from = src.items[i];
        if (!from.data || !keep(from.format))
            continue;
        // A failure leaves the copies made so far in dst. The callers give up on the whole set
        // then, so they don't use a partial one.
        YX_CLIP_ALL_DATA::Item* to = dst.items.Add(&hr);
        if (to)
            hr = to->CopyFrom(from, transform, mode);
    }
    return hr;
}

// --- the lists -----------------------------------------------------------------------

HRESULT GetElem(IYxArr* list, uint32_t index, YxP<IYxDisp>& out)
{
    YX_VAL val(YX_VALKIND_DISP);
    HRESULT hr = list->ElemValue(index, &val, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
    if (FAILED(hr))
        return hr;
    out.Assign(val.GetDisp());
    return out ? S_OK : S_FALSE;
}

HRESULT InsertFront(IYxArr* list, IYxDisp* disp)
{
    // First opens an empty slot, then fills it. When filling fails the slot is taken out again, so
    // that the list keeps no empty entry.
    HRESULT hr = list->InsertAt(0);
    if (FAILED(hr))
        return hr;
    YX_VAL val(YX_VALKIND_DISP);
    // The value gets a reference of its own; the one the caller holds is untouched.
    val.data.p = YxAddRef(disp);
    hr = list->ElemValue(0, &val, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
    if (FAILED(hr))
        list->RemoveAt(0);
    return hr;
}

HRESULT MoveToFront(IYxArr* list, uint32_t index)
{
    if (index == 0)
        return S_FALSE;
    YxP<IYxDisp> disp;
    HRESULT hr = GetElem(list, index, disp);
    // An empty slot cannot be moved, and its S_FALSE would read as "already in front", so it is
    // turned into an error.
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_UNEXPECTED;
    // disp holds a reference here, which keeps the record alive while it is in no list.
    hr = list->RemoveAt(index);
    if (SUCCEEDED(hr))
        hr = InsertFront(list, disp);
    return hr;
}

bool SameObject(IUnknown* a, IUnknown* b)
{
    // COM promises a stable pointer only for IUnknown: two interface pointers to one object may
    // differ, so both are queried before the comparison.
    YxP<IUnknown> ua;
    YxP<IUnknown> ub;
    return SUCCEEDED(ua.Query(a)) && SUCCEEDED(ub.Query(b)) && ua.Get() == ub.Get();
}

uint64_t NowUtc()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// --- items of a change ---------------------------------------------------------------------

void CSwitcher::ClipItemDesc::Clear()
{
    type = 0;
    excerpt.Free();
    width = height = 0;
    if (preview)
        DeleteObject(preview);
    preview = nullptr;
    imageFormat = 0;
}

// Kind 1 makes a text item, kind 3 an image item, and any other kind is E_INVALIDARG. Only S_OK
// leaves desc filled; every other result clears it, so no preview bitmap stays behind.
HRESULT CSwitcher::MakeClipItem(const Sys::ClipFormats& formats, uint32_t kind, ClipItemDesc& desc,
                                const YX_CLIP_ALL_DATA& data, uint32_t excerptLimit)
{
    desc.Clear();
    HRESULT hr = E_INVALIDARG;
    if (kind == 1)
        hr = MakeTextItem(formats, desc, data, excerptLimit);
    else if (kind == 3)
        hr = MakeImageItem(desc, data);
    if (hr != S_OK)
        desc.Clear();
    return hr;
}

// Looks at every item until one refuses. A marker that allows the content does not end the search,
// because a later one may still refuse it.
bool CSwitcher::IsExcludedFromHistory(const YX_CLIP_ALL_DATA& data)
{
    const MarkerFormats& m = Markers();
    const uint32_t n = data.items.GetCount();
    for (uint32_t i = 0; i < n; ++i)
    {
        const YX_CLIP_ALL_DATA::Item& item = data.items[i];
        if (!item.format)
            continue;
        if (item.format == m.exclude || item.format == m.viewerIgnore)
            return true;
        if (item.format != m.canInclude)
            continue;
        // Only a DWORD that allows it lets the content in: a damaged marker
        // is taken for the refusal it most likely was.
        DWORD allowed = 0;
        // Example: a block of 2 bytes is too short, allowed stays 0 and the content is kept out;
        // the same happens when the lock fails.
        if (item.data && GlobalSize(item.data) >= sizeof(DWORD))
        {
            YxGlobalLock lock(static_cast<HGLOBAL>(item.data));
            if (SUCCEEDED(lock.Lock()))
                memcpy(&allowed, lock.GetData(), sizeof(allowed));
        }
        if (!allowed)
            return true;
    }
    return false;
}

// Turns one clipboard change into at most one text and one image message for the main queue. S_OK
// when something was posted and nothing failed, S_FALSE when there was nothing to keep, else the
// last failure; a failed text item does not stop the image item.
HRESULT CSwitcher::PostHistoryItems(const YX_CLIP_ALL_DATA& saved)
{
    if (!m_host || !m_cb)
        return YX_E_INVALID_STATE;
    if (IsExcludedFromHistory(saved))
        return S_FALSE;
    YxP<IYxThrAsync> queue(m_host->GetMainQueue(), false);
    if (!queue)
        return YX_E_INVALID_STATE;
    const YX_SWITCHER_CLIP_FORMATS& formats = YxSwitcherClipFormats();
    HRESULT result = S_FALSE;
    for (uint32_t kind : {1u, 3u})
    {
        AsyncMsg_ClipData* msg = YxHeapNew<AsyncMsg_ClipData>(m_cb.Get());
        if (!msg)
            return E_OUTOFMEMORY;
        // The excerpt and preview are made from the saved copy while it is still readable; the
        // text formats are encrypted only as they are copied below.
        HRESULT hr = MakeClipItem(formats, kind, msg->desc, saved, kExcerptLimit);
        if (hr == S_OK)
        {
            if (kind == 1)
            {
                // The history never keeps text in the clear.
                if (!m_crypt)
                    hr = YX_E_INVALID_STATE;
                else
                    hr = CopyFormats(msg->data, saved, m_crypt, YX_CRYPT_PROTECT, [&](UINT f) {
                        return f == CF_UNICODETEXT || f == formats.html || f == formats.rtf;
                    });
            }
            else
            {
                const UINT image = msg->desc.imageFormat;
                hr = CopyFormats(msg->data, saved, nullptr, 0,
                                 [&](UINT f) { return f == image || (formats.delphiIcon && f == formats.delphiIcon); });
            }
            if (SUCCEEDED(hr))
                hr = queue->PostMsg(msg);
            if (SUCCEEDED(hr))
                hr = S_OK;
        }
        // Gives up this function's own reference, whether or not the message was posted.
        msg->Release();
        if (FAILED(hr))
            result = hr;
        else if (hr == S_OK && SUCCEEDED(result))
            result = S_OK;
    }
    return result;
}

// --- the lists -----------------------------------------------------------------------------

HRESULT CSwitcher::InitHistory(Host* host, IYxCrypt* crypt)
{
    if (!host)
        return E_INVALIDARG;
    m_host = host;
    m_crypt.Assign(crypt);
    if (m_cb)
        m_cb->switcher = this;
    HRESULT hr = S_OK;
    if (!m_textHistory)
        hr = m_textHistory.CreateArr(YX_VALKIND_DISP, nullptr, 0);
    if (SUCCEEDED(hr) && !m_imageHistory)
        hr = m_imageHistory.CreateArr(YX_VALKIND_DISP, nullptr, 0);
    return hr;
}

// Puts the item at the front of its list. Content that is already there only moves its old record
// forward, with its Id and excerpt unchanged, and returns S_FALSE. For a new record the content is
// moved, so data is empty afterwards.
HRESULT CSwitcher::AddHistoryItem(ClipItemDesc& desc, YX_CLIP_ALL_DATA& data)
{
    if (!m_host)
        return YX_E_INVALID_STATE;
    const bool image = desc.type == YX_CLIPDATA_TYPE_IMAGE;
    IYxArr* list = image ? m_imageHistory.Get() : m_textHistory.Get();
    const uint32_t limit = image ? MaxImageItems : MaxTextItems;
    if (!list)
        return YX_E_INVALID_STATE;

    uint32_t count = list->GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        YxP<IYxDisp> disp;
        if (GetElem(list, i, disp) != S_OK)
            continue;
        const CClipItem* rec = YxFbjGetDataT<CClipItem>(disp);
        if (rec && rec->content.items.Compare(data.items) == 0)
        {
            HRESULT hr = MoveToFront(list, i);
            if (FAILED(hr))
                return hr;
            m_host->UpdateData(false);
            return S_FALSE;
        }
    }
    // Comes after the search, so a limit of 0 adds nothing but still moves an item that is already
    // listed.
    if (limit == 0)
        return S_FALSE;

    YxP<IUnknown> obj;
    HRESULT hr = m_host->CreateRecord(kClipItemTypeId, obj.GetAddressOf());
    if (FAILED(hr))
        return hr;
    CClipItem* rec = YxFbjGetDataT<CClipItem>(obj);
    YxP<IYxDisp> disp;
    // All that the code below dereferences is checked here, before the record is filled.
    if (!rec || FAILED(disp.Query(obj)) || !rec->GetSize())
        return E_NOINTERFACE;
    rec->Type = desc.type;
    if (!image)
    {
        YX_VAL value(YX_VALKIND_STRW_REF);
        value.flags = YX_VAL_F_SECURE;
        value.data.piece.ptr = desc.excerpt.GetBuffer();
        value.data.piece.len = desc.excerpt.GetLength();
        YxBsob excerpt;
        hr = m_host->SetSecuredDataValue(kSecureLevelMemory, &value, &excerpt);
        // The value only borrowed the excerpt's buffer, which desc still owns, so the pointer is
        // taken out before value is destroyed.
        value.data.piece.ptr = nullptr;
        if (FAILED(hr))
            return hr;
        YxBsob old;
        // The record holds its excerpt as a raw value; the previous one is handed to a holder,
        // which frees it when the block ends.
        old.Attach(rec->Excerpt);
        rec->Excerpt = excerpt.Detach();
    }
    else
    {
        rec->GetSize()->X = desc.width;
        rec->GetSize()->Y = desc.height;
        IUnknown* picture = nullptr;
        // Without the GUI engine's picture the item still keeps its content.
        if (desc.preview && SUCCEEDED(m_host->MakeImageGroup(desc.preview, &picture)))
        {
            if (rec->PreviewImage)
                rec->PreviewImage->Release();
            // The record takes over the reference MakeImageGroup returned, so there is no further
            // AddRef.
            rec->PreviewImage = picture;
        }
    }
    rec->Id = NowUtc();
    hr = MoveClipData(rec->content, data);
    if (FAILED(hr))
        return hr;

    // A lowered limit shortens the list to it.
    while ((count = list->GetCount()) >= limit && count > 0)
    {
        hr = list->RemoveAt(count - 1);
        if (FAILED(hr))
            return hr;
    }
    hr = InsertFront(list, disp);
    if (FAILED(hr))
        return hr;
    m_host->UpdateData(false);
    return S_OK;
}

// S_FALSE when the record is in neither place to move from: not in the list of its type, or
// already at the front.
HRESULT CSwitcher::MoveHistoryItemToFront(IUnknown* item)
{
    const CClipItem* rec = YxFbjGetDataT<CClipItem>(item);
    if (!rec)
        return E_INVALIDARG;
    IYxArr* list = rec->Type == YX_CLIPDATA_TYPE_IMAGE ? m_imageHistory.Get() : m_textHistory.Get();
    if (!list)
        return S_FALSE;
    const uint32_t count = list->GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        YxP<IYxDisp> disp;
        if (GetElem(list, i, disp) == S_OK && SameObject(disp, item))
            return MoveToFront(list, i);
    }
    return S_FALSE;
}

// --- the paste actions ------------------------------------------------------------------

HRESULT CSwitcher::GetClipItemStart(const CurInputInfo& input)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Switcher", L"GetClipItemStart()");
    // For a password field no event is raised, and the target remembered earlier stays as it is.
    if (input.flags & YX_INPUT_PASSWORD)
        return hr = S_FALSE;
    if (!m_host)
        return hr = YX_E_INVALID_STATE;
    YxStrA progId;
    hr = MakeProgId(YxStrPieceW(YxStrOrEmptyW(input.processPath.GetBuffer()), input.processPath.GetLength()), progId);
    if (FAILED(hr))
        return hr;
    YxP<IYxPrm> bag;
    hr = YxPrmCreate(bag.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YX_VAL* member = bag->InsertAt(YX_PRM_POS_END, "ProgId", &hr);
    if (!member)
        return hr = FAILED(hr) ? hr : E_UNEXPECTED;
    hr = member->SetStrA(progId);
    if (FAILED(hr))
        return hr;
    // The dialog's paste goes back to this input, also when the user
    // clicked the dialog and so made it the focused input.
    hr = m_clipTarget.CopyFrom(input);
    if (FAILED(hr))
        return hr;
    YxP<IUnknown> item;
    hr = m_host->GetExtWindowItem(input.hwndActive, item.GetAddressOf());
    if (FAILED(hr))
        return hr;
    hr = m_host->RaiseAppEventFor(103, bag, item);
    return hr = FAILED(hr) ? hr : S_OK;
}

// Puts a history item on the clipboard and, when asked, pastes it. A single plain text that must
// leave the current clipboard content in place goes through PasteTextItem; everything else is
// written as a set and pasted with Ctrl+V. An item that was applied moves to the front of its
// list.
HRESULT CSwitcher::ApplyClipItem(IUnknown* item, bool plainOnly, bool keepCurrent, bool paste)
{
    HRESULT hr = S_OK;
    CYxTraceHRESDuration trace(&hr, L"Switcher", L"ApplyClipItem");
    if (!item)
        return hr = YX_S_ABORTED;
    const CClipItem* rec = YxFbjGetDataT<CClipItem>(item);
    if (!rec || !m_clipMon)
        return hr = E_INVALIDARG;
    // A click on the history dialog makes it the focused input; the paste is
    // for the program the dialog was opened over.
    const CurInputInfo& input =
        (m_input.flags & YX_INPUT_OWN_PROCESS) && m_clipTarget.hwndActive ? m_clipTarget : m_input;
    const bool textOnly = plainOnly || (input.flags & YX_INPUT_POWERPOINT) != 0;
    const bool text = rec->Type != YX_CLIPDATA_TYPE_IMAGE;
    if (text && !m_crypt)
        return hr = YX_E_INVALID_STATE;

    YX_CLIP_ALL_DATA data;
    // Window handles have only 32 significant bits, also in a 64-bit process, so the cast loses
    // nothing.
    data.ownerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_clipMon->GetWindow()));
    // Decrypts text into a temporary set, while the record keeps its encrypted copy. Pictures are
    // copied as they are.
    hr = CopyFormats(data, rec->content, text ? m_crypt.Get() : nullptr, text ? YX_CRYPT_UNPROTECT : 0,
                     [&](UINT f) { return !textOnly || f == CF_UNICODETEXT; });
    if (FAILED(hr))
        return hr;
    // Reached, for example, when a picture is asked for as plain text: the filter keeps no format,
    // and the clipboard is left alone.
    if (data.items.GetCount() == 0)
        return hr = S_FALSE;

    const YX_SWITCHER_CLIP_FORMATS& formats = YxSwitcherClipFormats();
    YxWiperFn wiper = m_host ? m_host->GetClipBlockWiper() : nullptr;
    // Must come before the paste, which goes to whichever window has the focus.
    if (paste)
        BringBackTarget(input);
    ClipScope scope(*this, false, false);
    if (data.items.GetCount() == 1 && data.items[0].format == CF_UNICODETEXT && keepCurrent && paste)
    {
        // A new ClipTextItem already stands for CF_UNICODETEXT without HTML, so only the text has
        // to be filled in.
        ClipTextItem textItem;
        hr = ReadText(data.items[0], textItem.text);
        if (SUCCEEDED(hr))
            hr = PasteTextItem(input, textItem, scope);
    }
    else
    {
        if (keepCurrent && paste)
            hr = scope.Take();
        if (SUCCEEDED(hr) && paste)
            scope.HoldGate();
        // Only a write inside a taken scope is the engine's own. Without it
        // the item becomes the user's clipboard content: the clipboard thread
        // takes it as its saved copy (the history finds the item itself and
        // keeps one), so a later restore never brings the old content back.
        YxP<ClipWaiter> waiter;
        // The wait is set up before the write. Begun afterwards, it could miss the change that the
        // write causes.
        if (SUCCEEDED(hr) && scope.IsTaken())
            hr = m_clipMon->UpdateWaitBegin(waiter);
        if (SUCCEEDED(hr))
        {
            hr = Sys::SetData(formats, &data, CSwitcherTimings::Get().writeOpenMs, wiper);
            if (hr == E_ACCESSDENIED)
                hr = YX_S_ACCESSDENIED;
            if (waiter && hr == S_OK)
                waiter->WaitPumping(CSwitcherTimings::Get().writeWaitMs);
        }
        // The tests here compare with S_OK because the code for a denied clipboard set above must
        // also release the gate and send no keys.
        if (hr != S_OK)
            scope.ReleaseGate();
        if (hr == S_OK && paste)
        {
            hr = Sys::SendCtrlV(CSwitcherTimings::Get().historyPasteKeyMs);
            if (FAILED(hr))
                scope.ReleaseGate();
            else
                scope.SetRestoreDelay(CSwitcherTimings::Get().pasteRestoreDelayMs);
        }
    }
    if (SUCCEEDED(hr))
    {
        MoveHistoryItemToFront(item);
        if (m_host)
            m_host->UpdateData(false);
    }
    scope.End();
    return hr;
}
