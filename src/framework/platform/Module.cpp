#include "YxGenI/Module.h"

#include "YxGenI/Paths.h"
#include "YxGenI/Thread.h"
#include "YxGenI/Trace.h"
#include "platform/PlatformErr.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace {

YxModuleVerifiedFn g_verifiedSeam = nullptr;

typedef LONG(WINAPI* WinVerifyTrustFn)(HWND, GUID*, void*);
typedef CRYPT_PROVIDER_DATA*(WINAPI* ProvDataFromStateDataFn)(HANDLE);
typedef CRYPT_PROVIDER_SGNR*(WINAPI* ProvSignerFromChainFn)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
typedef BOOL(WINAPI* VerifyChainPolicyFn)(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                                          PCERT_CHAIN_POLICY_STATUS);

// The record sizes the trust provider is given: the original WINTRUST_DATA (up
// to dwUIContext) and WINTRUST_FILE_INFO.
const DWORD kTrustDataSize = 48;
const DWORD kTrustFileInfoSize = 16;

// A trust or chain code in the form the load reports.
inline HRESULT TrustHr(DWORD code) { return (HRESULT)(0x80000000u | (code & 0x1FFFFFFFu)); }

// The system folder comes from the system, not from %WINDIR%: the environment
// is the caller's to change (a user-level WINDIR reaches even an elevated
// process), and the libraries taken from there include the signature check's.
HRESULT SystemFolderPath(const wchar_t* name, YxStrW& path)
{
    UINT need = ::GetSystemDirectoryW(nullptr, 0);
    if (!need)
        return YxPlatLastError();
    HRESULT hr = path.Resize(need);
    if (FAILED(hr))
        return hr;
    UINT n = ::GetSystemDirectoryW(path.GetBuffer(), need);
    if (!n || n >= need)
        return n ? E_UNEXPECTED : YxPlatLastError();
    hr = path.SetLength(n);
    if (SUCCEEDED(hr))
        hr = path.AppendPathPart(name);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT FullPath(const wchar_t* name, YxStrW& path)
{
    DWORD need = ::GetFullPathNameW(name, 0, nullptr, nullptr);
    if (!need)
        return YxPlatLastError();
    HRESULT hr = path.Resize(need);
    if (FAILED(hr))
        return hr;
    DWORD n = ::GetFullPathNameW(name, need, path.GetBuffer(), nullptr);
    if (!n || n >= need)
        return n ? E_UNEXPECTED : YxPlatLastError();
    return path.SetLength(n);
}

// After the provider accepted the signature: the signer's chain must end in a
// trusted root under the Authenticode policy (a provider may accept any signer,
// as Wine's does).
HRESULT CheckSignerChain(HANDLE state, ProvDataFromStateDataFn provData, ProvSignerFromChainFn signerOf,
                         VerifyChainPolicyFn verifyPolicy)
{
    CRYPT_PROVIDER_DATA* data = provData(state);
    if (!data)
        return TRUST_E_NOSIGNATURE;
    CRYPT_PROVIDER_SGNR* signer = signerOf(data, 0, FALSE, 0);
    if (!signer)
        return TRUST_E_NO_SIGNER_CERT;
    if (!signer->pChainContext)
        return CERT_E_CHAINING;
    CERT_CHAIN_POLICY_PARA para = {};
    para.cbSize = sizeof(para);
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof(status);
    if (!verifyPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, signer->pChainContext, &para, &status))
        return YxPlatLastError();
    return status.dwError ? TrustHr(status.dwError) : S_OK;
}

// Opens the file for reading with read sharing only (kept open by the caller
// until the library is loaded, so that nobody can replace it in between) and
// verifies its signature through that handle.
HRESULT VerifyFile(const wchar_t* path, YxFileHnd& file)
{
    YxModule wintrust;
    HRESULT hr = wintrust.Load(L"wintrust.dll", YX_LOAD_SYSTEM32);
    if (FAILED(hr))
        return hr;
    WinVerifyTrustFn verify;
    ProvDataFromStateDataFn provData;
    ProvSignerFromChainFn signerOf;
    if (FAILED(hr = wintrust.GetProc("WinVerifyTrust", &verify)) ||
        FAILED(hr = wintrust.GetProc("WTHelperProvDataFromStateData", &provData)) ||
        FAILED(hr = wintrust.GetProc("WTHelperGetProvSignerFromChain", &signerOf)))
        return hr;
    YxModule crypt32;
    hr = crypt32.Load(L"crypt32.dll", YX_LOAD_SYSTEM32);
    if (FAILED(hr))
        return hr;
    VerifyChainPolicyFn verifyPolicy;
    if (FAILED(hr = crypt32.GetProc("CertVerifyCertificateChainPolicy", &verifyPolicy)))
        return hr;

    file.Attach(YxCreateFile(path, YX_STGOPEN_EXISTING | YX_STGOPEN_READ | YX_STGOPEN_SHAREREAD, nullptr, &hr));
    if (!file.IsSet())
        return hr;

    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = kTrustFileInfoSize;
    fileInfo.hFile = file;
    WINTRUST_DATA data = {};
    data.cbStruct = kTrustDataSize;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG r = verify((HWND)INVALID_HANDLE_VALUE, &action, &data);
    hr = r ? TrustHr((DWORD)r) : CheckSignerChain(data.hWVTStateData, provData, signerOf, verifyPolicy);
    // The provider keeps its state until told to close it, whatever the result.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify((HWND)INVALID_HANDLE_VALUE, &action, &data);
    return hr;
}

}  // namespace

YxModuleVerifiedFn YxModuleSetVerifiedSeam(YxModuleVerifiedFn seam)
{
    YxModuleVerifiedFn old = g_verifiedSeam;
    g_verifiedSeam = seam;
    return old;
}

YxModule::YxModule(const wchar_t* name, UINT flags, HRESULT* hr) : m_h(nullptr)
{
    HRESULT r = Load(name, flags);
    if (hr)
        *hr = r;
}

HRESULT YxModule::Load(const wchar_t* name, UINT flags)
{
    HRESULT hr;
    CYxTraceHRES trace(&hr, L"Module", L"YxModule::Load");
    trace.SetExtra(name);
    hr = LoadImpl(name, flags);
    return hr;
}

HRESULT YxModule::LoadImpl(const wchar_t* name, UINT flags)
{
    if (!name || !*name)
        return E_INVALIDARG;
    YxStrW path;
    const wchar_t* target = name;
    HRESULT hr;
    if (flags & YX_LOAD_SYSTEM32)
    {
        if (FAILED(hr = SystemFolderPath(name, path)))
            return hr;
        target = path.GetStr();
        flags &= ~YX_LOAD_SYSTEM32;
    }
    // Held until the loaded module is known to be the checked file.
    YxFileHnd checked;
    if (flags & YX_LOAD_VERIFY)
    {
        flags &= ~YX_LOAD_VERIFY;
        // One name for the check, the load and the comparison: a relative name
        // could be found elsewhere by the loader's search than by the open.
        YxStrW full;
        if (FAILED(hr = FullPath(target, full)))
            return hr;
        path = static_cast<YxStrW&&>(full);
        target = path.GetStr();
        if (FAILED(hr = VerifyFile(target, checked)))
            return hr;
        if (g_verifiedSeam)
            g_verifiedSeam(target);
    }

    HMODULE h = flags ? ::LoadLibraryExW(target, nullptr, flags) : ::LoadLibraryW(target);
    if (!h)
        return YxPlatLastError();
    if (checked.IsSet())
    {
        YxStrW loaded = YxGetModuleFileName(h, &hr);
        if (SUCCEEDED(hr) && YxStrCmpW(loaded.GetStr(), target, YX_STRCMP_NOCASE) != 0)
            hr = TRUST_E_SUBJECT_NOT_TRUSTED;
        if (FAILED(hr))
        {
            ::FreeLibrary(h);
            return hr;
        }
    }
    Attach(h);
    return S_OK;
}

HRESULT YxModule::GetProc(const char* name, FARPROC* out) const
{
    *out = nullptr;
    if (!m_h)
        return YX_E_INVALID_STATE;
    FARPROC p = ::GetProcAddress(m_h, name);
    if (!p)
        return YxPlatLastError();
    *out = p;
    return S_OK;
}

FARPROC YxModule::GetProcAddress(const char* name) const { return m_h ? ::GetProcAddress(m_h, name) : nullptr; }

void YxModule::Attach(HMODULE module)
{
    Free();
    m_h = module;
}

void YxModule::Free()
{
    if (m_h)
    {
        ::FreeLibrary(m_h);
        m_h = nullptr;
    }
}
