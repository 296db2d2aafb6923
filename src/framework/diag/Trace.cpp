// Trace scopes and the process-wide trace sink.
#include "YxGenI/Trace.h"

#include "YxGenI/Format.h"

#include <atomic>

// --- process-wide sink -------------------------------------------------------------

namespace {

// A static SRW lock needs no construction, so scopes in code that runs before
// the entry point find it ready.
SRWLOCK g_sinkLock = SRWLOCK_INIT;
// Holds one reference to the current log. It is atomic so that YxGetTraceSink can test for null
// without the lock; replacing it and taking a reference from it both need g_sinkLock.
std::atomic<IYxLog*> g_sink{nullptr};

}  // namespace

// Takes its own reference before publishing the sink, so the caller may release its one at once.
// Null switches tracing off.
void YxSetTraceSink(IYxLog* sink)
{
    YxAddRef(sink);
    ::AcquireSRWLockExclusive(&g_sinkLock);
    IYxLog* old = g_sink.exchange(sink);
    ::ReleaseSRWLockExclusive(&g_sinkLock);
    // Released outside the lock: the log's last release closes its file.
    if (old)
        old->Release();
}

bool YxGetTraceSink(YxP<IYxLog>& out)
{
    out = nullptr;
    // The silent case costs one load; the reference is taken under the lock.
    if (!g_sink.load(std::memory_order_acquire))
        return false;
    ::AcquireSRWLockShared(&g_sinkLock);
    // The shared lock keeps YxSetTraceSink from dropping the last reference between this load and
    // the moment out owns one. The lock also gives the ordering, so a relaxed load is enough.
    out.Assign(g_sink.load(std::memory_order_relaxed));
    ::ReleaseSRWLockShared(&g_sinkLock);
    // Asked outside the lock, on the reference now held. A closed log counts as no sink, and out
    // goes back null.
    if (out && !out->IsOpen())
        out = nullptr;
    return out.Get() != nullptr;
}

// --- base ----------------------------------------------------------------------------

CYxTraceBase::CYxTraceBase() : m_sink(nullptr), m_flags(0) {}

// Derived destructors run before this one, so they still find the sink and the texts when they
// write their closing line.
CYxTraceBase::~CYxTraceBase()
{
    m_extra.Free();
    m_text.Free();
    m_component.Free();
    if (m_sink)
        m_sink->Release();
    m_sink = nullptr;
}

// A null or closed sink is ignored and the previous one stays in use.
void CYxTraceBase::SetSink(IYxLog* sink)
{
    if (!sink || !sink->IsOpen())
        return;
    // The new reference is taken before the old one is dropped, so setting the same sink again
    // cannot destroy it.
    YxAddRef(sink);
    if (m_sink)
        m_sink->Release();
    m_sink = sink;
}

void CYxTraceBase::SetGlobalSink()
{
    YxP<IYxLog> sink;
    if (YxGetTraceSink(sink))
    {
        if (m_sink)
            m_sink->Release();
        // Detach passes on the reference that YxGetTraceSink took, so no further one is added
        // here.
        m_sink = sink.Detach();
    }
}

uint32_t CYxTraceBase::Level(uint32_t level) const
{
    return (m_flags & YX_TRACE_SENSITIVE) ? (level | YX_LOG_SENSITIVE) : level;
}

// The texts of a sensitive scope (typed text, secrets) live only in blocks
// that are zeroed when freed.
void CYxTraceBase::MarkSensitive(YxStrW& text) const
{
    if (m_flags & YX_TRACE_SENSITIVE)
        text.SetWipeOnFree(YX_WIPE_ON_FREE);
}

void CYxTraceBase::Begin(const wchar_t* component, const wchar_t* text, uint32_t flags)
{
    // Stored before anything else because MarkSensitive and Level read it. Only the low eight bits
    // of the flags are kept.
    m_flags = static_cast<uint8_t>(flags);
    if (!m_sink)
        return;
    // Trace writing never changes the operation's result: failures here only
    // cost the line.
    m_component.AssignPart(component);
    // The mark goes on while the string is still without the new text, so the text never sits in
    // an unmarked block.
    MarkSensitive(m_text);
    m_text.AssignPart(text);
    if (m_flags & YX_TRACE_BEGIN)
    {
        YxStrW line;
        HRESULT hr = S_OK;
        MarkSensitive(line);
        line.AssignPartHr(hr, YxStrOrEmptyW(m_text.GetStr()), YX_SZ)
            .AssignPartHr(hr, L" begin...", YX_SZ, YX_STROP_ADD);
        if (SUCCEEDED(hr))
            m_sink->Write(Level(YX_LOG_INFO), m_component.GetStr(), YxStrOrEmptyW(line.GetStr()));
    }
}

void CYxTraceBase::SetExtra(const wchar_t* text)
{
    if (!m_sink)
        return;
    MarkSensitive(m_extra);
    m_extra.AssignPart(text);
}

// Joins the stored text, the optional end word, the suffix and the extra text. With text Copy,
// YX_TRACE_BEGIN set, suffix ": 5" and extra retry, the line reads "Copy end: 5, retry".
void CYxTraceBase::WriteEnd(uint32_t level, const wchar_t* suffix)
{
    if (!m_sink)
        return;
    HRESULT hr = S_OK;
    YxStrW line;
    MarkSensitive(line);
    line.AssignPartHr(hr, YxStrOrEmptyW(m_text.GetStr()), YX_SZ);
    if (m_flags & YX_TRACE_BEGIN)
        line.AssignPartHr(hr, L" end", YX_SZ, YX_STROP_ADD);
    if (suffix)
        line.AssignPartHr(hr, suffix, YX_SZ, YX_STROP_ADD);
    if (m_extra.GetLength())
    {
        line.AssignPartHr(hr, L", ", YX_SZ, YX_STROP_ADD);
        line.AssignHr(hr, m_extra, YX_STROP_ADD);
    }
    if (SUCCEEDED(hr))
        m_sink->Write(Level(level), m_component.GetStr(), YxStrOrEmptyW(line.GetStr()));
}

// --- plain, number and duration scopes ----------------------------------------------

CYxTrace::~CYxTrace() { WriteEnd(YX_LOG_INFO, nullptr); }

void CYxTraceUInt::Begin(uint32_t* result, const wchar_t* component, const wchar_t* text, uint32_t flags)
{
    // Only the address is kept and the number is read in the destructor. The variable must
    // therefore outlive the scope object, that is, be declared before it.
    m_result = result;
    CYxTraceBase::Begin(component, text, flags);
}

CYxTraceUInt::~CYxTraceUInt()
{
    if (!m_sink)
        return;
    YxStrW suffix;
    HRESULT hr = S_OK;
    suffix.FormatHr(hr, L": %u", m_result ? *m_result : 0u);
    if (SUCCEEDED(hr))
        WriteEnd(YX_LOG_INFO, suffix.GetStr());
}

HRESULT CYxTraceDurationRtn::GetText(YxStrW& out) const
{
    DWORD elapsed = YxTickDiff(::GetTickCount(), m_start);
    float seconds = static_cast<float>(elapsed) / 1000.0f;
    HRESULT hr = S_OK;
    out.FormatHr(hr, L"duration %.3f second(s)", static_cast<double>(seconds));
    return hr;
}

void CYxTraceDuration::Begin(const wchar_t* component, const wchar_t* text, uint32_t flags)
{
    // The clock starts before the opening line is written, so the time that takes is part of the
    // duration.
    Start();
    CYxTraceBase::Begin(component, text, flags);
}

CYxTraceDuration::~CYxTraceDuration()
{
    if (!m_sink)
        return;
    YxStrW duration;
    if (FAILED(GetText(duration)))
        return;
    YxStrW suffix;
    HRESULT hr = S_OK;
    suffix.FormatHr(hr, L": %s", YxStrOrEmptyW(duration.GetStr()));
    if (SUCCEEDED(hr))
        WriteEnd(YX_LOG_INFO, suffix.GetStr());
}

// --- HRESULT scopes --------------------------------------------------------------

CYxTraceHRES::CYxTraceHRES(HRESULT* watched, const wchar_t* component, const wchar_t* text, uint32_t flags)
    : m_watched(nullptr), m_describer(nullptr), m_written(false)
{
    // The sink has to be set before Begin, which writes no opening line and stores no text without
    // one.
    SetGlobalSink();
    Begin(watched, component, text, flags, &YxGetHresMessage);
}

// End asks GetExtraText, and during this destructor the call reaches this class's version, no
// longer a derived one. A class that overrides it therefore calls End in its own destructor, and
// m_written keeps this second call from repeating the line.
CYxTraceHRES::~CYxTraceHRES() { End(); }

void CYxTraceHRES::Begin(HRESULT* watched, const wchar_t* component, const wchar_t* text, uint32_t flags,
                         YxHresDescriberFn describer)
{
    m_watched = watched;
    m_describer = describer;
    CYxTraceBase::Begin(component, text, flags);
}

HRESULT CYxTraceHRES::GetExtraText(YxStrW& out)
{
    out.Free();
    return S_OK;
}

void CYxTraceHRES::End()
{
    if (!m_sink || m_written || !m_watched)
        return;
    HRESULT code = *m_watched;
    bool due;
    // Failures need YX_TRACE_FAILURE and success codes other than S_OK need YX_TRACE_SUCCESS,
    // while plain S_OK needs YX_TRACE_S_OK as well. With YX_TRACE_SUCCESS alone, S_FALSE is
    // written as a warning and S_OK stays silent.
    if (FAILED(code))
        due = (m_flags & YX_TRACE_FAILURE) != 0;
    else if (code != S_OK)
        due = (m_flags & YX_TRACE_SUCCESS) != 0;
    else
        due = (m_flags & (YX_TRACE_SUCCESS | YX_TRACE_S_OK)) == (YX_TRACE_SUCCESS | YX_TRACE_S_OK);
    if (!due)
        return;

    HRESULT hr = S_OK;
    YxStrW text;
    YxHresToText(code, text, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), true, m_describer, nullptr);
    YxStrW suffix;
    suffix.AssignPartHr(hr, L": ", YX_SZ);
    suffix.AssignHr(hr, text, YX_STROP_ADD);
    YxStrW extra;
    if (SUCCEEDED(GetExtraText(extra)) && extra.GetLength())
    {
        suffix.AssignPartHr(hr, L" (", YX_SZ, YX_STROP_ADD);
        suffix.AssignHr(hr, extra, YX_STROP_ADD);
        suffix.AssignPartHr(hr, L")", YX_SZ, YX_STROP_ADD);
    }
    if (FAILED(hr))
        return;
    uint32_t level = FAILED(code) ? YX_LOG_ERROR : (code != S_OK ? YX_LOG_WARNING : YX_LOG_INFO);
    WriteEnd(level, suffix.GetStr());
    // Set only once the line was passed on. An End that was not due leaves a later End free to
    // write if the watched code has changed by then.
    m_written = true;
}

CYxTraceHRESDuration::CYxTraceHRESDuration(HRESULT* watched, const wchar_t* component, const wchar_t* text,
                                           uint32_t flags)
{
    SetGlobalSink();
    Begin(watched, component, text, flags, &YxGetHresMessage);
}

CYxTraceHRESDuration::~CYxTraceHRESDuration() { End(); }

void CYxTraceHRESDuration::Begin(HRESULT* watched, const wchar_t* component, const wchar_t* text, uint32_t flags,
                                 YxHresDescriberFn describer)
{
    Start();
    CYxTraceHRES::Begin(watched, component, text, flags, describer);
}

HRESULT CYxTraceHRESDuration::GetExtraText(YxStrW& out) { return GetText(out); }
