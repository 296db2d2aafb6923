// The web translation client: normalisation of the text, the request built
// from the provider's description, the answer read by dotted paths.
#include "Translater.h"

#include "CommonApp/App.h"
#include "YxGenI/GumboHtml.h"
#include "YxGenI/Trace.h"

#include <jansson.h>

#include <new>
#include <string.h>

namespace {

const wchar_t kCategory[] = L"Translater";

// The marker that stands for a protected text, and the attributes that carry
// what the service must not see.
const char kMarkerFormat[] = "<br ubyjjykdtpanvafh=\"%u\"/>";
const char kMarkerAttr[] = "ubyjjykdtpanvafh";
const char kTagAttr[] = "uygfkasjbcaeweg";
const char kSetAttr[] = "i";

// Zeroes the characters before clear(), because clear() only sets the length and leaves the old
// bytes in the buffer. The test for an empty string is there because &s[0] needs a character to
// point at.
void Wipe(std::string& s)
{
    if (!s.empty())
        SecureZeroMemory(&s[0], s.size());
    s.clear();
}

// A text in clear that must not outlive its use.
struct WipedString
{
    std::string s;
    ~WipedString() { Wipe(s); }
};

// A string without a buffer gives an empty std::string, so the callers need no null check. The
// length is passed along, so the copy does not depend on a terminator.
std::string FromStr(const YxStrA& s) { return s.GetBuffer() ? std::string(s.GetBuffer(), s.GetLength()) : std::string(); }

// With wipe set, the flag is put on the target before the text goes in. If setting it fails,
// nothing is assigned, so a sensitive text is not stored in a string without the flag.
HRESULT ToStr(YxStrA& out, const std::string& s, bool wipe = false)
{
    HRESULT hr = wipe ? out.SetWipeOnFree(YX_WIPE_ON_FREE) : S_OK;
    if (SUCCEEDED(hr))
        hr = out.Assign(s.c_str(), static_cast<UINT>(s.size()));
    return hr;
}

// Folds ASCII only and ignores the locale, so bytes of a UTF-8 sequence pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// The text comes with a length and need not be terminated. This lets Substitute test a position in
// the middle of a template, and the scheme of a parsed address be compared in place.
bool StartsNoCase(const char* text, size_t length, const char* prefix)
{
    size_t n = strlen(prefix);
    if (length < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    return true;
}

// The search goes on after the inserted text, so a replacement that contains its own pattern does
// not loop: "&" to "&amp;" ends after one pass. It also means a run is not collapsed fully: four
// "\n" with "\n\n" to "\n" become two.
void ReplaceAll(std::string& s, const char* what, const char* with)
{
    const size_t n = strlen(what), m = strlen(with);
    for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + m))
        s.replace(pos, n, with);
}

// The count of 3 takes in the terminator of the literal, so a NUL byte is found as well as CR and
// LF. With a count of 2, a value that contains a NUL would pass the header and path checks.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n", 0, 3) != std::string::npos; }

// Every byte but ASCII letters, digits, '_', '.' and '-' as "%XX".
std::string PercentEncode(const std::string& s)
{
    // The loop below works on unsigned char, as a signed byte above 127 would give a negative
    // index into this table. The two bytes C3 A9 of an accented letter become "%C3%A9", and a
    // space becomes "%20".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-')
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The reverse of PercentEncode, and '+' is read as a space too. A '%' without two hex digits after
// it stays as it is, so "100%" is unchanged while "%41%" gives "A%".
std::string PercentDecode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '+')
            out += ' ';
        else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0)
        {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        }
        else
            out += s[i];
    }
    return out;
}

// --- placeholders ----------------------------------------------------------------------------

struct Placeholder
{
    const char* name;
    // Borrowed: the string must outlive the table. In BuildRequest both are locals of the same
    // function.
    const std::string* value;
};

enum PlaceholderUse
{
    kInBody,    // as it is
    kInUri,     // each value percent-encoded
    kInHeader,  // refused with a line break
};

// Replaces every placeholder (names compared ignoring case) in one pass, so
// that a value is never searched again: a text that holds "__KEY__" stays
// the user's text. A separator ('-' or '_') written between two placeholders
// is left out when either of them is empty: "__LANGFROM__-__LANGTO__" with
// no source language is the target alone, which is what the services take
// for detection. With a placeholder in it, the result is trimmed.
HRESULT Substitute(const std::string& val, const Placeholder* table, size_t count, PlaceholderUse use,
                   std::string& out)
{
    out.clear();
    bool found = false;
    // The last piece written: 0 literal, 1 an empty placeholder, 2 a filled one.
    int last = 0;
    size_t pendingSep = std::string::npos;  // a separator held back after a placeholder
    const char* p = val.c_str();
    const size_t n = val.size();
    for (size_t i = 0; i < n;)
    {
        const Placeholder* hit = nullptr;
        // Names start with '_', so the table is searched only there. The first entry that matches
        // wins, which is why no name in the table may be the beginning of a later one.
        if (p[i] == '_')
            for (size_t k = 0; k < count && !hit; ++k)
                if (StartsNoCase(p + i, n - i, table[k].name))
                    hit = &table[k];
        if (hit)
        {
            const std::string& v = *hit->value;
            // The value is checked before it is written and before the trim at the end, so a
            // header value with a line break at its very end is refused and not quietly shortened.
            if (use == kInHeader && HasLineBreak(v))
                return YX_E_TRANSLATE_BAD_VALUE;
            if (pendingSep != std::string::npos)
            {
                if (last == 2 && !v.empty())
                    out += p[pendingSep];
                pendingSep = std::string::npos;
            }
            out += use == kInUri ? PercentEncode(v) : v;
            last = v.empty() ? 1 : 2;
            found = true;
            // Jumps over the name in the template. The value has gone straight to out and is not
            // seen by this loop again.
            i += strlen(hit->name);
            continue;
        }
        if (pendingSep != std::string::npos)
        {
            // The held separator was followed by literal text: it stays.
            out += p[pendingSep];
            pendingSep = std::string::npos;
            last = 0;
        }
        // A separator is held only directly after a placeholder and only when '_' follows, since a
        // name can start only there. In "__LANGTO__-x" the '-' is written at once as literal text.
        if (last != 0 && (p[i] == '-' || p[i] == '_') && (i + 1 < n && p[i + 1] == '_'))
        {
            pendingSep = i;
            ++i;
            continue;
        }
        out += p[i];
        last = 0;
        ++i;
    }
    // Guards the end of the template: a separator still held there has no second placeholder to
    // join, so it is written as text.
    if (pendingSep != std::string::npos)
        out += p[pendingSep];
    // A template without a placeholder keeps its outer blanks as they were configured. A result of
    // blanks alone becomes empty, and BuildRequest then leaves the parameter out.
    if (found)
    {
        static const char kTrim[] = " \t\v\f\r\n";
        size_t b = out.find_first_not_of(kTrim);
        size_t e = out.find_last_not_of(kTrim);
        out = b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
    }
    // Covers the literal part of the template, which the check on each value does not see.
    if (use == kInHeader && HasLineBreak(out))
        return YX_E_TRANSLATE_BAD_VALUE;
    return S_OK;
}

// --- the body --------------------------------------------------------------------------------

// Zeroes every string of a tree (bodies carry the key and the text, answers
// the text), without recursion: an answer may nest 2048 deep.
void WipeJson(json_t* root)
{
    std::vector<json_t*> todo;
    todo.push_back(root);
    while (!todo.empty())
    {
        json_t* v = todo.back();
        todo.pop_back();
        if (json_is_string(v) && json_string_length(v))
            SecureZeroMemory(const_cast<char*>(json_string_value(v)), json_string_length(v));
        else if (json_is_array(v))
            for (size_t i = 0; i < json_array_size(v); ++i)
                todo.push_back(json_array_get(v, i));
        else if (json_is_object(v))
        {
            const char* key;
            json_t* member;
            json_object_foreach(v, key, member) { todo.push_back(member); }
        }
    }
}

// Owns one reference to a tree and wipes the strings when it lets go. As jansson shares values by
// reference count, a tree whose values have been put into another one must leave through
// ReleaseShared, or the wipe would blank them in the other tree as well.
struct JsonRef
{
    json_t* p = nullptr;
    JsonRef() {}
    explicit JsonRef(json_t* v) : p(v) {}
    ~JsonRef() { Reset(nullptr); }
    // Lets go of a tree whose values another tree now shares (and wipes).
    void ReleaseShared()
    {
        if (p)
            json_decref(p);
        p = nullptr;
    }
    JsonRef(const JsonRef&) = delete;
    JsonRef& operator=(const JsonRef&) = delete;
    // Takes over the reference to v. The wipe comes before json_decref, which may free the memory.
    // The exception is caught here because the destructor calls this, and one that left a
    // destructor would end the process.
    void Reset(json_t* v)
    {
        if (p)
        {
            try
            {
                WipeJson(p);
            }
            catch (const std::bad_alloc&)
            {
                // Freed unwiped: better than not freed.
            }
            json_decref(p);
        }
        p = v;
    }
};

// Accepts 1 to 9 digits, so the largest value is 999999999 and the sum cannot overflow even a
// 32-bit size_t. Signs and blanks are refused, "007" is 7, and index is left alone on failure.
bool ParseIndex(const std::string& s, size_t* index)
{
    if (s.empty() || s.size() > 9)
        return false;
    size_t v = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<size_t>(c - '0');
    }
    *index = v;
    return true;
}

// Gives at least one part, even for an empty path. Empty parts are kept: "a..b" gives "a", "" and
// "b", and the empty one is looked up as a member with an empty name.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        size_t dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

// Stores a text at a dotted path, making the objects on the way; a number
// names an element of an array (the next one appends).
HRESULT SetAtPath(json_t* root, const std::string& path, const std::string& text)
{
    std::vector<std::string> parts = SplitPath(path);
    json_t* cur = root;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        const bool last = i + 1 == parts.size();
        json_t* next = nullptr;
        size_t index = 0;
        if (json_is_array(cur))
        {
            // An index equal to the size is allowed and appends. A larger one would leave a gap
            // and is refused, so elements have to be filled in order.
            if (!ParseIndex(parts[i], &index) || index > json_array_size(cur))
                return E_INVALIDARG;
            next = index < json_array_size(cur) ? json_array_get(cur, index) : nullptr;
        }
        else if (json_is_object(cur))
            next = json_object_get(cur, parts[i].c_str());
        else
            return E_INVALIDARG;

        json_t* made = nullptr;
        if (last)
            made = json_stringn(text.data(), text.size());
        else if (!next || !(json_is_object(next) || json_is_array(next)))
            made = json_object();
        else
        {
            cur = next;
            continue;
        }
        if (!made)
            return E_OUTOFMEMORY;
        // The "_new" calls take over the reference to made even when they fail, so there is
        // nothing to free on the error path.
        int r = json_is_array(cur) ? (index < json_array_size(cur) ? json_array_set_new(cur, index, made)
                                                                      : json_array_append_new(cur, made))
                                   : json_object_set_new(cur, parts[i].c_str(), made);
        if (r)
            return E_OUTOFMEMORY;
        // From here made belongs to its parent and cur only borrows it. The next part of the path
        // is stored inside it.
        cur = made;
    }
    return S_OK;
}

// Splits "a=1&b=2" at '&' and each pair at its first '=', so "x=1=2" gives x the value "1=2".
// Empty pairs are skipped, a name without '=' gets an empty value, and a name that comes again
// replaces the earlier one.
HRESULT ParseFormInto(json_t* body, const std::string& text)
{
    if (!json_is_object(body))
        return E_INVALIDARG;
    size_t start = 0;
    // The comparison is "<=" so that a text ending in '&' makes one more round, finds an empty
    // pair and leaves by the break.
    while (start <= text.size())
    {
        size_t amp = text.find('&', start);
        std::string pair = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!pair.empty())
        {
            size_t eq = pair.find('=');
            std::string name = PercentDecode(pair.substr(0, eq));
            std::string value = eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
            json_t* v = json_stringn(value.data(), value.size());
            if (!v || json_object_setn_new(body, name.data(), name.size(), v))
                return E_OUTOFMEMORY;
        }
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return S_OK;
}

// Merges one fragment into the body that the parameters build up together. An object is merged at
// its top level only, so a member of the same name is replaced whole. An array turns an object
// body into an array, or is appended to one that is already an array. After that an object
// fragment no longer fits and gives E_INVALIDARG.
HRESULT ParseJsonInto(JsonRef& body, const std::string& text)
{
    json_error_t err;
    JsonRef parsed(json_loadb(text.data(), text.size(), JSON_DECODE_ANY, &err));
    if (!parsed.p)
        return YX_E_TRANSLATE_CORRUPTED;
    if (json_is_array(parsed.p))
    {
        // The body becomes an array; what it held before is replaced.
        if (!json_is_array(body.p))
            body.Reset(json_array());
        if (!body.p || json_array_extend(body.p, parsed.p))
            return E_OUTOFMEMORY;
        // json_array_extend adds references to the elements and does not copy them. The fragment
        // must be dropped without the wipe, or the body would be left with zeroed strings.
        parsed.ReleaseShared();
        return S_OK;
    }
    if (!json_is_object(parsed.p) || !json_is_object(body.p))
        return E_INVALIDARG;
    if (json_object_update(body.p, parsed.p))
        return E_OUTOFMEMORY;
    // As with arrays, json_object_update has shared the values, so only the reference goes and the
    // strings stay readable in the body.
    parsed.ReleaseShared();
    return S_OK;
}

// A string gives its bare characters, without the quotes and escapes that a dump would add. Other
// values give their compact JSON: 2 gives "2", true gives "true", and a nested object its whole
// text.
std::string JsonScalarText(json_t* v)
{
    if (json_is_string(v))
        return std::string(json_string_value(v), json_string_length(v));
    char* dumped = json_dumps(v, JSON_COMPACT | JSON_ENCODE_ANY);
    std::string s = dumped ? dumped : "";
    free(dumped);
    return s;
}

// Only an object has names to write, so an array body is refused. Names and values are encoded
// here for the first time, since kInBody substitution leaves them in clear: {"q":"a b"} gives
// "q=a%20b".
HRESULT WriteForm(json_t* body, std::string& out)
{
    out.clear();
    if (!json_is_object(body))
        return E_INVALIDARG;
    const char* key;
    json_t* value;
    json_object_foreach(body, key, value)
    {
        if (!out.empty())
            out += '&';
        out += PercentEncode(key);
        out += '=';
        out += PercentEncode(JsonScalarText(value));
    }
    return S_OK;
}

HRESULT WriteJson(json_t* body, std::string& out)
{
    char* dumped = json_dumps(body, JSON_COMPACT | JSON_ENCODE_ANY);
    if (!dumped)
        return E_OUTOFMEMORY;
    out = dumped;
    // The dump holds the whole body, with the key and the text where parameters put them there, so
    // it is zeroed before it goes back to the heap.
    SecureZeroMemory(dumped, out.size());
    free(dumped);
    return S_OK;
}

// --- the answer ------------------------------------------------------------------------------

HRESULT FindAtPath(json_t* root, const std::string& path, json_t** out)
{
    *out = nullptr;
    json_t* cur = root;
    if (!path.empty())
        for (const std::string& part : SplitPath(path))
        {
            size_t index = 0;
            if (json_is_object(cur))
                cur = json_object_get(cur, part.c_str());
            else if (json_is_array(cur) && ParseIndex(part, &index))
                cur = json_array_get(cur, index);
            else
                cur = nullptr;
            if (!cur)
                return YX_E_NOT_FOUND;
        }
    *out = cur;
    return S_OK;
}

// --- HTML ------------------------------------------------------------------------------------

// A sequential stream into a text.
class StringStream : public ISequentialStream
{
public:
    std::string text;
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override
    {
        text.append(static_cast<const char*>(data), size);
        if (written)
            *written = size;
        return S_OK;
    }
};

// Returns a copy, so the name stays valid when SetTag changes the node later.
std::string TagName(const YxGumboHtmlNode& node)
{
    YxStrPieceA name;
    node.GetTagName(name);
    return name.m_p ? std::string(name.m_p, name.GetLength()) : std::string();
}

// Collects the elements under a node first: the passes change tags and
// attributes, and a walk over a tree being changed is not one to trust.
class ElementList : public YxGumboHtmlNode::Walker
{
public:
    std::vector<YxGumboHtmlNode> nodes;
    int Enter(const YxGumboHtmlNode& node) override
    {
        if (node.IsElement())
            nodes.push_back(node);
        return 0;
    }
    int Leave(const YxGumboHtmlNode&) override { return 0; }
};

// The document is the caller's, so that the nodes taken from it can be used after this returns.
// HTML parsing puts a bare fragment into a body element, which is why the passes start there.
HRESULT ParseBody(YxGumboHtmlDoc& doc, const std::string& text, YxGumboHtmlNode& body)
{
    HRESULT hr = doc.Parse(text.c_str(), static_cast<UINT>(text.size()));
    if (FAILED(hr))
        return hr;
    hr = S_OK;
    body = doc.GetRoot().SelectFirst("body", hr);
    if (FAILED(hr))
        return hr;
    // SelectFirst reports errors through hr, while a selector that matched nothing shows only in
    // an invalid node.
    return body.IsValid() ? S_OK : E_FAIL;
}

// Text escaping of the output: the markup characters always; the
// ampersand and the quotes only where the text is markup for the reader.
class Serializer : public YxGumboHtmlNode::DeParsePrepare
{
public:
    bool keepPlain = true;  // '&', '"' and '\'' as they are
    bool restoreTags = false;

    // Turns an "s" element that carries kTagAttr back into the tag named there. PostBody has to
    // restore the saved attributes first, since kTagAttr travels inside them. An "s" from the
    // user's own text has no such attribute and stays.
    HRESULT OnNode(const YxGumboHtmlNode& node) override
    {
        if (!restoreTags || !node.IsElement() || TagName(node) != "s")
            return S_OK;
        YxGumboVectorRef attrs = node.GetAttrs();
        int at = attrs.FindAttrIndex(kTagAttr);
        if (at < 0)
            return S_OK;
        // The name is copied because removing the attribute invalidates what GetValue points to.
        std::string name = attrs.GetAttrAt(static_cast<uint32_t>(at)).GetValue();
        HRESULT hr = attrs.RemoveAttrAt(static_cast<uint32_t>(at));
        if (SUCCEEDED(hr))
            hr = const_cast<YxGumboHtmlNode&>(node).SetTag(YX_GUMBO_TAG_UNKNOWN,
                                                           YxStrPieceA(name.c_str(), static_cast<UINT>(name.size())));
        return hr;
    }
    HRESULT OnAttrValue(const YxGumboHtmlNode&, const YxGumboHtmlAttr&, YxStrA& value) override
    {
        std::string v = FromStr(value);
        if (v.find('&') == std::string::npos)
            return S_OK;
        // Parsing has decoded the entities of the value, so the ampersand is written as one again:
        // "?a=1&b=2" goes out as "?a=1&amp;b=2".
        ReplaceAll(v, "&", "&amp;");
        return ToStr(value, v);
    }
    HRESULT OnText(const YxGumboHtmlNode& node, YxStrA& text) override
    {
        // Script and style bodies are not text of the document.
        YxGumboHtmlNode parent = node.GetParent();
        std::string p = parent.IsValid() ? TagName(parent) : std::string();
        if (p == "script" || p == "style")
            return S_OK;
        std::string t = FromStr(text);
        std::string out;
        out.reserve(t.size());
        for (char c : t)
        {
            switch (c)
            {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += keepPlain ? "&" : "&amp;"; break;
            case '"': out += keepPlain ? "\"" : "&quot;"; break;
            case '\'': out += keepPlain ? "'" : "&#039;"; break;
            default: out += c;
            }
        }
        // The text is the user's, so it goes back into a string that is wiped when freed.
        return ToStr(text, out, true);
    }
};

HRESULT Serialize(const YxGumboHtmlNode& body, Serializer& s, char quote, std::string& out)
{
    StringStream stm;
    HRESULT hr = body.DeParse(&stm, YX_GUMBO_WALK_CHILDREN | YX_GUMBO_WALK_RECURSIVE, &s, quote);
    if (SUCCEEDED(hr))
        out.swap(stm.text);
    // After the swap this wipes what out held before. After a failure it wipes the part already
    // written.
    Wipe(stm.text);
    return hr;
}

// Finds the marker of a replacement index as any serialiser may have
// written it: "<br", the attribute with its value in double, single or no
// quotes, then spaces and an optional "/" before ">".
bool FindMarker(const std::string& text, uint32_t index, size_t from, size_t* start, size_t* length)
{
    const std::string digits = std::to_string(index);
    for (size_t pos = text.find("<br", from); pos != std::string::npos; pos = text.find("<br", pos + 1))
    {
        size_t i = pos + 3;
        if (i >= text.size() || (text[i] != ' ' && text[i] != '\t' && text[i] != '\n'))
            continue;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
            ++i;
        if (text.compare(i, strlen(kMarkerAttr), kMarkerAttr) != 0)
            continue;
        i += strlen(kMarkerAttr);
        if (i >= text.size() || text[i] != '=')
            continue;
        ++i;
        char q = (i < text.size() && (text[i] == '"' || text[i] == '\'')) ? text[i] : 0;
        if (q)
            ++i;
        if (text.compare(i, digits.size(), digits) != 0)
            continue;
        i += digits.size();
        if (q)
        {
            if (i >= text.size() || text[i] != q)
                continue;
            // Without quotes nothing marks the end of the number, so a further digit rules the tag
            // out: looking for 1 must not stop at 12.
            ++i;
        }
        else if (i < text.size() && text[i] >= '0' && text[i] <= '9')
            continue;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
            ++i;
        if (i < text.size() && text[i] == '/')
            ++i;
        if (i >= text.size() || text[i] != '>')
            continue;
        *start = pos;
        *length = i + 1 - pos;
        return true;
    }
    return false;
}

// Each occurrence gets a marker and a record of its own, even for equal texts, so the service may
// reorder them. The number in the marker is the record's position in ctx.replacements, and
// PostBody relies on that. Nothing may be inserted into or removed from the list in between.
void Protect(CTranslater::NormalizeCtx& ctx, std::string& text, const std::string& what)
{
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
    {
        CTranslater::NormalizeCtx::STR_REPL r;
        char marker[64];
        _snprintf(marker, sizeof(marker), kMarkerFormat, static_cast<unsigned>(ctx.replacements.size()));
        // _snprintf writes no terminator when the output fills the buffer, so the last byte is set
        // in any case.
        marker[sizeof(marker) - 1] = 0;
        r.text = what;
        r.marker = marker;
        // Bit 1 says that a space stood before the text, bit 2 that one stood after it. In "Hello
        // %s, you" the flags are 1: a space before and a comma after. PostBody uses them to undo
        // spaces the service added or lost around the tag.
        r.flags = (pos > 0 && text[pos - 1] == ' ' ? 1u : 0u) |
                  (pos + what.size() < text.size() && text[pos + what.size()] == ' ' ? 2u : 0u);
        text.replace(pos, what.size(), r.marker);
        // Continues behind the marker, so that the next flags are taken from the text after it and
        // the loop moves on.
        pos += r.marker.size();
        ctx.replacements.push_back(r);
    }
}

// Turns an exception thrown while the tree is handled into an HRESULT, so the two text passes keep
// the error style of their callers. Only HRes and bad_alloc are caught here.
HRESULT Guarded(HRESULT (*fn)(void*), void* arg)
{
    try
    {
        return fn(arg);
    }
    catch (const HRes& e)
    {
        return e.hr;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

struct PreArgs
{
    CTranslater::NormalizeCtx* ctx;
    CTranslateData* data;
};

// Makes the text ready for sending and records in ctx what PostBody needs to undo it. Protected
// texts become markers, unknown tags become "s", and attributes shrink to a number. For example,
// an o:p element with class "x" goes out as an "s" element with i="0", while set 0 keeps the class
// and the tag name.
HRESULT PreBody(void* a)
{
    PreArgs& args = *static_cast<PreArgs*>(a);
    CTranslater::NormalizeCtx& ctx = *args.ctx;
    WipedString text;
    text.s = FromStr(args.data->Text);
    if (ctx.rich)
        ReplaceAll(text.s, "&nbsp;", " ");
    else if (args.data->ProcessSprintfPlaceholders)
        for (const char* letter : {"s", "d", "u"})
        {
            // Has to happen before the parse, because a marker is markup and must become an
            // element. Its attribute is then stored in a set like any other, so the service sees
            // just the number.
            Protect(ctx, text.s, std::string("%") + letter);
            // Covers the numbered forms "%0$s" to "%20$s". They do not overlap with "%s", since a
            // number and '$' stand between the sign and the letter.
            for (unsigned n = 0; n <= 20; ++n)
                Protect(ctx, text.s, "%" + std::to_string(n) + "$" + letter);
        }

    YxGumboHtmlDoc doc;
    YxGumboHtmlNode body;
    HRESULT hr = ParseBody(doc, text.s, body);
    if (FAILED(hr))
        return hr;
    char q = doc.GetRoot().GetOrigQuoteChar();
    // Remembered for PostBody, so that the result is written with the quotes the text came with.
    // Anything but a single quote counts as a double one.
    ctx.quote = q == '\'' ? '\'' : '"';

    ElementList list;
    body.Walk(list, YX_GUMBO_WALK_CHILDREN | YX_GUMBO_WALK_RECURSIVE);
    for (YxGumboHtmlNode& node : list.nodes)
    {
        if (node.GetTag() == YX_GUMBO_TAG_UNKNOWN)
        {
            // The real name is kept in an attribute before the tag is changed. The code below then
            // moves that attribute into the saved set together with the element's own, so the name
            // is not sent either.
            std::string name = TagName(node);
            YxGumboHtmlAttr attr;
            hr = node.GetAttrs().AddAttr(YxStrPieceA(kTagAttr, YX_SZ), &attr);
            if (SUCCEEDED(hr))
                hr = attr.SetValue(YxStrPieceA(name.c_str(), static_cast<UINT>(name.size())));
            if (SUCCEEDED(hr))
                hr = node.SetTag(YX_GUMBO_TAG_UNKNOWN, YxStrPieceA("s", 1));
            if (FAILED(hr))
                return hr;
        }
        // Read after the tag attribute was added, so that the count and the saved set include it.
        YxGumboVectorRef attrs = node.GetAttrs();
        const uint32_t count = attrs.GetCount();
        if (count)
        {
            std::vector<CTranslater::NormalizeCtx::ATTR> set;
            for (uint32_t i = 0; i < count; ++i)
            {
                YxGumboHtmlAttr a = attrs.GetAttrAt(i);
                set.push_back({a.GetName(), a.GetValue()});
            }
            // The number is the size before the push and so the position of the set. PostBody uses
            // it as an index into ctx.attrSets.
            std::string index = std::to_string(ctx.attrSets.size());
            ctx.attrSets.push_back(set);
            YxGumboHtmlAttr attr;
            // Names and values have been copied into the set by now, as nothing can be read from
            // the attributes after this.
            hr = attrs.RemoveAllAttrs();
            if (SUCCEEDED(hr))
                hr = attrs.AddAttr(YxStrPieceA(kSetAttr, YX_SZ), &attr);
            if (SUCCEEDED(hr))
                hr = attr.SetValue(YxStrPieceA(index.c_str(), static_cast<UINT>(index.size())));
            if (FAILED(hr))
                return hr;
        }
        else if (ctx.rich && TagName(node) == "span")
        {
            hr = node.SetTag(YX_GUMBO_TAG_UNKNOWN, YxStrPieceA("", 0));
            if (FAILED(hr))
                return hr;
        }
    }

    Serializer s;
    WipedString out;
    hr = Serialize(body, s, '"', out.s);
    // Data->Text is written only at the end, so a failure in an earlier step leaves it as it was.
    if (SUCCEEDED(hr))
        hr = ToStr(args.data->Text, out.s, true);
    return hr;
}

struct PostArgs
{
    CTranslater::NormalizeCtx* ctx;
    CTranslateData* data;
};

// Undoes PreBody on the translated text, with the same ctx. The order matters: attributes come
// back first, since the language pass reads them and the tag names and markers are stored in them.
// Then the tree is written out, and only in that text are the markers replaced.
HRESULT PostBody(void* a)
{
    PostArgs& args = *static_cast<PostArgs*>(a);
    CTranslater::NormalizeCtx& ctx = *args.ctx;
    CTranslateData* data = args.data;
    WipedString text;
    text.s = FromStr(data->Text);

    YxGumboHtmlDoc doc;
    YxGumboHtmlNode body;
    HRESULT hr = ParseBody(doc, text.s, body);
    if (FAILED(hr))
        return hr;

    ElementList list;
    body.Walk(list, YX_GUMBO_WALK_CHILDREN | YX_GUMBO_WALK_RECURSIVE);
    // Moves blanks and punctuation from the edges of links and bold text to the outside. A bold "
    // hello, " becomes a space, a bold "hello" and then ", ". The elements were collected before,
    // so the new text nodes do not disturb the loop.
    if (data->SmartTrimLinkBold)
    {
        static const char kEdge[] = " \t\v\f\r\n,.-?!";
        for (YxGumboHtmlNode& node : list.nodes)
        {
            std::string tag = TagName(node);
            if (tag != "a" && tag != "strong" && tag != "b")
                continue;
            YxStrA leading, trailing;
            hr = node.TrimText(YX_GUMBO_TRIM_LEADING | YX_GUMBO_TRIM_TRAILING | YX_GUMBO_TRIM_COLLECT, kEdge,
                               static_cast<UINT>(strlen(kEdge)), &leading, &trailing);
            if (FAILED(hr))
                return hr;
            YxGumboHtmlNode parent = node.GetParent();
            if (leading.GetLength())
            {
                // The last argument picks the side of the element: false for the leading
                // characters and true for the trailing ones, so the text still reads the same.
                YxGumboHtmlNode t = YxGumboHtmlNode::InsertNew(parent, YX_GUMBO_NODE_TEXT, node, false);
                if (!t.IsValid())
                    return E_OUTOFMEMORY;
                hr = t.SetText(leading.GetBuffer(), leading.GetLength());
            }
            if (SUCCEEDED(hr) && trailing.GetLength())
            {
                YxGumboHtmlNode t = YxGumboHtmlNode::InsertNew(parent, YX_GUMBO_NODE_TEXT, node, true);
                if (!t.IsValid())
                    return E_OUTOFMEMORY;
                hr = t.SetText(trailing.GetBuffer(), trailing.GetLength());
            }
            if (FAILED(hr))
                return hr;
        }
    }

    bool anySpan = false;
    for (YxGumboHtmlNode& node : list.nodes)
    {
        // Noted in this loop so that the language code is built, and the list walked again, only
        // if there is a span to adjust.
        anySpan = anySpan || TagName(node) == "span";
        YxGumboVectorRef attrs = node.GetAttrs();
        int at = attrs.FindAttrIndex(kSetAttr);
        if (at < 0)
            continue;
        const char* v = attrs.GetAttrAt(static_cast<uint32_t>(at)).GetValue();
        // Reads digits up to the first other character, so "12x" counts as 12. The number comes
        // back from the service and is compared with the size of ctx.attrSets before it is used as
        // an index.
        uint32_t index = 0;
        for (; *v >= '0' && *v <= '9'; ++v)
            index = index * 10 + static_cast<uint32_t>(*v - '0');
        if (index == 0xFFFFFFFFu)
            continue;
        // Takes away the number and anything the service may have added. The saved attributes
        // follow in their old order. An index beyond the sets leaves the element without
        // attributes.
        hr = attrs.RemoveAllAttrs();
        if (SUCCEEDED(hr) && index < ctx.attrSets.size())
            for (const CTranslater::NormalizeCtx::ATTR& saved : ctx.attrSets[index])
            {
                YxGumboHtmlAttr attr;
                hr = attrs.AddAttr(YxStrPieceA(saved.name.c_str(), static_cast<UINT>(saved.name.size())), &attr);
                // An attribute saved without a value is added by name alone, without a call to
                // SetValue.
                if (SUCCEEDED(hr) && !saved.value.empty())
                    hr = attr.SetValue(YxStrPieceA(saved.value.c_str(), static_cast<UINT>(saved.value.size())));
                if (FAILED(hr))
                    break;
            }
        if (FAILED(hr))
            return hr;
    }

    // Marks the translated spans with the target language, for instance "pt-BR" from "pt" and
    // "BR". This only works after the loop above, as "lang" and "style" are among the restored
    // attributes.
    if (anySpan)
    {
        std::string code = FromStr(data->LangTo);
        if (data->LangCountryTo.GetLength())
            code += "-" + FromStr(data->LangCountryTo);
        // The piece points into code and does not own the characters, so code must stay unchanged
        // until the loop has ended.
        YxStrPieceA piece(code.c_str(), static_cast<UINT>(code.size()));
        for (YxGumboHtmlNode& node : list.nodes)
        {
            if (TagName(node) != "span")
                continue;
            YxGumboVectorRef attrs = node.GetAttrs();
            YxGumboHtmlAttr lang = attrs.FindAttr("lang");
            if (lang.IsValid())
                hr = lang.SetValue(piece);
            YxGumboHtmlAttr style = attrs.FindAttr("style");
            for (const char* prop : {"mso-ansi-language", "mso-fareast-language"})
            {
                YxStrPieceA cur;
                // Only a property that is really written in the style is changed. A span that had
                // no language setting does not get one.
                if (SUCCEEDED(hr) && style.IsValid() && SUCCEEDED(style.GetStyleProp(prop, cur)) && cur.m_p &&
                    strstr(style.GetValue(), prop))
                    hr = style.SetStyleProp(prop, piece);
            }
            if (FAILED(hr))
                return hr;
        }
    }

    Serializer s;
    // The attributes are complete again, so the serialiser can find kTagAttr and give each renamed
    // element its own tag back.
    s.restoreTags = true;
    // Rich text goes back as markup; a plain text goes back as plain text,
    // so the markup characters of a plain selection come back as characters.
    s.keepPlain = true;
    WipedString out;
    hr = Serialize(body, s, ctx.quote, out.s);
    if (FAILED(hr))
        return hr;
    if (!ctx.rich)
    {
        // The serialiser has escaped these two characters in the text nodes. A plain selection
        // wants them as typed, so "a &lt; b" becomes "a < b".
        ReplaceAll(out.s, "&lt;", "<");
        ReplaceAll(out.s, "&gt;", ">");
    }

    // Each marker is looked up by its number, so the order in which the service put them does not
    // matter. A marker that did not come back is skipped and its text is missing from the result.
    for (size_t k = ctx.replacements.size(); k-- > 0;)
    {
        const CTranslater::NormalizeCtx::STR_REPL& r = ctx.replacements[k];
        size_t start = 0, length = 0;
        if (!FindMarker(out.s, static_cast<uint32_t>(k), 0, &start, &length))
            continue;
        out.s.replace(start, length, r.text);
        // The side after the text is corrected first, because a change there does not move start.
        // With flags 1, "Bonjour %s , vous" loses the space before the comma and keeps the one
        // before "%s", giving "Bonjour %s, vous".
        size_t end = start + r.text.size();
        const bool spaceAfter = end < out.s.size() && out.s[end] == ' ';
        if (!(r.flags & 2u) && spaceAfter)
            out.s.erase(end, 1);
        else if ((r.flags & 2u) && !spaceAfter)
            out.s.insert(end, " ");
        // At the very start of the text there is nothing before the marker to compare, and no
        // space is put in front.
        if (start > 0)
        {
            const bool spaceBefore = out.s[start - 1] == ' ';
            if (!(r.flags & 1u) && spaceBefore)
                out.s.erase(start - 1, 1);
            else if ((r.flags & 1u) && !spaceBefore)
                out.s.insert(start, " ");
        }
    }
    return ToStr(data->Text, out.s, true);
}

// Replaces CR by LF, LF LF by LF, then LF by a space.
std::wstring RawLogText(const YxStrA& raw)
{
    std::string s = FromStr(raw);
    // Turning CR into LF first makes a Windows line end a pair that the next step halves: "a\r\nb"
    // becomes "a", two LF, "b", then one LF, then "a b" on one log line.
    for (char& c : s)
        if (c == '\r')
            c = '\n';
    ReplaceAll(s, "\n\n", "\n");
    for (char& c : s)
        if (c == '\n')
            c = ' ';
    std::string line = "Raw API response: \"" + s + "\"";
    YxStrW w;
    if (FAILED(w.AssignA(line.c_str(), static_cast<UINT>(line.size()))) || !w.GetBuffer())
        return std::wstring();
    std::wstring out(w.GetBuffer(), w.GetLength());
    // Three copies of the answer exist at this point besides the result, and each is zeroed. The
    // caller wipes the returned line after writing it.
    SecureZeroMemory(w.GetBuffer(), w.GetLength() * sizeof(wchar_t));
    Wipe(line);
    Wipe(s);
    return out;
}

// Without a task there is nobody to ask for an abort, so the work simply runs on.
bool Aborted(IYxAsyncTaskBase* task) { return task && task->IsAbortRequested(); }

// Connects, builds the request, sends it and reads the answer, with abort checks between the slow
// steps. The raw answer is stored in data before most of the checks on it, so that
// ProcessFromAsyncTask can log it when one of them fails. Data->Text is replaced last and only by
// a translation.
HRESULT SendRequest(CTranslater::Host& host, const CTranslationProvider* provider, CTranslateData* data,
                    IYxAsyncTaskBase* task)
{
    // Emptied first, so that a failure before anything is read does not log the answer of an
    // earlier call.
    data->RawRequestResult.Free();
    const CRestApiMethodTranslate* m = provider->GetMethodTranslate();
    if (!m)
        return E_INVALIDARG;

    YxUrlParts url;
    HRESULT hr = url.Parse(YxStrOrEmptyA(provider->Url.GetBuffer()));
    if (FAILED(hr))
        return hr;
    const bool secure = url.scheme.GetLength() == 5 && StartsNoCase(url.scheme.m_p, 5, "https");
    std::string hostName(url.host.m_p ? url.host.m_p : "", url.host.GetLength());
    // Port 0 is WinHTTP's INTERNET_DEFAULT_PORT and is passed when the address names none.
    INTERNET_PORT port = 0;
    if (url.port.GetLength())
        port = static_cast<INTERNET_PORT>(atoi(std::string(url.port.m_p, url.port.GetLength()).c_str()));
    YxP<CInetExHttp::Connection, IUnknown> connection;
    connection.Attach(CInetExHttp::Connection::Create());
    if (!connection)
        return E_OUTOFMEMORY;
    hr = host.GetHttpSession().Connect(connection, hostName.c_str(), secure, port);
    if (FAILED(hr))
        return hr;
    if (Aborted(task))
        return YX_E_TRANSLATE_ABORTED;

    CTranslater::Request request;
    {
        YxStrA key;
        hr = host.UnprotectKey(provider->LicKey, key);
        if (FAILED(hr))
            return hr;
        // The key in clear lives only while the request is built.
        hr = CTranslater::BuildRequest(provider, data, YxStrOrEmptyA(key.GetBuffer()), request);
        // Comes before the check of hr, so the key is zeroed when building the request failed as
        // well. From here on it exists only inside request, whose destructor wipes it.
        if (key.GetBuffer())
            SecureZeroMemory(key.GetBuffer(), key.GetLength());
    }
    if (FAILED(hr))
        return hr;

    // Declared after the connection, so it is destroyed before it on every way out.
    CInetExHttp::Request r;
    hr = connection->OpenRequest(&r, request.pathQuery.c_str(), request.verb.c_str(), nullptr);
    if (FAILED(hr))
        return hr;
    // A service that sends us elsewhere would take the key's header along:
    // translation answers are never followed to another address.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    if (!::WinHttpSetOption(r.GetHandle(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features)))
        return YxHresFromWin32(GetLastError());
    if (Aborted(task))
        return YX_E_TRANSLATE_ABORTED;
    if (!request.headers.empty())
    {
        hr = r.AddHeaders(request.headers.c_str(), WINHTTP_ADDREQ_FLAG_REPLACE | WINHTTP_ADDREQ_FLAG_ADD);
        if (FAILED(hr))
            return hr;
    }
    // The result is kept and not returned at once: a service that refuses a request usually
    // explains it in the answer, and that text is wanted for the log. If the handle is gone there
    // is nothing left to read.
    HRESULT sent = r.SendRequest(request.body.empty() ? nullptr : request.body.data(),
                                 static_cast<DWORD>(request.body.size()));
    if (Aborted(task))
        return YX_E_TRANSLATE_ABORTED;
    if (FAILED(sent) && !r.GetHandle())
        return sent;
    YxSmallBuf status;
    // Stays 0 when the status cannot be read although sending succeeded, and the range check for
    // redirects then does not apply.
    DWORD code = 0;
    if (SUCCEEDED(r.QueryHeaders(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, status)) &&
        status.GetSize() == sizeof(DWORD))
        memcpy(&code, status.GetData(), sizeof(code));
    else if (FAILED(sent))
        return sent;

    std::string answer;
    HRESULT read = S_OK;
    char buf[16384];
    for (;;)
    {
        if (Aborted(task))
            return YX_E_TRANSLATE_ABORTED;
        // Set to 0 in each round, so that a read that fails without touching it adds nothing to
        // the answer.
        ULONG n = 0;
        read = r.Read(buf, sizeof(buf), &n);
        answer.append(buf, n);
        // Limits the memory that an answer can take. The tail is zeroed before resize, because
        // resize shortens the string without clearing the bytes it gives up.
        if (answer.size() > YX_TRANSLATE_MAX_ANSWER)
        {
            // Only its start is kept for the message.
            SecureZeroMemory(&answer[YX_TRANSLATE_KEPT_OF_LONG_ANSWER],
                             answer.size() - YX_TRANSLATE_KEPT_OF_LONG_ANSWER);
            answer.resize(YX_TRANSLATE_KEPT_OF_LONG_ANSWER);
            read = YX_E_TRANSLATE_CORRUPTED;
            break;
        }
        // Any result but S_OK ends the loop. A success code such as S_FALSE is a normal end, and
        // only a failure is reported by the FAILED(read) test below.
        if (read != S_OK)
            break;
    }
    HRESULT kept = ToStr(data->RawRequestResult, answer, true);
    SecureZeroMemory(buf, sizeof(buf));
    Wipe(answer);
    // The errors are tested from the cause outwards: a failed send explains a bad status or a
    // broken read and is therefore reported first.
    if (FAILED(sent))
        return sent;
    // As redirects are switched off, such a status arrives here as an ordinary answer and is
    // turned into an error.
    if (code >= 300 && code < 400)
        return HRESULT_FROM_WIN32(ERROR_WINHTTP_REDIRECT_FAILED);
    if (FAILED(read))
        return read;
    if (FAILED(kept))
        return kept;

    if (!EqualsNoCase(FromStr(m->AcceptContentType), "application/json"))
        return E_NOTIMPL;
    // Detection is read only if the user gave no source language and the provider says where to
    // find it. A language chosen by the user is not overwritten.
    const bool wantLang = data->LangFrom.GetLength() == 0 && m->ResLangPath.GetLength() != 0;
    WipedString content;
    std::string lang;
    hr = CTranslater::ReadAnswer(data->RawRequestResult.GetBuffer() ? data->RawRequestResult.GetBuffer() : "",
                                 data->RawRequestResult.GetLength(), YxStrOrEmptyA(m->ResContentPath.GetBuffer()),
                                 YxStrOrEmptyA(m->ResLangPath.GetBuffer()), wantLang, content.s, lang);
    if (FAILED(hr))
        return hr;
    if (wantLang)
    {
        // Keeps the letters in front, so "en-US" gives "en". A result that starts with something
        // else gives an empty language.
        size_t n = 0;
        while (n < lang.size() && ((lang[n] >= 'a' && lang[n] <= 'z') || (lang[n] >= 'A' && lang[n] <= 'Z')))
            ++n;
        hr = ToStr(data->LangFrom, lang.substr(0, n));
        if (FAILED(hr))
            return hr;
    }
    return ToStr(data->Text, content.s, true);
}

}  // namespace

// The key can be placed in the address, a header or the body, depending on the provider's
// parameters, so all three are wiped.
CTranslater::Request::~Request()
{
    Wipe(pathQuery);
    Wipe(headers);
    Wipe(body);
}

// Puts the request together without any network access. The parameters are sorted into body,
// query, headers and cookies, and each value goes through Substitute with the rule for its place.
// Out must be a fresh object, since header lines are appended to it. A null key counts as an empty
// one.
HRESULT CTranslater::BuildRequest(const CTranslationProvider* provider, const CTranslateData* data, const char* key,
                                  Request& out)
{
    try
    {
        const CRestApiMethodTranslate* m = provider ? provider->GetMethodTranslate() : nullptr;
        if (!m || !data)
            return E_INVALIDARG;
        YxUrlParts url;
        HRESULT hr = url.Parse(YxStrOrEmptyA(provider->Url.GetBuffer()));
        if (FAILED(hr))
            return hr;
        out.secure = url.scheme.GetLength() == 5 && StartsNoCase(url.scheme.m_p, 5, "https");
        out.host.assign(url.host.m_p ? url.host.m_p : "", url.host.GetLength());
        out.port = url.port.GetLength()
                       ? static_cast<INTERNET_PORT>(atoi(std::string(url.port.m_p, url.port.GetLength()).c_str()))
                       : 0;
        out.verb = FromStr(m->Type);
        // The verb becomes the first word of the request line, so it may not be empty or contain a
        // blank or a line break.
        if (out.verb.empty() || out.verb.find_first_of(" \t\r\n") != std::string::npos)
            return E_INVALIDARG;

        const std::string from = FromStr(data->LangFrom), countryFrom = FromStr(data->LangCountryFrom),
                          to = FromStr(data->LangTo), countryTo = FromStr(data->LangCountryTo);
        WipedString content, keyText;
        content.s = FromStr(data->Text);
        keyText.s = key ? key : "";
        // Holds pointers to the strings above, which must not be moved or go out of scope before
        // the last Substitute below.
        const Placeholder table[] = {{"__LANGFROM__", &from},       {"__LANGCOUNTRYFROM__", &countryFrom},
                                     {"__LANGTO__", &to},           {"__LANGCOUNTRYTO__", &countryTo},
                                     {"__CONTENT__", &content.s},   {"__KEY__", &keyText.s}};
        const size_t kCount = sizeof(table) / sizeof(table[0]);

        const std::string contentType = FromStr(m->ContentType);
        // The whole value is compared, so a type with a parameter such as a charset matches none
        // of the three and no body is written.
        const bool form = EqualsNoCase(contentType, "application/x-www-form-urlencoded");
        const bool json = EqualsNoCase(contentType, "application/json");
        const bool xml = EqualsNoCase(contentType, "text/xml");

        // Form and JSON bodies share this one tree, and the format is chosen only when it is
        // written. It starts as an object, and ParseJsonInto may exchange it for an array.
        JsonRef body(json_object());
        if (!body.p)
            return E_OUTOFMEMORY;
        std::vector<UrlArg> query, headers, cookies;
        IYxArr* args = m->Args;
        const uint32_t count = args ? args->GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            const CRequestPrm* prm = GetSettingsArrayRecordT<CRequestPrm>(args, i);
            if (!prm)
                return E_INVALIDARG;
            const std::string name = FromStr(prm->Name), val = FromStr(prm->Val);
            WipedString value;
            switch (prm->Type)
            {
            case REQUESTPRM_TYPE_BODY:
                hr = Substitute(val, table, kCount, kInBody, value.s);
                if (FAILED(hr))
                    return hr;
                // An empty value drops the parameter instead of sending it empty. This is how a
                // source language parameter disappears when the language is to be detected. The
                // other kinds of parameter follow the same rule.
                if (value.s.empty())
                    break;
                // A named parameter is stored at its dotted path. One without a name is a whole
                // fragment in the format of the body and is merged in.
                if (!name.empty())
                    hr = SetAtPath(body.p, name, value.s);
                else if (form)
                    hr = ParseFormInto(body.p, value.s);
                else if (json)
                    hr = ParseJsonInto(body, value.s);
                else if (xml)
                    hr = E_NOTIMPL;
                if (FAILED(hr))
                    return hr;
                break;
            case REQUESTPRM_TYPE_URI:
                // Only the values put in for placeholders are encoded. The name and the literal
                // parts go out as configured and must already be fit for an address.
                hr = Substitute(val, table, kCount, kInUri, value.s);
                if (FAILED(hr))
                    return hr;
                if (!value.s.empty())
                    query.push_back({name, value.s});
                break;
            case REQUESTPRM_TYPE_HEADER:
                // A colon or a line break in the name would end it early and make a different
                // header, or a second one, out of the rest.
                if (HasLineBreak(name) || name.find(':') != std::string::npos)
                    return YX_E_TRANSLATE_BAD_VALUE;
                hr = Substitute(val, table, kCount, kInHeader, value.s);
                if (FAILED(hr))
                    return hr;
                // Taken apart so that these entries and the cookie parameters end up in one Cookie
                // line. Two lines of the same name could replace each other when they are added to
                // the request.
                if (EqualsNoCase(name, "Cookie"))
                {
                    // "a=b; c=d" into its entries.
                    size_t start = 0;
                    while (start < value.s.size())
                    {
                        size_t semi = value.s.find(';', start);
                        std::string entry =
                            value.s.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
                        size_t b = entry.find_first_not_of(' ');
                        // An entry of blanks alone, as after a closing ';', is left out. One
                        // without '=' becomes a name with an empty value and is written with '='
                        // after it.
                        if (b != std::string::npos)
                        {
                            entry = entry.substr(b);
                            size_t eq = entry.find('=');
                            cookies.push_back({entry.substr(0, eq),
                                               eq == std::string::npos ? std::string() : entry.substr(eq + 1)});
                        }
                        if (semi == std::string::npos)
                            break;
                        start = semi + 1;
                    }
                }
                else if (!value.s.empty())
                    headers.push_back({name, value.s});
                break;
            case REQUESTPRM_TYPE_HEADER_COOKIE:
                if (HasLineBreak(name))
                    return YX_E_TRANSLATE_BAD_VALUE;
                hr = Substitute(val, table, kCount, kInHeader, value.s);
                if (FAILED(hr))
                    return hr;
                if (!value.s.empty())
                    cookies.push_back({name, value.s});
                break;
            // A parameter of another type is passed over, and the request is built without it.
            default:
                break;
            }
        }

        // The path: the address's, the method's, then the query.
        std::string path;
        std::string basePath(url.path.m_p ? url.path.m_p : "", url.path.GetLength());
        std::string subPath = FromStr(m->UriSubPath);
        std::string piece;
        hr = Substitute(basePath, table, kCount, kInUri, piece);
        if (FAILED(hr))
            return hr;
        path = piece;
        hr = Substitute(subPath, table, kCount, kInUri, piece);
        if (FAILED(hr))
            return hr;
        // The two parts are joined as they are. The one slash added is the leading one below, so
        // "v2/" and "translate" give "/v2/translate", while "v2" and "translate" give
        // "/v2translate".
        path += piece;
        if (HasLineBreak(path))
            return YX_E_TRANSLATE_BAD_VALUE;
        // The query of the address comes first and is not searched for placeholders. "v=2" with a
        // parameter "to" of value "fr" gives "v=2&to=fr".
        std::string q(url.query.m_p ? url.query.m_p : "", url.query.GetLength());
        for (const UrlArg& a : query)
        {
            if (!q.empty())
                q += '&';
            q += a.name + "=" + a.value;
        }
        if (HasLineBreak(q))
            return YX_E_TRANSLATE_BAD_VALUE;
        out.pathQuery = "/" + (q.empty() ? path : path + "?" + q);
        Wipe(q);

        std::vector<UrlArg> lines = headers;
        if (!cookies.empty())
        {
            std::string c;
            for (const UrlArg& a : cookies)
                c += (c.empty() ? "" : "; ") + a.name + "=" + a.value;
            lines.push_back({"Cookie", c});
            Wipe(c);
        }
        if (!contentType.empty())
            lines.push_back({"Content-Type", contentType});
        const std::string accept = FromStr(m->AcceptContentType);
        if (!accept.empty())
            lines.push_back({"Accept", accept});
        for (const UrlArg& a : lines)
        {
            // Checked again for every line, because the content type and the accepted type come
            // straight from the settings and have not been through Substitute.
            if (HasLineBreak(a.name) || HasLineBreak(a.value))
                return YX_E_TRANSLATE_BAD_VALUE;
            // Lines are separated and not terminated, so the last one has no line break behind it.
            if (!out.headers.empty())
                out.headers += "\r\n";
            out.headers += a.name + ": " + a.value;
        }
        // The values may contain the key, and out has copies of its own by now, so the working
        // lists are zeroed before their memory is released.
        for (std::vector<UrlArg>* list : {&lines, &headers, &cookies, &query})
            for (UrlArg& a : *list)
                Wipe(a.value);

        if (form)
            hr = WriteForm(body.p, out.body);
        else if (json)
            hr = WriteJson(body.p, out.body);
        else if (xml)
            hr = E_NOTIMPL;
        // With none of the three content types hr is still S_OK from the path, and the empty body
        // is sent as no body.
        return hr;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

// Takes the translation, and if wanted the detected language, out of a JSON answer. A missing or
// wrong language fails the whole call even if the translation is there. Content is filled last, so
// it is empty after a failure in the checks.
HRESULT CTranslater::ReadAnswer(const char* text, size_t length, const char* contentPath, const char* langPath,
                                bool wantLang, std::string& content, std::string& lang)
{
    try
    {
        content.clear();
        lang.clear();
        if (!text)
            return E_INVALIDARG;
        json_error_t err;
        // JSON_DECODE_ANY also accepts an answer that is just a string. With an empty content path
        // that string itself is the translation.
        JsonRef root(json_loadb(text, length, JSON_DECODE_ANY, &err));
        if (!root.p)
            return YX_E_TRANSLATE_CORRUPTED;
        json_t* v = nullptr;
        HRESULT hr = FindAtPath(root.p, contentPath ? contentPath : "", &v);
        if (FAILED(hr))
            return hr;
        // A translation is a text, and not an empty one.
        if (!json_is_string(v) || !json_string_length(v))
            return YX_E_TRANSLATE_CORRUPTED;
        if (wantLang && langPath && *langPath)
        {
            json_t* l = nullptr;
            hr = FindAtPath(root.p, langPath, &l);
            if (FAILED(hr))
                return hr;
            if (!json_is_string(l))
                return YX_E_TRANSLATE_CORRUPTED;
            lang.assign(json_string_value(l), json_string_length(l));
        }
        content.assign(json_string_value(v), json_string_length(v));
        // The document's copy of the text goes with it.
        SecureZeroMemory(const_cast<char*>(json_string_value(v)), json_string_length(v));
        return S_OK;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

// Expects a ctx with rich already set and both lists empty. The same ctx has to be given to
// _TextProcessPost, since the markers and numbers in the text mean nothing without it.
HRESULT CTranslater::_TextProcessPre(NormalizeCtx& ctx, CTranslateData* data)
{
    if (!data)
        return E_INVALIDARG;
    PreArgs args = {&ctx, data};
    return Guarded(&PreBody, &args);
}

HRESULT CTranslater::_TextProcessPost(NormalizeCtx& ctx, CTranslateData* data)
{
    if (!data)
        return E_INVALIDARG;
    PostArgs args = {&ctx, data};
    return Guarded(&PostBody, &args);
}

// Runs one translation from start to end: it saves the text, normalises it, sends it, then
// restores markup and protected texts. Data->Text holds intermediate forms on the way, so every
// failure after the copy puts the original back. The task may be null and is asked only for
// aborts.
HRESULT CTranslater::ProcessFromAsyncTask(Host& host, CTranslationProvider* provider, CTranslateData* data,
                                          IYxAsyncTaskBase* task)
{
    if (!provider || !data)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    YxStrW scope;
    {
        YxStrW from, to;
        from.AssignA(YxStrOrEmptyA(data->LangFrom.GetBuffer()));
        to.AssignA(YxStrOrEmptyA(data->LangTo.GetBuffer()));
        scope.Format(L"Process(From: \"%s\", To: \"%s\")", YxStrOrEmptyW(from.GetBuffer()),
                     YxStrOrEmptyW(to.GetBuffer()));
    }
    // The trace holds a pointer to result, so result has to be set before leaving. This is why the
    // abort below assigns it within the return.
    CYxTraceHRES trace(&result, kCategory, YxStrOrEmptyW(scope.GetBuffer()));

    // What the user selected stays as it was unless a translation comes back.
    YxStrA original;
    result = original.SetWipeOnFree(YX_WIPE_ON_FREE);
    // AssignStr gives no error code. A missing buffer means failure only if there was something to
    // copy, as an empty text may have none.
    if (SUCCEEDED(result))
        result = original.AssignStr(data->Text).GetBuffer() || !data->Text.GetLength() ? S_OK : E_OUTOFMEMORY;
    if (FAILED(result))
        return result;

    NormalizeCtx ctx;
    ctx.rich = data->Rich;
    result = _TextProcessPre(ctx, data);
    if (FAILED(result))
    {
        data->Text.AssignStr(original);
        return result;
    }
    if (Aborted(task))
    {
        data->Text.AssignStr(original);
        return result = YX_E_TRANSLATE_ABORTED;
    }

    HRESULT sent = S_OK;
    {
        CYxTraceHRES sendTrace(&sent, kCategory, L"SendRequest()");
        // SendRequest builds std::string objects and can throw. The exception is caught here so
        // that the trace records a result and the original text is still restored.
        try
        {
            sent = SendRequest(host, provider, data, task);
        }
        catch (const std::bad_alloc&)
        {
            sent = E_OUTOFMEMORY;
        }
    }
    if (FAILED(sent))
    {
        // The answer holds the user's text: a sensitive line, never in clear.
        YxP<IYxLog> sink;
        if (YxGetTraceSink(sink))
        {
            // The line is made only when there is a sink to take it, so no further copy of the
            // answer is created for nothing.
            std::wstring line = RawLogText(data->RawRequestResult);
            sink->Write(YX_LOG_ERROR | YX_LOG_SENSITIVE, kCategory, line.c_str());
            if (!line.empty())
                SecureZeroMemory(&line[0], line.size() * sizeof(wchar_t));
        }
    }
    // Also runs after a failed send, when the text is still the normalised one. The result does
    // not matter then, because the original is put back below. If both fail, the error of this
    // pass is returned.
    HRESULT post = _TextProcessPost(ctx, data);
    result = FAILED(post) ? post : sent;
    if (FAILED(result))
        data->Text.AssignStr(original);
    return result;
}

// Data may be null, and the event then goes out without parameters. The window is passed as the
// engine's item for it, so a window the engine gives no item for ends in an error and no event is
// sent.
HRESULT CTranslater::SendTranslaterWndEvent(IYxQuellixEngine* engine, IUnknown* data, HWND window)
{
    if (!engine)
        return YX_E_INVALID_STATE;
    YxP<IUnknown> item;
    HRESULT hr = engine->GetExtWindowItem(item.GetAddressOf(), window, L"ExtAppWnd");
    if (FAILED(hr))
        return hr;
    YxP<IYxDisp> prms;
    if (data)
        prms.Query(data);
    return engine->SendEvent(APPEVENT_TRANSLATER_WND, prms, item);
}

// --- the application as host ----------------------------------------------------------------

HRESULT TranslaterKeyText(const YX_VAL& value, YxStrA& out)
{
    out.Free();
    HRESULT hr = out.SetWipeOnFree(YX_WIPE_ON_FREE);
    YxStrPieceA piece = value.GetStrPieceA();
    if (SUCCEEDED(hr) && piece.m_p)
        hr = out.Assign(piece.m_p, piece.GetLength());
    return hr;
}

CInetExHttp& CTranslaterAppHost::GetHttpSession() { return m_app.GetHttpSession(); }

HRESULT CTranslaterAppHost::UnprotectKey(const YxBsob& key, YxStrA& out)
{
    out.Free();
    // A provider without a stored key is valid: the result is an empty key, and parameters made of
    // "__KEY__" alone are left out of the request.
    if (!key.GetSize())
        return S_OK;
    YX_VAL value;
    HRESULT hr = m_app.GetSecuredDataValue(nullptr, eQuellixEngine_SecureDataLevel_CURUSER, key.GetData(),
                                           key.GetSize(), &value);
    if (FAILED(hr))
        return hr;
    return TranslaterKeyText(value, out);
}

// --- the task --------------------------------------------------------------------------------

namespace {

// Carries one translation to the place where tasks run. It holds the provider and the data through
// smart pointers, so both stay alive until the task is gone, whatever the creator does with its
// own references.
class CTranslateTask final : public CMainAppBaseImpl::TaskBase
{
public:
    CTranslateTask(CTranslater::Host* host, IYxFbj* provider, IYxFbj* data) : m_host(host)
    {
        m_provider.Assign(provider);
        m_data.Assign(data);
    }
    HRESULT DoTask() override
    {
        // The task passes itself along, so an abort requested on it is seen between the steps of
        // the translation.
        return CTranslater::ProcessFromAsyncTask(*m_host, YxFbjGetDataT<CTranslationProvider>(m_provider),
                                                 YxFbjGetDataT<CTranslateData>(m_data), this);
    }

private:
    CTranslater::Host* m_host;  // the application: outlives every task
    YxP<IYxFbj> m_provider;
    YxP<IYxFbj> m_data;
};

}  // namespace

HRESULT CreateTranslateTask(CTranslater::Host* host, IYxFbj* provider, IYxFbj* data, IYxAsyncTask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Checks here that both objects hold the expected records, so a wrong one is reported to the
    // caller at once and not later from the running task.
    if (!host || !YxFbjGetDataT<CTranslationProvider>(provider) || !YxFbjGetDataT<CTranslateData>(data))
        return E_INVALIDARG;
    // The nothrow form returns null instead of throwing, which lets this function report lack of
    // memory as an HRESULT.
    CTranslateTask* task = new (std::nothrow) CTranslateTask(host, provider, data);
    if (!task)
        return E_OUTOFMEMORY;
    *out = task;
    return S_OK;
}
