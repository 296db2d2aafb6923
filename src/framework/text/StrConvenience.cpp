// Accumulator forms, comparisons and small helpers of the heap strings. Each is
// defined entirely by the core operation it calls.
#include "text/StrImpl.h"

// --- YxStrA -------------------------------------------------------------------

YxStrA& YxStrA::AssignPartHr(HRESULT& hr, const char* text, UINT length, UINT mode)
{
    // A failed hr blocks the call and stays as it is, so a chain of these calls can be checked
    // once at the end and reports its first failure. S_FALSE counts as success and the next call
    // overwrites it.
    if (SUCCEEDED(hr))
        hr = Assign(text, length, mode);
    return *this;
}

YxStrA& YxStrA::AssignHr(HRESULT& hr, const YxStrA& other, UINT mode)
{
    // Relies on AssignPartHr for the hr check, so nothing is tested here.
    return AssignPartHr(hr, other.GetStr(), other.GetLength(), mode);
}

YxStrA& YxStrA::AssignRefHr(HRESULT& hr, const YxStrPieceA& piece, UINT mode)
{
    return AssignPartHr(hr, piece.m_p, piece.GetLength(), mode);
}

YxStrA& YxStrA::AppendRefHr(HRESULT& hr, const YxStrPieceA& piece)
{
    // The add mode keeps the present text and puts the piece after it.
    return AssignPartHr(hr, piece.m_p, piece.GetLength(), YX_STROP_ADD);
}

YxStrA& YxStrA::AssignWHr(HRESULT& hr, const YxStrW& other, UINT mode, UINT codePage)
{
    // Same hr rule as AssignPartHr, repeated here because the converting call takes a code page
    // and cannot go through it.
    if (SUCCEEDED(hr))
        hr = AssignW(other.GetStr(), other.GetLength(), mode, codePage);
    return *this;
}

YxStrA& YxStrA::AssignPieceWHr(HRESULT& hr, const YxStrPieceW& piece, UINT mode, UINT codePage)
{
    if (SUCCEEDED(hr))
        hr = AssignW(piece.m_p, piece.GetLength(), mode, codePage);
    return *this;
}

YxStrA& YxStrA::AppendPathWHr(HRESULT& hr, const wchar_t* component, UINT length, char sep, UINT codePage)
{
    if (SUCCEEDED(hr))
        hr = AppendPathW(component, length, sep, codePage);
    return *this;
}

YxStrA& YxStrA::InsertHr(HRESULT& hr, UINT pos, const char* text, UINT length)
{
    // Replacing zero characters is an insertion. A position equal to the length appends, and one
    // beyond it is refused with E_INVALIDARG.
    if (SUCCEEDED(hr))
        hr = ReplaceAt(pos, 0, text, length);
    return *this;
}

YxStrA& YxStrA::AssignStr(const YxStrA& other)
{
    if (&other == this)
        return *this;
    Assign(other.GetStr(), other.GetLength(), YX_STROP_SET);
    // The wipe flag belongs to the block and not to the characters, so copying the text does not
    // carry it over. It is set last because the assignment may have replaced the block.
    SetWipeOnFree(other.IsWipeOnFree());
    return *this;
}

int YxStrA::Compare(const char* text, UINT length, UINT flags) const
{
    // The primitive takes the flags before the two lengths, unlike this method.
    return YxStrCmpA(GetStr(), text, flags, GetLength(), length);
}

void YxStrA::FreePair(YxStrA& first, YxStrA& second)
{
    // Freed in the reverse of the argument order, as destructors of locals would do.
    second.Free();
    first.Free();
}

void YxStrA::FreeTriple(YxStrA& first, YxStrA& second, YxStrA& third)
{
    third.Free();
    second.Free();
    first.Free();
}

// --- YxStrW -------------------------------------------------------------------

YxStrW& YxStrW::AssignPartHr(HRESULT& hr, const wchar_t* text, UINT length, UINT mode)
{
    if (SUCCEEDED(hr))
        hr = AssignPart(text, length, mode);
    return *this;
}

YxStrW& YxStrW::AssignHr(HRESULT& hr, const YxStrW& other, UINT mode)
{
    // The explicit length lets text with embedded zeros be copied whole.
    return AssignPartHr(hr, other.GetStr(), other.GetLength(), mode);
}

YxStrW& YxStrW::AppendPieceHr(HRESULT& hr, const YxStrPieceW& piece)
{
    return AssignPartHr(hr, piece.m_p, piece.GetLength(), YX_STROP_ADD);
}

YxStrW& YxStrW::AssignAHr(HRESULT& hr, const YxStrA& other, UINT mode, UINT codePage)
{
    if (SUCCEEDED(hr))
        hr = AssignA(other.GetStr(), other.GetLength(), mode, codePage);
    return *this;
}

YxStrW& YxStrW::AssignPieceAHr(HRESULT& hr, const YxStrPieceA& piece, UINT mode, UINT codePage)
{
    if (SUCCEEDED(hr))
        hr = AssignA(piece.m_p, piece.GetLength(), mode, codePage);
    return *this;
}

YxStrW& YxStrW::AppendPathPartHr(HRESULT& hr, const wchar_t* component, UINT length, wchar_t sep)
{
    if (SUCCEEDED(hr))
        hr = AppendPathPart(component, length, sep);
    return *this;
}

YxStrW& YxStrW::AppendPathHr(HRESULT& hr, const YxStrW& component, wchar_t sep)
{
    return AppendPathPartHr(hr, component.GetStr(), component.GetLength(), sep);
}

YxStrW& YxStrW::RemoveLastPathPartHr(HRESULT& hr)
{
    // The marker is recognised by its pointer value, so the length is ignored. The separator
    // before the removed part stays: "a\b\c" becomes "a\b\", and a second call gives "a\".
    return AppendPathPartHr(hr, static_cast<const wchar_t*>(YX_PATH_REMOVE_LAST), 0, L'\\');
}

bool YxStrW::SetTrailingBackslash(bool add, HRESULT& hr)
{
    // An earlier failure is left in hr and reported as "not changed".
    if (FAILED(hr))
        return false;
    hr = SetTrailingSep(L'\\', add);
    // True only if the text was changed. S_FALSE means there was nothing to do: the backslash was
    // already as requested, or one was to be added to an empty string.
    return hr == S_OK;
}

YxStrW& YxStrW::Assign(const YxStrW& other)
{
    // Assigning a string to itself must leave both the text and its wipe flag alone.
    if (&other == this)
        return *this;
    AssignPart(other.GetStr(), other.GetLength(), YX_STROP_SET);
    SetWipeOnFree(other.IsWipeOnFree());
    return *this;
}

int YxStrW::Compare(const wchar_t* text, UINT length, UINT flags) const
{
    return YxStrCmpW(GetStr(), text, flags, GetLength(), length);
}

int YxStrW::CompareStr(const YxStrW& other, UINT flags) const
{
    return Compare(other.GetStr(), other.GetLength(), flags);
}
