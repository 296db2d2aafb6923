// Lua values held for the framework: a table as a script-visible object and
// an array (LuaTableObject), any other value (LuaSpecObject). Both keep their
// value alive through a registry reference until the framework lets go.
#include "script/LuaBridge.h"

#include <cstring>

namespace {

// Lets the framework keep and use Lua values after the script code that produced them has
// returned. The creation functions near the end pin a value in the Lua registry and build an
// object around the engine and that reference; LuaHeld carries both and gives the reference back
// when the object dies. A table is reached by member name through Invoke and by position through
// the array methods, each going through WithTable, which works inside a protected call and turns
// Lua errors into an HRESULT. Other values can only be pushed back into their own engine. After
// the engine closes, held objects remain but find no state.
volatile LONG g_heldValues = 0;

const uint8_t kParamsOwned = 0x02;  // FreeItemsInfo frees the descriptor

// Restores the stack top when the scope ends.
class StackScope
{
public:
    // A null state is accepted and leaves both the constructor and the destructor with nothing to
    // do.
    explicit StackScope(lua_State* L) : m_L(L), m_top(L ? lua_gettop(L) : 0) {}
    ~StackScope()
    {
        if (m_L)
            lua_settop(m_L, m_top);
    }
    StackScope(const StackScope&) = delete;
    StackScope& operator=(const StackScope&) = delete;

private:
    lua_State* m_L;
    int m_top;
};

// What the engine has to do with every held value.
class LuaHeld
{
public:
    HRESULT Hold(YxLuaScript* engine, int ref)
    {
        // Made without a Lua value (a copy of a held value asked of its
        // class): there is nothing to hold, so the framework's copies share
        // the value instead (they give way on E_NOTIMPL).
        if (!engine)
            return E_NOTIMPL;
        // Holding the engine does not keep its Lua state open: Close may end the state first, so
        // the users of this class ask State() each time instead of keeping the pointer.
        m_engine.Assign(engine);
        m_ref = ref;
        InterlockedIncrement(&g_heldValues);
        // The destructor counts down only what was counted up here, so an object refused above
        // does not disturb the total.
        m_counted = true;
        return S_OK;
    }
    ~LuaHeld()
    {
        // Once the state is closed its registry is gone with all references in it, so there is
        // nothing to unref and only the count is adjusted.
        lua_State* L = m_engine ? m_engine->GetState() : nullptr;
        if (L && m_ref != LUA_NOREF)
            luaL_unref(L, LUA_REGISTRYINDEX, m_ref);
        if (m_counted)
            InterlockedDecrement(&g_heldValues);
    }

    // The state, when it is still open.
    lua_State* State() const { return m_engine ? m_engine->GetState() : nullptr; }
    YxLuaScript* Engine() const { return m_engine.Get(); }
    // Pushes the held value.
    void PushValue(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref); }

    HRESULT PushTo(lua_State* L)
    {
        // A registry reference has a meaning only in the state that made it, so another engine's
        // state is refused. A coroutine of the same engine passes, because Lua copies the main
        // thread's extra space into each new thread.
        if (!L || YxLuaScript::FromState(L) != m_engine.Get() || !State())
            return E_INVALIDARG;
        // The caller's frame may be full, and lua_checkstack reports that by its result instead of
        // raising an error, which matters because this code does not run protected.
        if (!lua_checkstack(L, 1))
            return E_OUTOFMEMORY;
        PushValue(L);
        return S_OK;
    }

private:
    YxP<YxLuaScript, IYxLuaScript> m_engine;
    int m_ref = LUA_NOREF;
    bool m_counted = false;
};

// The kind a Lua value would take in the framework (for member descriptors).
uint32_t KindOf(lua_State* L, int index)
{
    switch (lua_type(L, index))
    {
    case LUA_TBOOLEAN:
        return YX_VALKIND_BOOL;
    case LUA_TNUMBER:
        // The subtype decides, not the value: 3 is reported as a 64-bit integer and 3.0 as a
        // double.
        return lua_isinteger(L, index) ? YX_VALKIND_I64 : YX_VALKIND_DOUBLE;
    case LUA_TSTRING:
        return YX_VALKIND_STRA;
    case LUA_TTABLE:
        // A table counts as an array as soon as its sequence part is not empty: {1, 2} and {1, x =
        // 2} give an array, {x = 1} and the empty table give an object.
        return lua_rawlen(L, index) ? YX_VALKIND_ARR : YX_VALKIND_DISP;
    case LUA_TUSERDATA:
        // The metatable identifies the userdata. One that matches none of the three names checked
        // here is reported as a plain unknown object.
        if (luaL_testudata(L, index, YX_LUA_MT_OBJECT))
            return YX_VALKIND_DISP;
        if (luaL_testudata(L, index, YX_LUA_MT_ARRAY))
            return YX_VALKIND_ARR;
        if (luaL_testudata(L, index, YX_LUA_MT_BINARY))
            return YX_VALKIND_BYTES;
        return YX_VALKIND_UNK;
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
    case LUA_TLIGHTUSERDATA:
        return YX_VALKIND_UNK;
    default:
        // Nil and an invalid index end up here.
        return YX_VALKIND_EMPTY;
    }
}

// Keys that name members: strings and numbers.
bool IsNameKey(lua_State* L, int index)
{
    // The actual type is tested because lua_isstring would not tell the two apart, and keys such
    // as booleans or tables have no text form to hand out as a name.
    int t = lua_type(L, index);
    return t == LUA_TSTRING || t == LUA_TNUMBER;
}

}  // namespace

// --- LuaTableObject ---------------------------------------------------------------

class LuaTableObject : public ObjApiImplBase, public IYxDisp, public IYxArr, public IYxLuaPush
{
    YX_DECLARE_CLASS(LuaTableObject)

public:
    using YxItfs = YxItfList<IYxDisp, IYxArr, IYxLuaPush>;

    HRESULT InitApi(YxLuaScript* engine, int ref) { return m_held.Hold(engine, ref); }
    // The enumeration key is dropped in the destructor body, while m_held still gives access to
    // the state; the members are destroyed only afterwards.
    ~LuaTableObject() override { DropEnumKey(); }

    // IYxDispInfo / IYxDisp
    uint16_t STDMETHODCALLTYPE GetItemCount() override;
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override;
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items) override;
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override;

    // IYxArr: the table's sequence, 0-based.
    uint32_t STDMETHODCALLTYPE GetElemKind() override { return YX_VALKIND_EMPTY; }
    uint32_t STDMETHODCALLTYPE GetCount() override;
    HRESULT STDMETHODCALLTYPE SetCount(uint32_t count) override;
    HRESULT STDMETHODCALLTYPE ElemValue(uint32_t index, YX_VAL* val, YX_VALOP op, uint32_t level,
                                        YX_STGCOPY_CTX* ctx) override;
    HRESULT STDMETHODCALLTYPE InsertAt(uint32_t index) override;
    HRESULT STDMETHODCALLTYPE RemoveAt(uint32_t index) override;

    // IYxLuaPush
    HRESULT STDMETHODCALLTYPE PushToLua(lua_State* L) override { return m_held.PushTo(L); }

private:
    // Runs body(L) protected with the table pushed (at the top of the body's
    // frame); YX_E_INVALID_STATE once the state is closed.
    template <class F>
    HRESULT WithTable(F&& body);
    void DropEnumKey();
    HRESULT FillParams(lua_State* L, int valueIndex, YX_DISP_ITEM_INFO& item, uint32_t flags);

    LuaHeld m_held;
    // Member names by id are handed out in the order of lua_next: the key
    // reached last, and the id that follows it.
    int m_enumKey = LUA_NOREF;
    uint32_t m_enumNext = 0;
};

typedef IYxEntryPointT<IYxDisp, YxLuaScript*, int> IEntryPoint_LuaTableObject;
YX_DEFINE_CLASS(LuaTableObject, YX_CLSID_NULL, 0, L"Lua table", IEntryPoint_LuaTableObject)

template <class F>
HRESULT LuaTableObject::WithTable(F&& body)
{
    // Without a state neither the table nor the registry can be reached, so the body is not run at
    // all.
    lua_State* L = m_held.State();
    if (!L)
        return YX_E_INVALID_STATE;
    HRESULT hr = S_OK;
    // Everything that may raise a Lua error happens inside this lambda. The body's own result
    // travels out through hr, which counts only when the protected call itself succeeded.
    auto run = [&](lua_State* S) {
        luaL_checkstack(S, 8, nullptr);
        m_held.PushValue(S);
        // The reference can be made for any value, so the type is checked before the body uses raw
        // table calls, which require a table.
        if (lua_type(S, -1) != LUA_TTABLE)
        {
            hr = YX_E_INVALID_STATE;
            return;
        }
        hr = body(S, lua_gettop(S));
    };
    // After a failure the error message stays on the stack. The scope removes it only when this
    // function returns, so it can still be read for the log below.
    StackScope scope(L);
    int status = YxLuaRunProtected(L, run);
    if (status != LUA_OK)
    {
        m_held.Engine()->LogError(nullptr, lua_tostring(L, -1));
        return YxLuaMapStatus(status);
    }
    return hr;
}

void LuaTableObject::DropEnumKey()
{
    // With the state closed the reference has gone already, and only the fields are reset.
    // Afterwards no id but 0 can continue an enumeration.
    lua_State* L = m_held.State();
    if (L && m_enumKey != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, m_enumKey);
    m_enumKey = LUA_NOREF;
    m_enumNext = 0;
}

uint16_t STDMETHODCALLTYPE LuaTableObject::GetItemCount()
{
    uint32_t n = 0;
    WithTable([&](lua_State* L, int t) -> HRESULT {
        // A nil key starts the traversal. Each round pops the value and leaves the key, from which
        // lua_next continues.
        lua_pushnil(L);
        while (lua_next(L, t))
        {
            // Sequence elements count too, since their keys are numbers: {10, 20, x = 1} has three
            // members.
            if (IsNameKey(L, -2))
                ++n;
            lua_pop(L, 1);
        }
        return S_OK;
    });
    // The interface returns 16 bits, so the count is capped instead of wrapping: 70000 members
    // give 65535, not 4464. A closed state gives 0.
    return static_cast<uint16_t>(n > 0xFFFFu ? 0xFFFFu : n);
}

HRESULT LuaTableObject::FillParams(lua_State* L, int valueIndex, YX_DISP_ITEM_INFO& item, uint32_t flags)
{
    item.params = nullptr;
    item.paramCount = 0;
    // A function gets no descriptor, and neither does a call that did not ask for one. Both still
    // succeed, with params null and paramCount 0.
    if (!(flags & (YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2)) || lua_type(L, valueIndex) == LUA_TFUNCTION)
        return S_OK;
    YX_DISP_PARAM* p = static_cast<YX_DISP_PARAM*>(YxMemRealloc(sizeof(YX_DISP_PARAM), nullptr));
    if (!p)
        return E_OUTOFMEMORY;
    *p = YX_DISP_PARAM{nullptr, KindOf(L, valueIndex), YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT};
    item.params = p;
    item.paramCount = 1;
    // The bit is added to the flags already there, so the caller must have set its own flags
    // first; FreeItemsInfo relies on it to free the descriptor.
    item.flags |= kParamsOwned;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE LuaTableObject::GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags)
{
    if (count && !items)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    for (uint32_t i = 0; i < count; ++i)
    {
        YX_DISP_ITEM_INFO& item = items[i];
        // Each item gets a protected call of its own, so a failure in one does not stop the ones
        // after it.
        HRESULT hr = WithTable([&](lua_State* L, int t) -> HRESULT {
            if (flags & YX_DISPINFO_ID_FROM_NAME)
            {
                if (!item.name)
                    return YX_E_NOT_FOUND;
                // This is a normal field access, so an __index metamethod can supply the member,
                // unlike the raw access of the array methods.
                lua_getfield(L, t, item.name);
                if (lua_isnil(L, -1))
                {
                    item.id = YX_DISPID_NOT_FOUND;
                    return YX_E_NOT_FOUND;
                }
                // Table members are addressed by name.
                item.id = 0xFFFE;
                return FillParams(L, lua_gettop(L), item, flags);
            }
            // Names by id: only in order from 0.
            if (item.id == 0)
            {
                // Id 0 restarts the enumeration, whatever point an earlier one had reached.
                DropEnumKey();
                lua_pushnil(L);
            }
            else if (item.id == m_enumNext && m_enumKey != LUA_NOREF)
                lua_rawgeti(L, LUA_REGISTRYINDEX, m_enumKey);
            else
                return E_NOTIMPL;
            const uint32_t id = item.id;
            for (;;)
            {
                // The end of the table also ends the enumeration: the saved key is dropped, and
                // the next request has to start at 0.
                if (!lua_next(L, t))
                {
                    item.name = nullptr;
                    DropEnumKey();
                    return YX_E_NOT_FOUND;
                }
                if (IsNameKey(L, -2))
                    break;
                // The value of a skipped key is popped and the key left on top, as the next
                // lua_next needs it. The skipped key uses up no id.
                lua_pop(L, 1);
            }
            // lua_tostring turns a number into a string in place, so it works on a copy of the
            // key. The original is saved below and must keep its type for lua_next to find it
            // again.
            lua_pushvalue(L, -2);
            const char* key = lua_tostring(L, -1);
            YxStrA name;
            HRESULT hn = name.Assign(key ? key : "");
            if (FAILED(hn))
                return hn;
            lua_pop(L, 1);
            int value = lua_gettop(L);
            // The value is on top again and its key lies just below it. A copy of the key goes
            // into the registry, where it outlives this call.
            lua_pushvalue(L, value - 1);
            int keyRef = luaL_ref(L, LUA_REGISTRYINDEX);
            // The new reference is taken before the old one is dropped, so an error in luaL_ref
            // leaves the former position intact. DropEnumKey clears both fields, so they are set
            // only after it.
            DropEnumKey();
            m_enumKey = keyRef;
            m_enumNext = id + 1;
            // The item now owns the text, and the flag set next tells FreeItemsInfo to free it.
            // That holds even when FillParams fails below.
            item.name = name.Detach();
            item.flags = YX_DISPITEM_F_NAME_ALLOCATED;
            item.id = 0xFFFE;
            return FillParams(L, value, item, flags);
        });
        // The last failure becomes the result. Items that were filled before or after it keep
        // their allocations until FreeItemsInfo is called.
        if (FAILED(hr))
            result = hr;
    }
    return result;
}

void STDMETHODCALLTYPE LuaTableObject::FreeItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items)
{
    if (!items)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        YX_DISP_ITEM_INFO& item = items[i];
        // The flags alone decide what is freed. A name without the flag belongs to the caller and
        // is left alone.
        if (item.flags & YX_DISPITEM_F_NAME_ALLOCATED)
        {
            YxBsobFree(const_cast<char*>(item.name));
            item.name = nullptr;
        }
        if (item.flags & kParamsOwned)
        {
            YxMemFree(const_cast<YX_DISP_PARAM*>(item.params));
            item.params = nullptr;
            item.paramCount = 0;
        }
        // Clearing the bits makes a second call on the same items do nothing.
        item.flags &= ~(YX_DISPITEM_F_NAME_ALLOCATED | kParamsOwned);
    }
}

HRESULT STDMETHODCALLTYPE LuaTableObject::Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                                 uint32_t level, YX_STGCOPY_CTX*)
{
    if (level != YX_DISP_LEVEL)
        return YX_E_UNSUPPORTED;
    // One argument carries either a small id or a pointer to a name. Values that fit into 16 bits
    // are ids, and members here are reached by name only.
    if (idOrName <= 0xFFFFu)
        return E_NOTIMPL;
    const char* name = reinterpret_cast<const char*>(idOrName);
    // The low half is the number of values, the high half the number of leading values set aside
    // for returns. For 0x00010003 there are three values, of which values[0] is a return slot and
    // values[1] and values[2] are arguments.
    const uint32_t n = countWord & 0xFFFFu;
    const uint32_t returns = countWord >> 16;
    if (n && !values)
        return E_INVALIDARG;

    // Every operation other than a get is handled as a store of exactly one value.
    if (YxValOpCode(op) != YX_OBJOP_GET)
    {
        if (n != 1)
            return E_INVALIDARG;
        const uint32_t kind = values[0].kind;
        const uint32_t owned = YxValOwnedKind(kind);
        const bool plain = kind >= YX_VALKIND_BOOL && kind <= YX_VALKIND_ERROR;
        const bool buffer = owned >= YX_VALKIND_BYTES && owned <= YX_VALKIND_STRW;
        // Scalars, bytes and texts may be stored under any set. The remaining kinds, such as
        // objects and arrays, are accepted only when the caller allows sharing, since nothing here
        // makes a deep copy of them.
        if (!plain && !buffer && !(op & YX_VALOP_SHARE))
            return E_NOTIMPL;
        return WithTable([&](lua_State* L, int t) -> HRESULT {
            HRESULT hr = YxLuaToLua(L, &values[0]);
            if (FAILED(hr))
                return hr;
            // lua_setfield pops the value and honours __newindex. Storing an empty value that
            // converts to nil removes the member, as usual in Lua.
            lua_setfield(L, t, name);
            return S_OK;
        });
    }

    return WithTable([&](lua_State* L, int t) -> HRESULT {
        lua_getfield(L, t, name);
        // Lua does not distinguish a missing field from one that holds nil, so both count as not
        // found.
        if (lua_isnil(L, -1))
            return YX_E_NOT_FOUND;
        // A get on a function field calls it, unless YX_VALOP_NOCALL asks for the function itself.
        if (lua_type(L, -1) == LUA_TFUNCTION && !(op & YX_VALOP_NOCALL))
        {
            int fn = lua_gettop(L);
            int args = 0;
            // The number of arguments comes from the caller and may exceed the room WithTable
            // reserved. A failure here raises an error, which WithTable catches.
            luaL_checkstack(L, static_cast<int>(n) + 2, nullptr);
            // YxLuaToLua pushes exactly one value even when it fails, nil in that case, so the
            // arguments keep their positions.
            for (uint32_t i = returns; i < n; ++i, ++args)
                YxLuaToLua(L, &values[i]);
            // The call asks for no results, so what the function returns is discarded. Its own
            // lua_pcall lets the error be logged and mapped here.
            int status = lua_pcall(L, args, 0, 0);
            if (status != LUA_OK)
            {
                m_held.Engine()->LogError(nullptr, lua_tostring(L, -1));
                return YxLuaMapStatus(status);
            }
            (void)fn;
            return S_OK;
        }
        if (n != 1)
            return E_INVALIDARG;
        // The text or bytes must be copied, because the Lua value leaves the stack as soon as
        // WithTable returns.
        return YxLuaFromLua(L, lua_gettop(L), &values[0], true);
    });
}

uint32_t STDMETHODCALLTYPE LuaTableObject::GetCount()
{
    uint32_t n = 0;
    WithTable([&](lua_State* L, int t) -> HRESULT {
        // The raw length ignores a __len metamethod, in keeping with the raw reads and writes of
        // the elements.
        size_t len = lua_rawlen(L, t);
        n = len > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(len);
        return S_OK;
    });
    return n;
}

HRESULT STDMETHODCALLTYPE LuaTableObject::SetCount(uint32_t count)
{
    return WithTable([&](lua_State* L, int t) -> HRESULT {
        lua_Integer cur = static_cast<lua_Integer>(lua_rawlen(L, t));
        // S_FALSE tells the caller that the length was already right and nothing changed.
        if (cur == count)
            return S_FALSE;
        // New elements hold a placeholder until the caller sets them: a Lua
        // sequence cannot hold nil.
        for (lua_Integer i = cur + 1; i <= static_cast<lua_Integer>(count); ++i)
        {
            lua_pushinteger(L, 0);
            lua_rawseti(L, t, i);
        }
        // Elements are removed from the end downwards, so the rest stays a sequence at each step.
        // From 5 to 3, slot 5 is cleared and then slot 4.
        for (lua_Integer i = cur; i > static_cast<lua_Integer>(count); --i)
        {
            lua_pushnil(L);
            lua_rawseti(L, t, i);
        }
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE LuaTableObject::ElemValue(uint32_t index, YX_VAL* val, YX_VALOP op, uint32_t,
                                                    YX_STGCOPY_CTX*)
{
    if (!val)
        return E_INVALIDARG;
    return WithTable([&](lua_State* L, int t) -> HRESULT {
        // Only existing elements can be read or written; a longer array takes SetCount or InsertAt
        // first.
        if (static_cast<size_t>(index) >= lua_rawlen(L, t))
            return E_INVALIDARG;
        // Framework indexes start at 0 and Lua's at 1, so index 0 is slot 1. The sum is made in
        // the wider type and cannot wrap.
        const lua_Integer at = static_cast<lua_Integer>(index) + 1;
        if (YxValOpCode(op) == YX_OBJOP_GET)
        {
            lua_rawgeti(L, t, at);
            if (lua_isnil(L, -1))
                return E_INVALIDARG;
            return YxLuaFromLua(L, lua_gettop(L), val, true);
        }
        HRESULT hr = YxLuaToLua(L, val);
        if (FAILED(hr))
            return hr;
        lua_rawseti(L, t, at);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE LuaTableObject::InsertAt(uint32_t index)
{
    return WithTable([&](lua_State* L, int t) -> HRESULT {
        lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, t));
        const lua_Integer at = static_cast<lua_Integer>(index) + 1;
        // An index equal to the count is allowed and appends; one further would leave a hole.
        if (at > count + 1)
            return E_INVALIDARG;
        // The shift runs from the end so that no element is overwritten before it has moved. With
        // 3 elements and index 1, slot 3 goes to 4 and slot 2 to 3, and slot 2 then takes the
        // placeholder.
        for (lua_Integer i = count; i >= at; --i)
        {
            lua_rawgeti(L, t, i);
            lua_rawseti(L, t, i + 1);
        }
        lua_pushinteger(L, 0);
        lua_rawseti(L, t, at);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE LuaTableObject::RemoveAt(uint32_t index)
{
    return WithTable([&](lua_State* L, int t) -> HRESULT {
        lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, t));
        const lua_Integer at = static_cast<lua_Integer>(index) + 1;
        if (at > count)
            return E_INVALIDARG;
        // Here the shift runs upwards, each slot taking its successor. With 4 elements and index
        // 1, slots 2 and 3 take over 3 and 4, and the leftover slot 4 is cleared.
        for (lua_Integer i = at; i < count; ++i)
        {
            lua_rawgeti(L, t, i + 1);
            lua_rawseti(L, t, i);
        }
        lua_pushnil(L);
        lua_rawseti(L, t, count);
        return S_OK;
    });
}

// --- LuaSpecObject ------------------------------------------------------------------

class LuaSpecObject : public ObjApiImplBase, public IYxLuaPush
{
    YX_DECLARE_CLASS(LuaSpecObject)

public:
    using YxItfs = YxItfList<IYxLuaPush>;

    HRESULT InitApi(YxLuaScript* engine, int ref) { return m_held.Hold(engine, ref); }
    HRESULT STDMETHODCALLTYPE PushToLua(lua_State* L) override { return m_held.PushTo(L); }

private:
    // Without table access there is no need for WithTable: the value is only held and pushed.
    LuaHeld m_held;
};

typedef IYxEntryPointT<IUnknown, YxLuaScript*, int> IEntryPoint_LuaSpecObject;
YX_DEFINE_CLASS(LuaSpecObject, YX_CLSID_NULL, 0, L"Lua value", IEntryPoint_LuaSpecObject)

// --- creation ---------------------------------------------------------------------

namespace {

// Arguments: the value, the out reference.
int RefValue(lua_State* L)
{
    int* ref = static_cast<int*>(lua_touserdata(L, 2));
    lua_pushvalue(L, 1);
    *ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

HRESULT TakeRef(lua_State* L, int index, YxLuaScript** engine, int* ref)
{
    *engine = YxLuaScript::FromState(L);
    *ref = LUA_NOREF;
    // GetState gives null until Init has finished and after Close, so no value can be held at
    // those times.
    if (!*engine || !(*engine)->GetState())
        return YX_E_INVALID_STATE;
    int top = lua_gettop(L);
    // luaL_ref may run out of memory and raise an error, so it runs protected; the caller of these
    // functions need not be inside a protected call.
    int status = YxLuaProtected(L, &RefValue, index, ref);
    lua_settop(L, top);
    if (status != LUA_OK)
        return YxLuaMapStatus(status);
    // Lua answers a nil value with LUA_REFNIL instead of a real slot, so nil cannot be held and
    // gives E_FAIL.
    return *ref == LUA_NOREF || *ref == LUA_REFNIL ? E_FAIL : S_OK;
}

template <class K, class Main>
HRESULT Hold(lua_State* L, int index, Main** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    YxLuaScript* engine = nullptr;
    int ref = LUA_NOREF;
    HRESULT hr = TakeRef(L, index, &engine, &ref);
    if (FAILED(hr))
        return hr;
    hr = YxCreateByEntryPoint<K, IYxEntryPointT<Main, YxLuaScript*, int>>(YX_CLSID_NULL, out, engine, ref);
    if (FAILED(hr))
    {
        // The object never took the reference over.
        if (!*out)
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        if (*out)
        {
            (*out)->Release();
            *out = nullptr;
        }
    }
    return hr;
}

}  // namespace

HRESULT YxLuaHoldTable(lua_State* L, int index, IYxDisp** out) { return Hold<LuaTableObject>(L, index, out); }

HRESULT YxLuaHoldValue(lua_State* L, int index, IUnknown** out) { return Hold<LuaSpecObject>(L, index, out); }

// The count covers the held values of all engines in the module.
uint32_t YxLuaHeldValueCount() { return static_cast<uint32_t>(g_heldValues); }

// --- module start and end ---------------------------------------------------------------

namespace {

const YX_CLASS_ENTRY kLuaScriptEntry = {&CLSID_YxLuaScript, &YxLuaScript::YxGetClassObject};
const YX_CLASS_ENTRY kTableEntry = {&YX_CLSID_NULL, &LuaTableObject::YxGetClassObject};
const YX_CLASS_ENTRY kSpecEntry = {&YX_CLSID_NULL, &LuaSpecObject::YxGetClassObject};
// The same list serves the start and the end of the module, so a class added here is covered by
// both.
const YX_CLASS_ENTRY* const kEntries[] = {&kLuaScriptEntry, &kTableEntry, &kSpecEntry};

}  // namespace

HRESULT YxLuaModuleInit(bool start)
{
    const uint32_t n = sizeof(kEntries) / sizeof(kEntries[0]);
    if (!start)
    {
        YxTermClasses(kEntries, n);
        return S_OK;
    }
    return FAILED(YxInitClasses(kEntries, n)) ? E_FAIL : S_OK;
}
