// What scripts see of an item: its members (text, value, visible, data, ...)
// and its children by path (item.parent, item.top.Panel.BtnOK), and the
// execution context of one attribute run with its `item` and `data`.
#pragma once

#include "script/LuaScript.h"

#include "YxGenI/Disp.h"

class CGuiItem;

// The script face of one item; counted on the item's tree.
class CGuiItemScript : public CYxDispImpl, public IYxDispNameResolver
{
    YX_DISP_CLASS(CGuiItemScript)

public:
    explicit CGuiItemScript(CGuiItem* item) : m_item(item) {}
    void SetItem(CGuiItem* item) { m_item = item; }
    CGuiItem* GetItem() const { return m_item; }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE ResolveName(const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* item) override;

    HRESULT _DispFunc_Activate(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Apply(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_EnsureVisible(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_Focus(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_WaitForClose(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_data(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_enable(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_enablePhys(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_id(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_text(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_value(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_visible(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_visiblePhys(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);

private:
    CGuiItem* m_item;
};

// The execution context of one attribute run, on the caller's stack. Without
// an item (a text of no item) `item` is nil and `data` the call's data.
class CGuiScriptExecCtxImpl : public CYxDispImpl, public IYxDispNameResolver
{
    YX_DISP_CLASS(CGuiScriptExecCtxImpl)

public:
    CGuiScriptExecCtxImpl(CGuiItem* item, IYxDisp* data) : m_item(item), m_data(data) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ResolveName(const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* item) override;

    HRESULT _DispFunc_item(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);
    HRESULT _DispFunc_data(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);

private:
    CGuiItem* m_item;
    IYxDisp* m_data;
};
