#include "ObjTestClasses.h"

#include <gtest/gtest.h>

namespace {

// A plain counted object that a table row can point at.
class CountedPart : public IUnknown
{
public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};

CountedPart g_callbackTarget;

HRESULT OkButNothing(void*, REFIID, uint32_t, void**) { return S_OK; }
HRESULT FalseWithPointer(void*, REFIID, uint32_t, void** out)
{
    *out = &g_callbackTarget;
    return S_FALSE;
}
HRESULT ArgIsSeven(void*, REFIID, uint32_t arg, void** out)
{
    if (arg != 7)
        return E_NOINTERFACE;
    *out = &g_callbackTarget;
    return S_OK;
}

const IID kIidX = {0x11111111, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}};
const IID kIidY = {0x11111111, 0, 0, {2, 0, 0, 0, 0, 0, 0, 0}};
const IID kIidZ = {0x11111111, 0, 0, {3, 0, 0, 0, 0, 0, 0, 0}};
const IID kIidW = {0x11111111, 0, 0, {4, 0, 0, 0, 0, 0, 0, 0}};

// An object laid out as {part at 0, part at 8}, queried through a hand-made table.
struct TableFixture : public ::testing::Test
{
    CountedPart parts[2];
    YX_QI_ENTRY rows[5] = {
        {&kIidX, -1, &OkButNothing},
        {&kIidY, -1, &FalseWithPointer},
        {&kIidZ, static_cast<int32_t>(sizeof(CountedPart)), nullptr},
        {&kIidZ, 0, nullptr},  // shadowed: the first row wins
        {&kIidW, -1, &ArgIsSeven},
    };
    YxGuidMap map;

    void SetUp() override
    {
        map.Init();
        for (const YX_QI_ENTRY& row : rows)
            ASSERT_EQ(S_OK, map.Add(&row));
        g_callbackTarget.refs = 1;
    }
    void TearDown() override { map.Free(); }
};

TEST_F(TableFixture, CallbackRowsAndOffsets)
{
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, YxQueryByTable(&map, parts, kIidX, 0, &out));  // S_OK but nothing supplied
    EXPECT_EQ(nullptr, out);

    EXPECT_EQ(S_FALSE, YxQueryByTable(&map, parts, kIidY, 0, &out));  // passed on as is
    EXPECT_EQ(&g_callbackTarget, out);
    EXPECT_EQ(1u, g_callbackTarget.refs);  // and no reference added

    EXPECT_EQ(S_OK, YxQueryByTable(&map, parts, kIidZ, 0, &out));
    EXPECT_EQ(&parts[1], out);
    EXPECT_EQ(2u, parts[1].refs);
    EXPECT_EQ(1u, parts[0].refs);

    EXPECT_EQ(E_NOINTERFACE, YxQueryByTable(&map, parts, kIidW, 0, &out));
    EXPECT_EQ(S_OK, YxQueryByTable(&map, parts, kIidW, 7, &out));  // the argument reaches the callback
    EXPECT_EQ(2u, g_callbackTarget.refs);

    EXPECT_EQ(E_NOINTERFACE, YxQueryByTable(&map, parts, IID_IUnknown, 0, &out));
    EXPECT_EQ(kIidZ.Data1, static_cast<const YX_QI_ENTRY*>(map.Find(kIidZ))->iid->Data1);
    EXPECT_EQ(&rows[2], map.Find(kIidZ));
}

// ---------------------------------------------------------------------------
// Instances

IYxUnk* NewTestObj(IUnknown* outer = nullptr)
{
    YxP<IEntryPoint_CTestObj> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&CTestObj::GetClassObject, &CLSID_CTestObj, &hr);
    if (FAILED(hr))
        return nullptr;
    return ep->CreateObject(&hr, outer, 0, nullptr);
}

TEST(InstanceQuery, AnswersFromTableWithOneBodyPerPart)
{
    IYxUnk* obj = NewTestObj();
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(1u, YxGetRefCount(obj));

    IYxTestA* a = nullptr;
    ASSERT_EQ(S_OK, obj->QueryInterface(__uuidof(IYxTestA), reinterpret_cast<void**>(&a)));
    EXPECT_EQ(1, a->A());
    EXPECT_EQ(2u, YxGetRefCount(obj));

    // Querying from another part reaches the same object.
    IYxTestB* b = static_cast<IYxTestB*>(a->GetInterface(__uuidof(IYxTestB), 0));
    ASSERT_NE(nullptr, b);
    IUnknown* u1 = nullptr;
    IUnknown* u2 = nullptr;
    ASSERT_EQ(S_OK, a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)));
    ASSERT_EQ(S_OK, b->QueryInterfaceEx(IID_IUnknown, 0, reinterpret_cast<void**>(&u2)));
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(static_cast<IUnknown*>(obj), u1);

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, obj->QueryInterface(__uuidof(IYxTestC), &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(nullptr, obj->GetInterface(__uuidof(IYxTestC), 0));

    u1->Release();
    u2->Release();
    b->Release();
    a->Release();
    EXPECT_EQ(1, CTestObj::s_live);
    EXPECT_EQ(0u, obj->Release());
    EXPECT_EQ(0, CTestObj::s_live);
}

TEST(QueryUnk, PrefersExtendedQueryAndHandlesNull)
{
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, YxQueryUnk(nullptr, IID_IUnknown, 0, &out));
    EXPECT_EQ(nullptr, out);

    CountedPart plain;  // no IYxUnk: plain QueryInterface answers
    EXPECT_EQ(E_NOINTERFACE, YxQueryUnk(&plain, IID_IUnknown, 0, &out));

    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, YxQueryInterface(nullptr, IID_IUnknown, &hr));
    EXPECT_EQ(E_INVALIDARG, hr);

    IYxUnk* obj = NewTestObj();
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(E_FAIL, YxQueryUnkHr(obj, E_FAIL, __uuidof(IYxTestA), 0, &out));  // nothing queried
    EXPECT_EQ(1u, YxGetRefCount(obj));
    EXPECT_EQ(S_FALSE, YxQueryUnkHr(obj, S_FALSE, __uuidof(IYxTestA), 0, &out));
    ASSERT_NE(nullptr, out);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(E_NOINTERFACE, YxQueryUnkHr(obj, S_FALSE, __uuidof(IYxTestC), 0, &out));
    obj->Release();
    EXPECT_EQ(0u, YxGetRefCount(nullptr));
}

// ---------------------------------------------------------------------------
// Aggregation

// An outer object holding a CTestObj. It answers IYxTestC itself, offers its
// own IYxTestB (B() == 2) and hands IYxTestA to its inner object, whose query
// asks the outer object first: the re-entry guard must stop that loop.
class Outer : public IYxTestB, public IYxTestC
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (IsEqualGUID(riid, __uuidof(IYxTestA)))
            ++queriesA;
        else if (!IsEqualGUID(riid, __uuidof(IYxUnk)))
            ++queriesOther;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, __uuidof(IYxTestC)))
            *out = static_cast<IYxTestC*>(this);
        else if (IsEqualGUID(riid, __uuidof(IYxTestB)))
            *out = static_cast<IYxTestB*>(this);
        else if (IsEqualGUID(riid, __uuidof(IYxTestA)) && inner)
            return inner->QueryInterface(riid, out);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    void* STDMETHODCALLTYPE GetInterface(REFIID, uint32_t) override { return nullptr; }
    // Only reachable if someone wrongly uses the outer object's IYxUnk-like
    // part; plain QueryInterface is what the inner object must use.
    STDMETHODIMP QueryInterfaceEx(REFIID riid, uint32_t, void** out) override { return QueryInterface(riid, out); }
    int STDMETHODCALLTYPE B() override { return 2; }
    int STDMETHODCALLTYPE C() override { return 3; }

    ULONG refs = 1;
    int queriesA = 0;      // each would recurse without the guard
    int queriesOther = 0;  // beside the probe for IYxUnk
    IUnknown* inner = nullptr;
};

struct AggregationFixture : public ::testing::Test
{
    Outer outer;
    IYxUnk* inner = nullptr;

    void SetUp() override
    {
        inner = NewTestObj(static_cast<IYxTestC*>(&outer));
        ASSERT_NE(nullptr, inner);
        outer.inner = inner;
        ASSERT_EQ(1u, outer.refs);  // creation leaves the outer count as it was
    }
    void TearDown() override
    {
        if (inner)
            inner->Release();
        EXPECT_EQ(0, CTestObj::s_live);
    }
};

TEST_F(AggregationFixture, OuterObjectIsAskedFirst)
{
    IYxTestB* b = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(__uuidof(IYxTestB), reinterpret_cast<void**>(&b)));
    EXPECT_EQ(2, b->B());  // the outer's IYxTestB, although the inner one has its own
    b->Release();

    IYxTestC* c = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(__uuidof(IYxTestC), reinterpret_cast<void**>(&c)));
    EXPECT_EQ(3, c->C());
    c->Release();
    EXPECT_EQ(1u, outer.refs);
}

TEST_F(AggregationFixture, IdentityInterfacesStayWithInnerObject)
{
    const int before = outer.queriesOther;
    IUnknown* unk = nullptr;
    IYxUnk* yx = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
    ASSERT_EQ(S_OK, inner->QueryInterface(__uuidof(IYxUnk), reinterpret_cast<void**>(&yx)));
    EXPECT_EQ(static_cast<IUnknown*>(inner), unk);
    EXPECT_EQ(inner, yx);
    EXPECT_EQ(before, outer.queriesOther);  // the outer object was not even asked
    unk->Release();
    yx->Release();
}

TEST_F(AggregationFixture, ReentryGuardStopsOuterAskingInnerBack)
{
    const int before = outer.queriesA;
    IYxTestA* a = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(__uuidof(IYxTestA), reinterpret_cast<void**>(&a)));
    EXPECT_EQ(1, a->A());
    EXPECT_EQ(before + 1, outer.queriesA);  // asked once, no recursion
    // The guard is reset afterwards: the next query asks the outer object again.
    IYxTestA* again = static_cast<IYxTestA*>(inner->GetInterface(__uuidof(IYxTestA), 0));
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(before + 2, outer.queriesA);
    again->Release();
    a->Release();

    // Through the outer object itself: it asks the inner object, which asks
    // the outer object back once and is then answered by its own table.
    IYxTestA* viaOuter = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(__uuidof(IYxTestA), reinterpret_cast<void**>(&viaOuter)));
    EXPECT_EQ(1, viaOuter->A());
    viaOuter->Release();
}

TEST_F(AggregationFixture, LastReleaseDoesNotReleaseOuterObject)
{
    IYxTestA* a = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(__uuidof(IYxTestA), reinterpret_cast<void**>(&a)));
    EXPECT_EQ(2u, outer.refs);  // every AddRef of the inner object also counts the outer one
    EXPECT_EQ(1u, a->Release());
    EXPECT_EQ(1u, outer.refs);
    EXPECT_EQ(1, CTestObj::s_live);

    EXPECT_EQ(0u, inner->Release());
    inner = nullptr;
    outer.inner = nullptr;
    EXPECT_EQ(1u, outer.refs);  // the last Release leaves the outer object alone
    EXPECT_EQ(0, CTestObj::s_live);
}

struct QueryCtx
{
    IYxUnk* inner;
    HRESULT hr;
};

DWORD WINAPI QueryCFromThread(void* p)
{
    QueryCtx* c = static_cast<QueryCtx*>(p);
    void* out = nullptr;
    c->hr = c->inner->QueryInterface(__uuidof(IYxTestC), &out);
    if (out)
        static_cast<IUnknown*>(out)->Release();
    return 0;
}

TEST(ReentryGuard, IsPerThread)
{
    // A thread inside an outer query does not block another thread's query.
    struct Blocking : public Outer
    {
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        STDMETHODIMP QueryInterface(REFIID riid, void** out) override
        {
            if (IsEqualGUID(riid, __uuidof(IYxTestC)) && GetCurrentThreadId() != mainThread)
            {
                SetEvent(entered);
                WaitForSingleObject(go, 5000);
            }
            return Outer::QueryInterface(riid, out);
        }
        DWORD mainThread = GetCurrentThreadId();
    } outer;
    IYxUnk* inner = NewTestObj(static_cast<IYxTestC*>(&outer));
    ASSERT_NE(nullptr, inner);
    outer.inner = inner;

    QueryCtx ctx = {inner, E_FAIL};
    HANDLE thread = CreateThread(nullptr, 0, &QueryCFromThread, &ctx, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(outer.entered, 5000));
    // The other thread is inside its outer query now; this one still gets
    // the outer object's answer, not a guard refusal.
    IYxTestB* b = nullptr;
    ASSERT_EQ(S_OK, inner->QueryInterface(__uuidof(IYxTestB), reinterpret_cast<void**>(&b)));
    EXPECT_EQ(2, b->B());
    b->Release();
    SetEvent(outer.go);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    EXPECT_EQ(S_OK, ctx.hr);
    EXPECT_EQ(0u, inner->Release());
    CloseHandle(outer.entered);
    CloseHandle(outer.go);
}

// ---------------------------------------------------------------------------
// Light objects

class Light : public YxOad
{
public:
    explicit Light(int* destroyed) : m_destroyed(destroyed) {}
    ~Light() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(Oad, LastReleaseDestroysHeapObject)
{
    int destroyed = 0;
    Light* light = YxHeapNew<Light>(&destroyed);
    ASSERT_NE(nullptr, light);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOTIMPL, light->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(1u, light->LockState(0));
    EXPECT_EQ(2u, light->AddRef());
    EXPECT_EQ(1u, light->Release());
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(0u, light->Release());
    EXPECT_EQ(1, destroyed);
}

}  // namespace
