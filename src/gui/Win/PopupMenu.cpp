/*
 * Builds a native popup menu from a tree of items, shows it, and sends the chosen command back to
 * its item as a native event. Building walks the visible children, makes submenus of those without
 * a class, and takes an id from the command map for each entry; after tracking, the returned id is
 * resolved through the same map. The entry classes turn the native event into a click, a toggled
 * check or a moved radio mark. They keep kind and check state in a small part record that the
 * builder reads, so a new build shows the current state.
 */
#include "Win/PopupMenu.h"

#include "Item.h"
#include "ItemClasses.h"
#include "Quellix.h"
#include "Win/ChoiceGroup.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"
#include "YxGenI/ValCopy.h"

#include <cstring>
#include <new>

namespace {

// Null means the system's own TrackPopupMenuEx is used.
YxTrackPopupMenuFn g_track = nullptr;
// Shared by all menus and read by CItemClass_Menu::Run after its build, in screen coordinates; it
// has to be set before that.
POINT g_popupPosition = {0, 0};

// An entry's label: its "text", empty when that is no text.
void EntryText(CGuiItem* item, YxStrW* out)
{
    YX_VAL text(YX_VALKIND_STRW);
    item->EvalAttr("text", true, &text);
    // Any other kind leaves out untouched, so callers pass in an empty string.
    if (text.GetKind() == YX_VALKIND_STRW)
    {
        YxStrPieceW piece = text.GetStrPieceW();
        out->AssignPart(piece.m_p ? piece.m_p : L"", piece.m_p ? piece.GetLength() : 0);
    }
}

// One entry class of the menu family.
class CItemClass_MenuEntry : public CGuiItemClassBase
{
public:
    explicit CItemClass_MenuEntry(uint32_t kind)
    {
        m_part.owner = this;
        m_part.kind = kind;
        m_part.flags = 0;
    }
    void* QueryImpl(const char* name) override
    {
        // Points into this object, so it is valid only as long as the entry's class is.
        return strcmp(name, YX_QUI_IMPL_MENUITEM) == 0 ? &m_part : nullptr;
    }
    HRESULT CreateChildClass(CGuiItem*, CGuiItemClassBase** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }

protected:
    bool Checked() const { return (m_part.flags & 1u) != 0; }
    // Bit 0 is the check state that InsertEntry reads; the other bits are kept.
    void SetChecked(bool on) { m_part.flags = on ? (m_part.flags | 1u) : (m_part.flags & ~1u); }
    CGuiMenuEntryPart m_part;
};

class CItemClass_MenuButton : public CItemClass_MenuEntry
{
public:
    CItemClass_MenuButton() : CItemClass_MenuEntry(YX_QUI_MENU_COMMAND) {}
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        // The event is renamed through id and reported as not handled, so it can go on as a click.
        if (*id == YX_QUI_EVENT_NATIVE)
            *id = YX_QUI_EVENT_CLICK;
        return false;
    }
};

class CItemClass_MenuCheck : public CItemClass_MenuEntry
{
public:
    CItemClass_MenuCheck() : CItemClass_MenuEntry(YX_QUI_MENU_CHECK) {}
    uint32_t GetValueKind() override { return YX_VALKIND_BOOL; }
    HRESULT GetValue(YX_VAL* v) override { return v->SetBool(Checked()); }
    HRESULT SetValue(YX_VAL* v) override
    {
        YX_VAL b(YX_VALKIND_BOOL);
        // Converted into a temporary first: a value that does not convert leaves the check as it
        // was and gives S_FALSE, not an error.
        HRESULT hr = YxValAssign(&b, YX_VALKIND_BOOL, v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
        if (FAILED(hr) || b.GetKind() != YX_VALKIND_BOOL)
            return S_FALSE;
        SetChecked(b.GetBool());
        return S_OK;
    }
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        if (*id == YX_QUI_EVENT_NATIVE)
        {
            // Flipped before the event is renamed, so whoever handles the change already reads the
            // new value.
            SetChecked(!Checked());
            *id = YX_QUI_EVENT_VALUE_CHANGED;
        }
        return false;
    }
};

// The value of the checked radio child (a radio's value is its own constant
// "value").
class CItemClass_MenuGroup : public CChoiceGroup<CItemClass_MenuEntry>
{
public:
    CItemClass_MenuGroup() : CChoiceGroup(YX_QUI_MENU_GROUP) {}

protected:
    bool IsChoice(CGuiItem* c) const override { return CGuiMenuEntryKind(c) == YX_QUI_MENU_RADIO; }
    bool IsChosen(CGuiItem* c) const override { return RadioPart(c)->flags & 1u; }
    void SetChosen(CGuiItem* c, bool chosen) override
    {
        CGuiMenuEntryPart* p = RadioPart(c);
        p->flags = chosen ? (p->flags | 1u) : (p->flags & ~1u);
    }

private:
    // Null for a child that is no menu entry. IsChosen and SetChosen use the result unchecked, so
    // they may be called only for children that IsChoice accepts.
    static CGuiMenuEntryPart* RadioPart(CGuiItem* c)
    {
        return static_cast<CGuiMenuEntryPart*>(CGuiQueryClassImpl(c, YX_QUI_IMPL_MENUITEM));
    }
};

class CItemClass_MenuRadio : public CItemClass_MenuEntry
{
public:
    CItemClass_MenuRadio() : CItemClass_MenuEntry(YX_QUI_MENU_RADIO) {}
    HRESULT Init() override
    {
        CGuiItem* parent = m_item ? m_item->GetParent() : nullptr;
        // The first radio makes its parent a group; later ones find the class set and leave it.
        // Without it BuildInto would show the parent as a submenu instead of listing the radios in
        // place. A parent with a class, such as the menu itself, keeps it.
        if (parent && !parent->GetClass())
        {
            CGuiItemClassBase* group = new (std::nothrow) CItemClass_MenuGroup();
            if (!group)
                return E_OUTOFMEMORY;
            parent->SetClass(group);
            group->SetClassName("");
        }
        return S_OK;
    }
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        if (*id != YX_QUI_EVENT_NATIVE)
            return false;
        CGuiItem* parent = m_item ? m_item->GetParent() : nullptr;
        for (uint32_t i = 0; parent && i < parent->GetChildCount(); ++i)
        {
            CGuiItem* c = parent->GetChild(i);
            if (CGuiMenuEntryKind(c) == YX_QUI_MENU_RADIO)
            {
                auto* p = static_cast<CGuiMenuEntryPart*>(CGuiQueryClassImpl(c, YX_QUI_IMPL_MENUITEM));
                // Setting this radio and clearing its siblings in one pass keeps at most one
                // checked. Picking the second of three turns 1,0,0 into 0,1,0.
                p->flags = c == m_item ? (p->flags | 1u) : (p->flags & ~1u);
            }
        }
        // Sent after the marks have moved, so the group's value is already the new one. Radios
        // under a parent that is no group move their mark without this event.
        if (parent && CGuiMenuEntryKind(parent) == YX_QUI_MENU_GROUP)
            parent->OnEvent(YX_QUI_EVENT_NATIVE, nullptr);
        return true;  // the group carries the change
    }
};

// An item without a class is a separator or a submenu, depending on whether it has children.
bool HasClass(CGuiItem* item) { return item->GetClass() != nullptr; }

void LogMenu(CGuiItem* item, const wchar_t* format, const char* arg)
{
    CGuiLog(item ? item->GetHost() : nullptr, 2u, format, arg ? arg : "");
}

}  // namespace

YxTrackPopupMenuFn CGuiSetTrackPopupMenu(YxTrackPopupMenuFn fn)
{
    // The previous function is returned so that the caller can put it back.
    YxTrackPopupMenuFn old = g_track;
    g_track = fn;
    return old;
}

uint32_t CGuiMenuEntryKind(CGuiItem* item)
{
    auto* p = static_cast<CGuiMenuEntryPart*>(CGuiQueryClassImpl(item, YX_QUI_IMPL_MENUITEM));
    // 0 stands for no menu entry, so no entry kind may have that value.
    return p ? p->kind : 0;
}

HRESULT CGuiCreateMenuEntryClass(CGuiItem*, const char* className, CGuiItemClassBase** out)
{
    *out = nullptr;
    // A null name is treated as an unknown one: E_NOTIMPL with out null, kept apart from running
    // out of memory.
    const char* name = className ? className : "";
    if (strcmp(name, "button") == 0)
        *out = new (std::nothrow) CItemClass_MenuButton();
    else if (strcmp(name, "check") == 0)
        *out = new (std::nothrow) CItemClass_MenuCheck();
    else if (strcmp(name, "radio") == 0)
        *out = new (std::nothrow) CItemClass_MenuRadio();
    else
        return E_NOTIMPL;
    return *out ? S_OK : E_OUTOFMEMORY;
}

// --- command map -------------------------------------------------------------------------

uint32_t CGuiCommandMap::Add(CGuiItem* item)
{
    // Both ends of the id range are usable, hence the + 1.
    if (m_items.size() >= YX_QUI_LAST_COMMAND - YX_QUI_FIRST_COMMAND + 1)
        return 0;
    try
    {
        m_items.push_back(item);
    }
    catch (const std::bad_alloc&)
    {
        // Reported like a full range; callers need only test for 0.
        return 0;
    }
    // The id is the first command plus the item's position, so the third item added gets the first
    // id + 2. Entries must therefore not be removed or reordered while the menu is in use.
    return YX_QUI_FIRST_COMMAND + static_cast<uint32_t>(m_items.size() - 1);
}

CGuiItem* CGuiCommandMap::Resolve(uint32_t id) const
{
    // The lower bound is tested first because the unsigned subtraction would wrap for smaller ids.
    if (id < YX_QUI_FIRST_COMMAND || id - YX_QUI_FIRST_COMMAND >= m_items.size())
        return nullptr;
    CGuiItem* item = m_items[id - YX_QUI_FIRST_COMMAND];
    // The item is returned only if it still hangs below the root, so one taken out of the tree
    // since the build gets no event.
    for (CGuiItem* p = item; p; p = p->GetParent())
        if (p == m_root)
            return item;
    return nullptr;
}

// --- builder -----------------------------------------------------------------------------

CGuiPopupMenu::~CGuiPopupMenu()
{
    if (m_menu)
        ::DestroyMenu(m_menu);
}

POINT CGuiPopupMenu::GetPopupPosition() { return g_popupPosition; }
void CGuiPopupMenu::SetPopupPosition(POINT pt) { g_popupPosition = pt; }

HRESULT CGuiPopupMenu::Restart(CGuiItem* root)
{
    // Destroying a menu also destroys the submenus inserted in it.
    if (m_menu)
    {
        ::DestroyMenu(m_menu);
        m_menu = nullptr;
    }
    m_root = root;
    // Reset together with the menu, so ids of the old menu cannot resolve to its items.
    m_map.Reset(root);
    if (!root)
        return E_INVALIDARG;
    m_menu = ::CreatePopupMenu();
    if (!m_menu)
        return YxHresFromWin32(::GetLastError());
    return S_OK;
}

HRESULT CGuiPopupMenu::Build(CGuiItem* root)
{
    HRESULT hr = Restart(root);
    // Every failure of Restart leaves m_menu null, so the handle alone tells whether there is
    // something to fill.
    return m_menu ? BuildInto(m_menu, root) : hr;
}

HRESULT CGuiPopupMenu::BuildEntries(CGuiItem* root, const std::vector<CGuiItem*>& items)
{
    HRESULT hr = Restart(root);
    if (!m_menu)
        return hr;
    for (CGuiItem* item : items)
    {
        HMENU sub = ::CreatePopupMenu();
        if (!sub)
            return YxHresFromWin32(::GetLastError());
        // Each item becomes a top-level entry with its own submenu, whatever its class. All
        // submenus share one map, so ids stay unique across them.
        BuildInto(sub, item);
        YxStrW label;
        EntryText(item, &label);
        MENUITEMINFOW mii;
        memset(&mii, 0, sizeof(mii));
        mii.cbSize = sizeof(MENUITEMINFOW);
        mii.fMask = MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_BITMAP | MIIM_FTYPE | MIIM_SUBMENU;
        mii.hSubMenu = sub;
        mii.dwTypeData = const_cast<wchar_t*>(YxStrOrEmptyW(label.GetBuffer()));
        mii.wID = m_map.Add(item);
        // A submenu belongs to the menu only once inserted; until then it must be freed here. The
        // failed entry is left out and the loop goes on.
        if (!mii.wID || !::InsertMenuItemW(m_menu, ::GetMenuItemCount(m_menu), TRUE, &mii))
            ::DestroyMenu(sub);
    }
    return S_OK;
}

HRESULT CGuiPopupMenu::BuildInto(HMENU menu, CGuiItem* parent)
{
    // Starting as after a separator drops leading ones, and repeated ones collapse: separator, A,
    // separator, separator, B shows as A, separator, B.
    enum { AfterSeparator, AfterEntry, AfterGroup } state = AfterSeparator;
    for (uint32_t i = 0; i < parent->GetChildCount(); ++i)
    {
        CGuiItem* child = parent->GetChild(i);
        // Hidden children take no id and do not affect the separators.
        if (!child->IsVisible())
            continue;
        if (!HasClass(child) && !child->GetChildCount())
        {
            if (state != AfterSeparator)
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            state = AfterSeparator;
            continue;
        }
        uint32_t kind = CGuiMenuEntryKind(child);
        if (HasClass(child) && !kind)
        {
            LogMenu(child, L"Menu entry of class \"%S\" is not a menu entry", child->GetClass()->GetClassName());
            continue;
        }
        if (kind == YX_QUI_MENU_GROUP)
        {
            // Two groups in a row are parted by a separator, since their radios would otherwise
            // look like one set.
            if (state == AfterGroup)
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            bool inserted = false;
            for (uint32_t j = 0; j < child->GetChildCount(); ++j)
            {
                CGuiItem* g = child->GetChild(j);
                // Items without a class are skipped inside a group, so it holds no submenus or
                // separators.
                if (!g->IsVisible() || !HasClass(g))
                    continue;
                if (SUCCEEDED(InsertEntry(menu, g, CGuiMenuEntryKind(g))))
                    inserted = true;
            }
            // A group that put nothing in the menu leaves the state alone, so it does not count as
            // a neighbour for the next item.
            if (inserted)
                state = AfterGroup;
            continue;
        }
        if (SUCCEEDED(InsertEntry(menu, child, kind)))
            state = AfterEntry;
    }
    return S_OK;
}

HRESULT CGuiPopupMenu::InsertEntry(HMENU menu, CGuiItem* child, uint32_t kind)
{
    MENUITEMINFOW mii;
    memset(&mii, 0, sizeof(mii));
    mii.cbSize = sizeof(MENUITEMINFOW);  // 48
    mii.fMask = MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_BITMAP | MIIM_FTYPE;
    HMENU sub = nullptr;
    // BuildInto has already turned childless items without a class into separators, so one
    // arriving from there has children.
    if (!HasClass(child))
    {
        sub = ::CreatePopupMenu();
        if (!sub)
            return YxHresFromWin32(::GetLastError());
        // The children take their ids before the submenu's own entry: with two plain entries in a
        // first submenu, these get the first two ids and the submenu the third.
        BuildInto(sub, child);
        mii.fMask |= MIIM_SUBMENU;
        mii.hSubMenu = sub;
    }
    // Null for a submenu, which is therefore never checked.
    auto* part = static_cast<CGuiMenuEntryPart*>(CGuiQueryClassImpl(child, YX_QUI_IMPL_MENUITEM));
    bool checked = part && (part->flags & 1u);
    if (kind == YX_QUI_MENU_COMMAND && child->EvalBool("default", false))
        mii.fState |= MFS_DEFAULT;
    else if (kind == YX_QUI_MENU_CHECK && checked)
        mii.fState |= MFS_CHECKED;
    else if (kind == YX_QUI_MENU_RADIO)
    {
        // Makes the check mark show as a bullet.
        mii.fType = MFT_RADIOCHECK;
        if (checked)
            mii.fState |= MFS_CHECKED;
    }
    if (!child->IsEnabledPhys())
        mii.fState |= MFS_DISABLED | MFS_GRAYED;
    YxStrW label;
    EntryText(child, &label);
    // The text is only borrowed from label, which has to live until the insertion below has copied
    // it.
    mii.dwTypeData = const_cast<wchar_t*>(YxStrOrEmptyW(label.GetBuffer()));
    uint32_t id = m_map.Add(child);
    if (!id)
    {
        // Not attached to any menu yet, so nothing else would free it.
        if (sub)
            ::DestroyMenu(sub);
        LogMenu(child, L"Menu \"%S\": no command id left for an entry", m_root ? m_root->GetId() : "");
        return YX_E_INDEX_RANGE;
    }
    mii.wID = id;
    if (!::InsertMenuItemW(menu, ::GetMenuItemCount(menu), TRUE, &mii))
    {
        // Read before DestroyMenu, which could overwrite the error.
        HRESULT hr = YxHresFromWin32(::GetLastError());
        if (sub)
            ::DestroyMenu(sub);
        return hr;
    }
    return S_OK;
}

bool CGuiPopupMenu::Track(UINT flags, int x, int y, HWND owner, const RECT* exclude)
{
    if (!m_menu)
        return false;
    POINT pt = {x, y};
    // Only a point on no monitor is moved: with a work area from 0 to 1920 on the nearest one, an
    // x of -50 becomes 0.
    if (!::MonitorFromPoint(pt, MONITOR_DEFAULTTONULL))
    {
        MONITORINFO mi;
        mi.cbSize = sizeof(mi);
        if (::GetMonitorInfoW(::MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &mi))
        {
            if (x < mi.rcWork.left)
                x = mi.rcWork.left;
            if (x > mi.rcWork.right)
                x = mi.rcWork.right;
        }
    }
    ::SetForegroundWindow(owner);
    TPMPARAMS params;
    params.cbSize = sizeof(TPMPARAMS);  // 20
    if (exclude)
        params.rcExclude = *exclude;
    // The chosen id comes back as the return value instead of a WM_COMMAND to the owner, so the
    // event can be sent from here.
    UINT all = flags | TPM_RETURNCMD | TPM_NONOTIFY;
    // Bringing the owner to the foreground before and posting WM_NULL after is the known recipe
    // for popup menus; without it the menu may stay open when the user clicks elsewhere.
    BOOL cmd = g_track ? g_track(m_menu, all, x, y, owner, exclude ? &params : nullptr)
                       : ::TrackPopupMenuEx(m_menu, all, x, y, owner, exclude ? &params : nullptr);
    ::PostMessageW(owner, WM_NULL, 0, 0);
    // 0 means that nothing was chosen or the call failed; no event is sent for either.
    if (cmd <= 0)
        return false;
    CGuiItem* item = m_map.Resolve(static_cast<uint32_t>(cmd));
    if (!item)
        return false;  // a late or foreign id reaches no item
    item->OnEvent(YX_QUI_EVENT_NATIVE, nullptr);
    return true;
}

// --- the menu class ------------------------------------------------------------------------

HRESULT CItemClass_Menu::Create(CGuiItemClassBase** out)
{
    *out = new (std::nothrow) CItemClass_Menu();
    return *out ? S_OK : E_OUTOFMEMORY;
}

CGuiTop* CItemClass_Menu::GetTopObject() { return m_item ? m_item->GetTopObject() : nullptr; }

void* CItemClass_Menu::QueryImpl(const char* name)
{
    if (strcmp(name, YX_QUI_IMPL_WINMODAL) == 0 || strcmp(name, YX_QUI_IMPL_TOPBASE) == 0)
        return &m_partToken;
    return nullptr;
}

HRESULT CItemClass_Menu::CreateChildClass(CGuiItem* child, CGuiItemClassBase** out)
{
    return CGuiCreateMenuEntryClass(child, child ? child->GetDefText("class") : "", out);
}

HRESULT CItemClass_Menu::Run(HWND owner)
{
    if (!m_item)
        return YX_E_INVALID_STATE;
    // The chosen entry's event and onclose may run scripts that let go of the menu; this reference
    // keeps the object usable to the end.
    YxP<CGuiItemClassBase> hold(this, true);
    YxQuellixEngine* engine = YxQuellixEngine::GetCurrent();
    // May be null, without an engine or memory; the menu then runs without the scope.
    CGuiModalScope* scope = engine ? new (std::nothrow) CGuiModalScope(engine) : nullptr;
    {
        // The inner block destroys the native menu before onclose runs.
        CGuiPopupMenu menu;
        HRESULT hr = menu.Build(m_item);
        POINT at = CGuiPopupMenu::GetPopupPosition();
        // A menu that cannot be built is not shown, but it is still closed below and Run returns
        // S_OK.
        if (SUCCEEDED(hr))
            menu.Track(YX_QUI_TRACK_FLAGS, at.x, at.y, owner, nullptr);
    }
    // Closed with force: onclose sees prms.force true, then the item goes.
    YxP<IYxPrm> bag, ctxBag;
    YxP<IYxDisp> prms, ctx;
    HRESULT hr = S_OK;
    if (SUCCEEDED(YxPrmCreate(bag.GetAddressOf())))
    {
        if (YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, "force", &hr))
            v->SetBool(true);
        bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(prms.GetAddressOf()));
    }
    // The script gets prms inside a second bag as its context. If either bag cannot be made,
    // onclose still runs, with a null context.
    if (prms && SUCCEEDED(YxPrmCreate(ctxBag.GetAddressOf())))
    {
        if (YX_VAL* v = ctxBag->InsertAt(YX_PRM_POS_END, "prms", &hr))
            v->SetDisp(prms.Get());
        ctxBag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(ctx.GetAddressOf()));
    }
    m_item->RunAttr("onclose", true, nullptr, ctx.Get());
    // Set after onclose has run, so the script still sees the menu as not closed.
    m_closed = true;
    CGuiTreeHost* host = GetEngine();
    if (host && host->GetLoop() && GetTopObject())
        host->GetLoop()->PostUnregisterTop(GetTopObject());
    // Released last, so the scope also covers onclose and the unregistering.
    delete scope;
    return S_OK;
}
