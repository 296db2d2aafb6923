// A small HTTP server on 127.0.0.1 for the translation tests: it records
// every request (method, path and query, headers, body) and answers each
// with what the test set: a canned answer, a late one, a closed connection,
// or many megabytes.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest
{
    std::string method;
    std::string pathQuery;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
};

struct ServerAnswer
{
    int status = 200;
    std::string body;
    std::string extraHeaders;  // lines ending in "\r\n"
    DWORD delayMs = 0;         // before the status line
    bool closeAtOnce = false;  // the connection closed without a word
    size_t hugeBytes = 0;      // a body of this many bytes instead
};

class TranslaterServer
{
public:
    TranslaterServer();
    ~TranslaterServer();
    bool IsUp() const { return m_listen != INVALID_SOCKET; }
    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;

    void SetAnswer(const ServerAnswer& answer);
    // An answer chosen by the request (runs on the server's thread); it
    // takes the place of the fixed answer.
    void SetResponder(const std::function<ServerAnswer(const RecordedRequest&)>& responder);
    std::vector<RecordedRequest> Requests();
    void ClearRequests();

private:
    void Serve();
    void Handle(SOCKET s);

    SOCKET m_listen = INVALID_SOCKET;
    int m_port = 0;
    std::thread m_thread;
    std::vector<std::thread> m_handlers;
    std::mutex m_lock;
    ServerAnswer m_answer;
    std::function<ServerAnswer(const RecordedRequest&)> m_responder;
    std::vector<RecordedRequest> m_requests;
    volatile bool m_stop = false;
};
