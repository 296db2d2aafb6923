/*
 * Gives the clipboard-history tests an application side that keeps in memory what the engine hands
 * it, and builders for the clipboard data the engine works on. Excerpts make a round trip: the
 * host protects the text through its crypt object when the engine asks, and the test later
 * unprotects the record's bytes through the same object. The builders turn bytes into global
 * memory blocks attached to a data set, and the readers at the end fetch formats, text and records
 * back for comparison.
 */
#include "HistoryTestUtil.h"
#include "TestRecords.h"

#include "YxGenI/Crypt.h"

namespace yxet {

HistoryHost::HistoryHost() : crypt(NewCrypt()) {}

HRESULT HistoryHost::SetSecuredDataValue(uint32_t level, const YX_VAL* value, YxBsob* out)
{
    // Only level 0 is accepted. A crypt object that could not be created is also reported here as
    // E_INVALIDARG.
    if (!out || !value || level != 0 || !crypt)
        return E_INVALIDARG;
    out->Free();
    YxStrPieceW text = value->GetStrPieceW();
    CYxCryptDataBlob blob;
    CYxMemCryptDataBlobImpl mem(blob);
    // The size is in bytes, so Excerpt divides by sizeof(wchar_t) to get the characters back.
    HRESULT hr = crypt->ProtectMemory(YX_CRYPT_PROTECT, text.m_p, text.m_len * sizeof(wchar_t), &mem, 0);
    if (SUCCEEDED(hr))
        hr = out->SetData(blob.GetData(), blob.GetSize());
    return hr;
}

HRESULT HistoryHost::CreateRecord(uint16_t typeId, IUnknown** out) { return CreateTestRecord(typeId, out); }

HRESULT HistoryHost::MakeImageGroup(HBITMAP bitmap, IUnknown** picture)
{
    *picture = nullptr;
    BITMAP bm = {};
    if (!GetObjectW(bitmap, sizeof(bm), &bm))
        return E_FAIL;
    previewWidth = bm.bmWidth;
    previewHeight = bm.bmHeight;
    // At 32 bits a row needs no padding, so one element per pixel is exactly the room GetDIBits
    // fills.
    preview.assign(static_cast<size_t>(bm.bmWidth) * bm.bmHeight, 0);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = bm.bmWidth;
    // The negative height asks for top-down rows, which makes preview[0] the top left pixel.
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, bitmap, 0, bm.bmHeight, preview.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // GetDIBits returns the number of rows copied; fewer than asked means the preview is
    // incomplete.
    if (rows != bm.bmHeight)
        return E_FAIL;
    *picture = YxHeapNew<TestObject>();
    return *picture ? S_OK : E_OUTOFMEMORY;
}

HRESULT HistoryHost::GetExtWindowItem(HWND window, IUnknown** item)
{
    TestObject* obj = YxHeapNew<TestObject>();
    if (!obj)
        return E_OUTOFMEMORY;
    obj->window = window;
    *item = obj;
    return S_OK;
}

HRESULT HistoryHost::RaiseAppEventFor(uint32_t id, IUnknown* params, IUnknown* item)
{
    // The event is recorded even when params is no parameter bag or has no ProgId; progId then
    // stays empty, and window stays null without an item.
    Event e = {id, std::string(), nullptr};
    YxP<IYxPrm> bag;
    if (SUCCEEDED(bag.Query(params)))
    {
        HRESULT hr = S_OK;
        uint32_t i = bag->FindByName("ProgId");
        YX_VAL* v = i == YX_PRM_NO_INDEX ? nullptr : bag->GetAt(i, &hr);
        if (v)
        {
            YxStrPieceA s = v->GetStrPieceA();
            e.progId.assign(s.m_p ? s.m_p : "", s.m_p ? s.GetLength() : 0);
        }
    }
    // The cast is unchecked, so item must be a TestObject such as GetExtWindowItem makes.
    if (item)
        e.window = static_cast<TestObject*>(item)->window;
    events.push_back(e);
    return S_OK;
}

std::wstring HistoryHost::Excerpt(IUnknown* record)
{
    const CClipItem* rec = YxFbjGetDataT<CClipItem>(record);
    if (!rec || !rec->Excerpt)
        return std::wstring();
    YxBsob bytes;
    bytes.Attach(rec->Excerpt);
    CYxCryptDataBlob blob;
    CYxMemCryptDataBlobImpl mem(blob);
    HRESULT hr = crypt->ProtectMemory(YX_CRYPT_UNPROTECT, bytes.GetData(), bytes.GetSize(), &mem, 0);
    // The wrapper only borrowed the record's bytes. They are detached before either return, so
    // that its destructor does not free what the record still holds.
    bytes.Detach();
    if (FAILED(hr))
        return L"<unprotect failed>";
    return std::wstring(reinterpret_cast<const wchar_t*>(blob.GetData()), blob.GetSize() / sizeof(wchar_t));
}

void AddBlock(YX_CLIP_ALL_DATA& data, UINT format, const Bytes& bytes)
{
    // With no bytes there is nothing to copy, and a zero-size movable block cannot be locked, so
    // the copy below is skipped.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (h && !bytes.empty())
    {
        memcpy(GlobalLock(h), bytes.data(), bytes.size());
        GlobalUnlock(h);
    }
    // An attached handle is left to the item; it is freed here only when no item could be added.
    YX_CLIP_ALL_DATA::Item* item = data.items.Add();
    if (item)
        item->Attach(format, h);
    else if (h)
        GlobalFree(h);
}

Bytes TextBytes(const std::wstring& text)
{
    // The zero fill supplies the terminator: L"ab" gives 6 bytes, of which 4 are copied.
    Bytes b((text.size() + 1) * sizeof(wchar_t), 0);
    memcpy(b.data(), text.c_str(), text.size() * sizeof(wchar_t));
    return b;
}

void AddText(YX_CLIP_ALL_DATA& data, const std::wstring& text) { AddBlock(data, CF_UNICODETEXT, TextBytes(text)); }

Bytes CfHtml(const std::string& fragment)
{
    YxGlobalMem mem;
    // The lengths count the characters without the terminator, so they must change together with
    // the literals.
    YxStrPieceA prefix("<html><body>", 12);
    YxStrPieceA frag(fragment.c_str(), static_cast<UINT>(fragment.size()));
    YxStrPieceA suffix("</body></html>", 14);
    if (FAILED(Sys::BuildCfHtml(prefix, frag, suffix, &mem)))
        return Bytes();
    YxGlobalLock lock(mem.Get());
    if (FAILED(lock.Lock()))
        return Bytes();
    const uint8_t* p = static_cast<const uint8_t*>(lock.GetData());
    return Bytes(p, p + lock.GetSize());
}

Bytes MakeDib(int width, int height, int bits, uint32_t colour, uint32_t headerSize)
{
    // 1, 4 and 8 bits give 2, 16 and 256 palette entries; 24 and 32 bits have no palette.
    const uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
    // bytes for 9 used.
    const uint32_t rowSize = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    Bytes b(headerSize + colours * 4 + static_cast<size_t>(rowSize) * rows, 0);
    BITMAPINFOHEADER h = {};
    h.biSize = headerSize;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = BI_RGB;
    // Always copies the 40-byte header, so headerSize must be at least 40; the rest of a larger
    // header stays zero.
    memcpy(b.data(), &h, sizeof(h));
    uint8_t* table = b.data() + headerSize;
    if (colours > 1)
    {
        // Entry 1 starts at byte 4 and is stored blue, green, red. Entry 0 stays black.
        table[4] = colour & 0xFF;
        table[5] = (colour >> 8) & 0xFF;
        table[6] = (colour >> 16) & 0xFF;
    }
    uint8_t* px = table + colours * 4;
    for (uint32_t y = 0; y < rows; ++y)
    {
        uint8_t* row = px + static_cast<size_t>(y) * rowSize;
        for (int x = 0; x < width; ++x)
        {
            switch (bits)
            {
            // The leftmost pixel is the highest bit: x = 9 sets 0x40 in row[1]. Below, an even x
            // takes the high half of its byte.
            case 1: row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); break;
            case 4: row[x / 2] |= static_cast<uint8_t>(x % 2 ? 0x01 : 0x10); break;
            case 8: row[x] = 1; break;
            case 24:
                row[x * 3] = colour & 0xFF;
                row[x * 3 + 1] = (colour >> 8) & 0xFF;
                row[x * 3 + 2] = (colour >> 16) & 0xFF;
                break;
            // In little-endian memory 0xAARRGGBB lies as blue, green, red, alpha, the order a
            // 32-bit DIB uses.
            case 32: memcpy(row + x * 4, &colour, 4); break;
            default: break;
            }
        }
    }
    return b;
}

std::vector<UINT> Formats(const YX_CLIP_ALL_DATA& data)
{
    std::vector<UINT> out;
    for (uint32_t i = 0; i < data.items.GetCount(); ++i)
        out.push_back(data.items[i].format);
    return out;
}

std::wstring TextOf(const YX_CLIP_ALL_DATA& data, IYxCrypt* crypt)
{
    for (uint32_t i = 0; i < data.items.GetCount(); ++i)
    {
        const YX_CLIP_ALL_DATA::Item& item = data.items[i];
        if (item.format != CF_UNICODETEXT)
            continue;
        YX_CLIP_ALL_DATA::Item plain;
        // The copy is what gets unprotected, so the data set keeps its protected item. Without
        // crypt the flags are 0.
        if (FAILED(plain.CopyFrom(item, crypt, crypt ? YX_CRYPT_UNPROTECT : 0)))
            return L"<copy failed>";
        YxStrW text;
        plain.GetTextW(&text);
        return std::wstring(text.GetBuffer() ? text.GetBuffer() : L"", text.GetLength());
    }
    // A set without CF_UNICODETEXT gives the same answer as an empty text; Formats tells the two
    // apart.
    return std::wstring();
}

YxP<IYxDisp> ElemAt(IYxArr* list, uint32_t index)
{
    YX_VAL val(YX_VALKIND_DISP);
    YxP<IYxDisp> out;
    if (SUCCEEDED(list->ElemValue(index, &val, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr)))
        out.Assign(val.GetDisp());
    return out;
}

// The pointer carries no reference of its own, so it is good only while the list keeps the
// element.
CClipItem* ItemAt(IYxArr* list, uint32_t index) { return YxFbjGetDataT<CClipItem>(ElemAt(list, index)); }

}  // namespace yxet
