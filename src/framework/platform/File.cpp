// The file object over the embedded file stream, and its mapped views.
#include "YxGenI/File.h"
#include "YxGenI/Paths.h"
#include "YxGenI/PropStg.h"

// Opens a file as an object whose stream interfaces come from an embedded stream member, and maps
// parts of it into memory through separate view objects. A view begins at the stream's current
// position, so a caller positions the stream before Map. The views of one file share a single
// mapping handle, made by AcquireMapping for the first view and closed by ReleaseMapping after the
// last. A mapped view holds a reference to its file until Unmap.
const CLSID CLSID_YxFile = {0xF2CC6F36, 0x6E57, 0x4D42, {0x95, 0xE4, 0x49, 0xF0, 0x9C, 0x3C, 0x13, 0x50}};
const CLSID CLSID_YxFileMem = {0x1B89AB30, 0xAB5D, 0x4710, {0x98, 0x3A, 0x79, 0xFF, 0x65, 0x53, 0xCB, 0x08}};

YX_DEFINE_CLASS(YxFile, CLSID_YxFile, 0, L"", IEntryPoint_YxFile)
YX_DEFINE_CLASS(YxFileMem, CLSID_YxFileMem, 0, L"", IEntryPoint_YxFileMem)

namespace {

// Private identity query: answers the file object itself, without a
// reference, so that a view reaches the mapping of the very object it holds.
const IID IID_YxFileSelf = {0x6F0C2A51, 0x3D84, 0x4B7E, {0x9A, 0x15, 0x2C, 0x61, 0x7E, 0x08, 0xB3, 0x41}};

}  // namespace

// --- YxFile -------------------------------------------------------------------------------

int32_t YxFile::StmOffset()
{
    // The probe is never dereferenced; only the distance between two of its parts counts. Its
    // address is not zero because casting a null pointer to a base class gives null again and
    // loses the offset.
    YxFile* probe = reinterpret_cast<YxFile*>(static_cast<uintptr_t>(0x10000));
    return static_cast<int32_t>(reinterpret_cast<char*>(static_cast<IYxStmFile*>(&probe->m_stm)) -
                                reinterpret_cast<char*>(YxUnkPart(probe)));
}

YX_QI_SPEC YxFile::YxQiExtra()
{
    static const YX_QI_ENTRY rows[4] = {
        {&__uuidof(IYxStmFile), StmOffset(), nullptr},
        {&__uuidof(IYxStm), StmOffset(), nullptr},
        {&__uuidof(IYxSeqStm), StmOffset(), nullptr},
        {&__uuidof(ISequentialStream), StmOffset(), nullptr},
    };
    return YX_QI_SPEC{rows, 4};
}

HRESULT YxFile::QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out)
{
    return QuerySelfFallback(riid, IID_YxFileSelf, this, arg, out);
}

HRESULT YxFile::InitApi(const wchar_t* path, uint32_t flags)
{
    if (!path)
        return E_INVALIDARG;
    m_mapping = nullptr;
    m_mapUses = 0;
    m_flags = flags;
    m_stm.Attach(INVALID_HANDLE_VALUE);
    SYSTEM_INFO si = {};
    GetSystemInfo(&si);
    // A reported granularity of 0 leaves the member as it was, since Map divides by it.
    if (si.dwAllocationGranularity)
        m_granularity = si.dwAllocationGranularity;
    HRESULT hr = S_OK;
    HANDLE h = YxCreateFile(path, flags, nullptr, &hr);
    m_stm.Attach(h);
    return hr;
}

IUnknown* STDMETHODCALLTYPE YxFile::GetMemClass()
{
    void* ep = nullptr;
    if (FAILED(YxFileMem::GetClassObject(CLSID_YxFileMem, CLSID_YxFileMem, &ep)))
        return nullptr;
    return static_cast<IEntryPoint_YxFileMem*>(ep);
}

HANDLE YxFile::AcquireMapping()
{
    m_lock.Enter();
    YxCritSecLock lock(m_lock);
    // The count rises even when no mapping can be created, so each acquire is paired with one
    // release. Later callers get the same handle, whose size was fixed at the first acquire.
    if (m_mapUses++ == 0)
    {
        uint64_t size = m_stm.GetSize();
        DWORD protect = (m_flags & YX_STGOPEN_READWRITE) ? PAGE_READWRITE : PAGE_READONLY;
        // Null when the platform refuses, and for an empty file (nothing to map).
        m_mapping = CreateFileMappingW(m_stm.GetHandle(), nullptr, protect, static_cast<DWORD>(size >> 32),
                                       static_cast<DWORD>(size), nullptr);
    }
    return m_mapping;
}

void YxFile::ReleaseMapping()
{
    m_lock.Enter();
    YxCritSecLock lock(m_lock);
    if (m_mapUses && --m_mapUses == 0 && m_mapping)
    {
        CloseHandle(m_mapping);
        m_mapping = nullptr;
    }
}

HRESULT YxFileOpen(const wchar_t* path, uint32_t flags, IYxStmFile** out)
{
    return YxCreateByEntryPoint<YxFile, IEntryPoint_YxFile>(CLSID_YxFile, out, path, flags);
}

// --- YxFileMem ----------------------------------------------------------------------------

HRESULT YxFileMem::InitApi(IUnknown* file, uint32_t size)
{
    if (!file)
        return S_OK;
    return Map(file, size);
}

HRESULT STDMETHODCALLTYPE YxFileMem::Map(IUnknown* file, uint32_t size)
{
    Unmap();
    HRESULT hr = YxCheckClassId(file, &CLSID_YxFile);
    if (FAILED(hr))
        return hr;
    YxP<IUnknown> ref;
    void* unk = nullptr;
    if (FAILED(file->QueryInterface(__uuidof(IYxUnk), &unk)) || !unk)
        return E_FAIL;
    ref.Attach(static_cast<IYxUnk*>(unk));
    void* self = nullptr;
    if (FAILED(file->QueryInterface(IID_YxFileSelf, &self)) || !self)
        return E_FAIL;
    m_fileRef = ref;
    // Set before the mapping is acquired, so that after a failure further down the next Unmap
    // still gives the share back. This pointer carries no reference; m_fileRef keeps the object
    // alive.
    m_file = static_cast<YxFile*>(self);
    HANDLE mapping = m_file->AcquireMapping();

    IYxStmFile* stm = m_file->Stream();
    uint64_t pos = stm->GetPos();
    uint64_t fileSize = stm->GetSize();
    if (!mapping)
        return E_FAIL;
    // A position past the end counts as nothing left; the unsigned difference would otherwise
    // wrap.
    uint64_t left = pos < fileSize ? fileSize - pos : 0;
    uint32_t n = size <= left ? size : static_cast<uint32_t>(left);
    // A view must start at a multiple of the granularity, so the start is rounded down and m_data
    // skips the remainder. With granularity 65536, position 70000, a file of 100000 bytes and a
    // size of 50000, n is 30000, r is 4464, at is 65536 and the view covers 34464 bytes.
    uint32_t r = static_cast<uint32_t>(pos % m_file->GetGranularity());
    // A length of 0 would ask the platform for everything up to the end.
    if (r + static_cast<uint64_t>(n) == 0 || r + static_cast<uint64_t>(n) > 0xFFFFFFFFull)
        return E_FAIL;
    uint32_t flags = m_file->GetFlags();
    DWORD access =
        ((flags & YX_STGOPEN_READWRITE) ? FILE_MAP_WRITE : 0) | ((flags & YX_STGOPEN_READ) ? FILE_MAP_READ : 0);
    uint64_t at = pos - r;
    void* base = MapViewOfFile(mapping, access, static_cast<DWORD>(at >> 32), static_cast<DWORD>(at), r + n);
    if (!base)
        return E_FAIL;
    m_base = base;
    m_data = static_cast<uint8_t*>(base) + r;
    m_size = n;
    return S_OK;
}

void STDMETHODCALLTYPE YxFileMem::Unmap()
{
    if (m_base)
        UnmapViewOfFile(m_base);
    // Comes after the view is unmapped and while m_fileRef still holds the file that m_file points
    // to.
    if (m_file)
        m_file->ReleaseMapping();
    m_file = nullptr;
    m_fileRef = nullptr;
    m_base = nullptr;
    m_data = nullptr;
    m_size = 0;
}
