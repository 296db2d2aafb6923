// The message request of `ui.Msg` and `ui.PopupMsg`: the properties a script
// passes, read by name from its props object, and the popup's click script.
#pragma once

#include "YxGenI/Disp.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Str.h"

struct IYxLuaScript;

class CGuiMsgPrms
{
public:
    YxStrW text;    // the message; a popup without text is not shown
    YxStrW name;    // the caption or title
    YxStrA onclick; // run when the user clicks a popup
    uint32_t type = 0;  // MSG_* value: 0 none, 1 information, 2 warning, 3 error, plus question bits
    YxP<IUnknown> image;

    // Reads `text`, `name`, `onclick`, `type` and `image` from the props
    // object; a missing or unreadable property leaves its field empty or 0.
    HRESULT Read(IYxDisp* props);
    // Compiles onclick as statements with their own environment in a chunk
    // named "PopupMsg:onclick" and runs it; S_FALSE for an empty onclick.
    HRESULT RunOnClick(IYxLuaScript* engine) const;
};
