// The machine identity read from a test key under HKEY_CURRENT_USER that
// stands for HKEY_LOCAL_MACHINE (Wine's BIOS texts are empty, and tests
// must not write the machine's keys).
#include "YxGenI/SysInfo.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include "TestText.h"

namespace {

// A fresh key HKCU\Software\TavrelTests\<name>-<pid>, removed with its tree.
class TestKey
{
public:
    explicit TestKey(const wchar_t* name)
    {
        wchar_t path[128];
        swprintf(path, 128, L"Software\\TavrelTests\\%ls-%lu", name, ::GetCurrentProcessId());
        m_path = path;
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        EXPECT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                   nullptr, &m_key, nullptr));
    }
    ~TestKey()
    {
        if (m_key)
            ::RegCloseKey(m_key);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    HKEY Get() const { return m_key; }

    // Writes raw bytes of a type to a value of a subkey (created on demand).
    void Set(const wchar_t* subkey, const wchar_t* name, DWORD type, const void* data, DWORD size) const
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  ::RegCreateKeyExW(m_key, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        EXPECT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        ::RegCloseKey(key);
    }
    void SetText(const wchar_t* subkey, const wchar_t* name, const wchar_t* text) const
    {
        Set(subkey, name, REG_SZ, text, (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
    }

private:
    std::wstring m_path;
    HKEY m_key = nullptr;
};

const wchar_t kCrypto[] = L"SOFTWARE\\Microsoft\\Cryptography";
const wchar_t kBios[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";

TEST(MachineGuid, DashesRemovedAndTextInUtf8)
{
    TestKey key(L"MachineGuid");
    key.SetText(kCrypto, L"MachineGuid", L"6f1c2e3a-90ab-4cde-8f12-3456789abcde");
    HRESULT hr = E_UNEXPECTED;
    YxStrA guid = YxGetMachineGuid(&hr, key.Get());
    EXPECT_EQ(S_OK, hr);
    EXPECT_STREQ("6f1c2e3a90ab4cde8f123456789abcde", guid.GetStr());
    EXPECT_EQ(32u, guid.GetLength());

    // Whatever else the value holds stays, converted to UTF-8.
    key.SetText(kCrypto, L"MachineGuid", L"{-\x0439-}");
    guid = YxGetMachineGuid(&hr, key.Get());
    EXPECT_EQ(S_OK, hr);
    EXPECT_STREQ("{\xD0\xB9}", guid.GetStr());
}

TEST(MachineGuid, MissingKeyOrValueGivesNullAndNotFound)
{
    TestKey key(L"MachineGuidMissing");
    HRESULT hr = S_OK;
    YxStrA guid = YxGetMachineGuid(&hr, key.Get());
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), Hex(hr));
    EXPECT_EQ(nullptr, guid.GetBuffer());

    key.SetText(kCrypto, L"Other", L"x");
    hr = S_OK;
    guid = YxGetMachineGuid(&hr, key.Get());
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), Hex(hr));
    EXPECT_EQ(nullptr, guid.GetBuffer());
}

TEST(MachineGuid, ValuesOtherProgramsWroteBadlyAreReadSafely)
{
    TestKey key(L"MachineGuidBad");
    HRESULT hr = S_OK;
    // No terminator, and an odd byte count: whole characters only.
    key.Set(kCrypto, L"MachineGuid", REG_SZ, L"ab-cd", 10);
    EXPECT_STREQ("abcd", YxGetMachineGuid(&hr, key.Get()).GetStr());
    EXPECT_EQ(S_OK, hr);
    key.Set(kCrypto, L"MachineGuid", REG_SZ, L"ab-cd", 7);
    EXPECT_STREQ("ab", YxGetMachineGuid(&hr, key.Get()).GetStr());
    EXPECT_EQ(S_OK, hr);
    // A terminator inside the data ends the text.
    key.Set(kCrypto, L"MachineGuid", REG_SZ, L"ab\0cd", 12);
    EXPECT_STREQ("ab", YxGetMachineGuid(&hr, key.Get()).GetStr());
    // An empty value is an empty id, not a failure.
    key.Set(kCrypto, L"MachineGuid", REG_SZ, L"", 0);
    YxStrA empty = YxGetMachineGuid(&hr, key.Get());
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(0u, empty.GetLength());
    // A number is no text.
    DWORD number = 7;
    key.Set(kCrypto, L"MachineGuid", REG_DWORD, &number, 4);
    EXPECT_EQ(nullptr, YxGetMachineGuid(&hr, key.Get()).GetBuffer());
    EXPECT_TRUE(FAILED(hr)) << Hex(hr);
    // A long text is read whole.
    std::wstring longText(3000, L'a');
    longText += L"-z";
    key.SetText(kCrypto, L"MachineGuid", longText.c_str());
    YxStrA guid = YxGetMachineGuid(&hr, key.Get());
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(3001u, guid.GetLength());
}

// Mutated copies of a valid value, of any type and length: a text or a clear
// failure, never more characters than the data holds.
TEST(MachineGuid, MutatedValuesGiveTextOrFailure)
{
    TestKey key(L"MachineGuidMutated");
    const wchar_t valid[] = L"6f1c2e3a-90ab-4cde-8f12-3456789abcde";
    const DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD, REG_NONE};
    uint32_t seed = 0x5EED1234;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    DWORD start = ::GetTickCount();
    for (int round = 0; round < 400 && ::GetTickCount() - start < 3000; ++round)
    {
        BYTE data[200];
        DWORD size = next() % sizeof(data);
        for (DWORD i = 0; i < size; ++i)
            data[i] = i < sizeof(valid) ? reinterpret_cast<const BYTE*>(valid)[i] : 0;
        for (int flips = next() % 6; flips > 0 && size; --flips)
            data[next() % size] = (BYTE)next();
        DWORD type = types[next() % (sizeof(types) / sizeof(types[0]))];
        key.Set(kCrypto, L"MachineGuid", type, data, size);
        HRESULT hr = E_UNEXPECTED;
        YxStrA guid = YxGetMachineGuid(&hr, key.Get());
        if (SUCCEEDED(hr))
        {
            EXPECT_EQ(S_OK, hr);
            // UTF-8 takes up to 3 bytes for a UTF-16 unit.
            EXPECT_LE(guid.GetLength(), size / 2 * 3) << round;
            EXPECT_EQ(nullptr, memchr(guid.GetBuffer(), '-', guid.GetLength())) << round;
        }
        else
            EXPECT_EQ(nullptr, guid.GetBuffer()) << round << " " << Hex(hr);
    }
}

TEST(MachineGuid, MachineHasOne)
{
    HRESULT hr = E_UNEXPECTED;
    YxStrA guid = YxGetMachineGuid(&hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(32u, guid.GetLength()) << guid.GetStr();
}

struct BiosCase
{
    const wchar_t* family;  // null: the value is missing
    const wchar_t* manufacturer;
    const wchar_t* version;
    const wchar_t* product;
    HRESULT hr;
    const wchar_t* text;  // null: no text
};

TEST(BiosDescription, NonEmptyTextsJoinedAndEmptyFamilyIsPc)
{
    const BiosCase cases[] = {
        {L"ThinkPad", L"LENOVO", L"1.42", L"20HR", S_OK, L"ThinkPad, LENOVO, 1.42, 20HR"},
        {L"", L"Acme", L"1.0", L"", S_OK, L"PC, Acme, 1.0"},
        {L"", L"", L"", L"", S_OK, L"PC"},
        {L"Fam", L"", L"", L"Box", S_OK, L"Fam, Box"},
        {nullptr, L"Acme", L"1.0", L"Box", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr},
        {L"Fam", L"Acme", nullptr, L"Box", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr},
        {L"Fam", L"Acme", L"1.0", nullptr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr},
    };
    int n = 0;
    for (const BiosCase& c : cases)
    {
        wchar_t name[32];
        swprintf(name, 32, L"Bios%d", ++n);
        TestKey key(name);
        const wchar_t* values[] = {c.family, c.manufacturer, c.version, c.product};
        const wchar_t* names[] = {L"SystemFamily", L"SystemManufacturer", L"SystemVersion", L"SystemProductName"};
        for (int i = 0; i < 4; ++i)
            if (values[i])
                key.SetText(kBios, names[i], values[i]);
        HRESULT hr = E_UNEXPECTED;
        YxStrW text = YxGetBiosDescription(&hr, key.Get());
        EXPECT_EQ(Hex(c.hr), Hex(hr)) << n;
        if (c.text)
            EXPECT_EQ(Narrow(c.text), Narrow(text.GetStr())) << n;
        else
            EXPECT_EQ(nullptr, text.GetBuffer()) << n;
    }
}

TEST(BiosDescription, MissingKeyGivesNotFound)
{
    TestKey key(L"BiosMissing");
    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, YxGetBiosDescription(&hr, key.Get()).GetBuffer());
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), Hex(hr));
    // The out result is optional.
    EXPECT_EQ(nullptr, YxGetBiosDescription(nullptr, key.Get()).GetBuffer());
}

}  // namespace
