/*
 * Holds the log sink, key state and thread helpers the engine tests share. The sink can be written
 * from one thread while another reads it, so its lines sit behind a critical section and readers
 * work on a copy. The key state of the calling thread is saved, replaced for a scope and put back.
 * Work for the Hooker's thread is posted to it as a message, while the calling thread waits and
 * keeps dispatching its own messages.
 */
#include "EngineTestUtil.h"

#include "YxGenI/Crypt.h"

#include <stdio.h>

namespace yxet {

// The low word is the language, so kEnUs and kUsIntl share 0x0409 and differ only in the high
// word.
const HKL kEnUs = YX_HKL(0x04090409u);
const HKL kRuRu = YX_HKL(0x04190419u);
const HKL kUsIntl = YX_HKL(0xF0010409u);

std::string Hex(HRESULT hr)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08lX", (unsigned long)hr);
    return buf;
}

std::wstring ExePath()
{
    wchar_t path[MAX_PATH * 2];
    DWORD n = ::GetModuleFileNameW(nullptr, path, ARRAYSIZE(path));
    return std::wstring(path, n);
}

std::wstring ExeDir()
{
    std::wstring p = ExePath();
    // The separator goes with the name: "C:\t\a.exe" gives "C:\t", so callers add their own
    // backslash.
    return p.substr(0, p.find_last_of(L'\\'));
}

RecordingSink::RecordingSink() { ::InitializeCriticalSection(&m_cs); }
RecordingSink::~RecordingSink() { ::DeleteCriticalSection(&m_cs); }

STDMETHODIMP RecordingSink::QueryInterface(REFIID riid, void** out)
{
    if (riid == __uuidof(IYxLog) || riid == IID_IUnknown)
    {
        *out = static_cast<IYxLog*>(this);
        // No reference is counted, because AddRef and Release return constants; the test's scope
        // decides how long the sink lives.
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

void STDMETHODCALLTYPE RecordingSink::Write(uint32_t level, const wchar_t* component, const wchar_t* message)
{
    ::EnterCriticalSection(&m_cs);
    // A std::wstring cannot be built from a null pointer, so a null component or message is stored
    // as empty text.
    m_lines.push_back({level, component ? component : L"", message ? message : L""});
    ::LeaveCriticalSection(&m_cs);
}

std::vector<RecordingSink::Line> RecordingSink::Lines()
{
    ::EnterCriticalSection(&m_cs);
    std::vector<Line> copy = m_lines;
    ::LeaveCriticalSection(&m_cs);
    return copy;
}

bool RecordingSink::Has(const wchar_t* text)
{
    for (const Line& l : Lines())
        if (l.text.find(text) != std::wstring::npos)
            return true;
    return false;
}

FakeKeyboard::FakeKeyboard(const wchar_t* list) { hr = Sys::SelectFakeKeyboard(list); }

HeldKeys::HeldKeys(std::initializer_list<BYTE> held, std::initializer_list<BYTE> toggled)
{
    ::GetKeyboardState(m_saved);
    BYTE state[256] = {};
    for (BYTE vk : held)
        state[vk] = 0x80;
    // The OR keeps the held bit: a key in both lists ends as 0x81. Unlisted keys read as up and
    // untoggled.
    for (BYTE vk : toggled)
        state[vk] |= 0x01;
    ::SetKeyboardState(state);
}

HeldKeys::~HeldKeys() { ::SetKeyboardState(m_saved); }

KBDLLHOOKSTRUCT KeyEvent(DWORD vk, DWORD flags, ULONG_PTR extra)
{
    KBDLLHOOKSTRUCT k = {};
    k.vkCode = vk;
    k.scanCode = ::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    k.flags = flags;
    k.dwExtraInfo = extra;
    return k;
}

YxP<IYxCrypt> NewCrypt()
{
    YxP<IYxCrypt> crypt;
    YxCryptCreate(crypt.GetAddressOf());
    return crypt;
}

std::wstring WordText(CSwitcher::Hooker& hooker)
{
    YxStrW text;
    hooker.PeekWord(text, nullptr, nullptr);
    return std::wstring(YxStrOrEmptyW(text.GetStr()));
}

size_t WordStrokes(CSwitcher::Hooker& hooker)
{
    YxStrW text;
    CSwitcherStrokes strokes;
    hooker.PeekWord(text, &strokes, nullptr);
    return strokes.GetCount();
}

namespace {
class FnMsg : public YxThrAsyncMsgDataBase
{
public:
    explicit FnMsg(std::function<void()> fn) : m_fn(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Run() override
    {
        m_fn();
        return S_OK;
    }

private:
    std::function<void()> m_fn;
};
}  // namespace

HRESULT RunOnHooker(CSwitcher::Hooker& hooker, std::function<void()> fn, DWORD timeoutMs)
{
    FnMsg* msg = YxHeapNew<FnMsg>(std::move(fn));
    if (!msg)
        return E_OUTOFMEMORY;
    HRESULT hr = hooker.PostMsg(msg);
    // The wait serves this thread's messages: a test hook on this thread is
    // called by the Hooker's own key events.
    DWORD start = ::GetTickCount();
    // The unsigned difference stays right when the tick count wraps. A failed post skips the loop
    // and its own code is returned.
    while (SUCCEEDED(hr) && !msg->IsDone() && ::GetTickCount() - start < timeoutMs)
    {
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&m);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    // Wait(0) is asked only once the message is done, so it collects the result without waiting.
    if (SUCCEEDED(hr))
        hr = msg->IsDone() ? msg->Wait(0) : YX_E_ASYNC_TIMEOUT;
    msg->Release();
    return hr;
}

}  // namespace yxet
