// The script engine object, its chunks and execution contexts, as the bridge
// and the held-value classes see them.
#pragma once

#include "script/LuaScript.h"

#include "YxGenI/ClassObj.h"
#include "YxGenI/Str.h"

#include <lua.hpp>

// Where names are resolved during one run of a chunk (one in the engine for
// the globals table, one in every chunk).
struct YX_LUA_EXEC_CTX
{
    uint32_t mode;            // compile flags bits 1-2
    IUnknown* ctxResolver;    // the object given to the current run; not owned
    IUnknown* hostResolver;   // the engine's host object; the engine holds it
    bool getFlag;             // the run is a get
    YX_VAL* value;            // the run's value, or null
};

class YxLuaScript : public ObjImplBase, public IYxLuaScript
{
    YX_DECLARE_CLASS(YxLuaScript)

public:
    using YxItfs = YxItfList<IYxLuaScript>;

    ~YxLuaScript() override;

    // The engine of a state (kept in the state's extra space, out of the
    // scripts' reach); null for a state that is not an engine's.
    static YxLuaScript* FromState(lua_State* L);

    lua_State* GetState() const { return m_L; }
    // The sink when it is set and open: traces are built only then.
    IYxLog* GetOpenLog() const { return (m_log && m_log->IsOpen()) ? m_log.Get() : nullptr; }
    YX_LUA_EXEC_CTX* GetDefaultCtx() { return &m_defaultCtx; }
    const char* GetFlagName() const { return m_getFlagName; }
    const char* GetValueName() const { return m_valueName; }
    // Writes "<name>: <message>" (or the message alone) at the error level.
    void LogError(const char* chunkName, const char* message);

    // IYxLuaScript
    void STDMETHODCALLTYPE SetLog(IYxLog* log) override;
    HRESULT STDMETHODCALLTYPE Init(IUnknown* host) override;
    HRESULT STDMETHODCALLTYPE Compile(IYxLuaChunk** out, const char* code, uint32_t length, const wchar_t* name,
                                      uint32_t flags) override;
    void STDMETHODCALLTYPE CollectGarbage() override;
    void STDMETHODCALLTYPE Close() override;

private:
    static int InitState(lua_State* L);

    YxP<IYxLog> m_log;
    lua_State* m_L = nullptr;
    YX_LUA_EXEC_CTX m_defaultCtx = {0, nullptr, nullptr, false, nullptr};
    const char* m_getFlagName = "vGet";
    const char* m_valueName = "v";
    YxP<IUnknown> m_host;
};

// Runs fn as a protected call with two arguments: a copy of the value at
// valueIndex (nil for 0) and ud (a light userdata). A Lua error raised inside
// (out of memory, an error from a metamethod) comes back as a status instead
// of ending the process. The stack is left as it was. LUA_OK or the status.
int YxLuaProtected(lua_State* L, lua_CFunction fn, int valueIndex, void* ud);

// The same for a body callable as body(L) (a lambda), with the stack of a
// frame of its own.
template <class F>
int YxLuaBodyThunk(lua_State* L)
{
    (*static_cast<F*>(lua_touserdata(L, 2)))(L);
    return 0;
}
template <class F>
int YxLuaRunProtected(lua_State* L, F& body)
{
    return YxLuaProtected(L, &YxLuaBodyThunk<F>, 0, &body);
}

// The HRESULT of a Lua status.
HRESULT YxLuaMapStatus(int status);
