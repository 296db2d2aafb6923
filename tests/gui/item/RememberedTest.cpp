// Remembered data and state: which items take part, the keys and value names
// in the state storage (a registry key here, as the program's `UI` key), the
// versions, the values kept only in memory, and a window that gets back what
// it saved.
#include "ItemTestHost.h"

#include "YxGenI/Registry.h"

#include <gtest/gtest.h>

#include <string>

using namespace yxit;

namespace {

// Checks which item values and states a window saves and gets back, reading the registry directly
// or opening a second window. SetUp makes a registry key of the test's own and hands it to one
// store, and Open loads a layout into a host that returns this store. A test puts numbers into the
// fake classes, calls SaveLoadRemembered with flags for data, state and direction, and then looks
// at the result. As the store belongs to the fixture, it outlives the hosts, so a later window
// finds what an earlier one saved.
class RememberedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test runs going on at the same time apart. Ids are reused, so the
        // delete that follows clears what an earlier run may have left under the same name.
        m_path = L"Software\\Velmora\\TavrelTests\\Remembered-" + std::to_wstring(::GetCurrentProcessId());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                   nullptr, &key, nullptr));
        YxP<IYxPropStg> stg;
        ASSERT_EQ(S_OK, YxRegistryCreate(key, KEY_ALL_ACCESS, stg.GetAddressOf()));
        // The local pointer lets go of the storage when SetUp returns, so the store has to hold a
        // reference of its own for the test's duration.
        store.SetStorage(stg.Get());
    }
    void TearDown() override
    {
        // The store gives up the storage before the key is deleted, so nothing can be written
        // through it afterwards.
        store.SetStorage(nullptr);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    // Whether the registry has the value under the key below the test's root.
    bool HasValue(const std::wstring& key, const wchar_t* value)
    {
        HKEY k = nullptr;
        // A key that cannot be opened counts as a missing value, so a false result does not tell
        // which of the two was absent.
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, (m_path + L"\\" + key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        // With no buffers passed, the query answers only whether the name exists; type and content
        // are not compared.
        bool found = ::RegQueryValueExW(k, value, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        ::RegCloseKey(k);
        return found;
    }
    // A host whose trees share the test's store.
    struct Host : TestHost
    {
        // Null until Open sets it, so a host loaded in another way remembers nothing in the test's
        // store.
        CGuiRememberStore* shared = nullptr;
        CGuiRememberStore* GetRemembered() override { return shared; }
    };
    // The window is looked up as "W", so each layout passed in needs an item with eid='W'. A
    // failure is recorded but does not stop the test, and the caller may get null.
    CGuiTop* Open(Host& host, const char* xml)
    {
        host.shared = &store;
        EXPECT_TRUE(host.AddLayout((std::string("<l>") + xml + "</l>").c_str()));
        CGuiTop* top = host.LoadTop("W");
        EXPECT_TRUE(top);
        return top;
    }
    // The cast is unchecked: the path has to lead to an existing item with class='fake'.
    FakeClass* ClassOf(CGuiTop* top, const char* path)
    {
        return static_cast<FakeClass*>(top->GetTopItem()->ResolvePath(path)->GetClass());
    }

    CGuiRememberStore store;
    std::wstring m_path;
};

// Counted from 0, the children run from LangFrom at 0 to Plain at 5, which gives the last one,
// without an id, index 6 and the name "fake#6". Adding or moving a child changes that name.
const char kTranslator[] = "<i eid='W' id='TranslaterWnd' class='fake' rememberScopeId='notepad'>"
                           "  <i id='LangFrom' class='fake' rememberData='yes'/>"
                           "  <i id='Provider' class='fake' rememberData='yes' rememberDataVer='2'/>"
                           "  <i id='Confirmed' class='fake' rememberDataOk='yes'/>"
                           "  <i id='Tabs' class='fake' statekind='7' rememberState='yes'/>"
                           "  <i id='Check' class='fake' stateisvalue='1' rememberState='yes'/>"
                           "  <i id='Plain' class='fake'/>"
                           "  <i class='fake' rememberData='yes'/>"
                           "</i>";

}  // namespace

TEST_F(RememberedTest, Save_UsesTheWindowKeyItsScopeTheDataKeyAndVersionedNames)
{
    Host host;
    // Declared after the host, the holder is destroyed before it, so the window goes while its
    // host still exists.
    TopHolder h;
    h.top = Open(host, kTranslator);
    ASSERT_TRUE(h.top);
    ClassOf(h.top, "LangFrom")->value = 1049;
    ClassOf(h.top, "Provider")->value = 3;
    ClassOf(h.top, "Confirmed")->value = 7;
    ClassOf(h.top, "Tabs")->state = 2;
    ClassOf(h.top, "Check")->value = 1;
    ClassOf(h.top, "Plain")->value = 5;
    // YX_QUI_REMEMBER_DATA_OK is left out here, which is why Confirmed is not written by this
    // first save.
    ASSERT_EQ(S_OK, h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_STATE | YX_QUI_REMEMBER_SAVE));

    EXPECT_TRUE(HasValue(L"TranslaterWnd.notepad\\Data", L"LangFrom"));
    // The version becomes part of the value name: Provider with version 2 is stored as
    // "Provider-2".
    EXPECT_TRUE(HasValue(L"TranslaterWnd.notepad\\Data", L"Provider-2"));
    EXPECT_FALSE(HasValue(L"TranslaterWnd.notepad\\Data", L"Provider"));
    // Saved only when the window closed with a true result.
    EXPECT_FALSE(HasValue(L"TranslaterWnd.notepad\\Data", L"Confirmed"));
    // States, and a check box's value, under the window key itself.
    EXPECT_TRUE(HasValue(L"TranslaterWnd.notepad", L"Tabs"));
    EXPECT_TRUE(HasValue(L"TranslaterWnd.notepad", L"Check"));
    EXPECT_FALSE(HasValue(L"TranslaterWnd.notepad\\Data", L"Check"));
    EXPECT_FALSE(HasValue(L"TranslaterWnd.notepad\\Data", L"Plain"));
    // An item without id is named by its class and index.
    EXPECT_TRUE(HasValue(L"TranslaterWnd.notepad\\Data", L"fake#6"));

    ASSERT_EQ(S_OK,
              h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_SAVE | YX_QUI_REMEMBER_DATA_OK));
    EXPECT_TRUE(HasValue(L"TranslaterWnd.notepad\\Data", L"Confirmed"));
}

TEST_F(RememberedTest, Load_GivesTheValuesBackAsValueChangesAndKeepsScopesApart)
{
    {
        Host host;
        TopHolder h;
        h.top = Open(host, kTranslator);
        ClassOf(h.top, "LangFrom")->value = 1049;
        ClassOf(h.top, "Tabs")->state = 2;
        h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_STATE | YX_QUI_REMEMBER_SAVE);
        YX_VAL v(YX_VALKIND_I32);
        // Reading from the store itself shows that the save worked before the next block relies on
        // it.
        HRESULT hr = store.GetValue(false, L"TranslaterWnd.notepad\\Data", L"LangFrom", &v);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(1049, v.data.i32);
    }
    {
        Host host;
        TopHolder h;
        h.top = Open(host, kTranslator);  // the same window again
        ASSERT_TRUE(h.top);
        host.calls.clear();
        h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_DATA_OK);
        EXPECT_EQ(1049, ClassOf(h.top, "LangFrom")->value);
        EXPECT_EQ(0, ClassOf(h.top, "Provider")->value);  // nothing stored: the default stays
        h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_STATE);
        EXPECT_EQ(2u, ClassOf(h.top, "Tabs")->state);
    }
    {
        // Another scope keeps a set of its own.
        Host host;
        TopHolder h;
        std::string other = kTranslator;
        // Both names have 7 letters, and the text occurs once in the layout. The window key
        // becomes TranslaterWnd.winword, where nothing is stored.
        other.replace(other.find("notepad"), 7, "winword");
        h.top = Open(host, other.c_str());
        h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_STATE);
        EXPECT_EQ(0, ClassOf(h.top, "LangFrom")->value);
        EXPECT_EQ(0u, ClassOf(h.top, "Tabs")->state);
    }
}

TEST_F(RememberedTest, Version_IgnoresAValueStoredBeforeIt)
{
    {
        Host host;
        TopHolder h;
        h.top = Open(host, "<i eid='W'><i id='Provider' class='fake' rememberData='yes'/></i>");
        ClassOf(h.top, "Provider")->value = 4;
        h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_SAVE);
        EXPECT_TRUE(HasValue(L"W\\Data", L"Provider"));  // no id: the window is named by its eid
    }
    Host host;
    TopHolder h;
    // The eid and so the key W\Data are the same as before, but the name looked up is now
    // "Provider-2". The 4 stored as "Provider" is not found, and the value stays 0.
    h.top = Open(host, "<i eid='W'><i id='Provider' class='fake' rememberData='yes' rememberDataVer='2'/></i>");
    h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA);
    EXPECT_EQ(0, ClassOf(h.top, "Provider")->value);
}

TEST_F(RememberedTest, MemoryLevel_KeepsTheValueInTheProcessOnly)
{
    const char xml[] = "<i eid='W'><i id='Pin' class='fake' secure='mem' rememberData='yes'/></i>";
    {
        Host host;
        TopHolder h;
        h.top = Open(host, xml);
        ClassOf(h.top, "Pin")->value = 1234;
        h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_SAVE);
    }
    EXPECT_FALSE(HasValue(L"W\\Data", L"Pin"));
    // The value is held by the store object, so the second window gets 1234 only because it shares
    // the same store.
    EXPECT_EQ(1u, store.GetMemoryCount());
    Host host;
    TopHolder h;
    h.top = Open(host, xml);
    h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA);
    EXPECT_EQ(1234, ClassOf(h.top, "Pin")->value);
}

TEST_F(RememberedTest, FirstUpdate_LoadsDataAndTheBindingSeesIt)
{
    {
        Host host;
        TopHolder h;
        h.top = Open(host, "<i eid='W'><i id='V' class='fake' rememberData='yes'/></i>");
        ClassOf(h.top, "V")->value = 42;
        h.item()->SaveLoadRemembered(YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_SAVE);
    }
    Host host;
    TopHolder h;
    h.top = Open(host, "<i eid='W'><i id='V' class='fake' rememberData='yes' value='Bound' "
                       "onchange='changed = Bound'/></i>");
    // The bag starts with 0, so a 42 found in it later must have come from the remembered value
    // through the binding.
    YxP<IYxDisp> data = MakeBag({{"Bound", 0}});
    h.item()->SetData(data.Get());
    // No explicit load is made here: opening the window has to do it. The data is set beforehand,
    // so the binding already has its target.
    h.top->Open();
    EXPECT_EQ(42, ClassOf(h.top, "V")->value);
    EXPECT_EQ(42, BagInt(data.Get(), "Bound"));
    EXPECT_EQ("42", host.Global("changed"));
    EXPECT_EQ(0u, h.top->State() & YX_QUI_TOP_PHASE_MASK);
}

TEST_F(RememberedTest, NoStorage_RemembersNothingButMemoryValues)
{
    store.SetStorage(nullptr);
    Host host;
    TopHolder h;
    h.top = Open(host, kTranslator);
    EXPECT_EQ(S_FALSE, h.item()->ResolvePath("LangFrom")->SaveLoadRemembered(YX_QUI_REMEMBER_DATA));
    YX_VAL v(YX_VALKIND_I32);
    // Without storage a stored read is an error, while a memory read only reports that nothing is
    // there.
    EXPECT_EQ(E_FAIL, store.GetValue(false, L"W", L"x", &v));
    EXPECT_EQ(S_FALSE, store.GetValue(true, L"W", L"x", &v));
}

TEST_F(RememberedTest, Store_WritesAndReadsThroughNestedKeys)
{
    YX_VAL v(YX_VALKIND_I32);
    v.data.i32 = 5;
    // Only the backslash divides keys: "A.b" is one key with "Data" below it.
    ASSERT_EQ(S_OK, store.SetValue(false, L"A.b\\Data", L"v", &v));
    EXPECT_TRUE(HasValue(L"A.b\\Data", L"v"));
    YX_VAL r(YX_VALKIND_I32);
    ASSERT_EQ(S_OK, store.GetValue(false, L"A.b\\Data", L"v", &r));
    EXPECT_EQ(5, r.data.i32);
    EXPECT_EQ(S_FALSE, store.GetValue(false, L"A.b\\Data", L"none", &r));
    // A missing key gives the same answer as a missing value.
    EXPECT_EQ(S_FALSE, store.GetValue(false, L"Nothing\\Here", L"v", &r));
}
