// The blob stream: a growable in-memory stream whose content is a YxBlob, a
// block of its own committed pages apart from the heap. Every growth takes a
// new block, copies the content and frees the old one.
#pragma once

#include "YxGenI/Stream.h"

// {77989C37-D8ED-4B5E-BC0B-F883C0D0D06A}
struct IYxStmBlob : public IYxStm
{
    // The stream's own record; the stream keeps the block.
    virtual YxBlob* STDMETHODCALLTYPE GetBlob() = 0;
    // Frees the stream's block and takes over the record's (which is left
    // empty; null takes nothing); the rewind's result.
    virtual HRESULT STDMETHODCALLTYPE SetBlob(YxBlob* blob) = 0;
    // Hands the block to the record and leaves the stream empty at position
    // 0. E_POINTER for a null record: the pages would have no owner.
    virtual HRESULT STDMETHODCALLTYPE Detach(YxBlob* blob) = 0;
};
YX_DECLARE_IID(IYxStmBlob, 0x77989C37, 0xD8ED, 0x4B5E, 0xBC, 0x0B, 0xF8, 0x83, 0xC0, 0xD0, 0xD0, 0x6A)

// {8BFFD999-E1D4-403D-BB06-19490D31FEB8}
extern const CLSID CLSID_YxStmBlob;

class YxStmBlob : public ObjApiImplBase, public YxStmImplT<IYxStmBlob>
{
    YX_DECLARE_CLASS(YxStmBlob)
    YX_STM_INTERFACES(YxStmBlob, IYxStmBlob)

public:
    // The creation with a record: its block is taken over (null: empty).
    HRESULT InitApi(YxBlob* blob);

    uint64_t PrimGetPos() override { return m_pos; }
    void PrimSetPos(uint64_t pos) override { m_pos = static_cast<uint32_t>(pos); }
    uint64_t PrimGetSize() override { return m_blob.GetSize(); }
    HRESULT PrimResize(uint64_t size) override;
    HRESULT PrimReadAt(uint64_t pos, void* buffer, uint32_t* count) override { return MemReadAt(pos, buffer, count); }
    HRESULT PrimWriteAt(uint64_t pos, const void* buffer, uint32_t* count) override
    {
        return MemWriteAt(pos, buffer, count);
    }
    uint8_t* PrimGetBlock() override { return static_cast<uint8_t*>(m_blob.GetData()); }

    YxBlob* STDMETHODCALLTYPE GetBlob() override { return &m_blob; }
    HRESULT STDMETHODCALLTYPE SetBlob(YxBlob* blob) override;
    HRESULT STDMETHODCALLTYPE Detach(YxBlob* blob) override;

private:
    YxBlob m_blob;
    uint32_t m_pos = 0;
};

// Entry point: CreateObject(hr, outer, arg, allocator, blob).
typedef IYxEntryPointT<IYxStmBlob, YxBlob*> IEntryPoint_YxStmBlob;
