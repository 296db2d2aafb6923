// The JSON holder: one value of a JSON document read as a tree.
//
// `YxJson` holds one reference to a parsed value; a holder that receives a
// member from another shares it (a reference is taken), so any holder keeps
// the whole document alive. Objects are walked member by member, in the order
// of the document; scalars are handed out as tagged values. Where a JSON text
// is read into a property storage instead, the option-text reader's JSON style
// (Opts.h) does it.
//
// The members taking `HRESULT& hr` are chained: they do nothing while hr holds
// a failure, store their own result there and return it.
//
// The parser limits nesting to 2048 levels, so a hostile document fails with
// MK_E_SYNTAX instead of exhausting the stack.
#pragma once

#include "YxGenI/Val.h"

#include <stddef.h>

struct json_t;

// GetKind
#define YX_JSONKIND_NONE 0u    // nothing held
#define YX_JSONKIND_OBJECT 1u  // an object
#define YX_JSONKIND_ARRAY 2u   // an array
#define YX_JSONKIND_OTHER 3u   // a string, number, true, false or null

class YxJson
{
public:
    // The state of a walk over one object's members. It points into the
    // document: it stays valid while a holder keeps the document.
    class MemberIter
    {
    public:
        MemberIter() : m_cur(nullptr), m_prev(nullptr) {}

        // The current member's key (UTF-8, owned by the document); null
        // before the first step and after the last.
        const char* GetKey() const;
        // The current member's value shared into out. YX_E_INVALID_STATE
        // (out emptied) without a current member.
        HRESULT GetValue(HRESULT& hr, YxJson& out) const;

    private:
        friend class YxJson;
        void* m_cur;   // the current member, null before the first step and at the end
        void* m_prev;  // the member before it: tells the end apart from the start
    };

    YxJson() : m_val(nullptr) {}
    ~YxJson();
    YxJson(const YxJson&) = delete;
    YxJson& operator=(const YxJson&) = delete;

    // Drops the held value and parses the text: any value at the top level,
    // text after the first value ignored, NUL characters allowed inside
    // strings. E_INVALIDARG for a null text, MK_E_SYNTAX for text that is not
    // JSON (also nesting beyond 2048 levels, an integer beyond 64 bits, a cut
    // document). The holder is empty after a failure.
    HRESULT Load(const char* text, size_t length);
    // Drops the held value.
    void Clear();

    // YX_JSONKIND_*.
    uint32_t GetKind() const;

    // The object member with that key shared into out (out may be this
    // holder). YX_E_NOT_FOUND when this is not an object or has no such
    // member, YX_E_INVALID_STATE without a held value; out is emptied on
    // either.
    HRESULT GetMember(const char* key, HRESULT& hr, YxJson& out) const;
    // Steps the walk: the first call goes to the first member, later ones to
    // the next. S_OK while a member is current, S_FALSE at the end (and for a
    // value that is not an object); YX_E_INVALID_STATE without a held value.
    HRESULT NextMember(MemberIter& iter) const;

    // The held scalar into dst. An empty dst takes the scalar's own kind:
    // a string as a borrowed UTF-8 piece of the document's text
    // (YX_VALKIND_STRA_REF, zero-terminated, its length counting any NUL inside;
    // valid while a holder keeps the document), an integer as YX_VALKIND_I64, a
    // real as YX_VALKIND_DOUBLE, true and false as YX_VALKIND_BOOL. A dst of another kind gets the
    // scalar converted (YxValConvert), and its failure. Null empties dst and
    // sets its flag word to YX_VAL_F_NULL. Objects and arrays give
    // YX_E_JSON_NOT_SCALAR; no held value YX_E_INVALID_STATE.
    HRESULT GetVal(HRESULT& hr, YX_VAL* dst) const;

private:
    // Takes a reference to v (null allowed) before dropping the held one, so
    // that v may be a part of the held value.
    void Share(json_t* v);

    json_t* m_val;
};
