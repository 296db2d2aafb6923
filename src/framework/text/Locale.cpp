/*
 * Answers questions about Windows locale ids: language and country codes, a tag built from them,
 * display names, the list of the system's locales and a search in such a list. The narrow queries
 * share one helper, which gives an empty string when the system has no answer. Listing works
 * through a system callback that fills the caller's list by way of per-thread variables. The
 * search then runs over a list filled that way and asks the system nothing.
 */
#include "YxGenI/Locale.h"

namespace {

YxStrA LocaleInfoA(LCID lcid, LCTYPE type)
{
    char buf[64];
    int n = ::GetLocaleInfoA(lcid, type, buf, sizeof(buf));
    YxStrA s;
    // The returned count includes the terminator: "en" gives 3 and a length of 2. Both 0, a
    // failure, and 1, an empty text, leave the string empty.
    if (n > 1)
        s.Assign(buf, static_cast<UINT>(n - 1));
    return s;
}

// The enumeration callback has no context argument: the list travels in a
// per-thread slot set around the call.
thread_local YxArrLcid* t_enumList = nullptr;
thread_local HRESULT t_enumResult = S_OK;

BOOL CALLBACK EnumLocaleProc(LPSTR text)
{
    YxArrLcid* list = t_enumList;
    if (!list || !text)
        return FALSE;
    HRESULT hr = S_OK;
    YX_LCID_ITEM* item = list->Add(&hr);
    if (!item)
    {
        // Returning FALSE just stops the enumeration, so the reason is left here for
        // YxEnumLocales.
        t_enumResult = FAILED(hr) ? hr : E_OUTOFMEMORY;
        return FALSE;
    }
    item->lcid = YxHexToUIntA(text, 8);
    item->lang = LocaleInfoA(item->lcid, LOCALE_SISO639LANGNAME);
    item->country = LocaleInfoA(item->lcid, LOCALE_SISO3166CTRYNAME);
    return TRUE;
}

}  // namespace

YxStrA YxGetLocaleLangCode(LCID lcid) { return LocaleInfoA(lcid, LOCALE_SISO639LANGNAME); }

YxStrA YxGetLocaleCountryCode(LCID lcid) { return LocaleInfoA(lcid, LOCALE_SISO3166CTRYNAME); }

YxStrA YxGetLocaleSortName(LCID lcid) { return LocaleInfoA(lcid, LOCALE_SSORTNAME); }

YxStrA YxGetLocaleTag(LCID lcid)
{
    YxStrA lang = YxGetLocaleLangCode(lcid);
    YxStrA country = YxGetLocaleCountryCode(lcid);
    YxStrA sort;
    YxStrA sortPart;
    // Locales with the default sort get no suffix: 0x0407 gives "de-DE", while 0x10407 has sort id
    // 1 and gets its sort name appended.
    if (SORTIDFROMLCID(lcid) != 0)
    {
        sort = YxGetLocaleSortName(lcid);
        sortPart.Format("_%s", YxStrOrEmptyA(sort.GetStr()));
    }
    YxStrA tag;
    tag.Format("%s-%s%s", YxStrOrEmptyA(lang.GetStr()), YxStrOrEmptyA(country.GetStr()),
               YxStrOrEmptyA(sortPart.GetStr()));
    return tag;
}

YxStrW YxGetLocaleLangName(LCID lcid, int form)
{
    YxStrW name;
    if (lcid == 0)
        return name;
    wchar_t buf[512];
    int n = 0;
    if (form == YX_LANGNAME_NATIVE)
        n = ::GetLocaleInfoW(lcid, LOCALE_SNATIVELANGNAME, buf, 512);
    else if (form == YX_LANGNAME_ENGLISH)
        n = ::GetLocaleInfoW(lcid, LOCALE_SENGLANGUAGE, buf, 512);
    else
    {
        n = ::GetLocaleInfoW(lcid, LOCALE_SLOCALIZEDLANGUAGENAME, buf, 512);
        if (n <= 1)
            n = ::GetLocaleInfoW(lcid, LOCALE_SLANGUAGE, buf, 512);
    }
    if (n > 1)
    {
        buf[0] = YxCharChangeCaseW(buf[0], 1);
        name.AssignPart(buf, static_cast<UINT>(n - 1));
    }
    return name;
}

HRESULT YxEnumLocales(YxArrLcid& list, bool installed)
{
    YxArrLcid* saved = t_enumList;
    t_enumList = &list;
    t_enumResult = S_OK;
    BOOL ok = ::EnumSystemLocalesA(&EnumLocaleProc, installed ? LCID_INSTALLED : LCID_SUPPORTED);
    // Read at once, before another call can change it. An error from the callback goes first
    // below.
    DWORD err = ok ? 0 : ::GetLastError();
    HRESULT hr = t_enumResult;
    t_enumList = saved;
    if (SUCCEEDED(hr) && !ok)
        hr = YxHresFromWin32(err ? err : ERROR_GEN_FAILURE);
    return hr;
}

LCID YxFindLocaleByIsoCode(const YxArrLcid& list, const YxStrPieceA& code)
{
    const char* text = code.m_p;
    UINT length = text ? code.GetLength() : 0;
    UINT dash = 0;
    while (dash < length && text[dash] != '-')
        ++dash;
    // "en-US" splits into lengths 2 and 2. The piece needs no terminator, as both parts are
    // compared by length.
    UINT langLength = dash;
    const char* country = dash < length ? text + dash + 1 : nullptr;
    UINT countryLength = country ? length - dash - 1 : 0;
    if (langLength == 0)
        return 0;

    LCID found = 0;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        const YX_LCID_ITEM* item = list.GetItem(i);
        if (YxStrCmpA(item->lang.GetStr(), text, YX_STRCMP_NOCASE, item->lang.GetLength(), langLength) != 0)
            continue;
        if (country)
        {
            if (YxStrCmpA(item->country.GetStr(), country, YX_STRCMP_NOCASE, item->country.GetLength(),
                          countryLength) == 0)
                found = item->lcid;
        }
        else if ((item->lcid & 0xFC00u) == 0x400u)
        {
            // Without a country the default sublanguage is taken: "en" accepts 0x0409 but not
            // 0x0809. The loop runs on, so the last match counts.
            found = item->lcid;
        }
    }
    return found;
}
