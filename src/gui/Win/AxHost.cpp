/*
 * Hosts one COM control inside a window: a counted site object is client site, in-place site,
 * frame and source of the ambient properties, and the window class drives it. CreateHost comes
 * first, as it makes both the window and the site. A control then goes by class id or ProgID, or
 * ready made, through AttachControl to the site, which sites, initialises and activates it.
 * WM_SIZE is passed on as new object rectangles, and WM_DESTROY closes the control while its
 * window still exists.
 */
#include "Win/AxHost.h"

#include "YxGenI/Results.h"

#include <olectl.h>

#include <new>

// The sites of the hosted control: client site, in-place site and frame,
// and the ambient properties. Counted: the control may keep its site a
// little longer than the window.
class CGuiAxSite : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch
{
public:
    // The window handle is borrowed: the site does not destroy it, and Detach sets it to null when
    // the host goes.
    explicit CGuiAxSite(HWND window) : m_window(window) {}

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // Several bases lead to IUnknown, so the identity has to come from one fixed base:
        // IID_IUnknown and IOleClientSite both give the IOleClientSite pointer. IOleWindow is a
        // base of the in-place site and of the frame; the site's is given.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IOleClientSite))
            *out = static_cast<IOleClientSite*>(this);
        else if (IsEqualGUID(riid, IID_IOleInPlaceSite) || IsEqualGUID(riid, IID_IOleWindow))
            *out = static_cast<IOleInPlaceSite*>(this);
        else if (IsEqualGUID(riid, IID_IOleInPlaceFrame) || IsEqualGUID(riid, IID_IOleInPlaceUIWindow))
            *out = static_cast<IOleInPlaceFrame*>(this);
        else if (IsEqualGUID(riid, IID_IDispatch))
            *out = static_cast<IDispatch*>(this);
        else
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local, because the object may already be deleted when it is
        // returned.
        LONG n = ::InterlockedDecrement(&m_refs);
        if (!n)
            delete this;
        return static_cast<ULONG>(n);
    }

    // IOleClientSite
    STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetContainer(IOleContainer** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP ShowObject() override { return S_OK; }
    STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
    STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (shared by the in-place site and the frame)
    STDMETHODIMP GetWindow(HWND* out) override
    {
        // After Detach the window is null and the answer is E_FAIL, so a control that keeps its
        // site longer gets no handle of a window that is gone.
        if (!out)
            return E_POINTER;
        *out = m_window;
        return m_window ? S_OK : E_FAIL;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    STDMETHODIMP CanInPlaceActivate() override { return m_window ? S_OK : S_FALSE; }
    STDMETHODIMP OnInPlaceActivate() override
    {
        // Close reads this flag: InPlaceDeactivate is called only for a control that reported its
        // activation here.
        m_inPlace = true;
        return S_OK;
    }
    STDMETHODIMP OnUIActivate() override { return S_OK; }
    STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos, LPRECT clip,
                                  LPOLEINPLACEFRAMEINFO info) override
    {
        // The frame is this same object, handed out with a reference that the control has to
        // release. There is no separate document window, so doc is null. Position and clip are
        // both the whole client area: a host of 300 by 200 gives {0, 0, 300, 200} twice.
        if (frame)
        {
            *frame = static_cast<IOleInPlaceFrame*>(this);
            AddRef();
        }
        if (doc)
            *doc = nullptr;
        RECT rc = {0, 0, 0, 0};
        if (m_window)
            ::GetClientRect(m_window, &rc);
        if (pos)
            *pos = rc;
        if (clip)
            *clip = rc;
        if (info)
        {
            info->fMDIApp = FALSE;
            info->hwndFrame = m_window ? ::GetAncestor(m_window, GA_ROOT) : nullptr;
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
    STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
    STDMETHODIMP OnInPlaceDeactivate() override
    {
        m_inPlace = false;
        return S_OK;
    }
    STDMETHODIMP DiscardUndoState() override { return S_OK; }
    STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
    STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: no menus, no tool space.
    STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
    STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDispatch: the ambient properties.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // Anything but a property read with a place for the result is "member not found", and so
        // is an ambient property not listed below; the control then falls back on its own default.
        if (!(flags & DISPATCH_PROPERTYGET) || !result)
            return DISP_E_MEMBERNOTFOUND;
        ::VariantInit(result);
        switch (id)
        {
        case YX_QUI_DISPID_AMBIENT_DLCONTROL:
            // Hosted documents are views of text the program loads (translations
            // from web providers among them): nothing in them may run.
            result->vt = VT_I4;
            // The flags combine to 0x60009780, which fits a positive LONG.
            result->lVal = YX_QUI_AX_DLCONTROL;
            return S_OK;
        case DISPID_AMBIENT_USERMODE:
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_TRUE;
            return S_OK;
        case DISPID_AMBIENT_MESSAGEREFLECT:
        case DISPID_AMBIENT_SUPPORTSMNEMONICS:
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_FALSE;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    // Sites and activates the control. The client site is set before InitNew and before
    // activation, so that the ambient properties can already be read in both. An object without
    // IOleObject is simply kept, which counts as success; a refused client site leaves the host
    // empty.
    HRESULT Attach(IUnknown* control)
    {
        // A control hosted before is closed first, so the site never has two.
        Close();
        m_control = YxP<IUnknown>(control, true);
        YxP<IOleObject> ole;
        if (SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(ole.GetAddressOf()))) && ole)
        {
            HRESULT hr = ole->SetClientSite(static_cast<IOleClientSite*>(this));
            if (FAILED(hr))
            {
                m_control = nullptr;
                return hr;
            }
            YxP<IPersistStreamInit> init;
            if (SUCCEEDED(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(init.GetAddressOf()))) &&
                init)
                init->InitNew();
            RECT rc = {0, 0, 0, 0};
            if (m_window)
                ::GetClientRect(m_window, &rc);
            // The result is not looked at: a control that does not activate in place stays
            // attached all the same.
            ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0, m_window, &rc);
            m_ole = ole;
        }
        return S_OK;
    }
    void Resize()
    {
        if (!m_control || !m_window)
            return;
        YxP<IOleInPlaceObject> ip;
        if (SUCCEEDED(m_control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(ip.GetAddressOf()))) && ip)
        {
            RECT rc;
            ::GetClientRect(m_window, &rc);
            // Object and clip rectangle are the same: the control fills the host's client area.
            ip->SetObjectRects(&rc, &rc);
        }
    }
    void Close()
    {
        // The order is deactivation, closing without saving, taking the site away, then release,
        // so the control can still call its site during the first two. A second call finds both
        // pointers null and does nothing.
        if (m_ole)
        {
            if (m_inPlace)
            {
                YxP<IOleInPlaceObject> ip;
                if (SUCCEEDED(m_ole->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(ip.GetAddressOf()))) && ip)
                    ip->InPlaceDeactivate();
            }
            m_ole->Close(OLECLOSE_NOSAVE);
            m_ole->SetClientSite(nullptr);
            m_ole = nullptr;
        }
        m_control = nullptr;
    }
    void Detach()
    {
        // The control is closed while the handle is still valid; only then is the handle dropped.
        Close();
        m_window = nullptr;
    }
    IUnknown* GetControl() const { return m_control.Get(); }

private:
    // Private, so that the object can end only through Release.
    virtual ~CGuiAxSite() = default;
    // The first reference is that of the host window that creates the site.
    volatile LONG m_refs = 1;
    HWND m_window;
    bool m_inPlace = false;
    YxP<IUnknown> m_control;
    YxP<IOleObject> m_ole;
};

CGuiAxHostWindow::CGuiAxHostWindow() : m_site(nullptr) {}

CGuiAxHostWindow::~CGuiAxHostWindow()
{
    // Detach comes before Release, as the control may hold references of its own and the site then
    // outlives this window.
    if (m_site)
    {
        m_site->Detach();
        m_site->Release();
        m_site = nullptr;
    }
}

HRESULT CGuiAxHostWindow::CreateHost(HWND parent, DWORD style, DWORD exStyle)
{
    RECT rc = {0, 0, 0, 0};
    HRESULT hr = Create(L"AtlAxWin140", parent, rc, L"", style, exStyle);
    if (FAILED(hr))
        return hr;
    // The site needs the window's handle, so the window is made first; if the site cannot be made,
    // the window goes again and the host is as before the call.
    m_site = new (std::nothrow) CGuiAxSite(Get());
    if (!m_site)
    {
        DestroyWindow();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CGuiAxHostWindow::CreateControlEx(const wchar_t* type)
{
    if (!m_site)
        return YX_E_INVALID_STATE;
    if (!type || !*type)
        return E_INVALIDARG;
    CLSID clsid;
    // The first character decides: an opening brace is read as a class id, anything else is looked
    // up as a ProgID.
    HRESULT hr = type[0] == L'{' ? ::CLSIDFromString(type, &clsid) : ::CLSIDFromProgID(type, &clsid);
    if (FAILED(hr))
        return hr;
    YxP<IUnknown> control;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(control.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    return AttachControl(control.Get());
}

HRESULT CGuiAxHostWindow::AttachControl(IUnknown* control)
{
    if (!m_site)
        return YX_E_INVALID_STATE;
    if (!control)
        return E_INVALIDARG;
    return m_site->Attach(control);
}

HRESULT CGuiAxHostWindow::QueryControl(REFIID riid, void** out)
{
    // The out pointer is null on each path that gives no interface, also without a site or
    // control.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IUnknown* c = m_site ? m_site->GetControl() : nullptr;
    return c ? c->QueryInterface(riid, out) : E_NOINTERFACE;
}

void CGuiAxHostWindow::ReleaseControl()
{
    if (m_site)
        m_site->Close();
}

bool CGuiAxHostWindow::HasControl() const { return m_site && m_site->GetControl(); }

// The cast gives null for a window that belongs to another YxWnd class.
CGuiAxHostWindow* CGuiAxHostWindow::FromHwnd(HWND hwnd) { return dynamic_cast<CGuiAxHostWindow*>(YxWnd::FromHandle(hwnd)); }

bool CGuiAxHostWindow::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    // The site acts before the base handling, so on WM_DESTROY the control is closed while the
    // host window is still there for it.
    if (msg == WM_SIZE && m_site)
        m_site->Resize();
    if (msg == WM_DESTROY && m_site)
        m_site->Close();
    return YxWnd::OnMessage(msg, wp, lp, result);
}
