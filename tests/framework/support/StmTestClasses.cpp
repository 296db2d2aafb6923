/*
 * Makes the test streams and hands each out in an owning holder. The vector-backed kinds share one
 * template, which creates the object through its class's entry point and then sets its bytes
 * directly.
 */
#include "StmTestClasses.h"
#include "TestNewObj.h"

YX_DEFINE_CLASS(TestVecStm, YX_CLSID_NULL, 0, L"", IEntryPoint_TestStm)
YX_DEFINE_CLASS(TestPlainStm, YX_CLSID_NULL, 0, L"", IEntryPoint_TestStm)
YX_DEFINE_CLASS(TestNullStm, YX_CLSID_NULL, 0, L"", IEntryPoint_TestStm)

namespace {

template <class K>
YxP<IYxStm> NewFilled(const std::string& content, bool growable)
{
    YxP<IYxStm> stm = NewByEntryPoint<K, IYxStm>(YX_CLSID_NULL);
    if (TestVecStm* v = VecOf(stm))
    {
        // Setting data directly calls no primitive, so the counters and the position still stand
        // at 0 when the test begins.
        v->data.assign(content.begin(), content.end());
        v->growable = growable;
    }
    return stm;
}

}  // namespace

YxP<IYxStm> NewVecStm(const std::string& content, bool growable) { return NewFilled<TestVecStm>(content, growable); }
YxP<IYxStm> NewPlainStm(const std::string& content, bool growable)
{
    return NewFilled<TestPlainStm>(content, growable);
}

TestVecStm* VecOf(IYxStm* stm)
{
    // The casts are unchecked: stm must be a TestVecStm or derived from it, which a TestNullStm is
    // not.
    return stm ? static_cast<TestVecStm*>(static_cast<YxStmImplT<IYxStm>*>(stm)) : nullptr;
}

YxP<IYxStm> NewNullStm() { return NewByEntryPoint<TestNullStm, IYxStm>(YX_CLSID_NULL); }

YxP<IYxStmMem> NewMemStm(void* block, uint32_t size)
{
    YxP<IYxStmMem> stm;
    YxStmMemCreate(block, size, stm.GetAddressOf());
    return stm;
}
