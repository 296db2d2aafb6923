// Holders of page blocks, global-memory handles and thread-local slots.
#include "YxGenI/Base.h"

#include <cstring>

// ---------------------------------------------------------------------------
// YxBlob

namespace {

// Gives page blocks, global-memory handles and TLS indexes owners that release them. YxBlob fills
// fresh pages before it lets the old ones go, so a failed allocation leaves its content as it was.
// YxGlobalMemBuf works on a YxGlobalMem it does not own, which must outlive it, and keeps the
// block locked between calls; the lock has to be given back before the handle is freed. YxTlsSlot
// stores plain pointers or counted objects per thread and needs a successful Alloc before either.
void FreePages(void* data, uint32_t size, bool wipe)
{
    if (!data)
        return;
    if (wipe)
        YxSecureZero(data, size);
    // MEM_RELEASE demands a size of 0 and the base address VirtualAlloc returned, so m_data must
    // never point into the middle of its pages.
    VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace

YxBlob::~YxBlob() { FreePages(m_data, m_size, false); }

// Hands the pages to out or, when out is null, to the caller, who must then release them with
// VirtualFree. With out equal to this nothing changes hands, and the returned pointer still
// belongs to the blob.
void* YxBlob::Detach(YxBlob* out)
{
    void* data = m_data;
    if (out == this)
        return data;
    if (out)
    {
        // The receiving holder's own pages would otherwise never be freed.
        FreePages(out->m_data, out->m_size, false);
        out->m_data = m_data;
        out->m_size = m_size;
    }
    m_data = nullptr;
    m_size = 0;
    return data;
}

void YxBlob::MoveFrom(YxBlob& other)
{
    if (&other == this)
        return;
    FreePages(m_data, m_size, false);
    m_data = other.m_data;
    m_size = other.m_size;
    other.m_data = nullptr;
    other.m_size = 0;
}

HRESULT YxBlob::AssignFrom(const YxBlob& other)
{
    if (&other == this)
        return S_OK;
    return SetData(other.m_data, other.m_size, 0, false);
}

// Keeps the leading bytes up to the smaller of the two sizes. VirtualAlloc returns zeroed pages,
// so growing from 10 to 16 bytes copies 10 and leaves 6 zeros.
HRESULT YxBlob::Resize(uint32_t size, bool wipe)
{
    if (size == 0)
    {
        FreePages(m_data, m_size, wipe);
        m_data = nullptr;
        m_size = 0;
        return S_OK;
    }
    void* fresh = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!fresh)
        return E_OUTOFMEMORY;
    if (m_data)
        memcpy(fresh, m_data, size < m_size ? size : m_size);
    FreePages(m_data, m_size, wipe);
    m_data = fresh;
    m_size = size;
    return S_OK;
}

HRESULT YxBlob::SetData(const void* bytes, uint32_t n, uint32_t op, bool wipe)
{
    if (op == YX_DATA_APPEND)
    {
        if (n == 0)
            return S_OK;
        const uint32_t at = m_size;
        // The sum must fit 32 bits: with 0xFFFFFFF0 bytes held there is room for 0xF more, so n =
        // 0x10 is refused before at + n can wrap to 0.
        if (n > 0xFFFFFFFFu - at)
            return E_OUTOFMEMORY;
        // Both parts go into the new pages before the old ones are released:
        // the bytes may lie inside this blob.
        void* fresh = VirtualAlloc(nullptr, at + n, MEM_COMMIT, PAGE_READWRITE);
        if (!fresh)
            return E_OUTOFMEMORY;
        if (at)
            memcpy(fresh, m_data, at);
        memcpy(static_cast<uint8_t*>(fresh) + at, bytes, n);
        FreePages(m_data, m_size, wipe);
        m_data = fresh;
        m_size = at + n;
        return S_OK;
    }
    if (n == 0)
        return Resize(0, wipe);
    // The source may lie inside this block; copy it before the old pages go.
    void* fresh = VirtualAlloc(nullptr, n, MEM_COMMIT, PAGE_READWRITE);
    if (!fresh)
        return E_OUTOFMEMORY;
    memcpy(fresh, bytes, n);
    FreePages(m_data, m_size, wipe);
    m_data = fresh;
    m_size = n;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Global memory

HRESULT YxGlobalMem::Alloc(SIZE_T bytes, UINT flags)
{
    // A handle that cannot be freed stops the allocation, since overwriting m_handle would lose
    // it.
    HRESULT hr = Free();
    if (FAILED(hr))
        return hr;
    m_handle = GlobalAlloc(flags, bytes);
    if (!m_handle)
        return YxHresFromWin32(GetLastError());
    return S_OK;
}

HRESULT YxGlobalMem::Free()
{
    if (!m_handle)
        return S_FALSE;
    HGLOBAL left = GlobalFree(m_handle);
    if (left)
    {
        // GlobalFree hands the handle back when it could not free it.
        HRESULT hr = YxHresFromWin32(GetLastError());
        m_handle = left;
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_handle = nullptr;
    return S_OK;
}

// A repeated call takes no further lock, so a single Unlock balances it.
HRESULT YxGlobalLock::Lock()
{
    if (m_data)
        return S_FALSE;
    m_data = GlobalLock(m_handle);
    if (!m_data)
        return YxHresFromWin32(GetLastError());
    return S_OK;
}

void YxGlobalLock::Unlock()
{
    if (m_data)
    {
        GlobalUnlock(m_handle);
        m_data = nullptr;
    }
}

SIZE_T YxGlobalLock::GetSize() const { return m_handle ? GlobalSize(m_handle) : 0; }

YxGlobalMemBuf::YxGlobalMemBuf(YxGlobalMem* mem, UINT flags)
    : m_mem(mem), m_allocFlags(flags), m_data(nullptr), m_wipe(0)
{}

YxGlobalMemBuf::~YxGlobalMemBuf()
{
    // The handle belongs to the YxGlobalMem; only our lock is given back.
    if (m_data && m_mem->Get())
        GlobalUnlock(m_mem->Get());
    m_data = nullptr;
}

STDMETHODIMP YxGlobalMemBuf::QueryInterface(REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

uint32_t STDMETHODCALLTYPE YxGlobalMemBuf::GetSize()
{
    HGLOBAL h = m_mem->Get();
    return h ? static_cast<uint32_t>(GlobalSize(h)) : 0;
}

HRESULT STDMETHODCALLTYPE YxGlobalMemBuf::SetFlags(uint32_t flags)
{
    m_wipe = (flags & 1) ? 1 : 0;
    return S_OK;
}

// The order is fixed: wipe while the block is still locked, unlock, then free the handle through
// the YxGlobalMem.
HRESULT YxGlobalMemBuf::Free()
{
    HGLOBAL h = m_mem->Get();
    if (h && m_data)
    {
        if (m_wipe)
            YxSecureZero(m_data, GlobalSize(h));
        GlobalUnlock(h);
    }
    m_data = nullptr;
    return m_mem->Free();
}

// Allocates and locks the new block before touching the old one, so a failure of either step
// leaves handle, pointer and content intact. On success the new block stays locked, and pointers
// into the old one are dead.
HRESULT YxGlobalMemBuf::Resize(uint32_t size)
{
    HGLOBAL old = m_mem->Get();
    const uint32_t oldSize = old ? static_cast<uint32_t>(GlobalSize(old)) : 0;
    // GlobalSize may report more than was asked for at allocation; the comparison is with that
    // actual size.
    if (old && size == oldSize)
        return S_FALSE;
    if (size == 0)
        return Free();

    HGLOBAL fresh = GlobalAlloc(m_allocFlags, size);
    if (!fresh)
        return YxHresFromWin32(GetLastError());
    void* data = GlobalLock(fresh);
    if (!data)
    {
        HRESULT hr = YxHresFromWin32(GetLastError());
        GlobalFree(fresh);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (old)
    {
        // A null m_data means this object holds no lock, so one is taken just for the copy. Either
        // way the single GlobalUnlock below balances it.
        void* oldData = m_data ? m_data : GlobalLock(old);
        if (oldData)
        {
            memcpy(data, oldData, size < oldSize ? size : oldSize);
            if (m_wipe)
                YxSecureZero(oldData, oldSize);
            GlobalUnlock(old);
        }
        m_data = nullptr;
        m_mem->Free();
    }
    m_mem->Attach(fresh);
    m_data = data;
    return S_OK;
}

// ---------------------------------------------------------------------------
// YxTlsSlot

YxTlsSlot::YxTlsSlot(bool alloc) : m_index(TLS_OUT_OF_INDEXES)
{
    // A constructor cannot return the failure. The index then stays TLS_OUT_OF_INDEXES, and
    // GetValue and SetValue answer with ERROR_INVALID_STATE.
    if (alloc)
        Alloc();
}

HRESULT YxTlsSlot::Alloc()
{
    if (IsAllocated())
        return S_FALSE;
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES)
        return YxHresFromWin32(GetLastError());
    m_index = index;
    return S_OK;
}

// TlsFree only gives up the index. It releases no object stored by SetObj, so each thread that
// stored one has to set null first.
void YxTlsSlot::Free()
{
    if (IsAllocated())
    {
        TlsFree(m_index);
        m_index = TLS_OUT_OF_INDEXES;
    }
}

void* YxTlsSlot::GetValue(HRESULT* hr) const
{
    if (!IsAllocated())
    {
        if (hr)
            *hr = YxHresFromWin32(ERROR_INVALID_STATE);
        return nullptr;
    }
    void* value = TlsGetValue(m_index);
    // Null is also a legal stored value. TlsGetValue clears the last error when it succeeds, which
    // is how an empty slot differs from a failed read; a caller passing no hr cannot tell them
    // apart.
    if (hr)
        *hr = value ? S_OK : YxHresFromWin32(GetLastError());
    return value;
}

HRESULT YxTlsSlot::SetValue(void* value)
{
    if (!IsAllocated())
        return YxHresFromWin32(ERROR_INVALID_STATE);
    if (!TlsSetValue(m_index, value))
        return YxHresFromWin32(GetLastError());
    return S_OK;
}

IUnknown* YxTlsSlot::GetObj() const
{
    if (!IsAllocated())
        return nullptr;
    // The added reference is the caller's to release; the slot keeps its own.
    return YxAddRef(static_cast<IUnknown*>(TlsGetValue(m_index)));
}

HRESULT YxTlsSlot::SetObj(IUnknown* obj)
{
    if (!IsAllocated())
        return YxHresFromWin32(ERROR_INVALID_STATE);
    IUnknown* old = static_cast<IUnknown*>(TlsGetValue(m_index));
    YxAddRef(obj);  // before the release, so storing the held object again keeps it alive
    // When the store fails the slot still holds the old object, so only the reference just added
    // is given back.
    if (!TlsSetValue(m_index, obj))
    {
        HRESULT hr = YxHresFromWin32(GetLastError());
        if (obj)
            obj->Release();
        return hr;
    }
    if (old)
        old->Release();
    return S_OK;
}
