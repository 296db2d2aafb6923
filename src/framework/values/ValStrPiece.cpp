// String pieces taken from a value's text. The pieces belong to the text layer,
// the value above it: this step lives with the value.
#include "text/StrImpl.h"

#include "YxGenI/Val.h"

using namespace YxStrImpl;

namespace {

// A value gives a piece only when it holds text of the piece's width, either as
// an owned string (the block knows its length) or as a reference.
template <class P, class C>
void SetFromVal(P& piece, const YX_VAL& val, bool measure, uint32_t strKind, uint32_t refKind)
{
    if (val.kind == strKind)
    {
        const C* text = static_cast<const C*>(val.data.p);
        piece.m_p = text;
        piece.m_len = YxStrPieceMakeLen(Length(text), true);
    }
    else if (val.kind == refKind)
    {
        piece.m_p = static_cast<const C*>(val.data.piece.ptr);
        piece.m_len = val.data.piece.len;
        if (measure && piece.m_len == YX_SZ)
            piece.m_len = YxStrPieceMakeLen(Traits<C>::Len(piece.m_p), true);
    }
}

}  // namespace

void YxStrPieceA::SetFromVal(const YX_VAL& val, bool measure)
{
    ::SetFromVal<YxStrPieceA, char>(*this, val, measure, YX_VALKIND_STRA, YX_VALKIND_STRA_REF);
}

void YxStrPieceW::SetFromVal(const YX_VAL& val, bool measure)
{
    ::SetFromVal<YxStrPieceW, wchar_t>(*this, val, measure, YX_VALKIND_STRW, YX_VALKIND_STRW_REF);
}
