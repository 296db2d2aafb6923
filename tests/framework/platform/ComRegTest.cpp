// COM registration: the key layout under HKEY_CLASSES_ROOT, written and taken
// out twice each, the threading models, the derived texts, and a class object's
// own UpdateRegistry. Wine's HKEY_CLASSES_ROOT is HKLM's classes only, so each
// test points the root at a key of its own under HKCU (RegOverridePredefKey)
// and restores it afterwards.
#include "YxGenI/ComReg.h"

#include "YxGenI/Chksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const CLSID kClsid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// The text form of kClsid. The first two bytes of its last array, 0x01 and 0x23, form the fourth
// group, and the other six form the fifth.
const wchar_t kClsidText[] = L"{12345678-9ABC-DEF0-0123-456789ABCDEF}";

// A class description whose fields each test case can change. It lives on the test's stack, so
// AddRef and Release return a constant and nothing ever deletes it.
class FakeClass : public IYxClassInfo
{
public:
    uint32_t flags = 0;
    // The high word is the major version and the low word the minor: 0x10000 is written as 1.0 and
    // 0x20003 as 2.3.
    uint32_t version = 0x10000;
    const wchar_t* name = L"YxProcessDispatchAPI";
    const wchar_t* description = L"Dispatch API";

    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    const CLSID* STDMETHODCALLTYPE GetClsid() override { return &kClsid; }
    uint32_t STDMETHODCALLTYPE GetClassFlags() override { return flags; }
    HRESULT STDMETHODCALLTYPE GetClassInfo(YX_CLASS_INFO* info) override
    {
        // The caller states the size of its struct in cbSize before the call; a size under 16 is
        // refused before any field is written.
        if (info->cbSize < 16)
            return E_FAIL;
        info->version = version;
        info->className = name;
        info->description = description;
        return S_OK;
    }
};

class ComReg : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps two test programs that run at the same time from sharing, and
        // deleting, one key.
        root = L"Software\\Classes\\TavrelComRegTest" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &override, nullptr));
        // From here on, this process reaches the test key through HKEY_CLASSES_ROOT. If the
        // redirection fails, the assertion ends the test before its body can write to the real
        // classes.
        ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CLASSES_ROOT, override));
    }
    void TearDown() override
    {
        // Null puts the predefined key back. This comes first, so that HKEY_CLASSES_ROOT does not
        // refer to a key that is being closed and deleted.
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegCloseKey(override);
        RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
    }

    // A REG_SZ value under the test root; "(none)" when the key or value is missing.
    std::wstring Value(const std::wstring& key, const wchar_t* name = nullptr)
    {
        wchar_t buf[512];
        DWORD size = sizeof(buf), type = 0;
        std::wstring path = root + L"\\" + key;
        // Every type is let through, so a value of the wrong type is reported by the check below
        // instead of passing for a missing one.
        LONG rc = RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY, &type, buf, &size);
        if (rc != ERROR_SUCCESS)
            return L"(none)";
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), type) << std::string(key.begin(), key.end());
        return buf;
    }
    bool Exists(const std::wstring& key)
    {
        HKEY k;
        std::wstring path = root + L"\\" + key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }

    std::wstring root;
    HKEY override = nullptr;
    YX_COM_REG_INFO info = {L"Tavrel", L"C:\\Program Files\\Tavrel\\Tavrel.exe"};
};

TEST_F(ComReg, RegisterTwiceAndUnregisterTwice_TheKeyLayout)
{
    FakeClass cls;
    // The second round writes over keys that already exist and must report S_OK and leave the same
    // layout.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(S_OK, YxComRegisterClass(&info, &cls, TRUE)) << round;
        const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
        struct Row
        {
            std::wstring key;
            const wchar_t* name;
            std::wstring data;
        } rows[] = {
            {L"Tavrel.YxProcessDispatchAPI.1", nullptr, L"Dispatch API 1.0"},
            {L"Tavrel.YxProcessDispatchAPI.1\\CLSID", nullptr, kClsidText},
            {L"Tavrel.YxProcessDispatchAPI", nullptr, L"Dispatch API 1.0"},
            {L"Tavrel.YxProcessDispatchAPI\\CurVer", nullptr, L"Tavrel.YxProcessDispatchAPI.1"},
            {L"Tavrel.YxProcessDispatchAPI\\CLSID", nullptr, kClsidText},
            {clsidKey, nullptr, L"Dispatch API 1.0"},
            {clsidKey + L"\\ProgID", nullptr, L"Tavrel.YxProcessDispatchAPI.1"},
            {clsidKey + L"\\VersionIndependentProgID", nullptr, L"Tavrel.YxProcessDispatchAPI"},
            // An empty default value, not a key without one.
            {clsidKey + L"\\NotInsertable", nullptr, L""},
            {clsidKey + L"\\InProcServer32", nullptr, L"C:\\Program Files\\Tavrel\\Tavrel.exe"},
            {clsidKey + L"\\InProcServer32", L"ThreadingModel", L"(none)"},
        };
        for (const Row& r : rows)
            EXPECT_EQ(r.data, Value(r.key, r.name)) << std::string(r.key.begin(), r.key.end()) << " round " << round;
    }
    // In the second round nothing is left to delete, and that must still count as success.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(S_OK, YxComRegisterClass(&info, &cls, FALSE)) << round;
        EXPECT_FALSE(Exists(L"Tavrel.YxProcessDispatchAPI.1"));
        EXPECT_FALSE(Exists(L"Tavrel.YxProcessDispatchAPI"));
        EXPECT_FALSE(Exists(std::wstring(L"CLSID\\") + kClsidText));
    }
}

TEST_F(ComReg, ThreadingModelsAndDerivedTexts)
{
    // Flags 1, 2 and 3 select Apartment, Both and Free; 0, 4 and 5 write no model. The versioned
    // name uses the major number only, so 0x20003 gives Tavrel.X.2 while the text ends in 2.3. An
    // empty description still leaves the space before the number.
    struct Case
    {
        uint32_t flags;
        uint32_t version;
        const wchar_t* description;
        const wchar_t* model;
        const wchar_t* versioned;
        const wchar_t* text;
    } cases[] = {
        {0, 0x10000, L"Dispatch API", L"(none)", L"Tavrel.X.1", L"Dispatch API 1.0"},
        {1, 0x10000, L"D", L"Apartment", L"Tavrel.X.1", L"D 1.0"},
        {2, 0x20003, L"D", L"Both", L"Tavrel.X.2", L"D 2.3"},
        {3, 0x10000, L"D", L"Free", L"Tavrel.X.1", L"D 1.0"},
        {4, 0x10000, L"D", L"(none)", L"Tavrel.X.1", L"D 1.0"},
        {5, 0x10000, L"D", L"(none)", L"Tavrel.X.1", L"D 1.0"},
        {0, 0x10000, L"", L"(none)", L"Tavrel.X.1", L" 1.0"},
    };
    for (const Case& c : cases)
    {
        FakeClass cls;
        cls.name = L"X";
        cls.flags = c.flags;
        cls.version = c.version;
        cls.description = c.description;
        ASSERT_EQ(S_OK, YxComRegisterClass(&info, &cls, TRUE));
        std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
        EXPECT_EQ(c.model, Value(clsidKey + L"\\InProcServer32", L"ThreadingModel")) << c.flags;
        EXPECT_EQ(c.versioned, Value(L"Tavrel.X\\CurVer")) << c.flags;
        EXPECT_EQ(c.text, Value(L"Tavrel.X")) << c.flags;
        EXPECT_EQ(c.text, Value(clsidKey)) << c.flags;
        // Removes the keys before the next case. Otherwise the model Free, written for flags 3,
        // could still be there when flags 4 expects none.
        ASSERT_EQ(S_OK, YxComRegisterClass(&info, &cls, FALSE));
    }
    FakeClass cls;
    EXPECT_EQ(E_INVALIDARG, YxComRegisterClass(nullptr, &cls, TRUE));
    EXPECT_EQ(E_INVALIDARG, YxComRegisterClass(&info, nullptr, TRUE));
}

TEST_F(ComReg, SetKeyValue_SubkeysNamesAndNullTexts)
{
    HKEY k = override;
    // One call creates both levels of the path.
    EXPECT_EQ(S_OK, YxComSetKeyValue(k, L"A\\B", nullptr, L"deep"));
    EXPECT_EQ(L"deep", Value(L"A\\B"));
    // A null text for the default value is stored as an empty string. For a named value, as with D
    // below, the key is created but no value is written.
    EXPECT_EQ(S_OK, YxComSetKeyValue(k, L"C", nullptr, nullptr));
    EXPECT_EQ(L"", Value(L"C"));
    EXPECT_EQ(S_OK, YxComSetKeyValue(k, L"C", L"Named", L"v"));
    EXPECT_EQ(L"v", Value(L"C", L"Named"));
    EXPECT_EQ(S_OK, YxComSetKeyValue(k, L"D", L"Nothing", nullptr));
    EXPECT_TRUE(Exists(L"D"));
    EXPECT_EQ(L"(none)", Value(L"D", L"Nothing"));
    // Without a subkey the value goes into the given key itself, which the empty path in the next
    // line reads.
    EXPECT_EQ(S_OK, YxComSetKeyValue(k, nullptr, L"Here", L"own"));
    EXPECT_EQ(L"own", Value(L"", L"Here"));
    // The parent stays open: it still takes values.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(k, L"After", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4));
    EXPECT_EQ(E_INVALIDARG, YxComSetKeyValue(nullptr, L"X", nullptr, L"x"));
}

TEST_F(ComReg, ClassObject_UpdateRegistryRegistersItsOwnClass)
{
    // The class object supplies its own class description here, so the test passes only the
    // program's info and whether to register or remove.
    YxObjEp* ep = YxChksumMd5::YxGetClassObject();
    ASSERT_EQ(S_OK, ep->UpdateRegistry(&info, true));
    // The same text as in the case with an empty description above: no words, then the space and
    // the version.
    EXPECT_EQ(L" 1.0", Value(L"Tavrel.YxChksumMd5"));
    EXPECT_EQ(L"{6EF02C6A-A406-414E-99B6-AB7297A93EC9}", Value(L"Tavrel.YxChksumMd5\\CLSID"));
    EXPECT_EQ(L"C:\\Program Files\\Tavrel\\Tavrel.exe",
              Value(L"CLSID\\{6EF02C6A-A406-414E-99B6-AB7297A93EC9}\\InProcServer32"));
    // Removal must take out both branches, the one under the program name and the one under CLSID.
    EXPECT_EQ(S_OK, ep->UpdateRegistry(&info, false));
    EXPECT_FALSE(Exists(L"Tavrel.YxChksumMd5"));
    EXPECT_FALSE(Exists(L"CLSID\\{6EF02C6A-A406-414E-99B6-AB7297A93EC9}"));
}

}  // namespace
