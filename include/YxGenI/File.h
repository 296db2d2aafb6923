// The file object and its mapped views. YxFile opens a file by path and is
// the file's stream: it embeds a file stream and hands out its interfaces.
// YxFileMem is a view of a window of such a file mapped into memory; all views
// of one file share one file-mapping object, made at the first view and closed
// with the last one.
#pragma once

#include "YxGenI/SmartPtr.h"
#include "YxGenI/StmFile.h"
#include "YxGenI/Sync.h"

// {37537281-C050-4869-ADEC-3F53F18F6560}
struct IYxFile : public IUnknown
{
    // The class object (entry point) of YxFileMem, with a reference for the caller.
    virtual IUnknown* STDMETHODCALLTYPE GetMemClass() = 0;
    // Unused; 0.
    virtual uint32_t STDMETHODCALLTYPE Reserved() = 0;
};
YX_DECLARE_IID(IYxFile, 0x37537281, 0xC050, 0x4869, 0xAD, 0xEC, 0x3F, 0x53, 0xF1, 0x8F, 0x65, 0x60)

// {843742F0-E793-4FDC-8B27-762C356B6656}
struct IYxFileMem : public IUnknown
{
    // Null when nothing is mapped.
    virtual void* STDMETHODCALLTYPE GetData() = 0;
    virtual uint32_t STDMETHODCALLTYPE GetSize() = 0;
    // Unused; CO_E_NOT_SUPPORTED.
    virtual HRESULT STDMETHODCALLTYPE Reserved5(uintptr_t) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6(uintptr_t) = 0;
    // Maps up to size bytes of the file from its stream's position (cut at
    // the file's end); any earlier view of this object is released first.
    virtual HRESULT STDMETHODCALLTYPE Map(IUnknown* file, uint32_t size) = 0;
    virtual void STDMETHODCALLTYPE Unmap() = 0;
};
YX_DECLARE_IID(IYxFileMem, 0x843742F0, 0xE793, 0x4FDC, 0x8B, 0x27, 0x76, 0x2C, 0x35, 0x6B, 0x66, 0x56)

// {F2CC6F36-6E57-4D42-95E4-49F09C3C1350}
extern const CLSID CLSID_YxFile;
// {1B89AB30-AB5D-4710-983A-79FF6553CB08}
extern const CLSID CLSID_YxFileMem;

class YxFile : public ObjApiImplBase, public IYxFile
{
    YX_DECLARE_CLASS(YxFile)

public:
    // IYxStmFile, IYxStm, IYxSeqStm and ISequentialStream are the embedded
    // stream's one pointer.
    using YxItfs = YxItfList<IYxFile>;
    static YX_QI_SPEC YxQiExtra();

    YxFile() : m_stm(this) {}

    // Opens path with the framework's open flags (YX_STGOPEN_*, as
    // YxCreateFile reads them); its result is the creation's. A null path is
    // E_INVALIDARG: a file object needs a path.
    HRESULT InitApi(const wchar_t* path, uint32_t flags);
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override;

    IUnknown* STDMETHODCALLTYPE GetMemClass() override;
    uint32_t STDMETHODCALLTYPE Reserved() override { return 0; }

    // The shared mapping, counted; null when it could not be made (or the
    // file is empty). Every acquire is matched by one release.
    HANDLE AcquireMapping();
    void ReleaseMapping();
    IYxStmFile* Stream() { return &m_stm; }
    uint32_t GetFlags() const { return m_flags; }
    uint32_t GetGranularity() const { return m_granularity; }

private:
    // The embedded stream counts its references on the file object.
    class Stm : public YxStmFileImpl
    {
    public:
        explicit Stm(YxFile* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** out) override
        {
            return YxUnkPart(m_owner)->QueryInterface(riid, out);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return YxUnkPart(m_owner)->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return YxUnkPart(m_owner)->Release(); }

    private:
        YxFile* m_owner;
    };

    static int32_t StmOffset();

    Stm m_stm;
    uint32_t m_flags = 0;
    // Guarded by m_lock: views of one file may come and go on several threads.
    HANDLE m_mapping = nullptr;
    uint32_t m_mapUses = 0;
    YxCritSec m_lock;
    uint32_t m_granularity = 0x10000;
};

class YxFileMem : public ObjApiImplBase, public IYxFileMem
{
    YX_DECLARE_CLASS(YxFileMem)

public:
    using YxItfs = YxItfList<IYxFileMem>;

    ~YxFileMem() override { Unmap(); }

    // The creation with arguments maps at once; a null file gives an
    // unmapped view.
    HRESULT InitApi(IUnknown* file, uint32_t size);

    void* STDMETHODCALLTYPE GetData() override { return m_data; }
    uint32_t STDMETHODCALLTYPE GetSize() override { return m_size; }
    HRESULT STDMETHODCALLTYPE Reserved5(uintptr_t) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Reserved6(uintptr_t) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Map(IUnknown* file, uint32_t size) override;
    void STDMETHODCALLTYPE Unmap() override;

private:
    YxP<IUnknown> m_fileRef;
    YxFile* m_file = nullptr;  // the object behind m_fileRef
    void* m_base = nullptr;
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
};

// Entry points: CreateObject(hr, outer, arg, allocator, path, flags) and
// CreateObject(hr, outer, arg, allocator, file, size).
typedef IYxEntryPointT<IYxStmFile, const wchar_t*, uint32_t> IEntryPoint_YxFile;
typedef IYxEntryPointT<IYxFileMem, IUnknown*, uint32_t> IEntryPoint_YxFileMem;

// Opens a file object (one reference for the caller, as its file stream).
HRESULT YxFileOpen(const wchar_t* path, uint32_t flags, IYxStmFile** out);
