// Values in both directions, member access on framework objects, and the
// metamethods of the userdata types and of the name resolver.
//
// No function here raises a Lua error of its own: a member that fails reads
// as nil, a write that fails has no effect, and the failure goes to the trace.
// (Lua itself may still raise, for example when memory runs out; the engine
// runs every chunk protected.)
#include "script/LuaBridge.h"

#include "YxGenI/DispPath.h"
#include "YxGenI/PropStg.h"
#include "YxGenI/StrOps.h"
#include "YxGenI/ValCopy.h"

#include <cstring>
#include <new>

namespace {

const wchar_t kComponent[] = L"Script:Lua";
// The count word of a property access, laid out as FuncCall builds its own: results in the high 16
// bits, entries in the low 16. One of each gives 0x00010001.
const uint32_t kOneValue = 0x00010001u;

// --- userdata payloads -------------------------------------------------------------

struct UdObject
{
    IYxDisp* obj;
};
// Holds an object known only as IUnknown. Its metatable has a collector and nothing else, so
// scripts can pass it on but not look into it.
struct UdUnk
{
    IUnknown* obj;
};
struct UdArray
{
    IYxArr* arr;
};
// A member function taken out of its object. It holds a reference to the owner, so a script may
// keep the function and call it after letting the object go.
struct UdFunc
{
    IYxDisp* obj;
    YX_DISP_ITEM_INFO info;  // name and descriptors are the userdata's own copies
};
// Carries a framework value whole, flags included, for the values YxLuaToLua does not turn into
// plain Lua ones.
struct UdVal
{
    YX_VAL val;
};
const uint32_t kBinaryInline = 64;
// Bytes of up to kBinaryInline stay in the userdata itself and save an allocation: 64 bytes are
// inline, 65 go to the heap. A null heap is what tells Data() to use the inline array, so an empty
// binary needs no special case.
struct UdBinary
{
    uint32_t len;
    BYTE* heap;  // contents above kBinaryInline bytes
    BYTE inl[kBinaryInline];
    const BYTE* Data() const { return heap ? heap : inl; }
};
// The state of one `pairs` loop over an object. The position lives here and not in the Lua key,
// because members are found by list index while the script sees their names.
struct UdObjEnum
{
    IYxDisp* obj;
    YxDispInfoList* list;
    int32_t index;  // -1 at start
};
struct UdArrEnum
{
    IYxArr* arr;
    int32_t index;
};
// Wraps the context pointer so that it can sit in a Lua table. Functions that keep the table reach
// the context only through this slot, which lets YxLuaDetachResolver cut them off at one place.
struct UdResolverCtx
{
    YX_LUA_EXEC_CTX* ctx;  // not owned
};

// Leaves the new userdata on top of the stack. The caller fills it afterwards, taking references
// only once nothing more can raise a Lua error in between.
template <class T>
T* NewUd(lua_State* L, const char* meta)
{
    // Made empty and given its metatable before it holds anything, so that an
    // allocation failure of Lua's never strands a reference.
    T* ud = static_cast<T*>(lua_newuserdata(L, sizeof(T)));
    // The collectors read zero as empty, so a userdata that is never filled is collected without
    // releasing anything.
    memset(static_cast<void*>(ud), 0, sizeof(T));
    luaL_setmetatable(L, meta);
    return ud;
}

template <class T>
T* TestUd(lua_State* L, int index, const char* meta)
{
    // Gives null for a value of another type instead of raising an error, as luaL_checkudata
    // would; the metamethods rely on this to answer with nil or do nothing.
    return static_cast<T*>(luaL_testudata(L, index, meta));
}

// Gives up a userdata's reference, leaving the slot empty.
template <class T>
void ReleaseHeld(T*& held)
{
    if (held)
        held->Release();
    // Emptying the slot makes a second collection harmless, and a metamethod that still meets the
    // userdata sees null and backs out.
    held = nullptr;
}

// A collector of a userdata that holds one reference.
template <class Ud, class T>
int CollectHeld(lua_State* L, const char* meta, T* Ud::*held)
{
    if (Ud* ud = TestUd<Ud>(L, 1, meta))
        ReleaseHeld(ud->*held);
    return 0;
}

// --- traces ------------------------------------------------------------------------

// A trace scope that exists only while the engine's log is open.
class LuaTrace
{
public:
    // Formats the text only after an open log was found, so a closed log costs just the engine
    // lookup. The scope is given the address of the watched result, so that variable must be
    // declared before the trace: locals are destroyed in reverse order, which keeps it valid until
    // the scope has ended.
    LuaTrace(lua_State* L, HRESULT* watched, uint32_t flags, const wchar_t* format, ...)
    {
        YxLuaScript* engine = YxLuaScript::FromState(L);
        IYxLog* log = engine ? engine->GetOpenLog() : nullptr;
        if (!log)
            return;
        YxStrW text;
        va_list args;
        va_start(args, format);
        HRESULT hr = text.FormatV(format, args);
        va_end(args);
        // A text that cannot be built drops the trace, never the operation being traced.
        if (FAILED(hr))
            return;
        m_scope.SetSink(log);
        m_scope.Begin(watched, kComponent, text.GetBuffer(), flags, &YxGetHresMessage);
    }

private:
    CYxTraceHRES m_scope;
};

const uint32_t kTraceFailures = YX_TRACE_FAILURE;
const uint32_t kTraceGetMember = YX_TRACE_FAILURE | YX_TRACE_SUCCESS;

// --- values ------------------------------------------------------------------------

HRESULT PushObject(lua_State* L, IUnknown* unk, bool disp)
{
    // A null object is an ordinary value and reads as nil, with success.
    if (!unk)
    {
        lua_pushnil(L);
        return S_OK;
    }
    // An object that can put itself on the Lua stack goes first, so the script gets that value and
    // not a wrapper around it. The wrapper serves when the interface is absent or its push fails.
    YxP<IYxLuaPush> push;
    if (SUCCEEDED(push.Query(unk)) && SUCCEEDED(push->PushToLua(L)))
        return S_OK;
    if (disp)
    {
        // The cast is valid only because disp is the caller's promise that the pointer really is
        // an IYxDisp; an IUnknown from elsewhere must be queried first, as PushPlain does for
        // records.
        UdObject* ud = NewUd<UdObject>(L, YX_LUA_MT_OBJECT);
        ud->obj = YxAddRef(static_cast<IYxDisp*>(unk));
    }
    else
    {
        UdUnk* ud = NewUd<UdUnk>(L, YX_LUA_MT_UNKOBJECT);
        ud->obj = YxAddRef(unk);
    }
    return S_OK;
}

// Copies the bytes, so the source may go away after the call. One value is pushed even on failure,
// which keeps the stack count right for the metamethods.
HRESULT PushBytes(lua_State* L, const void* data, uint32_t len)
{
    UdBinary* ud = NewUd<UdBinary>(L, YX_LUA_MT_BINARY);
    if (len > kBinaryInline)
    {
        ud->heap = static_cast<BYTE*>(YxMemRealloc(len, nullptr));
        if (!ud->heap)
            return E_OUTOFMEMORY;  // the userdata stays, empty
    }
    if (len)
        memcpy(ud->heap ? ud->heap : ud->inl, data, len);
    // The length is set last: until the contents are in place the userdata counts as empty.
    ud->len = len;
    return S_OK;
}

HRESULT PushPlain(lua_State* L, const YX_VAL* v)
{
    // Borrowed and owned forms of a kind are folded into one here, so each case below serves both.
    // Where the form still matters, for bytes, v->kind is passed instead.
    const uint32_t kind = YxValOwnedKind(v->kind);
    const YX_VAL_DATA& d = v->data;
    switch (kind)
    {
    case YX_VALKIND_BOOL:
        lua_pushboolean(L, d.bv != 0);
        return S_OK;
    case YX_VALKIND_I8:
        lua_pushinteger(L, d.i8);
        return S_OK;
    case YX_VALKIND_U8:
        lua_pushinteger(L, d.u8);
        return S_OK;
    case YX_VALKIND_I16:
        lua_pushinteger(L, d.i16);
        return S_OK;
    case YX_VALKIND_U16:
        lua_pushinteger(L, d.u16);
        return S_OK;
    case YX_VALKIND_I32:
        lua_pushinteger(L, d.i32);
        return S_OK;
    case YX_VALKIND_U32:
        lua_pushinteger(L, d.u32);
        return S_OK;
    case YX_VALKIND_I64:
    case YX_VALKIND_U64:
        // Lua integers are signed 64-bit, so both kinds share the bit pattern: a U64 with all bits
        // set arrives in the script as -1.
        lua_pushinteger(L, static_cast<lua_Integer>(d.i64));
        return S_OK;
    case YX_VALKIND_FLOAT:
        lua_pushnumber(L, d.f);
        return S_OK;
    case YX_VALKIND_DOUBLE:
        lua_pushnumber(L, d.d);
        return S_OK;
    case YX_VALKIND_BYTES:
    {
        // The piece only points at the value's bytes; PushBytes makes the copy. A null pointer
        // counts as length 0 and gives an empty binary, not nil.
        YxBinPiece piece = {nullptr, 0};
        YxValGetBinPiece(&piece, v->kind, v);
        uint32_t len = piece.text ? YxStrPieceLenOf(piece.len) : 0;
        if (len == YX_STRPIECE_LEN_MASK)
            len = 0;  // bytes have no terminator to measure by
        return PushBytes(L, piece.text, len);
    }
    case YX_VALKIND_STRA:
    {
        YxStrPieceA p = v->GetStrPieceA();
        uint32_t len = p.m_p ? p.GetLength() : 0;
        // The length is passed along, so zero bytes inside the text survive. A null string becomes
        // the empty string, not nil.
        lua_pushlstring(L, p.m_p ? p.m_p : "", len);
        return S_OK;
    }
    case YX_VALKIND_STRW:
    {
        YxStrPieceW p = v->GetStrPieceW();
        uint32_t len = p.m_p ? p.GetLength() : 0;
        YxStrA utf8;
        // Lua strings are byte strings, so wide text is converted to UTF-8 first. Empty text skips
        // the conversion, and a failed one still pushes nil so that the caller finds its value on
        // the stack.
        HRESULT hr = len ? utf8.AssignW(p.m_p, len) : S_OK;
        if (FAILED(hr))
        {
            lua_pushnil(L);
            return hr;
        }
        lua_pushlstring(L, utf8.GetBuffer() ? utf8.GetBuffer() : "", utf8.GetLength());
        return S_OK;
    }
    case YX_VALKIND_DISP:
        return PushObject(L, static_cast<IUnknown*>(d.p), true);
    case YX_VALKIND_UNK:
        return PushObject(L, d.unk, false);
    default:
        break;
    }
    if (YxValIsRecKind(kind))
    {
        // A record kind stores a base pointer and an offset, and their sum is the interface
        // pointer. If it has IYxDisp, scripts see the record as an object; the wrapper takes its
        // own reference, since disp gives its up at the end of the block.
        IUnknown* unk = d.rec.obj ? reinterpret_cast<IUnknown*>(static_cast<char*>(d.rec.obj) + d.rec.offset) : nullptr;
        YxP<IYxDisp> disp;
        if (unk && SUCCEEDED(disp.Query(unk)))
            return PushObject(L, disp.Get(), true);
    }
    // Kinds without a Lua counterpart read as nil, and this counts as success.
    lua_pushnil(L);
    return S_OK;
}

// Converts src to the kind v already has, so the destination decides the type. String and byte
// sources point into memory owned by Lua, which lasts only while the Lua value does; the callers
// in this bridge that keep the result pass copy as true.
HRESULT Store(YX_VAL* v, YX_VAL* src, bool copy)
{
    YX_VALOP op = YX_OBJOP_SET | YX_VALOP_SHARE | (copy ? 0u : YX_VALOP_KEEPREF);
    return YxValAssign(v, v->kind, src, op, YX_VALLEVEL_ALL, nullptr);
}

// --- tables handed to the framework: no cycles, bounded nesting ------------------------

// The height of the table at t (1 for a table without tables in it), or -1
// when it reaches itself, -2 when it nests too deep. memo: nodes on the
// current path (true) and finished nodes (their height).
int TableHeight(lua_State* L, int t, int memo, int depth)
{
    // t and memo must be absolute indices, because the pushes below would shift relative ones. Raw
    // access is used throughout, so no metamethod of the script runs during the walk.
    if (depth > YX_LUA_MAX_TABLE_DEPTH)
        return -2;
    luaL_checkstack(L, 6, nullptr);
    lua_pushvalue(L, t);
    lua_rawget(L, memo);
    int seen = lua_type(L, -1);
    // Still marked true means the walk is inside this very table: it was reached through itself.
    if (seen == LUA_TBOOLEAN)
    {
        lua_pop(L, 1);
        return -1;
    }
    if (seen == LUA_TNUMBER)
    {
        int h = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        // A table shared by several parents is measured once and its height reused, but it may sit
        // deeper this time. Height 3 met at depth 5 reaches level 7, that is 5 + 3 - 1, and that
        // level is checked against the limit.
        return depth + h - 1 > YX_LUA_MAX_TABLE_DEPTH ? -2 : h;
    }
    lua_pop(L, 1);
    // Marked before its values are visited; otherwise a table that holds itself would recurse
    // until the depth limit.
    lua_pushvalue(L, t);
    lua_pushboolean(L, 1);
    lua_rawset(L, memo);
    int best = 0;
    lua_pushnil(L);
    while (lua_next(L, t))
    {
        if (lua_type(L, -1) == LUA_TTABLE)
        {
            int h = TableHeight(L, lua_gettop(L), memo, depth + 1);
            if (h < 0)
            {
                // Takes the value and the key of the unfinished lua_next off the stack before
                // giving up.
                lua_pop(L, 2);
                return h;
            }
            if (h > best)
                best = h;
        }
        // Removes the value but keeps the key, which lua_next needs for the next step.
        lua_pop(L, 1);
    }
    // Replaces the path mark with the height. For {a = {}, b = {{}}} the empty tables give 1, b
    // gives 2 and the outer table 3.
    lua_pushvalue(L, t);
    lua_pushinteger(L, best + 1);
    lua_rawset(L, memo);
    return best + 1;
}

// Arguments: the table, the result.
int CheckTableProtected(lua_State* L)
{
    int* result = static_cast<int*>(lua_touserdata(L, 2));
    lua_createtable(L, 0, 4);
    *result = TableHeight(L, 1, lua_gettop(L), 1);
    return 0;
}

// Runs the walk in a protected call, because growing the stack or the memo table may raise an
// error in Lua and the callers hold C++ objects. A cycle and too deep a nesting both come back as
// YX_E_SIZE_LIMIT.
HRESULT CheckTable(lua_State* L, int index)
{
    int result = 0;
    int top = lua_gettop(L);
    int status = YxLuaProtected(L, &CheckTableProtected, index, &result);
    // Drops whatever the call left behind, an error message included, so the stack is as the
    // caller had it.
    lua_settop(L, top);
    if (status != LUA_OK)
        return YxLuaMapStatus(status);
    return result < 0 ? YX_E_SIZE_LIMIT : S_OK;
}

// --- members -----------------------------------------------------------------------

bool IsPlainProperty(const YX_DISP_ITEM_INFO& info)
{
    return info.paramCount == 1 && info.params && info.params[0].name == nullptr;
}

// The owner of a member and the member's information.
struct MemberRef
{
    YxP<IYxDisp> owner;
    YX_DISP_ITEM_INFO info = {};
    // Tells the destructor that info came from the owner and has to go back to it.
    bool filled = false;

    MemberRef() = default;
    // Not copyable, since two copies would free the same information twice.
    MemberRef(const MemberRef&) = delete;
    MemberRef& operator=(const MemberRef&) = delete;
    ~MemberRef()
    {
        // The owner must free the information before its reference goes; the body of the
        // destructor runs before the members are destroyed, so this order holds.
        if (filled && owner)
            owner->FreeItemsInfo(1, &info);
    }
};

// Through the object's name resolver when it has one, else its own members.
HRESULT LookupMember(IUnknown* obj, const char* name, MemberRef& m)
{
    // On success m holds the owner and its information. The owner need not be obj, so callers must
    // use m.owner for the access that follows.
    if (!obj || !name)
        return E_INVALIDARG;
    YxP<IYxDispNameResolver> resolver;
    if (SUCCEEDED(resolver.Query(obj)))
    {
        IYxDisp* owner = nullptr;
        YX_DISP_ITEM_INFO info = {};
        // A resolver's answer is final: when it does not know the name, the object's own members
        // are not tried.
        HRESULT hr = resolver->ResolveName(name, &owner, &info);
        if (FAILED(hr) || !owner)
        {
            // The resolver may hand out an owner and still fail. Both the information and the
            // reference are given back here, because m has not taken them over.
            if (owner)
            {
                owner->FreeItemsInfo(1, &info);
                owner->Release();
            }
            return FAILED(hr) ? hr : YX_E_NOT_FOUND;
        }
        // Takes over the reference the resolver returned, without adding another.
        m.owner.Attach(owner);
        m.info = info;
        m.filled = true;
        return S_OK;
    }
    YxP<IYxDisp> disp;
    HRESULT hr = disp.Query(obj);
    if (FAILED(hr))
        return hr;
    // Borrows the caller's text, so name has to stay valid as long as m is in use.
    m.info.name = name;
    hr = disp->GetItemsInfo(1, &m.info, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2);
    // Filled in even when the call failed, so the destructor returns whatever part of the
    // information was delivered.
    m.owner = disp;
    m.filled = true;
    // An unknown name can come back as success with a special id. It is turned into an error here
    // so that callers have one result to test.
    if (SUCCEEDED(hr) && m.info.id == YX_DISPID_NOT_FOUND)
        hr = YX_E_NOT_FOUND;
    return hr;
}

// A _UserFunc for the object's member, with copies of its name and descriptors.
HRESULT PushFunc(lua_State* L, IYxDisp* obj, const YX_DISP_ITEM_INFO& info)
{
    // Pushed before anything can fail, so the caller has its one value in each case.
    UdFunc* ud = NewUd<UdFunc>(L, YX_LUA_MT_FUNC);
    YxStrA name;
    HRESULT hr = name.Assign(info.name ? info.name : "");
    YX_DISP_PARAM* params = nullptr;
    if (SUCCEEDED(hr) && info.paramCount && info.params)
    {
        params = static_cast<YX_DISP_PARAM*>(YxMemRealloc(info.paramCount * sizeof(YX_DISP_PARAM), nullptr));
        if (!params)
            hr = E_OUTOFMEMORY;
        for (uint32_t i = 0; params && i < info.paramCount; ++i)
        {
            params[i] = info.params[i];
            // Parameter names are only told apart from the result and the
            // property value; the owner's texts may go before the function does.
            if (params[i].name && params[i].name != YX_DISP_PARAM_RESULT)
                params[i].name = "";
        }
    }
    if (FAILED(hr))
        return hr;  // an empty function: calling it gives nothing
    // Copies the whole structure and then replaces the borrowed pointers. No Lua call stands
    // between these lines, so the collector cannot run while info still points at the owner's
    // memory.
    ud->info = info;
    // Ownership of the text moves to the userdata; FuncGc frees it, and the descriptors with it.
    ud->info.name = name.Detach();
    ud->info.flags = 0;
    ud->info.params = params;
    ud->info.paramCount = params ? info.paramCount : 0;
    ud->obj = YxAddRef(obj);
    return S_OK;
}

// Pushes one value: the property's value, a function for any other member,
// or nil when the read failed.
HRESULT MemberGet(lua_State* L, IYxDisp* owner, const YX_DISP_ITEM_INFO& info)
{
    if (!IsPlainProperty(info))
        return PushFunc(L, owner, info);
    // The value starts with the declared kind of the property, so the owner is asked for that
    // kind.
    YX_VAL v(info.params[0].kind);
    HRESULT hr = YxDispInvokeItem(owner, &info, kOneValue, &v, YX_LUAOP_PROP_GET, YX_DISP_LEVEL, nullptr);
    if (FAILED(hr))
    {
        lua_pushnil(L);
        return hr;
    }
    return YxLuaToLua(L, &v);
}

// Converts the Lua value to the declared kind before the owner is called, so a value that does not
// fit never reaches the property. Functions cannot be overwritten and give E_NOTIMPL.
HRESULT MemberSet(lua_State* L, IYxDisp* owner, const YX_DISP_ITEM_INFO& info, int valueIndex)
{
    if (!IsPlainProperty(info))
        return E_NOTIMPL;
    YX_VAL v(info.params[0].kind);
    HRESULT hr = YxLuaFromLua(L, valueIndex, &v, true);
    if (FAILED(hr))
        return hr;
    return YxDispInvokeItem(owner, &info, kOneValue, &v, YX_LUAOP_PROP_SET, YX_DISP_LEVEL, nullptr);
}

// The key at the index as a member name: strings and numbers (numbers are
// converted in place); null for other keys.
const char* KeyName(lua_State* L, int index)
{
    int t = lua_type(L, index);
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
        return nullptr;
    return lua_tostring(L, index);
}

// A storage element created for a new member name (kind YX_STGELEM_LEAF or
// YX_STGELEM_STG); YX_E_UNSUPPORTED when the object is no storage.
HRESULT CreateElement(IUnknown* obj, const char* name, uint32_t kind)
{
    YxP<IYxPropStg> stg;
    if (FAILED(stg.Query(obj)))
        return YX_E_UNSUPPORTED;
    YxStrW wide;
    HRESULT hr = wide.AssignA(name);
    if (FAILED(hr))
        return hr;
    // An element that exists is opened rather than refused, so a name that appeared since the
    // lookup does no harm.
    return stg->OpenElement(YxStrOrEmptyW(wide.GetBuffer()), kind, nullptr, nullptr,
                            YX_STGOPEN_EXISTING | YX_STGOPEN_CREATE);
}

// --- _UserObject -------------------------------------------------------------------

int ObjIndex(lua_State* L)
{
    UdObject* ud = TestUd<UdObject>(L, 1, YX_LUA_MT_OBJECT);
    const char* name = KeyName(L, 2);
    if (!ud || !ud->obj || !name)
    {
        lua_pushnil(L);
        return 1;
    }
    HRESULT hr = S_OK;
    LuaTrace trace(L, &hr, kTraceGetMember, L"Get data member \"%S\"", name);
    MemberRef m;
    hr = LookupMember(ud->obj, name, m);
    if (FAILED(hr))
    {
        lua_pushnil(L);
        return 1;
    }
    hr = MemberGet(L, m.owner, m.info);
    return 1;
}

int ObjNewIndex(lua_State* L)
{
    UdObject* ud = TestUd<UdObject>(L, 1, YX_LUA_MT_OBJECT);
    const char* name = KeyName(L, 2);
    if (!ud || !ud->obj || !name)
        return 0;
    HRESULT hr = S_OK;
    LuaTrace trace(L, &hr, kTraceFailures, L"Set data member \"%S\"", name);
    MemberRef m;
    hr = LookupMember(ud->obj, name, m);
    // Only a missing member leads to creation; another lookup error ends the write without
    // touching the storage.
    if (hr == YX_E_NOT_FOUND)
    {
        // A property bag takes new fields; a record without the member
        // refuses to create it and the assignment has no effect.
        hr = CreateElement(ud->obj, name, YX_STGELEM_LEAF);
        // An object that is no storage gets its first error back, so the trace speaks of a missing
        // member.
        if (hr == YX_E_UNSUPPORTED)
            hr = YX_E_NOT_FOUND;
        if (SUCCEEDED(hr))
        {
            // The new element has an id and descriptors of its own, so it is looked up afresh; m
            // still holds the failed answer.
            MemberRef again;
            hr = LookupMember(ud->obj, name, again);
            if (SUCCEEDED(hr))
                hr = MemberSet(L, again.owner, again.info, 3);
            return 0;
        }
    }
    if (SUCCEEDED(hr))
        hr = MemberSet(L, m.owner, m.info, 3);
    return 0;
}

// The iterator behind ObjPairs. The key is used only to see whether the loop begins (nil); after
// that the place comes from the enumerator.
int ObjEnumNext(lua_State* L)
{
    UdObjEnum* e = TestUd<UdObjEnum>(L, 1, YX_LUA_MT_OBJECT_ENUM);
    if (!e || !e->obj || !e->list)
    {
        lua_pushnil(L);
        return 1;
    }
    int32_t index = lua_isnil(L, 2) ? 0 : e->index + 1;
    HRESULT hr = S_OK;
    LuaTrace trace(L, &hr, kTraceFailures, L"Object: Enum: Get \"%u\"", static_cast<unsigned>(index));
    const int32_t count = static_cast<int32_t>(e->list->GetCount());
    // Functions and nameless entries are passed over. With a function at 0 and properties at 1 and
    // 2, the first call starts at 0 and yields 1, the second starts at 2.
    while (index < count)
    {
        const YX_DISP_ITEM_INFO* item = e->list->GetItem(static_cast<uint32_t>(index));
        if (item && item->name && IsPlainProperty(*item))
            break;
        ++index;
    }
    if (index >= count)
    {
        // Parked at the end, so a further call with a key starts past the list and gives nil
        // again.
        e->index = count;
        lua_pushnil(L);
        return 1;
    }
    e->index = index;
    const YX_DISP_ITEM_INFO* item = e->list->GetItem(static_cast<uint32_t>(index));
    lua_pushstring(L, item->name);
    hr = MemberGet(L, e->obj, *item);
    return 2;
}

// Returns the three values `pairs` expects: iterator, state and first key. The enumerator is made
// even for an empty object, so the loop simply runs no times.
int ObjPairs(lua_State* L)
{
    UdObject* ud = TestUd<UdObject>(L, 1, YX_LUA_MT_OBJECT);
    HRESULT hr = S_OK;
    LuaTrace trace(L, &hr, kTraceFailures, L"Object: Get \"pairs\"");
    lua_pushcfunction(L, &ObjEnumNext);
    UdObjEnum* e = NewUd<UdObjEnum>(L, YX_LUA_MT_OBJECT_ENUM);
    e->index = -1;
    if (ud && ud->obj)
    {
        void* block = YxMemRealloc(sizeof(YxDispInfoList), nullptr);
        if (!block)
            hr = E_OUTOFMEMORY;
        else
        {
            // Built in framework memory by placement new, because Lua frees only the userdata
            // block itself; ObjEnumGc therefore calls the destructor and frees the block by hand.
            e->list = new (block) YxDispInfoList(ud->obj);
            e->obj = YxAddRef(ud->obj);
            hr = e->list->Load(YX_DISPINFO_NAME_FROM_ID | YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2);
        }
    }
    lua_pushnil(L);
    return 3;
}

int ObjGc(lua_State* L) { return CollectHeld(L, YX_LUA_MT_OBJECT, &UdObject::obj); }

int UnkGc(lua_State* L) { return CollectHeld(L, YX_LUA_MT_UNKOBJECT, &UdUnk::obj); }

int ObjEnumGc(lua_State* L)
{
    if (UdObjEnum* e = TestUd<UdObjEnum>(L, 1, YX_LUA_MT_OBJECT_ENUM))
    {
        if (e->list)
        {
            // The list was built on the object, so it is destroyed before the object's reference
            // goes.
            e->list->~YxDispInfoList();
            YxMemFree(e->list);
            e->list = nullptr;
        }
        ReleaseHeld(e->obj);
    }
    return 0;
}

// --- _UserArray --------------------------------------------------------------------

// An integer key (a number with an integral value); false otherwise.
bool IntegerKey(lua_State* L, int index, lua_Integer* k)
{
    // The type is tested first because lua_tointegerx would also convert strings: 3 and 3.0 pass,
    // 3.5 and "3" do not.
    if (lua_type(L, index) != LUA_TNUMBER)
        return false;
    int isnum = 0;
    *k = lua_tointegerx(L, index, &isnum);
    return isnum != 0;
}

int ArrLen(lua_State* L)
{
    UdArray* ud = TestUd<UdArray>(L, 1, YX_LUA_MT_ARRAY);
    lua_pushinteger(L, ud && ud->arr ? ud->arr->GetCount() : 0);
    return 1;
}

// Pushes element i (or nil when the read fails).
HRESULT PushElem(lua_State* L, IYxArr* arr, uint32_t i)
{
    // Asks for the value in the kind the array stores, so the element is not converted on its way
    // out.
    YX_VAL v(arr->GetElemKind());
    HRESULT hr = arr->ElemValue(i, &v, YX_OBJOP_GET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
    if (FAILED(hr))
    {
        lua_pushnil(L);
        return hr;
    }
    return YxLuaToLua(L, &v);
}

int ArrIndex(lua_State* L)
{
    UdArray* ud = TestUd<UdArray>(L, 1, YX_LUA_MT_ARRAY);
    lua_Integer k = 0;
    // Reads count from 0 up to the count less one, the same numbers ArrEnumNext hands out. The
    // range is checked on the 64-bit key, before the cast to 32 bits could fold a large key onto a
    // valid element.
    if (!ud || !ud->arr || !IntegerKey(L, 2, &k) || k < 0 || k >= static_cast<lua_Integer>(ud->arr->GetCount()))
    {
        lua_pushnil(L);
        return 1;
    }
    HRESULT hr = S_OK;
    LuaTrace trace(L, &hr, kTraceFailures, L"Array: Get idx \"%u\"", static_cast<unsigned>(k));
    hr = PushElem(L, ud->arr, static_cast<uint32_t>(k));
    return 1;
}

// Writes count from 1: key 5 sets element 4. Negative keys are ignored, and 0, names and
// fractional numbers go on to the member path below.
int ArrNewIndex(lua_State* L)
{
    UdArray* ud = TestUd<UdArray>(L, 1, YX_LUA_MT_ARRAY);
    if (!ud || !ud->arr)
        return 0;
    IYxArr* arr = ud->arr;
    lua_Integer k = 0;
    const bool integer = IntegerKey(L, 2, &k);
    if (integer && k < 0)
        return 0;
    HRESULT hr = S_OK;
    if (integer && k > 0)
    {
        LuaTrace trace(L, &hr, kTraceFailures, L"Array: Set idx \"%u\"", static_cast<unsigned>(k - 1));
        // Keeps both k - 1 and the index + 1 passed to SetCount within 32 bits.
        if (k > static_cast<lua_Integer>(UINT32_MAX))
        {
            hr = YX_E_INDEX_RANGE;
            return 0;
        }
        const uint32_t index = static_cast<uint32_t>(k - 1);
        YX_VAL v(arr->GetElemKind());
        // Converted before the array grows, so a value that does not fit leaves the count as it
        // was.
        hr = YxLuaFromLua(L, 3, &v, true);
        // A write past the end extends the array: with 2 elements, key 5 gives index 4 and a count
        // of 5.
        if (SUCCEEDED(hr) && index >= arr->GetCount())
            hr = arr->SetCount(index + 1);
        if (SUCCEEDED(hr))
            hr = arr->ElemValue(index, &v, YX_OBJOP_SET | YX_VALOP_SHARE, YX_DISP_LEVEL, nullptr);
        return 0;
    }
    // Key 0 and names: a member of the array object.
    const char* name = KeyName(L, 2);
    if (!name)
        return 0;
    LuaTrace trace(L, &hr, kTraceFailures, L"Array: Set name \"%S\"", name);
    // Without a kind of its own the value takes the one the Lua value brings, which decides the
    // sort of element made below. Integers beyond 32 bits are refused here, since YxLuaFromLua
    // counts an untyped destination as narrow.
    YX_VAL v;
    hr = YxLuaFromLua(L, 3, &v, true);
    if (FAILED(hr))
        return 0;
    // An object or an array needs an element that can hold others; a plain value goes into a leaf.
    const bool nested = YxValIsObjKind(v.kind) || YxValIsArrKind(v.kind);
    hr = CreateElement(arr, name, nested ? YX_STGELEM_STG : YX_STGELEM_LEAF);
    if (FAILED(hr))
        return 0;
    YxP<IYxDisp> disp;
    hr = disp.Query(arr);
    if (SUCCEEDED(hr))
        hr = disp->Invoke(YxDispName(name), kOneValue, &v, YX_LUAOP_PROP_SET, YX_DISP_LEVEL, nullptr);
    return 0;
}

int ArrEnumNext(lua_State* L)
{
    UdArrEnum* e = TestUd<UdArrEnum>(L, 1, YX_LUA_MT_ARRAY_ENUM);
    if (!e || !e->arr)
    {
        lua_pushnil(L);
        return 1;
    }
    // As with objects, a nil key starts the loop and the enumerator keeps the place. The key given
    // to the script is this index, starting at 0.
    int32_t index = lua_isnil(L, 2) ? 0 : e->index + 1;
    HRESULT hr = S_OK;
    LuaTrace trace(L, &hr, kTraceFailures, L"Array: Enum: Get next idx \"%u\"", static_cast<unsigned>(index));
    // The count is read again on each step, so an array that shrinks during the loop ends it early
    // instead of reading past the end.
    if (index < 0 || static_cast<uint32_t>(index) >= e->arr->GetCount())
    {
        lua_pushnil(L);
        return 1;
    }
    e->index = index;
    lua_pushinteger(L, index);
    hr = PushElem(L, e->arr, static_cast<uint32_t>(index));
    return 2;
}

int ArrPairs(lua_State* L)
{
    UdArray* ud = TestUd<UdArray>(L, 1, YX_LUA_MT_ARRAY);
    HRESULT hr = S_OK;
    LuaTrace trace(L, &hr, kTraceFailures, L"Array: Get \"pairs\"");
    lua_pushcfunction(L, &ArrEnumNext);
    UdArrEnum* e = NewUd<UdArrEnum>(L, YX_LUA_MT_ARRAY_ENUM);
    e->index = -1;
    if (ud)
        e->arr = YxAddRef(ud->arr);
    lua_pushnil(L);
    return 3;
}

int ArrGc(lua_State* L) { return CollectHeld(L, YX_LUA_MT_ARRAY, &UdArray::arr); }

int ArrEnumGc(lua_State* L) { return CollectHeld(L, YX_LUA_MT_ARRAY_ENUM, &UdArrEnum::arr); }

// --- _UserFunc ---------------------------------------------------------------------

// The argument array of one call: entries of the descriptors' kinds.
class CallValues
{
public:
    explicit CallValues(uint32_t count) : m_count(count)
    {
        if (!count)
            return;
        m_vals = static_cast<YX_VAL*>(YxMemRealloc(count * sizeof(YX_VAL), nullptr));
        // A failed allocation sets the count to 0, which keeps the loops off the null pointer and
        // lets Ok report the failure. A call without parameters passes Ok(0) and has no array.
        if (!m_vals)
            m_count = 0;
        for (uint32_t i = 0; i < m_count; ++i)
            new (&m_vals[i]) YX_VAL();
    }
    ~CallValues()
    {
        for (uint32_t i = 0; i < m_count; ++i)
            m_vals[i].~YX_VAL();
        YxMemFree(m_vals);
    }
    CallValues(const CallValues&) = delete;
    CallValues& operator=(const CallValues&) = delete;

    bool Ok(uint32_t wanted) const { return m_count == wanted; }
    YX_VAL* Get() { return m_vals; }

private:
    YX_VAL* m_vals = nullptr;
    uint32_t m_count;
};

// Converts the arguments, invokes the member, then pushes its results and out parameters in
// descriptor order. Each step runs only while hr is good.
int FuncCall(lua_State* L)
{
    UdFunc* ud = TestUd<UdFunc>(L, 1, YX_LUA_MT_FUNC);
    if (!ud || !ud->obj)
        return 0;
    const YX_DISP_ITEM_INFO& info = ud->info;
    const char* name = info.name ? info.name : "";
    HRESULT hr = S_OK;
    LuaTrace trace(L, &hr, kTraceFailures, L"Call func \"%S\"", name);
    const uint32_t n = info.paramCount;
    CallValues vals(n);
    if (!vals.Ok(n))
    {
        hr = E_OUTOFMEMORY;
        return 0;
    }
    YX_VAL* v = vals.Get();
    const int top = lua_gettop(L);
    // Slot 1 is the function object itself. Scripts call members with a dot, because a colon would
    // put the object in slot 2, where the first argument is expected.
    int arg = 2;
    uint32_t returns = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const YX_DISP_PARAM& p = info.params[i];
        // Parameters that get no argument, because the script passed too few, go into the call
        // empty with this kind.
        v[i].ResetToKind(p.kind);
        if (p.name == YX_DISP_PARAM_RESULT)
        {
            // A result takes no argument position, so arg stays where it is.
            ++returns;
            continue;
        }
        if ((p.direction & YX_DISP_PARAM_IN) && arg <= top && SUCCEEDED(hr))
        {
            LuaTrace argTrace(L, &hr, kTraceFailures, L"Call func \"%S\": Get arg \"%u\"", name,
                              static_cast<unsigned>(i));
            // An argument the member cannot take (a table that holds
            // itself, an integer beyond 32 bits) stops the call.
            hr = YxLuaFromLua(L, arg, &v[i], true);
        }
        // Out parameters use up a position too. For (in, out, in) the arguments are slots 2, 3 and
        // 4, and the script has to pass something in the middle.
        ++arg;
    }
    if (SUCCEEDED(hr))
    {
        LuaTrace invokeTrace(L, &hr, kTraceFailures, L"Call func \"%S\": Invoke", name);
        // The count word holds the results above the total number of entries: two arguments and
        // one result give 0x00010003.
        hr = YxDispInvokeItem(ud->obj, &info, (returns << 16) | n, v, YX_LUAOP_CALL, YX_DISP_LEVEL, nullptr);
    }
    int pushed = 0;
    // Lua guarantees a C function only a small number of free slots, while a member may have many
    // outputs.
    luaL_checkstack(L, static_cast<int>(n) + 1, nullptr);
    for (uint32_t i = 0; i < n; ++i)
    {
        const YX_DISP_PARAM& p = info.params[i];
        const bool result = p.name == YX_DISP_PARAM_RESULT;
        if (!result && !(p.direction & YX_DISP_PARAM_OUT))
            continue;
        // Each output has a result code of its own, so one that cannot be converted does not turn
        // the others into nil.
        HRESULT hp = S_OK;
        LuaTrace pushTrace(L, &hp, kTraceFailures,
                           result ? L"Call func \"%S\": Set ret val" : L"Call func \"%S\": Set out arg \"%u\"", name,
                           static_cast<unsigned>(i));
        // A failed call delivers empty results, which the script sees as nil.
        if (FAILED(hr))
            lua_pushnil(L);
        else
            hp = YxLuaToLua(L, &v[i]);
        ++pushed;
    }
    return pushed;
}

int FuncGc(lua_State* L)
{
    if (UdFunc* ud = TestUd<UdFunc>(L, 1, YX_LUA_MT_FUNC))
    {
        // Mirrors PushFunc: the reference, the detached name and the copied descriptors, each with
        // its own way of being freed.
        ReleaseHeld(ud->obj);
        YxBsobFree(const_cast<char*>(ud->info.name));
        ud->info.name = nullptr;
        YxMemFree(const_cast<YX_DISP_PARAM*>(ud->info.params));
        ud->info.params = nullptr;
        ud->info.paramCount = 0;
    }
    return 0;
}

// --- _UserVal and _UserBinary --------------------------------------------------------

int ValEq(lua_State* L)
{
    UdVal* a = TestUd<UdVal>(L, 1, YX_LUA_MT_VAL);
    UdVal* b = TestUd<UdVal>(L, 2, YX_LUA_MT_VAL);
    // Lua may call this with only one operand of this type, so both are tested; a foreign one
    // makes the answer false.
    lua_pushboolean(L, a && b && YxValCompare(&a->val, &b->val, YX_VALCMP_IDENTITY, nullptr) == 0);
    return 1;
}

int ValGc(lua_State* L)
{
    if (UdVal* ud = TestUd<UdVal>(L, 1, YX_LUA_MT_VAL))
        ud->val.Reset();
    return 0;
}

int BinEq(lua_State* L)
{
    UdBinary* a = TestUd<UdBinary>(L, 1, YX_LUA_MT_BINARY);
    UdBinary* b = TestUd<UdBinary>(L, 2, YX_LUA_MT_BINARY);
    // Lengths are compared first, so memcmp never reads beyond the shorter one.
    lua_pushboolean(L, a && b && a->len == b->len && memcmp(a->Data(), b->Data(), a->len) == 0);
    return 1;
}

int BinGc(lua_State* L)
{
    if (UdBinary* ud = TestUd<UdBinary>(L, 1, YX_LUA_MT_BINARY))
    {
        YxMemFree(ud->heap);
        ud->heap = nullptr;
        ud->len = 0;
    }
    return 0;
}

// The collector of the resolver context slot: the context belongs to whoever attached it.
int DoNothing(lua_State*) { return 0; }

// --- the name resolver of chunk environments and of the globals table -----------------

YX_LUA_EXEC_CTX* FindCtx(lua_State* L, int t)
{
    lua_pushliteral(L, YX_LUA_RESOLVERCTX_FIELD);
    lua_rawget(L, t);
    UdResolverCtx* ud = TestUd<UdResolverCtx>(L, -1, YX_LUA_MT_RESOLVERCTX);
    lua_pop(L, 1);
    // A slot that is present decides, even when its context was detached: null is returned then,
    // and the globals' context is not used in its place.
    if (ud)
        return ud->ctx;
    lua_pushglobaltable(L);
    lua_pushliteral(L, YX_LUA_RESOLVERCTX_FIELD);
    lua_rawget(L, -2);
    ud = TestUd<UdResolverCtx>(L, -1, YX_LUA_MT_RESOLVERCTX);
    lua_pop(L, 2);
    return ud ? ud->ctx : nullptr;
}

// Called by Lua for names the table itself lacks. The order is the flag and value names when mode
// is set, the context's resolver, the host's resolver, then the globals.
int ResolverIndex(lua_State* L)
{
    const int t = 1;
    if (lua_type(L, 2) == LUA_TSTRING && lua_type(L, t) == LUA_TTABLE)
    {
        const char* name = lua_tostring(L, 2);
        HRESULT hr = S_OK;
        LuaTrace trace(L, &hr, kTraceFailures, L"Resolver: Get data member \"%S\"", name);
        YxLuaScript* engine = YxLuaScript::FromState(L);
        YX_LUA_EXEC_CTX* ctx = FindCtx(L, t);
        if (ctx && engine)
        {
            if (ctx->mode)
            {
                if (strcmp(name, engine->GetFlagName()) == 0)
                {
                    lua_pushboolean(L, ctx->getFlag);
                    return 1;
                }
                if (strcmp(name, engine->GetValueName()) == 0)
                {
                    if (ctx->value)
                        hr = YxLuaToLua(L, ctx->value);
                    else
                        lua_pushnil(L);
                    return 1;
                }
            }
            IUnknown* resolvers[] = {ctx->ctxResolver, ctx->hostResolver};
            for (IUnknown* r : resolvers)
            {
                if (!r)
                    continue;
                MemberRef m;
                // The first resolver that knows the name wins, even if reading the member then
                // fails and gives nil. An unknown name leaves hr alone, so ordinary globals do not
                // fill the trace with failures.
                if (SUCCEEDED(LookupMember(r, name, m)))
                {
                    hr = MemberGet(L, m.owner, m.info);
                    return 1;
                }
            }
        }
    }
    // Read raw because the globals table may carry this resolver too, and a normal read would come
    // back here without end.
    lua_pushglobaltable(L);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

// Called by Lua only for keys the table does not hold yet, and searches in the same order as
// ResolverIndex.
int ResolverNewIndex(lua_State* L)
{
    const int t = 1;
    if (lua_type(L, t) != LUA_TTABLE)
        return 0;
    if (lua_type(L, 2) == LUA_TSTRING)
    {
        const char* name = lua_tostring(L, 2);
        HRESULT hr = S_OK;
        LuaTrace trace(L, &hr, kTraceFailures, L"Resolver: Set data member \"%S\"", name);
        YxLuaScript* engine = YxLuaScript::FromState(L);
        YX_LUA_EXEC_CTX* ctx = FindCtx(L, t);
        if (ctx && engine)
        {
            if (ctx->mode)
            {
                // The flag can be read but not set: the write is dropped, so no global of that
                // name appears to hide it.
                if (strcmp(name, engine->GetFlagName()) == 0)
                    return 0;
                if (strcmp(name, engine->GetValueName()) == 0)
                {
                    // Writes straight into the value of the context, converted to the kind it has.
                    if (ctx->value)
                        hr = YxLuaFromLua(L, 3, ctx->value, true);
                    return 0;
                }
            }
            IUnknown* resolvers[] = {ctx->ctxResolver, ctx->hostResolver};
            for (IUnknown* r : resolvers)
            {
                if (!r)
                    continue;
                MemberRef m;
                if (SUCCEEDED(LookupMember(r, name, m)))
                {
                    hr = MemberSet(L, m.owner, m.info, 3);
                    return 0;
                }
            }
        }
    }
    // Functions stay in the environment that defined them; other new names
    // are shared by all scripts.
    int vt = lua_type(L, 3);
    if (vt == LUA_TFUNCTION || vt == LUA_TTHREAD)
    {
        // Brings the key and the value to the top for the raw write. Once stored, the function is
        // found in the table directly and the resolver is no longer asked for it.
        lua_settop(L, 3);
        lua_rawset(L, t);
        return 0;
    }
    lua_pushglobaltable(L);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    // A raw write, because the globals may have this same __newindex and would call it again.
    lua_rawset(L, -3);
    return 0;
}

// --- registration ------------------------------------------------------------------------

const luaL_Reg kFuncMeta[] = {{"__gc", &FuncGc}, {"__call", &FuncCall}, {nullptr, nullptr}};
const luaL_Reg kUnkMeta[] = {{"__gc", &UnkGc}, {nullptr, nullptr}};
const luaL_Reg kBinaryMeta[] = {{"__gc", &BinGc}, {"__eq", &BinEq}, {nullptr, nullptr}};
const luaL_Reg kValMeta[] = {{"__gc", &ValGc}, {"__eq", &ValEq}, {nullptr, nullptr}};
const luaL_Reg kObjectMeta[] = {{"__gc", &ObjGc},
                                {"__index", &ObjIndex},
                                {"__newindex", &ObjNewIndex},
                                {"__pairs", &ObjPairs},
                                {nullptr, nullptr}};
const luaL_Reg kObjectEnumMeta[] = {{"__gc", &ObjEnumGc}, {nullptr, nullptr}};
const luaL_Reg kArrayMeta[] = {{"__gc", &ArrGc},         {"__index", &ArrIndex}, {"__newindex", &ArrNewIndex},
                               {"__pairs", &ArrPairs},   {"__len", &ArrLen},     {nullptr, nullptr}};
const luaL_Reg kArrayEnumMeta[] = {{"__gc", &ArrEnumGc}, {nullptr, nullptr}};
const luaL_Reg kResolverCtxMeta[] = {{"__gc", &DoNothing}, {nullptr, nullptr}};
const luaL_Reg kResolverMeta[] = {{"__index", &ResolverIndex}, {"__newindex", &ResolverNewIndex}, {nullptr, nullptr}};

}  // namespace

HRESULT YxLuaToLua(lua_State* L, const YX_VAL* v)
{
    if (!v)
    {
        lua_pushnil(L);
        return E_INVALIDARG;
    }
    // Tested before the null flag, so a value that is null and also carries one of these flags
    // keeps both. A threshold is used, so higher flags are caught along with this one.
    if (v->flags >= YX_VAL_F_INDETM)
    {
        // Sensitive and indeterminate values keep their flags in the scripts.
        UdVal* ud = NewUd<UdVal>(L, YX_LUA_MT_VAL);
        // The slot was only zeroed by NewUd; it has to be a constructed value before anything is
        // assigned to it.
        new (&ud->val) YX_VAL();
        return YxValAssign(&ud->val, v->kind, const_cast<YX_VAL*>(v), YX_OBJOP_SET | YX_VALOP_SHARE,
                           YX_VALLEVEL_ALL, nullptr);
    }
    if (v->flags & YX_VAL_F_NULL)
    {
        lua_pushnil(L);
        return S_OK;
    }
    if (YxValIsArrKind(v->kind))
    {
        IUnknown* unk = static_cast<IUnknown*>(v->data.p);
        // As in PushObject, an array that can push its own Lua value is preferred to a wrapper.
        YxP<IYxLuaPush> push;
        if (unk && SUCCEEDED(push.Query(unk)) && SUCCEEDED(push->PushToLua(L)))
            return S_OK;
        YxP<IYxArr> arr;
        if (!unk || FAILED(arr.Query(unk)))
        {
            lua_pushnil(L);
            return S_OK;
        }
        UdArray* ud = NewUd<UdArray>(L, YX_LUA_MT_ARRAY);
        // The reference gained by the query moves into the userdata, and ArrGc releases it.
        ud->arr = arr.Detach();
        return S_OK;
    }
    return PushPlain(L, v);
}

HRESULT YxLuaFromLua(lua_State* L, int index, YX_VAL* v, bool copy)
{
    // Only absolute stack indices are taken, since a relative one would go wrong as soon as
    // something is pushed.
    if (!v || index <= 0)
        return E_INVALIDARG;
    switch (lua_type(L, index))
    {
    case LUA_TNONE:
    case LUA_TNIL:
        v->Reset();
        return S_OK;
    case LUA_TBOOLEAN:
    {
        YX_VAL src(YX_VALKIND_BOOL);
        src.data.bv = lua_toboolean(L, index) ? 1 : 0;
        return Store(v, &src, copy);
    }
    case LUA_TNUMBER:
    {
        if (lua_isinteger(L, index))
        {
            lua_Integer n = lua_tointeger(L, index);
            // Only a 64-bit or floating destination holds every Lua integer;
            // anything else would be cut to 32 bits without a word.
            const uint32_t k = v->kind;
            const bool wide = k == YX_VALKIND_I64 || k == YX_VALKIND_U64 || k == YX_VALKIND_FLOAT ||
                              k == YX_VALKIND_DOUBLE;
            // The range spans signed and unsigned 32-bit values together: 5000000000 for an I32 is
            // refused here, while 4000000000 passes on to Store.
            if (!wide && (n < YX_LUA_INT32_MIN || n > YX_LUA_UINT32_MAX))
                return DISP_E_TYPEMISMATCH;
            YX_VAL src(YX_VALKIND_I64);
            src.data.i64 = n;
            return Store(v, &src, copy);
        }
        YX_VAL src(YX_VALKIND_DOUBLE);
        src.data.d = lua_tonumber(L, index);
        return Store(v, &src, copy);
    }
    case LUA_TSTRING:
    {
        size_t len = 0;
        const char* s = lua_tolstring(L, index, &len);
        // The mask value itself is reserved as a mark for an unmeasured length, so the longest
        // text allowed is one below it.
        if (len > YX_STRPIECE_LEN_MASK - 1)
            return YX_E_SIZE_LIMIT;
        YX_VAL src(YX_VALKIND_STRA_REF);
        src.data.piece.ptr = s;
        src.data.piece.len = YxStrPieceMakeLen(static_cast<uint32_t>(len), true);
        return Store(v, &src, copy);
    }
    case LUA_TTABLE:
    {
        // Checked before the table is held, so a refused one leaves no reference behind.
        HRESULT hr = CheckTable(L, index);
        if (FAILED(hr))
            return hr;
        YxP<IYxDisp> obj;
        hr = YxLuaHoldTable(L, index, obj.GetAddressOf());
        if (FAILED(hr))
            return hr;
        // A table with a sequence part becomes an array, any other an object: {1, 2} and {1, a =
        // 2} are arrays, {a = 1} and {} are objects.
        if (lua_rawlen(L, index) != 0)
        {
            YxP<IYxArr> arr;
            hr = arr.Query(obj);
            if (FAILED(hr))
                return hr;
            YX_VAL src(YX_VALKIND_ARR);
            // src takes over the reference here and below, so it needs no release on the way out,
            // whatever Store returns.
            src.data.p = arr.Detach();
            return Store(v, &src, copy);
        }
        YX_VAL src(YX_VALKIND_DISP);
        src.data.p = obj.Detach();
        return Store(v, &src, copy);
    }
    case LUA_TUSERDATA:
    {
        // A wrapped object goes back as the pointer it came from, not as a wrapper around a
        // wrapper. src gets its own reference, since the script may drop the userdata at any time.
        if (UdObject* ud = TestUd<UdObject>(L, index, YX_LUA_MT_OBJECT))
        {
            YX_VAL src(YX_VALKIND_DISP);
            src.data.p = YxAddRef(ud->obj);
            return Store(v, &src, copy);
        }
        if (UdUnk* ud = TestUd<UdUnk>(L, index, YX_LUA_MT_UNKOBJECT))
        {
            YX_VAL src(YX_VALKIND_UNK);
            src.data.unk = YxAddRef(ud->obj);
            return Store(v, &src, copy);
        }
        if (UdBinary* ud = TestUd<UdBinary>(L, index, YX_LUA_MT_BINARY))
        {
            YX_VAL src(YX_VALKIND_BYTES_REF);
            // Points into the userdata, without a copy, until Store has done its work.
            src.data.piece.ptr = ud->Data();
            src.data.piece.len = YxStrPieceMakeLen(ud->len, false);
            return Store(v, &src, copy);
        }
        // The stored value is assigned as it is, so the flags that made YxLuaToLua wrap it are not
        // lost by building a new source.
        if (UdVal* ud = TestUd<UdVal>(L, index, YX_LUA_MT_VAL))
            return YxValAssign(v, v->kind, &ud->val, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
        if (UdArray* ud = TestUd<UdArray>(L, index, YX_LUA_MT_ARRAY))
        {
            YX_VAL src(YX_VALKIND_ARR);
            src.data.p = YxAddRef(ud->arr);
            return Store(v, &src, copy);
        }
        // Reached by member functions, enumerators and userdata of other libraries, which cannot
        // be handed to the framework.
        return E_NOTIMPL;
    }
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
    case LUA_TLIGHTUSERDATA:
    {
        YxP<IUnknown> obj;
        // These types have no framework kind, so the value is held behind an IUnknown and travels
        // as an opaque object.
        HRESULT hr = YxLuaHoldValue(L, index, obj.GetAddressOf());
        if (FAILED(hr))
            return hr;
        YX_VAL src(YX_VALKIND_UNK);
        src.data.unk = obj.Detach();
        return Store(v, &src, copy);
    }
    default:
        return E_NOTIMPL;
    }
}

// Must run once for a Lua state before any value is pushed to it: NewUd finds its metatable by
// name, and without one a userdata would have neither members nor a collector.
void YxLuaRegisterMetatables(lua_State* L)
{
    struct Meta
    {
        const char* name;
        const luaL_Reg* fns;
    };
    const Meta metas[] = {
        {YX_LUA_MT_FUNC, kFuncMeta},          {YX_LUA_MT_UNKOBJECT, kUnkMeta},
        {YX_LUA_MT_BINARY, kBinaryMeta},      {YX_LUA_MT_VAL, kValMeta},
        {YX_LUA_MT_OBJECT, kObjectMeta},      {YX_LUA_MT_OBJECT_ENUM, kObjectEnumMeta},
        {YX_LUA_MT_ARRAY, kArrayMeta},        {YX_LUA_MT_ARRAY_ENUM, kArrayEnumMeta},
        {YX_LUA_MT_RESOLVERCTX, kResolverCtxMeta}, {YX_LUA_MT_RESOLVER, kResolverMeta},
    };
    for (const Meta& m : metas)
    {
        luaL_newmetatable(L, m.name);
        luaL_setfuncs(L, m.fns, 0);
        lua_pop(L, 1);
    }
}

// The index must be absolute, as two values are pushed before it is used. The context is only
// borrowed, so YxLuaDetachResolver has to be called before it ends.
void YxLuaAttachResolver(lua_State* L, int index, YX_LUA_EXEC_CTX* ctx)
{
    lua_pushliteral(L, YX_LUA_RESOLVERCTX_FIELD);
    UdResolverCtx* ud = NewUd<UdResolverCtx>(L, YX_LUA_MT_RESOLVERCTX);
    ud->ctx = ctx;
    // Stored raw, so a resolver already on the table does not take the field for a script
    // variable.
    lua_rawset(L, index);
    luaL_getmetatable(L, YX_LUA_MT_RESOLVER);
    lua_setmetatable(L, index);
}

// Empties the slot but leaves it and the metatable in place. Functions defined in the environment
// may outlive the run; their lookups then find no context and go straight to the globals.
void YxLuaDetachResolver(lua_State* L, int index)
{
    lua_pushliteral(L, YX_LUA_RESOLVERCTX_FIELD);
    lua_rawget(L, index);
    if (UdResolverCtx* ud = TestUd<UdResolverCtx>(L, -1, YX_LUA_MT_RESOLVERCTX))
        ud->ctx = nullptr;
    lua_pop(L, 1);
}
