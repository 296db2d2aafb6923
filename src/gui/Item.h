// The item tree: one CGuiItem per <i> element of a layout, built from the
// element, its templates (`base`) and the overrides of its ancestors (`ib`),
// with its layout numbers, its class, its compiled attributes and its
// children. A tree belongs to its top object (CGuiTop), which lives as long
// as anything holds a reference to any item of it.
//
// Children are allocated one by one and the child array holds pointers, so
// an item keeps its address while its parent's array grows: events and
// classes may hold item pointers across a reload of the children.
#pragma once

#include "ItemClass.h"
#include "MsgLoop.h"
#include "script/LuaScript.h"

#include "YxGenI/SmartPtr.h"
#include "YxGenI/Str.h"
#include "YxGenI/Val.h"

#include <pugixml.hpp>

#include <memory>
#include <vector>

class CGuiItem;
class CGuiTop;
class CGuiRememberStore;
class CGuiItemScript;

// Item flags.
#define YX_QUI_ITEM_WIDTH_GIVEN 0x001u
#define YX_QUI_ITEM_HEIGHT_GIVEN 0x002u
#define YX_QUI_ITEM_RESIZE_X 0x004u
#define YX_QUI_ITEM_RESIZE_Y 0x008u
#define YX_QUI_ITEM_ALIGN_X_SHIFT 4
#define YX_QUI_ITEM_ALIGN_Y_SHIFT 6
#define YX_QUI_ITEM_LAYOUT_SHIFT 8
#define YX_QUI_ITEM_VISIBLE 0x400u
#define YX_QUI_ITEM_ENABLED 0x800u
#define YX_QUI_ITEM_NEW_FLAGS 0x0D00u

#define YX_QUI_ALIGN_START 0u
#define YX_QUI_ALIGN_CENTER 1u
#define YX_QUI_ALIGN_END 2u

#define YX_QUI_LAYOUT_NONE 0u
#define YX_QUI_LAYOUT_STACKED 1u
#define YX_QUI_LAYOUT_GRID 2u
#define YX_QUI_LAYOUT_CLASS 3u

// Physical state bits.
#define YX_QUI_PHYS_SHOWN 0x1u
#define YX_QUI_PHYS_ENABLED 0x2u

// Update pass flags.
#define YX_QUI_PASS_VISIBLE 0x1u
#define YX_QUI_PASS_VALUE 0x2u
#define YX_QUI_PASS_PLACEMENT 0x10000u
#define YX_QUI_PASS_INIT 0x40000000u

// Attribute kinds of CompileAttr.
#define YX_QUI_ATTR_STATEMENTS 0u
#define YX_QUI_ATTR_TARGET 1u
#define YX_QUI_ATTR_EXPRESSION 2u
#define YX_QUI_ATTR_SETTABLE 3u

// A `base` chain that comes back to a template it passed (ERROR_CIRCULAR_DEPENDENCY).
#define YX_E_QUI_BASE_CYCLE ((HRESULT)0x80070423)

// What the tree needs of the engine.
struct CGuiTreeHost
{
    // The template of an eid among the loaded layouts.
    virtual bool FindItemTemplate(const char* eid, pugi::xml_node* out) = 0;
    // Lengths at 96 DPI to the screen's (axis 0 x, 1 y).
    virtual void ScaleByDpi(int axis, int32_t* value) = 0;
    // The item-class factory for a `class` value no ancestor made.
    virtual HRESULT CreateItemClass(CGuiItem* item, const char* className, CGuiItemClassBase** out) = 0;
    // Null: attributes are read as their literal text.
    virtual IYxLuaScript* GetScript() = 0;
    // Where an attribute's value text sits in its layout file (for chunk
    // names); false when unknown.
    virtual bool GetTextPosition(const char* text, YxStrW* file, uint32_t* line, uint32_t* column) = 0;
    // A localised value (Lua text) of an identifier, looked up from the item.
    virtual bool LookupLoc(CGuiItem* item, const char* id, YxStrA* value, YxStrW* chunkName) = 0;
    virtual bool IsLogOpen() = 0;
    virtual void LogLine(uint32_t level, const wchar_t* text) = 0;
    // The window part (null without one).
    virtual YxQuellixEngineWin* GetEngineWin() = 0;
    // The message loop and queue (null without one).
    virtual YxQuellixEngineLoop* GetLoop() = 0;
    // The engine's script objects (`ui`, `sys`, ...), asked at the top item.
    virtual IYxDispNameResolver* GetScriptObjects() = 0;
    // Every top item is brought up to date (after an event).
    virtual void UpdateAllTops() = 0;
    // A click or value change on an item marked `track`.
    virtual void TrackClick(CGuiItem* item) = 0;
    // Remembered values and states (null: nothing is remembered).
    virtual CGuiRememberStore* GetRemembered() = 0;
    // The secured form of a value by level (the engine's secured-data call),
    // and back to a value of the kind set in out.
    virtual HRESULT ProtectValue(CGuiItem* item, uint32_t level, YX_VAL* plain, YxBsob* out) = 0;
    virtual HRESULT UnprotectValue(CGuiItem* item, uint32_t level, const BYTE* data, uint32_t count, YX_VAL* out) = 0;
    // Enters (true) or leaves the application's wipe-on-free scope: the heap
    // blocks freed inside it are zeroed first. Nothing without an application.
    virtual void SecureFreeScope(bool /*enter*/) {}

protected:
    ~CGuiTreeHost() {}
};

// The application's wipe-on-free scope for as long as the object lives
// (entered only when `on`).
class CGuiSecureFreeScope
{
public:
    CGuiSecureFreeScope(CGuiTreeHost* host, bool on) : m_host(on ? host : nullptr)
    {
        if (m_host)
            m_host->SecureFreeScope(true);
    }
    ~CGuiSecureFreeScope()
    {
        if (m_host)
            m_host->SecureFreeScope(false);
    }
    CGuiSecureFreeScope(const CGuiSecureFreeScope&) = delete;
    CGuiSecureFreeScope& operator=(const CGuiSecureFreeScope&) = delete;

private:
    CGuiTreeHost* m_host;
};

// Writes a formatted line when the host's log is open (component "Ui").
void CGuiLog(CGuiTreeHost* host, uint32_t level, const wchar_t* format, ...);

// The layout cache of an item.
struct CGuiLayoutCache
{
    int32_t minCx, minCy, prefCx, prefCy;
    uint8_t scaleX, scaleY;
    uint32_t flags;
};

// The secured value of an item marked `secure`: the plain value last seen and
// its protected bytes, which are all that leaves the item.
struct CGuiSecureHolder
{
    uint32_t level = 10;  // CURUSER
    YX_VAL plain;
    YxBsob protectedBytes;
    uint32_t flags = 0;
};

// One compiled attribute.
struct CGuiAttr
{
    YxStrA name;
    YxP<IYxLuaChunk> chunk;
    uint32_t flags;  // bit 0 constant, bit 1 inactive
    YX_VAL cached;
};
#define YX_QUI_ATTR_CONST 0x1u
#define YX_QUI_ATTR_INACTIVE 0x2u

class CGuiItem
{
public:
    explicit CGuiItem(CGuiTop* top);
    ~CGuiItem();
    CGuiItem(const CGuiItem&) = delete;
    CGuiItem& operator=(const CGuiItem&) = delete;

    // --- building ---
    // Builds the item and its subtree from its element. S_FALSE: `load` said
    // false (the caller drops the item).
    HRESULT Load(const pugi::xml_node& element);
    // Resizes the child array (new children are fresh items) and relinks
    // every child; recursive: the grandchildren too.
    HRESULT SetChildCount(uint32_t count, bool recursive);

    // --- definitions and literal attributes ---
    // The first definition's attribute of a dotted name, through <at> child
    // elements when the plain name is missing; empty when none.
    pugi::xml_attribute FindDefAttr(const char* name) const;
    // Its text, "" when absent.
    const char* GetDefText(const char* name) const;
    const std::vector<pugi::xml_node>& GetDefinitions() const { return m_defs; }

    // --- attributes ---
    HRESULT CompileAttrs();
    // S_OK compiled; 1 nothing compiled (no script engine, compiled already,
    // empty text, missing localisation, syntax error); or a failure.
    HRESULT CompileAttr(const char* name, uint32_t kind, bool once);
    // Whether the attribute exists; hr (optional) the run's result. A run
    // that fails leaves value as it was.
    bool RunAttr(const char* name, bool get, YX_VAL* value, IYxDisp* data, bool resetMissing = false,
                 HRESULT* hr = nullptr);
    bool IsAttrCompiled(const char* name) const;
    // Runs the attribute, or converts its literal text to the kind set in
    // value. found (optional) tells whether either answered.
    HRESULT EvalAttr(const char* name, bool get, YX_VAL* value, IYxDisp* data = nullptr, bool* found = nullptr);
    // Boolean / integer / text readers over EvalAttr; a value of the wrong
    // kind gives a warning and the default.
    bool EvalBool(const char* name, bool def, IYxDisp* data = nullptr);

    // --- events and passes ---
    void FireInit(uint32_t flags);
    void OnEvent(int32_t id, YX_VAL* value);
    void FireOnEvent(IYxDisp* data);
    void FireOnTimer(IYxDisp* data);
    bool OnApplyTree(IYxDisp* data);
    void MarkDirty(bool dirty = true);

    // --- tree ---
    CGuiItem* GetParent() const { return m_parent; }
    CGuiItem* GetTop();
    CGuiTop* GetTopObject() const { return m_topObj; }
    CGuiTreeHost* GetHost() const;
    uint32_t GetChildCount() const { return static_cast<uint32_t>(m_children.size()); }
    CGuiItem* GetChild(uint32_t i) const { return i < m_children.size() ? m_children[i].get() : nullptr; }
    int32_t GetIndexInParent() const;
    CGuiItem* ResolvePath(const char* path);
    const char* GetId() const { return GetDefText("id"); }
    // The ids below the top, joined by "."; with unnamed: "class#index" for
    // items without id.
    HRESULT GetIdPath(YxStrA* out, bool nameUnnamed) const;
    CGuiItemClassBase* GetClass() const { return m_class; }
    // The item's script face (no reference added).
    IYxDisp* GetScript();
    // Replaces the class (tests and classes that create children's classes).
    void SetClass(CGuiItemClassBase* cls);

    // --- walks over the subtree ---
    // The innermost item under the point (item coordinates; later children
    // are on top), then it or its nearest ancestor with an active onclick.
    CGuiItem* HitTestClickable(POINT pt);
    // Paints the windowless items of a shown subtree; S_FALSE when the item
    // is not shown or (with includeSelf) has a window of its own.
    HRESULT PaintWindowless(HDC dc, POINT origin, bool includeSelf);
    // The class, then the children from the last, until one handles it.
    bool DispatchToSubtree(void* arg);
    // The children first, then the item's own class.
    void BroadcastToSubtree(void* arg);

    // --- remembered data and state (Remembered.cpp) ---
    // The item and then its children; the first failure, S_FALSE when
    // nothing was remembered.
    HRESULT SaveLoadRemembered(uint32_t flags);

    // --- value and state ---
    HRESULT GetValue(YX_VAL* value);
    HRESULT SetValue(YX_VAL* value);
    uint32_t GetValueKind();
    void SetVisible(bool visible);
    void SetEnable(bool enable);
    bool IsVisible() const { return (m_flags & YX_QUI_ITEM_VISIBLE) != 0; }
    bool IsEnabled() const { return (m_flags & YX_QUI_ITEM_ENABLED) != 0; }
    bool IsShown() const { return (m_phys & YX_QUI_PHYS_SHOWN) != 0; }
    bool IsEnabledPhys() const { return (m_phys & YX_QUI_PHYS_ENABLED) != 0; }
    IYxDisp* GetData() const { return m_data.Get(); }
    void SetData(IYxDisp* data) { m_data.Assign(data); }
    // The data object of the item or of its nearest ancestor that has one.
    IYxDisp* FindData() const;

    // --- layout (Layout.cpp) ---
    void ArrangeItem(CGuiLayoutRequest* request, bool heightFirst);
    void Measure(CGuiLayoutRequest* request, bool heightFirst);
    void SetSize(int32_t cx, int32_t cy, bool heightFirst);
    bool ApplyDefSize();
    void InvalidateLayout();
    const CGuiLayoutCache& GetLayoutCache();
    uint32_t GetArrangeColumns(uint32_t count);
    uint32_t GetLayoutMode() const { return (m_flags >> YX_QUI_ITEM_LAYOUT_SHIFT) & 3u; }
    // Classes that arrange their children themselves set the class-defined mode.
    void SetLayoutMode(uint32_t mode)
    {
        m_flags = (m_flags & ~(3u << YX_QUI_ITEM_LAYOUT_SHIFT)) | ((mode & 3u) << YX_QUI_ITEM_LAYOUT_SHIFT);
    }
    uint32_t GetAlignX() const { return (m_flags >> YX_QUI_ITEM_ALIGN_X_SHIFT) & 3u; }
    uint32_t GetAlignY() const { return (m_flags >> YX_QUI_ITEM_ALIGN_Y_SHIFT) & 3u; }
    bool HasLayoutCache() const { return m_cache != nullptr; }
    // The level of a secure item; -1 for others.
    int32_t GetSecureLevel() const { return m_secure ? static_cast<int32_t>(m_secure->level) : -1; }

    // Layout numbers, public for the layout, the classes and tests.
    SIZE size = {0, 0};
    POINT pos = {0, 0};
    SIZE requested = {0, 0};
    SIZE minimum = {0, 0};
    SIZE maximum = {0x7FFF, 0x7FFF};
    SIZE step = {0, 0};
    RECT shift = {0, 0, 0, 0};
    RECT margin = {0, 0, 0, 0};
    uint8_t scaleX = 0, scaleY = 0;
    uint32_t m_flags = YX_QUI_ITEM_NEW_FLAGS;
    uint32_t m_phys = YX_QUI_PHYS_SHOWN | YX_QUI_PHYS_ENABLED;

private:
    friend class CGuiTop;
    HRESULT ReadLayoutAttrs();
    HRESULT CreateClass();
    bool ReadInt(const char* name, int32_t min, int32_t max, int32_t* value);
    HRESULT LoadChildren();
    HRESULT RememberOne(uint32_t flags);
    CGuiAttr* FindAttr(const char* name);
    void Relink(bool recursive);
    void PropagateShown(bool shown);
    void PropagateEnabled(bool enabled);
    void ArrangeLeaf(CGuiLayoutRequest* request, bool heightFirst);
    bool ArrangeSingle(CGuiLayoutRequest* request, const POINT& origin, bool heightFirst);
    void ArrangeStack(CGuiLayoutRequest* request, const POINT& origin, bool heightFirst);
    void ArrangeGrid(CGuiLayoutRequest* request, const POINT& origin, bool heightFirst);
    void PositionInCell(const SIZE& cell, const POINT& origin);

    CGuiTop* m_topObj;
    CGuiItem* m_parent = nullptr;
    std::vector<pugi::xml_node> m_defs;
    std::vector<std::unique_ptr<CGuiItem>> m_children;
    CGuiItemClassBase* m_class = nullptr;            // one reference
    std::vector<std::unique_ptr<CGuiAttr>> m_attrs;  // sorted by name
    YxP<IYxDisp> m_data;
    std::unique_ptr<CGuiLayoutCache> m_cache;
    std::unique_ptr<CGuiItemScript> m_script;
    std::unique_ptr<CGuiSecureHolder> m_secure;
};

// Queues the event for the item: it fires later from the engine queue (for
// controls that must not run scripts inside their window procedure). The
// item's tree lives until then. E_INVALIDARG for no item; YX_E_INVALID_STATE
// without an engine queue.
HRESULT CGuiPostItemEvent(CGuiItem* item, int32_t id, YX_VAL* value);

// Update state of a top object.
#define YX_QUI_TOP_DIRTY 0x1u
#define YX_QUI_TOP_PHASE_MASK 0x6u
#define YX_QUI_TOP_PHASE_FIRST 0x2u
#define YX_QUI_TOP_PHASE_LOADING 0x4u
#define YX_QUI_TOP_CYCLE_TRACE 0x8u
#define YX_QUI_TOP_DEF_SIZE 0x10u

// The top object of a tree: the top item, the item that opened it, the
// engine and the update state. Reference counted for the whole tree.
class CGuiTop : public IYxQuellixTop
{
public:
    // One reference for the caller.
    static HRESULT Create(CGuiTreeHost* host, CGuiItem* link, CGuiTop** out);

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    bool STDMETHODCALLTYPE PreTranslate(MSG* msg) override;
    void STDMETHODCALLTYPE FireTimer(IYxDisp* data) override;
    void STDMETHODCALLTYPE UpdatePass(bool force) override { RunUpdatePass(&m_top, force); }

    // Loads the tree from the template element and compiles its attributes
    // (phase loading meanwhile, then first update pending).
    HRESULT Load(const pugi::xml_node& element);
    // The window's first update: the passes, then phase normal and the
    // remembered states.
    void Open();
    // A tree of one item over a bare definition (no base chain, no children)
    // with the given class under the name: the class initialised, the
    // attributes compiled, the first update pass run; nothing remembered.
    HRESULT LoadBare(const pugi::xml_node& element, CGuiItemClassBase* cls, const char* className);
    // The propagation loop of one window, started from an item of it.
    void RunUpdatePass(CGuiItem* from, bool force);

    CGuiItem* GetTopItem() { return &m_top; }
    CGuiItem* GetLink() const { return m_link; }
    CGuiTreeHost* GetHost() const { return m_host; }
    uint32_t& State() { return m_state; }
    // The update passes that ran (for tests and traces).
    uint32_t GetIterationCount() const { return m_iterations; }

private:
    CGuiTop(CGuiTreeHost* host, CGuiItem* link);
    virtual ~CGuiTop();

    volatile LONG m_refs = 1;
    CGuiTreeHost* m_host;
    CGuiItem* m_link;
    uint32_t m_state = YX_QUI_TOP_DIRTY;
    uint32_t m_iterations = 0;
    CGuiItem m_top;
};
