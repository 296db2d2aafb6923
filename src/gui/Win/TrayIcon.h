// The tray item: an icon in the taskbar's notification area with the item's
// text as its tip and its image as the icon, clicks raised as the item's
// events, and the notices of ui.PopupMsg shown as the icon's balloons one at
// a time from a queue. A hidden window of ours receives the shell's
// messages; everything reacts by posting to it first, so the shell's call
// returns before any script runs.
#pragma once

#include "ItemClass.h"
#include "PopupMsg.h"
#include "Win/Wnd.h"

#include "YxGenI/SmartPtr.h"
#include "YxGenI/Str.h"

#include <shellapi.h>

#include <deque>

#define YX_QUI_TRAY_CALLBACK (WM_USER + 100)     // 0x464: the icon's callback message
#define YX_QUI_TRAY_BALLOON_END (WM_USER + 101)  // 0x465: wParam 1 clicked, 0 timed out
#define YX_QUI_TRAY_RECORD_SIZE 952u             // NOTIFYICONDATAW up to guidItem

// Every notification-area call goes through this; tests put a recorder here
// (null gives the system's back). Returns the previous one.
typedef BOOL(WINAPI* YxShellNotifyIconFn)(DWORD message, PNOTIFYICONDATAW data);
YxShellNotifyIconFn CGuiSetShellNotifyIcon(YxShellNotifyIconFn fn);

// The registered "TaskbarCreated" message.
UINT CGuiTaskbarCreatedMessage();

// Copies a text into a field of n characters: whole with its terminator when
// it fits, else its first n - 4 characters, "..." and the terminator.
void CGuiCopyTruncated(const wchar_t* text, size_t length, wchar_t* field, size_t n);

// The popup-message part: the engine's ShowBalloon hands requests meant for
// a tray item here.
struct CGuiPopupMsgPart
{
    class CItemClass_TrayIcon* owner;
    HRESULT EnqueueBalloon(const CGuiMsgPrms& request);
};

class CItemClass_TrayIcon : public CGuiItemClassBase
{
public:
    CItemClass_TrayIcon();

    static HRESULT Create(CGuiItemClassBase** out);

    CGuiTop* GetTopObject() override;
    void* QueryImpl(const char* name) override;
    HWND GetHwnd() override { return m_wnd.Get(); }
    HRESULT Init() override;
    HRESULT CompileAttrs(CGuiItem* item) override;
    void Update(uint32_t flags) override;
    void DestroyWindow() override;
    HRESULT ResolveName(const char* name, IYxDisp** out) override;

    HRESULT EnqueueBalloon(const CGuiMsgPrms& request);
    // The script member Close: the item closes without force.
    HRESULT Close();
    bool IsClosed() const { return m_closed; }
    uint16_t GetIconId() const { return m_iconId; }
    size_t GetQueueLength() const { return m_queue.size(); }
    bool IsBalloonShowing() const { return (m_flags & 1u) != 0; }

private:
    class TrayWnd : public YxWnd
    {
    public:
        explicit TrayWnd(CItemClass_TrayIcon* owner) : m_owner(owner) {}

    protected:
        bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    private:
        CItemClass_TrayIcon* m_owner;
    };
    friend class TrayWnd;

    ~CItemClass_TrayIcon() override;
    void FillRecord(NOTIFYICONDATAW* nid) const;
    bool ShowHead();
    void OnBalloonEnded(bool clicked);
    void OnTaskbarCreated();
    void OnContextMenu(LPARAM lp);
    void PostClick();
    LRESULT OnIconMessage(WPARAM wp, LPARAM lp);
    uint32_t OsMajor();

    TrayWnd m_wnd;
    CGuiPopupMsgPart m_popupPart;
    void* m_partToken;  // the parts without data of their own
    uint16_t m_iconId;
    YxStrW m_tip;
    bool m_tipSet = false;  // a cleared tip differs even from an empty text
    YxP<IUnknown> m_image;
    bool m_imageSet = false;
    uint32_t m_flags = 0;  // bit 0: a balloon is showing
    std::deque<CGuiMsgPrms> m_queue;
    int32_t m_countdown = 0;
    bool m_closed = false;
    bool m_iconAdded = false;
};
