// The byte-block stream: the system's growable in-memory stream. Its content
// is one YxBsob byte block that the stream owns, resizes as it is written and
// frees when it goes.
#pragma once

#include "YxGenI/Str.h"
#include "YxGenI/Stream.h"

// {1ADE811C-A285-4D6A-981B-F699CBAD3625}
struct IYxStmBsob : public IYxStm
{
    // The block's data address (null: empty); the stream keeps it.
    virtual void* STDMETHODCALLTYPE GetBsob() = 0;
    // Frees the held block and takes this one (null: none); the rewind's result.
    virtual HRESULT STDMETHODCALLTYPE SetBsob(void* block) = 0;
    // The block, now the caller's; the stream is left empty at position 0.
    virtual void* STDMETHODCALLTYPE Detach() = 0;
};
YX_DECLARE_IID(IYxStmBsob, 0x1ADE811C, 0xA285, 0x4D6A, 0x98, 0x1B, 0xF6, 0x99, 0xCB, 0xAD, 0x36, 0x25)

// {162E1BFC-7202-4565-80F2-93DC515DF988}
extern const CLSID CLSID_YxStmBsob;

class YxStmBsob : public ObjApiImplBase, public YxStmImplT<IYxStmBsob>
{
    YX_DECLARE_CLASS(YxStmBsob)
    YX_STM_INTERFACES(YxStmBsob, IYxStmBsob)

public:
    // The creation with arguments: sizes grow in multiples of granularity (0
    // counts as 1) and the block is taken over.
    HRESULT InitApi(uint32_t granularity, void* block);

    uint64_t PrimGetPos() override { return m_pos; }
    void PrimSetPos(uint64_t pos) override { m_pos = static_cast<uint32_t>(pos); }
    uint64_t PrimGetSize() override { return m_bsob.GetSize(); }
    // Rounded up to the granularity; S_FALSE when that is the present size.
    HRESULT PrimResize(uint64_t size) override;
    HRESULT PrimReadAt(uint64_t pos, void* buffer, uint32_t* count) override { return MemReadAt(pos, buffer, count); }
    HRESULT PrimWriteAt(uint64_t pos, const void* buffer, uint32_t* count) override
    {
        return MemWriteAt(pos, buffer, count);
    }
    uint8_t* PrimGetBlock() override { return m_bsob.GetData(); }

    void* STDMETHODCALLTYPE GetBsob() override { return m_bsob.GetData(); }
    HRESULT STDMETHODCALLTYPE SetBsob(void* block) override;
    void* STDMETHODCALLTYPE Detach() override;

private:
    YxBsob m_bsob;
    uint32_t m_granularity = 1;
    uint32_t m_pos = 0;
};

// Entry point: CreateObject(hr, outer, arg, allocator, granularity, block).
typedef IYxEntryPointT<IYxStmBsob, uint32_t, void*> IEntryPoint_YxStmBsob;

// A new empty heap byte-block stream of granularity 1 (one reference for the
// caller).
HRESULT YxStmBsobCreate(IYxStmBsob** out);
