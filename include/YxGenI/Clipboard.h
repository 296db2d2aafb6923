// The clipboard: a holder that opens it with retries and turns its calls into
// HRESULTs, and the clipboard data set, which keeps private copies of the
// formats a caller selects so that they can be compared, freed and put back.
//
// Everything on the clipboard comes from other programs: block sizes are taken
// from GlobalSize only, every copy stays inside its source block, format names
// are read into a fixed buffer and palette sizes come from the palette itself.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/CryptItf.h"
#include "YxGenI/Str.h"

// Storage kinds of a format's data.
#define YX_CLIP_KIND_NONE 0u    // not copied: only its owner knows what the handle is
#define YX_CLIP_KIND_GLOBAL 1u  // a global-memory block
#define YX_CLIP_KIND_GDI 2u     // a bitmap or palette
#define YX_CLIP_KIND_EMF 3u     // an enhanced metafile
#define YX_CLIP_KIND_MFPICT 4u  // a global block of one METAFILEPICT and the metafile it names

class YxClipboard
{
public:
    YxClipboard() : m_open(0) {}
    ~YxClipboard() { Close(); }
    YxClipboard(const YxClipboard&) = delete;
    YxClipboard& operator=(const YxClipboard&) = delete;

    // S_FALSE when this holder has it open. Otherwise tries every 100 ms while
    // the timeout lasts (0: once; INFINITE: for ever); the last failure when
    // the time is used up (E_FAIL for one the system gave no code for).
    HRESULT Open(HWND window, uint32_t timeoutMs);
    // S_FALSE when not open; on failure the holder stays open.
    HRESULT Close();
    bool IsOpen() const { return m_open != 0; }

    // These four answer YX_E_INVALID_STATE unless this holder opened it.
    HRESULT Empty();
    // The format after *format (0 starts): S_OK, S_FALSE at the end.
    HRESULT EnumFormats(UINT* format);
    // S_FALSE (and null) when the format holds no data.
    HRESULT GetData(UINT format, HANDLE* data);
    // On success the system owns the handle; on failure the caller keeps it.
    // A null handle (a promise to render later) is E_INVALIDARG.
    HRESULT SetData(UINT format, HANDLE data);

    bool IsFormatAvailable(UINT format) const;

private:
    uint8_t m_open;
};

// The id of a registered format, 0 on failure.
UINT YxRegisterClipboardFormat(const wchar_t* name);
uint32_t YxGetClipFormatKind(UINT format);
// Appends the format's trace name ("UNICODETEXT", "REG:HTML Format", ...).
HRESULT YxGetClipFormatName(YxStrW* out, UINT format);

// A clipboard data set: copies of formats in capture order, and the window to
// name as owner when they are put back.
struct YX_CLIP_ALL_DATA
{
    // One format's own copy; the item frees it.
    struct Item
    {
        UINT format;  // 0: empty
        HANDLE data;  // by the format's kind: HGLOBAL, HBITMAP/HPALETTE, HENHMETAFILE or the
                      // HGLOBAL of a METAFILEPICT (whose metafile the item owns too)
        UINT flags;   // non-zero: sensitive, the block is zeroed before it is freed

        Item() : format(0), data(nullptr), flags(0) {}
        ~Item() { Free(); }
        Item(const Item&) = delete;
        Item& operator=(const Item&) = delete;

        // Frees the data by the format's kind; the format becomes 0, the flags stay.
        void Free();
        // Frees the current data and takes the format and the handle.
        void Attach(UINT newFormat, HANDLE handle);
        // The handle, leaving the item empty (after the clipboard took it).
        HANDLE Detach();
        // A copy of the other's format and data, without wiper; the other's
        // flags come along when no transform is given.
        HRESULT CopyFrom(const Item& other, IYxCrypt* transform, uint32_t mode);
        // Formats first; equal formats of a kind other than global memory never
        // compare equal (-1); blocks by size, then bytes.
        int Compare(const Item& other) const;
        // CO_E_NOT_SUPPORTED unless CF_UNICODETEXT.
        HRESULT GetTextW(YxStrW* out) const;
        // A new CF_UNICODETEXT block of the text and a terminator; the wiper
        // then runs over the copied text. E_INVALIDARG for YX_WIPER_ZERO.
        HRESULT SetTextW(const YxStrPieceW& text, YxWiperFn wiper);
    };

    class ItemInfo : public YxArrDataInfoT<ItemInfo, Item, const Item*, 5, 0>
    {
    public:
        HRESULT CopyItem(UINT_PTR, void*, UINT, Item* dst, UINT, const Item* src, UINT) const override
        {
            return dst->CopyFrom(*src, nullptr, 0);
        }
        int CompareKey(UINT_PTR, void*, UINT, const Item* item, const Item* key, UINT) const override
        {
            return item->Compare(*key);
        }
    };

    YxArrDataT<Item, ItemInfo> items;
    uint32_t ownerWindow = 0;  // an HWND; put back without owner once it names no window
};

// Makes the item an own copy of one format's data: the item's data is freed
// and the format stored; a null source is S_FALSE (format, no data). Global
// memory goes through the transform's ProtectMemory(mode) when one is given
// (mode 1 marks the item sensitive); afterwards the wiper runs over the
// copied source bytes. A METAFILEPICT block is rebuilt around a copy of its
// metafile (YX_E_FILE_CORRUPT when the block is too small to hold one). A
// failure leaves the format and no data.
HRESULT YxClipDuplicateData(YX_CLIP_ALL_DATA::Item* item, UINT format, HANDLE source, YxWiperFn wiper,
                            IYxCrypt* transform, uint32_t mode);
// The block as UTF-16 text without its trailing zero units; then the wiper
// runs over the whole block.
HRESULT YxClipReadTextW(const YxGlobalLock& block, YxStrW* out, YxWiperFn wiper);

// Test seam over the clipboard calls whose failures the system rarely shows:
// null entries use the system's.
struct YX_CLIPBOARD_SEAM
{
    BOOL(WINAPI* openClipboard)(HWND window);
    BOOL(WINAPI* closeClipboard)();
    HANDLE(WINAPI* setClipboardData)(UINT format, HANDLE data);
};
// Returns the seam set before.
const YX_CLIPBOARD_SEAM* YxClipboardSetSeam(const YX_CLIPBOARD_SEAM* seam);
