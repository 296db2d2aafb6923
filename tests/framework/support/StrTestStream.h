// A minimal sequential stream over a byte vector for the saved-form tests (and the
// hex spelling of saved bytes): it reads from a cursor, appends on write up to an optional capacity, counts the
// calls it gets and can be told to fail or to misreport a short transfer.
#pragma once

#include "YxGenI/Stream.h"

#include <string>
#include <vector>

// Bytes as upper-case hex pairs separated by spaces, the way the tests spell
// expected saved forms.
inline std::string HexBytes(const std::vector<BYTE>& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < data.size(); ++i)
    {
        if (i)
            s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

class TestSeqStm : public IYxSeqStm
{
public:
    std::vector<BYTE> data;
    size_t readPos = 0;
    size_t capacity = (size_t)-1;  // writes stop here (a "full" stream)
    HRESULT failWith = S_OK;       // returned by every Read/Write when set
    bool shortAsOk = false;        // report a short transfer as S_OK
    int reads = 0;
    int writes = 0;

    TestSeqStm() {}
    explicit TestSeqStm(std::vector<BYTE> bytes) : data(std::move(bytes)) {}

    std::string Hex() const { return HexBytes(data); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IYxSeqStm)
        {
            *out = static_cast<IYxSeqStm*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* done) override
    {
        ++reads;
        if (failWith != S_OK)
            return failWith;
        size_t left = data.size() - readPos;
        ULONG n = count < left ? count : (ULONG)left;
        if (n)
            memcpy(buffer, data.data() + readPos, n);
        readPos += n;
        if (done)
            *done = n;
        return n == count || shortAsOk ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* done) override
    {
        ++writes;
        if (failWith != S_OK)
            return failWith;
        size_t room = capacity > data.size() ? capacity - data.size() : 0;
        ULONG n = count < room ? count : (ULONG)room;
        const BYTE* b = static_cast<const BYTE*>(buffer);
        data.insert(data.end(), b, b + n);
        if (done)
            *done = n;
        return n == count || shortAsOk ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULONGLONG) override { return E_NOTIMPL; }
    ULONGLONG STDMETHODCALLTYPE GetSize() override { return data.size(); }
    HRESULT STDMETHODCALLTYPE Rewind() override
    {
        readPos = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IYxStmAttached**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_FALSE; }
};
