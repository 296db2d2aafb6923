// What the application base asks of the parts that join it later: the usage
// statistics, the update check, the settings it reads while starting, and the
// GUI engine's creation. The statistics and the update check have stand-ins
// that do nothing until the real parts replace them through
// CMainAppBaseImpl::SetServices; the settings are read through the settings
// storages (tests give their own).
#pragma once

#include "YxGenI/CryptItf.h"
#include "YxQuellix.h"

// The usage statistics client.
struct IAppStatistics
{
    // The client's start from the product information; a failure ends the run.
    virtual HRESULT Init(const wchar_t* productName, const uint16_t version[4], LANGID language) = 0;
    virtual void Event(const char* category, const char* action, const char* label) = 0;
    virtual void ScreenView(const char* name) = 0;
    // The timer's every-30-s start of the sender when hits wait.
    virtual void StartSender() = 0;
    // Ends the session and stops the sender.
    virtual void End() = 0;
    // The crypt object that keeps the queued hits protected in memory; given
    // before the first hit.
    virtual void SetProtector(IYxCrypt* crypt) { (void)crypt; }

protected:
    ~IAppStatistics() {}
};

// The update-check thread.
struct IAppUpdateCheck
{
    // S_OK when started, S_FALSE while a check still runs.
    virtual HRESULT Start() = 0;
    // Asks a running check to stop at once.
    virtual void Abort() = 0;
    // True when no check runs (any more) within the time.
    virtual bool Wait(DWORD timeoutMs) = 0;

protected:
    ~IAppUpdateCheck() {}
};

// The settings the base reads itself.
struct IAppSettingsSource
{
    // The machine setting LogEnable; S_FALSE (and false) when the machine
    // settings do not exist.
    virtual HRESULT ReadLogEnable(bool* on) = 0;
    // The bytes of the stored remote configuration (the user storage
    // "RmtCfg", its value "Data"); empty when there is none.
    virtual HRESULT ReadRemoteCfg(YxBsob* out) = 0;

protected:
    ~IAppSettingsSource() {}
};

// Creates the GUI engine (one reference for the caller).
typedef HRESULT (*YxAppEngineFactoryFn)(IYxQuellixEngine** out);

struct AppServices
{
    IAppStatistics* statistics;
    IAppUpdateCheck* updateCheck;
    IAppSettingsSource* settings;
    YxAppEngineFactoryFn createEngine;
};

// The program's: statistics and update check that do nothing, the settings
// read through the settings storages, and the GUI engine.
AppServices YxAppDefaultServices();
