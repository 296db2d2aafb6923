// The checksum object: data is written into it like into a sequential stream
// (it is one, so any stream copy can end in it), and the checksum of all that
// was written so far is read at any time without ending the computation. The
// MD5 digest of RFC 1321, whole or folded to 8 bytes.
#pragma once

#include "YxGenI/ClassObj.h"

#include <objidl.h>

// Checksum ids: bits 12-19 hold the digest size less one.
#define YX_CHKSUM_MD5 0x0050F000u         // MD5, 16 bytes as RFC 1321 gives them
#define YX_CHKSUM_MD5_FOLDED 0x00507001u  // byte i = MD5 byte i XOR byte i + 8 (i 0..7)
// The digest size of a checksum id.
inline uint32_t YxChksumSize(uint32_t id) { return ((id >> 12) & 0xFFu) + 1; }

// {79D4057B-D94F-4904-8373-89D94955B645}: the same interface pointer as the
// object's ISequentialStream.
struct IYxChksum : public ISequentialStream
{
    // Read: E_NOTIMPL. Write: E_INVALIDARG for null data; the bytes join the
    // message; *done (when given) = count; S_OK.
    // Restarts with the empty message.
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // The digest size of the object's id; the digest is written only when
    // size equals it (size 0 asks for the size alone).
    virtual uint32_t STDMETHODCALLTYPE GetValue(void* buffer, uint32_t size) = 0;
};
YX_DECLARE_IID(IYxChksum, 0x79D4057B, 0xD94F, 0x4904, 0x83, 0x73, 0x89, 0xD9, 0x49, 0x55, 0xB6, 0x45)

// {6EF02C6A-A406-414E-99B6-AB7297A93EC9}
extern const CLSID CLSID_YxChksumMd5;

// The MD5 context of RFC 1321.
struct YX_MD5_CTX
{
    uint32_t bits[2];  // message length in bits, low word first
    uint32_t state[4];
    uint8_t buffer[64];
};

class YxChksumMd5 : public ObjApiImplBase, public IYxChksum
{
    YX_DECLARE_CLASS(YxChksumMd5)

public:
    using YxItfs = YxItfList<IYxChksum, ISequentialStream>;

    // The checksum id; 0 (the class factory's creation) is YX_CHKSUM_MD5, any
    // other unknown id E_NOTIMPL.
    HRESULT InitApi(uint32_t id);

    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void* data, ULONG count, ULONG* done) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    uint32_t STDMETHODCALLTYPE GetValue(void* buffer, uint32_t size) override;

private:
    uint32_t m_id = YX_CHKSUM_MD5;
    YX_MD5_CTX m_ctx;
};

// Entry point: CreateObject(hr, outer, arg, allocator, checksum id).
typedef IYxEntryPointT<IYxChksum, uint32_t> IEntryPoint_YxChksumMd5;

// A new heap checksum object of the id (one reference for the caller).
HRESULT YxChksumCreate(uint32_t id, IYxChksum** out);
