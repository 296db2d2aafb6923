// The plain accessor over one storage and the localising accessor in front
// of another accessor.
#include "YxGenI/PropStgAccessor.h"

#include "YxGenI/Locale.h"
#include "YxGenI/PropStgMgr.h"

// Opens storage elements by path, either directly or by trying language folders first. The plain
// accessor keeps one storage and hands it to the storage manager with each Open. The localising
// accessor keeps another accessor, a base path and a language; it builds candidate paths from them
// and passes these to the inner accessor until one opens. Both receive their state through
// InitApi, with the arguments given to the two create functions at the end.
const CLSID CLSID_YxPropStgAccessor = {0xD7520D33, 0x4549, 0x4034, {0x83, 0x43, 0x6A, 0x6B, 0x27, 0x3E, 0x4F, 0x56}};
const CLSID CLSID_YxPropStgAccessorLoc = {0xD279E7EB, 0x848A, 0x4743, {0xA6, 0xC1, 0x91, 0x94, 0x97, 0xD9, 0x87, 0x7D}};

class YxPropStgAccessor : public ObjApiImplBase, public IYxPropStgAccessor
{
    YX_DECLARE_CLASS(YxPropStgAccessor)

public:
    using YxItfs = YxItfList<IYxPropStgAccessor>;

    HRESULT InitApi(IYxPropStg* stg) { return SetStorage(stg); }

    // The reference added here belongs to the caller, who has to release it.
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override { return YxAddRef(m_stg.Get()); }
    HRESULT STDMETHODCALLTYPE SetStorage(IYxPropStg* stg) override
    {
        m_stg.Assign(stg);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(const wchar_t* path, IUnknown* object, IYxDisp* bag, uint32_t kind, uint32_t flags,
                                   YX_STGCOPY_CTX* ctx) override
    {
        IYxPropStgMgr* mgr = YxGetPropStgMgr();
        // With no storage set the manager gets null, and OpenByPath answers E_INVALIDARG.
        return mgr ? mgr->OpenByPath(m_stg, path, object, bag, kind, flags, ctx) : E_FAIL;
    }

private:
    YxP<IYxPropStg> m_stg;
};
YX_DEFINE_CLASS(YxPropStgAccessor, CLSID_YxPropStgAccessor, 0, L"", IEntryPoint_YxPropStgAccessor)

class YxPropStgAccessorLoc : public ObjApiImplBase, public IYxPropStgAccessor, public IYxStgLanguage
{
    YX_DECLARE_CLASS(YxPropStgAccessorLoc)

public:
    using YxItfs = YxItfList<IYxPropStgAccessor, IYxStgLanguage>;

    // The language is that of the user's interface until SetLanguage replaces it. A null or empty
    // base leaves m_base empty, and the language folders are then looked for directly in the
    // storage.
    HRESULT InitApi(IYxPropStgAccessor* inner, const wchar_t* base)
    {
        if (!inner)
            return E_INVALIDARG;
        m_inner.Assign(inner);
        SetLanguage(GetUserDefaultUILanguage());
        return base && *base ? m_base.AssignPart(base) : S_OK;
    }

    IYxPropStg* STDMETHODCALLTYPE GetStorage() override { return m_inner ? m_inner->GetStorage() : nullptr; }
    HRESULT STDMETHODCALLTYPE SetStorage(IYxPropStg* stg) override
    {
        return m_inner ? m_inner->SetStorage(stg) : YX_E_INVALID_STATE;
    }
    HRESULT STDMETHODCALLTYPE Open(const wchar_t* path, IUnknown* object, IYxDisp* bag, uint32_t kind, uint32_t flags,
                                   YX_STGCOPY_CTX* ctx) override;

    HRESULT STDMETHODCALLTYPE SetLanguage(uint16_t language) override
    {
        // A value below 0x400 holds a primary language without a sublanguage; setting 0x400 gives
        // it sublanguage 1, the default one. So 0x0019 becomes 0x0419 and 0 becomes 0x0400, while
        // 0x0419 stays as it is.
        m_language = language < 0x400 ? static_cast<uint16_t>((language & 0x3FF) | 0x400) : language;
        return S_OK;
    }
    uint32_t STDMETHODCALLTYPE GetLanguage() override { return m_language; }
    HRESULT STDMETHODCALLTYPE GetLanguages(IYxArr** out) override;

private:
    // base \ tag \ path, without a doubled separator and none in front of an empty base.
    HRESULT LocalPath(const YxStrA& tag, const wchar_t* path, YxStrW& out);

    YxP<IYxPropStgAccessor> m_inner;
    YxStrW m_base;
    uint16_t m_language = 0;
};
YX_DEFINE_CLASS(YxPropStgAccessorLoc, CLSID_YxPropStgAccessorLoc, 0, L"", IEntryPoint_YxPropStgAccessorLoc)

HRESULT YxPropStgAccessorLoc::LocalPath(const YxStrA& tag, const wchar_t* path, YxStrW& out)
{
    // The tag is narrow text and has to be widened before it can join the path. A null or empty
    // path leaves the result at the language folder itself.
    YxStrW wideTag;
    HRESULT hr = wideTag.AssignA(tag.GetBuffer(), tag.GetLength());
    if (SUCCEEDED(hr))
        hr = out.AssignPart(m_base.GetBuffer() ? m_base.GetBuffer() : L"", m_base.GetLength());
    if (SUCCEEDED(hr))
        hr = out.AppendPathPart(wideTag.GetBuffer(), wideTag.GetLength());
    if (SUCCEEDED(hr) && path && *path)
        hr = out.AppendPathPart(path);
    return FAILED(hr) ? hr : S_OK;
}

// Tries the folder of language and country, then that of the language alone, and last the path as
// given, without base or tag. With base "res", language 0x0419 and path "a\b" the tries are
// "res\ru-RU\a\b", "res\ru\a\b" and "a\b". They share the same object, bag and flags, and the
// caller sees an error only from the last one.
HRESULT STDMETHODCALLTYPE YxPropStgAccessorLoc::Open(const wchar_t* path, IUnknown* object, IYxDisp* bag, uint32_t kind,
                                                     uint32_t flags, YX_STGCOPY_CTX* ctx)
{
    if (!m_inner)
        return YX_E_INVALID_STATE;
    LCID lcid = MAKELCID(m_language, SORT_DEFAULT);
    YxStrA lang = YxGetLocaleLangCode(lcid);
    YxStrA country = YxGetLocaleCountryCode(lcid);
    // A language the system has no codes for has no folders either.
    if (lang.GetLength())
    {
        // "ru-RU", then "ru".
        YxStrA tags[2];
        HRESULT hr = S_OK;
        // Without a country code tags[0] stays empty and the loop skips it.
        if (country.GetLength())
            tags[0].AssignHr(hr, lang).AssignPartHr(hr, "-", 1, YX_STROP_ADD).AssignHr(hr, country, YX_STROP_ADD);
        tags[1].AssignHr(hr, lang);
        for (const YxStrA& tag : tags)
        {
            YxStrW full;
            if (!tag.GetLength() || FAILED(LocalPath(tag, path, full)))
                continue;
            // Any failure of a localised try moves on to the next one.
            HRESULT r = m_inner->Open(full.GetBuffer(), object, bag, kind, flags, ctx);
            if (SUCCEEDED(r))
                return r;
        }
    }
    return m_inner->Open(path, object, bag, kind, flags, ctx);
}

// Works in two passes: it collects the names of the sub-storages, then looks each one up among the
// enumerated locales. Names that give no language are passed over, so other folders may sit beside
// the language folders. *out is written only at the very end; a failure leaves it untouched.
HRESULT STDMETHODCALLTYPE YxPropStgAccessorLoc::GetLanguages(IYxArr** out)
{
    if (!out)
        return E_POINTER;
    if (!m_inner)
        return YX_E_INVALID_STATE;
    YxP<IYxArr> languages;
    HRESULT hr = YxValCreateArr(YX_VALKIND_U16, languages.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // GetStorage has already added a reference, and false makes the pointer take that one over;
    // adding another would leak the storage.
    YxP<IYxPropStg> stg(m_inner->GetStorage(), false);
    if (!stg)
        return E_INVALIDARG;
    // The folder of the language folders; without a base the storage itself.
    YxP<IYxPropStg> folder;
    if (m_base.GetLength())
    {
        YxP<IUnknown> obj;
        // Open works on an object made beforehand, so the child is created from the storage first
        // and asked for its storage interface only after the open has succeeded.
        hr = YxStgCreateChildObj(stg, YX_STGELEM_STG, obj.GetAddressOf());
        if (SUCCEEDED(hr))
            hr = m_inner->Open(m_base.GetBuffer(), obj, nullptr, YX_STGELEM_STG, YX_STGOPEN_EXISTING | YX_STGOPEN_READ,
                               nullptr);
        if (SUCCEEDED(hr))
            hr = folder.Query(obj);
        if (FAILED(hr))
            return hr;
    }
    else
        folder = stg;
    YxP<IUnknown> walker;
    hr = YxStgCreateChildObj(folder, 0, walker.GetAddressOf());
    YxP<IYxPropStgEnum> en;
    if (SUCCEEDED(hr))
        hr = en.Query(walker);
    if (FAILED(hr))
        return hr;
    YxArrDataT<YxStrA, YxArrStrInfoA> names;
    // A success code other than S_OK ends the listing normally; a failure also ends the loop and
    // is returned below it.
    while ((hr = en->Next()) == S_OK)
    {
        if (en->GetKind(nullptr) != YX_STGELEM_STG)
            continue;
        YxStrA* name = names.Add(&hr);
        if (!name)
            return hr;
        hr = name->AssignW(en->GetName(nullptr));
        if (FAILED(hr))
            return hr;
    }
    if (FAILED(hr))
        return hr;

    YxArrLcid locales;
    hr = YxEnumLocales(locales, false);
    if (FAILED(hr))
        return hr;
    for (uint32_t i = 0; i < names.GetCount(); ++i)
    {
        const YxStrA& name = *names.GetAt(i);
        LCID lcid = YxFindLocaleByIsoCode(locales, YxStrPieceA(name.GetBuffer() ? name.GetBuffer() : "", YX_SZ));
        LANGID lang = LANGIDFROMLCID(lcid);
        uint16_t primary = PRIMARYLANGID(lang);
        if (!lcid || primary == LANG_NEUTRAL || primary == LANG_INVARIANT)
            continue;
        // Brings a bare language to the form SetLanguage stores, 0x0019 to 0x0419. This has to
        // precede the search below: two folders that resolve to 0x0019 and 0x0419 must end up as
        // one entry.
        if (!SUBLANGID(lang))
            lang = MAKELANGID(primary, SUBLANG_DEFAULT);
        bool listed = false;
        uint32_t count = languages->GetCount();
        for (uint32_t j = 0; j < count && !listed; ++j)
        {
            YX_VAL have(YX_VALKIND_U16);
            listed = SUCCEEDED(languages->ElemValue(j, &have, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr)) &&
                     have.data.u16 == lang;
        }
        if (listed)
            continue;
        YX_VAL item(YX_VALKIND_U16);
        item.data.u16 = lang;
        // count is the index just past the last element, so a new slot is made at the end and then
        // filled. The result keeps the order in which the folders were listed.
        hr = languages->InsertAt(count);
        if (SUCCEEDED(hr))
            hr = languages->ElemValue(count, &item, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        if (FAILED(hr))
            return hr;
    }
    *out = languages.Detach();
    return S_OK;
}

// *out is cleared before the first step that can fail, so an early return leaves null there and no
// stale pointer. The storage goes last into CreateObject, matching the parameter of InitApi.
HRESULT YxPropStgAccessorCreate(IYxPropStg* stg, IYxPropStgAccessor** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxPropStgAccessor> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxPropStgAccessor::GetClassObject, &CLSID_YxPropStgAccessor, &hr);
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, stg);
    // Success codes other than S_OK are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// inner and base match the parameters of InitApi, which refuses a null inner with E_INVALIDARG.
HRESULT YxPropStgAccessorLocCreate(IYxPropStgAccessor* inner, const wchar_t* base, IYxPropStgAccessor** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxPropStgAccessorLoc> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxPropStgAccessorLoc::GetClassObject, &CLSID_YxPropStgAccessorLoc, &hr);
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, inner, base);
    return FAILED(hr) ? hr : S_OK;
}
