// Module records with their class tables, the class start and end hooks, and
// the stack allocator's check.
#include "YxGenI/ClassObj.h"

// Runs the start and end hooks of a module's classes and finds class objects by id. Starting a
// module copies its static entries into its class table and calls OnModuleInit on them in turn
// until one fails; ending it calls OnModuleTerm over the table and empties it, so lookups by id
// belong between the two. The framework's own record goes through the same functions as a caller's
// module.
const CLSID YX_CLSID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

YxComRegisterClassFn g_yxComRegisterClass = nullptr;

// ---------------------------------------------------------------------------
// Modules

HRESULT YxInitClasses(const YX_CLASS_ENTRY* const* entries, uint32_t count)
{
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < count; ++i)
    {
        hr = entries[i]->getter()->OnModuleInit();
        // The first failure ends the run, so later classes get no OnModuleInit. An empty table
        // gives S_OK.
        if (FAILED(hr))
            return hr;
    }
    return hr;
}

void YxTermClasses(const YX_CLASS_ENTRY* const* entries, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        entries[i]->getter()->OnModuleTerm();
}

HRESULT YxModuleInit(YX_MODULE* module, HINSTANCE instance, bool start)
{
    if (start)
    {
        module->instance = instance;
        // Emptying the table first keeps a repeated start from listing the static entries twice.
        module->classes.Free();
        for (uint32_t i = 0; i < module->staticCount; ++i)
        {
            if (FAILED(module->classes.Add(module->staticEntries[i])))
                return E_FAIL;
        }
        HRESULT hr =
            YxInitClasses(reinterpret_cast<const YX_CLASS_ENTRY* const*>(module->classes.items), module->classes.count);
        return FAILED(hr) ? E_FAIL : S_OK;
    }
    YxTermClasses(reinterpret_cast<const YX_CLASS_ENTRY* const*>(module->classes.items), module->classes.count);
    module->classes.Free();
    return S_OK;
}

HRESULT YxModuleInit(YX_EXE_MODULE* module, HINSTANCE instance, bool start)
{
    if (start)
    {
        // The lock exists before the first OnModuleInit and is deleted after the last
        // OnModuleTerm, so the hooks can rely on it. A failed start leaves it initialised.
        InitializeCriticalSection(&module->lock);
        module->reserved = 0;
        return YxModuleInit(static_cast<YX_MODULE*>(module), instance, true);
    }
    HRESULT hr = YxModuleInit(static_cast<YX_MODULE*>(module), instance, false);
    DeleteCriticalSection(&module->lock);
    return hr;
}

namespace {

// The framework's own record: no class of the framework is served by id.
YX_MODULE g_frameworkModule = {{nullptr, 0}, nullptr, nullptr, 0};

}  // namespace

HRESULT YxRegisterClassObjects(HINSTANCE instance, bool start)
{
    return YxModuleInit(&g_frameworkModule, instance, start);
}

// Sets *out to null before the lookup, so it is null when the class is not found. A null module or
// clsid counts as not found.
HRESULT YxGetModuleClassObject(const YX_MODULE* module, const CLSID* clsid, REFIID riid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const YX_CLASS_ENTRY* entry =
        (module && clsid) ? static_cast<const YX_CLASS_ENTRY*>(module->classes.Find(*clsid)) : nullptr;
    if (!entry)
        return CLASS_E_CLASSNOTAVAILABLE;
    return entry->getter()->QueryInterfaceEx(riid, 0, out);
}

HRESULT YxGetClassObject(const CLSID* clsid, REFIID riid, void** out)
{
    return YxGetModuleClassObject(&g_frameworkModule, clsid, riid, out);
}

// Takes no reference on the module: the returned pointer is good only while the module stays
// loaded.
YxGetClassObjectFn YxModuleGetClassObjectFn(HMODULE module, HRESULT* hr)
{
    FARPROC fn = module ? GetProcAddress(module, "DllGetClassObject") : nullptr;
    if (hr)
        *hr = fn ? S_OK : (module ? YxHresFromWin32(GetLastError()) : E_INVALIDARG);
    return reinterpret_cast<YxGetClassObjectFn>(reinterpret_cast<void*>(fn));
}

// By COM convention S_OK means the module may go and S_FALSE that it is in use. A missing export
// gives an error code, so test for S_OK itself.
HRESULT YxModuleCanUnloadNow(HMODULE module)
{
    typedef HRESULT(STDAPICALLTYPE * CanUnloadFn)();
    FARPROC fn = module ? GetProcAddress(module, "DllCanUnloadNow") : nullptr;
    if (!fn)
        return module ? YxHresFromWin32(GetLastError()) : E_INVALIDARG;
    return reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(fn))();
}

// ---------------------------------------------------------------------------
// Stack allocator

CYxObjSelfStackAllocator::~CYxObjSelfStackAllocator()
{
    // The memory ends with this scope, so a link left here means someone still points at an object
    // about to vanish.
    const uint32_t links = GetLinks();
    if (links != 0)
        YxRtAssert(YX_RTASSERT_CRITICAL, L"Objects on stack memory: External %u links still exists.\nLocation: %S(%u).",
                   links, m_unit ? m_unit : "", m_line);
}
