// Helpers of the typing engine's tests: the stubbed application, a callback
// and a log sink that keep what they get in memory (words are never printed),
// the fake keyboard, key events and held keys of the test thread.
#pragma once

#include "Hooker.h"
#include "Switcher.h"

#include "YxGenI/Trace.h"

#include <functional>
#include <string>
#include <vector>

namespace yxet {

std::string Hex(HRESULT hr);
std::wstring ExeDir();
std::wstring ExePath();

// A queue the test drains itself.
class TestQueue : public YxObj_RefQiNoImpl<YxThrAsyncBaseImpl>
{
public:
    HRESULT Signal() override { return S_OK; }
};

// The application's side with the test program as the module.
class TestHost : public CSwitcher::Host
{
public:
    HMODULE module = ::GetModuleHandleW(nullptr);
    TestQueue mainQueue;
    TestQueue poolQueue;

    HMODULE GetModule() override { return module; }
    IYxThrAsync* GetMainQueue() override { return &mainQueue; }
    IYxThrAsync* GetTaskPoolQueue() override { return &poolQueue; }
    HRESULT SetSecuredDataValue(uint32_t, const YX_VAL*, YxBsob*) override { return E_NOTIMPL; }
    HRESULT CreateRecord(uint16_t, IUnknown** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT RaiseAppEvent(uint32_t, IUnknown*) override { return S_OK; }
};

// Keeps (category, hr, word); the word is compared, never printed.
class TestCb : public CSwitcher::Cb
{
public:
    struct Result
    {
        std::string category;
        HRESULT hr;
        std::string word;
    };
    std::vector<Result> results;
    void OnActionResult(const YxHresInfo& info, const YxStrA& word) override
    {
        results.push_back({YxStrOrEmptyA(info.category.GetStr()), info.result, YxStrOrEmptyA(word.GetStr())});
    }
};

// A log sink that keeps its lines, installed as the process-wide sink for
// the scope.
class RecordingSink : public IYxLog
{
public:
    struct Line
    {
        uint32_t level;
        std::wstring component;
        std::wstring text;
    };
    RecordingSink();
    ~RecordingSink();
    STDMETHODIMP QueryInterface(REFIID, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    void STDMETHODCALLTYPE Write(uint32_t level, const wchar_t* component, const wchar_t* message) override;
    bool STDMETHODCALLTYPE IsOpen() override { return true; }
    std::vector<Line> Lines();
    bool Has(const wchar_t* text);

private:
    CRITICAL_SECTION m_cs;
    std::vector<Line> m_lines;
};

class SinkScope
{
public:
    explicit SinkScope(RecordingSink& sink) { YxSetTraceSink(&sink); }
    ~SinkScope() { YxSetTraceSink(nullptr); }
};

// The fake keyboard with a layout list for the scope.
class FakeKeyboard
{
public:
    explicit FakeKeyboard(const wchar_t* list = L"04090409,04190419,F0010409");
    ~FakeKeyboard() { Sys::ResetKeyboard(); }
    HRESULT hr;
};

#define YX_HKL(v) reinterpret_cast<HKL>(static_cast<UINT_PTR>(v))
extern const HKL kEnUs;
extern const HKL kRuRu;
extern const HKL kUsIntl;

// Keys the test thread's key state shows held (GetKeyState), for the scope;
// toggles are set with the low bit.
class HeldKeys
{
public:
    explicit HeldKeys(std::initializer_list<BYTE> held, std::initializer_list<BYTE> toggled = {});
    ~HeldKeys();

private:
    BYTE m_saved[256];
};

KBDLLHOOKSTRUCT KeyEvent(DWORD vk, DWORD flags = 0, ULONG_PTR extra = 0);

// A crypt object, created once per test.
YxP<IYxCrypt> NewCrypt();

// The word as the Hooker keeps it.
std::wstring WordText(CSwitcher::Hooker& hooker);
size_t WordStrokes(CSwitcher::Hooker& hooker);

// Runs the function on the Hooker's own thread and waits for it.
HRESULT RunOnHooker(CSwitcher::Hooker& hooker, std::function<void()> fn, DWORD timeoutMs = 10000);

}  // namespace yxet
