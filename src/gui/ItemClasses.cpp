/*
 * Turns an item's class name into an object that drives a Win32 control, with one generic class
 * steered by a table of styles and trait bits. The factory picks the object, Init creates its
 * window, and measuring, layout and ShowMove then size and place it. A control's notification goes
 * to its parent window, is sent back to the control's own CClassWnd, and reaches the item as a
 * native event that OnEvent renames to a click or a value change. Containers move their children
 * in one deferred batch, using the moveFlags of each part. Closing a top item sets its closed
 * flag, which also ends a modal loop waiting on it.
 */
#include "ItemClasses.h"

#include "EngineWin.h"
#include "Item.h"
#include "MsgLoop.h"
#include "Remembered.h"
#include "Win/CmnCtls.h"
#include "Win/CmdUiClasses.h"
#include "Win/PopupMenu.h"
#include "Win/TextFormat.h"
#include "Win/TrayIcon.h"
#include "Win/WindowItem.h"

#include "YxGenI/Results.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <new>
#include <vector>

namespace {

// Parts a kind answers.
enum : uint32_t
{
    // Single bits, so a row can combine them; QueryImpl compares a requested name only for the
    // bits that the row has set.
    P_TOPBASE = 0x01,
    P_WINDOWBASE = 0x02,
    P_WINSTD = 0x04,
    P_WINMODAL = 0x08,
    P_POPUPMSG = 0x10,
    P_TEXTFMT = 0x20,
};

// What a kind does besides the defaults.
enum : uint32_t
{
    // Single bits again, tested through Has(). The code branches on these instead of on the class
    // name, so a new row gets its behaviour by choosing the right set.
    T_CONTAINER = 0x0001,  // the children's windows are created inside this one
    T_POSITIONS = 0x0002,  // the engine does not move the children's windows
    T_TABLIKE = 0x0004,
    T_SHOWCHILDREN = 0x0008,  // propagates the children's visibility itself
    T_VALUE_BOOL = 0x0010,
    T_STATE_IS_VALUE = 0x0020,
    T_MEASURE_TEXT = 0x0040,
    T_MEASURE_10 = 0x0080,
    T_RICH = 0x0100,         // needs the rich-edit library
    T_TOP = 0x0200,          // a top-level item
    T_OWN_WINDOW = 0x0400,   // a window of our own class, not a native control
    T_HIDDEN = 0x0800,       // a window never shown (the tray's)
    T_EVENT_CLICK = 0x1000,  // notifications are clicks
    T_EVENT_VALUE = 0x2000,  // notifications are value changes
    T_BUTTON_BOX = 0x4000,   // check or radio: room for the box beside the text
};

}  // namespace

// One constant row per kind. Objects keep a pointer to their row, so a row must outlive every
// object made from it, which the static table guarantees.
struct CGuiClassKind
{
    const char* className;  // the `class` value
    const char* type;       // the raw `type` that selects this kind; null: any other
    const char* kindName;
    // Init creates nothing for a null class name. The wcscmp calls on this field come after a
    // window is known to exist, so they do not meet the null.
    const wchar_t* wndClass;  // null: windowless
    DWORD style;
    DWORD exStyle;
    uint32_t parts;
    uint32_t traits;
    // The value kind that GetStateKind reports: YX_VALKIND_U32 for the tab and the splitter, 0 in
    // the other rows.
    uint32_t stateKind;
};

namespace {

// WS_VISIBLE is absent here and from every row, so a new window stays hidden until ShowMove or the
// batch move shows it at its proper place.
const DWORD kChild = WS_CHILD | WS_CLIPSIBLINGS;

// In the factory's order; for "text" and "edit" the row whose type matches
// comes first and the row without a type takes every other value.
const CGuiClassKind kKinds[] = {
    {"tab", nullptr, "CItemClass_Tab", WC_TABCONTROLW, kChild | WS_TABSTOP, 0, P_WINSTD,
     T_CONTAINER | T_TABLIKE | T_SHOWCHILDREN, YX_VALKIND_U32},
    {"splitter", nullptr, "CItemClass_Splitter", nullptr, 0, 0, 0, 0, YX_VALKIND_U32},
    {"group", nullptr, "CItemClass_Group", L"BUTTON", kChild | BS_GROUPBOX, 0, P_WINSTD, T_CONTAINER | T_EVENT_VALUE,
     0},
    {"progress", nullptr, "CItemClass_Progress", PROGRESS_CLASSW, kChild, 0, P_WINSTD, 0, 0},
    {"rebar", nullptr, "CItemClass_Rebar", REBARCLASSNAMEW, kChild | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN,
     0, P_WINSTD, T_CONTAINER | T_POSITIONS, 0},
    {"panel", nullptr, "CItemClass_Panel", L"YxQuellixPanel", kChild | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, P_WINSTD,
     T_CONTAINER | T_OWN_WINDOW | T_EVENT_VALUE, 0},
    {"enum", nullptr, "CItemClass_Enum", nullptr, 0, 0, 0, T_EVENT_VALUE, 0},
    {"statusbar", nullptr, "CItemClass_StatusBar", STATUSCLASSNAMEW, kChild | CCS_NORESIZE | CCS_NOPARENTALIGN, 0,
     P_WINSTD, 0, 0},
    {"toolbar", nullptr, "CItemClass_Toolbar", TOOLBARCLASSNAMEW,
     kChild | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER | TBSTYLE_FLAT, 0, P_WINSTD, 0, 0},
    {"text", "rich", "CItemClass_RichEdit", L"RICHEDIT50W", kChild | ES_MULTILINE | ES_READONLY, 0,
     P_WINSTD | P_TEXTFMT, T_POSITIONS | T_RICH, 0},
    {"text", nullptr, "CItemClass_Text", L"STATIC", kChild | SS_NOPREFIX, 0, P_WINSTD | P_TEXTFMT,
     T_POSITIONS | T_MEASURE_TEXT, 0},
    {"edit", "rich", "CItemClass_RichEdit", L"RICHEDIT50W", kChild | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL,
     WS_EX_CLIENTEDGE, P_WINSTD | P_TEXTFMT, T_POSITIONS | T_RICH, 0},
    {"edit", "ml", "CItemClass_Edit", L"EDIT", kChild | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL,
     WS_EX_CLIENTEDGE, P_WINSTD, T_MEASURE_TEXT | T_EVENT_VALUE, 0},
    {"edit", nullptr, "CItemClass_Edit", L"EDIT", kChild | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, P_WINSTD,
     T_MEASURE_TEXT | T_EVENT_VALUE, 0},
    {"button", nullptr, "CItemClass_Button", L"BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, P_WINSTD,
     T_MEASURE_TEXT | T_EVENT_CLICK, 0},
    {"check", nullptr, "CItemClass_Check", L"BUTTON", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, P_WINSTD | P_TEXTFMT,
     T_POSITIONS | T_VALUE_BOOL | T_STATE_IS_VALUE | T_MEASURE_TEXT | T_EVENT_VALUE | T_BUTTON_BOX, 0},
    {"radio", nullptr, "CItemClass_Radio", L"BUTTON", kChild | BS_AUTORADIOBUTTON, 0, P_WINSTD | P_TEXTFMT,
     T_POSITIONS | T_MEASURE_TEXT | T_EVENT_VALUE | T_BUTTON_BOX, 0},
    {"combo", nullptr, "CItemClass_Combo", WC_COMBOBOXW, kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0,
     P_WINSTD, T_MEASURE_TEXT | T_EVENT_VALUE, 0},
    {"separator", nullptr, "CItemClass_Separator", L"STATIC", kChild | SS_ETCHEDHORZ, 0, P_WINSTD, 0, 0},
    {"image", nullptr, "CItemClass_Image", nullptr, 0, 0, 0, 0, 0},
    // The hosted control itself is created by its own class; here its host window.
    {"ax", nullptr, "CItemClass_ActiveX", L"YxQuellixAxHost", kChild | WS_CLIPCHILDREN, 0, P_WINSTD,
     T_OWN_WINDOW | T_MEASURE_10, 0},
    {"list", nullptr, "CItemClass_List", WC_LISTVIEWW, kChild | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
     WS_EX_CLIENTEDGE, P_WINSTD, T_MEASURE_10 | T_EVENT_VALUE, 0},
    {"tree", nullptr, "CItemClass_Tree", WC_TREEVIEWW,
     kChild | WS_TABSTOP | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE,
     P_WINSTD, T_MEASURE_10 | T_EVENT_VALUE, 0},
    {"menu", nullptr, "CItemClass_Menu", nullptr, 0, 0, P_WINMODAL | P_TOPBASE, T_TOP, 0},
    {"tray", nullptr, "CItemClass_TrayIcon", L"YxQuellixTrayWnd", WS_POPUP, 0, P_WINMODAL | P_POPUPMSG | P_TOPBASE,
     T_TOP | T_OWN_WINDOW | T_HIDDEN, 0},
};

// The lookup order of the parts: the class's own names first, then its bases'.
const struct
{
    // One bit per entry, since QueryImpl masks it against the row's parts and then compares the
    // name.
    uint32_t bit;
    const char* name;
} kPartNames[] = {
    {P_WINMODAL, YX_QUI_IMPL_WINMODAL}, {P_POPUPMSG, YX_QUI_IMPL_POPUPMSG},     {P_TEXTFMT, YX_QUI_IMPL_TEXTFMT},
    {P_WINSTD, YX_QUI_IMPL_WINSTD},     {P_WINDOWBASE, YX_QUI_IMPL_WINDOWBASE}, {P_TOPBASE, YX_QUI_IMPL_TOPBASE},
};

class CItemClassStd;

// The window of a class: native controls are subclassed, containers and top
// windows are of our own classes. Notifications that reach a parent are
// handed back to the control that sent them.
class CClassWnd : public YxWnd
{
public:
    // The owner holds this window as a member and passes its own pointer while it is still being
    // constructed, so the pointer is just stored here and not used.
    explicit CClassWnd(CItemClassStd* owner) : m_owner(owner) {}
    YX_MSG_MAP_BEGIN()
    YX_MSG_HANDLER(WM_COMMAND, OnCommand)
    YX_MSG_HANDLER(WM_NOTIFY, OnNotify)
    YX_MSG_HANDLER(YX_QUI_OCM_COMMAND, OnReflectedCommand)
    YX_MSG_HANDLER(YX_QUI_OCM_NOTIFY, OnReflectedNotify)
    YX_MSG_HANDLER(WM_CLOSE, OnClose)
    YX_MSG_HANDLER(WM_SIZE, OnSize)
    YX_MSG_MAP_END(YxWnd)

private:
    // Sends a control's WM_COMMAND back to that control under another message number. The
    // parameters stay as they were, so the handler there can still read the notification code from
    // the high word of wp.
    bool OnCommand(WPARAM wp, LPARAM lp, LRESULT& result)
    {
        HWND control = reinterpret_cast<HWND>(lp);
        // Menu and accelerator commands carry no control handle, and a window without a YxWnd
        // would not know the reflected message. Both are left to the default handling.
        if (!control || !YxWnd::FromHandle(control))
            return false;
        result = ::SendMessageW(control, YX_QUI_OCM_COMMAND, wp, lp);
        return true;
    }
    bool OnNotify(WPARAM wp, LPARAM lp, LRESULT& result)
    {
        const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
        // The sender must be another window with a YxWnd; a notification that names this very
        // window is not sent round to itself again.
        if (!nm || !YxWnd::FromHandle(nm->hwndFrom) || nm->hwndFrom == Get())
            return false;
        result = ::SendMessageW(nm->hwndFrom, YX_QUI_OCM_NOTIFY, wp, lp);
        return true;
    }
    bool OnReflectedCommand(WPARAM wp, LPARAM lp, LRESULT& result);
    bool OnReflectedNotify(WPARAM wp, LPARAM lp, LRESULT& result);
    bool OnClose(WPARAM, LPARAM, LRESULT& result);
    bool OnSize(WPARAM wp, LPARAM lp, LRESULT& result);

    CItemClassStd* m_owner;
};

// The one class behind all table rows. It holds no per-kind code of its own: each override asks
// the row for a trait or the window for its state, and copes with a kind that has no window.
class CItemClassStd : public CGuiItemClassBase
{
public:
    explicit CItemClassStd(const CGuiClassKind* kind) : m_kind(kind), m_wnd(this)
    {
        // QueryImpl hands out these two parts as bare pointers, and their users find the way back
        // to this object through owner, so it is set before anyone can ask.
        m_winStd.owner = this;
        m_part.owner = this;
    }

    const CGuiClassKind* GetKind() const { return m_kind; }
    bool Has(uint32_t trait) const { return (m_kind->traits & trait) != 0; }
    // Set by CGuiCloseTopWindow. From then on ShowMove leaves a top window alone, a second close
    // returns false and CGuiIsTopClosed answers true.
    bool closed = false;

    CGuiTop* GetTopObject() override { return Has(T_TOP) && m_item ? m_item->GetTopObject() : nullptr; }

    void* QueryImpl(const char* name) override
    {
        // P_WINSTD gets the part that carries moveFlags, and the other bits share m_part. The cast
        // to CGuiClassPart before the result becomes void* matters, because CollectBatch casts
        // back through that same base.
        for (const auto& p : kPartNames)
            if ((m_kind->parts & p.bit) && strcmp(p.name, name) == 0)
                return p.bit == P_WINSTD ? static_cast<CGuiClassPart*>(&m_winStd) : &m_part;
        return nullptr;
    }

    HWND GetHwnd() override { return m_wnd.Get(); }
    bool IsContainer() override { return Has(T_CONTAINER); }
    bool OnShowChildren(bool) override { return Has(T_SHOWCHILDREN); }
    bool PositionsChildren() override { return Has(T_POSITIONS); }
    bool IsTabLike() override { return Has(T_TABLIKE); }
    bool StateIsValue() override { return Has(T_STATE_IS_VALUE); }
    uint32_t GetStateKind() override { return m_kind->stateKind; }
    uint32_t GetValueKind() override { return Has(T_VALUE_BOOL) ? YX_VALKIND_BOOL : YX_VALKIND_EMPTY; }

    HRESULT Init() override;
    void DestroyWindow() override;
    void Update(uint32_t flags) override;
    void MeasureContent(SIZE* size, bool widthToHeight) override;
    void GetLayoutInfo(const SIZE& offered, CGuiLayoutInfo* info) override;

    // S_FALSE means there is no value to read and leaves v untouched. A check state other than
    // BST_CHECKED reads as false.
    HRESULT GetValue(YX_VAL* v) override
    {
        if (!Has(T_VALUE_BOOL) || !m_wnd.Get())
            return S_FALSE;
        return v->SetBool(::SendMessageW(m_wnd.Get(), BM_GETCHECK, 0, 0) == BST_CHECKED);
    }
    HRESULT SetValue(YX_VAL* v) override
    {
        if (!Has(T_VALUE_BOOL) || !m_wnd.Get())
            return E_NOTIMPL;
        // The value is converted to a bool first; one that cannot be converted gives S_FALSE and
        // the box keeps its check mark, whereas a kind without a value gives E_NOTIMPL.
        YX_VAL b(YX_VALKIND_BOOL);
        HRESULT hr = YxValAssign(&b, YX_VALKIND_BOOL, v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
        if (FAILED(hr) || b.GetKind() != YX_VALKIND_BOOL)
            return S_FALSE;
        ::SendMessageW(m_wnd.Get(), BM_SETCHECK, b.GetBool() ? BST_CHECKED : BST_UNCHECKED, 0);
        return S_OK;
    }
    // Rewrites the id in place, so a native event continues as a click or a value change. A kind
    // with neither trait keeps the native id, and ids that are not native pass unchanged.
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        if (*id == YX_QUI_EVENT_NATIVE)
        {
            if (Has(T_EVENT_CLICK))
                *id = YX_QUI_EVENT_CLICK;
            else if (Has(T_EVENT_VALUE))
                *id = YX_QUI_EVENT_VALUE_CHANGED;
        }
        return false;
    }

    HRESULT GetText(YxStrW* out) override
    {
        HWND h = m_wnd.Get();
        if (!h)
            return E_NOTIMPL;
        // Returns the markup as it was set, not the plain text the control shows, so reading a
        // text and setting it again keeps its links and formats.
        if (IsRichText())
            return out->AssignPart(m_richText.c_str(), static_cast<UINT>(m_richText.size()));
        int len = ::GetWindowTextLengthW(h);
        // The reported length leaves out the terminating null, which GetWindowTextW needs room for
        // and counts in its size argument.
        std::vector<wchar_t> buf(static_cast<size_t>(len) + 1);
        ::SetLastError(0);
        int got = ::GetWindowTextW(h, buf.data(), len + 1);
        // Zero characters can mean an empty text or a failure. It counts as a failure only if a
        // length was reported before and the last error, cleared just above the call, has been
        // set.
        if (!got && len && ::GetLastError())
            return YxHresFromWin32(::GetLastError());
        return out->AssignPart(buf.data(), static_cast<UINT>(got));
    }
    void SetText(const wchar_t* text) override
    {
        if (!m_wnd.Get())
            return;
        // The editable rich kind also has T_RICH but lacks ES_READONLY, so it takes the plain path
        // below and its text is never parsed as markup.
        if (IsRichText())
        {
            SetRichText(text);
            return;
        }
        ::SetWindowTextW(m_wnd.Get(), text);
    }
    // A rich text (read-only) shows the links of its markup: the plain text
    // with the "a" ranges formatted as links.
    bool IsRichText() const { return Has(T_RICH) && (m_kind->style & ES_READONLY); }
    void SetRichText(const wchar_t* text);
    // The natural size of a rich text.
    void MeasureRich(SIZE* size);
    // The screen's vertical DPI the rich text's point sizes scale by.
    int RichDpiY()
    {
        // Without an engine, or while its DPI is still 0, the usual 96 stands in, so the divisions
        // by this value in SetRichText cannot meet a zero.
        YxQuellixEngineWin* win = GetEngineWin();
        return win && win->GetDpiY() ? static_cast<int>(win->GetDpiY()) : 96;
    }
    // The last natural size of the rich text, measured in the font and at
    // the DPI it names: the layout asks for it many times per arrangement,
    // and each measurement walks the control's formats character by
    // character. A new text forgets it.
    struct RichExtent
    {
        // Cleared by SetRichText and DestroyWindow. A changed font or DPI needs no clearing, since
        // MeasureContent compares both before it uses the size.
        bool valid = false;
        HFONT font = nullptr;
        int dpiY = 0;
        SIZE size = {0, 0};
    } m_richExtent;
    // A click on the link at the character position.
    bool OnRichLink(LONG position);
    std::wstring m_richText;             // the text as the item gave it
    // Filled in SetRichText; an entry's place in this list is the link index that OnRichLink
    // passes on.
    std::vector<CGuiTextRange> m_links;  // its link ranges, in order
    void Enable(bool on) override
    {
        if (m_wnd.Get())
            ::EnableWindow(m_wnd.Get(), on);
    }
    // A kind without a window has nothing that could be disabled, so it counts as enabled.
    bool IsEnabled() override { return m_wnd.Get() ? ::IsWindowEnabled(m_wnd.Get()) != FALSE : true; }
    void ShowMove(bool visible, const SIZE& size, const POINT& pos) override;
    void Focus() override
    {
        if (m_wnd.Get())
            ::SetFocus(m_wnd.Get());
    }

    // Public because the batch move reaches it through QueryImpl and sets its moveFlags, which
    // ShowMove reads later.
    CGuiWinStdPart m_winStd;

private:
    friend class CClassWnd;
    // Finds the nearest ancestor that has a window. Windowless ancestors, such as a splitter, are
    // passed over, so their children become direct children of the window further up.
    HWND ParentWindow() const
    {
        for (CGuiItem* p = m_item ? m_item->GetParent() : nullptr; p; p = p->GetParent())
            if (p->GetClass() && p->GetClass()->GetHwnd())
                return p->GetClass()->GetHwnd();
        return nullptr;
    }

    const CGuiClassKind* m_kind;
    CClassWnd m_wnd;
    CGuiClassPart m_part;
    // Remembers that this object holds one load of the rich-edit library, so DestroyWindow gives
    // back exactly that one.
    bool m_richLoaded = false;
};

// Runs in the window of the control that sent the command. With an item present it returns true
// even for codes it ignores, so those go no further.
bool CClassWnd::OnReflectedCommand(WPARAM wp, LPARAM, LRESULT& result)
{
    result = 0;
    CGuiItem* item = m_owner->GetItem();
    if (!item)
        return false;
    // Buttons report their clicks, boxes and fields their changes; other
    // notifications (focus, drawing) are not the item's events.
    UINT code = HIWORD(wp);
    // Codes are numbered separately for each control class, so a code means something only
    // together with its class: 1 is CBN_SELCHANGE from a combo box but BN_PAINT from a button.
    // That is why each code is paired with a trait or a class name.
    bool event = (m_owner->Has(T_EVENT_CLICK) && code == BN_CLICKED) ||
                 (m_owner->Has(T_VALUE_BOOL) && code == BN_CLICKED) ||
                 (std::wcscmp(m_owner->GetKind()->wndClass, L"EDIT") == 0 && code == EN_CHANGE) ||
                 (std::wcscmp(m_owner->GetKind()->wndClass, WC_COMBOBOXW) == 0 && code == CBN_SELCHANGE);
    if (event)
        item->OnEvent(YX_QUI_EVENT_NATIVE, nullptr);
    return true;
}

bool CClassWnd::OnReflectedNotify(WPARAM, LPARAM lp, LRESULT& result)
{
    // Only a list's or a tree's change of selection is the item's event;
    // drawing notifications (NM_CUSTOMDRAW of every themed control) are not,
    // and must reach the control's own handling unchanged.
    const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
    CGuiItem* item = m_owner->GetItem();
    result = 0;
    if (!item || !nm)
        return false;
    if (nm->code == LVN_ITEMCHANGED || nm->code == TVN_SELCHANGEDW)
    {
        item->OnEvent(YX_QUI_EVENT_NATIVE, nullptr);
        return true;
    }
    // EN_LINK arrives for mouse moves and presses as well; all of them are consumed here, but only
    // the release runs the link. The notification comes at all because SetRichText adds ENM_LINK
    // to the event mask.
    if (nm->code == EN_LINK && m_owner->IsRichText())
    {
        // One click when the button is released over a link.
        const ENLINK* link = reinterpret_cast<const ENLINK*>(lp);
        // The start of the link's range is enough, as OnRichLink looks for the stored range that
        // contains it.
        if (link->msg == WM_LBUTTONUP)
            m_owner->OnRichLink(link->chrg.cpMin);
        result = 0;
        return true;
    }
    return false;
}

// Expects an existing window, which SetText has checked. The plain text must be in the control
// before anything is formatted, because the parsed ranges count characters of that text and are
// applied through the selection.
void CItemClassStd::SetRichText(const wchar_t* text)
{
    HWND h = m_wnd.Get();
    m_richText = text ? text : L"";
    m_links.clear();
    // Text and formats both affect the natural size, so the cached one is dropped before either
    // changes.
    m_richExtent.valid = false;
    std::wstring plain;
    std::vector<CGuiTextRange> ranges;
    // Markup only from the layouts and localisation files; any other text
    // (a clipboard item, a translation) is shown exactly as it stands.
    if (!CGuiTextMayCarryMarkup(m_item) || !CGuiParseLinkText(m_richText.c_str(), &plain, &ranges))
    {
        ::SetWindowTextW(h, m_richText.c_str());
        // The link list is already empty at this point, so a click in a text shown as it stands
        // finds no link.
        return;
    }
    ::SetWindowTextW(h, plain.c_str());
    // Format ranges first, outer before inner (document order), so that a
    // relative size grows from what the enclosing range made.
    const int dpiY = RichDpiY();
    // Links wait for the second loop. Ranges without a format or without characters are skipped,
    // as an empty selection would set the format for text yet to be inserted instead of changing
    // what is there.
    for (const CGuiTextRange& r : ranges)
    {
        if (r.isLink || !r.format || r.end <= r.start)
            continue;
        CHARRANGE range = {static_cast<LONG>(r.start), static_cast<LONG>(r.end)};
        ::SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        // Reads what the range looks like now, including the changes made by ranges around it that
        // came earlier in the loop.
        CHARFORMAT2W now = {};
        now.cbSize = sizeof(now);
        ::SendMessageW(h, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&now));
        CHARFORMAT2W cf = {};
        cf.cbSize = sizeof(cf);
        // The parser starts from the present effects and height. The mask stays 0, so only what
        // the parser marks as set is applied in the end.
        cf.dwEffects = now.dwEffects;
        // The reader's height is twenty times pixels; the control's is twips.
        cf.yHeight = ::MulDiv(now.yHeight, dpiY, 72);
        pugi::xml_node node = r.format->first_child();
        YxQuellixParseTextFormat(&cf, &node, 1, dpiY);
        // Turns the height back into twips. At 96 DPI a 9 point font has 180 twips, goes in as 180
        // * 96 / 72 = 240, which is twenty times 12 pixels, and comes back as 240 * 72 / 96 = 180.
        // If no size was set, the control ignores the field.
        if (cf.dwMask & CFM_SIZE)
            cf.yHeight = ::MulDiv(cf.yHeight, 72, dpiY);
        if (cf.dwMask)
            ::SendMessageW(h, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    }
    for (const CGuiTextRange& r : ranges)
    {
        if (!r.isLink || r.end <= r.start)
            continue;
        m_links.push_back(r);
        CHARRANGE range = {static_cast<LONG>(r.start), static_cast<LONG>(r.end)};
        ::SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        // Only CFM_LINK is in the mask, so the font, size and weight given in the first loop
        // survive.
        CHARFORMAT2W cf = {};
        cf.cbSize = sizeof(cf);
        cf.dwMask = CFM_LINK;
        cf.dwEffects = CFE_LINK;
        ::SendMessageW(h, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    }
    // Formatting moved the selection about; an empty one at the start leaves nothing highlighted.
    CHARRANGE none = {0, 0};
    ::SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
    // The new bit is added to the present mask, so notifications that were already enabled stay
    // on.
    LRESULT mask = ::SendMessageW(h, EM_GETEVENTMASK, 0, 0);
    ::SendMessageW(h, EM_SETEVENTMASK, 0, mask | ENM_LINK);
}

bool CItemClassStd::OnRichLink(LONG position)
{
    // Ranges include their start and exclude their end: a link from 4 to 9 answers for positions 4
    // to 8. The first match ends the search.
    for (size_t i = 0; i < m_links.size(); ++i)
        if (position >= static_cast<LONG>(m_links[i].start) && position < static_cast<LONG>(m_links[i].end))
        {
            // The link's own action is looked up in the stored markup by index. Any result other
            // than S_OK, S_FALSE included, posts a click event with that index instead, so the
            // item can handle the link itself.
            if (CGuiRunLinkOnClick(m_item, m_richText.c_str(), static_cast<uint32_t>(i)) != S_OK && m_item)
            {
                YX_VAL index(YX_VALKIND_I32);
                index.data.i32 = static_cast<int32_t>(i);
                CGuiPostItemEvent(m_item, YX_QUI_EVENT_CLICK, &index);
            }
            return true;
        }
    return false;
}

// Closing a top item hides its window and keeps it. Returning true holds back the default handling
// of WM_CLOSE, which would destroy the window.
bool CClassWnd::OnClose(WPARAM, LPARAM, LRESULT& result)
{
    if (!m_owner->Has(T_TOP) || !m_owner->GetItem())
        return false;
    result = 0;
    CGuiCloseTopWindow(m_owner->GetItem());
    return true;
}

bool CClassWnd::OnSize(WPARAM wp, LPARAM lp, LRESULT&)
{
    CGuiItem* item = m_owner->GetItem();
    // A minimized window reports a client area of 0 by 0, and arranging the item to that would
    // lose its real size.
    if (!m_owner->Has(T_TOP) || !item || wp == SIZE_MINIMIZED)
        return false;
    // The user's size: the item arranges itself to the new client area.
    int32_t cx = LOWORD(lp), cy = HIWORD(lp);
    // ShowMove resizes the window from item->size, which brings another WM_SIZE with the same
    // numbers. The comparison ends that circle.
    if (cx != item->size.cx || cy != item->size.cy)
        item->SetSize(cx, cy, false);
    return false;
}

// Creates the window hidden and with an empty rectangle. A windowless kind succeeds at once, so
// callers need not tell the two apart.
HRESULT CItemClassStd::Init()
{
    if (!m_kind->wndClass)
        return S_OK;
    if (Has(T_RICH))
    {
        YxQuellixEngineWin* win = GetEngineWin();
        if (!win)
            return YX_E_INVALID_STATE;
        // The library registers the window class that the rich kinds name, so creating the window
        // before this call would fail.
        HRESULT hr = win->LoadRichEdit();
        if (FAILED(hr))
            return hr;
        // Set before the window is created, so that DestroyWindow returns the library even if a
        // later step fails.
        m_richLoaded = true;
    }
    HWND parent = Has(T_TOP) ? nullptr : ParentWindow();
    DWORD style = m_kind->style;
    if (!parent && (style & WS_CHILD))
        style = (style & ~WS_CHILD) | WS_POPUP;  // no window to live in yet: a hidden popup
    RECT rc = {0, 0, 0, 0};
    // Rows with T_OWN_WINDOW use a window class of our own; the others name a class of the system
    // or of a library, whose window is subclassed.
    HRESULT hr = Has(T_OWN_WINDOW) ? m_wnd.Create(m_kind->wndClass, parent, rc, L"", style, m_kind->exStyle)
                                   : m_wnd.CreateNative(m_kind->wndClass, parent, rc, L"", style, m_kind->exStyle);
    if (FAILED(hr))
        return hr;
    if (YxQuellixEngineWin* win = GetEngineWin())
        if (win->GetMessageFont())
            ::SendMessageW(m_wnd.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(win->GetMessageFont()->Get()), FALSE);
    // If the control still reports no font, it gets the stock GUI font. Measuring selects whatever
    // WM_GETFONT returns, so a null there would measure in some other font. A stock object needs
    // no deleting.
    if (!::SendMessageW(m_wnd.Get(), WM_GETFONT, 0, 0))
        ::SendMessageW(m_wnd.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return S_OK;
}

// The window goes first, because its window procedure lives in the rich-edit library that is
// released afterwards. Clearing the flag makes a second call harmless to the library's load count.
void CItemClassStd::DestroyWindow()
{
    m_wnd.DestroyWindow();
    m_richExtent.valid = false;
    if (m_richLoaded)
    {
        if (YxQuellixEngineWin* win = GetEngineWin())
            win->UnloadRichEdit();
        m_richLoaded = false;
    }
}

void CItemClassStd::Update(uint32_t flags)
{
    // The batch runs before the base class's update, so the children already carry
    // YX_QUI_MOVE_BATCHED when their own ShowMove comes.
    if ((flags & YX_QUI_PASS_PLACEMENT) && IsContainer() && m_item)
        CGuiMoveChildrenBatch(m_item);
    CGuiItemClassBase::Update(flags);
}

void CItemClassStd::ShowMove(bool visible, const SIZE& size, const POINT& pos)
{
    HWND h = m_wnd.Get();
    if (!h || Has(T_HIDDEN))
        return;
    if (Has(T_TOP))
    {
        // A top window: the item's size is its client area.
        if (closed)
            return;
        // Grows the client size by the frame, and only the resulting width and height are used. If
        // the frame takes 16 by 39 pixels, a 300 by 200 item needs a window of 316 by 239.
        RECT rc = {0, 0, size.cx, size.cy};
        ::AdjustWindowRectEx(&rc, static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(::GetWindowLongW(h, GWL_EXSTYLE)));
        RECT now;
        ::GetWindowRect(h, &now);
        if (now.right - now.left != rc.right - rc.left || now.bottom - now.top != rc.bottom - rc.top)
            ::SetWindowPos(h, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // A top window is shown here but never hidden; hiding it is the work of
        // CGuiCloseTopWindow.
        if (visible && !::IsWindowVisible(h))
            ::ShowWindow(h, SW_SHOW);
        return;
    }
    // ShowMove takes the flag by address and may change it, so its final state is written back to
    // moveFlags while the other bits stay as they are.
    bool batched = (m_winStd.moveFlags & YX_QUI_MOVE_BATCHED) != 0;
    YxQuellixEngineWin::ShowMove(h, visible, size, pos, &batched);
    m_winStd.moveFlags =
        batched ? (m_winStd.moveFlags | YX_QUI_MOVE_BATCHED) : (m_winStd.moveFlags & ~YX_QUI_MOVE_BATCHED);
}

// Reports the frame as the difference between window and client area, so a visible scroll bar
// counts too. A top item is left out because its size already means the client area.
void CItemClassStd::GetLayoutInfo(const SIZE&, CGuiLayoutInfo* info)
{
    HWND h = m_wnd.Get();
    if (!h || Has(T_TOP))
        return;
    RECT w, c;
    if (!::GetWindowRect(h, &w) || !::GetClientRect(h, &c))
        return;
    int32_t dx = (w.right - w.left) - (c.right - c.left);
    int32_t dy = (w.bottom - w.top) - (c.bottom - c.top);
    if (dx < 0 || dy < 0)
        return;
    // An odd pixel goes to the right or the bottom: a difference of 5 gives 2 on the left and 3 on
    // the right, so the sum is always exact.
    info->extra.left = dx / 2;
    info->extra.right = dx - dx / 2;
    info->extra.top = dy / 2;
    info->extra.bottom = dy - dy / 2;
}

namespace {

// A run of characters in one format: its extent drawn in that font.
SIZE RunExtent(HDC dc, const CHARFORMAT2W& cf, const std::wstring& text, HFONT base, int dpiY)
{
    // The base font supplies whatever the run's format does not name, such as the character set
    // and quality.
    LOGFONTW lf = {};
    ::GetObjectW(base, sizeof(lf), &lf);
    // A negative height asks for the character height without internal leading. There are 1440
    // twips to the inch, so 180 twips at 96 DPI give -12.
    lf.lfHeight = -::MulDiv(cf.yHeight, dpiY, 1440);
    lf.lfWeight = (cf.dwEffects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (cf.dwEffects & CFE_ITALIC) ? 1 : 0;
    if (cf.szFaceName[0])
        wcsncpy(lf.lfFaceName, cf.szFaceName, LF_FACESIZE - 1);
    HFONT font = ::CreateFontIndirectW(&lf);
    HGDIOBJ old = ::SelectObject(dc, font ? font : base);
    SIZE ext = {0, 0};
    ::GetTextExtentPoint32W(dc, text.empty() ? L" " : text.c_str(), text.empty() ? 1 : static_cast<int>(text.size()),
                            &ext);
    // An empty run is measured as a space just to have a valid call; only its height counts, so
    // the width is taken back.
    if (text.empty())
        ext.cx = 0;
    TEXTMETRICW tm = {};
    ::GetTextMetricsW(dc, &tm);
    ext.cy = tm.tmHeight;
    ::SelectObject(dc, old);
    // By now the previous font is selected again; a font still selected into the device context
    // must not be deleted.
    if (font)
        ::DeleteObject(font);
    return ext;
}

}  // namespace

void CItemClassStd::MeasureRich(SIZE* size)
{
    // Paragraph by paragraph, run by run of one format: the widest line and
    // the sum of the lines' tallest runs (the texts are short labels).
    HWND h = m_wnd.Get();
    int n = ::GetWindowTextLengthW(h);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    // The buffer size is in bytes, and 1200 is the UTF-16 code page. GT_DEFAULT keeps a paragraph
    // end as a single carriage return, so an index into this string is also a character position
    // in the control.
    GETTEXTEX gt = {static_cast<DWORD>((n + 1) * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
    LRESULT got = ::SendMessageW(h, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&gt), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    const int dpiY = RichDpiY();
    HFONT base = reinterpret_cast<HFONT>(::SendMessageW(h, WM_GETFONT, 0, 0));
    if (!base)
        base = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    HDC dc = ::GetDC(h);
    // The formats are read by moving the selection, so the user's selection is kept here and put
    // back after the loop.
    CHARRANGE keep = {};
    ::SendMessageW(h, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&keep));
    auto formatAt = [&](LONG i) {
        CHARFORMAT2W cf = {};
        cf.cbSize = sizeof(cf);
        CHARRANGE one = {i, i + 1};
        ::SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&one));
        ::SendMessageW(h, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
        return cf;
    };
    int32_t width = 0, height = 0, lineWidth = 0, lineHeight = 0;
    size_t i = 0;
    // At most 4096 characters are measured, which bounds the cost of asking the control for the
    // format of each one.
    const size_t limit = std::min<size_t>(text.size(), 4096);
    // The extra turn at i == limit closes the last line. For "ab\rc" the run "ab" and the break
    // give line one, then "c" and the end give line two. An empty text has just that extra turn
    // and gets the height of one line.
    while (i <= limit)
    {
        if (i == limit || text[i] == L'\r' || text[i] == L'\n')
        {
            // A line without characters is as high as the font at that position, so blank lines
            // keep their room.
            if (lineHeight == 0)
                lineHeight = RunExtent(dc, formatAt(static_cast<LONG>(i)), std::wstring(), base, dpiY).cy;
            width = std::max(width, lineWidth);
            height += lineHeight;
            lineWidth = lineHeight = 0;
            // A carriage return and line feed together are one break. The bound is tested first,
            // so text[i] is not read when i has reached the limit.
            if (i + 1 < limit && text[i] == L'\r' && text[i + 1] == L'\n')
                ++i;
            ++i;
            continue;
        }
        CHARFORMAT2W cf = formatAt(static_cast<LONG>(i));
        size_t end = i + 1;
        while (end < limit && text[end] != L'\r' && text[end] != L'\n')
        {
            CHARFORMAT2W next = formatAt(static_cast<LONG>(end));
            // Only what changes the extent of the text ends a run; a change of colour or underline
            // does not.
            if (next.yHeight != cf.yHeight || ((next.dwEffects ^ cf.dwEffects) & (CFE_BOLD | CFE_ITALIC)) ||
                wcscmp(next.szFaceName, cf.szFaceName) != 0)
                break;
            ++end;
        }
        SIZE ext = RunExtent(dc, cf, text.substr(i, end - i), base, dpiY);
        lineWidth += ext.cx;
        lineHeight = std::max<int32_t>(lineHeight, ext.cy);
        i = end;
    }
    ::SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&keep));
    ::ReleaseDC(h, dc);
    // The control's own inner margins.
    size->cx = width + 4;
    size->cy = height + 2;
}

// The size is input as well as output: on entry its cx is the width offered to a text that may
// wrap. The editable rich kind has no measuring trait and comes out as 0 by 0.
void CItemClassStd::MeasureContent(SIZE* size, bool widthToHeight)
{
    if (Has(T_MEASURE_10))
    {
        size->cx = size->cy = 10;
        return;
    }
    HWND h = m_wnd.Get();
    if (IsRichText() && h)
    {
        const int dpiY = RichDpiY();
        const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(h, WM_GETFONT, 0, 0));
        RichExtent& e = m_richExtent;
        // Measures again if the text was replaced or the window now has another font or DPI;
        // otherwise the last result is returned.
        if (!e.valid || e.font != font || e.dpiY != dpiY)
        {
            MeasureRich(&e.size);
            e.valid = true;
            e.font = font;
            e.dpiY = dpiY;
        }
        *size = e.size;
        return;
    }
    if (!Has(T_MEASURE_TEXT) || !h)
    {
        size->cx = size->cy = 0;
        return;
    }
    YxStrW text;
    GetText(&text);
    HDC dc = ::GetDC(h);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(h, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm = {};
    ::GetTextMetricsW(dc, &tm);
    const wchar_t* t = YxStrOrEmptyW(text.GetBuffer());
    RECT rc = {0, 0, 0, 0};
    // Only a STATIC text wraps, and only to an offered width from 1 to 0x7FFE. Everything else is
    // measured as one line, where an empty text counts as a space and so keeps a line's height.
    bool wrap = !widthToHeight && std::wcscmp(m_kind->wndClass, L"STATIC") == 0 && size->cx > 0 && size->cx < 0x7FFF;
    if (wrap)
    {
        rc.right = size->cx;
        ::DrawTextW(dc, t, -1, &rc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    else
        ::DrawTextW(dc, *t ? t : L" ", -1, &rc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(h, dc);
    int32_t cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    int32_t lineHeight = tm.tmHeight;
    // With a line height of 16, a button whose text is 50 wide becomes 50 + 32 = 82 by 16 + 8 + 4
    // = 28. Edit and combo boxes get 16 + 8 = 24 in height however many lines their text has, and
    // check and radio boxes grow in width only.
    if (m_kind->traits & T_EVENT_CLICK)
    {
        // A push button: room around its text as the system draws it.
        cx += 2 * lineHeight;
        cy = lineHeight + lineHeight / 2 + 4;
    }
    else if (m_kind->traits & T_BUTTON_BOX)
        cx += ::GetSystemMetrics(SM_CXMENUCHECK) + 4;
    else if (std::wcscmp(m_kind->wndClass, L"EDIT") == 0 || std::wcscmp(m_kind->wndClass, WC_COMBOBOXW) == 0)
        cy = lineHeight + 8;
    size->cx = cx;
    size->cy = cy;
}

}  // namespace

const char* CGuiClassKindName(CGuiItemClassBase* cls)
{
    if (dynamic_cast<CItemClass_Window*>(cls))
        return "CItemClass_Window";
    if (const char* control = CGuiControlKindName(cls))
        return control;
    CItemClassStd* std = dynamic_cast<CItemClassStd*>(cls);
    // Table objects skip this query because their row has the name. An object that nobody
    // recognises ends with an empty string, not null.
    if (const char* own = std ? nullptr : CGuiCmdUiKindName(cls))
        return own;
    return std ? std->GetKind()->kindName : "";
}

// Asks the specialised factories before the table. From them E_NOTIMPL means the name is not
// theirs; any other result, a failure included, is final and ends the search. The object returned
// has no window until Init runs.
HRESULT CGuiCreateItemClass(CGuiItem* item, const char* className, CGuiItemClassBase** out)
{
    *out = nullptr;
    const char* name = className ? className : "";
    // The raw `type` of the definitions, never a scripted value.
    const char* type = item ? item->GetDefText("type") : "";
    if (strcmp(name, "window") == 0)
        return CItemClass_Window::Create(out);
    HRESULT own = CGuiCreateCmdUiClass(item, name, out);
    if (own != E_NOTIMPL)
        return own;
    HRESULT control = CGuiCreateControlClass(item, name, type, out);
    if (control != E_NOTIMPL)
        return control;
    // The first fitting row wins, so order matters. An "edit" of type "ml" passes over the "rich"
    // row and takes its own, while an unknown type falls through to the row whose type is null.
    for (const auto& k : kKinds)
    {
        if (strcmp(k.className, name) != 0)
            continue;
        if (k.type && strcmp(k.type, type) != 0)
            continue;
        // The object keeps the address of the table row itself, so the loop variable has to be a
        // reference; a copy would be gone after this turn.
        CItemClassStd* cls = new (std::nothrow) CItemClassStd(&k);
        if (!cls)
            return E_OUTOFMEMORY;
        *out = cls;
        return S_OK;
    }
    return E_NOTIMPL;
}

bool CGuiCloseTopWindow(CGuiItem* top, bool force)
{
    CGuiItemClassBase* base = top ? top->GetClass() : nullptr;
    if (CItemClass_Window* window = dynamic_cast<CItemClass_Window*>(base))
        return window->Close(force);
    CItemClassStd* cls = dynamic_cast<CItemClassStd*>(base);
    // False tells the caller that nothing was closed here: the item has no class of this kind, or
    // it was closed before.
    if (!cls || cls->closed)
        return false;
    // The item's script runs first and the state is saved after it, so changes made by onclose are
    // remembered too. Both happen while the window is still shown and closed is still false.
    top->RunAttr("onclose", true, nullptr, nullptr);
    top->SaveLoadRemembered(
        force ? (YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_STATE | YX_QUI_REMEMBER_SAVE | YX_QUI_REMEMBER_DATA_OK)
              : (YX_QUI_REMEMBER_DATA | YX_QUI_REMEMBER_STATE | YX_QUI_REMEMBER_SAVE));
    cls->closed = true;
    if (cls->GetHwnd())
        ::ShowWindow(cls->GetHwnd(), SW_HIDE);
    // The engine lets a listed tree go once the message that closed it is done.
    CGuiTreeHost* host = top->GetHost();
    // Only a tree found in the loop's list is posted for removal. Posting delays it, so the
    // objects remain while the current message is still using them.
    if (YxQuellixEngineLoop* loop = host ? host->GetLoop() : nullptr)
        for (const auto& listed : loop->GetTops())
            if (listed.Get() == top->GetTopObject())
            {
                loop->PostUnregisterTop(top->GetTopObject());
                break;
            }
    return true;
}

// Answers true for a null item or an unknown class as well, so a modal loop waiting on this cannot
// hang on something that has no window.
bool CGuiIsTopClosed(CGuiItem* top)
{
    CGuiItemClassBase* base = top ? top->GetClass() : nullptr;
    if (CItemClass_Window* window = dynamic_cast<CItemClass_Window*>(base))
        return !window->IsOpen() || !window->GetHwnd();
    if (CItemClass_TrayIcon* tray = dynamic_cast<CItemClass_TrayIcon*>(base))
        return tray->IsClosed();
    if (CItemClass_Menu* menu = dynamic_cast<CItemClass_Menu*>(base))
        return menu->IsClosed();
    CItemClassStd* cls = dynamic_cast<CItemClassStd*>(base);
    return !cls || cls->closed || !cls->GetHwnd();
}

HRESULT CGuiRunTopModal(CGuiItem* top)
{
    // Accepts only the root of a tree, and only a kind that offers the modal part.
    if (!top || top->GetParent() || !CGuiQueryClassImpl(top, YX_QUI_IMPL_WINMODAL))
        return E_INVALIDARG;
    // The tree stays while it runs, whoever else lets it go.
    YxP<IYxQuellixTop> hold(top->GetTopObject(), true);
    if (CItemClass_Menu* menu = dynamic_cast<CItemClass_Menu*>(top->GetClass()))
    {
        if (menu->IsClosed())
            return S_FALSE;
        // Owned by the window of the item it was opened for.
        HWND owner = nullptr;
        CGuiTop* obj = top->GetTopObject();
        // Climbs from the item the menu is linked to until it meets a window. At the root of a
        // tree it goes on with the item that tree is linked to, so a menu opened from another menu
        // still finds the window underneath.
        for (CGuiItem* at = obj ? obj->GetLink() : nullptr; at && !owner;)
        {
            if (at->GetClass() && at->GetClass()->GetHwnd())
                owner = at->GetClass()->GetHwnd();
            else if (at->GetParent())
                at = at->GetParent();
            else
                at = at->GetTopObject() ? at->GetTopObject()->GetLink() : nullptr;
        }
        if (!owner)
            if (YxQuellixEngineWin* win = top->GetClass()->GetEngineWin())
                owner = win->GetHwnd();
        return menu->Run(owner);
    }
    CGuiTreeHost* host = top->GetHost();
    if (!host || !host->GetLoop())
        return YX_E_INVALID_STATE;
    // Handles messages until the top is closed, by the user or by code. The lambda holds a bare
    // pointer, which stays valid because hold keeps the tree for the whole call.
    host->GetLoop()->RunMessageLoop(nullptr, [top] { return CGuiIsTopClosed(top); });
    return S_OK;
}

// Works for CItemClass_Window items alone; other tops and windows not yet created give false.
bool CGuiActivateTop(CGuiItem* top)
{
    CItemClass_Window* window = top ? dynamic_cast<CItemClass_Window*>(top->GetClass()) : nullptr;
    if (!window || !window->GetHwnd())
        return false;
    window->Window().Activate();
    return true;
}

bool CGuiPreTranslateTop(CGuiItem* top, MSG* msg)
{
    CItemClass_Window* window = top ? dynamic_cast<CItemClass_Window*>(top->GetClass()) : nullptr;
    // False lets the message go on to normal dispatch, which is also the answer for tops that are
    // not an open window.
    return window && window->IsOpen() && window->PreTranslate(msg);
}

namespace {

// Gathers, depth first, the shown items whose windows share one parent, as a deferred move
// requires windows of the same parent.
void CollectBatch(CGuiItem* item, std::vector<CGuiWinStdPart*>& parts)
{
    for (uint32_t i = 0; i < item->GetChildCount(); ++i)
    {
        CGuiItem* child = item->GetChild(i);
        // A hidden item takes its whole subtree with it.
        if (!child->IsShown())
            continue;
        CGuiItemClassBase* cls = child->GetClass();
        // Undoes the casts of QueryImpl in reverse order: void* to CGuiClassPart first, then down
        // to the derived part.
        auto* part =
            static_cast<CGuiWinStdPart*>(static_cast<CGuiClassPart*>(CGuiQueryClassImpl(child, YX_QUI_IMPL_WINSTD)));
        if (part && part->GetHwnd())
        {
            parts.push_back(part);
            // Stops at a container, whose children live in another window and are batched by its
            // own update, and at an item that places its children itself.
            if (!cls->IsContainer() && !cls->PositionsChildren())
                CollectBatch(child, parts);
        }
        else
            CollectBatch(child, parts);  // its children's windows live in the same parent
    }
}

}  // namespace

// Moves the shown windows of a container in one step, so they are not repainted one after another.
// If the batch cannot be had, no part is left marked and each window is moved by its own ShowMove.
void CGuiMoveChildrenBatch(CGuiItem* container)
{
    std::vector<CGuiWinStdPart*> parts;
    CollectBatch(container, parts);
    if (parts.empty())
        return;
    HDWP batch = ::BeginDeferWindowPos(static_cast<int>(parts.size()));
    if (!batch)
        return;  // each window moves by itself
    for (CGuiWinStdPart* p : parts)
    {
        // Marks the window as handled even if it turns out to need no move, so its own ShowMove
        // can tell that the batch has dealt with it.
        p->moveFlags |= YX_QUI_MOVE_BATCHED;
        HWND h = p->GetHwnd();
        // SW_SHOWNA shows the window without activating it, so the focus stays where it is.
        if (!::IsWindowVisible(h))
            ::ShowWindow(h, SW_SHOWNA);
        SIZE size;
        POINT pos;
        p->owner->GetTargetRect(&size, &pos);
        UINT flags = 0;
        if (YxQuellixEngineWin::GetPositionFlags(h, size, pos, &flags))
        {
            // The call may return a different handle, which must replace the old one for the next
            // window and for the final EndDeferWindowPos.
            batch = ::DeferWindowPos(batch, h, nullptr, pos.x, pos.y, size.cx, size.cy, flags);
            if (!batch)
            {
                // A null handle means the system has dropped the whole batch, including the moves
                // already added, so the mark is taken from every part and EndDeferWindowPos is not
                // called.
                for (CGuiWinStdPart* q : parts)
                    q->moveFlags &= ~YX_QUI_MOVE_BATCHED;
                return;
            }
        }
    }
    ::EndDeferWindowPos(batch);
}
