// The cookie jar of the HTTP client: storing Set-Cookie headers and building
// the Cookie header, over any property storage.
#include "YxGenI/InetCookies.h"

#include "YxGenI/Opts.h"
#include "YxGenI/PropStg.h"
#include "YxGenI/StrOps.h"

namespace {

const uint32_t kOpenFlags = YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE | YX_STGOPEN_READWRITE;  // 0x23
const uint32_t kReadFlags = YX_STGOPEN_EXISTING | YX_STGOPEN_READ;

bool IsEmpty(const YxStrPieceA& p) { return !p.m_p || !p.GetLength(); }

// Equal without ASCII case.
bool SameNoCase(const char* a, UINT an, const char* b, UINT bn)
{
    return an == bn && !YxStrCmpA(a, b, YX_STRCMP_NOCASE, an, bn);
}

void LowerAscii(YxStrA& s)
{
    char* p = s.GetBuffer();
    for (UINT i = 0, n = s.GetLength(); i < n; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

// The piece with every leading and trailing c removed.
YxStrPieceA Strip(YxStrPieceA p, char c)
{
    if (!p.m_p)
        return YxStrPieceA("", 0);
    const char set[2] = {c, 0};
    p.Trim(3, set, 1);
    return YxStrPieceA(p.m_p, p.GetLength());
}

// --- the storage steps -----------------------------------------------------------------

HRESULT Wide(const YxStrPieceA& text, YxStrW& out)
{
    return out.AssignA(text.m_p ? text.m_p : "", text.m_p ? text.GetLength() : 0);
}

HRESULT OpenSub(IYxPropStg* parent, const YxStrPieceA& name, uint32_t flags, YxP<IYxPropStg>& out)
{
    YxStrW wname;
    HRESULT hr = Wide(name, wname);
    YxP<IUnknown> obj;
    if (SUCCEEDED(hr))
        hr = YxStgCreateChildObj(parent, YX_STGELEM_STG, obj.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = parent->OpenElement(YxStrOrEmptyW(wname.GetBuffer()), YX_STGELEM_STG, obj, nullptr, flags);
    if (SUCCEEDED(hr))
        hr = out.Query(obj);
    return hr;
}

HRESULT OpenLeaf(IYxPropStg* parent, const wchar_t* name, uint32_t flags, YxP<IYxPropStgProp>& out)
{
    YxP<IUnknown> obj;
    HRESULT hr = YxStgCreateChildObj(parent, YX_STGELEM_LEAF, obj.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = parent->OpenElement(name, YX_STGELEM_LEAF, obj, nullptr, flags);
    if (SUCCEEDED(hr))
        hr = out.Query(obj);
    return hr;
}

HRESULT SetLeaf(IYxPropStg* parent, const wchar_t* name, YX_VAL* value)
{
    YxP<IYxPropStgProp> prop;
    HRESULT hr = OpenLeaf(parent, name, kOpenFlags, prop);
    if (SUCCEEDED(hr))
        hr = prop->Value(value, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
    return hr;
}

// YX_E_NOT_FOUND when there is no such leaf.
HRESULT GetLeaf(IYxPropStg* parent, const wchar_t* name, YX_VAL* value)
{
    YxP<IYxPropStgProp> prop;
    HRESULT hr = OpenLeaf(parent, name, kReadFlags, prop);
    if (SUCCEEDED(hr))
        hr = prop->Value(value, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
    return hr;
}

// Nothing to remove counts as removed.
HRESULT Remove(IYxPropStg* parent, const wchar_t* name, uint32_t kind)
{
    HRESULT hr = parent->MoveCopy(name, kind, nullptr, nullptr, kOpenFlags, 0, nullptr, nullptr);
    return hr == YX_E_NOT_FOUND ? S_OK : hr;
}

// Calls fn(name, sub-storage) for every sub-storage of stg, in its order; a
// failure of fn ends the walk with it.
template <class Fn>
HRESULT ForEachSub(IYxPropStg* stg, Fn fn)
{
    YxP<IUnknown> obj;
    HRESULT hr = YxStgCreateChildObj(stg, 0, obj.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YxP<IYxPropStgEnum> en;
    hr = en.Query(obj);
    while (SUCCEEDED(hr))
    {
        hr = en->Next();
        if (hr != S_OK)
            break;
        uint32_t kind = en->GetKind(&hr);
        if (FAILED(hr))
            break;
        if (kind != YX_STGELEM_STG)
            continue;
        YxStrA name;
        const wchar_t* wname = en->GetName(&hr);
        if (SUCCEEDED(hr))
            hr = name.AssignW(YxStrOrEmptyW(wname));
        YxP<IUnknown> sub;
        if (SUCCEEDED(hr))
            hr = YxStgCreateChildObj(stg, YX_STGELEM_STG, sub.GetAddressOf());
        if (SUCCEEDED(hr))
            hr = en->OpenCurrent(sub, nullptr, kReadFlags);
        YxP<IYxPropStg> subStg;
        if (SUCCEEDED(hr))
            hr = subStg.Query(sub);
        if (SUCCEEDED(hr))
            hr = fn(name, subStg.Get());
    }
    return FAILED(hr) ? hr : S_OK;
}

// --- storing -------------------------------------------------------------------------------

struct Attrs
{
    const YxOptsArgsA& items;

    // The value of the attribute of that name (ignoring case); present tells
    // an attribute without a value from a missing one. Of an attribute given
    // twice the last one counts, as in browsers: servers that append an
    // attribute to a header with one already in it rely on that.
    YxStrPieceA Get(const char* name, bool* present = nullptr) const
    {
        UINT n = static_cast<UINT>(strlen(name));
        for (UINT i = items.GetCount(); i-- > 1;)
        {
            const CYxGen_Opts_ArgA& a = items[i];
            if (a.name.m_p && SameNoCase(a.name.m_p, a.name.GetLength(), name, n))
            {
                if (present)
                    *present = true;
                return a.value.m_p ? YxStrPieceA(a.value.m_p, a.value.GetLength()) : YxStrPieceA("", 0);
            }
        }
        if (present)
            *present = false;
        return YxStrPieceA("", 0);
    }
};

bool StartsNoCase(const YxStrPieceA& text, const char* prefix)
{
    UINT n = static_cast<UINT>(strlen(prefix));
    return text.GetLength() >= n && !YxStrCmpA(text.m_p, prefix, YX_STRCMP_NOCASE, n, n);
}

// An HTTP date as Unix seconds; false when it does not read. The date is read
// the way browsers read cookie dates (RFC 6265, 5.1.1): a time, a day, a month
// name and a year in any order among delimiters. WinHttpTimeToSystemTime is no
// help here: it accepts any text and gives some time for it.
bool IsDateDelimiter(unsigned char c)
{
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// 1 to max digits at p (not followed by another digit); -1 when none.
int Digits(const char*& p, const char* end, int min, int max)
{
    int v = 0, n = 0;
    while (p < end && YxCharIsDigitA(*p) && n < max)
        v = v * 10 + (*p++ - '0'), ++n;
    if (n < min || (p < end && YxCharIsDigitA(*p)))
        return -1;
    return v;
}

bool HttpDateToUnix(const YxStrPieceA& piece, int64_t* out)
{
    static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    const char* p = piece.m_p;
    const char* end = p + piece.GetLength();
    int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
    while (p < end)
    {
        while (p < end && IsDateDelimiter(static_cast<unsigned char>(*p)))
            ++p;
        const char* token = p;
        while (p < end && !IsDateDelimiter(static_cast<unsigned char>(*p)))
            ++p;
        if (token == p)
            break;
        const char* q = token;
        if (hour < 0)
        {
            int h = Digits(q, p, 1, 2);
            if (h >= 0 && q < p && *q == ':')
            {
                int m = Digits(++q, p, 1, 2);
                if (m >= 0 && q < p && *q == ':')
                {
                    int sec = Digits(++q, p, 1, 2);
                    if (sec >= 0)
                    {
                        hour = h, minute = m, second = sec;
                        continue;
                    }
                }
            }
            q = token;
        }
        if (day < 0)
        {
            int d = Digits(q, p, 1, 2);
            if (d >= 0)
            {
                day = d;
                continue;
            }
            q = token;
        }
        if (month < 0 && p - token >= 3)
        {
            for (int i = 0; i < 12; ++i)
                if (!YxStrCmpA(token, kMonths + i * 3, YX_STRCMP_NOCASE, 3, 3))
                    month = i + 1;
            if (month > 0)
                continue;
        }
        if (year < 0)
        {
            int y = Digits(q, p, 2, 4);
            if (y >= 0)
                year = y;
        }
    }
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    if (hour < 0 || day < 1 || day > 31 || month < 1 || year < 1601 || hour > 23 || minute > 59 || second > 59)
        return false;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    FILETIME ft;
    // A day the month does not have (30 February) does not convert.
    if (!::SystemTimeToFileTime(&st, &ft))
        return false;
    *out = static_cast<int64_t>(YxMakeUInt64(ft) / 10000000ull) - 11644473600ll;
    return true;
}

// Max-Age: an optional sign and digits, nothing else; a value beyond the
// 64-bit range is that range's end.
bool ReadMaxAge(const YxStrPieceA& text, int64_t* out)
{
    const char* p = text.m_p;
    const char* end = p + text.GetLength();
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    if (p == end)
        return false;
    uint64_t v = 0;
    for (; p < end; ++p)
    {
        if (!YxCharIsDigitA(*p))
            return false;
        v = v > (uint64_t(INT64_MAX) - 9) / 10 ? uint64_t(INT64_MAX) : v * 10 + (*p - '0');
    }
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// The cookie may be stored for this host: its domain is the host itself or
// one the host belongs to; a domain without a dot only as the host itself.
bool DomainAllowed(const YxStrA& domain, const YxStrA& host)
{
    UINT dn = domain.GetLength(), hn = host.GetLength();
    const char* d = domain.GetBuffer();
    const char* h = host.GetBuffer();
    if (!dn || !hn)
        return false;
    if (dn == hn)
        return !memcmp(d, h, dn);
    if (!memchr(d, '.', dn) || hn <= dn + 1)
        return false;
    return h[hn - dn - 1] == '.' && !memcmp(h + hn - dn, d, dn);
}

// The header's first item (up to the first ";") is empty or blank. The option
// reader drops empty items, so "; bar" would read as a cookie named "bar".
bool FirstItemBlank(const YxStrPieceA& header)
{
    for (UINT i = 0, n = header.m_p ? header.GetLength() : 0; i < n; ++i)
    {
        const char c = header.m_p[i];
        if (c == ';')
            return true;
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

HRESULT StoreOne(IYxPropStg* jar, const YxStrPieceA& header, const YxStrA& host, const YxStrPieceA& requestPath,
                 int64_t now)
{
    if (FirstItemBlank(header))
        return S_OK;
    YxOptsArgsA items;
    HRESULT hr = YxOptsParseArgs(items, header, &YxOptsStyleCookies);
    if (FAILED(hr))
        return hr;
    if (!items.GetCount() || IsEmpty(items[0].name))
        return S_OK;
    const YxStrPieceA name(items[0].name.m_p, items[0].name.GetLength());
    const YxStrPieceA value =
        items[0].value.m_p ? YxStrPieceA(items[0].value.m_p, items[0].value.GetLength()) : YxStrPieceA("", 0);
    Attrs attrs{items};

    bool secure = false, hostOnly = true;
    YxStrA domain;
    YxStrPieceA path("", 0);
    if (StartsNoCase(name, "__Host-"))
        secure = true;
    else
    {
        YxStrPieceA d = Strip(attrs.Get("Domain"), '.');
        YxStrPieceA sameSite = attrs.Get("SameSite");
        UINT sn = sameSite.GetLength();
        if (SameNoCase(sameSite.m_p, sn, "Strict", 6) || SameNoCase(sameSite.m_p, sn, "Lax", 3))
            path = requestPath;
        else
        {
            if (d.GetLength())
            {
                hr = domain.Assign(d.m_p, d.GetLength());
                if (FAILED(hr))
                    return hr;
                LowerAscii(domain);
                hostOnly = false;
            }
            path = attrs.Get("Path");
        }
    }
    if (hostOnly)
    {
        hr = domain.Assign(host.GetBuffer() ? host.GetBuffer() : "", host.GetLength());
        if (FAILED(hr))
            return hr;
    }
    else if (!DomainAllowed(domain, host))
        return S_OK;
    path = Strip(path, '/');
    bool present = false;
    attrs.Get("Secure", &present);
    if (present || StartsNoCase(name, "__Secure-"))
        secure = true;

    int64_t expiry = 0;
    bool remove = false;
    YxStrPieceA maxAge = attrs.Get("Max-Age");
    YxStrPieceA expires = attrs.Get("Expires");
    if (!IsEmpty(maxAge))
    {
        int64_t age;
        if (!ReadMaxAge(maxAge, &age))
            return E_INVALIDARG;
        // A logout sends Max-Age=0: the cookie must go, not stay for the session.
        if (age <= 0)
            remove = true;
        else
            expiry = age > INT64_MAX - now ? INT64_MAX : now + age;
    }
    else if (!IsEmpty(expires))
    {
        int64_t when;
        if (HttpDateToUnix(expires, &when))
        {
            if (when <= now)
                remove = true;
            else
                expiry = when;
        }
    }

    YxStrA domainKey, pathKey;
    hr = domainKey.Assign(hostOnly ? "" : "*.", hostOnly ? 0 : 2);
    domainKey.AssignHr(hr, domain, YX_STROP_ADD);
    pathKey.AssignPartHr(hr, "/", 1).AssignPartHr(hr, path.m_p, path.GetLength(), YX_STROP_ADD);
    if (FAILED(hr))
        return hr;
    YxP<IYxPropStg> domainStg, pathStg, cookieStg;
    const uint32_t openFlags = remove ? kReadFlags : kOpenFlags;
    hr = OpenSub(jar, YxStrPieceA(domainKey.GetBuffer(), domainKey.GetLength()), openFlags, domainStg);
    if (SUCCEEDED(hr))
        hr = OpenSub(domainStg, YxStrPieceA(pathKey.GetBuffer(), pathKey.GetLength()), openFlags, pathStg);
    if (remove)
    {
        if (hr == YX_E_NOT_FOUND)
            return S_OK;
        YxStrW wname;
        if (SUCCEEDED(hr))
            hr = Wide(name, wname);
        if (SUCCEEDED(hr))
            hr = Remove(pathStg, YxStrOrEmptyW(wname.GetBuffer()), YX_STGELEM_STG);
        return hr;
    }
    if (SUCCEEDED(hr))
        hr = OpenSub(pathStg, name, kOpenFlags, cookieStg);
    if (FAILED(hr))
        return hr;

    YX_VAL v;
    hr = v.SetStrPieceA(value);
    if (SUCCEEDED(hr))
        hr = SetLeaf(cookieStg, L"v", &v);
    // A cookie stored again keeps no expiry or secure mark it no longer has.
    if (SUCCEEDED(hr))
    {
        if (expiry)
        {
            YX_VAL e(YX_VALKIND_I64);
            e.data.i64 = expiry;
            hr = SetLeaf(cookieStg, L"e", &e);
        }
        else
            hr = Remove(cookieStg, L"e", YX_STGELEM_LEAF);
    }
    if (SUCCEEDED(hr))
    {
        if (secure)
        {
            YX_VAL s(YX_VALKIND_BOOL);
            s.data.bv = 1;
            hr = SetLeaf(cookieStg, L"s", &s);
        }
        else
            hr = Remove(cookieStg, L"s", YX_STGELEM_LEAF);
    }
    return hr;
}

HRESULT LowerHost(const char* host, YxStrA& out)
{
    HRESULT hr = out.Assign(host ? host : "");
    LowerAscii(out);
    return hr;
}

}  // namespace

HRESULT YxInetCookiesStore(IUnknown* jarObj, const YxStrPieceA& rawHeaders, const char* hostText, const char* pathText,
                           int64_t now)
{
    if (!jarObj)
        return YX_S_NO_JAR;
    YxP<IYxPropStg> jar;
    HRESULT hr = jar.Query(jarObj);
    if (FAILED(hr))
        return hr;
    YxStrA host;
    hr = LowerHost(hostText, host);
    if (FAILED(hr))
        return hr;
    YxOptsArgsA lines;
    if (rawHeaders.m_p)
        hr = YxOptsParseArgs(lines, rawHeaders, &YxOptsStyleHttpHeaders);
    if (FAILED(hr))
        return hr;
    const YxStrPieceA path(pathText ? pathText : "", YX_SZ);
    // Line 0 is the status line.
    for (UINT i = 1; i < lines.GetCount(); ++i)
    {
        const CYxGen_Opts_ArgA& line = lines[i];
        if (!line.name.m_p || !SameNoCase(line.name.m_p, line.name.GetLength(), "Set-Cookie", 10) || !line.value.m_p)
            continue;
        hr = StoreOne(jar, YxStrPieceA(line.value.m_p, line.value.GetLength()), host, path, now);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

namespace {

// A domain key applies to the host: the host itself, or "*." and a domain the
// host is or belongs to (never "*." alone).
bool DomainKeyMatches(const YxStrA& key, const YxStrA& host)
{
    UINT kn = key.GetLength(), hn = host.GetLength();
    const char* k = key.GetBuffer();
    const char* h = host.GetBuffer();
    if (!kn || !hn)
        return false;
    if (SameNoCase(k, kn, h, hn))
        return true;
    if (kn < 3 || k[0] != '*' || k[1] != '.')
        return false;
    const char* d = k + 2;
    UINT dn = kn - 2;
    if (SameNoCase(d, dn, h, hn))
        return true;
    return hn > dn + 1 && h[hn - dn - 1] == '.' && SameNoCase(d, dn, h + hn - dn, dn);
}

// The cookie path is the root, the request path, or a prefix of it that ends
// at a "/" ("docs" serves docs/x, not docsx). Both without outer slashes.
bool PathMatches(const YxStrPieceA& cookie, const YxStrPieceA& request)
{
    UINT cn = cookie.GetLength(), rn = request.GetLength();
    if (!cn)
        return true;
    if (cn > rn || YxStrCmpA(cookie.m_p, request.m_p, YX_STRCMP_NOCASE, cn, cn))
        return false;
    return cn == rn || request.m_p[cn] == '/';
}

}  // namespace

HRESULT YxInetCookiesGetHeader(IUnknown* jarObj, YxStrA& out, bool secure, const char* hostText, const char* pathText,
                               int64_t now)
{
    if (!jarObj)
        return YX_S_NO_JAR;
    HRESULT hr = out.Assign("", 0);
    YxP<IYxPropStg> jar;
    if (SUCCEEDED(hr))
        hr = jar.Query(jarObj);
    YxStrA host;
    if (SUCCEEDED(hr))
        hr = LowerHost(hostText, host);
    if (FAILED(hr))
        return hr;
    const YxStrPieceA path = Strip(YxStrPieceA(pathText ? pathText : "", YX_SZ), '/');

    return ForEachSub(jar, [&](const YxStrA& domainKey, IYxPropStg* domain) -> HRESULT {
        if (!DomainKeyMatches(domainKey, host))
            return S_OK;
        return ForEachSub(domain, [&](const YxStrA& pathKey, IYxPropStg* pathStg) -> HRESULT {
            if (!PathMatches(
                    Strip(YxStrPieceA(pathKey.GetBuffer() ? pathKey.GetBuffer() : "", pathKey.GetLength()), '/'), path))
                return S_OK;
            return ForEachSub(pathStg, [&](const YxStrA& name, IYxPropStg* cookie) -> HRESULT {
                if (!secure)
                {
                    YX_VAL s(YX_VALKIND_BOOL);
                    HRESULT r = GetLeaf(cookie, L"s", &s);
                    if (FAILED(r) && r != YX_E_NOT_FOUND)
                        return r;
                    if (SUCCEEDED(r) && s.GetBool())
                        return S_OK;
                }
                YX_VAL e(YX_VALKIND_I64);
                HRESULT r = GetLeaf(cookie, L"e", &e);
                if (FAILED(r) && r != YX_E_NOT_FOUND)
                    return r;
                if (SUCCEEDED(r) && e.kind == YX_VALKIND_I64 && e.data.i64 && e.data.i64 <= now)
                    return S_OK;
                YX_VAL v(YX_VALKIND_STRA);
                r = GetLeaf(cookie, L"v", &v);
                if (FAILED(r))
                    return r;
                YxStrPieceA text = v.GetStrPieceA();
                if (out.GetLength())
                    out.AssignPartHr(r, "; ", 2, YX_STROP_ADD);
                out.AssignHr(r, name, YX_STROP_ADD).AssignPartHr(r, "=", 1, YX_STROP_ADD);
                if (text.m_p)
                    out.AssignPartHr(r, text.m_p, text.GetLength(), YX_STROP_ADD);
                return r;
            });
        });
    });
}
