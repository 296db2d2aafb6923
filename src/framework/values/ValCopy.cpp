// Value comparison, array assignment, and the deep copies of object and array
// values.
#include "values/ValCopyImpl.h"

#include "YxGenI/Disp.h"
#include "YxGenI/ObjSaveLoad.h"
#include "YxGenI/SmartPtr.h"

#include <limits>

namespace {

// Collapses a comparison result to -1, 0 or 1, because -2 is reserved in this code for "not
// comparable" and a raw -2 from a string compare would be misread.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

template <class T>
int Cmp3(T a, T b)
{
    // Built on less-than alone rather than subtraction, so unsigned and 64-bit operands cannot
    // wrap: 1 against 0xFFFFFFFF gives -1.
    return a < b ? -1 : b < a ? 1 : 0;
}

// Objects and records form one group, so a value of one can be compared with a value of the other
// although their kinds differ.
bool IsDispLike(uint32_t k) { return k == YX_VALKIND_DISP || YxValIsRecKind(k); }

// The object a disp-like value holds: the object pointer, or for a record its
// IUnknown part (pointer + offset).
IUnknown* DispLikeObj(uint32_t kind, const YX_VAL_DATA* data)
{
    // The null test comes before the offset is added; otherwise an empty record with offset 16
    // would yield the address 16 instead of null.
    if (YxValIsRecKind(kind))
        return data->rec.obj ? reinterpret_cast<IUnknown*>(static_cast<char*>(data->rec.obj) + data->rec.offset)
                             : nullptr;
    return data->unk;
}

// One more / one less within the type's range.
template <class T>
T Tolerant(T v, T lo, T hi, uint32_t flags, bool tolerance)
{
    // The bound makes the step saturate: a uint8_t 255 stays 255 instead of wrapping to 0 and
    // sorting first.
    if (tolerance && (flags & YX_VAL_F_PLUS1) && v < hi)
        ++v;
    if (tolerance && (flags & YX_VAL_F_MINUS1) && v > lo)
        --v;
    return v;
}

template <class T>
int CompareTolerant(T x, T y, T lo, T hi, uint32_t flags, uint32_t otherFlags, bool tolerance)
{
    // Each side is shifted by its own flags before the comparison, so 5 with PLUS1 equals a plain
    // 6.
    return Cmp3(Tolerant(x, lo, hi, flags, tolerance), Tolerant(y, lo, hi, otherFlags, tolerance));
}

// Over the whole range of the kind's type.
template <class T>
int CompareInt(T x, T y, uint32_t flags, uint32_t otherFlags, bool tolerance)
{
    return CompareTolerant<T>(x, y, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), flags, otherFlags,
                              tolerance);
}

// Both data blocks must already be of this one kind, as the same union member is read from each.
int CompareInts(uint32_t kind, uint32_t flags, const YX_VAL_DATA* a, uint32_t otherFlags, const YX_VAL_DATA* b,
                bool tolerance)
{
    switch (kind)
    {
    // A bool gets the range 0 to 1 instead of the full byte, so a true with PLUS1 stays 1 and
    // still equals a plain true.
    case YX_VALKIND_BOOL: return CompareTolerant<uint8_t>(a->bv, b->bv, 0, 1, flags, otherFlags, tolerance);
    case YX_VALKIND_I8: return CompareInt(a->i8, b->i8, flags, otherFlags, tolerance);
    case YX_VALKIND_U8: return CompareInt(a->u8, b->u8, flags, otherFlags, tolerance);
    case YX_VALKIND_I16: return CompareInt(a->i16, b->i16, flags, otherFlags, tolerance);
    case YX_VALKIND_U16: return CompareInt(a->u16, b->u16, flags, otherFlags, tolerance);
    case YX_VALKIND_I32: return CompareInt(a->i32, b->i32, flags, otherFlags, tolerance);
    case YX_VALKIND_U32: return CompareInt(a->u32, b->u32, flags, otherFlags, tolerance);
    case YX_VALKIND_I64: return CompareInt(a->i64, b->i64, flags, otherFlags, tolerance);
    default: return CompareInt(a->u64, b->u64, flags, otherFlags, tolerance);
    }
}

uint64_t PrecisionUnit(uint32_t flags)
{
    // Units are counted in 100 ns ticks: 10 to a microsecond, 10,000 to a millisecond, 10,000,000
    // to a second. Without a precision flag the unit is 1, which leaves a time unchanged and keeps
    // the later modulo from dividing by zero.
    switch (flags & YX_VAL_F_PREC_MASK)
    {
    case YX_VAL_F_PREC_US: return 10;
    case YX_VAL_F_PREC_MS: return 10000;
    case YX_VAL_F_PREC_S: return 10000000;
    default: return 1;
    }
}

int CompareTimes(uint32_t flags, const YX_VAL_DATA* a, uint32_t otherFlags, const YX_VAL_DATA* b, uint32_t options)
{
    uint64_t x = a->u64, y = b->u64;
    if (!(options & YX_VALCMP_PRECISION_AS_FLAGS))
    {
        uint64_t ua = PrecisionUnit(flags), ub = PrecisionUnit(otherFlags);
        // The coarser precision rules both sides. With seconds against milliseconds the unit is
        // 10,000,000, so 12,345,678 and 19,999,999 both round down to 10,000,000 and compare
        // equal.
        uint64_t unit = ua > ub ? ua : ub;
        x -= x % unit;
        y -= y % unit;
    }
    // The one-step flags act after the rounding and move a time by a single tick, not by a whole
    // precision unit.
    bool tolerance = !(options & YX_VALCMP_TOLERANCE_AS_FLAGS);
    return CompareInt(x, y, flags, otherFlags, tolerance);
}

// A kind's data as a value, for the data accessors; never freed.
struct DataView
{
    YX_VAL val;
    DataView(uint32_t kind, const YX_VAL_DATA* data)
    {
        val.kind = kind;
        // Copies only the union, so any pointer in it still belongs to the caller and must outlive
        // the view.
        val.data = *data;
    }
    // Resetting the kind leaves the value nothing to free; the buffer would otherwise be at risk
    // of release while its real owner still holds it.
    ~DataView() { val.kind = YX_VALKIND_EMPTY; }
};

// Orders by address through integers, since C++ leaves the built-in less-than unspecified for
// unrelated pointers.
int ComparePointers(const void* a, const void* b)
{
    return Cmp3(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}

// Null sorts before non-null and two nulls are equal. When decided comes back false both pointers
// are set, and the 0 returned is no verdict.
int CompareNulls(const void* a, const void* b, bool* decided)
{
    *decided = !a || !b;
    if (!a)
        return b ? -1 : 0;
    return b ? 0 : 1;
}

// Script-visible objects and records compared member by member.
int CompareDispObjects(IUnknown* a, IUnknown* b, uint32_t options, YX_STGCOPY_CTX* ctx)
{
    bool decided;
    int r = CompareNulls(a, b, &decided);
    if (decided)
        return r;
    YxP<IYxDisp> da, db;
    if (FAILED(da.Query(a)) || FAILED(db.Query(b)))
        return -2;
    // The member comparison is reached through a table of function pointers; while its entry is
    // unset, objects count as not comparable.
    if (!g_yxValUpper.compareDisp)
        return -2;
    return g_yxValUpper.compareDisp(da, db, options, ctx);
}

// The members of a script-visible object copied into another (or a record).
HRESULT CopyDispProps(IUnknown* dst, IUnknown* src, YX_VALOP op, YX_STGCOPY_CTX* ctx)
{
    YxP<IYxDisp> d, s;
    HRESULT hr = d.Query(dst);
    if (SUCCEEDED(hr))
        hr = s.Query(src);
    if (FAILED(hr))
        return hr;
    // Members cannot give their data up one by one: the move bit stays behind.
    uint32_t mode = op & YX_OBJOP_MASK & ~YX_OBJOP_MOVE;
    if (!g_yxValUpper.copyDispProps)
        return E_NOTIMPL;
    // The operation code and the modifier bits of op travel as separate arguments, so neither may
    // carry bits of the other.
    return g_yxValUpper.copyDispProps(d, s, mode, op & ~YX_OBJOP_MASK, YX_VALLEVEL_ALL, ctx);
}

}  // namespace

int YxValCompareData(uint32_t kind, uint32_t flags, const YX_VAL_DATA* data, uint32_t otherKind, uint32_t otherFlags,
                     const YX_VAL_DATA* otherData, uint32_t options, YX_STGCOPY_CTX* ctx)
{
    // The result is -1, 0 or 1 for an order and -2 when none can be given; callers must not take
    // -2 for "less".
    if (!data || !otherData)
        return -2;
    // Borrowed kinds are mapped to their owned ones, so a borrowed string can equal an owned
    // string with the same text.
    uint32_t ka = YxValOwnedKind(kind), kb = YxValOwnedKind(otherKind);
    bool identity = (options & YX_VALCMP_IDENTITY) != 0;

    // This has to precede the test for unequal kinds, which would otherwise order an object and a
    // record by kind number without looking at their members.
    if (IsDispLike(ka) || IsDispLike(kb))
    {
        if (!IsDispLike(ka) || !IsDispLike(kb))
            return Cmp3(ka, kb);
        IUnknown* a = DispLikeObj(ka, data);
        IUnknown* b = DispLikeObj(kb, otherData);
        // Identity uses the adjusted address, so two records in the same object at different
        // offsets are not identical.
        return identity ? ComparePointers(a, b) : CompareDispObjects(a, b, options, ctx);
    }
    if (ka != kb)
        return Cmp3(ka, kb);

    if (ka == YX_VALKIND_EMPTY)
        return 0;
    // The range test relies on the kinds from BOOL to U64 being numbered consecutively.
    if (ka >= YX_VALKIND_BOOL && ka <= YX_VALKIND_U64)
        return CompareInts(ka, flags, data, otherFlags, otherData, !(options & YX_VALCMP_TOLERANCE_AS_FLAGS));
    if (ka == YX_VALKIND_FLOAT || ka == YX_VALKIND_DOUBLE)
    {
        // Widening a float to double is exact, so one comparison serves both kinds without
        // changing the order.
        double x = ka == YX_VALKIND_FLOAT ? data->f : data->d;
        double y = ka == YX_VALKIND_FLOAT ? otherData->f : otherData->d;
        if (x < y)
            return -1;
        if (y < x)
            return 1;
        return x == y ? 0 : -2;  // NaN is not comparable
    }
    if (YxValIsTimeKind(ka))
        return CompareTimes(flags, data, otherFlags, otherData, options);
    if (YxValIsBufKind(ka))
    {
        // The views keep the original kinds, not the owned ones, because the accessors need to
        // know how each side really stores its data.
        DataView va(kind, data), vb(otherKind, otherData);
        const void* pa = YxValGetData(kind, &va.val);
        const void* pb = YxValGetData(otherKind, &vb.val);
        uint32_t na = YxValGetDataSize(kind, &va.val, false);
        uint32_t nb = YxValGetDataSize(otherKind, &vb.val, false);
        if (ka == YX_VALKIND_BYTES)
            return Sign(YxMemCmpSized(pa, na, pb, nb));
        if (ka == YX_VALKIND_STRA)
            return Sign(YxStrCmpA(static_cast<const char*>(pa), static_cast<const char*>(pb), 0, na, nb));
        // Sizes arrive in bytes while the wide compare counts characters: 10 bytes become 5.
        return Sign(YxStrCmpW(static_cast<const wchar_t*>(pa), static_cast<const wchar_t*>(pb), 0, na / 2, nb / 2));
    }
    if (YxValIsObjKind(ka))
    {
        IUnknown* a = data->unk;
        IUnknown* b = otherData->unk;
        if (identity)
            return ComparePointers(a, b);
        bool decided;
        int r = CompareNulls(a, b, &decided);
        if (decided)
            return r;
        // Streams are compared through their own routine, with both sizes passed as unknown; other
        // objects must offer IYxObjAssign.
        if (ka == YX_VALKIND_STM)
            return YxStmCompare(a, b, YX_STM_SIZE_UNKNOWN, YX_STM_SIZE_UNKNOWN, ctx);
        YxP<IYxObjAssign> cmp;
        if (FAILED(cmp.Query(a)))
            return -2;
        // Only the left object is queried; it receives the right one as it is and decides the
        // result.
        return cmp->Compare(b, options, ctx);
    }
    if (YxValIsArrKind(ka))
    {
        IYxArr* a = static_cast<IYxArr*>(data->p);
        IYxArr* b = static_cast<IYxArr*>(otherData->p);
        return identity ? ComparePointers(a, b) : YxArrCompare(a, b, options, ctx);
    }
    return -2;
}

int YxValCompare(const YX_VAL* a, const YX_VAL* b, uint32_t options, YX_STGCOPY_CTX* ctx)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    // Kinds decide first, then the flags that still count, then the data. Sorting by flags is
    // numeric and gives a consistent order, not a meaningful one.
    int r = Cmp3(YxValOwnedKind(a->kind), YxValOwnedKind(b->kind));
    if (r)
        return r;
    uint32_t mask = 0xFFFFFFFFu;
    if (options & YX_VALCMP_IGNORE_FLAGS_0C)
        mask &= ~0x0Cu;
    // Flags that shift or round the data later must not decide here: 5 with PLUS1 and a plain 6
    // would differ before their numbers were compared.
    if (!(options & YX_VALCMP_TOLERANCE_AS_FLAGS))
        mask &= ~(YX_VAL_F_PLUS1 | YX_VAL_F_MINUS1);
    if (!(options & YX_VALCMP_PRECISION_AS_FLAGS))
        mask &= ~YX_VAL_F_PREC_MASK;
    r = Cmp3(a->flags & mask, b->flags & mask);
    if (r)
        return r;
    return YxValCompareData(a->kind, a->flags, &a->data, b->kind, b->flags, &b->data, options, ctx);
}

int YxArrCompare(IYxArr* a, IYxArr* b, uint32_t options, YX_STGCOPY_CTX* ctx)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    uint32_t ka = a->GetElemKind(), kb = b->GetElemKind();
    // A kind of 0 on either side skips this check and leaves the decision to the kinds of the
    // single elements.
    if (ka && kb && ka != kb)
        return Cmp3(ka, kb);
    uint32_t na = a->GetCount(), nb = b->GetCount();
    // Length outranks content: an array holding 9 sorts before one holding 1 and 2.
    if (na != nb)
        return Cmp3(na, nb);
    for (uint32_t i = 0; i < na; ++i)
    {
        // Declared inside the loop so that each pass starts with fresh values.
        YX_VAL ea, eb;
        if (FAILED(a->ElemValue(i, &ea, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, ctx)) ||
            FAILED(b->ElemValue(i, &eb, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, ctx)))
            return -2;
        int r = YxValCompare(&ea, &eb, options, ctx);
        // A -2 from an element ends the loop too, making the whole arrays not comparable.
        if (r)
            return r;
    }
    return 0;
}

HRESULT YxArrAssign(IYxArr* dst, IYxArr* src, uint32_t op, uint32_t objOp, uint32_t modifiers, uint32_t level,
                    YX_STGCOPY_CTX* ctx)
{
    if (!dst || !src)
        return E_INVALIDARG;
    uint32_t code = op & YX_OBJOP_MASK;
    bool sameKinds = dst->GetElemKind() == src->GetElemKind();
    if (code == (YX_OBJOP_SET | YX_OBJOP_MOVE))
        return sameKinds ? E_NOTIMPL : YX_E_UNSUPPORTED;
    if (code == 0x400u)
        return sameKinds ? E_NOTIMPL : YX_E_UNSUPPORTED;
    // Unsupported operations are refused before the destination is resized, so it is left
    // unchanged.
    if (code != YX_OBJOP_SET && code != YX_OBJOP_ADD && code != YX_OBJOP_COPY)
        return E_NOTIMPL;

    // Both counts are read before the resize. Adding a 3-element array to itself therefore reads
    // elements 0 to 2 and writes 3 to 5, instead of chasing its own growing end.
    uint32_t n = src->GetCount();
    uint32_t m = dst->GetCount();
    uint32_t start = 0;
    uint32_t count = n;
    if (code == YX_OBJOP_ADD)
    {
        // Tests the sum without computing it: with m = 0xFFFFFFFE and n = 3 only 1 more fits,
        // whereas m + n would wrap to 1 and shrink the array.
        if (n > 0xFFFFFFFFu - m)
            return E_OUTOFMEMORY;
        start = m;
        count = m + n;
    }
    else if (code == YX_OBJOP_COPY && n < m)
    {
        // COPY overwrites the front and keeps the rest: 2 elements into 5 leave elements 2 to 4 as
        // they were. SET would cut the array to 2.
        count = m;
    }
    HRESULT hr = dst->SetCount(count);
    if (FAILED(hr))
        return hr;
    // Operation bits are stripped so that each write carries exactly the code chosen for its
    // element.
    uint32_t mods = modifiers & ~YX_OBJOP_MASK;
    for (uint32_t i = 0; i < n; ++i)
    {
        YX_VAL elem;
        hr = src->ElemValue(i, &elem, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, ctx);
        if (FAILED(hr))
            return hr;
        // Only objects of the DISP kind, records and nested arrays take the caller's object
        // operation; any other element, streams included, is simply set.
        bool objLike = elem.kind == YX_VALKIND_DISP || YxValIsRecKind(elem.kind) || YxValIsArrKind(elem.kind);
        uint32_t writeOp = mods | (objLike ? (objOp & YX_OBJOP_MASK) : YX_OBJOP_SET);
        hr = dst->ElemValue(start + i, &elem, writeOp, level, ctx);
        // Nothing is rolled back: after a failure the destination keeps its new count and the
        // elements written so far.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// --- deep copies ------------------------------------------------------------------

namespace {

// A new object of the source's class, asked for the interface its kind holds.
HRESULT CreateSameForKind(uint32_t kind, IUnknown* src, IUnknown** out)
{
    YxP<IUnknown> created;
    HRESULT hr = YxObjCreateSame(src, reinterpret_cast<void**>(created.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    // Creation can succeed without yielding an object, so the pointer is tested as well as the
    // result.
    if (!created)
        return E_NOTIMPL;
    const IID* iid = &__uuidof(IUnknown);
    if (kind == YX_VALKIND_DISP)
        iid = &__uuidof(IYxDisp);
    else if (kind == YX_VALKIND_STM)
        iid = &__uuidof(ISequentialStream);
    // The caller gets its own reference through the interface its kind requires; the creation
    // reference goes when the smart pointer leaves scope.
    return created->QueryInterface(*iid, reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT YxValCopyObjectDeep(uint32_t kind, YX_VAL_DATA* data, YX_VAL_DATA* srcData, YX_VALOP op, YX_STGCOPY_CTX* ctx)
{
    IUnknown* src = srcData->unk;
    if (!data->unk)
    {
        IUnknown* created = nullptr;
        HRESULT hr = CreateSameForKind(kind, src, &created);
        if (FAILED(hr))
            return hr;
        // Stored before copying, so if the copy fails the value still owns the new object and can
        // release it.
        data->unk = created;
    }
    uint32_t code = op & YX_OBJOP_MASK;
    if (kind == YX_VALKIND_STM)
    {
        // A stream cannot give its bytes up: the move bit only means the
        // source may be left as it is. SET also cuts the destination after
        // the copy, so that the destination ends up with the source's content
        // rather than with that content followed by its own old tail.
        uint32_t streamOp = code & ~YX_OBJOP_MOVE;
        uint32_t flags = streamOp == YX_OBJOP_SET ? YX_STMCOPY_F_TRUNCATE : 0;
        // S_FALSE (the destination took less than the source had) is passed on.
        return YxStmCopy(data->unk, src, streamOp, flags, YX_STM_SIZE_UNKNOWN, nullptr, nullptr, ctx);
    }
    if (kind == YX_VALKIND_DISP)
        return CopyDispProps(data->unk, src, op, ctx);
    YxP<IYxObjAssign> assign;
    if (FAILED(assign.Query(data->unk)))
        return E_NOTIMPL;
    return assign->AssignFrom(src, op, op & ~YX_OBJOP_MASK, ctx);
}

HRESULT YxValCopyIntoRecord(YX_VAL_DATA* data, YX_VAL_DATA* srcData, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    // Any record kind would do here, as the number only selects the record branch; the layout read
    // is the same for all of them.
    IUnknown* record = DispLikeObj(YX_VALKIND_REC_FIRST, data);
    if (!record)
        return E_NOTIMPL;
    // With no data requested or a null source the record keeps its members and the call succeeds,
    // but a missing record has already failed above.
    if (!(level & YX_VALLEVEL_DATA) || !srcData->unk)
        return S_OK;
    return CopyDispProps(record, srcData->unk, op, ctx);
}

HRESULT YxValCopyRecordDeep(uint32_t kind, YX_VAL_DATA* data, YX_VAL_DATA* srcData, YX_VALOP op, YX_STGCOPY_CTX* ctx)
{
    IUnknown* src = DispLikeObj(kind, srcData);
    if (!data->rec.obj)
    {
        // A new record object of the source's class, and in it the record of
        // the value's type.
        YxP<IUnknown> created;
        HRESULT hr = YxObjCreateSame(src, reinterpret_cast<void**>(created.GetAddressOf()));
        if (FAILED(hr))
            return hr;
        if (!g_yxValUpper.getRecord)
            return E_NOTIMPL;
        void* rec = nullptr;
        int32_t distance = 0;
        // The record type is passed as an index counted from the first record kind, which is
        // therefore 0.
        hr = g_yxValUpper.getRecord(created, kind - YX_VALKIND_REC_FIRST, &rec, &distance);
        if (FAILED(hr))
            return hr;
        // Pointer and offset are stored together only after success, so a failed lookup leaves the
        // destination empty.
        data->rec.obj = rec;
        data->rec.offset = static_cast<uint32_t>(distance);
    }
    return CopyDispProps(DispLikeObj(kind, data), src, op, ctx);
}

HRESULT YxValCopyArrayDeep(uint32_t kind, YX_VAL_DATA* data, uint32_t srcKind, YX_VAL_DATA* srcData, YX_VALOP op,
                           uint32_t level, YX_STGCOPY_CTX* ctx)
{
    IYxArr* src = static_cast<IYxArr*>(srcData->p);
    if (!data->p)
    {
        // A new array is made from the source's class, so the kinds must match; an existing
        // destination skips this test and is filled element by element.
        if (kind != srcKind)
            return YX_E_UNSUPPORTED;
        if (!src)
            return S_OK;  // nothing to copy into nothing
        IUnknown* created = nullptr;
        HRESULT hr = YxObjCreateSame(src, reinterpret_cast<void**>(&created));
        if (FAILED(hr))
            return hr;
        if (!created)
            return E_NOTIMPL;
        IYxArr* arr = nullptr;
        hr = created->QueryInterface(__uuidof(IYxArr), reinterpret_cast<void**>(&arr));
        // Released before the result is checked, so the creation reference is dropped on both
        // paths and a successful query leaves just the one held by arr.
        created->Release();
        if (FAILED(hr))
            return hr;
        data->p = arr;
    }
    if (!src)
    {
        // The source holds no array: the destination holds none either.
        YxValReleaseData(kind, data);
        // Clearing the data after the release keeps the value from pointing at an array it no
        // longer owns.
        data->u64 = 0;
        return S_OK;
    }
    uint32_t code = op & YX_OBJOP_MASK;
    // The same code serves the array and its object-like elements, so ADD appends and also writes
    // those elements with ADD.
    return YxArrAssign(static_cast<IYxArr*>(data->p), src, code, code, op & ~YX_OBJOP_MASK, level, ctx);
}
