// Member-by-member work on trees of script-visible objects: invoking the
// member a dotted path names, testing a path as a condition, comparing two
// objects (optionally producing a filter of the members that differ) and
// copying the members of one object into another (optionally only those a
// filter enables).
#pragma once

#include "YxGenI/Disp.h"
#include "YxGenI/PropStg.h"

// By the item's id, or by its name when the id is above 65519.
HRESULT YxDispInvokeItem(IYxDisp* obj, const YX_DISP_ITEM_INFO* item, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                         uint32_t level, YX_STGCOPY_CTX* ctx);
// path: member names separated by '.'. Intermediate members are read shared;
// a missing member of a storage is created unless the operation is GET.
HRESULT YxDispInvokeByPath(IYxDisp* root, const char* path, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                           uint32_t level, YX_STGCOPY_CTX* ctx);
// A path as a condition; an object reached at its end is stored into found.
bool YxDispTestPath(IYxDisp* root, const char* path, YxP<IYxDisp>* found);
// -1, 0, 1 (first difference), -2 when a step failed. With filterOut a bag
// naming the differing members (sub-bags for nested objects) is returned.
int YxDispCompare(IYxDisp* a, IYxDisp* b, YxP<IYxDisp>* filterOut, uint32_t options, YX_STGCOPY_CTX* ctx, HRESULT* hr);

// Copy modes.
#define YX_DISPCOPY_SUBST 0x10u      // the destination ends with exactly the source's members
#define YX_DISPCOPY_NO_CREATE 0x80u  // existing destination members only
#define YX_DISPCOPY_SKIP_MISSING 0x100u
HRESULT YxDispCopyProps(IYxDisp* dst, IYxDisp* src, uint32_t mode, uint32_t modifiers, uint32_t level,
                        YX_STGCOPY_CTX* ctx, IYxDisp* filter);
