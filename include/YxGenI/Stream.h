// The framework's stream interfaces and the stream base.
//
// Sizes and positions are unsigned 64-bit, all ones meaning unknown; counts of
// one transfer are 32-bit; seek offsets wrap (a negative offset is passed in
// two's complement). Slots 3 and 4 (Read, Write) have the arguments of
// ISequentialStream's, so that one body serves both and the exact-transfer
// helpers accept any stream of the system.
//
// The memory-backed stream classes do not implement the interfaces one by one:
// they derive from YxStmImplT, which answers every slot of the framework and
// platform interfaces from a few primitives (position, size, resize, read at,
// write at, seek computation) that each class overrides where it can.
#pragma once

#include "YxGenI/ClassObj.h"

#include <objidl.h>

struct IYxStmAttached;

#define YX_STM_SIZE_UNKNOWN 0xFFFFFFFFFFFFFFFFull
// Commit flag: flush written data to the device.
#define YX_STM_COMMIT_FLUSH 4u

// Seek origins. Origin 2 counts the offset back from the end (0 is the end).
#define YX_STM_SEEK_SET 0u
#define YX_STM_SEEK_CUR 1u
#define YX_STM_SEEK_END 2u

// --- operation context ------------------------------------------------------------------
// Progress of the current leaf.
struct YX_STGCOPY_PROGRESS
{
    uint32_t cbSize;  // sizeof(YX_STGCOPY_PROGRESS)
    uint64_t total;
    uint64_t done;
};

// Progress and abort of long operations (a plain callback: no interface query).
struct IYxCopyCb : public IUnknown
{
    virtual void STDMETHODCALLTYPE OnProgress(const YX_STGCOPY_PROGRESS* progress) = 0;
    // True ends the operation (E_ABORT).
    virtual bool STDMETHODCALLTYPE IsAborted() = 0;
};

struct YX_STGOP_ELEM;

struct IYxStgOpCb : public IYxCopyCb
{
    // S_OK process, S_FALSE skip with contents, YX_S_CONTENTS_ONLY, a failure stops.
    virtual HRESULT STDMETHODCALLTYPE FilterElement(YX_STGOP_ELEM* elem) = 0;
    // S_OK retry, S_FALSE skip, a failure stops with it.
    virtual HRESULT STDMETHODCALLTYPE OnError(YX_STGOP_ELEM* elem, HRESULT hr, void* objectHolder,
                                              uint32_t* leafOp) = 0;
    virtual ~IYxStgOpCb() {}
};

// Passed by pointer through every storage operation, MoveCopy and value
// operation of a copy; may be null. A buffer whose length word has non-zero
// low 31 bits is lent to the stream copy and comparison.
struct YX_STGCOPY_CTX
{
    YX_STR_PIECE_RAW buffer;  // a YxBinPiece
    IYxStgOpCb* cb;
};

// {3C7DB1A4-2836-4678-9EB8-07FE3F1800FE}: a sequential stream; it can be read,
// written, resized, measured, rewound, cloned and committed, not positioned.
struct IYxSeqStm : public IUnknown
{
    // A short transfer is S_FALSE with the real count; done may be null.
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* done) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* done) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULONGLONG size) = 0;
    // YX_STM_SIZE_UNKNOWN when the stream cannot tell.
    virtual ULONGLONG STDMETHODCALLTYPE GetSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE Rewind() = 0;
    // A new view over this stream with its own position.
    virtual HRESULT STDMETHODCALLTYPE Clone(IYxStmAttached** out) = 0;
    // flags YX_STM_COMMIT_FLUSH: written data goes to the device.
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
};

// {D0D214AC-6BB6-448F-B092-E012ED6F7D11}: a positionable stream.
struct IYxStm : public IYxSeqStm
{
    // A stream is never positioned beyond its size: E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE Seek(ULONGLONG offset, DWORD origin, ULONGLONG* newPos) = 0;
    virtual ULONGLONG STDMETHODCALLTYPE GetPos() = 0;
};

// {7EAAFDC9-F7F0-4044-9CB9-0BA11B987EC9}: offered by streams whose content lies
// in memory; moves bytes between that memory and another stream without an
// intermediate buffer.
struct IYxStmBuf : public IYxSeqStm
{
    virtual HRESULT STDMETHODCALLTYPE WriteTo(ISequentialStream* dst, ULONGLONG count, ULONGLONG* moved) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadFrom(ISequentialStream* src, ULONGLONG count, ULONGLONG* moved) = 0;
    // Unused by the system; always 0xFFFFFFFE.
    virtual DWORD STDMETHODCALLTYPE Reserved(DWORD a, DWORD b, DWORD c) = 0;
};

YX_DECLARE_IID(IYxSeqStm, 0x3C7DB1A4, 0x2836, 0x4678, 0x9E, 0xB8, 0x07, 0xFE, 0x3F, 0x18, 0x00, 0xFE)
YX_DECLARE_IID(IYxStm, 0xD0D214AC, 0x6BB6, 0x448F, 0xB0, 0x92, 0xE0, 0x12, 0xED, 0x6F, 0x7D, 0x11)
YX_DECLARE_IID(IYxStmBuf, 0x7EAAFDC9, 0xF7F0, 0x4044, 0x9C, 0xB9, 0x0B, 0xA1, 0x1B, 0x98, 0x7E, 0xC9)

inline constexpr IID IID_IYxSeqStm = {0x3C7DB1A4, 0x2836, 0x4678, {0x9E, 0xB8, 0x07, 0xFE, 0x3F, 0x18, 0x00, 0xFE}};
inline constexpr IID IID_IYxStm = {0xD0D214AC, 0x6BB6, 0x448F, {0xB0, 0x92, 0xE0, 0x12, 0xED, 0x6F, 0x7D, 0x11}};
inline constexpr IID IID_IYxStmBuf = {0x7EAAFDC9, 0xF7F0, 0x4044, {0x9C, 0xB9, 0x0B, 0xA1, 0x1B, 0x98, 0x7E, 0xC9}};

// ---------------------------------------------------------------------------
// The stream base

// The primitives and the rules by which they become interface operations. The
// base keeps no state: position and size live in the class.
class YxStmBase
{
public:
    virtual ~YxStmBase() = default;

    // --- primitives (defaults: a stream that can do nothing) ---
    // The object's own IYxStm, not counted.
    virtual IYxStm* PrimGetStm() = 0;
    virtual uint64_t PrimGetPos() { return 0; }
    virtual void PrimSetPos(uint64_t) {}
    virtual uint64_t PrimGetSize() { return YX_STM_SIZE_UNKNOWN; }
    // S_FALSE: the size cannot change.
    virtual HRESULT PrimResize(uint64_t) { return S_FALSE; }
    // count: in wanted, out done.
    virtual HRESULT PrimReadAt(uint64_t, void*, uint32_t*) { return E_NOTIMPL; }
    virtual HRESULT PrimWriteAt(uint64_t, const void*, uint32_t*) { return E_NOTIMPL; }
    // pos: in the current position, out the new one.
    virtual HRESULT PrimSeekCalc(uint64_t size, uint64_t offset, uint32_t origin, uint64_t* pos);
    // The first byte of a stream whose content is one memory block; null for
    // other streams (they offer no direct transfers).
    virtual uint8_t* PrimGetBlock() { return nullptr; }

    // The memory primitives of block streams: copy at block + low 32 bits of
    // the position, never shortening the count. The class keeps the block
    // covering the size (through PrimResize) before any copy.
    HRESULT MemReadAt(uint64_t pos, void* buffer, uint32_t* count);
    HRESULT MemWriteAt(uint64_t pos, const void* buffer, uint32_t* count);

    // --- operations, as the interface slots perform them ---
    HRESULT StmRead(void* buffer, ULONG count, ULONG* done);
    HRESULT StmWrite(const void* buffer, ULONG count, ULONG* done);
    // The framework SetSize of 32-bit streams: 4 GiB or more is refused.
    HRESULT StmSetSizeLimited(uint64_t size);
    // Resize, then pull the position back to the new end; the resize's result.
    HRESULT StmResizeRule(uint64_t size);
    HRESULT StmSeek(uint64_t offset, uint32_t origin, uint64_t* newPos);
    HRESULT StmClone(IYxStmAttached** out);
    HRESULT StmWriteTo(ISequentialStream* dst, uint64_t count, uint64_t* moved);
    HRESULT StmReadFrom(ISequentialStream* src, uint64_t count, uint64_t* moved);
    HRESULT StmStat(STATSTG* stat);
    HRESULT StmCopyTo(IStream* dst, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written);
    HRESULT StmLockReadAt(uint64_t offset, void* buffer, ULONG count, ULONG* done);
    HRESULT StmLockWriteAt(uint64_t offset, const void* buffer, ULONG count, ULONG* done);

private:
    // Grows the stream (through its SetSize) when pos + *wanted passes the
    // end; an answer other than S_OK cuts *wanted at the end.
    HRESULT GrowFor(uint64_t pos, uint64_t* wanted);
};

// Every interface slot of a stream class over the base. Itf is the class
// interface (derived from IYxStm); the object answers IYxSeqStm,
// ISequentialStream, IYxStm and Itf with one pointer, and IStream, ILockBytes
// and IYxStmBuf with pointers of their own. The class derives from
// ObjImplBase or ObjApiImplBase and from this template, and lists
// YX_STM_INTERFACES(Class) in its body.
template <class Itf>
class YxStmImplT : public Itf, public IStream, public ILockBytes, public IYxStmBuf, public YxStmBase
{
public:
    IYxStm* PrimGetStm() override { return static_cast<Itf*>(this); }

    // IYxSeqStm (Read and Write also serve ISequentialStream, IStream and IYxStmBuf)
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override { return StmRead(buffer, count, done); }
    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override { return StmWrite(buffer, count, done); }
    STDMETHODIMP SetSize(ULONGLONG size) override { return StmSetSizeLimited(size); }
    STDMETHODIMP_(ULONGLONG) GetSize() override { return PrimGetSize(); }
    STDMETHODIMP Rewind() override { return static_cast<Itf*>(this)->Seek(0, YX_STM_SEEK_SET, nullptr); }
    STDMETHODIMP Clone(IYxStmAttached** out) override { return StmClone(out); }
    // Also IStream::Commit. Nothing to commit unless the class says otherwise.
    STDMETHODIMP Commit(DWORD) override { return S_FALSE; }

    // IYxStm
    STDMETHODIMP Seek(ULONGLONG offset, DWORD origin, ULONGLONG* newPos) override
    {
        return StmSeek(offset, origin, newPos);
    }
    STDMETHODIMP_(ULONGLONG) GetPos() override { return PrimGetPos(); }

    // IYxStmBuf
    STDMETHODIMP WriteTo(ISequentialStream* dst, ULONGLONG count, ULONGLONG* moved) override
    {
        return StmWriteTo(dst, count, moved);
    }
    STDMETHODIMP ReadFrom(ISequentialStream* src, ULONGLONG count, ULONGLONG* moved) override
    {
        return StmReadFrom(src, count, moved);
    }
    STDMETHODIMP_(DWORD) Reserved(DWORD, DWORD, DWORD) override { return 0xFFFFFFFEu; }

    // IStream (Read, Write, Commit above)
    STDMETHODIMP Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* newPos) override
    {
        ULONGLONG pos = 0;
        HRESULT hr = static_cast<Itf*>(this)->Seek(static_cast<ULONGLONG>(offset.QuadPart), origin, &pos);
        if (SUCCEEDED(hr) && newPos)
            newPos->QuadPart = pos;
        return hr;
    }
    // Also ILockBytes::SetSize: the resize rule without the 4 GiB limit.
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return StmResizeRule(size.QuadPart); }
    STDMETHODIMP CopyTo(IStream* dst, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        return StmCopyTo(dst, count, read, written);
    }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    // Also ILockBytes'.
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    // Also ILockBytes::Stat.
    STDMETHODIMP Stat(STATSTG* stat, DWORD) override { return StmStat(stat); }
    // Clones are made through the framework Clone.
    STDMETHODIMP Clone(IStream**) override { return E_FAIL; }

    // ILockBytes (SetSize, LockRegion, UnlockRegion, Stat above)
    STDMETHODIMP ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* done) override
    {
        return StmLockReadAt(offset.QuadPart, buffer, count, done);
    }
    STDMETHODIMP WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* done) override
    {
        return StmLockWriteAt(offset.QuadPart, buffer, count, done);
    }
    STDMETHODIMP Flush() override { return static_cast<Itf*>(this)->Commit(YX_STM_COMMIT_FLUSH); }
};

namespace YxDetail {

// IYxSeqStm and ISequentialStream answered with the class interface's pointer
// (the platform's ISequentialStream would otherwise be the IStream part's).
template <class K, class Itf>
YX_QI_SPEC StmQiExtra()
{
    static const YX_QI_ENTRY rows[2] = {
        {&__uuidof(IYxSeqStm), ItfOffset<K, Itf>(), nullptr},
        {&__uuidof(ISequentialStream), ItfOffset<K, Itf>(), nullptr},
    };
    return YX_QI_SPEC{rows, 2};
}

}  // namespace YxDetail

// Inside the body of a stream class K with class interface Itf, in place of a
// YxItfs list of its own: the interfaces every block-backed stream answers.
#define YX_STM_INTERFACES(K, Itf)                                                                                      \
public:                                                                                                                \
    using YxItfs = YxItfList<Itf, IYxStm, IStream, ILockBytes, IYxStmBuf>;                                             \
    static YX_QI_SPEC YxQiExtra() { return YxDetail::StmQiExtra<K, Itf>(); }

// ---------------------------------------------------------------------------
// Stream copy and comparison (any two stream objects; the interfaces needed
// are found by query)

// Copy operations (low 16 bits of op; only these bits may be set).
#define YX_STMCOPY_SET 0x10u   // destination rewound, written from its start, committed
#define YX_STMCOPY_ADD 0x20u   // written after the destination's end
#define YX_STMCOPY_COPY 0x80u  // written at the destination's position (overwrites)
// Copy flags.
#define YX_STMCOPY_F_GROW 0x1u       // make the destination large enough first (known size)
#define YX_STMCOPY_F_TRUNCATE 0x2u   // cut the destination after the copy (not for COPY)
#define YX_STMCOPY_F_BACKWARDS 0x4u  // from the end of the range to its start

// Buffers of the copy and the comparison when the context lends none.
#define YX_STMCOPY_BUFFER 4096u
#define YX_STMCMP_BUFFER 8192u

// Copies up to size bytes (YX_STM_SIZE_UNKNOWN: everything src has) from the
// current position of src. S_FALSE when a known size was not written in full;
// E_ABORT when the context's callback asked to stop; YX_E_UNSUPPORTED for an
// operation outside the allowed set or a backwards copy without positioning.
// read and written (may be null) receive the counts unless a stream call failed.
HRESULT YxStmCopy(IUnknown* dst, IUnknown* src, uint32_t op, uint32_t flags, uint64_t size, uint64_t* read,
                  uint64_t* written, YX_STGCOPY_CTX* ctx);
// 0 when equal, negative or positive to order them; -2 when a read failed,
// the buffer was unusable or the callback asked to stop. A size of
// YX_STM_SIZE_UNKNOWN is the stream's remainder.
int YxStmCompare(IUnknown* a, IUnknown* b, uint64_t sizeA, uint64_t sizeB, YX_STGCOPY_CTX* ctx);
