// The program's log. The layer sits below the platform services (so that
// they can trace), so the mutex, the file and the folders are the system's
// calls themselves.
#include "YxGenI/Log.h"

#include "YxGenI/FsCleanOldFiles.h"
#include "YxGenI/StmBsob.h"
#include "YxGenI/StmMem.h"
#include "YxGenI/StmTrace.h"
#include "YxGenI/Transfer.h"

namespace {

const char kBom[] = "\xEF\xBB\xBF";
const uint32_t kMaxHexDigits = 8;

// --- paths ------------------------------------------------------------------------------

// The position of the last separator, or -1.
int LastSeparator(const wchar_t* path, UINT length)
{
    for (UINT i = length; i > 0; --i)
        if (path[i - 1] == L'\\')
            return static_cast<int>(i - 1);
    return -1;
}

bool IsDriveRoot(const wchar_t* path, UINT length) { return length <= 3 && length >= 2 && path[1] == L':'; }

// Every missing folder of the chain, from the first existing one down.
HRESULT CreateFolderChain(const wchar_t* path, UINT length, uint32_t depth)
{
    YxStrW folder;
    HRESULT hr = folder.AssignPart(path, length);
    if (FAILED(hr))
        return hr;
    DWORD a = ::GetFileAttributesW(folder.GetBuffer());
    if (a != INVALID_FILE_ATTRIBUTES)
        return (a & FILE_ATTRIBUTE_DIRECTORY) ? S_OK : YxHresFromWin32(ERROR_DIRECTORY);
    int cut = LastSeparator(path, length);
    // A path is never deeper than its characters; the bound keeps a
    // malformed one from recursing without end.
    if (cut > 0 && depth < 0x8000 && !IsDriveRoot(path, static_cast<UINT>(cut)) && path[cut - 1] != L'\\')
    {
        hr = CreateFolderChain(path, static_cast<UINT>(cut), depth + 1);
        if (FAILED(hr))
            return hr;
    }
    if (!::CreateDirectoryW(folder.GetBuffer(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return YxHresFromWin32(::GetLastError());
    return S_OK;
}

HRESULT FullPath(const wchar_t* path, YxStrW& out)
{
    DWORD n = ::GetFullPathNameW(path, 0, nullptr, nullptr);
    for (int tries = 0; tries < 4 && n; ++tries)
    {
        HRESULT hr = out.Resize(n);
        if (FAILED(hr))
            return hr;
        DWORD m = ::GetFullPathNameW(path, n, out.GetBuffer(), nullptr);
        if (m && m < n)
            return out.SetLength(m);
        n = m;
    }
    HRESULT hr = YxHresFromWin32(::GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// Short (8.3) components spelled out, so that a folder compares with the
// final path of what is in it.
HRESULT LongPath(YxStrW& path)
{
    DWORD n = ::GetLongPathNameW(path.GetBuffer(), nullptr, 0);
    if (!n)
        return S_FALSE;  // a folder that does not exist yet keeps its spelling
    YxStrW out;
    HRESULT hr = out.Resize(n);
    if (FAILED(hr))
        return hr;
    DWORD m = ::GetLongPathNameW(path.GetBuffer(), out.GetBuffer(), n);
    if (!m || m >= n)
        return S_FALSE;
    hr = out.SetLength(m);
    if (SUCCEEDED(hr))
        path = static_cast<YxStrW&&>(out);
    return hr;
}

typedef DWORD(WINAPI* GetFinalPathFn)(HANDLE, LPWSTR, DWORD, DWORD);

// The file's path as the system resolves it, without the long-path prefix;
// E_ACCESSDENIED when the system cannot say (before Windows Vista).
HRESULT FinalPath(HANDLE file, YxStrW& out)
{
    static GetFinalPathFn fn = reinterpret_cast<GetFinalPathFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    if (!fn)
        return E_ACCESSDENIED;
    DWORD n = fn(file, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    for (int tries = 0; tries < 4 && n; ++tries)
    {
        HRESULT hr = out.Resize(n);
        if (FAILED(hr))
            return hr;
        DWORD m = fn(file, out.GetBuffer(), n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (m && m < n)
        {
            hr = out.SetLength(m);
            if (FAILED(hr))
                return hr;
            const wchar_t* p = out.GetBuffer();
            if (wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0)
                return out.ReplaceAt(0, 8, L"\\\\", 2);
            if (wcsncmp(p, L"\\\\?\\", 4) == 0)
                return out.ReplaceAt(0, 4, nullptr, 0);
            return S_OK;
        }
        n = m;
    }
    return E_ACCESSDENIED;
}

bool IsLogMutexName(const YxStrW& name)
{
    const UINT prefix = static_cast<UINT>(wcslen(YX_LOG_MUTEX_PREFIX));
    UINT n = name.GetLength();
    if (n <= prefix || n > prefix + kMaxHexDigits || wcsncmp(name.GetBuffer(), YX_LOG_MUTEX_PREFIX, prefix) != 0)
        return false;
    for (UINT i = prefix; i < n; ++i)
    {
        wchar_t ch = name.GetBuffer()[i];
        if (!((ch >= L'0' && ch <= L'9') || (ch >= L'A' && ch <= L'F')))
            return false;
    }
    return true;
}

// The path as the sender names it must already be a full path of a file
// directly in the folder: that rules out "." and "..", "/", relative paths,
// trailing dots and spaces and device names (all change when made full).
HRESULT CheckRemotePath(const YxStrW& path, const YxStrW& folder)
{
    UINT n = path.GetLength();
    if (!n || wcslen(path.GetBuffer()) != n)
        return E_ACCESSDENIED;
    YxStrW full;
    HRESULT hr = FullPath(path.GetBuffer(), full);
    if (FAILED(hr))
        return E_ACCESSDENIED;
    if (full.CompareStr(path) != 0)
        return E_ACCESSDENIED;
    int cut = LastSeparator(path.GetBuffer(), n);
    if (cut < 0 || static_cast<UINT>(cut) + 1 >= n)
        return E_ACCESSDENIED;
    const wchar_t* name = path.GetBuffer() + cut + 1;
    // A stream of a file ("x.log:s") and wildcards.
    if (wcspbrk(name, L":*?\"<>|/"))
        return E_ACCESSDENIED;
    if (YxStrCmpW(path.GetBuffer(), folder.GetBuffer(), YX_STRCMP_NOCASE, static_cast<UINT>(cut), folder.GetLength()) !=
        0)
        return E_ACCESSDENIED;
    return S_OK;
}

// What the opened handle really is: a plain disk file with one link whose
// final path is the checked one.
HRESULT CheckRemoteHandle(HANDLE file, const YxStrW& path)
{
    if (::GetFileType(file) != FILE_TYPE_DISK)
        return E_ACCESSDENIED;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(file, &info))
        return E_ACCESSDENIED;
    if (info.nNumberOfLinks != 1 || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return E_ACCESSDENIED;
    YxStrW final;
    HRESULT hr = FinalPath(file, final);
    if (FAILED(hr))
        return E_ACCESSDENIED;
    return YxStrCmpW(final.GetBuffer(), path.GetBuffer(), YX_STRCMP_NOCASE) == 0 ? S_OK : E_ACCESSDENIED;
}

// One string of the record, bounded by the record's own bytes before anything
// is allocated for it.
HRESULT ReadRecordStr(IYxStmMem* stm, YxStrW& out)
{
    uint64_t start = stm->GetPos();
    BYTE version = 0;
    HRESULT hr = YxStmReadExact(stm, &version, 1);
    UINT count = 0;
    if (SUCCEEDED(hr))
        hr = version == 1 ? YxStmReadLen(stm, &count) : YX_E_FILE_CORRUPT;
    if (FAILED(hr))
        return YX_E_FILE_CORRUPT;
    uint64_t left = stm->GetSize() - stm->GetPos();
    if (count && static_cast<uint64_t>(count - 1) * sizeof(wchar_t) > left)
        return YX_E_FILE_CORRUPT;
    hr = stm->Seek(start, YX_STM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr))
        hr = out.Load(stm);
    return FAILED(hr) ? YX_E_FILE_CORRUPT : S_OK;
}

void AppendW(YxStrA& line, const wchar_t* text, HRESULT& hr)
{
    line.AssignPieceWHr(hr, YxStrPieceW(text, YX_SZ), YX_STROP_ADD);
}

}  // namespace

// --- the mutex scope --------------------------------------------------------------------

// Holds the log's mutex (when it has one) for one operation. An abandoned
// mutex is owned all the same: its last owner died between two lines.
class CYxLog::Lock
{
public:
    explicit Lock(HANDLE mutex) : m_mutex(mutex)
    {
        if (m_mutex && ::WaitForSingleObject(m_mutex, INFINITE) == WAIT_FAILED)
            m_mutex = nullptr;
    }
    ~Lock()
    {
        if (m_mutex)
            ::ReleaseMutex(m_mutex);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    HANDLE m_mutex;
};

// --- the log ----------------------------------------------------------------------------

CYxLog::CYxLog() : m_flags(0), m_keepCount(-1), m_mutex(nullptr), m_open(0), m_refs(0) {}

CYxLog::~CYxLog()
{
    SetOpen(false);
    FreeAll();
}

void CYxLog::FreeAll()
{
    m_writer = nullptr;
    m_stm = nullptr;
    m_provider = nullptr;
    if (m_mutex)
    {
        ::CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
}

STDMETHODIMP CYxLog::QueryInterface(REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(IYxLog)))
    {
        *out = static_cast<IYxLog*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CYxLog::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }

STDMETHODIMP_(ULONG) CYxLog::Release() { return static_cast<ULONG>(::InterlockedDecrement(&m_refs)); }

bool STDMETHODCALLTYPE CYxLog::IsOpen() { return m_open != 0; }

HRESULT CYxLog::Configure(const wchar_t* path, uint32_t flags, int32_t keepCount, IYxLogKeyProvider* provider)
{
    if (m_open)
        return YX_E_INVALID_STATE;
    HRESULT hr = m_path.AssignPart(path);
    if (FAILED(hr))
        return hr;
    m_flags = flags;
    m_keepCount = keepCount;
    m_provider.Assign(provider);
    m_mutexName.Free();
    if (m_mutex)
    {
        ::CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    if (!(flags & (YX_LOG_F_THREAD | YX_LOG_F_PROCESS)))
        return S_OK;
    if (flags & YX_LOG_F_PROCESS)
    {
        m_mutexName.FormatHr(hr, L"%s%X", YX_LOG_MUTEX_PREFIX, ::GetCurrentProcessId());
        if (FAILED(hr))
            return hr;
    }
    m_mutex = ::CreateMutexW(nullptr, FALSE, m_mutexName.GetStr());
    if (!m_mutex)
    {
        hr = YxHresFromWin32(::GetLastError());
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT CYxLog::DeleteOldFiles()
{
    if (m_keepCount < 0)
        return S_OK;
    const wchar_t* path = m_path.GetBuffer();
    int cut = LastSeparator(path, m_path.GetLength());
    if (cut <= 0)
        return S_OK;
    const wchar_t* name = path + cut + 1;
    const wchar_t* dot = wcsrchr(name, L'.');
    // Without an extension the log's kind of file cannot be told from any
    // other file of the folder: nothing is removed.
    if (!dot || !dot[1])
        return S_OK;
    YxStrW folder;
    HRESULT hr = folder.AssignPart(path, static_cast<UINT>(cut));
    if (FAILED(hr))
        return hr;
    // The new file is one of those that remain.
    uint32_t keep = m_keepCount > 1 ? static_cast<uint32_t>(m_keepCount - 1) : 0;
    hr = FsCleanOldFiles(folder.GetBuffer(), dot + 1, keep, name);
    // A folder that does not exist yet holds nothing old.
    return hr == YxHresFromWin32(ERROR_PATH_NOT_FOUND) || hr == YxHresFromWin32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

HRESULT CYxLog::SetOpen(bool open)
{
    Lock lock(m_mutex);
    if (!open)
    {
        if (!m_stm)
            return S_FALSE;
        CloseLocked();
        return S_OK;
    }
    if (m_stm)
        return S_FALSE;
    HRESULT hr = OpenLocked();
    if (FAILED(hr))
    {
        // Nothing of a failed opening stays: a later try starts afresh.
        m_open = 0;
        m_writer = nullptr;
        m_stm = nullptr;
    }
    return hr;
}

HRESULT CYxLog::OpenLocked()
{
    if (!m_path.GetLength())
        return YX_E_INVALID_STATE;
    HRESULT cleanup = DeleteOldFiles();

    const wchar_t* path = m_path.GetBuffer();
    int cut = LastSeparator(path, m_path.GetLength());
    if (cut > 0 && !IsDriveRoot(path, static_cast<UINT>(cut)))
    {
        HRESULT hr = CreateFolderChain(path, static_cast<UINT>(cut), 0);
        if (FAILED(hr))
            return hr;
    }

    YxFileHnd file(::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr));
    DWORD err = ::GetLastError();
    if (!file.IsSet())
    {
        HRESULT hr = YxHresFromWin32(err);
        return FAILED(hr) ? hr : E_FAIL;
    }
    HRESULT hr = YxStmFileCreate(file.Get(), m_stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    file.Detach();
    // A file left empty by an earlier opening that failed before its head is
    // still a new file.
    bool newFile = err != ERROR_ALREADY_EXISTS || m_stm->GetSize() == 0;
    hr = WriteHead(newFile);
    if (FAILED(hr))
        return hr;
    hr = YxStmTraceCreate(m_stm, m_flags, m_writer.GetAddressOf());
    if (FAILED(hr))
        return hr;
    m_open = 1;
    WriteLocked(YX_LOG_NOTE, nullptr, L"Log begin");
    if (FAILED(cleanup))
    {
        YxStrW text;
        HRESULT ht = S_OK;
        YxHresToText(cleanup, text, 0, true, &YxGetHresMessage, nullptr);
        YxStrW line;
        line.FormatHr(ht, L"Old log files could not be removed: %s", YxStrOrEmptyW(text.GetStr()));
        if (SUCCEEDED(ht))
            WriteLocked(YX_LOG_WARNING, nullptr, line.GetStr());
    }
    return S_OK;
}

HRESULT CYxLog::WriteHead(bool newFile)
{
    HRESULT hr = S_OK;
    YxStrA head;
    if (!newFile)
    {
        hr = m_stm->Seek(0, YX_STM_SEEK_END, nullptr);
        if (FAILED(hr))
            return hr;
        head.AssignPartHr(hr, "\r\n", 2);
    }
    else
    {
        head.AssignPartHr(hr, kBom, 3);
        if (m_provider)
        {
            YxP<IYxCrypt> crypt;
            YxBsob publicKey, sessionKey;
            YxStrW publicText, sessionText;
            if (SUCCEEDED(hr))
                hr = m_provider->GetCrypt(crypt.GetAddressOf());
            if (SUCCEEDED(hr) && !crypt)
                hr = E_NOINTERFACE;
            if (SUCCEEDED(hr))
                hr = m_provider->ExportPublicKey(&publicKey);
            if (SUCCEEDED(hr))
                hr = m_provider->ExportSessionKey(&sessionKey);
            if (SUCCEEDED(hr))
                hr = crypt->BinaryToString(YX_LOG_BASE64_FLAGS, &publicText, publicKey.GetData(), publicKey.GetSize());
            if (SUCCEEDED(hr))
                hr = crypt->BinaryToString(YX_LOG_BASE64_FLAGS, &sessionText, sessionKey.GetData(),
                                           sessionKey.GetSize());
            head.AssignPartHr(hr, "spk:", 4, YX_STROP_ADD);
            AppendW(head, YxStrOrEmptyW(publicText.GetStr()), hr);
            head.AssignPartHr(hr, "\r\nssk:", 6, YX_STROP_ADD);
            AppendW(head, YxStrOrEmptyW(sessionText.GetStr()), hr);
            head.AssignPartHr(hr, "\r\n", 2, YX_STROP_ADD);
        }
        if (m_flags & YX_LOG_F_TIME)
            head.AssignPartHr(hr, "GMT Stamp(Local Shift)\t", YX_SZ, YX_STROP_ADD);
        if (m_flags & (YX_LOG_F_THREAD | YX_LOG_F_PROCESS))
        {
            if (m_flags & YX_LOG_F_PROCESS)
                head.AssignPartHr(hr, "ProcessId", YX_SZ, YX_STROP_ADD);
            head.AssignPartHr(hr, ":", 1, YX_STROP_ADD);
            if (m_flags & YX_LOG_F_THREAD)
                head.AssignPartHr(hr, "ThreadId", YX_SZ, YX_STROP_ADD);
            head.AssignPartHr(hr, "\t", 1, YX_STROP_ADD);
        }
        if (m_flags & YX_LOG_F_SEVERITY)
            head.AssignPartHr(hr, "Severity\t", YX_SZ, YX_STROP_ADD);
        head.AssignPartHr(hr, "Component\tMessage\r\n", YX_SZ, YX_STROP_ADD);
    }
    if (FAILED(hr))
        return hr;
    // The head goes out in one write: a failure leaves no half head behind.
    hr = YxStmWriteExact(m_stm, head.GetBuffer(), head.GetLength());
    if (SUCCEEDED(hr))
        m_stm->Commit(YX_STM_COMMIT_FLUSH);
    return hr;
}

void CYxLog::CloseLocked()
{
    WriteLocked(YX_LOG_NOTE, nullptr, L"Log end");
    m_open = 0;
    m_writer = nullptr;
    m_stm = nullptr;
}

void STDMETHODCALLTYPE CYxLog::Write(uint32_t level, const wchar_t* component, const wchar_t* message)
{
    if (!m_open)
        return;
    Lock lock(m_mutex);
    WriteLocked(level, component, message);
}

void CYxLog::WriteLocked(uint32_t level, const wchar_t* component, const wchar_t* message)
{
    if (!m_writer)
        return;
    // Another process may have appended since our last line.
    if ((m_flags & YX_LOG_F_PROCESS) && FAILED(m_stm->Seek(0, YX_STM_SEEK_END, nullptr)))
        return;
    if (!(level & YX_LOG_SENSITIVE))
    {
        m_writer->Write(level, component, message);
        return;
    }
    if (!m_provider)
    {
        m_writer->Write(level, component, YX_LOG_CONTENT_HIDDEN);
        return;
    }
    // The message in clear exists only in blocks that are zeroed when freed;
    // any failure drops the line rather than write it plain.
    YxStrA plain;
    if (FAILED(plain.SetWipeOnFree(YX_WIPE_ON_FREE)) || FAILED(plain.AssignW(message ? message : L"")))
        return;
    CYxCryptDataBlob encrypted;
    YxP<IYxCrypt> crypt;
    YxStrW text;
    if (FAILED(m_provider->Encrypt(plain.GetBuffer(), plain.GetLength(), &encrypted)))
        return;
    plain.Free();
    if (FAILED(m_provider->GetCrypt(crypt.GetAddressOf())) || !crypt ||
        FAILED(crypt->BinaryToString(YX_LOG_BASE64_FLAGS, &text, encrypted.GetData(), encrypted.GetSize())))
        return;
    m_writer->Write(level, component, YxStrOrEmptyW(text.GetStr()));
}

YxBsob CYxLog::GetRemoteCfg(HRESULT* hrOut)
{
    YxBsob record;
    HRESULT hr = S_OK;
    if (!(m_flags & YX_LOG_F_PROCESS))
        hr = YX_E_UNSUPPORTED;
    else
    {
        Lock lock(m_mutex);
        YxP<IYxStmBsob> stm;
        hr = YxStmBsobCreate(stm.GetAddressOf());
        BYTE head[5] = {static_cast<BYTE>(m_flags), static_cast<BYTE>(m_flags >> 8), static_cast<BYTE>(m_flags >> 16),
                        static_cast<BYTE>(m_flags >> 24), static_cast<BYTE>(m_stm ? 1 : 0)};
        if (SUCCEEDED(hr))
            hr = YxStmWriteExact(stm, head, sizeof(head));
        if (SUCCEEDED(hr))
            hr = m_mutexName.Save(stm);
        if (SUCCEEDED(hr))
            hr = m_path.Save(stm);
        if (SUCCEEDED(hr))
            record.Attach(stm->Detach());
    }
    if (hrOut)
        *hrOut = hr;
    return record;
}

HRESULT CYxLog::OpenRemote(const void* record, uint32_t size, const wchar_t* allowedFolder)
{
    if (!size)
        return S_FALSE;
    if (!record)
        return E_INVALIDARG;

    // The record, read in place: the memory stream only reads it.
    YxP<IYxStmMem> stm;
    HRESULT hr = YxStmMemCreate(const_cast<void*>(record), size, stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    BYTE head[5] = {};
    YxStrW mutexName, path;
    if (FAILED(YxStmReadExact(stm, head, sizeof(head))))
        return YX_E_FILE_CORRUPT;
    hr = ReadRecordStr(stm, mutexName);
    if (SUCCEEDED(hr))
        hr = ReadRecordStr(stm, path);
    if (FAILED(hr))
        return hr;
    // A record is exactly its fields.
    if (stm->GetPos() != size || head[4] > 1)
        return YX_E_FILE_CORRUPT;
    // Bits the log does not know mean nothing to the line writer either.
    uint32_t flags = (static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8) |
                      (static_cast<uint32_t>(head[2]) << 16) | (static_cast<uint32_t>(head[3]) << 24)) &
                     YX_LOG_F_ALL;
    if (!head[4])
        return S_OK;
    if (m_writer)
        return S_FALSE;

    if (!IsLogMutexName(mutexName) || !allowedFolder || !*allowedFolder)
        return E_ACCESSDENIED;
    YxStrW folder;
    if (FAILED(FullPath(allowedFolder, folder)) || FAILED(LongPath(folder)))
        return E_ACCESSDENIED;
    folder.SetTrailingSep(L'\\', false);
    hr = CheckRemotePath(path, folder);
    if (FAILED(hr))
        return hr;

    YxHndT mutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutexName.GetBuffer()));
    if (!mutex.IsSet())
    {
        hr = YxHresFromWin32(::GetLastError());
        return FAILED(hr) ? hr : E_FAIL;
    }
    Lock lock(mutex.Get());
    DWORD share = (flags & YX_LOG_F_PROCESS) ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    YxFileHnd file(::CreateFileW(path.GetBuffer(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr));
    if (!file.IsSet())
    {
        hr = YxHresFromWin32(::GetLastError());
        return FAILED(hr) ? hr : E_FAIL;
    }
    // The name may have led elsewhere (a link); what counts is what was opened.
    hr = CheckRemoteHandle(file.Get(), path);
    if (FAILED(hr))
        return hr;

    YxP<IYxStmFile> fileStm;
    hr = YxStmFileCreate(file.Get(), fileStm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    file.Detach();
    YxP<IYxLog> writer;
    hr = YxStmTraceCreate(fileStm, flags, writer.GetAddressOf());
    if (FAILED(hr))
        return hr;

    // The sender's settings replace the helper's own; its keys are the
    // sender's, which the helper has no session of.
    if (m_mutex)
        ::CloseHandle(m_mutex);
    m_mutex = mutex.Detach();
    m_mutexName = static_cast<YxStrW&&>(mutexName);
    m_path = static_cast<YxStrW&&>(path);
    m_flags = flags;
    m_keepCount = -1;
    m_provider = nullptr;
    m_stm = fileStm;
    m_writer = writer;
    m_open = 1;
    WriteLocked(YX_LOG_NOTE, nullptr, L"Log begin");
    return S_OK;
}
