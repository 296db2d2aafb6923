// The document model's own view of gumbo's tree: the block list every
// document allocates from, and the steps of walks that need no recursion.
#pragma once

#include "YxGenI/GumboHtml.h"

#include <gumbo.h>

static_assert(GUMBO_TAG_UNKNOWN == YX_GUMBO_TAG_UNKNOWN, "the unknown tag of the gumbo build in use");

namespace YxGumbo {

// In front of every block of a document: the list links, the document, and a
// mark that tells its blocks from memory that is not one.
struct Block
{
    Block* prev;
    Block* next;
    YX_GUMBO_HEAP* heap;
    uint32_t magic;
};
static_assert(sizeof(Block) % 8 == 0, "blocks keep the heap's alignment");

// A block from the document's list; throws HRes(E_OUTOFMEMORY) when the heap
// has none. The bytes are zeroed.
void* Alloc(YX_GUMBO_HEAP* heap, size_t size);
// Null and memory that is not a block of this document are left alone.
void Free(YX_GUMBO_HEAP* heap, void* p);
// The document a block belongs to; null for memory that is not a block.
YX_GUMBO_HEAP* HeapOf(const void* p);
// A NUL-terminated copy in the document's list.
char* CopyText(YX_GUMBO_HEAP* heap, const char* text, size_t length);

inline GumboNode* Raw(const YxGumboHtmlNode& node) { return reinterpret_cast<GumboNode*>(node.GetRaw()); }
inline YxGumboHtmlNode Holder(GumboNode* node) { return YxGumboHtmlNode(reinterpret_cast<GumboInternalNode*>(node)); }

inline GumboVector* ChildrenOf(GumboNode* n)
{
    if (!n)
        return nullptr;
    switch (n->type)
    {
    case GUMBO_NODE_DOCUMENT: return &n->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: return &n->v.element.children;
    default: return nullptr;
    }
}

inline bool IsTextLike(const GumboNode* n) { return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE; }

// The node's place among its parent's children; -1 without a parent.
int PosInParent(const GumboNode* n);
GumboNode* FirstChild(const GumboNode* n);
GumboNode* NextSibling(const GumboNode* n);
// Document order within root's subtree (root itself is where it starts).
GumboNode* NextPreorder(const GumboNode* n, const GumboNode* root);
// The same, passing over n's own subtree.
GumboNode* NextPreorderSkip(const GumboNode* n, const GumboNode* root);

}  // namespace YxGumbo
