/*
 * Turns a message request into either a modal system box or a balloon tooltip. For a box, one
 * table gives the style for the request's type, another turns the button pressed into the bit
 * handed back, and the call itself goes through a replaceable pointer. For a balloon, a tracked
 * tooltip window is created, subclassed and paired with two hooks on the current thread, which
 * find their state through a thread-local slot. Once that is set up, destroying the window takes
 * everything down: its WM_DESTROY empties the slot, removes the hooks and clears the stored
 * handle.
 */
#include "Win/MsgBoxWin.h"

#include "YxGenI/Results.h"

#include <commctrl.h>

YxQuellixMessageBoxFn g_yxQuellixMessageBox = MessageBoxW;

namespace {

const wchar_t kComponent[] = L"Ui";

struct TypeStyle
{
    // A question's type is the sum of the answer bits its buttons can give: 0x0700 is yes 0x100,
    // no 0x200 and cancel 0x400. The two tables must keep agreeing on this.
    uint32_t type;
    UINT style;
};

// Exact types only: a combination the scripts do not name has no box.
const TypeStyle kStyles[] = {
    {0, MB_OK},
    {1, MB_ICONINFORMATION},
    {2, MB_ICONWARNING},
    {3, MB_ICONERROR},
    {0x0300, MB_ICONQUESTION | MB_YESNO},
    {0x0700, MB_ICONQUESTION | MB_YESNOCANCEL},
    {0x1400, MB_ICONQUESTION | MB_RETRYCANCEL},
    {0x3800, MB_ICONQUESTION | MB_ABORTRETRYIGNORE},
    {0x5400, MB_ICONQUESTION | MB_CANCELTRYCONTINUE},
    {0x8400, MB_ICONQUESTION | MB_OKCANCEL},
};

struct AnswerBit
{
    int answer;
    uint32_t bit;
};

// "Try Again" reports the retry bit: the scripts know one retry.
const AnswerBit kAnswers[] = {
    {IDOK, 0x8000},    {IDCANCEL, 0x400},    {IDABORT, 0x800}, {IDRETRY, 0x1000},    {IDTRYAGAIN, 0x1000},
    {IDIGNORE, 0x2000}, {IDYES, 0x100},      {IDNO, 0x200},    {IDCONTINUE, 0x4000},
};

// Identifies the subclass together with TipProc, so setting and removing it must use the same
// value.
const UINT_PTR kTipSubclassId = 0x7EA1;

// The messages that end a balloon when they go to another window.
bool IsDismissMessage(UINT message)
{
    // The release of the left button in a client area is not listed, so a balloon shown while that
    // button is down survives the release.
    switch (message)
    {
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        return true;
    }
    return false;
}

}  // namespace

bool YxQuellixMessageBoxStyle(uint32_t type, UINT* style)
{
    // The whole word has to match: 0x0301 is not read as 0x0300 plus an icon. On false, style is
    // left unwritten.
    for (const TypeStyle& s : kStyles)
        if (s.type == type)
        {
            *style = s.style;
            return true;
        }
    return false;
}

uint32_t YxQuellixMessageBoxAnswerBit(int answer)
{
    for (const AnswerBit& a : kAnswers)
        if (a.answer == answer)
            return a.bit;
    return 0;
}

HRESULT YxQuellixMessageBox(const CGuiMsgPrms& request, HWND owner, YX_VAL* result)
{
    // Tested before the type, so an empty text succeeds even with a type that has no box, and
    // result stays as it was.
    if (!request.text.GetLength())
        return S_OK;
    UINT style;
    if (!YxQuellixMessageBoxStyle(request.type, &style))
        return E_NOTIMPL;
    // The box reports failure only as 0. Clearing the error first keeps a code left by an earlier
    // call from being taken for this one.
    SetLastError(0);
    int answer = g_yxQuellixMessageBox(owner, request.text.GetBuffer(),
                                       request.name.GetBuffer() ? request.name.GetBuffer() : L"", style);
    if (!answer)
    {
        DWORD e = GetLastError();
        return e ? YxHresFromWin32(e) : E_FAIL;
    }
    // Types without bits in 0xFF00 have a single OK button and store no answer. A 0x0300 box
    // closed with Yes stores 0x100.
    if (!(request.type & 0xFF00) || !result)
        return S_OK;
    return result->SetUInt32(YxQuellixMessageBoxAnswerBit(answer));
}

// --- balloons --------------------------------------------------------------

// The two thread hooks of a shown balloon, found through the thread's slot.
class CQuellixBalloon::CDismiss
{
public:
    explicit CDismiss(CQuellixBalloon* part) : m_part(part) {}
    ~CDismiss() { Unhook(); }
    void AddRef() { ++m_refs; }
    void Release()
    {
        if (--m_refs == 0)
            delete this;
    }
    HRESULT Hook()
    {
        // Limited to the current thread, so the hook procedures read the same thread-local slot
        // that CreateBalloonTip fills. If the second hook fails, the first is removed when the
        // caller releases the object.
        m_filter = SetWindowsHookExW(WH_MSGFILTER, FilterProc, nullptr, GetCurrentThreadId());
        if (!m_filter)
            return YxHresFromWin32(GetLastError());
        m_callWnd = SetWindowsHookExW(WH_CALLWNDPROC, CallWndProc, nullptr, GetCurrentThreadId());
        if (!m_callWnd)
            return YxHresFromWin32(GetLastError());
        return S_OK;
    }
    void Unhook()
    {
        if (m_filter)
            UnhookWindowsHookEx(m_filter);
        if (m_callWnd)
            UnhookWindowsHookEx(m_callWnd);
        // Cleared so that a second call, such as the destructor's after WM_DESTROY, does nothing.
        m_filter = m_callWnd = nullptr;
    }
    static CDismiss*& Slot()
    {
        // Hook procedures get no user data, so this slot is their only way to the balloon.
        static thread_local CDismiss* slot = nullptr;
        return slot;
    }

private:
    static void Apply(HWND window, UINT message)
    {
        CDismiss* d = Slot();
        if (!d || !d->m_part)
            return;
        // DestroyWindow below releases d through the tip's WM_DESTROY, so nothing of d may be read
        // after it.
        HWND tip = d->m_part->m_tip;
        if (tip && window != tip && IsDismissMessage(message))
            DestroyWindow(tip);  // its WM_DESTROY removes these hooks
    }
    static LRESULT CALLBACK FilterProc(int code, WPARAM wParam, LPARAM lParam)
    {
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        // A negative code must be passed on without being looked at.
        if (code >= 0 && msg)
            Apply(msg->hwnd, msg->message);
        // The hook handle is not needed by the call (and may be gone by now).
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static LRESULT CALLBACK CallWndProc(int code, WPARAM wParam, LPARAM lParam)
    {
        const CWPSTRUCT* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code >= 0 && cwp)
            Apply(cwp->hwnd, cwp->message);
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // The creator's reference, which passes to the slot once the hooks are in.
    int m_refs = 1;
    // Not owned; null from the tip's WM_DESTROY on.
    CQuellixBalloon* m_part;
    HHOOK m_filter = nullptr;
    HHOOK m_callWnd = nullptr;

    friend class CQuellixBalloon;
};

CQuellixBalloon::~CQuellixBalloon() { Destroy(); }

void CQuellixBalloon::Destroy()
{
    // WM_DESTROY is handled before this call returns, so TipProc has already removed the hooks.
    if (m_tip)
        DestroyWindow(m_tip);
    m_tip = nullptr;
}

void CQuellixBalloon::Warn(const char* what, HRESULT hr)
{
    if (!m_log || !m_log->IsOpen())
        return;
    YxStrA line;
    YxStrW text;
    line.Format("ShowBalloon: %s failed: 0x%08X", what, static_cast<unsigned>(hr));
    if (SUCCEEDED(text.AssignA(line.GetBuffer() ? line.GetBuffer() : "")))
        m_log->Write(2, kComponent, text.GetBuffer());
}

LRESULT CALLBACK CQuellixBalloon::TipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR data)
{
    // The balloon must outlive its window, which its destructor ensures by destroying the window
    // first.
    CQuellixBalloon* part = reinterpret_cast<CQuellixBalloon*>(data);
    switch (message)
    {
    case WM_LBUTTONDOWN:
        // A click on the balloon itself leaves it up.
        return 0;
    case WM_DESTROY:
    {
        CDismiss*& slot = CDismiss::Slot();
        if (slot)
        {
            CDismiss* d = slot;
            // Emptied before the release, so that a hook procedure running meanwhile finds no
            // half-dismantled object.
            slot = nullptr;
            d->Unhook();
            d->m_part = nullptr;
            d->Release();
        }
        // A window that is not the current tip must not wipe the current handle.
        if (part && part->m_tip == window)
            part->m_tip = nullptr;
        break;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(window, TipProc, kTipSubclassId);
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

HRESULT CQuellixBalloon::CreateBalloonTip(HWND owner)
{
    Destroy();
    DWORD ownerEx = owner ? static_cast<DWORD>(GetWindowLongW(owner, GWL_EXSTYLE)) : 0;
    // Only the two right-to-left bits are taken from the owner, so the balloon reads in the same
    // direction.
    DWORD exStyle = WS_EX_TOOLWINDOW | (ownerEx & (WS_EX_LAYOUTRTL | WS_EX_RTLREADING));
    HWND tip = CreateWindowExW(exStyle, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_BALLOON | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!tip)
    {
        DWORD e = GetLastError();
        return e ? YxHresFromWin32(e) : E_FAIL;
    }
    if (!SetWindowSubclass(tip, TipProc, kTipSubclassId, reinterpret_cast<DWORD_PTR>(this)))
    {
        DestroyWindow(tip);
        return E_FAIL;
    }
    // Stored before the hooks are set, so that Destroy can undo the window if they fail.
    m_tip = tip;
    CDismiss* d = new (std::nothrow) CDismiss(this);
    if (!d)
    {
        Destroy();
        return E_OUTOFMEMORY;
    }
    HRESULT hr = d->Hook();
    if (FAILED(hr))
    {
        // The slot is still empty, so WM_DESTROY would not find this object; it has to be released
        // here.
        d->Release();
        Destroy();
        return hr;
    }
    // Filled last: until now Apply finds no balloon and ignores the messages of the set-up.
    CDismiss::Slot() = d;
    return S_OK;
}

void CQuellixBalloon::ShowBalloon(const CGuiMsgPrms& request, POINT offset, HWND owner, HWND target)
{
    HRESULT hr = CreateBalloonTip(owner);
    if (FAILED(hr))
    {
        Warn("tooltip creation", hr);
        return;
    }
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_TRACK | TTF_PARSELINKS;
    tool.hwnd = owner;
    tool.lpszText = const_cast<wchar_t*>(request.text.GetBuffer() ? request.text.GetBuffer() : L"");
    RECT r = {0, 0, 0, 0};
    // Without a target the rectangle stays zero and the offset is itself the screen position. A
    // target at (200, 100) with offset (38, 19) gives (238, 119).
    if (target && !GetWindowRect(target, &r))
    {
        Warn("GetWindowRect", YxHresFromWin32(GetLastError()));
        Destroy();
        return;
    }
    LONG x = r.left + offset.x, y = r.top + offset.y;
    if (!SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)))
    {
        Warn("TTM_ADDTOOLW", E_FAIL);
        Destroy();
        return;
    }
    // Setting a maximum width also lets the tooltip break its text into several lines.
    SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, 305);
    if (request.name.GetLength())
    {
        // Types 1 to 3 equal the tooltip's own info, warning and error icon numbers; a question
        // such as 0x0300 gets no icon.
        WPARAM icon = (request.type >= 1 && request.type <= 3) ? request.type : TTI_NONE;
        SendMessageW(m_tip, TTM_SETTITLEW, icon, reinterpret_cast<LPARAM>(request.name.GetBuffer()));
    }
    // Placed before it is activated, so it first appears at the right spot. The casts keep
    // negative positions: -10 becomes 0xFFF6, which is -10 again as a signed word.
    SendMessageW(m_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    SendMessageW(m_tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}
