// Layouts with scripts run by the Lua engine: chunk order and names, what a
// chunk's result means for the run, the globals the scripts see, and the
// members of ui, sys and locale called from Lua.
#include "GuiTestUtil.h"

#include "YxGenI/Fbj.h"

#include <gtest/gtest.h>

#include <cstring>

// Records shaped like the settings: plain fields, a nested record, and an
// array of records that each hold a nested record and an array of their own.
class CSysTestGroup : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x7B01;
    static void DescribeFbj(YxFmtDescriber& d, CSysTestGroup* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Enable, YX_VALKIND_BOOL, 0);
        YX_FBJ_MEMBER(d, p, Max, YX_VALKIND_U32, 0);
    }
    bool Enable = false;
    uint32_t Max = 0;
};
YX_FBJ_REGISTER(CSysTestGroup)

class CSysTestArg : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x7B02;
    static void DescribeFbj(YxFmtDescriber& d, CSysTestArg* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Val, YX_VALKIND_STRA, 0);
    }
    YxStrA Val;
};
YX_FBJ_REGISTER(CSysTestArg)

class CSysTestItem : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x7B03;
    static void DescribeFbj(YxFmtDescriber& d, CSysTestItem* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Id, YX_VALKIND_STRA, YX_FMTMEM_KEY);
        YX_FBJ_MEMBER(d, p, Group, YX_VALKIND_REC_FIRST + CSysTestGroup::kFbjTypeId, 0);
        YX_FBJ_MEMBER(d, p, Args, YX_VALKIND_ARR | (YX_VALKIND_REC_FIRST + CSysTestArg::kFbjTypeId), 0);
    }
    YxStrA Id;
    YX_FBJ_REF Group = {nullptr, 0};
    YxP<IYxArr> Args;
};
YX_FBJ_REGISTER(CSysTestItem)

class CSysTestRecord : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0x7B04;
    static void DescribeFbj(YxFmtDescriber& d, CSysTestRecord* p)
    {
        YX_FBJ_BASE(d, p, YxFmtObjBase);
        YX_FBJ_MEMBER(d, p, Num, YX_VALKIND_U32, 0);
        YX_FBJ_MEMBER(d, p, Name, YX_VALKIND_STRA, 0);
        YX_FBJ_MEMBER(d, p, Flag, YX_VALKIND_BOOL, 0);
        YX_FBJ_MEMBER(d, p, Group, YX_VALKIND_REC_FIRST + CSysTestGroup::kFbjTypeId, 0);
        YX_FBJ_MEMBER(d, p, Items, YX_VALKIND_ARR | (YX_VALKIND_REC_FIRST + CSysTestItem::kFbjTypeId), 0);
    }
    uint32_t Num = 0;
    YxStrA Name;
    bool Flag = false;
    YX_FBJ_REF Group = {nullptr, 0};
    YxP<IYxArr> Items;
};
YX_FBJ_REGISTER(CSysTestRecord)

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

// Puts a new CSysTestRecord into the application object as `name`.
void AddRecord(IYxPrm* app, const char* name)
{
    YxP<IYxFbjs> registry;
    ASSERT_EQ(S_OK, YxFbjsCreate(registry.GetAddressOf()));
    ASSERT_EQ(S_OK, registry->RegisterList(g_yxFbjTypeList));
    YxP<IYxFbj> rec;
    ASSERT_EQ(S_OK, YxFbjCreateByType(registry, CSysTestRecord::kFbjTypeId, rec.GetAddressOf()));
    YxP<IYxDisp> d;
    ASSERT_EQ(S_OK, d.Query(rec));
    app->InsertAt(YX_PRM_POS_END, name, nullptr)->SetDisp(d);
}

// A record's content as one line: Num|Name|Flag|Group.Enable/Group.Max|
// Items as Id:Group.Max(Args' Val, ...); ...
const char kRecText[] =
    "function recText(r)\n"
    "  local items = {}\n"
    "  for i = 0, #r.Items - 1 do\n"
    "    local it, args = r.Items[i], {}\n"
    "    for j = 0, #it.Args - 1 do args[#args + 1] = it.Args[j].Val end\n"
    "    items[#items + 1] = it.Id .. ':' .. it.Group.Max .. '(' .. table.concat(args, ',') .. ')'\n"
    "  end\n"
    "  return string.format('%d|%s|%s|%s/%d|%s', r.Num, tostring(r.Name), tostring(r.Flag),\n"
    "                       tostring(r.Group.Enable), r.Group.Max, table.concat(items, ';'))\n"
    "end\n"
    // A failed call of a member gives nothing (the failure goes to the log).
    "function try(f, ...)\n"
    "  return f(...) ~= nil and 'ok' or 'failed'\n"
    "end\n";

// Lua tables copied into records by sys.SetProps: the fields by name, nested
// tables into nested records, sequences into arrays of records; a source
// that does not fit fails the call and leaves the record as it was.
TEST(QuellixScripts, SysSetPropsFromLuaTables)
{
    const char* const kBefore = "R0 = {Num = 7, Name = 'old', Group = {Max = 9}, Items = {{Id = 'o'}}}\n"
                                "sys.SetProps(Rec, R0, 0x80)\n";
    const struct
    {
        const char* code;  // res: the call's outcome, res2: recText(Rec) after it
        const char* res;
        const char* res2;
    } cases[] = {
        // The fields of before, for the cases below.
        {"res = 'ok'", "s:ok", "s:7|old|false|false/9|o:0()"},
        // Flat fields and a nested record; OBJOP_COPY keeps what the table lacks.
        {"res = try(sys.SetProps, Rec, {Num = 1, Flag = true, Group = {Enable = true}}, 0x80)", "s:ok",
         "s:1|old|true|true/9|o:0()"},
        {"res = try(sys.SetProps, Rec, {Name = 'n', Group = {Max = 3}}, 0x100)", "s:ok", "s:7|n|false|false/3|o:0()"},
        // A sequence becomes the array: new records, with their nested record
        // and array filled in turn.
        {"res = try(sys.SetProps, Rec, {Items = {{Id = 'a', Group = {Max = 2}, Args = {{Val = 'x'}, {Val = 'y'}}},"
         " {Id = 'b'}}}, 0x80)",
         "s:ok", "s:7|old|false|false/9|a:2(x,y);b:0()"},
        // An empty table into an array empties it.
        {"res = try(sys.SetProps, Rec, {Items = {}}, 0x80)", "s:ok", "s:7|old|false|false/9|"},
        // The result is the record itself.
        {"local r = sys.SetProps(Rec, {Num = 2}, 0x80) r.Name = 'r' res = Rec.Num", "n:2",
         "s:2|r|false|false/9|o:0()"},
        // A filter limits what is taken.
        {"res = try(sys.SetProps, Rec, {Num = 3, Name = 'f', Group = {Enable = true, Max = 1}}, 0x80, 0,"
         " {Name = true, Group = {Max = true}})",
         "s:ok", "s:7|f|false|false/1|o:0()"},
        // Values that do not fit: an error, and nothing written (Num comes
        // before the bad field in every case).
        {"res = try(sys.SetProps, Rec, {Num = 1, Group = {Max = {}}}, 0x80)", "s:failed",
         "s:7|old|false|false/9|o:0()"},
        {"res = try(sys.SetProps, Rec, {Num = 1, Group = 5}, 0x80)", "s:failed", "s:7|old|false|false/9|o:0()"},
        {"res = try(sys.SetProps, Rec, {Num = 1, Items = {{Id = 'a'}, {Id = {}}}}, 0x80)", "s:failed",
         "s:7|old|false|false/9|o:0()"},
        {"res = try(sys.SetProps, Rec, {Num = 1, Items = 'x'}, 0x80)", "s:failed", "s:7|old|false|false/9|o:0()"},
        // A record makes no fields of names it does not have.
        {"res = try(sys.SetProps, Rec, {Num = 1, Nope = 5}, 0x80)", "s:failed", "s:7|old|false|false/9|o:0()"},
        {"res = try(sys.SetProps, Rec, {Num = 1, Nope = 5}, 0x100)", "s:failed", "s:7|old|false|false/9|o:0()"},
        {"res = try(sys.SetProps, Rec, {Num = 0x100000000}, 0x80)", "s:failed", "s:7|old|false|false/9|o:0()"},
        // OBJOP_SET would drop the fields the table lacks; a record keeps all
        // of its fields, so it refuses, unchanged.
        {"res = try(sys.SetProps, Rec, {Num = 1})", "s:failed", "s:7|old|false|false/9|o:0()"},
        // A table that holds itself ends in an error, not in a hang or a
        // stack overflow, and so does one nested too deep.
        {"local t = {Num = 1} t.Group = t res = try(sys.SetProps, Rec, t, 0x80)", "s:failed",
         "s:7|old|false|false/9|o:0()"},
        {"local t = {} local c = t for i = 1, 100 do c.Group = {} c = c.Group end t.Num = 1 "
         "res = try(sys.SetProps, Rec, t, 0x80)",
         "s:failed", "s:7|old|false|false/9|o:0()"},
        // A Lua table as the destination takes the record's fields.
        {"local t = sys.SetProps({}, Rec.Group) res = tostring(t.Enable) .. t.Max", "s:false9",
         "s:7|old|false|false/9|o:0()"},
        // Comparisons and difference filters take Lua tables too.
        {"res = sys.CmpProps({On = false, Max = 9, Sub = {s = 'x'}}, {On = false, Max = 9, Sub = {s = 'x'}}, 0); "
         "res2 = sys.CmpProps({On = false, Max = 9, Sub = {s = 'x'}}, {On = false, Max = 9, Sub = {s = 'y'}}, 0) ~= 0",
         "n:0", "b:true"},
        {"local f = sys.GetPropsDiffFilter({a = 1, b = {c = 2, d = 3}}, {a = 1, b = {c = 2, d = 4}}, 0) "
         "res = tostring(f.a) .. ',' .. tostring(f.b.c) .. ',' .. tostring(f.b.d)",
         "s:nil,nil,true", "s:7|old|false|false/9|o:0()"},
    };
    for (const auto& c : cases)
    {
        ScriptEngine t;
        AddRecord(t.app, "Rec");
        std::string code = std::string(kRecText) + kBefore + c.code;
        if (!strstr(c.code, "res2"))
            code += "\nres2 = recText(Rec)";
        ASSERT_EQ(S_OK, t.RunScript(code)) << c.code << t.log.All();
        EXPECT_EQ(c.res, t.Res()) << c.code << t.log.All();
        EXPECT_EQ(c.res2, t.Res("res2")) << c.code;
        // A refused copy is named in the log with its failure.
        if (t.Res() == "s:failed")
        {
            EXPECT_EQ(1u, t.log.Count("L3 Call func \"SetProps\": 0x")) << c.code << t.log.All();
        }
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
