// The licence agreement beside the executable: one file per language of the
// user interface, named as the common script's openEula names it, the copy
// the build made equal to the source, and readable by the rich edit control
// that shows RTF documents on the system.
#include "GuiTestUtil.h"
#include "WinTestUtil.h"

#include "script/LuaScript.h"

#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadUnixFile(const std::string& unixPath)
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

struct StreamSource
{
    const std::string* text;
    size_t at;
};

DWORD CALLBACK ReadChunk(DWORD_PTR cookie, LPBYTE buf, LONG want, LONG* got)
{
    StreamSource* s = reinterpret_cast<StreamSource*>(cookie);
    size_t n = std::min(static_cast<size_t>(want), s->text->size() - s->at);
    memcpy(buf, s->text->data() + s->at, n);
    s->at += n;
    *got = static_cast<LONG>(n);
    return 0;
}

// The plain text a rich edit control makes of the document ("" when it
// refuses it).
std::wstring RichEditText(const std::string& rtf)
{
    HMODULE lib = ::LoadLibraryW(L"msftedit.dll");
    if (!lib)
        return L"";
    HWND edit = ::CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_POPUP | ES_MULTILINE, 0, 0, 400, 300, nullptr, nullptr,
                                  nullptr, nullptr);
    std::wstring text;
    if (edit)
    {
        StreamSource src = {&rtf, 0};
        EDITSTREAM es = {reinterpret_cast<DWORD_PTR>(&src), 0, &ReadChunk};
        LRESULT n = ::SendMessageW(edit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
        if (n > 0 && !es.dwError)
        {
            int len = ::GetWindowTextLengthW(edit);
            text.resize(static_cast<size_t>(len) + 1);
            text.resize(static_cast<size_t>(::GetWindowTextW(edit, &text[0], len + 1)));
        }
        ::DestroyWindow(edit);
    }
    ::FreeLibrary(lib);
    return text;
}

}  // namespace

TEST(Eula, EachLanguageHasItsAgreementBesideTheExecutable)
{
    yxgt::EnsureModuleWin();
    // The file names as openEula makes them: the ISO code of the language.
    TestEngine t;
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", "<info version=\"1.2\"/><script>iso = {locale.GetLangISOCode(1033), "
                                                "locale.GetLangISOCode(1049)}</script>"}},
                          L"#Data\\Root.xml", script))
        << t.log.All();
    static const struct
    {
        const char* probe;
        const wchar_t* heading;  // the document's first words
        const wchar_t* product;
    } kCases[] = {
        {"return iso[1]", L"Tavrel End User Licence Agreement", L"Tavrel is freeware."},
        {"return iso[2]", L"\x041B\x0438\x0446\x0435\x043D\x0437\x0438\x043E\x043D\x043D\x043E\x0435",
         L"Tavrel \x2014 \x0431\x0435\x0441\x043F\x043B\x0430\x0442\x043D\x0430\x044F"},
    };
    for (const auto& c : kCases)
    {
        YxP<IYxLuaChunk> chunk;
        ASSERT_EQ(S_OK, script->Compile(chunk.GetAddressOf(), c.probe, static_cast<uint32_t>(strlen(c.probe)), L"probe", 0));
        YX_VAL v;
        ASSERT_EQ(S_OK, chunk->Run(YX_OBJOP_GET, &v, nullptr));
        YxStrA iso(v.GetStrPieceA());
        ASSERT_TRUE(iso.GetBuffer());
        const std::string name = std::string("/Eula.") + iso.GetBuffer() + ".Rtf";
        const std::string copy = ReadUnixFile(YX_OUTPUT_DIR + name);
        const std::string source = ReadUnixFile(YX_RES_DIR "/Eula" + name);
        ASSERT_FALSE(source.empty()) << name;
        EXPECT_EQ(source, copy) << name << ": the build's copy beside Tavrel.exe";
        EXPECT_EQ(0u, source.rfind("{\\rtf1", 0)) << name;
        for (unsigned char ch : source)
            ASSERT_LT(ch, 0x80) << name << ": text outside ASCII must be escaped";
        std::wstring text = RichEditText(source);
        EXPECT_EQ(0u, text.find(c.heading)) << name;
        EXPECT_NE(std::wstring::npos, text.find(c.product)) << name;
        EXPECT_NE(std::wstring::npos, text.find(L"Velmora")) << name;
    }
}
