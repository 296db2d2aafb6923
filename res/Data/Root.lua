-- The root layout's script: the constants the windows share, the settings'
-- defaults, loading with the upgrade of older stored settings, applying and
-- saving, and the handlers of the application's events. The helpers and the
-- framework's constants it uses (HRESULT names, OBJOP_*, MOD_*, VK_*) come
-- from Common.lua.

HotKeySwitchLast_Id = 1
HotKeySwitchSel_Id = 2
HotKeyInvertCaseSel_Id = 3
HotKeyTranslateSel_Id = 4
HotKeyPasteSimpleText_Id = 5
HotKeyPasteFromList_Id = 6

APPEVENT_SWITCHER_MSG = 101
APPEVENT_TRANSLATER_WND = 102
APPEVENT_CLIPMGR_WND = 103

RequestPrm_ID = 0xF9A9
TranslateData_ID = 0x3D1A
TranslationProvider_ID = 0xD7FE
AppSettings_ID = 0x5415
ExclApp_ID = 0x9272
ExclSettings_ID = 0x1A84

SETT_SYS_VER = 1
SETT_USER_VER = 3

SYS_CLIPDATA_TYPE_UNK = 0
SYS_CLIPDATA_TYPE_TEXT = 1
SYS_CLIPDATA_TYPE_FMTTEXT = 2
SYS_CLIPDATA_TYPE_IMAGE = 3

REQUESTPRM_TYPE_BODY = 0
REQUESTPRM_TYPE_URI = 1
REQUESTPRM_TYPE_HEADER = 2
REQUESTPRM_TYPE_HEADER_COOKIE = 3

g_Tray = nil
g_tranProviderCloneIdx = 1

-- The six hot keys by id.
local HOTKEY_NAMES = {'HotKeySwitchLast', 'HotKeySwitchSel', 'HotKeyInvertCaseSel', 'HotKeyTranslateSel',
                      'HotKeyPasteSimpleText', 'HotKeyPasteFromList'}

local E_FAIL = 0x80004005

-- --- defaults ------------------------------------------------------------------------

local function hotKey(modifiers, key)
  return {Enable = true, Modifiers = modifiers, Key = key}
end

local function exclApp(id, path)
  return {Enable = true, Id = id, Path = path}
end

-- The record types of the settings' arrays, by field name.
local ARRAY_RECORD_TYPES = {Apps = ExclApp_ID, Providers = TranslationProvider_ID, Args = RequestPrm_ID}

local function isSequence(t)
  return type(t) == 'table' and (#t > 0 or next(t) == nil)
end

-- Puts an upgraded stored section into a record: values are set, nested
-- tables go into the nested records, and a sequence replaces the record's
-- array with new records of the field's type. sys.SetProps (OBJOP_REPLACE)
-- does not do for this: a stored section may hold values that the record
-- no longer has, or of another kind, which fail the whole copy instead of
-- being left out; and it copies a list into the array's existing elements,
-- so that a stored provider would keep the fields of the default it lands on.
function assignRecord(dst, src)
  for k, v in pairs(src) do
    local recType = ARRAY_RECORD_TYPES[k]
    if recType and isSequence(v) then
      dst[k] = CreateArr(recType)
      local arr = dst[k]
      for _, e in ipairs(v) do
        local rec = e
        if type(e) == 'table' then
          rec = CreateFobj(recType)
          assignRecord(rec, e)
        end
        arr[#arr + 1] = rec
      end
    elseif type(v) == 'table' and isObj(dst[k]) then
      assignRecord(dst[k], v)
    else
      dst[k] = v
    end
  end
  return dst
end

function getDefSettings(sett)
  local defaults = {
    User = {
      CheckUpdates = true,
      AutoConvert = true,
      AutoConvertNotify = true,
      HotKeySwitchLast = hotKey(0, VK_PAUSE),
      HotKeySwitchSel = hotKey(MOD_SHIFT, VK_PAUSE),
      HotKeyInvertCaseSel = hotKey(MOD_ALT, VK_PAUSE),
      HotKeyTranslateSel = hotKey(MOD_WIN | MOD_CONTROL, VK_CHAR_T),
      HotKeyPasteSimpleText = hotKey(MOD_CONTROL | MOD_ALT, VK_CHAR_V),
      HotKeyPasteFromList = hotKey(MOD_WIN | MOD_ALT, VK_CHAR_V),
      Excl = {
        AutoAdd = true,
        AutoAddThreshold = 2,
        AutoAddNotify = true,
        FullScreen = true,
        Apps = {
          exclApp('s_putty', 'putty.exe'),
          exclApp('s_kitty', 'kitty.exe'),
          exclApp('s_vmware', 'vmware.exe'),
          exclApp('s_teamviewer', 'teamviewer.exe'),
          exclApp('s_mstsc', 'mstsc.exe'),
        },
      },
      Clipboard = {Enable = true, MaxTextItems = 20, MaxImageItems = 10},
      Translation = {AutoApply = false, Providers = getDefProviders()},
    },
    Ext = {Autostart = true},
  }
  -- A fresh record takes every default; its arrays start empty, so the
  -- default lists become its lists.
  sys.SetProps(sett, defaults, OBJOP_COPY)
  return sett
end

-- --- the upgrade of older stored settings ------------------------------------------

-- Addresses the program's former versions used.
local FORMER_PROXY_URL = 'https://translate-proxy.velmora.com/v1/translate'
local FORMER_PROVIDER_URLS = {
  {url = 'https://www.googleapis.com/language/translate/v2', id = 's_google_2'},
  {url = 'https://translate.ostrana.net/api/v1.5/tr.json/translate', id = 's_ostrana_1_5'},
}
local PLACEHOLDERS = {
  {'{LangFrom}', '__LANGFROM__'}, {'{LangTo}', '__LANGTO__'}, {'{Content}', '__CONTENT__'}, {'{Key}', '__KEY__'},
}

local function member(obj, name)
  if not isObj(obj) then return nil end
  local ok, v = pcall(function() return obj[name] end)
  if ok then return v end
  return nil
end

local function versionOf(section)
  local v = member(section, 'V')
  if math.type(v) == 'integer' then return v end
  return 0
end

-- The members of a stored list in their stored order: a Lua sequence, an
-- array of the program (from 0), or a storage whose members are numbered.
local function listOf(obj)
  local out = {}
  if not isObj(obj) then return out end
  local keyed = {}
  for k, v in pairs(obj) do
    local n = math.tointeger(k) or math.tointeger(tonumber(k))
    if n then keyed[#keyed + 1] = {n = n, v = v} end
  end
  table.sort(keyed, function(a, b) return a.n < b.n end)
  for _, e in ipairs(keyed) do out[#out + 1] = e.v end
  return out
end

local function replacePlaceholders(text)
  if type(text) ~= 'string' then return text end
  for _, p in ipairs(PLACEHOLDERS) do
    text = text:gsub(p[1]:gsub('%p', '%%%0'), (p[2]:gsub('%%', '%%%%')))
  end
  return text
end

-- Version 1 to 2: the words default of the machine, hot keys stored as one
-- number (modifiers in the high byte).
local function upgradeUser1To2(user, statSendWordsDef)
  user.StatSendWords = statSendWordsDef
  for _, name in ipairs({'HotKeySwitchLast', 'HotKeySwitchSel', 'HotKeyInvertCaseSel'}) do
    local n = math.tointeger(member(user, name))
    if n then
      user[name] = {Enable = true, Modifiers = (n >> 8) & 0xFF, Key = n & 0xFF}
    end
  end
end

-- Version 2 to 3: the providers get ids, the new method fields and the new
-- placeholders; their keys are protected in the current format; the former
-- proxy goes and the built-in providers that are missing join.
local function upgradeUser2To3(user)
  local translation = member(user, 'Translation')
  local stored = member(translation, 'Providers')
  if stored == nil then return end
  local list, taken = {}, {}
  for pos, p in ipairs(listOf(stored)) do
    local url = member(p, 'Url')
    if url ~= FORMER_PROXY_URL then
      local q = copyData(p)
      for _, f in ipairs(FORMER_PROVIDER_URLS) do
        if url == f.url then q.Id = f.id end
      end
      if type(q.Id) ~= 'string' or q.Id == '' or taken[q.Id] then
        q.Id = string.format('u_%x', pos)
      end
      taken[q.Id] = true
      if q.LicKey ~= nil then
        local key = GetSecuredDataValue_OLDFMT(nil, p.LicKey, SECUREDATA_LVL_CURUSER)
        q.LicKey = key ~= nil and ui.SetSecuredDataValue(nil, key, SECUREDATA_LVL_CURUSER) or nil
      end
      local method = isObj(q.MethodTranslate) and q.MethodTranslate or {}
      method.ContentType = 'application/x-www-form-urlencoded'
      method.AcceptContentType = 'application/json'
      method.ResContentPath = method.JsonResPath1
      method.JsonResPath1 = nil
      if isObj(q.MethodDetect) then
        method.ResLangPath = q.MethodDetect.JsonResPath2
      end
      q.MethodDetect = nil
      for _, arg in ipairs(listOf(method.Args)) do
        arg.Val = replacePlaceholders(arg.Val)
      end
      method.Args = listOf(method.Args)
      q.MethodTranslate = method
      list[#list + 1] = q
    end
  end
  for _, d in ipairs(getDefProviders()) do
    if not taken[d.Id] then list[#list + 1] = d end
  end
  translation.Providers = list
end

function loadSettings(elevCtx, sett, filter, cfg)
  local prev = CreatePrms()
  for _, name in ipairs({'Sys', 'User', 'Ext'}) do prev[name] = CreatePrms() end
  prev.Sys.V = 0
  prev.User.V = 0
  sett.Sys.V = SETT_SYS_VER
  sett.User.V = SETT_USER_VER
  getDefSettings(sett)
  local hr = LoadSettings(elevCtx, sett, prev, filter)
  if HRES_FAIL(hr) then
    ui.Trace(MSG_ERROR, string.format('loadSettings: 0x%08X', hr))
    return sett
  end

  -- The machine section: stored without a version but with values, it is of
  -- version 1; stored in another version, its values are the machine's all
  -- the same.
  local prevSys = prev.Sys
  local sysV = versionOf(prevSys)
  if sysV == 0 and getCount(prevSys) > 2 then sysV = 1 end
  if sysV ~= 0 and sysV ~= SETT_SYS_VER then
    sys.SetProps(sett.Sys, prevSys, OBJOP_REPLACE)
    sett.Sys.V = SETT_SYS_VER
  end
  if isObj(cfg) then
    sett.Sys.StatSendWordsDef = cfg.StatSendWords == true
  end

  -- The user section.
  local prevUser = prev.User
  local storedUserV = versionOf(prevUser)
  local userV = storedUserV
  if userV == 0 and getCount(prevUser) > 1 then userV = 1 end
  if userV == 0 then
    sett.User.StatSendWords = sett.Sys.StatSendWordsDef
  end
  if storedUserV == SETT_USER_VER or userV < 1 or userV >= SETT_USER_VER then
    return sett
  end
  local user = copyData(prevUser)
  local ok, err = pcall(function()
    if userV == 1 then upgradeUser1To2(user, sett.Sys.StatSendWordsDef) end
    upgradeUser2To3(user)
    user.V = SETT_USER_VER
    assignRecord(sett.User, user)
  end)
  if not ok then
    -- The stored section stays as it is; the record keeps its version, so a
    -- save writes only what the user changes.
    ui.Trace(MSG_WARNING, 'loadSettings: the stored user settings could not be upgraded: ' .. tostring(err))
    sett.User.V = storedUserV
  end
  return sett
end

-- --- applying and saving ------------------------------------------------------------

-- Registers the six hot keys. A key that another program holds costs that
-- key only: a failed Set makes the applier put back, when it goes, the keys
-- of before (none at the start), so the keys that did register are
-- registered again by an applier of their own.
local function registerHotKeys(sett)
  local applier = HotKeyApplierCreate()
  local failed = false
  local results = {}
  for id, name in ipairs(HOTKEY_NAMES) do
    local hr = applier.Set(id, sett.User[name])
    results[id] = hr
    if HRES_FAIL(hr) then
      failed = true
      ui.Trace(MSG_WARNING, string.format('Hot key %u: 0x%08X', id, hr))
    end
  end
  if not failed then return end
  applier = nil
  collectgarbage()
  local again = HotKeyApplierCreate()
  for id, name in ipairs(HOTKEY_NAMES) do
    if not HRES_FAIL(results[id]) then again.Set(id, sett.User[name]) end
  end
end

function initSettings()
  local sett = loadSettings(nil, CreateFobj(AppSettings_ID))
  registerHotKeys(sett)
  -- Every machine and user setting into effect, nothing written; autostart
  -- (Ext) is left alone.
  local err = ApplySaveSettings(nil, CreateFobj(AppSettings_ID), sett, {Sys = true, User = true}, false)
  if err then return err.hr end
  return S_OK
end

function saveSettings(elevCtx, sett, settNew, itemApply)
  local filter = sys.GetPropsDiffFilter(sett, settNew, 0)
  local err = ApplySaveSettings(elevCtx, sett, settNew, filter, true)
  if err then
    ui.PopupMsg(itemApply, ui.GetString('SaveSettingsError', itemApply, err))
    return false
  end
  return true
end

function configureSettings(cfg)
  local elevCtx = ElevCtxCreate()
  local cur = loadSettings(elevCtx, CreateFobj(AppSettings_ID))
  local sett = loadSettings(elevCtx, CreateFobj(AppSettings_ID), nil, cfg)
  local err = ApplySaveSettings(elevCtx, cur, sett, sys.GetPropsDiffFilter(cur, sett, 0), true)
  if err then return err.hr end
  return S_OK
end

function addWordToExclSettings(word, item)
  local orig = loadSettings(nil, CreateFobj(AppSettings_ID), {User = {Excl = {Words = true}}})
  local sett = CreateFobj(AppSettings_ID)
  sys.SetProps(sett, orig, OBJOP_COPY)
  local words = nil
  if sett.User.Excl.Words then
    words = ui.GetSecuredDataValue(nil, sett.User.Excl.Words, SECUREDATA_LVL_CURUSER)
  end
  if not words then words = CreateArr(0) end
  words[#words + 1] = word
  sett.User.Excl.Words = ui.SetSecuredDataValue(nil, words, SECUREDATA_LVL_CURUSER)
  return saveSettings(nil, orig, sett, item)
end

-- --- events and windows -------------------------------------------------------------

local function popupSwitcherMsg(item, info)
  ui.PopupMsg(item, ui.GetString('SwitcherPopupMsg', item, info))
end

function processEvent(id, item, data)
  if id == APPEVENT_NEWVERSION_AVAILABLE then
    ui.PopupMsg(item, ui.GetString('NewVersionAvailablePopupMsg', item))
  elseif id == APPEVENT_SECONDSTART then
    openSettingsWindow()
  elseif id == APPEVENT_SWITCHER_MSG and data then
    local info = data.Info
    if not info then return end
    if info.hr ~= S_OK then
      popupSwitcherMsg(g_Tray, info)
    elseif info.Category == 'AutoAddExcl' then
      if addWordToExclSettings(data.Word, g_Tray) then
        local sett = loadSettings(nil, CreateFobj(AppSettings_ID), {User = {Excl = {AutoAddNotify = true}}})
        if sett.User.Excl.AutoAddNotify then popupSwitcherMsg(g_Tray, info) end
      end
    elseif info.Category == 'SwitchCompletedLastAuto' or info.Category == 'SwitchLastAuto' then
      local sett = loadSettings(nil, CreateFobj(AppSettings_ID),
                                {User = {AutoConvertNotify = true, HotKeySwitchLast = true}})
      if sett.User.AutoConvertNotify then
        local msg = copyData(info)
        msg.HotKeySwitchLast = sett.User.HotKeySwitchLast
        popupSwitcherMsg(g_Tray, msg)
      end
    end
  end
end

function processEventExtWnd(id, item, prms)
  ui.Trace(MSG_INFO, 'processEventExtWnd: id = ' .. tostring(id))
  if id == APPEVENT_TRANSLATER_WND then
    ui.Trace(MSG_INFO, 'APPEVENT_TRANSLATER_WND')
    openTranslatorDlg(item, prms)
  elseif id == APPEVENT_CLIPMGR_WND then
    openClipMgrDlg(item, prms)
  end
end

function openSettingsWindow()
  if TryActivateTopWindow() then return end
  local w = ui.LoadItem('SettingsWindow')
  if w then w.WaitForClose() end
end

function getTrayIcon()
  local group = 'Main'
  if OSVER_VER(sys.OsVer) >= OSVER_VER_MAKE(10, 0) then group = 'Tray8' end
  local images = ui.GetImage(group)
  return images and images.GetItem('sml')
end

-- --- the tray and its menu ------------------------------------------------------------

function tray_OnMenu(tray)
  if TryActivateTopWindow() then return end
  local menu = ui.LoadItem('TrayMenu', tray)
  if menu then menu.WaitForClose() end
end

function trayMenu_Init(item)
  local filter = {User = {AutoConvert = true, Clipboard = {Enable = true}, Translation = {AutoApply = true}}}
  local orig = loadSettings(nil, CreateFobj(AppSettings_ID), filter)
  local sett = CreateFobj(AppSettings_ID)
  sys.SetProps(sett, orig, OBJOP_COPY)
  item.data = {SettingsOrig = orig, Settings = sett}
end

function trayMenu_Closed(item)
  local d = item.data
  if d and sys.CmpProps(d.Settings, d.SettingsOrig, 0) ~= 0 then
    saveSettings(ElevCtxCreate(), d.SettingsOrig, d.Settings, g_Tray)
  end
end

-- A link of the remote configuration in the UI language: only an https
-- address counts; anything else (none, another scheme) gives nil.
function getRmtCfgHttpsLink(path)
  if not ui.IsFieldValid(ExtPrms, path) then return nil end
  local url = RmtCfgFld_GetLoc(ExtPrms, path)
  if type(url) == 'string' and url:sub(1, 8):lower() == 'https://' and #url > 8 then return url end
  return nil
end

-- The entry of a link is shown only while the link is there.
function hasRmtCfgLink(path)
  return getRmtCfgHttpsLink(path) ~= nil
end

function openRmtCfgLink(item, path)
  local url = getRmtCfgHttpsLink(path)
  if url then ui.Open(item, url, '') end
end

function trayExit()
  ui.CloseAllTopItems()
  if g_Tray then g_Tray.Close() end
end
