// Layouts with scripts run by the Lua engine: chunk order and names, what a
// chunk's result means for the run, the globals the scripts see, and the
// members of ui, sys and locale called from Lua.
#include "GuiTestUtil.h"

#include <gtest/gtest.h>

namespace {

// An application object: a bag whose members the scripts see as globals;
// results go into its member "res" (and "res2").
struct ScriptEngine : TestEngine
{
    YxP<IYxPrm> app;
    YxP<IYxLuaScript> script;

    ScriptEngine()
    {
        YxPrmCreate(app.GetAddressOf());
        for (const char* name : {"res", "res2", "AppNum", "ui"})
            app->InsertAt(YX_PRM_POS_END, name, nullptr);
        app->GetAt(2, nullptr)->SetUInt32(41);
        YxP<IYxDisp> disp;
        disp.Query(app);
        itf->SetAppObject(disp);
        YxLuaScriptCreate(script.GetAddressOf());
    }
    HRESULT RunScript(const std::string& body, TestFiles files = {})
    {
        files[L"#Data\\Root.xml"] = "<info version=\"1.0\"/><script>" + body + "</script>";
        HRESULT hr = Run(files, L"#Data\\Root.xml", script);
        return hr;
    }
    // The text of a result member: "nil", "s:..", "w:..", "n:..", "b:..", "obj", "bytes:<n>".
    std::string Res(const char* name = "res")
    {
        YX_VAL* v = app->GetAt(app->FindByName(name), nullptr);
        if (!v)
            return "<gone>";
        uint32_t k = YxValOwnedKind(v->kind);
        if (k == YX_VALKIND_EMPTY || (v->flags & YX_VAL_F_NULL))
            return "nil";
        if (k == YX_VALKIND_STRA)
        {
            YxStrPieceA p = v->GetStrPieceA();
            return "s:" + std::string(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0);
        }
        if (k == YX_VALKIND_STRW)
            return "w:" + Narrow(YxStrW(v->GetStrPieceW()).GetBuffer());
        if (k == YX_VALKIND_BOOL)
            return v->data.bv ? "b:true" : "b:false";
        if (YxValIsIntKind(k))
            return "n:" + std::to_string(static_cast<long long>(k == YX_VALKIND_U32 ? v->data.u32 : v->data.i64));
        if (k == YX_VALKIND_DOUBLE)
            return "n:" + std::to_string(v->data.d);
        if (YxValIsObjKind(k))
            return "obj";
        return "kind:" + std::to_string(v->kind);
    }
};

TEST(QuellixScripts, ChunksRunDepthFirstInDocumentOrderWithTheirNames)
{
    ScriptEngine t;
    TestFiles files = {{L"#Data\\Root.xml", "<info version=\"1.0\"/>\n<include>A.xml</include>\n"
                                            "<script>res = (res or '') .. 'r1'</script>\n"
                                            "<script>\n  <include>Lib.lua</include>x = 1\n</script>"},
                       {L"#Data\\A.xml", "<script>res = (res or '') .. 'a'</script>"},
                       {L"#Data\\Lib.lua", "\xEF\xBB\xBFres = res .. 'lib'"}};
    ASSERT_EQ(S_OK, t.Run(files, L"#Data\\Root.xml", t.script)) << t.log.All();
    EXPECT_EQ("s:ar1lib", t.Res());
    EXPECT_EQ((std::vector<std::string>{"#Data\\A.xml(1,9)", "#Data\\Root.xml(3,9)", "#Data\\Lib.lua",
                                        "#Data\\Root.xml(5,29)"}),
              t.ChunkNames());
}

TEST(QuellixScripts, ChunkNameCountsAMultiByteCharacterAsOneColumn)
{
    ScriptEngine t;
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", "<info version=\"1.0\"/><!--\xD0\x96--><script>x=1</script>"}},
                          L"#Data\\Root.xml", t.script));
    EXPECT_EQ((std::vector<std::string>{"#Data\\Root.xml(1,38)"}), t.ChunkNames());
}

TEST(QuellixScripts, AChunksResultDecidesWhetherTheRunGoesOn)
{
    const struct
    {
        const char* code;
        HRESULT hr;
        const char* res;  // the second chunk ran when res is "s:2"
    } cases[] = {
        {"return false", E_FAIL, "nil"},
        {"return true", S_OK, "s:2"},
        {"return nil", S_OK, "s:2"},
        {"return 'text'", S_OK, "s:2"},
        {"return 0x000704C7", S_OK, "s:2"},
        {"return 0x80004005", E_FAIL, "nil"},
        {"return -2147024809", E_INVALIDARG, "nil"},
        {"error('boom')", YX_E_QUI_SCRIPT_RUN, "nil"},
    };
    for (const auto& c : cases)
    {
        ScriptEngine t;
        TestFiles files = {{L"#Data\\Root.xml", std::string("<info version=\"1.0\"/><script>") + c.code +
                                                    "</script><script>res = '2'</script>"}};
        EXPECT_EQ(c.hr, t.Run(files, L"#Data\\Root.xml", t.script)) << c.code;
        EXPECT_EQ(c.res, t.Res()) << c.code;
    }
}

TEST(QuellixScripts, AMissingScriptFileEndsTheLoadNamingIt)
{
    ScriptEngine t;
    EXPECT_TRUE(FAILED(t.RunScript("<include>Gone.lua</include>")));
    EXPECT_EQ(1u, t.log.Count("L3 Script file \"#Data\\Gone.lua\" load error: 0x")) << t.log.All();
}

TEST(QuellixScripts, ASyntaxErrorEndsTheLoadWithMkESyntax)
{
    ScriptEngine t;
    EXPECT_EQ(MK_E_SYNTAX, t.RunScript("x = = 1"));
    EXPECT_EQ(1u, t.log.Count("#Data\\Root.xml(1,30)")) << t.log.All();
}

TEST(QuellixScripts, GlobalsResolveToTheEngineObjectsThenTheApplicationsMembers)
{
    ScriptEngine t;
    ASSERT_EQ(S_OK, t.RunScript("res = type(ui) .. type(sys) .. type(locale) .. tostring(NoSuchName); "
                                "res2 = AppNum + 1"))
        << t.log.All();
    // The application's own "ui" member loses to the engine's object.
    EXPECT_EQ("s:userdatauserdatauserdatanil", t.Res());
    EXPECT_EQ("n:42", t.Res("res2"));

    YxP<IYxDispNameResolver> resolver;
    ASSERT_EQ(S_OK, resolver.Query(t.engine->GetRoot()));
    YxP<IYxDisp> owner;
    YX_DISP_ITEM_INFO info = {};
    EXPECT_EQ(YX_E_NOT_FOUND, resolver->ResolveName("NoSuchName", owner.GetAddressOf(), &info));
    ASSERT_EQ(S_OK, resolver->ResolveName("AppNum", owner.GetAddressOf(), &info));
    YxP<IYxDisp> app;
    app.Query(t.app);
    EXPECT_EQ(app.Get(), owner.Get());
}

TEST(QuellixScripts, SysMembers)
{
    const struct
    {
        const char* expr;
        const char* want;
    } cases[] = {
        // Texts with their terminator; numbers in their bytes.
        {"sys.Base64(sys.Md5('abc'))", "s:FHpmSiypQQkR5hmG0/DVKg"},
        {"sys.Base64(sys.Md5(7))", "s:9b5TCLWeBFt8WzPuiQjPtw"},
        // No padding, no line breaks; foreign characters skipped on decode.
        {"sys.Base64(sys.Base64('QU*J\\nD', true))", "s:QUJD"},
        {"sys.Base64(sys.Base64('QUI=', true))", "s:QUI"},
        {"#sys.Base64(sys.Base64(string.rep('QUJD', 34), true))", "n:136"},
        {"sys.Base64('not bytes')", "nil"},
        {"sys.OsVer & 0x00FFFF00 == OsMajorMinor", "b:true"},
        {"sys.GetPropsCount(nil)", "n:0"},
        {"sys.GetPropsAsJson(nil)", "s:"},
    };
    for (const auto& c : cases)
    {
        ScriptEngine t;
        // What the system reports, packed as scripts compare it.
        OSVERSIONINFOW os = {sizeof(os)};
        ::GetVersionExW(&os);
        t.app->InsertAt(YX_PRM_POS_END, "OsMajorMinor", nullptr)
            ->SetUInt32((os.dwMajorVersion << 16) | (os.dwMinorVersion << 8));
        ASSERT_EQ(S_OK, t.RunScript(std::string("res = ") + c.expr)) << c.expr << t.log.All();
        EXPECT_EQ(c.want, t.Res()) << c.expr;
    }
}

// {a = 1, s = text, sub = {k = k}} as a member of the application object.
void AddBag(IYxPrm* app, const char* name, const char* text, uint32_t k)
{
    YxP<IYxPrm> bag, sub;
    YxPrmCreate(bag.GetAddressOf());
    YxPrmCreate(sub.GetAddressOf());
    bag->InsertAt(YX_PRM_POS_END, "a", nullptr)->SetUInt32(1);
    bag->InsertAt(YX_PRM_POS_END, "s", nullptr)->SetStrPieceA(YxStrPieceA(text, YX_SZ));
    sub->InsertAt(YX_PRM_POS_END, "k", nullptr)->SetUInt32(k);
    YxP<IYxDisp> d;
    d.Query(sub);
    bag->InsertAt(YX_PRM_POS_END, "sub", nullptr)->SetDisp(d);
    d.Query(bag);
    app->InsertAt(YX_PRM_POS_END, name, nullptr)->SetDisp(d);
}

TEST(QuellixScripts, SysPropertyObjects)
{
    const struct
    {
        const char* code;
        const char* res;
        const char* res2;
    } cases[] = {
        {"res = sys.CmpProps(B1, B1, 0); res2 = sys.CmpProps(B1, B2, 0) ~= 0", "n:0", "b:true"},
        {"local f = sys.GetPropsDiffFilter(B1, B2, 0); res = tostring(f.s) .. ',' .. tostring(f.a) .. ',' .. "
         "tostring(f.sub.k); res2 = sys.GetPropsCount(sys.GetPropsDiffFilter(B1, B1, 0))",
         "s:true,nil,true", "n:0"},
        {"local d = sys.SetProps(B1, B2, 0, 0, nil); res = B1.s .. B1.sub.k; res2 = d.s", "s:y2", "s:y"},
        {"sys.SetProps(B1, B2, 0, 0, sys.GetPropsDiffFilter(B1, B3, 0)); res = B1.s .. B1.sub.k", "s:y1", "nil"},
        {"res = sys.GetPropsCount(B1); res2 = sys.GetPropsAsJson(B2)", "n:3",
         "s:{\"a\":1,\"s\":\"y\",\"sub\":{\"k\":2}}"},
    };
    for (const auto& c : cases)
    {
        ScriptEngine t;
        AddBag(t.app, "B1", "x", 1);
        AddBag(t.app, "B2", "y", 2);
        AddBag(t.app, "B3", "y", 1);
        ASSERT_EQ(S_OK, t.RunScript(c.code)) << c.code << t.log.All();
        EXPECT_EQ(c.res, t.Res()) << c.code;
        EXPECT_EQ(c.res2, t.Res("res2")) << c.code;
    }
}

TEST(QuellixScripts, LocaleMembers)
{
    const struct
    {
        const char* expr;
        const char* want;
    } cases[] = {
        {"locale.GetLocaleIdFromISOCode('en')", "n:1033"}, {"locale.GetLocaleIdFromISOCode('EN-gb')", "n:2057"},
        {"locale.GetLocaleIdFromISOCode('ru')", "n:1049"}, {"locale.GetLocaleIdFromISOCode('')", "n:0"},
        {"locale.GetLocaleIdFromISOCode('xx-YY')", "n:0"}, {"locale.GetLangISOCode(1049)", "s:ru"},
        {"locale.GetCountryISOCode(2057)", "s:GB"},        {"#locale.GetAll() > 10", "b:true"},
    };
    for (const auto& c : cases)
    {
        ScriptEngine t;
        ASSERT_EQ(S_OK, t.RunScript(std::string("res = ") + c.expr)) << c.expr << t.log.All();
        EXPECT_EQ(c.want, t.Res()) << c.expr;
    }
}

}  // namespace
