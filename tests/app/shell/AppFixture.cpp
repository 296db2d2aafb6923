/*
 * Runs an application object against a fake script engine and writes down, as lines of text in one
 * record, what the two do and log. A run puts a FakeEngine into a global slot, and the application
 * fetches it through the creation function in its services. The engine's Run then calls the test's
 * script and pumps messages until the quit message, unless told to skip the loop. Tests look at
 * the record afterwards, by single lines or by their order. The slot is a plain global, so runs
 * must follow one another and not overlap.
 */
#include "AppFixture.h"

#include "MainApp.h"
#include "ShellTestUtil.h"

namespace yxst {

namespace {

// The engine the next creation hands out.
FakeEngine* g_nextEngine = nullptr;
// When set to a failure, creation returns it before touching the slot, so the waiting engine stays
// there for the run to release.
HRESULT g_engineFailure = S_OK;

// Hands over the engine together with its first reference and empties the slot. A second creation
// in the same run therefore gets E_UNEXPECTED and not the same engine again.
HRESULT CreateFakeEngine(IYxQuellixEngine** out)
{
    *out = nullptr;
    if (FAILED(g_engineFailure))
        return g_engineFailure;
    if (!g_nextEngine)
        return E_UNEXPECTED;
    *out = g_nextEngine;
    g_nextEngine = nullptr;
    return S_OK;
}

// Null gives an empty string, and each character outside ASCII becomes a question mark, so tests
// should search for ASCII parts only.
std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (const wchar_t* p = text ? text : L""; *p; ++p)
        out += *p < 128 ? static_cast<char>(*p) : '?';
    return out;
}

}  // namespace

bool Record::Has(const std::string& part)
{
    for (const std::string& l : Lines())
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// Other lines may lie between the parts. With lines A, B, C the parts A, C are found, while C, A
// fails with A as the missing one, because the search does not go back.
bool Record::InOrder(const std::vector<std::string>& parts, std::string* missing)
{
    std::vector<std::string> lines = Lines();
    size_t at = 0;
    for (const std::string& p : parts)
    {
        while (at < lines.size() && lines[at].find(p) == std::string::npos)
            ++at;
        if (at == lines.size())
        {
            if (missing)
                *missing = p;
            return false;
        }
        // A line serves one part only, so the same part given twice needs two lines.
        ++at;
    }
    return true;
}

void RecordingLog::Write(uint32_t, const wchar_t* component, const wchar_t* message)
{
    m_record.Add(Narrow(component) + ": " + Narrow(message));
}

// Asking for the queue gives out a member of the engine, and the reference is counted on the
// engine, which keeps that member alive.
STDMETHODIMP FakeEngine::QueryInterface(REFIID riid, void** out)
{
    *out = nullptr;
    if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(IYxQuellixEngine)))
        *out = static_cast<IYxQuellixEngine*>(this);
    else if (IsEqualGUID(riid, __uuidof(IYxThrAsync)))
        *out = static_cast<IYxThrAsync*>(&m_queue);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) FakeEngine::Release()
{
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0)
    {
        // Recorded before the delete, while m_record can still be reached through the object.
        // Tests can tell from this line that no reference was left over.
        m_record.Add("engine: Released");
        delete this;
    }
    return static_cast<ULONG>(n);
}

HRESULT FakeEngine::SetHost(IYxLog*, IYxQuellixEngineCb* h)
{
    host = h;
    m_record.Add("engine: SetHost");
    return S_OK;
}

HRESULT FakeEngine::SetAppObject(IYxDisp* app)
{
    appObject = app;
    m_record.Add("engine: SetAppObject");
    return S_OK;
}

HRESULT FakeEngine::SendEvent(uint32_t id, IYxDisp* prms, IUnknown*)
{
    m_record.Add("engine: Event " + std::to_string(id));
    if (onEvent)
        onEvent(id, prms);
    return S_OK;
}

HRESULT FakeEngine::Run(IYxPropStg*, const wchar_t* rootName, IUnknown*)
{
    m_record.Add("engine: Run " + Narrow(rootName));
    // The script runs before the loop, on the same thread. It has to post or arrange the quit
    // message, or set skipLoop, or the loop below waits on. A quit posted here is found by the
    // first GetMessageW that reaches it.
    if (m_script)
        m_script(*this);
    if (!skipLoop)
    {
        MSG msg;
        // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    m_record.Add("engine: Run returns");
    return S_OK;
}

HRESULT FakeEngine::Close()
{
    m_record.Add("engine: Close");
    m_queue.Close();
    return S_OK;
}

HRESULT FakeEngine::GetSecuredDataValue(IUnknown*, eQuellixEngine_SecureDataLevel, const BYTE*, uint32_t count,
                                        YX_VAL* out)
{
    m_record.Add("engine: GetSecured " + std::to_string(count));
    // Returns the byte count as the value, so the caller can see that its data arrived in full
    // length.
    return out ? out->SetUInt32(count) : E_POINTER;
}

HRESULT FakeEngine::SetSecuredDataValue(IUnknown*, eQuellixEngine_SecureDataLevel, YX_VAL* value, YxBsob*)
{
    // Notes the thread so that tests can check where the call was made. A null value is recorded
    // as 0.
    const bool main = GetCurrentThreadId() == mainThread;
    m_record.Add("engine: Secured " + std::to_string(value ? value->GetUInt32(0) : 0) +
                 (main ? " on main" : " on other"));
    return S_OK;
}

HRESULT TestApp::Init(const wchar_t* cmdLine, YxP<IYxPrm>& prms)
{
    m_record.Add("app: Init");
    return CMainAppBaseImpl::Init(cmdLine, prms);
}

// Unlike Init, this does not call the base class.
HRESULT TestApp::Uninit()
{
    m_record.Add("app: Uninit");
    return S_OK;
}

void TestApp::OnTimer(uint32_t intervalMs, uint32_t elapsedMs)
{
    {
        // The lock covers only the two lists and is released before the base class does its own
        // work.
        std::lock_guard<std::mutex> lock(mutex);
        timerElapsed.push_back(elapsedMs);
        timerInterval.push_back(intervalMs);
    }
    CMainAppBaseImpl::OnTimer(intervalMs, elapsedMs);
}

void TestApp::OnPowerChange(bool resumed) { power.push_back(resumed ? 1 : 0); }

void TestApp::OnHotKey(uint32_t id) { hotKeys.push_back(id); }

// The engine's script is wrapped so that it also gets the application. S_OK from the engine's Init
// is followed by the hand-over and the application's Run, whose result is returned.
HRESULT AppRun::Run(const std::function<void(TestApp& app, FakeEngine& engine)>& script)
{
    RecordingLog sink(record);
    YxSetTraceSink(&sink);
    HRESULT hr;
    {
        // The inner block ends the application's life while the log sink is still installed, so
        // lines written during its destruction are recorded too.
        TestAppObj app(record);
        FakeEngine* engine = new FakeEngine(record, [&](FakeEngine& e) { script(app, e); });
        hr = engine->Init();
        if (SUCCEEDED(hr))
        {
            g_nextEngine = engine;
            g_engineFailure = engineFailure;
            AppServices services = {&statistics, &update, &settings, &CreateFakeEngine};
            app.SetServices(services);
            hr = app.Run(L"");
        }
        // Still filled when the application gave up before creating an engine or the creation was
        // made to fail. The reference nobody took is dropped here, so the next run starts with an
        // empty slot.
        if (g_nextEngine)
        {
            g_nextEngine->Release();
            g_nextEngine = nullptr;
        }
        g_engineFailure = S_OK;
    }
    YxSetTraceSink(nullptr);
    return hr;
}

// Like Run, but with the program's real application class and a command line, and without the
// engineFailure setting.
HRESULT AppRun::RunMainApp(const std::function<void(CMainAppBaseImpl& app, FakeEngine& engine)>& script,
                           const wchar_t* cmdLine)
{
    RecordingLog sink(record);
    YxSetTraceSink(&sink);
    HRESULT hr;
    {
        CMainAppObjT<CMainAppImpl> app;
        FakeEngine* engine = new FakeEngine(record, [&](FakeEngine& e) { script(app, e); });
        hr = engine->Init();
        if (SUCCEEDED(hr))
        {
            g_nextEngine = engine;
            AppServices services = {&statistics, &update, &settings, &CreateFakeEngine};
            app.SetServices(services);
            hr = app.Run(cmdLine);
        }
        if (g_nextEngine)
        {
            g_nextEngine->Release();
            g_nextEngine = nullptr;
        }
    }
    YxSetTraceSink(nullptr);
    return hr;
}

// The condition is tested before the time, so one that already holds gives true even with a
// timeout of 0. Messages are pumped between the tests because the awaited change may itself arrive
// as a message on this thread.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done())
    {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Pump(10);
    }
    return true;
}

}  // namespace yxst
