// The file stream over a Win32 handle.
#include "YxGenI/StmFile.h"
#include "YxGenI/StmAttached.h"

const CLSID CLSID_YxStmFile = {0x7466B205, 0xBFA2, 0x4DCE, {0xA8, 0xC7, 0x3E, 0x0D, 0xFC, 0x2A, 0x78, 0x64}};

YX_DEFINE_CLASS(YxStmFile, CLSID_YxStmFile, 0, L"", IEntryPoint_YxStmFile)

STDMETHODIMP YxStmFileImpl::Read(void* buffer, ULONG count, ULONG* done)
{
    DWORD n = 0;
    if (!ReadFile(m_handle, buffer, count, &n, nullptr))
        return YxHresFromWin32(GetLastError());
    if (done)
        *done = n;
    return S_OK;
}

STDMETHODIMP YxStmFileImpl::Write(const void* buffer, ULONG count, ULONG* done)
{
    DWORD n = 0;
    if (!WriteFile(m_handle, buffer, count, &n, nullptr))
        return YxHresFromWin32(GetLastError());
    if (done)
        *done = n;
    return S_OK;
}

STDMETHODIMP YxStmFileImpl::Seek(ULONGLONG offset, DWORD origin, ULONGLONG* newPos)
{
    LONG high = static_cast<LONG>(offset >> 32);
    // A position whose low half is all ones looks like a failure; only a
    // cleared error tells them apart, and the call does not clear it itself.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_handle, static_cast<LONG>(static_cast<DWORD>(offset)), &high, origin);
    HRESULT hr = S_OK;
    if (low == INVALID_SET_FILE_POINTER)
        hr = YxHresFromWin32(GetLastError());
    if (newPos)
        *newPos = YxMakeUInt64(low, static_cast<uint32_t>(high));
    return hr;
}

STDMETHODIMP_(ULONGLONG) YxStmFileImpl::GetPos()
{
    if (!m_handle.IsSet())
        return 0;
    uint64_t pos = 0;
    return Seek(0, FILE_CURRENT, &pos) == S_OK ? pos : 0;
}

STDMETHODIMP_(ULONGLONG) YxStmFileImpl::GetSize()
{
    if (!m_handle.IsSet())
        return 0;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = GetFileSize(m_handle, &high);
    // A handle without a size (a pipe) must not read as a 4 GiB file.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return YX_STM_SIZE_UNKNOWN;
    return YxMakeUInt64(low, high);
}

STDMETHODIMP YxStmFileImpl::SetSize(ULONGLONG size)
{
    uint64_t c = GetPos();
    if (size != c)
    {
        HRESULT hr = Seek(size, FILE_BEGIN, nullptr);
        if (hr != S_OK)
        {
            Seek(c, FILE_BEGIN, nullptr);
            return hr;
        }
    }
    if (!SetEndOfFile(m_handle))
    {
        HRESULT r = YxHresFromWin32(GetLastError());
        Seek(c, FILE_BEGIN, nullptr);
        return r;
    }
    // Cut below the position: the position stays at the new end.
    if (size <= c)
        return S_OK;
    HRESULT hr = Seek(c, FILE_BEGIN, nullptr);
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP YxStmFileImpl::Clone(IYxStmAttached** out) { return YxStmCloneOf(static_cast<IYxStm*>(this), out); }

STDMETHODIMP YxStmFileImpl::Commit(DWORD flags)
{
    if ((flags & YX_STM_COMMIT_FLUSH) && !FlushFileBuffers(m_handle))
        return YxHresFromWin32(GetLastError());
    return S_FALSE;
}

void STDMETHODCALLTYPE YxStmFileImpl::Attach(HANDLE handle)
{
    // Taking the held handle again must not close it under the stream.
    if (handle == m_handle.Get())
        return;
    // No file handle is null; a null one would be closed as if it were real.
    m_handle.Attach(handle ? handle : INVALID_HANDLE_VALUE);
}

HRESULT YxStmFileCreate(HANDLE handle, IYxStmFile** out)
{
    // Created empty and given the handle only once it exists: a failed creation
    // leaves the handle with the caller.
    HRESULT hr = YxCreateByEntryPoint<YxStmFile, IEntryPoint_YxStmFile>(CLSID_YxStmFile, out, INVALID_HANDLE_VALUE);
    if (SUCCEEDED(hr))
        (*out)->Attach(handle);
    return hr;
}
