// The application base run in-process over a fake GUI engine: the engine's
// Run calls the test's "root script" on the main thread and then runs the
// main loop until WM_QUIT, as the real root layout does. Everything the
// engine is asked, the application's virtual operations and the trace lines
// go to one record, in order.
#pragma once

#include "CommonApp/App.h"
#include "CommonApp/MainThreadQueue.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace yxst {

class Record
{
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Has(const std::string& part);
    // Each part found in a line after the line of the part before it.
    bool InOrder(const std::vector<std::string>& parts, std::string* missing = nullptr);
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The process-wide trace sink while a test runs: every line into the record.
class RecordingLog : public IYxLog
{
public:
    explicit RecordingLog(Record& record) : m_record(record) {}
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override;
    bool STDMETHODCALLTYPE IsOpen() override { return true; }

private:
    Record& m_record;
};

class FakeEngine;
typedef std::function<void(FakeEngine& engine)> RootScript;

class FakeEngine final : public IYxQuellixEngine
{
public:
    FakeEngine(Record& record, RootScript script) : m_record(record), m_script(std::move(script)), m_queue(this) {}
    HRESULT Init() { return m_queue.Create(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override;

    HRESULT STDMETHODCALLTYPE SetHost(IYxLog* sink, IYxQuellixEngineCb* host) override;
    HRESULT STDMETHODCALLTYPE SetStateStorage(IYxPropStg*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetAppObject(IYxDisp* app) override;
    HRESULT STDMETHODCALLTYPE UpdateData(bool) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SendEvent(uint32_t id, IYxDisp*, IUnknown*) override;
    HRESULT STDMETHODCALLTYPE SetLocId(uint16_t) override { return S_OK; }
    uint32_t STDMETHODCALLTYPE GetLocId() override { return 1033; }
    HRESULT STDMETHODCALLTYPE GetLocIdList(YX_VAL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(IYxPropStg* storage, const wchar_t* rootName, IUnknown* scriptEngine) override;
    HRESULT STDMETHODCALLTYPE LoadItem(IUnknown**, const wchar_t*, IUnknown*, YX_VAL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunModal(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE GetExtWindowItem(IUnknown**, HWND, const wchar_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemsList(YX_VAL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSecuredDataValue(IUnknown*, eQuellixEngine_SecureDataLevel, const BYTE*, uint32_t,
                                                  YX_VAL*) override;
    // Records "Secured <value> on main|other"; the value is the call's number.
    HRESULT STDMETHODCALLTYPE SetSecuredDataValue(IUnknown*, eQuellixEngine_SecureDataLevel, YX_VAL* value,
                                                  YxBsob* out) override;

    IYxQuellixEngineCb* host = nullptr;
    IYxDisp* appObject = nullptr;
    // Set by the script: Run returns after the script without a main loop.
    bool skipLoop = false;
    // Sees every event with its parameters (the application object's tests).
    std::function<void(uint32_t id, IYxDisp* prms)> onEvent;
    DWORD mainThread = ::GetCurrentThreadId();

private:
    ~FakeEngine() = default;

    Record& m_record;
    RootScript m_script;
    CYxMainThreadQueue m_queue;
    volatile LONG m_refs = 1;
};

// The application's virtual operations recorded.
class TestApp : public CMainAppBaseImpl
{
public:
    explicit TestApp(Record& record) : m_record(record) {}
    HRESULT Init(const wchar_t* cmdLine, YxP<IYxPrm>& prms) override;
    HRESULT Uninit() override;
    void OnTimer(uint32_t intervalMs, uint32_t elapsedMs) override;
    void OnPowerChange(bool resumed) override;
    void OnHotKey(uint32_t id) override;

    std::mutex mutex;
    std::vector<uint32_t> timerElapsed;
    std::vector<uint32_t> timerInterval;
    std::vector<int> power;
    std::vector<uint32_t> hotKeys;

private:
    Record& m_record;
};
typedef CMainAppObjT<TestApp> TestAppObj;

// The settings the base reads.
class TestSettings : public IAppSettingsSource
{
public:
    HRESULT ReadLogEnable(bool* on) override
    {
        *on = logEnable;
        return S_OK;
    }
    HRESULT ReadRemoteCfg(YxBsob* out) override
    {
        out->Free();
        return remoteCfg.empty() ? S_FALSE : out->SetData(remoteCfg.data(), static_cast<UINT>(remoteCfg.size()));
    }
    bool logEnable = false;
    std::string remoteCfg;
};

class TestStatistics : public IAppStatistics
{
public:
    HRESULT Init(const wchar_t*, const uint16_t*, LANGID) override { return S_OK; }
    void Event(const char* category, const char* action, const char* label) override
    {
        events.push_back(std::string(category) + "/" + (action ? action : "") + "/" + (label ? label : ""));
    }
    void ScreenView(const char*) override {}
    void StartSender() override { ++senderStarts; }
    void End() override { ++ends; }
    void SetProtector(IYxCrypt* crypt) override { protector = crypt; }
    std::vector<std::string> events;
    IYxCrypt* protector = nullptr;
    int senderStarts = 0;
    int ends = 0;
};

class TestUpdateCheck : public IAppUpdateCheck
{
public:
    HRESULT Start() override
    {
        ++starts;
        return startResult;
    }
    int starts = 0;
    void Abort() override
    {
        ++aborts;
        if (endOnAbort)
            stuck = false;
    }
    bool Wait(DWORD timeoutMs) override
    {
        if (stuck && timeoutMs)
            ::Sleep(timeoutMs < 20 ? timeoutMs : 20);
        return !stuck;
    }
    HRESULT startResult = S_OK;
    // A check that never ends (an unreachable server), unless it is asked to
    // stop and endOnAbort is set.
    volatile bool stuck = false;
    volatile bool endOnAbort = false;
    volatile LONG aborts = 0;
};

// One run of the application with a fake engine whose root script is the
// test's body. The run's result; the record holds the rest.
struct AppRun
{
    Record record;
    TestSettings settings;
    TestUpdateCheck update;
    TestStatistics statistics;
    // A failure of the engine's creation instead of the engine.
    HRESULT engineFailure = S_OK;

    HRESULT Run(const std::function<void(TestApp& app, FakeEngine& engine)>& script);
    // The same with the program's own application object.
    HRESULT RunMainApp(const std::function<void(CMainAppBaseImpl& app, FakeEngine& engine)>& script,
                       const wchar_t* cmdLine = L"");
};

// Runs this thread's messages until the condition holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

}  // namespace yxst
