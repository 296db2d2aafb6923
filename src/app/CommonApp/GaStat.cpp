// The statistics clients: hit texts, the send, the delayed client's queue
// with merging and its sender thread with the burst and session budgets.
#include "GaStat.h"

#include "App.h"
#include "YxGenI/Locale.h"
#include "YxGenI/SysInfo.h"

#include <algorithm>
#include <string.h>

namespace {

// One pointer for the whole process, not one per client: CGoogleAnalyticsStat::SetOsInfoFn changes
// it for every client that runs Init afterwards.
CGoogleAnalyticsStat::OsInfoFn g_osInfoFn = &YxGetOsInfo;

// A response is thrown away; reading stops after this much so that a
// server that never ends its body cannot hold the sender.
const uint32_t kMaxResponseBytes = 1u << 20;
// A send that stopped for an abort.
const HRESULT kAborted = static_cast<HRESULT>(0x800704C7);

// S_FALSE, with out untouched, when the variable is missing, empty or longer than 511 characters:
// for a value that does not fit, the system returns the size it needs, which is above 511. S_FALSE
// passes SUCCEEDED, so callers must compare with S_OK.
HRESULT GetEnvA(const wchar_t* name, YxStrA& out)
{
    wchar_t buffer[512];
    DWORD n = ::GetEnvironmentVariableW(name, buffer, 512);
    if (n == 0 || n >= 512)
        return S_FALSE;
    return out.AssignW(buffer, n);
}

// Every byte but letters, digits, '_', '.' and '-' as "%XX".
HRESULT AppendEncoded(YxStrA& out, const char* text)
{
    // The piece takes over the wipe setting of out. Without that, an encoded copy of an event
    // label would stay in freed memory although the hit text itself is wiped.
    YxStrA piece;
    HRESULT hr = piece.SetWipeOnFree(out.IsWipeOnFree());
    if (SUCCEEDED(hr))
        hr = piece.Assign(text ? text : "");
    if (SUCCEEDED(hr) && piece.GetLength())
        hr = piece.ConvertUrlEscapes(1);
    if (SUCCEEDED(hr) && piece.GetLength())
        hr = out.Assign(piece.GetBuffer(), piece.GetLength(), YX_STROP_ADD);
    return hr;
}

// The formatted text is added as it is, without URL encoding, so it suits numbers and fixed
// parameter names; values that may hold '&' or spaces go through AppendEncoded.
HRESULT AppendFormat(YxStrA& out, const char* format, ...)
{
    YxStrA piece;
    va_list args;
    va_start(args, format);
    HRESULT hr = piece.FormatV(format, args);
    va_end(args);
    if (SUCCEEDED(hr) && piece.GetLength())
        hr = out.Assign(piece.GetBuffer(), piece.GetLength(), YX_STROP_ADD);
    return hr;
}

HRESULT Append(YxStrA& out, const char* text) { return out.Assign(text, YX_SZ, YX_STROP_ADD); }

// Null and the empty string both count as "not given" in the parameter checks of this file.
bool Has(const char* text) { return text && *text; }

// Holds the critical section for the enclosing scope, so that a return or break out of the block
// also releases it.
class CritSec
{
public:
    explicit CritSec(CRITICAL_SECTION& cs) : m_cs(cs) { ::EnterCriticalSection(&m_cs); }
    ~CritSec() { ::LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION& m_cs;
};

}  // namespace

// The environment setting wins over the built-in address. An unset, empty or overlong variable, or
// one that fails to convert, falls back to the default and is not reported as an error.
HRESULT YxGaStatGetServerUrl(YxStrA& out)
{
    if (GetEnvA(YX_GASTAT_URL_ENV, out) == S_OK && out.GetLength())
        return S_OK;
    return out.Assign(YX_GASTAT_DEFAULT_URL);
}

HRESULT YxGaStatGetPropertyId(YxStrA& out)
{
    if (GetEnvA(YX_GASTAT_TID_ENV, out) == S_OK && out.GetLength())
        return S_OK;
    return out.Assign(YX_GASTAT_DEFAULT_TID);
}

// --- the immediate client ----------------------------------------------------------------

CGoogleAnalyticsStat::CGoogleAnalyticsStat(CInetExHttp& session, CB* cb, bool sessionControl, bool merge)
    : m_session(session), m_cb(cb), m_sessionControl(sessionControl), m_merge(merge), m_serverPort(0),
      m_serverSecure(true), m_clock(&::GetTickCount)
{}

CGoogleAnalyticsStat::~CGoogleAnalyticsStat() {}

// Null puts the real system query back.
void CGoogleAnalyticsStat::SetOsInfoFn(OsInfoFn fn) { g_osInfoFn = fn ? fn : &YxGetOsInfo; }

// Splits the URL into the host, port, path and security flag that Send uses; null or empty text
// takes the configured address. Anything but http and https is refused, and so is a URL with a
// query, because Init's text brings its own "collect?" to follow the path.
HRESULT CGoogleAnalyticsStat::SetServer(const char* url)
{
    YxStrA setting;
    HRESULT hr = S_OK;
    if (!Has(url))
    {
        hr = YxGaStatGetServerUrl(setting);
        if (FAILED(hr))
            return hr;
        url = setting.GetBuffer();
    }
    YxUrlParts parts;
    hr = parts.Parse(url);
    if (FAILED(hr))
        return hr;
    const bool https = parts.scheme.GetLength() == 5 && _strnicmp(parts.scheme.m_p, "https", 5) == 0;
    const bool http = parts.scheme.GetLength() == 4 && _strnicmp(parts.scheme.m_p, "http", 4) == 0;
    if ((!https && !http) || !parts.host.GetLength() || parts.query.GetLength())
        return E_INVALIDARG;
    // A URL without a port leaves 0 here, and 0 is what Connect is given.
    uint32_t port = 0;
    for (UINT i = 0; i < parts.port.GetLength(); ++i)
    {
        const char ch = parts.port.m_p[i];
        // The limit is tested before the multiplication, so the number cannot overflow: "65536"
        // passes here with 6553 before its last digit and is refused by the check after the loop,
        // while "655360" stops here at its sixth digit.
        if (ch < '0' || ch > '9' || port > 6553)
            return E_INVALIDARG;
        port = port * 10 + static_cast<uint32_t>(ch - '0');
    }
    if (port > 65535)
        return E_INVALIDARG;
    hr = m_serverHost.Assign(parts.host.m_p, parts.host.GetLength());
    if (SUCCEEDED(hr))
        hr = m_serverPath.Assign("/");
    if (SUCCEEDED(hr) && parts.path.GetLength())
        hr = m_serverPath.Assign(parts.path.m_p, parts.path.GetLength(), YX_STROP_ADD);
    // Init's text starts with "collect?" and is joined directly to this path, so the separator
    // must be there: "/stats" has to become "/stats/" to give "/stats/collect?".
    if (SUCCEEDED(hr))
        hr = m_serverPath.SetTrailingSep('/', true);
    if (FAILED(hr))
        return hr;
    m_serverPort = static_cast<INTERNET_PORT>(port);
    m_serverSecure = https;
    return S_OK;
}

// Builds m_common, the part of the query that Send puts in front of each hit. The application
// name, property id and client id are required. A server set earlier with SetServer is kept;
// otherwise the configured one is taken. With session control on, a successful call ends by
// issuing the session's start hit, whose result is returned.
HRESULT CGoogleAnalyticsStat::Init(const char* appName, const char* appId, const uint16_t version[4],
                                   const char* suffix, LANGID lang, const char* propertyId, IdPrm clientId,
                                   IdPrm userId, IdPrm dim1, IdPrm dim2)
{
    if (!Has(appName) || !Has(propertyId) || !Has(clientId.text))
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (!m_serverHost.GetLength())
        hr = SetServer(nullptr);
    if (FAILED(hr))
        return hr;
    YX_OS_INFO os = {};
    hr = g_osInfoFn(&os, YX_OSINFO_DISPLAY);
    if (FAILED(hr))
        return hr;
    if (!os.displayWidth || !os.displayHeight)
        return E_INVALIDARG;

    YxStrA text;
    hr = text.Assign("collect?v=1&ds=app&an=");
    if (SUCCEEDED(hr))
        hr = AppendEncoded(text, appName);
    if (SUCCEEDED(hr) && Has(appId))
    {
        hr = Append(text, "&aid=");
        if (SUCCEEDED(hr))
            hr = AppendEncoded(text, appId);
    }
    if (SUCCEEDED(hr))
        hr = AppendFormat(text, "&av=%u.%u.%u.%u", version[0], version[1], version[2], version[3]);
    if (SUCCEEDED(hr) && Has(suffix))
        hr = AppendFormat(text, ".%s", suffix);
    if (SUCCEEDED(hr))
        hr = AppendFormat(text, "&sr=%ux%u", os.displayWidth, os.displayHeight);
    if (SUCCEEDED(hr) && os.displayBitsPerPixel)
        hr = AppendFormat(text, "&sd=%u-bits", os.displayBitsPerPixel);
    if (SUCCEEDED(hr))
    {
        YxStrA tag = YxGetLocaleTag(MAKELCID(lang, SORT_DEFAULT));
        hr = Append(text, "&ul=");
        if (SUCCEEDED(hr))
            hr = Append(text, tag.GetLength() ? tag.GetBuffer() : "");
    }
    // The number in the parameter name comes from the entry's index, not from its position in the
    // argument list. An entry without text is skipped, but text with index 0 is an error, since
    // "&cd0=" would be sent otherwise.
    for (const IdPrm* dim : {&dim1, &dim2})
    {
        if (FAILED(hr) || !Has(dim->text))
            continue;
        if (!dim->index)
            return E_INVALIDARG;
        hr = AppendFormat(text, "&cd%u=", dim->index);
        if (SUCCEEDED(hr))
            hr = AppendEncoded(text, dim->text);
    }
    if (SUCCEEDED(hr))
    {
        hr = Append(text, "&tid=");
        if (SUCCEEDED(hr))
            hr = AppendEncoded(text, propertyId);
        if (SUCCEEDED(hr))
            hr = Append(text, "&cid=");
        if (SUCCEEDED(hr))
            hr = AppendEncoded(text, clientId.text);
        // With an index the client id is sent twice, as "&cid=" and again as a custom dimension,
        // for example "&cd1=" for index 1.
        if (SUCCEEDED(hr) && clientId.index)
        {
            hr = AppendFormat(text, "&cd%u=", clientId.index);
            if (SUCCEEDED(hr))
                hr = AppendEncoded(text, clientId.text);
        }
    }
    if (SUCCEEDED(hr) && Has(userId.text))
    {
        hr = Append(text, "&uid=");
        if (SUCCEEDED(hr))
            hr = AppendEncoded(text, userId.text);
        if (SUCCEEDED(hr) && userId.index)
        {
            hr = AppendFormat(text, "&cd%u=", userId.index);
            if (SUCCEEDED(hr))
                hr = AppendEncoded(text, userId.text);
        }
    }
    if (FAILED(hr))
        return hr;
    // Set only once the whole text is built, because Send takes a non-empty m_common as the sign
    // that Init has succeeded.
    m_common = static_cast<YxStrA&&>(text);
    if (m_sessionControl)
        return SessionControl(true);
    return S_OK;
}

// Builds the event's part of the query and passes it to Hit. A null label leaves out "&el=", while
// an empty one sends it without a value.
HRESULT CGoogleAnalyticsStat::Event(const char* category, const char* action, const char* label, uint32_t value)
{
    if (!Has(category) || !Has(action))
        return E_INVALIDARG;
    YxStrA text;
    HRESULT hr = S_OK;
    // The label is the one part treated as sensitive, so the text buffer, and through
    // AppendEncoded its encoded copy, are wiped when freed.
    if (label)
        hr = text.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (SUCCEEDED(hr))
        hr = text.Assign("&t=event&ec=");
    if (SUCCEEDED(hr))
        hr = AppendEncoded(text, category);
    if (SUCCEEDED(hr))
        hr = Append(text, "&ea=");
    if (SUCCEEDED(hr))
        hr = AppendEncoded(text, action);
    if (SUCCEEDED(hr) && label)
    {
        hr = Append(text, "&el=");
        if (SUCCEEDED(hr))
            hr = AppendEncoded(text, label);
    }
    if (FAILED(hr))
        return hr;
    // With merging on, the value is a repeat count, so a plain event counts as 1. The delayed
    // client's Hit merges only non-zero values; a 0 here would queue each repeat as its own item.
    if (m_merge && !value)
        value = 1;
    return Hit(text.GetBuffer(), value);
}

HRESULT CGoogleAnalyticsStat::ScreenView(const char* name, uint32_t value)
{
    if (!Has(name))
        return E_INVALIDARG;
    YxStrA text;
    HRESULT hr = text.Assign("&t=screenview&cd=");
    if (SUCCEEDED(hr))
        hr = AppendEncoded(text, name);
    if (FAILED(hr))
        return hr;
    if (m_merge && !value)
        value = 1;
    return Hit(text.GetBuffer(), value);
}

HRESULT CGoogleAnalyticsStat::Exception(const char* description, uint32_t fatal)
{
    // The description is encoded like every other value: '&', '#' and
    // spaces in it would break the hit.
    YxStrA text;
    HRESULT hr = text.Assign("&t=exception&exd=");
    if (SUCCEEDED(hr))
        hr = AppendEncoded(text, description);
    if (SUCCEEDED(hr))
        hr = AppendFormat(text, "&exf=%u", fatal ? 1u : 0u);
    if (FAILED(hr))
        return hr;
    // The value 0 keeps exceptions out of merging and sends no "&ev=", so each one reaches the
    // server as its own hit.
    return Hit(text.GetBuffer(), 0);
}

// Passes 0 as well: a start or end marker must keep its own place in the queue, and merging two of
// them would lose a session boundary.
HRESULT CGoogleAnalyticsStat::SessionControl(bool start) { return Hit(start ? "&sc=start" : "&sc=end", 0); }

// Sends on the calling thread and returns when the answer has been read. The connection is local,
// so each hit connects anew. The callback is told of the end even when the send fails, which keeps
// its before and after calls paired.
HRESULT CGoogleAnalyticsStat::Hit(const char* hit, uint32_t value)
{
    YxP<CInetExHttp::Connection, IUnknown> connection;
    if (m_cb)
        m_cb->OnGaStatSend(true);
    HRESULT hr = Send(connection, hit, value, 0, nullptr);
    if (m_cb)
        m_cb->OnGaStatSend(false);
    return hr;
}

// Sends one hit over the caller's connection, opening it first if the holder is empty, so a caller
// that keeps the holder reuses the connection for its next hit. Abort is polled between the
// network steps and not during them; a stop therefore takes effect when the current call returns.
HRESULT CGoogleAnalyticsStat::Send(YxP<CInetExHttp::Connection, IUnknown>& connection, const char* hit,
                                   uint32_t value, uint32_t queueTimeMs, Abort* abort)
{
    if (!m_common.GetLength())
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    if (!connection)
    {
        YxP<CInetExHttp::Connection, IUnknown> c;
        c.Attach(CInetExHttp::Connection::Create());
        if (!c)
            return E_OUTOFMEMORY;
        hr = m_session.Connect(c, m_serverHost.GetBuffer(), m_serverSecure, m_serverPort);
        if (FAILED(hr))
            return hr;
        // The holder is filled only after Connect succeeds, so a failed attempt leaves it empty
        // and the next call tries again.
        connection = static_cast<YxP<CInetExHttp::Connection, IUnknown>&&>(c);
    }
    if (abort && abort->IsAborted())
        return kAborted;

    YxStrA path;
    // The full path contains the hit text, which may carry an event label, so it is wiped like the
    // label's own buffer.
    hr = path.SetWipeOnFree(YX_WIPE_ON_FREE);
    if (SUCCEEDED(hr))
        hr = path.Assign(m_serverPath.GetBuffer());
    if (SUCCEEDED(hr))
        hr = path.Assign(m_common.GetBuffer(), m_common.GetLength(), YX_STROP_ADD);
    if (SUCCEEDED(hr))
        hr = Append(path, hit ? hit : "");
    // Zero means "leave the parameter out" for both numbers. An event merged three times is sent
    // with "&ev=3", and one sent 1.5 seconds after it was queued also gets "&qt=1500".
    if (SUCCEEDED(hr) && value)
        hr = AppendFormat(path, "&ev=%u", value);
    if (SUCCEEDED(hr) && queueTimeMs)
        hr = AppendFormat(path, "&qt=%u", queueTimeMs);
    if (FAILED(hr))
        return hr;

    CInetExHttp::Request request;
    hr = connection->OpenRequest(&request, path.GetBuffer(), "POST", nullptr);
    if (FAILED(hr))
        return hr;
    if (abort && abort->IsAborted())
        return kAborted;
    // The request has no body: all parameters are already in the URL.
    hr = request.SendRequest(nullptr, 0);
    if (FAILED(hr))
        return hr;
    if (abort && abort->IsAborted())
        return kAborted;
    // The answer is read and thrown away.
    BYTE buffer[4096];
    uint32_t total = 0;
    for (;;)
    {
        ULONG read = 0;
        hr = request.Read(buffer, sizeof(buffer), &read);
        if (FAILED(hr))
            return hr;
        total += read;
        // At 4096 bytes a read, the limit is reached after 256 full reads. Reaching it ends the
        // loop like a normal end of the answer, and the send still counts as done.
        if (hr == S_FALSE || read == 0 || total >= kMaxResponseBytes)
            break;
        if (abort && abort->IsAborted())
            return kAborted;
    }
    return S_OK;
}

// --- the delayed client ------------------------------------------------------------------

DWORD CGoogleAnalyticsDelayedStat::Sender::ThrFunc() { return static_cast<DWORD>(m_owner.RunSender()); }
// Reads the flag that Stop clears, which is how Stop reaches a Send already under way.
bool CGoogleAnalyticsDelayedStat::Sender::IsAborted() { return m_owner.m_running == 0; }

CGoogleAnalyticsDelayedStat::CGoogleAnalyticsDelayedStat(CInetExHttp& session, CB* cb, uint32_t resetPeriodMs,
                                                         uint32_t capacity, bool drainAtStop)
    : CGoogleAnalyticsStat(session, cb, true, true), m_resetPeriod(resetPeriodMs), m_capacity(capacity ? capacity : 1),
      m_drainAtStop(drainAtStop), m_running(1), m_lastSend(0), m_burst(10), m_session(500), m_lastRunHr(S_OK),
      m_thread(*this)
{
    ::InitializeCriticalSection(&m_lock);
}

CGoogleAnalyticsDelayedStat::~CGoogleAnalyticsDelayedStat()
{
    // The sender thread uses the queue, the index and the lock, so it must have ended before any
    // of them is freed.
    Stop();
    for (Item* item : m_queue)
        delete item;
    m_queue.clear();
    m_index.clear();
    ::DeleteCriticalSection(&m_lock);
}

namespace {

// Orders by size first and compares bytes only for equal sizes, so "zz" comes before "aaa". The
// index needs just a consistent order for its binary search, not an alphabetical one.
bool StoredLess(const CYxCryptDataBlob& a, const BYTE* data, uint32_t size)
{
    if (a.GetSize() != size)
        return a.GetSize() < size;
    return size && memcmp(a.GetData(), data, size) < 0;
}

}  // namespace

struct CGoogleAnalyticsDelayedStat::DataIdxItem
{
    static bool Less(const Item* a, const Item* b)
    {
        return StoredLess(a->stored, b->stored.GetData(), b->stored.GetSize());
    }
};

std::vector<CGoogleAnalyticsDelayedStat::Item*>::iterator CGoogleAnalyticsDelayedStat::FindIndex(const BYTE* data,
                                                                                                 uint32_t size)
{
    // The searched value is the captured data, so the null passed to lower_bound is a dummy the
    // comparison ignores. The result is the place to insert at, possibly the end, and not proof of
    // a match: the caller compares the bytes itself. Call it with m_lock held.
    return std::lower_bound(m_index.begin(), m_index.end(), nullptr, [&](const Item* item, const Item*) {
        return StoredLess(item->stored, data, size);
    });
}

// Deletes the item, so the caller must hold m_lock and not use the pointer afterwards. The
// searches go by pointer; items queued with value 0 are not in m_index, and for them the first
// search finds nothing.
void CGoogleAnalyticsDelayedStat::RemoveItem(Item* item)
{
    auto it = std::find(m_index.begin(), m_index.end(), item);
    if (it != m_index.end())
        m_index.erase(it);
    auto q = std::find(m_queue.begin(), m_queue.end(), item);
    if (q != m_queue.end())
        m_queue.erase(q);
    delete item;
}

uint32_t CGoogleAnalyticsDelayedStat::GetQueueCount()
{
    CritSec lock(m_lock);
    return static_cast<uint32_t>(m_queue.size());
}

// Queues the hit for the sender thread and does no network work. The text is stored, protected if
// there is a protector, before the lock is taken, so the lock covers only the work on the queue.
HRESULT CGoogleAnalyticsDelayedStat::Hit(const char* hit, uint32_t value)
{
    if (!hit)
        return E_INVALIDARG;
    // The terminating zero is stored too, because RunSender hands the stored or unprotected bytes
    // to Send as a C string.
    const uint32_t size = static_cast<uint32_t>(strlen(hit)) + 1;
    Item* item = new (std::nothrow) Item;
    if (!item)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (m_protector)
    {
        CYxMemCryptDataBlobImpl mem(item->stored);
        hr = m_protector->ProtectMemory(YX_CRYPT_PROTECT, hit, size, &mem, 0);
    }
    else
    {
        item->stored.SetWipe(1);
        YX_STR_PIECE_RAW piece;
        piece.text = hit;
        piece.len = size;
        hr = item->stored.Write(piece, 0);
        // Recorded per item, so RunSender knows how each one was stored without looking at the
        // protector.
        item->plain = true;
    }
    if (FAILED(hr))
    {
        delete item;
        return hr;
    }
    item->queueTime = Now();

    CritSec lock(m_lock);
    if (m_queue.size() >= m_capacity)
        RemoveItem(m_queue.front());
    if (m_merge && value)
    {
        // The position stays valid up to the insert below because the lock is held and the removal
        // above, which can erase from m_index, has already run. Equality is tested on stored
        // bytes, so under a protector equal hits merge only if it gives the same bytes for both.
        auto it = FindIndex(item->stored.GetData(), item->stored.GetSize());
        if (it != m_index.end() && (*it)->stored.GetSize() == item->stored.GetSize() &&
            memcmp((*it)->stored.GetData(), item->stored.GetData(), item->stored.GetSize()) == 0)
        {
            (*it)->count += value;
            // The earlier item stands for both and keeps its place and queue time: three equal
            // events with value 1 leave one item with count 3, timed from the first.
            delete item;
            return S_OK;
        }
        item->count = value;
        m_queue.push_back(item);
        m_index.insert(it, item);
        return S_OK;
    }
    item->count = 0;
    m_queue.push_back(item);
    return S_OK;
}

// S_FALSE means nothing was started, because a sender is still running or the queue is empty. A
// running sender keeps its priority, even when flush is set.
HRESULT CGoogleAnalyticsDelayedStat::StartSender(bool flush)
{
    if (!m_thread.Wait(0))
        return S_FALSE;
    if (!GetQueueCount())
        return S_FALSE;
    return m_thread.Start(false, flush ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_LOWEST);
}

// The end marker must be queued before the sender starts, or an otherwise empty queue would start
// none. Without a successful Init there is no session to end, so no marker is queued. After a
// failure this returns without Stop, which then runs in the destructor.
HRESULT CGoogleAnalyticsDelayedStat::End()
{
    HRESULT hr = S_OK;
    if (m_sessionControl && m_common.GetLength())
        hr = SessionControl(false);
    if (FAILED(hr))
        return hr;
    hr = StartSender(true);
    if (FAILED(hr))
        return hr;
    Stop();
    return S_OK;
}

void CGoogleAnalyticsDelayedStat::Stop()
{
    // Gives the sender up to 10 seconds, in 100 polls of 100 ms. With m_drainAtStop the wait is
    // for an empty queue, otherwise for the thread to finish, whatever is still queued.
    for (uint32_t waited = 0; waited < 10000; waited += 100)
    {
        if (m_drainAtStop ? GetQueueCount() == 0 : m_thread.Wait(0))
            break;
        ::Sleep(100);
    }
    // From here Send gives up at its next abort check and RunSender leaves its loop. The wait
    // after it has no limit, as the thread works on this object's members. Nothing in this code
    // sets the flag back, so a sender started later leaves at once.
    InterlockedExchange(&m_running, 0);
    m_thread.Wait(INFINITE);
}

// The sender thread's body: sends queued hits from the front over one connection until the queue
// is empty, a send fails or Stop clears m_running. The budgets are members, so they carry over
// from one run to the next.
HRESULT CGoogleAnalyticsDelayedStat::RunSender()
{
    HRESULT hr = S_OK;
    YxP<CInetExHttp::Connection, IUnknown> connection;
    // After a pause longer than the reset period, both budgets start afresh.
    if (Now() - m_lastSend > m_resetPeriod)
    {
        m_burst = 10;
        m_session = 500;
    }
    for (;;)
    {
        if (!m_running)
            break;
        // With session control the burst budget also ends the session: it falls from 10 to 1 after
        // nine hits, and the next pass closes the session and opens a new one. The slow path for a
        // burst of 0 is thus left to clients without session control.
        if (m_sessionControl && m_burst == 1)
            m_session = 1;
        if (m_session == 1)
        {
            if (!m_sessionControl)
            {
                // Without session control there is no way to start a new session, so sending stops
                // here with an error once 499 hits have taken the budget from 500 to 1. A later
                // run goes on only after the reset period has passed.
                hr = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
                break;
            }
            // A new session: the server's budget for one session is spent.
            hr = Send(connection, "&sc=end", 0, 0, &m_thread);
            if (SUCCEEDED(hr))
                hr = Send(connection, "&sc=start", 0, 0, &m_thread);
            if (FAILED(hr))
                break;
            m_burst = 10;
            m_session = 500;
        }

        CYxCryptDataBlob content;
        bool plain = false;
        uint32_t count = 0;
        DWORD queueTime = 0;
        {
            // The lock is held just to take the front item's data, so a thread calling Hit does
            // not wait for the network.
            CritSec lock(m_lock);
            if (m_queue.empty())
                break;
            Item* first = m_queue.front();
            content.MoveFrom(first->stored);
            plain = first->plain;
            count = first->count;
            queueTime = first->queueTime;
        }

        CYxCryptDataBlob clear;
        const char* text = nullptr;
        if (plain)
            text = reinterpret_cast<const char*>(content.GetData());
        else
        {
            CYxMemCryptDataBlobImpl mem(clear);
            hr = m_protector ? m_protector->ProtectMemory(YX_CRYPT_UNPROTECT, content.GetData(), content.GetSize(),
                                                          &mem, 0)
                             : E_UNEXPECTED;
            // The unprotected text is wiped when it is freed, which happens right after the send.
            clear.SetWipe(1);
            text = reinterpret_cast<const char*>(clear.GetData());
        }
        if (SUCCEEDED(hr) && (!text || (!clear.GetSize() && !plain)))
            hr = E_UNEXPECTED;
        if (SUCCEEDED(hr))
        {
            if (m_cb)
                m_cb->OnGaStatSend(true);
            // The tick difference is taken modulo 2^32, so it survives the counter's wrap: queued
            // at 0xFFFFFF00 and sent at 0x100 gives 512 ms.
            hr = Send(connection, text, count, Now() - queueTime, &m_thread);
            if (m_cb)
                m_cb->OnGaStatSend(false);
        }
        clear.Free();

        {
            CritSec lock(m_lock);
            Item* first = m_queue.empty() ? nullptr : m_queue.front();
            if (first && FAILED(hr))
                first->stored.MoveFrom(content);
            else if (first)
                RemoveItem(first);
        }
        if (FAILED(hr))
            break;
        --m_session;
        m_lastSend = Now();
        if (m_burst == 0)
        {
            bool stopped = false;
            // With the burst spent, hits go out about one a second. The pause is cut into 100 ms
            // steps so that Stop is noticed quickly.
            for (int i = 0; i < 10 && !stopped; ++i)
            {
                ::Sleep(100);
                stopped = !m_running;
            }
            if (stopped)
                break;
        }
        else
        {
            --m_burst;
            ::Sleep(10);
        }
    }
    m_lastRunHr = hr;
    return hr;
}

// --- the application's service ----------------------------------------------------------

CAppGaStatistics::CAppGaStatistics(CInetExHttp& session, CGoogleAnalyticsStat::CB* cb)
    : m_cb(cb), m_client(session, this, 1800000, 1000, false)
{}

CAppGaStatistics::~CAppGaStatistics() {}

// The client calls this from RunSender, so the application's callback runs on the sender thread
// and not on the thread that reported the event.
void CAppGaStatistics::OnGaStatSend(bool before)
{
    if (m_cb)
        m_cb->OnGaStatSend(before);
}

// Collects the machine's data and hands it to the client. A failure to read the device description
// or the system version does not stop the set-up.
HRESULT CAppGaStatistics::Init(const wchar_t* productName, const uint16_t version[4], LANGID language)
{
    HRESULT hr = S_OK;
    YxStrA name;
    name.AssignW(productName ? productName : L"");
    YxStrA appId;
    appId.Assign("windows-");
    {
        YxStrA lower;
        lower.AssignW(productName ? productName : L"");
        if (lower.GetLength())
            ::CharLowerBuffA(lower.GetBuffer(), lower.GetLength());
        // The application id is "windows-" and the lower-case product name: "My App" gives
        // "windows-my app", which the client encodes later.
        appId.Assign(lower.GetBuffer() ? lower.GetBuffer() : "", YX_SZ, YX_STROP_ADD);
    }
    YxStrA tid;
    hr = YxGaStatGetPropertyId(tid);
    if (FAILED(hr))
        return hr;
    HRESULT guidHr = S_OK;
    // The machine's identifier serves as the client id. If it comes back empty, the client's Init
    // refuses with E_INVALIDARG.
    YxStrA guid = YxGetMachineGuid(&guidHr);
    // A machine that does not describe its device leaves the dimension out.
    HRESULT biosHr = S_OK;
    YxStrW bios = YxGetBiosDescription(&biosHr);
    YxStrA device;
    if (SUCCEEDED(biosHr) && bios.GetLength())
        device.AssignW(bios.GetBuffer());
    YX_OS_INFO os = {};
    (void)YxGetOsInfo(&os, YX_OSINFO_VERSION);
    YxStrA osHolder;
    const char* osName = YxGetOsName(os.version, osHolder);

    CGoogleAnalyticsStat::IdPrm client = {guid.GetBuffer(), 1};
    // No user id is given, so the hits carry no "&uid=".
    CGoogleAnalyticsStat::IdPrm user = {nullptr, 0};
    CGoogleAnalyticsStat::IdPrm dim3 = {device.GetBuffer(), 3};
    CGoogleAnalyticsStat::IdPrm dim4 = {osName, 4};
    hr = m_client.Init(name.GetBuffer(), appId.GetBuffer(), version, "", language, tid.GetBuffer(), client, user,
                       dim3, dim4);
    if (FAILED(hr))
        CMainAppBaseImpl::Trace(YX_LOG_ERROR, L"Statistics init: 0x%08X", hr);
    return hr;
}

// Only queues the hit; StartSender or End gets it sent. The value 0 becomes a count of 1 in the
// client, so repeats of the same event merge. A failure to queue is dropped without a trace.
void CAppGaStatistics::Event(const char* category, const char* action, const char* label)
{
    (void)m_client.Event(category, action, label, 0);
}

void CAppGaStatistics::ScreenView(const char* name) { (void)m_client.ScreenView(name, 0); }

void CAppGaStatistics::StartSender() { (void)m_client.StartSender(false); }

// Can block the caller: the client's End waits up to 10 seconds for the sender to finish and then
// for its current network call to return.
void CAppGaStatistics::End()
{
    HRESULT hr = m_client.End();
    if (FAILED(hr))
        CMainAppBaseImpl::Trace(YX_LOG_WARNING, L"Statistics end: 0x%08X", hr);
}
