// The built-in documents as Tavrel.exe carries them: every file under
// res/Data, res/Loc and res/Icon became the resource the layouts name, in
// the languages the module-resource storage looks them up in, with the bytes
// of its source file.
#include "ShellTestUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace yxst;

namespace {

std::string ReadSource(const std::string& unixPath)
{
    std::string win = "Z:" + unixPath;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    std::ifstream f(win, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class DocumentResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        exe = LoadLibraryExW(TavrelExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(nullptr, exe);
    }
    void TearDown() override
    {
        if (exe)
            FreeLibrary(exe);
    }
    // The resource's bytes in exactly that language; empty when absent.
    std::string Bytes(const wchar_t* type, const wchar_t* name, WORD language) const
    {
        HRSRC res = FindResourceExW(exe, type, name, language);
        HGLOBAL data = res ? LoadResource(exe, res) : nullptr;
        const char* p = data ? static_cast<const char*>(LockResource(data)) : nullptr;
        return p ? std::string(p, SizeofResource(exe, res)) : std::string();
    }
    HMODULE exe = nullptr;
};

TEST_F(DocumentResources, LayoutsScriptsTextsAndIconsAreThereInBothLanguages)
{
    const std::string root = std::string(YX_RES_DIR) + "/";
    static const struct
    {
        const wchar_t* type;
        const wchar_t* name;
        const char* source;  // per language: %u replaced by the lcid
    } kCases[] = {
        {RT_RCDATA, L"ROOT.XML", "Data/Root.xml"},
        {RT_RCDATA, L"ROOT.LUA", "Data/Root.lua"},
        {RT_RCDATA, L"COMMON.XML", "Data/Common.xml"},
        {RT_RCDATA, L"PROVIDERS.LUA", "Data/Providers.lua"},
        {L"LOC", L"COMMON.LOC", "Loc/Common.%u.loc"},
        {L"LOC", L"ROOT.LOC", "Loc/Root.%u.loc"},
    };
    for (WORD lcid : {WORD(1033), WORD(1049)})
        for (const auto& c : kCases)
        {
            char path[128];
            snprintf(path, sizeof path, c.source, static_cast<unsigned>(lcid));
            SCOPED_TRACE(std::string(path) + " in " + std::to_string(lcid));
            const std::string want = ReadSource(root + path);
            ASSERT_FALSE(want.empty());
            EXPECT_TRUE(Bytes(c.type, c.name, lcid) == want);
        }
    // The icon groups: Main at 16, 32 and 48 pixels, Tray8 at 16.
    for (WORD lcid : {WORD(1033), WORD(1049)})
    {
        const std::string main = Bytes(RT_GROUP_ICON, L"MAIN.ICO", lcid), tray = Bytes(RT_GROUP_ICON, L"TRAY8.ICO", lcid);
        ASSERT_EQ(6u + 3 * 14, main.size()) << lcid;
        ASSERT_EQ(6u + 14, tray.size()) << lcid;
        EXPECT_EQ(16, static_cast<unsigned char>(main[6]));
        EXPECT_EQ(32, static_cast<unsigned char>(main[6 + 14]));
        EXPECT_EQ(48, static_cast<unsigned char>(main[6 + 28]));
        EXPECT_EQ(32, static_cast<unsigned char>(main[6 + 6]));  // bits per pixel
        EXPECT_EQ(16, static_cast<unsigned char>(tray[6]));
    }
    // A text is there only in its own language.
    EXPECT_TRUE(Bytes(L"LOC", L"ROOT.LOC", 0x0407).empty());
}

}  // namespace
