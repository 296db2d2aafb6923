// The toolbar item: a native toolbar whose children are its buttons (with
// labels at the right, below or none, or as a menu bar), buttons with
// children that drop down their menu, and the menu-bar emulation that
// switches to the next button's menu when the mouse moves onto it while a
// menu is open (a message-filter hook watches the menu loop).
#pragma once

#include "ItemClass.h"
#include "ItemClasses.h"
#include "Win/DropPanel.h"
#include "Win/ImagesWin.h"
#include "Win/PopupMenu.h"
#include "Win/Wnd.h"

#include "YxGenI/Hooks.h"

#include <commctrl.h>

#include <vector>

#define YX_QUI_IMPL_TBBTN "TbBtn_Impl"
#define YX_QUI_TB_MENUBAR_RUN (WM_USER + 100)  // 0x464: lParam the button's index

// Toolbar modes.
#define YX_QUI_TB_RIGHTLABELS 0u
#define YX_QUI_TB_BOTTOMLABELS 1u
#define YX_QUI_TB_NOLABELS 2u
#define YX_QUI_TB_MENU 3u

// The part of a toolbar entry: its class, kind (the button style byte; 4 a
// group) and command id.
struct CGuiTbButtonPart
{
    CGuiItemClassBase* owner;
    uint32_t kind;
    uint32_t commandId;
    CGuiItemClassBase* GetClass() const { return owner; }
    uint32_t GetKind() const { return kind; }
};

class CItemClass_Toolbar : public CGuiItemClassBase
{
public:
    CItemClass_Toolbar();
    static HRESULT Create(CGuiItemClassBase** out);

    void* QueryImpl(const char* name) override;
    HWND GetHwnd() override { return m_wnd.Get(); }
    HRESULT Init() override;
    HRESULT CreateChildClass(CGuiItem* child, CGuiItemClassBase** out) override;
    HRESULT OnChildrenLoaded() override;
    void Update(uint32_t flags) override;
    void ArrangeChildren(CGuiLayoutRequest* request, const POINT& origin, bool heightFirst) override;
    void ShowMove(bool visible, const SIZE& size, const POINT& pos) override;
    void Enable(bool on) override;
    bool IsEnabled() override;
    HRESULT GetText(YxStrW*) override { return E_NOTIMPL; }
    void DestroyWindow() override;

    uint32_t GetMode() const { return m_mode; }
    int32_t GetCurrentIndex() const { return m_current; }
    uint32_t GetFlags() const { return m_flags; }
    CGuiCommandMap& GetMap() { return m_map; }
    // The item of a button's command id in this toolbar's subtree, or null.
    CGuiItem* ResolveCommand(uint32_t id) const { return m_map.Resolve(id); }

    // The indexes of the buttons the toolbar's window cuts off (not hidden).
    std::vector<int> GetClippedButtons() const;
    // The rebar's chevron was pushed (rectangle in screen coordinates): the
    // clipped buttons as a menu (mode 3) or in a chevron popup.
    void OnChevron(const RECT& chevron);
    const SIZE& GetBitmapSize() const { return m_bitmap; }
    CGuiImageLists& GetImageLists() { return m_images; }

    // The menu bar's loop (mode 3), from the button at the index.
    void RunMenuBar(int32_t index);
    // The message-filter hook's procedure (called by the hook, and by tests
    // with the messages a menu loop sees).
    static LRESULT CALLBACK MenuBarHookProc(int code, WPARAM wp, LPARAM lp);

private:
    class ToolbarWnd : public YxWnd
    {
    public:
        explicit ToolbarWnd(CItemClass_Toolbar* owner) : m_owner(owner) {}

    protected:
        bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    private:
        CItemClass_Toolbar* m_owner;
    };
    friend class ToolbarWnd;

    ~CItemClass_Toolbar() override;
    HWND ParentWindow() const;
    HRESULT InsertButton(CGuiItem* child, uint32_t kind);
    void InsertSeparator();
    void OnCommand(uint32_t id);
    LRESULT OnDropDown(const NMTOOLBARW* nm);
    void PostEvent(CGuiItem* item, int32_t id, int32_t value);
    void TrackChildrenMenu(CGuiItem* item, int index, bool exclude);
    uint32_t ImageIndexOf(CGuiItem* item);
    bool HandleHook(const MSG* msg);

    ToolbarWnd m_wnd;
    CGuiWinStdPart m_winStd;
    uint32_t m_mode = YX_QUI_TB_RIGHTLABELS;
    CGuiCommandMap m_map;
    CGuiImageLists m_images;
    SIZE m_bitmap = {0, 0};
    int32_t m_current = -1;
    uint32_t m_flags = 0;  // bit 0 menu bar running, bit 1 switch requested, bit 2 mouse down on a button
    enum { Nothing, Separator, Entry, Group } m_last = Nothing;
    uint32_t m_buttons = 0;
};

// The overflow popup of a toolbar's chevron: a toolbar of the clipped
// buttons in a popup tracked like a menu; its commands and drop-downs go to
// the source toolbar.
class CGuiChevronPopup : public CGuiDropPanel
{
public:
    explicit CGuiChevronPopup(CItemClass_Toolbar* source) : m_source(source) {}
    HRESULT Create(HWND owner);
    HWND GetToolbar() const { return m_toolbar; }

protected:
    bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    CItemClass_Toolbar* m_source;
    HWND m_toolbar = nullptr;
};

// Tests look at the chevron popup while it is tracked.
typedef void (*CGuiChevronPopupObserver)(CGuiChevronPopup* popup);
void CGuiSetChevronPopupObserver(CGuiChevronPopupObserver observer);

// The entry kind of an item's class in the toolbar family, or -1 for none.
int32_t CGuiToolbarEntryKind(CGuiItem* item);
