// Item paths in the three modes across owned top windows, and usage
// tracking reaching the host for items marked `track`.
#include "ItemPath.h"

#include "ItemTestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using yxit::TestHost;

// The unnamed panels matter most here. BtnOK and the id-less item beside it sit in the first
// panel, so the named mode has to spell them by class and position as fake#0 and fake#1. General
// and the panels carry no track mark, which gives the tracking test an item to be refused.
const char kLayouts[] =
    "<l>"
    "<i eid='Root'><i id='Tray' class='fake'/></i>"
    "<i eid='SettingsWindow' class='fake' track='true'>"
    "  <i class='fake'><i id='BtnOK' class='fake' track='true'/><i class='fake' track='true'/></i>"
    "  <i class='fake'><i id='General' class='fake'/></i>"
    "</i>"
    "<i class='fake'/>"
    "</l>";

// Stands in for the engine callback and keeps each tracking call as one string of kind and path,
// so a test can compare the whole sequence at once.
struct Tracker : IYxQuellixEngineCb
{
    std::vector<std::string> calls;
    STDMETHODIMP QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The tracker is a local variable of the test, so the counts are constants and Release never
    // deletes anything.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE TrackScreen(const char* p) override { return Add("screen ", p); }
    HRESULT STDMETHODCALLTYPE TrackScreenPage(const char* p) override { return Add("page ", p); }
    HRESULT STDMETHODCALLTYPE TrackClick(const char* p) override { return Add("click ", p); }
    HRESULT STDMETHODCALLTYPE CreateObject(const wchar_t*, IUnknown*, REFIID, void**, uint32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ProtectData(IUnknown*, eQuellixEngine_SecureDataLevel, bool, const BYTE*, uint32_t,
                                          CYxCryptDataBlob*) override
    {
        return E_NOTIMPL;
    }
    IUnknown* STDMETHODCALLTYPE GetSecureCtx(IUnknown*) override { return nullptr; }
    HRESULT STDMETHODCALLTYPE SecureFreeScope(bool) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SecureFreeRegister(void*, YxWiperFn) override { return S_FALSE; }

private:
    HRESULT Add(const char* what, const char* path)
    {
        calls.push_back(std::string(what) + path);
        return S_OK;
    }
};

// Builds the same dialog template twice: once owned by the tray item, once without an owner. The
// owned tree gives paths that start with the owner's path and a ^, while the free tree's paths
// start at the dialog itself.
class ItemPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once, and the pointers not yet set stay null, which is
        // why TearDown tests each one.
        ASSERT_TRUE(host.AddLayout(kLayouts));
        root = host.LoadTop("Root");
        ASSERT_TRUE(root);
        tray = root->GetTopItem()->GetChild(0);
        // The dialog loaded by the tray item, which owns it.
        pugi::xml_node tpl;
        ASSERT_TRUE(host.FindItemTemplate("SettingsWindow", &tpl));
        // LoadTop passes no owner, so the owned dialog is created and loaded by hand. The tray
        // argument is what links its paths to the Root window.
        ASSERT_EQ(CGuiTop::Create(&host, tray, &owned), S_OK);
        ASSERT_EQ(owned->Load(tpl), S_OK);
        free = host.LoadTop("SettingsWindow");
        ASSERT_TRUE(free);
    }
    void TearDown() override
    {
        // The owned dialog is released before root, because it was created with a pointer to an
        // item inside root's tree.
        for (CGuiTop* t : {free, owned, root})
            if (t)
                t->Release();
    }
    // Also checks that the call succeeds, so an item without a path in the chosen mode must give
    // S_OK and an empty string, not an error. A null buffer counts as that empty string.
    std::string Path(CGuiItem* item, uint32_t mode, const char* suffix = nullptr, CGuiItem* stop = nullptr)
    {
        YxStrA out;
        EXPECT_EQ(YxQuellixGetItemPath(item, stop, suffix, mode, &out), S_OK);
        return out.GetBuffer() ? out.GetBuffer() : "";
    }

    TestHost host;
    CGuiTop* root = nullptr;
    CGuiTop* owned = nullptr;
    CGuiTop* free = nullptr;
    CGuiItem* tray = nullptr;
};

TEST_F(ItemPaths, ModesAcrossOwnedTopWindows)
{
    CGuiItem* dialog = owned->GetTopItem();
    CGuiItem* panel = dialog->GetChild(0);
    CGuiItem* ok = panel->GetChild(0);
    CGuiItem* unnamed = panel->GetChild(1);
    // General is under the second panel of the free dialog, so its expected path has neither an
    // owner part nor a panel name.
    CGuiItem* general = free->GetTopItem()->GetChild(1)->GetChild(0);
    struct
    {
        const char* what;
        CGuiItem* item;
        uint32_t mode;
        const char* suffix;
        const char* path;
    } cases[] = {
        {"owned button", ok, YX_QUI_PATH_IDS, nullptr, "Root\\Tray^SettingsWindow\\BtnOK"},
        {"the top item itself", dialog, YX_QUI_PATH_IDS, nullptr, "SettingsWindow"},
        {"tab page of a free dialog", general, YX_QUI_PATH_IDS, nullptr, "SettingsWindow\\General"},
        {"unnamed panel skipped, named in mode 1", ok, YX_QUI_PATH_NAMED, nullptr,
         "Root\\Tray^SettingsWindow\\fake#0.BtnOK"},
        {"no own id: empty in mode 0", unnamed, YX_QUI_PATH_IDS, "v", ""},
        {"mode 2 falls back to mode 1", unnamed, YX_QUI_PATH_TRACK, nullptr,
         "Root\\Tray^SettingsWindow\\fake#0.fake#1"},
        {"mode 2 keeps mode 0 when it has one", ok, YX_QUI_PATH_TRACK, nullptr, "Root\\Tray^SettingsWindow\\BtnOK"},
        {"suffix", ok, YX_QUI_PATH_IDS, "Checked", "Root\\Tray^SettingsWindow\\BtnOK.Checked"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Path(c.item, c.mode, c.suffix), c.path) << c.what;
    // With the tray as stop item the walk up ends before the tray is added, so the Root\Tray^ part
    // of the first case disappears and only the dialog's own part stays.
    EXPECT_EQ(Path(ok, YX_QUI_PATH_IDS, nullptr, tray), "SettingsWindow\\BtnOK") << "the stop item adds nothing";
    YxStrA out;
    EXPECT_EQ(YxQuellixGetItemPath(nullptr, nullptr, nullptr, 0, &out), E_INVALIDARG);
}

TEST_F(ItemPaths, TrackingReachesTheHostForTrackedItemsOnly)
{
    Tracker tracker;
    CGuiItem* dialog = owned->GetTopItem();
    CGuiItem* ok = dialog->GetChild(0)->GetChild(0);
    CGuiItem* unnamed = dialog->GetChild(0)->GetChild(1);
    EXPECT_EQ(YxQuellixTrackItem(&tracker, YX_QUI_TRACK_SCREEN, dialog, nullptr), S_OK);
    EXPECT_EQ(YxQuellixTrackItem(&tracker, YX_QUI_TRACK_CLICK, ok, nullptr), S_OK);
    EXPECT_EQ(YxQuellixTrackItem(&tracker, YX_QUI_TRACK_CLICK, unnamed, "Value"), S_OK);
    // Refusal is S_FALSE, a success code, so callers that use SUCCEEDED do not see an untracked
    // item as an error.
    EXPECT_EQ(YxQuellixTrackItem(&tracker, YX_QUI_TRACK_PAGE, free->GetTopItem()->GetChild(1)->GetChild(0), nullptr),
              S_FALSE)
        << "not marked track";
    EXPECT_EQ(YxQuellixTrackItem(nullptr, YX_QUI_TRACK_CLICK, ok, nullptr), S_FALSE) << "no host";
    // The full list is compared, so the refused General call must have left no entry. The unnamed
    // item shows the fallback to class names, with the suffix Value added after a dot.
    EXPECT_EQ(tracker.calls, std::vector<std::string>({"screen SettingsWindow",
                                                       "click Root\\Tray^SettingsWindow\\BtnOK",
                                                       "click Root\\Tray^SettingsWindow\\fake#0.fake#1.Value"}));
}

}  // namespace
