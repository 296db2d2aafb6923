// The statistics clients against a recording server: the exact request
// texts, merging, the budgets, the session renewal, the queue's bound and
// servers that fail.
// Winsock before anything that brings windows.h.
#include "RecordingServer.h"
#include "CommonApp/GaStat.h"

#include "YxGenI/Crypt.h"
#include "YxGenI/SysInfo.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Fixed display values give sr=1280x1024 and sd=32-bits in each request, whatever machine runs the
// tests.
HRESULT FakeOs(YX_OS_INFO* info, uint32_t)
{
    *info = YX_OS_INFO();
    info->displayWidth = 1280;
    info->displayHeight = 1024;
    info->displayBitsPerPixel = 32;
    return S_OK;
}

// Atomic because a client's sender may read the time while the test moves it on.
std::atomic<DWORD> g_now(5000000);
DWORD WINAPI TestClock() { return g_now.load(); }

const uint16_t kVersion[4] = {2, 1, 0, 7};
// Must match what InitClient passes, in this order. Language 1033 becomes en-US, "QEMU PC & co"
// with index 3 becomes cd3=QEMU%20PC%20%26%20co, and the client id with index 1 appears twice, as
// cid and as cd1. The empty fourth argument and the null uid add nothing.
const char kCommon[] =
    "POST /collect?v=1&ds=app&an=Tavrel&aid=windows-tavrel&av=2.1.0.7&sr=1280x1024&sd=32-bits&ul=en-US"
    "&cd3=QEMU%20PC%20%26%20co&cd4=Windows%207&tid=UA-TEST-1&cid=0123abcd&cd1=0123abcd";

struct GaStatFixture : ::testing::Test
{
    // Declared before the session, so it is destroyed after it; clients are locals of the tests
    // and go before both.
    RecordingServer server;
    CInetExHttp session;

    void SetUp() override
    {
        // The hook is static and holds for all clients in the process, so TearDown takes it out
        // again.
        CGoogleAnalyticsStat::SetOsInfoFn(&FakeOs);
        ASSERT_HRESULT_SUCCEEDED(session.Open(nullptr, nullptr));
        // Some tests move the clock on, so each one starts from the same value.
        g_now = 5000000;
    }
    void TearDown() override { CGoogleAnalyticsStat::SetOsInfoFn(nullptr); }

    HRESULT InitClient(CGoogleAnalyticsStat& client, const std::string& url)
    {
        HRESULT hr = client.SetServer(url.c_str());
        if (FAILED(hr))
            return hr;
        // Set before Init, because a delayed client queues its session start there and stamps it
        // with this clock.
        client.SetClock(&TestClock);
        CGoogleAnalyticsStat::IdPrm cid = {"0123abcd", 1}, uid = {nullptr, 0}, d3 = {"QEMU PC & co", 3},
                                    d4 = {"Windows 7", 4};
        return client.Init("Tavrel", "windows-tavrel", kVersion, "", 1033, "UA-TEST-1", cid, uid, d3, d4);
    }

    // The requests without the common part ("" when another text came).
    std::vector<std::string> Hits()
    {
        std::vector<std::string> out;
        // A request with another beginning is kept whole, so a failed comparison prints the full
        // text. The -1 leaves out the terminating zero of kCommon.
        for (const std::string& r : server.Requests())
            out.push_back(r.compare(0, sizeof(kCommon) - 1, kCommon) == 0 ? r.substr(sizeof(kCommon) - 1) : r);
        return out;
    }

    void Drain(CGoogleAnalyticsDelayedStat& client)
    {
        // Waits about six seconds at most (300 rounds of 20 ms) and starts the sender again if it
        // stopped with hits left. Running out of time is not reported here; the caller's check of
        // the hits shows it.
        for (int i = 0; i < 300 && (client.IsSenderRunning() || client.GetQueueCount()); ++i)
        {
            if (!client.IsSenderRunning() && client.GetQueueCount())
            {
                ASSERT_HRESULT_SUCCEEDED(client.StartSender(false));
            }
            Sleep(20);
        }
    }
};

TEST_F(GaStatFixture, ImmediateClient_SendsInitParametersInOrderAndEncodesEveryValue)
{
    CGoogleAnalyticsStat client(session, nullptr, true, false);
    ASSERT_HRESULT_SUCCEEDED(InitClient(client, server.Url()));
    ASSERT_HRESULT_SUCCEEDED(client.Event("Run", "Begin", "0x00000000", 0));
    ASSERT_HRESULT_SUCCEEDED(client.Event("Switch", "Last word", "a&b=c#d", 3));
    ASSERT_HRESULT_SUCCEEDED(client.ScreenView("Settings\\Main", 0));
    // Hits are read with no wait, so this client has to deliver before each call returns. A value
    // of 0 leaves out ev, while 3 gives ev=3.
    std::vector<std::string> expected = {
        "&sc=start",
        "&t=event&ec=Run&ea=Begin&el=0x00000000",
        "&t=event&ec=Switch&ea=Last%20word&el=a%26b%3Dc%23d&ev=3",
        "&t=screenview&cd=Settings%5CMain",
    };
    EXPECT_EQ(Hits(), expected);
}

TEST_F(GaStatFixture, Init_RefusesMissingRequiredTexts)
{
    struct Case
    {
        const char* name;
        const char* tid;
        const char* cid;
        uint32_t dimIndex;
    } cases[] = {
        {nullptr, "UA-1", "c", 3}, {"", "UA-1", "c", 3}, {"T", "", "c", 3}, {"T", "UA-1", "", 3}, {"T", "UA-1", "c", 0},
    };
    for (const Case& c : cases)
    {
        CGoogleAnalyticsStat client(session, nullptr, true, false);
        ASSERT_HRESULT_SUCCEEDED(client.SetServer(server.Url().c_str()));
        CGoogleAnalyticsStat::IdPrm cid = {c.cid, 1}, uid = {nullptr, 0}, d3 = {"x", c.dimIndex}, d4 = {nullptr, 4};
        EXPECT_EQ(client.Init(c.name, nullptr, kVersion, nullptr, 1033, c.tid, cid, uid, d3, d4), E_INVALIDARG);
    }
    // A refused Init must not have sent a session start either.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(GaStatFixture, ExceptionClient_EncodesTheDescription)
{
    CGoogleAnalyticsExceptionStat client(session, nullptr);
    ASSERT_HRESULT_SUCCEEDED(InitClient(client, server.Url()));
    ASSERT_HRESULT_SUCCEEDED(client.Exception("Crash at 0x1234 & more #2", 1));
    // The description is encoded down to "#", so "#2" becomes %232, and the second argument
    // arrives as exf=1.
    std::vector<std::string> expected = {"&t=exception&exd=Crash%20at%200x1234%20%26%20more%20%232&exf=1"};
    EXPECT_EQ(Hits(), expected);
}

TEST_F(GaStatFixture, Delayed_MergesEqualEventsIntoOneHitWithTheSumAndQueueTime)
{
    CGoogleAnalyticsDelayedStat client(session, nullptr, 1800000, 1000, false);
    ASSERT_HRESULT_SUCCEEDED(InitClient(client, server.Url()));
    // Events passed with value 0 count one each, so ten of them add up to ev=10.
    for (int i = 0; i < 10; ++i)
        ASSERT_HRESULT_SUCCEEDED(client.Event("Switch", "Last", nullptr, 0));
    ASSERT_HRESULT_SUCCEEDED(client.Event("Switch", "Sel", nullptr, 0));
    // Texts of one length that differ only in their bytes stay apart.
    ASSERT_HRESULT_SUCCEEDED(client.Event("Switch", "Lasu", nullptr, 0));
    ASSERT_HRESULT_SUCCEEDED(client.Event("Switch", "Lass", nullptr, 2));
    // Ten equal events take one place: the session start, Last, Sel, Lasu and Lass make five.
    EXPECT_EQ(client.GetQueueCount(), 5u);
    // Moving the clock between queueing and sending gives each hit qt=1500. Where a test leaves
    // the clock alone, qt does not appear.
    g_now += 1500;
    ASSERT_HRESULT_SUCCEEDED(client.StartSender(false));
    Drain(client);
    std::vector<std::string> expected = {
        "&sc=start&qt=1500",
        "&t=event&ec=Switch&ea=Last&ev=10&qt=1500",
        "&t=event&ec=Switch&ea=Sel&ev=1&qt=1500",
        "&t=event&ec=Switch&ea=Lasu&ev=1&qt=1500",
        "&t=event&ec=Switch&ea=Lass&ev=2&qt=1500",
    };
    EXPECT_EQ(Hits(), expected);
}

TEST_F(GaStatFixture, Delayed_ProtectedQueueSendsThePlainTexts)
{
    YxP<IYxCrypt> crypt;
    ASSERT_HRESULT_SUCCEEDED(YxCryptCreate(crypt.GetAddressOf()));
    CGoogleAnalyticsDelayedStat client(session, nullptr, 1800000, 1000, false);
    // Set before Init, since the session start is queued there. The crypt object is declared
    // before the client and so outlives it.
    client.SetProtector(crypt);
    ASSERT_HRESULT_SUCCEEDED(InitClient(client, server.Url()));
    ASSERT_HRESULT_SUCCEEDED(client.Event("Switch", "Last", "word", 0));
    ASSERT_HRESULT_SUCCEEDED(client.Event("Switch", "Last", "word", 0));
    ASSERT_HRESULT_SUCCEEDED(client.StartSender(false));
    Drain(client);
    // Both events still merge to ev=2 with the protector set, and the server gets readable text.
    std::vector<std::string> expected = {"&sc=start", "&t=event&ec=Switch&ea=Last&el=word&ev=2"};
    EXPECT_EQ(Hits(), expected);
}

TEST_F(GaStatFixture, Delayed_RenewsTheSessionAfterNineSendsInARow)
{
    CGoogleAnalyticsDelayedStat client(session, nullptr, 1800000, 1000, false);
    ASSERT_HRESULT_SUCCEEDED(InitClient(client, server.Url()));
    for (int i = 1; i <= 11; ++i)
        ASSERT_HRESULT_SUCCEEDED(client.ScreenView(("S" + std::to_string(i)).c_str(), 0));
    ASSERT_HRESULT_SUCCEEDED(client.StartSender(false));
    Drain(client);
    std::vector<std::string> hits = Hits();
    // Eleven views and the first start make twelve; the renewal adds an end and a start. The start
    // and S1 to S8 are the nine sends in a row, so the end comes at index 9 and S9 follows the new
    // start at index 11.
    ASSERT_EQ(hits.size(), 14u);
    EXPECT_EQ(hits[0], "&sc=start");
    EXPECT_EQ(hits[8], "&t=screenview&cd=S8&ev=1");
    EXPECT_EQ(hits[9], "&sc=end");
    EXPECT_EQ(hits[10], "&sc=start");
    EXPECT_EQ(hits[11], "&t=screenview&cd=S9&ev=1");
    EXPECT_EQ(hits[13], "&t=screenview&cd=S11&ev=1");
}

TEST_F(GaStatFixture, Delayed_BudgetsResetAfterThirtyQuietMinutes)
{
    // Five sends leave a burst budget of five; after more than 30 minutes
    // without a send the budgets are whole again and eight more go out
    // without a renewal.
    for (DWORD quiet : {1800001u, 60000u})
    {
        server.Clear();
        CGoogleAnalyticsDelayedStat client(session, nullptr, 1800000, 1000, false);
        ASSERT_HRESULT_SUCCEEDED(InitClient(client, server.Url()));
        for (int i = 1; i <= 4; ++i)
            ASSERT_HRESULT_SUCCEEDED(client.ScreenView(("A" + std::to_string(i)).c_str(), 0));
        ASSERT_HRESULT_SUCCEEDED(client.StartSender(false));
        Drain(client);
        g_now += quiet;
        for (int i = 1; i <= 8; ++i)
            ASSERT_HRESULT_SUCCEEDED(client.ScreenView(("B" + std::to_string(i)).c_str(), 0));
        ASSERT_HRESULT_SUCCEEDED(client.StartSender(false));
        Drain(client);
        std::vector<std::string> hits = Hits();
        // Comparing the whole text works because the clock stands still between queueing and
        // sending, so no qt follows "&sc=end".
        size_t renewals = std::count(hits.begin(), hits.end(), std::string("&sc=end"));
        EXPECT_EQ(renewals, quiet > 1800000 ? 0u : 1u) << "quiet " << quiet;
    }
}

TEST_F(GaStatFixture, Delayed_QueueKeepsTheNewestThousand)
{
    CGoogleAnalyticsDelayedStat client(session, nullptr, 1800000, 1000, false);
    ASSERT_HRESULT_SUCCEEDED(InitClient(client, server.Url()));
    // The numbers make each event different, so none merge: 1001 events and the session start are
    // 1002 entries for 1000 places.
    for (int i = 1; i <= 1001; ++i)
        ASSERT_HRESULT_SUCCEEDED(client.Event("E", std::to_string(i).c_str(), nullptr, 0));
    EXPECT_EQ(client.GetQueueCount(), 1000u);
    ASSERT_HRESULT_SUCCEEDED(client.StartSender(false));
    // The first request is enough to see what was dropped, so the sender is stopped instead of
    // letting it send the whole queue.
    ASSERT_TRUE(server.WaitFor(1, 5000));
    client.Stop();
    ASSERT_FALSE(Hits().empty());
    // The session start and the first event went out of the full queue.
    EXPECT_EQ(Hits()[0], "&t=event&ec=E&ea=2&ev=1");
}

TEST_F(GaStatFixture, Delayed_FailingServersKeepTheHitFirstAndTheProgramGoesOn)
{
    struct Case
    {
        const char* name;
        RecordingServer::Reply reply;
        bool sent;
    };
    RecordingServer::Reply status500;
    status500.status = 500;
    RecordingServer::Reply garbage;
    // A raw reply goes out without status line or headers, after which the server closes the
    // connection.
    garbage.raw = true;
    garbage.body = "this is no HTTP answer\r\n\r\n";
    RecordingServer::Reply huge;
    huge.body = std::string(65536, 'x');
    huge.repeatBody = 64;  // 4 MiB, read only up to the limit
    RecordingServer::Reply redirect;
    redirect.status = 302;
    redirect.headers = "Location: /elsewhere\r\n";
    Case cases[] = {
        // An error status leaves the hit for the next run.
        {"status 500", status500, false},
        {"garbage", garbage, false},
        {"huge body", huge, true},
        {"redirect", redirect, true},
    };
    for (const Case& c : cases)
    {
        server.Clear();
        // The redirect's target gets a plain default reply, otherwise it would redirect to itself
        // without end.
        server.SetResponder([&](const std::string&, const std::string& path) {
            return path == "/elsewhere" ? RecordingServer::Reply() : c.reply;
        });
        CGoogleAnalyticsDelayedStat client(session, nullptr, 1800000, 1000, false);
        ASSERT_HRESULT_SUCCEEDED(InitClient(client, server.Url()));
        ASSERT_HRESULT_SUCCEEDED(client.Event("E", "a", nullptr, 0));
        ASSERT_HRESULT_SUCCEEDED(client.StartSender(false));
        // Drain is not used here, since it would start the sender again after each failure. This
        // waits about ten seconds at most for a single run.
        for (int i = 0; i < 500 && client.IsSenderRunning(); ++i)
            Sleep(20);
        EXPECT_FALSE(client.IsSenderRunning()) << c.name;
        if (c.sent)
            EXPECT_EQ(client.GetQueueCount(), 0u) << c.name;
        else
        {
            EXPECT_TRUE(FAILED(client.GetLastRunResult())) << c.name;
            // The session start is the first hit to fail, so it and the event behind it both stay.
            EXPECT_EQ(client.GetQueueCount(), 2u) << c.name;
        }
    }
    // The responder refers to locals of this test, while the server lives on in the fixture.
    server.SetResponder(nullptr);
}

TEST_F(GaStatFixture, Delayed_ServerDown_EndReturnsAndKeepsTheQueue)
{
    unsigned short port;
    {
        // A server that lived only for this block leaves a port on which nothing listens any more.
        RecordingServer gone;
        port = gone.Port();
    }
    CGoogleAnalyticsDelayedStat client(session, nullptr, 1800000, 1000, false);
    ASSERT_HRESULT_SUCCEEDED(InitClient(client, "http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_HRESULT_SUCCEEDED(client.Event("E", "a", nullptr, 0));
    // End succeeds although nothing could be delivered; the failure shows only in the last run's
    // result.
    ASSERT_HRESULT_SUCCEEDED(client.End());
    EXPECT_FALSE(client.IsSenderRunning());
    EXPECT_TRUE(FAILED(client.GetLastRunResult()));
    EXPECT_EQ(client.GetQueueCount(), 3u);  // start, the event, end
}

TEST_F(GaStatFixture, AppService_EndSendsTheEndHitLast)
{
    const std::string url = server.Url();
    // Both variables have to be set before Init and stay until the service is destroyed at the end
    // of the block. They are then removed so that later tests in the process do not see them.
    SetEnvironmentVariableW(YX_GASTAT_URL_ENV, std::wstring(url.begin(), url.end()).c_str());
    SetEnvironmentVariableW(YX_GASTAT_TID_ENV, L"UA-APP-9");
    {
        CAppGaStatistics stats(session);
        ASSERT_HRESULT_SUCCEEDED(stats.Init(L"Tavrel", kVersion, 1049));
        stats.Event("Run", "End", "0x00000000");
        stats.End();
    }
    SetEnvironmentVariableW(YX_GASTAT_URL_ENV, nullptr);
    SetEnvironmentVariableW(YX_GASTAT_TID_ENV, nullptr);
    // The raw requests are read instead of Hits because the language (1049, ru-RU), the tracking
    // id and the client id differ from kCommon. There is no wait: End has to have sent everything.
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(requests[0].rfind("POST /collect?v=1&ds=app&an=Tavrel&aid=windows-tavrel&av=2.1.0.7&sr=1280x1024", 0),
              0u);
    EXPECT_NE(requests[0].find("&ul=ru-RU&"), std::string::npos);
    EXPECT_NE(requests[0].find("&tid=UA-APP-9&cid="), std::string::npos);
    EXPECT_NE(requests[0].find("&sc=start"), std::string::npos);
    EXPECT_NE(requests[1].find("&t=event&ec=Run&ea=End&el=0x00000000&ev=1"), std::string::npos);
    EXPECT_NE(requests[2].find("&sc=end"), std::string::npos);
    EXPECT_EQ(requests[2].find("&ev="), std::string::npos);
}

}  // namespace
