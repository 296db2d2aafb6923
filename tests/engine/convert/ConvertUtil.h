// Helpers of the conversion tests: the language hot key's setting for a
// test's scope.
#pragma once

#include <windows.h>

namespace yxet {

// Sets "Language Hotkey" under HKCU "Keyboard Layout\Toggle" for the scope and
// puts back what was there.
class LanguageHotKeySetting
{
public:
    explicit LanguageHotKeySetting(const wchar_t* text)
    {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Keyboard Layout\\Toggle", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                          nullptr);
        DWORD size = sizeof m_old;
        m_had = ::RegQueryValueExW(m_key, L"Language Hotkey", nullptr, &m_type, reinterpret_cast<BYTE*>(m_old),
                                   &size) == ERROR_SUCCESS;
        m_size = size;
        Set(text);
    }
    ~LanguageHotKeySetting()
    {
        if (m_had)
            ::RegSetValueExW(m_key, L"Language Hotkey", 0, m_type, reinterpret_cast<BYTE*>(m_old), m_size);
        else
            ::RegDeleteValueW(m_key, L"Language Hotkey");
        ::RegCloseKey(m_key);
    }
    void Set(const wchar_t* text)
    {
        ::RegSetValueExW(m_key, L"Language Hotkey", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                         static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }
    LanguageHotKeySetting(const LanguageHotKeySetting&) = delete;
    LanguageHotKeySetting& operator=(const LanguageHotKeySetting&) = delete;

private:
    HKEY m_key = nullptr;
    bool m_had = false;
    DWORD m_type = 0;
    DWORD m_size = 0;
    wchar_t m_old[64] = {};
};

}  // namespace yxet
