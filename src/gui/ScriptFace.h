#pragma once

#include "YxGenI/Disp.h"

#include <windows.h>

// The script face of an item class: a heap object whose only interface is
// IYxDisp, starting with the one reference its creator holds. The concrete
// face adds its members (YX_DISP_CLASS) and what it points at.
class CGuiScriptFace : public CYxDispImpl
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, __uuidof(IYxDisp)) || IsEqualGUID(riid, IID_IUnknown))
        {
            *out = static_cast<IYxDisp*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = ::InterlockedDecrement(&m_refs);
        if (!n)
            delete this;
        return static_cast<ULONG>(n);
    }

protected:
    virtual ~CGuiScriptFace() {}

private:
    volatile LONG m_refs = 1;
};
