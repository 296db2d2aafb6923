/*
 * Provides a reference-counted engine object that keeps what the application gives it and pumps
 * the main thread's messages. YxStandInEngineCreate builds the object and its queue, and the
 * setters then store the log, state, application object and language. Run calls the start function
 * registered in g_rootStart with the stored application object and then stays in the message loop
 * until WM_QUIT. So SetAppObject and YxStandInEngineSetRootStart must be called before Run to have
 * an effect on it. Calls for items, modal windows and secured data answer with fixed error codes.
 */
#include "StandInEngine.h"

#include "YxGenI/SmartPtr.h"

#include <new>

namespace {

YxStandInRootStartFn g_rootStart = nullptr;

class CStandInEngine final : public IYxQuellixEngine
{
public:
    // The count starts at 1 for the creator, so YxStandInEngineCreate hands the pointer out
    // without another AddRef.
    CStandInEngine() : m_refs(1), m_queue(this) {}

    HRESULT Init() { return m_queue.Create(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualGUID(riid, __uuidof(IUnknown)) || IsEqualGUID(riid, __uuidof(IYxQuellixEngine)))
            *out = static_cast<IYxQuellixEngine*>(this);
        else if (IsEqualGUID(riid, __uuidof(IYxThrAsync)))
            *out = static_cast<IYxThrAsync*>(&m_queue);
        else
            return E_NOINTERFACE;
        // Counts on the engine for the queue's pointer too: m_queue is a member, so it lives
        // exactly as long as the engine.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE SetHost(IYxLog* sink, IYxQuellixEngineCb* host) override
    {
        m_sink.Assign(sink);
        m_host = host;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStateStorage(IYxPropStg* storage) override
    {
        m_state.Assign(storage);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAppObject(IYxDisp* app) override
    {
        m_app = app;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateData(bool) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SendEvent(uint32_t id, IYxDisp*, IUnknown*) override
    {
        if (m_sink && m_sink->IsOpen())
        {
            // The longest text is "Event 4294967295" with 16 characters and the terminator, so 32
            // are enough.
            wchar_t text[32];
            wsprintfW(text, L"Event %u", id);
            m_sink->Write(YX_LOG_INFO, L"Ui", text);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLocId(uint16_t language) override
    {
        m_language = language;
        return S_OK;
    }
    uint32_t STDMETHODCALLTYPE GetLocId() override { return m_language; }
    HRESULT STDMETHODCALLTYPE GetLocIdList(YX_VAL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(IYxPropStg*, const wchar_t* rootName, IUnknown*) override
    {
        // The name is only tested for null; which layout it names makes no difference here.
        if (!rootName)
            return E_INVALIDARG;
        if (g_rootStart)
        {
            HRESULT hr = g_rootStart(m_app);
            if (FAILED(hr) && m_sink && m_sink->IsOpen())
            {
                // The text always takes 14 characters, 8 hex digits and the terminator, 23 of the
                // 48.
                wchar_t text[48];
                wsprintfW(text, L"Root start: 0x%08X", static_cast<unsigned>(hr));
                m_sink->Write(YX_LOG_WARNING, L"Ui", text);
            }
        }
        // The root script's WaitForClose: the program's main loop.
        MSG msg;
        // GetMessageW returns 0 on WM_QUIT and -1 on an error, so BOOL is compared with both; a
        // plain truth test would loop on -1 with an unfilled msg.
        BOOL r;
        while ((r = ::GetMessageW(&msg, nullptr, 0, 0)) != 0 && r != -1)
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LoadItem(IUnknown** out, const wchar_t*, IUnknown*, YX_VAL*) override
    {
        if (out)
            *out = nullptr;
        return YX_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE RunModal(IUnknown*) override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        m_queue.Close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtWindowItem(IUnknown** out, HWND, const wchar_t*) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetItemsList(YX_VAL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSecuredDataValue(IUnknown*, eQuellixEngine_SecureDataLevel, const BYTE*, uint32_t,
                                                  YX_VAL*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetSecuredDataValue(IUnknown*, eQuellixEngine_SecureDataLevel, YX_VAL*, YxBsob*) override
    {
        return E_NOTIMPL;
    }

private:
    // Private, so that the object can end only through Release and never on the stack or by an
    // outside delete.
    ~CStandInEngine() = default;

    volatile LONG m_refs;
    CYxMainThreadQueue m_queue;
    YxP<IYxLog> m_sink;
    // The host is the application object, which outlives the engine; not counted.
    IYxQuellixEngineCb* m_host = nullptr;
    YxP<IYxPropStg> m_state;
    // Plain pointer without a reference: the application object has to stay alive while Run may
    // still pass it to the start function.
    IYxDisp* m_app = nullptr;
    uint16_t m_language = 1033;
};

}  // namespace

// Run reads the pointer once, before its loop, so a later change does not touch a running loop;
// null skips the start step.
void YxStandInEngineSetRootStart(YxStandInRootStartFn fn) { g_rootStart = fn; }

HRESULT YxStandInEngineCreate(IYxQuellixEngine** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* engine = new (std::nothrow) CStandInEngine();
    if (!engine)
        return E_OUTOFMEMORY;
    HRESULT hr = engine->Init();
    if (FAILED(hr))
    {
        // Drops the constructor's only reference, which deletes the half-made engine; the caller's
        // pointer is still null.
        engine->Release();
        return hr;
    }
    *out = engine;
    return S_OK;
}
