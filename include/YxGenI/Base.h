// Heap, memory and error-code basics: the process-heap allocator with its wipe
// option, byte-range primitives, three-way comparisons, the HRESULT form of
// Win32 errors, time and tick helpers, GUID text, the page-allocated blob, and
// the holders of global memory, the GDI+ token and a thread-local slot.
//
// Every block the framework allocates goes through YxMemRealloc/YxMemFree, so
// that there is exactly one place where sensitive blocks are zeroed before they
// go back to the heap, and one place a heap-free hook has to look at.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>

#include "YxGenI/Results.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class YxStrW;  // heap string of the strings unit
namespace Gdiplus {
struct GdiplusStartupInput;
struct GdiplusStartupOutput;
}  // namespace Gdiplus

// Start-up order of the framework's static objects. Static objects of one
// priority are built in link order; the levels keep the kinds apart, so that
// nothing built before the entry point depends on the order of the units.
#define YX_INIT_PRIO_BASE 200           // heap-level singletons
#define YX_INIT_PRIO_LOWER_HOOKS 250    // operations an upper layer hands down to a lower one
#define YX_INIT_PRIO_CLASS_OBJECTS 300  // Ep_<Class> objects and their interface tables
#define YX_INIT_PRIO_MEMBER_TABLES 400  // script member tables registered into classes
#define YX_INIT_PRIO_RECORD_TYPES 500   // record-type nodes
#define YX_INIT_PRIORITY(level) __attribute__((init_priority(level)))

// A caller-visible memory block: address and size in bytes.
struct YX_MEM
{
    void* pv;
    uint32_t cb;
};

// ---------------------------------------------------------------------------
// Allocation (process heap)

// size 0 frees the block and returns null. With wipe the data moves to a new
// block and the old one is zeroed before it is freed, so the heap never hands
// out sensitive bytes again. knownOldSize 0 means "ask HeapSize". Null on
// failure; the old block is then untouched.
void* YxMemRealloc(uint32_t size, void* block, bool wipe = false, uint32_t knownOldSize = 0);
void* YxMemResize(void* block, uint32_t size, uint32_t knownOldSize = 0, bool wipe = false);
void YxMemFree(void* block, bool wipe = false, uint32_t knownSize = 0);

// *hr = S_OK, or E_OUTOFMEMORY when p is null (hr may be null); returns p.
void* YxCheckAlloc(void* p, HRESULT* hr);
template <class T>
inline T* YxCheckAlloc(T* p, HRESULT* hr)
{
    return static_cast<T*>(YxCheckAlloc(static_cast<void*>(p), hr));
}

// ---------------------------------------------------------------------------
// Wiping

// Zeroes n bytes with stores the compiler cannot drop.
void YxSecureZero(void* p, size_t n);

// A wiper zeroes or scrambles a range and returns a result of its own.
typedef int (*YxWiperFn)(void* p, uint32_t n);
#define YX_WIPER_ZERO (reinterpret_cast<YxWiperFn>(static_cast<intptr_t>(-1)))
// wiper null: nothing, 1; YX_WIPER_ZERO: YxSecureZero, 0; else wiper(p, n).
int YxRunWiper(YxWiperFn wiper, void* p, uint32_t n);

// ---------------------------------------------------------------------------
// Bytes

void YxMemSet(void* dst, int byte, size_t n);
void YxMemMove(void* dst, const void* src, size_t n);                     // ranges may overlap
int YxMemCmp(const void* a, const void* b, size_t n);                     // 0 at once for the same address
int YxMemCmpSized(const void* a, uint32_t n, const void* b, uint32_t m);  // lengths first
void YxMemSwap(void* a, void* b, size_t n);
// XORs byte i with key[(pos + i) mod key length]; returns the key index after
// the last byte. An empty key leaves the buffer unchanged and returns 0.
uint32_t YxMemXorCyclic(void* buffer, uint32_t n, const YX_MEM* key, uint64_t pos);

// ---------------------------------------------------------------------------
// Comparison (-1, 0, 1)

int YxCmpU32(uint32_t a, uint32_t b);
int YxCmpU64(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);
int YxCmpI64(uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh);
int YxCmpFileTime(const FILETIME* a, const FILETIME* b);

// ---------------------------------------------------------------------------
// HRESULTs

// A value <= 0 (as signed) is returned unchanged; otherwise 0x8007xxxx of the
// low 16 bits. Call it with GetLastError() right after the failing call.
HRESULT YxHresFromWin32(DWORD code);

// ---------------------------------------------------------------------------
// String-piece length word: bits 0-30 length, bit 31 "a terminator follows";
// all ones: zero-terminated, length not known.

#define YX_STRPIECE_LEN_UNKNOWN 0xFFFFFFFFu
#define YX_STRPIECE_ZT 0x80000000u
#define YX_STRPIECE_LEN_MASK 0x7FFFFFFFu
uint32_t YxStrPieceMakeLen(uint32_t length, bool zeroTerminated);
// The length bits of a length word. An unknown length has to be measured
// first: its length bits are all ones.
inline uint32_t YxStrPieceLenOf(uint32_t lenWord) { return lenWord & YX_STRPIECE_LEN_MASK; }
// True when a terminator follows the text (also for an unknown length).
inline bool YxStrPieceIsZt(uint32_t lenWord) { return (lenWord & YX_STRPIECE_ZT) != 0; }

// The memory layout of YxStrPieceA/YxStrPieceW: character pointer, length word.
struct YX_STR_PIECE_RAW
{
    const void* text;
    uint32_t len;
};
// Advances the piece by n characters (charSize 1 or 2), clamped to its length;
// an unknown length is measured first. The terminator flag is kept. True.
bool YxStrPieceSkip(YX_STR_PIECE_RAW* piece, uint32_t n, uint32_t charSize);

// ---------------------------------------------------------------------------
// Time

uint64_t YxMakeUInt64(uint32_t low, uint32_t high);
uint64_t YxMakeUInt64(const FILETIME& ft);
void YxStoreUInt64(uint32_t low, uint32_t high, uint64_t* dst);
void YxStoreUInt64(uint64_t value, FILETIME* dst);

// zone: YX_TZ_UTC, YX_TZ_LOCAL (current time zone) or a TIME_ZONE_INFORMATION*.
#define YX_TZ_UTC (static_cast<INT_PTR>(0))
#define YX_TZ_LOCAL (static_cast<INT_PTR>(-1))
uint64_t YxGetCurrentFileTime(INT_PTR zone);

// Ticks elapsed from start to now, also across a wrap of the 32-bit counter.
uint32_t YxTickDiff(uint32_t now, uint32_t start);

// remaining 0: false. Otherwise remaining drops by step (not below 0; INFINITE
// stays), Sleep(step) when asked, true.
bool YxTimeoutStep(uint32_t* remaining, uint32_t step, bool sleep);

// ---------------------------------------------------------------------------
// GUID text

// Accepts "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with or without braces and
// dashes. False for null, for a text shorter than 32 characters and for a
// character that is not a hexadecimal digit where one is due.
bool YxGuidFromStrA(GUID* out, const char* text);
bool YxGuidFromStrW(GUID* out, const wchar_t* text);

#define YX_GUIDSTR_BRACES 1u
#define YX_GUIDSTR_DASHES 2u
#define YX_GUIDSTR_MAX 39  // with braces, dashes and terminator
// Upper-case text into buf (YX_GUIDSTR_MAX characters); returns the length,
// 0 (and an empty buf) for a null GUID.
uint32_t YxGuidFormatW(const GUID* guid, uint32_t flags, wchar_t* buf);
// The same as a new heap string; an empty string for a null GUID.
YxStrW YxGuidToStrW(const GUID* guid, uint32_t flags);

// Returns 0 when the 16 bytes are equal (non-zero otherwise), like a compare.
int YxIsEqualGuid(const GUID& a, const GUID& b);

// ---------------------------------------------------------------------------
// Runtime-assertion entry, declared here so that the lowest layers can report
// broken rules without including strings, formatters or threads. It is the same
// report as RTM_ASRT (Assert.h): "RTM_ASRT(<letter>): <message>" to the debugger
// output and, for warnings and critical errors, the assertion box. The format
// is the wide formatter's (%u, %S for a narrow text). A handler installed here
// replaces the whole report (YxRtAssertReportV passes it on).

#define YX_RTASSERT_INFO 1u
#define YX_RTASSERT_WARNING 2u
#define YX_RTASSERT_CRITICAL 3u

typedef void (*YxRtAssertHandlerFn)(uint32_t severity, const wchar_t* format, va_list args);
// Installs a handler (null restores the default); returns the previous one.
YxRtAssertHandlerFn YxSetRtAssertHandler(YxRtAssertHandlerFn handler);
void YxRtAssert(uint32_t severity, const wchar_t* format, ...);
void YxRtAssertV(uint32_t severity, const wchar_t* format, va_list args);
// The default report (the assertion unit sets it while the program starts).
void YxRtAssertSetReport(YxRtAssertHandlerFn report);

// ---------------------------------------------------------------------------
// IYxMem: a caller-owned memory block that an operation fills with a result of
// a size only it knows. Not reference counted, no interface query.

struct IYxMem : public IUnknown
{
    virtual void* STDMETHODCALLTYPE GetData() = 0;
    virtual uint32_t STDMETHODCALLTYPE GetSize() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(uint32_t bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFlags(uint32_t flags) = 0;  // 1: sensitive
    virtual ~IYxMem() {}
};

// ---------------------------------------------------------------------------
// YxBlob: a block of committed pages (VirtualAlloc), separate from the heap.

#define YX_DATA_APPEND 0x20u

class YxBlob
{
public:
    YxBlob() : m_data(nullptr), m_size(0) {}
    ~YxBlob();
    YxBlob(const YxBlob&) = delete;
    YxBlob& operator=(const YxBlob&) = delete;

    void* GetData() const { return m_data; }
    uint32_t GetSize() const { return m_size; }
    // Hands the block to out (when given) and empties this holder; returns the
    // data address. Without out the caller owns the pages (VirtualFree).
    void* Detach(YxBlob* out = nullptr);
    void MoveFrom(YxBlob& other);
    HRESULT AssignFrom(const YxBlob& other);
    // size > 0 always takes a new block (the old one is kept on failure);
    // size 0 frees. With wipe the old block is zeroed before it is freed.
    HRESULT Resize(uint32_t size, bool wipe);
    // op YX_DATA_APPEND appends, anything else replaces.
    HRESULT SetData(const void* bytes, uint32_t n, uint32_t op, bool wipe);

private:
    void* m_data;
    uint32_t m_size;
};

// ---------------------------------------------------------------------------
// Global memory

class YxGlobalMem
{
public:
    YxGlobalMem() : m_handle(nullptr) {}
    explicit YxGlobalMem(HGLOBAL handle) : m_handle(handle) {}
    ~YxGlobalMem() { Free(); }
    YxGlobalMem(const YxGlobalMem&) = delete;
    YxGlobalMem& operator=(const YxGlobalMem&) = delete;

    HRESULT Alloc(SIZE_T bytes, UINT flags);
    HRESULT Free();  // S_FALSE when empty
    HGLOBAL Get() const { return m_handle; }
    HGLOBAL Detach()
    {
        HGLOBAL h = m_handle;
        m_handle = nullptr;
        return h;
    }
    void Attach(HGLOBAL handle)
    {
        Free();
        m_handle = handle;
    }

private:
    HGLOBAL m_handle;
};

class YxGlobalLock
{
public:
    explicit YxGlobalLock(HGLOBAL handle) : m_handle(handle), m_data(nullptr) {}
    ~YxGlobalLock() { Unlock(); }
    YxGlobalLock(const YxGlobalLock&) = delete;
    YxGlobalLock& operator=(const YxGlobalLock&) = delete;

    HRESULT Lock();  // S_FALSE when already locked
    void Unlock();
    SIZE_T GetSize() const;
    void* GetData() const { return m_data; }

private:
    HGLOBAL m_handle;
    void* m_data;
};

// An IYxMem over a YxGlobalMem: the clipboard writer fills clipboard blocks
// through it. The block stays locked while this object holds it.
class YxGlobalMemBuf : public IYxMem
{
public:
    YxGlobalMemBuf(YxGlobalMem* mem, UINT flags);
    ~YxGlobalMemBuf() override;
    YxGlobalMemBuf(const YxGlobalMemBuf&) = delete;
    YxGlobalMemBuf& operator=(const YxGlobalMemBuf&) = delete;

    HRESULT Free();
    HRESULT Resize(uint32_t size);

    STDMETHODIMP QueryInterface(REFIID, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void* STDMETHODCALLTYPE GetData() override { return m_data; }
    uint32_t STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE SetSize(uint32_t bytes) override { return Resize(bytes); }
    HRESULT STDMETHODCALLTYPE SetFlags(uint32_t flags) override;

private:
    YxGlobalMem* m_mem;
    UINT m_allocFlags;
    void* m_data;
    uint8_t m_wipe;
};

// ---------------------------------------------------------------------------
// GDI+ start-up token (link gdiplus when used)

class YxGdiplus
{
public:
    YxGdiplus() : m_token(0) {}
    ~YxGdiplus() { Shutdown(); }
    YxGdiplus(const YxGdiplus&) = delete;
    YxGdiplus& operator=(const YxGdiplus&) = delete;

    // S_FALSE when already started, E_FAIL when GDI+ refuses.
    HRESULT Startup(const Gdiplus::GdiplusStartupInput* input, Gdiplus::GdiplusStartupOutput* output);
    void Shutdown();
    bool IsStarted() const { return m_token != 0; }

private:
    ULONG_PTR m_token;
};

// ---------------------------------------------------------------------------
// Thread-local slot

class YxTlsSlot
{
public:
    explicit YxTlsSlot(bool alloc = false);
    ~YxTlsSlot() { Free(); }
    YxTlsSlot(const YxTlsSlot&) = delete;
    YxTlsSlot& operator=(const YxTlsSlot&) = delete;

    HRESULT Alloc();  // S_FALSE when already allocated
    void Free();
    bool IsAllocated() const { return m_index != TLS_OUT_OF_INDEXES; }
    DWORD GetIndex() const { return m_index; }
    void* GetValue(HRESULT* hr) const;
    HRESULT SetValue(void* value);
    // The slot holding an object: GetObj adds a reference for the caller;
    // SetObj keeps one reference to the new object and drops the old one.
    IUnknown* GetObj() const;
    HRESULT SetObj(IUnknown* obj);

private:
    DWORD m_index;
};

// ---------------------------------------------------------------------------
// Shared stubs for tables and callbacks

intptr_t YxReturnZero();                       // S_OK, false, null
intptr_t STDMETHODCALLTYPE YxReturnZeroStd();  // the same for stdcall slots
intptr_t YxReturnTrue();                       // TRUE, S_FALSE
HRESULT YxReturnNotImpl();
void YxDoNothing();

// Adds a reference when p is not null; returns p.
template <class T>
inline T* YxAddRef(T* p)
{
    if (p)
        p->AddRef();
    return p;
}

// Writes the final HRESULT through the pointer (when given) at scope exit.
class YxHresOut
{
public:
    explicit YxHresOut(HRESULT* out, HRESULT hr = S_OK) : hr(hr), out(out) {}
    ~YxHresOut()
    {
        if (out)
            *out = hr;
    }
    YxHresOut(const YxHresOut&) = delete;
    YxHresOut& operator=(const YxHresOut&) = delete;

    HRESULT hr;
    HRESULT* out;
};
