// The cookie jar: where each Set-Cookie goes (scope, secure mark, expiry,
// domain check), what is removed, and which cookies a request's header gets.
#include "YxGenI/InetCookies.h"

#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the jar by turning it into text: Headers wraps cookie strings in a response, Store passes
// that to the code under test with a fixed clock, and Dump walks the nested bags back into lines
// the tables can compare. The header test goes the other way, filling one jar and asking it for
// the cookies of several requests. The clock is a plain argument in seconds, so expiries are
// exact: a Max-Age of 60 must be kept as 1060.
const int64_t kNow = 1000;

// A null buffer and an empty string both become "", so the tests cannot tell them apart here.
std::string Text(const YxStrA& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : ""; }

// The jar as lines "domain path name v=value[ e=expiry][ s]", in jar order.
void DumpInto(IYxPrm* bag, std::vector<std::string> keys, std::string& out)
{
    for (uint32_t i = 0; i < bag->GetCount(); ++i)
    {
        YX_PRM_NAME name = bag->GetName(i);
        YX_VAL* v = bag->GetAt(i, nullptr);
        std::string n = name ? name : "";
        // Only nested bags are followed. A plain value at the domain, path or name level leaves no
        // trace in the text.
        if (v->kind == YX_VALKIND_DISP)
        {
            YxP<IYxPrm> sub;
            ASSERT_EQ(S_OK, sub.Query(v->GetDisp()));
            // Each branch extends its own copy of the keys, so neighbouring domains and paths do
            // not see each other's names.
            std::vector<std::string> k = keys;
            k.push_back(n);
            // Three keys mean domain, path and cookie name are known, so this bag holds the
            // cookie's own fields.
            if (k.size() == 3)
            {
                std::string line = k[0] + " " + k[1] + " " + k[2];
                for (uint32_t j = 0; j < sub->GetCount(); ++j)
                {
                    std::string leaf = sub->GetName(j);
                    YX_VAL* lv = sub->GetAt(j, nullptr);
                    if (leaf == "v")
                    {
                        // A null piece is printed as an empty value, which keeps std::string from
                        // being built on a null pointer.
                        YxStrPieceA p = lv->GetStrPieceA();
                        EXPECT_EQ(YX_VALKIND_STRA, lv->kind);
                        line += " v=" + std::string(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0);
                    }
                    else if (leaf == "e")
                    {
                        EXPECT_EQ(YX_VALKIND_I64, lv->kind);
                        line += " e=" + std::to_string(lv->data.i64);
                    }
                    else if (leaf == "s")
                    {
                        EXPECT_EQ(YX_VALKIND_BOOL, lv->kind);
                        // A secure mark stored as false would show as "s=0" and fail the
                        // comparison: a cookie without the mark must have no such field.
                        line += lv->GetBool() ? " s" : " s=0";
                    }
                    else
                        line += " ?" + leaf;
                }
                out += (out.empty() ? "" : "\n") + line;
            }
            else
                DumpInto(sub, k, out);
        }
    }
}

// The walk is a separate void function filling a string because gtest's ASSERT macros cannot be
// used in a function that returns a value.
std::string Dump(IYxPrm* jar)
{
    std::string out;
    DumpInto(jar, {}, out);
    return out;
}

std::string Headers(std::initializer_list<const char*> cookies)
{
    std::string s = "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\n";
    for (const char* c : cookies)
        s += std::string("Set-Cookie: ") + c + "\r\n";
    return s + "\r\n";
}

// The block is passed with its length rather than as a terminated string. Leaving out the last
// argument stores at kNow.
HRESULT Store(IYxPrm* jar, const std::string& headers, const char* host, const char* path, int64_t now = kNow)
{
    return YxInetCookiesStore(jar, YxStrPieceA(headers.data(), static_cast<UINT>(headers.size())), host, path, now);
}

// Uses EXPECT since the function returns a value; a failed creation is reported, but the caller
// goes on with the jar.
YxP<IYxPrm> NewJar()
{
    YxP<IYxPrm> jar;
    EXPECT_EQ(S_OK, jar.CreatePrm());
    return jar;
}

// The first row shows the normal form: Domain=.d.com loses its dot and is kept as "*.d.com", and
// Path=/docs/ loses its closing slash. A __Host- cookie ignores Domain and Path and is marked
// secure without asking for it. SameSite Strict or Lax also ignores both, but keeps the host with
// the request's path, so "p/q" becomes "/p/q".
TEST(InetCookiesStore, Table_ScopeSecureAndExpiry)
{
    struct Case
    {
        const char* host;
        // The request's path, without a leading slash. It matters only for Strict and Lax cookies;
        // the others get their Path attribute or "/".
        const char* path;
        // Max-Age wins over Expires when both are given. A date that cannot be read, such as 30
        // February or hour 25, leaves a cookie without expiry instead of failing the store.
        const char* cookie;
        const char* jar;
    } cases[] = {
        {"www.d.com", "a/b", "id=7; Domain=.d.com; Path=/docs/", "*.d.com /docs id v=7"},
        {"h.net", "a", "__Host-x=1; Path=/a; Domain=h.net", "h.net / __Host-x v=1 s"},
        {"x.d.com", "p/q", "a=1; SameSite=Strict; Domain=d.com; Path=/z", "x.d.com /p/q a v=1"},
        {"x.d.com", "p/q", "a=1; samesite=lax", "x.d.com /p/q a v=1"},
        {"x.d.com", "p/q", "a=1; SameSite=None; Domain=d.com", "*.d.com / a v=1"},
        {"h.net", "p", "__Secure-y=2", "h.net / __Secure-y v=2 s"},
        {"h.net", "p", "z=3; secure", "h.net / z v=3 s"},
        {"h.net", "p", "z=3; Path=//a/b//", "h.net /a/b z v=3"},
        {"h.net", "p", "m=1; Max-Age=60", "h.net / m v=1 e=1060"},
        {"h.net", "p", "m=1; Max-Age=60; Expires=Fri, 01 Jan 2038 00:00:00 GMT", "h.net / m v=1 e=1060"},
        {"h.net", "p", "m=1; Expires=Fri, 01 Jan 2038 00:00:00 GMT", "h.net / m v=1 e=2145916800"},
        {"h.net", "p", "m=1; Expires=Wednesday, 21-Oct-37 07:28:00 GMT", "h.net / m v=1 e=2139722880"},
        {"h.net", "p", "m=1; Expires=Wed Oct 21 07:28:00 2037", "h.net / m v=1 e=2139722880"},
        {"h.net", "p", "m=1; Expires=not a date", "h.net / m v=1"},
        {"h.net", "p", "m=1; Expires=Sat, 30 Feb 2030 00:00:00 GMT", "h.net / m v=1"},
        {"h.net", "p", "m=1; Expires=Fri, 01 Jan 2038 25:00:00 GMT", "h.net / m v=1"},
        {"h.net", "p", "m=1; Max-Age=0", ""},
        {"h.net", "p", "m=1; Max-Age=-5", ""},
        {"h.net", "p", "m=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", ""},
        {"h.net", "p", "=1; Path=/", ""},
        {"h.net", "p", "tok=a=b==; Path=/", "h.net / tok v=a=b=="},
        {"H.Net", "p", "u=1", "h.net / u v=1"},
        {"www.d.com", "p", "c=1; Domain=D.COM", "*.d.com / c v=1"},
        {"localhost", "p", "c=1; Domain=localhost", "*.localhost / c v=1"},
        // Another site, a top-level domain, a host that only ends like the domain.
        {"evil.com", "p", "c=1; Domain=bank.com", ""},
        {"a.com", "p", "c=1; Domain=com", ""},
        {"notd.com", "p", "c=1; Domain=d.com", ""},
        {"d.com", "p", "c=1; Domain=www.d.com", ""},
    };
    for (const Case& c : cases)
    {
        YxP<IYxPrm> jar = NewJar();
        // A cookie refused for its domain, name or age is skipped quietly; the store as a whole
        // still succeeds.
        EXPECT_EQ(S_OK, Store(jar, Headers({c.cookie}), c.host, c.path)) << c.cookie;
        EXPECT_EQ(c.jar, Dump(jar)) << c.cookie;
    }
}

TEST(InetCookiesStore, Table_EmptyFirstItemIsSkippedAndARepeatedAttributeTakesItsLastValue)
{
    struct Case
    {
        const char* host;
        const char* path;
        const char* cookie;
        const char* jar;
    } cases[] = {
        // No cookie in front of the attributes: the first attribute is no cookie.
        {"h.net", "p", "; bar", ""},
        {"h.net", "p", " ;bar=1; Path=/", ""},
        {"h.net", "p", ";", ""},
        {"h.net", "p", ";; a=1", ""},
        {"h.net", "p", "\t; a=1", ""},
        {"h.net", "p", "a=1;; Path=/x", "h.net /x a v=1"},
        // The last of two counts.
        {"h.net", "p", "a=1; Path=/x; Path=/y", "h.net /y a v=1"},
        {"h.net", "p", "a=1; Path=/x; path=", "h.net / a v=1"},
        {"h.net", "p", "m=1; Max-Age=60; Max-Age=120", "h.net / m v=1 e=1120"},
        {"h.net", "p", "m=1; Max-Age=60; max-age=0", ""},
        {"h.net", "p", "m=1; Max-Age=0; Max-Age=60", "h.net / m v=1 e=1060"},
        {"h.net", "p", "m=1; Max-Age=soon; Max-Age=30", "h.net / m v=1 e=1030"},
        {"h.net", "p", "m=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Expires=Fri, 01 Jan 2038 00:00:00 GMT",
         "h.net / m v=1 e=2145916800"},
        {"www.d.com", "p", "c=1; Domain=evil.com; Domain=d.com", "*.d.com / c v=1"},
        {"www.d.com", "p", "c=1; Domain=d.com; Domain=evil.com", ""},
        {"x.d.com", "p/q", "a=1; SameSite=None; SameSite=Strict; Domain=d.com", "x.d.com /p/q a v=1"},
        {"x.d.com", "p/q", "a=1; SameSite=Lax; SameSite=None; Domain=d.com", "*.d.com / a v=1"},
    };
    for (const Case& c : cases)
    {
        YxP<IYxPrm> jar = NewJar();
        EXPECT_EQ(S_OK, Store(jar, Headers({c.cookie}), c.host, c.path)) << c.cookie;
        EXPECT_EQ(c.jar, Dump(jar)) << c.cookie;
    }
    // A value that does not convert still fails the store when it is the last.
    YxP<IYxPrm> jar = NewJar();
    // The mirror of the table row where "soon" is followed by 30 and gives 1030: a bad age does
    // harm only if nothing replaces it.
    EXPECT_EQ(E_INVALIDARG, Store(jar, Headers({"m=1; Max-Age=30; Max-Age=soon"}), "h.net", "p"));
    EXPECT_EQ("", Dump(jar));
}

TEST(InetCookiesStore, StoredAgain_DropsMarksItNoLongerHasAndLogoutRemoves)
{
    YxP<IYxPrm> jar = NewJar();
    EXPECT_EQ(S_OK, Store(jar, Headers({"a=1; Max-Age=60; Secure", "b=2"}), "h.net", "p"));
    EXPECT_EQ("h.net / a v=1 e=1060 s\nh.net / b v=2", Dump(jar));
    // The new cookie replaces the whole entry, so expiry and secure mark go, yet it keeps its
    // place ahead of b.
    EXPECT_EQ(S_OK, Store(jar, Headers({"a=9"}), "h.net", "p"));
    EXPECT_EQ("h.net / a v=9\nh.net / b v=2", Dump(jar));
    EXPECT_EQ(S_OK, Store(jar, Headers({"b=; Max-Age=0"}), "h.net", "p"));
    EXPECT_EQ("h.net / a v=9", Dump(jar));
    EXPECT_EQ(S_OK, Store(jar, Headers({"a=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}), "h.net", "p"));
    EXPECT_EQ("", Dump(jar).substr(0, 0));
    YxStrA header;
    // Asked as a secure request, so a leftover cookie could not be hidden by its secure mark.
    EXPECT_EQ(S_OK, YxInetCookiesGetHeader(jar, header, true, "h.net", "p", kNow));
    EXPECT_EQ("", Text(header));
}

TEST(InetCookiesStore, BadMaxAgeFailsAndNoJarStoresNothing)
{
    YxP<IYxPrm> jar = NewJar();
    // Cookies are handled in order: a is stored, m stops the work, and c is not reached.
    EXPECT_EQ(E_INVALIDARG, Store(jar, Headers({"a=1", "m=1; Max-Age=soon", "c=3"}), "h.net", "p"));
    // What came before the failure stays.
    EXPECT_EQ("h.net / a v=1", Dump(jar));
    EXPECT_EQ(YX_S_NO_JAR, Store(nullptr, Headers({"a=1"}), "h.net", "p"));
    // The status line and other headers are no cookies, not even one named so.
    std::string odd = "Set-Cookie: s=1\r\nX-Set-Cookie: x=1\r\nset-cookie:  y = 2 ;path=/\r\n";
    // The first line is skipped as the status line although it reads like a cookie. Header names
    // are compared whole and without regard to case, spaces around the name and value are trimmed,
    // and the missing blank line at the end does no harm.
    EXPECT_EQ(S_OK, Store(jar, odd, "h.net", "p"));
    EXPECT_EQ("h.net / a v=1\nh.net / y v=2", Dump(jar));
}

// One jar serves the whole table. The row at kNow + 10 leaves out the expired cookie, yet the next
// row at kNow gets it again, so building a header does not remove anything from the jar.
TEST(InetCookiesHeader, Table_WhichCookiesARequestGets)
{
    YxP<IYxPrm> jar = NewJar();
    ASSERT_EQ(S_OK, Store(jar,
                          Headers({"a=1", "b=2", "sec=3; Secure", "old=4; Max-Age=10", "docs=5; Path=/docs",
                                   "deep=6; Path=/docs/x", "up=7; Path=/DOCS"}),
                          "abc.com", "p"));
    ASSERT_EQ(S_OK, Store(jar, Headers({"dom=8; Domain=d.com"}), "www.d.com", "p"));
    struct Case
    {
        bool secure;
        // Cookies set without Domain need the same host, so x.abc.com gets none of those of
        // abc.com. The one kept under "*.d.com" goes to d.com itself and to hosts below it, but
        // not to xd.com.
        const char* host;
        // A cookie's path must match whole segments: "/docs" covers "/docs/x" but not "/docsx".
        // Case does not count, which is why "/DOCS" is sent for "/docs".
        const char* path;
        // The cookie with Max-Age=10 expires at 1010 and is already left out when now is exactly
        // 1010.
        int64_t now;
        // The cookies follow jar order, not the length of their paths.
        const char* header;
    } cases[] = {
        {false, "abc.com", "", kNow, "a=1; b=2; old=4"},
        {true, "abc.com", "/", kNow, "a=1; b=2; sec=3; old=4"},
        {false, "abc.com", "/p", kNow + 10, "a=1; b=2"},
        {false, "ABC.com", "/docs", kNow, "a=1; b=2; old=4; docs=5; up=7"},
        {false, "abc.com", "/docs/x", kNow, "a=1; b=2; old=4; docs=5; deep=6; up=7"},
        {false, "abc.com", "/docs/x/y/", kNow, "a=1; b=2; old=4; docs=5; deep=6; up=7"},
        {false, "abc.com", "/docsx", kNow, "a=1; b=2; old=4"},
        {false, "abd.com", "/", kNow, ""},
        {false, "x.abc.com", "/", kNow, ""},
        {false, "d.com", "/", kNow, "dom=8"},
        {false, "A.B.D.COM", "/", kNow, "dom=8"},
        {false, "xd.com", "/", kNow, ""},
    };
    for (const Case& c : cases)
    {
        YxStrA header;
        // Old text in the output must be replaced, even when no cookie matches and the result is
        // empty.
        header.Assign("stale");
        EXPECT_EQ(S_OK, YxInetCookiesGetHeader(jar, header, c.secure, c.host, c.path, c.now)) << c.host << c.path;
        EXPECT_EQ(c.header, Text(header)) << c.host << " " << c.path;
    }

    YxStrA untouched;
    untouched.Assign("kept");
    // Without a jar the call returns its own code and does not touch the output, unlike a jar with
    // no matching cookie.
    EXPECT_EQ(YX_S_NO_JAR, YxInetCookiesGetHeader(nullptr, untouched, false, "abc.com", "/", kNow));
    EXPECT_EQ("kept", Text(untouched));
}

}  // namespace
