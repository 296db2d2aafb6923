// Process dispatch: the script-visible objects of one process called from
// another over one named pipe, as if they were local. The application drives a
// second copy of its executable, started elevated with "-dispatchsrv", which
// serves the process-dispatch API object; either side may pass its own objects
// to the other, which then holds proxies for them and may call them back while
// the outer call runs, so calls nest over the one pipe.
//
// The helper runs with administrator rights and does what arrives on the pipe:
// everything read from it is bounded and checked, the process at the other end
// is checked before anything is served, and a request reaches only the objects
// this side handed out (ids are keys of the export table, never addresses to
// follow) and the one class the module's class table serves as the root.
//
// Wire, little-endian, no length prefix (every field is read exactly):
// - compact count: tag 0 + u8, tag 1 + u16, tag 2 + u32; tag 3 MEM_E_INVALID_SIZE,
//   a larger tag YX_E_FILE_CORRUPT;
// - text: byte 1, compact count of the bytes with the terminator (0: null), the
//   bytes without it (the saved form of YxStrA);
// - object reference: owner byte (1: the sender's object, 0: the receiver's,
//   named by an id the receiver gave out), u64 id;
// - value: the saved form of YX_VAL (ValCopy.h); a dispatch object carries an
//   object reference in place of its data;
// - member descriptor: u16 id, text name, u8 parameter count P, P times (name
//   tag: 0 a text follows, 1 no name, 2 the result marker; the text; u32 kind;
//   u32 direction).
#pragma once

#include "YxGenI/ArrData.h"
#include "YxGenI/Disp.h"
#include "YxGenI/PropStg.h"
#include "YxGenI/Thread.h"

// "\\.\pipe\YXPDCS_V1_%X", %X the helper's process id: the pipe is named after
// the helper, not after the process that creates it.
#define YX_PD_PIPE_NAME_MAX 40
void YxPdFormatPipeName(DWORD helperProcessId, wchar_t (&name)[YX_PD_PIPE_NAME_MAX]);

// Operation codes (the first byte of every message).
#define YX_PD_OP_MARK 0x00u     // start and end of an invoke answer; idle: a no-op
#define YX_PD_OP_MEMBERS 0x01u  // ref -> u16 N, N descriptors, u32 HRESULT
#define YX_PD_OP_INVOKE 0x02u   // ref, u16 id [0xFFFE + name], u32 op, u32 level, in-values
#define YX_PD_OP_RELEASE 0x03u  // ref; no answer
#define YX_PD_OP_ROOT 0x04u     // -> ref (owner 1) of the serving side's root
#define YX_PD_OP_END 0xFFu      // the serving side stops

#define YX_PD_OWNER_RECEIVER 0u
#define YX_PD_OWNER_SENDER 1u
// The member id of an invoke that names its member.
#define YX_PD_MEMBER_BY_NAME 0xFFFEu

struct YX_PD_OBJREF
{
    uint8_t owner;
    uint64_t id;
};

// Served invokes nest at most this deep (a callback of a callback ...): beyond
// it YX_E_SIZE_LIMIT ends the session instead of the stack.
#define YX_PD_MAX_NESTING 64

// The helper's connection time-out that the application passes.
#define YX_PD_CONNECT_TIMEOUT_MS 120000u

// --- class and interface ids ----------------------------------------------------------

extern const CLSID CLSID_YxProcessDispatchAPI;        // {2A7742C5-A771-4642-9998-9368726A65BB}
extern const CLSID CLSID_YxProcessDispatchServer;     // {4B1AD6F2-8E2A-4829-9992-63483F046DF1}
extern const CLSID CLSID_YxProcessDispatchClient;     // {239C889D-9A68-44B9-B2C8-2AA88F5F29B6}
extern const CLSID CLSID_YxProcessRemoteDispObj;      // {BB4D803D-FE2F-44EC-B045-C487217ECA52}
extern const CLSID CLSID_YxProcessRemoteDispStgProp;  // {6A74367B-B33A-4A0D-BBC2-EA84884F2389}

// {77623202-A51B-4E7E-A1ED-8813F423AB20}
struct IYxProcessDispatchServer : public IUnknown
{
    // Connects to the client's pipe (waiting up to connectTimeoutMs for it to
    // appear) and serves until the client ends the session, closes the pipe
    // or sends nothing for connectTimeoutMs (S_OK); otherwise the error that
    // ended it.
    virtual HRESULT STDMETHODCALLTYPE Serve(HMODULE module, uint32_t connectTimeoutMs) = 0;
};
YX_DECLARE_IID(IYxProcessDispatchServer, 0x77623202, 0xA51B, 0x4E7E, 0xA1, 0xED, 0x88, 0x13, 0xF4, 0x23, 0xAB, 0x20)

// {4232AAB2-A3A5-4FC5-82A7-BC8C9AF9A01D}
struct IYxProcessDispatchClient : public IUnknown
{
    // The helper's root object through the pipe, or the module's own API object
    // when no helper was started.
    virtual HRESULT STDMETHODCALLTYPE GetRoot(IYxDisp** out) = 0;
    // The helper's process handle (null when none); the client keeps it.
    virtual HANDLE STDMETHODCALLTYPE GetProcess() = 0;
};
YX_DECLARE_IID(IYxProcessDispatchClient, 0x4232AAB2, 0xA3A5, 0x4FC5, 0x82, 0xA7, 0xBC, 0x8C, 0x9A, 0xF9, 0xA0, 0x1D)

// --- the wire ---------------------------------------------------------------------------

// A stream over a pipe end (a file stream that owns the handle) that continues
// every transfer until the whole count has moved: pipes hand out what has
// arrived, so a field written in two pieces comes in two reads. A transfer that moves nothing, or a
// pipe that ends inside a field, is YX_E_FILE_CORRUPT; other failures keep
// their code (a closed pipe before the field: HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE)).
// The stream takes the handle also when it fails.
HRESULT YxPdPipeStmCreate(HANDLE pipe, IYxSeqStm** out);

// The client's pipe for a helper: the first and only instance of its name,
// byte mode, no remote clients, and a protected access list that lets only this
// user open it (and the Administrators, for an elevated helper, which may run
// as another administrator).
HRESULT YxPdCreatePipe(DWORD helperProcessId, bool elevated, HANDLE* out);

HRESULT YxPdWriteCompact(IYxSeqStm* stm, uint32_t value);
// Tags 0-2; tag 3 MEM_E_INVALID_SIZE; a tag of 4 or more YX_E_FILE_CORRUPT
// (read as a length it would put every later field out of step).
HRESULT YxPdReadCompact(IYxSeqStm* stm, uint32_t* value);
HRESULT YxPdWriteText(IYxSeqStm* stm, const YxStrA& text);
// A version byte other than 1 is YX_E_FILE_CORRUPT; the text grows as its bytes
// arrive. A failure leaves the string null.
HRESULT YxPdReadText(IYxSeqStm* stm, YxStrA* text);

// --- the connection engine ----------------------------------------------------------------

class YxProcessRemoteDispObj;
typedef IYxEntryPointT<IYxDisp> IEntryPoint_YxProcessRemoteDispObj;
// The entry point of the process-dispatch API class (the module's root class).
typedef IYxEntryPointT<IYxUnk> IEntryPoint_YxProcessDispatchAPI;

// One member of a peer object as the peer described it; the proxy owns the
// names of the member and of its parameters.
struct YX_PD_MEMBER
{
    YxStrA name;
    uint16_t peerId = 0;
    YxArrDataT<YX_DISP_PARAM> params;  // names point into paramNames, or are 0 or the result marker
    YxArrDataT<YxStrA> paramNames;
};

// The engine that the client and the server objects embed. Not thread-safe:
// one thread uses a connection (reads block until data arrives).
class YxProcessDispatchConn
{
public:
    YxProcessDispatchConn() = default;
    virtual ~YxProcessDispatchConn();
    YxProcessDispatchConn(const YxProcessDispatchConn&) = delete;
    YxProcessDispatchConn& operator=(const YxProcessDispatchConn&) = delete;

    // --- supplied by the embedding side ---
    // The module whose class table gives the root object.
    virtual HMODULE GetModule() = 0;
    // Client: starts or re-checks the helper; server: nothing.
    virtual HRESULT EnsureConnected() = 0;
    // The pipe stream with a new reference; YX_E_INVALID_STATE when there is none.
    virtual HRESULT GetStream(IYxSeqStm** out) = 0;
    // A call failed on the transport: the client disconnects.
    virtual void OnBroken() = 0;
    // The count of the embedding object: every proxy keeps it alive.
    virtual ULONG ConnAddRef() = 0;
    virtual ULONG ConnRelease() = 0;

    // Reads one code and serves it: S_FALSE for a mark, S_OK for END, the
    // serving result for MEMBERS to ROOT, E_NOTIMPL for any other code.
    HRESULT ProcessOne(uint8_t* code);
    HRESULT WriteObjRef(IYxSeqStm* stm, IYxDisp* obj);
    // The local object (owner 0; E_FAIL for an id this side never gave out) or
    // the one proxy of the peer's object (owner 1).
    HRESULT ReadObjRef(IYxSeqStm* stm, IYxDisp** out);
    HRESULT QueryRoot(IYxDisp** out);
    HRESULT LoadMembers(YxProcessRemoteDispObj* proxy);
    // The invoke of a proxy's member (a position in its member table). The
    // transport result is returned; the member's own result goes to *result.
    HRESULT Call(YxProcessRemoteDispObj* proxy, uint32_t member, uint32_t countWord, YX_VAL* args, YX_VALOP op,
                 uint32_t level, HRESULT* result);
    HRESULT SendRelease(uint64_t id);
    HRESULT SendEnd();
    // Empties both tables (the exported objects are released) and ends the
    // session: proxies of it fail from then on and touch nothing when they go.
    void Clear();

protected:
    // A new conversation on a new pipe (the tables are already empty).
    void ResetBroken() { m_broken = S_OK; }

public:
    // The value encoding of the wire (dispatch objects by reference).
    HRESULT WriteValue(IYxSeqStm* stm, YX_VAL* val);
    // Loads into an empty value. Buffers and texts are read with the strict
    // compact count; other objects than dispatch objects go through the
    // object loader, which creates no class.
    HRESULT ReadValue(IYxSeqStm* stm, YX_VAL* val);

    // The root object of a module: its class object of the process-dispatch API
    // class, asked through the module's DllGetClassObject export.
    static HRESULT CreateRoot(HMODULE module, IYxDisp** out);

    // The session proxies belong to; it changes with every Clear.
    uint32_t GetSession() const { return m_session; }
    uint32_t GetExportCount() const { return m_exports.GetCount(); }
    uint32_t GetProxyCount() const { return m_proxies.GetCount(); }
    // A request is being served or a call is open.
    bool IsBusy() const { return m_busy != 0; }
    // S_OK, or the failure that put the conversation out of step.
    HRESULT GetBroken() const { return m_broken; }

    // --- the proxies' side ---
    // S_OK when a proxy of this session may use the connection now; with no
    // call open it writes the connection probe (a failed probe is a transport
    // failure). YX_E_INVALID_STATE for a proxy of an ended session.
    HRESULT CheckSession(uint32_t session);
    // A dying proxy of the current session leaves the table and tells the peer.
    void ProxyGone(YxProcessRemoteDispObj* proxy);

private:
    struct Export
    {
        uint64_t id;
        YxP<IYxDisp> obj;
    };
    struct ProxyEntry
    {
        uint64_t id;
        YxProcessRemoteDispObj* proxy;
    };
    struct ExportInfo : public YxArrDataInfoT<ExportInfo, Export, const uint64_t*, 8, 0>
    {
        int CompareKey(UINT_PTR, void*, UINT, const Export* item, const uint64_t* key, UINT) const override;
    };
    struct ProxyInfo : public YxArrDataInfoT<ProxyInfo, ProxyEntry, const uint64_t*, 8, 0>
    {
        int CompareKey(UINT_PTR, void*, UINT, const ProxyEntry* item, const uint64_t* key, UINT) const override;
    };
    class BusyScope;

    HRESULT ServeMembers(IYxSeqStm* stm);
    HRESULT ServeInvoke(IYxSeqStm* stm);
    HRESULT ServeRelease(IYxSeqStm* stm);
    HRESULT ServeRoot(IYxSeqStm* stm);
    // A request's target: an object this side exported (owner 0 only).
    HRESULT ReadTarget(IYxSeqStm* stm, IYxDisp** out);
    // Reads an object reference and finds it among this side's exports.
    HRESULT ReadExport(IYxSeqStm* stm, UINT* at);
    // Serves requests until the mark arrives.
    HRESULT WaitForMark();
    HRESULT CallSteps(IYxSeqStm* stm, YxProcessRemoteDispObj* proxy, const YX_PD_MEMBER* m, YX_VAL* args, YX_VALOP op,
                      uint32_t level, HRESULT* result);
    HRESULT ListSteps(IYxSeqStm* stm, YxProcessRemoteDispObj* proxy);
    // The first failure of the conversation: the stream is out of step from
    // then on, and everything fails with it until the session is cleared.
    void MarkBroken(HRESULT hr)
    {
        if (SUCCEEDED(m_broken))
            m_broken = hr;
    }

    static HRESULT SaveCb(void* ctx, uint32_t kind, uint32_t flags, YX_VAL* val, IYxSeqStm* stm, uint32_t arg);
    static HRESULT LoadCb(void* ctx, uint32_t kind, uint32_t flags, YX_VAL* val, IYxSeqStm* stm, uint32_t arg);

    YxArrDataT<Export, ExportInfo> m_exports;
    YxArrDataT<ProxyEntry, ProxyInfo> m_proxies;
    uint32_t m_session = 1;
    HRESULT m_broken = S_OK;
    uint32_t m_busy = 0;
    uint32_t m_served = 0;  // invokes being served, nested
};

// --- the proxy ----------------------------------------------------------------------------

// A peer object: its members are fetched once and called over the pipe. Also
// a property storage whose elements are the peer object's properties.
class YxProcessRemoteDispObj : public ObjImplBase, public IYxDisp, public IYxPropStg
{
    YX_DECLARE_CLASS(YxProcessRemoteDispObj)

public:
    using YxItfs = YxItfList<IYxDisp, IYxPropStg>;

    ~YxProcessRemoteDispObj() override;

    // The proxy behind an interface of it; null for other objects.
    static YxProcessRemoteDispObj* FromUnk(IUnknown* obj);

    // Binds a new proxy to the connection (one counted reference) and the peer's id.
    void Bind(YxProcessDispatchConn* conn, uint64_t peerId);
    YxProcessDispatchConn* GetConn() const { return m_conn; }
    uint64_t GetPeerId() const { return m_id; }
    uint32_t GetSession() const { return m_session; }
    // The member table, fetched once (the listing's own result is kept and
    // returned by every later call).
    HRESULT EnsureMembers();
    uint32_t GetMemberCount() const { return m_members.GetCount(); }
    const YX_PD_MEMBER* GetMember(uint32_t position) const { return m_members.GetAt(position); }
    // The position of a member by exact bytes, or YX_DISPID_NOT_FOUND.
    uint32_t FindMember(const char* name) const;
    // The listing fills the records in place: emptied first, then indexed by
    // name and marked loaded with the listing's own result.
    YxArrDataT<YX_PD_MEMBER>& BeginMembers();
    HRESULT EndMembers(HRESULT listingHr);

    // IYxDisp
    uint16_t STDMETHODCALLTYPE GetItemCount() override;
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override;
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override;

    // IYxPropStg
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override { return YX_E_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }
    YxObjEp* STDMETHODCALLTYPE GetStgClass() override;
    YxObjEp* STDMETHODCALLTYPE GetEnumClass() override;
    YxObjEp* STDMETHODCALLTYPE GetPropClass() override;
    HRESULT STDMETHODCALLTYPE OpenParent(IUnknown*) override { return YX_E_UNSUPPORTED; }
    ULONGLONG STDMETHODCALLTYPE GetCaps() override { return YX_STGCAPS_NATIVE_DELETE; }
    HRESULT STDMETHODCALLTYPE OpenElement(const wchar_t* name, uint32_t kind, IUnknown* object, IYxDisp* bag,
                                          uint32_t flags) override;
    HRESULT STDMETHODCALLTYPE MoveCopy(const wchar_t*, uint32_t, const wchar_t*, IYxDisp*, uint32_t, BYTE, IYxPropStg*,
                                       YX_STGCOPY_CTX*) override
    {
        // The storage manager copies element by element.
        return YX_E_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE Commit(uint32_t) override { return S_FALSE; }

    // The last steps of OpenElement for a member found (also the enumerator's
    // OpenCurrent): binds a leaf or attaches an aggregator.
    HRESULT OpenMember(uint32_t position, uint32_t kind, IUnknown* object);

private:
    uint64_t m_id = 0;
    uint32_t m_flags = 0;  // bit 0: member table loaded
    HRESULT m_listingHr = S_OK;
    YxArrDataT<YX_PD_MEMBER> m_members;
    YxArrDataT<uint16_t> m_byName;  // member positions sorted by name bytes
    YxProcessDispatchConn* m_conn = nullptr;
    uint32_t m_session = 0;
};

// --- remote objects as property storages ----------------------------------------------

// True for a member that is a storage element: one parameter, without a name.
bool YxPdIsPropMember(uint32_t paramCount, const YX_DISP_PARAM* params);
// YX_STGELEM_STG for a property holding an object, record or array, else YX_STGELEM_LEAF.
uint32_t YxPdPropElemKind(const YX_DISP_PARAM* param);

// One property of a peer object as a leaf.
class YxProcessRemoteDispStgProp : public ObjImplBase, public IYxPropStgProp
{
    YX_DECLARE_CLASS(YxProcessRemoteDispStgProp)

public:
    using YxItfs = YxItfList<IYxPropStgProp>;

    void Bind(YxProcessRemoteDispObj* obj, uint32_t position);

    // Another leaf of the same member of the same peer object.
    bool STDMETHODCALLTYPE IsSame(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE Value(YX_VAL* val, YX_VALOP op, uint32_t level, YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE Properties(IYxDisp*, YX_VALOP, uint32_t, YX_STGCOPY_CTX*) override
    {
        return YX_S_UNSUPPORTED;
    }

private:
    YX_DISP_ITEM_INFO m_item = {nullptr, 0, 0, 0, nullptr, 0};
    YxP<IYxDisp> m_obj;
};

// The enumerator over a peer object's properties.
class YxProcessRemoteDispStgEnum : public ObjImplBase, public IYxPropStgEnum
{
    YX_DECLARE_CLASS(YxProcessRemoteDispStgEnum)

public:
    using YxItfs = YxItfList<IYxPropStgEnum>;

    ~YxProcessRemoteDispStgEnum() override;

    HRESULT STDMETHODCALLTYPE Attach(IUnknown* storage) override;
    IYxPropStg* STDMETHODCALLTYPE GetStorage() override;
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_pos = -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next() override;
    const wchar_t* STDMETHODCALLTYPE GetName(HRESULT* hr) override;
    uint32_t STDMETHODCALLTYPE GetKind(HRESULT* hr) override;
    HRESULT STDMETHODCALLTYPE OpenCurrent(IUnknown* object, IYxDisp* bag, uint32_t flags) override;

private:
    const YX_DISP_ITEM_INFO* Current() const;
    void DropItems();

    YxArrDataT<YX_DISP_ITEM_INFO> m_items;
    YxP<IYxDisp> m_obj;
    int32_t m_pos = -1;
    YxStrW m_name;
};

// --- the two ends ---------------------------------------------------------------------------

// The helper's side.
class YxProcessDispatchServer : public ObjImplBase, public IYxProcessDispatchServer, public YxProcessDispatchConn
{
    YX_DECLARE_CLASS(YxProcessDispatchServer)

public:
    using YxItfs = YxItfList<IYxProcessDispatchServer>;

    ~YxProcessDispatchServer() override;

    HRESULT STDMETHODCALLTYPE Serve(HMODULE module, uint32_t connectTimeoutMs) override;
    // S_OK when bytes wait in the pipe, 0x80070102 on time-out (-1: none),
    // S_FALSE when the pipe is broken, else the error.
    HRESULT WaitForData(uint32_t timeoutMs);

    HMODULE GetModule() override { return m_module; }
    HRESULT EnsureConnected() override { return S_OK; }
    HRESULT GetStream(IYxSeqStm** out) override;
    void OnBroken() override {}
    ULONG ConnAddRef() override { return static_cast<IYxProcessDispatchServer*>(this)->AddRef(); }
    ULONG ConnRelease() override { return static_cast<IYxProcessDispatchServer*>(this)->Release(); }

private:
    HRESULT OpenPipe(uint32_t timeoutMs);

    HMODULE m_module = nullptr;
    YxP<IYxSeqStm> m_stream;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;  // the stream's, not closed here
};

typedef IYxEntryPointT<IYxProcessDispatchServer> IEntryPoint_YxProcessDispatchServer;

// Client start flags.
#define YX_PDCLIENT_START_NOW 1u          // start the helper at once
#define YX_PDCLIENT_ELEVATE_IF_NEEDED 2u  // started elevated when this process lacks the rights
#define YX_PDCLIENT_ELEVATED 1u           // the stored flag: the helper is started elevated

// The application's side.
class YxProcessDispatchClient : public ObjApiImplBase, public IYxProcessDispatchClient, public YxProcessDispatchConn
{
    YX_DECLARE_CLASS(YxProcessDispatchClient)

public:
    using YxItfs = YxItfList<IYxProcessDispatchClient>;

    ~YxProcessDispatchClient() override;

    HRESULT InitApi(HMODULE module, const wchar_t* fileName, const wchar_t* parameters, uint32_t timeoutMs,
                    uint32_t flags)
    {
        return Init(module, fileName, parameters, timeoutMs, flags);
    }
    // S_FALSE when nothing was started, S_OK when a helper was started and
    // connected, else the error.
    HRESULT Init(HMODULE module, const wchar_t* fileName, const wchar_t* parameters, uint32_t timeoutMs,
                 uint32_t flags);
    // Makes sure a helper runs and is connected.
    HRESULT Start();
    // Creates the pipe for the running helper and waits until it has opened it.
    HRESULT Connect(uint32_t timeoutMs);
    // Clears the tables, closes the pipe and waits for the helper to end.
    void Disconnect();
    // 0xFF to the helper, then Disconnect (the client's end).
    void Stop();

    // IYxProcessDispatchClient
    HRESULT STDMETHODCALLTYPE GetRoot(IYxDisp** out) override;
    HANDLE STDMETHODCALLTYPE GetProcess() override { return m_process.Get(); }

    HMODULE GetModule() override { return m_module; }
    HRESULT EnsureConnected() override { return Start(); }
    HRESULT GetStream(IYxSeqStm** out) override;
    void OnBroken() override { Disconnect(); }
    ULONG ConnAddRef() override { return static_cast<IYxProcessDispatchClient*>(this)->AddRef(); }
    ULONG ConnRelease() override { return static_cast<IYxProcessDispatchClient*>(this)->Release(); }

private:
    HRESULT StartProcess(const YxStrW& path);

    HMODULE m_module = nullptr;
    YxStrW m_fileName;
    YxStrW m_parameters;
    uint32_t m_timeoutMs = 0;
    uint32_t m_flags = 0;
    YxThrHnd m_process;
    YxStrW m_startedPath;
    YxP<IYxSeqStm> m_stream;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;  // the stream's, not closed here
    bool m_useHelper = false;              // a helper was asked for: the root comes through the pipe
};

typedef IYxEntryPointT<IYxProcessDispatchClient, HMODULE, const wchar_t*, const wchar_t*, uint32_t, uint32_t>
    IEntryPoint_YxProcessDispatchClient;

// --- the elevation prompt -------------------------------------------------------------------

// The elevated start of the helper: the shell's "runas" of file with the
// parameters, the new process's handle into `process`. A refused prompt is
// HRESULT_FROM_WIN32(ERROR_CANCELLED). The prompt cannot be answered where the
// program is tested, so it can be replaced; null restores the shell's.
typedef HRESULT (*YxPdRunAsFn)(YxThrHnd& process, const wchar_t* file, const wchar_t* parameters);
YxPdRunAsFn YxPdSetRunAs(YxPdRunAsFn fn);
