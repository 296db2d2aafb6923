// The tagged value YX_VAL: 8 data bytes, a flags word and a kind word. It carries
// every script argument and result, property, setting and array element, and
// owns what it holds (texts, blocks, object references) unless its kind is one
// of the borrowed forms. References to values held elsewhere (YxValRef,
// YxPropValT, YxDispItemRef) offer the same typed accessors.
#pragma once

#include "YxGenI/Obj.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Str.h"

struct IYxDisp;
struct YX_STGCOPY_CTX;
struct IYxSeqStm;
struct YX_VAL;

// The callback of YX_VAL::Save and YX_VAL::Load (ValCopy.h): asked first for
// the data part; any answer but YX_S_NOT_HANDLED is the result of the data step.
typedef HRESULT (*YxValSaveLoadCb)(void* cbCtx, uint32_t kind, uint32_t flags, YX_VAL* val, IYxSeqStm* stm,
                                   uint32_t arg);

// --- kinds --------------------------------------------------------------------
#define YX_VALKIND_EMPTY 0u
#define YX_VALKIND_BOOL 1u
#define YX_VALKIND_I8 2u
#define YX_VALKIND_U8 3u
#define YX_VALKIND_I16 4u
#define YX_VALKIND_U16 5u
#define YX_VALKIND_I32 6u
#define YX_VALKIND_U32 7u
#define YX_VALKIND_I64 8u
#define YX_VALKIND_U64 9u
#define YX_VALKIND_FLOAT 32u
#define YX_VALKIND_DOUBLE 33u
#define YX_VALKIND_TIME 48u  // FILETIME units; 49 and 50 are handled alike
#define YX_VALKIND_TIME_2 49u
#define YX_VALKIND_TIME_3 50u
#define YX_VALKIND_ERROR 63u  // an HRESULT that marks a member that failed
#define YX_VALKIND_BYTES 64u  // owned length-prefixed block (YxBsob layout)
#define YX_VALKIND_STRA 65u   // owned YxStrA (UTF-8)
#define YX_VALKIND_STRW 66u   // owned YxStrW (UTF-16)
#define YX_VALKIND_BORROWED 0x20000000u
#define YX_VALKIND_BYTES_REF 0x20000040u  // borrowed pieces: pointer and length word
#define YX_VALKIND_STRA_REF 0x20000041u
#define YX_VALKIND_STRW_REF 0x20000042u
#define YX_VALKIND_OBJ_FIRST 0x40000000u
#define YX_VALKIND_OBJ_LAST 0x5FFFFFFFu
#define YX_VALKIND_UNK 0x40000080u   // any object (IUnknown)
#define YX_VALKIND_STM 0x40000081u   // stream
#define YX_VALKIND_DISP 0x40000082u  // script-visible object (IYxDisp)
#define YX_VALKIND_ARR 0x80000000u   // array; | element kind; alone: of any kind
#define YX_VALKIND_REC_FIRST 0x100u  // settings record: 0x100 + record type id
#define YX_VALKIND_REC_LAST 0x100FFu

inline bool YxValIsIntKind(uint32_t k) { return k >= YX_VALKIND_I8 && k <= YX_VALKIND_U64; }
// The plain data kinds (1-63): their data sits in the value itself, in the
// size YxValKindSize gives (0 for a number no kind uses).
inline bool YxValIsFixedKind(uint32_t k) { return k >= YX_VALKIND_BOOL && k <= YX_VALKIND_ERROR; }
inline bool YxValIsTimeKind(uint32_t k) { return k >= YX_VALKIND_TIME && k <= YX_VALKIND_TIME_3; }
inline bool YxValIsObjKind(uint32_t k) { return k >= YX_VALKIND_OBJ_FIRST && k <= YX_VALKIND_OBJ_LAST; }
inline bool YxValIsArrKind(uint32_t k) { return (k & YX_VALKIND_ARR) != 0; }
inline bool YxValIsRecKind(uint32_t k) { return k >= YX_VALKIND_REC_FIRST && k <= YX_VALKIND_REC_LAST; }
inline bool YxValIsBorrowedKind(uint32_t k) { return k >= YX_VALKIND_BYTES_REF && k <= YX_VALKIND_STRW_REF; }
// 64-66 for a borrowed piece kind, the kind itself otherwise.
inline uint32_t YxValOwnedKind(uint32_t k) { return YxValIsBorrowedKind(k) ? (k & ~YX_VALKIND_BORROWED) : k; }
// Texts and byte strings, owned or borrowed.
inline bool YxValIsBufKind(uint32_t k)
{
    uint32_t o = YxValOwnedKind(k);
    return o >= YX_VALKIND_BYTES && o <= YX_VALKIND_STRW;
}

// --- flags --------------------------------------------------------------------
#define YX_VAL_F_NONE 0u
#define YX_VAL_F_NULL 0x01u    // no data; setting it frees the data
#define YX_VAL_F_INDETM 0x02u  // indeterminate (several differing sources)
#define YX_VAL_F_SECURE 0x10u  // sensitive: wiped when freed, never logged in clear
#define YX_VAL_F_ALL 0xFFFFFFFFu

// --- operation word (YX_VALOP): low 16 bits a YX_OBJOP code, high bits modifiers
typedef uint32_t YX_VALOP;
#define YX_OBJOP_GET 0x0000u
#define YX_OBJOP_SET 0x0010u
#define YX_OBJOP_ADD 0x0020u
#define YX_OBJOP_DEL 0x0041u
#define YX_OBJOP_COPY 0x0080u
#define YX_OBJOP_REPLACE 0x0100u
#define YX_OBJOP_MOVE 0x0001u  // the source gives up its data
#define YX_OBJOP_MASK 0xFFFFu
#define YX_VALOP_SHARE 0x80000000u    // share objects by reference instead of copying
#define YX_VALOP_KEEPREF 0x40000000u  // keep borrowed pieces borrowed
#define YX_VALOP_SRCKIND 0x04000000u  // the destination takes the source's kind
inline uint32_t YxValOpCode(YX_VALOP op) { return op & YX_OBJOP_MASK; }

// Level mask of value operations.
#define YX_VALLEVEL_KIND 1u
#define YX_VALLEVEL_FLAGS 2u
#define YX_VALLEVEL_DATA 4u
#define YX_VALLEVEL_ALL 7u

// Conversion flags of YxValConvert.
#define YX_VALCONV_REVERSE 1u   // dst's content into src's kind, written into src
#define YX_VALCONV_TEST 2u      // nothing is written
#define YX_VALCONV_NONARROW 4u  // refuse narrowing integer conversions
#define YX_VALCONV_COPY 8u      // a copy even when no conversion is needed

// --- array object (the YxArr class implements it) ------------------------------
struct IYxArr : public IUnknown
{
    // 0 while the array is untyped.
    virtual uint32_t STDMETHODCALLTYPE GetElemKind() = 0;
    virtual uint32_t STDMETHODCALLTYPE GetCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCount(uint32_t count) = 0;
    // YX_E_INDEX_RANGE for an index not below the count.
    virtual HRESULT STDMETHODCALLTYPE ElemValue(uint32_t index, YX_VAL* val, YX_VALOP op, uint32_t level,
                                                YX_STGCOPY_CTX* ctx) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertAt(uint32_t index) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAt(uint32_t index) = 0;
};
YX_DECLARE_IID(IYxArr, 0x8783B6C6, 0x11FE, 0x4DA8, 0x87, 0xD7, 0x8A, 0x60, 0x01, 0x92, 0xC6, 0x58)

// A byte piece: pointer and length word (the string-piece layout).
typedef YX_STR_PIECE_RAW YxBinPiece;

// --- the value ------------------------------------------------------------------
union YX_VAL_DATA
{
    uint8_t b[8];
    uint8_t bv;
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    HRESULT hr;
    void* p;  // block, string or object pointer
    IUnknown* unk;
    struct
    {
        const void* ptr;  // borrowed piece
        uint32_t len;
    } piece;
    struct
    {
        void* obj;  // record: object pointer and the offset of its IUnknown part
        uint32_t offset;
    } rec;
};

struct YX_VAL
{
    YX_VAL_DATA data;
    uint32_t flags;
    uint32_t kind;

    YX_VAL() : flags(0), kind(0) { data.u64 = 0; }
    // An empty value of the given kind (no data, no object).
    explicit YX_VAL(uint32_t k) : flags(0), kind(k) { data.u64 = 0; }
    // Frees the data; the kind is kept.
    ~YX_VAL();

    // Values own their data: copies are made with the assignment, never bitwise.
    YX_VAL(const YX_VAL&) = delete;
    YX_VAL& operator=(const YX_VAL&) = delete;

    void Reset();
    // Same kind: S_FALSE. Otherwise the data is freed and the kind set.
    HRESULT ChangeKind(uint32_t newKind);
    HRESULT ResetToKind(uint32_t newKind);

    void* GetData() const;
    uint32_t GetDataSize(bool withTerminator) const;

    // Getters never convert: a value of another kind gives the default.
    bool GetBool(bool def = false) const;
    uint32_t GetUInt32(uint32_t def = 0) const;
    uint64_t GetUInt64(uint64_t def = 0) const;
    // No reference added.
    IYxDisp* GetDisp(IYxDisp* def = nullptr) const;
    // Exactly kind YX_VALKIND_UNK; no reference added.
    IUnknown* GetObj(IUnknown* def = nullptr) const;
    // Owned or borrowed text; an empty piece for other kinds.
    YxStrPieceA GetStrPieceA() const;
    YxStrPieceW GetStrPieceW() const;
    uint32_t GetKind() const { return kind; }
    uint32_t GetFlags() const { return flags; }
    // An array of that element kind (0: any); an empty value first takes the
    // array kind. No reference added; null when there is no array object.
    IYxArr* GetArr(uint32_t elemKind);
    // The owned string of a value of exactly kind YX_VALKIND_STRA / YX_VALKIND_STRW; the value keeps its
    // kind and holds null.
    YxStrA DetachStrA();
    YxStrW DetachStrW();

    // Setters assign a temporary of the type's kind with the given op code and
    // modifiers: an empty value takes that kind, a typed one converts.
    HRESULT SetBool(bool v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetUInt32(uint32_t v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetUInt64(uint64_t v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetDisp(IYxDisp* obj, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = YX_VALOP_SHARE,
                    YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetStrPieceA(const YxStrPieceA& piece, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0,
                         YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetBinPiece(const YxBinPiece& piece, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0,
                        YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetArr(IYxArr* arr, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = YX_VALOP_SHARE,
                   YX_STGCOPY_CTX* ctx = nullptr);
    // Reset, then take over the string as kind YX_VALKIND_STRA / YX_VALKIND_STRW with these flags (SECURE
    // added when the string is wiped on free). The string is left null.
    HRESULT SetStrA(YxStrA& str, uint32_t newFlags = 0);
    HRESULT SetStrW(YxStrW& str, uint32_t newFlags = 0);

    void UpdateOwnership(uint32_t bits, uint32_t mask);
    // Frees the data, then the 16 bytes themselves when flags bit 0 is set (a
    // value allocated on the framework heap).
    void DeletingDestruct(uint32_t delFlags);

    // The saved form (ValCopy.h). Load reads untrusted input: a short stream or
    // another version byte is YX_E_FILE_CORRUPT, and no object of the stream's
    // choosing is ever created.
    static HRESULT Save(YX_VAL* val, IYxSeqStm* stm, uint32_t arg, YxValSaveLoadCb cb = nullptr, void* cbCtx = nullptr);
    static HRESULT Load(YX_VAL* val, IYxSeqStm* stm, uint32_t arg, YxValSaveLoadCb cb = nullptr, void* cbCtx = nullptr);
};

static_assert(sizeof(YX_VAL) == 16, "YX_VAL is 8 data bytes, flags and kind");

// --- value functions --------------------------------------------------------------
// Element size of a kind when stored unboxed (0 for kinds that cannot be).
uint32_t YxValKindSize(uint32_t kind);
// Releases what the kind owns (records: also zeroes the 8 bytes).
void YxValReleaseData(uint32_t kind, YX_VAL_DATA* data);
// Releases, then zeroes the data bytes and the flags word.
void YxValFreeData(uint32_t kind, YX_VAL* val);
// flags = bits | (flags & ~mask); a resulting null flag frees the data.
void YxValUpdateOwnership(uint32_t kind, uint32_t* flags, YX_VAL_DATA* data, uint32_t bits, uint32_t mask);
void* YxValGetData(uint32_t kind, const YX_VAL* val);
uint32_t YxValGetDataSize(uint32_t kind, const YX_VAL* val, bool withTerminator);
uint32_t YxValCharCount(uint32_t kind, uint32_t byteSize);
HRESULT YxValGetBinPiece(YxBinPiece* piece, uint32_t kind, const YX_VAL* val);

// dst == src: the in-place kind check of the typed getters. dst != src: the
// assignment following the operation word and level.
HRESULT YxValAssign(YX_VAL* dst, uint32_t wantedKind, YX_VAL* src, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx);
// Assignment into a typed field whose kind, flags and data are kept apart.
HRESULT YxValAssignData(uint32_t kind, uint32_t* flags, YX_VAL_DATA* data, uint32_t elemSize, YX_VAL* src, YX_VALOP op,
                        uint32_t level, YX_STGCOPY_CTX* ctx);
// The per-kind copy step from (srcKind, srcFlags, srcData) into (kind, flags, data).
HRESULT YxValCopyData(uint32_t kind, uint32_t* flags, YX_VAL_DATA* data, uint32_t srcKind, uint32_t* srcFlags,
                      YX_VAL_DATA* srcData, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx);

// Converts src into dst's kind (flags above). Returns the value that holds the
// answer: dst when converted into it, src when nothing had to be or could be
// converted (with YX_VALCONV_REVERSE the roles swap). *hr: S_FALSE nothing to
// do, S_OK also when the pair is not convertible, or a failure. Null (and
// E_INVALIDARG) when either value is null.
YX_VAL* YxValConvert(YX_VAL* src, YX_VAL* dst, uint32_t flags, HRESULT* hr);

// --- reference to a value held elsewhere -------------------------------------------
// Every accessor of YX_VAL; a null reference gives E_INVALIDARG from setters,
// the default from getters.
class YxValRef
{
public:
    YxValRef(YX_VAL* val = nullptr) : m_val(val) {}
    YX_VAL* Get() const { return m_val; }

    bool GetBool(bool def = false) const { return m_val ? m_val->GetBool(def) : def; }
    uint32_t GetUInt32(uint32_t def = 0) const { return m_val ? m_val->GetUInt32(def) : def; }
    uint64_t GetUInt64(uint64_t def = 0) const { return m_val ? m_val->GetUInt64(def) : def; }
    // The time of a value of exactly kind YX_VALKIND_TIME.
    uint64_t GetTime(uint64_t def = 0) const;
    IYxDisp* GetDisp(IYxDisp* def = nullptr) const { return m_val ? m_val->GetDisp(def) : def; }
    // Any object kind (0x40000000-0x5FFFFFFF); no reference added.
    IUnknown* GetObj(IUnknown* def = nullptr) const;
    uint32_t GetKind() const { return m_val ? m_val->kind : 0; }
    uint32_t GetFlags() const { return m_val ? m_val->flags : 0; }
    YxStrPieceA GetStrPieceA() const;
    YxStrPieceW GetStrPieceW() const;
    // Zero-terminated UTF-16 text (owned, or a borrowed piece flagged terminated).
    const wchar_t* GetSzW(const wchar_t* def = nullptr) const;
    // Owned or borrowed bytes; an empty piece for other kinds.
    YxBinPiece GetBinPiece() const;
    IYxArr* GetArr(uint32_t elemKind);

    HRESULT SetBool(bool v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetUInt32(uint32_t v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetUInt64(uint64_t v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetDisp(IYxDisp* obj, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = YX_VALOP_SHARE,
                    YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetStrPieceA(const YxStrPieceA& piece, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0,
                         YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetBinPiece(const YxBinPiece& piece, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0,
                        YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetArr(IYxArr* arr, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = YX_VALOP_SHARE,
                   YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetStrA(YxStrA& str, uint32_t newFlags = 0);
    HRESULT SetStrW(YxStrW& str, uint32_t newFlags = 0);
    HRESULT UpdateOwnership(uint32_t bits, uint32_t mask);
    // ChangeKind's failure, else S_OK (also when the kind was already that kind).
    HRESULT ResetToKind(uint32_t newKind);

    // Skipped (out null) when *hr already holds a failure; else
    // out = YxValConvert(target, dst, flags, hr).
    YxValRef& ConvertTo(YxValRef& out, HRESULT* hr, YX_VAL* dst, uint32_t convFlags) const;

private:
    YX_VAL* m_val;
};

// --- a property object with a cached value -------------------------------------------
// TProp is the storage element interface (its Value(value, op, level, ctx) slot).
template <class TProp>
class YxPropValT
{
public:
    explicit YxPropValT(TProp* prop) : m_prop(prop, true) {}
    // The value is cleared by its kind, then the object released.
    ~YxPropValT() {}

    YxPropValT(const YxPropValT&) = delete;
    YxPropValT& operator=(const YxPropValT&) = delete;

    TProp* GetProp() const { return m_prop.Get(); }
    YX_VAL& Val() { return m_val; }
    YxValRef Ref() { return YxValRef(&m_val); }

    // The cached value's stream object (kind YX_VALKIND_STM), no reference added.
    ISequentialStream* GetStm(ISequentialStream* def = nullptr) const
    {
        return m_val.kind == YX_VALKIND_STM ? static_cast<ISequentialStream*>(m_val.data.p) : def;
    }

    // Reading into the cached value first gives it the wanted kind.
    HRESULT GetValue(uint32_t kind, YX_VAL* value, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx)
    {
        if (!m_prop)
            return YX_E_INVALID_STATE;
        if (value == &m_val && YxValOpCode(op) == YX_OBJOP_GET)
            m_val.ChangeKind(kind);
        return m_prop->Value(value, op, level, ctx);
    }

private:
    YxP<TProp> m_prop;
    YX_VAL m_val;
};

// --- an element of an array object ---------------------------------------------------
// Getters read the element into the cached value (GET, objects shared); setters
// write a temporary of the type's kind through the array object.
class YxDispItemRef
{
public:
    YxDispItemRef(IYxArr* arr, uint32_t index) : m_arr(arr, true), m_index(index) {}
    // The value is cleared and the array released.
    ~YxDispItemRef() {}

    YxDispItemRef(const YxDispItemRef&) = delete;
    YxDispItemRef& operator=(const YxDispItemRef&) = delete;

    IYxArr* GetArr() const { return m_arr.Get(); }
    uint32_t GetIndex() const { return m_index; }
    YX_VAL& Val() { return m_val; }
    // Refers to another element: the cached value is cleared, the array held.
    void Bind(IYxArr* arr, uint32_t index);

    // Reads the element into the cached value, which first takes the kind
    // (dropping what it held).
    HRESULT Read(uint32_t kind);

    bool GetBool(bool def = false);
    uint32_t GetUInt32(uint32_t def = 0);
    uint64_t GetUInt64(uint64_t def = 0);
    // No reference added: the cached value keeps it.
    IYxDisp* GetDisp(IYxDisp* def = nullptr);
    // Reads the element as UTF-16 text (converted when it holds another kind)
    // into the cached value and returns a piece over it, valid until the next
    // read; an empty piece when the element holds no text (hr: the read's result).
    YxStrPieceW GetPieceW(HRESULT* hr = nullptr);

    HRESULT SetBool(bool v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetUInt32(uint32_t v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetUInt64(uint64_t v, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = 0, YX_STGCOPY_CTX* ctx = nullptr);
    HRESULT SetDisp(IYxDisp* obj, uint32_t op = YX_OBJOP_SET, uint32_t modifiers = YX_VALOP_SHARE,
                    YX_STGCOPY_CTX* ctx = nullptr);
    // Writes the characters of the piece (SET, as a borrowed UTF-16 piece: the
    // element keeps its own copy).
    HRESULT SetPieceW(const YxStrPieceW& piece);

private:
    HRESULT Write(YX_VAL& temp, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx);

    YX_VAL m_val;
    YxP<IYxArr> m_arr;
    uint32_t m_index;
};

// The holder helpers of an array object (SmartPtr.h).
template <>
YxDispItemRef& YxP<IYxArr>::InsertItem(YxDispItemRef& out, uint32_t index, HRESULT* hr);
template <>
YxDispItemRef YxP<IYxArr>::GetItem(uint32_t index) const;
template <>
YxDispItemRef& YxP<IYxArr>::AppendItem(YxDispItemRef& out, HRESULT* hr);

// --- what the value needs of the layers above it ----------------------------------
// Arrays, records and member-by-member copies are built by the storage and
// record layers, which sit above the value and use it. They fill this table in
// while the program starts (YX_INIT_PRIO_LOWER_HOOKS, before any class object exists); an entry still
// null makes the operation that needs it fail with E_NOTIMPL.
struct YX_VAL_UPPER_OPS
{
    // A new empty array of the element kind (0: the first element sets it).
    HRESULT (*createArr)(uint32_t elemKind, IYxArr** out);
    // The record of the type inside a record object: its address and distance
    // to the object, with a reference added to the object. With the type
    // YX_VAL_ANY_RECORD (rec and distance null) only tells whether obj is a
    // record object at all.
    HRESULT (*getRecord)(IUnknown* obj, uint32_t typeId, void** rec, int32_t* distance);
    // Script-visible objects compared member by member: -1, 0, 1, -2.
    int (*compareDisp)(IYxDisp* a, IYxDisp* b, uint32_t options, YX_STGCOPY_CTX* ctx);
    // The members of one script-visible object copied into another.
    HRESULT(*copyDispProps)
    (IYxDisp* dst, IYxDisp* src, uint32_t mode, uint32_t modifiers, uint32_t level, YX_STGCOPY_CTX* ctx);
};
extern YX_VAL_UPPER_OPS g_yxValUpper;
#define YX_VAL_ANY_RECORD 0xFFFFFFFFu
// A new empty array through the table (E_NOTIMPL before the records layer filled it).
HRESULT YxValCreateArr(uint32_t elemKind, IYxArr** out);
