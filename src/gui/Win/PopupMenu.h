// Popup menus built from items: the "menu" item class (a windowless top item
// shown modally as a system popup menu at the engine's popup position), its
// entry classes (button, check, radio and the group that radios make for
// their parent), the builder that turns an item's children into an HMENU
// with a command map, and the tracking that runs the chosen entry's event.
#pragma once

#include "ItemClass.h"

#include "YxGenI/Base.h"

#include <vector>

#define YX_QUI_IMPL_MENUITEM "MenuItem_Impl"
#define YX_QUI_FIRST_COMMAND 100u
#define YX_QUI_LAST_COMMAND 0xFFFFu  // menu command ids are 16 bits wide
#define YX_QUI_TRACK_FLAGS (TPM_VERTICAL | TPM_VERPOSANIMATION)

// Entry kinds of the menu family.
#define YX_QUI_MENU_COMMAND 1u
#define YX_QUI_MENU_CHECK 2u
#define YX_QUI_MENU_RADIO 3u
#define YX_QUI_MENU_GROUP 4u

// The part of an entry class: its class, its kind and (checks and radios)
// the checked flag in bit 0.
struct CGuiMenuEntryPart
{
    CGuiItemClassBase* owner;
    uint32_t kind;
    uint32_t flags;
    CGuiItemClassBase* GetClass() const { return owner; }
    uint32_t GetKind() const { return kind; }
};

// Command ids from 100 in construction order; an id resolves only to the
// root item or an item of its subtree.
class CGuiCommandMap
{
public:
    void Reset(CGuiItem* root)
    {
        m_root = root;
        m_items.clear();
    }
    // The next id, 0 when the range is used up or memory is short.
    uint32_t Add(CGuiItem* item);
    CGuiItem* Resolve(uint32_t id) const;
    uint32_t GetCount() const { return static_cast<uint32_t>(m_items.size()); }

private:
    CGuiItem* m_root = nullptr;
    std::vector<CGuiItem*> m_items;
};

// Tracking goes through this; tests answer for the system's menu loop
// (null gives TrackPopupMenuEx back). Returns the previous one.
typedef BOOL(WINAPI* YxTrackPopupMenuFn)(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
YxTrackPopupMenuFn CGuiSetTrackPopupMenu(YxTrackPopupMenuFn fn);

class CGuiPopupMenu
{
public:
    CGuiPopupMenu() = default;
    ~CGuiPopupMenu();
    CGuiPopupMenu(const CGuiPopupMenu&) = delete;
    CGuiPopupMenu& operator=(const CGuiPopupMenu&) = delete;

    // The menu of the item's children (visible ones only); entries that
    // cannot be built are logged and left out.
    HRESULT Build(CGuiItem* root);
    // A menu of the given items of the root's subtree, each an entry with
    // its text and a submenu of its children (the clipped buttons of a
    // toolbar under its chevron).
    HRESULT BuildEntries(CGuiItem* root, const std::vector<CGuiItem*>& items);
    // Shows the menu; true when an entry was chosen (its event has run).
    bool Track(UINT flags, int x, int y, HWND owner, const RECT* exclude);
    HMENU Get() const { return m_menu; }
    CGuiCommandMap& GetMap() { return m_map; }

    // The engine's popup position (screen), (0, 0) at the start; the tray
    // sets it for the duration of its menu event.
    static POINT GetPopupPosition();
    static void SetPopupPosition(POINT pt);

private:
    // Drops the menu built before and starts an empty one for the root; no
    // menu after it when that failed.
    HRESULT Restart(CGuiItem* root);
    HRESULT BuildInto(HMENU menu, CGuiItem* parent);
    HRESULT InsertEntry(HMENU menu, CGuiItem* child, uint32_t kind);

    HMENU m_menu = nullptr;
    CGuiItem* m_root = nullptr;
    CGuiCommandMap m_map;
};

// The entry kind of an item's class in the menu family, 0 for none.
uint32_t CGuiMenuEntryKind(CGuiItem* item);

// The menu class and the factory's entry point for "menu".
class CItemClass_Menu : public CGuiItemClassBase
{
public:
    static HRESULT Create(CGuiItemClassBase** out);

    CGuiTop* GetTopObject() override;
    void* QueryImpl(const char* name) override;
    HRESULT CreateChildClass(CGuiItem* child, CGuiItemClassBase** out) override;
    // The modal run: shown at the popup position, owned by the window of the
    // item it was loaded for (owner), then closed with force.
    HRESULT Run(HWND owner);
    bool IsClosed() const { return m_closed; }

private:
    void* m_partToken = nullptr;
    bool m_closed = false;
};

// Creates the entry class of a menu child's `class` value; E_NOTIMPL for
// values that are not entries.
HRESULT CGuiCreateMenuEntryClass(CGuiItem* child, const char* className, CGuiItemClassBase** out);
