/*
 * Turns layout items into native Windows controls: a table maps a class name to a maker, and the
 * class made creates its window, measures itself and exchanges its value with the item. Window
 * messages go first to the owning class, and the user's notifications become item events. Lists,
 * trees and combo boxes share one core, which evaluates rows from a bound collection and fills the
 * control through an adapter. Containers hand the notifications of child windows back to them.
 * Link markup is parsed here too; its onclick scripts are queued on the loop.
 */
#include "CmnCtls.h"
#include "ScriptFace.h"

#include "../EngineWin.h"
#include "../Item.h"
#include "../ItemScript.h"
#include "../Layout.h"
#include "../ItemClasses.h"
#include "ImagesWin.h"
#include "ListAdapters.h"
#include "TextFormat.h"
#include "TopWindow.h"
#include "Wnd.h"

#include "YxGenI/Results.h"
#include "YxGenI/ValCopy.h"

#include <commctrl.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#ifndef BCM_SETSHIELD
#define BCM_SETSHIELD (BCM_FIRST + 0x000C)
#endif

namespace {

// The class kinds of this unit.
enum Kind
{
    // The order counts: the value is the index into kKindNames, so a kind added here needs its
    // name at the same place there.
    K_BUTTON,
    K_CHECK,
    K_RADIO,
    K_COMBO,
    K_EDIT,
    K_PROGRESS,
    K_SEPARATOR,
    K_STATUSBAR,
    K_TEXT,
    K_LIST,
    K_TREE,
    K_PANEL,
    K_GROUP,
    K_TAB,
    K_REBAR,
};

// Read by CGuiControlKindName with the Kind as index: K_COMBO is 3 and gives the fourth name.
// Classes that do not derive from CCtl have no Kind and are named in that function itself.
const char* const kKindNames[] = {
    "CItemClass_Button",    "CItemClass_Check",     "CItemClass_Radio", "CItemClass_Combo",
    "CItemClass_Edit",      "CItemClass_Progress",  "CItemClass_Separator", "CItemClass_StatusBar",
    "CItemClass_Text",      "CItemClass_List",      "CItemClass_Tree",  "CItemClass_Panel",
    "CItemClass_Group",     "CItemClass_Tab",       "CItemClass_Rebar",
};

const DWORD kChildVisible = WS_CHILD | WS_VISIBLE;

// Depth of native notifications of the user's actions being handled.
int g_userAction = 0;

// A most-recently-used cache of measured sizes, one list per measure mode.
class CMeasureCache
{
public:
    // Looks for exactly the same width and height in the list of the mode. A hit is moved to the
    // front, so that the last entry, the one Store drops, is the one not used for the longest
    // time.
    bool Find(int mode, const SIZE& key, SIZE* out)
    {
        auto& list = m_lists[mode ? 1 : 0];
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].key.cx == key.cx && list[i].key.cy == key.cy)
            {
                // A copy is needed, as the erase below destroys the entry in its place.
                Entry e = list[i];
                list.erase(list.begin() + static_cast<ptrdiff_t>(i));
                list.insert(list.begin(), e);
                *out = e.result;
                return true;
            }
        return false;
    }
    void Store(int mode, const SIZE& key, const SIZE& result)
    {
        // The caller has just missed with Find, so the key is not in the list yet. With ten
        // entries held, the last one goes before the new one is put in front.
        auto& list = m_lists[mode ? 1 : 0];
        if (list.size() >= kCapacity)
            list.pop_back();
        list.insert(list.begin(), Entry{key, result});
    }
    void Clear()
    {
        // Both modes are emptied together: a new text or font makes the sizes of either one stale.
        m_lists[0].clear();
        m_lists[1].clear();
    }

private:
    // Per mode, so at most twenty sizes are held for one control. The search is linear, which
    // suits a list this short.
    static const size_t kCapacity = 10;
    struct Entry
    {
        SIZE key;
        SIZE result;
    };
    std::vector<Entry> m_lists[2];
};

// A window whose messages go to the object that owns it: each owner's kind
// has its own OnMessage, below.
template <class Owner>
class COwnedWnd : public YxWnd
{
public:
    explicit COwnedWnd(Owner* owner) : m_owner(owner) {}

protected:
    // Only declared here. Each owner type has its own specialisation, which must be declared
    // before the template is used for that owner, or the compiler would make use of the general
    // one.
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    Owner* m_owner;
};

class CCtl;

// The control's window: every message goes to the class first.
using CCtlWnd = COwnedWnd<CCtl>;
// Announced before CCtl has such a window as a member, and defined after CCtl, because the body
// calls CCtl's OnWndMessage and needs the whole class.
template <>
bool CCtlWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

// Base of the classes that own one native window. A derived Init creates it with CreateControl;
// messages arrive in OnWndMessage, which splits off the reflected command and notification codes,
// and the user's actions leave through FireEvent. The shared text, focus, enable and move methods
// allow for a window that is not there, before Init or after DestroyWindow.
class CCtl : public CGuiItemClassBase
{
public:
    explicit CCtl(Kind kind) : m_kind(kind), m_wnd(this)
    {
        // QueryImpl hands these parts out on their own, so each needs its way back to the class.
        m_winStd.owner = this;
        m_textPart.owner = this;
    }

    Kind GetKindId() const { return m_kind; }

    void* QueryImpl(const char* name) override
    {
        // The text-format part exists only for classes that say so in HasTextFmt; for the others
        // the name is unknown and gives null, as any other name does.
        if (HasTextFmt() && std::strcmp(name, YX_QUI_IMPL_TEXTFMT) == 0)
            return static_cast<CGuiClassPart*>(&m_textPart);
        if (std::strcmp(name, YX_QUI_IMPL_WINSTD) == 0)
            return static_cast<CGuiClassPart*>(&m_winStd);
        return nullptr;
    }
    HWND GetHwnd() override { return m_wnd.Get(); }
    bool PositionsChildren() override { return HasTextFmt(); }

    void DestroyWindow() override
    {
        // Comes first, so that a derived class can take down windows inside this one while this
        // one still exists.
        OnDestroying();
        m_wnd.DestroyWindow();
    }
    void ShowMove(bool visible, const SIZE& size, const POINT& pos) override
    {
        HWND h = m_wnd.Get();
        if (!h)
            return;
        // The batch flag goes in and out: the engine is told whether the move belongs to a batch
        // and may change that. The answer is written back into moveFlags with its other bits kept.
        bool batched = (m_winStd.moveFlags & YX_QUI_MOVE_BATCHED) != 0;
        YxQuellixEngineWin::ShowMove(h, visible, size, pos, &batched);
        m_winStd.moveFlags =
            batched ? (m_winStd.moveFlags | YX_QUI_MOVE_BATCHED) : (m_winStd.moveFlags & ~YX_QUI_MOVE_BATCHED);
    }
    HRESULT GetText(YxStrW* out) override
    {
        HWND h = m_wnd.Get();
        if (!h)
            return E_NOTIMPL;
        return ReadWindowText(h, out);
    }
    void SetText(const wchar_t* text) override
    {
        // The measured sizes depend on the text, so they are dropped even if there is no window to
        // take it.
        m_cache.Clear();
        if (m_wnd.Get())
            ::SetWindowTextW(m_wnd.Get(), text);
    }
    void Enable(bool on) override
    {
        if (m_wnd.Get())
            ::EnableWindow(m_wnd.Get(), on);
    }
    // Without a window the control counts as enabled, so an item asked early is not taken for a
    // disabled one.
    bool IsEnabled() override { return m_wnd.Get() ? ::IsWindowEnabled(m_wnd.Get()) != FALSE : true; }
    void Focus() override
    {
        if (m_wnd.Get())
            ::SetFocus(m_wnd.Get());
    }
    void Update(uint32_t flags) override
    {
        // Only a compiled font attribute is followed here, and only in the visible pass, since a
        // script can give another font each time. The base class's update runs in every case.
        if ((flags & YX_QUI_PASS_VISIBLE) && m_wnd.Get() && m_item && m_item->IsAttrCompiled("font"))
            ApplyScriptedFont();
        CGuiItemClassBase::Update(flags);
    }
    // A scripted `font` (a shared font of ui.GetFont) overrides the font of
    // the text-format attributes; sent again only when it changes.
    void ApplyScriptedFont()
    {
        YX_VAL font(YX_VALKIND_UNK);
        bool found = false;
        m_item->EvalAttr("font", true, &font, nullptr, &found);
        // The value may hold the object as a plain interface or as a script object, so both forms
        // are tried before it is asked for its font.
        IUnknown* obj = font.GetObj(nullptr);
        if (!obj)
            obj = font.GetDisp(nullptr);
        YxQuellixEngineWin::Font* f = found ? YxQuellixFontOfObject(obj) : nullptr;
        // An object without a font, or the very object sent last time, changes nothing; this keeps
        // repeated updates from sending the font and laying out anew each time.
        if (!f || obj == m_scriptedFont.Get())
            return;
        // Held for two reasons: the font has to live while the window draws with it, and an object
        // that stays alive cannot have its address taken by a new one, which would defeat the
        // comparison above.
        m_scriptedFont = YxP<IUnknown>(obj, true);
        ::SendMessageW(m_wnd.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(f->Get()), TRUE);
        // Sizes measured with the old font no longer hold, neither here nor in the item's layout.
        m_cache.Clear();
        m_item->InvalidateLayout();
    }
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        // Every control that reports a change of its value does so as -1.
        if (*id == YX_QUI_EVENT_NATIVE)
            *id = YX_QUI_EVENT_VALUE_CHANGED;
        return false;
    }

    void MeasureContent(SIZE* size, bool widthToHeight) override
    {
        int mode = widthToHeight ? 1 : 0;
        // The offered size is the key and has to be saved now, because Measure overwrites size
        // with its result.
        SIZE key = *size, got;
        if (m_cache.Find(mode, key, &got))
        {
            *size = got;
            return;
        }
        Measure(size, widthToHeight);
        m_cache.Store(mode, key, *size);
    }

    // The window messages of the control; true when handled.
    virtual bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
    {
        // These are the parent's WM_COMMAND and WM_NOTIFY sent back to the control they came from,
        // as CContainer does for its children. A command is always taken, with the result 0; a
        // notification only if OnNotifyCode says so.
        if (msg == YX_QUI_OCM_COMMAND)
        {
            result = 0;
            OnCommandCode(HIWORD(wp));
            return true;
        }
        if (msg == YX_QUI_OCM_NOTIFY)
            return OnNotifyCode(reinterpret_cast<NMHDR*>(lp), result);
        return false;
    }
    LRESULT CallDefault(UINT msg, WPARAM wp, LPARAM lp) { return m_wnd.DefProc(msg, wp, lp); }

protected:
    // A class that answers true gives out its text-format part in QueryImpl and also says that it
    // positions its children, unless it overrides that as well.
    virtual bool HasTextFmt() const { return false; }
    // On entry size is what the layout offers, on return what the content needs. Called only
    // through MeasureContent, which keeps the results, so an override whose result depends on more
    // than text, font and offer must clear m_cache when that changes.
    virtual void Measure(SIZE* size, bool widthToHeight)
    {
        (void)widthToHeight;
        size->cx = size->cy = 10;
    }
    virtual void OnCommandCode(UINT) {}
    virtual bool OnNotifyCode(NMHDR*, LRESULT&) { return false; }
    virtual void OnDestroying() {}

    // Posts an event to the item (run from the message loop's event handling).
    void FireEvent(int32_t id, int32_t value)
    {
        if (!m_item)
            return;
        YX_VAL v(YX_VALKIND_EMPTY);
        // A negative value stands for none and leaves the event's value empty. A click is the
        // exception and always carries its number: a plain button sends -1, a text with links the
        // index of the link, starting at 0.
        if (value >= 0 || id == YX_QUI_EVENT_CLICK)
        {
            v.ChangeKind(YX_VALKIND_I32);
            v.data.i32 = value;
        }
        // Raised for the whole call, so that a script the event runs directly counts as the user's
        // own action (PasswordVisibleProp asks for this). It is a depth and not a flag, because
        // one event can set off another.
        ++g_userAction;
        m_item->OnEvent(id, &v);
        --g_userAction;
    }

    static HRESULT ReadWindowText(HWND h, YxStrW* out)
    {
        // The text is asked for by message, so a class that filters WM_GETTEXT decides what is
        // read. A text of 5 characters gets a buffer of 6 for the end mark, and the length copied
        // is the one WM_GETTEXT reports, which may be less than was announced. The buffer is wiped
        // before it is freed, as it may have held a password.
        int len = static_cast<int>(::SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
        std::vector<wchar_t> buf(static_cast<size_t>(len) + 1);
        int got = static_cast<int>(::SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(len + 1),
                                                  reinterpret_cast<LPARAM>(buf.data())));
        HRESULT hr = out->AssignPart(buf.data(), static_cast<UINT>(got));
        ::SecureZeroMemory(buf.data(), buf.size() * sizeof(wchar_t));
        return hr;
    }

    HWND ParentWindow() const
    {
        // Windowless parents are stepped over, so the window found is the one the control's window
        // is really placed in. Null means that no parent has a window yet.
        for (CGuiItem* p = m_item ? m_item->GetParent() : nullptr; p; p = p->GetParent())
            if (p->GetClass() && p->GetClass()->GetHwnd())
                return p->GetClass()->GetHwnd();
        return nullptr;
    }

    HFONT ItemFont()
    {
        // Tried in turn: the font of the item's own definitions, the engine's message font, the
        // stock GUI font. The first is fetched once and kept in m_font; while there is none, each
        // call tries again. The handle returned stays the property of its source.
        YxQuellixEngineWin* win = GetEngineWin();
        if (win && m_item)
        {
            if (!m_font)
            {
                const auto& defs = m_item->GetDefinitions();
                m_font = YxQuellixGetItemFont(*win, defs.data(), static_cast<uint32_t>(defs.size()));
            }
            if (m_font)
                return m_font->Get();
            if (win->GetMessageFont())
                return win->GetMessageFont()->Get();
        }
        return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }

    // CreateWindowExW of a native class in the item's parent window, then
    // the class's own procedure and the item's font.
    HRESULT CreateControl(const wchar_t* wndClass, DWORD style, DWORD exStyle, UINT_PTR id = 0,
                          const RECT* rect = nullptr)
    {
        HWND parent = ParentWindow();
        if (!parent)
            style = (style & ~WS_CHILD) | WS_POPUP;  // no window to live in yet
        // Without a rectangle the window starts with no size and waits for the layout to place it.
        RECT rc = rect ? *rect : RECT{0, 0, 0, 0};
        HRESULT hr = m_wnd.CreateNative(wndClass, parent, rc, L"", style, exStyle, id);
        if (FAILED(hr))
            return hr;
        ::SendMessageW(m_wnd.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(ItemFont()), FALSE);
        return S_OK;
    }

    // Measures text with the control's font; format as DrawTextW's.
    SIZE MeasureText(const wchar_t* text, UINT format, int width)
    {
        HWND h = m_wnd.Get();
        HDC dc = ::GetDC(h);
        // The window is asked for its font, because a scripted one may have replaced the item's.
        // Before there is a window, ItemFont answers.
        HFONT font = h ? reinterpret_cast<HFONT>(::SendMessageW(h, WM_GETFONT, 0, 0)) : nullptr;
        HGDIOBJ old = ::SelectObject(dc, font ? font : ItemFont());
        // A width that is zero, negative or infinite means no limit. Word breaking is then
        // switched off, since DT_CALCRECT would otherwise break the text at width 0. With 100 a
        // long text wraps and grows in height, with 0 it keeps its lines and gives their full
        // width.
        RECT rc = {0, 0, width > 0 && width < YX_QUI_INFINITE ? width : 0, 0};
        if (!(rc.right > 0))
            format &= ~static_cast<UINT>(DT_WORDBREAK);
        ::DrawTextW(dc, text, -1, &rc, format | DT_CALCRECT | DT_NOPREFIX);
        ::SelectObject(dc, old);
        ::ReleaseDC(h, dc);
        return SIZE{rc.right - rc.left, rc.bottom - rc.top};
    }

    void Scale(RECT* r)
    {
        // A RECT is four numbers in the order x, y, x, y, so it can be handed over as two pairs.
        // Without an engine the values stay unscaled.
        if (YxQuellixEngineWin* win = GetEngineWin())
            win->ScaleByDpi(reinterpret_cast<int32_t*>(r), 2);
    }
    bool IsThemed()
    {
        YxQuellixEngineWin* win = GetEngineWin();
        return win && win->IsThemed();
    }
    std::wstring ItemText()
    {
        // GetText is virtual, so a class that keeps its text itself is asked in its own way; a
        // failure reads as an empty text.
        YxStrW t;
        if (FAILED(GetText(&t)))
            return std::wstring();
        return YxStrOrEmptyW(t.GetBuffer());
    }

    Kind m_kind;
    CCtlWnd m_wnd;
    // Holds moveFlags, which ShowMove reads and writes back.
    CGuiWinStdPart m_winStd;
    CGuiClassPart m_textPart;
    CMeasureCache m_cache;
    // The object whose font was sent last; only its identity is compared.
    YxP<IUnknown> m_scriptedFont;
    // One reference, taken by ItemFont and given back by the destructor.
    YxQuellixEngineWin::Font* m_font = nullptr;

public:
    ~CCtl() override
    {
        // The font goes with the class and not with its window, since a class that makes its
        // window anew (a text turned into a link, a combo box changing its kind) uses the same
        // font again.
        if (m_font)
            m_font->Release();
    }
};

template <>
bool CCtlWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    // The class sees each message first and can swallow it; what it does not claim goes the normal
    // way through YxWnd.
    if (m_owner->OnWndMessage(msg, wp, lp, result))
        return true;
    return YxWnd::OnMessage(msg, wp, lp, result);
}

// Clears the item's layout mode: the control's child items are not laid out.
void ClearLayoutMode(CGuiItem* item)
{
    // A null item is let through, so Init can call this before it has checked its item.
    if (item)
        item->SetLayoutMode(YX_QUI_LAYOUT_NONE);
}

// Reads an attribute as plain ASCII, which is enough for the short keywords of the layout: a
// character from 0x80 up becomes a question mark. A missing attribute, a failed evaluation or a
// result that is not text gives an empty string, and found tells these from an attribute that is
// really empty.
std::string EvalText(CGuiItem* item, const char* name, bool* found = nullptr)
{
    YX_VAL v(YX_VALKIND_STRW);
    bool f = false;
    HRESULT hr = item->EvalAttr(name, true, &v, nullptr, &f);
    bool ok = f && SUCCEEDED(hr) && v.GetKind() == YX_VALKIND_STRW;
    if (found)
        *found = ok;
    if (!ok)
        return std::string();
    YxStrPieceW p = v.GetStrPieceW();
    std::string out;
    for (UINT i = 0; p.m_p && i < p.GetLength(); ++i)
        out += p.m_p[i] < 0x80 ? static_cast<char>(p.m_p[i]) : '?';
    return out;
}

// Whether an edit's text reads as a number of the kind as a whole ("12a"
// does not, nor does an empty text).
bool TextIsNumberOfKind(const wchar_t* t, uint32_t kind)
{
    // One pass with three marks. A point and an exponent can each come once and not at all for an
    // integer kind; no point is taken after the exponent, and an exponent only after a digit. So
    // "1.5e-3" passes for a double, "1.5" fails for an integer and a lone "-" fails for having no
    // digit.
    while (*t == L' ')
        ++t;
    const wchar_t* p = t;
    if (*p == L'-' || *p == L'+')
        ++p;
    bool digits = false, point = false, exponent = false;
    for (; *p && *p != L' '; ++p)
    {
        if (*p >= L'0' && *p <= L'9')
            digits = true;
        else if (*p == L'.' && !point && !exponent && !YxValIsIntKind(kind))
            point = true;
        else if ((*p == L'e' || *p == L'E') && digits && !exponent && !YxValIsIntKind(kind))
        {
            exponent = true;
            // The exponent's sign is stepped over here, since the loop takes no sign of its own.
            if (p[1] == L'-' || p[1] == L'+')
                ++p;
        }
        else
            return false;
    }
    // Only spaces may follow up to the end: "12 " is a number, "1 2" is not.
    while (*p == L' ')
        ++p;
    return digits && !*p;
}

// Whether the item's text may carry link markup: only texts that come from
// the layout or the localisation files themselves (a literal, a "loc:"
// value, or a script that is one string constant). A text computed at run
// time may hold outside data (clipboard contents, translations, registry
// values) and is shown as it stands.
bool TextMayCarryMarkup(CGuiItem* item)
{
    // Decides from the attribute's source text, not from its value: what counts is who wrote the
    // text, and the value alone does not show that.
    if (!item)
        return false;
    const char* raw = item->GetDefText("text");
    // A text that was not compiled is a literal of the layout.
    if (!item->IsAttrCompiled("text"))
        return true;
    if (std::strncmp(raw, "loc:", 4) == 0)
        return true;
    // The prefix only marks a constant script; the test of the string goes on behind it.
    if (std::strncmp(raw, "const:", 6) == 0)
        raw += 6;
    while (*raw == ' ')
        ++raw;
    // One quoted Lua string with no concatenation.
    char q = *raw;
    if (q != '"' && q != '\'')
        return false;
    // A backslash takes the character after it along, so an escaped quote does not end the string.
    const char* p = raw + 1;
    for (; *p && *p != q; ++p)
        if (*p == '\\' && p[1])
            ++p;
    if (*p != q)
        return false;
    // Nothing but spaces may follow the closing quote. A string in quotes alone passes; the same
    // string joined to a variable does not, because its second half is known only at run time.
    for (++p; *p == ' '; ++p)
    {
    }
    return *p == '\0';
}

// --- links in check boxes, radio buttons and plain texts ---------------------

// Builds what a link control shows for a text: the markup with the link
// ranges wrapped in <a></a>, or an empty result when the text has no links.
std::wstring LinkMarkup(CGuiItem* item, const wchar_t* text, std::wstring* plain)
{
    std::vector<CGuiTextRange> ranges;
    *plain = text;
    // plain is set in either case: to the text without its tags, or to the text as it stands if
    // markup is not allowed or none was found. Callers can therefore always show plain when the
    // result is empty.
    if (!TextMayCarryMarkup(item) || !CGuiParseLinkText(text, plain, &ranges))
        return std::wstring();
    std::wstring markup;
    uint32_t pos = 0;
    bool any = false;
    for (const CGuiTextRange& r : ranges)
    {
        // Ranges come in the order of their start. A format range is passed over, and so is a link
        // that begins inside the one before, as its text has been copied already.
        if (!r.isLink || r.start < pos || r.end > plain->size())
            continue;
        // Text is escaped piece by piece, because the link control reads everything it gets as
        // markup. For the plain text "See here now" with the link from 4 to 8 the pieces are "See
        // ", the wrapped "here" and, after the loop, " now".
        markup += CGuiEscapeLinkText(plain->substr(pos, r.start - pos).c_str());
        markup += L"<a>";
        markup += CGuiEscapeLinkText(plain->substr(r.start, r.end - r.start).c_str());
        markup += L"</a>";
        pos = r.end;
        any = true;
    }
    // Markup that holds formats only needs no link control; the empty result sends the caller to
    // plain.
    if (!any)
        return std::wstring();
    markup += CGuiEscapeLinkText(plain->substr(pos).c_str());
    return markup;
}

void LogWindowError(CGuiItemClassBase* cls, const wchar_t* wndClass, HRESULT hr)
{
    // The host may be null, so an error of an item outside a tree is still given to the log call.
    CGuiItem* item = cls->GetItem();
    CGuiLog(item ? item->GetHost() : nullptr, YX_LOG_ERROR, L"\"%s\" window class create error: 0x%08X", wndClass,
            static_cast<unsigned>(hr));
}

// The link child of a check box or radio button.
class CLinkChild : public YxWnd
{
public:
    explicit CLinkChild(CCtl* owner) : m_owner(owner) {}

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        (void)m_owner;
        return YxWnd::OnMessage(msg, wp, lp, result);
    }

private:
    CCtl* m_owner;
};

// --- button -------------------------------------------------------------------

class CButton : public CCtl
{
public:
    CButton() : CCtl(K_BUTTON) {}

    HRESULT Init() override
    {
        // The button draws its own inside, so any child items are left out of the layout.
        ClearLayoutMode(m_item);
        CGuiItem* top = m_item ? m_item->GetTop() : nullptr;
        // A button has to stand below a top item that has a class, since a default button is
        // announced to that item's window.
        if (!top || !top->GetClass() || top == m_item)
            return E_INVALIDARG;
        uintptr_t identity = reinterpret_cast<uintptr_t>(this);
        // The control id is folded out of the object's address: 0x12345678 gives 0x1234 xor
        // 0x5678, which is 0x444C. DM_SETDEFID below names the button to its window by this
        // number, so the id has to be settled before the window is created.
        m_id = static_cast<uint16_t>(((identity >> 16) ^ identity) & 0xFFFF);
        HRESULT hr = CreateControl(L"BUTTON", kChildVisible | WS_TABSTOP | BS_CENTER | BS_VCENTER | BS_PUSHBUTTON, 0,
                                   m_id);
        if (FAILED(hr))
            return hr;
        // Two messages are needed: the top window learns which id the Enter key presses, and the
        // button takes the look of a default one. BM_SETSTYLE replaces the button's own style
        // bits, so the centring is given again with it.
        if (m_item->EvalBool("default", false))
            if (HWND topWnd = top->GetClass()->GetHwnd())
            {
                ::SendMessageW(topWnd, DM_SETDEFID, m_id, 0);
                ::SendMessageW(m_wnd.Get(), BM_SETSTYLE, BS_DEFPUSHBUTTON | BS_CENTER | BS_VCENTER, FALSE);
            }
        if (m_item->EvalBool("elevation", false))
        {
            ::SendMessageW(m_wnd.Get(), BCM_SETSHIELD, 0, 1);
            // Remembered for GetLayoutInfo, which leaves room for the shield.
            m_shield = true;
        }
        return S_OK;
    }
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        // For a button the native event means a click and not a changed value, unlike in the base
        // class.
        if (*id == YX_QUI_EVENT_NATIVE)
            *id = YX_QUI_EVENT_CLICK;
        return false;
    }
    void GetLayoutInfo(const SIZE&, CGuiLayoutInfo* info) override
    {
        // With the shield the left margin is 21 instead of 5: 16 units more for the icon. The
        // numbers are for 96 dpi and are scaled below.
        RECT m = {m_shield ? 21 : 5, 4, 5, 4};
        Scale(&m);
        info->extra = m;
    }
    void AdjustRect(SIZE* size, POINT* pos) override
    {
        if (!IsThemed())
            return;
        // A themed button's window is made one pixel larger on each side than its place in the
        // layout: 75 by 23 at (10, 10) becomes 77 by 25 at (9, 9). The pixel is not scaled.
        pos->x -= 1;
        size->cx += 2;
        pos->y -= 1;
        size->cy += 2;
    }
    uint16_t GetId() const { return m_id; }
    bool HasShield() const { return m_shield; }

protected:
    void Measure(SIZE* size, bool) override
    {
        // An empty caption is measured as one space, so that the button keeps the height of a
        // line. Only a button with BS_MULTILINE wraps at the offered width; any other is measured
        // as wide as its text.
        std::wstring t = ItemText();
        bool multi = m_wnd.Get() && (::GetWindowLongW(m_wnd.Get(), GWL_STYLE) & BS_MULTILINE);
        *size = MeasureText(t.empty() ? L" " : t.c_str(), multi ? (DT_EDITCONTROL | DT_WORDBREAK) : 0, size->cx);
    }
    void OnCommandCode(UINT code) override
    {
        if (code == BN_CLICKED)
            FireEvent(YX_QUI_EVENT_CLICK, -1);
    }

private:
    uint16_t m_id = 0;
    bool m_shield = false;
};

// --- check box and radio button -------------------------------------------------

class CBoxBase : public CCtl
{
public:
    explicit CBoxBase(Kind kind) : CCtl(kind), m_link(this) {}

    // The text comes from m_text and not from the window, whose caption is empty while a link
    // child shows the text. What is returned is the text as it was set, markup included.
    HRESULT GetText(YxStrW* out) override { return out->AssignPart(m_text.c_str(), static_cast<UINT>(m_text.size())); }
    void SetText(const wchar_t* text) override
    {
        m_cache.Clear();
        // Kept even if there is no window yet, as measuring and the link lookups read it. Null
        // counts as empty.
        m_text = text ? text : L"";
        HWND h = m_wnd.Get();
        if (!h)
            return;
        std::wstring plain;
        std::wstring markup = LinkMarkup(m_item, m_text.c_str(), &plain);
        if (!markup.empty())
        {
            // The link child is made when the first text with links comes and is used again for
            // the later ones. It starts with the box's current font; WM_SETFONT below keeps the
            // two alike.
            if (!m_link.Get())
            {
                HRESULT hr = m_link.CreateNative(WC_LINK, h, RECT{0, 0, 0, 0}, L"",
                                                 kChildVisible | WS_TABSTOP, WS_EX_TRANSPARENT);
                if (FAILED(hr))
                {
                    // The text stays in m_text, so it can still be read, but the window keeps what
                    // it showed before.
                    LogWindowError(this, WC_LINK, hr);
                    return;
                }
                ::SendMessageW(m_link.Get(), WM_SETFONT, ::SendMessageW(h, WM_GETFONT, 0, 0), FALSE);
            }
            ::SetWindowTextW(m_link.Get(), markup.c_str());
            ::SetWindowTextW(h, L"");
            // By now the box's own caption is empty, so the text is not drawn twice; the child is
            // put beside the mark.
            PlaceLink();
        }
        else
        {
            // A text without links returns to the box itself: the child goes and the plain text
            // becomes the caption. Without a child this destroys nothing.
            m_link.DestroyWindow();
            ::SetWindowTextW(h, plain.c_str());
        }
    }
    HWND GetLink() const { return m_link.Get(); }

    void GetLayoutInfo(const SIZE&, CGuiLayoutInfo* info) override
    {
        RECT m = Margins();
        Scale(&m);
        info->extra = m;
        // The box is never lower than 13 units, the room its mark takes, even if the text is empty
        // or set in a small font. The value is scaled before it is compared by the layout.
        if (info->minimum.cy < 13)
        {
            int32_t h = 13;
            if (YxQuellixEngineWin* win = GetEngineWin())
                win->ScaleOneByDpi(1, &h);
            info->minimum.cy = h;
        }
    }
    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        switch (msg)
        {
        case WM_SIZE:
            // The child is not laid out by the item tree, so it has to follow the box here. The
            // message then goes on to the box as usual.
            PlaceLink();
            break;
        case WM_SETFONT:
            // Keeps the child in step when a scripted font is sent to the box.
            if (m_link.Get())
                ::SendMessageW(m_link.Get(), WM_SETFONT, wp, TRUE);
            break;
        case WM_NOTIFY:
        {
            const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
            if (nm && nm->hwndFrom == m_link.Get() && (nm->code == NM_CLICK || nm->code == NM_RETURN))
            {
                // The link's own onclick; without one, the item's click with the link's index.
                int link = reinterpret_cast<const NMLINK*>(lp)->item.iLink;
                // S_OK means that a script was found and queued, and nothing more happens. A
                // negative index, a link without onclick or a failure ends in the item's own
                // click, with the link's index as its value.
                if (link < 0 || CGuiRunLinkOnClick(m_item, m_text.c_str(), static_cast<uint32_t>(link)) != S_OK)
                    FireEvent(YX_QUI_EVENT_CLICK, link);
                result = 0;
                return true;
            }
            break;
        }
        case WM_CTLCOLORSTATIC:
            // The question about the child's background is passed to the window behind the box, so
            // that the link shows the same colour as its surroundings.
            if (reinterpret_cast<HWND>(lp) == m_link.Get() && ::GetParent(m_wnd.Get()))
            {
                result = ::SendMessageW(::GetParent(m_wnd.Get()), msg, wp, lp);
                return true;
            }
            break;
        case 2025:
        case 2026:
            result = 1;
            return true;
        }
        return CCtl::OnWndMessage(msg, wp, lp, result);
    }

protected:
    bool HasTextFmt() const override { return true; }
    virtual RECT Margins() = 0;
    void Measure(SIZE* size, bool) override
    {
        bool multi = m_wnd.Get() && (::GetWindowLongW(m_wnd.Get(), GWL_STYLE) & BS_MULTILINE);
        // With a link child the caption is empty, so the text is measured from m_text without its
        // tags, and it always wraps, as the link control does.
        if (m_link.Get())
        {
            std::wstring plain;
            LinkMarkup(m_item, m_text.c_str(), &plain);
            *size = MeasureText(plain.c_str(), DT_WORDBREAK, size->cx);
            return;
        }
        *size = MeasureText(m_text.empty() ? L"" : m_text.c_str(), multi ? DT_WORDBREAK : DT_SINGLELINE, size->cx);
    }
    void OnCommandCode(UINT code) override
    {
        // m_updating is set while SetValue changes the box, so that a click notification in that
        // time is not reported as the user's.
        if (code == BN_CLICKED && !m_updating)
            OnClicked();
    }
    // The native event is translated by OnEvent: a check box makes it its own change of value, a
    // radio button that of its group.
    virtual void OnClicked() { FireEvent(YX_QUI_EVENT_NATIVE, -1); }
    void OnDestroying() override { m_link.DestroyWindow(); }

    void PlaceLink()
    {
        // The child gets the client area less the margins also reported to the layout. With a left
        // margin of 16 and a box of 100 by 20 it lies at x 16 and is 84 wide.
        if (!m_link.Get())
            return;
        RECT rc;
        ::GetClientRect(m_wnd.Get(), &rc);
        RECT m = Margins();
        Scale(&m);
        ::MoveWindow(m_link.Get(), rc.left + m.left, rc.top + m.top, (rc.right - m.right) - (rc.left + m.left),
                     (rc.bottom - m.bottom) - (rc.top + m.top), TRUE);
    }

    // The text as it was set, tags included. The index of a clicked link is looked up in it, so it
    // must be the same text the link child was made from.
    std::wstring m_text;
    CLinkChild m_link;
    bool m_updating = false;
};

class CCheck : public CBoxBase
{
public:
    CCheck() : CBoxBase(K_CHECK) {}

    HRESULT Init() override
    {
        ClearLayoutMode(m_item);
        // An item that scales in either direction may be given several lines, so its text wraps
        // from the top left; otherwise it is one line centred in the height.
        DWORD place = (m_item->scaleX || m_item->scaleY) ? (BS_MULTILINE | BS_TOP | BS_LEFT) : (BS_VCENTER | BS_LEFT);
        DWORD type = m_item->EvalBool("tristate", false) ? BS_AUTO3STATE : BS_AUTOCHECKBOX;
        return CreateControl(L"BUTTON", kChildVisible | WS_TABSTOP | type | place, 0);
    }
    uint32_t GetValueKind() override { return YX_VALKIND_BOOL; }
    bool StateIsValue() override { return true; }
    HRESULT GetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get())
            return S_FALSE;
        LRESULT s = ::SendMessageW(m_wnd.Get(), BM_GETCHECK, 0, 0);
        // An indeterminate box reads as true with the indeterminate flag added, so a reader that
        // looks only at the bool takes it for set.
        HRESULT hr = v->SetBool(s != BST_UNCHECKED);
        if (SUCCEEDED(hr) && s == BST_INDETERMINATE)
            v->flags |= YX_VAL_F_INDETM;
        return hr;
    }
    HRESULT SetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get())
            return E_NOTIMPL;
        if (!v || v->GetKind() != YX_VALKIND_BOOL)
            return S_FALSE;  // only a bool is accepted; the box stays as it is
        // The indeterminate flag is tested before the bool, the reverse of GetValue, so a value
        // read from the box and set again brings back the same state.
        WPARAM s = (v->GetFlags() & YX_VAL_F_INDETM) ? BST_INDETERMINATE : v->GetBool() ? BST_CHECKED : BST_UNCHECKED;
        m_updating = true;
        ::SendMessageW(m_wnd.Get(), BM_SETCHECK, s, 0);
        m_updating = false;
        return S_OK;
    }

protected:
    RECT Margins() override
    {
        // 13 units for the mark, and the gap to the text only if there is one: 3 themed, 7
        // unthemed. That makes 13, 16 or 20 before scaling.
        RECT m = {13, 0, 0, 0};
        if (!m_text.empty())
            m.left += IsThemed() ? 3 : 7;
        return m;
    }
};

class CRadio : public CBoxBase
{
public:
    CRadio() : CBoxBase(K_RADIO) {}

    HRESULT Init() override
    {
        // A radio whose parent has no class makes its parent an enum.
        CGuiItem* parent = m_item->GetParent();
        // Only the first radio of a parent without a class comes here; the later ones find the
        // enum already set. If it cannot be made, the radio is created all the same.
        if (parent && !parent->GetClass())
        {
            CGuiItemClassBase* e = nullptr;
            if (SUCCEEDED(CGuiCreateItemClass(parent, "enum", &e)) && e)
            {
                // The class is attached and named before Init, so that Init finds its item
                // complete.
                parent->SetClass(e);
                e->SetClassName("enum");
                e->Init();
            }
        }
        ClearLayoutMode(m_item);
        // The first radio of its parent starts the group.
        DWORD group = 0;
        if (parent)
        {
            // WS_GROUP bounds a run of automatic radio buttons, and Windows unchecks the others of
            // the run. So only the first radio has it: if a child of class "radio" is found before
            // this item, the style is taken away again.
            group = WS_GROUP;
            for (uint32_t i = 0; i < parent->GetChildCount() && parent->GetChild(i) != m_item; ++i)
                if (std::strcmp(parent->GetChild(i)->GetDefText("class"), "radio") == 0)
                {
                    group = 0;
                    break;
                }
        }
        return CreateControl(L"BUTTON", kChildVisible | WS_TABSTOP | BS_AUTORADIOBUTTON | BS_MULTILINE | BS_TOP |
                                            BS_LEFT | group,
                             0);
    }
    bool OnEvent(int32_t* id, YX_VAL* v) override
    {
        if (*id != YX_QUI_EVENT_NATIVE)
            return false;
        // A radio's change is its group's.
        CGuiItem* parent = m_item ? m_item->GetParent() : nullptr;
        // The parent gets the change as its own. Returning true ends the event here, so that it is
        // not reported for the radio as well.
        if (parent)
            parent->OnEvent(YX_QUI_EVENT_VALUE_CHANGED, v);
        return true;
    }
    uint32_t GetValueKind() override
    {
        YX_VAL v;
        // The kind is that of the radio's constant, evaluated anew, and does not depend on whether
        // the button is checked.
        m_item->EvalAttr("value", true, &v);
        return v.GetKind();
    }
    HRESULT GetValue(YX_VAL* v) override
    {
        // Gives the constant of the "value" attribute, checked or not; the group asks IsChecked to
        // know whose value counts. S_FALSE means that the layout gives the radio no value.
        bool found = false;
        HRESULT hr = m_item->EvalAttr("value", true, v, nullptr, &found);
        return found ? hr : S_FALSE;
    }
    bool IsChecked() { return m_wnd.Get() && ::SendMessageW(m_wnd.Get(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

protected:
    // The 13 units of the mark alone if there is no text; with one, a gap of 5 more on the left
    // and a small edge on the other sides.
    RECT Margins() override { return m_text.empty() ? RECT{13, 0, 0, 0} : RECT{18, 1, 2, 1}; }
};

// --- the list core shared by lists, trees and combo boxes -----------------------

// The script members of lists (CItemClass_ListBase): rows added, removed and
// moved in the bound collection, the selection, label editing, the view.
// Item handles are non-zero; 0 is none.
struct CListMembers
{
    // The new row goes behind the first selected one, in the same level, or to the end without a
    // selection. handle receives the row's item in the control after the refill.
    virtual HRESULT AddItem(YX_VAL* data, uint64_t* handle) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT DeleteSelectedItems() = 0;
    virtual HRESULT EditItemLabel(uint64_t item) = 0;
    // Asks for the first child of the item, or for its next sibling if firstChild is false. Item 0
    // stands for the root.
    virtual uint64_t GetNextItem(uint64_t item, bool firstChild) = 0;
    virtual uint64_t GetNextSelectedItem(uint64_t item) = 0;
    // Counted in rows, negative towards the start, and cut off at the ends of the level.
    virtual HRESULT MoveSelectedItem(int32_t shift) = 0;
    virtual bool SetSelectedItem(uint64_t item) = 0;
    virtual bool GetGroups() = 0;
    virtual void SetGroups(bool on) = 0;
    virtual uint32_t GetView() = 0;
    virtual void SetView(uint32_t view) = 0;
    // The first selected row's record (a reference), null for none.
    virtual IYxDisp* GetSelectedRecord() = 0;

protected:
    // Protected and not virtual: the members are one face of a list class, and the object is not
    // to be deleted through this one.
    ~CListMembers() = default;
};

// An entry for the result comes first and takes v[0] in the functions below, so the arguments
// start at v[1]. A function without a result entry, such as EditItemLabel, finds its first
// argument in v[0].
const YX_DISP_PARAM kLbAddItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U64, YX_DISP_PARAM_OUT},
                                    {"Data", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kLbResultBool[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kLbEditItemLabel[] = {{"Item", YX_VALKIND_U64, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kLbGetNextItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U64, YX_DISP_PARAM_OUT},
                                        {"Item", YX_VALKIND_U64, YX_DISP_PARAM_IN},
                                        {"FirstChild", YX_VALKIND_BOOL, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kLbGetNextSelectedItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_U64, YX_DISP_PARAM_OUT},
                                                {"Item", YX_VALKIND_U64, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kLbMoveSelectedItem[] = {{"Shift", YX_VALKIND_I32, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kLbSetSelectedItem[] = {{YX_DISP_PARAM_RESULT, YX_VALKIND_BOOL, YX_DISP_PARAM_OUT},
                                            {"Item", YX_VALKIND_U64, YX_DISP_PARAM_IN}};
const YX_DISP_PARAM kLbRwBool[] = {{nullptr, YX_VALKIND_BOOL, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kLbRwUInt32[] = {{nullptr, YX_VALKIND_U32, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};
const YX_DISP_PARAM kLbRoObj[] = {{nullptr, YX_VALKIND_DISP, YX_DISP_PARAM_OUT}};

// CList and CTree resolve only these names, so a member added to the script face and its table has
// to be added here as well.
const char* const kListMemberNames[] = {"AddItem",         "DeleteAllItems",      "DeleteSelectedItems",
                                        "EditItemLabel",   "GetNextItem",         "GetNextSelectedItem",
                                        "MoveSelectedItem", "SetSelectedItem",    "groups",
                                        "selectedItemData", "selectedItemDataOrig", "view"};

bool IsListMember(const char* name)
{
    for (const char* m : kListMemberNames)
        if (std::strcmp(m, name) == 0)
            return true;
    return false;
}

uint64_t HandleArg(const YX_VAL& v)
{
    // A script may hold a handle as another kind of number, so it is converted. What does not
    // convert becomes 0, which means no item.
    YX_VAL u(YX_VALKIND_U64);
    if (FAILED(YxValAssign(&u, YX_VALKIND_U64, const_cast<YX_VAL*>(&v), YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)) ||
        u.GetKind() != YX_VALKIND_U64)
        return 0;
    return u.GetUInt64(0);
}

}  // namespace

// The script face of a list, tree or combo item: its class's list members.
class CItemClass_ListBase_Script : public CGuiScriptFace
{
    YX_DISP_CLASS(CItemClass_ListBase_Script)

public:
    CItemClass_ListBase_Script(CGuiItemClassBase* cls, CListMembers* members) : m_cls(cls), m_members(members)
    {
        // The reference keeps the class alive while a script holds this object. m_members points
        // into the same class and needs no reference of its own.
        cls->AddRef();
    }

    HRESULT _DispFunc_AddItem(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        uint64_t handle = 0;
        HRESULT hr = m_members->AddItem(&v[1], &handle);
        if (FAILED(hr))
            return hr;
        return v[0].SetUInt64(handle);
    }
    HRESULT _DispFunc_DeleteAllItems(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        HRESULT hr = m_members->DeleteAllItems();
        // A failure is passed on as it is; of the success codes only S_OK reads as true, so a
        // member can say "nothing done" with S_FALSE.
        return FAILED(hr) ? hr : v[0].SetBool(hr == S_OK);
    }
    HRESULT _DispFunc_DeleteSelectedItems(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        HRESULT hr = m_members->DeleteSelectedItems();
        return FAILED(hr) ? hr : v[0].SetBool(hr == S_OK);
    }
    HRESULT _DispFunc_EditItemLabel(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        return m_members->EditItemLabel(HandleArg(v[0]));
    }
    HRESULT _DispFunc_GetNextItem(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        // FirstChild counts as false if it is missing or not a bool.
        return v[0].SetUInt64(m_members->GetNextItem(HandleArg(v[1]), v[2].GetKind() == YX_VALKIND_BOOL && v[2].GetBool()));
    }
    HRESULT _DispFunc_GetNextSelectedItem(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        return v[0].SetUInt64(m_members->GetNextSelectedItem(HandleArg(v[1])));
    }
    HRESULT _DispFunc_MoveSelectedItem(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        YX_VAL shift(YX_VALKIND_I32);
        YxValAssign(&shift, YX_VALKIND_I32, &v[0], YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        // A shift that is no number becomes 0, which moves nothing.
        return m_members->MoveSelectedItem(shift.GetKind() == YX_VALKIND_I32 ? shift.data.i32 : 0);
    }
    HRESULT _DispFunc_SetSelectedItem(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        return v[0].SetBool(m_members->SetSelectedItem(HandleArg(v[1])));
    }
    HRESULT _DispFunc_groups(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
    {
        // One function serves both directions of the property: the operation says whether v[0] is
        // the new value or the place for the current one. A new value that is not a bool switches
        // the groups off.
        if (YxValOpCode(op) == YX_OBJOP_SET)
        {
            m_members->SetGroups(v[0].GetKind() == YX_VALKIND_BOOL && v[0].GetBool());
            return S_OK;
        }
        return v[0].SetBool(m_members->GetGroups());
    }
    HRESULT _DispFunc_view(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
    {
        if (YxValOpCode(op) == YX_OBJOP_SET)
        {
            m_members->SetView(v[0].GetUInt32(0));
            return S_OK;
        }
        return v[0].SetUInt32(m_members->GetView());
    }
    HRESULT _DispFunc_selectedItemData(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*)
    {
        if (YxValOpCode(op) == YX_OBJOP_SET)
            return E_NOTIMPL;  // read only
        v[0].Reset();
        // Without a selection the value stays empty and the call still succeeds, so the script
        // sees nil and no error.
        IYxDisp* row = m_members->GetSelectedRecord();
        return row ? v[0].SetDisp(row) : S_OK;
    }
    HRESULT _DispFunc_selectedItemDataOrig(uint32_t count, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX* ctx)
    {
        // The record is shared and not copied in either case, so both names give the same object.
        return _DispFunc_selectedItemData(count, v, op, ctx);
    }

private:
    virtual ~CItemClass_ListBase_Script() { m_cls->Release(); }
    CGuiItemClassBase* m_cls;
    CListMembers* m_members;
};

// The script face of an edit (passwordVisible) and of a combo box
// (selectedItemData): one property each, through the class's own functions.
class CItemClass_OneProp_Script : public CGuiScriptFace
{
public:
    typedef HRESULT (*PropFn)(CGuiItemClassBase* cls, YX_VAL* v, bool set);
    // The function gets the class it was made for; the reference keeps that class alive as long as
    // the script object.
    CItemClass_OneProp_Script(CGuiItemClassBase* cls, PropFn fn) : m_cls(cls), m_fn(fn) { cls->AddRef(); }
    HRESULT Prop(YX_VAL* v, YX_VALOP op) { return m_fn(m_cls, v, YxValOpCode(op) == YX_OBJOP_SET); }

protected:
    virtual ~CItemClass_OneProp_Script() { m_cls->Release(); }

private:
    CGuiItemClassBase* m_cls;
    PropFn m_fn;
};

class CItemClass_EditBase_Script : public CItemClass_OneProp_Script
{
    YX_DISP_CLASS(CItemClass_EditBase_Script)

public:
    using CItemClass_OneProp_Script::CItemClass_OneProp_Script;
    HRESULT _DispFunc_passwordVisible(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*) { return Prop(v, op); }
};
YX_DISP_TABLE(CItemClass_EditBase_Script, 2, YX_DISP_ROOT)
YX_DISP_MEMBER(CItemClass_EditBase_Script, passwordVisible, kLbRwBool)

class CItemClass_ComboBase_Script : public CItemClass_OneProp_Script
{
    YX_DISP_CLASS(CItemClass_ComboBase_Script)

public:
    using CItemClass_OneProp_Script::CItemClass_OneProp_Script;
    HRESULT _DispFunc_selectedItemData(uint32_t, YX_VAL* v, YX_VALOP op, YX_STGCOPY_CTX*) { return Prop(v, op); }
};
YX_DISP_TABLE(CItemClass_ComboBase_Script, 2, YX_DISP_ROOT)
YX_DISP_MEMBER(CItemClass_ComboBase_Script, selectedItemData, kLbRoObj)

YX_DISP_TABLE(CItemClass_ListBase_Script, 16, YX_DISP_ROOT)
YX_DISP_MEMBER(CItemClass_ListBase_Script, AddItem, kLbAddItem)
YX_DISP_MEMBER(CItemClass_ListBase_Script, DeleteAllItems, kLbResultBool)
YX_DISP_MEMBER(CItemClass_ListBase_Script, DeleteSelectedItems, kLbResultBool)
YX_DISP_MEMBER(CItemClass_ListBase_Script, EditItemLabel, kLbEditItemLabel)
YX_DISP_MEMBER(CItemClass_ListBase_Script, GetNextItem, kLbGetNextItem)
YX_DISP_MEMBER(CItemClass_ListBase_Script, GetNextSelectedItem, kLbGetNextSelectedItem)
YX_DISP_MEMBER(CItemClass_ListBase_Script, MoveSelectedItem, kLbMoveSelectedItem)
YX_DISP_MEMBER(CItemClass_ListBase_Script, SetSelectedItem, kLbSetSelectedItem)
YX_DISP_MEMBER(CItemClass_ListBase_Script, groups, kLbRwBool)
YX_DISP_MEMBER(CItemClass_ListBase_Script, selectedItemData, kLbRoObj)
YX_DISP_MEMBER(CItemClass_ListBase_Script, selectedItemDataOrig, kLbRoObj)
YX_DISP_MEMBER(CItemClass_ListBase_Script, view, kLbRwUInt32)

namespace {

class CListPart;
HRESULT CreateListPartClass(CGuiItem* list, CGuiItem* child, CGuiItemClassBase** out);
HRESULT CompileListAttrs(CGuiItem* item)
{
    // Compiled in a chain that stops at the first failure. The two collections are expressions,
    // onselect is a block of statements. Any success code becomes S_OK for the caller.
    HRESULT hr = item->CompileAttr("items", YX_QUI_ATTR_EXPRESSION, false);
    if (SUCCEEDED(hr))
        hr = item->CompileAttr("itemChildren", YX_QUI_ATTR_EXPRESSION, false);
    if (SUCCEEDED(hr))
        hr = item->CompileAttr("onselect", YX_QUI_ATTR_STATEMENTS, false);
    return FAILED(hr) ? hr : S_OK;
}

CGuiItem* ColumnsItemOf(CGuiItem* list)
{
    // The first child with this class is taken; a second "columns" item would have no effect. A
    // null list gives null.
    for (uint32_t i = 0; list && i < list->GetChildCount(); ++i)
        if (std::strcmp(list->GetChild(i)->GetDefText("class"), "columns") == 0)
            return list->GetChild(i);
    return nullptr;
}

CGuiItem* ColumnOf(CGuiItem* list, uint32_t i)
{
    CGuiItem* cols = ColumnsItemOf(list);
    return cols ? cols->GetChild(i) : nullptr;
}

// The collection an attribute gives (with data as the row for "itemChildren").
YxP<IYxArr> EvalRows(CGuiItem* list, const char* attr, IYxDisp* data)
{
    YX_VAL items(YX_VALKIND_ARR);
    bool found = false;
    YxP<IYxArr> out;
    // With a row as data the script runs for that row, which is how "itemChildren" is asked;
    // without one the attribute is evaluated for the item itself. A result that is no array gives
    // null, which callers take as "no collection".
    if (data)
        found = list->RunAttr(attr, true, &items, data);
    else
        list->EvalAttr(attr, true, &items, nullptr, &found);
    if (found && (items.GetKind() & YX_VALKIND_ARR))
        out.Assign(items.GetArr(0));
    return out;
}

// A row that is not an object (a text in an array of words) as an object
// with the one member "lv": the array element, read and written. Any other
// name is not found, so that a script's lookup goes on in the enclosing
// scopes.
class CValueRow final : public IYxDisp
{
public:
    // Holds the array and the position, not the value: a read gives what stands there at that
    // moment. After rows have moved, the object shows whatever is now at its index.
    CValueRow(IYxArr* rows, uint32_t index) : m_rows(rows, true), m_index(index) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualGUID(riid, __uuidof(IYxDisp)) || IsEqualGUID(riid, IID_IUnknown))
        {
            *out = static_cast<IYxDisp*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = ::InterlockedDecrement(&m_refs);
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    uint16_t STDMETHODCALLTYPE GetItemCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetItemsInfo(uint32_t count, YX_DISP_ITEM_INFO* items, uint32_t flags) override
    {
        // Answers in both directions: a name is turned into an id, with "lv" as 0, or an id into a
        // name. Parameters are described only for the member that was found.
        for (uint32_t i = 0; i < count; ++i)
        {
            YX_DISP_ITEM_INFO& it = items[i];
            if (flags & YX_DISPINFO_ID_FROM_NAME)
                it.id = it.name && std::strcmp(it.name, "lv") == 0 ? 0 : YX_DISPID_NOT_FOUND;
            else if (flags & YX_DISPINFO_NAME_FROM_ID)
                it.name = it.id == 0 ? "lv" : nullptr;
            it.flags = 0;
            bool found = it.id == 0;
            it.paramCount = found && (flags & (YX_DISPINFO_PARAMS | YX_DISPINFO_PARAMS_2)) ? 1 : 0;
            it.params = it.paramCount ? kParam : nullptr;
        }
        return S_OK;
    }
    void STDMETHODCALLTYPE FreeItemsInfo(uint32_t, YX_DISP_ITEM_INFO*) override {}
    HRESULT STDMETHODCALLTYPE Invoke(uintptr_t idOrName, uint32_t countWord, YX_VAL* values, YX_VALOP op,
                                     uint32_t level, YX_STGCOPY_CTX* ctx) override
    {
        // The argument is an id or the address of a name in one number: from YX_DISPID_NAME_FIRST
        // up it is read as a pointer to the text.
        bool lv = idOrName >= YX_DISPID_NAME_FIRST ? std::strcmp(reinterpret_cast<const char*>(idOrName), "lv") == 0
                                                    : idOrName == 0;
        if (!lv)
            return YX_E_NOT_FOUND;
        // The number of values is in the low 16 bits of the word; exactly one is wanted.
        if ((countWord & 0xFFFFu) != 1 || !values)
            return E_INVALIDARG;
        // Checked at each call, because the collection may have become shorter since the row was
        // made.
        if (m_index >= m_rows->GetCount())
            return YX_E_NOT_FOUND;
        if (YxValOpCode(op) != YX_OBJOP_GET)
            return m_rows->ElemValue(m_index, &values[0], YX_OBJOP_SET, level, ctx);
        values[0].Reset();
        return m_rows->ElemValue(m_index, &values[0], YX_OBJOP_GET, level, ctx);
    }

private:
    ~CValueRow() = default;
    static const YX_DISP_PARAM kParam[1];
    YxP<IYxArr> m_rows;
    uint32_t m_index;
    // Starts with the creator's reference, which RowAt gives back once its value holds the row.
    LONG m_refs = 1;
};
const YX_DISP_PARAM CValueRow::kParam[1] = {{nullptr, YX_VALKIND_EMPTY, YX_DISP_PARAM_IN | YX_DISP_PARAM_OUT}};

// The record at a row (shared, not copied); a value that is not an object
// through its "lv" member; null for a void row.
IYxDisp* RowAt(IYxArr* rows, uint32_t i, YX_VAL* hold)
{
    // hold owns what the returned pointer leads to: the pointer is good only until hold is reset
    // or goes out of scope. The value is fetched shared, so a change made through the record
    // reaches the collection.
    hold->Reset();
    if (!rows || i >= rows->GetCount() ||
        FAILED(rows->ElemValue(i, hold, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr)))
        return nullptr;
    uint32_t kind = hold->GetKind();
    // An empty element has no object and gives null, the void row that FillLevel reports.
    if (kind == YX_VALKIND_EMPTY || kind == YX_VALKIND_DISP || kind == YX_VALKIND_UNK)
        return hold->GetDisp();
    CValueRow* row = new (std::nothrow) CValueRow(rows, i);
    // The value read is dropped: the row object reads it again from the array when asked, so the
    // two cannot differ.
    hold->Reset();
    if (!row)
        return nullptr;
    hold->SetDisp(row);
    row->Release();
    return hold->GetDisp();
}

void CellTextOf(CGuiItem* column, IYxDisp* row, std::wstring* out)
{
    // Emptied first, so each way out without a text leaves an empty one and never that of the cell
    // before.
    out->clear();
    if (!column || !row)
        return;
    YX_VAL t(YX_VALKIND_STRW);
    if (!column->RunAttr("text", true, &t, row) || t.GetKind() != YX_VALKIND_STRW)
        return;
    YxStrPieceW p = t.GetStrPieceW();
    out->assign(p.m_p ? p.m_p : L"", p.GetLength());
}

// Whether v, taken in the cell's kind, is the cell's value: a script's number
// and a setting's integer are the same value.
bool CellEquals(YX_VAL* cell, YX_VAL* v)
{
    // v is converted to the cell's kind and not the other way round: a script's 3.0 set on an
    // integer column becomes 3 and matches. What does not convert counts as different.
    YX_VAL wanted(cell->GetKind());
    if (FAILED(YxValAssign(&wanted, cell->GetKind(), v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
        return false;
    return YxValCompare(cell, &wanted, 0, nullptr) == 0;
}

// A value of an integer kind, taken in the kind given; false for any other value.
bool IntValueAs(YX_VAL* v, uint32_t kind, YX_VAL* out)
{
    // The value's own kind has to be an integer: a double is refused even if it is whole, and a
    // text even if it holds digits.
    return v && YxValIsIntKind(v->GetKind()) &&
           SUCCEEDED(YxValAssign(out, kind, v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr));
}

// An edited label's text; the working copy is wiped once taken.
void TakeLabelText(const wchar_t* text, YxStrW* out)
{
    std::wstring edited(text);
    out->AssignPart(edited.c_str(), static_cast<UINT>(edited.size()));
    ::SecureZeroMemory(&edited[0], edited.size() * sizeof(wchar_t));
}

// The windowless parts of a list's description ("columns", "groups").
class CListPart : public CGuiItemClassBase
{
public:
    // After the columns compiled their own attributes: the cell scripts a
    // column adds (each runs with the row as data).
    HRESULT CompileAttrsPost(CGuiItem* item) override
    {
        if (std::strcmp(item->GetDefText("class"), "groups") == 0)
        {
            // A group's header and its test of a row (run with the row as data).
            for (uint32_t i = 0; i < item->GetChildCount(); ++i)
                for (const char* name : {"text", "value"})
                {
                    // Groups are the children of this item; their attributes are compiled here
                    // because a class-less group has no compile step for them itself.
                    HRESULT hr = item->GetChild(i)->CompileAttr(name, YX_QUI_ATTR_EXPRESSION, false);
                    if (FAILED(hr))
                        return hr;
                }
            return S_OK;
        }
        if (std::strcmp(item->GetDefText("class"), "columns") != 0)
            return S_OK;
        // "text" and "check" are settable because the user's edits are written back through them;
        // the other three are only ever read.
        static const struct
        {
            const char* name;
            uint32_t kind;
        } kColumnAttrs[] = {{"text", YX_QUI_ATTR_SETTABLE},   {"value", YX_QUI_ATTR_EXPRESSION},
                            {"name", YX_QUI_ATTR_EXPRESSION}, {"check", YX_QUI_ATTR_SETTABLE},
                            {"image", YX_QUI_ATTR_EXPRESSION}};
        for (uint32_t i = 0; i < item->GetChildCount(); ++i)
            for (const auto& a : kColumnAttrs)
            {
                HRESULT hr = item->GetChild(i)->CompileAttr(a.name, a.kind, false);
                if (FAILED(hr))
                    return hr;
            }
        return S_OK;
    }
};

HRESULT CreateListPartClass(CGuiItem* list, CGuiItem* child, CGuiItemClassBase** out)
{
    *out = nullptr;
    const char* cls = child->GetDefText("class");
    CGuiItem* parent = child->GetParent();
    // Two shapes are taken: a direct child of the list with the class "columns" or "groups", and a
    // child without a class one level below a direct child. The rest gets E_NOTIMPL, so that the
    // ordinary classes apply.
    bool part = parent == list && (std::strcmp(cls, "columns") == 0 || std::strcmp(cls, "groups") == 0);
    bool column = parent && parent != list && parent->GetParent() == list && !*cls;
    if (!part && !column)
        return E_NOTIMPL;
    *out = new (std::nothrow) CListPart;
    return *out ? S_OK : E_OUTOFMEMORY;
}

// --- the list core ------------------------------------------------------------------

// The data side shared by lists, trees and combo boxes: the bound collection,
// the rows evaluated from the column items and filled into the control
// through its adapter, the write-back of the user's edits, the value, the
// selection and the script members.
class CListCore : public CCtl, public CListMembers, public CGuiListSink
{
public:
    // The adapter is not made here: InitCore supplies it, and until then the methods below treat
    // the list as having no control.
    explicit CListCore(Kind kind) : CCtl(kind) {}
    ~CListCore() override { WipeDisplayText(); }

    HRESULT CreateChildClass(CGuiItem* child, CGuiItemClassBase** out) override
    {
        return CreateListPartClass(m_item, child, out);
    }
    HRESULT CompileAttrs(CGuiItem* item) override { return CompileListAttrs(item); }
    HRESULT OnChildrenLoaded() override
    {
        // The columns exist only once the children are loaded, so the header and the image lists
        // cannot be set up in Init.
        SetUpControl();
        return S_OK;
    }

    void Update(uint32_t flags) override
    {
        CCtl::Update(flags);
        if (!m_wnd.Get() || !m_adapter)
            return;
        // View, groups and image lists come before the rows, so that the fill below finds them in
        // place.
        if (flags & YX_QUI_PASS_VISIBLE)
        {
            ApplyViewAndGroups();
            UpdateImages();
        }
        // m_busy marks a choice being set or reported. A rebuild in that time would exchange the
        // rows under the notification that is still running.
        if ((flags & (YX_QUI_PASS_VISIBLE | YX_QUI_PASS_VALUE)) && !m_busy)
            Rebuild();
    }

    // --- value ---
    uint32_t GetValueKind() override
    {
        if (!HasValue())
            return YX_VALKIND_EMPTY;
        YX_VAL v;
        if (m_rows)
        {
            YX_VAL hold;
            // The first row speaks for all rows, so a column should give one kind throughout. An
            // empty collection has no kind.
            if (!m_rows->GetCount() || !CellValue(RowAt(m_rows.Get(), 0, &hold), &v))
                return YX_VALKIND_EMPTY;
            return v.GetKind();
        }
        std::vector<CGuiItem*> rows;
        StaticRowsOf(m_item, &rows);
        return !rows.empty() && StaticValue(rows[0], &v) ? v.GetKind() : YX_VALKIND_EMPTY;
    }
    HRESULT GetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get() || !m_adapter || !HasValue())
            return S_FALSE;
        YX_VAL cell;
        // With several rows selected the first one gives the value. No selection and an empty cell
        // are both S_FALSE, which leaves the caller's value alone.
        if (!RowValue(m_adapter->NextSelected(0), &cell) || !cell.GetKind())
            return S_FALSE;
        return YxValAssign(v, cell.GetKind(), &cell, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
    }
    // Depth first in display order: the first row whose value matches.
    HRESULT SetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get() || !m_adapter || !v)
            return S_FALSE;
        for (CGuiListItem n = m_adapter->NextItem(0, true); n; n = NextInOrder(n))
        {
            YX_VAL cell;
            // Rows without a value are passed over, so an empty one never matches.
            if (!RowValue(n, &cell) || !cell.GetKind())
                continue;
            if (CellEquals(&cell, v))
            {
                // The flag keeps an update during the selection from rebuilding the rows, and the
                // adapter can read it through ListIsBusy to tell this choice from the user's.
                m_busy = true;
                m_adapter->Select(n);
                m_busy = false;
                return S_OK;
            }
        }
        return S_FALSE;
    }
    bool OnEvent(int32_t* id, YX_VAL*) override
    {
        if (*id == YX_QUI_EVENT_NATIVE)
            *id = YX_QUI_EVENT_VALUE_CHANGED;
        if (*id == YX_QUI_EVENT_SELECTION && m_item)
        {
            YX_VAL hold;
            // The first selected row is the script's data, null if the selection was cleared. hold
            // has to outlive the call, as it keeps the record.
            IYxDisp* row = m_adapter ? RecordOf(m_adapter->NextSelected(0), &hold) : nullptr;
            m_item->RunAttr("onselect", true, nullptr, row);
            m_item->MarkDirty(true);
            // What follows the selection (buttons enabled by it) is brought
            // up to date.
            if (YxQuellixEngineWin* win = GetEngineWin())
                win->PostUpdateRequest();
            // The event has been dealt with here and goes no further.
            return true;
        }
        return false;
    }

    // --- the script members ---
    HRESULT AddItem(YX_VAL* data, uint64_t* handle) override
    {
        *handle = 0;
        if (!m_rows || !m_wnd.Get() || !m_adapter)
            return YX_E_INVALID_STATE;
        // The place is next to the first selected row and in its level: if row 2 is selected, the
        // new one becomes row 3. Without a selection it goes to the end of the root collection.
        CGuiListItem sel = m_adapter->NextSelected(0);
        CGuiListItem parent = sel ? m_adapter->ParentOf(sel) : 0;
        YxP<IYxArr> rows = CollectionOf(parent);
        if (!rows)
            return YX_E_INVALID_STATE;
        int64_t index = sel ? m_adapter->RowIndexOf(sel) : -1;
        uint32_t at = index >= 0 ? static_cast<uint32_t>(index) + 1 : rows->GetCount();
        // The control may still show more rows than the collection now has, so the index is cut to
        // its end.
        if (at > rows->GetCount())
            at = rows->GetCount();
        // The element is inserted empty and filled afterwards; without data it stays a void row.
        HRESULT hr = rows->InsertAt(at);
        if (FAILED(hr))
            return hr;
        if (data && data->GetKind() != YX_VALKIND_EMPTY)
        {
            // A copy of the data, so that the script's object stays its own;
            // an object that cannot be copied (a script's table) is shared.
            hr = rows->ElemValue(at, data, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
            if (hr == E_NOTIMPL)
                hr = rows->ElemValue(at, data, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL, nullptr);
            if (FAILED(hr))
            {
                // Takes the empty element out again, so a failed call leaves the collection as it
                // was.
                rows->RemoveAt(at);
                return hr;
            }
        }
        *handle = RowsChanged(parent, at);
        return S_OK;
    }
    HRESULT DeleteAllItems() override
    {
        if (!m_rows)
            return YX_E_INVALID_STATE;
        // Only the root collection is emptied; the levels below it hang on its rows and go from
        // the control with them.
        HRESULT hr = m_rows->SetCount(0);
        if (FAILED(hr))
            return hr;
        RowsChanged(0, -1);
        return S_OK;
    }
    HRESULT DeleteSelectedItems() override
    {
        if (!m_rows || !m_wnd.Get() || !m_adapter)
            return YX_E_INVALID_STATE;
        CGuiListItem first = m_adapter->NextSelected(0);
        // Nothing selected is a success, which the script sees as true.
        if (!first)
            return S_OK;
        CGuiListItem parent = m_adapter->ParentOf(first);
        // Asked for by the parent's path, so the rows are removed from the collection of the level
        // they are shown in.
        YxP<IYxArr> rows = CollectionOf(parent);
        if (!rows)
            return YX_E_INVALID_STATE;
        // The selected rows of the first one's level, as their indexes.
        std::vector<uint32_t> indexes;
        for (CGuiListItem n = first; n; n = m_adapter->NextSelected(n))
        {
            // Selected rows of other levels are passed over; their indexes belong to other
            // collections.
            int64_t index = m_adapter->ParentOf(n) == parent ? m_adapter->RowIndexOf(n) : -1;
            if (index >= 0)
                indexes.push_back(static_cast<uint32_t>(index));
        }
        // Sorted for the removal from the end. A double has to go, since removing the same index
        // twice would also take the row that moved up into it.
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        // From the highest down: the lower indexes stay where they are.
        for (size_t k = indexes.size(); k-- > 0;)
            if (indexes[k] < rows->GetCount())
                rows->RemoveAt(indexes[k]);
        RowsChanged(parent, -1);
        return S_OK;
    }
    HRESULT EditItemLabel(uint64_t item) override
    {
        return m_adapter && m_wnd.Get() ? m_adapter->EditLabel(item) : E_INVALIDARG;
    }
    uint64_t GetNextItem(uint64_t item, bool firstChild) override
    {
        return m_adapter && m_wnd.Get() ? m_adapter->NextItem(item, firstChild) : 0;
    }
    uint64_t GetNextSelectedItem(uint64_t item) override
    {
        return m_adapter && m_wnd.Get() ? m_adapter->NextSelected(item) : 0;
    }
    HRESULT MoveSelectedItem(int32_t shift) override
    {
        if (!m_rows)
            return YX_E_INVALID_STATE;
        CGuiListItem first = m_adapter && m_wnd.Get() ? m_adapter->NextSelected(0) : 0;
        if (!first)
            return S_FALSE;
        CGuiListItem parent = m_adapter->ParentOf(first);
        YxP<IYxArr> rows = CollectionOf(parent);
        if (!rows)
            return YX_E_INVALID_STATE;
        // The row's place in the control is its index in the collection; this holds because each
        // fill puts one row in for each element, void ones too.
        int64_t f = m_adapter->RowIndexOf(first);
        int64_t n = rows->GetCount();
        if (f < 0 || f >= n)
            return S_FALSE;
        // The target is cut to the level: from row 1 of 5 a shift of 10 gives 4 and one of -10
        // gives 0. The sum is made in 64 bits, so a very large shift cannot overflow.
        int64_t t = std::max<int64_t>(0, std::min<int64_t>(f + shift, n - 1));
        if (t == f)
            return S_FALSE;
        // Holds the record itself, shared, while its element is removed, so the same object and
        // not a copy comes back at the new place.
        YX_VAL moved;
        HRESULT hr = rows->ElemValue(static_cast<uint32_t>(f), &moved, YX_OBJOP_GET | YX_VALOP_SHARE, YX_VALLEVEL_ALL,
                                     nullptr);
        if (SUCCEEDED(hr))
            hr = rows->RemoveAt(static_cast<uint32_t>(f));
        // The target needs no correction after the removal: moving 1 to 3 in a, b, c, d leaves a,
        // c, d and then gives a, c, d, b.
        if (SUCCEEDED(hr))
            hr = rows->InsertAt(static_cast<uint32_t>(t));
        // A void row has no value to put back; the inserted empty element already is one.
        if (SUCCEEDED(hr) && moved.GetKind())
            hr = rows->ElemValue(static_cast<uint32_t>(t), &moved, YX_OBJOP_SET | YX_VALOP_SHARE, YX_VALLEVEL_ALL,
                                 nullptr);
        if (FAILED(hr))
            return hr;
        // The moved row is selected at its new place, so repeated calls go on moving the same one.
        RowsChanged(parent, t);
        return S_OK;
    }
    bool SetSelectedItem(uint64_t item) override { return m_adapter && m_wnd.Get() && m_adapter->Select(item); }
    bool GetGroups() override { return m_adapter && m_wnd.Get() && m_adapter->GroupsShown(); }
    void SetGroups(bool on) override
    {
        if (m_adapter && m_wnd.Get())
            m_adapter->ShowGroups(on);
    }
    uint32_t GetView() override { return m_adapter && m_wnd.Get() ? m_adapter->GetView() : 0; }
    void SetView(uint32_t view) override
    {
        if (m_adapter && m_wnd.Get())
            m_adapter->SetView(view);
    }
    IYxDisp* GetSelectedRecord() override
    {
        if (!m_adapter || !m_wnd.Get())
            return nullptr;
        // The caller gets a bare pointer, so the record is held in a member; the pointer is good
        // until the next call.
        return RecordOf(m_adapter->NextSelected(0), &m_selectedHold);
    }

    // --- what the adapter asks ---
    HWND ListWindow() override { return m_wnd.Get(); }
    CGuiImageLists* ListImages() override { return &m_images; }
    bool ListIsSecure() override { return m_secure; }
    bool ListIsPainting() override { return m_painting; }
    bool ListIsBusy() override { return m_busy; }
    HRESULT ListBecomeExtended() override { return E_NOTIMPL; }
    bool ListIsExtended() override { return false; }
    void ListMeasureChanged() override
    {
        m_cache.Clear();
        if (m_item)
            m_item->InvalidateLayout();
    }
    void ListDisplayCells(uint32_t row, uint32_t column, const wchar_t** text, int* image) override
    {
        // Answers the request for one cell of the root level. The text lives in m_display, so the
        // pointer given out holds only until the next request or, in a secure list, the end of a
        // rebuild. Only the first column has an image.
        WipeDisplayText();
        YX_VAL hold;
        IYxDisp* record = RowAt(m_rows.Get(), row, &hold);
        CellTextOf(Column(column), record, &m_display);
        *text = m_display.c_str();
        *image = column == 0 ? ImageOf(Column(0), record) : -1;
        if (m_images.IsChanged() && m_adapter)
            m_adapter->AttachImageLists();  // the image made the lists anew
    }
    void ListWriteText(CGuiListItem item, uint32_t column, const wchar_t* text) override
    {
        // The edited text is written back through the column's settable
        // text; the copy is wiped once written.
        YX_VAL hold;
        // The record is looked up by the item's path in the control. If it is gone, nothing is
        // written.
        IYxDisp* row = RecordOf(item, &hold);
        if (CGuiItem* col = Column(column))
            if (row)
            {
                YxStrW s;
                TakeLabelText(text, &s);
                YX_VAL v(YX_VALKIND_STRW);
                // The flag marks the text as secret for whoever receives the value in the column's
                // script.
                v.SetStrW(s, m_secure ? YX_VAL_F_SECURE : 0);
                col->RunAttr("text", false, &v, row);
            }
        // Sent also if nothing was written. The rebuild after it reads the rows back, so the
        // control shows what the collection holds and not what was typed.
        FireEvent(YX_QUI_EVENT_NATIVE, -1);
        Rebuild();
    }
    void ListWriteCheck(CGuiListItem item, uint32_t state) override
    {
        YX_VAL hold;
        IYxDisp* row = RecordOf(item, &hold);
        // Only the first column has check boxes. No rebuild follows, as the control already shows
        // the new state.
        CGuiItem* c0 = Column(0);
        if (!row || !c0)
            return;
        YX_VAL s(YX_VALKIND_U32);
        s.SetUInt32(state);
        c0->RunAttr("check", false, &s, row);
    }
    void ListSelectionChanged() override
    {
        // A list without values has no change of value to report, so only the selection event goes
        // out. Where both are sent, the value comes first and onselect finds it up to date.
        if (HasValue())
            FireEvent(YX_QUI_EVENT_VALUE_CHANGED, -1);
        FireEvent(YX_QUI_EVENT_SELECTION, -1);
    }
    void ListRawEvent() override { FireEvent(YX_QUI_EVENT_NATIVE, -1); }

    // The group of each root row of the last fill (-1: none) and the group
    // headers given to the control, for the tests.
    const std::vector<int>& RowGroups() const { return m_rowGroups; }
    const std::vector<std::wstring>& GroupHeaders() const { return m_groupHeaders; }
    // Counts passes and not calls: a rebuild that has to start again adds more than one, and one
    // that ends early because the rows are the same is counted too.
    uint32_t rebuilds = 0;

protected:
    void InitCore(std::unique_ptr<CGuiListAdapter> adapter)
    {
        // The classes here call this before they create the window: messages sent during creation
        // already reach their handlers, which look at the adapter and at m_secure.
        m_adapter = std::move(adapter);
        m_secure = m_item->EvalBool("secure", false);
    }
    bool OnNotifyCode(NMHDR* nm, LRESULT& result) override
    {
        return nm && m_adapter && m_adapter->OnNotify(nm, &result);
    }
    void OnCommandCode(UINT code) override
    {
        if (m_adapter)
            m_adapter->OnCommand(code);
    }
    // Whether a fill over exactly the records of the last one is skipped
    // (the combo box: its entries stand as they are).
    virtual bool SkipsSameRows() const { return false; }
    // The item's image lists by name ("images.<name>" renames one).
    virtual void ImageListNames(std::vector<const char*>* names)
    {
        // An image list is wanted only if the item, its first column or one of its root static
        // rows names an image. Without a name here no list is made, and UpdateImages does nothing.
        CGuiItem* c0 = Column(0);
        bool image = m_item->FindDefAttr("image") || (c0 && c0->FindDefAttr("image"));
        std::vector<CGuiItem*> rows;
        StaticRowsOf(m_item, &rows);
        for (CGuiItem* row : rows)
            image = image || row->FindDefAttr("image");
        if (image)
            names->push_back("small");
    }

    // Fills the control from the collection. Every row is evaluated, so a row
    // added or removed in the middle leaves no later row stale; a collection
    // that changes while it is being filled is filled again (a few times at
    // most), and the count is read afresh at every row.
    // evaluate false: from the collection held (a script member changed it).
    void Rebuild(bool evaluate = true)
    {
        if (!m_adapter || !m_wnd.Get())
            return;
        // A script or the adapter can lead back here in the middle of a fill. The inner call only
        // asks for one more pass, since the rows must not be filled from two places at once.
        if (m_filling)
        {
            m_again = true;
            return;
        }
        m_filling = true;
        // Every text a secure list's rebuild makes is wiped when freed.
        CGuiSecureFreeScope wipe(m_item->GetHost(), m_secure);
        // The columns must be there before the rows, as each row is written cell by cell into
        // them.
        ApplyColumns();
        // Four passes at most, so a script that changes the collection each time it is evaluated
        // cannot keep the program here for ever.
        for (int pass = 0; pass < 4; ++pass)
        {
            m_again = false;
            ++rebuilds;
            // Evaluated anew in each pass, unless the caller changed the collection itself and
            // wants exactly that one shown.
            if (evaluate || !m_rows)
                m_rows = EvalRows(m_item, "items", nullptr);
            std::vector<CGuiItem*> statics;
            // Static rows count only if the list has neither a collection nor a columns item.
            if (!m_rows && !ColumnsItem())
                StaticRowsOf(m_item, &statics);
            // With nothing to fill from, the control keeps the rows it has; with the same records
            // as before, the fill is skipped where the class allows it.
            if ((!m_rows && statics.empty()) || (m_rows && SkipsSameRows() && SameRows(m_rows.Get())))
                break;
            CGuiListWork work;
            std::memset(&work, 0, sizeof(work));
            m_adapter->BeginUpdate(&work);
            // The groups are given first, because the rows name them by their index.
            ApplyGroups();
            // Both lists describe the last fill only and are built again along with the rows.
            m_rowGroups.clear();
            m_lastRows.clear();
            if (m_rows)
                FillLevel(&work, 0, m_rows.Get(), 0);
            else
                FillStatic(&work, 0, m_item, 0);
            m_adapter->EndUpdate(&work);
            bool again = m_again || work.restart;
            // A restart comes from the adapter and not from new data, so the next pass uses the
            // collection already read.
            if (work.restart)
                evaluate = false;
            if (m_secure)
                YxSecureZero(&work, sizeof(work));
            if (!again)
                break;
        }
        // A secure list keeps no text of its last display request past a rebuild.
        if (m_secure)
            WipeDisplayText();
        m_filling = false;
    }
    // After a script member changed a level's collection: the rows again
    // from the same collection, the row of the index given (or none)
    // selected, and the item told. The selected row's item.
    CGuiListItem RowsChanged(CGuiListItem parent, int64_t select)
    {
        // False: the script member has changed this very collection, and evaluating "items" again
        // might give another one.
        Rebuild(false);
        CGuiListItem item = 0;
        if (select >= 0 && m_wnd.Get() && m_adapter)
        {
            // The item is asked for after the refill, since handles from before it may no longer
            // stand for the same row.
            item = m_adapter->ItemOf(parent, static_cast<uint32_t>(select));
            if (item)
                m_adapter->Select(item);
        }
        if (m_item)
        {
            // Posted, so the handler runs after the script call that changed the rows has
            // returned.
            CGuiPostItemEvent(m_item, YX_QUI_EVENT_ITEMS_CHANGED, nullptr);
            m_item->MarkDirty(true);
        }
        return item;
    }

    CGuiItem* ColumnsItem() const { return ColumnsItemOf(m_item); }
    CGuiItem* Column(uint32_t i) const { return ColumnOf(m_item, i); }
    CGuiItem* GroupsItem() const
    {
        for (uint32_t i = 0; m_item && i < m_item->GetChildCount(); ++i)
            if (std::strcmp(m_item->GetChild(i)->GetDefText("class"), "groups") == 0)
                return m_item->GetChild(i);
        return nullptr;
    }
    // A value column, or (without a columns item) static rows.
    bool HasValue() const
    {
        // Decided by the layout and not by the rows present, so the answer is the same for an
        // empty collection. If there is a first column, it decides alone.
        CGuiItem* c0 = Column(0);
        if (c0)
            return c0->FindDefAttr("value");
        std::vector<CGuiItem*> rows;
        StaticRowsOf(m_item, &rows);
        return !ColumnsItem() && !rows.empty();
    }
    // The static rows of a level: the children without a class of the list
    // (the root level) or of a static row.
    static void StaticRowsOf(CGuiItem* container, std::vector<CGuiItem*>* out)
    {
        // The position in out is the row's index in the control, which StaticItemOf relies on when
        // it walks a path back.
        out->clear();
        for (uint32_t i = 0; container && i < container->GetChildCount(); ++i)
            if (!*container->GetChild(i)->GetDefText("class"))
                out->push_back(container->GetChild(i));
    }
    // The static row that a row of the control shows; null for none.
    CGuiItem* StaticItemOf(CGuiListItem item)
    {
        if (!item || !m_adapter || m_rows || ColumnsItem())
            return nullptr;
        // The path is collected from the row up to the root and walked from its end down. For the
        // second child of the first root row it is {1, 0}, and 0 is used first.
        uint32_t path[kMaxDepth + 1];
        size_t n = 0;
        for (CGuiListItem p = item; p; p = m_adapter->ParentOf(p))
        {
            int64_t index = m_adapter->RowIndexOf(p);
            // A row deeper than the limit, or one the adapter gives no index for, has no item.
            if (n > kMaxDepth || index < 0 || index > 0xFFFFFFFFll)
                return nullptr;
            path[n++] = static_cast<uint32_t>(index);
        }
        CGuiItem* row = m_item;
        std::vector<CGuiItem*> rows;
        for (size_t k = n; k-- > 0;)
        {
            StaticRowsOf(row, &rows);
            // The layout may have fewer rows than the control shows; such a row has none.
            if (path[k] >= rows.size())
                return nullptr;
            row = rows[path[k]];
        }
        return row;
    }
    static bool StaticValue(CGuiItem* row, YX_VAL* v)
    {
        bool found = false;
        row->EvalAttr("value", true, v, nullptr, &found);
        return found;
    }
    // The value of a row of the control: its first column's "value" cell,
    // or a static row's own value.
    bool RowValue(CGuiListItem item, YX_VAL* v)
    {
        // Without a collection the row stands for a child item, and that item's own "value"
        // counts.
        if (!m_rows)
        {
            CGuiItem* row = StaticItemOf(item);
            return row && StaticValue(row, v);
        }
        YX_VAL hold;
        IYxDisp* row = RecordOf(item, &hold);
        return row && CellValue(row, v);
    }
    bool CellValue(IYxDisp* row, YX_VAL* v)
    {
        CGuiItem* c0 = Column(0);
        // The attribute is looked for before it is run, so a column without a value is told from
        // one whose value is empty.
        return c0 && row && c0->FindDefAttr("value") && c0->RunAttr("value", true, v, row);
    }
    // The record of a row of the control: its index in its level's
    // collection, found from the root down (the root collection, then
    // "itemChildren" of each parent's row). Null for none.
    IYxDisp* RecordOf(CGuiListItem item, YX_VAL* hold)
    {
        hold->Reset();
        if (!item || !m_adapter || !m_rows)
            return nullptr;
        uint32_t path[kMaxDepth + 1];
        size_t n = 0;
        for (CGuiListItem p = item; p; p = m_adapter->ParentOf(p))
        {
            // The index is checked before it is stored, and the depth with it, so the path cannot
            // run past its array.
            int64_t index = m_adapter->RowIndexOf(p);
            if (n > kMaxDepth || index < 0 || index > 0xFFFFFFFFll)
                return nullptr;
            path[n++] = static_cast<uint32_t>(index);
        }
        // Each level's collection is evaluated again from the record above it. The script for
        // "itemChildren" therefore has to give the same rows in the same order as at the last
        // fill, or the index finds another record.
        YxP<IYxArr> rows = m_rows;
        for (size_t k = n; k-- > 0;)
        {
            IYxDisp* row = RowAt(rows.Get(), path[k], hold);
            if (!row || k == 0)
                return row;
            // hold still has the parent's record while its children are evaluated, and takes the
            // child's record in the next round.
            rows = EvalRows(m_item, "itemChildren", row);
        }
        return nullptr;
    }
    YxP<IYxArr> CollectionOf(CGuiListItem parent)
    {
        // Parent 0 stands for the root level, whose collection is the one held.
        if (!parent)
            return m_rows;
        YX_VAL hold;
        IYxDisp* row = RecordOf(parent, &hold);
        return row ? EvalRows(m_item, "itemChildren", row) : YxP<IYxArr>();
    }
    CGuiListItem NextInOrder(CGuiListItem n)
    {
        // The order is the one seen on the screen: the first child, else the next sibling, else
        // the next sibling of the nearest parent that has one. 0 ends the walk.
        if (CGuiListItem child = m_adapter->NextItem(n, true))
            return child;
        for (CGuiListItem p = n; p; p = m_adapter->ParentOf(p))
            if (CGuiListItem next = m_adapter->NextItem(p, false))
                return next;
        return 0;
    }
    void WipeDisplayText()
    {
        // Wiped for every list and not only for a secure one. Clearing alone would leave the
        // characters in the buffer.
        if (!m_display.empty())
            ::SecureZeroMemory(&m_display[0], m_display.size() * sizeof(wchar_t));
        m_display.clear();
    }

    std::unique_ptr<CGuiListAdapter> m_adapter;
    // The root collection as last evaluated; null if the rows are static or not yet filled.
    YxP<IYxArr> m_rows;
    CGuiImageLists m_images;
    bool m_secure = false;
    // Set while a choice is being made or reported; Update then leaves the rows alone.
    bool m_busy = false;
    // Set by CList around its own painting, when a secure list may read its cells.
    bool m_painting = false;

private:
    static const size_t kMaxDepth = 32;

    // One level: the rows of the collection put in place in the control;
    // levels deeper than 32 are not shown (a collection that holds itself
    // would never end).
    void FillLevel(CGuiListWork* work, CGuiListItem parent, IYxArr* rows, uint32_t depth)
    {
        CGuiListLevel level = {};
        uint32_t count = rows ? rows->GetCount() : 0;
        CGuiListItem last = 0;
        // The adapter is told the count first. It may refuse the level; EndFill is called in every
        // case, so the two always come in pairs.
        if (m_adapter->BeginFill(work, &level, parent, count) && count)
        {
            CGuiItem* cols = ColumnsItem();
            uint32_t ncols = cols ? cols->GetChildCount() : 0;
            // The count is read at each step, as the scripts run for a row can remove others. A
            // request for another pass ends the level at once, for its rows will be filled again
            // anyway.
            for (uint32_t i = 0; i < rows->GetCount() && !m_again && !work->restart; ++i)
            {
                // The row the control now has at this place, which the adapter may update instead
                // of inserting: the first child for row 0, otherwise the one behind the last row
                // filled.
                CGuiListItem at = i == 0 ? m_adapter->NextItem(parent, true) : m_adapter->NextItem(last, false);
                YX_VAL hold;
                IYxDisp* row = RowAt(rows, i, &hold);
                // A void row is reported but still gets its empty line, so that the index in the
                // control stays the index in the collection.
                if (!row)
                    CGuiLog(m_item->GetHost(), YX_LOG_ERROR, L"List data binding: item %u is void", i);
                // Only the combo box compares later, so only for it are the records kept, and of
                // the root level alone.
                if (depth == 0 && SkipsSameRows())
                    m_lastRows.emplace_back(row, true);
                CGuiListCells cells;
                std::wstring text;
                EvalCells(row, 0, i, depth, &cells, &text);
                CGuiListItem item = m_adapter->InsertOrUpdateRow(work, &level, at, 0, &cells);
                // cells points into this text, so it can be wiped only after the adapter has taken
                // the row.
                WipeText(&text);
                if (!item)
                    break;
                // The first column made the row; the others are written into the item it returned.
                for (uint32_t c = 1; c < ncols; ++c)
                {
                    EvalCells(row, c, i, depth, &cells, &text);
                    m_adapter->InsertOrUpdateRow(work, &level, item, c, &cells);
                    WipeText(&text);
                }
                if (m_adapter->HasChildren())
                {
                    // The level is filled also for a row without children, with a count of 0, so
                    // that the adapter hears of the empty level too. A void row or one at the
                    // depth limit is treated the same way.
                    YxP<IYxArr> children =
                        row && depth < kMaxDepth ? EvalRows(m_item, "itemChildren", row) : YxP<IYxArr>();
                    FillLevel(work, item, children.Get(), depth + 1);
                }
                last = item;
                // EndFill gets the number of rows really placed and the last of them, from which
                // the adapter knows where the level ends.
                ++level.filled;
            }
        }
        m_adapter->EndFill(work, &level, last);
    }
    // One level of static rows (a list without a collection): each shows its
    // item's own text and image.
    void FillStatic(CGuiListWork* work, CGuiListItem parent, CGuiItem* container, uint32_t depth)
    {
        std::vector<CGuiItem*> rows;
        // The rows are the class-less children of the item, in layout order, so no script can
        // change their number while they are filled in this loop.
        StaticRowsOf(container, &rows);
        CGuiListLevel level = {};
        CGuiListItem last = 0;
        if (m_adapter->BeginFill(work, &level, parent, static_cast<uint32_t>(rows.size())) && !rows.empty())
            for (uint32_t i = 0; i < rows.size() && !m_again && !work->restart; ++i)
            {
                CGuiListItem at = i == 0 ? m_adapter->NextItem(parent, true) : m_adapter->NextItem(last, false);
                CGuiListCells cells;
                cells.row = i;
                cells.flags = CGuiListCells::F_TEXT;
                std::wstring text;
                YX_VAL t(YX_VALKIND_STRW);
                rows[i]->EvalAttr("text", true, &t);
                // A result that is not text is shown as an empty row and not left out, which would
                // shift the indexes.
                YxStrPieceW p = t.GetKind() == YX_VALKIND_STRW ? t.GetStrPieceW() : YxStrPieceW();
                text.assign(p.m_p ? p.m_p : L"", p.m_p ? p.GetLength() : 0);
                cells.text = text.c_str();
                if (rows[i]->FindDefAttr("image"))
                {
                    YX_VAL image;
                    rows[i]->EvalAttr("image", true, &image);
                    cells.flags |= CGuiListCells::F_IMAGE;
                    cells.image = ImageIndex(&image);
                }
                CGuiListItem item = m_adapter->InsertOrUpdateRow(work, &level, at, 0, &cells);
                WipeText(&text);
                if (!item)
                    break;
                // The children of a static row are its own class-less child items, one level down.
                if (m_adapter->HasChildren() && depth < kMaxDepth)
                    FillStatic(work, item, rows[i], depth + 1);
                last = item;
                ++level.filled;
            }
        m_adapter->EndFill(work, &level, last);
    }
    // The cells of row i in column c (read mode).
    void EvalCells(IYxDisp* row, uint32_t c, uint32_t i, uint32_t depth, CGuiListCells* cells, std::wstring* text)
    {
        *cells = CGuiListCells();
        cells->row = i;
        cells->flags = CGuiListCells::F_TEXT;
        CGuiItem* col = Column(c);
        CellTextOf(col, row, text);
        // Borrowed: it points into the caller's string and ends with the next WipeText.
        cells->text = text->c_str();
        // Only rows of the root level belong to groups, and the group is worked out once for each
        // row, with its first column.
        if (c == 0 && depth == 0 && GroupsItem())
        {
            cells->flags |= CGuiListCells::F_GROUP;
            cells->group = RowGroup(row);
            m_rowGroups.push_back(cells->group);
        }
        // Comes after the group, so that a void row has its entry in m_rowGroups as well; its
        // group is -1.
        if (!col || !row)
            return;
        if (col->FindDefAttr("image"))
        {
            cells->flags |= CGuiListCells::F_IMAGE;
            cells->image = ImageOf(col, row);
        }
        if (c == 0 && col->FindDefAttr("check"))
        {
            // The script's result is converted to a number in a second value, so a check that
            // gives nothing or no number leaves the row without a check state. A number above 2 is
            // taken as 2.
            YX_VAL r(YX_VALKIND_U32), s(YX_VALKIND_U32);
            if (col->RunAttr("check", true, &r, row) && r.GetKind() &&
                SUCCEEDED(YxValAssign(&s, YX_VALKIND_U32, &r, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)) &&
                s.GetKind() == YX_VALKIND_U32)
            {
                cells->flags |= CGuiListCells::F_CHECK;
                cells->check = std::min<uint32_t>(s.GetUInt32(), 2);
            }
        }
    }
    void WipeText(std::wstring* text)
    {
        // The characters are overwritten only in a secure list; otherwise emptying the string is
        // enough.
        if (m_secure && !text->empty())
            ::SecureZeroMemory(&(*text)[0], text->size() * sizeof(wchar_t));
        text->clear();
    }
    // The image index of a cell: an image object goes into the lists (once),
    // a number is an index of them; -1 none.
    int ImageOf(CGuiItem* col, IYxDisp* row)
    {
        if (!col || !row || !col->FindDefAttr("image"))
            return -1;
        YX_VAL image;
        if (!col->RunAttr("image", true, &image, row))
            return -1;
        return ImageIndex(&image);
    }
    int ImageIndex(YX_VAL* image)
    {
        // Three forms are understood: an empty value is no image, an object goes into the image
        // lists and gives its place there, and anything else is read as a number, which is taken
        // as the index itself.
        if (image->GetKind() == YX_VALKIND_EMPTY)
            return -1;
        IUnknown* obj = image->GetObj(nullptr);
        if (!obj)
            obj = image->GetDisp(nullptr);
        uint32_t index = YX_QUI_NO_IMAGE;
        if (obj)
            index = m_images.SetImage(obj);
        else
        {
            YX_VAL n(YX_VALKIND_U32);
            if (SUCCEEDED(YxValAssign(&n, YX_VALKIND_U32, image, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)) &&
                n.GetKind() == YX_VALKIND_U32)
                index = n.GetUInt32(0);
        }
        return index == YX_QUI_NO_IMAGE ? -1 : static_cast<int>(index);
    }
    // The first group whose test holds for the row; -1 for none.
    int RowGroup(IYxDisp* row)
    {
        CGuiItem* groups = GroupsItem();
        // The groups are asked in layout order and the first that says true takes the row, so a
        // catch-all group belongs at the end.
        for (uint32_t g = 0; groups && row && g < groups->GetChildCount(); ++g)
        {
            YX_VAL v(YX_VALKIND_BOOL);
            if (groups->GetChild(g)->RunAttr("value", true, &v, row) && v.GetKind() == YX_VALKIND_BOOL && v.GetBool())
                return static_cast<int>(g);
        }
        return -1;
    }
    static uint32_t AlignCode(CGuiItem* item)
    {
        // 0 is the start, 1 the centre and 2 the end, for the columns as for the groups.
        uint32_t align = item->GetAlignX();
        return align == YX_QUI_ALIGN_CENTER ? 1 : align == YX_QUI_ALIGN_END ? 2 : 0;
    }
    // The columns from the column items: new ones inserted, then each one's
    // name, width (taken by a new column only), alignment and check boxes.
    void ApplyColumns()
    {
        CGuiItem* cols = ColumnsItem();
        if (!cols)
            return;
        for (uint32_t i = 0; i < cols->GetChildCount(); ++i)
        {
            CGuiItem* c = cols->GetChild(i);
            // Columns are only ever added: the counter tells how many the control has, so each is
            // inserted once and only described anew in later rebuilds. After a failure the loop
            // stops, and the next rebuild tries from the same column.
            if (i >= m_columnsInserted)
            {
                if (FAILED(m_adapter->InsertColumn(i)))
                    break;
                m_columnsInserted = i + 1;
            }
            YX_VAL name(YX_VALKIND_STRW);
            bool named = c->FindDefAttr("name");
            if (named)
                c->EvalAttr("name", true, &name);
            YxStrPieceW p = name.GetKind() == YX_VALKIND_STRW ? name.GetStrPieceW() : YxStrPieceW();
            std::wstring header(p.m_p ? p.m_p : L"", p.m_p ? p.GetLength() : 0);
            // Read from the layout text: "120" gives 120, and a missing, zero or negative width
            // becomes 100. The scaling comes after that, so 100 is 150 pixels at 150 percent.
            int32_t width = std::atoi(c->GetDefText("size.x"));
            if (width <= 0)
                width = 100;
            if (YxQuellixEngineWin* win = GetEngineWin())
                win->ScaleOneByDpi(0, &width);
            CGuiListColumn d;
            d.flags = CGuiListColumn::F_WIDTH;
            // The name is set only if the layout has one, so a column without it keeps the header
            // it has.
            if (named)
                d.flags |= CGuiListColumn::F_NAME;
            if (i == 0 && c->FindDefAttr("check"))
                d.flags |= CGuiListColumn::F_CHECK;
            d.name = header.c_str();
            d.width = width;
            d.align = AlignCode(c);
            m_adapter->SetColumn(i, d);
        }
    }
    // The control's groups from the group items: one per item, its index as
    // the id, the header from its text (a control without group view, as
    // Wine's, takes none and shows the rows ungrouped).
    void ApplyGroups()
    {
        CGuiItem* groups = GroupsItem();
        for (uint32_t g = 0; groups && g < groups->GetChildCount(); ++g)
        {
            YX_VAL text(YX_VALKIND_STRW);
            groups->GetChild(g)->EvalAttr("text", true, &text);
            YxStrPieceW p = text.GetKind() == YX_VALKIND_STRW ? text.GetStrPieceW() : YxStrPieceW();
            std::wstring header(p.m_p ? p.m_p : L"", p.m_p ? p.GetLength() : 0);
            // m_groupHeaders has one entry for each group inserted, so a group is inserted once,
            // and its header is sent again at each fill, as it may come from a script.
            if (g >= m_groupHeaders.size())
            {
                m_adapter->InsertGroup(static_cast<int>(g));
                m_groupHeaders.emplace_back();
            }
            CGuiListGroup d;
            d.flags = CGuiListGroup::F_HEADER;
            d.header = header.c_str();
            d.align = AlignCode(groups->GetChild(g));
            m_adapter->SetGroup(static_cast<int>(g), d);
            m_groupHeaders[g] = header;
        }
    }
    // The layout's view mode and group display, when it gives them.
    void ApplyViewAndGroups()
    {
        YX_VAL view(YX_VALKIND_U32);
        bool found = false;
        m_item->EvalAttr("view", true, &view, nullptr, &found);
        // Set only if the layout gives it, so a view chosen by a script is not undone by the next
        // update.
        if (found && view.GetKind() == YX_VALKIND_U32)
            SetView(view.GetUInt32(0));
        YX_VAL groups(YX_VALKIND_BOOL);
        found = false;
        m_item->EvalAttr("groups", true, &groups, nullptr, &found);
        if (found && groups.GetKind() == YX_VALKIND_BOOL)
            SetGroups(groups.GetBool());
    }
    // After the children are loaded: the header from the columns item's
    // "drag" and "sort" and the columns' header rule, the named image lists.
    void SetUpControl()
    {
        if (!m_adapter || !m_wnd.Get())
            return;
        CGuiListAdapter::Setup s;
        if (CGuiItem* cols = ColumnsItem())
        {
            s.columns = true;
            s.drag = cols->EvalBool("drag", false);
            s.sort = cols->EvalBool("sort", false);
            uint32_t n = cols->GetChildCount();
            // The header is shown for two or more columns. A single column needs a name or a width
            // for it, so a plain one-column list has none.
            s.header = n >= 2 ||
                       (n == 1 && (cols->GetChild(0)->FindDefAttr("name") || cols->GetChild(0)->FindDefAttr("size.x")));
        }
        m_adapter->SetUp(s);
        SetUpImageLists();
    }
    void SetUpImageLists()
    {
        if (m_imagesSetUp)
            return;
        // The flag is set before the work, and the lists are made once. UpdateImages calls this
        // too, in case an update comes before the children are loaded.
        m_imagesSetUp = true;
        std::vector<const char*> names;
        ImageListNames(&names);
        for (const char* name : names)
        {
            // For the list "small" the attribute is "images.small". Its value, if there is one,
            // replaces "small" as the name of the image to take from the group.
            std::string attr = std::string("images.") + name;
            pugi::xml_attribute a = m_item->FindDefAttr(attr.c_str());
            m_images.AddNamed(a ? a.value() : name);
        }
    }
    // The item's image group fills the named lists with the image of each
    // list's name; the lists go to the control.
    void UpdateImages()
    {
        SetUpImageLists();
        if (!m_images.GetCount())
            return;
        YX_VAL group;
        bool found = false;
        m_item->EvalAttr("image", true, &group, nullptr, &found);
        IUnknown* g = group.GetObj(nullptr);
        if (!g)
            g = group.GetDisp(nullptr);
        // Without an image group the lists stay as they are; single images of the rows are added
        // to them during the fill.
        if (found && g)
            m_images.SetGroup(g);
        m_adapter->AttachImageLists();
    }
    // Whether the collection holds exactly the records of the last fill, in
    // the same order.
    bool SameRows(IYxArr* rows)
    {
        // After a fill without records nothing counts as the same, so the next one always runs.
        if (m_lastRows.empty() || rows->GetCount() != m_lastRows.size())
            return false;
        for (uint32_t i = 0; i < rows->GetCount(); ++i)
        {
            YX_VAL hold;
            // Records are compared as objects, not by content. Plain values get a new row object
            // each time while the old ones are still held, so a collection of texts is always
            // filled again.
            if (RowAt(rows, i, &hold) != m_lastRows[i].Get())
                return false;
        }
        return true;
    }

protected:
    std::vector<YxP<IYxDisp>> m_lastRows;  // the root records of the last fill (combo)

private:
    YX_VAL m_selectedHold;
    std::vector<int> m_rowGroups;
    // Its length is also the number of groups the control has been given.
    std::vector<std::wstring> m_groupHeaders;
    std::wstring m_display;
    uint32_t m_columnsInserted = 0;
    bool m_imagesSetUp = false;
    bool m_filling = false;
    // Set by a call of Rebuild that came during a fill; the loop there takes it as the wish for
    // another pass.
    bool m_again = false;
};

// --- combo box --------------------------------------------------------------------

class CCombo : public CListCore
{
public:
    CCombo() : CListCore(K_COMBO) {}

    HRESULT ResolveName(const char* name, IYxDisp** out) override
    {
        *out = nullptr;
        // The selected record is the one name a combo box adds to its scripts; it has none of the
        // other list members.
        if (std::strcmp(name, "selectedItemData") != 0)
            return E_NOTIMPL;
        *out = new (std::nothrow) CItemClass_ComboBase_Script(this, &SelectedItemDataProp);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT SelectedItemDataProp(CGuiItemClassBase* cls, YX_VAL* v, bool set)
    {
        if (set)
            return E_NOTIMPL;  // read only
        v[0].Reset();
        // The cast holds because ResolveName passes this function only together with a CCombo.
        IYxDisp* row = static_cast<CCombo*>(cls)->GetSelectedRecord();
        return row ? v[0].SetDisp(row) : S_OK;
    }

    HRESULT Init() override
    {
        ClearLayoutMode(m_item);
        // Only the first letter of the type counts: one that begins with "e" makes the text
        // editable, any other or none gives a plain choice.
        m_editable = m_item->GetDefText("type")[0] == 'e';
        m_ex = m_item->EvalBool("ex", false);
        InitCore(CGuiCreateComboAdapter(this));
        return SetKind(m_ex);
    }
    HRESULT SetKind(bool ex)
    {
        // The same kind again changes nothing. Otherwise the native window is replaced, because
        // one class of window cannot turn into the other.
        if (m_wnd.Get() && ex == m_isEx)
            return S_OK;
        m_wnd.DestroyWindow();
        m_isEx = ex;
        // The new window has no entries. If the old records were kept, SameRows would find them
        // unchanged and the box would stay empty.
        m_lastRows.clear();
        DWORD drop = m_editable ? CBS_DROPDOWN : CBS_DROPDOWNLIST;
        // The height given to a combo box includes its opened list, so it does not describe the
        // closed box.
        RECT rc = {0, 0, 0, 250};
        // The extended kind passes its style on to the combo box inside it,
        // whose entries it draws from its own records: with CBS_HASSTRINGS
        // there, Wine's extended combo box reads a null record and crashes.
        HRESULT hr = ex ? CreateControl(WC_COMBOBOXEXW, kChildVisible | WS_BORDER | WS_TABSTOP | drop, 0, 0, &rc)
                        : CreateControl(WC_COMBOBOXW,
                                        kChildVisible | WS_BORDER | WS_VSCROLL | WS_TABSTOP | CBS_HASSTRINGS | drop, 0,
                                        0, &rc);
        if (FAILED(hr))
            return hr;
        ::SetWindowPos(m_wnd.Get(), nullptr, 0, 0, 10, 200,
                       SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOZORDER);
        if (m_item)
            m_item->InvalidateLayout();
        return S_OK;
    }
    bool IsEx() const { return m_isEx; }
    HRESULT ListBecomeExtended() override { return SetKind(true); }
    bool ListIsExtended() override { return m_isEx; }
    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        switch (msg)
        {
        case CB_ADDSTRING:
        case CB_INSERTSTRING:
        case CB_DELETESTRING:
        case CB_RESETCONTENT:
        case CBEM_INSERTITEMW:
        case CBEM_SETITEMW:
            // The entries decide the width: measured again.
            m_cache.Clear();
            if (m_item)
                m_item->InvalidateLayout();
            // The messages are only watched, on their way to the control; they are not claimed.
            break;
        }
        return CCtl::OnWndMessage(msg, wp, lp, result);
    }
    // Every change of the choice is a change of the value (-1).
    bool OnEvent(int32_t* id, YX_VAL* v) override { return CCtl::OnEvent(id, v); }
    void ListSelectionChanged() override
    {
        // A choice goes out as one native event, which the base class turns into a change of the
        // value. Unlike in the other lists no selection event follows. The flag keeps an update
        // during the event from refilling the entries.
        m_busy = true;
        FireEvent(YX_QUI_EVENT_NATIVE, -1);
        m_busy = false;
    }
    uint32_t GetValueKind() override
    {
        uint32_t kind = CListCore::GetValueKind();
        if (kind)
            return kind;
        // A value column comes first; without one an editable box has its text as the value, and a
        // plain choice has none.
        return m_editable ? YX_VALKIND_STRW : YX_VALKIND_EMPTY;
    }
    HRESULT GetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get())
            return S_FALSE;
        HRESULT hr = CListCore::GetValue(v);
        // S_FALSE means that no entry with a value is chosen. A failure is passed on and not
        // covered up by the text.
        if (hr != S_FALSE || !m_editable)
            return hr;
        // An editable combo without a chosen entry: its text.
        YxStrW t;
        hr = ReadWindowText(m_wnd.Get(), &t);
        return SUCCEEDED(hr) ? v->SetStrW(t) : hr;
    }
    void GetLayoutInfo(const SIZE&, CGuiLayoutInfo* info) override
    {
        // 24 on the right is room for the arrow. The extended kind adds the width of its icons and
        // 4: with icons of 16 that gives 2 on the left and 44 on the right before scaling.
        RECT m = {2, 0, 24, 0};
        if (m_isEx)
            if (HIMAGELIST il = reinterpret_cast<HIMAGELIST>(::SendMessageW(m_wnd.Get(), CBEM_GETIMAGELIST, 0, 0)))
            {
                int cx = 0, cy = 0;
                ::ImageList_GetIconSize(il, &cx, &cy);
                m.right += cx + 4;
            }
        Scale(&m);
        info->extra = m;
    }
    void AdjustRect(SIZE* size, POINT*) override
    {
        if (!IsThemed())
            size->cy += 1;
    }

protected:
    bool SkipsSameRows() const override { return true; }
    void Measure(SIZE* size, bool) override
    {
        HWND h = m_wnd.Get();
        RECT r = {};
        // The height is that of the box as it stands, since the control sets it itself from its
        // font; only the width is worked out from the entries.
        if (h)
            ::GetWindowRect(h, &r);
        int width = 0;
        LRESULT n = h ? ::SendMessageW(h, CB_GETCOUNT, 0, 0) : 0;
        // The limit of 65536 entries bounds the time a measurement can take.
        for (LRESULT i = 0; i < n && i < 0x10000; ++i)
        {
            wchar_t buf[512] = {};
            if (m_isEx)
            {
                COMBOBOXEXITEMW it = {};
                it.mask = CBEIF_TEXT;
                it.iItem = i;
                it.pszText = buf;
                it.cchTextMax = 512;
                ::SendMessageW(h, CBEM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
            }
            else
            {
                LRESULT len = ::SendMessageW(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
                // CB_GETLBTEXT is given no buffer size, so the length is asked for first and an
                // entry of 512 characters or more is passed over. The extended kind gets the size
                // in cchTextMax.
                if (len < 0 || len >= 512)
                    continue;
                ::SendMessageW(h, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
            }
            SIZE s = MeasureText(buf, DT_SINGLELINE, 0);
            if (s.cx > width)
                width = s.cx;
        }
        size->cx = width;
        size->cy = r.bottom - r.top;
    }

private:
    bool m_editable = false;
    // What the layout asked for; m_isEx is what the window is now.
    bool m_ex = false;
    bool m_isEx = false;
};

// --- edit ---------------------------------------------------------------------------

class CEdit;

// An up-down companion: its notifications go to the edit it serves.
using CHelperWnd = COwnedWnd<CEdit>;
template <>
bool CHelperWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

class CEdit : public CCtl
{
public:
    // The helpers belong to the edit from the start, but have no windows until Init finds a
    // "helper" attribute.
    CEdit() : CCtl(K_EDIT), m_helpers{CHelperWnd(this), CHelperWnd(this)} {}

    HRESULT ResolveName(const char* name, IYxDisp** out) override
    {
        *out = nullptr;
        if (std::strcmp(name, "passwordVisible") != 0)
            return E_NOTIMPL;
        *out = new (std::nothrow) CItemClass_EditBase_Script(this, &PasswordVisibleProp);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    // A script shows the secret only from the user's own action (the click
    // on the check that asks for it); otherwise the request is refused.
    static HRESULT PasswordVisibleProp(CGuiItemClassBase* cls, YX_VAL* v, bool set)
    {
        CEdit* self = static_cast<CEdit*>(cls);
        if (!set)
            return v[0].SetBool(self->IsPasswordVisible());
        // A value that is not a bool counts as false and hides the password.
        bool on = v[0].GetKind() == YX_VALKIND_BOOL && v[0].GetBool();
        self->SetPasswordVisible(on, g_userAction > 0);
        // A refused request is no error: the script can read the property again to see whether the
        // text is shown.
        return S_OK;
    }

    // Has to come before Init, which reads bit 0 to choose the window's style.
    void SetFlags(uint32_t flags) { m_flags = flags; }

    HRESULT Init() override
    {
        ClearLayoutMode(m_item);
        bool password = m_item->EvalBool("password", false);
        bool multi = (m_flags & 1u) != 0;
        if (multi && password)
        {
            // A multi-line edit would show a secret: it becomes a single-line
            // password edit.
            YxStrA path;
            m_item->GetIdPath(&path, true);
            CGuiLog(m_item->GetHost(), YX_LOG_WARNING,
                    L"Item \"%S\": a password edit cannot be multi-line; it is made single-line",
                    YxStrOrEmptyA(path.GetBuffer()));
            multi = false;
        }
        // Decides the value's secure flag, the message filter and whether the password can be
        // shown, so it is set before the window exists.
        m_password = password;
        DWORD style = multi ? (WS_VSCROLL | WS_TABSTOP | ES_WANTRETURN | ES_MULTILINE)
                            : password ? (WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD) : (WS_TABSTOP | ES_AUTOHSCROLL);
        HRESULT hr = CreateControl(L"EDIT", kChildVisible | style, WS_EX_CLIENTEDGE);
        if (FAILED(hr))
            return hr;
        if (m_item->EvalBool("readonly", false))
            ::SendMessageW(m_wnd.Get(), EM_SETREADONLY, TRUE, 0);
        YX_VAL limit(YX_VALKIND_U32);
        bool found = false;
        // Without the attribute, or with one that is no number, the control keeps its own limit.
        if (SUCCEEDED(m_item->EvalAttr("lenlimit", true, &limit, nullptr, &found)) && found &&
            limit.GetKind() == YX_VALKIND_U32)
            ::SendMessageW(m_wnd.Get(), EM_LIMITTEXT, limit.GetUInt32(), 0);
        if (m_password)
        {
            // Remembered, because showing the password sets the character to 0 and hiding it needs
            // the old one back. An edit that reports none gets a star.
            m_passwordChar = static_cast<wchar_t>(::SendMessageW(m_wnd.Get(), EM_GETPASSWORDCHAR, 0, 0));
            if (!m_passwordChar)
                m_passwordChar = L'*';
            ApplyPasswordVisible(false);
        }
        std::string helper = EvalText(m_item, "helper");
        if (helper.empty())
            return S_OK;
        // "h" or "v" gives one helper, and "h,v" gives two. Only the first letter and the one
        // right behind the comma are read, and a letter other than these two gives none in its
        // slot.
        int kinds[2] = {HelperKind(helper[0]), 0};
        size_t comma = helper.find(',');
        if (comma != std::string::npos && comma + 1 < helper.size())
            kinds[1] = HelperKind(helper[comma + 1]);
        for (int slot = 0; slot < 2; ++slot)
        {
            if (!kinds[slot])
                continue;
            // Without UDS_SETBUDDYINT the up-down does not write numbers into the edit. Its steps
            // arrive as notifications, and HelperStep changes the value in the edit's own kind.
            DWORD s = WS_CHILD | WS_VISIBLE | UDS_HOTTRACK | UDS_NOTHOUSANDS | UDS_ARROWKEYS | UDS_ALIGNRIGHT;
            if (kinds[slot] == 'h')
                s |= UDS_HORZ;
            // The helper is a sibling of the edit and not its child, so the edit has to show,
            // enable and destroy it by itself.
            hr = m_helpers[slot].CreateNative(UPDOWN_CLASSW, ParentWindow(), RECT{0, 0, 0, 0}, L"", s, 0);
            if (FAILED(hr))
                return hr;
            ::SendMessageW(m_helpers[slot].Get(), UDM_SETRANGE32, static_cast<WPARAM>(-32767), 32767);
        }
        return S_OK;
    }

    // No kind before the first value: a binding then gives its own kind.
    uint32_t GetValueKind() override { return m_kindSet ? m_valueKind : YX_VALKIND_EMPTY; }
    HRESULT GetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get())
            return S_FALSE;
        YxStrW text;
        // Opens the password filter of OnWndMessage for this one read; it is closed again at once,
        // so other readers still get nothing.
        m_readingOwn = true;
        HRESULT hr = ReadWindowText(m_wnd.Get(), &text);
        m_readingOwn = false;
        if (FAILED(hr))
            return hr;
        YX_VAL t(YX_VALKIND_STRW);
        hr = t.SetStrW(text, m_password ? YX_VAL_F_SECURE : 0);
        if (FAILED(hr))
            return hr;
        // Only numbers need the check before the conversion: a text like "12a" has to fail as a
        // whole and must not be taken for 12.
        bool numeric = YxValIsIntKind(m_valueKind) || m_valueKind == YX_VALKIND_FLOAT ||
                       m_valueKind == YX_VALKIND_DOUBLE;
        if (numeric && !TextIsNumberOfKind(YxStrOrEmptyW(t.GetStrPieceW().m_p), m_valueKind))
            return E_INVALIDARG;  // the caller's value stays as it was
        if (m_valueKind == YX_VALKIND_STRW || m_valueKind == YX_VALKIND_EMPTY)
        {
            hr = YxValAssign(v, YX_VALKIND_STRW, &t, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        }
        else
        {
            // Converted into a scratch value, so a text that does not convert
            // leaves the caller's value as it was.
            YX_VAL c(m_valueKind);
            hr = YxValAssign(&c, m_valueKind, &t, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
            if (FAILED(hr) || c.GetKind() != m_valueKind)
                return FAILED(hr) ? hr : E_INVALIDARG;
            hr = YxValAssign(v, m_valueKind, &c, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        }
        // The conversion made a new value, so the mark is put on again; whoever receives it can
        // then treat it as a secret.
        if (SUCCEEDED(hr) && m_password)
            v->flags |= YX_VAL_F_SECURE;
        return hr;
    }
    HRESULT SetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get() || !v)
            return E_NOTIMPL;
        // The kind of the value set becomes the kind of the edit: after an integer is set,
        // GetValue turns the text back into an integer.
        uint32_t kind = v->GetKind();
        YX_VAL t(YX_VALKIND_STRW);
        HRESULT hr = YxValAssign(&t, YX_VALKIND_STRW, v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr);
        if (FAILED(hr))
            return hr;
        // An empty value leaves the edit with text as its kind but without m_kindSet, so
        // GetValueKind still reports none and a binding can bring its own.
        m_valueKind = kind ? kind : YX_VALKIND_STRW;
        m_kindSet = kind != YX_VALKIND_EMPTY;
        YxStrPieceW p = t.GetStrPieceW();
        // A copy that can be overwritten after use, as the value may be a password.
        std::wstring text(p.m_p ? p.m_p : L"", p.GetLength());
        SetText(text.c_str());
        ::SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
        // Integer kinds take digits only; the helpers' range follows the kind.
        bool isInt = YxValIsIntKind(kind);
        YxQuellixEngineWin::SetStyleBits(m_wnd.Get(), ES_NUMBER, isInt ? ES_NUMBER : 0, 0);
        if (isInt)
            for (auto& h : m_helpers)
                if (h.Get())
                    ::SendMessageW(h.Get(), UDM_SETRANGE32, (kind & 1u) ? 0 : static_cast<WPARAM>(-32767), 32767);
        return S_OK;
    }
    void SetText(const wchar_t* text) override
    {
        m_cache.Clear();
        if (!m_wnd.Get())
            return;
        // m_updating keeps the EN_CHANGE of this write from being reported as typing. m_readingOwn
        // lets the control read its own text during the write, which a password edit would
        // otherwise refuse.
        m_updating = true;
        m_readingOwn = true;
        ::SetWindowTextW(m_wnd.Get(), text);
        m_readingOwn = false;
        m_updating = false;
    }
    HRESULT GetText(YxStrW* out) override
    {
        if (!m_wnd.Get())
            return E_NOTIMPL;
        // The class itself may read a password; only the same messages from elsewhere are
        // filtered.
        m_readingOwn = true;
        HRESULT hr = ReadWindowText(m_wnd.Get(), out);
        m_readingOwn = false;
        return hr;
    }

    void GetLayoutInfo(const SIZE&, CGuiLayoutInfo* info) override
    {
        RECT m = {0, 0, 0, 0};
        // Room for the sunken edge, and only if the window really has that style.
        if (m_wnd.Get() && (::GetWindowLongW(m_wnd.Get(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
            m = RECT{4, 4, 4, 4};
        Scale(&m);
        info->extra = m;
    }

    bool SetPasswordVisible(bool visible, bool byUser)
    {
        // Hiding is allowed at any time, showing only on the user's own action. An edit without a
        // password refuses both.
        if (!m_password || (visible && !byUser))
            return false;
        m_passwordVisible = visible;
        ApplyPasswordVisible(visible);
        return true;
    }
    bool IsPasswordVisible() const { return m_passwordVisible; }
    HWND GetHelper(int slot) const { return slot >= 0 && slot < 2 ? m_helpers[slot].Get() : nullptr; }

    bool HelperStep(int delta, bool horizontal)
    {
        YX_VAL v(m_valueKind);
        // A text that does not read as the edit's kind stops the step, and the text stays as it
        // was.
        if (GetValue(&v) != S_OK)
            return false;
        bool handled = false;
        if (m_item->GetDefText("onhelper")[0])
        {
            // The item's own handler takes the step (its parameters are the
            // step's delta and direction).
            m_item->RunAttr("onhelper", true, nullptr, nullptr);
            handled = true;
        }
        else if (YxValIsIntKind(m_valueKind))
        {
            // Computed in 64 bits, so that a step past the limit of a smaller kind is seen in the
            // conversion back and does not wrap round.
            YX_VAL d(YX_VALKIND_I64);
            YX_VAL now(YX_VALKIND_I64);
            if (FAILED(YxValAssign(&now, YX_VALKIND_I64, &v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
                return false;
            d.data.i64 = now.data.i64 + delta;
            YX_VAL back(m_valueKind);
            if (FAILED(YxValAssign(&back, m_valueKind, &d, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
                return false;  // out of the kind's range: unchanged
            SetValue(&back);
        }
        else if (m_valueKind == YX_VALKIND_FLOAT || m_valueKind == YX_VALKIND_DOUBLE)
        {
            YX_VAL now(YX_VALKIND_DOUBLE);
            if (FAILED(YxValAssign(&now, YX_VALKIND_DOUBLE, &v, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
                return false;
            YX_VAL d(YX_VALKIND_DOUBLE);
            // Rounded to the step so that repeated steps do not drift.
            double x = now.data.d + delta * 0.1;
            // The value is rounded to tenths by adding half and cutting off: a step up from 0.3
            // gives about 4.5, cut to 4, so 0.4. Below zero the half is subtracted, so -0.3 with a
            // step down gives -0.4.
            d.data.d = static_cast<double>(static_cast<long long>(x * 10.0 + (x < 0 ? -0.5 : 0.5))) / 10.0;
            YX_VAL back(m_valueKind);
            if (FAILED(YxValAssign(&back, m_valueKind, &d, YX_OBJOP_SET, YX_VALLEVEL_ALL, nullptr)))
                return false;
            SetValue(&back);
        }
        (void)horizontal;
        // A step taken by the item's own handler is not reported again.
        if (!handled)
            FireEvent(YX_QUI_EVENT_VALUE_CHANGED, -1);
        return true;
    }

    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // Other readers of a password edit, in this process or another, get an empty text, a
        // length of 0 and no selection. The class's own reads pass because they set m_readingOwn.
        if (m_password && !m_readingOwn)
            switch (msg)
            {
            case WM_GETTEXT:
                // wp is the size of the buffer, so the end mark is written only if there is room
                // for it.
                if (wp && lp)
                    reinterpret_cast<wchar_t*>(lp)[0] = 0;
                result = 0;
                return true;
            case WM_GETTEXTLENGTH:
            case EM_GETSEL:
            case EM_GETLINE:
            case EM_GETFIRSTVISIBLELINE:
            case EM_POSFROMCHAR:
            case 0x043E:  // EM_GETSELTEXT of rich edits
                result = 0;
                return true;
            case EM_GETLINECOUNT:
                // An edit always has at least one line, so 0 would be no valid answer.
                result = 1;
                return true;
            }
        switch (msg)
        {
        case WM_DESTROY:
            // Being siblings, the helpers are not destroyed, disabled or hidden together with the
            // edit; these three messages pass that on.
            for (auto& h : m_helpers)
                h.DestroyWindow();
            break;
        case WM_ENABLE:
            for (auto& h : m_helpers)
                if (h.Get())
                    ::EnableWindow(h.Get(), static_cast<BOOL>(wp));
            break;
        case WM_SHOWWINDOW:
            for (auto& h : m_helpers)
                if (h.Get())
                    ::ShowWindow(h.Get(), wp ? SW_SHOWNOACTIVATE : SW_HIDE);
            break;
        case WM_WINDOWPOSCHANGED:
        {
            // The control handles its new position first; the helpers are then placed by the
            // rectangle it really has.
            result = CallDefault(msg, wp, lp);
            PlaceHelpers(reinterpret_cast<const WINDOWPOS*>(lp));
            return true;
        }
        }
        return CCtl::OnWndMessage(msg, wp, lp, result);
    }

protected:
    void Measure(SIZE* size, bool) override
    {
        // The height is one line of the font, and the edit asks for no width, so the layout
        // decides it.
        SIZE s = MeasureText(L"W", DT_EDITCONTROL | DT_SINGLELINE, 0);
        size->cx = 0;
        size->cy = s.cy;
    }
    void OnCommandCode(UINT code) override
    {
        if (code == EN_CHANGE && !m_updating)
            FireEvent(YX_QUI_EVENT_NATIVE, -1);
    }

private:
    friend CHelperWnd;
    static int HelperKind(char c) { return c == 'h' ? 'h' : c == 'v' ? 'v' : 0; }

    // The character 0 shows the text itself; any other is drawn in place of every letter. The
    // window is repainted at once.
    void ApplyPasswordVisible(bool visible)
    {
        ::SendMessageW(m_wnd.Get(), EM_SETPASSWORDCHAR, visible ? 0 : m_passwordChar, 0);
        ::InvalidateRect(m_wnd.Get(), nullptr, TRUE);
        ::UpdateWindow(m_wnd.Get());
    }

    void PlaceHelpers(const WINDOWPOS* wp)
    {
        // Placing a helper also resizes the edit, which sends WM_WINDOWPOSCHANGED again; m_placing
        // ends that inner call here.
        if (m_placing || !wp || (!m_helpers[0].Get() && !m_helpers[1].Get()))
            return;
        if (wp->flags & SWP_HIDEWINDOW)
        {
            for (auto& h : m_helpers)
                if (h.Get())
                    ::ShowWindow(h.Get(), SW_HIDE);
            return;
        }
        // A change of neither place nor size is of no concern to the helpers, unless the edit is
        // being shown.
        if ((wp->flags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE) && !(wp->flags & SWP_SHOWWINDOW))
            return;
        m_placing = true;
        HWND edit = m_wnd.Get();
        int32_t overlap = 3;
        if (YxQuellixEngineWin* win = GetEngineWin())
            win->ScaleOneByDpi(0, &overlap);
        // Each up-down takes its strip from the right end of what is left of the edit. So the
        // second slot goes first and ends up outside, with the first slot between it and the text.
        for (int slot = 1; slot >= 0; --slot)
        {
            HWND h = m_helpers[slot].Get();
            if (!h)
                continue;
            ::SendMessageW(h, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
            // A horizontal up-down is made wider at the cost of the edit: with an overlap of 3 one
            // at x 100 with a width of 16 moves to 97 and is 19 wide, while the edit loses 3.
            if (::GetWindowLongW(h, GWL_STYLE) & UDS_HORZ)
            {
                RECT e, u;
                YxQuellixEngineWin::GetWindowRectInParent(edit, &e);
                YxQuellixEngineWin::GetWindowRectInParent(h, &u);
                ::SetWindowPos(edit, nullptr, 0, 0, e.right - e.left - overlap, e.bottom - e.top,
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                ::SetWindowPos(h, nullptr, u.left - overlap, u.top, u.right - u.left + overlap, u.bottom - u.top,
                               SWP_NOZORDER | SWP_NOACTIVATE);
            }
            ::InvalidateRect(h, nullptr, TRUE);
        }
        ::InvalidateRect(edit, nullptr, TRUE);
        // Shown only after they are placed, so they do not flash up at their old position.
        if (wp->flags & SWP_SHOWWINDOW)
            for (auto& h : m_helpers)
                if (h.Get())
                    ::ShowWindow(h.Get(), SW_SHOWNOACTIVATE);
        m_placing = false;
    }

    uint32_t m_flags = 0;  // bit 0 multi-line
    // The kind GetValue converts the text to; SetValue takes it from the value it is given.
    uint32_t m_valueKind = YX_VALKIND_STRW;
    bool m_kindSet = false;
    bool m_password = false;
    bool m_passwordVisible = false;
    bool m_updating = false;
    // Set for the length of the class's own reads and writes of the text.
    bool m_readingOwn = false;
    bool m_placing = false;
    wchar_t m_passwordChar = 0;
    CHelperWnd m_helpers[2];
};

template <>
bool CHelperWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    (void)wp;
    // The notification goes to the up-down's parent, which may send it back in reflected form;
    // both forms are understood.
    if (msg == YX_QUI_OCM_NOTIFY || msg == WM_NOTIFY)
    {
        const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
        if (nm && nm->code == UDN_DELTAPOS)
        {
            const NMUPDOWN* ud = reinterpret_cast<const NMUPDOWN*>(lp);
            bool horz = (::GetWindowLongW(Get(), GWL_STYLE) & UDS_HORZ) != 0;
            // A press on the up-down is the user's own action, so scripts run by the step count as
            // such, the same as in FireEvent.
            ++g_userAction;
            m_owner->HelperStep(ud->iDelta, horz);
            --g_userAction;
            result = 1;  // the up-down leaves its own position alone
            return true;
        }
    }
    return YxWnd::OnMessage(msg, wp, lp, result);
}

// --- progress, separator, status bar ------------------------------------------

class CProgress : public CCtl
{
public:
    CProgress() : CCtl(K_PROGRESS) {}

    HRESULT Init() override
    {
        ClearLayoutMode(m_item);
        // Only the first letter of the type is read. An indeterminate bar has a bool as its value,
        // running or not; any other has its position as a number.
        m_indeterminate = m_item->GetDefText("type")[0] == 'i';
        return CreateControl(PROGRESS_CLASSW, kChildVisible, 0);
    }
    uint32_t GetValueKind() override { return m_indeterminate ? YX_VALKIND_BOOL : YX_VALKIND_U32; }
    HRESULT GetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get())
            return S_FALSE;
        if (m_indeterminate)
            return v->SetBool(m_running);
        return v->SetUInt32(static_cast<uint32_t>(::SendMessageW(m_wnd.Get(), PBM_GETPOS, 0, 0)));
    }
    HRESULT SetValue(YX_VAL* v) override
    {
        if (!m_wnd.Get() || !v)
            return E_NOTIMPL;
        if (m_indeterminate)
        {
            // The two forms do not convert into each other: a number does not start an
            // indeterminate bar.
            if (v->GetKind() != YX_VALKIND_BOOL)
                return S_FALSE;
            SetMarquee(v->GetBool());
            return S_OK;
        }
        YX_VAL u(YX_VALKIND_U32);
        if (!IntValueAs(v, YX_VALKIND_U32, &u))
            return S_FALSE;
        uint32_t pos = u.GetUInt32();
        // A position that is already shown is not sent again.
        if (static_cast<uint32_t>(::SendMessageW(m_wnd.Get(), PBM_GETPOS, 0, 0)) != pos)
            ::SendMessageW(m_wnd.Get(), PBM_SETPOS, pos, 0);
        return S_OK;
    }
    bool SetMarquee(bool on)
    {
        HWND h = m_wnd.Get();
        if (!h)
            return false;
        if (on)
        {
            // The order turns round with the direction: the style has to be on before
            // PBM_SETMARQUEE can start the movement, and it is taken away only after the movement
            // has been stopped.
            YxQuellixEngineWin::SetStyleBits(h, PBS_MARQUEE, PBS_MARQUEE, 0);
            ::SendMessageW(h, PBM_SETMARQUEE, TRUE, 0);
        }
        else
        {
            ::SendMessageW(h, PBM_SETMARQUEE, FALSE, 0);
            YxQuellixEngineWin::SetStyleBits(h, PBS_MARQUEE, 0, 0);
            ::InvalidateRect(h, nullptr, TRUE);
        }
        m_running = on;
        return true;
    }

private:
    bool m_indeterminate = false;
    bool m_running = false;
};

class CSeparator : public CCtl
{
public:
    CSeparator() : CCtl(K_SEPARATOR) {}
    HRESULT Init() override
    {
        ClearLayoutMode(m_item);
        return CreateControl(L"STATIC", kChildVisible | SS_ETCHEDHORZ, 0);
    }

protected:
    void Measure(SIZE* size, bool) override
    {
        // A separator asks for no height and for no width of its own; a definite width is kept,
        // and an unlimited or negative one becomes 0.
        if (size->cx >= YX_QUI_INFINITE || size->cx < 0)
            size->cx = 0;
        size->cy = 0;
    }
};

// A windowless picture: drawn by the window that paints behind it.
class CImageItem : public CGuiItemClassBase
{
public:
    ~CImageItem() override
    {
        if (m_brush)
            ::DeleteObject(m_brush);
    }
    void Update(uint32_t flags) override
    {
        // The two sources, picture and colour, are compared with what is held, and the window
        // behind is repainted only if one of them changed.
        CGuiItemClassBase::Update(flags);
        if (!(flags & YX_QUI_PASS_VISIBLE) || !m_item)
            return;
        bool changed = false;
        YX_VAL image(YX_VALKIND_UNK);
        bool found = false;
        m_item->EvalAttr("image", true, &image, nullptr, &found);
        IUnknown* obj = found ? image.GetObj(nullptr) : nullptr;
        if (found && !obj)
            obj = image.GetDisp(nullptr);
        YxP<IYxQuellixWinImage> now = YxQuellixImageOf(obj, nullptr);
        // Compared as objects: an attribute that makes a new image each time is drawn anew each
        // time.
        if (now.Get() != m_image.Get())
        {
            m_image = now;
            changed = true;
        }
        YX_VAL color(YX_VALKIND_U32);
        found = false;
        m_item->EvalAttr("color", true, &color, nullptr, &found);
        bool hasColor = found && color.GetKind() == YX_VALKIND_U32;
        COLORREF rgb = hasColor ? static_cast<COLORREF>(color.GetUInt32()) : 0;
        // The brush is made again if the colour appears, goes away or changes. The old one is
        // deleted first, as each brush is a system resource.
        if (hasColor != (m_brush != nullptr) || (hasColor && rgb != m_color))
        {
            if (m_brush)
                ::DeleteObject(m_brush);
            m_brush = hasColor ? ::CreateSolidBrush(rgb) : nullptr;
            m_color = rgb;
            changed = true;
        }
        if (changed)
            Invalidate();
    }
    void MeasureContent(SIZE* size, bool) override
    {
        if (!m_image)
            return;
        // The size only grows to that of the picture: an offer of 10 by 50 and a picture of 32 by
        // 32 give 32 by 50.
        SIZE own = m_image->GetSize();
        size->cx = std::max(size->cx, own.cx);
        size->cy = std::max(size->cy, own.cy);
    }
    HRESULT Draw(HDC dc, const RECT& rc) override
    {
        // The colour goes first, so that a picture with transparent parts shows it behind them.
        // S_FALSE means that there was no picture, though the colour may have been filled.
        if (m_brush)
            ::FillRect(dc, &rc, m_brush);
        return m_image ? m_image->Draw(dc, &rc) : S_FALSE;
    }
    IYxQuellixWinImage* GetImage() const { return m_image.Get(); }

private:
    // The window that paints behind the item repaints.
    void Invalidate()
    {
        // The item has no window, so the nearest window above it is the one that draws it.
        for (CGuiItem* p = m_item->GetParent(); p; p = p->GetParent())
            if (HWND h = p->GetClass() ? p->GetClass()->GetHwnd() : nullptr)
            {
                ::InvalidateRect(h, nullptr, TRUE);
                return;
            }
    }
    YxP<IYxQuellixWinImage> m_image;
    HBRUSH m_brush = nullptr;
    COLORREF m_color = 0;
};

class CStatusBar : public CCtl
{
public:
    CStatusBar() : CCtl(K_STATUSBAR) {}
    HRESULT Init() override
    {
        // The children stand for the parts of the bar: the grid lays them out, and Update takes
        // the part edges from their places.
        m_item->SetLayoutMode(YX_QUI_LAYOUT_GRID);
        DWORD grip = m_item->EvalBool("sizegrip", false) ? SBARS_SIZEGRIP : 0;
        HRESULT hr = CreateControl(STATUSCLASSNAMEW, kChildVisible | CCS_NORESIZE | CCS_NOPARENTALIGN | grip,
                                   WS_EX_COMPOSITED);
        if (FAILED(hr))
            return hr;
        // The status bar's natural height, as it would size itself.
        RECT r = {};
        HFONT font = reinterpret_cast<HFONT>(::SendMessageW(m_wnd.Get(), WM_GETFONT, 0, 0));
        HDC dc = ::GetDC(m_wnd.Get());
        HGDIOBJ old = ::SelectObject(dc, font);
        TEXTMETRICW tm = {};
        ::GetTextMetricsW(dc, &tm);
        ::SelectObject(dc, old);
        ::ReleaseDC(m_wnd.Get(), dc);
        int borders[3] = {};
        ::SendMessageW(m_wnd.Get(), SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
        // borders[1] is the edge above and below the text. With a font 13 high, an edge of 2 and a
        // system border of 1 this is 13 + 4 + 2 + 4 = 23.
        int h = tm.tmHeight + 2 * borders[1] + 2 * ::GetSystemMetrics(SM_CYBORDER) + 4;
        ::SetWindowPos(m_wnd.Get(), nullptr, 0, 0, 100, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::GetWindowRect(m_wnd.Get(), &r);
        // The height is read back from the window, in case it took another one, and is fixed by
        // making the least and the greatest height equal.
        m_item->minimum.cy = m_item->maximum.cy = r.bottom - r.top;
        return S_OK;
    }
    HRESULT OnChildrenLoaded() override
    {
        int borders[3] = {};
        if (m_wnd.Get())
            ::SendMessageW(m_wnd.Get(), SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
        for (uint32_t i = 0; i < m_item->GetChildCount(); ++i)
        {
            CGuiItem* c = m_item->GetChild(i);
            // borders[2] is the gap between two parts; each child but the first is moved by it, so
            // that the layout matches what the control draws.
            if (i > 0)
                c->shift.left = borders[2];
            c->SetLayoutMode(YX_QUI_LAYOUT_NONE);
        }
        return S_OK;
    }
    bool PositionsChildren() override { return true; }
    void Update(uint32_t flags) override
    {
        CCtl::Update(flags);
        if (!(flags & (YX_QUI_PASS_VISIBLE | YX_QUI_PASS_PLACEMENT)) || !m_wnd.Get())
            return;
        std::vector<int> edges;
        std::vector<std::wstring> texts;
        for (uint32_t i = 0; i < m_item->GetChildCount(); ++i)
        {
            CGuiItem* c = m_item->GetChild(i);
            // Hidden children have no part, so the parts count only the visible ones: with the
            // second of three hidden, the third child is part 1.
            if (!c->IsVisible())
                continue;
            // The control wants the right edge of each part: children at 0 with a width of 100 and
            // at 102 with 50 give 100 and 152.
            edges.push_back(c->pos.x + c->size.cx);
            YX_VAL t(YX_VALKIND_STRW);
            c->EvalAttr("text", true, &t);
            YxStrPieceW p = t.GetStrPieceW();
            texts.emplace_back(p.m_p ? p.m_p : L"", p.GetLength());
        }
        if (edges.empty())
            return;
        ::SendMessageW(m_wnd.Get(), SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
        for (size_t i = 0; i < texts.size(); ++i)
            ::SendMessageW(m_wnd.Get(), SB_SETTEXTW, i, reinterpret_cast<LPARAM>(texts[i].c_str()));
    }
    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // The whole bar is repainted, since its parts move with the width.
        if (msg == WM_SIZE)
            ::InvalidateRect(m_wnd.Get(), nullptr, TRUE);
        return CCtl::OnWndMessage(msg, wp, lp, result);
    }
};

// --- plain text ------------------------------------------------------------------

class CText : public CCtl
{
public:
    CText() : CCtl(K_TEXT) {}
    HRESULT Init() override { return CreateKind(false); }
    // The text as it was set. The window has only the plain text, or the markup rebuilt for the
    // link control.
    HRESULT GetText(YxStrW* out) override { return out->AssignPart(m_text.c_str(), static_cast<UINT>(m_text.size())); }
    void SetText(const wchar_t* text) override
    {
        m_cache.Clear();
        m_text = text ? text : L"";
        std::wstring plain;
        std::wstring markup = LinkMarkup(m_item, m_text.c_str(), &plain);
        bool link = !markup.empty();
        // Texts with and without links need different window classes, so the window is replaced
        // when the sort of text changes, or made if there is none.
        if (link != m_isLink || !m_wnd.Get())
        {
            HRESULT hr = CreateKind(link);
            if (FAILED(hr))
                return;
        }
        ::SetWindowTextW(m_wnd.Get(), link ? markup.c_str() : plain.c_str());
    }
    bool IsLink() const { return m_isLink; }
    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        if (msg == WM_SIZE && !m_isLink)
        {
            ::InvalidateRect(m_wnd.Get(), nullptr, TRUE);
        }
        if (msg == YX_QUI_OCM_NOTIFY || msg == WM_NOTIFY)
        {
            const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
            // For a link text the control's own window is the link, so the sender has to be this
            // window and not a child, as it is for boxes.
            if (m_isLink && nm && nm->hwndFrom == m_wnd.Get() && (nm->code == NM_CLICK || nm->code == NM_RETURN))
            {
                int link = reinterpret_cast<const NMLINK*>(lp)->item.iLink;
                if (link < 0 || CGuiRunLinkOnClick(m_item, m_text.c_str(), static_cast<uint32_t>(link)) != S_OK)
                    FireEvent(YX_QUI_EVENT_CLICK, link);
                result = 0;
                return true;
            }
        }
        if (msg == 2025 || msg == 2026)
        {
            result = 1;
            return true;
        }
        return CCtl::OnWndMessage(msg, wp, lp, result);
    }

protected:
    bool HasTextFmt() const override { return true; }
    void Measure(SIZE* size, bool) override
    {
        std::wstring plain;
        // The tags are not part of what is seen, so the plain text is measured for both kinds of
        // window.
        LinkMarkup(m_item, m_text.c_str(), &plain);
        SIZE s = MeasureText(plain.c_str(), DT_WORDBREAK, size->cx);
        if (m_isLink && m_wnd.Get() && s.cx > 0)
        {
            // The link control wraps a little differently: widen until its
            // ideal height at the width is the measured one.
            for (int i = 0; i < 64; ++i)
            {
                // Each round adds one pixel and measures the height again. It ends when both
                // heights agree, the control gives no answer, the text would get narrower, or
                // after 64 rounds, when the last size stands.
                LRESULT ideal = ::SendMessageW(m_wnd.Get(), LM_GETIDEALHEIGHT, static_cast<WPARAM>(s.cx), 0);
                if (ideal <= 0 || ideal == s.cy)
                    break;
                SIZE n = MeasureText(plain.c_str(), DT_WORDBREAK, s.cx + 1);
                if (n.cx < s.cx)
                    break;
                s.cx += 1;
                s.cy = n.cy;
            }
        }
        *size = s;
    }

private:
    HRESULT CreateKind(bool link)
    {
        RECT rc = {0, 0, 0, 0};
        bool visible = false;
        // A replaced window hands its rectangle and visibility on to the new one, so a change of
        // text moves nothing on the screen before the next layout.
        if (m_wnd.Get())
        {
            YxQuellixEngineWin::GetWindowRectInParent(m_wnd.Get(), &rc);
            visible = ::IsWindowVisible(m_wnd.Get()) != FALSE;
            m_wnd.DestroyWindow();
        }
        const wchar_t* cls = link ? WC_LINK : L"STATIC";
        DWORD style = link ? (WS_CHILD | WS_TABSTOP) : (WS_CHILD | SS_NOPREFIX);
        // A first window goes by the item's state, and without an item it is shown. A replaced one
        // that was visible stays so.
        if (visible || !m_item || m_item->IsShown())
            style |= WS_VISIBLE;
        HRESULT hr = CreateControl(cls, style, link ? WS_EX_TRANSPARENT : 0, 0, &rc);
        if (FAILED(hr))
        {
            LogWindowError(this, cls, hr);
            return hr;
        }
        // Set only on success, so after a failure the next SetText compares with the kind that
        // last existed and, having no window, tries again.
        m_isLink = link;
        return S_OK;
    }

    std::wstring m_text;
    bool m_isLink = false;
};

// --- list view and tree view ------------------------------------------------------

class CList : public CListCore
{
public:
    CList() : CListCore(K_LIST) {}

    HRESULT ResolveName(const char* name, IYxDisp** out) override
    {
        *out = nullptr;
        if (!IsListMember(name))
            return E_NOTIMPL;
        *out = new (std::nothrow) CItemClass_ListBase_Script(this, this);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Init() override
    {
        // LVS_SHAREIMAGELISTS leaves the image lists to m_images, or the control would destroy
        // them with itself. The list starts in the report view; ApplyViewAndGroups may change
        // that.
        DWORD style = kChildVisible | WS_TABSTOP | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | LVS_REPORT;
        if (!m_item->EvalBool("multiselect", false))
            style |= LVS_SINGLESEL;
        if (m_item->EvalBool("editlabels", false))
            style |= LVS_EDITLABELS;
        bool isVirtual = m_item->EvalBool("virtual", false);
        if (isVirtual)
            style |= LVS_OWNERDATA;
        // A virtual list holds no rows but asks for each cell through ListDisplayCells, so the
        // adapter has to know which sort it serves. It is made before the window, whose first
        // messages may already need it.
        InitCore(CGuiCreateListViewAdapter(this, isVirtual));
        DWORD ex = m_item->EvalBool("border", true) ? WS_EX_CLIENTEDGE : 0;
        HRESULT hr = CreateControl(WC_LISTVIEWW, style, ex);
        if (FAILED(hr))
            return hr;
        if (isVirtual)
            ::SendMessageW(m_wnd.Get(), LVM_SETCALLBACKMASK, 0, 0);
        // The mask names each style this call decides. Full-row selection and grid lines are in it
        // even if they are off, so they are cleared then; styles outside the mask stay as they
        // are.
        DWORD mask = LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_SUBITEMIMAGES |
                     LVS_EX_GRIDLINES;
        DWORD value = LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP | LVS_EX_SUBITEMIMAGES;
        if (m_item->EvalBool("fullrowselect", false))
            value |= LVS_EX_FULLROWSELECT;
        if (m_item->EvalBool("gridlines", false))
            value |= LVS_EX_GRIDLINES;
        ::SendMessageW(m_wnd.Get(), LVM_SETEXTENDEDLISTVIEWSTYLE, mask, value);
        return S_OK;
    }

    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // The adapter's own requests and those made while painting pass. Others get the result 0
        // and nothing is written to their buffer.
        if (m_secure && !m_painting && !(m_adapter && m_adapter->InOwnRequest()) &&
            (msg == LVM_GETITEMW || msg == LVM_GETITEMTEXTW))
        {
            result = 0;  // a secure list's cells are for its own painting only
            return true;
        }
        if (msg == WM_PAINT || msg == LVM_SETCOLUMNWIDTH)
        {
            // The texts made for painting are wiped when freed.
            CGuiSecureFreeScope wipe(m_item->GetHost(), m_secure);
            // Opens the filter above for the control's own reading of its cells. Setting a
            // column's width is included, because fitting it to the contents reads them too.
            m_painting = true;
            result = CallDefault(msg, wp, lp);
            m_painting = false;
            return true;
        }
        if (msg == WM_DESTROY && m_secure)
        {
            // The control frees its rows' texts.
            CGuiSecureFreeScope wipe(m_item->GetHost(), true);
            // The default handling runs inside this scope, so the texts freed in the course of it
            // are wiped.
            result = CallDefault(msg, wp, lp);
            return true;
        }
        return CCtl::OnWndMessage(msg, wp, lp, result);
    }

    CGuiImageLists& ImageLists() { return m_images; }

protected:
    // "small" for the small-icon and report views, "standart" for the icon view.
    void ImageListNames(std::vector<const char*>* names) override
    {
        // Both lists are made in any case, unlike in the base class, as the view can be switched
        // while the program runs. The spelling "standart" is part of the attribute name
        // "images.standart", so it has to stay.
        names->push_back("small");
        names->push_back("standart");
    }
};

class CTree : public CListCore
{
public:
    CTree() : CListCore(K_TREE) {}

    HRESULT ResolveName(const char* name, IYxDisp** out) override
    {
        *out = nullptr;
        if (!IsListMember(name))
            return E_NOTIMPL;
        *out = new (std::nothrow) CItemClass_ListBase_Script(this, this);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Init() override
    {
        DWORD style = kChildVisible | WS_TABSTOP | TVS_SHOWSELALWAYS;
        if (m_item->EvalBool("editlabels", false))
            style |= TVS_EDITLABELS;
        if (m_item->EvalBool("fullrowselect", false))
            style |= TVS_FULLROWSELECT;
        if (m_item->EvalBool("lines", false))
            style |= TVS_HASLINES;
        if (m_item->EvalBool("linesatroot", false))
            style |= TVS_LINESATROOT;
        if (m_item->EvalBool("buttons", false))
            style |= TVS_HASBUTTONS;
        // Made before the window, like the list's; the styles above need no adapter.
        InitCore(CGuiCreateTreeViewAdapter(this));
        DWORD ex = m_item->EvalBool("border", true) ? WS_EX_CLIENTEDGE : 0;
        return CreateControl(WC_TREEVIEWW, style, ex);
    }
};

// --- containers: enum, panel, group, tab ------------------------------------------

// The radio children of an item that groups radio buttons.
bool IsRadio(CGuiItem* child) { return child && dynamic_cast<CRadio*>(child->GetClass()) != nullptr; }

// The value of a radio group: the value of its first checked radio.
HRESULT RadioGroupGetValue(CGuiItem* item, YX_VAL* v)
{
    for (uint32_t i = 0; item && i < item->GetChildCount(); ++i)
    {
        CGuiItem* c = item->GetChild(i);
        // The cast follows the type test in IsRadio, so other children are passed over without
        // being touched.
        if (IsRadio(c) && static_cast<CRadio*>(c->GetClass())->IsChecked())
            return c->GetClass()->GetValue(v);
    }
    return S_FALSE;
}

uint32_t RadioGroupValueKind(CGuiItem* item)
{
    for (uint32_t i = 0; item && i < item->GetChildCount(); ++i)
        if (IsRadio(item->GetChild(i)))
            return item->GetChild(i)->GetClass()->GetValueKind();
    return YX_VALKIND_EMPTY;
}

// Checks every radio whose value equals v and unchecks the others; S_FALSE
// when none matched.
HRESULT RadioGroupSetValue(CGuiItem* item, YX_VAL* v)
{
    bool any = false;
    for (uint32_t i = 0; item && i < item->GetChildCount(); ++i)
    {
        CGuiItem* c = item->GetChild(i);
        if (!IsRadio(c))
            continue;
        YX_VAL own;
        // A null value matches nothing and so unchecks the whole group. Equal values in two radios
        // check both.
        bool match = c->GetClass()->GetValue(&own) == S_OK && v && YxValCompare(&own, v, 0, nullptr) == 0;
        any = any || match;
        // BM_SETCHECK sends no click, so the change is not reported as the user's.
        if (HWND h = c->GetClass()->GetHwnd())
            ::SendMessageW(h, BM_SETCHECK, match ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return any ? S_OK : S_FALSE;
}

// A windowless group whose value is its checked radio's.
class CEnum : public CGuiItemClassBase
{
public:
    // The item's radio children hold the state; the enum keeps none. It is also the class a radio
    // gives to a parent that has none.
    uint32_t GetValueKind() override { return RadioGroupValueKind(m_item); }
    HRESULT GetValue(YX_VAL* v) override { return RadioGroupGetValue(m_item, v); }
    HRESULT SetValue(YX_VAL* v) override { return RadioGroupSetValue(m_item, v); }
};

// A control whose window hosts the windows of its children; notifications
// of those children are handed back to them.
class CContainer : public CCtl
{
public:
    explicit CContainer(Kind kind) : CCtl(kind) {}
    bool IsContainer() override { return true; }
    bool PositionsChildren() override { return false; }
    void Update(uint32_t flags) override
    {
        // The children are moved together, before the container's own update, so they do not
        // appear at their new places one after another.
        if ((flags & YX_QUI_PASS_PLACEMENT) && m_item)
            CGuiMoveChildrenBatch(m_item);
        CCtl::Update(flags);
    }
    // Any container can serve as a radio group: its value is that of its checked radio, and
    // without radios it has none.
    uint32_t GetValueKind() override { return RadioGroupValueKind(m_item); }
    HRESULT GetValue(YX_VAL* v) override { return RadioGroupGetValue(m_item, v); }
    HRESULT SetValue(YX_VAL* v) override { return RadioGroupSetValue(m_item, v); }

    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        if (msg == WM_COMMAND)
        {
            HWND control = reinterpret_cast<HWND>(lp);
            // Sent back only to a direct child window that one of our classes owns. There
            // CCtl::OnWndMessage takes it as a command code. Anything else follows the normal way.
            if (control && ::GetParent(control) == m_wnd.Get() && YxWnd::FromHandle(control))
            {
                result = ::SendMessageW(control, YX_QUI_OCM_COMMAND, wp, lp);
                return true;
            }
        }
        else if (msg == WM_NOTIFY)
        {
            const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
            // Only the notifications of its own children: a notification
            // handed down from elsewhere (a rebar's to its band) stays here.
            if (nm && nm->hwndFrom && ::GetParent(nm->hwndFrom) == m_wnd.Get() && YxWnd::FromHandle(nm->hwndFrom))
            {
                result = ::SendMessageW(nm->hwndFrom, YX_QUI_OCM_NOTIFY, wp, lp);
                return true;
            }
        }
        return CCtl::OnWndMessage(msg, wp, lp, result);
    }

protected:
    // A container asks for no size itself; its children and the margins of GetLayoutInfo make it
    // up.
    void Measure(SIZE* size, bool) override { size->cx = size->cy = 0; }
};

// A child dialog that hosts its children.
class CPanel : public CContainer
{
public:
    CPanel() : CContainer(K_PANEL) {}
    HRESULT Init() override
    {
        HWND parent = ParentWindow();
        HWND h = nullptr;
        // The panel is a real dialog, which brings the keyboard handling for the controls in it.
        // Without a parent window it starts as a popup, as in CreateControl.
        HRESULT hr = YxQuellixCreateDialog(parent, parent ? 0x56000000u : (WS_POPUP | WS_CLIPCHILDREN),
                                           WS_EX_CONTROLPARENT, false, nullptr, &h);
        if (FAILED(hr))
            return hr;
        // The dialog already exists, so its messages are taken over afterwards. If that fails,
        // nobody owns the window and it is destroyed here.
        hr = m_wnd.Subclass(h);
        if (FAILED(hr))
        {
            ::DestroyWindow(h);
            return hr;
        }
        ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(ItemFont()), FALSE);
        return S_OK;
    }
    HRESULT GetText(YxStrW*) override { return E_NOTIMPL; }
    void SetText(const wchar_t*) override {}
};

// A captioned group box.
class CGroup : public CContainer
{
public:
    CGroup() : CContainer(K_GROUP) {}
    HRESULT Init() override { return CreateControl(L"BUTTON", 0x56010507u, WS_EX_CONTROLPARENT); }
    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        HWND h = m_wnd.Get();
        if (msg == WM_ERASEBKGND)
        {
            // The group box leaves its inside unpainted: the parent's background.
            RECT rc;
            ::GetClientRect(h, &rc);
            HWND parent = ::GetParent(h);
            // The parent is asked for the brush it would use for a static control, so the box
            // blends in on a tab page as well. Without an answer the system's button colour is
            // used.
            HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(::SendMessageW(parent, WM_CTLCOLORSTATIC, wp,
                                                                            reinterpret_cast<LPARAM>(h)))
                                  : nullptr;
            ::FillRect(reinterpret_cast<HDC>(wp), &rc, brush ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
            result = 1;
            return true;
        }
        if (msg == WM_PAINT)
        {
            // Double buffered: background and frame drawn off screen, copied in one step.
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(h, &ps);
            RECT rc;
            ::GetClientRect(h, &rc);
            HDC mem = ::CreateCompatibleDC(dc);
            // At least one pixel each way, so that a box without size still gets a bitmap to draw
            // into.
            HBITMAP bmp = ::CreateCompatibleBitmap(dc, std::max<LONG>(rc.right, 1), std::max<LONG>(rc.bottom, 1));
            HGDIOBJ old = ::SelectObject(mem, bmp);
            ::SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0);
            // Makes the control draw its frame and caption into the bitmap; the background was put
            // there just before, by the handler above. Child windows are not drawn this way and
            // paint themselves.
            CallDefault(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
            ::BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
            ::SelectObject(mem, old);
            ::DeleteObject(bmp);
            ::DeleteDC(mem);
            ::EndPaint(h, &ps);
            result = 0;
            return true;
        }
        return CContainer::OnWndMessage(msg, wp, lp, result);
    }
    void GetLayoutInfo(const SIZE&, CGuiLayoutInfo* info) override
    {
        std::wstring caption = ItemText();
        // The caption sits in the top edge, so it takes its height from the inside. At 96 dpi a
        // caption of 40 by 13 gives margins of 2, 15, 2 and 2 and a least width of 50; without one
        // the top is 7.
        SIZE s = caption.empty() ? SIZE{0, 0} : MeasureText(caption.c_str(), DT_SINGLELINE, 0);
        YxQuellixEngineWin* win = GetEngineWin();
        int32_t two = 2, five = 5, ten = 10;
        if (win)
        {
            win->ScaleOneByDpi(0, &two);
            win->ScaleOneByDpi(1, &five);
            win->ScaleOneByDpi(0, &ten);
        }
        int32_t twoY = 2;
        if (win)
            win->ScaleOneByDpi(1, &twoY);
        info->extra = RECT{two, twoY + (s.cy ? s.cy : five), two, twoY};
        if (info->minimum.cx < s.cx + ten)
            info->minimum.cx = s.cx + ten;
    }
};

// A tab control whose children are its pages.
class CTab : public CContainer
{
public:
    CTab() : CContainer(K_TAB) {}
    HRESULT Init() override
    {
        // All pages get the same place, one over the other; ShowPages lets only one of them be
        // seen.
        m_item->SetLayoutMode(YX_QUI_LAYOUT_STACKED);
        return CreateControl(WC_TABCONTROLW, 0x56030000u, WS_EX_CONTROLPARENT);
    }
    bool IsTabLike() override { return true; }
    // The ordinary showing of children is turned off, since the tab decides by itself which page
    // is shown.
    bool OnShowChildren(bool) override { return true; }
    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        HWND h = m_wnd.Get();
        // Only painting is changed; the rest is handled like in any container, including the
        // notifications of the pages' controls.
        if (msg != WM_PAINT || !h)
            return CContainer::OnWndMessage(msg, wp, lp, result);
        // Double buffered: the parent's background, the control, then the
        // windowless items of the shown page (pictures) drawn over it.
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(h, &ps);
        RECT rc;
        ::GetClientRect(h, &rc);
        HDC mem = ::CreateCompatibleDC(dc);
        HBITMAP bmp = ::CreateCompatibleBitmap(dc, std::max<LONG>(rc.right, 1), std::max<LONG>(rc.bottom, 1));
        HGDIOBJ old = ::SelectObject(mem, bmp);
        HWND parent = ::GetParent(h);
        HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(
                                    ::SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(mem),
                                                   reinterpret_cast<LPARAM>(h)))
                              : nullptr;
        ::FillRect(mem, &rc, brush ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
        // The control draws itself over the background, and the pictures follow it, because they
        // have no windows and would be covered otherwise. The finished bitmap is copied in one
        // step.
        CallDefault(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
        if (m_item)
            m_item->PaintWindowless(mem, POINT{0, 0}, false);
        ::BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
        ::SelectObject(mem, old);
        ::DeleteObject(bmp);
        ::DeleteDC(mem);
        ::EndPaint(h, &ps);
        result = 0;
        return true;
    }
    HRESULT GetText(YxStrW*) override { return E_NOTIMPL; }
    void SetText(const wchar_t*) override {}
    uint32_t GetStateKind() override { return YX_VALKIND_U32; }
    HRESULT GetState(YX_VAL* v) override
    {
        // State and value are both the index of the page among the children, not the position of
        // its tab, so a page that is hidden for a while does not change the meaning of a stored
        // number.
        int page = SelectedPage();
        return page < 0 ? S_FALSE : v->SetUInt32(static_cast<uint32_t>(page));
    }
    HRESULT SetState(YX_VAL* v) override
    {
        if (!v || v->GetKind() != YX_VALKIND_U32)
            return E_INVALIDARG;
        uint32_t index = v->GetUInt32();
        // An index past the last page is no error, only nothing to select; the same answer comes
        // for a page that is hidden and has no tab.
        if (index >= m_item->GetChildCount())
            return S_FALSE;
        return SelectPage(m_item->GetChild(index)) ? S_OK : S_FALSE;
    }
    uint32_t GetValueKind() override { return YX_VALKIND_U32; }
    HRESULT GetValue(YX_VAL* v) override { return GetState(v); }
    HRESULT SetValue(YX_VAL* v) override
    {
        YX_VAL u(YX_VALKIND_U32);
        if (!IntValueAs(v, YX_VALKIND_U32, &u))
            return S_FALSE;
        return SetState(&u);
    }

    // The page's tab among the visible pages; false when it is none.
    bool SelectPage(CGuiItem* page)
    {
        int tab = TabOfPage(page);
        if (tab < 0)
            return false;
        // TCM_SETCURSEL sends no notification, so the pages are switched here, as OnNotifyCode
        // does it for the user's click. No event goes out for a selection made by the program.
        if (tab != ::SendMessageW(m_wnd.Get(), TCM_GETCURSEL, 0, 0))
        {
            ::SendMessageW(m_wnd.Get(), TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
            ShowPages();
            if (YxQuellixEngineWin* win = GetEngineWin())
                win->PostUpdateRequest();
            ::InvalidateRect(m_wnd.Get(), nullptr, TRUE);
            ::UpdateWindow(m_wnd.Get());
        }
        return true;
    }
    // The child index of the selected page, -1 for none.
    int SelectedPage()
    {
        HWND h = m_wnd.Get();
        if (!h)
            return -1;
        int tab = static_cast<int>(::SendMessageW(h, TCM_GETCURSEL, 0, 0));
        if (tab < 0)
            return -1;
        // Each tab carries its page's child index in lParam. With pages 0, 1 and 2 and page 1
        // hidden, the second tab stands for page 2.
        TCITEMW it = {};
        it.mask = TCIF_PARAM;
        if (!::SendMessageW(h, TCM_GETITEMW, static_cast<WPARAM>(tab), reinterpret_cast<LPARAM>(&it)))
            return -1;
        return static_cast<int>(it.lParam);
    }

    void Update(uint32_t flags) override
    {
        // The tabs come first, so that the pages have their shown state before the base class
        // moves and updates them.
        if (flags & YX_QUI_PASS_VISIBLE)
            RebuildTabs();
        CContainer::Update(flags);
    }
    void GetLayoutInfo(const SIZE& offered, CGuiLayoutInfo* info) override
    {
        HWND h = m_wnd.Get();
        if (!h)
            return;
        // Only the differences between the two rectangles matter, so an unlimited offer is
        // replaced by 400 by 300. If the control answers with {4, 24, 396, 296}, the margins are
        // 4, 26, 4 and 4, the top with 2 more.
        RECT rc = {0, 0, offered.cx > 0 && offered.cx < YX_QUI_INFINITE ? offered.cx : 400,
                   offered.cy > 0 && offered.cy < YX_QUI_INFINITE ? offered.cy : 300};
        RECT inner = rc;
        if (::SendMessageW(h, TCM_GETITEMCOUNT, 0, 0) == 0)
        {
            // No tab yet: the row of a tab with the font's height.
            SIZE s = MeasureText(L"W", DT_SINGLELINE, 0);
            // A control without tabs cannot tell the height of its row, so it is taken from the
            // font. This keeps the layout close to what it will be once the tabs are there.
            info->extra = RECT{4, s.cy + 10, 4, 4};
            return;
        }
        ::SendMessageW(h, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&inner));
        info->extra = RECT{inner.left - rc.left, inner.top - rc.top + 2, rc.right - inner.right, rc.bottom - inner.bottom};
    }
    void AdjustRect(SIZE* size, POINT*) override
    {
        if (!IsThemed())
            return;
        size->cx += 2;
        size->cy += 1;
    }

protected:
    bool OnNotifyCode(NMHDR* nm, LRESULT& result) override
    {
        // The control has already changed its tab. The pages follow before the event goes out, so
        // a handler finds the new page shown.
        if (nm && nm->hwndFrom == m_wnd.Get() && nm->code == static_cast<UINT>(TCN_SELCHANGE))
        {
            ShowPages();
            FireEvent(YX_QUI_EVENT_NATIVE, -1);
            if (YxQuellixEngineWin* win = GetEngineWin())
                win->PostUpdateRequest();
            result = 0;
            return true;
        }
        return false;
    }

private:
    int TabOfPage(CGuiItem* page)
    {
        // Counts visible children only, in the same order RebuildTabs makes the tabs, so the count
        // is the tab's position.
        int tab = 0;
        for (uint32_t i = 0; i < m_item->GetChildCount(); ++i)
        {
            CGuiItem* c = m_item->GetChild(i);
            if (!c->IsVisible())
                continue;
            if (c == page)
                return tab;
            ++tab;
        }
        return -1;
    }

    void RebuildTabs()
    {
        HWND h = m_wnd.Get();
        if (!h)
            return;
        // Remembered as a page before any tab changes, because the tab positions can shift below.
        int selectedPage = SelectedPage();
        int tab = 0;
        for (uint32_t i = 0; i < m_item->GetChildCount(); ++i)
        {
            CGuiItem* c = m_item->GetChild(i);
            if (!c->IsVisible())
                continue;
            YX_VAL t(YX_VALKIND_STRW);
            c->EvalAttr("text", true, &t);
            YxStrPieceW p = t.GetStrPieceW();
            std::wstring text(p.m_p ? p.m_p : L"", p.GetLength());
            wchar_t now[260] = {};
            TCITEMW it = {};
            it.mask = TCIF_TEXT | TCIF_PARAM;
            it.pszText = now;
            it.cchTextMax = 260;
            // Tabs are used again by position: one is rewritten only if its text or its page
            // differs, and a new one is added only at the end. An update without changes therefore
            // causes no flicker.
            bool exists = tab < ::SendMessageW(h, TCM_GETITEMCOUNT, 0, 0);
            if (exists)
                ::SendMessageW(h, TCM_GETITEMW, static_cast<WPARAM>(tab), reinterpret_cast<LPARAM>(&it));
            if (!exists || text != now || it.lParam != static_cast<LPARAM>(i))
            {
                TCITEMW set = {};
                set.mask = TCIF_TEXT | TCIF_PARAM;
                set.pszText = &text[0];
                set.lParam = static_cast<LPARAM>(i);
                ::SendMessageW(h, exists ? TCM_SETITEMW : TCM_INSERTITEMW, static_cast<WPARAM>(tab),
                               reinterpret_cast<LPARAM>(&set));
            }
            ++tab;
        }
        // Tabs left over from pages now hidden are behind the last one used; deleting at the same
        // position takes them one after another.
        while (::SendMessageW(h, TCM_GETITEMCOUNT, 0, 0) > tab)
            ::SendMessageW(h, TCM_DELETEITEM, static_cast<WPARAM>(tab), 0);
        // The page that was selected stays selected where its tab went.
        int want = selectedPage >= 0 && static_cast<uint32_t>(selectedPage) < m_item->GetChildCount()
                       ? TabOfPage(m_item->GetChild(static_cast<uint32_t>(selectedPage)))
                       : -1;
        // The page that was selected has no tab any more: the control's current tab is kept, or
        // the first one taken if there is none.
        if (want < 0 && tab > 0)
            want = ::SendMessageW(h, TCM_GETCURSEL, 0, 0) >= 0 ? static_cast<int>(::SendMessageW(h, TCM_GETCURSEL, 0, 0)) : 0;
        // Deleted tabs can leave the number too large; without any tab this gives -1 and nothing
        // is selected.
        if (want >= tab)
            want = tab - 1;
        if (want >= 0 && want != ::SendMessageW(h, TCM_GETCURSEL, 0, 0))
            ::SendMessageW(h, TCM_SETCURSEL, static_cast<WPARAM>(want), 0);
        ShowPages();
    }

    static void SetShown(CGuiItem* item, bool shown)
    {
        item->m_phys = shown ? (item->m_phys | YX_QUI_PHYS_SHOWN) : (item->m_phys & ~YX_QUI_PHYS_SHOWN);
        // Hidden children are left out with all that is below them, so an item hidden by its own
        // condition does not come up with its page.
        for (uint32_t i = 0; i < item->GetChildCount(); ++i)
            if (item->GetChild(i)->IsVisible())
                SetShown(item->GetChild(i), shown);
    }

    void ShowPages()
    {
        int selected = SelectedPage();
        // While the tab itself is hidden, no page is shown either, the selected one included.
        bool tabShown = m_item->IsShown();
        for (uint32_t i = 0; i < m_item->GetChildCount(); ++i)
        {
            CGuiItem* c = m_item->GetChild(i);
            bool shown = tabShown && c->IsVisible() && static_cast<int>(i) == selected;
            bool was = c->IsShown();
            // Only pages whose state changes are marked for an update, so switching touches two
            // pages and not all of them.
            if (was != shown)
            {
                SetShown(c, shown);
                c->MarkDirty(true);
                if (shown && m_item->GetHost())
                    m_item->GetHost()->TrackClick(c);
            }
        }
    }
};

// A band container: every child is one band.
class CRebar : public CContainer
{
public:
    CRebar() : CContainer(K_REBAR) {}
    HRESULT Init() override
    {
        m_item->SetLayoutMode(YX_QUI_LAYOUT_CLASS);
        HRESULT hr = CreateControl(REBARCLASSNAMEW, 0x56818649u, 0x02010000u);
        if (FAILED(hr))
            return hr;
        ::SetWindowLongW(m_wnd.Get(), GWL_EXSTYLE, static_cast<LONG>(ExStyle() | WS_EX_TOOLWINDOW));
        return S_OK;
    }
    bool PositionsChildren() override { return true; }
    HRESULT GetText(YxStrW*) override { return E_NOTIMPL; }
    void SetText(const wchar_t*) override {}

    HRESULT OnChildLoaded(CGuiItem* child, uint32_t index) override
    {
        // Any item can be a band: one without a class becomes a panel.
        if (!child->GetClass())
        {
            CGuiItemClassBase* p = nullptr;
            HRESULT hr = CGuiCreateItemClass(child, "panel", &p);
            if (FAILED(hr) || !p)
                return FAILED(hr) ? hr : E_FAIL;
            child->SetClass(p);
            p->SetClassName("panel");
            hr = p->Init();
            if (FAILED(hr))
                return hr;
        }
        HWND w = child->GetClass()->GetHwnd();
        // A class without a window cannot be a band.
        if (!w || !m_wnd.Get())
            return E_INVALIDARG;
        REBARBANDINFOW b = {};
        b.cbSize = sizeof(b);
        b.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_ID;
        b.fStyle = RBBS_GRIPPERALWAYS;
        // The child is asked in advance whether it deals with a chevron, by a notification made up
        // for the purpose, with -1 as its id. An answer other than 0 gives its band the chevron; a
        // real one reaches the child in OnRebarNotify.
        NMHDR probe = {m_wnd.Get(), static_cast<UINT_PTR>(-1), static_cast<UINT>(RBN_CHEVRONPUSHED)};
        if (::SendMessageW(w, WM_NOTIFY, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&probe)))
            b.fStyle |= RBBS_USECHEVRON;
        b.hwndChild = w;
        // The id is the child's index and stays with the band. The user can drag the bands into
        // another order, so all the code below finds the child by this id and never by the band's
        // position.
        b.wID = index;
        // The position -1 adds the band at the end. If no error code was left behind, a fixed one
        // is used, so that the failure does not come out as a success.
        if (!::SendMessageW(m_wnd.Get(), RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&b)))
            return YxHresFromWin32(::GetLastError() ? ::GetLastError() : ERROR_INVALID_PARAMETER);
        return S_OK;
    }
    HRESULT OnChildrenLoaded() override
    {
        // Until now RBN_CHILDSIZE was only counted, as the children were not complete enough to be
        // measured.
        m_loaded = true;
        return S_OK;
    }

    void Update(uint32_t flags) override
    {
        if ((flags & YX_QUI_PASS_VISIBLE) && m_wnd.Get())
        {
            UINT n = static_cast<UINT>(::SendMessageW(m_wnd.Get(), RB_GETBANDCOUNT, 0, 0));
            for (UINT i = 0; i < n; ++i)
            {
                wchar_t now[260] = {};
                REBARBANDINFOW b = {};
                b.cbSize = sizeof(b);
                b.fMask = RBBIM_TEXT | RBBIM_ID;
                b.lpText = now;
                b.cch = 260;
                ::SendMessageW(m_wnd.Get(), RB_GETBANDINFOW, i, reinterpret_cast<LPARAM>(&b));
                CGuiItem* c = m_item->GetChild(b.wID);
                if (!c)
                    continue;
                YX_VAL t(YX_VALKIND_STRW);
                bool found = false;
                c->EvalAttr("text", true, &t, nullptr, &found);
                YxStrPieceW p = t.GetStrPieceW();
                std::wstring text(p.m_p ? p.m_p : L"", p.GetLength());
                // The band's text is written only if it differs, and an item without a text leaves
                // it alone.
                if (found && text != now)
                {
                    REBARBANDINFOW s = {};
                    s.cbSize = sizeof(s);
                    s.fMask = RBBIM_TEXT;
                    s.lpText = &text[0];
                    ::SendMessageW(m_wnd.Get(), RB_SETBANDINFOW, i, reinterpret_cast<LPARAM>(&s));
                    ++textWrites;
                }
            }
        }
        CContainer::Update(flags);
    }

    void ArrangeChildren(CGuiLayoutRequest* request, const POINT&, bool heightFirst) override
    {
        HWND h = m_wnd.Get();
        if (!h)
            return;
        UINT n = static_cast<UINT>(::SendMessageW(h, RB_GETBANDCOUNT, 0, 0));
        for (UINT i = 0; i < n; ++i)
        {
            REBARBANDINFOW now = {};
            now.cbSize = sizeof(now);
            now.fMask = RBBIM_STYLE | RBBIM_CHILDSIZE | RBBIM_IDEALSIZE | RBBIM_ID;
            ::SendMessageW(h, RB_GETBANDINFOW, i, reinterpret_cast<LPARAM>(&now));
            CGuiItem* c = m_item->GetChild(now.wID);
            if (!c)
                continue;
            // Measured without limits, and only for the least size the child needs; the rebar
            // decides itself what the child gets.
            CGuiLayoutRequest probe = {request->origin, YX_QUI_INFINITE, YX_QUI_INFINITE, 0, 0, YX_QUI_REQ_MEASURE};
            c->Measure(&probe, heightFirst);
            const CGuiLayoutCache& lc = c->GetLayoutCache();
            // Starts as a copy of what the rebar reported, with the masks made equal below, so the
            // comparison of the bytes sees only real changes. An unchanged band is not sent, which
            // spares the rebar a new arrangement.
            REBARBANDINFOW want = now;
            want.fMask = RBBIM_STYLE | RBBIM_CHILDSIZE | RBBIM_IDEALSIZE;
            want.cxMinChild = static_cast<UINT>(std::max<int32_t>(lc.minCx, 0));
            want.cyMinChild = static_cast<UINT>(std::max<int32_t>(lc.minCy, 0));
            want.cyMaxChild = static_cast<UINT>(std::max<int32_t>(c->maximum.cy, 0));
            want.cxIdeal = static_cast<UINT>(std::max<int32_t>(c->maximum.cx, 0));
            // A hidden child keeps its band, which is only hidden with it, so the band's place and
            // id remain.
            want.fStyle = c->IsVisible() ? (now.fStyle & ~RBBS_HIDDEN) : (now.fStyle | RBBS_HIDDEN);
            now.fMask = want.fMask;
            if (std::memcmp(&now, &want, sizeof(now)) != 0)
                ::SendMessageW(h, RB_SETBANDINFOW, i, reinterpret_cast<LPARAM>(&want));
        }
        int width = request->cx > 0 && request->cx < YX_QUI_INFINITE ? request->cx : 0;
        // Not while the user drags, as the rebar is then arranging its bands itself, and not from
        // within: sizing the bar can bring notifications that lead back here.
        if (!m_dragging && !m_sizing)
        {
            m_sizing = true;
            // A fixed height is taken from the request; otherwise the bar keeps the height its
            // rows have now.
            bool fixed = (request->flags & YX_QUI_REQ_FIXED) && request->cy > 0 && request->cy < YX_QUI_INFINITE;
            RECT rc = {0, 0, width, fixed ? request->cy : static_cast<LONG>(::SendMessageW(h, RB_GETBARHEIGHT, 0, 0))};
            ::SendMessageW(h, RB_SIZETORECT, 0, reinterpret_cast<LPARAM>(&rc));
            ::SetWindowPos(h, nullptr, 0, 0, rc.right, static_cast<int>(::SendMessageW(h, RB_GETBARHEIGHT, 0, 0)),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
            m_sizing = false;
        }
        // The width returned is the offered one, or more if a band reaches beyond it. The height
        // is what the rows need at that width, so it is read after the sizing above.
        int widest = width;
        for (UINT i = 0; i < n; ++i)
        {
            RECT r = {};
            if (::SendMessageW(h, RB_GETRECT, i, reinterpret_cast<LPARAM>(&r)) && r.right > widest)
                widest = r.right;
        }
        request->cx = widest;
        request->cy = static_cast<int32_t>(::SendMessageW(h, RB_GETBARHEIGHT, 0, 0));
    }

    bool OnWndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // The rebar's own notifications reach it reflected from its parent.
        if (msg == YX_QUI_OCM_NOTIFY)
        {
            NMHDR* nm = reinterpret_cast<NMHDR*>(lp);
            // Only what comes from this rebar itself; notifications of the bands' children take
            // the container's way below.
            if (nm && nm->hwndFrom == m_wnd.Get() && OnRebarNotify(nm, result))
                return true;
        }
        return CContainer::OnWndMessage(msg, wp, lp, result);
    }

    // These three only count, for GetRebarCounter; no decision here depends on them.
    int textWrites = 0;
    int childSizes = 0;
    int chevrons = 0;

private:
    DWORD ExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_wnd.Get(), GWL_EXSTYLE)); }

    bool OnRebarNotify(NMHDR* nm, LRESULT& result)
    {
        switch (nm->code)
        {
        case static_cast<UINT>(RBN_CHEVRONPUSHED):
        {
            ++chevrons;
            NMREBARCHEVRON* ch = reinterpret_cast<NMREBARCHEVRON*>(nm);
            CGuiItem* c = m_item->GetChild(ch->wID);
            // The chevron belongs to the band, but only its child knows what did not fit, so the
            // notification is passed on to it and its answer returned.
            HWND w = c && c->GetClass() ? c->GetClass()->GetHwnd() : nullptr;
            result = w ? ::SendMessageW(w, WM_NOTIFY, nm->idFrom, reinterpret_cast<LPARAM>(nm)) : 0;
            return true;
        }
        case static_cast<UINT>(RBN_CHILDSIZE):
        {
            ++childSizes;
            // Before all children are loaded the rebar's own rectangle stands.
            if (!m_loaded)
                return false;
            NMREBARCHILDSIZE* cs = reinterpret_cast<NMREBARCHILDSIZE*>(nm);
            CGuiItem* c = m_item->GetChild(cs->wID);
            if (!c)
                return false;
            int32_t cx = cs->rcChild.right - cs->rcChild.left, cy = cs->rcChild.bottom - cs->rcChild.top;
            // During a drag the child takes the rebar's size as it is, which is quick. Otherwise
            // it is measured with that size and may settle on another.
            if (m_dragging)
                c->SetSize(cx, cy, false);
            else
            {
                CGuiLayoutRequest r = {c, cx, cy, 0, 0, YX_QUI_REQ_FIXED};
                c->Measure(&r, false);
                c->SetSize(r.cx, r.cy, false);
            }
            // The size the child really took goes back to the rebar, which places the window by
            // this rectangle.
            cs->rcChild.right = cs->rcChild.left + c->size.cx;
            cs->rcChild.bottom = cs->rcChild.top + c->size.cy;
            result = 0;
            return true;
        }
        case static_cast<UINT>(RBN_HEIGHTCHANGE):
            result = 0;
            return true;
        case static_cast<UINT>(RBN_BEGINDRAG):
            m_dragging = true;
            result = 0;
            return true;
        case static_cast<UINT>(RBN_ENDDRAG):
            m_dragging = false;
            // The layout was held back during the drag and is made up for now, as the bar's height
            // may have changed.
            m_item->InvalidateLayout();
            result = 0;
            return true;
        }
        return false;
    }

    bool m_loaded = false;
    bool m_dragging = false;
    bool m_sizing = false;
};

// --- splitter ---------------------------------------------------------------------

class CSplitter;

// The grip between a splitter's panes.
using CGripWnd = COwnedWnd<CSplitter>;
template <>
bool CGripWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

// Two panes with a grip between them that the user drags.
class CSplitter : public CGuiItemClassBase
{
public:
    CSplitter() : m_grip(this) {}
    ~CSplitter() override
    {
        // One reference from GetCursor; there is none if no grip was made.
        if (m_cursor)
            m_cursor->Release();
    }

    HRESULT OnChildrenLoaded() override
    {
        uint32_t n = m_item->GetChildCount();
        // The methods below rely on exactly two panes, so another number is reported and the
        // children are brought to two.
        if (n != 2)
        {
            CGuiLog(m_item->GetHost(), YX_LOG_WARNING, L"Splitter should contain only 2 items instead of current %u, truncated",
                    n);
            HRESULT hr = m_item->SetChildCount(2, false);
            if (FAILED(hr))
                return hr;
        }
        // More than one column means panes side by side: the grip then stands upright and moves
        // along x.
        m_horizontal = m_item->GetArrangeColumns(2) > 1;
        // Half the width of a window frame and one more: a frame of 4 gives a grip of 3.
        m_thickness = m_horizontal ? ::GetSystemMetrics(SM_CXFRAME) / 2 + 1 : ::GetSystemMetrics(SM_CYFRAME) / 2 + 1;
        CGuiItem* second = m_item->GetChild(1);
        // The second pane is moved by the grip's thickness, which leaves the gap the grip is
        // placed in.
        if (m_horizontal)
            second->shift.left = m_thickness;
        else
            second->shift.top = m_thickness;
        HWND parent = nullptr;
        for (CGuiItem* p = m_item->GetParent(); p && !parent; p = p->GetParent())
            if (p->GetClass())
                parent = p->GetClass()->GetHwnd();
        // Without a window above there is nothing to put the grip in; the panes are still laid
        // out, only they cannot be dragged.
        if (!parent)
            return S_OK;
        HRESULT hr = m_grip.Create(L"SplitterGrip", parent, RECT{0, 0, 0, 0}, L"", WS_CHILD | WS_VISIBLE);
        if (FAILED(hr))
            return hr;
        if (YxQuellixEngineWin* win = GetEngineWin())
            m_cursor = win->GetCursor(m_horizontal ? 32644 : 32645);
        return S_OK;
    }
    void DestroyWindow() override { m_grip.DestroyWindow(); }
    void Update(uint32_t flags) override
    {
        CGuiItemClassBase::Update(flags);
        // Both passes matter: the panes may have moved, or one of them may have been shown or
        // hidden.
        if ((flags & (YX_QUI_PASS_PLACEMENT | YX_QUI_PASS_VISIBLE)) && m_grip.Get() && m_item->GetChildCount() == 2)
            PlaceGrip();
    }
    uint32_t GetStateKind() override { return YX_VALKIND_I32; }
    HRESULT GetState(YX_VAL* v) override
    {
        HRESULT hr = v->ChangeKind(YX_VALKIND_I32);
        if (FAILED(hr))
            return hr;
        // The state is the length of the first pane, so one stored earlier can be set again and
        // puts the grip where it was.
        v->data.i32 = Position();
        return S_OK;
    }
    HRESULT SetState(YX_VAL* v) override
    {
        YX_VAL i(YX_VALKIND_I32);
        if (!IntValueAs(v, YX_VALKIND_I32, &i))
            return E_INVALIDARG;
        // A stored position may come from a larger window, so it is cut to the present size.
        Apply(Clamp(i.data.i32));
        return S_OK;
    }

    HWND GetGrip() const { return m_grip.Get(); }
    int Thickness() const { return m_thickness; }
    bool IsHorizontal() const { return m_horizontal; }

    // The size of the first pane along the axis.
    int32_t Position() const
    {
        CGuiItem* first = m_item->GetChild(0);
        return first ? (m_horizontal ? first->size.cx : first->size.cy) : 0;
    }
    int32_t Clamp(int32_t pos) const
    {
        // The first pane can take all but the grip: at a length of 300 and a thickness of 3 the
        // position lies between 0 and 297. If there is less room than the grip needs, it is 0.
        int32_t limit = (m_horizontal ? m_item->size.cx : m_item->size.cy) - m_thickness;
        return std::max<int32_t>(0, std::min<int32_t>(pos, std::max<int32_t>(limit, 0)));
    }
    void Apply(int32_t pos)
    {
        CGuiItem* first = m_item->GetChild(0);
        if (!first)
            return;
        // The first pane keeps the position as its fixed length; the other takes the rest.
        if (m_horizontal)
            first->minimum.cx = first->maximum.cx = pos;
        else
            first->minimum.cy = first->maximum.cy = pos;
        first->InvalidateLayout();
        // The top item is given the size it already has, which lays out the tree again at once and
        // not with the next update.
        CGuiItem* top = m_item->GetTop();
        top->SetSize(top->size.cx, top->size.cy, false);
    }

    bool OnGripMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
    {
        switch (msg)
        {
        case WM_LBUTTONDOWN:
        {
            ::SetCapture(m_grip.Get());
            // The parts are read as signed, since a captured mouse can lie left of or above the
            // grip. Screen coordinates are used because the grip moves along during the drag, and
            // coordinates relative to it would shift with it.
            POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            ::ClientToScreen(m_grip.Get(), &pt);
            m_dragStart = pt;
            m_startPos = m_pos = Position();
            m_dragging = true;
            // Nothing is open yet: a click without a movement must not lay anything out on
            // release.
            m_applied = true;
            result = 0;
            return true;
        }
        case WM_MOUSEMOVE:
            // All three are asked, so that a drag whose button or capture was lost elsewhere does
            // not go on.
            if (m_dragging && (wp & MK_LBUTTON) && ::GetCapture() == m_grip.Get())
            {
                POINT pt = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
                ::ClientToScreen(m_grip.Get(), &pt);
                int32_t moved = m_horizontal ? pt.x - m_dragStart.x : pt.y - m_dragStart.y;
                // Worked out from where the drag began and not from the last step, so a mouse that
                // went beyond the end and comes back meets the grip where it left it.
                int32_t pos = Clamp(m_startPos + moved);
                if (pos != m_pos)
                {
                    m_pos = pos;
                    YxQuellixEngineWin* win = GetEngineWin();
                    // With full dragging the panes follow each movement; without it only the
                    // position is noted, and the layout is done once, on release.
                    if (win && (win->GetFlags() & YX_QUIWIN_DRAG_FULL))
                    {
                        Apply(pos);
                        m_applied = true;
                    }
                    else
                        m_applied = false;
                }
            }
            result = 0;
            return true;
        case WM_LBUTTONUP:
            if (m_dragging)
            {
                m_dragging = false;
                ::ReleaseCapture();
                // Only a position that was not shown during the drag has to be applied now.
                if (!m_applied)
                    Apply(m_pos);
            }
            result = 0;
            return true;
        // Only over the grip itself; the fallback is used if the engine gave no cursor.
        case WM_SETCURSOR:
            if (LOWORD(lp) == HTCLIENT)
            {
                ::SetCursor(m_cursor ? m_cursor->Get() : ::LoadCursorW(nullptr, m_horizontal ? IDC_SIZEWE : IDC_SIZENS));
                result = TRUE;
                return true;
            }
            break;
        }
        return false;
    }

private:
    void PlaceGrip()
    {
        CGuiItem* a = m_item->GetChild(0);
        CGuiItem* b = m_item->GetChild(1);
        // The grip goes as soon as one pane is hidden, since there is nothing to divide then.
        bool shown = m_item->IsShown() && a->IsVisible() && b->IsVisible();
        POINT o = {m_item->pos.x, m_item->pos.y};
        // Positions are relative to the parent item, while the grip is placed in a window. So the
        // offsets of the windowless parents are added, up to the first one that has a window.
        for (CGuiItem* p = m_item->GetParent(); p && !(p->GetClass() && p->GetClass()->GetHwnd()); p = p->GetParent())
        {
            o.x += p->pos.x;
            o.y += p->pos.y;
        }
        RECT r;
        // The grip fills the gap behind the first pane and covers the splitter's whole length
        // across. With a first pane 120 wide at 0 and a thickness of 3 it reaches from 120 to 123.
        if (m_horizontal)
            r = RECT{o.x + a->pos.x + a->size.cx, o.y, o.x + a->pos.x + a->size.cx + m_thickness, o.y + m_item->size.cy};
        else
            r = RECT{o.x, o.y + a->pos.y + a->size.cy, o.x + m_item->size.cx, o.y + a->pos.y + a->size.cy + m_thickness};
        ::SetWindowPos(m_grip.Get(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_NOZORDER | SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    }

    CGripWnd m_grip;
    YxQuellixEngineWin::Cursor* m_cursor = nullptr;
    bool m_horizontal = true;
    int m_thickness = 3;
    bool m_dragging = false;
    // False while the drag has a position that the panes do not show yet.
    bool m_applied = true;
    POINT m_dragStart = {0, 0};
    int32_t m_startPos = 0;
    int32_t m_pos = 0;
};

template <>
bool CGripWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    if (m_owner->OnGripMessage(msg, wp, lp, result))
        return true;
    return YxWnd::OnMessage(msg, wp, lp, result);
}

template <class T>
T* As(CGuiItemClassBase* cls)
{
    return dynamic_cast<T*>(cls);
}

// --- link markup ---------------------------------------------------------------------

void WalkMarkup(const pugi::xml_node& node, std::wstring* plain, std::vector<CGuiTextRange>* ranges, bool* any,
                int depth)
{
    // Bounds the recursion, so markup nested very deeply cannot use up the stack; what lies below
    // is left out.
    if (depth > 64)
        return;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
        {
            const char* t = c.value();
            int n = ::MultiByteToWideChar(CP_UTF8, 0, t, -1, nullptr, 0);
            // The count includes the end mark, so 1 is an empty text. The mark is cut off again
            // below.
            if (n > 1)
            {
                std::wstring w(static_cast<size_t>(n), L'\0');
                ::MultiByteToWideChar(CP_UTF8, 0, t, -1, &w[0], n);
                w.resize(static_cast<size_t>(n - 1));
                *plain += w;
            }
        }
        else if (c.type() == pugi::node_element)
        {
            bool isLink = std::strcmp(c.name(), "a") == 0;
            bool isFmt = std::strcmp(c.name(), "fmt") == 0;
            // The index is kept and not a reference: links inside this element can make the vector
            // grow and move its ranges.
            size_t index = ranges->size();
            uint32_t start = static_cast<uint32_t>(plain->size());
            if (isLink || isFmt)
            {
                // Entered before the content is walked, so the ranges are in the order of their
                // start, the outer one first. The end is not known yet and is set after the walk.
                CGuiTextRange range{start, start, isLink, nullptr};
                if (isFmt)
                {
                    // The format gets a small document of its own, because the parsed one ends
                    // with CGuiParseLinkText while the ranges go on living with the caller.
                    range.format = std::make_shared<pugi::xml_document>();
                    pugi::xml_node copy = range.format->append_child("fmt");
                    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
                        copy.append_attribute(a.name()).set_value(a.value());
                }
                ranges->push_back(std::move(range));
                *any = true;
            }
            // Elements with other names leave no range; their tags vanish and their text stays.
            WalkMarkup(c, plain, ranges, any, depth + 1);
            if (isLink || isFmt)
                (*ranges)[index].end = static_cast<uint32_t>(plain->size());
        }
    }
}

}  // namespace

bool CGuiParseLinkText(const wchar_t* text, std::wstring* plain, std::vector<CGuiTextRange>* ranges)
{
    // plain is the unchanged text from the start, so each early return leaves the caller with
    // something to show.
    plain->assign(text ? text : L"");
    ranges->clear();
    // Most texts have no tag and are spared the parser here.
    if (!text || !std::wcschr(text, L'<'))
        return false;
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    // A text is not a document by itself: the added root element makes one of it, whatever mixture
    // of words and tags it holds.
    std::string utf8 = "<z>";
    std::string body(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &body[0], n, nullptr, nullptr);
    body.resize(static_cast<size_t>(n - 1));
    utf8 += body;
    utf8 += "</z>";
    pugi::xml_document doc;
    // parse_ws_pcdata keeps a text of blanks only, such as the space between two links, which the
    // parser would drop otherwise.
    unsigned opts = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata | pugi::parse_wconv_attribute;
    if (!doc.load_buffer(utf8.data(), utf8.size(), opts, pugi::encoding_utf8))
        return false;
    // Collected in locals and handed over at the end, so a text that has tags but no link or
    // format is still shown as it stands.
    std::wstring out;
    std::vector<CGuiTextRange> found;
    bool any = false;
    WalkMarkup(doc.child("z"), &out, &found, &any, 0);
    if (!any)
        return false;
    *plain = out;
    *ranges = found;
    return true;
}

bool CGuiTextMayCarryMarkup(CGuiItem* item) { return TextMayCarryMarkup(item); }

namespace {

// The onclick text of the link (the "a" element) of the index, in document order.
bool LinkOnClickOf(const wchar_t* text, uint32_t index, std::string* onclick)
{
    onclick->clear();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text ? text : L"", -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    std::string body(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text ? text : L"", -1, &body[0], n, nullptr, nullptr);
    body.resize(static_cast<size_t>(n - 1));
    // Wrapped and parsed just as in CGuiParseLinkText, so both see the same elements in the same
    // order.
    std::string utf8 = "<z>" + body + "</z>";
    pugi::xml_document doc;
    unsigned opts = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata | pugi::parse_wconv_attribute;
    if (!doc.load_buffer(utf8.data(), utf8.size(), opts, pugi::encoding_utf8))
        return false;
    struct Finder : pugi::xml_tree_walker
    {
        uint32_t wanted = 0, seen = 0;
        pugi::xml_node found;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() != pugi::node_element || std::strcmp(node.name(), "a") != 0)
                return true;
            // Counts the links from 0 in the order of the text; returning false ends the walk at
            // the one wanted.
            if (seen++ == wanted)
            {
                found = node;
                return false;
            }
            return true;
        }
    } finder;
    finder.wanted = index;
    doc.child("z").traverse(finder);
    if (!finder.found)
        return false;
    *onclick = finder.found.attribute("onclick").value();
    // An empty onclick counts as none, so the caller falls back on the item's click.
    return !onclick->empty();
}

}  // namespace

HRESULT CGuiRunLinkOnClick(CGuiItem* item, const wchar_t* text, uint32_t index)
{
    // Only markup of the layouts and localisation files is ever compiled:
    // a text made of outside data was shown as it stands and has no links.
    if (!item || !TextMayCarryMarkup(item))
        return S_FALSE;
    std::string onclick;
    // S_FALSE means that there is no script to run, which callers answer with the item's own
    // click.
    if (!LinkOnClickOf(text, index, &onclick))
        return S_FALSE;
    CGuiTreeHost* host = item->GetHost();
    IYxLuaScript* script = host ? host->GetScript() : nullptr;
    YxQuellixEngineLoop* loop = host ? host->GetLoop() : nullptr;
    // The script engine and the loop both come from the host; an item outside a tree that runs has
    // neither.
    if (!script || !loop)
        return YX_E_INVALID_STATE;
    YxP<IYxLuaChunk> chunk;
    // Compiled now and run later: a mistake in the script is returned to the caller at once, and
    // only the finished chunk waits in the loop.
    HRESULT hr = script->Compile(chunk.GetAddressOf(), onclick.c_str(), static_cast<uint32_t>(onclick.size()),
                                 L"textlink:onclick", YX_LUACOMPILE_OWN_ENV);
    if (FAILED(hr))
        return hr;
    // After the control's notification has returned, as a click of an item:
    // the tree stays while it waits.
    YxP<IYxQuellixTop> hold(item->GetTopObject(), true);
    // The chunk and the tree are held by the call itself. The item is a bare pointer, which is
    // good because hold keeps the tree it belongs to.
    return loop->PostCall([item, hold, chunk]() {
        CGuiScriptExecCtxImpl ctx(item, nullptr);
        chunk->Run(YX_OBJOP_GET, nullptr, static_cast<IYxDispNameResolver*>(&ctx));
    });
}

std::wstring CGuiEscapeLinkText(const wchar_t* text)
{
    std::wstring out;
    // Only the three characters that mean something in element text are replaced. Quotes stay, as
    // none of this text is put into an attribute. A null text gives an empty result.
    for (const wchar_t* p = text ? text : L""; *p; ++p)
    {
        if (*p == L'<')
            out += L"&lt;";
        else if (*p == L'>')
            out += L"&gt;";
        else if (*p == L'&')
            out += L"&amp;";
        else
            out += *p;
    }
    return out;
}

namespace {

template <class T>
CGuiItemClassBase* NewControl(const char*)
{
    // The type is of no use to these classes; the parameter is there so that all makers fit one
    // table.
    return new (std::nothrow) T;
}

CGuiItemClassBase* NewEdit(const char* type)
{
    CEdit* e = new (std::nothrow) CEdit;
    // "ml" makes the edit multi-line. It is set here because Init, which the caller runs later,
    // picks the window's style from it.
    if (e)
        e->SetFlags(std::strcmp(type, "ml") == 0 ? 1u : 0u);
    return e;
}

// A class name, whether a "rich" type rules it out, and how to make the class.
struct ControlMaker
{
    const char* name;
    // True for a class that has no rich form here: with the type "rich" the row does not match,
    // and the E_NOTIMPL lets the caller look elsewhere.
    bool notRich;
    CGuiItemClassBase* (*make)(const char* type);
};

const ControlMaker kControlMakers[] = {
    {"button", false, NewControl<CButton>},     {"check", false, NewControl<CCheck>},
    {"radio", false, NewControl<CRadio>},       {"combo", false, NewControl<CCombo>},
    {"edit", true, NewEdit},                    {"progress", false, NewControl<CProgress>},
    {"separator", false, NewControl<CSeparator>}, {"statusbar", false, NewControl<CStatusBar>},
    {"text", true, NewControl<CText>},          {"list", false, NewControl<CList>},
    {"tree", false, NewControl<CTree>},         {"panel", false, NewControl<CPanel>},
    {"group", false, NewControl<CGroup>},       {"tab", false, NewControl<CTab>},
    {"splitter", false, NewControl<CSplitter>}, {"rebar", false, NewControl<CRebar>},
    {"enum", false, NewControl<CEnum>},         {"image", false, NewControl<CImageItem>},
};

}  // namespace

HRESULT CGuiCreateControlClass(CGuiItem* item, const char* className, const char* type, CGuiItemClassBase** out)
{
    *out = nullptr;
    const char* name = className ? className : "";
    const char* t = type ? type : "";
    const ControlMaker* maker = nullptr;
    // The names differ from one another, so the order of the table does not matter.
    for (const ControlMaker& m : kControlMakers)
        if (std::strcmp(name, m.name) == 0 && !(m.notRich && std::strcmp(t, "rich") == 0))
        {
            maker = &m;
            break;
        }
    if (!maker)
        return E_NOTIMPL;
    CGuiItemClassBase* cls = maker->make(t);
    (void)item;
    if (!cls)
        return E_OUTOFMEMORY;
    *out = cls;
    // The class is only made: attaching it to the item, naming it and calling Init are left to the
    // caller, as CRadio::Init does it for its enum.
    return S_OK;
}

const char* CGuiControlKindName(CGuiItemClassBase* cls)
{
    // These three do not derive from CCtl and so have no Kind to look up; they are tested by type
    // before the table is used. Any other class gives null.
    if (dynamic_cast<CEnum*>(cls))
        return "CItemClass_Enum";
    if (dynamic_cast<CImageItem*>(cls))
        return "CItemClass_Image";
    if (dynamic_cast<CSplitter*>(cls))
        return "CItemClass_Splitter";
    CCtl* c = dynamic_cast<CCtl*>(cls);
    return c ? kKindNames[c->GetKindId()] : nullptr;
}

namespace CGuiCtl {

bool SetPasswordVisible(CGuiItemClassBase* cls, bool visible, bool byUser)
{
    CEdit* e = As<CEdit>(cls);
    // The caller's word or a user action now being handled is enough to show the password. Any
    // class but an edit gives false.
    return e && e->SetPasswordVisible(visible, byUser || g_userAction > 0);
}

bool GetPasswordVisible(CGuiItemClassBase* cls)
{
    CEdit* e = As<CEdit>(cls);
    return e && e->IsPasswordVisible();
}

HWND GetHelper(CGuiItemClassBase* cls, int slot)
{
    CEdit* e = As<CEdit>(cls);
    return e ? e->GetHelper(slot) : nullptr;
}

bool HelperStep(CGuiItemClassBase* cls, int delta, bool horizontal)
{
    CEdit* e = As<CEdit>(cls);
    return e && e->HelperStep(delta, horizontal);
}

HRESULT SetComboKind(CGuiItemClassBase* cls, bool ex)
{
    CCombo* c = As<CCombo>(cls);
    // Makes the native window anew if the kind changes, so handles of it held elsewhere end here.
    return c ? c->SetKind(ex) : E_NOINTERFACE;
}

bool SetMarquee(CGuiItemClassBase* cls, bool on)
{
    CProgress* p = As<CProgress>(cls);
    return p && p->SetMarquee(on);
}

HWND GetLinkWindow(CGuiItemClassBase* cls)
{
    // A text is itself the link window while it shows links, whereas a box has a child for them;
    // either one gives null if its text has no links.
    if (CText* t = As<CText>(cls))
        return t->IsLink() ? t->GetHwnd() : nullptr;
    if (CBoxBase* b = As<CBoxBase>(cls))
        return b->GetLink();
    return nullptr;
}

bool InUserAction() { return g_userAction > 0; }

HWND GetSplitterGrip(CGuiItemClassBase* cls, int* thickness)
{
    CSplitter* s = As<CSplitter>(cls);
    // Set in each case, to 0 for a class that is no splitter, so the caller need not prepare it.
    if (thickness)
        *thickness = s ? s->Thickness() : 0;
    return s ? s->GetGrip() : nullptr;
}

bool GetListGroups(CGuiItemClassBase* cls, std::vector<int>* rowGroups, std::vector<std::wstring>* headers)
{
    // Only the list view is answered for; a tree or a combo box shares the same core but gives
    // false, and both results stay untouched.
    CList* l = As<CList>(cls);
    if (!l)
        return false;
    *rowGroups = l->RowGroups();
    *headers = l->GroupHeaders();
    return true;
}

int GetRebarCounter(CGuiItemClassBase* cls, int which)
{
    CRebar* r = As<CRebar>(cls);
    if (!r)
        return -1;
    // 0 is the texts written to bands, 1 the child-size notifications, anything else the chevrons.
    // -1 marks a class that is no rebar.
    return which == 0 ? r->textWrites : which == 1 ? r->childSizes : r->chevrons;
}

}  // namespace CGuiCtl
