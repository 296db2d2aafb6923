-- The settings windows' scripts: the properties window, the hot-key editors,
-- the translation-provider list, the exclusions window and the
-- problem-resolving window (their items are in Settings.xml).

-- History lengths the clipboard page accepts.
SETTINGS_HISTORY_MIN = 1
SETTINGS_HISTORY_MAX = 1000

-- The keys a hot-key editor offers, in order: the name after "Vk" in the
-- section Vk of the texts, and the virtual-key code.
local g_settingsHotKeyKeys = {
  {Name = 'Back', Code = 0x08}, {Name = 'Tab', Code = 0x09}, {Name = 'Return', Code = 0x0D},
  {Name = 'Escape', Code = 0x1B}, {Name = 'Space', Code = 0x20}, {Name = 'Insert', Code = 0x2D},
  {Name = 'Delete', Code = 0x2E}, {Name = 'End', Code = 0x23}, {Name = 'Home', Code = 0x24},
  {Name = 'Prior', Code = 0x21}, {Name = 'Next', Code = 0x22}, {Name = 'Left', Code = 0x25},
  {Name = 'Up', Code = 0x26}, {Name = 'Right', Code = 0x27}, {Name = 'Down', Code = 0x28},
  {Name = 'Print', Code = 0x2A}, {Name = 'Scroll', Code = 0x91}, {Name = 'Pause', Code = 0x13},
  {Name = 'Numlock', Code = 0x90}, {Name = 'Execute', Code = 0x2B},
}
for n = 0, 9 do
  table.insert(g_settingsHotKeyKeys, {Name = 'Numpad' .. n, Code = 0x60 + n})
end
for _, k in ipairs({{'Multiply', 0x6A}, {'Add', 0x6B}, {'Subtract', 0x6D}, {'Decimal', 0x6E}, {'Divide', 0x6F}}) do
  table.insert(g_settingsHotKeyKeys, {Name = k[1], Code = k[2]})
end
for n = 1, 12 do
  table.insert(g_settingsHotKeyKeys, {Name = 'F' .. n, Code = 0x6F + n})
end
for _, k in ipairs({{'Oem_Plus', 0xBB}, {'Oem_Comma', 0xBC}, {'Oem_Minus', 0xBD}, {'Oem_Period', 0xBE},
                    {'Oem_2', 0xBF}, {'Oem_3', 0xC0}, {'Oem_4', 0xDB}, {'Oem_6', 0xDD}, {'Oem_5', 0xDC}}) do
  table.insert(g_settingsHotKeyKeys, {Name = k[1], Code = k[2]})
end
for c = 0x41, 0x5A do
  table.insert(g_settingsHotKeyKeys, {Name = 'Char_' .. string.char(c), Code = c})
end

-- The same keys as an array of entries {Name, Code} for the key combo boxes.
local g_settingsHotKeyKeyArr = nil

function settingsHotKeyKeys()
  if not g_settingsHotKeyKeyArr then
    local arr = CreateArr(0)
    for _, k in ipairs(g_settingsHotKeyKeys) do
      local e = CreatePrms()
      e.Name = k.Name
      e.Code = k.Code
      arr[#arr + 1] = e
    end
    g_settingsHotKeyKeyArr = arr
  end
  return g_settingsHotKeyKeyArr
end

function settingsHotKeyKnown(code)
  for _, k in ipairs(g_settingsHotKeyKeys) do
    if k.Code == code then
      return true
    end
  end
  return false
end

-- The element at a 0-based index: arrays of the program count from 0, the
-- script's own tables from 1.
function settingsArrAt(list, i)
  if type(list) == 'table' then
    return list[i + 1]
  end
  return list[i]
end

-- New ids of the user's own list entries: "u_", the time in hexadecimal and
-- a running counter, so that two entries added in one second differ; an id
-- already in the list is never given again.
local g_settingsIdSeq = 0

function settingsNewUserId(list)
  local taken = {}
  if list then
    for i = 0, #list - 1 do
      local e = settingsArrAt(list, i)
      if e and e.Id then
        taken[tostring(e.Id)] = true
      end
    end
  end
  local id
  repeat
    g_settingsIdSeq = (g_settingsIdSeq + 1) % 0x10000
    id = string.format('u_%x%04x', os.time(), g_settingsIdSeq)
  until not taken[id]
  return id
end

-- The first selected row of a list item (1-based), or nil.
function settingsSelected(listItem)
  if not listItem or not listItem.GetNextSelectedItem then
    return nil
  end
  local h = listItem.GetNextSelectedItem(0)
  if type(h) ~= 'number' or h < 1 then
    return nil
  end
  return h
end

-- The entry at a list's 1-based row, or nil.
function settingsListEntry(list, row)
  if not list or type(row) ~= 'number' or row < 1 or row > #list then
    return nil
  end
  return settingsArrAt(list, row - 1)
end

-- Copies settings records (the object operation op of sys.SetProps).
function settingsCopy(dst, src, op)
  return sys.SetProps(dst, src, op)
end

-- --- hot-key editors ----------------------------------------------------------

-- Texts of the hot-key editors by their full id ("Vk\\VkPause"), kept for
-- the language they were read in: six editors of 82 keys would look them
-- up again on every update of the window.
local g_settingsTexts = {lang = nil, texts = {}}

function settingsText(id)
  local lang = ui.LocId
  if g_settingsTexts.lang ~= lang then
    g_settingsTexts = {lang = lang, texts = {}}
  end
  local t = g_settingsTexts.texts[id]
  if t == nil then
    t = ui.GetString(id)
    if t == nil then
      return nil
    end
    g_settingsTexts.texts[id] = t
  end
  return t
end

function settingsHotKeyMod(hotKey, bit)
  return hotKey ~= nil and ((hotKey.Modifiers or 0) & bit) ~= 0
end

function settingsHotKeyModSet(hotKey, bit, on)
  if hotKey == nil then
    return
  end
  local m = hotKey.Modifiers or 0
  if on then
    m = m | bit
  else
    m = m & ~bit
  end
  hotKey.Modifiers = m
end

function settingsHotKeyItem_Init(item, name, id)
  item.data = {HotKeyName = name, HotKeyId = id}
end

-- Registers the editor's hot key with the window's applier; a refused one
-- shows its message at the key and stops the apply.
function settingsHotKeyItem_Apply(item)
  local d = item.data
  local top = item.top
  local sett = top.data.Settings
  local hotKey = sett and sett.User[d.HotKeyName]
  local applier = top.data.m_hotKeyApplier
  if not hotKey or not applier or not applier.Set then
    return true
  end
  local hr = S_OK
  if hotKey.Enable and not settingsHotKeyKnown(hotKey.Key) then
    hr = E_INVALIDARG  -- enabled without a key
  else
    hr = applier.Set(d.HotKeyId, hotKey)
  end
  if HRES_FAIL(hr) then
    local msg = ui.GetString('ApplySettingsError_HotKey', item, {hr = hr, Category = 'HotKey'})
    ui.PopupMsg(item.c_Key, msg)
    return false
  end
  return true
end

-- --- the properties window ----------------------------------------------------------

-- Stored values this window cannot show take their defaults in the edited
-- copy (the apply then writes them).
local function settingsRepairForShow(sett)
  local def = getDefSettings(CreateFobj(AppSettings_ID))
  for _, name in ipairs({'HotKeySwitchLast', 'HotKeySwitchSel', 'HotKeyInvertCaseSel', 'HotKeyTranslateSel',
                         'HotKeyPasteSimpleText', 'HotKeyPasteFromList'}) do
    local hk = sett.User[name]
    if hk and not settingsHotKeyKnown(hk.Key) then
      settingsCopy(hk, def.User[name], OBJOP_SET)
    end
  end
  local clip = sett.User.Clipboard
  for _, name in ipairs({'MaxTextItems', 'MaxImageItems'}) do
    local n = clip[name]
    if type(n) ~= 'number' or n < SETTINGS_HISTORY_MIN or n > SETTINGS_HISTORY_MAX then
      clip[name] = def.User.Clipboard[name]
    end
  end
end

function settingsWindow_Init(item)
  SetTopWindow(item)
  local orig = loadSettings(nil, CreateFobj(AppSettings_ID))
  local sett = CreateFobj(AppSettings_ID)
  settingsCopy(sett, orig, OBJOP_COPY)
  settingsRepairForShow(sett)
  local d = {SettingsOrig = orig, Settings = sett, m_hotKeyApplier = {}}
  d.OnApplyBegin = function()
    d.m_hotKeyApplier = HotKeyApplierCreate()
    return d.m_hotKeyApplier ~= nil
  end
  d.OnApplyEnd = function()
    local applier = d.m_hotKeyApplier
    d.m_hotKeyApplier = {}
    if applier and applier.Finalize then
      applier.Finalize()
    end
  end
  item.data = d
end

-- The 48x48 picture of the program's icons for the About page.
function settingsProductImage()
  local images = ui.GetImage('Main')
  return images and images.GetItem('big')
end

function settingsWindow_Closed(item)
  SetTopWindow(nil)
end

function settingsWindow_Apply(item, itemApply)
  local d = item.data
  return saveSettings(ElevCtxCreate(), d.SettingsOrig, d.Settings, itemApply or item)
end

function settingsWindow_OpenExcl(item)
  local top = item.top
  local excl = top.data.Settings.User.Excl
  local w = ui.LoadItem('ExclSettingsWindow', top, {Excl = excl})
  if w then
    w.WaitForClose()
  end
end

-- History lengths outside what the program keeps are refused: the message
-- at the edit, the old value back in it, and the apply stops.
function settingsClipboard_Check(item)
  local top = item.top
  local clip = top.data.Settings.User.Clipboard
  local orig = top.data.SettingsOrig.User.Clipboard
  for _, name in ipairs({'MaxTextItems', 'MaxImageItems'}) do
    local n = clip[name]
    if type(n) ~= 'number' or n < SETTINGS_HISTORY_MIN or n > SETTINGS_HISTORY_MAX then
      local msg = ui.GetString('SaveSettingsError', item, {hr = E_INVALIDARG, Category = 'Clipboard'})
      ui.PopupMsg(item[name .. 'Edit'], msg)
      clip[name] = orig[name]
      return false
    end
  end
  return true
end

-- --- translation providers ---------------------------------------------------------

-- Edits a provider record in the provider dialog (the record is its data);
-- true when the user pressed OK.
function settingsProviderEdit(item, provider)
  local w = ui.LoadItem('Translater_ProviderSett', item.top, provider)
  if not w then
    return false
  end
  return w.WaitForClose() == true
end

local function settingsProvidersList(item)
  return item.top.Translation.ProvidersList
end

function settingsProviders_Add(item)
  local list = item.top.data.Settings.User.Translation.Providers
  local p = CreateFobj(TranslationProvider_ID)
  p.Enable = true
  if settingsProviderEdit(item, p) then
    p.Id = settingsNewUserId(list)
    list[#list + 1] = p
  end
end

function settingsProviders_Edit(item)
  local list = item.top.data.Settings.User.Translation.Providers
  local sel = settingsListEntry(list, settingsSelected(settingsProvidersList(item)))
  if not sel then
    return
  end
  local p = CreateFobj(TranslationProvider_ID)
  settingsCopy(p, sel, OBJOP_SET)
  if settingsProviderEdit(item, p) then
    settingsCopy(sel, p, OBJOP_SET)
  end
end

function settingsProviders_Clone(item)
  local list = item.top.data.Settings.User.Translation.Providers
  local sel = settingsListEntry(list, settingsSelected(settingsProvidersList(item)))
  if not sel then
    return
  end
  local p = CreateFobj(TranslationProvider_ID)
  settingsCopy(p, sel, OBJOP_SET)
  p.Id = settingsNewUserId(list)
  p.Name = tostring(p.Name or '') .. string.format(' (%u)', g_tranProviderCloneIdx or 1)
  g_tranProviderCloneIdx = (g_tranProviderCloneIdx or 1) + 1
  if settingsProviderEdit(item, p) then
    list[#list + 1] = p
  end
end

function settingsProviders_Delete(item)
  settingsProvidersList(item).DeleteSelectedItems()
end

-- --- the exclusions window ----------------------------------------------------------

-- A row of the words list: the word as its Text.
function exclWordRow(word)
  local row = CreatePrms()
  row.Text = word
  return row
end

function exclSettingsWindow_Init(item)
  local excl = item.data.Excl
  local sett = CreateFobj(ExclSettings_ID)
  settingsCopy(sett, excl, OBJOP_SET)
  -- The words as rows {Text}; damaged or absent protected words show an
  -- empty list.
  local words = CreateArr(0)
  if excl.Words then
    local ok, arr = pcall(ui.GetSecuredDataValue, nil, excl.Words, SECUREDATA_LVL_CURUSER)
    if ok and arr then
      for i = 0, #arr - 1 do
        local w = settingsArrAt(arr, i)
        if type(w) == 'string' then
          words[#words + 1] = exclWordRow(w)
        end
      end
    end
  end
  item.data = {SettingsOrig = excl, Settings = sett, WordsArr = words}
end

function exclSettingsWindow_Apply(item)
  local d = item.data
  local arr = CreateArr(0)
  for i = 0, #d.WordsArr - 1 do
    local row = settingsArrAt(d.WordsArr, i)
    if row and row.Text and row.Text ~= '' then
      arr[#arr + 1] = tostring(row.Text)
    end
  end
  d.Settings.Words = ui.SetSecuredDataValue(nil, arr, SECUREDATA_LVL_CURUSER)
  settingsCopy(d.SettingsOrig, d.Settings, OBJOP_SET)
  return true
end

-- Adds an entry after the selected one (or at the end) and starts editing
-- its label.
local function exclAddAndEdit(listItem, entry)
  local h = listItem.AddItem(entry)
  if type(h) == 'number' and h > 0 then
    listItem.SetSelectedItem(h)
    listItem.EditItemLabel(h)
  end
end

function exclWords_Add(item)
  exclAddAndEdit(item.top.Words.List, exclWordRow(''))
end

-- Edit of an exclusions page: the selected row's label.
function exclEditSelected(l)
  local h = settingsSelected(l)
  if h then
    l.EditItemLabel(h)
  end
end

function exclWords_Edit(item)
  exclEditSelected(item.top.Words.List)
end

function exclWords_Delete(item)
  item.top.Words.List.DeleteSelectedItems()
end

function exclApps_Add(item)
  local a = CreateFobj(ExclApp_ID)
  a.Enable = true
  a.Id = settingsNewUserId(item.top.data.Settings.Apps)
  a.Path = ''
  exclAddAndEdit(item.top.Apps.List, a)
end

function exclApps_Edit(item)
  exclEditSelected(item.top.Apps.List)
end

function exclApps_Delete(item)
  item.top.Apps.List.DeleteSelectedItems()
end

-- --- the problem-resolving window ------------------------------------------------------

function problemResolvingWindow_Init(item)
  local filter = {Sys = {LogEnable = true}}
  local orig = loadSettings(nil, CreateFobj(AppSettings_ID), filter)
  local sett = CreateFobj(AppSettings_ID)
  settingsCopy(sett, orig, OBJOP_COPY)
  item.data = {SettingsOrig = orig, Settings = sett}
end

function problemResolvingWindow_Apply(item, itemApply)
  local d = item.data
  return saveSettings(ElevCtxCreate(), d.SettingsOrig, d.Settings, itemApply or item)
end
