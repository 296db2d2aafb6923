// The contract of an extension library "<id>.Dll": DllGetClassObject gives
// the entry object for YX_QUELLIX_EXT_ENTRY_CLSID (asked with that id as the
// interface id), which answers IYxQuellixExtension; DllCanUnloadNow says
// when the module may go.
#pragma once

#include "YxGenI/Base.h"

#include <unknwn.h>

// The engine version a library must be built for: 1.2.
#define YX_QUELLIX_EXT_VERSION 0x00010002u
// A class no extension declares (a success).
#define YX_QUELLIX_S_NO_EXT_CLASS ((HRESULT)0x00070490)

// {93BFC718-7324-4ECB-BFC4-14DE5D415FE8}
extern const CLSID YX_QUELLIX_EXT_ENTRY_CLSID;

// {0EA9B100-E361-430B-9A8F-BDFF62EEDAE9}
struct IYxQuellixExtension : public IUnknown
{
    // Major in the high 16 bits, minor in the low 16 bits.
    virtual uint32_t STDMETHODCALLTYPE GetEngineVersion() = 0;
    // The implementation of one item class for the item.
    virtual HRESULT STDMETHODCALLTYPE CreateItemClass(IUnknown* item, const char* className, IUnknown** out) = 0;
};
extern const IID IID_IYxQuellixExtension;
