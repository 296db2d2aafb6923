// The script engine object and its chunks.
#include "script/LuaEngine.h"

#include "script/LuaBridge.h"

#include "YxGenI/StrOps.h"

#include <cstring>

// {01BC5542-E4F8-431C-A318-17A0F5A45942}
const CLSID CLSID_YxLuaScript = {0x01BC5542, 0xE4F8, 0x431C, {0xA3, 0x18, 0x17, 0xA0, 0xF5, 0xA4, 0x59, 0x42}};

// Runs script text for the framework: an engine owns one Lua state, and Compile turns code into a
// chunk kept as a function in that state's registry. Init has to come first, since it builds the
// state, limits the loading functions and attaches the name resolver to the globals. Compile wraps
// the text according to its mode, loads it and may give it an environment of its own; Run then
// fills the chunk's context, which the resolver reaches through that environment, calls the
// function and converts its result. Chunks hold on to the engine and check for its state, which
// Close may already have ended.
YX_DEFINE_CLASS(YxLuaScript, CLSID_YxLuaScript, 0, L"Lua script engine", IYxEntryPointT<IYxLuaScript>)

namespace {

const wchar_t kComponent[] = L"Script:Lua";
const char kReturn[] = "return ";

// Does the code (of that length) contain "return " anywhere?
bool HasReturn(const char* code, uint32_t length)
{
    // The terminating zero is left out, which makes n 7.
    const uint32_t n = sizeof(kReturn) - 1;
    // Adding n on the left avoids the wrap that length - n would give for code shorter than 7
    // characters; such code simply ends the loop at once. The search is purely textual, so a match
    // inside a string literal counts as well.
    for (uint32_t i = 0; i + n <= length; ++i)
        if (code[i] == 'r' && memcmp(code + i, kReturn, n) == 0)
            return true;
    return false;
}

HRESULT Append(YxStrA& out, const char* text, uint32_t length = YX_SZ)
{
    return out.Assign(text, length, YX_STROP_ADD);
}

// The code as the compile mode wraps it.
HRESULT WrapCode(YxStrA& out, const char* code, uint32_t length, uint32_t mode, const char* flagName,
                 const char* valueName)
{
    HRESULT hr = S_OK;
    // Code that already returns something is taken as a complete body and is not wrapped, whatever
    // the mode.
    if (mode == 0 || HasReturn(code, length))
        return out.Assign(code, length);
    switch (mode)
    {
    case YX_LUACOMPILE_SETTABLE:
        // The code names a place to store to: "a.b" becomes "a.b = v".
        hr = out.Assign(code, length);
        if (SUCCEEDED(hr))
            hr = Append(out, " = ");
        if (SUCCEEDED(hr))
            hr = Append(out, valueName);
        break;
    case YX_LUACOMPILE_EXPR:
        // The code is an expression: "x + 1" becomes "return x + 1".
        hr = out.Assign(kReturn);
        if (SUCCEEDED(hr))
            hr = Append(out, code, length);
        break;
    default:
        hr = out.Assign("if ");
        // The null entries stand for the code itself, which appears twice. For "a.b" the result is
        // "if vGet then return a.b; else a.b = v; end", so a single chunk serves both reading and
        // writing.
        const char* parts[] = {flagName, " then return ", nullptr, "; else ", nullptr, " = ", valueName, "; end"};
        for (const char* p : parts)
        {
            if (SUCCEEDED(hr))
                hr = p ? Append(out, p) : Append(out, code, length);
        }
        break;
    }
    return hr;
}

}  // namespace

int YxLuaProtected(lua_State* L, lua_CFunction fn, int valueIndex, void* ud)
{
    if (!lua_checkstack(L, 4))
        return LUA_ERRMEM;
    int top = lua_gettop(L);
    // A negative index counts from the top and would point elsewhere once the function has been
    // pushed, so it is made absolute first.
    if (valueIndex < 0)
        valueIndex = lua_absindex(L, valueIndex);
    lua_pushcfunction(L, fn);
    if (valueIndex)
        lua_pushvalue(L, valueIndex);
    else
        lua_pushnil(L);
    lua_pushlightuserdata(L, ud);
    // The function sees the value as argument 1 and ud as argument 2. The single result asked for
    // is dropped by the settop below.
    int status = lua_pcall(L, 2, 1, 0);
    // An error leaves its message on top for the caller to read first.
    if (status == LUA_OK)
        lua_settop(L, top);
    return status;
}

HRESULT YxLuaMapStatus(int status)
{
    switch (status)
    {
    case LUA_OK:
        return S_OK;
    case LUA_ERRSYNTAX:
        return MK_E_SYNTAX;
    case LUA_ERRMEM:
        return E_OUTOFMEMORY;
    default:
        // Runtime errors and the remaining failures of Lua share this one code; the details are
        // only in the message.
        return YX_E_LUA_RUN;
    }
}

// --- chunks -------------------------------------------------------------------------

namespace {

class YxLuaChunk : public _YxObj_SimpleImpl<IYxLuaChunk>
{
public:
    YxLuaChunk(YxLuaScript* engine, uint32_t flags) : m_engine(engine, true), m_flags(flags)
    {
        m_ctx.mode = flags & YX_LUACOMPILE_MODE_MASK;
        m_ctx.ctxResolver = nullptr;
        // The host is copied when the chunk is made, which works because Compile refuses to run
        // before Init has set it.
        m_ctx.hostResolver = engine->GetDefaultCtx()->hostResolver;
        m_ctx.getFlag = false;
        m_ctx.value = nullptr;
    }
    ~YxLuaChunk() override;

    YX_LUA_EXEC_CTX* GetCtx() { return &m_ctx; }
    YxStrA& Name() { return m_name; }
    void SetRef(int ref) { m_ref = ref; }
    // Any flag gives the chunk its own environment. With flags 0 it runs directly on the globals
    // and uses the engine's default context.
    bool HasOwnEnv() const { return m_flags != 0; }

    HRESULT STDMETHODCALLTYPE Run(YX_VALOP op, YX_VAL* value, IUnknown* ctx) override;

private:
    YxP<YxLuaScript, IYxLuaScript> m_engine;
    YxStrA m_name;
    int m_ref = LUA_NOREF;
    uint32_t m_flags;
    YX_LUA_EXEC_CTX m_ctx;
};

int ReleaseEnv(lua_State* L)
{
    // The argument is the reference number itself, packed into the pointer, not an address.
    int ref = static_cast<int>(reinterpret_cast<intptr_t>(lua_touserdata(L, 2)));
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    // The first upvalue of a loaded chunk is its _ENV, the table that FinishCompile put there.
    if (lua_type(L, -1) == LUA_TFUNCTION && lua_getupvalue(L, -1, 1))
    {
        if (lua_type(L, -1) == LUA_TTABLE)
            YxLuaDetachResolver(L, lua_gettop(L));
    }
    return 0;
}

YxLuaChunk::~YxLuaChunk()
{
    lua_State* L = m_engine->GetState();
    // A chunk whose compilation failed has no reference, and after Close there is no state left to
    // tidy.
    if (!L || m_ref == LUA_NOREF || m_ref == LUA_REFNIL)
        return;
    // A function the chunk made may outlive it in the globals: its
    // environment must not point at this context any more.
    int top = lua_gettop(L);
    // A chunk on the shared globals is left out: detaching there would cut off the engine's own
    // context for all other scripts.
    if (HasOwnEnv())
        YxLuaProtected(L, &ReleaseEnv, 0, reinterpret_cast<void*>(static_cast<intptr_t>(m_ref)));
    // This removes the error message that a failed protected call leaves behind.
    lua_settop(L, top);
    luaL_unref(L, LUA_REGISTRYINDEX, m_ref);
    // With the reference gone, a full collection frees the function at once, along with the
    // objects only it kept alive.
    m_engine->CollectGarbage();
}

HRESULT STDMETHODCALLTYPE YxLuaChunk::Run(YX_VALOP op, YX_VAL* value, IUnknown* ctx)
{
    lua_State* L = m_engine->GetState();
    if (!L || m_ref == LUA_NOREF)
        return YX_E_INVALID_STATE;
    if (!lua_checkstack(L, 8))
        return E_OUTOFMEMORY;
    // Runs nest (an attribute may open a dialog whose attributes run
    // meanwhile): the outer run's context comes back at the end.
    YX_LUA_EXEC_CTX saved = m_ctx;
    // The resolver reads the direction and the value from the context while the code runs, so
    // these fields are set before the call.
    const bool get = YxValOpCode(op) == YX_OBJOP_GET;
    m_ctx.getFlag = get;
    m_ctx.value = value;
    m_ctx.ctxResolver = ctx;

    int top = lua_gettop(L);
    HRESULT hr = S_OK;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    int status = lua_pcall(L, 0, 1, 0);
    if (status != LUA_OK)
    {
        // The message lies on top of the stack and must be read before the settop below.
        m_engine->LogError(m_name.GetBuffer(), lua_tostring(L, -1));
        hr = YxLuaMapStatus(status);
    }
    else if (get && value)
    {
        // The conversion copies, since the result leaves the stack right afterwards. Only a get
        // with a value to fill looks at the result.
        hr = YxLuaFromLua(L, lua_gettop(L), value, true);
    }
    lua_settop(L, top);
    // This is reached after a failed run too, since lua_pcall returns in both cases; the borrowed
    // ctx and value pointers therefore do not stay in the context.
    m_ctx = saved;
    return hr;
}

// The protected part of Compile after the load: the environment and the
// registry reference.
struct CompileStep
{
    YxLuaChunk* chunk;
    int ref;
};

int FinishCompile(lua_State* L)
{
    // Arguments: the loaded function, the step.
    CompileStep* step = static_cast<CompileStep*>(lua_touserdata(L, 2));
    const int fn = 1;
    if (step->chunk->HasOwnEnv())
    {
        lua_createtable(L, 0, 1);
        YxLuaAttachResolver(L, lua_gettop(L), step->chunk->GetCtx());
        // On success lua_setupvalue pops the table. When the function has no such upvalue nothing
        // is popped, so the table is removed by hand.
        if (!lua_setupvalue(L, fn, 1))
            lua_pop(L, 1);
    }
    // luaL_ref pops what it stores, so it is given a copy of the function.
    lua_pushvalue(L, fn);
    step->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

// --- the engine -----------------------------------------------------------------------

YxLuaScript::~YxLuaScript() { Close(); }

YxLuaScript* YxLuaScript::FromState(lua_State* L)
{
    if (!L)
        return nullptr;
    return *static_cast<YxLuaScript**>(lua_getextraspace(L));
}

void YxLuaScript::LogError(const char* chunkName, const char* message)
{
    // Without an open log the message is not even built.
    IYxLog* log = GetOpenLog();
    if (!log)
        return;
    YxStrA text;
    HRESULT hr = S_OK;
    if (chunkName && *chunkName)
    {
        hr = text.Assign(chunkName);
        if (SUCCEEDED(hr))
            hr = Append(text, ": ");
    }
    // lua_tostring gives null when a script raises something other than a string or number, such
    // as a table.
    if (SUCCEEDED(hr))
        hr = Append(text, message ? message : "(the error is not a text)");
    YxStrW wide;
    if (SUCCEEDED(hr))
        hr = wide.AssignA(text.GetBuffer());
    if (SUCCEEDED(hr))
        log->Write(YX_LOG_ERROR, kComponent, wide.GetBuffer());
}

void STDMETHODCALLTYPE YxLuaScript::SetLog(IYxLog* log) { m_log.Assign(log); }

int YxLuaScript::InitState(lua_State* L)
{
    // YxLuaProtected passes its ud as the second argument; the first is nil here.
    YxLuaScript* self = static_cast<YxLuaScript*>(lua_touserdata(L, 2));
    lua_pushlightuserdata(L, self);
    lua_setglobal(L, "_scriptImpl");
    luaL_openlibs(L);

    // Code runs only from the program's own resources: nothing loads code
    // from files or libraries, and load takes text only (a binary chunk is
    // not checked by Lua and can crash the state).
    static const char kRestrict[] =
        "local rawload = load\n"
        "load = function(chunk, name, mode, ...)\n"
        "  if select('#', ...) > 0 then return rawload(chunk, name, 't', ...) end\n"
        "  return rawload(chunk, name, 't')\n"
        "end\n"
        "dofile = nil loadfile = nil\n"
        "package.loadlib = nil package.cpath = '' package.path = ''\n"
        "package.searchers = { package.searchers[1] }\n";
    // A load failure leaves its message on top, and lua_error passes it on to the protected call
    // in Init.
    if (luaL_loadbufferx(L, kRestrict, sizeof(kRestrict) - 1, "=init", "t") != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, 0);

    // The metatables come first, because attaching the resolver to the globals needs one of them.
    // Both follow the start-up code above, which thus still works on a plain globals table.
    YxLuaRegisterMetatables(L);
    lua_pushglobaltable(L);
    YxLuaAttachResolver(L, lua_gettop(L), &self->m_defaultCtx);
    return 0;
}

HRESULT STDMETHODCALLTYPE YxLuaScript::Init(IUnknown* host)
{
    // One engine has one state at a time; Close has to end it before another Init.
    if (m_L)
        return YX_E_INVALID_STATE;
    lua_State* L = luaL_newstate();
    if (!L)
        return E_FAIL;
    *static_cast<YxLuaScript**>(lua_getextraspace(L)) = this;
    m_getFlagName = "vGet";
    m_valueName = "v";
    m_host.Assign(host);
    m_defaultCtx = YX_LUA_EXEC_CTX{0, nullptr, host, false, nullptr};
    // Opening the libraries and registering the metatables can raise errors. Outside a protected
    // call such an error would end the process.
    int status = YxLuaProtected(L, &InitState, 0, this);
    if (status != LUA_OK)
    {
        LogError("Init", lua_tostring(L, -1));
        lua_close(L);
        m_host.Release();
        m_defaultCtx.hostResolver = nullptr;
        return E_FAIL;
    }
    // The state is published last, so Compile and the held values see an engine only once it is
    // fully set up.
    m_L = L;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE YxLuaScript::Compile(IYxLuaChunk** out, const char* code, uint32_t length,
                                               const wchar_t* name, uint32_t flags)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!m_L)
        return YX_E_INVALID_STATE;
    if (!code)
        return E_INVALIDARG;
    // YX_SZ stands for a zero-terminated text, which is measured here.
    if (length == YX_SZ)
        length = static_cast<uint32_t>(strlen(code));

    // The smart pointer frees the chunk on each early return below. Its destructor then finds no
    // reference and leaves Lua alone.
    YxP<YxLuaChunk, IYxLuaChunk> chunk(YxHeapNew<YxLuaChunk>(this, flags), false);
    if (!chunk)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (name)
        hr = chunk->Name().AssignW(name);
    YxStrA wrapped;
    if (SUCCEEDED(hr))
        hr = WrapCode(wrapped, code, length, flags & YX_LUACOMPILE_MODE_MASK, m_getFlagName, m_valueName);
    // Lua names the chunk in its own messages ("name:3: ..."), not "[string ...]".
    YxStrA luaName;
    if (SUCCEEDED(hr))
        hr = luaName.Assign("=");
    if (SUCCEEDED(hr))
        hr = Append(luaName, chunk->Name().GetBuffer() ? chunk->Name().GetBuffer() : "?");
    if (FAILED(hr))
        return hr;

    if (!lua_checkstack(m_L, 8))
        return E_OUTOFMEMORY;
    int top = lua_gettop(m_L);
    // Text only: a binary chunk is never checked by Lua.
    int status = luaL_loadbufferx(m_L, wrapped.GetBuffer() ? wrapped.GetBuffer() : "", wrapped.GetLength(),
                                  luaName.GetBuffer(), "t");
    if (status != LUA_OK)
    {
        // For a syntax error the message is Lua's own and carries the line number within the
        // wrapped code.
        LogError(chunk->Name().GetBuffer(), lua_tostring(m_L, -1));
        lua_settop(m_L, top);
        return YxLuaMapStatus(status);
    }
    CompileStep step = {chunk.Get(), LUA_NOREF};
    lua_pushcfunction(m_L, &FinishCompile);
    // The loaded function lies just below FinishCompile and is copied as its first argument. The
    // original stays on the stack until the settop.
    lua_pushvalue(m_L, -2);
    lua_pushlightuserdata(m_L, &step);
    // Creating the environment and the reference can raise errors, so this step runs protected as
    // well.
    status = lua_pcall(m_L, 2, 0, 0);
    if (status != LUA_OK)
    {
        LogError(chunk->Name().GetBuffer(), lua_tostring(m_L, -1));
        lua_settop(m_L, top);
        return YxLuaMapStatus(status);
    }
    lua_settop(m_L, top);
    if (step.ref == LUA_NOREF || step.ref == LUA_REFNIL)
        return E_FAIL;
    chunk->SetRef(step.ref);
    *out = chunk.Detach();
    return S_OK;
}

void STDMETHODCALLTYPE YxLuaScript::CollectGarbage()
{
    // This runs a complete cycle, not a single step.
    if (m_L)
        lua_gc(m_L, LUA_GCCOLLECT, 0);
}

void STDMETHODCALLTYPE YxLuaScript::Close()
{
    if (m_L)
    {
        lua_State* L = m_L;
        // Userdata finalizers still find the engine; held values see the
        // state gone afterwards.
        lua_close(L);
        // Clearing the pointer lets Close be called again, as the destructor does, without closing
        // the state twice.
        m_L = nullptr;
    }
    // The host is released only after the state has closed, so finalizers that run during
    // lua_close can still rely on it.
    m_host.Release();
    m_defaultCtx.hostResolver = nullptr;
}

HRESULT YxLuaScriptCreate(IYxLuaScript** out)
{
    return YxCreateByEntryPoint<YxLuaScript, IYxEntryPointT<IYxLuaScript>>(CLSID_YxLuaScript, out);
}
