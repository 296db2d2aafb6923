// The common script library and item templates (res/Data/Common.xml and
// Common.lua with the texts of res/Loc/Common.*.loc, read from the source
// tree) run by the real engine: the
// helpers evaluated case by case, the button panel's apply flow driven
// through its buttons, and the dialog templates opened as real windows and
// photographed.
#include "EngineHost.h"
#include "GuiTestUtil.h"
#include "LuaProbe.h"
#include "ItemClasses.h"
#include "WinTestUtil.h"

#include "script/LuaScript.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadSource(const char* unixPath)
{
    std::string win = std::string("Z:") + unixPath;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    // Binary mode hands the engine the bytes as they are on disk. Text mode would turn CR LF into
    // LF on Windows.
    std::ifstream f(win, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Builds the root document around the library. Common.xml is included ahead of the test's own
// script, and the items follow as possible bases for ui.LoadItem. Both arguments are pasted in
// unescaped, so they must already be well formed for the place they land in.
std::string Root(const char* script, const char* items = "")
{
    return std::string("<info version=\"1.2\"/><include>Common.xml</include><script>") + script +
           "</script><items>" + items + "</items>";
}

// Pairs the names the engine asks for with their contents. The language moves from the file name
// to the folder: Common.1033.loc is served as en\Loc\Common.loc and Common.1049.loc as
// ru\Loc\Common.loc. The sources are read again on each call, so an edit to them needs no copying
// step before the tests see it.
TestFiles Files(const std::string& root)
{
    return {{L"#Data\\Root.xml", root},
            {L"#Data\\Common.xml", ReadSource(YX_RES_DIR "/Data/Common.xml")},
            {L"#Data\\Common.lua", ReadSource(YX_RES_DIR "/Data/Common.lua")},
            {L"en\\Loc\\Common.loc", ReadSource(YX_RES_DIR "/Loc/Common.1033.loc")},
            {L"ru\\Loc\\Common.loc", ReadSource(YX_RES_DIR "/Loc/Common.1049.loc")}};
}

using yxcommon::Eval;

// Googletest makes a new fixture object for each test, so Lua globals, open windows and log lines
// do not carry over from one test to the next. Within a test they do: the script object stays the
// same from Run to the last Eval.
class CommonLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yxgt::EnsureModuleWin();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // script without checking it for null.
        ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    }
    // The engine runs the document in the fixture's own script object. That is why a later Eval on
    // it can reach the library's functions as well as the globals of the test's script.
    HRESULT Run(const std::string& root) { return t.Run(Files(root), L"#Data\\Root.xml", script); }
    // Returns the root item of the single open top window. With no window, with two or more, or
    // with a top that is not a CGuiTop, the result is null, so a test that opens windows in turn
    // has to let the earlier one go first. The caller gets a plain pointer and must not release
    // it.
    CGuiItem* OnlyTop()
    {
        const auto& tops = t.engine->GetGuiHost()->Loop().GetTops();
        CGuiTop* top = tops.size() == 1 ? dynamic_cast<CGuiTop*>(tops[0].Get()) : nullptr;
        return top ? top->GetTopItem() : nullptr;
    }

    // Members are destroyed in reverse order, so the fixture lets go of its script reference
    // before the engine is destroyed. Keep the engine first.
    TestEngine t;
    YxP<IYxLuaScript> script;
};

TEST_F(CommonLibrary, LoadsWithoutErrors)
{
    ASSERT_EQ(S_OK, Run(Root(""))) << t.log.All();
    // The load can return S_OK and still have logged something, so the log is checked as well for
    // entries marked "L3 ".
    EXPECT_EQ(0u, t.log.Count("L3 ")) << t.log.All();
    // Every template is there under its name.
    std::string names = Eval(script, "local s = '' for _, i in pairs(ui.ItemsList) do s = s .. i.id .. ' ' end return s");
    // The list puts a space after each id, and the search includes it. Without the space "Tab"
    // would be found inside "TabPage" and "Edit" inside "EditMultiline", even if the shorter
    // template were gone.
    for (const char* eid : {"EditMultiline", "Edit", "Button", "Combo", "Check", "Dialog", "Tab", "TabPage", "Separator",
                            "TextDescr", "Progress", "WebBrowser", "ButtonPanel", "ButtonWizardPanel", "SupportPanel",
                            "ProblemResolvingWindowBase"})
        EXPECT_NE(std::string::npos, names.find(std::string(eid) + " ")) << eid << " in " << names;
}

// All the bodies run one after another in one Lua state, so their order matters. The support site
// cases depend on it: the first https case defines RmtCfgFld_GetLoc and remoteCfg as globals, the
// next two call remoteCfg again, and the last one sets ExtPrms back to nil.
TEST_F(CommonLibrary, HelpersAndConstants)
{
    ASSERT_EQ(S_OK, Run(Root(""))) << t.log.All();
    // Some results worked out: 1049 is 0x419, whose low ten bits are 0x19, so PRIMARYLANGID gives
    // 25; 2057 is 0x809, which gives 2 above those bits and 9 in them. bitCheck(6, 3) is true
    // because 6 and 3 share bit 2, so one common bit is enough. -2147024891 is 0x80070005 read as
    // a signed number, which is why it must behave like E_ACCESSDENIED.
    static const struct
    {
        // A Lua chunk that must return its answer. Several answers are joined into one string, so
        // "300" for getCount stands for the three counts 3, 0 and 0. Lists of the program count
        // from 0 and Lua tables from 1, hence c[1] is compared with a[0].
        const char* body;
        // The result as Eval turns it into text: nil reads "nil" and a boolean "true" or "false".
        // Characters outside ASCII are given as UTF-8 bytes.
        const char* want;
    } kCases[] = {
        // Constants the scripts and texts compare with.
        {"return MSG_QUESTION == (MSG_QUESTION_YES | MSG_QUESTION_NO)", "true"},
        {"return string.format('%X', MSG_QUESTION_CANCELRETRYCONTINUE)", "5400"},
        {"return string.format('%X', E_HOTKEY_ALREADY_REGISTERED)", "80070581"},
        {"return string.format('%X %X %X', VK_CHAR_A, VK_CHAR_Z, VK_CHAR_V)", "41 5A 56"},
        {"return string.format('%X %X %X %X', VK_F1, VK_F24, VK_NUMPAD0, VK_NUMPAD9)", "70 87 60 69"},
        {"return string.format('%X %X %X %X', VK_OEM_PLUS, VK_OEM_1, VK_OEM_8, VK_PAUSE)", "BB BA DF 13"},
        {"return string.format('%X %X %X', VK_BACK, VK_NUMLOCK, VK_SNAPSHOT)", "8 90 2C"},
        {"return BULLET .. SYMB_UP .. SYMB_DOWN", "\xE2\x80\xA2\xE2\x86\x91\xE2\x86\x93"},
        {"return g_ActiveWnd", "nil"},
        // IF and conditional links.
        {"return IF(true, 'a', 'b') .. IF(nil, 'a', 'b') .. IF(false, 'a', 'b')", "abb"},
        {"return conditionalLink(true, \"onclick='x()'\", 'docs')", "<a onclick='x()'>docs</a>"},
        {"return conditionalLink(false, \"onclick='x()'\", 'docs')", "docs"},
        // Objects: Lua tables and the program's objects alike.
        {"return tostring(isObj({})) .. tostring(isObj(5)) .. tostring(isObj('s')) .. tostring(isObj(nil))",
         "truefalsefalsefalse"},
        {"return isObj(locale.GetAll()) and isObj(locale.GetAll()[0])", "true"},
        {"return tostring(isObjEmpty({})) .. tostring(isObjEmpty({1})) .. tostring(isObjEmpty({a = 1}))",
         "truefalsefalse"},
        {"return getCount({1, 2, a = 3}) .. getCount({}) .. getCount(nil)", "300"},
        {"return getCount(locale.GetAll()) == #locale.GetAll() and getCount(locale.GetAll()) > 0", "true"},
        // Deep copies: the copy shares nothing with the source.
        {"local s = {a = {b = 1}, 5, 6} local c = copyData(s) c.a.b = 2 c[1] = 0 "
         "return s.a.b .. s[1] .. c.a.b .. c[2] .. tostring(c.a ~= s.a)",
         "1526true"},
        {"local a = locale.GetAll() local c = copyData(a) "
         "return type(c) == 'table' and type(c[1]) == 'table' and #c == #a and c[1].Code == a[0].Code "
         "and c[#c].LocaleId == a[#a - 1].LocaleId",
         "true"},
        {"return copyData(7) .. copyData('x')", "7x"},
        // addData: numbered members appended, named ones set, a filter selects.
        {"local d = {1, x = 1} addData(d, {7, 8, x = 2, y = 3}) return table.concat(d, ',') .. ';' .. d.x .. d.y",
         "1,7,8;23"},
        {"local d = {} local s = {o = {1}} addData(d, s) s.o[1] = 9 return d.o[1]", "1"},
        {"local d = addData({}, {a = 1, b = 2, 3}, function(k) return k == 'a' end) "
         "return tostring(d.a) .. tostring(d.b) .. tostring(d[1])",
         "1nilnil"},
        {"local s = {} s.self = s local c = copyData(s) return type(c.self)", "table"},  // a cycle is cut
        // Bits.
        {"return bitEnable(5, 4, false) .. ' ' .. bitEnable(1, 4, true) .. ' ' .. bitEnable(1, 1, true)", "1 5 1"},
        {"return tostring(bitCheck(5, 4)) .. tostring(bitCheck(5, 2)) .. tostring(bitCheck(6, 3))", "truefalsetrue"},
        // HRESULTs, also in their signed form.
        {"return tostring(HRES_FAIL(E_ACCESSDENIED)) .. tostring(HRES_FAIL(S_FALSE)) .. tostring(HRES_FAIL(-2147024891))",
         "truefalsetrue"},
        {"return tostring(HRES_OK(S_OK)) .. tostring(HRES_OK(S_FALSE)) .. tostring(HRES_OK(E_NOTIMPL))",
         "truefalsefalse"},
        {"return tostring(HRES_TO_FAIL(S_ACCESSDENIED) == E_ACCESSDENIED) .. tostring(HRES_TO_FAIL(S_TIMEOUT) == E_TIMEOUT)",
         "truetrue"},
        // Language ids and OS versions.
        {"return PRIMARYLANGID(1049) .. ' ' .. SUBLANGID(2057) .. ' ' .. PRIMARYLANGID(2057)", "25 2 9"},
        {"return string.format('%X %X', OSVER_VER_MAKE(6, 1), OSVER_VER(0x7F0A00FF))", "60100 A0000"},
        {"return OSVER_VER(sys.OsVer) >= OSVER_VER_MAKE(5, 1)", "true"},
        // Hot keys: Win, Shift, Control, Alt in this order, then the key.
        {"return getAppHotKeyText({Modifiers = MOD_CONTROL | MOD_ALT, Key = VK_CHAR_V})", "Control + Alt + V"},
        {"return getAppHotKeyText({Modifiers = MOD_ALT | MOD_SHIFT | MOD_WIN | MOD_CONTROL, Key = VK_F1})",
         "Win + Shift + Control + Alt + F1"},
        {"return getAppHotKeyText({Modifiers = 0, Key = VK_PAUSE})", "Pause Break"},
        {"return getAppHotKeyText({Modifiers = MOD_SHIFT, Key = VK_OEM_PLUS})", "Shift + +"},
        {"return getAppHotKeyText({Modifiers = 0, Key = VK_NUMPAD7})", "Numpad 7"},
        {"return getAppHotKeyText({Modifiers = 0, Key = 0})", "None"},
        {"return getAppHotKeyText({Modifiers = MOD_WIN, Key = 0xE9})", "Win + 0xE9"},
        {"return getAppHotKeyText(nil)", "None"},
        // Texts of results and languages.
        {"local s = getHresText(E_ACCESSDENIED) return s:find('The error code is 0x80070005, in case you need it.', 1, true) "
         "~= nil and #s > 60",
         "true"},
        {"return getHresText(-2147024891) == getHresText(E_ACCESSDENIED)", "true"},
        {"return getLangNameFromCode('en'):find('English') ~= nil", "true"},
        // Message parameters.
        {"local a = msgPrmsMerge('hi', {name = 'N'}) return a.text .. a.name", "hiN"},
        {"local a = msgPrmsMerge({text = 't', type = MSG_ERROR}, {name = 'N'}) return a.text .. a.type .. a.name",
         "t3N"},
        {"local a = msgPrmsMerge('only') return a.text", "only"},
        // The support site: only a web address of the remote configuration
        // (a property bag of the program, as the remote configuration is).
        {"ExtPrms = nil return tostring(SupportPanel_SupportUrl())", "nil"},
        {"RmtCfgFld_GetLoc = function(c, p) return c.Links.UrlProductSupport end "
         "function remoteCfg(url) local b = locale.GetAll()[0] b.Links = {UrlProductSupport = url} return b end "
         "ExtPrms = remoteCfg('https://support.example/') return SupportPanel_SupportUrl()",
         "https://support.example/"},
        {"ExtPrms = remoteCfg('C:\\\\Windows\\\\System32\\\\cmd.exe') return tostring(SupportPanel_SupportUrl())", "nil"},
        {"ExtPrms = remoteCfg('http://support.example/') return tostring(SupportPanel_SupportUrl())", "nil"},
        {"ExtPrms = locale.GetAll()[0] local r = tostring(SupportPanel_SupportUrl()) ExtPrms = nil return r", "nil"},
        // The current top window.
        {"return TryActivateTopWindow()", "false"},
        {"SetTopWindow(nil) return tostring(g_ActiveWnd) .. tostring(TryActivateTopWindow())", "nilfalse"},
    };
    // EXPECT lets the remaining cases run after a failure, and the body is printed because the
    // table rows have no names.
    for (const auto& c : kCases)
        EXPECT_EQ(c.want, Eval(script, c.body)) << c.body << "\n" << t.log.All();
}

// The same chunk is evaluated before and after the language changes, with no second Run. The key
// names must therefore be looked up at the time of the call; names stored while the library loads
// would still be English in the second half.
TEST_F(CommonLibrary, HotKeyTextsFollowTheLanguage)
{
    ASSERT_EQ(S_OK, Run(Root(""))) << t.log.All();
    const std::string hotKey = "return getAppHotKeyText({Modifiers = MOD_CONTROL | MOD_ALT, Key = VK_CHAR_V})";
    EXPECT_EQ("Control + Alt + V", Eval(script, hotKey));
    // 0x419 is 1049, the language id of the Russian texts that Files supplies.
    ASSERT_EQ(S_OK, t.itf->SetLocId(0x419));
    EXPECT_EQ("Ctrl + Alt + V", Eval(script, hotKey));
    EXPECT_EQ("\xD0\x9D\xD0\xB5\xD1\x82", Eval(script, "return getAppHotKeyText({Modifiers = 0, Key = 0})"));
}

// A dialog made of the templates, editing data as the settings windows do:
// a check bound to Settings.Flag, an item whose own apply can fail, and the
// button panel with its Apply button loaded. The window's apply records the
// order of the calls in `trace`.
const char kApplyItems[] =
    "<i eid='ApplyDlg' base='Dialog' text='\"Apply test\"' onapply='windowApply(Settings, SettingsOrig)'>"
    "  <i id='Flag' base='Check' text='\"Flag\"' value='Settings.Flag'/>"
    "  <i id='Part' onapply='partApply()'/>"
    "  <i id='Panel' base='ButtonPanel'><ib eid='BtnApply' load='true'/></i>"
    "</i>"
    "<i eid='PlainDlg' base='Dialog' text='\"Plain\"' onapply='windowApply()'>"
    "  <i id='Panel' base='ButtonPanel'/>"
    "</i>";

// Each callback adds a word to the global trace, so one string comparison checks both which calls
// were made and their order. applyData builds new tables on every call, so one window's edits
// cannot reach another's. windowApply copies Flag into the original data, which is what makes the
// two sets equal after an apply; PlainDlg calls it without arguments, and then it only leaves its
// trace. partApply returns false on failure and nothing otherwise.
const char kApplyScript[] =
    "trace = '' failPart = false\n"
    "function windowApply(data, orig)\n"
    "  trace = trace .. 'apply,'\n"
    "  if data then orig.Flag = data.Flag end\n"
    "end\n"
    "function partApply()\n"
    "  if failPart then trace = trace .. 'partfail,' return false end\n"
    "end\n"
    "function applyData(endResult)\n"
    "  return { Settings = { Flag = false }, SettingsOrig = { Flag = false },\n"
    "    OnApplyBegin = function(item, top) trace = trace .. 'begin,' end,\n"
    "    OnApplyEnd = function(item, top, res) trace = trace .. 'end:' .. tostring(res) .. ',' return endResult end }\n"
    "end\n";

// Follows one window through its states: unchanged, changed, failed apply, failed OK, successful
// apply, closing OK. Each step starts from the state the one before left behind, so the steps
// cannot be reordered. Trace is emptied before each click that is checked through it.
TEST_F(CommonLibrary, ButtonPanel_AppliesBetweenBeginAndEndAndStopsOnAFailure)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    ASSERT_EQ(S_OK, Run(Root(kApplyScript, kApplyItems))) << t.log.All();
    // wnd is a Lua global on purpose: the later Eval calls are separate chunks, and the last one
    // asks this same window for its result.
    ASSERT_EQ("true", Eval(script, "wnd = ui.LoadItem('ApplyDlg', nil, applyData(nil)) return wnd ~= nil")) << t.log.All();
    CGuiItem* top = OnlyTop();
    ASSERT_TRUE(top && top->GetClass());
    HWND wnd = top->GetClass()->GetHwnd();
    ASSERT_TRUE(yxgt::PumpUntil([&] { return ::IsWindowVisible(wnd) != FALSE; }, 3000));
    // Finds the window handle of an item by its dotted path from the top item. A path that does
    // not resolve, or an item without a window class, gives null, which the assertion below turns
    // into a clear failure.
    auto hwndOf = [&](const char* path) {
        CGuiItem* it = top->ResolvePath(path);
        return it && it->GetClass() ? it->GetClass()->GetHwnd() : nullptr;
    };
    HWND ok = hwndOf("Panel.BtnOK"), cancel = hwndOf("Panel.BtnCancel"), apply = hwndOf("Panel.BtnApply");
    HWND flag = hwndOf("Flag");
    ASSERT_TRUE(ok && cancel && apply && flag);
    EXPECT_EQ(L"OK", yxgt::WindowText(ok));
    EXPECT_EQ(L"Apply", yxgt::WindowText(apply));

    // Nothing changed: Apply is disabled and Cancel reads "Close".
    yxgt::Pump(200);
    // Both Flag values start as false, so there is no difference to apply. The fixed pump before
    // this gives the panel time to update, since a state that should stay as it is offers no event
    // to wait for.
    EXPECT_FALSE(::IsWindowEnabled(apply));
    EXPECT_EQ(L"Close", yxgt::WindowText(cancel));

    // A change enables Apply; Cancel reads "Cancel".
    ::SendMessageW(flag, BM_CLICK, 0, 0);
    // The click itself is handled before SendMessageW returns, but the button's state may follow
    // later, so messages are pumped until it changes or three seconds pass.
    ASSERT_TRUE(yxgt::PumpUntil([&] { return ::IsWindowEnabled(apply) != FALSE; }, 3000)) << t.log.All();
    EXPECT_EQ(L"Cancel", yxgt::WindowText(cancel));
    std::wstring shot = yxgt::SaveScreenshot(wnd, L"Common_ButtonPanel_Changed");
    EXPECT_FALSE(shot.empty());

    // A failing item stops the window's own apply; OnApplyEnd still sees the
    // result; the data stay changed.
    Eval(script, "failPart = true trace = ''");
    ::SendMessageW(apply, BM_CLICK, 0, 0);
    // SendMessageW returns after the click has been handled, so the trace is complete here.
    // "apply," is missing because partApply returned false before windowApply had its turn.
    EXPECT_EQ("begin,partfail,end:false,", Eval(script, "return trace"));
    // Flag is still true in Settings and false in SettingsOrig, so there is still something to
    // apply.
    EXPECT_TRUE(yxgt::PumpUntil([&] { return ::IsWindowEnabled(apply) != FALSE; }, 1000));
    // OK with a failing apply keeps the window open.
    Eval(script, "trace = ''");
    ::SendMessageW(ok, BM_CLICK, 0, 0);
    EXPECT_EQ("begin,partfail,end:false,", Eval(script, "return trace"));
    EXPECT_TRUE(::IsWindowVisible(wnd));

    // Apply succeeds: begin, apply, end in this order; the data are the same
    // again, so Apply is disabled and Cancel becomes Close.
    Eval(script, "failPart = false trace = ''");
    ::SendMessageW(apply, BM_CLICK, 0, 0);
    // windowApply has now set SettingsOrig.Flag to true, the value in Settings. With that the
    // difference is gone, which the next two waits see on the buttons.
    EXPECT_EQ("begin,apply,end:true,", Eval(script, "return trace"));
    ASSERT_TRUE(yxgt::PumpUntil([&] { return !::IsWindowEnabled(apply); }, 3000)) << t.log.All();
    EXPECT_TRUE(yxgt::PumpUntil([&] { return yxgt::WindowText(cancel) == L"Close"; }, 3000));
    shot = yxgt::SaveScreenshot(wnd, L"Common_ButtonPanel_Applied");

    // OK with Apply disabled closes without applying, with the result true.
    Eval(script, "trace = ''");
    ::SendMessageW(ok, BM_CLICK, 0, 0);
    EXPECT_EQ("", Eval(script, "return trace"));
    EXPECT_TRUE(yxgt::PumpUntil([&] { return !::IsWindowVisible(wnd); }, 3000));
    // The window is already closed, so WaitForClose has only to report the result that OK left.
    EXPECT_EQ("true", Eval(script, "return wnd.WaitForClose()"));
    EXPECT_EQ(0u, t.log.Count("L3 ")) << t.log.All();
}

// Calls ButtonPanel_Apply directly with the button and the window, because a click would not show
// its return value. Only an explicit false counts as a refusal: nil, true or a missing callback
// lets the apply succeed.
TEST_F(CommonLibrary, ButtonPanel_ExplicitFalseFromBeginOrEndFailsTheApply)
{
    ASSERT_EQ(S_OK, Run(Root(kApplyScript, kApplyItems))) << t.log.All();
    static const struct
    {
        // A Lua expression, pasted in as the data argument of ui.LoadItem. It is evaluated anew
        // for its case, so the fourth row can change the table it gets from applyData without
        // affecting other rows.
        const char* data;
        // The value of ButtonPanel_Apply as text. In the second row it is false although the trace
        // says "end:true,": the window's apply had succeeded, and OnApplyEnd then turned the
        // overall result down.
        const char* wantResult;
        // A false from OnApplyBegin ends the call at once, so that row has neither "apply," nor
        // "end:". The last row has no callbacks, which leaves "apply," alone.
        const char* wantTrace;
    } kCases[] = {
        {"applyData(nil)", "true", "begin,apply,end:true,"},
        {"applyData(false)", "false", "begin,apply,end:true,"},
        {"applyData(true)", "true", "begin,apply,end:true,"},
        {"(function() local d = applyData(nil) d.OnApplyBegin = function() trace = trace .. 'begin,' return false end "
         "return d end)()",
         "false", "begin,"},
        {"{ Settings = { Flag = true }, SettingsOrig = { Flag = false } }", "true", "apply,"},
    };
    for (const auto& c : kCases)
    {
        // The window is opened, applied and closed in one chunk. The result is kept in r before
        // the close, and trace is a global so that the second Eval can still read it.
        std::string body = std::string("trace = '' local w = ui.LoadItem('ApplyDlg', nil, ") + c.data +
                           ") local r = ButtonPanel_Apply(w.Panel.BtnApply, w) w.Close(false) return tostring(r)";
        EXPECT_EQ(c.wantResult, Eval(script, body)) << c.data << t.log.All();
        EXPECT_EQ(c.wantTrace, Eval(script, "return trace")) << c.data;
        // Lets the messages of the closed window be handled before the next case opens another.
        yxgt::Pump(50);
    }
}

// Covers the panel as PlainDlg has it, with no BtnApply loaded. No data is passed either, so there
// are no callbacks and the trace can hold no more than "apply,".
TEST_F(CommonLibrary, ButtonPanel_WithoutApplyButtonAppliesOnOkAndCancelClosesWithoutIt)
{
    ASSERT_EQ(S_OK, Run(Root(kApplyScript, kApplyItems))) << t.log.All();
    // No Apply button: there are always changes to apply.
    EXPECT_EQ("Cancel", Eval(script, "local w = ui.LoadItem('PlainDlg') local s = w.Panel.BtnCancel.text "
                                     "w.Close(false) return s"));
    yxgt::Pump(50);
    // The expected text joins two answers: "true" is the result the window closed with, and
    // "apply," shows that windowApply ran once on the way.
    EXPECT_EQ("true apply,", Eval(script, "trace = '' local w = ui.LoadItem('PlainDlg') "
                                          "ButtonPanel_Ok(w.Panel.BtnOK, w) return tostring(w.WaitForClose()) .. ' ' .. trace"));
    // OnlyTop below returns null while a second top is still listed, so the window just closed
    // needs time to go.
    yxgt::Pump(50);
    // Cancel closes with no result and applies nothing.
    CGuiItem* top = nullptr;
    ASSERT_EQ("true", Eval(script, "trace = '' cw = ui.LoadItem('PlainDlg') return cw ~= nil"));
    top = OnlyTop();
    ASSERT_TRUE(top);
    ::SendMessageW(top->ResolvePath("Panel.BtnCancel")->GetClass()->GetHwnd(), BM_CLICK, 0, 0);
    // The expected "nil" is the result followed by an empty trace. It also tells Cancel apart from
    // Close(false), which passes a result of its own.
    EXPECT_EQ("nil", Eval(script, "return tostring(cw.WaitForClose()) .. trace"));
}

// Checks the three states of the registration: none, a window set, and cleared again.
// TryActivateTopWindow reports by its return value whether there was a window to activate.
TEST_F(CommonLibrary, TopWindow_TheRegisteredWindowIsActivatedUntilItIsCleared)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    ASSERT_EQ(S_OK, Run(Root(kApplyScript, kApplyItems))) << t.log.All();
    EXPECT_EQ("false", Eval(script, "return TryActivateTopWindow()"));
    ASSERT_EQ("true", Eval(script, "tw = ui.LoadItem('PlainDlg') SetTopWindow(tw) return g_ActiveWnd ~= nil"));
    CGuiItem* top = OnlyTop();
    ASSERT_TRUE(top && top->GetClass());
    HWND wnd = top->GetClass()->GetHwnd();
    ASSERT_TRUE(yxgt::PumpUntil([&] { return ::IsWindowVisible(wnd) != FALSE; }, 3000));
    // Another window takes the foreground; the registered one comes back.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                   nullptr, nullptr);
    ASSERT_TRUE(other);
    ::SetForegroundWindow(other);
    // Waiting until the other window really is in front gives the later check its meaning.
    // Otherwise the dialog might never have lost the foreground, and the test would pass with no
    // activation at all.
    ASSERT_TRUE(yxgt::PumpUntil([&] { return ::GetForegroundWindow() == other; }, 3000));
    EXPECT_EQ("true", Eval(script, "return TryActivateTopWindow()"));
    EXPECT_TRUE(yxgt::PumpUntil([&] { return ::GetForegroundWindow() == wnd; }, 3000));
    ::DestroyWindow(other);
    // The registration is cleared before the window is closed, so g_ActiveWnd does not refer to a
    // closed window at any point here.
    EXPECT_EQ("false", Eval(script, "SetTopWindow(nil) tw.Close(false) return TryActivateTopWindow()"));
    EXPECT_EQ(0u, t.log.Count("L3 ")) << t.log.All();
}

// Opens the windows one at a time in the same engine and checks that each fits its button panel
// inside the client area. The pictures are saved for a person to look at; the test itself asks
// only that a file name came back.
TEST_F(CommonLibrary, DialogTemplates_OpenAsWindowsAndArePhotographed)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    const char items[] =
        "<i eid='ProblemResolvingTestWnd' base='ProblemResolvingWindowBase'/>"
        "<i eid='TemplatesDlg' base='Dialog' text='\"Templates\"'>"
        "  <i id='Tabs' base='Tab'>"
        "    <i id='One' base='TabPage' text='\"One\"'>"
        "      <i base='TextDescr' text='\"A description text of the page\"'/>"
        "      <i base='Edit' text='\"Edit\"'/>"
        "      <i base='EditMultiline' size.y='40' text='\"Multiline\"'/>"
        "      <i base='Combo'/>"
        "      <i base='Check' text='\"Check\"'/>"
        "      <i base='Separator'/>"
        "      <i base='Progress'/>"
        "      <i id='Support' base='SupportPanel'/>"
        "    </i>"
        "    <i id='Two' base='TabPage' text='\"Two\"'/>"
        "  </i>"
        "  <i id='Panel' base='ButtonPanel'><ib eid='BtnApply' load='true'/></i>"
        "</i>";
    // The remote configuration names a support site: the support button shows.
    const char remote[] = "function RmtCfgFld_GetLoc(c, p) return c.Links.UrlProductSupport end\n"
                          "ExtPrms = locale.GetAll()[0] ExtPrms.Links = {UrlProductSupport = 'https://support.example/'}\n";
    // The remote script sets ExtPrms while the document loads, before any window is opened, so the
    // support panel finds the address when it is created.
    ASSERT_EQ(S_OK, Run(Root(remote, items))) << t.log.All();
    static const struct
    {
        const char* eid;
        const char* data;
        const wchar_t* shot;
        // The expected caption. Null marks the row that switches to Russian and skips the caption
        // check. The language is not switched back, so such a row must stay behind the English
        // ones.
        const wchar_t* title;
    } kCases[] = {
        {"TemplatesDlg", "nil", L"Common_Templates", L"Templates"},
        {"ProblemResolvingTestWnd",
         "{ Settings = { Sys = { LogEnable = true } }, SettingsOrig = { Sys = { LogEnable = false } } }",
         L"Common_ProblemResolvingWindowBase", L"Problem resolving mode"},
        {"ProblemResolvingTestWnd", "{ Settings = { Sys = { LogEnable = false } }, SettingsOrig = { Sys = { LogEnable = false } } }",
         L"Common_ProblemResolvingWindowBase_ru", nullptr},
    };
    for (const auto& c : kCases)
    {
        if (!c.title)
        {
            ASSERT_EQ(S_OK, t.itf->SetLocId(0x419));  // the longer Russian texts
        }
        // w is a Lua global so that the close at the end of the loop, a separate chunk, can reach
        // the window.
        ASSERT_EQ("true", Eval(script, std::string("w = ui.LoadItem('") + c.eid + "', nil, " + c.data + ") return w ~= nil")) << t.log.All();
        CGuiItem* top = OnlyTop();
        ASSERT_TRUE(top && top->GetClass());
        HWND wnd = top->GetClass()->GetHwnd();
        ASSERT_TRUE(yxgt::PumpUntil([&] { return ::IsWindowVisible(wnd) != FALSE; }, 3000));
        ::SetForegroundWindow(wnd);
        // Gives the window time to come forward and paint before it is measured and photographed.
        yxgt::Pump(300);
        if (c.title)
        {
            EXPECT_EQ(c.title, yxgt::WindowText(wnd));
        }
        // The button panel inside the window's margins, at its right edge.
        RECT client;
        ::GetClientRect(wnd, &client);
        CGuiItem* panel = top->ResolvePath("Panel");
        ASSERT_TRUE(panel) << c.eid;
        // The margin is 7 with one unit of tolerance. In a client area 200 high the panel's lower
        // edge may be at 194 at most, since 200 - 7 + 1 = 194. The right edge is held to the same
        // rule, the left one to the full 7.
        EXPECT_LE(panel->pos.y + panel->size.cy, client.bottom - 7 + 1) << c.eid;
        EXPECT_GE(panel->pos.x, 7) << c.eid;
        EXPECT_LE(panel->pos.x + panel->size.cx, client.right - 7 + 1) << c.eid;
        // A window without this path gives null and passes over the check; the tab and its support
        // panel belong to TemplatesDlg.
        if (CGuiItem* support = top->ResolvePath("Tabs.One.Support.LinkProductSupport"))
        {
            EXPECT_TRUE(::IsWindowVisible(support->GetClass()->GetHwnd()));
        }
        std::wstring shot = yxgt::SaveScreenshot(wnd, c.shot);
        EXPECT_FALSE(shot.empty());
        Eval(script, "w.Close(false) w = nil");
        // OnlyTop in the next round needs the list of tops to hold the new window alone, so this
        // one must have left it first.
        yxgt::PumpUntil([&] { return t.engine->GetGuiHost()->Loop().GetTops().empty(); }, 2000);
    }
    EXPECT_EQ(0u, t.log.Count("L3 ")) << t.log.All();
}

}  // namespace

// Checks that the template creates its browser object along with the window and that the object
// gets as far as its start page without any call from the test.
TEST_F(CommonLibrary, WebBrowser_HostsTheBrowserNavigatedToABlankPage)
{
    yxgt::ForegroundTurn turn;
    ASSERT_TRUE(turn.ok);
    ASSERT_EQ(S_OK, Run(Root("", "<i eid='WebDlg' base='Dialog' text='\"Web\"'>"
                                 "<i id='Web' base='WebBrowser' size.x='300' size.y='200'/></i>")))
        << t.log.All();
    ASSERT_EQ("true", Eval(script, "w = ui.LoadItem('WebDlg') return w ~= nil and w.Web.obj ~= nil")) << t.log.All();
    // LocationURL may arrive as a plain string or as something to be called, so the chunk calls it
    // when it is not a string. Either way Eval receives the address.
    const char url[] = "local u = w.Web.obj.LocationURL if type(u) ~= 'string' then u = u() end return u";
    // Navigation goes on while messages are handled, so the address is asked for again and again
    // for up to five seconds. On a failure the message shows the address at that moment.
    EXPECT_TRUE(yxgt::PumpUntil([&] { return Eval(script, url) == "about:blank"; }, 5000)) << Eval(script, url);
    CGuiItem* top = OnlyTop();
    ASSERT_TRUE(top && top->GetClass());
    EXPECT_FALSE(yxgt::SaveScreenshot(top->GetClass()->GetHwnd(), L"Common_WebBrowser").empty());
    Eval(script, "w.Close(false) w = nil");
    EXPECT_EQ(0u, t.log.Count("L3 ")) << t.log.All();
}
