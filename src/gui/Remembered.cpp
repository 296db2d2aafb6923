/*
 * Saves or loads the values and states of a tree of items. SaveLoadRemembered walks the tree and
 * merges the results, while RememberOne decides what one item takes part with, builds its key and
 * value name, and passes a YX_VAL to the store. The store uses either a map in memory or the
 * storage, which OpenKey descends one level per key part. Both directions derive their names in
 * the same code, so a load looks where the save wrote. S_FALSE means nothing to do or nothing
 * there and is not a failure.
 */
#include "Remembered.h"

#include "Item.h"

#include "YxGenI/Results.h"
#include "YxGenI/Trace.h"

#include <string>
#include <vector>

namespace {

// GetValue turns these three codes into S_FALSE, so a first run without stored data is no error.
// Other failures pass through unchanged.
bool IsMissing(HRESULT hr)
{
    return hr == YxHresFromWin32(ERROR_FILE_NOT_FOUND) || hr == YxHresFromWin32(ERROR_PATH_NOT_FOUND) ||
           hr == YX_E_NOT_FOUND;
}

// Flattens both names into one map key: L"Main\\Data" and L"edit" give Main\Data\edit. Null counts
// as empty, as it does on the storage path.
std::wstring MemoryKey(const wchar_t* key, const wchar_t* valueName)
{
    return std::wstring(key ? key : L"") + L"\\" + (valueName ? valueName : L"");
}

}  // namespace

// Starts at the root storage and opens one nested storage per backslash-separated part. An empty
// key gives the root itself. On failure out is left untouched.
HRESULT CGuiRememberStore::OpenKey(const wchar_t* key, bool create, YxP<IYxPropStg>& out)
{
    YxP<IYxPropStg> at(m_storage);
    std::wstring path(key ? key : L"");
    size_t start = 0;
    // The bound is inclusive and start moves to end + 1, so the last part ends the loop. For
    // Main\Data (9 characters) the parts begin at 0 and 5, then start is 10.
    while (start <= path.size())
    {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring part = path.substr(start, end - start);
        start = end + 1;
        // A leading, doubled or trailing backslash adds no level.
        if (part.empty())
            continue;
        YxP<IUnknown> child;
        HRESULT hr = YxStgCreateChildObj(at, YX_STGELEM_STG, child.GetAddressOf());
        // Without the create flag a missing level fails here, so a load leaves no empty keys
        // behind.
        if (SUCCEEDED(hr))
            hr = at->OpenElement(part.c_str(), YX_STGELEM_STG, child, nullptr,
                                 create ? (YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING | YX_STGOPEN_READWRITE)
                                        : (YX_STGOPEN_EXISTING | YX_STGOPEN_READWRITE));
        YxP<IYxPropStg> next;
        if (SUCCEEDED(hr))
            hr = next.Query(child);
        if (FAILED(hr))
            return hr;
        at = next;
    }
    out = at;
    return S_OK;
}

HRESULT CGuiRememberStore::GetValue(bool memory, const wchar_t* key, const wchar_t* valueName, YX_VAL* value)
{
    if (memory)
    {
        auto it = m_memory.find(MemoryKey(key, valueName));
        if (it == m_memory.end())
            return S_FALSE;
        // The kind the caller has set in value picks the conversion, so value must be prepared
        // before the call.
        return YxValAssign(value, value->GetKind(), it->second.get(), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    }
    if (!m_storage)
        return E_FAIL;
    HRESULT hr = S_OK;
    YxP<IYxLog> sink;
    YxGetTraceSink(sink);
    // The trace keeps the address of hr, so hr is declared first and outlives it; later results go
    // into this same variable.
    CYxTraceHRES trace(&hr, L"Ui", L"Settings.GetValue()", 2);
    YxP<IYxPropStg> stg;
    hr = OpenKey(key, false, stg);
    // Read where SetValue writes: the element of the name, the empty name
    // included (a top window's own placement has an empty path).
    YxP<IUnknown> leaf;
    if (SUCCEEDED(hr))
        hr = YxStgCreateChildObj(stg, YX_STGELEM_LEAF, leaf.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = stg->OpenElement(valueName ? valueName : L"", YX_STGELEM_LEAF, leaf, nullptr,
                              YX_STGOPEN_EXISTING | YX_STGOPEN_READ);
    if (SUCCEEDED(hr))
    {
        YxP<IYxPropStgProp> prop;
        hr = prop.Query(leaf);
        if (SUCCEEDED(hr))
            hr = prop->Value(value, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
    }
    if (IsMissing(hr))
        hr = S_FALSE;
    return hr;
}

HRESULT CGuiRememberStore::SetValue(bool memory, const wchar_t* key, const wchar_t* valueName, YX_VAL* value)
{
    if (memory)
    {
        // Indexing adds an empty slot on first use, and later saves under the same name reuse its
        // YX_VAL.
        std::unique_ptr<YX_VAL>& slot = m_memory[MemoryKey(key, valueName)];
        if (!slot)
            slot.reset(new (std::nothrow) YX_VAL);
        if (!slot)
            return E_OUTOFMEMORY;
        slot->Reset();
        // Stored in the kind of the source; conversion waits until GetValue reads it.
        return YxValAssign(slot.get(), value->GetKind(), value, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    }
    if (!m_storage)
        return E_FAIL;
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Ui", L"Settings.SetValue()", 2);
    YxP<IYxPropStg> stg;
    hr = OpenKey(key, true, stg);
    YxP<IUnknown> leaf;
    if (SUCCEEDED(hr))
        hr = YxStgCreateChildObj(stg, YX_STGELEM_LEAF, leaf.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = stg->OpenElement(valueName ? valueName : L"", YX_STGELEM_LEAF, leaf, nullptr,
                              YX_STGOPEN_CREATE | YX_STGOPEN_EXISTING | YX_STGOPEN_READWRITE);
    YxP<IYxPropStgProp> prop;
    if (SUCCEEDED(hr) && FAILED(prop.Query(leaf)))
        hr = YX_E_INVALID_STATE;  // an element without a value
    if (SUCCEEDED(hr))
        hr = prop->Value(value, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
    return hr;
}

// --- the items' side ------------------------------------------------------------------

HRESULT CGuiItem::SaveLoadRemembered(uint32_t flags)
{
    // Every item is tried; the first failure is the result, else S_OK when
    // any item took part.
    HRESULT result = RememberOne(flags);
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        HRESULT hr = m_children[i]->SaveLoadRemembered(flags);
        // Tested after the recursive call, so a failure stops only the merging and not the saving
        // or loading of later children.
        if (FAILED(result))
            continue;
        // S_OK replaces S_FALSE but not the reverse: results S_FALSE, S_OK, S_FALSE, E_FAIL leave
        // S_OK until the last one makes it E_FAIL.
        if (FAILED(hr) || hr == S_OK)
            result = hr;
    }
    return result;
}

HRESULT CGuiItem::RememberOne(uint32_t flags)
{
    CGuiTreeHost* host = GetHost();
    CGuiRememberStore* store = host ? host->GetRemembered() : nullptr;
    // Level 0 values live in memory, so only they can go on without a storage.
    if (!store || (!store->GetStorage() && GetSecureLevel() != 0) || !m_class)
        return S_FALSE;
    bool value = false, valueUnderWindow = false, state = false;
    uint32_t version = 0;
    if (flags & YX_QUI_REMEMBER_DATA)
    {
        YX_VAL v(YX_VALKIND_U32);
        bool found = false;
        EvalAttr("rememberDataVer", true, &v, nullptr, &found);
        version = found ? v.GetUInt32(0) : 0;
        value =
            EvalBool("rememberData", false) || ((flags & YX_QUI_REMEMBER_DATA_OK) && EvalBool("rememberDataOk", false));
        // For a class whose state is its value, rememberState is served by the data request and
        // kept under the window key. The state branch below leaves such classes out, so nothing is
        // stored twice.
        if (!value && m_class->StateIsValue() && EvalBool("rememberState", false))
            value = valueUnderWindow = true;
    }
    if ((flags & YX_QUI_REMEMBER_STATE) && !m_class->StateIsValue())
        state = EvalBool("rememberState", false);
    if (!value && !state)
        return S_FALSE;

    // Window key: the top's id (or eid) and its scope; value name: the path.
    CGuiItem* top = GetTop();
    std::wstring window;
    const char* name = *top->GetId() ? top->GetId() : top->GetDefText("eid");
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (const char* p = name; *p; ++p)
        window += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    YX_VAL scope(YX_VALKIND_STRW);
    bool found = false;
    top->EvalAttr("rememberScopeId", true, &scope, nullptr, &found);
    if (found && scope.GetKind() == YX_VALKIND_STRW && scope.GetStrPieceW().GetLength())
        window += L"." + std::wstring(scope.GetStrPieceW().m_p, scope.GetStrPieceW().GetLength());
    std::wstring dataKey = window + L"\\Data";
    YxStrA pathA;
    GetIdPath(&pathA, true);
    YxStrW valueName;
    valueName.AssignA(YxStrOrEmptyA(pathA.GetBuffer()), YX_SZ);
    // Version 2 appends -2 to the name, so data saved under another version is not found and the
    // item keeps its current value.
    if (version)
    {
        YxStrW suffix;
        suffix.Format(L"-%u", version);
        valueName.AssignPart(YxStrOrEmptyW(suffix.GetBuffer()), YX_SZ, YX_STROP_ADD);
    }
    bool save = (flags & YX_QUI_REMEMBER_SAVE) != 0;
    CGuiLog(host, YX_LOG_INFO, L"Item \"%S\" %s data/state", YxStrOrEmptyA(pathA.GetBuffer()),
            save ? L"save" : L"load");
    bool memory = GetSecureLevel() == 0;
    const wchar_t* vn = YxStrOrEmptyW(valueName.GetBuffer());
    // Value and state of an item share one value name; the Data level keeps them apart. These
    // pointers refer to the local strings, which must not change from here on.
    const wchar_t* valueKey = valueUnderWindow ? window.c_str() : dataKey.c_str();

    HRESULT hr = S_OK;
    if (value)
    {
        YX_VAL v(GetValueKind());
        if (save)
        {
            hr = GetValue(&v);
            if (hr == S_OK)
                hr = store->SetValue(memory, valueKey, vn, &v);
        }
        else
        {
            hr = store->GetValue(memory, valueKey, vn, &v);
            // With nothing stored the item keeps its value and no change event is raised.
            if (hr == S_OK)
            {
                SetValue(&v);
                OnEvent(YX_QUI_EVENT_VALUE_CHANGED, nullptr);
            }
        }
        if (FAILED(hr))
            return hr;
    }
    if (state)
    {
        YX_VAL st(m_class->GetStateKind());
        if (save)
        {
            hr = m_class->GetState(&st);
            if (hr == S_OK)
                hr = store->SetValue(false, window.c_str(), vn, &st);
        }
        else
        {
            hr = store->GetValue(false, window.c_str(), vn, &st);
            if (hr == S_OK)
                m_class->SetState(&st);
        }
    }
    // An S_FALSE from a missing value or state becomes S_OK here, because the item did take part.
    return FAILED(hr) ? hr : S_OK;
}
