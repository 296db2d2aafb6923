// An extension library for the tests, built for the engine version given at
// compile time: its item classes only count themselves.
#include <windows.h>

namespace {

// The engine must ask with these same ids. kEntry serves twice, as the class id in
// DllGetClassObject and as an interface id in Entry.
const CLSID kEntry = {0x93BFC718, 0x7324, 0x4ECB, {0xBF, 0xC4, 0x14, 0xDE, 0x5D, 0x41, 0x5F, 0xE8}};
const IID kExt = {0x0EA9B100, 0xE361, 0x430B, {0x9A, 0x8F, 0xBD, 0xFF, 0x62, 0xEE, 0xDA, 0xE9}};

// Counts live ItemClass objects. DllCanUnloadNow answers from it, so a missed decrement would keep
// the library loaded.
volatile LONG g_objects = 0;

struct ItemClass : IUnknown
{
    ItemClass() { InterlockedIncrement(&g_objects); }
    virtual ~ItemClass() { InterlockedDecrement(&g_objects); }
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&m_refs);
        if (!n)
            delete this;
        return n;
    }
    // Starts at 1, the reference handed to the caller of CreateItemClass, so a single Release
    // deletes the object.
    volatile LONG m_refs = 1;
};

// One static instance serves every request, so the counts are constants and QueryInterface needs
// no AddRef.
struct Entry : IUnknown
{
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kEntry) || IsEqualIID(riid, kExt)) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // The extension interface's operations 3 and 4.
    virtual unsigned STDMETHODCALLTYPE GetEngineVersion() { return YX_TEST_EXT_VERSION; }
    // Declared after GetEngineVersion to keep vtable slot 4, counting from 0 with IUnknown in 0 to
    // 2. Names other than null and "nothing" get an object.
    virtual HRESULT STDMETHODCALLTYPE CreateItemClass(IUnknown*, const char* name, IUnknown** out)
    {
        *out = nullptr;
        if (!name || lstrcmpA(name, "nothing") == 0)
            return E_INVALIDARG;
        *out = new ItemClass;
        return S_OK;
    }
};

Entry g_entry;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    if (!IsEqualCLSID(clsid, kEntry))
    {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_entry.QueryInterface(riid, out);
}

// g_entry isn't counted: one live item class gives S_FALSE, none gives S_OK.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects ? S_FALSE : S_OK; }
