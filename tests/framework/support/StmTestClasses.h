// Stream classes for the stream tests, built on the stream base like the real
// ones: a vector-backed stream that can be made fixed-size or of unknown size
// and counts the primitive calls it gets, and a stream that keeps every
// default primitive (it can do nothing).
#pragma once

#include "YxGenI/StmMem.h"
#include "YxGenI/SmartPtr.h"

#include <cstring>
#include <string>
#include <vector>

class TestVecStm : public ObjImplBase, public YxStmImplT<IYxStm>
{
    YX_DECLARE_CLASS(TestVecStm)
    YX_STM_INTERFACES(TestVecStm, IYxStm)

public:
    std::vector<uint8_t> data;
    uint32_t pos = 0;
    bool growable = true;
    bool unknownSize = false;
    HRESULT failReadWith = S_OK;
    int readAts = 0, writeAts = 0, resizes = 0, seekCalcs = 0, commits = 0;
    uint64_t lastResize = 0;
    // Writes and resizes are counted together; the failAt-th of them (1-based,
    // 0: none) fails with failWith and changes nothing.
    int failAt = 0;
    int changes = 0;
    HRESULT failWith = STG_E_MEDIUMFULL;
    std::vector<uint32_t> writeSizes;

    uint64_t PrimGetPos() override { return pos; }
    void PrimSetPos(uint64_t p) override { pos = static_cast<uint32_t>(p); }
    uint64_t PrimGetSize() override { return unknownSize ? YX_STM_SIZE_UNKNOWN : data.size(); }
    HRESULT PrimResize(uint64_t size) override
    {
        ++resizes;
        if (FailsNow())
            return failWith;
        lastResize = size;
        if (!growable || size > 0x10000000u)
            return S_FALSE;
        data.resize(static_cast<size_t>(size));
        return S_OK;
    }
    HRESULT PrimReadAt(uint64_t p, void* buffer, uint32_t* count) override
    {
        ++readAts;
        if (failReadWith != S_OK)
            return failReadWith;
        if (unknownSize)
        {
            uint32_t left = p < data.size() ? static_cast<uint32_t>(data.size() - p) : 0;
            if (*count > left)
                *count = left;
        }
        return MemReadAt(p, buffer, count);
    }
    HRESULT PrimWriteAt(uint64_t p, const void* buffer, uint32_t* count) override
    {
        ++writeAts;
        if (FailsNow())
            return failWith;
        writeSizes.push_back(*count);
        // Without a size the base never grows the stream: the class takes what comes.
        if (unknownSize && p + *count > data.size())
            data.resize(static_cast<size_t>(p + *count));
        return MemWriteAt(p, buffer, count);
    }
    HRESULT PrimSeekCalc(uint64_t size, uint64_t offset, uint32_t origin, uint64_t* p) override
    {
        ++seekCalcs;
        return YxStmBase::PrimSeekCalc(size, offset, origin, p);
    }
    uint8_t* PrimGetBlock() override { return data.data(); }
    STDMETHODIMP Commit(DWORD) override
    {
        ++commits;
        return S_OK;
    }

    std::string Text() const { return std::string(data.begin(), data.end()); }

private:
    bool FailsNow() { return ++changes == failAt && failAt != 0; }
};

// The same stream without IYxStmBuf: copies with it go through a buffer.
class TestPlainStm : public TestVecStm
{
    YX_DECLARE_CLASS(TestPlainStm)

public:
    using YxItfs = YxItfList<IYxStm, IStream, ILockBytes>;
    static YX_QI_SPEC YxQiExtra() { return YxDetail::StmQiExtra<TestPlainStm, IYxStm>(); }
};

// A stream whose class overrides nothing but its identity.
class TestNullStm : public ObjImplBase, public YxStmImplT<IYxStm>
{
    YX_DECLARE_CLASS(TestNullStm)
    YX_STM_INTERFACES(TestNullStm, IYxStm)
};

typedef IYxEntryPointT<IYxStm> IEntryPoint_TestStm;

// New test streams on the heap; the holder keeps the one reference.
YxP<IYxStm> NewVecStm(const std::string& content = std::string(), bool growable = true);
TestVecStm* VecOf(IYxStm* stm);
YxP<IYxStm> NewPlainStm(const std::string& content = std::string(), bool growable = true);
YxP<IYxStm> NewNullStm();
YxP<IYxStmMem> NewMemStm(void* block, uint32_t size);
