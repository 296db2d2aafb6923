// Components.Json, the signed component libraries and their unloading.
#include "AppCompMdl.h"

#include "App.h"
#include "YxGenI/Json.h"
#include "YxGenI/Paths.h"

#include <string.h>

namespace {

// A component list is a small file; anything far larger is not one.
const DWORD kMaxFileBytes = 1u << 20;

// Gives 0 to 15, or -1 for any other character, the terminating zero included, so callers test the
// sign before they store the digit in a byte.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A missing file or folder gives YX_E_NOT_FOUND, the same code ReadComponentsJson uses for a type
// that is not listed. CreateComponentObject therefore treats both as "no component" and not as an
// error.
HRESULT ReadWholeFile(const wchar_t* path, YxStrA& out)
{
    // Write access is not shared, so the open fails while another handle is writing the list and a
    // half-written file is not read. Renaming or deleting the file stays possible.
    HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return YX_E_NOT_FOUND;
        return HRESULT_FROM_WIN32(error);
    }
    YxFileHnd file(h);
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file, &size))
        return HRESULT_FROM_WIN32(::GetLastError());
    // The limit must be tested on the 64-bit size, before the cast below: a file of 4 GiB plus 10
    // bytes would otherwise pass as 10 bytes. It also keeps bytes + 1 from overflowing.
    if (size.QuadPart > kMaxFileBytes)
        return YX_E_SIZE_LIMIT;
    const DWORD bytes = static_cast<DWORD>(size.QuadPart);
    HRESULT hr = out.Resize(bytes + 1);
    if (FAILED(hr))
        return hr;
    DWORD read = 0;
    if (bytes && !::ReadFile(file, out.GetBuffer(), bytes, &read, nullptr))
        return HRESULT_FROM_WIN32(::GetLastError());
    // The length follows what ReadFile delivered, which may be less than the size asked for. For
    // an empty file nothing is read and the length becomes 0.
    return out.SetLength(read);
}

// The path stays inside the folder: relative, no "." or ".." component, no
// stream or drive name, and no component that is a link.
HRESULT JoinInside(const YxStrW& folder, const YxStrW& relative, YxStrW& out)
{
    // A leading separator would make the path absolute or a network path, and a colon anywhere
    // would name a drive ("C:x.dll") or a stream ("x.dll:s").
    const wchar_t* p = relative.GetBuffer();
    if (!p || !*p || *p == L'\\' || *p == L'/' || wcschr(p, L':'))
        return YX_APP_E_COMPONENT_PATH;
    HRESULT hr = out.AssignPart(folder.GetBuffer());
    const wchar_t* part = p;
    // The loop tests the terminator itself as a separator, so the last component goes through the
    // same checks as the others. "bin\a.dll" is handled as "bin", then "a.dll"; "bin\\a.dll" and
    // "bin\" contain an empty component and are refused.
    for (const wchar_t* c = p;; ++c)
    {
        if (*c != L'\\' && *c != L'/' && *c)
            continue;
        const size_t n = static_cast<size_t>(c - part);
        if (n == 0 || (n == 1 && part[0] == L'.') || (n == 2 && part[0] == L'.' && part[1] == L'.'))
            return YX_APP_E_COMPONENT_PATH;
        if (SUCCEEDED(hr))
            hr = out.AppendPathPart(part, static_cast<UINT>(n));
        if (FAILED(hr))
            return hr;
        // The attributes are read after each appended component, so a link in a middle folder is
        // noticed before anything behind it is looked at. A component that does not exist passes
        // here and is left for the module load to report.
        const DWORD attributes = ::GetFileAttributesW(out.GetBuffer());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return YX_APP_E_COMPONENT_PATH;
        if (!*c)
            break;
        part = c + 1;
    }
    return S_OK;
}

}  // namespace

// Dashes are skipped wherever they stand, and braces count only as a pair: a single one fails as a
// non-hexadecimal character. There must be exactly 32 digits, and out is written only on success.
bool YxAppParseClassId(const char* text, CLSID& out)
{
    if (!text)
        return false;
    uint8_t digits[32];
    int n = 0;
    const size_t length = strlen(text);
    size_t begin = 0, end = length;
    if (length >= 2 && text[0] == '{' && text[length - 1] == '}')
    {
        begin = 1;
        end = length - 1;
    }
    for (size_t i = begin; i < end; ++i)
    {
        if (text[i] == '-')
            continue;
        const int v = HexValue(text[i]);
        // The count is tested before the store below, so a 33rd digit is refused and does not run
        // past the array.
        if (v < 0 || n == 32)
            return false;
        digits[n++] = static_cast<uint8_t>(v);
    }
    if (n != 32)
        return false;
    // Joins count digits from position at, the highest first: 1, 2, 3, 4 give 0x1234. Eight digits
    // are the most that fit the 32-bit result.
    auto take = [&](int at, int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 4) | digits[at + i];
        return v;
    };
    // The digits are taken in the order of the text form: 8, 4 and 4 for the first three fields,
    // then two for each byte of Data4. Its last byte (i = 7) uses digits 30 and 31.
    out.Data1 = take(0, 8);
    out.Data2 = static_cast<uint16_t>(take(8, 4));
    out.Data3 = static_cast<uint16_t>(take(12, 4));
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
    return true;
}

// Walks the modules and their classes in file order, and the first match wins. The outputs are set
// only on a match, and clsid only once the path has been stored.
HRESULT ReadComponentsJson(const wchar_t* file, const wchar_t* type, YxStrW& modulePath, CLSID& clsid)
{
    if (!file || !type || !*type)
        return E_INVALIDARG;
    // The file's keys and names are narrow text, so the type is converted once here and compared
    // in that form.
    YxStrA wanted;
    HRESULT hr = wanted.AssignW(type);
    if (FAILED(hr))
        return hr;
    CLSID wantedId = {};
    // A leading brace alone selects the search by class id; such a type is never tried as a name,
    // and a malformed id is an argument error.
    const bool byId = type[0] == L'{';
    if (byId && !YxAppParseClassId(wanted.GetBuffer(), wantedId))
        return E_INVALIDARG;

    YxStrA text;
    hr = ReadWholeFile(file, text);
    if (FAILED(hr))
        return hr;
    YxJson root;
    hr = root.Load(text.GetBuffer() ? text.GetBuffer() : "", text.GetLength());
    if (FAILED(hr))
        return hr;
    if (root.GetKind() != YX_JSONKIND_OBJECT)
        return YX_APP_E_COMPONENTS_CORRUPT;
    {
        YxJson version;
        HRESULT vhr = S_OK;
        // The version may be parsed as an integer or as a double, so both 1 and 1.0 are accepted.
        // Another number means a format this code does not know; a missing or non-numeric version
        // means a damaged file.
        root.GetMember("Version", vhr, version);
        YX_VAL v;
        if (SUCCEEDED(vhr))
            version.GetVal(vhr, &v);
        if (FAILED(vhr))
            return YX_APP_E_COMPONENTS_CORRUPT;
        if (v.kind == YX_VALKIND_I64)
        {
            if (v.data.i64 != 1)
                return CO_E_NOT_SUPPORTED;
        }
        else if (v.kind == YX_VALKIND_DOUBLE)
        {
            if (v.data.d != 1.0)
                return CO_E_NOT_SUPPORTED;
        }
        else
            return YX_APP_E_COMPONENTS_CORRUPT;
    }
    YxJson modules;
    HRESULT mhr = S_OK;
    root.GetMember("Modules", mhr, modules);
    if (FAILED(mhr) || modules.GetKind() != YX_JSONKIND_OBJECT)
        return YX_APP_E_COMPONENTS_CORRUPT;

    YxJson::MemberIter mi;
    // The iterator answers S_OK for each member. Any other code ends the loop, and the checks
    // after the loops separate a failure from the normal end.
    while ((hr = modules.NextMember(mi)) == S_OK)
    {
        YxJson classes;
        HRESULT chr = S_OK;
        mi.GetValue(chr, classes);
        if (FAILED(chr) || classes.GetKind() != YX_JSONKIND_OBJECT)
            return YX_APP_E_COMPONENTS_CORRUPT;
        YxJson::MemberIter ci;
        while ((hr = classes.NextMember(ci)) == S_OK)
        {
            const char* key = ci.GetKey();
            CLSID id = {};
            bool match = false;
            if (byId)
            {
                // In a search by id every key met on the way must parse, so one bad key before the
                // match makes the file corrupt. In a search by name only the matching entry's key
                // is parsed.
                if (!YxAppParseClassId(key, id))
                    return YX_APP_E_COMPONENTS_CORRUPT;
                match = IsEqualCLSID(id, wantedId) != 0;
            }
            else
            {
                YxJson name;
                HRESULT nhr = S_OK;
                ci.GetValue(nhr, name);
                YX_VAL v;
                if (SUCCEEDED(nhr))
                    name.GetVal(nhr, &v);
                if (SUCCEEDED(nhr) && v.kind == YX_VALKIND_STRA_REF)
                {
                    const YxStrPieceA piece = v.GetStrPieceA();
                    // The lengths are compared first, which keeps memcmp within both texts. The
                    // comparison is exact, so upper and lower case differ.
                    match = piece.GetLength() == wanted.GetLength() &&
                            memcmp(piece.m_p, wanted.GetBuffer(), wanted.GetLength()) == 0;
                }
                if (match && !YxAppParseClassId(key, id))
                    return YX_APP_E_COMPONENTS_CORRUPT;
            }
            if (match)
            {
                // The module path is the key of the outer member, the class id the key of the
                // inner one.
                hr = modulePath.AssignA(mi.GetKey());
                if (SUCCEEDED(hr))
                    clsid = id;
                return hr;
            }
        }
        // This must be checked here, because the next step of the outer loop overwrites hr.
        if (FAILED(hr))
            return hr;
    }
    return FAILED(hr) ? hr : YX_E_NOT_FOUND;
}

// --- the list ----------------------------------------------------------------------------

CAppComponents::~CAppComponents()
{
    // Deletes the modules in reverse load order without asking DllCanUnloadNow, unlike
    // UnloadComponents. Objects made from these libraries must be gone by now.
    for (size_t i = m_modules.size(); i-- > 0;)
        delete m_modules[i];
    m_modules.clear();
}

HRESULT CAppComponents::SetFolder(const wchar_t* folder)
{
    if (!folder)
    {
        m_folder.Free();
        return S_OK;
    }
    return m_folder.AssignPart(folder);
}

// A folder set through SetFolder wins; otherwise it is the directory of the running executable. An
// empty result is an error, so callers never build paths from an empty folder.
HRESULT CAppComponents::GetFolder(YxStrW& out) const
{
    if (m_folder.GetLength())
        return out.AssignPart(m_folder.GetBuffer());
    HRESULT hr = S_OK;
    YxStrW exe = YxGetModuleFileName(nullptr, &hr);
    if (FAILED(hr))
        return hr;
    out = YxPathGetDirectory(exe.GetBuffer());
    return out.GetLength() ? S_OK : E_UNEXPECTED;
}

// Looks the type up in the list, turns the listed path into a checked full path, loads the library
// or reuses a loaded one, and asks its class factory for the object. The list is read again on
// each call; only the libraries are kept.
HRESULT CAppComponents::CreateComponentObject(const wchar_t* type, IUnknown* outer, REFIID riid, void** out)
{
    if (!type || !*type || !out)
        return E_INVALIDARG;
    *out = nullptr;
    YxStrW folder;
    HRESULT hr = GetFolder(folder);
    YxStrW file;
    if (SUCCEEDED(hr))
        hr = file.AssignPart(folder.GetBuffer());
    if (SUCCEEDED(hr))
        hr = file.AppendPathPart(L"Components.Json");
    if (FAILED(hr))
        return hr;
    YxStrW relative;
    CLSID clsid = {};
    hr = ReadComponentsJson(file.GetBuffer(), type, relative, clsid);
    // This is a success code with *out null, so a caller has to look at the code or the pointer,
    // not just at SUCCEEDED.
    if (hr == YX_E_NOT_FOUND)
        return YX_APP_S_NO_COMPONENT;
    if (FAILED(hr))
    {
        CMainAppBaseImpl::Trace(YX_LOG_WARNING, L"Components.Json: 0x%08X", hr);
        return hr;
    }
    YxStrW path;
    hr = JoinInside(folder, relative, path);
    if (FAILED(hr))
    {
        CMainAppBaseImpl::Trace(YX_LOG_WARNING, L"Component path \"%s\" refused", relative.GetBuffer());
        return hr;
    }

    CompMdl* mdl = nullptr;
    // There is no early exit, but at most one entry can match, because a path is added only when
    // it was not found. Paths that differ only in case count as different entries.
    for (CompMdl* m : m_modules)
        if (wcscmp(m->path.GetBuffer(), path.GetBuffer()) == 0)
            mdl = m;
    if (!mdl)
    {
        CompMdl* added = new (std::nothrow) CompMdl;
        if (!added)
            return E_OUTOFMEMORY;
        hr = added->path.AssignPart(path.GetBuffer());
        if (SUCCEEDED(hr))
            hr = added->module.Load(path.GetBuffer(), YX_LOAD_COMPONENT);
        if (FAILED(hr))
        {
            delete added;
            CMainAppBaseImpl::Trace(YX_LOG_WARNING, L"Component \"%s\" not loaded: 0x%08X", relative.GetBuffer(), hr);
            return hr;
        }
        // The entry joins the list only after its library has loaded, so GetProc below and in
        // UnloadComponents always works on a loaded module.
        m_modules.push_back(added);
        mdl = added;
    }
    typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void**);
    GetClassObjectFn getClassObject = nullptr;
    hr = mdl->module.GetProc("DllGetClassObject", &getClassObject);
    if (FAILED(hr))
        return hr;
    IClassFactory* factory = nullptr;
    hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    if (!factory)
        return E_NOINTERFACE;
    hr = factory->CreateInstance(outer, riid, out);
    // The factory is released whether or not the instance was made. The library stays in the list,
    // since the new object's code lives in it.
    factory->Release();
    return hr;
}

// Can be called repeatedly: libraries that still have objects stay in the list and are asked again
// next time.
HRESULT CAppComponents::UnloadComponents(bool warn)
{
    // The folder only shortens the names in the log. If it cannot be found, its length is 0 and
    // full paths are shown.
    YxStrW folder;
    (void)GetFolder(folder);
    // Going backwards means that erasing entry i moves only entries already visited.
    for (size_t i = m_modules.size(); i-- > 0;)
    {
        CompMdl* m = m_modules[i];
        typedef HRESULT(STDAPICALLTYPE * CanUnloadFn)();
        CanUnloadFn canUnload = nullptr;
        // A library that does not export DllCanUnloadNow is kept, as if it had refused.
        if (SUCCEEDED(m->module.GetProc("DllCanUnloadNow", &canUnload)) && canUnload() == S_OK)
        {
            m_modules.erase(m_modules.begin() + static_cast<std::ptrdiff_t>(i));
            delete m;
            continue;
        }
        if (warn)
        {
            const wchar_t* shown = m->path.GetBuffer();
            const UINT n = folder.GetLength();
            // With the folder "C:\App", "C:\App\bin\x.dll" is shown as "bin\x.dll". The test for
            // the separator keeps "C:\App2\x.dll" from being cut as well.
            if (n && wcsncmp(shown, folder.GetBuffer(), n) == 0 && shown[n] == L'\\')
                shown += n + 1;
            CMainAppBaseImpl::Trace(YX_LOG_WARNING, L"Components' module \"%s\" still has external references",
                                    shown);
        }
    }
    // The result is the same whether or not libraries stayed loaded; GetCount tells how many are
    // left.
    return S_FALSE;
}
