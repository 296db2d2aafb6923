// CSS selectors: the parser, the matching of each selector kind and the
// collection of matches under a node.
#include "YxGenI/CssSel.h"

#include "net/GumboTree.h"

#include "YxGenI/Format.h"
#include "YxGenI/StrOps.h"

using namespace YxGumbo;

namespace {

// Selectors inside :not(), :has() and :haschild() nest the parser's calls;
// deeper nesting than any real selector needs is a syntax error, never a
// stack overflow.
const uint32_t kMaxNesting = 64;

// Shared by the parser and the word splitting of the "~=" match, so a change here alters both what
// separates selectors and what separates class names.
bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsNameChar(char c) { return YxCharIsAsciiLetterA(c) || YxCharIsDigitA(c) || c == '-' || c == '_'; }

// Changes A to Z in place and no other byte. Used for the names of pseudo-classes and for "odd"
// and "even", which are then compared with lower-case literals.
void LowerAscii(YxStrA& s)
{
    char* p = s.GetBuffer();
    for (UINT i = 0, n = s.GetLength(); i < n; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

// The system's ANSI lower-casing, which the text selectors use on both sides.
void LowerAnsi(YxStrA& s)
{
    if (s.GetLength())
        ::CharLowerBuffA(s.GetBuffer(), s.GetLength());
}

bool Equals(const YxStrA& s, const char* text)
{
    // The lengths are compared first, so memcmp cannot read past the shorter text. The comparison
    // is case-sensitive.
    return s.GetLength() == strlen(text) && !memcmp(s.GetBuffer(), text, s.GetLength());
}


}  // namespace

// --- the grammar -------------------------------------------------------------------------

struct YxCssGrammar
{
    // The text, the position and the error list live in the parser; the rule methods share them,
    // read on from m_pos and leave it behind what they took. Group calls Selector, which calls
    // Sequence, which calls Attribute and Pseudo; Pseudo comes back to Group for a nested
    // selector. The first failed result ends the whole parse, so the position is not restored on
    // failure.
    YxCssParser& p;
    uint32_t depth = 0;

    explicit YxCssGrammar(YxCssParser& parser) : p(parser) {}

    // An empty string may have no buffer; callers can do pointer arithmetic on the result without
    // a null check.
    const char* Text() const { return p.m_text.GetBuffer() ? p.m_text.GetBuffer() : ""; }
    uint32_t Len() const { return p.m_text.GetLength(); }
    bool AtEnd() const { return p.m_pos >= Len(); }
    // Gives 0 at the end of the text, so a test such as Cur() == ')' needs no separate end check.
    // Code that must tell the end from a zero byte in the text asks AtEnd.
    char Cur() const { return AtEnd() ? 0 : Text()[p.m_pos]; }
    // Unsigned: this holds only while m_pos does not pass Len(), so code that advances by more
    // than one first checks Left().
    uint32_t Left() const { return Len() - p.m_pos; }

    // Records the message with the byte position, counted from 0, and returns MK_E_SYNTAX for the
    // caller to pass on. If the line can't be added or formatted, that failure is returned in
    // place of the syntax error.
    HRESULT Error(const char* message)
    {
        HRESULT hr = S_OK;
        YxStrA* line = p.m_errors.Add(&hr);
        if (!line)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        line->FormatHr(hr, "%s at: %u", message, p.m_pos);
        return FAILED(hr) ? hr : MK_E_SYNTAX;
    }

    template <class T, class... A>
    HRESULT New(YxCssSelectorP& out, A&&... args)
    {
        T* s = YxHeapNew<T>(std::forward<A>(args)...);
        if (!s)
            return E_OUTOFMEMORY;
        out.Attach(s);
        return S_OK;
    }

    // Replaces left with a node that combines the old left and right, so chains grow to the left:
    // "a b c" becomes (a b) c. The old left is kept if the node can't be created.
    HRESULT Join(YxCssSelectorP& left, uint32_t kind, YxCssSelectorP& right, bool adjacent = false)
    {
        YxCssSelectorP joined;
        HRESULT hr = New<CBinaryCssSelector>(joined, kind, left.Get(), right.Get(), adjacent);
        if (SUCCEEDED(hr))
            left = std::move(joined);
        return hr;
    }

    // True when anything was skipped. A "/" that opens no comment, or a
    // comment without its end, ends the run.
    bool SkipWs()
    {
        uint32_t start = p.m_pos;
        for (;;)
        {
            if (!AtEnd() && IsWs(Cur()))
            {
                ++p.m_pos;
                continue;
            }
            if (Left() >= 2 && Text()[p.m_pos] == '/' && Text()[p.m_pos + 1] == '*')
            {
                const char* end = YxStrFindA(Text() + p.m_pos + 2, "*/", 0, Left() - 2, 2);
                if (!end)
                    break;
                p.m_pos = static_cast<uint32_t>(end - Text()) + 2;
                continue;
            }
            break;
        }
        return p.m_pos != start;
    }

    // Appends what one backslash sequence stands for to out. It expects the position on the
    // backslash and leaves it behind the sequence.
    HRESULT Escape(YxStrA& out)
    {
        if (Left() < 2 || Cur() != '\\')
            return Error("invalid escape sequence");
        char c = Text()[p.m_pos + 1];
        // A line ending can't be escaped in a name. String handles a backslash before a line
        // ending itself and doesn't come here for it.
        if (c == '\n' || c == '\f' || c == '\r')
            return Error("escaped line ending outside string");
        // A character that is no hex digit stands for itself: "\." adds a plain dot, which lets a
        // class name contain one.
        if (!IsHex(c))
        {
            p.m_pos += 2;
            return out.Assign(&c, 1, YX_STROP_ADD);
        }
        uint32_t start = ++p.m_pos;
        while (!AtEnd() && p.m_pos - start < 5 && IsHex(Cur()))
            ++p.m_pos;
        uint32_t digits = p.m_pos - start;
        const char* d = Text() + start;
        uint32_t bytes = digits / 2;
        bool oddLeft = (digits & 1) && YxHexDigitValueA(d[digits - 1]) != 0;
        if (!bytes || oddLeft)
            return Error("invalid hex digit");
        HRESULT hr = S_OK;
        for (uint32_t i = 0; i < bytes && SUCCEEDED(hr); ++i)
        {
            char b = static_cast<char>(YxHexDigitValueA(d[2 * i]) * 16 + YxHexDigitValueA(d[2 * i + 1]));
            hr = out.Assign(&b, 1, YX_STROP_ADD);
        }
        // One blank after the hex digits belongs to the escape and marks where the digits stop; CR
        // LF counts as one. A second blank is left in place and can still act as a descendant
        // combinator.
        if (Left() >= 2 && Cur() == '\r' && Text()[p.m_pos + 1] == '\n')
            p.m_pos += 2;
        else if (!AtEnd() && IsWs(Cur()))
            ++p.m_pos;
        return hr;
    }

    HRESULT Name(YxStrA& out)
    {
        // Appends to out without clearing it, because Identifier may already have put a leading
        // "-" there. It stops at the first character that is neither a name character nor a
        // backslash and leaves that to the caller.
        uint32_t start = p.m_pos;
        HRESULT hr = S_OK;
        while (!AtEnd() && SUCCEEDED(hr))
        {
            char c = Cur();
            if (IsNameChar(c))
            {
                hr = out.Assign(&c, 1, YX_STROP_ADD);
                ++p.m_pos;
            }
            else if (c == '\\')
                hr = Escape(out);
            else
                break;
        }
        // An unmoved position means that no name character or escape was found, so an empty name
        // is an error.
        if (SUCCEEDED(hr) && p.m_pos == start)
            return Error("expected name, found EOF instead");
        return hr;
    }

    // A stricter start than Name: one optional "-", then a letter, "_" or an escape. "-x" passes,
    // while "1x" and "-1" are refused.
    HRESULT Identifier(YxStrA& out)
    {
        HRESULT hr = S_OK;
        if (Cur() == '-')
        {
            hr = out.Assign("-", 1, YX_STROP_ADD);
            ++p.m_pos;
        }
        if (FAILED(hr))
            return hr;
        if (AtEnd())
            return Error("expected identifier, found EOF instead");
        char c = Cur();
        if (!YxCharIsAsciiLetterA(c) && c != '_' && c != '\\')
            return Error("expected identifier, found invalid char");
        return Name(out);
    }

    // The caller has seen the opening quote at the current position; out receives the content
    // without the quotes. The other kind of quote is ordinary content, so "it's" needs no escape
    // inside double quotes.
    HRESULT String(YxStrA& out)
    {
        // The shortest string is two quotes, so fewer than two characters left can't hold one.
        if (Left() < 2)
            return Error("expected string, found EOF instead");
        char quote = Cur();
        ++p.m_pos;
        HRESULT hr = S_OK;
        while (SUCCEEDED(hr))
        {
            if (AtEnd())
                return Error("EOF in string");
            char c = Cur();
            if (c == quote)
            {
                ++p.m_pos;
                return S_OK;
            }
            if (c == '\n' || c == '\f' || c == '\r')
                return Error("unexpected end of line in string");
            if (c == '\\')
            {
                // A backslash before a line ending continues the string on the next line, and
                // neither goes into the value. CR LF is passed over as one ending, 3 characters
                // with the backslash. A backslash at the very end gives next = 0 and reaches
                // Escape, which reports the error.
                char next = Left() >= 2 ? Text()[p.m_pos + 1] : 0;
                if (next == '\n' || next == '\f')
                    p.m_pos += 2;
                else if (next == '\r')
                    p.m_pos += (Left() >= 3 && Text()[p.m_pos + 2] == '\n') ? 3 : 2;
                else
                    hr = Escape(out);
                continue;
            }
            hr = out.Assign(&c, 1, YX_STROP_ADD);
            ++p.m_pos;
        }
        return hr;
    }

    // Called with the position on "[", which is passed without a check. Blanks are allowed around
    // the name, the operator and the value.
    HRESULT Attribute(YxCssSelectorP& out)
    {
        ++p.m_pos;  // "["
        SkipWs();
        YxStrA name;
        HRESULT hr = Identifier(name);
        if (FAILED(hr))
            return hr;
        SkipWs();
        uint32_t kind;
        if (Cur() == ']')
        {
            ++p.m_pos;
            kind = CAttributeCssSelector::kExists;
        }
        else
        {
            if (Cur() == '=')
            {
                kind = CAttributeCssSelector::kEquals;
                ++p.m_pos;
            }
            else
            {
                // The remaining operators are two characters long and end in "=". That second
                // character is checked first, so the switch need only tell the first ones apart.
                if (Left() < 2)
                    return Error("unexpected EOF in attribute selector");
                if (Text()[p.m_pos + 1] != '=')
                    return Error("expected equality operator, found invalid char");
                switch (Cur())
                {
                case '~': kind = CAttributeCssSelector::kIncludes; break;
                case '|': kind = CAttributeCssSelector::kDashMatch; break;
                case '^': kind = CAttributeCssSelector::kPrefix; break;
                case '$': kind = CAttributeCssSelector::kSuffix; break;
                case '*': kind = CAttributeCssSelector::kSubstring; break;
                case '#': return Error("unsupported regex");
                default: return Error("unsupported op:");
                }
                p.m_pos += 2;
            }
            SkipWs();
            YxStrA value;
            // An unquoted value must be an identifier, so [width=10] is refused while [width="10"]
            // is accepted.
            hr = (Cur() == '"' || Cur() == '\'') ? String(value) : Identifier(value);
            if (FAILED(hr))
                return hr;
            SkipWs();
            if (Cur() != ']')
                return Error("expected attribute selector ( [ attribute ] ), found invalid char");
            ++p.m_pos;
            return Attr(out, kind, std::move(name), std::move(value));
        }
        return Attr(out, kind, std::move(name), YxStrA());
    }

    // Also builds the selectors that Sequence makes for "#x" and ".x". The cast holds because New
    // has just created exactly that type; name and value are moved in only after it succeeded.
    HRESULT Attr(YxCssSelectorP& out, uint32_t kind, YxStrA&& name, YxStrA&& value)
    {
        HRESULT hr = New<CAttributeCssSelector>(out, kind);
        if (SUCCEEDED(hr))
        {
            CAttributeCssSelector* a = static_cast<CAttributeCssSelector*>(out.Get());
            a->m_name = std::move(name);
            a->m_value = std::move(value);
        }
        return hr;
    }

    // Reads digits only; Nth deals with the signs. On failure *out is left unset.
    HRESULT Integer(int32_t* out)
    {
        if (AtEnd() || !YxCharIsDigitA(Cur()))
            return Error("expected integer, but didn't find it.");
        int64_t v = 0;
        while (!AtEnd() && YxCharIsDigitA(Cur()))
        {
            // v is at most 0x3FFFFFFF before this step, so ten times that plus 9 is far within 64
            // bits, and the check below sees the true number.
            v = v * 10 + (Cur() - '0');
            // Positions are counts of siblings: anything this large is no
            // position, and must not overflow the arithmetic of the match.
            if (v > 0x3FFFFFFF)
                return Error("expected integer, but didn't find it.");
            ++p.m_pos;
        }
        *out = static_cast<int32_t>(v);
        return S_OK;
    }

    // Reads the argument of the nth forms into a and b: "odd" gives 2 and 1, "even" 2 and 0, "5" 0
    // and 5, "-n+3" -1 and 3, "2n" 2 and 0. The closing parenthesis is left to the caller.
    HRESULT Nth(int32_t* a, int32_t* b)
    {
        static const char kEof[] = "unexpected EOF while attempting to parse expression of form an+b";
        if (AtEnd())
            return Error(kEof);
        char c = Cur();
        // A letter other than n can only start one of the two keywords, since the formula begins
        // with a sign, a digit or n.
        if (YxCharIsAsciiLetterA(c) && c != 'n' && c != 'N')
        {
            YxStrA word;
            HRESULT hr = Name(word);
            if (FAILED(hr))
                return hr;
            LowerAscii(word);
            if (Equals(word, "odd"))
                *a = 2, *b = 1;
            else if (Equals(word, "even"))
                *a = 2, *b = 0;
            else
                return Error("expected 'odd' or 'even', invalid found");
            return S_OK;
        }
        int32_t sign = 1;
        if (c == '+' || c == '-')
        {
            sign = c == '-' ? -1 : 1;
            ++p.m_pos;
            if (AtEnd())
                return Error(kEof);
            c = Cur();
        }
        if (YxCharIsDigitA(c))
        {
            int32_t v;
            HRESULT hr = Integer(&v);
            if (FAILED(hr))
                return hr;
            // A number without n is a fixed position. With a = 0 the match compares the position
            // with b directly.
            if (Cur() != 'n' && Cur() != 'N')
            {
                *a = 0;
                *b = sign * v;
                return S_OK;
            }
            *a = sign * v;
        }
        else if (c == 'n' || c == 'N')
            *a = sign;
        else
            return Error("unexpected character while attempting to parse expression of form an+b");
        ++p.m_pos;  // "n"
        SkipWs();
        // Without a sign there is no second term. Whatever follows instead, as in "2n 3", is then
        // refused by Close, which expects the parenthesis.
        if (Cur() != '+' && Cur() != '-')
        {
            *b = 0;
            return S_OK;
        }
        int32_t bSign = Cur() == '-' ? -1 : 1;
        ++p.m_pos;
        // Blanks may stand between the sign and its number, so "2n + 1" reads the same as "2n+1".
        SkipWs();
        if (AtEnd())
            return Error(kEof);
        int32_t v;
        HRESULT hr = Integer(&v);
        if (SUCCEEDED(hr))
            *b = bSign * v;
        return hr;
    }

    // Skips blanks only after the parenthesis. A blank before it, as in ":not (p)", is an error.
    HRESULT Open()
    {
        if (Cur() != '(')
            return Error("expected '(' but didn't find it");
        ++p.m_pos;
        SkipWs();
        return S_OK;
    }
    HRESULT Close()
    {
        SkipWs();
        if (Cur() != ')')
            return Error("expected ')' but didn't find it");
        ++p.m_pos;
        return S_OK;
    }

    // Reads the name after ":" and looks it up in groups: those that take a selector, those that
    // take a text, the nth forms, and the rest. The name is lower-cased first, so ":NOT" works
    // like ":not". An unknown name is a syntax error.
    HRESULT Pseudo(YxCssSelectorP& out)
    {
        if (Cur() != ':')
            return Error("expected pseudoclass selector ( :pseudoclass ), found invalid char");
        ++p.m_pos;
        YxStrA name;
        HRESULT hr = Identifier(name);
        if (FAILED(hr))
            return hr;
        LowerAscii(name);

        struct Unary
        {
            const char* name;
            uint32_t kind;
        } static const kUnary[] = {{"not", CUnaryCssSelector::kNot},
                                   {"has", CUnaryCssSelector::kHasDescendant},
                                   {"haschild", CUnaryCssSelector::kHasChild}};
        for (const Unary& u : kUnary)
            if (Equals(name, u.name))
            {
                // The nested selector may itself be a comma list, so :not(a, b) excludes both.
                // This call of Group is where the parser recurses, and Group counts the depth.
                YxCssSelectorP sub;
                hr = Open();
                if (SUCCEEDED(hr))
                    hr = Group(sub);
                if (SUCCEEDED(hr))
                    hr = Close();
                if (SUCCEEDED(hr))
                    hr = New<CUnaryCssSelector>(out, u.kind, sub.Get());
                return hr;
            }
        if (Equals(name, "contains") || Equals(name, "containsown"))
        {
            YxStrA text;
            hr = Open();
            if (SUCCEEDED(hr))
                hr = (Cur() == '"' || Cur() == '\'') ? String(text) : Identifier(text);
            if (SUCCEEDED(hr))
                hr = Close();
            if (SUCCEEDED(hr))
                hr = New<CTextCssSelector>(out, Equals(name, "contains") ? CTextCssSelector::kTextContains
                                                                         : CTextCssSelector::kOwnTextContains);
            if (SUCCEEDED(hr))
            {
                // Lower-cased with the same function that the match applies to the page's text; if
                // one side used another folding, equal texts could fail to compare equal.
                LowerAnsi(text);
                static_cast<CTextCssSelector*>(out.Get())->m_text = std::move(text);
            }
            return hr;
        }
        if (Equals(name, "matches") || Equals(name, "matchesown"))
            return Error("unsupported regex");

        struct NthForm
        {
            const char* name;
            bool argument;
            // last counts the position from the end, and ofType counts only siblings with the same
            // tag as the tested element.
            uint8_t last, ofType;
        } static const kNth[] = {
            {"nth-child", true, 0, 0},        {"nth-last-child", true, 1, 0}, {"nth-of-type", true, 0, 1},
            {"nth-last-of-type", true, 1, 1}, {"first-child", false, 0, 0},   {"last-child", false, 1, 0},
            {"first-of-type", false, 0, 1},   {"last-of-type", false, 1, 1},
        };
        for (const NthForm& n : kNth)
            if (Equals(name, n.name))
            {
                // The forms without an argument keep these values, so first-child is treated as
                // nth-child(1) and last-child as nth-last-child(1).
                int32_t a = 0, b = 1;
                if (n.argument)
                {
                    hr = Open();
                    if (SUCCEEDED(hr))
                        hr = Nth(&a, &b);
                    if (SUCCEEDED(hr))
                        hr = Close();
                }
                if (SUCCEEDED(hr))
                    hr = New<CCssSelector>(out, CCssSelector::kNthChild);
                if (SUCCEEDED(hr))
                {
                    out->m_a = a;
                    out->m_b = b;
                    out->m_last = n.last;
                    out->m_ofType = n.ofType;
                }
                return hr;
            }
        if (Equals(name, "only-child") || Equals(name, "only-of-type"))
        {
            hr = New<CCssSelector>(out, CCssSelector::kOnlyChild);
            if (SUCCEEDED(hr))
                out->m_ofType = Equals(name, "only-of-type") ? 1 : 0;
            return hr;
        }
        if (Equals(name, "empty"))
            return New<CCssSelector>(out, CCssSelector::kEmpty);
        return Error("unsupported op:");
    }

    // Reads one compound selector: an optional tag or "*", then a run of "#", ".", "[" and ":"
    // parts that must all hold for the same node. "div.a#b" becomes (div and .a) and #b. Blanks
    // end it, since they matter to Selector.
    HRESULT Sequence(YxCssSelectorP& out)
    {
        if (AtEnd())
            return Error("expected selector, found EOF instead");
        HRESULT hr = S_OK;
        char c = Cur();
        // "*" creates nothing by itself. In "*.a" the class part alone is the result, and a lone
        // "*" gets its universal selector after the loop.
        if (c == '*')
            ++p.m_pos;
        else if (c != '#' && c != '.' && c != ':' && c != '[')
        {
            YxStrA name;
            hr = Identifier(name);
            if (SUCCEEDED(hr))
                hr = New<CCssSelector>(out, CCssSelector::kTag);
            if (FAILED(hr))
                return hr;
            // The name is turned into the parser library's tag number once, so the match compares
            // numbers instead of texts.
            out->m_tag = name.GetLength() ? gumbo_tagn_enum(name.GetBuffer(), name.GetLength()) : GUMBO_TAG_UNKNOWN;
        }
        for (;;)
        {
            YxCssSelectorP part;
            c = Cur();
            if (c == '#' || c == '.')
            {
                ++p.m_pos;
                YxStrA value;
                // An id goes through Name and may start with a digit, as in "#1a". A class must be
                // an identifier, so ".1a" is refused.
                hr = c == '#' ? Name(value) : Identifier(value);
                // An id must equal the whole attribute value, while a class must be one of the
                // blank-separated words in it.
                if (SUCCEEDED(hr))
                    hr = Attr(part, c == '#' ? CAttributeCssSelector::kEquals : CAttributeCssSelector::kIncludes,
                              YxStrA(c == '#' ? "id" : "class"), std::move(value));
            }
            else if (c == '[')
                hr = Attribute(part);
            else if (c == ':')
                hr = Pseudo(part);
            else
                break;
            if (FAILED(hr))
                return hr;
            // The first part becomes the result as it is; each later one is joined to what has
            // been read so far.
            if (!out)
                out = std::move(part);
            else if (FAILED(hr = Join(out, CBinaryCssSelector::kIntersection, part)))
                return hr;
        }
        if (!out)
            hr = New<CCssSelector>(out, CCssSelector::kUniversal);
        return hr;
    }

    // Reads compound selectors with the combinators between them, grouping from the left: "a > b
    // c" becomes (a > b) c. It stops without consuming ")" or ",", which belong to Close and
    // Group.
    HRESULT Selector(YxCssSelectorP& out)
    {
        SkipWs();
        HRESULT hr = Sequence(out);
        while (SUCCEEDED(hr))
        {
            // Whether blanks were skipped must be remembered: they are the descendant combinator
            // only if no "+", ">" or "~" follows. "a > b" has blanks too, but is a child selector.
            bool ws = SkipWs();
            char c = Cur();
            if (AtEnd() || c == ')' || c == ',')
                break;
            uint32_t kind;
            bool adjacent = false;
            if (c == '+' || c == '>' || c == '~')
            {
                ++p.m_pos;
                SkipWs();
                // "+" and "~" share one kind; the adjacent flag limits "+" to the nearest element
                // before the node.
                kind = c == '>' ? CBinaryCssSelector::kChild : CBinaryCssSelector::kSibling;
                adjacent = c == '+';
            }
            else if (ws)
                kind = CBinaryCssSelector::kDescendant;
            else
                break;
            YxCssSelectorP next;
            hr = Sequence(next);
            if (SUCCEEDED(hr))
                hr = Join(out, kind, next, adjacent);
        }
        return hr;
    }

    // Reads a comma list into a chain of unions and serves both the whole selector and the
    // arguments of :not(), :has() and :haschild().
    HRESULT Group(YxCssSelectorP& out)
    {
        // The outermost list counts as level 1, so 63 nested ones are accepted and the 64th is
        // refused. The early return leaves depth raised, which doesn't matter, as the error ends
        // the parse.
        if (++depth > kMaxNesting)
            return Error("selector nested too deeply");
        HRESULT hr = Selector(out);
        while (SUCCEEDED(hr) && Cur() == ',')
        {
            ++p.m_pos;
            YxCssSelectorP next;
            hr = Selector(next);
            if (SUCCEEDED(hr))
                hr = Join(out, CBinaryCssSelector::kUnion, next);
        }
        --depth;
        return hr;
    }
};

// Clears the result, the errors and the position first, so a parser can be used again. out is set
// only on success and stays empty after a failure. A null or empty text is no empty match:
// Sequence reports it as a syntax error.
HRESULT YxCssParser::Parse(const char* text, UINT length, YxCssSelectorP& out)
{
    out.Release();
    m_errors.SetCount(0);
    m_pos = 0;
    HRESULT hr = m_text.Assign(text ? text : "", text ? length : 0);
    if (FAILED(hr))
        return hr;
    YxCssGrammar g(*this);
    YxCssSelectorP sel;
    hr = g.Group(sel);
    if (SUCCEEDED(hr))
        out = std::move(sel);
    return hr;
}

// --- matching ------------------------------------------------------------------------------

bool CCssSelector::Match(const YxGumboHtmlNode& node, HRESULT& hr) const
{
    // hr goes in and out through all the Match methods. Once it has failed they return false
    // without testing, so a caller must look at hr before it takes false for "no match".
    if (FAILED(hr))
        return false;
    GumboNode* n = Raw(node);
    if (!n)
        return false;
    switch (m_kind)
    {
    case kUniversal: return true;
    // The node's type is tested first because v is a union: the element member may be read only
    // for an element.
    case kTag: return n->type == GUMBO_NODE_ELEMENT && static_cast<uint32_t>(n->v.element.tag) == m_tag;
    case kEmpty:
    {
        if (n->type != GUMBO_NODE_ELEMENT)
            return false;
        const GumboVector& v = n->v.element.children;
        for (unsigned int i = 0; i < v.length; ++i)
        {
            // Only child elements and text nodes count as content. Comments, and blanks that the
            // tree holds as whitespace nodes, leave the element empty.
            GumboNodeType t = static_cast<GumboNode*>(v.data[i])->type;
            if (t == GUMBO_NODE_ELEMENT || t == GUMBO_NODE_TEXT)
                return false;
        }
        return true;
    }
    case kOnlyChild:
    case kNthChild:
    {
        // A position needs siblings to count, so a node without a parent matches none of these
        // forms.
        if (n->type != GUMBO_NODE_ELEMENT || !n->parent)
            return false;
        const GumboVector* v = ChildrenOf(n->parent);
        if (!v)
            return false;
        // pos is the node's place counted from 1 among the elements that qualify, and count is how
        // many qualify. The loop runs to the end even after finding the node, because the total is
        // needed for only-child and for counting from the end.
        int64_t count = 0, pos = 0;
        for (unsigned int i = 0; i < v->length; ++i)
        {
            GumboNode* c = static_cast<GumboNode*>(v->data[i]);
            if (c->type != GUMBO_NODE_ELEMENT || (m_ofType && c->v.element.tag != n->v.element.tag))
                continue;
            ++count;
            if (c == n)
                pos = count;
        }
        // The node itself is always counted, so 1 means that it has no qualifying sibling.
        if (m_kind == kOnlyChild)
            return count == 1;
        // Turns the place around: the second of 5 becomes 5 - 2 + 1 = 4, the fourth from the end.
        if (m_last)
            pos = count - pos + 1;
        // Handled apart because the formula below divides by m_a.
        if (m_a == 0)
            return pos == m_b;
        // Looks for a whole k >= 0 with pos = a * k + b. For 2n+1, place 5 gives d = 4 and k = 2,
        // a match. For -n+3, place 2 gives d = -1 and k = 1, a match, while place 4 gives d = 1
        // and k = -1 and is refused.
        int64_t d = pos - m_b;
        return d % m_a == 0 && d / m_a >= 0;
    }
    default: return false;
    }
}

bool CUnaryCssSelector::Match(const YxGumboHtmlNode& node, HRESULT& hr) const
{
    if (FAILED(hr) || !m_sub)
        return false;
    GumboNode* n = Raw(node);
    if (!n)
        return false;
    if (m_kind == kNot)
    {
        bool m = m_sub->Match(node, hr);
        // If the inner match failed, its false must not be turned into a hit, so hr is checked
        // before the result is inverted.
        return SUCCEEDED(hr) && !m;
    }
    if (n->type != GUMBO_NODE_ELEMENT)
        return false;
    if (m_kind == kHasChild)
    {
        const GumboVector& v = n->v.element.children;
        for (unsigned int i = 0; i < v.length && SUCCEEDED(hr); ++i)
            if (m_sub->Match(Holder(static_cast<GumboNode*>(v.data[i])), hr))
                return true;
        return false;
    }
    // The walk starts with the node after n in document order, so n is not tested itself, and it
    // ends at the first descendant that matches.
    for (GumboNode* d = NextPreorder(n, n); d && SUCCEEDED(hr); d = NextPreorder(d, n))
        if (m_sub->Match(Holder(d), hr))
            return true;
    return false;
}

// m_second is the part to the right of the combinator and is tested on the node itself; m_first is
// then looked for at the parent, the ancestors or the earlier siblings. Testing the right side
// first spares that search for nodes that can't match anyway.
bool CBinaryCssSelector::Match(const YxGumboHtmlNode& node, HRESULT& hr) const
{
    if (FAILED(hr) || !m_first || !m_second)
        return false;
    GumboNode* n = Raw(node);
    if (!n)
        return false;
    switch (m_kind)
    {
    // If the first part fails with an error, the second sees the failed hr and returns false at
    // once, so the error isn't hidden by a later hit.
    case kUnion: return m_first->Match(node, hr) || m_second->Match(node, hr);
    case kIntersection: return m_first->Match(node, hr) && m_second->Match(node, hr);
    case kChild: return m_second->Match(node, hr) && n->parent && m_first->Match(Holder(n->parent), hr);
    case kDescendant:
        if (!m_second->Match(node, hr))
            return false;
        // Tries all ancestors, not just the nearest fit, because m_first may be a chain of its
        // own. For "a > b c", the nearest b may not be a child of a while one further up is.
        for (GumboNode* a = n->parent; a && SUCCEEDED(hr); a = a->parent)
            if (m_first->Match(Holder(a), hr))
                return true;
        return false;
    case kSibling:
    {
        if (n->type != GUMBO_NODE_ELEMENT || !m_second->Match(node, hr))
            return false;
        int pos = PosInParent(n);
        const GumboVector* v = pos > 0 ? ChildrenOf(n->parent) : nullptr;
        // Walks back from the sibling just before the node. With the children p, text, div, "p +
        // div" starts at index 1, passes over the text and tests p at index 0.
        for (int i = pos - 1; v && i >= 0 && SUCCEEDED(hr); --i)
        {
            GumboNode* s = static_cast<GumboNode*>(v->data[i]);
            if (s->type != GUMBO_NODE_ELEMENT)
                continue;
            if (m_first->Match(Holder(s), hr))
                return true;
            // The nearest element before the node has been tested and doesn't match; "+" allows no
            // other.
            if (m_adjacent)
                return false;
        }
        return false;
    }
    default: return false;
    }
}

bool CAttributeCssSelector::Match(const YxGumboHtmlNode& node, HRESULT& hr) const
{
    if (FAILED(hr))
        return false;
    GumboNode* n = Raw(node);
    if (!n || n->type != GUMBO_NODE_ELEMENT)
        return false;
    const GumboVector& attrs = n->v.element.attributes;
    const char* value = nullptr;
    for (unsigned int i = 0; i < attrs.length && !value; ++i)
    {
        const GumboAttribute* a = static_cast<GumboAttribute*>(attrs.data[i]);
        // A null value is taken as an empty one, so a null pointer after the loop means just that
        // the attribute is absent. The first attribute with the name decides.
        if (a->name && Equals(m_name, a->name))
            value = a->value ? a->value : "";
    }
    if (!value)
        return false;
    const char* want = m_value.GetBuffer() ? m_value.GetBuffer() : "";
    size_t vn = strlen(value), wn = m_value.GetLength();
    switch (m_kind)
    {
    case kExists: return true;
    case kEquals: return vn == wn && !memcmp(value, want, wn);
    case kIncludes:
        // Compares word by word: in "a  b" the words start at 0 and 3, so "b" is found and the
        // double blank yields no empty word. An empty wanted value therefore matches nothing here.
        for (size_t i = 0; i < vn;)
        {
            while (i < vn && IsWs(value[i]))
                ++i;
            size_t start = i;
            while (i < vn && !IsWs(value[i]))
                ++i;
            if (i > start && i - start == wn && !memcmp(value + start, want, wn))
                return true;
        }
        return false;
    // Accepts the value itself or the value followed by "-": "en" matches "en" and "en-US" but not
    // "english". value[wn] is read only when the value is longer than wn.
    case kDashMatch: return vn >= wn && !memcmp(value, want, wn) && (vn == wn || value[wn] == '-');
    case kPrefix: return vn >= wn && !memcmp(value, want, wn);
    // The length test comes first, so vn - wn can't wrap. For "file.png" and ".png" the comparison
    // starts at 8 - 4 = 4.
    case kSuffix: return vn >= wn && !memcmp(value + vn - wn, want, wn);
    case kSubstring: return !wn || YxStrFindA(value, want, 0, static_cast<UINT>(vn), static_cast<UINT>(wn));
    default: return false;
    }
}

bool CTextCssSelector::Match(const YxGumboHtmlNode& node, HRESULT& hr) const
{
    if (FAILED(hr) || !node.IsValid())
        return false;
    YxStrA text;
    // :containsown looks only at the node's own text, while :contains also takes the text of the
    // nodes below it.
    if (m_kind == kOwnTextContains)
        node.GetOwnText(text, hr);
    else
        node.GetAllText(text, hr);
    if (FAILED(hr))
        return false;
    // An empty wanted text matches a valid node whose text could be read, and the search below
    // isn't called with an empty pattern.
    if (!m_text.GetLength())
        return true;
    // Pseudo has already lower-cased m_text the same way, so the search ignores case.
    LowerAnsi(text);
    return YxStrFindA(text.GetBuffer(), m_text.GetBuffer(), 0, text.GetLength(), m_text.GetLength()) != nullptr;
}

// --- selection -------------------------------------------------------------------------------

namespace {

// Collects the elements under root (root included) that match; non-elements
// are neither tested nor entered. first: ends at the first match.
HRESULT Collect(const CCssSelector* sel, GumboNode* root, bool first, YxGumboHtmlNodes& out)
{
    // The caller's array may already hold nodes; only those can be met twice.
    const uint32_t had = out.GetCount();
    HRESULT hr = S_OK;
    // A missing root, or one that is no element, gives no matches and still succeeds.
    GumboNode* n = root && root->type == GUMBO_NODE_ELEMENT ? root : nullptr;
    while (n && SUCCEEDED(hr))
    {
        YxGumboHtmlNode h = Holder(n);
        if (sel->Match(h, hr))
        {
            bool present = false;
            // The walk meets a node once, so checking the entries that were there before is
            // enough. It matters when two selections that overlap are gathered into one array.
            for (uint32_t i = 0; i < had && !present; ++i)
                present = *out.GetAt(i) == h;
            if (!present)
            {
                YxGumboHtmlNode* slot = out.Add(&hr);
                if (slot)
                    *slot = h;
            }
            // Ends even if the match was already in the array and nothing was added.
            if (first)
                break;
        }
        if (FAILED(hr))
            break;
        // The next element in document order, passing over other nodes' subtrees.
        GumboNode* next = FirstChild(n);
        while (next && next->type != GUMBO_NODE_ELEMENT)
            next = NextSibling(next);
        if (!next)
        {
            // No child element was found, so the walk goes on behind n's subtree. Other nodes are
            // passed the same way, and their children are not entered. Passing root keeps the
            // search from leaving the tree it began in.
            next = NextPreorderSkip(n, root);
            while (next && next->type != GUMBO_NODE_ELEMENT)
                next = NextPreorderSkip(next, root);
        }
        n = next;
    }
    return hr;
}

}  // namespace

// Parses the selector for this one call and returns the first match in document order, with this
// node itself as a candidate. Finding nothing is no error: hr stays successful, so a caller must
// test the returned node as well.
YxGumboHtmlNode YxGumboHtmlNode::SelectFirst(const char* selector, HRESULT& hr) const
{
    if (FAILED(hr))
        return YxGumboHtmlNode();
    YxCssParser parser;
    YxCssSelectorP sel;
    hr = parser.Parse(selector, selector ? static_cast<UINT>(strlen(selector)) : 0, sel);
    if (FAILED(hr))
        return YxGumboHtmlNode();
    YxGumboHtmlNodes found;
    hr = Collect(sel, Raw(*this), true, found);
    return SUCCEEDED(hr) ? found.GetNode(0) : YxGumboHtmlNode();
}

// Adds the matches to out in document order without clearing it first. The same result is left in
// hr and returned. After a failure part way through, matches already added stay in out. The parser
// is local, so its error lines are gone on return and only the code remains.
HRESULT YxGumboHtmlNode::SelectAll(const char* selector, HRESULT& hr, YxGumboHtmlNodes& out) const
{
    if (FAILED(hr))
        return hr;
    YxCssParser parser;
    YxCssSelectorP sel;
    hr = parser.Parse(selector, selector ? static_cast<UINT>(strlen(selector)) : 0, sel);
    if (SUCCEEDED(hr))
        hr = Collect(sel, Raw(*this), false, out);
    return hr;
}
