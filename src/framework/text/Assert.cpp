#include "YxGenI/Assert.h"

#include "YxGenI/Str.h"
#include "YxGenI/Thread.h"

namespace {

YX_RTASSERT_SEAM g_seam = {nullptr, nullptr, nullptr};

struct SeverityInfo
{
    uint32_t severity;
    wchar_t letter;
    UINT boxType;
    const wchar_t* boxFormat;  // null: the box shows an empty text
};

const SeverityInfo kSeverities[] = {
    {YX_RTASSERT_INFO, L'I', 0, nullptr},
    {YX_RTASSERT_WARNING, L'W', MB_ICONEXCLAMATION | MB_CANCELTRYCONTINUE,
     L"%s\n\nPress 'Try' if you want to debug or 'Cancel' to terminate the process."},
    {YX_RTASSERT_CRITICAL, L'E', MB_ICONERROR | MB_RETRYCANCEL,
     L"%s\n\nIt's a critical error and continue executing isn't possible. After that application will be "
     L"terminated. Press 'Retry' if you want to debug."},
};
const SeverityInfo kOtherSeverity = {0, L'I', MB_ICONINFORMATION | MB_OK, nullptr};

const SeverityInfo& FindSeverity(uint32_t severity)
{
    for (const SeverityInfo& s : kSeverities)
        if (s.severity == severity)
            return s;
    return kOtherSeverity;
}

// The box runs on a thread of its own, so that it shows and answers even when
// the asserting thread must not pump messages (a hook thread, a thread inside
// a window procedure).
class BoxThread : public YxThr
{
public:
    BoxThread(const wchar_t* text, UINT type) : m_text(text), m_type(type) {}
    ~BoxThread() { Close(); }

    DWORD ThrFunc() override
    {
        static const wchar_t kCaption[] = L"Runtime Assert";
        YxRtAssertAskFn ask = g_seam.pfnAsk;
        if (ask)
            return (DWORD)ask(m_text, kCaption, m_type);
        return (DWORD)::MessageBoxW(::GetActiveWindow(), m_text, kCaption, m_type);
    }

private:
    const wchar_t* m_text;
    UINT m_type;
};

void DefaultHandler(uint32_t severity, const wchar_t* format, va_list args)
{
    YxRtAssertReportV(severity, format, args);
}

}  // namespace

void YxRtAssertReportV(uint32_t severity, const wchar_t* format, va_list args)
{
    const SeverityInfo& info = FindSeverity(severity);

    YxStrW message;
    if (format)
        message.FormatV(format, args);
    YxStrW line;
    line.Format(L"RTM_ASRT(%c): %s\n", (int)info.letter, message.GetStr());
    const wchar_t* lineText = YxStrOrEmptyW(line.GetStr());
    if (g_seam.pfnOutput)
        g_seam.pfnOutput(lineText);
    else
        ::OutputDebugStringW(lineText);

    if (severity == YX_RTASSERT_INFO)
        return;

    YxStrW text;
    if (info.boxFormat)
        text.Format(info.boxFormat, message.GetStr());

    BoxThread box(YxStrOrEmptyW(text.GetStr()), info.boxType);
    if (FAILED(box.Start()))
        return;
    box.Wait(INFINITE);
    DWORD answer = box.GetExitCode();
    box.Close();

    switch (answer)
    {
    case IDCANCEL: ::ExitProcess(YX_RTASSERT_EXIT_CODE); break;
    case IDRETRY:
    case IDTRYAGAIN:
        if (g_seam.pfnBreak)
            g_seam.pfnBreak();
        else
            ::DebugBreak();
        break;
    default: break;
    }
}

void YxRtAssertSetSeam(const YX_RTASSERT_SEAM* seam)
{
    static const YX_RTASSERT_SEAM kNone = {nullptr, nullptr, nullptr};
    g_seam = seam ? *seam : kNone;
}

namespace {

// The report formats with strings and shows its box from a thread: it sits
// above both, and hands itself to the entry in the base while the program starts.
struct ReportRegistration
{
    ReportRegistration() { YxRtAssertSetReport(DefaultHandler); }
};
ReportRegistration s_report YX_INIT_PRIORITY(YX_INIT_PRIO_LOWER_HOOKS);

}  // namespace

// Named by the framework's link line, so that this unit is always linked.
extern "C" {
int yx_text_rtassert = 1;
}

void RTM_ASRT(uint32_t severity, uint32_t /*reserved*/, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    YxRtAssertV(severity, format, args);
    va_end(args);
}
