/*
 * Pins down the shape of the settings records and the content of the default settings, so that a
 * change to either shows up. One test walks a hand-written table of record types, compares the
 * members of each format in order and creates a record by each id. The other two build the default
 * settings and read versions, hot keys, excluded programs and translation providers out of the
 * nested records. The expected data is written out here and not taken from the tested code, so a
 * deliberate change of a record or a default has to be made in both places.
 */
#include "SettingsRecords.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint32_t kText = YX_VALKIND_STRA;
const uint32_t kBool = YX_VALKIND_BOOL;
const uint32_t kU32 = YX_VALKIND_U32;
// A field that holds a record has a kind made from that record's id, counted from
// YX_VALKIND_REC_FIRST, so the field's kind also tells which record type belongs there.
uint32_t Rec(uint32_t id) { return YX_VALKIND_REC_FIRST + id; }
// The array bit is set on top of the element's kind, so an array of records still names its record
// type.
uint32_t RecArr(uint32_t id) { return YX_VALKIND_ARR | (YX_VALKIND_REC_FIRST + id); }

struct Field
{
    const char* name;
    uint32_t kind;
    uint32_t flags;
};

// A row describes a complete record: a derived type repeats its base's fields ahead of its own,
// because the test compares with the member count over all bases. For 0x4E7E that is Enable from
// 0x78FE, then Modifiers and Key, three in all.
struct TypeCase
{
    uint32_t id;
    uint32_t base;  // 0: only the generic record
    std::vector<Field> fields;  // all fields, the base's first
};

// Every record type as stored data and scripts rely on: ids, field names,
// kinds, order and the key flag of the two Id fields.
const std::vector<TypeCase>& Types()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Bases can form a chain: 0x1562 rests on 0xD504 and that on 0xAD62, so its row starts
    // with V, goes on with LogEnable and ProductLanguage and ends with its own StatSendWordsDef.
    static const std::vector<TypeCase> types = {
        {0xAD62, 0, {{"V", kU32, 0}}},
        {0x78FE, 0, {{"Enable", kBool, 0}}},
        {0x4E7E, 0x78FE, {{"Enable", kBool, 0}, {"Modifiers", YX_VALKIND_U8, 0}, {"Key", YX_VALKIND_U8, 0}}},
        {0xD504, 0xAD62, {{"V", kU32, 0}, {"LogEnable", kBool, 0}, {"ProductLanguage", kText, 0}}},
        {0x1562,
         0xD504,
         {{"V", kU32, 0}, {"LogEnable", kBool, 0}, {"ProductLanguage", kText, 0}, {"StatSendWordsDef", kBool, 0}}},
        {0xEADC, 0xAD62, {{"V", kU32, 0}, {"CheckUpdates", kBool, 0}}},
        {0x9B04,
         0xEADC,
         {{"V", kU32, 0},
          {"CheckUpdates", kBool, 0},
          {"AutoConvert", kBool, 0},
          {"AutoConvertNotify", kBool, 0},
          {"StatSendWords", kBool, 0},
          {"HotKeySwitchLast", 0x4F7E, 0},
          {"HotKeySwitchSel", 0x4F7E, 0},
          {"HotKeyInvertCaseSel", 0x4F7E, 0},
          {"HotKeyTranslateSel", 0x4F7E, 0},
          {"HotKeyPasteSimpleText", 0x4F7E, 0},
          {"HotKeyPasteFromList", 0x4F7E, 0},
          {"Translation", Rec(0xA07F), 0},
          {"Clipboard", Rec(0x2B8D), 0},
          {"Excl", Rec(0x1A84), 0}}},
        {0xBFC5, 0, {{"Autostart", kBool, 0}}},
        {0x5415, 0, {{"Sys", Rec(0x1562), 0}, {"User", Rec(0x9B04), 0}, {"Ext", Rec(0xBFC5), 0}}},
        {0xA07F, 0, {{"AutoApply", kBool, 0}, {"RawTextPreview", kBool, 0}, {"Providers", RecArr(0xD7FE), 0}}},
        {0xD7FE,
         0x78FE,
         {{"Enable", kBool, 0},
          {"Id", kText, 0x50000000},
          {"Name", kText, 0},
          {"Url", kText, 0},
          {"LicKey", YX_VALKIND_BYTES, 0},
          {"MethodTranslate", Rec(0xD9A0), 0}}},
        {0x3E86,
         0,
         {{"Type", kText, 0},
          {"UriSubPath", kText, 0},
          {"ContentType", kText, 0},
          {"AcceptContentType", kText, 0},
          {"Args", RecArr(0xF9A9), 0}}},
        {0xD9A0,
         0x3E86,
         {{"Type", kText, 0},
          {"UriSubPath", kText, 0},
          {"ContentType", kText, 0},
          {"AcceptContentType", kText, 0},
          {"Args", RecArr(0xF9A9), 0},
          {"ResContentPath", kText, 0},
          {"ResLangPath", kText, 0}}},
        {0xF9A9, 0, {{"Type", kU32, 0}, {"Name", kText, 0}, {"Val", kText, 0}}},
        {0x2B8D, 0x78FE, {{"Enable", kBool, 0}, {"MaxTextItems", kU32, 0}, {"MaxImageItems", kU32, 0}}},
        {0x9272, 0x78FE, {{"Enable", kBool, 0}, {"Id", kText, 0x50000000}, {"Path", kText, 0}}},
        {0x1A84,
         0,
         {{"Words", YX_VALKIND_BYTES, 0},
          {"Apps", RecArr(0x9272), 0},
          {"FullScreen", kBool, 0},
          {"AutoAdd", kBool, 0},
          {"AutoAddThreshold", kU32, 0},
          {"AutoAddNotify", kBool, 0}}},
        {0x3D1A,
         0,
         {{"ProgId", kText, 0},
          {"LangFrom", kText, 0},
          {"LangCountryFrom", kText, 0},
          {"LangTo", kText, 0},
          {"LangCountryTo", kText, 0},
          {"Text", kText, 0},
          {"Rich", kBool, 0},
          {"ProcessSprintfPlaceholders", kBool, 0},
          {"SmartTrimLinkBold", kBool, 0},
          {"Ctx", YX_VALKIND_UNK, 0},
          {"RawRequestResult", kText, 0}}},
        {0xAE89, 0, {{"X", kU32, 0}, {"Y", kU32, 0}}},
        {0x2392,
         0,
         {{"Id", YX_VALKIND_U64, 0},
          {"Type", kU32, 0},
          {"Excerpt", YX_VALKIND_BYTES, 0},
          {"PreviewImage", YX_VALKIND_UNK, 0},
          {"Size", Rec(0xAE89), 0},
          {"Data", YX_VALKIND_BYTES_REF, 0}}},
    };
    return types;
}

TEST(SettingsRecords, EveryTypeHasItsIdBaseAndFieldsInOrder)
{
    IYxFbjs* types = SettingsTypes();
    ASSERT_TRUE(types);
    YxP<IYxFmt> generic;
    // Id 0 gives the generic record's format, the one meant by a base of 0 in the table.
    generic.Attach(types->FindFmt(0));
    EXPECT_TRUE(generic);
    for (const TypeCase& c : Types())
    {
        SCOPED_TRACE(c.id);
        YxP<IYxFmt> fmt;
        fmt.Attach(types->FindFmt(c.id));
        ASSERT_TRUE(fmt);
        if (c.base)
        {
            // The answer for a base is exactly -1; a mere test for nonzero would accept other
            // answers too.
            EXPECT_EQ(-1, fmt->IsTypeOrBase(c.base));
        }
        // Has to stop the test on a difference, because the loop below takes its limit from the
        // table and would ask a shorter format for members it does not have.
        ASSERT_EQ(c.fields.size(), fmt->GetMemberCount(YX_FMTCOUNT_ALL));
        for (uint32_t i = 0; i < c.fields.size(); ++i)
        {
            const YX_FMT_MEMBER* m = fmt->GetMember(i);
            EXPECT_STREQ(c.fields[i].name, m->desc->name);
            EXPECT_EQ(c.fields[i].kind, m->desc->kind) << c.fields[i].name;
            EXPECT_EQ(c.fields[i].flags, m->desc->flags) << c.fields[i].name;
        }
        // Scripts create each by its id.
        YxP<IYxFbj> rec;
        EXPECT_EQ(S_OK, CreateSettingsRecord(types, c.id, rec.GetAddressOf()));
    }
    YxP<IYxFbj> rec;
    // An unknown id must fail and not fall back to the generic record, or a wrong id in a script
    // would go unnoticed.
    EXPECT_EQ(YX_E_NOT_FOUND, CreateSettingsRecord(types, 0x1234, rec.GetAddressOf()));
}

TEST(SettingsRecords, DefaultsAreTheFirstStartsSettings)
{
    // holder keeps the record alive. sett and the section pointers taken from it are plain
    // pointers and are good only as long as holder is.
    YxP<IYxFbj> holder;
    CAppSettings* sett = NewDefaultSettings(holder);
    ASSERT_TRUE(sett);
    CAppUserSettings* user = sett->GetUser();
    // The machine and the user section count their versions separately: 1 is current for Sys while
    // User is at 3.
    EXPECT_EQ(1u, sett->GetSys()->V);
    EXPECT_EQ(3u, user->V);
    EXPECT_FALSE(sett->GetSys()->LogEnable);
    EXPECT_FALSE(sett->GetSys()->StatSendWordsDef);
    EXPECT_TRUE(user->CheckUpdates && user->AutoConvert && user->AutoConvertNotify);
    EXPECT_FALSE(user->StatSendWords);
    struct HotKeyCase
    {
        uint32_t id;
        uint8_t modifiers;
        uint8_t key;
    };
    // Modifiers are bits that add up: 8 | 2 is stored as 10 for id 4, and 2 | 1 as 3 for id 5. Ids
    // 1 and 4 are HotKeySwitchLast and HotKeyTranslateSel.
    const HotKeyCase keys[] = {{1, 0, 0x13}, {2, 4, 0x13}, {3, 1, 0x13}, {4, 8 | 2, 'T'}, {5, 2 | 1, 'V'}, {6, 8 | 1, 'V'}};
    for (const HotKeyCase& k : keys)
    {
        SCOPED_TRACE(k.id);
        ASSERT_TRUE(user->GetHotKey(k.id));
        EXPECT_TRUE(user->GetHotKey(k.id)->Enable);
        EXPECT_EQ(k.modifiers, user->GetHotKey(k.id)->Modifiers);
        EXPECT_EQ(k.key, user->GetHotKey(k.id)->Key);
    }
    // Ids run from 1 to 6. The numbers just outside give null and not a neighbour's record, so a
    // caller has to check the pointer for an id it did not choose itself.
    EXPECT_EQ(nullptr, user->GetHotKey(0));
    EXPECT_EQ(nullptr, user->GetHotKey(7));
    CExclSettings* excl = user->GetExcl();
    EXPECT_TRUE(excl->AutoAdd && excl->AutoAddNotify && excl->FullScreen);
    EXPECT_EQ(2u, excl->AutoAddThreshold);
    // Size 0 is the form of a protected value that was never set; GetSecuredValue reads it as
    // absent.
    EXPECT_EQ(0u, excl->Words.GetSize());
    // The first column also names the entry's registry subkey when it is saved, such as
    // Excl\Apps\s_putty, so changing an id changes where the entry is stored.
    const char* apps[][2] = {{"s_putty", "putty.exe"},
                             {"s_kitty", "kitty.exe"},
                             {"s_vmware", "vmware.exe"},
                             {"s_teamviewer", "teamviewer.exe"},
                             {"s_mstsc", "mstsc.exe"}};
    ASSERT_EQ(5u, excl->Apps->GetCount());
    for (uint32_t i = 0; i < 5; ++i)
    {
        CExclApp* app = GetSettingsArrayRecordT<CExclApp>(excl->Apps, i);
        ASSERT_TRUE(app);
        EXPECT_TRUE(app->Enable);
        EXPECT_EQ(apps[i][0], TextOf(app->Id));
        EXPECT_EQ(apps[i][1], TextOf(app->Path));
    }
    EXPECT_TRUE(user->GetClipboard()->Enable);
    EXPECT_EQ(20u, user->GetClipboard()->MaxTextItems);
    EXPECT_EQ(10u, user->GetClipboard()->MaxImageItems);
    EXPECT_FALSE(user->GetTranslation()->AutoApply);
    EXPECT_FALSE(user->GetTranslation()->RawTextPreview);
    EXPECT_TRUE(sett->GetExt()->Autostart);
}

TEST(SettingsRecords, DefaultProvidersInOrderWithTheirMethods)
{
    YxP<IYxFbj> holder;
    CAppSettings* sett = NewDefaultSettings(holder);
    ASSERT_TRUE(sett);
    IYxArr* providers = sett->GetUser()->GetTranslation()->Providers;
    // The order counts as well as the names: the checks after the loop pick providers by position,
    // 3, 8 and 9, so a new row in the middle shifts them.
    const char* ids[] = {"s_google_2",
                         "s_ostrana_1_5",
                         "s_intento_amazon_translate",
                         "s_intento_deepl_api_2",
                         "s_intento_google_translate_api_2_0",
                         "s_intento_microsoft_translator_text_api_3_0",
                         "s_intento_systran_pnmt",
                         "s_intento_ostrana_cloud_translate_2",
                         "s_microsoft_3",
                         "s_lingvanex_3",
                         "s_promt_1"};
    ASSERT_EQ(11u, providers->GetCount());
    // Records and GetDefaultProviderUrl are compared by the same index below, so both lists must
    // have the same length.
    ASSERT_EQ(11u, GetDefaultProviderCount());
    for (uint32_t i = 0; i < 11; ++i)
    {
        SCOPED_TRACE(ids[i]);
        CTranslationProvider* p = GetSettingsArrayRecordT<CTranslationProvider>(providers, i);
        ASSERT_TRUE(p);
        EXPECT_EQ(ids[i], TextOf(p->Id));
        EXPECT_TRUE(p->Enable);
        // A default provider is enabled without a key; the key is left empty for the user to fill
        // in.
        EXPECT_EQ(0u, p->LicKey.GetSize());
        // rfind with a start position of 0 can match nowhere but at the beginning, so 0 means that
        // the address has this scheme; an address without it gives npos.
        EXPECT_EQ(0, TextOf(p->Url).rfind("https://", 0));
        EXPECT_EQ(TextOf(p->Url), GetDefaultProviderUrl(i));
        EXPECT_EQ("POST", TextOf(p->GetMethodTranslate()->Type));
        EXPECT_EQ("application/json", TextOf(p->GetMethodTranslate()->AcceptContentType));
    }
    // The Lingvanex row joins language and country with one underscore, and
    // the Microsoft one sends an array body with its key as a header.
    CRestApiMethodTranslate* lingvanex = GetSettingsArrayRecordT<CTranslationProvider>(providers, 9)->GetMethodTranslate();
    // The five underscores in the middle are two that close the first placeholder, one separator
    // and two that open the second placeholder.
    EXPECT_EQ("__LANGFROM_____LANGCOUNTRYFROM__", TextOf(GetSettingsArrayRecordT<CRequestPrm>(lingvanex->Args, 1)->Val));
    CRestApiMethodTranslate* ms = GetSettingsArrayRecordT<CTranslationProvider>(providers, 8)->GetMethodTranslate();
    // Checked before the rows are read by position, since index 6 exists only when there are seven
    // arguments.
    ASSERT_EQ(7u, ms->Args->GetCount());
    CRequestPrm* key = GetSettingsArrayRecordT<CRequestPrm>(ms->Args, 6);
    EXPECT_EQ(REQUESTPRM_TYPE_HEADER, key->Type);
    EXPECT_EQ("Ocp-Apim-Subscription-Key", TextOf(key->Name));
    EXPECT_EQ("[]", TextOf(GetSettingsArrayRecordT<CRequestPrm>(ms->Args, 4)->Val));
    // Intento rows carry their service id first.
    CRestApiMethodTranslate* deepl = GetSettingsArrayRecordT<CTranslationProvider>(providers, 3)->GetMethodTranslate();
    EXPECT_EQ("ai.text.translate.deepl.api.v2", TextOf(GetSettingsArrayRecordT<CRequestPrm>(deepl->Args, 0)->Val));
    EXPECT_EQ("results.0", TextOf(deepl->ResContentPath));
}

}  // namespace
