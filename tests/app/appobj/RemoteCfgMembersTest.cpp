// The remote configuration as the scripts use it: the localised fields
// (RmtCfgFld_GetLoc), the wait for a running update check in the main loop
// (RedirectorDownloaderWaitForFinish) and the new-version notice that the
// timer raises as application event 1 once a newer version is known.
#include "AppFixture.h"
#include "AppMdl.h"
#include "CommonApp/UpdateCheck.h"

#include "YxGenI/DispPath.h"
#include "YxGenI/Locale.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

const uint16_t kOwnVersion[3] = {2, 1, 0};

// A configuration as the update check evaluates it (ExtPrms).
YxP<IYxDisp> Evaluated(const std::string& json)
{
    YxP<IYxPrm> doc, ext;
    YxP<IYxDisp> disp;
    EXPECT_EQ(S_OK, YxAppParseRemoteCfg(reinterpret_cast<const BYTE*>(json.data()),
                                        static_cast<uint32_t>(json.size()), doc));
    if (doc && SUCCEEDED(YxAppEvalRemoteCfg(doc, kOwnVersion, ext)))
        disp.Query(ext);
    return disp;
}

std::string Text(const YX_VAL& v)
{
    if (v.kind != YX_VALKIND_STRA && v.kind != YX_VALKIND_STRA_REF)
        return "(kind " + std::to_string(v.kind) + ")";
    const YxStrPieceA p = v.GetStrPieceA();
    return std::string(p.m_p ? p.m_p : "", p.GetLength());
}

const char kCfg[] =
    "{\"Info\":{\"LastVersion\":\"2.0.0\"},"
    "\"Links\":{\"UrlProductInfo\":\"https://www.velmora.com/{SiteLang}/tavrel\","
    "\"UrlProductInfo-ru\":\"https://www.velmora.ru/{SiteLang}/tavrel/{SiteLang}\","
    "\"UrlSupport\":\"https://www.velmora.com/support\"},"
    "\"Prms\":{\"Count\":3,\"LocaleToSiteLang\":{\"ru\":\"ru-ru\",\"en\":\"en-us\"}}}";

TEST(RmtCfgFieldGetLoc, LanguageVariantFirstThenTheFieldAndTheSiteLanguageInserted)
{
    YxP<IYxDisp> cfg = Evaluated(kCfg);
    ASSERT_TRUE(cfg);
    struct Case
    {
        const char* path;
        const char* code;
        HRESULT hr;
        const char* expected;
    } cases[] = {
        // The Russian variant exists; only the first placeholder is replaced.
        {"Links.UrlProductInfo", "ru", S_OK, "https://www.velmora.ru/ru-ru/tavrel/{SiteLang}"},
        {"Links.UrlProductInfo", "en", S_OK, "https://www.velmora.com/en-us/tavrel"},
        // No site language for the code: the placeholder goes.
        {"Links.UrlProductInfo", "de", S_OK, "https://www.velmora.com//tavrel"},
        {"Links.UrlProductInfo", "", S_OK, "https://www.velmora.com//tavrel"},
        {"Links.UrlSupport", "ru", S_OK, "https://www.velmora.com/support"},
        {"Links.Missing", "ru", YX_E_NOT_FOUND, nullptr},
        {"Nothing.UrlProductInfo", "ru", YX_E_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " in " + c.code);
        YX_VAL out;
        EXPECT_EQ(c.hr, YxAppRmtCfgFieldGetLoc(cfg, c.path, c.code, &out));
        if (c.expected)
        {
            EXPECT_EQ(c.expected, Text(out));
        }
    }
    // A value that is not text comes back as it is.
    YX_VAL count;
    ASSERT_EQ(S_OK, YxAppRmtCfgFieldGetLoc(cfg, "Prms.Count", "ru", &count));
    EXPECT_NE(YX_VALKIND_STRA, count.kind);
    YX_VAL section;
    ASSERT_EQ(S_OK, YxAppRmtCfgFieldGetLoc(cfg, "Links", "ru", &section));
    EXPECT_TRUE(section.GetDisp(nullptr));

    // Without a Prms section the placeholder is dropped as well.
    YxP<IYxDisp> bare = Evaluated("{\"Links\":{\"UrlProductInfo\":\"https://x.example/{SiteLang}\"}}");
    YX_VAL out;
    ASSERT_EQ(S_OK, YxAppRmtCfgFieldGetLoc(bare, "Links.UrlProductInfo", "ru", &out));
    EXPECT_EQ("https://x.example/", Text(out));
    EXPECT_EQ(E_INVALIDARG, YxAppRmtCfgFieldGetLoc(nullptr, "Links.UrlProductInfo", "ru", &out));
}

// Through the dispatch, as a script calls it: the object must be an object,
// the path a text, and the language is the user interface's.
TEST(RmtCfgFieldGetLoc, MemberTakesTheUiLanguage)
{
    CMainAppObjT<CMainAppBaseImpl> app;
    YxP<IYxDisp> cfg = Evaluated(kCfg);
    ASSERT_TRUE(cfg);
    auto call = [&](YX_VAL* v) {
        return app.Invoke(YxDispName("RmtCfgFld_GetLoc"), 3, v, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr);
    };
    YX_VAL v[3];
    v[1].SetDisp(cfg);
    v[2].SetStrPieceA(YxStrPieceA("Links.UrlSupport", 16));
    ASSERT_EQ(S_OK, call(v));
    EXPECT_EQ("https://www.velmora.com/support", Text(v[0]));

    YX_VAL w[3];
    w[1].SetDisp(cfg);
    w[2].SetStrPieceA(YxStrPieceA("Links.UrlProductInfo", 20));
    ASSERT_EQ(S_OK, call(w));
    YX_VAL direct;
    const YxStrA code = YxGetLocaleLangCode(MAKELCID(YxAppGetUiLanguage(), SORT_DEFAULT));
    ASSERT_EQ(S_OK, YxAppRmtCfgFieldGetLoc(cfg, "Links.UrlProductInfo", code.GetBuffer(), &direct));
    EXPECT_EQ(Text(direct), Text(w[0]));

    YX_VAL none[3];
    none[2].SetStrPieceA(YxStrPieceA("Links.UrlSupport", 16));
    EXPECT_EQ(E_INVALIDARG, call(none));
    YX_VAL number[3];
    number[1].SetDisp(cfg);
    number[2].SetUInt32(7);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, call(number));
}

// Mutated configurations: every lookup answers or fails, never crashes.
TEST(RmtCfgFieldGetLoc, MutatedConfigurationsAnswerOrFail)
{
    const std::string valid = kCfg;
    std::mt19937 rng(20261219);
    int answered = 0;
    for (int round = 0; round < 1500; ++round)
    {
        std::string text = valid;
        for (int e = 0, n = 1 + static_cast<int>(rng() % 4); e < n; ++e)
        {
            const size_t at = rng() % text.size();
            switch (rng() % 4)
            {
            case 0: text[at] = "{}[]\",:\\xS-"[rng() % 11]; break;
            case 1: text.erase(at, 1 + rng() % 6); break;
            case 2: text.insert(at, "{SiteLang}"); break;
            default: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
            }
            if (text.empty())
                text = "{";
        }
        YxP<IYxPrm> doc, ext;
        if (FAILED(YxAppParseRemoteCfg(reinterpret_cast<const BYTE*>(text.data()), static_cast<uint32_t>(text.size()),
                                       doc)) ||
            FAILED(YxAppEvalRemoteCfg(doc, kOwnVersion, ext)))
            continue;
        YxP<IYxDisp> cfg;
        ASSERT_EQ(S_OK, cfg.Query(ext));
        for (const char* path : {"Links.UrlProductInfo", "Links", "Prms.LocaleToSiteLang", "Links.UrlSupport"})
            for (const char* code : {"ru", "en", ""})
            {
                YX_VAL out;
                if (SUCCEEDED(YxAppRmtCfgFieldGetLoc(cfg, path, code, &out)))
                    ++answered;
            }
    }
    EXPECT_GT(answered, 0);
}

// --- the wait for the update check --------------------------------------------------------

// The timer's call of a test body on the main thread while the member waits.
struct MainThreadLater
{
    static std::function<void()>& Body()
    {
        static std::function<void()> body;
        return body;
    }
    static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD)
    {
        ::KillTimer(nullptr, id);
        if (Body())
            Body()();
    }
    static void After(UINT ms, std::function<void()> body)
    {
        Body() = std::move(body);
        ::SetTimer(nullptr, 0, ms, &Fire);
    }
};

TEST(RedirectorDownloaderWait, EndsWithTheCheck_AbortStopsIt_ASecondTaskIsRefused)
{
    // The fixture's update check stands for the thread: running until told.
    yxst::AppRun run;
    HRESULT none = E_FAIL, ended = E_FAIL, aborted = E_FAIL, busy = S_OK;
    LONG aborts = 0;
    bool pumped = false;
    EXPECT_EQ(S_OK, run.Run([&](yxst::TestApp& app, yxst::FakeEngine&) {
        // No check running: at once.
        none = app.RedirectorDownloaderWaitForFinish();

        // A check that ends by itself while the main loop keeps running.
        run.update.stuck = true;
        MainThreadLater::After(300, [&] {
            pumped = true;
            run.update.stuck = false;
        });
        ended = app.RedirectorDownloaderWaitForFinish();

        // The script aborts the wait (AbortCurTask); a second
        // wait meanwhile is refused.
        run.update.stuck = true;
        run.update.endOnAbort = true;
        MainThreadLater::After(300, [&] {
            busy = app.RedirectorDownloaderWaitForFinish();
            app.AbortCurTask();
        });
        aborted = app.RedirectorDownloaderWaitForFinish();
        aborts = run.update.aborts;
        run.update.stuck = false;
        PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0);
    }));
    EXPECT_EQ(S_OK, none);
    EXPECT_EQ(S_OK, ended);
    EXPECT_TRUE(pumped);
    EXPECT_EQ(YX_APP_E_BUSY, busy);
    EXPECT_EQ(YX_APP_S_TASK_ABORTED, aborted);
    EXPECT_EQ(1, aborts);
}

// --- the new-version notice ----------------------------------------------------------------

int NoticeCount(yxst::Record& record)
{
    int n = 0;
    for (const std::string& line : record.Lines())
        n += line == "engine: Event 1";
    return n;
}

// The notice comes ten seconds after a newer version is known (whole seconds
// of the timer), then once an hour, and only while CheckUpdates is on.
TEST(NewVersionNotice, RaisedAsAppEventOneAfterTheDelayWhileCheckUpdatesIsOn)
{
    struct Case
    {
        const char* stored;  // the stored configuration ("" none)
        bool checkUpdates;
        bool fromCheck;  // the newer version arrives from a running check
        int expected;
    } cases[] = {
        {"{\"Info\":{\"LastVersion\":\"999.0.0\"}}", true, false, 1},
        {"{\"Info\":{\"LastVersion\":\"999.0.0\"}}", false, false, 0},
        {"{\"Info\":{\"LastVersion\":\"0.0.0\"}}", true, false, 0},
        {"{\"Links\":{}}", true, false, 0},
        {"", true, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.stored) + (c.checkUpdates ? " on" : " off") + (c.fromCheck ? " check" : ""));
        yxst::AppRun run;
        run.settings.remoteCfg = c.stored;
        int beforeDelay = -1, afterDelay = -1, nextHour = -1, state = -1;
        EXPECT_EQ(S_OK, run.Run([&](yxst::TestApp& app, yxst::FakeEngine&) {
            app.SetCheckUpdates(c.checkUpdates);
            if (c.fromCheck)
            {
                YxP<IYxPrm> news;
                ASSERT_EQ(S_OK, news.CreatePrm());
                news->InsertAt(YX_PRM_POS_END, "IsNewVersionAvailable", nullptr)->SetUInt32(1);
                ASSERT_EQ(S_OK, app.OnProductCfg(news));
            }
            YX_VAL ext;
            ASSERT_EQ(S_OK, app.Invoke(YxDispName("ExtPrms"), 1, &ext, YX_OBJOP_GET, YX_DISP_LEVEL, nullptr));
            YX_VAL s;
            if (SUCCEEDED(YxDispInvokeByPath(ext.GetDisp(nullptr), "IsNewVersionAvailable", 1, &s, YX_OBJOP_GET,
                                             YX_DISP_LEVEL, nullptr)))
                state = static_cast<int>(s.GetUInt32(99));
            // The timer's whole seconds (elapsed times past the start, so that
            // no ten-minute work is due).
            uint32_t elapsed = 1000;
            auto seconds = [&](int n) {
                for (int i = 0; i < n; ++i, elapsed += 1000)
                    app.CMainAppBaseImpl::OnTimer(100, elapsed);
            };
            seconds(10);
            beforeDelay = NoticeCount(run.record);
            seconds(1);
            afterDelay = NoticeCount(run.record);
            seconds(3599);
            nextHour = NoticeCount(run.record);
            seconds(2);
            PostMessageW(app.GetSysWindow(), WM_CLOSE, 0, 0);
        }));
        EXPECT_EQ(0, beforeDelay);
        EXPECT_EQ(c.expected, afterDelay);
        EXPECT_EQ(c.expected, nextHour);
        EXPECT_EQ(2 * c.expected, NoticeCount(run.record));
        if (c.expected)
        {
            EXPECT_EQ(1, state);
        }
    }
}

}  // namespace
