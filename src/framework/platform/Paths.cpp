#include "YxGenI/Paths.h"

#include "YxGenI/Module.h"
#include "platform/PlatformErr.h"

#include <shlobj.h>

namespace {

// The attributes CreateFileW can give a file it creates; an existing file's
// others (folder, reparse point, compression...) are not handed back to it.
const DWORD kCreatableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ENCRYPTED;

DWORD Disposition(UINT flags)
{
    if (flags & YX_STGOPEN_EXISTING)
    {
        if (flags & YX_STGOPEN_CREATE)
            return (flags & YX_STGOPEN_TRUNCATE) ? CREATE_ALWAYS : OPEN_ALWAYS;
        return (flags & YX_STGOPEN_TRUNCATE) ? TRUNCATE_EXISTING : OPEN_EXISTING;
    }
    return (flags & YX_STGOPEN_CREATE) ? CREATE_NEW : 0;
}

// Errors that say a part of the path is missing.
bool IsMissingPathError(DWORD err)
{
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_DRIVE ||
           err == ERROR_BAD_NETPATH || err == ERROR_BAD_NET_NAME;
}

// A module file name of any length. `get` fills a buffer of `size` characters
// and returns the characters written; a return of `size - slack` or more may be
// a cut name, so the buffer grows by 260 and the call is repeated.
template <class Get>
YxStrW ModuleName(Get get, UINT slack, HRESULT* hr)
{
    YxStrW name;
    for (UINT size = 261;; size += 260)
    {
        // No path is longer than 32767 characters: a name that keeps filling
        // the buffer is not a name.
        if (size > 0x8000 + 261)
        {
            YxPlatSetHr(hr, YX_E_SIZE_LIMIT);
            return YxStrW();
        }
        HRESULT r = name.Resize(size);
        if (FAILED(r))
        {
            YxPlatSetHr(hr, r);
            return YxStrW();
        }
        DWORD n = get(name.GetBuffer(), size);
        if (!n)
        {
            YxPlatSetHr(hr, YxPlatLastError());
            return YxStrW();
        }
        if (n < size - slack)
        {
            YxPlatSetHr(hr, name.SetLength(n));
            return name;
        }
    }
}

}  // namespace

HANDLE YxCreateFile(const wchar_t* name, UINT flags, SECURITY_ATTRIBUTES* security, HRESULT* hr)
{
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & YX_STGOPEN_EXISTING)
    {
        // Windows refuses to overwrite a hidden or system file with other
        // attributes: an existing file is opened with its own.
        DWORD current = ::GetFileAttributesW(name);
        if (current != INVALID_FILE_ATTRIBUTES && (current & kCreatableAttributes))
            attributes = current & kCreatableAttributes;
    }
    if (flags & YX_STGOPEN_COMPRESSED)
        attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_COMPRESSED;
    DWORD fileFlags = (flags & YX_STGOPEN_SEQUENTIAL) ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_FLAG_RANDOM_ACCESS;
    if (flags & YX_STGOPEN_DELETEONCLOSE)
        fileFlags |= FILE_FLAG_DELETE_ON_CLOSE;

    DWORD access = 0;
    if (flags & YX_STGOPEN_READ)
        access |= GENERIC_READ;
    if (flags & YX_STGOPEN_GETPROPS)
        access |= FILE_READ_ATTRIBUTES;
    if (flags & YX_STGOPEN_READWRITE)
        access |= GENERIC_READ | GENERIC_WRITE;
    if (flags & YX_STGOPEN_SETPROPS)
        access |= FILE_WRITE_ATTRIBUTES;
    DWORD share = 0;
    if (flags & YX_STGOPEN_SHAREREAD)
        share |= FILE_SHARE_READ;
    if (flags & YX_STGOPEN_SHAREWRITE)
        share |= FILE_SHARE_WRITE;
    if ((flags & YX_STGOPEN_DELETEONCLOSE) && share)
        share |= FILE_SHARE_DELETE;
    DWORD disposition = Disposition(flags);

    HANDLE h = ::CreateFileW(name, access, share, security, disposition, attributes | fileFlags, nullptr);
    DWORD err = ::GetLastError();
    HRESULT r;
    if (h != INVALID_HANDLE_VALUE)
        r = (err == ERROR_ALREADY_EXISTS && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS))
                ? YX_S_ALREADY_EXISTS
                : S_OK;
    else
    {
        DWORD existing = name ? ::GetFileAttributesW(name) : INVALID_FILE_ATTRIBUTES;
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY))
            r = (flags & YX_STGOPEN_CREATE) ? YX_E_ALREADY_EXISTS : YX_E_NOT_FOUND;
        else if (IsMissingPathError(err))
            r = YX_E_NOT_FOUND;
        else
        {
            // Any other refusal (access, sharing, a bad name) keeps its own code.
            r = YxHresFromWin32(err);
            if (SUCCEEDED(r))
                r = E_FAIL;
        }
    }
    YxPlatSetHr(hr, r);
    return h;
}

YxStrW YxExpandEnvironmentStrings(const wchar_t* text, HRESULT* hr, HANDLE token)
{
    YxStrW out;
    if (!text)
    {
        YxPlatSetHr(hr, E_INVALIDARG);
        return out;
    }
    HRESULT r;
    if (token == YX_ENV_NO_TOKEN)
    {
        DWORD size = 512;
        for (;;)
        {
            if (FAILED(r = out.Resize(size)))
                break;
            DWORD n = ::ExpandEnvironmentStringsW(text, out.GetBuffer(), size);
            if (!n)
            {
                r = YxPlatLastError();
                break;
            }
            if (n <= size)
            {
                r = out.SetLength(n - 1);
                break;
            }
            // A variable may have grown between the calls: ask again with the new size.
            size = n;
        }
        if (SUCCEEDED(r) && YxStrCmpW(out.GetStr(), text) == 0)
            r = YX_E_NOT_FOUND;
    }
    else
    {
        typedef BOOL(WINAPI * ExpandForUserFn)(HANDLE, const wchar_t*, wchar_t*, DWORD);
        const DWORD kSize = 32766;
        YxModule userenv;
        ExpandForUserFn expand = nullptr;
        if (SUCCEEDED(r = userenv.Load(L"userenv.dll", YX_LOAD_SYSTEM32)) &&
            SUCCEEDED(r = userenv.GetProc("ExpandEnvironmentStringsForUserW", &expand)) &&
            SUCCEEDED(r = out.Resize(kSize)))
        {
            if (!expand(token, text, out.GetBuffer(), kSize))
                r = YxPlatLastError();
            else
                r = out.SetLength(YxStrLenW(out.GetBuffer()));
        }
    }
    if (FAILED(r))
        out.Free();
    YxPlatSetHr(hr, r);
    return out;
}

YxStrW YxGetFolderPath(int csidl, HRESULT* hr, DWORD flags, HANDLE token)
{
    typedef HRESULT(WINAPI * GetFolderPathFn)(HWND, int, HANDLE, DWORD, wchar_t*);
    YxStrW out;
    YxModule shell32;
    GetFolderPathFn getFolderPath = nullptr;
    HRESULT r;
    if (SUCCEEDED(r = shell32.Load(L"shell32.dll", YX_LOAD_SYSTEM32)) &&
        SUCCEEDED(r = shell32.GetProc("SHGetFolderPathW", &getFolderPath)))
    {
        wchar_t buffer[MAX_PATH] = {};
        r = getFolderPath(nullptr, csidl, token, flags, buffer);
        if (SUCCEEDED(r) && buffer[0])
        {
            HRESULT a = out.AssignPart(buffer, YX_SZ);
            if (FAILED(a))
                r = a;
        }
    }
    YxPlatSetHr(hr, r);
    return out;
}

YxStrW YxGetModuleFileName(HMODULE module, HRESULT* hr)
{
    // A cut name fills the whole buffer (size characters, no terminator on XP).
    return ModuleName([module](wchar_t* buffer, DWORD size) { return ::GetModuleFileNameW(module, buffer, size); }, 0,
                      hr);
}

YxStrW YxGetProcessModuleFileName(HANDLE process, HMODULE module, HRESULT* hr)
{
    typedef DWORD(WINAPI * GetNameFn)(HANDLE, HMODULE, wchar_t*, DWORD);
    YxModule lib;
    GetNameFn getName = nullptr;
    HRESULT r = lib.Load(L"kernel32.dll", YX_LOAD_SYSTEM32);
    if (SUCCEEDED(r))
        r = lib.GetProc("K32GetModuleFileNameExW", &getName);
    if (FAILED(r))
    {
        // Systems before Windows 7 have it in Psapi.dll only.
        r = lib.Load(L"Psapi.dll", YX_LOAD_SYSTEM32);
        if (SUCCEEDED(r))
            r = lib.GetProc("GetModuleFileNameExW", &getName);
    }
    if (FAILED(r))
    {
        YxPlatSetHr(hr, r);
        return YxStrW();
    }
    // Here a cut name may come back one character short of the buffer.
    return ModuleName([&](wchar_t* buffer, DWORD size) { return getName(process, module, buffer, size); }, 1, hr);
}

HRESULT YxCreateDirectories(const wchar_t* path, const wchar_t* name)
{
    if (!path)
        return E_INVALIDARG;
    YxStrW work;
    HRESULT hr = work.AssignPart(path);
    UINT start = 3;  // after "C:\"
    if (name)
    {
        // The path itself must exist: the first folder made is the one after it.
        start = work.GetLength() + 1;
        if (SUCCEEDED(hr))
            hr = work.AssignPart(L"\\", 1, YX_STROP_ADD);
        if (SUCCEEDED(hr))
            hr = work.AssignPart(name, YX_SZ, YX_STROP_ADD);
    }
    if (FAILED(hr))
        return hr;
    wchar_t* text = work.GetBuffer();
    UINT len = work.GetLength();
    if (!len)
        return E_INVALIDARG;
    for (UINT i = start;; ++i)
    {
        bool end = i >= len;
        if ((end || text[i] == L'\\') && i > 0)
        {
            if (!end)
                text[i] = 0;
            BOOL made = ::CreateDirectoryW(text, nullptr);
            DWORD err = made ? 0 : ::GetLastError();
            if (!end)
                text[i] = L'\\';
            if (!made && err != ERROR_ALREADY_EXISTS)
            {
                hr = YxHresFromWin32(err);
                return FAILED(hr) ? hr : E_FAIL;
            }
        }
        if (end)
            break;
    }
    return S_FALSE;
}

void YxPathSplit(YxStrPieceW* directory, YxStrPieceW* name, const wchar_t* path, UINT length, wchar_t sep)
{
    bool terminated = length == YX_SZ;
    UINT len = terminated ? YxStrLenW(path) : length;
    UINT last = 0;
    bool found = false;
    for (UINT i = len; i > 1;)
    {
        if (path[--i] == sep)
        {
            last = i;
            found = true;
            break;
        }
    }
    if (directory)
    {
        directory->m_p = path;
        directory->m_len = found ? last : 0;
    }
    if (name)
    {
        UINT from = found ? last + 1 : 0;
        name->m_p = path ? path + from : nullptr;
        name->m_len = YxStrPieceMakeLen(len - from, terminated && path);
    }
}

YxStrW YxPathGetDirectory(const wchar_t* path, wchar_t sep)
{
    YxStrPieceW directory;
    YxPathSplit(&directory, nullptr, path, YX_SZ, sep);
    UINT n = directory.GetLength();
    return n ? YxStrW(directory.m_p, n) : YxStrW();
}

const wchar_t* YxPathFindFileName(const wchar_t* path, wchar_t sep)
{
    YxStrPieceW name;
    YxPathSplit(nullptr, &name, path, YX_SZ, sep);
    return name.m_p;
}

const wchar_t* YxPathFindExtension(const wchar_t* path)
{
    if (!path)
        return nullptr;
    const wchar_t* extension = nullptr;
    for (const wchar_t* p = path; *p; ++p)
    {
        if (*p == L'.')
            extension = p + 1;
        else if (*p == L'\\' || *p == L'/')
            extension = nullptr;  // a dot in a folder name is no extension
    }
    return extension;
}
