-- Stand-ins for what the settings windows take from the root script and the
-- application object (the common library is the program's own): records are
-- property bags and arrays made from script tables, the store is the table
-- g_stored, saves are recorded in g_saves (the changed paths as JSON) and
-- hot-key registrations in g_hotKeys.
AppSettings_ID = 0x5415; TranslationProvider_ID = 0xD7FE; ExclApp_ID = 0x9272; ExclSettings_ID = 0x1A84
Info = {ProductName = 'Tavrel', FullProductName = 'Velmora Tavrel', VerMaj = 1, VerMin = 2, VerSubMin = 3,
        VerBuild = 45, Copyright = 'Copyright (C) Velmora', ProductDir = 'C:\\Tavrel'}
function RmtCfgFld_GetLoc() return nil end
g_tranProviderCloneIdx = 1

local function hk(e, m, k) return {Enable = e, Modifiers = m, Key = k} end
local function newSettings()
  return {
    Sys = {V = 1, LogEnable = false, ProductLanguage = '', StatSendWordsDef = false},
    User = {V = 3, CheckUpdates = true, AutoConvert = true, AutoConvertNotify = true, StatSendWords = false,
            HotKeySwitchLast = hk(true, 0, 0x13), HotKeySwitchSel = hk(true, 4, 0x13),
            HotKeyInvertCaseSel = hk(true, 1, 0x13), HotKeyTranslateSel = hk(true, 10, 0x54),
            HotKeyPasteSimpleText = hk(true, 3, 0x56), HotKeyPasteFromList = hk(true, 9, 0x56),
            Translation = {AutoApply = false, RawTextPreview = false,
                           Providers = {{Enable = true, Id = 's_one', Name = 'Provider one'},
                                        {Enable = false, Id = 's_two', Name = 'Provider two'}}},
            Clipboard = {Enable = true, MaxTextItems = 20, MaxImageItems = 10},
            Excl = {Apps = {{Enable = true, Id = 's_putty', Path = 'putty.exe'}}, FullScreen = true,
                    AutoAdd = true, AutoAddThreshold = 2, AutoAddNotify = true}},
    Ext = {Autostart = true}}
end

-- A script table made a record: a property bag, sequences arrays.
function fakeRec(t)
  if type(t) ~= 'table' then return t end
  if #t > 0 then
    local arr = CreateArr(0)
    for _, e in ipairs(t) do arr[#arr + 1] = fakeRec(e) end
    return arr
  end
  local b = CreatePrms()
  for k, v in pairs(t) do b[k] = fakeRec(v) end
  return b
end
local function deepCopy(v)
  if type(v) ~= 'table' then return v end
  local c = {}
  for k, x in pairs(v) do c[k] = deepCopy(x) end
  return c
end
function CreateFobj(id)
  if id == AppSettings_ID then return fakeRec(newSettings()) end
  if id == ExclSettings_ID then return fakeRec(newSettings().User.Excl) end
  if id == TranslationProvider_ID then return fakeRec({Enable = false, Id = '', Name = '', Url = ''}) end
  if id == ExclApp_ID then return fakeRec({Enable = false, Id = '', Path = ''}) end
  return CreatePrms()
end
function ElevCtxCreate() return {} end
function getDefSettings(sett) return sys.SetProps(sett, fakeRec(newSettings()), OBJOP_COPY) end
g_stored = nil
function loadSettings(elevCtx, sett, filter)
  getDefSettings(sett)
  if g_stored then sys.SetProps(sett, fakeRec(g_stored), OBJOP_COPY) end
  return sett
end

g_saves = {}
g_saveFails = nil
function saveSettings(elevCtx, sett, settNew, itemApply)
  local filter = sys.GetPropsDiffFilter(sett, settNew)
  g_saves[#g_saves + 1] = sys.GetPropsAsJson(filter)
  if g_saveFails then return false end
  sys.SetProps(sett, settNew, OBJOP_COPY, 0, filter)
  return true
end

g_hotKeys = {}
g_appliers = 0
function HotKeyApplierCreate()
  g_appliers = g_appliers + 1
  local before = deepCopy(g_hotKeys)
  local used, failed = {}, false
  g_hotKeys = {}
  local a = {}
  a.Set = function(id, key)
    if not key.Enable then return S_FALSE end
    local combo = key.Modifiers * 256 + key.Key
    if used[combo] and used[combo] ~= id then failed = true; return E_ALREADY_EXISTS end
    used[combo] = id
    g_hotKeys[id] = combo
    return S_OK
  end
  a.Finalize = function()
    if failed then g_hotKeys = before end
    return S_OK
  end
  return a
end

