// Helpers of the clipboard-history tests: an application side with records,
// secured values, pictures and events kept in memory, clipboard data sets
// built from bytes, and packed DIBs.
#pragma once

#include "EngineTestUtil.h"

#include "YxGenI/Fbj.h"
#include "YxGenI/Prm.h"

#include <cstring>
#include <string>
#include <vector>

namespace yxet {

typedef std::vector<uint8_t> Bytes;

// A stand-in for the GUI engine's objects (pictures, window items).
class TestObject : public _YxObj_SimpleImpl<IUnknown>
{
public:
    HWND window = nullptr;
};

class HistoryHost : public TestHost
{
public:
    HistoryHost();

    // The excerpt protected by the crypt object's memory protection.
    HRESULT SetSecuredDataValue(uint32_t level, const YX_VAL* value, YxBsob* out) override;
    HRESULT CreateRecord(uint16_t typeId, IUnknown** out) override;
    HRESULT UpdateData(bool) override
    {
        ++updates;
        return S_OK;
    }
    // Keeps the preview's pixels (32-bit, top-down).
    HRESULT MakeImageGroup(HBITMAP bitmap, IUnknown** picture) override;
    HRESULT GetExtWindowItem(HWND window, IUnknown** item) override;
    HRESULT RaiseAppEventFor(uint32_t id, IUnknown* params, IUnknown* item) override;

    // The excerpt of a record in plain form.
    std::wstring Excerpt(IUnknown* record);

    YxP<IYxCrypt> crypt;
    uint32_t updates = 0;
    std::vector<uint32_t> preview;  // the last picture's pixels
    int previewWidth = 0;
    int previewHeight = 0;
    struct Event
    {
        uint32_t id;
        std::string progId;
        HWND window;
    };
    std::vector<Event> events;
};

// A set of formats as the clipboard thread keeps them.
void AddBlock(YX_CLIP_ALL_DATA& data, UINT format, const Bytes& bytes);
void AddText(YX_CLIP_ALL_DATA& data, const std::wstring& text);
Bytes TextBytes(const std::wstring& text);  // with the terminator
Bytes CfHtml(const std::string& fragment);

// A packed DIB of one colour (0xAARRGGBB; palettes hold it at index 1, and
// 1/4/8-bit pixels all use index 1); height < 0 is top-down.
Bytes MakeDib(int width, int height, int bits, uint32_t colour, uint32_t headerSize = 40);

// The formats of a data set, and the plain text of a set's CF_UNICODETEXT
// (unprotected through crypt when given).
std::vector<UINT> Formats(const YX_CLIP_ALL_DATA& data);
std::wstring TextOf(const YX_CLIP_ALL_DATA& data, IYxCrypt* crypt);

// The record of a history element.
YxP<IYxDisp> ElemAt(IYxArr* list, uint32_t index);
CClipItem* ItemAt(IYxArr* list, uint32_t index);

}  // namespace yxet
