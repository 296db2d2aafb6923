// The GUI engine's interface to the application, and the host callback that
// the application implements. The application creates one engine on the main
// thread, hosts it (SetHost, SetAppObject, SetStateStorage), runs the root
// layout (Run returns when the root script's main loop ends), closes it and
// releases it. Only the main thread calls the engine; other threads reach it
// through its main-thread queue (IYxThrAsync) or the application's
// marshalled calls of GetSecuredDataValue and SetSecuredDataValue.
#pragma once

#include "YxGenI/CryptDataBlob.h"
#include "YxGenI/Obj.h"
#include "YxGenI/PropStg.h"
#include "YxGenI/Str.h"
#include "YxGenI/ThrAsync.h"
#include "YxGenI/Trace.h"
#include "YxGenI/Val.h"

// The levels of secured data; they travel unchanged to the host's ProtectData.
enum eQuellixEngine_SecureDataLevel
{
    eQuellixEngine_SecureDataLevel_MEMORY = 0,
    eQuellixEngine_SecureDataLevel_CURUSER = 10,
    eQuellixEngine_SecureDataLevel_SYSUSER = 11,
    eQuellixEngine_SecureDataLevel_DEVICE = 12,
};

// The engine's class; {33631EDC-B014-483D-9B15-55EED6861975}.
extern const CLSID CLSID_YxQuellixEngine;

// The engine answers its main-thread queue under this id.
YX_DECLARE_IID(IYxThrAsync, 0xE1576495, 0x0498, 0x48CA, 0xA7, 0x8D, 0x37, 0xA5, 0x91, 0x79, 0xD7, 0x0C)

struct IYxQuellixEngineCb;

// {A28ACC95-9E7B-412B-9715-978049BA3544}
struct IYxQuellixEngine : public IUnknown
{
    // Keeps both (counted); either may be null.
    virtual HRESULT STDMETHODCALLTYPE SetHost(IYxLog* sink, IYxQuellixEngineCb* host) = 0;
    // The storage of remembered window state.
    virtual HRESULT STDMETHODCALLTYPE SetStateStorage(IYxPropStg* storage) = 0;
    // The object whose members the scripts see as globals.
    virtual HRESULT STDMETHODCALLTYPE SetAppObject(IYxDisp* app) = 0;
    // Marks every top item's bound data changed; sync runs the update passes now.
    virtual HRESULT STDMETHODCALLTYPE UpdateData(bool sync) = 0;
    // Event {id, prms} to the item, or to every top item in list order.
    virtual HRESULT STDMETHODCALLTYPE SendEvent(uint32_t id, IYxDisp* prms, IUnknown* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLocId(uint16_t language) = 0;
    // The current UI language id in the low 16 bits.
    virtual uint32_t STDMETHODCALLTYPE GetLocId() = 0;
    // The language ids the storage offers, as an array value.
    virtual HRESULT STDMETHODCALLTYPE GetLocIdList(YX_VAL* out) = 0;
    // Runs the root layout of the storage; returns when the root script ends.
    // scriptEngine may be null.
    virtual HRESULT STDMETHODCALLTYPE Run(IYxPropStg* storage, const wchar_t* rootName, IUnknown* scriptEngine) = 0;
    // A top item from its template (eid); parent and context may be null.
    virtual HRESULT STDMETHODCALLTYPE LoadItem(IUnknown** out, const wchar_t* eid, IUnknown* parent,
                                               YX_VAL* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE RunModal(IUnknown* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Another program's window wrapped in a top item (eid may be empty).
    virtual HRESULT STDMETHODCALLTYPE GetExtWindowItem(IUnknown** out, HWND window, const wchar_t* eid) = 0;
    // One script object {id, class} per template with an eid, as an array value.
    virtual HRESULT STDMETHODCALLTYPE GetItemsList(YX_VAL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level,
                                                          const BYTE* data, uint32_t count, YX_VAL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSecuredDataValue(IUnknown* context, eQuellixEngine_SecureDataLevel level,
                                                          YX_VAL* value, YxBsob* out) = 0;
};
YX_DECLARE_IID(IYxQuellixEngine, 0xA28ACC95, 0x9E7B, 0x412B, 0x97, 0x15, 0x97, 0x80, 0x49, 0xBA, 0x35, 0x44)

// The host callback. The engine gets it through SetHost only, never by a query.
struct IYxQuellixEngineCb : public IUnknown
{
    // Usage tracking of a shown top window (item path, UTF-8); result ignored.
    virtual HRESULT STDMETHODCALLTYPE TrackScreen(const char* path) = 0;
    // The same for a shown tab page; the application treats both alike.
    virtual HRESULT STDMETHODCALLTYPE TrackScreenPage(const char* path) = 0;
    // A click or value change on a tracked item.
    virtual HRESULT STDMETHODCALLTYPE TrackClick(const char* path) = 0;
    // An object of a type the engine does not create itself; 0x00004005 when
    // the application does not know the type. reserved is 0.
    virtual HRESULT STDMETHODCALLTYPE CreateObject(const wchar_t* type, IUnknown* outer, REFIID riid, void** out,
                                                   uint32_t reserved) = 0;
    // Protects (unprotect false) or unprotects the bytes by level into the blob.
    virtual HRESULT STDMETHODCALLTYPE ProtectData(IUnknown* context, eQuellixEngine_SecureDataLevel level,
                                                  bool unprotect, const BYTE* data, uint32_t count,
                                                  CYxCryptDataBlob* out) = 0;
    // The context object items pass to ProtectData.
    virtual IUnknown* STDMETHODCALLTYPE GetSecureCtx(IUnknown* item) = 0;
    // Enters or leaves the calling thread's wipe-on-free scope.
    virtual HRESULT STDMETHODCALLTYPE SecureFreeScope(bool enter) = 0;
    // The block is wiped when freed (YX_WIPER_ZERO or a callback); S_FALSE when
    // already registered or when wiping is not active.
    virtual HRESULT STDMETHODCALLTYPE SecureFreeRegister(void* block, YxWiperFn wiper) = 0;
};
