// Opening the dictionary file.
#include "Dictionary.h"

#include "YxGenI/Trace.h"
#include "YxGenI/Transfer.h"

const BYTE CDictionary::kXorKey[8] = {
#include "DictionaryKeyValue.inc"
};

HRESULT CDictionary::OpenDb(const wchar_t* path)
{
    HRESULT hr = S_OK;
    CYxTraceHRES trace(&hr, L"Dictionary", L"OpenDb");
    if (!path || !*path)
        return hr = E_INVALIDARG;
    Clear();
    HANDLE h =
        ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return hr = YxHresFromWin32(::GetLastError());
    YxP<IYxStmFile> file;
    hr = YxStmFileCreate(h, file.GetAddressOf());
    if (FAILED(hr))
    {
        ::CloseHandle(h);
        return hr;
    }
    // The first record of a zip archive (or the end record of an empty one),
    // unscrambled from the file's start.
    BYTE head[4];
    hr = YxStmReadExact(file, head, sizeof head);
    if (FAILED(hr))
        return hr;
    for (UINT i = 0; i < sizeof head; ++i)
        head[i] ^= kXorKey[i % sizeof kXorKey];
    bool zip = head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
    if (!zip)
        return hr = YX_E_FILE_CORRUPT;
    hr = file->Rewind();
    if (FAILED(hr))
        return hr;
    m_file = file;
    return hr = S_OK;
}

void CDictionary::Clear() { m_file = nullptr; }
