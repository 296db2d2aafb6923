// A registry key of its own for every test: HKCU\Software\Tavrel-Test\<pid>-<test>.
// Test programs run their cases in parallel processes, so the process id and
// the test's name keep them apart. The key is deleted in teardown, which
// gtest runs also after a failed assertion; the deletion goes through the
// system's own RegDeleteTreeW, so a fault in the code under test cannot leave
// it behind. HKLM is never written.
#pragma once

#include "YxGenI/Base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#define TEST_REG_ROOT L"Software\\Tavrel-Test"

class RegTestKey : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        m_path = TEST_REG_ROOT L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::wstring(name.begin(), name.end());
        // Table-driven names carry '/': not a key separator, but kept plain.
        for (wchar_t& c : m_path)
            if (c == L'/')
                c = L'_';
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        // Another process's teardown may remove the shared parent while this
        // create goes through it (ERROR_KEY_DELETED): the create is tried again.
        LONG rc = ERROR_KEY_DELETED;
        for (int tries = 0; tries < 10 && rc == ERROR_KEY_DELETED; ++tries)
            rc = RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                                 nullptr);
        ASSERT_EQ(ERROR_SUCCESS, rc);
    }

    void TearDown() override
    {
        if (m_key)
            RegCloseKey(m_key);
        m_key = nullptr;
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        // The shared parent goes when the last test's key has gone.
        RegDeleteKeyW(HKEY_CURRENT_USER, TEST_REG_ROOT);
        HKEY left = nullptr;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_READ, &left));
        if (left)
            RegCloseKey(left);
    }

    HKEY Key() const { return m_key; }
    const std::wstring& Path() const { return m_path; }

    // A new handle to the test key (or to a path below it), for the code under
    // test to own.
    HKEY OpenNew(REGSAM access = KEY_ALL_ACCESS, const wchar_t* sub = nullptr) const
    {
        HKEY key = nullptr;
        std::wstring path = m_path;
        if (sub)
            path += std::wstring(L"\\") + sub;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key));
        return key;
    }

    // Raw values, written and read past the code under test.
    void PutRaw(const wchar_t* name, DWORD type, const void* data, DWORD size, const wchar_t* sub = nullptr) const
    {
        HKEY key = sub ? CreateSub(sub) : m_key;
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        if (sub)
            RegCloseKey(key);
    }
    void PutText(const wchar_t* name, const wchar_t* text, const wchar_t* sub = nullptr) const
    {
        PutRaw(name, REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)), sub);
    }
    void PutDword(const wchar_t* name, DWORD v, const wchar_t* sub = nullptr) const
    {
        PutRaw(name, REG_DWORD, &v, sizeof(v), sub);
    }
    // Creates (or opens) a subkey path below the test key; the caller closes it.
    HKEY CreateSub(const wchar_t* sub) const
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(m_key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        return key;
    }
    void MakeSub(const wchar_t* sub) const { RegCloseKey(CreateSub(sub)); }

    struct Raw
    {
        LONG rc = ERROR_FILE_NOT_FOUND;
        DWORD type = 0;
        std::vector<BYTE> bytes;
    };
    Raw GetRaw(const wchar_t* name, const wchar_t* sub = nullptr) const
    {
        Raw r;
        DWORD size = 0;
        HKEY key = m_key;
        if (sub && RegOpenKeyExW(m_key, sub, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return r;
        r.rc = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
        if (r.rc == ERROR_SUCCESS)
        {
            r.bytes.resize(size);
            r.rc = RegQueryValueExW(key, name, nullptr, &r.type, size ? r.bytes.data() : nullptr, &size);
            r.bytes.resize(size);
        }
        if (sub)
            RegCloseKey(key);
        return r;
    }
    bool SubExists(const wchar_t* sub) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(m_key, sub, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

private:
    std::wstring m_path;
    HKEY m_key = nullptr;
};

// The bytes of a UTF-16 text, with or without its terminator.
inline std::vector<BYTE> TestWideBytes(const std::wstring& text, bool terminator)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    size_t n = (text.size() + (terminator ? 1 : 0)) * sizeof(wchar_t);
    return std::vector<BYTE>(p, p + n);
}
