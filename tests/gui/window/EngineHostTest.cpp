// The engine object hosting item trees: templates from its layouts, names
// from its script objects and localisation files, chunk names of its layout
// files, and a window that the engine's loop runs.
#include "EngineHost.h"
#include "GuiTestUtil.h"
#include "ItemClasses.h"
#include "WinTestUtil.h"

#include <gtest/gtest.h>

namespace {

const char kRoot[] = "<info version=\"1.0\"/><loc>..\\Loc\\Common.loc</loc><include>Win.xml</include>";
// The text of Broken raises an error each time it is evaluated, so that the log can be checked for
// the place it names. The tree has to load in spite of it.
const char kWin[] = "<items><i eid='HostWnd' class='window' text='loc:' layout='grid' arrange='v'>"
                    "<i id='Hello' class='text' layout='none' text='loc:'/>"
                    "<i id='Btn' class='button' layout='none' text='\"Press\"' size.min.x='75' size.y='23' "
                    "   onclick='pressed = (pressed or 0) + 1' track='yes'/>"
                    "<i id='Broken' class='text' layout='none' text='error(\"on purpose\")'/>"
                    "</i></items>";
// The section is named after the top item. "@" holds that item's own text, and Hello holds the
// text of the child with that id.
const char kCommon[] = "[HostWnd]\n@=\"Host window\"\nHello=\"Hello from the loc file\"\n";

}  // namespace

TEST(EngineHost, TreesUseTheEnginesTemplatesLocalisationAndScriptObjects)
{
    yxgt::EnsureModuleWin();
    TestEngine t;
    YxP<IYxLuaScript> script;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    // The layout names the localisation file relative to itself, as ..\Loc\Common.loc, and the
    // engine is given it under the language directory en.
    ASSERT_EQ(S_OK, t.Run({{L"#Data\\Root.xml", kRoot}, {L"#Data\\Win.xml", kWin}, {L"en\\Loc\\Common.loc", kCommon}},
                          L"#Data\\Root.xml", script))
        << t.log.All();
    ASSERT_TRUE(t.engine->GetGuiHost() && t.engine->GetGuiHost()->IsStarted());
    CGuiEngineHost& host = *t.engine->GetGuiHost();
    CGuiTop* top = nullptr;
    ASSERT_EQ(S_OK, host.LoadItem("HostWnd", nullptr, &top)) << t.log.All();
    CGuiItem* wnd = top->GetTopItem();
    HWND hwnd = wnd->GetClass()->GetHwnd();
    wchar_t text[64] = {};
    ::GetWindowTextW(hwnd, text, 64);
    EXPECT_STREQ(L"Host window", text);  // "loc:" on the top item: "@"
    CGuiItem* hello = wnd->ResolvePath("Hello");
    // Checked before use because the next line goes through the item's class to its window.
    ASSERT_TRUE(hello && hello->GetClass()) << wnd->GetChildCount() << " " << t.log.All();
    ::GetWindowTextW(hello->GetClass()->GetHwnd(), text, 64);
    EXPECT_STREQ(L"Hello from the loc file", text);
    // A failing attribute names its chunk: the layout file, line and column.
    EXPECT_NE(0u, t.log.Count("Win.xml(Ln:1,Pos:")) << t.log.All();
    EXPECT_NE(0u, t.log.Count("on purpose"));

    ASSERT_TRUE(wnd->ResolvePath("Btn"));
    ::SendMessageW(wnd->ResolvePath("Btn")->GetClass()->GetHwnd(), BM_CLICK, 0, 0);
    // SendMessageW returns after the click is handled, so the host's calls can be read at once.
    // One click on the button with track='yes' gives exactly one TrackClick entry.
    EXPECT_EQ(1u, std::count(t.host.m_calls.begin(), t.host.m_calls.end(), std::string("TrackClick Btn")))
        << ::testing::PrintToString(t.host.m_calls);

    CGuiTop* none = nullptr;
    // 0x80070490 is the HRESULT form of ERROR_NOT_FOUND.
    EXPECT_EQ((HRESULT)0x80070490, host.LoadItem("NoSuchItem", nullptr, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_NE(0u, t.log.Count("Item \"NoSuchItem\" not found"));
    // The window is closed while the test's reference still keeps its top alive; that reference
    // goes last.
    CGuiCloseTopWindow(wnd);
    top->Release();
}
