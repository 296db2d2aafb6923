// Accessors: the objects through which a user of a storage tree opens
// elements by path without holding the tree's root. YxPropStgAccessor keeps
// one storage and opens paths relative to it through the storage manager's
// path walk; YxPropStgAccessorLoc sits in front of another accessor and looks
// a path up first in a folder named after the language and country, then in
// one named after the language, and last without a language folder.
#pragma once

#include "YxGenI/PropStg.h"

extern const CLSID CLSID_YxPropStgAccessor;     // {D7520D33-4549-4034-8343-6A6B273E4F56}
extern const CLSID CLSID_YxPropStgAccessorLoc;  // {D279E7EB-848A-4743-A6C1-919497D9877D}

struct IYxPropStgAccessor : public IUnknown
{
    // With a reference added; null when none is set.
    virtual IYxPropStg* STDMETHODCALLTYPE GetStorage() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStorage(IYxPropStg* stg) = 0;
    // The storage manager's OpenByPath on the storage; E_INVALIDARG without one.
    virtual HRESULT STDMETHODCALLTYPE Open(const wchar_t* path, IUnknown* object, IYxDisp* bag, uint32_t kind,
                                           uint32_t flags, YX_STGCOPY_CTX* ctx) = 0;
};
YX_DECLARE_IID(IYxPropStgAccessor, 0x3E328F8A, 0x96CA, 0x4A57, 0x82, 0x6E, 0x75, 0x53, 0x54, 0xC2, 0xB6, 0xD7)

// The language of storages that keep language variants (the localising
// accessor, the module resources).
struct IYxStgLanguage : public IUnknown
{
    // A value below 1024 (a primary language alone) gets the default sublanguage.
    virtual HRESULT STDMETHODCALLTYPE SetLanguage(uint16_t language) = 0;
    // The language in the low 16 bits.
    virtual uint32_t STDMETHODCALLTYPE GetLanguage() = 0;
    // The languages there are variants for, as a new array of 16-bit language ids.
    virtual HRESULT STDMETHODCALLTYPE GetLanguages(IYxArr** out) = 0;
};
YX_DECLARE_IID(IYxStgLanguage, 0xD79D24D1, 0xE8D8, 0x479F, 0x84, 0x52, 0xFA, 0x03, 0x2C, 0xCC, 0x96, 0x83)

// Creation arguments: the storage (null: none yet).
typedef IYxEntryPointT<IYxPropStgAccessor, IYxPropStg*> IEntryPoint_YxPropStgAccessor;
// Creation arguments: the inner accessor (required) and the base folder path
// (copied; null or empty: the inner accessor's root).
typedef IYxEntryPointT<IYxPropStgAccessor, IYxPropStgAccessor*, const wchar_t*> IEntryPoint_YxPropStgAccessorLoc;

// New heap objects (one reference for the caller).
HRESULT YxPropStgAccessorCreate(IYxPropStg* stg, IYxPropStgAccessor** out);
HRESULT YxPropStgAccessorLocCreate(IYxPropStgAccessor* inner, const wchar_t* base, IYxPropStgAccessor** out);
