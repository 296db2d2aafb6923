// The storage manager's element records, path walk and filter calls, shared by
// the path unit and the tree operations.
#pragma once

#include "YxGenI/PropStgMgr.h"

// The manager's interface lives in its class object; instances have nothing to do.
class YxPropStgMgrApi : public ObjApiImplBase, public IYxPropStgMgr
{
public:
    using YxItfs = YxItfList<IYxPropStgMgr>;

    HRESULT STDMETHODCALLTYPE OpenByPath(IYxPropStg* stg, const wchar_t* path, IUnknown* object, IYxDisp* bag,
                                         uint32_t kind, uint32_t flags, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Operate(IYxPropStg* src, const wchar_t* srcPath, uint32_t kind, const wchar_t* dstPath,
                                      IYxDisp* bag, uint32_t flags, YX_VALOP op, IYxPropStg* dst,
                                      YX_STGCOPY_CTX* ctx) override;
    int STDMETHODCALLTYPE Compare(IYxPropStg* src, const wchar_t* srcPath, uint32_t kind, const wchar_t* dstPath,
                                  uint32_t options, IYxPropStg* dst, IYxDisp* bag, YX_STGCOPY_CTX* ctx) override;
};

namespace YxStgMgr {

// Deeper trees than this end an operation with YX_E_SIZE_LIMIT: a bag or an
// array can hold itself, and the walk would otherwise run out of stack.
const uint32_t kMaxDepth = 256;

// The normalised form of a path (see the header of PropStgMgr.h); an
// identity address is kept as it is.
HRESULT NormalizePath(const wchar_t* path, YxStrW& out);
bool IsIdentityPath(const wchar_t* path, uint32_t length);

inline bool IsAborted(YX_STGCOPY_CTX* ctx) { return ctx && ctx->cb && ctx->cb->IsAborted(); }

// Walks a normalised path from stg to the storage that holds its last
// component: *rest is the offset of the part that goes to OpenElement.
HRESULT Walk(IYxPropStg* stg, const wchar_t* path, uint32_t length, bool create, uint32_t flags, YX_STGCOPY_CTX* ctx,
             YxP<IYxPropStg>& reached, uint32_t* rest);

// What PushChild saves and PopChild restores. The saved storage and object
// keep their references while the child is entered.
struct ElemFrame
{
    IYxPropStg* storage;
    IUnknown* object;
    uint32_t kind;
    uint32_t pathLength;
    int32_t nameOffset;
    BYTE takesPart;
    BYTE deleteByParent;
};

// A YX_STGOP_ELEM that holds its storage and object references.
class Elem : public YX_STGOP_ELEM
{
public:
    Elem();
    ~Elem();
    Elem(const Elem&) = delete;
    Elem& operator=(const Elem&) = delete;

    // The storage, the normalised path (the name: the whole path), kind 2.
    HRESULT Init(IYxPropStg* stg, const wchar_t* path);
    void SetStorage(IYxPropStg* stg);
    void SetObject(IUnknown* obj);
    // The walk: the reached storage becomes the record's, the rest of the path
    // its name; the path stays the whole normalised path.
    HRESULT WalkTo(bool create, uint32_t flags, YX_STGCOPY_CTX* ctx);

    // Enters a child of `stg` (the opened sub-storage): appends "\" and the
    // name to the path; an empty name leaves the record without a name.
    HRESULT PushChild(const wchar_t* name, uint32_t kind, IYxPropStg* stg, ElemFrame* frame);
    void PopChild(ElemFrame* frame);

    // 0 for an identity path; the callback's answer, with YX_S_CONTENTS_ONLY
    // turned into 0 and the element's own part switched off.
    HRESULT FilterCheck(IYxStgOpCb* cb);
    // The address under which the element is deleted or handed to a native
    // step: "stid://" and the element's identity when it has one, else its name.
    HRESULT Identity(YxStrW& out);

private:
    void SetPath(uint32_t length, int32_t nameOffset);
};

// The value and the properties of an element object of either kind.
HRESULT ObjValue(IUnknown* obj, uint32_t kind, YX_VAL* val, YX_VALOP op, YX_STGCOPY_CTX* ctx);
HRESULT ObjProperties(IUnknown* obj, uint32_t kind, IYxDisp* bag, YX_VALOP op, YX_STGCOPY_CTX* ctx);
IYxPropStg* AsStg(IUnknown* obj);  // no reference added; null for another object
bool IsArrayStg(IYxPropStg* stg);

}  // namespace YxStgMgr
