// The storage manager's tree operations: copy, set, replace, move and delete
// between any two storages, and their comparison.
#include "storages/PropStgMgrElem.h"

#include "YxGenI/Prm.h"
#include "YxGenI/ValCopy.h"

#include <wchar.h>

using namespace YxStgMgr;

namespace {

// Operate refuses an operation code that has any of these bits, before it opens anything.
const uint32_t kUnknownOpBits = 0xFE2Cu;
// At least one of these bits must be present in an operation code, or Operate refuses it as well.
const uint32_t kOpCodes = YX_OBJOP_SET | YX_OBJOP_DEL | YX_OBJOP_COPY | YX_OBJOP_REPLACE;
// Either flag makes Engine run PropertyStep for a named element. Operate clears both when the
// caller gave no properties.
const uint32_t kPropFlags = YX_STGOPEN_GETPROPS | YX_STGOPEN_SETPROPS;
const uint32_t kDeleteFlags = YX_STGOPEN_EXISTING | YX_STGOPEN_SETPROPS;  // 0x41
const uint32_t kCompareSourceFlags = 0x2189u;
const YX_VALOP kGetShared = YX_OBJOP_GET | YX_VALOP_SHARE;

// The MOVE bits are masked out of DEL, so a code that carries only MOVE is not taken for a
// deletion where the two constants overlap.
bool IsDel(uint32_t code) { return (code & YX_OBJOP_DEL & ~YX_OBJOP_MOVE) != 0; }

// A null path and an empty one count as the same. The comparison is exact, so two spellings of one
// path are different here.
bool SamePath(const wchar_t* a, const wchar_t* b)
{
    if (a == b)
        return true;
    return wcscmp(a ? a : L"", b ? b : L"") == 0;
}

// Names and kinds of elements deleted after their storage's enumeration.
class DeferList
{
public:
    HRESULT Add(const YxStrW& name, uint32_t kind)
    {
        HRESULT hr = S_OK;
        YxStrW* slot = m_names.Add(&hr);
        if (!slot)
            return hr;
        hr = YxArrCopyItem(*slot, name);
        // The kind is added only after the name was copied. A failed copy leaves k null and so
        // ends in the same rollback as a failed Add.
        uint32_t* k = SUCCEEDED(hr) ? m_kinds.Add(&hr) : nullptr;
        if (!k)
        {
            // The name goes again, so that both arrays keep the same length and index i means the
            // same element in each.
            m_names.RemoveAt(m_names.GetCount() - 1);
            return hr;
        }
        *k = kind;
        return S_OK;
    }
    uint32_t GetCount() const { return m_names.GetCount(); }
    // The index must be below GetCount, because the result of GetAt is used without a test. A name
    // without a buffer comes back as an empty string.
    const wchar_t* NameAt(uint32_t i) const { return YxStrOrEmptyW(m_names.GetAt(i)->GetBuffer()); }
    uint32_t KindAt(uint32_t i) const { return *m_kinds.GetAt(i); }

private:
    YxArrDataT<YxStrW, YxArrStrInfoW> m_names;
    YxArrDataT<uint32_t> m_kinds;
};

// A new object for a child of stg (its sub-storage or leaf class).
HRESULT NewChild(IYxPropStg* stg, uint32_t kind, YxP<IUnknown>& out)
{
    // Every kind other than YX_STGELEM_STG is created as a leaf.
    return YxStgCreateChildObj(stg, kind == YX_STGELEM_STG ? YX_STGELEM_STG : YX_STGELEM_LEAF, out.GetAddressOf());
}

HRESULT NewEnum(IYxPropStg* stg, YxP<IYxPropStgEnum>& out)
{
    YxP<IUnknown> obj;
    // Kind 0 asks for the storage's enumerator object instead of a child.
    HRESULT hr = YxStgCreateChildObj(stg, 0, obj.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return out.Query(obj);
}

// Member `id` of a bag as an unsigned number; false when it has none.
bool GetNumber(IYxPrm* bag, uint32_t id, uint64_t* value, uint32_t* index)
{
    uint32_t i = bag->FindByName(YxPrmNumName(id));
    YX_VAL* member = i == YX_PRM_NO_INDEX ? nullptr : bag->GetAt(i, nullptr);
    if (!member)
        return false;
    // The conversion goes into a separate value, so the member in the bag keeps its own kind. A
    // member that does not convert is reported like a missing one, with value and index left
    // untouched.
    YX_VAL number(YX_VALKIND_U64);
    if (FAILED(YxValAssign(&number, YX_VALKIND_U64, member, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
        return false;
    *value = number.data.u64;
    if (index)
        *index = i;
    return true;
}

HRESULT PutNumber(IYxPrm* bag, uint32_t id, uint64_t value)
{
    HRESULT hr = S_OK;
    YX_VAL* member = bag->InsertAt(YX_PRM_POS_BY_NAME, YxPrmNumName(id), &hr);
    if (!member)
        return hr;
    // The slot gets its kind before the union is written directly, so that kind and data agree.
    member->ResetToKind(YX_VALKIND_U64);
    member->data.u64 = value;
    return S_OK;
}

// The caller's bag as the operation's own copy, with member 1 = 0 turned into
// the attribute bits both storages keep. Null when the caller gave no members.
HRESULT PrepareRequest(IYxDisp* bag, IYxPropStg* src, IYxPropStg* dst, YxP<IYxPrm>& out)
{
    // Cleared first, so that the caller sees null both on failure and when there is nothing to
    // request.
    out.Release();
    if (!bag || !bag->GetItemCount())
        return S_OK;
    YxP<IYxPrm> callers;
    HRESULT hr = callers.Query(bag);
    if (FAILED(hr))
        return hr;
    // The operation changes its request, and the caller's bag must not show that.
    YxP<IYxPrm> copy;
    hr = YxPrmCreate(copy.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = copy->CopyFrom(callers, YX_OBJOP_SET, YX_VALOP_SRCKIND, nullptr);
    if (FAILED(hr))
        return hr;
    uint64_t attrs = 1;
    if (dst && src && GetNumber(copy, YX_STGPROP_ATTRIBUTES, &attrs, nullptr) && attrs == 0)
    {
        // Only bits that both storages report survive. If the shifted capabilities were 0x7 for
        // the source and 0x5 for the destination, the member would become 0x5. Without a
        // destination storage this step is skipped and a 0 stays 0.
        uint64_t kept = (src->GetCaps() & dst->GetCaps()) >> YX_STGCAPS_ATTR_SHIFT;
        hr = PutNumber(copy, YX_STGPROP_ATTRIBUTES, kept & 0xF);
        if (FAILED(hr))
            return hr;
    }
    out = copy;
    return S_OK;
}

// One operation's working record and its engine.
class Operation
{
public:
    // All pointers are borrowed. Operate holds the references and must keep them until Engine has
    // returned. The last two parameters are two interfaces of the same bag.
    Operation(YX_STGCOPY_CTX* ctx, IYxPrm* request, IYxPrm* working, IYxDisp* workingDisp)
        : m_ctx(ctx), m_cb(ctx ? ctx->cb : nullptr), m_request(request), m_working(working), m_workingDisp(workingDisp)
    {}

    HRESULT Engine(Elem& src, Elem& dst, uint32_t flags, uint32_t op, uint32_t depth);

private:
    HRESULT PropertyStep(Elem& src, Elem& dst, uint32_t flags, uint32_t srcFlags, YxP<IYxPrm>& deferred);
    HRESULT OpenDest(Elem& dst, uint32_t kind, uint32_t flags, bool replace, YxP<IUnknown>& out, uint32_t* leafOp);
    HRESULT CopyChildren(Elem& src, Elem& dst, IYxPropStg* srcStg, IYxPropStg* dstStg, uint32_t flags, uint32_t op,
                         uint32_t depth);
    HRESULT DeleteExtras(Elem& dst, IYxPropStg* dstStg, YxArrDataT<YxStrW, YxArrStrInfoW>& processed, uint32_t depth);
    HRESULT DeleteList(IYxPropStg* stg, DeferList& list);
    HRESULT LeafCopy(uint32_t kind, IUnknown* srcObj, IUnknown* dstObj, uint32_t op);

    YX_STGCOPY_CTX* m_ctx;
    IYxStgOpCb* m_cb;
    // The request as prepared, null if there is none. It is only read, as the starting point for
    // each element's properties.
    IYxPrm* m_request;
    // A scratch bag shared by all levels of the recursion. PropertyStep refills it and DeleteList
    // empties it, so its contents do not survive the handling of a child.
    IYxPrm* m_working;
    IYxDisp* m_workingDisp;
};

// Fills the working bag with the properties the destination is to be opened with, and moves those
// that must wait into deferred, which Engine applies after the content. The deferred bag is
// created only when something goes into it.
HRESULT Operation::PropertyStep(Elem& src, Elem& dst, uint32_t flags, uint32_t srcFlags, YxP<IYxPrm>& deferred)
{
    if (!m_request)
        return S_OK;
    // Starts again from the request, because the steps below take members out and DeleteList may
    // have emptied the bag since the last element.
    HRESULT hr = m_working->CopyFrom(m_request, YX_OBJOP_SET, YX_VALOP_SRCKIND, m_ctx);
    if (FAILED(hr))
        return hr;
    if (flags & YX_STGOPEN_GETPROPS)
    {
        // An element that is already open answers for itself. Otherwise OpenElement is called
        // without an object, just to fill the bag.
        if (src.object)
            hr = ObjProperties(src.object, src.kind, m_workingDisp, kGetShared, m_ctx);
        else
            hr = src.storage->OpenElement(src.name, src.kind, nullptr, m_workingDisp, srcFlags);
        if (FAILED(hr))
            return hr;
    }
    // The destination's capabilities decide what has to wait. A deletion has no destination, so
    // the source's are used.
    IYxPropStg* against = dst.storage ? dst.storage : src.storage;
    ULONGLONG caps = against->GetCaps();
    bool leaf = src.kind == YX_STGELEM_LEAF;
    // Read-only goes on after the content is written, times after both.
    uint64_t attrs = 0;
    uint32_t index = 0;
    if ((caps & (leaf ? YX_STGCAPS_LEAF_ATTRS : YX_STGCAPS_STG_ATTRS)) &&
        GetNumber(m_working, YX_STGPROP_ATTRIBUTES, &attrs, &index) && (attrs & YX_STGATTR_READONLY))
    {
        if (!deferred && FAILED(hr = YxPrmCreate(deferred.GetAddressOf())))
            return hr;
        // The deferred bag gets the full attribute value and not just the read-only bit, because
        // the later set writes the number as a whole. The working bag keeps the other attributes,
        // so the destination can be created with them and still be written.
        hr = PutNumber(deferred, YX_STGPROP_ATTRIBUTES, attrs);
        if (SUCCEEDED(hr))
            hr = PutNumber(m_working, YX_STGPROP_ATTRIBUTES, attrs & ~uint64_t(YX_STGATTR_READONLY));
        if (FAILED(hr))
            return hr;
    }
    if (caps & (leaf ? YX_STGCAPS_LEAF_TIMES : YX_STGCAPS_STG_TIMES))
    {
        for (uint32_t id : {YX_STGPROP_MODIFIED, YX_STGPROP_ACCESSED})
        {
            // Looked up afresh for each name, since removing the previous member can shift the
            // positions.
            uint32_t i = m_working->FindByName(YxPrmNumName(id));
            if (i == YX_PRM_NO_INDEX)
                continue;
            if (!deferred && FAILED(hr = YxPrmCreate(deferred.GetAddressOf())))
                return hr;
            YX_VAL* to = deferred->InsertAt(YX_PRM_POS_BY_NAME, YxPrmNumName(id), &hr);
            if (!to)
                return hr;
            // Copied first and removed only if that worked, so a time is always in one of the two
            // bags. Once out of the working bag, it is not applied when the destination is opened.
            hr = YxValAssign(to, 0, m_working->GetAt(i, nullptr), YX_OBJOP_SET | YX_VALOP_SRCKIND, YX_VALLEVEL_ALL,
                             nullptr);
            if (SUCCEEDED(hr))
                hr = m_working->RemoveAt(i);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// Opens or creates the destination element, asking the callback about each failure. S_OK comes
// with the object in out and in the record, S_FALSE means the element is to be skipped, and a
// failure ends the operation.
HRESULT Operation::OpenDest(Elem& dst, uint32_t kind, uint32_t flags, bool replace, YxP<IUnknown>& out,
                            uint32_t* leafOp)
{
    for (;;)
    {
        // Each attempt starts with a new object, so nothing from a failed open is carried into the
        // next one.
        YxP<IUnknown> obj;
        HRESULT hr = NewChild(dst.storage, kind, obj);
        if (SUCCEEDED(hr))
            hr = dst.storage->OpenElement(dst.name, kind, obj, m_workingDisp, flags);
        if (SUCCEEDED(hr))
        {
            dst.SetObject(obj);
            out = obj;
            return S_OK;
        }
        if (hr == YX_E_NOT_FOUND && replace)
            return S_FALSE;  // REPLACE writes only what is there
        if (!m_cb)
            return hr;
        // The answer S_OK tries again, a failure code replaces the original error, and any other
        // success skips the element. For a leaf the callback can also change leafOp, which Engine
        // later passes to LeafCopy.
        HRESULT answer = m_cb->OnError(&dst, hr, &obj, leafOp);
        if (answer == S_OK)
            continue;
        return FAILED(answer) ? answer : S_FALSE;
    }
}

// Copies the element's own value: it is read from the source as shared and set on the destination
// with op. S_FALSE means that no value was copied and that this is not an error.
HRESULT Operation::LeafCopy(uint32_t kind, IUnknown* srcObj, IUnknown* dstObj, uint32_t op)
{
    const bool stg = kind == YX_STGELEM_STG;
    YX_VAL v;
    HRESULT hr = ObjValue(srcObj, kind, &v, kGetShared, m_ctx);
    if (stg && (hr == YX_E_UNSUPPORTED || hr == YX_E_NOT_FOUND))
        return S_FALSE;  // a storage without a value of its own
    if (FAILED(hr))
        return hr;
    if (v.flags & 0x4u)
        return S_FALSE;
    hr = ObjValue(dstObj, kind, &v, op, m_ctx);
    // A destination storage that cannot hold a value of its own (a bag, a
    // record) takes the source's contents without it, rather than failing the
    // whole copy for the one value it has no place for.
    if (stg && hr == YX_E_UNSUPPORTED)
        return S_FALSE;
    // Only E_NOTIMPL for a value that holds an actual object goes on to the second way. Every
    // other result is final.
    if (hr != E_NOTIMPL || !YxValIsObjKind(v.kind) || !v.data.unk)
        return FAILED(hr) ? hr : S_OK;
    // An object the destination cannot take as a value: copied into the one it holds.
    YX_VAL current;
    hr = ObjValue(dstObj, kind, &current, kGetShared, m_ctx);
    if (stg && (hr == YX_E_UNSUPPORTED || hr == YX_E_NOT_FOUND))
        return S_FALSE;
    if (FAILED(hr))
        return hr;
    // The destination's value was fetched as shared, so assigning into it writes to the object the
    // destination holds, without another ObjValue call to set it.
    hr = YxValAssign(&current, current.kind, &v, op, YX_VALLEVEL_ALL, m_ctx);
    if (FAILED(hr))
        return hr;
    if (current.kind == YX_VALKIND_STM && current.data.unk)
    {
        // The data was written straight into the destination's stream, so it is committed here. A
        // stream without this interface keeps the result of the assignment.
        YxP<IYxSeqStm> stm;
        if (SUCCEEDED(stm.Query(current.data.unk)))
            hr = stm->Commit(0);
    }
    // Success codes become S_OK, which leaves S_FALSE free to mean that the value was left out.
    return FAILED(hr) ? hr : S_OK;
}

// Deletes the listed elements of one storage. It overwrites the working bag when attributes have
// to be cleared, so a caller must be done with the current element's properties. Elements already
// deleted stay deleted if a later one fails.
HRESULT Operation::DeleteList(IYxPropStg* stg, DeferList& list)
{
    // An empty list is S_FALSE, which callers turn into S_OK.
    if (!list.GetCount())
        return S_FALSE;
    ULONGLONG caps = stg->GetCaps();
    IYxDisp* clearBag = nullptr;
    if (caps & (YX_STGCAPS_STG_CLEAR_ATTRS | YX_STGCAPS_LEAF_CLEAR_ATTRS))
    {
        // Attributes such as read-only would refuse the deletion.
        HRESULT hr = m_working->SetCount(0);
        if (SUCCEEDED(hr))
            hr = PutNumber(m_working, YX_STGPROP_ATTRIBUTES, 0);
        if (FAILED(hr))
            return hr;
        clearBag = m_workingDisp;
    }
    // Runs from the last entry to the first: three entries give 2, 1, 0, and an empty list gives
    // no pass. Where identities are positions, deleting from the end does not shift the ones still
    // to come.
    for (uint32_t i = list.GetCount(); i-- > 0;)
    {
        if (IsAborted(m_ctx))
            return E_ABORT;
        uint32_t kind = list.KindAt(i);
        // The capability is tested per kind, since a storage may be able to clear attributes for
        // leaves but not for sub-storages, or the other way round.
        bool clear = caps & (kind == YX_STGELEM_STG ? YX_STGCAPS_STG_CLEAR_ATTRS : YX_STGCAPS_LEAF_CLEAR_ATTRS);
        // MoveCopy without a destination name is the deletion of the element.
        HRESULT hr =
            stg->MoveCopy(list.NameAt(i), kind, nullptr, clear ? clearBag : nullptr, kDeleteFlags, 0, nullptr, nullptr);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Removes destination children that have no counterpart among the processed source names. It runs
// after the children were copied, collects what has to go during the enumeration and deletes it
// afterwards.
HRESULT Operation::DeleteExtras(Elem& dst, IYxPropStg* dstStg, YxArrDataT<YxStrW, YxArrStrInfoW>& processed,
                                uint32_t depth)
{
    YxP<IYxPropStgEnum> en;
    HRESULT hr = NewEnum(dstStg, en);
    if (FAILED(hr))
        return hr;
    DeferList extra;
    while ((hr = en->Next()) == S_OK)
    {
        if (IsAborted(m_ctx))
            return E_ABORT;
        HRESULT nameHr = S_OK;
        YxStrW name(en->GetName(&nameHr));
        if (FAILED(nameHr))
            return nameHr;
        uint32_t kind = en->GetKind(&hr);
        if (FAILED(hr))
            return hr;
        // A source child of this name was handled, so the element belongs to the result.
        if (processed.Search(YxStrOrEmptyW(name.GetBuffer()), YX_SZ, nullptr))
            continue;
        ElemFrame frame;
        hr = dst.PushChild(name.GetBuffer(), kind, dstStg, &frame);
        if (SUCCEEDED(hr))
        {
            hr = dst.FilterCheck(m_cb);
            if (hr == S_OK && kind == YX_STGELEM_STG)
            {
                // Emptied first; the element itself goes with the list below.
                YxP<IUnknown> obj;
                hr = NewChild(dstStg, kind, obj);
                if (SUCCEEDED(hr))
                    hr = en->OpenCurrent(obj, nullptr, YX_STGOPEN_EXISTING);
                if (SUCCEEDED(hr))
                {
                    dst.SetObject(obj);
                    // Tells Engine to remove only the contents. Both its native step and its final
                    // deletion are skipped for an element with this mark, and the list deletes it
                    // instead.
                    dst.deleteByParent = 1;
                    Elem none;
                    // A destination record without a storage makes Engine walk and delete without
                    // writing anywhere.
                    none.SetStorage(nullptr);
                    hr = Engine(dst, none, YX_STGOPEN_EXISTING, YX_OBJOP_DEL, depth + 1);
                    // A storage that cannot be emptied element by element still goes on the list
                    // and is deleted as a whole.
                    if (hr == YX_E_UNSUPPORTED)
                        hr = S_OK;
                }
            }
            if (hr == S_OK)
            {
                // The identity is taken while the child is still pushed, because the record
                // describes it only until PopChild.
                YxStrW id;
                hr = dst.Identity(id);
                if (SUCCEEDED(hr))
                    hr = extra.Add(id, kind);
            }
            else if (hr == S_FALSE)
                hr = S_OK;  // kept by the filter
        }
        // Runs on every path that reached PushChild, even a failed one, so the record is back at
        // the parent before an error is returned.
        dst.PopChild(&frame);
        if (FAILED(hr))
            return hr;
    }
    // Next ended the loop with something other than S_OK: a failure is passed on, while a plain
    // end of the enumeration is a success code.
    if (FAILED(hr))
        return hr;
    hr = DeleteList(dstStg, extra);
    return FAILED(hr) ? hr : S_OK;
}

// Runs Engine for every source child that passes the filters, with both records moved down one
// level in step. Without dstStg, as in a deletion, the children are only walked and removed. After
// the loop come the destination's extras and then the postponed source deletions.
HRESULT Operation::CopyChildren(Elem& src, Elem& dst, IYxPropStg* srcStg, IYxPropStg* dstStg, uint32_t flags,
                                uint32_t op, uint32_t depth)
{
    const uint32_t code = YxValOpCode(op);
    const bool move = (code & YX_OBJOP_MOVE) != 0;
    const uint32_t srcFlags = IsDel(code) ? YX_STGOPEN_EXISTING : YX_STGOPEN_MGR_SOURCE;
    // A SET makes the destination equal to the source, so surplus children have to go, and so they
    // do whenever either side is an array. After EMPTY_FIRST there is nothing left to look for, as
    // Operate has already emptied the destination.
    const bool deleteExtras =
        dstStg && !(code & YX_OBJOP_EMPTY_FIRST) && ((code & YX_OBJOP_SET) || IsArrayStg(srcStg) || IsArrayStg(dstStg));
    // Holds for a move from a storage that does not report that it can delete during an
    // enumeration.
    const bool deleteLater = move && !(srcStg->GetCaps() & YX_STGCAPS_DELETE_WHILE_ENUM);

    YxP<IYxPropStgEnum> en;
    HRESULT hr = NewEnum(srcStg, en);
    if (FAILED(hr))
        return hr;
    DeferList later;
    YxArrDataT<YxStrW, YxArrStrInfoW> processed;
    while ((hr = en->Next()) == S_OK)
    {
        if (IsAborted(m_ctx))
            return E_ABORT;
        HRESULT nameHr = S_OK;
        YxStrW name(en->GetName(&nameHr));
        if (FAILED(nameHr))
            return nameHr;
        uint32_t kind = en->GetKind(&hr);
        if (FAILED(hr))
            return hr;
        ElemFrame srcFrame, dstFrame;
        hr = src.PushChild(name.GetBuffer(), kind, srcStg, &srcFrame);
        // The destination record is pushed even without a destination storage, with a null name,
        // so that both records stay at the same depth and both pops below are valid.
        HRESULT dstHr = dst.PushChild(dstStg ? name.GetBuffer() : nullptr, kind, dstStg, &dstFrame);
        if (SUCCEEDED(hr))
            hr = dstHr;
        if (SUCCEEDED(hr))
            hr = src.FilterCheck(m_cb);
        // The destination's filter has a say only where something would be written.
        if (hr == S_OK && dstStg)
            hr = dst.FilterCheck(m_cb);
        if (hr == S_OK)
        {
            YxP<IUnknown> obj;
            hr = NewChild(srcStg, kind, obj);
            if (SUCCEEDED(hr))
                hr = en->OpenCurrent(obj, nullptr, srcFlags);
            if (SUCCEEDED(hr))
            {
                // Lends the open object to the record, so that Engine uses it and does not open
                // the child a second time by name.
                src.SetObject(obj);
                // A child that takes part only with its contents stays, as it
                // does on a storage that deletes while it enumerates.
                if (deleteLater && src.takesPart)
                {
                    // Deleted once the enumeration is over: the storage's own
                    // enumerator would lose its place.
                    YxStrW id;
                    hr = src.Identity(id);
                    if (SUCCEEDED(hr))
                        hr = later.Add(id, kind);
                    // Keeps Engine from deleting the child itself, be it through the native step
                    // or at its end.
                    src.deleteByParent = 1;
                }
            }
            if (SUCCEEDED(hr))
                hr = Engine(src, dst, flags, op, depth + 1);
            if (SUCCEEDED(hr) && deleteExtras)
            {
                // Recorded even when Engine skipped the child with S_FALSE, so that an existing
                // destination child of that name is not taken for an extra.
                HRESULT found = S_OK;
                processed.FindByKey(YxStrOrEmptyW(name.GetBuffer()), YX_SZ, true, &found);
                if (FAILED(found))
                    hr = found;
            }
        }
        dst.PopChild(&dstFrame);
        src.PopChild(&srcFrame);
        if (FAILED(hr))
            return hr;
    }
    if (FAILED(hr))
        return hr;
    if (deleteExtras)
    {
        hr = DeleteExtras(dst, dstStg, processed, depth);
        if (FAILED(hr))
            return hr;
    }
    // Every failure above returns before this line, so the postponed source children are still
    // there when the copy breaks off.
    hr = DeleteList(srcStg, later);
    return FAILED(hr) ? hr : S_OK;
}

// Handles one element, and its children through CopyChildren, which calls back with depth + 1. The
// order matters: properties, the provider's native step, opening, children, the element's own
// value, deferred properties, and last the deletion of a moved source. A deletion takes the same
// path with an empty destination record. S_FALSE means that the destination was skipped.
HRESULT Operation::Engine(Elem& src, Elem& dst, uint32_t flags, uint32_t op, uint32_t depth)
{
    // Bounds the recursion. The root has depth 0, and an element exactly at kMaxDepth is still
    // handled.
    if (depth > kMaxDepth)
        return YX_E_SIZE_LIMIT;
    const uint32_t code = YxValOpCode(op);
    const bool isDel = IsDel(code);
    const bool move = (code & YX_OBJOP_MOVE) != 0;
    const bool replace = (code & YX_OBJOP_REPLACE) != 0;
    const uint32_t srcFlags = isDel ? YX_STGOPEN_EXISTING : YX_STGOPEN_MGR_SOURCE;
    const uint32_t kind = src.kind;

    // Two objects of one storage: the source's stands for both.
    if (dst.storage && src.storage && dst.storage != src.storage && dst.storage->IsSame(src.storage))
        dst.SetStorage(src.storage);

    // Local to this call, because the working bag is overwritten by the children before these
    // properties are applied.
    YxP<IYxPrm> deferred;
    HRESULT hr = S_OK;
    if (src.takesPart && src.name && (flags & kPropFlags))
    {
        hr = PropertyStep(src, dst, flags, srcFlags, deferred);
        if (FAILED(hr))
            return hr;
    }

    // The provider's own step, where it has one; the callback sees every
    // element only when the work goes element by element.
    if (src.takesPart && src.name && !src.deleteByParent && !m_cb && (isDel || dst.name))
    {
        // The first three tests compare the whole code, so a copy with a further bit such as
        // EMPTY_FIRST does not match them, and neither does a plain SET. The last one accepts a
        // code with a DEL bit if the storage reports native deletion.
        bool native = code == (YX_OBJOP_SET | YX_OBJOP_MOVE) || code == YX_OBJOP_COPY ||
                      code == (YX_OBJOP_COPY | YX_OBJOP_MOVE) ||
                      ((code & YX_OBJOP_DEL) && (src.storage->GetCaps() & YX_STGCAPS_NATIVE_DELETE));
        if (native)
        {
            YxStrW id;
            hr = src.Identity(id);
            if (FAILED(hr))
                return hr;
            // A null target tells the provider that source and destination are in the same
            // storage.
            IYxPropStg* target = dst.storage && dst.storage != src.storage ? dst.storage : nullptr;
            hr = src.storage->MoveCopy(YxStrOrEmptyW(id.GetBuffer()), kind, isDel ? nullptr : dst.name, m_workingDisp,
                                       flags, move ? 0 : 1, target, m_ctx);
            // Only these two codes mean that the provider has no such step, and the work continues
            // element by element. Any other result, good or bad, is final.
            if (hr != E_NOTIMPL && hr != YX_E_UNSUPPORTED)
                return hr;
        }
    }

    YxP<IUnknown> srcObj, dstObj;
    // Values are set whichever operation runs. Only the callback in OpenDest can choose something
    // else, and only for a leaf.
    uint32_t leafOp = YX_OBJOP_SET;
    if (kind == YX_STGELEM_STG)
    {
        // A source without a name is the storage itself. With a name, the object lent by the
        // enumeration is used if there is one, and otherwise the element is opened here and kept
        // in the record.
        if (!src.name)
            srcObj = YxP<IUnknown>(src.storage, true);
        else if (src.object)
            srcObj = YxP<IUnknown>(src.object, true);
        else
        {
            hr = NewChild(src.storage, kind, srcObj);
            if (SUCCEEDED(hr))
                hr = src.storage->OpenElement(src.name, kind, srcObj, nullptr, srcFlags);
            if (FAILED(hr))
                return hr;
            src.SetObject(srcObj);
        }
        IYxPropStg* srcStg = AsStg(srcObj);
        if (!srcStg)
            return E_NOINTERFACE;
        if (dst.storage && dst.name)
        {
            uint32_t f = flags;
            if (replace && IsArrayStg(dst.storage))
                f |= YX_STGOPEN_CREATE;  // inside arrays REPLACE creates
            // An array in the source asks for an array in the destination.
            if (IsArrayStg(srcStg))
                f |= YX_STGOPEN_ASARRAY;
            hr = OpenDest(dst, kind, f, replace, dstObj, nullptr);
            if (hr != S_OK)
                return hr;
        }
        else if (dst.storage)
            dstObj = YxP<IUnknown>(dst.storage, true);
        // If the destination has no name, the children go straight into its storage. If there is
        // no destination storage, a null is passed and the source is only walked.
        hr = CopyChildren(src, dst, srcStg, dstObj ? AsStg(dstObj) : nullptr, flags, op, depth);
        if (FAILED(hr))
            return hr;
    }
    else
    {
        // Deleting a leaf needs no open object, since nothing is read from it.
        if (!isDel)
        {
            if (src.object)
                srcObj = YxP<IUnknown>(src.object, true);
            else
            {
                hr = NewChild(src.storage, kind, srcObj);
                if (SUCCEEDED(hr))
                    hr = src.storage->OpenElement(src.name, kind, srcObj, nullptr, srcFlags);
                if (FAILED(hr))
                    return hr;
            }
        }
        if (dst.storage && dst.name)
        {
            uint32_t f = flags | YX_STGOPEN_MGR_DEST;
            if (replace && IsArrayStg(dst.storage))
                f |= YX_STGOPEN_CREATE;
            hr = OpenDest(dst, kind, f, replace, dstObj, &leafOp);
            if (hr != S_OK)
                return hr;
        }
    }

    if (srcObj && dstObj && src.takesPart && dst.takesPart)
    {
        // A value that cannot be read or written (another program's data of
        // another kind or size) goes to the callback too: it may skip it.
        for (;;)
        {
            hr = LeafCopy(kind, srcObj, dstObj, leafOp);
            if (SUCCEEDED(hr) || !m_cb)
                break;
            // S_OK repeats the read and the write with the same two objects, a failure ends the
            // operation, and any other answer leaves the value out and carries on with the steps
            // below.
            HRESULT answer = m_cb->OnError(&dst, hr, nullptr, nullptr);
            if (answer != S_OK)
            {
                hr = FAILED(answer) ? answer : S_FALSE;
                break;
            }
        }
        if (FAILED(hr))
            return hr;
    }
    // Applied now that the content is in place, to the destination or, without one, to the source.
    // A deleted leaf has neither object and is passed over.
    if (deferred && deferred->GetCount() && (dstObj || srcObj))
    {
        YxP<IYxDisp> bag;
        hr = bag.Query(deferred);
        if (SUCCEEDED(hr))
            hr = ObjProperties(dstObj ? dstObj : srcObj, kind, bag, YX_OBJOP_SET, m_ctx);
        if (FAILED(hr))
            return hr;
    }
    // Comes last, so that a moved source is deleted only when no step before it failed. A source
    // without a name is the storage itself: its contents go, but there is no element to delete.
    if (src.takesPart && src.name && move && !src.deleteByParent)
    {
        DeferList self;
        YxStrW id;
        hr = src.Identity(id);
        if (SUCCEEDED(hr))
            hr = self.Add(id, kind);
        // The element's own objects let go of it before it is deleted.
        srcObj.Release();
        src.SetObject(nullptr);
        // This may overwrite the working bag, which this element no longer needs.
        if (SUCCEEDED(hr))
            hr = DeleteList(src.storage, self);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// --- comparison ------------------------------------------------------------------------------

class Comparison
{
public:
    Comparison(uint32_t options, YX_STGCOPY_CTX* ctx, IYxPrm* request)
        : m_options(options), m_ctx(ctx), m_cb(ctx ? ctx->cb : nullptr), m_request(request),
          m_srcFlags(kCompareSourceFlags | (request ? YX_STGOPEN_GETPROPS : 0u))
    {}

    // Returns 0 for equal elements, 1 when the destination lacks something the source has, -1 for
    // the reverse, and -2 when the comparison failed or was aborted. Differences in properties and
    // values are passed on as the comparing function reports them. The first result other than 0
    // ends the whole comparison.
    int Elements(Elem& src, Elem& dst, uint32_t depth);

private:
    HRESULT Open(Elem& e, YxP<IUnknown>& out);
    int Properties(IUnknown* a, IUnknown* b, uint32_t kind);
    int Values(IUnknown* a, IUnknown* b, uint32_t kind);
    int Children(Elem& src, Elem& dst, IYxPropStg* a, IYxPropStg* b, uint32_t depth);

    uint32_t m_options;
    YX_STGCOPY_CTX* m_ctx;
    IYxStgOpCb* m_cb;
    IYxPrm* m_request;
    // Used to open both sides, not only the source.
    uint32_t m_srcFlags;
};

// Gives the object of one side: the storage itself if it has no name, the object already in the
// record, or a newly opened one. It does not consult the callback. YX_E_NOT_FOUND is passed
// through, because Elements reads it as a difference.
HRESULT Comparison::Open(Elem& e, YxP<IUnknown>& out)
{
    if (e.kind == YX_STGELEM_STG && !e.name)
    {
        out = YxP<IUnknown>(e.storage, true);
        return S_OK;
    }
    if (e.object)
    {
        out = YxP<IUnknown>(e.object, true);
        return S_OK;
    }
    HRESULT hr = NewChild(e.storage, e.kind, out);
    if (SUCCEEDED(hr))
        hr = e.storage->OpenElement(e.name, e.kind, out, nullptr, m_srcFlags);
    return hr;
}

int Comparison::Properties(IUnknown* a, IUnknown* b, uint32_t kind)
{
    if (!m_request)
        return 0;
    // Each side gets its own copy of the request and fills it with its own values. Without a
    // request the properties count as equal.
    YxP<IYxPrm> bagA, bagB;
    YxP<IYxDisp> dispA, dispB;
    if (FAILED(YxPrmCreate(bagA.GetAddressOf())) || FAILED(YxPrmCreate(bagB.GetAddressOf())) ||
        FAILED(bagA->CopyFrom(m_request, YX_OBJOP_SET, YX_VALOP_SRCKIND, m_ctx)) ||
        FAILED(bagB->CopyFrom(m_request, YX_OBJOP_SET, YX_VALOP_SRCKIND, m_ctx)) || FAILED(dispA.Query(bagA)) ||
        FAILED(dispB.Query(bagB)))
        return -2;
    if (FAILED(ObjProperties(a, kind, dispA, kGetShared, m_ctx)) ||
        FAILED(ObjProperties(b, kind, dispB, kGetShared, m_ctx)))
        return -2;
    return bagA->Compare(bagB, m_options, m_ctx);
}

int Comparison::Values(IUnknown* a, IUnknown* b, uint32_t kind)
{
    YX_VAL va, vb;
    HRESULT ha = ObjValue(a, kind, &va, kGetShared, m_ctx);
    HRESULT hb = ObjValue(b, kind, &vb, kGetShared, m_ctx);
    if (kind == YX_STGELEM_STG)
    {
        // A storage that cannot hold a value of its own compares equal in this
        // part; of two that can, a missing value is a difference.
        if (ha == YX_E_UNSUPPORTED || hb == YX_E_UNSUPPORTED)
            return 0;
        // Missing only in the source gives -1, only in the destination 1, and in both 0.
        bool noneA = ha == YX_E_NOT_FOUND, noneB = hb == YX_E_NOT_FOUND;
        if (noneA || noneB)
            return noneA == noneB ? 0 : (noneA ? -1 : 1);
    }
    // For a leaf, a value that cannot be read is a failure, even when it is just not there.
    if (FAILED(ha) || FAILED(hb))
        return -2;
    return YxValCompare(&va, &vb, m_options, m_ctx);
}

// Counts the destination's children first and then compares each source child with the one of the
// same name. With a and b in the source and a, b and c in the destination, the count goes from 3
// to 1 and the result is -1.
int Comparison::Children(Elem& src, Elem& dst, IYxPropStg* a, IYxPropStg* b, uint32_t depth)
{
    YxP<IYxPropStgEnum> ea, eb;
    if (FAILED(NewEnum(a, ea)) || FAILED(NewEnum(b, eb)))
        return -2;
    // The destination's kept children, counted down as the source's are matched.
    uint32_t left = 0;
    HRESULT hr;
    while ((hr = eb->Next()) == S_OK)
    {
        YxStrW name(eb->GetName(nullptr));
        ElemFrame frame;
        hr = dst.PushChild(name.GetBuffer(), eb->GetKind(nullptr), b, &frame);
        if (SUCCEEDED(hr))
            hr = dst.FilterCheck(m_cb);
        dst.PopChild(&frame);
        if (FAILED(hr))
            return -2;
        // Only children the filter accepts are counted.
        if (hr == S_OK)
            ++left;
    }
    if (FAILED(hr))
        return -2;
    while ((hr = ea->Next()) == S_OK)
    {
        if (IsAborted(m_ctx))
            return -2;
        YxStrW name(ea->GetName(nullptr));
        uint32_t kind = ea->GetKind(nullptr);
        ElemFrame srcFrame, dstFrame;
        int r = 0;
        hr = src.PushChild(name.GetBuffer(), kind, a, &srcFrame);
        HRESULT dstHr = dst.PushChild(name.GetBuffer(), kind, b, &dstFrame);
        if (SUCCEEDED(hr))
            hr = dstHr;
        if (SUCCEEDED(hr))
            hr = src.FilterCheck(m_cb);
        // A child that either filter turns down is passed over without using up the count.
        if (hr == S_OK)
            hr = dst.FilterCheck(m_cb);
        if (FAILED(hr))
            r = -2;
        else if (hr == S_OK)
        {
            // With a, b and d in the source and two children in the destination, a and b use up
            // the count and d ends here.
            if (!left)
                r = 1;  // the source has more
            else
            {
                --left;
                YxP<IUnknown> obj;
                hr = NewChild(a, kind, obj);
                if (SUCCEEDED(hr))
                    hr = ea->OpenCurrent(obj, nullptr, m_srcFlags);
                if (SUCCEEDED(hr))
                {
                    // Only the source child is open at this point. Elements opens the
                    // destination's by name, so a child missing there shows up as YX_E_NOT_FOUND
                    // and gives 1.
                    src.SetObject(obj);
                    r = Elements(src, dst, depth + 1);
                }
                else
                    r = -2;
            }
        }
        dst.PopChild(&dstFrame);
        src.PopChild(&srcFrame);
        // Tested after both pops, so the records are back at the parent on every return.
        if (r)
            return r;
    }
    if (FAILED(hr))
        return -2;
    // Kept destination children that no source child matched.
    return left ? -1 : 0;
}

int Comparison::Elements(Elem& src, Elem& dst, uint32_t depth)
{
    if (depth > kMaxDepth || IsAborted(m_ctx))
        return -2;
    YxP<IUnknown> a, b;
    HRESULT ha = Open(src, a);
    HRESULT hb = Open(dst, b);
    // An element missing on one side is a difference, whereas one missing on both sides is a
    // failure.
    if (ha == YX_E_NOT_FOUND && SUCCEEDED(hb))
        return -1;
    if (hb == YX_E_NOT_FOUND && SUCCEEDED(ha))
        return 1;
    if (FAILED(ha) || FAILED(hb))
        return -2;
    // Children are compared only if the properties and the element's own value are equal.
    int r = Properties(a, b, src.kind);
    if (!r)
        r = Values(a, b, src.kind);
    if (!r && src.kind == YX_STGELEM_STG)
    {
        IYxPropStg* sa = AsStg(a);
        IYxPropStg* sb = AsStg(b);
        r = sa && sb ? Children(src, dst, sa, sb, depth) : -2;
    }
    return r;
}

// The kind of the source element: a leaf when it opens as one.
uint32_t DetectKind(Elem& src, uint32_t kind)
{
    // A kind given by the caller is used without a check.
    if (kind)
        return kind;
    // Opened without an object, just to see whether it works. Everything else counts as a storage,
    // even a missing element, and the error then shows when that is opened.
    if (src.name &&
        SUCCEEDED(src.storage->OpenElement(src.name, YX_STGELEM_LEAF, nullptr, nullptr, YX_STGOPEN_EXISTING)))
        return YX_STGELEM_LEAF;
    return YX_STGELEM_STG;
}

}  // namespace

// Checks the arguments, walks both records along their paths, prepares the property request and
// hands the work to Engine. S_FALSE means that there was nothing to do or that a filter or the
// callback skipped the element.
HRESULT STDMETHODCALLTYPE YxPropStgMgrApi::Operate(IYxPropStg* src, const wchar_t* srcPath, uint32_t kind,
                                                   const wchar_t* dstPath, IYxDisp* bag, uint32_t flags, YX_VALOP op,
                                                   IYxPropStg* dst, YX_STGCOPY_CTX* ctx)
{
    // YX_STGPATH_SAME stands for the source path, so it has no meaning as the source path itself.
    if (!src || srcPath == YX_STGPATH_SAME)
        return E_INVALIDARG;
    const uint32_t code = YxValOpCode(op);
    if ((code & kUnknownOpBits) || !(code & kOpCodes))
        return YX_E_UNSUPPORTED;
    const bool isDel = IsDel(code);
    if (isDel)
    {
        // Everything below tells a deletion by its missing destination.
        dst = nullptr;
        dstPath = nullptr;
    }
    else
    {
        if (!dst)
            dst = src;
        if (dstPath == YX_STGPATH_SAME)
            dstPath = srcPath;
        // Without CREATE a missing destination is reported as not found, which OpenDest turns into
        // a skip. Engine puts the flag back inside arrays.
        if (code & YX_OBJOP_REPLACE)
            flags &= ~YX_STGOPEN_CREATE;
        // Copying an element onto itself does nothing. With a bag it goes on, since the properties
        // may still change.
        if (!bag && (dst == src || src->IsSame(dst)) && SamePath(srcPath, dstPath))
            return S_FALSE;
    }

    IYxStgOpCb* cb = ctx ? ctx->cb : nullptr;
    Elem srcRec, dstRec;
    HRESULT hr = srcRec.Init(src, srcPath);
    if (SUCCEEDED(hr))
        hr = dstRec.Init(dst, dstPath);
    if (FAILED(hr))
        return hr;
    hr = srcRec.FilterCheck(cb);
    if (hr == S_OK && dst)
        hr = dstRec.FilterCheck(cb);
    // A filter's S_FALSE is returned as it is, before either path is walked.
    if (hr != S_OK)
        return hr;

    // The source path has to exist. Missing parts of the destination path may be created only with
    // CREATE.
    hr = srcRec.WalkTo(false, YX_STGOPEN_EXISTING, ctx);
    if (SUCCEEDED(hr) && dst)
        hr = dstRec.WalkTo((flags & YX_STGOPEN_CREATE) != 0, flags, ctx);
    if (FAILED(hr))
        return hr;
    // The source decides the kind for both records.
    srcRec.kind = dstRec.kind = DetectKind(srcRec, kind);

    YxP<IYxPrm> request, working;
    YxP<IYxDisp> workingDisp;
    hr = PrepareRequest(bag, srcRec.storage, dstRec.storage, request);
    if (SUCCEEDED(hr))
        hr = YxPrmCreate(working.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = workingDisp.Query(working);
    if (FAILED(hr))
        return hr;
    // Without a request PropertyStep would have nothing to work on, so its flags go.
    if (!request)
        flags &= ~kPropFlags;
    Operation operation(ctx, request, working, workingDisp);

    if ((code & YX_OBJOP_EMPTY_FIRST) && dst)
    {
        // The destination's contents go; the element itself stays for the copy.
        Elem none;
        // With this mark Engine deletes the contents but leaves the element. It must be off again
        // before the copy.
        dstRec.deleteByParent = 1;
        hr = operation.Engine(dstRec, none, YX_STGOPEN_EXISTING, YX_OBJOP_DEL, 0);
        dstRec.deleteByParent = 0;
        // Lets go of the object that was opened for emptying, so that the copy opens the
        // destination with its own flags.
        dstRec.SetObject(nullptr);
        // A destination not there yet has nothing to empty.
        if (FAILED(hr) && hr != YX_E_NOT_FOUND)
            return hr;
    }
    return operation.Engine(srcRec, dstRec, flags, op, 0);
}

// The unnamed kind parameter is ignored, as the kind is detected from the source. Bad arguments
// and paths that cannot be walked give -2, like any other failure.
int STDMETHODCALLTYPE YxPropStgMgrApi::Compare(IYxPropStg* src, const wchar_t* srcPath, uint32_t,
                                               const wchar_t* dstPath, uint32_t options, IYxPropStg* dst, IYxDisp* bag,
                                               YX_STGCOPY_CTX* ctx)
{
    if (!src || srcPath == YX_STGPATH_SAME)
        return -2;
    if (!dst)
        dst = src;
    if (dstPath == YX_STGPATH_SAME)
        dstPath = srcPath;
    Elem srcRec, dstRec;
    if (FAILED(srcRec.Init(src, srcPath)) || FAILED(dstRec.Init(dst, dstPath)) ||
        FAILED(srcRec.WalkTo(false, YX_STGOPEN_EXISTING, ctx)) ||
        FAILED(dstRec.WalkTo(false, YX_STGOPEN_EXISTING, ctx)))
        return -2;
    srcRec.kind = dstRec.kind = DetectKind(srcRec, 0);
    YxP<IYxPrm> request;
    if (FAILED(PrepareRequest(bag, srcRec.storage, dstRec.storage, request)))
        return -2;
    Comparison comparison(options, ctx, request);
    return comparison.Elements(srcRec, dstRec, 0);
}
