// Icons, bitmaps and image strips of the GUI engine, and the image-list sets
// of its controls.
#include "Win/ImagesWin.h"

#include "YxGenI/ModuleRes.h"
#include "YxGenI/Results.h"
#include "YxGenI/StrOps.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace {

const uint32_t kFileHeaderSize = 14;  // BITMAPFILEHEADER
const uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
const uint32_t kV5HeaderSize = 124;   // BITMAPV5HEADER
const BYTE kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The list background of bitmaps added without a mask: this literal value
// (neither CLR_NONE nor CLR_DEFAULT) is what the lists have always been given.
const COLORREF kBitmapListBackground = 0x11000011;

inline uint32_t ReadU32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

HRESULT LastError(HRESULT fallback)
{
    DWORD e = GetLastError();
    return e ? YxHresFromWin32(e) : fallback;
}

bool IsValidBitCount(uint32_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// An icon image in DIB form: the header's height counts the colour rows and
// the 1-bit mask rows together.
bool IsSaneIconDib(const BYTE* p, uint32_t size)
{
    if (size < kInfoHeaderSize)
        return false;
    BITMAPINFOHEADER h;
    memcpy(&h, p, sizeof(h));
    if (h.biSize < kInfoHeaderSize || h.biSize > size || h.biWidth <= 0 || h.biHeight <= 0 || h.biHeight % 2 ||
        !IsValidBitCount(h.biBitCount) || h.biCompression != BI_RGB)
        return false;
    uint64_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : (1ull << h.biBitCount)) : h.biClrUsed;
    if (h.biBitCount <= 8 && colours > (1ull << h.biBitCount))
        return false;
    uint64_t rows = (uint64_t)h.biHeight / 2;
    uint64_t colourRow = (((uint64_t)h.biWidth * h.biBitCount + 31) / 32) * 4;
    uint64_t maskRow = (((uint64_t)h.biWidth + 31) / 32) * 4;
    if (colourRow > size)
        return false;
    uint64_t need = (uint64_t)h.biSize + colours * 4 + (colourRow + maskRow) * rows;
    return need <= size;
}

// --- image objects ------------------------------------------------------

// The counting and query part every image kind shares.
class CImageBase : public IYxQuellixWinImage, public IYxImage
{
public:
    virtual ~CImageBase() {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, __uuidof(IYxQuellixWinImage)) ||
            IsEqualGUID(riid, KindIid()))
            *out = static_cast<IYxQuellixWinImage*>(this);
        else if (IsEqualGUID(riid, __uuidof(IYxImage)))
            *out = static_cast<IYxImage*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

    // IYxImage: a Windows image is its own picture in every variant.
    HRESULT STDMETHODCALLTYPE GetImage(IYxQuellixWinImage** out, const char*) override
    {
        if (!out)
            return E_POINTER;
        AddRef();
        *out = this;
        return S_OK;
    }

    SIZE STDMETHODCALLTYPE GetSize() override { return m_size; }
    uint32_t STDMETHODCALLTYPE GetPictureCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetPicture(uint32_t index, IYxQuellixWinImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index != 0)
            return YX_E_INDEX_RANGE;
        AddRef();
        *out = this;
        return S_OK;
    }
    HICON STDMETHODCALLTYPE GetIcon() override { return nullptr; }
    HBITMAP STDMETHODCALLTYPE GetBitmap() override { return nullptr; }
    HIMAGELIST STDMETHODCALLTYPE GetImageList(int* index) override
    {
        if (index)
            *index = -1;
        return nullptr;
    }

protected:
    virtual const IID& KindIid() const = 0;
    // Where Draw paints: the target given, else the image's own size at 0, 0.
    RECT DrawRect(const RECT* target) const { return target ? *target : RECT{0, 0, m_size.cx, m_size.cy}; }
    SIZE m_size = {0, 0};

private:
    volatile LONG m_refs = 1;
};

class CIconImage final : public CImageBase
{
public:
    CIconImage(HICON icon, SIZE size) : m_icon(icon) { m_size = size; }
    ~CIconImage() override
    {
        if (m_icon)
            DestroyIcon(m_icon);
    }
    eQuellixImageKind STDMETHODCALLTYPE GetKind() override { return eQuellixImage_Icon; }
    HICON STDMETHODCALLTYPE GetIcon() override { return m_icon; }
    HRESULT STDMETHODCALLTYPE Draw(HDC dc, const RECT* target) override
    {
        if (!m_icon)
            return YX_E_INVALID_STATE;
        RECT r = DrawRect(target);
        if (!DrawIconEx(dc, r.left, r.top, m_icon, r.right - r.left, r.bottom - r.top, 0, nullptr, DI_NORMAL))
            return LastError(E_FAIL);
        return S_OK;
    }

protected:
    const IID& KindIid() const override { return __uuidof(IYxQuellixWinIcon); }

private:
    HICON m_icon;
};

class CBitmapImage final : public CImageBase
{
public:
    CBitmapImage(HBITMAP bitmap, SIZE size) : m_bitmap(bitmap) { m_size = size; }
    ~CBitmapImage() override
    {
        if (m_bitmap)
            DeleteObject(m_bitmap);
    }
    eQuellixImageKind STDMETHODCALLTYPE GetKind() override { return eQuellixImage_Bitmap; }
    HBITMAP STDMETHODCALLTYPE GetBitmap() override { return m_bitmap; }
    HRESULT STDMETHODCALLTYPE Draw(HDC dc, const RECT* target) override;

protected:
    const IID& KindIid() const override { return __uuidof(IYxQuellixWinBitmap); }

private:
    HBITMAP m_bitmap;
};

// Restores a device context's saved state on every way out.
class CSavedDc
{
public:
    explicit CSavedDc(HDC dc) : m_dc(dc), m_saved(SaveDC(dc)) {}
    ~CSavedDc()
    {
        if (m_saved)
            RestoreDC(m_dc, m_saved);
    }

private:
    HDC m_dc;
    int m_saved;
};

HRESULT CBitmapImage::Draw(HDC dc, const RECT* target)
{
    if (!m_bitmap)
        return YX_E_INVALID_STATE;
    RECT r = DrawRect(target);
    int cx = r.right - r.left, cy = r.bottom - r.top;
    CSavedDc saved(dc);
    IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    HDC mem = CreateCompatibleDC(dc);
    if (!mem)
        return LastError(E_FAIL);
    HGDIOBJ old = SelectObject(mem, m_bitmap);
    BOOL ok;
    if (cx == m_size.cx && cy == m_size.cy)
        ok = BitBlt(dc, r.left, r.top, cx, cy, mem, 0, 0, SRCCOPY);
    else
    {
        int oldMode = SetStretchBltMode(dc, HALFTONE);
        POINT oldOrigin;
        SetBrushOrgEx(dc, 0, 0, &oldOrigin);
        ok = StretchBlt(dc, r.left, r.top, cx, cy, mem, 0, 0, m_size.cx, m_size.cy, SRCCOPY);
        SetBrushOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
        if (oldMode)
            SetStretchBltMode(dc, oldMode);
    }
    HRESULT hr = ok ? S_OK : LastError(E_FAIL);
    SelectObject(mem, old);
    DeleteDC(mem);
    return hr;
}

class CStripImage;

class CStripEntryImage final : public CImageBase
{
public:
    CStripEntryImage(CStripImage* strip, int index);
    ~CStripEntryImage() override;
    eQuellixImageKind STDMETHODCALLTYPE GetKind() override { return eQuellixImage_StripEntry; }
    HICON STDMETHODCALLTYPE GetIcon() override;
    HIMAGELIST STDMETHODCALLTYPE GetImageList(int* index) override;
    HRESULT STDMETHODCALLTYPE Draw(HDC dc, const RECT* target) override;

protected:
    const IID& KindIid() const override { return __uuidof(IYxQuellixWinImage); }

private:
    CStripImage* m_strip;  // referenced
    int m_index;
    HICON m_icon;  // made on first use
};

class CStripImage final : public CImageBase
{
public:
    CStripImage(HIMAGELIST list, SIZE size) : m_list(list) { m_size = size; }
    ~CStripImage() override
    {
        if (m_list)
            ImageList_Destroy(m_list);
    }
    eQuellixImageKind STDMETHODCALLTYPE GetKind() override { return eQuellixImage_Strip; }
    uint32_t STDMETHODCALLTYPE GetPictureCount() override
    {
        int n = m_list ? ImageList_GetImageCount(m_list) : 0;
        return n > 0 ? static_cast<uint32_t>(n) : 0;
    }
    HRESULT STDMETHODCALLTYPE GetPicture(uint32_t index, IYxQuellixWinImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= GetPictureCount())
            return YX_E_INDEX_RANGE;
        *out = new (std::nothrow) CStripEntryImage(this, static_cast<int>(index));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HIMAGELIST STDMETHODCALLTYPE GetImageList(int* index) override
    {
        if (index)
            *index = -1;
        return m_list;
    }
    HRESULT STDMETHODCALLTYPE Draw(HDC dc, const RECT* target) override { return DrawAt(0, dc, target); }
    HRESULT DrawAt(int index, HDC dc, const RECT* target)
    {
        if (!m_list)
            return YX_E_INVALID_STATE;
        RECT r = DrawRect(target);
        if (!ImageList_DrawEx(m_list, index, dc, r.left, r.top, r.right - r.left, r.bottom - r.top, CLR_NONE,
                              CLR_NONE, ILD_NORMAL))
            return LastError(E_FAIL);
        return S_OK;
    }

protected:
    const IID& KindIid() const override { return __uuidof(IYxQuellixWinStrip); }

private:
    HIMAGELIST m_list;
};

CStripEntryImage::CStripEntryImage(CStripImage* strip, int index) : m_strip(strip), m_index(index), m_icon(nullptr)
{
    m_strip->AddRef();
    m_size = m_strip->GetSize();
}

CStripEntryImage::~CStripEntryImage()
{
    if (m_icon)
        DestroyIcon(m_icon);
    m_strip->Release();
}

HICON CStripEntryImage::GetIcon()
{
    if (!m_icon)
        m_icon = ImageList_GetIcon(m_strip->GetImageList(nullptr), m_index, ILD_NORMAL);
    return m_icon;
}

HIMAGELIST CStripEntryImage::GetImageList(int* index)
{
    if (index)
        *index = m_index;
    return m_strip->GetImageList(nullptr);
}

HRESULT CStripEntryImage::Draw(HDC dc, const RECT* target) { return m_strip->DrawAt(m_index, dc, target); }

SIZE BitmapSize(HBITMAP bitmap)
{
    BITMAP bm;
    if (!GetObjectW(bitmap, sizeof(bm), &bm))
        return SIZE{0, 0};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

// A bitmap as a bitmap image, or cut into an image strip of the requested
// width with the mask. The bitmap is the caller's until the image takes it:
// deleted here once it was cut (or the cut failed).
HRESULT ImageFromBitmap(HBITMAP bitmap, SIZE size, COLORREF mask, IYxQuellixWinImage** out)
{
    SIZE own = BitmapSize(bitmap);
    if (own.cx <= 0 || own.cy <= 0)
    {
        DeleteObject(bitmap);
        return YX_E_FILE_CORRUPT;
    }
    SIZE want = {size.cx ? size.cx : own.cx, size.cy ? size.cy : own.cy};
    if (want.cx == own.cx && want.cy == own.cy && !mask)
    {
        *out = new (std::nothrow) CBitmapImage(bitmap, own);
        if (!*out)
        {
            DeleteObject(bitmap);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HIMAGELIST list = ImageList_Create(want.cx, own.cy, ILC_COLOR32 | ILC_MASK, 0, 0);
    if (!list)
    {
        HRESULT hr = LastError(E_FAIL);
        DeleteObject(bitmap);
        return hr;
    }
    int first = ImageList_AddMasked(list, bitmap, mask);
    DeleteObject(bitmap);
    if (first < 0)
    {
        HRESULT hr = LastError(YX_E_FILE_CORRUPT);
        ImageList_Destroy(list);
        return hr;
    }
    *out = new (std::nothrow) CStripImage(list, SIZE{want.cx, own.cy});
    if (!*out)
    {
        ImageList_Destroy(list);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT LoadBmp(const void* data, uint32_t dataSize, SIZE size, COLORREF mask, IYxQuellixWinImage** out)
{
    YX_QUI_DIB dib;
    HRESULT hr = YxQuellixReadBmp(data, dataSize, &dib);
    if (FAILED(hr))
        return hr;
    // The header may sit at any offset of the caller's block: copy it (with
    // its colour table) into an aligned one.
    uint32_t headerBytes = static_cast<uint32_t>(dib.bits - reinterpret_cast<const BYTE*>(dib.info));
    std::vector<BYTE> header(reinterpret_cast<const BYTE*>(dib.info), dib.bits);
    if (header.size() != headerBytes)
        return E_OUTOFMEMORY;
    const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(header.data());
    HDC screen = GetDC(nullptr);
    if (!screen)
        return LastError(E_FAIL);
    SetLastError(0);
    HBITMAP bitmap = CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, dib.bits, info, DIB_RGB_COLORS);
    hr = bitmap ? S_OK : LastError(YX_E_FILE_CORRUPT);
    ReleaseDC(nullptr, screen);
    if (FAILED(hr))
        return hr;
    return ImageFromBitmap(bitmap, size, mask, out);
}

HRESULT LoadIco(const void* data, uint32_t dataSize, SIZE size, IYxQuellixWinImage** out)
{
    const BYTE* bits = nullptr;
    uint32_t bitsSize = 0;
    SIZE chosen;
    HRESULT hr = YxQuellixReadIco(data, dataSize, size.cx, size.cy, &bits, &bitsSize, &chosen);
    if (FAILED(hr))
        return hr;
    // The system reader wants the bytes aligned and writable-safe: a copy.
    std::vector<BYTE> copy(bits, bits + bitsSize);
    SetLastError(0);
    HICON icon = CreateIconFromResourceEx(copy.data(), bitsSize, TRUE, 0x00030000, chosen.cx, chosen.cy,
                                          LR_DEFAULTCOLOR);
    if (!icon)
        return LastError(YX_E_FILE_CORRUPT);
    *out = new (std::nothrow) CIconImage(icon, chosen);
    if (!*out)
    {
        DestroyIcon(icon);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

const wchar_t* ExtensionOf(const wchar_t* name)
{
    if (!name)
        return nullptr;
    const wchar_t* dot = wcsrchr(name, L'.');
    const wchar_t* slash = wcspbrk(dot ? dot : name, L"\\/");
    return (dot && !slash) ? dot + 1 : nullptr;
}

}  // namespace

// --- readers -------------------------------------------------------------

HRESULT YxQuellixReadBmp(const void* data, uint32_t size, YX_QUI_DIB* out)
{
    if (!out)
        return E_POINTER;
    memset(out, 0, sizeof(*out));
    if (!data)
        return E_POINTER;
    const BYTE* p = static_cast<const BYTE*>(data);
    if (size >= 2 && p[0] == 'B' && p[1] == 'M')
    {
        if (size < kFileHeaderSize)
            return YX_E_FILE_CORRUPT;
        p += kFileHeaderSize;
        size -= kFileHeaderSize;
    }
    if (size < kInfoHeaderSize)
        return YX_E_FILE_CORRUPT;
    BITMAPINFOHEADER h;
    memcpy(&h, p, sizeof(h));
    if (h.biSize < kInfoHeaderSize || h.biSize > size)
        return YX_E_FILE_CORRUPT;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN)
        return YX_E_FILE_CORRUPT;
    // Header kinds, compressions and bit counts the DIB reader does not take.
    if ((h.biSize != kInfoHeaderSize && h.biSize != kV5HeaderSize) || !IsValidBitCount(h.biBitCount) ||
        (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS))
        return E_NOTIMPL;
    const BYTE* bits = YxDibGetBits(p, size);
    if (!bits)
        return YX_E_FILE_CORRUPT;  // colour table or rows past the end
    out->info = reinterpret_cast<const BITMAPINFO*>(p);
    out->bits = bits;
    out->width = h.biWidth;
    out->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    return S_OK;
}

HRESULT YxQuellixReadIco(const void* data, uint32_t size, int cx, int cy, const BYTE** bits, uint32_t* bitsSize,
                         SIZE* chosen)
{
    if (!bits || !bitsSize || !chosen)
        return E_POINTER;
    *bits = nullptr;
    *bitsSize = 0;
    *chosen = SIZE{0, 0};
    if (!data)
        return E_POINTER;
    const BYTE* p = static_cast<const BYTE*>(data);
    if (size < 6)
        return YX_E_FILE_CORRUPT;
    // The head is read byte by byte: the block need not be aligned.
    uint32_t reserved = p[0] | (p[1] << 8), type = p[2] | (p[3] << 8), count = p[4] | (p[5] << 8);
    if (reserved != 0 || type != YX_ICON_DIR_ICONS || count == 0 ||
        YxIconDirSize(YX_ICON_DIR_ENTRY_FILE, count) > size)
        return YX_E_FILE_CORRUPT;
    const BYTE* first = p + 6;
    if (cx <= 0)
        cx = first[0] ? first[0] : 256;
    if (cy <= 0)
        cy = first[1] ? first[1] : 256;
    // The directory lookup reads only the head and entries, all inside size.
    std::vector<BYTE> head(p, p + YxIconDirSize(YX_ICON_DIR_ENTRY_FILE, count));
    const YX_ICON_DIR* dir = reinterpret_cast<const YX_ICON_DIR*>(head.data());
    int i = dir->FindEntry(YX_ICON_DIR_ENTRY_FILE, static_cast<UINT>(cx), static_cast<UINT>(cy), 32,
                           static_cast<UINT>(head.size()));
    if (i < 0)
        return YX_E_FILE_CORRUPT;
    const BYTE* e = p + 6 + (size_t)i * YX_ICON_DIR_ENTRY_FILE;
    uint32_t bytes = ReadU32(e + 8), offset = ReadU32(e + 12);
    if ((uint64_t)offset + bytes > size || bytes < sizeof(kPngSignature))
        return YX_E_FILE_CORRUPT;
    const BYTE* image = p + offset;
    // A PNG image is handed to the system as it is; a DIB is checked here.
    if (memcmp(image, kPngSignature, sizeof(kPngSignature)) != 0 && !IsSaneIconDib(image, bytes))
        return YX_E_FILE_CORRUPT;
    *bits = image;
    *bitsSize = bytes;
    *chosen = SIZE{cx, cy};
    return S_OK;
}

// --- images --------------------------------------------------------------

HRESULT YxQuellixLoadImage(const wchar_t* name, const void* data, uint32_t dataSize, SIZE size, COLORREF mask,
                           IYxQuellixWinImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const wchar_t* ext = ExtensionOf(name);
    if (ext && _wcsicmp(ext, L"bmp") == 0)
        return LoadBmp(data, dataSize, size, mask, out);
    if (ext && _wcsicmp(ext, L"ico") == 0)
        return LoadIco(data, dataSize, size, out);
    return E_NOTIMPL;
}

HRESULT YxQuellixWrapImageHandle(uint32_t kind, HANDLE handle, SIZE size, COLORREF mask, IYxQuellixWinImage** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (kind == YX_QUI_HANDLE_ICON)
    {
        if (!handle)
            return E_INVALIDARG;
        *out = new (std::nothrow) CIconImage(static_cast<HICON>(handle), size);
        if (!*out)
        {
            DestroyIcon(static_cast<HICON>(handle));
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    if (kind == YX_QUI_HANDLE_BITMAP)
    {
        if (!handle)
            return E_INVALIDARG;
        return ImageFromBitmap(static_cast<HBITMAP>(handle), size, mask, out);
    }
    return E_NOTIMPL;
}

YxP<IYxQuellixWinImage> YxQuellixImageOf(IUnknown* obj, const char* variantId)
{
    YxP<IYxQuellixWinImage> result;
    if (!obj)
        return result;
    IYxImage* image = nullptr;
    if (SUCCEEDED(obj->QueryInterface(__uuidof(IYxImage), reinterpret_cast<void**>(&image))) && image)
    {
        IYxQuellixWinImage* win = nullptr;
        if (SUCCEEDED(image->GetImage(&win, variantId)) && win)
            result.Attach(win);
        image->Release();
        return result;
    }
    IYxQuellixWinImage* win = nullptr;
    if (SUCCEEDED(obj->QueryInterface(__uuidof(IYxQuellixWinImage), reinterpret_cast<void**>(&win))) && win)
        result.Attach(win);
    return result;
}

// --- image-list sets -----------------------------------------------------

CGuiImageLists::CGuiImageLists() : m_changed(false) {}

CGuiImageLists::~CGuiImageLists()
{
    FreeLists();
    for (List& l : m_lists)
        YxMemFree(l.name);
}

void CGuiImageLists::FreeLists()
{
    for (List& l : m_lists)
    {
        if (l.owned && l.list)
            ImageList_Destroy(l.list);
        l.list = nullptr;
        l.owned = false;
    }
    for (Cached& c : m_cache)
        c.image->Release();
    m_cache.clear();
}

HRESULT CGuiImageLists::AddNamed(const char* name)
{
    size_t n = name ? strlen(name) : 0;
    char* copy = static_cast<char*>(YxMemRealloc(static_cast<uint32_t>(n + 1), nullptr));
    if (!copy)
        return E_OUTOFMEMORY;
    if (n)
        memcpy(copy, name, n);
    copy[n] = 0;
    m_lists.push_back(List{copy, nullptr, false, false});
    return S_OK;
}

HIMAGELIST CGuiImageLists::GetHandle(uint32_t index) const
{
    return index < m_lists.size() ? m_lists[index].list : nullptr;
}

HRESULT CGuiImageLists::SetGroup(IUnknown* group)
{
    if (group == m_group.Get())
        return S_FALSE;
    FreeLists();
    m_group = YxP<IUnknown>(group, true);
    if (!group)
        return S_OK;
    for (List& l : m_lists)
    {
        YxP<IYxQuellixWinImage> image = YxQuellixImageOf(group, l.name);
        if (image)
            AddToList(l, image.Get());
    }
    return S_OK;
}

uint32_t CGuiImageLists::SetImage(IUnknown* image)
{
    if (!image)
        return YX_QUI_NO_IMAGE;
    for (const Cached& c : m_cache)
        if (c.image == image)
            return c.index;
    uint32_t first = YX_QUI_NO_IMAGE;
    bool any = false;
    for (List& l : m_lists)
    {
        YxP<IYxQuellixWinImage> sub = YxQuellixImageOf(image, l.name);
        if (!sub)
            continue;
        any = true;
        HIMAGELIST before = l.list;
        uint32_t index = AddToList(l, sub.Get());
        if (l.list != before)
            m_changed = true;
        if (first == YX_QUI_NO_IMAGE)
            first = index;
    }
    if (!any)
        return YX_QUI_NO_IMAGE;
    image->AddRef();
    m_cache.push_back(Cached{image, first});
    return first;
}

// Makes the list one the entry owns: a copy of a shared list, or a new one.
bool CGuiImageLists::Own(List& list, int cx, int cy, bool bitmapBackground)
{
    if (list.owned && list.list)
        return true;
    HIMAGELIST made = list.list ? ImageList_Duplicate(list.list) : ImageList_Create(cx, cy, ILC_COLOR32 | ILC_MASK, 1, 1);
    if (!made)
        return false;
    if (!list.list && bitmapBackground)
        ImageList_SetBkColor(made, kBitmapListBackground);
    list.list = made;
    list.owned = true;
    list.changed = true;
    return true;
}

uint32_t CGuiImageLists::AddToList(List& list, IYxQuellixWinImage* image)
{
    SIZE size = image->GetSize();
    switch (image->GetKind())
    {
    case eQuellixImage_StripEntry:
    case eQuellixImage_Strip:
    {
        int index = -1;
        HIMAGELIST strip = image->GetImageList(&index);
        if (!strip)
            return YX_QUI_NO_IMAGE;
        if (index < 0)
            index = 0;
        if (!list.list)
        {
            // The strip's own list serves as long as nothing else is added.
            list.list = strip;
            list.owned = false;
            list.changed = true;
            return static_cast<uint32_t>(index);
        }
        if (!Own(list, size.cx, size.cy, false))
            return YX_QUI_NO_IMAGE;
        HICON icon = ImageList_GetIcon(strip, index, ILD_NORMAL);
        if (!icon)
            return YX_QUI_NO_IMAGE;
        int at = ImageList_ReplaceIcon(list.list, -1, icon);
        DestroyIcon(icon);
        return at < 0 ? YX_QUI_NO_IMAGE : static_cast<uint32_t>(at);
    }
    case eQuellixImage_Icon:
    {
        HICON icon = image->GetIcon();
        if (!icon || !Own(list, size.cx, size.cy, false))
            return YX_QUI_NO_IMAGE;
        int at = ImageList_ReplaceIcon(list.list, -1, icon);
        return at < 0 ? YX_QUI_NO_IMAGE : static_cast<uint32_t>(at);
    }
    case eQuellixImage_Bitmap:
    {
        HBITMAP bitmap = image->GetBitmap();
        if (!bitmap || !Own(list, size.cx, size.cy, true))
            return YX_QUI_NO_IMAGE;
        BITMAP bm;
        if (!GetObjectW(bitmap, sizeof(bm), &bm))
            return YX_QUI_NO_IMAGE;
        int at;
        if (bm.bmBitsPixel == 32)
        {
            HBITMAP mask = CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr);
            at = ImageList_Add(list.list, bitmap, mask);
            if (mask)
                DeleteObject(mask);
        }
        else
            at = ImageList_Add(list.list, bitmap, nullptr);
        return at < 0 ? YX_QUI_NO_IMAGE : static_cast<uint32_t>(at);
    }
    }
    return YX_QUI_NO_IMAGE;
}
