// The Lua script engine of the GUI engine: one Lua 5.3 state that runs every
// layout script, attribute and localised value as a compiled chunk, and the
// interfaces through which the rest of the GUI engine reaches it.
//
// Scripts see framework objects as Lua values and the framework sees Lua
// tables and functions as objects (LuaBridge.h). Everything here belongs to
// the main thread.
#pragma once

#include "YxGenI/Disp.h"
#include "YxGenI/Trace.h"

struct lua_State;

extern const CLSID CLSID_YxLuaScript;  // {01BC5542-E4F8-431C-A318-17A0F5A45942}

// Compile flags: bits 1-2 select the wrapping of the code (below); any flag
// gives the chunk an environment of its own.
#define YX_LUACOMPILE_OWN_ENV 0x1u
#define YX_LUACOMPILE_SETTABLE 0x2u  // "X = v"
#define YX_LUACOMPILE_EXPR 0x4u      // "return X"
#define YX_LUACOMPILE_MODE_MASK 0x6u  // both: "if vGet then return X; else X = v; end"

// Results of a failed chunk.
#define YX_E_LUA_RUN ((HRESULT)0x8007065B)  // ERROR_FUNCTION_FAILED: a run-time error

// A compiled piece of code, owned by its caller (an attribute entry, the
// engine's list of layout scripts).
struct IYxLuaChunk : public IUnknown
{
    // op: YX_OBJOP_GET (the result is converted into value, when given) or
    // YX_OBJOP_SET (value is what a settable chunk assigns). ctx: the object
    // that resolves names for this run (an item's execution context), or null.
    virtual HRESULT STDMETHODCALLTYPE Run(YX_VALOP op, YX_VAL* value, IUnknown* ctx) = 0;
};

// The script engine, created through CLSID_YxLuaScript.
struct IYxLuaScript : public IUnknown
{
    virtual void STDMETHODCALLTYPE SetLog(IYxLog* log) = 0;
    // Creates the state. host: the object that resolves the engine's script
    // objects for every script (IYxDispNameResolver or IYxDisp), or null.
    virtual HRESULT STDMETHODCALLTYPE Init(IUnknown* host) = 0;
    // code: UTF-8, length YX_SZ for zero-terminated; name: where the code came
    // from, for messages. MK_E_SYNTAX for code Lua does not accept.
    virtual HRESULT STDMETHODCALLTYPE Compile(IYxLuaChunk** out, const char* code, uint32_t length,
                                              const wchar_t* name, uint32_t flags) = 0;
    virtual void STDMETHODCALLTYPE CollectGarbage() = 0;
    virtual void STDMETHODCALLTYPE Close() = 0;
};
YX_DECLARE_IID(IYxLuaScript, 0x12E46128, 0xA8DF, 0x4D04, 0x9F, 0xC5, 0xC3, 0xD9, 0x23, 0x7E, 0xC7, 0xF5)

// Objects that stand for a Lua value push that value back instead of being
// wrapped again, so that a table or function handed to the framework comes
// back to the scripts as the same table or function.
struct IYxLuaPush : public IUnknown
{
    // E_INVALIDARG for a state other than the object's own.
    virtual HRESULT STDMETHODCALLTYPE PushToLua(lua_State* L) = 0;
};
YX_DECLARE_IID(IYxLuaPush, 0x5441DEE7, 0xC72A, 0x4539, 0x96, 0xFC, 0x77, 0x49, 0x5E, 0xEA, 0xC3, 0xF1)

// Finds the object that owns a member name: items, execution contexts and
// the engine's script-object resolver answer it.
struct IYxDispNameResolver : public IUnknown
{
    // On success *owner holds a reference and item the member's information
    // (as GetItemsInfo with YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS
    // fills it), which the caller frees with the owner's FreeItemsInfo.
    // YX_E_NOT_FOUND when nothing has the name.
    virtual HRESULT STDMETHODCALLTYPE ResolveName(const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* item) = 0;
};
YX_DECLARE_IID(IYxDispNameResolver, 0x88096C8C, 0xF2D9, 0x4893, 0x9F, 0xE7, 0x08, 0x28, 0x94, 0x2C, 0xCA, 0xE2)

// A new script engine (one reference for the caller).
HRESULT YxLuaScriptCreate(IYxLuaScript** out);

// The module start and end of the Lua binding: the start hooks of its three
// class objects (E_FAIL when one fails), or their end hooks.
HRESULT YxLuaModuleInit(bool start);

// LuaTableObject and LuaSpecObject instances alive in the process, so that a
// test can see that every Lua value handed to the framework was let go.
uint32_t YxLuaHeldValueCount();
