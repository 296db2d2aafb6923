// The holder of a loaded library. It can confine a load to the system folder
// and refuse a library whose Authenticode signature does not verify.
#pragma once

#include "YxGenI/Base.h"

// Load flags: the LoadLibraryExW flags, two of them handled by the holder.
// YX_LOAD_SYSTEM32 builds the system folder's path itself (so it also works
// where the system does not know the flag); YX_LOAD_VERIFY checks the
// signature before the load. Both are removed before LoadLibraryExW.
#define YX_LOAD_SYSTEM32 0x00000800u
#define YX_LOAD_VERIFY 0x80000000u
// The component modules and extension libraries: verified, then loaded with
// LOAD_WITH_ALTERED_SEARCH_PATH.
#define YX_LOAD_COMPONENT (YX_LOAD_VERIFY | LOAD_WITH_ALTERED_SEARCH_PATH)

class YxModule
{
public:
    YxModule() : m_h(nullptr) {}
    // Loads at once; the result goes to hr when given.
    YxModule(const wchar_t* name, UINT flags, HRESULT* hr = nullptr);
    ~YxModule() { Free(); }
    YxModule(const YxModule&) = delete;
    YxModule& operator=(const YxModule&) = delete;

    // A failed load leaves the held module as it was; a successful one frees it
    // and keeps the new one. A signature that does not verify gives the trust
    // provider's (or the certificate chain policy's) code; a file that cannot be
    // opened for the check gives the open error (YX_E_NOT_FOUND when missing).
    HRESULT Load(const wchar_t* name, UINT flags);

    // YX_E_INVALID_STATE and a null pointer without a module; the error of
    // GetProcAddress for a missing export.
    HRESULT GetProc(const char* name, FARPROC* out) const;
    template <class F>
    HRESULT GetProc(const char* name, F* out) const
    {
        FARPROC p = nullptr;
        HRESULT hr = GetProc(name, &p);
        // Through void (*)(): the one function type a cast to any other does
        // not warn about.
        *out = reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
        return hr;
    }
    // Null when missing or when no module is held.
    FARPROC GetProcAddress(const char* name) const;

    // Frees the held module, then holds the given one (null allowed) without
    // loading anything.
    void Attach(HMODULE module);
    HMODULE Detach()
    {
        HMODULE h = m_h;
        m_h = nullptr;
        return h;
    }
    void Free();

    HMODULE Get() const { return m_h; }
    bool IsLoaded() const { return m_h != nullptr; }

private:
    HRESULT LoadImpl(const wchar_t* name, UINT flags);

    HMODULE m_h;
};

// Test seam: called with the full path of a verified library after its check
// and before its load, while the checked file is still open. Null (the default)
// calls nothing. Returns the previous one.
typedef void (*YxModuleVerifiedFn)(const wchar_t* path);
YxModuleVerifiedFn YxModuleSetVerifiedSeam(YxModuleVerifiedFn seam);
