// The base's hot-key list and the applier.
#include "HotKeyApplier.h"

#include "SysWnd.h"
#include "YxGenI/DispPath.h"
#include "YxGenI/Hooks.h"

// The class id under which HotKeyApplierCreate makes the applier; it must stay equal to the one
// given to YX_DEFINE_CLASS below.
const CLSID CLSID_CMainAppHotKeyApplier = {
    0x5B0CB029, 0x1A35, 0x49A7, {0xB6, 0x58, 0x64, 0xF1, 0xFC, 0xB7, 0xF9, 0xA9}};

YX_DEFINE_CLASS(CMainAppHotKeyApplier, CLSID_CMainAppHotKeyApplier, 0, L"", IEntryPoint_CMainAppHotKeyApplier)

namespace {

// Slot 0 holds the result, so the arguments start at 1: _DispFunc_Set reads Id from values[1] and
// Key from values[2]. Reordering this table means changing those indexes too.
const YX_DISP_PARAM kSetParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                    {"Id", YX_VALKIND_U32, YX_DISP_PARAM_IN},
                                    {"Key", YX_VALKIND_DISP, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kFinalizeParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT}};

// One member of the key object converted to the kind preset in `out`
// (a record's byte and a script's number both read as a 32-bit number).
HRESULT ReadMember(IYxDisp* key, const char* name, YX_VAL& out)
{
    out.ResetToKind(out.kind);
    return YxDispInvokeByPath(key, name, 1, &out, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
}

}  // namespace

YX_DISP_TABLE(CMainAppHotKeyApplierImpl, 5, YX_DISP_ROOT)
YX_DISP_MEMBER(CMainAppHotKeyApplierImpl, Set, kSetParams)
YX_DISP_MEMBER(CMainAppHotKeyApplierImpl, Finalize, kFinalizeParams)

// --- the base's list ------------------------------------------------------------------

HRESULT CMainAppBaseImpl::RegisterHotKey(uint32_t id, uint8_t modifiers, uint8_t key)
{
    // The whole list is scanned before anything changes. A combination held by another id is
    // refused, while a known id is rebound in place, so an id has at most one entry. With {id 1,
    // modifiers 2, key 0x43} listed, (2, 2, 0x43) returns YX_APP_E_HOTKEY_IN_USE and (1, 2, 0x44)
    // rewrites the entry.
    HotKeyE* same = nullptr;
    for (UINT i = 0; i < m_hotKeys.GetCount(); ++i)
    {
        HotKeyE* e = m_hotKeys.GetAt(i);
        if (e->id == id)
            same = e;
        else if (e->modifiers == modifiers && e->key == key)
            return YX_APP_E_HOTKEY_IN_USE;
    }
    if (!same)
    {
        HRESULT hr = S_OK;
        same = m_hotKeys.Add(&hr);
        if (!same)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        same->id = id;
    }
    // The entry is filled in before the system is asked, so it stays listed, and GetHotKeys
    // reports it, even when there is no window or the registration fails.
    same->modifiers = modifiers;
    same->key = key;
    HWND wnd = GetSysWindow();
    if (!wnd)
        return YX_E_INVALID_STATE;
    HRESULT hr = YxRegisterHotKey(wnd, static_cast<int>(id), modifiers, key);
    if (FAILED(hr))
        Trace(YX_LOG_WARNING, L"Hot key %u (modifiers 0x%02X, key 0x%02X): 0x%08X", id, modifiers, key, hr);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMainAppBaseImpl::UnregisterHotKeys()
{
    HWND wnd = GetSysWindow();
    // System results are ignored because a listed key may never have been registered. Without a
    // window only the list is emptied.
    for (UINT i = 0; i < m_hotKeys.GetCount(); ++i)
        if (wnd)
            (void)YxUnregisterHotKey(wnd, static_cast<int>(m_hotKeys.GetAt(i)->id));
    m_hotKeys.SetCount(0);
    return S_OK;
}

HRESULT CMainAppBaseImpl::GetHotKeys(YxArrDataT<HotKeyE>& out) const
{
    HRESULT hr = out.SetCount(0);
    for (UINT i = 0; SUCCEEDED(hr) && i < m_hotKeys.GetCount(); ++i)
    {
        HotKeyE* e = out.Add(&hr);
        if (e)
            *e = *m_hotKeys.GetAt(i);
        else if (SUCCEEDED(hr))
            hr = E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CMainAppBaseImpl::HotKeyApplierCreate(IYxDisp** out)
{
    return YxCreateByEntryPoint<CMainAppHotKeyApplier, IEntryPoint_CMainAppHotKeyApplier>(CLSID_CMainAppHotKeyApplier,
                                                                                          out, this);
}

// --- the applier --------------------------------------------------------------------------

HRESULT CMainAppHotKeyApplierImpl::InitApi(CMainAppBaseImpl* owner)
{
    if (!owner)
        return E_INVALIDARG;
    m_owner = owner;
    // The copy must come first, since UnregisterHotKeys empties the list it is taken from. If
    // copying fails, the owner's keys stay registered.
    HRESULT hr = owner->GetHotKeys(m_snapshot);
    if (FAILED(hr))
        return hr;
    return owner->UnregisterHotKeys();
}

CMainAppHotKeyApplierImpl::~CMainAppHotKeyApplierImpl()
{
    // Covers a script that drops the object without calling Finalize. The owner is a plain
    // pointer, so it must outlive the applier.
    if (m_owner)
        Finalize();
}

HRESULT CMainAppHotKeyApplierImpl::Set(uint32_t id, IYxDisp* key, HRESULT* result)
{
    *result = S_FALSE;
    if (!key)
        return E_INVALIDARG;
    // All three members are read before anything is registered, so a key object lacking one fails
    // the call without side effects.
    YX_VAL enable(YX_VALKIND_BOOL), modifiers(YX_VALKIND_U32), vk(YX_VALKIND_U32);
    HRESULT hr = ReadMember(key, "Enable", enable);
    if (SUCCEEDED(hr))
        hr = ReadMember(key, "Modifiers", modifiers);
    if (SUCCEEDED(hr))
        hr = ReadMember(key, "Key", vk);
    if (FAILED(hr))
        return hr;
    return SetKey(id, enable.GetBool(false), static_cast<uint8_t>(modifiers.GetUInt32(0)),
                  static_cast<uint8_t>(vk.GetUInt32(0)), result);
}

HRESULT CMainAppHotKeyApplierImpl::SetKey(uint32_t id, bool enable, uint8_t modifiers, uint8_t key, HRESULT* result)
{
    *result = S_FALSE;
    // A disabled key leaves S_FALSE in the result and m_failed as it was, so it never causes a
    // rollback.
    if (!enable)
        return S_OK;
    *result = m_owner->RegisterHotKey(id, modifiers, key);
    // The failure is only remembered here and reported through result; the call itself succeeds,
    // so a caller can go on with further keys before Finalize.
    if (FAILED(*result))
        m_failed = true;
    return S_OK;
}

HRESULT CMainAppHotKeyApplierImpl::Finalize()
{
    // With no failed Set the new keys stay and the snapshot goes unused.
    if (!m_failed || !m_owner)
        return S_OK;
    // Keys that Set added must go first. If id 2 had taken the combination the snapshot holds for
    // id 1, restoring id 1 would otherwise be refused as in use.
    m_owner->UnregisterHotKeys();
    for (UINT i = 0; i < m_snapshot.GetCount(); ++i)
    {
        const CMainAppBaseImpl::HotKeyE* e = m_snapshot.GetAt(i);
        HRESULT hr = m_owner->RegisterHotKey(e->id, e->modifiers, e->key);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CMainAppHotKeyApplierImpl::_DispFunc_Set(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (YxValOpCode(op) != YX_OBJOP_GET)
        return E_NOTIMPL;
    IYxDisp* key = values[2].GetDisp(nullptr);
    if (!key)
        return E_INVALIDARG;
    // Two outcomes are kept apart: bad arguments fail the invocation, while the registration's own
    // code is returned as a number in slot 0, for instance 1 (S_FALSE) for a disabled key.
    HRESULT result = S_OK;
    HRESULT hr = Set(values[1].GetUInt32(0), key, &result);
    if (FAILED(hr))
        return hr;
    return values[0].SetUInt32(static_cast<uint32_t>(result));
}

HRESULT CMainAppHotKeyApplierImpl::_DispFunc_Finalize(uint32_t, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (YxValOpCode(op) != YX_OBJOP_GET)
        return E_NOTIMPL;
    return values[0].SetUInt32(static_cast<uint32_t>(Finalize()));
}
