// The connection engine of the process dispatch: object references, the
// value encoding, serving the five requests and the calling half of the
// member query and the invoke.
#include "YxGenI/ProcessDispatch.h"

#include "YxGenI/StrOps.h"
#include "YxGenI/Transfer.h"
#include "YxGenI/ValCopy.h"
#include "dispatch/PdWireImpl.h"

// One end of a session that serves the peer's requests and makes its own over the same stream, so
// calls can nest in both directions. Objects travel as an owner byte and a 64-bit id: m_exports
// keeps the objects handed to the peer, m_proxies finds the proxies for the peer's objects. A
// member call sends its request and then serves whatever the peer asks until the answer mark
// arrives. After a failure in mid-conversation the position in the stream is unknown, so m_broken
// stops further traffic until the session is cleared or reset.
const CLSID CLSID_YxProcessDispatchAPI = {0x2A7742C5, 0xA771, 0x4642, {0x99, 0x98, 0x93, 0x68, 0x72, 0x6A, 0x65, 0xBB}};

namespace {

// GetItemsInfo flags of a full listing: names, parameters.
const uint32_t kFullInfo = YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2;

// Parameter name tags of a member descriptor.
const BYTE kNameText = 0;
// An unnamed parameter gets a tag of its own, because an empty name is a different thing to the
// reader.
const BYTE kNameNone = 1;
// YX_DISP_PARAM_RESULT is recognised by comparing pointers, which mean nothing in another process,
// so a tag stands for it on the wire.
const BYTE kNameResult = 2;

HRESULT WriteBytes(IYxSeqStm* stm, const BYTE* b, UINT n) { return YxStmWriteExact(stm, b, n); }

HRESULT WriteU8(IYxSeqStm* stm, BYTE v) { return WriteBytes(stm, &v, 1); }

// Numbers go out low byte first whatever the machine's own order: 0x1234 is sent as 34 12. Bits
// above the sixteenth are dropped, so a caller has to limit the value beforehand.
HRESULT WriteU16(IYxSeqStm* stm, uint32_t v)
{
    BYTE b[2] = {(BYTE)v, (BYTE)(v >> 8)};
    return WriteBytes(stm, b, 2);
}

HRESULT WriteU32(IYxSeqStm* stm, uint32_t v)
{
    BYTE b[4] = {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)};
    return WriteBytes(stm, b, 4);
}

void PutU64(BYTE* b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[i] = (BYTE)(v >> (8 * i));
}

// A reference is nine bytes: the owner, then the id with its low byte first. The owner is named
// from the reader's point of view, so YX_PD_OWNER_RECEIVER means an object that lives on the
// reading side.
HRESULT WriteRef(IYxSeqStm* stm, BYTE owner, uint64_t id)
{
    BYTE b[9];
    b[0] = owner;
    PutU64(b + 1, id);
    return WriteBytes(stm, b, 9);
}

HRESULT ReadU8(IYxSeqStm* stm, BYTE* v) { return YxStmReadExact(stm, v, 1); }

HRESULT ReadU16(IYxSeqStm* stm, uint32_t* v)
{
    BYTE b[2];
    HRESULT hr = YxStmReadExact(stm, b, 2);
    if (SUCCEEDED(hr))
        *v = (uint32_t)b[0] | ((uint32_t)b[1] << 8);
    return hr;
}

HRESULT ReadU32(IYxSeqStm* stm, uint32_t* v)
{
    BYTE b[4];
    HRESULT hr = YxStmReadExact(stm, b, 4);
    if (SUCCEEDED(hr))
        *v = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    return hr;
}

// The outputs are set only after all nine bytes have arrived. The loop starts at the highest byte,
// which is the last on the wire, and shifts the others in below it.
HRESULT ReadRef(IYxSeqStm* stm, BYTE* owner, uint64_t* id)
{
    BYTE b[9];
    HRESULT hr = YxStmReadExact(stm, b, 9);
    if (FAILED(hr))
        return hr;
    *owner = b[0];
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[1 + i];
    *id = v;
    return S_OK;
}

// A zero-terminated text in the wire's text form.
HRESULT WriteSz(IYxSeqStm* stm, const char* text)
{
    // The count includes the terminating zero but the zero itself is not sent, which keeps null
    // and empty apart: null is count 0, an empty text is count 1 without bytes, and "ab" is count
    // 3 with two bytes.
    UINT n = text ? YxStrLenA(text) : 0;
    HRESULT hr = WriteU8(stm, 1);
    if (SUCCEEDED(hr))
        hr = YxPdWriteCompact(stm, text ? n + 1 : 0);
    if (SUCCEEDED(hr) && n)
        hr = WriteBytes(stm, reinterpret_cast<const BYTE*>(text), n);
    return hr;
}

// Object ids are the objects' addresses, widened as signed numbers.
uint64_t IdOf(IYxDisp* obj) { return (uint64_t)(int64_t)(intptr_t)obj; }

// Moves the 16 bytes of two values (no ownership changes hands but the swap).
void SwapVal(YX_VAL* a, YX_VAL* b) { YxMemSwap(a, b, sizeof(YX_VAL)); }

// An in-value as its parameter's kind (a borrowed kind's owned form): what
// arrives with another kind is converted before any member sees it, so that a
// member never takes a peer's number for a pointer. An empty or null value is
// a value of the parameter's kind without data (what a reader sends).
HRESULT ToParamKind(YX_VAL* v, uint32_t paramKind)
{
    const uint32_t wanted = YxValOwnedKind(paramKind);
    // A parameter of the empty kind accepts any value as it is.
    if (wanted == YX_VALKIND_EMPTY || v->kind == wanted)
        return S_OK;
    if (wanted == YX_VALKIND_ARR && YxValIsArrKind(v->kind))
        return S_OK;
    if (wanted == YX_VALKIND_UNK && YxValIsObjKind(v->kind))
    {
        // Any object: every object kind holds an interface pointer.
        v->kind = YX_VALKIND_UNK;
        return S_OK;
    }
    if (v->kind == YX_VALKIND_EMPTY || (v->flags & YX_VAL_F_NULL))
    {
        // The flags are saved around ChangeKind so that a null value is still marked null under
        // its new kind.
        const uint32_t flags = v->flags;
        v->ChangeKind(wanted);
        v->flags = flags;
        return S_OK;
    }
    // The conversion goes into a separate value that is swapped in only when it has exactly the
    // wanted kind. The former content then ends with the local value.
    YX_VAL converted(wanted);
    HRESULT hr = YxValAssign(&converted, 0, v, YX_OBJOP_SET | YX_OBJOP_MOVE | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
    if (FAILED(hr) || converted.kind != wanted)
        return DISP_E_TYPEMISMATCH;
    SwapVal(&converted, v);
    return S_OK;
}

// What one parameter of a served member needs after its descriptor is gone.
struct ParamUse
{
    uint32_t kind;
    uint32_t direction;
};

// Lends the value's buffer to a holder for the load and takes back whatever the holder has
// afterwards, on failure too. The value thus stays the one owner, and nothing is freed twice or
// lost.
template <class Holder, class C>
HRESULT LoadBufferStrict(YX_VAL* val, IYxSeqStm* stm, uint32_t flags)
{
    Holder h;
    h.Attach(static_cast<C*>(val->data.p));
    HRESULT hr = YxPdLoadStrict(stm, h, (flags & YX_VAL_F_SECURE) != 0);
    val->data.p = h.Detach();
    return hr;
}

}  // namespace

// --- tables --------------------------------------------------------------------------------

int YxProcessDispatchConn::ExportInfo::CompareKey(UINT_PTR, void*, UINT, const Export* item, const uint64_t* key,
                                                  UINT) const
{
    // Compared rather than subtracted, because a 64-bit difference does not fit the int result:
    // ids 0x100000000 apart would come out as equal. The searches depend on this order, so inserts
    // must use the index a failed search returns.
    return item->id < *key ? -1 : (item->id > *key ? 1 : 0);
}

int YxProcessDispatchConn::ProxyInfo::CompareKey(UINT_PTR, void*, UINT, const ProxyEntry* item, const uint64_t* key,
                                                 UINT) const
{
    return item->id < *key ? -1 : (item->id > *key ? 1 : 0);
}

// Counts the calls and served requests in progress. A count is needed because they nest: a Call
// that serves a request while waiting for its mark stands at 2. While it is not zero, CheckSession
// sends no probe and QueryRoot does not reconnect.
class YxProcessDispatchConn::BusyScope
{
public:
    explicit BusyScope(YxProcessDispatchConn* conn) : m_conn(conn) { ++m_conn->m_busy; }
    ~BusyScope() { --m_conn->m_busy; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    YxProcessDispatchConn* m_conn;
};

YxProcessDispatchConn::~YxProcessDispatchConn()
{
    // The embedding class clears while it can still answer its hooks; what is
    // left here has nobody to call back.
    Clear();
}

void YxProcessDispatchConn::Clear()
{
    // The session ends first: proxies that die while the exported objects go
    // are of an ended session and touch neither table nor pipe.
    ++m_session;
    m_broken = S_OK;
    // This table holds plain pointers without references, so emptying it destroys no proxy. The
    // proxies live on with their old session number and are refused by CheckSession.
    m_proxies.SetCount(0);
    // Releasing an object can run foreign code that comes back to this table. Each entry is
    // therefore taken out before its reference drops at the end of the pass, and the count is read
    // anew every time.
    while (UINT n = m_exports.GetCount())
    {
        YxP<IYxDisp> obj;
        obj.Attach(m_exports[n - 1].obj.Detach());
        m_exports.RemoveAt(n - 1);
    }
}

// --- object references -------------------------------------------------------------------

HRESULT YxProcessDispatchConn::WriteObjRef(IYxSeqStm* stm, IYxDisp* obj)
{
    if (!stm || !obj)
        return E_INVALIDARG;
    YxProcessRemoteDispObj* proxy = YxProcessRemoteDispObj::FromUnk(obj);
    // Only a proxy of this very session goes back as the peer's own object: a
    // proxy of another connection is a local object to this peer.
    if (proxy && proxy->GetConn() == this && proxy->GetSession() == m_session)
        return WriteRef(stm, YX_PD_OWNER_RECEIVER, proxy->GetPeerId());
    const uint64_t id = IdOf(obj);
    UINT at = 0;
    // An object already handed out keeps its single entry, however often it is written. One
    // release request from the peer is then enough to drop it.
    if (!m_exports.Search(&id, sizeof(id), &at))
    {
        HRESULT hr = S_OK;
        Export* e = m_exports.InsertAt(at, &hr);
        if (!e)
            return hr;
        e->id = id;
        // The entry's pointer keeps the object alive. That also protects the id, which is the
        // address: no other object can get the same address while the peer may still name this
        // one.
        new (&e->obj) YxP<IYxDisp>(obj, true);
    }
    return WriteRef(stm, YX_PD_OWNER_SENDER, id);
}

HRESULT YxProcessDispatchConn::ReadObjRef(IYxSeqStm* stm, IYxDisp** out)
{
    if (!stm || !out)
        return E_INVALIDARG;
    *out = nullptr;
    BYTE owner = 0;
    uint64_t id = 0;
    HRESULT hr = ReadRef(stm, &owner, &id);
    if (FAILED(hr))
        return hr;
    UINT at = 0;
    // The peer sends back one of our own objects, so the caller gets the real object and not a
    // proxy to it. An id that is not in the table is refused and never used as an address.
    if (owner == YX_PD_OWNER_RECEIVER)
    {
        if (!m_exports.Search(&id, sizeof(id), &at))
            return E_FAIL;
        *out = YxAddRef(m_exports[at].obj.Get());
        return S_OK;
    }
    // A peer object that already has a proxy yields the same proxy again, so equal objects remain
    // equal pointers on this side.
    if (m_proxies.Search(&id, sizeof(id), &at))
    {
        *out = YxAddRef(static_cast<IYxDisp*>(m_proxies[at].proxy));
        return S_OK;
    }
    YxP<IEntryPoint_YxProcessRemoteDispObj> ep;
    ep.CreateFrom(&YxProcessRemoteDispObj::GetClassObject, &CLSID_YxProcessRemoteDispObj, &hr);
    if (FAILED(hr))
        return hr;
    YxP<IYxDisp> disp(ep->CreateObject(&hr, nullptr, 0, nullptr), false);
    if (FAILED(hr))
        return hr;
    if (!disp)
        return E_NOINTERFACE;
    YxProcessRemoteDispObj* proxy = static_cast<YxProcessRemoteDispObj*>(disp.Get());
    proxy->Bind(this, id);
    // The index still comes from the search above, so nothing may change m_proxies between the
    // two. The table takes no reference; the only one goes to the caller, and ProxyGone removes
    // the entry later.
    ProxyEntry* e = m_proxies.InsertAt(at, &hr);
    if (!e)
        return hr;
    e->id = id;
    e->proxy = proxy;
    *out = disp.Detach();
    return S_OK;
}

HRESULT YxProcessDispatchConn::ReadExport(IYxSeqStm* stm, UINT* at)
{
    BYTE owner = 0;
    uint64_t id = 0;
    HRESULT hr = ReadRef(stm, &owner, &id);
    if (FAILED(hr))
        return hr;
    // A request names an object this side handed out, by its key; nothing
    // else is looked up, created or followed.
    if (owner != YX_PD_OWNER_RECEIVER || !m_exports.Search(&id, sizeof(id), at))
        return E_FAIL;
    return S_OK;
}

// Hands out a reference of its own, because a release request served during a nested call can
// remove the export while the object is still in use.
HRESULT YxProcessDispatchConn::ReadTarget(IYxSeqStm* stm, IYxDisp** out)
{
    *out = nullptr;
    UINT at = 0;
    HRESULT hr = ReadExport(stm, &at);
    if (FAILED(hr))
        return hr;
    *out = YxAddRef(m_exports[at].obj.Get());
    return S_OK;
}

// Takes a dying proxy out of the table and tells the peer to drop its export. A proxy of an
// earlier session does neither: its id may by now stand for something else in the current one.
void YxProcessDispatchConn::ProxyGone(YxProcessRemoteDispObj* proxy)
{
    if (!proxy || proxy->GetSession() != m_session)
        return;
    const uint64_t id = proxy->GetPeerId();
    UINT at = 0;
    // The pointer is compared as well as the id, so a proxy that never got its entry, or lost it
    // to another, does not remove a foreign one.
    if (m_proxies.Search(&id, sizeof(id), &at) && m_proxies[at].proxy == proxy)
        m_proxies.RemoveAt(at);
    // On a broken conversation nothing more is written.
    if (SUCCEEDED(m_broken))
        SendRelease(id);
}

// --- values ----------------------------------------------------------------------------------

HRESULT YxProcessDispatchConn::SaveCb(void* ctx, uint32_t kind, uint32_t, YX_VAL* val, IYxSeqStm* stm, uint32_t)
{
    // Only objects need the connection's tables; other kinds go back to the default writer.
    if (kind != YX_VALKIND_DISP)
        return YX_S_NOT_HANDLED;
    return static_cast<YxProcessDispatchConn*>(ctx)->WriteObjRef(stm, static_cast<IYxDisp*>(val->data.p));
}

HRESULT YxProcessDispatchConn::LoadCb(void* ctx, uint32_t kind, uint32_t flags, YX_VAL* val, IYxSeqStm* stm, uint32_t)
{
    switch (kind)
    {
    case YX_VALKIND_DISP:
    {
        // The reference is read in full before the old content is released, so a failed read
        // leaves the value as it was.
        IYxDisp* obj = nullptr;
        HRESULT hr = static_cast<YxProcessDispatchConn*>(ctx)->ReadObjRef(stm, &obj);
        if (FAILED(hr))
            return hr;
        YxValReleaseData(kind, &val->data);
        // Clears all eight bytes first, since a 32-bit pointer would fill only half of them.
        val->data.u64 = 0;
        val->data.p = obj;
        return S_OK;
    }
    // Buffers with the strict head: a count tag the default loader would read
    // as 0 would put every later field of the conversation out of step.
    case YX_VALKIND_BYTES: return LoadBufferStrict<YxBsob, void>(val, stm, flags);
    case YX_VALKIND_STRA: return LoadBufferStrict<YxStrA, char>(val, stm, flags);
    case YX_VALKIND_STRW: return LoadBufferStrict<YxStrW, wchar_t>(val, stm, flags);
    default: return YX_S_NOT_HANDLED;
    }
}

HRESULT YxProcessDispatchConn::WriteValue(IYxSeqStm* stm, YX_VAL* val)
{
    return YX_VAL::Save(val, stm, 0, &SaveCb, this);
}

HRESULT YxProcessDispatchConn::ReadValue(IYxSeqStm* stm, YX_VAL* val)
{
    return YX_VAL::Load(val, stm, 0, &LoadCb, this);
}

// --- serving ---------------------------------------------------------------------------------

HRESULT YxProcessDispatchConn::ProcessOne(uint8_t* code)
{
    // Reads one request and serves it to its end. A mark returns S_FALSE, but the end request and
    // a served one can both return S_OK, so a caller that has to tell them apart must look at
    // code.
    if (FAILED(m_broken))
        return m_broken;
    YxP<IYxSeqStm> stm;
    HRESULT hr = GetStream(stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    BYTE c = 0;
    hr = ReadU8(stm, &c);
    if (FAILED(hr))
    {
        MarkBroken(hr);
        return hr;
    }
    if (code)
        *code = c;
    // Starts only after the request byte is in, so merely waiting for a request does not count as
    // busy.
    BusyScope busy(this);
    switch (c)
    {
    case YX_PD_OP_MARK: return S_FALSE;
    case YX_PD_OP_END: return S_OK;
    case YX_PD_OP_MEMBERS: hr = ServeMembers(stm); break;
    case YX_PD_OP_INVOKE: hr = ServeInvoke(stm); break;
    case YX_PD_OP_RELEASE: hr = ServeRelease(stm); break;
    case YX_PD_OP_ROOT: hr = ServeRoot(stm); break;
    // The length of an unknown request is unknown too, so the next one cannot be found and the
    // conversation ends as broken.
    default: hr = E_NOTIMPL; break;
    }
    if (FAILED(hr))
        MarkBroken(hr);
    return hr;
}

HRESULT YxProcessDispatchConn::ServeMembers(IYxSeqStm* stm)
{
    YxP<IYxDisp> obj;
    HRESULT hr = ReadTarget(stm, obj.GetAddressOf());
    if (FAILED(hr))
        return hr;
    YxDispInfoList list(obj);
    const HRESULT listHr = list.Load(kFullInfo);
    // Loading the list can run code that uses this connection. If the conversation broke
    // meanwhile, no answer may be written into it.
    if (FAILED(m_broken))
        return m_broken;
    // The count field has two bytes, so a longer list is cut to 65535 entries; otherwise 65536
    // would be sent as 0.
    uint32_t count = list.GetCount();
    if (count > 0xFFFF)
        count = 0xFFFF;
    hr = WriteU16(stm, count);
    for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i)
    {
        const YX_DISP_ITEM_INFO* item = list.GetItem(i);
        hr = WriteU16(stm, item->id);
        if (SUCCEEDED(hr))
            hr = WriteSz(stm, item->name);
        // A member without a parameter array is sent with count 0, whatever its paramCount says.
        const uint32_t params = item->params ? item->paramCount : 0;
        if (SUCCEEDED(hr))
            hr = WriteU8(stm, (BYTE)params);
        for (uint32_t j = 0; SUCCEEDED(hr) && j < params; ++j)
        {
            const YX_DISP_PARAM& p = item->params[j];
            // The result marker has to be tested before the name is treated as text, because it is
            // a marker and not a string to send.
            const BYTE tag = !p.name ? kNameNone : (p.name == YX_DISP_PARAM_RESULT ? kNameResult : kNameText);
            hr = WriteU8(stm, tag);
            if (SUCCEEDED(hr) && tag == kNameText)
                hr = WriteSz(stm, p.name);
            if (SUCCEEDED(hr))
                hr = WriteU32(stm, p.kind);
            if (SUCCEEDED(hr))
                hr = WriteU32(stm, p.direction);
        }
    }
    // The list's own result closes the answer, so a partial list still arrives together with the
    // reason. The caller's ListSteps reads the fields in this same order.
    if (SUCCEEDED(hr))
        hr = WriteU32(stm, (uint32_t)listHr);
    return hr;
}

HRESULT YxProcessDispatchConn::ServeInvoke(IYxSeqStm* stm)
{
    // Every served invoke may call the peer back, which may call in again: the
    // depth is this side's stack.
    if (m_served >= YX_PD_MAX_NESTING)
        return YX_E_SIZE_LIMIT;
    struct ServedScope
    {
        uint32_t& n;
        explicit ServedScope(uint32_t& count) : n(count) { ++n; }
        ~ServedScope() { --n; }
    } served(m_served);

    // The request is the target, the member, op, level and then the in-values. A failure before
    // these are read leaves bytes behind in the stream, so it is returned and ProcessOne marks the
    // conversation broken.
    YxP<IYxDisp> obj;
    HRESULT hr = ReadTarget(stm, obj.GetAddressOf());
    if (FAILED(hr))
        return hr;
    uint32_t memberId = 0;
    hr = ReadU16(stm, &memberId);
    if (FAILED(hr))
        return hr;
    YxStrA name;
    YX_DISP_ITEM_INFO item = {nullptr, 0, 0, 0, nullptr, 0};
    if (memberId == YX_PD_MEMBER_BY_NAME)
    {
        hr = YxPdReadText(stm, &name);
        if (FAILED(hr))
            return hr;
        if (!name.GetBuffer())
            return YX_E_NOT_FOUND;
        // The item borrows the text from name, which has to live until after the invoke, where the
        // member may be called by that name.
        item.name = name.GetBuffer();
        hr = obj->GetItemsInfo(1, &item, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS);
        if (FAILED(hr) || item.id == YX_DISPID_NOT_FOUND)
        {
            obj->FreeItemsInfo(1, &item);
            return YX_E_NOT_FOUND;
        }
    }
    else
    {
        // An id the object cannot be invoked by (from YX_DISPID_NAME_FIRST up)
        // is as unknown as one past its members.
        if (memberId >= YX_DISPID_NAME_FIRST || memberId >= obj->GetItemCount())
            return YX_E_NOT_FOUND;
        item.id = (uint16_t)memberId;
        hr = obj->GetItemsInfo(1, &item, YX_DISPINFO_PARAMS);
        if (FAILED(hr))
        {
            obj->FreeItemsInfo(1, &item);
            return YX_E_NOT_FOUND;
        }
    }
    // The id and the parameter kinds are copied out because FreeItemsInfo takes the descriptor
    // away before the values are read.
    const uint32_t id = item.id;
    const uint32_t paramCount = item.params ? item.paramCount : 0;
    ParamUse uses[256];
    uint32_t results = 0;
    for (uint32_t i = 0; i < paramCount; ++i)
    {
        uses[i].kind = item.params[i].kind;
        uses[i].direction = item.params[i].direction;
        if (item.params[i].name == YX_DISP_PARAM_RESULT)
            ++results;
    }
    obj->FreeItemsInfo(1, &item);

    YxArrDataT<YX_VAL> args;
    hr = args.SetCount(paramCount);
    if (FAILED(hr))
        return hr;
    uint32_t op = 0, level = 0;
    hr = ReadU32(stm, &op);
    if (SUCCEEDED(hr))
        hr = ReadU32(stm, &level);
    // Only in-parameters are on the wire. The others keep the state SetCount gave them and are
    // there for the member to fill.
    for (uint32_t i = 0; SUCCEEDED(hr) && i < paramCount; ++i)
        if (uses[i].direction & YX_DISP_PARAM_IN)
            hr = ReadValue(stm, &args[i]);
    if (FAILED(hr))
        return hr;

    HRESULT memberHr = S_OK;
    // Conversion waits until every in-value has been read. A mismatch then finds the stream at the
    // end of the request and can be answered as the member's result, without breaking the
    // conversation.
    for (uint32_t i = 0; SUCCEEDED(memberHr) && i < paramCount; ++i)
        if (uses[i].direction & YX_DISP_PARAM_IN)
            memberHr = ToParamKind(&args[i], uses[i].kind);
    if (SUCCEEDED(memberHr))
    {
        const uintptr_t idOrName = id < YX_DISPID_NAME_FIRST ? id : YxDispName(name.GetBuffer());
        // Values up to 0xFFFF are taken as ids. A name that comes out that small would call some
        // member by number, so it is refused.
        if (idOrName <= 0xFFFFu && id >= YX_DISPID_NAME_FIRST)
            memberHr = YX_E_NOT_FOUND;
        else
            memberHr = obj->Invoke(idOrName, (results << 16) | paramCount, paramCount ? args.GetData() : nullptr, op,
                                   level, nullptr);
    }

    // A conversation that broke while the member ran (a callback of it
    // failed on the pipe) gets no answer: the peer reads nothing more of it.
    if (FAILED(m_broken))
        return m_broken;
    // Ends the caller's first WaitForMark. Out-values and result follow even when the member
    // failed, since the caller reads them in any case.
    hr = WriteU8(stm, YX_PD_OP_MARK);
    for (uint32_t i = 0; SUCCEEDED(hr) && i < paramCount; ++i)
        if (uses[i].direction & YX_DISP_PARAM_OUT)
            hr = WriteValue(stm, &args[i]);
    if (SUCCEEDED(hr))
        hr = WriteU32(stm, (uint32_t)memberHr);
    // Proxies among the arguments go now, and their releases reach the peer
    // before the closing mark.
    args.SetCount(0);
    if (SUCCEEDED(hr))
        hr = WriteU8(stm, YX_PD_OP_MARK);
    return hr;
}

HRESULT YxProcessDispatchConn::ServeRelease(IYxSeqStm* stm)
{
    UINT at = 0;
    HRESULT hr = ReadExport(stm, &at);
    if (FAILED(hr))
        return hr;
    YxP<IYxDisp> obj;
    // The entry leaves the table before the reference drops at the end of the function. The
    // object's destructor may use this connection, and the index would not survive a change of the
    // table.
    obj.Attach(m_exports[at].obj.Detach());
    m_exports.RemoveAt(at);
    return S_OK;
}

HRESULT YxProcessDispatchConn::ServeRoot(IYxSeqStm* stm)
{
    // Each root request creates a new object. The reference goes out without a mark before it, and
    // QueryRoot reads it directly.
    YxP<IYxDisp> root;
    HRESULT hr = CreateRoot(GetModule(), root.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return WriteObjRef(stm, root);
}

HRESULT YxProcessDispatchConn::CreateRoot(HMODULE module, IYxDisp** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    HRESULT hr = S_OK;
    YxGetClassObjectFn fn = YxModuleGetClassObjectFn(module, &hr);
    // A missing function with a success code still has to come back as a failure, because out is
    // null.
    if (!fn)
        return FAILED(hr) ? hr : E_FAIL;
    // The one class a root is ever made of: whatever the peer asks, it never
    // chooses the class.
    YxP<IEntryPoint_YxProcessDispatchAPI> ep;
    ep.CreateFrom(fn, &CLSID_YxProcessDispatchAPI, &hr);
    if (FAILED(hr))
        return hr;
    if (!ep)
        return E_NOINTERFACE;
    YxP<IYxUnk> obj(ep->CreateObject(&hr, nullptr, 0, nullptr), false);
    if (FAILED(hr))
        return hr;
    YxP<IYxDisp> disp;
    if (!obj || FAILED(disp.Query(obj)))
        return E_NOINTERFACE;
    *out = disp.Detach();
    return S_OK;
}

// --- calling ----------------------------------------------------------------------------------

HRESULT YxProcessDispatchConn::CheckSession(uint32_t session)
{
    // A proxy that outlived its session cannot call: its id belonged to tables that have been
    // cleared.
    if (session != m_session)
        return YX_E_INVALID_STATE;
    if (FAILED(m_broken))
    {
        // Copied first, because a Clear reached through OnBroken resets m_broken to S_OK and the
        // caller would see success.
        HRESULT hr = m_broken;
        // Inside a call the cleanup is left to the outer call, which is still using the stream.
        if (!m_busy)
            OnBroken();
        return hr;
    }
    // The probe goes out only between calls: inside one, the peer waits for
    // its answer mark and would take the probe for it.
    if (m_busy)
        return S_OK;
    YxP<IYxSeqStm> stm;
    HRESULT hr = GetStream(stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // Finds a closed pipe before any part of a request is sent. The peer's ProcessOne takes the
    // mark and goes on.
    hr = WriteU8(stm, YX_PD_OP_MARK);
    if (FAILED(hr))
    {
        MarkBroken(hr);
        OnBroken();
    }
    return hr;
}

// Keeps serving while the answer is outstanding. The peer's member may call objects of this side
// or release them, and would wait forever if these requests were not handled here. With such calls
// the depth of this recursion grows on both sides.
HRESULT YxProcessDispatchConn::WaitForMark()
{
    for (;;)
    {
        uint8_t code = 0xFF;
        HRESULT hr = ProcessOne(&code);
        if (FAILED(hr))
            return hr;
        // Decided by code and not by hr, since a served request returns success as well and must
        // not end the wait.
        if (code == YX_PD_OP_MARK)
            return S_OK;
        // The peer ends the session while it owes an answer.
        if (code == YX_PD_OP_END)
        {
            MarkBroken(YX_E_FILE_CORRUPT);
            return YX_E_FILE_CORRUPT;
        }
    }
}

HRESULT YxProcessDispatchConn::QueryRoot(IYxDisp** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    HRESULT hr = S_OK;
    // Inside a running call the connection must stay the one in use, so connecting is left to the
    // outermost level.
    if (!m_busy)
    {
        hr = EnsureConnected();
        if (FAILED(hr))
            return hr;
    }
    if (FAILED(m_broken))
        return m_broken;
    BusyScope busy(this);
    YxP<IYxSeqStm> stm;
    hr = GetStream(stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    hr = WriteU8(stm, YX_PD_OP_ROOT);
    // The next bytes have to be the reference itself: no mark precedes it, so requests of the peer
    // are not served here.
    if (SUCCEEDED(hr))
        hr = ReadObjRef(stm, out);
    if (FAILED(hr))
    {
        MarkBroken(hr);
        OnBroken();
    }
    return hr;
}

HRESULT YxProcessDispatchConn::LoadMembers(YxProcessRemoteDispObj* proxy)
{
    if (!proxy || proxy->GetConn() != this)
        return E_INVALIDARG;
    HRESULT hr = CheckSession(proxy->GetSession());
    if (FAILED(hr))
        return hr;
    BusyScope busy(this);
    YxP<IYxSeqStm> stm;
    hr = GetStream(stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    hr = ListSteps(stm, proxy);
    // The list may carry a failure of the object itself with the conversation intact. Only a
    // broken conversation leads to OnBroken.
    if (FAILED(hr) && FAILED(m_broken))
        OnBroken();
    return hr;
}

HRESULT YxProcessDispatchConn::ListSteps(IYxSeqStm* stm, YxProcessRemoteDispObj* proxy)
{
    HRESULT hr = WriteU8(stm, YX_PD_OP_MEMBERS);
    if (SUCCEEDED(hr))
        hr = WriteRef(stm, YX_PD_OWNER_RECEIVER, proxy->GetPeerId());
    uint32_t count = 0;
    if (SUCCEEDED(hr))
        hr = ReadU16(stm, &count);
    // Fills the proxy's own list in place. Until EndMembers the list is unfinished, and a failure
    // on the way empties it again.
    YxArrDataT<YX_PD_MEMBER>& members = proxy->BeginMembers();
    // Records are added as they arrive: a count the peer does not back with
    // descriptors fails on the data, not on one allocation of its size.
    for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i)
    {
        YX_PD_MEMBER* m = members.Add(&hr);
        if (!m)
            break;
        uint32_t id = 0;
        hr = ReadU16(stm, &id);
        if (SUCCEEDED(hr))
            hr = YxPdReadText(stm, &m->name);
        m->peerId = (uint16_t)id;
        BYTE params = 0;
        if (SUCCEEDED(hr))
            hr = ReadU8(stm, &params);
        for (uint32_t j = 0; SUCCEEDED(hr) && j < params; ++j)
        {
            BYTE tag = 0;
            hr = ReadU8(stm, &tag);
            if (FAILED(hr))
                break;
            YX_DISP_PARAM* p = m->params.Add(&hr);
            if (!p)
                break;
            // The tag becomes the local marker pointer again, so that comparisons with
            // YX_DISP_PARAM_RESULT hold on this side too.
            p->name = tag == kNameResult ? YX_DISP_PARAM_RESULT : nullptr;
            p->kind = 0;
            p->direction = 0;
            if (tag == kNameText)
            {
                YxStrA* text = m->paramNames.Add(&hr);
                if (!text)
                    break;
                hr = YxPdReadText(stm, text);
                // A named parameter keeps a name, so that it never passes for
                // a property's unnamed one.
                if (SUCCEEDED(hr) && !text->GetBuffer())
                    hr = text->Assign("");
                // Points into the text kept in paramNames, so the names have to live as long as
                // the parameters.
                p->name = text->GetBuffer();
            }
            else if (tag != kNameNone && tag != kNameResult)
                hr = YX_E_FILE_CORRUPT;
            uint32_t kind = 0, direction = 0;
            if (SUCCEEDED(hr))
                hr = ReadU32(stm, &kind);
            if (SUCCEEDED(hr))
                hr = ReadU32(stm, &direction);
            p->kind = kind;
            p->direction = direction;
        }
    }
    uint32_t listHr = 0;
    if (SUCCEEDED(hr))
        hr = ReadU32(stm, &listHr);
    if (FAILED(hr))
    {
        // After a partial read the next byte is of unknown meaning, so the conversation ends here
        // and no half list stays in the proxy.
        MarkBroken(hr);
        members.SetCount(0);
        return hr;
    }
    hr = proxy->EndMembers((HRESULT)listHr);
    // A failure of EndMembers goes first; otherwise the caller gets what the peer's object
    // reported for its listing.
    return FAILED(hr) ? hr : (HRESULT)listHr;
}

HRESULT YxProcessDispatchConn::Call(YxProcessRemoteDispObj* proxy, uint32_t member, uint32_t countWord, YX_VAL* args,
                                    YX_VALOP op, uint32_t level, HRESULT* result)
{
    // The checks up to CheckSession touch nothing on the stream, so wrong arguments cost neither
    // the call nor the session. The return value speaks for the conversation, while the member's
    // own outcome goes to result.
    if (!proxy || !result || proxy->GetConn() != this)
        return E_INVALIDARG;
    const YX_PD_MEMBER* m = proxy->GetMember(member);
    if (!m)
        return E_INVALIDARG;
    const uint32_t paramCount = m->params.GetCount();
    // Only the low half of the count word is compared; the high half counts results. The number
    // must match exactly, because the peer reads by its own parameter list and not by a count sent
    // along.
    if ((countWord & 0xFFFFu) != paramCount || (paramCount && !args))
        return E_INVALIDARG;
    HRESULT hr = CheckSession(proxy->GetSession());
    if (FAILED(hr))
        return hr;
    BusyScope busy(this);
    YxP<IYxSeqStm> stm;
    hr = GetStream(stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // m points into the proxy's member list and is used until this returns, across any nested
    // calls served meanwhile. The list must not be rebuilt during that time.
    hr = CallSteps(stm, proxy, m, args, op, level, result);
    if (FAILED(hr))
    {
        MarkBroken(hr);
        OnBroken();
    }
    return hr;
}

HRESULT YxProcessDispatchConn::CallSteps(IYxSeqStm* stm, YxProcessRemoteDispObj* proxy, const YX_PD_MEMBER* m,
                                         YX_VAL* args, YX_VALOP op, uint32_t level, HRESULT* result)
{
    const uint32_t paramCount = m->params.GetCount();
    const YX_DISP_PARAM* params = m->params.GetData();
    HRESULT hr = WriteU8(stm, YX_PD_OP_INVOKE);
    if (SUCCEEDED(hr))
        hr = WriteRef(stm, YX_PD_OWNER_RECEIVER, proxy->GetPeerId());
    if (SUCCEEDED(hr))
    {
        // Ids from YX_DISPID_NAME_FIRST up cannot be invoked by number on the peer's side, so such
        // members are sent by name.
        if (m->peerId < YX_DISPID_NAME_FIRST)
            hr = WriteU16(stm, m->peerId);
        else
        {
            hr = WriteU16(stm, YX_PD_MEMBER_BY_NAME);
            if (SUCCEEDED(hr))
                hr = YxPdWriteText(stm, m->name);
        }
    }
    if (SUCCEEDED(hr))
        hr = WriteU32(stm, op);
    if (SUCCEEDED(hr))
        hr = WriteU32(stm, level);
    for (uint32_t i = 0; SUCCEEDED(hr) && i < paramCount; ++i)
        if (params[i].direction & YX_DISP_PARAM_IN)
            hr = WriteValue(stm, &args[i]);
    if (SUCCEEDED(hr))
        hr = WaitForMark();
    // Out-values replace the caller's whole: a failed load leaves no half value.
    for (uint32_t i = 0; SUCCEEDED(hr) && i < paramCount; ++i)
    {
        if (!(params[i].direction & YX_DISP_PARAM_OUT))
            continue;
        // Loaded into a fresh value and swapped in on success. The caller's former value ends with
        // v at the end of the pass.
        YX_VAL v;
        hr = ReadValue(stm, &v);
        if (SUCCEEDED(hr))
            SwapVal(&v, &args[i]);
    }
    uint32_t memberHr = 0;
    if (SUCCEEDED(hr))
        hr = ReadU32(stm, &memberHr);
    if (SUCCEEDED(hr))
    {
        *result = (HRESULT)memberHr;
        // The peer drops its arguments between the result and the closing mark. This second wait
        // serves the releases that causes; left unread, they would be taken for the next answer.
        hr = WaitForMark();
    }
    return hr;
}

HRESULT YxProcessDispatchConn::SendRelease(uint64_t id)
{
    YxP<IYxSeqStm> stm;
    HRESULT hr = GetStream(stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // One write carries the whole request: the code, the owner and the id. An id of 0x1234 ends as
    // 34 12 and six zero bytes. No answer follows, so it can go out in the middle of another call.
    BYTE b[10];
    b[0] = YX_PD_OP_RELEASE;
    b[1] = YX_PD_OWNER_RECEIVER;
    PutU64(b + 2, id);
    hr = WriteBytes(stm, b, sizeof(b));
    // Only marks the failure. A proxy can die at any depth of a call, so the cleanup through
    // OnBroken is left to the call in progress or to the next CheckSession.
    if (FAILED(hr))
        MarkBroken(hr);
    return hr;
}

HRESULT YxProcessDispatchConn::SendEnd()
{
    YxP<IYxSeqStm> stm;
    HRESULT hr = GetStream(stm.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // The peer's ProcessOne returns S_OK for this without replying, so nothing is read back.
    hr = WriteU8(stm, YX_PD_OP_END);
    if (FAILED(hr))
        MarkBroken(hr);
    return hr;
}
