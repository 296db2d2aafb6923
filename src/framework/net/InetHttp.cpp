// The HTTP client over WinHTTP: session, connections, requests with their
// redirect and cookie handling, the response stream and the URL helpers.
#include "YxGenI/InetHttp.h"

#include "YxGenI/InetCookies.h"
#include "YxGenI/Locale.h"
#include "YxGenI/Module.h"
#include "YxGenI/StrOps.h"
#include "YxGenI/SysInfo.h"
#include "YxGenI/Trace.h"

namespace {

// Null selects YxGetOsInfo. Whatever is set here feeds both the user agent text and the proxy
// choice in Open, so the two are based on the same source.
YxHttpOsInfoFn g_osInfoFn = nullptr;

HRESULT OsInfo(YX_OS_INFO* info) { return (g_osInfoFn ? g_osInfoFn : &YxGetOsInfo)(info, YX_OSINFO_VERSION); }

// The error of a failed WinHTTP call. Wine reports the response time-out as
// the socket's WSAETIMEDOUT; callers expect WinHTTP's own time-out.
// The call's name goes to the trace with the failure.
HRESULT LastError(const wchar_t* call)
{
    // Read before anything else runs, because a later system call may overwrite the thread's last
    // error.
    DWORD e = ::GetLastError();
    HRESULT hr = e == WSAETIMEDOUT ? HRESULT_FROM_WIN32(ERROR_WINHTTP_TIMEOUT) : YxHresFromWin32(e);
    // A call that failed without leaving an error code must still come back as a failure, or
    // callers would go on with a handle or data they do not have.
    if (SUCCEEDED(hr))
        hr = E_FAIL;
    CYxTraceHRES trace(&hr, L"InetHttp", call, YX_TRACE_FAILURE);
    return hr;
}

YxStrPieceA Piece(const char* p, size_t n) { return YxStrPieceA(p, static_cast<UINT>(n)); }

// The lengths must agree first, so "http" does not equal "https". A null piece equals nothing, not
// even an empty text.
bool EqualsNoCase(const YxStrPieceA& p, const char* text)
{
    UINT n = static_cast<UINT>(strlen(text));
    return p.m_p && p.GetLength() == n && !YxStrCmpA(p.m_p, text, YX_STRCMP_NOCASE, n, n);
}

// Unix seconds now.
int64_t UnixNow() { return static_cast<int64_t>(YxGetCurrentFileTime(YX_TZ_UTC) / 10000 / 1000) - 11644473600ll; }

// A name the file system takes: the last component after "/" or "\", without
// the characters file names cannot hold, without trailing dots and blanks.
// Empty, "." and ".." give an empty name (the caller tries the next source).
void CleanFileName(const wchar_t* text, size_t length, YxStrW& out)
{
    // Emptied up front, so every early return below leaves an empty name, which the callers test
    // for.
    out.Free();
    size_t start = 0;
    // For "a/b\c.txt" start ends at 4. A text that ends in a separator leaves start at length, and
    // so an empty name.
    for (size_t i = 0; i < length; ++i)
        if (text[i] == L'/' || text[i] == L'\\')
            start = i + 1;
    YxStrW name;
    for (size_t i = start; i < length; ++i)
    {
        wchar_t c = text[i];
        if (c < 0x20 || wcschr(L"<>:\"|?*", c))
            continue;
        if (FAILED(name.AssignPart(&c, 1, YX_STROP_ADD)))
            return;
    }
    UINT n = name.GetLength();
    // Trimming follows the filtering, so a dot laid bare by a dropped character goes too: "a.?"
    // becomes "a." and then "a". For ".." n reaches 0 and the name stays empty.
    while (n && (name.GetBuffer()[n - 1] == L'.' || name.GetBuffer()[n - 1] == L' '))
        --n;
    if (!n)
        return;
    name.SetLength(n);
    out = std::move(name);
}

// The filename parameter of a Content-Disposition value: a quoted string (with
// backslash escapes) or a token.
bool DispositionFileName(const wchar_t* value, YxStrW& out)
{
    const wchar_t* p = value;
    for (;;)
    {
        // The "=" is part of what is searched, so the extended form "filename*=" is not taken for
        // this parameter.
        p = YxStrFindW(p, L"filename=", YX_STRCMP_NOCASE);
        if (!p)
            return false;
        // "filename=" inside another parameter's name does not count.
        if (p == value || p[-1] == L';' || p[-1] == L' ' || p[-1] == L'\t')
            break;
        // Goes on behind the 9 characters of "filename=", so the search always advances and ends.
        p += 9;
    }
    p += 9;
    YxStrW raw;
    if (*p == L'"')
    {
        // A missing closing quote is tolerated: the terminator ends the string as well.
        for (++p; *p && *p != L'"'; ++p)
        {
            // Steps over the backslash and takes the next character as it is, so an escaped quote
            // does not end the string. A backslash right before the terminator stands for itself.
            if (*p == L'\\' && p[1])
                ++p;
            if (FAILED(raw.AssignPart(p, 1, YX_STROP_ADD)))
                return false;
        }
    }
    else
    {
        const wchar_t* end = p;
        while (*end && *end != L';' && *end != L' ' && *end != L'\t')
            ++end;
        if (FAILED(raw.AssignPart(p, static_cast<UINT>(end - p))))
            return false;
    }
    // Cleaning comes after the escapes are resolved, so a separator written as an escape still
    // counts as one: "a\\b.txt" in quotes is read as a\b.txt and gives b.txt.
    CleanFileName(YxStrOrEmptyW(raw.GetBuffer()), raw.GetLength(), out);
    return out.GetLength() != 0;
}

// The last segment of a URL's path, cleaned.
bool UrlFileName(const char* url, YxStrW& out)
{
    YxStrA name;
    YxStrW wide;
    // The query is cut in the first step and the characters are filtered in the last; percent
    // escapes are not decoded in between.
    if (FAILED(YxUrlFileName(name, url)) || FAILED(wide.AssignA(YxStrOrEmptyA(name.GetBuffer()))))
        return false;
    CleanFileName(YxStrOrEmptyW(wide.GetBuffer()), wide.GetLength(), out);
    return out.GetLength() != 0;
}

typedef void*(WINAPI* CoTaskMemAllocFn)(SIZE_T);

// CoTaskMemAlloc of ole32.dll from the system folder, looked up by name.
void* TaskMemAlloc(SIZE_T size)
{
    YxModule ole32;
    CoTaskMemAllocFn fn = nullptr;
    // Null stands for a failed load or lookup as well as for a lack of memory; Stat reports all of
    // them as E_OUTOFMEMORY.
    if (FAILED(ole32.Load(L"ole32.dll", YX_LOAD_SYSTEM32)) || FAILED(ole32.GetProc("CoTaskMemAlloc", &fn)) || !fn)
        return nullptr;
    // ole32 stays loaded for the caller's CoTaskMemFree: the program imports it.
    return fn(size);
}

// One range of status codes, both ends included, and the result it maps to. YxHttpStatusToHr takes
// the first range that fits, so ranges added to the table must not overlap.
struct StatusHr
{
    DWORD low, high;
    HRESULT hr;
};
// 0x80072F7A and 0x80072F78 are WinHTTP's 12154 and 12152, 0x800704D5
// ERROR_RETRY.
const StatusHr kStatusMap[] = {
    {0, 399, S_OK},
    {400, 400, static_cast<HRESULT>(0x80072F7A)},
    {401, 403, E_ACCESSDENIED},
    {404, 404, YX_E_NOT_FOUND},
    {405, 406, static_cast<HRESULT>(0x80072F7A)},
    {407, 407, E_ACCESSDENIED},
    {408, 408, HRESULT_FROM_WIN32(ERROR_WINHTTP_TIMEOUT)},
    {409, 409, static_cast<HRESULT>(0x800704D5)},
    {410, 410, YX_E_NOT_FOUND},
    {411, 415, static_cast<HRESULT>(0x80072F7A)},
    {449, 449, static_cast<HRESULT>(0x800704D5)},
    {500, 500, static_cast<HRESULT>(0x80072F78)},
    {501, 501, YX_E_UNSUPPORTED},
    {502, 503, static_cast<HRESULT>(0x80072F78)},
    {504, 504, HRESULT_FROM_WIN32(ERROR_WINHTTP_TIMEOUT)},
    {505, 505, YX_E_UNSUPPORTED},
};

}  // namespace

// --- URLs, user agent, status codes --------------------------------------------------------

YxUrlParts& YxUrlParts::Clear()
{
    for (YxStrPieceA* p : {&scheme, &host, &port, &pathQuery, &path, &query})
    {
        p->m_p = nullptr;
        p->m_len = 0;
    }
    return *this;
}

HRESULT YxUrlParts::Parse(const char* url, UINT length)
{
    Clear();
    if (!url)
        return E_INVALIDARG;
    size_t n = length == YX_SZ ? strlen(url) : length;
    const char* sep = YxStrFindA(url, "://", 0, static_cast<UINT>(n), 3);
    if (!sep)
        return E_INVALIDARG;
    scheme = Piece(url, sep - url);
    const char* rest = sep + 3;
    const char* end = url + n;
    const char* hostEnd = rest;
    while (hostEnd < end && *hostEnd != '/' && *hostEnd != '?' && *hostEnd != '#')
        ++hostEnd;
    const char* portSep = nullptr;
    if (rest < hostEnd && *rest == '[')
    {
        // An IPv6 literal: the port follows its closing bracket.
        const char* close = static_cast<const char*>(memchr(rest, ']', hostEnd - rest));
        // The brackets are left out: "[::1]:80" gives host "::1" and port "80". Without a closing
        // bracket the whole stretch becomes the host and no port is looked for.
        host = close ? Piece(rest + 1, close - rest - 1) : Piece(rest, hostEnd - rest);
        if (close && close + 1 < hostEnd && close[1] == ':')
            portSep = close + 1;
    }
    else
    {
        portSep = static_cast<const char*>(memchr(rest, ':', hostEnd - rest));
        host = Piece(rest, (portSep ? portSep : hostEnd) - rest);
    }
    // Taken as written, with no check for digits or range; OpenUrl does that before it uses the
    // port.
    if (portSep)
        port = Piece(portSep + 1, hostEnd - portSep - 1);
    const char* pq = hostEnd < end && *hostEnd == '/' ? hostEnd + 1 : hostEnd;
    // The fragment stays with the client. (pq never passes end; the test says
    // so to the compiler too, which otherwise sees a negative length.)
    const char* pqEnd = pq < end ? static_cast<const char*>(memchr(pq, '#', static_cast<size_t>(end - pq))) : nullptr;
    if (!pqEnd)
        pqEnd = end;
    // With nothing behind the host, or just "/", the pathQuery, path and query stay null, so users
    // must test m_p before they read.
    if (pq < pqEnd)
    {
        pathQuery = Piece(pq, pqEnd - pq);
        const char* q = static_cast<const char*>(memchr(pq, '?', pqEnd - pq));
        path = Piece(pq, (q ? q : pqEnd) - pq);
        if (q)
            query = Piece(q + 1, pqEnd - q - 1);
    }
    return S_OK;
}

HRESULT YxUrlFileName(YxStrA& out, const char* url, UINT length)
{
    if (!url)
        return out.Assign("", 0);
    size_t n = length == YX_SZ ? strlen(url) : length;
    const char* q = static_cast<const char*>(memchr(url, '?', n));
    if (q)
        n = q - url;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i)
        if (url[i] == '/' || url[i] == '\\')
            start = i + 1;
    return out.Assign(url + start, static_cast<UINT>(n - start));
}

YxStrA YxHttpUserAgent(const char* product, const char* extra, HRESULT* hrOut)
{
    YxHresOut hr(hrOut);
    YxStrA out;
    YX_OS_INFO info = {};
    hr.hr = OsInfo(&info);
    // Without a version there is no agent text: the string returned is empty and the error is in
    // hr.
    if (FAILED(hr.hr))
        return out;
    const char* edition = YxGetOsEditionName(info.version);
    YxStrA lang = YxGetLocaleTag(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT));
    // With product "App", version 10.0, edition "Pro", language "en-US" and extra "x64" this reads
    // "App (Windows NT 10.0; Pro; en-US; x64)". Without edition and extra it is "App (Windows NT
    // 10.0; en-US;)".
    out.FormatHr(hr.hr, "%s (Windows NT %u.%u;%s%s%s %s;%s%s)", product ? product : "Unknown",
                 YX_OS_MAJOR(info.version), YX_OS_MINOR(info.version), edition ? " " : "", edition ? edition : "",
                 edition ? ";" : "", YxStrOrEmptyA(lang.GetBuffer()), extra ? " " : "", extra ? extra : "");
    return out;
}

// Codes up to 399 count as success, redirects included. A code in none of the ranges, such as 417
// or 600, gives E_FAIL.
HRESULT YxHttpStatusToHr(DWORD status)
{
    for (const StatusHr& s : kStatusMap)
        if (status >= s.low && status <= s.high)
            return s.hr;
    return E_FAIL;
}

// Hands back the function set before, so a caller can restore it; null returns to the system's own
// lookup.
YxHttpOsInfoFn YxHttpSetOsInfoFn(YxHttpOsInfoFn fn)
{
    YxHttpOsInfoFn old = g_osInfoFn;
    g_osInfoFn = fn;
    return old;
}

// --- the response stream ---------------------------------------------------------------------

CInetExStm::~CInetExStm() { CloseHandle(); }

// Brings the object back to its state before a request, so OpenRequest can use it again. The
// callback is taken off before the handle closes, so that no later notification reaches this
// object through its context pointer. A second call finds no handle and only resets the fields.
void CInetExStm::CloseHandle()
{
    if (m_request)
    {
        ::WinHttpSetStatusCallback(m_request, nullptr, WINHTTP_CALLBACK_FLAG_REDIRECT, 0);
        ::WinHttpCloseHandle(m_request);
        m_request = nullptr;
    }
    m_streamed = 0;
    m_callbackHr = S_OK;
    m_received = false;
}

// The object offers no interface at all, not even IUnknown; out is cleared so the caller is not
// left with a stale pointer.
STDMETHODIMP CInetExStm::QueryInterface(REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP_(ULONG) CInetExStm::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

// Reaching zero destroys nothing: the count does not govern the object's life. Whoever holds the
// object must keep it alive while others use the stream.
STDMETHODIMP_(ULONG) CInetExStm::Release() { return static_cast<ULONG>(InterlockedDecrement(&m_refs)); }

// Works on the open request, so it must follow OpenRequest. flags decides whether a line is added,
// replaces one, or does either.
HRESULT CInetExStm::AddHeaders(const char* headers, DWORD flags)
{
    if (!m_request)
        return YX_E_INVALID_STATE;
    YxStrW wide;
    HRESULT hr = wide.AssignA(headers ? headers : "");
    if (FAILED(hr))
        return hr;
    // Cookie and authorisation lines are secrets.
    wide.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (!::WinHttpAddRequestHeaders(m_request, YxStrOrEmptyW(wide.GetBuffer()), static_cast<DWORD>(-1L), flags))
        return LastError(L"WinHttpAddRequestHeaders");
    return S_OK;
}

// Tries a 16-byte buffer first and then once more with the size WinHTTP asked for. On success out
// holds the value without its terminator; on a failed query it is empty. name counts only for
// levels that look a header up by name, such as WINHTTP_QUERY_CUSTOM.
HRESULT CInetExStm::QueryHeaders(DWORD infoLevel, const wchar_t* name, YxSmallBuf& out)
{
    if (!m_request)
        return YX_E_INVALID_STATE;
    HRESULT hr = out.SetSize(16);
    if (FAILED(hr))
        return hr;
    for (int attempt = 0;; ++attempt)
    {
        DWORD size = out.GetSize();
        if (::WinHttpQueryHeaders(m_request, infoLevel, name ? name : WINHTTP_HEADER_NAME_BY_INDEX, out.GetData(),
                                  &size, WINHTTP_NO_HEADER_INDEX))
            return out.SetSize(size);
        DWORD e = ::GetLastError();
        if (e != ERROR_INSUFFICIENT_BUFFER || attempt)
        {
            out.SetSize(0);
            // Returned without LastError's trace, since a header that is not there is an ordinary
            // answer. The substitute code keeps a missing error number from passing as success.
            return YxHresFromWin32(e ? e : ERROR_GEN_FAILURE);
        }
        // Room for the terminator the call writes after the text it measured.
        hr = out.SetSize(size + sizeof(wchar_t));
        if (FAILED(hr))
            return hr;
    }
}

// The same two tries as QueryHeaders, but the value is plain bytes, so no room for a terminator is
// added.
HRESULT CInetExStm::QueryOption(DWORD option, YxSmallBuf& out)
{
    if (!m_request)
        return YX_E_INVALID_STATE;
    HRESULT hr = out.SetSize(16);
    if (FAILED(hr))
        return hr;
    for (int attempt = 0;; ++attempt)
    {
        DWORD size = out.GetSize();
        if (::WinHttpQueryOption(m_request, option, out.GetData(), &size))
            return out.SetSize(size);
        DWORD e = ::GetLastError();
        if (e != ERROR_INSUFFICIENT_BUFFER || attempt)
        {
            out.SetSize(0);
            return YxHresFromWin32(e ? e : ERROR_GEN_FAILURE);
        }
        hr = out.SetSize(size);
        if (FAILED(hr))
            return hr;
    }
}

HRESULT CInetExStm::GetRawHeaders(YxStrA& out)
{
    YxSmallBuf buf;
    HRESULT hr = QueryHeaders(WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, buf);
    if (FAILED(hr))
        return hr;
    // The size is in bytes and the text in UTF-16, hence the division. The length is passed on
    // because the buffer's size leaves the terminator out.
    return out.AssignW(reinterpret_cast<const wchar_t*>(buf.GetData()), buf.GetSize() / sizeof(wchar_t));
}

// Waits for the response and turns its status into the result. Redirects that WinHTTP follows in
// this call run OnRedirect before it returns, so m_callbackHr is settled afterwards. A failing
// status wins over a failure from the callback; a status that cannot be read leaves S_OK. The body
// of a failing response, a 404 for instance, can still be read, because the handle stays open.
HRESULT CInetExStm::Receive()
{
    if (!::WinHttpReceiveResponse(m_request, nullptr))
        return LastError(L"WinHttpReceiveResponse");
    m_received = true;
    HRESULT hr = S_OK;
    YxSmallBuf status;
    // With the number flag WinHTTP writes a DWORD and no text, so any other size is not a usable
    // code.
    if (SUCCEEDED(QueryHeaders(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, status)) &&
        status.GetSize() == sizeof(DWORD))
    {
        DWORD code;
        memcpy(&code, status.GetData(), sizeof(code));
        hr = YxHttpStatusToHr(code);
    }
    if (SUCCEEDED(hr) && FAILED(m_callbackHr))
        hr = m_callbackHr;
    return hr;
}

STDMETHODIMP CInetExStm::Read(void* buffer, ULONG size, ULONG* read)
{
    if (read)
        *read = 0;
    if (!m_request)
        return YX_E_INVALID_STATE;
    if (size && !buffer)
        return E_INVALIDARG;
    // WinHTTP hands out what one packet brought: a short answer is not the
    // end of the body, and a caller that stops at S_FALSE would lose the rest.
    ULONG total = 0;
    HRESULT hr = S_OK;
    // Asked for 10000 bytes of a body that arrives as 4000 and 4000, the loop runs three times:
    // the last read gives 0 bytes, which is the end, and the call returns 8000 with S_FALSE.
    while (total < size)
    {
        DWORD n = 0;
        if (!::WinHttpReadData(m_request, static_cast<BYTE*>(buffer) + total, size - total, &n))
        {
            hr = LastError(L"WinHttpReadData");
            break;
        }
        if (!n)
            break;
        total += n;
    }
    // Set before the failure return, so the caller learns how many bytes arrived ahead of the
    // error.
    if (read)
        *read = total;
    if (FAILED(hr))
        return hr;
    return total == size && size ? S_OK : S_FALSE;
}

STDMETHODIMP CInetExStm::Write(const void* data, ULONG size, ULONG* written)
{
    if (written)
        *written = 0;
    if (!m_request)
        return YX_E_INVALID_STATE;
    DWORD n = 0;
    if (!::WinHttpWriteData(m_request, data, size, &n))
        return LastError(L"WinHttpWriteData");
    if (written)
        *written = n;
    // S_FALSE covers a part taken as well as a write of zero bytes; the caller continues from
    // written.
    return n == size && size ? S_OK : S_FALSE;
}

// Announces how many body bytes will follow through Write. The order is OpenRequest, SetSize,
// SendRequest, the writes, then Commit. Called before OpenRequest it has no effect, since
// CloseHandle sets the length back to 0.
STDMETHODIMP CInetExStm::SetSize(ULARGE_INTEGER size)
{
    m_streamed = size.QuadPart;
    return YX_S_IO_PENDING;
}

STDMETHODIMP CInetExStm::Commit(DWORD)
{
    if (!m_streamed)
        return S_FALSE;
    // Cleared before receiving, so a second Commit gives S_FALSE and does not wait for a response
    // again.
    m_streamed = 0;
    return Receive();
}

// Fills in the name, size and modification time and leaves every other field zero. The name comes
// from Content-Disposition, then Location, then the URL the request was opened with. The caller
// frees pwcsName with CoTaskMemFree; STATFLAG_NONAME leaves it null.
STDMETHODIMP CInetExStm::Stat(STATSTG* stat, DWORD flags)
{
    if (!stat)
        return E_INVALIDARG;
    memset(stat, 0, sizeof(*stat));
    YxSmallBuf buf;
    // The pointer returned leads into buf, which every call shares, so a text must be used up
    // before the next one is asked for.
    auto text = [&](DWORD level, const wchar_t* name = nullptr) -> const wchar_t* {
        if (FAILED(QueryHeaders(level, name, buf)) || !buf.GetSize())
            return nullptr;
        // Terminated within the buffer: the size counts the text only.
        HRESULT hr = buf.SetData(L"", sizeof(wchar_t), YX_STROP_ADD);
        return SUCCEEDED(hr) ? reinterpret_cast<const wchar_t*>(buf.GetData()) : nullptr;
    };
    if (!(flags & STATFLAG_NONAME))
    {
        YxStrW name;
        // By name: Wine answers no query of the header's own number.
        const wchar_t* cd = text(WINHTTP_QUERY_CUSTOM, L"Content-Disposition");
        if (!cd || !DispositionFileName(cd, name))
        {
            const wchar_t* location = text(WINHTTP_QUERY_LOCATION);
            YxStrA loc;
            // The last source's result is not looked at: if it gives nothing either, the caller
            // gets an allocated empty string.
            if (!location || FAILED(loc.AssignW(location)) || !UrlFileName(YxStrOrEmptyA(loc.GetBuffer()), name))
                UrlFileName(YxStrOrEmptyA(m_name.GetBuffer()), name);
        }
        UINT n = name.GetLength();
        wchar_t* out = static_cast<wchar_t*>(TaskMemAlloc((n + 1) * sizeof(wchar_t)));
        if (!out)
            return E_OUTOFMEMORY;
        memcpy(out, YxStrOrEmptyW(name.GetBuffer()), n * sizeof(wchar_t));
        out[n] = 0;
        stat->pwcsName = out;
    }
    // All bits set means the length is unknown. It stays that way when Content-Length is missing,
    // is empty, holds anything but digits, or is too large for the check below.
    stat->cbSize.QuadPart = ~0ull;
    if (const wchar_t* length = text(WINHTTP_QUERY_CONTENT_LENGTH))
    {
        uint64_t v = 0;
        bool ok = *length != 0;
        for (const wchar_t* p = length; *p && ok; ++p)
        {
            // The bound is tested before the multiplication, so v * 10 + 9 still fits in 64 bits.
            // Once ok is false the loop ends and v is not used.
            ok = *p >= L'0' && *p <= L'9' && v <= (~0ull - 9) / 10;
            v = v * 10 + (*p - L'0');
        }
        if (ok)
            stat->cbSize.QuadPart = v;
    }
    SYSTEMTIME st;
    DWORD size = sizeof(st);
    FILETIME ft;
    // Stat also works without a request: the header queries above then fail by themselves, but
    // this direct call needs its own test. Without a readable date mtime stays zero.
    if (m_request &&
        ::WinHttpQueryHeaders(m_request, WINHTTP_QUERY_LAST_MODIFIED | WINHTTP_QUERY_FLAG_SYSTEMTIME,
                              WINHTTP_HEADER_NAME_BY_INDEX, &st, &size, WINHTTP_NO_HEADER_INDEX) &&
        ::SystemTimeToFileTime(&st, &ft))
        stat->mtime = ft;
    return S_OK;
}

// Sends the headers and the bytes in body. If SetSize announced more, it returns as soon as these
// are out, and Commit fetches the response; otherwise it waits for the response here and returns
// its status as the result.
HRESULT CInetExStm::SendRequest(const void* body, DWORD length)
{
    if (!m_request)
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    const char* extra = GetExtraHeader();
    if (extra && *extra)
    {
        hr = AddHeaders(extra, WINHTTP_ADDREQ_FLAG_ADD);
        if (FAILED(hr))
            return hr;
    }
    uint64_t total = static_cast<uint64_t>(length) + m_streamed;
    DWORD totalArg = static_cast<DWORD>(total);
    // WinHTTP takes the total as a DWORD. For a body of 100 bytes and 5000000000 announced, the
    // total 5000000100 does not fit, so it goes out as a header line of its own and the argument
    // becomes 0, which tells WinHTTP to leave the length to that header.
    if (total > 0xFFFFFFFFull)
    {
        YxStrA line;
        line.FormatHr(hr, "Content-Length: %I64u", total);
        if (SUCCEEDED(hr))
            hr = AddHeaders(line.GetBuffer(), WINHTTP_ADDREQ_FLAG_ADD);
        if (FAILED(hr))
            return hr;
        totalArg = 0;
    }
    if (!::WinHttpSendRequest(m_request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<void*>(body), length, totalArg,
                              reinterpret_cast<DWORD_PTR>(this)))
        return LastError(L"WinHttpSendRequest");
    if (m_streamed)
        return S_OK;
    return Receive();
}

// --- connections and requests ----------------------------------------------------------------------

CInetExHttp::Connection::~Connection()
{
    if (m_connect)
        ::WinHttpCloseHandle(m_connect);
}

// Null without a connection; SendRequest treats null and an empty text alike.
const char* CInetExHttp::Request::GetExtraHeader() const
{
    return m_connection ? m_connection->m_extraHeader.GetBuffer() : nullptr;
}

CInetExHttp::Request::~Request()
{
    // The request handle goes before the connection that holds its connect handle.
    CloseHandle();
}

HRESULT CInetExHttp::Connection::OpenRequest(Request* request, const char* pathQuery, const char* verb,
                                             const char* referrer)
{
    if (!request || !verb)
        return E_INVALIDARG;
    if (!m_connect)
        return YX_E_INVALID_STATE;
    // The old handle must close while the request still refers to the connection it was opened on;
    // only then may m_connection change. Prepare reads the new connection, so it has to be set
    // before that call.
    request->CloseHandle();
    request->m_connection.Assign(this);
    const char* pq = pathQuery ? pathQuery : "";
    YxStrW wverb, wpath, wref;
    // The object name travels with its leading "/" (WinHTTP would send
    // "p/q" as it is); the request keeps the name as given.
    HRESULT hr = wpath.SetWipeOnFree(YX_WIPE_ON_FREE);
    // "a?b" is sent as "/a?b" and an empty name as "/", while "/a" stays as it is.
    if (*pq != '/')
        wpath.AssignPartHr(hr, L"/", 1);
    wpath.AssignAHr(hr, YxStrA(pq), YX_STROP_ADD);
    if (SUCCEEDED(hr))
        hr = wverb.AssignA(verb);
    if (SUCCEEDED(hr) && referrer)
        hr = wref.AssignA(referrer);
    if (FAILED(hr))
        return hr;
    static const wchar_t* const kAccept[] = {L"*/*", nullptr};
    request->m_request = ::WinHttpOpenRequest(m_connect, wverb.GetBuffer(), YxStrOrEmptyW(wpath.GetBuffer()), nullptr,
                                              referrer ? YxStrOrEmptyW(wref.GetBuffer()) : WINHTTP_NO_REFERER,
                                              const_cast<const wchar_t**>(kAccept), m_secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request->m_request)
        return LastError(L"WinHttpOpenRequest");
    hr = request->m_objectName.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (SUCCEEDED(hr))
        hr = request->m_objectName.Assign(pq);
    if (SUCCEEDED(hr))
        hr = request->Prepare();
    return hr;
}

// Gives a freshly opened request everything that must be in place before it is sent: the disabled
// features, the redirect callback with its context, the target that cookies are matched against,
// and the first Cookie line.
HRESULT CInetExHttp::Request::Prepare()
{
    // WinHTTP keeps no cookies and answers no authentication challenge:
    // cookies are the jar's business.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    if (!::WinHttpSetOption(m_request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features)))
        return LastError(L"WinHttpSetOption");
    // The same context as the send's: the stream part of the request.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(static_cast<CInetExStm*>(this));
    if (!::WinHttpSetOption(m_request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)))
        return LastError(L"WinHttpSetOption");
    if (::WinHttpSetStatusCallback(m_request, &StatusCallback, WINHTTP_CALLBACK_FLAG_REDIRECT, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
        return LastError(L"WinHttpSetStatusCallback");
    Connection* c = m_connection;
    m_secure = c->m_secure;
    HRESULT hr = S_OK;
    // Copies, not references to the connection: OnRedirect moves them on to each new target, while
    // the connection keeps the host it was made for.
    m_host.AssignHr(hr, c->m_host);
    const char* name = YxStrOrEmptyA(m_objectName.GetBuffer());
    const char* q = strchr(name, '?');
    // Cookie paths are matched without the query: "a/b?x=1" leaves "a/b".
    m_path.AssignPartHr(hr, name, q ? static_cast<UINT>(q - name) : YX_SZ);
    if (FAILED(hr))
        return hr;
    // Taken once for the whole chain of redirects, so storing and sending judge a cookie's expiry
    // by the same moment.
    m_now = UnixNow();
    return SetCookieHeader();
}

// Makes the request's Cookie line fit the current m_secure, m_host and m_path. It runs before the
// first send and again for each redirect, so it has to replace or remove what an earlier target
// got.
HRESULT CInetExHttp::Request::SetCookieHeader()
{
    YxStrA cookies;
    cookies.SetWipeOnFree(YX_WIPE_ON_FREE);
    Connection* c = m_connection;
    // Without a jar cookies stays empty, and the code takes the removal path below.
    HRESULT hr = c && c->m_jar ? YxInetCookiesGetHeader(c->m_jar, cookies, m_secure != 0, m_host.GetBuffer(),
                                                        m_path.GetBuffer(), m_now)
                               : S_OK;
    if (FAILED(hr))
        return hr;
    if (cookies.GetLength())
    {
        YxStrA line;
        line.SetWipeOnFree(YX_WIPE_ON_FREE);
        line.AssignPartHr(hr, "Cookie: ", 8).AssignHr(hr, cookies, YX_STROP_ADD);
        // The two flags together replace a Cookie line that is there and add one where there is
        // none.
        if (SUCCEEDED(hr))
            hr = AddHeaders(line.GetBuffer(), WINHTTP_ADDREQ_FLAG_REPLACE | WINHTTP_ADDREQ_FLAG_ADD);
        return hr;
    }
    // Removes a Cookie line an earlier target got; that there was none is no
    // failure (and no trace line for every request without cookies).
    if (::WinHttpAddRequestHeaders(m_request, L"Cookie:", static_cast<DWORD>(-1L), WINHTTP_ADDREQ_FLAG_REPLACE) ||
        ::GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND)
        return S_OK;
    return LastError(L"WinHttpAddRequestHeaders");
}

// The order matters: the redirecting response's cookies are stored under the host and path that
// sent them, then the members move to the new target, and only then is the Cookie line built for
// it. Moving first would store the cookies for the wrong host.
HRESULT CInetExHttp::Request::OnRedirect(const wchar_t* url)
{
    Connection* c = m_connection;
    if (c && c->m_jar)
    {
        // Wine 8 answers every header query inside this callback with 12019;
        // a redirect whose cookies cannot be read still goes on.
        YxStrA raw;
        if (SUCCEEDED(GetRawHeaders(raw)))
        {
            HRESULT hr = YxInetCookiesStore(c->m_jar, YxStrPieceA(raw.GetBuffer(), raw.GetLength()), m_host.GetBuffer(),
                                            m_path.GetBuffer(), m_now);
            if (FAILED(hr))
                return hr;
        }
    }
    YxStrA target;
    HRESULT hr = target.AssignW(url ? url : L"");
    if (FAILED(hr))
        return hr;
    const char* t = YxStrOrEmptyA(target.GetBuffer());
    YxUrlParts parts;
    if (SUCCEEDED(parts.Parse(t)))
    {
        // Decided anew for every target, so cookies marked secure are left out once a redirect
        // leads from https to http.
        m_secure = EqualsNoCase(parts.scheme, "https") ? 1 : 0;
        m_host.AssignPartHr(hr, parts.host.m_p, parts.host.GetLength());
        m_path.AssignPartHr(hr, parts.path.m_p ? parts.path.m_p : "", parts.path.GetLength());
    }
    else
    {
        // A Location without a scheme names a path on the same scheme, host
        // and port: "/x" from the root, "x" beside the current path.
        const char* end = t + strcspn(t, "?#");
        YxStrA path;
        if (*t == '/')
            path.AssignPartHr(hr, t + 1, static_cast<UINT>(end - t - 1));
        else
        {
            const char* cur = YxStrOrEmptyA(m_path.GetBuffer());
            const char* slash = strrchr(cur, '/');
            // With the current path "docs/a" and a Location of "b?x", this keeps "docs/" and the
            // next step adds "b", which gives "docs/b". A current path without a slash contributes
            // nothing.
            if (slash)
                path.AssignPartHr(hr, cur, static_cast<UINT>(slash - cur + 1));
            path.AssignPartHr(hr, t, static_cast<UINT>(end - t), YX_STROP_ADD);
        }
        // Assigned only now because cur points into m_path's own text while the new path is being
        // put together.
        if (SUCCEEDED(hr))
            m_path = std::move(path);
    }
    if (FAILED(hr))
        return hr;
    return SetCookieHeader();
}

// WinHTTP calls this in the middle of a request and takes no result from it, so a failure is kept
// in m_callbackHr for Receive to report. The context was stored as a CInetExStm pointer and must
// be cast back to that type first; going straight to Request would be wrong if the base part lies
// at another address.
void CALLBACK CInetExHttp::Request::StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD)
{
    if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || !context)
        return;
    // Only requests install the callback.
    Request* r = static_cast<Request*>(reinterpret_cast<CInetExStm*>(context));
    HRESULT hr = r->OnRedirect(static_cast<const wchar_t*>(info));
    // The first failure is the one the response reports.
    if (SUCCEEDED(r->m_callbackHr))
        r->m_callbackHr = hr;
}

// --- the session -----------------------------------------------------------------------------------

CInetExHttp::~CInetExHttp()
{
    if (m_session)
        ::WinHttpCloseHandle(m_session);
}

// Opens the session once per object; it must come before Connect, OpenUrl and SetOption, which all
// refuse to work without it.
HRESULT CInetExHttp::Open(const char* product, const char* extra)
{
    if (m_session)
        return YX_E_ALREADY_EXISTS;
    HRESULT hr = S_OK;
    YxStrA agent = YxHttpUserAgent(product, extra, &hr);
    YX_OS_INFO info = {};
    if (SUCCEEDED(hr))
        hr = OsInfo(&info);
    YxStrW wagent;
    if (SUCCEEDED(hr))
        hr = wagent.AssignA(YxStrOrEmptyA(agent.GetBuffer()));
    if (FAILED(hr))
        return hr;
    // Windows 8.1 and later find the proxy themselves.
    DWORD access =
        info.version >= 0x02060300u ? WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    // The flags of 0 make the session synchronous. Receive, Read and Write depend on that: they
    // use the results as soon as the WinHTTP call returns.
    m_session =
        ::WinHttpOpen(YxStrOrEmptyW(wagent.GetBuffer()), access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return m_session ? S_OK : LastError(L"WinHttpOpen");
}

// The bytes of value go to WinHTTP as they are, so their number must be what the option expects.
// Options meant for requests have to be set before the requests are opened.
HRESULT CInetExHttp::SetOption(DWORD option, const YxSmallBuf& value)
{
    if (!m_session)
        return YX_E_INVALID_STATE;
    if (!::WinHttpSetOption(m_session, option, const_cast<BYTE*>(value.GetData()), value.GetSize()))
        return LastError(L"WinHttpSetOption");
    return S_OK;
}

// Prepares c for a host and may be used on the same object again, in which case the earlier
// connect handle is closed first. A port of 0 picks the default for the scheme.
HRESULT CInetExHttp::Connect(Connection* c, const char* host, bool secure, INTERNET_PORT port)
{
    if (!m_session)
        return YX_E_INVALID_STATE;
    if (!c || !host)
        return E_INVALIDARG;
    if (c->m_connect)
    {
        ::WinHttpCloseHandle(c->m_connect);
        c->m_connect = nullptr;
    }
    c->m_session = this;
    c->m_secure = secure ? 1 : 0;
    c->m_port = port ? port : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    YxStrW whost;
    HRESULT hr = whost.AssignA(host);
    if (FAILED(hr))
        return hr;
    c->m_connect = ::WinHttpConnect(m_session, YxStrOrEmptyW(whost.GetBuffer()), c->m_port, 0);
    if (!c->m_connect)
        return LastError(L"WinHttpConnect");
    // Kept for cookie matching: each request copies it in Prepare.
    return c->m_host.Assign(host);
}

// Does a complete GET: splits the URL, makes a connection of its own, opens the request, sends it
// and waits for the response. The result therefore also carries the status, a 404 giving
// YX_E_NOT_FOUND, and on success the body is ready for Read.
HRESULT CInetExHttp::OpenUrl(Request* request, const char* url)
{
    if (!m_session)
        return YX_E_INVALID_STATE;
    if (!request)
        return E_INVALIDARG;
    YxUrlParts parts;
    HRESULT hr = parts.Parse(url);
    if (FAILED(hr))
        return hr;
    if (EqualsNoCase(parts.scheme, "ftp"))
        return YX_E_UNSUPPORTED;
    // A port written in the URL is the one served; without one the scheme's.
    INTERNET_PORT port = 0;
    if (parts.port.m_p && parts.port.GetLength())
    {
        uint32_t v = 0;
        for (UINT i = 0; i < parts.port.GetLength(); ++i)
        {
            char ch = parts.port.m_p[i];
            // The bound keeps v * 10 + 9 at 65539 or less, far from overflow. "65536" passes here,
            // since v is 6553 before the last digit, and is refused by the range check below;
            // "655350" stops here because v is already 65535.
            if (!YxCharIsDigitA(ch) || v > 6553)
                return E_INVALIDARG;
            v = v * 10 + (ch - '0');
        }
        // Zero has to be refused here, because Connect would read it as a request for the default
        // port.
        if (v < 1 || v > 65535)
            return E_INVALIDARG;
        port = static_cast<INTERNET_PORT>(v);
    }
    YxP<Connection, IUnknown> c;
    c.Attach(Connection::Create());
    if (!c)
        return E_OUTOFMEMORY;
    YxStrA host(parts.host);
    hr = Connect(c, YxStrOrEmptyA(host.GetBuffer()), EqualsNoCase(parts.scheme, "https"), port);
    if (FAILED(hr))
        return hr;
    // Set before the request goes out, since Stat falls back to it when the response names no
    // file. It stays the name from the URL given, whatever redirects follow.
    hr = YxUrlFileName(request->m_name, url);
    YxStrA pq;
    pq.SetWipeOnFree(YX_WIPE_ON_FREE);
    // The part is not NUL-terminated and a fragment may follow it in url, so OpenRequest, which
    // takes a C string, needs a copy.
    if (SUCCEEDED(hr))
        hr = pq.Assign(parts.pathQuery.m_p ? parts.pathQuery.m_p : "", parts.pathQuery.GetLength());
    if (SUCCEEDED(hr))
        hr = c->OpenRequest(request, YxStrOrEmptyA(pq.GetBuffer()), "GET", nullptr);
    if (SUCCEEDED(hr))
        hr = request->SendRequest(nullptr, 0);
    return hr;
}
