/*
 * Checks locale helpers against fixed Windows locale identifiers: building a tag, naming a
 * language, and finding an identifier from an ISO code in an enumerated list.
 */
#include "YxGenI.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Str(const YxStrA& s) { return s.GetStr() ? std::string(s.GetStr(), s.GetLength()) : std::string(); }

}  // namespace

TEST(Locale, TagJoinsLanguageAndCountry)
{
    EXPECT_EQ("en-US", Str(YxGetLocaleTag(1033)));
    EXPECT_EQ("ru-RU", Str(YxGetLocaleTag(1049)));
}

TEST(Locale, TagOfSortLocaleAppendsSortName)
{
    // 0x10407 is German (0x0407) with sort order 1 in the bits above the language. The sort name
    // depends on the system, so the expected tag is built from it.
    YxStrA sort = YxGetLocaleSortName(0x10407);
    if (!sort.GetLength())
        GTEST_SKIP() << "the system has no sort name for German phone-book sorting";
    EXPECT_EQ("de-DE_" + Str(sort), Str(YxGetLocaleTag(0x10407)));
}

TEST(Locale, LanguageNamesInThreeForms)
{
    YxStrW english = YxGetLocaleLangName(1049, YX_LANGNAME_ENGLISH);
    ASSERT_TRUE(english.GetStr() != nullptr);
    EXPECT_EQ(0, YxStrCmpW(english.GetStr(), L"Russian"));
    YxStrW native = YxGetLocaleLangName(1049, YX_LANGNAME_NATIVE);
    ASSERT_TRUE(native.GetStr() != nullptr);
    EXPECT_EQ(0x0420, native.GetStr()[0]);  // upper-case Cyrillic er
    EXPECT_TRUE(YxGetLocaleLangName(1033, YX_LANGNAME_UI).GetLength() > 0);
    EXPECT_EQ(nullptr, YxGetLocaleLangName(0, YX_LANGNAME_ENGLISH).GetStr());
}

TEST(Locale, FindByIsoCodePicksDefaultSublanguageOrCountry)
{
    YxArrLcid list;
    ASSERT_EQ(S_OK, YxEnumLocales(list, false));
    ASSERT_GT(list.GetCount(), 10u);
    struct Case
    {
        const char* code;
        // 0 means not found: an unknown language, an empty code, and a country without a language
        // all give it. A bare "en" resolves to 1033, the same as "EN-us".
        LCID expected;
    } cases[] = {{"ru", 1049}, {"EN-us", 1033}, {"en", 1033}, {"en-GB", 2057}, {"xx", 0}, {"", 0}, {"-US", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, YxFindLocaleByIsoCode(list, YxStrPieceA(c.code, YX_SZ))) << c.code;
}
