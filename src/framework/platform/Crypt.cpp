// The crypt object and its asymmetric sessions.
#include "YxGenI/Crypt.h"
#include "YxGenI/SysInfo.h"
#include "YxGenI/Trace.h"

#include "platform/PlatformErr.h"

#include <cstring>
#include <utility>

// Binds the system's protection, encoding and key functions at run time and offers them through a
// crypt object, which also makes sessions that hold an exchange key and a session key.
// Construction fills a table of function pointers; the object, its sessions and their key holders
// all call through it. A session starts with a fresh key container and deletes it at its end. The
// exchange key comes first, as session keys are wrapped with it for export and import. Protected
// memory carries its plain length in its last four bytes, which is how the unprotecting side finds
// the real size.
const CLSID CLSID_YxCrypt = {0x903B8C75, 0xA2D3, 0x4746, {0x94, 0xA7, 0x9E, 0x53, 0x35, 0xFF, 0xC3, 0x9F}};

YX_DEFINE_CLASS(YxCrypt, CLSID_YxCrypt, 0, L"", IEntryPoint_YxCrypt)
YX_DEFINE_CLASS(YxCryptAssymetricSession, YX_CLSID_NULL, 0, L"", IEntryPoint_YxCryptAssymetricSession)

namespace {

// The protection works on whole blocks of this size.
const uint32_t kProtectBlock = 16;
// The largest input whose protected block (input, padding, length word) still
// fits 32 bits.
const uint32_t kProtectMaxInput = 0xFFFFFFFFu - (sizeof(uint32_t) + kProtectBlock - 1);

// Read on every call; set by tests only.
void* volatile g_seam = nullptr;

const YX_CRYPT_SEAM* Seam() { return static_cast<const YX_CRYPT_SEAM*>(g_seam); }

HRESULT LastError() { return YxPlatLastError(); }

// The packed system version: platform << 24 | major << 16 | minor << 8.
uint32_t PackedOsVersion()
{
    const YX_CRYPT_SEAM* seam = Seam();
    if (seam && seam->osVersion)
        return seam->osVersion;
    YX_OS_INFO info = {};
    // A version that cannot be read becomes 0, which BinaryToString takes for a system before 6.0
    // and so removes the line breaks itself.
    return SUCCEEDED(YxGetOsInfo(&info, YX_OSINFO_VERSION)) ? info.version : 0;
}

void StoreLe32(BYTE* p, uint32_t v)
{
    // Lowest byte first: 276, or 0x114, is stored as 14 01 00 00, and LoadLe32 puts it together
    // the same way.
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

uint32_t LoadLe32(const BYTE* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

const YX_CRYPT_SEAM* YxCryptSetSeam(const YX_CRYPT_SEAM* seam)
{
    return static_cast<const YX_CRYPT_SEAM*>(InterlockedExchangePointer(&g_seam, const_cast<YX_CRYPT_SEAM*>(seam)));
}

// ---------------------------------------------------------------------------
// YxCrypt

YxCrypt::~YxCrypt() { m_api = Api{}; }

HRESULT YxCrypt::Constr()
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Crypt", L"YxCrypt::Constr", YX_TRACE_FAILURE);
    // Only the system folder's copies: a DLL of that name beside the program
    // must never be the one that protects its data.
    hr = m_crypt32.Load(L"crypt32.dll", YX_LOAD_SYSTEM32);
    if (SUCCEEDED(hr))
        hr = m_advapi32.Load(L"advapi32.dll", YX_LOAD_SYSTEM32);
    if (FAILED(hr))
        return hr;

    // Only a missing export leads to the older functions; another error ends construction.
    // Afterwards either the crypt32 pair or the advapi32 pair is set, and ProtectMemoryInPlace
    // chooses by which pointer is not null.
    hr = m_crypt32.GetProc("CryptProtectMemory", &m_api.protectMemory);
    if (SUCCEEDED(hr))
        hr = m_crypt32.GetProc("CryptUnprotectMemory", &m_api.unprotectMemory);
    else if (hr == YxHresFromWin32(ERROR_PROC_NOT_FOUND))
    {
        // Systems before Vista have only the advapi32 forms.
        hr = m_advapi32.GetProc("SystemFunction040", &m_api.encryptMemory);
        if (SUCCEEDED(hr))
            hr = m_advapi32.GetProc("SystemFunction041", &m_api.decryptMemory);
    }
    if (FAILED(hr))
        return hr;

    struct Row
    {
        const YxModule* module;
        const char* name;
        FARPROC* slot;
    };
    const Row rows[] = {
        {&m_crypt32, "CryptProtectData", reinterpret_cast<FARPROC*>(&m_api.protectData)},
        {&m_crypt32, "CryptUnprotectData", reinterpret_cast<FARPROC*>(&m_api.unprotectData)},
        {&m_crypt32, "CryptStringToBinaryW", reinterpret_cast<FARPROC*>(&m_api.stringToBinary)},
        {&m_crypt32, "CryptBinaryToStringW", reinterpret_cast<FARPROC*>(&m_api.binaryToString)},
        {&m_advapi32, "CryptEncrypt", reinterpret_cast<FARPROC*>(&m_api.encrypt)},
        {&m_advapi32, "CryptDecrypt", reinterpret_cast<FARPROC*>(&m_api.decrypt)},
        {&m_advapi32, "CryptAcquireContextA", reinterpret_cast<FARPROC*>(&m_api.acquireContext)},
        {&m_advapi32, "CryptReleaseContext", reinterpret_cast<FARPROC*>(&m_api.releaseContext)},
        {&m_advapi32, "CryptGetUserKey", reinterpret_cast<FARPROC*>(&m_api.getUserKey)},
        {&m_advapi32, "CryptExportKey", reinterpret_cast<FARPROC*>(&m_api.exportKey)},
        {&m_advapi32, "CryptImportKey", reinterpret_cast<FARPROC*>(&m_api.importKey)},
        {&m_advapi32, "CryptGetProvParam", reinterpret_cast<FARPROC*>(&m_api.getProvParam)},
        {&m_advapi32, "CryptGenKey", reinterpret_cast<FARPROC*>(&m_api.genKey)},
        {&m_advapi32, "CryptDuplicateKey", reinterpret_cast<FARPROC*>(&m_api.duplicateKey)},
        {&m_advapi32, "CryptDestroyKey", reinterpret_cast<FARPROC*>(&m_api.destroyKey)},
    };
    // The first missing export makes construction fail, so an object that was constructed
    // successfully has each of these slots filled.
    for (const Row& row : rows)
    {
        hr = row.module->GetProc(row.name, row.slot);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCrypt::ProtectMemory(uint32_t mode, const void* data, uint32_t size, IYxMem* out,
                                                 uint32_t flags)
{
    if (!out)
        return E_INVALIDARG;
    // Empty input succeeds without touching the output, so a caller must be ready to find no block
    // there, as the clipboard copy is.
    if (size == 0)
        return S_OK;
    if (!data)
        return E_INVALIDARG;

    if (mode == YX_CRYPT_PROTECT)
    {
        if (size > kProtectMaxInput)
            return YX_E_SIZE_LIMIT;
        // Makes room for the length word and rounds up to whole blocks: 12 bytes need 16, 13 need
        // 32, and 20 give (20 + 19) & ~15 = 32. The size limit above keeps this sum from wrapping.
        const uint32_t total = (size + sizeof(uint32_t) + kProtectBlock - 1) & ~(kProtectBlock - 1);
        HRESULT hr = out->SetSize(total);
        if (FAILED(hr))
            return hr;
        // The flag goes on before the plain bytes are copied in and comes off only once they are
        // encrypted, so a failure in between leaves it set.
        out->SetFlags(1);
        BYTE* block = static_cast<BYTE*>(out->GetData());
        if (!block || out->GetSize() < total)
            return E_FAIL;
        memcpy(block, data, size);
        // For 20 bytes in a block of 32, bytes 0 to 19 are the data, 20 to 27 zeros and 28 to 31
        // the length.
        memset(block + size, 0, total - size - sizeof(uint32_t));
        StoreLe32(block + total - sizeof(uint32_t), size);
        hr = ProtectMemoryInPlace(YX_CRYPT_PROTECT, block, total, flags);
        if (FAILED(hr))
            return hr;  // the output still holds plain bytes and stays flagged
        out->SetFlags(0);
        return S_OK;
    }

    // Reached for each mode other than YX_CRYPT_PROTECT. Input shorter than the length word cannot
    // have come from the branch above.
    if (size < sizeof(uint32_t))
        return YX_E_FILE_CORRUPT;
    HRESULT hr = out->SetSize(size);
    if (FAILED(hr))
        return hr;
    // Unlike in the branch above, the flag stays on after success, because the output then holds
    // plain bytes.
    out->SetFlags(1);
    BYTE* block = static_cast<BYTE*>(out->GetData());
    if (!block || out->GetSize() < size)
        return E_FAIL;
    memcpy(block, data, size);
    hr = ProtectMemoryInPlace(YX_CRYPT_UNPROTECT, block, size, flags);
    if (FAILED(hr))
        return hr;
    // Damaged input can decrypt to any number here, so the length is checked before it is used: a
    // block of 32 bytes can claim at most 28.
    const uint32_t n = LoadLe32(block + size - sizeof(uint32_t));
    if (n > size - sizeof(uint32_t))
        return YX_E_FILE_CORRUPT;
    return out->SetSize(n);
}

HRESULT STDMETHODCALLTYPE YxCrypt::ProtectMemoryInPlace(uint32_t mode, void* data, uint32_t size, uint32_t flags)
{
    if (size == 0)
        return S_FALSE;
    if (!data)
        return E_INVALIDARG;
    const bool protect = mode == YX_CRYPT_PROTECT;
    YxCryptMemFn fn = protect ? m_api.protectMemory : m_api.unprotectMemory;
    const YX_CRYPT_SEAM* seam = Seam();
    // An entry of the replaceable table wins over the system function, separately for each
    // direction.
    if (seam && (protect ? seam->protectMemory : seam->unprotectMemory))
        fn = protect ? seam->protectMemory : seam->unprotectMemory;
    // The system functions accept only multiples of 16 bytes and nothing is rounded here, so
    // callers must bring whole blocks. The flags have to be the same for protecting and
    // unprotecting.
    if (fn)
        return fn(data, size, flags) ? S_OK : LastError();

    LONG(WINAPI * old)(PVOID, ULONG, ULONG) = protect ? m_api.encryptMemory : m_api.decryptMemory;
    if (!old)
        return YX_E_INVALID_STATE;
    // A negative status such as 0xC000000D becomes 0xD000000D; zero and positive ones become S_OK.
    const LONG status = old(data, size, flags);
    // An NTSTATUS failure keeps its code, marked as one (the NT facility bit).
    return status < 0 ? static_cast<HRESULT>(static_cast<uint32_t>(status) | 0x10000000u) : S_OK;
}

HRESULT STDMETHODCALLTYPE YxCrypt::ProtectData(uint32_t mode, const void* data, uint32_t size, CYxCryptDataBlob* out,
                                               const YX_MEM* entropy, uint32_t flags, CRYPTPROTECT_PROMPTSTRUCT* prompt)
{
    if (!out || (size && !data) || (entropy && entropy->cb && !entropy->pv))
        return E_INVALIDARG;
    if (!m_api.protectData)
        return YX_E_INVALID_STATE;
    DATA_BLOB in = {size, const_cast<BYTE*>(static_cast<const BYTE*>(data))};
    DATA_BLOB salt = {entropy ? entropy->cb : 0, entropy ? static_cast<BYTE*>(entropy->pv) : nullptr};
    DATA_BLOB result = {0, nullptr};
    BOOL ok;
    if (mode == YX_CRYPT_UNPROTECT)
    {
        // Set before the call, because what comes back in this direction is plain data.
        out->SetWipe(1);
        ok = m_api.unprotectData(&in, nullptr, entropy ? &salt : nullptr, nullptr, prompt, flags, &result);
    }
    else
    {
        ok = m_api.protectData(&in, nullptr, entropy ? &salt : nullptr, nullptr, prompt, flags, &result);
    }
    if (!ok)
        return LastError();
    // The system allocates the result with LocalAlloc; out takes over that very block instead of a
    // copy.
    out->AttachLocal(result.pbData, result.cbData);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCrypt::CreateSession(IYxCryptSession** out, const char* container, const char* provider)
{
    return YxCreateByEntryPoint<YxCryptAssymetricSession, IEntryPoint_YxCryptAssymetricSession>(
        YX_CLSID_NULL, out, this, container, provider);
}

HRESULT STDMETHODCALLTYPE YxCrypt::StringToBinary(uint32_t flags, YxBsob* out, const wchar_t* text, uint32_t length)
{
    if (!out || !text)
        return E_INVALIDARG;
    uint32_t size = 0;
    // The first pass has no buffer and only asks for the size; the second decodes. The bytes go
    // into a local holder that is moved to out at the end, so a failure leaves the caller's data
    // as it was.
    HRESULT hr = StringToBinaryRaw(flags, nullptr, &size, text, length);
    if (FAILED(hr))
        return hr;
    YxBsob bytes;
    if (size)
    {
        hr = bytes.Resize(size);
        if (SUCCEEDED(hr))
            hr = StringToBinaryRaw(flags, bytes.GetData(), &size, text, length);
        // The second pass may report fewer bytes than the first, so the holder is cut to the real
        // size.
        if (SUCCEEDED(hr))
            hr = size ? bytes.Resize(size) : (bytes.Free(), S_OK);
        if (FAILED(hr))
            return hr;
    }
    *out = std::move(bytes);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCrypt::StringToBinaryRaw(uint32_t flags, BYTE* buffer, uint32_t* size, const wchar_t* text,
                                                     uint32_t length)
{
    if (!size || !text)
        return E_INVALIDARG;
    if (!m_api.stringToBinary)
        return YX_E_INVALID_STATE;
    if (length == 0)
    {
        // The system reads a length of 0 as "to the terminator".
        *size = 0;
        return S_OK;
    }
    // Without a buffer the count starts at 0, so the caller's size need not be set for a size
    // query.
    DWORD cb = buffer ? *size : 0;
    if (!m_api.stringToBinary(text, length == YX_SZ ? 0 : length, flags, buffer, &cb, nullptr, nullptr))
        return E_FAIL;
    *size = cb;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCrypt::BinaryToString(uint32_t flags, YxStrW* out, const void* data, uint32_t size)
{
    if (!out || (size && !data))
        return E_INVALIDARG;
    // Platform 2 with version 6.0 packs to 0x02060000, and 5.1 to 0x02050100, which is below it
    // and takes the branch that strips line breaks afterwards.
    const bool stripLineBreaks = (flags & CRYPT_STRING_NOCRLF) && PackedOsVersion() < 0x02060000u;
    if (stripLineBreaks)
        flags &= ~static_cast<uint32_t>(CRYPT_STRING_NOCRLF);  // unknown to encoders before 6.0
    YxStrW text;
    if (size)
    {
        uint32_t count = 0;
        HRESULT hr = BinaryToStringRaw(flags, nullptr, &count, data, size);
        if (SUCCEEDED(hr))
            hr = text.Resize(count);
        if (SUCCEEDED(hr))
            hr = BinaryToStringRaw(flags, text.GetBuffer(), &count, data, size);
        // The count includes the terminator, which is not part of the length: three bytes as
        // Base64 without a line break give a count of 5 and a length of 4.
        if (SUCCEEDED(hr))
            hr = text.SetLength(count ? count - 1 : 0);
        if (SUCCEEDED(hr) && stripLineBreaks)
            hr = text.Replace(L"\r\n", 2, L"", 0, 0x10);
        if (FAILED(hr))
            return hr;
    }
    *out = std::move(text);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCrypt::BinaryToStringRaw(uint32_t flags, wchar_t* buffer, uint32_t* count, const void* data,
                                                     uint32_t size)
{
    if (!count || (size && !data))
        return E_INVALIDARG;
    if (!m_api.binaryToString)
        return YX_E_INVALID_STATE;
    DWORD cch = buffer ? *count : 0;
    if (!m_api.binaryToString(static_cast<const BYTE*>(data), size, flags, buffer, &cch))
        return E_FAIL;
    // With a buffer the system counts without the terminator, without one with it.
    *count = buffer ? cch + 1 : cch;
    return S_OK;
}

HRESULT YxCryptCreate(IYxCrypt** out) { return YxCreateByEntryPoint<YxCrypt, IEntryPoint_YxCrypt>(CLSID_YxCrypt, out); }

// ---------------------------------------------------------------------------
// Session keys

void YxCryptKey::Attach(HCRYPTKEY key)
{
    Destroy();
    m_key = key;
}

void YxCryptKey::Destroy()
{
    // The key is destroyed through the crypt object's function table, so SetCrypt has to come
    // before Attach.
    if (m_key && m_crypt)
        m_crypt->GetApi().destroyKey(m_key);
    m_key = 0;
}

// ---------------------------------------------------------------------------
// YxCryptAssymetricSession

HRESULT YxCryptAssymetricSession::InitApi(YxCrypt* crypt, const char* container, const char* provider)
{
    if (!crypt)
        return E_INVALIDARG;
    m_crypt.Assign(crypt);
    m_sessionKey.SetCrypt(crypt);
    m_exchangeKey.SetCrypt(crypt);
    // A missing name would stand for the provider's default container, which the delete below must
    // not touch.
    if (!container || !*container)
        return E_INVALIDARG;
    const YxCrypt::Api& api = crypt->GetApi();
    if (!api.acquireContext)
        return YX_E_INVALID_STATE;
    // A container left behind by a session that never ended must not lend
    // its old keys to this one.
    HCRYPTPROV gone = 0;
    // The result is ignored, because normally there is no such container. Deleting yields no
    // usable handle, so gone needs no release. The create that follows would fail if the container
    // still existed.
    api.acquireContext(&gone, container, provider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    if (!api.acquireContext(&m_prov, container, provider, PROV_RSA_FULL, CRYPT_NEWKEYSET))
    {
        m_prov = 0;
        return LastError();
    }
    return S_OK;
}

YxCryptAssymetricSession::~YxCryptAssymetricSession()
{
    // Without a context the session made no container, so there is nothing to delete.
    if (!m_prov || !m_crypt)
        return;
    const YxCrypt::Api& api = m_crypt->GetApi();

    // The names as the provider knows them, for deleting the container once
    // the context is gone.
    auto readName = [&](DWORD param, YxStrA& name) {
        DWORD n = 0;
        if (!api.getProvParam(m_prov, param, nullptr, &n, 0) || n == 0)
            return;
        if (FAILED(name.Resize(n)))
            return;
        // A name that could not be read is emptied, so that its length of 0 tells the code below
        // not to use it.
        if (!api.getProvParam(m_prov, param, reinterpret_cast<BYTE*>(name.GetBuffer()), &n, 0))
            name.Free();
    };
    YxStrA container;
    YxStrA provider;
    readName(PP_CONTAINER, container);
    readName(PP_NAME, provider);

    // Key handles belong to the context and must go before it is released. Destroy also sets them
    // to 0, so destroying the key holders again later does nothing.
    m_sessionKey.Destroy();
    m_exchangeKey.Destroy();
    api.releaseContext(m_prov, 0);
    m_prov = 0;
    // With no name known nothing is deleted, since a delete without a name would aim at the
    // default container.
    if (container.GetLength())
    {
        HCRYPTPROV gone = 0;
        api.acquireContext(&gone, container.GetBuffer(), provider.GetLength() ? provider.GetBuffer() : nullptr,
                           PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
}

HRESULT STDMETHODCALLTYPE YxCryptAssymetricSession::GenerateExchangeKey(uint32_t bits)
{
    if (!m_prov)
        return YX_E_INVALID_STATE;
    m_exchangeKey.Destroy();
    HCRYPTKEY key = 0;
    // The key length travels in the upper 16 bits of the flags: 2048 bits give 0x08000000, or
    // 0x08000001 with CRYPT_EXPORTABLE. The old key is already gone, so a failure leaves the
    // session without an exchange key.
    if (!m_crypt->GetApi().genKey(m_prov, AT_KEYEXCHANGE, (bits << 16) | CRYPT_EXPORTABLE, &key))
        return LastError();
    m_exchangeKey.Attach(key);
    return S_OK;
}

HRESULT YxCryptAssymetricSession::ExportKey(const YxCryptKey& key, const YxCryptKey* exportKey, DWORD type, bool wipe,
                                            YxBsob* out)
{
    if (!out)
        return E_INVALIDARG;
    if (!m_prov)
        return YX_E_INVALID_STATE;
    const YxCrypt::Api& api = m_crypt->GetApi();
    // Holds a duplicate of the wrapping key and destroys it on each return. Without a wrapping key
    // it stays empty, and the blob is exported unwrapped.
    YxCryptKey dup;
    dup.SetCrypt(m_crypt);
    if (exportKey)
    {
        HCRYPTKEY h = 0;
        if (!api.duplicateKey(exportKey->Get(), nullptr, 0, &h))
            return LastError();
        dup.Attach(h);
    }
    DWORD n = 0;
    if (!api.exportKey(key.Get(), dup.Get(), type, 0, nullptr, &n))
        return LastError();
    YxBsob blob;
    HRESULT hr = blob.Resize(n);
    // Marked for wiping while the block is still empty, before the second export call writes key
    // bytes into it.
    if (SUCCEEDED(hr) && wipe)
        hr = blob.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (FAILED(hr))
        return hr;
    if (!api.exportKey(key.Get(), dup.Get(), type, 0, blob.GetData(), &n))
        return LastError();
    // The size query may promise more than is finally written, so the blob is cut to the real
    // length.
    if (n < blob.GetSize())
    {
        hr = blob.Resize(n);
        if (FAILED(hr))
            return hr;
    }
    *out = std::move(blob);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCryptAssymetricSession::ExportExchangeKey(YxBsob* out, bool publicOnly)
{
    // The private key must not outlive the block in the heap's free space.
    return ExportKey(m_exchangeKey, nullptr, publicOnly ? PUBLICKEYBLOB : PRIVATEKEYBLOB, !publicOnly, out);
}

HRESULT STDMETHODCALLTYPE YxCryptAssymetricSession::ImportExchangeKey(const void* blob, uint32_t size)
{
    if (!blob || !size)
        return E_INVALIDARG;
    if (!m_prov)
        return YX_E_INVALID_STATE;
    m_exchangeKey.Destroy();
    HCRYPTKEY key = 0;
    if (!m_crypt->GetApi().importKey(m_prov, static_cast<const BYTE*>(blob), size, 0, CRYPT_EXPORTABLE, &key))
        return LastError();
    m_exchangeKey.Attach(key);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCryptAssymetricSession::SetSessionKey(const void* blob, uint32_t size)
{
    // A null blob asks for a new random key, whatever the size says; a pointer with size 0 is an
    // error.
    if (blob && !size)
        return E_INVALIDARG;
    if (!m_prov)
        return YX_E_INVALID_STATE;
    const YxCrypt::Api& api = m_crypt->GetApi();
    m_sessionKey.Destroy();
    HCRYPTKEY key = 0;
    BOOL ok;
    if (blob)
    {
        // The SIMPLEBLOB is encrypted for our exchange key, which must be named
        // as the import key (some providers do not find it by themselves).
        ok = api.importKey(m_prov, static_cast<const BYTE*>(blob), size, m_exchangeKey.Get(), 0, &key);
    }
    else
    {
        // 128 is the key length in bits, again in the upper half. The key must be exportable, or
        // ExportSessionKey could not wrap it for the other side.
        ok = api.genKey(m_prov, CALG_RC4, (128u << 16) | CRYPT_EXPORTABLE, &key);
    }
    if (!ok)
        return LastError();
    m_sessionKey.Attach(key);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCryptAssymetricSession::ExportSessionKey(YxBsob* out)
{
    // The blob holds the key encrypted under the exchange key, so no wiping is asked for.
    return ExportKey(m_sessionKey, &m_exchangeKey, SIMPLEBLOB, false, out);
}

HRESULT STDMETHODCALLTYPE YxCryptAssymetricSession::Crypt(bool decrypt, const void* data, uint32_t size,
                                                          CYxCryptDataBlob* out)
{
    if (!out || (size && !data))
        return E_INVALIDARG;
    // The work is done in a block of its own and moved to out only at the end, so a failure leaves
    // out unchanged.
    CYxCryptDataBlob work;
    // Plain bytes sit in the block before encryption and after decryption.
    work.SetWipe(1);
    const YX_STR_PIECE_RAW piece = {data, size};
    HRESULT hr;
    if (decrypt)
    {
        hr = work.Write(piece, 0);
        uint32_t length = size;
        if (SUCCEEDED(hr))
            hr = CryptRaw(true, work.GetData(), size, &length, true);
        if (SUCCEEDED(hr))
            hr = work.SetSize(length);
    }
    else
    {
        uint32_t needed = size;
        // Asks only how much room the result needs. With a stream cipher that is the input size;
        // with a block cipher of 16 bytes, 20 bytes of input would need 32.
        hr = CryptRaw(false, nullptr, size, &needed, true);
        if (SUCCEEDED(hr) && needed < size)
            hr = E_FAIL;
        if (SUCCEEDED(hr))
            hr = work.SetSize(needed);
        uint32_t length = size;
        if (SUCCEEDED(hr))
        {
            if (size)
                memcpy(work.GetData(), data, size);
            // needed is the room in the block, while length goes in as the count of plain bytes
            // and comes back as the count of encrypted ones.
            hr = CryptRaw(false, work.GetData(), needed, &length, true);
        }
        if (SUCCEEDED(hr))
        {
            // The block now holds encrypted bytes only, so wiping is switched off; after a failure
            // it stays on.
            work.SetWipe(0);
            if (length < needed)
                hr = work.SetSize(length);
        }
    }
    if (FAILED(hr))
        return hr;
    out->MoveFrom(work);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxCryptAssymetricSession::CryptRaw(bool decrypt, BYTE* data, uint32_t size, uint32_t* length,
                                                             bool final)
{
    if (!length)
        return E_INVALIDARG;
    if (!m_prov)
        return YX_E_INVALID_STATE;
    const YxCrypt::Api& api = m_crypt->GetApi();
    // Goes in as the number of data bytes and comes back as the number of result bytes. The size
    // argument is the capacity of the buffer and counts for encryption only, since decryption does
    // not grow the data.
    DWORD n = *length;
    const BOOL ok = decrypt ? api.decrypt(m_sessionKey.Get(), 0, final, 0, data, &n)
                            : api.encrypt(m_sessionKey.Get(), 0, final, 0, data, &n, size);
    if (!ok)
        return LastError();
    *length = n;
    return S_OK;
}
