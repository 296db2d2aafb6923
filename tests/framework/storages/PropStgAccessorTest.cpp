// The accessors: the plain one opens paths on its storage, the localising
// one tries the language-and-country folder, the language folder and the bare
// path in turn, and lists the languages its folders are named after. Over the
// test storages, a bag, real folders and the program's own resources.
#include "StgTestProviders.h"
#include "StmCheck.h"
#include "TestValText.h"

#include "YxGenI/FileSystem.h"
#include "YxGenI/Prm.h"
#include "YxGenI/PropStgAccessor.h"
#include "YxGenI/ResModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Wraps stg in the plain accessor. A null stg is accepted: creation still answers S_OK and the
// accessor waits for SetStorage, which the last test relies on.
YxP<IYxPropStgAccessor> Plain(IYxPropStg* stg)
{
    YxP<IYxPropStgAccessor> acc;
    EXPECT_EQ(S_OK, YxPropStgAccessorCreate(stg, acc.GetAddressOf()));
    return acc;
}

// Wraps inner and sets the language through IYxStgLanguage, queried from the same object. Callers
// pass a temporary Plain(...) as inner, so the new accessor has to hold its own reference to it.
YxP<IYxPropStgAccessor> Localising(IYxPropStgAccessor* inner, const wchar_t* base, uint16_t language)
{
    YxP<IYxPropStgAccessor> acc;
    EXPECT_EQ(S_OK, YxPropStgAccessorLocCreate(inner, base, acc.GetAddressOf()));
    YxP<IYxStgLanguage> lang;
    EXPECT_EQ(S_OK, lang.Query(acc));
    lang->SetLanguage(language);
    return acc;
}

// Puts an empty bag into bag as a member holding its IYxDisp, which then opens as a folder. The
// member refers to the returned bag itself, not to a copy, so callers may fill it after the
// insertion.
YxP<IYxPrm> AddFolder(IYxPrm* bag, const char* name)
{
    YxP<IYxPrm> sub;
    YxPrmCreate(sub.GetAddressOf());
    YxP<IYxDisp> disp;
    disp.Query(sub);
    bag->InsertAt(YX_PRM_POS_BY_NAME, name, nullptr)->SetDisp(disp);
    return sub;
}

void AddLeaf(IYxPrm* bag, const char* name, uint32_t v)
{
    YX_VAL* m = bag->InsertAt(YX_PRM_POS_BY_NAME, name, nullptr);
    m->ResetToKind(YX_VALKIND_U32);
    m->data.u32 = v;
}

struct TryCase
{
    const char* label;
    const wchar_t* base;
    uint16_t language;
    std::vector<std::wstring> missing;
    HRESULT hr;
    const char* log;
};

TEST(PropStgAccessorLoc, Open_TriesLanguageAndCountryThenLanguageThenTheBarePath)
{
    const TryCase cases[] = {
        {"none there",
         L"Loc",
         0x419,
         {L"R\\Loc\\ru-RU\\Root.loc", L"R\\Loc\\ru\\Root.loc", L"R\\Root.loc"},
         YX_E_NOT_FOUND,
         "R:Open(Loc\\ru-RU\\Root.loc,1,1) R:Open(Loc\\ru\\Root.loc,1,1) R:Open(Root.loc,1,1)"},
        {"empty base",
         L"",
         0x419,
         {L"R\\ru-RU\\Root.loc", L"R\\ru\\Root.loc", L"R\\Root.loc"},
         YX_E_NOT_FOUND,
         "R:Open(ru-RU\\Root.loc,1,1) R:Open(ru\\Root.loc,1,1) R:Open(Root.loc,1,1)"},
        {"the language folder",
         L"Loc",
         0x419,
         {L"R\\Loc\\ru-RU\\Root.loc"},
         S_OK,
         "R:Open(Loc\\ru-RU\\Root.loc,1,1) R:Open(Loc\\ru\\Root.loc,1,1)"},
        {"the country folder first", L"Loc\\", 0x409, {}, S_OK, "R:Open(Loc\\en-US\\Root.loc,1,1)"},
    };
    for (const TryCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        TestRecWorld world;
        // Lets the storage take a path of several levels in one open, so one attempt makes one log
        // entry. In Open(Root.loc,1,1) the numbers are the element kind and the open flags.
        world.caps = YX_STGCAPS_MULTILEVEL;
        world.missing.insert(c.missing.begin(), c.missing.end());
        YxP<IYxPropStg> root;
        TestNewRecordingStg(&world, root.GetAddressOf());
        YxP<IYxPropStgAccessor> loc = Localising(Plain(root), c.base, c.language);
        EXPECT_EQ(c.hr, loc->Open(L"Root.loc", nullptr, nullptr, YX_STGELEM_LEAF, YX_STGOPEN_EXISTING, nullptr));
        EXPECT_EQ(c.log, world.Log());
    }
}

// The tree holds 2 in Loc\ru\Root.loc and 1 in the root's Root.loc, so the value read back tells
// which leaf was opened. There is no ru-RU folder: the Russian accessor finds its leaf at the
// second attempt.
TEST(PropStgAccessorLoc, Open_ReachesTheLocalisedLeafOfARealTree)
{
    YxP<IYxPrm> root;
    ASSERT_EQ(S_OK, YxPrmCreate(root.GetAddressOf()));
    YxP<IYxPrm> loc = AddFolder(root, "Loc");
    AddLeaf(AddFolder(loc, "ru"), "Root.loc", 2);
    AddLeaf(root, "Root.loc", 1);
    YxP<IYxPropStgAccessor> acc = Localising(Plain(root), L"Loc", 0x419);
    YxP<IUnknown> leaf;
    // The leaf object comes from the storage it will be opened on. It serves both accessors below:
    // the second Open binds it anew, and prop, queried once, then reads the new leaf.
    ASSERT_EQ(S_OK, YxStgCreateChildObj(root, YX_STGELEM_LEAF, leaf.GetAddressOf()));
    ASSERT_EQ(S_OK, acc->Open(L"Root.loc", leaf, nullptr, YX_STGELEM_LEAF, YX_STGOPEN_EXISTING, nullptr));
    YxP<IYxPropStgProp> prop;
    prop.Query(leaf);
    YX_VAL v;
    EXPECT_EQ(S_OK, prop->Value(&v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("7:2", TestValText(v));

    YxP<IYxPropStgAccessor> en = Localising(Plain(root), L"Loc", 0x409);
    ASSERT_EQ(S_OK, en->Open(L"Root.loc", leaf, nullptr, YX_STGELEM_LEAF, YX_STGOPEN_EXISTING, nullptr));
    EXPECT_EQ(S_OK, prop->Value(&v, YX_OBJOP_GET, 7, nullptr));
    EXPECT_EQ("7:1", TestValText(v));  // no English folder: the bare path
}

// A LANGID keeps the primary language in its low ten bits and the sublanguage above them.
// SetLanguage fills in sublanguage 1 where there is none: 0x19 becomes 0x400 | 0x19 = 0x419, 0x3FF
// becomes 0x7FF and 0 becomes 0x400. Values that carry a sublanguage, such as 0x409, stay as they
// are.
TEST(PropStgAccessorLoc, SetLanguage_GivesAPrimaryLanguageItsDefaultSublanguage)
{
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    YxP<IYxPropStgAccessor> acc;
    ASSERT_EQ(S_OK, YxPropStgAccessorLocCreate(Plain(bag), nullptr, acc.GetAddressOf()));
    YxP<IYxStgLanguage> lang;
    ASSERT_EQ(S_OK, lang.Query(acc));
    // Before the first SetLanguage the accessor answers the user's UI language.
    EXPECT_EQ(uint32_t(GetUserDefaultUILanguage()), lang->GetLanguage());
    const struct
    {
        uint16_t in;
        uint32_t out;
    } cases[] = {{0x19, 0x419}, {0x7FF, 0x7FF}, {0x409, 0x409}, {0x3FF, 0x7FF}, {0, 0x400}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(S_OK, lang->SetLanguage(c.in));
        EXPECT_EQ(c.out, lang->GetLanguage()) << c.in;
    }
}

// Reads the accessor's language list into a vector, in the order given. expect lets a caller ask
// for a failure; when the array stays null, the loop and the kind check are skipped and the result
// is empty.
std::vector<uint32_t> Languages(IYxPropStgAccessor* acc, HRESULT expect = S_OK)
{
    YxP<IYxStgLanguage> lang;
    lang.Query(acc);
    YxP<IYxArr> arr;
    EXPECT_EQ(expect, lang->GetLanguages(arr.GetAddressOf()));
    std::vector<uint32_t> out;
    for (uint32_t i = 0; arr && i < arr->GetCount(); ++i)
    {
        YX_VAL v(YX_VALKIND_U16);
        arr->ElemValue(i, &v, YX_OBJOP_GET, 7, nullptr);
        out.push_back(v.data.u16);
    }
    if (arr)
    {
        EXPECT_EQ(uint32_t(YX_VALKIND_U16), arr->GetElemKind());
    }
    return out;
}

// The result follows the folders and drops repeats: en gives 0x409, ru-RU gives 0x419, and ru,
// which also comes to 0x419, adds nothing. The accessor's own language does not limit it, as 0x419
// is listed while 0x409 is set.
TEST(PropStgAccessorLoc, GetLanguages_ListsTheFoldersNamedByLanguage)
{
    YxP<IYxPrm> root;
    ASSERT_EQ(S_OK, YxPrmCreate(root.GetAddressOf()));
    YxP<IYxPrm> loc = AddFolder(root, "Loc");
    AddFolder(loc, "en");
    AddFolder(loc, "ru-RU");
    AddFolder(loc, "images");  // no language tag
    AddFolder(loc, "ru");      // the same language again
    AddLeaf(loc, "de", 1);     // not a folder
    EXPECT_EQ((std::vector<uint32_t>{0x409, 0x419}), Languages(Localising(Plain(root), L"Loc", 0x409)));

    // Without a base the storage's own folders.
    AddFolder(root, "de-DE");
    // Loc is a folder of the root too, but its name is no language tag, so de-DE alone is left.
    EXPECT_EQ((std::vector<uint32_t>{0x407}), Languages(Localising(Plain(root), L"", 0x409)));

    // A missing base folder is the open's failure.
    EXPECT_TRUE(Languages(Localising(Plain(root), L"None", 0x409), YX_E_NOT_FOUND).empty());
}

// The text of the leaf at path, through the accessor; "<hr>" when it fails.
std::string LeafText(IYxPropStgAccessor* acc, const wchar_t* path)
{
    // GetStorage hands out a reference of its own; false makes stg take that one over instead of
    // adding another.
    YxP<IYxPropStg> stg(acc->GetStorage(), false);
    YxP<IUnknown> leaf;
    HRESULT hr = YxStgCreateChildObj(stg, YX_STGELEM_LEAF, leaf.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = acc->Open(path, leaf, nullptr, YX_STGELEM_LEAF, YX_STGOPEN_EXISTING | YX_STGOPEN_READ, nullptr);
    YxP<IYxPropStgProp> prop;
    if (SUCCEEDED(hr))
        hr = prop.Query(leaf);
    YX_VAL v;
    if (SUCCEEDED(hr))
        hr = prop->Value(&v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
    YxP<IYxStm> stm;
    if (SUCCEEDED(hr))
        hr = stm.Query(v.data.unk);
    if (FAILED(hr))
        return "<" + std::to_string(static_cast<unsigned long>(hr)) + ">";
    return ReadStr(stm, static_cast<ULONG>(stm->GetSize()));
}

// Creates or overwrites the file with the characters of text, without the terminating null, so
// LeafText gives back the same string.
void PutFile(const std::wstring& path, const char* text)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD done = 0;
    ::WriteFile(h, text, static_cast<DWORD>(strlen(text)), &done, nullptr);
    ::CloseHandle(h);
}

// Both ru-RU and ru exist here, but just ru holds the file: an existing folder without it must not
// end the search.
TEST(PropStgAccessorLoc, OverFolders_FindsTheLocalisedFileAndListsTheLanguages)
{
    TestTempDir root;
    ASSERT_TRUE(root.Ok());
    // A parent stands before its children because CreateDirectoryW makes just the last level of a
    // path.
    for (const wchar_t* d : {L"Loc", L"Loc\\en", L"Loc\\ru-RU", L"Loc\\ru", L"Loc\\images"})
        ASSERT_TRUE(::CreateDirectoryW(root.File(d).c_str(), nullptr));
    PutFile(root.File(L"Loc\\ru\\Root.loc"), "ru");
    PutFile(root.File(L"Loc\\de"), "not a folder");
    PutFile(root.File(L"Root.loc"), "bare");
    YxP<IYxPropStg> fs;
    ASSERT_EQ(S_OK, YxFileSystemCreate(root.Path().c_str(), fs.GetAddressOf()));
    EXPECT_EQ("ru", LeafText(Localising(Plain(fs), L"Loc", 0x419), L"Root.loc"));  // no file in ru-RU
    EXPECT_EQ("bare", LeafText(Localising(Plain(fs), L"Loc", 0x409), L"Root.loc"));
    EXPECT_EQ((std::vector<uint32_t>{0x409, 0x419}), Languages(Localising(Plain(fs), L"Loc", 0x409)));
}

TEST(PropStgAccessor, OverTheModulesResources_OpensWhatTheGuiEngineReads)
{
    // As the application sets it up: groups and the user's language, then the product's.
    YxP<IYxPropStg> res;
    ASSERT_EQ(S_OK, YxResModuleCreate(::GetModuleHandleW(nullptr), YX_RESMODULE_GROUPS | YX_RESMODULE_UI_LANGUAGE,
                                      res.GetAddressOf()));
    YxP<IYxStgLanguage> lang;
    ASSERT_EQ(S_OK, lang.Query(res));
    ASSERT_EQ(S_OK, lang->SetLanguage(0x19));
    YxP<IYxPropStgAccessor> acc = Plain(res);
    EXPECT_EQ("ru", LeafText(acc, L"Loc\\Root.loc"));
    const std::string langNotFound =
        "<" + std::to_string(static_cast<unsigned long>(HRESULT_FROM_WIN32(ERROR_RESOURCE_LANG_NOT_FOUND))) + ">";
    EXPECT_EQ(langNotFound, LeafText(acc, L"#Data\\Root.xml"));  // English only
    // The accessor works on res itself, so a language set on res after acc was made applies to its
    // next opens.
    ASSERT_EQ(S_OK, lang->SetLanguage(0x409));
    EXPECT_EQ("<root/>", LeafText(acc, L"#Data\\Root.xml"));
    EXPECT_EQ("en", LeafText(acc, L"#Data\\..\\Loc\\Root.loc"));
    // The icon group as a directory of its two images.
    std::string dir = LeafText(acc, L"#Icon\\Main.Ico");
    // An icon directory is a 6-byte header and 16 bytes for an image, so two images take 38 bytes.
    // The size is asserted first because dir[4], the low byte of the image count, may not be there
    // in a shorter text.
    ASSERT_EQ(6u + 2 * 16, dir.size());
    EXPECT_EQ(2, dir[4]);
}

// A plain accessor may be made without a storage and refuses to open until it gets one; the
// localising one cannot be made without an inner accessor, and its creation then leaves the out
// pointer null.
TEST(PropStgAccessor, NeedsAStorageOrAnInnerAccessor)
{
    YxP<IYxPropStgAccessor> none = Plain(nullptr);
    EXPECT_EQ(nullptr, none->GetStorage());
    EXPECT_EQ(E_INVALIDARG, none->Open(L"x", nullptr, nullptr, YX_STGELEM_LEAF, 1, nullptr));
    YxP<IYxPrm> bag;
    ASSERT_EQ(S_OK, YxPrmCreate(bag.GetAddressOf()));
    AddLeaf(bag, "x", 1);
    EXPECT_EQ(S_OK, none->SetStorage(bag));
    YxP<IYxPropStg> held(none->GetStorage(), false);
    EXPECT_EQ(static_cast<IYxPropStg*>(bag.Get()), held.Get());
    EXPECT_EQ(S_OK, none->Open(L"x", nullptr, nullptr, YX_STGELEM_LEAF, 1, nullptr));

    YxP<IYxPropStgAccessor> loc;
    EXPECT_EQ(E_INVALIDARG, YxPropStgAccessorLocCreate(nullptr, L"Loc", loc.GetAddressOf()));
    EXPECT_EQ(nullptr, loc.Get());
    // The localising accessor hands its storage calls to the inner one.
    loc = Localising(none, L"Loc", 0x409);
    YxP<IYxPropStg> through(loc->GetStorage(), false);
    EXPECT_EQ(static_cast<IYxPropStg*>(bag.Get()), through.Get());
}

}  // namespace
