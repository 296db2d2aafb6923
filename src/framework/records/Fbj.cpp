// The record object: owns a record's memory and shows its members as storage
// elements, script members and typed members. Records are used by one thread
// at a time.
#include "YxGenI/Fbj.h"
#include "YxGenI/Arr.h"
#include "YxGenI/Opts.h"
#include "YxGenI/Transfer.h"
#include "YxGenI/ValCopy.h"

#include "values/ObjShared.h"
#include "YxGenI/Prm.h"

// Keeps one record in a zeroed memory block laid out by a format object, and initializes, reads,
// copies and releases its members according to their kinds. Access by name, id or element object
// ends in MemberValue, which works on a local copy of the member's bytes and stores it back after
// a write. A reference to record memory is an address plus the distance to its object part, and
// nested records are kept in their parent in this form. Creation runs the type's constructor
// first, then fills the array and record members it left null. The end of the file registers array
// and record hooks for the value code.
const CLSID CLSID_YxFbj = {0x0236301D, 0xFB21, 0x4ECD, {0xA5, 0x87, 0x60, 0x5D, 0x8C, 0xF9, 0x8F, 0xB5}};

namespace {

// Private identity query of the element and enumerator classes: answers the
// object itself, so the record can bind them.
const IID IID_YxFbjPropSelf = {0x3A5B8E61, 0x0C7D, 0x4F12, {0x9E, 0x44, 0x51, 0x7A, 0x2B, 0x93, 0xC0, 0x11}};
const IID IID_YxFbjEnumSelf = {0x3A5B8E61, 0x0C7D, 0x4F12, {0x9E, 0x44, 0x51, 0x7A, 0x2B, 0x93, 0xC0, 0x12}};
// Yields the YxFbj pointer itself. The enumerator needs it because BindElement belongs to the
// class and not to the IYxFbj interface.
const IID IID_YxFbjSelf = {0x3A5B8E61, 0x0C7D, 0x4F12, {0x9E, 0x44, 0x51, 0x7A, 0x2B, 0x93, 0xC0, 0x13}};

}  // namespace

class YxFbj;

// Stands for one member of one record. It is unusable until Bind has run, and it keeps no copy of
// the value. Plain members pass through to the record's MemberValue; members marked
// YX_FMTMEM_AS_TEXT are shown as JSON text instead.
class YxFbjProp : public ObjImplBase, public IYxPropStgProp
{
    YX_DECLARE_CLASS(YxFbjProp)
public:
    using YxItfs = YxItfList<IYxPropStgProp>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxFbjPropSelf, this, arg, out);
    }
    // Only the record is referenced. The slot pointer belongs to the record's format, which the
    // record keeps alive, so it stays valid as long as m_rec is held.
    void Bind(IYxFbj* rec, const YX_FMT_MEMBER* slot, uint32_t index)
    {
        m_rec.Assign(rec);
        m_member.slot = slot;
        m_member.index = index;
    }
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }

private:
    YxP<IYxFbj> m_rec;
    YX_FBJ_MEMBER_REF m_member = {nullptr, 0};
};
typedef YxStgClassApi<YxFbjProp, IID_IYxPropEntryPoint> YxFbjPropApi;
YX_DEFINE_CLASS_API(YxFbjProp, YX_CLSID_NULL, 0, L"Record element", IYxPropEntryPoint, YxFbjPropApi)

class YxFbjEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(YxFbjEnum)
public:
    using YxItfs = YxItfList<IYxPropStgEnum>;
    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    // IYxFbj derives from IYxPropStg, so a cast is enough; the caller gets a reference of its own.
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override { return YxAddRef(static_cast<IYxPropStg*>(m_rec.Get())); }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_index = -1;
        m_slot = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next() override;
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override;
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override;
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) override;

private:
    YxP<IYxFbj> m_rec;
    YxP<IYxFmt> m_fmt;
    // Null before the first Next and after the end. GetName, GetKind and OpenCurrent take a null
    // slot to mean that there is no current member. It points into m_fmt.
    const YX_FMT_MEMBER* m_slot = nullptr;
    int32_t m_index = -1;
    // Holds the text behind the pointer that GetName returns, until the next GetName call.
    YxStrW m_name;
};
typedef YxStgClassApi<YxFbjEnum, IID_IYxEnumEntryPoint> YxFbjEnumApi;
YX_DEFINE_CLASS_API(YxFbjEnum, YX_CLSID_NULL, 0, L"Record enumerator", IYxEnumEntryPoint, YxFbjEnumApi)

class YxFbj : public ObjApiImplBase,
              public IYxFbj,
              public IYxSaveLoad,
              public IYxObjAssign,
              public IYxObjClone,
              public IYxDisp
{
    YX_DECLARE_CLASS(YxFbj)
public:
    using YxItfs = YxItfList<IYxFbj, IYxSaveLoad, IYxObjAssign, IYxObjClone, IYxDisp>;
    // IYxPropStg is not in the interface list above. This extra row answers it with the IYxFbj
    // part of the object, from which it is inherited. The row is static because the returned spec
    // only points to it.
    static YX_QI_SPEC YxQiExtra()
    {
        static YX_QI_ENTRY rows[1];
        rows[0] = YX_QI_ENTRY{&__uuidof(IYxPropStg), YxDetail::ItfOffset<YxFbj, IYxFbj>(), nullptr};
        return YX_QI_SPEC{rows, 1};
    }
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        return QuerySelfFallback(riid, IID_YxFbjSelf, this, arg, out);
    }

    // Sizes and zeroes the block, finds the generic record's place in it, runs the type's
    // constructor and then fills the members still null. The order matters, as each step uses what
    // the one before left.
    HRESULT InitApi(IYxFmt* fmt);
    ~YxFbj() override;

    IYxFmt* Fmt() const { return m_fmt.Get(); }
    // Binds an element object (kind 1) or attaches the member's object to an
    // aggregator (kind 2): the last steps of OpenElement.
    HRESULT BindElement(const YX_FMT_MEMBER* slot, uint32_t index, uint32_t kind, IUnknown* out);

    // IYxPropStg
    bool STDMETHODCALLTYPE IsSame(IUnknown*) override { return false; }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override { return YxPropStgAggregator::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return YxFbjEnum::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return YxFbjProp::YxGetClassObject(); }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown*) override { return YX_E_UNSUPPORTED; }
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return YX_STGCAPS_NATIVE_DELETE; }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t*, uint32_t, const wchar_t*, IYxDisp*, uint32_t, BYTE, IYxPropStg*,
                                       YX_STGCOPY_CTX*) override
    {
        return YX_E_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }

    // IYxFbj
    IYxFmt* STDMETHODCALLTYPE GetFmt() override { return YxAddRef(m_fmt.Get()); }
    HRESULT STDMETHODCALLTYPE GetRecord(uint32_t typeId, YX_FBJ_REF* ref) override;
    const YX_FMT_MEMBER* STDMETHODCALLTYPE FindMemberByAddr(const void* address, uint32_t* index) override;
    HRESULT STDMETHODCALLTYPE MemberValue(const YX_FBJ_MEMBER_REF* member, YX_VAL* val, YX_VALOP op, uint32_t level,
                                          YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE SetMemberFlags(uint32_t bits, uint32_t mask, uint32_t reserved) override;
    HRESULT STDMETHODCALLTYPE CopyFrom(IYxFbj* other, YX_VALOP op, uint32_t modifiers, YX_STGCOPY_CTX* ctx,
                                       uint32_t reserved) override;
    int STDMETHODCALLTYPE Compare(IYxFbj* other, uint32_t options, uint32_t reserved1, uint32_t reserved2,
                                  YX_STGCOPY_CTX* ctx) override;

    // IYxSaveLoad: records are persisted as storages, never as objects.
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t) override { return YxSaveUnstreamed(stm); }
    STDMETHODIMP Load(IYxSeqStm* stm, uint32_t) override { return YxLoadUnstreamed(stm); }

    // IYxObjAssign
    HRESULT STDMETHODCALLTYPE AssignFrom(IUnknown* src, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx) override
    {
        YxP<IYxFbj> other;
        HRESULT hr = other.Query(src);
        if (FAILED(hr))
            return hr;
        return CopyFrom(other, op, modifiers, ctx, (uint32_t)-1);
    }
    int STDMETHODCALLTYPE Compare(IUnknown* other, uint32_t options, YX_STGCOPY_CTX* ctx) override
    {
        YxP<IYxFbj> rec;
        if (FAILED(rec.Query(other)))
            return -2;  // not comparable: the other object is no record
        return Compare(rec, options, 0, 0, ctx);
    }

    // IYxObjClone
    HRESULT STDMETHODCALLTYPE CreateLike(void** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // A fresh record of the same format, constructed and with its members filled, but with
        // none of this record's values.
        IYxFbj* rec = nullptr;
        HRESULT hr = YxFbjCreate(m_fmt, &rec);
        *out = rec;
        return hr;
    }

    // IYxDisp
    uint16_t STDMETHODCALLTYPE GetItemCount() override
    {
        return static_cast<uint16_t>(m_fmt->GetMemberCount(YX_FMTCOUNT_ALL));
    }
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override;
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override;

private:
    // The offset counts from the start of this record's block, so the slot must come from this
    // record's own format.
    BYTE* MemberData(const YX_FMT_MEMBER* slot) { return m_block.GetData() + slot->offset; }
    HRESULT InitMembers();
    void ReleaseMembers();

    YxP<IYxFmt> m_fmt;
    // Where the generic record base starts in the block. GetRecord measures its distances to this
    // point.
    uint32_t m_objBaseOffset = 0;
    YxBsob m_block;
    // One flag word per member, by the member's index in the format.
    YxValFlagsBitFieldArr m_flags;
    // Set once Construct has run, so that Destroy is called only on memory that was constructed.
    bool m_constructed = false;
};
YX_DEFINE_CLASS(YxFbj, CLSID_YxFbj, 0, L"Record", IEntryPoint_YxFbj)

YxObjEp* YxFbjGetClassObject() { return YxFbj::YxGetClassObject(); }

namespace {

// Gives the class behind the interface, or null if the pointer is null or the object is another
// implementation of IYxFbj.
YxFbj* FbjFromItf(IYxFbj* itf)
{
    void* p = nullptr;
    if (!itf || FAILED(itf->QueryInterfaceEx(IID_YxFbjSelf, 0, &p)))
        return nullptr;
    return static_cast<YxFbj*>(p);
}

// A member's bytes seen as the 8 data bytes of a value: members of 4 bytes
// must never be written as 8.
class MemberBytes
{
public:
    // Copies at most 8 bytes. For a 4-byte member the upper half of data is zero, and Store writes
    // 4 bytes back, so the neighbour in the record is not touched. Changes to data reach the
    // record only through Store.
    MemberBytes(BYTE* p, uint32_t size) : m_p(p), m_size(size < 8 ? size : 8) { Load(); }
    void Load()
    {
        data.u64 = 0;
        YxMemMove(data.b, m_p, m_size);
    }
    void Store() { YxMemMove(m_p, data.b, m_size); }
    YX_VAL_DATA data;

private:
    BYTE* m_p;
    uint32_t m_size;
};

}  // namespace

// Creates the record through the class object's entry point; the format ends up in InitApi. *out
// is nulled before the first step that can fail, and on success the caller owns the reference.
HRESULT YxFbjCreate(IYxFmt* fmt, IYxFbj** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxFbj> ep;
    HRESULT hr =
        YxFbj::YxGetClassObject()->QueryInterfaceEx(CLSID_YxFbj, 0, reinterpret_cast<void**>(ep.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, fmt);
    return hr;
}

HRESULT YxFbjCreateByType(IYxFbjs* registry, uint32_t typeId, IYxFbj** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!registry)
        return E_INVALIDARG;
    YxP<IYxFmt> fmt;
    // The found format comes with a reference, which Attach takes over without adding another.
    fmt.Attach(registry->FindFmt(typeId));
    if (!fmt)
        return YX_E_NOT_FOUND;
    return YxFbjCreate(fmt, out);
}

// Gives the address of the record's memory seen as the given type, or null if obj is no record or
// lacks that type. The result carries no reference, so it is valid only while the caller keeps obj
// alive.
void* YxFbjGetData(IUnknown* obj, uint32_t typeId)
{
    if (!obj)
        return nullptr;
    YxP<IYxFbj> rec;
    if (FAILED(rec.Query(obj)))
        return nullptr;
    YX_FBJ_REF ref = {nullptr, 0};
    if (FAILED(rec->GetRecord(typeId, &ref)) || !ref.ptr)
        return nullptr;
    // The object stays alive through the caller's own reference.
    reinterpret_cast<IUnknown*>(static_cast<char*>(ref.ptr) + ref.distance)->Release();
    return ref.ptr;
}

// ---------------------------------------------------------------------------

HRESULT YxFbj::InitApi(IYxFmt* fmt)
{
    // A nested record whose type is not registered arrives here with a null format and fails.
    if (!fmt)
        return E_INVALIDARG;
    uint32_t size = fmt->GetRecordSize();
    HRESULT hr = m_block.Resize(size);
    if (FAILED(hr))
        return hr;
    // InitMembers takes a pointer that is not null as one set by the constructor, so the memory
    // has to be zero before Construct runs.
    if (size)
        YxMemSet(m_block.GetData(), 0, size);
    m_fmt.Assign(fmt);
    const YX_FMT_RANGE* objBase = fmt->FindBase(YxFmtObjBase::kFbjTypeId, nullptr);
    if (!objBase)
        return E_INVALIDARG;  // every record type has the generic record as a base
    // Set before Construct is called: it receives this record and may already ask it for
    // references.
    m_objBaseOffset = objBase->offset;
    const YX_FBJ_TYPE* funcs = fmt->GetTypeFuncs();
    // A type without a constructor function keeps its zeroed memory.
    if (funcs && funcs->Construct)
    {
        funcs->Construct(m_block.GetData(), static_cast<IYxFbj*>(this));
        // Set before InitMembers, so that a failure there still leads to Destroy in the
        // destructor.
        m_constructed = true;
    }
    return InitMembers();
}

// Gives each array member an empty array and each nested record member a record of its own.
// Members of other kinds stay zero. Nested records are created through YxFbjCreate, so their own
// members are filled in the same way, level by level.
HRESULT YxFbj::InitMembers()
{
    uint32_t n = m_fmt->GetMemberCount(YX_FMTCOUNT_ALL);
    for (uint32_t i = 0; i < n; ++i)
    {
        const YX_FMT_MEMBER* slot = m_fmt->GetMember(i);
        uint32_t kind = slot->desc->kind;
        BYTE* p = MemberData(slot);
        if (*reinterpret_cast<void**>(p))
            continue;  // the constructor filled it
        if (YxValIsArrKind(kind))
        {
            uint32_t elem = kind & ~YX_VALKIND_ARR;
            YxP<IYxFmt> elemFmt;
            // An array of records needs the element format to create its records. It is looked up
            // in the registry that owns this record's format, under the kind minus the first
            // record kind: first + 5 is type id 5.
            if (YxValIsRecKind(elem))
            {
                YxP<IYxFbjs> owner;
                owner.Attach(m_fmt->GetOwner());
                if (owner)
                    elemFmt.Attach(owner->FindFmt(elem - YX_VALKIND_REC_FIRST));
            }
            // A raw pointer on purpose: its reference goes into the member's bytes, and
            // ReleaseMembers gives it back.
            IYxArr* arr = nullptr;
            // An unknown record type still gives an array, without an element format.
            HRESULT hr = YxArrCreate(elem, elemFmt, 0, &arr);
            if (FAILED(hr))
                return hr;
            *reinterpret_cast<IYxArr**>(p) = arr;
        }
        else if (YxValIsRecKind(kind))
        {
            YxP<IYxFbjs> owner;
            owner.Attach(m_fmt->GetOwner());
            YxP<IYxFmt> nestedFmt;
            // If the type is not found the format stays null and the creation below fails. That
            // differs from arrays, which get by without a format.
            if (owner)
                nestedFmt.Attach(owner->FindFmt(kind - YX_VALKIND_REC_FIRST));
            YxP<IYxFbj> nested;
            HRESULT hr = YxFbjCreate(nestedFmt, nested.GetAddressOf());
            if (FAILED(hr))
                return hr;
            // Null at the start, since GetRecord would release a reference already in it.
            YX_FBJ_REF ref = {nullptr, 0};
            hr = nested->GetRecord(kind - YX_VALKIND_REC_FIRST, &ref);
            if (FAILED(hr))
                return hr;
            // The member keeps the pair of address and distance together with the reference that
            // GetRecord added. That reference keeps the nested record alive when the local holder
            // goes.
            YxMemMove(p, &ref, sizeof(ref));
        }
    }
    return S_OK;
}

void YxFbj::ReleaseMembers()
{
    // A record whose InitApi failed early may have no format or no memory, and then has no members
    // to release.
    if (!m_fmt || !m_block.GetData())
        return;
    uint32_t n = m_fmt->GetMemberCount(YX_FMTCOUNT_ALL);
    for (uint32_t i = 0; i < n; ++i)
    {
        const YX_FMT_MEMBER* slot = m_fmt->GetMember(i);
        MemberBytes md(MemberData(slot), slot->desc->size);
        // The release works on the copy in md, so the zeroes must be stored back into the record;
        // otherwise its memory would still hold the old pointers.
        YxValReleaseData(slot->desc->kind, &md.data);
        md.data.u64 = 0;
        md.Store();
    }
}

YxFbj::~YxFbj()
{
    // Members are released by kind first and left null, so a record class
    // whose own destructor releases holders finds nothing left to release.
    ReleaseMembers();
    if (m_constructed)
    {
        // m_fmt needs no test: m_constructed is set only after the format was assigned.
        const YX_FBJ_TYPE* funcs = m_fmt->GetTypeFuncs();
        if (funcs && funcs->Destroy)
            funcs->Destroy(m_block.GetData());
    }
}

// Gives a reference to the record seen as the type with this id, which has to be the record's own
// type or one of its bases. The caller owns the added reference and releases it through the object
// part, at ptr + distance.
HRESULT YxFbj::GetRecord(uint32_t typeId, YX_FBJ_REF* ref)
{
    if (!ref)
        return E_POINTER;
    const YX_FMT_RANGE* range = m_fmt->FindBase(typeId, nullptr);
    if (!range)
        return YX_E_NOT_FOUND;
    // A reference already held is replaced, and so released. The caller must therefore pass either
    // a null ptr or a valid reference.
    if (ref->ptr)
        reinterpret_cast<IUnknown*>(static_cast<char*>(ref->ptr) + ref->distance)->Release();
    ref->ptr = m_block.GetData() + range->offset;
    // Leads from the chosen base back to the generic record base. With that base at offset 0 and
    // the range at 16 the distance is -16, and ptr - 16 is the object part.
    ref->distance = static_cast<int32_t>(m_objBaseOffset) - static_cast<int32_t>(range->offset);
    static_cast<IYxFbj*>(this)->AddRef();
    return S_OK;
}

const YX_FMT_MEMBER* YxFbj::FindMemberByAddr(const void* address, uint32_t* index)
{
    const BYTE* a = static_cast<const BYTE*>(address);
    const BYTE* base = m_block.GetData();
    // The end is exclusive: the byte after the block no longer belongs to the record.
    if (!a || a < base || a >= base + m_block.GetSize())
        return nullptr;
    uint32_t off = static_cast<uint32_t>(a - base);
    uint32_t total = m_fmt->GetMemberCount(YX_FMTCOUNT_ALL);
    for (uint32_t r = 0; r < m_fmt->GetBaseRangeCount(); ++r)
    {
        const YX_FMT_RANGE* range = m_fmt->GetBaseRange(r);
        // Such a range starts behind the address. The unsigned subtraction below would wrap around
        // to a huge offset.
        if (off < range->offset)
            continue;
        // The search wants offsets relative to the range: an address 40 bytes into the record is
        // offset 8 in a range that starts at 32. The first range with a matching member decides.
        const YX_FMT_MEMBER* m = m_fmt->FindMemberByOffset(range, off - range->offset, index);
        if (m)
            return m;
    }
    (void)total;
    return nullptr;
}

// Script calls, element objects, copying and comparing all come through here. The slot and the
// index must describe the same member: the slot gives place and kind, the index selects the flag
// word.
HRESULT YxFbj::MemberValue(const YX_FBJ_MEMBER_REF* member, YX_VAL* val, YX_VALOP op, uint32_t level,
                           YX_STGCOPY_CTX* ctx)
{
    if (!member || !member->slot || !val)
        return E_INVALIDARG;
    const YX_FMT_MEMBER* slot = member->slot;
    uint32_t kind = slot->desc->kind;
    // Without YX_VALLEVEL_FLAGS the transfer sees a flag word of 0, and the stored flags are left
    // alone afterwards.
    uint32_t flags = (level & YX_VALLEVEL_FLAGS) ? m_flags.GetItem(member->index) : 0;
    const bool get = YxValOpCode(op) == YX_OBJOP_GET;
    if (YxValIsBorrowedKind(kind) && !get)
        op &= ~YX_VALOP_SHARE;

    // From here on the work is done on a copy. A read leaves the record's bytes untouched.
    MemberBytes md(MemberData(slot), slot->desc->size);
    HRESULT hr;
    if (get && YxValIsRecKind(kind) && (val->kind == YX_VALKIND_DISP || val->kind == YX_VALKIND_EMPTY))
    {
        // The nested record itself is handed out as the script object of its
        // record object.
        YX_FBJ_REF ref;
        // The pair is taken byte for byte, as InitMembers stored it. The member keeps its own
        // reference.
        YxMemMove(&ref, &md.data, sizeof(ref));
        YxValSetRecDisp(val, ref.ptr, ref.distance, level, flags);
        return S_OK;
    }
    hr = YxValAssignData(kind, &flags, &md.data, slot->desc->size, val, op, level, ctx);
    if (!get)
    {
        // Stored whatever hr says: the transfer may have released the old value before it failed,
        // and the record must not go on pointing at it.
        md.Store();
        if (level & YX_VALLEVEL_FLAGS)
            m_flags.SetItem(member->index, flags, YX_VAL_F_ALL);
    }
    return hr;
}

// Applies the same flag bits, limited by the mask, to all members of the record. It stops at the
// first failure, and members handled before that keep their new flags.
HRESULT YxFbj::SetMemberFlags(uint32_t bits, uint32_t mask, uint32_t)
{
    uint32_t n = m_fmt->GetMemberCount(YX_FMTCOUNT_ALL);
    for (uint32_t i = 0; i < n; ++i)
    {
        const YX_FMT_MEMBER* slot = m_fmt->GetMember(i);
        uint32_t flags = m_flags.GetItem(i);
        MemberBytes md(MemberData(slot), slot->desc->size);
        // May change both the flag word and the data, so both are written back.
        YxValUpdateOwnership(slot->desc->kind, &flags, &md.data, bits, mask);
        md.Store();
        HRESULT hr = m_flags.SetItem(i, flags, YX_VAL_F_ALL);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Sets this record's members from another record. Equal formats are copied index by index, related
// formats only in the base types they share, and unrelated ones are refused before anything
// changes. A failure stops the copy, with the members done so far keeping their new values.
HRESULT YxFbj::CopyFrom(IYxFbj* other, YX_VALOP op, uint32_t modifiers, YX_STGCOPY_CTX* ctx, uint32_t)
{
    if (!other)
        return E_INVALIDARG;
    // op is only checked. The modifiers decide how the members are copied.
    if (YxValOpCode(op) != YX_OBJOP_SET)
        return E_NOTIMPL;
    YxP<IYxFmt> ofmt;
    // GetFmt returns a counted reference, so it is attached rather than assigned.
    ofmt.Attach(other->GetFmt());
    int rel = m_fmt->Relation(ofmt);
    if (rel == YX_FMTREL_UNRELATED)
        return E_INVALIDARG;
    // The modifier bits are kept, but the operation code in them is replaced by set.
    const YX_VALOP memberOp = (modifiers & ~YX_OBJOP_MASK) | YX_OBJOP_SET;
    // Copying a record onto itself changes nothing, and S_FALSE tells the caller so.
    if (other == static_cast<IYxFbj*>(this))
        return S_FALSE;

    // Copies a single member. The indexes are separate because the same base can start at
    // different members in the two formats.
    auto copyOne = [&](uint32_t myIndex, uint32_t otherIndex) -> HRESULT {
        YX_FBJ_MEMBER_REF mine = {m_fmt->GetMember(myIndex), myIndex};
        YX_FBJ_MEMBER_REF theirs = {ofmt->GetMember(otherIndex), otherIndex};
        YX_VAL v;
        // The source value is only shared. v lives until the set below is done, and memberOp
        // decides whether this record makes a copy of its own.
        HRESULT hr = other->MemberValue(&theirs, &v, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
        if (FAILED(hr))
            return hr;
        return MemberValue(&mine, &v, memberOp, YX_DISP_LEVEL, ctx);
    };

    if (rel == YX_FMTREL_SAME)
    {
        uint32_t n = m_fmt->GetMemberCount(YX_FMTCOUNT_ALL);
        for (uint32_t i = 0; i < n; ++i)
        {
            HRESULT hr = copyOne(i, i);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }
    // Related types: the members of every base range both formats have.
    IYxFmt* smaller = rel == YX_FMTREL_OTHER_IS_BASE ? ofmt.Get() : m_fmt.Get();
    // Walks the ranges of the base format when the other record's type is a base of this one, else
    // of this record's format. A base that one of the two lacks is skipped below.
    for (uint32_t r = 0; r < smaller->GetBaseRangeCount(); ++r)
    {
        const YX_FMT_RANGE* sr = smaller->GetBaseRange(r);
        uint32_t type = sr->fmt->GetTypeId();
        const YX_FMT_RANGE* mr = m_fmt->FindBase(type, nullptr);
        const YX_FMT_RANGE* orr = ofmt->FindBase(type, nullptr);
        if (!mr || !orr)
            continue;
        // Only the members that the base itself adds are counted. Inherited ones belong to ranges
        // of their own, so they are not copied twice.
        uint32_t own = sr->fmt->GetOwnMemberCount(YX_FMTCOUNT_ALL);
        for (uint32_t k = 0; k < own; ++k)
        {
            // If the base starts at member 0 here and at member 4 in the other format, k = 2
            // copies their member 6 into our member 2.
            HRESULT hr = copyOne(mr->firstMember + k, orr->firstMember + k);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// Goes through the members in index order, and the first difference is the result. Records with
// different formats are not compared by content.
int YxFbj::Compare(IYxFbj* other, uint32_t options, uint32_t, uint32_t, YX_STGCOPY_CTX* ctx)
{
    // A record sorts after a missing one.
    if (!other)
        return 1;
    YxP<IYxFmt> ofmt;
    ofmt.Attach(other->GetFmt());
    int rel = m_fmt->Relation(ofmt);
    // The relation code itself is the answer, so the caller can tell a base type from an unrelated
    // one.
    if (rel != YX_FMTREL_SAME)
        return rel;
    uint32_t n = m_fmt->GetMemberCount(YX_FMTCOUNT_ALL);
    for (uint32_t i = 0; i < n; ++i)
    {
        YX_FBJ_MEMBER_REF m = {m_fmt->GetMember(i), i};
        YX_VAL a, b;
        // A member that cannot be read makes the records not comparable, which is a different
        // answer from unequal.
        if (FAILED(MemberValue(&m, &a, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr)))
            return -2;
        YX_FBJ_MEMBER_REF o = {ofmt->GetMember(i), i};
        if (FAILED(other->MemberValue(&o, &b, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr)))
            return -2;
        // Both values are only shared for the comparison, so no text or block has to be copied.
        int c = YxValCompare(&a, &b, options, ctx);
        if (c)
            return c;
    }
    return 0;
}

HRESULT YxFbj::BindElement(const YX_FMT_MEMBER* slot, uint32_t index, uint32_t kind, IUnknown* out)
{
    uint32_t mk = slot->desc->kind;
    bool stgMember = YxValIsStgKind(mk);
    if (kind == YX_STGELEM_STG)
    {
        if (!stgMember)
            return YX_E_NOT_FOUND;
        YX_FBJ_MEMBER_REF m = {slot, index};
        // Array members are asked for in their own kind. Nested records and objects are asked for
        // as script objects, which is how their storage side is reached.
        YX_VAL v(YxValIsArrKind(mk) ? mk : YX_VALKIND_DISP);
        HRESULT hr = MemberValue(&m, &v, YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
        if (FAILED(hr))
            return hr;
        return YxPropStgAggregator::AttachTo(out, static_cast<IUnknown*>(v.data.p));
    }
    // A member that holds an object can be bound as a leaf only if it is kept as text.
    if (stgMember && !(slot->desc->flags & YX_FMTMEM_AS_TEXT))
        return YX_E_UNSUPPORTED;
    // The record's element class has the null class id, and so have the enumerators. The private
    // query that follows is what proves that out is a YxFbjProp.
    HRESULT hr = YxCheckClassId(out, &YX_CLSID_NULL);
    if (FAILED(hr))
        return hr;
    void* p = nullptr;
    if (FAILED(YxQueryUnk(out, IID_YxFbjPropSelf, 0, &p)) || !p)
        return CLASS_E_CLASSNOTAVAILABLE;
    static_cast<YxFbjProp*>(p)->Bind(static_cast<IYxFbj*>(this), slot, index);
    return S_OK;
}

// Opens a member by name or, with a null object, only checks for it. The set of members is fixed
// by the format, so nothing is ever created here.
HRESULT YxFbj::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp*, uint32_t flags)
{
    YxStrA n8;
    HRESULT hr = n8.AssignW(name ? name : L"");
    if (FAILED(hr))
        return hr;
    uint32_t index = 0;
    const YX_FMT_MEMBER* slot = m_fmt->FindMemberByName(n8.GetBuffer() ? n8.GetBuffer() : "", &index);
    // Creating a member that the format lacks is impossible, which is a different answer from not
    // finding one to open.
    if (!slot)
        return (flags & YX_STGOPEN_CREATE) ? YX_E_UNSUPPORTED : YX_E_NOT_FOUND;
    // Create without another mode bit demands a new element, and a member that was found already
    // exists.
    if ((flags & YX_STGOPEN_MODE_MASK) == YX_STGOPEN_CREATE)
        return YX_E_ALREADY_EXISTS;
    // Create combined with an open mode succeeds, but reports that the member was there before.
    HRESULT result = (flags & YX_STGOPEN_CREATE) ? YX_S_ALREADY_EXISTS : S_OK;
    // An existence check answers for the kind it asks about, as an open does:
    // the storage manager tells leaves from sub-storages by it.
    bool stgMember = YxValIsStgKind(slot->desc->kind);
    if (kind == YX_STGELEM_STG && !stgMember)
        return YX_E_NOT_FOUND;
    if (kind == YX_STGELEM_LEAF && stgMember && !(slot->desc->flags & YX_FMTMEM_AS_TEXT))
        return YX_E_UNSUPPORTED;
    if (!object)
        return result;
    // Reached only if there is something to bind; an existence check also passes with other kind
    // values.
    if (kind != YX_STGELEM_STG && kind != YX_STGELEM_LEAF)
        return E_INVALIDARG;
    hr = BindElement(slot, index, kind, object);
    // A successful binding returns the earlier result, so the already-exists code is not lost.
    return FAILED(hr) ? hr : result;
}

// Fills in ids from names or names from ids. Each item stands alone: one that fails sets the
// result and the loop goes on with the next.
HRESULT YxFbj::GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags)
{
    if (count && !items)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < count; ++i)
    {
        YX_DISP_ITEM_INFO& it = items[i];
        const YX_FMT_MEMBER* slot = nullptr;
        if (flags & YX_DISPINFO_ID_FROM_NAME)
        {
            uint32_t index = 0;
            slot = m_fmt->FindMemberByName(it.name, &index);
            it.id = slot ? static_cast<uint16_t>(index) : YX_DISPID_NOT_FOUND;
        }
        else
        {
            slot = m_fmt->GetMember(it.id);
            // The name points into the format's descriptor and is not allocated, so the item gets
            // no allocated flag. It stays valid only as long as the format.
            it.name = slot ? slot->desc->name : nullptr;
        }
        if (!slot)
        {
            result = YX_E_NOT_FOUND;
            continue;
        }
        if (flags & (YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2))
        {
            HRESULT hr = YxItemOwnParam(it, slot->desc->kind);
            if (FAILED(hr))
                result = hr;
        }
    }
    return result;
}

void YxFbj::FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items)
{
    YxItemsInfoFree(count, items, kYxItemParamsOwned);
}

HRESULT YxFbj::Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op, uint32_t level,
                      YX_STGCOPY_CTX* ctx)
{
    uint32_t index = 0;
    const YX_FMT_MEMBER* slot;
    // Ids reach up to 65519; a larger value is a pointer to the member's name.
    if (idOrName > 65519)
        slot = m_fmt->FindMemberByName(reinterpret_cast<const char*>(idOrName), &index);
    else
    {
        index = static_cast<uint32_t>(idOrName);
        slot = m_fmt->GetMember(index);
    }
    if (!slot)
        return YX_E_NOT_FOUND;
    // Exactly one value may be passed; only the low 16 bits of the count word are looked at. An
    // unknown member is reported before this.
    if ((countWord & 0xFFFF) != 1 || !values)
        return E_INVALIDARG;
    uint32_t kind = slot->desc->kind;
    // A caller that names no kind gets a script object for these members, because the kind is set
    // before MemberValue looks at it.
    if (values->kind == YX_VALKIND_EMPTY && (kind == YX_VALKIND_DISP || YxValIsRecKind(kind)))
        values->ChangeKind(YX_VALKIND_DISP);
    YX_FBJ_MEMBER_REF m = {slot, index};
    return MemberValue(&m, values, op, level, ctx);
}

// ---------------------------------------------------------------------------

bool YxFbjProp::IsSame(IUnknown* other)
{
    if (!other || YxCheckClassId(other, &YX_CLSID_NULL) != S_OK)
        return false;
    void* p = nullptr;
    if (FAILED(YxQueryUnk(other, IID_YxFbjPropSelf, 0, &p)) || !p)
        return false;
    YxFbjProp* o = static_cast<YxFbjProp*>(p);
    // The same member of the same record object. Two records with equal contents still have
    // different elements.
    return o->m_rec.Get() == m_rec.Get() && o->m_member.slot == m_member.slot && o->m_member.index == m_member.index;
}

// Passes through to the record unless the member is kept as text. For such a member a read turns
// the object's content into JSON text, and a write parses JSON text into the object that is
// already there.
HRESULT YxFbjProp::Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (!m_rec)
        return YX_E_INVALID_STATE;
    if (!(m_member.slot->desc->flags & YX_FMTMEM_AS_TEXT))
        return m_rec->MemberValue(&m_member, val, op, level, ctx);
    if (!val)
        return E_INVALIDARG;

    // An object kept as text: its content as JSON option text.
    uint32_t mk = m_member.slot->desc->kind;
    // Arrays and objects are asked for in their own kind. A nested record has to be asked for as a
    // script object.
    YX_VAL obj(YxValIsArrKind(mk) ? mk : (YxValIsObjKind(mk) ? mk : YX_VALKIND_DISP));
    HRESULT hr = m_rec->MemberValue(&m_member, &obj, YX_VALOP_SHARE, level, ctx);
    if (FAILED(hr))
        return hr;
    // Stays null if the member holds no object or the object has no storage side. A write then
    // fails, and a read gives empty text.
    YxP<IYxPropStg> stg;
    if (obj.data.unk)
        stg.Query(static_cast<IUnknown*>(obj.data.p));
    if (YxValOpCode(op) != YX_OBJOP_GET)
    {
        // Declared outside the branch that fills it: piece only borrows the characters, and they
        // must last until the parse at the end.
        YX_VAL text(YX_VALKIND_STRA);
        YxStrPieceA piece(nullptr, 0);
        if (val->kind == YX_VALKIND_STRA_REF || val->kind == YX_VALKIND_STRA)
            piece.SetFromVal(*val, true);
        else
        {
            YX_VAL* r = YxValConvert(val, &text, 0, &hr);
            if (FAILED(hr))
                return hr;
            // The conversion returns where its result is. Only a result that landed in text, as
            // owned 8-bit text, is accepted.
            if (r != &text || text.kind != YX_VALKIND_STRA)
                return E_INVALIDARG;
            piece.SetFromVal(text, true);
        }
        if (!stg)
            return YX_E_INVALID_STATE;
        if (YxValIsArrKind(mk))
        {
            // The array is emptied before the parse, so that elements from before do not remain
            // beside the new ones. For other kinds the text is parsed into the content as it
            // stands.
            YxP<IYxArr> arr;
            if (SUCCEEDED(arr.Query(stg)))
                arr->SetCount(0);
        }
        return YxOptsParse(stg, piece, &YxOptsStyleJson, nullptr);
    }
    YxStrA out;
    // The text is built only if the level asks for data, since it means walking the whole object.
    if ((level & YX_VALLEVEL_DATA) && stg)
    {
        out = YxOptsToStrA(stg, &YxOptsStyleJson, nullptr, &hr);
        if (FAILED(hr))
            return hr;
    }
    val->ChangeKind(YX_VALKIND_STRA);
    // If the text is to be wiped when freed, the value is marked secure, so the caller's copy
    // keeps that property.
    return val->SetStrA(out, out.IsWipeOnFree() ? YX_VAL_F_SECURE : 0);
}

HRESULT YxFbjEnum::Attach(IUnknown* storage)
{
    // The old position, record and format are dropped first, so a failed Attach leaves the
    // enumerator empty.
    Reset();
    m_rec = nullptr;
    m_fmt = nullptr;
    YxP<IYxFbj> rec;
    void* self = nullptr;
    // Other implementations of IYxFbj are turned away here, because OpenCurrent needs the class
    // itself.
    if (!storage || FAILED(rec.Query(storage)) || FAILED(rec->QueryInterfaceEx(IID_YxFbjSelf, 0, &self)) || !self)
        return E_NOINTERFACE;
    m_rec = rec;
    m_fmt.Attach(rec->GetFmt());
    return S_OK;
}

// Moves to the next member that is not hidden. With 3 members of which member 1 is hidden, the
// index goes 0, 2, 3.
HRESULT YxFbjEnum::Next()
{
    if (!m_fmt)
        return YX_E_INVALID_STATE;
    uint32_t n = m_fmt->GetMemberCount(YX_FMTCOUNT_ALL);
    for (;;)
    {
        // Further calls after the end stay at the end and do not raise the index again.
        if (m_index >= 0 && static_cast<uint32_t>(m_index) >= n)
            return YX_S_ENUM_END;
        ++m_index;
        if (static_cast<uint32_t>(m_index) >= n)
        {
            // Without a slot, GetName and OpenCurrent report an invalid state instead of repeating
            // the last member.
            m_slot = nullptr;
            return YX_S_ENUM_END;
        }
        m_slot = m_fmt->GetMember(static_cast<uint32_t>(m_index));
        if (!(m_slot->desc->flags & YX_FMTMEM_HIDDEN))
            return S_OK;
    }
}

const wchar_t* YxFbjEnum::GetName(HRESULT* hr)
{
    if (!m_slot)
    {
        if (hr)
            *hr = YX_E_INVALID_STATE;
        return nullptr;
    }
    HRESULT r = m_name.AssignA(m_slot->desc->name);
    if (hr)
        *hr = r;
    return SUCCEEDED(r) ? YxStrOrEmptyW(m_name.GetBuffer()) : nullptr;
}

// A member kept as text counts as a leaf although it holds an object, in line with what
// BindElement and OpenElement accept.
uint32_t YxFbjEnum::GetKind(HRESULT* hr)
{
    if (hr)
        *hr = m_slot ? S_OK : YX_E_INVALID_STATE;
    if (!m_slot)
        return 0;
    return YxValIsStgKind(m_slot->desc->kind) && !(m_slot->desc->flags & YX_FMTMEM_AS_TEXT) ? YX_STGELEM_STG
                                                                                            : YX_STGELEM_LEAF;
}

HRESULT YxFbjEnum::OpenCurrent(IUnknown* object, IYxDisp*, uint32_t)
{
    if (!m_slot)
        return YX_E_INVALID_STATE;
    YxFbj* rec = FbjFromItf(m_rec);
    if (!rec)
        return YX_E_INVALID_STATE;
    // The kind comes from GetKind, so the caller's object must fit it: an aggregator for a
    // storage, a YxFbjProp for a leaf.
    return rec->BindElement(m_slot, static_cast<uint32_t>(m_index), GetKind(nullptr), object);
}

// --- arrays and records for the value ------------------------------------------------

namespace {

// No record format is passed on, so SetCount does not create records in an array made this way.
HRESULT CreateArrForValue(uint32_t elemKind, IYxArr** out) { return YxArrCreate(elemKind, nullptr, 0, out); }

// Hook through which a value gets at the record behind an object. On success the caller owns the
// reference that GetRecord added.
HRESULT GetRecordForValue(IUnknown* obj, uint32_t typeId, void** rec, int32_t* distance)
{
    YxP<IYxFbj> fbj;
    HRESULT hr = fbj.Query(obj);
    // With YX_VAL_ANY_RECORD the call only asks whether the object is a record; rec and distance
    // are left as they were.
    if (FAILED(hr) || typeId == YX_VAL_ANY_RECORD)
        return hr;
    YX_FBJ_REF ref = {nullptr, 0};
    hr = fbj->GetRecord(typeId, &ref);
    if (FAILED(hr))
        return hr;
    *rec = ref.ptr;
    *distance = ref.distance;
    return S_OK;
}

// Its constructor puts the two functions above into the hook table, so that the value code can
// make arrays and reach records without calling this file by name.
struct ValUpperRegistration
{
    ValUpperRegistration()
    {
        g_yxValUpper.createArr = CreateArrForValue;
        g_yxValUpper.getRecord = GetRecordForValue;
    }
};
// The constructor must have run before a value first uses the hooks; the priority sets its place
// among the static objects.
ValUpperRegistration s_valUpper YX_INIT_PRIORITY(YX_INIT_PRIO_LOWER_HOOKS);

}  // namespace

// Named by the framework's link line, so that this unit is always linked.
extern "C" {
int yx_records_val_ops = 1;
}
