// What the engine object gives its item trees: the window part with its
// hidden window and timer, the message loop and main-thread queue, the
// remembered values, and the engine's templates, script engine,
// localisation and log. The engine embeds one and hands its trees' requests
// to it (ui.LoadItem, UpdateData, the queue interface).
#pragma once

#include "EngineWin.h"
#include "Item.h"
#include "MsgLoop.h"
#include "Remembered.h"
#include "Win/MsgBoxWin.h"

class YxQuellixEngine;

class CGuiEngineHost final : public CGuiTreeHost, public YxQuellixEngineWinHost, public YxQuellixEngineLoopHost
{
public:
    explicit CGuiEngineHost(YxQuellixEngine* engine);
    ~CGuiEngineHost();
    CGuiEngineHost(const CGuiEngineHost&) = delete;
    CGuiEngineHost& operator=(const CGuiEngineHost&) = delete;

    // The window part (hidden window, timer) with the remembered "DPI".
    HRESULT Start(uint32_t dpi);
    // Closes every top item and ends the window part.
    void Stop();
    bool IsStarted() const { return m_started; }

    // A top item from its template: registered with the loop, built (only a
    // top-level item class is accepted), brought up to date for the first
    // time and told its subtree is complete. link: the item that opened it;
    // data: the item's data object, or null. The failure is logged.
    HRESULT LoadItem(const char* eid, CGuiItem* link, CGuiTop** out, IYxDisp* data = nullptr);
    // Leaves every top item (the queue runs first); the window part stays.
    void CloseTops();
    // A top item over another program's window (never listed): the template
    // of the eid, or a bare item for none.
    HRESULT LoadExtWindowItem(HWND window, const char* eid, CGuiTop** out);

    YxQuellixEngineWin& Win() { return m_win; }
    YxQuellixEngineLoop& Loop() { return m_loop; }
    CGuiRememberStore& Remembered() { return m_remembered; }
    // The balloon of the popup messages (one at a time).
    CQuellixBalloon& Balloon() { return m_balloon; }
    // A popup message at an item: shown as a balloon in the window of the
    // item or of its nearest ancestor (then owner) that has one, after the
    // item was brought into view; nothing shown is logged.
    void ShowPopupMsg(CGuiItem* item, const CGuiMsgPrms& request);

    // CGuiTreeHost
    bool FindItemTemplate(const char* eid, pugi::xml_node* out) override;
    void ScaleByDpi(int axis, int32_t* value) override { m_win.ScaleOneByDpi(axis, value); }
    HRESULT CreateItemClass(CGuiItem* item, const char* className, CGuiItemClassBase** out) override;
    IYxLuaScript* GetScript() override;
    bool GetTextPosition(const char* text, YxStrW* file, uint32_t* line, uint32_t* column) override;
    bool LookupLoc(CGuiItem* item, const char* id, YxStrA* value, YxStrW* chunkName) override;
    bool IsLogOpen() override;
    void LogLine(uint32_t level, const wchar_t* text) override;
    YxQuellixEngineWin* GetEngineWin() override { return &m_win; }
    YxQuellixEngineLoop* GetLoop() override { return &m_loop; }
    IYxDispNameResolver* GetScriptObjects() override;
    void UpdateAllTops() override { m_loop.UpdateTopItems(); }
    void SecureFreeScope(bool enter) override;
    void TrackClick(CGuiItem* item) override;
    CGuiRememberStore* GetRemembered() override { return &m_remembered; }
    HRESULT ProtectValue(CGuiItem* item, uint32_t level, YX_VAL* plain, YxBsob* out) override;
    HRESULT UnprotectValue(CGuiItem* item, uint32_t level, const BYTE* data, uint32_t count, YX_VAL* out) override;

    // YxQuellixEngineWinHost
    void OnEngineTimer(uint32_t tick, uint32_t span) override { m_loop.OnTimer(tick, span); }
    void OnUpdateTopItems() override { m_loop.UpdateTopItems(); }
    void OnMetricsChanged() override;
    void OnRunQueueOne() override { m_loop.ProcessOne(nullptr); }

    // YxQuellixEngineLoopHost
    void FreeUnusedExtLibraries() override {}
    void CollectGarbage() override;

private:
    YxQuellixEngine* m_engine;
    YxQuellixEngineWin m_win;
    YxQuellixEngineLoop m_loop;
    CGuiRememberStore m_remembered;
    CQuellixBalloon m_balloon;
    bool m_started = false;
};

// The item behind an item's script object; null for any other object.
CGuiItem* CGuiItemOfScript(IUnknown* object);
