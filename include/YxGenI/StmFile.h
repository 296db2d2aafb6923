// The file stream: a stream over a Win32 handle (a file, the log file, a
// named-pipe end). It owns the handle and passes every operation straight to
// the platform's file functions, with the platform's rules: a short read is
// S_OK, a seek may go beyond the end, origin 2 adds the offset to the end. It
// offers no IStream, ILockBytes or IYxStmBuf.
#pragma once

#include "YxGenI/Stream.h"
#include "YxGenI/Thread.h"

// {5B964E74-166D-4A26-831A-E998AB94EE51}
struct IYxStmFile : public IYxStm
{
    // 1 when a handle is held, else 0.
    virtual uint32_t STDMETHODCALLTYPE IsOpen() = 0;
    // The held handle (INVALID_HANDLE_VALUE for none); the stream keeps it.
    virtual HANDLE STDMETHODCALLTYPE GetHandle() = 0;
    // Closes the held handle and takes this one.
    virtual void STDMETHODCALLTYPE Attach(HANDLE handle) = 0;
    // The held handle, now the caller's; the stream is left without one.
    virtual HANDLE STDMETHODCALLTYPE Detach() = 0;
};
YX_DECLARE_IID(IYxStmFile, 0x5B964E74, 0x166D, 0x4A26, 0x83, 0x1A, 0xE9, 0x98, 0xAB, 0x94, 0xEE, 0x51)

// {7466B205-BFA2-4DCE-A8C7-3E0DFC2A7864}
extern const CLSID CLSID_YxStmFile;

// Every slot but IUnknown's: the file stream class below and the file object,
// which embeds one for the file it opens, supply the counting and the query.
class YxStmFileImpl : public IYxStmFile
{
public:
    virtual ~YxStmFileImpl() = default;

    // IYxSeqStm
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override;
    STDMETHODIMP Write(const void* buffer, ULONG count, ULONG* done) override;
    STDMETHODIMP SetSize(ULONGLONG size) override;
    // 0 without a handle; unknown when the platform cannot tell (a pipe).
    STDMETHODIMP_(ULONGLONG) GetSize() override;
    STDMETHODIMP Rewind() override { return Seek(0, YX_STM_SEEK_SET, nullptr); }
    STDMETHODIMP Clone(IYxStmAttached** out) override;
    // YX_STM_COMMIT_FLUSH flushes; S_FALSE unless the flush fails.
    STDMETHODIMP Commit(DWORD flags) override;

    // IYxStm
    STDMETHODIMP Seek(ULONGLONG offset, DWORD origin, ULONGLONG* newPos) override;
    // 0 without a handle or when the platform cannot tell.
    STDMETHODIMP_(ULONGLONG) GetPos() override;

    // IYxStmFile
    uint32_t STDMETHODCALLTYPE IsOpen() override { return m_handle.IsSet() ? 1u : 0u; }
    HANDLE STDMETHODCALLTYPE GetHandle() override { return m_handle.Get(); }
    void STDMETHODCALLTYPE Attach(HANDLE handle) override;
    HANDLE STDMETHODCALLTYPE Detach() override { return m_handle.Detach(); }

private:
    YxFileHnd m_handle;
};

class YxStmFile : public ObjApiImplBase, public YxStmFileImpl
{
    YX_DECLARE_CLASS(YxStmFile)

public:
    using YxItfs = YxItfList<IYxStmFile, IYxStm>;
    static YX_QI_SPEC YxQiExtra() { return YxDetail::StmQiExtra<YxStmFile, IYxStmFile>(); }

    // The creation with a handle; a null or invalid handle gives a stream
    // without one.
    HRESULT InitApi(HANDLE handle)
    {
        Attach(handle);
        return S_OK;
    }
};

// Entry point: CreateObject(hr, outer, arg, allocator, handle).
typedef IYxEntryPointT<IYxStmFile, HANDLE> IEntryPoint_YxStmFile;

// A new heap file stream owning the handle (one reference for the caller). On
// failure the handle is not taken: the caller still owns it.
HRESULT YxStmFileCreate(HANDLE handle, IYxStmFile** out);
