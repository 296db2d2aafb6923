// Heap classes with class objects for the value copy, comparison and saved-form
// tests: a savable, assignable object holding a number and a text, and an
// array object whose elements are values of one kind.
#pragma once

#include "YxGenI/ObjSaveLoad.h"
#include "YxGenI/ValCopy.h"

#include <memory>
#include <vector>

// {6C1F3B52-9D2A-4E1B-8F00-5A7D3C2B1E01}
extern const CLSID CLSID_TestSavable;
// {6C1F3B52-9D2A-4E1B-8F00-5A7D3C2B1E02}
extern const CLSID CLSID_TestOtherSavable;
// {6C1F3B52-9D2A-4E1B-8F00-5A7D3C2B1E03}
extern const CLSID CLSID_TestArr;

class TestSavable : public ObjImplBase, public IYxSaveLoad, public IYxObjAssign
{
    YX_DECLARE_CLASS(TestSavable)

public:
    using YxItfs = YxItfList<IYxSaveLoad, IYxObjAssign>;

    uint32_t number = 0;
    int saves = 0, loads = 0, assigns = 0;

    static TestSavable* Of(IUnknown* obj);

    // Own data: byte 1, then the number (4 bytes).
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t flags) override;
    STDMETHODIMP Load(IYxSeqStm* stm, uint32_t flags) override;
    STDMETHODIMP AssignFrom(IUnknown* src, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx) override;
    int STDMETHODCALLTYPE Compare(IUnknown* other, uint32_t options, YX_STGCOPY_CTX* ctx) override;
};

// The same layout under another class id.
class TestOtherSavable : public TestSavable
{
    YX_DECLARE_CLASS(TestOtherSavable)
};

class TestArr : public ObjImplBase, public IYxArr, public IYxSaveLoad
{
    YX_DECLARE_CLASS(TestArr)

public:
    using YxItfs = YxItfList<IYxArr, IYxSaveLoad>;

    uint32_t elemKind = 0;
    std::vector<std::unique_ptr<YX_VAL>> elems;

    static TestArr* Of(IUnknown* obj);
    YX_VAL& At(uint32_t i) { return *elems[i]; }

    uint32_t STDMETHODCALLTYPE GetElemKind() override { return elemKind; }
    uint32_t STDMETHODCALLTYPE GetCount() override { return static_cast<uint32_t>(elems.size()); }
    HRESULT STDMETHODCALLTYPE SetCount(uint32_t count) override;
    HRESULT STDMETHODCALLTYPE ElemValue(uint32_t index, YX_VAL* val, YX_VALOP op, uint32_t level,
                                        YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE InsertAt(uint32_t) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveAt(uint32_t) override { return E_NOTIMPL; }
    // Own data: byte 1, compact count, each element's saved value.
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t flags) override;
    STDMETHODIMP Load(IYxSeqStm* stm, uint32_t flags) override;
};

typedef IYxEntryPointT<IUnknown> IEntryPoint_TestObj;

YxP<IUnknown> NewSavable(uint32_t number, bool other = false);
YxP<IYxArr> NewTestArr(uint32_t elemKind, const std::vector<uint32_t>& numbers);
