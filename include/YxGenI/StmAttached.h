// The attached stream view: a stream that shows another stream, or a window of
// it (a base offset and a size limit), through any of the framework or platform
// stream interfaces. Every stream's Clone is such a view over the stream itself.
//
// An independent view keeps its own position: for each transfer its source is
// moved to base offset + position and put back afterwards, so the source and
// other views of it are not disturbed. A shared view's position is the
// source's minus the base offset, and seeking it moves the source. Over
// ILockBytes the view always keeps its own position.
#pragma once

#include "YxGenI/Stream.h"

// Source kinds: the interface through which the view uses its source.
#define YX_STMATT_AUTO 0u  // the first the source answers of IYxStm, IYxSeqStm, IStream, ISequentialStream, ILockBytes
#define YX_STMATT_SEQSTM 1u      // IYxSeqStm (no positioning)
#define YX_STMATT_STM 2u         // IYxStm
#define YX_STMATT_ISEQ 10u       // ISequentialStream (no positioning)
#define YX_STMATT_ISTREAM 11u    // IStream
#define YX_STMATT_LOCKBYTES 12u  // ILockBytes (by offset; no position of its own)

// Flag bit of the view: its own position (see above).
#define YX_STMATT_F_INDEPENDENT 1u

// {45269A64-8549-4358-9B40-39E77BE0170A}
struct IYxStmAttached : public IYxStm
{
    // Replaces the source. limit YX_STM_SIZE_UNKNOWN: no window end. A source
    // without the interface of the kind leaves the view detached with the
    // query's failure.
    virtual HRESULT STDMETHODCALLTYPE Attach(IUnknown* source, uint32_t kind, uint32_t independent, uint64_t limit,
                                             uint64_t offset, uint32_t rewind) = 0;
};
YX_DECLARE_IID(IYxStmAttached, 0x45269A64, 0x8549, 0x4358, 0x9B, 0x40, 0x39, 0xE7, 0x7B, 0xE0, 0x17, 0x0A)

// {8BC2CA25-F558-4A1F-A854-060832782E7B}
extern const CLSID CLSID_YxStmAttached;

class YxStmAttached : public ObjApiImplBase, public YxStmImplT<IYxStmAttached>
{
    YX_DECLARE_CLASS(YxStmAttached)

public:
    // IYxStm, IStream, ILockBytes and IYxStmBuf are answered only where the
    // source allows them (see the rows' callbacks).
    using YxItfs = YxItfList<IYxStmAttached>;
    static YX_QI_SPEC YxQiExtra();

    ~YxStmAttached() override { DropSource(); }

    // The creation with arguments: attaches and rewinds (the last argument is
    // not used). A null source gives a detached view.
    HRESULT InitApi(IUnknown* source, uint32_t kind, uint32_t independent, uint64_t limit, uint64_t offset,
                    uint32_t rewind);
    // Interfaces the view does not answer come from the source of an
    // independent view.
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override;

    // primitives
    uint64_t PrimGetPos() override;
    void PrimSetPos(uint64_t pos) override { m_pos = pos; }
    uint64_t PrimGetSize() override;
    HRESULT PrimResize(uint64_t size) override;
    HRESULT PrimReadAt(uint64_t pos, void* buffer, uint32_t* count) override;
    HRESULT PrimWriteAt(uint64_t pos, const void* buffer, uint32_t* count) override;
    HRESULT PrimSeekCalc(uint64_t size, uint64_t offset, uint32_t origin, uint64_t* pos) override;

    // IYxSeqStm / IYxStm
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override;
    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override;
    STDMETHODIMP SetSize(ULONGLONG size) override { return StmResizeRule(size); }
    STDMETHODIMP Rewind() override;
    STDMETHODIMP Clone(IYxStmAttached** out) override;
    STDMETHODIMP Commit(DWORD flags) override;

    // IStream / ILockBytes
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override;

    // IYxStmBuf
    STDMETHODIMP WriteTo(ISequentialStream* dst, ULONGLONG count, ULONGLONG* moved) override;
    STDMETHODIMP ReadFrom(ISequentialStream* src, ULONGLONG count, ULONGLONG* moved) override;

    // IYxStmAttached
    HRESULT STDMETHODCALLTYPE Attach(IUnknown* source, uint32_t kind, uint32_t independent, uint64_t limit,
                                     uint64_t offset, uint32_t rewind) override;

private:
    static HRESULT QiPositionable(void* base, REFIID riid, uint32_t arg, void** out);
    static HRESULT QiBuf(void* base, REFIID riid, uint32_t arg, void** out);

    bool Independent() const { return (m_flags & YX_STMATT_F_INDEPENDENT) != 0; }
    bool Sequential() const { return m_kind == YX_STMATT_SEQSTM || m_kind == YX_STMATT_ISEQ; }
    bool Seekable() const { return m_kind == YX_STMATT_STM || m_kind == YX_STMATT_ISTREAM; }
    bool HasLimit() const { return m_limit != YX_STM_SIZE_UNKNOWN; }
    // The source's IYxStmBuf moves bytes at the source's own position: exact
    // only where the view's position is that position and no window bounds it.
    bool BufExact() const { return m_buf && !Independent() && m_offset == 0 && !HasLimit(); }
    IUnknown* SrcUnk() const;
    void DropSource();
    HRESULT Transfer(uint64_t pos, void* buffer, uint32_t* count, bool write);
    HRESULT SrcTell(uint64_t* pos);
    HRESULT SrcSeekAbs(uint64_t pos);
    // The source positioned for the view: origin 1 by offset from the
    // source's current position, 2 back from the view's end, else from the
    // start; raw leaves out the base offset. newPos is relative to the base.
    HRESULT SrcSeek(uint64_t offset, uint32_t origin, uint64_t* newPos, bool raw);
    // Revert, LockRegion or UnlockRegion through the source's IStream, the
    // locks also through its ILockBytes.
    HRESULT ForwardRegion(int op, ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type);

    void* m_src = nullptr;  // the interface of m_kind, one reference
    uint32_t m_kind = YX_STMATT_AUTO;
    IYxStmBuf* m_buf = nullptr;
    uint64_t m_limit = YX_STM_SIZE_UNKNOWN;
    uint64_t m_offset = 0;
    uint32_t m_flags = 0;
    uint64_t m_pos = 0;
};

// Entry point: CreateObject(hr, outer, arg, allocator, source, kind, independent, limit, offset, rewind).
typedef IYxEntryPointT<IYxStmAttached, IUnknown*, uint32_t, uint32_t, uint64_t, uint64_t, uint32_t>
    IEntryPoint_YxStmAttached;

// A new heap view (one reference for the caller), attached and rewound.
HRESULT YxStmAttachedCreate(IUnknown* source, uint32_t kind, bool independent, uint64_t limit, uint64_t offset,
                            IYxStmAttached** out);
// What every stream's Clone makes: an independent view over the stream, no
// window, rewound.
HRESULT YxStmCloneOf(IUnknown* stm, IYxStmAttached** out);
