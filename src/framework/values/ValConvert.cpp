// Conversion between value kinds (YxValConvert): one table of kind classes,
// each row naming the step that converts between them.
#include "YxGenI/Val.h"

#include "YxGenI/Disp.h"
#include "YxGenI/Format.h"
#include "YxGenI/StrOps.h"

#include <stdlib.h>
#include <wchar.h>

namespace {

enum KindClass
{
    KC_OTHER,
    KC_BOOL,
    KC_INT,
    KC_FLOAT,
    KC_TIME,
    KC_TEXTA,  // YX_VALKIND_STRA, or the borrowed YX_VALKIND_STRA_REF as a source
    KC_TEXTW,  // YX_VALKIND_STRW, or the borrowed YX_VALKIND_STRW_REF as a source
    KC_OBJ,    // YX_VALKIND_UNK and YX_VALKIND_DISP only
    KC_ARR,
    KC_REC,
};

KindClass ClassOf(uint32_t k)
{
    if (k == YX_VALKIND_BOOL)
        return KC_BOOL;
    if (YxValIsIntKind(k))
        return KC_INT;
    if (k == YX_VALKIND_FLOAT || k == YX_VALKIND_DOUBLE)
        return KC_FLOAT;
    if (YxValIsTimeKind(k))
        return KC_TIME;
    if (k == YX_VALKIND_STRA || k == YX_VALKIND_STRA_REF)
        return KC_TEXTA;
    if (k == YX_VALKIND_STRW || k == YX_VALKIND_STRW_REF)
        return KC_TEXTW;
    if (k == YX_VALKIND_UNK || k == YX_VALKIND_DISP)
        return KC_OBJ;
    if (YxValIsArrKind(k))
        return KC_ARR;
    if (YxValIsRecKind(k))
        return KC_REC;
    return KC_OTHER;
}

bool IsSignedInt(uint32_t k)
{
    return k == YX_VALKIND_I8 || k == YX_VALKIND_I16 || k == YX_VALKIND_I32 || k == YX_VALKIND_I64;
}

// The integer of a value, sign-extended from a signed kind so that a negative
// value keeps its value when it is widened; unsigned kinds are zero-extended.
uint64_t ReadInt(const YX_VAL& v)
{
    switch (v.kind)
    {
    case YX_VALKIND_I8: return (uint64_t)(int64_t)v.data.i8;
    case YX_VALKIND_U8: return v.data.u8;
    case YX_VALKIND_I16: return (uint64_t)(int64_t)v.data.i16;
    case YX_VALKIND_U16: return v.data.u16;
    case YX_VALKIND_I32: return (uint64_t)(int64_t)v.data.i32;
    case YX_VALKIND_U32: return v.data.u32;
    default: return v.data.u64;
    }
}

// Stores the low bits of x in the kind's width; the other data bytes are zero.
void WriteInt(YX_VAL& v, uint64_t x)
{
    uint32_t size = YxValKindSize(v.kind);
    v.data.u64 = 0;
    switch (size)
    {
    case 1: v.data.u8 = (uint8_t)x; break;
    case 2: v.data.u16 = (uint16_t)x; break;
    case 4: v.data.u32 = (uint32_t)x; break;
    default: v.data.u64 = x; break;
    }
}

// What a conversion step reports: whether it converted, and a failure when one
// stopped it.
struct Ctx
{
    YX_VAL& from;
    YX_VAL& to;
    bool testOnly;
    bool noNarrow;
    HRESULT hr;
};

// --- writing results ------------------------------------------------------------

// Replaces the destination's owned string by the new one; a sensitive source
// gives a string that is wiped when freed.
void PutText(Ctx& c, void* block)
{
    if (block && (c.from.flags & YX_VAL_F_SECURE))
    {
        HRESULT hr = S_OK;
        block = YxBsobSetWipeOnFree(block, YX_WIPE_ON_FREE, &hr);
        if (FAILED(hr))
        {
            // Unflagged, the text would be freed without being wiped later.
            YxSecureZero(block, YxBsobGetSize(block));
            YxBsobFree(block);
            c.hr = hr;
            return;
        }
    }
    YxValReleaseData(c.to.kind, &c.to.data);
    c.to.data.u64 = 0;
    c.to.data.p = block;
}

bool PutTextA(Ctx& c, YxStrA& s)
{
    PutText(c, s.Detach());
    return true;
}

bool PutTextW(Ctx& c, YxStrW& s)
{
    PutText(c, s.Detach());
    return true;
}

// Formats into a text of the destination's width: narrow and wide formats of
// the same text.
bool PutFormatted(Ctx& c, const char* fmtA, const wchar_t* fmtW, ...)
{
    if (c.testOnly)
        return true;
    va_list args;
    va_start(args, fmtW);
    HRESULT hr;
    if (c.to.kind == YX_VALKIND_STRA)
    {
        YxStrA s;
        hr = s.FormatV(fmtA, args);
        if (SUCCEEDED(hr))
            PutTextA(c, s);
    }
    else
    {
        YxStrW s;
        hr = s.FormatV(fmtW, args);
        if (SUCCEEDED(hr))
            PutTextW(c, s);
    }
    va_end(args);
    if (FAILED(hr))
    {
        c.hr = hr;
        return false;
    }
    return true;
}

bool PutObject(Ctx& c, IUnknown* obj)
{
    // obj carries the reference the destination keeps.
    if (c.testOnly)
    {
        if (obj)
            obj->Release();
        return true;
    }
    YxValReleaseData(c.to.kind, &c.to.data);
    c.to.data.u64 = 0;
    c.to.data.unk = obj;
    return true;
}

// --- reading texts --------------------------------------------------------------

// The source text made zero-terminated: owned strings are; a borrowed piece is
// used in place when a terminator follows it and copied otherwise.
template <class Ch, class Str>
const Ch* TerminatedText(Ctx& c, Str& copy)
{
    static const Ch kEmpty[1] = {0};
    if (c.from.kind == YX_VALKIND_STRA || c.from.kind == YX_VALKIND_STRW)
        return c.from.data.p ? static_cast<const Ch*>(c.from.data.p) : kEmpty;
    const Ch* p = static_cast<const Ch*>(c.from.data.piece.ptr);
    uint32_t len = c.from.data.piece.len;
    if (!p)
        return kEmpty;
    if (YxStrPieceIsZt(len))
        return p;
    if (c.from.flags & YX_VAL_F_SECURE)
        copy.SetWipeOnFree(YX_WIPE_ON_FREE);
    HRESULT hr;
    if constexpr (sizeof(Ch) == 1)
        hr = copy.Assign(p, YxStrPieceLenOf(len));
    else
        hr = copy.AssignPart(p, YxStrPieceLenOf(len));
    if (FAILED(hr))
    {
        c.hr = hr;
        return nullptr;
    }
    return copy.GetStr() ? copy.GetStr() : kEmpty;
}

// The source text and its length, without copying.
template <class Ch>
const Ch* TextAndLength(const YX_VAL& v, uint32_t* length)
{
    if (v.kind == YX_VALKIND_STRA || v.kind == YX_VALKIND_STRW)
    {
        UINT size = YxBsobGetSize(v.data.p);
        *length = size >= sizeof(Ch) ? size / sizeof(Ch) - 1 : 0;
        return static_cast<const Ch*>(v.data.p);
    }
    const Ch* p = static_cast<const Ch*>(v.data.piece.ptr);
    uint32_t len = v.data.piece.len;
    if (len == YX_STRPIECE_LEN_UNKNOWN)
    {
        if constexpr (sizeof(Ch) == 1)
            len = YxStrLenA(p);
        else
            len = YxStrLenW(p);
    }
    *length = YxStrPieceLenOf(len);
    return p;
}

// The integer scan of "%i" (base from the prefix: 0x hexadecimal, 0 octal) and
// "%u" / "%I64u" (decimal): leading white space, one sign, then digits; the
// value wraps like the runtime's scan. Text without digits gives 0.
template <class Ch>
uint64_t ScanInt(const Ch* s, bool autoBase)
{
    while (*s == ' ' || (*s >= 9 && *s <= 13))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = (*s++ == '-');
    unsigned base = 10;
    if (autoBase && *s == '0')
    {
        if ((s[1] == 'x' || s[1] == 'X'))
        {
            base = 16;
            s += 2;
        }
        else
        {
            base = 8;
        }
    }
    uint64_t value = 0;
    for (;; ++s)
    {
        unsigned d;
        if (*s >= '0' && *s <= '9')
            d = (unsigned)(*s - '0');
        else if (*s >= 'a' && *s <= 'f')
            d = (unsigned)(*s - 'a' + 10);
        else if (*s >= 'A' && *s <= 'F')
            d = (unsigned)(*s - 'A' + 10);
        else
            break;
        if (d >= base)
            break;
        value = value * base + d;
    }
    return negative ? (uint64_t)(0 - value) : value;
}

double ScanDouble(const char* s) { return strtod(s, nullptr); }

double ScanDouble(const wchar_t* s) { return wcstod(s, nullptr); }

bool EqualsNoCase(const char* s, const char* word) { return YxStrCmpA(s, word, YX_STRCMP_NOCASE) == 0; }

bool EqualsNoCase(const wchar_t* s, const char* word)
{
    wchar_t w[8];
    size_t i = 0;
    for (; word[i] && i < 7; ++i)
        w[i] = (wchar_t)word[i];
    w[i] = 0;
    return YxStrCmpW(s, w, YX_STRCMP_NOCASE) == 0;
}

// --- the steps --------------------------------------------------------------------

bool BoolToInt(Ctx& c)
{
    if (!c.testOnly)
        WriteInt(c.to, c.from.data.bv ? 1 : 0);
    return true;
}

bool BoolToText(Ctx& c)
{
    if (c.testOnly)
        return true;
    const bool v = c.from.data.bv != 0;
    HRESULT hr;
    if (c.to.kind == YX_VALKIND_STRA)
    {
        YxStrA s;
        hr = s.Assign(v ? "true" : "false");
        if (SUCCEEDED(hr))
            PutTextA(c, s);
    }
    else
    {
        YxStrW s;
        hr = s.AssignPart(v ? L"true" : L"false");
        if (SUCCEEDED(hr))
            PutTextW(c, s);
    }
    if (FAILED(hr))
        c.hr = hr;
    return SUCCEEDED(hr);
}

bool IntToBool(Ctx& c)
{
    if (!c.testOnly)
    {
        bool v = ReadInt(c.from) != 0;
        c.to.data.u64 = 0;
        c.to.data.bv = v ? 1 : 0;
    }
    return true;
}

bool IntToInt(Ctx& c)
{
    if (c.noNarrow && YxValKindSize(c.to.kind) < YxValKindSize(c.from.kind))
        return false;
    if (!c.testOnly)
        WriteInt(c.to, ReadInt(c.from));
    return true;
}

bool IntToTime(Ctx& c)
{
    if (c.from.kind != YX_VALKIND_I64 && c.from.kind != YX_VALKIND_U64)
        return false;
    if (!c.testOnly)
        c.to.data.u64 = c.from.data.u64;
    return true;
}

bool TimeToInt(Ctx& c)
{
    if (c.to.kind != YX_VALKIND_I64 && c.to.kind != YX_VALKIND_U64)
        return false;
    if (!c.testOnly)
        c.to.data.u64 = c.from.data.u64;
    return true;
}

bool IntToText(Ctx& c)
{
    uint64_t x = ReadInt(c.from);
    switch (c.from.kind)
    {
    case YX_VALKIND_I64: return PutFormatted(c, "%I64i", L"%I64i", (int64_t)x);
    case YX_VALKIND_U64: return PutFormatted(c, "%I64u", L"%I64u", x);
    default:
        if (IsSignedInt(c.from.kind))
            return PutFormatted(c, "%i", L"%i", (int)(int32_t)x);
        return PutFormatted(c, "%u", L"%u", (unsigned)(uint32_t)x);
    }
}

bool FloatToText(Ctx& c)
{
    double d = c.from.kind == YX_VALKIND_FLOAT ? (double)c.from.data.f : c.from.data.d;
    return PutFormatted(c, "%.af", L"%.af", d);
}

template <class Ch, class Str>
bool TextToScalar(Ctx& c)
{
    if (c.testOnly)
        return true;
    Str copy;
    const Ch* s = TerminatedText<Ch>(c, copy);
    if (!s)
        return false;
    uint32_t k = c.to.kind;
    if (k == YX_VALKIND_BOOL)
    {
        bool v = EqualsNoCase(s, "yes") || EqualsNoCase(s, "on") || EqualsNoCase(s, "true") || EqualsNoCase(s, "1");
        c.to.data.u64 = 0;
        c.to.data.bv = v ? 1 : 0;
    }
    else if (YxValIsIntKind(k))
    {
        // "%i" for the signed kinds, "%u" for the unsigned ones; the 32-bit
        // scans are cut to 32 bits before they are cut to the kind's width.
        uint64_t x = ScanInt(s, IsSignedInt(k));
        if (k != YX_VALKIND_I64 && k != YX_VALKIND_U64)
            x = (uint32_t)x;
        WriteInt(c.to, x);
    }
    else if (k == YX_VALKIND_FLOAT)
    {
        c.to.data.u64 = 0;
        c.to.data.f = (float)ScanDouble(s);
    }
    else
    {
        c.to.data.d = ScanDouble(s);
    }
    return true;
}

bool TextAToW(Ctx& c)
{
    if (c.to.kind != YX_VALKIND_STRW)
        return false;
    if (c.testOnly)
        return true;
    uint32_t len = 0;
    const char* p = TextAndLength<char>(c.from, &len);
    YxStrW s;
    HRESULT hr = p ? s.AssignA(p, len, YX_STROP_SET, CP_UTF8) : S_OK;
    if (FAILED(hr))
    {
        c.hr = hr;
        return false;
    }
    return PutTextW(c, s);
}

bool TextWToA(Ctx& c)
{
    if (c.to.kind != YX_VALKIND_STRA)
        return false;
    if (c.testOnly)
        return true;
    uint32_t len = 0;
    const wchar_t* p = TextAndLength<wchar_t>(c.from, &len);
    YxStrA s;
    HRESULT hr = p ? s.AssignW(p, len, YX_STROP_SET, CP_UTF8) : S_OK;
    if (FAILED(hr))
    {
        c.hr = hr;
        return false;
    }
    return PutTextA(c, s);
}

bool TextAToScalar(Ctx& c) { return TextToScalar<char, YxStrA>(c); }

bool TextWToScalar(Ctx& c) { return TextToScalar<wchar_t, YxStrW>(c); }

// Queries an object for the interface that the destination kind stands for.
bool QueryInto(Ctx& c, IUnknown* obj, REFIID iid)
{
    void* itf = nullptr;
    if (FAILED(obj->QueryInterface(iid, &itf)) || !itf)
        return false;
    return PutObject(c, static_cast<IUnknown*>(itf));
}

bool ObjToObj(Ctx& c)
{
    IUnknown* obj = c.from.data.unk;
    if (c.to.kind == YX_VALKIND_UNK)
        return PutObject(c, YxAddRef(obj));
    if (c.to.kind == YX_VALKIND_DISP)
        return obj ? QueryInto(c, obj, __uuidof(IYxDisp)) : PutObject(c, nullptr);
    return false;
}

bool ObjToArr(Ctx& c)
{
    IUnknown* obj = c.from.data.unk;
    return obj && QueryInto(c, obj, __uuidof(IYxArr));
}

// A record object held as an object value: the destination takes the record of
// its type inside that object (pointer and offset, with a reference).
bool ObjToRec(Ctx& c)
{
    IUnknown* obj = c.from.data.unk;
    if (!obj || !g_yxValUpper.getRecord)
        return false;
    uint32_t typeId = c.to.kind - YX_VALKIND_REC_FIRST;
    void* rec = nullptr;
    int32_t distance = 0;
    if (c.testOnly)
    {
        // Asked only whether the object is a record object at all.
        HRESULT hr = g_yxValUpper.getRecord(obj, YX_VAL_ANY_RECORD, nullptr, nullptr);
        return SUCCEEDED(hr);
    }
    YxValReleaseData(c.to.kind, &c.to.data);
    c.to.data.u64 = 0;
    HRESULT hr = g_yxValUpper.getRecord(obj, typeId, &rec, &distance);
    if (FAILED(hr) || !rec)
        return false;  // an object without a record of this type
    c.to.data.rec.obj = rec;
    c.to.data.rec.offset = static_cast<uint32_t>(distance);
    return true;
}

IUnknown* RecordObject(const YX_VAL& v)
{
    if (!v.data.rec.obj)
        return nullptr;
    return reinterpret_cast<IUnknown*>(static_cast<char*>(v.data.rec.obj) + v.data.rec.offset);
}

bool RecToObj(Ctx& c)
{
    IUnknown* obj = RecordObject(c.from);
    if (c.to.kind == YX_VALKIND_UNK || !obj)
        return PutObject(c, YxAddRef(obj));
    // The record's own part is not its IYxDisp: a dispatch value gets the
    // interface it promises.
    return QueryInto(c, obj, __uuidof(IYxDisp));
}

bool ArrToObj(Ctx& c)
{
    IUnknown* arr = c.from.data.unk;
    if (c.to.kind == YX_VALKIND_UNK || c.to.kind == YX_VALKIND_ARR)
        return PutObject(c, YxAddRef(arr));
    if (c.to.kind == YX_VALKIND_DISP)
        return arr && QueryInto(c, arr, __uuidof(IYxDisp));
    return false;
}

typedef bool (*StepFn)(Ctx& c);

struct Row
{
    KindClass from;
    KindClass to;
    StepFn step;
};

const Row kRows[] = {
    {KC_BOOL, KC_INT, &BoolToInt},       {KC_BOOL, KC_TEXTA, &BoolToText},     {KC_BOOL, KC_TEXTW, &BoolToText},
    {KC_INT, KC_BOOL, &IntToBool},       {KC_INT, KC_INT, &IntToInt},          {KC_INT, KC_TIME, &IntToTime},
    {KC_INT, KC_TEXTA, &IntToText},      {KC_INT, KC_TEXTW, &IntToText},       {KC_FLOAT, KC_TEXTA, &FloatToText},
    {KC_FLOAT, KC_TEXTW, &FloatToText},  {KC_TIME, KC_INT, &TimeToInt},        {KC_TEXTA, KC_BOOL, &TextAToScalar},
    {KC_TEXTA, KC_INT, &TextAToScalar},  {KC_TEXTA, KC_FLOAT, &TextAToScalar}, {KC_TEXTA, KC_TEXTW, &TextAToW},
    {KC_TEXTW, KC_BOOL, &TextWToScalar}, {KC_TEXTW, KC_INT, &TextWToScalar},   {KC_TEXTW, KC_FLOAT, &TextWToScalar},
    {KC_TEXTW, KC_TEXTA, &TextWToA},     {KC_OBJ, KC_OBJ, &ObjToObj},          {KC_OBJ, KC_ARR, &ObjToArr},
    {KC_OBJ, KC_REC, &ObjToRec},         {KC_REC, KC_OBJ, &RecToObj},          {KC_ARR, KC_OBJ, &ArrToObj},
    {KC_ARR, KC_ARR, &ArrToObj},
};

// Only owned texts, the two named object kinds and the listed array kinds are
// destinations; borrowed pieces never are.
bool IsDestination(uint32_t k, KindClass kc)
{
    switch (kc)
    {
    case KC_TEXTA: return k == YX_VALKIND_STRA;
    case KC_TEXTW: return k == YX_VALKIND_STRW;
    default: return kc != KC_OTHER;
    }
}

bool ConvertPair(YX_VAL& from, YX_VAL& to, uint32_t flags, HRESULT& hr)
{
    KindClass fc = ClassOf(from.kind);
    KindClass tc = ClassOf(to.kind);
    if (!IsDestination(to.kind, tc))
        return false;
    for (const Row& r : kRows)
    {
        if (r.from != fc || r.to != tc)
            continue;
        Ctx c = {from, to, (flags & YX_VALCONV_TEST) != 0, (flags & YX_VALCONV_NONARROW) != 0, S_OK};
        bool converted = r.step(c);
        hr = c.hr;
        return converted && SUCCEEDED(c.hr);
    }
    return false;
}

HRESULT CopyText(YX_VAL* src, YX_VAL* dst)
{
    HRESULT hr;
    if (src->kind == YX_VALKIND_STRA)
    {
        YxStrA s;
        hr = s.Assign(static_cast<const char*>(src->data.p),
                      YxValCharCount(YX_VALKIND_STRA, YxBsobGetSize(src->data.p)));
        if (SUCCEEDED(hr) && src->data.p && YxBsobIsWipeOnFree(src->data.p))
            hr = s.SetWipeOnFree(YX_WIPE_ON_FREE);
        if (SUCCEEDED(hr))
        {
            YxValReleaseData(dst->kind, &dst->data);
            dst->data.p = s.Detach();
        }
    }
    else
    {
        YxStrW s;
        hr = s.AssignPart(static_cast<const wchar_t*>(src->data.p),
                          YxValCharCount(YX_VALKIND_STRW, YxBsobGetSize(src->data.p)));
        if (SUCCEEDED(hr) && src->data.p && YxBsobIsWipeOnFree(src->data.p))
            hr = s.SetWipeOnFree(YX_WIPE_ON_FREE);
        if (SUCCEEDED(hr))
        {
            YxValReleaseData(dst->kind, &dst->data);
            dst->data.p = s.Detach();
        }
    }
    return hr;
}

}  // namespace

YX_VAL* YxValConvert(YX_VAL* src, YX_VAL* dst, uint32_t flags, HRESULT* phr)
{
    HRESULT local = S_OK;
    HRESULT& hr = phr ? *phr : local;
    if (!src || !dst)
    {
        hr = E_INVALIDARG;
        return nullptr;
    }
    const bool testOnly = (flags & YX_VALCONV_TEST) != 0;

    if (src == dst)
    {
        hr = (flags & YX_VALCONV_COPY) ? E_NOTIMPL : S_FALSE;
        return src;
    }
    if (src->kind == dst->kind)
    {
        if (!(flags & YX_VALCONV_COPY))
        {
            hr = S_FALSE;
            return src;
        }
        if (flags & YX_VALCONV_REVERSE)
        {
            hr = YX_E_UNSUPPORTED;
            return src;
        }
        if (src->kind != YX_VALKIND_STRA && src->kind != YX_VALKIND_STRW)
        {
            hr = E_NOTIMPL;
            return src;
        }
        hr = testOnly ? S_OK : CopyText(src, dst);
        if (FAILED(hr))
            return src;
        if (!testOnly)
            dst->flags = src->flags;
        return dst;
    }
    if (src->kind == YX_VALKIND_EMPTY)
    {
        if (!testOnly)
            src->kind = dst->kind;
        hr = S_FALSE;
        return src;
    }

    YX_VAL* from = (flags & YX_VALCONV_REVERSE) ? dst : src;
    YX_VAL* to = (flags & YX_VALCONV_REVERSE) ? src : dst;
    hr = S_OK;
    if (!ConvertPair(*from, *to, flags, hr))
        return from;
    if (!testOnly)
        to->flags = from->flags;
    return to;
}
