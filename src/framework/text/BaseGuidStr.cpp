// GUID text as a heap string.
#include "YxGenI/Str.h"

YxStrW YxGuidToStrW(const GUID* guid, uint32_t flags)
{
    YxStrW text;
    if (!guid)
        return text;
    wchar_t buf[YX_GUIDSTR_MAX];
    const uint32_t length = YxGuidFormatW(guid, flags, buf);
    text.AssignPart(buf, length);
    return text;
}
