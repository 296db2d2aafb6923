// The dummy stream stores nothing: a write only moves the position and the
// size, so after a serialiser has written into it the size is the number of
// bytes the serialiser would have produced. YxSave packages that as a service
// that measures what an object's Save writes.
#pragma once

#include "YxGenI/ObjSaveLoad.h"
#include "YxGenI/Stream.h"

// {0C8D0B10-7DDC-41A9-8EEC-C0F339685556}
extern const CLSID CLSID_YxStmDummy;

// Answers IYxSeqStm, ISequentialStream and IYxStm (one pointer), IStream and
// ILockBytes; no IYxStmBuf: it has no memory to lend.
class YxStmDummy : public ObjImplBase, public YxStmImplT<IYxStm>
{
    YX_DECLARE_CLASS(YxStmDummy)

public:
    using YxItfs = YxItfList<IYxStm, IStream, ILockBytes>;
    static YX_QI_SPEC YxQiExtra() { return YxDetail::StmQiExtra<YxStmDummy, IYxStm>(); }

    uint64_t PrimGetPos() override { return m_pos; }
    void PrimSetPos(uint64_t pos) override { m_pos = pos; }
    uint64_t PrimGetSize() override { return m_size; }
    HRESULT PrimResize(uint64_t size) override
    {
        m_size = size;
        return S_OK;
    }
    // The bytes are dropped; reads keep the default refusal.
    HRESULT PrimWriteAt(uint64_t, const void*, uint32_t*) override { return S_OK; }

    // A counter has no 4 GiB limit.
    STDMETHODIMP SetSize(ULONGLONG size) override { return StmResizeRule(size); }

private:
    uint64_t m_pos = 0;
    uint64_t m_size = 0;
};

typedef IYxEntryPointT<IYxStm> IEntryPoint_YxStmDummy;

// {D09FBFF4-922B-431A-8356-46B532A5F1A4}: the byte counter's service, answered
// by YxSave's class object itself.
struct IYxSave : public IUnknown
{
    // The bytes obj's Save(flags) writes; 0 unless Save answers exactly S_OK.
    virtual uint64_t STDMETHODCALLTYPE GetSaveSize(IYxSaveLoad* obj, uint32_t flags) = 0;
};
YX_DECLARE_IID(IYxSave, 0xD09FBFF4, 0x922B, 0x431A, 0x83, 0x56, 0x46, 0xB5, 0x32, 0xA5, 0xF1, 0xA4)

// {7E16BDC8-1C32-4834-B9A4-B82BA840B3D4}
extern const CLSID CLSID_YxSave;

// The part of YxSave's class object that offers IYxSave.
class YxSaveApi : public ObjApiImplBase, public IYxSave
{
public:
    using YxItfs = YxItfList<IYxSave>;
    uint64_t STDMETHODCALLTYPE GetSaveSize(IYxSaveLoad* obj, uint32_t flags) override;
};

// A class without instances: only its class object is used.
class YxSave : public ObjImplBase
{
    YX_DECLARE_CLASS(YxSave)
};
