// Script-visible objects: member tables, their registration before the entry
// point, member information records and invocation by member id or by name.
//
// A script-visible class does not write IYxDisp itself. It derives from
// CYxDispImpl, declares its table with YX_DISP_CLASS in its body, defines it
// with YX_DISP_TABLE in its unit and registers one member per property or
// method with YX_DISP_MEMBER in the same unit (a unit that nothing else refers
// to is not linked, and its members would be missing). Each member has a
// handler `_DispFunc_<Member>`:
//     HRESULT _DispFunc_Name(uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);
// whose values follow the member's parameter descriptors, result first.
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Obj.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Val.h"

// --- parameter descriptors and member information ----------------------------------
struct YX_DISP_PARAM
{
    const char* name;    // the parameter's name, or YX_DISP_PARAM_RESULT
    uint32_t kind;       // the YX_VAL kind expected
    uint32_t direction;  // YX_DISP_PARAM_IN / YX_DISP_PARAM_OUT
};
#define YX_DISP_PARAM_RESULT ((const char*)1)
#define YX_DISP_PARAM_IN 1u
#define YX_DISP_PARAM_OUT 2u

struct YX_DISP_ITEM_INFO
{
    const char* name;
    uint16_t id;
    uint8_t flags;  // YX_DISPITEM_F_NAME_ALLOCATED: FreeItemsInfo frees the name
    uint8_t paramCount;
    const YX_DISP_PARAM* params;
    uint32_t reserved;
};
#define YX_DISPITEM_F_NAME_ALLOCATED 0x01u

// GetItemsInfo flags.
#define YX_DISPINFO_ID_FROM_NAME 0x01u
#define YX_DISPINFO_NAME_FROM_ID 0x02u
#define YX_DISPINFO_PARAMS 0x04u
#define YX_DISPINFO_PARAMS_2 0x08u

// Member ids: positions in the chain of tables. A name that is not found
// resolves to YX_DISPID_NOT_FOUND. Invoke reads values from YX_DISPID_NAME_FIRST
// up as the address of a name; the ids 0xFFF0-0xFFFF themselves are never
// addresses (Windows maps nothing in the lowest 64 KiB) and are refused.
#define YX_DISPID_NAME_FIRST 0xFFF0u
#define YX_DISPID_NOT_FOUND 0xFFFFu
inline uintptr_t YxDispName(const char* name) { return reinterpret_cast<uintptr_t>(name); }

// Every caller of value, property and member operations passes this level.
#define YX_DISP_LEVEL 7u

// --- interfaces ------------------------------------------------------------------
struct IYxDispInfo : public IUnknown
{
    // Members of the class table and of every table of its chain.
    virtual uint16_t STDMETHODCALLTYPE GetItemCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) = 0;
    virtual void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) = 0;
};

struct IYxDisp : public IYxDispInfo
{
    // idOrName: a member id, or (from YX_DISPID_NAME_FIRST up) the address of a
    // zero-terminated UTF-8 name. The low 16 bits of countWord must equal the
    // member's parameter count.
    virtual HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                             uint32_t level, YX_STGCOPY_CTX* ctx) = 0;
};
YX_DECLARE_IID(IYxDisp, 0x04B8B026, 0xCBA8, 0x4F6A, 0x96, 0x87, 0x7A, 0xFE, 0xF4, 0x90, 0x21, 0xDC)

// The member information of one object, loaded at once: callers that invoke
// members repeatedly resolve them here and invoke by id.
class YxDispInfoList
{
public:
    // Keeps a reference to the info object (null allowed).
    explicit YxDispInfoList(IYxDispInfo* info);
    // Frees the names through FreeItemsInfo, releases the info object.
    ~YxDispInfoList();

    YxDispInfoList(const YxDispInfoList&) = delete;
    YxDispInfoList& operator=(const YxDispInfoList&) = delete;

    // One item per member, item i with id i, filled by GetItemsInfo(flags).
    // E_INVALIDARG without an info object.
    HRESULT Load(uint32_t flags);
    const YX_DISP_ITEM_INFO* GetItem(uint32_t index) const { return m_items.GetAt(index); }
    uint32_t GetCount() const { return m_items.GetCount(); }

private:
    void FreeNames();

    YxP<IYxDispInfo> m_info;
    YxArrDataT<YX_DISP_ITEM_INFO> m_items;
};

// --- tables and members ----------------------------------------------------------
class CYxDispImpl;
struct YxDispMember;

// The static adapter stored for a member: calls the class's _DispFunc_<Member>.
typedef HRESULT (*YxDispHandlerFn)(CYxDispImpl* obj, uint32_t count, YX_VAL* values, YX_VALOP op, YX_STGCOPY_CTX* ctx);

// One static table per class, kept sorted by name (shorter names first, then
// by bytes) and chained to the base class's table or to the root table.
// Tables are constant-initialised, so members may register from any static
// initialiser, whatever the order of the units.
struct YxDispTable
{
    YxDispMember** entries;
    uint16_t count;
    uint16_t capacity;
    YxDispTable* base;

    constexpr YxDispTable(YxDispMember** e, uint16_t cap, YxDispTable* b) : entries(e), count(0), capacity(cap), base(b)
    {}

    void Init(YxDispMember** e, uint16_t cap, YxDispTable* b);

    // Sum of the counts of this table and its chain.
    uint16_t GetChainCount() const;
    // The chain id of a name, YX_DISPID_NOT_FOUND when no table has it.
    uint32_t FindName(const char* name, uint32_t length = YX_SZ) const;
    // The member of a chain id, null past the end.
    const YxDispMember* FindId(uint32_t id) const;
};

// The table without members at the end of every chain.
extern YxDispTable g_yxDispRootTable;

struct YxDispMember
{
    YxStrPieceA name;
    YxDispHandlerFn handler;
    const YX_DISP_PARAM* params;
    uint8_t paramCount;

    // Registers the member into the table; a full table raises the runtime
    // assertion and the member stays out.
    YxDispMember(YxDispTable* table, const char* className, const char* memberName, uint32_t nameLength,
                 YxDispHandlerFn handler, const YX_DISP_PARAM* params, uint8_t paramCount);

    YxDispMember(const YxDispMember&) = delete;
    YxDispMember& operator=(const YxDispMember&) = delete;
};

// IYxDisp over the class's table and its chain. The concrete class supplies
// IUnknown (through the object layers) and GetDispTable (YX_DISP_CLASS).
class CYxDispImpl : public IYxDisp
{
public:
    uint16_t STDMETHODCALLTYPE GetItemCount() override;
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override;
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override;
    virtual YxDispTable* GetDispTable() = 0;

protected:
    ~CYxDispImpl() {}
};

// In the class body.
#define YX_DISP_CLASS(Class)                                                                                           \
public:                                                                                                                \
    static YxDispMember* s_yxDispEntries[];                                                                            \
    static YxDispTable s_yxDispTable;                                                                                  \
    YxDispTable* GetDispTable() override { return &s_yxDispTable; }

// In the class's unit: the table with its capacity, chained to `baseTable`
// (YX_DISP_ROOT, or YX_DISP_BASE(BaseClass)).
#define YX_DISP_ROOT (&g_yxDispRootTable)
#define YX_DISP_BASE(Base) (&Base::s_yxDispTable)
#define YX_DISP_TABLE(Class, capacity, baseTable)                                                                      \
    YxDispMember* Class::s_yxDispEntries[capacity];                                                                    \
    YxDispTable Class::s_yxDispTable(Class::s_yxDispEntries, capacity, baseTable);

// In the class's unit, after its table: one member with its descriptor array.
#define YX_DISP_MEMBER_EX(Class, Member, params, paramCount)                                                           \
    static HRESULT YxDispAdapter_##Class##_##Member(CYxDispImpl* obj, uint32_t count, YX_VAL* values, YX_VALOP op,     \
                                                    YX_STGCOPY_CTX* ctx)                                               \
    {                                                                                                                  \
        return static_cast<Class*>(obj)->_DispFunc_##Member(count, values, op, ctx);                                   \
    }                                                                                                                  \
    static YxDispMember YxDispMember_##Class##_##Member YX_INIT_PRIORITY(YX_INIT_PRIO_MEMBER_TABLES)(                  \
        &Class::s_yxDispTable, #Class, #Member, sizeof(#Member) - 1, &YxDispAdapter_##Class##_##Member, params,        \
        paramCount);
#define YX_DISP_MEMBER(Class, Member, params)                                                                          \
    YX_DISP_MEMBER_EX(Class, Member, params, (uint8_t)(sizeof(params) / sizeof((params)[0])))
#define YX_DISP_MEMBER_NOPARAMS(Class, Member) YX_DISP_MEMBER_EX(Class, Member, nullptr, 0)
