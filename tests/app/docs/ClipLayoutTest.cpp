// The clipboard-history layout (res/Data/Clip.xml, Clip.lua) run by the GUI
// engine over a fake application object: its two lists show the history
// records (the application's own arrays), Delete and Delete All edit those
// arrays, "Use" only sets the clipboard, OK pastes the chosen record, closing
// without OK applies nothing, and an empty excerpt reads "(?)". The records
// hold test contents only; the text list is secure, so its cells are never
// read from outside and appear only in the screenshots.
#include "GuiTestUtil.h"
#include "EngineHost.h"
#include "Item.h"
#include "ItemClass.h"
#include "ItemClasses.h"
#include "MsgLoop.h"
#include "WinTestUtil.h"

#include "SettingsRecords.h"

#include "YxGenI/Arr.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << path;
    return s.str();
}

std::string DataFile(const char* name) { return ReadFile(std::string(YX_RES_DATA_DIR "/") + name); }
std::string LocFile(const char* name) { return ReadFile(std::string(YX_RES_DATA_DIR "/../Loc/") + name); }

// The root layout of the run: the program's common library, the clipboard
// layout, the root script's constants and an ApplyClipItem that records its
// calls.
const char kRoot[] = "<info version=\"1.0\"/><include>Common.xml</include><include>Clip.xml</include>"
                     "<images><grp id=\"Main\" src=\"#Icon\\Main.Ico\"><image id=\"sml\" size.x=\"16\" size.y=\"16\"/>"
                     "<image id=\"std\" size.x=\"32\" size.y=\"32\"/></grp></images>"
                     "<script>\n"
                     "Info = { ProductName = 'Tavrel' }\n"
                     "SYS_CLIPDATA_TYPE_UNK = 0; SYS_CLIPDATA_TYPE_TEXT = 1; SYS_CLIPDATA_TYPE_FMTTEXT = 2\n"
                     "SYS_CLIPDATA_TYPE_IMAGE = 3\n"
                     "applied = {}\n"
                     "function ApplyClipItem( rec, simple, preserve, noPaste )\n"
                     "  applied[ #applied + 1 ] = string.format( '%s %s %s %s', rec and tostring( rec.Id ) or 'none',\n"
                     "    tostring( simple ), tostring( preserve ), tostring( noPaste ) )\n"
                     "  return 0\n"
                     "end\n"
                     "</script>";

// The application object as the window sees it: the two history arrays,
// given as they are (shared, as the application gives the engine's own).
class FakeApp : public CYxDispImpl
{
    YX_DISP_CLASS(FakeApp)

public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (!IsEqualGUID(riid, __uuidof(IYxDisp)) && !IsEqualGUID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        *out = static_cast<IYxDisp*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT _DispFunc_ClipTxtItems(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*) { return v[0].SetArr(texts); }
    HRESULT _DispFunc_ClipImgItems(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*) { return v[0].SetArr(images); }

    YxP<IYxArr> texts, images;
};

const YX_DISP_PARAM kItemsProp[] = {{nullptr, YX_VALKIND_ARR | YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};
YX_DISP_TABLE(FakeApp, 4, YX_DISP_ROOT)
YX_DISP_MEMBER(FakeApp, ClipImgItems, kItemsProp)
YX_DISP_MEMBER(FakeApp, ClipTxtItems, kItemsProp)

// Runs Lua in the engine's script engine; the text of the result.
std::string Lua(IYxLuaScript* script, const std::string& code)
{
    YxP<IYxLuaChunk> chunk;
    if (FAILED(script->Compile(chunk.GetAddressOf(), code.c_str(), static_cast<uint32_t>(code.size()), L"probe", 0)))
        return "?compile";
    YX_VAL v;
    if (FAILED(chunk->Run(YX_OBJOP_GET, &v, nullptr)))
        return "?run";
    YxStrA a(v.GetStrPieceA());
    return a.GetBuffer() ? a.GetBuffer() : "";
}

class ClipLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yxgt::EnsureModuleWin();
        ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
        ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_DISP, nullptr, 0, texts.GetAddressOf()));
        ASSERT_EQ(S_OK, YxArrCreate(YX_VALKIND_DISP, nullptr, 0, images.GetAddressOf()));
        app.texts = texts;
        app.images = images;
        ASSERT_EQ(S_OK, t.itf->SetAppObject(&app));
        TestFiles files = {
            {L"#Data\\Root.xml", kRoot},
            {L"#Data\\Common.xml", DataFile("Common.xml")},
            {L"#Data\\Common.lua", DataFile("Common.lua")},
            {L"#Data\\Clip.xml", DataFile("Clip.xml")},
            {L"#Data\\Clip.lua", DataFile("Clip.lua")},
            {L"#Bitmap\\ClipTxtObjects.bmp", DataFile("ClipTxtObjects.bmp")},
            {L"en\\Loc\\Clip.loc", LocFile("Clip.1033.loc")},
            {L"en\\Loc\\Common.loc", LocFile("Common.1033.loc")},
            {L"ru\\Loc\\Clip.loc", LocFile("Clip.1049.loc")},
            {L"ru\\Loc\\Common.loc", LocFile("Common.1049.loc")},
            {L"#Icon\\Main.Ico", ReadFile(YX_RES_ICON_DIR "/Main.Ico")},
        };
        ASSERT_EQ(S_OK, t.Run(files, L"#Data\\Root.xml", script)) << t.log.All();
    }
    void TearDown() override
    {
        if (CGuiItem* top = Top())
            CGuiCloseTopWindow(top, true);
        yxgt::Pump(100);
    }

    // A history record with a protected excerpt (none for an empty one).
    YxP<IYxFbj> TextRecord(uint64_t id, uint32_t type, const wchar_t* excerpt)
    {
        YxP<IYxFbj> holder;
        HRESULT hr = S_OK;
        CClipItem* rec = CreateSettingsRecordT<CClipItem>(GetSettingsRecordTypes(), holder, &hr);
        EXPECT_TRUE(rec) << std::hex << hr;
        if (!rec)
            return holder;
        rec->Id = id;
        rec->Type = type;
        if (*excerpt)
        {
            YX_VAL v(YX_VALKIND_STRW);
            YxStrW s;
            s.AssignPart(excerpt, static_cast<UINT>(wcslen(excerpt)));
            v.SetStrW(s, YX_VAL_F_SECURE);
            YxBsob bytes;
            EXPECT_EQ(S_OK, t.itf->SetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_MEMORY, &v, &bytes));
            rec->Excerpt = bytes.Detach();
        }
        return holder;
    }
    YxP<IYxFbj> ImageRecord(uint64_t id, uint32_t x, uint32_t y)
    {
        YxP<IYxFbj> holder;
        HRESULT hr = S_OK;
        CClipItem* rec = CreateSettingsRecordT<CClipItem>(GetSettingsRecordTypes(), holder, &hr);
        EXPECT_TRUE(rec && rec->GetSize()) << std::hex << hr;
        if (!rec || !rec->GetSize())
            return holder;
        rec->Id = id;
        rec->Type = 3;
        rec->GetSize()->X = x;
        rec->GetSize()->Y = y;
        return holder;
    }
    static void Append(IYxArr* arr, IYxFbj* rec)
    {
        YxP<IYxDisp> d;
        ASSERT_EQ(S_OK, d.Query(rec));
        uint32_t at = arr->GetCount();
        ASSERT_EQ(S_OK, arr->InsertAt(at));
        YX_VAL v;
        v.SetDisp(d);
        ASSERT_EQ(S_OK, arr->ElemValue(at, &v, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr));
    }
    void FillHistory()
    {
        Append(texts, TextRecord(101, 1, L"alpha test text"));
        Append(texts, TextRecord(102, 2, L"beta formatted"));
        Append(texts, TextRecord(103, 1, L""));
        Append(images, ImageRecord(201, 40, 30));
        Append(images, ImageRecord(202, 960, 480));
    }

    CGuiItem* Top()
    {
        const auto& tops = t.engine->GetGuiHost()->Loop().GetTops();
        CGuiTop* top = tops.size() == 1 ? dynamic_cast<CGuiTop*>(tops[0].Get()) : nullptr;
        return top ? top->GetTopItem() : nullptr;
    }
    HWND Wnd(const char* path)
    {
        CGuiItem* top = Top();
        CGuiItem* it = top ? (*path ? top->ResolvePath(path) : top) : nullptr;
        return it && it->GetClass() ? it->GetClass()->GetHwnd() : nullptr;
    }
    // Opens a form through the layout's own script function and waits for it.
    HWND Open(const std::string& call)
    {
        Lua(script, call);
        yxgt::PumpUntil([&] { return Wnd("") && ::IsWindowVisible(Wnd("")); }, 3000);
        yxgt::Pump(300);
        return Wnd("");
    }
    int Rows(const char* list) { return static_cast<int>(::SendMessageW(Wnd(list), LVM_GETITEMCOUNT, 0, 0)); }
    int Selected(const char* list)
    {
        return static_cast<int>(::SendMessageW(Wnd(list), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    }
    void Select(const char* list, int row)
    {
        LVITEMW it = {};
        it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(Wnd(list), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&it));
        it.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(Wnd(list), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
        yxgt::Pump(100);
    }
    void Click(const char* path)
    {
        HWND b = Wnd(path);
        ASSERT_TRUE(b) << path;
        ::SendMessageW(b, BM_CLICK, 0, 0);
        yxgt::Pump(200);
    }
    void ShowPage(uint32_t page)
    {
        YX_VAL v(YX_VALKIND_U32);
        v.SetUInt32(page);
        ASSERT_EQ(S_OK, Top()->ResolvePath("Tab")->GetClass()->SetValue(&v));
        t.itf->UpdateData(true);
        yxgt::Pump(200);
    }
    std::string Applied() { return Lua(script, "return table.concat( applied, '|' )"); }
    // The protected excerpt never appears in the engine's log.
    void ExpectNoExcerptInLog()
    {
        for (const char* word : {"alpha test", "beta formatted"})
            EXPECT_EQ(0u, t.log.Count(word)) << t.log.All();
    }

    FakeApp app;
    TestEngine t;
    YxP<IYxLuaScript> script;
    YxP<IYxArr> texts, images;
};

TEST_F(ClipLayout, WindowForm_ShowsTheTextsAndImagesOfTheHistoryWithTheFirstRowSelected)
{
    yxgt::ForegroundTurn turn;
    FillHistory();
    HWND wnd = Open("openClipMgrWnd()");
    ASSERT_TRUE(wnd) << t.log.All();
    EXPECT_EQ(L"Clipboard Manager - Tavrel", yxgt::WindowText(wnd));
    EXPECT_EQ(3, Rows("Tab.Text.List"));
    EXPECT_EQ(0, Selected("Tab.Text.List"));
    // The rows' pictures: the strip of the plain and the formatted text.
    HIMAGELIST small = reinterpret_cast<HIMAGELIST>(::SendMessageW(Wnd("Tab.Text.List"), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    ASSERT_TRUE(small) << t.log.All();
    EXPECT_EQ(2, ImageList_GetImageCount(small));
    int cx = 0, cy = 0;
    ImageList_GetIconSize(small, &cx, &cy);
    EXPECT_EQ(16, cx);
    EXPECT_EQ(16, cy);
    // The window form has "Use" but no footer.
    EXPECT_TRUE(::IsWindowVisible(Wnd("Tab.Text.BtnSetCur"))) << t.log.All();
    EXPECT_EQ(nullptr, Top()->ResolvePath("FooterButtons"));
    std::wstring shot = yxgt::SaveScreenshot(wnd, L"ClipWindow_Texts");
    EXPECT_FALSE(shot.empty());

    ShowPage(1);
    EXPECT_EQ(2, Rows("Tab.Image.List"));
    EXPECT_EQ(0, Selected("Tab.Image.List"));
    shot = yxgt::SaveScreenshot(wnd, L"ClipWindow_Images");
    EXPECT_FALSE(shot.empty());
    ExpectNoExcerptInLog();
}

TEST_F(ClipLayout, Excerpts_AreUnprotectedForTheListAndAnEmptyOneReadsAsAQuestionMark)
{
    FillHistory();
    static const struct
    {
        const char* expr;
        const char* want;
    } kCases[] = {
        // The excerpt stays a secured value in the script; only this probe
        // reads it as plain text.
        {"ui.GetValueAsUnsecuredString( getClipTxtItemExcerpt( ClipTxtItems[ 0 ] ) )", "alpha test text"},
        {"ui.GetValueAsUnsecuredString( getClipTxtItemExcerpt( ClipTxtItems[ 2 ] ) )", "(?)"},
        {"getClipTxtItemExcerpt( nil )", "(?)"},
        {"type( getClipTxtItemExcerpt( ClipTxtItems[ 1 ] ) )", "userdata"},
        {"getClipTxtItemImage( ClipTxtItems[ 0 ] )", "0"},
        {"getClipTxtItemImage( ClipTxtItems[ 1 ] )", "1"},
        {"getClipImgItemExcerpt( ClipImgItems[ 1 ] )", "960x480"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(c.want, Lua(script, std::string("return tostring( ") + c.expr + " )")) << c.expr << t.log.All();
}

TEST_F(ClipLayout, DeleteAndDeleteAll_EditTheApplicationsHistoryArrays)
{
    yxgt::ForegroundTurn turn;
    FillHistory();
    ASSERT_TRUE(Open("openClipMgrWnd()")) << t.log.All();
    Select("Tab.Text.List", 1);
    Click("Tab.Text.BtnDel");
    ASSERT_EQ(2u, texts->GetCount()) << t.log.All();
    EXPECT_EQ("101 103", Lua(script, "return tostring( ClipTxtItems[ 0 ].Id ) .. ' ' .. tostring( ClipTxtItems[ 1 ].Id )"));
    EXPECT_EQ(2, Rows("Tab.Text.List"));
    Click("Tab.Text.BtnDelAll");
    EXPECT_EQ(0u, texts->GetCount()) << t.log.All();
    EXPECT_EQ(0, Rows("Tab.Text.List"));
    // The image page's own buttons edit the image history only.
    ShowPage(1);
    Click("Tab.Image.BtnDelAll");
    EXPECT_EQ(0u, images->GetCount()) << t.log.All();
    EXPECT_EQ("", Applied());
}

TEST_F(ClipLayout, UseSetsTheClipboardOnlyAndClosingTheWindowAppliesNothing)
{
    yxgt::ForegroundTurn turn;
    FillHistory();
    HWND wnd = Open("openClipMgrWnd()");
    ASSERT_TRUE(wnd) << t.log.All();
    Select("Tab.Text.List", 1);
    Click("Tab.Text.BtnSetCur");
    EXPECT_EQ("102 false false true", Applied()) << t.log.All();
    // Closed by the user: no item, nothing pasted.
    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    yxgt::Pump(200);
    EXPECT_EQ("102 false false true|none false false false", Applied()) << t.log.All();
}

TEST_F(ClipLayout, DialogForm_OkPastesTheChosenRecordWithTheFooterChoices)
{
    yxgt::ForegroundTurn turn;
    FillHistory();
    HWND wnd = Open("openClipMgrDlg( nil, { ProgId = 'test' } )");
    ASSERT_TRUE(wnd) << t.log.All();
    EXPECT_EQ(L"Clipboard - Tavrel", yxgt::WindowText(wnd));
    EXPECT_FALSE(::IsWindowVisible(Wnd("Tab.Text.BtnSetCur")));
    HWND ok = Wnd("FooterButtons.Buttons.BtnOK");
    ASSERT_TRUE(ok);
    EXPECT_EQ(L"Paste", yxgt::WindowText(ok)) << t.log.All();
    EXPECT_TRUE(::IsWindowVisible(Wnd("FooterButtons.PreserveCurrent")));
    std::wstring shot = yxgt::SaveScreenshot(wnd, L"ClipDialog_Paste");
    EXPECT_FALSE(shot.empty());
    // "Just use": the OK button reads "Use" and the preserve choice goes.
    ::SendMessageW(Wnd("FooterButtons.JustSet"), BM_CLICK, 0, 0);
    t.itf->UpdateData(true);
    yxgt::Pump(200);
    EXPECT_EQ(L"Use", yxgt::WindowText(ok));
    EXPECT_FALSE(::IsWindowVisible(Wnd("FooterButtons.PreserveCurrent")));
    ::SendMessageW(Wnd("FooterButtons.JustSet"), BM_CLICK, 0, 0);
    ::SendMessageW(Wnd("FooterButtons.SimpleText"), BM_CLICK, 0, 0);
    t.itf->UpdateData(true);
    yxgt::Pump(200);
    Select("Tab.Text.List", 2);
    Click("FooterButtons.Buttons.BtnOK");
    EXPECT_EQ("103 true false false", Applied()) << t.log.All();
    ExpectNoExcerptInLog();
}

TEST_F(ClipLayout, DialogForm_CancelAppliesNoItem)
{
    yxgt::ForegroundTurn turn;
    FillHistory();
    ASSERT_TRUE(Open("openClipMgrDlg( nil, {} )")) << t.log.All();
    Click("FooterButtons.Buttons.BtnCancel");
    EXPECT_EQ("none false false false", Applied()) << t.log.All();
}

TEST_F(ClipLayout, RussianTexts_TitleTabsAndButtonsComeFromTheRussianFile)
{
    yxgt::ForegroundTurn turn;
    FillHistory();
    ASSERT_EQ(S_OK, t.itf->SetLocId(0x419));
    yxgt::Pump(200);
    HWND wnd = Open("openClipMgrDlg( nil, {} )");
    ASSERT_TRUE(wnd) << t.log.All();
    const std::wstring title = yxgt::WindowText(wnd);
    EXPECT_NE(std::wstring::npos, title.find(L"Tavrel")) << t.log.All();
    EXPECT_EQ(std::wstring::npos, title.find(L"Clipboard"));
    HWND ok = Wnd("FooterButtons.Buttons.BtnOK");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(yxgt::WindowText(ok).empty());
    EXPECT_NE(L"Paste", yxgt::WindowText(ok));
    std::wstring shot = yxgt::SaveScreenshot(wnd, L"ClipDialog_Russian");
    EXPECT_FALSE(shot.empty());
}

}  // namespace
