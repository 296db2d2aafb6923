// The protected data blob.
#include "YxGenI/CryptDataBlob.h"

#include <cstring>

// Keeps bytes in a LocalAlloc block whose size and pointer can be read as a DATA_BLOB. Write goes
// through SetSize, which decides whether the block may be resized in place. While m_wipe is set,
// old content is zeroed before its block is released.
static_assert(offsetof(DATA_BLOB, cbData) == 0 && offsetof(DATA_BLOB, pbData) == sizeof(uint32_t),
              "the blob's first fields are a DATA_BLOB");

namespace {

void FreeLocal(BYTE* block, uint32_t size, bool wipe)
{
    if (!block)
        return;
    if (wipe)
        YxSecureZero(block, size);
    LocalFree(block);
}

}  // namespace

// Bytes added by growing are not initialised. On failure the old block and size remain valid.
HRESULT CYxCryptDataBlob::SetSize(uint32_t bytes)
{
    if (bytes == 0)
    {
        FreeLocal(m_block, m_size, m_wipe != 0);
        m_block = nullptr;
        m_size = 0;
        return S_OK;
    }
    if (!m_block || m_wipe)
    {
        // LocalReAlloc may leave the old bytes where the heap hands them out
        // again, so sensitive data always moves to a block of its own.
        BYTE* fresh = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes));
        if (!fresh)
        {
            HRESULT hr = YxHresFromWin32(GetLastError());
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        if (m_block)
        {
            memcpy(fresh, m_block, bytes < m_size ? bytes : m_size);
            FreeLocal(m_block, m_size, true);
        }
        m_block = fresh;
        m_size = bytes;
        return S_OK;
    }
    // For a fixed block, LMEM_MOVEABLE permits a new address; without it, growing could fail for
    // lack of room in place.
    BYTE* moved = static_cast<BYTE*>(LocalReAlloc(m_block, bytes, LMEM_MOVEABLE));
    if (!moved)
    {
        HRESULT hr = YxHresFromWin32(GetLastError());
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    m_block = moved;
    m_size = bytes;
    return S_OK;
}

HRESULT CYxCryptDataBlob::Write(const YX_STR_PIECE_RAW& piece, uint32_t mode)
{
    const uint32_t n = piece.len & 0x7FFFFFFFu;
    if (n && !piece.text)
        return E_INVALIDARG;
    const uint32_t at = mode == YX_DATA_APPEND ? m_size : 0;
    if (n > 0xFFFFFFFFu - at)
        return YX_E_SIZE_LIMIT;

    // A piece of this very blob would move, be cut or be zeroed by the resize.
    const BYTE* src = static_cast<const BYTE*>(piece.text);
    BYTE* copy = nullptr;
    // Tests two half-open ranges for overlap: with 100 bytes at address 1000, a piece of 20 at
    // 1090 starts below 1100 and ends above 1000, so it is copied first.
    if (n && m_block && src < m_block + m_size && src + n > m_block)
    {
        copy = static_cast<BYTE*>(YxMemRealloc(n, nullptr));
        if (!copy)
            return E_OUTOFMEMORY;
        memcpy(copy, src, n);
        src = copy;
    }
    HRESULT hr = SetSize(at + n);
    if (SUCCEEDED(hr) && n)
        memcpy(m_block + at, src, n);
    YxMemFree(copy, m_wipe != 0, n);
    return hr;
}

void CYxCryptDataBlob::MoveFrom(CYxCryptDataBlob& other)
{
    if (&other == this)
        return;
    // The old block goes under its own wipe flag, so this must precede taking over the other's
    // flag.
    FreeLocal(m_block, m_size, m_wipe != 0);
    m_size = other.m_size;
    m_block = other.m_block;
    m_wipe = other.m_wipe;
    other.m_size = 0;
    other.m_block = nullptr;
    other.m_wipe = 0;
}

// Takes ownership, so block must come from LocalAlloc. Passing the block already held only changes
// the size.
void CYxCryptDataBlob::AttachLocal(BYTE* block, uint32_t size)
{
    if (block != m_block)
        FreeLocal(m_block, m_size, m_wipe != 0);
    m_block = block;
    m_size = block ? size : 0;
}
