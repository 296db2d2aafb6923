// Heap, memory, comparison, error-code and time basics.
#include "YxGenI/Base.h"

#include <cstring>
#include <cwchar>

// ---------------------------------------------------------------------------
// Allocation

void* YxMemRealloc(uint32_t size, void* block, bool wipe, uint32_t knownOldSize)
{
    // Size 0 frees the block, so null is then the normal result and not a failure.
    if (size == 0)
    {
        YxMemFree(block, wipe, knownOldSize);
        return nullptr;
    }
    HANDLE heap = GetProcessHeap();
    if (!block)
        return HeapAlloc(heap, 0, size);
    // If HeapReAlloc fails it returns null and the old block stays valid, so a caller must keep
    // its old pointer until it has checked the result.
    if (!wipe)
        return HeapReAlloc(heap, 0, block, size);

    // HeapReAlloc may leave the old bytes in a block the heap hands out again,
    // so sensitive data always moves to a fresh block.
    uint32_t oldSize = knownOldSize;
    // An old size of 0 means not known, and the heap is asked. A caller that passes a size must
    // pass the real one, since it bounds both the copy and the wipe.
    if (oldSize == 0)
    {
        SIZE_T s = HeapSize(heap, 0, block);
        oldSize = (s == static_cast<SIZE_T>(-1)) ? 0 : static_cast<uint32_t>(s);
    }
    void* fresh = HeapAlloc(heap, 0, size);
    // The old block is neither wiped nor freed here, so the caller still owns it with its content.
    if (!fresh)
        return nullptr;
    // Copies the smaller size but wipes the whole old block: shrinking from 100 to 40 bytes copies
    // 40 and zeroes 100.
    memcpy(fresh, block, size < oldSize ? size : oldSize);
    YxSecureZero(block, oldSize);
    HeapFree(heap, 0, block);
    return fresh;
}

void* YxMemResize(void* block, uint32_t size, uint32_t knownOldSize, bool wipe)
{
    return YxMemRealloc(size, block, wipe, knownOldSize);
}

// Null is accepted. The wipe has to come before HeapFree, as the block may not be touched
// afterwards; a knownSize of 0 makes the heap supply the size.
void YxMemFree(void* block, bool wipe, uint32_t knownSize)
{
    if (!block)
        return;
    HANDLE heap = GetProcessHeap();
    if (wipe)
    {
        SIZE_T n = knownSize;
        if (n == 0)
        {
            n = HeapSize(heap, 0, block);
            if (n == static_cast<SIZE_T>(-1))
                n = 0;
        }
        YxSecureZero(block, n);
    }
    HeapFree(heap, 0, block);
}

// Hands the pointer through, so an allocation can be wrapped in the call and set the caller's
// result code at the same time.
void* YxCheckAlloc(void* p, HRESULT* hr)
{
    if (hr)
        *hr = p ? S_OK : E_OUTOFMEMORY;
    return p;
}

// ---------------------------------------------------------------------------
// Wiping

void YxSecureZero(void* p, size_t n)
{
    // Writes through a volatile pointer must be carried out; a plain memset just before a free
    // could be dropped by the optimizer as having no effect.
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--)
        *b++ = 0;
}

// A null wiper does nothing and returns 1. YX_WIPER_ZERO is a marker compared by value and handled
// here, never called; any other wiper's own result is passed on.
int YxRunWiper(YxWiperFn wiper, void* p, uint32_t n)
{
    if (!wiper)
        return 1;
    if (wiper == YX_WIPER_ZERO)
    {
        YxSecureZero(p, n);
        return 0;
    }
    return wiper(p, n);
}

// ---------------------------------------------------------------------------
// Bytes

void YxMemSet(void* dst, int byte, size_t n)
{
    // Returning early for no bytes lets callers pass a null pointer with a zero length, which
    // memset itself does not allow.
    if (n)
        memset(dst, byte, n);
}

void YxMemMove(void* dst, const void* src, size_t n)
{
    if (n)
        memmove(dst, src, n);
}

int YxMemCmp(const void* a, const void* b, size_t n)
{
    if (a == b || n == 0)
        return 0;
    return memcmp(a, b, n);
}

// The sizes decide first, so a shorter block sorts before a longer one whatever the bytes are. The
// bytes are compared only when the sizes are equal, which keeps the read inside both blocks.
int YxMemCmpSized(const void* a, uint32_t n, const void* b, uint32_t m)
{
    int r = YxCmpU32(n, m);
    return r ? r : YxMemCmp(a, b, n);
}

void YxMemSwap(void* a, void* b, size_t n)
{
    uint8_t* pa = static_cast<uint8_t*>(a);
    uint8_t* pb = static_cast<uint8_t*>(b);
    if (pa == pb)
        return;  // exclusive-or with itself would zero the range
    // Swaps eight bytes at a time, then the rest singly: 19 bytes are two rounds of eight and
    // three single bytes. Going through memcpy and locals means neither pointer has to be aligned.
    // The ranges must not partly overlap.
    for (; n >= 8; n -= 8, pa += 8, pb += 8)
    {
        uint64_t x, y;
        memcpy(&x, pa, 8);
        memcpy(&y, pb, 8);
        x ^= y;
        y ^= x;
        x ^= y;
        memcpy(pa, &x, 8);
        memcpy(pb, &y, 8);
    }
    for (; n; --n, ++pa, ++pb)
    {
        *pa ^= *pb;
        *pb ^= *pa;
        *pa ^= *pb;
    }
}

// Applying it twice with the same key and position restores the data. The result is the key index
// for the next byte, so it can be passed as pos to continue a stream: a 5-byte key at pos 7 starts
// at index 2, uses 2, 3, 4, 0 for four bytes and returns 1. Without a usable key the buffer stays
// unchanged.
uint32_t YxMemXorCyclic(void* buffer, uint32_t n, const YX_MEM* key, uint64_t pos)
{
    if (!key || !key->pv || key->cb == 0)
        return 0;
    const uint8_t* k = static_cast<const uint8_t*>(key->pv);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t idx = static_cast<uint32_t>(pos % key->cb);
    for (uint32_t i = 0; i < n; ++i)
    {
        p[i] ^= k[idx];
        if (++idx == key->cb)
            idx = 0;
    }
    return idx;
}

// ---------------------------------------------------------------------------
// Comparison

int YxCmpU32(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int YxCmpU64(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh)
{
    int r = YxCmpU32(aHigh, bHigh);
    return r ? r : YxCmpU32(aLow, bLow);
}

// Only the high half carries the sign; the low half is compared unsigned. So -1 (high -1, low
// 0xFFFFFFFF) sorts before 0, because the high halves already differ.
int YxCmpI64(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh)
{
    if (aHigh != bHigh)
        return aHigh < bHigh ? -1 : 1;
    return YxCmpU32(aLow, bLow);
}

int YxCmpFileTime(const FILETIME* a, const FILETIME* b)
{
    return YxCmpU64(a->dwLowDateTime, a->dwHighDateTime, b->dwLowDateTime, b->dwHighDateTime);
}

// ---------------------------------------------------------------------------
// HRESULTs

HRESULT YxHresFromWin32(DWORD code)
{
    // Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and passes
    // unchanged. Other codes go into the Win32 facility: 5 becomes 0x80070005.
    if (static_cast<LONG>(code) <= 0)
        return static_cast<HRESULT>(code);
    return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

// ---------------------------------------------------------------------------
// String-piece length word

uint32_t YxStrPieceMakeLen(uint32_t length, bool zeroTerminated)
{
    // The unknown marker is tested first because masking it as a length would turn it into an
    // ordinary number.
    if (length == YX_STRPIECE_LEN_UNKNOWN)
        return YX_STRPIECE_LEN_UNKNOWN;
    return (zeroTerminated ? YX_STRPIECE_ZT : 0u) | YxStrPieceLenOf(length);
}

// Skips at most the whole piece. The length is known afterwards even if it was not before, as an
// unknown one is measured up to the terminator. Skipping 3 of 10 wide characters moves the text by
// 6 bytes and leaves 7; the zero-terminated flag stays true because the end has not moved.
bool YxStrPieceSkip(YX_STR_PIECE_RAW* piece, uint32_t n, uint32_t charSize)
{
    uint32_t len;
    bool zt;
    if (piece->len == YX_STRPIECE_LEN_UNKNOWN)
    {
        zt = true;
        if (!piece->text)
            len = 0;
        else if (charSize == 2)
            len = static_cast<uint32_t>(wcslen(static_cast<const wchar_t*>(piece->text)));
        else
            len = static_cast<uint32_t>(strlen(static_cast<const char*>(piece->text)));
    }
    else
    {
        zt = YxStrPieceIsZt(piece->len);
        len = YxStrPieceLenOf(piece->len);
    }
    if (n > len)
        n = len;
    piece->text = static_cast<const uint8_t*>(piece->text) + static_cast<size_t>(n) * charSize;
    piece->len = YxStrPieceMakeLen(len - n, zt);
    return true;
}

// ---------------------------------------------------------------------------
// Time

uint64_t YxMakeUInt64(uint32_t low, uint32_t high)
{
    // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32);
}

uint64_t YxMakeUInt64(const FILETIME& ft) { return YxMakeUInt64(ft.dwLowDateTime, ft.dwHighDateTime); }

void YxStoreUInt64(uint32_t low, uint32_t high, uint64_t* dst) { *dst = YxMakeUInt64(low, high); }

void YxStoreUInt64(uint64_t value, FILETIME* dst)
{
    dst->dwLowDateTime = static_cast<DWORD>(value);
    dst->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// The zone is one of two marker values or the address of a TIME_ZONE_INFORMATION. For the local
// zone a null pointer makes the system use its active one. If the conversion fails, the UTC time
// is kept. Going through SYSTEMTIME limits the result to whole milliseconds.
uint64_t YxGetCurrentFileTime(INT_PTR zone)
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    if (zone != YX_TZ_UTC)
    {
        SYSTEMTIME local;
        const TIME_ZONE_INFORMATION* tz =
            zone == YX_TZ_LOCAL ? nullptr : reinterpret_cast<const TIME_ZONE_INFORMATION*>(zone);
        if (SystemTimeToTzSpecificLocalTime(tz, &st, &local))
            st = local;
    }
    FILETIME ft = {0, 0};
    SystemTimeToFileTime(&st, &ft);
    return YxMakeUInt64(ft);
}

uint32_t YxTickDiff(uint32_t now, uint32_t start)
{
    // Unsigned subtraction is the elapsed count modulo 2^32, wrap or not;
    // subtracting one more after a wrap would lose a tick.
    return now - start;
}

// Tells whether another attempt is due and charges it to the time left. 250 with a step of 100
// goes to 150, 50 and 0, returning true each time, and the fourth call returns false. The last
// sleep is a full step, so the total may exceed the time given. INFINITE is never reduced.
bool YxTimeoutStep(uint32_t* remaining, uint32_t step, bool sleep)
{
    if (*remaining == 0)
        return false;
    if (*remaining != INFINITE)
        *remaining = *remaining > step ? *remaining - step : 0;
    if (sleep)
        Sleep(step);
    return true;
}

// ---------------------------------------------------------------------------
// GUID text

namespace {

int HexValue(unsigned c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

template <class C>
size_t TextLength(const C* text, size_t limit)
{
    // Stops at the limit, so a long text is not scanned to its end.
    size_t n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

// Reads `digits` hexadecimal digits, then skips one optional dash.
template <class C>
bool ReadHex(const C*& p, int digits, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
    {
        int h = HexValue(static_cast<unsigned>(*p));
        if (h < 0)
            return false;
        v = (v << 4) | static_cast<uint32_t>(h);
        ++p;
    }
    // Since the dash is optional after each group, the same code reads 32 plain digits and the
    // dashed form.
    if (*p == '-')
        ++p;
    *value = v;
    return true;
}

template <class C>
bool GuidFromText(GUID* out, const C* text)
{
    // At least 32 characters are needed for the digits alone. A text that is long enough but has
    // too few digits fails in ReadHex, at the latest on its terminator. What follows the last
    // digit, such as a closing brace, is not looked at.
    if (!out || !text || TextLength(text, 32) < 32)
        return false;
    const C* p = text;
    if (*p == '{')
        ++p;
    // Filled in a local, so the caller's GUID is unchanged when a later group fails.
    GUID g;
    uint32_t v;
    if (!ReadHex(p, 8, &v))
        return false;
    g.Data1 = v;
    if (!ReadHex(p, 4, &v))
        return false;
    g.Data2 = static_cast<unsigned short>(v);
    if (!ReadHex(p, 4, &v))
        return false;
    g.Data3 = static_cast<unsigned short>(v);
    for (int i = 0; i < 8; ++i)
    {
        if (!ReadHex(p, 2, &v))
            return false;
        g.Data4[i] = static_cast<unsigned char>(v);
    }
    *out = g;
    return true;
}

}  // namespace

bool YxGuidFromStrA(GUID* out, const char* text) { return GuidFromText(out, text); }

bool YxGuidFromStrW(GUID* out, const wchar_t* text) { return GuidFromText(out, text); }

// The buffer needs up to 39 characters: 32 digits, 4 dashes, 2 braces and the terminator. The
// length returned leaves the terminator out; a null GUID gives an empty text and 0.
uint32_t YxGuidFormatW(const GUID* guid, uint32_t flags, wchar_t* buf)
{
    buf[0] = 0;
    if (!guid)
        return 0;
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    const bool dashes = (flags & YX_GUIDSTR_DASHES) != 0;
    wchar_t* p = buf;
    auto put = [&p](uint32_t value, int digits) {
        // Takes the highest digit first, so leading zeros are kept: 0x1A with four digits gives
        // 001A.
        for (int i = digits - 1; i >= 0; --i)
            *p++ = kHex[(value >> (i * 4)) & 0xF];
    };
    if (flags & YX_GUIDSTR_BRACES)
        *p++ = L'{';
    put(guid->Data1, 8);
    if (dashes)
        *p++ = L'-';
    put(guid->Data2, 4);
    if (dashes)
        *p++ = L'-';
    put(guid->Data3, 4);
    if (dashes)
        *p++ = L'-';
    put(guid->Data4[0], 2);
    put(guid->Data4[1], 2);
    if (dashes)
        *p++ = L'-';
    for (int i = 2; i < 8; ++i)
        put(guid->Data4[i], 2);
    if (flags & YX_GUIDSTR_BRACES)
        *p++ = L'}';
    *p = 0;
    return static_cast<uint32_t>(p - buf);
}

// The result is that of memcmp: 0 for equal GUIDs, nonzero for different ones.
int YxIsEqualGuid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)); }

// ---------------------------------------------------------------------------
// Runtime-assertion entry

namespace {

YxRtAssertHandlerFn g_rtAssertHandler = nullptr;
YxRtAssertHandlerFn g_rtAssertReport = nullptr;

}  // namespace

// Returns the handler it replaces, so a caller can put it back later. Null makes assertions go to
// the report function again.
YxRtAssertHandlerFn YxSetRtAssertHandler(YxRtAssertHandlerFn handler)
{
    YxRtAssertHandlerFn previous = g_rtAssertHandler;
    g_rtAssertHandler = handler;
    return previous;
}

void YxRtAssertSetReport(YxRtAssertHandlerFn report) { g_rtAssertReport = report; }

void YxRtAssertV(uint32_t severity, const wchar_t* format, va_list args)
{
    // Only one receiver gets the arguments, since a va_list cannot be walked twice without a copy;
    // a handler that is set therefore keeps the report function from running.
    YxRtAssertHandlerFn handler = g_rtAssertHandler ? g_rtAssertHandler : g_rtAssertReport;
    if (handler)
        handler(severity, format, args);
    else
        OutputDebugStringW(format);  // before the report unit started: the bare text
}

void YxRtAssert(uint32_t severity, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    YxRtAssertV(severity, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// Shared stubs

intptr_t YxReturnZero() { return 0; }

// Kept apart from YxReturnZero because a function must be called through a pointer with its own
// calling convention.
intptr_t STDMETHODCALLTYPE YxReturnZeroStd() { return 0; }

intptr_t YxReturnTrue() { return 1; }

HRESULT YxReturnNotImpl() { return E_NOTIMPL; }

void YxDoNothing() {}
