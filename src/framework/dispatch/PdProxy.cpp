// The proxy of a peer object: its member table, fetched once, and its members
// called over the connection; and the proxy as a property storage, with its
// leaf and enumerator classes.
#include "YxGenI/ProcessDispatch.h"

#include "YxGenI/Prm.h"
#include "values/ObjShared.h"

#include <new>

const CLSID CLSID_YxProcessRemoteDispObj = {
    0xBB4D803D, 0xFE2F, 0x44EC, {0xB0, 0x45, 0xC4, 0x87, 0x21, 0x7E, 0xCA, 0x52}};
const CLSID CLSID_YxProcessRemoteDispStgProp = {
    0x6A74367B, 0xB33A, 0x4A0D, {0xBB, 0xC2, 0xEA, 0x84, 0x88, 0x4F, 0x23, 0x89}};

YX_DEFINE_CLASS(YxProcessRemoteDispObj, CLSID_YxProcessRemoteDispObj, YX_CLASS_FLAG_THREADED, L"",
                IEntryPoint_YxProcessRemoteDispObj)

typedef YxStgClassApi<YxProcessRemoteDispStgProp, IID_IYxPropEntryPoint> YxProcessRemoteDispStgPropApi;
YX_DEFINE_CLASS_API(YxProcessRemoteDispStgProp, CLSID_YxProcessRemoteDispStgProp, 0, L"", IYxPropEntryPoint,
                    YxProcessRemoteDispStgPropApi)

typedef YxStgClassApi<YxProcessRemoteDispStgEnum, IID_IYxEnumEntryPoint> YxProcessRemoteDispStgEnumApi;
YX_DEFINE_CLASS_API(YxProcessRemoteDispStgEnum, YX_CLSID_NULL, 0, L"", IYxEnumEntryPoint, YxProcessRemoteDispStgEnumApi)

namespace {

// One value through a property (the count word of a property access).
const uint32_t kOneValue = 0x00010001u;

// Name order of the index: the bytes, then the length.
int CompareNames(const char* a, UINT aLen, const char* b, UINT bLen)
{
    // A null buffer stands for an empty name. The shared prefix decides first, so "Get" against
    // "GetX" compares three equal bytes and then falls through to the lengths, 3 < 4, which puts
    // "Get" first.
    int c = YxMemCmp(a ? a : "", b ? b : "", aLen < bLen ? aLen : bLen);
    if (c)
        return c;
    return aLen < bLen ? -1 : (aLen > bLen ? 1 : 0);
}

// The stored size counts the terminator, so "Left" has size 5 and length 4. A string without a
// buffer has size 0, and subtracting from that unsigned zero would wrap.
UINT NameLength(const YxStrA& s) { return s.GetSize() ? s.GetSize() - 1 : 0; }

// Carries both arrays through the void pointer of the sort and search callbacks. Only the index is
// writable, because sorting must not move the members.
struct IndexCtx
{
    const YxArrDataT<YX_PD_MEMBER>* members;
    YxArrDataT<uint16_t>* index;
};

// i and j are places in the index, not member positions, so each goes through the index to reach
// its record.
int CompareIndexed(UINT i, UINT j, void* ctx)
{
    IndexCtx* c = static_cast<IndexCtx*>(ctx);
    const YX_PD_MEMBER& a = (*c->members)[(*c->index)[i]];
    const YX_PD_MEMBER& b = (*c->members)[(*c->index)[j]];
    return CompareNames(a.name.GetBuffer(), NameLength(a.name), b.name.GetBuffer(), NameLength(b.name));
}

// Swaps the 16-bit entries and leaves the records in place, since a record's position doubles as
// the member's id in calls to the peer.
void SwapIndexed(UINT i, UINT j, void* ctx)
{
    IndexCtx* c = static_cast<IndexCtx*>(ctx);
    c->index->Swap(i, j);
}

// Must order names exactly as CompareIndexed does, or the binary search would miss entries that
// are in the table. The key length excludes the terminator.
int CompareKeyIndexed(UINT i, const void* key, UINT keyLength, void* ctx)
{
    IndexCtx* c = static_cast<IndexCtx*>(ctx);
    const YX_PD_MEMBER& a = (*c->members)[(*c->index)[i]];
    return CompareNames(a.name.GetBuffer(), NameLength(a.name), static_cast<const char*>(key), keyLength);
}

}  // namespace

// A member counts as a property when it takes exactly one parameter and that parameter has no
// name. No parameters, two parameters or one named parameter make it a method.
bool YxPdIsPropMember(uint32_t paramCount, const YX_DISP_PARAM* params)
{
    return paramCount == 1 && params && !params[0].name;
}

uint32_t YxPdPropElemKind(const YX_DISP_PARAM* param)
{
    return param && YxValIsStgKind(param->kind) ? YX_STGELEM_STG : YX_STGELEM_LEAF;
}

// --- the proxy ---------------------------------------------------------------------------

YxProcessRemoteDispObj::~YxProcessRemoteDispObj()
{
    // A proxy that was never bound has nothing to give back. Otherwise ProxyGone comes before
    // ConnRelease, because the release drops the reference taken in Bind and the connection may
    // not outlive it.
    if (!m_conn)
        return;
    YxProcessDispatchConn* conn = m_conn;
    m_conn = nullptr;
    conn->ProxyGone(this);
    conn->ConnRelease();
}

// The class check comes first because the static_cast is valid only for this class. The result
// carries no reference of its own: the caller must keep obj alive while using it.
YxProcessRemoteDispObj* YxProcessRemoteDispObj::FromUnk(IUnknown* obj)
{
    if (!obj || YxCheckClassId(obj, &CLSID_YxProcessRemoteDispObj) != S_OK)
        return nullptr;
    YxP<IYxPropStg> stg;
    if (FAILED(stg.Query(obj)))
        return nullptr;
    return static_cast<YxProcessRemoteDispObj*>(stg.Get());
}

void YxProcessRemoteDispObj::Bind(YxProcessDispatchConn* conn, uint64_t peerId)
{
    // Binding happens once. A second call, or one without a connection, changes nothing.
    if (m_conn || !conn)
        return;
    m_conn = conn;
    m_conn->ConnAddRef();
    m_id = peerId;
    m_session = conn->GetSession();
}

HRESULT YxProcessRemoteDispObj::EnsureMembers()
{
    // Bit 0 means that EndMembers has completed the table. From then on the stored listing result
    // is the answer, even when it is a failure, so a failed listing is not requested again.
    if (m_flags & 1)
        return m_listingHr;
    if (!m_conn)
        return YX_E_INVALID_STATE;
    HRESULT hr = m_conn->LoadMembers(this);
    // When loading completed the table, the listing's own result takes precedence. Otherwise the
    // load error is returned and the bit stays clear, so the next call tries again.
    return (m_flags & 1) ? m_listingHr : hr;
}

// Empties the table and its index together, so that no index entry refers to a record that is
// gone. The caller fills the returned array and then calls EndMembers, which makes it searchable.
YxArrDataT<YX_PD_MEMBER>& YxProcessRemoteDispObj::BeginMembers()
{
    m_members.SetCount(0);
    m_byName.SetCount(0);
    return m_members;
}

HRESULT YxProcessRemoteDispObj::EndMembers(HRESULT listingHr)
{
    const uint32_t n = m_members.GetCount();
    HRESULT hr = m_byName.SetCount(n);
    if (FAILED(hr))
    {
        m_members.SetCount(0);
        return hr;
    }
    // Starts from the identity and then sorts by name. For members Width, Height, Area the index
    // goes from 0, 1, 2 to 2, 1, 0, while the members keep their positions.
    for (uint32_t i = 0; i < n; ++i)
        m_byName[i] = (uint16_t)i;
    IndexCtx ctx = {&m_members, &m_byName};
    YxQuickSort(n, &CompareIndexed, &SwapIndexed, &ctx);
    // The listing result is only recorded here. The return value speaks for building the index
    // alone, so it is S_OK even for a failed listing.
    m_listingHr = listingHr;
    m_flags |= 1;
    return S_OK;
}

// Returns the member's position, not its place in the index: with the sorted index 2, 1, 0, Area
// is found at place 0 and yields 2. It does not load the table, so callers run EnsureMembers
// first.
uint32_t YxProcessRemoteDispObj::FindMember(const char* name) const
{
    if (!name)
        return YX_DISPID_NOT_FOUND;
    // The search only reads the index. The cast is there because the context type is shared with
    // the sort, which writes it.
    IndexCtx ctx = {&m_members, const_cast<YxArrDataT<uint16_t>*>(&m_byName)};
    UINT at = 0;
    if (!YxBinarySearch(m_byName.GetCount(), name, YxStrLenA(name), &CompareKeyIndexed, &ctx, &at))
        return YX_DISPID_NOT_FOUND;
    return m_byName[at];
}

uint16_t STDMETHODCALLTYPE YxProcessRemoteDispObj::GetItemCount()
{
    // The return type has no room for an error, so a failed load reads as an object without
    // members. GetItemsInfo reports the error itself.
    if (FAILED(EnsureMembers()))
        return 0;
    return (uint16_t)m_members.GetCount();
}

HRESULT STDMETHODCALLTYPE YxProcessRemoteDispObj::GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags)
{
    if (count && !items)
        return E_INVALIDARG;
    HRESULT hr = EnsureMembers();
    if (FAILED(hr))
        return hr;
    const uint32_t total = m_members.GetCount();
    HRESULT result = S_OK;
    // A record that cannot be resolved does not stop the loop. With three names of which one is
    // unknown, the other two are filled in and the call still returns YX_E_NOT_FOUND.
    for (uint32_t i = 0; i < count; ++i)
    {
        YX_DISP_ITEM_INFO& item = items[i];
        uint32_t pos;
        if (flags & YX_DISPINFO_ID_FROM_NAME)
        {
            pos = FindMember(item.name);
            if (pos == YX_DISPID_NOT_FOUND)
            {
                item.id = YX_DISPID_NOT_FOUND;
                result = YX_E_NOT_FOUND;
                continue;
            }
            item.id = (uint16_t)pos;
        }
        else
        {
            pos = item.id;
            if (pos >= total)
            {
                // Clears the name so that the caller cannot mistake an old pointer for the name of
                // this id.
                item.name = nullptr;
                result = YX_E_NOT_FOUND;
                continue;
            }
        }
        const YX_PD_MEMBER& m = m_members[pos];
        // The names stay the proxy's: the records never carry the owned flag.
        if (flags & (YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2))
        {
            // In a lookup by name this also replaces the caller's string with the table's copy, so
            // the record no longer depends on how long that string lives.
            item.name = m.name.GetBuffer();
            item.flags = 0;
        }
        if (flags & (YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2))
        {
            item.paramCount = (uint8_t)m.params.GetCount();
            item.params = m.params.GetData();
        }
    }
    return result;
}

void STDMETHODCALLTYPE YxProcessRemoteDispObj::FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items)
{
    YxItemsInfoFree(count, items, 0);
}

HRESULT STDMETHODCALLTYPE YxProcessRemoteDispObj::Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values,
                                                         YX_VALOP op, uint32_t level, YX_STGCOPY_CTX*)
{
    HRESULT hr = EnsureMembers();
    if (FAILED(hr))
        return hr;
    uint32_t pos;
    // One argument carries either a member position or the address of a name, told apart by range:
    // positions lie below YX_DISPID_NAME_FIRST, the rest up to 0xFFFF is reserved, and anything
    // above is read as a terminated string.
    if (idOrName < YX_DISPID_NAME_FIRST)
    {
        pos = (uint32_t)idOrName;
        if (pos >= m_members.GetCount())
            return E_INVALIDARG;
    }
    else if (idOrName <= 0xFFFFu)
    {
        // A failed lookup's id or a reserved one, never the address of a name.
        return idOrName == YX_DISPID_NOT_FOUND ? YX_E_NOT_FOUND : E_INVALIDARG;
    }
    else
    {
        pos = FindMember(reinterpret_cast<const char*>(idOrName));
        if (pos == YX_DISPID_NOT_FOUND)
            return YX_E_NOT_FOUND;
    }
    // The copy context stays in this process.
    HRESULT memberHr = S_OK;
    // EnsureMembers can answer from the stored result without looking at the connection, so it is
    // tested here. The call has two outcomes: a failure of the call itself comes first, since
    // memberHr starts as S_OK and would hide it.
    hr = m_conn ? m_conn->Call(this, pos, countWord, values, op, level, &memberHr) : YX_E_INVALID_STATE;
    return FAILED(hr) ? hr : memberHr;
}

bool STDMETHODCALLTYPE YxProcessRemoteDispObj::IsSame(IUnknown* other)
{
    YxProcessRemoteDispObj* p = FromUnk(other);
    // Compares what the proxies stand for, not their addresses, so two proxies of one peer object
    // are the same. An equal id under another connection or session does not match.
    return p && p->m_conn == m_conn && p->m_session == m_session && p->m_id == m_id;
}

YxObjEp* STDMETHODCALLTYPE YxProcessRemoteDispObj::GetStgClass() { return YxPropStgAggregator::YxGetClassObject(); }
YxObjEp* STDMETHODCALLTYPE YxProcessRemoteDispObj::GetEnumClass()
{
    return YxProcessRemoteDispStgEnum::YxGetClassObject();
}
YxObjEp* STDMETHODCALLTYPE YxProcessRemoteDispObj::GetPropClass()
{
    return YxProcessRemoteDispStgProp::YxGetClassObject();
}

HRESULT STDMETHODCALLTYPE YxProcessRemoteDispObj::OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object,
                                                              IYxDisp*, uint32_t flags)
{
    YxStrA utf8;
    HRESULT hr = utf8.AssignW(name ? name : L"");
    if (FAILED(hr))
        return hr;
    YX_DISP_ITEM_INFO item = {utf8.GetBuffer() ? utf8.GetBuffer() : "", 0, 0, 0, nullptr, 0};
    hr = GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS);
    if (hr == YX_E_NOT_FOUND)
        return (flags & YX_STGOPEN_CREATE) ? YX_E_UNSUPPORTED : YX_E_NOT_FOUND;  // members cannot be created
    if (FAILED(hr))
        return hr;
    // Create alone refuses an existing member. Create combined with another mode bit passes this
    // test, opens the member and ends with YX_S_ALREADY_EXISTS.
    if ((flags & YX_STGOPEN_MODE_MASK) == YX_STGOPEN_CREATE)
        return YX_E_ALREADY_EXISTS;
    if (!YxPdIsPropMember(item.paramCount, item.params))
        return YX_E_UNSUPPORTED;
    // Without an object the call only checks that the name is an openable property. The requested
    // kind is not looked at in that case.
    if (object)
    {
        hr = OpenMember(item.id, kind, object);
        if (FAILED(hr))
            return hr;
    }
    return (flags & YX_STGOPEN_CREATE) ? YX_S_ALREADY_EXISTS : S_OK;
}

// Works on the table as it stands and does not load it, so the position must come from an earlier
// lookup or enumeration. A position past the end gives YX_E_NOT_FOUND.
HRESULT YxProcessRemoteDispObj::OpenMember(uint32_t position, uint32_t kind, IUnknown* object)
{
    const YX_PD_MEMBER* m = m_members.GetAt(position);
    if (!m)
        return YX_E_NOT_FOUND;
    const YX_DISP_PARAM* params = m->params.GetData();
    if (!YxPdIsPropMember(m->params.GetCount(), params))
        return YX_E_UNSUPPORTED;
    const uint32_t elemKind = YxPdPropElemKind(params);
    if (kind == YX_STGELEM_STG)
    {
        if (elemKind != YX_STGELEM_STG)
            return YX_E_NOT_FOUND;
        HRESULT hr = YxCheckClassId(object, &CLSID_YxPropStgAggregator);
        // A success code other than S_OK also means the wrong class. It is turned into an error
        // because callers test with FAILED and would otherwise take the object as opened.
        if (hr != S_OK)
            return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
        YX_VAL v(YX_VALKIND_UNK);
        // Opening a storage reads the property's value from the peer at once and attaches the
        // aggregator to the object received. Opening a leaf makes no such call until its value is
        // used.
        hr = Invoke(position, kOneValue, &v, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
        if (FAILED(hr))
            return hr;
        return YxPropStgAggregator::AttachTo(object, YxValRef(&v).GetObj());
    }
    if (kind != YX_STGELEM_LEAF)
        return E_INVALIDARG;
    if (elemKind == YX_STGELEM_STG)
        return YX_E_UNSUPPORTED;
    HRESULT hr = YxCheckClassId(object, &CLSID_YxProcessRemoteDispStgProp);
    if (hr != S_OK)
        return FAILED(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
    YxP<IYxPropStgProp> prop;
    hr = prop.Query(object);
    if (FAILED(hr))
        return hr;
    static_cast<YxProcessRemoteDispStgProp*>(prop.Get())->Bind(this, position);
    return S_OK;
}

// --- one property as a leaf -------------------------------------------------------------

void YxProcessRemoteDispStgProp::Bind(YxProcessRemoteDispObj* obj, uint32_t position)
{
    // Cleared first, so that a bind to a missing member leaves the leaf unbound, and Value then
    // returns YX_E_INVALID_STATE instead of reaching the former member.
    m_obj = nullptr;
    m_item = YX_DISP_ITEM_INFO{nullptr, 0, 0, 0, nullptr, 0};
    const YX_PD_MEMBER* m = obj ? obj->GetMember(position) : nullptr;
    if (!m)
        return;
    // The record points into the proxy's own table, which the held reference keeps.
    m_obj.Assign(static_cast<IYxDisp*>(obj));
    m_item.name = m->name.GetBuffer();
    m_item.id = (uint16_t)position;
    m_item.paramCount = (uint8_t)m->params.GetCount();
    m_item.params = m->params.GetData();
}

bool STDMETHODCALLTYPE YxProcessRemoteDispStgProp::IsSame(IUnknown* other)
{
    // An unbound leaf equals nothing, not even itself.
    if (!other || !m_obj || YxCheckClassId(other, &CLSID_YxProcessRemoteDispStgProp) != S_OK)
        return false;
    YxP<IYxPropStgProp> prop;
    if (FAILED(prop.Query(other)))
        return false;
    YxProcessRemoteDispStgProp* p = static_cast<YxProcessRemoteDispStgProp*>(prop.Get());
    // The member counts as well: two properties of one object are two
    // elements, and a copy from one onto the other must not be skipped.
    if (!p->m_obj || p->m_item.id != m_item.id)
        return false;
    YxProcessRemoteDispObj* mine = YxProcessRemoteDispObj::FromUnk(m_obj);
    // Goes through the proxies' own IsSame, so leaves opened from two proxies of one peer object
    // still match.
    return mine && mine->IsSame(p->m_obj);
}

HRESULT STDMETHODCALLTYPE YxProcessRemoteDispStgProp::Value(YX_VAL* val, YX_VALOP op, uint32_t level,
                                                            YX_STGCOPY_CTX* ctx)
{
    if (!m_obj)
        return YX_E_INVALID_STATE;
    // Invoke reads a number from YX_DISPID_NAME_FIRST up to 0xFFFF as reserved, so a member
    // positioned that high is called by its name instead.
    const uintptr_t member = m_item.id < YX_DISPID_NAME_FIRST ? m_item.id : YxDispName(m_item.name);
    return m_obj->Invoke(member, kOneValue, val, op, level, ctx);
}

// --- the enumerator ---------------------------------------------------------------------------

YxProcessRemoteDispStgEnum::~YxProcessRemoteDispStgEnum() { DropItems(); }

// The records go back to the object that filled them, so this must run while m_obj is still set.
// Attach therefore calls it before letting go of the old object.
void YxProcessRemoteDispStgEnum::DropItems()
{
    if (m_obj && m_items.GetCount())
        m_obj->FreeItemsInfo(m_items.GetCount(), m_items.GetData());
    m_items.SetCount(0);
}

HRESULT STDMETHODCALLTYPE YxProcessRemoteDispStgEnum::Attach(IUnknown* storage)
{
    Reset();
    DropItems();
    m_obj = nullptr;
    YxP<IYxDisp> disp;
    if (!storage || FAILED(disp.Query(storage)))
        return E_NOINTERFACE;
    m_obj = disp;
    const uint32_t n = disp->GetItemCount();
    HRESULT hr = m_items.SetCount(n);
    if (FAILED(hr))
        return hr;
    for (uint32_t i = 0; i < n; ++i)
    {
        // The id is an input here, as the names are looked up from it. The remaining fields start
        // empty, so that DropItems meets no stray pointers if the request fails.
        m_items[i] = YX_DISP_ITEM_INFO{nullptr, 0, 0, 0, nullptr, 0};
        m_items[i].id = (uint16_t)i;
    }
    return n ? disp->GetItemsInfo(n, m_items.GetData(),
                                  YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2)
             : S_OK;
}

// The returned pointer carries a reference that the caller must release. It is null when nothing
// is attached or the object is no property storage.
IYxPropStg* STDMETHODCALLTYPE YxProcessRemoteDispStgEnum::GetStorage()
{
    YxP<IYxPropStg> stg;
    if (m_obj)
        stg.Query(m_obj);
    return stg.Detach();
}

// Null both before the first element, where the position is negative, and after the last, where it
// equals the count.
const YX_DISP_ITEM_INFO* YxProcessRemoteDispStgEnum::Current() const
{
    if (m_pos < 0 || static_cast<uint32_t>(m_pos) >= m_items.GetCount())
        return nullptr;
    return m_items.GetAt(static_cast<uint32_t>(m_pos));
}

HRESULT STDMETHODCALLTYPE YxProcessRemoteDispStgEnum::Next()
{
    if (!m_obj)
        return YX_E_INVALID_STATE;
    const uint32_t n = m_items.GetCount();
    // Steps over methods. With properties at 1 and 3 of four members, a position of -1 moves to 1,
    // then 3, then 4, which is the end. Further calls stay there.
    for (uint32_t pos = static_cast<uint32_t>(m_pos + 1); pos < n; ++pos)
    {
        const YX_DISP_ITEM_INFO& item = m_items[pos];
        if (YxPdIsPropMember(item.paramCount, item.params))
        {
            m_pos = static_cast<int32_t>(pos);
            return S_OK;
        }
    }
    m_pos = static_cast<int32_t>(n);
    return YX_S_ENUM_END;
}

const wchar_t* STDMETHODCALLTYPE YxProcessRemoteDispStgEnum::GetName(HRESULT* hr)
{
    YxHresOut res(hr, YX_E_INVALID_STATE);
    const YX_DISP_ITEM_INFO* item = Current();
    if (!item)
        return nullptr;
    res.hr = m_name.AssignA(item->name ? item->name : "");
    if (FAILED(res.hr))
        return nullptr;
    // The text lives in m_name, so it holds only until the next GetName call overwrites it.
    return m_name.GetBuffer() ? m_name.GetBuffer() : L"";
}

uint32_t STDMETHODCALLTYPE YxProcessRemoteDispStgEnum::GetKind(HRESULT* hr)
{
    YxHresOut res(hr, YX_E_INVALID_STATE);
    const YX_DISP_ITEM_INFO* item = Current();
    if (!item)
        return YX_STGELEM_UNKNOWN;
    res.hr = S_OK;
    return YxPdPropElemKind(item->params);
}

HRESULT STDMETHODCALLTYPE YxProcessRemoteDispStgEnum::OpenCurrent(IUnknown* object, IYxDisp*, uint32_t)
{
    const YX_DISP_ITEM_INFO* item = Current();
    if (!item)
        return YX_E_INVALID_STATE;
    if (!object)
        return S_OK;
    // Attach accepts any object with IYxDisp, but opening relies on the proxy's OpenMember, so
    // other objects can be listed and not opened.
    YxProcessRemoteDispObj* proxy = YxProcessRemoteDispObj::FromUnk(m_obj);
    if (!proxy)
        return YX_E_UNSUPPORTED;
    // OpenMember derives the kind with the same function, so the kind passed here agrees with its
    // own check.
    return proxy->OpenMember(item->id, YxPdPropElemKind(item->params), object);
}
