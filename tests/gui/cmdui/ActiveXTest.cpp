// The ActiveX item with a control of our own, served in process from this
// program (its type library made at run time): created by class id and
// ProgID text and through the application's object factory, reached from a
// script as `obj`, its events reaching `onevent` with their declared names,
// the host's ambient download control read back by the control, and the
// apartment left with the last control.
#include "CmdUiTestUtil.h"

#include "Win/ActiveX.h"

#include <ocidl.h>
#include <olectl.h>

using namespace yxcu;

namespace {

// {6B1F0C2E-3A47-4D1B-9E61-5C2F8A7D4B10} and neighbours: the test control's ids.
const GUID kLibId = {0x6B1F0C2E, 0x3A47, 0x4D1B, {0x9E, 0x61, 0x5C, 0x2F, 0x8A, 0x7D, 0x4B, 0x10}};
// The ids differ in the last byte only. BuildTypeLib writes them into the type library and the
// control has to answer to the same ones, or the host could not match the events with their
// declared names.
const GUID kItfId = {0x6B1F0C2E, 0x3A47, 0x4D1B, {0x9E, 0x61, 0x5C, 0x2F, 0x8A, 0x7D, 0x4B, 0x11}};
const GUID kEventsId = {0x6B1F0C2E, 0x3A47, 0x4D1B, {0x9E, 0x61, 0x5C, 0x2F, 0x8A, 0x7D, 0x4B, 0x12}};
const CLSID kClsid = {0x6B1F0C2E, 0x3A47, 0x4D1B, {0x9E, 0x61, 0x5C, 0x2F, 0x8A, 0x7D, 0x4B, 0x13}};
const wchar_t kClsidText[] = L"{6B1F0C2E-3A47-4D1B-9E61-5C2F8A7D4B13}";
const wchar_t kProgId[] = L"Tavrel.TestControl";

// These ids tie three places together: the functions declared in BuildTypeLib, the switch in
// TestControl::Invoke and the calls made by the tests.
enum : DISPID
{
    ID_AMBIENT = 1,
    ID_FIRE = 2,
    ID_FIRE_ARGS = 3,  // fires "Changed" with a chosen number of arguments
    ID_NAVIGATE = 4,   // fires "BeforeNavigate2" with the URL; answers its Cancel
};
enum : DISPID
{
    EV_CHANGED = 1,
    EV_PING = 2,
    EV_BEFORE_NAVIGATE = 3,
};

// Both are filled once by BuildTypeLib and kept until the process ends. The control answers type
// questions from them, so they must be set before one is created.
ITypeLib* g_lib = nullptr;
ITypeInfo* g_itfInfo = nullptr;
// Raised and lowered by TestControl's constructor and destructor, so 0 proves that the last
// reference was dropped.
int g_live = 0;  // controls alive

// Adds one function to a dispatch interface at position index, counted from 0. names holds the
// function's own name followed by those of its parameters, so it is one longer than params: Fire
// has two types and three names.
HRESULT AddFunc(ICreateTypeInfo* cti, UINT index, MEMBERID id, INVOKEKIND kind, VARTYPE ret,
                std::initializer_list<VARTYPE> params, std::initializer_list<const wchar_t*> names)
{
    // Room for four parameters, which is the limit for params; the largest caller passes two.
    ELEMDESC ed[4] = {};
    UINT n = 0;
    for (VARTYPE vt : params)
        ed[n++].tdesc.vt = vt;
    FUNCDESC fd = {};
    fd.memid = id;
    fd.funckind = FUNC_DISPATCH;
    fd.invkind = kind;
    fd.callconv = CC_STDCALL;
    fd.cParams = static_cast<SHORT>(n);
    fd.lprgelemdescParam = n ? ed : nullptr;
    fd.elemdescFunc.tdesc.vt = ret;
    HRESULT hr = cti->AddFuncDesc(index, &fd);
    if (FAILED(hr))
        return hr;
    std::vector<LPOLESTR> list;
    for (const wchar_t* s : names)
        list.push_back(const_cast<LPOLESTR>(s));
    return cti->SetFuncAndParamNames(index, list.data(), static_cast<UINT>(list.size()));
}

// Builds the library in memory: it is never saved, so the name given to CreateTypeLib2 leaves no
// file. The order matters: the two interfaces are laid out first, then the class refers to them,
// the first as its default interface and the second as its default event source. Later calls find
// g_lib set and return at once.
HRESULT BuildTypeLib()
{
    if (g_lib)
        return S_OK;
    ICreateTypeLib2* ctl = nullptr;
    HRESULT hr = ::CreateTypeLib2(SYS_WIN32, L"TavrelTestControl.tlb", &ctl);
    if (FAILED(hr))
        return hr;
    ctl->SetGuid(kLibId);
    ctl->SetName(const_cast<LPOLESTR>(L"TavrelTestControlLib"));
    ITypeLib* stdole = nullptr;
    ITypeInfo* dispatchInfo = nullptr;
    // The dispatch interfaces get IDispatch from stdole2.tlb as their base. If it can't be loaded,
    // the base is left out and the rest is still built.
    if (SUCCEEDED(::LoadTypeLib(L"stdole2.tlb", &stdole)))
        stdole->GetTypeInfoOfGuid(IID_IDispatch, &dispatchInfo);

    ICreateTypeInfo* itf = nullptr;
    ctl->CreateTypeInfo(const_cast<LPOLESTR>(L"ITestControl"), TKIND_DISPATCH, &itf);
    itf->SetGuid(kItfId);
    HREFTYPE ref;
    if (dispatchInfo && SUCCEEDED(itf->AddRefTypeInfo(dispatchInfo, &ref)))
        itf->AddImplType(0, ref);
    AddFunc(itf, 0, ID_AMBIENT, INVOKE_PROPERTYGET, VT_I4, {}, {L"Ambient"});
    AddFunc(itf, 1, ID_FIRE, INVOKE_FUNC, VT_EMPTY, {VT_BSTR, VT_I4}, {L"Fire", L"name", L"count"});
    AddFunc(itf, 2, ID_FIRE_ARGS, INVOKE_FUNC, VT_EMPTY, {VT_I4}, {L"FireWithArgs", L"n"});
    AddFunc(itf, 3, ID_NAVIGATE, INVOKE_FUNC, VT_BOOL, {VT_BSTR}, {L"Navigate", L"url"});
    itf->LayOut();

    ICreateTypeInfo* ev = nullptr;
    ctl->CreateTypeInfo(const_cast<LPOLESTR>(L"ITestControlEvents"), TKIND_DISPATCH, &ev);
    ev->SetGuid(kEventsId);
    if (dispatchInfo && SUCCEEDED(ev->AddRefTypeInfo(dispatchInfo, &ref)))
        ev->AddImplType(0, ref);
    AddFunc(ev, 0, EV_CHANGED, INVOKE_FUNC, VT_EMPTY, {VT_BSTR, VT_I4}, {L"Changed", L"name", L"count"});
    AddFunc(ev, 1, EV_PING, INVOKE_FUNC, VT_EMPTY, {}, {L"Ping"});
    AddFunc(ev, 2, EV_BEFORE_NAVIGATE, INVOKE_FUNC, VT_EMPTY, {VT_VARIANT, VT_BOOL}, {L"BeforeNavigate2", L"URL", L"Cancel"});
    ev->LayOut();

    ICreateTypeInfo* co = nullptr;
    ctl->CreateTypeInfo(const_cast<LPOLESTR>(L"TestControl"), TKIND_COCLASS, &co);
    co->SetGuid(kClsid);
    ITypeInfo* itfInfo = nullptr;
    ITypeInfo* evInfo = nullptr;
    itf->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&itfInfo));
    ev->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&evInfo));
    co->AddRefTypeInfo(itfInfo, &ref);
    co->AddImplType(0, ref);
    co->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT);
    co->AddRefTypeInfo(evInfo, &ref);
    co->AddImplType(1, ref);
    // FSOURCE marks the interface as one the control calls rather than implements, and together
    // with FDEFAULT it becomes the class's default event set.
    co->SetImplTypeFlags(1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    co->LayOut();

    hr = ctl->QueryInterface(IID_ITypeLib, reinterpret_cast<void**>(&g_lib));
    // g_itfInfo takes over the reference from the QueryInterface above, so itfInfo, unlike evInfo,
    // is not released below.
    g_itfInfo = itfInfo;
    if (evInfo)
        evInfo->Release();
    co->Release();
    ev->Release();
    itf->Release();
    ctl->Release();
    if (dispatchInfo)
        dispatchInfo->Release();
    if (stdole)
        stdole->Release();
    return hr;
}

// The control: automation with type information, class information with
// its default source, one connection point, and an OLE object that reads
// the ambient download control from its site.
class TestControl : public IDispatch,
                    public IProvideClassInfo2,
                    public IConnectionPointContainer,
                    public IConnectionPoint,
                    public IOleObject
{
public:
    TestControl() { ++g_live; }
    virtual ~TestControl() { --g_live; }

    // IUnknown is reached through several bases, so one has to be picked; using IDispatch each
    // time keeps the object's identity the same, as COM requires. kItfId gives the same pointer
    // because it names a dispatch interface. IConnectionPoint is not answered here:
    // FindConnectionPoint hands it out.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, kItfId))
            *out = static_cast<IDispatch*>(this);
        else if (IsEqualGUID(riid, IID_IProvideClassInfo) || IsEqualGUID(riid, IID_IProvideClassInfo2))
            *out = static_cast<IProvideClassInfo2*>(this);
        else if (IsEqualGUID(riid, IID_IConnectionPointContainer))
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (IsEqualGUID(riid, IID_IOleObject))
            *out = static_cast<IOleObject*>(this);
        else
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --m_refs;
        if (!n)
            delete this;
        return n;
    }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* n) override
    {
        *n = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT i, LCID, ITypeInfo** out) override
    {
        if (i != 0 || !g_itfInfo)
            return DISP_E_BADINDEX;
        g_itfInfo->AddRef();
        *out = g_itfInfo;
        return S_OK;
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return ::DispGetIDsOfNames(g_itfInfo, names, count, ids);
    }
    // The call kind is ignored, so Ambient answers both as a property and as a method. A member
    // that raises an event runs the sink, and with it the item's script, before Invoke returns.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        switch (id)
        {
        case ID_AMBIENT:
            if (result)
            {
                result->vt = VT_I4;
                result->lVal = m_ambient;
            }
            return S_OK;
        case ID_FIRE:
        {
            // COM's order: the last argument first.
            if (!p || p->cArgs != 2)
                return DISP_E_BADPARAMCOUNT;
            VARIANT name, count;
            ::VariantInit(&name);
            ::VariantInit(&count);
            ::VariantChangeType(&name, &p->rgvarg[1], 0, VT_BSTR);
            ::VariantChangeType(&count, &p->rgvarg[0], 0, VT_I4);
            // Fire("layout", 3) arrives as rgvarg[0] = 3 and rgvarg[1] = "layout", and the sink
            // gets the same order. The values are lent for the call: name is cleared after
            // FireEvent, while count is a number and needs no clearing.
            VARIANT args[2];
            args[0] = count;  // reversed again for the sink
            args[1] = name;
            FireEvent(EV_CHANGED, args, 2);
            ::VariantClear(&name);
            return S_OK;
        }
        case ID_FIRE_ARGS:
        {
            if (!p || p->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            VARIANT n;
            ::VariantInit(&n);
            ::VariantChangeType(&n, &p->rgvarg[0], 0, VT_I4);
            // Arguments 1..n, last first in the array, whatever the type says.
            VARIANT args[6];
            // Held between 0 and 6, the size of args. For n = 2 the loop stores 2, 1, which in
            // call order is 1, 2.
            LONG count = n.lVal < 0 ? 0 : (n.lVal > 6 ? 6 : n.lVal);
            for (LONG i = 0; i < count; ++i)
            {
                args[i].vt = VT_I4;
                args[i].lVal = count - i;
            }
            FireEvent(EV_CHANGED, args, static_cast<UINT>(count));
            FireEvent(EV_PING, nullptr, 0);
            FireEvent(77, nullptr, 0);  // not in the type information
            return S_OK;
        }
        case ID_NAVIGATE:
        {
            if (!p || p->cArgs != 1 || p->rgvarg[0].vt != VT_BSTR)
                return DISP_E_BADPARAMCOUNT;
            // As the browser raises it: URL by reference, Cancel to be set.
            VARIANT url;
            // url borrows the caller's string, so it is not cleared here.
            url.vt = VT_BSTR;
            url.bstrVal = p->rgvarg[0].bstrVal;
            VARIANT_BOOL cancel = VARIANT_FALSE;
            VARIANT args[2];
            // Cancel is the last parameter and therefore the first element. The sink writes
            // through the pointer into cancel, which stays VARIANT_FALSE if there is no sink or
            // the sink leaves it alone, and which then becomes the call's result.
            args[0].vt = VT_BYREF | VT_BOOL;
            args[0].pboolVal = &cancel;
            args[1].vt = VT_BYREF | VT_VARIANT;
            args[1].pvarVal = &url;
            FireEvent(EV_BEFORE_NAVIGATE, args, 2);
            if (result)
            {
                result->vt = VT_BOOL;
                result->boolVal = cancel;
            }
            return S_OK;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    // IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** out) override { return g_lib->GetTypeInfoOfGuid(kClsid, out); }
    // Tells the host which interface to ask FindConnectionPoint for, so both must use kEventsId.
    STDMETHODIMP GetGUID(DWORD kind, GUID* out) override
    {
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
            return E_INVALIDARG;
        *out = kEventsId;
        return S_OK;
    }

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** out) override
    {
        if (!IsEqualGUID(riid, kEventsId))
        {
            *out = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }

    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* out) override
    {
        *out = kEventsId;
        return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override
    {
        *out = this;
        AddRef();
        return S_OK;
    }
    // One sink at a time, which is why the cookie can be a fixed 1. The QueryInterface puts a
    // counted reference straight into m_sink; Unadvise gives it back.
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override
    {
        if (m_sink)
            return CONNECT_E_ADVISELIMIT;
        if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_sink))))
            return CONNECT_E_CANNOTCONNECT;
        *cookie = 1;
        ++advises;
        return S_OK;
    }
    // IOleObject declares an Unadvise with the same signature, so this body answers for both
    // interfaces.
    STDMETHODIMP Unadvise(DWORD cookie) override
    {
        if (cookie != 1 || !m_sink)
            return CONNECT_E_NOCONNECTION;
        m_sink->Release();
        m_sink = nullptr;
        ++unadvises;
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }

    // IOleObject: the site and its ambient only.
    STDMETHODIMP SetClientSite(IOleClientSite* site) override
    {
        if (site)
        {
            IDispatch* ambient = nullptr;
            if (SUCCEEDED(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))))
            {
                DISPPARAMS none = {};
                VARIANT v;
                ::VariantInit(&v);
                if (SUCCEEDED(ambient->Invoke(-5512, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) &&
                    v.vt == VT_I4)
                    m_ambient = v.lVal;
                ambient->Release();
            }
        }
        return S_OK;
    }
    STDMETHODIMP GetClientSite(IOleClientSite** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP Close(DWORD) override { return S_OK; }
    STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    STDMETHODIMP DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return S_OK; }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    STDMETHODIMP Update() override { return S_OK; }
    STDMETHODIMP IsUpToDate() override { return S_OK; }
    STDMETHODIMP GetUserClassID(CLSID* out) override
    {
        *out = kClsid;
        return S_OK;
    }
    STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD, int) { return E_NOTIMPL; }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    STDMETHODIMP GetMiscStatus(DWORD, DWORD* out) override
    {
        *out = 0;
        return S_OK;
    }
    STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    // Counted for a test that keeps the control alive past its item and then checks that the sink
    // was taken off once.
    int advises = 0;
    int unadvises = 0;

private:
    // Sends an event to the sink synchronously; args is in COM's reversed order and stays the
    // caller's. Without a sink nothing happens.
    void FireEvent(DISPID id, VARIANT* args, UINT count)
    {
        if (!m_sink)
            return;
        DISPPARAMS p = {args, nullptr, count, 0};
        m_sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
    }
    // Starts at 1 for the creator, a reference that CreateInstance gives up after its
    // QueryInterface.
    ULONG m_refs = 1;
    IDispatch* m_sink = nullptr;
    LONG m_ambient = 0;
};

// Points to the control made last, without a reference of its own. A test that wants to use it
// after its item is gone has to call AddRef first.
TestControl* g_lastControl = nullptr;

// Makes a TestControl for COM and for AppFactory alike. The one object is a global, so the counts
// are fixed and nothing deletes it; that is also why QueryInterface hands it out without AddRef.
class Factory : public IClassFactory
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory))
        {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // After the QueryInterface the caller holds a reference and the creator's is dropped. If
        // the interface is refused, this Release is the last one and deletes the control.
        TestControl* c = new TestControl();
        g_lastControl = c;
        HRESULT hr = c->QueryInterface(riid, out);
        c->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
Factory g_factoryObj;

// The application's object factory: knows "Test.AppControl", nothing else.
struct AppFactory : IYxQuellixEngineCb
{
    // Counts each request, known type or not, so that a test can see that the application was
    // asked.
    int asked = 0;
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE TrackScreen(const char*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TrackScreenPage(const char*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TrackClick(const char*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CreateObject(const wchar_t* type, IUnknown*, REFIID riid, void** out, uint32_t) override
    {
        ++asked;
        *out = nullptr;
        // For another type this answer sends the item on to look for a class id or ProgID itself.
        if (wcscmp(type, L"Test.AppControl") != 0)
            return YX_S_QUI_TYPE_UNKNOWN;
        return g_factoryObj.CreateInstance(nullptr, riid, out);
    }
    HRESULT STDMETHODCALLTYPE ProtectData(IUnknown*, eQuellixEngine_SecureDataLevel, bool, const BYTE*, uint32_t,
                                          CYxCryptDataBlob*) override
    {
        return E_NOTIMPL;
    }
    IUnknown* STDMETHODCALLTYPE GetSecureCtx(IUnknown*) override { return nullptr; }
    HRESULT STDMETHODCALLTYPE SecureFreeScope(bool) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SecureFreeRegister(void*, YxWiperFn) override { return S_FALSE; }
};

// Sets up what the item needs to find the control by each route: the class object for the class
// id, a registry key for the ProgID and AppFactory for the application's own type. TearDown runs
// the base class's part first, while the class object and the apartment are still there.
class ActiveXTest : public CmdUiTest
{
protected:
    void SetUp() override
    {
        CmdUiTest::SetUp();
        // The apartment of the test itself, under the items' own count.
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_EQ(S_OK, BuildTypeLib());
        ASSERT_EQ(S_OK, ::CoRegisterClassObject(kClsid, &g_factoryObj, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie));
        // The ProgID among the classes (the session's own prefix).
        HKEY key;
        // The default value under ProgID\CLSID is what COM reads to turn the ProgID into a class
        // id. Its size is in bytes and includes the ending zero, which sizeof on the array gives.
        std::wstring path = std::wstring(kProgId) + L"\\CLSID";
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
        ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kClsidText), sizeof(kClsidText));
        ::RegCloseKey(key);
        CGuiSetAxObjectFactory(&m_app);
    }
    void TearDown() override
    {
        CmdUiTest::TearDown();
        CGuiSetAxObjectFactory(nullptr);
        ::CoRevokeClassObject(m_cookie);
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
        ::CoUninitialize();
    }
    // Null when the path finds no item or the item is of another class, so callers assert on the
    // result before using it.
    CItemClass_ActiveX* AxOf(CGuiItem* top, const char* path)
    {
        CGuiItem* it = top->ResolvePath(path);
        return it ? dynamic_cast<CItemClass_ActiveX*>(it->GetClass()) : nullptr;
    }
    DWORD m_cookie = 0;
    AppFactory m_app;
};

// The attributes are in single quotes, so type and onevent must not contain one; the scripts below
// quote with double quotes instead.
std::string Layout(const std::string& type, const char* onevent = "")
{
    return "<l><i eid='W' class='window' layout='grid'><i id='ax' class='ax' type='" + type + "' onevent='" +
           onevent + "'/></i></l>";
}

}  // namespace

TEST_F(ActiveXTest, ControlByClassIdProgIdOrTheApplication_ReachableAsObj)
{
    static const struct
    {
        const char* type;
        int askedMore;  // the application is asked first, every time
    } kTypes[] = {{"{6B1F0C2E-3A47-4D1B-9E61-5C2F8A7D4B13}", 1}, {"Tavrel.TestControl", 1}, {"Test.AppControl", 1}};
    int round = 0;
    for (const auto& t : kTypes)
    {
        std::string eid = "W" + std::to_string(round++);
        std::string xml = Layout(t.type);
        // The layouts go into one host, so each round gets its own id, W0 to W2. 7 is the length
        // of eid='W'.
        xml.replace(xml.find("eid='W'"), 7, "eid='" + eid + "'");
        ASSERT_TRUE(host.AddLayout(xml.c_str()));
        int before = m_app.asked;
        HRESULT hr = E_FAIL;
        yxit::TopHolder top;
        top.top = host.LoadTop(eid.c_str(), &hr);
        ASSERT_EQ(S_OK, hr) << t.type;
        EXPECT_EQ(before + t.askedMore, m_app.asked) << t.type;
        CItemClass_ActiveX* ax = AxOf(top.item(), "ax");
        ASSERT_TRUE(ax) << t.type;
        wchar_t cls[32] = {};
        ::GetClassNameW(ax->GetHwnd(), cls, 32);
        // The window class that ATL registers for hosting controls; the number in it follows the
        // ATL version.
        EXPECT_STREQ(L"AtlAxWin140", cls);
        ASSERT_TRUE(ax->GetObj()) << t.type;
        EXPECT_TRUE(ax->IsAdvised()) << t.type;
        // The order is that of the AddFunc calls for the event interface: Changed, Ping,
        // BeforeNavigate2.
        ASSERT_EQ(3u, ax->GetEvents().size());
        EXPECT_EQ("Changed", ax->GetEvents()[0].name);
        EXPECT_EQ((std::vector<std::string>{"name", "count"}), ax->GetEvents()[0].params);
        top.item()->GetClass()->DestroyWindow();
        ax->DestroyWindow();
    }
}

// The path tested is a round trip: a call on the control raises an event, the item turns the
// arguments into prms and runs onevent, and the script reads Ambient back through obj, all before
// the outer call returns.
TEST_F(ActiveXTest, ScriptsReachTheControlAndItsEventsReachOnevent)
{
    // Ambient may come as a number or as something to call, and the script takes either. kept
    // holds on to prms so that it can be read after the event is over.
    CGuiItem* top = Load(Layout("Tavrel.TestControl",
                                "events = (events or 0) + 1; last = id; if id == \"Changed\" then "
                                "kept = prms; name = prms.name; count = prms.count end; "
                                "local a = item.obj.Ambient; if type(a) ~= \"number\" then a = a() end; amb = a")
                             .c_str(),
                         "W");
    ASSERT_TRUE(top);
    CItemClass_ActiveX* ax = AxOf(top, "ax");
    ASSERT_TRUE(ax && ax->GetObj());
    // The control is driven from here as its user would; what it raises
    // reaches the item's onevent, which reads the control back through obj.
    YxP<IDispatch> disp;
    YxP<IYxDispFromComDispatch> bridge;
    ASSERT_EQ(S_OK, ax->GetObj()->QueryInterface(__uuidof(IYxDispFromComDispatch), reinterpret_cast<void**>(bridge.GetAddressOf())));
    IDispatch* raw = bridge->GetDispatch();
    ASSERT_TRUE(raw);
    disp = YxP<IDispatch>(raw, false);

    // Ambient download control, as the control read it from its site.
    VARIANT v;
    ::VariantInit(&v);
    ASSERT_EQ(S_OK, YxComInvoke(disp.Get(), ID_AMBIENT, nullptr, DISPATCH_PROPERTYGET | YX_COMINVOKE_DISPID, &v, nullptr, 0));
    EXPECT_EQ(VT_I4, v.vt);
    const LONG kForbidden = YX_QUI_DLCTL_NO_SCRIPTS | YX_QUI_DLCTL_NO_JAVA | YX_QUI_DLCTL_NO_RUNACTIVEXCTLS | YX_QUI_DLCTL_NO_DLACTIVEXCTLS;
    // Just these four bits are required; the host may set others.
    EXPECT_EQ(kForbidden, v.lVal & kForbidden);

    // An event with two arguments: both by their declared names.
    VARIANT args[2];
    // YxComInvoke is given its arguments in call order, first one first, unlike the array the
    // control receives.
    args[0].vt = VT_BSTR;
    args[0].bstrVal = ::SysAllocString(L"layout");
    args[1].vt = VT_I4;
    args[1].lVal = 3;
    ASSERT_EQ(S_OK, YxComInvoke(disp.Get(), ID_FIRE, nullptr, DISPATCH_METHOD | YX_COMINVOKE_DISPID, nullptr, args, 2));
    ::VariantClear(&args[0]);
    EXPECT_EQ("1", host.Global("events"));
    EXPECT_EQ("Changed", host.Global("last"));
    EXPECT_EQ("layout", host.Global("name"));
    EXPECT_EQ("3", host.Global("count"));
    EXPECT_EQ(std::to_string(v.lVal), host.Global("amb"));  // obj from the item's script

    // Mend 2: prms kept by the script stays a valid object after the event.
    host.RunLua("keptName = kept.name");
    EXPECT_EQ("layout", host.Global("keptName"));

    // More or fewer arguments than the type lists: matched from the end of
    // the array, never past it; an id the type does not know runs nothing.
    static const struct
    {
        LONG n;
        const char* name;
        const char* count;
    } kCounts[] = {{0, "", ""}, {1, "1", ""}, {2, "1", "2"}, {6, "1", "2"}};  // the call's order: 1, 2, ...
    // With one argument the array is {1}: counted from its end that is name, and count stays
    // unset. With six it runs from 6 down to 1, so the last two elements give name 1 and count 2,
    // and the others are dropped.
    for (const auto& c : kCounts)
    {
        // Cleared so that a value left by the round before cannot pass for this one's.
        host.RunLua("events = 0; name = nil; count = nil; last = nil");
        VARIANT n;
        n.vt = VT_I4;
        n.lVal = c.n;
        ASSERT_EQ(S_OK, YxComInvoke(disp.Get(), ID_FIRE_ARGS, nullptr, DISPATCH_METHOD | YX_COMINVOKE_DISPID, nullptr, &n, 1));
        EXPECT_EQ("2", host.Global("events")) << c.n;  // Changed and Ping, not the unknown one
        EXPECT_EQ("Ping", host.Global("last")) << c.n;
        EXPECT_EQ(c.name, host.Global("name")) << c.n;
        EXPECT_EQ(c.count, host.Global("count")) << c.n;
    }
}

TEST_F(ActiveXTest, UnknownTypesLeaveNoItem_AndTheLastControlLeavesCom)
{
    // A well-formed id and a ProgID that are not registered, and a text that is not an id at all;
    // each must fail the whole load.
    static const char* const kBad[] = {"{00000000-0000-0000-0000-0000000000AB}", "No.Such.ProgId", "{not a clsid}"};
    int round = 0;
    for (const char* type : kBad)
    {
        std::string eid = "B" + std::to_string(round++);
        std::string xml = Layout(type);
        xml.replace(xml.find("eid='W'"), 7, "eid='" + eid + "'");
        ASSERT_TRUE(host.AddLayout(xml.c_str()));
        // Starts as S_OK, so the failure has to come from LoadTop.
        HRESULT hr = S_OK;
        yxit::TopHolder top;
        top.top = host.LoadTop(eid.c_str(), &hr);
        EXPECT_TRUE(FAILED(hr)) << type;
        EXPECT_TRUE(host.HasLog(L"can't be created")) << type;
    }
    // An empty type: an empty host, and the item works.
    CGuiItem* top = Load("<l><i eid='E' class='window' layout='grid'><i id='a' class='ax'/><i id='b' class='ax' type='Tavrel.TestControl'/></i></l>", "E");
    ASSERT_TRUE(top);
    CItemClass_ActiveX* a = AxOf(top, "a");
    CItemClass_ActiveX* b = AxOf(top, "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(nullptr, a->GetObj());
    // The empty host counts as well, though it holds no control.
    EXPECT_EQ(2, CGuiAxComCount());
    // The one made for b, since a creates none.
    TestControl* control = g_lastControl;
    ASSERT_TRUE(control);
    // Keeps the control alive past the item, so that unadvises can still be read.
    control->AddRef();
    a->DestroyWindow();
    EXPECT_EQ(1, CGuiAxComCount());
    b->DestroyWindow();
    EXPECT_EQ(0, CGuiAxComCount());
    EXPECT_EQ(1, control->unadvises);
    control->Release();
    EXPECT_EQ(0, g_live);  // nothing else holds the control
    b->DestroyWindow();    // twice: nothing more
    EXPECT_EQ(0, CGuiAxComCount());
}

// ID_NAVIGATE raises BeforeNavigate2 and returns the Cancel that the item's sink left in it, so
// the result tells whether the item let the address through. Of these addresses just about:blank
// passes, in either letter case.
TEST_F(ActiveXTest, HostedDocumentsStayWithWhatTheProgramLoads)
{
    CGuiItem* top = Load(Layout("Tavrel.TestControl", "navs = (navs or 0) + 1").c_str(), "W");
    ASSERT_TRUE(top);
    CItemClass_ActiveX* ax = AxOf(top, "ax");
    ASSERT_TRUE(ax && ax->GetObj());
    YxP<IYxDispFromComDispatch> bridge;
    ASSERT_EQ(S_OK, ax->GetObj()->QueryInterface(__uuidof(IYxDispFromComDispatch), reinterpret_cast<void**>(bridge.GetAddressOf())));
    YxP<IDispatch> disp(bridge->GetDispatch(), false);
    static const struct
    {
        const wchar_t* url;
        bool cancelled;
    } kUrls[] = {{L"about:blank", false},       {L"ABOUT:blank", false}, {L"https://example.com/", true},
                 {L"javascript:alert(1)", true}, {L"file:///C:/x", true},  {L"", true}};
    for (const auto& u : kUrls)
    {
        VARIANT arg, result;
        arg.vt = VT_BSTR;
        arg.bstrVal = ::SysAllocString(u.url);
        ::VariantInit(&result);
        ASSERT_EQ(S_OK, YxComInvoke(disp.Get(), ID_NAVIGATE, nullptr, DISPATCH_METHOD | YX_COMINVOKE_DISPID, &result, &arg, 1));
        ::VariantClear(&arg);
        EXPECT_EQ(VT_BOOL, result.vt);
        EXPECT_EQ(u.cancelled ? VARIANT_TRUE : VARIANT_FALSE, result.boolVal) << u.url;
    }
    // Six addresses, six events: cancelling does not keep the event from onevent.
    EXPECT_EQ("6", host.Global("navs"));  // the script still hears of each
}
