// The two-way bridge between Lua values and the framework's tagged values,
// objects, arrays and bytes, and the userdata types that carry framework
// objects into the scripts.
#pragma once

#include "script/LuaEngine.h"

// Metatable names (registry entries made by YxLuaRegisterMetatables).
#define YX_LUA_MT_FUNC "_UserFunc"
#define YX_LUA_MT_UNKOBJECT "_UserUnkObject"
#define YX_LUA_MT_BINARY "_UserBinary"
#define YX_LUA_MT_VAL "_UserVal"
#define YX_LUA_MT_OBJECT "_UserObject"
#define YX_LUA_MT_OBJECT_ENUM "_UserObject_Enum"
#define YX_LUA_MT_ARRAY "_UserArray"
#define YX_LUA_MT_ARRAY_ENUM "_UserArray_Enum"
#define YX_LUA_MT_RESOLVERCTX "_UserResolverCtx"
#define YX_LUA_MT_RESOLVER "_UserResolver"

// The field of a chunk environment (and of the globals table) that points at
// its execution context.
#define YX_LUA_RESOLVERCTX_FIELD "_userResolverCtx"

// Operation words of member access.
#define YX_LUAOP_PROP_GET 0xC8000000u  // GET, shared, borrowed kept, no function call
#define YX_LUAOP_PROP_SET 0x84000010u  // SET, shared, the member takes the value's kind
#define YX_LUAOP_CALL 0x80000000u
#define YX_VALOP_NOCALL 0x08000000u    // a get that reads a function field instead of calling it

// A Lua integer outside these bounds has no 32-bit form: it is refused
// (DISP_E_TYPEMISMATCH) unless the value is preset to a 64-bit kind.
#define YX_LUA_INT32_MIN (-2147483647LL - 1)
#define YX_LUA_UINT32_MAX 4294967295LL

// How deep a table may nest when it is handed to the framework.
#define YX_LUA_MAX_TABLE_DEPTH 64

// Pushes exactly one value: the Lua form of v, or nil when the conversion
// failed (the failure is returned). The caller has made room on the stack.
HRESULT YxLuaToLua(lua_State* L, const YX_VAL* v);

// Stores the Lua value at a (positive) stack index into v, converting into a
// kind preset in v. copy: texts and bytes are copied, else they may refer to
// Lua's storage while it lives. A table that holds itself, or nests deeper
// than YX_LUA_MAX_TABLE_DEPTH, gives YX_E_SIZE_LIMIT.
HRESULT YxLuaFromLua(lua_State* L, int index, YX_VAL* v, bool copy);

// Registers every metatable (in the order the engine's Init gives).
void YxLuaRegisterMetatables(lua_State* L);

// Gives the table at the (positive) index a field pointing at ctx and the
// resolver metatable. Raises Lua errors: call it protected.
void YxLuaAttachResolver(lua_State* L, int index, YX_LUA_EXEC_CTX* ctx);
// Clears the context pointer of the table at the index, when it has one.
void YxLuaDetachResolver(lua_State* L, int index);

// A new LuaTableObject or LuaSpecObject for the value at the index (a
// registry reference is taken). LuaTableObject also answers IYxArr.
HRESULT YxLuaHoldTable(lua_State* L, int index, IYxDisp** out);
HRESULT YxLuaHoldValue(lua_State* L, int index, IUnknown** out);
