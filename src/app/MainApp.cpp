#include "MainApp.h"

#include "CommonApp/HotKeyApplier.h"
#include "MyAppMainBody.h"
#include "Switcher.h"

// Pause alone converts the last word; Shift+Pause the selection; Alt+Pause
// inverts the selection's case; Win+Ctrl+T translates it; Ctrl+Alt+V pastes
// plain text; Win+Alt+V opens the clipboard history.
const AppHotKeyDefault kAppDefaultHotKeys[6] = {
    {1, true, 0, VK_PAUSE},
    {2, true, MOD_SHIFT, VK_PAUSE},
    {3, true, MOD_ALT, VK_PAUSE},
    {4, true, MOD_WIN | MOD_CONTROL, 0x54},
    {5, true, MOD_CONTROL | MOD_ALT, 0x56},
    {6, true, MOD_WIN | MOD_ALT, 0x56},
};

HRESULT CMainAppImpl::ApplyHotKeys(const AppHotKeyDefault* keys, uint32_t count)
{
    YxP<IYxDisp> applier;
    HRESULT hr = HotKeyApplierCreate(applier.GetAddressOf());
    if (FAILED(hr))
        return hr;
    auto* impl = static_cast<CMainAppHotKeyApplierImpl*>(applier.Get());
    HRESULT first = S_OK;
    for (uint32_t i = 0; i < count; ++i)
    {
        HRESULT r = S_OK;
        hr = impl->SetKey(keys[i].id, keys[i].enable, keys[i].modifiers, keys[i].key, &r);
        if (FAILED(hr))
            return hr;
        if (FAILED(r) && SUCCEEDED(first))
            first = r;
    }
    hr = impl->Finalize();
    return FAILED(first) ? first : hr;
}

HRESULT CMainAppImpl::Init(const wchar_t* cmdLine, YxP<IYxPrm>& cmdLinePrms)
{
    HRESULT hr = CMainAppBaseImpl::Init(cmdLine, cmdLinePrms);
    if (FAILED(hr))
        return hr;
    if (FAILED(YxAppHeapWipeResult()))
        Trace(YX_LOG_WARNING, L"Wipe-on-free hook not installed: 0x%08X", YxAppHeapWipeResult());
    // A combination another program holds costs that hot key, not the start.
    hr = ApplyHotKeys(kAppDefaultHotKeys, 6);
    if (FAILED(hr))
        Trace(YX_LOG_WARNING, L"Hot keys: 0x%08X", hr);
    return S_OK;
}

void CMainAppImpl::OnHotKey(uint32_t id)
{
    Trace(YX_LOG_INFO, L"Hot key %u", id);
    if (id >= 1 && id <= 6 && m_switcher)
        m_switcher->DoAction(id);
}
