// The memory stream over a caller's block.
#include "YxGenI/StmMem.h"

const CLSID CLSID_YxStmMem = {0xE1F66220, 0x7689, 0x48A9, {0x81, 0xB9, 0xB8, 0xC8, 0x3F, 0x7B, 0x2D, 0xEF}};

YX_DEFINE_CLASS(YxStmMem, CLSID_YxStmMem, 0, L"", IEntryPoint_YxStmMem)

HRESULT YxStmMem::InitApi(void* block, uint32_t size)
{
    m_pos = 0;
    return SetBuffer(block, size);
}

void* STDMETHODCALLTYPE YxStmMem::GetBuffer(uint32_t* size)
{
    if (size)
        *size = m_size;
    return m_block;
}

HRESULT STDMETHODCALLTYPE YxStmMem::SetBuffer(void* block, uint32_t size)
{
    m_block = static_cast<uint8_t*>(block);
    // A missing block has nothing to cover: reads and writes must never touch it.
    m_size = block ? size : 0;
    return Rewind();
}

void* STDMETHODCALLTYPE YxStmMem::Detach(uint32_t* size)
{
    void* block = m_block;
    if (size)
        *size = m_size;
    m_block = nullptr;
    m_size = 0;
    m_pos = 0;
    return block;
}

HRESULT YxStmMemCreate(void* block, uint32_t size, IYxStmMem** out)
{
    return YxCreateByEntryPoint<YxStmMem, IEntryPoint_YxStmMem>(CLSID_YxStmMem, out, block, size);
}
