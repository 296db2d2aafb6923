/*
 * Ties a top window to the item that heads its tree: Init creates the dialog, Update brings icons,
 * font, style, size and position in line with the item, and the host methods at the end answer the
 * window's questions from the item's scripts and layout. Closing goes from CloseWith or Close into
 * the window, which calls back for onclose, saving, onclosed and the posted removal. Sizes flow
 * both ways, so m_offering and m_placing mark which side is at work and keep the two from
 * answering each other. Most methods test the item or the window first, as either may be absent.
 */
#include "Win/WindowItem.h"
#include "ScriptFace.h"

#include "EngineHost.h"
#include "EngineWin.h"
#include "Item.h"
#include "ItemPath.h"
#include "MsgLoop.h"
#include "Quellix.h"
#include "Remembered.h"
#include "Win/ImagesWin.h"
#include "Win/TextFormat.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Posted to the window by OnSubtreeCreated: "onview" runs once the window is
// up and the script that loaded it has gone on.
const UINT kOnViewMsg = WM_APP + 0x160;

const YX_DISP_PARAM kCloseParams[] = {{"RetVal", YX_VALKIND_EMPTY, YX_DISP_PARAM_IN}};

}  // namespace

// The script face of the window: its member Close.
class CItemClass_WindowBase_Script : public CGuiScriptFace
{
    YX_DISP_CLASS(CItemClass_WindowBase_Script)

public:
    // The script object holds a reference to the window item until its destructor, so a script may
    // keep Close longer than the tree keeps the item.
    explicit CItemClass_WindowBase_Script(CItemClass_Window* owner) : m_owner(owner) { owner->AddRef(); }
    HRESULT _DispFunc_Close(uint32_t, YX_VAL* v, YX_VALOP, YX_STGCOPY_CTX*)
    {
        // The script gets S_OK even when onclose cancelled or the window was already closed;
        // CloseWith's answer is dropped here.
        m_owner->CloseWith(&v[0]);
        return S_OK;
    }

private:
    virtual ~CItemClass_WindowBase_Script() { m_owner->Release(); }
    CItemClass_Window* m_owner;
};

YX_DISP_TABLE(CItemClass_WindowBase_Script, 2, YX_DISP_ROOT)
YX_DISP_MEMBER(CItemClass_WindowBase_Script, Close, kCloseParams)

// --- the window ---------------------------------------------------------------------------

bool CItemClass_Window::Wnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    switch (msg)
    {
    case WM_COMMAND:
    {
        // A child control's notification goes back to the control.
        HWND control = reinterpret_cast<HWND>(lp);
        // lParam is the control's handle, and zero for a menu or accelerator command. Only handles
        // that YxWnd knows get the message back; a foreign control's notification goes on to the
        // base handling.
        if (control && control != Get() && YxWnd::FromHandle(control))
        {
            result = ::SendMessageW(control, YX_QUI_OCM_COMMAND, wp, lp);
            return true;
        }
        break;
    }
    case WM_NOTIFY:
    {
        const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
        if (nm && nm->hwndFrom != Get() && YxWnd::FromHandle(nm->hwndFrom))
        {
            // The control's own answer becomes the result, because some notifications ask a
            // question through their return value.
            result = ::SendMessageW(nm->hwndFrom, YX_QUI_OCM_NOTIFY, wp, lp);
            return true;
        }
        break;
    }
    case WM_SETFONT:
        // Kept here as well: the dialog class answers WM_GETFONT only with a
        // font its template named.
        m_font = reinterpret_cast<HFONT>(wp);
        break;
    case WM_GETFONT:
        if (m_font)
        {
            result = reinterpret_cast<LRESULT>(m_font);
            return true;
        }
        break;
    case kOnViewMsg:
        if (CGuiItem* item = m_owner->GetItem())
        {
            // The script may close the window and let its tree go, so the item is held until
            // RunAttr has returned.
            YxP<CGuiItemClassBase> hold(m_owner, true);
            item->RunAttr("onview", false, nullptr, nullptr);
        }
        result = 0;
        return true;
    }
    return CQuellixTopWindow::OnMessage(msg, wp, lp, result);
}

// --- the class ----------------------------------------------------------------------------

CItemClass_Window::CItemClass_Window() : m_wnd(this, this)
{
    m_winStd.owner = this;
    m_part.owner = this;
}

CItemClass_Window::~CItemClass_Window() { DestroyWindow(); }

HRESULT CItemClass_Window::Create(CGuiItemClassBase** out)
{
    *out = new (std::nothrow) CItemClass_Window();
    return *out ? S_OK : E_OUTOFMEMORY;
}

CGuiTop* CItemClass_Window::GetTopObject() { return m_item ? m_item->GetTopObject() : nullptr; }

void* CItemClass_Window::QueryImpl(const char* name)
{
    // The cast to the base comes before the conversion to void*, which forgets the type: a caller
    // can only turn the pointer back into the type it was made from.
    if (strcmp(name, YX_QUI_IMPL_WINSTD) == 0)
        return static_cast<CGuiClassPart*>(&m_winStd);
    if (strcmp(name, YX_QUI_IMPL_WINMODAL) == 0 || strcmp(name, YX_QUI_IMPL_WINDOWBASE) == 0 ||
        strcmp(name, YX_QUI_IMPL_TOPBASE) == 0)
        return &m_part;
    return nullptr;
}

HWND CItemClass_Window::OwnerWindow() const
{
    // The window of the item that loaded this one (perhaps another
    // program's), or the nearest ancestor of it that has one.
    CGuiTop* top = m_item ? m_item->GetTopObject() : nullptr;
    // The search goes up the parents first. At the head of a tree it crosses to the item that
    // loaded that tree, so nested loads are followed until a window turns up or the links end.
    for (CGuiItem* at = top ? top->GetLink() : nullptr; at;)
    {
        if (at->GetClass() && at->GetClass()->GetHwnd())
        {
            // A control's window (a dialog opened by its button) stands for
            // the top-level window it lives in: that is what stays disabled.
            HWND h = at->GetClass()->GetHwnd();
            HWND root = (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? ::GetAncestor(h, GA_ROOT) : nullptr;
            return root ? root : h;
        }
        if (CGuiItem* parent = at->GetParent())
            at = parent;
        else
            at = at->GetTopObject() ? at->GetTopObject()->GetLink() : nullptr;
    }
    return nullptr;
}

bool CItemClass_Window::HasOffset() const
{
    return m_item && (m_item->FindDefAttr("offset.left") || m_item->FindDefAttr("offset.top"));
}

void CItemClass_Window::Trace(const wchar_t* what)
{
    CGuiLog(m_traceHost, YX_LOG_NOTE, L"Top item \"%s\" of class \"%s\" %s", YxStrOrEmptyW(m_traceEid.GetBuffer()),
            YxStrOrEmptyW(m_traceClass.GetBuffer()), what);
}

HRESULT CItemClass_Window::Init()
{
    // Only a head item is accepted; the error leaves before anything is traced or created.
    if (!m_item || m_item->GetParent())
        return YX_E_FILE_CORRUPT;  // a window heads its own tree
    // The destroyed line comes when the item is already gone: what it names is kept.
    m_traceHost = m_item->GetHost();
    m_traceEid.AssignA(m_item->GetDefText("eid"));
    m_traceClass.AssignA(GetClassName());
    Trace(L"created");
    // Set after the "created" line, so that DestroyWindow writes "destroyed" only for a window
    // that was announced, and only once.
    m_traced = true;
    if (dynamic_cast<CGuiEngineHost*>(m_item->GetHost()))
        if (YxQuellixEngine* engine = YxQuellixEngine::GetCurrent())
            YxQuellixTrackItem(engine->GetHost(), YX_QUI_TRACK_SCREEN, m_item, nullptr);
    // Both attributes are read once, when the window is created, since CreateTop takes them as
    // arguments. Without them the window has a border and is not a floating one.
    bool border = m_item->EvalBool("border", true);
    bool inputhook = m_item->EvalBool("inputhook", false);
    HRESULT hr = m_wnd.CreateTop(OwnerWindow(), border, inputhook);
    if (FAILED(hr))
        return hr;
    HWND h = m_wnd.Get();
    if (YxQuellixEngineWin* win = GetEngineWin())
        if (win->GetMessageFont())
            ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(win->GetMessageFont()->Get()), FALSE);
    // The icons of the window that loaded this one, until "image" says otherwise.
    CGuiTop* top = m_item->GetTopObject();
    CGuiItem* link = top ? top->GetLink() : nullptr;
    // Unlike OwnerWindow this looks only at the tree that directly loaded this one, and only when
    // a window of this class heads it. m_imageSet stays false, so the first "image" of this
    // window's own is applied even if it is the same object.
    if (CItemClass_Window* from = link && link->GetTop() ? dynamic_cast<CItemClass_Window*>(link->GetTop()->GetClass())
                                                          : nullptr)
    {
        m_bigIcon = from->m_bigIcon;
        m_smallIcon = from->m_smallIcon;
        m_image = from->m_image;
        ::SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon ? m_bigIcon->GetIcon() : nullptr));
        ::SendMessageW(h, WM_SETICON, ICON_SMALL,
                       reinterpret_cast<LPARAM>(m_smallIcon ? m_smallIcon->GetIcon() : nullptr));
    }
    return S_OK;
}

HRESULT CItemClass_Window::CompileAttrsPost(CGuiItem* item)
{
    static const struct
    {
        const char* name;
        uint32_t kind;
    } kLate[] = {
        {"rememberScopeId", YX_QUI_ATTR_EXPRESSION},
        {"onview", YX_QUI_ATTR_STATEMENTS},
        {"onclosed", YX_QUI_ATTR_STATEMENTS},
    };
    for (const auto& a : kLate)
    {
        // Absent attributes are skipped, as are those compiled earlier; the first one that fails
        // to compile ends the pass with its error.
        if (!item->FindDefAttr(a.name) || item->IsAttrCompiled(a.name))
            continue;
        HRESULT hr = item->CompileAttr(a.name, a.kind, false);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

namespace {

// The image id of an icon attribute ("icon.small"): its literal text, or what
// a script gives, as UTF-8; empty when absent.
YxStrA IconIdOf(CGuiItem* item, const char* name)
{
    YX_VAL v(YX_VALKIND_STRA_REF);
    bool found = false;
    item->EvalAttr(name, true, &v, nullptr, &found);
    YxStrA id;
    // A missing attribute gives an empty id, for which YxQuellixSetWindowIcons uses its default
    // image.
    if (!found)
        return id;
    // Text is taken as it is. Any other kind goes through YxValAssign below, and one that cannot
    // become a string leaves the id empty.
    if (v.GetKind() == YX_VALKIND_STRA_REF || v.GetKind() == YX_VALKIND_STRA)
    {
        YxStrPieceA piece;
        piece.Set("", 0);
        piece.SetFromVal(v, true);
        id.Assign(piece.m_p, piece.GetLength());
        return id;
    }
    YX_VAL text(YX_VALKIND_STRA);
    if (v.GetKind() && SUCCEEDED(YxValAssign(&text, YX_VALKIND_STRA, &v, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr)) &&
        text.GetKind() == YX_VALKIND_STRA)
        id = text.DetachStrA();
    return id;
}

}  // namespace

void CItemClass_Window::UpdateIcons()
{
    YX_VAL image;
    bool found = false;
    m_item->EvalAttr("image", true, &image, nullptr, &found);
    // Without an "image" attribute the icons taken over in Init stay.
    if (!found)
        return;
    IUnknown* obj = image.GetObj(nullptr);
    if (!obj)
        obj = image.GetDisp(nullptr);
    // The same image object is not sent twice. The two icon ids are read only after this test, so
    // they take effect together with a new image.
    if (m_imageSet && obj == m_image.Get())
        return;
    m_image = YxP<IUnknown>(obj, true);
    m_imageSet = true;
    if (!obj)
        return;
    YxStrA bigId = IconIdOf(m_item, "icon.standart");
    YxStrA smallId = IconIdOf(m_item, "icon.small");
    IYxQuellixWinImage* b = nullptr;
    IYxQuellixWinImage* s = nullptr;
    if (SUCCEEDED(YxQuellixSetWindowIcons(m_wnd.Get(), obj, bigId.GetBuffer(), smallId.GetBuffer(), &b, &s)))
    {
        // The image references handed out are taken over as they are, with no further AddRef. The
        // members keep them because the window goes on using the icon handles after WM_SETICON.
        m_bigIcon.Attach(b);
        m_smallIcon.Attach(s);
    }
}

void CItemClass_Window::UpdateFont()
{
    // A scripted `font` (a shared font of ui.GetFont) for the window and
    // thereby the dialog's own drawing.
    YX_VAL font(YX_VALKIND_UNK);
    bool found = false;
    m_item->EvalAttr("font", true, &font, nullptr, &found);
    if (!found)
        return;
    IUnknown* obj = font.GetObj(nullptr);
    if (!obj)
        obj = font.GetDisp(nullptr);
    YxQuellixEngineWin::Font* f = YxQuellixFontOfObject(obj);
    // An object that is no font leaves the present font in place, and the font already set is not
    // sent again.
    if (!f || obj == m_font.Get())
        return;
    // WM_SETFONT does not pass ownership of the handle, so the font object is held here for as
    // long as the window draws with it.
    m_font = YxP<IUnknown>(obj, true);
    ::SendMessageW(m_wnd.Get(), WM_SETFONT, reinterpret_cast<WPARAM>(f->Get()), TRUE);
}

void CItemClass_Window::Update(uint32_t flags)
{
    if (!m_item || !m_wnd.Get())
        return;
    if (flags & YX_QUI_PASS_VISIBLE)
    {
        UpdateIcons();
        UpdateFont();
    }
    // The base gets the flags without the placement bit, because a top window is placed by
    // ApplyPlacement, from its own offset or centred, and not by its parent.
    CGuiItemClassBase::Update(flags & ~YX_QUI_PASS_PLACEMENT);
    if ((flags & YX_QUI_PASS_PLACEMENT) && !m_placing)
    {
        // SetWindowPos sends its messages before it returns, so a placement pass could start
        // inside this one; the flag turns such a pass away. The children are moved after the
        // window has its new size.
        m_placing = true;
        ApplyPlacement();
        CGuiMoveChildrenBatch(m_item);
        m_placing = false;
    }
}

void CItemClass_Window::ApplyPlacement()
{
    HWND h = m_wnd.Get();
    if (!m_wnd.IsOpen() || m_offering)
        return;  // a closed window stays hidden; the user's own size is being applied
    const CGuiLayoutCache& cache = m_item->GetLayoutCache();
    bool resizable = (cache.flags & 3u) != 0;
    // The style is settled before the frame is computed, since a sizing border can change the
    // frame that AdjustWindowRectEx adds.
    YxQuellixUpdateSizingStyle(h, resizable, SIZE{cache.minCx, cache.minCy}, m_item->maximum);

    // The item's size is the client area. For 300 x 200 a frame of 8 left, right and below and 31
    // above gives the rectangle -8, -31, 308, 208, so a window of 316 x 239.
    RECT rc = {0, 0, m_item->size.cx, m_item->size.cy};
    ::AdjustWindowRectEx(&rc, static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(h, GWL_EXSTYLE)));
    SIZE want = {rc.right - rc.left, rc.bottom - rc.top};
    bool offset = HasOffset();
    RECT now;
    ::GetWindowRect(h, &now);
    POINT at = {now.left, now.top};
    if (offset)
    {
        at = m_item->pos;
        int32_t left = 0, top = 0;
        YX_VAL v(YX_VALKIND_I32);
        // An offset that is missing or not an integer counts as 0, so giving only offset.left puts
        // the window at the top edge. Left is scaled on axis 0 and top on axis 1.
        if (m_item->EvalAttr("offset.left", true, &v) == S_OK && v.GetKind() == YX_VALKIND_I32)
            left = v.data.i32;
        v.ResetToKind(YX_VALKIND_I32);
        if (m_item->EvalAttr("offset.top", true, &v) == S_OK && v.GetKind() == YX_VALKIND_I32)
            top = v.data.i32;
        if (CGuiTreeHost* host = m_item->GetHost())
        {
            host->ScaleByDpi(0, &left);
            host->ScaleByDpi(1, &top);
        }
        at = POINT{left, top};
    }
    // The window is touched only when something differs. Without an offset the position is not
    // compared and SWP_NOMOVE is set, so a window the user has moved stays there when its size
    // changes.
    bool sized = now.right - now.left == want.cx && now.bottom - now.top == want.cy;
    bool moved = !offset || (now.left == at.x && now.top == at.y);
    if (!sized || !moved)
        ::SetWindowPos(h, nullptr, at.x, at.y, want.cx, want.cy,
                       SWP_NOZORDER | SWP_NOACTIVATE | (offset ? 0u : static_cast<UINT>(SWP_NOMOVE)));
    // Centring comes after the resize, so it works with the final size, and only while the window
    // is hidden, so a visible one does not jump. A floating window is shown without taking the
    // activation from its owner.
    if (!::IsWindowVisible(h) && m_item->IsShown())
    {
        if (!offset)
            YxQuellixCenterWindow(h);
        ::ShowWindow(h, m_wnd.IsInputHook() ? SW_SHOWNOACTIVATE : SW_SHOW);
    }
}

void CItemClass_Window::ShowMove(bool, const SIZE&, const POINT&)
{
    // The window places itself in its placement update.
}

void CItemClass_Window::OnSubtreeCreated(void*)
{
    HWND h = m_wnd.Get();
    // onclose or a script may have closed the window while the tree was still being built; it is
    // then neither shown nor sent its "onview".
    if (!h || !m_wnd.IsOpen())
        return;
    ::PostMessageW(h, kOnViewMsg, 0, 0);
    ::ShowWindow(h, m_wnd.IsInputHook() ? SW_SHOWNOACTIVATE : SW_SHOW);
}

HRESULT CItemClass_Window::GetValue(YX_VAL* v)
{
    // S_FALSE means that no result was given; the value comes from CloseWith.
    if (!m_result.GetKind())
        return S_FALSE;
    return YxValAssign(v, m_result.GetKind(), &m_result, YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
}

HRESULT CItemClass_Window::ResolveName(const char* name, IYxDisp** out)
{
    *out = nullptr;
    if (strcmp(name, "Close") != 0)
        return E_NOTIMPL;
    *out = new (std::nothrow) CItemClass_WindowBase_Script(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CItemClass_Window::GetState(YX_VAL* v)
{
    if (!m_wnd.Get())
        return S_FALSE;
    return YxQuellixGetWindowState(m_wnd.Get(), v);
}

HRESULT CItemClass_Window::SetState(YX_VAL* v)
{
    if (!m_wnd.Get())
        return E_NOTIMPL;
    if (!v)
        return E_INVALIDARG;
    // Restored hidden when the window is not up yet: the first show shows it.
    return YxQuellixSetWindowState(m_wnd.Get(), v);
}

HRESULT CItemClass_Window::GetText(YxStrW* out)
{
    HWND h = m_wnd.Get();
    if (!h)
        return E_NOTIMPL;
    // The reported length can be larger than the real one, so the buffer is sized by it plus a
    // terminator, while the text's length is taken from what was actually copied.
    int len = ::GetWindowTextLengthW(h);
    std::vector<wchar_t> buf(static_cast<size_t>(len) + 1);
    int got = ::GetWindowTextW(h, buf.data(), len + 1);
    return out->AssignPart(buf.data(), static_cast<UINT>(got < 0 ? 0 : got));
}

void CItemClass_Window::SetText(const wchar_t* text)
{
    if (m_wnd.Get())
        ::SetWindowTextW(m_wnd.Get(), text);
}

void CItemClass_Window::Enable(bool on)
{
    if (m_wnd.Get())
        ::EnableWindow(m_wnd.Get(), on);
}

// Without a window the item counts as enabled.
bool CItemClass_Window::IsEnabled() { return m_wnd.Get() ? ::IsWindowEnabled(m_wnd.Get()) != FALSE : true; }

void CItemClass_Window::Focus()
{
    if (m_wnd.Get())
        ::SetFocus(m_wnd.Get());
}

void CItemClass_Window::DestroyWindow()
{
    if (m_wnd.Get())
    {
        // The hook is taken off while the item can still lead to the loop and the top object that
        // identify it.
        SetKeyboardHook(false);
        m_wnd.DestroyWindow();
    }
    if (m_traced)
    {
        m_traced = false;
        Trace(L"destroyed");
    }
}

bool CItemClass_Window::Close(bool force)
{
    if (!m_wnd.IsOpen())
        return false;
    YxP<CGuiItemClassBase> hold(this, true);  // onclose may let the tree go
    m_wnd.Close(force);
    // True only if this call closed the window: a script's refusal leaves it open, and one already
    // closed returned false above.
    return !m_wnd.IsOpen();
}

bool CItemClass_Window::CloseWith(const YX_VAL* result)
{
    // A given value also makes the close a forced one. Close(5) stores 5 and runs onclose with
    // force true; Close() stores nothing and runs it with force false.
    bool given = result && result->GetKind() != YX_VALKIND_EMPTY;
    if (!m_wnd.IsOpen())
        return false;
    // The result is stored before the close starts, so onclose and onclosed can already read it
    // through GetValue. On a window no longer open the earlier result is kept.
    m_result.Reset();
    if (given)
        YxValAssign(&m_result, result->GetKind(), const_cast<YX_VAL*>(result), YX_OBJOP_SET, YX_DISP_LEVEL, nullptr);
    return Close(given);
}

// --- what the top window asks of its item ------------------------------------------------

bool CItemClass_Window::OnClose(bool force)
{
    if (!m_item)
        return true;
    // prms.force tells the script a forced close from a plain one.
    YxP<IYxPrm> bag, ctxBag;
    YxP<IYxDisp> prms, ctx;
    HRESULT hr = S_OK;
    if (SUCCEEDED(YxPrmCreate(bag.GetAddressOf())))
    {
        if (YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, "force", &hr))
            v->SetBool(force);
        bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(prms.GetAddressOf()));
    }
    // The scripts see {prms: {force}}. If either bag cannot be made the context stays null and
    // onclose runs without it.
    if (prms && SUCCEEDED(YxPrmCreate(ctxBag.GetAddressOf())))
    {
        if (YX_VAL* v = ctxBag->InsertAt(YX_PRM_POS_END, "prms", &hr))
            v->SetDisp(prms.Get());
        ctxBag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(ctx.GetAddressOf()));
    }
    YX_VAL answer;
    HRESULT run = S_OK;
    if (!m_item->RunAttr("onclose", true, &answer, ctx.Get(), false, &run) || FAILED(run))
        return true;  // no script, or one that failed: the close goes on
    // Only a boolean false cancels; a number 0, an empty answer or a string does not.
    return !(answer.GetKind() == YX_VALKIND_BOOL && !answer.GetBool());
}

void CItemClass_Window::SaveRemembered(uint32_t request)
{
    if (m_item)
        m_item->SaveLoadRemembered(request);
}

void CItemClass_Window::OnClosed()
{
    if (m_item)
        m_item->RunAttr("onclosed", false, nullptr, nullptr);
}

void CItemClass_Window::PostUnregister()
{
    CGuiTreeHost* host = m_item ? m_item->GetHost() : nullptr;
    YxQuellixEngineLoop* loop = host ? host->GetLoop() : nullptr;
    CGuiTop* top = m_item ? m_item->GetTopObject() : nullptr;
    if (!loop || !top)
        return;
    // Only a listed tree is let go by the engine; a tree its creator holds
    // goes with its creator's reference.
    for (const auto& listed : loop->GetTops())
        if (listed.Get() == top)
        {
            loop->PostUnregisterTop(top);
            break;
        }
}

void CItemClass_Window::SetKeyboardHook(bool on)
{
    CGuiTreeHost* host = m_item ? m_item->GetHost() : nullptr;
    YxQuellixEngineLoop* loop = host ? host->GetLoop() : nullptr;
    CGuiTop* top = m_item ? m_item->GetTopObject() : nullptr;
    if (!loop || !top)
        return;
    // Setting and removing pass the same pointer for the same tree, so a removal names exactly the
    // owner that the set named.
    IUnknown* owner = static_cast<IYxQuellixTop*>(top);
    if (on)
        loop->SetKeyboardHook(owner);
    else
        loop->RemoveKeyboardHook(owner);
}

bool CItemClass_Window::PreTranslateKey(MSG* msg) { return m_item && m_item->DispatchToSubtree(msg); }

void CItemClass_Window::PaintWindowless(HDC dc)
{
    if (m_item)
        m_item->PaintWindowless(dc, POINT{0, 0}, false);
}

SIZE CItemClass_Window::OfferClientSize(SIZE requested, bool heightFirst)
{
    if (!m_item)
        return requested;
    int32_t cx = requested.cx < 0 ? 0 : requested.cx, cy = requested.cy < 0 ? 0 : requested.cy;
    // An offer equal to the present size changes nothing and skips the layout. A zero part always
    // goes through it: -5 x 120 becomes 0 x 120 and is laid out.
    if (cx && cy && cx == m_item->size.cx && cy == m_item->size.cy)
        return requested;
    // While the flag is set ApplyPlacement returns at once, so the layout cannot resize the window
    // in the middle of the user's drag. The item's size afterwards is what the layout accepted,
    // which may differ from the offer.
    m_offering = true;
    m_item->SetSize(cx, cy, heightFirst);
    m_offering = false;
    return m_item->size;
}
