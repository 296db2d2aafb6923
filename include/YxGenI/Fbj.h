// Serialisable records and the record-type registry.
//
// A record is a plain structure described by a format (Fmt.h). The record
// object YxFbj owns the structure's memory and shows it as a property storage
// (members are elements), as a script-visible object (members are script
// members) and as IYxFbj (typed access for the system's code). The registry
// YxFbjs builds one format per record type from the process-wide type list
// and hands formats out by type id.
//
// Declaring a record type (in one unit of the application):
//
//   class CFoo : public CBar            // CBar derives virtually from YxFmtObjBase
//   {
//   public:
//       static const uint32_t kFbjTypeId = 0x1234;
//       static void DescribeFbj(YxFmtDescriber& d, CFoo* p)
//       {
//           YX_FBJ_BASE(d, p, YxFmtObjBase);
//           YX_FBJ_BASE(d, p, CBar);
//           YX_FBJ_MEMBER(d, p, Count, YX_VALKIND_U32, 0);
//       }
//       uint32_t Count;
//   };
//   YX_FBJ_REGISTER(CFoo);
//
// Base types register before the types that derive from them when their
// YX_FBJ_REGISTER runs first: give a derived type YX_FBJ_REGISTER_AT with a
// later level, or keep them in one unit in base-first order.
#pragma once

#include "YxGenI/Fmt.h"
#include "YxGenI/PropStg.h"

// --- references and interfaces ---------------------------------------------------------
// A nested record seen as the member's type, and the distance from that
// pointer to its YxFmtObjBase part (where Release is called). The layout of
// a record value's data (YX_VAL_DATA::rec).
struct YX_FBJ_REF
{
    void* ptr;
    int32_t distance;
};

// A member of a record: the format's slot and its index in the format.
struct YX_FBJ_MEMBER_REF
{
    const YX_FMT_MEMBER* slot;
    uint32_t index;
};

struct IYxFbj : public IYxPropStg
{
    virtual IYxFmt* STDMETHODCALLTYPE GetFmt() = 0;  // reference added
    // The record of that type within the object (a reference added to the
    // object); YX_E_NOT_FOUND when it has none, the reference left untouched.
    virtual HRESULT STDMETHODCALLTYPE GetRecord(uint32_t typeId, YX_FBJ_REF* ref) = 0;
    virtual const YX_FMT_MEMBER* STDMETHODCALLTYPE FindMemberByAddr(const void* address, uint32_t* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE MemberValue(const YX_FBJ_MEMBER_REF* member, YX_VAL* val, YX_VALOP op,
                                                  uint32_t level, YX_STGCOPY_CTX* ctx) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMemberFlags(uint32_t bits, uint32_t mask, uint32_t reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyFrom(IYxFbj* other, YX_VALOP op, uint32_t modifiers, YX_STGCOPY_CTX* ctx,
                                               uint32_t reserved) = 0;
    virtual int STDMETHODCALLTYPE Compare(IYxFbj* other, uint32_t options, uint32_t reserved1, uint32_t reserved2,
                                          YX_STGCOPY_CTX* ctx) = 0;
};
YX_DECLARE_IID(IYxFbj, 0xEA50A10A, 0x4777, 0x4D54, 0x90, 0xA4, 0x9F, 0x0E, 0x8E, 0x7B, 0xE1, 0x28)

struct IYxFbjs : public IUnknown
{
    // Class objects are never counted.
    virtual YxObjEp* STDMETHODCALLTYPE GetFltClass() = 0;
    virtual YxObjEp* STDMETHODCALLTYPE GetOrdClass() = 0;
    virtual YxObjEp* STDMETHODCALLTYPE GetFbjClass() = 0;
    // Last node first; S_FALSE for an empty list; the first failure stops.
    virtual HRESULT STDMETHODCALLTYPE RegisterList(const YX_FBJ_TYPE_NODE* node) = 0;
    // YX_E_ALREADY_EXISTS for a type id already registered (the first format stays).
    virtual HRESULT STDMETHODCALLTYPE Register(const YX_FBJ_TYPE* type) = 0;
    // S_FALSE when the type id is not registered.
    virtual HRESULT STDMETHODCALLTYPE Unregister(uint32_t typeId) = 0;
    // With a reference added, or null.
    virtual IYxFmt* STDMETHODCALLTYPE FindFmt(uint32_t typeId) = 0;
};
YX_DECLARE_IID(IYxFbjs, 0x8A88B388, 0x6724, 0x46C8, 0x9C, 0x9B, 0x63, 0xE2, 0xD2, 0x11, 0x9D, 0x11)

struct IYxFlt : public IUnknown
{
    virtual IUnknown* STDMETHODCALLTYPE GetObject() = 0;  // reference added
    virtual uint32_t STDMETHODCALLTYPE GetFlags() = 0;
    virtual uint32_t STDMETHODCALLTYPE Reserved5() = 0;
    virtual uint32_t STDMETHODCALLTYPE Reserved6() = 0;
    virtual uint32_t STDMETHODCALLTYPE Reserved7() = 0;
    virtual uint32_t STDMETHODCALLTYPE GetCount() = 0;
    virtual uint32_t STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual void STDMETHODCALLTYPE Reserved11() = 0;
    virtual uint32_t STDMETHODCALLTYPE Reserved12() = 0;
};
YX_DECLARE_IID(IYxFlt, 0x12623991, 0x8813, 0x4F30, 0x98, 0xEC, 0x71, 0x2F, 0xF0, 0xDA, 0x31, 0x5F)

struct IYxOrd : public IUnknown
{
    virtual IUnknown* STDMETHODCALLTYPE GetObject() = 0;  // reference added
    virtual uint32_t STDMETHODCALLTYPE GetCount() = 0;
    virtual uint32_t STDMETHODCALLTYPE Reserved5() = 0;
    virtual uint32_t STDMETHODCALLTYPE Reserved6() = 0;
    // 1 after removing, 0 when the index is not below the count.
    virtual uint32_t STDMETHODCALLTYPE RemoveAt(uint32_t index) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
};
YX_DECLARE_IID(IYxOrd, 0x5B080820, 0x2A57, 0x4A4E, 0xB3, 0x2F, 0x91, 0x3A, 0xAA, 0x94, 0x0C, 0xA2)

extern const CLSID CLSID_YxFbj;   // {0236301D-FB21-4ECD-A587-605D8CF98FB5}
extern const CLSID CLSID_YxFbjs;  // {5A04724C-DEB5-4C48-8223-4B543C836D2B}
extern const CLSID CLSID_YxFlt;   // {1EA47AE6-68C8-469E-BE85-CBB73DA50C39}
extern const CLSID CLSID_YxOrd;   // {2210FCF4-31BC-496E-A442-3F7B75EB54D5}

// Entry points: a record object from its format; a registry with or
// without a lock; filters and orderings with their bound object.
typedef IYxEntryPointT<IYxFbj, IYxFmt*> IEntryPoint_YxFbj;
typedef IYxEntryPointT<IYxFbjs, IYxMds*> IEntryPoint_YxFbjs;
typedef IYxEntryPointT<IYxFlt, IUnknown*, uint32_t> IEntryPoint_YxFlt;
typedef IYxEntryPointT<IYxOrd, IUnknown*> IEntryPoint_YxOrd;

YxObjEp* YxFbjGetClassObject();
YxObjEp* YxFbjsGetClassObject();

// A new registry without a lock (one reference for the caller).
HRESULT YxFbjsCreate(IYxFbjs** out, IYxMds* lock = nullptr);
// A new record object of the format's type (E_INVALIDARG without a format).
HRESULT YxFbjCreate(IYxFmt* fmt, IYxFbj** out);
// The same by type id through a registry (YX_E_NOT_FOUND for an unknown type).
HRESULT YxFbjCreateByType(IYxFbjs* registry, uint32_t typeId, IYxFbj** out);
// The record of that type within a record object, or null.
void* YxFbjGetData(IUnknown* obj, uint32_t typeId);
template <class T>
inline T* YxFbjGetDataT(IUnknown* obj)
{
    return static_cast<T*>(YxFbjGetData(obj, T::kFbjTypeId));
}

// --- the wrapper of a record class -------------------------------------------------
// The header in front of T: its IUnknown slots forward to the record object
// that owns the memory, so every reference to the record is one to that object.
class YxFbjDataHdr
{
public:
    explicit YxFbjDataHdr(IYxFbj* owner) : m_fbjOwner(owner) {}
    virtual ~YxFbjDataHdr() {}
    IYxFbj* GetOwnerFbj() const { return m_fbjOwner; }

protected:
    IYxFbj* m_fbjOwner;
};

template <class T>
class YxFbjDataT final : public YxFbjDataHdr, public T
{
public:
    explicit YxFbjDataT(IYxFbj* owner) : YxFbjDataHdr(owner), T() {}
    ~YxFbjDataT() override {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!m_fbjOwner)
        {
            if (out)
                *out = nullptr;
            return E_NOINTERFACE;
        }
        return m_fbjOwner->QueryInterface(riid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_fbjOwner ? m_fbjOwner->AddRef() : 1; }
    STDMETHODIMP_(ULONG) Release() override { return m_fbjOwner ? m_fbjOwner->Release() : 1; }
    IYxFbj* STDMETHODCALLTYPE GetFbjOwner() override { return m_fbjOwner; }

    // The record type's functions.
    static void Construct(void* memory, IYxFbj* owner) { new (memory) YxFbjDataT(owner); }
    static void Destroy(void* memory) { static_cast<YxFbjDataT*>(memory)->~YxFbjDataT(); }
    static void Describe(YX_FMT_BUILDER* b, void* prototype)
    {
        b->typeId = T::kFbjTypeId;
        b->recordSize = sizeof(YxFbjDataT);
        // T is a plain (non-virtual) base of the wrapper: its offset is fixed.
        YxFbjDataT* probe = reinterpret_cast<YxFbjDataT*>(static_cast<uintptr_t>(0x10000));
        b->classOffset =
            static_cast<uint32_t>(reinterpret_cast<char*>(static_cast<T*>(probe)) - reinterpret_cast<char*>(probe));
        YxFmtDescriber d(b);
        T::DescribeFbj(d, static_cast<T*>(prototype));
        d.Done();
    }
    static const YX_FBJ_TYPE s_type;
};

template <class T>
const YX_FBJ_TYPE YxFbjDataT<T>::s_type = {&YxFbjDataT<T>::Construct, &YxFbjDataT<T>::Destroy,
                                           &YxFbjDataT<T>::Describe};

// The generic record: type 0, no members; every record type has it as a base.
class YxFmtObjRecord : public virtual YxFmtObjBase
{
public:
    static const uint32_t kFbjTypeId = 0;
    static void DescribeFbj(YxFmtDescriber& d, YxFmtObjRecord* p) { YX_FBJ_BASE(d, p, YxFmtObjBase); }
};

// --- the process-wide record-type list -------------------------------------------------
// The head, filled by static initialisers before the entry point (the
// generic record first); the application hands it to RegisterList.
extern YX_FBJ_TYPE_NODE* g_yxFbjTypeList;
void YxFbjTypeListPush(YX_FBJ_TYPE_NODE* node);

struct YxFbjTypeReg
{
    YX_FBJ_TYPE_NODE node;
    explicit YxFbjTypeReg(const YX_FBJ_TYPE* type) : node{type, nullptr} { YxFbjTypeListPush(&node); }
};

#define YX_FBJ_REGISTER_AT(T, level)                                                                                   \
    static YxFbjTypeReg YxFbjTypeReg_##T YX_INIT_PRIORITY(level)(&YxFbjDataT<T>::s_type);
#define YX_FBJ_REGISTER(T) YX_FBJ_REGISTER_AT(T, YX_INIT_PRIO_RECORD_TYPES + 10)
