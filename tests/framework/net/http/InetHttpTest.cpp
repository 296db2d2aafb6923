// The HTTP client against the run's own server (http_fixture.py): statuses,
// object names, the user agent, cookies across redirects, streamed bodies,
// Stat, the receive time-out, and HTTPS with and without the test CA.
#include "YxGenI/InetHttp.h"

#include "YxGenI/Locale.h"
#include "YxGenI/Prm.h"
#include "YxGenI/InetCookies.h"
#include "YxGenI/SysInfo.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

namespace {

// Sends real requests to a local server and checks both sides: what the client reports and what
// the server says it received, through echoed bodies or its log. TheServer reads the ports and
// certificates once from a key=value file, and the Http fixture opens a new session for each test.
// Tests open a URL directly on the session, or get a Connection when they need a jar, an extra
// header or an upload. With a Connection the order is OpenRequest, SetSize if a body follows,
// SendRequest, then reading the answer.
std::string S(const YxStrA& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : ""; }

// The server's ports and test CA, from the file named in YX_TEST_HTTP (a Unix
// path, read through Wine's Z: drive).
struct Server
{
    std::map<std::string, std::string> info;
    bool ok = false;

    Server()
    {
        const char* path = getenv("YX_TEST_HTTP");
        if (!path)
            return;
        std::string win = std::string("Z:") + path;
        // A path such as "/tmp/x" becomes "Z:\tmp\x".
        for (char& c : win)
            if (c == '/')
                c = '\\';
        std::ifstream f(win);
        std::string line;
        while (std::getline(f, line))
        {
            // Splits at the first equals sign only, so a base64 value keeps its closing padding.
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                info[line.substr(0, eq)] = line.substr(eq + 1);
        }
        // Only the two ports are checked here. The other entries are read with at(), which throws
        // in the test that needs them if they are missing.
        ok = info.count("http_port") && info.count("https_port");
    }
    // The rest is given without a leading slash, since one is added here.
    std::string Url(const char* host, const std::string& rest) const
    {
        return std::string("http://") + host + ":" + info.at("http_port") + "/" + rest;
    }
    // Uses at() like Url, so a missing entry throws; the fixture's check of ok comes first.
    int Port() const { return atoi(info.at("http_port").c_str()); }
};

const Server& TheServer()
{
    // Built on the first call, so the file is read once and each test shares the result.
    static Server s;
    return s;
}

// A word of its own for each test's paths, so that its log lines are its own.
std::string Tag()
{
    static int n = 0;
    // The process id keeps separate runs against one server apart, and the counter keeps the tests
    // of one run apart.
    return "t" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(++n);
}

std::string ReadAll(IStream* stm)
{
    std::string body;
    char buf[7];  // smaller than most bodies: Read must go on until the end
    for (;;)
    {
        // Reset on each pass, so a read that fails without setting it adds nothing.
        ULONG n = 0;
        HRESULT hr = stm->Read(buf, sizeof(buf), &n);
        // Taken before the result is looked at, because the read that meets the end may still
        // bring bytes. The 11 characters of "got=5:hello" come as 7 and then 4.
        body.append(buf, n);
        if (hr != S_OK)
            break;
    }
    return body;
}

class Http : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can rely on an open
    // session and a known server.
    void SetUp() override
    {
        // The server is the run's fixture: a missing one is a failure, never a skip.
        ASSERT_TRUE(TheServer().ok) << "no test server: YX_TEST_HTTP names no server file";
        ASSERT_EQ(S_OK, http.Open("Tavrel-test", nullptr));
    }

    // The server's log lines of a tag, waited for while none has come.
    std::string Log(const std::string& tag, int lines = 1)
    {
        std::string all;
        // Up to 40 tries with 50 ms between them, about two seconds of waiting. The log is polled
        // because a line may not be there yet when the client already has its answer.
        for (int i = 0; i < 40; ++i)
        {
            CInetExHttp::Request r;
            EXPECT_EQ(S_OK, http.OpenUrl(&r, TheServer().Url("127.0.0.1", "log?tag=" + tag).c_str()));
            std::string got = ReadAll(&r);
            // Each answer is added to what earlier tries brought, as the lines wanted may come in
            // separate polls.
            if (!got.empty())
                all += (all.empty() ? "" : "\n") + got;
            if (std::count(all.begin(), all.end(), '\n') + 1 >= lines && !all.empty())
                break;
            Sleep(50);
        }
        // After the last try whatever was found is returned, so a missing line fails the caller's
        // check instead of hanging.
        return all;
    }

    YxP<CInetExHttp::Connection, IUnknown> Connection(const char* host, IUnknown* jar = nullptr)
    {
        YxP<CInetExHttp::Connection, IUnknown> c;
        c.Attach(CInetExHttp::Connection::Create());
        EXPECT_EQ(S_OK, http.Connect(c, host, false, static_cast<INTERNET_PORT>(TheServer().Port())));
        // Set before the caller opens a request; null means that no cookies are sent.
        c->SetJar(jar);
        return c;
    }

    CInetExHttp http;
};

TEST_F(Http, OpenUrl_StatusesBecomeTheirHresults)
{
    struct Case
    {
        int status;
        uint32_t hr;
    } cases[] = {{200, 0},          {204, 0},          {404, 0x80070490}, {410, 0x80070490},
                 {403, 0x80070005}, {500, 0x80072F78}, {501, 0x80004021}, {418, 0x80004005}};
    for (const Case& c : cases)
    {
        // A new request for each row, so no state of a failed one carries over.
        CInetExHttp::Request r;
        EXPECT_EQ(static_cast<HRESULT>(c.hr),
                  http.OpenUrl(&r, TheServer().Url("127.0.0.1", "status/" + std::to_string(c.status)).c_str()))
            << c.status;
    }
}

TEST_F(Http, OpenUrl_ObjectNamePathNameAndPortOfTheUrl)
{
    std::string tag = Tag();
    CInetExHttp::Request r;
    // OpenUrl sends the request and waits for the status, so the names, the body and Stat are
    // available right after it.
    ASSERT_EQ(S_OK, http.OpenUrl(&r, TheServer().Url("127.0.0.1", "p/q.json?x=1&" + tag).c_str()));
    EXPECT_EQ("p/q.json?x=1&" + tag, S(r.GetObjectName()));
    EXPECT_EQ("p/q.json", S(r.GetPath()));
    EXPECT_EQ("127.0.0.1", S(r.GetHost()));
    EXPECT_EQ(TheServer().Port(), r.GetConnection()->GetPort());
    std::string body = ReadAll(&r);
    // WinHTTP would send "GET p/q.json..." without the leading slash.
    EXPECT_NE(std::string::npos, body.find("line=GET /p/q.json?x=1&" + tag)) << body;
    STATSTG st;
    ASSERT_EQ(S_OK, r.Stat(&st, STATFLAG_DEFAULT));
    EXPECT_STREQ(L"q.json", st.pwcsName);
    // This answer has a Content-Length, and Stat reports it even after the body has been read.
    EXPECT_EQ(body.size(), st.cbSize.QuadPart);
    // Stat allocates the name with the COM allocator, and the caller must free it.
    CoTaskMemFree(st.pwcsName);
}

// Sets only what the agent text needs; minor version 0 comes from the zeroed struct and gives
// "10.0".
HRESULT Windows10Pro(YX_OS_INFO* info, uint32_t)
{
    YX_OS_VERSION_FACTS facts = {};
    facts.os.dwMajorVersion = 10;
    facts.os.dwPlatformId = VER_PLATFORM_WIN32_NT;
    facts.os.wProductType = VER_NT_WORKSTATION;
    facts.hasProductInfo = true;
    facts.productType = PRODUCT_PROFESSIONAL;
    YxOsInfoSetVersion(info, facts);
    return S_OK;
}

TEST_F(Http, Read_FillsTheBufferAcrossPacketsAndEndsShort)
{
    // Must equal the n in the URL below.
    const ULONG n = 60000;
    CInetExHttp::Request r;
    ASSERT_EQ(S_OK, http.OpenUrl(&r, TheServer().Url("127.0.0.1", "parts?n=60000&parts=4").c_str()));
    std::string buf(n + 10, '\0');
    ULONG got = 0;
    // The body comes in four pieces; one Read asks for all of it.
    EXPECT_EQ(S_OK, r.Read(&buf[0], n, &got));
    EXPECT_EQ(n, got);
    bool same = true;
    // A pattern of length 251 does not line up with buffer sizes that are powers of two. Data
    // shifted by 256 bytes would be off by 5, so a lost or repeated block shows up.
    for (ULONG i = 0; i < n && same; ++i)
        same = static_cast<unsigned char>(buf[i]) == i % 251;
    EXPECT_TRUE(same);
    // At the end of the body the read succeeds with S_FALSE and no bytes.
    EXPECT_EQ(S_FALSE, r.Read(&buf[0], 10, &got));
    EXPECT_EQ(0u, got);
}

TEST_F(Http, UserAgent_TheServerSeesTheSeamsVersion)
{
    YxHttpOsInfoFn old = YxHttpSetOsInfoFn(&Windows10Pro);
    // The fixture's session was opened with the real version, so this test needs one of its own.
    CInetExHttp session;
    HRESULT opened = session.Open("P", "x");
    // Put back before the assertion, so a failed Open cannot leave the false version to later
    // tests. The request further down still shows Windows 10, because the agent text is fixed when
    // the session opens.
    YxHttpSetOsInfoFn(old);
    ASSERT_EQ(S_OK, opened);
    CInetExHttp::Request r;
    ASSERT_EQ(S_OK, session.OpenUrl(&r, TheServer().Url("127.0.0.1", "ua").c_str()));
    YxStrA tag = YxGetLocaleTag(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT));
    EXPECT_NE(std::string::npos, ReadAll(&r).find("agent=P (Windows NT 10.0; Professional; " + S(tag) + "; x)\n"));
}

// Each pair is a host and a Set-Cookie text, stored through the same function that handles real
// responses. The cookies used here have no expiry, so the store time of 1000 does not make them
// old for real requests.
YxP<IYxPrm> Jar(std::initializer_list<std::pair<const char*, const char*>> cookies)
{
    YxP<IYxPrm> jar;
    EXPECT_EQ(S_OK, jar.CreatePrm());
    for (auto& c : cookies)
    {
        std::string headers = std::string("HTTP/1.1 200 OK\r\nSet-Cookie: ") + c.second + "\r\n\r\n";
        EXPECT_EQ(S_OK, YxInetCookiesStore(jar, YxStrPieceA(headers.c_str(), YX_SZ), c.first, "", 1000));
    }
    return jar;
}

TEST_F(Http, Redirect_ToAnotherHost_CookieHeaderFollowsTheHost)
{
    std::string tag = Tag();
    YxP<IYxPrm> jar = Jar({{"localhost", "a=L"}, {"127.0.0.1", "b=I"}});
    YxP<CInetExHttp::Connection, IUnknown> c = Connection("localhost", jar);
    CInetExHttp::Request r;
    std::string target = TheServer().Url("127.0.0.1", "echo?" + tag);
    // The redirect also sets a cookie: Wine lets no header be read in the
    // callback, and the request must go on all the same.
    ASSERT_EQ(S_OK, c->OpenRequest(&r, ("redirect?cookie=z%3D1&to=" + target).c_str(), "GET", nullptr));
    EXPECT_EQ(S_OK, r.SendRequest(nullptr, 0));
    // Host and path describe the request that was finally answered, not the one that was opened.
    EXPECT_EQ("127.0.0.1", S(r.GetHost()));
    EXPECT_EQ("echo", S(r.GetPath()));
    std::string body = ReadAll(&r);
    EXPECT_NE(std::string::npos, body.find("cookie=b=I\n")) << body;
    // Both lines carry the tag, the first one because the redirect's target is part of its own
    // query.
    std::string log = Log(tag, 2);
    EXPECT_NE(std::string::npos, log.find("GET /redirect?cookie=z%3D1&to=http://127.0.0.1")) << log;
    EXPECT_NE(std::string::npos, log.find("| cookie=a=L |")) << log;
    EXPECT_NE(std::string::npos, log.find("GET /echo?" + tag + " | cookie=b=I |")) << log;
}

TEST_F(Http, Redirect_WithoutScheme_ResolvedOnTheSameHost)
{
    std::string tag = Tag();
    // The cookie's path covers only /echo. It must therefore be picked up when the redirect leads
    // there, which shows that the header is built again for the new path and not just for a new
    // host.
    YxP<IYxPrm> jar = Jar({{"localhost", "p=1; Path=/echo"}});
    YxP<CInetExHttp::Connection, IUnknown> c = Connection("localhost", jar);
    CInetExHttp::Request r;
    // The escaped question mark keeps the tag inside the "to" value, so it becomes the query of
    // the redirect's target.
    ASSERT_EQ(S_OK, c->OpenRequest(&r, ("redirect?to=/echo%3F" + tag).c_str(), "GET", nullptr));
    EXPECT_EQ(S_OK, r.SendRequest(nullptr, 0));
    EXPECT_EQ("localhost", S(r.GetHost()));
    EXPECT_EQ("echo", S(r.GetPath()));
    EXPECT_NE(std::string::npos, ReadAll(&r).find("cookie=p=1\n"));
}

TEST_F(Http, NoJar_NoCookieHeaderAndTheExtraHeaderOnEveryRequest)
{
    YxP<CInetExHttp::Connection, IUnknown> c = Connection("127.0.0.1");
    // Set on the connection before the request is opened, and still sent with it.
    ASSERT_EQ(S_OK, c->SetExtraHeader("X-Extra: yes"));
    CInetExHttp::Request r;
    ASSERT_EQ(S_OK, c->OpenRequest(&r, "echo", "GET", nullptr));
    EXPECT_EQ(S_OK, r.SendRequest(nullptr, 0));
    std::string body = ReadAll(&r);
    EXPECT_NE(std::string::npos, body.find("cookie=-\n")) << body;
    EXPECT_NE(std::string::npos, body.find("extra=yes\n")) << body;
}

TEST_F(Http, StreamedBody_SmallGoesWithTheTotalLargeWithItsOwnHeader)
{
    YxP<CInetExHttp::Connection, IUnknown> c = Connection("127.0.0.1");
    {
        CInetExHttp::Request r;
        ASSERT_EQ(S_OK, c->OpenRequest(&r, "upload", "POST", nullptr));
        ULARGE_INTEGER size;
        size.QuadPart = 5;
        // The top bit of this code is clear, so it counts as success although it is not S_OK. The
        // size has to be set before SendRequest, since it goes out with the headers.
        EXPECT_EQ(static_cast<HRESULT>(0x000703E5), r.SetSize(size));
        // Sends the headers only; the body follows through Write.
        EXPECT_EQ(S_OK, r.SendRequest(nullptr, 0));
        ULONG written = 0;
        EXPECT_EQ(S_OK, r.Write("hello", 5, &written));
        EXPECT_EQ(5u, written);
        // Ends the body and makes the answer readable. A second call finds nothing left to do and
        // returns S_FALSE.
        EXPECT_EQ(S_OK, r.Commit(0));
        EXPECT_EQ(S_FALSE, r.Commit(0));
        EXPECT_EQ("got=5:hello", ReadAll(&r));
    }
    std::string tag = Tag();
    CInetExHttp::Request big;
    ASSERT_EQ(S_OK, c->OpenRequest(&big, ("upload?" + tag).c_str(), "POST", nullptr));
    ULARGE_INTEGER size;
    // 5 GiB, more than the 32-bit total length WinHttpSendRequest takes, so the length has to
    // travel in a header of its own.
    size.QuadPart = 5368709120ull;
    big.SetSize(size);
    EXPECT_EQ(S_OK, big.SendRequest(nullptr, 0));
    // No body is written; the log line is enough to show which length the server was told.
    EXPECT_NE(std::string::npos, Log(tag).find("| length=5368709120 |"));
}

// The file name comes from the disposition header when it holds a usable one, and otherwise from
// the last part of the URL, here "disposition". The size and the modification time are checked on
// the same answers.
TEST_F(Http, Stat_NameSizeAndDateOfTheResponse)
{
    struct Case
    {
        const char* disposition;
        // Only the part after the last slash or backslash counts, characters not allowed in file
        // names are dropped, and closing dots and spaces are cut. So "a:b?*.txt" gives "ab.txt"
        // and "x. . " gives "x", while "..." leaves nothing and falls back to the URL.
        const wchar_t* name;
    } cases[] = {
        {"attachment; filename=report.zip", L"report.zip"},
        {"attachment; filename=report.zip; size=5", L"report.zip"},
        {"attachment; FileName=\"a b.txt\"", L"a b.txt"},
        {"attachment; filename=\"../../evil.exe\"", L"evil.exe"},
        {"attachment; filename=\"C:\\\\x\\\\y.doc\"", L"y.doc"},
        {"attachment; filename=\"a:b?*.txt\"", L"ab.txt"},
        {"attachment; filename=\"x. . \"", L"x"},
        {"attachment; filename=\"..\"", L"disposition"},
        {"attachment; filename=\"...\"", L"disposition"},
        {"attachment; filename=", L"disposition"},
        {"inline", L"disposition"},
    };
    for (const Case& k : cases)
    {
        CInetExHttp::Request r;
        char* cd = nullptr;
        YxStrA escaped;
        escaped.Assign(k.disposition);
        // The header text travels in the URL's query, so characters such as spaces and quotes have
        // to be escaped.
        escaped.ConvertUrlEscapes(2);
        // Points into escaped, which must stay alive and unchanged until the URL is built.
        cd = escaped.GetBuffer();
        ASSERT_EQ(S_OK,
                  http.OpenUrl(&r, TheServer().Url("127.0.0.1", std::string("disposition?lm=1&cd=") + cd).c_str()))
            << k.disposition;
        STATSTG st;
        ASSERT_EQ(S_OK, r.Stat(&st, STATFLAG_DEFAULT));
        EXPECT_STREQ(k.name, st.pwcsName) << k.disposition;
        // No Content-Length: the size is unknown.
        EXPECT_EQ(~0ull, st.cbSize.QuadPart);
        // The third field is the day of the week, which SystemTimeToFileTime ignores; the date is
        // 21 October 2015, 07:28:00.
        SYSTEMTIME want = {2015, 10, 3, 21, 7, 28, 0, 0};
        FILETIME ft;
        SystemTimeToFileTime(&want, &ft);
        EXPECT_EQ(YxMakeUInt64(ft), YxMakeUInt64(st.mtime));
        // Freed before the next Stat overwrites the struct, or the pointer would be lost.
        CoTaskMemFree(st.pwcsName);
        ASSERT_EQ(S_OK, r.Stat(&st, STATFLAG_NONAME));
        EXPECT_EQ(nullptr, st.pwcsName);
        // The whole body is still there, so Stat does not consume any of it.
        EXPECT_EQ("zip bytes", ReadAll(&r));
    }
    CInetExHttp::Request r;
    EXPECT_EQ(E_INVALIDARG, r.Stat(nullptr, 0));
}

TEST_F(Http, ReceiveTimeout_IsWinHttpsTimeout)
{
    YxSmallBuf ms(1000u);
    ASSERT_EQ(S_OK, http.SetOption(WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, ms));
    CInetExHttp::Request r;
    DWORD start = GetTickCount();
    EXPECT_EQ(static_cast<HRESULT>(0x80072EE2), http.OpenUrl(&r, TheServer().Url("127.0.0.1", "slow?ms=5000").c_str()));
    // The server waits 5000 ms, so ending before 4500 shows that the 1000 ms limit cut the wait
    // and not the server's answer.
    EXPECT_LT(GetTickCount() - start, 4500u);
}

TEST_F(Http, Https_UntrustedCaIsRefused)
{
    CInetExHttp::Request r;
    std::string url = "https://localhost:" + TheServer().info.at("https_untrusted_port") + "/x";
    // The connection fails during the handshake, so the error is WinHTTP's own and not one made
    // from an HTTP status.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_CHANNEL_ERROR), http.OpenUrl(&r, url.c_str()));
}

// The test CA in the prefix's CurrentUser Root store for the test's lifetime.
// It must be there before the process's first handshake; it is taken out by
// its registry key (CertDeleteCertificateFromStore leaves the key behind).
class TrustedCa
{
public:
    // A constructor cannot return a result, so failures are left in hr, which the test must check
    // before it makes a request.
    TrustedCa()
    {
        YxBsob der = YxBase64Decode(TheServer().info.at("ca_der_base64").c_str(), YX_SZ, &hr);
        if (FAILED(hr))
            return;
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (!store)
        {
            hr = HRESULT_FROM_WIN32(GetLastError());
            return;
        }
        PCCERT_CONTEXT cert = nullptr;
        // Replacing an existing entry lets a certificate left over from an earlier run pass
        // without an error.
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.GetData(), der.GetSize(),
                                              CERT_STORE_ADD_REPLACE_EXISTING, &cert))
            hr = HRESULT_FROM_WIN32(GetLastError());
        else
        {
            // Windows names the certificate's registry key after its SHA-1 hash, written as 40
            // upper-case hex digits. The destructor needs that name.
            BYTE sha1[20];
            DWORD n = sizeof(sha1);
            if (CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &n))
                for (DWORD i = 0; i < n; ++i)
                {
                    // Two digits and the closing NUL for each byte.
                    char two[3];
                    sprintf(two, "%02X", sha1[i]);
                    thumb += two;
                }
            CertFreeCertificateContext(cert);
        }
        CertCloseStore(store, 0);
    }
    ~TrustedCa()
    {
        // Without a hash there is no key name to delete. The check also keeps the path below from
        // ending at the parent key of the whole list.
        if (thumb.empty())
            return;
        // Hex digits are ASCII, so widening them one by one is enough.
        std::wstring key =
            L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + std::wstring(thumb.begin(), thumb.end());
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }
    HRESULT hr = S_OK;
    std::string thumb;
};

TEST_F(Http, Https_WithTheTestCa_ThePartsExample)
{
    // Has to live until the test ends, because its destructor takes the certificate out again.
    TrustedCa ca;
    ASSERT_EQ(S_OK, ca.hr);
    // A hash that could not be read leaves hr at S_OK, so it is checked separately; without it the
    // certificate would stay behind.
    ASSERT_FALSE(ca.thumb.empty());
    CInetExHttp::Request r;
    std::string url = "https://localhost:" + TheServer().info.at("https_port") + "/p/q.json?x=1";
    ASSERT_EQ(S_OK, http.OpenUrl(&r, url.c_str()));
    EXPECT_TRUE(r.IsSecure());
    EXPECT_EQ("p/q.json?x=1", S(r.GetObjectName()));
    EXPECT_EQ("p/q.json", S(r.GetPath()));
    EXPECT_NE(std::string::npos, ReadAll(&r).find("line=GET /p/q.json?x=1\n"));
    STATSTG st;
    ASSERT_EQ(S_OK, r.Stat(&st, 0));
    EXPECT_STREQ(L"q.json", st.pwcsName);
    CoTaskMemFree(st.pwcsName);
}

}  // namespace
