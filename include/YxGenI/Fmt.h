// Described structures: the run-time description (format, YxFmt) of a plain
// record type: its type id, its size, where the record class sits in its
// block, its base record types and its data members (name, value kind,
// offset, size, flags). The record-type registry builds one format per type
// at start-up from the type's three functions; the record objects show the
// members as storage elements and script members through it.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Disp.h"
#include "YxGenI/ObjSaveLoad.h"

struct IYxFbj;
struct IYxFbjs;
struct IYxFmt;

// --- what a record type's Describe writes --------------------------------------------
struct YX_FMT_BASE_DESC
{
    uint32_t typeId;
    uint32_t offset;  // of that base from the start of the record class
};

// Member flags.
#define YX_FMTMEM_HIDDEN 0x10000000u   // skipped by enumeration (still reachable by name and index)
#define YX_FMTMEM_AS_TEXT 0x20000000u  // an object shown as a leaf holding its JSON option text
#define YX_FMTMEM_MARKED 0x40000000u   // counted apart by the format; with HIDDEN: the key of record arrays
#define YX_FMTMEM_KEY (YX_FMTMEM_HIDDEN | YX_FMTMEM_MARKED)

struct YX_FMT_MEMBER_DESC
{
    const char* name;  // ASCII
    uint32_t kind;     // a YX_VAL kind; 0x100 + id nested record; 0x80000000 | element kind array
    uint32_t offset;   // from the start of the record class
    uint32_t size;
    uint32_t flags;
};

// Filled by Describe, first with null arrays (counts, ids and sizes only),
// then with arrays of the counted sizes.
struct YX_FMT_BUILDER
{
    uint32_t typeId;
    YX_FMT_BASE_DESC* bases;
    uint32_t baseCount;
    YX_FMT_MEMBER_DESC* members;
    uint32_t memberCount;
    uint32_t classOffset;  // of the record class in the block
    uint32_t recordSize;   // of the block
};

// A record type's three functions. None reports a failure.
struct YX_FBJ_TYPE
{
    // Builds the wrapper in place in a zeroed block; owner null: a prototype.
    void (*Construct)(void* memory, IYxFbj* owner);
    // Runs the destructor in place without freeing.
    void (*Destroy)(void* memory);
    // prototype: the prototype's record-class part, or null while counting.
    void (*Describe)(YX_FMT_BUILDER* builder, void* prototype);
};

// The node of the process-wide record-type list.
struct YX_FBJ_TYPE_NODE
{
    const YX_FBJ_TYPE* type;
    YX_FBJ_TYPE_NODE* next;
};

// --- the format ---------------------------------------------------------------------
struct YX_FMT_RANGE
{
    uint32_t firstMember;  // index of the range's first member
    uint32_t offset;       // of the range's record class in the block
    IYxFmt* fmt;           // the format of that type (a reference, except the format's own entry)
};

struct YX_FMT_MEMBER
{
    const YX_FMT_MEMBER_DESC* desc;
    uint32_t offset;  // of the member in the block
};

// Member-count filters.
#define YX_FMTCOUNT_ALL ((uint32_t)-1)
#define YX_FMTCOUNT_MARKED ((uint32_t)-2)
#define YX_FMTCOUNT_UNMARKED ((uint32_t)-3)

// Relations of two formats (IYxFmt::Relation, IsTypeOrBase).
#define YX_FMTREL_SAME 0
#define YX_FMTREL_OTHER_IS_BASE (-1)
#define YX_FMTREL_THIS_IS_BASE 1
#define YX_FMTREL_UNRELATED (-2)

struct IYxFmt : public IUnknown
{
    virtual IYxFbjs* STDMETHODCALLTYPE GetOwner() = 0;  // reference added
    virtual uint32_t STDMETHODCALLTYPE GetTypeId() = 0;
    // 0 this type, -1 one of the base ranges' types, -2 otherwise.
    virtual int STDMETHODCALLTYPE IsTypeOrBase(uint32_t typeId) = 0;
    virtual uint32_t STDMETHODCALLTYPE GetRecordSize() = 0;
    virtual const YX_FBJ_TYPE* STDMETHODCALLTYPE GetTypeFuncs() = 0;
    virtual const YX_FMT_RANGE* STDMETHODCALLTYPE FindBase(uint32_t typeId, uint32_t* index) = 0;
    virtual const YX_FMT_RANGE* STDMETHODCALLTYPE GetBaseRange(uint32_t i) = 0;
    virtual uint32_t STDMETHODCALLTYPE GetBaseRangeCount() = 0;
    virtual const YX_FMT_MEMBER* STDMETHODCALLTYPE FindMemberByName(const char* name, uint32_t* index) = 0;
    // Among the members of that range, the first whose own offset is exactly offset.
    virtual const YX_FMT_MEMBER* STDMETHODCALLTYPE FindMemberByOffset(const YX_FMT_RANGE* range, uint32_t offset,
                                                                      uint32_t* index) = 0;
    virtual const YX_FMT_MEMBER* STDMETHODCALLTYPE GetMember(uint32_t i) = 0;
    virtual uint32_t STDMETHODCALLTYPE GetMemberCount(uint32_t filter) = 0;
    virtual uint32_t STDMETHODCALLTYPE GetOwnMemberCount(uint32_t filter) = 0;
    virtual int STDMETHODCALLTYPE Relation(IYxFmt* other) = 0;
};
YX_DECLARE_IID(IYxFmt, 0x88D381CE, 0x1D0C, 0x4E3F, 0xA3, 0xC8, 0x57, 0xE8, 0x88, 0x3C, 0x84, 0x14)

// {0C3FAF29-FD2E-4996-A7D6-90FFE2EC6967}
extern const CLSID CLSID_YxFmt;

// Builds the format of a record type for its registry (held without a
// reference: every reference handed out counts on the registry too). The
// result carries the registry's own reference, given back with
// YxFmtReleaseInternal. E_FAIL when the memory cannot be had; the build's
// failure otherwise (null result).
IYxFmt* YxFmtCreateInstance(HRESULT* hr, uint32_t queryArg, IYxFbjs* owner, const YX_FBJ_TYPE* type);
// References held inside the registry (its own list, the base ranges of
// other formats): they do not count on the registry, or it would keep itself
// alive through its own formats.
void YxFmtAddRefInternal(IYxFmt* fmt);
void YxFmtReleaseInternal(IYxFmt* fmt);

// --- the script-visible base of every record class -------------------------------------
// Record classes derive virtually from it. Its member slots forward to the
// record object that owns the record; a prototype (no owner) has none and
// answers E_UNEXPECTED.
class YxFmtObjBase : public IYxDisp
{
public:
    uint16_t STDMETHODCALLTYPE GetItemCount() override;
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override;
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override;
    // The record object that owns this record (no reference), null for a prototype.
    virtual IYxFbj* STDMETHODCALLTYPE GetFbjOwner() = 0;

    // The generic record (type 0, no members) as a record class itself.
    static const uint32_t kFbjTypeId = 0;

protected:
    virtual ~YxFmtObjBase() {}

private:
    IYxDisp* OwnerDisp();
};

// --- describing a record class ------------------------------------------------------
// Wraps the builder: counts while the arrays are null, fills afterwards.
class YxFmtDescriber
{
public:
    explicit YxFmtDescriber(YX_FMT_BUILDER* b) : m_b(b), m_bases(0), m_members(0) {}
    bool IsCounting() const { return m_b->members == nullptr && m_b->bases == nullptr; }
    void Base(uint32_t typeId, uint32_t offset);
    void Member(const char* name, uint32_t kind, uint32_t offset, uint32_t size, uint32_t flags = 0);
    // Stores the counts (called once at the end).
    void Done();

private:
    YX_FMT_BUILDER* m_b;
    uint32_t m_bases;
    uint32_t m_members;
};

// Offsets taken on the prototype (record classes have a virtual base, so the
// layout is only known from an object); 0 while counting.
#define YX_FBJ_OFFSET_OF(proto, member)                                                                                \
    ((proto) ? static_cast<uint32_t>(reinterpret_cast<const char*>(&(proto)->member) -                                 \
                                     reinterpret_cast<const char*>(proto))                                             \
             : 0u)
#define YX_FBJ_MEMBER(d, proto, member, kind, flags)                                                                   \
    (d).Member(#member, (kind), YX_FBJ_OFFSET_OF(proto, member), static_cast<uint32_t>(sizeof((proto)->member)),       \
               (flags))
// A base record class Base of the record class (type 0: YxFmtObjBase).
#define YX_FBJ_BASE(d, proto, BaseClass)                                                                               \
    (d).Base(BaseClass::kFbjTypeId,                                                                                    \
             (proto) ? static_cast<uint32_t>(reinterpret_cast<const char*>(static_cast<const BaseClass*>(proto)) -     \
                                             reinterpret_cast<const char*>(proto))                                     \
                     : 0u)
