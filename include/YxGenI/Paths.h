// Paths and files: path splitters, module file names, directory chains,
// environment expansion, the known-folder path and opening a file from the
// framework's open flags (the same bits as the storages', YX_STGOPEN_*).
#pragma once

#include "YxGenI/Str.h"
#include "YxGenI/PropStg.h"

// Opens or creates a file from the open flags:
//   0x0001 open family (0x0002: OPEN_ALWAYS, with 0x0004 CREATE_ALWAYS; 0x0004
//          alone: TRUNCATE_EXISTING; neither: OPEN_EXISTING); an existing
//          file keeps its attributes
//   0x0002 without 0x0001: CREATE_NEW (neither 0x0001 nor 0x0002: disposition 0,
//          which CreateFileW refuses)
//   0x0008 read, 0x0010 read attributes, 0x0020 read and write, 0x0040 write
//   attributes, 0x0080 share read, 0x0100 share write, 0x0200 compressed,
//   0x0400 delete on close (and share delete with a sharing bit), 0x2000
//   sequential scan (else random access).
// INVALID_HANDLE_VALUE on failure. hr: S_OK; YX_S_ALREADY_EXISTS when an open-
// always or create-always open found the file; YX_E_NOT_FOUND for a missing file
// or folder (and for a folder where a file was to be opened);
// YX_E_ALREADY_EXISTS for a folder where 0x0002 asked to create; otherwise the
// error of CreateFileW.
HANDLE YxCreateFile(const wchar_t* name, UINT flags, SECURITY_ATTRIBUTES* security = nullptr, HRESULT* hr = nullptr);

// A token argument that means "the current environment".
#define YX_ENV_NO_TOKEN ((HANDLE)(INT_PTR)-1)

// Expands %variables%. Without a token from the process environment: a text
// with nothing to expand gives null and YX_E_NOT_FOUND. With a token: the user's
// environment (ExpandEnvironmentStringsForUserW).
YxStrW YxExpandEnvironmentStrings(const wchar_t* text, HRESULT* hr = nullptr, HANDLE token = YX_ENV_NO_TOKEN);

// SHGetFolderPathW; null with S_OK when the path is empty, null and the error on
// failure.
YxStrW YxGetFolderPath(int csidl, HRESULT* hr = nullptr, DWORD flags = 0, HANDLE token = nullptr);

// The full file name of a module (null: the executable), however long.
YxStrW YxGetModuleFileName(HMODULE module, HRESULT* hr = nullptr);
// The same for a module of another process (a handle with query and read
// access).
YxStrW YxGetProcessModuleFileName(HANDLE process, HMODULE module, HRESULT* hr = nullptr);

// Creates every missing folder of path, or with a name of "path\name" below an
// existing path. S_FALSE after a complete walk (folders that exist count as
// made); E_INVALIDARG for a null path; else the first other error.
HRESULT YxCreateDirectories(const wchar_t* path, const wchar_t* name = nullptr);

// Splits at the last separator: the folder before it, the name after it.
// Without a separator, or with it only as the first character, the folder is
// empty and the name the whole text. Length YX_SZ: zero-terminated.
void YxPathSplit(YxStrPieceW* directory, YxStrPieceW* name, const wchar_t* path, UINT length = YX_SZ,
                 wchar_t sep = L'\\');
// The folder part as a new string; null when there is none.
YxStrW YxPathGetDirectory(const wchar_t* path, wchar_t sep = L'\\');
// The name part (the whole text without a separator).
const wchar_t* YxPathFindFileName(const wchar_t* path, wchar_t sep = L'\\');
// The character after the last '.' of the last component ('\' or '/'
// separated); null without one, or for a null path.
const wchar_t* YxPathFindExtension(const wchar_t* path);
