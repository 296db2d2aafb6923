// The format object: built once from a record type's Describe, read-only
// afterwards (and then read from any thread).
#include "YxGenI/Fbj.h"
#include "YxGenI/Transfer.h"

#include "values/ObjShared.h"

#include <algorithm>

const CLSID CLSID_YxFmt = {0x0C3FAF29, 0xFD2E, 0x4996, {0xA7, 0xD6, 0x90, 0xFF, 0xE2, 0xEC, 0x69, 0x67}};

namespace {

// Keeps a descriptor together with the text its name points to. Build copies each of the type's
// own descriptors in here and redirects desc.name to this copy, so the descriptor no longer
// depends on the string that Describe handed over.
struct OwnDesc
{
    YX_FMT_MEMBER_DESC desc;
    YxStrA name;
    OwnDesc() : desc{nullptr, 0, 0, 0, 0} {}
};

// A record's class tree laid out flat: m_ranges has one entry for the type and each distinct base,
// m_members holds the members of them all, and m_nameIndex holds member numbers for lookup by
// name. Build fills all three, then InitApi sorts the ranges by type id and the index by name; the
// binary searches are right only after that. Descriptors of inherited members belong to the base's
// format, which the internal reference held by its range keeps alive.
class YxFmtImpl final : public IYxUnk, public IYxFmt, public IYxSaveLoad
{
public:
    // The count starts at 1 for the creator, and the owner is stored without taking a reference to
    // it.
    YxFmtImpl(IYxFbjs* owner) : m_funcs(nullptr), m_typeId(0), m_size(0), m_refs(1), m_owner(owner) {}

    ~YxFmtImpl()
    {
        // The range for the format itself holds no counted reference (see Build), so it is
        // skipped; releasing it here would count down an object that is already being destroyed.
        for (UINT i = 0; i < m_ranges.GetCount(); ++i)
            if (m_ranges[i].fmt && m_ranges[i].fmt != static_cast<IYxFmt*>(this))
                YxFmtReleaseInternal(m_ranges[i].fmt);
    }

    HRESULT InitApi(const YX_FBJ_TYPE* funcs);
    void AddRefInternal() { InterlockedIncrement(&m_refs); }
    void ReleaseInternal()
    {
        if (InterlockedDecrement(&m_refs) == 0)
        {
            // The object comes from YxHeapNew, so it is destroyed by hand and its block goes back
            // through YxMemFree; a plain delete would not match.
            this->~YxFmtImpl();
            YxMemFree(this);
        }
    }

    // IUnknown (all three parts)
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return QueryInterfaceEx(riid, 0, out); }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        if (m_owner)
            m_owner->AddRef();
        return static_cast<ULONG>(InterlockedIncrement(&m_refs));
    }
    // Every reference handed out also holds the registry, and gives it back
    // when released, also when it is the last one: a format that a caller
    // still holds after the registry let go of it (Unregister) must not leave
    // the registry one reference too many. References inside the registry
    // (AddRefInternal) do not count on it.
    STDMETHODIMP_(ULONG) Release() override
    {
        // Read before the count drops: once the object is freed, m_owner can no longer be reached,
        // yet the registry still has to be released afterwards.
        IYxFbjs* owner = m_owner;
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0)
        {
            this->~YxFmtImpl();
            YxMemFree(this);
        }
        if (owner)
            owner->Release();
        return static_cast<ULONG>(n);
    }
    // IYxUnk
    void* STDMETHODCALLTYPE GetInterface(REFIID riid, uint32_t arg) override
    {
        void* p = nullptr;
        return SUCCEEDED(QueryInterfaceEx(riid, arg, &p)) ? p : nullptr;
    }
    STDMETHODIMP QueryInterfaceEx(REFIID riid, uint32_t, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // IUnknown is inherited through three bases, so one of them is fixed here: COM identity
        // needs the same pointer for each IUnknown query. The casts also select the base part
        // whose vtable belongs to the interface asked for.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, __uuidof(IYxUnk)))
            *out = static_cast<IYxUnk*>(this);
        else if (IsEqualGUID(riid, __uuidof(IYxFmt)))
            *out = static_cast<IYxFmt*>(this);
        else if (IsEqualGUID(riid, __uuidof(IYxSaveLoad)))
            *out = static_cast<IYxSaveLoad*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    // IYxFmt
    IYxFbjs* STDMETHODCALLTYPE GetOwner() override { return YxAddRef(m_owner); }
    uint32_t STDMETHODCALLTYPE GetTypeId() override { return m_typeId; }
    int STDMETHODCALLTYPE IsTypeOrBase(uint32_t typeId) override
    {
        // Gives 0 for the type itself, -1 for a base and -2 otherwise. The own id has to be tested
        // first because m_ranges also contains the type's own range, which FindBase would report
        // as a base.
        if (typeId == m_typeId)
            return 0;
        return FindBase(typeId, nullptr) ? -1 : -2;
    }
    uint32_t STDMETHODCALLTYPE GetRecordSize() override { return m_size; }
    const YX_FBJ_TYPE* STDMETHODCALLTYPE GetTypeFuncs() override { return m_funcs; }
    const YX_FMT_RANGE* STDMETHODCALLTYPE FindBase(uint32_t typeId, uint32_t* index) override;
    const YX_FMT_RANGE* STDMETHODCALLTYPE GetBaseRange(uint32_t i) override { return m_ranges.GetAt(i); }
    uint32_t STDMETHODCALLTYPE GetBaseRangeCount() override { return m_ranges.GetCount(); }
    const YX_FMT_MEMBER* STDMETHODCALLTYPE FindMemberByName(const char* name, uint32_t* index) override;
    const YX_FMT_MEMBER* STDMETHODCALLTYPE FindMemberByOffset(const YX_FMT_RANGE* range, uint32_t offset,
                                                              uint32_t* index) override;
    const YX_FMT_MEMBER* STDMETHODCALLTYPE GetMember(uint32_t i) override { return m_members.GetAt(i); }
    uint32_t STDMETHODCALLTYPE GetMemberCount(uint32_t filter) override
    {
        uint32_t n = 0;
        for (UINT i = 0; i < m_members.GetCount(); ++i)
            n += Counts(m_members[i].desc->flags, filter);
        return n;
    }
    // Inherited members are left out. FindMemberByOffset relies on this number as the length of a
    // class's run in m_members.
    uint32_t STDMETHODCALLTYPE GetOwnMemberCount(uint32_t filter) override
    {
        uint32_t n = 0;
        for (UINT i = 0; i < m_own.GetCount(); ++i)
            n += Counts(m_own[i].desc.flags, filter);
        return n;
    }
    int STDMETHODCALLTYPE Relation(IYxFmt* other) override
    {
        if (!other)
            return YX_FMTREL_UNRELATED;
        uint32_t ot = other->GetTypeId();
        if (ot == m_typeId)
            return YX_FMTREL_SAME;
        // A format knows its bases but not the types derived from it, so the question is put to
        // both sides.
        if (IsTypeOrBase(ot) == -1)
            return YX_FMTREL_OTHER_IS_BASE;
        if (other->IsTypeOrBase(m_typeId) == -1)
            return YX_FMTREL_THIS_IS_BASE;
        return YX_FMTREL_UNRELATED;
    }

    // IYxSaveLoad: a format never travels in a stream.
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t) override { return YxSaveUnstreamed(stm); }
    STDMETHODIMP Load(IYxSeqStm* stm, uint32_t) override { return YxLoadUnstreamed(stm); }

private:
    // Yields 0 or 1 for summing. A filter other than the two tested counts every member: with
    // three members of which two are marked, the results are 2 for MARKED, 1 for UNMARKED and 3
    // for anything else.
    static uint32_t Counts(uint32_t flags, uint32_t filter)
    {
        if (filter == YX_FMTCOUNT_MARKED)
            return (flags & YX_FMTMEM_MARKED) ? 1 : 0;
        if (filter == YX_FMTCOUNT_UNMARKED)
            return (flags & YX_FMTMEM_MARKED) ? 0 : 1;
        return 1;
    }
    uint32_t RangeTypeId(const YX_FMT_RANGE& r)
    {
        return r.fmt == static_cast<IYxFmt*>(this) ? m_typeId : r.fmt->GetTypeId();
    }
    HRESULT Build(IYxFmt* fmt, const YX_FBJ_TYPE* funcs, uint32_t o, char* p, bool self);
    HRESULT AddMember(const YX_FMT_MEMBER_DESC* desc, uint32_t offset);

    YxArrDataT<YX_FMT_RANGE> m_ranges;
    YxArrDataT<YX_FMT_MEMBER> m_members;
    YxArrDataT<uint16_t> m_nameIndex;
    YxArrDataT<OwnDesc> m_own;
    const YX_FBJ_TYPE* m_funcs;
    uint32_t m_typeId;
    uint32_t m_size;
    volatile LONG m_refs;
    IYxFbjs* m_owner;
};

// Binary search over ranges sorted by type id. With ids 3, 9, 20 and a search for 20, mid 1 holds
// 9, so lo becomes 2 and the next probe hits. The index given back is the position in that sorted
// order, not the order in which bases were described.
const YX_FMT_RANGE* YxFmtImpl::FindBase(uint32_t typeId, uint32_t* index)
{
    UINT lo = 0, hi = m_ranges.GetCount();
    while (lo < hi)
    {
        UINT mid = (lo + hi) / 2;
        uint32_t t = RangeTypeId(m_ranges[mid]);
        if (t == typeId)
        {
            if (index)
                *index = mid;
            return &m_ranges[mid];
        }
        if (t < typeId)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// Searches m_nameIndex but gives back the slot number in m_members. For members added as "b", "a"
// the index is {1, 0}; looking for "a" probes slot 0 ("b", too high), then slot 1, and index
// becomes 1.
const YX_FMT_MEMBER* YxFmtImpl::FindMemberByName(const char* name, uint32_t* index)
{
    if (!name)
        return nullptr;
    UINT lo = 0, hi = m_nameIndex.GetCount();
    while (lo < hi)
    {
        UINT mid = (lo + hi) / 2;
        uint16_t mi = m_nameIndex[mid];
        int c = YxStrCmpA(m_members[mi].desc->name, name);
        if (c == 0)
        {
            if (index)
                *index = mi;
            return &m_members[mi];
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

const YX_FMT_MEMBER* YxFmtImpl::FindMemberByOffset(const YX_FMT_RANGE* range, uint32_t offset, uint32_t* index)
{
    if (!range || !range->fmt)
        return nullptr;
    // The members a class declares itself lie together in m_members, starting at firstMember. The
    // offset is compared with the descriptor, so it counts from the start of that class, not of
    // the record: a member at 4 in a base placed at 24 is found with 4, not 28.
    uint32_t own = range->fmt == static_cast<IYxFmt*>(this) ? GetOwnMemberCount(YX_FMTCOUNT_ALL)
                                                            : range->fmt->GetOwnMemberCount(YX_FMTCOUNT_ALL);
    for (uint32_t i = range->firstMember; i < range->firstMember + own && i < m_members.GetCount(); ++i)
    {
        if (m_members[i].desc->offset == offset)
        {
            if (index)
                *index = i;
            return &m_members[i];
        }
    }
    return nullptr;
}

HRESULT YxFmtImpl::AddMember(const YX_FMT_MEMBER_DESC* desc, uint32_t offset)
{
    if (!desc || !desc->name)
        return E_INVALIDARG;
    // Names must be unique across the whole record, so a member with the name of an inherited one
    // makes the build fail. The scan is linear because m_nameIndex is still unsorted while members
    // are being added.
    for (UINT i = 0; i < m_members.GetCount(); ++i)
        if (YxStrCmpA(m_members[i].desc->name, desc->name) == 0)
            return YX_E_ALREADY_EXISTS;
    // Slot numbers are stored as uint16_t. At most 65535 members are accepted, which makes 65534
    // the highest number and keeps the cast below from wrapping.
    if (m_members.GetCount() >= 0xFFFF)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    YX_FMT_MEMBER* slot = m_members.Add(&hr);
    if (!slot)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    slot->desc = desc;
    slot->offset = offset;
    uint16_t* idx = m_nameIndex.Add(&hr);
    if (!idx)
    {
        // Both arrays must stay equally long, so the slot is taken back when its index entry
        // cannot be added.
        m_members.RemoveAt(m_members.GetCount() - 1);
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    *idx = static_cast<uint16_t>(m_members.GetCount() - 1);
    return S_OK;
}

// Adds one class and, before it, its bases, by recursion. With self set it describes the type
// being created and makes a prototype record; otherwise fmt is a finished base format, o the place
// of that base in the record and p its address in the prototype.
HRESULT YxFmtImpl::Build(IYxFmt* fmt, const YX_FBJ_TYPE* funcs, uint32_t o, char* p, bool self)
{
    if (!funcs || !funcs->Describe)
        return E_INVALIDARG;
    YX_FMT_BUILDER b = {};
    // First of two calls: without arrays, Describe only reports how many bases and members there
    // are, so that the arrays can be sized for the second.
    funcs->Describe(&b, nullptr);
    uint32_t baseCount = b.baseCount;
    uint32_t memberCount = b.memberCount;
    // Describe functions are the program's own, but a count beyond any real
    // record is refused rather than allocated.
    if (baseCount > 0x1000 || memberCount > 0xFFFF)
        return E_INVALIDARG;
    YxArrDataT<YX_FMT_BASE_DESC> bases;
    YxArrDataT<YX_FMT_MEMBER_DESC> members;
    HRESULT hr = bases.SetCount(baseCount);
    if (SUCCEEDED(hr))
        hr = members.SetCount(memberCount);
    if (FAILED(hr))
        return hr;

    YxBsob proto;
    bool constructed = false;
    if (self)
    {
        // The class has to start inside the record, since p is computed from classOffset and must
        // point into the prototype.
        if (b.recordSize == 0 || b.classOffset >= b.recordSize)
            return E_INVALIDARG;
        hr = proto.Resize(b.recordSize);
        if (FAILED(hr))
            return hr;
        // Zeroed first, so that a type without Construct is still described on defined memory.
        YxMemSet(proto.GetData(), 0, b.recordSize);
        if (funcs->Construct)
        {
            funcs->Construct(proto.GetData(), nullptr);
            constructed = true;
        }
        m_typeId = b.typeId;
        m_size = b.recordSize;
        o = b.classOffset;
        p = reinterpret_cast<char*>(proto.GetData()) + o;
    }

    YX_FMT_BUILDER b2 = {};
    // With a count of zero the pointer is set to a non-null dummy. YxFmtDescriber does not write
    // through it, as it compares its position with the count first.
    b2.bases = baseCount ? bases.GetData() : reinterpret_cast<YX_FMT_BASE_DESC*>(&b2);
    b2.members = memberCount ? members.GetData() : reinterpret_cast<YX_FMT_MEMBER_DESC*>(&b2);
    b2.baseCount = baseCount;
    b2.memberCount = memberCount;
    funcs->Describe(&b2, p);
    // The second call may report fewer entries than the first, but not more: the arrays have no
    // room for the surplus.
    if (b2.baseCount > baseCount || b2.memberCount > memberCount)
        hr = E_INVALIDARG;
    baseCount = b2.baseCount;
    memberCount = b2.memberCount;

    // From here on errors are kept in hr instead of being returned at once, so that a constructed
    // prototype still reaches Destroy at the end.
    if (SUCCEEDED(hr) && b.typeId > 0xFFFF)
        hr = E_INVALIDARG;

    for (uint32_t i = 0; SUCCEEDED(hr) && i < baseCount; ++i)
    {
        const YX_FMT_BASE_DESC& bd = bases[i];
        bool present = false;
        // A base reached along two paths gets a single range, at the offset where it was met
        // first. The scan is linear because the ranges are not sorted yet.
        for (UINT r = 0; r < m_ranges.GetCount() && !present; ++r)
            present = RangeTypeId(m_ranges[r]) == bd.typeId;
        // A type naming itself among its bases (the generic record does).
        if (present || bd.typeId == b.typeId)
            continue;
        // Bases must already be known to the registry, or the build fails. The reference from
        // FindFmt covers just the recursive call; the range takes its own internal one.
        IYxFmt* baseFmt = m_owner ? m_owner->FindFmt(bd.typeId) : nullptr;
        if (!baseFmt)
        {
            hr = E_INVALIDARG;
            break;
        }
        // Offsets add up on the way down: a class at 8 with a base at 16 puts that base at 24, and
        // a member at 4 within it gets record offset 28.
        hr = Build(baseFmt, baseFmt->GetTypeFuncs(), o + bd.offset, p + bd.offset, false);
        baseFmt->Release();
    }

    if (SUCCEEDED(hr))
    {
        YX_FMT_RANGE* range = m_ranges.Add(&hr);
        if (range)
        {
            // Taken after the bases have added their members and before this class adds its own,
            // so it marks where the own run begins.
            range->firstMember = m_members.GetCount();
            range->offset = o;
            range->fmt = self ? static_cast<IYxFmt*>(this) : fmt;
            // A reference to itself would keep the format from ever reaching zero, so only ranges
            // of other formats are counted.
            if (!self)
                YxFmtAddRefInternal(fmt);
        }
        else if (SUCCEEDED(hr))
            hr = E_OUTOFMEMORY;
    }

    if (SUCCEEDED(hr) && !self)
    {
        // A base format ends with its own members, so copying from its own range's firstMember to
        // the end leaves out the inherited ones, which the recursion above has already dealt with.
        const YX_FMT_RANGE* own = fmt->FindBase(fmt->GetTypeId(), nullptr);
        uint32_t total = fmt->GetMemberCount(YX_FMTCOUNT_ALL);
        for (uint32_t i = own ? own->firstMember : total; SUCCEEDED(hr) && i < total; ++i)
        {
            const YX_FMT_MEMBER* m = fmt->GetMember(i);
            hr = AddMember(m->desc, o + m->desc->offset);
        }
    }
    else if (SUCCEEDED(hr))
    {
        // Sized once: the slots keep pointers into this array.
        hr = m_own.SetCount(memberCount);
        for (uint32_t i = 0; SUCCEEDED(hr) && i < memberCount; ++i)
        {
            OwnDesc& d = m_own[i];
            d.desc = members[i];
            hr = d.name.Assign(members[i].name ? members[i].name : "");
            d.desc.name = d.name.GetBuffer();
        }
        for (uint32_t i = 0; SUCCEEDED(hr) && i < memberCount; ++i)
            hr = AddMember(&m_own[i].desc, o + m_own[i].desc.offset);
    }

    if (constructed && funcs->Destroy)
        funcs->Destroy(proto.GetData());
    return hr;
}

HRESULT YxFmtImpl::InitApi(const YX_FBJ_TYPE* funcs)
{
    // Without a type the format stays empty, with id 0, size 0 and no ranges, and creation still
    // succeeds.
    if (!funcs)
        return S_OK;
    m_funcs = funcs;
    HRESULT hr = Build(nullptr, funcs, 0, nullptr, true);
    if (FAILED(hr))
        return hr;
    // Only the ranges and the name index are reordered. m_members has to keep its order, because
    // firstMember and the index entries are positions in it.
    std::sort(m_ranges.GetData(), m_ranges.GetData() + m_ranges.GetCount(),
              [this](const YX_FMT_RANGE& a, const YX_FMT_RANGE& b) { return RangeTypeId(a) < RangeTypeId(b); });
    std::sort(m_nameIndex.GetData(), m_nameIndex.GetData() + m_nameIndex.GetCount(), [this](uint16_t a, uint16_t b) {
        return YxStrCmpA(m_members[a].desc->name, m_members[b].desc->name) < 0;
    });
    return S_OK;
}

}  // namespace

// The pointer must come from YxFmtCreateInstance: the cast to YxFmtImpl is unchecked, and another
// implementation of IYxFmt would be misread. The same holds for YxFmtReleaseInternal.
void YxFmtAddRefInternal(IYxFmt* fmt)
{
    if (fmt)
        static_cast<YxFmtImpl*>(fmt)->AddRefInternal();
}

void YxFmtReleaseInternal(IYxFmt* fmt)
{
    if (fmt)
        static_cast<YxFmtImpl*>(fmt)->ReleaseInternal();
}

IYxFmt* YxFmtCreateInstance(HRESULT* hr, uint32_t, IYxFbjs* owner, const YX_FBJ_TYPE* type)
{
    YxHresOut res(hr, E_FAIL);
    YxFmtImpl* obj = YxHeapNew<YxFmtImpl>(owner);
    if (!obj)
        return nullptr;
    res.hr = obj->InitApi(type);
    if (FAILED(res.hr))
    {
        // Takes the count from 1 to 0; the destructor then also gives back the base formats that a
        // half-finished Build had already referenced.
        obj->ReleaseInternal();
        return nullptr;
    }
    // The creation reference is the registry's own: it does not count on the
    // registry (YxFmtReleaseInternal gives it back).
    return static_cast<IYxFmt*>(obj);
}

// ---------------------------------------------------------------------------

IYxDisp* YxFmtObjBase::OwnerDisp()
{
    // The dispatch methods below all go through here and pass the call on to the object that owns
    // the record. Without an owner, or with one lacking IYxDisp, they report no items or
    // E_UNEXPECTED.
    IYxFbj* owner = GetFbjOwner();
    if (!owner)
        return nullptr;
    void* p = nullptr;
    if (FAILED(owner->QueryInterface(__uuidof(IYxDisp), &p)))
        return nullptr;
    // The owner outlives every reference to its record: no reference kept.
    IYxDisp* d = static_cast<IYxDisp*>(p);
    d->Release();
    return d;
}

uint16_t YxFmtObjBase::GetItemCount()
{
    IYxDisp* d = OwnerDisp();
    return d ? d->GetItemCount() : 0;
}

HRESULT YxFmtObjBase::GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags)
{
    IYxDisp* d = OwnerDisp();
    return d ? d->GetItemsInfo(count, items, flags) : E_UNEXPECTED;
}

void YxFmtObjBase::FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items)
{
    IYxDisp* d = OwnerDisp();
    if (d)
        d->FreeItemsInfo(count, items);
}

HRESULT YxFmtObjBase::Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op, uint32_t level,
                             YX_STGCOPY_CTX* ctx)
{
    IYxDisp* d = OwnerDisp();
    return d ? d->Invoke(idOrName, countWord, values, op, level, ctx) : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------

void YxFmtDescriber::Base(uint32_t typeId, uint32_t offset)
{
    // Counting goes on even when nothing is stored, which serves both calls made by Build: without
    // arrays the result is the size needed, and with arrays a surplus shows up as a count above
    // the capacity.
    if (m_b->bases && m_bases < m_b->baseCount)
        m_b->bases[m_bases] = YX_FMT_BASE_DESC{typeId, offset};
    ++m_bases;
}

void YxFmtDescriber::Member(const char* name, uint32_t kind, uint32_t offset, uint32_t size, uint32_t flags)
{
    if (m_b->members && m_members < m_b->memberCount)
        m_b->members[m_members] = YX_FMT_MEMBER_DESC{name, kind, offset, size, flags};
    ++m_members;
}

void YxFmtDescriber::Done()
{
    // Has to come after the last Base or Member call, since it overwrites the capacities that
    // those two check against.
    m_b->baseCount = m_bases;
    m_b->memberCount = m_members;
}
