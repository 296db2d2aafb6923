// The interfaces of the crypt object and of its asymmetric sessions. They sit
// below the platform layer, which implements them, so that the units that are
// handed a crypt object (the log's key provider, the clipboard's transform)
// need nothing but these declarations.
#pragma once

#include "YxGenI/CryptDataBlob.h"
#include "YxGenI/Obj.h"
#include "YxGenI/Str.h"

#include <wincrypt.h>

// Modes of the memory and data protection.
#define YX_CRYPT_PROTECT 0u
#define YX_CRYPT_UNPROTECT 1u

struct IYxCryptSession;

// {52D5216B-4054-404D-8894-58DA1CF6EB29}
struct IYxCrypt : public IUnknown
{
    // Writes the protected block (mode 0: the bytes, zeros up to a multiple of
    // 16 that leaves room for a 32-bit length, the length) or the plain bytes
    // again (mode 1) through out. Size 0: S_OK, out untouched. A block whose
    // stored length does not fit gives YX_E_FILE_CORRUPT; out then holds the
    // unprotected bytes with its sensitive flag set.
    virtual HRESULT STDMETHODCALLTYPE ProtectMemory(uint32_t mode, const void* data, uint32_t size, IYxMem* out,
                                                    uint32_t flags) = 0;
    // The system's in-place protection of a multiple of 16 bytes; S_FALSE for 0.
    virtual HRESULT STDMETHODCALLTYPE ProtectMemoryInPlace(uint32_t mode, void* data, uint32_t size,
                                                           uint32_t flags) = 0;
    // Data protection for the user (CryptProtectData / CryptUnprotectData). For
    // mode 1 the blob is marked sensitive first. entropy and prompt may be null.
    virtual HRESULT STDMETHODCALLTYPE ProtectData(uint32_t mode, const void* data, uint32_t size, CYxCryptDataBlob* out,
                                                  const YX_MEM* entropy, uint32_t flags,
                                                  CRYPTPROTECT_PROMPTSTRUCT* prompt) = 0;
    // A new session over a fresh key container of that name (narrow texts;
    // provider null: the default one).
    virtual HRESULT STDMETHODCALLTYPE CreateSession(IYxCryptSession** out, const char* container,
                                                    const char* provider) = 0;
    // Text to bytes (CRYPT_STRING_* flags); length YX_SZ: to the terminator.
    virtual HRESULT STDMETHODCALLTYPE StringToBinary(uint32_t flags, YxBsob* out, const wchar_t* text,
                                                     uint32_t length) = 0;
    // The system call itself: *size in the buffer's size, out the bytes
    // decoded (or needed, without a buffer). S_OK or E_FAIL.
    virtual HRESULT STDMETHODCALLTYPE StringToBinaryRaw(uint32_t flags, BYTE* buffer, uint32_t* size,
                                                        const wchar_t* text, uint32_t length) = 0;
    // Bytes to text. CRYPT_STRING_NOCRLF also holds on systems before 6.0,
    // whose encoder does not know it.
    virtual HRESULT STDMETHODCALLTYPE BinaryToString(uint32_t flags, YxStrW* out, const void* data, uint32_t size) = 0;
    // The system call itself: *count in the buffer's characters, out the
    // characters written including the terminator (or needed, without a
    // buffer). S_OK or E_FAIL.
    virtual HRESULT STDMETHODCALLTYPE BinaryToStringRaw(uint32_t flags, wchar_t* buffer, uint32_t* count,
                                                        const void* data, uint32_t size) = 0;
};
YX_DECLARE_IID(IYxCrypt, 0x52D5216B, 0x4054, 0x404D, 0x88, 0x94, 0x58, 0xDA, 0x1C, 0xF6, 0xEB, 0x29)

// {BF71F2AE-0CE0-4E94-969B-5C723B923E6C}
// An RSA key container of its own (deleted again with the session) with an
// exchange key and an RC4 session key.
struct IYxCryptSession : public IUnknown
{
    virtual HCRYPTPROV STDMETHODCALLTYPE GetContext() = 0;
    // A new exportable key pair of that many bits.
    virtual HRESULT STDMETHODCALLTYPE GenerateExchangeKey(uint32_t bits) = 0;
    // PUBLICKEYBLOB (publicOnly) or PRIVATEKEYBLOB into a new block; the
    // private one is wiped when freed.
    virtual HRESULT STDMETHODCALLTYPE ExportExchangeKey(YxBsob* out, bool publicOnly) = 0;
    virtual HRESULT STDMETHODCALLTYPE ImportExchangeKey(const void* blob, uint32_t size) = 0;
    // A SIMPLEBLOB encrypted for this container's exchange key, or (blob null)
    // a new 128-bit RC4 key.
    virtual HRESULT STDMETHODCALLTYPE SetSessionKey(const void* blob, uint32_t size) = 0;
    // The session key as SIMPLEBLOB encrypted for the exchange key.
    virtual HRESULT STDMETHODCALLTYPE ExportSessionKey(YxBsob* out) = 0;
    // A copy of the data, encrypted or decrypted with the session key; the
    // output is written only on success, and decrypted output is wiped when
    // freed.
    virtual HRESULT STDMETHODCALLTYPE Crypt(bool decrypt, const void* data, uint32_t size, CYxCryptDataBlob* out) = 0;
    // CryptEncrypt / CryptDecrypt in place: size is the buffer's size, *length
    // the data's length in and out (without data, encryption asks the length
    // it needs).
    virtual HRESULT STDMETHODCALLTYPE CryptRaw(bool decrypt, BYTE* data, uint32_t size, uint32_t* length,
                                               bool final) = 0;
};
YX_DECLARE_IID(IYxCryptSession, 0xBF71F2AE, 0x0CE0, 0x4E94, 0x96, 0x9B, 0x5C, 0x72, 0x3B, 0x92, 0x3E, 0x6C)
