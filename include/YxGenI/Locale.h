// Locale helpers over the system's locale information: ISO codes, language
// tags such as "en-US", language names, and a list of all locales that maps
// ISO codes back to locale ids.
#pragma once

#include "YxGenI/ArrData.h"

struct YX_LCID_ITEM
{
    LCID lcid;
    YxStrA lang;     // ISO 639
    YxStrA country;  // ISO 3166

    YX_LCID_ITEM() : lcid(0) {}
};

class YxArrLcid
{
public:
    YxArrLcid() {}
    // Every record's code strings are freed with the block.
    ~YxArrLcid() { m_items.SetCount(0); }
    YxArrLcid(const YxArrLcid&) = delete;
    YxArrLcid& operator=(const YxArrLcid&) = delete;

    uint32_t GetCount() const { return m_items.GetCount(); }
    const YX_LCID_ITEM* GetItem(uint32_t index) const { return m_items.GetAt(index); }
    // Appends an empty record.
    YX_LCID_ITEM* Add(HRESULT* hr) { return m_items.Add(hr); }

private:
    YxArrDataT<YX_LCID_ITEM> m_items;
};

YxStrA YxGetLocaleLangCode(LCID lcid);
YxStrA YxGetLocaleCountryCode(LCID lcid);
YxStrA YxGetLocaleSortName(LCID lcid);
// "lang-COUNTRY", plus "_sortname" when the LCID carries a sort id.
YxStrA YxGetLocaleTag(LCID lcid);

#define YX_LANGNAME_NATIVE 1
#define YX_LANGNAME_ENGLISH 2
#define YX_LANGNAME_UI 0
// First character upper-cased; LCID 0 gives a null string.
YxStrW YxGetLocaleLangName(LCID lcid, int form);

// installed: only the installed locales, else every supported one.
HRESULT YxEnumLocales(YxArrLcid& list, bool installed);
// "ru", "en-US" (case ignored) -> LCID; without a country the locale of the
// default sublanguage; 0 when none.
LCID YxFindLocaleByIsoCode(const YxArrLcid& list, const YxStrPieceA& code);
