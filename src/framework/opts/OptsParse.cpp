// The option-text reader: text to argument records, and argument records into
// a property storage. One template serves narrow (UTF-8) and wide text.
#include "YxGenI/Opts.h"
#include "YxGenI/Escape.h"
#include "YxGenI/SmartPtr.h"

namespace {

// Maps a character type to its piece, record, list, style and string types, so the templates below
// need only Ch. The primary template has no body, so any type but char and wchar_t fails to
// compile.
template <class Ch>
struct OptsTraits;

template <>
struct OptsTraits<char>
{
    typedef YxStrPieceA Piece;
    typedef CYxGen_Opts_ArgA Arg;
    typedef YxOptsArgsA Args;
    typedef YxOptsStyleA Style;
    typedef YxStrA Str;
};

template <>
struct OptsTraits<wchar_t>
{
    typedef YxStrPieceW Piece;
    typedef CYxGen_Opts_ArgW Arg;
    typedef YxOptsArgsW Args;
    typedef YxOptsStyleW Style;
    typedef YxStrW Str;
};

// A null pointer counts as length 0, so an unset piece of a style behaves as an empty set.
template <class Piece>
UINT Len(const Piece& p)
{
    return p.m_p ? p.GetLength() : 0;
}

template <class Piece, class Ch>
Piece MakePiece(const Ch* p, UINT len)
{
    Piece out;
    out.m_p = p;
    out.m_len = len;  // never flagged: pieces of a text are not terminated
    return out;
}

template <class Piece, class Ch>
bool InSet(const Piece& set, Ch c)
{
    const UINT n = Len(set);
    for (UINT i = 0; i < n; ++i)
        if (set.m_p[i] == c)
            return true;
    return false;
}

// Moves the start pointer and shortens the length; the text itself is not changed. A piece made up
// wholly of set characters ends with length 0 but a non-null pointer, which later code still tells
// apart from a missing piece.
template <class Piece>
void TrimBy(Piece& p, const Piece& set)
{
    if (!p.m_p || !Len(set))
        return;
    UINT len = p.m_len;
    while (len && InSet(set, p.m_p[0]))
    {
        ++p.m_p;
        --len;
    }
    while (len && InSet(set, p.m_p[len - 1]))
        --len;
    p.m_len = len;
}

// One level of the walk per call: a group whose content the style parses is
// walked by a nested call that stops just before its closing bracket.
template <class Ch>
class Parser
{
    typedef OptsTraits<Ch> T;
    typedef typename T::Piece Piece;
    typedef typename T::Arg Arg;
    typedef typename T::Args Args;
    typedef typename T::Style Style;

public:
    Parser(const Style& style, const Ch* text, UINT length) : m_st(style), m_text(text), m_len(length) {}

    // Reads from pos until the end of the text or a closing bracket that belongs to the caller,
    // and leaves pos on that character. With '=' as assign, ',' as separator and parsed braces,
    // "a={b=1},c=2" opens a group at 2; the nested call starts at 3, adds b to cur.children and
    // stops at 6. This level then handles the '}' itself, and the ',' at 7 ends an argument whose
    // whole is "a={b=1}" and whose value is "{b=1}".
    HRESULT Walk(UINT& pos, Args& out, UINT level)
    {
        const uint32_t f = m_st.flags;
        bool inQuotes = false, escape = false, inArg = false, nameReading = false, hasName = false;
        bool recursed = false, syntax = false, stoppedAtClose = false;
        int objDepth = 0, arrDepth = 0;
        UINT wholeStart = 0, nameStart = 0, nameLen = 0, valueStart = 0;
        Arg cur;
        for (;;)
        {
            // An embedded NUL ends the text like its end does.
            const bool atEnd = pos >= m_len || m_text[pos] == 0;
            const Ch c = atEnd ? Ch(0) : m_text[pos];
            if (!recursed && !atEnd &&
                ((objDepth > 0 && (f & YX_OPTS_PARSE_OBJECTS)) || (arrDepth > 0 && (f & YX_OPTS_PARSE_ARRAYS))))
            {
                // The limit bounds the recursion, so deeply nested text fails instead of using up
                // the stack.
                if (level + 1 >= YX_OPTS_MAX_DEPTH)
                    return YX_E_SIZE_LIMIT;
                HRESULT hr = Walk(pos, cur.children, level + 1);
                // A syntax error inside a group is only remembered: the walk goes on, so out still
                // receives the later arguments. Other failures end it at once.
                if (hr == MK_E_SYNTAX)
                    syntax = true;
                else if (FAILED(hr))
                    return hr;
                // The character where the nested walk stopped is this level's.
                recursed = true;
                continue;
            }
            recursed = false;

            // Marks a quote that opens or closes here. A closing quote has already cleared
            // inQuotes, so without this mark it would be tested as a bracket below.
            bool quoteChar = false;
            // Zero means that the style has no such character. The test for it matters because c
            // is also 0 at the end of the text; the same holds for the escape, bracket and assign
            // characters.
            if (m_st.quote && c == m_st.quote)
            {
                if (!inQuotes)
                    inQuotes = quoteChar = true;
                else if (!escape)
                {
                    inQuotes = false;
                    quoteChar = true;
                }
            }
            // Toggling makes a doubled escape cancel itself: with backslash as escape, a quote
            // after one backslash stays inside the quotes, and after two it closes them. The flag
            // is updated after the quote test, which needs the state left by the preceding
            // character. Escapes affect closing quotes only, not separators or brackets.
            if (m_st.escape && c == m_st.escape)
                escape = !escape;
            else
                escape = false;

            bool endsText = false;
            if (!inQuotes && !quoteChar && !atEnd)
            {
                if (m_st.objOpen && c == m_st.objOpen)
                    ++objDepth;
                else if (m_st.arrOpen && c == m_st.arrOpen)
                    ++arrDepth;
                else if (m_st.objClose && c == m_st.objClose)
                {
                    // With no group open at this level, the bracket belongs to the level above. It
                    // ends this walk and is not consumed.
                    if (objDepth == 0 && (f & YX_OPTS_PARSE_OBJECTS))
                        endsText = true;
                    else
                        --objDepth;
                }
                else if (m_st.arrClose && c == m_st.arrClose)
                {
                    if (arrDepth == 0 && (f & YX_OPTS_PARSE_ARRAYS))
                        endsText = true;
                    else
                        --arrDepth;
                }
            }

            // Separators count only outside quotes and groups. The end of the text is under the
            // same condition, so an argument with an open quote or group is never added to out and
            // shows up only as the syntax error after the loop.
            const bool sep =
                !inQuotes && objDepth == 0 && arrDepth == 0 && (atEnd || endsText || InSet(m_st.separators, c));

            // An argument starts at the first character that is not a separator, so runs of
            // separators give no empty arguments: "a,,b" yields two.
            if (!inArg && !sep)
            {
                inArg = true;
                wholeStart = valueStart = pos;
                nameReading = hasName = false;
                // Without prefixes each argument starts out as a name. With them, only one that
                // begins with a prefix has a name, and the rest are all value: for prefix '/',
                // "/x" has its name at offset 1.
                if (!Len(m_st.prefixes))
                {
                    nameReading = hasName = true;
                    nameStart = pos;
                }
                else if (InSet(m_st.prefixes, c))
                {
                    nameReading = hasName = true;
                    nameStart = pos + 1;
                }
            }

            // The first assign character ends the name and later ones belong to the value: "a=b=c"
            // gives "a" and "b=c". If a separator comes first, the whole text read so far is the
            // name and the value is empty.
            if (inArg && nameReading && !inQuotes && objDepth == 0 && arrDepth == 0 &&
                (sep || (m_st.assign && c == m_st.assign)))
            {
                nameLen = pos > nameStart ? pos - nameStart : 0;
                nameReading = false;
                valueStart = sep ? pos : pos + 1;
            }

            if (inArg && sep)
            {
                inArg = false;
                HRESULT hr = EndArg(cur, out, wholeStart, hasName, nameStart, nameLen, valueStart, pos);
                if (FAILED(hr))
                    return hr;
            }

            if (atEnd || endsText)
            {
                stoppedAtClose = endsText;
                // At the top level an embedded NUL leaves text unread.
                if (level == 0 && pos < m_len)
                    syntax = true;
                break;
            }
            ++pos;
        }
        // A closing bracket that no group opened ends only a nested walk.
        if (level == 0 && stoppedAtClose)
            syntax = true;
        if (objDepth || arrDepth || inQuotes)
            syntax = true;
        return syntax ? MK_E_SYNTAX : S_OK;
    }

private:
    // Turns the offsets into pieces and adds the record to out. The pieces point into the parsed
    // text, so that text must outlive the records.
    HRESULT EndArg(Arg& cur, Args& out, UINT wholeStart, bool hasName, UINT nameStart, UINT nameLen, UINT valueStart,
                   UINT end)
    {
        const uint32_t f = m_st.flags;
        cur.whole = MakePiece<Piece>(m_text + wholeStart, end - wholeStart);
        if (hasName && nameLen)
            cur.name = MakePiece<Piece>(m_text + nameStart, nameLen);
        else
            cur.name = MakePiece<Piece, Ch>(nullptr, 0);
        cur.value = MakePiece<Piece>(m_text + valueStart, end >= valueStart ? end - valueStart : 0);
        // This runs before trimming, so a moved name gets the value's trim set, and "a= " keeps
        // its name even if the blank is trimmed later. It also turns a lone "{b=1}", which a style
        // without prefixes reads as a name, into a value.
        if ((f & YX_OPTS_NAME_ONLY_IS_VALUE) && cur.name.m_p && !cur.value.m_len)
        {
            cur.value = cur.name;
            cur.name = MakePiece<Piece, Ch>(nullptr, 0);
        }
        TrimBy(cur.name, m_st.nameTrim);
        TrimBy(cur.value, m_st.valueTrim);
        const UINT vl = cur.value.m_len;
        // Groups that the style does not parse lose one outer bracket pair: "{b,c}" becomes "b,c".
        // Parsed groups keep theirs, because the storing code recognises a group by its first
        // character.
        if (vl >= 2)
        {
            const Ch first = cur.value.m_p[0], last = cur.value.m_p[vl - 1];
            if ((m_st.objOpen && first == m_st.objOpen && last == m_st.objClose && !(f & YX_OPTS_PARSE_OBJECTS)) ||
                (m_st.arrOpen && first == m_st.arrOpen && last == m_st.arrClose && !(f & YX_OPTS_PARSE_ARRAYS)))
                cur.value = MakePiece<Piece>(cur.value.m_p + 1, vl - 2);
        }
        HRESULT hr = S_OK;
        // An argument trimmed to nothing is dropped. As cur is reused for the next one, its
        // children must be emptied here.
        if (!cur.name.m_len && !cur.value.m_len)
            hr = cur.children.SetCount(0);
        else
            hr = out.AddMove(cur);  // cur becomes a fresh record
        return FAILED(hr) ? hr : S_OK;
    }

    // Held by reference, so the style must outlive the parser.
    const Style& m_st;
    const Ch* m_text;
    UINT m_len;
};

// Replaces the content of out. On MK_E_SYNTAX the records that were completed stay in it, so a
// caller must check the result before using them.
template <class Ch>
HRESULT ParseArgsT(typename OptsTraits<Ch>::Args& out, const typename OptsTraits<Ch>::Piece& text,
                   const typename OptsTraits<Ch>::Style& style)
{
    HRESULT hr = out.SetCount(0);
    if (FAILED(hr))
        return hr;
    const UINT len = Len(text);
    if (!len)
        return S_OK;
    Parser<Ch> parser(style, text.m_p, len);
    UINT pos = 0;
    hr = parser.Walk(pos, out, 0);
    // The first record is dropped even after a failed parse. A failed removal is reported only if
    // it would not hide the parse error.
    if ((style.flags & YX_OPTS_DROP_FIRST) && out.GetCount())
    {
        HRESULT r = out.RemoveAt(0);
        if (FAILED(r) && SUCCEEDED(hr))
            hr = r;
    }
    return hr;
}

// --- storing -------------------------------------------------------------------------

HRESULT NameToW(const YxStrPieceA& name, YxStrW& out)
{
    return out.AssignA(name.m_p, name.m_len, YX_STROP_SET, CP_UTF8);
}

HRESULT NameToW(const YxStrPieceW& name, YxStrW& out) { return out.AssignPart(name.m_p, name.m_len, YX_STROP_SET); }

HRESULT SetTextPiece(YX_VAL* value, const YxStrPieceA& text) { return value->SetStrPieceA(text); }

HRESULT SetTextPiece(YX_VAL* value, const YxStrPieceW& text) { return YxOptsSetStrPieceW(value, text); }

// Adds an unstored argument to rest, with a separator only if rest already has text. For
// separators ",;" after "a=1", adding "b=2" gives "a=1,b=2", or "a=1,;b=2" with allSeps.
template <class Str, class Piece>
HRESULT AppendRest(Str& rest, const Piece& whole, const Piece& seps, bool allSeps)
{
    HRESULT hr = S_OK;
    if (rest.GetLength() && Len(seps))
        rest.AssignPartHr(hr, seps.m_p, allSeps ? Len(seps) : 1, YX_STROP_ADD);
    rest.AssignPartHr(hr, whole.m_p, whole.m_len, YX_STROP_ADD);
    return hr;
}

// Reads the property before writing it, because the kind of its current value decides how an empty
// text is taken and is there for the style's reader to see.
template <class Ch>
HRESULT StoreValue(IYxPropStgProp* prop, const typename OptsTraits<Ch>::Arg& arg,
                   const typename OptsTraits<Ch>::Style& style)
{
    YX_VAL cur;
    HRESULT hr = prop->Value(&cur, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
    if (FAILED(hr))
        return hr;
    // A name without a value switches a boolean on.
    if (cur.kind == YX_VALKIND_BOOL && !arg.value.m_len && !(style.flags & YX_OPTS_NO_BARE_BOOL))
        hr = cur.SetBool(true);
    else
    {
        // The reader gets a copy of the piece, so the fallback below still stores the argument's
        // own text if the reader declines after changing it.
        typename OptsTraits<Ch>::Piece text = arg.value;
        hr = style.valueReader ? style.valueReader(&text, &cur) : YX_S_NOT_HANDLED;
        if (hr == YX_S_NOT_HANDLED)
            hr = SetTextPiece(&cur, arg.value);
    }
    if (FAILED(hr))
        return hr;
    return prop->Value(&cur, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
}

// Stores the records in order and stops at the first failure; members stored before it stay.
// Groups recurse into child storages with the same rest.
template <class Ch>
HRESULT StoreArgs(IYxPropStg* stg, const typename OptsTraits<Ch>::Args& args,
                  const typename OptsTraits<Ch>::Style& style, typename OptsTraits<Ch>::Str* rest, UINT level)
{
    typedef typename OptsTraits<Ch>::Arg Arg;
    // Checked here as well as in the parser, since YxOptsStoreArgs passes in records that need not
    // come from a walk.
    if (level >= YX_OPTS_MAX_DEPTH)
        return YX_E_SIZE_LIMIT;
    const uint32_t f = style.flags;
    const bool isArr = (stg->GetCaps() & YX_STGCAPS_INDEXED) != 0;
    const UINT count = args.GetCount();
    for (UINT i = 0; i < count; ++i)
    {
        const Arg& arg = args[i];
        HRESULT hr = S_OK;
        YxStrW name;
        const wchar_t* pName = nullptr;
        // In an indexed storage the position is the name and any name in the text is ignored: the
        // values of "[7,8]" go to "0" and "1". Members past the last argument are not removed.
        if (isArr)
        {
            name.FormatHr(hr, L"%u", i);
            pName = name.GetBuffer();
        }
        else if (arg.name.m_p)
        {
            hr = NameToW(arg.name, name);
            // A name that is present but empty must stay different from no name, which is passed
            // as null.
            pName = name.GetBuffer() ? name.GetBuffer() : L"";
        }
        if (FAILED(hr))
            return hr;

        uint32_t kind = YX_STGELEM_LEAF;
        uint32_t open =
            YX_STGOPEN_EXISTING | YX_STGOPEN_READWRITE | ((f & YX_OPTS_EXISTING_ONLY) ? 0 : YX_STGOPEN_CREATE);
        if (arg.value.m_len)
        {
            const Ch first = arg.value.m_p[0];
            if (style.arrOpen && first == style.arrOpen && (f & YX_OPTS_PARSE_ARRAYS))
            {
                kind = YX_STGELEM_STG;
                open |= YX_STGOPEN_ASARRAY;
            }
            else if (style.objOpen && first == style.objOpen && (f & YX_OPTS_PARSE_OBJECTS))
                kind = YX_STGELEM_STG;
        }

        YxP<IUnknown> obj;
        // The kind chosen above fixes which interface obj holds; the casts below rely on it.
        hr = YxStgCreateChildObj(stg, kind, obj.GetAddressOf());
        if (FAILED(hr))
            return hr;
        // A member that this argument creates and then fails to fill is taken
        // out again: only what was stored before the failure stays. Not every
        // storage tells a created element from an existing one when opening,
        // so ask first.
        const bool mayCreate = (open & YX_STGOPEN_CREATE) && pName &&
                               stg->OpenElement(pName, kind, nullptr, nullptr, YX_STGOPEN_EXISTING) == YX_E_NOT_FOUND;
        hr = stg->OpenElement(pName, kind, obj.Get(), nullptr, open);
        // Only the argument's own text goes to rest, without the path to it: an unknown b in
        // "a={b=1}" is added as "b=1".
        if (hr == YX_E_NOT_FOUND && (f & YX_OPTS_EXISTING_ONLY))
        {
            hr = AppendRest(*rest, arg.whole, style.separators, (f & YX_OPTS_WRITE_ALL_SEPS) != 0);
            if (FAILED(hr))
                return hr;
            continue;
        }
        if (FAILED(hr))
            return hr;
        if (kind == YX_STGELEM_STG)
            hr = StoreArgs<Ch>(static_cast<IYxPropStg*>(obj.Get()), arg.children, style, rest, level + 1);
        else
            hr = StoreValue<Ch>(static_cast<IYxPropStgProp*>(obj.Get()), arg, style);
        if (FAILED(hr))
        {
            if (mayCreate)
            {
                // Lets go of the child before its element is removed. The result of the removal is
                // ignored, so the caller sees the error that caused it.
                obj = nullptr;
                stg->MoveCopy(pName, kind, nullptr, nullptr, YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE, 0, nullptr,
                              nullptr);
            }
            return hr;
        }
    }
    return S_OK;
}

// Parses everything first and stores afterwards. Returns S_FALSE, with the storage untouched, if
// the text is empty or holds no arguments.
template <class Ch>
HRESULT ParseT(IYxPropStg* stg, const typename OptsTraits<Ch>::Piece& text, const typename OptsTraits<Ch>::Style& style,
               typename OptsTraits<Ch>::Str* rest)
{
    typedef typename OptsTraits<Ch>::Args Args;
    if (!stg)
        return E_INVALIDARG;
    if (!Len(text))
        return S_FALSE;
    if ((style.flags & YX_OPTS_EXISTING_ONLY) && !rest)
        return E_INVALIDARG;
    Args args;
    HRESULT hr = ParseArgsT<Ch>(args, text, style);
    // Half-parsed text is not stored: the storage keeps what it had.
    if (FAILED(hr))
        return hr;
    if (!args.GetCount())
        return S_FALSE;
    const Args* list = &args;
    const auto& only = args[0];
    // A single unnamed group stands for the storage itself: "{a=1,b=2}" stores a and b directly in
    // stg instead of in a nameless child. The bracket must fit the storage, an array for an
    // indexed one and an object for any other.
    if (args.GetCount() == 1 && !only.name.m_p && only.value.m_len)
    {
        const Ch first = only.value.m_p[0];
        const bool isArr = (stg->GetCaps() & YX_STGCAPS_INDEXED) != 0;
        if (style.arrOpen && first == style.arrOpen)
        {
            if (!isArr)
                return YX_E_UNSUPPORTED;
            list = &only.children;
        }
        else if (style.objOpen && first == style.objOpen)
        {
            if (isArr)
                return YX_E_UNSUPPORTED;
            list = &only.children;
        }
    }
    hr = StoreArgs<Ch>(stg, *list, style, rest, 0);
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT YxOptsParseArgs(YxOptsArgsA& out, const YxStrPieceA& text, const YxOptsStyleA* style)
{
    return style ? ParseArgsT<char>(out, text, *style) : E_INVALIDARG;
}

HRESULT YxOptsParseArgs(YxOptsArgsW& out, const YxStrPieceW& text, const YxOptsStyleW* style)
{
    return style ? ParseArgsT<wchar_t>(out, text, *style) : E_INVALIDARG;
}

HRESULT YxOptsParse(IYxPropStg* storage, const YxStrPieceA& text, const YxOptsStyleA* style, YxStrA* rest)
{
    return style ? ParseT<char>(storage, text, *style, rest) : E_INVALIDARG;
}

HRESULT YxOptsParse(IYxPropStg* storage, const YxStrPieceW& text, const YxOptsStyleW* style, YxStrW* rest)
{
    return style ? ParseT<wchar_t>(storage, text, *style, rest) : E_INVALIDARG;
}

// The flags replace those of the style completely. They decide whether a bracketed value is stored
// as a child storage or as plain text, so they should match the ones used for parsing.
HRESULT YxOptsStoreArgs(IYxPropStg* storage, const YxOptsArgsA& args, const YxOptsStyleA* style, uint32_t flags,
                        YxStrA* rest)
{
    if (!storage || !style || ((flags & YX_OPTS_EXISTING_ONLY) && !rest))
        return E_INVALIDARG;
    YxOptsStyleA copy = *style;
    copy.flags = flags;
    HRESULT hr = StoreArgs<char>(storage, args, copy, rest, 0);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT YxOptsParseCmdLine(IYxPropStg* storage, const wchar_t* text, UINT length, uint32_t bits, YxStrW* rest)
{
    YxOptsStyleW style = YxOptsStyleCmdLineW;
    // The caller controls only the bits in YX_OPTS_CALL_BITS; the others keep their command-line
    // settings. The change is made on a local copy of the shared style.
    style.flags = (style.flags & ~YX_OPTS_CALL_BITS) | (bits & YX_OPTS_CALL_BITS);
    YxStrPieceW piece;
    piece.Set(text, text ? length : 0);
    return ParseT<wchar_t>(storage, piece, style, rest);
}

HRESULT YxOptsSetStrPieceW(YX_VAL* value, const YxStrPieceW& piece, uint32_t op, uint32_t modifiers)
{
    if (!value)
        return E_INVALIDARG;
    // Wraps the piece without copying its text, so the pointer has to stay valid during the
    // assignment.
    YX_VAL temp(YX_VALKIND_STRW_REF);
    temp.data.piece.ptr = piece.m_p;
    temp.data.piece.len = piece.m_len;
    // The mask keeps the two parameters apart: the operation comes only from op, and the remaining
    // bits only from modifiers.
    return YxValAssign(value, temp.kind, &temp, (modifiers & ~YX_OBJOP_MASK) | (op & YX_OBJOP_MASK), YX_VALLEVEL_ALL,
                       nullptr);
}
