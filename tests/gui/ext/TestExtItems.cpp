// An extension library whose classes are item classes: built against the
// item-class interface, with the defaults of the base defined here (an
// extension has no engine to link with). It counts what the engine asks of
// its objects; the test reads the counts through exports.
#include "ItemClass.h"

namespace {

const CLSID kEntry = {0x93BFC718, 0x7324, 0x4ECB, {0xBF, 0xC4, 0x14, 0xDE, 0x5D, 0x41, 0x5F, 0xE8}};
const IID kExt = {0x0EA9B100, 0xE361, 0x430B, {0x9A, 0x8F, 0xBD, 0xFF, 0x62, 0xEE, 0xDA, 0xE9}};

volatile LONG g_objects = 0;
volatile LONG g_inits = 0;
char g_lastName[64];

class Chart final : public CGuiItemClassBase
{
public:
    Chart() { InterlockedIncrement(&g_objects); }
    HRESULT Init() override
    {
        InterlockedIncrement(&g_inits);
        lstrcpynA(g_lastName, GetClassName(), sizeof g_lastName);
        return GetItem() ? S_OK : E_UNEXPECTED;
    }
    void MeasureContent(SIZE* size, bool) override
    {
        size->cx = 40;
        size->cy = 20;
    }

protected:
    ~Chart() override { InterlockedDecrement(&g_objects); }
};

struct Entry : IUnknown
{
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        *out = (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kEntry) || IsEqualIID(riid, kExt)) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    virtual unsigned STDMETHODCALLTYPE GetEngineVersion() { return 0x00010002u; }
    virtual HRESULT STDMETHODCALLTYPE CreateItemClass(IUnknown* item, const char* name, IUnknown** out)
    {
        *out = nullptr;
        if (!item || !name || lstrcmpA(name, "chart") != 0)
            return E_INVALIDARG;
        *out = reinterpret_cast<IUnknown*>(static_cast<CGuiItemClassBase*>(new Chart));
        return S_OK;
    }
};

Entry g_entry;

}  // namespace

// The base's operations that the engine defines out of line.
HRESULT CGuiItemClassBase::QueryInterface(REFIID, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}
ULONG CGuiItemClassBase::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
ULONG CGuiItemClassBase::Release()
{
    LONG n = InterlockedDecrement(&m_refs);
    if (!n)
    {
        DestroyWindow();
        delete this;
    }
    return static_cast<ULONG>(n);
}
CGuiTreeHost* CGuiItemClassBase::GetEngine() { return nullptr; }
YxQuellixEngineWin* CGuiItemClassBase::GetEngineWin() { return nullptr; }
void* CGuiItemClassBase::QueryImpl(const char*) { return nullptr; }
void CGuiItemClassBase::GetLayoutInfo(const SIZE&, CGuiLayoutInfo*) {}
void CGuiItemClassBase::GetTargetRect(SIZE* size, POINT* pos)
{
    size->cx = size->cy = 0;
    pos->x = pos->y = 0;
}
void CGuiItemClassBase::Update(uint32_t) {}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    if (!IsEqualCLSID(clsid, kEntry))
    {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_entry.QueryInterface(riid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects ? S_FALSE : S_OK; }

// For the test: objects alive, Init calls, and the class name of the last one.
extern "C" __declspec(dllexport) LONG STDAPICALLTYPE TestExtItemsCounts(LONG* inits, char* name, int size)
{
    *inits = g_inits;
    lstrcpynA(name, g_lastName, size);
    return g_objects;
}
