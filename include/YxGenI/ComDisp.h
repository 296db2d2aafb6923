// The IDispatch bridge: COM automation objects used as script-visible
// framework objects. YxDispFromComDispatch answers IYxDisp from the wrapped
// object's type information; two conversions carry values between VARIANTs
// and tagged values; YxComInvoke calls IDispatch by name or id with COM's
// argument order and the exception text fixed; YxComApartment holds a
// thread's COM apartment.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Disp.h"

#include <oaidl.h>

// --- type information cache ------------------------------------------------------------

// The FUNCDESC slots of an entry, one per invoke kind.
#define YX_COM_SLOT_FUNC 0u    // INVOKE_FUNC
#define YX_COM_SLOT_GET 1u     // INVOKE_PROPERTYGET
#define YX_COM_SLOT_PUT 2u     // INVOKE_PROPERTYPUT
#define YX_COM_SLOT_PUTREF 3u  // INVOKE_PROPERTYPUTREF

// One member of a COM object: the type information that described it and its
// FUNCDESCs by invoke kind. The framework member id of the member is the
// entry's index in the cache, not its DISPID.
struct YxComTypeInfoEntry
{
    YxP<ITypeInfo> typeInfo;
    MEMBERID memid;
    FUNCDESC* funcs[4];

    YxComTypeInfoEntry();
    // Releases every FUNCDESC (ITypeInfo::ReleaseFuncDesc), then the type information.
    ~YxComTypeInfoEntry();
    YxComTypeInfoEntry(const YxComTypeInfoEntry&) = delete;
    YxComTypeInfoEntry& operator=(const YxComTypeInfoEntry&) = delete;
};

// Kept sorted by memid and searched by it.
class YxComTypeInfoEntryInfo : public YxArrDataInfoT<YxComTypeInfoEntryInfo, YxComTypeInfoEntry, const MEMBERID*, 5, 0>
{
public:
    int CompareKey(UINT_PTR, void*, UINT, const YxComTypeInfoEntry* item, const MEMBERID* key, UINT) const override;
    HRESULT InitFromKey(UINT_PTR, void*, UINT, YxComTypeInfoEntry* item, const MEMBERID* key, UINT) const override;
};
typedef YxArrDataT<YxComTypeInfoEntry, YxComTypeInfoEntryInfo> YxComTypeInfoCache;

// Every FUNCDESC of the type information and of the interfaces it implements,
// in the entry of its memid and the slot of its invoke kind. E_FAIL for null
// type information or a missing TYPEATTR, E_NOTIMPL for another invoke kind,
// YX_E_UNSUPPORTED for a second FUNCDESC in one slot.
HRESULT YxComCacheTypeInfoFuncs(YxComTypeInfoCache& cache, ITypeInfo* typeInfo);

// --- VARIANTs and tagged values ---------------------------------------------------------

// A tagged value flag of the bridge's Invoke: pass this value by value (the
// others go by reference, so that the callee can hand results back in them).
#define YX_VAL_F_BYVAL 0x08u

// The value kind of a VARIANT type (VT_ARRAY adds bit 31); 0 for the others.
uint32_t YxComVtToValKind(VARTYPE vt);
// The value kind of a type description, through its VT_PTR links: E_INVALIDARG
// for a null link, E_NOTIMPL for VT_CARRAY and VT_USERDEFINED.
HRESULT YxComTypeDescToValKind(const TYPEDESC* desc, uint32_t* kind);

// The VARIANT into the value (cleared first). wanted (0: the value's own kind
// before the call) chooses UTF-8 (65) or UTF-16 (66) for a BSTR. S_FALSE for
// VT_EMPTY and VT_PTR; E_NOTIMPL for arrays, vectors and the types no kind
// has; a dispatch object becomes the framework object it wraps, or a new
// bridge over it.
HRESULT YxComValFromVariant(const VARIANT* var, YX_VAL* val, uint32_t wanted);
// The value into the VARIANT (out and holder cleared first). With a holder the
// value goes there and out refers to it (VT_BYREF), unless the holder ended up
// VT_NULL. wanted: VT_HRESULT turns kind 7 into one. A bridge's object goes
// back as the COM object it wraps; other framework objects as a null dispatch.
HRESULT YxComVariantFromVal(YX_VAL* val, VARIANT* out, VARIANT* holder, VARTYPE wanted);

// --- invocation -------------------------------------------------------------------------

#define YX_COMINVOKE_DISPATCH_MASK 0x0FFFu  // the DISPATCH_ flags
#define YX_COMINVOKE_RAW_EXCEPTION 0x1000u  // the exception description unchanged
#define YX_COMINVOKE_REVERSED 0x2000u       // the arguments are in COM's order already
#define YX_COMINVOKE_PUT_BY_TYPE 0x4000u    // PUT or PUTREF by the value's type
#define YX_COMINVOKE_DISPID 0x8000u         // nameOrId is a DISPID, else a wide name

// IDispatch::Invoke by name or DISPID, with the arguments in the caller's
// order (the first argument first). A property put passes DISPID_PROPERTYPUT
// as its named argument, as COM requires. DISP_E_EXCEPTION becomes the
// exception's scode (or its wCode as 0x80040200 + wCode); the EXCEPINFO goes to
// the caller when asked for (its description on one line: "\r" dropped, "\n"
// turned into ". "), else its strings are freed. By-reference arguments come
// back in place.
HRESULT YxComInvoke(IDispatch* disp, uintptr_t nameOrId, EXCEPINFO* excepInfo, uint32_t flags, VARIANT* result,
                    VARIANT* args, uint32_t count);

// --- the bridge -------------------------------------------------------------------------

// {43FD6E8E-A623-4459-BD8E-576D6102C43F}
struct IYxDispFromComDispatch : public IYxDisp
{
    // S_FALSE when it is the object held already; null empties the bridge.
    virtual HRESULT STDMETHODCALLTYPE SetDispatch(IUnknown* obj) = 0;
    // With a reference added; null when none.
    virtual IDispatch* STDMETHODCALLTYPE GetDispatch() = 0;
};
YX_DECLARE_IID(IYxDispFromComDispatch, 0x43FD6E8E, 0xA623, 0x4459, 0xBD, 0x8E, 0x57, 0x6D, 0x61, 0x02, 0xC4, 0x3F)

// {163AD20A-B860-47FA-BDCB-358A3BE96923}: what a COM wrapper of a framework
// object answers, so that the object comes back unwrapped.
struct IYxDispUnwrap : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE Reserved() = 0;
    // The framework object it wraps, with a reference.
    virtual HRESULT STDMETHODCALLTYPE GetYxDisp(IYxDisp** out) = 0;
};
YX_DECLARE_IID(IYxDispUnwrap, 0x163AD20A, 0xB860, 0x47FA, 0xBD, 0xCB, 0x35, 0x8A, 0x3B, 0xE9, 0x69, 0x23)

// {125EC775-3E23-4C48-A11F-0F3973C765F3}
extern const CLSID CLSID_YxDispFromComDispatch;

class YxDispFromComDispatch : public ObjApiImplBase, public IYxDispFromComDispatch
{
    YX_DECLARE_CLASS(YxDispFromComDispatch)

public:
    using YxItfs = YxItfList<IYxDisp, IYxDispFromComDispatch>;

    // The COM object to wrap (null: empty).
    HRESULT InitApi(IUnknown* obj) { return obj ? SetDispatch(obj) : S_OK; }

    uint16_t STDMETHODCALLTYPE GetItemCount() override;
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override;
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE SetDispatch(IUnknown* obj) override;
    IDispatch* STDMETHODCALLTYPE GetDispatch() override;

private:
    HRESULT ItemParams(YX_DISP_ITEM_INFO& item, const YxComTypeInfoEntry& entry, bool names);
    HRESULT InvokeEntry(const YxComTypeInfoEntry& entry, uint32_t countWord, YX_VAL* values, YX_VALOP op);

    YxP<IDispatch> m_disp;
    YxP<ITypeInfo> m_typeInfo;
    YxComTypeInfoCache m_cache;
};

// Entry point: CreateObject(hr, outer, arg, allocator, COM object).
typedef IYxEntryPointT<IYxDispFromComDispatch, IUnknown*> IEntryPoint_YxDispFromComDispatch;

// A new bridge over the object (one reference for the caller).
HRESULT YxDispFromComDispatchCreate(IUnknown* obj, IYxDispFromComDispatch** out);

// --- apartments -------------------------------------------------------------------------

// The calling thread's COM apartment for the holder's lifetime.
class YxComApartment
{
public:
    YxComApartment() : m_inited(false) {}
    ~YxComApartment() { Uninit(); }
    YxComApartment(const YxComApartment&) = delete;
    YxComApartment& operator=(const YxComApartment&) = delete;

    // Apartment-threaded, or multithreaded; extra: the caller's
    // COINIT_DISABLE_OLE1DDE and COINIT_SPEED_OVER_MEMORY bits (others are
    // ignored). CoInitializeEx's answer (S_FALSE: already initialised, which
    // still needs its CoUninitialize).
    HRESULT Init(bool multithreaded, DWORD extra = 0);
    void Uninit();

private:
    bool m_inited;
};
