// The trace stream: log entries as lines of an output stream.
#include "YxGenI/StmTrace.h"

#include "YxGenI/Format.h"

// Turns each log entry into a narrow-character line on a sequential stream. Write builds the line
// in memory in a fixed order (time, ids, severity, component, message) and hands it over in one
// call, provided that no step of the building failed. One HRESULT travels by reference through the
// string calls, so a single test at the end covers them. InitApi has to come first: without a
// stream Write returns at once.
const CLSID CLSID_YxStmTrace = {0x5D808EDE, 0x7099, 0x4FCA, {0xAB, 0x48, 0x6A, 0xEE, 0x15, 0x2B, 0x8D, 0x48}};

YX_DEFINE_CLASS(YxStmTrace, CLSID_YxStmTrace, 0, L"", IEntryPoint_YxStmTrace)

namespace {

// File-time units per minute.
const int64_t kTicksPerMinute = 600000000;

// The stamp shows UTC, followed by the offset of local time from it. With local time two hours
// ahead, the difference is 72000000000 units, which divided by 600000000 gives 120 minutes and
// prints as (+02:00).
void AppendStamp(YxStrA& line, HRESULT& hr)
{
    FILETIME utc;
    ::GetSystemTimeAsFileTime(&utc);
    FILETIME local = utc;
    SYSTEMTIME st = {};
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&utc, &st))
    {
        // An earlier failure in hr is kept; this one is stored only when hr still reports success.
        if (SUCCEEDED(hr))
            hr = YxHresFromWin32(::GetLastError());
        return;
    }
    int64_t diff = static_cast<int64_t>(YxMakeUInt64(local)) - static_cast<int64_t>(YxMakeUInt64(utc));
    int64_t minutes = diff / kTicksPerMinute;
    char sign = minutes < 0 ? '-' : '+';
    // The sign comes off before the split into hours and minutes: -210 becomes 210 and prints as
    // -03:30, with no second minus sign.
    uint32_t magnitude = static_cast<uint32_t>(minutes < 0 ? -minutes : minutes);
    YxStrA stamp;
    stamp.FormatHr(hr, "%04u.%02u.%02u %02u:%02u:%02u.%03u(%c%02u:%02u)\t", st.wYear, st.wMonth, st.wDay, st.wHour,
                   st.wMinute, st.wSecond, st.wMilliseconds, sign, magnitude / 60, magnitude % 60);
    line.AssignHr(hr, stamp, YX_STROP_ADD);
}

// Only the low byte picks the letter, so flag bits above it do not change the result.
char SeverityLetter(uint32_t level)
{
    switch (level & 0xFFu)
    {
    case YX_LOG_INFO: return 'I';
    case YX_LOG_WARNING: return 'W';
    case YX_LOG_ERROR: return 'E';
    default: return 'N';
    }
}

}  // namespace

HRESULT YxStmTrace::InitApi(IYxSeqStm* stm, uint32_t flags)
{
    if (!stm)
        return E_INVALIDARG;
    m_flags = flags;
    m_stm.Assign(stm);
    m_processId = (flags & YX_STMTRACE_PROCESS) ? ::GetCurrentProcessId() : 0;
    return S_OK;
}

void STDMETHODCALLTYPE YxStmTrace::Write(uint32_t level, const wchar_t* component, const wchar_t* message)
{
    if (level == YX_LOG_NOOP || !m_stm)
        return;
    HRESULT hr = S_OK;
    YxStrA line;
    if (m_flags & YX_STMTRACE_TIME)
        AppendStamp(line, hr);
    if (m_flags & (YX_STMTRACE_THREAD | YX_STMTRACE_PROCESS))
    {
        YxStrA ids;
        // The colon tells the two ids apart: 0000ABCD: is a process alone, :00001234 a thread
        // alone.
        if (m_flags & YX_STMTRACE_PROCESS)
            ids.FormatHr(hr, "%08X:", m_processId);
        else
            ids.AssignPartHr(hr, ":", 1);
        line.AssignHr(hr, ids, YX_STROP_ADD);
        if (m_flags & YX_STMTRACE_THREAD)
        {
            ids.FormatHr(hr, "%08X", ::GetCurrentThreadId());
            line.AssignHr(hr, ids, YX_STROP_ADD);
        }
        line.AssignPartHr(hr, "\t", 1, YX_STROP_ADD);
    }
    if (m_flags & YX_STMTRACE_SEVERITY)
    {
        char severity[4] = {SeverityLetter(level), 0, 0, 0};
        UINT n = 1;
        if (level & YX_LOG_SENSITIVE)
            severity[n++] = 'S';
        severity[n++] = '\t';
        line.AssignPartHr(hr, severity, n, YX_STROP_ADD);
    }
    if (component)
        line.AssignPieceWHr(hr, YxStrPieceW(component, YX_SZ), YX_STROP_ADD);
    // Written without a component too, so that the message stays in its column.
    line.AssignPartHr(hr, "\t", 1, YX_STROP_ADD);
    // Every line break of the message becomes CR LF, as the file's own.
    const wchar_t* text = message ? message : L"";
    for (;;)
    {
        const wchar_t* lf = wcschr(text, L'\n');
        UINT n = lf ? static_cast<UINT>(lf - text) : YX_SZ;
        if (n)
            line.AssignPieceWHr(hr, YxStrPieceW(text, n), YX_STROP_ADD);
        line.AssignPartHr(hr, "\r\n", 2, YX_STROP_ADD);
        if (!lf)
            break;
        text = lf + 1;
    }
    if (FAILED(hr))
        return;
    ULONG done = 0;
    if (SUCCEEDED(m_stm->Write(line.GetBuffer(), line.GetLength(), &done)))
        m_stm->Commit(YX_STM_COMMIT_FLUSH);
}

HRESULT YxStmTraceCreate(IYxSeqStm* stm, uint32_t flags, IYxLog** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxP<IEntryPoint_YxStmTrace> ep;
    HRESULT hr = S_OK;
    ep.CreateFrom(&YxStmTrace::GetClassObject, &CLSID_YxStmTrace, &hr);
    if (FAILED(hr))
        return hr;
    *out = ep->CreateObject(&hr, nullptr, 0, nullptr, stm, flags);
    return hr;
}
