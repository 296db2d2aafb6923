// The repeating-key XOR filter: a stream in front of another one that XORs
// every byte passing in either direction with key[p mod key length], p being
// the byte's absolute position. Since the key byte depends on the position
// only, the filter can be positioned anywhere (the zip reader seeks it to the
// central directory and to each local header). The key belongs to the
// caller: the filter keeps a pointer to it, never a copy, and holds no key of
// its own.
#pragma once

#include "YxGenI/SmartPtr.h"
#include "YxGenI/Stream.h"

// The key descriptor given to Init.
struct YX_STMCRYPTXOR_KEY
{
    uint32_t cbSize;  // sizeof(YX_STMCRYPTXOR_KEY), 12
    const void* key;  // kept alive and unchanged by the caller while the filter is used
    uint32_t length;  // at least 1
};
static_assert(sizeof(YX_STMCRYPTXOR_KEY) == 12, "the key descriptor is three 32-bit words");

// The filter's own slots: those of IYxSeqStm (Commit passes a plain commit on
// to the underlying stream), then Init.
struct IYxStmCryptXor : public IYxSeqStm
{
    // reserved is not read. E_INVALIDARG for a null stream or descriptor, a
    // descriptor size other than 12, a null key or a key length of 0.
    virtual HRESULT STDMETHODCALLTYPE Init(IUnknown* underlying, uint32_t reserved, const YX_STMCRYPTXOR_KEY* key) = 0;
};
YX_DECLARE_IID(IYxStmCryptXor, 0xEE715C20, 0x1E5A, 0x47B5, 0x9E, 0xA1, 0x61, 0x4F, 0xFF, 0xF0, 0x78, 0xB8)

// {1DA9A20C-A10C-4F8A-9C46-27B4C058660E}
extern const CLSID CLSID_YxStmCryptXor;

// The filter answers IYxSeqStm and IYxStm only while its underlying stream
// answers the same interface (asked at the time of the query), so a caller
// that needs positioning finds out from the query.
class YxStmCryptXor : public ObjApiImplBase, public IYxStmCryptXor, public YxStmImplT<IYxStm>
{
    YX_DECLARE_CLASS(YxStmCryptXor)

public:
    using YxItfs = YxItfList<IYxStmCryptXor>;
    static YX_QI_SPEC YxQiExtra();

    HRESULT InitApi(IUnknown* underlying, uint32_t reserved, const YX_STMCRYPTXOR_KEY* key)
    {
        return Init(underlying, reserved, key);
    }

    // The slots shared by IYxStmCryptXor and IYxStm.
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override { return StmRead(buffer, count, done); }
    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override { return StmWrite(buffer, count, done); }
    STDMETHODIMP SetSize(ULONGLONG size) override { return StmSetSizeLimited(size); }
    STDMETHODIMP_(ULONGLONG) GetSize() override { return PrimGetSize(); }
    STDMETHODIMP Rewind() override { return StmSeek(0, YX_STM_SEEK_SET, nullptr); }
    STDMETHODIMP Clone(IYxStmAttached** out) override { return StmClone(out); }
    STDMETHODIMP Commit(DWORD flags) override;
    using YxStmImplT<IYxStm>::SetSize;
    using YxStmImplT<IYxStm>::Clone;

    HRESULT STDMETHODCALLTYPE Init(IUnknown* underlying, uint32_t reserved, const YX_STMCRYPTXOR_KEY* key) override;

    // Stream primitives.
    uint64_t PrimGetPos() override { return m_pos; }
    void PrimSetPos(uint64_t pos) override { m_pos = pos; }
    uint64_t PrimGetSize() override;
    HRESULT PrimResize(uint64_t size) override;
    HRESULT PrimReadAt(uint64_t pos, void* buffer, uint32_t* count) override;
    HRESULT PrimWriteAt(uint64_t pos, const void* buffer, uint32_t* count) override;
    HRESULT PrimSeekCalc(uint64_t size, uint64_t offset, uint32_t origin, uint64_t* pos) override;

    // The interface callbacks of the query table.
    static HRESULT QiUnderlying(void* base, REFIID riid, uint32_t arg, void** out);

private:
    uint64_t m_pos = 0;
    YxP<IUnknown> m_underlying;
    YX_MEM m_key = {nullptr, 0};
};

// Entry point: CreateObject(hr, outer, arg, allocator, underlying, reserved, key).
typedef IYxEntryPointT<IYxStmCryptXor, IUnknown*, uint32_t, const YX_STMCRYPTXOR_KEY*> IEntryPoint_YxStmCryptXor;

// A new filter on the heap (one reference for the caller).
HRESULT YxStmCryptXorCreate(IUnknown* underlying, const YX_STMCRYPTXOR_KEY* key, IYxStmCryptXor** out);
