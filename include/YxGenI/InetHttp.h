// The HTTP client over WinHTTP: one session per process (CInetExHttp), a
// connection per host with an optional cookie jar and extra header line
// (CInetExHttp::Connection), the response as an IStream (CInetExStm), and the
// request that follows redirects and sends the jar's cookies for each target
// (CInetExHttp::Request). Certificates are checked by the platform's default
// rules on every secure request; nothing here relaxes them.
#pragma once

#include "YxGenI/SmartPtr.h"
#include "YxGenI/Str.h"

#include <objidl.h>
#include <winhttp.h>

struct YX_OS_INFO;

// --- URLs, user agent, status codes --------------------------------------------------------

// Pieces of a URL, pointing into the caller's text (nothing is copied).
struct YxUrlParts
{
    YxStrPieceA scheme;
    YxStrPieceA host;       // without the port
    YxStrPieceA port;       // the text after ":" in the host part, or empty
    YxStrPieceA pathQuery;  // after the "/" that ends the host (no fragment)
    YxStrPieceA path;       // pathQuery before "?"
    YxStrPieceA query;      // pathQuery after "?"

    YxUrlParts() { Clear(); }
    // E_INVALIDARG without "://".
    HRESULT Parse(const char* url, UINT length = YX_SZ);
    YxUrlParts& Clear();
};

// The text before the first "?", after its last "/" (or "\"); the whole text
// without a slash.
HRESULT YxUrlFileName(YxStrA& out, const char* url, UINT length = YX_SZ);

// "<product> (Windows NT <major>.<minor>; <edition>; <UI language>; <extra>)",
// the edition and the extra part only when there are any.
YxStrA YxHttpUserAgent(const char* product, const char* extra, HRESULT* hr);

// The HRESULT of an HTTP status: S_OK below 400.
HRESULT YxHttpStatusToHr(DWORD status);

// Where the client learns the Windows version (the system's answer, or a
// test's). Returns the previous one; null restores the system's.
typedef HRESULT (*YxHttpOsInfoFn)(YX_OS_INFO* info, uint32_t flags);
YxHttpOsInfoFn YxHttpSetOsInfoFn(YxHttpOsInfoFn fn);

// --- the response stream ---------------------------------------------------------------------

// IStream over one request handle. Counted without deleting itself: it lives
// in its owner's frame or member.
class CInetExStm : public IStream
{
public:
    CInetExStm() {}
    virtual ~CInetExStm();
    CInetExStm(const CInetExStm&) = delete;
    CInetExStm& operator=(const CInetExStm&) = delete;

    HINTERNET GetHandle() const { return m_request; }

    // UTF-8 header lines; flags WINHTTP_ADDREQ_FLAG_ADD, or REPLACE | ADD.
    HRESULT AddHeaders(const char* headers, DWORD flags);
    // Sends with the body (the streamed body, when SetSize gave one, follows
    // through Write and ends with Commit); without a streamed body the
    // response is received at once.
    HRESULT SendRequest(const void* body, DWORD length);

    // Into a buffer with 16 bytes inline, grown and asked again once when the
    // first answer is ERROR_INSUFFICIENT_BUFFER; the size is the result's.
    HRESULT QueryHeaders(DWORD infoLevel, const wchar_t* name, YxSmallBuf& out);
    HRESULT QueryOption(DWORD option, YxSmallBuf& out);
    // WINHTTP_QUERY_RAW_HEADERS_CRLF as UTF-8.
    HRESULT GetRawHeaders(YxStrA& out);

    // IStream. Read fills the buffer until the body ends: S_OK when all of it
    // came, S_FALSE for fewer bytes (the end of the body).
    STDMETHODIMP QueryInterface(REFIID, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override;
    STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override;
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // Stores the streamed body length; YX_S_IO_PENDING.
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override;
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // S_FALSE without a streamed body; else receives the response.
    STDMETHODIMP Commit(DWORD flags) override;
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    // Name (a file name: from Content-Disposition's filename, else the
    // Location's last segment, else the URL's), size (Content-Length, all
    // ones without one) and modification time (Last-Modified).
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

protected:
    friend class CInetExHttp;
    // Header line(s) every request of the stream's connection carries.
    virtual const char* GetExtraHeader() const { return nullptr; }
    HRESULT Receive();
    void CloseHandle();

    volatile LONG m_refs = 0;
    HINTERNET m_request = nullptr;
    YxStrA m_name;
    uint64_t m_streamed = 0;
    HRESULT m_callbackHr = S_OK;
    bool m_received = false;
};

// --- the session -----------------------------------------------------------------------------

class CInetExHttp
{
public:
    class Request;

    // One host, plain or secure. Counted; on the framework heap (Create).
    class Connection : public YxOad
    {
    public:
        Connection() {}
        ~Connection() override;

        // A new connection with one reference; null when the heap is out.
        static Connection* Create() { return YxHeapNew<Connection>(); }

        // The jar: any property storage that is also a script object; null
        // sends and stores no cookies.
        void SetJar(IUnknown* jar) { m_jar.Assign(jar); }
        IUnknown* GetJar() const { return m_jar; }
        // Header line(s) added to every request (empty: none).
        HRESULT SetExtraHeader(const char* text) { return m_extraHeader.Assign(text ? text : ""); }
        HINTERNET GetHandle() const { return m_connect; }
        bool IsSecure() const { return m_secure != 0; }
        INTERNET_PORT GetPort() const { return m_port; }
        const YxStrA& GetHost() const { return m_host; }

        // Opens a request for a path with query (UTF-8), verb and optional
        // referrer, and prepares it (cookies, redirect handling).
        HRESULT OpenRequest(Request* request, const char* pathQuery, const char* verb, const char* referrer);

    private:
        friend class CInetExHttp;
        friend class Request;

        YxP<IUnknown> m_jar;
        CInetExHttp* m_session = nullptr;
        HINTERNET m_connect = nullptr;
        uint8_t m_secure = 0;
        uint16_t m_port = 0;
        YxStrA m_host;
        YxStrA m_extraHeader;
    };

    class Request : public CInetExStm
    {
    public:
        Request() {}
        ~Request() override;

        Connection* GetConnection() const { return m_connection; }
        const YxStrA& GetObjectName() const { return m_objectName; }
        const YxStrA& GetHost() const { return m_host; }
        const YxStrA& GetPath() const { return m_path; }
        bool IsSecure() const { return m_secure != 0; }
        int64_t GetNow() const { return m_now; }

    private:
        friend class Connection;
        friend class CInetExHttp;
        const char* GetExtraHeader() const override;
        static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                                            DWORD length);
        HRESULT Prepare();
        HRESULT SetCookieHeader();
        HRESULT OnRedirect(const wchar_t* url);

        YxP<Connection, IUnknown> m_connection;
        YxStrA m_objectName;  // wipe-on-free: it may carry secrets
        uint8_t m_secure = 0;
        YxStrA m_host;
        YxStrA m_path;
        int64_t m_now = 0;
    };

    CInetExHttp() {}
    ~CInetExHttp();
    CInetExHttp(const CInetExHttp&) = delete;
    CInetExHttp& operator=(const CInetExHttp&) = delete;

    HINTERNET GetHandle() const { return m_session; }

    // 0x800700B7 when open already (the first handle stays).
    HRESULT Open(const char* product, const char* extra);
    // WinHttpSetOption on the session; YX_E_INVALID_STATE when closed.
    HRESULT SetOption(DWORD option, const YxSmallBuf& value);
    // port 0: 443 for secure, 80 for plain.
    HRESULT Connect(Connection* connection, const char* host, bool secure, INTERNET_PORT port);
    // GET of a URL; the response is received. A port written in the URL is
    // the one connected to.
    HRESULT OpenUrl(Request* request, const char* url);

private:
    HINTERNET m_session = nullptr;
};
