// A component library for the tests: two classes, each an object that only
// counts itself, and the unload answer that follows the count.
#include <windows.h>
#include <objbase.h>

namespace {

// {6F1E2D3C-4B5A-4978-8A69-5B4C3D2E1F01} and ...02
const CLSID kOne = {0x6F1E2D3C, 0x4B5A, 0x4978, {0x8A, 0x69, 0x5B, 0x4C, 0x3D, 0x2E, 0x1F, 0x01}};
// Differs from kOne in the last byte only. Both classes are served by the same factory and give
// the same kind of object.
const CLSID kTwo = {0x6F1E2D3C, 0x4B5A, 0x4978, {0x8A, 0x69, 0x5B, 0x4C, 0x3D, 0x2E, 0x1F, 0x02}};

// Counts Object instances only. Pointers to the factory are not in it, so they do not hold back
// the unload answer.
volatile LONG g_objects = 0;

class Object : public IUnknown
{
public:
    Object() { InterlockedIncrement(&g_objects); }
    virtual ~Object() { InterlockedDecrement(&g_objects); }
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!IsEqualIID(riid, IID_IUnknown))
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because m_refs is gone once the object has deleted
        // itself.
        LONG n = InterlockedDecrement(&m_refs);
        if (!n)
            delete this;
        return n;
    }

private:
    volatile LONG m_refs = 1;
};

// One static instance serves all callers, so its counts are constants and QueryInterface can hand
// out the pointer without counting.
class Factory : public IClassFactory
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The object starts with one reference, held here. A successful query makes it two and the
        // Release leaves the caller's one; a refused interface leaves none, so the object is
        // deleted and g_objects falls back.
        Object* o = new Object;
        HRESULT hr = o->QueryInterface(riid, out);
        o->Release();
        return hr;
    }
    // Accepted but without effect: a locked server still answers S_OK to DllCanUnloadNow when no
    // object lives.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    if (!IsEqualCLSID(clsid, kOne) && !IsEqualCLSID(clsid, kTwo))
    {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(riid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects ? S_FALSE : S_OK; }

// The tests ask how many objects live.
extern "C" __declspec(dllexport) LONG TestCompObjects() { return g_objects; }
