// The crypt object: memory protection for this process or logon session, data
// protection for the user, binary-to-text conversion and RSA sessions that
// exchange an RC4 key. It loads crypt32.dll and advapi32.dll from the system
// folder itself and calls them through pointers, so that a missing function
// fails the object's creation and never the process's start.
#pragma once

#include "YxGenI/ClassObj.h"
#include "YxGenI/CryptItf.h"
#include "YxGenI/Module.h"
#include "YxGenI/SmartPtr.h"

// {903B8C75-A2D3-4746-94A7-9E5335FFC39F}
extern const CLSID CLSID_YxCrypt;

class YxCrypt : public ObjImplBase, public IYxCrypt
{
    YX_DECLARE_CLASS(YxCrypt)

public:
    using YxItfs = YxItfList<IYxCrypt>;

    YxCrypt() = default;
    ~YxCrypt() override;
    YxCrypt(const YxCrypt&) = delete;
    YxCrypt& operator=(const YxCrypt&) = delete;

    // Loads the modules and resolves every function; the first one missing
    // ends the creation with its HRESULT.
    HRESULT Constr() override;

    HRESULT STDMETHODCALLTYPE ProtectMemory(uint32_t mode, const void* data, uint32_t size, IYxMem* out,
                                            uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE ProtectMemoryInPlace(uint32_t mode, void* data, uint32_t size, uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE ProtectData(uint32_t mode, const void* data, uint32_t size, CYxCryptDataBlob* out,
                                          const YX_MEM* entropy, uint32_t flags,
                                          CRYPTPROTECT_PROMPTSTRUCT* prompt) override;
    HRESULT STDMETHODCALLTYPE CreateSession(IYxCryptSession** out, const char* container,
                                            const char* provider) override;
    HRESULT STDMETHODCALLTYPE StringToBinary(uint32_t flags, YxBsob* out, const wchar_t* text,
                                             uint32_t length) override;
    HRESULT STDMETHODCALLTYPE StringToBinaryRaw(uint32_t flags, BYTE* buffer, uint32_t* size, const wchar_t* text,
                                                uint32_t length) override;
    HRESULT STDMETHODCALLTYPE BinaryToString(uint32_t flags, YxStrW* out, const void* data, uint32_t size) override;
    HRESULT STDMETHODCALLTYPE BinaryToStringRaw(uint32_t flags, wchar_t* buffer, uint32_t* count, const void* data,
                                                uint32_t size) override;

    // The functions the sessions call.
    struct Api
    {
        BOOL(WINAPI* protectMemory)(LPVOID, DWORD, DWORD);
        BOOL(WINAPI* unprotectMemory)(LPVOID, DWORD, DWORD);
        LONG(WINAPI* encryptMemory)(PVOID, ULONG, ULONG);  // SystemFunction040
        LONG(WINAPI* decryptMemory)(PVOID, ULONG, ULONG);  // SystemFunction041
        decltype(&::CryptProtectData) protectData;
        decltype(&::CryptUnprotectData) unprotectData;
        decltype(&::CryptStringToBinaryW) stringToBinary;
        decltype(&::CryptBinaryToStringW) binaryToString;
        decltype(&::CryptEncrypt) encrypt;
        decltype(&::CryptDecrypt) decrypt;
        decltype(&::CryptAcquireContextA) acquireContext;
        decltype(&::CryptReleaseContext) releaseContext;
        decltype(&::CryptGetUserKey) getUserKey;
        decltype(&::CryptExportKey) exportKey;
        decltype(&::CryptImportKey) importKey;
        decltype(&::CryptGetProvParam) getProvParam;
        decltype(&::CryptGenKey) genKey;
        decltype(&::CryptDuplicateKey) duplicateKey;
        decltype(&::CryptDestroyKey) destroyKey;
    };
    const Api& GetApi() const { return m_api; }

private:
    // The function pointers are cleared before the modules go (members are
    // destroyed in reverse order).
    YxModule m_crypt32;
    YxModule m_advapi32;
    Api m_api = {};
};

// Entry point: CreateObject(hr, outer, arg, allocator).
typedef IYxEntryPointT<IYxCrypt> IEntryPoint_YxCrypt;

// One key of a session, with the crypt object whose CryptDestroyKey ends it.
class YxCryptKey
{
public:
    YxCryptKey() : m_key(0) {}
    ~YxCryptKey() { Destroy(); }
    YxCryptKey(const YxCryptKey&) = delete;
    YxCryptKey& operator=(const YxCryptKey&) = delete;

    void SetCrypt(YxCrypt* crypt) { m_crypt.Assign(crypt); }
    HCRYPTKEY Get() const { return m_key; }
    // Destroys the key held before.
    void Attach(HCRYPTKEY key);
    void Destroy();

private:
    YxP<YxCrypt, IYxCrypt> m_crypt;
    HCRYPTKEY m_key;
};

// Made only by IYxCrypt::CreateSession. Its last release destroys the keys and
// deletes the key container, so no key material stays in the user's store.
class YxCryptAssymetricSession : public ObjApiImplBase, public IYxCryptSession
{
    YX_DECLARE_CLASS(YxCryptAssymetricSession)

public:
    using YxItfs = YxItfList<IYxCryptSession>;

    YxCryptAssymetricSession() = default;
    ~YxCryptAssymetricSession() override;
    YxCryptAssymetricSession(const YxCryptAssymetricSession&) = delete;
    YxCryptAssymetricSession& operator=(const YxCryptAssymetricSession&) = delete;

    // E_INVALIDARG without a crypt object or with an empty container name;
    // replaces any container of that name by a new one.
    HRESULT InitApi(YxCrypt* crypt, const char* container, const char* provider);

    HCRYPTPROV STDMETHODCALLTYPE GetContext() override { return m_prov; }
    HRESULT STDMETHODCALLTYPE GenerateExchangeKey(uint32_t bits) override;
    HRESULT STDMETHODCALLTYPE ExportExchangeKey(YxBsob* out, bool publicOnly) override;
    HRESULT STDMETHODCALLTYPE ImportExchangeKey(const void* blob, uint32_t size) override;
    HRESULT STDMETHODCALLTYPE SetSessionKey(const void* blob, uint32_t size) override;
    HRESULT STDMETHODCALLTYPE ExportSessionKey(YxBsob* out) override;
    HRESULT STDMETHODCALLTYPE Crypt(bool decrypt, const void* data, uint32_t size, CYxCryptDataBlob* out) override;
    HRESULT STDMETHODCALLTYPE CryptRaw(bool decrypt, BYTE* data, uint32_t size, uint32_t* length, bool final) override;

private:
    HRESULT ExportKey(const YxCryptKey& key, const YxCryptKey* exportKey, DWORD type, bool wipe, YxBsob* out);

    YxP<YxCrypt, IYxCrypt> m_crypt;
    HCRYPTPROV m_prov = 0;
    YxCryptKey m_sessionKey;
    YxCryptKey m_exchangeKey;
};

typedef IYxEntryPointT<IYxCryptSession, YxCrypt*, const char*, const char*> IEntryPoint_YxCryptAssymetricSession;

// A new crypt object on the heap (one reference for the caller).
HRESULT YxCryptCreate(IYxCrypt** out);

// Test seam: replaces the in-place memory protection (the functions follow
// CryptProtectMemory's contract: TRUE, or FALSE with the last error set) and
// the system version the encoder decisions are taken on. Null entries and a
// version of 0 leave the system's. Returns the seam set before.
typedef BOOL(WINAPI* YxCryptMemFn)(LPVOID data, DWORD size, DWORD flags);
struct YX_CRYPT_SEAM
{
    YxCryptMemFn protectMemory;
    YxCryptMemFn unprotectMemory;
    uint32_t osVersion;  // packed: platform << 24 | major << 16 | minor << 8
};
const YX_CRYPT_SEAM* YxCryptSetSeam(const YX_CRYPT_SEAM* seam);
