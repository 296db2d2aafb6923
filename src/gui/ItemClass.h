// The item-class interface: what gives an item of a layout its behaviour (a
// native control, a top window, a windowless item). The item tree calls these
// operations; every class inherits the defaults and overrides what it does.
// Operations are declared in their fixed order; slots 20 and 27 are kept as
// placeholders that do nothing.
//
// An item class is owned by its item. Its own count starts at 1 (the
// creator's reference, handed to the item); every further reference also
// holds the item (and so the whole tree) alive.
#pragma once

#include "YxGenI/Base.h"
#include "YxGenI/Disp.h"
#include "YxGenI/Str.h"
#include "YxGenI/Val.h"

class CGuiItem;
class CGuiTop;
struct CGuiTreeHost;
class YxQuellixEngineWin;
struct CGuiLayoutRequest;

// Item event ids.
#define YX_QUI_EVENT_NATIVE (-1)
#define YX_QUI_EVENT_CLICK (-600)
#define YX_QUI_EVENT_MENU (-607)
#define YX_QUI_EVENT_VALUE_CHANGED (-610)
#define YX_QUI_EVENT_SELECTION (-527)
#define YX_QUI_EVENT_ITEMS_CHANGED (-531)

// Layout information of a class for an offered size.
struct CGuiLayoutInfo
{
    RECT extra;  // decoration: left, top, right, bottom
    SIZE minimum;
    SIZE maximum;
};

class CGuiItemClassBase
{
public:
    CGuiItemClassBase() : m_item(nullptr), m_className(nullptr), m_refs(1) {}
    CGuiItemClassBase(const CGuiItemClassBase&) = delete;
    CGuiItemClassBase& operator=(const CGuiItemClassBase&) = delete;

    // 0-2
    virtual HRESULT QueryInterface(REFIID, void** out);
    virtual ULONG AddRef();
    virtual ULONG Release();
    // 3-6
    virtual void AttachItem(CGuiItem* item) { SetItem(item); }
    virtual void SetClassName(const char* name) { m_className = name; }
    virtual const char* GetClassName() { return m_className ? m_className : ""; }
    virtual CGuiTop* GetTopObject() { return nullptr; }
    // 7-9
    virtual YxQuellixEngineWin* GetEngineWin();
    virtual CGuiTreeHost* GetEngine();
    virtual void* QueryImpl(const char* name);
    // 10-15
    virtual HWND GetHwnd() { return nullptr; }
    virtual bool IsContainer() { return false; }
    virtual HRESULT Init() { return S_OK; }
    virtual HRESULT CreateChildClass(CGuiItem*, CGuiItemClassBase** out)
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    virtual HRESULT OnChildLoaded(CGuiItem*, uint32_t) { return S_OK; }
    virtual HRESULT OnChildrenLoaded() { return S_OK; }
    // 16-19
    virtual void Update(uint32_t flags);
    virtual void MeasureContent(SIZE* size, bool fitWidthToHeight)
    {
        (void)fitWidthToHeight;
        size->cx = size->cy = 0;
    }
    virtual void GetLayoutInfo(const SIZE& offered, CGuiLayoutInfo* info);
    virtual void AdjustRect(SIZE*, POINT*) {}
    // 20
    virtual void Reserved20(void*) {}
    // 21-27
    virtual bool OnShowChildren(bool) { return false; }
    virtual bool PositionsChildren() { return false; }
    virtual bool IsUpdateSuspended() { return false; }
    virtual bool IsTabLike() { return false; }
    virtual bool EnsureChildVisible(CGuiItem*, CGuiItem*) { return true; }
    virtual bool GetColumns(uint32_t*) { return false; }
    virtual void Reserved27(void*, void*) {}
    // 28-30
    virtual void GetTargetRect(SIZE* size, POINT* pos);
    virtual void ArrangeChildren(CGuiLayoutRequest*, const POINT&, bool) {}
    virtual void OnTimer() {}
    // 31-36
    virtual uint32_t GetValueKind() { return YX_VALKIND_EMPTY; }
    virtual HRESULT GetValue(YX_VAL*) { return S_FALSE; }
    virtual HRESULT SetValue(YX_VAL*) { return E_NOTIMPL; }
    virtual bool OnEvent(int32_t*, YX_VAL*) { return false; }
    virtual void SetEventSink(IUnknown*) {}
    virtual IUnknown* GetEventSink() { return nullptr; }
    // 37-41
    virtual HRESULT ResolveName(const char*, IYxDisp** out)
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    virtual bool StateIsValue() { return false; }
    virtual uint32_t GetStateKind() { return YX_VALKIND_EMPTY; }
    virtual HRESULT GetState(YX_VAL*) { return S_FALSE; }
    virtual HRESULT SetState(YX_VAL*) { return E_NOTIMPL; }
    // 42-45
    virtual HRESULT CompileAttrs(CGuiItem*) { return S_OK; }
    virtual HRESULT CompileAttrsPost(CGuiItem*) { return S_OK; }
    virtual void OnSubtreeCreated(void*) {}
    virtual bool HandleDispatch(void*) { return false; }
    // 46-52
    virtual HRESULT GetText(YxStrW*) { return E_NOTIMPL; }
    virtual void SetText(const wchar_t*) {}
    virtual void Enable(bool) {}
    virtual bool IsEnabled() { return true; }
    virtual void ShowMove(bool, const SIZE&, const POINT&) {}
    virtual HRESULT Draw(HDC, const RECT&) { return E_NOTIMPL; }
    virtual void Focus() {}
    // 53-55
    virtual CGuiItem* GetItem() { return m_item; }
    virtual void SetItem(CGuiItem* item) { m_item = item; }
    virtual void DestroyWindow() {}

protected:
    virtual ~CGuiItemClassBase() {}

    CGuiItem* m_item;
    const char* m_className;
    volatile LONG m_refs;
};

// The part of an item's class by name, null for a null item or class.
void* CGuiQueryClassImpl(CGuiItem* item, const char* name);
