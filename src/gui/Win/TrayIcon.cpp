/*
 * Keeps one notification-area icon in step with an item's text and image and shows queued notices
 * as its balloons. A hidden popup window is the hub: the shell's callback arrives there,
 * OnIconMessage turns it into a message posted to the same window, and that second message runs
 * the handler. Update remembers the last tip and image and sends the shell just what changed. The
 * queue's head stays in place while its balloon is up and leaves in OnBalloonEnded, which brings
 * on the next. Init has to create the window first, since Update and ShowHead do nothing without
 * it.
 */
#include "Win/TrayIcon.h"
#include "ScriptFace.h"

#include "EngineWin.h"
#include "Item.h"
#include "ItemClasses.h"
#include "Win/ImagesWin.h"
#include "Win/PopupMenu.h"

#include "YxGenI/Prm.h"
#include "YxGenI/Results.h"
#include "YxGenI/SysInfo.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

YxShellNotifyIconFn g_notify = nullptr;

BOOL Notify(DWORD message, NOTIFYICONDATAW* nid)
{
    return g_notify ? g_notify(message, nid) : ::Shell_NotifyIconW(message, nid);
}

}  // namespace

YxShellNotifyIconFn CGuiSetShellNotifyIcon(YxShellNotifyIconFn fn)
{
    YxShellNotifyIconFn old = g_notify;
    g_notify = fn;
    return old;
}

UINT CGuiTaskbarCreatedMessage()
{
    static UINT s_msg = ::RegisterWindowMessageW(L"TaskbarCreated");
    return s_msg;
}

// With n = 64 a text of 63 characters fits whole. One of 70 keeps its first 60, gets dots at 60 to
// 62 and the terminator at 63. A null text counts as empty whatever length says, and a field of no
// characters is left untouched.
void CGuiCopyTruncated(const wchar_t* text, size_t length, wchar_t* field, size_t n)
{
    if (!n)
        return;
    if (!text)
        length = 0;
    if (length + 1 > n)
    {
        size_t keep = n >= 4 ? n - 4 : 0;
        wmemcpy(field, text, keep);
        size_t dots = n - 1 - keep;  // 3, fewer only for fields too small for them
        for (size_t i = 0; i < dots; ++i)
            field[keep + i] = L'.';
        field[n - 1] = 0;
        return;
    }
    if (length)
        wmemcpy(field, text, length);
    field[length] = 0;
}

// The script face of the tray item: its member Close.
class CItemClass_TrayIcon_Script : public CGuiScriptFace
{
    YX_DISP_CLASS(CItemClass_TrayIcon_Script)

public:
    // The reference taken here and dropped in the destructor keeps the item alive for as long as a
    // script holds the Close object.
    explicit CItemClass_TrayIcon_Script(CItemClass_TrayIcon* owner) : m_owner(owner) { owner->AddRef(); }
    HRESULT _DispFunc_Close(uint32_t, YX_VAL*, YX_VALOP, YX_STGCOPY_CTX*) { return m_owner->Close(); }

private:
    virtual ~CItemClass_TrayIcon_Script() { m_owner->Release(); }
    CItemClass_TrayIcon* m_owner;
};

YX_DISP_TABLE(CItemClass_TrayIcon_Script, 2, YX_DISP_ROOT)
YX_DISP_MEMBER_NOPARAMS(CItemClass_TrayIcon_Script, Close)

HRESULT CItemClass_TrayIcon::ResolveName(const char* name, IYxDisp** out)
{
    *out = nullptr;
    if (strcmp(name, "Close") != 0)
        return E_NOTIMPL;
    *out = new (std::nothrow) CItemClass_TrayIcon_Script(this);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CGuiPopupMsgPart::EnqueueBalloon(const CGuiMsgPrms& request) { return owner->EnqueueBalloon(request); }

CItemClass_TrayIcon::CItemClass_TrayIcon() : m_wnd(this), m_partToken(nullptr)
{
    m_popupPart.owner = this;
    // The id folds the object's address into 16 bits, so 0x12345678 gives 0x1234 ^ 0x5678 =
    // 0x444C. It has to stay the same for the item's life, because the shell finds the icon by
    // window and id.
    uintptr_t identity = reinterpret_cast<uintptr_t>(this);
    m_iconId = static_cast<uint16_t>((identity >> 16) ^ (identity & 0xFFFFu));
}

CItemClass_TrayIcon::~CItemClass_TrayIcon() { DestroyWindow(); }

HRESULT CItemClass_TrayIcon::Create(CGuiItemClassBase** out)
{
    *out = new (std::nothrow) CItemClass_TrayIcon();
    return *out ? S_OK : E_OUTOFMEMORY;
}

CGuiTop* CItemClass_TrayIcon::GetTopObject() { return m_item ? m_item->GetTopObject() : nullptr; }

void* CItemClass_TrayIcon::QueryImpl(const char* name)
{
    if (strcmp(name, YX_QUI_IMPL_POPUPMSG) == 0)
        return &m_popupPart;
    // Callers get the address of the token, which is not null although the token's own value is;
    // it tells them the part exists and offers no data.
    if (strcmp(name, YX_QUI_IMPL_WINMODAL) == 0 || strcmp(name, YX_QUI_IMPL_TOPBASE) == 0)
        return &m_partToken;
    return nullptr;
}

// The major version sits in bits 16 to 23 of the engine's version word. With no engine or a zero
// word the answer is 6, which selects the Vista behaviour: no timer and no countdown.
uint32_t CItemClass_TrayIcon::OsMajor()
{
    YxQuellixEngineWin* win = GetEngineWin();
    uint32_t ver = win ? win->GetOsVer() : 0;
    return ver ? (ver >> 16) & 0xFFu : 6u;
}

HRESULT CItemClass_TrayIcon::Init()
{
    if (m_item)
        m_item->SetLayoutMode(YX_QUI_LAYOUT_NONE);
    RECT rc = {0, 0, 0, 0};
    HRESULT hr = m_wnd.Create(L"YxQuellixTrayWnd", nullptr, rc, L"", WS_POPUP, WS_EX_TOPMOST);
    if (FAILED(hr))
        return hr;
    // The 100 ms timer exists for m_countdown alone, which OnBalloonEnded sets only on major
    // versions up to 5.
    if (OsMajor() < 6)
        ::SetTimer(m_wnd.Get(), 1, 100, nullptr);
    return S_OK;
}

HRESULT CItemClass_TrayIcon::CompileAttrs(CGuiItem* item)
{
    HRESULT hr = item->CompileAttr("onclosed", YX_QUI_ATTR_STATEMENTS, false);
    return FAILED(hr) ? hr : S_OK;
}

// Zeroing first matters because the callers fill in just the fields their flags name. Window and
// id together identify the icon, so add, modify and delete all start from this record.
void CItemClass_TrayIcon::FillRecord(NOTIFYICONDATAW* nid) const
{
    memset(nid, 0, sizeof(*nid));
    nid->cbSize = YX_QUI_TRAY_RECORD_SIZE;
    nid->hWnd = m_wnd.Get();
    nid->uID = m_iconId;
}

void CItemClass_TrayIcon::Update(uint32_t flags)
{
    if (!(flags & YX_QUI_PASS_VISIBLE) || !m_item || !m_wnd.Get() || m_closed)
        return;
    NOTIFYICONDATAW nid;
    FillRecord(&nid);
    nid.uFlags = NIF_MESSAGE;
    nid.uCallbackMessage = YX_QUI_TRAY_CALLBACK;

    YX_VAL text(YX_VALKIND_STRW);
    bool found = false;
    m_item->EvalAttr("text", true, &text, nullptr, &found);
    YxStrPieceW piece(L"", 0);
    if (text.GetKind() == YX_VALKIND_STRW)
        piece = text.GetStrPieceW();
    const wchar_t* t = piece.m_p ? piece.m_p : L"";
    UINT len = piece.m_p ? piece.GetLength() : 0;
    // m_tipSet makes the first pass send the tip even when the text is empty and so equal to the
    // cached one. The length is compared before the characters, so wmemcmp reads only as far as
    // both texts reach.
    if (!m_tipSet || m_tip.GetLength() != len || wmemcmp(YxStrOrEmptyW(m_tip.GetBuffer()), t, len) != 0)
    {
        m_tip.AssignPart(t, len);
        m_tipSet = true;
        nid.uFlags |= NIF_TIP;
        CGuiCopyTruncated(t, len, nid.szTip, sizeof(nid.szTip) / sizeof(nid.szTip[0]));
    }

    YX_VAL image;
    found = false;
    m_item->EvalAttr("image", true, &image, nullptr, &found);
    IUnknown* obj = image.GetObj(nullptr);
    if (!obj)
        obj = image.GetDisp(nullptr);
    if (!m_imageSet || obj != m_image.Get())
    {
        m_image = YxP<IUnknown>(obj, true);
        m_imageSet = true;
        if (obj)
        {
            YxP<IYxQuellixWinImage> winImage;
            if (SUCCEEDED(obj->QueryInterface(__uuidof(IYxQuellixWinImage), reinterpret_cast<void**>(winImage.GetAddressOf()))) &&
                winImage)
            {
                nid.hIcon = winImage->GetIcon();
                if (nid.hIcon)
                    nid.uFlags |= NIF_ICON;
            }
            else
                CGuiLog(GetEngine(), 2u, L"Tray image is not an icon");
        }
    }

    if (!(nid.uFlags & (NIF_TIP | NIF_ICON)))
        return;
    // Modify is tried first and fails when the shell does not know the icon, as on the first pass
    // or after the taskbar was rebuilt; the same record then adds it. This way the shell, not
    // m_iconAdded, decides which call applies.
    if (Notify(NIM_MODIFY, &nid))
        return;
    if (Notify(NIM_ADD, &nid))
        m_iconAdded = true;
    // A refused add shows with the next change or the shell's restart.
}

HRESULT CItemClass_TrayIcon::EnqueueBalloon(const CGuiMsgPrms& request)
{
    // The request is const, so a record of its own is built for the queue. A failure while filling
    // it returns before anything is queued. S_OK means queued, not shown: ShowHead may decline
    // because another balloon is up.
    CGuiMsgPrms copy;
    HRESULT hr = copy.text.AssignPart(YxStrOrEmptyW(request.text.GetBuffer()), request.text.GetLength());
    if (SUCCEEDED(hr))
        hr = copy.name.AssignPart(YxStrOrEmptyW(request.name.GetBuffer()), request.name.GetLength());
    if (SUCCEEDED(hr))
        hr = copy.onclick.Assign(YxStrOrEmptyA(request.onclick.GetBuffer()), request.onclick.GetLength());
    if (FAILED(hr))
        return hr;
    copy.type = request.type;
    copy.image = request.image;
    try
    {
        m_queue.push_back(std::move(copy));
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    ShowHead();
    return S_OK;
}

bool CItemClass_TrayIcon::ShowHead()
{
    // Bit 0 allows one balloon at a time. It is set only after the shell took the notice, so a
    // refused one stays at the head and is tried again at the next call.
    if (m_queue.empty() || (m_flags & 1u) || !m_wnd.Get() || m_closed)
        return false;
    const CGuiMsgPrms& head = m_queue.front();
    NOTIFYICONDATAW nid;
    FillRecord(&nid);
    nid.uFlags = NIF_INFO;
    nid.uTimeout = 30;
    CGuiCopyTruncated(head.text.GetBuffer(), head.text.GetLength(), nid.szInfo, sizeof(nid.szInfo) / sizeof(wchar_t));
    CGuiCopyTruncated(head.name.GetBuffer(), head.name.GetLength(), nid.szInfoTitle,
                      sizeof(nid.szInfoTitle) / sizeof(wchar_t));
    static const DWORD kInfoFlags[] = {NIIF_NONE, NIIF_INFO, NIIF_WARNING, NIIF_ERROR};
    // Types 0 to 3 index the table, so type 2 shows the warning sign; a larger type shows none.
    nid.dwInfoFlags = head.type < 4 ? kInfoFlags[head.type] : NIIF_NONE;
    if (!Notify(NIM_MODIFY, &nid))
        return false;
    m_flags |= 1u;
    return true;
}

void CItemClass_TrayIcon::OnBalloonEnded(bool clicked)
{
    // The bit is cleared and the head removed before the click script runs. A notice the script
    // enqueues can then show at once, and the ShowHead at the end finds the bit set and does
    // nothing.
    m_flags &= ~1u;
    if (m_queue.empty())
        return;
    CGuiMsgPrms ended = std::move(m_queue.front());
    m_queue.pop_front();
    // Two timer ticks: the first takes 200 to 100, the second finds 100 and calls ShowHead, so the
    // next notice comes 100 to 200 ms later.
    if (!m_queue.empty() && OsMajor() <= 5)
        m_countdown = 200;
    // Kept alive for the click script: it may close the tray.
    YxP<CGuiItemClassBase> hold(this, true);
    if (clicked)
    {
        CGuiTreeHost* host = GetEngine();
        HRESULT hr = ended.RunOnClick(host ? host->GetScript() : nullptr);
        if (FAILED(hr))
            CGuiLog(host, 2u, L"PopupMsg onclick failed: 0x%08X", static_cast<unsigned>(hr));
    }
    // The next notice follows at once on systems whose shell keeps no
    // queue of its own; before Vista the timer's countdown shows it.
    if (OsMajor() > 5)
        ShowHead();
}

void CItemClass_TrayIcon::OnTaskbarCreated()
{
    // A new taskbar knows none of the old icons. Forgetting the cached tip and image makes Update
    // send both again. It has to run before ShowHead, whose modify call needs an existing icon; a
    // notice that was up is still the head and shows again.
    m_tip.Free();
    m_tipSet = false;
    m_image = nullptr;
    m_imageSet = false;
    m_flags &= ~1u;
    Update(YX_QUI_PASS_VISIBLE);
    ShowHead();
}

void CItemClass_TrayIcon::OnContextMenu(LPARAM lp)
{
    if (!m_item)
        return;
    POINT saved = CGuiPopupMenu::GetPopupPosition();
    // The halves are sign-extended because screens left of or above the primary one have negative
    // coordinates: a low word of 0xFF38 means -200, not 65336.
    POINT at = {static_cast<LONG>(static_cast<int16_t>(LOWORD(lp))), static_cast<LONG>(static_cast<int16_t>(HIWORD(lp)))};
    CGuiPopupMenu::SetPopupPosition(at);
    YxP<CGuiItemClassBase> hold(this, true);
    m_item->OnEvent(YX_QUI_EVENT_MENU, nullptr);
    CGuiPopupMenu::SetPopupPosition(saved);
}

void CItemClass_TrayIcon::PostClick()
{
    CGuiTreeHost* host = GetEngine();
    YxQuellixEngineLoop* loop = host ? host->GetLoop() : nullptr;
    if (!loop || !m_item)
        return;
    // The posted call owns this reference and releases it after the event; if posting fails, the
    // release below takes its place. Item and closed state are tested again inside, since both may
    // change before the call runs.
    AddRef();  // the item lives until its event ran
    HRESULT hr = loop->PostCall([this] {
        if (m_item && !m_closed)
            m_item->OnEvent(YX_QUI_EVENT_CLICK, nullptr);
        Release();
    });
    if (FAILED(hr))
        Release();
}

LRESULT CItemClass_TrayIcon::OnIconMessage(WPARAM wp, LPARAM lp)
{
    if (wp != m_iconId)
        return 0;
    HWND h = m_wnd.Get();
    switch (static_cast<UINT>(lp))
    {
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP:
    {
        // The callback carries the icon id and the mouse message but no position, so the cursor's
        // is packed into lParam for OnContextMenu to unpack.
        POINT pt = {0, 0};
        ::GetCursorPos(&pt);
        ::PostMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), MAKELPARAM(pt.x, pt.y));
        return 1;
    }
    case WM_LBUTTONDOWN:
        ::PostMessageW(h, WM_LBUTTONDOWN, 0, 0);
        return 1;
    case WM_RBUTTONDOWN:
        ::PostMessageW(h, WM_RBUTTONDOWN, 0, 0);
        return 1;
    case NIN_BALLOONTIMEOUT:
        ::PostMessageW(h, YX_QUI_TRAY_BALLOON_END, 0, 0);
        return 1;
    case NIN_BALLOONUSERCLICK:
        ::PostMessageW(h, YX_QUI_TRAY_BALLOON_END, 1, 0);
        return 1;
    default:
        return 0;
    }
}

bool CItemClass_TrayIcon::TrayWnd::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    CItemClass_TrayIcon* o = m_owner;
    // The message number is assigned at run time, so it cannot be a case label and is tested ahead
    // of the switch.
    if (msg == CGuiTaskbarCreatedMessage())
    {
        o->OnTaskbarCreated();
        result = 0;
        return true;
    }
    switch (msg)
    {
    case YX_QUI_TRAY_CALLBACK:
        result = o->OnIconMessage(wp, lp);
        return true;
    case WM_LBUTTONDOWN:
        o->PostClick();
        result = 0;
        return true;
    case WM_CONTEXTMENU:
        o->OnContextMenu(lp);
        result = 0;
        return true;
    case WM_TIMER:
        if (wp != 1)
            return false;
        if (o->m_countdown)
        {
            int32_t was = o->m_countdown;
            o->m_countdown -= 100;
            if (was == 100)
                o->ShowHead();
        }
        result = 0;
        return true;
    case YX_QUI_TRAY_BALLOON_END:
        o->OnBalloonEnded(wp == 1);
        result = 0;
        return true;
    case WM_CLOSE:
        o->Close();
        result = 0;
        return true;
    case WM_QUERYENDSESSION:
        // The session may end whatever onclose answers: the result is TRUE even when the script
        // keeps the tray.
        o->Close();
        result = TRUE;
        return true;
    default:
        return YxWnd::OnMessage(msg, wp, lp, result);
    }
}

HRESULT CItemClass_TrayIcon::Close()
{
    if (m_closed || !m_item)
        return S_OK;
    YxP<CGuiItemClassBase> hold(this, true);
    // onclose with {force = false}; a false answer keeps the tray.
    YxP<IYxPrm> bag;
    YxP<IYxDisp> prms, ctx;
    if (SUCCEEDED(YxPrmCreate(bag.GetAddressOf())))
    {
        HRESULT hr = S_OK;
        if (YX_VAL* v = bag->InsertAt(YX_PRM_POS_END, "force", &hr))
            v->SetBool(false);
        bag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(prms.GetAddressOf()));
    }
    YxP<IYxPrm> ctxBag;
    if (prms && SUCCEEDED(YxPrmCreate(ctxBag.GetAddressOf())))
    {
        HRESULT hr = S_OK;
        if (YX_VAL* v = ctxBag->InsertAt(YX_PRM_POS_END, "prms", &hr))
            v->SetDisp(prms.Get());
        ctxBag->QueryInterface(__uuidof(IYxDisp), reinterpret_cast<void**>(ctx.GetAddressOf()));
    }
    YX_VAL answer;
    // Only a boolean false cancels. No script, no value or a value of another kind lets the close
    // go on, and so does a failure to build the bags, which leaves the context null.
    if (m_item->RunAttr("onclose", true, &answer, ctx.Get()) && answer.GetKind() == YX_VALKIND_BOOL &&
        !answer.GetBool())
        return S_OK;
    // Set before onclosed runs, so a Close called from that script returns at once. From here on
    // Update and ShowHead do nothing, and the icon stays until DestroyWindow removes it.
    m_closed = true;
    m_item->RunAttr("onclosed", true, nullptr, ctx.Get());
    CGuiTreeHost* host = GetEngine();
    if (host && host->GetLoop() && GetTopObject())
        host->GetLoop()->PostUnregisterTop(GetTopObject());
    return S_OK;
}

void CItemClass_TrayIcon::DestroyWindow()
{
    if (m_wnd.Get())
    {
        // The delete record names the window, so it is sent while the window still exists.
        NOTIFYICONDATAW nid;
        FillRecord(&nid);
        nid.uCallbackMessage = YX_QUI_TRAY_CALLBACK;
        Notify(NIM_DELETE, &nid);
        m_iconAdded = false;
        m_wnd.DestroyWindow();
    }
    m_queue.clear();
}
