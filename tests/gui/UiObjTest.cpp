// The members of ui called from Lua, and the shell-open check of ui.Open.
#include "GuiTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Engine with an application object whose members the scripts see as globals: Data and NoLinks are
// inputs, res and res2 the outputs. RunScript runs a body against it, then Val and Text read the
// outputs. A fresh one per script keeps a change such as a new LocId from reaching the next case.
struct UiEngine : TestEngine
{
    YxP<IYxPrm> app;
    YxP<IYxLuaScript> script;

    UiEngine()
    {
        YxPrmCreate(app.GetAddressOf());
        for (const char* name : {"res", "res2"})
            app->InsertAt(YX_PRM_POS_END, name, nullptr);
        // Data = {N = 5, Links = {UrlProductSupport = ""}}, NoLinks = {N = 1}
        YxP<IYxPrm> data, links, noLinks;
        YxPrmCreate(data.GetAddressOf());
        YxPrmCreate(links.GetAddressOf());
        YxPrmCreate(noLinks.GetAddressOf());
        data->InsertAt(YX_PRM_POS_END, "N", nullptr)->SetUInt32(5);
        links->InsertAt(YX_PRM_POS_END, "UrlProductSupport", nullptr)->SetStrPieceA(YxStrPieceA("", 0));
        noLinks->InsertAt(YX_PRM_POS_END, "N", nullptr)->SetUInt32(1);
        YxP<IYxDisp> d;
        // d is used again for each bag, so each SetDisp has to come before the next Query.
        d.Query(links);
        data->InsertAt(YX_PRM_POS_END, "Links", nullptr)->SetDisp(d);
        d.Query(data);
        app->InsertAt(YX_PRM_POS_END, "Data", nullptr)->SetDisp(d);
        d.Query(noLinks);
        app->InsertAt(YX_PRM_POS_END, "NoLinks", nullptr)->SetDisp(d);
        d.Query(app);
        itf->SetAppObject(d);
        YxLuaScriptCreate(script.GetAddressOf());
    }
    HRESULT RunScript(const std::string& body)
    {
        // The body goes into the XML as it stands, so it must not hold a less-than sign or an
        // ampersand. The values in Ui.loc are Lua: Expr reads N from the object given to
        // GetString, Err raises an error, Ret brings its own return and Bad does not compile. Only
        // Hdr exists in the ru file too.
        TestFiles files = {
            {L"#Data\\Root.xml", "<info version=\"1.0\"/><loc>Ui.loc</loc><items><i eid=\"Win\" class=\"window\"/>"
                                 "</items><script>" +
                                     body + "</script>"},
            {L"en\\#Data\\Ui.loc", "[Common]\nHdr=\"Header\"\nTbl={a = 1, b = 'two'}\n"
                                   "Expr=\"n=\" .. tostring(N)\nErr=error('no')\nRet=return 'r' .. 1\nBad=1 +\n"},
            {L"ru\\#Data\\Ui.loc", "[Common]\nHdr=\"\xD0\x97\"\n"}};
        return Run(files, L"#Data\\Root.xml", script);
    }
    YX_VAL* Val(const char* name) { return app->GetAt(app->FindByName(name), nullptr); }
    // Gives the member as text whatever kind it holds, so the number 1049 compares equal to
    // "1049". A missing or empty member reads "nil", and a value that cannot be converted gives
    // its kind number, which then shows in the failed comparison.
    std::string Text(const char* name)
    {
        YX_VAL t(YX_VALKIND_STRA);
        YX_VAL* v = Val(name);
        if (!v || YxValOwnedKind(v->kind) == YX_VALKIND_EMPTY)
            return "nil";
        if (FAILED(YxValAssign(&t, YX_VALKIND_STRA, v, YX_OBJOP_SET, YX_VALLEVEL_KIND | YX_VALLEVEL_DATA, nullptr)))
            return "kind:" + std::to_string(v->kind);
        YxStrPieceA p = t.GetStrPieceA();
        return std::string(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0);
    }
};

TEST(QuellixUi, MembersFromLua)
{
    // Results are compared as text. The 2147500033 from CopyTextToClipboard is E_NOTIMPL,
    // 0x80004001, as an unsigned number. ItemsList is indexed from 0 in Lua, and LocIdList has two
    // entries, for the en and ru files.
    const struct
    {
        // Two layers of escaping apply: four backslashes here are two in the Lua source and one in
        // the key Common\Hdr.
        const char* code;
        const char* res;
        const char* res2;
    } cases[] = {
        {"res = ui.IsFieldValid(Data, 'Links.UrlProductSupport'); res2 = ui.IsFieldValid(NoLinks, "
         "'Links.UrlProductSupport')",
         "true", "false"},
        {"res = ui.IsFieldValid(Data, 'Links.Other'); res2 = tostring(ui.IsFieldValid(Data, ''))", "false", "nil"},
        {"res = ui.IsFieldValid(nil, 'N'); res2 = ui.IsFieldValid(Data, 'N')", "false", "true"},
        // Lua tables: dotted paths through nested tables, whatever the last value.
        {"local t = {a = {b = {c = false}}} res = ui.IsFieldValid(t, 'a.b.c'); res2 = ui.IsFieldValid(t, 'a.b.x')",
         "true", "false"},
        {"local t = {a = {b = {c = 1}}} res = ui.IsFieldValid(t, 'a.x.c'); res2 = ui.IsFieldValid(t, 'a.b')", "false",
         "true"},
        {"local t = {a = 5, e = {}} res = ui.IsFieldValid(t, 'a.b'); res2 = ui.IsFieldValid(t, 'e.b')", "false",
         "false"},
        {"res = ui.IsFieldValid({Links = Data.Links}, 'Links.UrlProductSupport'); "
         "res2 = ui.IsFieldValid({a = {f = function() end}}, 'a.f')",
         "true", "true"},
        {"res = ui.GetString('Hdr'); res2 = tostring(ui.GetString('Missing'))", "Header", "nil"},
        {"local t = ui.GetString('Tbl'); res = type(t) .. t.b; res2 = ui.GetString('Ret')", "tabletwo", "r1"},
        {"res = ui.GetString('Expr', nil, Data); res2 = tostring(ui.GetString('Err'))", "n=5", "nil"},
        {"res = tostring(ui.GetString('Bad')); res2 = ui.GetString('Common\\\\Hdr')", "nil", "Header"},
        {"ui.LocId = 1049; res = ui.LocId; res2 = ui.GetString('Hdr')", "1049", "\xD0\x97"},
        {"res = tostring(ui.LoadItem('Nope')); res2 = #ui.ItemsList", "nil", "1"},
        {"res = ui.ItemsList[0].id .. '/' .. ui.ItemsList[0].class; res2 = #ui.LocIdList", "Win/window", "2"},
        {"res = tostring(ui.Msg(nil, nil)); res2 = tostring(ui.Msg(nil))", "nil", "nil"},
        {"res = #ui.GetHresText(0x80070002) > 0; res2 = ui.CopyTextToClipboard('x')", "true", "2147500033"},
        {"ui.UpdateData(true); ui.PopupMsg(nil, nil); res = tostring(ui.GetImage('Main', 0)); "
         "res2 = type(ui.IsThemed)",
         "nil", "boolean"},
        {"res = ui.GetValueAsUnsecuredString(12); res2 = ui.GetValueAsUnsecuredString(ui.ValWithFlags('s', 0x10, 0))",
         "12", "s"},
    };
    for (const auto& c : cases)
    {
        UiEngine t;
        ASSERT_EQ(S_OK, t.RunScript(c.code)) << c.code << "\n" << t.log.All();
        EXPECT_EQ(c.res, t.Text("res")) << c.code << "\n" << t.log.All();
        EXPECT_EQ(c.res2, t.Text("res2")) << c.code;
    }
}

// None of the three failures stops the script: each leaves one level 3 line, and the assignment
// after them still runs.
TEST(QuellixUi, NotFoundTextsAreLoggedAndTheScriptGoesOn)
{
    UiEngine t;
    ASSERT_EQ(S_OK, t.RunScript("ui.GetString('Nothing'); ui.LoadItem('Nope'); ui.GetString('Err'); res = 'on'"));
    // A value that raises an error is named by its file, section and key.
    EXPECT_EQ(1u, t.log.Count("L3 #Data\\Ui.loc(Common\\Err): ")) << t.log.All();
    EXPECT_EQ("on", t.Text("res"));
    // A key without a section is looked up under Common, so the line names Common\Nothing.
    EXPECT_EQ(1u, t.log.Count("L3 Can't find loc id \"Common\\Nothing\"")) << t.log.All();
    EXPECT_EQ(1u, t.log.Count("L3 Item \"Nope\" not found")) << t.log.All();
}

// The second argument is the bits to set, the third the bits to clear. In the nested call 0x16 is
// set first and then 0x10 is masked out, which leaves 0x06; the text is untouched.
TEST(QuellixUi, ValWithFlags_SetsOrMasksTheFlags)
{
    UiEngine t;
    ASSERT_EQ(S_OK, t.RunScript("res = ui.ValWithFlags('abc', 0x10, 0); "
                                "res2 = ui.ValWithFlags(ui.ValWithFlags('abc', 0x16, 0), 0, 0x10)"))
        << t.log.All();
    EXPECT_EQ(0x10u, t.Val("res")->flags);
    EXPECT_EQ(0x06u, t.Val("res2")->flags);
    EXPECT_EQ("abc", t.Text("res2"));
}

TEST(QuellixUi, TraceWritesAtTheLevelWithPercentDoubled)
{
    UiEngine t;
    ASSERT_EQ(S_OK, t.RunScript("ui.Trace(2, 'at 100% now'); ui.Trace(3, 'bad')"));
    EXPECT_EQ(1u, t.log.Count("L2 Script trace: at 100%% now")) << t.log.All();
    EXPECT_EQ(1u, t.log.Count("L3 Script trace: bad")) << t.log.All();
    // With the log closed the call is made directly, without a script: it must still succeed, and
    // the number of lines must not change.
    t.log.m_open = false;
    size_t before = t.log.m_lines.size();
    YX_VAL args[2];
    args[0].SetUInt32(1);
    EXPECT_EQ(S_OK, t.engine->GetUi()->Invoke(YxDispName("Trace"), 2, args, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(before, t.log.m_lines.size());
}

TEST(QuellixUi, ReadOnlyMembersRefuseAssignment)
{
    UiEngine t;
    for (const char* name : {"ItemsList", "LocIdList", "IsThemed"})
    {
        YX_VAL v;
        EXPECT_EQ(E_NOTIMPL, t.engine->GetUi()->Invoke(YxDispName(name), 1, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr))
            << name;
    }
    YX_VAL v;
    EXPECT_EQ(E_NOTIMPL, t.engine->GetSys()->Invoke(YxDispName("OsVer"), 1, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    EXPECT_EQ(E_NOTIMPL, t.engine->GetRoot()->Invoke(YxDispName("ui"), 1, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr));
    // These counts pin the size of each object's member list; adding or removing a member means
    // changing the number here.
    EXPECT_EQ(23u, t.engine->GetUi()->GetItemCount());
    EXPECT_EQ(13u, t.engine->GetSys()->GetItemCount());
    EXPECT_EQ(5u, t.engine->GetLocale()->GetItemCount());
    EXPECT_EQ(3u, t.engine->GetRoot()->GetItemCount());
}

// ui.Open hands the shell web addresses and existing files and folders only.
TEST(QuellixUiOpen, OnlyHttpHttpsOrAnExistingPath)
{
    wchar_t temp[MAX_PATH];
    ASSERT_TRUE(::GetTempPathW(MAX_PATH, temp));
    std::wstring folder(temp);
    // GetTempPathW ends its result with a backslash. It is cut so that the folder is checked by
    // its plain name and the file path gets exactly one separator.
    folder.resize(folder.size() - 1);  // without its trailing backslash
    std::wstring file = folder + L"\\yx-open-check.txt";
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    ::CloseHandle(h);
    const struct
    {
        std::wstring object;
        HRESULT hr;
    } cases[] = {
        {L"http://example.com/a?b=1", S_OK},
        {L"https://example.com/", S_OK},
        {L"HTTPS://example.com/", S_OK},
        {L"http:example.com", E_ACCESSDENIED},
        {L"https://", E_ACCESSDENIED},
        {L"mailto:someone@example.com", E_ACCESSDENIED},
        {L"file:///C:/Windows/System32/calc.exe", E_ACCESSDENIED},
        {L"javascript:alert(1)", E_ACCESSDENIED},
        {L"ms-settings:display", E_ACCESSDENIED},
        {L"cmd.exe /c calc", E_ACCESSDENIED},
        {L"C:\\no\\such\\file.txt", E_ACCESSDENIED},
        {file, S_OK},
        {folder, S_OK},
        {L"", E_INVALIDARG},
    };
    for (const auto& c : cases)
    {
        YxStrW target;
        EXPECT_EQ(c.hr, YxQuellixCheckOpenTarget(c.object.c_str(), target)) << Narrow(c.object.c_str());
    }
    ::DeleteFileW(file.c_str());

    // The same check seen from Lua: the refusal is logged at level 2 with E_ACCESSDENIED,
    // 0x80070005, and the script goes on.
    UiEngine t;
    ASSERT_EQ(S_OK, t.RunScript("ui.Open(nil, 'javascript:alert(1)', ''); res = 'on'"));
    EXPECT_EQ("on", t.Text("res"));
    EXPECT_EQ(1u, t.log.Count("L2 Open of \"javascript:alert(1)\" refused: 0x80070005")) << t.log.All();
}

}  // namespace
