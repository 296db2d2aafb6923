// The update check: the thread CRedirectorDownloader fetches the remote
// configuration (a JSON document the maker publishes), keeps the last good
// copy in the user storage "RmtCfg" and hands the evaluated update
// information to the main thread.
//
// The configuration's server is a setting: the environment value
// TAVREL_RMTCFG_URL ("scheme://host[:port]", "https://www.velmora.com" by
// default; "http://127.0.0.1:PORT" is accepted). The path and the query are
// fixed.
#pragma once

#include "AppServices.h"
#include "YxGenI/InetHttp.h"
#include "YxGenI/Prm.h"
#include "YxGenI/ThrAsync.h"
#include "YxGenI/Thread.h"

#define YX_RMTCFG_URL_ENV L"TAVREL_RMTCFG_URL"
#define YX_RMTCFG_DEFAULT_SERVER "https://www.velmora.com"
// A configuration is a small JSON text; a body beyond this is refused.
#define YX_RMTCFG_MAX_BYTES (1u << 20)

// What the downloader needs of the application base.
struct IAppRemoteCfgSink
{
    // Any thread: the main-thread queue (false) with a reference, or null.
    virtual IYxThrAsync* GetAsyncQueue(bool pool) = 0;
    // Any thread: the product version (major, minor, sub-minor).
    virtual void GetProductVersion(uint16_t version[3]) = 0;
    // Main thread: the new update information (the base's ExtPrms).
    virtual HRESULT OnProductCfg(IYxPrm* extPrms) = 0;

protected:
    ~IAppRemoteCfgSink() {}
};

// The request's address for a server ("scheme://host[:port]", null: the
// setting) and a machine GUID.
HRESULT YxAppRemoteCfgUrl(const char* server, const char* machineGuid, YxStrA& out);

// A body that is a JSON object, read into a bag; anything else fails and
// gives no bag.
HRESULT YxAppParseRemoteCfg(const BYTE* data, uint32_t size, YxP<IYxPrm>& out);

// The update information of a parsed document (null: only the bag): every
// section but "Info" by reference, IsNewVersionAvailable (1 newer, 2 not;
// absent without "Info") and NewVersionInfo. Links that are not https
// addresses are dropped: the program opens them.
HRESULT YxAppEvalRemoteCfg(IYxPrm* doc, const uint16_t version[3], YxP<IYxPrm>& out);

// The stored copy (HKCU "...\RmtCfg", below the settings location).
HRESULT YxAppReadStoredRemoteCfg(uint64_t* modified, YxBsob* data);
HRESULT YxAppWriteStoredRemoteCfg(uint64_t modified, const BYTE* data, uint32_t size);

class CRedirectorDownloader : public YxThr, public IAppUpdateCheck
{
public:
    CRedirectorDownloader(CInetExHttp& session, IAppRemoteCfgSink* sink);
    ~CRedirectorDownloader();

    // The server ("scheme://host[:port]"); null or empty: the setting.
    HRESULT SetServer(const char* server);

    // IAppUpdateCheck. Start clears the abort flag of an earlier wait, so
    // that one aborted check does not end every later one at once.
    HRESULT Start() override;
    void Abort() override;
    bool Wait(DWORD timeoutMs) override;

    bool IsAbortRequested() const { return (m_flags & 1) != 0; }
    // The last check's result (S_FALSE: nothing changed).
    HRESULT GetLastResult() const { return m_lastHr; }

    DWORD ThrFunc() override;
    HRESULT CheckNewVersion();

private:
    CInetExHttp& m_session;
    IAppRemoteCfgSink* m_sink;
    YxStrA m_server;
    volatile LONG m_flags;
    volatile HRESULT m_lastHr;
};
