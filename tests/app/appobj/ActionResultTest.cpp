// The application object in its run over the fake GUI engine: the typing
// engine's action results reaching the statistics and the scripts, the
// command line's nested options, and the translation member running the
// web client against a local server. The words are compared, never printed.
#include <winsock2.h>  // the test server's, before anything includes windows.h
#include "AppFixture.h"
#include "MainApp.h"
#include "SettingsTestSupport.h"
#include "translater/TranslaterServer.h"

#include "YxGenI/DispPath.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace yxst;

namespace {

const char kWord[] = "en:ghbdtn ";

YxHresInfo ResultInfo(const char* category, HRESULT hr)
{
    YxHresInfo info;
    info.category.Assign(category);
    info.result = hr;
    return info;
}

struct SeenEvent
{
    uint32_t id = 0;
    uint32_t wordKind = 0;
    uint32_t wordFlags = 0;
    std::string word;
    std::string category;
    uint32_t hr = 0xFFFFFFFFu;
};

SeenEvent Read(uint32_t id, IYxDisp* prms)
{
    SeenEvent e;
    e.id = id;
    if (!prms)
        return e;
    YX_VAL word(0), category(0), hr(0);
    YxDispInvokeByPath(prms, "Word", 1, &word, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    YxDispInvokeByPath(prms, "Info.Category", 1, &category, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    YxDispInvokeByPath(prms, "Info.hr", 1, &hr, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    e.wordKind = word.kind;
    e.wordFlags = word.flags;
    YxStrPieceA w = word.GetStrPieceA(), c = category.GetStrPieceA();
    e.word.assign(w.m_p ? w.m_p : "", w.GetLength());
    e.category.assign(c.m_p ? c.m_p : "", c.GetLength());
    e.hr = hr.GetUInt32(0xFFFFFFFFu);
    return e;
}

TEST(ActionResults, ReachTheStatisticsAndTheScriptsWithTheWordSecuredAndSentOnlyByConsent)
{
    AppRun run;
    std::vector<SeenEvent> events;
    ASSERT_EQ(S_OK, run.RunMainApp([&](CMainAppBaseImpl& base, FakeEngine& engine) {
        auto& app = static_cast<CMainAppImpl&>(base);
        engine.onEvent = [&](uint32_t id, IYxDisp* prms) {
            if (id == APPEVENT_SWITCHER_MSG)
                events.push_back(Read(id, prms));
        };
        YxStrA word;
        word.Assign(kWord);
        app.OnActionResult(ResultInfo("SwitchLastAuto", S_OK), word);
        // The user's own choice turns the words on.
        YxP<IYxFbj> holder;
        HRESULT hr = S_OK;
        CAppSettings* sett = CreateSettingsRecordT<CAppSettings>(app.GetRecordTypes(), holder, &hr);
        ASSERT_TRUE(sett);
        ASSERT_EQ(S_OK, FillDefaultSettings(sett));
        sett->GetUser()->StatSendWords = true;
        YxHresInfo info;
        YxP<IYxDisp> filter;
        ASSERT_EQ(S_OK, YxPrmCreateDisp(filter.GetAddressOf()));
        YX_VAL on;
        on.SetBool(true);
        YxDispInvokeByPath(filter, "User.StatSendWords", 1 | (1u << 16), &on, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
        ASSERT_EQ(S_OK, app.ApplySaveSettings(nullptr, sett, sett, filter, false, info));
        app.OnActionResult(ResultInfo("SwitchLast", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), word);
        PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0);
    }));
    std::vector<std::string> switcherEvents;
    for (const std::string& e : run.statistics.events)
        if (e.rfind("Switch", 0) == 0)
            switcherEvents.push_back(e);
    EXPECT_TRUE((std::vector<std::string>{"SwitchLastAuto/0x00000000/",
                                          std::string("SwitchLast/0x80070005/") + kWord}) == switcherEvents)
        << "the word goes with the second event only";
    ASSERT_EQ(2u, events.size());
    for (const SeenEvent& e : events)
    {
        EXPECT_EQ(YX_VALKIND_STRA, e.wordKind);
        EXPECT_TRUE(e.wordFlags & YX_VAL_F_SECURE);
        EXPECT_TRUE(e.word == kWord);
    }
    EXPECT_EQ("SwitchLastAuto", events[0].category);
    EXPECT_EQ(0u, events[0].hr) << "an S_OK result still carries its information";
    EXPECT_EQ("SwitchLast", events[1].category);
    EXPECT_EQ(0x80070005u, events[1].hr);
    // The word never reaches the log.
    for (const std::string& line : run.record.Lines())
        EXPECT_EQ(std::string::npos, line.find("ghbdtn"));
}

// Init hands the application's crypt object to the statistics before their
// first hit, so that queued hits stay protected in memory.
TEST(ActionResults, TheStatisticsQueueIsProtectedByTheApplicationsCrypt)
{
    AppRun run;
    IYxCrypt* seen = nullptr;
    IYxCrypt* own = nullptr;
    ASSERT_EQ(S_OK, run.RunMainApp([&](CMainAppBaseImpl& app, FakeEngine&) {
        seen = run.statistics.protector;
        YxP<IYxCrypt> crypt;
        if (SUCCEEDED(app.GetCrypt(crypt.GetAddressOf())))
            own = crypt;
        PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0);
    }));
    EXPECT_NE(nullptr, seen);
    EXPECT_EQ(own, seen);
}

TEST(CommandLine, TheNestedCfgOptionsBecomeAnOptionSetAndAnEmptyOneIsNone)
{
    const struct
    {
        const wchar_t* line;
        bool hasSet;
        bool statSendWords;
    } cases[] = {
        {L"-cfg=\"-StatSendWords=1\"", true, true},
        {L"-cfg=\"-StatSendWords=0\"", true, false},
        {L"-cfg=\"\"", false, false},
        {L"-other", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.line, c.line + wcslen(c.line)));
        AppRun run;
        bool hasSet = false, statSendWords = false;
        ASSERT_EQ(S_OK,
                  run.RunMainApp(
                      [&](CMainAppBaseImpl& app, FakeEngine&) {
                          IYxPrm* prms = app.GetCmdLinePrms();
                          ASSERT_TRUE(prms);
                          uint32_t at = prms->FindByName("cfg");
                          IYxDisp* cfg =
                              at == YX_PRM_NO_INDEX ? nullptr : YxValRef(prms->GetAt(at, nullptr)).GetDisp(nullptr);
                          hasSet = cfg != nullptr;
                          if (cfg)
                          {
                              YX_VAL v(0);
                              YxDispInvokeByPath(cfg, "StatSendWords", 1, &v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
                              statSendWords = v.GetBool(false);
                          }
                          PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0);
                      },
                      c.line));
        EXPECT_EQ(c.hasSet, hasSet);
        EXPECT_EQ(c.statSendWords, statSendWords);
    }
}

void CALLBACK AbortFromTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    CMainAppImpl::GetApp()->AbortCurTask();
}

// The member TranslateContent runs the web client on the task pool against a
// server of the test's own, while the main thread keeps pumping: its result
// is the translation's, a late answer aborted from the main thread gives the
// runner's aborted code, and a wrong record never reaches the server.
TEST(TranslateContent, RunsTheWebClientOnThePoolAndAnswersItsResult)
{
    TranslaterServer server;
    ASSERT_TRUE(server.IsUp());
    AppRun run;
    std::vector<uint32_t> results;
    std::vector<std::string> texts;
    size_t requests = 0;
    HRESULT afterwards = E_FAIL;
    ASSERT_EQ(S_OK, run.RunMainApp([&](CMainAppBaseImpl& base, FakeEngine&) {
        auto& app = static_cast<CMainAppImpl&>(base);
        HRESULT hr = S_OK;
        YxP<IYxFbj> settingsHolder, dataHolder;
        CTranslationSettings* settings =
            CreateSettingsRecordT<CTranslationSettings>(app.GetRecordTypes(), settingsHolder, &hr);
        CTranslateData* rec = CreateSettingsRecordT<CTranslateData>(app.GetRecordTypes(), dataHolder, &hr);
        ASSERT_TRUE(settings && rec);
        ASSERT_EQ(S_OK, AppendDefaultProvider(settings->Providers, 4));
        CTranslationProvider* p = GetSettingsArrayRecordT<CTranslationProvider>(settings->Providers, 0);
        ASSERT_TRUE(p);
        std::string url = TextOf(p->Url);
        std::string local = server.Url(url.substr(url.find('/', url.find("://") + 3)));
        ASSERT_EQ(S_OK, p->Url.Assign(local.c_str(), static_cast<UINT>(local.size())));
        YxP<IYxDisp> provider, data;
        ASSERT_EQ(S_OK, provider.Query(p->GetFbjOwner()));
        ASSERT_EQ(S_OK, data.Query(dataHolder));
        auto call = [&](IYxDisp* pr, IYxDisp* d, const char* text) {
            rec->Text.Assign(text);
            rec->LangFrom.Assign("en");
            rec->LangTo.Assign("ru");
            YX_VAL v[3];
            if (pr)
                v[1].SetDisp(pr);
            if (d)
                v[2].SetDisp(d);
            EXPECT_EQ(S_OK, app.Invoke(YxDispName("TranslateContent"), 3, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
            results.push_back(v[0].GetUInt32(0xFFFFFFFFu));
            texts.push_back(TextOf(rec->Text));
        };
        call(data, provider, "Hello");  // the two records swapped
        call(provider, nullptr, "Hello");
        ServerAnswer answer;
        answer.body = "{\"results\":[\"Privet\"]}";
        server.SetAnswer(answer);
        call(provider, data, "Hello");
        answer.status = 403;
        answer.body = "{}";
        server.SetAnswer(answer);
        call(provider, data, "Hello");
        // A late answer, aborted from the main thread (as the translator
        // window does when it closes) while the call waits in its loop; a
        // timer of the main thread runs meanwhile.
        answer = ServerAnswer();
        answer.delayMs = 1500;
        answer.body = "{\"results\":[\"Late\"]}";
        server.SetAnswer(answer);
        SetTimer(nullptr, 0, 300, &AbortFromTimer);
        call(provider, data, "Hello");
        afterwards = CMainAppImpl::GetApp()->AbortCurTask();
        requests = server.Requests().size();
        PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0);
    }));
    EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(E_INVALIDARG), static_cast<uint32_t>(E_INVALIDARG), 0u,
                                     0x80070005u, 0x000704C7u}),
              results);
    EXPECT_EQ((std::vector<std::string>{"Hello", "Hello", "Privet", "Hello", "Hello"}), texts);
    EXPECT_EQ(3u, requests);
    EXPECT_EQ(S_FALSE, afterwards);  // no task is left running: nothing to abort
}

}  // namespace
