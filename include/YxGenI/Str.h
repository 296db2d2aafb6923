// Heap strings, string pieces and byte blocks.
//
// Every text and byte buffer of the program is one of these small value types:
// - a length-prefixed heap block: one allocation, a 32-bit header word (bits 0-30
//   the data's byte size, bit 31 the wipe-before-free flag), then the data; the
//   program holds the address of the data, never that of the allocation;
// - `YxBsob`, the holder of one such block;
// - `YxStrA` / `YxStrW`, blocks holding narrow (mostly UTF-8) or UTF-16 text whose
//   size counts one terminator character;
// - `YxStrPieceA` / `YxStrPieceW`, non-owning references to text;
// - `YxSmallBufT`, a byte buffer that stays inline while it is small.
//
// Lengths are in characters; the length argument YX_SZ ((UINT)-1) means that the
// text is zero-terminated and is measured. Operations that may move a block
// return an HRESULT; the `...Hr` forms take a chained HRESULT, do nothing once it
// holds a failure and store their own result there, so that a chain of string
// operations is tested once at its end.
#pragma once

#include "YxGenI/Base.h"

#include <stdarg.h>

struct IYxSeqStm;
struct YX_VAL;
class YxStrA;
class YxStrW;

// A length argument: the text is zero-terminated, measure it.
#define YX_SZ ((UINT)-1)

// Header bit 31 of a block: zero the whole allocation before it is freed.
#define YX_WIPE_ON_FREE 0x80000000u
#define YX_BSOB_SIZE_MASK 0x7FFFFFFFu

// Operation words of the assignments (`YX_OBJOP` codes): replace or append.
#define YX_STROP_SET 0x10u
#define YX_STROP_ADD 0x20u

// The component value of `AppendPathPart` that removes the last component.
#define YX_PATH_REMOVE_LAST ((const void*)(INT_PTR)-1)

// --- core block routines ------------------------------------------------------
// Each routine that can move a block returns the new data pointer; the caller
// stores it back. On failure the old block is returned untouched.

// The only routine that allocates. `header` is the new header word (size | flag).
void* YxBsobRealloc(void* block, UINT header, HRESULT* hr);
// Resizes keeping the wipe flag; sizes of 0x80000000 and more fail (YX_E_SIZE_LIMIT).
void* YxBsobResize(void* block, UINT size, HRESULT* hr);
// flag: exactly 0 or YX_WIPE_ON_FREE, else E_INVALIDARG.
void* YxBsobSetWipeOnFree(void* block, UINT flag, HRESULT* hr);
// Frees (zeroed first when flagged); returns null.
void* YxBsobFree(void* block);
UINT YxBsobGetSize(const void* block);
// YX_WIPE_ON_FREE or 0.
UINT YxBsobIsWipeOnFree(const void* block);
inline void* YxBsobGetData(void* block) { return block; }

// --- byte block holder --------------------------------------------------------
class YxBsob
{
public:
    YxBsob() : m_p(nullptr) {}
    // Allocates `size` bytes when non-zero; on failure the holder stays empty.
    explicit YxBsob(UINT size);
    ~YxBsob() { Free(); }

    YxBsob(const YxBsob&) = delete;
    YxBsob& operator=(const YxBsob&) = delete;
    YxBsob(YxBsob&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    YxBsob& operator=(YxBsob&& other) noexcept;

    // Frees the held block and takes over another block pointer.
    void Attach(void* block);
    void* Detach();
    void Free() { m_p = YxBsobFree(m_p); }

    UINT GetSize() const { return YxBsobGetSize(m_p); }
    BYTE* GetData() const { return static_cast<BYTE*>(m_p); }
    UINT IsWipeOnFree() const { return YxBsobIsWipeOnFree(m_p); }
    HRESULT SetWipeOnFree(UINT flag);
    HRESULT Resize(UINT size);
    // op: YX_STROP_SET replaces, exactly YX_STROP_ADD appends; bits outside 0x30
    // give YX_E_UNSUPPORTED.
    HRESULT SetData(const void* bytes, UINT count, UINT op = YX_STROP_SET);
    // The other holder's content, then its wipe flag.
    HRESULT CopyFrom(const YxBsob& other);

    // Saved form: byte 1, compact length = byte size, the bytes.
    HRESULT Save(IYxSeqStm* stm) const;
    // A failure leaves the holder empty.
    HRESULT Load(IYxSeqStm* stm);

private:
    void* m_p;
};

// --- string pieces ------------------------------------------------------------
// Pointer and length word: bits 0-30 the length, bit 31 set when a terminator
// follows the text; 0xFFFFFFFF: zero-terminated, length not yet known. The pieces
// are plain two-word values (they sit unboxed in tagged values and arrays) and
// are left uninitialised by their default constructor.
struct YxStrPieceA
{
    const char* m_p;
    UINT m_len;

    YxStrPieceA() = default;
    // As Set.
    YxStrPieceA(const char* text, UINT length) { Set(text, length); }

    // A length of YX_SZ is measured at once and the piece flagged zero-terminated.
    void Set(const char* text, UINT length);
    void SetSz(const char* text);
    // An unknown length of the other piece is measured and flagged.
    void CopyFrom(const YxStrPieceA& other);
    void SetStr(const YxStrA& str);
    // Owned (YX_VALKIND_STRA) or borrowed (YX_VALKIND_STRA_REF) UTF-8 text of a value; other kinds leave
    // the piece unchanged. `measure` resolves an unknown borrowed length.
    void SetFromVal(const YX_VAL& val, bool measure = false);

    UINT GetLength() const;
    bool IsNotEmpty() const;
    bool IsZeroTerminated() const { return YxStrPieceIsZt(m_len); }
    // The text when a terminator follows it, else a static "". A null pointer
    // gives "" or, with allowNull, null.
    const char* GetSz(bool allowNull = false) const;

    // YxStrCmpA with the piece as left operand.
    int Compare(const char* text, UINT length, UINT flags = 0) const;
    YxStrPieceA Mid(UINT start, UINT count = YX_SZ) const;
    // flags 1 leading, 2 trailing; the set is a text and its length.
    void Trim(UINT flags, const char* set, UINT setLength = YX_SZ);
    // Found: (position, sub length, not flagged); sub length YX_SZ: from the
    // position to the end (flagged). Not found: an empty piece.
    YxStrPieceA& FindSub(const char* sub, UINT subLength, UINT flags, YxStrPieceA& out) const;
};

struct YxStrPieceW
{
    const wchar_t* m_p;
    UINT m_len;

    YxStrPieceW() = default;
    YxStrPieceW(const wchar_t* text, UINT length) { Set(text, length); }

    void Set(const wchar_t* text, UINT length);
    void SetSz(const wchar_t* text);
    void CopyFrom(const YxStrPieceW& other);
    void SetStr(const YxStrW& str);
    // Owned (YX_VALKIND_STRW) or borrowed (YX_VALKIND_STRW_REF) UTF-16 text of a value.
    void SetFromVal(const YX_VAL& val, bool measure = false);

    UINT GetLength() const;
    bool IsNotEmpty() const;
    bool IsZeroTerminated() const { return YxStrPieceIsZt(m_len); }
    const wchar_t* GetSz(bool allowNull = false) const;

    int Compare(const wchar_t* text, UINT length, UINT flags = 0) const;
    int CompareStr(const YxStrW& str, UINT flags = 0) const;
    YxStrPieceW Mid(UINT start, UINT count = YX_SZ) const;
    void Trim(UINT flags, const wchar_t* set, UINT setLength = YX_SZ);
    YxStrPieceW& FindSub(const wchar_t* sub, UINT subLength, UINT flags, YxStrPieceW& out) const;
};

// --- narrow heap string -------------------------------------------------------
class YxStrA
{
public:
    YxStrA() : m_p(nullptr) {}
    // Failures leave the string empty and are not reported.
    explicit YxStrA(const char* text, UINT length = YX_SZ);
    explicit YxStrA(const YxStrPieceA& piece);
    YxStrA(HRESULT& hr, const YxStrPieceA& piece);
    ~YxStrA() { Free(); }

    YxStrA(const YxStrA&) = delete;
    YxStrA& operator=(const YxStrA&) = delete;
    YxStrA(YxStrA&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    YxStrA& operator=(YxStrA&& other) noexcept;

    // The raw block (null, or data that may hold only a terminator).
    char* GetBuffer() const { return m_p; }
    void Attach(char* block);
    char* Detach();
    // Frees the block (zeroed first when flagged); the string becomes null.
    void Free() { m_p = static_cast<char*>(YxBsobFree(m_p)); }

    UINT GetLength() const;
    // Null when the string is empty.
    const char* GetStr() const { return GetLength() ? m_p : nullptr; }
    char* GetStr() { return GetLength() ? m_p : nullptr; }
    // Byte size including the terminator; 0 for null.
    UINT GetSize() const { return YxBsobGetSize(m_p); }
    UINT IsWipeOnFree() const { return YxBsobIsWipeOnFree(m_p); }
    HRESULT SetWipeOnFree(UINT flag);

    // Count including the terminator; a terminator is written at the last
    // position; the wipe flag is kept.
    HRESULT Resize(UINT count);
    HRESULT SetLength(UINT length);

    // mode: YX_STROP_SET replaces, exactly YX_STROP_ADD appends; other bits in
    // the low 16 give YX_E_UNSUPPORTED.
    HRESULT Assign(const char* text, UINT length = YX_SZ, UINT mode = YX_STROP_SET);
    // From UTF-16 in a code page.
    HRESULT AssignW(const wchar_t* text, UINT length = YX_SZ, UINT mode = YX_STROP_SET, UINT codePage = CP_UTF8);

    // Replaces occurrences of a search text (flags: comparison flags of YxStrCmpA
    // and 8 backwards for the search, 0x10 all in one pass, 0x20 repeat passes).
    // S_FALSE when the last pass found nothing.
    HRESULT Replace(const char* search, UINT searchLength, const char* replacement, UINT replacementLength,
                    UINT flags = 0);
    // Replaces `count` characters at `pos`; out of range: E_INVALIDARG.
    HRESULT ReplaceAt(UINT pos, UINT count, const char* text, UINT length = YX_SZ);
    // S_FALSE when there was nothing to add or remove.
    HRESULT SetTrailingSep(char sep, bool add);
    // YX_PATH_REMOVE_LAST as component removes the last component.
    HRESULT AppendPathPart(const char* component, UINT length = YX_SZ, char sep = '\\');
    // A wide component converted in the code page.
    HRESULT AppendPathW(const wchar_t* component, UINT length = YX_SZ, char sep = '\\', UINT codePage = CP_UTF8);

    // Saved form: byte 1, compact length = length + 1 (0 for null), the characters.
    HRESULT Save(IYxSeqStm* stm) const;
    // A failure leaves the string null.
    HRESULT Load(IYxSeqStm* stm);

    // Formatting with the framework's own engine: replaces the content.
    // Defined by the formatter unit.
    HRESULT FormatV(const char* format, va_list args);
    YxStrA& Format(const char* format, ...);
    YxStrA& FormatHr(HRESULT& hr, const char* format, ...);
    YxStrA& FormatVHr(const char* format, va_list args, HRESULT& hr);

    // Escaping, defined by the escaping unit: direction non-zero codes, 0 decodes.
    HRESULT ConvertHtmlEntities(int toEntities, UINT entityFlags);
    HRESULT ConvertCEscapes(int escape);
    // mode 0 decode; 1 encode keeping letters, digits, '_', '.', '-'; other:
    // encode keeping only '.' and '-'.
    HRESULT ConvertUrlEscapes(UINT mode);

    // Conveniences (accumulator forms and comparisons).
    YxStrA& AssignPartHr(HRESULT& hr, const char* text, UINT length, UINT mode = YX_STROP_SET);
    YxStrA& AssignHr(HRESULT& hr, const YxStrA& other, UINT mode = YX_STROP_SET);
    YxStrA& AssignRefHr(HRESULT& hr, const YxStrPieceA& piece, UINT mode = YX_STROP_SET);
    YxStrA& AppendRefHr(HRESULT& hr, const YxStrPieceA& piece);
    YxStrA& AssignWHr(HRESULT& hr, const YxStrW& other, UINT mode = YX_STROP_SET, UINT codePage = CP_UTF8);
    YxStrA& AssignPieceWHr(HRESULT& hr, const YxStrPieceW& piece, UINT mode = YX_STROP_SET, UINT codePage = CP_UTF8);
    YxStrA& AppendPathWHr(HRESULT& hr, const wchar_t* component, UINT length = YX_SZ, char sep = '\\',
                          UINT codePage = CP_UTF8);
    YxStrA& InsertHr(HRESULT& hr, UINT pos, const char* text, UINT length = YX_SZ);
    // Copy of other's text (failure not reported), then other's wipe flag.
    YxStrA& AssignStr(const YxStrA& other);
    int Compare(const char* text, UINT length = YX_SZ, UINT flags = 0) const;

    // Member destructors of records whose leading members are heap strings:
    // freed from the last to the first.
    static void FreePair(YxStrA& first, YxStrA& second);
    static void FreeTriple(YxStrA& first, YxStrA& second, YxStrA& third);

private:
    char* m_p;
};

// --- wide heap string ---------------------------------------------------------
class YxStrW
{
public:
    YxStrW() : m_p(nullptr) {}
    explicit YxStrW(const wchar_t* text, UINT length = YX_SZ);
    explicit YxStrW(const YxStrPieceW& piece);
    ~YxStrW() { Free(); }

    YxStrW(const YxStrW&) = delete;
    YxStrW& operator=(const YxStrW&) = delete;
    YxStrW(YxStrW&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    YxStrW& operator=(YxStrW&& other) noexcept;

    wchar_t* GetBuffer() const { return m_p; }
    void Attach(wchar_t* block);
    wchar_t* Detach();
    void Free() { m_p = static_cast<wchar_t*>(YxBsobFree(m_p)); }

    UINT GetLength() const;
    const wchar_t* GetStr() const { return GetLength() ? m_p : nullptr; }
    wchar_t* GetStr() { return GetLength() ? m_p : nullptr; }
    // Character count including the terminator; 0 for null.
    UINT GetCount() const { return YxBsobGetSize(m_p) / sizeof(wchar_t); }
    UINT IsWipeOnFree() const { return YxBsobIsWipeOnFree(m_p); }
    HRESULT SetWipeOnFree(UINT flag);

    HRESULT Resize(UINT count);
    HRESULT SetLength(UINT length);

    HRESULT AssignPart(const wchar_t* text, UINT length = YX_SZ, UINT mode = YX_STROP_SET);
    // From narrow text in a code page.
    HRESULT AssignA(const char* text, UINT length = YX_SZ, UINT mode = YX_STROP_SET, UINT codePage = CP_UTF8);

    HRESULT Replace(const wchar_t* search, UINT searchLength, const wchar_t* replacement, UINT replacementLength,
                    UINT flags = 0);
    HRESULT ReplaceAt(UINT pos, UINT count, const wchar_t* text, UINT length = YX_SZ);
    // flags 1 leading, 2 trailing; S_FALSE for an empty string.
    HRESULT Trim(UINT flags, const wchar_t* set, UINT setLength = YX_SZ);
    HRESULT SetTrailingSep(wchar_t sep, bool add);
    HRESULT AppendPathPart(const wchar_t* component, UINT length = YX_SZ, wchar_t sep = L'\\');

    HRESULT Save(IYxSeqStm* stm) const;
    HRESULT Load(IYxSeqStm* stm);

    // Defined by the formatter unit.
    HRESULT FormatV(const wchar_t* format, va_list args);
    YxStrW& Format(const wchar_t* format, ...);
    YxStrW& FormatHr(HRESULT& hr, const wchar_t* format, ...);
    YxStrW& FormatVHr(const wchar_t* format, va_list args, HRESULT& hr);

    // Defined by the escaping unit.
    HRESULT ConvertCEscapes(int escape);
    HRESULT ConvertUrlEscapes(UINT mode);

    // Conveniences.
    YxStrW& AssignPartHr(HRESULT& hr, const wchar_t* text, UINT length, UINT mode = YX_STROP_SET);
    YxStrW& AssignHr(HRESULT& hr, const YxStrW& other, UINT mode = YX_STROP_SET);
    YxStrW& AppendPieceHr(HRESULT& hr, const YxStrPieceW& piece);
    YxStrW& AssignAHr(HRESULT& hr, const YxStrA& other, UINT mode = YX_STROP_SET, UINT codePage = CP_UTF8);
    YxStrW& AssignPieceAHr(HRESULT& hr, const YxStrPieceA& piece, UINT mode = YX_STROP_SET, UINT codePage = CP_UTF8);
    YxStrW& AppendPathPartHr(HRESULT& hr, const wchar_t* component, UINT length = YX_SZ, wchar_t sep = L'\\');
    // No doubled separator, none added to an empty string.
    YxStrW& AppendPathHr(HRESULT& hr, const YxStrW& component, wchar_t sep = L'\\');
    // Removes the last backslash-separated component (the backslash stays).
    YxStrW& RemoveLastPathPartHr(HRESULT& hr);
    // True only when a backslash was added or removed (hr S_OK).
    bool SetTrailingBackslash(bool add, HRESULT& hr);
    // Copy of other's text (failure not reported), then other's wipe flag.
    YxStrW& Assign(const YxStrW& other);
    int Compare(const wchar_t* text, UINT length = YX_SZ, UINT flags = 0) const;
    int CompareStr(const YxStrW& other, UINT flags = 0) const;

private:
    wchar_t* m_p;
};

// Null becomes a static "".
inline const char* YxStrOrEmptyA(const char* text) { return text ? text : ""; }
inline const wchar_t* YxStrOrEmptyW(const wchar_t* text) { return text ? text : L""; }

// --- small inline buffer ------------------------------------------------------
// Keeps up to Capacity bytes inline; larger contents live in a heap block.
template <UINT Capacity>
class YxSmallBufT
{
public:
    YxSmallBufT() : m_size(0) {}
    // The value's 4 bytes, little-endian, inline.
    explicit YxSmallBufT(UINT value) : m_size(0) { SetDword(value); }
    ~YxSmallBufT() {}

    YxSmallBufT(const YxSmallBufT&) = delete;
    YxSmallBufT& operator=(const YxSmallBufT&) = delete;

    UINT GetSize() const { return m_size; }
    // The heap block when there is one, else the inline area; null when empty.
    BYTE* GetData()
    {
        if (!m_size)
            return nullptr;
        return m_heap.GetData() ? m_heap.GetData() : m_inline;
    }
    const BYTE* GetData() const { return const_cast<YxSmallBufT*>(this)->GetData(); }

    HRESULT SetSize(UINT size)
    {
        if (size > Capacity)
        {
            bool wasInline = !m_heap.GetData();
            HRESULT hr = m_heap.Resize(size);
            if (FAILED(hr))
                return hr;
            if (wasInline)
                memcpy(m_heap.GetData(), m_inline, m_size);
        }
        else if (m_heap.GetData())
        {
            memcpy(m_inline, m_heap.GetData(), size);
            m_heap.Free();
        }
        m_size = size;
        return S_OK;
    }

    // op as YxBsob::SetData: YX_STROP_SET replaces, exactly YX_STROP_ADD appends.
    HRESULT SetData(const void* bytes, UINT count, UINT op = YX_STROP_SET)
    {
        if (op & ~0x30u)
            return YX_E_UNSUPPORTED;
        if (count && !bytes)
            return E_INVALIDARG;
        UINT start = op == YX_STROP_ADD ? m_size : 0;
        if (count > YX_BSOB_SIZE_MASK - start)
            return YX_E_SIZE_LIMIT;
        // Bytes of this very buffer would move (or be freed) by the resize.
        YxBsob copy;
        const BYTE* src = static_cast<const BYTE*>(bytes);
        const BYTE* own = GetData();
        if (count && own && src >= own && src < own + m_size)
        {
            HRESULT hc = copy.SetData(src, count);
            if (FAILED(hc))
                return hc;
            src = copy.GetData();
        }
        HRESULT hr = SetSize(start + count);
        if (FAILED(hr))
            return hr;
        if (count)
            memcpy(GetData() + start, src, count);
        return S_OK;
    }

    HRESULT SetDword(UINT value)
    {
        BYTE b[4] = {(BYTE)value, (BYTE)(value >> 8), (BYTE)(value >> 16), (BYTE)(value >> 24)};
        return SetData(b, 4, YX_STROP_SET);
    }

private:
    YxBsob m_heap;
    UINT m_size;
    BYTE m_inline[Capacity];
};

typedef YxSmallBufT<16> YxSmallBuf;

// The comparison, search, path and Base64 operations.
#include "YxGenI/StrOps.h"
