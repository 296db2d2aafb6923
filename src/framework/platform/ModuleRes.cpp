/*
 * Wraps the Win32 resource calls: it finds and locks one resource, collects types, names and
 * languages into arrays, and picks one string out of a string table. The enumerations share a
 * pattern: a small context travels through the callback parameter, the callback appends to the
 * array and stores its error there, and EnumResult turns both outcomes into one HRESULT. The
 * string lookup builds on YxResData, reading the locked bytes directly.
 */
#include "YxGenI/ModuleRes.h"

#include "platform/PlatformErr.h"

// --- names -----------------------------------------------------------------------

HRESULT YxResName::Set(const wchar_t* nameOrId)
{
    // A null pointer also counts as an integer resource, so it is stored as id 0 instead of being
    // read as text.
    if (IS_INTRESOURCE(nameOrId))
    {
        m_text.Free();
        m_id = (WORD)(UINT_PTR)nameOrId;
        return S_OK;
    }
    // The text is built aside, so a failure leaves the previous name or id untouched.
    YxStrW text;
    // An empty text still has to differ from an id.
    HRESULT hr = *nameOrId ? text.AssignPart(nameOrId) : text.Resize(1);
    if (FAILED(hr))
        return hr;
    m_text = static_cast<YxStrW&&>(text);
    m_id = 0;
    return S_OK;
}

// --- data ------------------------------------------------------------------------

HRESULT YxResData::Load(HMODULE module, const wchar_t* type, const wchar_t* name, UINT language)
{
    Free();
    // The two calls take their arguments in different orders: name before type here, type before
    // name in the Ex form.
    HRSRC res = language == YX_RES_ANY_LANGUAGE ? ::FindResourceW(module, name, type)
                                                : ::FindResourceExW(module, type, name, (WORD)language);
    if (!res)
        return YxPlatLastError();
    HGLOBAL loaded = ::LoadResource(module, res);
    if (!loaded)
        return YxPlatLastError();
    m_module = module;
    m_res = res;
    m_loaded = loaded;
    m_data = ::LockResource(loaded);
    if (!m_data)
    {
        // The error is read before Free, whose own calls could overwrite it.
        HRESULT hr = YxPlatLastError();
        Free();
        return hr;
    }
    return S_OK;
}

void YxResData::Free()
{
    // A locked resource stays with its module; only an unlocked one is handed back.
    if (m_loaded && !m_data)
        ::FreeResource(m_loaded);
    Forget();
}

YxResData& YxResData::operator=(YxResData&& other) noexcept
{
    if (this != &other)
    {
        Free();
        m_module = other.m_module;
        m_res = other.m_res;
        m_loaded = other.m_loaded;
        m_data = other.m_data;
        // Only one object may go on holding these handles, so the source gives them up without
        // freeing.
        other.Forget();
    }
    return *this;
}

// --- enumeration -----------------------------------------------------------------

namespace {

struct EnumCtx
{
    void* out;
    HRESULT hr;
};

// Returning FALSE ends the enumeration at the first failure; the reason stays in the context,
// since the callback can only answer yes or no.
BOOL AppendName(EnumCtx* ctx, const wchar_t* nameOrId)
{
    YxResName item;
    ctx->hr = item.Set(nameOrId);
    if (SUCCEEDED(ctx->hr))
        ctx->hr = static_cast<YxResNameArr*>(ctx->out)->AddMove(item);
    return SUCCEEDED(ctx->hr);
}

BOOL CALLBACK OnType(HMODULE, LPWSTR type, LONG_PTR param)
{
    return AppendName(reinterpret_cast<EnumCtx*>(param), type);
}

BOOL CALLBACK OnName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    return AppendName(reinterpret_cast<EnumCtx*>(param), name);
}

BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param)
{
    EnumCtx* ctx = reinterpret_cast<EnumCtx*>(param);
    WORD* item = static_cast<YxResLangArr*>(ctx->out)->Add(&ctx->hr);
    if (item)
        *item = language;
    return item != nullptr;
}

HRESULT EnumResult(BOOL ok, const EnumCtx& ctx)
{
    // A callback that stops early also makes the API return FALSE, so its own error comes first;
    // the last error would not describe it.
    if (FAILED(ctx.hr))
        return ctx.hr;
    return ok ? S_OK : YxPlatLastError();
}

}  // namespace

HRESULT YxEnumResourceTypes(YxResNameArr& out, HMODULE module)
{
    EnumCtx ctx = {&out, S_OK};
    BOOL ok = ::EnumResourceTypesW(module, &OnType, reinterpret_cast<LONG_PTR>(&ctx));
    return EnumResult(ok, ctx);
}

HRESULT YxEnumResourceNames(YxResNameArr& out, HMODULE module, const wchar_t* type)
{
    EnumCtx ctx = {&out, S_OK};
    BOOL ok = ::EnumResourceNamesW(module, type, &OnName, reinterpret_cast<LONG_PTR>(&ctx));
    return EnumResult(ok, ctx);
}

HRESULT YxEnumResourceLanguages(YxResLangArr& out, HMODULE module, const wchar_t* type, const wchar_t* name)
{
    EnumCtx ctx = {&out, S_OK};
    BOOL ok = ::EnumResourceLanguagesW(module, type, name, &OnLanguage, reinterpret_cast<LONG_PTR>(&ctx));
    return EnumResult(ok, ctx);
}

// --- string table ----------------------------------------------

YxStrW YxLoadResString(HMODULE module, UINT id, UINT language, HRESULT* hr)
{
    YxStrW out;
    YxResData res;
    // Strings are stored in blocks of 16, numbered from 1: id 35 is in block 35 / 16 + 1 = 3, at
    // entry 35 % 16 = 3.
    HRESULT r = res.Load(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (FAILED(r))
    {
        YxPlatSetHr(hr, r);
        return out;
    }
    // Counted entries: a 16-bit length, then that many UTF-16 units.
    const BYTE* p = static_cast<const BYTE*>(res.GetData());
    uint64_t size = res.GetSize();
    uint64_t pos = 0;
    for (UINT skip = id % 16;; --skip)
    {
        if (pos + 2 > size)
            break;
        UINT len = p[pos] | (p[pos + 1] << 8);
        pos += 2;
        // The length comes from the resource, so the entry must fit in the block before it is
        // copied or skipped.
        if (pos + (uint64_t)len * 2 > size)
            break;
        // An entry of length zero yields an empty string and success, not YX_E_NOT_FOUND.
        if (!skip)
        {
            // The entry is not aligned for wchar_t reads in general: copy bytes.
            if (len && SUCCEEDED(r = out.Resize(len + 1)))
                memcpy(out.GetBuffer(), p + pos, (size_t)len * 2);
            YxPlatSetHr(hr, r);
            return out;
        }
        pos += (uint64_t)len * 2;
    }
    YxPlatSetHr(hr, YX_E_NOT_FOUND);
    return out;
}
