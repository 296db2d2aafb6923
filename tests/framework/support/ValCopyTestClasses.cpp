/*
 * Implements a savable number object and an array of values, with the functions that create and
 * fill them. Both save a leading byte 1 and then their own data, and refuse any other first byte
 * on load. Interface pointers are turned back into the concrete classes by the Of functions, on
 * which assignment, comparison and the creating functions rely.
 */
#include "ValCopyTestClasses.h"
#include "TestNewObj.h"

#include "YxGenI/Transfer.h"

const CLSID CLSID_TestSavable = {0x6C1F3B52, 0x9D2A, 0x4E1B, {0x8F, 0x00, 0x5A, 0x7D, 0x3C, 0x2B, 0x1E, 0x01}};
const CLSID CLSID_TestOtherSavable = {0x6C1F3B52, 0x9D2A, 0x4E1B, {0x8F, 0x00, 0x5A, 0x7D, 0x3C, 0x2B, 0x1E, 0x02}};
const CLSID CLSID_TestArr = {0x6C1F3B52, 0x9D2A, 0x4E1B, {0x8F, 0x00, 0x5A, 0x7D, 0x3C, 0x2B, 0x1E, 0x03}};

YX_DEFINE_CLASS(TestSavable, CLSID_TestSavable, 0, L"", IEntryPoint_TestObj)
YX_DEFINE_CLASS(TestOtherSavable, CLSID_TestOtherSavable, 0, L"", IEntryPoint_TestObj)
YX_DEFINE_CLASS(TestArr, CLSID_TestArr, 0, L"", IEntryPoint_TestObj)

TestSavable* TestSavable::Of(IUnknown* obj)
{
    YxP<IYxSaveLoad> s;
    if (FAILED(s.Query(obj)))
        return nullptr;
    // The query proves only that obj has IYxSaveLoad, which a TestArr has too, so callers must
    // pass a TestSavable or a class derived from it. The result carries no reference: it is good
    // only while obj is kept alive.
    return static_cast<TestSavable*>(s.Get());
}

STDMETHODIMP TestSavable::Save(IYxSeqStm* stm, uint32_t)
{
    ++saves;
    // The number goes out low byte first: 0x01020304 is saved as 01 04 03 02 01.
    BYTE b[5] = {1, (BYTE)number, (BYTE)(number >> 8), (BYTE)(number >> 16), (BYTE)(number >> 24)};
    return YxStmWriteExact(stm, b, 5);
}

STDMETHODIMP TestSavable::Load(IYxSeqStm* stm, uint32_t)
{
    ++loads;
    BYTE b[5];
    HRESULT hr = YxStmReadExact(stm, b, 5);
    if (FAILED(hr))
        return hr;
    if (b[0] != 1)
        return YX_E_FILE_CORRUPT;
    // The top byte is made unsigned before the shift, because 0x80 << 24 does not fit an int. A
    // failed load never gets here and leaves number as it was.
    number = b[1] | (b[2] << 8) | (b[3] << 16) | ((uint32_t)b[4] << 24);
    return S_OK;
}

STDMETHODIMP TestSavable::AssignFrom(IUnknown* src, uint32_t op, uint32_t, YX_STGCOPY_CTX*)
{
    ++assigns;
    TestSavable* other = Of(src);
    if (!other)
        return E_NOINTERFACE;
    // With 5 here and 3 in the source, an ADD gives 8 and any other operation gives 3.
    if ((op & YX_OBJOP_MASK) == YX_OBJOP_ADD)
        number += other->number;
    else
        number = other->number;
    return S_OK;
}

int STDMETHODCALLTYPE TestSavable::Compare(IUnknown* other, uint32_t, YX_STGCOPY_CTX*)
{
    TestSavable* o = Of(other);
    // -2 stands apart from the three order results and means that other cannot be compared. A
    // TestOtherSavable can be, by its number alone.
    if (!o)
        return -2;
    return number < o->number ? -1 : number > o->number ? 1 : 0;
}

TestArr* TestArr::Of(IUnknown* obj)
{
    YxP<IYxArr> a;
    if (FAILED(a.Query(obj)))
        return nullptr;
    return static_cast<TestArr*>(a.Get());
}

HRESULT STDMETHODCALLTYPE TestArr::SetCount(uint32_t count)
{
    // Refused before anything changes, so a huge count read by Load allocates no elements.
    if (count > 100000)
        return E_OUTOFMEMORY;
    while (elems.size() > count)
        elems.pop_back();
    // New elements take the current elemKind, so it has to be set before the array grows; existing
    // ones keep their kind.
    while (elems.size() < count)
        elems.emplace_back(new YX_VAL(elemKind));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestArr::ElemValue(uint32_t index, YX_VAL* val, YX_VALOP op, uint32_t level,
                                             YX_STGCOPY_CTX* ctx)
{
    if (index >= elems.size())
        return YX_E_INDEX_RANGE;
    YX_VAL* e = elems[index].get();
    // With elemKind 0, every operation but a GET is given the whole element. A GET, or any
    // operation on an array with a set kind, works on the data under the element's own kind.
    if (!elemKind && (op & YX_OBJOP_MASK) != YX_OBJOP_GET)
        return YxValAssign(e, 0, val, op, level, ctx);
    return YxValAssignData(e->kind, &e->flags, &e->data, YxValKindSize(e->kind), val, op, level, ctx);
}

STDMETHODIMP TestArr::Save(IYxSeqStm* stm, uint32_t flags)
{
    BYTE v = 1;
    HRESULT hr = YxStmWriteExact(stm, &v, 1);
    if (SUCCEEDED(hr))
        hr = YxStmWriteLen(stm, GetCount());
    // The first failure ends the loop and is returned; what was written before it stays in the
    // stream.
    for (uint32_t i = 0; SUCCEEDED(hr) && i < GetCount(); ++i)
        hr = YX_VAL::Save(elems[i].get(), stm, flags);
    return hr;
}

STDMETHODIMP TestArr::Load(IYxSeqStm* stm, uint32_t flags)
{
    BYTE v = 0;
    HRESULT hr = YxStmReadExact(stm, &v, 1);
    if (FAILED(hr))
        return hr;
    if (v != 1)
        return YX_E_FILE_CORRUPT;
    UINT count = 0;
    hr = YxStmReadLen(stm, &count);
    // The elements must exist before the loop loads into them. The saved form holds no elemKind,
    // so the array keeps the one it had, and a failure midway leaves it at the new count.
    if (SUCCEEDED(hr))
        hr = SetCount(count);
    for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i)
        hr = YX_VAL::Load(elems[i].get(), stm, flags);
    return hr;
}

YxP<IUnknown> NewSavable(uint32_t number, bool other)
{
    YxP<IUnknown> obj = other ? NewByEntryPoint<TestOtherSavable, IUnknown>(CLSID_TestOtherSavable)
                              : NewByEntryPoint<TestSavable, IUnknown>(CLSID_TestSavable);
    if (TestSavable* s = TestSavable::Of(obj))
        s->number = number;
    return obj;
}

YxP<IYxArr> NewTestArr(uint32_t elemKind, const std::vector<uint32_t>& numbers)
{
    YxP<IUnknown> obj = NewByEntryPoint<TestArr, IUnknown>(CLSID_TestArr);
    YxP<IYxArr> arr;
    arr.Query(obj);
    if (TestArr* a = TestArr::Of(arr))
    {
        // The kind comes before SetCount, which builds the elements with it, and SetCount before
        // At, which does not check its index.
        a->elemKind = elemKind;
        a->SetCount(static_cast<uint32_t>(numbers.size()));
        for (size_t i = 0; i < numbers.size(); ++i)
            a->At(static_cast<uint32_t>(i)).SetUInt32(numbers[i]);
    }
    return arr;
}
