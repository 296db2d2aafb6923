// The engine's clipboard formats: a copy of the formats it knows, the text of
// the clipboard (HTML first when asked), text or HTML written back with a
// correct CF_HTML header, and emptying.
//
// Everything read here was written by another program: offsets in a CF_HTML
// header are checked against the block's size (GlobalSize only), text blocks
// may have any size, and nothing is allocated by a size the data states.
//
// The block callback receives every text block (pointer, size) that is read
// or left on the clipboard; the engine passes its wipe-on-free registration.
// It must never zero the blocks itself (YX_WIPER_ZERO is E_INVALIDARG): they
// are the clipboard's own data.
#pragma once

#include "YxGenI/Clipboard.h"
#include "YxGenI/Str.h"

// The unit that the copy and paste operations move.
struct ClipTextItem
{
    bool html;          // in: HTML wanted; out: the text came from "HTML Format"
    YxStrW text;        // wipe-on-free
    UINT format;        // CF_UNICODETEXT or the "HTML Format" id
    YxStrA htmlPrefix;  // UTF-8, the CF_HTML bytes before the fragment
    YxStrA htmlSuffix;  // UTF-8, the bytes after it

    ClipTextItem() : html(false), format(CF_UNICODETEXT) {}
    ClipTextItem(const ClipTextItem&) = delete;
    ClipTextItem& operator=(const ClipTextItem&) = delete;
};

namespace Sys {

// The registered formats the engine names.
struct ClipFormats
{
    UINT delphiIcon;
    UINT html;
    UINT rtf;
    UINT shellIdList;
};
// Registers "Delphi Icon", "HTML Format", "Rich Text Format" and "Shell IDList
// Array" by name (the ids differ between sessions); a failed registration
// leaves 0 for that format.
void RegisterClipFormats(ClipFormats* out);

// The length of the header the engine writes.
#define YX_CFHTML_HEADER_LENGTH 105u

// Every supported format, in this order when available: "HTML Format", "Rich
// Text Format", CF_UNICODETEXT (through the callback), one image format (CF_DIBV5,
// else CF_DIB, else CF_BITMAP), "Delphi Icon", and "Shell IDList Array" when
// includeShellList. S_OK when at least one format was read, else the last status.
HRESULT GetClipboardData(const ClipFormats& formats, YX_CLIP_ALL_DATA* data, bool emptyAfter, uint32_t openTimeoutMs,
                         bool includeShellList, YxWiperFn blockCallback);
// Every format on the clipboard that can be copied, in the clipboard's own
// order: what a restore must put back. Formats whose data only their owner
// understands are left (YX_CLIP_KIND_NONE). The text formats go through the
// callback.
HRESULT GetAllClipboardData(const ClipFormats& formats, YX_CLIP_ALL_DATA* data, uint32_t openTimeoutMs,
                            YxWiperFn blockCallback);
// Empties the clipboard and writes the set's items with data, in order; the
// system then owns each written handle (the item is left empty). The first
// failure ends the call, the items not written stay the caller's. Opened by
// the set's window when that is a window.
HRESULT SetData(const ClipFormats& formats, YX_CLIP_ALL_DATA* data, uint32_t openTimeoutMs, YxWiperFn blockCallback);
HRESULT EmptyClipboardData(uint32_t openTimeoutMs);
// The window that owns what SetData and EmptyClipboardData leave on the
// clipboard when the set names none: the clipboard thread's, so that it tells
// the engine's own changes from other programs'. Null for none. Returns the
// one set before.
HWND SetClipOwnerWindow(HWND window);
// One format into the set (an open clipboard), through the callback when it
// is given. S_FALSE (nothing added) when the format holds no data.
HRESULT GetData(YX_CLIP_ALL_DATA* data, YxClipboard& clipboard, UINT format, YxWiperFn blockCallback);

// Reads "HTML Format" then CF_UNICODETEXT when item->html is set, else
// CF_UNICODETEXT only; the first that has data fills the item. S_FALSE and an
// empty text when neither has; YX_E_FILE_CORRUPT (0x80070570) and no text for
// a malformed CF_HTML block.
HRESULT GetClipboardText(const ClipFormats& formats, ClipTextItem* item, uint32_t openTimeoutMs, bool emptyAfter,
                         YxWiperFn blockCallback);
// Writes the text as the item's format: CF_UNICODETEXT (nothing for an empty
// text), or a CF_HTML block of the item's prefix, the text in UTF-8 and the
// item's suffix, with the plain text of the fragment as CF_UNICODETEXT beside
// it. A null text is empty.
HRESULT SetClipboardText(const ClipFormats& formats, const wchar_t* text, UINT length, const ClipTextItem& item,
                         uint32_t openTimeoutMs, YxWiperFn blockCallback);

// Reads a CF_HTML block: the fragment trimmed of " ", TAB, VT, FF, CR and LF
// at both ends, and the HTML before and after it. YX_E_FILE_CORRUPT when the
// header's offsets are missing, malformed, out of order or past the block.
// The outputs are wipe-on-free (any may be null).
HRESULT ParseCfHtml(const void* block, uint32_t size, YxStrA* fragment, YxStrA* prefix, YxStrA* suffix);
// The CF_HTML block of prefix, fragment and suffix with the header above:
// exactly 105 bytes of header, no terminating zero.
HRESULT BuildCfHtml(const YxStrPieceA& prefix, const YxStrPieceA& fragment, const YxStrPieceA& suffix,
                    YxGlobalMem* out);
// The text content of the HTML's body, as the document model renders it.
HRESULT HtmlToPlainText(YxStrW* text, const char* html, UINT length);

}  // namespace Sys
