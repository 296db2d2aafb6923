/*
 * Gives the script tests a host object, a name resolver, a log that records its lines, and a
 * fixture around one engine. A script reaches the host through the member table, which leads to
 * the _DispFunc_ methods; these read arguments from a value array and write results back into it.
 * Eval compiles and runs a piece of code through RunInto and turns the value or the failure into a
 * short text, so a test compares plain strings. SetUp starts the engine on the host; TearDown
 * closes it, drops the values the host still keeps and only then checks for leaked references.
 */
#include "LuaTestHost.h"

#include <cstdio>

namespace {

// One IN and OUT entry makes a property: v[0] brings the new value on a set and takes the current
// one on a get.
const YX_DISP_PARAM kNumParams[] = {{nullptr, YX_VALKIND_I32, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kNameParams[] = {{nullptr, YX_VALKIND_STRA, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kBrokenParams[] = {{nullptr, YX_VALKIND_I32, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kKeepParams[] = {{nullptr, YX_VALKIND_EMPTY, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
// For functions the result entry comes first, so v[0] is the result and the arguments start at
// v[1].
const YX_DISP_PARAM kAddParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_I32, YX_DISP_PARAM_OUT},
                                    {"a", YX_VALKIND_I32, YX_DISP_PARAM_IN},
                                    {"b", YX_VALKIND_I32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kSplitParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_I32, YX_DISP_PARAM_OUT},
                                      {"x", YX_VALKIND_I32, YX_DISP_PARAM_IN},
                                      {"Rest", YX_VALKIND_I32, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kCallFParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_EMPTY, YX_DISP_PARAM_OUT},
                                      {"Obj", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kKindOfParams[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U32, YX_DISP_PARAM_OUT},
                                       {"x", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN}};

// Every operation code other than a get counts as a set.
bool IsSet(YX_VALOP op) { return YxValOpCode(op) != YX_OBJOP_GET; }

}  // namespace

YX_DISP_TABLE(TestDisp, 12, YX_DISP_ROOT)
YX_DISP_MEMBER(TestDisp, Num, kNumParams)
YX_DISP_MEMBER(TestDisp, Name, kNameParams)
YX_DISP_MEMBER(TestDisp, Broken, kBrokenParams)
YX_DISP_MEMBER(TestDisp, Keep, kKeepParams)
YX_DISP_MEMBER(TestDisp, Add, kAddParams)
YX_DISP_MEMBER(TestDisp, Split, kSplitParams)
YX_DISP_MEMBER_NOPARAMS(TestDisp, Fails)
YX_DISP_MEMBER(TestDisp, CallF, kCallFParams)
YX_DISP_MEMBER(TestDisp, KindOf, kKindOfParams)
YX_DISP_MEMBER_NOPARAMS(TestDisp, Nested)

HRESULT TestDisp::_DispFunc_Nested(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*)
{
    // m_inNested stops a chunk that reaches this same object again from nesting without end.
    // S_FALSE is a success code, so the call does not count as failed.
    if (!m_nested || m_inNested)
        return S_FALSE;
    m_inNested = true;
    HRESULT hr = m_nested->Run(YX_OBJOP_GET, &m_nestedResult, m_nestedCtx);
    m_inNested = false;
    return hr;
}

HRESULT TestDisp::_DispFunc_Num(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsSet(op))
    {
        // The value is converted into a local first, so a failed conversion returns its error and
        // leaves m_num as it was.
        YX_VAL n(YX_VALKIND_I32);
        HRESULT hr = YxValAssign(&n, YX_VALKIND_I32, &v[0], YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        if (FAILED(hr))
            return hr;
        m_num = n.data.i32;
        return S_OK;
    }
    v[0].ResetToKind(YX_VALKIND_I32);
    v[0].data.i32 = m_num;
    return S_OK;
}

HRESULT TestDisp::_DispFunc_Name(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsSet(op))
    {
        YxStrPieceA p = v[0].GetStrPieceA();
        // A null piece becomes the empty string; std::string must not be given a null pointer.
        m_name.assign(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0);
        return S_OK;
    }
    return v[0].SetStrPieceA(YxStrPieceA(m_name.c_str(), YX_SZ));
}

HRESULT TestDisp::_DispFunc_Keep(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
{
    if (IsSet(op))
    {
        // Kind and flags are recorded as they arrived, before the value is stored, so a test can
        // check what the binding passed in.
        m_lastKind = v[0].kind;
        m_lastFlags = v[0].flags;
        m_keep.Reset();
        return YxValAssign(&m_keep, v[0].kind, &v[0], YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
    }
    v[0].Reset();
    return YxValAssign(&v[0], m_keep.kind, &m_keep, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
}

HRESULT TestDisp::_DispFunc_Add(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    v[0].ResetToKind(YX_VALKIND_I32);
    // The arguments are read as I32 without a kind check, which relies on the caller keeping to
    // kAddParams.
    v[0].data.i32 = v[1].data.i32 + v[2].data.i32;
    return S_OK;
}

// Gives two results: the half in v[0] and the remainder in v[2]. For 7 they are 3 and 1; for -7
// they are -3 and -1, since C++ division truncates toward zero.
HRESULT TestDisp::_DispFunc_Split(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    v[0].ResetToKind(YX_VALKIND_I32);
    v[0].data.i32 = v[1].data.i32 / 2;
    v[2].ResetToKind(YX_VALKIND_I32);
    v[2].data.i32 = v[1].data.i32 % 2;
    return S_OK;
}

HRESULT TestDisp::_DispFunc_CallF(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    IYxDisp* obj = v[1].kind == YX_VALKIND_DISP ? static_cast<IYxDisp*>(v[1].data.p) : nullptr;
    if (!obj && YxValIsArrKind(v[1].kind) && v[1].data.p)
    {
        void* p = nullptr;
        if (SUCCEEDED(static_cast<IUnknown*>(v[1].data.p)->QueryInterface(__uuidof(IYxDisp), &p)))
        {
            obj = static_cast<IYxDisp*>(p);
            // The reference from QueryInterface is given back at once, so obj is borrowed in both
            // branches and relies on v[1] to keep the object alive.
            obj->Release();
        }
    }
    if (!obj)
        return E_INVALIDARG;
    // One result slot, then the argument.
    YX_VAL args[2];
    // The object is passed to its own "f" as the argument.
    YxValAssign(&args[1], v[1].kind, &v[1], YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
    HRESULT hr = obj->Invoke(YxDispName("f"), 0x10002, args, YX_OBJOP_GET, 7, nullptr);
    // The code of the inner call goes into the result as well as being returned, so v[0] holds it
    // even when the call failed.
    v[0].ResetToKind(YX_VALKIND_U32);
    v[0].data.u32 = static_cast<uint32_t>(hr);
    return hr;
}

HRESULT TestDisp::_DispFunc_KindOf(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
{
    m_lastKind = v[1].kind;
    m_lastFlags = v[1].flags;
    v[0].ResetToKind(YX_VALKIND_U32);
    v[0].data.u32 = v[1].kind;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestResolver::ResolveName(const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* item)
{
    ++m_asked;
    // The first object that knows the name wins; null entries are skipped. The outputs are written
    // only on a hit.
    for (IYxDisp* d : {m_first, m_second})
    {
        if (!d)
            continue;
        YX_DISP_ITEM_INFO info = {};
        info.name = name;
        if (SUCCEEDED(d->GetItemsInfo(1, &info, YX_DISPINFO_ID_FROM_NAME | YX_DISPINFO_PARAMS)))
        {
            *item = info;
            // The caller receives its own reference and has to release it; the tests check that
            // m_refs is back at 0.
            d->AddRef();
            *owner = d;
            return S_OK;
        }
    }
    return YX_E_NOT_FOUND;
}

std::string Utf8(const wchar_t* text)
{
    YxStrA a;
    a.AssignW(text ? text : L"");
    return a.GetBuffer() ? a.GetBuffer() : "";
}

void STDMETHODCALLTYPE RecordingLog::Write(uint32_t level, const wchar_t*, const wchar_t* message)
{
    std::string line = Utf8(message);
    all.push_back(line);
    // Only the low byte of the level is compared, so higher bits do not keep an error out of the
    // errors list.
    if ((level & 0xFF) == YX_LOG_ERROR)
        errors.push_back(line);
}

// The prefix tells the kind, so an integer 3 gives "i:3" and a double 3.0 gives "d:3". The three
// integer kinds share "i:", which keeps expectations independent of the width chosen.
std::string ValText(const YX_VAL& v)
{
    char buf[64];
    const uint32_t k = YxValOwnedKind(v.kind);
    if (YxValIsArrKind(v.kind))
    {
        IYxArr* arr = nullptr;
        void* p = nullptr;
        // An array shows only its element count; a null pointer or an object without IYxArr gives
        // "arr:null".
        if (v.data.p && SUCCEEDED(static_cast<IUnknown*>(v.data.p)->QueryInterface(__uuidof(IYxArr), &p)))
        {
            arr = static_cast<IYxArr*>(p);
            snprintf(buf, sizeof buf, "arr:%u", arr->GetCount());
            arr->Release();
            return buf;
        }
        return "arr:null";
    }
    switch (k)
    {
    case YX_VALKIND_EMPTY:
        return "nil";
    case YX_VALKIND_BOOL:
        return v.data.bv ? "b:true" : "b:false";
    case YX_VALKIND_I32:
        snprintf(buf, sizeof buf, "i:%d", v.data.i32);
        return buf;
    case YX_VALKIND_U32:
        snprintf(buf, sizeof buf, "i:%u", v.data.u32);
        return buf;
    case YX_VALKIND_I64:
        snprintf(buf, sizeof buf, "i:%lld", static_cast<long long>(v.data.i64));
        return buf;
    case YX_VALKIND_DOUBLE:
        snprintf(buf, sizeof buf, "d:%g", v.data.d);
        return buf;
    case YX_VALKIND_STRA:
    {
        YxStrPieceA p = v.GetStrPieceA();
        return "s:" + std::string(p.m_p ? p.m_p : "", p.m_p ? p.GetLength() : 0);
    }
    case YX_VALKIND_STRW:
    {
        YxStrPieceW p = v.GetStrPieceW();
        YxStrA a;
        if (p.m_p)
            a.AssignW(p.m_p, p.GetLength());
        return "w:" + std::string(a.GetBuffer() ? a.GetBuffer() : "");
    }
    case YX_VALKIND_BYTES:
    {
        YxBinPiece piece = {nullptr, 0};
        YxValGetBinPiece(&piece, v.kind, &v);
        std::string out = "bytes:";
        const unsigned char* b = static_cast<const unsigned char*>(piece.text);
        // Two hex digits for each byte: 0x0A 0xFF gives "bytes:0aff". A null pointer ends the loop
        // before its first pass.
        for (uint32_t i = 0; b && i < YxStrPieceLenOf(piece.len); ++i)
        {
            snprintf(buf, sizeof buf, "%02x", b[i]);
            out += buf;
        }
        return out;
    }
    case YX_VALKIND_DISP:
        return v.data.p ? "obj" : "obj:null";
    case YX_VALKIND_UNK:
        return v.data.p ? "unk" : "unk:null";
    default:
        snprintf(buf, sizeof buf, "kind:%u", v.kind);
        return buf;
    }
}

void LuaEngineTest::SetUp()
{
    ASSERT_EQ(S_OK, YxLuaScriptCreate(m_engine.GetAddressOf()));
    // The log is set before Init so that it can also catch what Init writes.
    m_engine->SetLog(&m_log);
    ASSERT_EQ(S_OK, m_engine->Init(static_cast<IYxDisp*>(&m_host)));
}

void LuaEngineTest::TearDown()
{
    // The engine is null here when its creation failed in SetUp.
    if (m_engine)
        m_engine->Close();
    m_engine = nullptr;
    // The host's values can themselves hold objects or Lua values, so they must go before the two
    // counts below are checked.
    m_host.m_keep.Reset();
    m_host.m_nestedResult.Reset();
    EXPECT_EQ(0, m_host.m_refs) << "references the scripts kept to the host";
    EXPECT_EQ(0u, YxLuaHeldValueCount()) << "Lua values the framework still holds";
}

// A compile failure and a run failure come back through the same HRESULT; after a compile failure
// v is untouched. The chunk is released on return, so the value in v outlives it. The chunk name
// "test(1,1)" is what the expected error lines start with.
HRESULT LuaEngineTest::RunInto(const char* code, uint32_t flags, YX_VAL* v, IUnknown* ctx)
{
    YxP<IYxLuaChunk> chunk;
    HRESULT hr = m_engine->Compile(chunk.GetAddressOf(), code, YX_SZ, L"test(1,1)", flags);
    if (FAILED(hr))
        return hr;
    return chunk->Run(YX_OBJOP_GET, v, ctx);
}

std::string LuaEngineTest::Eval(const char* code, uint32_t flags, IUnknown* ctx)
{
    YX_VAL v;
    HRESULT hr = RunInto(code, flags, &v, ctx);
    if (FAILED(hr))
    {
        char buf[32];
        // A failure becomes text too: E_OUTOFMEMORY gives "hr:0x8007000E".
        snprintf(buf, sizeof buf, "hr:0x%08X", static_cast<unsigned>(hr));
        return buf;
    }
    return ValText(v);
}

// Runs statements for their effects only, with no result and no context. Globals set here stay for
// later calls in the same test, because the engine lives on after the chunk is released.
HRESULT LuaEngineTest::Exec(const char* code)
{
    YxP<IYxLuaChunk> chunk;
    HRESULT hr = m_engine->Compile(chunk.GetAddressOf(), code, YX_SZ, L"exec(1,1)", 0);
    if (FAILED(hr))
        return hr;
    return chunk->Run(YX_OBJOP_GET, nullptr, nullptr);
}
