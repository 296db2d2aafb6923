// Small objects for the value and member-table tests: a script-visible object
// that can also act as an array, and a storage element, each counting its
// references so that a test sees every reference a value keeps or leaks.
#pragma once

#include "YxGenI/Disp.h"
#include "YxGenI/Val.h"

#include <vector>

// Answers IUnknown always, IYxDisp and IYxArr when asked to. Lives on the stack;
// the count only records what values hold.
class TestObj : public CYxDispImpl, public IYxArr
{
    YX_DISP_CLASS(TestObj)

public:
    TestObj(bool disp, bool arr, uint32_t elemKind = YX_VALKIND_U32, uint32_t count = 0)
        : m_disp(disp), m_arr(arr), m_elemKind(elemKind)
    {
        SetCount(count);
    }
    ~TestObj()
    {
        for (YX_VAL* v : m_elems)
            delete v;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (riid == IID_IUnknown)
            *out = static_cast<IYxDisp*>(this);
        else if (m_disp && riid == __uuidof(IYxDisp))
            *out = static_cast<IYxDisp*>(this);
        else if (m_arr && riid == __uuidof(IYxArr))
            *out = static_cast<IYxArr*>(this);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return (ULONG)--m_refs; }

    IUnknown* Unk() { return static_cast<IYxDisp*>(this); }
    IYxDisp* Disp() { return static_cast<IYxDisp*>(this); }
    IYxArr* Arr() { return static_cast<IYxArr*>(this); }

    // IYxArr: elements of one kind, read and written with the value assignment.
    uint32_t STDMETHODCALLTYPE GetElemKind() override { return m_elemKind; }
    uint32_t STDMETHODCALLTYPE GetCount() override { return (uint32_t)m_elems.size(); }
    HRESULT STDMETHODCALLTYPE SetCount(uint32_t count) override
    {
        while (m_elems.size() > count)
        {
            delete m_elems.back();
            m_elems.pop_back();
        }
        while (m_elems.size() < count)
            m_elems.push_back(new YX_VAL(m_elemKind));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ElemValue(uint32_t index, YX_VAL* val, YX_VALOP op, uint32_t level,
                                        YX_STGCOPY_CTX* ctx) override
    {
        if (index >= m_elems.size())
            return YX_E_INDEX_RANGE;
        YX_VAL* e = m_elems[index];
        return YxValAssignData(e->kind, &e->flags, &e->data, YxValKindSize(e->kind), val, op, level, ctx);
    }
    HRESULT STDMETHODCALLTYPE InsertAt(uint32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAt(uint32_t) override { return E_NOTIMPL; }

    YX_VAL& Elem(uint32_t i) { return *m_elems[i]; }

    int m_refs = 0;

private:
    bool m_disp;
    bool m_arr;
    uint32_t m_elemKind;
    std::vector<YX_VAL*> m_elems;
};

// A storage element holding one value.
struct TestProp : public IUnknown
{
    explicit TestProp(uint32_t kind) : m_field(kind) {}

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return (ULONG)--m_refs; }

    HRESULT Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
    {
        ++m_calls;
        return YxValAssignData(m_field.kind, &m_field.flags, &m_field.data, YxValKindSize(m_field.kind), val, op, level,
                               ctx);
    }

    YX_VAL m_field;
    int m_refs = 0;
    int m_calls = 0;
};
