// CSS selectors over the HTML document model: a small recursive-descent
// parser turns a selector text into a tree of counted selector objects, and
// matching asks that tree about one node at a time. The selection functions
// themselves are YxGumboHtmlNode::SelectFirst and SelectAll.
#pragma once

#include "YxGenI/GumboHtml.h"
#include "YxGenI/SmartPtr.h"

// The simple selectors (and the base of all the others).
class CCssSelector : public YxOad
{
public:
    enum Kind : uint32_t
    {
        kUniversal = 0,
        kEmpty = 1,
        kOnlyChild = 2,
        kNthChild = 3,
        kTag = 4,
    };

    explicit CCssSelector(uint32_t kind) : m_kind(kind) {}
    virtual ~CCssSelector() {}

    // False at once while hr holds a failure; a failure while matching goes there.
    virtual bool Match(const YxGumboHtmlNode& node, HRESULT& hr) const;

    uint32_t m_kind;
    uint8_t m_ofType = 0;  // nth and only child: count the siblings of the node's tag only
    int32_t m_a = 0;       // nth child: positions a*n + b
    int32_t m_b = 0;
    uint8_t m_last = 0;  // nth child: count from the last sibling
    uint32_t m_tag = 0;  // tag: gumbo's tag number
};

class CUnaryCssSelector : public CCssSelector
{
public:
    enum UnaryKind : uint32_t
    {
        kNot = 0,
        kHasDescendant = 1,
        kHasChild = 2,
    };
    CUnaryCssSelector(uint32_t kind, CCssSelector* sub) : CCssSelector(kind), m_sub(sub, true) {}
    bool Match(const YxGumboHtmlNode& node, HRESULT& hr) const override;

    YxP<CCssSelector, IUnknown> m_sub;
};

class CBinaryCssSelector : public CCssSelector
{
public:
    enum BinaryKind : uint32_t
    {
        kUnion = 0,
        kIntersection = 1,
        kChild = 2,
        kDescendant = 3,
        kSibling = 4,
    };
    CBinaryCssSelector(uint32_t kind, CCssSelector* first, CCssSelector* second, bool adjacent)
        : CCssSelector(kind), m_first(first, true), m_second(second, true), m_adjacent(adjacent ? 1 : 0)
    {}
    bool Match(const YxGumboHtmlNode& node, HRESULT& hr) const override;

    YxP<CCssSelector, IUnknown> m_first;
    YxP<CCssSelector, IUnknown> m_second;
    uint8_t m_adjacent;  // sibling: the nearest preceding element only
};

class CAttributeCssSelector : public CCssSelector
{
public:
    enum AttrKind : uint32_t
    {
        kExists = 0,
        kEquals = 1,
        kIncludes = 2,
        kDashMatch = 3,
        kPrefix = 4,
        kSuffix = 5,
        kSubstring = 6,
    };
    explicit CAttributeCssSelector(uint32_t kind) : CCssSelector(kind) {}
    bool Match(const YxGumboHtmlNode& node, HRESULT& hr) const override;

    YxStrA m_name;
    YxStrA m_value;
};

class CTextCssSelector : public CCssSelector
{
public:
    enum TextKind : uint32_t
    {
        kOwnTextContains = 0,
        kTextContains = 1,
    };
    explicit CTextCssSelector(uint32_t kind) : CCssSelector(kind) {}
    bool Match(const YxGumboHtmlNode& node, HRESULT& hr) const override;

    YxStrA m_text;  // already lower-cased
};

typedef YxP<CCssSelector, IUnknown> YxCssSelectorP;

// One parse of a selector text (a group: selectors joined by ",").
class YxCssParser
{
public:
    YxCssParser() {}
    YxCssParser(const YxCssParser&) = delete;
    YxCssParser& operator=(const YxCssParser&) = delete;

    // MK_E_SYNTAX with the message in the error list ("<message> at: <offset>"),
    // E_OUTOFMEMORY, or S_OK and the selector. A character the grammar cannot
    // go on with ends the parse there without error.
    HRESULT Parse(const char* text, UINT length, YxCssSelectorP& out);

    uint32_t GetErrorCount() const { return m_errors.GetCount(); }
    const YxStrA* GetError(uint32_t index) const { return m_errors.GetAt(index); }

private:
    friend struct YxCssGrammar;
    YxStrA m_text;
    uint32_t m_pos = 0;
    YxArrDataT<YxStrA, YxArrStrInfoA> m_errors;
};
