// The application object over the application base. For now it registers the
// six default hot keys when it starts and hands their presses to the typing
// engine's actions; the settings, the typing engine's start and the script
// members join it next.
#pragma once

#include "CommonApp/App.h"

class CSwitcher;

// The six hot keys a start registers (ids 1 to 6, the typing engine's actions).
struct AppHotKeyDefault
{
    uint32_t id;
    bool enable;
    uint8_t modifiers;
    uint8_t key;
};
extern const AppHotKeyDefault kAppDefaultHotKeys[6];

class CMainAppImpl : public CMainAppBaseImpl
{
public:
    CMainAppImpl() {}

    HRESULT Init(const wchar_t* cmdLine, YxP<IYxPrm>& cmdLinePrms) override;
    void OnHotKey(uint32_t id) override;

    // The typing engine whose actions the hot keys run (not owned; null: none).
    void AttachSwitcher(CSwitcher* switcher) { m_switcher = switcher; }
    // Registers the hot keys as one applier does: all or the ones before.
    HRESULT ApplyHotKeys(const AppHotKeyDefault* keys, uint32_t count);

private:
    CSwitcher* m_switcher = nullptr;
};
