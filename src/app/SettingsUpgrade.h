// Loading the settings with their upgrades: the records get their defaults,
// the stored sections of the current versions are loaded, and stored
// sections of older versions are brought up to date (user settings 1 -> 2:
// hot keys stored as numbers become records; 2 -> 3: translation providers
// get ids, their keys the current secured form and their methods the current
// fields).
//
// An upgrade never loses a setting it cannot map: a damaged or unknown old
// value keeps its default and is logged. Nothing is written while loading; an
// upgrade that fails half-way leaves the record at the stored version, so
// that a later save writes only the changed members and never replaces the
// stored section (the upgraded version is written only after every step
// succeeded).
#pragma once

#include "SettingsRecords.h"

class CMainAppSecuredData;

// The former addresses the version-3 upgrade recognises: the public proxy
// endpoint it drops, and the former addresses of the first two default
// providers.
extern const char kFormerProxyUrl[];
extern const char* const kFormerProviderUrls[2];

// sett: a record of type CAppSettings; filter: the paths to load (null:
// everything); cfg: the command line's nested option set or null (its
// StatSendWords becomes the machine default). secured: the protection of the
// providers' keys.
HRESULT LoadSettingsWithUpgrade(CAppSettings* sett, IYxDisp* filter, IYxDisp* cfg, CMainAppSecuredData& secured);

// The steps on a previous-version user section (a property bag, changed in place).
HRESULT UpgradeUserSettings1To2(IYxPrm* user, bool statSendWordsDef);
// providers: the upgraded list (null when the section has none).
HRESULT UpgradeUserSettings2To3(IYxPrm* user, CMainAppSecuredData& secured, YxP<IYxArr>& providers);
