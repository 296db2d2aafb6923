#include "ObjTestClasses.h"

#include <gtest/gtest.h>

namespace {

// A counted object that deletes itself at zero and reports it.
class Probe : public IYxTestC
{
public:
    explicit Probe(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    virtual ~Probe()
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, __uuidof(IYxTestC)))
            return E_NOINTERFACE;
        *out = static_cast<IYxTestC*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --refs;
        if (n == 0)
            delete this;
        return n;
    }
    int STDMETHODCALLTYPE C() override { return 3; }

    ULONG refs = 1;

private:
    bool* m_destroyed;
};

TEST(SmartPtr, AssignOfHeldLastReferenceKeepsObject)
{
    bool destroyed = false;
    Probe* p = new Probe(&destroyed);
    YxP<IYxTestC> held(p, false);
    held.Assign(p);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(1u, p->refs);
    held = held;  // copy-assignment to itself, the same rule
    EXPECT_EQ(1u, p->refs);
    held = nullptr;
    EXPECT_TRUE(destroyed);
}

TEST(SmartPtr, ConstructCopyMoveAndDetach)
{
    Probe* p = new Probe;
    {
        YxP<IYxTestC> a(p, true);  // adds: 2
        YxP<IYxTestC> b(a);        // 3
        YxP<IYxTestC> c(std::move(b));
        EXPECT_EQ(nullptr, b.Get());
        EXPECT_EQ(3u, p->refs);
        YxP<IYxTestC> d;
        d = std::move(c);
        EXPECT_EQ(3u, p->refs);
        IYxTestC* raw = d.Detach();
        EXPECT_EQ(3u, p->refs);
        EXPECT_FALSE(d);
        d.Attach(raw);  // takes the reference back without counting
        EXPECT_EQ(3u, p->refs);
        EXPECT_EQ(3, d->C());
    }
    EXPECT_EQ(1u, p->refs);

    YxP<IYxTestC> owned;
    YxP<IYxTestC>::FromOwned(owned, p);  // p's own reference passes to the holder
    EXPECT_EQ(1u, p->refs);
    YxP<IYxTestC> empty(nullptr, true);
    EXPECT_FALSE(empty);
}

TEST(SmartPtr, QueryKeepsHolderOnFailure)
{
    Probe* p = new Probe;
    YxP<IYxTestC> held(p, false);
    YxP<IYxTestC> target(held);
    EXPECT_EQ(2u, p->refs);

    EXPECT_EQ(E_INVALIDARG, target.Query(nullptr));
    EXPECT_EQ(p, target.Get());

    auto objEp = YxP<IEntryPoint_CTestObj>();
    HRESULT hr = S_OK;
    objEp.CreateFrom(&CTestObj::GetClassObject, &CLSID_CTestObj, &hr);
    ASSERT_EQ(S_OK, hr);
    YxP<IYxUnk> obj(objEp->CreateObject(&hr, nullptr, 0, nullptr), false);
    ASSERT_TRUE(obj);
    EXPECT_EQ(E_NOINTERFACE, target.Query(obj));  // CTestObj has no IYxTestC
    EXPECT_EQ(p, target.Get());
    EXPECT_EQ(2u, p->refs);

    Probe* q = new Probe;
    YxP<IYxTestC> other(q, false);
    EXPECT_EQ(S_OK, target.Query(other));  // success releases the old content
    EXPECT_EQ(q, target.Get());
    EXPECT_EQ(1u, p->refs);
    EXPECT_EQ(2u, q->refs);
}

// Attach takes over a reference the caller owns, so the old one must go even
// when it is a reference to the same object.
TEST(SmartPtr, AttachOfSameObjectReleasesOldReference)
{
    bool destroyed = false;
    Probe* p = new Probe(&destroyed);
    {
        YxP<IYxTestC> a(p, false);
        YxP<IYxTestC> b(a);  // 2
        a = std::move(b);    // a's old reference is replaced by b's
        EXPECT_EQ(1u, p->refs);
        EXPECT_EQ(S_OK, a.Query(a.Get()));  // the query's reference replaces the held one
        EXPECT_EQ(1u, p->refs);
    }
    EXPECT_TRUE(destroyed);
}

int g_fnCalls = 0;
HRESULT STDAPICALLTYPE CountingGetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    ++g_fnCalls;
    return CTestObj::GetClassObject(clsid, riid, out);
}

TEST(SmartPtr, CreateFromStopsAtEarlierFailure)
{
    g_fnCalls = 0;
    YxP<IEntryPoint_CTestObj> ep;
    HRESULT hr = E_FAIL;
    ep.CreateFrom(&CountingGetClassObject, &CLSID_CTestObj, &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_FALSE(ep);
    EXPECT_EQ(0, g_fnCalls);

    hr = S_OK;
    ep.CreateFrom(nullptr, &CLSID_CTestObj, &hr);
    EXPECT_EQ(E_INVALIDARG, hr);
    EXPECT_FALSE(ep);

    hr = S_OK;
    ep.CreateFrom(&CountingGetClassObject, &CLSID_CTestObj, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(ep);
    EXPECT_EQ(1, g_fnCalls);

    // A factory holder asks for IClassFactory, not for the class id.
    YxP<IClassFactory> factory;
    factory.CreateFrom(&CountingGetClassObject, &CLSID_CTestObj, &hr);
    EXPECT_EQ(S_OK, hr);
    ASSERT_TRUE(factory);
    void* unk = nullptr;
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, &unk));
    static_cast<IUnknown*>(unk)->Release();
    EXPECT_EQ(0, CTestObj::s_live);
}

// A class whose counting IUnknown part comes second.
class FirstPart
{
public:
    virtual ~FirstPart() {}
    virtual int Tag() { return 7; }
};
class SecondPartClass : public FirstPart, public Probe
{};

TEST(SmartPtr, SecondPartFormCountsThroughInterface)
{
    YxP<SecondPartClass, IYxTestC> fromNull(static_cast<IYxTestC*>(nullptr), true);
    EXPECT_EQ(nullptr, fromNull.Get());  // null is not adjusted

    SecondPartClass* obj = new SecondPartClass;
    IYxTestC* itf = obj;
    ASSERT_NE(static_cast<void*>(obj), static_cast<void*>(itf));  // the layout this form is for
    YxP<SecondPartClass, IYxTestC> held(itf, true);
    EXPECT_EQ(obj, held.Get());
    EXPECT_EQ(7, held->Tag());
    EXPECT_EQ(2u, obj->refs);
    YxP<SecondPartClass, IYxTestC> other;
    EXPECT_EQ(itf, other.AssignAdjusted(itf));
    EXPECT_EQ(obj, other.Get());
    EXPECT_EQ(3u, obj->refs);
    other = nullptr;
    held = nullptr;
    EXPECT_EQ(1u, obj->refs);
    obj->Release();
}

// A record-like class reaching IUnknown through a virtual base.
class VirtualBase : public IUnknown
{
public:
    virtual ~VirtualBase() {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};
class Record : public FirstPart, public virtual VirtualBase
{};

TEST(SmartPtr, VirtualBaseFormCountsThroughVirtualBase)
{
    Record rec;
    {
        YxP<Record, IUnknown> held(&rec, true);
        EXPECT_EQ(2u, rec.refs);
        YxP<Record, IUnknown> copy(held);
        EXPECT_EQ(3u, rec.refs);
    }
    EXPECT_EQ(1u, rec.refs);
}

}  // namespace
