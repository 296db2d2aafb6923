// Object save and load: savable objects are written with their class id, so
// that a loader can tell whether the object at hand is of the stored class
// before handing it the rest of the stream. The interfaces that the value copy
// and comparison ask of object values live here as well.
#pragma once

#include "YxGenI/Stream.h"
#include "YxGenI/SmartPtr.h"

struct YX_STGCOPY_CTX;

// An object that writes its own data to a stream and reads it back; flags
// pass through from YxObjSave and YxObjLoad.
struct IYxSaveLoad : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Save(IYxSeqStm* stm, uint32_t flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IYxSeqStm* stm, uint32_t flags) = 0;
};
YX_DECLARE_IID(IYxSaveLoad, 0x1D206DD4, 0x8E65, 0x4229, 0x85, 0x44, 0x49, 0x84, 0x8B, 0x13, 0x8B, 0xB4)

// Assignment from and comparison with another object of the same kind.
struct IYxObjAssign : public IUnknown
{
    // op: a YX_VALOP operation word; modifiers as in the value assignment.
    virtual HRESULT STDMETHODCALLTYPE AssignFrom(IUnknown* src, uint32_t op, uint32_t modifiers,
                                                 YX_STGCOPY_CTX* ctx) = 0;
    // -1, 0, 1, or -2 when not comparable; options as in the value comparison.
    virtual int STDMETHODCALLTYPE Compare(IUnknown* other, uint32_t options, YX_STGCOPY_CTX* ctx) = 0;
};
YX_DECLARE_IID(IYxObjAssign, 0x91A0EA30, 0x1E00, 0x4E19, 0x81, 0x5F, 0x4E, 0x84, 0x10, 0x91, 0x28, 0x7A)

// Saved object: version byte 1, present byte (0: no object follows), the
// class id's 16 bytes, then the object's own Save.
//
// E_NOTIMPL (nothing written) for an object without IYxSaveLoad or class
// information.
HRESULT YxObjSave(IUnknown* obj, IYxSeqStm* stm, uint32_t flags);
// The held object is reused when it is of the stored class. Otherwise only a
// class the framework's class table lists can be created, and that table
// lists none: a stream can never make this process create an object of its
// choosing. Absent object: the holder is emptied. Wrong version or a short
// stream: YX_E_FILE_CORRUPT.
HRESULT YxObjLoad(YxP<IUnknown>* holder, IYxSeqStm* stm, uint32_t flags);
