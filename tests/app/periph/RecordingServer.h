// A small HTTP/1.1 server on 127.0.0.1 that records every request's method
// and path exactly as they arrived and answers what the test sets.
#pragma once

#include <winsock2.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string headers;  // extra header lines, each ending in "\r\n"
        std::string body = "ok";
        unsigned delayMs = 0;
        bool raw = false;  // body is the whole answer, sent as it is
        size_t repeatBody = 1;  // the body sent this many times (huge answers)
    };
    using Responder = std::function<Reply(const std::string& method, const std::string& path)>;

    RecordingServer();
    ~RecordingServer();

    unsigned short Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    void SetResponder(Responder r);
    // "METHOD path" lines in arrival order.
    std::vector<std::string> Requests();
    void Clear();
    // Waits until at least n requests came (false after the time).
    bool WaitFor(size_t n, unsigned timeoutMs);

private:
    bool WaitReadable(SOCKET s);
    void AcceptLoop();
    void Serve(SOCKET s);

    SOCKET m_listen = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::thread m_accept;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_workers;
    std::vector<SOCKET> m_open;
    Responder m_responder;
    bool m_stop = false;
};
