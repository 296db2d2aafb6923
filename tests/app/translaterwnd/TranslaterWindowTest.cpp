// The translator's documents (Translater.xml and .lua, over Common.xml) run
// by the real GUI engine on the display, with an application object whose
// TranslateContent runs the web translation client on a thread of its own
// against a server of the test's own on 127.0.0.1, while the main thread
// pumps: typed text translated after the dirty timer, detection in at most
// two rounds, the in-place dialog with and without preview, the close that
// aborts a running translation, and the provider editor.
#include "translater/TranslaterServer.h"

#include "CommonApp/SecuredValues.h"
#include "EngineHost.h"
#include "GuiTestUtil.h"
#include "Item.h"
#include "MainApp.h"
#include "SettingsTestSupport.h"
#include "Translater.h"
#include "WinTestUtil.h"

#include "YxGenI/Disp.h"
#include "YxGenI/DispPath.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// The path is mapped onto drive Z: with backslashes, so "/src/res/a.xml" is opened as
// "Z:\src\res\a.xml". Binary mode keeps the bytes and line ends as they are on disk. A file that
// can't be opened gives an empty string and no error, and Run relies on that to choose its
// fallback texts.
std::string ReadSource(const std::string& unixPath)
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

std::string Res(const char* rel) { return ReadSource(std::string(YX_SOURCE_DIR) + "/res/" + rel); }

// The texts the windows show, when the localisation files are not there.
const char kCommonLoc[] = "[Common]\r\nBtnOK=\"OK\"\r\nBtnCancel=\"Cancel\"\r\nBtnClose=\"Close\"\r\n";
const char kTranslaterLoc[] =
    "[Common]\r\nLangCodeUnk=\"(not detected)\"\r\n"
    "ArgTypeText=({ [0] = \"Body\", [1] = \"Address\", [2] = \"Header\", [3] = \"Cookie\" })[Type] or \"\"\r\n"
    "[TranslaterWnd]\r\n@=\"Translate - Tavrel\"\r\n[TranslaterDlg]\r\n@=\"In-place Translate - Tavrel\"\r\n"
    "[TranslaterWndEx]\r\nLangFrom=\"Language:\"\r\nLangFromAutoChk=\"(auto detect) to\"\r\n"
    "BtnSwapLangs=\"Swap languages\"\r\nBtnSwapAll=\"Swap all\"\r\nProvider=\"Provider:\"\r\nManTranBtn=\"Translate\"\r\n"
    "AutoTranslateChk=\"Automatic\"\r\nPreviewChk=\"Preview\"\r\nPreviewFromChk=\"Preview original\"\r\n"
    "ApplySwitchLangChk=\"&Switch language\"\r\nRawTo=\"Source HTML\"\r\nRawFrom=\"Source original HTML\"\r\n"
    "[Translater_ProviderSett]\r\n@=\"Provider Settings\"\r\nGeneral=\"General\"\r\nEnable=\"Enable\"\r\n"
    "Name=\"Name:\"\r\nUrl=\"Address:\"\r\nLicKey=\"License Key:\"\r\nLicKeyShow=\"Show\"\r\nTranslate=\"Translate\"\r\n"
    "CredSource=\"How to obtain the key\"\r\n"
    "[Translater_Provider_Method]\r\nUriSubPath=\"Method:\"\r\nRequestType=\"Method type:\"\r\n"
    "ContentType=\"Content type:\"\r\nAcceptContentType=\"Accept content type:\"\r\nContentTypeNone=\"(none)\"\r\n"
    "ResContentPath=\"Result Text Path:\"\r\nResLangPath=\"Result Language Path:\"\r\nArgs=\"Parameters:\"\r\n"
    "ArgName=\"Name\"\r\nArgVal=\"Value\"\r\nBtnAdd=\"Add...\"\r\nBtnEdit=\"Edit...\"\r\nBtnDel=\"Delete\"\r\n"
    "[Translater_ProviderSett_ArgEdit]\r\n@=\"Parameter\"\r\nName=\"Name:\"\r\nVal=\"Value:\"\r\n";

// What the root layout gives the translator: the record type ids and the
// settings loader (here: the test's settings).
const char kGlue[] =
    "RequestPrm_ID = 0xF9A9; TranslateData_ID = 0x3D1A; TranslationProvider_ID = 0xD7FE; AppSettings_ID = 0x5415\n"
    "REQUESTPRM_TYPE_BODY, REQUESTPRM_TYPE_URI, REQUESTPRM_TYPE_HEADER, REQUESTPRM_TYPE_HEADER_COOKIE = 0, 1, 2, 3\n"
    "function loadSettings(elevCtx, sett, filter, cfg) return TestSettings() end\n";

// The application object of these runs: records, the translation task on a
// thread while the main thread pumps, the paste recorded.
class TestApp : public CYxDispImpl
{
    YX_DISP_CLASS(TestApp)

public:
    // What the translation task needs from its application: one HTTP session, opened and given its
    // timeouts in SetUp, and a way to turn a stored licence key into plain text. It is handed over
    // by address and the task runs on the worker thread, so it must outlive each task.
    class Host : public CTranslater::Host
    {
    public:
        CInetExHttp http;
        CMainAppSecuredData secured;
        CInetExHttp& GetHttpSession() override { return http; }
        // An empty key counts as success with empty text, so a provider without a key can still be
        // used. Otherwise the stored bytes are unprotected at the current-user level and converted
        // to text; a failure of the first step is returned before the conversion is tried.
        HRESULT UnprotectKey(const YxBsob& key, YxStrA& out) override
        {
            out.Free();
            if (!key.GetSize())
                return S_OK;
            YX_VAL v;
            HRESULT hr =
                GetSecuredValue(secured, nullptr, SECUREDATA_LVL_CURUSER, key.GetData(), key.GetSize(), &v);
            return FAILED(hr) ? hr : TranslaterKeyText(v, out);
        }
    };

    // No reference is counted here, which fits the constant AddRef and Release below: the object
    // is a member of the test fixture and lives exactly as long as the fixture.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (riid != IID_IUnknown && riid != __uuidof(IYxDisp))
            return E_NOINTERFACE;
        *out = static_cast<IYxDisp*>(this);
        return S_OK;
    }
    // The constant results mean that releasing a reference never destroys the object. Whoever
    // holds a pointer must therefore be gone before the fixture's app member is.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // Called by the script on the main thread, and returns only when the translation has ended.
    // The task itself runs on a worker while this method keeps dispatching messages, so windows,
    // timers and the driver go on working in the meantime. The outcome goes to the script as a
    // number in v[0]; the method's own return value only tells whether that number could be
    // stored.
    HRESULT _DispFunc_TranslateContent(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        YxP<IYxFbj> provider, data;
        provider.Query(v[1].GetDisp(nullptr));
        data.Query(v[2].GetDisp(nullptr));
        // The message loop below can run script handlers that call this method again while a task
        // is still running. Such a nested call is turned down with a failure code and leaves the
        // running task, the counter and the results untouched.
        if (m_task)
            return v[0].SetUInt32(0x800700AAu);
        HRESULT hr = CreateTranslateTask(&host, provider, data, m_task.GetAddressOf());
        if (FAILED(hr))
            return v[0].SetUInt32(static_cast<uint32_t>(hr));
        ++translations;
        // A second reference for the loop and the worker, whose lambda captures its own copy, so
        // neither depends on m_task while the task runs.
        YxP<IYxAsyncTask> task = m_task;
        std::thread worker([task] { task->Run(); });
        // Each wait ends on new input or after 20 ms, so the end of the task is noticed soon even
        // when no message arrives. The inner loop empties the queue for all windows of the thread,
        // including the timer that calls Drive; that is how a test can close the window in the
        // middle of a translation.
        while (!task->IsDone())
        {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        // Joined before the result is read, so Run has fully returned by then.
        worker.join();
        // A requested abort wins over whatever the task itself returned, so a translation that
        // finished just as it was aborted is still reported as aborted. The abort code has its top
        // bit clear, so FAILED() would not catch it; it has to be compared by value.
        hr = task->IsAbortRequested() ? static_cast<HRESULT>(0x000704C7) : task->GetResult();
        // Cleared before returning, or each later translation would be refused as a nested call.
        m_task = nullptr;
        results.push_back(hr);
        return v[0].SetUInt32(static_cast<uint32_t>(hr));
    }
    // Reached while TranslateContent is pumping messages further up the same stack. It only
    // requests the abort; TranslateContent then sees the task end and reports it. Calls are
    // counted even when nothing is running, in which case the script gets S_FALSE.
    HRESULT _DispFunc_AbortCurTask(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        ++aborts;
        if (!m_task)
            return v[0].SetUInt32(S_FALSE);
        return v[0].SetUInt32(static_cast<uint32_t>(m_task->Abort()));
    }
    HRESULT _DispFunc_ApplyTranslation(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        ++applies;
        const CTranslateData* rec = nullptr;
        if (IYxDisp* d = v[1].GetDisp(nullptr))
            rec = YxFbjGetDataT<CTranslateData>(d);
        appliedText = rec ? TextOf(rec->Text) : "<none>";
        appliedSwitch = v[2].GetBool(false);
        return v[0].SetUInt32(S_OK);
    }
    // Here a failure is returned as the result of the call itself, not stored in v[0] as
    // TranslateContent does, because v[0] has to carry the new object.
    HRESULT _DispFunc_CreateFobj(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        YxP<IYxFbj> rec;
        HRESULT hr = CreateSettingsRecord(SettingsTypes(), v[1].GetUInt32(0), rec.GetAddressOf());
        if (FAILED(hr))
            return hr;
        YxP<IYxDisp> disp;
        disp.Query(rec);
        return v[0].SetDisp(disp);
    }
    HRESULT _DispFunc_GetWebBrowserContent(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        YxStrA text;
        HRESULT hr = YxAppGetWebBrowserContent(v[1].GetStrPieceA(), text);
        return FAILED(hr) ? hr : v[0].SetStrA(text);
    }
    // Hands out the fixture's own settings record, so what a test changes through sett before Run
    // is what the scripts read.
    HRESULT _DispFunc_TestSettings(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        YxP<IYxDisp> disp;
        disp.Query(settingsHolder);
        return v[0].SetDisp(disp);
    }

    Host host;
    YxP<IYxFbj> settingsHolder;
    int translations = 0, aborts = 0, applies = 0;
    // One entry for each translation that was started and ended, in order of ending. Calls refused
    // as busy, or whose task could not be created, add nothing.
    std::vector<HRESULT> results;
    std::string appliedText;
    bool appliedSwitch = false;

private:
    // Set only while a translation runs. It is both the busy mark for TranslateContent and the
    // target for AbortCurTask.
    YxP<IYxAsyncTask> m_task;
};

// The position in these tables is the index into v in the handler: entry 0 is the result in v[0],
// Provider is v[1] and Data is v[2]. Changing the order here means changing the handler too.
const YX_DISP_PARAM kTranslateParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                          {"Provider", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                          {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kAbortParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kApplyParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                      {"Data", YX_VALKIND_DISP, YX_DISP_PARAM_IN},
                                      {"SwitchLang", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kCreateParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT},
                                       {"Id", YX_VALKIND_U32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kWebParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_STRA, YX_DISP_PARAM_OUT},
                                    {"Content", YX_VALKIND_STRA, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kSettingsParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};

}  // namespace

// The member names are the globals the scripts call, such as CreateFobj in the scenarios and
// TestSettings in the glue, so renaming a handler breaks the Lua text above and below.
YX_DISP_TABLE(TestApp, 8, YX_DISP_ROOT)
YX_DISP_MEMBER(TestApp, TranslateContent, kTranslateParams)
YX_DISP_MEMBER(TestApp, AbortCurTask, kAbortParams)
YX_DISP_MEMBER(TestApp, ApplyTranslation, kApplyParams)
YX_DISP_MEMBER(TestApp, CreateFobj, kCreateParams)
YX_DISP_MEMBER(TestApp, GetWebBrowserContent, kWebParams)
YX_DISP_MEMBER(TestApp, TestSettings, kSettingsParams)

namespace {

// One run: the root script opens what the scenario names and waits for it;
// the driver (every 100 ms on the main thread) plays the user.
class TranslaterWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        yxgt::EnsureModuleWin();
        ASSERT_TRUE(server.IsUp());
        ASSERT_EQ(S_OK, app.host.http.Open("Tavrel-test", nullptr));
        // Ten seconds for each phase of a request: longer than the 3 s answer delay of the abort
        // test, so that test can't pass through a timeout, and shorter than the 20 s after which
        // Drive gives a run up.
        for (DWORD option : {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT,
                             WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                             WINHTTP_OPTION_SEND_TIMEOUT})
            ASSERT_EQ(S_OK, app.host.http.SetOption(option, YxSmallBuf(10000)));
        HRESULT hr = S_OK;
        // The record is owned by app.settingsHolder; sett is a plain pointer into it for the
        // tests' convenience.
        sett = CreateSettingsRecordT<CAppSettings>(SettingsTypes(), app.settingsHolder, &hr);
        ASSERT_TRUE(sett);
        ASSERT_EQ(S_OK, FillDefaultSettings(sett));
        // The first built-in provider (form body, detection), pointed at the
        // test's server; the others are off.
        CTranslationSettings* tr = sett->GetUser()->GetTranslation();
        // Only index 0 stays enabled, so each request of a run goes to the local server and can be
        // counted there.
        for (uint32_t i = 0; i < tr->Providers->GetCount(); ++i)
        {
            CTranslationProvider* p = GetSettingsArrayRecordT<CTranslationProvider>(tr->Providers, i);
            ASSERT_TRUE(p);
            p->Enable = i == 0;
            if (i == 0)
            {
                std::string url = server.Url("/language/translate/v2");
                ASSERT_EQ(S_OK, p->Url.Assign(url.c_str(), static_cast<UINT>(url.size())));
            }
        }
        t.itf->SetAppObject(&app);
    }

    // Runs the scenario's Lua (after the documents and the glue) with the
    // driver, in the language (0x409 English, 0x419 Russian); true when the
    // run ended by itself.
    bool Run(const std::string& scenario, const std::function<bool(int tick)>& drive, uint16_t language = 0x409)
    {
        // The order inside the script matters: the glue defines the record ids and loadSettings
        // first, then translationInit runs, and the scenario comes last because it opens windows
        // and waits for them to close.
        std::string root = "<info version=\"1.0\"/><loc>..\\Loc\\Root.loc</loc><include>Common.xml\nTranslater.xml</include>"
                           "<script>\n" +
                           std::string(kGlue) + "translationInit()\n" + scenario + "\n</script>";
        std::string loc = ReadSource(std::string(YX_SOURCE_DIR) + "/res/Loc/Translater.1033.loc");
        // The file set the engine loads from, keyed by the names the documents use. English and
        // Russian texts are both present in each run, and the language argument decides which are
        // shown.
        TestFiles files = {{L"#Data\\Root.xml", root},
                           {L"#Data\\Common.xml", Res("Data/Common.xml")},
                           {L"#Data\\Common.lua", Res("Data/Common.lua")},
                           {L"#Data\\Translater.xml", Res("Data/Translater.xml")},
                           {L"#Data\\Translater.lua", Res("Data/Translater.lua")},
                           {L"en\\Loc\\Common.loc", ReadSource(std::string(YX_SOURCE_DIR) + "/res/Loc/Common.1033.loc")},
                           {L"en\\Loc\\Translater.loc", loc},
                           {L"en\\Loc\\Root.loc", ReadSource(std::string(YX_SOURCE_DIR) + "/res/Loc/Root.1033.loc")},
                           {L"ru\\Loc\\Common.loc", Res("Loc/Common.1049.loc")},
                           {L"ru\\Loc\\Translater.loc", Res("Loc/Translater.1049.loc")},
                           {L"ru\\Loc\\Root.loc", Res("Loc/Root.1049.loc")}};
        // Only the English Common and Translater texts have built-in replacements. They are used
        // when the file read came back empty, so the tests that compare shown texts don't depend
        // on those files being present.
        if (files[L"en\\Loc\\Common.loc"].empty())
            files[L"en\\Loc\\Common.loc"] = kCommonLoc;
        if (loc.empty())
            files[L"en\\Loc\\Translater.loc"] = kTranslaterLoc;
        script = nullptr;
        EXPECT_EQ(S_OK, YxLuaScriptCreate(script.GetAddressOf()));
        // A timer callback carries no user pointer, so the driver and the fixture are passed
        // through statics. They are all set before the timer starts, and g_drive points at the
        // caller's function object, which stays valid until Run returns.
        g_drive = &drive;
        g_self = this;
        g_tick = 0;
        g_stuck = false;
        // The timer belongs to the thread and not to a window, so any message loop on the main
        // thread delivers it: the engine's own, a nested one of a modal window, or the one in
        // TranslateContent.
        UINT_PTR timer = ::SetTimer(nullptr, 0, 100, &Drive);
        volatile bool ended = false;
        // Waits 250 times 100 ms, about 25 s, which is later than the 20 s limit in Drive. It
        // therefore speaks up only when closing the windows did not help or the main thread no
        // longer dispatches timers. It saves a screenshot and the log but does not end the run.
        std::thread watchdog([&] {
            for (int i = 0; i < 250 && !ended; ++i)
                Sleep(100);
            if (!ended)
            {
                yxgt::SaveScreenshot(::GetDesktopWindow(), L"Translater_Stuck");
                fprintf(stderr, "STUCK\n%s\n", t.log.All().c_str());
                fflush(stderr);
            }
        });
        // Blocks until the root script is done, which for most scenarios means until the window it
        // waits for is closed; the driver runs inside this call.
        HRESULT hr = t.Run(files, L"#Data\\Root.xml", script, language);
        ended = true;
        // The thread refers to locals of this function, so it must be finished before they go. It
        // looks at the flag every 100 ms, so the wait is short.
        watchdog.join();
        ::KillTimer(nullptr, timer);
        // The driver belongs to the caller and may not be called after this run.
        g_drive = nullptr;
        EXPECT_EQ(S_OK, hr) << t.log.All();
        return !g_stuck;
    }

    static void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD)
    {
        // A driver that sends messages or takes screenshots may let another timer message through.
        // The guard drops that nested tick, so a step is never entered twice and the tick count
        // doesn't advance.
        if (!g_drive || g_inDrive)
            return;
        g_inDrive = true;
        int tick = ++g_tick;
        // False from the driver means it has nothing more to do. It is then not called again, but
        // the run goes on until its windows have closed.
        bool more = (*g_drive)(tick);
        // Reached on tick 201 if the driver still asks for more. Timer messages can come late when
        // the thread is busy, so 200 ticks of 100 ms are at least about 20 s.
        if (more && tick > 200)  // 20 s: the run is stuck; its windows are closed
        {
            g_stuck = true;
            more = false;
            yxgt::SaveScreenshot(::GetDesktopWindow(), L"Translater_Stuck");
            // Every top-level window gets a close, not just the one the test looked for, since a
            // nested window would otherwise keep the script waiting. The messages are posted, so
            // they are handled after this callback has returned.
            if (g_self)
                for (const auto& t2 : g_self->t.engine->GetGuiHost()->Loop().GetTops())
                    if (CGuiTop* top = dynamic_cast<CGuiTop*>(t2.Get()))
                        if (top->GetTopItem()->GetClass())
                            ::PostMessageW(top->GetTopItem()->GetClass()->GetHwnd(), WM_CLOSE, 0, 0);
        }
        if (!more)
            g_drive = nullptr;
        g_inDrive = false;
    }

    // The top item of an open window of that eid, or null.
    CGuiItem* Top(const char* eid)
    {
        // Windows that exist but are not visible yet are skipped, so a driver simply gets null and
        // tries again on its next tick.
        for (const auto& t2 : t.engine->GetGuiHost()->Loop().GetTops())
        {
            CGuiTop* top = dynamic_cast<CGuiTop*>(t2.Get());
            CGuiItem* item = top ? top->GetTopItem() : nullptr;
            if (item && item->GetClass() && ::IsWindowVisible(item->GetClass()->GetHwnd()) &&
                item->FindDefAttr("eid").as_string() == std::string(eid))
                return item;
        }
        return nullptr;
    }
    static HWND Hwnd(CGuiItem* top, const char* path)
    {
        // Null is passed through at each stage (no window, no item at that path, no native
        // control), which lets drivers chain Top and Hwnd and test only the final handle.
        CGuiItem* it = top ? top->ResolvePath(path) : nullptr;
        return it && it->GetClass() ? it->GetClass()->GetHwnd() : nullptr;
    }
    // A multi-line edit sends no EN_CHANGE for WM_SETTEXT, so the notification is sent to the
    // parent by hand, as if the text had been typed. Both messages are sent, not posted: the
    // change has been handled when this returns.
    static void SetText(HWND h, const std::wstring& text)
    {
        ::SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        ::SendMessageW(::GetParent(h), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(h), EN_CHANGE),
                       reinterpret_cast<LPARAM>(h));
    }
    // Posted on purpose. A button may open a modal window with its own message loop; a sent click
    // would not return until that window closed, and with g_inDrive still set no further tick
    // could close it.
    static void Click(HWND h)
    {
        if (h)
            ::PostMessageW(::GetParent(h), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(h), BN_CLICKED),
                           reinterpret_cast<LPARAM>(h));
    }
    void Shot(CGuiItem* top, const wchar_t* name)
    {
        std::wstring path = yxgt::SaveScreenshot(top->GetClass()->GetHwnd(), name);
        EXPECT_FALSE(path.empty()) << Narrow(name);
    }

    // The text goes into the JSON unescaped, so it must contain no quotes or backslashes.
    static ServerAnswer Google(const std::string& text, const std::string& detected)
    {
        ServerAnswer a;
        a.body = "{\"data\":{\"translations\":[{\"translatedText\":\"" + text + "\",\"detectedSourceLanguage\":\"" +
                 detected + "\"}]}}";
        return a;
    }
    static std::string Field(const std::string& form, const std::string& name)
    {
        size_t at = ("&" + form).find("&" + name + "=");
        if (at == std::string::npos)
            return "<none>";
        size_t start = at + name.size() + 1, end = form.find('&', start);
        return form.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    // A script expression's value as text, after the run.
    std::string Eval(const char* expr)
    {
        // Works after Run because script still holds the Lua state, so globals set by the scenario
        // can be read. The value passes through tostring, so nil reads "nil" and true reads
        // "true"; "?" means the expression did not compile or run.
        YxP<IYxLuaChunk> chunk;
        std::string code = std::string("return tostring(") + expr + ")";
        if (!script || FAILED(script->Compile(chunk.GetAddressOf(), code.c_str(), static_cast<uint32_t>(code.size()),
                                              L"probe", 0)))
            return "?";
        YX_VAL v;
        if (FAILED(chunk->Run(YX_OBJOP_GET, &v, nullptr)))
            return "?";
        YxStrA a(v.GetStrPieceA());
        return a.GetBuffer() ? a.GetBuffer() : "";
    }

    // Members are destroyed from the last to the first, so the engine goes before the application
    // object it points to, and the server goes last. Keep this order, as TestApp's reference
    // counting protects nothing.
    TranslaterServer server;
    TestApp app;
    TestEngine t;
    YxP<IYxLuaScript> script;
    CAppSettings* sett = nullptr;

    // Shared by all instances, so only one Run can be active at a time.
    static const std::function<bool(int)>* g_drive;
    static TranslaterWindows* g_self;
    static int g_tick;
    static bool g_stuck;
    static bool g_inDrive;
};

const std::function<bool(int)>* TranslaterWindows::g_drive = nullptr;
TranslaterWindows* TranslaterWindows::g_self = nullptr;
int TranslaterWindows::g_tick = 0;
bool TranslaterWindows::g_stuck = false;
bool TranslaterWindows::g_inDrive = false;

// WaitForClose keeps the root script, and with it the run, alive while the window is open.
const char kOpenWindow[] = "openTranslatorWindow()\nif g_TranslatorWnd then g_TranslatorWnd.WaitForClose() end\n";

TEST_F(TranslaterWindows, WindowListsLanguagesAndTranslatesTypedTextAfterTheDirtyTimer)
{
    yxgt::ForegroundTurn turn;
    server.SetAnswer(Google("Privet mir", "en"));
    std::wstring firstFrom, result;
    int fromCount = 0;
    // Returning true means "call me again"; each early exit here waits for the window, its
    // controls or the translation to appear.
    bool done = Run(kOpenWindow, [&](int) {
        CGuiItem* top = Top("TranslaterWnd");
        if (!top)
            return true;
        HWND from = Hwnd(top, "Preview.TextFrom.Raw"), to = Hwnd(top, "Preview.Text.Raw");
        if (!from || !to || !::IsWindowVisible(from))
            return true;
        if (firstFrom.empty())
        {
            HWND combo = Hwnd(top, "LangFrom");
            fromCount = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
            wchar_t text[64] = {};
            ::SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
            // A non-empty firstFrom also marks that the text has been typed. The "?" makes sure of
            // that even when the list's first entry has no text; otherwise the text would be typed
            // again on each tick.
            firstFrom = text[0] ? text : L"?";
            SetText(from, L"Hello world");
            return true;
        }
        result = yxgt::WindowText(to);
        if (result.empty())
            return true;
        Shot(top, L"Translater_Window");
        ::PostMessageW(top->GetClass()->GetHwnd(), WM_CLOSE, 0, 0);
        return false;
    });
    EXPECT_TRUE(done) << t.log.All();
    EXPECT_EQ(L"(not detected)", firstFrom);
    EXPECT_GT(fromCount, 1);
    EXPECT_EQ(L"Privet mir", result);
    std::vector<RecordedRequest> req = server.Requests();
    // The answer names en, which is also the target, and still one request is expected. The dialog
    // test below starts with ru as the source language and expects two.
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ("POST", req[0].method);
    // Only the first 13 characters are compared, the length of "Hello%20world", so anything the
    // editor adds after the text is accepted. If they differ, the failure shows the whole field.
    EXPECT_EQ("Hello%20world", Field(req[0].body, "q").substr(0, 13) == "Hello%20world" ? "Hello%20world"
                                                                                       : Field(req[0].body, "q"));
    EXPECT_EQ("<none>", Field(req[0].body, "source"));  // detection: no source language sent
    EXPECT_EQ("en", Field(req[0].body, "target"));
    // The window form pastes nothing.
    EXPECT_EQ(0, app.applies);
}

TEST_F(TranslaterWindows, SourceInTheTargetLanguageGoesIntoThePreviousSourceInASecondRequest)
{
    yxgt::ForegroundTurn turn;
    // The first round asks for en and is told the text already is en. The second round then asks
    // for ru, the source language the record came with, and gets "Privet".
    server.SetResponder([](const RecordedRequest& r) {
        return Field(r.body, "target") == "en" ? Google("Hello", "en") : Google("Privet", "en");
    });
    std::wstring result;
    bool done = Run("local d = CreateFobj(TranslateData_ID)\n"
                    "d.LangFrom = 'ru'; d.LangTo = 'en'; d.Text = 'Hello'; d.Rich = false; d.ProgId = 'test'\n"
                    "local w = openTranslatorDlg(nil, d)\nif w then w.WaitForClose() end\n",
                    [&](int) {
                        CGuiItem* top = Top("TranslaterDlg");
                        if (!top)
                            return true;
                        HWND to = Hwnd(top, "Preview.Text.Raw");
                        result = to ? yxgt::WindowText(to) : L"";
                        // A text alone is not enough to go on, since it may be the first round's
                        // "Hello"; the second request must have reached the server too.
                        if (result.empty() || server.Requests().size() < 2)
                            return true;
                        Shot(top, L"Translater_Dialog");
                        Click(Hwnd(top, "FooterButtons.BtnOK"));
                        return false;
                    });
    EXPECT_TRUE(done) << t.log.All();
    EXPECT_EQ(L"Privet", result);
    std::vector<RecordedRequest> req = server.Requests();
    ASSERT_EQ(2u, req.size());
    EXPECT_EQ("en", Field(req[0].body, "target"));
    EXPECT_EQ("ru", Field(req[1].body, "target"));
    // OK pastes the result pane's text.
    EXPECT_EQ(1, app.applies);
    EXPECT_EQ("Privet", app.appliedText);
    // The driver never touches the switch box, so this is the value the dialog starts with under
    // the default settings.
    EXPECT_TRUE(app.appliedSwitch);
}

TEST_F(TranslaterWindows, AutoApplyTranslatesWithoutPreviewAndPastesOnce)
{
    yxgt::ForegroundTurn turn;
    // Must be set before Run, because the scripts read it from the shared settings record.
    sett->GetUser()->GetTranslation()->AutoApply = true;
    server.SetAnswer(Google("Privet", "en"));
    bool done = Run("local d = CreateFobj(TranslateData_ID)\n"
                    "d.LangTo = 'ru'; d.Text = 'Hello'; d.Rich = false\n"
                    "local w = openTranslatorDlg(nil, d)\nif w then w.WaitForClose() end\n",
                    [&](int) { return false; });
    EXPECT_TRUE(done) << t.log.All();
    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_EQ(1, app.applies);
    EXPECT_EQ("Privet", app.appliedText);
}

TEST_F(TranslaterWindows, ClosingDuringATranslationAbortsIt)
{
    yxgt::ForegroundTurn turn;
    ServerAnswer late = Google("Late", "en");
    // Leaves ample time to close the window while the request is open.
    late.delayMs = 3000;
    server.SetAnswer(late);
    int step = 0;
    bool done = Run(kOpenWindow, [&](int) {
        CGuiItem* top = Top("TranslaterWnd");
        HWND from = Hwnd(top, "Preview.TextFrom.Raw");
        // Before typing, a missing window means it is still opening, so the driver waits. After
        // typing, it means the window has gone and there is nothing left to do.
        if (!from || !::IsWindowVisible(from))
            return step == 0;
        if (step == 0)
        {
            SetText(from, L"Hello");
            step = 1;
            return true;
        }
        // Closing only once the server has recorded the request makes sure a translation is really
        // under way; an earlier close would find nothing to abort.
        if (server.Requests().empty())
            return true;
        ::PostMessageW(top->GetClass()->GetHwnd(), WM_CLOSE, 0, 0);
        return false;
    });
    EXPECT_TRUE(done) << t.log.All();
    EXPECT_EQ(1, app.aborts);
    ASSERT_EQ(1u, app.results.size());
    EXPECT_EQ(static_cast<HRESULT>(0x000704C7), app.results[0]);
    EXPECT_EQ(0, app.applies);
}

TEST_F(TranslaterWindows, ProviderEditorEditsTheProviderAndAddsAnArgument)
{
    yxgt::ForegroundTurn turn;
    int step = 0;
    std::wstring argKind;
    int argKinds = 0;
    // The editor works on a copy of the first provider, so the shared settings stay as they were.
    // The copy and the editor's result are kept in globals for Eval to read after the run.
    bool done = Run("g_Edited = CreateFobj(TranslationProvider_ID)\n"
                    "sys.SetProps(g_Edited, TestSettings().User.Translation.Providers[0], OBJOP_COPY)\n"
                    "local w = ui.LoadItem('Translater_ProviderSett', nil, g_Edited)\n"
                    "if w then g_EditorResult = w.WaitForClose() end\n",
                    [&](int) {
                        if (step == 0)
                        {
                            CGuiItem* top = Top("Translater_ProviderSett");
                            HWND name = Hwnd(top, "Name");
                            if (!name)
                                return true;
                            Shot(top, L"Translater_ProviderEditor");
                            SetText(name, L"My provider");
                            SetText(Hwnd(top, "LicKey"), L"k3y-typed");
                            CGuiItem* tabs = top->ResolvePath("Tabs");
                            (void)tabs;
                            // The step moves on before the click is posted, so the first tick
                            // inside the argument editor's own loop already looks for that editor.
                            step = 1;
                            Click(Hwnd(top, "BtnAdd"));  // opens the argument editor (nested loop)
                            return true;
                        }
                        if (step == 1)
                        {
                            CGuiItem* arg = Top("Translater_ProviderSett_ArgEdit");
                            if (!arg)
                                return true;
                            HWND kinds = Hwnd(arg, "Type");
                            argKinds = static_cast<int>(::SendMessageW(kinds, CB_GETCOUNT, 0, 0));
                            wchar_t first[32] = {};
                            ::SendMessageW(kinds, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
                            argKind = first;
                            SetText(Hwnd(arg, "Name"), L"extra");
                            SetText(Hwnd(arg, "Val"), L"__LANGTO__");
                            Shot(arg, L"Translater_ArgEditor");
                            step = 2;
                            Click(Hwnd(arg, "Buttons.BtnOK"));
                            return true;
                        }
                        if (step == 2)
                        {
                            // The argument editor must be gone before OK is pressed in the
                            // provider editor, since its closing is what hands the new argument
                            // back.
                            if (Top("Translater_ProviderSett_ArgEdit"))
                                return true;
                            CGuiItem* top = Top("Translater_ProviderSett");
                            if (!top)
                                return true;
                            step = 3;
                            Click(Hwnd(top, "Buttons.BtnOK"));
                            return false;
                        }
                        return false;
                    });
    EXPECT_TRUE(done) << t.log.All();
    EXPECT_EQ("true", Eval("g_EditorResult"));
    EXPECT_EQ(4, argKinds);  // the four kinds, by their texts
    EXPECT_EQ(L"Body", argKind);
    EXPECT_EQ("My provider", Eval("g_Edited.Name"));
    // The lists count from 0, so with five arguments the new one is at index 4, after the four the
    // provider already had.
    EXPECT_EQ("5", Eval("#g_Edited.MethodTranslate.Args"));
    EXPECT_EQ("extra", Eval("g_Edited.MethodTranslate.Args[4].Name"));
    EXPECT_EQ("__LANGTO__", Eval("g_Edited.MethodTranslate.Args[4].Val"));
    // The key typed in the password edit is kept protected.
    EXPECT_EQ("true", Eval("g_Edited.LicKey ~= nil and g_Edited.LicKey ~= 'k3y-typed'"));
    // Unprotecting the stored value must give back exactly what was typed, which together with the
    // check above shows that it was converted and not lost.
    EXPECT_EQ("k3y-typed", Eval("ui.GetValueAsUnsecuredString(ui.GetSecuredDataValue(nil, g_Edited.LicKey, SECUREDATA_LVL_CURUSER))"));
}

// The translator window's two panes fill the window's width in every
// language: the window takes the width of its widest row (the language row,
// whose texts differ), and the panes, which grow, take all of it, however
// wide the texts made the window.
struct PaneCase
{
    uint16_t language;
    // Used as the test's name suffix and, through its first two characters, in the screenshot's
    // name. It must be at least two characters long, unique, and made of letters, digits or
    // underscores.
    const char* name;
};

class TranslaterPanes : public TranslaterWindows, public ::testing::WithParamInterface<PaneCase>
{
protected:
    // The window's width of the pane's control that is shown (the browser or
    // the raw-text editor), 0 when none is.
    static int ShownPaneWidth(CGuiItem* top, const char* pane)
    {
        // The first visible control wins. The width is that of the whole control, borders
        // included.
        for (const char* view : {"Html", "Raw"})
        {
            HWND h = Hwnd(top, (std::string("Preview.") + pane + "." + view).c_str());
            RECT rc = {};
            if (h && ::IsWindowVisible(h) && ::GetWindowRect(h, &rc))
                return rc.right - rc.left;
        }
        return 0;
    }
};

TEST_P(TranslaterPanes, PanesFillTheWindowWidth)
{
    yxgt::ForegroundTurn turn;
    int client = 0, from = 0, to = 0, preview = 0, stable = 0;
    bool done = Run(
        kOpenWindow,
        [&](int) {
            CGuiItem* top = Top("TranslaterWnd");
            if (!top)
                return true;
            RECT rc = {};
            ::GetClientRect(top->GetClass()->GetHwnd(), &rc);
            CGuiItem* pv = top->ResolvePath("Preview");
            int f = ShownPaneWidth(top, "TextFrom"), r = ShownPaneWidth(top, "Text");
            int c = rc.right - rc.left, p = pv ? pv->size.cx : 0;
            // Measured once the window has kept its size for five ticks.
            if (!f || !r || c != client || f != from || r != to || p != preview)
            {
                client = c, from = f, to = r, preview = p;
                stable = 0;
                return true;
            }
            if (++stable < 5)
                return true;
            Shot(top, (std::wstring(L"Translater_Panes_") + std::wstring(GetParam().name, GetParam().name + 2)).c_str());
            ::PostMessageW(top->GetClass()->GetHwnd(), WM_CLOSE, 0, 0);
            return false;
        },
        GetParam().language);
    EXPECT_TRUE(done) << t.log.All();
    // The widths are stored only when both panes were shown, so a zero here means nothing was ever
    // measured and the comparisons below would say nothing.
    ASSERT_GT(client, 0);
    // The window's margins are 7 on each side; the splitter's panes take the
    // rest of the width.
    EXPECT_EQ(client - 14, preview) << t.log.All();
    // Both panes have the full width of the preview, so they lie one above the other and do not
    // share the width.
    EXPECT_EQ(preview, from) << "client " << client;
    EXPECT_EQ(preview, to) << "client " << client;
    EXPECT_GT(from, 380);  // wider than the panes' own minimum
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslaterPanes,
                         ::testing::Values(PaneCase{0x409, "en"}, PaneCase{0x419, "ru"}),
                         [](const ::testing::TestParamInfo<PaneCase>& info) { return std::string(info.param.name); });

}  // namespace
