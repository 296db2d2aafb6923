// What the GUI engine's tests share: layouts in an in-memory storage, a log
// that keeps its lines, a fake host with a reversible protection, and an
// engine run over them.
#pragma once

#include "Quellix.h"
#include "TestLogLines.h"

#include "YxGenI/Prm.h"

#include <map>
#include <string>
#include <vector>

// A log sink that keeps "L<level> <text>" lines.
class TestLog : public TestLogLines
{
public:
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override;
};

// The host: ProtectData XORs with a byte per level (reversible, and the
// protected form differs from the plain one); calls are recorded.
class FakeHost : public IYxQuellixEngineCb
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE TrackScreen(const char* path) override;
    HRESULT STDMETHODCALLTYPE TrackScreenPage(const char* path) override;
    HRESULT STDMETHODCALLTYPE TrackClick(const char* path) override;
    HRESULT STDMETHODCALLTYPE CreateObject(const wchar_t*, IUnknown*, REFIID, void** out, uint32_t) override;
    HRESULT STDMETHODCALLTYPE ProtectData(IUnknown* context, eQuellixEngine_SecureDataLevel level, bool unprotect,
                                          const BYTE* data, uint32_t count, CYxCryptDataBlob* out) override;
    IUnknown* STDMETHODCALLTYPE GetSecureCtx(IUnknown*) override { return nullptr; }
    HRESULT STDMETHODCALLTYPE SecureFreeScope(bool) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SecureFreeRegister(void*, YxWiperFn) override { return S_FALSE; }

    std::vector<std::string> m_calls;
    bool m_sensitiveOutput = true;  // the blob's wipe flag on unprotect
    HRESULT m_fail = S_OK;          // what ProtectData answers instead
};

// Files by path ("#Data\\Root.xml", "ru\\Loc\\Common.loc"), kept as UTF-8 text
// values of a tree of property bags.
typedef std::map<std::wstring, std::string> TestFiles;

// The storage of the files behind a localising accessor in the language.
YxP<IYxPropStgAccessor> MakeTestStorage(const TestFiles& files, uint16_t language);

// The engine with a log and the host, run over the files (no script engine
// unless given).
struct TestEngine
{
    TestLog log;
    FakeHost host;
    YxP<IYxQuellixEngine> itf;
    YxQuellixEngine* engine = nullptr;
    YxP<IYxPropStgAccessor> storage;

    TestEngine();
    // Closes the engine: the script engine holds the engine's script objects,
    // so an engine that ran scripts is freed only once it is closed.
    ~TestEngine();
    HRESULT Run(const TestFiles& files, const wchar_t* root = L"#Data\\Root.xml", IUnknown* script = nullptr,
                uint16_t language = 0x409);
    std::vector<std::string> ChunkNames() const;
};

std::string Narrow(const wchar_t* text);
