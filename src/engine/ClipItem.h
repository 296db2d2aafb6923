// The record of one clipboard-history item and of its picture size. The
// application registers both types with its other records; the engine fills
// and reads them through the record classes. The item's clipboard content is
// held by the record itself (Data shows it to scripts as a borrowed piece:
// never saved, never copied with the record).
#pragma once

#include "YxGenI/Clipboard.h"
#include "YxGenI/Fbj.h"

// Item types.
#define YX_CLIPDATA_TYPE_UNK 0u
#define YX_CLIPDATA_TYPE_TEXT 1u
#define YX_CLIPDATA_TYPE_FMTTEXT 2u
#define YX_CLIPDATA_TYPE_IMAGE 3u

class CClipItemSize : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0xAE89;
    static void DescribeFbj(YxFmtDescriber& d, CClipItemSize* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, X, YX_VALKIND_U32, 0);
        YX_FBJ_MEMBER(d, p, Y, YX_VALKIND_U32, 0);
    }
    uint32_t X = 0;
    uint32_t Y = 0;
};

class CClipItem : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x2392;
    static void DescribeFbj(YxFmtDescriber& d, CClipItem* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Id, YX_VALKIND_U64, 0);
        YX_FBJ_MEMBER(d, p, Type, YX_VALKIND_U32, 0);
        YX_FBJ_MEMBER(d, p, Excerpt, YX_VALKIND_BYTES, 0);
        YX_FBJ_MEMBER(d, p, PreviewImage, YX_VALKIND_UNK, 0);
        YX_FBJ_MEMBER(d, p, Size, YX_VALKIND_REC_FIRST + CClipItemSize::kFbjTypeId, 0);
        YX_FBJ_MEMBER(d, p, Data, YX_VALKIND_BYTES_REF, 0);
    }

    CClipItem()
    {
        Data.text = &content;
        Data.len = sizeof(content);
    }

    CClipItemSize* GetSize() const { return static_cast<CClipItemSize*>(Size.ptr); }

    uint64_t Id = 0;  // FILETIME (UTC) of the item's creation
    uint32_t Type = YX_CLIPDATA_TYPE_UNK;
    void* Excerpt = nullptr;  // a YxBsob block: the excerpt protected at the memory level
    IUnknown* PreviewImage = nullptr;
    YX_FBJ_REF Size = {nullptr, 0};
    YxBinPiece Data = {nullptr, 0};

    // The formats of the item: text items hold them protected, image items as
    // they came.
    YX_CLIP_ALL_DATA content;
};
