// The property bag with its leaf and enumerator classes.
#include "YxGenI/Prm.h"
#include "YxGenI/Transfer.h"
#include "streams/SavedForm.h"
#include "YxGenI/ValCopy.h"

#include <cstring>

// Keeps an ordered list of values with optional names and offers it by position or name, as a
// property storage, as a script object and as a saved stream. m_members and m_names run in
// parallel by position, and m_slots is a hash index from name to position, so inserts, removals
// and resizes must keep the three in step. Storage callers come in through OpenElement; OpenMember
// then binds a YxPrmProp to a leaf or gives a sub-storage to an aggregator. YxPrmEnum steps
// through positions and opens the current member by the same OpenMember.
const CLSID CLSID_YxPrm = {0x0DB60B37, 0x9E4C, 0x446B, {0x90, 0xCB, 0xC0, 0xB1, 0x5B, 0x96, 0x39, 0x13}};
const CLSID CLSID_YxPrmProp = {0x59FC7256, 0xFDC7, 0x4412, {0xB2, 0xF2, 0xCE, 0xAB, 0x79, 0xB7, 0xC9, 0x90}};

typedef YxStgClassApi<YxPrmProp, IID_IYxPropEntryPoint> YxPrmPropApi;
typedef YxStgClassApi<YxPrmEnum, IID_IYxEnumEntryPoint> YxPrmEnumApi;

YX_DEFINE_CLASS(YxPrm, CLSID_YxPrm, 0, L"", IEntryPoint_YxPrm)
YX_DEFINE_CLASS_API(YxPrmEnum, YX_CLSID_NULL, 0, L"", IYxEnumEntryPoint, YxPrmEnumApi)
YX_DEFINE_CLASS_API(YxPrmProp, CLSID_YxPrmProp, 0, L"", IYxPropEntryPoint, YxPrmPropApi)

namespace {

// First byte of the saved form; Load checks it before it reads the member count.
const BYTE kVersion = 1;

// Name words are equal when both are the same number or the same bytes
// (case-sensitive); a number never equals a text.
bool SameName(YX_PRM_NAME a, YX_PRM_NAME b)
{
    // Numbers have to be sorted out before strcmp, which would read a number as an address.
    if (YxPrmIsNumName(a) || YxPrmIsNumName(b))
        return a == b;
    return strcmp(a, b) == 0;
}

// Spreads the input over the whole word with steps that can each be undone, so two different
// inputs never give the same result. The index takes a slot from the low bits of a hash, and badly
// spread low bits would make long probes.
uint64_t Mix(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Names come from outside (JSON replies, command lines): a hash that changes
// from bag to bag and run to run keeps a text of chosen names from piling
// them all into one chain of the index.
uint64_t NewSeed(const void* bag)
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    // The shift moves the varying bits of the address above the fast-changing low bits of the
    // counter, so the two do not simply overlap in the xor.
    return Mix(static_cast<uint64_t>(t.QuadPart) ^ (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bag)) << 24) ^
               GetCurrentProcessId());
}

// The bag's own copy of a name word (numbers are kept as they are).
HRESULT CopyName(YX_PRM_NAME name, char** out)
{
    *out = nullptr;
    if (YxPrmIsNumName(name))
    {
        *out = const_cast<char*>(name);
        return S_OK;
    }
    // The buffer is detached from the string and belongs to the bag until FreeName. A name must
    // end up with a buffer, because a null pointer in m_names means an unnamed member.
    YxStrA text;
    HRESULT hr = text.Assign(name);
    if (SUCCEEDED(hr) && !text.GetBuffer())
        hr = text.Resize(1);  // the empty name is a name too
    if (FAILED(hr))
        return hr;
    *out = text.Detach();
    return S_OK;
}

void FreeName(char* name)
{
    // A number word is not an allocation, so it must not reach YxBsobFree.
    if (name && !YxPrmIsNumName(name))
        YxBsobFree(name);
}

bool IsStorageMember(const YX_VAL* v) { return YxValIsStgKind(v->kind); }

// A UTF-16 name as UTF-8; a null name stays null.
HRESULT NameToUtf8(const wchar_t* name, YxStrA& out, YX_PRM_NAME* result)
{
    *result = nullptr;
    if (!name)
        return S_OK;
    if (!*name)
    {
        *result = "";
        return S_OK;
    }
    // The result points into out, so the caller has to keep out alive and unchanged for as long as
    // it uses the key.
    HRESULT hr = out.AssignW(name);
    if (SUCCEEDED(hr))
        *result = out.GetBuffer() ? out.GetBuffer() : "";
    return hr;
}

HRESULT NewArray(uint32_t elemKind, IYxArr** out) { return YxValCreateArr(elemKind, out); }

}  // namespace

// An entry owns its name and frees it when the array drops the entry. Code that frees a name
// earlier must set the field to null, as DropNameOf does, or it would be freed twice.
YX_PRM_NAME_WORD::~YX_PRM_NAME_WORD() { FreeName(name); }

// Gets from any interface to the implementing object. The class id is checked first because the
// static_cast holds only for an object of this very class. The result carries no reference of its
// own, so the caller's reference to obj must outlive its use.
YxPrm* YxPrm::FromUnk(IUnknown* obj)
{
    if (!obj || YxCheckClassId(obj, &CLSID_YxPrm) != S_OK)
        return nullptr;
    YxP<IYxPrm> prm;
    if (FAILED(prm.Query(obj)))
        return nullptr;
    return static_cast<YxPrm*>(prm.Get());
}

// --- names -----------------------------------------------------------------------

uint32_t YxPrm::HashOf(YX_PRM_NAME name) const
{
    // Both halves of the seed take part: all of it starts the hash, and the upper half is mixed in
    // again at the end. Hashes are therefore comparable only inside one bag and under one seed.
    uint64_t h = m_seed;
    if (YxPrmIsNumName(name))
        h ^= reinterpret_cast<uintptr_t>(name);
    else
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
            h = (h ^ *p) * 0x100000001B3ull;
    return static_cast<uint32_t>(Mix(h ^ (m_seed >> 32)));
}

// Probes slot by slot from the hash's home slot and wraps at the end. The mask works because the
// slot count is a power of two: with 8 slots, hash 0x1E starts at slot 6 and goes on to 7, then 0.
// Without names there may be no slots at all, so m_named is tested before the mask is made.
uint32_t YxPrm::LookUp(YX_PRM_NAME name) const
{
    if (!name || !m_named)
        return YX_PRM_NO_INDEX;
    const uint32_t mask = m_slots.GetCount() - 1;
    const uint32_t hash = HashOf(name);
    // At most half of the slots are used: a free one ends every probe.
    for (uint32_t i = hash & mask;; i = (i + 1) & mask)
    {
        const YX_PRM_NAME_SLOT& slot = m_slots[i];
        if (!slot.member)
            return YX_PRM_NO_INDEX;
        // The stored hash is compared first, which spares most string comparisons. member holds
        // the position plus one, so that a zeroed slot reads as free.
        if (slot.hash == hash && SameName(m_names[slot.member - 1].name, name))
            return slot.member - 1;
    }
}

// Makes room for one more name while at most half of the slots are in use. With 8 slots and 3
// names, (3 + 1) * 2 = 8 still fits; with 4 names it gives 10 and the index grows to 16. It has to
// succeed before IndexName is called.
HRESULT YxPrm::ReserveName()
{
    const uint32_t count = m_slots.GetCount();
    if (count && (static_cast<uint64_t>(m_named) + 1) * 2 <= count)
        return S_OK;
    // Doubling 0x40000000 still fits in 32 bits; doubling the next size, 0x80000000, would wrap to
    // 0.
    if (count > 0x40000000u)
        return E_OUTOFMEMORY;
    const uint32_t grown = count ? count * 2 : 8;
    // The slots are placed anew in the larger index; until it is had, the
    // present one stays as it is.
    YxArrDataT<YX_PRM_NAME_SLOT> old;
    HRESULT hr = S_OK;
    if (m_named)
    {
        hr = old.SetCount(count);
        if (FAILED(hr))
            return hr;
        memcpy(old.GetData(), m_slots.GetData(), count * sizeof(YX_PRM_NAME_SLOT));
    }
    hr = m_slots.SetCount(grown);
    if (FAILED(hr))
        return hr;
    memset(m_slots.GetData(), 0, grown * sizeof(YX_PRM_NAME_SLOT));
    if (!m_named)
    {
        // The seed may change only while no name is indexed, since the hashes stored in the slots
        // depend on it.
        m_seed = NewSeed(this);
        return S_OK;
    }
    const uint32_t mask = grown - 1;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!old[i].member)
            continue;
        // The stored hash is used again, so growing the index reads no names; only the mask is
        // wider.
        uint32_t j = old[i].hash & mask;
        while (m_slots[j].member)
            j = (j + 1) & mask;
        m_slots[j] = old[i];
    }
    return S_OK;
}

// Puts the name already stored at this position into the first free slot of its probe. The loop
// relies on ReserveName for a free slot, and the caller has to make sure that the name is not
// indexed yet.
void YxPrm::IndexName(uint32_t index)
{
    const uint32_t mask = m_slots.GetCount() - 1;
    const uint32_t hash = HashOf(m_names[index].name);
    uint32_t i = hash & mask;
    while (m_slots[i].member)
        i = (i + 1) & mask;
    m_slots[i].member = index + 1;
    m_slots[i].hash = hash;
    ++m_named;
}

// Must run while the name is still in m_names, because its hash is worked out again to find the
// slot. The search goes by position and has no end test, so the name has to be indexed.
void YxPrm::UnindexName(uint32_t index)
{
    const uint32_t mask = m_slots.GetCount() - 1;
    uint32_t hole = HashOf(m_names[index].name) & mask;
    while (m_slots[hole].member != index + 1)
        hole = (hole + 1) & mask;
    // Later slots of the probe that may sit in the freed one move up, so that
    // no probe stops short of its name.
    for (uint32_t j = (hole + 1) & mask; m_slots[j].member; j = (j + 1) & mask)
    {
        const uint32_t home = m_slots[j].hash & mask;
        // A slot moves up when its home is not after the hole on the way to j. With 8 slots, a
        // hole at 6 and an entry at 0, the distance to the hole is 2: with home 6 the entry's own
        // distance is 2 and it moves, with home 7 it is 1 and it stays, as moving it would put it
        // ahead of its home.
        if (((j - hole) & mask) <= ((j - home) & mask))
        {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole].member = 0;
    m_slots[hole].hash = 0;
    --m_named;
}

// Gives the slots back once the last name is gone, and the next name then starts with a new seed.
// DropNameOf does not call this itself: SetName reserves room, drops the old name and then indexes
// the new one, and trimming in between would throw away the reserved slots.
void YxPrm::TrimIndex()
{
    if (!m_named && m_slots.GetCount())
        m_slots.SetCount(0);
}

uint32_t STDMETHODCALLTYPE YxPrm::FindByName(YX_PRM_NAME name) { return LookUp(name); }

// Names a member that has no name yet. The copy and the index room are obtained before anything is
// entered, so on failure the member stays unnamed and the other names can still be found.
HRESULT YxPrm::EnterName(uint32_t index, YX_PRM_NAME name)
{
    if (LookUp(name) != YX_PRM_NO_INDEX)
        return YX_E_ALREADY_EXISTS;
    char* copy = nullptr;
    HRESULT hr = CopyName(name, &copy);
    if (SUCCEEDED(hr))
        hr = ReserveName();
    if (FAILED(hr))
    {
        FreeName(copy);
        return hr;
    }
    m_names[index].name = copy;
    IndexName(index);
    return S_OK;
}

void YxPrm::DropNameOf(uint32_t index)
{
    if (index >= m_names.GetCount() || !m_names[index].name)
        return;
    // The index entry goes first, since finding it needs the text that the next line frees.
    UnindexName(index);
    FreeName(m_names[index].name);
    m_names[index].name = nullptr;
}

// Corrects the positions in the index after members have moved by delta. The slots themselves stay
// where they are, because a hash depends on the name and not on the position. Inserting at 1 into
// three named members turns the stored values 2 and 3 into 3 and 4 and leaves 1 alone.
void YxPrm::ShiftNames(uint32_t from, int delta)
{
    if (!m_named)
        return;
    for (uint32_t i = 0; i < m_slots.GetCount(); ++i)
        if (m_slots[i].member && m_slots[i].member - 1 >= from)
            m_slots[i].member += delta;
}

uint32_t YxPrm::FirstNamedIndex() const
{
    if (!m_named)
        return YX_PRM_NO_INDEX;
    for (uint32_t i = 0; i < m_names.GetCount(); ++i)
        if (m_names[i].name)
            return i;
    return YX_PRM_NO_INDEX;
}

YX_PRM_NAME STDMETHODCALLTYPE YxPrm::GetName(uint32_t index)
{
    return index < m_names.GetCount() ? m_names[index].name : nullptr;
}

// A null name removes the present one. Setting the name a member already has changes nothing and
// gives S_FALSE, while a name held by another member is refused, so a name leads to one position
// at most.
HRESULT STDMETHODCALLTYPE YxPrm::SetName(uint32_t index, YX_PRM_NAME name)
{
    if (index >= GetCount())
        return YX_E_INDEX_RANGE;
    if (!name)
    {
        DropNameOf(index);
        TrimIndex();
        return S_OK;
    }
    uint32_t holder = FindByName(name);
    if (holder == index)
        return S_FALSE;
    if (holder != YX_PRM_NO_INDEX)
        return YX_E_ALREADY_EXISTS;
    // The new name is copied and its room in the index had first: a failure
    // leaves the old one in place.
    char* copy = nullptr;
    HRESULT hr = CopyName(name, &copy);
    if (SUCCEEDED(hr))
        hr = ReserveName();
    if (FAILED(hr))
    {
        FreeName(copy);
        return hr;
    }
    // From here nothing can fail. The old name leaves the index before the field is overwritten,
    // because UnindexName reads it from there.
    DropNameOf(index);
    m_names[index].name = copy;
    IndexName(index);
    return S_OK;
}

// --- members ---------------------------------------------------------------------

uint32_t STDMETHODCALLTYPE YxPrm::GetCount() { return m_members.GetCount(); }

// Growing adds unnamed members at the end, so the index needs no change. Shrinking must take the
// names of the cut members out of the index first, or their slots would point past the end.
HRESULT STDMETHODCALLTYPE YxPrm::SetCount(uint32_t count)
{
    const uint32_t old = GetCount();
    if (count >= old)
    {
        HRESULT hr = m_members.SetCount(count);
        if (FAILED(hr))
            return hr;
        HRESULT grown = m_names.SetCount(count);
        if (FAILED(grown))
        {
            // The two arrays must stay equally long, so growth of the members is taken back when
            // the names cannot follow.
            m_members.SetCount(old);
            return grown;
        }
        return hr;
    }
    for (uint32_t i = count; i < old; ++i)
        DropNameOf(i);
    m_names.SetCount(count);
    TrimIndex();
    return m_members.SetCount(count);
}

// Tells the position of a value from its address. A pointer outside the member array gives
// YX_PRM_NO_INDEX, as null does; a copy of a member's value is not recognised.
uint32_t STDMETHODCALLTYPE YxPrm::IndexOf(const YX_VAL* val)
{
    const YX_VAL* first = m_members.GetData();
    uint32_t n = GetCount();
    if (!val || !first || val < first || val >= first + n)
        return YX_PRM_NO_INDEX;
    return static_cast<uint32_t>(val - first);
}

YX_VAL* STDMETHODCALLTYPE YxPrm::GetAt(uint32_t index, HRESULT* hr)
{
    if (index >= GetCount())
    {
        if (hr)
            *hr = YX_E_INDEX_RANGE;
        return nullptr;
    }
    if (hr)
        *hr = S_OK;
    // The pointer leads into the member array, so a later insert, removal or resize can leave it
    // stale.
    return m_members.GetAt(index);
}

// YX_PRM_POS_BY_NAME returns the member of that name or appends a new one; with other positions a
// name already in use is an error. In a bag of 3, position 3 appends like YX_PRM_POS_END and 4 is
// out of range. If any step fails, the steps before it are undone.
YX_VAL* STDMETHODCALLTYPE YxPrm::InsertAt(uint32_t position, YX_PRM_NAME name, HRESULT* hr)
{
    YxHresOut result(hr);
    uint32_t existing = name ? FindByName(name) : YX_PRM_NO_INDEX;
    if (position == YX_PRM_POS_BY_NAME)
    {
        if (existing != YX_PRM_NO_INDEX)
            return m_members.GetAt(existing);
        position = GetCount();
    }
    else if (existing != YX_PRM_NO_INDEX)
    {
        result.hr = YX_E_ALREADY_EXISTS;
        return nullptr;
    }
    uint32_t count = GetCount();
    if (position == YX_PRM_POS_END)
        position = count;
    if (position > count)
    {
        result.hr = YX_E_INDEX_RANGE;
        return nullptr;
    }
    YX_VAL* val = m_members.InsertAt(position, &result.hr);
    if (val && !m_names.InsertAt(position, &result.hr))
    {
        m_members.RemoveAt(position);
        val = nullptr;
    }
    if (!val)
    {
        if (SUCCEEDED(result.hr))
            result.hr = E_OUTOFMEMORY;
        return nullptr;
    }
    // The later positions are corrected before the new name is entered; done afterwards, the shift
    // would move the new member's own index entry too.
    if (position < count)
        ShiftNames(position, 1);
    if (name)
    {
        result.hr = EnterName(position, name);
        if (FAILED(result.hr))
        {
            // Undoes the shift from position + 1, where the entries that moved now stand. When the
            // member was appended there are none and nothing changes.
            ShiftNames(position + 1, -1);
            m_names.RemoveAt(position);
            m_members.RemoveAt(position);
            return nullptr;
        }
    }
    return m_members.GetAt(position);
}

HRESULT STDMETHODCALLTYPE YxPrm::RemoveAt(uint32_t index)
{
    if (index >= GetCount())
        return YX_E_NOT_FOUND;
    // The name goes first, while its position in the index still matches the arrays.
    DropNameOf(index);
    HRESULT hr = m_members.RemoveAt(index);
    if (FAILED(hr))
        return hr;
    m_names.RemoveAt(index);
    // The members behind the removed one have moved down by one, but the index still holds their
    // old positions, which begin at index + 1.
    ShiftNames(index + 1, -1);
    TrimIndex();
    return S_OK;
}

// Setting replaces the whole bag, names included. Adding appends the other bag's values. A failure
// part of the way through leaves the members copied so far in place.
HRESULT STDMETHODCALLTYPE YxPrm::CopyFrom(IYxPrm* other, YX_VALOP op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    if (!other)
        return E_INVALIDARG;
    // The move bit is cleared so that a move takes the same branch as a copy.
    uint32_t code = op & YX_OBJOP_MASK & ~YX_OBJOP_MOVE;
    // The members get the modifier bits of both arguments, but the operation itself becomes a
    // plain set: even when bags are added, each value goes into a fresh member.
    YX_VALOP memberOp = (op & ~YX_OBJOP_MASK) | (modifiers & ~YX_OBJOP_MASK) | YX_OBJOP_SET;
    uint32_t n = other->GetCount();
    if (code == YX_OBJOP_SET)
    {
        if (other == static_cast<IYxPrm*>(this))
            return S_FALSE;  // emptying first would destroy the source
        HRESULT hr = SetCount(0);
        if (SUCCEEDED(hr))
            hr = SetCount(n);
        for (uint32_t i = 0; SUCCEEDED(hr) && i < n; ++i)
        {
            YX_VAL* src = other->GetAt(i, &hr);
            if (!src)
                break;
            hr = YxValAssign(m_members.GetAt(i), 0, src, memberOp, YX_VALLEVEL_ALL, ctx);
            if (SUCCEEDED(hr))
            {
                YX_PRM_NAME name = other->GetName(i);
                if (name)
                    hr = SetName(i, name);
            }
        }
        return FAILED(hr) ? hr : S_OK;
    }
    if (code == YX_OBJOP_ADD)
    {
        uint32_t m = GetCount();
        // Keeps m + n from wrapping to a small count, which would shrink the bag instead of
        // growing it.
        if (n > 0xFFFFFFFFu - m)
            return E_OUTOFMEMORY;
        HRESULT hr = SetCount(m + n);
        for (uint32_t i = 0; SUCCEEDED(hr) && i < n; ++i)
        {
            // Fetched after the growth: the source may be this very bag.
            YX_VAL* src = other->GetAt(i, &hr);
            if (!src)
                break;
            // The added members stay unnamed, so a name that both bags use does not stop the add.
            // Adding a bag of 3 to itself gives 6 members, with 0 to 2 copied to 3 to 5.
            hr = YxValAssign(m_members.GetAt(m + i), 0, src, memberOp, YX_VALLEVEL_ALL, ctx);
        }
        return FAILED(hr) ? hr : S_OK;
    }
    return E_NOTIMPL;
}

// The smaller count sorts first whatever the values are; with equal counts the first differing
// pair decides. Names play no part. A null bag sorts before this one, and -2 means that a member
// of the other bag could not be had.
int STDMETHODCALLTYPE YxPrm::Compare(IYxPrm* other, uint32_t options, YX_STGCOPY_CTX* ctx)
{
    if (!other)
        return 1;
    uint32_t n = GetCount(), m = other->GetCount();
    if (n != m)
        return n < m ? -1 : 1;
    for (uint32_t i = 0; i < n; ++i)
    {
        YX_VAL* b = other->GetAt(i, nullptr);
        if (!b)
            return -2;
        int r = YxValCompare(m_members.GetAt(i), b, options, ctx);
        if (r)
            return r;
    }
    return 0;
}

// --- storage ------------------------------------------------------------------------

bool STDMETHODCALLTYPE YxPrm::IsSame(IUnknown*) { return false; }
HRESULT STDMETHODCALLTYPE YxPrm::Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) { return YX_E_UNSUPPORTED; }
HRESULT STDMETHODCALLTYPE YxPrm::Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) { return YX_S_UNSUPPORTED; }
YxObjEp* STDMETHODCALLTYPE YxPrm::GetStgClass() { return YxPropStgAggregator::YxGetClassObject(); }
YxObjEp* STDMETHODCALLTYPE YxPrm::GetEnumClass() { return YxPrmEnum::YxGetClassObject(); }
YxObjEp* STDMETHODCALLTYPE YxPrm::GetPropClass() { return YxPrmProp::YxGetClassObject(); }
HRESULT STDMETHODCALLTYPE YxPrm::OpenParent(IUnknown*) { return YX_E_UNSUPPORTED; }
ULONGLONG STDMETHODCALLTYPE YxPrm::GetCaps() { return YX_STGCAPS_NATIVE_DELETE; }
// Writes go straight into the members, so there is nothing left to commit.
HRESULT STDMETHODCALLTYPE YxPrm::Commit(uint32_t) { return S_FALSE; }

// Ties an object that the caller has already created to the member at index. The kind asked for
// has to match the member: a leaf object is refused for a sub-storage, and a plain value is not
// found as a storage.
HRESULT YxPrm::OpenMember(uint32_t index, uint32_t kind, IUnknown* object)
{
    YX_VAL* member = GetAt(index, nullptr);
    if (!member)
        return YX_E_NOT_FOUND;
    if (kind == YX_STGELEM_LEAF)
    {
        if (IsStorageMember(member))
            return YX_E_UNSUPPORTED;
        // The class check has to come before the cast to YxPrmProp below, since another class
        // could offer the same interface. A success code other than S_OK also means a different
        // class.
        HRESULT hr = YxCheckClassId(object, &CLSID_YxPrmProp);
        if (hr != S_OK)
            return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
        YxP<IYxPropStgProp> prop;
        hr = prop.Query(object);
        if (FAILED(hr))
            return hr;
        static_cast<YxPrmProp*>(prop.Get())->Bind(this, index);
        return S_OK;
    }
    if (kind != YX_STGELEM_STG)
        return E_INVALIDARG;
    if (!IsStorageMember(member))
        return YX_E_NOT_FOUND;
    YxPropStgAggregator* agg = YxPropStgAggregator::FromUnk(object);
    if (!agg)
    {
        HRESULT hr = YxCheckClassId(object, &CLSID_YxPropStgAggregator);
        return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
    }
    IUnknown* held = nullptr;
    // A record's storage lies at an offset inside the object that holds it, so the pointer is
    // worked out from both; other kinds keep the pointer directly.
    if (YxValIsRecKind(member->kind))
        held = member->data.rec.obj
                   ? reinterpret_cast<IUnknown*>(static_cast<char*>(member->data.rec.obj) + member->data.rec.offset)
                   : nullptr;
    else
        held = member->data.unk;
    if (!held)
    {
        // A sub-storage slot without its object: an array of the slot's
        // element kind, or a bag for an object slot.
        if (YxValIsArrKind(member->kind))
        {
            IYxArr* arr = nullptr;
            // Removing the array bit leaves the element kind, so a slot of kind YX_VALKIND_ARR |
            // YX_VALKIND_U32 gets an array of YX_VALKIND_U32.
            HRESULT hr = NewArray(member->kind & ~YX_VALKIND_ARR, &arr);
            if (FAILED(hr))
                return hr;
            member->data.p = arr;
            held = arr;
        }
        else if (member->kind != YX_VALKIND_DISP)
            return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (!held)
    {
        IYxDisp* disp = nullptr;
        HRESULT hr = YxPrmCreateDisp(&disp);
        if (FAILED(hr))
            return hr;
        // The reference from the creation passes to the member, so it is not released here. Later
        // opens find the same object in the slot.
        member->data.unk = disp;
        held = disp;
    }
    YxP<IYxPropStg> stg;
    HRESULT hr = stg.Query(held);
    if (FAILED(hr))
        return hr;
    agg->SetStorage(stg);
    return S_OK;
}

// Finds or creates the named member, then binds object to it or, without an object, just checks
// the kind. A null name matches no member: it fails when only an existing element is wanted and
// otherwise adds an unnamed one.
HRESULT STDMETHODCALLTYPE YxPrm::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp*,
                                             uint32_t flags)
{
    YxStrA utf8;
    YX_PRM_NAME key = nullptr;
    HRESULT hr = NameToUtf8(name, utf8, &key);
    if (FAILED(hr))
        return hr;
    uint32_t index = key ? FindByName(key) : YX_PRM_NO_INDEX;
    bool existed = false;
    if (index == YX_PRM_NO_INDEX)
    {
        if ((flags & YX_STGOPEN_MODE_MASK) == YX_STGOPEN_EXISTING)
            return YX_E_NOT_FOUND;
        uint32_t position = GetCount();
        if (!key || !*key)
        {
            // Unnamed members stay in front of the named ones.
            uint32_t first = FirstNamedIndex();
            if (first != YX_PRM_NO_INDEX)
                position = first;
        }
        YX_VAL* member = InsertAt(position, key, &hr);
        if (!member)
            return hr;
        // The insert was made at a fixed position, so the new member's index is known without
        // another lookup.
        index = position;
        if (kind == YX_STGELEM_STG)
        {
            if (flags & YX_STGOPEN_ASARRAY)
            {
                IYxArr* arr = nullptr;
                hr = NewArray(0, &arr);
                if (SUCCEEDED(hr))
                {
                    // The kind and the pointer are set together and only after the array exists,
                    // so a failed creation leaves an empty member for the removal below.
                    member->kind = YX_VALKIND_ARR;
                    member->data.p = arr;
                }
            }
            else
            {
                YxP<IYxPrm> bag;
                hr = YxPrmCreate(bag.GetAddressOf());
                IYxDisp* disp = nullptr;
                if (SUCCEEDED(hr))
                    hr = bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(&disp));
                // The interface pointer carries its own reference, which the member keeps; bag
                // gives up the first one when it goes out of scope.
                if (SUCCEEDED(hr))
                {
                    member->kind = YX_VALKIND_DISP;
                    member->data.unk = disp;
                }
            }
            if (FAILED(hr))
            {
                // Takes the new member out again, so that a failed creation leaves no empty member
                // under the requested name.
                RemoveAt(index);
                return hr;
            }
        }
    }
    else
    {
        if ((flags & YX_STGOPEN_MODE_MASK) == YX_STGOPEN_CREATE)
            return YX_E_ALREADY_EXISTS;
        // The caller is told that the element existed only if it had allowed creation; a plain
        // open of an existing one returns S_OK.
        existed = (flags & YX_STGOPEN_CREATE) != 0;
    }
    if (object)
    {
        hr = OpenMember(index, kind, object);
        if (FAILED(hr))
            return hr;
    }
    else
    {
        // An existence check answers for the kind it asks about, as an open
        // does: the storage manager tells leaves from sub-storages by it.
        bool stgMember = IsStorageMember(GetAt(index, nullptr));
        if (kind == YX_STGELEM_LEAF && stgMember)
            return YX_E_UNSUPPORTED;
        if (kind == YX_STGELEM_STG && !stgMember)
            return YX_E_NOT_FOUND;
    }
    return existed ? YX_S_ALREADY_EXISTS : S_OK;
}

// Handles deletion and renaming inside this bag: a null newName removes the member, any other
// renames it. Copies and moves to another storage are not implemented. A null name gives
// YX_E_NOT_FOUND, so unnamed members cannot be reached this way.
HRESULT STDMETHODCALLTYPE YxPrm::MoveCopy(const wchar_t* name, uint32_t, const wchar_t* newName, IYxDisp*, uint32_t,
                                          BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX*)
{
    if (target || keepSource)
        return E_NOTIMPL;
    YxStrA utf8;
    YX_PRM_NAME key = nullptr;
    HRESULT hr = NameToUtf8(name, utf8, &key);
    if (FAILED(hr))
        return hr;
    uint32_t index = key ? FindByName(key) : YX_PRM_NO_INDEX;
    if (index == YX_PRM_NO_INDEX)
        return YX_E_NOT_FOUND;
    if (!newName)
        return RemoveAt(index);
    YxStrA utf8New;
    YX_PRM_NAME newKey = nullptr;
    hr = NameToUtf8(newName, utf8New, &newKey);
    if (FAILED(hr))
        return hr;
    // SetName settles the special cases: the member's own name gives S_FALSE, and one that another
    // member holds is refused.
    return SetName(index, newKey);
}

// --- saved form ---------------------------------------------------------------------

STDMETHODIMP YxPrm::Save(IYxSeqStm* stm, uint32_t flags)
{
    // The form is the version byte, the member count and then the values in order. Names are not
    // written, so a reader has to know the members by position.
    HRESULT hr = YxStmWriteExact(stm, &kVersion, 1);
    if (SUCCEEDED(hr))
        hr = YxStmWriteLen(stm, GetCount());
    for (uint32_t i = 0; SUCCEEDED(hr) && i < GetCount(); ++i)
        hr = YX_VAL::Save(m_members.GetAt(i), stm, flags);
    return hr;
}

STDMETHODIMP YxPrm::Load(IYxSeqStm* stm, uint32_t flags)
{
    HRESULT hr = YxStmReadVersion(stm, kVersion);
    if (FAILED(hr))
        return hr;
    UINT count = 0;
    hr = YxStmReadLen(stm, &count);
    if (FAILED(hr))
        return hr;
    // The count comes from the stream: members are added as their values
    // arrive, so a count the data does not back fails as corrupt instead of
    // allocating up to 64 GiB of members first.
    for (uint32_t i = 0; i < count; ++i)
    {
        if (i >= GetCount() && !InsertAt(YX_PRM_POS_END, nullptr, &hr))
            return hr;
        // Members already present are loaded in place and keep their names, since the stream
        // carries none.
        hr = YX_VAL::Load(m_members.GetAt(i), stm, flags);
        if (FAILED(hr))
            return hr;
    }
    // Cuts what the bag held beyond the stream's count: loading 2 values into a bag of 5 drops
    // members 2 to 4.
    return count < GetCount() ? SetCount(count) : S_OK;
}

STDMETHODIMP YxPrm::AssignFrom(IUnknown* src, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YxP<IYxPrm> other;
    HRESULT hr = other.Query(src);
    if (FAILED(hr))
        return hr;
    return CopyFrom(other, op, modifiers, ctx);
}

int STDMETHODCALLTYPE YxPrm::Compare(IUnknown* other, uint32_t options, YX_STGCOPY_CTX* ctx)
{
    if (!other)
        return 1;
    YxP<IYxPrm> bag;
    // An object that is not a bag gives -2, which also keeps it apart from an ordinary smaller
    // result of -1.
    if (FAILED(bag.Query(other)))
        return -2;
    return Compare(bag.Get(), options, ctx);
}

// --- script access ------------------------------------------------------------------

uint16_t STDMETHODCALLTYPE YxPrm::GetItemCount() { return static_cast<uint16_t>(GetCount()); }

// Works in two directions: with YX_DISPINFO_ID_FROM_NAME it finds ids for names, otherwise names
// for ids. An id is simply the member's position. One bad item does not stop the others, and the
// result is the last failure met.
HRESULT STDMETHODCALLTYPE YxPrm::GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags)
{
    if (count && !items)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < count; ++i)
    {
        YX_DISP_ITEM_INFO& item = items[i];
        uint32_t index;
        if (flags & YX_DISPINFO_ID_FROM_NAME)
        {
            index = FindByName(item.name);
            // Ids have 16 bits, so a member at 0xFFFF or beyond is reported as not found instead
            // of getting a cut-off id.
            if (index == YX_PRM_NO_INDEX || index >= 0xFFFFu)
            {
                item.id = YX_DISPID_NOT_FOUND;
                result = YX_E_NOT_FOUND;
                continue;
            }
            item.id = static_cast<uint16_t>(index);
        }
        else
        {
            index = item.id;
            if (index >= GetCount())
            {
                item.name = nullptr;
                result = YX_E_NOT_FOUND;
                continue;
            }
            YX_PRM_NAME name = GetName(index);
            // A number word is not a readable string, so the member is shown as nameless. A text
            // name is lent from the bag and lasts until the member is renamed or removed.
            item.name = name && !YxPrmIsNumName(name) ? name : nullptr;
            item.flags = 0;
        }
        if (flags & (YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2))
        {
            // Each member is described as a property with one parameter of the member's current
            // kind. The block belongs to the caller, who returns it through FreeItemsInfo.
            YX_DISP_PARAM* param = static_cast<YX_DISP_PARAM*>(YxMemRealloc(sizeof(YX_DISP_PARAM), nullptr));
            if (!param)
            {
                item.paramCount = 0;
                item.params = nullptr;
                result = E_OUTOFMEMORY;
                continue;
            }
            param->name = nullptr;
            param->kind = m_members.GetAt(index)->kind;
            param->direction = YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT;
            item.paramCount = 1;
            item.params = param;
        }
    }
    return result;
}

void STDMETHODCALLTYPE YxPrm::FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items)
{
    if (!items)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Names point into the bag; only the descriptors were allocated.
        if (items[i].params)
            YxMemFree(const_cast<YX_DISP_PARAM*>(items[i].params));
        items[i].params = nullptr;
        items[i].paramCount = 0;
    }
}

// Reaches one member by id or by name, told apart by the size of the word: above 0xFFFF it is a
// name, below YX_DISPID_NAME_FIRST a position, so 2 means the third member. What then happens to
// the value is up to op.
HRESULT STDMETHODCALLTYPE YxPrm::Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                        uint32_t level, YX_STGCOPY_CTX* ctx)
{
    uint32_t index;
    if (idOrName > 0xFFFFu)
        index = FindByName(reinterpret_cast<const char*>(idOrName));
    else if (idOrName >= YX_DISPID_NAME_FIRST)
        index = YX_PRM_NO_INDEX;  // too low to be the address of a name
    else
        index = static_cast<uint32_t>(idOrName);
    if (index == YX_PRM_NO_INDEX || index >= GetCount())
        return YX_E_NOT_FOUND;
    // The value count is in the low 16 bits of the word; the upper bits are ignored. A member
    // takes exactly one value.
    if ((countWord & 0xFFFFu) != 1 || !values)
        return E_INVALIDARG;
    return YxValAssign(m_members.GetAt(index), 0, values, op, level, ctx);
}

HRESULT YxPrmCreate(IYxPrm** out, uint32_t count)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxPrm> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxPrm::GetClassObject, &CLSID_YxPrm, &hr);
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, count);
    // Other success codes become S_OK, so callers may compare with S_OK directly.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT YxPrmCreateDisp(IYxDisp** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IYxPrm> bag;
    HRESULT hr = YxPrmCreate(bag.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // The caller gets the reference added by the query, and the local one is released on return.
    return bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(out));
}

template <>
HRESULT YxP<IYxPrm>::CreatePrm()
{
    IYxPrm* bag = nullptr;
    HRESULT hr = YxPrmCreate(&bag, 0);
    // The pointer takes over the reference from the creation; after a failure it is left empty and
    // does not keep an earlier bag.
    Attach(SUCCEEDED(hr) ? bag : nullptr);
    return hr;
}

template <>
YxValRef YxP<IYxPrm>::GetPrmValRef(const char* name) const
{
    // A missing bag and a missing name both give an empty reference, so callers need not test for
    // the bag first.
    if (!m_p)
        return YxValRef();
    uint32_t index = m_p->FindByName(name);
    if (index == YX_PRM_NO_INDEX)
        return YxValRef();
    return YxValRef(m_p->GetAt(index, nullptr));
}

// --- leaf ------------------------------------------------------------------------------

void YxPrmProp::Bind(IYxPrm* bag, uint32_t index)
{
    m_bag.Assign(bag);
    // The leaf remembers a position and not a name. Inserting or removing members ahead of it
    // changes which member it stands for.
    m_index = index;
}

bool STDMETHODCALLTYPE YxPrmProp::IsSame(IUnknown* other)
{
    if (!other || YxCheckClassId(other, &CLSID_YxPrmProp) != S_OK)
        return false;
    YxP<IYxPropStgProp> prop;
    if (FAILED(prop.Query(other)))
        return false;
    YxPrmProp* o = static_cast<YxPrmProp*>(prop.Get());
    // Two leaves are the same when they stand for the same position of the same bag object; equal
    // values do not count. A leaf that is not bound equals nothing, itself included.
    return m_bag && o->m_bag.Get() == m_bag.Get() && o->m_index == m_index;
}

HRESULT STDMETHODCALLTYPE YxPrmProp::Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (!m_bag)
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    // The member is looked up on each call, because the bag may have shrunk or moved its members
    // since Bind.
    YX_VAL* member = m_bag->GetAt(m_index, &hr);
    if (!member)
        return hr;
    return YxValAssign(member, 0, val, op, level, ctx);
}

HRESULT STDMETHODCALLTYPE YxPrmProp::Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*)
{
    return YX_S_UNSUPPORTED;
}

// --- enumerator ------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE YxPrmEnum::Attach(IUnknown* storage)
{
    // The old state is cleared first, so after a failed attach the enumerator has no bag and Next
    // reports an invalid state.
    m_pos = YX_PRM_NO_INDEX;
    m_bag.Release();
    // A sub-storage opened through another storage is an aggregator standing
    // for the bag: walk to the bag itself (bounded, aggregators can chain).
    IUnknown* target = storage;
    for (int hops = 0; hops < 64 && target; ++hops)
    {
        YxPropStgAggregator* agg = YxPropStgAggregator::FromUnk(target);
        if (!agg)
            break;
        target = agg->GetStorage();
    }
    // Another class that offers IYxPrm is refused here, because OpenCurrent needs the real YxPrm
    // to call OpenMember.
    if (!YxPrm::FromUnk(target))
        return E_NOINTERFACE;
    return m_bag.Query(target);
}

IYxPropStg* STDMETHODCALLTYPE YxPrmEnum::GetStorage()
{
    // The caller receives a reference of its own and has to release it.
    if (m_bag)
        m_bag->AddRef();
    return m_bag.Get();
}

HRESULT STDMETHODCALLTYPE YxPrmEnum::Reset()
{
    m_pos = YX_PRM_NO_INDEX;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxPrmEnum::Next()
{
    if (!m_bag)
        return YX_E_INVALID_STATE;
    uint32_t count = m_bag->GetCount();
    // Past the end the position stays put, so the end is reported again.
    if (m_pos == YX_PRM_NO_INDEX || m_pos < count)
        ++m_pos;
    return m_pos < count ? S_OK : YX_S_ENUM_END;
}

// The text belongs to the enumerator and lasts until the next call of GetName. Unnamed members and
// those with a number for a name give an empty string, not an error.
const wchar_t* STDMETHODCALLTYPE YxPrmEnum::GetName(HRESULT* hr)
{
    YxHresOut result(hr);
    m_name.Free();
    YX_PRM_NAME name = nullptr;
    if (!m_bag || m_pos >= m_bag->GetCount())
        result.hr = YX_E_INDEX_RANGE;
    else
        name = m_bag->GetName(m_pos);
    if (name && !YxPrmIsNumName(name) && *name)
        result.hr = m_name.AssignA(name);
    return m_name.GetBuffer() ? m_name.GetBuffer() : L"";
}

uint32_t STDMETHODCALLTYPE YxPrmEnum::GetKind(HRESULT* hr)
{
    YxHresOut result(hr);
    // The position before the first member is tested here, so calling this ahead of Next gives a
    // range error like one past the end.
    YX_VAL* member = m_bag && m_pos != YX_PRM_NO_INDEX ? m_bag->GetAt(m_pos, &result.hr) : nullptr;
    if (!member)
    {
        if (SUCCEEDED(result.hr))
            result.hr = YX_E_INDEX_RANGE;
        return 0;
    }
    return IsStorageMember(member) ? YX_STGELEM_STG : YX_STGELEM_LEAF;
}

HRESULT STDMETHODCALLTYPE YxPrmEnum::OpenCurrent(IUnknown* object, IYxDisp*, uint32_t)
{
    YxPrm* bag = YxPrm::FromUnk(m_bag);
    if (!bag)
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    // The kind is taken from the member itself, so object has to be of the matching class: the
    // leaf class for a plain value, an aggregator for a sub-storage.
    uint32_t kind = GetKind(&hr);
    if (FAILED(hr))
        return hr;
    return bag->OpenMember(m_pos, kind, object);
}
