// The settings storages: the registry keys under "Software\Velmora\Tavrel\"
// as property storages, the loading and saving of the two settings sections
// the application base knows (Sys, machine-wide, and User) with their version
// rule, and the three settings that change the system (CheckUpdates, LogEnable
// and Autostart).
//
// Machine-wide writes go through the elevated helper (CommonApp/ElevationApi.h)
// unless the installation is per-user: then HKCU "Settings.LM" stands for the
// machine key and HKCU's Run key for the machine's.
#pragma once

#include "SettingsRecords.h"

#include "YxGenI/PropStg.h"

class CYxLog;

// Where the settings live. The program uses the defaults; tests move them
// below a key of their own.
struct APP_SETTINGS_LOCATION
{
    HKEY userRoot;
    const wchar_t* userBase;  // "Software\Velmora\Tavrel\" with the trailing backslash
    HKEY machineRoot;
    const wchar_t* machineBase;
    const wchar_t* userRun;  // the Run keys, below the same roots
    const wchar_t* machineRun;
};
const APP_SETTINGS_LOCATION& GetSettingsLocation();
// Test seam: null restores the defaults. Returns nothing: the location is copied.
void SetSettingsLocation(const APP_SETTINGS_LOCATION* location);

// OpenSettingsStorage flags: bit 0x20 opens or creates with KEY_ALL_ACCESS,
// without it the key is opened with KEY_READ.
#define SETTINGS_OPEN_READ 8u
#define SETTINGS_OPEN_WRITE 40u
#define SETTINGS_OPEN_CREATE_BIT 0x20u

// A registry storage over "<base><name>" (name in UTF-8): HKCU for the user
// scope, HKLM for the machine scope, except that the machine's "Settings" of
// a per-user installation is HKCU "Settings.LM". A missing key: 0x80070002.
HRESULT OpenSettingsStorage(IYxPropStg** out, bool userScope, const char* name, uint32_t flags);
// One stored value of a storage, read into the value's kind.
HRESULT ReadSettingsValue(IYxPropStg* stg, const wchar_t* name, YX_VAL* value);
// The stored V of a storage; 0 when the storage is null or V cannot be read.
uint32_t GetSettingsVersion(IYxPropStg* stg);
// HKCU "...\Settings.LM" can be opened for reading.
bool IsPerUserInstall();

// One section's part of a script filter: whether the filter selects the
// section at all, and its object for the section (none: everything).
struct SETTINGS_SECTION_FILTER
{
    bool test = true;
    YxP<IYxDisp> sub;
};
// The section filter of a script filter (null: everything).
SETTINGS_SECTION_FILTER GetSectionFilter(IYxDisp* filter, const char* section);
// Whether the section filter selects the member path.
bool SectionFilterNames(const SETTINGS_SECTION_FILTER& filter, const char* path);

// The executable's full path and file name, which the Run entries use.
HRESULT GetAutostartEntry(YxStrW& path, YxStrW& name);

// Loads Sys (machine "Settings") and User (user "Settings") into the records
// given: a stored section of the record's version is copied into the record
// (replacing, through the filter); one of another version is copied into the
// previous-version bag's member of the section's name instead, for the
// upgrade. A value of the wrong kind or size keeps the record's value and
// writes a warning. Then, when the Ext filter names Autostart, reads whether
// the Run entry is exactly the executable's path.
HRESULT LoadSysUserSettings(CAppSysSettings* sys, const SETTINGS_SECTION_FILTER& sysFilter, CAppUserSettings* user,
                            const SETTINGS_SECTION_FILTER& userFilter, CAppExtBaseSettings* ext,
                            const SETTINGS_SECTION_FILTER& extFilter, IYxDisp* prevVer);

// Saves Sys (through the elevated helper of the elevation context for a
// machine installation) and User: the whole section (SET) when the stored
// version differs, else the filtered members (COPY).
HRESULT SaveSysUserSettings(IUnknown* elevCtx, CAppSysSettings* sys, const SETTINGS_SECTION_FILTER& sysFilter,
                            CAppUserSettings* user, const SETTINGS_SECTION_FILTER& userFilter);

// What ApplySysSettings changes in the application base.
class CSysSettingsHost
{
public:
    // The periodic update check on or off (on: the new-version countdown restarts).
    virtual void SetCheckUpdates(bool on) = 0;
    // The process's log, or null.
    virtual CYxLog* GetLog() = 0;

protected:
    ~CSysSettingsHost() {}
};

// Applies, in this order, CheckUpdates, LogEnable ("Log") and, when saving,
// Autostart, each when its section filter names it; the current records take
// the new values. stepName: the step that failed.
HRESULT ApplySysSettings(const char** stepName, CSysSettingsHost* host, IUnknown* elevCtx, CAppSysSettings* curSys,
                         CAppSysSettings* newSys, const SETTINGS_SECTION_FILTER& sysFilter, CAppUserSettings* curUser,
                         CAppUserSettings* newUser, const SETTINGS_SECTION_FILTER& userFilter,
                         CAppExtBaseSettings* curExt, CAppExtBaseSettings* newExt,
                         const SETTINGS_SECTION_FILTER& extFilter, bool save);

// Copies one storage into another through a filter (none: everything) with
// the storage manager, creating what is missing. lenient: an element that
// cannot be copied (a stored value of the wrong kind or size) is skipped with
// a warning instead of ending the copy.
HRESULT CopySettings(IYxPropStg* src, const wchar_t* dstPath, IYxPropStg* dst, YX_VALOP op, IYxDisp* filter,
                     bool lenient);
