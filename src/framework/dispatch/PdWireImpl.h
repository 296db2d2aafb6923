// What the wire's readers share: the strict reading of a saved buffer's head,
// handed on to the holder's own loader, which then grows the buffer only as
// its bytes arrive.
#pragma once

#include "YxGenI/ProcessDispatch.h"

// A sequential stream that first yields a few bytes of its own and then those
// of another stream (a stack object: not counted, no query).
class YxPdPrefixStm : public IYxSeqStm
{
public:
    void Set(const BYTE* head, uint32_t size, IYxSeqStm* rest)
    {
        for (uint32_t i = 0; i < size && i < sizeof(m_head); ++i)
            m_head[i] = head[i];
        m_size = size < sizeof(m_head) ? size : (uint32_t)sizeof(m_head);
        m_pos = 0;
        m_rest = rest;
    }

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void* buffer, ULONG count, ULONG* done) override;
    STDMETHODIMP Write(const void*, ULONG, ULONG* done) override
    {
        if (done)
            *done = 0;
        return E_NOTIMPL;
    }
    STDMETHODIMP SetSize(ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONGLONG) GetSize() override { return YX_STM_SIZE_UNKNOWN; }
    STDMETHODIMP Rewind() override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IYxStmAttached** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return S_FALSE; }

private:
    BYTE m_head[8] = {0};
    uint32_t m_size = 0;
    uint32_t m_pos = 0;
    IYxSeqStm* m_rest = nullptr;
};

// The compact count with its tag: 0-2 read, 3 MEM_E_INVALID_SIZE, more YX_E_FILE_CORRUPT.
HRESULT YxPdReadCompactTag(IYxSeqStm* stm, BYTE* tag, uint32_t* value);

// Reads the version byte (1, else YX_E_FILE_CORRUPT) and the strict compact
// count of a saved buffer, and sets prefix up to replay both before the rest.
HRESULT YxPdReadHeader(IYxSeqStm* stm, YxPdPrefixStm* prefix);

// A saved YxBsob, YxStrA or YxStrW with its head read strictly; wipe set
// before any byte arrives when asked. A failure leaves the holder empty.
template <class Holder>
HRESULT YxPdLoadStrict(IYxSeqStm* stm, Holder& holder, bool wipe = false)
{
    holder.Free();
    YxPdPrefixStm prefix;
    HRESULT hr = YxPdReadHeader(stm, &prefix);
    if (FAILED(hr))
        return hr;
    if (wipe)
    {
        // A block to carry the flag: every block the data passes through is then wiped.
        hr = holder.Resize(1);
        if (SUCCEEDED(hr))
            hr = holder.SetWipeOnFree(YX_WIPE_ON_FREE);
        if (FAILED(hr))
        {
            holder.Free();
            return hr;
        }
    }
    return holder.Load(&prefix);
}
