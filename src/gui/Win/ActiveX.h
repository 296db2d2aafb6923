// The "ax" item: a hosted ActiveX control whose IDispatch scripts reach as
// the item's `obj`, whose events reach the item's `onevent` with the event's
// name as `id` and its arguments by their declared names as `prms`, and
// which sees the keys of its window first.
#pragma once

#include "ItemClass.h"
#include "ItemClasses.h"
#include "Win/AxHost.h"

#include "YxGenI/ComDisp.h"
#include "YxGenI/SmartPtr.h"

#include "YxQuellix.h"

#include <ocidl.h>

#include <string>
#include <vector>

// The success code of the host callback's CreateObject for a type it does
// not know.
#define YX_S_QUI_TYPE_UNKNOWN ((HRESULT)0x00004005)

// The host callback the controls are first offered to; tests put theirs here
// (null: the engine's of the thread). Returns the previous one.
IYxQuellixEngineCb* CGuiSetAxObjectFactory(IYxQuellixEngineCb* factory);

// COM for the thread while hosted controls exist: the first Enter
// initialises an apartment, the last Leave uninitialises it.
HRESULT CGuiAxComEnter();
void CGuiAxComLeave();
int32_t CGuiAxComCount();

// One event of the control's source interface.
struct CGuiAxEvent
{
    MEMBERID id;
    std::string name;
    std::vector<std::string> params;
};

class CItemClass_ActiveX : public CGuiItemClassBase
{
public:
    CItemClass_ActiveX();
    static HRESULT Create(CGuiItemClassBase** out);

    void* QueryImpl(const char* name) override;
    HWND GetHwnd() override { return m_host.Get(); }
    HRESULT Init() override;
    void MeasureContent(SIZE* size, bool) override { size->cx = size->cy = 10; }
    void ShowMove(bool visible, const SIZE& size, const POINT& pos) override;
    bool HandleDispatch(void* msg) override;
    HRESULT ResolveName(const char* name, IYxDisp** out) override;
    void DestroyWindow() override;

    // The script object over the control's IDispatch (null without one).
    IYxDisp* GetObj() const { return m_obj.Get(); }
    const std::vector<CGuiAxEvent>& GetEvents() const { return m_events; }
    bool IsAdvised() const { return m_cookie != 0; }
    // The event sink's call, as the control makes it.
    void RunEvent(MEMBERID id, const DISPPARAMS* args);

private:
    // The sink: IDispatch only, not counted (it lives with the class).
    class Sink : public IDispatch
    {
    public:
        explicit Sink(CItemClass_ActiveX* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
        STDMETHODIMP_(ULONG) AddRef() override { return 0; }
        STDMETHODIMP_(ULONG) Release() override { return 0; }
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
        STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* args, VARIANT*, EXCEPINFO*, UINT*) override
        {
            m_owner->RunEvent(id, args);
            return S_OK;
        }

    private:
        CItemClass_ActiveX* m_owner;
    };

    ~CItemClass_ActiveX() override;
    HRESULT CreateControl();
    HRESULT BuildEvents(IDispatch* disp, IUnknown* control);
    void GuardNavigation(const CGuiAxEvent& event, const DISPPARAMS* args);

    CGuiAxHostWindow m_host;
    CGuiWinStdPart m_winStd;
    Sink m_sink;
    YxP<IYxDisp> m_obj;
    YxP<IOleInPlaceActiveObject> m_inPlace;
    YxP<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
    std::vector<CGuiAxEvent> m_events;  // sorted by id
    bool m_comEntered = false;
};
