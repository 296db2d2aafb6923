// The item classes behind the layouts' `class` values, and the factory that
// makes them. Window-backed classes create their native control (or a window
// of our own for containers and top windows) under the nearest ancestor's
// window; what each control does beyond that belongs to its own class.
#pragma once

#include "ItemClass.h"
#include "Win/Wnd.h"

// Implementation parts asked for by name.
#define YX_QUI_IMPL_TOPBASE "CItemClass_TopBase_Impl"
#define YX_QUI_IMPL_WINDOWBASE "CItemClass_WindowBase_Impl"
#define YX_QUI_IMPL_WINSTD "CItemClass_Impl_WinStd"
#define YX_QUI_IMPL_WINMODAL "CItemClass_Impl_WinModal"
#define YX_QUI_IMPL_POPUPMSG "CItemClass_PopupMsg_Impl"
#define YX_QUI_IMPL_TEXTFMT "CItemClass_TextFmt_Impl"

// Parent windows hand control notifications back to the control as these.
#define YX_QUI_OCM_BASE 0x2000u
#define YX_QUI_OCM_COMMAND (YX_QUI_OCM_BASE + WM_COMMAND)
#define YX_QUI_OCM_NOTIFY (YX_QUI_OCM_BASE + WM_NOTIFY)

// One small part: its first operation returns the class that holds it.
struct CGuiClassPart
{
    CGuiItemClassBase* owner;
    CGuiItemClassBase* GetClass() const { return owner; }
};

// The standard window implementation: the window and the batch flag of the
// container's deferred moves.
struct CGuiWinStdPart : CGuiClassPart
{
    uint32_t moveFlags = 0;  // bit 0: placed by the current batch
    HWND GetHwnd() const { return owner ? owner->GetHwnd() : nullptr; }
};
#define YX_QUI_MOVE_BATCHED 0x1u

// The kind of a class as the factory chose it (for tests and messages).
struct CGuiClassKind;
const char* CGuiClassKindName(CGuiItemClassBase* cls);

// The factory over the item's `class` value and its raw `type` attribute.
// Unknown names (the empty one included) give E_NOTIMPL, which the engine
// hands on to the extension libraries.
HRESULT CGuiCreateItemClass(CGuiItem* item, const char* className, CGuiItemClassBase** out);

// Closes a top window item as its close button would: `onclose` runs, the
// remembered values are saved (with force also those marked `rememberDataOk`)
// and the window is hidden.
bool CGuiCloseTopWindow(CGuiItem* top, bool force = false);
// True once a top item is closed: a window's close protocol has run, a tray
// icon or a menu closed (an item of another class counts as closed).
bool CGuiIsTopClosed(CGuiItem* top);
// The modal part of a top item (window, tray icon, menu) runs it: a menu is
// shown and chosen from, a window or tray icon runs the engine's message
// loop until it closes. E_INVALIDARG for an item without that part.
HRESULT CGuiRunTopModal(CGuiItem* top);
// A window item's activation (false for an item of another class).
bool CGuiActivateTop(CGuiItem* top);
// A queued message offered to a top window first (keys to its items, then
// its dialog keyboard handling); true when the loop must not dispatch it.
bool CGuiPreTranslateTop(CGuiItem* top, MSG* msg);
// Moves the windows of a container's visible children in one batch.
void CGuiMoveChildrenBatch(CGuiItem* container);
