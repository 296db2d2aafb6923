// The framework's own formatter, in a narrow (bytes: UTF-8 or ANSI) and a wide
// (UTF-16) width. One engine walks the format and hands every character to a
// sink, so that the same code fills a growing heap string (YxStrA::Format,
// YxStrW::Format), a caller's fixed buffer or a runtime-library stream.
//
// Its rules are those of a small embedded printf, not of the C runtime:
// - floating point keeps at most 9 computed fraction digits (more are zeros),
//   values beyond +-1e9 switch to the exponent form, and %g keeps its
//   trailing zeros ("%g" of 0.5 is "0.500000");
// - ".a" is an automatic precision: 9 digits without the trailing zeros;
// - %b prints binary, %p eight upper-case hex digits, and an unknown
//   conversion character (%n included) prints itself and takes no argument.
// The bundled libraries (Lua, JSON, XML, HTML, zip) keep the C runtime's
// formatting: their number texts must round-trip with full precision.
#pragma once

#include "YxGenI/Str.h"

#include <stdarg.h>
#include <stdio.h>

// Flags word of one conversion specification.
#define YX_FMT_ZEROPAD 0x0001u    // '0'
#define YX_FMT_LEFT 0x0002u       // '-', or a negative '*' width
#define YX_FMT_PLUS 0x0004u       // '+'
#define YX_FMT_SPACE 0x0008u      // ' '
#define YX_FMT_ALT 0x0010u        // '#'
#define YX_FMT_UPPER 0x0020u      // X, E, G, F, p
#define YX_FMT_SIZE8 0x0040u      // "hh"
#define YX_FMT_SIZE16 0x0080u     // "h"
#define YX_FMT_SIZE32 0x0100u     // "l", "z", "t"
#define YX_FMT_SIZE64 0x0200u     // "ll", "I64", "j"
#define YX_FMT_PRECISION 0x0400u  // a precision was given
#define YX_FMT_GENERAL 0x0800u    // g, G
#define YX_FMT_AUTOPREC 0x1000u   // ".a"

// No limit on the sink's capacity.
#define YX_FMT_NO_LIMIT 0xFFFFFFFFu

// A sink receives one character at the given position; limit is the call's
// capacity (terminator included). A negative result stops the formatting.
typedef HRESULT (*YxFmtSinkA)(char ch, void* ctx, UINT pos, UINT limit);
typedef HRESULT (*YxFmtSinkW)(wchar_t ch, void* ctx, UINT pos, UINT limit);

// One formatting call. *pCount is the running number of characters emitted;
// the engine counts each character before it hands it to the sink, and sends
// the terminator (character 0, not counted) at min(count, limit - 1) at the end.
struct YX_FMT_CALL_A
{
    UINT* pCount;
    YxFmtSinkA pfnSink;
    void* pCtx;
    UINT nLimit;
    const char* pszFormat;
    va_list args;
};

struct YX_FMT_CALL_W
{
    UINT* pCount;
    YxFmtSinkW pfnSink;
    void* pCtx;
    UINT nLimit;
    const wchar_t* pszFormat;
    va_list args;
};

// Runs the format; the result is the sink's last result (a failure as soon as
// one occurs). E_OUTOFMEMORY when the text of a %S argument cannot be converted
// for lack of memory.
HRESULT YxFmtEngineA(YX_FMT_CALL_A& call);
HRESULT YxFmtEngineW(YX_FMT_CALL_W& call);

// --- sinks ----------------------------------------------------------------------

// Drops every character (counting only).
HRESULT YxFmtSinkNullA(char ch, void* ctx, UINT pos, UINT limit);
HRESULT YxFmtSinkNullW(wchar_t ch, void* ctx, UINT pos, UINT limit);

// A caller's fixed buffer of nCapacity characters. Characters at positions
// beyond the capacity are dropped (bTruncate) or stop the formatting with
// YX_E_FMT_INSUFFICIENT_BUFFER.
struct YX_FMT_BUF_A
{
    char* pBuf;
    UINT nCapacity;
    bool bTruncate;
};
struct YX_FMT_BUF_W
{
    wchar_t* pBuf;
    UINT nCapacity;
    bool bTruncate;
};
HRESULT YxFmtSinkBufA(char ch, void* ctx, UINT pos, UINT limit);     // ctx: YX_FMT_BUF_A*
HRESULT YxFmtSinkBufW(wchar_t ch, void* ctx, UINT pos, UINT limit);  // ctx: YX_FMT_BUF_W*

// A growing heap string: the character is stored at its position and the
// string grows to the next multiple of 512 characters above it. Character 0
// is never stored: a %c of 0 is taken back from the running count, so that the
// text never holds a zero character; the terminator call is ignored.
struct YX_FMT_STR_A
{
    YxStrA* pStr;
    UINT* pCount;  // the call's running count
    UINT nStored;  // characters stored so far (the length to keep on a failure)
};
struct YX_FMT_STR_W
{
    YxStrW* pStr;
    UINT* pCount;
    UINT nStored;
};
HRESULT YxFmtSinkStrA(char ch, void* ctx, UINT pos, UINT limit);     // ctx: YX_FMT_STR_A*
HRESULT YxFmtSinkStrW(wchar_t ch, void* ctx, UINT pos, UINT limit);  // ctx: YX_FMT_STR_W*

// A runtime-library stream, written without locking: the caller holds the
// stream's lock. The terminator call writes nothing (a %c of 0 is written).
// A failed put gives YX_E_FMT_STREAM_PUT.
struct YX_FMT_STREAM_A
{
    FILE* pFile;
    UINT* pCount;  // the call's running count
};
HRESULT YxFmtSinkCrtStreamA(char ch, void* ctx, UINT pos, UINT limit);  // ctx: YX_FMT_STREAM_A*

// --- runtime-library style entries ----------------------------------------------
// Option bits, as the runtime library's: legacy vsprintf termination and
// standard snprintf behaviour. Neither bit: the secure (_s) form.
#define YX_FMT_CRT_LEGACY_TERMINATION 0x1ull
#define YX_FMT_CRT_STANDARD_SNPRINTF 0x2ull

// Formats into buffer (count characters). A null format, or a null buffer with
// a non-zero count: errno EINVAL, -1. A null buffer: the length that would be
// written. Otherwise, by options:
// - legacy: the length; -1 when it does not fit; an output that exactly fills
//   the buffer gets no terminator;
// - standard: the full length; a full buffer ends in a terminator at its last
//   position; a failure empties the buffer and gives -1;
// - secure: -1 for count 0; an output that leaves no room for the terminator is
//   cut, terminated at the last position, and -2 is returned.
// The locale is ignored.
int YxFmtCrtBufA(UINT64 options, char* buffer, size_t count, const char* format, _locale_t locale, va_list args);
int YxFmtCrtBufW(UINT64 options, wchar_t* buffer, size_t count, const wchar_t* format, _locale_t locale, va_list args);
// The wide secure wrapper: -2 becomes errno ERANGE and -1, and any negative
// result leaves the buffer empty.
int YxFmtCrtBufSecureW(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);

// Formats to a runtime-library stream under the stream's lock. A null stream
// or format: errno EINVAL, -1. The number of characters written, -1 when the
// stream refused one.
int YxFmtCrtStreamA(FILE* stream, const char* format, _locale_t locale, va_list args);
