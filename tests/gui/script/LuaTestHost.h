// What the script tests share: an engine fixture with a recording log, and a
// script-visible test object whose members cover each kind of member.
#pragma once

#include "script/LuaScript.h"

#include "YxGenI/Disp.h"
#include "YxGenI/Prm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Records the lines written while it reports open.
class RecordingLog : public IYxLog
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (riid != IID_IUnknown && riid != __uuidof(IYxLog))
            return E_NOINTERFACE;
        *out = static_cast<IYxLog*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t*, const wchar_t* message) override;
    bool STDMETHODCALLTYPE IsOpen() override { return open; }

    // Lines at the error level, as UTF-8.
    std::vector<std::string> errors;
    std::vector<std::string> all;
    bool open = true;
};

std::string Utf8(const wchar_t* text);

// A script-visible object with one member of each shape. Lives on the stack
// or in a fixture; the count records the references scripts keep.
class TestDisp : public CYxDispImpl
{
    YX_DISP_CLASS(TestDisp)

public:
    explicit TestDisp(int32_t num = 0) : m_num(num) {}
    ~TestDisp() { m_keep.Reset(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (riid != IID_IUnknown && riid != __uuidof(IYxDisp))
            return E_NOINTERFACE;
        *out = static_cast<IYxDisp*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return (ULONG)--m_refs; }

    // Num: read-write int32 property.
    HRESULT _DispFunc_Num(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*);
    // Name: read-write UTF-8 property.
    HRESULT _DispFunc_Name(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*);
    // Broken: a property whose read and write fail with E_FAIL.
    HRESULT _DispFunc_Broken(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*) { return E_FAIL; }
    // Keep: read-write property of any kind (kept as given, objects shared).
    HRESULT _DispFunc_Keep(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*);
    // Add(a, b) -> a + b (int32).
    HRESULT _DispFunc_Add(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    // Split(x) -> x / 2, with the remainder as an out parameter.
    HRESULT _DispFunc_Split(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    // Fails(): a method that fails.
    HRESULT _DispFunc_Fails(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*) { return E_ACCESSDENIED; }
    // CallF(obj) -> the result of calling obj's member "f" with one argument, obj.
    HRESULT _DispFunc_CallF(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    // KindOf(x) -> the kind x arrived with (the parameter is of any kind).
    HRESULT _DispFunc_KindOf(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*);
    // Nested(): runs m_nested (when set) with m_nestedCtx, once at a time.
    HRESULT _DispFunc_Nested(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*);

    int m_refs = 0;
    int32_t m_num;
    std::string m_name = "disp";
    YX_VAL m_keep;
    uint32_t m_lastKind = 0;
    uint32_t m_lastFlags = 0;
    IYxLuaChunk* m_nested = nullptr;
    IUnknown* m_nestedCtx = nullptr;
    YX_VAL m_nestedResult;
    bool m_inNested = false;
};

// A name resolver over two objects: names of the first, then of the second.
class TestResolver : public IYxDispNameResolver
{
public:
    TestResolver(IYxDisp* first, IYxDisp* second) : m_first(first), m_second(second) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = nullptr;
        if (riid != IID_IUnknown && riid != __uuidof(IYxDispNameResolver))
            return E_NOINTERFACE;
        *out = static_cast<IYxDispNameResolver*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ResolveName(const char* name, IYxDisp** owner, YX_DISP_ITEM_INFO* item) override;

    int m_asked = 0;

private:
    IYxDisp* m_first;
    IYxDisp* m_second;
};

// Text of a value for the tables: "nil", "b:true", "i:3", "d:1.5", "s:text",
// "w:text", "obj", "unk", "arr:<count>", "bytes:<hex>", "kind:<n>".
std::string ValText(const YX_VAL& v);

// An engine with a recording log and a host object, initialised.
class LuaEngineTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Compiles and runs code; the result's text, or "hr:0x%08X" for a failure.
    std::string Eval(const char* code, uint32_t flags = 5, IUnknown* ctx = nullptr);
    // Runs statements (flags 0); S_OK or the failure.
    HRESULT Exec(const char* code);
    // Compiles and runs in get mode into v.
    HRESULT RunInto(const char* code, uint32_t flags, YX_VAL* v, IUnknown* ctx = nullptr);

    RecordingLog m_log;
    TestDisp m_host{2};
    YxP<IYxLuaScript> m_engine;
};
