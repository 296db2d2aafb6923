// The option-text writer: a property storage, or parsed arguments, as narrow
// text of a style; and the name and value writers of the built-in styles.
#include "YxGenI/Opts.h"
#include "YxGenI/Escape.h"
#include "YxGenI/Prm.h"
#include "YxGenI/SmartPtr.h"

namespace {

UINT Len(const YxStrPieceA& p) { return p.m_p ? p.GetLength() : 0; }

bool IsTextKind(uint32_t kind)
{
    const uint32_t k = YxValOwnedKind(kind);
    return k == YX_VALKIND_STRA || k == YX_VALKIND_STRW;
}

// The UTF-8 text of a narrow or wide string value.
HRESULT TextOf(YX_VAL* v, YxStrA& out)
{
    if (YxValOwnedKind(v->kind) == YX_VALKIND_STRA)
    {
        const YxStrPieceA p = v->GetStrPieceA();
        return out.Assign(p.m_p, p.m_p ? p.GetLength() : 0);
    }
    const YxStrPieceW p = v->GetStrPieceW();
    return out.AssignW(p.m_p, p.m_p ? p.GetLength() : 0, YX_STROP_SET, CP_UTF8);
}

HRESULT AppendHex(YxStrA& out, const YxBinPiece& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    HRESULT hr = S_OK;
    const BYTE* p = static_cast<const BYTE*>(bytes.text);
    const UINT n = YxStrPieceLenOf(bytes.len);
    for (UINT i = 0; i < n && SUCCEEDED(hr); ++i)
    {
        const char pair[2] = {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
        out.AssignPartHr(hr, pair, 2, YX_STROP_ADD);
    }
    return hr;
}

// The value as text by the value conversion (null and empty values: no
// text); bytes as hex only where the caller asks for it.
HRESULT AppendValueText(YxStrA& out, YX_VAL* v, bool bytesAsHex)
{
    if ((v->flags & YX_VAL_F_NULL) || v->kind == YX_VALKIND_EMPTY)
        return S_OK;
    HRESULT hr = S_OK;
    if (IsTextKind(v->kind))
    {
        YxStrA s;
        hr = TextOf(v, s);
        out.AssignPartHr(hr, s.GetBuffer(), s.GetLength(), YX_STROP_ADD);
        return hr;
    }
    if (bytesAsHex && YxValOwnedKind(v->kind) == YX_VALKIND_BYTES)
    {
        YxBinPiece bytes;
        hr = YxValGetBinPiece(&bytes, v->kind, v);
        return FAILED(hr) ? hr : AppendHex(out, bytes);
    }
    YX_VAL text(YX_VALKIND_STRA);
    YX_VAL* r = YxValConvert(v, &text, 0, &hr);
    if (FAILED(hr))
        return hr;
    // A kind without a text form must not be written as if it were empty.
    if (r != &text || text.kind != YX_VALKIND_STRA)
        return DISP_E_TYPEMISMATCH;
    const YxStrPieceA p = text.GetStrPieceA();
    out.AssignPartHr(hr, p.m_p, p.m_p ? p.GetLength() : 0, YX_STROP_ADD);
    return hr;
}

HRESULT AppendChar(YxStrA& out, char c) { return out.Assign(&c, 1, YX_STROP_ADD); }

HRESULT Enclose(YxStrA& out, char open, const YxStrA& text, char close)
{
    HRESULT hr = AppendChar(out, open);
    out.AssignPartHr(hr, text.GetBuffer(), text.GetLength(), YX_STROP_ADD);
    return SUCCEEDED(hr) ? AppendChar(out, close) : hr;
}

bool Contains(const YxStrA& s, char c) { return s.GetLength() && memchr(s.GetBuffer(), c, s.GetLength()) != nullptr; }

// Any argument separator of the command-line style (not only the space) would
// cut an unquoted text in two when it is read back.
bool HasCmdLineSeparator(const YxStrA& s)
{
    for (const char* c = " \t\v\f\r\n,"; *c; ++c)
        if (Contains(s, *c))
            return true;
    return false;
}

// The reader counts quotes and brackets inside a parenthesised group too: the
// group must not close before its end, leave a quote open or meet a square
// bracket outside quotes (which the reader parses as an array of its own).
bool ReadsBackInParentheses(const YxStrA& s)
{
    bool inQuotes = false;
    UINT depth = 0;
    for (UINT i = 0; i < s.GetLength(); ++i)
    {
        const char c = s.GetBuffer()[i];
        if (c == '"')
            inQuotes = !inQuotes;
        else if (inQuotes)
            continue;
        else if (c == '(')
            ++depth;
        else if (c == ')' && depth-- == 0)
            return false;
        else if (c == '[' || c == ']')
            return false;
    }
    if (inQuotes || depth)
        return false;
    // The reader's value handler would strip a pair of quotes around the rest.
    const UINT n = s.GetLength();
    return !(n >= 2 && s.GetBuffer()[0] == '"' && s.GetBuffer()[n - 1] == '"' &&
             !memchr(s.GetBuffer() + 1, '"', n - 2));
}

class Writer
{
public:
    Writer(YxStrA& out, const YxOptsStyleA& style, const YxOptsFormat* layout) : m_out(out), m_st(style)
    {
        if (layout)
            m_fmt = *layout;
        else
        {
            YxStrPieceA none;
            none.m_p = nullptr;
            none.m_len = 0;
            m_fmt.flags = 0;
            m_fmt.indent = m_fmt.lineBreak = m_fmt.beforeSep = m_fmt.afterSep = none;
            m_fmt.beforeAssign = m_fmt.afterAssign = none;
        }
    }

    HRESULT Storage(IYxPropStg* stg, UINT depth, bool brackets);
    HRESULT Args(const YxOptsArgsA& args);

    // Hands the text over to the caller's string, also after a failure (the
    // arguments' writer leaves what it wrote).
    HRESULT Finish(HRESULT hr)
    {
        HRESULT moved = S_OK;
        m_out.AssignPartHr(moved, m_text.GetData(), m_text.GetCount(), YX_STROP_ADD);
        m_text.SetCount(0);
        return FAILED(hr) ? hr : FAILED(moved) ? moved : hr;
    }

private:
    void PutBytes(const char* p, UINT n)
    {
        if (!n || FAILED(m_hr))
            return;
        const UINT at = m_text.GetCount();
        m_hr = m_text.SetCount(at + n);
        if (SUCCEEDED(m_hr))
            memcpy(m_text.GetData() + at, p, n);
    }
    void Put(const YxStrPieceA& piece) { PutBytes(piece.m_p, Len(piece)); }
    void PutChar(char c) { PutBytes(&c, 1); }
    // What a name or value writer left in the piece.
    HRESULT PutPiece(HRESULT hr)
    {
        if (SUCCEEDED(hr))
            PutBytes(m_piece.GetBuffer(), m_piece.GetLength());
        m_piece.Free();
        return FAILED(hr) ? hr : m_hr;
    }
    void Indent(UINT times)
    {
        for (UINT i = 0; i < times && Len(m_fmt.indent); ++i)
            Put(m_fmt.indent);
    }
    // The whole separator set, or one character of it.
    void Separator(bool forArray)
    {
        const UINT n = Len(m_st.separators);
        if (!n)
            return;
        Put(m_fmt.beforeSep);
        if (m_st.flags & YX_OPTS_WRITE_ALL_SEPS)
            Put(m_st.separators);
        else
            PutChar(m_st.separators.m_p[forArray ? n - 1 : 0]);
        Put(m_fmt.afterSep);
    }
    void Assign()
    {
        if (!m_st.assign)
            return;
        Put(m_fmt.beforeAssign);
        PutChar(m_st.assign);
        Put(m_fmt.afterAssign);
    }
    HRESULT Name(const wchar_t* name);
    HRESULT Value(IYxPropStgProp* prop);

    YxStrA& m_out;
    // The text grows in an array, whose steps widen with its size, and goes to
    // m_out in one piece: a string is reallocated on every append, which over
    // the many small pieces of a long text copied it over and over.
    YxArrDataT<char, YxArrDataInfoStdT<char, 256, 0>> m_text;
    // What a name or value writer appends for one member.
    YxStrA m_piece;
    const YxOptsStyleA& m_st;
    YxOptsFormat m_fmt;
    HRESULT m_hr = S_OK;
};

HRESULT Writer::Name(const wchar_t* name)
{
    YxStrPieceW piece;
    piece.Set(name, YX_SZ);
    HRESULT hr = m_st.nameWriter ? m_st.nameWriter(&m_piece, &piece) : YX_S_NOT_HANDLED;
    if (hr == YX_S_NOT_HANDLED)
    {
        hr = S_OK;
        m_piece.AssignPieceWHr(hr, piece, YX_STROP_ADD);
    }
    return PutPiece(hr);
}

HRESULT Writer::Value(IYxPropStgProp* prop)
{
    YX_VAL v;
    HRESULT hr = prop->Value(&v, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
    if (FAILED(hr))
        return hr;
    hr = m_st.valueWriter ? m_st.valueWriter(&m_piece, &v) : YX_S_NOT_HANDLED;
    if (hr == YX_S_NOT_HANDLED)
        hr = AppendValueText(m_piece, &v, false);
    return PutPiece(FAILED(hr) ? hr : S_OK);
}

HRESULT Writer::Storage(IYxPropStg* stg, UINT depth, bool brackets)
{
    if (depth >= YX_OPTS_MAX_DEPTH)
        return YX_E_SIZE_LIMIT;
    if (!stg)
        return E_INVALIDARG;
    YxP<IUnknown> leaf, sub, en;
    HRESULT hr = YxStgCreateChildObj(stg, YX_STGELEM_LEAF, leaf.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = YxStgCreateChildObj(stg, YX_STGELEM_STG, sub.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = YxStgCreateChildObj(stg, 0, en.GetAddressOf());
    if (FAILED(hr))
        return hr;
    IYxPropStgEnum* e = static_cast<IYxPropStgEnum*>(en.Get());
    const bool isArr = (stg->GetCaps() & YX_STGCAPS_INDEXED) != 0;
    // A bag's enumerator gives the same empty text for an unnamed member and
    // for one whose name is the empty text; only the bag tells them apart,
    // and the empty name must be written to read back as that member.
    YxP<IYxPrm> bag;
    if (!isArr)
        bag.Query(stg);
    const char open = isArr ? m_st.arrOpen : m_st.objOpen;
    const char close = isArr ? m_st.arrClose : m_st.objClose;

    if (brackets)
    {
        Indent(depth);
        if (open)
            PutChar(open);
    }
    for (UINT n = 0; SUCCEEDED(m_hr); ++n)
    {
        hr = e->Next();
        if (FAILED(hr))
            return hr;
        if (hr != S_OK)
            break;
        if (n)
            Separator(isArr);
        Put(m_fmt.lineBreak);
        const wchar_t* name = e->GetName(&hr);
        const uint32_t kind = SUCCEEDED(hr) ? e->GetKind(&hr) : 0;
        if (FAILED(hr))
            return hr;
        bool named = name && *name;
        if (!named && name && bag)
        {
            YX_PRM_NAME own = bag->GetName(n);
            named = own && !YxPrmIsNumName(own) && !*own;
        }
        if (named && !isArr)
        {
            Indent(depth + 1);
            if (Len(m_st.prefixes))
                PutChar(m_st.prefixes.m_p[0]);
            if (SUCCEEDED(m_hr))
                m_hr = Name(name);
            Assign();
        }
        if (FAILED(m_hr))
            return m_hr;
        if (kind == YX_STGELEM_STG)
        {
            hr = e->OpenCurrent(sub.Get(), nullptr, YX_STGOPEN_EXISTING | YX_STGOPEN_READ);
            if (FAILED(hr))
                return hr;
            Put(m_fmt.lineBreak);
            hr = Storage(static_cast<IYxPropStg*>(sub.Get()), depth + 1, true);
        }
        else
        {
            hr = e->OpenCurrent(leaf.Get(), nullptr, YX_STGOPEN_EXISTING | YX_STGOPEN_READ);
            if (SUCCEEDED(hr))
                hr = Value(static_cast<IYxPropStgProp*>(leaf.Get()));
        }
        if (FAILED(hr))
            return hr;
    }
    if (brackets)
    {
        Put(m_fmt.lineBreak);
        Indent(depth);
        if (close)
            PutChar(close);
    }
    return m_hr;
}

HRESULT Writer::Args(const YxOptsArgsA& args)
{
    const UINT count = args.GetCount();
    for (UINT i = 0; i < count && SUCCEEDED(m_hr); ++i)
    {
        const CYxGen_Opts_ArgA& a = args[i];
        if (i)
            Separator(false);
        Put(m_fmt.lineBreak);
        if (a.name.m_p && a.name.m_len)
        {
            if (Len(m_st.prefixes))
                PutChar(m_st.prefixes.m_p[0]);
            Put(a.name);
            if (a.value.m_p && a.value.m_len)
                Assign();
        }
        Put(a.value);
    }
    return m_hr;
}

}  // namespace

// --- handlers of the built-in styles ----------------------------------------------------

HRESULT YxOptsWriteCmdLineName(YxStrA* out, const YxStrPieceW* name)
{
    if (!out || !name)
        return E_INVALIDARG;
    YxStrA s;
    HRESULT hr = s.AssignW(name->m_p, name->m_p ? name->GetLength() : 0, YX_STROP_SET, CP_UTF8);
    if (FAILED(hr))
        return hr;
    return HasCmdLineSeparator(s) ? Enclose(*out, '"', s, '"') : YX_S_NOT_HANDLED;
}

HRESULT YxOptsWriteCmdLineValue(YxStrA* out, YX_VAL* value)
{
    if (!out || !value)
        return E_INVALIDARG;
    if (!IsTextKind(value->kind) || (value->flags & YX_VAL_F_NULL))
        return YX_S_NOT_HANDLED;
    YxStrA s;
    HRESULT hr = TextOf(value, s);
    if (FAILED(hr))
        return hr;
    // Bare text reads back as it is only without separators, quotes and
    // brackets: a lone quote or bracket leaves the reader inside a group, a
    // leading '[' makes an array, enclosing quotes or parentheses are stripped.
    if (!HasCmdLineSeparator(s) && !Contains(s, '"') && !Contains(s, '(') && !Contains(s, ')') && !Contains(s, '[') &&
        !Contains(s, ']'))
        return YX_S_NOT_HANDLED;
    if (!Contains(s, '"'))
        return Enclose(*out, '"', s, '"');
    // A quote inside would end the quoted text: parentheses group it instead,
    // which reads back only where the text is balanced for the reader.
    return ReadsBackInParentheses(s) ? Enclose(*out, '(', s, ')') : MK_E_SYNTAX;
}

HRESULT YxOptsWriteJsonName(YxStrA* out, const YxStrPieceW* name)
{
    if (!out || !name)
        return E_INVALIDARG;
    // Names are written as the reader keeps them: raw, escapes and all.
    HRESULT hr = AppendChar(*out, '"');
    out->AssignPieceWHr(hr, *name, YX_STROP_ADD);
    return SUCCEEDED(hr) ? AppendChar(*out, '"') : hr;
}

HRESULT YxOptsWriteJsonValue(YxStrA* out, YX_VAL* value)
{
    if (!out || !value)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    const uint32_t kind = YxValOwnedKind(value->kind);
    if ((value->flags & YX_VAL_F_NULL) || kind == YX_VALKIND_EMPTY)
        return out->Assign("null", 4, YX_STROP_ADD);
    if (kind == YX_VALKIND_BOOL)
        return value->data.bv ? out->Assign("true", 4, YX_STROP_ADD) : out->Assign("false", 5, YX_STROP_ADD);
    if (IsTextKind(kind))
    {
        YxStrA s;
        hr = TextOf(value, s);
        if (SUCCEEDED(hr) && s.GetLength())
            hr = s.ConvertCEscapes(YX_ESC_ENCODE);
        return FAILED(hr) ? hr : Enclose(*out, '"', s, '"');
    }
    if (kind == YX_VALKIND_BYTES)
    {
        YxBinPiece bytes;
        hr = YxValGetBinPiece(&bytes, value->kind, value);
        if (FAILED(hr))
            return hr;
        if (!YxStrPieceLenOf(bytes.len))
            return out->Assign("null", 4, YX_STROP_ADD);
        // Quoted, so that the text reads back as bytes and not as a number.
        YxStrA hex;
        hr = AppendHex(hex, bytes);
        return FAILED(hr) ? hr : Enclose(*out, '"', hex, '"');
    }
    return YX_S_NOT_HANDLED;
}

HRESULT YxOptsWriteUrlValue(YxStrA* out, YX_VAL* value)
{
    if (!out || !value)
        return E_INVALIDARG;
    YxStrA s;
    HRESULT hr = AppendValueText(s, value, true);
    if (SUCCEEDED(hr) && s.GetLength())
        hr = s.ConvertUrlEscapes(YX_URL_ENCODE);
    out->AssignPartHr(hr, s.GetBuffer(), s.GetLength(), YX_STROP_ADD);
    return hr;
}

// --- entry points -----------------------------------------------------------------------------

YxStrA YxOptsToStrA(IYxPropStg* storage, const YxOptsStyleA* style, const YxOptsFormat* layout, HRESULT* hr)
{
    YxStrA out;
    HRESULT r = E_INVALIDARG;
    if (style)
    {
        Writer w(out, *style, layout);
        r = w.Finish(w.Storage(storage, 0, (style->flags & YX_OPTS_PARSE_OBJECTS) != 0));
    }
    if (FAILED(r))
        out.Free();
    if (hr)
        *hr = FAILED(r) ? r : S_OK;
    return out;
}

HRESULT YxOptsWriteToStream(IYxPropStg* storage, IYxSeqStm* stream, const YxOptsStyleA* style,
                            const YxOptsFormat* layout)
{
    if (!stream)
        return E_INVALIDARG;
    HRESULT hr;
    YxStrA text = YxOptsToStrA(storage, style, layout, &hr);
    if (FAILED(hr))
        return hr;
    const ULONG n = text.GetLength();
    if (!n)
        return S_OK;
    ULONG done = 0;
    hr = stream->Write(text.GetBuffer(), n, &done);
    if (SUCCEEDED(hr) && done != n)
        return STG_E_MEDIUMFULL;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT YxOptsWriteArgs(YxStrA& out, const YxOptsArgsA& args, const YxOptsStyleA* style, const YxOptsFormat* layout)
{
    if (!style)
        return E_INVALIDARG;
    Writer w(out, *style, layout);
    return w.Finish(w.Args(args));
}
