// Remembered data and state of windows: the values of marked controls and
// the states of containers and windows, kept in the engine's state storage
// (the registry key `UI` of the user's settings) or, for values marked as
// secure at the MEMORY level, in memory for the life of the engine.
#pragma once

#include "YxGenI/PropStg.h"
#include "YxGenI/SmartPtr.h"
#include "YxGenI/Val.h"

#include <map>
#include <memory>
#include <string>

// Request flags of one save or load over a subtree.
#define YX_QUI_REMEMBER_DATA 0x01u
#define YX_QUI_REMEMBER_STATE 0x02u
#define YX_QUI_REMEMBER_SAVE 0x08u
#define YX_QUI_REMEMBER_DATA_OK 0x10u

class CGuiRememberStore
{
public:
    // The state storage (null: nothing is remembered but the in-memory values).
    void SetStorage(IYxPropStg* storage) { m_storage.Assign(storage); }
    IYxPropStg* GetStorage() const { return m_storage.Get(); }

    // S_OK with the value converted to the kind set in value; S_FALSE when
    // the key or the value is not there; E_FAIL without a storage.
    HRESULT GetValue(bool memory, const wchar_t* key, const wchar_t* valueName, YX_VAL* value);
    HRESULT SetValue(bool memory, const wchar_t* key, const wchar_t* valueName, YX_VAL* value);
    size_t GetMemoryCount() const { return m_memory.size(); }

private:
    HRESULT OpenKey(const wchar_t* key, bool create, YxP<IYxPropStg>& out);

    YxP<IYxPropStg> m_storage;
    std::map<std::wstring, std::unique_ptr<YX_VAL>> m_memory;
};
