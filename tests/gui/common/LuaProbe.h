// The common library's tests ask the script engine through small probes.
#pragma once

#include "script/LuaScript.h"

#include <string>

namespace yxcommon {

// The text of a Lua function body's result ("?" when it does not run).
inline std::string Eval(IYxLuaScript* script, const std::string& body)
{
    YxP<IYxLuaChunk> chunk;
    std::string code = "local r = (function() " + body + " end)() return tostring(r)";
    if (FAILED(script->Compile(chunk.GetAddressOf(), code.c_str(), static_cast<uint32_t>(code.size()), L"probe", 0)))
        return "?";
    YX_VAL v;
    if (FAILED(chunk->Run(YX_OBJOP_GET, &v, nullptr)))
        return "?";
    YxStrA a(v.GetStrPieceA());
    return a.GetBuffer() ? a.GetBuffer() : "";
}

}  // namespace yxcommon
