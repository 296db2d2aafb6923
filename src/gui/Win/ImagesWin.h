// The Windows side of the engine's images: icons, bitmaps and masked image
// strips made from ".ico" and ".bmp" files or wrapped handles, how each kind
// draws, and the image-list sets through which controls get their images.
//
// Icon and bitmap files come from the layouts' storage, so both readers check
// every size they find against the bytes they were given before anything is
// read or allocated (there is no structured exception handling to fall back
// on): a damaged file is YX_E_FILE_CORRUPT, never a fault.
#pragma once

#include "YxGenI/Base.h"
#include "YxGenI/Obj.h"
#include "YxGenI/SmartPtr.h"

#include <commctrl.h>

#include <vector>

// The image kinds.
enum eQuellixImageKind
{
    eQuellixImage_Icon = 0,
    eQuellixImage_Bitmap = 1,
    eQuellixImage_Strip = 2,
    eQuellixImage_StripEntry = 3,
};

// Handle kinds of YxQuellixWrapImageHandle.
#define YX_QUI_HANDLE_ICON 0u
#define YX_QUI_HANDLE_BITMAP 1u

// No image in a list (CGuiImageLists::SetImage and the additions).
#define YX_QUI_NO_IMAGE 0x7FFFFFFFu

// The common interface of the Windows images.
struct IYxQuellixWinImage : public IUnknown
{
    virtual eQuellixImageKind STDMETHODCALLTYPE GetKind() = 0;
    virtual SIZE STDMETHODCALLTYPE GetSize() = 0;
    // How many pictures the image holds (a strip's images; 1 otherwise).
    virtual uint32_t STDMETHODCALLTYPE GetPictureCount() = 0;
    // Picture i: a strip's entry i, or the image itself at index 0.
    // YX_E_INDEX_RANGE past the end.
    virtual HRESULT STDMETHODCALLTYPE GetPicture(uint32_t index, IYxQuellixWinImage** out) = 0;
    // Draws into the rectangle (null: the image's own size at 0, 0).
    virtual HRESULT STDMETHODCALLTYPE Draw(HDC dc, const RECT* target) = 0;
    // The icon of an icon or a strip entry (kept by the image), else null.
    virtual HICON STDMETHODCALLTYPE GetIcon() = 0;
    // The bitmap of a bitmap image, else null.
    virtual HBITMAP STDMETHODCALLTYPE GetBitmap() = 0;
    // The image list of a strip or strip entry and the entry's index (-1 for
    // the strip itself), else null.
    virtual HIMAGELIST STDMETHODCALLTYPE GetImageList(int* index) = 0;
};
YX_DECLARE_IID(IYxQuellixWinImage, 0x4EC7473E, 0x3744, 0x45BC, 0xA4, 0x8F, 0xB4, 0xF7, 0x31, 0x6A, 0xB5, 0x3A)

// Markers that tell the kinds apart through a query (answered by the image
// itself; they add nothing to the common interface).
struct IYxQuellixWinBitmap : public IUnknown
{};
YX_DECLARE_IID(IYxQuellixWinBitmap, 0xE7A30852, 0x756A, 0x4940, 0xBE, 0x72, 0x06, 0x28, 0x91, 0xE7, 0x4D, 0xB4)
struct IYxQuellixWinIcon : public IUnknown
{};
YX_DECLARE_IID(IYxQuellixWinIcon, 0x85D793D1, 0xBCA0, 0x492F, 0x8E, 0x79, 0xED, 0x43, 0x39, 0xB0, 0xA0, 0x18)
struct IYxQuellixWinStrip : public IUnknown
{};
YX_DECLARE_IID(IYxQuellixWinStrip, 0xF3E64613, 0xFBF2, 0x46A7, 0xAC, 0x65, 0x1A, 0x59, 0xE4, 0x33, 0xC3, 0x59)

// The framework's image interface: what items and image lists take. A picture
// of an image group answers it with its variant of an id; a Windows image
// answers it with itself for any id.
struct IYxImage : public IUnknown
{
    // variant null or empty: the default variant. Null (S_FALSE) when there
    // is no such variant.
    virtual HRESULT STDMETHODCALLTYPE GetImage(IYxQuellixWinImage** out, const char* variantId) = 0;
};
YX_DECLARE_IID(IYxImage, 0xB7A7BD52, 0xCB71, 0x4F9B, 0x89, 0x48, 0x29, 0x3B, 0xCD, 0x76, 0xCA, 0xEC)

// --- readers of the two file formats (no GDI) ------------------------------

// Where a packed DIB sits inside a ".bmp" file.
struct YX_QUI_DIB
{
    const BITMAPINFO* info;  // inside the bytes given (copy before use when unaligned)
    const BYTE* bits;
    int32_t width;
    int32_t height;  // absolute value
};

// The packed DIB of a ".bmp" file (the 14-byte file header skipped when the
// bytes start with "BM"). YX_E_FILE_CORRUPT for a file too short for its
// headers, with a header size, colour table or bits past its end, or with
// widths or heights no bitmap can have; E_NOTIMPL for a DIB whose bits cannot
// be located (compression or bit count this reader does not take).
HRESULT YxQuellixReadBmp(const void* data, uint32_t size, YX_QUI_DIB* out);

// The image of an ".ico" file for a size: among the entries whose width and
// height bytes equal the low bytes of cx and cy (a byte 0 stands for 256),
// the one with the highest bit count not above 32. cx or cy 0: the first
// entry's size in that dimension. YX_E_FILE_CORRUPT for a directory that is
// not an icon directory, holds no image or lies about its size, for no entry
// of that size, and for an entry whose bytes lie outside the file.
HRESULT YxQuellixReadIco(const void* data, uint32_t size, int cx, int cy, const BYTE** bits, uint32_t* bitsSize,
                         SIZE* chosen);

// --- images ----------------------------------------------------------------

// Loads an image file: the name's extension ("ico" or "bmp", any case) picks
// the reader, any other gives E_NOTIMPL. size: the requested size (0 in a
// dimension: the image's own); mask: a COLORREF with an alpha byte, 0 none.
HRESULT YxQuellixLoadImage(const wchar_t* name, const void* data, uint32_t dataSize, SIZE size, COLORREF mask,
                           IYxQuellixWinImage** out);

// Wraps a handle, which the image then owns (also on failure): kind 0 an
// HICON as an icon; kind 1 an HBITMAP as a bitmap or, when its size differs
// from the requested one or a mask is given, as an image strip; any other
// kind E_NOTIMPL.
HRESULT YxQuellixWrapImageHandle(uint32_t kind, HANDLE handle, SIZE size, COLORREF mask, IYxQuellixWinImage** out);

// The image an object stands for in a variant (an IYxImage, or a Windows
// image itself); null when it has none.
YxP<IYxQuellixWinImage> YxQuellixImageOf(IUnknown* obj, const char* variantId);

// --- image-list sets -------------------------------------------------------

// The image lists of one control: a list per image id ("small",
// "standart" ...), filled from an image group and from images set by value.
class CGuiImageLists
{
public:
    CGuiImageLists();
    ~CGuiImageLists();
    CGuiImageLists(const CGuiImageLists&) = delete;
    CGuiImageLists& operator=(const CGuiImageLists&) = delete;

    HRESULT AddNamed(const char* name);
    HIMAGELIST GetHandle(uint32_t index) const;
    uint32_t GetCount() const { return static_cast<uint32_t>(m_lists.size()); }
    // Fills the lists from the group (its image of each list's name at index
    // 0); a group equal to the current one changes nothing.
    HRESULT SetGroup(IUnknown* group);
    // An image object: its index in the lists (added once); YX_QUI_NO_IMAGE
    // when it cannot be added. An index value: itself.
    uint32_t SetImage(IUnknown* image);
    uint32_t SetIndex(uint32_t index) { return index; }
    // Set when an addition replaced a list's handle: the control must be
    // given the new lists. Cleared by the caller.
    bool IsChanged() const { return m_changed; }
    void ClearChanged() { m_changed = false; }

private:
    struct List
    {
        char* name;
        HIMAGELIST list;
        bool owned;
        bool changed;
    };
    struct Cached
    {
        IUnknown* image;  // referenced
        uint32_t index;
    };
    uint32_t AddToList(List& list, IYxQuellixWinImage* image);
    bool Own(List& list, int cx, int cy, bool bitmapBackground);
    void FreeLists();

    std::vector<List> m_lists;
    std::vector<Cached> m_cache;
    YxP<IUnknown> m_group;
    bool m_changed;
};
