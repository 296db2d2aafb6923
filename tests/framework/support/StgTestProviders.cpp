// The recording storage and the file-like storage of the storage tests.
#include "StgTestProviders.h"

#include <cstdio>

// The class macro gives each class the entry point a module exports; these
// test classes live in this file only and are reached through their class
// objects, so that entry point is never called.
#pragma GCC diagnostic ignored "-Wunused-function"

namespace {

// Provides two in-memory storages for tests, each with its own enumerator and leaf class. The
// recording one, rooted at "R", writes the calls it gets as text into the log of a TestRecWorld
// and answers from that world's settings; the file-like one works on a flat vector of
// TestFileLeaf. A storage or enumerator opens an element by finding the test class behind the
// object it is given, through a private id, and binding it. World and vector belong to the caller
// and must outlive every object made from them.
const IID IID_TestRecSelf = {0x5D0C9A31, 0x7B44, 0x4E0F, {0x8A, 0x11, 0x2C, 0x6E, 0x90, 0x3B, 0x51, 0x01}};
const IID IID_TestFileSelf = {0x5D0C9A31, 0x7B44, 0x4E0F, {0x8A, 0x11, 0x2C, 0x6E, 0x90, 0x3B, 0x51, 0x02}};
const IID IID_TestLeafSelf = {0x5D0C9A31, 0x7B44, 0x4E0F, {0x8A, 0x11, 0x2C, 0x6E, 0x90, 0x3B, 0x51, 0x03}};
const IID IID_TestEnumSelf = {0x5D0C9A31, 0x7B44, 0x4E0F, {0x8A, 0x11, 0x2C, 0x6E, 0x90, 0x3B, 0x51, 0x04}};

// Cuts each character down to one char, so the log is readable for ASCII names only.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Gives a borrowed pointer: the private ids are answered without AddRef, so the result must not be
// released. The cast from void* adjusts nothing, so T has to start at the address the class
// stored. That holds for the storages because TestStgBase is their only base.
template <class T>
T* SelfOf(IUnknown* obj, const IID& iid)
{
    void* p = nullptr;
    if (!obj || FAILED(YxQueryUnk(obj, iid, 0, &p)))
        return nullptr;
    return static_cast<T*>(p);
}

// A counted plain object answering IUnknown, IYxUnk, IYxPropStg and its own
// identity id (without a reference).
template <const IID& Self>
class TestStgBase : public IYxPropStg
{
public:
    // Virtual because Release deletes through this base; the derived members, such as a held
    // parent, are then destroyed too.
    virtual ~TestStgBase() {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return QueryInterfaceEx(riid, 0, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because the object may be gone by the time it is returned.
        LONG n = InterlockedDecrement(&m_refs);
        if (!n)
            delete this;
        return static_cast<ULONG>(n);
    }
    // The pointer carries a reference for the public interfaces but none for the private id, just
    // as in QueryInterfaceEx.
    void* STDMETHODCALLTYPE GetInterface(REFIID riid, uint32_t arg) override
    {
        void* p = nullptr;
        return SUCCEEDED(QueryInterfaceEx(riid, arg, &p)) ? p : nullptr;
    }
    STDMETHODIMP QueryInterfaceEx(REFIID riid, uint32_t, void** out) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, __uuidof(IYxUnk)) ||
            IsEqualGUID(riid, __uuidof(IYxPropStg)))
        {
            *out = static_cast<IYxPropStg*>(this);
            AddRef();
            return S_OK;
        }
        // Matches only objects built on the same Self id, so a recording storage is never taken
        // for a file-like one.
        if (IsEqualGUID(riid, Self))
        {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Compares objects, not paths: opening the same child twice makes two storages that are not
    // the same. A null argument gives false.
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override { return SelfOf<TestStgBase>(other, Self) == this; }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override { return YxPropStgAggregator::YxGetClassObject(); }
    // Nothing is buffered, as changes go straight into the world or the vector, so there is
    // nothing to commit.
    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }

private:
    // Starts at 1, the creator's own reference. The factory functions pass it to their caller, and
    // OpenElement hands it to a smart pointer with Attach.
    volatile LONG m_refs = 1;
};

// --- recording storage ----------------------------------------------------------------

class CTestRecStg;

// A leaf is created unbound and becomes usable through Bind, called by OpenElement or by the
// enumerator's OpenCurrent. Until then Value fails with YX_E_INVALID_STATE.
class CTestRecProp : public ObjImplBase, public IYxPropStgProp
{
    YX_DECLARE_CLASS(CTestRecProp)
public:
    using YxItfs = YxItfList<IYxPropStgProp>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        // Reached for ids outside the interface list. Both leaf classes answer this same id, so
        // SelfOf cannot tell them apart: a storage must be given leaves of the class that its own
        // GetPropClass returns.
        if (IsEqualGUID(riid, IID_TestLeafSelf))
        {
            *out = this;
            return S_OK;
        }
        return ObjImplBase::QueryInterfaceFallback(riid, arg, out);
    }
    void Bind(TestRecWorld* world, const std::wstring& path)
    {
        m_world = world;
        m_path = path;
    }
    bool STDMETHODCALLTYPE IsSame(IUnknown*) override { return false; }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*) override
    {
        if (!m_world)
            return YX_E_INVALID_STATE;
        // Reads give 1 and leave no trace in the log. Any other operation is logged without its
        // value, for example as "R\A:Set".
        if (YxValOpCode(op) == YX_OBJOP_GET)
            return val->SetUInt32(1);
        m_world->log.push_back(Narrow(m_path) + ":Set");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }

private:
    TestRecWorld* m_world = nullptr;
    std::wstring m_path;
};
typedef YxStgClassApi<CTestRecProp, IID_IYxPropEntryPoint> CTestRecPropApi;
YX_DEFINE_CLASS_API(CTestRecProp, YX_CLSID_NULL, 0, L"", IYxPropEntryPoint, CTestRecPropApi)

class CTestRecEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(CTestRecEnum)
public:
    using YxItfs = YxItfList<IYxPropStgEnum>;
    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override { return YxAddRef(m_stg.Get()); }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        // Stands before the first child, so Next has to be called before GetName returns a name.
        m_pos = -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next() override;
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override;
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override
    {
        if (hr)
            *hr = S_OK;
        return YX_STGELEM_LEAF;
    }
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp*, uint32_t) override;

private:
    YxP<IYxPropStg> m_stg;
    // Borrowed from SelfOf without a reference; m_stg holds the counted one that keeps this
    // pointer valid.
    CTestRecStg* m_rec = nullptr;
    int m_pos = -1;
};
typedef YxStgClassApi<CTestRecEnum, IID_IYxEnumEntryPoint> CTestRecEnumApi;
YX_DEFINE_CLASS_API(CTestRecEnum, YX_CLSID_NULL, 0, L"", IYxEnumEntryPoint, CTestRecEnumApi)

class CTestRecStg : public TestStgBase<IID_TestRecSelf>
{
public:
    CTestRecStg(TestRecWorld* world, const std::wstring& path, IYxPropStg* parent)
        : m_world(world), m_path(path), m_parent(parent, true)
    {}

    TestRecWorld* World() const { return m_world; }
    const std::wstring& Path() const { return m_path; }
    // Child "A" of the root becomes "R\A". Entries in the world's missing set must be full paths
    // of this form to match.
    std::wstring ChildPath(const wchar_t* name) const { return m_path + L"\\" + (name ? name : L""); }
    // The root lists the world's children; the others are empty.
    const std::vector<std::wstring>* Children() const { return m_parent ? nullptr : &m_world->children; }

    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return CTestRecEnum::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return CTestRecProp::YxGetClassObject(); }
    // Read from the world at each call, so a test can change the capabilities while the storage is
    // open.
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return m_world->caps; }

    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override
    {
        // Logged before the root check, so asking the root for its parent also leaves an entry,
        // though it returns S_FALSE and does not touch the object.
        m_world->log.push_back(Narrow(m_path) + ":Parent");
        if (!m_parent)
            return S_FALSE;
        return YxPropStgAggregator::AttachTo(object, m_parent);
    }

    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp*,
                                          uint32_t flags) override
    {
        // The longest text, a ten-digit kind and eight hex digits with two commas, takes 20
        // characters and the terminator.
        char entry[64];
        snprintf(entry, sizeof(entry), ",%u,%X", kind, flags);
        // Written before any check, so failed opens are recorded too. Name "A", kind 2 and flags
        // 0x11 on the root give "R:Open(A,2,11)", with the flags in hex.
        m_world->log.push_back(Narrow(m_path) + ":Open(" + Narrow(name ? name : L"") + entry + ")");
        std::wstring full = ChildPath(name);
        // Every name counts as present unless its full path is in the missing set. Opening a
        // missing one with YX_STGOPEN_CREATE removes it from the set, so later opens succeed
        // without that flag.
        if (m_world->missing.count(full))
        {
            if (!(flags & YX_STGOPEN_CREATE))
                return YX_E_NOT_FOUND;
            m_world->missing.erase(full);
        }
        // Without an object the call only tests for the element or creates it; this comes after
        // the missing check so that both work.
        if (!object)
            return S_OK;
        if (kind == YX_STGELEM_STG)
        {
            YxP<IYxPropStg> child;
            // Attach takes over the constructor's reference; an extra AddRef here would leak the
            // child.
            child.Attach(new CTestRecStg(m_world, full, this));
            return YxPropStgAggregator::AttachTo(object, child);
        }
        // Any kind other than YX_STGELEM_STG is handled as a leaf. By now the call is logged and a
        // missing entry may be gone, even if the object turns out to be of another class.
        CTestRecProp* leaf = SelfOf<CTestRecProp>(object, IID_TestLeafSelf);
        if (!leaf)
            return CLASS_E_CLASSNOTAVAILABLE;
        leaf->Bind(m_world, full);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp*, uint32_t,
                                       BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX*) override
    {
        char entry[64];
        snprintf(entry, sizeof(entry), ",%u,", kind);
        // Nothing is moved or copied. A null new name is logged as "-", which keeps it apart from
        // an empty one: deleting "A" of kind 1 gives "R:MoveCopy(A,1,-,move)", and a copy to "B"
        // in another storage "R:MoveCopy(A,1,B,keep,target)".
        m_world->log.push_back(Narrow(m_path) + ":MoveCopy(" + Narrow(name ? name : L"") + entry +
                               Narrow(newName ? newName : L"-") + (keepSource ? ",keep" : ",move") +
                               (target ? ",target)" : ")"));
        return m_world->moveCopyResult;
    }

private:
    TestRecWorld* m_world;
    std::wstring m_path;
    YxP<IYxPropStg> m_parent;
};

HRESULT STDMETHODCALLTYPE CTestRecEnum::Attach(IUnknown* storage)
{
    // Reset before the storage is checked, so attaching always restarts the walk. With a storage
    // of another class m_rec is null and the first Next reports the end.
    m_pos = -1;
    m_rec = SelfOf<CTestRecStg>(storage, IID_TestRecSelf);
    if (!m_rec)
        return E_NOINTERFACE;
    return m_stg.Query(storage);
}

HRESULT STDMETHODCALLTYPE CTestRecEnum::Next()
{
    const std::vector<std::wstring>* children = m_rec ? m_rec->Children() : nullptr;
    int count = children ? static_cast<int>(children->size()) : 0;
    // Stops at count and goes no further. With two children the position runs -1, 0, 1, 2, and
    // further calls stay at 2 and keep returning YX_S_ENUM_END.
    if (m_pos < count)
        ++m_pos;
    return m_pos < count ? S_OK : YX_S_ENUM_END;
}

const wchar_t* STDMETHODCALLTYPE CTestRecEnum::GetName(HRESULT* hr)
{
    if (hr)
        *hr = S_OK;
    const std::vector<std::wstring>* children = m_rec ? m_rec->Children() : nullptr;
    if (!children || m_pos < 0 || m_pos >= static_cast<int>(children->size()))
        return L"";
    // Points into the world's own list, so it is valid only until a test changes the children.
    return (*children)[m_pos].c_str();
}

HRESULT STDMETHODCALLTYPE CTestRecEnum::OpenCurrent(IUnknown* object, IYxDisp*, uint32_t)
{
    CTestRecProp* leaf = SelfOf<CTestRecProp>(object, IID_TestLeafSelf);
    if (!leaf || !m_rec)
        return CLASS_E_CLASSNOTAVAILABLE;
    // Neither logs nor looks at the missing set, unlike OpenElement. Off a child the name is
    // empty, and the leaf is bound to the parent's path with a trailing backslash.
    leaf->Bind(m_rec->World(), m_rec->ChildPath(GetName(nullptr)));
    return S_OK;
}

// --- file-like storage --------------------------------------------------------------------

class CTestFileStg;

// Member id of a bag as a number; false when the bag lacks it.
bool BagNumber(IYxPrm* bag, uint32_t id, uint64_t* value)
{
    uint32_t i = bag->FindByName(YxPrmNumName(id));
    YX_VAL* v = i == YX_PRM_NO_INDEX ? nullptr : bag->GetAt(i, nullptr);
    if (!v)
        return false;
    // Converted into a local, so the bag's own value keeps its kind. A value that cannot be
    // converted counts as absent, and the caller's variable is left alone.
    YX_VAL n(YX_VALKIND_U64);
    if (FAILED(YxValAssign(&n, YX_VALKIND_U64, v, YX_OBJOP_SET, 7, nullptr)))
        return false;
    *value = n.data.u64;
    return true;
}

// GET fills the members the bag has (attributes as asked, the time); SET applies them.
HRESULT LeafProperties(TestFileLeaf& leaf, IYxDisp* disp, YX_VALOP op)
{
    YxP<IYxPrm> bag;
    HRESULT hr = bag.Query(disp);
    if (FAILED(hr))
        return hr;
    uint64_t v = 0;
    if (YxValOpCode(op) == YX_OBJOP_SET)
    {
        // Only the low four attribute bits are kept: 0x27 is stored as 0x7. Members the bag lacks
        // leave the leaf unchanged.
        if (BagNumber(bag, YX_STGPROP_ATTRIBUTES, &v))
            leaf.attrs = v & 0xF;
        if (BagNumber(bag, YX_STGPROP_MODIFIED, &v))
            leaf.modified = v;
        return S_OK;
    }
    uint32_t i = bag->FindByName(YxPrmNumName(YX_STGPROP_ATTRIBUTES));
    // On GET the attribute member is input as well as output: its value is the mask of the bits
    // asked for. With mask 0x1 and leaf attributes 0x3 the answer is 0x1. A member without a
    // numeric value is left as it was.
    if (i != YX_PRM_NO_INDEX && BagNumber(bag, YX_STGPROP_ATTRIBUTES, &v))
    {
        YX_VAL* m = bag->GetAt(i, nullptr);
        m->ResetToKind(YX_VALKIND_U64);
        m->data.u64 = v & leaf.attrs;
    }
    i = bag->FindByName(YxPrmNumName(YX_STGPROP_MODIFIED));
    // The time needs no input value; it is enough that the member is in the bag.
    if (i != YX_PRM_NO_INDEX)
    {
        YX_VAL* m = bag->GetAt(i, nullptr);
        m->ResetToKind(YX_VALKIND_TIME);
        m->data.u64 = leaf.modified;
    }
    return S_OK;
}

class CTestFileProp : public ObjImplBase, public IYxPropStgProp
{
    YX_DECLARE_CLASS(CTestFileProp)
public:
    using YxItfs = YxItfList<IYxPropStgProp>;
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        if (IsEqualGUID(riid, IID_TestLeafSelf))
        {
            *out = this;
            return S_OK;
        }
        return ObjImplBase::QueryInterfaceFallback(riid, arg, out);
    }
    // Keeps the name and not a pointer to the leaf, because adding or erasing leaves moves the
    // elements of the vector. The storage is only held here, never called.
    void Bind(IYxPropStg* stg, std::vector<TestFileLeaf>* leaves, const std::wstring& name)
    {
        m_stg.Assign(stg);
        m_leaves = leaves;
        m_name = name;
    }
    // Looks the leaf up again at each use, so a handle to a deleted leaf gets null and its caller
    // reports YX_E_NOT_FOUND. Callers check m_leaves first, as an unbound handle has none.
    TestFileLeaf* Leaf()
    {
        for (TestFileLeaf& l : *m_leaves)
            if (l.name == m_name)
                return &l;
        return nullptr;
    }
    bool STDMETHODCALLTYPE IsSame(IUnknown*) override { return false; }
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*) override
    {
        TestFileLeaf* leaf = m_leaves ? Leaf() : nullptr;
        if (!leaf)
            return YX_E_NOT_FOUND;
        if (YxValOpCode(op) == YX_OBJOP_GET)
            return val->SetUInt32(leaf->content);
        // Tested after the GET branch, so a read-only leaf can still be read, and before the
        // conversion, so it refuses even a value of the wrong kind.
        if (leaf->attrs & YX_STGATTR_READONLY)
            return E_ACCESSDENIED;
        // Converting into a local first means a bad value changes neither the content nor the
        // time.
        YX_VAL n(YX_VALKIND_U32);
        HRESULT hr = YxValAssign(&n, YX_VALKIND_U32, val, YX_OBJOP_SET, 7, nullptr);
        if (FAILED(hr))
            return hr;
        leaf->content = n.data.u32;
        // A fixed time lets tests compare exactly. It replaces a time set earlier through
        // Properties, so a caller that wants its own time must set it after the value.
        leaf->modified = TEST_FILE_WRITE_TIME;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t, YX_STGCOPY_CTX*) override
    {
        // The read-only attribute does not block this path, which is how it can be cleared again.
        TestFileLeaf* leaf = m_leaves ? Leaf() : nullptr;
        return leaf ? LeafProperties(*leaf, bag, op) : YX_E_NOT_FOUND;
    }

private:
    YxP<IYxPropStg> m_stg;
    std::vector<TestFileLeaf>* m_leaves = nullptr;
    std::wstring m_name;
};
typedef YxStgClassApi<CTestFileProp, IID_IYxPropEntryPoint> CTestFilePropApi;
YX_DEFINE_CLASS_API(CTestFileProp, YX_CLSID_NULL, 0, L"", IYxPropEntryPoint, CTestFilePropApi)

class CTestFileEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(CTestFileEnum)
public:
    using YxItfs = YxItfList<IYxPropStgEnum>;
    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override { return YxAddRef(m_stg.Get()); }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_pos = -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next() override
    {
        int count = m_leaves ? static_cast<int>(m_leaves->size()) : 0;
        if (m_pos < count)
            ++m_pos;
        return m_pos < count ? S_OK : YX_S_ENUM_END;
    }
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override
    {
        if (hr)
            *hr = S_OK;
        // Copied into the enumerator, so the returned pointer survives changes to the vector and
        // lasts until the next GetName. Outside the list the name is empty.
        m_name = m_leaves && m_pos >= 0 && m_pos < static_cast<int>(m_leaves->size()) ? (*m_leaves)[m_pos].name : L"";
        return m_name.c_str();
    }
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override
    {
        if (hr)
            *hr = S_OK;
        return YX_STGELEM_LEAF;
    }
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp*, uint32_t) override
    {
        CTestFileProp* leaf = SelfOf<CTestFileProp>(object, IID_TestLeafSelf);
        if (!leaf)
            return CLASS_E_CLASSNOTAVAILABLE;
        // Called for its side effect: it refreshes m_name for the current position, which may have
        // moved since the last call.
        GetName(nullptr);
        leaf->Bind(m_stg, m_leaves, m_name);
        return S_OK;
    }

private:
    YxP<IYxPropStg> m_stg;
    std::vector<TestFileLeaf>* m_leaves = nullptr;
    int m_pos = -1;
    std::wstring m_name;
};
typedef YxStgClassApi<CTestFileEnum, IID_IYxEnumEntryPoint> CTestFileEnumApi;
YX_DEFINE_CLASS_API(CTestFileEnum, YX_CLSID_NULL, 0, L"", IYxEnumEntryPoint, CTestFileEnumApi)

class CTestFileStg : public TestStgBase<IID_TestFileSelf>
{
public:
    explicit CTestFileStg(std::vector<TestFileLeaf>* leaves) : m_leaves(leaves) {}
    std::vector<TestFileLeaf>* Leaves() const { return m_leaves; }

    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override { return CTestFileEnum::YxGetClassObject(); }
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override { return CTestFileProp::YxGetClassObject(); }
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return TEST_FILE_CAPS; }
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown*) override { return S_FALSE; }

    TestFileLeaf* Find(const wchar_t* name)
    {
        // A null name is treated as the empty name, here as in OpenElement and MoveCopy.
        for (TestFileLeaf& l : *m_leaves)
            if (l.name == (name ? name : L""))
                return &l;
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override
    {
        // The storage is flat, so a request for a substorage fails even with YX_STGOPEN_CREATE.
        if (kind != YX_STGELEM_LEAF)
            return YX_E_NOT_FOUND;
        TestFileLeaf* leaf = Find(name);
        bool existed = leaf != nullptr;
        // An existing leaf is refused only when the two low flag bits are exactly
        // YX_STGOPEN_CREATE. With another of those bits set as well, the leaf is opened and the
        // call ends in YX_S_ALREADY_EXISTS.
        if (leaf && (flags & 3) == YX_STGOPEN_CREATE)
            return YX_E_ALREADY_EXISTS;
        if (!leaf)
        {
            if (!(flags & YX_STGOPEN_CREATE))
                return YX_E_NOT_FOUND;
            m_leaves->push_back(TestFileLeaf{name ? name : L""});
            // Taken after push_back, which may move all the elements.
            leaf = &m_leaves->back();
        }
        // Applied first, so that a bag given for both reads back what it set.
        if (bag && (flags & YX_STGOPEN_SETPROPS))
            LeafProperties(*leaf, bag, YX_OBJOP_SET);
        // The result is not looked at, so a bag that lacks IYxPrm does not make the open fail.
        if (bag && (flags & YX_STGOPEN_GETPROPS))
            LeafProperties(*leaf, bag, YX_OBJOP_GET);
        if (object)
        {
            CTestFileProp* prop = SelfOf<CTestFileProp>(object, IID_TestLeafSelf);
            if (!prop)
                return CLASS_E_CLASSNOTAVAILABLE;
            // Binds to the stored name, which is never null, unlike the argument.
            prop->Bind(this, m_leaves, leaf->name);
        }
        return existed && (flags & YX_STGOPEN_CREATE) ? YX_S_ALREADY_EXISTS : S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t, const wchar_t* newName, IYxDisp* bag, uint32_t,
                                       BYTE keepSource, IYxPropStg* target, YX_STGCOPY_CTX*) override
    {
        // The one supported form is a delete: a move with no new name and no target.
        if (newName || keepSource || target)
            return E_NOTIMPL;
        for (size_t i = 0; i < m_leaves->size(); ++i)
        {
            TestFileLeaf& leaf = (*m_leaves)[i];
            if (leaf.name != (name ? name : L""))
                continue;
            // Applied before the read-only test, so one call can clear the attribute and delete
            // the leaf. A bag that sets it has the opposite effect: the delete is refused and the
            // leaf keeps the new attributes.
            if (bag)
                LeafProperties(leaf, bag, YX_OBJOP_SET);
            if (leaf.attrs & YX_STGATTR_READONLY)
                return E_ACCESSDENIED;
            // The reference and the index are stale after this, so the loop must end here.
            m_leaves->erase(m_leaves->begin() + static_cast<ptrdiff_t>(i));
            return S_OK;
        }
        return YX_E_NOT_FOUND;
    }

private:
    std::vector<TestFileLeaf>* m_leaves;
};

HRESULT STDMETHODCALLTYPE CTestFileEnum::Attach(IUnknown* storage)
{
    m_pos = -1;
    CTestFileStg* stg = SelfOf<CTestFileStg>(storage, IID_TestFileSelf);
    if (!stg)
        return E_NOINTERFACE;
    // The vector pointer is borrowed from the storage, and the counted reference taken next keeps
    // that storage alive for GetStorage and OpenCurrent.
    m_leaves = stg->Leaves();
    return m_stg.Query(storage);
}

}  // namespace

// The null parent makes this the root: it lists the world's children and has no parent to open.
// The caller receives the only reference and must release it.
HRESULT TestNewRecordingStg(TestRecWorld* world, IYxPropStg** out)
{
    *out = new CTestRecStg(world, L"R", nullptr);
    return S_OK;
}

// Storages made on the same vector see each other's changes at once, since none keeps a copy. The
// caller owns the returned reference.
HRESULT TestNewFileLikeStg(std::vector<TestFileLeaf>* leaves, IYxPropStg** out)
{
    *out = new CTestFileStg(leaves);
    return S_OK;
}
