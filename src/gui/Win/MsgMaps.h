// What the item windows' message maps share: the engine's private messages,
// the reflection of notifications from a parent to the control that sent
// them (as the message number + 0x2000), and the link handling that turns a
// click on a clickable item inside a text or window item into a click event.
#pragma once

#include "Win/TextFormat.h"

#include "YxGenI/Base.h"

#define YX_QUI_OCM_BASE 0x2000u
#define YX_QUI_OCM_COMMAND (YX_QUI_OCM_BASE + WM_COMMAND)  // 0x2111
#define YX_QUI_OCM_NOTIFY (YX_QUI_OCM_BASE + WM_NOTIFY)    // 0x204E
#define YX_QUI_WM_TRAY (WM_USER + 100)                     // 0x464
#define YX_QUI_WM_ENABLE_OWNER (WM_USER + 101)             // 0x465 on a window item
#define YX_QUI_WM_ACTIVATE (WM_USER + 102)                 // 0x466 on a window item

// The control a parent's message names, or null when the message is not one
// that is reflected (or names none). withColours false leaves the control-
// colour messages (0x132-0x138) out, as the panels, rebars, tabs and window
// items do.
HWND YxQuellixReflectTarget(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, bool withColours);

// Sends the message on to its control as message + 0x2000; true (with the
// control's answer in result) when there was one.
bool YxQuellixReflectNotification(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                                  bool withColours);

// What the link handling asks of the item behind a window.
struct IQuellixLinkSite
{
    // The innermost item under the point (client coordinates) that has an
    // active onclick, or null.
    virtual void* HitTestClickable(POINT point) = 0;
    // Queues the click event (-600 with the value -1) on the item: it runs
    // after the mouse message has returned.
    virtual void PostClick(void* item) = 0;
    // The engine's shared hand cursor.
    virtual HCURSOR GetHandCursor() = 0;

protected:
    ~IQuellixLinkSite() = default;
};

// The link state of one window part: link mode (set while the item has
// clickable children) and hovering.
class CQuellixLinks
{
public:
    explicit CQuellixLinks(IQuellixLinkSite* site) : m_site(site) {}
    void SetLinkMode(bool on)
    {
        m_linkMode = on;
        if (!on)
            m_hovering = false;
    }
    bool IsLinkMode() const { return m_linkMode; }
    bool IsHovering() const { return m_hovering; }
    // WM_MOUSEMOVE, WM_SETCURSOR and WM_LBUTTONUP; true when handled.
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

private:
    IQuellixLinkSite* m_site;
    bool m_linkMode = false;
    bool m_hovering = false;
};
