// Small framework classes shared by the object, class-object and smart
// pointer tests.
#pragma once

#include "YxGenI.h"

struct IYxTestA : public IYxUnk
{
    virtual int STDMETHODCALLTYPE A() = 0;
};
YX_DECLARE_IID(IYxTestA, 0x6C1B7A20, 0x1F0E, 0x4C55, 0x9E, 0x11, 0x30, 0x41, 0x52, 0x63, 0x74, 0x01)

struct IYxTestB : public IYxUnk
{
    virtual int STDMETHODCALLTYPE B() = 0;
};
YX_DECLARE_IID(IYxTestB, 0x6C1B7A20, 0x1F0E, 0x4C55, 0x9E, 0x11, 0x30, 0x41, 0x52, 0x63, 0x74, 0x02)

// A plain COM interface (no IYxUnk).
struct IYxTestC : public IUnknown
{
    virtual int STDMETHODCALLTYPE C() = 0;
};
YX_DECLARE_IID(IYxTestC, 0x6C1B7A20, 0x1F0E, 0x4C55, 0x9E, 0x11, 0x30, 0x41, 0x52, 0x63, 0x74, 0x03)

extern const CLSID CLSID_CTestObj;
extern const CLSID CLSID_CTestApiObj;
extern const CLSID CLSID_CTestClone;
extern const CLSID CLSID_CTestHookA;
extern const CLSID CLSID_CTestHookB;

// Two interfaces at fixed offsets; counts its live instances.
class CTestObj : public ObjImplBase, public IYxTestA, public IYxTestB
{
    YX_DECLARE_CLASS(CTestObj)
public:
    using YxItfs = YxItfList<IYxTestA, IYxTestB>;
    CTestObj() { ++s_live; }
    ~CTestObj() override { --s_live; }
    int STDMETHODCALLTYPE A() override { return 1; }
    int STDMETHODCALLTYPE B() override { return 1; }
    static int s_live;
};
typedef IYxEntryPointT<IYxUnk> IEntryPoint_CTestObj;

// Initialised with arguments: InitApi(value, result) returns result.
class CTestApiObj : public ObjApiImplBase, public IYxTestA
{
    YX_DECLARE_CLASS(CTestApiObj)
public:
    using YxItfs = YxItfList<IYxTestA>;
    HRESULT InitApi(int value, HRESULT result)
    {
        m_value = value;
        return result;
    }
    int STDMETHODCALLTYPE A() override { return m_value; }

private:
    int m_value = -1;
};
typedef IYxEntryPointT<IYxTestA, int, HRESULT> IEntryPoint_CTestApiObj;

// Without a public id or creation; instances never go to caller memory.
class CTestHidden : public ObjImplBase
{
    YX_DECLARE_CLASS(CTestHidden)
};

// Answers IYxObjClone with a result the test chooses.
class CTestClone : public ObjImplBase, public IYxObjClone
{
    YX_DECLARE_CLASS(CTestClone)
public:
    using YxItfs = YxItfList<IYxObjClone>;
    HRESULT STDMETHODCALLTYPE CreateLike(void** out) override
    {
        *out = nullptr;
        return s_cloneResult;
    }
    static HRESULT s_cloneResult;
};
typedef IYxEntryPointT<IYxUnk> IEntryPoint_CTestClone;

// Class objects whose module hooks count their calls.
template <int N>
class CountingApi : public ObjApiImplBase
{
public:
    HRESULT Constr() override
    {
        ++s_inits;
        return s_result;
    }
    void OnClassTerm() override { ++s_terms; }
    static int s_inits;
    static int s_terms;
    static HRESULT s_result;
};
template <int N>
int CountingApi<N>::s_inits = 0;
template <int N>
int CountingApi<N>::s_terms = 0;
template <int N>
HRESULT CountingApi<N>::s_result = S_OK;

class CTestHookA : public ObjImplBase
{
    YX_DECLARE_CLASS(CTestHookA)
};
class CTestHookB : public ObjImplBase
{
    YX_DECLARE_CLASS(CTestHookB)
};
