// A fake engine for the item tree's tests: templates from XML text, a DPI of
// choice, a real Lua script engine, and a fake item class that records the
// calls the tree makes and gives fixed natural sizes.
#pragma once

#include "Item.h"
#include "Layout.h"
#include "Remembered.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yxit {

class TestHost;
typedef HRESULT (*CGuiCreateFn)(CGuiItem* item, const char* className, CGuiItemClassBase** out);

// class='fake': natural size from `natural.x` / `natural.y`; records calls as
// "<id>:<operation>".
class FakeClass : public CGuiItemClassBase
{
public:
    explicit FakeClass(TestHost* host) : m_host(host) {}
    HRESULT Init() override;
    HRESULT OnChildLoaded(CGuiItem* child, uint32_t index) override;
    HRESULT OnChildrenLoaded() override;
    void MeasureContent(SIZE* size, bool widthToHeight) override;
    void GetLayoutInfo(const SIZE& offered, CGuiLayoutInfo* info) override;
    uint32_t GetValueKind() override { return YX_VALKIND_I32; }
    HRESULT GetValue(YX_VAL* v) override;
    HRESULT SetValue(YX_VAL* v) override;
    HRESULT GetText(YxStrW* out) override;
    void SetText(const wchar_t* text) override;
    void Update(uint32_t flags) override;
    bool GetColumns(uint32_t* n) override;
    // `statekind='7'` gives a remembered state, `stateisvalue='1'` a check box's rule.
    bool StateIsValue() override;
    uint32_t GetStateKind() override;
    HRESULT GetState(YX_VAL* v) override;
    HRESULT SetState(YX_VAL* v) override;
    uint32_t state = 0;
    HRESULT Draw(HDC, const RECT& rc) override;
    void OnSubtreeCreated(void*) override { Record("Created"); }
    bool HandleDispatch(void*) override;
    void ArrangeChildren(CGuiLayoutRequest* request, const POINT& origin, bool heightFirst) override;

    int32_t value = 0;
    bool refuseValues = false;  // SetValue answers S_FALSE
    std::wstring text;
    RECT extra = {0, 0, 0, 0};
    uint32_t columns = 0;

private:
    void Record(const char* op);
    TestHost* m_host;
};

class TestHost : public CGuiTreeHost
{
public:
    TestHost();
    ~TestHost();

    // Parses the layout text; its top-level <i eid> elements are templates.
    bool AddLayout(const char* xml);
    // A tree from the template of an eid (null on failure, hr set).
    CGuiTop* LoadTop(const char* eid, HRESULT* hr = nullptr);

    bool FindItemTemplate(const char* eid, pugi::xml_node* out) override;
    void ScaleByDpi(int axis, int32_t* value) override;
    HRESULT CreateItemClass(CGuiItem* item, const char* className, CGuiItemClassBase** out) override;
    IYxLuaScript* GetScript() override { return withScript ? m_script.Get() : nullptr; }
    bool GetTextPosition(const char* text, YxStrW* file, uint32_t* line, uint32_t* column) override;
    bool LookupLoc(CGuiItem* item, const char* id, YxStrA* value, YxStrW* chunkName) override;
    bool IsLogOpen() override { return true; }
    void LogLine(uint32_t level, const wchar_t* text) override;
    YxQuellixEngineWin* GetEngineWin() override { return win; }
    YxQuellixEngineLoop* GetLoop() override { return loop; }
    IYxDispNameResolver* GetScriptObjects() override { return nullptr; }
    void UpdateAllTops() override
    {
        ++updates;
        if (loop)
            loop->UpdateTopItems();
    }
    void TrackClick(CGuiItem*) override { ++tracked; }
    CGuiRememberStore* GetRemembered() override { return &remembered; }
    // A reversible protection: the value's 32-bit integer, each byte XORed
    // with the level plus 0x5A.
    HRESULT ProtectValue(CGuiItem* item, uint32_t level, YX_VAL* plain, YxBsob* out) override;
    HRESULT UnprotectValue(CGuiItem* item, uint32_t level, const BYTE* data, uint32_t count, YX_VAL* out) override;
    int protects = 0;
    // The wipe-on-free scope: how deep it is now, how often it was entered.
    void SecureFreeScope(bool enter) override
    {
        secureDepth += enter ? 1 : -1;
        if (enter)
            ++secureEntries;
    }
    int secureDepth = 0;
    int secureEntries = 0;

    // Runs Lua code in the script engine's globals and returns a global's
    // value as text ("" when nil).
    std::string Global(const char* name);
    void RunLua(const char* code);

    bool HasLog(const wchar_t* part) const;

    uint32_t dpi = 96;
    CGuiRememberStore remembered;
    // Real window classes for names other than "fake" when set.
    CGuiCreateFn realFactory = nullptr;
    YxQuellixEngineWin* win = nullptr;
    YxQuellixEngineLoop* loop = nullptr;
    bool withScript = true;
    std::map<std::string, std::string> loc;  // identifier -> Lua text
    std::vector<std::string> calls;
    std::vector<std::wstring> log;
    int updates = 0;
    int tracked = 0;
    std::vector<FakeClass*> classes;

private:
    struct LogSink : IYxLog
    {
        TestHost* host;
        STDMETHODIMP QueryInterface(REFIID, void** out) override
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
        void STDMETHODCALLTYPE Write(uint32_t, const wchar_t*, const wchar_t* message) override
        {
            host->log.push_back(message ? message : L"");
        }
        bool STDMETHODCALLTYPE IsOpen() override { return true; }
    };
    LogSink m_sink;
    std::vector<std::unique_ptr<pugi::xml_document>> m_docs;
    YxP<IYxLuaScript> m_script;
};

// A property bag as a script object, with 32-bit integer members.
YxP<IYxDisp> MakeBag(std::initializer_list<std::pair<const char*, int32_t>> members);
int32_t BagInt(IYxDisp* bag, const char* name);

// Holds a tree for a test's scope.
struct TopHolder
{
    CGuiTop* top = nullptr;
    ~TopHolder()
    {
        if (top)
            top->Release();
    }
    CGuiItem* item() { return top->GetTopItem(); }
};

}  // namespace yxit
