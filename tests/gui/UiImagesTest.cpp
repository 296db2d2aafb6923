// ui.GetImage over the engine's image cache: unknown groups are nil with
// their line; a group whose file does not load fails the call (which the
// script sees as nil beside the traced failure).
#include "GuiTestUtil.h"

#include <gtest/gtest.h>

namespace {

// Both results are turned into text with tostring and left in res and res2, which are read back
// from the application object. The log then tells the two nils apart: an unknown group is a call
// that succeeds, a file that does not load is a call that fails.
TEST(UiImages, UnknownGroupsAreNilAndLoadErrorsFail)
{
    TestEngine t;
    YxP<IYxPrm> app;
    YxPrmCreate(app.GetAddressOf());
    // The members exist before the run, because the script's assignments to res and res2 are
    // looked up afterwards by these names.
    for (const char* name : {"res", "res2"})
        app->InsertAt(YX_PRM_POS_END, name, nullptr);
    YxP<IYxDisp> d;
    d.Query(app);
    t.itf->SetAppObject(d);
    YxP<IYxLuaScript> script;
    YxLuaScriptCreate(script.GetAddressOf());
    TestFiles files = {
        {L"#Data\\Root.xml", "<info version=\"1.0\"/><images><image id=\"Txt\" src=\"#Data\\Bad.bmp\"/></images>"
                             "<script>res = tostring(ui.GetImage('Nope')) .. tostring(ui.GetImage('Nope', 3)); "
                             "res2 = tostring(ui.GetImage('Txt', 0))</script>"},
        {L"#Data\\Bad.bmp", "this is no bitmap at all, only text of some length"}};
    ASSERT_EQ(S_OK, t.Run(files, L"#Data\\Root.xml", script)) << t.log.All();
    YX_VAL* res = app->GetAt(app->FindByName("res"), nullptr);
    YX_VAL* res2 = app->GetAt(app->FindByName("res2"), nullptr);
    ASSERT_TRUE(res && res2);
    YxStrPieceA a = res->GetStrPieceA(), b = res2->GetStrPieceA();
    // Two lookups joined without a separator, one with an index and one without. The null check is
    // needed because a std::string cannot be built from a null pointer.
    EXPECT_EQ(std::string(a.m_p ? a.m_p : "", a.m_p ? a.GetLength() : 0), "nilnil");
    // A failed call reaches the script as nil, with the failure traced.
    EXPECT_EQ(std::string(b.m_p ? b.m_p : "", b.m_p ? b.GetLength() : 0), "nil");
    // 0x80070570 is the Win32 error for a corrupt file as an HRESULT. It has to appear once for
    // the failed call and once for the image load below.
    EXPECT_EQ(1u, t.log.Count("Call func \"GetImage\": Invoke: 0x80070570")) << t.log.All();
    EXPECT_EQ(2u, t.log.Count("Image \"Nope\" not found")) << t.log.All();
    EXPECT_EQ(1u, t.log.Count("Image \"Txt\" load error: 0x80070570")) << t.log.All();
}

}  // namespace

#include "Win/MsgBoxWin.h"

namespace {

// Takes the place of MessageBoxW so that no window waits for a user. What it was given is kept in
// statics, because a plain function pointer carries no object with it.
struct SeamBox
{
    static UINT style;
    static std::wstring text;
    static int WINAPI Show(HWND, const wchar_t* t, const wchar_t*, UINT s)
    {
        style = s;
        text = t;
        return IDOK;
    }
};
UINT SeamBox::style;
std::wstring SeamBox::text;

TEST(UiMsg, PropsFromATableAndTheAnswerBit)
{
    g_yxQuellixMessageBox = SeamBox::Show;
    TestEngine t;
    YxP<IYxPrm> app;
    YxPrmCreate(app.GetAddressOf());
    for (const char* name : {"res", "res2"})
        app->InsertAt(YX_PRM_POS_END, name, nullptr);
    YxP<IYxDisp> d;
    d.Query(app);
    t.itf->SetAppObject(d);
    YxP<IYxLuaScript> script;
    YxLuaScriptCreate(script.GetAddressOf());
    TestFiles files = {{L"#Data\\Root.xml",
                        "<info version=\"1.0\"/><script>res = ui.Msg(nil, {text = 'Apply?', name = 'Tavrel', "
                        "type = 0x8400}); res2 = tostring(ui.Msg(nil, {text = 'x', type = 4}))</script>"}};
    HRESULT hr = t.Run(files, L"#Data\\Root.xml", script);
    // Put back before the first assertion, since a failing ASSERT leaves the test at once and
    // later tests would still get the replaced box.
    g_yxQuellixMessageBox = MessageBoxW;
    ASSERT_EQ(S_OK, hr) << t.log.All();
    // The script's number, whatever kind the bag keeps it in.
    YX_VAL res(YX_VALKIND_U32);
    ASSERT_EQ(S_OK, YxValAssign(&res, YX_VALKIND_U32, app->GetAt(app->FindByName("res"), nullptr), YX_OBJOP_SET,
                                YX_VALLEVEL_KIND | YX_VALLEVEL_DATA, nullptr));
    // The box answers IDOK, and the script gets 0x8000, one of the two bits in the 0x8400 it
    // passed as type.
    EXPECT_EQ(res.GetUInt32(0), 0x8000u) << t.log.All();
    EXPECT_EQ(SeamBox::style, UINT(MB_ICONQUESTION | MB_OKCANCEL));
    EXPECT_EQ(SeamBox::text, L"Apply?");
    EXPECT_EQ(1u, t.log.Count("Call func \"Msg\": Invoke: 0x80004001")) << "an unknown type fails the call\n"
                                                                          << t.log.All();
}

}  // namespace

namespace {

// Each call lacks one thing: the first has text but a nil item, the second an item but no text.
// Both just leave a log line, at level 3 and level 1, and the script runs on to its last
// assignment.
TEST(UiPopupMsg, WithoutItemOrTextNothingIsShownAndTheCallSucceeds)
{
    TestEngine t;
    YxP<IYxPrm> app;
    YxPrmCreate(app.GetAddressOf());
    app->InsertAt(YX_PRM_POS_END, "res", nullptr);
    YxP<IYxDisp> d;
    d.Query(app);
    t.itf->SetAppObject(d);
    YxP<IYxLuaScript> script;
    YxLuaScriptCreate(script.GetAddressOf());
    TestFiles files = {{L"#Data\\Root.xml",
                        "<info version=\"1.0\"/><script>ui.PopupMsg(nil, {text = 'x'}); "
                        "ui.PopupMsg(res, {name = 'Tavrel', type = 1}); res = 'on'</script>"}};
    // res is the app's member: an object the call can take as its item.
    app->GetAt(app->FindByName("res"), nullptr)->SetDisp(d);
    ASSERT_EQ(S_OK, t.Run(files, L"#Data\\Root.xml", script)) << t.log.All();
    EXPECT_EQ(1u, t.log.Count("L3 ShowBalloon: Invalid item")) << t.log.All();
    EXPECT_EQ(1u, t.log.Count("L1 ShowBalloon: Text empty")) << t.log.All();
}

}  // namespace
