// Sinks of the formatter engine and the entries built on them: the growing
// heap strings (YxStrA/YxStrW::Format), the runtime-library style buffer and
// stream entries.
#include "YxGenI/Format.h"

#include <errno.h>

namespace {

const UINT kStrGrowStep = 512;

template <class Ch, class Buf>
HRESULT SinkBuf(Ch ch, void* ctx, UINT pos)
{
    Buf* b = static_cast<Buf*>(ctx);
    if (pos < b->nCapacity)
    {
        b->pBuf[pos] = ch;
        return S_OK;
    }
    return b->bTruncate ? S_OK : YX_E_FMT_INSUFFICIENT_BUFFER;
}

template <class Ch, class Ctx>
HRESULT SinkStr(Ch ch, Ctx* ctx, UINT pos)
{
    UINT* pCount = ctx->pCount;
    if (!ch)
    {
        // The terminator (not counted) is ignored; a %c of 0 (counted) is
        // taken back, so that the next character takes its place.
        if (pCount && pos < *pCount)
            --*pCount;
        return S_OK;
    }
    auto& str = *ctx->pStr;
    UINT have = (UINT)(YxBsobGetSize(str.GetBuffer()) / sizeof(Ch));
    if (pos >= have)
    {
        if (pos >= YX_BSOB_SIZE_MASK / sizeof(Ch) - kStrGrowStep)
            return YX_E_SIZE_LIMIT;
        HRESULT hr = str.Resize((pos / kStrGrowStep + 1) * kStrGrowStep);
        if (FAILED(hr))
            return hr;
    }
    str.GetBuffer()[pos] = ch;
    ctx->nStored = pos + 1;
    return S_OK;
}

// Runs the engine into a string: emptied first (the block is kept for reuse),
// then filled, then cut to the emitted length. A failure keeps what was stored.
template <class Ch, class Str, class Ctx, class Call, class Sink, class Engine>
HRESULT FormatStr(Str& str, const Ch* format, va_list args, Sink sink, Engine engine)
{
    if (!format)
        return E_INVALIDARG;
    if (str.GetBuffer() && YxBsobGetSize(str.GetBuffer()) >= sizeof(Ch))
        str.GetBuffer()[0] = 0;

    UINT count = 0;
    Ctx ctx = {&str, &count, 0};
    Call call;
    call.pCount = &count;
    call.pfnSink = sink;
    call.pCtx = &ctx;
    call.nLimit = YX_FMT_NO_LIMIT;
    call.pszFormat = format;
    va_copy(call.args, args);
    HRESULT hr = engine(call);
    va_end(call.args);

    UINT length = SUCCEEDED(hr) ? count : ctx.nStored;
    HRESULT hrLen = str.SetLength(length);
    if (FAILED(hrLen))
    {
        // Shrinking failed: the block is still larger than the text.
        str.GetBuffer()[length] = 0;
        if (SUCCEEDED(hr))
            hr = hrLen;
    }
    return FAILED(hr) ? hr : S_OK;
}

template <class Ch, class Buf, class Call, class Sink, class Engine>
int CrtBuf(UINT64 options, Ch* buffer, size_t count, const Ch* format, va_list args, Sink bufSink, Sink nullSink,
           Engine engine)
{
    if (!format || (count && !buffer))
    {
        errno = EINVAL;
        return -1;
    }
    // Counts beyond the engine's 32-bit positions cannot be reached anyway.
    UINT cap = count > 0x7FFFFFFFu ? 0x7FFFFFFFu : (UINT)count;
    const bool legacy = (options & YX_FMT_CRT_LEGACY_TERMINATION) != 0;
    const bool standard = !legacy && (options & YX_FMT_CRT_STANDARD_SNPRINTF) != 0;

    UINT n = 0;
    Buf buf = {buffer, cap, standard || !buffer};
    Call call;
    call.pCount = &n;
    call.pfnSink = buffer ? bufSink : nullSink;
    call.pCtx = &buf;
    // The standard form terminates a full buffer at its last position through
    // the limit; the other forms place their terminator themselves below.
    call.nLimit = standard ? cap : YX_FMT_NO_LIMIT;
    call.pszFormat = format;
    va_copy(call.args, args);
    HRESULT hr = engine(call);
    va_end(call.args);

    if (!buffer)
        return FAILED(hr) ? -1 : (int)n;

    if (legacy)
    {
        // n counts the character that did not fit: the output fit when n is
        // at most the count; the terminator only when there was room for it.
        if (n > cap || (FAILED(hr) && hr != YX_E_FMT_INSUFFICIENT_BUFFER))
            return -1;
        return (int)n;
    }
    if (standard)
    {
        if (!cap)
            return FAILED(hr) ? -1 : (int)n;
        if (FAILED(hr))
        {
            buffer[0] = 0;
            return -1;
        }
        return (int)n;
    }
    // Secure form.
    if (!cap)
        return -1;
    if (SUCCEEDED(hr))
        return (int)n;
    if (hr == YX_E_FMT_INSUFFICIENT_BUFFER)
    {
        buffer[cap - 1] = 0;
        return -2;
    }
    buffer[0] = 0;
    return -1;
}

}  // namespace

HRESULT YxFmtSinkNullA(char, void*, UINT, UINT) { return S_OK; }
HRESULT YxFmtSinkNullW(wchar_t, void*, UINT, UINT) { return S_OK; }

HRESULT YxFmtSinkBufA(char ch, void* ctx, UINT pos, UINT) { return SinkBuf<char, YX_FMT_BUF_A>(ch, ctx, pos); }
HRESULT YxFmtSinkBufW(wchar_t ch, void* ctx, UINT pos, UINT) { return SinkBuf<wchar_t, YX_FMT_BUF_W>(ch, ctx, pos); }

HRESULT YxFmtSinkStrA(char ch, void* ctx, UINT pos, UINT)
{
    return SinkStr<char>(ch, static_cast<YX_FMT_STR_A*>(ctx), pos);
}

HRESULT YxFmtSinkStrW(wchar_t ch, void* ctx, UINT pos, UINT)
{
    return SinkStr<wchar_t>(ch, static_cast<YX_FMT_STR_W*>(ctx), pos);
}

HRESULT YxFmtSinkCrtStreamA(char ch, void* ctx, UINT pos, UINT)
{
    YX_FMT_STREAM_A* s = static_cast<YX_FMT_STREAM_A*>(ctx);
    if (!ch && pos >= *s->pCount)
        return S_OK;  // the terminator: not part of the stream's text
    return _fputc_nolock((unsigned char)ch, s->pFile) == EOF ? YX_E_FMT_STREAM_PUT : S_OK;
}

int YxFmtCrtBufA(UINT64 options, char* buffer, size_t count, const char* format, _locale_t, va_list args)
{
    return CrtBuf<char, YX_FMT_BUF_A, YX_FMT_CALL_A>(options, buffer, count, format, args, YxFmtSinkBufA,
                                                     YxFmtSinkNullA, YxFmtEngineA);
}

int YxFmtCrtBufW(UINT64 options, wchar_t* buffer, size_t count, const wchar_t* format, _locale_t, va_list args)
{
    return CrtBuf<wchar_t, YX_FMT_BUF_W, YX_FMT_CALL_W>(options, buffer, count, format, args, YxFmtSinkBufW,
                                                        YxFmtSinkNullW, YxFmtEngineW);
}

int YxFmtCrtBufSecureW(wchar_t* buffer, size_t count, const wchar_t* format, va_list args)
{
    int r = YxFmtCrtBufW(0, buffer, count, format, nullptr, args);
    if (r < 0)
    {
        if (buffer && count)
            buffer[0] = 0;
        if (r == -2)
        {
            errno = ERANGE;
            r = -1;
        }
    }
    return r;
}

int YxFmtCrtStreamA(FILE* stream, const char* format, _locale_t, va_list args)
{
    if (!stream || !format)
    {
        errno = EINVAL;
        return -1;
    }
    UINT n = 0;
    YX_FMT_STREAM_A ctx = {stream, &n};
    YX_FMT_CALL_A call;
    call.pCount = &n;
    call.pfnSink = YxFmtSinkCrtStreamA;
    call.pCtx = &ctx;
    call.nLimit = YX_FMT_NO_LIMIT;
    call.pszFormat = format;
    va_copy(call.args, args);
    _lock_file(stream);
    HRESULT hr = YxFmtEngineA(call);
    _unlock_file(stream);
    va_end(call.args);
    return FAILED(hr) ? -1 : (int)n;
}

// --- YxStrA / YxStrW --------------------------------------------------------------

HRESULT YxStrA::FormatV(const char* format, va_list args)
{
    return FormatStr<char, YxStrA, YX_FMT_STR_A, YX_FMT_CALL_A>(*this, format, args, YxFmtSinkStrA, YxFmtEngineA);
}

YxStrA& YxStrA::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
    return *this;
}

YxStrA& YxStrA::FormatHr(HRESULT& hr, const char* format, ...)
{
    if (FAILED(hr))
        return *this;
    va_list args;
    va_start(args, format);
    hr = FormatV(format, args);
    va_end(args);
    return *this;
}

HRESULT YxStrW::FormatV(const wchar_t* format, va_list args)
{
    return FormatStr<wchar_t, YxStrW, YX_FMT_STR_W, YX_FMT_CALL_W>(*this, format, args, YxFmtSinkStrW, YxFmtEngineW);
}

YxStrW& YxStrW::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
    return *this;
}

YxStrW& YxStrW::FormatHr(HRESULT& hr, const wchar_t* format, ...)
{
    if (FAILED(hr))
        return *this;
    va_list args;
    va_start(args, format);
    hr = FormatV(format, args);
    va_end(args);
    return *this;
}
