/*
 * Accepts loopback connections on one thread and serves each on a thread of its own. A handler
 * reads one request, records it, picks the answer and sends it, after which the connection is
 * closed; no connection is reused. The lock m_lock guards the answer, the responder, the recorded
 * requests and the handler list, and it is released before an answer is delayed or sent, so a slow
 * answer blocks neither the test nor other connections. Destruction sets m_stop, which cuts short
 * delays and huge bodies, and then joins the threads.
 */
#include "TranslaterServer.h"

#include <algorithm>

namespace {

// Changes ASCII letters only, independent of the locale. Header names are stored this way, so
// lookups must use lower case.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// send may take fewer bytes than offered, so the loop goes on from where it stopped: 150000 bytes
// go out as at least 65536, 65536 and 18928. False when the connection fails; nothing to send
// counts as success.
bool SendAll(SOCKET s, const char* data, size_t n)
{
    while (n)
    {
        int sent = send(s, data, static_cast<int>(std::min<size_t>(n, 65536)), 0);
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

TranslaterServer::TranslaterServer()
{
    WSADATA wsa;
    // Each early return leaves m_listen invalid, which is how IsUp() reports a failed start.
    if (WSAStartup(MAKEWORD(2, 2), &wsa))
        return;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname then writes the chosen port back into
    // addr.
    addr.sin_port = 0;
    int len = sizeof(addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) || listen(s, 16) ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len))
    {
        closesocket(s);
        return;
    }
    m_port = ntohs(addr.sin_port);
    m_listen = s;
    // Started last, because Serve uses m_listen at once.
    m_thread = std::thread([this] { Serve(); });
}

TranslaterServer::~TranslaterServer()
{
    m_stop = true;
    if (m_listen != INVALID_SOCKET)
    {
        // Closing the socket makes a blocked accept fail, which ends Serve.
        closesocket(m_listen);
        m_listen = INVALID_SOCKET;
    }
    if (m_thread.joinable())
        m_thread.join();
    // No lock is needed: the accept thread has been joined, so nothing adds handlers any more.
    // Taking m_lock here would block handlers that still need it.
    for (std::thread& t : m_handlers)
        t.join();
    WSACleanup();
}

std::string TranslaterServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void TranslaterServer::SetAnswer(const ServerAnswer& answer)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_answer = answer;
}

void TranslaterServer::SetResponder(const std::function<ServerAnswer(const RecordedRequest&)>& responder)
{
    // An empty function brings the fixed answer back.
    std::lock_guard<std::mutex> g(m_lock);
    m_responder = responder;
}

std::vector<RecordedRequest> TranslaterServer::Requests()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

void TranslaterServer::ClearRequests()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.clear();
}

void TranslaterServer::Serve()
{
    while (!m_stop)
    {
        SOCKET c = accept(m_listen, nullptr, nullptr);
        if (c == INVALID_SOCKET)
            break;
        // Each on its own thread: a late answer must not hold up the next test's.
        std::lock_guard<std::mutex> g(m_lock);
        // Handle returns from several places, so the socket is closed here, once for all of them.
        m_handlers.emplace_back([this, c] {
            Handle(c);
            closesocket(c);
        });
    }
}

void TranslaterServer::Handle(SOCKET s)
{
    std::string in;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos)
    {
        int n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0)
            return;
        in.append(buf, static_cast<size_t>(n));
        // The blank line may arrive split over two reads, so the whole text is searched again each
        // time.
        headerEnd = in.find("\r\n\r\n");
    }
    RecordedRequest r;
    std::string head = in.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    // For "GET /a?b=1 HTTP/1.1" the blanks are at 3 and 10, which gives the 6 characters "/a?b=1".
    r.pathQuery = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size())
    {
        size_t e = head.find("\r\n", pos);
        std::string line = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos)
        {
            size_t v = line.find_first_not_of(' ', colon + 1);
            // A repeated header keeps its last value.
            r.headers[Lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
        }
        if (e == std::string::npos)
            break;
        pos = e + 2;
    }
    size_t length = 0;
    auto cl = r.headers.find("content-length");
    if (cl != r.headers.end())
        length = static_cast<size_t>(atoi(cl->second.c_str()));
    // The last read may already hold the start of the body; the loop below fetches only the rest.
    // Without a Content-Length nothing more is read.
    std::string body = in.substr(headerEnd + 4);
    while (body.size() < length)
    {
        int n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        body.append(buf, static_cast<size_t>(n));
    }
    r.body = body;
    ServerAnswer a;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Recorded before anything is sent, so a client that has its answer finds the request in
        // Requests(). The responder runs with m_lock held and must not call this server's methods
        // that take it.
        m_requests.push_back(r);
        a = m_responder ? m_responder(r) : m_answer;
    }
    if (a.closeAtOnce)
        return;
    // Waits in steps of 50 ms to notice m_stop; a delay of 120 ms becomes 150.
    for (DWORD waited = 0; waited < a.delayMs && !m_stop; waited += 50)
        Sleep(50);
    const size_t bodyLength = a.hugeBytes ? a.hugeBytes : a.body.size();
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: application/json\r\n" +
                      a.extraHeaders + "Content-Length: " + std::to_string(bodyLength) + "\r\nConnection: close\r\n\r\n";
    if (!SendAll(s, out.data(), out.size()))
        return;
    if (!a.hugeBytes)
    {
        SendAll(s, a.body.data(), a.body.size());
        return;
    }
    // Megabytes of one long string: a reader that keeps them all grows
    // without a bound.
    std::string chunk(65536, 'a');
    chunk[0] = '"';
    // The last piece is cut to fit the announced length: 100000 bytes go out as 65536 and 34464.
    // The opening quote is in the first piece only and is never closed.
    for (size_t sent = 0; sent < a.hugeBytes && !m_stop; sent += chunk.size())
    {
        if (!SendAll(s, chunk.data(), std::min(chunk.size(), a.hugeBytes - sent)))
            return;
        chunk[0] = 'a';
    }
}
