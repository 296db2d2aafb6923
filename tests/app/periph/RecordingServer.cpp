/*
 * Runs a small HTTP server on the loopback address that notes the method and path of each request
 * and answers with what a test's responder returns. The constructor listens and starts the accept
 * thread, which gives each connection a worker of its own. A worker notes a request before
 * answering it, so a client that has its answer finds the request in the list. One mutex guards
 * the list, the responder, the open sockets and the stop flag; waiting threads look at that flag,
 * which is how the destructor ends them.
 */
#include "RecordingServer.h"

#include <algorithm>
#include <chrono>

RecordingServer::RecordingServer()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname then tells which.
    addr.sin_port = 0;
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    int len = sizeof(addr);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    listen(m_listen, 16);
    m_accept = std::thread([this] { AcceptLoop(); });
}

RecordingServer::~RecordingServer()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_stop = true;
    }
    // The lock is released first because the threads need it to see the flag. The accept thread is
    // joined before the workers: once it has ended, nothing adds to m_workers and the list can be
    // walked without the lock.
    m_accept.join();
    closesocket(m_listen);
    for (auto& t : m_workers)
        t.join();
    WSACleanup();
}

void RecordingServer::SetResponder(Responder r)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_responder = std::move(r);
}

std::vector<std::string> RecordingServer::Requests()
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_requests;
}

void RecordingServer::Clear()
{
    std::lock_guard<std::mutex> l(m_lock);
    m_requests.clear();
}

bool RecordingServer::WaitFor(size_t n, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> l(m_lock);
    // Counts what is in the list now, so requests removed by Clear do not count.
    return m_changed.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

// Blocking calls are not woken by another thread's close here: every wait
// looks at the stop flag ten times a second.
bool RecordingServer::WaitReadable(SOCKET s)
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (m_stop)
                return false;
        }
        // The set is built anew each round because select overwrites it.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv = {0, 100000};
        int n = select(0, &set, nullptr, nullptr, &tv);
        if (n < 0)
            return false;
        if (n > 0)
            return true;
    }
}

void RecordingServer::AcceptLoop()
{
    for (;;)
    {
        if (!WaitReadable(m_listen))
            return;
        SOCKET s = accept(m_listen, nullptr, nullptr);
        std::lock_guard<std::mutex> l(m_lock);
        // The flag is checked again under the lock, so a connection that arrives during shutdown
        // is closed and gets no worker.
        if (s == INVALID_SOCKET || m_stop)
        {
            if (s != INVALID_SOCKET)
                closesocket(s);
            return;
        }
        m_open.push_back(s);
        m_workers.emplace_back([this, s] { Serve(s); });
    }
}

void RecordingServer::Serve(SOCKET s)
{
    std::string buffer;
    char chunk[4096];
    for (;;)
    {
        size_t end;
        // A request may come in pieces, and a read may bring part of the next one, so the rest
        // stays in the buffer for the next round.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        {
            int n = WaitReadable(s) ? recv(s, chunk, sizeof(chunk), 0) : -1;
            if (n <= 0)
                goto done;
            buffer.append(chunk, n);
        }
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        size_t length = 0;
        {
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            size_t p = lower.find("content-length:");
            // "content-length:" has 15 characters, and the lower-case copy has the same offsets as
            // the head. Without the header the body counts as empty.
            if (p != std::string::npos)
                length = strtoul(head.c_str() + p + 15, nullptr, 10);
        }
        while (buffer.size() < length)
        {
            int n = WaitReadable(s) ? recv(s, chunk, sizeof(chunk), 0) : -1;
            if (n <= 0)
                goto done;
            buffer.append(chunk, n);
        }
        buffer.erase(0, length);
        std::string line = head.substr(0, head.find("\r\n"));
        std::string method = line.substr(0, line.find(' '));
        // "POST /collect?v=1 HTTP/1.1" gives the method "POST" and the path "/collect?v=1".
        std::string path = line.substr(method.size() + 1);
        path = path.substr(0, path.rfind(" HTTP/"));
        Responder responder;
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_requests.push_back(method + " " + path);
            // Copied under the lock and called outside it, so a slow responder does not hold up
            // other connections.
            responder = m_responder;
        }
        m_changed.notify_all();
        Reply reply = responder ? responder(method, path) : Reply();
        if (reply.delayMs)
            Sleep(reply.delayMs);
        std::string out;
        if (!reply.raw)
        {
            // The length covers all repeats: 65536 bytes sent 64 times are announced as 4194304.
            out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n" + reply.headers +
                  "Content-Length: " + std::to_string(reply.body.size() * reply.repeatBody) + "\r\n\r\n";
        }
        if (send(s, out.data(), static_cast<int>(out.size()), 0) < 0)
            break;
        bool failed = false;
        for (size_t i = 0; i < reply.repeatBody && !failed; ++i)
            failed = send(s, reply.body.data(), static_cast<int>(reply.body.size()), 0) < 0;
        // A raw reply announces no length, so closing the connection is what marks its end.
        if (failed || reply.raw)
            break;
    }
done:
    std::lock_guard<std::mutex> l(m_lock);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), s), m_open.end());
    shutdown(s, SD_BOTH);
    closesocket(s);
}
