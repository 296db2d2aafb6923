// Length-prefixed heap blocks, the block holder and the heap strings.
#include "text/StrImpl.h"

using namespace YxStrImpl;

namespace {

// The header lies directly before the address handed out, so block pointers can be used as plain
// data while the size and the wipe flag travel with them.
const UINT kHeaderBytes = sizeof(UINT);

// A null block reads as header 0, that is size 0 without the flag, which spares the callers a case
// of their own.
inline UINT HeaderOf(const void* block) { return block ? static_cast<const UINT*>(block)[-1] : 0; }

inline void* AllocationOf(void* block) { return block ? static_cast<BYTE*>(block) - kHeaderBytes : nullptr; }

inline void SetHr(HRESULT* hr, HRESULT value)
{
    if (hr)
        *hr = value;
}

}  // namespace

// --- core block routines ------------------------------------------------------

void* YxBsobRealloc(void* block, UINT header, HRESULT* hr)
{
    // header is the complete new word, size and flag together. The returned pointer is the block
    // to use from now on; after a failure it is the old block, so callers have to look at hr and
    // not at the pointer.
    SetHr(hr, S_OK);
    UINT old = HeaderOf(block);
    if (!block && !header)
        return nullptr;
    if (block && old == header)
        return block;
    // Reached with both size 0 and no flag. A flagged block resized to 0 has a nonzero header and
    // lives on as a bare header, which keeps the flag for later growth.
    if (!header)
        return YxBsobFree(block);
    UINT oldSize = old & YX_BSOB_SIZE_MASK;
    UINT newSize = header & YX_BSOB_SIZE_MASK;
    // Just the flag differs, so the header is rewritten in place and the pointer stays valid.
    if (block && oldSize == newSize)
    {
        static_cast<UINT*>(block)[-1] = header;
        return block;
    }
    // The old flag decides: a flagged block is copied and its old allocation
    // zeroed, so that no freed heap memory keeps the sensitive bytes.
    bool wipe = (old & YX_WIPE_ON_FREE) != 0;
    void* mem = YxMemRealloc(newSize + kHeaderBytes, AllocationOf(block), wipe, block ? oldSize + kHeaderBytes : 0);
    if (!mem)
    {
        SetHr(hr, E_OUTOFMEMORY);
        return block;
    }
    *static_cast<UINT*>(mem) = header;
    return static_cast<BYTE*>(mem) + kHeaderBytes;
}

// The flag is carried over from the old header. A size above the mask is refused first, since its
// high bits would otherwise end up among the flag bits.
void* YxBsobResize(void* block, UINT size, HRESULT* hr)
{
    if (size > YX_BSOB_SIZE_MASK)
    {
        SetHr(hr, YX_E_SIZE_LIMIT);
        return block;
    }
    return YxBsobRealloc(block, size | (HeaderOf(block) & YX_WIPE_ON_FREE), hr);
}

// Setting the flag on a null block allocates an empty one to carry it. Clearing it on an empty
// block makes the header 0, and the block is freed.
void* YxBsobSetWipeOnFree(void* block, UINT flag, HRESULT* hr)
{
    if (flag != 0 && flag != YX_WIPE_ON_FREE)
    {
        SetHr(hr, E_INVALIDARG);
        return block;
    }
    return YxBsobRealloc(block, (HeaderOf(block) & YX_BSOB_SIZE_MASK) | flag, hr);
}

// For a flagged block the range to wipe includes the header. The null result lets a caller free a
// block and clear its pointer in one assignment.
void* YxBsobFree(void* block)
{
    if (block)
    {
        UINT header = HeaderOf(block);
        YxMemFree(AllocationOf(block), (header & YX_WIPE_ON_FREE) != 0, (header & YX_BSOB_SIZE_MASK) + kHeaderBytes);
    }
    return nullptr;
}

UINT YxBsobGetSize(const void* block) { return HeaderOf(block) & YX_BSOB_SIZE_MASK; }

UINT YxBsobIsWipeOnFree(const void* block) { return HeaderOf(block) & YX_WIPE_ON_FREE; }

// --- YxBsob -------------------------------------------------------------------

YxBsob::YxBsob(UINT size) : m_p(nullptr)
{
    // A constructor has no result to return: if memory is short the holder stays null with size 0,
    // so callers who need the block check the size.
    if (size)
        Resize(size);
}

YxBsob& YxBsob::operator=(YxBsob&& other) noexcept
{
    YxStrImpl::MoveFrom(m_p, other.m_p);
    return *this;
}

void YxBsob::Attach(void* block) { YxStrImpl::Attach(m_p, block); }

void* YxBsob::Detach() { return YxStrImpl::Detach(m_p); }

HRESULT YxBsob::SetWipeOnFree(UINT flag) { return YxStrImpl::SetWipeOnFree(m_p, flag); }

HRESULT YxBsob::Resize(UINT size)
{
    HRESULT hr;
    // The result may be stored even after a failure, because it is then the unchanged old block.
    // hr is set on every path of the call.
    m_p = YxBsobResize(m_p, size, &hr);
    return hr;
}

HRESULT YxBsob::SetData(const void* bytes, UINT count, UINT op)
{
    if (op & ~0x30u)
        return YX_E_UNSUPPORTED;
    if (count && !bytes)
        return E_INVALIDARG;
    UINT start = op == YX_STROP_ADD ? GetSize() : 0;
    // Comparing with the room left avoids a sum that could wrap around.
    if (count > YX_BSOB_SIZE_MASK - start)
        return YX_E_SIZE_LIMIT;
    HRESULT hr;
    const BYTE* src = static_cast<const BYTE*>(bytes);
    // The bytes may lie in this very block, which the resize can move or free. The guard therefore
    // has to be set up before it, and the copy below reads through src instead of bytes.
    SourceGuard<BYTE> guard(static_cast<BYTE*>(m_p), src, count, &hr);
    if (FAILED(hr))
        return hr;
    hr = Resize(start + count);
    if (FAILED(hr))
        return hr;
    if (count)
        memcpy(GetData() + start, src, count);
    return S_OK;
}

HRESULT YxBsob::CopyFrom(const YxBsob& other)
{
    if (&other == this)
        return S_OK;
    // SetData keeps the flag this block had before, so the other block's flag has to be set in a
    // step of its own.
    HRESULT hr = SetData(other.GetData(), other.GetSize(), YX_STROP_SET);
    if (FAILED(hr))
        return hr;
    return SetWipeOnFree(other.IsWipeOnFree());
}

// --- YxStrA -------------------------------------------------------------------

YxStrA::YxStrA(const char* text, UINT length) : m_p(nullptr) { Assign(text, length, YX_STROP_SET); }

YxStrA::YxStrA(const YxStrPieceA& piece) : m_p(nullptr) { Assign(piece.m_p, piece.GetLength(), YX_STROP_SET); }

// Reports the outcome through hr, while the two constructors above drop the result of Assign.
YxStrA::YxStrA(HRESULT& hr, const YxStrPieceA& piece) : m_p(nullptr) { AssignRefHr(hr, piece, YX_STROP_SET); }

YxStrA& YxStrA::operator=(YxStrA&& other) noexcept
{
    YxStrImpl::MoveFrom(m_p, other.m_p);
    return *this;
}

void YxStrA::Attach(char* block) { YxStrImpl::Attach(m_p, block); }

char* YxStrA::Detach() { return YxStrImpl::Detach(m_p); }

UINT YxStrA::GetLength() const { return Length(m_p); }

HRESULT YxStrA::SetWipeOnFree(UINT flag) { return YxStrImpl::SetWipeOnFree(m_p, flag); }

HRESULT YxStrA::Resize(UINT count) { return YxStrImpl::Resize(m_p, count); }
HRESULT YxStrA::SetLength(UINT length) { return YxStrImpl::SetLength(m_p, length); }

HRESULT YxStrA::Assign(const char* text, UINT length, UINT mode) { return YxStrImpl::Assign(m_p, text, length, mode); }

HRESULT YxStrA::ReplaceAt(UINT pos, UINT count, const char* text, UINT length)
{
    return YxStrImpl::ReplaceAt(m_p, pos, count, text, length);
}

HRESULT YxStrA::SetTrailingSep(char sep, bool add) { return YxStrImpl::SetTrailingSep(m_p, sep, add); }

HRESULT YxStrA::AppendPathPart(const char* component, UINT length, char sep)
{
    return YxStrImpl::AppendPathPart(m_p, component, length, sep);
}

// --- YxStrW -------------------------------------------------------------------

YxStrW::YxStrW(const wchar_t* text, UINT length) : m_p(nullptr) { AssignPart(text, length, YX_STROP_SET); }

YxStrW::YxStrW(const YxStrPieceW& piece) : m_p(nullptr) { AssignPart(piece.m_p, piece.GetLength(), YX_STROP_SET); }

YxStrW& YxStrW::operator=(YxStrW&& other) noexcept
{
    YxStrImpl::MoveFrom(m_p, other.m_p);
    return *this;
}

void YxStrW::Attach(wchar_t* block) { YxStrImpl::Attach(m_p, block); }

wchar_t* YxStrW::Detach() { return YxStrImpl::Detach(m_p); }

UINT YxStrW::GetLength() const { return Length(m_p); }

HRESULT YxStrW::SetWipeOnFree(UINT flag) { return YxStrImpl::SetWipeOnFree(m_p, flag); }

HRESULT YxStrW::Resize(UINT count) { return YxStrImpl::Resize(m_p, count); }
HRESULT YxStrW::SetLength(UINT length) { return YxStrImpl::SetLength(m_p, length); }

HRESULT YxStrW::AssignPart(const wchar_t* text, UINT length, UINT mode)
{
    return YxStrImpl::Assign(m_p, text, length, mode);
}

HRESULT YxStrW::ReplaceAt(UINT pos, UINT count, const wchar_t* text, UINT length)
{
    return YxStrImpl::ReplaceAt(m_p, pos, count, text, length);
}

HRESULT YxStrW::SetTrailingSep(wchar_t sep, bool add) { return YxStrImpl::SetTrailingSep(m_p, sep, add); }

HRESULT YxStrW::AppendPathPart(const wchar_t* component, UINT length, wchar_t sep)
{
    return YxStrImpl::AppendPathPart(m_p, component, length, sep);
}

HRESULT YxStrW::Trim(UINT flags, const wchar_t* set, UINT setLength)
{
    UINT len = GetLength();
    if (!len)
        return S_FALSE;
    UINT start, end;
    TrimRange(m_p, len, flags, set, setLength, &start, &end);
    // Cutting the end first and then deleting the head keeps the string whole
    // if either step cannot get memory.
    HRESULT hr = S_OK;
    // With a range of 2 to 4, "  ab " is first cut to "  ab" and then loses its first two
    // characters. SetLength comes first because end counts from the untrimmed start.
    if (end < len)
        hr = SetLength(end);
    if (SUCCEEDED(hr) && start)
        hr = ReplaceAt(0, start, nullptr, 0);
    return FAILED(hr) ? hr : S_OK;
}

// --- code-page conversion -----------------------------------------------------

HRESULT YxStrA::AssignW(const wchar_t* text, UINT length, UINT mode, UINT codePage)
{
    bool append;
    HRESULT hr = CheckMode(mode, &append);
    if (FAILED(hr))
        return hr;
    // Null text adds nothing when appending, but empties the string when setting.
    if (!text)
        return append ? S_OK : SetLength(0);
    UINT n = Measure(text, length);
    // The Windows call takes the length as an int.
    if (n > 0x7FFFFFFF)
        return YX_E_SIZE_LIMIT;
    int need = 0;
    // An empty text skips the call, which fails for a length of 0 and would turn a valid empty
    // string into an error.
    if (n)
    {
        need = WideCharToMultiByte(codePage, 0, text, (int)n, nullptr, 0, nullptr, nullptr);
        // A code page that cannot take the text must not look like success
        // with the text silently dropped.
        if (need <= 0)
            return YxHresFromWin32(GetLastError());
    }
    UINT start = append ? GetLength() : 0;
    // The equal case is refused too, because the terminator needs one more place: start + need + 1
    // has to stay within MaxCount.
    if ((UINT)need >= Traits<char>::MaxCount - start)
        return YX_E_SIZE_LIMIT;
    // The wide source may lie in this string's own block, so the guard has to come before the
    // resize.
    SourceGuard<wchar_t> guard(reinterpret_cast<const wchar_t*>(m_p), text, n, &hr);
    if (FAILED(hr))
        return hr;
    UINT oldLen = GetLength();
    hr = Resize(start + (UINT)need + 1);
    if (FAILED(hr))
        return hr;
    if (need && WideCharToMultiByte(codePage, 0, text, (int)n, m_p + start, need, nullptr, nullptr) != need)
    {
        // The error is fetched before SetLength, which could change it. Appending falls back to
        // the old text and setting to an empty string; E_FAIL stands in when the system names no
        // error.
        hr = YxHresFromWin32(GetLastError());
        SetLength(append ? oldLen : 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT YxStrW::AssignA(const char* text, UINT length, UINT mode, UINT codePage)
{
    // Mirror of YxStrA::AssignW: measure, resize, then convert straight into place. Two UTF-8
    // bytes that form one é give n 2 and need 1, so an empty string is resized to 2, terminator
    // included.
    bool append;
    HRESULT hr = CheckMode(mode, &append);
    if (FAILED(hr))
        return hr;
    if (!text)
        return append ? S_OK : SetLength(0);
    UINT n = Measure(text, length);
    if (n > 0x7FFFFFFF)
        return YX_E_SIZE_LIMIT;
    int need = 0;
    if (n)
    {
        need = MultiByteToWideChar(codePage, 0, text, (int)n, nullptr, 0);
        if (need <= 0)
            return YxHresFromWin32(GetLastError());
    }
    // need counts wchar_t units and not bytes, as do start and MaxCount here.
    UINT start = append ? GetLength() : 0;
    if ((UINT)need >= Traits<wchar_t>::MaxCount - start)
        return YX_E_SIZE_LIMIT;
    SourceGuard<char> guard(reinterpret_cast<const char*>(m_p), text, n, &hr);
    if (FAILED(hr))
        return hr;
    // Kept for the failure path: once the resize is done, GetLength no longer tells where the old
    // text ended.
    UINT oldLen = GetLength();
    hr = Resize(start + (UINT)need + 1);
    if (FAILED(hr))
        return hr;
    if (need && MultiByteToWideChar(codePage, 0, text, (int)n, m_p + start, need) != need)
    {
        hr = YxHresFromWin32(GetLastError());
        SetLength(append ? oldLen : 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT YxStrA::AppendPathW(const wchar_t* component, UINT length, char sep, UINT codePage)
{
    // The marker is compared by address and is not text, so it has to be caught before AssignW
    // would read through it.
    if (component == static_cast<const wchar_t*>(YX_PATH_REMOVE_LAST))
        return AppendPathPart(static_cast<const char*>(YX_PATH_REMOVE_LAST), 0, '\\');
    // Converting into a string of its own leaves this path untouched if the conversion fails.
    YxStrA part;
    HRESULT hr = part.AssignW(component, length, YX_STROP_SET, codePage);
    if (FAILED(hr))
        return hr;
    return AppendPathPart(part.GetStr(), part.GetLength(), sep);
}
