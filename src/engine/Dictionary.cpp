// Opening the dictionary file.
#include "Dictionary.h"

#include "YxGenI/File.h"
#include "YxGenI/StmCryptXor.h"
#include "YxGenI/Trace.h"

const BYTE CDictionary::kXorKey[8] = {
#include "DictionaryKeyValue.inc"
};

HRESULT CDictionary::OpenDb(const wchar_t* path)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Dictionary", L"OpenDb");
    Clear();
    if (!path || !*path)
        return hr = E_INVALIDARG;
    YxP<IYxStmFile> file;
    hr = YxFileOpen(path, YX_STGOPEN_EXISTING | YX_STGOPEN_READ | YX_STGOPEN_SHAREREAD, file.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // The filter keeps a pointer to the key: the key is static.
    static const YX_STMCRYPTXOR_KEY key = {sizeof(YX_STMCRYPTXOR_KEY), kXorKey, sizeof kXorKey};
    YxP<IYxStmCryptXor> filter;
    hr = YxStmCryptXorCreate(file, &key, filter.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YxP<IYxStm> seekable;
    hr = seekable.Query(filter);
    if (FAILED(hr))
        return hr;
    YxP<IYxArcZip> archive;
    hr = YxArcZipReaderCreate(seekable, YX_STGOPEN_READ, archive.GetAddressOf());
    if (FAILED(hr))
        return hr;
    m_archive = archive;
    return hr;
}

void CDictionary::Clear() { m_archive = nullptr; }
