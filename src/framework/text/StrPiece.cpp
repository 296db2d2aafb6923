// String pieces: non-owning references to narrow or wide text.
#include "text/StrImpl.h"

using namespace YxStrImpl;

namespace {

// A length of YX_SZ has the text measured at once and marked as terminated. Any other length is
// stored as it comes, flag included, so a caller that passes one must already know whether the
// text is terminated.
template <class P, class C>
void Set(P& piece, const C* text, UINT length)
{
    piece.m_p = text;
    piece.m_len = length == YX_SZ ? YxStrPieceMakeLen(Traits<C>::Len(text), true) : length;
}

// m_len may still be YX_SZ, and then each call scans the text again; otherwise the terminator flag
// is stripped from the stored length.
template <class P, class C>
UINT GetLength(const P& piece)
{
    return piece.m_len == YX_SZ ? Traits<C>::Len(piece.m_p) : YxStrPieceLenOf(piece.m_len);
}

// An unmeasured piece is judged by its first character, which spares the scan that GetLength would
// make.
template <class P>
bool IsNotEmpty(const P& piece)
{
    if (piece.m_len == YX_SZ)
        return piece.m_p && *piece.m_p;
    return YxStrPieceLenOf(piece.m_len) != 0;
}

// A non-null piece that is not marked as terminated gives the empty text, not a copy of its
// characters. allowNull matters only for a null pointer.
template <class P, class C>
const C* GetSz(const P& piece, bool allowNull, const C* empty)
{
    if (!piece.m_p)
        return allowNull ? nullptr : empty;
    return YxStrPieceIsZt(piece.m_len) ? piece.m_p : empty;
}

template <class P, class C>
P Mid(const P& piece, UINT start, UINT count)
{
    UINT len = GetLength<P, C>(piece);
    // This return also keeps len - 1 below from wrapping round at zero.
    if (!len)
        return piece;
    // A start past the end moves back to the last character, not to the end: with 5 characters,
    // start 9 becomes 4 and one character is left.
    if (start > len - 1)
        start = len - 1;
    P out;
    out.m_p = piece.m_p + start;
    UINT rest = len - start;
    // Only a piece that runs to the source's end may keep its terminator flag.
    if (count == YX_SZ || count >= rest)
        out.m_len = rest | (piece.m_len & YX_STRPIECE_ZT);
    else
        out.m_len = count;
    return out;
}

template <class P, class C>
void Trim(P& piece, UINT flags, const C* set, UINT setLength)
{
    if (!piece.m_p)
        return;
    UINT len = GetLength<P, C>(piece);
    if (!len)
        return;
    UINT start, end;
    TrimRange(piece.m_p, len, flags, set, setLength, &start, &end);
    piece.m_p += start;
    // The stored length carries no terminator flag, even when nothing was cut from the right, so
    // GetSz gives the empty text for a trimmed piece.
    piece.m_len = end - start;
}

template <class P, class S>
void SetStr(P& piece, const S& str)
{
    // The piece borrows the string's buffer, so it must not be used after the string frees or
    // replaces that buffer.
    piece.m_p = str.GetBuffer();
    piece.m_len = YxStrPieceMakeLen(str.GetLength(), true);
}

// The piece for a match at found (null: none) of a sub-text of subLength in a
// piece of len characters.
template <class P, class C>
P Found(const P& piece, const C* found, UINT len, UINT subLength)
{
    P r;
    if (!found)
    {
        r.m_p = nullptr;
        r.m_len = 0;
    }
    else if (subLength == YX_SZ)
    {
        // Runs to the end of this piece: flagged only when this piece is.
        r.m_p = found;
        // In a piece of 10 characters, a match at offset 6 gives a length of 4.
        r.m_len = (len - (UINT)(found - piece.m_p)) | (piece.m_len & YX_STRPIECE_ZT);
    }
    else
    {
        r.m_p = found;
        // With a given length the result covers just the match and is not flagged, even where it
        // ends with the piece.
        r.m_len = YxStrPieceLenOf(subLength);
    }
    return r;
}

}  // namespace

// --- YxStrPieceA --------------------------------------------------------------

void YxStrPieceA::Set(const char* text, UINT length) { ::Set(*this, text, length); }
void YxStrPieceA::SetSz(const char* text) { ::Set(*this, text, YX_SZ); }

// The flag travels inside m_len. A source that still holds YX_SZ is measured here, so the copy has
// a counted length.
void YxStrPieceA::CopyFrom(const YxStrPieceA& other) { ::Set(*this, other.m_p, other.m_len); }

void YxStrPieceA::SetStr(const YxStrA& str) { ::SetStr(*this, str); }

UINT YxStrPieceA::GetLength() const { return ::GetLength<YxStrPieceA, char>(*this); }
bool YxStrPieceA::IsNotEmpty() const { return ::IsNotEmpty(*this); }
const char* YxStrPieceA::GetSz(bool allowNull) const { return ::GetSz(*this, allowNull, ""); }

int YxStrPieceA::Compare(const char* text, UINT length, UINT flags) const
{
    // The flag bit must be stripped, or it would be read as part of the length; YX_SZ is a marker
    // of its own and goes through unchanged.
    return YxStrCmpA(m_p, text, flags, m_len == YX_SZ ? YX_SZ : YxStrPieceLenOf(m_len), length);
}

YxStrPieceA YxStrPieceA::Mid(UINT start, UINT count) const { return ::Mid<YxStrPieceA, char>(*this, start, count); }

void YxStrPieceA::Trim(UINT flags, const char* set, UINT setLength) { ::Trim(*this, flags, set, setLength); }

YxStrPieceA& YxStrPieceA::FindSub(const char* sub, UINT subLength, UINT flags, YxStrPieceA& out) const
{
    UINT len = GetLength();
    // Found returns by value before out is assigned, so out may be this very piece.
    out = Found(*this, YxStrFindA(m_p, sub, flags, len, subLength), len, subLength);
    return out;
}

// --- YxStrPieceW --------------------------------------------------------------

void YxStrPieceW::Set(const wchar_t* text, UINT length) { ::Set(*this, text, length); }
void YxStrPieceW::SetSz(const wchar_t* text) { ::Set(*this, text, YX_SZ); }

void YxStrPieceW::CopyFrom(const YxStrPieceW& other) { ::Set(*this, other.m_p, other.m_len); }

void YxStrPieceW::SetStr(const YxStrW& str) { ::SetStr(*this, str); }

UINT YxStrPieceW::GetLength() const { return ::GetLength<YxStrPieceW, wchar_t>(*this); }
bool YxStrPieceW::IsNotEmpty() const { return ::IsNotEmpty(*this); }
const wchar_t* YxStrPieceW::GetSz(bool allowNull) const { return ::GetSz(*this, allowNull, L""); }

int YxStrPieceW::Compare(const wchar_t* text, UINT length, UINT flags) const
{
    return YxStrCmpW(m_p, text, flags, m_len == YX_SZ ? YX_SZ : YxStrPieceLenOf(m_len), length);
}

int YxStrPieceW::CompareStr(const YxStrW& str, UINT flags) const
{
    // The string's own length is passed, so its text is not measured again.
    return Compare(str.GetStr(), str.GetLength(), flags);
}

YxStrPieceW YxStrPieceW::Mid(UINT start, UINT count) const { return ::Mid<YxStrPieceW, wchar_t>(*this, start, count); }

void YxStrPieceW::Trim(UINT flags, const wchar_t* set, UINT setLength) { ::Trim(*this, flags, set, setLength); }

YxStrPieceW& YxStrPieceW::FindSub(const wchar_t* sub, UINT subLength, UINT flags, YxStrPieceW& out) const
{
    UINT len = GetLength();
    // As in the narrow version, the result is complete before out changes, so out may be this
    // piece.
    out = Found(*this, YxStrFindW(m_p, sub, flags, len, subLength), len, subLength);
    return out;
}
