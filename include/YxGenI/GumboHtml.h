// The HTML document model over the gumbo parser: parse a text into a tree,
// walk and query it, change tags, texts, attributes and inline style
// properties, add nodes, and write the tree back as HTML or as plain text.
//
// Gumbo owns the tree; the holders here are one pointer each and copy as
// pointers. A holder with a null pointer is invalid: queries on it give empty
// texts, 0, -1 or invalid holders, changes S_FALSE, YX_E_UNSUPPORTED or
// YX_E_INVALID_STATE.
//
// Every block of a document (the parser's and those of the changes made here)
// comes from the framework heap through the document's own block list, and the
// document is freed by walking that list, never the tree: texts from other
// programs can nest elements as deep as they like. For the same reason every
// walk, output, trim, text query and selection runs without recursion. When
// the heap has no block left, the allocation throws HRes carrying
// E_OUTOFMEMORY; the running operation ends and the caller catches it. The
// blocks allocated until then stay in the document's list and are freed with
// it.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Str.h"

#include <objidl.h>

struct GumboInternalNode;
struct GumboInternalOutput;
struct YX_GUMBO_HEAP;

// The exception of an allocation that found no memory.
struct HRes
{
    HRESULT hr;
    explicit HRes(HRESULT code) : hr(code) {}
};

// Parse builds no element below this depth: start tags that would open one
// are left out (their content is kept, in the deepest element), so that a
// hostile document costs the parser time in proportion to its length.
#define YX_GUMBO_MAX_DEPTH 400u

// Node kinds (gumbo's).
#define YX_GUMBO_NODE_DOCUMENT 0u
#define YX_GUMBO_NODE_ELEMENT 1u
#define YX_GUMBO_NODE_TEXT 2u
#define YX_GUMBO_NODE_CDATA 3u
#define YX_GUMBO_NODE_COMMENT 4u
#define YX_GUMBO_NODE_WHITESPACE 5u
#define YX_GUMBO_NODE_TEMPLATE 6u

// Gumbo's tag number of every element it has no name for (GUMBO_TAG_UNKNOWN
// of the gumbo build in use; the unit checks that they agree).
#define YX_GUMBO_TAG_UNKNOWN 153u

// TrimText flags and its answer when no text is left.
#define YX_GUMBO_TRIM_LEADING 0x1u
#define YX_GUMBO_TRIM_TRAILING 0x2u
#define YX_GUMBO_TRIM_COLLECT 0x80000000u  // the cut pieces go to the two strings

// Walk flags.
#define YX_GUMBO_WALK_SELF 0x1u       // Enter before and Leave after the node
#define YX_GUMBO_WALK_CHILDREN 0x2u   // the children of a document, element or template
#define YX_GUMBO_WALK_RECURSIVE 0x4u  // the children with flags 7 (else 1)
#define YX_GUMBO_WALK_ALL 0x7u

class YxGumboHtmlNode;
class YxGumboHtmlAttr;
class YxGumboHtmlNodes;

// A node's children or an element's attributes (not owned).
class YxGumboVectorRef
{
public:
    YxGumboVectorRef() : m_vec(nullptr), m_owner(nullptr) {}
    YxGumboVectorRef(void* vector, GumboInternalNode* owner) : m_vec(vector), m_owner(owner) {}

    bool IsValid() const { return m_vec != nullptr; }
    // 0 without a vector.
    uint32_t GetCount() const;
    // Invalid holders out of range (or for the other kind of vector).
    YxGumboHtmlNode GetAt(uint32_t index) const;
    YxGumboHtmlAttr GetAttrAt(uint32_t index) const;

    // The first attribute whose name equals name ignoring case; -1 when none.
    int FindAttrIndex(const char* name, UINT length = YX_SZ) const;
    YxGumboHtmlAttr FindAttr(const char* name, UINT length = YX_SZ) const;
    // Appends an attribute with a copy of the name and no value (out, when
    // given, receives it). YX_E_INVALID_STATE without a vector, E_INVALIDARG
    // for an empty name.
    HRESULT AddAttr(const YxStrPieceA& name, YxGumboHtmlAttr* out = nullptr);
    // YX_E_INVALID_STATE without a vector, E_INVALIDARG out of range.
    HRESULT RemoveAttrAt(uint32_t index);
    HRESULT RemoveAllAttrs();

private:
    void* m_vec;                 // a GumboVector
    GumboInternalNode* m_owner;  // the node that holds it
};

class YxGumboHtmlAttr
{
public:
    YxGumboHtmlAttr() : m_attr(nullptr) {}
    explicit YxGumboHtmlAttr(void* attr) : m_attr(attr) {}

    bool IsValid() const { return m_attr != nullptr; }
    void* GetRaw() const { return m_attr; }
    // "" for an invalid holder (or no value).
    const char* GetName() const;
    const char* GetValue() const;
    // S_FALSE for an invalid holder; an empty piece leaves no value.
    HRESULT SetValue(const YxStrPieceA& value);
    // The value of the style declaration of that name (exact), read as
    // "name:value" declarations separated by ";"; empty when absent.
    HRESULT GetStyleProp(const char* name, YxStrPieceA& out) const;
    // Sets (or appends) the declaration and writes the list back compact:
    // "a:1;b;c:x" (a name alone when its value is empty).
    HRESULT SetStyleProp(const char* name, const YxStrPieceA& value);

private:
    void* m_attr;  // a GumboAttribute
};

class YxGumboHtmlNode
{
public:
    // The walk's visitor: a non-zero answer stops the walk and is its result.
    class Walker
    {
    public:
        virtual int Enter(const YxGumboHtmlNode& node) = 0;
        virtual int Leave(const YxGumboHtmlNode& node) = 0;

    protected:
        ~Walker() {}
    };

    // The caller's hooks of HTML output; a failure stops the output with it.
    // The hook decides any escaping of texts and values.
    class DeParsePrepare
    {
    public:
        virtual HRESULT OnNode(const YxGumboHtmlNode& node) = 0;
        virtual HRESULT OnAttrValue(const YxGumboHtmlNode& node, const YxGumboHtmlAttr& attr, YxStrA& value) = 0;
        virtual HRESULT OnText(const YxGumboHtmlNode& node, YxStrA& text) = 0;

    protected:
        ~DeParsePrepare() {}
    };

    YxGumboHtmlNode() : m_node(nullptr) {}
    explicit YxGumboHtmlNode(GumboInternalNode* node) : m_node(node) {}
    YxGumboHtmlNode(const YxGumboHtmlNode& other) = default;
    YxGumboHtmlNode& operator=(const YxGumboHtmlNode& other) = default;
    bool operator==(const YxGumboHtmlNode& other) const { return m_node == other.m_node; }
    bool operator!=(const YxGumboHtmlNode& other) const { return m_node != other.m_node; }

    GumboInternalNode* GetRaw() const { return m_node; }
    bool IsValid() const { return m_node != nullptr; }
    bool IsElement() const { return GetKind() == YX_GUMBO_NODE_ELEMENT; }
    // 0 for an invalid holder.
    uint32_t GetKind() const;
    YxGumboHtmlNode GetParent() const;
    // -1 for an invalid holder.
    int GetIndex() const;
    // Of a document, element or template node; invalid for the others.
    YxGumboVectorRef GetChildren() const;
    // Of an element (or template); invalid for the others.
    YxGumboVectorRef GetAttrs() const;
    // YX_GUMBO_TAG_UNKNOWN for any node but an element.
    uint32_t GetTag() const;
    // A known tag's lower-case name; for the unknown tag the name given by
    // SetTag, else the name as the source wrote it; "" for other nodes.
    YxStrPieceA& GetTagName(YxStrPieceA& out) const;
    // The text of a text or whitespace node; "" otherwise.
    const char* GetText() const;
    // Appends the texts of the element's direct text and whitespace children;
    // for any other node the string is set to "".
    YxStrA& GetOwnText(YxStrA& out, HRESULT& hr) const;
    // Appends the texts of every text and whitespace node under the node, in
    // document order.
    YxStrA& GetAllText(YxStrA& out, HRESULT& hr) const;

    // YX_E_UNSUPPORTED unless an element; for YX_GUMBO_TAG_UNKNOWN the name is
    // kept as the element's own (an empty name writes no tags at all).
    HRESULT SetTag(uint32_t tag, const YxStrPieceA& name);
    // For a text or whitespace node (null leaves no text); S_FALSE otherwise.
    HRESULT SetText(const char* text, UINT length = YX_SZ);
    // A new element (tag unknown, nothing in it), text or whitespace node in
    // parent: before (or after) ref when ref is valid (then in ref's parent),
    // else at the end. Invalid for any other kind or a parent without children.
    static YxGumboHtmlNode InsertNew(const YxGumboHtmlNode& parent, uint32_t kind, const YxGumboHtmlNode& ref,
                                     bool after);
    // Cuts characters of the set from the start and/or end of the text under
    // the node; S_OK while text remains, YX_S_NOTHING_LEFT when none does.
    HRESULT TrimText(uint32_t flags, const char* set, UINT setLength, YxStrA* leading, YxStrA* trailing);

    int Walk(Walker& walker, uint32_t flags) const;
    // E_INVALIDARG for a null stream. quote '"': values in double quotes (a
    // double quote inside becomes a single one); any other: single quotes.
    // prepare may be null (nothing changed).
    HRESULT DeParse(ISequentialStream* stm, uint32_t flags, DeParsePrepare* prepare, char quote) const;
    HRESULT DeParseAsText(ISequentialStream* stm, uint32_t flags) const;
    // The quote the source wrote the first quoted first attribute in; 0 when none.
    char GetOrigQuoteChar() const;

    // CSS selection under the node (the node itself included). Nothing is done
    // while hr holds a failure; a syntax error leaves MK_E_SYNTAX there.
    YxGumboHtmlNode SelectFirst(const char* selector, HRESULT& hr) const;
    HRESULT SelectAll(const char* selector, HRESULT& hr, YxGumboHtmlNodes& out) const;

private:
    GumboInternalNode* m_node;
};

// Node arrays (selection results).
class YxGumboHtmlNodes : public YxArrDataT<YxGumboHtmlNode, YxArrDataInfoStdT<YxGumboHtmlNode, 5, 0>>
{
public:
    // Invalid holder out of range.
    YxGumboHtmlNode GetNode(uint32_t index) const;
    bool IsNotEmpty() const { return GetCount() != 0; }
    int IndexOf(const YxGumboHtmlNode& node) const;
    // YX_S_ALREADY_EXISTS (nothing added) when the node is there already.
    HRESULT AddUnique(const YxGumboHtmlNode& node);
};

class YxGumboHtmlDoc
{
public:
    YxGumboHtmlDoc() : m_heap(nullptr) {}
    ~YxGumboHtmlDoc() { Free(); }
    YxGumboHtmlDoc(const YxGumboHtmlDoc&) = delete;
    YxGumboHtmlDoc& operator=(const YxGumboHtmlDoc&) = delete;

    // A copy of the text is parsed (the tree points into it). E_FAIL when no
    // tree results; the document held before is freed first.
    HRESULT Parse(const char* text, UINT length = YX_SZ);
    void Free();
    bool IsValid() const;
    // The root element (html); invalid when empty.
    YxGumboHtmlNode GetRoot() const;
    YxGumboHtmlNode GetDocument() const;
    // Blocks the document holds now (the tests' view of the block list).
    uint32_t GetBlockCount() const;

private:
    YX_GUMBO_HEAP* m_heap;
};

// The heap calls behind every block of the documents: the framework heap, or
// a test's replacement pair (both null restore the heap). Returns the previous
// allocation call.
typedef void* (*YxGumboAllocFn)(uint32_t size);
typedef void (*YxGumboFreeFn)(void* block);
YxGumboAllocFn YxGumboSetHeapFns(YxGumboAllocFn alloc, YxGumboFreeFn free);
