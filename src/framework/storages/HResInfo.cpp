// The failure description as a script-visible property bag.
#include "YxGenI/HResInfo.h"

#include "YxGenI/Prm.h"

namespace {

// Turns a failure record, three texts and a result code, into a bag that scripts can read by name.
// CreatePrm adds one typed member for each row of kMembers, then Fill writes the values by name
// through the bag's IYxDisp. FillTexts and Fill pick their names by row number, 0 to 2 for the
// texts and 3 for the code, so the rows cannot be reordered without changing both.
struct Member
{
    const char* name;
    uint32_t kind;
};
// In the order the bag declares them.
const Member kMembers[] = {
    {"Category", YX_VALKIND_STRA},
    {"Source", YX_VALKIND_STRA},
    {"Descr", YX_VALKIND_STRA},
    {"hr", YX_VALKIND_U32},
};

HRESULT SetByName(IYxDisp* bag, const char* name, YX_VAL* value)
{
    return bag->Invoke(YxDispName(name), 1, value, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
}

HRESULT SetText(IYxDisp* bag, const char* name, const YxStrA& text)
{
    // A text without a buffer is written as an empty string, so the piece is not built from a null
    // pointer.
    YxStrPieceA piece(text.GetBuffer() ? text.GetBuffer() : "", YX_SZ);
    YX_VAL value;
    HRESULT hr = value.SetStrPieceA(piece);
    if (FAILED(hr))
        return hr;
    return SetByName(bag, name, &value);
}

}  // namespace

HRESULT YxHresInfo::FillTexts(IYxDisp* bag) const
{
    if (!bag)
        return E_INVALIDARG;
    HRESULT hr = SetText(bag, kMembers[0].name, category);
    if (SUCCEEDED(hr))
        hr = SetText(bag, kMembers[1].name, source);
    if (SUCCEEDED(hr))
        hr = SetText(bag, kMembers[2].name, description);
    return hr;
}

HRESULT YxHresInfo::Fill(IYxDisp* bag) const
{
    HRESULT hr = FillTexts(bag);
    if (FAILED(hr))
        return hr;
    YX_VAL value(YX_VALKIND_U32);
    value.data.u32 = static_cast<uint32_t>(result);
    return SetByName(bag, kMembers[3].name, &value);
}

// out is emptied first and set only after the last step succeeds, so a caller finds either a
// completely filled bag or none. A result of S_OK gives no bag unless always is set.
YxP<IYxDisp>& YxHresInfo::CreatePrm(bool always, YxP<IYxDisp>& out, HRESULT* hrOut) const
{
    YxHresOut hr(hrOut);
    out.Release();
    if (result == S_OK && !always)
        return out;

    YxP<IYxPrm> bag;
    hr.hr = YxPrmCreate(bag.GetAddressOf());
    for (const Member& m : kMembers)
    {
        if (FAILED(hr.hr))
            return out;
        YX_VAL* slot = bag->InsertAt(YX_PRM_POS_END, m.name, &hr.hr);
        if (slot && SUCCEEDED(hr.hr))
            hr.hr = slot->ChangeKind(m.kind);
    }
    if (FAILED(hr.hr))
        return out;
    YxP<IYxDisp> disp;
    hr.hr = disp.Query(bag);
    if (SUCCEEDED(hr.hr))
        hr.hr = Fill(disp);
    if (SUCCEEDED(hr.hr))
        out = disp;
    return out;
}
