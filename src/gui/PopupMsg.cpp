/*
 * Turns a script's props object into the fields of a message request, and later runs the click
 * script kept among them. Read fetches one property after another through Get, which converts to
 * the kind the caller has preset in its value, so a bad property costs only its own field.
 * RunOnClick compiles the stored text anew on each call and gives the chunk up after the run.
 */
#include "PopupMsg.h"

#include "script/LuaScript.h"

#include "YxGenI/Val.h"

namespace {

const uint32_t kOneValue = 0x00010001u;

// The property converted to the kind of `value` (a script's number or text
// arrives in whatever kind its engine gives it); S_FALSE and an untouched
// value when it is missing or does not convert.
HRESULT Get(IYxDisp* props, const char* name, YX_VAL& value)
{
    YX_VAL raw;
    HRESULT hr = props->Invoke(YxDispName(name), kOneValue, &raw, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL,
                               nullptr);
    if (FAILED(hr) || YxValOwnedKind(raw.kind) == YX_VALKIND_EMPTY)
        return S_FALSE;
    // An empty value asks for no particular kind: it takes the property in the kind it came in, as
    // `image` does.
    if (value.kind == YX_VALKIND_EMPTY)
        return YxValAssign(&value, YxValOwnedKind(raw.kind), &raw, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL,
                           nullptr) == S_OK
                   ? S_OK
                   : S_FALSE;
    hr = YxValAssign(&value, value.kind, &raw, YX_OBJOP_SET, YX_VALLEVEL_KIND | YX_VALLEVEL_DATA, nullptr);
    return SUCCEEDED(hr) ? S_OK : S_FALSE;
}

}  // namespace

HRESULT CGuiMsgPrms::Read(IYxDisp* props)
{
    if (!props)
        return E_INVALIDARG;
    {
        YX_VAL v(YX_VALKIND_STRW);
        if (Get(props, "text", v) == S_OK && v.GetKind() == YX_VALKIND_STRW)
            text = v.DetachStrW();
    }
    {
        YX_VAL v(YX_VALKIND_STRW);
        if (Get(props, "name", v) == S_OK && v.GetKind() == YX_VALKIND_STRW)
            name = v.DetachStrW();
    }
    {
        YX_VAL v(YX_VALKIND_STRA);
        if (Get(props, "onclick", v) == S_OK && v.GetKind() == YX_VALKIND_STRA)
            onclick = v.DetachStrA();
    }
    {
        YX_VAL v(YX_VALKIND_U32);
        if (Get(props, "type", v) == S_OK)
            type = v.GetUInt32(0);
    }
    {
        YX_VAL v;
        if (Get(props, "image", v) == S_OK)
        {
            IUnknown* obj = v.GetObj(nullptr);
            if (!obj)
                obj = v.GetDisp(nullptr);
            image = YxP<IUnknown>(obj, true);
        }
    }
    return S_OK;
}

HRESULT CGuiMsgPrms::RunOnClick(IYxLuaScript* engine) const
{
    if (!onclick.GetLength())
        return S_FALSE;
    // Tested after the empty onclick, so a popup without a click script gives S_FALSE even where
    // there is no script engine.
    if (!engine)
        return YX_E_INVALID_STATE;
    IYxLuaChunk* chunk = nullptr;
    HRESULT hr = engine->Compile(&chunk, onclick.GetBuffer(), onclick.GetLength(), L"PopupMsg:onclick",
                                 YX_LUACOMPILE_OWN_ENV);
    if (FAILED(hr))
        return hr;
    hr = chunk->Run(YX_OBJOP_GET, nullptr, nullptr);
    // The chunk goes whether the run failed or not; the caller gets the run's own result.
    chunk->Release();
    return hr;
}
