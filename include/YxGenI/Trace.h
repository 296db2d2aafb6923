// Trace scopes: small stack objects that, while the log is open, write a line
// when an operation begins (optionally) and one when it ends, with the
// operation's result as text. They write to a log sink (IYxLog); the program's
// log and the trace stream implement it. Also here: the text of an HRESULT,
// which the end lines, the crash reporter and the user interface use.
//
// A scope decides once, when it is set up, whether it writes: it takes the
// sink only when a sink is given and open then. A silent scope costs the
// zeroing of its fields and one look at the process-wide sink.
#pragma once

#include "YxGenI/SmartPtr.h"
#include "YxGenI/Str.h"

// --- the sink ----------------------------------------------------------------------

// Levels. Bit 31 marks a sensitive entry, whose message the log hides or
// protects; YX_LOG_NOOP is written by no sink.
#define YX_LOG_NOTE 0u
#define YX_LOG_INFO 1u
#define YX_LOG_WARNING 2u
#define YX_LOG_ERROR 3u
#define YX_LOG_SENSITIVE 0x80000000u
#define YX_LOG_NOOP 0x300u

// {D3D89B05-4E5B-4725-81FF-20A94B23274F}
struct IYxLog : public IUnknown
{
    // component may be null. Failures are the sink's own: nothing is reported.
    virtual void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) = 0;
    // True while the sink writes.
    virtual bool STDMETHODCALLTYPE IsOpen() = 0;
};
YX_DECLARE_IID(IYxLog, 0xD3D89B05, 0x4E5B, 0x4725, 0x81, 0xFF, 0x20, 0xA9, 0x4B, 0x23, 0x27, 0x4F)

// The process-wide sink: set by the module runner to the log object, cleared
// (null) at the end. The holder keeps one reference. Swapped and referenced
// under one lock, so that a scope starting on another thread never takes a
// sink that is being released.
void YxSetTraceSink(IYxLog* sink);
// The process-wide sink with a reference for the caller when it is set and
// open; otherwise out is left empty. True when out holds a sink.
bool YxGetTraceSink(YxP<IYxLog>& out);

// --- HRESULT texts -----------------------------------------------------------------

// Fills out with the message text of an HRESULT in a language.
typedef HRESULT (*YxHresDescriberFn)(HRESULT code, YxStrW& out, LANGID lang);

// The text of an HRESULT:
// - parenthesis form: "0x%08X (" message ")", S_OK included;
// - the other form: " (0x%08X)" before the message's final '.', or after a
//   message without one; S_OK with a message: the message alone;
// - no describer, a describer that fails or one that gives no text: "0x%08X".
// hrOut (optional) receives the describer's failure, else the result of
// building the text.
YxStrW& YxHresToText(HRESULT code, YxStrW& out, LANGID lang, bool parenForm, YxHresDescriberFn describer,
                     HRESULT* hrOut);

// Where the message of an HRESULT is looked up: a fixed text, or a message id
// in a module's message table (module null: the system's table). The module
// is named relative to the system folder.
struct YX_HRES_MSG_SOURCE
{
    const wchar_t* fixedText;
    const wchar_t* module;
    DWORD id;
};
// MK_E_SYNTAX: "Invalid syntax". E_FAIL is looked up as 0x8007065B, S_FALSE
// as 0. 0x80041001-0x80043002: whole, in wbem\wmiutils.dll. NTSTATUS codes
// (bit 28): the status itself, in ntdll.dll. Facility 7: WinHTTP's 12000-12188
// by that number in winhttp.dll, the others by their low 16 bits in the
// system's table. Everything else whole in the system's table.
YX_HRES_MSG_SOURCE YxGetHresMessageSource(HRESULT code);

// The system's message text of an HRESULT, trimmed of white space at both
// ends and ending in '.'. Tries the language, then the user's default
// language (0x400). A module that cannot be loaded, or a table without the
// message, gives that error; out is then empty.
HRESULT YxGetHresMessage(HRESULT code, YxStrW& out, LANGID lang);

// FormatMessageW of a message id from a module's table (null: the system's),
// inserts ignored; one trailing CR LF and then one trailing space removed.
// Empty on failure, with the error in hr (optional). Here rather than with the
// module resources: the HRESULT texts of the trace lines need it below them.
YxStrW YxFormatMessage(DWORD id, HMODULE module = nullptr, DWORD language = 0, HRESULT* hr = nullptr);

// --- scopes ------------------------------------------------------------------------

// Scope flags.
#define YX_TRACE_BEGIN 0x01u    // a begin line, and " end" in the end line
#define YX_TRACE_FAILURE 0x02u  // HRESULT scopes: an end line for failures
#define YX_TRACE_SUCCESS 0x04u  // HRESULT scopes: for success codes (S_OK also needs 0x08)
#define YX_TRACE_S_OK 0x08u     // HRESULT scopes: for S_OK
#define YX_TRACE_SENSITIVE 0x10u
// What most operations use: failures and other success codes, no S_OK, no begin line.
#define YX_TRACE_DEFAULT (YX_TRACE_FAILURE | YX_TRACE_SUCCESS)

// The common part of every scope.
class CYxTraceBase
{
public:
    CYxTraceBase();
    ~CYxTraceBase();
    CYxTraceBase(const CYxTraceBase&) = delete;
    CYxTraceBase& operator=(const CYxTraceBase&) = delete;

    // Takes the sink when it is open; otherwise (and for null) the scope
    // stays silent.
    void SetSink(IYxLog* sink);
    // The same with the process-wide sink.
    void SetGlobalSink();
    // Stores the flags; with a sink copies the texts and, with YX_TRACE_BEGIN,
    // writes "<text> begin...".
    void Begin(const wchar_t* component, const wchar_t* text, uint32_t flags);
    // Appended to the end line as ", " and the text.
    void SetExtra(const wchar_t* text);
    bool IsActive() const { return m_sink != nullptr; }

protected:
    // "<text>[ end]<suffix>[, <extra>]" at the level (with bit 31 for a
    // sensitive scope).
    void WriteEnd(uint32_t level, const wchar_t* suffix);
    uint32_t Level(uint32_t level) const;
    void MarkSensitive(YxStrW& text) const;

    IYxLog* m_sink;
    YxStrW m_component;
    YxStrW m_text;
    YxStrW m_extra;
    uint8_t m_flags;
};

// The plain scope: its end line has no result.
class CYxTrace : public CYxTraceBase
{
public:
    CYxTrace() {}
    ~CYxTrace();
};

// The end line shows a 32-bit result as ": %u".
class CYxTraceUInt : public CYxTraceBase
{
public:
    CYxTraceUInt() : m_result(nullptr) {}
    ~CYxTraceUInt();
    void Begin(uint32_t* result, const wchar_t* component, const wchar_t* text, uint32_t flags);

private:
    uint32_t* m_result;
};

// The elapsed time of a scope, from the 32-bit tick count (wrapping).
class CYxTraceDurationRtn
{
public:
    CYxTraceDurationRtn() : m_start(0) {}
    void Start() { m_start = ::GetTickCount(); }
    // "duration %.3f second(s)".
    HRESULT GetText(YxStrW& out) const;

private:
    DWORD m_start;
};

// The end line shows the duration as ": duration %.3f second(s)".
class CYxTraceDuration : public CYxTraceBase, public CYxTraceDurationRtn
{
public:
    CYxTraceDuration() {}
    ~CYxTraceDuration();
    void Begin(const wchar_t* component, const wchar_t* text, uint32_t flags);
};

// Watches an HRESULT variable; its end line shows the result's text and is
// written at most once, when the result passes the flags: level 3 for a
// failure, 2 for another success code, 1 for S_OK.
class CYxTraceHRES : public CYxTraceBase
{
public:
    CYxTraceHRES() : m_watched(nullptr), m_describer(nullptr), m_written(false) {}
    // Set up with the process-wide sink, described by YxGetHresMessage.
    CYxTraceHRES(HRESULT* watched, const wchar_t* component, const wchar_t* text, uint32_t flags = YX_TRACE_DEFAULT);
    virtual ~CYxTraceHRES();

    void Begin(HRESULT* watched, const wchar_t* component, const wchar_t* text, uint32_t flags,
               YxHresDescriberFn describer);
    // Writes the end line now (when due); later calls and the destructor
    // then write nothing.
    void End();
    // Put in parentheses after the result's text when not empty.
    virtual HRESULT GetExtraText(YxStrW& out);

private:
    HRESULT* m_watched;
    YxHresDescriberFn m_describer;
    bool m_written;
};

// The same with the duration after the result's text.
class CYxTraceHRESDuration : public CYxTraceHRES, public CYxTraceDurationRtn
{
public:
    CYxTraceHRESDuration() {}
    CYxTraceHRESDuration(HRESULT* watched, const wchar_t* component, const wchar_t* text,
                         uint32_t flags = YX_TRACE_DEFAULT);
    // Ends here: the base's destructor could no longer reach the duration.
    ~CYxTraceHRESDuration() override;

    void Begin(HRESULT* watched, const wchar_t* component, const wchar_t* text, uint32_t flags,
               YxHresDescriberFn describer);
    HRESULT GetExtraText(YxStrW& out) override;
};
