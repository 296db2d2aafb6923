// What the array, record and format objects (and the dispatch helpers) do
// alike, in one place so that they keep doing it alike.
#pragma once

#include "YxGenI/Disp.h"
#include "YxGenI/Transfer.h"
#include "YxGenI/Val.h"

// Bounds, per thread, a walk that recurses through nested objects, so that an
// object that holds itself (scripts can build one) or a hostile stream ends in
// an error, not in a stack overflow. Every Tag keeps a depth of its own.
template <typename Tag, int MaxDepth = 64>
class YxNestingScope
{
public:
    YxNestingScope() { ++Depth(); }
    ~YxNestingScope() { --Depth(); }
    YxNestingScope(const YxNestingScope&) = delete;
    YxNestingScope& operator=(const YxNestingScope&) = delete;
    bool TooDeep() const { return Depth() > MaxDepth; }

private:
    static int& Depth()
    {
        static thread_local int depth = 0;
        return depth;
    }
};

// --- member information that GetItemsInfo allocates -----------------------------------

// Item flag: the parameter descriptor was allocated for the caller, and
// FreeItemsInfo frees it.
const uint8_t kYxItemParamsOwned = 0x02;

// Gives the item one owned descriptor: an unnamed in/out parameter of the kind
// (a record is handed out as a script object). E_OUTOFMEMORY leaves the item as it was.
HRESULT YxItemOwnParam(YX_DISP_ITEM_INFO& item, uint32_t kind);
// Frees the names marked YX_DISPITEM_F_NAME_ALLOCATED and, where ownedParams
// is kYxItemParamsOwned, the descriptors marked so; clears those marks.
void YxItemsInfoFree(uint32_t count, YX_DISP_ITEM_INFO* items, uint8_t ownedParams);

// --- records ------------------------------------------------------------------

// Hands the record object behind a record reference (the record's address and
// its distance to the object) out as its script object: val becomes a
// YX_VALKIND_DISP holding a reference, or null for a missing record.
void YxValSetRecDisp(YX_VAL* val, void* rec, int32_t distance, uint32_t level, uint32_t flags);

// --- objects that never travel in a stream ------------------------------------

// Writes (or reads and checks) the version byte 1 and answers E_NOTIMPL:
// such objects are persisted some other way, and a damaged byte is told apart.
HRESULT YxSaveUnstreamed(IYxSeqStm* stm);
HRESULT YxLoadUnstreamed(IYxSeqStm* stm);
