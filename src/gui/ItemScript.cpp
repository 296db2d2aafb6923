/*
 * Lets scripts read, change and call an item, and gives a running attribute the names it can use.
 * CGuiItemScript serves numbered members through its dispatch table, while Invoke and ResolveName
 * bring in members of the item's class, members of its data object and paths to other items. The
 * handlers return their answer in the first value, and the property handlers tell a read from a
 * write by the operation code. Setters of data, enable, value and visible change the item first
 * and then ask the engine window for an update. CGuiScriptExecCtxImpl resolves free names of one
 * run, going outward from its own members to the engine's script objects.
 */
#include "ItemScript.h"

#include "Item.h"
#include "ItemClasses.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"

#include <cstring>

namespace {

// The descriptors marked in and out serve reads and writes alike, so the handler itself must tell
// them apart with IsSet. The properties enablePhys and visiblePhys share kBoolProp although their
// handlers refuse a write.
const YX_DISP_PARAM kBoolProp[] = {{nullptr, YX_VALKIND_BOOL, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kAnyProp[] = {{nullptr, YX_VALKIND_EMPTY, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kDispProp[] = {{nullptr, YX_VALKIND_DISP, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kTextProp[] = {{nullptr, YX_VALKIND_STRW, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
// The id is read as a borrowed piece of the layout's text; the descriptor asks
// for an owned copy, since the script bridge pushes owned UTF-8 strings only.
const YX_DISP_PARAM kIdProp[] = {{nullptr, YX_VALKIND_STRA, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kResult[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT}};
// The order here fixes the value slots of the call: the result is v[0] and the script's argument
// is v[1].
const YX_DISP_PARAM kApply[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, YX_DISP_PARAM_OUT},
                                {"Item", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
// An item reached by path, as a read-only property.
const YX_DISP_PARAM kPathProp[] = {{nullptr, YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};

bool IsSet(YX_VALOP op) { return YxValOpCode(op) == YX_OBJOP_SET; }

// Posts the update instead of running it inside the script's call. An item without a host, or a
// host without an engine window, simply gets no request; its changed state stays set.
void RequestUpdate(CGuiItem* item)
{
    CGuiTreeHost* host = item->GetHost();
    if (host && host->GetEngineWin())
        host->GetEngineWin()->PostUpdateRequest();
}

// Looks a name up in one object, parameters included. A null object counts as not found, so
// callers may pass GetData() unchecked. On success info stays filled for the caller.
bool Found(IYxDisp* obj, const char* name, YX_DISP_ITEM_INFO* info)
{
    if (!obj)
        return false;
    info->name = name;
    if (FAILED(obj->GetItemsInfo(1, info, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS)) ||
        info->id == YX_DISPID_NOT_FOUND)
    {
        // The record is released and cleared even after a failed lookup, because ResolveName
        // reuses the same info for its next candidate.
        obj->FreeItemsInfo(1, info);
        *info = YX_DISP_ITEM_INFO();
        return false;
    }
    return true;
}

// Hands out an owner with a reference of its own, which the caller must release.
HRESULT Answer(IYxDisp* obj, IYxDisp** owner)
{
    obj->AddRef();
    *owner = obj;
    return S_OK;
}

}  // namespace

YX_DISP_TABLE(CGuiItemScript, 16, YX_DISP_ROOT)
YX_DISP_MEMBER(CGuiItemScript, Activate, kResult)
YX_DISP_MEMBER(CGuiItemScript, Apply, kApply)
YX_DISP_MEMBER(CGuiItemScript, EnsureVisible, kResult)
YX_DISP_MEMBER(CGuiItemScript, Focus, kResult)
YX_DISP_MEMBER(CGuiItemScript, WaitForClose, kResult)
YX_DISP_MEMBER(CGuiItemScript, data, kDispProp)
YX_DISP_MEMBER(CGuiItemScript, enable, kBoolProp)
YX_DISP_MEMBER(CGuiItemScript, enablePhys, kBoolProp)
YX_DISP_MEMBER(CGuiItemScript, id, kIdProp)
YX_DISP_MEMBER(CGuiItemScript, text, kTextProp)
YX_DISP_MEMBER(CGuiItemScript, value, kAnyProp)
YX_DISP_MEMBER(CGuiItemScript, visible, kBoolProp)
YX_DISP_MEMBER(CGuiItemScript, visiblePhys, kBoolProp)

STDMETHODIMP CGuiItemScript::QueryInterface(REFIID riid, void** out)
{
    // IUnknown is answered with the IYxDisp face, so that a COM identity comparison sees one
    // pointer whichever interface it was asked through.
    if (IsEqualGUID(riid, __uuidof(IYxDisp)) || IsEqualGUID(riid, IID_IUnknown))
        *out = static_cast<IYxDisp*>(this);
    else if (IsEqualGUID(riid, __uuidof(IYxDispNameResolver)))
        *out = static_cast<IYxDispNameResolver*>(this);
    else
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// An item lives as long as its tree: references go to the top object.
STDMETHODIMP_(ULONG) CGuiItemScript::AddRef() { return m_item->GetTopObject()->AddRef(); }
STDMETHODIMP_(ULONG) CGuiItemScript::Release() { return m_item->GetTopObject()->Release(); }

// Takes either a member's number or, from YX_DISPID_NAME_FIRST up, a pointer to its name. A name
// in the item's own table goes on to the base class; another name is offered to the item's class
// and then read as a path.
HRESULT STDMETHODCALLTYPE CGuiItemScript::Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                                 uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (idOrName >= YX_DISPID_NAME_FIRST)
    {
        const char* name = reinterpret_cast<const char*>(idOrName);
        if (GetDispTable()->FindName(name) == YX_DISPID_NOT_FOUND)
        {
            // A member of the item's class (an ActiveX item's obj).
            IYxDisp* classObj = nullptr;
            // Just S_OK together with an object counts as an answer; other results fall through to
            // the path lookup.
            if (m_item->GetClass() && m_item->GetClass()->ResolveName(name, &classObj) == S_OK && classObj)
            {
                // The result is kept before the release, since the reference from ResolveName ends
                // here.
                HRESULT hr = classObj->Invoke(idOrName, countWord, values, op, level, ctx);
                classObj->Release();
                return hr;
            }
            // Not a member: a path to another item; nothing there reads as nil.
            if (!values || IsSet(op))
                return YX_E_NOT_FOUND;
            // The value is emptied before the target is checked, so a path that leads nowhere
            // leaves an empty value with S_OK instead of an error.
            CGuiItem* target = m_item->ResolvePath(name);
            values[0].Reset();
            if (!target)
                return S_OK;
            return values[0].SetDisp(target->GetScript());
        }
    }
    return CYxDispImpl::Invoke(idOrName, countWord, values, op, level, ctx);
}

// Succeeds for unknown names too: what no candidate knows is reported as a path property of this
// item. The owner comes back with a reference for the caller.
HRESULT STDMETHODCALLTYPE CGuiItemScript::ResolveName(const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* info)
{
    *owner = nullptr;
    *info = YX_DISP_ITEM_INFO();
    // The class first, then the item's members, its data object, its paths.
    if (CGuiItemClassBase* cls = m_item->GetClass())
    {
        IYxDisp* classObj = nullptr;
        if (cls->ResolveName(name, &classObj) == S_OK && classObj)
        {
            // On a match the reference from the class passes to the caller; otherwise it is
            // released before the item's own members are tried.
            if (Found(classObj, name, info))
            {
                *owner = classObj;
                return S_OK;
            }
            classObj->Release();
        }
    }
    if (Found(this, name, info))
        return Answer(this, owner);
    if (Found(m_item->GetData(), name, info))
        return Answer(m_item->GetData(), owner);
    // The id stays YX_DISPID_NOT_FOUND, and the one described parameter is a readable object.
    // Invoke resolves such a name as a path when it is called with the name's pointer.
    info->name = name;
    info->id = YX_DISPID_NOT_FOUND;
    info->paramCount = 1;
    info->params = kPathProp;
    return Answer(this, owner);
}

HRESULT CGuiItemScript::_DispFunc_Activate(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    // Activation is for top items that have a window; others answer S_FALSE and nothing changes.
    if (m_item->GetParent() || !m_item->GetClass() || !m_item->GetClass()->GetHwnd())
        return S_FALSE;
    // A window item activates as its top window does: the innermost window
    // it owns when it is disabled, with the caption flashed.
    if (CGuiActivateTop(m_item))
        return S_OK;
    ::SetForegroundWindow(m_item->GetClass()->GetHwnd());
    return S_OK;
}

// Wraps the script's Item argument in a property bag under the name `itemApply` and passes that
// bag as the data of OnApplyTree, whose answer becomes the boolean result. Works on top items,
// others give S_FALSE.
HRESULT CGuiItemScript::_DispFunc_Apply(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (m_item->GetParent())
        return S_FALSE;
    YxP<IYxPrm> bag;
    HRESULT hr = YxPrmCreate(bag.GetAddressOf());
    if (FAILED(hr))
        return hr;
    if (YX_VAL* member = bag->InsertAt(YX_PRM_POS_END, "itemApply", &hr))
        member->SetDisp(v[1].GetDisp());
    YxP<IYxDisp> data;
    bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(data.GetAddressOf()));
    return v[0].SetBool(m_item->OnApplyTree(data.Get()));
}

HRESULT CGuiItemScript::_DispFunc_EnsureVisible(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    // From the root down, each ancestor makes its child visible (a tab
    // selects the page); the first refusal stops.
    std::vector<CGuiItem*> chain;
    // The chain starts with the item and ends with the root.
    for (CGuiItem* it = m_item; it; it = it->GetParent())
        chain.push_back(it);
    // Counts from the root's index down to 1. For {button, panel, window} the window first shows
    // the panel (i = 2), then the panel shows the button (i = 1). A root item alone takes no step,
    // and an ancestor without a class is passed over.
    for (size_t i = chain.size(); i-- > 1;)
        if (chain[i]->GetClass() && !chain[i]->GetClass()->EnsureChildVisible(chain[i - 1], m_item))
            break;
    return S_OK;
}

HRESULT CGuiItemScript::_DispFunc_Focus(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    if (!m_item->GetClass())
        return S_FALSE;
    m_item->GetClass()->Focus();
    return S_OK;
}

// Blocks the script in a nested message loop until the top item closes, then returns the item's
// value as the result. Child items and hosts without a loop give S_FALSE at once.
HRESULT CGuiItemScript::_DispFunc_WaitForClose(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    CGuiTreeHost* host = m_item->GetHost();
    if (m_item->GetParent() || !host || !host->GetLoop())
        return S_FALSE;
    // The tree stays while the item runs, whoever else lets it go.
    YxP<IYxQuellixTop> hold(m_item->GetTopObject(), true);
    if (CGuiQueryClassImpl(m_item, YX_QUI_IMPL_WINMODAL))
        CGuiRunTopModal(m_item);
    else
    {
        // The loop's condition keeps a bare pointer to the item, which stays valid because `hold`
        // keeps the tree for the whole wait.
        CGuiItem* top = m_item;
        host->GetLoop()->RunMessageLoop(nullptr, [top] { return CGuiIsTopClosed(top); });
    }
    // The value is read after closing, so it shows what the user left. If GetValue has none to
    // give, the result slot stays untouched and the call still succeeds.
    YX_VAL result(m_item->GetValueKind());
    if (m_item->GetValue(&result) == S_OK)
        return YxValAssign(&v[0], result.GetKind(), &result, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    return S_OK;
}

HRESULT CGuiItemScript::_DispFunc_data(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsSet(op))
        return v[0].SetDisp(m_item->GetData());
    m_item->SetData(v[0].GetDisp());
    // The item is marked dirty before the update is requested, so the update finds it marked.
    m_item->MarkDirty(true);
    RequestUpdate(m_item);
    return S_OK;
}

HRESULT CGuiItemScript::_DispFunc_enable(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsSet(op))
        return v[0].SetBool(m_item->IsEnabled());
    m_item->SetEnable(v[0].GetBool());
    RequestUpdate(m_item);
    return S_OK;
}

HRESULT CGuiItemScript::_DispFunc_enablePhys(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsSet(op))
        return YX_E_UNSUPPORTED;
    return v[0].SetBool(m_item->IsEnabledPhys());
}

HRESULT CGuiItemScript::_DispFunc_id(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsSet(op))
        return YX_E_UNSUPPORTED;
    const char* id = m_item->GetId();
    return v[0].SetStrPieceA(YxStrPieceA(id, static_cast<UINT>(strlen(id))));
}

// Reads fire the item's init first, so text set there is already seen. An item without a class
// gives S_FALSE for reads and for convertible writes.
HRESULT CGuiItemScript::_DispFunc_text(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    CGuiItemClassBase* cls = m_item->GetClass();
    if (!IsSet(op))
    {
        m_item->FireInit(YX_QUI_PASS_VISIBLE);
        YxStrW text;
        HRESULT hr = cls ? cls->GetText(&text) : S_FALSE;
        if (hr != S_OK)
            return hr;
        v[0].ResetToKind(YX_VALKIND_STRW);
        return v[0].SetStrW(text);
    }
    YX_VAL w(YX_VALKIND_STRW);
    HRESULT hr = YxValAssign(&w, YX_VALKIND_STRW, &v[0], YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    if (FAILED(hr) || !cls)
        return FAILED(hr) ? hr : S_FALSE;
    // The new text is compared with the present one, and an equal text changes nothing: no
    // SetText, no dirty mark. A null buffer compares as empty text.
    YxStrW wanted(w.GetStrPieceW()), current;
    cls->GetText(&current);
    if (wcscmp(YxStrOrEmptyW(current.GetBuffer()), YxStrOrEmptyW(wanted.GetBuffer())) != 0)
    {
        cls->SetText(YxStrOrEmptyW(wanted.GetBuffer()));
        m_item->MarkDirty(true);
    }
    return S_OK;
}

// Both directions go through a temporary of the item's own value kind, so SetValue receives a
// value of the kind the item declares.
HRESULT CGuiItemScript::_DispFunc_value(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsSet(op))
    {
        YX_VAL current(m_item->GetValueKind());
        HRESULT hr = m_item->GetValue(&current);
        if (hr != S_OK)
            return hr;
        return YxValAssign(&v[0], current.GetKind(), &current, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    }
    YX_VAL wanted(m_item->GetValueKind());
    HRESULT hr = YxValAssign(&wanted, wanted.GetKind(), &v[0], YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    if (SUCCEEDED(hr))
        hr = m_item->SetValue(&wanted);
    // The item is marked and updated after a refused value as well; hr still reports the refusal
    // to the script.
    m_item->MarkDirty(true);
    RequestUpdate(m_item);
    return hr;
}

HRESULT CGuiItemScript::_DispFunc_visible(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (!IsSet(op))
        return v[0].SetBool(m_item->IsVisible());
    m_item->SetVisible(v[0].GetBool());
    RequestUpdate(m_item);
    return S_OK;
}

HRESULT CGuiItemScript::_DispFunc_visiblePhys(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsSet(op))
        return YX_E_UNSUPPORTED;
    return v[0].SetBool(m_item->IsShown());
}

// --- the execution context ----------------------------------------------------------

YX_DISP_TABLE(CGuiScriptExecCtxImpl, 4, YX_DISP_ROOT)
YX_DISP_MEMBER(CGuiScriptExecCtxImpl, item, kDispProp)
YX_DISP_MEMBER(CGuiScriptExecCtxImpl, data, kDispProp)

STDMETHODIMP CGuiScriptExecCtxImpl::QueryInterface(REFIID riid, void** out)
{
    // No reference is counted here: the object lives on its caller's stack, and its AddRef and
    // Release return constants. A pointer obtained from it must not be used after the run.
    if (IsEqualGUID(riid, __uuidof(IYxDisp)) || IsEqualGUID(riid, IID_IUnknown))
        *out = static_cast<IYxDisp*>(this);
    else if (IsEqualGUID(riid, __uuidof(IYxDispNameResolver)))
        *out = static_cast<IYxDispNameResolver*>(this);
    else
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

// Unlike the item's resolver this one can fail, since an unknown name is not taken as a path here.
HRESULT STDMETHODCALLTYPE CGuiScriptExecCtxImpl::ResolveName(const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* info)
{
    *owner = nullptr;
    *info = YX_DISP_ITEM_INFO();
    // Its own item and data, the call's data, the data objects of the item
    // and its ancestors, and at the top the engine's script objects.
    if (Found(this, name, info))
        return Answer(this, owner);
    if (Found(m_data, name, info))
        return Answer(m_data, owner);
    // The nearest data object wins: a name in the item's data hides the same name in its parent's.
    for (CGuiItem* it = m_item; it; it = it->GetParent())
        if (Found(it->GetData(), name, info))
            return Answer(it->GetData(), owner);
    // Without an item there is no host to ask, so the names end with the context's members and the
    // call's data.
    CGuiTreeHost* host = m_item ? m_item->GetHost() : nullptr;
    IYxDispNameResolver* objects = host ? host->GetScriptObjects() : nullptr;
    if (objects)
        return objects->ResolveName(name, owner, info);
    return YX_E_NOT_FOUND;
}

HRESULT CGuiScriptExecCtxImpl::_DispFunc_item(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsSet(op))
        return E_NOTIMPL;
    return v[0].SetDisp(m_item ? m_item->GetScript() : nullptr);
}

HRESULT CGuiScriptExecCtxImpl::_DispFunc_data(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsSet(op))
        return E_NOTIMPL;
    // The data given for this call comes before what the item finds; without both the script sees
    // nil.
    return v[0].SetDisp(m_data ? m_data : (m_item ? m_item->FindData() : nullptr));
}
