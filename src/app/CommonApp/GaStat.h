// Usage statistics over the Google Analytics Measurement Protocol (version 1).
//
// CGoogleAnalyticsStat sends each hit at once; CGoogleAnalyticsDelayedStat
// keeps hits in a protected in-memory queue, merges equal ones and sends them
// from its own thread within a burst and a session budget;
// CGoogleAnalyticsExceptionStat sends at once, for the crash reporter. Every
// hit is a POST whose whole content is the request path's query.
//
// The statistics server and the property id are settings: the environment
// values TAVREL_STATS_URL (the address the "collect" path is appended to,
// "https://www.google-analytics.com/" by default; "http://127.0.0.1:PORT/"
// is accepted) and TAVREL_STATS_TID (the property id).
#pragma once

#include "AppServices.h"
#include "YxGenI/CryptDataBlob.h"
#include "YxGenI/CryptItf.h"
#include "YxGenI/InetHttp.h"
#include "YxGenI/Thread.h"

#include <deque>
#include <vector>

#define YX_GASTAT_DEFAULT_URL "https://www.google-analytics.com/"
#define YX_GASTAT_DEFAULT_TID "UA-70455118-1"
#define YX_GASTAT_URL_ENV L"TAVREL_STATS_URL"
#define YX_GASTAT_TID_ENV L"TAVREL_STATS_TID"

// The statistics server's address: the environment value, else the default.
HRESULT YxGaStatGetServerUrl(YxStrA& out);
HRESULT YxGaStatGetPropertyId(YxStrA& out);

class CGoogleAnalyticsStat
{
public:
    // Called with true right before each send and with false right after it.
    struct CB
    {
        virtual void OnGaStatSend(bool before) = 0;

    protected:
        ~CB() {}
    };
    // What a send asks between its steps.
    struct Abort
    {
        virtual bool IsAborted() = 0;

    protected:
        ~Abort() {}
    };
    // A text with the index of the custom dimension that carries it.
    struct IdPrm
    {
        const char* text;
        uint32_t index;
    };
    // Where the system's screen and version come from (tests give their own).
    typedef HRESULT (*OsInfoFn)(YX_OS_INFO* info, uint32_t flags);
    typedef DWORD(WINAPI* ClockFn)();

    CGoogleAnalyticsStat(CInetExHttp& session, CB* cb, bool sessionControl, bool merge);
    virtual ~CGoogleAnalyticsStat();
    CGoogleAnalyticsStat(const CGoogleAnalyticsStat&) = delete;
    CGoogleAnalyticsStat& operator=(const CGoogleAnalyticsStat&) = delete;

    // The server ("scheme://host[:port]/[path/]"); null or empty: the
    // setting. Before Init.
    HRESULT SetServer(const char* url);
    static void SetOsInfoFn(OsInfoFn fn);
    // The clock of queue times and of the session budget's reset (tests).
    void SetClock(ClockFn fn) { m_clock = fn ? fn : &::GetTickCount; }

    HRESULT Init(const char* appName, const char* appId, const uint16_t version[4], const char* suffix, LANGID lang,
                 const char* propertyId, IdPrm clientId, IdPrm userId, IdPrm dim1, IdPrm dim2);
    // label may be null; it may be a typed word, so its copies are wiped.
    HRESULT Event(const char* category, const char* action, const char* label, uint32_t value);
    HRESULT ScreenView(const char* name, uint32_t value);
    HRESULT Exception(const char* description, uint32_t fatal);
    HRESULT SessionControl(bool start);
    // Sends (or, delayed, queues) one hit text.
    virtual HRESULT Hit(const char* hit, uint32_t value);
    // One request on the connection (opened on first use and kept in it).
    HRESULT Send(YxP<CInetExHttp::Connection, IUnknown>& connection, const char* hit, uint32_t value,
                 uint32_t queueTimeMs, Abort* abort);

    const YxStrA& GetCommonParams() const { return m_common; }

protected:
    DWORD Now() const { return m_clock(); }

    CInetExHttp& m_session;
    CB* m_cb;
    bool m_sessionControl;
    bool m_merge;
    YxStrA m_common;
    YxStrA m_serverHost;
    YxStrA m_serverPath;  // the path before "collect", with its slashes
    INTERNET_PORT m_serverPort;
    bool m_serverSecure;
    ClockFn m_clock;
};

class CGoogleAnalyticsExceptionStat : public CGoogleAnalyticsStat
{
public:
    CGoogleAnalyticsExceptionStat(CInetExHttp& session, CB* cb) : CGoogleAnalyticsStat(session, cb, false, false) {}
};

class CGoogleAnalyticsDelayedStat : public CGoogleAnalyticsStat
{
public:
    // An index entry: the queue item, found by its stored bytes.
    struct DataIdxItem;

    CGoogleAnalyticsDelayedStat(CInetExHttp& session, CB* cb, uint32_t resetPeriodMs, uint32_t capacity,
                                bool drainAtStop);
    ~CGoogleAnalyticsDelayedStat() override;

    // The crypt object whose memory protection keeps queued texts (null:
    // plain). Before the first hit.
    void SetProtector(IYxCrypt* crypt) { m_protector.Assign(crypt); }

    HRESULT Hit(const char* hit, uint32_t value) override;
    HRESULT StartSender(bool flush);
    // Queues the session's end, flushes and stops.
    HRESULT End();
    void Stop();

    // For tests: queued items and the budgets.
    uint32_t GetQueueCount();
    bool IsSenderRunning() const { return !m_thread.Wait(0); }
    HRESULT GetLastRunResult() const { return m_lastRunHr; }

private:
    struct Item
    {
        CYxCryptDataBlob stored;
        bool plain = false;
        uint32_t count = 0;
        DWORD queueTime = 0;
    };
    class Sender : public YxThr, public Abort
    {
    public:
        explicit Sender(CGoogleAnalyticsDelayedStat& owner) : m_owner(owner) {}
        ~Sender() { Close(); }
        DWORD ThrFunc() override;
        bool IsAborted() override;

    private:
        CGoogleAnalyticsDelayedStat& m_owner;
    };
    friend class Sender;

    HRESULT RunSender();
    // Under the lock.
    void RemoveItem(Item* item);
    std::vector<Item*>::iterator FindIndex(const BYTE* data, uint32_t size);

    uint32_t m_resetPeriod;
    uint32_t m_capacity;
    bool m_drainAtStop;
    volatile LONG m_running;
    DWORD m_lastSend;
    uint32_t m_burst;
    uint32_t m_session;
    HRESULT m_lastRunHr;
    YxP<IYxCrypt> m_protector;
    CRITICAL_SECTION m_lock;
    std::deque<Item*> m_queue;
    std::vector<Item*> m_index;  // by stored bytes: length first, then bytes
    Sender m_thread;
};

// The application base's statistics service: one delayed client with the
// application's values (client id = the machine GUID as dimension 1, the
// device description as dimension 3, the system's name as dimension 4).
class CAppGaStatistics : public IAppStatistics, private CGoogleAnalyticsStat::CB
{
public:
    explicit CAppGaStatistics(CInetExHttp& session, CGoogleAnalyticsStat::CB* cb = nullptr);
    ~CAppGaStatistics();

    CGoogleAnalyticsDelayedStat& GetClient() { return m_client; }

    HRESULT Init(const wchar_t* productName, const uint16_t version[4], LANGID language) override;
    void Event(const char* category, const char* action, const char* label) override;
    void ScreenView(const char* name) override;
    void StartSender() override;
    void End() override;
    void SetProtector(IYxCrypt* crypt) override { m_client.SetProtector(crypt); }

private:
    void OnGaStatSend(bool before) override;

    CGoogleAnalyticsStat::CB* m_cb;
    CGoogleAnalyticsDelayedStat m_client;
};
