// Old-file cleanup. The layer sits below the platform's file services, so the
// folder is listed and the files deleted through the system calls themselves.
#include "YxGenI/FsCleanOldFiles.h"

#include "YxGenI/ArrData.h"
#include "YxGenI/Str.h"
#include "YxGenI/StrOps.h"

namespace {

// One candidate for deletion.
struct OldFile
{
    // The bare file name, without its folder; the full path is built again at deletion.
    YxStrW name;
    uint64_t modified;

    // Newest first: a later time sorts before an earlier one.
    int Compare(const OldFile* other, UINT) const
    {
        // The times are compared, not subtracted, since a 64-bit difference would not fit the int
        // result.
        return modified > other->modified ? -1 : (modified < other->modified ? 1 : 0);
    }
};

typedef YxArrDataT<OldFile, YxArrDataInfoItemCmpT<OldFile, const OldFile*>> OldFileArr;

class FindHandle
{
public:
    explicit FindHandle(HANDLE h) : m_h(h) {}
    ~FindHandle()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            ::FindClose(m_h);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

bool HasExtension(const wchar_t* name, const wchar_t* extension)
{
    // Only the text after the last dot counts, and extension is given without a dot: "a.tar.log"
    // matches "log" but not "tar.log". A name without a dot never matches.
    const wchar_t* dot = wcsrchr(name, L'.');
    return dot && YxStrCmpW(dot + 1, extension, YX_STRCMP_NOCASE) == 0;
}

bool IsCandidate(const WIN32_FIND_DATAW& fd, const wchar_t* extension, const wchar_t* excludedName)
{
    // Folders (".", "..", and links to folders, which carry the attribute too)
    // are never candidates.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    if (extension && !HasExtension(fd.cFileName, extension))
        return false;
    if (excludedName && YxStrCmpW(fd.cFileName, excludedName, YX_STRCMP_NOCASE) == 0)
        return false;
    return true;
}

HRESULT ListCandidates(const wchar_t* folder, const wchar_t* extension, const wchar_t* excludedName, OldFileArr& files)
{
    YxStrW pattern;
    HRESULT hr = S_OK;
    pattern.AssignPartHr(hr, folder, YX_SZ).AppendPathPartHr(hr, L"*");
    if (FAILED(hr))
        return hr;

    WIN32_FIND_DATAW fd;
    // The owner closes the search on every return below, including those in the middle of the
    // loop.
    FindHandle find(::FindFirstFileW(pattern.GetBuffer(), &fd));
    if (find.Get() == INVALID_HANDLE_VALUE)
    {
        DWORD err = ::GetLastError();
        // Only a drive's empty root has not even "." to list.
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES ? S_OK : YxHresFromWin32(err);
    }
    for (;;)
    {
        // The first entry is already in fd from FindFirstFileW, so it is tested before the search
        // moves on.
        if (IsCandidate(fd, extension, excludedName))
        {
            OldFile entry;
            hr = entry.name.AssignPart(fd.cFileName, YX_SZ);
            if (FAILED(hr))
                return hr;
            entry.modified = YxMakeUInt64(fd.ftLastWriteTime);
            hr = files.AddMove(entry);
            if (FAILED(hr))
                return hr;
        }
        if (!::FindNextFileW(find.Get(), &fd))
        {
            DWORD err = ::GetLastError();
            return err == ERROR_NO_MORE_FILES ? S_OK : YxHresFromWin32(err);
        }
    }
}

}  // namespace

// The listing is complete and its search closed before the first deletion, so deleting cannot
// disturb the enumeration. A null extension or excludedName switches that filter off; the excluded
// file is not counted in keepCount.
HRESULT FsCleanOldFiles(const wchar_t* folder, const wchar_t* extension, uint32_t keepCount,
                        const wchar_t* excludedName)
{
    if (!folder || !*folder)
        return E_INVALIDARG;
    OldFileArr files;
    HRESULT hr = ListCandidates(folder, extension, excludedName, files);
    if (FAILED(hr))
        return hr;
    files.Sort();

    // After the sort the newest files lead: with five files and keepCount 3, indexes 3 and 4, the
    // two oldest, are deleted. A keepCount of 0 deletes every candidate, and one at or above the
    // count deletes none.
    for (UINT i = keepCount; i < files.GetCount(); ++i)
    {
        YxStrW path;
        path.AssignPartHr(hr, folder, YX_SZ).AppendPathPartHr(hr, files[i].name.GetBuffer());
        if (FAILED(hr))
            return hr;
        // The first file that cannot be deleted ends the run; the files deleted before it stay
        // deleted and older ones remain.
        if (!::DeleteFileW(path.GetBuffer()))
            return YxHresFromWin32(::GetLastError());
    }
    return S_OK;
}
