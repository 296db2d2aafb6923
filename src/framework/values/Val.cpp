// Layout operations of the tagged value: release, kind change, data access and
// the typed accessors.
#include "YxGenI/Val.h"

#include "YxGenI/Disp.h"

// The size of what the data union itself holds, not of the text or block it points to: an owned
// string counts as one pointer. An unknown kind gives 0.
uint32_t YxValKindSize(uint32_t kind)
{
    switch (kind)
    {
    case YX_VALKIND_BOOL:
    case YX_VALKIND_I8:
    case YX_VALKIND_U8: return 1;
    case YX_VALKIND_I16:
    case YX_VALKIND_U16: return 2;
    case YX_VALKIND_I32:
    case YX_VALKIND_U32:
    case YX_VALKIND_FLOAT:
    case YX_VALKIND_ERROR: return 4;
    case YX_VALKIND_I64:
    case YX_VALKIND_U64:
    case YX_VALKIND_DOUBLE:
    case YX_VALKIND_TIME:
    case YX_VALKIND_TIME_2:
    case YX_VALKIND_TIME_3: return 8;
    case YX_VALKIND_BYTES:
    case YX_VALKIND_STRA:
    case YX_VALKIND_STRW: return sizeof(void*);
    case YX_VALKIND_BYTES_REF:
    case YX_VALKIND_STRA_REF:
    case YX_VALKIND_STRW_REF: return 8;
    default: break;
    }
    if (YxValIsObjKind(kind) || YxValIsArrKind(kind))
        return sizeof(void*);
    if (YxValIsRecKind(kind))
        return 8;
    return 0;
}

// Gives up whatever the data owns, judged by kind alone. Scalars and borrowed pieces own nothing
// and are left as they are, so callers that need zeroed data clear it themselves, as YxValFreeData
// does.
void YxValReleaseData(uint32_t kind, YX_VAL_DATA* data)
{
    if (!data)
        return;
    if (YxValIsObjKind(kind) || YxValIsArrKind(kind))
    {
        // The field is emptied before Release, because releasing the last reference can run code
        // that reaches this value again; it must not find the dying object.
        IUnknown* unk = data->unk;
        data->unk = nullptr;
        if (unk)
            unk->Release();
        return;
    }
    if (YxValIsRecKind(kind))
    {
        // A record is released through the interface found offset bytes into it: with obj at
        // 0x1000 and offset 0x20, Release is called at 0x1020. Both parts are read before the data
        // is zeroed.
        void* obj = data->rec.obj;
        uint32_t offset = data->rec.offset;
        data->u64 = 0;
        if (obj)
            reinterpret_cast<IUnknown*>(static_cast<char*>(obj) + offset)->Release();
        return;
    }
    switch (kind)
    {
    case YX_VALKIND_BYTES:
    case YX_VALKIND_STRA:
    case YX_VALKIND_STRW:
        // The block header says whether it is wiped.
        data->p = YxBsobFree(data->p);
        break;
    default: break;
    }
}

// Releases the data and clears the flags but leaves val->kind alone; Reset and ChangeKind set the
// kind afterwards.
void YxValFreeData(uint32_t kind, YX_VAL* val)
{
    if (!val)
        return;
    YxValReleaseData(kind, &val->data);
    val->data.u64 = 0;
    val->flags = 0;
}

// The mask only says which old flags to drop; bits are set whether or not the mask covers them.
// Flags 5 with mask 4 and bits 2 become 1 | 2 = 3.
void YxValUpdateOwnership(uint32_t kind, uint32_t* flags, YX_VAL_DATA* data, uint32_t bits, uint32_t mask)
{
    if (!flags)
        return;
    *flags = bits | (*flags & ~mask);
    // A null value carries no data. This looks at the resulting flags, so a null mark that was
    // there before and survives the mask also drops the data.
    if ((*flags & YX_VAL_F_NULL) && data)
    {
        YxValReleaseData(kind, data);
        data->u64 = 0;
    }
}

YX_VAL::~YX_VAL() { YxValFreeData(kind, this); }

void YX_VAL::Reset()
{
    YxValFreeData(kind, this);
    kind = YX_VALKIND_EMPTY;
}

// With an unchanged kind this returns S_FALSE and keeps both data and flags; only a real change
// empties the value. Callers that need it emptied in any case use Reset.
HRESULT YX_VAL::ChangeKind(uint32_t newKind)
{
    if (kind == newKind)
        return S_FALSE;
    YxValFreeData(kind, this);
    kind = newKind;
    return S_OK;
}

HRESULT YX_VAL::ResetToKind(uint32_t newKind)
{
    // S_FALSE counts as success here, so the assignment below runs even when the kind was right
    // already.
    HRESULT hr = ChangeKind(newKind);
    if (FAILED(hr))
        return hr;
    return YxValAssign(this, newKind, this, YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr);
}

// For scalars and times the result points into the value itself, so it is good only while the
// value stays in place. For strings and bytes it is the block or the borrowed text. Objects,
// arrays and records give null.
void* YxValGetData(uint32_t kind, const YX_VAL* val)
{
    if (!val)
        return nullptr;
    YX_VAL* v = const_cast<YX_VAL*>(val);
    if (kind == YX_VALKIND_BOOL || YxValIsIntKind(kind) || kind == YX_VALKIND_FLOAT || kind == YX_VALKIND_DOUBLE ||
        YxValIsTimeKind(kind))
        return v->data.b;
    switch (kind)
    {
    case YX_VALKIND_BYTES:
    case YX_VALKIND_STRA:
    case YX_VALKIND_STRW: return v->data.p;
    case YX_VALKIND_BYTES_REF:
    case YX_VALKIND_STRA_REF:
    case YX_VALKIND_STRW_REF: return const_cast<void*>(v->data.piece.ptr);
    default: return nullptr;
    }
}

// Size in bytes, not characters. The terminator is added on request for strings, but an owned byte
// block always reports its plain size.
uint32_t YxValGetDataSize(uint32_t kind, const YX_VAL* val, bool withTerminator)
{
    if (!val)
        return 0;
    switch (kind)
    {
    case YX_VALKIND_BYTES: return YxBsobGetSize(val->data.p);
    case YX_VALKIND_STRA:
    {
        UINT size = YxBsobGetSize(val->data.p);
        // A string without a block reports 0 even when the terminator is asked for, as there is
        // none to copy.
        if (!size)
            return 0;
        // Reads the data field in place as a string holder, which relies on that holder having the
        // layout of a bare pointer.
        UINT len = reinterpret_cast<const YxStrA*>(&val->data)->GetLength();
        return len + (withTerminator ? 1 : 0);
    }
    case YX_VALKIND_STRW:
    {
        UINT size = YxBsobGetSize(val->data.p);
        if (!size)
            return 0;
        UINT len = reinterpret_cast<const YxStrW*>(&val->data)->GetLength();
        return 2 * len + (withTerminator ? 2 : 0);
    }
    case YX_VALKIND_BYTES_REF:
    case YX_VALKIND_STRA_REF:
    case YX_VALKIND_STRW_REF:
    {
        uint32_t charSize = kind == YX_VALKIND_STRW_REF ? 2 : 1;
        uint32_t len = val->data.piece.len;
        // The unknown-length marker is tested on the raw word, before YxStrPieceLenOf strips the
        // extra bits. Only then is the text scanned for its terminator.
        if (len == YX_STRPIECE_LEN_UNKNOWN)
        {
            const void* p = val->data.piece.ptr;
            len = charSize == 2 ? YxStrLenW(static_cast<const wchar_t*>(p)) : YxStrLenA(static_cast<const char*>(p));
        }
        else
        {
            len = YxStrPieceLenOf(len);
        }
        // A wide piece of 3 characters with its terminator takes (3 + 1) * 2 = 8 bytes.
        return (len + (withTerminator ? 1 : 0)) * charSize;
    }
    default: return YxValIsFixedKind(kind) ? YxValKindSize(kind) : 0;
    }
}

// For strings, byteSize is taken to include the terminator: 12 bytes of wide text are 12 / 2 - 1 =
// 5 characters. Sizes too small for a terminator give 0, as the unsigned subtraction would
// otherwise wrap.
uint32_t YxValCharCount(uint32_t kind, uint32_t byteSize)
{
    switch (kind)
    {
    case YX_VALKIND_BYTES:
    case YX_VALKIND_BYTES_REF: return byteSize;
    case YX_VALKIND_STRA:
    case YX_VALKIND_STRA_REF: return byteSize ? byteSize - 1 : 0;
    case YX_VALKIND_STRW:
    case YX_VALKIND_STRW_REF: return byteSize > 1 ? byteSize / 2 - 1 : 0;
    default: return 0;
    }
}

// Accepts an owned block or a borrowed piece. The result borrows the value's memory and ends with
// it. On failure the piece is not written, which GetBinPiece uses for its empty default.
HRESULT YxValGetBinPiece(YxBinPiece* piece, uint32_t kind, const YX_VAL* val)
{
    if (!piece || !val || YxValOwnedKind(kind) != YX_VALKIND_BYTES)
        return E_INVALIDARG;
    if (kind == YX_VALKIND_BYTES)
    {
        piece->text = val->data.p;
        piece->len = YxBsobGetSize(val->data.p);  // never more than the length bits
    }
    else
    {
        piece->text = val->data.piece.ptr;
        piece->len = val->data.piece.len;
    }
    return S_OK;
}

void* YX_VAL::GetData() const { return YxValGetData(kind, this); }

uint32_t YX_VAL::GetDataSize(bool withTerminator) const { return YxValGetDataSize(kind, this, withTerminator); }

namespace {

// The in-place check of the getters: passes without converting anything.
bool PassesKind(const YX_VAL* v, uint32_t wanted)
{
    return SUCCEEDED(
        YxValAssign(const_cast<YX_VAL*>(v), wanted, const_cast<YX_VAL*>(v), YX_OBJOP_GET, YX_VALLEVEL_ALL, nullptr));
}

YxStrPieceA EmptyPieceA()
{
    YxStrPieceA p;
    p.m_p = nullptr;
    p.m_len = 0;
    return p;
}

YxStrPieceW EmptyPieceW()
{
    YxStrPieceW p;
    p.m_p = nullptr;
    p.m_len = 0;
    return p;
}

// Builds the temporary of a setter and assigns it. The temporary owns what it
// holds, so an object put into it gets a reference of its own.
HRESULT AssignTemp(YX_VAL* target, YX_VAL& temp, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    if (!target)
        return E_INVALIDARG;
    // The operation comes from op alone and everything else from modifiers alone, so stray bits in
    // either argument cannot change the other's part.
    YX_VALOP word = (modifiers & ~YX_OBJOP_MASK) | (op & YX_OBJOP_MASK);
    return YxValAssign(target, temp.kind, &temp, word, YX_VALLEVEL_ALL, ctx);
}

// Owns the block from the moment of the call: without a target it is freed here, so the caller
// must not free it after an error.
HRESULT TakeString(YX_VAL* target, uint32_t kind, void* block, uint32_t newFlags)
{
    if (!target)
    {
        YxBsobFree(block);
        return E_INVALIDARG;
    }
    target->Reset();
    target->kind = kind;
    target->data.p = block;
    // The secure flag follows the block's own wipe setting, whatever the caller passed in
    // newFlags.
    target->flags = newFlags | (YxBsobIsWipeOnFree(block) ? YX_VAL_F_SECURE : 0);
    return S_OK;
}

}  // namespace

// The getters below hand out the field directly once the check for the wanted kind passes;
// otherwise the caller gets its default.
bool YX_VAL::GetBool(bool def) const { return PassesKind(this, YX_VALKIND_BOOL) ? data.bv != 0 : def; }

uint32_t YX_VAL::GetUInt32(uint32_t def) const { return PassesKind(this, YX_VALKIND_U32) ? data.u32 : def; }

uint64_t YX_VAL::GetUInt64(uint64_t def) const { return PassesKind(this, YX_VALKIND_U64) ? data.u64 : def; }

IYxDisp* YX_VAL::GetDisp(IYxDisp* def) const
{
    // No reference is added: the caller borrows the pointer from this value and must add its own
    // to keep it longer. GetObj does the same.
    return PassesKind(this, YX_VALKIND_DISP) ? static_cast<IYxDisp*>(data.p) : def;
}

IUnknown* YX_VAL::GetObj(IUnknown* def) const { return PassesKind(this, YX_VALKIND_UNK) ? data.unk : def; }

YxStrPieceA YX_VAL::GetStrPieceA() const
{
    YxStrPieceA p = EmptyPieceA();
    p.SetFromVal(*this);
    return p;
}

YxStrPieceW YX_VAL::GetStrPieceW() const
{
    YxStrPieceW p = EmptyPieceW();
    p.SetFromVal(*this);
    return p;
}

// An empty value is turned into an array value of the wanted kind first, so this getter can change
// the value. The array returned is borrowed.
IYxArr* YX_VAL::GetArr(uint32_t elemKind)
{
    uint32_t wanted = YX_VALKIND_ARR | elemKind;
    if (kind == YX_VALKIND_EMPTY)
        ChangeKind(wanted);
    return PassesKind(this, wanted) ? static_cast<IYxArr*>(data.p) : nullptr;
}

// Moves the text out without copying. Only an owned narrow string qualifies; any other kind yields
// an empty result and stays untouched.
YxStrA YX_VAL::DetachStrA()
{
    YxStrA s;
    if (kind == YX_VALKIND_STRA)
    {
        s.Attach(static_cast<char*>(data.p));
        // Ownership has passed to s; a pointer left here would be freed a second time by the
        // destructor.
        data.p = nullptr;
    }
    return s;
}

YxStrW YX_VAL::DetachStrW()
{
    YxStrW s;
    if (kind == YX_VALKIND_STRW)
    {
        s.Attach(static_cast<wchar_t*>(data.p));
        data.p = nullptr;
    }
    return s;
}

HRESULT YX_VAL::SetBool(bool v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_BOOL);
    t.data.bv = v ? 1 : 0;
    return AssignTemp(this, t, op, modifiers, ctx);
}

HRESULT YX_VAL::SetUInt32(uint32_t v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_U32);
    t.data.u32 = v;
    return AssignTemp(this, t, op, modifiers, ctx);
}

HRESULT YX_VAL::SetUInt64(uint64_t v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_U64);
    t.data.u64 = v;
    return AssignTemp(this, t, op, modifiers, ctx);
}

HRESULT YX_VAL::SetDisp(IYxDisp* obj, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_DISP);
    // This reference belongs to the temporary, whose destructor releases it on return, whether or
    // not the assignment succeeds.
    t.data.p = YxAddRef(obj);
    return AssignTemp(this, t, op, modifiers, ctx);
}

HRESULT YX_VAL::SetStrPieceA(const YxStrPieceA& piece, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    // A borrowed kind, so the temporary's destructor leaves the caller's text alone. SetBinPiece
    // does likewise.
    YX_VAL t(YX_VALKIND_STRA_REF);
    t.data.piece.ptr = piece.m_p;
    t.data.piece.len = piece.m_len;
    return AssignTemp(this, t, op, modifiers, ctx);
}

HRESULT YX_VAL::SetBinPiece(const YxBinPiece& piece, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_BYTES_REF);
    t.data.piece.ptr = piece.text;
    t.data.piece.len = piece.len;
    return AssignTemp(this, t, op, modifiers, ctx);
}

HRESULT YX_VAL::SetArr(IYxArr* arr, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    // The element kind comes from the array itself; a null array leaves just the array bit with
    // element kind 0.
    YX_VAL t(YX_VALKIND_ARR | (arr ? arr->GetElemKind() : 0));
    t.data.p = YxAddRef(arr);
    return AssignTemp(this, t, op, modifiers, ctx);
}

// Unlike the setters that go through AssignTemp, this replaces the value outright, with no
// operation word and no conversion. The caller's string gives up its block.
HRESULT YX_VAL::SetStrA(YxStrA& str, uint32_t newFlags)
{
    return TakeString(this, YX_VALKIND_STRA, str.Detach(), newFlags);
}

HRESULT YX_VAL::SetStrW(YxStrW& str, uint32_t newFlags)
{
    return TakeString(this, YX_VALKIND_STRW, str.Detach(), newFlags);
}

void YX_VAL::UpdateOwnership(uint32_t bits, uint32_t mask) { YxValUpdateOwnership(kind, &flags, &data, bits, mask); }

// Bit 0 also frees the memory of the value itself, so it may be set only for one allocated by the
// YxMem functions.
void YX_VAL::DeletingDestruct(uint32_t delFlags)
{
    YxValFreeData(kind, this);
    if (delFlags & 1)
        YxMemFree(this);
}

// --- YxValRef --------------------------------------------------------------------

uint64_t YxValRef::GetTime(uint64_t def) const
{
    // Matches YX_VALKIND_TIME only; the other two time kinds give the default.
    return m_val && m_val->kind == YX_VALKIND_TIME ? m_val->data.u64 : def;
}

// Looks at the kind alone and does not run the check YX_VAL::GetObj makes. A value of an object
// kind that holds null returns null, not the default.
IUnknown* YxValRef::GetObj(IUnknown* def) const { return m_val && YxValIsObjKind(m_val->kind) ? m_val->data.unk : def; }

YxStrPieceA YxValRef::GetStrPieceA() const { return m_val ? m_val->GetStrPieceA() : EmptyPieceA(); }

YxStrPieceW YxValRef::GetStrPieceW() const { return m_val ? m_val->GetStrPieceW() : EmptyPieceW(); }

const wchar_t* YxValRef::GetSzW(const wchar_t* def) const
{
    if (!m_val)
        return def;
    if (m_val->kind == YX_VALKIND_STRW)
        return m_val->data.p ? static_cast<const wchar_t*>(m_val->data.p) : def;
    if (m_val->kind == YX_VALKIND_STRW_REF)
    {
        uint32_t len = m_val->data.piece.len;
        // A piece without a terminator cannot be handed out as a C text.
        if (m_val->data.piece.ptr && YxStrPieceIsZt(len))
            return static_cast<const wchar_t*>(m_val->data.piece.ptr);
    }
    return def;
}

YxBinPiece YxValRef::GetBinPiece() const
{
    YxBinPiece p = {nullptr, 0};
    if (m_val)
        YxValGetBinPiece(&p, m_val->kind, m_val);
    return p;
}

IYxArr* YxValRef::GetArr(uint32_t elemKind) { return m_val ? m_val->GetArr(elemKind) : nullptr; }

// This and the setters after it forward to the value and answer E_INVALIDARG when the reference is
// null.
HRESULT YxValRef::SetBool(bool v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    return m_val ? m_val->SetBool(v, op, modifiers, ctx) : E_INVALIDARG;
}

HRESULT YxValRef::SetUInt32(uint32_t v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    return m_val ? m_val->SetUInt32(v, op, modifiers, ctx) : E_INVALIDARG;
}

HRESULT YxValRef::SetUInt64(uint64_t v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    return m_val ? m_val->SetUInt64(v, op, modifiers, ctx) : E_INVALIDARG;
}

HRESULT YxValRef::SetDisp(IYxDisp* obj, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    return m_val ? m_val->SetDisp(obj, op, modifiers, ctx) : E_INVALIDARG;
}

HRESULT YxValRef::SetStrPieceA(const YxStrPieceA& piece, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    return m_val ? m_val->SetStrPieceA(piece, op, modifiers, ctx) : E_INVALIDARG;
}

HRESULT YxValRef::SetBinPiece(const YxBinPiece& piece, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    return m_val ? m_val->SetBinPiece(piece, op, modifiers, ctx) : E_INVALIDARG;
}

HRESULT YxValRef::SetArr(IYxArr* arr, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    return m_val ? m_val->SetArr(arr, op, modifiers, ctx) : E_INVALIDARG;
}

HRESULT YxValRef::SetStrA(YxStrA& str, uint32_t newFlags)
{
    // A null reference must not take the caller's string only to drop it.
    if (!m_val)
        return E_INVALIDARG;
    return TakeString(m_val, YX_VALKIND_STRA, str.Detach(), newFlags);
}

HRESULT YxValRef::SetStrW(YxStrW& str, uint32_t newFlags)
{
    if (!m_val)
        return E_INVALIDARG;
    return TakeString(m_val, YX_VALKIND_STRW, str.Detach(), newFlags);
}

HRESULT YxValRef::UpdateOwnership(uint32_t bits, uint32_t mask)
{
    if (!m_val)
        return E_INVALIDARG;
    m_val->UpdateOwnership(bits, mask);
    return S_OK;
}

// Changes the kind without the assignment that YX_VAL::ResetToKind makes afterwards. An unchanged
// kind keeps its data, and its S_FALSE is reported as S_OK.
HRESULT YxValRef::ResetToKind(uint32_t newKind)
{
    if (!m_val)
        return E_INVALIDARG;
    HRESULT hr = m_val->ChangeKind(newKind);
    return FAILED(hr) ? hr : S_OK;
}

YxValRef& YxValRef::ConvertTo(YxValRef& out, HRESULT* hr, YX_VAL* dst, uint32_t convFlags) const
{
    // A failure already in hr skips the conversion and yields a null reference, so calls can be
    // chained and checked once at the end. With a null hr the conversion is attempted regardless.
    if (hr && FAILED(*hr))
    {
        out = YxValRef();
        return out;
    }
    out = YxValRef(YxValConvert(m_val, dst, convFlags, hr));
    return out;
}

// --- YxDispItemRef ---------------------------------------------------------------

HRESULT YxDispItemRef::Read(uint32_t kind)
{
    // m_val keeps the last element read, and the pointers and pieces the getters return refer to
    // it. Each read drops the previous one, so use or copy a result before the next getter call.
    // The kind set here tells the array what to deliver.
    m_val.Reset();
    m_val.kind = kind;
    if (!m_arr)
        return YX_E_INVALID_STATE;
    return m_arr->ElemValue(m_index, &m_val, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
}

void YxDispItemRef::Bind(IYxArr* arr, uint32_t index)
{
    // The value read from the former element is dropped, so nothing of it is left after rebinding.
    m_val.Reset();
    m_arr.Assign(arr);
    m_index = index;
}

// Both steps can end in the default: reading the element, then the kind check in the value's own
// getter.
bool YxDispItemRef::GetBool(bool def) { return SUCCEEDED(Read(YX_VALKIND_BOOL)) ? m_val.GetBool(def) : def; }

uint32_t YxDispItemRef::GetUInt32(uint32_t def) { return SUCCEEDED(Read(YX_VALKIND_U32)) ? m_val.GetUInt32(def) : def; }

uint64_t YxDispItemRef::GetUInt64(uint64_t def) { return SUCCEEDED(Read(YX_VALKIND_U64)) ? m_val.GetUInt64(def) : def; }

IYxDisp* YxDispItemRef::GetDisp(IYxDisp* def) { return SUCCEEDED(Read(YX_VALKIND_DISP)) ? m_val.GetDisp(def) : def; }

// Goes straight to the array element and leaves m_val alone, so a result fetched earlier does not
// show the new value until the next read.
HRESULT YxDispItemRef::Write(YX_VAL& temp, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    if (!m_arr)
        return YX_E_INVALID_STATE;
    YX_VALOP word = (modifiers & ~YX_OBJOP_MASK) | (op & YX_OBJOP_MASK);
    return m_arr->ElemValue(m_index, &temp, word, YX_VALLEVEL_ALL, ctx);
}

HRESULT YxDispItemRef::SetBool(bool v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_BOOL);
    t.data.bv = v ? 1 : 0;
    return Write(t, op, modifiers, ctx);
}

HRESULT YxDispItemRef::SetUInt32(uint32_t v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_U32);
    t.data.u32 = v;
    return Write(t, op, modifiers, ctx);
}

HRESULT YxDispItemRef::SetUInt64(uint64_t v, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_U64);
    t.data.u64 = v;
    return Write(t, op, modifiers, ctx);
}

HRESULT YxDispItemRef::SetDisp(IYxDisp* obj, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx)
{
    YX_VAL t(YX_VALKIND_DISP);
    t.data.p = YxAddRef(obj);
    return Write(t, op, modifiers, ctx);
}

// The piece points into m_val and lasts until the next read or Bind. On failure it is empty, and
// hr, where given, tells that apart from an empty text.
YxStrPieceW YxDispItemRef::GetPieceW(HRESULT* hr)
{
    HRESULT r = Read(YX_VALKIND_STRW);
    if (hr)
        *hr = r;
    YxStrPieceW piece(nullptr, 0);
    if (SUCCEEDED(r))
        piece = m_val.GetStrPieceW();
    return piece;
}

HRESULT YxDispItemRef::SetPieceW(const YxStrPieceW& piece)
{
    YX_VAL t(YX_VALKIND_STRW_REF);
    t.data.piece.ptr = piece.m_p;
    // A null pointer is paired with length 0, so a leftover length or unknown-length marker never
    // goes with it.
    t.data.piece.len = piece.m_p ? piece.m_len : 0;
    return Write(t, YX_OBJOP_SET, 0, nullptr);
}

// --- holder helpers of an array object ---------------------------------------------

template <>
YxDispItemRef& YxP<IYxArr>::InsertItem(YxDispItemRef& out, uint32_t index, HRESULT* hr)
{
    HRESULT r = m_p ? m_p->InsertAt(index) : YX_E_INVALID_STATE;
    // After a failed insertion the item is bound to index 0xFFFFFFFF rather than to the existing
    // element at that position, which a later write would otherwise change.
    out.Bind(m_p, SUCCEEDED(r) ? index : (uint32_t)-1);
    if (hr)
        *hr = r;
    return out;
}

template <>
YxDispItemRef YxP<IYxArr>::GetItem(uint32_t index) const
{
    // The index is not checked here; a bad one comes to light when the item is read or written.
    return YxDispItemRef(m_p, index);
}

template <>
YxDispItemRef& YxP<IYxArr>::AppendItem(YxDispItemRef& out, HRESULT* hr)
{
    // The current count is the index just past the last element. A null holder passes 0, and
    // InsertItem then reports YX_E_INVALID_STATE.
    return InsertItem(out, m_p ? m_p->GetCount() : 0, hr);
}

// --- the upper layers' operations -------------------------------------------------

YX_VAL_UPPER_OPS g_yxValUpper = {};

// Arrays are created through a function the upper layer puts into g_yxValUpper. The table starts
// zeroed, so calls made before that get E_NOTIMPL and a null result.
HRESULT YxValCreateArr(uint32_t elemKind, IYxArr** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return g_yxValUpper.createArr ? g_yxValUpper.createArr(elemKind, out) : E_NOTIMPL;
}
