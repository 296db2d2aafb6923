// COM registration of framework classes under HKEY_CLASSES_ROOT.
#include "YxGenI/ComReg.h"

#include "YxGenI/RegKey.h"

namespace {

// Writes or removes the registry keys by which COM finds a framework class from its CLSID and its
// two ProgIDs. All texts are made first and serve both directions, so removal finds the keys only
// while prefix, class name, major version and CLSID are the same as at registration. Steps run in
// order and stop at the first real failure, without undoing the earlier ones. A static object puts
// the entry function into a global hook during start-up.
const HRESULT kNoKey = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The texts of one class, made once per call.
struct ClassTexts
{
    YxStrW clsid;
    YxStrW progId;
    YxStrW versioned;
    YxStrW description;
    const wchar_t* threading = nullptr;

    HRESULT Make(const YX_COM_REG_INFO* info, IYxClassInfo* ci)
    {
        YX_CLASS_INFO ri = {};
        ri.cbSize = 16;
        HRESULT hr = ci->GetClassInfo(&ri);
        if (FAILED(hr))
            return hr;
        clsid = YxGuidToStrW(ci->GetClsid(), YX_GUIDSTR_BRACES | YX_GUIDSTR_DASHES);
        if (!clsid.GetLength())
            return E_OUTOFMEMORY;
        // Version 0x00020005 is major 2, minor 5. Only the major number enters the versioned
        // ProgID, so a new minor version writes over the same key. That ProgID is built from
        // progId, which must be made before it.
        const unsigned major = ri.version >> 16, minor = ri.version & 0xFFFF;
        progId.FormatHr(hr, L"%s.%s", YxStrOrEmptyW(info->progIdPrefix), YxStrOrEmptyW(ri.className));
        versioned.FormatHr(hr, L"%s.%u", YxStrOrEmptyW(progId.GetBuffer()), major);
        description.FormatHr(hr, L"%s %u.%u", YxStrOrEmptyW(ri.description), major, minor);
        // The flags as a whole: a class with other bits has no model to tell.
        static const wchar_t* const kModels[] = {nullptr, L"Apartment", L"Both", L"Free"};
        uint32_t flags = ci->GetClassFlags();
        // Flags 1, 2 and 3 pick Apartment, Both and Free. Anything else leaves null, and
        // YxComSetKeyValue then writes no ThreadingModel value.
        threading = flags < 4 ? kModels[flags] : nullptr;
        return hr;
    }
};

// The next step runs while the steps so far went well or found no key.
bool Go(HRESULT& result, HRESULT step)
{
    // A missing key leaves result untouched, so removing a class that was not registered still
    // ends in S_OK. The callers' chains stop at the first false, when result holds that step's
    // failure.
    if (FAILED(step) && step != kNoKey)
    {
        result = step;
        return false;
    }
    return true;
}

HRESULT Register(const ClassTexts& t, const YX_COM_REG_INFO* info)
{
    HRESULT hr = S_OK;
    {
        YxRegKey key;
        if (!Go(hr, key.Create(YX_REG_KEY_PATH(HKEY_CLASSES_ROOT, t.versioned.GetBuffer()), KEY_WRITE)) ||
            !Go(hr, YxComSetKeyValue(key.GetHandle(), nullptr, nullptr, t.description.GetBuffer())) ||
            !Go(hr, YxComSetKeyValue(key.GetHandle(), L"CLSID", nullptr, t.clsid.GetBuffer())))
            return hr;
    }
    {
        YxRegKey key;
        if (!Go(hr, key.Create(YX_REG_KEY_PATH(HKEY_CLASSES_ROOT, t.progId.GetBuffer()), KEY_WRITE)) ||
            !Go(hr, YxComSetKeyValue(key.GetHandle(), nullptr, nullptr, t.description.GetBuffer())) ||
            !Go(hr, YxComSetKeyValue(key.GetHandle(), L"CurVer", nullptr, t.versioned.GetBuffer())) ||
            !Go(hr, YxComSetKeyValue(key.GetHandle(), L"CLSID", nullptr, t.clsid.GetBuffer())))
            return hr;
    }
    YxStrW path;
    path.FormatHr(hr, L"CLSID\\%s", t.clsid.GetBuffer());
    if (FAILED(hr))
        return hr;
    YxRegKey key;
    HKEY k = nullptr;
    // k gets its value inside the second step; the chain runs from left to right, so the later
    // steps already see the open key.
    if (!Go(hr, key.Create(YX_REG_KEY_PATH(HKEY_CLASSES_ROOT, path.GetBuffer()), KEY_WRITE)) ||
        !Go(hr, YxComSetKeyValue(k = key.GetHandle(), nullptr, nullptr, t.description.GetBuffer())) ||
        !Go(hr, YxComSetKeyValue(k, L"ProgID", nullptr, t.versioned.GetBuffer())) ||
        !Go(hr, YxComSetKeyValue(k, L"VersionIndependentProgID", nullptr, t.progId.GetBuffer())) ||
        !Go(hr, YxComSetKeyValue(k, L"NotInsertable", nullptr, L"")) ||
        !Go(hr, YxComSetKeyValue(k, L"InProcServer32", nullptr, info->serverPath)) ||
        !Go(hr, YxComSetKeyValue(k, L"InProcServer32", L"ThreadingModel", t.threading)))
        return hr;
    return S_OK;
}

HRESULT Unregister(const ClassTexts& t)
{
    HRESULT hr = S_OK;
    // The predefined root is not closed by the holder.
    YxRegKey root(HKEY_CLASSES_ROOT);
    bool go = Go(hr, root.DeleteSubTree(t.versioned.GetBuffer())) && Go(hr, root.DeleteSubTree(t.progId.GetBuffer()));
    root.Detach();
    if (!go)
        return hr;
    YxRegKey clsids;
    HRESULT open = clsids.Open(YX_REG_KEY_PATH(HKEY_CLASSES_ROOT, L"CLSID"), KEY_READ);
    // A missing CLSID key passes Go as nothing to remove, but there is no open key then, so the
    // subtree is deleted only after a real success.
    if (!Go(hr, open) || (SUCCEEDED(open) && !Go(hr, clsids.DeleteSubTree(t.clsid.GetBuffer()))))
        return hr;
    return S_OK;
}

struct ComRegisterRegistration
{
    ComRegisterRegistration() { g_yxComRegisterClass = &YxComRegisterClass; }
};
ComRegisterRegistration s_comRegister YX_INIT_PRIORITY(YX_INIT_PRIO_LOWER_HOOKS);

}  // namespace

// Named by the framework's link line, so that this unit is always linked.
extern "C" {
int yx_platform_comreg = 1;
}

HRESULT YxComSetKeyValue(HKEY parent, const wchar_t* subkey, const wchar_t* valueName, const wchar_t* text)
{
    if (!parent)
        return E_INVALIDARG;
    YxRegKey created;
    YxRegKey borrowed(parent);
    // Without a subkey the value goes on the parent itself. The borrowed holder must be detached
    // on each way out, or it would close a handle it does not own.
    YxRegKey* key = &borrowed;
    if (subkey)
    {
        HRESULT hr = created.Create(YX_REG_KEY_PATH(parent, subkey), KEY_WRITE);
        if (FAILED(hr))
        {
            borrowed.Detach();
            return hr;
        }
        key = &created;
    }
    HRESULT hr = S_OK;
    // The default value is written even for a null text, as an empty string, while a named value
    // with a null text is left out.
    if (!valueName)
        hr = key->SetStrW(nullptr, text ? text : L"");
    else if (text)
        hr = key->SetStrW(valueName, text);
    // The parent is the caller's: it stays open.
    borrowed.Detach();
    return hr;
}

HRESULT YxComRegisterClass(const YX_COM_REG_INFO* info, IYxClassInfo* classInfo, BOOL registerIt)
{
    if (!info || !classInfo || (registerIt && !info->serverPath))
        return E_INVALIDARG;
    ClassTexts texts;
    HRESULT hr = texts.Make(info, classInfo);
    if (FAILED(hr))
        return hr;
    return registerIt ? Register(texts, info) : Unregister(texts);
}
