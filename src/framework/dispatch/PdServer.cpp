// The helper's side of a dispatch session: it opens the pipe the client made
// for it, checks who made it, and serves until the client is done.
#include "YxGenI/ProcessDispatch.h"

#include "dispatch/PdSystem.h"

const CLSID CLSID_YxProcessDispatchServer = {
    0x4B1AD6F2, 0x8E2A, 0x4829, {0x99, 0x92, 0x63, 0x48, 0x3F, 0x04, 0x6D, 0xF1}};

YX_DEFINE_CLASS(YxProcessDispatchServer, CLSID_YxProcessDispatchServer, YX_CLASS_FLAG_THREADED, L"",
                IEntryPoint_YxProcessDispatchServer)

namespace {

const HRESULT kTimeout = HRESULT_FROM_WIN32(WAIT_TIMEOUT);  // 0x80070102

}  // namespace

YxProcessDispatchServer::~YxProcessDispatchServer()
{
    Clear();
    m_stream = nullptr;
}

HRESULT YxProcessDispatchServer::GetStream(IYxSeqStm** out)
{
    if (!out)
        return E_POINTER;
    *out = YxAddRef(m_stream.Get());
    return *out ? S_OK : YX_E_INVALID_STATE;
}

HRESULT YxProcessDispatchServer::OpenPipe(uint32_t timeoutMs)
{
    uint32_t remaining = timeoutMs;
    for (;;)
    {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HRESULT hr = YxPdOpenPipe(&pipe);
        if (SUCCEEDED(hr))
        {
            m_pipe = pipe;
            return YxPdPipeStmCreate(pipe, m_stream.GetAddressOf());
        }
        if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            return hr;
        if (!YxTimeoutStep(&remaining, 50, true))
            return kTimeout;
    }
}

HRESULT YxProcessDispatchServer::WaitForData(uint32_t timeoutMs)
{
    uint32_t remaining = timeoutMs;
    for (uint32_t polls = 0;; ++polls)
    {
        if (polls >= 10)
        {
            if (timeoutMs != INFINITE)
            {
                if (remaining < 11)
                    return kTimeout;
                remaining -= 10;
            }
            Sleep(10);
        }
        DWORD available = 0;
        if (!PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, nullptr))
        {
            DWORD err = GetLastError();
            // The client closed its end, or cut the pipe off.
            if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED)
                return S_FALSE;
            return YxHresFromWin32(err);
        }
        if (available)
            return S_OK;
    }
}

HRESULT STDMETHODCALLTYPE YxProcessDispatchServer::Serve(HMODULE module, uint32_t connectTimeoutMs)
{
    if (m_stream)
        return YX_E_INVALID_STATE;
    m_module = module;
    HRESULT hr = OpenPipe(connectTimeoutMs);
    if (SUCCEEDED(hr))
    {
        // Nothing is served before the peer is known.
        hr = YxPdCheckPipeServer(m_pipe);
        if (FAILED(hr))
            hr = E_ACCESSDENIED;
    }
    // A helper whose starter holds the pipe but sends nothing for the
    // time-out ends as well: it does not keep its rights around unused.
    DWORD lastActive = GetTickCount();
    while (SUCCEEDED(hr))
    {
        HRESULT wait = WaitForData(100);
        if (wait == kTimeout)
        {
            if (connectTimeoutMs != INFINITE && GetTickCount() - lastActive >= connectTimeoutMs)
                break;
            continue;
        }
        lastActive = GetTickCount();
        if (wait == S_FALSE)
        {
            hr = S_OK;
            break;
        }
        if (FAILED(wait))
        {
            hr = wait;
            break;
        }
        uint8_t code = 0;
        hr = ProcessOne(&code);
        if (SUCCEEDED(hr) && code == YX_PD_OP_END)
        {
            hr = S_OK;
            break;
        }
    }
    Clear();
    m_stream = nullptr;
    m_pipe = INVALID_HANDLE_VALUE;
    return hr;
}
