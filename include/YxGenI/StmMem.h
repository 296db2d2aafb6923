// The memory stream: a fixed-size stream over a block that somebody else owns
// (a resource's bytes, a buffer received from another process, a block in the
// caller's frame). It reads and overwrites the block in place and never
// allocates, grows or frees it: the owner keeps the block alive while the
// stream is used.
#pragma once

#include "YxGenI/Stream.h"

// {4D661E81-518C-451B-8E6F-07780CA31F61}
struct IYxStmMem : public IYxStm
{
    // The block; its size is written when asked.
    virtual void* STDMETHODCALLTYPE GetBuffer(uint32_t* size) = 0;
    // Covers the new block from position 0; the rewind's result.
    virtual HRESULT STDMETHODCALLTYPE SetBuffer(void* block, uint32_t size) = 0;
    // Hands the block back and leaves the stream without one.
    virtual void* STDMETHODCALLTYPE Detach(uint32_t* size) = 0;
};
YX_DECLARE_IID(IYxStmMem, 0x4D661E81, 0x518C, 0x451B, 0x8E, 0x6F, 0x07, 0x78, 0x0C, 0xA3, 0x1F, 0x61)

// {E1F66220-7689-48A9-81B9-B8C83F7B2DEF}
extern const CLSID CLSID_YxStmMem;

class YxStmMem : public ObjApiImplBase, public YxStmImplT<IYxStmMem>
{
    YX_DECLARE_CLASS(YxStmMem)
    YX_STM_INTERFACES(YxStmMem, IYxStmMem)

public:
    // The creation with arguments; a null block gives an empty stream.
    HRESULT InitApi(void* block, uint32_t size);

    uint64_t PrimGetPos() override { return m_pos; }
    void PrimSetPos(uint64_t pos) override { m_pos = static_cast<uint32_t>(pos); }
    uint64_t PrimGetSize() override { return m_size; }
    HRESULT PrimReadAt(uint64_t pos, void* buffer, uint32_t* count) override { return MemReadAt(pos, buffer, count); }
    HRESULT PrimWriteAt(uint64_t pos, const void* buffer, uint32_t* count) override
    {
        return MemWriteAt(pos, buffer, count);
    }
    uint8_t* PrimGetBlock() override { return m_block; }

    void* STDMETHODCALLTYPE GetBuffer(uint32_t* size) override;
    HRESULT STDMETHODCALLTYPE SetBuffer(void* block, uint32_t size) override;
    void* STDMETHODCALLTYPE Detach(uint32_t* size) override;

private:
    uint8_t* m_block = nullptr;
    uint32_t m_size = 0;
    uint32_t m_pos = 0;
};

// Entry point: CreateObject(hr, outer, arg, allocator, block, size).
typedef IYxEntryPointT<IYxStmMem, void*, uint32_t> IEntryPoint_YxStmMem;

// A new heap memory stream over the block (one reference for the caller).
HRESULT YxStmMemCreate(void* block, uint32_t size, IYxStmMem** out);
