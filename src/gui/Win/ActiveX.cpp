/*
 * Hosts a COM control in a window that belongs to a GUI item and joins it to the item's scripts.
 * Init enters COM, creates the host window under the nearest windowed ancestor and calls
 * CreateControl, which takes the control from a factory or creates it by its type string.
 * BuildEvents then reads the event names and parameters from type information into a table sorted
 * by id and advises the sink. An incoming event goes through RunEvent, which looks up its id,
 * packs the arguments into named bags and runs the item's onevent attribute. DestroyWindow undoes
 * this in reverse, with the COM count given back last.
 */
#include "Win/ActiveX.h"
#include "ScriptFace.h"

#include "EngineWin.h"
#include "Item.h"
#include "Quellix.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A bare pointer, stored without AddRef: whoever sets it must keep the object alive until it is
// replaced.
IYxQuellixEngineCb* g_factory = nullptr;
int32_t g_comCount = 0;  // main thread only

// The factory set by hand wins over the current engine's host. The result may be null, in which
// case CreateControl goes straight to creation by type string.
IYxQuellixEngineCb* Factory()
{
    if (g_factory)
        return g_factory;
    YxQuellixEngine* engine = YxQuellixEngine::GetCurrent();
    return engine ? engine->GetHost() : nullptr;
}

std::string Utf8(const wchar_t* text)
{
    if (!text)
        return std::string();
    // With a length of -1 the count includes the terminator, so "URL" gives 4 and the string gets
    // 3 characters. A count of 0 is a failed conversion and 1 an empty text; both give an empty
    // string. The second call writes its last byte, a zero, over the string's own terminator.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out(static_cast<size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

// The default source interface: the class information's answer, else the
// coclass's implemented interface marked default and source.
HRESULT FindSourceInterface(IUnknown* control, IID* out)
{
    *out = GUID_NULL;
    // The quick way: a control with IProvideClassInfo2 names its default event interface directly.
    // Any failure here falls through to the walk over the coclass.
    YxP<IProvideClassInfo2> info2;
    if (SUCCEEDED(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(info2.GetAddressOf()))) &&
        info2 && SUCCEEDED(info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, out)))
        return S_OK;
    YxP<IProvideClassInfo> info;
    if (FAILED(control->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(info.GetAddressOf()))) || !info)
        return E_NOINTERFACE;
    YxP<ITypeInfo> coclass;
    HRESULT hr = info->GetClassInfo(coclass.GetAddressOf());
    if (FAILED(hr) || !coclass)
        return FAILED(hr) ? hr : E_FAIL;
    TYPEATTR* attr = nullptr;
    if (FAILED(coclass->GetTypeAttr(&attr)) || !attr)
        return E_FAIL;
    // Copied out because attr is invalid once released.
    WORD count = attr->cImplTypes;
    coclass->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < count; ++i)
    {
        INT flags = 0;
        // Both bits must be set. An interface marked source but not default is passed over, and so
        // is the default incoming interface, which lacks the source bit.
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)) ||
            (flags & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        HREFTYPE ref = 0;
        YxP<ITypeInfo> source;
        if (FAILED(coclass->GetRefTypeOfImplType(i, &ref)) || FAILED(coclass->GetRefTypeInfo(ref, source.GetAddressOf())))
            continue;
        TYPEATTR* sa = nullptr;
        if (SUCCEEDED(source->GetTypeAttr(&sa)) && sa)
        {
            *out = sa->guid;
            source->ReleaseTypeAttr(sa);
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

}  // namespace

// Returns the previous factory so that a caller can put it back later.
IYxQuellixEngineCb* CGuiSetAxObjectFactory(IYxQuellixEngineCb* factory)
{
    IYxQuellixEngineCb* old = g_factory;
    g_factory = factory;
    return old;
}

// COM is initialised on the step from 0 to 1 and later calls just count. A failure, such as a
// thread already in another apartment model, leaves the count unchanged, so a failed enter must
// not be paired with a leave. S_FALSE counts as success, because it too needs a matching
// CoUninitialize.
HRESULT CGuiAxComEnter()
{
    if (g_comCount == 0)
    {
        HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr))
            return hr;
    }
    ++g_comCount;
    return S_OK;
}

void CGuiAxComLeave()
{
    if (g_comCount == 0)
        return;
    if (--g_comCount == 0)
        ::CoUninitialize();
}

int32_t CGuiAxComCount() { return g_comCount; }

// --- the script object -------------------------------------------------------------------

// The script face of the class: its member `obj`.
class CItemClass_ActiveX_Script : public CGuiScriptFace
{
    YX_DISP_CLASS(CItemClass_ActiveX_Script)

public:
    // The reference on the owner keeps the class object alive for as long as a script holds this
    // one; the destructor gives it back.
    explicit CItemClass_ActiveX_Script(CItemClass_ActiveX* owner) : m_owner(owner) { owner->AddRef(); }
    HRESULT _DispFunc_obj(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
    {
        if (YxValOpCode(op) == YX_OBJOP_SET)
            return E_NOTIMPL;  // read only
        // Reset first, so that without a control object, or after DestroyWindow has dropped it,
        // the script reads an empty value and S_OK rather than an error.
        v[0].Reset();
        return m_owner->GetObj() ? v[0].SetDisp(m_owner->GetObj()) : S_OK;
    }

private:
    virtual ~CItemClass_ActiveX_Script() { m_owner->Release(); }
    CItemClass_ActiveX* m_owner;
};

namespace {
const YX_DISP_PARAM kObjProp[] = {{nullptr, YX_VALKIND_DISP, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
}
YX_DISP_TABLE(CItemClass_ActiveX_Script, 2, YX_DISP_ROOT)
YX_DISP_MEMBER(CItemClass_ActiveX_Script, obj, kObjProp)

// --- the class ----------------------------------------------------------------------------

STDMETHODIMP CItemClass_ActiveX::Sink::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    // The sink is a member of the class object and lives as long as its owner, so no reference is
    // taken here. DestroyWindow unadvises it before the owner goes.
    if (IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, IID_IUnknown))
    {
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

CItemClass_ActiveX::CItemClass_ActiveX() : m_sink(this) { m_winStd.owner = this; }

// Covers an object that was never closed explicitly. DestroyWindow may run twice, since it clears
// each thing it gives back.
CItemClass_ActiveX::~CItemClass_ActiveX() { DestroyWindow(); }

HRESULT CItemClass_ActiveX::Create(CGuiItemClassBase** out)
{
    *out = new (std::nothrow) CItemClass_ActiveX();
    return *out ? S_OK : E_OUTOFMEMORY;
}

void* CItemClass_ActiveX::QueryImpl(const char* name)
{
    // The cast to CGuiClassPart comes before the pointer turns into void*, so the receiver must
    // cast back to that same type.
    return strcmp(name, YX_QUI_IMPL_WINSTD) == 0 ? static_cast<CGuiClassPart*>(&m_winStd) : nullptr;
}

HRESULT CItemClass_ActiveX::ResolveName(const char* name, IYxDisp** out)
{
    *out = nullptr;
    // Other names are declined with E_NOTIMPL. Each request for obj makes a new script object, and
    // the caller owns it.
    if (strcmp(name, "obj") != 0)
        return E_NOTIMPL;
    *out = new (std::nothrow) CItemClass_ActiveX_Script(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CItemClass_ActiveX::Init()
{
    if (!m_item)
        return YX_E_INVALID_STATE;
    HRESULT hr = CGuiAxComEnter();
    if (FAILED(hr))
        return hr;
    // Set right after the successful enter, so that DestroyWindow balances the count even when a
    // later step of Init fails.
    m_comEntered = true;
    // An ActiveX item grows with its cell unless the layout says otherwise.
    m_item->SetLayoutMode(YX_QUI_LAYOUT_NONE);
    m_item->m_flags |= YX_QUI_ITEM_RESIZE_X | YX_QUI_ITEM_RESIZE_Y;
    m_item->scaleX = m_item->scaleY = 255;
    m_item->maximum = {0x7FFF, 0x7FFF};

    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP, ex = 0;
    if (m_item->EvalBool("border", true))
    {
        YxQuellixEngineWin* win = GetEngineWin();
        if (win && win->IsThemed())
            style |= WS_BORDER;
        else
            ex |= WS_EX_CLIENTEDGE;
    }
    HWND parent = nullptr;
    // Stops at the nearest ancestor whose class has a window; ancestors without one are skipped.
    for (CGuiItem* p = m_item->GetParent(); p && !parent; p = p->GetParent())
        if (p->GetClass() && p->GetClass()->GetHwnd())
            parent = p->GetClass()->GetHwnd();
    // A child window can't exist without a parent, so the host becomes a popup, and a hidden one
    // so that it doesn't appear on the desktop by itself.
    if (!parent)
        style = (style & ~(WS_CHILD | WS_VISIBLE)) | WS_POPUP;
    hr = m_host.CreateHost(parent, style, ex);
    if (FAILED(hr))
        return hr;
    return CreateControl();
}

// Finds the type, obtains the control, then sets up the script object, the keyboard interface and
// the events. A missing type is not an error and leaves an empty host window.
HRESULT CItemClass_ActiveX::CreateControl()
{
    YX_VAL typeVal(YX_VALKIND_STRA);
    m_item->EvalAttr("type", true, &typeVal);
    YxStrW type;
    if (typeVal.GetKind() == YX_VALKIND_STRA)
    {
        YxStrPieceA p = typeVal.GetStrPieceA();
        type.AssignA(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0);
    }
    if (!type.GetLength())
        type.AssignA(m_item->GetDefText("type"));  // the literal text of an attribute no script evaluates
    if (!type.GetLength())
        return S_OK;  // an empty host
    const wchar_t* t = YxStrOrEmptyW(type.GetBuffer());

    // Starting from "unknown" makes the case without a factory take the same path as a factory
    // that doesn't know the type: both reach CreateControlEx below.
    HRESULT hr = YX_S_QUI_TYPE_UNKNOWN;
    if (IYxQuellixEngineCb* factory = Factory())
    {
        YxP<IUnknown> made;
        hr = factory->CreateObject(t, nullptr, IID_IUnknown, reinterpret_cast<void**>(made.GetAddressOf()), 0);
        // A real failure ends the creation here. A factory that knows the type but fails is not
        // followed by an attempt to create the control by its type string.
        if (FAILED(hr))
        {
            CGuiLog(GetEngine(), 3u, L"ActiveX \"%s\": the application's object failed: 0x%08X", t, static_cast<unsigned>(hr));
            return hr;
        }
        if (hr != YX_S_QUI_TYPE_UNKNOWN)
        {
            // A success code with no object is treated as an error, not as an empty host.
            hr = made ? m_host.AttachControl(made.Get()) : E_POINTER;
            if (FAILED(hr))
                return hr;
        }
    }
    if (hr == YX_S_QUI_TYPE_UNKNOWN)
    {
        hr = m_host.CreateControlEx(t);
        if (FAILED(hr))
        {
            CGuiLog(GetEngine(), 3u, L"ActiveX \"%s\" can't be created: 0x%08X", t, static_cast<unsigned>(hr));
            return hr;
        }
    }

    // A control without IDispatch still shows in its window, but gets no obj, no accelerator
    // handling and no events.
    YxP<IDispatch> disp;
    m_host.QueryControl(IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf()));
    if (!disp)
        return S_OK;
    YxP<IYxDispFromComDispatch> bridge;
    hr = YxDispFromComDispatchCreate(disp.Get(), bridge.GetAddressOf());
    if (FAILED(hr))
        return hr;
    bridge->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(m_obj.GetAddressOf()));
    m_host.QueryControl(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(m_inPlace.GetAddressOf()));
    YxP<IUnknown> control;
    m_host.QueryControl(IID_IUnknown, reinterpret_cast<void**>(control.GetAddressOf()));
    hr = BuildEvents(disp.Get(), control.Get());
    // Other results are ignored on purpose: a control whose events can't be read or connected is
    // still usable.
    if (hr == E_OUTOFMEMORY)
        return hr;
    return S_OK;
}

// Fills m_events before Advise, because a control may fire as soon as it is connected and RunEvent
// needs the sorted table by then. S_FALSE means the control goes on without events.
HRESULT CItemClass_ActiveX::BuildEvents(IDispatch* disp, IUnknown* control)
{
    IID source;
    if (!control || FAILED(FindSourceInterface(control, &source)) || IsEqualGUID(source, GUID_NULL))
        return S_FALSE;
    YxP<ITypeInfo> own;
    YxP<ITypeLib> lib;
    YxP<ITypeInfo> events;
    UINT index = 0;
    // The event interface is looked up by its id in the type library that holds the control's own
    // dispatch interface.
    if (FAILED(disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, own.GetAddressOf())) || !own ||
        FAILED(own->GetContainingTypeLib(lib.GetAddressOf(), &index)) || !lib ||
        FAILED(lib->GetTypeInfoOfGuid(source, events.GetAddressOf())) || !events)
    {
        CGuiLog(GetEngine(), 2u, L"ActiveX: no type information of the events");
        return S_FALSE;
    }
    TYPEATTR* attr = nullptr;
    if (FAILED(events->GetTypeAttr(&attr)) || !attr)
        return S_FALSE;
    WORD funcs = attr->cFuncs;
    events->ReleaseTypeAttr(attr);
    try
    {
        m_events.reserve(funcs);
        for (UINT i = 0; i < funcs; ++i)
        {
            FUNCDESC* fd = nullptr;
            if (FAILED(events->GetFuncDesc(i, &fd)) || !fd)
                continue;
            if (fd->wFuncFlags & FUNCFLAG_FRESTRICTED)
            {
                // IUnknown's and IDispatch's own, not events.
                events->ReleaseFuncDesc(fd);
                continue;
            }
            CGuiAxEvent e;
            e.id = fd->memid;
            // GetNames returns the method's name first and its parameters after it, so an event
            // with 2 parameters needs room for 3 names.
            UINT wanted = static_cast<UINT>(fd->cParams) + 1;
            std::vector<BSTR> names(wanted, nullptr);
            UINT got = 0;
            // If the names can't be read, the event still enters the table, with an empty name and
            // no parameters.
            if (SUCCEEDED(events->GetNames(fd->memid, names.data(), wanted, &got)))
            {
                for (UINT n = 0; n < got && n < wanted; ++n)
                {
                    if (n == 0)
                        e.name = Utf8(names[n]);
                    else
                        e.params.push_back(Utf8(names[n]));
                    ::SysFreeString(names[n]);
                }
            }
            events->ReleaseFuncDesc(fd);
            m_events.push_back(std::move(e));
        }
    }
    catch (const std::bad_alloc&)
    {
        m_events.clear();
        return E_OUTOFMEMORY;
    }
    // RunEvent's binary search depends on this order by id.
    std::sort(m_events.begin(), m_events.end(), [](const CGuiAxEvent& a, const CGuiAxEvent& b) { return a.id < b.id; });

    YxP<IConnectionPointContainer> points;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(points.GetAddressOf()))) ||
        !points || FAILED(points->FindConnectionPoint(source, m_point.GetAddressOf())) || !m_point)
    {
        m_point = nullptr;
        CGuiLog(GetEngine(), 2u, L"ActiveX: no connection point of the events");
        return S_FALSE;
    }
    if (FAILED(m_point->Advise(static_cast<IDispatch*>(&m_sink), &m_cookie)))
    {
        // With the point dropped and the cookie at zero, DestroyWindow has nothing to unadvise.
        // The table stays filled.
        m_cookie = 0;
        m_point = nullptr;
        CGuiLog(GetEngine(), 2u, L"ActiveX: the events' advise failed");
    }
    return S_OK;
}

// Refuses a navigation by writing to the event's by-reference Cancel argument. The arguments are
// found by parameter name, not by a fixed position.
void CItemClass_ActiveX::GuardNavigation(const CGuiAxEvent& event, const DISPPARAMS* args)
{
    // A hosted browser shows only what the program writes into it (its
    // documents start from about:blank): a link or script in translated
    // content must not take it anywhere else.
    if (!args || !args->rgvarg)
        return;
    const VARIANT* url = nullptr;
    VARIANT* cancel = nullptr;
    for (size_t i = 0; i < event.params.size() && i < args->cArgs; ++i)
    {
        // COM passes arguments last first: with 7 arguments, parameter 1 is element 5.
        VARIANT* a = &args->rgvarg[args->cArgs - 1 - i];
        if (event.params[i] == "URL")
            url = a;
        else if (event.params[i] == "Cancel")
            cancel = a;
    }
    // Without a writable Cancel of the expected type there is nothing to answer with, so the event
    // passes untouched.
    if (!cancel || cancel->vt != (VT_BYREF | VT_BOOL) || !cancel->pboolVal)
        return;
    // The URL may arrive directly or behind a reference to another VARIANT; one level is
    // unwrapped. A missing or non-string URL becomes an empty text, which fails the prefix test
    // and is refused.
    const VARIANT* u = url && url->vt == (VT_BYREF | VT_VARIANT) ? url->pvarVal : url;
    const wchar_t* text = u && u->vt == VT_BSTR && u->bstrVal ? u->bstrVal : L"";
    // The comparison ignores case and covers the first six characters, so "ABOUT:blank" passes as
    // well.
    if (_wcsnicmp(text, L"about:", 6) == 0)
        return;
    *cancel->pboolVal = VARIANT_TRUE;
    CGuiLog(GetEngine(), 2u, L"ActiveX: navigation away from the program's document refused");
}

void CItemClass_ActiveX::RunEvent(MEMBERID id, const DISPPARAMS* args)
{
    // lower_bound gives the first id not below the wanted one, so the equality test that follows
    // is what drops events missing from the table.
    auto it = std::lower_bound(m_events.begin(), m_events.end(), id,
                               [](const CGuiAxEvent& e, MEMBERID key) { return e.id < key; });
    if (it == m_events.end() || it->id != id || !m_item)
        return;
    // Holds this object until the function returns, since the handler can cause the item to be
    // torn down.
    YxP<CGuiItemClassBase> hold(this, true);
    // Counted bags: a script that keeps prms after the event keeps a
    // valid object.
    YxP<IYxPrm> prms;
    if (FAILED(YxPrmCreate(prms.GetAddressOf())))
        return;
    UINT count = args ? args->cArgs : 0;
    for (size_t i = 0; i < it->params.size(); ++i)
    {
        HRESULT hr = S_OK;
        YX_VAL* v = prms->InsertAt(YX_PRM_POS_END, it->params[i].c_str(), &hr);
        if (!v)
            return;
        // The array holds the arguments last first: the first name takes the
        // last element; names beyond the arguments stay empty.
        if (i < count && args->rgvarg)
            YxComValFromVariant(&args->rgvarg[count - 1 - i], v, 0);
    }
    // Works on the control's raw arguments, because Cancel must be written back through the
    // control's own pointer. It runs before the item's handler.
    if (it->name == "BeforeNavigate2")
        GuardNavigation(*it, args);
    YxP<IYxPrm> context;
    if (FAILED(YxPrmCreate(context.GetAddressOf())))
        return;
    HRESULT hr = S_OK;
    // The handler sees two names: id, the event's name as text, and prms, the bag of its
    // arguments.
    if (YX_VAL* v = context->InsertAt(YX_PRM_POS_END, "id", &hr))
    {
        YxStrPieceA name(it->name.c_str(), static_cast<UINT>(it->name.size()));
        v->SetStrPieceA(name);
    }
    YxP<IYxDisp> prmsDisp, ctxDisp;
    prms->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(prmsDisp.GetAddressOf()));
    if (YX_VAL* v = context->InsertAt(YX_PRM_POS_END, "prms", &hr))
        v->SetDisp(prmsDisp.Get());
    context->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(ctxDisp.GetAddressOf()));
    // Comes last because the handler may lead to DestroyWindow, which clears m_events and so
    // invalidates the table entry used above.
    m_item->RunAttr("onevent", true, nullptr, ctxDisp.Get());
}

bool CItemClass_ActiveX::HandleDispatch(void* record)
{
    MSG* msg = static_cast<MSG*>(record);
    HWND h = m_host.Get();
    // Takes messages aimed at the host window or one of its descendants; other windows' keys must
    // not reach the control.
    if (!m_inPlace || !msg || !h || (msg->hwnd != h && !::IsChild(h, msg->hwnd)))
        return false;
    // S_OK means the control consumed the key, and true tells the caller so. S_FALSE gives false,
    // leaving the message to normal handling.
    return m_inPlace->TranslateAccelerator(msg) == S_OK;
}

void CItemClass_ActiveX::ShowMove(bool visible, const SIZE& size, const POINT& pos)
{
    HWND h = m_host.Get();
    if (!h)
        return;
    // The flag travels as a bool that the engine's ShowMove may change, and its result is then
    // folded back into moveFlags without touching the other bits.
    bool batched = (m_winStd.moveFlags & YX_QUI_MOVE_BATCHED) != 0;
    YxQuellixEngineWin::ShowMove(h, visible, size, pos, &batched);
    m_winStd.moveFlags = batched ? (m_winStd.moveFlags | YX_QUI_MOVE_BATCHED) : (m_winStd.moveFlags & ~YX_QUI_MOVE_BATCHED);
}

void CItemClass_ActiveX::DestroyWindow()
{
    // Disconnects first, so that the control doesn't call the sink while the table and the control
    // are being taken down.
    if (m_point)
    {
        if (m_cookie)
            m_point->Unadvise(m_cookie);
        m_cookie = 0;
        m_point = nullptr;
    }
    // These references go before the COM count is given back below, since that step may
    // uninitialise COM.
    m_inPlace = nullptr;
    m_obj = nullptr;
    m_events.clear();
    m_host.ReleaseControl();
    if (m_host.Get())
        m_host.DestroyWindow();
    // The flag makes the leave happen once per successful enter, however often this method is
    // called.
    if (m_comEntered)
    {
        m_comEntered = false;
        CGuiAxComLeave();
    }
}
