// The array object. Every element is kept as the 8 data bytes of a value of
// the array's element kind; the elements' flag words live beside them in a
// bit-field array.
#include "YxGenI/Arr.h"
#include "YxGenI/Fbj.h"
#include "YxGenI/Transfer.h"
#include "YxGenI/ValCopy.h"

#include "values/ObjShared.h"
#include "values/ValBlock.h"
#include "YxGenI/Prm.h"

// Holds a growable array whose elements share one value kind, and shows it as a typed array, an
// object saved to streams, a storage opened by element name and a script object. Reads and writes
// from the script and storage sides meet in ElemValue, which passes the element's data and flag
// word to the value transfer routine. Data and flags sit in two parallel containers, so a change
// of length has to touch both. An array created without a kind takes it from its first write or
// from a loaded stream. The enumerator and the element object hold a reference to the array and
// work by position.
const CLSID CLSID_YxArr = {0xD0D0E46D, 0x5B12, 0x4E5D, {0xA5, 0x73, 0x82, 0xF9, 0x91, 0x57, 0xCD, 0x76}};
const CLSID CLSID_YxArrProp = {0xDF8DEBCC, 0x935D, 0x42E5, {0xBC, 0xE3, 0x6B, 0x4C, 0x11, 0x4E, 0xA4, 0x9D}};

namespace {

// Private query ID that yields the YxArr pointer itself rather than an interface. IsSame and the
// enumerator cast the result back to the class, so they must reject an object that does not answer
// it.
const IID IID_YxArrSelf = {0x3A5B8E61, 0x0C7D, 0x4F12, {0x9E, 0x44, 0x51, 0x7A, 0x2B, 0x93, 0xC0, 0x21}};
// The same device for element objects. It differs from the ID above only in its last byte, so an
// array and an element are not taken for each other.
const IID IID_YxArrPropSelf = {0x3A5B8E61, 0x0C7D, 0x4F12, {0x9E, 0x44, 0x51, 0x7A, 0x2B, 0x93, 0xC0, 0x22}};
// Count word for an Invoke call with one value. Invoke looks at the low 16 bits only: 0x00010001 &
// 0xFFFF is 1.
const uint32_t kOneValue = 0x00010001u;

// The gate used by InitApi, ElemValue and Load before a kind is accepted. The empty kind passes
// because it marks an array that has no kind yet.
bool IsElemKind(uint32_t kind)
{
    if (kind == YX_VALKIND_EMPTY)
        return true;
    // A fixed kind is of use only if it has a size; with zero bytes there would be nothing to keep
    // in an element.
    if (YxValIsFixedKind(kind))
        return YxValKindSize(kind) != 0;
    return (kind >= YX_VALKIND_BYTES && kind <= YX_VALKIND_STRW) || YxValIsBorrowedKind(kind) || YxValIsObjKind(kind) ||
           YxValIsRecKind(kind) || YxValIsArrKind(kind);
}

// Elements are released through their kind when the array drops them.
struct ArrItem
{
    YX_VAL_DATA data;
    // LoadElemData tests the pointer for null to decide whether to create a nested array, so an
    // element must not start out with stray bytes.
    ArrItem() { data.u64 = 0; }
};

// --- one element's data in the value data encoding ----------------------------------

// Arrays of arrays nest through Save and Load: the depth is bounded, so that a
// hostile stream (or an array that holds itself) cannot exhaust the stack.
struct ArrSaveLoadDepth;
using NestingScope = YxNestingScope<ArrSaveLoadDepth>;

// Names the interface whose pointer an element of the given object kind holds. LoadElemData
// queries for it before it stores a newly loaded object.
const IID& ItfOfObjKind(uint32_t kind)
{
    if (kind == YX_VALKIND_DISP)
        return __uuidof(IYxDisp);
    if (kind == YX_VALKIND_STM)
        return __uuidof(ISequentialStream);
    return __uuidof(IUnknown);
}

// Writes one element without its kind, which Save puts once in the array's header. LoadElemData
// has to read the same groups of kinds in the same form, so a change here needs its twin there.
// The flags reach only objects and nested arrays.
HRESULT SaveElemData(uint32_t kind, YX_VAL_DATA* data, IYxSeqStm* stm, uint32_t flags)
{
    if (YxValIsFixedKind(kind))
    {
        uint32_t n = YxValKindSize(kind);
        // Only the kind's own size is written: a 4-byte kind puts 4 of the 8 data bytes into the
        // stream. Size 0 writes nothing and succeeds.
        return n ? YxStmWriteExact(stm, data->b, n) : S_OK;
    }
    if (YxValIsBorrowedKind(kind))
    {
        // A borrowed piece is written in its owned form.
        YX_VAL v(kind);
        // The value takes the element's bits without taking a reference, just so that
        // YxValGetBinPiece can read them.
        v.data = *data;
        YxBinPiece piece = {nullptr, 0};
        HRESULT hr = YxValGetBinPiece(&piece, kind, &v);
        // Reset before the error test, so that on both paths v ends without a claim on data that
        // still belongs to the element.
        v.kind = YX_VALKIND_EMPTY;
        if (FAILED(hr))
            return hr;
        uint32_t bytes = YxStrPieceLenOf(piece.len);
        if (kind == YX_VALKIND_BYTES_REF)
        {
            YxBsob b;
            // With no bytes the block stays as constructed and is saved in that state.
            hr = bytes ? b.SetData(piece.text, bytes) : S_OK;
            return SUCCEEDED(hr) ? b.Save(stm) : hr;
        }
        if (kind == YX_VALKIND_STRA_REF)
        {
            YxStrA t;
            hr = piece.text ? t.Assign(static_cast<const char*>(piece.text), bytes) : S_OK;
            return SUCCEEDED(hr) ? t.Save(stm) : hr;
        }
        YxStrW t;
        // The piece length counts bytes while AssignPart takes characters: 10 bytes of wide text
        // are 5 characters. With a null piece the string is saved unassigned.
        hr = piece.text ? t.AssignPart(static_cast<const wchar_t*>(piece.text), bytes / 2) : S_OK;
        return SUCCEEDED(hr) ? t.Save(stm) : hr;
    }
    // The element holds a bare pointer. It is lent to the matching block or string class for this
    // one call, so that the class's own Save decides the format.
    if (kind >= YX_VALKIND_BYTES && kind <= YX_VALKIND_STRW)
        return YxValLendBlock(kind, &data->p, [&](auto& block) { return block.Save(stm); });
    HRESULT hr;
    if (YxValIsObjKind(kind))
        return YxObjSave(data->unk, stm, flags);
    if (YxValIsArrKind(kind))
    {
        // A nested array goes through its own Save, so each such element carries a full header
        // with kind, count and flags of its own.
        YxP<IYxSaveLoad> sl;
        YxP<IYxArr> empty;
        if (data->p)
            hr = sl.Query(static_cast<IUnknown*>(data->p));
        else
        {
            // No array yet: written as an empty one, which is what loading makes of it.
            hr = YxArrCreate(kind & ~YX_VALKIND_ARR, nullptr, 0, empty.GetAddressOf());
            if (SUCCEEDED(hr))
                hr = sl.Query(empty);
        }
        return SUCCEEDED(hr) ? sl->Save(stm, flags) : hr;
    }
    return E_NOTIMPL;  // records are saved as storages, never as data
}

// Reads what SaveElemData wrote. After a failure the data may already hold an object or a partly
// loaded value; the caller must release it by kind, as Load does.
HRESULT LoadElemData(uint32_t kind, YX_VAL_DATA* data, IYxSeqStm* stm, uint32_t flags)
{
    if (YxValIsFixedKind(kind))
    {
        uint32_t n = YxValKindSize(kind);
        return n ? YxStmReadExact(stm, data->b, n) : S_OK;
    }
    if (YxValIsBorrowedKind(kind))
        return E_FAIL;  // a borrowed piece has no memory to load into
    if (kind >= YX_VALKIND_BYTES && kind <= YX_VALKIND_STRW)
        return YxValLendBlock(kind, &data->p, [&](auto& block) { return block.Load(stm); });
    HRESULT hr;
    if (YxValIsObjKind(kind))
    {
        // The reference moves into holder and the element is nulled at once, so the same reference
        // is not owned in two places while the load runs.
        YxP<IUnknown> holder(data->unk, false);
        data->unk = nullptr;
        // Kept only for comparison, to tell whether YxObjLoad put another object in place of the
        // old one.
        IUnknown* before = holder.Get();
        hr = YxObjLoad(&holder, stm, flags);
        // A replaced object arrives as IUnknown, but the element must hold the interface its kind
        // promises. ElemName, for one, casts the data pointer straight to IYxDisp without a query.
        if (holder && holder.Get() != before)
        {
            void* itf = nullptr;
            HRESULT q = holder->QueryInterface(ItfOfObjKind(kind), &itf);
            // An error of the load wins over that of the query. The element stays null here, and
            // holder drops the new object.
            if (FAILED(q))
                return FAILED(hr) ? hr : q;
            // The query's own reference becomes the element's. The load result is returned even if
            // it is a failure, with the object left for the caller to release.
            data->unk = static_cast<IUnknown*>(itf);
            return hr;
        }
        // The same object as before, or none: the reference goes back as it came.
        data->unk = holder.Detach();
        return hr;
    }
    if (YxValIsArrKind(kind))
    {
        if (!data->p)
        {
            IYxArr* arr = nullptr;
            hr = YxArrCreate(0, nullptr, 0, &arr);
            if (FAILED(hr))
                return hr;
            // Stored in the element before it is loaded, so that a failed load leaves the array
            // where the caller's release will find it.
            data->p = arr;
        }
        YxP<IYxSaveLoad> sl;
        hr = sl.Query(static_cast<IUnknown*>(data->p));
        return SUCCEEDED(hr) ? sl->Load(stm, flags) : hr;
    }
    return E_NOTIMPL;
}

}  // namespace

// Reads a decimal number after optional blanks and one sign, and stops at the first other
// character: "12abc" gives 12, " -5" gives -5. Null and text without digits give 0, so 0 does not
// prove that the name was a number.
int32_t YxArrNameToIndex(const char* name)
{
    if (!name)
        return 0;
    while (*name == ' ' || *name == '\t')
        ++name;
    bool neg = false;
    // Either sign is skipped, but only a minus is remembered.
    if (*name == '-' || *name == '+')
        neg = *name++ == '-';
    // 64 bits wide so that a step cannot overflow: v is at most 2147483647 before it is multiplied
    // by ten and a digit added. "99999999999" therefore ends at 2147483647.
    int64_t v = 0;
    while (*name >= '0' && *name <= '9')
    {
        v = v * 10 + (*name++ - '0');
        if (v > 0x7FFFFFFF)
            v = 0x7FFFFFFF;  // beyond the 32-bit range: clamped
    }
    // After the clamp the negated value fits too; the smallest result is -2147483647.
    return static_cast<int32_t>(neg ? -v : v);
}

class YxArr;

// The element object that OpenElement binds for a leaf. It stores the array and a position, not
// the value, so each read or write goes to the array as it is then. The position does not follow
// the element when others are inserted or removed before it.
class YxArrProp : public ObjImplBase, public IYxPropStgProp
{
    YX_DECLARE_CLASS(YxArrProp)
public:
    using YxItfs = YxItfList<IYxPropStgProp>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxArrPropSelf, this, arg, out);
    }
    // Takes a reference, so the array lives at least as long as the element object. The index is
    // not checked here; ElemValue checks it on each access.
    void Bind(IYxArr* arr, uint32_t index)
    {
        m_arr.Assign(arr);
        m_index = index;
    }
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override
    {
        void* p = nullptr;
        if (!other || FAILED(YxQueryUnk(other, IID_YxArrPropSelf, 0, &p)) || !p)
            return false;
        YxArrProp* o = static_cast<YxArrProp*>(p);
        // Two element objects are the same if they name the same position of the same array; the
        // element's value plays no part.
        return o->m_arr.Get() == m_arr.Get() && o->m_index == m_index;
    }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override
    {
        // Created but not yet bound by BindElement.
        if (!m_arr)
            return YX_E_INVALID_STATE;
        return m_arr->ElemValue(m_index, val, op, level, ctx);
    }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }

private:
    YxP<IYxArr> m_arr;
    uint32_t m_index = 0;
};
typedef YxStgClassApi<YxArrProp, IID_IYxPropEntryPoint> YxArrPropApi;
YX_DEFINE_CLASS_API(YxArrProp, CLSID_YxArrProp, 0, L"Array element", IYxPropEntryPoint, YxArrPropApi)

class YxArrEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(YxArrEnum)
public:
    using YxItfs = YxItfList<IYxPropStgEnum>;
    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override;
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_pos = -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next() override
    {
        if (!m_arr)
            return YX_E_INVALID_STATE;
        // The sign is tested first because -1 cast to unsigned would exceed the count and stop the
        // walk before it began. With 2 elements the position runs -1, 0, 1, 2 and then stays at 2.
        if (m_pos < 0 || static_cast<uint32_t>(m_pos) < m_arr->GetCount())
            ++m_pos;
        return static_cast<uint32_t>(m_pos) < m_arr->GetCount() ? S_OK : YX_S_ENUM_END;
    }
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override;
    // The answer depends on the array's element kind alone, so it is the same at every position.
    // Without an array the result is a leaf and the error goes to hr, which may be null.
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override
    {
        if (hr)
            *hr = m_arr ? S_OK : YX_E_INVALID_STATE;
        return m_arr && YxValIsStgKind(m_arr->GetElemKind()) ? YX_STGELEM_STG : YX_STGELEM_LEAF;
    }
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) override;

private:
    YxP<IYxArr> m_arr;
    // -1 before the first Next, an index while on an element, and the count once the end is
    // reached.
    int32_t m_pos = -1;
    // Backs the pointer that GetName returns; the next GetName call overwrites it.
    YxStrW m_name;
};
typedef YxStgClassApi<YxArrEnum, IID_IYxEnumEntryPoint> YxArrEnumApi;
YX_DEFINE_CLASS_API(YxArrEnum, YX_CLSID_NULL, 0, L"Array enumerator", IYxEnumEntryPoint, YxArrEnumApi)

class YxArr : public ObjApiImplBase,
              public IYxArr,
              public IYxSaveLoad,
              public IYxObjAssign,
              public IYxPropStg,
              public IYxDisp
{
    YX_DECLARE_CLASS(YxArr)
public:
    using YxItfs = YxItfList<IYxArr, IYxSaveLoad, IYxObjAssign, IYxPropStg, IYxDisp>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxArrSelf, this, arg, out);
    }

    // Checks the kind and the format before anything is stored. m_fmt and m_kind must both be set
    // before SetCount runs, since it creates a record per element only if there is a format and
    // releases elements by kind when it rolls back.
    HRESULT InitApi(uint32_t kind, IYxFmt* fmt, uint32_t count)
    {
        if (!IsElemKind(kind))
            return E_NOTIMPL;
        if (fmt)
        {
            // A record kind is the first record kind plus the type id, so the format must be the
            // very one that the kind names.
            if (kind != YX_VALKIND_REC_FIRST + fmt->GetTypeId())
                return E_INVALIDARG;
            m_fmt.Assign(fmt);
            uint32_t n = fmt->GetMemberCount(YX_FMTCOUNT_ALL);
            for (uint32_t i = 0; i < n; ++i)
            {
                const YX_FMT_MEMBER* m = fmt->GetMember(i);
                // The comparison asks for every bit of YX_FMTMEM_KEY, not just one. The first
                // member that has them becomes the key and the search ends.
                if ((m->desc->flags & YX_FMTMEM_KEY) == YX_FMTMEM_KEY)
                {
                    m_keyIndex = static_cast<int32_t>(i);
                    break;
                }
            }
        }
        m_kind = kind;
        return SetCount(count);
    }
    // ArrItem has no destructor of its own, so what the elements own must be released by kind
    // before m_items goes away.
    ~YxArr() override { SetCount(0); }

    // Address of the element storage, used by IsSame to recognize the same contents.
    const void* Block() const { return m_items.GetData(); }
    bool Keyed() const { return m_fmt && m_keyIndex >= 0; }
    // The element's name: the key value of a keyed record, else the index.
    HRESULT ElemName(uint32_t index, YxStrA& out);
    int32_t NameToIndex(const char* name);
    HRESULT BindElement(uint32_t index, uint32_t kind, IUnknown* out);

    // IYxArr
    uint32_t STDMETHODCALLTYPE GetElemKind() override { return m_kind; }
    uint32_t STDMETHODCALLTYPE GetCount() override { return m_items.GetCount(); }
    HRESULT STDMETHODCALLTYPE SetCount(uint32_t count) override;
    HRESULT STDMETHODCALLTYPE ElemValue(uint32_t index, YX_VAL* val, YX_VALOP op, uint32_t level,
                                        YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE InsertAt(uint32_t index) override;
    HRESULT STDMETHODCALLTYPE RemoveAt(uint32_t index) override;

    // IYxSaveLoad
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t flags) override;
    STDMETHODIMP Load(IYxSeqStm* stm, uint32_t flags) override;

    // IYxObjAssign
    HRESULT STDMETHODCALLTYPE AssignFrom(IUnknown* src, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx) override
    {
        // A source that is not an array fails here with the query's error, and this array is left
        // as it was.
        YxP<IYxArr> other;
        HRESULT hr = other.Query(src);
        if (FAILED(hr))
            return hr;
        return YxArrAssign(this, other, YxValOpCode(op), YxValOpCode(op), modifiers, YX_DISP_LEVEL, ctx);
    }
    int STDMETHODCALLTYPE Compare(IUnknown* other, uint32_t options, YX_STGCOPY_CTX* ctx) override
    {
        YxP<IYxArr> o;
        // Not an array, so not comparable. The record object answers -2 in the same case.
        if (FAILED(o.Query(other)))
            return -2;
        return YxArrCompare(this, o, options, ctx);
    }

    // IYxPropStg
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override
    {
        void* p = nullptr;
        if (!other || FAILED(YxQueryUnk(other, IID_YxArrSelf, 0, &p)) || !p)
            return false;
        // The null test keeps two arrays without element storage from being taken for one.
        return static_cast<YxArr*>(p) == this || (Block() && static_cast<YxArr*>(p)->Block() == Block());
    }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override { return YxPropStgAggregator::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return YxArrEnum::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return YxArrProp::YxGetClassObject(); }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown*) override { return YX_E_UNSUPPORTED; }
    // The caller learns here whether element names are key values or positions. Deletion is
    // announced in both cases because MoveCopy can remove an element.
    ULONGLONG STDMETHODCALLTYPE GetCaps() override
    {
        return Keyed() ? (YX_STGCAPS_KEYED | YX_STGCAPS_NATIVE_DELETE)
                       : (YX_STGCAPS_INDEXED | YX_STGCAPS_NATIVE_DELETE);
    }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t, const wchar_t* newName, IYxDisp*, uint32_t,
                                       BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX*) override
    {
        // Only deletion is done here: a call with no target, no new name and the source not kept.
        // Other moves and copies are refused.
        if (target || keepSource || newName)
            return YX_E_UNSUPPORTED;
        YxStrA n8;
        HRESULT hr = n8.AssignW(name ? name : L"");
        if (FAILED(hr))
            return hr;
        // An index beyond the end is not caught here but in RemoveAt, which answers with the same
        // error code.
        int32_t i = NameToIndex(n8.GetBuffer() ? n8.GetBuffer() : "");
        if (i < 0)
            return YX_E_INDEX_RANGE;
        return RemoveAt(static_cast<uint32_t>(i));
    }
    // Writes go straight into the elements, so there is nothing to commit.
    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }

    // IYxDisp
    uint16_t STDMETHODCALLTYPE GetItemCount() override { return static_cast<uint16_t>(m_items.GetCount()); }
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override;
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override
    {
        uint32_t index;
        // One argument carries two things: small numbers are positions, and values from
        // YX_DISPID_NAME_FIRST on are pointers to a name.
        if (idOrName >= YX_DISPID_NAME_FIRST)
        {
            int32_t i = NameToIndex(reinterpret_cast<const char*>(idOrName));
            if (i < 0)
                return YX_E_NOT_FOUND;
            index = static_cast<uint32_t>(i);
        }
        else
            index = static_cast<uint32_t>(idOrName);
        // Also catches a name such as "12" that was turned into a position the array does not
        // have. A missing item is reported before a wrong value count.
        if (index >= m_items.GetCount())
            return YX_E_NOT_FOUND;
        if ((countWord & 0xFFFF) != 1)
            return E_INVALIDARG;
        return ElemValue(index, values, op, level, ctx);
    }

private:
    HRESULT NewRecord(YX_VAL_DATA* data);

    // Empty until the first write or a load settles it. From then on elements are converted to,
    // and released by, this kind.
    uint32_t m_kind = YX_VALKIND_EMPTY;
    YxP<IYxFmt> m_fmt;
    // Index of the key member within m_fmt, or -1 if elements are named by position.
    int32_t m_keyIndex = -1;
    YxArrDataT<ArrItem> m_items;
    // Indexed like m_items. ElemValue reads and writes a flag word only if the level includes
    // YX_VALLEVEL_FLAGS.
    YxValFlagsBitFieldArr m_flags;
};
YX_DEFINE_CLASS(YxArr, CLSID_YxArr, 0, L"Array", IEntryPoint_YxArr)

YxObjEp* YxArrGetClassObject() { return YxArr::YxGetClassObject(); }

// Goes through the class object's entry point; kind, format and count end up in InitApi. *out is
// nulled first, so an early failure leaves no stale pointer, and on success the caller owns the
// reference.
HRESULT YxArrCreate(uint32_t elemKind, IYxFmt* recFmt, uint32_t count, IYxArr** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxArr> ep;
    HRESULT hr =
        YxArr::YxGetClassObject()->QueryInterfaceEx(CLSID_YxArr, 0, reinterpret_cast<void**>(ep.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, elemKind, recFmt, count);
    return hr;
}

// Attach takes over the reference that YxArrCreate hands out. After a failure the holder is null,
// even if it held an array before.
template <>
HRESULT YxP<IYxArr>::CreateArr(uint32_t elemKind, IYxFmt* recFmt, uint32_t count)
{
    IYxArr* arr = nullptr;
    HRESULT hr = YxArrCreate(elemKind, recFmt, count, &arr);
    Attach(SUCCEEDED(hr) ? arr : nullptr);
    return hr;
}

// Fills an element with the address of the record's memory and the distance from there to its
// object part, not with the object pointer. GetRecord adds a reference, and that one becomes the
// element's when rec drops its own. The data is written only on success.
HRESULT YxArr::NewRecord(YX_VAL_DATA* data)
{
    YxP<IYxFbj> rec;
    HRESULT hr = YxFbjCreate(m_fmt, rec.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // Has to start null: GetRecord releases whatever the reference already holds.
    YX_FBJ_REF ref = {nullptr, 0};
    hr = rec->GetRecord(m_fmt->GetTypeId(), &ref);
    if (FAILED(hr))
        return hr;
    data->rec.obj = ref.ptr;
    // The distance can be negative. It is kept as unsigned bits and cast back in ElemValue: -16 is
    // stored as 0xFFFFFFF0 and read as -16.
    data->rec.offset = static_cast<uint32_t>(ref.distance);
    return S_OK;
}

// Changes the length of data and flags together. New elements of an array with a format get a
// record each; without a format they stay zero.
HRESULT YxArr::SetCount(uint32_t count)
{
    uint32_t old = m_items.GetCount();
    if (count < old)
    {
        // Has to happen before m_items shrinks, while the dropped elements can still be reached.
        for (uint32_t i = count; i < old; ++i)
            YxValReleaseData(m_kind, &m_items[i].data);
    }
    HRESULT hr = m_items.SetCount(count);
    if (FAILED(hr))
        return hr;
    // The flags follow only after the data array was resized, so a failed resize leaves their
    // length alone.
    m_flags.SetItemCount(count);
    if (count > old && m_fmt)
    {
        for (uint32_t i = old; i < count; ++i)
        {
            hr = NewRecord(&m_items[i].data);
            if (FAILED(hr))
            {
                // Goes back to i, not to the old count. Growing from 2 to 5 with a failure at i =
                // 3 leaves 3 elements, each with its record. The inner call only shrinks, so it
                // cannot come back to this loop.
                SetCount(i);
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT YxArr::InsertAt(uint32_t index)
{
    // An index equal to the count is allowed and appends.
    if (index > m_items.GetCount())
        return YX_E_INDEX_RANGE;
    HRESULT hr = S_OK;
    ArrItem* item = m_items.InsertAt(index, &hr);
    if (!item)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // If NewRecord fails, RemoveAt releases this data by kind, so it must be zero until a record
    // is in it.
    item->data.u64 = 0;
    // Moves the flag words of the later elements up by one, as their data was moved, so that both
    // keep the same index.
    m_flags.InsertItemAt(index);
    if (m_fmt)
    {
        hr = NewRecord(&item->data);
        if (FAILED(hr))
        {
            RemoveAt(index);
            return hr;
        }
    }
    return S_OK;
}

HRESULT YxArr::RemoveAt(uint32_t index)
{
    if (index >= m_items.GetCount())
        return YX_E_INDEX_RANGE;
    // Released before the removal, because afterwards this index names the element that followed.
    YxValReleaseData(m_kind, &m_items[index].data);
    m_flags.RemoveItemAt(index);
    return m_items.RemoveAt(index);
}

// Reads or writes one element, as the operation code says. A write to an array without a kind
// settles the kind first, and a read of a record element may hand out the record itself; the rest
// is left to YxValAssignData, which converts between the value's kind and the array's.
HRESULT YxArr::ElemValue(uint32_t index, YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (index >= m_items.GetCount())
        return YX_E_INDEX_RANGE;
    if (!val)
        return E_INVALIDARG;
    const bool get = YxValOpCode(op) == YX_OBJOP_GET;
    if (m_kind == YX_VALKIND_EMPTY && !get)
    {
        uint32_t k = val->kind;
        // A borrowed kind would leave the elements pointing at the caller's memory. Unless
        // YX_VALOP_KEEPREF asks for that, the array takes the owned kind: a first write of
        // borrowed text makes an array of owned text.
        if (YxValIsBorrowedKind(k) && !(op & YX_VALOP_KEEPREF))
            k = YxValOwnedKind(k);
        if (!IsElemKind(k))
            return E_NOTIMPL;
        // Settled before the value is stored, and it stays settled if the transfer fails. Writing
        // an empty value leaves the array without a kind.
        m_kind = k;
    }
    uint32_t flags = (level & YX_VALLEVEL_FLAGS) ? m_flags.GetItem(index) : 0;
    YX_VAL_DATA* data = &m_items[index].data;
    // A caller that wants a script object, or names no kind, gets the record's own script object
    // rather than a converted value.
    if (get && YxValIsRecKind(m_kind) && (val->kind == YX_VALKIND_DISP || val->kind == YX_VALKIND_EMPTY))
    {
        YxValSetRecDisp(val, data->rec.obj, static_cast<int32_t>(data->rec.offset), level, flags);
        return S_OK;
    }
    HRESULT hr = YxValAssignData(m_kind, &flags, data, YxValKindSize(m_kind), val, op, level, ctx);
    // Put back whatever hr says, because the transfer may have changed the data before it failed.
    if (!get && (level & YX_VALLEVEL_FLAGS))
        m_flags.SetItem(index, flags, YX_VAL_F_ALL);
    return hr;
}

HRESULT YxArr::ElemName(uint32_t index, YxStrA& out)
{
    if (!Keyed())
    {
        // Element 3 of an array without a key is named "3".
        out.Format("%u", index);
        return S_OK;
    }
    YX_VAL rec;
    // rec starts empty, so ElemValue takes its record branch and gives back the script object,
    // which is what the cast below relies on.
    HRESULT hr = ElemValue(index, &rec, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
    if (FAILED(hr))
        return hr;
    IYxDisp* disp = static_cast<IYxDisp*>(rec.data.p);
    if (!disp)
        return YX_E_INVALID_STATE;
    // Asking with a text kind makes the record convert its key member, so a numeric key also
    // yields a usable name.
    YX_VAL key(YX_VALKIND_STRA);
    hr = disp->Invoke(static_cast<uint32_t>(m_keyIndex), kOneValue, &key, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    if (FAILED(hr))
        return hr;
    out = key.DetachStrA();
    return S_OK;
}

// Finds the position for a name, or -1. Without a key the number is not compared with the count,
// so callers must do that. With a key the elements are searched in order: the first of several
// equal keys wins, an element whose key cannot be read is passed over, and each step reads a key
// through the record's script object.
int32_t YxArr::NameToIndex(const char* name)
{
    if (!Keyed())
    {
        int32_t i = YxArrNameToIndex(name);
        return i < 0 ? -1 : i;
    }
    for (uint32_t i = 0; i < m_items.GetCount(); ++i)
    {
        YxStrA k;
        if (SUCCEEDED(ElemName(i, k)) && YxStrCmpA(k.GetBuffer(), name) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The common last step of OpenElement and the enumerator's OpenCurrent. For a storage, out must be
// an aggregator and gets the element's object attached; for a leaf, out must be a YxArrProp and
// gets array and position. The caller has to pass a kind that fits the element kind.
HRESULT YxArr::BindElement(uint32_t index, uint32_t kind, IUnknown* out)
{
    if (kind == YX_STGELEM_STG)
    {
        if (!YxValIsStgKind(m_kind))
            return YX_E_NOT_FOUND;
        // Nested arrays are asked for in their own kind, records and objects as script objects.
        YX_VAL v(YxValIsArrKind(m_kind) ? m_kind : YX_VALKIND_DISP);
        HRESULT hr = ElemValue(index, &v, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
        if (FAILED(hr))
            return hr;
        return YxPropStgAggregator::AttachTo(out, static_cast<IUnknown*>(v.data.p));
    }
    if (YxValIsStgKind(m_kind))
        return YX_E_UNSUPPORTED;
    HRESULT hr = YxCheckClassId(out, &CLSID_YxArrProp);
    if (FAILED(hr))
        return hr;
    // The class check alone does not give a class pointer. The private query does, and only then
    // is the cast below valid.
    void* p = nullptr;
    if (FAILED(YxQueryUnk(out, IID_YxArrPropSelf, 0, &p)) || !p)
        return CLASS_E_CLASSNOTAVAILABLE;
    static_cast<YxArrProp*>(p)->Bind(this, index);
    return S_OK;
}

// Opens, creates or merely looks for an element. The steps are: find the position, grow the array
// if creating, make sure a sub-storage has an object behind it, check the kind, and bind. With a
// null object the binding is left out and the result only tells whether the open would work.
HRESULT YxArr::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp*, uint32_t flags)
{
    YxStrA n8;
    HRESULT hr = n8.AssignW(name ? name : L"");
    if (FAILED(hr))
        return hr;
    const char* text = n8.GetBuffer() ? n8.GetBuffer() : "";
    int32_t index = Keyed() ? NameToIndex(text) : YxArrNameToIndex(text);
    uint32_t count = m_items.GetCount();
    bool existed = false;
    bool created = false;
    if (index >= 0 && static_cast<uint32_t>(index) < count)
    {
        // Create without any other mode bit means the element must be new.
        if ((flags & YX_STGOPEN_MODE_MASK) == YX_STGOPEN_CREATE)
            return YX_E_ALREADY_EXISTS;
        existed = (flags & YX_STGOPEN_CREATE) != 0;
    }
    else
    {
        if (!(flags & YX_STGOPEN_CREATE))
            return YX_E_NOT_FOUND;
        // A negative number or a key that was not found means append: in an array of 3 the new
        // element gets position 3.
        if (index < 0)
            index = static_cast<int32_t>(count);
        // Opening "7" in an array of 3 creates elements 3 to 7; a name far
        // beyond the end is refused rather than allocated.
        if (static_cast<uint32_t>(index) > count + 0x10000u)
            return YX_E_INDEX_RANGE;
        hr = SetCount(static_cast<uint32_t>(index) + 1);
        if (FAILED(hr))
            return hr;
        created = true;
    }
    uint32_t i = static_cast<uint32_t>(index);
    // A sub-storage can only be opened on an object, so a create request fills an element that has
    // none yet.
    if (kind == YX_STGELEM_STG && (flags & YX_STGOPEN_CREATE))
    {
        YX_VAL v(YxValIsArrKind(m_kind) ? m_kind : YX_VALKIND_DISP);
        hr = ElemValue(i, &v, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
        bool holds = SUCCEEDED(hr) && v.data.p != nullptr;
        // The new record gets the requested name as its key value. Without this, NameToIndex could
        // not find the element under the name it was created with.
        if (holds && created && Keyed())
        {
            IYxDisp* disp = static_cast<IYxDisp*>(v.data.p);
            // Borrows the characters of n8, which stays alive until the method returns.
            YxStrPieceA piece(text, YX_SZ);
            YX_VAL key;
            key.SetStrPieceA(piece);
            hr = disp->Invoke(static_cast<uint32_t>(m_keyIndex), kOneValue, &key, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
            if (FAILED(hr))
                return hr;
        }
        else if (!holds)
        {
            YX_VAL obj;
            if ((flags & YX_STGOPEN_ASARRAY) || YxValIsArrKind(m_kind))
            {
                IYxArr* arr = nullptr;
                // For an array of arrays the inner element kind is this kind without its array
                // bit; otherwise the inner array starts with kind 0.
                uint32_t elem = YxValIsArrKind(m_kind) ? (m_kind & ~YX_VALKIND_ARR) : 0;
                hr = YxArrCreate(elem, nullptr, 0, &arr);
                if (FAILED(hr))
                    return hr;
                obj.ChangeKind(YX_VALKIND_ARR | elem);
                obj.data.p = arr;
            }
            else
            {
                IYxDisp* bag = nullptr;
                hr = YxPrmCreateDisp(&bag);
                if (FAILED(hr))
                    return hr;
                obj.ChangeKind(YX_VALKIND_DISP);
                obj.data.p = bag;
            }
            // The move hands over the reference that obj holds. If this array had no kind yet,
            // this write also settles it.
            hr = ElemValue(i, &obj, YX_OBJOP_SET | YX_OBJOP_MOVE | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
            if (FAILED(hr))
                return hr;
        }
    }
    // Tested only now, since the write above may just have given the array its kind.
    if (kind == YX_STGELEM_STG && !YxValIsStgKind(m_kind))
        return YX_E_NOT_FOUND;
    if (kind == YX_STGELEM_LEAF && YxValIsStgKind(m_kind))
        return YX_E_UNSUPPORTED;
    if (object)
    {
        hr = BindElement(i, kind, object);
        if (FAILED(hr))
            return hr;
    }
    return existed ? YX_S_ALREADY_EXISTS : S_OK;
}

// Handles each item by itself: a failed one sets the result and the loop goes on, so the caller
// gets the others filled in and sees the last error.
HRESULT YxArr::GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags)
{
    if (count && !items)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    for (uint32_t n = 0; n < count; ++n)
    {
        YX_DISP_ITEM_INFO& it = items[n];
        if (flags & YX_DISPINFO_ID_FROM_NAME)
        {
            int32_t i = NameToIndex(it.name ? it.name : "");
            // Ids are 16 bits wide, so an element beyond position 65534 cannot be named by id and
            // counts as not found.
            if (i < 0 || i > 0xFFFE || static_cast<uint32_t>(i) >= m_items.GetCount())
            {
                it.id = YX_DISPID_NOT_FOUND;
                result = YX_E_NOT_FOUND;
                continue;
            }
            it.id = static_cast<uint16_t>(i);
        }
        else
        {
            if (it.id >= m_items.GetCount())
            {
                it.name = nullptr;
                result = YX_E_NOT_FOUND;
                continue;
            }
            YxStrA name;
            HRESULT hr = ElemName(it.id, name);
            if (FAILED(hr))
            {
                result = hr;
                continue;
            }
            // A name without a buffer is replaced by an allocated empty string, so the item does
            // not end up with a null name.
            if (!name.GetBuffer())
                name.Assign("");
            // The string now belongs to the item, and the flag marks it as one to be freed. Names
            // of record members are not marked, as they point into the format.
            it.name = name.Detach();
            it.flags |= YX_DISPITEM_F_NAME_ALLOCATED;
        }
        if (flags & (YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2))
        {
            HRESULT hr = YxItemOwnParam(it, m_kind);
            if (FAILED(hr))
                result = hr;
        }
    }
    return result;
}

void YxArr::FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items)
{
    YxItemsInfoFree(count, items, kYxItemParamsOwned);
}

// Writes a lead byte of 1, the kind in four bytes, the count, all flag words and then the data of
// each element. Load depends on exactly this order. The nesting guard counts this call until it
// returns.
HRESULT YxArr::Save(IYxSeqStm* stm, uint32_t flags)
{
    NestingScope nesting;
    if (nesting.TooDeep())
        return YX_E_SIZE_LIMIT;
    // The kind is written low byte first by shifts, whatever the machine's byte order: 0x0103
    // gives 01 03 01 00 00.
    BYTE head[5] = {1, (BYTE)m_kind, (BYTE)(m_kind >> 8), (BYTE)(m_kind >> 16), (BYTE)(m_kind >> 24)};
    HRESULT hr = YxStmWriteExact(stm, head, 5);
    if (SUCCEEDED(hr))
        hr = YxStmWriteLen(stm, m_items.GetCount());
    if (SUCCEEDED(hr))
        hr = m_flags.Save(stm);
    for (uint32_t i = 0; SUCCEEDED(hr) && i < m_items.GetCount(); ++i)
        hr = SaveElemData(m_kind, &m_items[i].data, stm, flags);
    return hr;
}

// Replaces the contents from a stream. The old elements are dropped first, even if the load then
// fails, and elements read before a failure stay in the array.
HRESULT YxArr::Load(IYxSeqStm* stm, uint32_t flags)
{
    NestingScope nesting;
    SetCount(0);
    if (nesting.TooDeep())
        return YX_E_FILE_CORRUPT;
    BYTE head[5] = {0};
    // The lead byte is read alone, so a stream with another one is refused before more is taken
    // from it.
    HRESULT hr = YxStmReadExact(stm, head, 1);
    if (FAILED(hr))
        return hr;
    if (head[0] != 1)
        return YX_E_FILE_CORRUPT;
    hr = YxStmReadExact(stm, head + 1, 4);
    if (FAILED(hr))
        return hr;
    // The last byte is widened to unsigned first; a plain BYTE becomes an int, and shifting it by
    // 24 could reach the sign bit.
    uint32_t kind = head[1] | (head[2] << 8) | (head[3] << 16) | ((uint32_t)head[4] << 24);
    UINT count = 0;
    hr = YxStmReadLen(stm, &count);
    if (FAILED(hr))
        return hr;
    // An array without a kind adopts the one in the stream, while one that has a kind accepts no
    // other.
    if (m_kind == YX_VALKIND_EMPTY)
    {
        // Records are never saved as data; an untyped array stays untyped.
        if (!IsElemKind(kind) || YxValIsRecKind(kind))
            return YX_E_FILE_CORRUPT;
        m_kind = kind;
    }
    else if (kind != m_kind)
        return YX_E_FILE_CORRUPT;
    // Neither of these kinds has element data to read, so only a count of 0 can be loaded for
    // them.
    if (count && (m_kind == YX_VALKIND_EMPTY || YxValIsBorrowedKind(m_kind)))
        return E_FAIL;
    // Loaded aside, because the array has no elements yet. Each word is copied once its element is
    // in, so damaged flag data cannot make m_flags longer than m_items.
    YxValFlagsBitFieldArr loadedFlags;
    hr = loadedFlags.Load(stm);
    if (FAILED(hr))
        return hr;
    // Elements are added as they arrive: a damaged count fails on the data,
    // not on one allocation of its size.
    for (uint32_t i = 0; i < count; ++i)
    {
        // Owned by hand until AddMove succeeds, hence the release on both failure paths; after
        // that the array owns the data.
        ArrItem item;
        hr = LoadElemData(m_kind, &item.data, stm, flags);
        if (FAILED(hr))
        {
            YxValReleaseData(m_kind, &item.data);
            return hr;
        }
        hr = m_items.AddMove(item);
        if (FAILED(hr))
        {
            YxValReleaseData(m_kind, &item.data);
            return hr;
        }
        m_flags.SetItem(i, loadedFlags.GetItem(i), YX_VAL_F_ALL);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------

HRESULT YxArrEnum::Attach(IUnknown* storage)
{
    // The position and the earlier array are dropped first, so a failed Attach leaves the
    // enumerator detached rather than on the old array.
    Reset();
    m_arr = nullptr;
    void* self = nullptr;
    // Only a YxArr is let in. GetName and OpenCurrent rely on this when they cast without a test.
    if (!storage || FAILED(YxQueryUnk(storage, IID_YxArrSelf, 0, &self)) || !self)
        return E_NOINTERFACE;
    return m_arr.Query(storage);
}

// The caller gets a reference of its own, or null while no array is attached.
IYxPropStg* YxArrEnum::GetStorage()
{
    YxP<IYxPropStg> stg;
    if (m_arr)
        stg.Query(m_arr);
    return stg.Detach();
}

const wchar_t* YxArrEnum::GetName(HRESULT* hr)
{
    // Starts with the invalid-state code, which is what the early return below reports.
    YxHresOut res(hr, YX_E_INVALID_STATE);
    if (!m_arr || m_pos < 0 || static_cast<uint32_t>(m_pos) >= m_arr->GetCount())
        return nullptr;
    void* self = nullptr;
    m_arr->QueryInterface(IID_YxArrSelf, &self);
    YxStrA name;
    res.hr = static_cast<YxArr*>(self)->ElemName(static_cast<uint32_t>(m_pos), name);
    if (FAILED(res.hr))
        return nullptr;
    // Element names are built in 8-bit text, while the enumerator interface hands out wide text.
    res.hr = m_name.AssignA(name.GetBuffer() ? name.GetBuffer() : "");
    return SUCCEEDED(res.hr) ? YxStrOrEmptyW(m_name.GetBuffer()) : nullptr;
}

// Binds the element under the position. The array may have shrunk since Next, so the position is
// compared with the count again.
HRESULT YxArrEnum::OpenCurrent(IUnknown* object, IYxDisp*, uint32_t)
{
    if (!m_arr || m_pos < 0 || static_cast<uint32_t>(m_pos) >= m_arr->GetCount())
        return YX_E_INVALID_STATE;
    void* self = nullptr;
    m_arr->QueryInterface(IID_YxArrSelf, &self);
    return static_cast<YxArr*>(self)->BindElement(static_cast<uint32_t>(m_pos), GetKind(nullptr), object);
}
