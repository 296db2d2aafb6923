// The shell's file and folder dialogs behind ui.BrowseForFile and
// ui.BrowseForFolder: the layout language's flag words become the system's,
// the file types become the filter pairs, and the choice comes back as text.
#pragma once

#include "YxGenI/Str.h"

#include <commdlg.h>
#include <shlobj.h>

// File dialog modes (UI_BFF_* of the scripts).
#define YX_UI_BFF_ALLOWMULTISELECT 0x00000001u
#define YX_UI_BFF_CREATEPROMPT 0x00000002u
#define YX_UI_BFF_FILEMUSTEXIST 0x00000004u
#define YX_UI_BFF_SHOWREADONLY 0x00000008u
#define YX_UI_BFF_SHOWHELP 0x00000010u
#define YX_UI_BFF_NODEREFERENCELINKS 0x00000020u
#define YX_UI_BFF_NONETWORKBUTTON 0x00000040u
#define YX_UI_BFF_NOREADONLYRETURN 0x00000080u
#define YX_UI_BFF_NOTESTFILECREATE 0x00000100u
#define YX_UI_BFF_PATHMUSTEXIST 0x00000200u
#define YX_UI_BFF_SHAREAWARE 0x00000400u
#define YX_UI_BFF_DONTADDTORECENT 0x00000800u
#define YX_UI_BFF_FORCESHOWHIDDEN 0x00001000u
#define YX_UI_BFF_SAVE 0x80000000u

// Folder dialog modes (UI_BFD_*).
#define YX_UI_BFD_BROWSEFORCOMPUTER 0x00000001u
#define YX_UI_BFD_BROWSEFORPRINTER 0x00000002u
#define YX_UI_BFD_DONTGOBELOWDOMAIN 0x00000004u
#define YX_UI_BFD_INCSHAREABLE 0x00000008u
#define YX_UI_BFD_EDITABLE 0x00000010u
#define YX_UI_BFD_RETURNFSANCESTORS 0x00000020u
#define YX_UI_BFD_RETURNONLYFSDIRS 0x00000040u
#define YX_UI_BFD_CREATE 0x80000000u

// The flags every file dialog starts from.
#define YX_QUELLIX_OFN_BASE 0x0088002Au

// A folder: kind 0 a special-folder id (CSIDL_*), kind 1 a path.
struct YX_QUELLIX_FOLDER_REF
{
    uint32_t kind;
    int csidl;
    const wchar_t* path;
};

struct YX_QUELLIX_DLG_TEMPLATE
{
    HINSTANCE module;
    const wchar_t* name;
};

// The system calls, replaceable by tests that check the exact records.
struct YxQuellixShellDialogApi
{
    BOOL(WINAPI* getOpenFileName)(OPENFILENAMEW* ofn);
    BOOL(WINAPI* getSaveFileName)(OPENFILENAMEW* ofn);
    PIDLIST_ABSOLUTE(WINAPI* browseForFolder)(BROWSEINFOW* bi);
};
// Null restores the system's.
void YxQuellixSetShellDialogApi(const YxQuellixShellDialogApi* api);

// The file mode's system flags (without the template and read-only bits).
DWORD YxQuellixFileDialogFlags(uint32_t mode);
UINT YxQuellixFolderDialogFlags(uint32_t mode);

// The filter text (pairs, each string terminated, one more terminator at the
// end, as one string with its NULs) and the 1-based pair to preselect.
HRESULT YxQuellixBuildFileFilter(const wchar_t* initFile, const wchar_t* const* types, uint32_t typeCount,
                                 YxStrW& filter, DWORD* preselect);

// The chosen path, empty when cancelled or failed. A multiple selection
// gives every chosen file: the folder, then each name, separated by line
// feeds (a line feed is never part of a file name).
YxStrW YxQuellixShellFileDialog(HWND owner, uint32_t mode, const YX_QUELLIX_FOLDER_REF* initFolder,
                                const wchar_t* initFile, const wchar_t* const* types, uint32_t typeCount,
                                const wchar_t* title, bool* readOnly, const YX_QUELLIX_DLG_TEMPLATE* tmpl);

// The chosen folder's path, empty when cancelled. A root given as a path is
// the dialog's root.
YxStrW YxQuellixShellFolderDialog(HWND owner, const wchar_t* title, uint32_t mode, const YX_QUELLIX_FOLDER_REF* root,
                                  const YX_QUELLIX_FOLDER_REF* selection, int* image);
