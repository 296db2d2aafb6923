// The item factory's last resort: a layout item whose class no built-in kind
// has is made by the extension library that declares the class (signed, of
// engine version 1.2), and its object serves the item as its class; a class
// that no library declares stays unknown.
#include "ExtLibrary.h"
#include "GuiTestUtil.h"
#include "TrustedRoot.h"

#include "YxGenI/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::wstring FixtureDir()
{
    YxStrW exe = YxGetModuleFileName(nullptr);
    YxStrW dir = YxPathGetDirectory(exe.GetBuffer());
    return std::wstring(dir.GetBuffer()) + L"\\ext-fixtures\\items\\";
}

std::string ReadBytes(const std::wstring& path)
{
    std::ifstream f(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

typedef LONG(STDAPICALLTYPE* CountsFn)(LONG* inits, char* name, int size);

TEST(QuellixExtItemClasses, LayoutItemOfADeclaredClassGetsTheLibrarysObject)
{
    TrustedRoot ca(ReadBytes(FixtureDir() + L"ca-a.cer"));
    ASSERT_TRUE(ca.Added());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"TavrelExtItems-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring lib = dir + L"\\Charts.Dll";
    ASSERT_TRUE(CopyFileW((FixtureDir() + L"TestExtItems-leaf-a.dll").c_str(), lib.c_str(), FALSE));
    {
        TestEngine t;
        YxP<IYxLuaScript> script;
        ASSERT_HRESULT_SUCCEEDED(YxLuaScriptCreate(script.GetAddressOf()));
        ASSERT_HRESULT_SUCCEEDED(t.engine->SetExtFolder(dir.c_str()));
        const std::string layout =
            "<info version=\"1.0\"/>"
            "<extensions><l id=\"Charts\"><g><c id=\"chart\"/></g></l></extensions>"
            "<items><i eid=\"Win\" class=\"window\"><i id=\"c\" class=\"chart\"/></i>"
            "<i eid=\"Bad\" class=\"window\"><i id=\"n\" class=\"nochart\"/></i></items>"
            "<script>g_win = ui.LoadItem('Win'); g_bad = ui.LoadItem('Bad')</script>";
        ASSERT_HRESULT_SUCCEEDED(t.Run({{L"#Data\\Root.xml", layout}}, L"#Data\\Root.xml", script)) << t.log.All();
        HMODULE module = GetModuleHandleW(lib.c_str());
        ASSERT_NE(module, nullptr) << t.log.All();
        auto counts = reinterpret_cast<CountsFn>(reinterpret_cast<void*>(GetProcAddress(module, "TestExtItemsCounts")));
        ASSERT_NE(counts, nullptr);
        LONG inits = 0;
        char name[64] = "";
        EXPECT_EQ(1, counts(&inits, name, sizeof name));
        EXPECT_EQ(1, inits);
        EXPECT_STREQ("chart", name);
        EXPECT_EQ(t.log.All().find("Item class \"chart\""), std::string::npos) << t.log.All();
        // Undeclared: unknown, and the library is not asked.
        EXPECT_NE(t.log.All().find("Item class \"nochart\" not found"), std::string::npos) << t.log.All();
        EXPECT_EQ(1, inits);
    }
    // The engine gone, the object went with its item.
    if (HMODULE module = GetModuleHandleW(lib.c_str()))
    {
        auto counts = reinterpret_cast<CountsFn>(reinterpret_cast<void*>(GetProcAddress(module, "TestExtItemsCounts")));
        LONG inits = 0;
        char name[64];
        EXPECT_EQ(0, counts(&inits, name, sizeof name));
    }
    DeleteFileW(lib.c_str());
    RemoveDirectoryW(dir.c_str());
}

}  // namespace
