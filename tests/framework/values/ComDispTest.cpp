// The IDispatch bridge: VARIANTs and tagged values both ways, the invoke
// helper's argument order, put kind and exception text, and the bridge over a
// standard dispatch object made from type information.
#include "YxGenI/ComDisp.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <string>
#include <vector>

namespace {

// A null BSTR turns into the text "(null)", so a check can tell it from an empty string. The
// length comes from SysStringLen and not from a terminator, so text after an embedded zero is
// compared too.
std::wstring W(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : L"(null)"; }
// Copies the narrow piece by pointer and length. A null pointer gives "(null)", which keeps a
// value without text apart from one with an empty text.
std::string A(const YX_VAL& v)
{
    YxStrPieceA p = v.GetStrPieceA();
    return p.m_p ? std::string(p.m_p, p.GetLength()) : "(null)";
}

// The zeroed SYSTEMTIME leaves minutes, seconds and milliseconds at 0. The result of the
// conversion is not checked, so callers must pass a real calendar date; otherwise ft stays unset.
FILETIME Ft(WORD y, WORD m, WORD d, WORD h = 0)
{
    SYSTEMTIME st = {};
    st.wYear = y;
    st.wMonth = m;
    st.wDay = d;
    st.wHour = h;
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// --- VARIANT to value ---------------------------------------------------------------------

TEST(ComVariantToVal, Table)
{
    // Each row stores data through llVal, so on a little-endian machine its low bytes land in the
    // smaller union members. The rows with a result other than S_OK expect kind 0: VT_EMPTY
    // answers S_FALSE, the others E_NOTIMPL.
    struct Case
    {
        VARTYPE vt;
        int64_t data;
        HRESULT hr;
        uint32_t kind;
        uint64_t value;
    } cases[] = {
        {VT_EMPTY, 0, S_FALSE, 0, 0},
        {VT_NULL, 0, E_NOTIMPL, 0, 0},
        {VT_CY, 0, E_NOTIMPL, 0, 0},
        {VT_INT, 1, E_NOTIMPL, 0, 0},
        {VT_UINT, 1, E_NOTIMPL, 0, 0},
        {VT_ARRAY | VT_I4, 0, E_NOTIMPL, 0, 0},
        {VT_VECTOR | VT_I4, 0, E_NOTIMPL, 0, 0},
        {VT_BOOL, VARIANT_TRUE, S_OK, YX_VALKIND_BOOL, 1},
        {VT_BOOL, 2, S_OK, YX_VALKIND_BOOL, 1},
        {VT_BOOL, 0, S_OK, YX_VALKIND_BOOL, 0},
        {VT_I1, 0xFB, S_OK, YX_VALKIND_I8, 0xFB},
        {VT_UI1, 200, S_OK, YX_VALKIND_U8, 200},
        {VT_I2, 0x8001, S_OK, YX_VALKIND_I16, 0x8001},
        {VT_UI2, 0xFFFE, S_OK, YX_VALKIND_U16, 0xFFFE},
        {VT_I4, 0x80000001, S_OK, YX_VALKIND_I32, 0x80000001},
        {VT_UI4, 0xFFFFFFF0, S_OK, YX_VALKIND_U32, 0xFFFFFFF0},
        {VT_HRESULT, 0x80004005, S_OK, YX_VALKIND_U32, 0x80004005},
        {VT_I8, -2, S_OK, YX_VALKIND_I64, 0xFFFFFFFFFFFFFFFE},
        {VT_UI8, 0x123456789, S_OK, YX_VALKIND_U64, 0x123456789},
    };
    for (const Case& c : cases)
    {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = c.vt;
        v.llVal = c.data;
        // Starts as a text value, so the kind 0 expected in the refused rows shows that the
        // conversion resets its output instead of leaving the old kind behind.
        YX_VAL val(YX_VALKIND_STRW);
        EXPECT_EQ(c.hr, YxComValFromVariant(&v, &val, 0)) << c.vt;
        EXPECT_EQ(c.kind, val.kind) << c.vt;
        if (c.hr == S_OK)
        {
            // Compares just the bytes that belong to the kind: a 2-byte kind gives (1 << 16) - 1 =
            // 0xFFFF. Kinds of 8 bytes take all ones directly, because shifting a 64-bit number by
            // 64 is undefined.
            uint64_t mask = YxValKindSize(c.kind) >= 8 ? ~0ull : ((1ull << (8 * YxValKindSize(c.kind))) - 1);
            EXPECT_EQ(c.value, val.data.u64 & mask) << c.vt;
        }
    }
}

TEST(ComVariantToVal, ByReferenceFloatsDatesAndTexts)
{
    LONG n = 42;
    VARIANT v;
    VariantInit(&v);
    // With VT_BYREF the VARIANT holds only the address of n. The conversion must read through it
    // and give a plain 32-bit value, with no trace of the reference in the kind.
    V_VT(&v) = VT_I4 | VT_BYREF;
    V_I4REF(&v) = &n;
    YX_VAL val;
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, 0));
    EXPECT_EQ(YX_VALKIND_I32, val.kind);
    EXPECT_EQ(42, val.data.i32);

    // The same VARIANT is retagged from here on without VariantClear. That works because numbers,
    // dates and references own nothing that would have to be released.
    V_VT(&v) = VT_R8;
    V_R8(&v) = 2.5;
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, 0));
    EXPECT_EQ(YX_VALKIND_DOUBLE, val.kind);
    EXPECT_EQ(2.5, val.data.d);
    V_VT(&v) = VT_R4;
    V_R4(&v) = 0.25f;
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, 0));
    EXPECT_EQ(YX_VALKIND_FLOAT, val.kind);
    EXPECT_EQ(0.25f, val.data.f);

    // Day 2.25 of the OLE calendar is 1 January 1900, 06:00.
    DATE date = 2.25;
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = date;
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, 0));
    EXPECT_EQ(YX_VALKIND_TIME, val.kind);
    EXPECT_EQ(YxMakeUInt64(Ft(1900, 1, 1, 6)), val.data.u64);
    V_VT(&v) = VT_DATE | VT_BYREF;
    V_DATEREF(&v) = &date;
    // The value still holds the same time from the by-value case. Without the reset, a
    // by-reference conversion that did nothing would go unnoticed.
    val.Reset();
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, 0));
    EXPECT_EQ(YxMakeUInt64(Ft(1900, 1, 1, 6)), val.data.u64);

    // The hex escape ends at "x", which is no hex digit, so the text is U+0416 followed by the
    // letter x. In UTF-8 that is the bytes D0 96 and then x, as expected below.
    BSTR b = SysAllocString(L"\x0416x");
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = b;
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, 0));
    EXPECT_EQ(YX_VALKIND_STRW, val.kind);
    EXPECT_EQ(std::wstring(L"\x0416x"), std::wstring(val.GetStrPieceW().m_p, val.GetStrPieceW().GetLength()));
    // The third argument asks for a text kind, and the UTF-16 text arrives as UTF-8. It also
    // leaves val as a narrow text, which the next call depends on.
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, YX_VALKIND_STRA));
    EXPECT_EQ(YX_VALKIND_STRA, val.kind);
    EXPECT_EQ("\xD0\x96x", A(val));
    // The value's own kind chooses when none is asked for.
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, 0));
    EXPECT_EQ(YX_VALKIND_STRA, val.kind);
    SysFreeString(b);
    // The VARIANT still held the freed pointer. A null BSTR converts with S_OK to a text value
    // whose pointer is null, so "no text" survives the conversion and does not become an empty
    // string.
    V_BSTR(&v) = nullptr;
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, YX_VALKIND_STRW));
    EXPECT_EQ(YX_VALKIND_STRW, val.kind);
    EXPECT_EQ(nullptr, val.GetStrPieceW().m_p);

    V_VT(&v) = VT_DISPATCH;
    // A null object is still an object value: S_OK and the dispatch kind with a null pointer,
    // unlike VT_EMPTY, which gives kind 0 and S_FALSE.
    V_DISPATCH(&v) = nullptr;
    EXPECT_EQ(S_OK, YxComValFromVariant(&v, &val, 0));
    EXPECT_EQ(YX_VALKIND_DISP, val.kind);
    EXPECT_EQ(nullptr, val.GetDisp());
}

// --- value to VARIANT -----------------------------------------------------------------------

TEST(ComValToVariant, Table)
{
    // A wanted type of 0 lets the value's kind choose the VARIANT type. The one row that asks for
    // VT_HRESULT shows why the argument exists: a 32-bit unsigned value would otherwise become
    // VT_UI4. The null flag wins over the kind, so the row with data 5 gives VT_NULL.
    struct Case
    {
        uint32_t kind;
        uint32_t flags;
        uint64_t data;
        VARTYPE wanted;
        HRESULT hr;
        VARTYPE vt;
        uint64_t value;
    } cases[] = {
        {YX_VALKIND_EMPTY, 0, 0, 0, S_OK, VT_NULL, 0},
        {YX_VALKIND_I32, YX_VAL_F_NULL, 5, 0, S_OK, VT_NULL, 0},
        {YX_VALKIND_BOOL, 0, 1, 0, S_OK, VT_BOOL, 0xFFFF},
        {YX_VALKIND_BOOL, 0, 0, 0, S_OK, VT_BOOL, 0},
        {YX_VALKIND_I8, 0, 0xFB, 0, S_OK, VT_I1, 0xFB},
        {YX_VALKIND_U8, 0, 0xC8, 0, S_OK, VT_UI1, 0xC8},
        {YX_VALKIND_I16, 0, 0x8001, 0, S_OK, VT_I2, 0x8001},
        {YX_VALKIND_U16, 0, 0xFFFE, 0, S_OK, VT_UI2, 0xFFFE},
        {YX_VALKIND_I32, 0, 0x80000001, 0, S_OK, VT_I4, 0x80000001},
        {YX_VALKIND_U32, 0, 7, 0, S_OK, VT_UI4, 7},
        {YX_VALKIND_U32, 0, 0x80004005, VT_HRESULT, S_OK, VT_HRESULT, 0x80004005},
        {YX_VALKIND_I64, 0, 0xFFFFFFFFFFFFFFFE, 0, S_OK, VT_I8, 0xFFFFFFFFFFFFFFFE},
        {YX_VALKIND_U64, 0, 0x123456789, 0, S_OK, VT_UI8, 0x123456789},
        {YX_VALKIND_ARR | YX_VALKIND_I32, 0, 0, 0, E_NOTIMPL, VT_EMPTY, 0},
        {YX_VALKIND_BYTES, 0, 0, 0, E_NOTIMPL, VT_EMPTY, 0},
        {0x100, 0, 0, 0, E_NOTIMPL, VT_EMPTY, 0},
    };
    for (const Case& c : cases)
    {
        // The kind, flags and payload are set directly, not through the setters, so a row can also
        // describe combinations such as an array kind without data or the kind 0x100.
        YX_VAL val(c.kind);
        val.flags = c.flags;
        val.data.u64 = c.data;
        VARIANT v;
        // The refused rows expect VT_EMPTY, which is the type VariantInit sets here. A failed
        // conversion must therefore not leave a half-filled VARIANT.
        VariantInit(&v);
        EXPECT_EQ(c.hr, YxComVariantFromVal(&val, &v, nullptr, c.wanted)) << c.kind;
        EXPECT_EQ(c.vt, V_VT(&v)) << c.kind;
        if (c.hr == S_OK && c.vt != VT_NULL)
        {
            uint32_t size = YxValKindSize(c.kind);
            // Keeps the bytes of the kind, as in the other table. A kind of size 0 is compared
            // over 2 bytes, since a shift by 0 would give an empty mask that hides the payload.
            uint64_t mask = size >= 8 ? ~0ull : ((1ull << (8 * (size ? size : 2))) - 1);
            if (c.kind == YX_VALKIND_BOOL)
                mask = 0xFFFF;
            // A true value is 1 on one side and VARIANT_TRUE on the other, which is -1 in 16 bits.
            // The boolean rows are therefore compared as 0xFFFF, whatever size the value kind has.
            EXPECT_EQ(c.value, static_cast<uint64_t>(v.llVal) & mask) << c.kind;
        }
        VariantClear(&v);
        // Takes the hand-written bits out again before val is destroyed at the end of the round.
        val.data.u64 = 0;
    }
}

TEST(ComValToVariant, TextsDatesAndHolders)
{
    VARIANT v, holder;
    VariantInit(&v);
    VariantInit(&holder);
    YX_VAL text;
    text.SetStrPieceA(YxStrPieceA("\xD0\x96y", YX_SZ));  // borrowed piece
    EXPECT_EQ(S_OK, YxComVariantFromVal(&text, &v, nullptr, 0));
    EXPECT_EQ(VT_BSTR, V_VT(&v));
    EXPECT_EQ(std::wstring(L"\x0416y"), W(V_BSTR(&v)));

    // The second form of narrow text: a string object handed over with SetStrA, where the case
    // above used a piece. Both must end as a BSTR.
    YX_VAL owned(YX_VALKIND_STRA);
    YxStrA s;
    s.Assign("abc");
    owned.SetStrA(s);
    EXPECT_EQ(S_OK, YxComVariantFromVal(&owned, &v, nullptr, 0));
    EXPECT_EQ(std::wstring(L"abc"), W(V_BSTR(&v)));

    YX_VAL wide(YX_VALKIND_STRW);
    YxStrW ws(L"w");
    wide.SetStrW(ws);
    EXPECT_EQ(S_OK, YxComVariantFromVal(&wide, &v, nullptr, 0));
    EXPECT_EQ(std::wstring(L"w"), W(V_BSTR(&v)));
    // A text kind without a text becomes VT_BSTR with a null pointer, not VT_NULL. This mirrors
    // the null BSTR in the other direction, so the kind survives a round trip.
    YX_VAL none(YX_VALKIND_STRW);
    EXPECT_EQ(S_OK, YxComVariantFromVal(&none, &v, nullptr, 0));
    EXPECT_EQ(VT_BSTR, V_VT(&v));
    EXPECT_EQ(nullptr, V_BSTR(&v));

    YX_VAL when(YX_VALKIND_TIME);
    when.data.u64 = YxMakeUInt64(Ft(1900, 1, 1, 6));
    EXPECT_EQ(S_OK, YxComVariantFromVal(&when, &v, nullptr, 0));
    EXPECT_EQ(VT_DATE, V_VT(&v));
    // Six hours are 6 / 24 = 0.25 of a day, added to day 2. The comparison allows for rounding
    // because the time is turned into a floating-point day count.
    EXPECT_DOUBLE_EQ(2.25, V_DATE(&v));

    // Through a holder: the output refers to the holder's data.
    YX_VAL n(YX_VALKIND_I32);
    n.data.i32 = 9;
    // The number 9 is stored in holder, and v receives only its address. The holder must therefore
    // live, and stay unchanged, for as long as v is in use.
    EXPECT_EQ(S_OK, YxComVariantFromVal(&n, &v, &holder, 0));
    EXPECT_EQ(VT_I4 | VT_BYREF, V_VT(&v));
    EXPECT_EQ(&V_I4(&holder), V_I4REF(&v));
    EXPECT_EQ(9, *V_I4REF(&v));
    // The same holder is used again, now for a BSTR. From here on the reference made for the
    // number is no longer valid; v has been pointed at the new content.
    EXPECT_EQ(S_OK, YxComVariantFromVal(&owned, &v, &holder, 0));
    EXPECT_EQ(VT_BSTR | VT_BYREF, V_VT(&v));
    EXPECT_EQ(std::wstring(L"abc"), W(*V_BSTRREF(&v)));
    YX_VAL empty;
    // A null has no data to refer to, so the result is a plain VT_NULL without VT_BYREF even
    // though a holder was given.
    EXPECT_EQ(S_OK, YxComVariantFromVal(&empty, &v, &holder, 0));
    EXPECT_EQ(VT_NULL, V_VT(&v));
    // Only the holder is cleared, since it owns the data. By now v is VT_NULL and has nothing to
    // release.
    VariantClear(&holder);
}

// --- YxComInvoke over a recording object -----------------------------------------------------

class Recorder : public IDispatch
{
public:
    std::vector<std::wstring> args;  // rgvarg in COM's order
    // The ids of the named arguments. A property put must show DISPID_PROPERTYPUT here, while a
    // method call leaves it empty.
    std::vector<DISPID> named;
    WORD flags = 0;
    DISPID id = 0;
    HRESULT answer = S_OK;
    // The description, wCode and scode reach the caller only when answer is DISP_E_EXCEPTION; with
    // another answer they are ignored.
    const wchar_t* description = nullptr;
    WORD wCode = 0;
    SCODE scode = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch)
        {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Looks at the first name only. "Known" gives 77, a number that differs from the ids the tests
    // pass directly, so a call that went through the name can be recognised by its id.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        if (std::wstring(names[0]) != L"Known")
            return DISP_E_UNKNOWNNAME;
        ids[0] = 77;
        return S_OK;
    }
    STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD f, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ei,
                        UINT*) override
    {
        id = member;
        flags = f;
        // Cleared on each call, so a test sees the arguments of the latest call and not a running
        // list.
        args.clear();
        named.assign(dp->rgdispidNamedArgs, dp->rgdispidNamedArgs + dp->cNamedArgs);
        for (UINT i = 0; i < dp->cArgs; ++i)
        {
            VARIANT& a = dp->rgvarg[i];
            // Changes the number behind the pointer. If the caller's own variable grows by 100,
            // the reference was passed through and not replaced by a copy.
            if (V_VT(&a) == (VT_I4 | VT_BYREF))
            {
                *V_I4REF(&a) += 100;
                args.push_back(L"ref");
            }
            else
                args.push_back(V_VT(&a) == VT_BSTR ? W(V_BSTR(&a)) : L"?");
        }
        if (result)
        {
            V_VT(result) = VT_I4;
            V_I4(result) = 5;
        }
        // The structure is filled in without a null check, so the invoke helper must supply one of
        // its own even when its caller passes null. The strings allocated here belong to whoever
        // receives them.
        if (answer == DISP_E_EXCEPTION)
        {
            ei->bstrSource = SysAllocString(L"src");
            ei->bstrDescription = SysAllocString(description);
            ei->wCode = wCode;
            ei->scode = scode;
        }
        return answer;
    }
};

// The returned VARIANT owns a fresh BSTR, so the test that asks for it has to call VariantClear.
VARIANT Bstr(const wchar_t* s)
{
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(s);
    return v;
}

TEST(ComInvoke, ArgumentsGoLastFirstAndComeBackInPlace)
{
    Recorder r;
    LONG byRef = 1;
    // Three owned texts and, in the last place, a reference to byRef. The reference owns nothing,
    // which is why only the first three are cleared at the end.
    VARIANT args[4] = {Bstr(L"1"), Bstr(L"2"), Bstr(L"3"), {}};
    V_VT(&args[3]) = VT_I4 | VT_BYREF;
    V_I4REF(&args[3]) = &byRef;
    VARIANT result;
    VariantInit(&result);
    // Without YX_COMINVOKE_DISPID the id argument is taken as a pointer to a wide name and
    // resolved through GetIDsOfNames, which gives 77 here.
    EXPECT_EQ(S_OK, YxComInvoke(&r, reinterpret_cast<uintptr_t>(L"Known"), nullptr, DISPATCH_METHOD, &result, args, 4));
    EXPECT_EQ(77, r.id);
    // COM expects the last argument first. The caller writes 1, 2, 3, reference and the object
    // sees reference, 3, 2, 1.
    EXPECT_EQ((std::vector<std::wstring>{L"ref", L"3", L"2", L"1"}), r.args);
    EXPECT_EQ(101, byRef);
    // After the call the caller's array is in its first order again. If it stayed reversed,
    // args[0] would be the reference and the texts would be read from the wrong elements.
    EXPECT_EQ(std::wstring(L"1"), W(V_BSTR(&args[0])));
    EXPECT_EQ(std::wstring(L"3"), W(V_BSTR(&args[2])));
    EXPECT_EQ(5, V_I4(&result));
    EXPECT_TRUE(r.named.empty());

    // Already in COM's order: as given.
    EXPECT_EQ(S_OK, YxComInvoke(&r, 9, nullptr, YX_COMINVOKE_DISPID | YX_COMINVOKE_REVERSED | DISPATCH_METHOD, nullptr,
                                args, 3));
    EXPECT_EQ(9, r.id);
    EXPECT_EQ((std::vector<std::wstring>{L"1", L"2", L"3"}), r.args);
    for (int i = 0; i < 3; ++i)
        VariantClear(&args[i]);

    // An unknown name ends the call with the object's own error code, and so differs from the null
    // object below, which is refused as an invalid argument.
    EXPECT_EQ(DISP_E_UNKNOWNNAME,
              YxComInvoke(&r, reinterpret_cast<uintptr_t>(L"Other"), nullptr, 1, nullptr, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, YxComInvoke(nullptr, 1, nullptr, YX_COMINVOKE_DISPID | 1, nullptr, nullptr, 0));
}

TEST(ComInvoke, PutsNameTheirValueAndChooseTheKindByType)
{
    Recorder r;
    VARIANT v = Bstr(L"x");
    EXPECT_EQ(S_OK, YxComInvoke(&r, 3, nullptr, YX_COMINVOKE_DISPID | DISPATCH_PROPERTYPUT, nullptr, &v, 1));
    // Automation requires the new value of a property to be a named argument with this id. The
    // caller passes only the value, and the helper adds the name because of the put flag.
    EXPECT_EQ((std::vector<DISPID>{DISPID_PROPERTYPUT}), r.named);
    EXPECT_EQ(DISPATCH_PROPERTYPUT, r.flags);

    // Objects, references and arrays are put by reference, a plain text by value.
    struct Case
    {
        VARTYPE vt;
        WORD kind;
    } cases[] = {{VT_BSTR, DISPATCH_PROPERTYPUT},
                 {VT_DISPATCH, DISPATCH_PROPERTYPUTREF},
                 {VT_UNKNOWN, DISPATCH_PROPERTYPUTREF},
                 {VT_I4 | VT_BYREF, DISPATCH_PROPERTYPUTREF},
                 {VT_ARRAY | VT_I4, DISPATCH_PROPERTYPUTREF}};
    for (const Case& c : cases)
    {
        VARIANT probe;
        VariantInit(&probe);
        V_VT(&probe) = c.vt;
        // The type that decides is the one in probe, passed in the place of the result, and not
        // that of the argument: v is the same BSTR in every round while the put kind changes. Only
        // the tag of probe is set and its payload is no real object, so it is not given to
        // VariantClear.
        EXPECT_EQ(S_OK,
                  YxComInvoke(&r, 3, nullptr, YX_COMINVOKE_DISPID | YX_COMINVOKE_PUT_BY_TYPE | DISPATCH_PROPERTYPUT,
                              &probe, &v, 1));
        EXPECT_EQ(c.kind, r.flags) << c.vt;
    }
    VariantClear(&v);
}

TEST(ComInvoke, Exceptions_OneLineDescriptionAndTheirCode)
{
    Recorder r;
    r.answer = DISP_E_EXCEPTION;
    // Has both kinds of line break. Each one, "\r\n" as well as a lone "\n", becomes ". ", so the
    // text fits on one line.
    r.description = L"First line\r\nsecond line\nthird";
    r.scode = E_ACCESSDENIED;
    EXCEPINFO ei;
    // The caller gets the error from scode, not the general DISP_E_EXCEPTION, and can test for it
    // directly.
    EXPECT_EQ(E_ACCESSDENIED, YxComInvoke(&r, 1, &ei, YX_COMINVOKE_DISPID | 1, nullptr, nullptr, 0));
    EXPECT_EQ(std::wstring(L"First line. second line. third"), W(ei.bstrDescription));
    EXPECT_EQ(std::wstring(L"src"), W(ei.bstrSource));
    // The strings in the caller's EXCEPINFO belong to the caller, and they must be freed before
    // the structure is filled again by the next call.
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);

    // The raw flag affects only the text. The line breaks stay, but the returned code is still the
    // one from scode.
    EXPECT_EQ(E_ACCESSDENIED,
              YxComInvoke(&r, 1, &ei, YX_COMINVOKE_DISPID | YX_COMINVOKE_RAW_EXCEPTION | 1, nullptr, nullptr, 0));
    EXPECT_EQ(std::wstring(L"First line\r\nsecond line\nthird"), W(ei.bstrDescription));
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);

    // A wCode is no HRESULT; as one it would pass for a success.
    r.scode = 0;
    r.wCode = 1001;
    // With no scode the wCode is moved into the range of failure codes: 1001 is 0x3E9, so the
    // result is 0x800405E9.
    EXPECT_EQ(static_cast<HRESULT>(0x80040200 + 1001),
              YxComInvoke(&r, 1, nullptr, YX_COMINVOKE_DISPID | 1, nullptr, nullptr, 0));
    r.wCode = 0;
    // With neither code set there is nothing better to report, and DISP_E_EXCEPTION itself comes
    // back.
    EXPECT_EQ(DISP_E_EXCEPTION, YxComInvoke(&r, 1, nullptr, YX_COMINVOKE_DISPID | 1, nullptr, nullptr, 0));
}

// --- the bridge over a standard dispatch object ---------------------------------------------

// The object behind CreateStdDispatch: its vtable slots are the methods the
// type information describes, in this order.
class Fixture
{
public:
    // Joins the three texts with bars, so two swapped arguments show up in the result. The
    // returned BSTR belongs to the caller.
    virtual BSTR STDMETHODCALLTYPE Order(BSTR a, BSTR b, BSTR c)
    {
        std::wstring s = W(a) + L"|" + W(b) + L"|" + W(c);
        return SysAllocString(s.c_str());
    }
    virtual LONG STDMETHODCALLTYPE GetValue() { return value; }
    virtual void STDMETHODCALLTYPE PutValue(LONG v) { value = v; }
    // Changes the number in place and returns nothing, so the doubled value can reach the caller
    // only if the bridge copies it back.
    virtual void STDMETHODCALLTYPE Twice(LONG* v) { *v *= 2; }
    // Must stay behind the four methods. The type information calls slots 0 to 3 by position, and
    // a virtual destructor declared earlier would shift them.
    virtual ~Fixture() {}

    LONG value = 3;
};

// Answers GetTypeInfo with the coclass and passes the calls on.
class CoclassFace : public IDispatch
{
public:
    YxP<IDispatch> inner;
    YxP<ITypeInfo> typeInfo;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch)
        {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 1, S_OK; }
    // The reference is counted for the caller, who has to release it, unlike the pointers from
    // QueryInterface above, where the constant count makes that unnecessary.
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override
    {
        *out = YxAddRef(typeInfo.Get());
        return S_OK;
    }
    // Names and calls both go to the inner object, so the ids found by one are valid for the
    // other.
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT n, LCID lcid, DISPID* ids) override
    {
        return inner->GetIDsOfNames(riid, names, n, lcid, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD f, DISPPARAMS* dp, VARIANT* r, EXCEPINFO* ei,
                        UINT* err) override
    {
        return inner->Invoke(id, riid, lcid, f, dp, r, ei, err);
    }
};

// Builds a chain for each test: the bridge calls std, which is face, which passes on to a standard
// dispatch, which calls the slots of object. A test can therefore make a call at one end and look
// at object.value at the other.
class ComBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come first, because the type information and dispatch objects made below need COM
        // to be initialised on this thread.
        ASSERT_TRUE(SUCCEEDED(apartment.Init(false)));
        static PARAMDATA orderParams[] = {{const_cast<OLECHAR*>(L"a"), VT_BSTR},
                                          {const_cast<OLECHAR*>(L"b"), VT_BSTR},
                                          {const_cast<OLECHAR*>(L"c"), VT_BSTR}};
        static PARAMDATA putParams[] = {{const_cast<OLECHAR*>(L"v"), VT_I4}};
        static PARAMDATA twiceParams[] = {{const_cast<OLECHAR*>(L"n"), VT_I4 | VT_BYREF}};
        // The third number is the DISPID, the fourth the vtable slot. Value appears twice under
        // DISPID 2, with slot 1 to read and slot 2 to write; the bridge has to join the two into
        // one member.
        static METHODDATA methods[] = {
            {const_cast<OLECHAR*>(L"Order"), orderParams, 1, 0, CC_STDCALL, 3, DISPATCH_METHOD, VT_BSTR},
            {const_cast<OLECHAR*>(L"Value"), nullptr, 2, 1, CC_STDCALL, 0, DISPATCH_PROPERTYGET, VT_I4},
            {const_cast<OLECHAR*>(L"Value"), putParams, 2, 2, CC_STDCALL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
            {const_cast<OLECHAR*>(L"Twice"), twiceParams, 3, 3, CC_STDCALL, 1, DISPATCH_METHOD, VT_EMPTY},
        };
        static INTERFACEDATA data = {methods, 4};
        // CreateDispTypeInfo gives a coclass without functions over one
        // interface that has them; Wine's standard dispatch invokes only
        // through the interface, so the object answers GetTypeInfo with the
        // coclass (the bridge must walk to the interface) and invokes through
        // a standard dispatch over the interface.
        ASSERT_EQ(S_OK, CreateDispTypeInfo(&data, LOCALE_SYSTEM_DEFAULT, typeInfo.GetAddressOf()));
        HREFTYPE ref = 0;
        YxP<ITypeInfo> iface;
        // Goes from the coclass to its first implemented interface in two steps: the index gives a
        // reference handle, and the handle gives the type information that describes the
        // functions.
        ASSERT_EQ(S_OK, typeInfo->GetRefTypeOfImplType(0, &ref));
        ASSERT_EQ(S_OK, typeInfo->GetRefTypeInfo(ref, iface.GetAddressOf()));
        YxP<IUnknown> inner;
        // Object is passed as a bare pointer. It is called through its vtable by slot number, so
        // its virtual methods and the table above must agree.
        ASSERT_EQ(S_OK, CreateStdDispatch(nullptr, &object, iface, inner.GetAddressOf()));
        ASSERT_EQ(S_OK, face.inner.Query(inner));
        face.typeInfo = typeInfo;
        std.Assign(&face);
        ASSERT_EQ(S_OK, YxDispFromComDispatchCreate(std, bridge.GetAddressOf()));
    }
    // Releases from the outside in: the bridge first, because it uses face through std, then the
    // pointers face holds.
    void TearDown() override
    {
        bridge.Release();
        std.Release();
        face.inner.Release();
        face.typeInfo.Release();
        typeInfo.Release();
    }

    // Ignores the result of the lookup. For an unknown name the bridge sets the id to 0xFFFF,
    // which Invoke then refuses.
    uint16_t IdOf(const char* name)
    {
        YX_DISP_ITEM_INFO item = {};
        item.name = name;
        bridge->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME);
        return item.id;
    }

    // Declared first and so destroyed last, after the interface pointers below it, which must not
    // outlive the COM initialisation.
    YxComApartment apartment;
    Fixture object;
    CoclassFace face;
    YxP<ITypeInfo> typeInfo;
    YxP<IUnknown> std;
    YxP<IYxDispFromComDispatch> bridge;
};

TEST_F(ComBridge, MembersFromTheImplementedInterface)
{
    EXPECT_EQ(3u, bridge->GetItemCount());
    // One more than the three members. The item with id 3 makes the call return YX_E_NOT_FOUND,
    // but the first three are still filled in.
    YX_DISP_ITEM_INFO items[4] = {};
    for (uint16_t i = 0; i < 4; ++i)
        items[i].id = i;
    EXPECT_EQ(YX_E_NOT_FOUND, bridge->GetItemsInfo(4, items, YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2));
    EXPECT_STREQ("Order", items[0].name);
    EXPECT_STREQ("Value", items[1].name);
    EXPECT_STREQ("Twice", items[2].name);
    EXPECT_EQ(nullptr, items[3].name);
    // Order: the result, then a, b, c as UTF-16 texts going in.
    ASSERT_EQ(4u, items[0].paramCount);
    EXPECT_EQ(YX_DISP_PARAM_RESULT, items[0].params[0].name);
    EXPECT_EQ(YX_VALKIND_STRW, items[0].params[0].kind);
    EXPECT_EQ(YX_DISP_PARAM_OUT, items[0].params[0].direction);
    EXPECT_STREQ("a", items[0].params[1].name);
    EXPECT_STREQ("c", items[0].params[3].name);
    EXPECT_EQ(YX_DISP_PARAM_IN, items[0].params[3].direction);
    // Value: one descriptor, read and written.
    ASSERT_EQ(1u, items[1].paramCount);
    EXPECT_EQ(YX_VALKIND_I32, items[1].params[0].kind);
    EXPECT_EQ(YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT, items[1].params[0].direction);
    // Twice: no result, one 32-bit number through its pointer.
    ASSERT_EQ(1u, items[2].paramCount);
    EXPECT_EQ(YX_VALKIND_I32, items[2].params[0].kind);
    // Names and parameters of the filled items stay valid until this call, which also sets the
    // pointers to null.
    bridge->FreeItemsInfo(4, items);
    EXPECT_EQ(nullptr, items[0].name);

    // A mixed lookup: the known name gets its id although the other one fails, and the failed one
    // gets 0xFFFF.
    YX_DISP_ITEM_INFO byName[2] = {};
    byName[0].name = "Twice";
    byName[1].name = "Nothing";
    EXPECT_EQ(YX_E_NOT_FOUND, bridge->GetItemsInfo(2, byName, YX_DISPINFO_ID_FROM_NAME));
    EXPECT_EQ(2u, byName[0].id);
    EXPECT_EQ(0xFFFFu, byName[1].id);
}

TEST_F(ComBridge, Method_ArgumentsInTheCallersOrder)
{
    // Slot 0 is for the result; the inputs follow in slots 1 to 3 in the order in which the method
    // declares them.
    YX_VAL v[4];
    const char* texts[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i)
    {
        v[i + 1].SetStrPieceA(YxStrPieceA(texts[i], YX_SZ));
        v[i + 1].flags |= YX_VAL_F_BYVAL;
    }
    // The method returns a UTF-16 BSTR. Giving the result slot a narrow text kind beforehand makes
    // the bridge deliver it as UTF-8.
    v[0].ResetToKind(YX_VALKIND_STRA);
    // The low 16 bits are the number of values, 4 here. The upper half is 1 when the first value
    // is a result or a property's value; Twice, which returns nothing, is called with 0 there.
    EXPECT_EQ(S_OK,
              bridge->Invoke(IdOf("Order"), 0x00010004, v, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ("first|second|third", A(v[0]));
    EXPECT_EQ(S_OK, bridge->Invoke(YxDispName("Order"), 0x00010004, v, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL,
                                   nullptr));
    EXPECT_EQ("first|second|third", A(v[0]));
}

TEST_F(ComBridge, Property_PutAndGet)
{
    YX_VAL v(YX_VALKIND_I32);
    v.data.i32 = 41;
    EXPECT_EQ(S_OK, bridge->Invoke(YxDispName("Value"), 0x00010001, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(41, object.value);
    // Left without a kind, so the type of the property decides and the value becomes a 32-bit
    // integer.
    YX_VAL got;
    EXPECT_EQ(S_OK, bridge->Invoke(YxDispName("Value"), 0x00010001, &got, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL,
                                   nullptr));
    EXPECT_EQ(YX_VALKIND_I32, got.kind);
    EXPECT_EQ(41, got.data.i32);
    // A property needs its value slot; a plain GET without the share bit is refused.
    EXPECT_EQ(E_INVALIDARG, bridge->Invoke(YxDispName("Value"), 1, &got, YX_OBJOP_GET | YX_VALOP_SHARE, 7, nullptr));
    EXPECT_EQ(E_NOTIMPL, bridge->Invoke(YxDispName("Value"), 0x00010001, &got, YX_OBJOP_GET, 7, nullptr));
}

TEST_F(ComBridge, ByReference_CopiedBack)
{
    YX_VAL n(YX_VALKIND_I32);
    n.data.i32 = 21;
    // The single value is both input and output: 21 goes in through a pointer, the method doubles
    // it, and 42 must be in the same value afterwards.
    EXPECT_EQ(S_OK, bridge->Invoke(YxDispName("Twice"), 1, &n, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(YX_VALKIND_I32, n.kind);
    EXPECT_EQ(42, n.data.i32);
}

TEST_F(ComBridge, Refusals)
{
    YX_VAL v;
    EXPECT_EQ(YX_E_UNSUPPORTED, bridge->Invoke(0, 0x00010001, &v, YX_VALOP_SHARE, 6, nullptr));
    EXPECT_EQ(E_NOTIMPL, bridge->Invoke(0, 0x00020002, &v, YX_VALOP_SHARE, 7, nullptr));
    // The upper half announces a result but the count is 0, so there is no slot to put it in.
    EXPECT_EQ(E_INVALIDARG, bridge->Invoke(0, 0x00010000, &v, YX_VALOP_SHARE, 7, nullptr));
    // The ids run from 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(YX_E_NOT_FOUND, bridge->Invoke(3, 0x00010001, &v, YX_VALOP_SHARE, 7, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND, bridge->Invoke(YX_DISPID_NOT_FOUND, 1, &v, YX_VALOP_SHARE, 7, nullptr));
    EXPECT_EQ(YX_E_NOT_FOUND, bridge->Invoke(YxDispName("Missing"), 1, &v, YX_VALOP_SHARE, 7, nullptr));
    EXPECT_EQ(E_INVALIDARG, bridge->Invoke(YxDispName("Order"), 0x00010004, nullptr, YX_VALOP_SHARE, 7, nullptr));

    YxP<IDispatch> held(bridge->GetDispatch(), false);
    EXPECT_TRUE(held);
    // Setting the object the bridge already has changes nothing and answers S_FALSE.
    EXPECT_EQ(S_FALSE, bridge->SetDispatch(std));
    // Null detaches the object. The bridge stays usable as an object but has no members, and
    // lookups and calls report an invalid state instead of a missing name.
    EXPECT_EQ(S_OK, bridge->SetDispatch(nullptr));
    EXPECT_EQ(0u, bridge->GetItemCount());
    EXPECT_EQ(nullptr, bridge->GetDispatch());
    YX_DISP_ITEM_INFO item = {};
    EXPECT_EQ(YX_E_INVALID_STATE, bridge->GetItemsInfo(1, &item, 0));
    EXPECT_EQ(YX_E_INVALID_STATE, bridge->Invoke(0, 1, &v, YX_VALOP_SHARE, 7, nullptr));
}

TEST_F(ComBridge, DispatchValues_GoThroughABridgeAndBack)
{
    VARIANT var;
    V_VT(&var) = VT_DISPATCH;
    YxP<IDispatch> d;
    ASSERT_EQ(S_OK, d.Query(std));
    // The VARIANT borrows the pointer; d holds the reference. So var is not cleared at the end,
    // which would release it once too often.
    V_DISPATCH(&var) = d;
    YX_VAL val;
    ASSERT_EQ(S_OK, YxComValFromVariant(&var, &val, 0));
    ASSERT_EQ(YX_VALKIND_DISP, val.kind);
    ASSERT_TRUE(val.GetDisp());
    EXPECT_EQ(3u, val.GetDisp()->GetItemCount());

    VARIANT back;
    VariantInit(&back);
    EXPECT_EQ(S_OK, YxComVariantFromVal(&val, &back, nullptr, 0));
    EXPECT_EQ(VT_DISPATCH, V_VT(&back));
    // The way back gives the original object, not a COM wrapper around the bridge, so repeated
    // conversions do not stack wrappers.
    EXPECT_EQ(d.Get(), V_DISPATCH(&back));
    VariantClear(&back);
}

TEST(ComTypeDesc, PointerLinksAndRefusedTypes)
{
    // Two pointer links lead to VT_I4. The conversion follows both and reports the kind of the
    // number at the end.
    TYPEDESC i4 = {};
    i4.vt = VT_I4;
    TYPEDESC p1 = {};
    p1.vt = VT_PTR;
    p1.lptdesc = &i4;
    TYPEDESC p2 = {};
    p2.vt = VT_PTR;
    p2.lptdesc = &p1;
    uint32_t kind = 1;
    EXPECT_EQ(S_OK, YxComTypeDescToValKind(&p2, &kind));
    EXPECT_EQ(YX_VALKIND_I32, kind);
    TYPEDESC broken = {};
    // A pointer type whose link is null describes nothing. It is an invalid argument, while the
    // two types below are well formed but not supported.
    broken.vt = VT_PTR;
    EXPECT_EQ(E_INVALIDARG, YxComTypeDescToValKind(&broken, &kind));
    TYPEDESC user = {};
    user.vt = VT_USERDEFINED;
    EXPECT_EQ(E_NOTIMPL, YxComTypeDescToValKind(&user, &kind));
    TYPEDESC carray = {};
    carray.vt = VT_CARRAY;
    EXPECT_EQ(E_NOTIMPL, YxComTypeDescToValKind(&carray, &kind));
    // The array bit is carried over and combined with the kind of the element.
    EXPECT_EQ(YX_VALKIND_ARR | YX_VALKIND_STRW, YxComVtToValKind(VT_ARRAY | VT_BSTR));
    EXPECT_EQ(YX_VALKIND_DISP, YxComVtToValKind(VT_DISPATCH));
    // Kind 0 means that there is no matching kind: a plain IUnknown is not accepted as an object
    // value, although IDispatch is.
    EXPECT_EQ(0u, YxComVtToValKind(VT_UNKNOWN));
    YxComTypeInfoCache cache;
    EXPECT_EQ(E_FAIL, YxComCacheTypeInfoFuncs(cache, nullptr));
}

}  // namespace
