// The property-storage contract. Registry keys, folders, zip archives, module
// resources, arrays, property bags, records and remote storages all answer
// these interfaces, so one copy, move, delete and replace works between any
// two of them. A provider that cannot do something answers with the codes
// below; the storage manager chooses its fallback from them.
#pragma once

#include "YxGenI/AsyncTask.h"
#include "YxGenI/Val.h"
#include "YxGenI/Stream.h"

class YxObjEp;
struct IYxDisp;

// --- element kinds --------------------------------------------------------------
#define YX_STGELEM_UNKNOWN 0u  // storage manager only: leaf tried first
#define YX_STGELEM_LEAF 1u     // a value, or a stream in file-like storages
#define YX_STGELEM_STG 2u      // a sub-storage

// Values of these kinds are storages of their own: value storages open them as
// sub-storages, never as leaves; every other kind is a leaf.
inline bool YxValIsStgKind(uint32_t kind)
{
    return kind == YX_VALKIND_DISP || YxValIsArrKind(kind) || YxValIsRecKind(kind);
}

// --- property ids (numbered members of a property bag) -----------------------------
#define YX_STGPROP_ATTRIBUTES 1u  // YX_VALKIND_U64: attribute bits below
#define YX_STGPROP_CREATED 2u     // YX_VALKIND_TIME
#define YX_STGPROP_MODIFIED 3u    // YX_VALKIND_TIME
#define YX_STGPROP_ACCESSED 4u    // YX_VALKIND_TIME
#define YX_STGPROP_NAME 5u        // YX_VALKIND_STRW (also a borrowed piece); SET renames
#define YX_STGPROP_IDENTITY 32u   // YX_VALKIND_STRA_REF: path-independent identity text

#define YX_STGATTR_READONLY 0x01u
#define YX_STGATTR_HIDDEN 0x02u
#define YX_STGATTR_SYSTEM 0x04u
#define YX_STGATTR_ARCHIVE 0x08u
#define YX_STGATTR_COMPRESSED 0x10u
#define YX_STGATTR_ENCRYPTED 0x20u

// The kind a provider gives a requested property whose kind is still empty;
// 0 for an id the contract does not know.
uint32_t YxStgPropKind(uint32_t id);

// --- open flags -------------------------------------------------------------------
#define YX_STGOPEN_EXISTING 0x0001u
#define YX_STGOPEN_CREATE 0x0002u
#define YX_STGOPEN_TRUNCATE 0x0004u
#define YX_STGOPEN_READ 0x0008u
#define YX_STGOPEN_GETPROPS 0x0010u
#define YX_STGOPEN_READWRITE 0x0020u
#define YX_STGOPEN_SETPROPS 0x0040u
#define YX_STGOPEN_SHAREREAD 0x0080u
#define YX_STGOPEN_SHAREWRITE 0x0100u
#define YX_STGOPEN_COMPRESSED 0x0200u
#define YX_STGOPEN_DELETEONCLOSE 0x0400u
#define YX_STGOPEN_ASARRAY 0x0800u
#define YX_STGOPEN_NOCASE 0x1000u
#define YX_STGOPEN_SEQUENTIAL 0x2000u
// The open mode: EXISTING, CREATE or both; it decides how a missing and an
// existing element are met.
#define YX_STGOPEN_MODE_MASK (YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE)
// How the storage manager opens source and destination leaves.
#define YX_STGOPEN_MGR_SOURCE 0x2199u
#define YX_STGOPEN_MGR_DEST 0x2028u

// Bit 0x0002 of an operation word: empty the destination first.
#define YX_OBJOP_EMPTY_FIRST 0x0002u

// --- capability bits (GetCaps) --------------------------------------------------------
#define YX_STGCAPS_MULTILEVEL 0x0001ull
#define YX_STGCAPS_NATIVE_DELETE 0x0002ull
#define YX_STGCAPS_CREATES_LEVELS 0x0004ull
#define YX_STGCAPS_INDEXED 0x0008ull
#define YX_STGCAPS_KEYED 0x0010ull
#define YX_STGCAPS_NOCASE 0x0020ull
#define YX_STGCAPS_STG_TIMES 0x0040ull
#define YX_STGCAPS_LEAF_TIMES 0x0080ull
#define YX_STGCAPS_STG_ATTRS 0x0100ull
#define YX_STGCAPS_LEAF_ATTRS 0x0200ull
#define YX_STGCAPS_STG_CLEAR_ATTRS 0x0400ull
#define YX_STGCAPS_LEAF_CLEAR_ATTRS 0x0800ull
#define YX_STGCAPS_DELETE_WHILE_ENUM 0x1000ull
#define YX_STGCAPS_ATTR_SHIFT 35  // bits 35-38: the attribute bits 1-8 the storage keeps

// --- interfaces -----------------------------------------------------------------------------

// One element of a storage (the leaf object that OpenElement fills).
struct IYxPropStgProp : public IYxUnk
{
    // The same class standing for the same element; never an error.
    virtual bool STDMETHODCALLTYPE IsSame(IUnknown* other) = 0;
    // YX_E_UNSUPPORTED when the element has no value.
    virtual HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) = 0;
    // GET (0x80000000 / 0xC0000000) or SET (0x10) through the numbered members
    // of a property bag; YX_S_UNSUPPORTED when there are none.
    virtual HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) = 0;
};
YX_DECLARE_IID(IYxPropStgProp, 0xE91DDA6A, 0xFC65, 0x45D5, 0x9E, 0xBD, 0x1B, 0x97, 0x0A, 0x77, 0xD0, 0xC2)

struct IYxPropStg : public IYxUnk
{
    // Slots 3-5 mean for the storage itself what they mean for an element.
    virtual bool STDMETHODCALLTYPE IsSame(IUnknown* other) = 0;
    virtual HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) = 0;
    virtual HRESULT STDMETHODCALLTYPE Properties(IYxDisp* bag, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) = 0;
    // Class objects of the objects that receive a sub-storage, an enumerator
    // and a leaf; null when the provider has none.
    virtual YxObjEp* STDMETHODCALLTYPE GetStgClass() = 0;
    virtual YxObjEp* STDMETHODCALLTYPE GetEnumClass() = 0;
    virtual YxObjEp* STDMETHODCALLTYPE GetPropClass() = 0;
    // S_FALSE at the provider's root; YX_E_UNSUPPORTED when it cannot go up.
    virtual HRESULT STDMETHODCALLTYPE OpenParent(IUnknown* object) = 0;
    virtual ULONGLONG STDMETHODCALLTYPE GetCaps() = 0;
    // object null: an existence check or a creation only.
    virtual HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                                  uint32_t flags) = 0;
    // One native step: delete (no new name, keep-source 0, no target), rename
    // or copy within the storage, or move or copy to a target storage of the
    // same provider. E_NOTIMPL / YX_E_UNSUPPORTED: the caller goes element by element.
    virtual HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t* name, uint32_t kind, const wchar_t* newName, IYxDisp* bag,
                                               uint32_t flags, BYTE keepSource, IYxPropStg* target,
                                               YX_STGCOPY_CTX* ctx) = 0;
    // S_FALSE when there is nothing to do.
    virtual HRESULT STDMETHODCALLTYPE Commit(uint32_t flags) = 0;
};
YX_DECLARE_IID(IYxPropStg, 0xB4EDD358, 0xBBD4, 0x45F9, 0x94, 0xF7, 0x8B, 0x36, 0x32, 0x43, 0xAF, 0x87)

// Walks the elements of one storage in the storage's order.
struct IYxPropStgEnum : public IYxUnk
{
    // Resets and binds to a storage of its own provider (E_NOINTERFACE otherwise).
    virtual HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) = 0;
    // With a reference added.
    virtual IYxPropStg* STDMETHODCALLTYPE GetStorage() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // YX_S_ENUM_END after the last element, and again on every later call.
    virtual HRESULT STDMETHODCALLTYPE Next() = 0;
    // Owned by the enumerator, valid until its next call.
    virtual const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) = 0;
    virtual uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) = 0;
};
YX_DECLARE_IID(IYxPropStgEnum, 0xB4739348, 0x41BC, 0x4DB9, 0x96, 0x04, 0x7E, 0xE4, 0x5D, 0xE3, 0x1A, 0x32)

// One element of an operation (one per side), kept by the storage manager.
struct YX_STGOP_ELEM
{
    IYxPropStg* storage;  // holds the element
    uint32_t kind;
    YxStrPieceW path;     // relative to the operation's root, "\"-separated
    const wchar_t* name;  // inside path; null for the root itself
    IUnknown* object;     // the opened element, may be null
    BYTE takesPart;       // 0 after FilterElement answered YX_S_CONTENTS_ONLY
    BYTE deleteByParent;
    YxStrW pathText;  // owns the path
};

// The operation callback of a copy narrowed by a filter object: an element
// takes part when the filter names its path (path components joined by ".").
// The copy stops (E_ABORT) once the task it runs for asks for an abort. A
// stack object; it holds the filter and the task for its lifetime.
class CYxStgOpFromDispPropFilter : public IYxStgOpCb
{
public:
    // task: the running task; null never aborts.
    explicit CYxStgOpFromDispPropFilter(IYxDisp* filter, IYxAsyncTaskBase* task = nullptr);
    ~CYxStgOpFromDispPropFilter() override;
    CYxStgOpFromDispPropFilter(const CYxStgOpFromDispPropFilter&) = delete;
    CYxStgOpFromDispPropFilter& operator=(const CYxStgOpFromDispPropFilter&) = delete;

    STDMETHODIMP QueryInterface(REFIID, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE OnProgress(const YX_STGCOPY_PROGRESS*) override {}
    bool STDMETHODCALLTYPE IsAborted() override { return m_task && m_task->IsAbortRequested(); }
    // S_OK for the root and for paths the filter names, else S_FALSE.
    HRESULT STDMETHODCALLTYPE FilterElement(YX_STGOP_ELEM* elem) override;
    HRESULT STDMETHODCALLTYPE OnError(YX_STGOP_ELEM*, HRESULT hr, void*, uint32_t*) override { return hr; }

private:
    IYxDisp* m_filter;
    IYxAsyncTaskBase* m_task;
};

// --- classes of sub-storages, enumerators and leaves ------------------------------------
// A provider's classes are reached through the class objects its storage
// names; their entry points share these interface ids.
extern const IID IID_IYxStgEntryPoint;   // {E6913956-2C36-4EBB-8B4D-5058150BCD2A}
extern const IID IID_IYxEnumEntryPoint;  // {7C826D42-2E4A-4B27-8CA4-B9A656B5FE61}
extern const IID IID_IYxPropEntryPoint;  // {D94180E5-9344-4819-BD44-4F0FA8913C8B}

typedef IYxEntryPointT<IYxPropStg> IYxStgEntryPoint;
typedef IYxEntryPointT<IYxPropStgEnum> IYxEnumEntryPoint;
typedef IYxEntryPointT<IYxPropStgProp> IYxPropEntryPoint;

// The API part of a provider class whose entry point is reached by one of
// the ids above as well as by its class id.
template <class K, const IID& EntryIid>
class YxStgClassApi : public ObjApiImplBase
{
public:
    HRESULT QueryInterfaceFallback(REFIID riid, uint32_t arg, void** out) override
    {
        if (IsEqualGUID(riid, EntryIid))
        {
            YxObjEp* ep = K::YxGetClassObject();
            return ep->QueryInterfaceEx(*ep->GetClassInfoItf()->GetClsid(), arg, out);
        }
        return ObjApiImplBase::QueryInterfaceFallback(riid, arg, out);
    }
};

// Creates the object for a child element through a class object a storage
// named: kind YX_STGELEM_STG for a sub-storage, YX_STGELEM_LEAF for a leaf, 0
// for an enumerator; on the heap. A null class object is E_FAIL.
HRESULT YxStgCreateFromClass(YxObjEp* cls, uint32_t kind, IUnknown** out);
// The same, asking the storage for the class (GetStgClass, GetPropClass,
// GetEnumClass); an enumerator is attached to the storage.
HRESULT YxStgCreateChildObj(IYxPropStg* stg, uint32_t kind, IUnknown** out);
