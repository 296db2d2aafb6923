// Small helpers of the engine's units for typed text and log lines.
#pragma once

#include "YxGenI/Str.h"
#include "YxGenI/Trace.h"

#include <stdio.h>

namespace yxengine {

// Whether a trace sink is set: lines that carry typed text are built only then.
inline bool TraceOpen()
{
    YxP<IYxLog> sink;
    return YxGetTraceSink(sink);
}

// A string whose block is wiped when freed, resized or moved.
inline void MakeWiped(YxStrW& s)
{
    if (!s.GetBuffer())
        s.Resize(1);
    s.SetWipeOnFree(YX_WIPE_ON_FREE);
}

inline void MakeWiped(YxStrA& s)
{
    if (!s.GetBuffer())
        s.Resize(1);
    s.SetWipeOnFree(YX_WIPE_ON_FREE);
}

inline void Append(YxStrW& line, const wchar_t* text, UINT length = YX_SZ)
{
    line.AssignPart(text, length, YX_STROP_ADD);
}

inline void AppendNumber(YxStrW& line, UINT value)
{
    wchar_t digits[12];
    _snwprintf(digits, ARRAYSIZE(digits), L"%u", value);
    digits[ARRAYSIZE(digits) - 1] = 0;
    Append(line, digits);
}

}  // namespace yxengine
