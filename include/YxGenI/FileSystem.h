// The file-system storage: a folder of the local file system as a property
// storage. Folders are sub-storages (kind 2), files are stream leaves (kind 1),
// and properties 1-5 are a file's or folder's attributes, times and name. The
// old-file cleanup, the work-data archive and the storage manager's copies to
// and from disk go through it.
//
// Every path is absolute and in the long-path form ("\\?\" first), so names
// and depths beyond MAX_PATH work; the platform then takes each name as it
// is, without resolving "." or "..". Element names therefore pass a check
// first (YxFileSystemCheckName): a name that could climb out of the storage's
// folder or reach a stream of a file is refused before any file call.
//
// Missing files and folders are reported as YX_E_NOT_FOUND everywhere; other
// platform failures as their HRESULT.
#pragma once

#include "YxGenI/PropStg.h"

// {ABE356E8-BD46-4C00-9DBF-5794AEAC56E3}
extern const CLSID CLSID_YxFileSystem;

// {B1A176FE-9AC8-4298-8D8A-ABB610F5DA2E}: the path of a storage or element.
struct IYxFileSystemPath : public IYxUnk
{
    // Storage: the full path becomes "\\?\" + path, unchanged (an absolute
    // path that begins with a drive letter), and the root that length.
    // Element: the full path, unchanged.
    virtual HRESULT STDMETHODCALLTYPE SetPath(const wchar_t* path) = 0;
    // Owned by the object; null when empty.
    virtual const wchar_t* STDMETHODCALLTYPE GetPath() = 0;
};
YX_DECLARE_IID(IYxFileSystemPath, 0xB1A176FE, 0x9AC8, 0x4298, 0x8D, 0x8A, 0xAB, 0xB6, 0x10, 0xF5, 0xDA, 0x2E)

// Entry point of the storage class: the root folder's path (null: a storage
// without a path, to be filled by a provider operation).
typedef IYxEntryPointT<IYxPropStg, const wchar_t*> IEntryPoint_YxFileSystem;

YxObjEp* YxFileSystemGetClassObject();

// A new storage over the folder (one reference for the caller).
HRESULT YxFileSystemCreate(const wchar_t* root, IYxPropStg** out);

// S_OK for an element name of one or more components joined by "\", each
// non-empty, neither "." nor "..", without "/", ":" or a character below
// 0x20; E_INVALIDARG otherwise (and for null).
HRESULT YxFileSystemCheckName(const wchar_t* name);

// The progress routine of the native copy and move: reports the file's total
// and done bytes to the callback (an IYxStgOpCb, the routine's data) and
// answers PROGRESS_CANCEL once it is aborted, else PROGRESS_CONTINUE.
DWORD CALLBACK YxFileSystemProgressRoutine(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER streamSize,
                                           LARGE_INTEGER streamTransferred, DWORD streamNumber, DWORD reason,
                                           HANDLE source, HANDLE destination, LPVOID data);

// The two platform calls of the native copy and move. Tests put their own in
// place (the platform under Wine never calls the progress routine); null
// arguments restore the platform's.
typedef BOOL(WINAPI* YxFsCopyFileFn)(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, LPBOOL, DWORD);
typedef BOOL(WINAPI* YxFsMoveFileFn)(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, DWORD);
void YxFileSystemSetCopyCalls(YxFsCopyFileFn copy, YxFsMoveFileFn move);
