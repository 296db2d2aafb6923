// The application's side of a dispatch session: it decides whether a helper
// is needed, starts it (elevated when needed), makes its pipe and hands out
// the root object.
#include "YxGenI/ProcessDispatch.h"

#include "YxGenI/Launch.h"
#include "YxGenI/Paths.h"
#include "YxGenI/SysInfo.h"
#include "YxGenI/Transfer.h"
#include "dispatch/PdSystem.h"

// Runs the application's end of a session with a helper process, or does without one. Init settles
// which it is, and GetRoot follows that choice: it asks the helper for the root or creates it in
// this process. Start launches the helper and then connects, because the pipe is made for the id
// of the process just started. Stop sends the end request while the stream still exists and then
// disconnects. The stream, the pipe handle and the process belong together and are replaced as a
// set.
const CLSID CLSID_YxProcessDispatchClient = {
    0x239C889D, 0x9A68, 0x44B9, {0xB2, 0xC8, 0x2A, 0xA8, 0x8F, 0x5F, 0x29, 0xB6}};

YX_DEFINE_CLASS(YxProcessDispatchClient, CLSID_YxProcessDispatchClient, YX_CLASS_FLAG_THREADED, L"",
                IEntryPoint_YxProcessDispatchClient)

namespace {

const HRESULT kTimeout = HRESULT_FROM_WIN32(WAIT_TIMEOUT);                  // 0x80070102
// The one write error Connect takes as "not yet" and retries: no client has opened the pipe so
// far.
const HRESULT kPipeListening = HRESULT_FROM_WIN32(ERROR_PIPE_LISTENING);    // 0x80070218
const HRESULT kProcessAborted = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);  // 0x8007042B

HRESULT ShellRunAs(YxThrHnd& process, const wchar_t* file, const wchar_t* parameters)
{
    return YxShellExecuteRunAs(process, file, parameters, L"runas", nullptr, SW_SHOWNORMAL);
}

YxPdRunAsFn g_runAs = &ShellRunAs;

}  // namespace

// Hands back the previous launcher so that a caller can restore it. Null selects the default, so
// g_runAs is never null.
YxPdRunAsFn YxPdSetRunAs(YxPdRunAsFn fn)
{
    YxPdRunAsFn old = g_runAs;
    g_runAs = fn ? fn : &ShellRunAs;
    return old;
}

YxProcessDispatchClient::~YxProcessDispatchClient() { Stop(); }

// Returns S_FALSE when no helper is used and S_OK when one is running.
HRESULT YxProcessDispatchClient::Init(HMODULE module, const wchar_t* fileName, const wchar_t* parameters,
                                      uint32_t timeoutMs, uint32_t flags)
{
    uint32_t stored = 0;
    if (flags & YX_PDCLIENT_ELEVATE_IF_NEEDED)
    {
        HRESULT hr = YxIsElevationNeeded();
        if (FAILED(hr))
            return hr;
        // Only S_OK means that elevation is needed; another success code leaves the flag off.
        if (hr == S_OK)
            stored |= YX_PDCLIENT_ELEVATED;
    }
    HRESULT hr = S_OK;
    m_fileName.AssignPartHr(hr, fileName, YX_SZ);
    m_parameters.AssignPartHr(hr, parameters, YX_SZ);
    if (FAILED(hr))
        return hr;
    // Start takes a missing buffer as "run the module's own file", so a null name must not remain
    // as an empty text.
    if (!fileName)
        m_fileName.Free();
    m_module = module;
    m_timeoutMs = timeoutMs;
    m_flags = stored;
    if (!(flags & YX_PDCLIENT_START_NOW) && !(stored & YX_PDCLIENT_ELEVATED))
        return S_FALSE;
    // Set before Start, so that GetRoot does not fall back to an object in this process when the
    // start fails.
    m_useHelper = true;
    hr = Start();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT YxProcessDispatchClient::GetStream(IYxSeqStm** out)
{
    if (!out)
        return E_POINTER;
    *out = YxAddRef(m_stream.Get());
    return *out ? S_OK : YX_E_INVALID_STATE;
}

HRESULT YxProcessDispatchClient::Start()
{
    if (m_stream)
    {
        if (SUCCEEDED(GetBroken()))
        {
            // GetBroken knows only of failures already met. Writing one mark also finds a pipe
            // that has closed since, and the peer skips a mark between requests.
            const BYTE probe = YX_PD_OP_MARK;
            if (SUCCEEDED(YxStmWriteExact(m_stream, &probe, 1)))
                return S_OK;
        }
        Disconnect();
    }
    HRESULT hr = S_OK;
    YxStrW path = YxGetModuleFileName(m_module, &hr);
    if (FAILED(hr))
        return hr;
    if (m_fileName.GetBuffer())
    {
        // The name is taken relative to the module's folder: helper.exe beside C:\App\main.dll
        // becomes C:\App\helper.exe.
        YxStrW folder = YxPathGetDirectory(path.GetBuffer());
        folder.AppendPathPartHr(hr, m_fileName.GetBuffer());
        if (FAILED(hr))
            return hr;
        path = static_cast<YxStrW&&>(folder);
    }
    hr = StartProcess(path);
    if (FAILED(hr))
        return hr;
    hr = Connect(m_timeoutMs);
    if (FAILED(hr))
    {
        // The helper that did not connect is left to its own time-out.
        m_process.Close();
        return hr;
    }
    return S_OK;
}

HRESULT YxProcessDispatchClient::StartProcess(const YxStrW& path)
{
    m_process.Close();
    HRESULT hr = (m_flags & YX_PDCLIENT_ELEVATED)
                     ? g_runAs(m_process, path.GetBuffer(), m_parameters.GetBuffer())
                     : YxCreateProcess(m_process, path.GetBuffer(), m_parameters.GetBuffer());
    if (FAILED(hr))
    {
        m_process.Close();
        return hr;
    }
    // A launch can succeed without yielding a process handle, and Connect needs one.
    if (!m_process.IsSet())
        return E_FAIL;
    HRESULT copy = S_OK;
    m_startedPath.AssignPartHr(copy, path.GetBuffer(), YX_SZ);
    return copy;
}

HRESULT YxProcessDispatchClient::Connect(uint32_t timeoutMs)
{
    const DWORD helperId = GetProcessId(m_process);
    if (!helperId)
        return YxHresFromWin32(GetLastError());
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HRESULT hr = YxPdCreatePipe(helperId, (m_flags & YX_PDCLIENT_ELEVATED) != 0, &pipe);
    if (FAILED(hr))
        return hr;
    YxP<IYxSeqStm> stm;
    hr = YxPdPipeStmCreate(pipe, stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    uint32_t remaining = timeoutMs;
    for (;;)
    {
        const BYTE probe = YX_PD_OP_MARK;
        hr = YxStmWriteExact(stm, &probe, 1);
        if (SUCCEEDED(hr))
            break;
        if (hr != kPipeListening)
            return hr;
        // A wait that succeeds: the helper has ended (its exit code may well
        // be STILL_ACTIVE's number, which tells nothing).
        if (m_process.Wait(0))
        {
            // An exit code that reads as a failed HRESULT is passed on, such as 0x80070005. Codes
            // like 0 or 1 would look like success and become kProcessAborted.
            const HRESULT code = static_cast<HRESULT>(m_process.GetProcessExitCode());
            return FAILED(code) ? code : kProcessAborted;
        }
        if (!YxTimeoutStep(&remaining, 50, true))
            return kTimeout;
    }
    // The stream is published only after this check, so no request or object reference reaches a
    // client that fails it.
    if (FAILED(YxPdCheckPipeClient(pipe, m_process, m_startedPath.GetBuffer())))
        return E_ACCESSDENIED;
    m_stream = stm;
    m_pipe = pipe;
    ResetBroken();
    return S_OK;
}

void YxProcessDispatchClient::Disconnect()
{
    // Comes first so that proxies released from here on belong to an ended session and send
    // nothing.
    Clear();
    // Calls still open hold the stream: cut the pipe off under them, so that
    // they fail at once and the helper sees its end.
    if (m_pipe != INVALID_HANDLE_VALUE && IsBusy())
        DisconnectNamedPipe(m_pipe);
    // Our hold on the stream goes before the wait below, since the helper ends when its pipe
    // closes.
    m_pipe = INVALID_HANDLE_VALUE;
    m_stream = nullptr;
    if (m_process.IsSet())
    {
        // A helper that does not end after its pipe closed is not waited for
        // forever.
        m_process.Wait(m_timeoutMs ? m_timeoutMs : INFINITE);
        m_process.Close();
    }
}

void YxProcessDispatchClient::Stop()
{
    if (m_stream)
        SendEnd();
    Disconnect();
}

HRESULT STDMETHODCALLTYPE YxProcessDispatchClient::GetRoot(IYxDisp** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (m_useHelper)
        return QueryRoot(out);
    return CreateRoot(m_module, out);
}
