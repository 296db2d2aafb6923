// Shared bodies of the narrow and wide heap strings. The two string classes are
// twins; their members forward to these templates over the character type.
#pragma once

#include "YxGenI/Str.h"

#include <string.h>
#include <wchar.h>

namespace YxStrImpl {

template <class C>
struct Traits;

template <>
struct Traits<char>
{
    // Largest character count (terminator included) whose byte size fits the header.
    static constexpr UINT MaxCount = YX_BSOB_SIZE_MASK;
    static UINT Len(const char* s) { return s ? (UINT)strlen(s) : 0; }
};

template <>
struct Traits<wchar_t>
{
    static constexpr UINT MaxCount = YX_BSOB_SIZE_MASK / sizeof(wchar_t);
    static UINT Len(const wchar_t* s) { return s ? (UINT)wcslen(s) : 0; }
};

template <class C>
inline UINT Count(const C* p)
{
    return YxBsobGetSize(p) / sizeof(C);
}

template <class C>
inline UINT Length(const C* p)
{
    UINT n = Count(p);
    return n ? n - 1 : 0;
}

template <class C>
inline UINT Measure(const C* text, UINT length)
{
    if (!text)
        return 0;
    return length == YX_SZ ? Traits<C>::Len(text) : length;
}

// True when the characters lie in the string's own block: they would move or
// be overwritten by the operation that uses them.
template <class C>
inline bool Inside(const C* p, const C* text)
{
    if (!p || !text)
        return false;
    UINT_PTR a = (UINT_PTR)p, t = (UINT_PTR)text;
    return t >= a && t < a + YxBsobGetSize(p);
}

// A private copy of characters that live inside the block being changed; it is
// wiped when freed if the block is flagged, as it holds the same text.
template <class C>
class SourceGuard
{
public:
    SourceGuard(const C* block, const C*& text, UINT n, HRESULT* hr) : m_copy(nullptr)
    {
        *hr = S_OK;
        if (!Inside(block, text) || !n)
            return;
        HRESULT h = S_OK;
        m_copy = YxBsobRealloc(nullptr, (UINT)(n * sizeof(C)) | YxBsobIsWipeOnFree(block), &h);
        if (FAILED(h))
        {
            *hr = h;
            return;
        }
        memcpy(m_copy, text, n * sizeof(C));
        text = static_cast<const C*>(m_copy);
    }
    ~SourceGuard() { YxBsobFree(m_copy); }
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;

private:
    void* m_copy;
};

// Block ownership, the same for the byte block (C = void) and both strings.
template <class C>
void MoveFrom(C*& p, C*& other)
{
    if (&p == &other)
        return;
    p = static_cast<C*>(YxBsobFree(p));
    p = other;
    other = nullptr;
}

template <class C>
void Attach(C*& p, C* block)
{
    if (block != p)
        p = static_cast<C*>(YxBsobFree(p));
    p = block;
}

template <class C>
C* Detach(C*& p)
{
    C* block = p;
    p = nullptr;
    return block;
}

template <class C>
HRESULT SetWipeOnFree(C*& p, UINT flag)
{
    HRESULT hr;
    p = static_cast<C*>(YxBsobSetWipeOnFree(p, flag, &hr));
    return hr;
}

template <class C>
HRESULT Resize(C*& p, UINT count)
{
    if (count > Traits<C>::MaxCount)
        return YX_E_SIZE_LIMIT;
    HRESULT hr = S_OK;
    p = static_cast<C*>(YxBsobResize(p, (UINT)(count * sizeof(C)), &hr));
    if (SUCCEEDED(hr) && count)
        p[count - 1] = 0;
    return hr;
}

template <class C>
HRESULT SetLength(C*& p, UINT length)
{
    if (!length)
        return Resize(p, 0);
    if (length >= Traits<C>::MaxCount)
        return YX_E_SIZE_LIMIT;
    return Resize(p, length + 1);
}

inline HRESULT CheckMode(UINT mode, bool* append)
{
    UINT op = mode & 0xFFFF;
    if (op & ~0x30u)
        return YX_E_UNSUPPORTED;
    *append = op == YX_STROP_ADD;
    return S_OK;
}

template <class C>
HRESULT Assign(C*& p, const C* text, UINT length, UINT mode)
{
    bool append;
    HRESULT hr = CheckMode(mode, &append);
    if (FAILED(hr))
        return hr;
    if (!text || (length == YX_SZ && !*text))
        return append ? S_OK : SetLength(p, 0);
    UINT n = Measure(text, length);
    UINT start = append ? Length(p) : 0;
    if (n >= Traits<C>::MaxCount - start)
        return YX_E_SIZE_LIMIT;
    SourceGuard<C> guard(p, text, n, &hr);
    if (FAILED(hr))
        return hr;
    hr = Resize(p, start + n + 1);
    if (FAILED(hr))
        return hr;
    memmove(p + start, text, n * sizeof(C));
    return S_OK;
}

// Shrinks a block whose content has already been rearranged in place. An
// unflagged block that the heap cannot shrink keeps its larger allocation with
// the smaller size in its header (nothing is lost, the heap frees it whole); a
// flagged block must never be left that way, because the wipe covers only the
// size in the header: callers build flagged results in a new block instead.
template <class C>
void ShrinkUnflagged(C*& p, UINT count)
{
    HRESULT hr = Resize(p, count);
    if (FAILED(hr) && p)
    {
        reinterpret_cast<UINT*>(p)[-1] = (UINT)(count * sizeof(C));
        p[count - 1] = 0;
    }
}

template <class C>
HRESULT ReplaceAt(C*& p, UINT pos, UINT count, const C* text, UINT length)
{
    UINT len = Length(p);
    if (pos > len || count > len - pos)
        return E_INVALIDARG;
    UINT n = Measure(text, length);
    if (!count && !n)
        return S_OK;
    if (n > count && n - count >= Traits<C>::MaxCount - len)
        return YX_E_SIZE_LIMIT;
    HRESULT hr;
    SourceGuard<C> guard(p, text, n, &hr);
    if (FAILED(hr))
        return hr;
    UINT newLen = len - count + n;
    UINT tail = len - pos - count;
    if (newLen > len)
    {
        hr = Resize(p, newLen + 1);
        if (FAILED(hr))
            return hr;
        memmove(p + pos + n, p + pos + count, tail * sizeof(C));
        memcpy(p + pos, text, n * sizeof(C));
        return S_OK;
    }
    if (newLen < len && YxBsobIsWipeOnFree(p))
    {
        void* q = YxBsobRealloc(nullptr, (UINT)((newLen + 1) * sizeof(C)) | YX_WIPE_ON_FREE, &hr);
        if (FAILED(hr))
            return hr;
        C* d = static_cast<C*>(q);
        memcpy(d, p, pos * sizeof(C));
        memcpy(d + pos, text, n * sizeof(C));
        memcpy(d + pos + n, p + pos + count, tail * sizeof(C));
        d[newLen] = 0;
        YxBsobFree(p);
        p = d;
        return S_OK;
    }
    memmove(p + pos + n, p + pos + count, tail * sizeof(C));
    if (n)
        memcpy(p + pos, text, n * sizeof(C));
    if (newLen < len)
        ShrinkUnflagged(p, newLen + 1);
    return S_OK;
}

template <class C>
HRESULT SetTrailingSep(C*& p, C sep, bool add)
{
    UINT len = Length(p);
    bool ends = len && p[len - 1] == sep;
    if (add)
    {
        if (!len || ends)
            return S_FALSE;
        return Assign(p, &sep, 1, YX_STROP_ADD);
    }
    if (!ends)
        return S_FALSE;
    return SetLength(p, len - 1);
}

template <class C>
HRESULT AppendPathPart(C*& p, const C* component, UINT length, C sep)
{
    if (component == static_cast<const C*>(YX_PATH_REMOVE_LAST))
    {
        UINT len = Length(p);
        if (len && p[len - 1] == sep)
            --len;
        while (len && p[len - 1] != sep)
            --len;
        return SetLength(p, len);
    }
    UINT n = Measure(component, length);
    if (!n)
        return S_FALSE;
    if (*component == sep)
    {
        ++component;
        --n;
    }
    HRESULT hr;
    SourceGuard<C> guard(p, component, n, &hr);
    if (FAILED(hr))
        return hr;
    UINT len = Length(p);
    if (len && p[len - 1] != sep)
    {
        hr = Assign(p, &sep, 1, YX_STROP_ADD);
        if (FAILED(hr))
            return hr;
    }
    if (!n)
        return S_OK;
    return Assign(p, component, n, YX_STROP_ADD);
}

template <class C>
inline bool InSet(C ch, const C* set, UINT setLen)
{
    for (UINT i = 0; i < setLen; ++i)
        if (set[i] == ch)
            return true;
    return false;
}

// The kept range [*start, *end) of a trim scan.
template <class C>
void TrimRange(const C* text, UINT len, UINT flags, const C* set, UINT setLength, UINT* start, UINT* end)
{
    UINT setLen = Measure(set, setLength);
    UINT s = 0, e = len;
    if (flags & 1)
        while (s < e && InSet(text[s], set, setLen))
            ++s;
    if (flags & 2)
        while (e > s && InSet(text[e - 1], set, setLen))
            --e;
    *start = s;
    *end = e;
}

}  // namespace YxStrImpl
