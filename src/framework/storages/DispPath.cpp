/*
 * Reaches the members of dispatch objects by name, and on top of that compares and copies whole
 * objects member by member. Dotted paths are walked one name at a time, and a write can create
 * missing elements where an object has a property store. A comparison can produce a filter object
 * naming the members that differ, and the copy accepts such a filter to limit what it transfers.
 * Comparing and copying recurse into nested objects and share one depth limit. At static
 * initialization both are hooked into the value layer, which calls them through function pointers.
 */
#include "YxGenI/DispPath.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/ValCopy.h"

#include "values/ObjShared.h"
#include "YxGenI/Prm.h"

namespace {

// Passed with every call here that carries a single value; the low 16 bits are the value count, as
// the test in YxDispInvokeByPath shows.
const uint32_t kOneValue = 0x00010001u;

// Comparing and copying walk nested objects; an object that holds itself
// (scripts can build one) must end in an error, not in a stack overflow.
struct DispWalkDepth;
using NestingScope = YxNestingScope<DispWalkDepth>;

// A property is a named item whose one parameter has no name of its own. Comparing and copying
// skip everything else, such as methods with named arguments.
bool IsProperty(const YX_DISP_ITEM_INFO* it)
{
    return it && it->name && it->paramCount == 1 && it->params && it->params[0].name == nullptr;
}

// The object a value holds, for walking on: dispatch objects, and arrays as
// their own script object.
HRESULT ObjectOf(const YX_VAL& v, bool allowArrays, YxP<IYxDisp>* out)
{
    // The error tells the cases apart: E_FAIL for a null object or an array that is not allowed
    // here, YX_E_NOT_FOUND for a value that cannot be walked into.
    if (v.kind == YX_VALKIND_DISP)
    {
        out->Assign(static_cast<IYxDisp*>(v.data.p));
        return *out ? S_OK : E_FAIL;
    }
    if (YxValIsArrKind(v.kind))
    {
        if (!allowArrays)
            return E_FAIL;
        if (!v.data.p)
            return E_FAIL;
        return out->Query(static_cast<IUnknown*>(v.data.p));
    }
    return YX_E_NOT_FOUND;
}

}  // namespace

HRESULT YxDispInvokeItem(IYxDisp* obj, const YX_DISP_ITEM_INFO* item, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                         uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (!obj || !item)
        return E_INVALIDARG;
    // An id up to 65519 is used as it stands; from 65520 on the item is addressed by its name,
    // which must then be present.
    uintptr_t id = item->id > 65519 ? YxDispName(item->name) : item->id;
    return obj->Invoke(id, countWord, values, op, level, ctx);
}

// For "a.b.c" it gets a, then b from a, and applies op with the caller's values to c alone. The
// steps before the last are always shared reads.
HRESULT YxDispInvokeByPath(IYxDisp* root, const char* path, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                           uint32_t level, YX_STGCOPY_CTX* ctx)
{
    if (!root || !path)
        return E_INVALIDARG;
    YxP<IYxDisp> current(root, true);
    YX_VAL value;
    const char* p = path;
    for (;;)
    {
        const char* dot = strchr(p, '.');
        bool last = dot == nullptr;
        YxStrA name;
        HRESULT hr = name.Assign(p, last ? YX_SZ : static_cast<UINT>(dot - p));
        if (FAILED(hr))
            return hr;
        const char* n = name.GetBuffer() ? name.GetBuffer() : "";

        auto invoke = [&]() -> HRESULT {
            if (last)
                return current->Invoke(YxDispName(n), countWord, values, op, level, ctx);
            // Emptied for each attempt, so neither the retry below nor the next name starts with
            // an old value.
            value.Reset();
            return current->Invoke(YxDispName(n), kOneValue, &value, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, ctx);
        };
        hr = invoke();
        // Any operation but a get may create what is missing, after which the step is tried once
        // more. Setting "a.b" in an empty store creates a as a storage and b as a leaf. Without a
        // property store the not-found error stands.
        if (hr == YX_E_NOT_FOUND && YxValOpCode(op) != YX_OBJOP_GET)
        {
            YxP<IYxPropStg> stg;
            if (SUCCEEDED(stg.Query(current)))
            {
                YxStrW wname;
                HRESULT c = wname.AssignA(n);
                if (SUCCEEDED(c))
                    c = stg->OpenElement(YxStrOrEmptyW(wname.GetBuffer()), last ? YX_STGELEM_LEAF : YX_STGELEM_STG,
                                         nullptr, nullptr, YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE);
                if (FAILED(c))
                    return c;
                hr = invoke();
            }
        }
        if (FAILED(hr))
            return hr;
        if (last)
            return S_OK;
        YxP<IYxDisp> next;
        // Walking into an array is allowed only when the call carries exactly one value.
        hr = ObjectOf(value, (countWord & 0xFFFF) == 1, &next);
        if (FAILED(hr))
            return hr;
        current = next;
        p = dot + 1;
    }
}

// Tells whether a filter lets a path through. A missing name or an object without items blocks it;
// a null filter or null object passes it. Found is set only when the path ends at an object with
// items, so after any other true result the caller has no narrower filter to apply.
bool YxDispTestPath(IYxDisp* root, const char* path, YxP<IYxDisp>* found)
{
    // One name at a time in a loop: a path is outside text, and an object that
    // holds itself lets it go on for as many names as it has.
    YxP<IYxDisp> current(root, true);
    for (;;)
    {
        if (!current)
            return true;
        if (!path)
            return false;
        const char* dot = strchr(path, '.');
        YxStrA first;
        if (FAILED(first.Assign(path, dot ? static_cast<UINT>(dot - path) : YX_SZ)))
            return false;
        YX_VAL v;
        HRESULT hr = YxDispInvokeByPath(current, first.GetBuffer() ? first.GetBuffer() : "", kOneValue, &v,
                                        YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
        if (FAILED(hr))
            return false;
        if (v.kind == YX_VALKIND_DISP)
        {
            IYxDisp* obj = static_cast<IYxDisp*>(v.data.p);
            if (!obj)
                return true;
            if (obj->GetItemCount() == 0)
                return false;
            if (dot)
            {
                current.Assign(obj);
                path = dot + 1;
                continue;
            }
            if (found)
                found->Assign(obj);
            return true;
        }
        // A plain value decides for everything beneath it, even with names left over: a filter
        // with a = true passes "a.b" as well as "a".
        YX_VAL b(YX_VALKIND_BOOL);
        YX_VAL* r = YxValConvert(&v, &b, 0, &hr);
        if (FAILED(hr))
            return false;
        return r == &b ? b.data.bv != 0 : v.GetBool(false);
    }
}

// Returns 0 for equal and otherwise the first difference found. -2 can mean failure, so hrOut has
// to be checked with it. With filterOut the walk goes on past the first difference to collect them
// all.
int YxDispCompare(IYxDisp* a, IYxDisp* b, YxP<IYxDisp>* filterOut, uint32_t options, YX_STGCOPY_CTX* ctx,
                  HRESULT* hrOut)
{
    YxHresOut res(hrOut, S_OK);
    NestingScope nesting;
    if (nesting.TooDeep())
    {
        res.hr = YX_E_SIZE_LIMIT;
        return -2;
    }
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    // Different item counts settle the result before any filter exists, so filterOut is left as it
    // was. For a nested pair that means sub stays null and the member is marked as a whole.
    uint32_t na = a->GetItemCount(), nb = b->GetItemCount();
    if (na != nb)
        return na < nb ? -1 : 1;
    YxDispInfoList info(a);
    res.hr = info.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2);
    if (FAILED(res.hr))
        return -2;
    YxP<IYxDisp> filter;
    if (filterOut)
    {
        res.hr = YxPrmCreateDisp(filter.GetAddressOf());
        if (FAILED(res.hr))
            return -2;
    }
    int result = 0;
    for (uint32_t i = 0; i < info.GetCount(); ++i)
    {
        const YX_DISP_ITEM_INFO* it = info.GetItem(i);
        if (!IsProperty(it))
            continue;
        YX_VAL va, vb;
        // By name when the id says the member has none of its own (a Lua table's fields).
        res.hr = YxDispInvokeItem(a, it, kOneValue, &va, YX_OBJOP_GET | YX_VALOP_SHARE | YX_VALOP_KEEPREF,
                                  YX_DISP_LEVEL, ctx);
        if (FAILED(res.hr))
            return -2;
        // The second object is asked by name, because ids taken from the first need not mean the
        // same member there.
        res.hr = b->Invoke(YxDispName(it->name), kOneValue, &vb, YX_OBJOP_GET | YX_VALOP_SHARE | YX_VALOP_KEEPREF,
                           YX_DISP_LEVEL, ctx);
        if (FAILED(res.hr))
            return -2;
        int c;
        YxP<IYxDisp> sub;
        if (va.kind == YX_VALKIND_DISP && vb.kind == YX_VALKIND_DISP)
            c = YxDispCompare(static_cast<IYxDisp*>(va.data.p), static_cast<IYxDisp*>(vb.data.p),
                              filterOut ? &sub : nullptr, options, ctx, &res.hr);
        else
            c = YxValCompare(&va, &vb, options, ctx);
        // Only a failed res.hr ends the walk. YxValCompare does not touch it, so a -2 from there
        // counts as a difference like any other.
        if (c == -2 && FAILED(res.hr))
            return -2;
        if (!c)
            continue;
        if (!result)
            result = c;
        if (!filterOut)
            return result;
        // The marks have the form YxDispTestPath reads: a nested filter where the inner
        // differences are known, true where the whole member has to go.
        YX_VAL mark;
        if (sub)
            mark.SetDisp(sub);
        else
            mark.SetBool(true);
        res.hr =
            YxDispInvokeByPath(filter, it->name, kOneValue, &mark, YX_OBJOP_SET | YX_VALOP_SHARE, YX_DISP_LEVEL, ctx);
        if (FAILED(res.hr))
            return -2;
    }
    if (filterOut)
        *filterOut = filter;
    return result;
}

// Copies in place: nested objects of dst are filled rather than replaced by those of src. An error
// stops the copy at once, and members written before it stay changed.
HRESULT YxDispCopyProps(IYxDisp* dst, IYxDisp* src, uint32_t mode, uint32_t modifiers, uint32_t level,
                        YX_STGCOPY_CTX* ctx, IYxDisp* filter)
{
    if (!dst || !src)
        return E_INVALIDARG;
    if (mode & ~(0x02u | 0x10u | 0x80u | 0x100u))
        return YX_E_UNSUPPORTED;
    if (dst == src)
        return S_FALSE;
    NestingScope nesting;
    if (nesting.TooDeep())
        return YX_E_SIZE_LIMIT;
    YxP<IYxPropStg> dstStg;
    dstStg.Query(dst);
    // If either side is an indexed or keyed array, plain substitution replaces the entire mode, so
    // NO_CREATE and SKIP_MISSING no longer apply.
    if (mode != YX_DISPCOPY_SUBST)
    {
        YxP<IYxPropStg> srcStg;
        srcStg.Query(src);
        const ULONGLONG arrayCaps = YX_STGCAPS_INDEXED | YX_STGCAPS_KEYED;
        if ((dstStg && (dstStg->GetCaps() & arrayCaps)) || (srcStg && (srcStg->GetCaps() & arrayCaps)))
            mode = YX_DISPCOPY_SUBST;
    }
    YxDispInfoList info(src);
    HRESULT hr = info.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2);
    if (FAILED(hr))
        return hr;

    for (uint32_t i = 0; i < info.GetCount(); ++i)
    {
        const YX_DISP_ITEM_INFO* it = info.GetItem(i);
        if (!IsProperty(it))
            continue;
        YxP<IYxDisp> subFilter;
        // A null subFilter after a true result means that the member is copied with all it
        // contains.
        if (filter && !YxDispTestPath(filter, it->name, &subFilter))
            continue;
        YX_VAL v;
        hr = YxDispInvokeItem(src, it, kOneValue, &v, YX_OBJOP_GET | YX_VALOP_SHARE | YX_VALOP_KEEPREF, YX_DISP_LEVEL,
                              ctx);
        if (FAILED(hr))
            return hr;
        const bool isStg = YxValIsStgKind(v.kind);
        if (dstStg)
        {
            YxStrW wname;
            hr = wname.AssignA(it->name);
            if (FAILED(hr))
                return hr;
            uint32_t flags = YX_STGOPEN_EXISTING | ((mode & YX_DISPCOPY_NO_CREATE) ? 0 : YX_STGOPEN_CREATE) |
                             (YxValIsArrKind(v.kind) ? YX_STGOPEN_ASARRAY : 0);
            // With a property store, the element is opened, or created if the mode allows, before
            // it is written, so that the calls below find a member of the right sort.
            hr = dstStg->OpenElement(YxStrOrEmptyW(wname.GetBuffer()), isStg ? YX_STGELEM_STG : YX_STGELEM_LEAF,
                                     nullptr, nullptr, flags);
            if (hr == YX_E_NOT_FOUND && (mode & YX_DISPCOPY_SKIP_MISSING))
                continue;
            if (FAILED(hr))
                return hr;
        }
        if (isStg)
        {
            YX_VAL d;
            hr = dst->Invoke(YxDispName(it->name), kOneValue, &d, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, ctx);
            if (hr == YX_E_NOT_FOUND && (mode & YX_DISPCOPY_SKIP_MISSING))
                continue;
            if (FAILED(hr))
                return hr;
            // An empty Lua table arrives as an object, but it is also an
            // array: into an array member it is the empty list it stands for.
            YxP<IYxArr> emptyList;
            // The query inside the condition fills emptyList as a side effect. A table with no
            // elements stays there and is assigned as an empty array; one with two elements is
            // reset to null and, against an array member, ends in E_INVALIDARG below.
            if (v.kind == YX_VALKIND_DISP && YxValIsArrKind(d.kind) && v.data.p &&
                SUCCEEDED(emptyList.Query(static_cast<IUnknown*>(v.data.p))) && emptyList->GetCount() != 0)
                emptyList = nullptr;
            if (YxValIsArrKind(v.kind) || emptyList)
            {
                YxP<IYxArr> da, sa;
                if (d.data.p)
                    da.Query(static_cast<IUnknown*>(d.data.p));
                if (emptyList)
                    sa = emptyList;
                else if (v.data.p)
                    sa.Query(static_cast<IUnknown*>(v.data.p));
                hr = YxArrAssign(da, sa, YX_OBJOP_SET, mode, modifiers, level, ctx);
            }
            else
            {
                YxP<IYxDisp> dd, sd;
                if (d.kind == YX_VALKIND_DISP)
                    dd.Assign(static_cast<IYxDisp*>(d.data.p));
                if (v.kind == YX_VALKIND_DISP)
                    sd.Assign(static_cast<IYxDisp*>(v.data.p));
                hr = (dd && sd) ? YxDispCopyProps(dd, sd, mode, modifiers, level, ctx, subFilter) : E_INVALIDARG;
            }
        }
        else
        {
            // The operation bits are masked out of modifiers, so a caller can add flags but cannot
            // turn the set into something else.
            hr = dst->Invoke(YxDispName(it->name), kOneValue, &v, YX_OBJOP_SET | (modifiers & ~YX_OBJOP_MASK), level,
                             ctx);
            if (hr == YX_E_NOT_FOUND && (mode & YX_DISPCOPY_SKIP_MISSING))
                continue;
        }
        if (FAILED(hr))
            return hr;
    }

    // Substitution also removes members of dst that src lacks. It runs after the copy and does not
    // consult the filter, so a filtered-out member stays only if src has it.
    if ((mode & YX_DISPCOPY_SUBST) && dstStg)
    {
        YxDispInfoList dinfo(dst);
        hr = dinfo.Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2);
        if (FAILED(hr))
            return hr;
        // From the last member down: deleting renumbers the ones behind.
        for (uint32_t i = dinfo.GetCount(); i-- > 0;)
        {
            const YX_DISP_ITEM_INFO* it = dinfo.GetItem(i);
            if (!IsProperty(it))
                continue;
            YX_DISP_ITEM_INFO probe = {};
            probe.name = it->name;
            // A failed lookup and an id of YX_DISPID_NOT_FOUND both count as absent from src.
            if (SUCCEEDED(src->GetItemsInfo(1, &probe, YX_DISPINFO_ID_FROM_NAME)) && probe.id != YX_DISPID_NOT_FOUND)
                continue;
            YxStrW wname;
            hr = wname.AssignA(it->name);
            if (FAILED(hr))
                return hr;
            uint32_t kind = YxValIsStgKind(it->params[0].kind) ? YX_STGELEM_STG : YX_STGELEM_LEAF;
            hr = dstStg->MoveCopy(YxStrOrEmptyW(wname.GetBuffer()), kind, nullptr, nullptr, 3, 0, nullptr, ctx);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// --- the value's member-by-member comparison and copy ---------------------------

namespace {

// The HRESULT ends here, so the value layer gets nothing but the -2 when a comparison fails.
int CompareForValue(IYxDisp* a, IYxDisp* b, uint32_t options, YX_STGCOPY_CTX* ctx)
{
    HRESULT hr = S_OK;
    return YxDispCompare(a, b, nullptr, options, ctx, &hr);
}

HRESULT CopyForValue(IYxDisp* dst, IYxDisp* src, uint32_t mode, uint32_t modifiers, uint32_t level, YX_STGCOPY_CTX* ctx)
{
    return YxDispCopyProps(dst, src, mode, modifiers, level, ctx, nullptr);
}

struct ValUpperRegistration
{
    ValUpperRegistration()
    {
        g_yxValUpper.compareDisp = CompareForValue;
        g_yxValUpper.copyDispProps = CopyForValue;
    }
};
// Exists for its constructor alone, which sets the two hooks before main. Nothing refers to it by
// name, but without it this file would leave both hooks unset.
ValUpperRegistration s_valUpper YX_INIT_PRIORITY(YX_INIT_PRIO_LOWER_HOOKS);

}  // namespace

// Named by the framework's link line, so that this unit is always linked.
extern "C" {
int yx_storages_val_ops = 1;
}
