// Localisation files: loading by path relative to the layout, files named
// twice, broken lines, the lookup order and a language change.
#include "GuiTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Win.xml names Common.loc a second time, so the set covers a file asked for by two layouts. The
// loc paths are relative to #Data\Root.xml and climb out of #Data to reach Loc.
const char kRoot[] =
    "<info version=\"1.0\"/><loc>..\\Loc\\Common.loc\n..\\Loc\\Root.loc</loc><include>Win.xml</include>";
const char kWin[] = "<loc>..\\Loc\\Common.loc</loc>";
const char kCommonEn[] =
    "[Common]\nHdr=\"Common header\"\nOnlyCommon=\"c\"\nEmptyHere=\"common value\"\n"
    "[SupportPanel]\nHdr=\"Support header\"\nEmptyHere=\nBroken line without value\nAfter=\"after\"\n";
// Repeats Hdr and EmptyHere of the same section in Common.loc, so a lookup shows which file wins;
// OnlyRoot exists in this file alone.
const char kRootEn[] = "[SupportPanel]\nHdr=\"second file\"\nEmptyHere=\"second file's\"\nOnlyRoot=\"r\"\n";
// Holds one key, a header of three Cyrillic letters in UTF-8. The other English keys have no
// Russian counterpart.
const char kCommonRu[] = "[Common]\nHdr=\"\xD0\x97\xD0\xB0\xD0\xB3\"\n";
const char kRootRu[] = "[Root]\n";

TestFiles LocFiles()
{
    return {{L"#Data\\Root.xml", kRoot},     {L"#Data\\Win.xml", kWin},           {L"en\\Loc\\Common.loc", kCommonEn},
            {L"en\\Loc\\Root.loc", kRootEn}, {L"ru\\Loc\\Common.loc", kCommonRu}, {L"ru\\Loc\\Root.loc", kRootRu}};
}

// The value text a lookup finds, "<none>" when none, and the file's name.
std::string Lookup(YxQuellixEngine* engine, const char* id, std::vector<std::vector<std::string>> rounds)
{
    // One array per round, in the order the rounds are searched: the item's own sections first,
    // then those of its parents.
    std::vector<YxArrDataT<YxStrA, YxArrStrInfoA>> arrays(rounds.size());
    for (size_t r = 0; r < rounds.size(); ++r)
        for (const std::string& s : rounds[r])
            arrays[r].Add()->Assign(s.c_str());
    CQuellixLocHit hit;
    // Without rounds the engine gets a null pointer and a count of 0, which leaves [Common] as the
    // section to search.
    if (!engine->LookupLoc(id, arrays.empty() ? nullptr : arrays.data(), static_cast<uint32_t>(arrays.size()), &hit))
        return "<none>";
    std::string file = Narrow(hit.file->path.GetBuffer());
    // The value is the raw text from the file, so its quotes are part of the result. Only the file
    // name after the last backslash is kept, as in "Root.loc[SupportPanel]".
    return std::string(hit.value) + " @" + file.substr(file.rfind('\\') + 1) + "[" + hit.section.GetBuffer() + "]";
}

TEST(QuellixLoc, FilesLoadOnceRelativeToTheirLayout)
{
    TestEngine t;
    ASSERT_EQ(S_OK, t.Run(LocFiles())) << t.log.All();
    // The file count is asserted, not just expected, because the next lines index files 0 and 1.
    ASSERT_EQ(2u, t.engine->GetLocFileCount());
    // The stored path is the layout's folder joined with the text as written; the ".." is not
    // folded away.
    EXPECT_EQ("#Data\\..\\Loc\\Common.loc", Narrow(t.engine->GetLocFile(0)->path.GetBuffer()));
    EXPECT_EQ("#Data\\..\\Loc\\Root.loc", Narrow(t.engine->GetLocFile(1)->path.GetBuffer()));
    // The second mention comes from Win.xml. It costs a level 2 line and does not fail the run.
    EXPECT_EQ(1u, t.log.Count("L2 Localization file \"#Data\\..\\Loc\\Common.loc\" is already included"))
        << t.log.All();
    EXPECT_EQ(1u, t.log.Count("line 8 has no value, skipped")) << t.log.All();
}

TEST(QuellixLoc, LookupOrder_OwnSectionsThenParentsThenCommon)
{
    TestEngine t;
    ASSERT_EQ(S_OK, t.Run(LocFiles()));
    const struct
    {
        const char* id;
        std::vector<std::vector<std::string>> rounds;
        const char* want;
    } cases[] = {
        {"Hdr", {{"SupportPanel"}}, "\"Support header\" @Common.loc[SupportPanel]"},
        {"Hdr", {}, "\"Common header\" @Common.loc[Common]"},
        {"OnlyCommon", {{"SupportPanel"}}, "\"c\" @Common.loc[Common]"},
        // The first file with the key decides, even with an empty value;
        // empty counts as missing and the next section is asked.
        {"EmptyHere", {{"SupportPanel"}}, "\"common value\" @Common.loc[Common]"},
        {"OnlyRoot", {{"SupportPanel"}}, "\"r\" @Root.loc[SupportPanel]"},
        // A parent's sections after the item's own; several eids in order.
        {"OnlyRoot", {{"Nothing"}, {"Other", "SupportPanel"}}, "\"r\" @Root.loc[SupportPanel]"},
        {"After", {{"SupportPanel"}}, "\"after\" @Common.loc[SupportPanel]"},
        // A section named in the id is the only one searched.
        {"SupportPanel\\Hdr", {{"Common"}}, "\"Support header\" @Common.loc[SupportPanel]"},
        {"SupportPanel\\OnlyCommon", {}, "<none>"},
        {"Missing", {{"SupportPanel"}}, "<none>"},
        {"Broken line without value", {{"SupportPanel"}}, "<none>"},
    };
    // The expected text names value, file and section together, so a right value found in the
    // wrong place still fails.
    for (const auto& c : cases)
        EXPECT_EQ(c.want, Lookup(t.engine, c.id, c.rounds)) << c.id;
}

TEST(QuellixLoc, GetLocString_MissingIdIsLoggedAndNotFound)
{
    TestEngine t;
    ASSERT_EQ(S_OK, t.Run(LocFiles()));
    YX_VAL v;
    // With no section sources given, a bare id is looked up in Common, and the log line shows it
    // with that section in front. An id that names its section is logged unchanged.
    EXPECT_EQ(YX_E_NOT_FOUND, t.engine->GetLocString(&v, "NoSuchKey", nullptr, nullptr));
    EXPECT_EQ(1u, t.log.Count("L3 Can't find loc id \"Common\\NoSuchKey\"")) << t.log.All();
    EXPECT_EQ(YX_E_NOT_FOUND, t.engine->GetLocString(&v, "Sec\\Key", nullptr, nullptr));
    EXPECT_EQ(1u, t.log.Count("L3 Can't find loc id \"Sec\\Key\"")) << t.log.All();
    // Without a script engine a found value is empty.
    EXPECT_EQ(S_OK, t.engine->GetLocString(&v, "Hdr", nullptr, nullptr));
    EXPECT_EQ(YX_VALKIND_EMPTY, v.kind);
}

TEST(QuellixLoc, LanguageChangeReloadsTheFilesOfThatLanguage)
{
    TestEngine t;
    ASSERT_EQ(S_OK, t.Run(LocFiles()));
    EXPECT_EQ(0x409u, t.itf->GetLocId());
    EXPECT_EQ("\"Common header\" @Common.loc[Common]", Lookup(t.engine, "Hdr", {}));
    // 1049 is 0x419, Russian.
    ASSERT_EQ(S_OK, t.itf->SetLocId(1049));
    EXPECT_EQ(1049u, t.itf->GetLocId());
    // The reload replaces the two files; appending would give four.
    EXPECT_EQ(2u, t.engine->GetLocFileCount());
    EXPECT_EQ("\"\xD0\x97\xD0\xB0\xD0\xB3\" @Common.loc[Common]", Lookup(t.engine, "Hdr", {}));
    // The Russian Root.loc has no such key, and the English value must not survive the change.
    EXPECT_EQ("<none>", Lookup(t.engine, "OnlyRoot", {{"SupportPanel"}}));

    YX_VAL list;
    ASSERT_EQ(S_OK, t.itf->GetLocIdList(&list));
    YxP<IYxArr> arr(list.GetArr(YX_VALKIND_U16), true);
    ASSERT_TRUE(arr);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < arr->GetCount(); ++i)
    {
        YX_VAL e(YX_VALKIND_U16);
        arr->ElemValue(i, &e, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
        ids.push_back(e.data.u16);
    }
    // Both languages of the storage are listed, whichever is current, with 0x409 first.
    EXPECT_EQ((std::vector<uint32_t>{0x409, 0x419}), ids);
}

TEST(QuellixLoc, AUtf16FileIsReadAsItsText)
{
    TestEngine t;
    TestFiles files = LocFiles();
    std::string wide("\xFF\xFE");
    // Each ASCII character becomes two bytes, low byte first, behind the FF FE mark. The zero
    // needs a counted string, since a "\0" literal would append nothing.
    for (char c : std::string("[Common]\r\nHdr=\"wide\"\r\n"))
        wide += std::string(1, c) + std::string(1, '\0');
    files[L"en\\Loc\\Common.loc"] = wide;
    ASSERT_EQ(S_OK, t.Run(files)) << t.log.All();
    EXPECT_EQ("\"wide\" @Common.loc[Common]", Lookup(t.engine, "Hdr", {}));
}

TEST(QuellixLoc, AMissingFileEndsTheLoadWithTheErrorLine)
{
    TestEngine t;
    TestFiles files = LocFiles();
    // Both language copies go, so that no Root.loc is left for the storage to find.
    files.erase(L"en\\Loc\\Root.loc");
    files.erase(L"ru\\Loc\\Root.loc");
    EXPECT_TRUE(FAILED(t.Run(files)));
    // The text stops at "0x", so the test does not depend on which error code the storage gives.
    EXPECT_EQ(1u, t.log.Count("L3 Localization file \"#Data\\..\\Loc\\Root.loc\" load error: 0x")) << t.log.All();
}

}  // namespace
