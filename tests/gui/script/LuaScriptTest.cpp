// The script engine object: wrappings, environments, the resolver's order,
// the error mapping and the chunk names in messages.
#include "LuaTestHost.h"

#include <cstdio>

namespace {

std::string HrText(HRESULT hr)
{
    char buf[32];
    snprintf(buf, sizeof buf, "hr:0x%08X", static_cast<unsigned>(hr));
    return buf;
}

bool AnyLineStartsWith(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

}  // namespace

// Each wrapping of the compile flags, with code that holds "return " and code
// that does not.
TEST_F(LuaEngineTest, WrappingsOfTheCompileFlags)
{
    ASSERT_EQ(S_OK, Exec("Stored = 5 function getClip(x) return 'clip:' .. x end"));
    struct Case
    {
        const char* code;
        uint32_t flags;
        const char* expect;
    } cases[] = {
        {"\"1. \"", 5, "s:1. "},
        {"\"1. \"", 4, "s:1. "},
        {"1 + 2", 5, "i:3"},
        {"Stored", 7, "i:5"},                   // if vGet then return Stored; ...
        {"Stored", 6, "i:5"},
        {"return getClip( 'a' )", 5, "s:clip:a"},  // compiled unchanged
        {"return getClip( 'b' )", 7, "s:clip:b"},
        {"return 1", 0, "i:1"},
        {"x = 1", 0, "nil"},                    // statements give nothing
        {"x = 1", 1, "nil"},
        {"1 + 2", 0, HrText(MK_E_SYNTAX).c_str()},  // statements: not an expression
        {"1 + 2", 7, HrText(MK_E_SYNTAX).c_str()},  // "1 + 2 = v" is no assignment
        {"x", 3, "nil"},                        // "x = v": the value is nil in a get
        {"(function() v = 42 end)() or v", 5, "i:42"},  // a result delivered through v
        {"vGet", 5, "b:true"},
        {"return vGet", 1, "nil"},              // statements know no vGet
        {"'a' .. 'return' .. 'b'", 5, "s:areturnb"},  // "return" without the blank
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.code << " flags " << c.flags);
        EXPECT_EQ(c.expect, Eval(c.code, c.flags));
    }
}

// A settable expression run in set mode assigns the value; in get mode it
// reads the same place.
TEST_F(LuaEngineTest, SettableExpressionSetsTheValue)
{
    struct Case
    {
        const char* code;
        uint32_t flags;
    } cases[] = {{"Num", 7}, {"Num", 6}, {"Num", 3}};
    int32_t n = 10;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.code << " flags " << c.flags);
        YxP<IYxLuaChunk> chunk;
        ASSERT_EQ(S_OK, m_engine->Compile(chunk.GetAddressOf(), c.code, YX_SZ, L"set(1,1)", c.flags));
        YX_VAL v(YX_VALKIND_I32);
        v.data.i32 = ++n;
        EXPECT_EQ(S_OK, chunk->Run(YX_OBJOP_SET, &v, nullptr));
        EXPECT_EQ(n, m_host.m_num);
    }
    EXPECT_EQ("i:13", Eval("Num", 7));
    // A new global through the value name.
    YxP<IYxLuaChunk> chunk;
    ASSERT_EQ(S_OK, m_engine->Compile(chunk.GetAddressOf(), "Fresh", YX_SZ, L"set(1,1)", 7));
    YX_VAL v;
    v.SetStrPieceA(YxStrPieceA("new", YX_SZ));
    EXPECT_EQ(S_OK, chunk->Run(YX_OBJOP_SET, &v, nullptr));
    EXPECT_EQ("s:new", Eval("Fresh"));
}

// Functions defined in an attribute stay in its environment; other new
// names become globals seen by every script.
TEST_F(LuaEngineTest, EnvironmentsKeepFunctionsAndShareOtherNames)
{
    YxP<IYxLuaChunk> a;
    ASSERT_EQ(S_OK, m_engine->Compile(a.GetAddressOf(), "function helper() return 7 end counter = 5", YX_SZ,
                                      L"a(1,1)", 1));
    ASSERT_EQ(S_OK, a->Run(YX_OBJOP_GET, nullptr, nullptr));
    struct Case
    {
        const char* code;
        uint32_t flags;
        const char* expect;
    } cases[] = {
        {"helper", 5, "nil"},       // another attribute's environment
        {"helper", 4, "nil"},
        {"return helper", 0, "nil"},  // the globals
        {"counter", 5, "i:5"},
        {"return counter", 0, "i:5"},
        {"type(_scriptImpl)", 5, "s:userdata"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.expect, Eval(c.code, c.flags));
    }
    // In its own environment the function is there.
    YxP<IYxLuaChunk> b;
    ASSERT_EQ(S_OK, m_engine->Compile(b.GetAddressOf(), "function twice(x) return 2 * x end return twice(4)", YX_SZ,
                                      L"b(1,1)", 1));
    YX_VAL v;
    ASSERT_EQ(S_OK, b->Run(YX_OBJOP_GET, &v, nullptr));
    EXPECT_EQ("i:8", ValText(v));
    EXPECT_EQ("nil", Eval("twice", 5));
}

// vGet and v, then the run's context, then the host, then the globals.
TEST_F(LuaEngineTest, ResolverOrder)
{
    TestDisp ctx(1);
    ctx.m_name = "ctx";
    ASSERT_EQ(S_OK, Exec("rawset(_G, 'Num', 3) rawset(_G, 'Name', 'global') rawset(_G, 'Only', 'global')"));
    ASSERT_EQ(S_OK, Exec("rawset(_G, 'vGet', 'global vGet')"));
    struct Case
    {
        const char* code;
        uint32_t flags;
        bool withCtx;
        const char* expect;
    } cases[] = {
        {"Num", 5, true, "i:1"},     // the context first
        {"Num", 5, false, "i:2"},    // the host without one
        {"return Num", 0, true, "i:3"},  // in the globals table a raw global comes first
        {"Name", 5, true, "s:ctx"},
        {"Only", 5, true, "s:global"},
        {"Missing", 5, true, "nil"},
        {"vGet", 5, true, "b:true"},  // before everything else
        {"return vGet", 0, false, "s:global vGet"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.code << (c.withCtx ? " with context" : ""));
        EXPECT_EQ(c.expect, Eval(c.code, c.flags, c.withCtx ? static_cast<IYxDisp*>(&ctx) : nullptr));
    }
    EXPECT_EQ(0, ctx.m_refs);

    // A resolver object is asked, not the object's own members.
    TestDisp first(40), second(50);
    TestResolver resolver(&second, &first);
    EXPECT_EQ("i:50", Eval("Num", 5, &resolver));
    EXPECT_EQ(1, resolver.m_asked);
    EXPECT_EQ(0, first.m_refs);
    EXPECT_EQ(0, second.m_refs);
}

// Assignments reach the member that owns the name; other names become raw
// globals (the host's member stays untouched by a global of the same name).
TEST_F(LuaEngineTest, AssignmentsGoToTheOwnerOfTheName)
{
    TestDisp ctx(1);
    YxP<IYxLuaChunk> chunk;
    ASSERT_EQ(S_OK, m_engine->Compile(chunk.GetAddressOf(), "Num = 77 Name = 'set' NewOne = 9", YX_SZ, L"s(1,1)", 1));
    ASSERT_EQ(S_OK, chunk->Run(YX_OBJOP_GET, nullptr, static_cast<IYxDisp*>(&ctx)));
    EXPECT_EQ(77, ctx.m_num);
    EXPECT_EQ("set", ctx.m_name);
    EXPECT_EQ(2, m_host.m_num);
    EXPECT_EQ("i:9", Eval("return rawget(_G, 'NewOne')", 0));
    EXPECT_EQ("nil", Eval("return rawget(_G, 'Num')", 0));
    ASSERT_EQ(S_OK, Exec("Num = 12"));
    EXPECT_EQ(12, m_host.m_num);
    EXPECT_EQ(0, ctx.m_refs);
}

// Every failure of a chunk, its mapping and its log line.
TEST_F(LuaEngineTest, ErrorsMapAndNameTheChunk)
{
    struct Case
    {
        const char* code;
        uint32_t flags;
        HRESULT expect;
        const char* line;  // the start of the error line
    } cases[] = {
        {"1 +", 5, MK_E_SYNTAX, "test(1,1): test(1,1):1: unexpected symbol"},
        {"if then", 0, MK_E_SYNTAX, "test(1,1): test(1,1):1:"},
        {"error('boom')", 0, YX_E_LUA_RUN, "test(1,1): test(1,1):1: boom"},
        {"local t = nil; return t.x", 0, YX_E_LUA_RUN, "test(1,1): test(1,1):1: attempt to index a nil value"},
        {"error({})", 0, YX_E_LUA_RUN, "test(1,1): (the error is not a text)"},
        {"Num()", 0, YX_E_LUA_RUN, "test(1,1): test(1,1):1: attempt to call"},  // a property is no function
        {"local function f() return f() + 1 end return f()", 0, YX_E_LUA_RUN, "test(1,1): test(1,1):1: stack overflow"},
        // Recursion through metamethods uses the C stack: Lua stops it too.
        {"local t = setmetatable({}, { __index = function(t, k) return t[k] end }) return t.x", 0, YX_E_LUA_RUN,
         "test(1,1): "},
        // 2 GiB in one block: more than a 32-bit process can get.
        {"local s = string.rep('x', 1 << 27) return s..s..s..s..s..s..s..s..s..s..s..s..s..s..s..s", 0,
         E_OUTOFMEMORY, "test(1,1): not enough memory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        m_log.errors.clear();
        YX_VAL v;
        EXPECT_EQ(c.expect, RunInto(c.code, c.flags, &v));
        EXPECT_TRUE(AnyLineStartsWith(m_log.errors, c.line))
            << (m_log.errors.empty() ? std::string("(no error line)") : m_log.errors[0]);
    }
    // A closed log gets nothing; the mapping stays.
    m_log.open = false;
    m_log.errors.clear();
    YX_VAL v;
    EXPECT_EQ(YX_E_LUA_RUN, RunInto("error('quiet')", 0, &v));
    EXPECT_TRUE(m_log.errors.empty());
    // The engine goes on after every one of them.
    EXPECT_EQ("i:3", Eval("1 + 2"));
}

// Code comes only from the program's resources: nothing loads code from
// files or libraries, and load refuses binary chunks.
TEST_F(LuaEngineTest, CodeLoadsOnlyAsText)
{
    struct Case
    {
        const char* code;
        const char* expect;
    } cases[] = {
        {"dofile", "nil"},
        {"loadfile", "nil"},
        {"package.loadlib", "nil"},
        {"#package.searchers", "i:1"},
        {"load(string.dump(function() return(1) end))", "nil"},
        {"select(2, load(string.dump(function() return(1) end)))", "s:attempt to load a binary chunk (mode is 't')"},
        // (The code below holds no "return " with its blank: it is wrapped.)
        {"load('return(6 * 7)')()", "i:42"},
        {"load('return(x)', 'n', 't', { x = 'env' })()", "s:env"},
        {"select(2, pcall(require, 'os'))", "obj"},  // preloaded modules still load
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        std::string got = Eval(c.code);
        if (std::string(c.expect) == "obj")
            EXPECT_NE("nil", got);
        else
            EXPECT_EQ(c.expect, got);
    }
}

// A function that outlives its chunk keeps running, but no longer reaches the
// released chunk's context.
TEST_F(LuaEngineTest, ReleasedChunkLeavesNoContextBehind)
{
    TestDisp ctx(31);
    {
        YxP<IYxLuaChunk> chunk;
        ASSERT_EQ(S_OK, m_engine->Compile(chunk.GetAddressOf(), "function keep() return Num end _G.saved = keep",
                                          YX_SZ, L"k(1,1)", 1));
        ASSERT_EQ(S_OK, chunk->Run(YX_OBJOP_GET, nullptr, static_cast<IYxDisp*>(&ctx)));
        // While the chunk lives, its function resolves through its context
        // (none outside a run) and the host.
        EXPECT_EQ("i:2", Eval("return saved()", 0));
    }
    EXPECT_EQ("nil", Eval("return saved()", 0));
    EXPECT_EQ(0, ctx.m_refs);
}

// A chunk run again while it runs (an attribute opening a dialog whose
// attributes run meanwhile) gets its own context, and the outer run gets its
// context back.
TEST_F(LuaEngineTest, NestedRunsRestoreTheContext)
{
    TestDisp outer(1), inner(2);
    YxP<IYxLuaChunk> chunk;
    ASSERT_EQ(S_OK, m_engine->Compile(chunk.GetAddressOf(),
                                      "return (function() local a = Num Nested() return a * 10 + Num end)()", YX_SZ,
                                      L"n(1,1)", 5));
    // Nested() is the context's own member: the outer context runs the chunk
    // again with the inner one.
    outer.m_nested = chunk;
    outer.m_nestedCtx = static_cast<IYxDisp*>(&inner);
    YX_VAL v;
    EXPECT_EQ(S_OK, chunk->Run(YX_OBJOP_GET, &v, static_cast<IYxDisp*>(&outer)));
    EXPECT_EQ("i:11", ValText(v));
    EXPECT_EQ("i:22", ValText(outer.m_nestedResult));
    outer.m_nested = nullptr;
    outer.m_nestedResult.Reset();
    m_engine->CollectGarbage();
    EXPECT_EQ(0, outer.m_refs);
    EXPECT_EQ(0, inner.m_refs);
}

// Init, Compile and Run before or after the state exists.
TEST(LuaScriptLifecycle, CallsOutsideTheStateFailCleanly)
{
    YxP<IYxLuaScript> engine;
    ASSERT_EQ(S_OK, YxLuaScriptCreate(engine.GetAddressOf()));
    YxP<IYxLuaChunk> chunk;
    EXPECT_EQ(YX_E_INVALID_STATE, engine->Compile(chunk.GetAddressOf(), "1", YX_SZ, L"x", 5));
    ASSERT_EQ(S_OK, engine->Init(nullptr));
    EXPECT_EQ(YX_E_INVALID_STATE, engine->Init(nullptr));
    EXPECT_EQ(E_INVALIDARG, engine->Compile(chunk.GetAddressOf(), nullptr, 0, L"x", 5));
    ASSERT_EQ(S_OK, engine->Compile(chunk.GetAddressOf(), "1", YX_SZ, nullptr, 5));
    engine->CollectGarbage();
    engine->Close();
    YX_VAL v;
    EXPECT_EQ(YX_E_INVALID_STATE, chunk->Run(YX_OBJOP_GET, &v, nullptr));
    chunk = nullptr;  // released after the state: nothing to touch
    engine->Close();
}

// The binding's class objects start and end with the module.
TEST(LuaScriptLifecycle, ModuleInitStartsTheClassObjects)
{
    EXPECT_EQ(S_OK, YxLuaModuleInit(true));
    EXPECT_EQ(S_OK, YxLuaModuleInit(false));
    YxP<IYxLuaScript> engine;
    EXPECT_EQ(S_OK, YxLuaScriptCreate(engine.GetAddressOf()));
    YxP<IUnknown> info;
    EXPECT_EQ(S_OK, YxCheckClassId(engine, &CLSID_YxLuaScript));
}
