// The IDispatch bridge: the type-information cache, VARIANT conversions, the
// invoke helper, the bridge object and the apartment holder.
#include "YxGenI/ComDisp.h"

#include "values/ObjShared.h"

#include <oleauto.h>

const CLSID CLSID_YxDispFromComDispatch = {
    0x125EC775, 0x3E23, 0x4C48, {0xA1, 0x1F, 0x0F, 0x39, 0x73, 0xC7, 0x65, 0xF3}};

YX_DEFINE_CLASS(YxDispFromComDispatch, CLSID_YxDispFromComDispatch, 0, L"", IEntryPoint_YxDispFromComDispatch)

namespace {

// Item flag of the bridge's GetItemsInfo: the descriptors' names were
// allocated too (beside kYxItemParamsOwned).
const uint8_t kItemParamNamesOwned = 0x04;

// Operation bit 27: a method member read as a property (DISPATCH_PROPERTYGET alone).
const YX_VALOP kOpAsPropertyGet = 0x08000000u;

// Interfaces implemented by interfaces: real type libraries are a few levels
// deep; a loop in a broken one must end, not overflow the stack.
const uint32_t kMaxImplDepth = 16;

struct VtKind
{
    VARTYPE vt;
    uint32_t kind;
};
// A VARTYPE that is not listed, such as VT_INT, VT_UNKNOWN or VT_VARIANT, ends up as kind 0.
// VT_UI4 and VT_HRESULT share one kind, so the way back to a VARIANT needs the wanted type to tell
// them apart.
const VtKind kVtKinds[] = {
    {VT_BOOL, YX_VALKIND_BOOL},   {VT_I1, YX_VALKIND_I8},     {VT_UI1, YX_VALKIND_U8},
    {VT_I2, YX_VALKIND_I16},      {VT_UI2, YX_VALKIND_U16},   {VT_I4, YX_VALKIND_I32},
    {VT_UI4, YX_VALKIND_U32},     {VT_I8, YX_VALKIND_I64},    {VT_UI8, YX_VALKIND_U64},
    {VT_HRESULT, YX_VALKIND_U32}, {VT_R4, YX_VALKIND_FLOAT},  {VT_R8, YX_VALKIND_DOUBLE},
    {VT_DATE, YX_VALKIND_TIME},   {VT_BSTR, YX_VALKIND_STRW}, {VT_DISPATCH, YX_VALKIND_DISP},
};

// INVOKEKIND values are bits (1, 2, 4, 8), so they cannot index the funcs array of a cache entry
// directly. The 4 for an unknown kind lies one past the last slot, and CacheFuncs refuses it.
uint32_t SlotOfInvKind(INVOKEKIND k)
{
    switch (k)
    {
    case INVOKE_FUNC: return YX_COM_SLOT_FUNC;
    case INVOKE_PROPERTYGET: return YX_COM_SLOT_GET;
    case INVOKE_PROPERTYPUT: return YX_COM_SLOT_PUT;
    case INVOKE_PROPERTYPUTREF: return YX_COM_SLOT_PUTREF;
    default: return 4;
    }
}

// A VARIANT array that clears its elements when it goes.
class VariantArray
{
public:
    // If the allocation fails, m_v stays null and both loops skip their work, so the owner must
    // test Ok() before using an element.
    explicit VariantArray(uint32_t n) : m_n(n), m_v(nullptr)
    {
        if (n)
            m_v = static_cast<VARIANT*>(YxMemRealloc(n * sizeof(VARIANT), nullptr));
        for (uint32_t i = 0; m_v && i < n; ++i)
            ::VariantInit(&m_v[i]);
    }
    // VariantClear frees strings and releases interfaces, but leaves alone what a VT_BYREF element
    // points to.
    ~VariantArray()
    {
        for (uint32_t i = 0; m_v && i < m_n; ++i)
            ::VariantClear(&m_v[i]);
        YxMemFree(m_v);
    }
    // A copy would clear and free the same elements a second time.
    VariantArray(const VariantArray&) = delete;
    VariantArray& operator=(const VariantArray&) = delete;
    // An array of zero elements is fine too; its Get() is null, which YxComInvoke reads as "not
    // reversed".
    bool Ok() const { return !m_n || m_v; }
    VARIANT* Get() const { return m_v; }
    VARIANT& operator[](uint32_t i) const { return m_v[i]; }

private:
    uint32_t m_n;
    VARIANT* m_v;
};

HRESULT BstrFromUtf8(const char* text, UINT length, BSTR* out)
{
    *out = nullptr;
    // Null text stays a null BSTR with S_OK, while empty text becomes an allocated BSTR of length
    // 0.
    if (!text)
        return S_OK;
    // The first call only measures. Length 0 is kept away from MultiByteToWideChar, which reports
    // it as an error.
    int n = length ? ::MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0) : 0;
    if (length && !n)
        return YxHresFromWin32(::GetLastError());
    // SysAllocStringLen adds room for the terminator and writes it, so n counts the characters
    // alone.
    BSTR b = ::SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (!b)
        return E_OUTOFMEMORY;
    if (n)
        ::MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), b, n);
    *out = b;
    return S_OK;
}

// The exception description on one line.
void OneLine(BSTR* text)
{
    if (!*text)
        return;
    // Each line feed turns into two characters, a full stop and a space, so it needs one extra.
    // Carriage returns are dropped: "a", CR, LF, "b" is 4 long, gets room for 5 and comes out as
    // "a. b", 4 characters.
    UINT n = ::SysStringLen(*text), extra = 0;
    for (UINT i = 0; i < n; ++i)
        if ((*text)[i] == L'\n')
            ++extra;
    BSTR b = ::SysAllocStringLen(nullptr, n + extra);
    if (!b)
        return;
    UINT j = 0;
    for (UINT i = 0; i < n; ++i)
    {
        wchar_t c = (*text)[i];
        if (c == L'\r')
            continue;
        if (c == L'\n')
        {
            b[j++] = L'.';
            b[j++] = L' ';
        }
        else
            b[j++] = c;
    }
    b[j] = 0;
    // A BSTR stores its length in front of the text, so writing an earlier terminator does not
    // shorten it; a second BSTR of exactly j characters is needed.
    BSTR shorter = ::SysAllocStringLen(b, j);
    ::SysFreeString(b);
    // When memory runs out, here or above, the caller keeps the description as it was.
    if (shorter)
    {
        ::SysFreeString(*text);
        *text = shorter;
    }
}

void FreeExcepInfo(EXCEPINFO* ei)
{
    ::SysFreeString(ei->bstrSource);
    ::SysFreeString(ei->bstrDescription);
    ::SysFreeString(ei->bstrHelpFile);
    // With the fields nulled, a second call on the same structure frees nothing twice.
    ei->bstrSource = ei->bstrDescription = ei->bstrHelpFile = nullptr;
}

// Caches a type's own functions first and then, one level deeper, those of the interfaces it
// implements, so the most derived declaration of a member claims the entry. On failure the entries
// added so far stay in the cache, and the caller has to empty it.
HRESULT CacheFuncs(YxComTypeInfoCache& cache, ITypeInfo* ti, uint32_t depth)
{
    if (!ti)
        return E_FAIL;
    // Depth 0 is the type itself, so 16 levels below it are accepted and the 17th is refused.
    if (depth > kMaxImplDepth)
        return YX_E_SIZE_LIMIT;
    TYPEATTR* attr = nullptr;
    if (FAILED(ti->GetTypeAttr(&attr)) || !attr)
        return E_FAIL;
    // From here on errors leave the loops through hr instead of returning, because the type
    // attributes must be released at the end.
    HRESULT hr = S_OK;
    for (UINT i = 0; i < attr->cFuncs && SUCCEEDED(hr); ++i)
    {
        FUNCDESC* fd = nullptr;
        hr = ti->GetFuncDesc(i, &fd);
        if (FAILED(hr))
            break;
        uint32_t slot = SlotOfInvKind(fd->invkind);
        if (slot > 3)
        {
            ti->ReleaseFuncDesc(fd);
            hr = E_NOTIMPL;
            break;
        }
        // The true asks for a missing entry to be added. All functions with one member id share
        // that entry: a property with a getter and a setter fills two slots of it.
        YxComTypeInfoEntry* e = cache.FindByKey(&fd->memid, sizeof(MEMBERID), true, &hr);
        if (!e)
        {
            ti->ReleaseFuncDesc(fd);
            hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
            break;
        }
        // The first type that describes a member owns the entry. The reference keeps that type
        // alive as long as its descriptors are cached.
        if (!e->typeInfo)
            e->typeInfo.Assign(ti);
        if (e->typeInfo.Get() != ti || e->funcs[slot])
        {
            ti->ReleaseFuncDesc(fd);
            // A member that an implemented interface declares again (the
            // dispinterface of a dual interface repeats IDispatch's own) is
            // the derived one's; only one type describing a member twice is
            // an error.
            if (depth == 0 && e->typeInfo.Get() == ti)
                hr = YX_E_UNSUPPORTED;
            continue;
        }
        // The descriptor now belongs to the entry, whose destructor releases it; every other path
        // in this loop that got a descriptor releases it on the spot.
        e->funcs[slot] = fd;
    }
    // This must follow the loop above: were the interfaces cached first, their declarations would
    // claim the entries ahead of the derived type's.
    for (UINT j = 0; j < attr->cImplTypes && SUCCEEDED(hr); ++j)
    {
        HREFTYPE ref = 0;
        YxP<ITypeInfo> impl;
        hr = ti->GetRefTypeOfImplType(j, &ref);
        if (SUCCEEDED(hr))
            hr = ti->GetRefTypeInfo(ref, impl.GetAddressOf());
        if (SUCCEEDED(hr))
            hr = CacheFuncs(cache, impl, depth + 1);
    }
    ti->ReleaseTypeAttr(attr);
    return hr;
}

// A return type that carries a value (not nothing, not a bare HRESULT).
bool CarriesValue(const TYPEDESC& t) { return t.vt != VT_EMPTY && t.vt != VT_VOID && t.vt != VT_HRESULT; }

// A kind for a descriptor: types no kind has are described as "any" (an
// enumeration is VT_USERDEFINED) rather than hiding the whole member.
uint32_t DescKind(const TYPEDESC& t)
{
    uint32_t kind = 0;
    return SUCCEEDED(YxComTypeDescToValKind(&t, &kind)) ? kind : 0;
}

}  // namespace

// --- type information cache ------------------------------------------------------------

YxComTypeInfoEntry::YxComTypeInfoEntry() : memid(MEMBERID_NIL), funcs{nullptr, nullptr, nullptr, nullptr} {}

// A FUNCDESC has to go back to the ITypeInfo that supplied it, so the descriptors are released
// before the reference to the type information is dropped.
YxComTypeInfoEntry::~YxComTypeInfoEntry()
{
    for (FUNCDESC*& fd : funcs)
    {
        if (fd && typeInfo)
            typeInfo->ReleaseFuncDesc(fd);
        fd = nullptr;
    }
    typeInfo.Release();
}

int YxComTypeInfoEntryInfo::CompareKey(UINT_PTR, void*, UINT, const YxComTypeInfoEntry* item, const MEMBERID* key,
                                       UINT) const
{
    // Member ids are signed and cover the whole 32-bit range, so they are compared, not
    // subtracted: the lowest id minus 1 would overflow.
    return item->memid < *key ? -1 : (item->memid > *key ? 1 : 0);
}

HRESULT YxComTypeInfoEntryInfo::InitFromKey(UINT_PTR, void*, UINT, YxComTypeInfoEntry* item, const MEMBERID* key,
                                            UINT) const
{
    // Only the id is set here; CacheFuncs fills in the type information and the slots afterwards.
    item->memid = *key;
    return S_OK;
}

HRESULT YxComCacheTypeInfoFuncs(YxComTypeInfoCache& cache, ITypeInfo* typeInfo)
{
    return CacheFuncs(cache, typeInfo, 0);
}

// --- kinds ---------------------------------------------------------------------------------

uint32_t YxComVtToValKind(VARTYPE vt)
{
    uint32_t kind = 0;
    // The mask removes VT_BYREF and VT_ARRAY, so VT_BYREF | VT_I4 gives the same kind as VT_I4.
    VARTYPE base = vt & VT_TYPEMASK;
    for (const VtKind& k : kVtKinds)
        if (k.vt == base)
            kind = k.kind;
    // The array bit is added even when the element type has no kind; the result is then the array
    // bit alone.
    if (vt & VT_ARRAY)
        kind |= YX_VALKIND_ARR;
    return kind;
}

HRESULT YxComTypeDescToValKind(const TYPEDESC* desc, uint32_t* kind)
{
    *kind = 0;
    // VT_PTR links, as many as there are (a type library could chain them for ever).
    for (uint32_t n = 0; desc && desc->vt == VT_PTR; ++n)
    {
        // The counter starts at 0, so 65 links are followed and the 66th is refused.
        if (n > 64)
            return E_INVALIDARG;
        desc = desc->lptdesc;
    }
    if (!desc)
        return E_INVALIDARG;
    // These types need a further description to be understood, so they fail with kind 0. A simple
    // type without a kind also yields 0, but with S_OK.
    if (desc->vt == VT_CARRAY || desc->vt == VT_USERDEFINED)
        return E_NOTIMPL;
    *kind = YxComVtToValKind(desc->vt);
    return S_OK;
}

// --- conversions -----------------------------------------------------------------------------

HRESULT YxComValFromVariant(const VARIANT* var, YX_VAL* val, uint32_t wanted)
{
    if (!var || !val)
        return E_INVALIDARG;
    // The old kind is read before Reset, because it decides below whether a string comes back
    // narrow or wide when wanted is 0.
    const uint32_t current = val->kind;
    val->Reset();
    val->kind = YX_VALKIND_EMPTY;
    VARTYPE vt = V_VT(var);
    // After this or any later refusal of a type the caller finds val empty, not holding its former
    // value.
    if (vt & (VT_ARRAY | VT_VECTOR | VT_RESERVED))
        return E_NOTIMPL;
    const bool byRef = (vt & VT_BYREF) != 0;
    VARTYPE base = vt & VT_TYPEMASK;
    if (byRef && base == VT_VARIANT)
    {
        // Only one level of indirection is followed. An inner VARIANT that is itself by reference
        // is refused, so the call below cannot recurse again.
        const VARIANT* inner = V_VARIANTREF(var);
        if (!inner || (V_VT(inner) & VT_BYREF))
            return E_NOTIMPL;
        // The nested call takes its string preference from val->kind, which was set to empty
        // above, so the former kind is put back first.
        val->kind = current;
        return YxComValFromVariant(inner, val, wanted);
    }
    // The simple values of a VARIANT share one union, so the address of llVal serves for each type
    // below, just as the by-reference pointer does.
    const void* p = byRef ? V_BYREF(var) : static_cast<const void*>(&var->llVal);
    if (byRef && !p && base != VT_EMPTY)
        return E_INVALIDARG;
    switch (base)
    {
    // S_FALSE tells the caller that the conversion worked but there was no value; val stays empty.
    case VT_EMPTY: return S_FALSE;
    case VT_PTR: return S_FALSE;
    case VT_BOOL:
        val->kind = YX_VALKIND_BOOL;
        // VARIANT_TRUE is -1, and any other non-zero value counts as true as well.
        val->data.bv = *static_cast<const VARIANT_BOOL*>(p) != 0;
        return S_OK;
    // The signed and unsigned types share a case because only the bits are copied and the kind
    // carries the sign: a VT_I1 of -1 is stored as 0xFF with kind YX_VALKIND_I8.
    case VT_I1:
    case VT_UI1:
        val->kind = YxComVtToValKind(base);
        val->data.u8 = *static_cast<const uint8_t*>(p);
        return S_OK;
    case VT_I2:
    case VT_UI2:
        val->kind = YxComVtToValKind(base);
        val->data.u16 = *static_cast<const uint16_t*>(p);
        return S_OK;
    case VT_I4:
    case VT_UI4:
    case VT_HRESULT:
        val->kind = YxComVtToValKind(base);
        val->data.u32 = *static_cast<const uint32_t*>(p);
        return S_OK;
    case VT_I8:
    case VT_UI8:
        val->kind = YxComVtToValKind(base);
        val->data.u64 = *static_cast<const uint64_t*>(p);
        return S_OK;
    case VT_R4:
        val->kind = YX_VALKIND_FLOAT;
        val->data.f = *static_cast<const float*>(p);
        return S_OK;
    case VT_R8:
        val->kind = YX_VALKIND_DOUBLE;
        val->data.d = *static_cast<const double*>(p);
        return S_OK;
    case VT_DATE:
    {
        // A DATE is a count of days in a double, so it goes by way of SYSTEMTIME to the 64-bit
        // FILETIME value. No time zone is applied in either step.
        SYSTEMTIME st;
        if (!::VariantTimeToSystemTime(*static_cast<const DATE*>(p), &st))
            return E_FAIL;
        FILETIME ft;
        if (!::SystemTimeToFileTime(&st, &ft))
            return YxHresFromWin32(::GetLastError());
        val->kind = YX_VALKIND_TIME;
        val->data.u64 = YxMakeUInt64(ft);
        return S_OK;
    }
    case VT_BSTR:
    {
        BSTR b = *static_cast<const BSTR*>(p);
        // An explicit wanted kind outranks the kind val had on entry. Anything but YX_VALKIND_STRA
        // gives wide text, also when both are 0.
        bool narrow = (wanted ? wanted : current) == YX_VALKIND_STRA;
        HRESULT hr = S_OK;
        if (narrow)
        {
            YxStrA s;
            // A null BSTR skips the assignment and is handed over as the string s starts out with.
            if (b)
                hr = s.AssignW(b, ::SysStringLen(b));
            if (SUCCEEDED(hr))
                hr = val->SetStrA(s);
            val->kind = YX_VALKIND_STRA;
        }
        else
        {
            YxStrW s;
            if (b)
                hr = s.AssignPart(b, ::SysStringLen(b));
            if (SUCCEEDED(hr))
                hr = val->SetStrW(s);
            val->kind = YX_VALKIND_STRW;
        }
        return hr;
    }
    case VT_DISPATCH:
    {
        IDispatch* d = *static_cast<IDispatch* const*>(p);
        val->kind = YX_VALKIND_DISP;
        if (!d)
            return S_OK;
        // An IDispatch that only wraps one of the framework's own objects is unwrapped, so that
        // object does not end up behind a wrapper and a bridge at once.
        YxP<IYxDispUnwrap> wrapper;
        if (SUCCEEDED(wrapper.Query(d)))
        {
            IYxDisp* own = nullptr;
            HRESULT hr = wrapper->GetYxDisp(&own);
            if (SUCCEEDED(hr))
                val->data.p = own;
            return hr;
        }
        IYxDispFromComDispatch* bridge = nullptr;
        HRESULT hr = YxDispFromComDispatchCreate(d, &bridge);
        // The reference from the creation passes to val, so it is not released here.
        if (SUCCEEDED(hr))
            val->data.p = static_cast<IYxDisp*>(bridge);
        return hr;
    }
    default: return E_NOTIMPL;
    }
}

// With a holder, the value itself goes into the holder and out merely points at it, so that the
// called object can write a new value back. The holder must then stay at its address for as long
// as out is used. Both VARIANTs are cleared first, so they must be initialised on entry.
HRESULT YxComVariantFromVal(YX_VAL* val, VARIANT* out, VARIANT* holder, VARTYPE wanted)
{
    if (!val || !out)
        return E_INVALIDARG;
    ::VariantClear(out);
    if (holder)
        ::VariantClear(holder);
    if (YxValIsArrKind(val->kind))
        return E_NOTIMPL;
    VARIANT* t = holder ? holder : out;
    HRESULT hr = S_OK;
    // The null flag outranks the kind, so whatever data the value still has is ignored.
    if (val->flags & YX_VAL_F_NULL)
        V_VT(t) = VT_NULL;
    else
        switch (val->kind)
        {
        case YX_VALKIND_EMPTY: V_VT(t) = VT_NULL; break;
        case YX_VALKIND_BOOL:
            V_VT(t) = VT_BOOL;
            // A C++ true is 1 but VARIANT_TRUE is -1, hence the choice instead of a cast.
            V_BOOL(t) = val->data.bv ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case YX_VALKIND_I8:
            V_VT(t) = VT_I1;
            V_I1(t) = static_cast<CHAR>(val->data.i8);
            break;
        case YX_VALKIND_U8:
            V_VT(t) = VT_UI1;
            V_UI1(t) = val->data.u8;
            break;
        case YX_VALKIND_I16:
            V_VT(t) = VT_I2;
            V_I2(t) = val->data.i16;
            break;
        case YX_VALKIND_U16:
            V_VT(t) = VT_UI2;
            V_UI2(t) = val->data.u16;
            break;
        case YX_VALKIND_I32:
            V_VT(t) = VT_I4;
            V_I4(t) = val->data.i32;
            break;
        case YX_VALKIND_U32:
            // This is the one place where wanted matters: it restores the distinction that was
            // lost when VT_HRESULT became a plain 32-bit kind.
            V_VT(t) = wanted == VT_HRESULT ? VT_HRESULT : VT_UI4;
            V_UI4(t) = val->data.u32;
            break;
        case YX_VALKIND_I64:
            V_VT(t) = VT_I8;
            V_I8(t) = val->data.i64;
            break;
        case YX_VALKIND_U64:
            V_VT(t) = VT_UI8;
            V_UI8(t) = val->data.u64;
            break;
        case YX_VALKIND_FLOAT:
            V_VT(t) = VT_R4;
            V_R4(t) = val->data.f;
            break;
        case YX_VALKIND_DOUBLE:
            V_VT(t) = VT_R8;
            V_R8(t) = val->data.d;
            break;
        case YX_VALKIND_TIME:
        case YX_VALKIND_TIME_2:
        case YX_VALKIND_TIME_3:
        {
            // The reverse of the VT_DATE case above. V_VT is set only after both steps succeed, so
            // a failure leaves the target cleared.
            FILETIME ft;
            YxStoreUInt64(val->data.u64, &ft);
            SYSTEMTIME st;
            DATE date;
            if (!::FileTimeToSystemTime(&ft, &st))
                return YxHresFromWin32(::GetLastError());
            if (!::SystemTimeToVariantTime(&st, &date))
                return E_FAIL;
            V_VT(t) = VT_DATE;
            V_DATE(t) = date;
            break;
        }
        case YX_VALKIND_STRA:
        case YX_VALKIND_STRA_REF:
        {
            YxStrPieceA p = val->GetStrPieceA();
            BSTR b = nullptr;
            // A null piece is passed on as null and becomes a null BSTR, which differs from an
            // empty one.
            hr = BstrFromUtf8(p.m_p, p.m_p ? p.GetLength() : 0, &b);
            if (FAILED(hr))
                return hr;
            V_VT(t) = VT_BSTR;
            V_BSTR(t) = b;
            break;
        }
        case YX_VALKIND_STRW:
        case YX_VALKIND_STRW_REF:
        {
            YxStrPieceW p = val->GetStrPieceW();
            BSTR b = nullptr;
            // A null b means "no memory" only when there was text to copy; a null piece properly
            // leaves b null.
            if (p.m_p)
            {
                b = ::SysAllocStringLen(p.m_p, p.GetLength());
                if (!b)
                    return E_OUTOFMEMORY;
            }
            V_VT(t) = VT_BSTR;
            V_BSTR(t) = b;
            break;
        }
        case YX_VALKIND_DISP:
        {
            // A COM object that came through a bridge goes back as itself.
            IDispatch* d = nullptr;
            YxP<IYxDispFromComDispatch> bridge;
            // GetDispatch returns a reference of its own, which the VARIANT takes over and
            // VariantClear later releases.
            if (val->GetDisp() && SUCCEEDED(bridge.Query(val->GetDisp())))
                d = bridge->GetDispatch();
            V_VT(t) = VT_DISPATCH;
            V_DISPATCH(t) = d;
            break;
        }
        default: return E_NOTIMPL;
        }
    if (holder)
    {
        // VT_NULL has no by-reference form, so out becomes a plain null. InvokeEntry then sees no
        // VT_BYREF and copies nothing back for that argument.
        if (V_VT(holder) == VT_NULL)
            V_VT(out) = VT_NULL;
        else
        {
            // A holder of type VT_I4 (3) gives the type 0x4003 here, with the pointer set to the
            // holder's union.
            V_VT(out) = static_cast<VARTYPE>(VT_BYREF | V_VT(holder));
            V_BYREF(out) = &holder->llVal;
        }
    }
    return hr;
}

// --- invocation --------------------------------------------------------------------------------

HRESULT YxComInvoke(IDispatch* disp, uintptr_t nameOrId, EXCEPINFO* excepInfo, uint32_t flags, VARIANT* result,
                    VARIANT* args, uint32_t count)
{
    // Zeroed before the first return, so the caller may free the three strings whatever the
    // outcome.
    if (excepInfo)
        memset(excepInfo, 0, sizeof(*excepInfo));
    if (!disp || (count && !args))
        return E_INVALIDARG;
    DISPID id;
    if (flags & YX_COMINVOKE_DISPID)
        id = static_cast<DISPID>(nameOrId);
    else
    {
        // Without YX_COMINVOKE_DISPID the number is the address of a wide, terminated name, which
        // the object itself resolves.
        LPOLESTR name = reinterpret_cast<LPOLESTR>(nameOrId);
        if (!name)
            return E_INVALIDARG;
        HRESULT hr = disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr))
            return hr;
    }
    WORD kind = static_cast<WORD>(flags & YX_COMINVOKE_DISPATCH_MASK);
    const WORD puts = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
    if ((flags & YX_COMINVOKE_PUT_BY_TYPE) && (kind & puts))
    {
        // The value put: the result slot when there is one, else the last argument.
        const VARIANT* probe = result ? result : (count ? &args[count - 1] : nullptr);
        if (probe)
        {
            VARTYPE vt = V_VT(probe);
            // Objects, by-reference values and arrays are put by reference, everything else by
            // value. If the caller passed both put bits (4 and 8), a VT_BSTR leaves 4 and a
            // VT_DISPATCH leaves 8.
            bool byRef = vt == VT_UNKNOWN || vt == VT_DISPATCH || (vt & (VT_BYREF | VT_ARRAY));
            kind = static_cast<WORD>((kind & ~puts) | (byRef ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT));
        }
    }

    // IDispatch::Invoke expects the last argument first. A single argument needs no turning, and
    // YX_COMINVOKE_REVERSED says the caller has already done it.
    VariantArray reversed(count > 1 && !(flags & YX_COMINVOKE_REVERSED) ? count : 0);
    if (!reversed.Ok())
        return E_OUTOFMEMORY;
    DISPPARAMS dp = {};
    dp.cArgs = count;
    dp.rgvarg = args;
    if (reversed.Get())
    {
        // The arguments a, b, c become c, b, a. They are moved as raw bytes without new
        // references, so until they are moved back only one of the two arrays may be cleared.
        for (uint32_t i = 0; i < count; ++i)
            memcpy(&reversed[i], &args[count - 1 - i], sizeof(VARIANT));
        dp.rgvarg = reversed.Get();
    }
    DISPID putId = DISPID_PROPERTYPUT;
    // In a put, the new value has to be a named argument with the id DISPID_PROPERTYPUT. putId is
    // a local whose address goes into dp, so it must outlive the call below.
    if ((kind & puts) && count)
    {
        dp.cNamedArgs = 1;
        dp.rgdispidNamedArgs = &putId;
    }
    EXCEPINFO ei = {};
    UINT argError = 0;
    HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &dp, result, &ei, &argError);
    if (reversed.Get())
    {
        // The arguments go back where the caller has them (by-reference
        // results included); the temporary array must not clear them.
        for (uint32_t i = 0; i < count; ++i)
        {
            memcpy(&args[count - 1 - i], &reversed[i], sizeof(VARIANT));
            ::VariantInit(&reversed[i]);
        }
    }
    // The more precise error replaces DISP_E_EXCEPTION: a failing scode first, else the wCode
    // added to 0x80040200, so that 5 becomes 0x80040205. When neither is set, DISP_E_EXCEPTION
    // itself is returned.
    if (hr == DISP_E_EXCEPTION)
    {
        // An object may postpone filling in the structure, so this has to run before scode, wCode
        // or the strings are read.
        if (ei.pfnDeferredFillIn)
            ei.pfnDeferredFillIn(&ei);
        // A wCode is no HRESULT: as one it would read as a success.
        if (FAILED(ei.scode))
            hr = ei.scode;
        else if (ei.wCode)
            hr = static_cast<HRESULT>(0x80040200u + ei.wCode);
        // The strings pass to the caller, who must free them; this is why the branch returns
        // before FreeExcepInfo.
        if (excepInfo)
        {
            if (!(flags & YX_COMINVOKE_RAW_EXCEPTION))
                OneLine(&ei.bstrDescription);
            *excepInfo = ei;
            return hr;
        }
    }
    FreeExcepInfo(&ei);
    return hr;
}

// --- the bridge ----------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE YxDispFromComDispatch::SetDispatch(IUnknown* obj)
{
    YxP<IDispatch> disp;
    if (obj)
    {
        HRESULT hr = disp.Query(obj);
        if (FAILED(hr))
            return hr;
        // The same object again keeps the cache, and S_FALSE tells the caller that nothing
        // changed.
        if (disp.Get() == m_disp.Get())
            return S_FALSE;
    }
    else if (!m_disp)
        return S_FALSE;
    // The old object is let go before the new one is examined. If a later step fails, the bridge
    // is therefore left empty and does not fall back to the old object.
    m_cache.SetCount(0);
    m_typeInfo.Release();
    m_disp.Release();
    if (!disp)
        return S_OK;
    YxP<ITypeInfo> ti;
    HRESULT hr = disp->GetTypeInfo(0, 0, ti.GetAddressOf());
    // A success without type information counts as a failure, since the items of the bridge come
    // from it alone.
    if (SUCCEEDED(hr) && !ti)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = YxComCacheTypeInfoFuncs(m_cache, ti);
    if (FAILED(hr))
    {
        // CacheFuncs may have stopped half-way, so its partial entries are thrown out.
        m_cache.SetCount(0);
        return hr;
    }
    // m_disp is set only once the cache is complete. The other methods test it first, so a
    // non-null m_disp must mean a usable cache and type information.
    m_disp = std::move(disp);
    m_typeInfo = std::move(ti);
    return S_OK;
}

// The caller receives a counted reference and has to release it.
IDispatch* STDMETHODCALLTYPE YxDispFromComDispatch::GetDispatch() { return YxAddRef(m_disp.Get()); }

uint16_t STDMETHODCALLTYPE YxDispFromComDispatch::GetItemCount()
{
    // Item ids are 16 bits wide, so the count is capped: 70000 members are reported as 65534.
    uint32_t n = m_disp ? m_cache.GetCount() : 0;
    return static_cast<uint16_t>(n > 0xFFFE ? 0xFFFE : n);
}

// Describes a method as an optional result followed by its parameters in order, and a property as
// one single value. The arrays and names built here belong to the item until FreeItemsInfo, which
// relies on the flags set here.
HRESULT YxDispFromComDispatch::ItemParams(YX_DISP_ITEM_INFO& item, const YxComTypeInfoEntry& entry, bool names)
{
    item.params = nullptr;
    item.paramCount = 0;
    const FUNCDESC* method = entry.funcs[YX_COM_SLOT_FUNC];
    if (method)
    {
        uint32_t retKind = DescKind(method->elemdescFunc.tdesc);
        const bool hasResult = retKind != 0;
        // The result takes an entry of its own: a method that returns a VT_I4 and has 2 parameters
        // gives 3 entries.
        uint32_t n = method->cParams + (hasResult ? 1 : 0);
        // paramCount is a single byte. The limit also protects bnames below: at most 255 parameter
        // names and the method's own make 256.
        if (n > 255)
            return YX_E_SIZE_LIMIT;
        BSTR bnames[256] = {};
        UINT got = 0;
        // got stays 0 when no names are wanted, so the copying and the freeing below find nothing
        // to do.
        if (names && method->cParams)
            entry.typeInfo->GetNames(entry.memid, bnames, method->cParams + 1, &got);
        YX_DISP_PARAM* params =
            n ? static_cast<YX_DISP_PARAM*>(YxMemRealloc(n * sizeof(YX_DISP_PARAM), nullptr)) : nullptr;
        HRESULT hr = n && !params ? E_OUTOFMEMORY : S_OK;
        uint32_t k = 0;
        if (params && hasResult)
            params[k++] = YX_DISP_PARAM{YX_DISP_PARAM_RESULT, retKind, YX_DISP_PARAM_OUT};
        for (SHORT i = 0; params && i < method->cParams; ++i)
        {
            const ELEMDESC& e = method->lprgelemdescParam[i];
            USHORT pf = e.paramdesc.wParamFlags;
            YX_DISP_PARAM& p = params[k++];
            p.name = nullptr;
            p.kind = DescKind(e.tdesc);
            p.direction = (pf & PARAMFLAG_FOUT) ? YX_DISP_PARAM_OUT : YX_DISP_PARAM_IN;
            // The first name is the method's own.
            if (names && static_cast<UINT>(i + 1) < got && bnames[i + 1] && SUCCEEDED(hr))
            {
                YxStrA s;
                hr = s.AssignW(bnames[i + 1]);
                // Detach hands the text to the item, and FreeItemsInfo frees it with YxBsobFree.
                p.name = s.Detach();
            }
        }
        // GetNames gives the caller ownership of each BSTR, including the method's own name, which
        // is not used here.
        for (UINT i = 0; i < got; ++i)
            ::SysFreeString(bnames[i]);
        item.params = params;
        item.paramCount = static_cast<uint8_t>(n);
        // The flags are set even if copying a name failed, so that FreeItemsInfo can still release
        // what was built.
        item.flags |= kYxItemParamsOwned | (names ? kItemParamNamesOwned : 0);
        return hr;
    }
    const FUNCDESC* get = entry.funcs[YX_COM_SLOT_GET];
    // A setter by value is preferred to one by reference when the member has both.
    const FUNCDESC* put = entry.funcs[YX_COM_SLOT_PUT] ? entry.funcs[YX_COM_SLOT_PUT] : entry.funcs[YX_COM_SLOT_PUTREF];
    uint32_t kind;
    if (get)
    {
        // The type of a property stands either in the return type or, when the function returns
        // only an HRESULT or nothing, in its one parameter. A getter with further parameters
        // cannot be described as a single value.
        if (CarriesValue(get->elemdescFunc.tdesc))
            kind = DescKind(get->elemdescFunc.tdesc);
        else if (get->cParams == 1)
            kind = DescKind(get->lprgelemdescParam[0].tdesc);
        else
            return E_NOTIMPL;
    }
    else if (put)
    {
        // A setter is read by the same rule, and only when there is no getter to take the type
        // from.
        if (CarriesValue(put->elemdescFunc.tdesc))
            kind = DescKind(put->elemdescFunc.tdesc);
        else if (put->cParams == 1)
            kind = DescKind(put->lprgelemdescParam[0].tdesc);
        else
            return E_NOTIMPL;
    }
    else
        return S_OK;
    // The direction shows what the property allows: a getter adds OUT and a setter adds IN, so a
    // property with both has both bits.
    YX_DISP_PARAM* p = static_cast<YX_DISP_PARAM*>(YxMemRealloc(sizeof(YX_DISP_PARAM), nullptr));
    if (!p)
        return E_OUTOFMEMORY;
    *p = YX_DISP_PARAM{YX_DISP_PARAM_RESULT, kind, (get ? YX_DISP_PARAM_OUT : 0u) | (put ? YX_DISP_PARAM_IN : 0u)};
    item.params = p;
    item.paramCount = 1;
    item.flags |= kYxItemParamsOwned;
    return S_OK;
}

// Fills in the items one by one. An unknown item does not stop the loop: the others are still
// filled, and YX_E_NOT_FOUND comes back at the end. Other errors return at once, and items handled
// up to then may already own names or parameters that FreeItemsInfo has to free.
HRESULT STDMETHODCALLTYPE YxDispFromComDispatch::GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags)
{
    if (!m_disp)
        return YX_E_INVALID_STATE;
    if (count && !items)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    const uint32_t cached = m_cache.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        YX_DISP_ITEM_INFO& item = items[i];
        if (flags & YX_DISPINFO_ID_FROM_NAME)
        {
            // One name a call: ITypeInfo::GetIDsOfNames reads the names after
            // the first as the member's parameter names.
            item.id = static_cast<uint16_t>(YX_DISPID_NOT_FOUND);
            YxStrW wname;
            HRESULT hr = wname.AssignA(item.name ? item.name : "");
            if (FAILED(hr))
                return hr;
            LPOLESTR name = const_cast<LPOLESTR>(YxStrOrEmptyW(wname.GetBuffer()));
            MEMBERID memid = MEMBERID_NIL;
            hr = m_typeInfo->GetIDsOfNames(&name, 1, &memid);
            UINT index = 0;
            // A name that the type information knows but whose member id is not in the cache also
            // counts as not found.
            if (hr == DISP_E_UNKNOWNNAME || (SUCCEEDED(hr) && !m_cache.Search(&memid, sizeof(memid), &index)))
            {
                result = YX_E_NOT_FOUND;
                continue;
            }
            if (FAILED(hr))
                return hr;
            // An item id is the member's position in the cache, so it is good only until
            // SetDispatch rebuilds the cache.
            item.id = static_cast<uint16_t>(index);
        }
        else if (item.id >= cached)
        {
            item.name = nullptr;
            result = YX_E_NOT_FOUND;
            continue;
        }
        const YxComTypeInfoEntry& entry = *m_cache.GetAt(item.id);
        if (!(flags & YX_DISPINFO_ID_FROM_NAME))
        {
            BSTR name = nullptr;
            UINT got = 0;
            item.name = nullptr;
            // With room for one name, GetNames returns the member's own name and no parameter
            // names.
            HRESULT hr = entry.typeInfo->GetNames(entry.memid, &name, 1, &got);
            if (SUCCEEDED(hr) && got && name)
            {
                YxStrA s;
                hr = s.AssignW(name);
                if (SUCCEEDED(hr))
                {
                    item.name = s.Detach();
                    // The flag is set only after the text has been handed over, so it stands for a
                    // name that really has to be freed.
                    item.flags |= YX_DISPITEM_F_NAME_ALLOCATED;
                }
            }
            ::SysFreeString(name);
            if (FAILED(hr))
                return hr;
        }
        if (flags & (YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2))
        {
            // Both flags ask for the parameters, but only YX_DISPINFO_PARAMS_2 asks for their
            // names as well.
            HRESULT hr = ItemParams(item, entry, (flags & YX_DISPINFO_PARAMS_2) != 0);
            if (FAILED(hr))
                return hr;
        }
    }
    return result;
}

void STDMETHODCALLTYPE YxDispFromComDispatch::FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items)
{
    if (!items)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        YX_DISP_ITEM_INFO& item = items[i];
        // The names have to go before the arrays that hold them, which YxItemsInfoFree handles
        // below.
        if ((item.flags & kItemParamNamesOwned) && item.params)
            for (uint8_t k = 0; k < item.paramCount; ++k)
                if (item.params[k].name != YX_DISP_PARAM_RESULT)
                    YxBsobFree(const_cast<char*>(item.params[k].name));
        item.flags &= ~kItemParamNamesOwned;
    }
    YxItemsInfoFree(count, items, kYxItemParamsOwned);
}

// The low half of countWord counts the values, result included, and the high half tells whether
// values[0] is the result: 0x00010003 means a result and two arguments. Invoke has checked both
// halves before it comes here.
HRESULT YxDispFromComDispatch::InvokeEntry(const YxComTypeInfoEntry& entry, uint32_t countWord, YX_VAL* values,
                                           YX_VALOP op)
{
    const uint32_t n = countWord & 0xFFFFu;
    const uint32_t hasResult = countWord >> 16;
    const uint32_t code = YxValOpCode(op);
    const bool share = (op & YX_VALOP_SHARE) != 0;
    VARIANT result;
    ::VariantInit(&result);

    if (!entry.funcs[YX_COM_SLOT_FUNC])
    {
        // A property: the value is value 0.
        if (!hasResult)
            return E_INVALIDARG;
        if (code == YX_OBJOP_SET)
        {
            // A property without any setter is refused before the value is converted.
            if (!entry.funcs[YX_COM_SLOT_PUT] && !entry.funcs[YX_COM_SLOT_PUTREF])
                return YX_E_UNSUPPORTED;
            VariantArray arg(1);
            if (!arg.Ok())
                return E_OUTOFMEMORY;
            HRESULT hr = YxComVariantFromVal(&values[0], &arg[0], nullptr, 0);
            if (FAILED(hr))
                return hr;
            // The value goes as the put's argument, named DISPID_PROPERTYPUT:
            // objects refuse a put without it (DISP_E_PARAMNOTFOUND).
            uint32_t flags = YX_COMINVOKE_DISPID | DISPATCH_PROPERTYPUT | (share ? YX_COMINVOKE_PUT_BY_TYPE : 0);
            // When there is only a setter by reference, the call must ask for that kind.
            if (!entry.funcs[YX_COM_SLOT_PUT])
                flags = (flags & ~DISPATCH_PROPERTYPUT) | DISPATCH_PROPERTYPUTREF;
            return YxComInvoke(m_disp, static_cast<uintptr_t>(entry.memid), nullptr, flags, nullptr, arg.Get(), 1);
        }
        // A read needs the share bit; without it the answer is E_NOTIMPL, and any other operation
        // is an invalid argument.
        if (code != YX_OBJOP_GET || !share)
            return code == YX_OBJOP_GET ? E_NOTIMPL : E_INVALIDARG;
        HRESULT hr = YxComInvoke(m_disp, static_cast<uintptr_t>(entry.memid), nullptr,
                                 YX_COMINVOKE_DISPID | DISPATCH_PROPERTYGET, &result, nullptr, 0);
        if (SUCCEEDED(hr))
        {
            // The kind already in values[0] goes along as the wanted one, so a caller who prepared
            // a narrow string gets narrow text back. An empty result is S_FALSE here, which is no
            // failure.
            HRESULT c = YxComValFromVariant(&result, &values[0], values[0].kind);
            if (FAILED(c))
                hr = c;
        }
        ::VariantClear(&result);
        return hr;
    }

    uint32_t kind;
    // Code 0 is an ordinary call. The only other operation that a method member accepts is a set.
    if (code != 0)
    {
        if (code != YX_OBJOP_SET)
            return E_INVALIDARG;
        kind = share ? (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF) : DISPATCH_PROPERTYPUT;
    }
    else
    {
        if (!share)
            return E_NOTIMPL;
        // With both bits the object may answer as a method or as a property that takes arguments;
        // kOpAsPropertyGet narrows this to the property.
        kind = (op & kOpAsPropertyGet) ? DISPATCH_PROPERTYGET : (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    }
    // This cannot wrap round, because Invoke refuses a result flag without a value to hold the
    // result.
    const uint32_t argc = n - hasResult;
    YX_VAL* argv = values + hasResult;
    // args may point into holders, so both arrays must live until the results have been copied
    // back.
    VariantArray args(argc), holders(argc);
    if (!args.Ok() || !holders.Ok())
        return E_OUTOFMEMORY;
    for (uint32_t i = 0; i < argc; ++i)
    {
        // Arguments go by reference unless they are marked YX_VAL_F_BYVAL; a by-value argument
        // gets no holder and so is not updated after the call.
        bool byVal = (argv[i].flags & YX_VAL_F_BYVAL) != 0;
        HRESULT hr = YxComVariantFromVal(&argv[i], &args[i], byVal ? nullptr : &holders[i], 0);
        if (FAILED(hr))
            return hr;  // the arrays clear what was converted
    }
    HRESULT hr = YxComInvoke(m_disp, static_cast<uintptr_t>(entry.memid), nullptr, YX_COMINVOKE_DISPID | kind,
                             hasResult ? &result : nullptr, args.Get(), argc);
    if (SUCCEEDED(hr))
    {
        // Results are copied only after a successful call; when it fails, the caller's values stay
        // as they were.
        if (hasResult)
            hr = YxComValFromVariant(&result, &values[0], values[0].kind);
        // What the object wrote through a reference landed in the holder, so the new value is read
        // from there. The first failed conversion ends the loop, and later arguments keep their
        // old values.
        for (uint32_t i = 0; i < argc && SUCCEEDED(hr); ++i)
            if (V_VT(&args[i]) & VT_BYREF)
            {
                HRESULT c = YxComValFromVariant(&holders[i], &argv[i], argv[i].kind);
                if (FAILED(c))
                    hr = c;
            }
        // S_FALSE may merely mean an empty result, so it is not passed on as a special outcome.
        if (hr == S_FALSE)
            hr = S_OK;
    }
    ::VariantClear(&result);
    return hr;
}

HRESULT STDMETHODCALLTYPE YxDispFromComDispatch::Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values,
                                                        YX_VALOP op, uint32_t level, YX_STGCOPY_CTX*)
{
    // The level is checked before anything else, so a call for another level fails in the same way
    // whether or not an object is set.
    if (level != YX_DISP_LEVEL)
        return YX_E_UNSUPPORTED;
    if (!m_disp)
        return YX_E_INVALID_STATE;
    const uint32_t n = countWord & 0xFFFFu, high = countWord >> 16;
    if (high > 1)
        return E_NOTIMPL;
    // A result flag needs at least one value: 0x00010000 is refused here, which keeps the
    // subtraction in InvokeEntry from wrapping round.
    if (high > n || (n && !values))
        return E_INVALIDARG;
    uint32_t index;
    // Windows maps nothing in the lowest 64 KiB, so a number up to 0xFFFF can be taken as an id
    // and a larger one as the address of a narrow name.
    if (idOrName > 0xFFFFu)
    {
        YxStrW wname;
        HRESULT hr = wname.AssignA(reinterpret_cast<const char*>(idOrName));
        if (FAILED(hr))
            return hr;
        LPOLESTR name = const_cast<LPOLESTR>(YxStrOrEmptyW(wname.GetBuffer()));
        DISPID id = DISPID_UNKNOWN;
        hr = m_disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        if (hr == DISP_E_UNKNOWNNAME)
            return YX_E_NOT_FOUND;
        if (FAILED(hr))
            return hr;
        UINT at = 0;
        // The object resolved the name, but the call needs the cached description. A member that
        // the object knows only at run time is therefore not found.
        if (!m_cache.Search(&id, sizeof(id), &at))
            return YX_E_NOT_FOUND;
        index = at;
    }
    else if (idOrName >= YX_DISPID_NAME_FIRST)
        // An id a failed lookup produced, never the address of a name.
        return YX_E_NOT_FOUND;
    else
        index = static_cast<uint32_t>(idOrName);
    // An id may come from an earlier, larger cache, so its range is checked before GetAt.
    if (index >= m_cache.GetCount())
        return YX_E_NOT_FOUND;
    return InvokeEntry(*m_cache.GetAt(index), countWord, values, op);
}

HRESULT YxDispFromComDispatchCreate(IUnknown* obj, IYxDispFromComDispatch** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxDispFromComDispatch> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxDispFromComDispatch::GetClassObject, &CLSID_YxDispFromComDispatch, &hr);
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, obj);
    // Other success codes are reduced to S_OK, so a caller need not tell them apart.
    return FAILED(hr) ? hr : S_OK;
}

// --- apartments --------------------------------------------------------------------------------

HRESULT YxComApartment::Init(bool multithreaded, DWORD extra)
{
    // One holder stands for one initialisation; a second Init changes nothing, even if it asks for
    // the other model.
    if (m_inited)
        return S_FALSE;
    // Only these two bits of extra get through, so extra cannot alter the threading model:
    // multithreaded with extra 0x6 gives 0x4, without the apartment bit 0x2.
    DWORD flags = (multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED) |
                  (extra & (COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY));
    HRESULT hr = ::CoInitializeEx(nullptr, flags);
    // CoInitializeEx returns S_FALSE when the thread was already initialised, and that too must be
    // balanced by CoUninitialize. A failure, such as RPC_E_CHANGED_MODE, must not be.
    m_inited = SUCCEEDED(hr);
    return hr;
}

// COM is initialised per thread, so this has to run on the thread that called Init. Further calls
// do nothing until Init succeeds again.
void YxComApartment::Uninit()
{
    if (m_inited)
    {
        m_inited = false;
        ::CoUninitialize();
    }
}
