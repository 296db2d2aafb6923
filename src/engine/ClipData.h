// What the clipboard thread and the clipboard scope share about the sets of
// formats they move around.
#pragma once

#include "Switcher.h"

namespace yxengine {

// The wipe-on-free registration of the clipboard's text blocks; null for none.
inline YxWiperFn ClipWiper(const CSwitcher* switcher)
{
    CSwitcher::Host* host = switcher ? switcher->GetHost() : nullptr;
    return host ? host->GetClipBlockWiper() : nullptr;
}

// Moves every item of src to the end of dst (src is left empty).
inline void MoveClipData(YX_CLIP_ALL_DATA& dst, YX_CLIP_ALL_DATA& src)
{
    for (UINT i = 0; i < src.items.GetCount(); ++i)
    {
        if (FAILED(dst.items.AddMove(src.items[i])))
            break;
    }
    src.items.SetCount(0);
    dst.ownerWindow = src.ownerWindow;
}

}  // namespace yxengine
