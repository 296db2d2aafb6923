// The record-type registry and its two companion classes (filters and
// orderings over records, which only hold what they are given).
#include "YxGenI/Fbj.h"
#include "YxGenI/Transfer.h"

// Keeps record types in an array sorted by type id and looks them up there by binary search. Type
// descriptions reach it as nodes of a linked list: RegisterList walks such a list and hands each
// description to Register, which builds a format object and inserts it at its sorted place.
// FindFmt and Unregister then work by id alone. A lock passed in at creation guards the array,
// shared for lookups and exclusive for changes. The filter and ordering classes are separate
// objects that the registry exposes through their class objects.
const CLSID CLSID_YxFbjs = {0x5A04724C, 0xDEB5, 0x4C48, {0x82, 0x23, 0x4B, 0x54, 0x3C, 0x83, 0x6D, 0x2B}};
const CLSID CLSID_YxFlt = {0x1EA47AE6, 0x68C8, 0x469E, {0xBE, 0x85, 0xCB, 0xB7, 0x3D, 0xA5, 0x0C, 0x39}};
const CLSID CLSID_YxOrd = {0x2210FCF4, 0x31BC, 0x496E, {0xA4, 0x42, 0x3F, 0x7B, 0x75, 0xEB, 0x54, 0xD5}};

// Constant-initialised, so the head is already null before any dynamic initialiser runs and a push
// during static start-up cannot be wiped out later.
YX_FBJ_TYPE_NODE* g_yxFbjTypeList = nullptr;

// Links the caller's node itself rather than a copy, so the node must outlive the list. Pushing
// the node that is already the head would make it point to itself. No lock is taken, so concurrent
// pushes need outside serialisation.
void YxFbjTypeListPush(YX_FBJ_TYPE_NODE* node)
{
    if (!node)
        return;
    node->next = g_yxFbjTypeList;
    g_yxFbjTypeList = node;
}

// The generic record goes onto the list before any type of the application.
YX_FBJ_REGISTER_AT(YxFmtObjRecord, YX_INIT_PRIO_RECORD_TYPES)

namespace {

// A stream error takes precedence over the caller's result, which is returned only once the
// version byte has been written.
HRESULT SaveVersionThen(IYxSeqStm* stm, HRESULT then)
{
    BYTE v = 1;
    HRESULT hr = YxStmWriteExact(stm, &v, 1);
    return FAILED(hr) ? hr : then;
}

HRESULT LoadVersionThen(IYxSeqStm* stm, HRESULT then)
{
    BYTE v = 0;
    HRESULT hr = YxStmReadExact(stm, &v, 1);
    if (FAILED(hr))
        return hr;
    // Version 1 is the sole accepted value; a byte of 0 or 2 is reported as corruption, distinct
    // from a read failure.
    return v == 1 ? then : YX_E_FILE_CORRUPT;
}

struct FltEntry
{
    YxP<IUnknown> obj;
    uint32_t flag;
    FltEntry() : flag(0) {}
};

}  // namespace

class YxFlt : public ObjApiImplBase, public IYxFlt, public IYxSaveLoad
{
    YX_DECLARE_CLASS(YxFlt)
public:
    using YxItfs = YxItfList<IYxFlt, IYxSaveLoad>;
    HRESULT InitApi(IUnknown* obj, uint32_t flags)
    {
        m_obj.Assign(obj);
        m_flags = flags;
        return S_OK;
    }
    // Hands out a new reference, which the caller must release.
    IUnknown* STDMETHODCALLTYPE GetObject() override { return YxAddRef(m_obj.Get()); }
    uint32_t STDMETHODCALLTYPE GetFlags() override { return m_flags; }
    uint32_t STDMETHODCALLTYPE Reserved5() override { return 0; }
    uint32_t STDMETHODCALLTYPE Reserved6() override { return 0; }
    uint32_t STDMETHODCALLTYPE Reserved7() override { return 0; }
    uint32_t STDMETHODCALLTYPE GetCount() override { return m_entries.GetCount(); }
    uint32_t STDMETHODCALLTYPE Reserved9() override { return 0; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE Reserved11() override {}
    uint32_t STDMETHODCALLTYPE Reserved12() override { return 0; }
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t) override { return SaveVersionThen(stm, E_FAIL); }
    STDMETHODIMP Load(IYxSeqStm* stm, uint32_t) override { return LoadVersionThen(stm, E_FAIL); }

private:
    YxP<IUnknown> m_obj;
    uint32_t m_flags = 0;
    YxArrDataT<FltEntry> m_entries;
};
YX_DEFINE_CLASS(YxFlt, CLSID_YxFlt, 0, L"Record filter", IEntryPoint_YxFlt)

class YxOrd : public ObjApiImplBase, public IYxOrd, public IYxSaveLoad
{
    YX_DECLARE_CLASS(YxOrd)
public:
    using YxItfs = YxItfList<IYxOrd, IYxSaveLoad>;
    HRESULT InitApi(IUnknown* obj)
    {
        m_obj.Assign(obj);
        return S_OK;
    }
    IUnknown* STDMETHODCALLTYPE GetObject() override { return YxAddRef(m_obj.Get()); }
    uint32_t STDMETHODCALLTYPE GetCount() override { return m_entries.GetCount(); }
    uint32_t STDMETHODCALLTYPE Reserved5() override { return 0; }
    uint32_t STDMETHODCALLTYPE Reserved6() override { return 0; }
    // Returns 1 when an entry was removed and 0 when the index is out of range, so with three
    // entries index 3 yields 0.
    uint32_t STDMETHODCALLTYPE RemoveAt(uint32_t index) override
    {
        if (index >= m_entries.GetCount())
            return 0;
        m_entries.RemoveAt(index);
        return 1;
    }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t) override { return SaveVersionThen(stm, E_FAIL); }
    STDMETHODIMP Load(IYxSeqStm* stm, uint32_t) override { return LoadVersionThen(stm, E_FAIL); }

private:
    YxP<IUnknown> m_obj;
    YxArrDataT<YxP<IUnknown>> m_entries;
};
YX_DEFINE_CLASS(YxOrd, CLSID_YxOrd, 0, L"Record ordering", IEntryPoint_YxOrd)

class YxFbjs : public ObjApiImplBase, public IYxFbjs
{
    YX_DECLARE_CLASS(YxFbjs)
public:
    using YxItfs = YxItfList<IYxFbjs>;
    HRESULT InitApi(IYxMds* lock)
    {
        m_lock.Assign(lock);
        return S_OK;
    }
    // The array holds raw pointers, so the registry's reference on each format has to be given
    // back by hand here.
    ~YxFbjs() override
    {
        for (UINT i = 0; i < m_fmts.GetCount(); ++i)
            YxFmtReleaseInternal(m_fmts[i]);
        m_fmts.SetCount(0);
    }

    YxObjEp* STDMETHODCALLTYPE GetFltClass() override { return YxFlt::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetOrdClass() override { return YxOrd::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetFbjClass() override { return YxFbjGetClassObject(); }

    // Pushing prepends, so walking from the last node registers types in the order they were
    // pushed. The first failure ends the walk, and types registered before it stay. Each Register
    // call locks separately, so other threads can see a partly registered list.
    HRESULT STDMETHODCALLTYPE RegisterList(const YX_FBJ_TYPE_NODE* node) override
    {
        // Iterative from the last node, so a long list needs no deep recursion.
        if (!node)
            return S_FALSE;
        YxArrDataT<const YX_FBJ_TYPE_NODE*> nodes;
        for (const YX_FBJ_TYPE_NODE* n = node; n; n = n->next)
        {
            HRESULT hr = S_OK;
            const YX_FBJ_TYPE_NODE** slot = nodes.Add(&hr);
            if (!slot)
                return FAILED(hr) ? hr : E_OUTOFMEMORY;
            *slot = n;
            // Up to 65536 nodes are accepted. This check runs before the first Register call, so a
            // rejected list leaves the registry unchanged.
            if (nodes.GetCount() > 0x10000)
                return E_INVALIDARG;  // a list that loops back on itself
        }
        HRESULT hr = S_FALSE;
        // The test comes before the decrement, so the unsigned index ends cleanly: three nodes
        // give 2, 1, 0.
        for (UINT i = nodes.GetCount(); i-- > 0;)
        {
            hr = Register(nodes[i]->type);
            if (FAILED(hr))
                return hr;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Register(const YX_FBJ_TYPE* type) override
    {
        if (!type)
            return E_INVALIDARG;
        HRESULT hr = E_FAIL;
        // The format is built before the lock is taken, which keeps construction out of the
        // exclusive section; its id is then read from the object itself.
        IYxFmt* fmt = YxFmtCreateInstance(&hr, 0, this, type);
        if (!fmt)
            return FAILED(hr) ? hr : E_FAIL;
        LockExclusive(true);
        UINT at = 0;
        bool found = Search(fmt->GetTypeId(), &at);
        if (!found)
        {
            IYxFmt** slot = m_fmts.InsertAt(at, &hr);
            if (slot)
            {
                *slot = fmt;
                // Ownership has passed to the array. Clearing the local pointer keeps the release
                // below from dropping a format that is now registered.
                fmt = nullptr;
                hr = S_OK;
            }
        }
        else
            hr = YX_E_ALREADY_EXISTS;
        LockExclusive(false);
        // Still set only if the id was a duplicate or the insertion failed, so the unused format
        // is discarded, outside the lock.
        if (fmt)
            YxFmtReleaseInternal(fmt);
        return hr;
    }

    // Detaches the entry under the lock but releases it afterwards, so any teardown runs without
    // blocking other users. An unknown id gives S_FALSE, which is not a failure code.
    HRESULT STDMETHODCALLTYPE Unregister(uint32_t typeId) override
    {
        LockExclusive(true);
        UINT at = 0;
        IYxFmt* fmt = nullptr;
        if (Search(typeId, &at))
        {
            fmt = m_fmts[at];
            m_fmts.RemoveAt(at);
        }
        LockExclusive(false);
        if (!fmt)
            return S_FALSE;
        YxFmtReleaseInternal(fmt);
        return S_OK;
    }

    IYxFmt* STDMETHODCALLTYPE FindFmt(uint32_t typeId) override
    {
        if (m_lock)
            m_lock->LockShared(true);
        UINT at = 0;
        IYxFmt* fmt = Search(typeId, &at) ? m_fmts[at] : nullptr;
        // The reference is taken while the shared lock is held; otherwise an Unregister on another
        // thread could release the format between lookup and AddRef. The caller must release the
        // result, which is null for an unknown id.
        if (fmt)
            fmt->AddRef();
        if (m_lock)
            m_lock->LockShared(false);
        return fmt;
    }

private:
    // Needs the array sorted by ascending id and the lock held by the caller. On a miss, index
    // receives the insertion point that keeps the order: with ids 10, 20, 40, a search for 30
    // moves lo to 2, then hi to 2, and reports 2.
    bool Search(uint32_t typeId, UINT* index)
    {
        UINT lo = 0, hi = m_fmts.GetCount();
        while (lo < hi)
        {
            UINT mid = (lo + hi) / 2;
            uint32_t t = m_fmts[mid]->GetTypeId();
            if (t == typeId)
            {
                *index = mid;
                return true;
            }
            if (t < typeId)
                lo = mid + 1;
            else
                hi = mid;
        }
        *index = lo;
        return false;
    }
    void LockExclusive(bool take)
    {
        if (!m_lock)
            return;
        if (take)
            m_lock->Lock();
        else
            m_lock->Unlock();
    }

    // May be null, in which case the registry does no locking and its users must serialise access
    // themselves.
    YxP<IYxMds> m_lock;
    YxArrDataT<IYxFmt*> m_fmts;
};
YX_DEFINE_CLASS(YxFbjs, CLSID_YxFbjs, 0, L"Record types", IEntryPoint_YxFbjs)

YxObjEp* YxFbjsGetClassObject() { return YxFbjs::YxGetClassObject(); }

// Clears the output first, so a failure to get the entry point leaves the caller with null rather
// than a stale pointer.
HRESULT YxFbjsCreate(IYxFbjs** out, IYxMds* lock)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxFbjs> ep;
    HRESULT hr =
        YxFbjs::YxGetClassObject()->QueryInterfaceEx(CLSID_YxFbjs, 0, reinterpret_cast<void**>(ep.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, lock);
    return hr;
}
