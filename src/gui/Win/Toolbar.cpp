/*
 * Puts a native common-controls toolbar behind a layout item and keeps its buttons in step with
 * the item's children. Init creates the window, OnChildrenLoaded inserts the buttons and stores
 * the command id from m_map in each entry's part, and Update later pushes enabled, shown, label
 * and image state into them. That id is the shared key: reading or setting a button's state has no
 * effect before it is assigned, and presses are resolved back to items through it before an event
 * is posted to the engine loop. In menu mode the same control acts as a menu bar with its own
 * modal loop. Buttons that a rebar clips are offered from a chevron, as a menu or as a popup
 * toolbar that sends its presses back to the source.
 */
#include "Win/Toolbar.h"

#include "EngineWin.h"
#include "Item.h"
#include "Layout.h"
#include "MsgLoop.h"
#include "Win/ChoiceGroup.h"

#include "YxGenI/Results.h"
#include "YxGenI/ValCopy.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const DWORD kToolbarStyle = 0x5001896E;  // child, visible, tab stop, transparent, flat, tooltips, CCS_* as below
// Ties the literal to the named flags, so that changing one without the other stops the build.
static_assert(kToolbarStyle == (WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBSTYLE_TRANSPARENT | TBSTYLE_FLAT |
                                TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_ADJUSTABLE | CCS_NOPARENTALIGN |
                                CCS_NORESIZE | CCS_NOMOVEY),
              "toolbar style");

// The menu bar that runs on this thread (one at a time: its loop is modal).
YxTlsSlot g_menuBarSlot(true);

// Lives on RunMenuBar's stack while the bar's menus are open. A message-filter hook gets no user
// pointer, so the hook procedure finds the toolbar through the thread slot that points here.
struct MenuBarHold
{
    CItemClass_Toolbar* toolbar;
    YxHook hook;
};

// Nearest toolbar at or above the item, or null. The search includes the item itself, so callers
// that want the toolbar around an entry pass the entry's parent.
CItemClass_Toolbar* ToolbarOf(CGuiItem* item)
{
    for (CGuiItem* p = item; p; p = p->GetParent())
        if (auto* t = dynamic_cast<CItemClass_Toolbar*>(p->GetClass()))
            return t;
    return nullptr;
}

// Null when the item's class does not answer to the button part's name, which is how groups of
// other items and menu entries are told from toolbar entries.
CGuiTbButtonPart* PartOf(CGuiItem* item)
{
    return static_cast<CGuiTbButtonPart*>(CGuiQueryClassImpl(item, YX_QUI_IMPL_TBBTN));
}

// One entry class of the toolbar family.
class CItemClass_TbEntry : public CGuiItemClassBase
{
public:
    explicit CItemClass_TbEntry(uint32_t kind)
    {
        m_part.owner = this;
        m_part.kind = kind;
        // 0 stands for "no button inserted yet"; InsertButton treats a 0 from the map as failure,
        // so it is never stored as a real id.
        m_part.commandId = 0;
    }
    void* QueryImpl(const char* name) override { return strcmp(name, YX_QUI_IMPL_TBBTN) == 0 ? &m_part : nullptr; }

protected:
    HWND Toolbar() const
    {
        CItemClass_Toolbar* t = m_item ? ToolbarOf(m_item->GetParent()) : nullptr;
        return t ? t->GetHwnd() : nullptr;
    }
    // TBSTATE_* bits of the entry's native button, or 0 when there is no button. TB_GETSTATE
    // answers -1 for an unknown id; passed on as it is, that would have all bits set and read as
    // checked.
    static LRESULT StateOf(CGuiItem* item)
    {
        CGuiTbButtonPart* p = PartOf(item);
        CItemClass_Toolbar* t = ToolbarOf(item ? item->GetParent() : nullptr);
        if (!p || !t || !t->GetHwnd() || !p->commandId)
            return 0;
        LRESULT s = ::SendMessageW(t->GetHwnd(), TB_GETSTATE, p->commandId, 0);
        return s < 0 ? 0 : s;
    }
    // Reads the state, replaces the masked bits and writes it back, so that enabled and hidden
    // survive. With mask CHECKED | INDETERMINATE (0x11) and bits CHECKED (0x01), a state of 0x14
    // becomes 0x04 | 0x01 = 0x05.
    static void SetStateBits(CGuiItem* item, BYTE mask, BYTE bits)
    {
        CGuiTbButtonPart* p = PartOf(item);
        CItemClass_Toolbar* t = ToolbarOf(item ? item->GetParent() : nullptr);
        if (!p || !t || !t->GetHwnd() || !p->commandId)
            return;
        TBBUTTONINFOW bi = {};
        bi.cbSize = sizeof(bi);
        bi.dwMask = TBIF_STATE;
        ::SendMessageW(t->GetHwnd(), TB_GETBUTTONINFOW, p->commandId, reinterpret_cast<LPARAM>(&bi));
        bi.fsState = static_cast<BYTE>((bi.fsState & ~mask) | (bits & mask));
        ::SendMessageW(t->GetHwnd(), TB_SETBUTTONINFOW, p->commandId, reinterpret_cast<LPARAM>(&bi));
    }
    CGuiTbButtonPart m_part;
};

class CItemClass_TbButton : public CItemClass_TbEntry
{
public:
    explicit CItemClass_TbButton(uint32_t kind) : CItemClass_TbEntry(kind) {}
    // Renames the native press to a click in place and returns false, so the event goes on under
    // the new id. A drop-down without children is posted as a click already and passes unchanged.
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        if (*id == YX_QUI_EVENT_NATIVE)
            *id = YX_QUI_EVENT_CLICK;
        return false;
    }
};

// Keeps no value of its own: the native button's checked bit is the value, so it reads false and
// cannot be set until the button has been inserted.
class CItemClass_TbCheck : public CItemClass_TbEntry
{
public:
    CItemClass_TbCheck() : CItemClass_TbEntry(BTNS_CHECK) {}
    uint32_t GetValueKind() override { return YX_VALKIND_BOOL; }
    HRESULT GetValue(YX_VAL* v) override { return v->SetBool((StateOf(m_item) & TBSTATE_CHECKED) != 0); }
    HRESULT SetValue(YX_VAL* v) override
    {
        YX_VAL b(YX_VALKIND_BOOL);
        HRESULT hr = YxValAssign(&b, YX_VALKIND_BOOL, v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
        // The kind is tested as well as the result, since only a real boolean may reach the
        // button. Anything else leaves the state alone and answers S_FALSE rather than an error.
        if (FAILED(hr) || b.GetKind() != YX_VALKIND_BOOL)
            return S_FALSE;
        SetStateBits(m_item, TBSTATE_CHECKED | TBSTATE_INDETERMINATE, b.GetBool() ? TBSTATE_CHECKED : 0);
        return S_OK;
    }
    // A BTNS_CHECK button flips itself before the command arrives, so nothing is toggled here; the
    // press is only reported as a changed value.
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        if (*id == YX_QUI_EVENT_NATIVE)
            *id = YX_QUI_EVENT_VALUE_CHANGED;
        return false;
    }
};

// Has no native button: OnChildrenLoaded sees its kind and inserts its children instead. The
// choice logic is in CChoiceGroup, which reaches the radios through the three overrides below.
class CItemClass_TbGroup : public CChoiceGroup<CItemClass_TbEntry>
{
public:
    CItemClass_TbGroup() : CChoiceGroup(BTNS_GROUP) {}

protected:
    // Compares the whole kind. BTNS_CHECKGROUP is BTNS_CHECK | BTNS_GROUP (2 | 4 = 6), so a bit
    // test would also accept a plain check entry.
    bool IsChoice(CGuiItem* c) const override { return CGuiToolbarEntryKind(c) == BTNS_CHECKGROUP; }
    bool IsChosen(CGuiItem* c) const override { return (StateOf(c) & TBSTATE_CHECKED) != 0; }
    void SetChosen(CGuiItem* c, bool chosen) override { SetStateBits(c, TBSTATE_CHECKED, chosen ? TBSTATE_CHECKED : 0); }
};

class CItemClass_TbRadio : public CItemClass_TbEntry
{
public:
    CItemClass_TbRadio() : CItemClass_TbEntry(BTNS_CHECKGROUP) {}
    // The first radio to initialise turns its classless parent into the group; later siblings find
    // a class there and leave it. A radio placed directly in the toolbar gets no group, because
    // the toolbar item already has a class.
    HRESULT Init() override
    {
        CGuiItem* parent = m_item ? m_item->GetParent() : nullptr;
        if (parent && !parent->GetClass())
        {
            CGuiItemClassBase* group = new (std::nothrow) CItemClass_TbGroup();
            if (!group)
                return E_OUTOFMEMORY;
            parent->SetClass(group);
        }
        return S_OK;
    }
    // Hands the press to the group, whose choice it changes, and returns true so that the radio
    // raises no event of its own. Without a group around it the press ends here.
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        if (*id != YX_QUI_EVENT_NATIVE)
            return false;
        CGuiItem* parent = m_item ? m_item->GetParent() : nullptr;
        if (parent && CGuiToolbarEntryKind(parent) == BTNS_GROUP)
            parent->OnEvent(YX_QUI_EVENT_NATIVE, nullptr);
        return true;
    }
};

}  // namespace

// -1 for an item that is no toolbar entry. BTNS_BUTTON is 0, so callers have to test for a
// negative result, not for zero.
int32_t CGuiToolbarEntryKind(CGuiItem* item)
{
    CGuiTbButtonPart* p = PartOf(item);
    return p ? static_cast<int32_t>(p->kind) : -1;
}

CItemClass_Toolbar::CItemClass_Toolbar() : m_wnd(this) { m_winStd.owner = this; }

// The body runs before the members are destroyed, so the control is gone while the image lists and
// the map behind it still exist.
CItemClass_Toolbar::~CItemClass_Toolbar() { m_wnd.DestroyWindow(); }

HRESULT CItemClass_Toolbar::Create(CGuiItemClassBase** out)
{
    *out = new (std::nothrow) CItemClass_Toolbar();
    return *out ? S_OK : E_OUTOFMEMORY;
}

void* CItemClass_Toolbar::QueryImpl(const char* name)
{
    // The cast to the base part comes before the conversion to void*, because a void* may only be
    // turned back into the type it was made from.
    return strcmp(name, YX_QUI_IMPL_WINSTD) == 0 ? static_cast<CGuiClassPart*>(&m_winStd) : nullptr;
}

// Nearest ancestor window, skipping items without a class and classes without a window; null when
// no ancestor has one.
HWND CItemClass_Toolbar::ParentWindow() const
{
    for (CGuiItem* p = m_item ? m_item->GetParent() : nullptr; p; p = p->GetParent())
        if (p->GetClass() && p->GetClass()->GetHwnd())
            return p->GetClass()->GetHwnd();
    return nullptr;
}

HRESULT CItemClass_Toolbar::Init()
{
    if (!m_item)
        return YX_E_INVALID_STATE;
    m_item->SetLayoutMode(YX_QUI_LAYOUT_CLASS);
    static const struct
    {
        const char* type;
        uint32_t mode;
    } kModes[] = {{"rightlabels", YX_QUI_TB_RIGHTLABELS},
                  {"bottomlabels", YX_QUI_TB_BOTTOMLABELS},
                  {"nolabels", YX_QUI_TB_NOLABELS},
                  {"menu", YX_QUI_TB_MENU}};
    const char* type = m_item->GetDefText("type");
    // An unlisted type is no error: m_mode then keeps its initial value.
    for (const auto& m : kModes)
        if (strcmp(m.type, type) == 0)
            m_mode = m.mode;
    DWORD style = kToolbarStyle;
    // The list style puts labels beside the images, and TBSTYLE_EX_MIXEDBUTTONS, set below, only
    // works together with it. The remaining modes keep the control's default of labels underneath.
    if (m_mode == YX_QUI_TB_RIGHTLABELS || m_mode == YX_QUI_TB_MENU)
        style |= TBSTYLE_LIST;
    HWND parent = ParentWindow();
    // Windows refuses to create a WS_CHILD window without a parent, hence the switch to a popup.
    if (!parent)
        style = (style & ~WS_CHILD) | WS_POPUP;  // no window to live in yet
    RECT rc = {0, 0, 0, 0};
    // Created hidden despite the style constant; ShowMove shows it once a size and position are
    // known.
    HRESULT hr = m_wnd.CreateNative(TOOLBARCLASSNAMEW, parent, rc, L"", style & ~WS_VISIBLE);
    if (FAILED(hr))
        return hr;
    HWND h = m_wnd.Get();
    YxQuellixEngineWin* win = GetEngineWin();
    YxQuellixEngineWin::Font* font = win ? (m_mode == YX_QUI_TB_MENU ? win->GetMenuFont() : win->GetMessageFont()) : nullptr;
    // The TBBUTTON size sent after the font has to arrive before the first insertion, as the
    // control uses it to tell which structure layout the program was built with.
    if (font)
        ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font->Get()), FALSE);
    ::SendMessageW(h, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    if (m_mode != YX_QUI_TB_MENU)
    {
        ::SendMessageW(h, TB_SETEXTENDEDSTYLE, 0,
                       TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS | TBSTYLE_EX_HIDECLIPPEDBUTTONS);
        // The order matters: Update fetches the handles by position, 0 for the normal, 1 for the
        // hot and 2 for the disabled list.
        static const char* const kLists[] = {"normal", "hotlight", "disabled"};
        for (const char* name : kLists)
        {
            hr = m_images.AddNamed(name);
            if (FAILED(hr))
                return hr;
        }
    }
    else
    {
        ::SendMessageW(h, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS | TBSTYLE_EX_HIDECLIPPEDBUTTONS);
        ::SendMessageW(h, TB_SETIMAGELIST, 0, 0);
        // Menu buttons have no images, so an empty bitmap of zero width raises them to the
        // system's menu-bar height. With a button height of 16, padding of 6 and a menu bar of 20
        // the bitmap is 20 - 6 = 14 high; a button already 20 or higher gets 0. Padding larger
        // than the menu bar would go negative and is clamped.
        DWORD padding = static_cast<DWORD>(::SendMessageW(h, TB_GETPADDING, 0, 0));
        DWORD button = static_cast<DWORD>(::SendMessageW(h, TB_GETBUTTONSIZE, 0, 0));
        int menuBar = ::GetSystemMetrics(SM_CYMENU);
        int height = HIWORD(button) < menuBar ? menuBar - HIWORD(padding) : 0;
        if (height < 0)
            height = 0;
        m_bitmap = {0, height};
        ::SendMessageW(h, TB_SETBITMAPSIZE, 0, MAKELPARAM(0, height));
    }
    return S_OK;
}

// Chooses the class by the child's place first and its class name second. On failure *out stays
// null: E_NOTIMPL for an unknown button name, E_OUTOFMEMORY when the allocation fails.
HRESULT CItemClass_Toolbar::CreateChildClass(CGuiItem* child, CGuiItemClassBase** out)
{
    *out = nullptr;
    const char* name = child ? child->GetDefText("class") : "";
    // Buttons are the toolbar's children and the radios of its groups;
    // anything deeper belongs to a button's drop-down menu.
    CGuiItem* parent = child ? child->GetParent() : nullptr;
    // A parent without a class counts as a group because the group class is installed only in the
    // first radio's Init, which comes after that radio's class has been created here.
    bool button = parent == m_item ||
                  (parent && parent->GetParent() == m_item &&
                   (!parent->GetClass() || CGuiToolbarEntryKind(parent) == BTNS_GROUP));
    if (!button)
        return CGuiCreateMenuEntryClass(child, name, out);
    if (strcmp(name, "button") == 0)
        *out = new (std::nothrow) CItemClass_TbButton(BTNS_BUTTON);
    else if (strcmp(name, "buttondrop") == 0)
        *out = new (std::nothrow) CItemClass_TbButton(BTNS_DROPDOWN);
    else if (strcmp(name, "buttondropwhole") == 0)
        *out = new (std::nothrow) CItemClass_TbButton(BTNS_WHOLEDROPDOWN | BTNS_DROPDOWN);
    else if (strcmp(name, "check") == 0)
        *out = new (std::nothrow) CItemClass_TbCheck();
    else if (strcmp(name, "radio") == 0)
        *out = new (std::nothrow) CItemClass_TbRadio();
    else
        return E_NOTIMPL;
    return *out ? S_OK : E_OUTOFMEMORY;
}

// List index for the item's `image`: an object is put into the lists, any other value is converted
// to a number and used as an index. An empty attribute means no image and is not logged, a failed
// lookup is. I_IMAGENONE is -2; it travels as 0xFFFFFFFE and becomes -2 again when the callers
// cast to int.
uint32_t CItemClass_Toolbar::ImageIndexOf(CGuiItem* item)
{
    YX_VAL image;
    item->EvalAttr("image", true, &image);
    if (image.GetKind() == YX_VALKIND_EMPTY)
        return static_cast<uint32_t>(I_IMAGENONE);
    IUnknown* obj = image.GetObj(nullptr);
    if (!obj)
        obj = image.GetDisp(nullptr);
    uint32_t index = YX_QUI_NO_IMAGE;
    if (obj)
        index = m_images.SetImage(obj);
    else
    {
        YX_VAL n(YX_VALKIND_U32);
        if (SUCCEEDED(YxValAssign(&n, YX_VALKIND_U32, &image, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr)) &&
            n.GetKind() == YX_VALKIND_U32)
            index = m_images.SetIndex(n.GetUInt32(0));
    }
    if (index == YX_QUI_NO_IMAGE)
    {
        CGuiLog(GetEngine(), 2u, L"Toolbar button \"%S\": image missing", item->GetId());
        return static_cast<uint32_t>(I_IMAGENONE);
    }
    return index;
}

// Inserting at the current button count appends. Separators get no id from the map, so loops that
// look up items must skip them by style.
void CItemClass_Toolbar::InsertSeparator()
{
    TBBUTTON b = {};
    b.fsStyle = BTNS_SEP;
    b.iBitmap = 0;
    ::SendMessageW(m_wnd.Get(), TB_INSERTBUTTONW, ::SendMessageW(m_wnd.Get(), TB_BUTTONCOUNT, 0, 0),
                   reinterpret_cast<LPARAM>(&b));
}

// Appends the native button for an entry. Label and enabled state are only placeholders, which the
// next Update replaces with the item's values.
HRESULT CItemClass_Toolbar::InsertButton(CGuiItem* child, uint32_t kind)
{
    CGuiTbButtonPart* part = PartOf(child);
    if (!part)
        return E_INVALIDARG;
    uint32_t id = m_map.Add(child);
    if (!id)
    {
        CGuiLog(GetEngine(), 2u, L"Toolbar \"%S\": no command id left for a button", m_item->GetId());
        return YX_E_INDEX_RANGE;
    }
    // From here on StateOf and SetStateBits can address the button.
    part->commandId = id;
    TBBUTTON b = {};
    // The kind is the button's BTNS_* style as well; the largest one used, BTNS_WHOLEDROPDOWN |
    // BTNS_DROPDOWN (0x88), still fits the byte.
    BYTE style = static_cast<BYTE>(kind);
    // Bottom labels and the menu bar show text on all buttons. With right labels a child can opt
    // out through `textonright`; the other modes show none.
    bool text = m_mode == YX_QUI_TB_BOTTOMLABELS || m_mode == YX_QUI_TB_MENU ||
                (m_mode == YX_QUI_TB_RIGHTLABELS && child->EvalBool("textonright", true));
    if (text)
        style |= BTNS_SHOWTEXT;
    style |= BTNS_AUTOSIZE;
    // Makes a press on a menu-bar button arrive as TBN_DROPDOWN, which is what starts the menu
    // loop; OnCommand ignores this mode.
    if (m_mode == YX_QUI_TB_MENU)
        style |= BTNS_DROPDOWN;
    b.fsStyle = style;
    b.fsState = TBSTATE_ENABLED | TBSTATE_ELLIPSES;
    b.idCommand = static_cast<int>(id);
    b.iBitmap = m_mode == YX_QUI_TB_MENU ? I_IMAGENONE : static_cast<int>(ImageIndexOf(child));
    // An empty string gives the button a label that Update can fill in; -1 means it has no string.
    b.iString = text ? reinterpret_cast<INT_PTR>(L"") : -1;
    if (!::SendMessageW(m_wnd.Get(), TB_INSERTBUTTONW, ::SendMessageW(m_wnd.Get(), TB_BUTTONCOUNT, 0, 0),
                        reinterpret_cast<LPARAM>(&b)))
        return E_FAIL;
    ++m_buttons;
    return S_OK;
}

HRESULT CItemClass_Toolbar::OnChildrenLoaded()
{
    if (!m_wnd.Get() || !m_item)
        return S_OK;
    m_map.Reset(m_item);
    m_last = Nothing;
    m_buttons = 0;
    for (uint32_t i = 0; i < m_item->GetChildCount(); ++i)
    {
        CGuiItem* child = m_item->GetChild(i);
        // A child with neither class nor children is a separator. Leading and repeated ones are
        // dropped: separator, A, separator, separator, B gives A, separator, B. One at the end is
        // kept.
        if (!child->GetClass() && !child->GetChildCount())
        {
            if (m_last != Separator && m_last != Nothing)
            {
                InsertSeparator();
                m_last = Separator;
            }
            continue;
        }
        int32_t kind = CGuiToolbarEntryKind(child);
        if (kind < 0)
        {
            CGuiLog(GetEngine(), 2u, L"Toolbar \"%S\": child %u is not a button", m_item->GetId(),
                    static_cast<unsigned>(i));
            continue;
        }
        if (kind == BTNS_GROUP)
        {
            // The control treats neighbouring group buttons as one exclusive set, so two groups in
            // a row need a separator to keep their choices independent.
            if (m_last == Group)
                InsertSeparator();
            bool any = false;
            for (uint32_t j = 0; j < child->GetChildCount(); ++j)
            {
                CGuiItem* g = child->GetChild(j);
                if (g->GetClass() && CGuiToolbarEntryKind(g) >= 0 && SUCCEEDED(InsertButton(g, static_cast<uint32_t>(CGuiToolbarEntryKind(g)))))
                    any = true;
            }
            // A group that inserted nothing leaves m_last as it was, so it does not affect the
            // separators after it.
            if (any)
                m_last = Group;
            continue;
        }
        if (SUCCEEDED(InsertButton(child, static_cast<uint32_t>(kind))))
            m_last = Entry;
    }
    // Rows: "h" or none one, "v" one per button, a number n ceil(count / n).
    const char* arrange = m_item->GetDefText("arrange");
    // Taken from the control, so separators count too. Seven buttons with n = 3 make (7 + 3 - 1) /
    // 3 = 3 rows.
    uint32_t count = static_cast<uint32_t>(::SendMessageW(m_wnd.Get(), TB_BUTTONCOUNT, 0, 0));
    uint32_t rows = 1;
    if (*arrange == 'v')
        rows = count;
    else if (*arrange && *arrange != 'h')
    {
        char* end = nullptr;
        unsigned long n = strtoul(arrange, &end, 10);
        // Text that is no number, 0, or more than the count falls back to a single row. On an
        // empty toolbar n becomes 0, which the next line catches before the division.
        if (!n || end == arrange || n > count)
            n = count;
        rows = n ? static_cast<uint32_t>((count + n - 1) / n) : 1;
    }
    // The high word of the parameter lets the control use more rows than requested when it cannot
    // split the buttons exactly; it is off only without labels.
    if (rows > 1)
    {
        RECT rc;
        ::SendMessageW(m_wnd.Get(), TB_SETROWS, MAKEWPARAM(rows, m_mode != YX_QUI_TB_NOLABELS), reinterpret_cast<LPARAM>(&rc));
    }
    return S_OK;
}

// Brings the native buttons up to date with the items. Placement goes to the base class; the
// buttons are only visited for a visibility or value pass, and without a window nothing but
// placement is done.
void CItemClass_Toolbar::Update(uint32_t flags)
{
    HWND h = m_wnd.Get();
    if (!h || !m_item)
    {
        CGuiItemClassBase::Update(flags & YX_QUI_PASS_PLACEMENT);
        return;
    }
    if (flags & YX_QUI_PASS_PLACEMENT)
        CGuiItemClassBase::Update(YX_QUI_PASS_PLACEMENT);
    if (!(flags & (YX_QUI_PASS_VISIBLE | YX_QUI_PASS_VALUE)))
        return;
    if (IsEnabled() != m_item->IsEnabledPhys())
        Enable(m_item->IsEnabledPhys());
    if (m_mode != YX_QUI_TB_MENU)
    {
        YX_VAL group;
        m_item->EvalAttr("image", true, &group);
        IUnknown* g = group.GetObj(nullptr);
        if (!g)
            g = group.GetDisp(nullptr);
        // Has to come before the button loop, since ImageIndexOf looks up the buttons' images in
        // the same m_images.
        if (g)
            m_images.SetGroup(g);
        if (m_images.GetHandle(0))
        {
            int cx = 0, cy = 0;
            ::ImageList_GetIconSize(m_images.GetHandle(0), &cx, &cy);
            ::SendMessageW(h, TB_SETBITMAPSIZE, 0, MAKELPARAM(cx, cy));
            ::SendMessageW(h, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images.GetHandle(0)));
            ::SendMessageW(h, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images.GetHandle(1)));
            ::SendMessageW(h, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(m_images.GetHandle(2)));
        }
    }
    int count = static_cast<int>(::SendMessageW(h, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
    {
        TBBUTTON b = {};
        if (!::SendMessageW(h, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b)) || (b.fsStyle & BTNS_SEP))
            continue;
        CGuiItem* item = m_map.Resolve(static_cast<uint32_t>(b.idCommand));
        if (!item)
            continue;
        wchar_t text[256] = {};
        TBBUTTONINFOW bi = {};
        bi.cbSize = sizeof(bi);  // 32
        bi.dwMask = TBIF_IMAGE | TBIF_TEXT | TBIF_STATE;
        bi.pszText = text;
        bi.cchText = 256;
        ::SendMessageW(h, TB_GETBUTTONINFOW, b.idCommand, reinterpret_cast<LPARAM>(&bi));
        // Guarantees a terminator for the comparison with the wanted label below.
        text[255] = 0;
        BYTE state = bi.fsState;
        state = item->IsEnabledPhys() ? (state | TBSTATE_ENABLED) : (state & ~TBSTATE_ENABLED);
        state = item->IsShown() ? (state & ~TBSTATE_HIDDEN) : (state | TBSTATE_HIDDEN);
        bool changed = state != bi.fsState;
        bi.fsState = state;
        // The mask that was used for reading is narrowed to the state; text and image are added
        // only when they differ, so unchanged ones are not written again.
        bi.dwMask = TBIF_STATE;
        // Declared outside the label block because bi.pszText may point into it until
        // TB_SETBUTTONINFOW has been sent.
        YxStrW wanted;
        if (b.fsStyle & BTNS_SHOWTEXT)
        {
            YX_VAL t(YX_VALKIND_STRW);
            item->EvalAttr("text", true, &t);
            // A `text` that is not a string leaves the wanted label empty, which clears the one
            // shown.
            if (t.GetKind() == YX_VALKIND_STRW)
            {
                YxStrPieceW p = t.GetStrPieceW();
                wanted.AssignPart(p.m_p ? p.m_p : L"", p.m_p ? p.GetLength() : 0);
            }
            if (wcscmp(YxStrOrEmptyW(wanted.GetBuffer()), text) != 0)
            {
                bi.dwMask |= TBIF_TEXT;
                bi.pszText = const_cast<wchar_t*>(YxStrOrEmptyW(wanted.GetBuffer()));
                changed = true;
            }
        }
        if (m_mode != YX_QUI_TB_MENU)
        {
            int image = static_cast<int>(ImageIndexOf(item));
            if (image != bi.iImage)
            {
                bi.iImage = image;
                bi.dwMask |= TBIF_IMAGE;
                changed = true;
            }
        }
        // A new label or a hidden button can change the toolbar's size, so the layout is
        // invalidated, but only after a real change; otherwise each pass would request another
        // layout.
        if (changed)
        {
            ::SendMessageW(h, TB_SETBUTTONINFOW, b.idCommand, reinterpret_cast<LPARAM>(&bi));
            m_item->InvalidateLayout();
        }
    }
}

// On entry the request holds the space available, on return the space the buttons need. Buttons in
// the first two columns and rows always count; later ones count only if they fit. With 100
// available and right edges at 40, 80 and 120 in one row, the third is left out and the width
// becomes 80.
void CItemClass_Toolbar::ArrangeChildren(CGuiLayoutRequest* request, const POINT&, bool)
{
    HWND h = m_wnd.Get();
    if (!h)
    {
        request->cx = request->cy = 0;
        return;
    }
    ::SendMessageW(h, TB_AUTOSIZE, 0, 0);
    int count = static_cast<int>(::SendMessageW(h, TB_BUTTONCOUNT, 0, 0));
    int rows = static_cast<int>(::SendMessageW(h, TB_GETROWS, 0, 0));
    if (rows < 1)
        rows = 1;
    // Rows are assumed to be evenly filled: 7 buttons in 3 rows give 2 per row, so index 5 is
    // taken as row 2, column 1. The clamp keeps the divisor below from being 0.
    int perRow = count / rows;
    if (perRow < 1)
        perRow = 1;
    int32_t right = 0, bottom = 0;
    for (int i = 0; i < count; ++i)
    {
        RECT r;
        if (!::SendMessageW(h, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r)))
            continue;
        int row = i / perRow, column = i % perRow;
        if ((column < 2 || r.right <= request->cx) && (row < 2 || r.bottom <= request->cy))
        {
            right = std::max<int32_t>(right, r.right);
            bottom = std::max<int32_t>(bottom, r.bottom);
        }
    }
    request->cx = right;
    request->cy = bottom;
}

void CItemClass_Toolbar::ShowMove(bool visible, const SIZE& size, const POINT& pos)
{
    HWND h = m_wnd.Get();
    if (!h)
        return;
    // The batched bit goes through a local because the call takes it by address and may change it;
    // the result is written back into the flags.
    bool batched = (m_winStd.moveFlags & YX_QUI_MOVE_BATCHED) != 0;
    YxQuellixEngineWin::ShowMove(h, visible, size, pos, &batched);
    m_winStd.moveFlags = batched ? (m_winStd.moveFlags | YX_QUI_MOVE_BATCHED) : (m_winStd.moveFlags & ~YX_QUI_MOVE_BATCHED);
}

void CItemClass_Toolbar::Enable(bool on)
{
    if (m_wnd.Get())
        ::EnableWindow(m_wnd.Get(), on);
}

bool CItemClass_Toolbar::IsEnabled() { return m_wnd.Get() ? ::IsWindowEnabled(m_wnd.Get()) != FALSE : true; }

void CItemClass_Toolbar::DestroyWindow() { m_wnd.DestroyWindow(); }

// Queues the event on the engine loop instead of raising it inside the control's notification.
// Without a loop or an item it is dropped.
void CItemClass_Toolbar::PostEvent(CGuiItem* item, int32_t id, int32_t value)
{
    CGuiTreeHost* host = GetEngine();
    YxQuellixEngineLoop* loop = host ? host->GetLoop() : nullptr;
    if (!loop || !item)
        return;
    AddRef();  // the tree lives until the event ran
    HRESULT hr = loop->PostCall([this, item, id, value] {
        // The toolbar may have lost its item while the call was queued; the target item is then
        // not touched.
        if (m_item)
        {
            YX_VAL v(YX_VALKIND_I32);
            v.data.i32 = value;
            item->OnEvent(id, &v);
        }
        Release();
    });
    // A call that could not be queued never runs, so its reference is given back here; on either
    // path there is exactly one Release.
    if (FAILED(hr))
        Release();
}

// In menu mode presses are handled as drop-downs, so a command would be a second reaction to the
// same button.
void CItemClass_Toolbar::OnCommand(uint32_t id)
{
    if (m_mode == YX_QUI_TB_MENU)
        return;
    if (CGuiItem* item = m_map.Resolve(id))
        PostEvent(item, YX_QUI_EVENT_NATIVE, -1);
}

// Opens the item's children as a menu at the lower left corner of its button, in screen
// coordinates. With exclude set, the button's rectangle is passed along as an area the menu should
// not cover.
void CItemClass_Toolbar::TrackChildrenMenu(CGuiItem* item, int index, bool exclude)
{
    HWND h = m_wnd.Get();
    RECT r;
    if (!::SendMessageW(h, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)))
        return;
    ::MapWindowPoints(h, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    CGuiPopupMenu menu;
    if (FAILED(menu.Build(item)))
        return;
    menu.Track(YX_QUI_TRACK_FLAGS, r.left, r.bottom, h, exclude ? &r : nullptr);
}

LRESULT CItemClass_Toolbar::OnDropDown(const NMTOOLBARW* nm)
{
    HWND h = m_wnd.Get();
    int index = static_cast<int>(::SendMessageW(h, TB_COMMANDTOINDEX, nm->iItem, 0));
    CGuiItem* item = m_map.Resolve(static_cast<uint32_t>(nm->iItem));
    if (!item || index < 0)
        return TBDDRET_DEFAULT;
    // The menu loop is modal, so it is posted and starts only after this notification has returned
    // to the control.
    if (m_mode == YX_QUI_TB_MENU)
    {
        if (m_flags & 4u)
        {
            m_flags &= ~4u;  // the click that closed the previous menu
            return TBDDRET_DEFAULT;
        }
        ::PostMessageW(h, YX_QUI_TB_MENUBAR_RUN, 0, index);
        return TBDDRET_DEFAULT;
    }
    // A button with children opens them as a menu; one without them reports a plain click.
    if (item->GetChildCount())
        TrackChildrenMenu(item, index, true);
    else if (item->GetClass())
        PostEvent(item, YX_QUI_EVENT_CLICK, 0);
    return TBDDRET_DEFAULT;
}

// Runs the menu bar from the given button until a menu closes without a request for another one.
// In m_flags, bit 1 means the loop is running and blocks re-entry, bit 2 asks for another turn
// with m_current, and bit 4 makes OnDropDown ignore the next press.
void CItemClass_Toolbar::RunMenuBar(int32_t index)
{
    HWND h = m_wnd.Get();
    if (!h || (m_flags & 1u))
        return;
    // Holds a reference so that the toolbar outlives the modal loop, whatever runs meanwhile.
    YxP<CGuiItemClassBase> keep(this, true);
    MenuBarHold hold;
    hold.toolbar = this;
    if (FAILED(hold.hook.Set(WH_MSGFILTER, &MenuBarHookProc, nullptr, ::GetCurrentThreadId())))
    {
        CGuiLog(GetEngine(), 2u, L"Toolbar \"%S\": menu bar hook failed", m_item ? m_item->GetId() : "");
        return;
    }
    m_flags |= 1u;
    // The previous holder is saved and put back at the end, so another toolbar's loop further up
    // this thread's stack finds its own entry again.
    void* outer = g_menuBarSlot.GetValue(nullptr);
    g_menuBarSlot.SetValue(&hold);
    m_current = index;
    // One turn shows one button's menu. Moving from button 0 to button 1 makes HandleHook set
    // m_current = 1 and bit 2 and end the menu; Track returns, button 0 is released and the next
    // turn opens button 1.
    do
    {
        // Cleared before the menu opens, so that only a move made during this turn can cause
        // another.
        m_flags &= ~2u;
        TBBUTTON b = {};
        if (!::SendMessageW(h, TB_GETBUTTON, m_current, reinterpret_cast<LPARAM>(&b)))
            break;
        CGuiItem* item = m_map.Resolve(static_cast<uint32_t>(b.idCommand));
        if (!item)
            break;
        RECT r;
        ::SendMessageW(h, TB_GETITEMRECT, m_current, reinterpret_cast<LPARAM>(&r));
        ::MapWindowPoints(h, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
        ::SendMessageW(h, TB_PRESSBUTTON, b.idCommand, TRUE);
        {
            CGuiPopupMenu menu;
            if (SUCCEEDED(menu.Build(item)))
                menu.Track(YX_QUI_TRACK_FLAGS, r.left, r.bottom, h, nullptr);
        }
        ::SendMessageW(h, TB_PRESSBUTTON, b.idCommand, FALSE);
    } while (m_flags & 2u);
    g_menuBarSlot.SetValue(outer);
    m_flags &= ~1u;
}

// Watches the mouse while a menu is open. It never consumes a message; the answer is always false
// and the hook procedure does not use it.
bool CItemClass_Toolbar::HandleHook(const MSG* msg)
{
    HWND h = m_wnd.Get();
    if (!h || (msg->message != WM_MOUSEMOVE && msg->message != WM_LBUTTONDOWN))
        return false;
    // The coordinates are signed: on a monitor left of the primary one, 0xFFF6 has to read as -10,
    // not 65526.
    POINT pt = {static_cast<LONG>(static_cast<int16_t>(LOWORD(msg->lParam))),
                static_cast<LONG>(static_cast<int16_t>(HIWORD(msg->lParam)))};
    // The menu loop's mouse messages carry screen coordinates.
    ::ScreenToClient(h, &pt);
    // Negative when the point is on a separator or outside the buttons.
    int hit = static_cast<int>(::SendMessageW(h, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&pt)));
    // A move to another button switches menus; staying on m_current must not, or the open menu
    // would close and reopen with each move. A press on a button sets bit 4: the press closes the
    // menu and then reaches the toolbar as a new drop-down, which would open it again.
    if (msg->message == WM_MOUSEMOVE)
    {
        if (hit >= 0 && hit != m_current)
        {
            TBBUTTON b = {};
            if (::SendMessageW(h, TB_GETBUTTON, hit, reinterpret_cast<LPARAM>(&b)) && !(b.fsStyle & BTNS_SEP))
            {
                m_flags |= 2u;
                m_current = hit;
                ::EndMenu();
            }
        }
    }
    else if (hit >= 0)
        m_flags |= 4u;
    return false;
}

// Acts only on messages from a menu loop, where lp points to the MSG, and passes the call down the
// hook chain in each case.
LRESULT CALLBACK CItemClass_Toolbar::MenuBarHookProc(int code, WPARAM wp, LPARAM lp)
{
    auto* hold = static_cast<MenuBarHold*>(g_menuBarSlot.GetValue(nullptr));
    if (hold && code == MSGF_MENU && lp)
        hold->toolbar->HandleHook(reinterpret_cast<const MSG*>(lp));
    return ::CallNextHookEx(hold ? hold->hook.Get() : nullptr, code, wp, lp);
}

bool CItemClass_Toolbar::ToolbarWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    CItemClass_Toolbar* o = m_owner;
    switch (msg)
    {
    // Reflected WM_COMMAND with the button id in the low word. The chevron popup sends the same
    // message for presses on its copies.
    case YX_QUI_OCM_COMMAND:
        o->OnCommand(LOWORD(wp));
        result = 0;
        return true;
    case WM_NOTIFY:
    case YX_QUI_OCM_NOTIFY:
    {
        const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
        // Only this control's own drop-downs are taken, so a sender that forwards one has to put
        // this window into hwndFrom first.
        if (nm && nm->hwndFrom == Get() && nm->code == TBN_DROPDOWN)
        {
            result = o->OnDropDown(reinterpret_cast<const NMTOOLBARW*>(lp));
            return true;
        }
        if (nm && nm->code == RBN_CHEVRONPUSHED && nm->hwndFrom != Get())
        {
            // From the rebar that holds this toolbar (forwarded or reflected).
            // Its question when the band is added (identifier -1): a toolbar
            // shows its clipped buttons from a chevron.
            if (nm->idFrom == static_cast<UINT_PTR>(-1))
            {
                result = 1;
                return true;
            }
            // The rectangle comes in the rebar's client coordinates, while OnChevron expects
            // screen coordinates.
            RECT rc = reinterpret_cast<const NMREBARCHEVRON*>(lp)->rc;
            ::MapWindowPoints(nm->hwndFrom, HWND_DESKTOP, reinterpret_cast<POINT*>(&rc), 2);
            o->OnChevron(rc);
            result = 0;
            return true;
        }
        break;
    }
    case YX_QUI_TB_MENUBAR_RUN:
        o->RunMenuBar(static_cast<int32_t>(lp));
        result = 0;
        return true;
    default:
        break;
    }
    return YxWnd::OnMessage(msg, wp, lp, result);
}

// --- the chevron ---------------------------------------------------------------------------

namespace {
CGuiChevronPopupObserver g_chevronObserver = nullptr;
}

// Keeps a single observer, replaced by each call; null turns it off. OnChevron calls it after the
// popup has been built and before it is tracked.
void CGuiSetChevronPopupObserver(CGuiChevronPopupObserver observer) { g_chevronObserver = observer; }

// Indexes of the buttons that reach past the client area, even partly: in a client area 100 wide,
// a button from 70 to 110 is listed. Hidden buttons are left out; separators can be included, so
// callers have to deal with them.
std::vector<int> CItemClass_Toolbar::GetClippedButtons() const
{
    std::vector<int> out;
    HWND h = m_wnd.Get();
    RECT client;
    if (!h || !::GetClientRect(h, &client))
        return out;
    int count = static_cast<int>(::SendMessageW(h, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
    {
        TBBUTTON b = {};
        RECT r;
        if (!::SendMessageW(h, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b)) || (b.fsState & TBSTATE_HIDDEN) ||
            !::SendMessageW(h, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r)))
            continue;
        if (r.right > client.right || r.bottom > client.bottom)
            out.push_back(i);
    }
    return out;
}

// Offers the clipped buttons below the chevron, which is given in screen coordinates: as a menu of
// their items for a menu bar, otherwise as a popup with a second toolbar.
void CItemClass_Toolbar::OnChevron(const RECT& chevron)
{
    HWND h = m_wnd.Get();
    if (!h || !m_item)
        return;
    // Tracking is modal, and the popup uses this toolbar as its source throughout, so a reference
    // is held until it ends.
    YxP<CGuiItemClassBase> keep(this, true);
    std::vector<int> clipped = GetClippedButtons();
    if (m_mode == YX_QUI_TB_MENU)
    {
        std::vector<CGuiItem*> items;
        for (int i : clipped)
        {
            TBBUTTON b = {};
            ::SendMessageW(h, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b));
            if (CGuiItem* item = m_map.Resolve(static_cast<uint32_t>(b.idCommand)))
                items.push_back(item);
        }
        CGuiPopupMenu menu;
        if (SUCCEEDED(menu.BuildEntries(m_item, items)))
            menu.Track(YX_QUI_TRACK_FLAGS, chevron.left, chevron.bottom, h, &chevron);
        return;
    }
    CGuiChevronPopup popup(this);
    if (FAILED(popup.Create(::GetAncestor(h, GA_ROOT))))
        return;
    if (g_chevronObserver)
        g_chevronObserver(&popup);
    popup.Track(YX_QUI_TRACK_FLAGS, POINT{chevron.left, chevron.bottom}, &chevron);
}

// Fills the popup with a second toolbar holding copies of the clipped buttons, then sizes both
// windows to fit. Font and image lists are borrowed from the source toolbar, so the source has to
// outlive the popup.
HRESULT CGuiChevronPopup::Create(HWND owner)
{
    HRESULT hr = CreatePopup(owner, 0, 0);
    if (FAILED(hr))
        return hr;
    HWND src = m_source->GetHwnd();
    RECT rc = {0, 0, 0, 0};
    m_toolbar = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", 0x5000194C, 0, 0, 0, 0, Get(), nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (!m_toolbar)
    {
        // The error code is read before DestroyWindow, which may overwrite it.
        hr = YxHresFromWin32(::GetLastError());
        DestroyWindow();
        return hr;
    }
    (void)rc;
    ::SendMessageW(m_toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_MIXEDBUTTONS);
    ::SendMessageW(m_toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    bool labels = m_source->GetMode() != YX_QUI_TB_NOLABELS;
    ::SendMessageW(m_toolbar, WM_SETFONT, ::SendMessageW(src, WM_GETFONT, 0, 0), FALSE);
    ::SendMessageW(m_toolbar, TB_SETBITMAPSIZE, 0, MAKELPARAM(m_source->GetBitmapSize().cx, m_source->GetBitmapSize().cy));
    ::SendMessageW(m_toolbar, TB_SETIMAGELIST, 0, ::SendMessageW(src, TB_GETIMAGELIST, 0, 0));
    ::SendMessageW(m_toolbar, TB_SETHOTIMAGELIST, 0, ::SendMessageW(src, TB_GETHOTIMAGELIST, 0, 0));
    ::SendMessageW(m_toolbar, TB_SETDISABLEDIMAGELIST, 0, ::SendMessageW(src, TB_GETDISABLEDIMAGELIST, 0, 0));

    bool last = true;  // a separator is copied only after a copied button
    int widest = 0, copied = 0;
    for (int i : m_source->GetClippedButtons())
    {
        TBBUTTON b = {};
        ::SendMessageW(src, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b));
        if (b.fsStyle & BTNS_SEP)
        {
            if (!last && copied)
            {
                ::SendMessageW(m_toolbar, TB_INSERTBUTTONW, copied, reinterpret_cast<LPARAM>(&b));
                ++copied;
                last = true;
            }
            continue;
        }
        wchar_t text[256] = {};
        TBBUTTONINFOW bi = {};
        bi.cbSize = sizeof(bi);
        bi.dwMask = TBIF_TEXT;
        bi.pszText = text;
        bi.cchText = 256;
        ::SendMessageW(src, TB_GETBUTTONINFOW, b.idCommand, reinterpret_cast<LPARAM>(&bi));
        text[255] = 0;
        // The copy keeps the command id, image and state of its source, so OnMessage can pass a
        // press on under the same id.
        TBBUTTON c = b;
        if (labels)
            c.fsStyle |= BTNS_SHOWTEXT;
        c.iString = reinterpret_cast<INT_PTR>(text);
        ::SendMessageW(m_toolbar, TB_INSERTBUTTONW, copied, reinterpret_cast<LPARAM>(&c));
        RECT r;
        if (::SendMessageW(m_toolbar, TB_GETITEMRECT, copied, reinterpret_cast<LPARAM>(&r)))
            widest = std::max<int>(widest, r.right - r.left);
        ++copied;
        last = false;
    }
    // The widest button is known only after all have been inserted, hence a second loop: widths of
    // 60, 90 and 75 all become 90. Autosize is removed so that the control keeps the width given
    // to it.
    if (labels)
        for (int i = 0; i < copied; ++i)
        {
            TBBUTTON b = {};
            ::SendMessageW(m_toolbar, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&b));
            if (b.fsStyle & BTNS_SEP)
                continue;
            TBBUTTONINFOW bi = {};
            bi.cbSize = sizeof(bi);
            bi.dwMask = TBIF_SIZE | TBIF_STYLE;
            bi.cx = static_cast<WORD>(widest);
            bi.fsStyle = static_cast<BYTE>(b.fsStyle & ~BTNS_AUTOSIZE);
            ::SendMessageW(m_toolbar, TB_SETBUTTONINFOW, b.idCommand, reinterpret_cast<LPARAM>(&bi));
        }
    ::SendMessageW(m_toolbar, TB_AUTOSIZE, 0, 0);
    RECT bounds = {0, 0, 0, 0};
    // A single button is measured directly; several are stacked one per row and TB_SETROWS returns
    // their bounds. With none copied the bounds stay empty.
    if (copied == 1)
        ::SendMessageW(m_toolbar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
    else if (copied > 1)
        ::SendMessageW(m_toolbar, TB_SETROWS, MAKEWPARAM(copied, TRUE), reinterpret_cast<LPARAM>(&bounds));
    ::MoveWindow(m_toolbar, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    // Grows the client size by the popup's own borders, so the toolbar fits inside exactly.
    RECT wr = {0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
    ::AdjustWindowRectEx(&wr, static_cast<DWORD>(::GetWindowLongW(Get(), GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(Get(), GWL_EXSTYLE)));
    ::SetWindowPos(Get(), nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}

// Makes the copies act for the source toolbar: presses and drop-downs are repeated there, the rest
// goes to the drop panel.
bool CGuiChevronPopup::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    HWND src = m_source->GetHwnd();
    if (msg == WM_COMMAND && reinterpret_cast<HWND>(lp) == m_toolbar && m_toolbar)
    {
        int id = LOWORD(wp);
        TBBUTTONINFOW bi = {};
        bi.cbSize = sizeof(bi);
        bi.dwMask = TBIF_STATE | TBIF_STYLE;
        ::SendMessageW(m_toolbar, TB_GETBUTTONINFOW, id, reinterpret_cast<LPARAM>(&bi));
        // The copy has already flipped its own button. The source gets that state before the
        // command, because the entry's value is read from the source's button. BTNS_CHECK is also
        // part of BTNS_CHECKGROUP, so radios are covered.
        if (bi.fsStyle & BTNS_CHECK)  // check and check-group buttons
            ::SendMessageW(src, TB_CHECKBUTTON, id, (bi.fsState & TBSTATE_CHECKED) ? TRUE : FALSE);
        ::SendMessageW(src, YX_QUI_OCM_COMMAND, wp, reinterpret_cast<LPARAM>(src));
        PostClose();
        result = 0;
        return true;
    }
    if (msg == WM_NOTIFY && lp && reinterpret_cast<const NMHDR*>(lp)->hwndFrom == m_toolbar &&
        reinterpret_cast<const NMHDR*>(lp)->code == TBN_DROPDOWN)
    {
        // Works on a copy of the notification with the sender replaced, since the source only
        // accepts drop-downs that name its own window. The popup is not closed here, and the
        // source's answer is returned to the control.
        NMTOOLBARW nm = *reinterpret_cast<const NMTOOLBARW*>(lp);
        nm.hdr.hwndFrom = src;
        result = ::SendMessageW(src, YX_QUI_OCM_NOTIFY, wp, reinterpret_cast<LPARAM>(&nm));
        return true;
    }
    return CGuiDropPanel::OnMessage(msg, wp, lp, result);
}
