// The JSON holder over jansson.
#include "YxGenI/Json.h"

#include <jansson.h>
#include <string.h>

namespace {

// json_loadb's decoding flags: any value at the top level, no check for text
// after it, NUL characters inside strings.
const size_t kLoadFlags = JSON_DISABLE_EOF_CHECK | JSON_DECODE_ANY | JSON_ALLOW_NUL;
static_assert(kLoadFlags == 0x16, "the holder's decoding flags");

// jansson reports a null buffer as "wrong arguments" and gives it line -1 as
// it does to failures of its own (no memory); the text is tested first.
HRESULT LoadError(const json_error_t& err)
{
    if (!err.text[0])
        return S_OK;
    if (strcmp(err.text, "wrong arguments") == 0)
        return E_INVALIDARG;
    if (err.line == -1)
        return E_FAIL;
    return MK_E_SYNTAX;
}

}  // namespace

YxJson::~YxJson() { json_decref(m_val); }

void YxJson::Clear() { Share(nullptr); }

void YxJson::Share(json_t* v)
{
    // The reference to v comes first: v may be a member of the value dropped.
    json_t* old = m_val;
    m_val = json_incref(v);
    json_decref(old);
}

HRESULT YxJson::Load(const char* text, size_t length)
{
    Clear();
    json_error_t err;
    err.text[0] = 0;
    m_val = json_loadb(text, length, kLoadFlags, &err);
    if (m_val)
        return S_OK;
    return LoadError(err);
}

uint32_t YxJson::GetKind() const
{
    if (!m_val)
        return YX_JSONKIND_NONE;
    if (json_is_object(m_val))
        return YX_JSONKIND_OBJECT;
    if (json_is_array(m_val))
        return YX_JSONKIND_ARRAY;
    return YX_JSONKIND_OTHER;
}

HRESULT YxJson::GetMember(const char* key, HRESULT& hr, YxJson& out) const
{
    if (FAILED(hr))
        return hr;
    if (!m_val)
    {
        out.Clear();
        return hr = YX_E_INVALID_STATE;
    }
    json_t* member = key ? json_object_get(m_val, key) : nullptr;
    out.Share(member);
    return hr = member ? S_OK : YX_E_NOT_FOUND;
}

HRESULT YxJson::NextMember(MemberIter& iter) const
{
    if (!m_val)
        return YX_E_INVALID_STATE;
    if (!iter.m_cur && !iter.m_prev)
        iter.m_cur = json_object_iter(m_val);
    else if (iter.m_cur)
    {
        iter.m_prev = iter.m_cur;
        iter.m_cur = json_object_iter_next(m_val, iter.m_cur);
    }
    // Past the end (current null, previous set) the walk stays there instead
    // of starting over.
    return iter.m_cur ? S_OK : S_FALSE;
}

const char* YxJson::MemberIter::GetKey() const { return m_cur ? json_object_iter_key(m_cur) : nullptr; }

HRESULT YxJson::MemberIter::GetValue(HRESULT& hr, YxJson& out) const
{
    if (FAILED(hr))
        return hr;
    if (!m_cur)
    {
        out.Clear();
        return hr = YX_E_INVALID_STATE;
    }
    out.Share(json_object_iter_value(m_cur));
    return hr = S_OK;
}

HRESULT YxJson::GetVal(HRESULT& hr, YX_VAL* dst) const
{
    if (FAILED(hr))
        return hr;
    if (!dst)
        return hr = E_INVALIDARG;
    if (!m_val)
        return hr = YX_E_INVALID_STATE;

    YX_VAL t;
    switch (json_typeof(m_val))
    {
    case JSON_OBJECT:
    case JSON_ARRAY: return hr = YX_E_JSON_NOT_SCALAR;
    case JSON_STRING:
    {
        // The length jansson keeps: the text may hold NUL characters.
        size_t len = json_string_length(m_val);
        if (len > YX_STRPIECE_LEN_MASK)
            return hr = YX_E_SIZE_LIMIT;
        t.kind = YX_VALKIND_STRA_REF;
        t.data.piece.ptr = json_string_value(m_val);
        t.data.piece.len = YxStrPieceMakeLen(static_cast<uint32_t>(len), true);
        break;
    }
    case JSON_INTEGER:
        t.kind = YX_VALKIND_I64;
        t.data.i64 = json_integer_value(m_val);
        break;
    case JSON_REAL:
        t.kind = YX_VALKIND_DOUBLE;
        t.data.d = json_real_value(m_val);
        break;
    case JSON_TRUE:
    case JSON_FALSE:
        t.kind = YX_VALKIND_BOOL;
        t.data.bv = json_is_true(m_val) ? 1 : 0;
        break;
    case JSON_NULL:
        dst->Reset();
        dst->flags = YX_VAL_F_NULL;
        return hr = S_OK;
    default: return hr = E_NOTIMPL;
    }
    // The piece stays borrowed: it points into the document, which outlives
    // the call only through a holder, as documented.
    hr = YxValAssign(dst, dst->kind, &t, YX_OBJOP_SET | YX_VALOP_KEEPREF, YX_VALLEVEL_ALL, nullptr);
    return hr;
}
