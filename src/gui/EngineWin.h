// The window-system part of the GUI engine: the engine's hidden window with
// its 100 ms timer, the system metrics and DPI, the shared font and cursor
// caches, the rich-edit library, the placement of item windows and the small
// shell and clipboard services of the script objects. One per engine, used
// only on the engine's thread.
#pragma once

#include "Win/Wnd.h"

#include "YxGenI/Hooks.h"
#include "YxGenI/Module.h"
#include "YxGenI/Str.h"

#include <map>
#include <vector>

// What the engine window hands to the engine.
struct YxQuellixEngineWinHost
{
    // Timer 1: tick is the time before this tick (0, 100, 200, ...).
    virtual void OnEngineTimer(uint32_t tick, uint32_t span) = 0;
    // WM_USER+101: every top item runs its update pass.
    virtual void OnUpdateTopItems() = 0;
    // After the metrics were refreshed for WM_SETTINGCHANGE: the engine's data
    // update (top items marked for update, an update request posted).
    virtual void OnMetricsChanged() = 0;
    // WM_USER+102: the engine queue runs one pending message.
    virtual void OnRunQueueOne() = 0;

protected:
    ~YxQuellixEngineWinHost() {}
};

#define YX_QUI_WM_UPDATE (WM_USER + 101)  // 0x465
#define YX_QUI_WM_QUEUE (WM_USER + 102)   // 0x466
#define YX_QUI_INFINITE 0x7FFF            // the layout's "infinite" length

// Flag word bits.
#define YX_QUIWIN_DPI_FIXED 0x01u
#define YX_QUIWIN_DRAG_FULL 0x02u
#define YX_QUIWIN_MENU_ANIMATION 0x04u
#define YX_QUIWIN_KEYBOARD_CUES 0x08u
#define YX_QUIWIN_MENU_FADE 0x10u
#define YX_QUIWIN_UI_EFFECTS 0x20u
#define YX_QUIWIN_FLAT_MENU 0x40u

class YxQuellixEngineWin
{
public:
    // A shared font: one per distinct LOGFONTW, gone from the cache with its
    // last reference.
    class Font
    {
    public:
        void AddRef() { ++m_refs; }
        void Release();
        HFONT Get() const { return m_font; }
        const LOGFONTW& GetLogFont() const { return m_logFont; }

    private:
        friend class YxQuellixEngineWin;
        Font(YxQuellixEngineWin* owner, const LOGFONTW& lf) : m_refs(1), m_owner(owner), m_logFont(lf) {}
        ~Font();
        uint32_t m_refs;
        YxQuellixEngineWin* m_owner;
        LOGFONTW m_logFont;
        HFONT m_font = nullptr;
    };
    // A shared system cursor; the handle itself is the system's (LR_SHARED).
    class Cursor
    {
    public:
        void AddRef() { ++m_refs; }
        void Release();
        HCURSOR Get() const { return m_cursor; }
        uint16_t GetId() const { return m_id; }

    private:
        friend class YxQuellixEngineWin;
        Cursor(YxQuellixEngineWin* owner, uint16_t id) : m_refs(1), m_owner(owner), m_id(id) {}
        uint32_t m_refs;
        YxQuellixEngineWin* m_owner;
        uint16_t m_id;
        HCURSOR m_cursor = nullptr;
    };

    YxQuellixEngineWin();
    ~YxQuellixEngineWin();
    YxQuellixEngineWin(const YxQuellixEngineWin&) = delete;
    YxQuellixEngineWin& operator=(const YxQuellixEngineWin&) = delete;

    // The hidden window, the thread's message-filter hook and timer 1.
    // YX_E_INVALID_STATE before YxModuleWinInit or when started already.
    HRESULT Start(YxQuellixEngineWinHost* host);
    // dpi: the remembered "DPI" value; nonzero fixes both axes to it.
    HRESULT Init(uint32_t dpi);
    void Term();
    HRESULT RefreshMetrics(bool reload);

    // Lengths in 96-DPI pixels to the screen's: only 0 < v < 0x7FFF changes
    // (0, negative values and the layout's infinite stay). pairs: x, y, x, y...
    void ScaleByDpi(int32_t* pairs, uint32_t count) const;
    // axis 0 x, 1 y.
    void ScaleOneByDpi(int axis, int32_t* value) const;
    uint32_t GetDpiX() const { return m_dpiX; }
    uint32_t GetDpiY() const { return m_dpiY; }

    bool IsThemed() const { return m_drawThemeParentBackground != nullptr; }
    uint32_t GetOsVer() const { return m_osVer; }
    uint32_t GetFlags() const { return m_flags; }
    const NONCLIENTMETRICSW& GetMetrics() const { return m_metrics; }
    Font* GetMessageFont() const { return m_messageFont; }
    Font* GetMenuFont() const { return m_menuFont; }
    HWND GetHwnd() const { return m_wnd.Get(); }
    DWORD GetThreadId() const { return m_threadId; }
    uint32_t GetTick() const { return m_tick; }
    uint32_t GetTimerInterval() const { return m_interval; }

    // A font of the cache with a reference for the caller, or null when
    // CreateFontIndirectW fails.
    Font* CreateFont(const LOGFONTW& lf);
    Cursor* GetCursor(uint16_t id);
    size_t GetFontCacheSize() const { return m_fonts.size(); }
    size_t GetCursorCacheSize() const { return m_cursors.size(); }

    HRESULT LoadRichEdit();
    void UnloadRichEdit();
    bool IsRichEditLoaded() const { return m_richEdit.IsLoaded(); }
    uint32_t GetRichEditUsers() const { return m_richEditUsers; }

    // Placement of item windows. Position flags: what SetWindowPos needs to
    // move the window to the rectangle; false when it is there already.
    static bool GetPositionFlags(HWND hwnd, const SIZE& size, const POINT& pos, UINT* flags);
    static bool GetWindowRectInParent(HWND hwnd, RECT* rect);
    // batched: the window was placed by a batch (the flag is cleared here).
    static void ShowMove(HWND hwnd, bool visible, const SIZE& size, const POINT& pos, bool* batched);
    static bool SetStyleBits(HWND hwnd, DWORD mask, DWORD bits, UINT swpFlags);
    static bool MoveWindowRect(HWND hwnd, const RECT& rect);

    HRESULT PostUpdateRequest();
    HRESULT WakeQueue();
    HRESULT PostWakeUp();

    HRESULT CopyTextToClipboard(const wchar_t* text);
    // The shell's "open" without blocking, for an http or https address or an
    // existing file or folder only (the check ui.Open makes); E_ACCESSDENIED
    // for anything else.
    HRESULT Open(HWND owner, const wchar_t* file, const wchar_t* parameters);
    HRESULT SetThreadLocale(uint16_t locale);

    // The part of the calling thread (for hook procedures), or null.
    static YxQuellixEngineWin* FromThread();

private:
    class EngineWnd : public YxWnd
    {
    public:
        explicit EngineWnd(YxQuellixEngineWin* owner) : m_owner(owner) {}
        YX_MSG_MAP_BEGIN()
        YX_MSG_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
        YX_MSG_HANDLER(WM_TIMER, OnTimer)
        YX_MSG_HANDLER(WM_DEVICECHANGE, OnDeviceChange)
        YX_MSG_HANDLER(YX_QUI_WM_UPDATE, OnUpdate)
        YX_MSG_HANDLER(YX_QUI_WM_QUEUE, OnQueue)
        YX_MSG_MAP_END(YxWnd)

    private:
        bool OnSettingChange(WPARAM, LPARAM, LRESULT&);
        bool OnTimer(WPARAM, LPARAM, LRESULT&);
        bool OnDeviceChange(WPARAM, LPARAM, LRESULT& result)
        {
            result = TRUE;
            return true;
        }
        bool OnUpdate(WPARAM, LPARAM, LRESULT&);
        bool OnQueue(WPARAM, LPARAM, LRESULT&);
        YxQuellixEngineWin* m_owner;
    };
    friend class Font;
    friend class Cursor;
    struct LogFontLess
    {
        bool operator()(const LOGFONTW& a, const LOGFONTW& b) const;
    };
    static LRESULT CALLBACK MsgFilterProc(int code, WPARAM wp, LPARAM lp);
    HRESULT PostToWindow(UINT msg);
    void ReleaseFonts();
    void ProbeTheme();

    EngineWnd m_wnd;
    YxQuellixEngineWinHost* m_host = nullptr;
    DWORD m_threadId = 0;
    uint32_t m_osVer = 0;
    uint32_t m_dpiX = 0;
    uint32_t m_dpiY = 0;
    HBRUSH m_nullBrush = nullptr;
    Font* m_messageFont = nullptr;
    Font* m_menuFont = nullptr;
    NONCLIENTMETRICSW m_metrics;
    UINT m_flashCount = 0;
    UINT m_caretBlink = 0;
    COLORREF m_hotLight = 0;
    int m_frameX = 0;
    int m_frameY = 0;
    int m_menuHeight = 0;
    uint32_t m_flags = 0;
    HDC m_displayIc = nullptr;
    YxModule m_richEdit;
    uint32_t m_richEditUsers = 0;
    std::map<uint16_t, Cursor*> m_cursors;
    std::map<LOGFONTW, Font*, LogFontLess> m_fonts;
    YxModule m_uxTheme;
    HRESULT(WINAPI* m_drawThemeParentBackground)(HWND, HDC, const RECT*) = nullptr;
    YxHook m_msgFilter;
    uint32_t m_interval = 100;
    uint32_t m_tick = 0;
    bool m_started = false;
};

// The window layer's part of the GUI engine module start: common controls
// (CO_E_NOT_SUPPORTED when they do not start) and the layer's thread-local
// slots.
HRESULT YxModuleWinInit();
HRESULT YxModuleWinTerm();
// The balloon dismiss slot of the layer (TLS_OUT_OF_INDEXES before the start).
DWORD YxModuleWinBalloonSlot();
