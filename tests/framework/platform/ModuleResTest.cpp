/*
 * Reads the resources of a fixture DLL and compares them with values written out in the tests.
 * TestModule loads the DLL, and its handle goes to the readers of version blocks, raw data,
 * strings, messages and icon groups and to the enumeration functions. The tables list hits beside
 * misses, with the error expected for each miss. Results often start from a value that no case
 * expects, such as E_UNEXPECTED or a pointer of 1, so that a call which writes nothing fails the
 * test.
 */
#include "YxGenI/ModuleRes.h"
#include "YxGenI/Trace.h"

#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

namespace {

const WORD kEnglish = 0x409;
const WORD kRussian = 0x419;
const WORD kGerman = 0x407;  // in no table of the test module

// Keeps a null string apart from an empty one, and avoids building a std::wstring from null, which
// is undefined.
std::wstring Str(const YxStrW& s) { return s.GetStr() ? std::wstring(s.GetStr()) : std::wstring(L"(null)"); }

// The module is freed only after the test body has returned, so holders local to a test are gone
// before the module they read from.
class TestModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_module = ::LoadLibraryW(yxpt::Fixture(L"YxTestMod.dll").c_str());
        ASSERT_NE(nullptr, m_module);
    }
    void TearDown() override { ::FreeLibrary(m_module); }
    HMODULE m_module = nullptr;
};

// --- version block ----------------------------------------------------------------

TEST_F(TestModule, VerInfo_GivesFixedPartAndTranslations)
{
    YxVerInfo info;
    ASSERT_EQ(S_OK, info.LoadFromModule(m_module));
    const VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_EQ(S_OK, info.GetFixedInfo(&fixed));
    // Each DWORD packs two version numbers, the higher one in the upper word: 0x00010002 and
    // 0x00030004 together are file version 1.2.3.4.
    EXPECT_EQ(0x00010002u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x00030004u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x00050006u, fixed->dwProductVersionMS);
    const YX_VER_TRANSLATION* t = nullptr;
    UINT count = 0;
    ASSERT_EQ(S_OK, info.GetTranslations(&t, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(kEnglish, t[0].language);
    EXPECT_EQ(1200, t[0].codePage);
    EXPECT_EQ(kRussian, t[1].language);
}

TEST_F(TestModule, VerInfoString_PrefersTheLanguageThenFallsBack)
{
    YxVerInfo info;
    ASSERT_EQ(S_OK, info.LoadFromModule(m_module));
    // The user's interface language decides the 1024 row.
    bool uiRussian = ::GetUserDefaultUILanguage() == kRussian;
    // The preferred language is tried first, then the fallback, and no other. "Comments" exists in
    // English, yet asking for Russian and then German finds nothing. The fallback 1033 is 0x409,
    // the same as kEnglish.
    struct Case
    {
        const wchar_t* name;
        UINT preferred;
        UINT fallback;
        HRESULT hr;
        const wchar_t* value;
    } cases[] = {
        {L"ProductVersion", kRussian, kEnglish, S_OK, L"5.6.7.8 ru"},
        {L"ProductVersion", kGerman, kEnglish, S_OK, L"5.6.7.8 en"},  // no German table
        {L"ProductVersion", YX_VER_USER_UI_LANGUAGE, 1033, S_OK, uiRussian ? L"5.6.7.8 ru" : L"5.6.7.8 en"},
        {L"Comments", kRussian, kEnglish, S_OK, L"English only"},  // not in the preferred table
        {L"Comments", kRussian, kGerman, YX_E_NOT_FOUND, nullptr},
        {L"ProductName", kRussian, 0, S_OK,
         L"\x0422\x0435\x0441\x0442\x043E\x0432\x044B\x0439 \x043C\x043E\x0434\x0443\x043B\x044C"},
        {L"NoSuchValue", kEnglish, kEnglish, YX_E_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases)
    {
        // Starts as a non-null pointer, so the null expected on a miss must have been written by
        // GetString.
        const wchar_t* value = reinterpret_cast<const wchar_t*>(1);
        EXPECT_EQ(c.hr, info.GetString(&value, c.name, c.preferred, c.fallback)) << c.name << " " << c.preferred;
        if (c.value)
        {
            ASSERT_NE(nullptr, value);
            EXPECT_EQ(std::wstring(c.value), value) << c.name << " " << c.preferred;
            // A pointer into the block, valid as long as the holder.
            const BYTE* p = reinterpret_cast<const BYTE*>(value);
            // The lower bound is strict because a version block opens with its header, so no value
            // can start at its first byte.
            EXPECT_TRUE(p > info.GetBlock().GetData() && p < info.GetBlock().GetData() + info.GetBlock().GetSize());
        }
        else
        {
            EXPECT_EQ(nullptr, value);
        }
    }
}

TEST(YxVerInfo, ModuleWithoutVersionBlock_FailsAndStaysEmpty)
{
    YxVerInfo info;
    EXPECT_TRUE(FAILED(info.LoadFromModule(nullptr)));  // the test program has none
    const VS_FIXEDFILEINFO* fixed = nullptr;
    // After the failed load the holder answers as one that was never loaded, not with the error of
    // the load.
    EXPECT_EQ(YX_E_INVALID_STATE, info.GetFixedInfo(&fixed));
    const wchar_t* value = nullptr;
    EXPECT_EQ(YX_E_INVALID_STATE, info.GetString(&value, L"ProductName", kEnglish, kEnglish));
}

// --- raw data and enumeration -----------------------------------------------------

TEST_F(TestModule, ResData_FindsByTypeNameAndLanguage)
{
    // The three misses differ in what is absent, the language, the name or the type, and each has
    // its own error. The byte strings carry their length, since resource data has no terminator to
    // stop at.
    struct Case
    {
        const wchar_t* type;
        const wchar_t* name;
        UINT language;
        HRESULT hr;
        std::string bytes;
    } cases[] = {
        {L"YXDATA", L"FIRST", YX_RES_ANY_LANGUAGE, S_OK, "abc"},
        {L"YXDATA", MAKEINTRESOURCEW(7), kEnglish, S_OK, std::string("\x01\x02", 2)},
        {L"YXDATA", L"FIRST", kGerman, HRESULT_FROM_WIN32(ERROR_RESOURCE_LANG_NOT_FOUND), ""},
        {L"YXDATA", L"NONE", YX_RES_ANY_LANGUAGE, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), ""},
        {L"NOTYPE", L"FIRST", YX_RES_ANY_LANGUAGE, HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), ""},
    };
    for (const Case& c : cases)
    {
        YxResData res;
        EXPECT_EQ(c.hr, res.Load(m_module, c.type, c.name, c.language));
        if (SUCCEEDED(c.hr))
        {
            ASSERT_EQ(c.bytes.size(), res.GetSize());
            EXPECT_EQ(c.bytes, std::string(static_cast<const char*>(res.GetData()), res.GetSize()));
        }
        else
        {
            EXPECT_EQ(nullptr, res.GetData());
            EXPECT_EQ(0u, res.GetSize());
        }
    }
}

bool HasId(const YxResNameArr& names, WORD id)
{
    // An entry is either a number or a text, so IsId is asked before the matching getter is
    // called.
    for (UINT i = 0; i < names.GetCount(); ++i)
        if (names[i].IsId() && names[i].GetId() == id)
            return true;
    return false;
}

bool HasText(const YxResNameArr& names, const wchar_t* text)
{
    for (UINT i = 0; i < names.GetCount(); ++i)
        if (!names[i].IsId() && !wcscmp(names[i].GetText(), text))
            return true;
    return false;
}

TEST_F(TestModule, Enumeration_ListsTypesNamesAndLanguages)
{
    YxResNameArr types;
    ASSERT_EQ(S_OK, YxEnumResourceTypes(types, m_module));
    for (WORD id : {3, 6, 11, 14, 16})  // icon, string, message table, icon group, version
        EXPECT_TRUE(HasId(types, id)) << id;
    EXPECT_TRUE(HasText(types, L"YXDATA"));

    YxResNameArr names;
    ASSERT_EQ(S_OK, YxEnumResourceNames(names, m_module, L"YXDATA"));
    EXPECT_EQ(2u, names.GetCount());
    EXPECT_TRUE(HasText(names, L"FIRST"));
    EXPECT_TRUE(HasId(names, 7));
    // A name handed back is the form the resource functions take.
    for (UINT i = 0; i < names.GetCount(); ++i)
    {
        YxResData res;
        EXPECT_EQ(S_OK, res.Load(m_module, L"YXDATA", names[i].Get()));
    }

    YxResLangArr languages;
    // Name 2 is the string block that holds ids 16 to 31. Its two languages are accepted in either
    // order.
    ASSERT_EQ(S_OK, YxEnumResourceLanguages(languages, m_module, RT_STRING, MAKEINTRESOURCEW(2)));
    ASSERT_EQ(2u, languages.GetCount());
    EXPECT_TRUE((languages[0] == kEnglish && languages[1] == kRussian) ||
                (languages[0] == kRussian && languages[1] == kEnglish));

    YxResNameArr none;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), YxEnumResourceNames(none, m_module, L"NOTYPE"));
    EXPECT_EQ(0u, none.GetCount());
}

// --- string table and message table -----------------------------------------------

TEST_F(TestModule, ResString_ReadsTheEntryOfItsBlockAndRefusesCutBlocks)
{
    // Strings are stored in blocks of 16: the block is id / 16 + 1 and the entry id % 16. Id 17 is
    // entry 1 of block 2, id 33 entry 1 of block 3, and id 64 would need block 5, which is absent.
    // An empty entry is a success with a null string. Id 19 in Russian shows that an empty entry
    // does not fall back to English.
    struct Case
    {
        UINT id;
        UINT language;
        HRESULT hr;
        const wchar_t* text;  // null: a null string
    } cases[] = {
        {16, kEnglish, S_OK, L"sixteen"},
        {17, kEnglish, S_OK, L"seventeen"},  // the second entry of block 2
        {18, kEnglish, S_OK, nullptr},       // empty entry
        {19, kEnglish, S_OK, L"nineteen"},
        {30, kEnglish, S_OK, nullptr},
        {31, kEnglish, S_OK, L"thirty-one"},
        {16, kRussian, S_OK, L"\x0448\x0435\x0441\x0442\x043D\x0430\x0434\x0446\x0430\x0442\x044C"},
        {19, kRussian, S_OK, nullptr},
        {32, kEnglish, S_OK, L"A"},
        {33, kEnglish, YX_E_NOT_FOUND, nullptr},  // the block ends after its first entry
        {48, kEnglish, YX_E_NOT_FOUND, nullptr},  // the entry's length passes the block's end
        {64, kEnglish, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), nullptr},
        {16, kGerman, HRESULT_FROM_WIN32(ERROR_RESOURCE_LANG_NOT_FOUND), nullptr},
    };
    for (const Case& c : cases)
    {
        HRESULT hr = E_UNEXPECTED;
        YxStrW s = YxLoadResString(m_module, c.id, c.language, &hr);
        EXPECT_EQ(c.hr, hr) << c.id << " " << c.language;
        EXPECT_EQ(c.text ? std::wstring(c.text) : L"(null)", Str(s)) << c.id << " " << c.language;
    }
    HRESULT hr = E_UNEXPECTED;
    // With any language allowed the test does not say which text comes back, only that there is
    // one.
    EXPECT_NE(nullptr, YxLoadResString(m_module, 17, YX_RES_ANY_LANGUAGE, &hr).GetStr());
    EXPECT_EQ(S_OK, hr);
}

// The order of the cuts matters: a blank before the line end becomes the last character only once
// the line end is gone. Line ends inside the text stay, as in 0x102. Inserts such as %1 are left
// as they are, so no arguments are needed.
TEST_F(TestModule, FormatMessage_CutsOneLineEndThenOneBlank)
{
    struct Case
    {
        DWORD id;
        HRESULT hr;
        const wchar_t* text;
    } cases[] = {
        {0x100, S_OK, L"A plain message."},
        {0x101, S_OK, L"Ends with two blanks "},  // only one of the two
        {0x102, S_OK, L"First line\r\nsecond line"},
        {0x103, S_OK, L"Insert %1 stays."},
        {0x999, HRESULT_FROM_WIN32(ERROR_MR_MID_NOT_FOUND), nullptr},
    };
    for (const Case& c : cases)
    {
        HRESULT hr = E_UNEXPECTED;
        YxStrW s = YxFormatMessage(c.id, m_module, kEnglish, &hr);
        EXPECT_EQ(c.hr, hr) << std::hex << c.id;
        EXPECT_EQ(c.text ? std::wstring(c.text) : L"(null)", Str(s)) << std::hex << c.id;
    }
}

// --- icon group -------------------------------------------------------------------

TEST_F(TestModule, IconGroup_PicksTheEntryOfTheSizeAndBestBitCountInResourceAndFile)
{
    YxResData res;
    ASSERT_EQ(S_OK, res.Load(m_module, RT_GROUP_ICON, MAKEINTRESOURCEW(1)));
    std::string file = yxpt::ReadFileBytes(yxpt::Fixture(L"Icons.ico"));
    ASSERT_FALSE(file.empty());
    // The same images are read in both layouts. A resource entry ends in a 2-byte id and a file
    // entry in a 4-byte offset, 14 against 16 bytes, so the step between entries must be passed
    // in. The pointers reach into res and file, which must outlive the table.
    struct Dir
    {
        const YX_ICON_DIR* dir;
        UINT entrySize;
        UINT size;
    } dirs[] = {
        {static_cast<const YX_ICON_DIR*>(res.GetData()), YX_ICON_DIR_ENTRY_RES, res.GetSize()},
        {reinterpret_cast<const YX_ICON_DIR*>(file.data()), YX_ICON_DIR_ENTRY_FILE, (UINT)file.size()},
    };
    // The images: 16x16 of 4, 8 and 32 bits, 32x32 of 32 bits.
    struct Case
    {
        // The size must match exactly, and among those entries the highest bit count not above the
        // wanted one wins. 16x16 at 24 bits skips the 32-bit image and takes the 8-bit one, index
        // 1. 32x32 at 8 bits gives -1, as its only image has 32 bits.
        UINT width, height, bits;
        int index;
    } cases[] = {
        {16, 16, 24, 1}, {16, 16, 32, 2}, {16, 16, 4, 0},   {16, 16, 1, -1},
        {32, 32, 32, 3}, {32, 32, 8, -1}, {48, 48, 32, -1},
    };
    for (const Dir& d : dirs)
    {
        EXPECT_EQ(4u, d.dir->GetCount());
        // The directory with all its entries must fit into the data before entries are looked up.
        EXPECT_LE(YxIconDirSize(d.entrySize, d.dir->GetCount()), d.size);
        for (const Case& c : cases)
            EXPECT_EQ(c.index, d.dir->FindEntry(d.entrySize, c.width, c.height, c.bits, d.size))
                << d.entrySize << ": " << c.width << "x" << c.height << " " << c.bits;
    }
}

}  // namespace
