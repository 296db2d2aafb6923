// The program's settings windows (res/Data/Settings.xml and Settings.lua)
// run in the GUI engine over stand-ins of the common library, the root
// script and the application object (tests/gui/docs): the properties window
// opens with the stored values on its four pages, clicks and keys edit the
// copy, Apply saves only what changed and is disabled again, refused hot
// keys and history lengths keep the old values, and stored values the window
// cannot show open with their defaults.
#include "EngineHost.h"
#include "GuiTestUtil.h"
#include "Item.h"
#include "ItemClasses.h"
#include "WinTestUtil.h"

#include "PopupMsg.h"

#include <gtest/gtest.h>

#include "YxGenI/Arr.h"
#include "YxGenI/Disp.h"
#include "YxGenI/Prm.h"

#include <commctrl.h>
#include <richedit.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The application object's record makers as the windows call them: arrays
// and property bags stand in for the settings records.
class FakeApp : public CYxDispImpl
{
    YX_DISP_CLASS(FakeApp)

public:
    // Answers just the two interfaces the object has. The out pointer is cleared first, so a
    // refused request leaves null behind.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (riid != IID_IUnknown && riid != __uuidof(IYxDisp))
            return E_NOINTERFACE;
        *out = static_cast<IYxDisp*>(this);
        AddRef();
        return S_OK;
    }
    // The object is a member of the test fixture and not on the heap, so the counts are fixed
    // numbers and Release never deletes it. Its lifetime ends with the fixture.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // v[0] is the result slot, as the first entry of kCreateArrParams says. The id in the second
    // parameter is not looked at, so every kind of record is made as the same array. The slot is
    // reset only once the array exists, so a failed creation leaves it untouched.
    HRESULT _DispFunc_CreateArr(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        YxP<IYxArr> arr;
        HRESULT hr = YxArrCreate(0, nullptr, 0, arr.GetAddressOf());  // as the program makes it
        if (FAILED(hr))
            return hr;
        v[0].Reset();
        return v[0].SetArr(arr);
    }
    HRESULT _DispFunc_CreatePrms(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        YxP<IYxDisp> bag;
        HRESULT hr = YxPrmCreateDisp(bag.GetAddressOf());
        if (FAILED(hr))
            return hr;
        v[0].Reset();
        return v[0].SetDisp(bag);
    }
};

const YX_DISP_PARAM kCreateArrParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_ARR, YX_DISP_PARAM_OUT},
                                          {"FobjId", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kCreatePrmsParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};

YX_DISP_TABLE(FakeApp, 4, YX_DISP_ROOT)
YX_DISP_MEMBER(FakeApp, CreateArr, kCreateArrParams)
YX_DISP_MEMBER(FakeApp, CreatePrms, kCreatePrmsParams)

namespace {

// Turns a Unix path into the form a Windows program sees under Wine, where drive Z is the root:
// "/a/b.xml" becomes "Z:\a\b.xml". A file that cannot be opened comes back as an empty string, so
// a wrong path shows up only when the engine uses the document. Binary mode keeps the line ends as
// they are.
std::string ReadSource(const char* unixPath)
{
    std::string win = std::string("Z:") + unixPath;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    std::ifstream f(win, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Works on one open window through item paths relative to wnd. The helpers act as a user would:
// they send native messages, then call Settle so that bindings and layout catch up before a test
// reads a control or, through Lua, the edited data. Open has to succeed first, since the helpers
// find the controls through wnd.
class SettingsDocTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yxgt::EnsureModuleWin();
        ASSERT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
    }

    // Runs the root script in the language given: the prelude, then the
    // window named is opened.
    void Open(const std::string& prelude, const char* eid = "SettingsWindow", uint16_t language = 0x409)
    {
        // The prelude stands before the LoadItem call, so it can set g_stored or replace functions
        // for the run. A prelude that loads its own window ends in "if true then return ... end",
        // which skips the appended lines; a bare return would not compile, because Lua allows
        // return only at the end of a block. A missing window makes the script return false.
        std::string root = "<info version=\"1.0\"/><include>Common.xml\nSettings.xml</include>"
                           "<loc>..\\Loc\\Root.loc</loc>"
                           "<script><include>Fake.lua\nSettings.lua</include>\n" +
                           prelude + "\ng_wnd = ui.LoadItem('" + eid + "')\nreturn g_wnd ~= nil\n</script>";
        // The program's own files and the fixture's Fake.lua are served under the paths the root
        // document includes. The two languages sit side by side under en and ru; 1033 is 0x409 and
        // 1049 is 0x419, the values passed as language.
        TestFiles files = {{L"#Data\\Root.xml", root},
                           {L"#Data\\Common.xml", ReadSource(YX_RES_DATA "/Common.xml")},
                           {L"#Data\\Common.lua", ReadSource(YX_RES_DATA "/Common.lua")},
                           {L"#Data\\Fake.lua", ReadSource(YX_DOCS_FIXTURES "/Fake.lua")},
                           {L"#Data\\Settings.xml", ReadSource(YX_RES_DATA "/Settings.xml")},
                           {L"#Data\\Settings.lua", ReadSource(YX_RES_DATA "/Settings.lua")},
                           {L"en\\Loc\\Common.loc", ReadSource(YX_RES_DATA "/../Loc/Common.1033.loc")},
                           {L"en\\Loc\\Root.loc", ReadSource(YX_RES_DATA "/../Loc/Root.1033.loc")},
                           {L"ru\\Loc\\Common.loc", ReadSource(YX_RES_DATA "/../Loc/Common.1049.loc")},
                           {L"ru\\Loc\\Root.loc", ReadSource(YX_RES_DATA "/../Loc/Root.1049.loc")}};
        // Has to come before Run, because the root script runs and opens the window inside that
        // call and may need the application object there.
        t.itf->SetAppObject(&app);
        // A failed assertion leaves only this helper, not the test. wnd is then still null, so a
        // test checks it right after Open.
        ASSERT_EQ(S_OK, t.Run(files, L"#Data\\Root.xml", script, language)) << t.log.All();
        const auto& tops = t.engine->GetGuiHost()->Loop().GetTops();
        ASSERT_FALSE(tops.empty());
        CGuiTop* top = dynamic_cast<CGuiTop*>(tops.back().Get());
        ASSERT_TRUE(top);
        wnd = top->GetTopItem();
        top->UpdatePass(true);
        yxgt::Pump(200);
    }
    // Without a window or with an unknown path it records a failure and returns null, so the test
    // goes on and the callers have to cope with null.
    CGuiItem* Item(const char* path)
    {
        CGuiItem* i = wnd ? wnd->ResolvePath(path) : nullptr;
        EXPECT_TRUE(i) << path;
        return i;
    }
    // A null handle is also returned for an item that has no class. SendMessage to a null handle
    // gives 0, so Checked then answers false.
    HWND Wnd(const char* path)
    {
        CGuiItem* i = Item(path);
        return i && i->GetClass() ? i->GetClass()->GetHwnd() : nullptr;
    }
    bool Checked(const char* path) { return ::SendMessageW(Wnd(path), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void Click(const char* path)
    {
        ::SendMessageW(Wnd(path), BM_CLICK, 0, 0);
        Settle();
    }
    // Brings every open window up to date, not just wnd, then serves messages for 100
    // milliseconds. A test that waits on something slower needs PumpUntil.
    void Settle()
    {
        const auto& tops = t.engine->GetGuiHost()->Loop().GetTops();
        for (const auto& top : tops)
            top->UpdatePass(true);
        yxgt::Pump(100);
    }
    // CB_SETCURSEL changes the box without telling its parent, so CBN_SELCHANGE is sent by hand,
    // as a user's choice would cause it. The message carries the control id in the low word and
    // the notification in the high word.
    void PickEntry(const char* combo, int index)
    {
        HWND c = Wnd(combo);
        ::SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        ::SendMessageW(::GetParent(c), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(c), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(c));
        Settle();
    }
    // As with a combo box, TCM_SETCURSEL sends no TCN_SELCHANGE. Without the one sent here the tab
    // would move and its parent would not hear of it.
    void SelectTab(int index)
    {
        HWND tab = Wnd(tabPath);
        ::SendMessageW(tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
        NMHDR nm = {tab, static_cast<UINT_PTR>(::GetDlgCtrlID(tab)), static_cast<UINT>(TCN_SELCHANGE)};
        ::SendMessageW(::GetParent(tab), WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
        Settle();
    }
    // No selection is reported as -1 and gives an empty text. CB_GETLBTEXT takes no buffer size,
    // so the entries read here have to be shorter than 128 characters.
    std::wstring ComboText(const char* path)
    {
        HWND c = Wnd(path);
        LRESULT sel = ::SendMessageW(c, CB_GETCURSEL, 0, 0);
        wchar_t buf[128] = {};
        if (sel >= 0)
            ::SendMessageW(c, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf));
        return buf;
    }
    // A script expression's value as text.
    std::string Lua(const std::string& expr)
    {
        // The expression is put behind return, so statements must be wrapped as "(function() ...
        // end)()". The value comes back as Lua prints it: 116 as "116", nil as "nil". A chunk that
        // fails to compile or run gives "?".
        YxP<IYxLuaChunk> chunk;
        std::string code = "return tostring(" + expr + ")";
        if (FAILED(script->Compile(chunk.GetAddressOf(), code.c_str(), static_cast<uint32_t>(code.size()), L"probe", 0)))
            return "?";
        YX_VAL v;
        if (FAILED(chunk->Run(YX_OBJOP_GET, &v, nullptr)))
            return "?";
        YxStrA a(v.GetStrPieceA());
        return a.GetBuffer() ? a.GetBuffer() : "";
    }
    // The shown controls of the page on the tab control: inside the tab,
    // none over another (a themed control reaches a pixel beyond its place).
    void ExpectLaidOut(const char* page)
    {
        HWND tab = Wnd("General.parent");
        RECT client;
        ::GetClientRect(tab, &client);
        std::vector<std::pair<std::wstring, RECT>> shown;
        for (HWND c = ::GetWindow(tab, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        {
            if (!::IsWindowVisible(c))
                continue;
            RECT r;
            ::GetWindowRect(c, &r);
            ::MapWindowPoints(HWND_DESKTOP, tab, reinterpret_cast<POINT*>(&r), 2);
            ::InflateRect(&r, -2, -2);
            EXPECT_GE(r.left, client.left) << page << " " << yxgt::WindowText(c);
            EXPECT_GE(r.top, client.top) << page << " " << yxgt::WindowText(c);
            EXPECT_LE(r.right, client.right) << page << " " << yxgt::WindowText(c);
            EXPECT_LE(r.bottom, client.bottom) << page << " " << yxgt::WindowText(c);
            shown.push_back({yxgt::WindowText(c), r});
        }
        // Guards against an empty page, which would pass the other checks with nothing to compare.
        EXPECT_GT(shown.size(), 3u) << page;
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
            {
                RECT x;
                EXPECT_FALSE(::IntersectRect(&x, &shown[i].second, &shown[j].second))
                    << page << ": \"" << Narrow(shown[i].first.c_str()) << "\" over \""
                    << Narrow(shown[j].first.c_str()) << "\"";
            }
    }
    // One window serves all four pages; the index in kPages is also the index of the tab. The
    // suffix only marks the language in the names of the screenshots.
    void CheckAllPages(uint16_t language, const wchar_t* suffix)
    {
        static const char* const kPages[] = {"General", "Translation", "Clipboard", "About"};
        Open("", "SettingsWindow", language);
        ASSERT_TRUE(wnd);
        for (int i = 0; i < 4; ++i)
        {
            SelectTab(i);
            ExpectLaidOut(kPages[i]);
            std::string page(kPages[i]);
            Shot((L"SettingsWindow_" + std::wstring(page.begin(), page.end()) + L"_" + suffix).c_str());
        }
    }
    // Error lines of the run, but for the window icons' group, which these
    // runs do not load.
    std::string Errors()
    {
        std::istringstream all(t.log.All());
        std::string line, out;
        while (std::getline(all, line))
            if (line.rfind("L3 ", 0) == 0 && line.find("Image \"Main\" not found") == std::string::npos)
                out += line + "\n";
        return out;
    }
    void Shot(const wchar_t* name)
    {
        std::wstring shot = yxgt::SaveScreenshot(wnd->GetClass()->GetHwnd(), name);
        EXPECT_FALSE(shot.empty());
    }

    // Members are destroyed in reverse order, so app, whose address the engine was given, has to
    // stand before t and outlive it.
    FakeApp app;
    TestEngine t;
    YxP<IYxLuaScript> script;
    // Not owned here: the item belongs to a top in the loop's list. It stays null until Open has
    // succeeded and has to be fetched again when another window is loaded.
    CGuiItem* wnd = nullptr;
    const char* tabPath = "General.parent";  // a page's parent: the tab control
};

const char kSwitchLastKey[] = "General.HotKeySwitchLast.c_Key";

}  // namespace

TEST_F(SettingsDocTest, Opens_ShowingTheStoredValuesOnEveryPage)
{
    yxgt::ForegroundTurn turn;
    Open("g_stored = {User = {StatSendWords = true, Clipboard = {MaxTextItems = 35}}}");
    ASSERT_TRUE(wnd);
    EXPECT_EQ(L"Tavrel Properties", yxgt::WindowText(wnd->GetClass()->GetHwnd()));
    EXPECT_EQ(4, ::SendMessageW(Wnd("General.parent"), TCM_GETITEMCOUNT, 0, 0));
    // General.
    EXPECT_TRUE(Checked("General.AutoConvert"));
    EXPECT_TRUE(Checked("General.StatSendWords"));
    EXPECT_EQ(82, ::SendMessageW(Wnd(kSwitchLastKey), CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"Pause Break", ComboText(kSwitchLastKey));
    EXPECT_TRUE(Checked("General.HotKeySwitchSel.c_ModShift"));
    EXPECT_FALSE(Checked("General.HotKeySwitchSel.c_ModAlt"));
    EXPECT_EQ(L"Change language of last typed word", yxgt::WindowText(Wnd("General.HotKeySwitchLast.c_Descr")));
    // Apply is there and off while nothing changed.
    HWND apply = Wnd("BtnApply");
    ASSERT_TRUE(apply);
    EXPECT_FALSE(::IsWindowEnabled(apply));
    // Translation: the providers with their check boxes.
    SelectTab(1);
    HWND list = Wnd("Translation.ProvidersList");
    ASSERT_EQ(2, ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // The check box of a row is a state image number in bits 12 to 15: 1 is unchecked, 2 is
    // checked. Shifted and less one, 0x2000 gives 1 for the first provider and 0x1000 gives 0 for
    // the second.
    EXPECT_EQ(1u, (static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK)) >> 12) - 1);
    EXPECT_EQ(0u, (static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK)) >> 12) - 1);
    EXPECT_FALSE(::IsWindowEnabled(Wnd("Translation.BtnDel")));
    // One column without a header, as wide as the page's texts.
    DWORD style = static_cast<DWORD>(::GetWindowLongW(list, GWL_STYLE));
    EXPECT_TRUE(style & LVS_NOCOLUMNHEADER);
    EXPECT_FALSE(style & WS_VSCROLL);
    RECT lr = {}, dr = {};
    ::GetWindowRect(list, &lr);
    ::GetWindowRect(Wnd("Translation.ProvidersDescr"), &dr);
    EXPECT_EQ(dr.left, lr.left);
    EXPECT_EQ(dr.right, lr.right);
    // Clipboard.
    SelectTab(2);
    EXPECT_EQ(L"35", yxgt::WindowText(Wnd("Clipboard.MaxTextItemsEdit")));
    EXPECT_EQ(L"10", yxgt::WindowText(Wnd("Clipboard.MaxImageItemsEdit")));
    SelectTab(3);
    EXPECT_TRUE(Checked("About.CheckForUpdates"));
    EXPECT_EQ("", Errors());
}

TEST_F(SettingsDocTest, Apply_SavesOnlyTheChangedPathsAndIsDisabledAgain)
{
    yxgt::ForegroundTurn turn;
    Open("");
    ASSERT_TRUE(wnd);
    Click("General.AutoConvert");
    EXPECT_EQ("false", Lua("g_wnd.data.Settings.User.AutoConvert"));
    PickEntry(kSwitchLastKey, 39);  // F5
    EXPECT_EQ(L"F5", ComboText(kSwitchLastKey));
    // 116 is the virtual key code of F5. The edited copy has it at once, before any Apply.
    EXPECT_EQ("116", Lua("g_wnd.data.Settings.User.HotKeySwitchLast.Key"));
    HWND apply = Wnd("BtnApply");
    EXPECT_TRUE(::IsWindowEnabled(apply));
    Click("BtnApply");
    EXPECT_EQ("1", Lua("#g_saves")) << t.log.All();
    // The bags' members come in the order the stand-in made them.
    const std::string saved = Lua("g_saves[1]");
    // The saved value marks the changed paths with true; it does not hold the new values. Key is
    // listed without the hot key's other members, which did not change.
    EXPECT_TRUE(saved == "{\"User\":{\"HotKeySwitchLast\":{\"Key\":true},\"AutoConvert\":true}}" ||
                saved == "{\"User\":{\"AutoConvert\":true,\"HotKeySwitchLast\":{\"Key\":true}}}")
        << saved;
    EXPECT_EQ("116", Lua("g_hotKeys[1]"));  // registered with its new key
    // 1043 is 4 * 256 + 19: the modifier for Shift above the key code of Pause.
    EXPECT_EQ("1043", Lua("g_hotKeys[2]"));  // Shift+Pause, the others again too
    EXPECT_FALSE(::IsWindowEnabled(apply));
    // A second Apply has nothing to do: the button stays off.
    Click("General.AutoConvert");
    Click("General.AutoConvert");
    EXPECT_FALSE(::IsWindowEnabled(apply));
}

TEST_F(SettingsDocTest, DuplicateOrEmptyHotKey_IsRefusedAndTheOldKeysComeBack)
{
    yxgt::ForegroundTurn turn;
    Open("");
    ASSERT_TRUE(wnd);
    // Sets the registered keys to known values, Pause alone (19) and Shift+Pause (1043), to see
    // that they are the ones in force after a refused Apply.
    Lua("(function() g_hotKeys = {[1] = 19, [2] = 1043} end)()");
    // Shift off: Switch selection becomes plain Pause, the key of Switch last.
    Click("General.HotKeySwitchSel.c_ModShift");
    EXPECT_EQ("0", Lua("g_wnd.data.Settings.User.HotKeySwitchSel.Modifiers"));
    Click("BtnApply");
    EXPECT_EQ("0", Lua("#g_saves"));
    EXPECT_EQ("19", Lua("g_hotKeys[1]"));
    EXPECT_EQ("1043", Lua("g_hotKeys[2]"));
    EXPECT_TRUE(::IsWindowEnabled(Wnd("BtnApply")));
    // The shown message: the duplicate's text.
    EXPECT_EQ("The hotkey is already used. Please, choose another one.",
              Lua("ui.GetString('ApplySettingsError_HotKey', nil, {hr = E_ALREADY_EXISTS}).text"));
    // Shift back on: the apply goes through.
    Click("General.HotKeySwitchSel.c_ModShift");
    // Shift back on makes the copy equal to the stored settings again, so another value is changed
    // to give Apply something to save. The saved paths then show that the hot key is not among
    // them.
    Lua("(function() g_wnd.data.Settings.User.AutoConvertNotify = false end)()");
    Settle();
    Click("BtnApply");
    EXPECT_EQ("1", Lua("#g_saves"));
    EXPECT_EQ("{\"User\":{\"AutoConvertNotify\":true}}", Lua("g_saves[1]"));
    // An enabled hot key without a key is refused too (the key box then
    // puts its own entry back).
    Lua("(function() g_wnd.data.Settings.User.HotKeyPasteFromList.Key = 0 end)()");
    Click("BtnApply");
    EXPECT_EQ("1", Lua("#g_saves"));
    EXPECT_EQ("86", Lua("g_wnd.data.Settings.User.HotKeyPasteFromList.Key"));
}

TEST_F(SettingsDocTest, HistoryLengthOutOfRange_IsRefusedAndTheOldValueComesBack)
{
    yxgt::ForegroundTurn turn;
    Open("");
    ASSERT_TRUE(wnd);
    SelectTab(2);
    // One value below the accepted range and one above it. The first round must restore 20, or the
    // second would not start from a good value.
    for (const wchar_t* bad : {L"0", L"10000"})
    {
        HWND edit = Wnd("Clipboard.MaxTextItemsEdit");
        ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(bad));
        Settle();
        // Typing is not checked: the bad number reaches the copy, and it is Apply that refuses it
        // and restores both the copy and the box.
        EXPECT_EQ(Narrow(bad), Lua("g_wnd.data.Settings.User.Clipboard.MaxTextItems"));
        Click("BtnApply");
        EXPECT_EQ("0", Lua("#g_saves")) << Narrow(bad);
        EXPECT_EQ("20", Lua("g_wnd.data.Settings.User.Clipboard.MaxTextItems"));
        EXPECT_EQ(L"20", yxgt::WindowText(edit));
    }
    HWND edit = Wnd("Clipboard.MaxTextItemsEdit");
    ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1000"));
    Settle();
    Click("BtnApply");
    EXPECT_EQ("1", Lua("#g_saves"));
    EXPECT_EQ("{\"User\":{\"Clipboard\":{\"MaxTextItems\":true}}}", Lua("g_saves[1]"));
}

TEST_F(SettingsDocTest, StoredValuesItCannotShow_OpenWithTheirDefaults)
{
    yxgt::ForegroundTurn turn;
    // 0xFF is no key the box offers and 0 is below the smallest history length, so both are
    // replaced while the window opens: by 19, the code of Pause, and by 10.
    Open("g_stored = {User = {HotKeySwitchLast = {Key = 0xFF}, Clipboard = {MaxImageItems = 0}}}");
    ASSERT_TRUE(wnd);
    EXPECT_EQ(L"Pause Break", ComboText(kSwitchLastKey));
    EXPECT_EQ("19", Lua("g_wnd.data.Settings.User.HotKeySwitchLast.Key"));
    EXPECT_EQ("10", Lua("g_wnd.data.Settings.User.Clipboard.MaxImageItems"));
    // The repaired values are the change an apply writes.
    EXPECT_TRUE(::IsWindowEnabled(Wnd("BtnApply")));
}

TEST_F(SettingsDocTest, NewUserIds_DifferWithinOneSecondAndAreHexadecimal)
{
    Open("");
    ASSERT_TRUE(wnd);
    // Both ids are made in one short script, so a clock in seconds could not tell them apart. The
    // first is put into the list before the second is asked for, and the pattern wants "u_"
    // followed by nothing but hexadecimal digits.
    EXPECT_EQ("true", Lua("(function() local l = {{Id = 'x'}}; local a = settingsNewUserId(l); l[2] = {Id = a};"
                          " local b = settingsNewUserId(l); return a ~= b and a:match('^u_%x+$') ~= nil"
                          " and b:match('^u_%x+$') ~= nil end)()"));
}


TEST_F(SettingsDocTest, EveryPageInEnglish_HoldsItsControlsInsideAndApart)
{
    yxgt::ForegroundTurn turn;
    CheckAllPages(0x409, L"en");
}

TEST_F(SettingsDocTest, EveryPageInRussian_HoldsItsControlsInsideAndApart)
{
    yxgt::ForegroundTurn turn;
    CheckAllPages(0x419, L"ru");
    EXPECT_EQ("", Errors());
}

namespace {

void SelectRow(HWND list, int row)
{
    LVITEMW it = {};
    // stateMask names the only bits to change, so the check box, also kept in the item's state, is
    // left alone. The list itself then notifies its parent, so no message has to be sent by hand.
    it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    it.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
}

std::wstring RowText(HWND list, int row)
{
    wchar_t buf[128] = {};
    LVITEMW it = {};
    it.pszText = buf;
    it.cchTextMax = 128;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    return buf;
}

// The provider editor stands in as a dialog the user confirms at once.
const char kProviderEditOk[] = "function settingsProviderEdit(item, p) g_edited = (g_edited or 0) + 1; return true end";

}  // namespace

TEST_F(SettingsDocTest, Providers_AddCloneAndDeleteEditTheList)
{
    yxgt::ForegroundTurn turn;
    Open(kProviderEditOk);
    ASSERT_TRUE(wnd);
    SelectTab(1);
    HWND list = Wnd("ProvidersList");
    EXPECT_FALSE(::IsWindowEnabled(Wnd("Translation.BtnClone")));
    SelectRow(list, 0);
    // The selection alone brings the buttons up to date.
    EXPECT_TRUE(yxgt::PumpUntil([&] { return ::IsWindowEnabled(Wnd("Translation.BtnClone")) != FALSE; }, 3000));
    // Two clones of one provider: numbered 1 and 2, ids apart and the user's own.
    Click("Translation.BtnClone");
    SelectRow(list, 0);
    Click("Translation.BtnClone");
    ASSERT_EQ(4, ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(L"Provider one (1)", RowText(list, 2));
    EXPECT_EQ(L"Provider one (2)", RowText(list, 3));
    const std::string ids = "(function() local l = g_wnd.data.Settings.User.Translation.Providers;"
                            " return settingsArrAt(l, 2).Id .. ' ' .. settingsArrAt(l, 3).Id end)()";
    const std::string both = Lua(ids);
    const size_t space = both.find(' ');
    ASSERT_NE(std::string::npos, space) << both;
    EXPECT_NE(both.substr(0, space), both.substr(space + 1));
    EXPECT_EQ(0u, both.find("u_")) << both;
    EXPECT_EQ("s_one", Lua("settingsArrAt(g_wnd.data.Settings.User.Translation.Providers, 0).Id"));
    // Add appends a new enabled provider.
    Click("Translation.BtnAdd");
    ASSERT_EQ(5, ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ("true", Lua("settingsArrAt(g_wnd.data.Settings.User.Translation.Providers, 4).Enable"));
    // Delete removes the selected one; the change is there to apply.
    SelectRow(list, 1);
    Settle();
    Click("Translation.BtnDel");
    ASSERT_EQ(4, ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // Row 1 was the second of the two stored providers; with it gone the first clone moves up from
    // row 2.
    EXPECT_EQ(L"Provider one (1)", RowText(list, 1));
    EXPECT_TRUE(::IsWindowEnabled(Wnd("BtnApply")));
    // Two clones and one Add each opened the editor once; Delete does not.
    EXPECT_EQ("3", Lua("g_edited"));
    EXPECT_EQ("", Errors());
}

TEST_F(SettingsDocTest, Exclusions_EditTheRecordOfThePropertiesWindowOnlyOnOk)
{
    yxgt::ForegroundTurn turn;
    // The record of the properties window, with two protected words.
    Open("g_excl = CreateFobj(ExclSettings_ID)\n"
         "local words = CreateArr(0); words[1] = 'abc'; words[2] = 'qwe'\n"
         "g_excl.Words = ui.SetSecuredDataValue(nil, words, SECUREDATA_LVL_CURUSER)\n"
         "g_wnd = ui.LoadItem('ExclSettingsWindow', nil, {Excl = g_excl})\n"
         "if true then return g_wnd ~= nil end",
         "ExclSettingsWindow");
    ASSERT_TRUE(wnd);
    // This window has no General page, so SelectTab needs another way to its tab control.
    tabPath = "Words.parent";
    EXPECT_EQ(L"Exclusions", yxgt::WindowText(wnd->GetClass()->GetHwnd()));
    HWND words = Wnd("Words.List");
    EXPECT_EQ(2, ::SendMessageW(words, LVM_GETITEMCOUNT, 0, 0));
    // No header strip; the list fills the page as its description does.
    EXPECT_TRUE(::GetWindowLongW(words, GWL_STYLE) & LVS_NOCOLUMNHEADER);
    RECT lr = {}, dr = {};
    ::GetWindowRect(words, &lr);
    ::GetWindowRect(Wnd("Words.WordsDescr"), &dr);
    EXPECT_EQ(dr.right, lr.right);
    EXPECT_TRUE(Checked("AutoAdd"));
    EXPECT_EQ(L"2", yxgt::WindowText(Wnd("AutoAddThreshold")));
    Shot(L"ExclSettingsWindow_Words_en");
    // Apps: an entry added and named through its label, another deleted.
    SelectTab(1);
    HWND apps = Wnd("Apps.List");
    ASSERT_EQ(1, ::SendMessageW(apps, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(L"putty.exe", RowText(apps, 0));
    Click("Apps.BtnAdd");
    ASSERT_EQ(2, ::SendMessageW(apps, LVM_GETITEMCOUNT, 0, 0));
    // The list has an edit control only while a label is being edited, so a null handle means that
    // Add did not start the edit.
    HWND edit = reinterpret_cast<HWND>(::SendMessageW(apps, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_TRUE(edit) << "the new entry's label is being edited";
    ::SetWindowTextW(edit, L"far.exe");
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    Settle();
    EXPECT_EQ(L"far.exe", RowText(apps, 1));
    SelectRow(apps, 0);
    Settle();
    Click("Apps.BtnDel");
    ASSERT_EQ(1, ::SendMessageW(apps, LVM_GETITEMCOUNT, 0, 0));
    Click("FullScreen");
    Shot(L"ExclSettingsWindow_Apps_en");
    // Nothing reached the record yet; OK copies the edits into it.
    EXPECT_EQ("putty.exe", Lua("settingsArrAt(g_excl.Apps, 0).Path"));
    EXPECT_EQ("true", Lua("g_excl.FullScreen"));
    Click("BtnOK");
    EXPECT_EQ("1", Lua("#g_excl.Apps"));
    EXPECT_EQ("far.exe", Lua("settingsArrAt(g_excl.Apps, 0).Path"));
    EXPECT_EQ(0u, Lua("settingsArrAt(g_excl.Apps, 0).Id").find("u_"));
    EXPECT_EQ("false", Lua("g_excl.FullScreen"));
    // The words went back protected, the same two.
    EXPECT_EQ("abc qwe", Lua("(function() local a = ui.GetSecuredDataValue(nil, g_excl.Words, SECUREDATA_LVL_CURUSER);"
                             " return settingsArrAt(a, 0) .. ' ' .. settingsArrAt(a, 1) end)()"));
    EXPECT_EQ("", Errors());
}

TEST_F(SettingsDocTest, Exclusions_DamagedWordsOpenAnEmptyList)
{
    // These bytes did not come from SetSecuredDataValue, so they cannot be read back as words. The
    // window must still open, with no words and the entry of the other page intact.
    Open("g_excl = CreateFobj(ExclSettings_ID)\n"
         "g_excl.Words = sys.Base64('AAECAwQ=', true)\n"
         "g_wnd = ui.LoadItem('ExclSettingsWindow', nil, {Excl = g_excl})\n"
         "if true then return g_wnd ~= nil end",
         "ExclSettingsWindow");
    ASSERT_TRUE(wnd);
    EXPECT_EQ(0, ::SendMessageW(Wnd("Words.List"), LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(1, ::SendMessageW(Wnd("Apps.List"), LVM_GETITEMCOUNT, 0, 0));
}

TEST_F(SettingsDocTest, ProblemResolving_SavesOnlyTheModeSetting)
{
    yxgt::ForegroundTurn turn;
    Open("", "ProblemResolvingWindow");
    ASSERT_TRUE(wnd);
    EXPECT_FALSE(Checked("ProblemResolvingMode"));
    EXPECT_FALSE(::IsWindowEnabled(Wnd("BtnApply")));
    Click("ProblemResolvingMode");
    EXPECT_TRUE(::IsWindowEnabled(Wnd("BtnApply")));
    Shot(L"ProblemResolvingWindow_en");
    Click("BtnApply");
    // The check box named ProblemResolvingMode edits Sys.LogEnable, and that path alone is saved.
    EXPECT_EQ("{\"Sys\":{\"LogEnable\":true}}", Lua("g_saves[1]"));
    EXPECT_FALSE(::IsWindowEnabled(Wnd("BtnApply")));
    EXPECT_EQ("", Errors());
}

// Stored settings mutated from a seed (keys and modifiers of any byte,
// history lengths of any size, flags flipped): every window opens with a key
// chosen in each key box and history lengths the program keeps.
TEST_F(SettingsDocTest, MutatedStoredSettings_AlwaysOpenWithValuesTheWindowCanShow)
{
    Open("");
    ASSERT_TRUE(wnd);
    static const char* const kKeyBoxes[] = {"General.HotKeySwitchLast.c_Key",      "General.HotKeySwitchSel.c_Key",
                                            "General.HotKeyInvertCaseSel.c_Key",   "Translation.HotKeyTranslateSel.c_Key",
                                            "Clipboard.HotKeyPasteSimpleText.c_Key", "Clipboard.HotKeyPasteFromList.c_Key"};
    // Each seed gives one repeatable set of settings, so a failure can be run again by the number
    // in its message.
    for (int seed = 1; seed <= 6; ++seed)
    {
        // The history lengths are drawn mostly from around the limits: 0 and 1001 lie just
        // outside, 1 and 1000 just inside. The old window is closed before the new one is loaded,
        // and g_wnd then names the new one, so that the next round closes the right window.
        Lua("(function() math.randomseed(" + std::to_string(seed) + ")\n"
            " local function hk() return {Enable = math.random(0, 1) == 1, Modifiers = math.random(0, 255),"
            " Key = math.random(0, 255)} end\n"
            " local big = {0, 1, 1000, 1001, 10000, 0x7FFFFFFF, math.random(0, 5000)}\n"
            " g_stored = {User = {AutoConvert = math.random(0, 1) == 1, HotKeySwitchLast = hk(), HotKeySwitchSel = hk(),"
            " HotKeyInvertCaseSel = hk(), HotKeyTranslateSel = hk(), HotKeyPasteSimpleText = hk(),"
            " HotKeyPasteFromList = hk(), Clipboard = {MaxTextItems = big[math.random(1, #big)],"
            " MaxImageItems = big[math.random(1, #big)]}}}\n"
            " g_wnd.Close(false); g_wnd = ui.LoadItem('SettingsWindow'); return true end)()");
        yxgt::Pump(200);
        const auto& tops = t.engine->GetGuiHost()->Loop().GetTops();
        ASSERT_FALSE(tops.empty()) << seed;
        CGuiTop* top = dynamic_cast<CGuiTop*>(tops.back().Get());
        ASSERT_TRUE(top) << seed;
        // The former pointer belongs to the closed window, so the helpers need the new one.
        wnd = top->GetTopItem();
        top->UpdatePass(true);
        for (const char* box : kKeyBoxes)
            EXPECT_GE(::SendMessageW(Wnd(box), CB_GETCURSEL, 0, 0), 0) << seed << " " << box;
        for (const char* edit : {"Clipboard.MaxTextItemsEdit", "Clipboard.MaxImageItemsEdit"})
        {
            // _wtoi gives 0 for an empty or non-numeric text, so that fails the range check as
            // well.
            const int n = _wtoi(yxgt::WindowText(Wnd(edit)).c_str());
            EXPECT_TRUE(n >= 1 && n <= 1000) << seed << " " << edit << " " << n;
        }
    }
    EXPECT_EQ("", Errors());
}

TEST_F(SettingsDocTest, AboutPage_ProductNameIsARichTextWithItsFormats)
{
    yxgt::ForegroundTurn turn;
    Open("");
    ASSERT_TRUE(wnd);
    SelectTab(3);
    HWND name = Wnd("About.ProductName");
    ASSERT_TRUE(name);
    wchar_t cls[32] = {};
    ::GetClassNameW(name, cls, 32);
    EXPECT_EQ(0, _wcsicmp(L"RICHEDIT50W", cls)) << Narrow(cls);
    std::wstring text = yxgt::WindowText(name);
    // Example: in "AB\r\n1.0 (Build 5)" the search gives 7; the control counts the break as one,
    // so the loop lowers it to 6.
    size_t build = text.find(L" (Build ");
    ASSERT_NE(std::wstring::npos, build) << Narrow(text.c_str());
    // The control counts a line break as one character.
    for (size_t crlf = text.find(L"\r\n"); crlf != std::wstring::npos && crlf < build; crlf = text.find(L"\r\n", crlf + 2))
        --build;
    // Selects the single character at the position and asks for the format of the selection.
    // cbSize has to be set before the call, since the control tells the CHARFORMAT versions apart
    // by it.
    auto formatAt = [&](LONG at) {
        CHARRANGE one = {at, at + 1};
        ::SendMessageW(name, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&one));
        CHARFORMAT2W cf = {};
        cf.cbSize = sizeof(cf);
        ::SendMessageW(name, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
        return cf;
    };
    // The product name, the version after the line break, the build.
    CHARFORMAT2W product = formatAt(0), version = formatAt(static_cast<LONG>(build) - 1),
                 number = formatAt(static_cast<LONG>(build) + 2);
    // build is the space before "(Build", so build - 1 is the last character of the version and
    // build + 2 is the B inside the bracket.
    EXPECT_TRUE(product.dwEffects & CFE_BOLD);
    EXPECT_FALSE(version.dwEffects & CFE_BOLD);
    EXPECT_GT(product.yHeight, version.yHeight);
    EXPECT_GT(version.yHeight, number.yHeight);
    EXPECT_EQ("", Errors());
}
