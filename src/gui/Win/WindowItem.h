// The item class behind `class='window'`: a top window (a modeless dialog of
// the system dialog class) that hosts the item's children, keeps its owner
// disabled while it is up, is sized by its layout and placed from the
// remembered placement, and closes through `onclose` and `onclosed`.
#pragma once

#include "ItemClass.h"
#include "ItemClasses.h"
#include "Win/TopWindow.h"

#include "YxGenI/SmartPtr.h"

struct IYxQuellixWinImage;

class CItemClass_Window : public CGuiItemClassBase, private IQuellixTopHost
{
public:
    static HRESULT Create(CGuiItemClassBase** out);

    // The close protocol: the result is kept for `WaitForClose`; force as
    // `Close` with a value. False when the window was not open or a script
    // kept it open.
    bool Close(bool force);
    // The script member Close: a value given closes with force and is the
    // window's result.
    bool CloseWith(const YX_VAL* result);
    bool IsOpen() const { return m_wnd.IsOpen(); }
    bool PreTranslate(MSG* msg) { return m_wnd.PreTranslate(msg); }
    CQuellixTopWindow& Window() { return m_wnd; }

    CGuiTop* GetTopObject() override;
    void* QueryImpl(const char* name) override;
    HWND GetHwnd() override { return m_wnd.Get(); }
    bool IsContainer() override { return true; }
    HRESULT Init() override;
    void Update(uint32_t flags) override;
    void GetLayoutInfo(const SIZE&, CGuiLayoutInfo*) override {}
    void OnTimer() override { m_wnd.OnTimerTick(); }
    uint32_t GetValueKind() override { return YX_VALKIND_EMPTY; }
    HRESULT GetValue(YX_VAL* v) override;
    HRESULT ResolveName(const char* name, IYxDisp** out) override;
    uint32_t GetStateKind() override { return YX_VALKIND_BYTES; }
    HRESULT GetState(YX_VAL* v) override;
    HRESULT SetState(YX_VAL* v) override;
    HRESULT CompileAttrsPost(CGuiItem* item) override;
    void OnSubtreeCreated(void*) override;
    HRESULT GetText(YxStrW* out) override;
    void SetText(const wchar_t* text) override;
    void Enable(bool on) override;
    bool IsEnabled() override;
    void ShowMove(bool visible, const SIZE& size, const POINT& pos) override;
    void Focus() override;
    void DestroyWindow() override;

private:
    // The dialog with the reflection of its children's notifications and
    // the posted onview.
    class Wnd : public CQuellixTopWindow
    {
    public:
        Wnd(CItemClass_Window* owner, IQuellixTopHost* host) : CQuellixTopWindow(host), m_owner(owner) {}

    protected:
        bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    private:
        CItemClass_Window* m_owner;
        HFONT m_font = nullptr;
    };

    CItemClass_Window();
    ~CItemClass_Window() override;

    // IQuellixTopHost
    bool OnClose(bool force) override;
    void SaveRemembered(uint32_t request) override;
    void OnClosed() override;
    void PostUnregister() override;
    void SetKeyboardHook(bool on) override;
    bool PreTranslateKey(MSG* msg) override;
    void PaintWindowless(HDC dc) override;
    SIZE OfferClientSize(SIZE requested, bool heightFirst) override;

    HWND OwnerWindow() const;
    bool HasOffset() const;
    void UpdateIcons();
    void UpdateFont();
    void ApplyPlacement();
    void Trace(const wchar_t* what);

    Wnd m_wnd;
    CGuiWinStdPart m_winStd;
    CGuiClassPart m_part;
    YX_VAL m_result;
    YxP<IUnknown> m_image;
    bool m_imageSet = false;
    YxP<IYxQuellixWinImage> m_bigIcon, m_smallIcon;
    YxP<IUnknown> m_font;  // the scripted `font` object last sent
    bool m_placing = false;   // the placement update runs once at a time
    bool m_offering = false;  // the user's size is being offered to the layout
    bool m_traced = false;    // the created line was written
    CGuiTreeHost* m_traceHost = nullptr;
    YxStrW m_traceEid, m_traceClass;
};
