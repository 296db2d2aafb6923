// The string streams: stream writers and readers over a heap string that the
// stream owns, a narrow YxStrA (YxStmStrA) or a wide YxStrW (YxStmStrW).
// Positions and sizes are in bytes; the wide stream's size is twice its
// character count, so it is always even. A terminator always follows the
// content: a detached string is the complete text of exactly the bytes written.
#pragma once

#include "YxGenI/Str.h"
#include "YxGenI/Stream.h"

#include <cstring>

// {CB7C4F20-75EC-4B25-9F19-A4FD1370D4DE}
struct IYxStmStrA : public IYxStm
{
    // The string (null: empty); the stream keeps it.
    virtual char* STDMETHODCALLTYPE GetStr() = 0;
    // Frees the held string and takes this one (null: none); the rewind's result.
    virtual HRESULT STDMETHODCALLTYPE SetStr(char* str) = 0;
    // The string, now the caller's; the stream is left empty at position 0.
    virtual char* STDMETHODCALLTYPE Detach() = 0;
};
YX_DECLARE_IID(IYxStmStrA, 0xCB7C4F20, 0x75EC, 0x4B25, 0x9F, 0x19, 0xA4, 0xFD, 0x13, 0x70, 0xD4, 0xDE)

// {F2A1EDBC-DD9C-4701-88F4-BD1A8333F8EC}
struct IYxStmStrW : public IYxStm
{
    virtual wchar_t* STDMETHODCALLTYPE GetStr() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStr(wchar_t* str) = 0;
    virtual wchar_t* STDMETHODCALLTYPE Detach() = 0;
};
YX_DECLARE_IID(IYxStmStrW, 0xF2A1EDBC, 0xDD9C, 0x4701, 0x88, 0xF4, 0xBD, 0x1A, 0x83, 0x33, 0xF8, 0xEC)

// {B214EBAF-4246-41D2-B075-AED31BEF6395}
extern const CLSID CLSID_YxStmStrA;
// {714943CC-9815-4076-8F2D-185644983E2E}
extern const CLSID CLSID_YxStmStrW;

// What the two classes share. S is the string type, C its character.
template <class Itf, class S, class C>
class YxStmStrT : public YxStmImplT<Itf>
{
public:
    uint64_t PrimGetPos() override { return m_pos; }
    void PrimSetPos(uint64_t pos) override { m_pos = static_cast<uint32_t>(pos); }
    uint64_t PrimGetSize() override { return static_cast<uint64_t>(m_str.GetLength()) * sizeof(C); }
    // The string set to size / sizeof(C) characters (a wide stream rounds an
    // odd size down); 0 frees it.
    HRESULT PrimResize(uint64_t size) override
    {
        // The low half of a larger size would cut the content instead.
        if (size > 0xFFFFFFFFull)
            return YX_E_SIZE_LIMIT;
        UINT old = m_str.GetLength();
        UINT length = static_cast<UINT>(size / sizeof(C));
        HRESULT hr = m_str.SetLength(length);
        // The heap's old bytes must not become text (a SetSize beyond what was written).
        if (SUCCEEDED(hr) && length > old)
            memset(m_str.GetBuffer() + old, 0, (length - old) * sizeof(C));
        return hr;
    }
    HRESULT PrimReadAt(uint64_t pos, void* buffer, uint32_t* count) override
    {
        return this->MemReadAt(pos, buffer, count);
    }
    HRESULT PrimWriteAt(uint64_t pos, const void* buffer, uint32_t* count) override
    {
        return this->MemWriteAt(pos, buffer, count);
    }
    uint8_t* PrimGetBlock() override { return reinterpret_cast<uint8_t*>(m_str.GetStr()); }

    C* STDMETHODCALLTYPE GetStr() override { return m_str.GetBuffer(); }
    HRESULT STDMETHODCALLTYPE SetStr(C* str) override
    {
        m_str.Attach(str);
        return this->Rewind();
    }
    C* STDMETHODCALLTYPE Detach() override
    {
        m_pos = 0;
        return m_str.Detach();
    }

protected:
    HRESULT InitStr(C* str)
    {
        m_pos = 0;
        return SetStr(str);
    }

private:
    S m_str;
    uint32_t m_pos = 0;
};

class YxStmStrA : public ObjApiImplBase, public YxStmStrT<IYxStmStrA, YxStrA, char>
{
    YX_DECLARE_CLASS(YxStmStrA)
    YX_STM_INTERFACES(YxStmStrA, IYxStmStrA)

public:
    // The creation with a string (null: empty), taken over.
    HRESULT InitApi(char* str) { return InitStr(str); }
};

class YxStmStrW : public ObjApiImplBase, public YxStmStrT<IYxStmStrW, YxStrW, wchar_t>
{
    YX_DECLARE_CLASS(YxStmStrW)
    YX_STM_INTERFACES(YxStmStrW, IYxStmStrW)

public:
    HRESULT InitApi(wchar_t* str) { return InitStr(str); }
};

// Entry points: CreateObject(hr, outer, arg, allocator, string).
typedef IYxEntryPointT<IYxStmStrA, char*> IEntryPoint_YxStmStrA;
typedef IYxEntryPointT<IYxStmStrW, wchar_t*> IEntryPoint_YxStmStrW;
