// The update check against a recording server: the exact request, the
// stored copy and the main-thread message, unchanged files, bodies that are
// no configuration, aborts, links that are not https, and the evaluation.
// Winsock before anything that brings windows.h.
#include "RecordingServer.h"
#include "CommonApp/UpdateCheck.h"
#include "SettingsStorage.h"

#include "YxGenI/RegKey.h"
#include "YxGenI/SysInfo.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The stamp that Serve() sends by default. It ends in CR LF because Reply::headers takes whole
// header lines. kNewer is exactly one day later, which is enough to make the same body count as a
// new file.
const char kLastModified[] = "Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n";
const char kNewer[] = "Last-Modified: Thu, 22 Oct 2015 07:28:00 GMT\r\n";
// Version 9.1.2 is newer than the 2.1.0 of TestSink. Of the four links just one is https, so the
// filter has a plain http, a javascript and a file address to drop. The same text is the starting
// point of the mutation test.
const char kDoc[] =
    "{\"Info\":{\"LastVersion\":\"9.1.2\"},\"Links\":{\"UrlProductInfo\":\"https://www.velmora.com/tavrel\","
    "\"UrlBad\":\"http://example.com/x\",\"UrlScript\":\"javascript:alert(1)\",\"UrlFile\":\"file:///c:/x.exe\"},"
    "\"Prms\":{\"LocaleToSiteLang\":{\"ru\":\"ru\"}}}";

// A queue that lives as a member of TestSink, so the reference counts are constants and Release
// deletes nothing. ProcessAll is made public so that a test can drain the queue itself.
class TestQueue : public YxThrAsyncBaseImpl
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Wakes nobody: posted work stays in the queue until Check() calls ProcessAll on the test's
    // thread.
    HRESULT Signal() override { return S_OK; }
    using YxThrAsyncBaseImpl::ProcessAll;
};

class TestSink : public IAppRemoteCfgSink
{
public:
    IYxThrAsync* GetAsyncQueue(bool) override
    {
        // The caller gets a reference of its own, as for an interface it has to release. With the
        // constant counts of TestQueue this balances in form only.
        queue.AddRef();
        return &queue;
    }
    void GetProductVersion(uint16_t v[3]) override
    {
        // Seen twice in the results: as "v=2.1" in the request, without the third number, and as
        // the version that 9.1.2 is compared with.
        v[0] = 2;
        v[1] = 1;
        v[2] = 0;
    }
    HRESULT OnProductCfg(IYxPrm* bag) override
    {
        // The count is what tells "nothing posted" from "posted again"; the bag alone would look
        // the same in both cases.
        ++calls;
        last.Assign(bag);
        return S_OK;
    }
    TestQueue queue;
    int calls = 0;
    YxP<IYxPrm> last;
};

// Downloaders are locals of the test bodies, so they are gone before the session, the sink and the
// server they use.
struct UpdateCheckFixture : ::testing::Test
{
    RecordingServer server;
    CInetExHttp session;
    TestSink sink;
    APP_SETTINGS_LOCATION where = {};
    // A key of each test's own: CTest runs the tests at once.
    std::wstring base;

    void SetUp() override
    {
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The trailing backslash matters: StoredKey() appends "RmtCfg" directly. userBase points
        // into this string's buffer, so base must not be changed while the location is set.
        base = L"Software\\Velmora\\TavrelPeriphTest\\" + std::wstring(name, name + strlen(name)) + L"\\";
        where = GetSettingsLocation();
        where.userBase = base.c_str();
        SetSettingsLocation(&where);
        DeleteStored();
        ASSERT_HRESULT_SUCCEEDED(session.Open(nullptr, nullptr));
    }
    void TearDown() override
    {
        DeleteStored();
        SetSettingsLocation(nullptr);
    }
    void DeleteStored()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
        // RegDeleteKeyW refuses a key that still has subkeys, so this call cannot take away the
        // keys of other tests running at the same time.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Velmora\\TavrelPeriphTest");  // the last test empties it
    }
    std::wstring StoredKey() const { return base + L"RmtCfg"; }

    void Serve(std::string body, std::string headers = kLastModified, int status = 200)
    {
        // Captured by value, because the server calls the responder after Serve() has returned and
        // its parameters are gone.
        server.SetResponder([=](const std::string&, const std::string&) {
            RecordingServer::Reply r;
            r.status = status;
            r.headers = headers;
            r.body = body;
            return r;
        });
    }
    // Runs one whole check: start, wait for the end, deliver the posted work, then read the
    // result. Both the stored copy and sink.calls are settled when it returns. A failed Start is
    // returned at once, without waiting.
    HRESULT Check(CRedirectorDownloader& d)
    {
        HRESULT hr = d.Start();
        if (FAILED(hr))
            return hr;
        EXPECT_TRUE(d.Wait(60000));
        sink.queue.ProcessAll();
        return d.GetLastResult();
    }
    // The result of the read is not looked at. The tests expect the empty string when nothing is
    // stored, and SetUp has deleted the key before.
    std::string StoredData()
    {
        YxBsob data;
        uint64_t modified = 0;
        YxAppReadStoredRemoteCfg(&modified, &data);
        return std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize());
    }
};

TEST_F(UpdateCheckFixture, Check_SendsTheExactRequestStoresTheCopyAndPostsTheInformation)
{
    Serve(kDoc);
    CRedirectorDownloader d(session, &sink);
    // Built by hand because Url() ends in a slash, while the expected path brings its own leading
    // one.
    ASSERT_HRESULT_SUCCEEDED(d.SetServer(("http://127.0.0.1:" + std::to_string(server.Port())).c_str()));
    ASSERT_EQ(Check(d), S_OK);
    YxStrA guid = YxGetMachineGuid();
    std::vector<std::string> expected = {std::string("GET /data/products/windows/tavrel/cfg0001.json.txt?epid=") +
                                         (guid.GetBuffer() ? guid.GetBuffer() : "") +
                                         "&id=windows-tavrel&name=Tavrel&v=2.1&cfg="};
    // Comparing the whole list also proves that there was just one request, with the parameters in
    // this order and an empty cfg.
    EXPECT_EQ(server.Requests(), expected);
    EXPECT_EQ(StoredData(), kDoc);
    YxRegKey key;
    ASSERT_HRESULT_SUCCEEDED(
        key.Open(YX_REG_KEY_PATH(HKEY_CURRENT_USER, StoredKey().c_str()), KEY_READ));
    EXPECT_EQ(key.QueryDword(L"V", 0), 1u);

    ASSERT_EQ(sink.calls, 1);
    // 1 means newer; the comparison table below uses 2 for not newer.
    EXPECT_EQ(sink.last.GetPrmValRef("IsNewVersionAvailable").GetUInt32(), 1u);
    YxP<IYxPrm> info;
    ASSERT_HRESULT_SUCCEEDED(info.Query(sink.last.GetPrmValRef("NewVersionInfo").GetObj()));
    EXPECT_EQ(info.GetPrmValRef("VerMaj").GetUInt32(), 9u);
    EXPECT_EQ(info.GetPrmValRef("VerMin").GetUInt32(), 1u);
    EXPECT_EQ(info.GetPrmValRef("VerSubMin").GetUInt32(), 2u);
    // Links the program would open: only the https one is left.
    YxP<IYxPrm> links;
    ASSERT_HRESULT_SUCCEEDED(links.Query(sink.last.GetPrmValRef("Links").GetObj()));
    ASSERT_EQ(links->GetCount(), 1u);
    EXPECT_STREQ(links->GetName(0), "UrlProductInfo");
    // Prms is handed on to the sink, while Info is used up by the evaluation and replaced by the
    // two version entries checked above.
    EXPECT_NE(sink.last->FindByName("Prms"), YX_PRM_NO_INDEX);
    EXPECT_EQ(sink.last->FindByName("Info"), YX_PRM_NO_INDEX);
}

// Three checks with one downloader: the first stores, the second meets the same Last-Modified and
// must leave everything alone, the third meets a later one and must store and post again.
TEST_F(UpdateCheckFixture, Check_SameModificationTimeWritesNothingAndPostsNothing)
{
    Serve(kDoc);
    CRedirectorDownloader d(session, &sink);
    d.SetServer(("http://127.0.0.1:" + std::to_string(server.Port())).c_str());
    ASSERT_EQ(Check(d), S_OK);
    // A marker in the stored copy shows whether the second check wrote.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, StoredKey().c_str(), L"Data",
                              REG_BINARY, "{}", 2),
              0);
    // S_FALSE is a success code, so an unchanged file is kept apart both from a new one (S_OK) and
    // from a failure.
    ASSERT_EQ(Check(d), S_FALSE);
    EXPECT_EQ(StoredData(), "{}");
    EXPECT_EQ(sink.calls, 1);
    // A newer file replaces it.
    Serve(kDoc, kNewer);
    ASSERT_EQ(Check(d), S_OK);
    EXPECT_EQ(StoredData(), kDoc);
    EXPECT_EQ(sink.calls, 2);
}

TEST_F(UpdateCheckFixture, Check_BodiesThatAreNoConfigurationAreNeitherStoredNorPosted)
{
    // The two status cases carry the valid kDoc, so only the status can be the reason to refuse
    // them. The huge body is well-formed JSON of 2097160 bytes (2 << 20 letters and 8 around
    // them), so only its size can be.
    struct Case
    {
        const char* name;
        std::string body;
        int status;
    } cases[] = {
        {"not JSON", "<html>Service unavailable</html>", 200},
        {"an array", "[1,2,3]", 200},
        {"cut", "{\"Info\":{\"LastVersion\":", 200},
        {"empty", "", 200},
        {"huge", "{\"a\":\"" + std::string(2u << 20, 'x') + "\"}", 200},
        {"status 500", kDoc, 500},
        {"status 404", kDoc, 404},
    };
    for (const Case& c : cases)
    {
        Serve(c.body, kLastModified, c.status);
        CRedirectorDownloader d(session, &sink);
        d.SetServer(("http://127.0.0.1:" + std::to_string(server.Port())).c_str());
        // FAILED also rules out S_FALSE: a refused body must not pass for an unchanged file.
        // Nothing is deleted between the cases, so a copy stored by one would show up in the next
        // ones too.
        EXPECT_TRUE(FAILED(Check(d))) << c.name;
        EXPECT_EQ(StoredData(), "") << c.name;
        EXPECT_EQ(sink.calls, 0) << c.name;
    }
}

TEST_F(UpdateCheckFixture, Check_ServerDownOrSlowEndsOnlyThatCheck)
{
    unsigned short port;
    {
        // Lends a port number and is destroyed at the end of the block, so the check goes to an
        // address where nothing should be listening any more.
        RecordingServer gone;
        port = gone.Port();
    }
    CRedirectorDownloader down(session, &sink);
    down.SetServer(("http://127.0.0.1:" + std::to_string(port)).c_str());
    EXPECT_TRUE(FAILED(Check(down)));
    EXPECT_EQ(sink.calls, 0);

    // A slow answer: an abort during the wait ends the check as aborted, and
    // the next check runs again (the abort flag does not stay set).
    server.SetResponder([](const std::string&, const std::string&) {
        RecordingServer::Reply r;
        r.headers = kLastModified;
        r.body = kDoc;
        // Long enough for the second Start and the Abort below to come while the request is still
        // waiting for its answer.
        r.delayMs = 1500;
        return r;
    });
    CRedirectorDownloader d(session, &sink);
    d.SetServer(("http://127.0.0.1:" + std::to_string(server.Port())).c_str());
    ASSERT_EQ(d.Start(), S_OK);
    EXPECT_EQ(d.Start(), S_FALSE);  // still running
    d.Abort();
    ASSERT_TRUE(d.Wait(60000));
    // The exact value is asked for, not just a failure, so an abort can be told from a server that
    // is down.
    EXPECT_EQ(d.GetLastResult(), static_cast<HRESULT>(0x800704C7));
    EXPECT_EQ(StoredData(), "");
    // The same slow responder again, this time waited for to the end. It gives S_OK and not
    // S_FALSE because the aborted check stored no modification time.
    EXPECT_EQ(Check(d), S_OK);
    EXPECT_EQ(sink.calls, 1);
}

TEST_F(UpdateCheckFixture, Check_FollowsARedirectToTheConfiguration)
{
    server.SetResponder([](const std::string&, const std::string& path) {
        RecordingServer::Reply r;
        // True when the path starts with "/data/". The first request does and gets the redirect;
        // "/moved/cfg.json" does not and gets the document.
        if (path.rfind("/data/", 0) == 0)
        {
            r.status = 302;
            r.headers = "Location: /moved/cfg.json\r\n";
        }
        else
        {
            r.headers = kLastModified;
            r.body = kDoc;
        }
        return r;
    });
    CRedirectorDownloader d(session, &sink);
    d.SetServer(("http://127.0.0.1:" + std::to_string(server.Port())).c_str());
    ASSERT_EQ(Check(d), S_OK);
    // Two requests, the redirected one and its target: the redirect is followed once and the
    // document is not fetched again.
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(StoredData(), kDoc);
    EXPECT_EQ(sink.calls, 1);
}

TEST(RemoteCfgEval, VersionComparisonTable)
{
    struct Case
    {
        const char* doc;
        uint32_t expected;  // 0: absent
    } cases[] = {
        {"{\"Info\":{\"LastVersion\":\"2.3\"}}", 2},      // 2.3 is 2.3.0
        {"{\"Info\":{\"LastVersion\":\"2.3.1\"}}", 2},    // not newer than 2.3.1
        {"{\"Info\":{\"LastVersion\":\"2.3.2\"}}", 1},
        {"{\"Info\":{\"LastVersion\":\"2.4\"}}", 1},
        {"{\"Info\":{\"LastVersion\":\"10.0.0\"}}", 1},
        {"{\"Info\":{\"LastVersion\":\"1.99.99\"}}", 2},
        {"{\"Info\":{\"LastVersion\":\"garbage\"}}", 2},
        {"{\"Info\":{}}", 2},
        {"{\"Links\":{}}", 0},
        {"{\"Info\":\"not a section\"}", 0},
    };
    // Numbers are compared part by part, not as text: 10.0.0 is newer than 2.3.1 though "10" sorts
    // before "2", and 1.99.99 is older because the first part decides. A version that cannot be
    // read counts as not newer.
    const uint16_t own[3] = {2, 3, 1};
    for (const Case& c : cases)
    {
        YxP<IYxPrm> doc, out;
        ASSERT_HRESULT_SUCCEEDED(YxAppParseRemoteCfg(reinterpret_cast<const BYTE*>(c.doc), strlen(c.doc), doc))
            << c.doc;
        ASSERT_HRESULT_SUCCEEDED(YxAppEvalRemoteCfg(doc, own, out)) << c.doc;
        // 0 is no value of the entry but stands for its absence: without a usable Info section the
        // evaluation says nothing about versions.
        if (c.expected)
            EXPECT_EQ(out.GetPrmValRef("IsNewVersionAvailable").GetUInt32(), c.expected) << c.doc;
        else
            EXPECT_EQ(out->FindByName("IsNewVersionAvailable"), YX_PRM_NO_INDEX) << c.doc;
    }
    YxP<IYxPrm> out;
    // No document at all is still a success and gives a bag with no entries, not a null one.
    ASSERT_HRESULT_SUCCEEDED(YxAppEvalRemoteCfg(nullptr, own, out));
    EXPECT_EQ(out->GetCount(), 0u);
}

TEST(RemoteCfgEval, MutatedDocumentsNeverCrashAndFailuresGiveNoBag)
{
    const std::string valid = kDoc;
    // The fixed seed repeats the same sequence of mutations in each run, but the clock ends the
    // loop, so a faster machine gets further along it.
    std::mt19937 rng(38);
    const uint16_t own[3] = {2, 1, 0};
    const DWORD start = GetTickCount();
    int parsed = 0, refused = 0;
    // The unsigned difference stays right even when the tick counter wraps to zero during the
    // loop.
    while (GetTickCount() - start < 3000)
    {
        std::string m = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e)
        {
            const size_t pos = rng() % m.size();
            switch (rng() % 4)
            {
            case 0: m[pos] = static_cast<char>(rng()); break;
            // Takes out 1 to 8 characters; erase stops at the end of the string by itself.
            case 1: m.erase(pos, 1 + rng() % 8); break;
            // The literal has nine characters, so index 9 picks its terminator and zero bytes get
            // inserted as well.
            case 2: m.insert(pos, 1, "{}[]\",:\\0"[rng() % 10]); break;
            default: m = m.substr(0, pos); break;
            }
            // A cut at position 0 or an erase can leave nothing, and the next edit would then
            // compute rng() % 0.
            if (m.empty())
                m = "{";
        }
        YxP<IYxPrm> doc, out;
        HRESULT hr = YxAppParseRemoteCfg(reinterpret_cast<const BYTE*>(m.data()), m.size(), doc);
        if (FAILED(hr))
        {
            ++refused;
            EXPECT_FALSE(doc);
            continue;
        }
        ++parsed;
        // The evaluation may refuse a document that parsed; only a success has to come with a bag.
        if (SUCCEEDED(YxAppEvalRemoteCfg(doc, own, out)))
        {
            EXPECT_TRUE(out);
        }
    }
    // Both counts must be above zero, or the mutations were too weak or too strong to reach both
    // paths.
    EXPECT_GT(parsed, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
