// Component modules: objects that layouts ask for by type name come from
// signed libraries listed in "Components.Json" beside the executable. The
// loaded libraries stay in a list and are freed once they allow it.
//
// Components.Json: {"Version": 1, "Modules": {"<path>": {"<class id>": "<type>", ...}, ...}}
// with paths relative to the executable's folder; a path that leaves the
// folder (an absolute path, "..", a link out of it) is refused.
#pragma once

#include "YxGenI/Module.h"
#include "YxGenI/Str.h"

#include <vector>

// No component provides the type (a success: nothing is created).
#define YX_APP_S_NO_COMPONENT ((HRESULT)0x00004005)
// The file's structure is not what it must be.
#define YX_APP_E_COMPONENTS_CORRUPT ((HRESULT)0x80070570)
// A component path that would leave the executable's folder.
#define YX_APP_E_COMPONENT_PATH E_ACCESSDENIED

// The library's path (as written in the file, UTF-16) and the class id of a
// type name, or of a class id in text form ("{...}"). 0x80070490 when the
// file is missing or does not list the type.
HRESULT ReadComponentsJson(const wchar_t* file, const wchar_t* type, YxStrW& modulePath, CLSID& clsid);

// A class id of 32 hexadecimal digits, braces and dashes optional.
bool YxAppParseClassId(const char* text, CLSID& out);

// The base's component-module list.
class CAppComponents
{
public:
    struct CompMdl
    {
        YxStrW path;  // full path; the list's key, compared exactly
        YxModule module;
    };

    CAppComponents() {}
    ~CAppComponents();
    CAppComponents(const CAppComponents&) = delete;
    CAppComponents& operator=(const CAppComponents&) = delete;

    // Test seam: the folder of Components.Json and of the libraries (null:
    // the executable's).
    HRESULT SetFolder(const wchar_t* folder);

    // The host callback's CreateObject.
    HRESULT CreateComponentObject(const wchar_t* type, IUnknown* outer, REFIID riid, void** out);
    // Frees the libraries whose DllCanUnloadNow allows it, the last first;
    // with warn, the others are named in the log. S_FALSE when nothing
    // failed.
    HRESULT UnloadComponents(bool warn);

    size_t GetCount() const { return m_modules.size(); }

private:
    HRESULT GetFolder(YxStrW& out) const;

    YxStrW m_folder;
    std::vector<CompMdl*> m_modules;
};
