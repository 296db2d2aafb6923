// Runtime assertions: a broken internal rule reported at run time (a member
// table too small for its class, objects on a stack block that still have
// references when the block goes away, ...).
//
// Every report goes to the debugger output as "RTM_ASRT(<letter>): <message>".
// Warnings (severity 2) and critical errors (3) also ask the user, in a message
// box shown from a thread of its own, whether to debug, go on, or end the
// process. The lowest layers report through YxRtAssert (Base.h); both names
// lead to the same report.
#pragma once

#include "YxGenI/Base.h"

// The exit code of a process that the user ended from the assertion box.
#define YX_RTASSERT_EXIT_CODE 0xFFFFFFFFu

// severity: 1 information, 2 warning, 3 critical; `reserved` is not used.
// format: the wide formatter's syntax (%u, %s, %S for a narrow text, ...).
void RTM_ASRT(uint32_t severity, uint32_t reserved, const wchar_t* format, ...);

// The default report behind YxRtAssert / RTM_ASRT, for a handler installed
// with YxSetRtAssertHandler that wants to pass a report on.
void YxRtAssertReportV(uint32_t severity, const wchar_t* format, va_list args);

// Seams that stand in for the platform calls of the report, so that tests can
// answer the box and see the debugger line. A null member keeps the platform
// call: OutputDebugStringW, MessageBoxW on the box thread, DebugBreak.
typedef void (*YxRtAssertOutputFn)(const wchar_t* line);
// Runs on the box thread; returns the button (IDCANCEL, IDRETRY, ...).
typedef int (*YxRtAssertAskFn)(const wchar_t* text, const wchar_t* caption, UINT type);
typedef void (*YxRtAssertBreakFn)();
struct YX_RTASSERT_SEAM
{
    YxRtAssertOutputFn pfnOutput;
    YxRtAssertAskFn pfnAsk;
    YxRtAssertBreakFn pfnBreak;
};
// Copies the seam (null: the platform calls again).
void YxRtAssertSetSeam(const YX_RTASSERT_SEAM* seam);
