// The hot-key applier: a short-lived script object that takes a snapshot of
// the registered hot keys and unregisters them, registers new ones with Set,
// and when a Set failed brings the snapshot back at Finalize and again when
// it is released.
#pragma once

#include "App.h"
#include "YxGenI/ClassObj.h"

extern const CLSID CLSID_CMainAppHotKeyApplier;  // {5B0CB029-1A35-49A7-B658-64F1FCB7F9A9}

class CMainAppHotKeyApplierImpl : public ObjApiImplBase, public CYxDispImpl
{
    YX_DECLARE_CLASS(CMainAppHotKeyApplierImpl)
    YX_DISP_CLASS(CMainAppHotKeyApplierImpl)

public:
    using YxItfs = YxItfList<IYxDisp>;

    ~CMainAppHotKeyApplierImpl() override;
    // The snapshot of the owner's list; then the owner's hot keys are
    // unregistered.
    HRESULT InitApi(CMainAppBaseImpl* owner);

    // Set(Id, Key): registers Key ({Enable, Modifiers, Key}) under Id when
    // enabled; the member's result is that of the registration (S_FALSE when
    // not enabled).
    HRESULT _DispFunc_Set(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
    HRESULT _DispFunc_Finalize(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);

    HRESULT Set(uint32_t id, IYxDisp* key, HRESULT* result);
    // The same from the three values.
    HRESULT SetKey(uint32_t id, bool enable, uint8_t modifiers, uint8_t key, HRESULT* result);
    HRESULT Finalize();

private:
    CMainAppBaseImpl* m_owner = nullptr;
    YxArrDataT<CMainAppBaseImpl::HotKeyE> m_snapshot;
    bool m_failed = false;
};

typedef IYxEntryPointT<IYxDisp, CMainAppBaseImpl*> IEntryPoint_CMainAppHotKeyApplier;
typedef CMainAppHotKeyApplierImpl CMainAppHotKeyApplier;
