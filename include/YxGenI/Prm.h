// The property bag YxPrm: an ordered list of values, each optionally named,
// that is at once a value storage (members holding a script-visible object,
// a record or an array are its sub-storages, the others its leaves), a
// script-visible object (members by index or name) and a savable object. It
// holds the parsed command line, every option set, error records and the
// property requests the storage manager sends to storages.
//
// The storage aggregator stands for a sub-storage whose class the caller
// cannot know in advance: the provider attaches the real storage, and every
// call goes on to it.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Disp.h"
#include "YxGenI/ObjSaveLoad.h"
#include "YxGenI/PropStg.h"

// --- names ---------------------------------------------------------------------
// A member's name word: a number 1..255 (the storage property ids are stored
// this way), or a UTF-8 text; null for none. Numbers compare by value, texts
// by bytes (case-sensitive); a number never equals a text.
typedef const char* YX_PRM_NAME;
inline YX_PRM_NAME YxPrmNumName(uint32_t n) { return reinterpret_cast<YX_PRM_NAME>(static_cast<uintptr_t>(n)); }
inline bool YxPrmIsNumName(YX_PRM_NAME name)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(name);
    return v >= 1 && v <= 255;
}

// InsertAt positions.
#define YX_PRM_POS_END ((uint32_t)-1)      // append; a name in use is refused
#define YX_PRM_POS_BY_NAME ((uint32_t)-2)  // the member of that name, or a new one at the end
#define YX_PRM_NO_INDEX ((uint32_t)-1)

// {7C1C5DD0-4608-4637-B961-8362D040BEAF}: the bag's own slots after those of
// IYxPropStg.
struct IYxPrm : public IYxPropStg
{
    virtual uint32_t STDMETHODCALLTYPE GetCount() = 0;
    // Grows with empty unnamed members or drops the last ones with their names.
    virtual HRESULT STDMETHODCALLTYPE SetCount(uint32_t count) = 0;
    // YX_PRM_NO_INDEX when missing.
    virtual uint32_t STDMETHODCALLTYPE FindByName(YX_PRM_NAME name) = 0;
    // The index of a member given the address of its value.
    virtual uint32_t STDMETHODCALLTYPE IndexOf(const YX_VAL* val) = 0;
    // Owned by the bag; null when unnamed.
    virtual YX_PRM_NAME STDMETHODCALLTYPE GetName(uint32_t index) = 0;
    // Null removes the name; S_FALSE when the member already has it;
    // YX_E_ALREADY_EXISTS when another member has it.
    virtual HRESULT STDMETHODCALLTYPE SetName(uint32_t index, YX_PRM_NAME name) = 0;
    // Null (and YX_E_INDEX_RANGE) out of range. Valid until the next change of the count.
    virtual YX_VAL* STDMETHODCALLTYPE GetAt(uint32_t index, HRESULT* hr) = 0;
    // An empty member at the position (or YX_PRM_POS_END / YX_PRM_POS_BY_NAME).
    virtual YX_VAL* STDMETHODCALLTYPE InsertAt(uint32_t position, YX_PRM_NAME name, HRESULT* hr) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAt(uint32_t index) = 0;
    // SET: this bag becomes a copy of other (values and names); ADD: other's
    // values are appended, unnamed. Other codes E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE CopyFrom(IYxPrm* other, YX_VALOP op, uint32_t modifiers, YX_STGCOPY_CTX* ctx) = 0;
    // Counts first, then member by member; 1 for a null other.
    virtual int STDMETHODCALLTYPE Compare(IYxPrm* other, uint32_t options, YX_STGCOPY_CTX* ctx) = 0;
};
YX_DECLARE_IID(IYxPrm, 0x7C1C5DD0, 0x4608, 0x4637, 0xB9, 0x61, 0x83, 0x62, 0xD0, 0x40, 0xBE, 0xAF)

extern const CLSID CLSID_YxPrm;                // {0DB60B37-9E4C-446B-90CB-C0B15B963913}
extern const CLSID CLSID_YxPrmProp;            // {59FC7256-FDC7-4412-B2F2-CEAB79B7C990}
extern const CLSID CLSID_YxPropStgAggregator;  // {E637BF9B-1D18-4065-8C1E-616532CE317F}

// Entry point of the bag: the initial member count.
typedef IYxEntryPointT<IYxPrm, uint32_t> IEntryPoint_YxPrm;

// A member's name word, kept beside its value: null, a number, or a text the
// bag owns.
struct YX_PRM_NAME_WORD
{
    char* name;

    YX_PRM_NAME_WORD() : name(nullptr) {}
    ~YX_PRM_NAME_WORD();
    YX_PRM_NAME_WORD(const YX_PRM_NAME_WORD&) = delete;
    YX_PRM_NAME_WORD& operator=(const YX_PRM_NAME_WORD&) = delete;
};

// A slot of the bag's name index: the member's index + 1 (0: a free slot) and
// the hash of its name.
struct YX_PRM_NAME_SLOT
{
    uint32_t member;
    uint32_t hash;
};

class YxPrm : public ObjApiImplBase, public IYxPrm, public IYxSaveLoad, public IYxObjAssign, public IYxDisp
{
    YX_DECLARE_CLASS(YxPrm)

public:
    using YxItfs = YxItfList<IYxPrm, IYxSaveLoad, IYxObjAssign, IYxPropStg, IYxDisp>;

    HRESULT InitApi(uint32_t count) { return SetCount(count); }

    // The bag behind an interface of it; null for other objects.
    static YxPrm* FromUnk(IUnknown* obj);
    // Step 5 of OpenElement: binds a leaf object or attaches a sub-storage for
    // an existing member.
    HRESULT OpenMember(uint32_t index, uint32_t kind, IUnknown* object);

    // IYxPropStg
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override;
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override;
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override;
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override;
    ULONGLONG STDMETHODCALLTYPE GetCaps() override;
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag,
                                       uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                       YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Commit(uint32_t flags) override;

    // IYxPrm
    uint32_t STDMETHODCALLTYPE GetCount() override;
    HRESULT STDMETHODCALLTYPE SetCount(uint32_t count) override;
    uint32_t STDMETHODCALLTYPE FindByName(YX_PRM_NAME name) override;
    uint32_t STDMETHODCALLTYPE IndexOf(const YX_VAL* val) override;
    YX_PRM_NAME STDMETHODCALLTYPE GetName(uint32_t index) override;
    HRESULT STDMETHODCALLTYPE SetName(uint32_t index, YX_PRM_NAME name) override;
    YX_VAL* STDMETHODCALLTYPE GetAt(uint32_t index, HRESULT* hr) override;
    YX_VAL* STDMETHODCALLTYPE InsertAt(uint32_t position, YX_PRM_NAME name, HRESULT* hr) override;
    HRESULT STDMETHODCALLTYPE RemoveAt(uint32_t index) override;
    HRESULT STDMETHODCALLTYPE CopyFrom(IYxPrm* other, YX_VALOP op, uint32_t modifiers, YX_STGCOPY_CTX* ctx) override;
    int STDMETHODCALLTYPE Compare(IYxPrm* other, uint32_t options, YX_STGCOPY_CTX* ctx) override;

    // IYxSaveLoad: byte 1, the count, each value; names are not saved.
    STDMETHODIMP Save(IYxSeqStm* stm, uint32_t flags) override;
    STDMETHODIMP Load(IYxSeqStm* stm, uint32_t flags) override;

    // IYxObjAssign: through the other object's IYxPrm.
    STDMETHODIMP AssignFrom(IUnknown* src, uint32_t op, uint32_t modifiers, YX_STGCOPY_CTX* ctx) override;
    int STDMETHODCALLTYPE Compare(IUnknown* other, uint32_t options, YX_STGCOPY_CTX* ctx) override;

    // IYxDisp: member ids are member indexes.
    uint16_t STDMETHODCALLTYPE GetItemCount() override;
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override;
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override;

private:
    // The member that has the name, or YX_PRM_NO_INDEX.
    uint32_t LookUp(YX_PRM_NAME name) const;
    // Room in the index for one more name.
    HRESULT ReserveName();
    // Copies the name in and indexes it for the member, which has none.
    HRESULT EnterName(uint32_t index, YX_PRM_NAME name);
    void DropNameOf(uint32_t index);
    void IndexName(uint32_t index);
    void UnindexName(uint32_t index);
    // Frees the index once no member has a name.
    void TrimIndex();
    // Renumbers the index entries of members at or behind `from` by delta.
    void ShiftNames(uint32_t from, int delta);
    uint32_t FirstNamedIndex() const;
    uint32_t HashOf(YX_PRM_NAME name) const;

    YxArrDataT<YX_VAL> m_members;
    // One name word per member, at the member's index.
    YxArrDataT<YX_PRM_NAME_WORD> m_names;
    // Name lookups go through a hash index over the named members (open
    // addressing, a power-of-two slot count, at most half of it used), so that
    // filling and reading a bag of many members costs the same per member.
    YxArrDataT<YX_PRM_NAME_SLOT> m_slots;
    uint32_t m_named = 0;
    uint64_t m_seed = 0;
};

// The leaf object: one member of one bag.
class YxPrmProp : public ObjImplBase, public IYxPropStgProp
{
    YX_DECLARE_CLASS(YxPrmProp)

public:
    using YxItfs = YxItfList<IYxPropStgProp>;

    void Bind(IYxPrm* bag, uint32_t index);
    IYxPrm* GetBag() const { return m_bag; }
    uint32_t GetIndex() const { return m_index; }

    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;

private:
    YxP<IYxPrm> m_bag;
    uint32_t m_index = 0;
};

// The enumerator over a bag's members.
class YxPrmEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(YxPrmEnum)

public:
    using YxItfs = YxItfList<IYxPropStgEnum>;

    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Next() override;
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override;
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override;
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) override;

private:
    YxP<IYxPrm> m_bag;
    uint32_t m_pos = YX_PRM_NO_INDEX;
    YxStrW m_name;
};

// The sub-storage stand-in.
class YxPropStgAggregator : public ObjImplBase, public IYxPropStg
{
    YX_DECLARE_CLASS(YxPropStgAggregator)

public:
    using YxItfs = YxItfList<IYxPropStg>;

    // Replaces (and releases) any storage attached before.
    void SetStorage(IYxPropStg* stg) { m_stg.Assign(stg); }
    IYxPropStg* GetStorage() const { return m_stg; }
    // The aggregator behind an interface of it; null for other objects.
    static YxPropStgAggregator* FromUnk(IUnknown* obj);
    // Attaches the storage of obj to the aggregator object a caller created:
    // CLASS_E_CLASSNOTAVAILABLE for an object of another class, E_NOINTERFACE
    // when obj is no storage.
    static HRESULT AttachTo(IUnknown* aggregator, IUnknown* obj);

    // Interfaces it does not list are asked of the attached storage.
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override;

    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override;
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override;
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override;
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) override;
    ULONGLONG STDMETHODCALLTYPE GetCaps() override;
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag,
                                       uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                       YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Commit(uint32_t flags) override;

private:
    YxP<IYxPropStg> m_stg;
};

// A new empty bag on the heap (one reference for the caller).
HRESULT YxPrmCreate(IYxPrm** out, uint32_t count = 0);
// The same, handed out as its script object.
HRESULT YxPrmCreateDisp(IYxDisp** out);
// The holder forms (SmartPtr.h).
template <>
HRESULT YxP<IYxPrm>::CreatePrm();
template <>
YxValRef YxP<IYxPrm>::GetPrmValRef(const char* name) const;
