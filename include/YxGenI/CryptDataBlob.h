// The protected data blob: an owned local-heap block that holds what memory
// protection and data protection give back, and the IYxMem view through which
// an operation writes a result of a size only it knows into such a blob.
//
// The first two fields have the layout of the system's DATA_BLOB, and every
// block is a LocalAlloc block, because the data protection API hands out its
// results that way and the blob takes them over as they are.
#pragma once

#include "YxGenI/Base.h"

class CYxCryptDataBlob
{
public:
    CYxCryptDataBlob() : m_size(0), m_block(nullptr), m_wipe(0) {}
    ~CYxCryptDataBlob() { Free(); }
    CYxCryptDataBlob(const CYxCryptDataBlob&) = delete;
    CYxCryptDataBlob& operator=(const CYxCryptDataBlob&) = delete;

    uint32_t GetSize() const { return m_size; }
    BYTE* GetData() const { return m_block; }
    uint8_t GetWipe() const { return m_wipe; }
    void SetWipe(uint8_t wipe) { m_wipe = wipe ? 1 : 0; }

    void Free() { SetSize(0); }
    // Keeps the leading bytes. A wiped blob never resizes in place: its bytes
    // move to a new block and the old one is zeroed before it is freed. A
    // failed allocation leaves the blob as it was.
    HRESULT SetSize(uint32_t bytes);
    // mode YX_DATA_APPEND (0x20) appends the piece (low 31 bits of its length
    // word); any other mode makes the blob exactly the piece. A result beyond
    // 32 bits is YX_E_SIZE_LIMIT, with nothing changed.
    HRESULT Write(const YX_STR_PIECE_RAW& piece, uint32_t mode);
    // Frees this blob's block and takes the other's size, block and wipe flag;
    // the other is left empty.
    void MoveFrom(CYxCryptDataBlob& other);
    // The same the other way round.
    void MoveTo(CYxCryptDataBlob& other) { other.MoveFrom(*this); }

    // The system's view of the first two fields.
    DATA_BLOB* AsDataBlob() { return reinterpret_cast<DATA_BLOB*>(this); }
    // Takes over a block from LocalAlloc (or the data protection API) of the
    // given size, freeing the old one by the wipe rule.
    void AttachLocal(BYTE* block, uint32_t size);

private:
    uint32_t m_size;
    BYTE* m_block;
    uint8_t m_wipe;
};

// The IYxMem view of one blob (the blob stays the caller's). SetFlags(1) makes
// the blob's next resize or free wipe its bytes.
class CYxMemCryptDataBlobImpl : public IYxMem
{
public:
    explicit CYxMemCryptDataBlobImpl(CYxCryptDataBlob& blob) : m_blob(blob) {}
    ~CYxMemCryptDataBlobImpl() override {}
    CYxMemCryptDataBlobImpl(const CYxMemCryptDataBlobImpl&) = delete;
    CYxMemCryptDataBlobImpl& operator=(const CYxMemCryptDataBlobImpl&) = delete;

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void* STDMETHODCALLTYPE GetData() override { return m_blob.GetData(); }
    uint32_t STDMETHODCALLTYPE GetSize() override { return m_blob.GetSize(); }
    HRESULT STDMETHODCALLTYPE SetSize(uint32_t bytes) override { return m_blob.SetSize(bytes); }
    HRESULT STDMETHODCALLTYPE SetFlags(uint32_t flags) override
    {
        m_blob.SetWipe(static_cast<uint8_t>(flags != 0));
        return S_OK;
    }

private:
    CYxCryptDataBlob& m_blob;
};
