// The file and folder dialogs.
#include "Win/ShellDialogs.h"

#include <shellapi.h>
#include <string.h>

namespace {

// The system's own entry points, which YxQuellixSetShellDialogApi puts back when it is given null.
const YxQuellixShellDialogApi kSystemApi = {&::GetOpenFileNameW, &::GetSaveFileNameW, &::SHBrowseForFolderW};
// A copy of the table, not a pointer to it, so a caller's table need not outlive the call that
// sets it.
YxQuellixShellDialogApi g_api = kSystemApi;

// One name's buffer, as the dialog has always had it; a multiple selection
// gets room for many names.
const DWORD kFileChars = 1040;
// In characters, without the extra one that YxQuellixShellFileDialog allocates behind them for a
// forced terminator.
const DWORD kMultiFileChars = 65536;

// Zero from the hook leaves every message to the dialog's default handling.
UINT_PTR CALLBACK NoHook(HWND, UINT, WPARAM, LPARAM) { return 0; }

struct FlagMap
{
    uint32_t mode;
    uint32_t system;
};

// Plain one-to-one bits only. YX_UI_BFF_SHOWREADONLY works inverted and is handled in
// YxQuellixFileDialogFlags, and YX_UI_BFF_SAVE picks the function to call instead of a flag.
const FlagMap kFileFlags[] = {
    {YX_UI_BFF_ALLOWMULTISELECT, OFN_ALLOWMULTISELECT}, {YX_UI_BFF_CREATEPROMPT, OFN_CREATEPROMPT},
    {YX_UI_BFF_FILEMUSTEXIST, OFN_FILEMUSTEXIST},       {YX_UI_BFF_SHOWHELP, OFN_SHOWHELP},
    {YX_UI_BFF_NODEREFERENCELINKS, OFN_NODEREFERENCELINKS}, {YX_UI_BFF_NONETWORKBUTTON, OFN_NONETWORKBUTTON},
    {YX_UI_BFF_NOREADONLYRETURN, OFN_NOREADONLYRETURN}, {YX_UI_BFF_NOTESTFILECREATE, OFN_NOTESTFILECREATE},
    {YX_UI_BFF_PATHMUSTEXIST, OFN_PATHMUSTEXIST},       {YX_UI_BFF_SHAREAWARE, OFN_SHAREAWARE},
};

// YX_UI_BFD_CREATE has no row because it chooses between two system flags in
// YxQuellixFolderDialogFlags.
const FlagMap kFolderFlags[] = {
    {YX_UI_BFD_BROWSEFORCOMPUTER, BIF_BROWSEFORCOMPUTER}, {YX_UI_BFD_BROWSEFORPRINTER, BIF_BROWSEFORPRINTER},
    {YX_UI_BFD_DONTGOBELOWDOMAIN, BIF_DONTGOBELOWDOMAIN}, {YX_UI_BFD_INCSHAREABLE, BIF_SHAREABLE},
    {YX_UI_BFD_EDITABLE, BIF_EDITBOX},                     {YX_UI_BFD_RETURNFSANCESTORS, BIF_RETURNFSANCESTORS},
    {YX_UI_BFD_RETURNONLYFSDIRS, BIF_RETURNONLYFSDIRS},
};

// The length of the string counts the terminators, so parts lie one behind the other: "Text" added
// to an empty string gives length 5, and the next part starts at index 5.
HRESULT AppendPart(YxStrW& out, const wchar_t* text, UINT length = YX_SZ)
{
    // Each part keeps its terminator inside the text.
    if (length == YX_SZ)
        length = static_cast<UINT>(wcslen(text));
    // Read before SetLength changes it, since this is where the new part begins.
    const UINT at = out.GetLength();
    HRESULT hr = out.SetLength(at + length + 1);
    if (FAILED(hr))
        return hr;
    if (length)
        memcpy(out.GetBuffer() + at, text, length * sizeof(wchar_t));
    out.GetBuffer()[at + length] = 0;
    return S_OK;
}

// Adds one description and pattern pair: "txt" with the description "Text" appends "Text", NUL,
// "*.txt", NUL. A null description asks the shell for the type's name.
HRESULT AppendPair(YxStrW& out, const wchar_t* description, UINT descriptionLength, const wchar_t* ext)
{
    // Declared outside the block because description may point into it until AppendPart has copied
    // the text.
    YxStrW shellName;
    if (!description)
    {
        // The shell's name of the type, as Explorer shows it.
        YxStrW dotted;
        HRESULT hr = dotted.AssignPart(L".");
        if (SUCCEEDED(hr))
            hr = dotted.AssignPart(ext, YX_SZ, YX_STROP_ADD);
        if (FAILED(hr))
            return hr;
        // SHGFI_USEFILEATTRIBUTES makes the shell go by the extension alone, so no file of that
        // name has to exist.
        SHFILEINFOW info = {};
        ::SHGetFileInfoW(dotted.GetBuffer(), FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                         SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
        hr = shellName.AssignPart(info.szTypeName);
        if (FAILED(hr))
            return hr;
        description = YxStrOrEmptyW(shellName.GetBuffer());
        descriptionLength = YX_SZ;
    }
    HRESULT hr = AppendPart(out, description, descriptionLength);
    YxStrW pattern;
    if (SUCCEEDED(hr))
        hr = pattern.AssignPart(L"*.");
    if (SUCCEEDED(hr))
        hr = pattern.AssignPart(ext, YX_SZ, YX_STROP_ADD);
    if (SUCCEEDED(hr))
        hr = AppendPart(out, pattern.GetBuffer());
    return hr;
}

HRESULT SpecialFolderPath(int csidl, YxStrW& out)
{
    wchar_t path[MAX_PATH] = {};
    HRESULT hr = ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr))
        return hr;
    return out.AssignPart(path);
}

// The data is the lParam of the BROWSEINFOW, so the selection must stay valid while the dialog
// runs. The zero returned for other messages also lets the dialog close after BFFM_VALIDATEFAILED.
int CALLBACK FolderCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data)
{
    const YX_QUELLIX_FOLDER_REF* sel = reinterpret_cast<const YX_QUELLIX_FOLDER_REF*>(data);
    if (msg != BFFM_INITIALIZED || !sel)
        return 0;
    // The WPARAM of BFFM_SETSELECTIONW tells the forms apart: TRUE for a path string, FALSE for an
    // item id list. A path reference without a path leaves the dialog's own selection.
    if (sel->kind == 1)
    {
        if (sel->path)
            ::SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(sel->path));
        return 0;
    }
    // SendMessageW returns only after the dialog has handled the list, so it can be freed right
    // behind the call.
    PIDLIST_ABSOLUTE pidl = nullptr;
    if (SUCCEEDED(::SHGetSpecialFolderLocation(hwnd, sel->csidl, &pidl)) && pidl)
    {
        ::SendMessageW(hwnd, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(pidl));
        ::CoTaskMemFree(pidl);
    }
    return 0;
}

}  // namespace

void YxQuellixSetShellDialogApi(const YxQuellixShellDialogApi* api) { g_api = api ? *api : kSystemApi; }

DWORD YxQuellixFileDialogFlags(uint32_t mode)
{
    DWORD flags = YX_QUELLIX_OFN_BASE;
    for (const FlagMap& m : kFileFlags)
        if (mode & m.mode)
            flags |= m.system;
    // The system flag hides what the mode bit shows, so a mode of 0 sets OFN_HIDEREADONLY.
    if (!(mode & YX_UI_BFF_SHOWREADONLY))
        flags |= OFN_HIDEREADONLY;
    return flags;
}

UINT YxQuellixFolderDialogFlags(uint32_t mode)
{
    UINT flags = BIF_NEWDIALOGSTYLE;
    for (const FlagMap& m : kFolderFlags)
        if (mode & m.mode)
            flags |= m.system;
    // With YX_UI_BFD_CREATE the user may type a name without validation, otherwise typed names are
    // validated. YX_UI_BFD_EDITABLE alone therefore gives both BIF_EDITBOX and BIF_VALIDATE.
    flags |= (mode & YX_UI_BFD_CREATE) ? BIF_EDITBOX : BIF_VALIDATE;
    return flags;
}

// Each type is an extension, optionally followed by a line feed and a description. For
// "C:\docs\a.txt" with the types "txt\nText" and "doc", the first pair is "Text" and "*.txt", the
// second takes its description from the shell, and preselect is 1.
HRESULT YxQuellixBuildFileFilter(const wchar_t* initFile, const wchar_t* const* types, uint32_t typeCount,
                                 YxStrW& filter, DWORD* preselect)
{
    filter.Free();
    // The folder is cut off first so that a dot in it is not taken for the extension:
    // "C:\v1.2\readme" has none.
    const wchar_t* name = initFile ? initFile : L"";
    const wchar_t* slash = wcsrchr(name, L'\\');
    if (slash)
        name = slash + 1;
    const wchar_t* dot = wcsrchr(name, L'.');
    const wchar_t* initExt = dot ? dot + 1 : L"";

    DWORD chosen = 0;
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < typeCount && SUCCEEDED(hr); ++i)
    {
        const wchar_t* entry = types && types[i] ? types[i] : L"";
        const wchar_t* lf = wcschr(entry, L'\n');
        YxStrW ext;
        hr = ext.AssignPart(entry, lf ? static_cast<UINT>(lf - entry) : YX_SZ);
        if (SUCCEEDED(hr))
            hr = AppendPair(filter, lf ? lf + 1 : nullptr, YX_SZ, YxStrOrEmptyW(ext.GetBuffer()));
        // The comparison ignores case, and the loop goes on after a match, so the last of several
        // equal extensions is preselected.
        if (SUCCEEDED(hr) && ::lstrcmpiW(YxStrOrEmptyW(ext.GetBuffer()), initExt) == 0)
            chosen = i + 1;
    }
    // The initial file's extension gets a pair of its own behind the others, so its 1-based index
    // is typeCount + 1.
    if (SUCCEEDED(hr) && !chosen)
    {
        hr = AppendPair(filter, nullptr, YX_SZ, initExt);
        chosen = typeCount + 1;
    }
    if (FAILED(hr))
    {
        // A half-built list has no closing terminator and must not reach the dialog.
        filter.Free();
        return hr;
    }
    // The closing terminator of the list.
    hr = AppendPart(filter, L"", 0);
    if (FAILED(hr))
        return hr;
    if (preselect)
        *preselect = chosen;
    return S_OK;
}

YxStrW YxQuellixShellFileDialog(HWND owner, uint32_t mode, const YX_QUELLIX_FOLDER_REF* initFolder,
                                const wchar_t* initFile, const wchar_t* const* types, uint32_t typeCount,
                                const wchar_t* title, bool* readOnly, const YX_QUELLIX_DLG_TEMPLATE* tmpl)
{
    YxStrW result;
    const bool multi = (mode & YX_UI_BFF_ALLOWMULTISELECT) != 0;
    const DWORD chars = multi ? kMultiFileChars : kFileChars;
    YxStrW buffer;
    if (FAILED(buffer.Resize(chars + 1)))
        return result;
    memset(buffer.GetBuffer(), 0, (chars + 1) * sizeof(wchar_t));

    const wchar_t* file = initFile ? initFile : L"";
    const wchar_t* slash = wcsrchr(file, L'\\');
    const wchar_t* name = slash ? slash + 1 : file;
    // At most 1039 characters are copied. wcsncpy adds no terminator when it cuts a longer name,
    // so the zero fill above supplies it.
    wcsncpy(buffer.GetBuffer(), name, kFileChars - 1);

    YxStrW filter;
    DWORD preselect = 0;
    if (FAILED(YxQuellixBuildFileFilter(initFile, types, typeCount, filter, &preselect)))
        return result;

    // An explicit folder goes before the one in initFile. Without one, "C:\docs\a.txt" opens
    // "C:\docs" with "a.txt" as the name.
    YxStrW folder;
    if (initFolder && initFolder->kind == 0)
    {
        if (FAILED(SpecialFolderPath(initFolder->csidl, folder)))
            return result;
    }
    else if (initFolder && initFolder->kind == 1)
    {
        if (FAILED(folder.AssignPart(initFolder->path ? initFolder->path : L"")))
            return result;
    }
    else if (slash)
    {
        if (FAILED(folder.AssignPart(file, static_cast<UINT>(slash - file))))
            return result;
    }

    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(OPENFILENAMEW);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.GetBuffer();
    ofn.nFilterIndex = preselect;
    ofn.lpstrFile = buffer.GetBuffer();
    // One less than was allocated, which keeps index chars out of the dialog's reach.
    ofn.nMaxFile = chars;
    ofn.lpstrInitialDir = folder.GetLength() ? folder.GetBuffer() : nullptr;
    ofn.lpstrTitle = title;
    ofn.Flags = YxQuellixFileDialogFlags(mode);
    ofn.lpfnHook = &NoHook;
    if (tmpl)
    {
        ofn.Flags |= OFN_ENABLETEMPLATE;
        ofn.hInstance = tmpl->module;
        ofn.lpTemplateName = tmpl->name;
    }
    // readOnly works both ways: it sets the box's first state here and receives the final one
    // after a successful call.
    if (readOnly && *readOnly)
        ofn.Flags |= OFN_READONLY;

    const BOOL ok = (mode & YX_UI_BFF_SAVE) ? g_api.getSaveFileName(&ofn) : g_api.getOpenFileName(&ofn);
    if (!ok)
        return result;
    if (readOnly)
        *readOnly = (ofn.Flags & OFN_READONLY) != 0;
    const wchar_t* p = buffer.GetBuffer();
    // Bounds the first wcslen and those of the loop below, whatever the dialog left in the buffer.
    buffer.GetBuffer()[chars] = 0;
    if (FAILED(result.AssignPart(p)))
        return YxStrW();
    if (multi)
    {
        // "folder\0name\0name\0\0" for several files; one file is a full path.
        const wchar_t* end = buffer.GetBuffer() + chars;
        // For a single file the character after the first terminator is zero and the loop never
        // runs. "C:\docs", "a.txt" and "b.txt" become those three strings with line feeds between
        // them.
        for (p += wcslen(p) + 1; p < end && *p; p += wcslen(p) + 1)
        {
            // On failure the caller gets an empty string, not a list with names missing.
            if (FAILED(result.AssignPart(L"\n", 1, YX_STROP_ADD)) || FAILED(result.AssignPart(p, YX_SZ, YX_STROP_ADD)))
                return YxStrW();
        }
    }
    return result;
}

YxStrW YxQuellixShellFolderDialog(HWND owner, const wchar_t* title, uint32_t mode, const YX_QUELLIX_FOLDER_REF* root,
                                  const YX_QUELLIX_FOLDER_REF* selection, int* image)
{
    YxStrW result;
    // The shell's allocator frees both id lists below. It is fetched first so that no list is made
    // that could not be freed.
    IMalloc* malloc = nullptr;
    if (FAILED(::SHGetMalloc(&malloc)) || !malloc)
        return result;
    // Stays null when there is no root or it cannot be resolved, and the dialog then starts at the
    // desktop.
    PIDLIST_ABSOLUTE rootPidl = nullptr;
    if (root && root->kind == 0)
        (void)::SHGetSpecialFolderLocation(owner, root->csidl, &rootPidl);
    else if (root && root->kind == 1 && root->path && *root->path)
        (void)::SHParseDisplayName(root->path, nullptr, &rootPidl, 0, nullptr);

    // The dialog writes up to MAX_PATH (260) characters here.
    wchar_t display[262] = {};
    BROWSEINFOW bi = {};
    bi.hwndOwner = owner;
    bi.pidlRoot = rootPidl;
    bi.pszDisplayName = display;
    bi.lpszTitle = title;
    bi.ulFlags = YxQuellixFolderDialogFlags(mode);
    bi.lpfn = &FolderCallback;
    bi.lParam = reinterpret_cast<LPARAM>(selection);
    PIDLIST_ABSOLUTE chosen = g_api.browseForFolder(&bi);
    if (chosen)
    {
        // Virtual folders have no file-system path, so the display name stands in for them.
        wchar_t path[262] = {};
        if (::SHGetPathFromIDListW(chosen, path))
            result.AssignPart(path);
        else
            result.AssignPart(display);
        if (image)
            *image = bi.iImage;
        malloc->Free(chosen);
    }
    if (rootPidl)
        malloc->Free(rootPidl);
    malloc->Release();
    return result;
}
