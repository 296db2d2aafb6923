// The HTTP client's helpers that need no server: URL pieces, file names,
// status codes, the user agent and the session's refusals.
#include "YxGenI/InetHttp.h"

#include "YxGenI/Locale.h"
#include "YxGenI/SysInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs table tests on the pure helpers, then opens sessions and checks what they refuse before a
// request could go out. This overload of S shows a null piece as "(null)", so the tables can tell
// a missing part from an empty one; the string overload shows both as "". The user agent and
// access type depend on the Windows version, which the tests replace through a process-wide
// function that they must put back afterwards.
std::string S(const YxStrPieceA& p) { return p.m_p ? std::string(p.m_p, p.GetLength()) : "(null)"; }
std::string S(const YxStrA& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : ""; }

// Scheme and host keep the case they came in, brackets around an IPv6 address are dropped, and a
// fragment is cut off.
TEST(UrlParts, Table)
{
    struct Case
    {
        const char* url;
        const char* scheme;
        const char* host;
        const char* port;
        const char* pathQuery;
        const char* path;
        // Starts after the first question mark; a second one belongs to the query, so "a?b?c"
        // gives "b?c".
        const char* query;
    } cases[] = {
        {"https://example.com/p/q.json?x=1", "https", "example.com", "(null)", "p/q.json?x=1", "p/q.json", "x=1"},
        {"http://h:8080/a/b", "http", "h", "8080", "a/b", "a/b", "(null)"},
        {"http://h", "http", "h", "(null)", "(null)", "(null)", "(null)"},
        {"http://h/", "http", "h", "(null)", "(null)", "(null)", "(null)"},
        {"http://h?q=1", "http", "h", "(null)", "?q=1", "", "q=1"},
        {"http://h/a?b?c", "http", "h", "(null)", "a?b?c", "a", "b?c"},
        {"http://h/a#frag", "http", "h", "(null)", "a", "a", "(null)"},
        {"http://[::1]:81/x", "http", "::1", "81", "x", "x", "(null)"},
        {"HTTPS://H:/x", "HTTPS", "H", "", "x", "x", "(null)"},
    };
    for (const Case& c : cases)
    {
        YxUrlParts p;
        EXPECT_EQ(S_OK, p.Parse(c.url)) << c.url;
        EXPECT_EQ(c.scheme, S(p.scheme)) << c.url;
        EXPECT_EQ(c.host, S(p.host)) << c.url;
        EXPECT_EQ(c.port, S(p.port)) << c.url;
        EXPECT_EQ(c.pathQuery, S(p.pathQuery)) << c.url;
        EXPECT_EQ(c.path, S(p.path)) << c.url;
        EXPECT_EQ(c.query, S(p.query)) << c.url;
    }
    YxUrlParts p;
    EXPECT_EQ(E_INVALIDARG, p.Parse("example.com/p"));
    EXPECT_EQ(nullptr, p.host.m_p);
    EXPECT_EQ(E_INVALIDARG, p.Parse(nullptr));
    // Fills the pieces first, so that Clear has something to reset.
    p.Parse("http://h/x");
    p.Clear();
    for (const YxStrPieceA* piece : {&p.scheme, &p.host, &p.port, &p.pathQuery, &p.path, &p.query})
    {
        EXPECT_EQ(nullptr, piece->m_p);
        EXPECT_EQ(0u, piece->m_len);
    }
}

// The name is what follows the last slash or backslash once the query is cut off. For "x?a/b" the
// slash in the query does not count, and the result is "x". A URL ending in a slash gives an empty
// name and still succeeds.
TEST(UrlFileName, Table)
{
    struct Case
    {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/p/q.json?x=1", "q.json"},
        {"http://h/a\\b\\c.txt", "c.txt"},
        {"name.bin", "name.bin"},
        {"http://h/dir/", ""},
        {"http://h/x?a/b", "x"},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        YxStrA out;
        EXPECT_EQ(S_OK, YxUrlFileName(out, c.url)) << c.url;
        EXPECT_EQ(c.name, S(out)) << c.url;
    }
}

TEST(HttpStatus, Table)
{
    struct Case
    {
        DWORD status;
        // Unsigned because these hex codes have the top bit set and would be a narrowing error in
        // a braced HRESULT; the cast comes at the comparison.
        uint32_t hr;
    } cases[] = {
        {0, 0},
        {200, 0},
        {302, 0},
        {399, 0},
        {400, 0x80072F7A},
        {405, 0x80072F7A},
        {406, 0x80072F7A},
        {411, 0x80072F7A},
        {415, 0x80072F7A},
        {401, 0x80070005},
        {402, 0x80070005},
        {403, 0x80070005},
        {407, 0x80070005},
        {404, 0x80070490},
        {410, 0x80070490},
        {408, 0x80072EE2},
        {504, 0x80072EE2},
        {409, 0x800704D5},
        {449, 0x800704D5},
        {500, 0x80072F78},
        {502, 0x80072F78},
        {503, 0x80072F78},
        {501, 0x80004021},
        {505, 0x80004021},
        {416, 0x80004005},
        {418, 0x80004005},
        {506, 0x80004005},
        {600, 0x80004005},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<HRESULT>(c.hr), YxHttpStatusToHr(c.status)) << c.status;
}

// Windows 10 Professional, as GetVersionExW and GetProductInfo would tell it.
HRESULT Windows10Pro(YX_OS_INFO* info, uint32_t)
{
    YX_OS_VERSION_FACTS facts = {};
    facts.os.dwOSVersionInfoSize = sizeof(facts.os);
    facts.os.dwMajorVersion = 10;
    facts.os.dwMinorVersion = 0;
    facts.os.dwBuildNumber = 19045;
    facts.os.dwPlatformId = VER_PLATFORM_WIN32_NT;
    facts.os.wProductType = VER_NT_WORKSTATION;
    facts.hasProductInfo = true;
    facts.productType = PRODUCT_PROFESSIONAL;
    YxOsInfoSetVersion(info, facts);
    return S_OK;
}

// Taken from the machine's own UI language, so the test also holds on a system that is not
// English.
std::string UiLanguageTag()
{
    YxStrA tag = YxGetLocaleTag(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT));
    return S(tag);
}

TEST(HttpUserAgent, FromTheVersionSeam)
{
    // The setter returns the former function, which is kept so that it can be put back.
    YxHttpOsInfoFn old = YxHttpSetOsInfoFn(&Windows10Pro);
    HRESULT hr = E_FAIL;
    YxStrA ua = YxHttpUserAgent("P", "x", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("P (Windows NT 10.0; Professional; " + UiLanguageTag() + "; x)", S(ua));
    if (UiLanguageTag() == "en-US")
    {
        EXPECT_EQ("P (Windows NT 10.0; Professional; en-US; x)", S(ua));
    }
    // A null product becomes "Unknown", and a null extra text leaves just the closing ";)".
    EXPECT_EQ("Unknown (Windows NT 10.0; Professional; " + UiLanguageTag() + ";)",
              S(YxHttpUserAgent(nullptr, nullptr, &hr)));
    // Must come before the second half, which compares against the real system version.
    YxHttpSetOsInfoFn(old);

    // The system's own version: no edition name, no "; " for it.
    YX_OS_INFO info = {};
    ASSERT_EQ(S_OK, YxGetOsInfo(&info, YX_OSINFO_VERSION));
    // Can be null, in which case the expected text leaves out the edition together with its
    // semicolon.
    const char* edition = YxGetOsEditionName(info.version);
    std::string expected = "Q (Windows NT " + std::to_string(YX_OS_MAJOR(info.version)) + "." +
                           std::to_string(YX_OS_MINOR(info.version)) + ";" +
                           (edition ? std::string(" ") + edition + ";" : std::string()) + " " + UiLanguageTag() + ";)";
    EXPECT_EQ(expected, S(YxHttpUserAgent("Q", nullptr, &hr)));
}

TEST(HttpSession, OpenTwiceKeepsTheFirstAndAClosedSessionRefuses)
{
    // Not opened: setting an option, connecting and opening a URL must each give the same state
    // error.
    CInetExHttp closed;
    YxSmallBuf value(1000u);
    EXPECT_EQ(YX_E_INVALID_STATE, closed.SetOption(WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, value));
    YxP<CInetExHttp::Connection, IUnknown> c;
    c.Attach(CInetExHttp::Connection::Create());
    EXPECT_EQ(YX_E_INVALID_STATE, closed.Connect(c, "localhost", false, 0));
    CInetExHttp::Request r;
    EXPECT_EQ(YX_E_INVALID_STATE, closed.OpenUrl(&r, "http://localhost/"));

    CInetExHttp http;
    ASSERT_EQ(S_OK, http.Open("T", nullptr));
    HINTERNET first = http.GetHandle();
    // The second Open fails and must leave the first handle in use, which the next line checks.
    EXPECT_EQ(static_cast<HRESULT>(0x800700B7), http.Open("T", nullptr));
    EXPECT_EQ(first, http.GetHandle());
    EXPECT_EQ(S_OK, http.SetOption(WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, value));

    // Default ports by scheme; nothing is sent by connecting.
    EXPECT_EQ(S_OK, http.Connect(c, "example.invalid", true, 0));
    EXPECT_EQ(443, c->GetPort());
    EXPECT_TRUE(c->IsSecure());
    EXPECT_EQ(S_OK, http.Connect(c, "example.invalid", false, 0));
    EXPECT_EQ(80, c->GetPort());
    EXPECT_EQ("example.invalid", S(c->GetHost()));

    // A scheme that is not supported, in either case, has a different error from a URL that is
    // malformed. Ports must be digits from 1 to 65535, so 0, 65536 and "8o" with a letter are
    // refused, as is a user name with password.
    struct Case
    {
        const char* url;
        HRESULT hr;
    } refused[] = {
        {"ftp://h/file", CO_E_NOT_SUPPORTED}, {"FTP://h/file", CO_E_NOT_SUPPORTED}, {"h/file", E_INVALIDARG},
        {"http://h:0/x", E_INVALIDARG},       {"http://h:65536/x", E_INVALIDARG},   {"http://h:8o/x", E_INVALIDARG},
        {"http://u:p@h/x", E_INVALIDARG},
    };
    for (const Case& k : refused)
        EXPECT_EQ(k.hr, http.OpenUrl(&r, k.url)) << k.url;
}

TEST(HttpSession, AccessTypeFollowsTheVersion)
{
    // Windows 8.1 and later find their proxy themselves (access type 4),
    // which Wine's WinHttpOpen accepts; Wine itself reports 6.1.
    for (bool seam : {true, false})
    {
        // The null function selects the system's own version, so the loop covers both access
        // types.
        YxHttpOsInfoFn old = YxHttpSetOsInfoFn(seam ? &Windows10Pro : nullptr);
        CInetExHttp http;
        EXPECT_EQ(S_OK, http.Open("T", nullptr)) << seam;
        EXPECT_TRUE(http.GetHandle() != nullptr);
        YxHttpSetOsInfoFn(old);
    }
}

}  // namespace
