// Member tables, their registration and the IYxDisp body that every
// script-visible class shares.
#include "YxGenI/Disp.h"

#include "YxGenI/ArrData.h"
#include "YxGenI/Assert.h"
#include "YxGenI/StrOps.h"

#include "values/ObjShared.h"

// The chain's natural end: a table with no entries, no room for any and no base, so walks that
// follow base stop after it.
YxDispTable g_yxDispRootTable(nullptr, 0, nullptr);

namespace {

// Name order: shorter names first, then the bytes (unsigned, case-sensitive).
int CompareNames(const YxStrPieceA& entry, const char* key, uint32_t keyLength)
{
    return YxStrCmpA(entry.m_p, key, YX_STRCMP_LENFIRST, YxStrPieceLenOf(entry.m_len), keyLength);
}

struct SearchCtx
{
    const YxDispTable* table;
};

// YxBinarySearch callback. The index counts within the one table in the context, not along the
// chain, so SearchTable's result needs the preceding tables' counts added before it is an id.
int CompareEntry(uint32_t index, const void* key, uint32_t keyLength, void* ctx)
{
    const YxDispTable* t = static_cast<SearchCtx*>(ctx)->table;
    return CompareNames(t->entries[index]->name, static_cast<const char*>(key), keyLength);
}

// On a miss, index receives the place where the name would have to go to keep the table sorted;
// the YxDispMember constructor inserts there.
bool SearchTable(const YxDispTable* t, const char* name, uint32_t length, uint32_t* index)
{
    SearchCtx ctx = {t};
    return YxBinarySearch(t->count, name, length, &CompareEntry, &ctx, index);
}

}  // namespace

void YxDispTable::Init(YxDispMember** e, uint16_t cap, YxDispTable* b)
{
    entries = e;
    count = 0;
    capacity = cap;
    base = b;
}

// Counts this table and all its bases. The sum is narrowed to 16 bits, the width of the ids that
// items carry.
uint16_t YxDispTable::GetChainCount() const
{
    uint32_t n = 0;
    for (const YxDispTable* t = this; t; t = t->base)
        n += t->count;
    return (uint16_t)n;
}

// An id is a position along the chain: this table's entries first, then those of its base. With 3
// entries here and 2 in the base, the base's entry 1 gets id 3 + 1 = 4. A name found here hides an
// equal one in a base. Registering a member shifts ids, so ids taken earlier no longer hold.
uint32_t YxDispTable::FindName(const char* name, uint32_t length) const
{
    if (!name)
        return YX_DISPID_NOT_FOUND;
    if (length == YX_SZ)
        length = YxStrLenA(name);
    uint32_t before = 0;
    for (const YxDispTable* t = this; t; t = t->base)
    {
        uint32_t index = 0;
        if (SearchTable(t, name, length, &index))
            return before + index;
        before += t->count;
    }
    return YX_DISPID_NOT_FOUND;
}

// Reverses the numbering of FindName by subtracting each table's count: id 4 with 3 entries here
// becomes entry 1 of the base. An id past the chain's end gives null.
const YxDispMember* YxDispTable::FindId(uint32_t id) const
{
    for (const YxDispTable* t = this; t; t = t->base)
    {
        if (id < t->count)
            return t->entries[id];
        id -= t->count;
    }
    return nullptr;
}

// The table stores the address of this object, so the member must live as long as the table is
// used.
YxDispMember::YxDispMember(YxDispTable* table, const char* className, const char* memberName, uint32_t nameLength,
                           YxDispHandlerFn fn, const YX_DISP_PARAM* paramList, uint8_t paramListCount)
{
    name.m_p = nullptr;
    name.m_len = 0;
    handler = nullptr;
    params = nullptr;
    paramCount = 0;

    if (!table)
        return;
    // Tested before any field is filled, so a member that does not fit stays nameless and without
    // a handler.
    if (table->count >= table->capacity)
    {
        RTM_ASRT(YX_RTASSERT_CRITICAL, 0, L"Class \"%S\": Dispatch table's size is too small.", className);
        return;
    }

    name.m_p = memberName;
    name.m_len = YxStrPieceMakeLen(nameLength, true);
    handler = fn;
    params = paramList;
    paramCount = paramListCount;

    // An equal name already present does not stop the insertion: it goes in
    // before the one found.
    uint32_t at = 0;
    SearchTable(table, memberName, nameLength, &at);
    // Moves from the end down so that no entry is overwritten before it is copied. With count 3
    // and at 1, entry 2 goes to slot 3, entry 1 to slot 2, and slot 1 is free.
    for (uint32_t i = table->count; i > at; --i)
        table->entries[i] = table->entries[i - 1];
    table->entries[at] = this;
    ++table->count;
}

uint16_t STDMETHODCALLTYPE CYxDispImpl::GetItemCount() { return GetDispTable()->GetChainCount(); }

// A member that is not found does not stop the batch: the rest are still filled in, and
// YX_E_NOT_FOUND is returned at the end.
HRESULT STDMETHODCALLTYPE CYxDispImpl::GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags)
{
    if (count && !items)
        return E_INVALIDARG;
    const YxDispTable* table = GetDispTable();
    uint32_t total = table->GetChainCount();
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < count; ++i)
    {
        YX_DISP_ITEM_INFO& item = items[i];
        if (flags & YX_DISPINFO_ID_FROM_NAME)
        {
            uint32_t id = table->FindName(item.name);
            item.id = (uint16_t)id;
            if (id == YX_DISPID_NOT_FOUND)
            {
                result = YX_E_NOT_FOUND;
                continue;
            }
        }
        else if (item.id >= total)
        {
            item.name = nullptr;
            result = YX_E_NOT_FOUND;
            continue;
        }
        // The id was either just found by name or checked against the total, so the lookup has an
        // entry to return.
        const YxDispMember* m = table->FindId(item.id);
        if (flags & YX_DISPINFO_NAME_FROM_ID)
        {
            // The name belongs to the member table; cleared flags keep FreeItemsInfo from freeing
            // it.
            item.name = m->name.m_p;
            item.flags = 0;
        }
        if (flags & (YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2))
        {
            item.paramCount = m->paramCount;
            item.params = m->params;
        }
    }
    return result;
}

void STDMETHODCALLTYPE CYxDispImpl::FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items)
{
    // The descriptors are the member table's own: only names are ever allocated.
    YxItemsInfoFree(count, items, 0);
}

HRESULT STDMETHODCALLTYPE CYxDispImpl::Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                              uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (level != YX_DISP_LEVEL)
        return YX_E_UNSUPPORTED;
    const YxDispTable* table = GetDispTable();
    uint32_t id;
    if (idOrName < YX_DISPID_NAME_FIRST)
    {
        id = (uint32_t)idOrName;
        if (id >= table->GetChainCount())
            return E_INVALIDARG;
    }
    else if (idOrName <= 0xFFFFu)
    {
        // An id that a failed name lookup produced, never a name's address:
        // reading it as one would crash the caller's process.
        return idOrName == YX_DISPID_NOT_FOUND ? YX_E_NOT_FOUND : E_INVALIDARG;
    }
    else
    {
        id = table->FindName(reinterpret_cast<const char*>(idOrName));
        if (id == YX_DISPID_NOT_FOUND)
            return YX_E_NOT_FOUND;
    }
    const YxDispMember* m = table->FindId(id);
    if (!m || !m->handler)
        return E_INVALIDARG;
    // Only the low 16 bits of the word hold the count here, and it must match exactly.
    if ((countWord & 0xFFFFu) != m->paramCount)
        return E_INVALIDARG;
    if (m->paramCount && !values)
        return E_INVALIDARG;
    return m->handler(this, m->paramCount, values, op, ctx);
}

YxDispInfoList::YxDispInfoList(IYxDispInfo* info) : m_info(info, true) {}

// Runs while m_info and m_items still exist, since members are destroyed after this body.
YxDispInfoList::~YxDispInfoList() { FreeNames(); }

void YxDispInfoList::FreeNames()
{
    if (m_info && m_items.GetCount())
        m_info->FreeItemsInfo(m_items.GetCount(), m_items.GetData());
}

HRESULT YxDispInfoList::Load(uint32_t flags)
{
    if (!m_info)
        return E_INVALIDARG;
    uint32_t count = m_info->GetItemCount();
    // The old names go before the array is resized, as their pointers and flags are in the old
    // items.
    FreeNames();
    HRESULT hr = m_items.SetCount(count);
    if (FAILED(hr))
        return hr;
    YX_DISP_ITEM_INFO* items = m_items.GetData();
    for (uint32_t i = 0; i < count; ++i)
    {
        // Zeroed items carry no ownership flags, so a failed GetItemsInfo leaves no stray pointers
        // for FreeNames.
        YxMemSet(&items[i], 0, sizeof(items[i]));
        items[i].id = (uint16_t)i;
    }
    if (!count)
        return S_OK;
    return m_info->GetItemsInfo(count, items, flags);
}
