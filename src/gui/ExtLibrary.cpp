// Extension libraries: loaded when one of their classes is first needed,
// after their signature verifies and only for engine version 1.2; freed by
// the housekeeping once they hold no objects.
#include "ExtLibrary.h"
#include "Quellix.h"

#include "YxGenI/Module.h"
#include "YxGenI/Paths.h"

#include <string.h>

const CLSID YX_QUELLIX_EXT_ENTRY_CLSID = {
    0x93BFC718, 0x7324, 0x4ECB, {0xBF, 0xC4, 0x14, 0xDE, 0x5D, 0x41, 0x5F, 0xE8}};
const IID IID_IYxQuellixExtension = {0x0EA9B100, 0xE361, 0x430B, {0x9A, 0x8F, 0xBD, 0xFF, 0x62, 0xEE, 0xDA, 0xE9}};

// A null folder clears the setting, and CreateExtClass then looks in the directory of the running
// executable. A library that is already loaded is not affected, since the folder is read during
// loading.
HRESULT YxQuellixEngine::SetExtFolder(const wchar_t* folder)
{
    if (!folder)
    {
        m_extFolder.Free();
        return S_OK;
    }
    return m_extFolder.AssignPart(folder);
}

// Finds the library that declares the class, loads it if needed, and lets its entry object make
// the item class. An undeclared class gives YX_QUELLIX_S_NO_EXT_CLASS, which passes SUCCEEDED with
// *out still null, so callers must test for one or the other.
HRESULT YxQuellixEngine::CreateExtClass(IUnknown* item, const char* className, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!className)
        return E_INVALIDARG;
    CQuellixExtLibrary* lib = const_cast<CQuellixExtLibrary*>(FindExtLibraryOfClass(className));
    if (!lib)
        return YX_QUELLIX_S_NO_EXT_CLASS;
    // lib->extension marks a loaded library. It is set after the last check, so a failed load
    // leaves the entry as it was and the next request tries again.
    if (!lib->extension)
    {
        HRESULT hr = S_OK;
        YxStrW path;
        if (m_extFolder.GetLength())
            hr = path.AssignPart(m_extFolder.GetBuffer());
        else
        {
            YxStrW exe = YxGetModuleFileName(nullptr, &hr);
            if (SUCCEEDED(hr))
                path = YxPathGetDirectory(exe.GetBuffer());
        }
        YxStrW name;
        if (SUCCEEDED(hr))
            hr = name.AssignA(lib->id.GetBuffer());
        if (SUCCEEDED(hr))
            hr = name.AssignPart(L".Dll", YX_SZ, YX_STROP_ADD);
        if (SUCCEEDED(hr))
            hr = path.AppendPathPart(name.GetBuffer());
        if (FAILED(hr))
            return hr;
        YxModule module;
        hr = module.Load(path.GetBuffer(), YX_LOAD_COMPONENT);
        if (FAILED(hr))
        {
            Log(YX_QUI_ERROR, L"Can't load \"%S\" extension library module \"%s\": 0x%08X", lib->id.GetBuffer(),
                path.GetBuffer(), static_cast<unsigned>(hr));
            return hr;
        }
        typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void**);
        GetClassObjectFn getClassObject = nullptr;
        IUnknown* entry = nullptr;
        IYxQuellixExtension* ext = nullptr;
        if (SUCCEEDED(module.GetProc("DllGetClassObject", &getClassObject)) &&
            SUCCEEDED(getClassObject(YX_QUELLIX_EXT_ENTRY_CLSID, YX_QUELLIX_EXT_ENTRY_CLSID,
                                     reinterpret_cast<void**>(&entry))) &&
            entry)
        {
            if (FAILED(entry->QueryInterface(IID_IYxQuellixExtension, reinterpret_cast<void**>(&ext))))
                ext = nullptr;
            // ext holds a reference of its own from QueryInterface, so the first pointer can go
            // whether the query succeeded or not.
            entry->Release();
        }
        if (!ext)
        {
            Log(YX_QUI_ERROR, L"Extension \"%S\" library module \"%s\" doesn't contain needed information",
                lib->id.GetBuffer(), path.GetBuffer());
            return CO_E_NOT_SUPPORTED;
        }
        const uint32_t version = ext->GetEngineVersion();
        // The match must be exact: 0x00010003 splits into 1 and 3, is logged as version 1.3 and
        // refused, though the minor part alone differs.
        if (version != YX_QUELLIX_EXT_VERSION)
        {
            Log(YX_QUI_ERROR,
                L"Extension \"%S\" library module \"%s\" version %u.%u isn't compartible with current engine version "
                L"%u.%u",
                lib->id.GetBuffer(), path.GetBuffer(), version >> 16, version & 0xFFFF, 1u, 2u);
            ext->Release();
            return CO_E_NOT_SUPPORTED;
        }
        // Detach hands the module handle to the entry; from here FreeUnusedExtLibraries or
        // FreeExtLibraries must free it.
        lib->module = module.Detach();
        lib->extension = ext;
    }
    return static_cast<IYxQuellixExtension*>(lib->extension)->CreateItemClass(item, className, out);
}

void YxQuellixEngine::FreeUnusedExtLibraries()
{
    for (uint32_t i = 0; i < m_extLibs.GetCount(); ++i)
    {
        CQuellixExtLibrary* lib = m_extLibs.GetAt(i);
        if (!lib->module)
            continue;
        typedef HRESULT(STDAPICALLTYPE * CanUnloadFn)();
        CanUnloadFn canUnload =
            reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(::GetProcAddress(lib->module, "DllCanUnloadNow")));
        // A module without the export, or one that answers other than S_OK, stays loaded, at the
        // latest until FreeExtLibraries.
        if (!canUnload || canUnload() != S_OK)
            continue;
        // The entry object is the library's static one: DllCanUnloadNow does
        // not count it, and it goes with the module.
        if (lib->extension)
            lib->extension->Release();
        // With both fields null again, the next CreateExtClass for this library loads it anew.
        lib->extension = nullptr;
        ::FreeLibrary(lib->module);
        lib->module = nullptr;
    }
}

// Drops the libraries without asking DllCanUnloadNow, so objects made by them must be gone before
// the call. The entry is released before FreeLibrary because its Release is code inside the
// module.
void YxQuellixEngine::FreeExtLibraries()
{
    for (uint32_t i = 0; i < m_extLibs.GetCount(); ++i)
    {
        CQuellixExtLibrary* lib = m_extLibs.GetAt(i);
        if (lib->extension)
            lib->extension->Release();
        lib->extension = nullptr;
        if (lib->module)
            ::FreeLibrary(lib->module);
        lib->module = nullptr;
    }
}
