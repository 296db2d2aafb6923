/*
 * Runs the loading, upgrading, saving and applying of settings against a registry key of the
 * test's own. A typical test imports a stored state as .reg text, loads it into a Loaded record
 * through LoadSettingsWithUpgrade and checks the record, or changes it, saves it with
 * SaveSysUserSettings and looks at the raw values. Filter turns dotted paths into a bag, from
 * which GetSectionFilter takes the part for one section. ApplySysSettings gets a host object that
 * records calls or holds a real log. Two time-limited tests send random values through loading and
 * through the WriteSysSettings member.
 */
#include "CommonApp/ElevationApi.h"
#include "CommonApp/SecuredValues.h"
#include "SettingsRegFixture.h"
#include "SettingsUpgrade.h"

#include "YxGenI/Log.h"
#include "YxGenI/Paths.h"
#include "YxGenI/Prm.h"
#include "YxGenI/RegKey.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using SettingsStorage = SettingsRegFixture;

// holder keeps the record alive and sett points into it. User() and Sys() do not check sett, so
// they may be called only after Load has set it.
struct Loaded
{
    YxP<IYxFbj> holder;
    CAppSettings* sett = nullptr;
    CAppUserSettings* User() const { return sett->GetUser(); }
    CAppSysSettings* Sys() const { return sett->GetSys(); }
};

// The settings as the start script loads them, with nothing but the defaults first.
HRESULT Load(Loaded& out, CMainAppSecuredData& secured, IYxDisp* filter = nullptr)
{
    HRESULT hr = S_OK;
    out.sett = CreateSettingsRecordT<CAppSettings>(SettingsTypes(), out.holder, &hr);
    if (!out.sett)
        return hr;
    // The null stands in the place of the command line's settings, which the StatSendWords test
    // near the end fills in. Saved values and upgrades go into the record made just above.
    return LoadSettingsWithUpgrade(out.sett, filter, nullptr, secured);
}

// A script filter from dotted paths ("User.AutoConvert").
YxP<IYxDisp> Filter(std::initializer_list<const char*> paths)
{
    // "User.AutoConvert" ends up as a User bag with AutoConvert set to true. A path without a dot,
    // such as "User", puts true at the section itself and so names the whole section, as one of
    // the apply cases does.
    YxP<IYxDisp> f;
    YxPrmCreateDisp(f.GetAddressOf());
    for (const char* p : paths)
    {
        YX_VAL v;
        v.SetBool(true);
        YxDispInvokeByPath(f, p, 1 | (1u << 16), &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    }
    return f;
}

// Writes bytes in the form of a binary value in .reg text: 01 02 03 becomes "hex:01,02,03", and no
// bytes give just "hex:".
std::string Hex(const BYTE* p, uint32_t n)
{
    std::string s = "hex:";
    char b[4];
    for (uint32_t i = 0; i < n; ++i)
    {
        // The longest piece is a comma, two digits and the closing zero, which fills b exactly; a
        // BYTE never needs more than two hex digits.
        sprintf(b, i ? ",%02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

// A provider key in the former secured form, protected for this user.
std::string OldFmtKey(CMainAppSecuredData& secured, const std::string& key)
{
    // A 12-byte head of kind, flags and length, then the key without a closing zero: "k-123" has
    // length 5 and makes 17 bytes. The block is made at run time because protection for the
    // current user ties it to that user, so fixed bytes in the fixture would not be readable
    // elsewhere.
    std::string plain(12, '\0');
    uint32_t kind = YX_VALKIND_STRA, flags = 0, len = static_cast<uint32_t>(key.size());
    memcpy(&plain[0], &kind, 4);
    memcpy(&plain[4], &flags, 4);
    memcpy(&plain[8], &len, 4);
    plain += key;
    CYxCryptDataBlob blob;
    EXPECT_EQ(S_OK, secured.ProtectData(nullptr, SECUREDATA_LVL_CURUSER, false, plain.data(),
                                        static_cast<uint32_t>(plain.size()), &blob));
    return Hex(blob.GetData(), blob.GetSize());
}

// A missing or unreadable key gives "<absent>", while a value that was read but holds no text
// gives an empty string, so a failing test shows which of the two happened.
std::string KeyText(CMainAppSecuredData& secured, const YxBsob& bytes)
{
    YX_VAL v;
    if (GetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, bytes.GetData(), bytes.GetSize(), &v) != S_OK)
        return "<absent>";
    YxStrPieceA p = v.GetStrPieceA();
    return p.m_p ? std::string(static_cast<const char*>(p.m_p), p.GetLength()) : std::string();
}

CTranslationProvider* ProviderAt(CAppSettings* sett, uint32_t i)
{
    return GetSettingsArrayRecordT<CTranslationProvider>(sett->GetUser()->GetTranslation()->Providers, i);
}

// Leaves values out on purpose: AutoConvert is not named and must keep its default. The stored
// ones differ from the defaults, such as modifiers 2 instead of 4 for hot key 2 and 7 instead of
// 20 for MaxTextItems, so a loaded value cannot be mistaken for a default.
const char kV3User[] = "[@KEY@\\HKCU\\Settings]\r\n"
                       "\"V\"=dword:00000003\r\n"
                       "\"CheckUpdates\"=dword:00000000\r\n"
                       "\"AutoConvertNotify\"=dword:00000000\r\n"
                       "\"StatSendWords\"=dword:00000001\r\n"
                       "[@KEY@\\HKCU\\Settings\\HotKeySwitchSel]\r\n"
                       "\"Enable\"=dword:00000001\r\n"
                       "\"Modifiers\"=dword:00000002\r\n"
                       "\"Key\"=dword:00000041\r\n"
                       "[@KEY@\\HKCU\\Settings\\Clipboard]\r\n"
                       "\"MaxTextItems\"=dword:00000007\r\n"
                       "[@KEY@\\HKCU\\Settings\\Excl\\Apps\\u_1]\r\n"
                       "\"Enable\"=dword:00000001\r\n"
                       "\"Id\"=\"u_1\"\r\n"
                       "\"Path\"=\"far.exe\"\r\n";

// A hot key is one number here, with the key in the lowest byte and the modifiers in the next:
// 0x413 gives modifiers 4 and key 0x13, and plain 0x13 gives modifiers 0. The third hot key is a
// text, to try a value of the wrong kind.
const char kV1[] = "[@KEY@\\HKLM\\Settings]\r\n"
                   "\"V\"=dword:00000001\r\n"
                   "\"LogEnable\"=dword:00000001\r\n"
                   "\"ProductLanguage\"=\"1049\"\r\n"
                   "\"StatSendWordsDef\"=dword:00000001\r\n"
                   "[@KEY@\\HKCU\\Settings]\r\n"
                   "\"V\"=dword:00000001\r\n"
                   "\"AutoConvert\"=dword:00000000\r\n"
                   "\"HotKeySwitchLast\"=dword:00000013\r\n"
                   "\"HotKeySwitchSel\"=dword:00000413\r\n"
                   "\"HotKeyInvertCaseSel\"=\"Alt+Pause\"\r\n";

// Has no V, so the version must be inferred from the fact that values are there. 0x213 becomes
// modifiers 2 and key 0x13.
const char kV0User[] = "[@KEY@\\HKCU\\Settings]\r\n"
                       "\"AutoConvertNotify\"=dword:00000000\r\n"
                       "\"HotKeySwitchLast\"=dword:00000213\r\n";

// Providers lie in numbered subkeys here. Number 0 has no id, 1 is the proxy that the upgrade
// drops, 2 and 3 share the id "mine", and the key of 3 is not a protected block. @LICKEY@ is
// replaced with a block from OldFmtKey before the import.
const char kV2User[] = "[@KEY@\\HKCU\\Settings]\r\n"
                       "\"V\"=dword:00000002\r\n"
                       "\"StatSendWords\"=dword:00000001\r\n"
                       "[@KEY@\\HKCU\\Settings\\HotKeyTranslateSel]\r\n"
                       "\"Enable\"=dword:00000000\r\n"
                       "\"Modifiers\"=dword:00000002\r\n"
                       "\"Key\"=dword:00000059\r\n"
                       "[@KEY@\\HKCU\\Settings\\Translation]\r\n"
                       "\"AutoApply\"=dword:00000001\r\n"
                       "[@KEY@\\HKCU\\Settings\\Translation\\Providers\\0]\r\n"
                       "\"Enable\"=dword:00000001\r\n"
                       "\"Name\"=\"Google\"\r\n"
                       "\"Url\"=\"https://www.googleapis.com/language/translate/v2\"\r\n"
                       "\"LicKey\"=@LICKEY@\r\n"
                       "[@KEY@\\HKCU\\Settings\\Translation\\Providers\\0\\MethodTranslate]\r\n"
                       "\"Type\"=\"POST\"\r\n"
                       "\"JsonResPath1\"=\"data.translations.0.translatedText\"\r\n"
                       "[@KEY@\\HKCU\\Settings\\Translation\\Providers\\0\\MethodTranslate\\Args\\0]\r\n"
                       "\"Type\"=dword:00000000\r\n"
                       "\"Name\"=\"q\"\r\n"
                       "\"Val\"=\"{Content} to {LangTo}\"\r\n"
                       "[@KEY@\\HKCU\\Settings\\Translation\\Providers\\0\\MethodDetect]\r\n"
                       "\"JsonResPath2\"=\"data.detections.0.language\"\r\n"
                       "[@KEY@\\HKCU\\Settings\\Translation\\Providers\\1]\r\n"
                       "\"Url\"=\"https://translate-proxy.velmora.com/v1/translate\"\r\n"
                       "[@KEY@\\HKCU\\Settings\\Translation\\Providers\\2]\r\n"
                       "\"Enable\"=dword:00000000\r\n"
                       "\"Id\"=\"mine\"\r\n"
                       "\"Url\"=\"https://example.org/tr\"\r\n"
                       "[@KEY@\\HKCU\\Settings\\Translation\\Providers\\3]\r\n"
                       "\"Id\"=\"mine\"\r\n"
                       "\"Url\"=\"https://example.org/tr2\"\r\n"
                       "\"LicKey\"=hex:01,02,03\r\n";

// One version above the program's own. AutoConvert is stored as 0 against a default of true, so
// anything taken from this section would show.
const char kV4User[] = "[@KEY@\\HKCU\\Settings]\r\n"
                       "\"V\"=dword:00000004\r\n"
                       "\"AutoConvert\"=dword:00000000\r\n";

// A stored state and what must hold once it is loaded. An empty fixture imports nothing; check
// runs after a successful Load and gets the log too, because some cases count warnings.
struct UpgradeCase
{
    const char* label;
    const char* fixture;
    std::function<void(Loaded&, CMainAppSecuredData&, const TestLogSink&)> check;
};

// Stored settings of every version and what loading makes of them.
TEST_F(SettingsStorage, StoredVersionsLoadAndUpgradeAsTheTableSays)
{
    const UpgradeCase cases[] = {
        {"nothing stored: defaults, StatSendWords from the machine default", "",
         [](Loaded& l, CMainAppSecuredData&, const TestLogSink&) {
             EXPECT_EQ(3u, l.User()->V);
             EXPECT_TRUE(l.User()->AutoConvert);
             EXPECT_FALSE(l.User()->StatSendWords);
             EXPECT_EQ(11u, l.User()->GetTranslation()->Providers->GetCount());
         }},
        {"version 3: loaded as stored, the rest keeps its defaults", kV3User,
         [](Loaded& l, CMainAppSecuredData&, const TestLogSink& log) {
             EXPECT_EQ(3u, l.User()->V);
             EXPECT_FALSE(l.User()->CheckUpdates);
             EXPECT_FALSE(l.User()->AutoConvertNotify);
             EXPECT_TRUE(l.User()->AutoConvert);
             EXPECT_TRUE(l.User()->StatSendWords);
             // Hot key 2 is HotKeySwitchSel, the one kV3User stores.
             EXPECT_EQ(2u, l.User()->GetHotKey(2)->Modifiers);
             EXPECT_EQ(0x41u, l.User()->GetHotKey(2)->Key);
             EXPECT_EQ(7u, l.User()->GetClipboard()->MaxTextItems);
             // Warning lines begin with "W ", so 0 means that values missing from a current
             // section are filled with defaults silently.
             EXPECT_EQ(0, log.Count("W "));
         }},
        {"version 1: hot-key numbers become records, StatSendWords the machine default", kV1,
         [](Loaded& l, CMainAppSecuredData&, const TestLogSink& log) {
             EXPECT_EQ(1u, l.Sys()->V);
             EXPECT_TRUE(l.Sys()->LogEnable);
             EXPECT_EQ("1049", TextOf(l.Sys()->ProductLanguage));
             EXPECT_EQ(3u, l.User()->V);
             EXPECT_FALSE(l.User()->AutoConvert);
             // The user part of kV1 has no StatSendWords; true comes from StatSendWordsDef in its
             // machine part, while the built-in default is false.
             EXPECT_TRUE(l.User()->StatSendWords);
             EXPECT_EQ(0u, l.User()->GetHotKey(1)->Modifiers);
             EXPECT_EQ(0x13u, l.User()->GetHotKey(1)->Key);
             EXPECT_EQ(4u, l.User()->GetHotKey(2)->Modifiers);
             EXPECT_EQ(0x13u, l.User()->GetHotKey(2)->Key);
             EXPECT_TRUE(l.User()->GetHotKey(2)->Enable);
             // A text where a number belongs keeps the default, and says so.
             EXPECT_EQ(1u, l.User()->GetHotKey(3)->Modifiers);
             EXPECT_EQ(0x13u, l.User()->GetHotKey(3)->Key);
             EXPECT_EQ(1, log.Count("HotKeyInvertCaseSel"));
             EXPECT_EQ(11u, l.User()->GetTranslation()->Providers->GetCount());
         }},
        {"no version but values: version 1", kV0User,
         [](Loaded& l, CMainAppSecuredData&, const TestLogSink&) {
             EXPECT_EQ(3u, l.User()->V);
             EXPECT_FALSE(l.User()->AutoConvertNotify);
             EXPECT_EQ(2u, l.User()->GetHotKey(1)->Modifiers);
             EXPECT_EQ(0x13u, l.User()->GetHotKey(1)->Key);
         }},
        {"version 2: provider ids, keys, methods; the defaults added", kV2User,
         [](Loaded& l, CMainAppSecuredData& secured, const TestLogSink& log) {
             EXPECT_EQ(3u, l.User()->V);
             EXPECT_TRUE(l.User()->StatSendWords);
             EXPECT_FALSE(l.User()->GetHotKey(4)->Enable);
             EXPECT_EQ(0x59u, l.User()->GetHotKey(4)->Key);
             EXPECT_TRUE(l.User()->GetTranslation()->AutoApply);
             // Of the four stored providers three stay, as the proxy is dropped. Of the eleven
             // defaults s_google_2 is already among them, so ten are added: 3 + 10 = 13, with the
             // added ones at positions 3 to 12.
             ASSERT_EQ(13u, l.User()->GetTranslation()->Providers->GetCount());
             CTranslationProvider* google = ProviderAt(l.sett, 0);
             EXPECT_EQ("s_google_2", TextOf(google->Id));
             EXPECT_EQ("k-123", KeyText(secured, google->LicKey));
             CRestApiMethodTranslate* m = google->GetMethodTranslate();
             // kV2User stores no content types, so both come from the upgrade.
             EXPECT_EQ("application/x-www-form-urlencoded", TextOf(m->ContentType));
             EXPECT_EQ("application/json", TextOf(m->AcceptContentType));
             // JsonResPath1 becomes ResContentPath. JsonResPath2 stood under the separate
             // MethodDetect key and moves into the same method record as ResLangPath.
             EXPECT_EQ("data.translations.0.translatedText", TextOf(m->ResContentPath));
             EXPECT_EQ("data.detections.0.language", TextOf(m->ResLangPath));
             ASSERT_EQ(1u, m->Args->GetCount());
             // The placeholders change their form, {Content} to __CONTENT__ and {LangTo} to
             // __LANGTO__, and the text between them stays.
             EXPECT_EQ("__CONTENT__ to __LANGTO__", TextOf(GetSettingsArrayRecordT<CRequestPrm>(m->Args, 0)->Val));
             // The proxy is dropped; the second "mine" gets its position.
             EXPECT_EQ("mine", TextOf(ProviderAt(l.sett, 1)->Id));
             EXPECT_FALSE(ProviderAt(l.sett, 1)->Enable);
             // The position counts from 1 over the stored entries, with the dropped proxy
             // included: subkey 3 is the fourth, hence u_4, although it is now at index 2.
             EXPECT_EQ("u_4", TextOf(ProviderAt(l.sett, 2)->Id));
             // The bytes 01,02,03 cannot be unprotected, so the key ends up empty and one warning
             // is logged; the provider itself is kept.
             EXPECT_EQ(0u, ProviderAt(l.sett, 2)->LicKey.GetSize());
             EXPECT_EQ(1, log.Count("key could not be read"));
             EXPECT_EQ("s_ostrana_1_5", TextOf(ProviderAt(l.sett, 3)->Id));
             EXPECT_EQ("s_promt_1", TextOf(ProviderAt(l.sett, 12)->Id));
         }},
        {"a newer version: not loaded, the record keeps its defaults", kV4User,
         [](Loaded& l, CMainAppSecuredData&, const TestLogSink&) {
             EXPECT_EQ(3u, l.User()->V);
             EXPECT_TRUE(l.User()->AutoConvert);
         }},
    };
    CMainAppSecuredData secured;
    const std::string key = OldFmtKey(secured, "k-123");
    for (const UpgradeCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        // An import adds and overwrites but removes nothing, so without this the values of the
        // previous case would still be there.
        RegDeleteTreeW(Key(), L"HKCU");
        RegDeleteTreeW(Key(), L"HKLM");
        std::string fixture = c.fixture;
        const size_t at = fixture.find("@LICKEY@");
        if (at != std::string::npos)
            fixture.replace(at, 8, key);
        if (!fixture.empty())
            Import(fixture);
        // Exported after the import and before the load, so a difference at the end can only come
        // from loading. The sink is also made after the import, to count the load's messages
        // alone.
        const std::string before = Export();
        TestLogSink log;
        Loaded l;
        ASSERT_EQ(S_OK, Load(l, secured));
        c.check(l, secured, log);
        // Loading writes nothing, whatever the stored version.
        EXPECT_EQ(before, Export());
    }
}

TEST_F(SettingsStorage, ValuesOfTheWrongKindOrSizeLoadAsDefaultsWithAWarning)
{
    Import(kV3User);
    PutText(L"AutoConvert", L"yes", L"HKCU\\Settings");
    PutRaw(L"CheckUpdates", REG_BINARY, "\x01\x02\x03", 3, L"HKCU\\Settings");
    // The registry allows a value and a subkey of the same name, so this stands beside the Excl
    // subkey that kV3User has made.
    PutDword(L"Excl", 5, L"HKCU\\Settings");  // a value where a subkey belongs
    PutText(L"MaxImageItems", L"many", L"HKCU\\Settings\\Clipboard");
    TestLogSink log;
    CMainAppSecuredData secured;
    Loaded l;
    ASSERT_EQ(S_OK, Load(l, secured));
    EXPECT_TRUE(l.User()->AutoConvert);
    // kV3User stored 0, but the three-byte value has replaced it, so true can only be the default.
    EXPECT_TRUE(l.User()->CheckUpdates);
    EXPECT_EQ(10u, l.User()->GetClipboard()->MaxImageItems);
    // A stored list takes the place of the five default programs and is not added to them.
    ASSERT_EQ(1u, l.User()->GetExcl()->Apps->GetCount());  // the stored list
    EXPECT_EQ("far.exe", TextOf(GetSettingsArrayRecordT<CExclApp>(l.User()->GetExcl()->Apps, 0)->Path));
    // The rest of the section still loads.
    EXPECT_EQ(7u, l.User()->GetClipboard()->MaxTextItems);
    EXPECT_FALSE(l.User()->AutoConvertNotify);
    // The closing quote after Excl keeps longer names that begin the same way out of the count.
    for (const char* name : {"AutoConvert", "CheckUpdates", "Excl\"", "MaxImageItems"})
        EXPECT_EQ(1, log.Count(name)) << name << "\n" << log.All();
}

TEST_F(SettingsStorage, AStoredSectionOfAnotherVersionGoesToThePreviousVersionBag)
{
    Import(kV2User);
    YxP<IYxFbj> holder;
    CAppSettings* sett = NewDefaultSettings(holder);
    ASSERT_TRUE(sett);
    YxP<IYxDisp> prev;
    YxPrmCreateDisp(prev.GetAddressOf());
    // Both versions start at 0 in the bag, so a 0 after the load tells that no section of another
    // version was found there.
    for (const char* path : {"Sys.V", "User.V"})
    {
        YX_VAL zero;
        zero.SetUInt32(0);
        YxDispInvokeByPath(prev, path, 1 | (1u << 16), &zero, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    }
    // The autostart part gets a null record and so is not loaded; prev receives any section whose
    // stored version differs from the record's.
    ASSERT_EQ(S_OK, LoadSysUserSettings(sett->GetSys(), SETTINGS_SECTION_FILTER(), sett->GetUser(),
                                        SETTINGS_SECTION_FILTER(), nullptr, SETTINGS_SECTION_FILTER(), prev));
    YX_VAL v(YX_VALKIND_U32);
    ASSERT_EQ(S_OK, YxDispInvokeByPath(prev, "User.V", 1 | (1u << 16), &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(2u, v.GetUInt32());
    EXPECT_FALSE(sett->GetUser()->StatSendWords);  // not copied into the record
    // The bag keeps the nesting of the stored subkeys, so AutoApply is found below
    // User.Translation although the record was not changed.
    YX_VAL apply(YX_VALKIND_BOOL);
    EXPECT_EQ(S_OK, YxDispInvokeByPath(prev, "User.Translation.AutoApply", 1 | (1u << 16), &apply, YX_OBJOP_GET,
                                       YX_DISP_LEVEL, nullptr));
    EXPECT_TRUE(apply.GetBool());
    // No machine section stored: the bag shows version 0.
    YX_VAL sysV(YX_VALKIND_U32);
    ASSERT_EQ(S_OK, YxDispInvokeByPath(prev, "Sys.V", 1 | (1u << 16), &sysV, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(0u, sysV.GetUInt32());
}

TEST_F(SettingsStorage, FirstStartWritesTheWholeUserSectionWithVersion3)
{
    PutDword(L"Old", 1, L"HKCU\\Settings");  // a stored section without a version
    CMainAppSecuredData secured;
    Loaded l;
    ASSERT_EQ(S_OK, Load(l, secured));
    // The filter names AutoConvert alone, yet the whole section is written, because what is stored
    // has no version 3. Compare the next test, where the versions agree and the filter decides.
    ASSERT_EQ(S_OK, SaveSysUserSettings(nullptr, nullptr, SETTINGS_SECTION_FILTER(), l.User(),
                                        GetSectionFilter(Filter({"User.AutoConvert"}), "User")));
    Raw v = GetRaw(L"V", L"HKCU\\Settings");
    ASSERT_EQ(ERROR_SUCCESS, v.rc);
    EXPECT_EQ(DWORD(REG_DWORD), v.type);
    EXPECT_EQ(3u, *reinterpret_cast<DWORD*>(v.bytes.data()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetRaw(L"Old", L"HKCU\\Settings").rc);  // SET replaced the section
    EXPECT_EQ(ERROR_SUCCESS, GetRaw(L"CheckUpdates", L"HKCU\\Settings").rc);  // beyond the filter
    EXPECT_TRUE(SubExists(L"HKCU\\Settings\\HotKeyPasteFromList"));
    EXPECT_TRUE(SubExists(L"HKCU\\Settings\\Excl\\Apps\\s_putty"));
    EXPECT_TRUE(SubExists(L"HKCU\\Settings\\Translation\\Providers\\s_promt_1\\MethodTranslate"));
    EXPECT_FALSE(SubExists(L"HKLM"));

    // Loaded again it is version 3 and loads as saved.
    Loaded again;
    ASSERT_EQ(S_OK, Load(again, secured));
    // Compare gives 0 when the two user records hold the same, so nothing was lost between saving
    // and loading.
    EXPECT_EQ(0, YxGetPropStgMgr()->Compare(l.User()->GetFbjOwner(), L"", 0, L"", 0, again.User()->GetFbjOwner(), nullptr,
                                nullptr));
}

TEST_F(SettingsStorage, ASaveOfTheSameVersionWritesOnlyTheFilteredMembers)
{
    Import(kV3User);
    PutDword(L"Stale", 9, L"HKCU\\Settings");
    CMainAppSecuredData secured;
    Loaded l;
    ASSERT_EQ(S_OK, Load(l, secured));
    // Three members change but the filter below names just two of them, so CheckUpdates has to
    // keep its stored 0.
    l.User()->AutoConvert = false;
    l.User()->CheckUpdates = true;
    l.User()->GetHotKey(2)->Key = 0x42;
    ASSERT_EQ(S_OK, SaveSysUserSettings(nullptr, nullptr, SETTINGS_SECTION_FILTER(), l.User(),
                                        GetSectionFilter(Filter({"User.AutoConvert", "User.HotKeySwitchSel"}),
                                                         "User")));
    // The first byte of a little-endian DWORD is its lowest, which is enough for values this
    // small.
    EXPECT_EQ(0u, GetRaw(L"AutoConvert", L"HKCU\\Settings").bytes[0]);
    EXPECT_EQ(0u, GetRaw(L"CheckUpdates", L"HKCU\\Settings").bytes[0]);  // not in the filter
    EXPECT_EQ(0x42u, GetRaw(L"Key", L"HKCU\\Settings\\HotKeySwitchSel").bytes[0]);
    // A value the record does not know survives, which shows that the section was updated in place
    // and not replaced as on a first start.
    EXPECT_EQ(ERROR_SUCCESS, GetRaw(L"Stale", L"HKCU\\Settings").rc);
    // The record has this hot key, but neither kV3User nor the filter names it, so no subkey may
    // appear.
    EXPECT_FALSE(SubExists(L"HKCU\\Settings\\HotKeySwitchLast"));
}

TEST_F(SettingsStorage, AMachineSaveWritesTheMachineKeyThroughTheElevationContextOnly)
{
    CMainAppSecuredData secured;
    Loaded l;
    ASSERT_EQ(S_OK, Load(l, secured));
    l.Sys()->LogEnable = true;
    // Without an elevation context a machine installation cannot save Sys.
    EXPECT_EQ(E_INVALIDARG, SaveSysUserSettings(nullptr, l.Sys(), SETTINGS_SECTION_FILTER(), nullptr,
                                                SETTINGS_SECTION_FILTER()));
    YxP<IYxDisp> elev;
    ASSERT_EQ(S_OK, CMainAppElevCtxImpl::Create(elev.GetAddressOf()));
    // No machine section is stored yet, so the first save writes it whole, including
    // StatSendWordsDef, which was not changed.
    ASSERT_EQ(S_OK, SaveSysUserSettings(elev, l.Sys(), SETTINGS_SECTION_FILTER(), nullptr, SETTINGS_SECTION_FILTER()));
    EXPECT_EQ(1u, GetRaw(L"V", L"HKLM\\Settings").bytes[0]);
    EXPECT_EQ(1u, GetRaw(L"LogEnable", L"HKLM\\Settings").bytes[0]);
    EXPECT_EQ(ERROR_SUCCESS, GetRaw(L"StatSendWordsDef", L"HKLM\\Settings").rc);
    EXPECT_FALSE(SubExists(L"HKCU"));

    // Same version: only the filtered member.
    l.Sys()->LogEnable = false;
    l.Sys()->StatSendWordsDef = true;
    // StatSendWordsDef is now true in the record but is not named in the filter; its stored 0
    // shows that the filter also holds on the way through the elevation context.
    ASSERT_EQ(S_OK, SaveSysUserSettings(elev, l.Sys(), GetSectionFilter(Filter({"Sys.LogEnable"}), "Sys"), nullptr,
                                        SETTINGS_SECTION_FILTER()));
    EXPECT_EQ(0u, GetRaw(L"LogEnable", L"HKLM\\Settings").bytes[0]);
    EXPECT_EQ(0u, GetRaw(L"StatSendWordsDef", L"HKLM\\Settings").bytes[0]);
}

TEST_F(SettingsStorage, APerUserInstallationKeepsTheMachineSettingsAndAutostartInHKCU)
{
    // The mere presence of this key, still empty here, marks a per-user installation, and the
    // machine settings are then stored in it.
    MakeSub(L"HKCU\\Settings.LM");
    ASSERT_TRUE(IsPerUserInstall());
    CMainAppSecuredData secured;
    Loaded l;
    ASSERT_EQ(S_OK, Load(l, secured));
    l.Sys()->StatSendWordsDef = true;
    // No elevation context needed and no helper started.
    ASSERT_EQ(S_OK, SaveSysUserSettings(nullptr, l.Sys(), SETTINGS_SECTION_FILTER(), nullptr, SETTINGS_SECTION_FILTER()));
    EXPECT_EQ(1u, GetRaw(L"StatSendWordsDef", L"HKCU\\Settings.LM").bytes[0]);
    YxP<IYxFbj> nextHolder;
    CAppSettings* next = NewDefaultSettings(nextHolder);
    // The current and the wanted state are made to differ, so the autostart step has something to
    // do. Sys and User are passed as null, which leaves their steps out.
    l.sett->GetExt()->Autostart = false;
    next->GetExt()->Autostart = true;
    const char* step = nullptr;
    ASSERT_EQ(S_OK, ApplySysSettings(&step, nullptr, nullptr, nullptr, nullptr, SETTINGS_SECTION_FILTER(), nullptr,
                                     nullptr, SETTINGS_SECTION_FILTER(), l.sett->GetExt(), next->GetExt(),
                                     SETTINGS_SECTION_FILTER(), true));
    EXPECT_STREQ("Autostart", step);
    // After a successful step the current record takes over the new value, so it goes on
    // describing the real state.
    EXPECT_TRUE(l.sett->GetExt()->Autostart);
    YxStrW path, name;
    ASSERT_EQ(S_OK, GetAutostartEntry(path, name));
    Raw run = GetRaw(name.GetBuffer(), L"HKCU\\Run");
    ASSERT_EQ(ERROR_SUCCESS, run.rc);
    EXPECT_EQ(TestWideBytes(path.GetBuffer(), true), run.bytes);
    EXPECT_FALSE(SubExists(L"HKLM"));
    // Loaded back through the per-user keys.
    Loaded again;
    ASSERT_EQ(S_OK, Load(again, secured));
    EXPECT_TRUE(again.Sys()->StatSendWordsDef);
    EXPECT_TRUE(again.sett->GetExt()->Autostart);
}

TEST_F(SettingsStorage, AutostartReadsOnOnlyForExactlyTheExecutablesPath)
{
    YxStrW path, name;
    ASSERT_EQ(S_OK, GetAutostartEntry(path, name));
    std::wstring exact = path.GetBuffer();
    std::wstring upper = exact;
    for (wchar_t& c : upper)
        c = towupper(c);
    // If the path had no letter that changes in upper case, the second row would repeat the first
    // and prove nothing.
    ASSERT_NE(exact, upper);
    struct Case
    {
        const char* label;
        const wchar_t* stored;  // null: no entry
        bool on;
    };
    const Case cases[] = {{"the path", exact.c_str(), true},
                          {"another letter case", upper.c_str(), false},
                          {"another program", L"C:\\Other\\Tavrel.exe", false},
                          {"no entry", nullptr, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Removed before each row, or the row without an entry would still find the one written
        // before it.
        RegDeleteTreeW(Key(), L"HKLM\\Run");
        if (c.stored)
            PutText(name.GetBuffer(), c.stored, L"HKLM\\Run");
        YxP<IYxFbj> holder;
        CAppSettings* sett = NewDefaultSettings(holder);
        CAppExtBaseSettings* ext = sett->GetExt();
        // Starts from the opposite of the expected answer, so a load that leaves the field alone
        // fails in every row.
        ext->Autostart = !c.on;
        ASSERT_EQ(S_OK, LoadSysUserSettings(nullptr, SETTINGS_SECTION_FILTER(), nullptr, SETTINGS_SECTION_FILTER(),
                                            ext, SETTINGS_SECTION_FILTER(), nullptr));
        EXPECT_EQ(c.on, ext->Autostart);
    }
}

// Collects the calls in one string, with a space after each, so a single comparison checks which
// calls were made and in what order.
class RecordingHost : public CSysSettingsHost
{
public:
    void SetCheckUpdates(bool on) override { calls += on ? "CheckUpdates(on) " : "CheckUpdates(off) "; }
    CYxLog* GetLog() override
    {
        calls += "GetLog ";
        return nullptr;  // no log object: nothing to open or close
    }
    std::string calls;
};

TEST_F(SettingsStorage, ApplyTakesCheckUpdatesThenLogThenAutostartAsTheFilterNames)
{
    YxP<IYxFbj> curHolder, newHolder;
    CAppSettings* cur = NewDefaultSettings(curHolder);
    CAppSettings* next = NewDefaultSettings(newHolder);
    // Differs from the defaults in all three settings that have a step, so what happens in a row
    // depends on its filter and on save.
    next->GetUser()->CheckUpdates = false;
    next->GetSys()->LogEnable = true;
    next->GetExt()->Autostart = false;
    struct Case
    {
        const char* label;
        std::initializer_list<const char*> paths;
        bool save;
        HRESULT hr;
        // The name of the last step begun, which tells a caller where a failure happened; it stays
        // empty when the filter names no setting that has a step.
        const char* step;
        const char* calls;
    };
    // In the third row Ext is named too, but the failing log step ends the run before autostart.
    // In the fourth the run succeeds and step still ends at Log, because autostart is not taken
    // without saving.
    const Case cases[] = {
        {"nothing named", {"User.AutoConvert"}, true, S_OK, "", ""},
        {"CheckUpdates alone", {"User.CheckUpdates"}, true, S_OK, "CheckUpdates", "CheckUpdates(off) "},
        // The log step needs the helper when saving: no context stops it there.
        {"log when saving without a context", {"User", "Sys.LogEnable", "Ext"}, true, E_INVALIDARG, "Log",
         "CheckUpdates(off) GetLog "},
        {"log and autostart without saving", {"Sys.LogEnable", "Ext.Autostart"}, false, S_OK, "Log", "GetLog "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        RecordingHost host;
        const char* step = "";
        YxP<IYxDisp> f = Filter(c.paths);
        EXPECT_EQ(c.hr, ApplySysSettings(&step, &host, nullptr, cur->GetSys(), next->GetSys(),
                                         GetSectionFilter(f, "Sys"), cur->GetUser(), next->GetUser(),
                                         GetSectionFilter(f, "User"), cur->GetExt(), next->GetExt(),
                                         GetSectionFilter(f, "Ext"), c.save));
        EXPECT_STREQ(c.step, step);
        EXPECT_EQ(c.calls, host.calls);
    }
    // Without saving nothing reaches the Run keys.
    EXPECT_FALSE(SubExists(L"HKLM\\Run"));
    EXPECT_FALSE(SubExists(L"HKCU\\Run"));
}

// Mutated copies of stored settings: every load ends with the defaults where
// a value could not be read, never with a crash, a hang or a failure.
TEST_F(SettingsStorage, MutatedStoredSettingsAlwaysLoad)
{
    std::mt19937 rng(20261219);
    CMainAppSecuredData secured;
    const wchar_t* const names[] = {L"V", L"CheckUpdates", L"AutoConvert", L"StatSendWords", L"HotKeySwitchLast",
                                    L"HotKeySwitchSel", L"Key", L"Modifiers", L"MaxTextItems", L"Translation",
                                    L"Words", L"Id", L"Url", L"LicKey"};
    const wchar_t* const subs[] = {L"HKCU\\Settings", L"HKCU\\Settings\\HotKeySwitchSel", L"HKCU\\Settings\\Clipboard",
                                   L"HKCU\\Settings\\Excl", L"HKCU\\Settings\\Translation\\Providers\\0",
                                   L"HKLM\\Settings"};
    const DWORD types[] = {REG_DWORD, REG_SZ, REG_BINARY, REG_QWORD, REG_MULTI_SZ, REG_EXPAND_SZ, REG_NONE};
    const std::string key = OldFmtKey(secured, "k");
    const DWORD start = GetTickCount();
    int rounds = 0;
    while (GetTickCount() - start < 3000)
    {
        RegDeleteTreeW(Key(), L"HKCU");
        RegDeleteTreeW(Key(), L"HKLM");
        std::string fixture = (rng() % 2) ? kV2User : kV1;
        const size_t at = fixture.find("@LICKEY@");
        if (at != std::string::npos)
            fixture.replace(at, 8, key);
        if (rounds % 8 == 0)  // the import is slow: most rounds mutate the last one further
            Import(fixture);
        for (int m = 0; m < 4; ++m)
        {
            BYTE bytes[24];
            // Gives 0 to 23 bytes, so empty values occur as well as sizes that do not suit the
            // type.
            const DWORD size = rng() % sizeof(bytes);
            for (DWORD i = 0; i < size; ++i)
                bytes[i] = static_cast<BYTE>(rng());
            HKEY k = CreateSub(subs[rng() % (sizeof(subs) / sizeof(subs[0]))]);
            // Type and bytes are drawn separately, and the registry stores them as given: a
            // REG_DWORD of 7 bytes or a REG_SZ without a closing zero can come up.
            RegSetValueExW(k, names[rng() % (sizeof(names) / sizeof(names[0]))], 0,
                           types[rng() % (sizeof(types) / sizeof(types[0]))], bytes, size);
            RegCloseKey(k);
        }
        TestLogSink log;
        Loaded l;
        ASSERT_EQ(S_OK, Load(l, secured)) << "round " << rounds;
        // Versions 0 to 3 pass. A higher number in the record would mean that a newer section had
        // been loaded into it.
        ASSERT_TRUE(l.User()->V == 3 || l.User()->V <= 2) << l.User()->V;
        ++rounds;
    }
    // Guards against a pass that comes from the time running out before more than a few loads were
    // tried.
    EXPECT_GT(rounds, 10);
}

}  // namespace

namespace {

TEST_F(SettingsStorage, TheCommandLinesStatSendWordsIsTheMachineDefaultAndANewUsersValue)
{
    // Filter serves as a plain bag maker here: the result holds StatSendWords set to true, the way
    // a command line would give it.
    YxP<IYxDisp> cfg = Filter({"StatSendWords"});
    CMainAppSecuredData secured;
    YxP<IYxFbj> holder;
    HRESULT hr = S_OK;
    CAppSettings* sett = CreateSettingsRecordT<CAppSettings>(SettingsTypes(), holder, &hr);
    ASSERT_EQ(S_OK, LoadSettingsWithUpgrade(sett, nullptr, cfg, secured));
    EXPECT_TRUE(sett->GetSys()->StatSendWordsDef);
    EXPECT_TRUE(sett->GetUser()->StatSendWords);
    // A user with settings keeps his own.
    Import(kV3User);
    PutDword(L"StatSendWords", 0, L"HKCU\\Settings");
    // Loads into the same record, where StatSendWords is still true from the first load, so false
    // afterwards must come from the stored 0. The machine default goes on following cfg.
    ASSERT_EQ(S_OK, LoadSettingsWithUpgrade(sett, nullptr, cfg, secured));
    EXPECT_TRUE(sett->GetSys()->StatSendWordsDef);
    EXPECT_FALSE(sett->GetUser()->StatSendWords);
}

TEST_F(SettingsStorage, LogEnableOpensAndClosesTheLogAtOnce)
{
    // Unlike RecordingHost it hands out a real log object, so the test can see the log open and
    // close.
    struct LogHost : public CSysSettingsHost
    {
        void SetCheckUpdates(bool) override {}
        CYxLog* GetLog() override { return &log; }
        CYxLog log;
    } host;
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"log", 0, file);
    ASSERT_EQ(S_OK, host.log.Configure(file, YX_LOG_F_ALL, -1, nullptr));
    YxP<IYxFbj> curHolder, newHolder;
    CAppSettings* cur = NewDefaultSettings(curHolder);
    CAppSettings* next = NewDefaultSettings(newHolder);
    YxP<IYxDisp> f = Filter({"Sys.LogEnable"});
    // On must come before off: the first pass leaves the log open and cur set to true, which gives
    // the second pass something to undo.
    for (bool on : {true, false})
    {
        next->GetSys()->LogEnable = on;
        const char* step = nullptr;
        // The last argument turns saving off, so the log step needs no elevation context and null
        // will do.
        ASSERT_EQ(S_OK, ApplySysSettings(&step, &host, nullptr, cur->GetSys(), next->GetSys(),
                                         GetSectionFilter(f, "Sys"), nullptr, nullptr, SETTINGS_SECTION_FILTER(),
                                         nullptr, nullptr, SETTINGS_SECTION_FILTER(), false));
        EXPECT_EQ(on, host.log.IsOpen());
        EXPECT_EQ(on, cur->GetSys()->LogEnable);
    }
    DeleteFileW(file);
}

// What a hostile peer may send to WriteSysSettings: bags of any members,
// kinds and operations. The member answers with a result; the machine key
// never holds more than the machine record's fields.
TEST_F(SettingsStorage, MutatedWriteSysSettingsRequestsWriteOnlyMachineFields)
{
    YxP<IYxDisp> api;
    ASSERT_EQ(S_OK, YxProcessDispatchConn::CreateRoot(GetModuleHandleW(nullptr), api.GetAddressOf()));
    std::mt19937 rng(4711);
    // The four machine fields and four names that do not belong to them. The dotted ones build
    // nested bags, which would show up as subkeys if they were written.
    const char* const names[] = {"V", "LogEnable", "ProductLanguage", "StatSendWordsDef", "Evil", "User", "Sys.V",
                                 "Translation.Providers"};
    const uint32_t ops[] = {YX_OBJOP_SET, YX_OBJOP_COPY, YX_OBJOP_REPLACE, YX_OBJOP_DEL, 0, 0xFFFFFFFFu};
    const DWORD start = GetTickCount();
    int written = 0;
    while (GetTickCount() - start < 2000)
    {
        YxP<IYxDisp> data, filter;
        YxPrmCreateDisp(data.GetAddressOf());
        YxPrmCreateDisp(filter.GetAddressOf());
        // Zero to five members per request. A name can come up twice, and then the later value is
        // set over the earlier one.
        for (uint32_t m = rng() % 6; m; --m)
        {
            const char* name = names[rng() % (sizeof(names) / sizeof(names[0]))];
            YX_VAL v;
            switch (rng() % 4)
            {
            case 0:
                v.SetUInt32(rng());
                break;
            case 1:
                v.SetBool(rng() % 2);
                break;
            case 2:
            {
                YxStrA s(rng() % 2 ? "1049" : "not a number");
                v.SetStrA(s);
                break;
            }
            default:
            {
                BYTE b[5] = {1, 2, 3, 4, 5};
                v.SetBinPiece(YxBinPiece{b, rng() % 5});
            }
            }
            // The result is not checked: a set that fails leaves the bag with less in it, which is
            // just another request to try.
            YxDispInvokeByPath(data, name, 1 | (1u << 16), &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
            YX_VAL on;
            on.SetBool(true);
            YxDispInvokeByPath(filter, name, 1 | (1u << 16), &on, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
        }
        YX_VAL args[3];
        // Gives the argument the object kind without an object. data stays out of about one
        // request in eight and filter out of every second one on average, so the member also has
        // to cope with null bags.
        args[0].ChangeKind(YX_VALKIND_DISP);
        if (rng() % 8)
            args[0].SetDisp(data);
        args[1].SetUInt32(ops[rng() % (sizeof(ops) / sizeof(ops[0]))]);
        args[2].ChangeKind(YX_VALKIND_DISP);
        if (rng() % 2)
            args[2].SetDisp(filter);
        const HRESULT hr = api->Invoke(YxDispName("WriteSysSettings"), 3, args, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
        // A refusal is a valid answer, so hr is counted and not asserted; the check after the loop
        // then proves that some requests did write.
        written += hr == S_OK;
        HKEY key = nullptr;
        // Until a request has been accepted there is no machine key and nothing to check.
        if (RegOpenKeyExW(Key(), L"HKLM\\Settings", 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        YxRegKey holder(key);
        YxRegKey::ValueEnum values;
        ASSERT_EQ(S_OK, values.Attach(holder));
        // The key is not cleared between rounds, so this sees what all requests up to now have
        // left behind.
        for (const wchar_t* n = values.Next(); n; n = values.Next())
        {
            const std::wstring name = n;
            ASSERT_TRUE(name == L"V" || name == L"LogEnable" || name == L"ProductLanguage" ||
                        name == L"StatSendWordsDef")
                << Narrow(name);
        }
        YxRegKey::SubKeyEnum subs;
        ASSERT_EQ(S_OK, subs.Attach(holder));
        // The machine record's four fields are plain values, so a single subkey would already mean
        // that something foreign was written.
        EXPECT_EQ(nullptr, subs.Next());
    }
    EXPECT_GT(written, 0);
}

}  // namespace
