// The clipboard-history layout (res/Data/Clip.xml, Clip.lua) run by the GUI
// engine over a fake application object: its two lists show the history
// records (the application's own arrays), Delete and Delete All edit those
// arrays, "Use" only sets the clipboard, OK pastes the chosen record, closing
// without OK applies nothing, an empty excerpt reads "(?)", and the dialog
// of the hot key, floating over another program that keeps the focus, is
// driven by the arrow keys and Enter typed in that program. The records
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

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
                     "</script>"
                     // The application raises the paste-from-history event on
                     // the item of the program the user works in.
                     "<items><i eid=\"ExtAppWnd\" onevent=\"if id == 103 then openClipMgrDlg( item, prms ) end\"/></items>";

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

    // The open clipboard window or dialog (beside it, the item of another
    // program's window may be a top of its own).
    CGuiItem* Top()
    {
        for (const auto& t2 : t.engine->GetGuiHost()->Loop().GetTops())
        {
            CGuiTop* top = dynamic_cast<CGuiTop*>(t2.Get());
            CGuiItem* item = top ? top->GetTopItem() : nullptr;
            if (item && std::string(item->FindDefAttr("eid").as_string()).rfind("ClipMgr", 0) == 0)
                return item;
        }
        return nullptr;
    }
    // Runs the engine's own message loop (dialog keys, the timer that lets a
    // floating window follow its owner) until the condition holds or the
    // time is over; the condition's last value.
    bool RunEngineLoopUntil(const std::function<bool()>& cond, DWORD ms)
    {
        YxQuellixEngineLoop& loop = t.engine->GetGuiHost()->Loop();
        const DWORD start = ::GetTickCount();
        bool held = false;
        loop.RunMessageLoop(loop.GetModalRecord(), [&] {
            held = cond();
            return held || ::GetTickCount() - start >= ms;
        });
        return held;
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

// Another program's window with the keyboard focus in an edit, on a thread
// of its own: an input queue apart from the engine's, as another process has.
class TargetProgram
{
public:
    TargetProgram()
    {
        m_ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_thread = std::thread([this] { Run(); });
        ::WaitForSingleObject(m_ready, 20000);
    }
    ~TargetProgram()
    {
        if (m_tid)
            ::PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
        m_thread.join();
        ::CloseHandle(m_ready);
    }
    HWND Frame() const { return m_frame; }
    std::wstring Text() const { return m_edit ? yxgt::WindowText(m_edit) : L""; }
    // The user clicks into the program again.
    void TakeForeground() const { ::PostThreadMessageW(m_tid, kTakeForeground, 0, 0); }
    bool HasFocus() const
    {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        return ::GetGUIThreadInfo(m_tid, &info) && info.hwndFocus == m_edit && ::GetForegroundWindow() == m_frame;
    }

private:
    static const UINT kTakeForeground = WM_APP + 1;

    void Run()
    {
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
        m_frame = ::CreateWindowExW(0, L"#32770", L"Target program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 420, 60, 360,
                                    140, nullptr, nullptr, nullptr, nullptr);
        m_edit = m_frame ? ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 300, 24,
                                             m_frame, nullptr, nullptr, nullptr)
                         : nullptr;
        if (m_frame)
        {
            ::SetForegroundWindow(m_frame);
            ::SetFocus(m_edit);
        }
        m_tid = ::GetCurrentThreadId();
        ::SetEvent(m_ready);
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
        {
            if (!msg.hwnd && msg.message == kTakeForeground && m_frame)
            {
                ::SetForegroundWindow(m_frame);
                ::SetFocus(m_edit);
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (m_frame)
            ::DestroyWindow(m_frame);
    }

    HANDLE m_ready = nullptr;
    std::thread m_thread;
    HWND m_frame = nullptr, m_edit = nullptr;
    DWORD m_tid = 0;
};

// Keys as the user types them, from a thread of their own: the engine's
// thread must keep running its loop meanwhile, since the input waits for
// the low-level keyboard hook that runs there.
class Typist
{
public:
    explicit Typist(std::initializer_list<WORD> keys)
    {
        for (WORD vk : keys)
            for (bool down : {true, false})
            {
                INPUT i = {};
                i.type = INPUT_KEYBOARD;
                i.ki.wVk = vk;
                i.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
                i.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
                m_input.push_back(i);
            }
        m_thread = std::thread([this] {
            ::SendInput(static_cast<UINT>(m_input.size()), m_input.data(), sizeof(INPUT));
            m_done = true;
        });
    }
    ~Typist() { m_thread.join(); }
    bool Done() const { return m_done; }

private:
    std::vector<INPUT> m_input;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
};

// The dialog of the hot key floats over the program the user types in: it
// takes neither the foreground nor the focus, and the arrow keys and Enter
// typed there choose and paste, while letters stay the program's.
TEST_F(ClipLayout, DialogForm_ArrowsAndEnterTypedInTheOtherProgramChooseAndPaste)
{
    yxgt::ForegroundTurn turn;
    FillHistory();
    TargetProgram target;
    ASSERT_TRUE(yxgt::PumpUntil([&] { return target.HasFocus(); }, 20000)) << "the target program has no focus";
    YxP<IUnknown> ext;
    ASSERT_EQ(S_OK, t.itf->GetExtWindowItem(ext.GetAddressOf(), target.Frame(), L"ExtAppWnd")) << t.log.All();
    ASSERT_EQ(S_OK, t.itf->SendEvent(103, nullptr, ext)) << t.log.All();
    // Shown, the dialog's list already has this program's keyboard focus:
    // the keyboard hook, set on the next timer tick, forwards to it from the
    // first key on (focused only from its view event, the keys typed before
    // that went to the other program). The dialog is not the foreground.
    ASSERT_TRUE(Wnd("") && ::IsWindowVisible(Wnd(""))) << t.log.All();
    EXPECT_EQ(Wnd("Tab.Text.List"), ::GetFocus());
    EXPECT_NE(Wnd(""), ::GetForegroundWindow());
    EXPECT_TRUE(::GetWindowLongW(Wnd(""), GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    YxQuellixEngineLoop& loop = t.engine->GetGuiHost()->Loop();

    // Types the keys while the other program is in front with the dialog on
    // top of it holding the engine's keyboard hook, until the outcome holds.
    // Without a window manager, Wine gives the display's input focus to the
    // dialog's window once it is raised, and the other program loses the
    // foreground (the dialog then drops to the bottom and gives up the hook);
    // the program takes it back as the user's click would, and the keys go
    // again if they were typed too late. On Windows, and under a window
    // manager, the program keeps the foreground.
    auto typeInFront = [&](std::initializer_list<WORD> keys, const std::function<bool()>& outcome) {
        DWORD asked = 0, typed = 0;
        std::unique_ptr<Typist> typist;
        return RunEngineLoopUntil(
            [&] {
                if (typist && typist->Done() && outcome())
                    return true;
                DWORD now = ::GetTickCount();
                bool inFront = target.HasFocus() && loop.HasKeyboardHook() &&
                               (::GetWindowLongW(Wnd(""), GWL_EXSTYLE) & WS_EX_TOPMOST);
                if (!target.HasFocus() && now - asked > 500)
                {
                    target.TakeForeground();
                    asked = now;
                }
                if (inFront && (!typist || (typist->Done() && now - typed > 3000)))
                {
                    typist.reset();
                    typist.reset(new Typist(keys));
                    typed = now;
                }
                return false;
            },
            30000);
    };

    // A letter is the other program's; the arrow key moves the selection.
    EXPECT_TRUE(typeInFront({VK_DOWN}, [&] { return Selected("Tab.Text.List") >= 1; })) << t.log.All();
    EXPECT_EQ(1, Selected("Tab.Text.List"));
    EXPECT_TRUE(typeInFront({'Q'}, [&] { return !target.Text().empty(); }));
    EXPECT_EQ(L"q", target.Text().substr(0, 1));
    EXPECT_EQ(1, Selected("Tab.Text.List"));
    std::wstring shot = yxgt::SaveScreenshot(::GetDesktopWindow(), L"ClipDialog_OverTarget");
    EXPECT_FALSE(shot.empty());

    // Enter (on its release) presses the dialog's OK: the chosen row is
    // pasted, and the key never reaches the other program.
    EXPECT_TRUE(typeInFront({VK_RETURN}, [&] { return !Applied().empty(); })) << t.log.All();
    EXPECT_EQ("102 false false false", Applied()) << t.log.All();
    // Hidden, the dialog gives the hook up.
    EXPECT_TRUE(RunEngineLoopUntil([&] { return !loop.HasKeyboardHook(); }, 20000));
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
