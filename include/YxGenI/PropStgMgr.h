// The storage manager: opens elements by path and runs whole-tree operations
// (copy, move, set, replace, delete, compare) between two storages of any
// providers. It keeps no state; its interface is answered by its class
// object, so callers take it from there and never create instances.
//
// Paths are UTF-16 texts whose components are separated by "\" or "/"; "."
// is the current level and ".." the parent level (through OpenParent); a path
// that begins with "stid://" is an identity address and is never split; a
// null or empty path names the storage itself.
#pragma once

#include "YxGenI/PropStg.h"

extern const CLSID CLSID_YxPropStgMgr;  // {4E9CFFD1-A03E-4227-A399-6BF55148D23B}

// The destination path of Operate and Compare that means "the source path".
#define YX_STGPATH_SAME ((const wchar_t*)(intptr_t)-1)
// The prefix of identity addresses (property YX_STGPROP_IDENTITY of an element).
#define YX_STGID_PREFIX L"stid://"

struct IYxPropStgMgr : public IYxUnk
{
    // Walks the path (creating missing levels when the flags have
    // YX_STGOPEN_CREATE) and opens its last component with OpenElement.
    virtual HRESULT STDMETHODCALLTYPE OpenByPath(IYxPropStg* stg, const wchar_t* path, IUnknown* object, IYxDisp* bag,
                                                 uint32_t kind, uint32_t flags, YX_STGCOPY_CTX* ctx) = 0;
    // op: YX_OBJOP_COPY, _SET, _REPLACE or _DEL, with the move bit
    // (YX_OBJOP_MOVE) and YX_OBJOP_EMPTY_FIRST; any bit of 0xFE2C is
    // YX_E_UNSUPPORTED. kind 1, 2 or 0 (detected). dst null: the source
    // storage. S_FALSE when there was nothing to do.
    virtual HRESULT STDMETHODCALLTYPE Operate(IYxPropStg* src, const wchar_t* srcPath, uint32_t kind,
                                              const wchar_t* dstPath, IYxDisp* bag, uint32_t flags, YX_VALOP op,
                                              IYxPropStg* dst, YX_STGCOPY_CTX* ctx) = 0;
    // 0 equal, -1 or 1 different, -2 on any failure. The kind is always detected.
    virtual int STDMETHODCALLTYPE Compare(IYxPropStg* src, const wchar_t* srcPath, uint32_t kind,
                                          const wchar_t* dstPath, uint32_t options, IYxPropStg* dst, IYxDisp* bag,
                                          YX_STGCOPY_CTX* ctx) = 0;
};
YX_DECLARE_IID(IYxPropStgMgr, 0x1EB66580, 0x1624, 0x4C5E, 0xA9, 0xA1, 0x62, 0xCA, 0xEF, 0xE7, 0xEA, 0xDE)

// The manager's interface, from its class object (not counted).
IYxPropStgMgr* YxGetPropStgMgr();
