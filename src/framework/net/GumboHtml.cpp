// The HTML document model: documents and their block lists, node queries and
// changes, attributes and style properties, walks and output.
#include "net/GumboTree.h"

#include "YxGenI/Opts.h"
#include "YxGenI/StrOps.h"
#include "YxGenI/Transfer.h"

#include <new>
#include <string>
#include <vector>

using namespace YxGumbo;

// The document: the sentinel of its block list, the parse result, the copy of
// the parsed text and the own names of unknown-tag elements.
struct YX_GUMBO_HEAP
{
    // Ties an element to a name its tag number can't express. SetTag drops the old entry before it
    // adds a new one, so a node has at most one.
    struct OwnName
    {
        GumboNode* node;
        char* name;  // a block of the list, NUL-terminated
        uint32_t length;
    };

    // Sentinel of a circular list. It points to itself while the list is empty, so Alloc and Free
    // can link and unlink without testing for null.
    Block head;
    // Blocks now in the list: Alloc adds one, Free takes one off, and GetBlockCount reports it.
    uint32_t count = 0;
    // Null until the parse has succeeded, which is what IsValid tests. Its memory comes from the
    // allocation hook, so it goes with the block list.
    GumboOutput* output = nullptr;
    // The array belongs to this struct and goes with its destructor, while the name texts are
    // blocks of the list.
    YxArrDataT<OwnName> names;
};

namespace {

// Marks a live block. HeapOf compares it before it believes the heap pointer in the header, and
// both ways of freeing a block clear it first.
const uint32_t kBlockMagic = 0x4D425947;  // "GYBM"
// Differs from kBlockMagic, so the sentinel does not pass HeapOf's test for a block.
const uint32_t kHeadMagic = 0x44424947;

// Shared by all documents. A block is released through whichever free function is set at that
// moment, so the pair has to stay the same while a document holds blocks.
YxGumboAllocFn g_allocFn = nullptr;
YxGumboFreeFn g_freeFn = nullptr;

void* HeapCall(uint32_t size) { return g_allocFn ? g_allocFn(size) : YxMemRealloc(size, nullptr); }
void HeapFreeCall(void* block)
{
    if (g_freeFn)
        g_freeFn(block);
    else
        YxMemFree(block);
}

// The parser's memory goes through Alloc, so it is listed and zeroed. A failed request throws HRes
// out through the parser instead of returning null, and the blocks made so far stay in the list
// for the document to free.
void* GumboAllocHook(void* userdata, size_t size) { return Alloc(static_cast<YX_GUMBO_HEAP*>(userdata), size); }
void GumboFreeHook(void* userdata, void* p) { Free(static_cast<YX_GUMBO_HEAP*>(userdata), p); }

GumboNode* N(const YxGumboHtmlNode& node) { return Raw(node); }
GumboAttribute* A(void* attr) { return static_cast<GumboAttribute*>(attr); }
GumboVector* V(void* vec) { return static_cast<GumboVector*>(vec); }

YxGumboHtmlNode H(GumboNode* n) { return Holder(n); }

// Searches by node address, one entry after the other. The index is written only on a match, and a
// null heap gives null.
const YX_GUMBO_HEAP::OwnName* FindOwnName(YX_GUMBO_HEAP* heap, const GumboNode* n, uint32_t* index = nullptr)
{
    if (!heap)
        return nullptr;
    const uint32_t count = heap->names.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        const YX_GUMBO_HEAP::OwnName* e = heap->names.GetAt(i);
        if (e->node == n)
        {
            if (index)
                *index = i;
            return e;
        }
    }
    return nullptr;
}

// Grows the vector by one slot at pos (pos = length appends).
void VectorInsert(YX_GUMBO_HEAP* heap, GumboVector* vec, void* item, uint32_t pos)
{
    // A full vector doubles, starting from 4 slots: the fifth item of a vector with capacity 4
    // moves it to 8.
    if (vec->length >= vec->capacity)
    {
        // Keeps the doubled capacity at 0x1FFFFFFE or less, so its size in bytes can't wrap even
        // where size_t and pointers have 32 bits.
        if (vec->capacity > 0x0FFFFFFFu)
            throw HRes(E_OUTOFMEMORY);
        unsigned int capacity = vec->capacity ? vec->capacity * 2 : 4;
        // Allocated before the vector is touched: if this throws, the vector still has its old
        // array, length and capacity.
        void** data = static_cast<void**>(Alloc(heap, capacity * sizeof(void*)));
        if (vec->length)
            memcpy(data, vec->data, vec->length * sizeof(void*));
        Free(heap, vec->data);
        vec->data = data;
        vec->capacity = capacity;
    }
    // The ranges overlap, hence memmove. With length 3 and pos 1, two pointers move to slots 2 and
    // 3; with pos equal to length nothing moves. The index_within_parent of moved nodes is left to
    // the caller, as the vector may also hold attributes.
    memmove(vec->data + pos + 1, vec->data + pos, (vec->length - pos) * sizeof(void*));
    vec->data[pos] = item;
    ++vec->length;
}

// Also works on a half-built attribute: Alloc zeroes the struct and Free passes over null, which
// AddAttr relies on when it cleans up.
void FreeAttr(YX_GUMBO_HEAP* heap, GumboAttribute* a)
{
    Free(heap, const_cast<char*>(a->name));
    Free(heap, const_cast<char*>(a->value));
    Free(heap, a);
}

// HtmlWriter ends the start tags of these elements with a slash and writes no end tag for them.
bool IsVoidTag(GumboTag tag)
{
    static const GumboTag kVoid[] = {GUMBO_TAG_BASE,    GUMBO_TAG_LINK,  GUMBO_TAG_META,  GUMBO_TAG_HR,
                                     GUMBO_TAG_BR,      GUMBO_TAG_IMG,   GUMBO_TAG_PARAM, GUMBO_TAG_AREA,
                                     GUMBO_TAG_COL,     GUMBO_TAG_INPUT, GUMBO_TAG_FRAME, GUMBO_TAG_ISINDEX,
                                     GUMBO_TAG_BASEFONT};
    for (GumboTag t : kVoid)
        if (t == tag)
            return true;
    return false;
}

// Walks the whole subtree of root (root excluded) with Enter and Leave at
// every node, in document order, without recursion.
int WalkDeep(GumboNode* root, YxGumboHtmlNode::Walker& w)
{
    // For a root holding a, which holds b and c, the calls are Enter a, Enter b, Leave b, Enter c,
    // Leave c, Leave a. The root's own Enter and Leave are left to Walk.
    GumboNode* n = FirstChild(root);
    while (n)
    {
        // Any result other than 0 ends the walk at once and is handed back; the Leave of the
        // elements still open is then not called.
        int r = w.Enter(H(n));
        if (r)
            return r;
        // Read after Enter, so children that the walker adds in Enter are visited too.
        GumboNode* c = FirstChild(n);
        if (c)
        {
            n = c;
            continue;
        }
        // Climbs from a finished node: each round leaves one node, then goes to its next sibling
        // or, if there is none, up to the parent, whose Leave follows in the next round.
        for (;;)
        {
            r = w.Leave(H(n));
            if (r)
                return r;
            GumboNode* s = NextSibling(n);
            if (s)
            {
                n = s;
                break;
            }
            n = n->parent;
            // Arriving at root means that the last child is done. A null parent ends the walk as
            // well.
            if (!n || n == root)
            {
                n = nullptr;
                break;
            }
        }
    }
    return 0;
}

HRESULT WriteText(ISequentialStream* stm, const char* text, size_t length)
{
    // The write takes a UINT, so a longer text is refused here instead of being cut by the cast.
    if (length > 0xFFFFFFFFu)
        return YX_E_SIZE_LIMIT;
    // The exact write needs only the sequential slots, which the two
    // interfaces share.
    return YxStmWriteExact(reinterpret_cast<IYxSeqStm*>(stm), text, static_cast<UINT>(length));
}
HRESULT WriteSz(ISequentialStream* stm, const char* text) { return WriteText(stm, text, strlen(text)); }

// Writes start tags and text in Enter and end tags in Leave. The walker can only answer with an
// int, so the first failure is kept in hr and 1 is returned to stop the walk.
class HtmlWriter : public YxGumboHtmlNode::Walker
{
public:
    // Only a double quote selects double quotes. Any other value selects single ones, including
    // the 0 that GetOrigQuoteChar returns when it finds none.
    HtmlWriter(ISequentialStream* stm, YxGumboHtmlNode::DeParsePrepare* prepare, char quote)
        : m_stm(stm), m_prepare(prepare), m_quote(quote == '"' ? '"' : '\''), m_other(quote == '"' ? '\'' : '"')
    {}

    // Read by DeParse after the walk. Success codes other than S_OK are not kept, since Stop
    // stores failures alone.
    HRESULT hr = S_OK;

    int Enter(const YxGumboHtmlNode& node) override { return Stop(EnterNode(node)); }
    int Leave(const YxGumboHtmlNode& node) override
    {
        GumboNode* n = N(node);
        // The same void test as in StartTag, so an element closed in its start tag gets no end
        // tag.
        if (n->type != GUMBO_NODE_ELEMENT || IsVoid(n))
            return 0;
        YxStrPieceA name;
        node.GetTagName(name);
        // StartTag wrote nothing for a nameless element, so nothing is closed here. Its children
        // are written all the same.
        if (!name.GetLength())
            return 0;
        HRESULT r = WriteSz(m_stm, "</");
        if (SUCCEEDED(r))
            r = WriteText(m_stm, name.m_p, name.GetLength());
        if (SUCCEEDED(r))
            r = WriteSz(m_stm, ">");
        return Stop(r);
    }

private:
    int Stop(HRESULT r)
    {
        if (FAILED(r))
        {
            hr = r;
            return 1;
        }
        return 0;
    }
    // An element with an unknown tag is not void, whatever its own name says: one named br through
    // SetTag gets a start and an end tag.
    static bool IsVoid(GumboNode* n) { return n->v.element.tag != GUMBO_TAG_UNKNOWN && IsVoidTag(n->v.element.tag); }

    HRESULT EnterNode(const YxGumboHtmlNode& node)
    {
        // Called before anything of the node is written. The tag, attributes and text are read
        // afterwards, so changes made to the node here show in the output.
        HRESULT r = m_prepare ? m_prepare->OnNode(node) : S_OK;
        if (FAILED(r))
            return r;
        GumboNode* n = N(node);
        if (n->type == GUMBO_NODE_ELEMENT)
            return StartTag(node, n);
        if (IsTextLike(n) && n->v.text.text && *n->v.text.text)
        {
            // OnText works on this copy, so what it changes reaches the output but not the tree.
            YxStrA text;
            r = text.Assign(n->v.text.text);
            if (SUCCEEDED(r) && m_prepare)
                r = m_prepare->OnText(node, text);
            if (SUCCEEDED(r))
                r = WriteText(m_stm, text.GetBuffer() ? text.GetBuffer() : "", text.GetLength());
        }
        return r;
    }

    HRESULT StartTag(const YxGumboHtmlNode& node, GumboNode* n)
    {
        YxStrPieceA name;
        node.GetTagName(name);
        if (!name.GetLength())
            return S_OK;
        HRESULT r = WriteSz(m_stm, "<");
        if (SUCCEEDED(r))
            r = WriteText(m_stm, name.m_p, name.GetLength());
        const GumboVector& attrs = n->v.element.attributes;
        for (unsigned int i = 0; i < attrs.length && SUCCEEDED(r); ++i)
        {
            GumboAttribute* a = A(attrs.data[i]);
            r = WriteSz(m_stm, " ");
            if (SUCCEEDED(r))
                r = WriteSz(m_stm, a->name ? a->name : "");
            // An attribute with no value or an empty one is written as its name alone, and
            // OnAttrValue is not asked about it.
            if (SUCCEEDED(r) && a->value && *a->value)
                r = AttrValue(node, a);
        }
        if (SUCCEEDED(r) && IsVoid(n))
            r = WriteSz(m_stm, "/");
        if (SUCCEEDED(r))
            r = WriteSz(m_stm, ">");
        return r;
    }

    // Writes the equals sign, the quote, the value and the quote. The work is done on a copy, so
    // the tree keeps the value as it was.
    HRESULT AttrValue(const YxGumboHtmlNode& node, GumboAttribute* a)
    {
        YxStrA value;
        HRESULT r = value.Assign(a->value);
        if (SUCCEEDED(r) && m_prepare)
            r = m_prepare->OnAttrValue(node, YxGumboHtmlAttr(a), value);
        if (FAILED(r))
            return r;
        // Done after OnAttrValue, so that quotes the callback put in are covered too. With single
        // quotes chosen, it's becomes it"s, which can't end the value early.
        char* p = value.GetBuffer();
        for (UINT i = 0, n = value.GetLength(); i < n; ++i)
            if (p[i] == m_quote)
                p[i] = m_other;
        char open[2] = {'=', m_quote};
        r = WriteText(m_stm, open, 2);
        if (SUCCEEDED(r))
            r = WriteText(m_stm, p ? p : "", value.GetLength());
        if (SUCCEEDED(r))
            r = WriteText(m_stm, &m_quote, 1);
        return r;
    }

    ISequentialStream* m_stm;
    YxGumboHtmlNode::DeParsePrepare* m_prepare;
    char m_quote;
    char m_other;
};

// Writes the text of text-like nodes and nothing for the others. A failed write stays in hr
// because returning 1 ends the walk before the next write.
class TextWriter : public YxGumboHtmlNode::Walker
{
public:
    explicit TextWriter(ISequentialStream* stm) : m_stm(stm) {}
    HRESULT hr = S_OK;

    int Enter(const YxGumboHtmlNode& node) override
    {
        GumboNode* n = N(node);
        if (!IsTextLike(n) || !n->v.text.text)
            return 0;
        hr = WriteSz(m_stm, n->v.text.text);
        return FAILED(hr) ? 1 : 0;
    }
    int Leave(const YxGumboHtmlNode&) override { return 0; }

private:
    ISequentialStream* m_stm;
};

// The set is counted, not NUL-terminated, and with a length of 0 it matches nothing.
bool InSet(char c, const char* set, UINT setLength)
{
    for (UINT i = 0; i < setLength; ++i)
        if (set[i] == c)
            return true;
    return false;
}

// Trims one text node. Text "  a " with a space as the set gives start 2 and end 3, so two spaces
// are cut in front and one behind.
HRESULT TrimLeaf(GumboNode* n, uint32_t flags, const char* set, UINT setLength, YxStrA* leading, YxStrA* trailing)
{
    const char* text = n->v.text.text ? n->v.text.text : "";
    size_t length = strlen(text);
    size_t start = 0, end = length;
    if (flags & YX_GUMBO_TRIM_LEADING)
        while (start < end && InSet(text[start], set, setLength))
            ++start;
    // Stops at start, so a text made up of set characters is not counted twice: with both flags
    // set, "   " goes to the leading part as a whole and end stays equal to length.
    if (flags & YX_GUMBO_TRIM_TRAILING)
        while (end > start && InSet(text[end - 1], set, setLength))
            --end;
    HRESULT hr = S_OK;
    // Collected before the old text is freed, and a failure here leaves the node unchanged.
    // Leading parts are added at the end, trailing parts inserted at the front, because the
    // trailing pass meets the leaves from last to first; both strings come out in document order.
    if (flags & YX_GUMBO_TRIM_COLLECT)
    {
        if (leading && start)
            leading->AssignPartHr(hr, text, static_cast<UINT>(start), YX_STROP_ADD);
        if (trailing && end < length)
            trailing->InsertHr(hr, 0, text + end, static_cast<UINT>(length - end));
        if (FAILED(hr))
            return hr;
    }
    // A text with nothing to cut keeps its block, with no copy made.
    if (start || end < length)
    {
        YX_GUMBO_HEAP* heap = HeapOf(n);
        if (!heap)
            return YX_E_INVALID_STATE;
        // The new text is copied out of the old one, so the old block can be freed only
        // afterwards. If the copy throws, the node still has its text.
        char* rest = CopyText(heap, text + start, end - start);
        Free(heap, const_cast<char*>(n->v.text.text));
        n->v.text.text = rest;
    }
    // Text that was empty from the start also gives YX_S_NOTHING_LEFT, which lets TrimText go on
    // to the next node.
    return end > start ? S_OK : YX_S_NOTHING_LEFT;
}

}  // namespace

// --- blocks ----------------------------------------------------------------------------

namespace YxGumbo {

// Puts a Block header in front of the returned memory and links it into the document's list.
// Failure is reported by throwing HRes, so callers don't test for null.
void* Alloc(YX_GUMBO_HEAP* heap, size_t size)
{
    // Keeps header and size together within the uint32_t that HeapCall takes.
    if (!heap || size > 0x7FFFFFF0u - sizeof(Block))
        throw HRes(E_OUTOFMEMORY);
    Block* b = static_cast<Block*>(HeapCall(static_cast<uint32_t>(sizeof(Block) + size)));
    if (!b)
        throw HRes(E_OUTOFMEMORY);
    b->heap = heap;
    b->magic = kBlockMagic;
    // Linked in just before the sentinel, that is at the end of the list.
    b->prev = heap->head.prev;
    b->next = &heap->head;
    heap->head.prev->next = b;
    heap->head.prev = b;
    ++heap->count;
    // Callers count on zeroed memory: a new node has empty vectors and null text, and a new
    // attribute has null name and value.
    memset(b + 1, 0, size);
    return b + 1;
}

// Reads the header just in front of p, so p has to be the start of a block or at least have
// readable memory before it. A pointer into the middle of a block is not recognised.
YX_GUMBO_HEAP* HeapOf(const void* p)
{
    if (!p)
        return nullptr;
    const Block* b = static_cast<const Block*>(p) - 1;
    return b->magic == kBlockMagic ? b->heap : nullptr;
}

// Does nothing for null or for memory that is not a block of this heap, so callers can pass
// pointers that were never filled in.
void Free(YX_GUMBO_HEAP* heap, void* p)
{
    if (!p || !heap || HeapOf(p) != heap)
        return;
    Block* b = static_cast<Block*>(p) - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    b->magic = 0;
    --heap->count;
    HeapFreeCall(b);
}

// Length counts bytes without the NUL, which is added here. Text may be null when length is 0. A
// NUL inside the text is copied too, but readers that use strlen stop at it.
char* CopyText(YX_GUMBO_HEAP* heap, const char* text, size_t length)
{
    char* p = static_cast<char*>(Alloc(heap, length + 1));
    if (length)
        memcpy(p, text, length);
    p[length] = 0;
    return p;
}

// The index stored in the node is only a first guess, used when that slot really holds the node.
// Otherwise the list is searched. A node without a parent, or one not found in its parent's list,
// gives -1.
int PosInParent(const GumboNode* n)
{
    if (!n || !n->parent)
        return -1;
    const GumboVector* v = ChildrenOf(n->parent);
    if (!v)
        return -1;
    size_t i = n->index_within_parent;
    if (i < v->length && v->data[i] == n)
        return static_cast<int>(i);
    for (unsigned int j = 0; j < v->length; ++j)
        if (v->data[j] == n)
            return static_cast<int>(j);
    return -1;
}

GumboNode* FirstChild(const GumboNode* n)
{
    const GumboVector* v = ChildrenOf(const_cast<GumboNode*>(n));
    return v && v->length ? static_cast<GumboNode*>(v->data[0]) : nullptr;
}

// Null for the last child and also for a node without a parent, so callers that climb treat both
// alike.
GumboNode* NextSibling(const GumboNode* n)
{
    int i = PosInParent(n);
    if (i < 0)
        return nullptr;
    const GumboVector* v = ChildrenOf(n->parent);
    return static_cast<unsigned int>(i) + 1 < v->length ? static_cast<GumboNode*>(v->data[i + 1]) : nullptr;
}

// The next node in document order after the whole subtree of n. From a text that ends a list
// followed by a paragraph, it climbs through item and list and returns the paragraph. Reaching
// root gives null, which keeps the walk inside root's subtree.
GumboNode* NextPreorderSkip(const GumboNode* n, const GumboNode* root)
{
    while (n && n != root)
    {
        GumboNode* s = NextSibling(n);
        if (s)
            return s;
        n = n->parent;
    }
    return nullptr;
}

// Goes down first, then on. Called in a loop starting with root, it visits each node of the
// subtree once without recursion; a root without children gives null at once.
GumboNode* NextPreorder(const GumboNode* n, const GumboNode* root)
{
    GumboNode* c = FirstChild(n);
    return c ? c : NextPreorderSkip(n, root);
}

}  // namespace YxGumbo

// Replaces both functions but returns only the former allocation function. Passing null for both
// brings back the YxMem functions.
YxGumboAllocFn YxGumboSetHeapFns(YxGumboAllocFn alloc, YxGumboFreeFn free)
{
    YxGumboAllocFn old = g_allocFn;
    g_allocFn = alloc;
    g_freeFn = free;
    return old;
}

// --- the depth bound ---------------------------------------------------------------------

namespace {

// Compares exactly, so the name must already be in lower case like the lists.
bool NameIn(const std::string& name, const char* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (name == list[i])
            return true;
    return false;
}

// The parser answers every start tag by looking through the open elements:
// a document nested 100,000 deep took it many seconds. Start tags that
// would open an element below YX_GUMBO_MAX_DEPTH are left out of the text it
// is given (their content stays, in the deepest element kept), and so are
// their end tags. The count follows the tags as written and closes what the
// parser closes by itself only where that is plain (a p, li, td and the
// like closed by the next of its kind; an end tag closing everything above
// its element): where it errs, it counts too few, never too many, so a
// document within the bound reaches the parser unchanged. Returns true when
// anything was left out (out then holds the text to parse).
bool BoundDepth(const char* text, size_t n, std::string& out)
{
    // These open nothing: a long row of br tags adds no depth.
    static const char* const kVoidNames[] = {"area",  "base", "br",    "col",   "embed",    "hr",      "img",
                                             "input", "link", "meta",  "param", "source",   "track",   "wbr",
                                             "frame", "keygen", "isindex", "basefont", "bgsound", "image"};
    static const char* const kRawNames[] = {"script",  "style",    "textarea", "title",    "xmp",
                                            "iframe",  "noembed",  "noframes", "noscript", "plaintext"};
    // With ul, li and b open, a new li cuts the list back to ul and is then added, so items in a
    // row don't add up.
    static const char* const kSiblingClosed[] = {"p",     "li",    "dt",    "dd",  "option", "optgroup", "tr",
                                                 "td",    "th",    "thead", "tbody", "tfoot", "rb",      "rt",
                                                 "rtc",   "rp",    "colgroup", "caption"};
    std::vector<std::string> open;     // the elements the count holds open
    std::vector<std::string> dropped;  // the elements left out, innermost last
    size_t copied = 0;                 // text up to here is in out (or unchanged)
    bool any = false;
    // Cuts the range from..to out of the text. Until the first cut out stays empty; then each call
    // adds what lies between the last cut and this one. Cutting 2..5 from "ab<i>cd" puts "ab" in
    // out and sets copied to 5, and the end of the function adds "cd".
    auto leaveOut = [&](size_t from, size_t to) {
        if (!any)
        {
            out.reserve(n);
            any = true;
        }
        out.append(text + copied, from - copied);
        copied = to;
    };
    size_t i = 0;
    while (i < n)
    {
        const char* lt = static_cast<const char*>(memchr(text + i, '<', n - i));
        if (!lt)
            break;
        size_t at = static_cast<size_t>(lt - text);
        size_t p = at + 1;
        if (p < n && text[p] == '!')
        {
            // A comment to its "-->", a declaration to its '>'.
            const char* end = nullptr;
            if (p + 2 < n && text[p + 1] == '-' && text[p + 2] == '-')
            {
                for (size_t k = p + 3; k + 2 < n && !end; ++k)
                    if (text[k] == '-' && text[k + 1] == '-' && text[k + 2] == '>')
                        end = text + k + 2;
            }
            else
                end = static_cast<const char*>(memchr(text + p, '>', n - p));
            // An unclosed comment or declaration runs to the end of the text, so no tags follow
            // and the scan is over.
            if (!end)
                break;
            i = static_cast<size_t>(end - text) + 1;
            continue;
        }
        const bool closing = p < n && text[p] == '/';
        if (closing)
            ++p;
        // A '<' without a letter after it is plain text, as in "a < b". The scan goes on one
        // character further.
        if (p >= n || !((text[p] >= 'a' && text[p] <= 'z') || (text[p] >= 'A' && text[p] <= 'Z')))
        {
            i = at + 1;
            continue;
        }
        std::string name;
        while (p < n && text[p] != '>' && text[p] != '/' && text[p] != ' ' && text[p] != '\t' && text[p] != '\n' &&
               text[p] != '\r' && text[p] != '\f')
        {
            char c = text[p++];
            name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // To the tag's '>', over quoted attribute values.
        bool selfClosing = false;
        // The quote that is open, or 0, and the last non-blank character seen. A quote character
        // opens a value only after '=', so a stray apostrophe in a tag does not hide its '>'.
        char quote = 0;
        char prev = 0;
        for (; p < n; ++p)
        {
            char c = text[p];
            if (quote)
            {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if ((c == '"' || c == '\'') && prev == '=')
                quote = c;
            else if (c == '>')
                break;
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                prev = c;
        }
        // The text ends inside a tag, so there is nothing more to count.
        if (p >= n)
            break;
        selfClosing = prev == '/';
        const size_t end = p + 1;
        i = end;
        if (closing)
        {
            // Only the innermost left-out element is compared. Its end tag is cut as well, or it
            // would close an element of the same name that was kept.
            if (!dropped.empty() && dropped.back() == name)
            {
                dropped.pop_back();
                leaveOut(at, end);
                continue;
            }
            // Closes the nearest element of that name with everything opened inside it. An end tag
            // that matches nothing changes nothing.
            for (size_t k = open.size(); k-- > 0;)
                if (open[k] == name)
                {
                    open.resize(k);
                    break;
                }
            continue;
        }
        if (NameIn(name, kRawNames, sizeof(kRawNames) / sizeof(kRawNames[0])))
        {
            // Raw text to its end tag: no tags inside, nothing opened.
            std::string endTag = "</" + name;
            // Looks for the end tag without regard to case. The scan resumes on the end tag
            // itself, which is then read as an ordinary one and finds no entry, because raw
            // elements are not put in either list. Without an end tag, k stops where the rest is
            // shorter than the tag sought.
            size_t k = end;
            for (; k + endTag.size() <= n; ++k)
            {
                size_t j = 0;
                while (j < endTag.size() &&
                       ((text[k + j] >= 'A' && text[k + j] <= 'Z') ? static_cast<char>(text[k + j] - 'A' + 'a')
                                                                   : text[k + j]) == endTag[j])
                    ++j;
                if (j == endTag.size())
                    break;
            }
            i = k;
            continue;
        }
        if (selfClosing || NameIn(name, kVoidNames, sizeof(kVoidNames) / sizeof(kVoidNames[0])))
            continue;
        // Done before the depth test, so that an item at the bound takes the place of the one
        // before it and is not left out.
        if (NameIn(name, kSiblingClosed, sizeof(kSiblingClosed) / sizeof(kSiblingClosed[0])))
            for (size_t k = open.size(); k-- > 0;)
                if (open[k] == name)
                {
                    open.resize(k);
                    break;
                }
        // Once YX_GUMBO_MAX_DEPTH elements are open, only the tag is cut. What follows it stays in
        // the text and is scanned as usual.
        if (open.size() >= YX_GUMBO_MAX_DEPTH)
        {
            dropped.push_back(name);
            leaveOut(at, end);
            continue;
        }
        open.push_back(name);
    }
    // Adds the rest after the last cut. Without a cut, out stays empty and the caller uses its own
    // text.
    if (any)
        out.append(text + copied, n - copied);
    return any;
}

}  // namespace

// --- document --------------------------------------------------------------------------

HRESULT YxGumboHtmlDoc::Parse(const char* text, UINT length)
{
    // The former document is gone even when the arguments are refused below, and nodes and pieces
    // taken from it must not be used any more.
    Free();
    if (!text && length)
        return E_INVALIDARG;
    size_t n = length == YX_SZ ? (text ? strlen(text) : 0) : length;
    // The heap struct is not a block of its own list. It comes from YxMemRealloc whatever
    // functions are set, and Free ends it with an explicit destructor call and YxMemFree.
    void* memory = YxMemRealloc(sizeof(YX_GUMBO_HEAP), nullptr);
    if (!memory)
        return E_OUTOFMEMORY;
    YX_GUMBO_HEAP* heap = new (memory) YX_GUMBO_HEAP();
    // Must come before the first Alloc, which links through head.prev.
    heap->head.prev = heap->head.next = &heap->head;
    heap->head.heap = heap;
    heap->head.magic = kHeadMagic;
    // Held before the first block: a throw from here on leaves every block in
    // the list the holder frees.
    m_heap = heap;

    // The tree points into the text it was parsed from.
    std::string bounded;
    // Only the standard containers in BoundDepth throw bad_alloc, and that becomes a return value.
    // An HRes thrown by Alloc further down passes to the caller.
    try
    {
        if (BoundDepth(text ? text : "", n, bounded))
        {
            text = bounded.data();
            n = bounded.size();
        }
    }
    catch (const std::bad_alloc&)
    {
        Free();
        return E_OUTOFMEMORY;
    }
    // The copy lives as long as the document, unlike the caller's text and the local bounded.
    // GetTagName and GetOrigQuoteChar read from it long after the parse.
    char* copy = CopyText(heap, text, n);
    GumboOptions options = kGumboDefaultOptions;
    // With these hooks, each allocation of the parser lands in the block list. That is why Free
    // can drop the whole tree without walking it.
    options.allocator = &GumboAllocHook;
    options.deallocator = &GumboFreeHook;
    options.userdata = heap;
    // The default copies the stack of open elements into every error record:
    // deeply nested input would cost gigabytes for errors nobody reads.
    options.max_errors = 0;
    heap->output = gumbo_parse_with_options(&options, copy, n);
    if (!heap->output || !heap->output->document)
    {
        Free();
        return E_FAIL;
    }
    return S_OK;
}

void YxGumboHtmlDoc::Free()
{
    YX_GUMBO_HEAP* heap = m_heap;
    if (!heap)
        return;
    m_heap = nullptr;
    // The list, not the tree: the tree may be deeper than any stack.
    Block* b = heap->head.next;
    // The next pointer is read before the block that holds it is released. The neighbours are not
    // relinked and count is not kept up, since the heap goes right after.
    while (b != &heap->head)
    {
        Block* next = b->next;
        b->magic = 0;
        HeapFreeCall(b);
        b = next;
    }
    // Releases the array of own names. Their texts were blocks and are already gone.
    heap->~YX_GUMBO_HEAP();
    YxMemFree(heap);
}

bool YxGumboHtmlDoc::IsValid() const { return m_heap && m_heap->output; }

YxGumboHtmlNode YxGumboHtmlDoc::GetRoot() const { return H(IsValid() ? m_heap->output->root : nullptr); }

// The node above the root element, for walks that should take in what stands beside the root, such
// as comments.
YxGumboHtmlNode YxGumboHtmlDoc::GetDocument() const { return H(IsValid() ? m_heap->output->document : nullptr); }

uint32_t YxGumboHtmlDoc::GetBlockCount() const { return m_heap ? m_heap->count : 0; }

// --- node queries ----------------------------------------------------------------------

uint32_t YxGumboHtmlNode::GetKind() const { return m_node ? static_cast<uint32_t>(N(*this)->type) : 0; }

YxGumboHtmlNode YxGumboHtmlNode::GetParent() const { return H(m_node ? N(*this)->parent : nullptr); }

int YxGumboHtmlNode::GetIndex() const { return m_node ? PosInParent(N(*this)) : -1; }

// The reference points to the live vector and carries this node as its owner, which GetAt needs to
// tell a child list from an attribute list.
YxGumboVectorRef YxGumboHtmlNode::GetChildren() const
{
    GumboVector* v = ChildrenOf(N(*this));
    return v ? YxGumboVectorRef(v, m_node) : YxGumboVectorRef();
}

// Other node kinds have no attribute vector in their union, so they get an empty reference.
YxGumboVectorRef YxGumboHtmlNode::GetAttrs() const
{
    GumboNode* n = N(*this);
    if (!n || (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE))
        return YxGumboVectorRef();
    return YxGumboVectorRef(&n->v.element.attributes, m_node);
}

uint32_t YxGumboHtmlNode::GetTag() const
{
    GumboNode* n = N(*this);
    return n && n->type == GUMBO_NODE_ELEMENT ? static_cast<uint32_t>(n->v.element.tag) : YX_GUMBO_TAG_UNKNOWN;
}

// Takes the name from the tag number, then from a name set by SetTag, then from the source text.
// The piece points into that storage, so an own name is valid only until the next SetTag on the
// node or the end of the document.
YxStrPieceA& YxGumboHtmlNode::GetTagName(YxStrPieceA& out) const
{
    out.Set("", YX_SZ);
    GumboNode* n = N(*this);
    if (!n || n->type != GUMBO_NODE_ELEMENT)
        return out;
    if (n->v.element.tag != GUMBO_TAG_UNKNOWN)
    {
        out.Set(gumbo_normalized_tagname(n->v.element.tag), YX_SZ);
        return out;
    }
    if (const YX_GUMBO_HEAP::OwnName* own = FindOwnName(HeapOf(n), n))
    {
        out.Set(own->name, YxStrPieceMakeLen(own->length, true));
        return out;
    }
    // The source's start tag: its "<" and everything after the name cut.
    const GumboStringPiece& src = n->v.element.original_tag;
    // Elements that the parser put in by itself and those made by InsertNew have no source tag.
    // Their name stays empty.
    if (!src.data || src.length < 2 || src.data[0] != '<')
        return out;
    // For a source tag "<x-box a=1>" the loop stops at index 6, the space, and the name is the 5
    // characters after the '<'.
    size_t i = 1;
    while (i < src.length && !strchr(" \t\n\f\r/>", src.data[i]))
        ++i;
    out.Set(src.data + 1, static_cast<UINT>(i - 1));
    return out;
}

// Does not return null. The pointer is valid until SetText or TrimText replaces the node's text.
const char* YxGumboHtmlNode::GetText() const
{
    GumboNode* n = N(*this);
    if (!n || !IsTextLike(n) || !n->v.text.text)
        return "";
    return n->v.text.text;
}

// Takes the direct children only: for a paragraph with "a", a bold "b" and "c" it adds "ac", where
// GetAllText adds "abc". An hr that has already failed makes it return at once, so calls can be
// chained.
YxStrA& YxGumboHtmlNode::GetOwnText(YxStrA& out, HRESULT& hr) const
{
    if (FAILED(hr))
        return out;
    GumboNode* n = N(*this);
    if (!n || n->type != GUMBO_NODE_ELEMENT)
    {
        hr = out.Assign("", 0);
        return out;
    }
    const GumboVector& v = n->v.element.children;
    for (unsigned int i = 0; i < v.length && SUCCEEDED(hr); ++i)
    {
        GumboNode* c = static_cast<GumboNode*>(v.data[i]);
        if (IsTextLike(c) && c->v.text.text)
            out.AssignPartHr(hr, c->v.text.text, YX_SZ, YX_STROP_ADD);
    }
    return out;
}

// Starts at the node itself, so a text node gives its own text. The texts are added to what out
// already holds.
YxStrA& YxGumboHtmlNode::GetAllText(YxStrA& out, HRESULT& hr) const
{
    GumboNode* root = N(*this);
    for (GumboNode* n = root; n && SUCCEEDED(hr); n = NextPreorder(n, root))
        if (IsTextLike(n) && n->v.text.text)
            out.AssignPartHr(hr, n->v.text.text, YX_SZ, YX_STROP_ADD);
    return out;
}

char YxGumboHtmlNode::GetOrigQuoteChar() const
{
    GumboNode* root = N(*this);
    for (GumboNode* n = root; n; n = NextPreorder(n, root))
    {
        if (n->type != GUMBO_NODE_ELEMENT || !n->v.element.attributes.length)
            continue;
        // Looks at the first attribute of each element. The source piece still has its quotes, so
        // its first character tells which kind was used. Attributes added by AddAttr have no
        // source piece and are passed over.
        const GumboStringPiece& v = A(n->v.element.attributes.data[0])->original_value;
        if (v.data && v.length && (v.data[0] == '"' || v.data[0] == '\''))
            return v.data[0];
    }
    return 0;
}

// --- node changes ----------------------------------------------------------------------

HRESULT YxGumboHtmlNode::SetTag(uint32_t tag, const YxStrPieceA& name)
{
    GumboNode* n = N(*this);
    if (!n || n->type != GUMBO_NODE_ELEMENT)
        return YX_E_UNSUPPORTED;
    // Checked before the cast to GumboTag below, so no number beyond the enum gets into the tree.
    if (tag > GUMBO_TAG_UNKNOWN)
        return E_INVALIDARG;
    YX_GUMBO_HEAP* heap = HeapOf(n);
    if (!heap)
        return YX_E_INVALID_STATE;
    uint32_t index = 0;
    // The old own name goes whatever the new tag is. Its text is freed first, because RemoveAt
    // takes away the entry that points to it.
    if (const YX_GUMBO_HEAP::OwnName* own = FindOwnName(heap, n, &index))
    {
        Free(heap, own->name);
        heap->names.RemoveAt(index);
    }
    n->v.element.tag = static_cast<GumboTag>(tag);
    if (tag != GUMBO_TAG_UNKNOWN)
        return S_OK;
    HRESULT hr = S_OK;
    YX_GUMBO_HEAP::OwnName* slot = heap->names.Add(&hr);
    if (!slot)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    slot->node = n;
    slot->name = nullptr;
    slot->length = 0;
    // A null name becomes an empty one; such an element is written without tags, with only its
    // content.
    UINT length = name.m_p ? name.GetLength() : 0;
    try
    {
        slot->name = CopyText(heap, name.m_p, length);
    }
    catch (...)
    {
        // Add appended the new entry, so it is the last. It is taken out again so that no entry
        // with a null name stays behind.
        heap->names.RemoveAt(heap->names.GetCount() - 1);
        throw;
    }
    slot->length = length;
    return S_OK;
}

HRESULT YxGumboHtmlNode::SetText(const char* text, UINT length)
{
    GumboNode* n = N(*this);
    if (!n || !IsTextLike(n))
        return S_FALSE;
    YX_GUMBO_HEAP* heap = HeapOf(n);
    if (!heap)
        return YX_E_INVALID_STATE;
    // Copied before the old text is freed, so text may point into the node's present text. Null
    // leaves the node without text, which GetText reports as an empty string.
    char* copy = text ? CopyText(heap, text, length == YX_SZ ? strlen(text) : length) : nullptr;
    Free(heap, const_cast<char*>(n->v.text.text));
    n->v.text.text = copy;
    return S_OK;
}

// A valid ref decides the place and its parent replaces parentNode; without one the node goes to
// the end of parentNode's children. Gives an invalid node for other kinds, for a ref without a
// parent and for a parent that can't have children. Running out of memory throws.
YxGumboHtmlNode YxGumboHtmlNode::InsertNew(const YxGumboHtmlNode& parentNode, uint32_t kind, const YxGumboHtmlNode& ref,
                                           bool after)
{
    if (kind != GUMBO_NODE_ELEMENT && kind != GUMBO_NODE_TEXT && kind != GUMBO_NODE_WHITESPACE)
        return YxGumboHtmlNode();
    GumboNode* parent = N(parentNode);
    uint32_t pos;
    if (ref.IsValid())
    {
        int at = PosInParent(N(ref));
        if (at < 0)
            return YxGumboHtmlNode();
        parent = N(ref)->parent;
        pos = static_cast<uint32_t>(at) + (after ? 1 : 0);
    }
    else
    {
        GumboVector* v = ChildrenOf(parent);
        pos = v ? v->length : 0;
    }
    GumboVector* children = ChildrenOf(parent);
    YX_GUMBO_HEAP* heap = HeapOf(parent);
    if (!children || !heap)
        return YxGumboHtmlNode();

    GumboNode* n = static_cast<GumboNode*>(Alloc(heap, sizeof(GumboNode)));
    n->type = static_cast<GumboNodeType>(kind);
    n->parse_flags = GUMBO_INSERTION_NORMAL;
    // A new element has no name yet. Until SetTag is called, it is written without tags.
    if (kind == GUMBO_NODE_ELEMENT)
    {
        n->v.element.tag = GUMBO_TAG_UNKNOWN;
        n->v.element.tag_namespace = GUMBO_NAMESPACE_HTML;
    }
    // The node is not in the tree until this succeeds, so on a throw it is freed here.
    try
    {
        VectorInsert(heap, children, n, pos);
    }
    catch (...)
    {
        Free(heap, n);
        throw;
    }
    n->parent = parent;
    // The insertion moved the nodes from pos on. With pos 1 among three children, the new node
    // gets 1 and the old 1 and 2 become 2 and 3.
    for (unsigned int i = pos; i < children->length; ++i)
        static_cast<GumboNode*>(children->data[i])->index_within_parent = i;
    return H(n);
}

HRESULT YxGumboHtmlNode::TrimText(uint32_t flags, const char* set, UINT setLength, YxStrA* leading, YxStrA* trailing)
{
    GumboNode* root = N(*this);
    if (!root)
        return YX_S_NOTHING_LEFT;
    // Without a set no character matches, so nothing is trimmed, but the result still tells
    // whether there is any text.
    if (!set)
        setLength = 0;
    else if (setLength == YX_SZ)
        setLength = static_cast<UINT>(strlen(set));
    if (IsTextLike(root))
        return TrimLeaf(root, flags, set, setLength, leading, trailing);
    if (root->type != GUMBO_NODE_ELEMENT)
        return YX_S_NOTHING_LEFT;

    // One frame per element on the way down, instead of a call per level.
    struct Frame
    {
        GumboNode* node;
        uint32_t flags;
        // Taken once when the frame is made. Trimming replaces texts but does not add or remove
        // children, so it stays right.
        uint32_t count;
        uint32_t next;  // leading: the next child; trailing: one past it
        uint32_t stop;  // where the leading pass stopped
        uint8_t phase;  // 0 leading, 1 trailing, 2 done
        // Holds until a child reports that something is left; it decides what this element reports
        // to its parent.
        bool allEmpty;
    };
    YxArrDataT<Frame> stack;
    // Without the leading flag a frame begins in phase 1 with stop at 0, so the trailing pass may
    // go back through all children.
    auto push = [&](GumboNode* n, uint32_t f) -> HRESULT {
        HRESULT hr = S_OK;
        Frame* fr = stack.Add(&hr);
        if (!fr)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        fr->node = n;
        fr->flags = f;
        fr->count = n->v.element.children.length;
        fr->stop = 0;
        fr->allEmpty = true;
        fr->phase = (f & YX_GUMBO_TRIM_LEADING) ? 0 : 1;
        fr->next = fr->phase == 0 ? 0 : fr->count;
        return S_OK;
    };
    HRESULT hr = push(root, flags);
    if (FAILED(hr))
        return hr;
    // Stand in for the return value of a call: a finished leaf or frame sets both, and the next
    // round hands the result to the frame on top.
    HRESULT childResult = S_OK;
    bool haveChild = false;
    while (stack.GetCount())
    {
        // Fetched anew each round, because adding a frame may move the array.
        Frame& f = *stack.GetAt(stack.GetCount() - 1);
        if (haveChild)
        {
            haveChild = false;
            if (FAILED(childResult))
                return childResult;
            // An emptied child sends the leading pass to the next one; the first child with text
            // left ends it. For " ", " a ", "b", " " the pass empties child 0, makes child 1 "a "
            // and stops there. The trailing pass then empties child 3 and ends at "b", so the
            // space after "a" stays.
            if (f.phase == 0)
            {
                if (childResult != YX_S_NOTHING_LEFT)
                {
                    f.allEmpty = false;
                    f.stop = f.next;
                    f.phase = 1;
                    f.next = f.count;
                }
                else
                    ++f.next;
            }
            else if (childResult != YX_S_NOTHING_LEFT)
            {
                f.allEmpty = false;
                f.phase = 2;
            }
            else
                --f.next;
        }
        GumboNode* child = nullptr;
        uint32_t childFlags = 0;
        if (f.phase == 0)
        {
            if (f.next < f.count)
            {
                child = static_cast<GumboNode*>(f.node->v.element.children.data[f.next]);
                // The end of this child may be followed by more text, so only its beginning may be
                // trimmed here.
                childFlags = f.flags & ~YX_GUMBO_TRIM_TRAILING;
            }
            else
            {
                // Every child was emptied: the trailing pass has nothing left.
                f.stop = f.count;
                f.phase = 1;
                f.next = f.count;
            }
        }
        if (!child && f.phase == 1)
        {
            // The child where the leading pass stopped is still included: an only child " a "
            // becomes "a " with stop 0, and next 1 is greater than 0, so its end is trimmed too.
            if ((f.flags & YX_GUMBO_TRIM_TRAILING) && f.next > f.stop)
            {
                child = static_cast<GumboNode*>(f.node->v.element.children.data[f.next - 1]);
                childFlags = f.flags & ~YX_GUMBO_TRIM_LEADING;
            }
            else
                f.phase = 2;
        }
        if (!child)
        {
            // Read before the frame is removed. An element without children, such as br, counts as
            // empty, so trimming goes on past it.
            childResult = f.allEmpty ? YX_S_NOTHING_LEFT : S_OK;
            haveChild = true;
            stack.RemoveAt(stack.GetCount() - 1);
            continue;
        }
        if (child->type == GUMBO_NODE_ELEMENT)
        {
            hr = push(child, childFlags);
            if (FAILED(hr))
                return hr;
            continue;
        }
        // Nodes that are neither elements nor text-like count as empty and are passed over.
        childResult =
            IsTextLike(child) ? TrimLeaf(child, childFlags, set, setLength, leading, trailing) : YX_S_NOTHING_LEFT;
        haveChild = true;
    }
    // The last frame to finish is that of the node itself, so this is its result.
    return childResult;
}

// --- walks and output ------------------------------------------------------------------

int YxGumboHtmlNode::Walk(Walker& walker, uint32_t flags) const
{
    GumboNode* n = N(*this);
    if (!n)
        return 0;
    int r;
    // If Enter asks to stop, neither the children nor the Leave of the node itself follow.
    if (flags & YX_GUMBO_WALK_SELF)
    {
        r = walker.Enter(*this);
        if (r)
            return r;
    }
    // The recursive flag has an effect only together with the children flag.
    if ((flags & YX_GUMBO_WALK_CHILDREN) && ChildrenOf(n))
    {
        if (flags & YX_GUMBO_WALK_RECURSIVE)
        {
            r = WalkDeep(n, walker);
            if (r)
                return r;
        }
        else
        {
            // Read through the vector each time: the walker may add children.
            for (unsigned int i = 0; i < ChildrenOf(n)->length; ++i)
            {
                YxGumboHtmlNode c = H(static_cast<GumboNode*>(ChildrenOf(n)->data[i]));
                r = walker.Enter(c);
                if (!r)
                    r = walker.Leave(c);
                if (r)
                    return r;
            }
        }
    }
    if (flags & YX_GUMBO_WALK_SELF)
        return walker.Leave(*this);
    return 0;
}

// The result of Walk is not needed, as the writer keeps the failure that stopped it. Prepare may
// be null; then texts and values are written as they are in the tree.
HRESULT YxGumboHtmlNode::DeParse(ISequentialStream* stm, uint32_t flags, DeParsePrepare* prepare, char quote) const
{
    if (!stm)
        return E_INVALIDARG;
    HtmlWriter w(stm, prepare, quote);
    Walk(w, flags);
    return w.hr;
}

HRESULT YxGumboHtmlNode::DeParseAsText(ISequentialStream* stm, uint32_t flags) const
{
    if (!stm)
        return E_INVALIDARG;
    TextWriter w(stm);
    Walk(w, flags);
    return w.hr;
}

// --- vectors and attributes --------------------------------------------------------------

uint32_t YxGumboVectorRef::GetCount() const { return m_vec ? V(m_vec)->length : 0; }

// The same reference type also stands for attribute lists, whose items are not nodes. Comparing
// with the owner's child list keeps an attribute from being returned as a node.
YxGumboHtmlNode YxGumboVectorRef::GetAt(uint32_t index) const
{
    if (!m_vec || V(m_vec) != ChildrenOf(reinterpret_cast<GumboNode*>(m_owner)) || index >= V(m_vec)->length)
        return YxGumboHtmlNode();
    return H(static_cast<GumboNode*>(V(m_vec)->data[index]));
}

// The counterpart of GetAt: it answers only if the vector is the owner's attribute list.
YxGumboHtmlAttr YxGumboVectorRef::GetAttrAt(uint32_t index) const
{
    GumboNode* owner = reinterpret_cast<GumboNode*>(m_owner);
    if (!m_vec || !owner || V(m_vec) != &owner->v.element.attributes || index >= V(m_vec)->length)
        return YxGumboHtmlAttr();
    return YxGumboHtmlAttr(V(m_vec)->data[index]);
}

// Compares without regard to case and returns the first match. On a child list, GetAttrAt gives
// invalid attributes, so the result is -1.
int YxGumboVectorRef::FindAttrIndex(const char* name, UINT length) const
{
    if (!name)
        return -1;
    if (length == YX_SZ)
        length = static_cast<UINT>(strlen(name));
    for (uint32_t i = 0, n = GetCount(); i < n; ++i)
    {
        YxGumboHtmlAttr a = GetAttrAt(i);
        if (a.IsValid() && !YxStrCmpA(a.GetName(), name, YX_STRCMP_NOCASE, YX_SZ, length))
            return static_cast<int>(i);
    }
    return -1;
}

YxGumboHtmlAttr YxGumboVectorRef::FindAttr(const char* name, UINT length) const
{
    int i = FindAttrIndex(name, length);
    return i < 0 ? YxGumboHtmlAttr() : GetAttrAt(static_cast<uint32_t>(i));
}

// Adds the attribute at the end without a value, to be filled through SetValue on out. It does not
// look for an attribute of the same name; call FindAttr first where that matters, as lookups
// return the first one.
HRESULT YxGumboVectorRef::AddAttr(const YxStrPieceA& name, YxGumboHtmlAttr* out)
{
    if (out)
        *out = YxGumboHtmlAttr();
    GumboNode* owner = reinterpret_cast<GumboNode*>(m_owner);
    if (!m_vec || !owner || V(m_vec) != &owner->v.element.attributes)
        return YX_E_INVALID_STATE;
    UINT length = name.m_p ? name.GetLength() : 0;
    if (!length)
        return E_INVALIDARG;
    YX_GUMBO_HEAP* heap = HeapOf(owner);
    if (!heap)
        return YX_E_INVALID_STATE;
    GumboAttribute* a = static_cast<GumboAttribute*>(Alloc(heap, sizeof(GumboAttribute)));
    // If the name or the slot can't be had, the attribute is not yet in the list, and FreeAttr
    // releases as much of it as exists.
    try
    {
        a->attr_namespace = GUMBO_ATTR_NAMESPACE_NONE;
        a->name = CopyText(heap, name.m_p, length);
        VectorInsert(heap, V(m_vec), a, V(m_vec)->length);
    }
    catch (...)
    {
        FreeAttr(heap, a);
        throw;
    }
    if (out)
        *out = YxGumboHtmlAttr(a);
    return S_OK;
}

HRESULT YxGumboVectorRef::RemoveAttrAt(uint32_t index)
{
    GumboNode* owner = reinterpret_cast<GumboNode*>(m_owner);
    if (!m_vec || !owner || V(m_vec) != &owner->v.element.attributes)
        return YX_E_INVALID_STATE;
    GumboVector* v = V(m_vec);
    if (index >= v->length)
        return E_INVALIDARG;
    // Frees name, value and struct, so a YxGumboHtmlAttr that refers to this attribute must not be
    // used any more.
    FreeAttr(HeapOf(owner), A(v->data[index]));
    // Closes the gap: removing index 1 of 3 moves one pointer down. The order of the others stays.
    memmove(v->data + index, v->data + index + 1, (v->length - index - 1) * sizeof(void*));
    --v->length;
    return S_OK;
}

HRESULT YxGumboVectorRef::RemoveAllAttrs()
{
    GumboNode* owner = reinterpret_cast<GumboNode*>(m_owner);
    if (!m_vec || !owner || V(m_vec) != &owner->v.element.attributes)
        return YX_E_INVALID_STATE;
    GumboVector* v = V(m_vec);
    YX_GUMBO_HEAP* heap = HeapOf(owner);
    for (unsigned int i = 0; i < v->length; ++i)
        FreeAttr(heap, A(v->data[i]));
    // The pointer array and its capacity are kept for later additions.
    v->length = 0;
    return S_OK;
}

const char* YxGumboHtmlAttr::GetName() const { return m_attr && A(m_attr)->name ? A(m_attr)->name : ""; }

const char* YxGumboHtmlAttr::GetValue() const { return m_attr && A(m_attr)->value ? A(m_attr)->value : ""; }

// The heap is found from the attribute's own block, so no document or node is needed.
HRESULT YxGumboHtmlAttr::SetValue(const YxStrPieceA& value)
{
    if (!m_attr)
        return S_FALSE;
    YX_GUMBO_HEAP* heap = HeapOf(m_attr);
    if (!heap)
        return YX_E_INVALID_STATE;
    UINT length = value.m_p ? value.GetLength() : 0;
    // An empty value is stored as null, which GetValue returns as "" and the writer shows as the
    // name alone. The copy comes before the free, so value may point into the old text.
    char* copy = length ? CopyText(heap, value.m_p, length) : nullptr;
    Free(heap, const_cast<char*>(A(m_attr)->value));
    A(m_attr)->value = copy;
    return S_OK;
}

namespace {

// The declarations of a style value; the pieces point into the value.
HRESULT ParseStyle(const char* value, YxOptsArgsA& args)
{
    YxStrPieceA text(value, YX_SZ);
    HRESULT hr = YxOptsParseArgs(args, text, &YxOptsStyleCss);
    if (FAILED(hr))
        return hr;
    // Empty declarations (";;", a final ";") are no declarations at all.
    for (UINT i = args.GetCount(); i-- > 0;)
    {
        const CYxGen_Opts_ArgA& a = args[i];
        // A declaration with just a name or just a value stays. Going from the last index down
        // keeps the indexes still to come right after a removal.
        if (!(a.name.m_p && a.name.GetLength()) && !(a.value.m_p && a.value.GetLength()))
            args.RemoveAt(i);
    }
    return S_OK;
}

// An exact comparison, with case, unlike the search for attribute names.
bool NameIs(const YxStrPieceA& piece, const char* name, UINT length)
{
    return piece.m_p && piece.GetLength() == length && !memcmp(piece.m_p, name, length);
}

}  // namespace

// S_OK with an empty out means that the property is there without a value; S_FALSE means that it
// is missing. The piece points into the attribute's value, so it is valid only until SetValue or
// SetStyleProp changes that.
HRESULT YxGumboHtmlAttr::GetStyleProp(const char* name, YxStrPieceA& out) const
{
    out.Set("", YX_SZ);
    if (!m_attr || !name)
        return S_FALSE;
    YxOptsArgsA args;
    HRESULT hr = ParseStyle(GetValue(), args);
    if (FAILED(hr))
        return hr;
    UINT length = static_cast<UINT>(strlen(name));
    for (UINT i = 0; i < args.GetCount(); ++i)
        if (NameIs(args[i].name, name, length))
        {
            if (args[i].value.m_p)
                out = args[i].value;
            return S_OK;
        }
    return S_FALSE;
}

// Reads all declarations, changes or adds one and writes the whole value anew, so the others pass
// through the parser and writer of YxOpts too.
HRESULT YxGumboHtmlAttr::SetStyleProp(const char* name, const YxStrPieceA& value)
{
    if (!m_attr)
        return S_FALSE;
    if (!name || !*name)
        return E_INVALIDARG;
    // The declarations point into the old value, which SetValue frees: the
    // list is read from a copy.
    YxStrA old;
    HRESULT hr = old.Assign(GetValue());
    YxOptsArgsA args;
    if (SUCCEEDED(hr))
        hr = ParseStyle(old.GetBuffer() ? old.GetBuffer() : "", args);
    if (FAILED(hr))
        return hr;
    UINT length = static_cast<UINT>(strlen(name));
    // Only the first declaration of that name is changed, the same one that GetStyleProp reads.
    CYxGen_Opts_ArgA* found = nullptr;
    for (UINT i = 0; i < args.GetCount() && !found; ++i)
        if (NameIs(args[i].name, name, length))
            found = args.GetAt(i);
    if (!found)
    {
        // A new property goes after the existing ones.
        found = args.Add(&hr);
        if (!found)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        found->name.Set(name, length);
    }
    // An empty value is written as the name alone.
    if (value.m_p && value.GetLength())
        found->value = value;
    else
        found->value.Set("", 0);
    YxStrA text;
    // Until here the list points to the caller's name and value. The new text is complete before
    // SetValue frees the old one, so value may be a piece that GetStyleProp returned for this
    // attribute.
    hr = YxOptsWriteArgs(text, args, &YxOptsStyleCss, nullptr);
    if (FAILED(hr))
        return hr;
    return SetValue(YxStrPieceA(text.GetBuffer() ? text.GetBuffer() : "", text.GetLength()));
}

// --- node arrays -----------------------------------------------------------------------

YxGumboHtmlNode YxGumboHtmlNodes::GetNode(uint32_t index) const
{
    const YxGumboHtmlNode* n = GetAt(index);
    return n ? *n : YxGumboHtmlNode();
}

// Compares the holders one by one, so the cost grows with the array.
int YxGumboHtmlNodes::IndexOf(const YxGumboHtmlNode& node) const
{
    for (uint32_t i = 0, n = GetCount(); i < n; ++i)
        if (*GetAt(i) == node)
            return static_cast<int>(i);
    return -1;
}

// A node already in the array leaves it unchanged and gives YX_S_ALREADY_EXISTS. Each call
// searches the whole array first, which adds up when many nodes are collected.
HRESULT YxGumboHtmlNodes::AddUnique(const YxGumboHtmlNode& node)
{
    if (IndexOf(node) >= 0)
        return YX_S_ALREADY_EXISTS;
    HRESULT hr = S_OK;
    YxGumboHtmlNode* slot = Add(&hr);
    if (!slot)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    *slot = node;
    return S_OK;
}
