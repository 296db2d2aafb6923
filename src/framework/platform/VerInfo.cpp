/*
 * Reads the version resource of a loaded module and answers queries about it. LoadFromModule goes
 * from the module handle to its file path and copies the whole version block into m_block; the
 * getters then search that block and give YX_E_INVALID_STATE while it is empty. GetString builds
 * on GetTranslations, as the string tables are named after a language and code page pair. The
 * pointers handed out point into m_block, so they must not be used after another load or after the
 * object is gone.
 */
#include "YxGenI/ModuleRes.h"

#include "YxGenI/Format.h"
#include "YxGenI/Paths.h"
#include "platform/PlatformErr.h"

namespace {

WORD ResolveLanguage(UINT language)
{
    if (language == YX_VER_USER_UI_LANGUAGE)
        return ::GetUserDefaultUILanguage();
    if (language == YX_VER_SYSTEM_UI_LANGUAGE)
        return ::GetSystemDefaultUILanguage();
    return (WORD)language;
}

}  // namespace

HRESULT YxVerInfo::LoadFromModule(HMODULE module)
{
    HRESULT hr;
    YxStrW path = YxGetModuleFileName(module, &hr);
    if (FAILED(hr))
        return hr;
    if (!path.GetStr())
        return E_INVALIDARG;
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path.GetStr(), &ignored);
    if (!size)
        return YxPlatLastError();
    YxBsob block;
    if (FAILED(hr = block.Resize(size)))
        return hr;
    if (!::GetFileVersionInfoW(path.GetStr(), 0, size, block.GetData()))
        return YxPlatLastError();
    // The new block replaces the old one only after both system calls succeed, so a failed load
    // leaves the earlier data in place.
    m_block = static_cast<YxBsob&&>(block);
    return S_OK;
}

HRESULT YxVerInfo::GetFixedInfo(const VS_FIXEDFILEINFO** out) const
{
    *out = nullptr;
    if (!m_block.GetData())
        return YX_E_INVALID_STATE;
    void* p = nullptr;
    UINT len = 0;
    if (!::VerQueryValueW(m_block.GetData(), L"\\", &p, &len))
        return YX_E_NOT_FOUND;
    if (len != sizeof(VS_FIXEDFILEINFO))
        return YX_E_FILE_CORRUPT;
    *out = static_cast<const VS_FIXEDFILEINFO*>(p);
    return S_OK;
}

HRESULT YxVerInfo::GetTranslations(const YX_VER_TRANSLATION** out, UINT* count) const
{
    *out = nullptr;
    *count = 0;
    if (!m_block.GetData())
        return YX_E_INVALID_STATE;
    void* p = nullptr;
    UINT len = 0;
    if (!::VerQueryValueW(m_block.GetData(), L"\\VarFileInfo\\Translation", &p, &len))
        return YX_E_NOT_FOUND;
    if (len % sizeof(YX_VER_TRANSLATION))
        return YX_E_FILE_CORRUPT;
    *out = static_cast<const YX_VER_TRANSLATION*>(p);
    *count = len / sizeof(YX_VER_TRANSLATION);
    return S_OK;
}

HRESULT YxVerInfo::GetString(const wchar_t** out, const wchar_t* name, UINT preferred, UINT fallback) const
{
    *out = nullptr;
    const YX_VER_TRANSLATION* translations;
    UINT count;
    HRESULT hr = GetTranslations(&translations, &count);
    if (hr == YX_E_NOT_FOUND || (SUCCEEDED(hr) && !count))
        return YX_E_NOT_FOUND;
    if (FAILED(hr))
        return hr;
    WORD languages[2] = {ResolveLanguage(preferred), ResolveLanguage(fallback)};
    const YX_VER_TRANSLATION* chosen[2] = {nullptr, nullptr};
    // The inner loop does not stop at a match, so of several entries with the same language the
    // last one wins, whatever its code page.
    for (UINT i = 0; i < count; ++i)
        for (int k = 0; k < 2; ++k)
            if (translations[i].language == languages[k])
                chosen[k] = &translations[i];
    for (const YX_VER_TRANSLATION* t : chosen)
    {
        if (!t)
            continue;
        YxStrW query;
        // The table name is two four-digit hex numbers: language 0x0409 with code page 1252
        // (0x04E4) gives 040904e4.
        query.FormatHr(hr, L"\\StringFileInfo\\%04x%04x\\%s", t->language, t->codePage, name);
        if (FAILED(hr))
            return hr;
        void* p = nullptr;
        UINT len = 0;
        if (::VerQueryValueW(m_block.GetData(), query.GetStr(), &p, &len) && p)
        {
            *out = static_cast<const wchar_t*>(p);
            return S_OK;
        }
    }
    return YX_E_NOT_FOUND;
}
